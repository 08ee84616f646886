// The desktop's user notifications: the permission the user gives this process, the
// notifications delivered to its list, what it asked of the notification center, and
// the clicks of the user (handed to the UserNotifications stand-in's hooks).
#include <algorithm>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "standin/desktop/desktop.h"

namespace {

// Keeps the notifications delivered by this process, the permission and the log of calls in one
// object behind one mutex. Deliveries are copied in, and readers get copies held per thread, so no
// returned pointer refers to shared state. Answering requests and clicking go the other way: they
// fetch a hook under the lock and call it after releasing it.
struct Delivered {
  std::string identifier;
  std::optional<std::string> title, subtitle, body, thread;
  int sound = 0;
  int64_t presented = -1;
};

// allowed and hold are kept as 0 or 1. The list runs from the oldest delivery to the newest and
// holds an identifier at most once.
struct Center {
  std::mutex mu;
  int allowed = 1, hold = 0;
  zrd_notify_answer_fn answer = nullptr;
  zrd_notify_click_fn click = nullptr;
  std::vector<std::string> calls;
  std::vector<Delivered> delivered;
};
Center& C() {
  static auto* c = new Center;
  return *c;
}
// Backs the pointers that zrd_delivered_notification returns, so they last until the next
// successful call on the same thread.
thread_local Delivered answer;
thread_local std::string callAnswer;

// Keeps null apart from an empty string: null is stored as no value and handed back as null by
// Out.
std::optional<std::string> Field(const char* s) { return s ? std::optional<std::string>(s) : std::nullopt; }
const char* Out(const std::optional<std::string>& s) { return s ? s->c_str() : nullptr; }

}  // namespace

extern "C" {

// Puts the permission back to allowed and empties both lists, but leaves the hooks in place, so a
// listener stays connected across resets.
void zrd_notifications_reset(void) {
  std::lock_guard lk(C().mu);
  C().allowed = 1;
  C().hold = 0;
  C().calls.clear();
  C().delivered.clear();
}

void zrd_set_notification_permission(int allowed, int hold) {
  std::lock_guard lk(C().mu);
  C().allowed = allowed != 0;
  C().hold = hold != 0;
}

int zrd_notification_permission(int* hold) {
  std::lock_guard lk(C().mu);
  if (hold) *hold = C().hold;
  return C().allowed;
}

void zrd_set_notification_hooks(zrd_notify_answer_fn answer, zrd_notify_click_fn click) {
  std::lock_guard lk(C().mu);
  C().answer = answer;
  C().click = click;
}

void zrd_answer_notification_requests(void) {
  zrd_notify_answer_fn fn;
  {
    std::lock_guard lk(C().mu);
    fn = C().answer;
  }
  // Called without the lock, since a hook that asks for the permission would otherwise deadlock on
  // the mutex.
  if (fn) fn();
}

void zrd_record_notification_call(const char* call) {
  std::lock_guard lk(C().mu);
  C().calls.emplace_back(call ? call : "");
}

const char* zrd_notification_call(size_t n) {
  std::lock_guard lk(C().mu);
  if (n >= C().calls.size()) return nullptr;
  callAnswer = C().calls[n];
  return callAnswer.c_str();
}

void zrd_deliver_notification(const zrd_notification* n) {
  // The identifier is the entry's key, so a notification without one is ignored.
  if (!n || !n->identifier) return;
  Delivered d{n->identifier, Field(n->title), Field(n->subtitle), Field(n->body), Field(n->thread), n->sound,
              n->presented};
  std::lock_guard lk(C().mu);
  // Erasing before appending keeps identifiers unique and moves a replaced entry to the end: a, b
  // and then a again leaves b, a.
  std::erase_if(C().delivered, [&](const Delivered& e) { return e.identifier == d.identifier; });
  C().delivered.push_back(std::move(d));
}

void zrd_set_notification_presented(const char* identifier, int64_t options) {
  if (!identifier) return;
  std::lock_guard lk(C().mu);
  for (auto& d : C().delivered) {
    // An identifier that is not on the list changes nothing.
    if (d.identifier == identifier) d.presented = options;
  }
}

void zrd_remove_notification(const char* identifier) {
  std::lock_guard lk(C().mu);
  // A null identifier matches each entry and so empties the list.
  std::erase_if(C().delivered, [&](const Delivered& e) { return !identifier || e.identifier == identifier; });
}

size_t zrd_notification_count(void) {
  std::lock_guard lk(C().mu);
  return C().delivered.size();
}

int zrd_delivered_notification(size_t n, zrd_notification* out) {
  std::lock_guard lk(C().mu);
  if (n >= C().delivered.size() || !out) return 0;
  // Copied first, because the pointers written to out must refer to this thread's copy and not to
  // the shared list, which may change once the lock is gone.
  answer = C().delivered[n];
  *out = {answer.identifier.c_str(), Out(answer.title), Out(answer.subtitle), Out(answer.body), Out(answer.thread),
          answer.sound, answer.presented};
  return 1;
}

int zrd_click_notification(const char* identifier) {
  zrd_notify_click_fn fn;
  {
    std::lock_guard lk(C().mu);
    const bool shown = identifier && std::any_of(C().delivered.begin(), C().delivered.end(),
                                                 [&](const Delivered& d) { return d.identifier == identifier; });
    // Only a notification still on the list can be clicked; for others the hook is not called and
    // the result is 0.
    if (!shown) return 0;
    fn = C().click;
  }
  // The hook's own result is passed on, and 0 also stands for having no hook. The click does not
  // remove the entry here.
  return fn ? fn(identifier) : 0;
}

}  // extern "C"
