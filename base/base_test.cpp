#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/context.hpp"
#include "base/dynlib.hpp"
#include "base/error.hpp"
#include "base/log.hpp"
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
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8::Decode(c.in), c.want) << Quote(c.in);
    EXPECT_EQ(utf8::RuneCount(c.in), c.want.size());
  }
  EXPECT_EQ(utf8::Sanitize("a\xff"), "a\uFFFD");
  EXPECT_EQ(utf8::ToUTF16("a😀").size(), 3u);
  EXPECT_EQ(utf8::FromUTF16(utf8::ToUTF16("a😀b")), "a😀b");
  auto last = utf8::DecodeLastRune("a😀", 5);
  EXPECT_EQ(last.rune, U'😀');
  EXPECT_EQ(last.width, 4u);
}

TEST(Text, QuoteLikeGo) {
  EXPECT_EQ(Quote("a\"b\n"), R"("a\"b\n")");
  EXPECT_EQ(Quote("中文"), "\"中文\"");
  EXPECT_EQ(Quote("\x01\xff"), R"("\x01\xff")");
  EXPECT_EQ(Quote("\u200b"), R"("\u200b")");
  EXPECT_EQ(TrimSpace("\u3000 hi\n"), "hi");
  EXPECT_EQ(Split("a,b,", ","), (std::vector<std::string>{"a", "b", ""}));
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

TEST(Library, MissingLibraryIsAnErrorNamingIt) {
  auto lib = Library::Open("/System/Library/Frameworks/Nothing.framework/Nothing");
  ASSERT_FALSE(lib);
  EXPECT_NE(lib.error().Message().find("libNothing.so"), std::string::npos);
  EXPECT_EQ(StandinPath("/usr/lib/libobjc.A.dylib").substr(StandinPath("/usr/lib/libobjc.A.dylib").rfind('/')),
            "/libobjc.A.so");
}

TEST(FatalDeathTest, PrintsHowToFix) {
  EXPECT_DEATH(Fatal("call Init first"), "fatal: call Init first");
}

}  // namespace
}  // namespace base
