/* C interface of the Security stand-in (libSecurity.so): the keychain's item functions
 * for generic passwords (class, service, account, label, data; returned data, match
 * limit one) and their status messages.
 *
 * NOT A SECURE STORE. The Secret Service is not reachable on a headless machine, so the
 * items live in one file, $HOME/Library/Keychains/login.keychain.json, created 0600 in
 * a 0700 folder and replaced whole through a temporary file and a rename. The values
 * are written unencrypted (hex) and never logged: this stands in for the platform's
 * keychain in development and tests only. Every call reads the file again, so other
 * processes' changes are seen; writers are serialised by an advisory lock. A call that
 * cannot take the lock within a second (another process holds it) answers
 * errSecNotAvailable without touching the store. A change that would make the file
 * longer than the 64 MiB a call reads answers errSecDataTooLarge and leaves it as it
 * was. */
#ifndef ZR_STANDIN_SECURITY_H
#define ZR_STANDIN_SECURITY_H

#include <stddef.h>
#include <stdint.h>

#include "standin/CoreFoundation/CoreFoundation.h"

#define ZR_SEC_EXPORT __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t OSStatus;

enum {
  errSecSuccess = 0,
  errSecUnimplemented = -4,
  errSecIO = -36,
  errSecParam = -50,
  errSecNotAvailable = -25291,
  errSecAuthFailed = -25293,
  errSecDuplicateItem = -25299,
  errSecItemNotFound = -25300,
  errSecDataTooLarge = -25302,
  errSecInteractionNotAllowed = -25308,
  errSecDecode = -26275,
};

ZR_SEC_EXPORT extern const CFStringRef kSecClass;
ZR_SEC_EXPORT extern const CFStringRef kSecClassGenericPassword;
ZR_SEC_EXPORT extern const CFStringRef kSecAttrService;
ZR_SEC_EXPORT extern const CFStringRef kSecAttrAccount;
ZR_SEC_EXPORT extern const CFStringRef kSecAttrLabel;
ZR_SEC_EXPORT extern const CFStringRef kSecValueData;
ZR_SEC_EXPORT extern const CFStringRef kSecReturnData;
ZR_SEC_EXPORT extern const CFStringRef kSecMatchLimit;
ZR_SEC_EXPORT extern const CFStringRef kSecMatchLimitOne;

/* Adds an item; errSecDuplicateItem when one with its service and account exists. The
 * result pointer, when given, is set to NULL. */
ZR_SEC_EXPORT OSStatus SecItemAdd(CFDictionaryRef attributes, CFTypeRef* result);
/* With kSecReturnData = kCFBooleanTrue, *result gets the first matching item's data
 * (+1); without it the status alone answers. Only kSecMatchLimitOne is supported. */
ZR_SEC_EXPORT OSStatus SecItemCopyMatching(CFDictionaryRef query, CFTypeRef* result);
/* Changes the data and/or label of every matching item. */
ZR_SEC_EXPORT OSStatus SecItemUpdate(CFDictionaryRef query, CFDictionaryRef attributesToUpdate);
ZR_SEC_EXPORT OSStatus SecItemDelete(CFDictionaryRef query);
/* The message of a status the stand-in answers (+1), else NULL. */
ZR_SEC_EXPORT CFStringRef SecCopyErrorMessageString(OSStatus status, void* reserved);

/* Test controls. */
/* The next call of op ("add", "copy", "update" or "delete") answers status without
 * touching the store. */
ZR_SEC_EXPORT void zrsec_fail_next(const char* op, OSStatus status);
/* The next SecItemCopyMatching that finds its item answers success with no result. */
ZR_SEC_EXPORT void zrsec_drop_next_result(void);
/* Just before the next SecItemAdd runs, another writer stores an item for service and
 * account holding the bytes (the race between a failed update and the add). */
ZR_SEC_EXPORT void zrsec_insert_before_next_add(const char* service, const char* account, const void* data,
                                                size_t size);
/* Forgets every scripted answer. */
ZR_SEC_EXPORT void zrsec_reset(void);
/* The lines this library logs (a refusal to write in a folder put in place of one of
 * its own, said once) go to sink (NULL: standard error), each whole, with its time
 * prefix, without the line feed. */
ZR_SEC_EXPORT void zrsec_log_to(void (*sink)(const char* line));
/* The label of the item of service and account copied into buf (NUL-terminated, cut to
 * size); its length, or -1 when there is no such item. */
ZR_SEC_EXPORT long zrsec_item_label(const char* service, const char* account, char* buf, size_t size);
/* The number of items in the store; -1 when it cannot be read. */
ZR_SEC_EXPORT long zrsec_item_count(void);
/* Starts a process that takes the store's lock and holds it until it is killed (it
 * also ends with the caller); returns its pid once it holds the lock, or -1. The
 * caller kills it and waits for it. */
ZR_SEC_EXPORT long zrsec_hold_lock(void);
/* hook runs in each save of the store while its temporary file is there, under the
 * store's lock, before the new store's bytes are written (NULL: none). */
ZR_SEC_EXPORT void zrsec_while_store_write(void (*hook)(void));

#ifdef __cplusplus
}
#endif

#endif
