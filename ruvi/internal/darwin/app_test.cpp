// The backend's life cycle over the stand-ins: start-up, the queues, stepping, quitting
// and the application delegate. One backend serves the whole program, as in a real
// process: the first use starts it and runs its event loop once through launching.
#include "ruvi/internal/darwin/app.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ruvi/testing/contract/contract.hpp"
#include "ruvi/internal/darwin/cf.hpp"
#include "ruvi/internal/darwin/window.hpp"

namespace ruvi::darwin {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kPrdt = 0x70726474, kLgit = 0x6c676974 /*'lgit'*/, kErrn = 0x6572726e;
constexpr std::uint32_t kAevt = 0x61657674, kQuit = 0x71756974;

using Recorder = contract::Recorder;

// Finds a control function of the loaded AppKit or Foundation library by name and casts it to F.
// Nothing checks the signature, so F must match the function exactly.
template <typename F>
F control(const char* name, bool appKit) {
  return reinterpret_cast<F>(mustDlsym(appKit ? libAppKit() : libFoundation(), name));
}

struct Shared {
  Backend* b = nullptr;
  Recorder* rec = nullptr;
};

// The process's backend, started through its launch by the contract's world.
Shared& shared() {
  // Made on first use, which launches the backend, and then kept for the whole program. Both
  // pointers are borrowed from the contract's world.
  static Shared s{static_cast<Backend*>(&contract::darwinWorld().backend()), &contract::darwinWorld().handler()};
  return s;
}

// Tests share one backend and one recorder, so SetUp puts the recorder back to a known state. A
// test that changes backend state must restore it itself.
class App : public ::testing::Test {
 protected:
  void SetUp() override {
    s_ = &shared();
    b_ = s_->b;
    rec_ = s_->rec;
    // Throws away calls recorded by an earlier test, so that exact comparisons start from an empty
    // list.
    rec_->take();
    // Dispatch calls would turn up in the lists at unpredictable points, so a test that wants them
    // switches them on.
    rec_->recordDispatch = false;
    rec_->agreeToQuit = true;
    // Autoreleased objects of a test live until TearDown, which must pop this same pool.
    pool_ = autoreleasePoolPush();
  }
  void TearDown() override { autoreleasePoolPop(pool_); }

  // Steps until done() or the deadline.
  template <typename F>
  bool stepUntil(F done, Clock::duration limit = 10s) {
    // The limit is checked between steps, and a Step can wait half a second, so the total may run
    // slightly over.
    const auto end = Clock::now() + limit;
    while (!done() && Clock::now() < end) b_->Step();
    // Asked once more, so a condition met by the last Step still counts as success.
    return done();
  }
  objc::ID delegate() const { return b_->delegate; }
  int sentCount() {
    unsigned long t[1];
    short st[1];
    // The capacity is 0: just the count is wanted, and the one-element arrays merely supply valid
    // pointers.
    return control<int (*)(unsigned long*, short*, int)>("zrak_sent_events", true)(t, st, 0);
  }

  Shared* s_ = nullptr;
  Backend* b_ = nullptr;
  Recorder* rec_ = nullptr;
  void* pool_ = nullptr;
};

TEST_F(App, StartUpRunsLaunchingThenReady) {
  // Will-finish made the delegate the quit handler before did-finish reported Ready; the
  // regular application was brought to the front before Ready; the quit event ended the run.
  EXPECT_EQ(contract::darwinWorld().launch, (std::vector<std::string>{"Ready", "QuitRequested"}));
  EXPECT_TRUE(contract::darwinLaunch().activeAtReady);
  EXPECT_TRUE(contract::darwinLaunch().frontmostAtReady);
  EXPECT_TRUE(contract::darwinLaunch().quitEventHandled);
  // Nothing in this launch marked it as a login item.
  EXPECT_FALSE(b_->App().OpenedAtLogin());
  EXPECT_EQ(sendInt(b_->app.load(), "activationPolicy"), 0);
  EXPECT_FALSE(sendBool(class_("NSWindow"), "allowsAutomaticWindowTabbing"));
  EXPECT_EQ(send(b_->app.load(), "delegate"), delegate());
  // The user-notification framework is here, but the launch was outside a bundle.
  EXPECT_TRUE(lookUpClass("RuviNotificationDelegate"));
  EXPECT_FALSE(b_->notifyDelegate);
}

// Launches a fresh accessory application; exits 0 when it was neither frontmost nor
// active at Ready.
[[noreturn]] void launchAccessory() {
  load();
  auto be = New();
  auto* b = static_cast<Backend*>(be.get());
  auto rec = std::make_shared<Recorder>();
  // Both start as true, the failing value, so the process exits with 1 if Ready is not reached.
  bool front = true, active = true;
  rec->onReady = [&] {
    front = contract::darwinFrontmost();
    active = sendBool(b->app.load(), "isActive");
    // Quitting from inside Ready ends the Run below, so the process finishes by itself.
    b->Quit();
  };
  platform::AppOptions opts;
  opts.Name = "accessory";
  opts.ActivationPolicy = "accessory";
  // The order matters: Run is entered only after Init has succeeded.
  const bool ok = b->Init(rec, opts).has_value() && b->Run().has_value();
  // The exit code carries the verdict to the parent. The list must hold Ready alone, since a
  // direct Quit does not ask QuitRequested.
  std::exit(ok && !front && !active && rec->take() == std::vector<std::string>{"Ready"} ? 0 : 1);
}

TEST(AppLaunch, AnAccessoryApplicationIsNotBroughtToTheFront) {
  // Activation is per process: a fresh one launches as an accessory.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The launch runs in a child process, so its application state does not leak into the shared
  // backend.
  EXPECT_EXIT(launchAccessory(), ::testing::ExitedWithCode(0), "");
}

// A fresh process on a system with the user-notification framework: the delegate is
// registered and answers; outside an application bundle it is not attached. Exits 0
// when all held.
[[noreturn]] void notificationDelegate() {
  load();
  using objc::ID;
  using objc::SEL;
  // These three classes form the chain the delegate follows from a response to its notification,
  // its request and its identifier, so a click can be simulated without the system making one.
  classDef("TestNoteRequest", "NSObject", {}, {{sel("identifier"), +[](ID, SEL) { return nsString("note-7"); }}});
  classDef("TestNote", "NSObject", {}, {{sel("request"), +[](ID, SEL) { return autorelease(alloc("TestNoteRequest")); }}});
  classDef("TestNoteResponse", "NSObject", {}, {{sel("notification"), +[](ID, SEL) { return autorelease(alloc("TestNote")); }}});
  auto be = New();
  auto* b = static_cast<Backend*>(be.get());
  auto rec = std::make_shared<Recorder>();
  // Init is enough here. The loop is not run, and the delegate's methods are called directly
  // below.
  bool ok = b->Init(rec, {}).has_value() && lookUpClass("RuviNotificationDelegate") && !b->notifyDelegate;
  withPool([&] {
    const ID d = autorelease(alloc("RuviNotificationDelegate"));
    std::uint64_t options = 0;
    // The block writes to a local by reference, so it must be called before this scope ends. The
    // test owns the block and releases it after the send.
    objc::Block present = newBlock<void(std::uint64_t)>([&](std::uint64_t o) { options = o; });
    send(d, "userNotificationCenter:willPresentNotification:withCompletionHandler:", ID{}, ID{}, present);
    blockRelease(present);
    bool completed = false;
    objc::Block done = newBlock<void()>([&] { completed = true; });
    send(d, "userNotificationCenter:didReceiveNotificationResponse:withCompletionHandler:", ID{},
         autorelease(alloc("TestNoteResponse")), done);
    blockRelease(done);
    // Showing a notification must pass 26 to its block, and a click must both call its completion
    // block and reach the handler with the identifier. A click left uncompleted fails here as
    // well.
    ok = ok && options == 26 && completed && rec->take() == std::vector<std::string>{"NotificationClicked(note-7)"};
  });
  std::exit(ok ? 0 : 1);
}

TEST(AppLaunch, NotificationDelegateWhereTheFrameworkIs) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(notificationDelegate(), ::testing::ExitedWithCode(0), "");
}

TEST_F(App, ActivationPolicies) {
  // "Accessory" with a capital gives 0 because names are compared exactly; the empty and unknown
  // names fall to 0 in the same way.
  const std::pair<const char*, long> cases[] = {
      {"accessory", 1}, {"prohibited", 2}, {"Accessory", 0}, {"regular", 0}, {"", 0}, {"other", 0}};
  for (const auto& [name, want] : cases) EXPECT_EQ(activationPolicyValue(name), want) << name;
}

TEST_F(App, IdentityAndClasses) {
  EXPECT_EQ(b_->Name(), "darwin/wkwebview");
  EXPECT_TRUE(b_->IsMainThread());
  EXPECT_TRUE(b_->WebViewAvailable());  // the WebKit stand-in defines WKWebView
  registerClasses();  // a second time: nothing (registering a class again would stop)
  // Joined at once, because the lambda uses the fixture.
  std::thread([this] { EXPECT_FALSE(b_->IsMainThread()); }).join();
}

TEST_F(App, LoginItemLaunchIsRecorded) {
  // The property data's enumeration code: none, a login-item launch, another code.
  struct Case {
    // Zero stands for an event without the property parameter.
    std::uint32_t code;
    bool login;
  };
  // The order of cases matters: after the login launch has set the flag, the third case shows that
  // another code clears it again.
  for (const auto& c : {Case{0, false}, Case{kLgit, true}, Case{0x6c67697a /*'lgiz'*/, false}}) {
    objc::ID ev = send(class_("NSAppleEventDescriptor"), "new");
    if (c.code) send(ev, "setParamDescriptor:forKeyword:", send(class_("NSAppleEventDescriptor"), "descriptorWithEnumCode:", c.code), kPrdt);
    control<void (*)(objc::ID)>("zrfd_set_launch_event", false)(ev);
    // Sends the launch message again by hand, so the backend reads the launch event set just
    // above.
    send(delegate(), "applicationWillFinishLaunching:", objc::ID{});
    EXPECT_EQ(b_->App().OpenedAtLogin(), c.login) << c.code;
    // Cleared before the event is released, so that nothing later reads it as the launch event.
    control<void (*)(objc::ID)>("zrfd_set_launch_event", false)(objc::ID{});
    release(ev);
  }
}

TEST_F(App, SignalsFromManyThreadsLoseNoDispatch) {
  rec_->dispatched = 0;
  std::vector<std::thread> workers;
  for (int t = 0; t < 8; ++t) {  // 8 x 125
    workers.emplace_back([this] {
      for (int i = 0; i < 125; ++i) {
        // Raised before the signal, so the callback that the signal causes can already see the
        // work.
        rec_->pending.fetch_add(1);
        b_->Signal();
      }
    });
  }
  // No Step has run yet, so signals from the workers pile up on one source and merge. Reaching
  // 1000 therefore shows that merging signals loses no work, not that there were 1000 callbacks.
  for (auto& w : workers) w.join();
  EXPECT_TRUE(stepUntil([&] { return rec_->dispatched.load() == 1000; })) << rec_->dispatched.load();
}

TEST_F(App, PostsRunInOrderBeforeDispatch) {
  rec_->recordDispatch = true;
  b_->post([this] { rec_->add("first"); });
  b_->post([this] { rec_->add("second"); });
  // One Step suffices: a single callback drains both functions and then calls Dispatch.
  b_->Step();
  auto calls = rec_->take();
  // More Dispatch entries may follow, so the size is a lower bound and just the first three calls
  // are compared.
  ASSERT_GE(calls.size(), 3u);
  EXPECT_EQ((std::vector<std::string>(calls.begin(), calls.begin() + 3)),
            (std::vector<std::string>{"first", "second", "Dispatch"}));
}

TEST_F(App, RunOnMainRunsAtOnceOnMainAndLaterFromWorker) {
  bool ran = false;
  b_->runOnMain([&] { ran = true; });
  // Checked without a Step, which proves that the function ran inside the call.
  EXPECT_TRUE(ran);

  std::atomic<bool> workerRan{false}, returned{false};
  std::thread([&] {
    b_->runOnMain([&] {
      // The worker has long returned when this runs, because the main thread does not step until
      // after the join.
      EXPECT_TRUE(returned.load());
      EXPECT_TRUE(b_->IsMainThread());
      workerRan = true;
    });
    returned = true;
  }).join();
  // The worker is finished but the loop has not turned, so the function must still be waiting in
  // the queue.
  EXPECT_FALSE(workerRan.load());
  EXPECT_TRUE(stepUntil([&] { return workerRan.load(); }));
}

TEST_F(App, SignalAndWakeBeforeInitDoNothingAndLoseNothing) {
  // It has not been through Init, so it has no source and no application, and the shared backend
  // remains the current one.
  Backend fresh;
  fresh.Signal();
  fresh.Wake();
  bool ran = false;
  // The queue belongs to the process, so this function ends up where the shared backend can run
  // it, although fresh itself cannot signal.
  fresh.post([&] { ran = true; });  // queued for the first callback after Init
  b_->Step();
  EXPECT_FALSE(ran);  // nothing signalled the source
  // The shared backend's signal triggers the drain that picks up the function left by fresh.
  b_->Signal();
  EXPECT_TRUE(stepUntil([&] { return ran; }));
}

TEST_F(App, StepWaitsHalfASecondWhenNothingHappens) {
  const auto start = Clock::now();
  b_->Step();
  const auto took = Clock::now() - start;
  // The wait is 500 ms. The lower bound allows for timer slack, and the wide upper bound for a
  // busy machine.
  EXPECT_GE(took, 450ms);
  EXPECT_LT(took, 3s);
}

TEST_F(App, WakeEndsAWaitingStepAndIsNotSent) {
  // The contract's case holds the clock, so only the wake can end the Step.
  const int before = sentCount();
  contract::WakeEndsAWaitingStep(contract::darwinWorld());
  EXPECT_EQ(sentCount(), before);
}

TEST_F(App, OtherApplicationEventsAreSentOn) {
  // Earlier tests have sent events too, so the record is emptied to make the count of one exact.
  control<void (*)()>("zrak_clear_sent_events", true)();
  // Same type as the wake event but subtype 0, so Step has to tell them apart by the subtype and
  // send this one on.
  objc::ID ev = msgSendOtherEvent(class_("NSEvent"),
                                  sel("otherEventWithType:location:modifierFlags:timestamp:windowNumber:context:"
                                      "subtype:data1:data2:"),
                                  15, NSPoint{0, 0}, 0, 0, 0, objc::ID{}, 0, 0, 0);
  send(b_->app.load(), "postEvent:atStart:", ev, boolArg(true));
  b_->Step();
  unsigned long types[4];
  short subtypes[4];
  // Room for four, so that an unexpected extra event would show up in the count.
  ASSERT_EQ(control<int (*)(unsigned long*, short*, int)>("zrak_sent_events", true)(types, subtypes, 4), 1);
  EXPECT_EQ(types[0], 15u);
  EXPECT_EQ(subtypes[0], 0);
}

TEST_F(App, QuitFromTheDock) {
  // Agreed: the delegate cancels AppKit's own termination but quits the loop.
  rec_->agreeToQuit = true;
  // Posted before Run, so terminate: is called from inside the running loop. If the delegate let
  // AppKit terminate, the process would end here and the checks below would not run.
  b_->post([this] { send(b_->app.load(), "terminate:", objc::ID{}); });
  EXPECT_TRUE(b_->Run().has_value());
  EXPECT_EQ(rec_->take(), (std::vector<std::string>{"QuitRequested"}));

  // Refused: nothing happens (the process lives on; the loop ends only by Quit).
  rec_->agreeToQuit = false;
  // Asks the delegate directly, which accounts for the first of the two QuitRequested entries
  // expected below.
  EXPECT_EQ(static_cast<std::uint64_t>(sendInt(delegate(), "applicationShouldTerminate:", objc::ID{})), 0u);
  b_->post([this] {
    send(b_->app.load(), "terminate:", objc::ID{});
    // Recorded straight after terminate:, which shows that the refusal came back to the caller.
    // The Quit that follows is what ends this Run.
    rec_->add("still running");
    b_->Quit();
  });
  EXPECT_TRUE(b_->Run().has_value());
  EXPECT_EQ(rec_->take(), (std::vector<std::string>{"QuitRequested", "QuitRequested", "still running"}));
}

TEST_F(App, RefusedQuitEventGetsUserCancelled) {
  rec_->agreeToQuit = false;
  objc::ID reply = send(class_("NSAppleEventDescriptor"), "new");
  // Plays the system's part by delivering a quit event with a reply to fill in. A true result
  // means that a handler was found.
  ASSERT_TRUE(control<bool (*)(std::uint32_t, std::uint32_t, objc::ID, objc::ID)>("zrfd_send_apple_event", false)(
      kAevt, kQuit, objc::ID{}, reply));
  objc::ID errn = send(reply, "paramDescriptorForKeyword:", kErrn);
  ASSERT_TRUE(errn);
  // The return is read as a wide integer, where the 32-bit value -128 could appear as 4294967168.
  // The cast restores the sign.
  EXPECT_EQ(static_cast<std::int32_t>(sendInt(errn, "int32Value")), -128);
  release(reply);
  EXPECT_EQ(rec_->take(), (std::vector<std::string>{"QuitRequested"}));
}

TEST_F(App, QuitDuringAModalSessionAbortsItFirst) {
  objc::ID window = send(class_("NSObject"), "new");
  long response = 0;
  bool flagged = false;
  // The outer function runs from a drain that has already taken its queue away, so the inner post
  // goes into a fresh queue. The modal loop started below delivers it, as the source is in the
  // common modes.
  b_->post([&] {
    b_->post([&] { b_->Quit(); });  // arrives inside the modal session
    // Blocks here until the inner Quit aborts the session.
    response = static_cast<long>(sendInt(b_->app.load(), "runModalForWindow:", window));
    flagged = b_->quitAfterModal;
    // The backend is shared, so the flag is reset before later tests see it.
    b_->quitAfterModal = false;
    rec_->add("modal over");
    // This time there is no modal window, so Quit stops the main loop and Run returns.
    b_->post([&] { b_->Quit(); });  // the modal runner quits again
  });
  EXPECT_TRUE(b_->Run().has_value());
  // The response AppKit gives for an aborted modal session.
  EXPECT_EQ(response, -1001);
  EXPECT_TRUE(flagged);
  EXPECT_EQ(rec_->take(), (std::vector<std::string>{"modal over"}));
  release(window);
}

TEST_F(App, OpenedURLsSplitIntoFilesThenURLs) {
  struct Case {
    // The first case puts a web URL between two files, to show that both files are reported in one
    // call ahead of it.
    std::vector<objc::ID> urls;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {{fileURL("/tmp/a.txt"), nsURL("https://example.com/x"), fileURL("/tmp/b.txt")},
       {"OpenFiles(/tmp/a.txt,/tmp/b.txt)", "OpenURLs(https://example.com/x)"}},
      {{nsURL("https://example.com/"), nsURL("zindrel://look?q=1")}, {"OpenURLs(https://example.com/,zindrel://look?q=1)"}},
      {{}, {}},
  };
  for (const Case& c : cases) {
    send(delegate(), "application:openURLs:", objc::ID{}, nsArray(c.urls));
    // For the empty array the expected list is empty too: neither OpenFiles nor OpenURLs may be
    // called.
    EXPECT_EQ(rec_->take(), c.want);
  }
}

TEST_F(App, DelegateAnswers) {
  // BOOL fills one byte of the wider return, so the rest is masked off before comparing.
  EXPECT_EQ(sendInt(delegate(), "applicationShouldHandleReopen:hasVisibleWindows:", objc::ID{}, boolArg(false)) & 0xff, 1);
  EXPECT_EQ(rec_->take(), (std::vector<std::string>{"Activated(false)"}));
  EXPECT_EQ(sendInt(delegate(), "applicationSupportsSecureRestorableState:", objc::ID{}) & 0xff, 1);
  EXPECT_EQ(sendInt(delegate(), "applicationShouldTerminateAfterLastWindowClosed:", objc::ID{}) & 0xff, 0);
  // No Dock menu has been set, so the delegate answers nil.
  EXPECT_FALSE(send(delegate(), "applicationDockMenu:", objc::ID{}));
  send(delegate(), "applicationDidBecomeActive:", objc::ID{});
  send(delegate(), "applicationDidResignActive:", objc::ID{});
  send(delegate(), "applicationWillTerminate:", objc::ID{});
  EXPECT_EQ(rec_->take(), (std::vector<std::string>{"DidBecomeActive", "DidResignActive", "Terminating"}));
}

TEST_F(App, DockClicksAndOtherApplicationsInFront) {
  // The desktop: another application comes to the front, then the user clicks this
  // one's Dock icon (no windows are visible), then brings it to the front while active.
  const auto addApp = reinterpret_cast<int (*)(const char*, const char*, std::int32_t, int)>(mustDlsymDefault("zrd_add_app"));
  // Takes a process number; 4242 is the one given to the added application below.
  const auto toFront = control<void (*)(std::int32_t)>("zrak_bring_to_front", true);
  addApp("Notes", "com.example.notes", 4242, 0);
  toFront(4242);
  EXPECT_FALSE(sendBool(b_->app.load(), "isActive"));
  EXPECT_FALSE(contract::darwinFrontmost());
  // Losing the front is the one thing reported.
  EXPECT_EQ(rec_->take(), (std::vector<std::string>{"DidResignActive"}));
  toFront(4242);  // already behind: nothing
  EXPECT_TRUE(rec_->take().empty());

  control<void (*)(int)>("zrak_click_dock_icon", true)(0);
  EXPECT_TRUE(contract::darwinFrontmost());
  // Activation is reported before the reopen request, and the argument 0 for no visible windows
  // arrives as false.
  EXPECT_EQ(rec_->take(), (std::vector<std::string>{"DidBecomeActive", "Activated(false)"}));
  control<void (*)(int)>("zrak_click_dock_icon", true)(1);  // active already
  // With the application active there is no second DidBecomeActive, just the reopen request, now
  // with visible windows.
  EXPECT_EQ(rec_->take(), (std::vector<std::string>{"Activated(true)"}));
  toFront(0);
  EXPECT_TRUE(rec_->take().empty());
}

TEST_F(App, NoticesPostedOffTheMainThreadArriveOnIt) {
  const objc::ID center = send(class_("NSNotificationCenter"), "defaultCenter");
  std::thread([&] {
    withPool([&] {
      send(center, "postNotificationName:object:", nsString("NSCurrentLocaleDidChangeNotification"), objc::ID{});
    });
  }).join();
  EXPECT_TRUE(rec_->take().empty()) << "not on the posting thread";
  EXPECT_TRUE(stepUntil([&] { return rec_->seen("LocaleChanged"); }));
  EXPECT_EQ(rec_->take(), (std::vector<std::string>{"LocaleChanged"}));
}

TEST_F(App, KeyValueChangesOfAppearanceOnly) {
  // Sent by hand with another key path, which the delegate must ignore.
  send(delegate(), "observeValueForKeyPath:ofObject:change:context:", nsString("frame"), objc::ID{}, objc::ID{},
       static_cast<void*>(nullptr));
  EXPECT_TRUE(rec_->take().empty());
  // Changes the appearance itself, so this also covers the observer registered in Init and not
  // just the method.
  control<void (*)()>("zrak_change_appearance", true)();
  EXPECT_EQ(rec_->take(), (std::vector<std::string>{"ThemeChanged"}));
}

TEST_F(App, SystemNoticesReachTheHandler) {
  const objc::ID center = send(class_("NSNotificationCenter"), "defaultCenter");
  const objc::ID workspace = send(send(class_("NSWorkspace"), "sharedWorkspace"), "notificationCenter");
  const objc::ID distributed = send(class_("NSDistributedNotificationCenter"), "defaultCenter");
  const struct {
    objc::ID center;
    const char* name;
    // A null here marks a name posted on a centre where the delegate does not observe it, as in
    // the last two cases. They show that the choice of centre matters.
    const char* want;  // null: ignored
  } cases[] = {
      {center, "NSApplicationDidChangeScreenParametersNotification", "DisplaysChanged"},
      {center, "NSSystemColorsDidChangeNotification", "ThemeChanged"},
      {workspace, "NSWorkspaceAccessibilityDisplayOptionsDidChangeNotification", "ThemeChanged"},
      {center, "NSCurrentLocaleDidChangeNotification", "LocaleChanged"},
      {distributed, "AppleLanguagePreferencesChangedNotification", "LocaleChanged"},
      {distributed, "AppleTimePreferencesChangedNotification", "LocaleChanged"},
      {distributed, "AppleDatePreferencesChangedNotification", "LocaleChanged"},
      {center, "AppleLanguagePreferencesChangedNotification", nullptr},
      {workspace, "NSSystemColorsDidChangeNotification", nullptr},
  };
  for (const auto& c : cases) {
    send(c.center, "postNotificationName:object:", nsString(c.name), objc::ID{});
    // Checked without a Step, because a notice posted on the main thread is delivered before the
    // post returns. Taking the list in each round keeps the cases apart.
    EXPECT_EQ(rec_->take(), c.want ? std::vector<std::string>{c.want} : std::vector<std::string>{}) << c.name;
  }
}

TEST_F(App, PrintJobCompletesOnceAndKeysAreReused) {
  // The exact keys expected below hold only when no job is left from an earlier test.
  ASSERT_TRUE(printJobs().empty());
  std::vector<std::string> done;
  // A job's callback adds one line to done, so a double completion would show as a repeated line.
  const auto job = [&done](std::string name) {
    return printJob{[&done, name](bool ok) { done.push_back(name + (ok ? " printed" : " failed")); }};
  };
  const auto report = [this](std::uintptr_t key, bool ok) {
    // Packs the key into the context pointer, as the delegate expects. On the main thread the
    // report is handled at once, so done can be checked without stepping.
    send(delegate(), "ruviPrintOperationDidRun:success:contextInfo:", objc::ID{}, boolArg(ok), reinterpret_cast<void*>(key));
  };
  const auto a = addPrintJob(job("a")), b = addPrintJob(job("b"));
  EXPECT_EQ(a, 1u);
  EXPECT_EQ(b, 2u);
  report(a, true);
  report(a, true);   // reported twice, completed once
  report(99, true);  // no such job
  EXPECT_EQ(done, (std::vector<std::string>{"a printed"}));
  // One job pending under 2: the next key counts on from the number pending plus 1.
  const auto c = addPrintJob(job("c"));
  // With b still pending, the number pending plus 1 gives 2, which b holds, so the key moves on to
  // 3.
  EXPECT_EQ(c, 3u);
  report(b, false);
  report(c, true);
  EXPECT_EQ(done, (std::vector<std::string>{"a printed", "b failed", "c printed"}));
  // Completed jobs leave the table, including those that failed.
  EXPECT_TRUE(printJobs().empty());
}

TEST_F(App, PowerNoticesMapToEvents) {
  // A private centre keeps the notices away from other observers of the system's centres.
  const objc::ID center = send(send(class_("NSNotificationCenter"), "alloc"), "init");
  // With neither name nor object given, the delegate receives whatever is posted here. The
  // unlisted power-off notice therefore does reach it and must be dropped by the name table.
  send(center, "addObserver:selector:name:object:", delegate(), sel("ruviPowerNotification:"), objc::ID{}, objc::ID{});
  const std::pair<const char*, const char*> cases[] = {
      {"NSWorkspaceWillSleepNotification", "PowerEvent(suspend)"},
      {"NSWorkspaceDidWakeNotification", "PowerEvent(resume)"},
      {"com.apple.screenIsLocked", "PowerEvent(lock-screen)"},
      {"com.apple.screenIsUnlocked", "PowerEvent(unlock-screen)"},
      {"NSWorkspaceWillPowerOffNotification", nullptr},
  };
  for (const auto& [name, want] : cases) {
    send(center, "postNotificationName:object:", nsString(name), objc::ID{});
    // The null case expects an empty list, so an unmapped name must not reach the handler under
    // some other event.
    EXPECT_EQ(rec_->take(), want ? std::vector<std::string>{want} : std::vector<std::string>{}) << name;
  }
  release(center);
}

}  // namespace
}  // namespace ruvi::darwin
