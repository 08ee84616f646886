// Frame statistics (the setting, thresholds, the log line) and the duplicate-key
// warning with its call site.
#include <gtest/gtest.h>

#include "ruvi/ui/testing/frametest.hpp"
#include "ruvi/ui/testing/hosttest_test.hpp"
#include "ruvi/ui/core/stats.hpp"

namespace ruvi::ui {
namespace statstest {

using namespace std::chrono_literals;
using testing::logCapture;

// Runs each spelling of the setting through the parser and checks the result together with the
// log.
TEST(FrameStats, Setting) {
  // A format string filled in with each case's value, hence fmt::runtime below. It inserts the
  // value unescaped, so values that need escaping are tested apart at the end.
  const std::string warning = "ruvi: RUVI_FRAME_STATS=\"{}\" is not a number of milliseconds: logging frames over 8 ms";
  struct {
    const char* value;
    bool on;
    std::chrono::nanoseconds threshold;
    // Whether the value must log the warning. "1e400" is out of range for a double and "nan"
    // parses but is not finite, so both end in the warning and 8 ms.
    bool warns;
  } cases[] = {
      {nullptr, false, 0ns, false}, {"", false, 0ns, false},    {"0", false, 0ns, false},  {" Off ", false, 0ns, false},
      {"no", false, 0ns, false},    {"FALSE", false, 0ns, false}, {" ON ", true, 8ms, false}, {"1", true, 8ms, false},
      {"yes", true, 8ms, false},    {"true", true, 8ms, false},  {"2", true, 2ms, false},   {"0.5", true, 500us, false},
      {"12.5", true, 12500us, false}, {"all", true, 0ns, false}, {"0.0000015", true, 1ns, false},
      {"-3", true, 8ms, true},      {"fast", true, 8ms, true},   {"1e400", true, 8ms, true}, {"nan", true, 8ms, true},
  };
  for (auto c : cases) {
    // A new capture for each case, so that the lines taken belong to this value alone.
    logCapture log;
    auto [threshold, on] = frameStatsSetting(c.value);
    EXPECT_EQ(on, c.on) << (c.value ? c.value : "unset");
    // The threshold means nothing while statistics are off, so it is compared only when they are
    // on.
    if (c.on) {
      EXPECT_EQ(threshold, c.threshold) << c.value;
    }
    const auto lines = log.take();
    if (c.warns) {
      ASSERT_EQ(lines.size(), 1u) << c.value;
      EXPECT_EQ(lines[0], fmt::format(fmt::runtime(warning), c.value));
    } else {
      EXPECT_TRUE(lines.empty()) << c.value;
    }
  }
  logCapture log;
  // The tab and the quote must come out escaped in the message.
  frameStatsSetting("a\tb\"");
  EXPECT_EQ(log.take(), std::vector<std::string>{
                            "ruvi: RUVI_FRAME_STATS=\"a\\tb\\\"\" is not a number of milliseconds: logging frames "
                            "over 8 ms"});
}

// 250 us and 1250 us are exact halves that go down to the even digit, and 750 us goes up to it.
// 49999 ns lies just under 0.05 ms and shows as 0.0.
TEST(FrameStats, Millis) {
  struct {
    std::chrono::nanoseconds d;
    const char* want;
  } cases[] = {{0ns, "0.0"}, {250us, "0.2"}, {750us, "0.8"}, {1250us, "1.2"}, {50us, "0.1"},
               {49999ns, "0.0"}, {8ms, "8.0"}, {1234567ns, "1.2"}, {2s + 5ms, "2005.0"}};
  for (auto c : cases) EXPECT_EQ(millis(c.d), c.want) << c.d.count();
}

// A rig whose engine keeps statistics with the given threshold; its view spends
// `spend` of fake time building.
struct statsRig : testing::frameRig {
  // Read by the view on each pass, so a test may change it between frames.
  std::chrono::nanoseconds spend{0};
  bool again = false;  // every pass consumes input
  explicit statsRig(std::chrono::nanoseconds threshold) {
    // The record is put in directly, so the tests do not depend on the environment's setting.
    e->stats = std::make_shared<frameStats>(threshold);
    // The view captures this, so the rig must stay where it was built.
    body = [this](context& c) {
      // Moves the fake clock instead of sleeping, which makes the times exact.
      t += spend;
      testing::frameRig::box(c);
      if (again) c.rt->consumed = true;
    };
  }
};

// With the fake clock the limit can be tested to the nanosecond: 8 ms against a threshold of 8 ms
// is logged, one nanosecond less is not.
TEST(FrameStats, Threshold) {
  struct {
    std::chrono::nanoseconds threshold, spent;
    bool logged;
  } cases[] = {{8ms, 8ms, true}, {8ms, 8ms - 1ns, false}, {2ms, 3ms, true}, {0ns, 0ns, true}, {500us, 499us, false}};
  for (auto c : cases) {
    statsRig r(c.threshold);
    r.spend = c.spent;
    logCapture log;
    r.frame();
    EXPECT_EQ(log.take().size(), c.logged ? 1u : 0u) << c.threshold.count() << " " << c.spent.count();
  }
}

// The counts of allocations, bytes and layouts vary, so the line is matched by its start, its end
// and one piece between them.
TEST(FrameStats, Line) {
  statsRig r(0ns);
  r.spend = 1250us;
  logCapture log;
  r.frame();
  auto lines = log.take();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("ruvi: frame 1 took 1.2 ms: build 1.2, layout 0.0, paint 0.0, present 0.0 (not "
                                   "shown), other 0.0; meanwhile the process made about "))
      << lines[0];
  EXPECT_TRUE(lines[0].ends_with(" text layouts; no GC")) << lines[0];
  EXPECT_NE(lines[0].find(" KB, "), std::string::npos);
  // Three passes.
  r.again = true;
  // Each of the three passes spends 1.25 ms: 3.75 ms in all, an exact half that goes up to the
  // even 3.8.
  r.frame();
  lines = log.take();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("ruvi: frame 2 took 3.8 ms: build 3.8 (3 passes), layout 0.0")) << lines[0];
  // A repaint-only frame shows the number of the last full frame.
  r.again = false;
  // With only redraw set the view does not run, so its 1.25 ms are not spent and the frame number
  // stays at 2.
  r.e->redraw = true;
  r.frame();
  lines = log.take();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("ruvi: frame 2 took 0.0 ms: build 0.0 (painted again), layout 0.0, paint 0.0"))
      << lines[0];
}

// Ten arrays of 4096 bytes are 40960 bytes, or 40.0 KB. Both checks are lower bounds, as the frame
// and the growing vector may allocate too.
TEST(FrameStats, CountsAllocations) {
  statsRig r(0ns);
  std::vector<std::unique_ptr<std::array<char, 4096>>> kept;
  r.body = [&](context& c) {
    testing::frameRig::box(c);
    for (int i = 0; i < 10; i++) kept.push_back(std::make_unique<std::array<char, 4096>>());
  };
  logCapture log;
  r.frame();
  auto lines = log.take();
  ASSERT_EQ(lines.size(), 1u);
  const auto at = lines[0].find("made about ");
  ASSERT_NE(at, std::string::npos);
  int allocations = 0;
  double kb = 0;
  // sscanf must fill both numbers; otherwise the wording of the line has changed and the checks
  // below would look at zeros.
  ASSERT_EQ(std::sscanf(lines[0].c_str() + at, "made about %d allocations, %lf KB", &allocations, &kb), 2) << lines[0];
  EXPECT_GE(allocations, 10);
  EXPECT_GE(kb, 40.0);
}

// Without a record statsBegin to statsEnd return at once, so the frame logs nothing.
TEST(FrameStats, OffMeansNoRecord) {
  testing::frameRig r;
  EXPECT_EQ(r.e->stats, nullptr);  // the test program runs without RUVI_FRAME_STATS
  logCapture log;
  r.frame();
  EXPECT_TRUE(log.take().empty());
}

// ---- duplicate keys ----

int dupLine = 0;

// The second element of each frame repeats the key of the first. Two frames therefore count two
// duplicates, but the id has already been warned about when the second frame comes.
TEST(DuplicateKey, WarnsOncePerElementWithTheCallSite) {
  testing::frameRig r;
  r.body = [](context& c) {
    for (int i = 0; i < 2; i++) {
      c.nextKey = "a";
      c.keySet = true;
      // Names the line of the newElement call, so the two lines must stay next to each other.
      dupLine = __LINE__ + 1;
      c.newElement(kindBox);
    }
  };
  logCapture log;
  r.frame();
  r.frame();
  const auto lines = log.take();
  ASSERT_EQ(lines.size(), 1u);
  const std::string message =
      "ui: two elements under one parent have the key \"a\", and share one state: give each a key of its own";
  // A build without line tables (CI's plain one) names no call site at all.
  if (callSite().empty()) {
    EXPECT_EQ(lines[0], message);
  } else {
    // The directories before the path depend on the build, so only the start and the end are
    // compared.
    EXPECT_TRUE(lines[0].starts_with(message + " (")) << lines[0];
    EXPECT_TRUE(lines[0].ends_with("ruvi/ui/core/stats_test.cpp:" + std::to_string(dupLine) + ")")) << lines[0];
  }
  EXPECT_EQ(r.e->duplicates, 2);
}

// Uses frames written by hand, so the choice is tested whatever debug information the build has.
TEST(DuplicateKey, CallSiteSkipsToolkitAndLibraryFrames) {
  const stackFrame toolkit{"ruvi::ui::context::newElement", "/src/ruvi/ui/engine.cpp", 228};
  const stackFrame header{"ruvi::ui::Element::Children", "ruvi/ui/engine.hpp", 700};
  const stackFrame feature{"ruvi::ui::layoutFlex", "/src/ruvi/ui/layout/flex.cpp", 88};
  const stackFrame windowTest{"lambda", "/src/ruvi/ui/darwinapp/nativewindow_test.cpp", 12};
  const stackFrame library{"std::_Function_handler::_M_invoke", "/usr/include/c++/12/bits/std_function.h", 290};
  const stackFrame app{"settings::view", "/home/me/app/settings.cpp", 42};
  const stackFrame test{"lambda", "../ruvi/ui/card_test.cpp", 7};
  // Has a file and a line but no function name, which is enough to be passed over.
  const stackFrame nameless{"", "/home/me/app/gen.cpp", 3};
  const stackFrame noLine{"__libc_start_main", "", 0};
  // Shares only the beginning of the toolkit's folder name, so it counts as an application file.
  const stackFrame other{"ruvi::uikit::f", "/src/ruvi/uikit/f.cpp", 9};
  // The order within a list matters: app and test both qualify, and the one that comes first is
  // named.
  struct {
    std::vector<stackFrame> frames;
    std::string want;
  } cases[] = {
      {{toolkit, header, library, noLine}, ""},
      {{feature, toolkit, app}, "/home/me/app/settings.cpp:42"},
      {{feature, windowTest}, "/src/ruvi/ui/darwinapp/nativewindow_test.cpp:12"},
      {{toolkit, library, app, test}, "/home/me/app/settings.cpp:42"},
      {{toolkit, test, app}, "../ruvi/ui/card_test.cpp:7"},
      {{nameless, noLine, app}, "/home/me/app/settings.cpp:42"},
      {{other}, "/src/ruvi/uikit/f.cpp:9"},
      {{}, ""},
  };
  for (auto& c : cases) EXPECT_EQ(pickCallSite(c.frames), c.want);
}

}  // namespace statstest
}  // namespace ruvi::ui
