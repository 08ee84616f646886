// UserNotifications stand-in (libUserNotifications.so): the current notification
// center over the desktop's notifications. Authorization is answered from the desktop's
// permission (or held until a test answers), notification requests are delivered into
// the desktop's list or refused with "UNErrorDomain" code 1 when the user does not
// allow them, and the delegate is asked how to present a notification that arrives
// while the application is frontmost and told of the user's clicks. Every answer
// (authorization and request completions, delegate calls) comes on the center's own
// serial queue, never on the caller's thread.
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "standin/CoreFoundation/cf.hpp"
#include "standin/desktop/desktop.h"

// Registers the notification classes when the library loads, keeps their data in C++ state slots
// and one process-wide Center, and passes the work on to the desktop's zrd_ functions. An added
// request is logged on the caller's thread; one queued job then checks permission, delivers it,
// consults the delegate and runs the completion block. Authorization answers take the same queue,
// at once or after the desktop's hook releases the held ones. Blocks that must outlive a call are
// copied first and released after their one invocation.
extern "C" void* dispatch_queue_create(const char* label, void* attr);
extern "C" void dispatch_async_f(void* queue, void* context, void (*work)(void*));

namespace {

// --- blocks ---------------------------------------------------------------------------

struct BlockDescriptor {
  unsigned long reserved, size;
};
// Mirrors the memory layout compiled blocks have, so field order and types must stay as they are:
// callers find invoke at its fixed offset and pass the block itself as first argument.
template <typename Invoke>
struct BlockLiteral {
  void* isa;
  int flags, reserved;
  Invoke invoke;
  const BlockDescriptor* descriptor;
};
using AuthorizationBlock = BlockLiteral<void (*)(void*, signed char, id)>;
using ErrorBlock = BlockLiteral<void (*)(void*, id)>;

// A block handed to the delegate, answered before the delegate method returns: a
// global literal on the stack with the state it reports to after the descriptor.
template <typename Invoke, typename Captured>
struct AnswerBlock {
  // Must stay the first member: invoke receives a pointer to the literal and casts it back to the
  // whole AnswerBlock to reach captured.
  BlockLiteral<Invoke> literal;
  Captured captured;
};
const BlockDescriptor kAnswerDescriptor{0, sizeof(BlockLiteral<void*>)};

// --- state ----------------------------------------------------------------------------

struct ContentState {
  // An unset text stays distinct from an empty one: the getters answer "" for both, but delivery
  // passes a null pointer for the unset one.
  std::optional<std::string> title, subtitle, body, thread;
  id sound = nullptr;  // retained
  // Releases the raw pointer it owns, so a ContentState must not be copied: both copies would
  // release the same sound.
  ~ContentState() {
    if (sound) objc_release(sound);
  }
};
struct RequestState {
  std::string identifier;
  id content = nullptr;  // retained
  ~RequestState() {
    if (content) objc_release(content);
  }
};
// Serves both wrapper classes. A response holds its notification, which holds its request, so
// keeping the response keeps the whole chain alive.
struct HolderState {
  id held = nullptr;  // retained: a notification's request, a response's notification
  ~HolderState() {
    if (held) objc_release(held);
  }
};

objc::Slot<ContentState> contentState;
objc::Slot<RequestState> requestState;
objc::Slot<HolderState> holderState;

struct Center {
  // Guards delegate and heldRequests. The other fields are set once in RegisterNotifications and
  // only read afterwards, without the lock.
  std::mutex mu;
  id delegate = nullptr;             // not retained, as the platform's delegates are weak
  std::vector<void*> heldRequests;   // copied authorization blocks waiting for an answer
  void* queue = nullptr;
  id center = nullptr;               // the immortal current center
  id defaultSound = nullptr;         // the immortal default sound
};
Center& C() {
  // Allocated and never destroyed, so jobs still running on the queue at process exit find it
  // intact.
  static auto* c = new Center;
  return *c;
}
// Atomic because the delegate's completion handler adds to it on one thread while a test reads it
// from another.
std::atomic<int> g_responsesCompleted{0};

id Str(const std::string& s) { return objc_autorelease(objc::AsId(cf::MakeString(s))); }
std::optional<std::string> Text(id s) {
  if (!s) return std::nullopt;
  return cf::Text(reinterpret_cast<CFTypeRef>(s));
}
// The lock covers only the read. Callers message the delegate after it is released, so a delegate
// that calls setDelegate: from its callback does not deadlock on the mutex.
id Delegate() {
  std::lock_guard lk(C().mu);
  return C().delegate;
}
// Looks in the class's method table instead of sending respondsToSelector:, and a nil object gives
// false before its class is read.
bool Responds(id obj, const char* sel) { return obj && class_respondsToSelector(object_getClass(obj), objc::Sel(sel)); }

// Runs fn on the center's queue inside an autorelease pool.
template <typename F>
void OnQueue(F fn) {
  // dispatch_async_f carries a single pointer, so the closure moves to the heap and the job
  // deletes it after running.
  auto* work = new F(std::move(fn));
  dispatch_async_f(C().queue, work, +[](void* p) {
    auto* f = static_cast<F*>(p);
    void* pool = objc_autoreleasePoolPush();
    (*f)();
    objc_autoreleasePoolPop(pool);
    delete f;
  });
}

// Takes over one reference to an already copied block and gives it up after the call; the caller
// must not use the block afterwards.
void Answer(void* block, bool granted) {
  OnQueue([block, granted] {
    auto* b = static_cast<AuthorizationBlock*>(block);
    b->invoke(b, granted ? 1 : 0, nullptr);
    _Block_release(block);
  });
}

// The desktop's answer hook: every held request hears the permission now set.
void AnswerHeld() {
  std::vector<void*> held;
  {
    std::lock_guard lk(C().mu);
    // Emptying the list under the lock gives each block to one caller only. A request held after
    // the swap lands in the emptied list and waits for the next answer.
    held.swap(C().heldRequests);
  }
  const bool allowed = zrd_notification_permission(nullptr) != 0;
  for (void* b : held) Answer(b, allowed);
}

id NewHolder(const char* cls, id held) {
  id obj = class_createInstance(objc_getClass(cls), 0);
  holderState(obj).held = objc_retain(held);
  return objc_autorelease(obj);
}

// A request of the identifier without content (+0).
id RequestWithIdentifier(const std::string& identifier, id content) {
  id r = class_createInstance(objc_getClass("UNNotificationRequest"), 0);
  requestState(r).identifier = identifier;
  // Content may be nil: Clicked passes none, so the request inside a click's response carries only
  // its identifier.
  requestState(r).content = content ? objc_retain(content) : nullptr;
  return objc_autorelease(r);
}

// Asks the frontmost application's delegate how to present the delivered request.
void AskPresentation(id request) {
  id d = Delegate();
  const char* sel = "userNotificationCenter:willPresentNotification:withCompletionHandler:";
  if (zrd_frontmost_pid() != getpid() || !Responds(d, sel)) return;
  using Invoke = void (*)(void*, uint64_t);
  // The block lives on this stack frame and points at the identifier inside the request, which
  // AddRequest keeps retained until this returns. Being marked global, it is not duplicated by
  // _Block_copy, so the handler is valid only during the delegate call.
  AnswerBlock<Invoke, const std::string*> block{
      {objc::GlobalBlockClass(), BLOCK_IS_GLOBAL, 0,
       +[](void* self, uint64_t options) {
         zrd_set_notification_presented(static_cast<AnswerBlock<Invoke, const std::string*>*>(self)->captured->c_str(),
                                        static_cast<int64_t>(options));
       },
       &kAnswerDescriptor},
      &requestState(request).identifier};
  objc::Send<void>(d, sel, C().center, NewHolder("UNNotification", request), static_cast<void*>(&block));
}

// The desktop's click hook: the delegate hears of the response on the queue.
int Clicked(const char* identifier) {
  const char* sel = "userNotificationCenter:didReceiveNotificationResponse:withCompletionHandler:";
  // Decides the return value on the caller's thread: 0 when the delegate cannot take the click, 1
  // once the call is queued.
  if (!Responds(Delegate(), sel)) return 0;
  // The identifier is copied because the job may run after the caller's string is gone; sel points
  // at a literal and can be captured as it is.
  OnQueue([id_ = std::string(identifier), sel] {
    id d = Delegate();
    // Checked again because the delegate may have been replaced or cleared while the job waited.
    if (!Responds(d, sel)) return;
    id response = NewHolder("UNNotificationResponse", NewHolder("UNNotification", RequestWithIdentifier(id_, nullptr)));
    using Invoke = void (*)(void*);
    // The handler only counts, so the captured int is a filler that goes unread.
    AnswerBlock<Invoke, int> block{
        {objc::GlobalBlockClass(), BLOCK_IS_GLOBAL, 0, +[](void*) { ++g_responsesCompleted; }, &kAnswerDescriptor}, 0};
    objc::Send<void>(d, sel, C().center, response, static_cast<void*>(&block));
  });
  return 1;
}

// Builds one log line: "removeDelivered" with identifiers a and b gives "removeDelivered a b", and
// a nil array gives the call name alone.
std::string Joined(const char* call, id identifiers) {
  std::string s = call;
  const CFIndex n = identifiers ? CFArrayGetCount(reinterpret_cast<CFArrayRef>(identifiers)) : 0;
  for (CFIndex i = 0; i < n; ++i) {
    s += ' ';
    s += cf::Text(CFArrayGetValueAtIndex(reinterpret_cast<CFArrayRef>(identifiers), i));
  }
  return s;
}

void RequestAuthorization(id, SEL, unsigned long options, void* block) {
  // Logged before the block is checked, so a request without a completion handler is recorded too;
  // options 6 gives "authorize 6".
  zrd_record_notification_call(("authorize " + std::to_string(options)).c_str());
  if (!block) return;
  // The caller's block may be on its stack, and the answer comes after this method returns.
  void* copy = _Block_copy(block);
  int hold = 0;
  const bool allowed = zrd_notification_permission(&hold) != 0;
  // The permission just read is dropped for a held request; AnswerHeld reads it afresh when the
  // answer arrives.
  if (hold) {
    std::lock_guard lk(C().mu);
    C().heldRequests.push_back(copy);
    return;
  }
  Answer(copy, allowed);
}

void AddRequest(id, SEL, id request, void* block) {
  const std::string identifier = request ? requestState(request).identifier : "";
  zrd_record_notification_call(("add " + identifier).c_str());
  void* copy = block ? _Block_copy(block) : nullptr;
  // The closure captures a bare pointer, so this reference keeps the request alive until the job's
  // last line releases it.
  id kept = request ? objc_retain(request) : nullptr;
  OnQueue([copy, kept] {
    id error = nullptr;
    if (!kept) {
      error = objc::Send(objc_getClass("NSError"), "errorWithDomain:code:userInfo:", Str("UNErrorDomain"), 2L,
                         static_cast<id>(nullptr));
    } else if (!zrd_notification_permission(nullptr)) {
      id text = Str("Notifications are not allowed for this application");
      id key = objc::AsId(NSLocalizedDescriptionKey);
      // The addresses of the two locals serve as one-element arrays, matching the count of 1.
      id info = objc::Send(objc_getClass("NSDictionary"), "dictionaryWithObjects:forKeys:count:", &text, &key, 1UL);
      error = objc::Send(objc_getClass("NSError"), "errorWithDomain:code:userInfo:", Str("UNErrorDomain"), 1L, info);
    } else {
      const RequestState& r = requestState(kept);
      ContentState none;
      // Both choices are lvalues, so c refers to the stored state or to the empty one without a
      // copy, which would release the sound twice.
      const ContentState& c = r.content ? contentState(r.content) : none;
      // Returns a pointer into the content's own strings, valid while kept holds the request and,
      // through it, the content.
      auto out = [](const std::optional<std::string>& s) { return s ? s->c_str() : nullptr; };
      const zrd_notification n{r.identifier.c_str(), out(c.title), out(c.subtitle), out(c.body), out(c.thread),
                               c.sound != nullptr, -1};
      zrd_deliver_notification(&n);
      // Follows delivery because the delegate's answer is recorded against the identifier of a
      // notification already handed to the desktop, and precedes the completion block.
      AskPresentation(kept);
    }
    if (copy) {
      auto* b = static_cast<ErrorBlock*>(copy);
      b->invoke(b, error);
      _Block_release(copy);
    }
    if (kept) objc_release(kept);
  });
}

template <typename Field>
void SetText(id self, Field field, id text) {
  // Nil text resets the field to unset instead of storing an empty string.
  contentState(self).*field = Text(text);
}

// Runs while the library is being loaded, so the classes exist by the time dlopen returns.
__attribute__((constructor)) void RegisterNotifications() {
  objc::DeclareProtocol("UNUserNotificationCenterDelegate");
  // A null attribute makes the queue serial, so answers run one at a time in the order they were
  // queued.
  C().queue = dispatch_queue_create("com.apple.usernotifications.center", nullptr);

  Class content =
      objc::ClassDef("UNNotificationContent")
          .State(contentState)
          .Method("title", +[](id self, SEL) { return Str(contentState(self).title.value_or("")); })
          .Method("subtitle", +[](id self, SEL) { return Str(contentState(self).subtitle.value_or("")); })
          .Method("body", +[](id self, SEL) { return Str(contentState(self).body.value_or("")); })
          .Method("threadIdentifier", +[](id self, SEL) { return Str(contentState(self).thread.value_or("")); })
          .Method("sound", +[](id self, SEL) { return contentState(self).sound; })
          .Register();
  // Adds only setters; they write the state slot declared on the parent class, which the inherited
  // getters read.
  objc::ClassDef("UNMutableNotificationContent", content)
      .Method("setTitle:", +[](id self, SEL, id s) { SetText(self, &ContentState::title, s); })
      .Method("setSubtitle:", +[](id self, SEL, id s) { SetText(self, &ContentState::subtitle, s); })
      .Method("setBody:", +[](id self, SEL, id s) { SetText(self, &ContentState::body, s); })
      .Method("setThreadIdentifier:", +[](id self, SEL, id s) { SetText(self, &ContentState::thread, s); })
      .Method("setSound:",
              +[](id self, SEL, id sound) {
                id& slot = contentState(self).sound;
                // Retained before the old sound is released, so setting the sound already held
                // cannot free it in between.
                if (sound) objc_retain(sound);
                if (slot) objc_release(slot);
                slot = sound;
              })
      .Register();

  Class sound = objc::ClassDef("UNNotificationSound")
                    .ClassMethod("defaultSound", +[](Class, SEL) { return C().defaultSound; })
                    .Register();
  C().defaultSound = class_createInstance(sound, 0);
  objc::MakeImmortal(C().defaultSound);

  objc::ClassDef("UNNotificationRequest")
      .State(requestState)
      .ClassMethod("requestWithIdentifier:content:trigger:",
                   +[](Class, SEL, id identifier, id content, id) -> id {
                     // The trigger argument is ignored, and a nil identifier becomes an empty
                     // string.
                     return RequestWithIdentifier(Text(identifier).value_or(""), content);
                   })
      .Method("identifier", +[](id self, SEL) { return Str(requestState(self).identifier); })
      .Method("content", +[](id self, SEL) { return requestState(self).content; })
      .Register();
  objc::ClassDef("UNNotification")
      .State(holderState)
      .Method("request", +[](id self, SEL) { return holderState(self).held; })
      .Register();
  objc::ClassDef("UNNotificationResponse")
      .State(holderState)
      .Method("notification", +[](id self, SEL) { return holderState(self).held; })
      .Method("actionIdentifier", +[](id, SEL) { return Str("com.apple.UNNotificationDefaultActionIdentifier"); })
      .Register();

  Class center =
      objc::ClassDef("UNUserNotificationCenter")
          .ClassMethod("currentNotificationCenter", +[](Class, SEL) { return C().center; })
          .Method("setDelegate:",
                  +[](id, SEL, id d) {
                    std::lock_guard lk(C().mu);
                    C().delegate = d;
                  })
          .Method("delegate", +[](id, SEL) { return Delegate(); })
          .Method("requestAuthorizationWithOptions:completionHandler:", RequestAuthorization)
          .Method("addNotificationRequest:withCompletionHandler:", AddRequest)
          .Method("removeDeliveredNotificationsWithIdentifiers:",
                  +[](id, SEL, id ids) {
                    zrd_record_notification_call(Joined("removeDelivered", ids).c_str());
                    // A nil array counts as empty: the call is logged and nothing is removed.
                    const CFIndex n = ids ? CFArrayGetCount(reinterpret_cast<CFArrayRef>(ids)) : 0;
                    for (CFIndex i = 0; i < n; ++i) {
                      zrd_remove_notification(
                          cf::Text(CFArrayGetValueAtIndex(reinterpret_cast<CFArrayRef>(ids), i)).c_str());
                    }
                  })
          .Method("removePendingNotificationRequestsWithIdentifiers:",
                  // Requests without a trigger are delivered at once: none is ever pending.
                  +[](id, SEL, id ids) { zrd_record_notification_call(Joined("removePending", ids).c_str()); })
          .Method("removeAllDeliveredNotifications",
                  +[](id, SEL) {
                    zrd_record_notification_call("removeAllDelivered");
                    zrd_remove_notification(nullptr);
                  })
          .Method("removeAllPendingNotificationRequests",
                  +[](id, SEL) { zrd_record_notification_call("removeAllPending"); })
          .Register();
  C().center = class_createInstance(center, 0);
  objc::MakeImmortal(C().center);
  // Comes last because the hooks use the queue, the center and the classes registered above.
  zrd_set_notification_hooks(AnswerHeld, Clicked);
}

}  // namespace

// Test control: how often the delegate called a click's completion handler.
extern "C" __attribute__((visibility("default"))) int zrun_responses_completed(void) {
  // Counts for the whole process and is never reset. Clicks are handled on the queue, so the
  // number can lag behind a click that has already returned.
  return g_responsesCompleted.load();
}
