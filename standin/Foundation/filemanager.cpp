// Foundation stand-in: NSFileManager's default manager, moving items to the Trash (the
// freedesktop Trash through GIO, which needs no daemon), replacing one item by another
// (a rename over the target) and display names (the last path component). Failures
// answer an NSError with the system's message.
#include <gio/gio.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "standin/CoreFoundation/cf.hpp"

namespace {

std::string PathOf(id url) {
  if (!url || !objc::Send<signed char>(url, "isFileURL")) return {};
  return cf::Text(objc::Send(url, "path"));
}

// An autoreleased NSError whose description is text.
id MakeError(long code, const std::string& text) {
  CFStringRef desc = cf::MakeString(text);
  const void* keys[] = {NSLocalizedDescriptionKey};
  const void* values[] = {desc};
  id info = objc::Send(objc::AsId(objc_getClass("NSDictionary")), "dictionaryWithObjects:forKeys:count:", values, keys, 1UL);
  CFStringRef domain = cf::MakeString("NSCocoaErrorDomain");
  id err = objc::Send(objc::AsId(objc_getClass("NSError")), "errorWithDomain:code:userInfo:", objc::AsId(domain), code, info);
  CFRelease(domain);
  CFRelease(desc);
  return err;
}

signed char Fail(id* error, long code, const std::string& text) {
  if (error) *error = MakeError(code, text);
  return 0;
}

signed char TrashItem(id, SEL, id url, id* resulting, id* error) {
  if (resulting) *resulting = nullptr;
  const std::string path = PathOf(url);
  if (path.empty()) return Fail(error, 4, "The file couldn't be moved to the Trash.");
  GFile* file = g_file_new_for_path(path.c_str());
  GError* gerr = nullptr;
  const bool ok = g_file_trash(file, nullptr, &gerr);  // files: the item the caller asked to move to the trash, by its own name
  g_object_unref(file);
  if (ok) return 1;
  const std::string message = gerr ? gerr->message : "cannot move to the Trash";
  if (gerr) g_error_free(gerr);
  return Fail(error, 4, message);
}

signed char ReplaceItem(id, SEL, id original, id replacement, id, unsigned long, id* resulting, id* error) {
  if (resulting) *resulting = nullptr;
  const std::string target = PathOf(original), from = PathOf(replacement);
  if (target.empty() || from.empty()) return Fail(error, 4, "The file couldn't be replaced.");
  if (std::rename(from.c_str(), target.c_str()) != 0)  // files: the caller's paths
    return Fail(error, 512, std::strerror(errno));
  return 1;
}

__attribute__((constructor)) void RegisterFilemanager() {
  static Class cls = objc::ClassDef("NSFileManager")
                         .Method("trashItemAtURL:resultingItemURL:error:", TrashItem)  // files: the message's implementation, not a send
                         .Method("replaceItemAtURL:withItemAtURL:backupItemName:options:resultingItemURL:error:",  // files: the message's implementation, not a send
                                 ReplaceItem)
                         .Method("displayNameAtPath:",
                                 +[](id, SEL, id path) {
                                   std::string p = cf::Text(reinterpret_cast<CFTypeRef>(path));
                                   while (p.size() > 1 && p.back() == '/') p.pop_back();
                                   return objc_autorelease(objc::AsId(
                                       cf::MakeString(std::filesystem::path(p).filename().string())));
                                 })
                         .ClassMethod("defaultManager",
                                      +[](Class c, SEL) -> id {
                                        static id shared = [c] {
                                          id m = class_createInstance(c, 0);
                                          objc::MakeImmortal(m);
                                          return m;
                                        }();
                                        return shared;
                                      })
                         .Register();
  (void)cls;
}

}  // namespace
