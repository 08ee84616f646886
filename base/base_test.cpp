#include <gtest/gtest.h>

#include <dlfcn.h>

#include <any>
#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "base/context.hpp"
#include "base/dynlib.hpp"
#include "base/error.hpp"
#include "base/exittest.hpp"
#include "base/log.hpp"
#include "base/poll.hpp"
#include "base/queue.hpp"
#include "base/text.hpp"
#include "base/utf8.hpp"

namespace base {
namespace {

const Error ErrSentinel("sentinel");

TEST(Error, IdentityThroughWrapsAndJoins) {
  Error wrapped = Wrapf(ErrSentinel, "AX：{}", ErrSentinel.Message());
  EXPECT_EQ(wrapped.Message(), "AX：sentinel");
  EXPECT_TRUE(wrapped.Is(ErrSentinel));
  EXPECT_FALSE(Error("sentinel").Is(ErrSentinel));  // same text, other identity
  Error joined = Error::Join(Error("a"), wrapped);
  EXPECT_EQ(joined.Message(), "a\nAX：sentinel");
  EXPECT_TRUE(joined.Is(ErrSentinel));
  Result<int> r = Fail(ErrSentinel);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(ErrSentinel));
  EXPECT_EQ(fmt::format("{}", wrapped), "AX：sentinel");
}

constinit const Sentinel ErrConstant("constant");
constinit const Sentinel ErrOtherConstant("constant");

// A constant sentinel keeps one identity however often it becomes an Error.
TEST(Error, ConstantSentinels) {
  Error a = ErrConstant, b = ErrConstant;
  EXPECT_EQ(a.Message(), "constant");
  EXPECT_TRUE(a.SameAs(b));
  EXPECT_TRUE(a.SameAs(ErrConstant));
  EXPECT_TRUE(a.Is(b));
  EXPECT_FALSE(a.SameAs(ErrOtherConstant));  // same text, other identity
  EXPECT_FALSE(a.Is(ErrOtherConstant));
  EXPECT_FALSE(Error("constant").Is(ErrConstant));
  Error wrapped = Wrapf(ErrConstant, "x：{}", ErrConstant.Message());
  Error joined = Error::Join(ErrSentinel, wrapped);
  for (const Error* e : {&wrapped, &joined}) {
    EXPECT_TRUE(e->Is(ErrConstant)) << e->Message();
    EXPECT_TRUE(e->Is(a)) << e->Message();
    EXPECT_FALSE(e->SameAs(ErrConstant)) << e->Message();
    EXPECT_FALSE(e->Is(ErrOtherConstant)) << e->Message();
  }
  EXPECT_TRUE(joined.Is(ErrSentinel));
  Status st = Fail(ErrConstant);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Is(ErrConstant));
}

TEST(UTF8, EachInvalidByteIsOneReplacement) {
  struct Case {
    std::string in;
    std::u32string want;
  } cases[] = {
      {"a\xff" "b", U"a\uFFFDb"},
      {"\xe2\x82", U"\uFFFD\uFFFD"},            // truncated sequence
      {"\xed\xa0\x80", U"\uFFFD\uFFFD\uFFFD"},  // surrogate
      {"\xc0\xaf", U"\uFFFD\uFFFD"},            // overlong
      {"a😀b", U"a😀b"},
      {"\x80", U"\uFFFD"},                            // lone continuation byte
      {"\xe0\x80\x80", U"\uFFFD\uFFFD\uFFFD"},          // overlong three-byte form
      {"\xf0\x80\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD"},  // overlong four-byte form
      {"\xf4\x90\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
      {"\xf5\x80\xf8\xfe\xff", U"\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"\xf0\x9f\x98" "a", U"\uFFFD\uFFFD\uFFFDa"},      // truncated, then ASCII
      {"\xe4\xb8\xe4\xb8\xad", U"\uFFFD\uFFFD中"},      // truncated, then complete
      {"\xed\x9f\xbf\xee\x80\x80\xf4\x8f\xbf\xbf", U"\uD7FF\uE000\U0010FFFF"},  // range edges
      {"\xef\xbf\xbd", U"\uFFFD"},                    // a real U+FFFD is valid
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8::Decode(c.in), c.want) << Quote(c.in);
    EXPECT_EQ(utf8::RuneCount(c.in), c.want.size()) << Quote(c.in);
    EXPECT_EQ(utf8::ToUTF16(c.in).size(), c.want.size() + (c.want.find_first_of(U"😀\U0010FFFF") != std::u32string::npos))
        << Quote(c.in);
    EXPECT_EQ(utf8::Valid(c.in), c.want.find(U'\uFFFD') == std::u32string::npos || c.in == "\xef\xbf\xbd") << Quote(c.in);
    // Walking backwards finds the same runes as walking forwards.
    std::u32string back;
    for (std::size_t end = c.in.size(); end > 0;) {
      auto d = utf8::DecodeLastRune(c.in, end);
      ASSERT_GT(d.width, 0u);
      back.insert(back.begin(), d.rune);
      end -= d.width;
    }
    EXPECT_EQ(back, c.want) << Quote(c.in);
  }
  EXPECT_EQ(utf8::FromUTF16(std::u16string{0xD800, u'a', 0xDC00, 0xDBFF}), "\uFFFDa\uFFFD\uFFFD");  // unpaired surrogates
  EXPECT_EQ(utf8::Encode(std::u32string{0xD800, 0x110000}), "\uFFFD\uFFFD");
  EXPECT_EQ(utf8::ByteOffset("a\xff中b", 3), 5u);
  EXPECT_EQ(utf8::ByteOffset("a\xff中b", 9), 6u);
  EXPECT_EQ(utf8::Sanitize("a\xff"), "a\uFFFD");
  EXPECT_EQ(utf8::ToUTF16("a😀").size(), 3u);
  for (const char* s : {"a😀b", "é中\u07FF\u0800\uFFFF", "", "\U0010FFFF"}) EXPECT_EQ(utf8::FromUTF16(utf8::ToUTF16(s)), s);
  auto last = utf8::DecodeLastRune("a😀", 5);
  EXPECT_EQ(last.rune, U'😀');
  EXPECT_EQ(last.width, 4u);
}

TEST(UTF8, WholePrefixSplitsNoCharacter) {
  struct Case {
    std::string in;
    std::size_t max, want;
  } cases[] = {
      {"ab", 5, 2},           // shorter than the cut
      {"a中b", 1, 1},         // the cut falls between characters
      {"a中b", 2, 1},         // one byte into 中: left out whole
      {"a中b", 3, 1},         // two bytes into 中
      {"a中b", 4, 4},         // just after 中
      {"😀", 3, 0},           // a four-byte character split at its end
      {"😀x", 4, 4},
      {"\x80\x80\x80\x80\x80", 3, 3},  // invalid before the cut: kept as it was
      {"a\xff\x80", 2, 1},  // a byte read as a lead goes with the cut
      {"", 0, 0},
      {"中", 0, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(utf8::WholePrefix(c.in, c.max), c.want) << Quote(c.in) << " " << c.max;
}

TEST(Text, HexLower) {
  const unsigned char bytes[] = {0x00, 0x0f, 0xa0, 0xff};
  EXPECT_EQ(HexLower(bytes), "000fa0ff");
  EXPECT_EQ(HexLower({}), "");
}

TEST(Text, QuoteLikeGo) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"a\"b\n", R"("a\"b\n")"},
      {"中文 '😀'", "\"中文 '😀'\""},
      {"\x01\xff", R"("\x01\xff")"},
      {"\a\b\f\r\t\v\\", R"("\a\b\f\r\t\v\\")"},
      {std::string("\0\x1f\x7f", 3), R"("\x00\x1f\x7f")"},          // C0 controls and DEL
      {"\u0080\u009f", R"("\u0080\u009f")"},                     // C1 controls
      {"\u00a0\u1680\u2000\u3000", R"("\u00a0\u1680\u2000\u3000")"},  // spaces other than U+0020
      {"\u2028\u2029", R"("\u2028\u2029")"},                     // line and paragraph separators
      {"\u00ad\u200b\ufeff", R"("\u00ad\u200b\ufeff")"},            // format characters
      {"\U000e0001", R"("\U000e0001")"},
      {"\ue000\U000f0000", R"("\ue000\U000f0000")"},               // private use
      {"\u0378\ufffe\U0010ffff", R"("\u0378\ufffe\U0010ffff")"},  // unassigned, noncharacters
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},                       // encoded surrogate: bytes
      {"\xef\xbf\xbd\u0301é", "\"\uFFFD\u0301é\""},              // printable: as they are
  };
  for (const auto& c : cases) EXPECT_EQ(Quote(c.in), c.want) << c.want;
}

TEST(Text, SpaceLikeGo) {
  for (char32_t r : {U'\t', U'\n', U'\v', U'\f', U'\r', U' ', U'\x85', U'\xA0', U'\u1680', U'\u2000', U'\u200A',
                     U'\u2028', U'\u2029', U'\u202F', U'\u205F', U'\u3000'})
    EXPECT_TRUE(IsSpace(r)) << static_cast<unsigned>(r);
  for (char32_t r : {U'\0', U'\x1C', U'\x1F', U'a', U'\u180E', U'\u200B', U'\uFEFF', U'\uFFFD'})
    EXPECT_FALSE(IsSpace(r)) << static_cast<unsigned>(r);
  EXPECT_EQ(TrimSpace("\u3000 hi\n"), "hi");
  EXPECT_EQ(TrimSpace(" \xff\xe3\x80\x80"), "\xff");  // the invalid byte stays, the space after it goes
  EXPECT_EQ(TrimSpace("\xe3\x80 "), "\xe3\x80");      // a cut-off space is not a space
  EXPECT_EQ(TrimSpace(" \u2028\t"), "");
  EXPECT_EQ(Split("a,b,", ","), (std::vector<std::string>{"a", "b", ""}));
}

TEST(Text, PathSegmentsEscapeAndDecode) {
  struct {
    std::string_view in, want;
  } cases[] = {
      {"v1.4.0", "v1.4.0"},
      {"a/b;c,d?e", "a%2Fb%3Bc%2Cd%3Fe"},
      {"$&+:=@-_.~", "$&+:=@-_.~"},
      {"a b%\xff", "a%20b%25%FF"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PathSegmentEscape(c.in), c.want) << c.in;
    EXPECT_EQ(PercentDecode(c.want).value(), c.in) << c.want;
  }
  EXPECT_EQ(PercentDecode("%7e+%41").value(), "~+A");
  for (std::string_view bad : {"%", "%4", "x%zz1", "%4g"})
    EXPECT_EQ(PercentDecode(bad).error().Message().substr(0, 19), "invalid URL escape ") << bad;
  EXPECT_EQ(PercentDecode("a%zz1").error().Message(), "invalid URL escape \"%zz\"");
}

// A poll looks until the condition holds, and gives up only after its deadline.
TEST(Poll, LooksUntilTheConditionHoldsOrTheDeadlinePasses) {
  using namespace std::chrono_literals;
  struct Case {
    const char* name;
    int holdsAt;  // the look at which the condition first holds; 0: never
    bool held;
    int looks;  // when it held
  };
  const Case cases[] = {
      {"holds at once", 1, true, 1},
      {"holds at the third look", 3, true, 3},
      {"never holds", 0, false, 0},
  };
  for (const Case& c : cases) {
    int looks = 0;
    const auto start = std::chrono::steady_clock::now();
    const bool held = PollUntil([&] { return ++looks == c.holdsAt; }, 50ms, 1ms);
    EXPECT_EQ(held, c.held) << c.name;
    if (c.held) {
      EXPECT_EQ(looks, c.looks) << c.name;
    } else {
      EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms) << c.name;
    }
  }
}

TEST(Queue, TrySendDropsWhenFull) {
  Queue<int> q(2);
  EXPECT_TRUE(q.TrySend(1));
  EXPECT_TRUE(q.TrySend(2));
  EXPECT_FALSE(q.TrySend(3));
  EXPECT_EQ(q.Receive(), 1);
  std::thread t([&] { q.Close(); });
  EXPECT_EQ(q.Receive(), 2);
  t.join();
  EXPECT_EQ(q.Receive(), std::nullopt);
}

TEST(Context, CancelAndDeadline) {
  auto [ctx, cancel] = Context::Background().WithCancel();
  auto [child, cancel_child] = ctx.WithCancel();
  std::atomic<int> fired{0};
  child.OnDone([&] { fired++; });
  EXPECT_FALSE(child.Done());
  cancel();
  EXPECT_TRUE(child.Done());
  EXPECT_TRUE(child.Err()->Is(ErrCanceled));
  EXPECT_EQ(fired.load(), 1);
  cancel_child();  // harmless afterwards

  auto [timed, stop] = Context::Background().WithTimeout(std::chrono::milliseconds(20));
  EXPECT_TRUE(timed.WaitFor(std::chrono::seconds(5)));
  EXPECT_TRUE(timed.Err()->Is(ErrDeadlineExceeded));
  stop();
}

TEST(Queue, AnyLooksAtTheWaitingItemsWithoutTakingThem) {
  Queue<int> q(4);
  const auto even = [](int v) { return v % 2 == 0; };
  EXPECT_FALSE(q.Any(even));
  q.TrySend(1);
  q.TrySend(3);
  EXPECT_FALSE(q.Any(even));
  q.TrySend(4);
  EXPECT_TRUE(q.Any(even));
  EXPECT_EQ(q.Size(), 3u);
  q.TryReceive();
  q.TryReceive();
  q.TryReceive();
  EXPECT_FALSE(q.Any(even));
}

TEST(Queue, CloseWakesSendersAndLetsReceiversDrain) {
  Queue<int> q(1);
  ASSERT_TRUE(q.TrySend(1));
  EXPECT_FALSE(q.Closed());
  std::atomic<int> sent{-1};
  std::thread blocked([&] { sent = q.Send(2) ? 1 : 0; });  // waits for room until Close
  q.Close();
  blocked.join();
  EXPECT_TRUE(q.Closed());
  EXPECT_EQ(sent.load(), 0);
  EXPECT_FALSE(q.TrySend(3));
  EXPECT_FALSE(q.Send(3));
  EXPECT_EQ(q.ReceiveFor(std::chrono::seconds(5)), 1);  // what was queued before Close is kept
  EXPECT_EQ(q.TryReceive(), std::nullopt);
  EXPECT_EQ(q.ReceiveFor(std::chrono::seconds(5)), std::nullopt);  // closed and empty: at once
  EXPECT_EQ(q.Receive(), std::nullopt);
}

TEST(Queue, ManyProducersAndConsumers) {
  Queue<int> q(4);
  constexpr int kPer = 500;
  std::atomic<long> sum{0};
  std::vector<std::thread> consumers, producers;
  for (int c = 0; c < 3; ++c)
    consumers.emplace_back([&] {
      while (auto v = q.Receive()) sum += *v;
    });
  for (int p = 0; p < 3; ++p)
    producers.emplace_back([&] {
      for (int i = 1; i <= kPer; ++i) ASSERT_TRUE(q.Send(i));
    });
  for (auto& t : producers) t.join();
  q.Close();
  for (auto& t : consumers) t.join();
  EXPECT_EQ(sum.load(), 3L * kPer * (kPer + 1) / 2);
}

TEST(Context, ValuesAreFoundThroughDescendantsAndEndWithTheParent) {
  static const char keyA = 0, keyB = 0;
  auto [root, cancel] = Context::Background().WithCancel();
  auto a = root.WithValue(&keyA, std::string("outer"));
  auto both = a.WithValue(&keyB, 7).WithValue(&keyA, std::string("inner"));
  auto leaf = both.WithCancel().first;
  ASSERT_NE(leaf.Value(&keyA), nullptr);
  EXPECT_EQ(std::any_cast<std::string>(*leaf.Value(&keyA)), "inner");  // the nearest one
  EXPECT_EQ(std::any_cast<int>(*leaf.Value(&keyB)), 7);
  EXPECT_EQ(std::any_cast<std::string>(*a.Value(&keyA)), "outer");
  EXPECT_EQ(a.Value(&keyB), nullptr);
  EXPECT_EQ(root.Value(&keyA), nullptr);
  EXPECT_EQ(leaf.Value(nullptr), nullptr);
  EXPECT_FALSE(leaf.Done());
  cancel();
  EXPECT_TRUE(leaf.Err()->Is(ErrCanceled));
  EXPECT_TRUE(a.Done());
}

TEST(Context, ChildFollowsParentAndOutlivesIt) {
  std::function<void()> cancel_parent;
  std::optional<Context> child;
  {
    auto [parent, cancel] = Context::Background().WithCancel();
    cancel_parent = cancel;
    child = parent.WithCancel().first;
  }  // the parent's handle is gone; the child keeps it alive
  std::atomic<int> fired{0};
  child->OnDone([&] { fired++; });
  EXPECT_FALSE(child->Done());
  cancel_parent();
  EXPECT_EQ(fired.load(), 1);
  EXPECT_TRUE(child->Err()->Is(ErrCanceled));
  // A child of a context that has already ended ends at once with its parent's error,
  // and a callback added afterwards runs at once on the caller's thread.
  auto late = child->WithCancel().first;
  EXPECT_TRUE(late.Done());
  EXPECT_TRUE(late.Err()->Is(ErrCanceled));
  EXPECT_EQ(late.OnDone([&] { fired++; }), 0u);
  EXPECT_EQ(fired.load(), 2);

  // A child inherits the parent's earlier deadline and ends with its error.
  auto [timed, stop] = Context::Background().WithTimeout(std::chrono::milliseconds(10));
  auto [sub, stop_sub] = timed.WithTimeout(std::chrono::hours(1));
  EXPECT_EQ(sub.Deadline(), timed.Deadline());
  std::promise<void> sub_fired;
  sub.OnDone([&] { sub_fired.set_value(); });
  // Nobody polls: the deadline alone ends both and runs the child's callback.
  EXPECT_EQ(sub_fired.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_TRUE(sub.Err()->Is(ErrDeadlineExceeded));
  EXPECT_TRUE(timed.Err()->Is(ErrDeadlineExceeded));
  stop();
  stop_sub();
}

TEST(Context, HugeTimeoutsDoNotOverflow) {
  auto [ctx, cancel] = Context::Background().WithTimeout(Context::Clock::duration::max());
  EXPECT_EQ(ctx.Deadline(), Context::Clock::time_point::max());
  EXPECT_FALSE(ctx.Done());
  EXPECT_FALSE(ctx.WaitFor(Context::Clock::duration::min()));
  std::thread t([&] { cancel(); });
  EXPECT_FALSE(ctx.Sleep(Context::Clock::duration::max()));  // ended early by cancel
  t.join();
}

TEST(Context, CallbacksMayUseTheContext) {
  auto [ctx, cancel] = Context::Background().WithCancel();
  std::vector<int> order;
  std::uint64_t second = 0;
  std::uint64_t self = 0;
  ctx.OnDone([&] {
    order.push_back(1);
    ctx.RemoveCallback(second);  // not run yet: never runs
    EXPECT_TRUE(ctx.Done());
    ctx.OnDone([&] { order.push_back(4); });  // already done: runs at once
  });
  second = ctx.OnDone([&] { order.push_back(2); });
  self = ctx.OnDone([&] {
    order.push_back(3);
    ctx.RemoveCallback(self);  // removing itself from inside returns at once
  });
  // A removed callback's captures are released with no lock held: this one holds a
  // child whose state unregisters itself from ctx when it goes.
  std::uint64_t holder;
  {
    auto child = ctx.WithCancel().first;
    holder = ctx.OnDone([child] {});
  }
  ctx.RemoveCallback(holder);
  cancel();
  EXPECT_EQ(order, (std::vector<int>{1, 4, 3}));
}

TEST(Context, RemoveCallbackWaitsForARunningCallback) {
  auto [ctx, cancel] = Context::Background().WithCancel();
  std::atomic<bool> started{false}, release{false}, finished{false};
  auto id = ctx.OnDone([&] {
    started = true;
    while (!release) std::this_thread::yield();
    finished = true;
  });
  std::thread canceller([&] { cancel(); });
  while (!started) std::this_thread::yield();
  std::atomic<bool> finished_when_removed{false};
  std::thread remover([&] {
    ctx.RemoveCallback(id);
    finished_when_removed = finished.load();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  release = true;
  remover.join();
  canceller.join();
  EXPECT_TRUE(finished_when_removed.load());
}

TEST(Context, CancelRacingWithCallbacks) {
  for (int round = 0; round < 20; ++round) {
    auto [ctx, cancel] = Context::Background().WithCancel();
    std::atomic<int> runs{0}, kept{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
      threads.emplace_back([&, t] {
        for (int i = 0; i < 50; ++i) {
          auto id = ctx.OnDone([&] { runs++; });
          if ((i + t) % 2) {
            ctx.RemoveCallback(id);  // ran already (then counted as kept below) or never will
            if (id == 0) kept++;
          } else {
            kept++;
          }
          auto child = ctx.WithCancel().first;  // children come and go while ctx ends
          child.OnDone([] {});
        }
      });
    threads.emplace_back([&] { cancel(); });
    for (auto& t : threads) t.join();
    EXPECT_TRUE(ctx.Done());
    EXPECT_GE(runs.load(), kept.load());
    EXPECT_LE(runs.load(), 200);
  }
}

TEST(Log, LinesFromManyThreadsStayWhole) {
  std::mutex mu;
  std::vector<std::string> lines;
  LogSink old = SetLogSink([&](std::string_view l) {
    std::lock_guard lock(mu);
    lines.emplace_back(l);
  });
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < 100; ++i) Logf("thread {} line {}", t, i);
    });
  for (auto& t : threads) t.join();
  SetDebugEnabled(true);
  Debugf("x={}", 1);
  SetDebugEnabled(false);
  Debugf("hidden");
  SetLogSink(std::move(old));
  ASSERT_EQ(lines.size(), 401u);
  for (const auto& l : lines) {
    ASSERT_GE(l.size(), 20u);
    EXPECT_EQ(l[4], '/');
    EXPECT_EQ(l[19], ' ');
  }
  EXPECT_TRUE(lines.back().ends_with(" [调试] x=1"));
}

// A worker left running past the quit's join may log while the exit handlers run;
// the sink it calls (here one holding state of its own) must still be there.
TEST(LogDeathTest, AWorkerMayLogWhileTheProcessExits) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        SetLogSink([n = std::make_shared<std::atomic<int>>()](std::string_view) { ++*n; });
        exittest::ExitWhileUsing([] { Logf("late line"); });
      },
      testing::ExitedWithCode(0), "");
}

TEST(Library, MissingLibraryIsAnErrorNamingIt) {
  auto lib = Library::Open("/System/Library/Frameworks/Nothing.framework/Nothing");
  ASSERT_FALSE(lib);
  EXPECT_NE(lib.error().Message().find("libNothing.so"), std::string::npos);
  EXPECT_EQ(StandinPath("/usr/lib/libobjc.A.dylib").substr(StandinPath("/usr/lib/libobjc.A.dylib").rfind('/')),
            "/libobjc.A.so");
}

TEST(Library, OpenOptionsChooseFileAndVisibility) {
  const std::string platform = "/usr/lib/libSystem.dylib";
  struct Case {
    const char* name;
    std::string path;
    OpenOptions opts;
    bool opens;
    std::string errorNames;  // the file the error must name
  };
  const Case cases[] = {
      {"stand-in replaces the platform path", platform, {}, true, ""},
      {"this path only keeps the platform error", platform, {.exactPath = true}, false, platform},
      {"this path only opens an existing file", StandinPath(platform), {.exactPath = true}, true, ""},
      {"missing file in this path only", "/nonexistent/libNope.so", {.global = true, .exactPath = true}, false,
       "/nonexistent/libNope.so"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto lib = Library::Open(c.path, c.opts);
    ASSERT_EQ(bool(lib), c.opens) << (lib ? "" : lib.error().Message());
    if (!c.opens) {
      EXPECT_NE(lib.error().Message().find(c.errorNames), std::string::npos) << lib.error().Message();
      EXPECT_EQ(lib.error().Message().find("libSystem.so"), std::string::npos);
    }
  }
}

TEST(Library, GlobalOpenShowsSymbolsToEveryone) {
  // Only one library is opened here, so nothing else has made its symbols global.
  const std::string path = StandinPath("/usr/lib/libSystem.dylib");
  auto local = Library::Open(path, {.exactPath = true});
  ASSERT_TRUE(local) << local.error().Message();
  EXPECT_TRUE(local->Symbol("sysctlbyname"));
  EXPECT_EQ(dlsym(RTLD_DEFAULT, "sysctlbyname"), nullptr);
  auto global = Library::Open(path, {.global = true, .exactPath = true});
  ASSERT_TRUE(global) << global.error().Message();
  EXPECT_NE(dlsym(RTLD_DEFAULT, "sysctlbyname"), nullptr);
  global->Leak();
}

TEST(FatalDeathTest, PrintsHowToFix) {
  EXPECT_DEATH(Fatal("call Init first"), "fatal: call Init first");
}

}  // namespace
}  // namespace base
