/*
 * Checks the clipboard calls against an in-memory backend: contents and lazy providers, refusals,
 * and when release notices arrive. For the notices, inFront puts releasingClipboard before the
 * in-memory clipboard so a test can choose the moment a release is reported, and mainLog records
 * the order of events. Cases that stop the program or finish the application run in a child
 * process, through the scenarios defined at the end.
 */
#include "ruvi/clipboard.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "base/text.hpp"

#include "ruvi/app.hpp"
#include "ruvi/mainloop.hpp"
#include "ruvi/runtime_test.hpp"

namespace ruvi {
namespace {

using testing::Be;
using Log = std::vector<std::string>;

// In front of the in-memory clipboard: releases the previous write (and, when
// asked, the new one) inside WriteData itself, as a native clipboard may; or fails.
class releasingClipboard : public platform::Clipboard {
 public:
  explicit releasingClipboard(platform::Clipboard& inner) : inner_(inner) {}
  bool releaseOwnInside = false;
  std::optional<base::Error> fail;
  std::function<void()> held;  // the release of the data on the clipboard

  std::vector<std::string> AvailableFormats() override { return inner_.AvailableFormats(); }
  void Clear() override { inner_.Clear(); }
  void Close() override { inner_.Close(); }
  base::Status Flush() override { return inner_.Flush(); }
  std::vector<transfer::Format> Formats() override { return inner_.Formats(); }
  base::Result<transfer::Data> ReadData(const std::vector<transfer::Format>& f) override { return inner_.ReadData(f); }
  std::string ReadHTML() override { return inner_.ReadHTML(); }
  platform::Bytes ReadImage() override { return inner_.ReadImage(); }
  std::string ReadText() override { return inner_.ReadText(); }
  base::Status WriteData(const transfer::Data& data, std::function<void()> onRelease) override {
    if (auto prev = std::exchange(held, nullptr)) prev();
    // At this point write() is still waiting for WriteData and has not armed the notice, which is
    // the early case its bookkeeping must hold back.
    if (releaseOwnInside) onRelease();
    if (fail) {
      held = onRelease;  // a later release of a failed write must still not notify
      return base::Fail(*fail);
    }
    held = onRelease;
    // The inner clipboard gets no callback, so releases are reported through held and the test
    // decides when.
    return inner_.WriteData(data, nullptr);
  }
  void WriteHTML(const std::string& html) override { inner_.WriteHTML(html); }
  base::Status WriteImage(const platform::Bytes& png) override { return inner_.WriteImage(png); }
  void WriteText(const std::string& text) override { inner_.WriteText(text); }

 private:
  platform::Clipboard& inner_;
};

// Puts a releasing clipboard in front for one test.
struct inFront {
  std::unique_ptr<releasingClipboard> clip;
  inFront() {
    onMain([this] {
      clip = std::make_unique<releasingClipboard>(Be()->platformtest::Backend::Clipboard());
      Be()->clipboardInFront = clip.get();
    });
  }
  ~inFront() {
    onMain([] {
      // The pointer goes first, since clip is destroyed when the destructor ends. Draining then
      // runs steps still queued, so they do not reach into the next test.
      Be()->clipboardInFront = nullptr;
      mainQueue().drain();
    });
  }
};

// A log written on the main thread and read once a marker step has run.
struct mainLog {
  Log lines;
  std::thread::id mainID;
  void add(std::string s) {
    if (std::this_thread::get_id() != testing::MainThread()) s += " (off main)";
    lines.push_back(std::move(s));
  }
  // Runs a step queued after everything queued so far, then returns the log.
  Log settled() {
    // The test thread blocks in await until the marker step delivers; notices queued before it
    // have then run. The lines are copied on the main thread, where they are written.
    auto h = newHandover<bool>();
    postMain([h] { deliver(h, true); });
    await(h);
    return onMainValue([this] { return lines; });
  }
};

TEST(ClipboardTest, WriteTextThenReadTextAndReadAllFormats) {
  ASSERT_TRUE(Clipboard.WriteText("héllo"));
  EXPECT_EQ(Clipboard.ReadText(), "héllo");
  auto all = Clipboard.Read();
  ASSERT_TRUE(all);
  EXPECT_EQ(all->Formats(), (std::vector<transfer::Format>{"text/plain"}));
  ASSERT_TRUE(Clipboard.Write(transfer::New(transfer::NewItem(transfer::Bytes("text/plain", "p"),
                                                              transfer::Bytes("text/html", "<b>p</b>")))));
  all = Clipboard.Read();
  ASSERT_TRUE(all);
  EXPECT_EQ(all->Formats(), (std::vector<transfer::Format>{"text/plain", "text/html"}));
  auto html = Clipboard.Read({"text/html"});
  ASSERT_TRUE(html);
  EXPECT_EQ(html->Read("text/html").value_or(""), "<b>p</b>");
}

// The refused format sits in the second item, so the check has to look past the first. The
// unchanged WriteData count shows that the refusal came before the backend was reached.
TEST(ClipboardTest, DragSessionFormatIsRefusedAndTheContentsStay) {
  ASSERT_TRUE(Clipboard.WriteText("kept"));
  auto writes = Be()->clipboard().Count("WriteData");
  auto d = transfer::New(transfer::NewItem(transfer::Bytes("text/plain", "a")),
                         transfer::NewItem(transfer::Bytes(std::string(transfer::kDragSession), "tok")));
  auto st = Clipboard.Write(d);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "ruvi: clipboard cannot contain a process-local drag session");
  EXPECT_EQ(Be()->clipboard().Count("WriteData"), writes);
  EXPECT_EQ(Clipboard.ReadText(), "kept");
}

// Three items go in and two come out, because the middle one has no formats. Two reads of
// text/plain leave asked at 1, so the second is served from the first result, and text/html, which
// nobody reads, leaves never at 0.
TEST(ClipboardTest, ItemsWithoutFormatsAreLeftOutAndProvidersRunOnceOnDemand) {
  int asked = 0, never = 0;
  auto d = transfer::New(transfer::NewItem(transfer::Lazy("text/plain",
                                                          [&]() -> base::Result<std::string> {
                                                            ++asked;
                                                            return std::string("lazy");
                                                          }),
                                           transfer::Lazy("text/html",
                                                          [&]() -> base::Result<std::string> {
                                                            ++never;
                                                            return std::string("<i>");
                                                          })),
                         transfer::NewItem(std::vector<transfer::Representation>{}),
                         transfer::NewItem(transfer::Bytes("image/x-test", "img")));
  ASSERT_TRUE(Clipboard.Write(d));
  auto items = onMainValue([] {
    Log out;
    for (const auto& it : Be()->clipboard().Contents().Items()) out.push_back(base::Join(it.Formats(), "+"));
    return out;
  });
  EXPECT_EQ(items, (Log{"text/plain+text/html", "image/x-test"}));
  EXPECT_EQ(asked, 0);  // nothing asked yet
  for (int i = 0; i < 2; ++i) {
    auto got = onMainValue([] { return Be()->clipboard().OtherAppReads("text/plain").value_or("?"); });
    EXPECT_EQ(got, "lazy");
  }
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(never, 0);
  ASSERT_TRUE(Clipboard.WriteText("done"));  // the providers above go out of scope
}

// The provider runs while the other application's read is served, with the flag raised. Its three
// calls are refused with an error or an empty text, yet its own value "v" still gets through.
TEST(ClipboardTest, ProviderThatUsesTheClipboardIsRefused) {
  std::string readErr, readText = "unset", writeErr;
  auto d = transfer::New(transfer::NewItem(transfer::Lazy("text/plain", [&]() -> base::Result<std::string> {
    auto r = Clipboard.Read();
    readErr = r ? "ok" : r.error().Message();
    readText = Clipboard.ReadText();
    auto w = Clipboard.WriteText("x");
    writeErr = w ? "ok" : w.error().Message();
    return std::string("v");
  })));
  ASSERT_TRUE(Clipboard.Write(d));
  auto got = onMainValue([] { return Be()->clipboard().OtherAppReads("text/plain").value_or("?"); });
  EXPECT_EQ(got, "v");
  EXPECT_EQ(readErr, "ruvi: clipboard access from a clipboard provider");
  EXPECT_EQ(readText, "");
  EXPECT_EQ(writeErr, "ruvi: clipboard access from a clipboard provider");
  // The flag is down again after the provider.
  EXPECT_TRUE(Clipboard.WriteText("after"));
  EXPECT_EQ(Clipboard.ReadText(), "after");
}

// Both writes happen in one main-thread step. The second makes the backend release "one" while the
// operation count is 1, so the notice waits in pending, is queued when the write ends and runs
// after the step has logged "wrote two".
TEST(ClipboardTest, ReleaseDuringTheNextWriteNotifiesOnceFromTheQueueAfterIt) {
  inFront f;
  mainLog log;
  onMain([&] {
    auto st = Clipboard.Write(transfer::TextData("one"), ClipboardOptions{[&] { log.add("released one"); }});
    log.add(st ? "wrote one" : st.error().Message());
    st = Clipboard.WriteText("two");  // releases "one" inside WriteData
    log.add(st ? "wrote two" : st.error().Message());
  });
  EXPECT_EQ(log.settled(), (Log{"wrote one", "wrote two", "released one"}));
}

// The release arrives before the write is armed, so it is just recorded; once WriteData succeeds,
// write() arms it and calls release again. The notice is queued and logged after "written". The
// extra call through held finds it already notified, hence one line.
TEST(ClipboardTest, ReleaseInsideItsOwnWriteStillNotifiesOnceAfterWriteReturns) {
  inFront f;
  mainLog log;
  onMain([&] {
    f.clip->releaseOwnInside = true;
    auto st = Clipboard.Write(transfer::TextData("x"), ClipboardOptions{[&] { log.add("released"); }});
    log.add(st ? "written" : st.error().Message());
    f.clip->releaseOwnInside = false;
    if (auto h = std::exchange(f.clip->held, nullptr)) h();  // reported again later
  });
  EXPECT_EQ(log.settled(), (Log{"written", "released"}));
}

// The release comes during the failing write and once more afterwards. The write was not armed and
// its callback was dropped, so neither report queues a notice and the log holds the error alone.
TEST(ClipboardTest, FailedWriteNeverNotifies) {
  inFront f;
  mainLog log;
  onMain([&] {
    f.clip->fail = base::Error("pasteboard refused");
    f.clip->releaseOwnInside = true;
    auto st = Clipboard.Write(transfer::TextData("x"), ClipboardOptions{[&] { log.add("released"); }});
    log.add(st ? "written" : st.error().Message());
    f.clip->fail.reset();
    f.clip->releaseOwnInside = false;
    if (auto h = std::exchange(f.clip->held, nullptr)) h();
  });
  EXPECT_EQ(log.settled(), (Log{"pasteboard refused"}));
}

TEST(ClipboardTest, TwoOptionsValuesStopTheProgram) {
  auto r = testing::RunChild("clipboard-two-options");
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.output.find("ruvi: Clipboard.Write accepts at most one options value"), std::string::npos) << r.output;
}

// Calls with a status must report the stopped loop on both threads, and ReadText must give an
// empty string. The order of the lines is fixed because the main thread speaks first and the
// worker is joined.
TEST(ClipboardTest, AfterTheApplicationFinishedTheClipboardIsClosed) {
  auto r = testing::RunChild("clipboard-after-finish");
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output,
            "main write: ruvi: the event loop has stopped\n"
            "main read text: \"\"\n"
            "worker write: ruvi: the event loop has stopped\n"
            "worker flush: ruvi: the event loop has stopped\n"
            "worker read text: \"\"\n");
}

// Two values of the right type pass the template's static_assert, so the count is caught at run
// time in write(). Getting past that call would end in a return of 0, which the parent test
// rejects.
int childTwoOptions() {
  auto be = std::make_shared<testing::CountingBackend>();
  internal::UseBackend(be);
  App.WhenReady([] {
    ClipboardOptions o;
    (void)Clipboard.Write(transfer::Data{}, o, o);
    testing::Say("not stopped");
    App.Quit();
  });
  (void)App.Run();
  return 0;
}

// Quitting as soon as the application is ready lets Run return, so the calls below it meet a
// stopped loop.
int childAfterFinish() {
  auto be = std::make_shared<testing::CountingBackend>();
  internal::UseBackend(be);
  App.WhenReady([] { App.Quit(); });
  (void)App.Run();
  auto say = [](const std::string& what, const base::Status& st) {
    testing::Say(what + ": " + (st ? std::string("ok") : st.error().Message()));
  };
  say("main write", Clipboard.WriteText("x"));
  testing::Say("main read text: \"" + Clipboard.ReadText() + "\"");
  std::thread([&] {
    say("worker write", Clipboard.Write(transfer::TextData("y")));
    say("worker flush", Clipboard.Flush());
    testing::Say("worker read text: \"" + Clipboard.ReadText() + "\"");
  }).join();
  return 0;
}

// These names must equal the strings the two tests give to RunChild.
const testing::ChildScenario twoOptions("clipboard-two-options", childTwoOptions);
const testing::ChildScenario afterFinish("clipboard-after-finish", childAfterFinish);

}  // namespace
}  // namespace ruvi
