// User notifications on the platform's notification center: the delegate (banners
// shown while the application is in front, clicks reported to the framework), the one
// permission request with the notifications that wait for its answer, posting and
// removal. Only where the system has the user-notification framework and the process
// runs from an application bundle; elsewhere every operation answers at once.
//
// The backend's notifyAnswered and notifyWaiting are main-thread state without a lock:
// the center answers on threads of its own, and its answers are handed to the main
// thread (runOnMain) before either is touched or any completion runs.
#include "ruvi/internal/darwin/app.hpp"

#include <optional>
#include <utility>

#include "ruvi/internal/platform/errors.hpp"

namespace ruvi::darwin {
namespace {

// Sound, list and banner.
constexpr std::uint64_t kPresentationOptions = 26;
// Badge, sound and alert.
constexpr std::uint64_t kAuthorizationOptions = 7;
// The center's "notifications not allowed" error.
constexpr std::string_view kErrorDomain = "UNErrorDomain";
constexpr std::int64_t kNotAllowed = 1;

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

objc::ID notificationCenter() { return send(class_("UNUserNotificationCenter"), "currentNotificationCenter"); }

// The outcome of a notification request from the center's error object.
std::optional<base::Error> notificationError(objc::ID error) {
  if (!error) return std::nullopt;
  if (goString(send(error, "domain")) == kErrorDomain && sendInt(error, "code") == kNotAllowed) {
    return platform::ErrNotificationsDenied;
  }
  base::Status status = nsError(error);
  return status ? std::nullopt : std::optional<base::Error>(status.error());
}

// Hands the notification to the center; done hears the outcome on the main thread.
void addNotificationRequest(Backend& b, const platform::Notification& n, platform::Done done) {
  withPool([&] {
    const objc::ID content = autorelease(alloc("UNMutableNotificationContent"));
    send(content, "setTitle:", nsString(n.Title));
    if (!n.Subtitle.empty()) send(content, "setSubtitle:", nsString(n.Subtitle));
    send(content, "setBody:", nsString(n.Body));
    if (!n.Silent) send(content, "setSound:", send(class_("UNNotificationSound"), "defaultSound"));
    if (!n.Group.empty()) send(content, "setThreadIdentifier:", nsString(n.Group));
    const objc::ID request =
        send(class_("UNNotificationRequest"), "requestWithIdentifier:content:trigger:", nsString(n.ID), content, objc::ID{});
    const objc::Block block = newBlock<void(objc::ID)>([&b, done = std::move(done)](objc::ID error) {
      std::optional<base::Error> outcome = withPool([&] { return notificationError(error); });
      b.runOnMain([done, outcome = std::move(outcome)] { done(outcome); });
    });
    send(notificationCenter(), "addNotificationRequest:withCompletionHandler:", request, block);
    blockRelease(block);
  });
}

// Calls each completion with no error, in order.
void completeUnsent(std::vector<Backend::waitingNotification> taken) {
  for (auto& w : taken) w.done(std::nullopt);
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
  withPool([&] { send(notificationCenter(), "setDelegate:", notifyDelegate); });
}

bool Backend::NotificationsSupported() {
  return lookUpClass("UNUserNotificationCenter") && App().Package().has_value();
}

void Backend::ShowNotification(const platform::Notification& n, platform::Done done) {
  if (!done) done = [](std::optional<base::Error>) {};
  if (!NotificationsSupported()) {
    done(platform::ErrUnsupported);
    return;
  }
  if (notifyAnswered) {
    addNotificationRequest(*this, n, std::move(done));
    return;
  }
  notifyWaiting.push_back({n, std::move(done)});
  if (notifyWaiting.size() > 1) return;  // the permission request is out already
  withPool([&] {
    // The answer itself is not kept: a refusal comes back with each request.
    const objc::Block block = newBlock<void(objc::BOOL, objc::ID)>([this](objc::BOOL, objc::ID) {
      runOnMain([this] {
        notifyAnswered = true;
        for (auto& w : std::exchange(notifyWaiting, {})) addNotificationRequest(*this, w.n, std::move(w.done));
      });
    });
    send(notificationCenter(), "requestAuthorizationWithOptions:completionHandler:", kAuthorizationOptions, block);
    blockRelease(block);
  });
}

void Backend::RemoveNotification(const std::string& id) {
  if (!NotificationsSupported()) return;
  std::vector<waitingNotification> kept, removed;
  for (auto& w : notifyWaiting) (w.n.ID == id ? removed : kept).push_back(std::move(w));
  notifyWaiting = std::move(kept);
  completeUnsent(std::move(removed));
  withPool([&] {
    const objc::ID ids = nsArray({nsString(id)});
    const objc::ID center = notificationCenter();
    send(center, "removeDeliveredNotificationsWithIdentifiers:", ids);
    send(center, "removePendingNotificationRequestsWithIdentifiers:", ids);
  });
}

void Backend::RemoveAllNotifications() {
  if (!NotificationsSupported()) return;
  completeUnsent(std::exchange(notifyWaiting, {}));
  withPool([&] {
    const objc::ID center = notificationCenter();
    send(center, "removeAllDeliveredNotifications");
    send(center, "removeAllPendingNotificationRequests");
  });
}

}  // namespace ruvi::darwin
