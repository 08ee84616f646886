// ServiceManagement stand-in: SMAppService's main-application service, whose login item
// lives in the desktop (status, approval and refusals scripted there).
#include "standin/CoreFoundation/cf.hpp"
#include "standin/desktop/desktop.h"

namespace {

// Registers an SMAppService class whose status, register and unregister methods pass straight
// through to the desktop's login-item calls. The service objects hold no state, so mainAppService
// can hand out a new autoreleased one per call and they still agree. A refused request returns 0
// and, where the caller gave a place for it, an NSError carrying the desktop's reason.
Class g_service = nullptr;

// The system's error for a refused request: its description in the user info.
id RefusalError(const char* description) {
  CFStringRef text = cf::MakeString(description ? description : "");
  const void* keys[] = {NSLocalizedDescriptionKey};
  const void* values[] = {text};
  // When no string could be made the count is 0, giving an empty dictionary instead of one with a
  // null value.
  CFDictionaryRef info = CFDictionaryCreate(nullptr, keys, values, text ? 1 : 0, &kCFTypeDictionaryKeyCallBacks,
                                            &kCFTypeDictionaryValueCallBacks);
  CFStringRef domain = cf::MakeString("SMAppServiceErrorDomain");
  id error = objc::Send(objc_getClass("NSError"), "errorWithDomain:code:userInfo:", objc::AsId(domain), 1L,
                        objc::AsId(info));
  CFRelease(domain);
  CFRelease(info);
  if (text) CFRelease(text);
  return error;
}

BOOL Request(bool enable, id* error) {
  const char* refusal = nullptr;
  if (zrd_login_item_request(enable ? 1 : 0, &refusal)) return 1;
  // The error pointer is optional; with null, the return value alone tells of the refusal.
  if (error) *error = RefusalError(refusal);
  return 0;
}

__attribute__((constructor)) void RegisterServicemanagement() {
  g_service = objc::ClassDef("SMAppService")
                  .ClassMethod("mainAppService",
                               +[](Class cls, SEL) { return objc_autorelease(class_createInstance(cls, 0)); })
                  .Method("status", +[](id, SEL) -> long { return zrd_login_item_status(); })
                  .Method("registerAndReturnError:", +[](id, SEL, id* error) { return Request(true, error); })
                  .Method("unregisterAndReturnError:", +[](id, SEL, id* error) { return Request(false, error); })
                  .Register();
}

}  // namespace
