// The clipboard cases of the contract suite: lazy writes, their release, and contents
// that outlive the application.
#include <atomic>
#include <memory>

#include "ruvi/testing/contract/contract.hpp"

namespace ruvi::contract {
namespace {

// Lets the loop take two turns, so that work the backend queued for later has run.
void settle(World& w) {
  w.handler().enqueue(w.backend(), [&w] { w.handler().enqueue(w.backend(), [&w] { w.backend().Quit(); }); });
  EXPECT_TRUE(w.backend().Run().has_value());
}

// Data of one item with lazy text whose provider counts its runs.
transfer::Data lazyText(std::shared_ptr<std::atomic<int>> runs, std::string text) {
  return transfer::New(transfer::NewItem(transfer::Lazy("text/plain", [runs, text]() -> base::Result<std::string> {
    ++*runs;
    return text;
  })));
}

}  // namespace

void LazyWriteReadByAnotherAppRunsTheProviderOnce(World& w) {
  auto& clip = w.backend().Clipboard();
  auto runs = std::make_shared<std::atomic<int>>(0);
  ASSERT_TRUE(clip.WriteData(lazyText(runs, "lazy text"), nullptr).has_value());
  EXPECT_EQ(*runs, 0);
  EXPECT_EQ(w.otherAppReads("text/plain"), "lazy text");
  EXPECT_EQ(w.otherAppReads("text/plain"), "lazy text");
  EXPECT_EQ(*runs, 1);
  clip.Clear();
  settle(w);
}

void AnotherAppsCopyReleasesTheDataOnce(World& w) {
  auto& clip = w.backend().Clipboard();
  auto released = std::make_shared<std::atomic<int>>(0);
  ASSERT_TRUE(clip.WriteData(transfer::TextData("mine"), [released] { ++*released; }).has_value());
  w.otherAppCopies(transfer::New(transfer::NewItem(transfer::Bytes("text/html", "<b>theirs</b>"))));
  EXPECT_EQ(clip.Formats(), (std::vector<transfer::Format>{"text/html"}));
  settle(w);
  EXPECT_EQ(*released, 1);
  clip.Clear();
  settle(w);
  EXPECT_EQ(*released, 1);
}

void FlushThenCloseLeavesTheContentsReadable(World& w) {
  auto& clip = w.backend().Clipboard();
  auto runs = std::make_shared<std::atomic<int>>(0);
  ASSERT_TRUE(clip.WriteData(lazyText(runs, "kept"), nullptr).has_value());
  ASSERT_TRUE(clip.Flush().has_value());
  clip.Close();
  settle(w);
  EXPECT_EQ(w.otherAppReads("text/plain"), "kept");
  EXPECT_EQ(*runs, 1);
  clip.Clear();
  settle(w);
}

}  // namespace ruvi::contract
