// The user-notification delegate: banners shown while the application is in front, and
// a click on a notification reported to the framework. Only where the system has the
// user-notification framework; the delegate is attached at start-up when notifications
// are supported (an application bundle).
#include "ruvi/internal/darwin/app.hpp"

namespace ruvi::darwin {
namespace {

// Sound, list and banner.
constexpr std::uint64_t kPresentationOptions = 26;

void willPresent(objc::ID, objc::SEL, objc::ID, objc::ID, objc::Block completion) {
  callBlock(completion, kPresentationOptions);
}

void didReceive(objc::ID, objc::SEL, objc::ID, objc::ID response, objc::Block completion) {
  std::string id = goString(send(send(send(response, "notification"), "request"), "identifier"));
  if (Backend* b = current()) {
    b->runOnMain([b, id = std::move(id)] {
      if (b->h) b->h->NotificationClicked(id);
    });
  }
  callBlock(completion);
}

}  // namespace

void registerNotificationDelegate() {
  if (!lookUpClass("UNUserNotificationCenter")) return;
  classDef("RuviNotificationDelegate", "NSObject", {"UNUserNotificationCenterDelegate"},
           {
               {sel("userNotificationCenter:willPresentNotification:withCompletionHandler:"), willPresent},
               {sel("userNotificationCenter:didReceiveNotificationResponse:withCompletionHandler:"), didReceive},
           });
}

void Backend::attachNotificationDelegate() {
  if (!NotificationsSupported()) return;
  notifyDelegate = alloc("RuviNotificationDelegate");
  withPool([&] {
    send(send(class_("UNUserNotificationCenter"), "currentNotificationCenter"), "setDelegate:", notifyDelegate);
  });
}

}  // namespace ruvi::darwin
