// Run loops, run-loop sources, timers and mach ports. One process-wide mutex guards every
// loop's source list, every source's signal flag and loop list, and every port's
// message queue; callbacks always run with it released, on the loop's thread.
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "standin/CoreFoundation/internal.hpp"

namespace cf {
namespace {

std::mutex& Mu() {
  static auto* mu = new std::mutex;
  return *mu;
}

struct LoopState;

struct PortState {
  CFMachPortCallBack callout = nullptr;
  CFMachPortContext ctx{};
  std::deque<std::vector<unsigned char>> queue;
  std::vector<id> sources;  // not retained: a source removes itself when freed
  ~PortState() {
    if (ctx.release) ctx.release(ctx.info);
  }
};

struct SourceState {
  CFIndex order = 0;
  CFRunLoopSourceContext ctx{};
  id port = nullptr;  // retained; a mach-port source
  bool signalled = false;
  std::vector<id> loops;  // not retained: a loop removes itself when freed
  ~SourceState();
};

struct TimerState {
  CFAbsoluteTime fireDate = 0;
  CFTimeInterval interval = 0;
  CFRunLoopTimerCallBack callout = nullptr;
  CFRunLoopTimerContext ctx{};
  bool valid = true;
  bool invalidated = false;  // by CFRunLoopTimerInvalidate (a one-shot that fired is only not valid)
  std::vector<id> loops;  // not retained: a loop removes itself when freed
  ~TimerState() {
    if (ctx.release) ctx.release(ctx.info);
  }
};

struct ObserverState {
  CFOptionFlags activities = 0;
  bool repeats = true, valid = true;
  CFIndex order = 0;
  CFRunLoopObserverCallBack callout = nullptr;
  CFRunLoopObserverContext ctx{};
  ~ObserverState() {
    if (ctx.release) ctx.release(ctx.info);
  }
};

struct LoopState {
  std::condition_variable cv;
  std::vector<id> observers;  // retained, in ascending order
  struct Entry {
    id source;  // retained
    bool inDefaultMode;
    bool common = false;  // also runs in the event-tracking and modal-panel modes
  };
  std::vector<Entry> sources;
  std::vector<id> timers;  // retained; in the default mode
  bool stop = false;
  bool woken = false;
  ~LoopState();
};

objc::Slot<PortState> portState;
objc::Slot<SourceState> sourceState;
objc::Slot<LoopState> loopState;
objc::Slot<TimerState> timerState;
objc::Slot<ObserverState> observerState;
Class g_loopClass, g_sourceClass, g_portClass, g_timerClass, g_observerClass;

// The tests' fake clock, when on.
std::atomic<bool> g_fake{false};
std::atomic<double> g_fakeNow{0};

// Seconds since 2001-01-01 00:00:00 UTC.
CFAbsoluteTime Now() {
  using namespace std::chrono;
  if (g_fake.load()) return g_fakeNow.load();
  return duration<double>(system_clock::now().time_since_epoch()).count() - 978307200.0;
}

SourceState::~SourceState() {
  id p = port;
  {
    std::lock_guard lk(Mu());
    if (p) std::erase_if(portState(p).sources, [this](id s) { return &sourceState(s) == this; });
  }
  objc_release(p);
  if (ctx.release) ctx.release(ctx.info);
}

LoopState::~LoopState() {
  std::vector<Entry> mine;
  {
    std::lock_guard lk(Mu());
    mine.swap(sources);
    for (const Entry& e : mine) std::erase_if(sourceState(e.source).loops, [this](id l) { return &loopState(l) == this; });
  }
  std::vector<id> myTimers;
  {
    std::lock_guard lk(Mu());
    myTimers.swap(timers);
    for (id t : myTimers) std::erase_if(timerState(t).loops, [this](id l) { return &loopState(l) == this; });
  }
  for (const Entry& e : mine) objc_release(e.source);
  for (id t : myTimers) objc_release(t);
  for (id o : observers) objc_release(o);
}

// Caller holds Mu().
void Wake(id loop) {
  LoopState& st = loopState(loop);
  st.woken = true;
  st.cv.notify_all();
}

bool Ready(const SourceState& s) { return s.port ? !portState(s.port).queue.empty() : s.signalled; }

// Runs one source's work; no lock held.
void Perform(id source) {
  SourceState& s = sourceState(source);
  if (!s.port) {
    if (s.ctx.perform) s.ctx.perform(s.ctx.info);
    return;
  }
  PortState& p = portState(s.port);
  std::deque<std::vector<unsigned char>> msgs;
  {
    std::lock_guard lk(Mu());
    msgs.swap(p.queue);
  }
  for (auto& m : msgs) {
    if (p.callout) p.callout(reinterpret_cast<CFMachPortRef>(s.port), m.data(), static_cast<CFIndex>(m.size()), p.ctx.info);
  }
}

// The calling thread's run loop: made on first use, released when the thread ends. The
// main thread's is CFRunLoopGetMain's, which lives for the process.
struct ThreadLoop {
  id loop = nullptr;
  ~ThreadLoop() { objc_release(loop); }
};
thread_local ThreadLoop t_loop;

id NewLoop() { return class_createInstance(g_loopClass, 0); }

// Caller holds Mu(). Moves the timers of loop that are due at now into due (retained;
// a repeating one moves on by whole intervals past now, another becomes invalid) and
// invalid ones out of the loop into gone; answers whether a valid timer remains, with
// the earliest fire date in next.
bool TakeDueTimers(id loop, LoopState& st, CFAbsoluteTime now, std::vector<id>& due, std::vector<id>& gone,
                   CFAbsoluteTime& next) {
  bool timed = false;
  std::erase_if(st.timers, [&](id t) {
    if (timerState(t).valid) return false;
    std::erase(timerState(t).loops, loop);
    gone.push_back(t);
    return true;
  });
  for (id t : st.timers) {
    TimerState& ts = timerState(t);
    if (ts.fireDate <= now) {
      due.push_back(objc_retain(t));
      if (ts.interval > 0) {
        while (ts.fireDate <= now) ts.fireDate += ts.interval;
      } else {
        ts.valid = false;
      }
    }
    if (ts.valid && (!timed || ts.fireDate < next)) next = ts.fireDate, timed = true;
  }
  return timed;
}

// No lock held: releases what left the loop and fires what was due.
void FireTimers(const std::vector<id>& due, const std::vector<id>& gone) {
  for (id t : gone) objc_release(t);
  for (id t : due) {
    // A callout earlier in this pass may have invalidated this timer, and freed what its
    // info names: an invalidated timer never fires again.
    bool live;
    {
      std::lock_guard lk(Mu());
      live = !timerState(t).invalidated;
    }
    if (live && timerState(t).callout) timerState(t).callout(reinterpret_cast<CFRunLoopTimerRef>(t), timerState(t).ctx.info);
    objc_release(t);
  }
}

// Calls the observers of loop that asked for activity, no lock held; a one-shot
// observer is done after its first call.
void Notify(id loop, CFOptionFlags activity) {
  std::vector<id> mine;
  {
    std::lock_guard lk(Mu());
    for (id o : loopState(loop).observers) {
      if (observerState(o).valid && (observerState(o).activities & activity)) mine.push_back(objc_retain(o));
    }
  }
  for (id o : mine) {
    ObserverState& os = observerState(o);
    if (os.valid && os.callout) {
      if (!os.repeats) os.valid = false;
      os.callout(reinterpret_cast<CFRunLoopObserverRef>(o), activity, os.ctx.info);
    }
    objc_release(o);
  }
}

bool IsDefaultMode(CFStringRef mode) {
  std::string m = Text(mode);
  return m == "kCFRunLoopCommonModes" || m == "kCFRunLoopDefaultMode";
}

// The modes that only common-mode sources join (a menu's tracking, a modal panel).
bool IsCommonOnlyMode(CFStringRef mode) {
  std::string m = Text(mode);
  return m == "NSEventTrackingRunLoopMode" || m == "NSModalPanelRunLoopMode";
}

// Runs the calling thread's loop in the default mode: until CFRunLoopStop, until nothing
// could wake it, for at most seconds (negative: no limit; measured on the tests' clock,
// which a waiting loop polls while it is fake), or after one source ran when asked.
// With commonOnly (the event-tracking mode) only sources added in the common modes run,
// and no timer.
int32_t RunLoopBody(CFTimeInterval seconds, bool returnAfterSource, bool commonOnly);

int32_t RunCurrent(CFTimeInterval seconds, bool returnAfterSource, bool commonOnly = false) {
  const int32_t r = RunLoopBody(seconds, returnAfterSource, commonOnly);
  Notify(objc::AsId(CFRunLoopGetCurrent()), kCFRunLoopExit);
  return r;
}

int32_t RunLoopBody(CFTimeInterval seconds, bool returnAfterSource, bool commonOnly) {
  const CFAbsoluteTime deadline = Now() + seconds;
  id loop = objc::AsId(CFRunLoopGetCurrent());
  LoopState& st = loopState(loop);
  std::unique_lock lk(Mu());
  for (;;) {
    if (st.stop) {
      st.stop = false;
      return kCFRunLoopRunStopped;
    }
    std::vector<id> ready;
    bool any = false;
    for (const auto& e : st.sources) {
      if (!e.inDefaultMode || (commonOnly && !e.common)) continue;
      any = true;
      SourceState& s = sourceState(e.source);
      if (Ready(s)) {
        s.signalled = false;
        ready.push_back(objc_retain(e.source));
      }
    }
    // Timers that are due fire once (a repeating one moves on by whole intervals past
    // now); invalid ones leave the loop.
    const CFAbsoluteTime now = Now();
    CFAbsoluteTime next = 0;
    std::vector<id> due, gone;  // gone: released with the lock dropped
    const bool timed = !commonOnly && TakeDueTimers(loop, st, now, due, gone, next) && !g_fake.load();
    any = any || (!commonOnly && !st.timers.empty());
    if (!ready.empty() || !due.empty() || !gone.empty()) {
      // A pass that only fires timers goes through a wait, however short, and the
      // observers hear of it as of any wait: a timer that is always due (a display
      // link behind its frames) must not starve the work they do before sleeping,
      // such as displaying and committing the views marked meanwhile. Only a pass
      // that handled a source goes on without.
      const bool announce = ready.empty() && !due.empty() && !st.observers.empty();
      lk.unlock();
      for (id s : ready) {
        Perform(s);
        objc_release(s);
      }
      if (announce) Notify(loop, kCFRunLoopBeforeWaiting);
      FireTimers(due, gone);
      lk.lock();
      if (returnAfterSource && !ready.empty()) return kCFRunLoopRunHandledSource;
      // A bounded run ends at its time even while work keeps coming.
      if (seconds >= 0 && Now() >= deadline) return kCFRunLoopRunTimedOut;
      continue;
    }
    if (!any) return kCFRunLoopRunFinished;  // nothing could ever wake the loop
    const bool limited = seconds >= 0;
    if (limited && now >= deadline) return kCFRunLoopRunTimedOut;
    if (!st.woken && !st.observers.empty()) {
      // About to sleep: the observers hear of it first (and may have made work).
      lk.unlock();
      Notify(loop, kCFRunLoopBeforeWaiting);
      lk.lock();
    }
    if (!st.woken) {
      if (limited) {
        // At most a million seconds at a time: a wait for "ever" (the largest double)
        // would overflow the clock's count and return at once, spinning with the lock held.
        const double left = g_fake.load() ? 0.01 : std::min(deadline - now, 1e6);
        st.cv.wait_for(lk, std::chrono::duration<double>(timed && !g_fake.load() ? std::min(next - now, left) : left));
      } else if (timed) {
        st.cv.wait_for(lk, std::chrono::duration<double>(std::min(next - now, 1e6)));
      } else {
        st.cv.wait(lk);
      }
    }
    st.woken = false;
  }
}

}  // namespace

void InitRunLoops() {
  g_loopClass = objc::ClassDef("NSCFRunLoop").State(loopState).Register();
  g_sourceClass = objc::ClassDef("NSCFRunLoopSource").State(sourceState).Register();
  g_portClass = objc::ClassDef("NSCFMachPort").State(portState).Register();
  g_timerClass = objc::ClassDef("NSCFTimer").State(timerState).Register();
  g_observerClass = objc::ClassDef("NSCFRunLoopObserver").State(observerState).Register();
  for (Class c : {g_loopClass, g_sourceClass, g_portClass, g_timerClass, g_observerClass}) RegisterType(c);
}

void PostToPort(CFMachPortRef port, const void* msg, std::size_t size) {
  Check(port, g_portClass, "PostToPort");
  auto* bytes = static_cast<const unsigned char*>(msg);
  std::lock_guard lk(Mu());
  PortState& p = portState(port);
  p.queue.emplace_back(bytes, bytes + size);
  for (id s : p.sources) {
    for (id l : sourceState(s).loops) Wake(l);
  }
}

}  // namespace cf

using namespace cf;

extern "C" {

CFRunLoopRef CFRunLoopGetMain(void) {
  static id main = [] {
    id l = NewLoop();
    objc::MakeImmortal(l);
    return l;
  }();
  return reinterpret_cast<CFRunLoopRef>(main);
}

CFRunLoopRef CFRunLoopGetCurrent(void) {
  if (pthread_main_np()) return CFRunLoopGetMain();
  if (!t_loop.loop) t_loop.loop = NewLoop();
  return reinterpret_cast<CFRunLoopRef>(t_loop.loop);
}

void CFRunLoopAddSource(CFRunLoopRef rl, CFRunLoopSourceRef source, CFStringRef mode) {
  Check(rl, g_loopClass, "CFRunLoopAddSource");
  Check(source, g_sourceClass, "CFRunLoopAddSource");
  id loop = objc::AsId(rl), src = objc::AsId(source);
  bool inDefault = IsDefaultMode(mode);
  const bool common = Text(mode) == "kCFRunLoopCommonModes";
  SourceState& s = sourceState(src);
  {
    std::lock_guard lk(Mu());
    LoopState& l = loopState(loop);
    for (auto& e : l.sources) {
      if (e.source == src && e.inDefaultMode == inDefault) {
        e.common = e.common || common;
        return;
      }
    }
    l.sources.push_back({objc_retain(src), inDefault, common});
    std::stable_sort(l.sources.begin(), l.sources.end(),
                     [](const auto& a, const auto& b) { return sourceState(a.source).order < sourceState(b.source).order; });
    if (std::find(s.loops.begin(), s.loops.end(), loop) == s.loops.end()) s.loops.push_back(loop);
    Wake(loop);
  }
  if (s.ctx.schedule) s.ctx.schedule(s.ctx.info, rl, mode);
}

void CFRunLoopRun(void) { RunCurrent(-1, false); }

int32_t CFRunLoopRunInMode(CFStringRef mode, CFTimeInterval seconds, Boolean returnAfterSourceHandled) {
  if (IsCommonOnlyMode(mode)) return RunCurrent(seconds < 0 ? 0 : seconds, returnAfterSourceHandled, true);
  if (!IsDefaultMode(mode)) return kCFRunLoopRunFinished;  // no sources live in other modes here
  return RunCurrent(seconds < 0 ? 0 : seconds, returnAfterSourceHandled);
}

void CFRunLoopStop(CFRunLoopRef rl) {
  Check(rl, g_loopClass, "CFRunLoopStop");
  std::lock_guard lk(Mu());
  loopState(rl).stop = true;
  Wake(objc::AsId(rl));
}

void CFRunLoopWakeUp(CFRunLoopRef rl) {
  Check(rl, g_loopClass, "CFRunLoopWakeUp");
  std::lock_guard lk(Mu());
  Wake(objc::AsId(rl));
}

CFAbsoluteTime CFAbsoluteTimeGetCurrent(void) { return Now(); }

CFRunLoopTimerRef CFRunLoopTimerCreate(CFAllocatorRef, CFAbsoluteTime fireDate, CFTimeInterval interval, CFOptionFlags,
                                       CFIndex, CFRunLoopTimerCallBack callout, CFRunLoopTimerContext* context) {
  id t = class_createInstance(g_timerClass, 0);
  TimerState& ts = timerState(t);
  ts.fireDate = fireDate;
  ts.interval = interval;
  ts.callout = callout;
  if (context) {
    ts.ctx = *context;
    if (ts.ctx.retain) ts.ctx.info = const_cast<void*>(ts.ctx.retain(ts.ctx.info));
  }
  return reinterpret_cast<CFRunLoopTimerRef>(t);
}

void CFRunLoopTimerSetNextFireDate(CFRunLoopTimerRef timer, CFAbsoluteTime fireDate) {
  Check(timer, g_timerClass, "CFRunLoopTimerSetNextFireDate");
  std::lock_guard lk(Mu());
  timerState(timer).fireDate = fireDate;
  // The loops holding it compute their wait again.
  for (id l : timerState(timer).loops) Wake(l);
}

void CFRunLoopAddTimer(CFRunLoopRef rl, CFRunLoopTimerRef timer, CFStringRef mode) {
  Check(rl, g_loopClass, "CFRunLoopAddTimer");
  Check(timer, g_timerClass, "CFRunLoopAddTimer");
  if (!IsDefaultMode(mode)) return;
  std::lock_guard lk(Mu());
  LoopState& l = loopState(rl);
  id t = objc::AsId(timer);
  if (!timerState(t).valid || std::find(l.timers.begin(), l.timers.end(), t) != l.timers.end()) return;
  l.timers.push_back(objc_retain(t));
  timerState(t).loops.push_back(objc::AsId(rl));
  Wake(objc::AsId(rl));
}

void CFRunLoopTimerInvalidate(CFRunLoopTimerRef timer) {
  Check(timer, g_timerClass, "CFRunLoopTimerInvalidate");
  std::lock_guard lk(Mu());
  timerState(timer).valid = false;
  timerState(timer).invalidated = true;
}

Boolean CFRunLoopTimerIsValid(CFRunLoopTimerRef timer) {
  Check(timer, g_timerClass, "CFRunLoopTimerIsValid");
  std::lock_guard lk(Mu());
  return timerState(timer).valid;
}

CFRunLoopSourceRef CFRunLoopSourceCreate(CFAllocatorRef, CFIndex order, CFRunLoopSourceContext* context) {
  if (!context || context->version != 0) return nullptr;
  id src = class_createInstance(g_sourceClass, 0);
  SourceState& s = sourceState(src);
  s.order = order;
  s.ctx = *context;
  if (s.ctx.retain) s.ctx.info = const_cast<void*>(s.ctx.retain(s.ctx.info));
  return reinterpret_cast<CFRunLoopSourceRef>(src);
}

void CFRunLoopSourceSignal(CFRunLoopSourceRef source) {
  Check(source, g_sourceClass, "CFRunLoopSourceSignal");
  std::lock_guard lk(Mu());
  sourceState(source).signalled = true;
}

CFMachPortRef CFMachPortCreate(CFAllocatorRef, CFMachPortCallBack callout, CFMachPortContext* context,
                               Boolean* shouldFreeInfo) {
  if (shouldFreeInfo) *shouldFreeInfo = false;
  id port = class_createInstance(g_portClass, 0);
  PortState& p = portState(port);
  p.callout = callout;
  if (context) {
    p.ctx = *context;
    if (p.ctx.retain) p.ctx.info = const_cast<void*>(p.ctx.retain(p.ctx.info));
  }
  return reinterpret_cast<CFMachPortRef>(port);
}

CFRunLoopSourceRef CFMachPortCreateRunLoopSource(CFAllocatorRef, CFMachPortRef port, CFIndex order) {
  Check(port, g_portClass, "CFMachPortCreateRunLoopSource");
  id src = class_createInstance(g_sourceClass, 0);
  SourceState& s = sourceState(src);
  s.order = order;
  s.port = objc_retain(objc::AsId(port));
  std::lock_guard lk(Mu());
  portState(port).sources.push_back(src);
  return reinterpret_cast<CFRunLoopSourceRef>(src);
}

CFRunLoopObserverRef CFRunLoopObserverCreate(CFAllocatorRef, CFOptionFlags activities, Boolean repeats, CFIndex order,
                                             CFRunLoopObserverCallBack callout, CFRunLoopObserverContext* context) {
  id o = class_createInstance(g_observerClass, 0);
  ObserverState& os = observerState(o);
  os.activities = activities;
  os.repeats = repeats != 0;
  os.order = order;
  os.callout = callout;
  if (context) {
    os.ctx = *context;
    if (os.ctx.retain) os.ctx.info = const_cast<void*>(os.ctx.retain(os.ctx.info));
  }
  return reinterpret_cast<CFRunLoopObserverRef>(o);
}

// Every mode of this stand-in's loops shares one observer list.
void CFRunLoopAddObserver(CFRunLoopRef rl, CFRunLoopObserverRef observer, CFStringRef) {
  Check(rl, g_loopClass, "CFRunLoopAddObserver");
  Check(observer, g_observerClass, "CFRunLoopAddObserver");
  id o = objc::AsId(observer);
  std::lock_guard lk(Mu());
  auto& list = loopState(rl).observers;
  if (std::find(list.begin(), list.end(), o) != list.end()) return;
  list.push_back(objc_retain(o));
  std::stable_sort(list.begin(), list.end(),
                   [](id a, id b) { return observerState(a).order < observerState(b).order; });
}

void zrcf_notify_observers(CFRunLoopRef rl, CFOptionFlags activity) {
  Check(rl, g_loopClass, "zrcf_notify_observers");
  Notify(objc::AsId(rl), activity);
}

void zrcf_fake_time(CFAbsoluteTime t) {
  g_fakeNow.store(t);
  g_fake.store(true);
}

CFAbsoluteTime zrcf_advance(CFTimeInterval seconds) {
  double now = g_fakeNow.load();
  while (!g_fakeNow.compare_exchange_weak(now, now + seconds)) {
  }
  return now + seconds;
}

void zrcf_real_time(void) { g_fake.store(false); }

Boolean zrcf_fake_time_on(void) { return g_fake.load(); }

int zrcf_run_due_timers(CFRunLoopRef rl) {
  Check(rl, g_loopClass, "zrcf_run_due_timers");
  id loop = objc::AsId(rl);
  std::vector<id> due, gone;
  {
    std::lock_guard lk(Mu());
    CFAbsoluteTime next = 0;
    TakeDueTimers(loop, loopState(loop), Now(), due, gone, next);
  }
  FireTimers(due, gone);
  return static_cast<int>(due.size());
}

}  // extern "C"
