/*
 * Exercises start, readiness, quitting and shutdown of the one process-wide application, watched
 * through its listeners and a test backend that records calls. Most cases act from a worker and
 * use onMain with an empty function as a barrier: once it returns, the steps queued on the main
 * thread before it have run. App and the backend are shared between the cases, so a case has to
 * take its listeners off and put changed settings back. Scenarios that would end or spoil that
 * process are started by name through RunChild and judged by exit status and printed output.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "ruvi/app.hpp"
#include "ruvi/backend.hpp"
#include "ruvi/mainloop.hpp"
#include "ruvi/runtime_test.hpp"
#include "ruvi/window.hpp"

// These tests run on a worker while the application's loop runs on the main thread;
// cases that end the process or need a fresh one run in a child.
namespace ruvi {
namespace {

using Log = std::vector<std::string>;
using testing::Be;
using testing::RunChild;

TEST(AppTest, StartRunsReadyListenersThenWhenReadyThenEarlierPosts) {
  // The tests start once the application is ready, which may be before the ready
  // step on the main thread has finished.
  onMain([] {});
  // The when-ready callbacks keep their registration order, and work posted before Run still comes
  // after all the ready callbacks.
  EXPECT_EQ(testing::StartLog(), (Log{"offMain before Run: caller", "ready listener", "when-ready 1", "when-ready 2",
                                      "posted before Run"}));
  EXPECT_TRUE(App.IsReady());
}

TEST(AppTest, WhenReadyAfterReadinessRunsInALaterDrain) {
  auto h = newHandover<bool>();
  App.WhenReady([h] { deliver(h, std::this_thread::get_id() == testing::MainThread()); });
  EXPECT_TRUE(await(h));
  // Starts as true so that the check below fails if the step on the main thread never stores its
  // answer.
  bool ranInline = true;
  onMain([&] {
    bool ran = false;
    App.WhenReady([&ran] { ran = true; });
    ranInline = ran;
    // The callback holds a reference to the local ran, so it has to be drained here, before this
    // function returns and ran is gone. The answer was copied just before, so ranInline tells only
    // whether WhenReady called it on the spot.
    mainQueue().drain();
  });
  EXPECT_FALSE(ranInline);
}

// The value set before Run has to arrive in the options the backend was given, while later calls
// have to change the live application. The last call puts "accessory" back, which leaves the
// shared application as the other cases expect it.
TEST(AppTest, ActivationPolicyStoredBeforeRunReachesTheBackendAfter) {
  ASSERT_TRUE(Be()->options.has_value());
  EXPECT_EQ(Be()->options->ActivationPolicy, "accessory");
  App.SetActivationPolicy("prohibited");
  EXPECT_EQ(onMainValue([] { return Be()->app().activationPolicy; }), "prohibited");
  App.SetActivationPolicy("accessory");
  EXPECT_EQ(onMainValue([] { return Be()->app().activationPolicy; }), "accessory");
}

TEST(AppTest, SecondRunIsRefusedWithoutTouchingTheBackend) {
  // Other cases share this backend, so the count is compared with its value before the call and
  // not with a fixed number.
  auto inits = Be()->Count("Init");
  auto err = onMainValue([] {
    auto st = App.Run();
    return st ? std::string("ok") : st.error().Message();
  });
  EXPECT_EQ(err, "ruvi: App.Run called twice");
  EXPECT_EQ(Be()->Count("Init"), inits);
}

// Counts quit stages; the listeners it adds prevent whichever stage the case asks.
struct quitProbe {
  int before = 0, will = 0;
  bool preventBefore = false, preventWill = false;
  // Starts as true, so a false afterwards proves that the nested prepareQuit was really called and
  // refused.
  bool nestedAnswer = true;
  Remover rb, rw;
  quitProbe() {
    rb = App.OnBeforeQuit([this](QuitEvent& e) {
      ++before;
      if (preventBefore) e.PreventDefault();
    });
    rw = App.OnWillQuit([this](QuitEvent& e) {
      ++will;
      nestedAnswer = App.prepareQuit();  // a quit request during a quit
      if (preventWill) e.PreventDefault();
    });
  }
  // The listeners capture this and App outlives the probe, so both must be off the lists before
  // its memory goes away.
  ~quitProbe() {
    rb();
    rw();
  }
};

TEST(AppTest, PreventedQuitKeepsRunningAndALaterQuitStartsOver) {
  struct quitCase {
    const char* name;
    bool preventBefore, preventWill;
    int wantWill;
  };
  // Each row prevents exactly one stage, since a quit prevented nowhere would go on to stop the
  // shared application. Stopping at before-quit means will-quit is never reached (0 calls);
  // stopping at will-quit means both stages run for each of the two quits (2 and 2).
  for (const auto& c : {quitCase{"before-quit", true, false, 0}, quitCase{"will-quit", false, true, 1}}) {
    SCOPED_TRACE(c.name);
    quitProbe p;
    p.preventBefore = c.preventBefore;
    p.preventWill = c.preventWill;
    auto quits = Be()->Count("Quit");
    App.Quit();
    onMain([] {});  // the quit's step ran before this one
    App.Quit();
    onMain([] {});
    EXPECT_EQ(p.before, 2);  // the second quit started over
    EXPECT_EQ(p.will, 2 * c.wantWill);
    EXPECT_EQ(Be()->Count("Quit"), quits);
    // The nested request is made inside the will-quit listener, so there is an answer to check
    // only in the row that reaches that stage.
    if (c.wantWill) {
      EXPECT_FALSE(p.nestedAnswer);
    }
  }
}

// A quit that comes from the platform has to pass the same before-quit listeners as App.Quit. With
// the probe preventing it, the backend's own Quit must not have been called at all in this
// process.
TEST(AppTest, QuitRequestedByThePlatformAnswersTheProtocol) {
  quitProbe p;
  p.preventBefore = true;
  Be()->RequestQuit();
  testing::AfterBackendLoop();
  onMain([] {});
  EXPECT_EQ(p.before, 1);
  EXPECT_EQ(Be()->Count("Quit"), 0u);
}

TEST(AppTest, LastWindowClosedQuitsOnlyWithoutListeners) {
  quitProbe p;
  // Without this the first half would really quit the application and take the remaining cases
  // with it.
  p.preventBefore = true;
  onMain([] { App.lastWindowClosed(); });
  onMain([] {});
  EXPECT_EQ(p.before, 1);  // no listener: a quit was asked
  int allClosed = 0;
  // One listener on this list is enough to replace the default quit: the second closing raises
  // allClosed to 1 and leaves the before-quit count at 1.
  auto remove = App.OnWindowAllClosed([&] { ++allClosed; });
  onMain([] { App.lastWindowClosed(); });
  onMain([] {});
  remove();
  EXPECT_EQ(allClosed, 1);
  EXPECT_EQ(p.before, 1);  // kept running
}

TEST(AppTest, HandlerCallbacksFireTheApplicationsLists) {
  Log log;
  auto r1 = App.onOpenURL.add([&](const std::string& u) { log.push_back("url " + u); });
  auto r2 = App.onOpenFile.add([&](const std::string& f) { log.push_back("file " + f); });
  auto r3 = App.OnActivate([&](bool visible) { log.push_back(visible ? "activate visible" : "activate"); });
  // The handler is called the way the platform would call it, with whole lists. Each entry becomes
  // its own event, so two URLs give two "url" lines, in the order given.
  Be()->PostApp([](platform::AppHandler& h) {
    h.OpenURLs({"x:1", "x:2"});
    h.OpenFiles({"/a"});
    h.Activated(true);
  });
  testing::AfterBackendLoop();
  onMain([] {});
  // The listeners write to the local log by reference, so they are removed before it goes out of
  // scope.
  r1();
  r2();
  r3();
  EXPECT_EQ(log, (Log{"url x:1", "url x:2", "file /a", "activate visible"}));
}

// There is nothing to compare: the guards stop the program when they refuse, so returning from all
// four calls, two on the worker and two on the main thread, is the result.
TEST(AppTest, GuardsPassOnceReadyAndWaitOffTheMainThread) {
  waitReady("NewWindow", "windows");
  needsApp("Shell.OpenExternal");
  onMain([] {
    waitReady("NewTray", "trays");
    needsApp("Clipboard.ReadText");
  });
}

TEST(AppTest, NameFallsBackToPackageThenExecutable) {
  struct nameCase {
    std::string set;
    std::optional<platform::PackageInfo> pkg;
    std::string exe, want;
  };
  // The first non-empty name wins: the one set, the package's, then the file name of the
  // executable, then "Ruvi". A package with an empty name counts as none, and only one ".exe" is
  // cut, so "/x/tool.exe.exe" gives "tool.exe".
  const std::vector<nameCase> cases = {
      {"Set", platform::PackageInfo{"Pkg", "", ""}, "/x/tool", "Set"},
      {"", platform::PackageInfo{"Pkg", "", ""}, "/x/tool", "Pkg"},
      {"", platform::PackageInfo{"", "", ""}, "/x/tool.exe", "tool"},
      {"", std::nullopt, "/x/tool.exe", "tool"},
      {"", std::nullopt, "/x/tool.exe.exe", "tool.exe"},
      {"", std::nullopt, "/x/tool", "tool"},
      {"", std::nullopt, "", "Ruvi"},
  };
  for (const auto& c : cases) EXPECT_EQ(internal::nameFor(c.set, c.pkg, c.exe), c.want) << c.exe;
  EXPECT_EQ(App.Name(), "Zindrel");  // nothing set: the build-time package outside a bundle
}

TEST(AppTest, DevelopmentFlagsFollowTheMarker) {
  struct devCase {
    const char* marker;
    const char* env;
    bool dev;
  };
  // Marker "1" rules out development whatever the environment says. With the other markers only
  // the exact text "production" does, so "Production" and an empty value still count as
  // development.
  for (const auto& c : {devCase{"1", nullptr, false}, devCase{"1", "development", false}, devCase{"", nullptr, true},
                        devCase{"", "production", false}, devCase{"", "Production", true}, devCase{"0", "", true}}) {
    EXPECT_EQ(internal::isDevFor(c.marker, c.env), c.dev) << c.marker << " " << (c.env ? c.env : "unset");
  }
  struct runCase {
    const char* marker;
    const char* value;
    bool devRun;
  };
  // A development run needs the exact value "1" and a marker other than "1"; "true" and " 1" with
  // a leading space are not accepted.
  for (const auto& c : {runCase{"", "1", true}, runCase{"1", "1", false}, runCase{"", "true", false},
                        runCase{"", nullptr, false}, runCase{"", " 1", false}}) {
    EXPECT_EQ(internal::devRunFor(c.marker, c.value), c.devRun) << c.marker << " " << (c.value ? c.value : "unset");
  }
}

TEST(AppTest, DevMarkerIsReadOnceAndRemovedFromTheEnvironment) {
  auto r = RunChild("devmarker", {{"RUVI_DEV", "1"}});
  EXPECT_EQ(r.status, 0) << r.output;
  // The same rule as devRunFor: with the build's marker at "1" the variable has no effect, so the
  // expected digit depends on how this test was built.
  EXPECT_NE(r.output.find(std::string("devRun ") + (packagedMarker == "1" ? "0" : "1")), std::string::npos)
      << r.output;
  EXPECT_NE(r.output.find("RUVI_DEV removed"), std::string::npos) << r.output;
}

TEST(AppChildTest, GenerateReturnsAtOnceWithoutTheBackend) {
  auto r = RunChild("generate");
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output, "generate ok\nrun ok\n");
}

// The refused call must not use up the single Run, so the later call from the main thread still
// succeeds.
TEST(AppChildTest, RunOffTheMainThreadIsRefusedAndLeavesRunUnstarted) {
  auto r = RunChild("offmain");
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output, "ruvi: App.Run must be called from the main thread\nmain run ok\n");
}

// A Run that got as far as Init has used up the single call, even though Init failed. The second
// one is refused before the backend is asked again, hence one Init call.
TEST(AppChildTest, RunAfterAFailedInitIsCalledTwice) {
  auto r = RunChild("initfails");
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output, "init refused\nruvi: App.Run called twice\ninit calls 1\n");
}

TEST(AppChildTest, SignalsRunTheQuitProtocolThenEndTheProcess) {
  struct sigCase {
    int sig;
    bool prevent, ignore;
    int status;
    std::string output;
  };
  // When before-quit is prevented the signal still ends the process, with 128 plus the signal
  // number: 130 for SIGINT (2), 143 for SIGTERM (15), 129 for SIGHUP (1). When nothing prevents
  // it, Run returns normally and the status is 0. In the IGNORE rows the child first reports the
  // signal as still ignored and then quits in the ordinary way.
  const std::vector<sigCase> cases = {
      {SIGINT, true, false, 130, "before-quit\n"},
      {SIGTERM, true, false, 143, "before-quit\n"},
      {SIGINT, false, false, 0, "before-quit\nrun ended\n"},
      {SIGTERM, false, true, 0, "still ignored\nbefore-quit\nrun ended\n"},
      {SIGHUP, true, false, 129, "before-quit\n"},
      {SIGHUP, false, false, 0, "before-quit\nrun ended\n"},
      {SIGHUP, false, true, 0, "still ignored\nbefore-quit\nrun ended\n"},
  };
  for (const auto& c : cases) {
    std::map<std::string, std::string> env{{"SIG", std::to_string(c.sig)}};
    if (c.prevent) env["PREVENT"] = "1";
    if (c.ignore) env["IGNORE"] = "1";
    auto r = RunChild("signal", env);
    EXPECT_EQ(r.status, c.status) << c.sig << " " << r.output;
    EXPECT_EQ(r.output, c.output) << c.sig;
  }
}

// A program of the framework whose log goes into a pipe nobody reads any more runs
// on: the write fails, no SIGPIPE ends it.
TEST(AppChildTest, ALogNobodyReadsEndsNoRun) {
  auto r = RunChild("brokenpipe");
  EXPECT_EQ(r.signal, 0) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output, "logged\nrun ended\n");
}

TEST(AppChildTest, ShutdownRunsOnceAndStopsTheQueue) {
  auto r = RunChild("shutdown");
  EXPECT_EQ(r.status, 0) << r.output;
  // The order matters here: quit listeners, one final drain, then the return of Run. After that
  // nobody serves the queue, so onMainValue on a worker gives 0 instead of waiting, offMain runs
  // its work on the caller, and cookie calls answer with an error.
  EXPECT_EQ(r.output,
            "cookie: ruvi: the event loop has stopped\n"
            "quit listeners\n"
            "final drain\n"
            "run ok\n"
            "quit listeners ran 1\n"
            "queue stopped\n"
            "worker onMainValue 0\n"
            "nothing ran after stop\n"
            "offMain on caller\n"
            "late cookie: ruvi: the event loop has stopped\n");
}

TEST(AppChildTest, MisusedStartOrderStopsWithTheFix) {
  struct misuse {
    const char* scenario;
    const char* message;
  };
  for (const auto& c : {misuse{"needsapp",
                               "ruvi: Shell.OpenExternal called before App.Run; call it once the application is "
                               "ready (App.WhenReady)"},
                        misuse{"waitready",
                               "ruvi: NewTray called before the application is ready; create trays in "
                               "App.WhenReady"}}) {
    auto r = RunChild(c.scenario);
    // Either way of stopping is accepted, by a signal or by a non-zero status; what counts is that
    // the message names the call and what to do.
    EXPECT_TRUE(r.signal != 0 || r.status != 0) << c.scenario;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
  }
}

}  // namespace
}  // namespace ruvi
