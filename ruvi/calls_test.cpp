// Calls and channels with the test acting as the page: call, acknowledgement and
// close messages are posted to the window, replies and items read back.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <atomic>
#include <mutex>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "base/jsonwrite.hpp"
#include "ruvi/channel.hpp"
#include "ruvi/pagebridge_test.hpp"
#include "ruvi/service_test.hpp"
#include "ruvi/servicecall.hpp"

namespace ruvi {
namespace {

using namespace testing;
using namespace std::chrono_literals;

// Size of one item as encoded JSON, quotes included: 102,400 bytes, hence the "- 2" wherever an
// item is built.
constexpr int kItemKiB = 100 * 1024;

// Holds "pagecalls.Slow" and "pagecalls.Trickle" until released.
struct gate {
  std::mutex mu;
  std::condition_variable cond;
  // Counts the arrivals since the last reset, not the callers waiting now.
  int entered = 0;
  bool open = false;
  // Announces the arrival before waiting, so a test can tell that the method is running. Once the
  // gate is open, callers pass straight through.
  void enter() {
    std::unique_lock lock(mu);
    ++entered;
    cond.notify_all();
    cond.wait(lock, [&] { return open; });
  }
  // Has no time limit: with fewer than n arrivals it blocks for good.
  void waitEntered(int n) {
    std::unique_lock lock(mu);
    cond.wait(lock, [&] { return entered >= n; });
  }
  // The gate stays open for later callers until reset.
  void release() {
    std::lock_guard lock(mu);
    open = true;
    cond.notify_all();
  }
  // Call it when nobody is waiting any more. A waiter that has not yet woken from release would
  // find open false again and go on waiting.
  void reset() {
    std::lock_guard lock(mu);
    entered = 0;
    open = false;
  }
};
// Shared by Slow and Trickle in all tests, so a test that uses them resets it first.
gate slowGate;

// The suffix tells a channel that merely closed from one whose call was cancelled too.
std::string closedText(const CallContext& ctx, const base::Error& e) {
  return e.Message() + (ctx.Done() ? " (cancelled)" : "");
}

void bindPageCalls() {
  // SetUp runs for each test, while the functions are to be bound once in the process.
  static std::once_flag once;
  std::call_once(once, [] {
    auto st = bindFuncs(
        "pagecalls",
        {
            // n items of size bytes (as JSON strings).
            Func("Stream",
                 [](const CallContext& ctx, Channel<std::string>* ch, int n, int size) -> base::Status {
                   // The size includes the two quotes: 6 gives four letters, and 2 or less gives
                   // an empty string. A failed send becomes the call's error.
                   for (int i = 0; i < n; ++i)
                     if (auto st = ch->Send(std::string(size > 2 ? size - 2 : 0, 'x')); !st)
                       return base::Fail(closedText(ctx, st.error()));
                   return {};
                 }),
            // Items of 100 KiB until a send fails.
            Func("Flood",
                 [](const CallContext& ctx, Channel<std::string>* ch) -> std::string {
                   // The bound ends the method even if sends keep succeeding; the different text
                   // then makes the test fail instead of hang.
                   for (int i = 0; i < 1000; ++i)
                     if (auto st = ch->Send(std::string(kItemKiB - 2, 'x')); !st) return closedText(ctx, st.error());
                   return "never blocked";
                 }),
            Func("Slow",
                 []() -> std::string {
                   // The returned text is a marker that tests look for in queues and in what the
                   // page received.
                   slowGate.enter();
                   return "TOP-SECRET-VALUE";
                 }),
            Func("Quick", []() -> std::string { return "quick"; }),
            // One item, then after the gate another; the outcome of that send.
            Func("Trickle",
                 [](Channel<std::string>* ch) -> std::string {
                   (void)ch->Send("first");
                   // The first item goes out before the gate, so once waitEntered returns the
                   // channel exists and has been used.
                   slowGate.enter();
                   auto st = ch->Send("TOP-SECRET-ITEM");
                   return st ? "sent" : st.error().Message();
                 }),
        });
    ASSERT_TRUE(st) << st.error().Message();
  });
}

class CallsBridgeTest : public BridgeFixture {
 protected:
  void SetUp() override {
    BridgeFixture::SetUp();
    bindPageCalls();
  }
  // The page window is used as it comes for the untrusted cases, so trust is granted here, on the
  // main thread.
  static std::shared_ptr<Window> trustedWindow() {
    auto w = pageWindow();
    onMain([&] { w->trusted = true; });
    return w;
  }
  // The method name and arguments are pasted in as they are, so args must be valid JSON text. All
  // calls use the key K.
  static void callFrom(const std::shared_ptr<Window>& w, int id, const std::string& m, const std::string& args) {
    post(w, fmt::format(R"({{"t":"call","id":{},"k":"K","m":"{}","a":{}}})", id, m, args));
  }
  // Stops after the key and its comma. The id is followed by a comma as well, so the head of reply
  // 1 does not match reply 10.
  static std::string replyHead(int id) { return fmt::format(R"({{"t":"reply","id":{},"k":"K",)", id); }
  static std::string errorReply(int id, std::string_view e) {
    std::string s = replyHead(id) + R"("ok":false,"e":)";
    // Escapes the text as the encoder does, so that replies can be compared as plain strings.
    base::AppendJSONString(s, e, false);
    return s + "}";
  }
  static std::string endOf(int c) { return fmt::format(R"({{"t":"chan","c":{},"k":"K","end":true}})", c); }
  // Waits until f holds, for a few seconds at most.
  template <typename F>
  static bool eventually(F f) {
    // 500 rounds of 10 ms make about five seconds. f runs once more after the loop, so it must
    // bear being repeated after it has held.
    for (int i = 0; i < 500 && !f(); ++i) std::this_thread::sleep_for(10ms);
    return f();
  }
};

TEST_F(CallsBridgeTest, CallsAreAnsweredThroughThePage) {
  auto trusted = trustedWindow();
  auto untrusted = pageWindow();
  // The last two rows expect the same text: an untrusted page cannot tell a bound method from a
  // missing one.
  struct Case {
    std::string name;
    std::shared_ptr<Window> w;
    std::string method, args, reply;
  } cases[] = {
      {"set the title", trusted, "ruvi:window.SetTitle", R"(["after"])", replyHead(1) + R"("ok":true,"v":null})"},
      {"ask the state", trusted, "ruvi:window.IsMaximized", "[]", replyHead(2) + R"("ok":true,"v":false})"},
      {"not bound", trusted, "nope.Missing", "[]", errorReply(3, "method nope.Missing is not bound")},
      {"untrusted, missing method", untrusted, "nope.Missing", "[]", errorReply(4, ErrUntrustedPage.Message())},
      {"untrusted, bound method", untrusted, "ruvi:window.SetTitle", R"(["no"])",
       errorReply(5, ErrUntrustedPage.Message())},
  };
  int id = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The id is raised before use, so the first row gets 1, matching the ids written into the
    // expected replies.
    callFrom(c.w, ++id, c.method, c.args);
    EXPECT_NE(deliveredWith(c.w, replyHead(id)).find(c.reply), std::string::npos) << c.reply;
  }
  EXPECT_EQ(trusted->Title(), "after");
  // The refusal must also mean that the method did not run.
  EXPECT_NE(untrusted->Title(), "no");
}

TEST_F(CallsBridgeTest, AMalformedCallIsLoggedAndNotAnswered) {
  auto w = trustedWindow();
  // Starts capturing before the message is posted, so the line cannot be missed.
  LogCapture log;
  // The arguments are a number where the other calls pass a list.
  post(w, R"({"t":"call","id":9,"k":"K","m":"ruvi:window.IsMaximized","a":1})");
  const std::string line = fmt::format("ruvi: malformed call from window {}: ", w->ID());
  ASSERT_TRUE(eventually([&] { return log.all().find(line) != std::string::npos; })) << log.all();
  // A valid call sent after the malformed one was logged: its reply shows that the window still
  // answers, and gives a late reply 9 time to show up.
  callFrom(w, 10, "ruvi:window.IsMaximized", "[]");
  auto all = deliveredWith(w, replyHead(10));
  EXPECT_NE(all.find(replyHead(10)), std::string::npos);
  EXPECT_EQ(all.find(replyHead(9)), std::string::npos);
}

TEST_F(CallsBridgeTest, ItemsAskForAcknowledgementsAndEndBeforeTheReply) {
  auto w = trustedWindow();
  // Channel 4, six items, 102,400 bytes each.
  callFrom(w, 1, "pagecalls.Stream", fmt::format("[4,6,{}]", kItemKiB));
  auto all = deliveredWith(w, replyHead(1));
  std::vector<bool> asked;
  // Notes for each item whether it carries the request mark "a"; the end message is left out.
  for (const auto& e : evals(w))
    for (const auto& m : batch(e))
      if (m["t"] == "chan" && !m.contains("end")) asked.push_back(m.contains("a"));
  // Five items hold 512,000 bytes of values and six hold 614,400; the request falls due between
  // the two.
  EXPECT_EQ(asked, (std::vector<bool>{false, false, false, false, false, true}));
  EXPECT_NE(all.find(R"({"t":"chan","c":4,"k":"K","a":1,"p":")"), std::string::npos);
  auto end = all.find(endOf(4)), reply = all.find(replyHead(1) + R"("ok":true,"v":null})");
  ASSERT_NE(end, std::string::npos);
  ASSERT_NE(reply, std::string::npos);
  // The method's end of the channel must reach the page ahead of the reply to its call.
  EXPECT_LT(end, reply);
}

TEST_F(CallsBridgeTest, AWorkerSenderBlocksAtTheWindowUntilThePageLetsGo) {
  // The ways of letting go are plain function pointers, so their lambdas capture nothing.
  struct Case {
    std::string name;
    void (*letGo)(const std::shared_ptr<Window>&);
  } cases[] = {
      {"the page closes the channel", [](const std::shared_ptr<Window>& w) { post(w, R"({"t":"chan-close","c":2,"k":"K"})"); }},
      {"the page navigates", [](const std::shared_ptr<Window>& w) { onMain([&] { w->resetPage(); }); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto w = trustedWindow();
    callFrom(w, 1, "pagecalls.Flood", "[2]");
    std::shared_ptr<pageChannel> ch;
    ASSERT_TRUE(eventually([&] {
      ch = w->channel(2, "K");
      // The test sends no acknowledgement, so taken stays 0 and the sender runs into the window.
      return ch && ch->state().sent - ch->state().taken >= kChannelWindow;
    }));
    // Leaves time for a further item, which would show in seq if the sender did not block.
    std::this_thread::sleep_for(20ms);
    auto st = ch->state();
    EXPECT_EQ(st.seq, 11);  // the first eleven items fill the window
    // The sixth item asked. Five more have followed, so the next request would fall to the
    // twelfth.
    EXPECT_EQ(st.asks, 1u);
    c.letGo(w);
    auto all = deliveredWith(w, replyHead(1));
    // The reply is a success because Flood returns the failure's text as its value. The suffix
    // shows that the method's context ended in both cases.
    EXPECT_NE(all.find(replyHead(1) + R"x("ok":true,"v":"ruvi: channel closed (cancelled)"})x"), std::string::npos);
    EXPECT_EQ(all.find(endOf(2)), std::string::npos) << "a channel the program did not close has no end";
    EXPECT_EQ(w->channel(2, "K"), nullptr);
    onMain([&] { w->destroy(); });
  }
}

TEST_F(CallsBridgeTest, MainThreadSendsNeverBlockAndOneAckReleasesSeveralRequests) {
  auto w = trustedWindow();
  // Passing the cancel function along lets a close by the page end this context.
  auto [ctx, cancel] = w->pageContext().WithCancel();
  // Made directly, without a call; no document is named, so the channel takes the window's current
  // one.
  auto ch = w->newChannel(w->pageContext(), ctx, cancel, 3, "K");
  const std::string value = '"' + std::string(kItemKiB - 2, 'x') + '"';  // encoded
  onMain([&] {
    // Twenty-five items are more than twice the eleven that stop a worker, and nothing is
    // acknowledged meanwhile. If the main thread waited here, the test would hang.
    for (int i = 0; i < 25; ++i) ASSERT_TRUE(ch->send(value));
  });
  std::vector<std::int64_t> asks;  // the numbers of the items that asked
  std::int64_t seq = 0;
  // The comma expression counts each channel message, and then tests whether it asked.
  for (const auto& e : evals(w))
    for (const auto& m : batch(e))
      if (m["t"] == "chan" && (++seq, m.contains("a"))) asks.push_back(seq);
  ASSERT_EQ(seq, 25);
  // With a request on each sixth item, those are items 6, 12, 18 and 24.
  ASSERT_GE(asks.size(), 4u);
  ASSERT_EQ(ch->state().asks, asks.size());

  // Acknowledgements with another key or of a channel not registered change nothing.
  post(w, fmt::format(R"({{"t":"chan-ack","c":3,"k":"Z","n":{}}})", asks.back()));
  post(w, fmt::format(R"({{"t":"chan-ack","c":4,"k":"K","n":{}}})", asks.back()));
  EXPECT_EQ(ch->state().taken, 0);
  // A number between requests releases those up to it.
  post(w, fmt::format(R"({{"t":"chan-ack","c":3,"k":"K","n":{}}})", asks[1] + 1));
  auto st = ch->state();
  // With requests at 6, 12, 18 and 24, the number sent is 13: it releases the first two and leaves
  // two.
  EXPECT_EQ(st.asks, asks.size() - 2);
  EXPECT_GT(st.taken, 0);
  // Just the bytes up to the second request are released, less than the total at the last one.
  EXPECT_LT(st.taken, st.asked);
  post(w, fmt::format(R"({{"t":"chan-ack","c":3,"k":"K","n":{}}})", asks.back()));
  st = ch->state();
  EXPECT_EQ(st.asks, 0u);
  // Items sent after the last request are still not counted as taken, so taken meets asked and not
  // sent.
  EXPECT_EQ(st.taken, st.asked);
  ch->close(channel::closeReason::program);
}

TEST_F(CallsBridgeTest, APageCloseThatOvertakesTheCallClosesItOnRegistration) {
  struct Case {
    std::string name, closeKey;
    bool closed;
  } cases[] = {
      {"same key", "K", true},
      {"another key", "Z", false},
  };
  auto w = trustedWindow();
  int id = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ++id;
    // No channel has this id yet, so the window keeps the id and key for the registration to come.
    post(w, fmt::format(R"({{"t":"chan-close","c":{},"k":"{}"}})", 20 + id, c.closeKey));
    // The first argument is the channel id, 21 and then 22, followed by one item of the smallest
    // size.
    callFrom(w, id, "pagecalls.Stream", fmt::format("[{},1,1]", 20 + id));
    auto all = deliveredWith(w, replyHead(id));
    if (c.closed) {
      // The channel is closed on registration, so Stream's first send fails and its error becomes
      // the reply.
      EXPECT_NE(all.find(errorReply(id, "ruvi: channel closed (cancelled)")), std::string::npos) << all;
      EXPECT_EQ(all.find(endOf(20 + id)), std::string::npos);
    } else {
      // A close with a different key must not touch the channel: the item, the end and the reply
      // go out as usual.
      EXPECT_NE(all.find(replyHead(id) + R"("ok":true,"v":null})"), std::string::npos) << all;
      EXPECT_NE(all.find(endOf(20 + id)), std::string::npos);
    }
  }
}

TEST_F(CallsBridgeTest, ChannelEnds) {
  auto w = trustedWindow();
  {
    SCOPED_TRACE("a call whose page was reset gets a closed channel");
    // Taken before the reset, as by a call that arrived on the earlier page; the reset ends this
    // context.
    auto received = w->pageContext();
    onMain([&] { w->resetPage(); });
    auto [ctx, cancel] = received.WithCancel();
    auto ch = w->newChannel(received, ctx, cancel, 5, "K");
    EXPECT_TRUE(ch->state().closed);
    auto st = ch->send("1");
    ASSERT_FALSE(st);
    EXPECT_TRUE(st.error().Is(ErrChannelClosed));
    // A channel born closed is not registered either.
    EXPECT_EQ(w->channel(5, "K"), nullptr);
  }
  {
    SCOPED_TRACE("closing twice sends one end; a later page close still cancels");
    auto [ctx, cancel] = w->pageContext().WithCancel();
    auto ch = w->newChannel(w->pageContext(), ctx, cancel, 6, "K");
    ch->close(channel::closeReason::program);
    ch->close(channel::closeReason::program);
    // Closing by the program does not cancel the method's context; a close by the page does, even
    // on a closed channel.
    EXPECT_FALSE(ctx.Done());
    ch->close(channel::closeReason::page);
    EXPECT_TRUE(ctx.Done());
    auto all = deliveredWith(w, endOf(6));
    auto first = all.find(endOf(6));
    ASSERT_NE(first, std::string::npos);
    // Searching from just past the first match finds a second end if there is one.
    EXPECT_EQ(all.find(endOf(6), first + 1), std::string::npos);
    EXPECT_FALSE(ch->send("1"));
  }
  {
    SCOPED_TRACE("the context's end closes it without an end message");
    auto [ctx, cancel] = w->pageContext().WithCancel();
    auto ch = w->newChannel(w->pageContext(), ctx, cancel, 7, "K");
    ASSERT_EQ(w->channel(7, "K"), ch);
    // The right id with a wrong key counts as no channel.
    EXPECT_EQ(w->channel(7, "Z"), nullptr);
    cancel();
    // The close runs on a thread of its own after cancel returns, so it has to be waited for.
    EXPECT_TRUE(eventually([&] { return ch->state().closed; }));
    // close sets the flag first and unregisters after unlocking, so this needs a wait of its own.
    EXPECT_TRUE(eventually([&] { return w->channel(7, "K") == nullptr; }));
    onMain([] {});
    // The end of channel 6 was delivered above, so the text is there to search for that of channel
    // 7.
    EXPECT_EQ(deliveredWith(w, endOf(6)).find(endOf(7)), std::string::npos);
  }
}

TEST_F(CallsBridgeTest, AReplacedDocumentNeverReceivesTheOldDocumentsAnswers) {
  auto w = trustedWindow();
  auto n = NativeOf(w);
  // A worker leaves the count when it finds the queue empty, so zero means that the calls taken
  // have been handled to the end.
  auto idle = [&] {
    std::lock_guard lock(w->callMu);
    return w->callWorkers == 0;
  };
  // Joins the text of both lists of undelivered messages, read under their lock.
  auto queued = [&] {
    std::lock_guard lock(w->outMu);
    std::string all;
    for (const auto& m : w->outbox) all += m.text();
    for (const auto& m : w->held) all += m.text();
    return all;
  };
  slowGate.reset();
  callFrom(w, 1, "pagecalls.Slow", "[]");
  callFrom(w, 2, "pagecalls.Trickle", "[7]");
  // Both methods are now held inside the gate, so channel 7 is registered and its first item sent.
  slowGate.waitEntered(2);
  auto ch = w->channel(7, "K");
  ASSERT_NE(ch, nullptr);
  // Queuing and navigating happen in one step of the main thread, so the answer is still
  // undelivered when the new document commits.
  onMain([&] {
    // An answer queued for the trusted document and not yet delivered.
    message reply{replyHead(3) + R"("ok":true,"v":)", R"("TOP-SECRET-QUEUED")", "}", w->document};
    w->enqueue(false, reply);
    n->FireNow([](platform::WindowHandler& h) { h.NavigationCommitted("https://evil.example/"); });
    EXPECT_FALSE(w->trusted);
    EXPECT_EQ(queued().find("TOP-SECRET"), std::string::npos) << "dropped from the queue at the commit";
  });
  EXPECT_TRUE(ch->state().closed) << "the old document's channel closes with it";
  EXPECT_EQ(w->channel(7, "K"), nullptr);
  // Opened after the commit, so that both methods finish for a document that is gone.
  slowGate.release();
  ASSERT_TRUE(eventually(idle));
  // Late answers carry the old document's number and must not stay queued.
  EXPECT_EQ(queued().find("TOP-SECRET"), std::string::npos);
  onMain([] {});
  for (const auto& e : evals(w)) EXPECT_EQ(e.find("TOP-SECRET"), std::string::npos) << e;
  // The new document's own calls are answered as ever.
  callFrom(w, 4, "nope.Missing", "[]");
  // The refusal is the right answer here: the new document lost the trust that the old one had.
  EXPECT_NE(deliveredWith(w, replyHead(4)).find(errorReply(4, ErrUntrustedPage.Message())), std::string::npos);
  onMain([&] { w->destroy(); });
}

TEST_F(CallsBridgeTest, CallsRunOnBoundedWorkersAndARefusedThreadIsAnErrorReply) {
  // Atomic because the starter may be called from more than one thread.
  std::atomic<int> started{0};
  std::atomic<bool> refuse{false};
  // The starter refers to local variables, so it has to be taken out again before the test
  // returns.
  setThreadStarter([&](std::function<void()> fn) -> base::Status {
    if (refuse) return base::Fail("ruvi: cannot start a thread: Resource temporarily unavailable");
    ++started;
    std::thread(std::move(fn)).detach();
    return {};
  });
  {
    SCOPED_TRACE("20,000 calls of an untrusted page are answered without a thread");
    auto w = pageWindow();
    auto n = NativeOf(w);
    // All the calls are posted within one step of the main thread.
    onMain([&] {
      for (int i = 1; i <= 20000; ++i)
        n->FireNow([&](platform::WindowHandler& h) {
          h.Message(w->secret + fmt::format(R"({{"t":"call","id":{},"k":"K","m":"pagecalls.Slow","a":[]}})", i));
        });
    });
    EXPECT_NE(deliveredWith(w, replyHead(20000)).find(errorReply(20000, ErrUntrustedPage.Message())),
              std::string::npos);
    // The refusal comes before a place or a worker is taken.
    EXPECT_EQ(started.load(), 0);
    onMain([&] { w->destroy(); });
  }
  {
    SCOPED_TRACE("a trusted page's calls beyond the worker bound wait their turn");
    auto w = trustedWindow();
    slowGate.reset();
    // Ten more than the workers can hold. The total must stay within kMaxPageCalls, or some calls
    // would be refused.
    const int calls = kMaxCallWorkers + 10;
    for (int i = 1; i <= calls; ++i) callFrom(w, i, "pagecalls.Slow", "[]");
    slowGate.waitEntered(kMaxCallWorkers);
    // The other ten calls are queued and have started nothing.
    EXPECT_EQ(started.load(), kMaxCallWorkers);
    slowGate.release();
    // Answered in any order: every one of them, in time.
    auto answered = [&] {
      std::string all;
      for (const auto& e : evals(w)) all += e;
      for (int i = 1; i <= calls; ++i)
        if (all.find(replyHead(i) + R"("ok":true,"v":"TOP-SECRET-VALUE"})") == std::string::npos) return false;
      return true;
    };
    EXPECT_TRUE(eventually(answered));
    // The queued calls were taken over by the workers already running.
    EXPECT_EQ(started.load(), kMaxCallWorkers);
    onMain([&] { w->destroy(); });
  }
  {
    SCOPED_TRACE("a refused thread answers the call with the error");
    auto w = trustedWindow();
    // From here on the starter fails, so the queued call has no worker to take it.
    refuse = true;
    callFrom(w, 1, "ruvi:window.IsMaximized", "[]");
    EXPECT_NE(deliveredWith(w, replyHead(1))
                  .find(errorReply(1, "ruvi: cannot start a thread: Resource temporarily unavailable")),
              std::string::npos);
    refuse = false;
    // The failed start must have left the worker count as it was, so this call gets a thread
    // again.
    callFrom(w, 2, "ruvi:window.IsMaximized", "[]");
    EXPECT_NE(deliveredWith(w, replyHead(2)).find(replyHead(2) + R"("ok":true,"v":false})"), std::string::npos);
    onMain([&] { w->destroy(); });
  }
  // Back to system threads for the tests that follow.
  setThreadStarter(nullptr);
}

TEST_F(CallsBridgeTest, APagesCallsHoldAPlaceUntilTheirRepliesAreDelivered) {
  auto w = trustedWindow();
  auto n = NativeOf(w);
  // Six calls past the limit, to be refused.
  const int over = kMaxPageCalls + 6;
  auto ok = [](int id, std::string_view v) { return fmt::format(R"({}"ok":true,"v":"{}"}})", replyHead(id), v); };
  // The replies delivered so far hold each call's answer: the value for the first
  // kMaxPageCalls, the refusal for those past them.
  auto answered = [&](int from, std::string_view v) {
    std::string all;
    for (const auto& e : evals(w)) all += e;
    for (int i = from; i < from + kMaxPageCalls; ++i)
      if (all.find(ok(i, v)) == std::string::npos) return false;
    for (int i = from + kMaxPageCalls; i < from + over; ++i)
      if (all.find(errorReply(i, ErrTooManyCalls.Message())) == std::string::npos) return false;
    return true;
  };
  // Posted in one step of the main thread, which delivers nothing meanwhile.
  auto postAll = [&](int from, const char* method) {
    onMain([&] {
      for (int i = from; i < from + over; ++i)
        n->FireNow([&](platform::WindowHandler& h) {
          h.Message(w->secret + fmt::format(R"({{"t":"call","id":{},"k":"K","m":"pagecalls.{}","a":[]}})", i, method));
        });
    });
  };
  {
    SCOPED_TRACE("answered at once, their replies waiting for the main thread");
    // Workers may finish these calls at once, but their replies keep the places while the main
    // thread is still posting; so exactly kMaxPageCalls calls get through.
    postAll(1, "Quick");
    EXPECT_TRUE(eventually([&] { return answered(1, "quick"); }));
  }
  {
    SCOPED_TRACE("running or waiting for a worker");
    slowGate.reset();
    // The ids go on after the first round's, so its replies, still among the evals, cannot match.
    postAll(over + 1, "Slow");
    slowGate.waitEntered(kMaxCallWorkers);
    EXPECT_TRUE(eventually([&] {
      std::string all;
      for (const auto& e : evals(w)) all += e;
      // The first call past the limit. Its refusal arrives while the gate is still shut, so it
      // does not wait for a worker.
      return all.find(errorReply(over + kMaxPageCalls + 1, ErrTooManyCalls.Message())) != std::string::npos;
    }));
    slowGate.release();
    EXPECT_TRUE(eventually([&] { return answered(over + 1, "TOP-SECRET-VALUE"); }));
  }
  // Delivered, the replies have given their places back.
  callFrom(w, 2 * over + 1, "pagecalls.Quick", "[]");
  EXPECT_NE(deliveredWith(w, replyHead(2 * over + 1)).find(ok(2 * over + 1, "quick")), std::string::npos);
  onMain([&] { w->destroy(); });
}

}  // namespace
}  // namespace ruvi
