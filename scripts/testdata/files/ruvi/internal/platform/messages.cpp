#include <dlfcn.h>

#include <string>
#include <string_view>

#include "ruvi/internal/platform/sender.hpp"

// The file manager's messages, sent by name, and the C library's calls looked up by
// name: seen by the constants naming them, on the line that sends or looks them up.
#define TRASH_MESSAGE "trashItemAtURL:" "resultingItemURL:error:"

namespace ruvi::platform {
constexpr std::string_view kReplace = "replaceItemAtURL:withItemAtURL:backupItemName:options:resultingItemURL:error:";

bool removeItem(void* fm, const char* path) {
  return sendBool(fm, "removeItemAtPath:error:", path);  // PLANT: a message by its name
}
bool replaceItem(void* fm, const char* target, const char* from) {
  return sendBool(fm, kReplace, target, from);  // PLANT: a message through a named constant
}
bool trashItem(void* fm, const char* path) {
  return sendBool(fm, TRASH_MESSAGE, path);  // PLANT: a message through a macro of joined strings
}
bool writeData(void* data, const char* path) {
  const void* sel = selector("writeToFile:atomically:");  // PLANT: a selector registered by its name
  return sendSel(data, sel, path, &sel) != 0;
}
bool createFile(void* fm, const char* path) {
  const std::string name = "createFileAtPath:contents:attributes:";  // PLANT: a message named by a std::string
  return sendBool(fm, name, path);
}
// Helpers of this file that send the name their caller gives: a `"` in a comment or a
// character on a helper's line is no literal, so the message is judged on the caller's.
static bool sendGiven(void* fm, std::string_view name, const char* path) {
  return sendBool(fm, name, path);  // files: sends the "name" it is given, and is no literal
}
static bool sendUnquoted(void* fm, std::string_view name, const char* path) {
  return path[0] != '"' && sendBool(fm, name, path);
}
bool moveItem(void* fm, const char* from, const char* to) {
  return sendGiven(fm, "moveItemAtPath:toPath:error:", from) && to;  // PLANT: a message through a helper whose comment quotes
}
bool copyItem(void* fm, const char* from) {
  return sendUnquoted(fm, "copyItemAtPath:toPath:error:", from);  // PLANT: a message through a helper with a quote character
}
// Messages that reach no file, and a C call's name no lookup is given.
bool isFileURL(void* url) { return sendBool(url, "isFileURL") && sendBool(url, "fileURLWithPath:", url); }
const char* operationName() { return "rename"; }

void* lookUp(const char* name) { return ::dlsym(RTLD_DEFAULT, name); }
int dropByName(const char* path) {
  auto fn = reinterpret_cast<int (*)(const char*)>(::dlsym(RTLD_DEFAULT, "unlink"));  // PLANT: dlsym of a C call by its name
  return fn ? fn(path) : -1;
}
int renameByName(const char* from, const char* to) {
  auto fn = reinterpret_cast<int (*)(const char*, const char*)>(lookUp("rename"));  // PLANT: dlsym of a C call through a wrapper
  return fn ? fn(from, to) : -1;
}
char* resolveByName(const char* path) {
  auto fn = reinterpret_cast<char* (*)(const char*, char*)>(::dlsym(RTLD_DEFAULT, "realpath$DARWIN_EXTSN"));  // PLANT: dlsym of a C call's variant
  return fn ? fn(path, nullptr) : nullptr;
}
void* fontOpenByName() {
  return ::dlsym(RTLD_DEFAULT, "FT_New_Face");  // PLANT: dlsym of another library's open by path
}
void* queueByName() { return lookUp("dispatch_sync_f"); }
int dropByVersion(const char* path) {
  auto fn = reinterpret_cast<int (*)(const char*)>(::dlvsym(RTLD_DEFAULT, "unlink", "GLIBC_2.2.5"));  // PLANT: dlvsym of a C call by its name
  return fn ? fn(path) : -1;
}
// Wrappers of wrappers of dlsym, each kept a function of its own (not inlined, not
// cloned with the name put in, and a call rather than a jump the assembler resolves
// within the section): the lookup is three calls down from the name.
#if defined(__clang__)
#define ZR_OWN_FUNCTION [[gnu::noinline]]
#else
#define ZR_OWN_FUNCTION [[gnu::noipa]]
#endif
ZR_OWN_FUNCTION void* findFirst(const char* name) { return ::dlsym(RTLD_DEFAULT, name); }
ZR_OWN_FUNCTION void* findSecond(const char* name) {
  void* found = findFirst(name);
  asm volatile("" : "+r"(found));
  return found;
}
ZR_OWN_FUNCTION void* findThird(const char* name) {
  void* found = findSecond(name);
  asm volatile("" : "+r"(found));
  return found;
}
int removeByName(const char* path) {
  auto fn = reinterpret_cast<int (*)(const char*)>(findThird("remove"));  // PLANT: dlsym of a C call through three wrappers
  return fn ? fn(path) : -1;
}
}  // namespace ruvi::platform
