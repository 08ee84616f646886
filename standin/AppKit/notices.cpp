// The system's power notices: the desktop posts sleep and wake on the workspace's
// notification center and screen lock and unlock on the distributed one.
#include "standin/CoreFoundation/cf.hpp"
#include "standin/desktop/desktop.h"

namespace {

void Post(int notice) {
  static const char* const names[] = {"NSWorkspaceWillSleepNotification", "NSWorkspaceDidWakeNotification",
                                      "com.apple.screenIsLocked", "com.apple.screenIsUnlocked"};
  if (notice < 0 || notice > 3) return;
  id center = notice <= zrd_notice_wake
                  ? objc::Send(objc::Send(objc::AsId(objc_getClass("NSWorkspace")), "sharedWorkspace"),
                               "notificationCenter")
                  : objc::Send(objc::AsId(objc_getClass("NSDistributedNotificationCenter")), "defaultCenter");
  void* pool = objc_autoreleasePoolPush();
  id name = objc::AsId(CFStringCreateWithCString(nullptr, names[notice], kCFStringEncodingUTF8));
  objc::Send<void>(center, "postNotificationName:object:", name, objc::AsId(nullptr));
  objc_release(name);
  objc_autoreleasePoolPop(pool);
}

__attribute__((constructor)) void SetHook() { zrd_set_notice_hook(Post); }

}  // namespace
