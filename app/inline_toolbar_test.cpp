// The overlay's toolbar in a real window: what it shows in each state, and what its
// buttons do.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/inline.hpp"
#include "app/inline_test.hpp"
#include "internal/platform/hook.hpp"
#include "app/views_test.hpp"

namespace zindrel {
namespace {

namespace ui = ruvi::ui;

// toolbarItems recognises a button by these keys alone. A button under some other key would be
// walked like ordinary content and never appear as "[key:label]", so a new toolbar button needs
// its key here.
const char* const kToolbarKeys[] = {"original", "copy", "live", "close"};

// A 440 × 160 overlay frame over a plain screenshot.
platform::Shot toolbarShot() {
  // One pixel per point: the 480 × 200 pixels, all bytes 255 (opaque white), show a screen
  // rectangle of the same size.
  return testing::inlineShot(std::vector<uint8_t>(480 * 200 * 4, 255), 480, 200, {0, 0, 480, 200});
}

// In front of the in-memory clipboard: every write fails.
class refusingClipboard : public ruvi::platform::Clipboard {
 public:
  // Holds only a reference, so the wrapped clipboard must outlive this object.
  explicit refusingClipboard(ruvi::platform::Clipboard& inner) : inner_(inner) {}
  std::vector<std::string> AvailableFormats() override { return inner_.AvailableFormats(); }
  void Clear() override { inner_.Clear(); }
  void Close() override { inner_.Close(); }
  base::Status Flush() override { return inner_.Flush(); }
  std::vector<ruvi::transfer::Format> Formats() override { return inner_.Formats(); }
  base::Result<ruvi::transfer::Data> ReadData(const std::vector<ruvi::transfer::Format>& f) override {
    return inner_.ReadData(f);
  }
  std::string ReadHTML() override { return inner_.ReadHTML(); }
  ruvi::platform::Bytes ReadImage() override { return inner_.ReadImage(); }
  std::string ReadText() override { return inner_.ReadText(); }
  // The refusal comes back as a status; the callback is dropped without being called.
  base::Status WriteData(const ruvi::transfer::Data&, std::function<void()>) override {
    return base::Fail(base::Error("剪贴板被占用"));
  }
  // WriteHTML and WriteText have no status to return, so here the write is simply lost.
  void WriteHTML(const std::string&) override {}
  base::Status WriteImage(const ruvi::platform::Bytes&) override { return base::Fail(base::Error("剪贴板被占用")); }
  void WriteText(const std::string&) override {}

 private:
  ruvi::platform::Clipboard& inner_;
};

class InlineToolbar : public viewtest::ViewWindow {
 protected:
  std::shared_ptr<inlineView> v = std::make_shared<inlineView>();
  std::vector<std::function<void()>> posted;  // what went through later
  // The regions handed to onLive, in the order they came.
  std::vector<core::Rect> lived;

  // Opens the overlay (without a window of its own) on a region and shows its view.
  void openOverlay(bool ocrOnly = false) {
    // Deferred work is queued here instead of run, so a test can look at the state between a click
    // and its effect; nothing queued runs until runPosted.
    v->later = [this](std::function<void()> f) { posted.push_back(std::move(f)); };
    // The region is 120 high; the overlay adds 40 below it for the toolbar, which gives the 160
    // used for the window height.
    ruvi::onMain([&] { v->open(toolbarShot(), {20, 20, 440, 120}, ocrOnly); });
    // The test window has a title bar; its content is the overlay's frame.
    openView([this](ui::Context& ctx) { v->view(ctx); }, {.width = 440, .height = 160 + 28});
  }
  void TearDown() override {
    // Closing also clears the process-wide popup flag that opening set, so it does not leak into
    // the next test. Closing an overlay that a test already closed is harmless.
    ruvi::onMain([&] { v->close(); });
    ViewWindow::TearDown();
  }
  // Changes the overlay on the main thread, then runs a frame that builds anew.
  void change(const std::function<void(inlineView&)>& f) {
    ruvi::onMain([&] {
      f(*v);
      w->Invalidate();
    });
    frame();
  }
  void runPosted() {
    ruvi::onMain([&] {
      // The queue is moved out before anything runs: a function that posts again adds to the fresh
      // queue, not to the vector being looped over, and its work waits for the next runPosted.
      auto fs = std::move(posted);
      posted.clear();
      for (auto& f : fs) f();
      w->Invalidate();
    });
    frame();
  }

  // The toolbar of the last pass, left to right: its texts, "spinner", "icon", and
  // each button as "[key:label]".
  std::vector<std::string> toolbarItems() {
    // Walks the whole tree depth first, siblings through next and children through first, so the
    // order is the order of building. Nothing limits it to the toolbar: a text node elsewhere in
    // the view would show up in the list too.
    return ruvi::onMainValue([&] {
      std::vector<std::string> out;
      std::function<void(ui::node*)> walk = [&](ui::node* n) {
        for (; n; n = n->next) {
          bool button = false;
          for (const char* k : kToolbarKeys) {
            if (n->key == ui::Key(k)) {
              out.push_back(std::string("[") + k + ":" + n->label + "]");
              button = true;
            }
          }
          // A button's children are skipped, since its label already stands in the list and its
          // inner icon or text would be listed again.
          if (button) continue;
          if (n->widget == "Spinner") out.push_back("spinner");
          else if (n->kind == ui::kindIcon) out.push_back("icon");
          else if (n->kind == ui::kindText) out.push_back(n->text);
          walk(n->first);
        }
      };
      walk(eng().c.root);
      return out;
    });
  }
  void clickButton(const char* key) {
    clickKey(key);
    frame();  // the pass that reports the click
  }
};

// The cases run on one view and build on each other: each sets only what differs from the state
// before it, so their order matters. "streaming", for instance, relies on the translating phase
// set by the case above it.
TEST_F(InlineToolbar, ShowsEachState) {
  openOverlay();
  struct tc {
    const char* name;
    std::function<void(inlineView&)> set;
    std::vector<std::string> want;
  };
  const tc cases[] = {
      {"recognising", [](inlineView&) {}, {"spinner", "正在识别…", "[close:关闭]"}},
      {"translating, nothing yet", [](inlineView& s) { s.phase = inlinePhase::translating; },
       {"spinner", "正在翻译…", "[close:关闭]"}},
      {"streaming", [](inlineView& s) {
         // The first piece of text is enough to replace the spinner with the provider and to offer
         // the original; copying waits for the done phase.
         s.trText = "第一段";
         s.provider = "claude-haiku";
       },
       {"claude-haiku", "[original:看原文]", "[close:关闭]"}},
      {"done without live translation", [](inlineView& s) {
         s.phase = inlinePhase::done;
         s.provider = "谷歌翻译";
       },
       {"谷歌翻译", "[original:看原文]", "[copy:复制]", "[close:关闭]"}},
      {"done", [this](inlineView& s) { s.onLive = [this](core::Rect r) { lived.push_back(r); }; },
       {"谷歌翻译", "[original:看原文]", "[copy:复制]", "[live:持续翻译]", "[close:关闭]"}},
      {"failed keeps what streamed", [](inlineView& s) {
         // onLive is still set from the case before, so the missing live button is due to the
         // failed phase and not to a missing callback.
         s.phase = inlinePhase::failed;
         s.errText = "翻译失败：连接超时";
       },
       {"icon", "翻译失败：连接超时", "[original:看原文]", "[close:关闭]"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    change(c.set);
    EXPECT_EQ(toolbarItems(), c.want);
  }
}

TEST_F(InlineToolbar, RecogniseAndCopyHasTheTextOnTheClipboardAlready) {
  openOverlay(true);
  EXPECT_EQ(toolbarItems(), (std::vector<std::string>{"spinner", "正在识别…", "[close:关闭]"}));
  const std::vector<platform::Block> blocks{{.Text = "你好 world", .Rect = {30, 30, 100, 20}, .LineH = 16}};
  change([&](inlineView& s) {
    // With onLive set, the missing live button below can only come from the recognise-only mode.
    s.onLive = [](core::Rect) {};
    s.showText(s.gen - 1, blocks, "stale");  // an older opening: ignored
  });
  EXPECT_EQ(v->phase, inlinePhase::recognising);
  // The count in the toolbar is of characters, not bytes, and includes the space: 2 + 1 + 5 = 8,
  // where UTF-8 takes 12 bytes.
  change([&](inlineView& s) { s.showText(s.gen, blocks, "你好 world"); });
  EXPECT_EQ(clipboardText(), "你好 world");
  // No original or live button; the copy button reads "已复制" at once.
  EXPECT_EQ(toolbarItems(), (std::vector<std::string>{"icon", "已识别 8 个字", "[copy:已复制]", "[close:关闭]"}));
  // The blocks were recognised, but with no translation to paint the screenshot stays uncovered.
  EXPECT_TRUE(v->covers().empty());
}

TEST_F(InlineToolbar, OriginalSwitchesCoversAndWhatIsCopied) {
  openOverlay();
  change([](inlineView& s) {
    s.blocks = {{.Text = "one", .Rect = {30, 30, 100, 20}, .LineH = 16}, {.Text = "two", .Rect = {30, 60, 100, 20}, .LineH = 16}};
    s.source = "one\n\ntwo";
    s.phase = inlinePhase::done;
    // Three blank lines, one of them holding a space and a tab, lie between the two paragraphs;
    // copying trims both and leaves one blank line.
    s.trText = "  一 \n \t\n\n\n 二  ";
  });
  clickButton("copy");
  // The translation is copied in normal form: paragraphs trimmed, one blank line.
  EXPECT_EQ(clipboardText(), "一\n\n二");
  EXPECT_EQ(toolbarItems(), (std::vector<std::string>{"", "[original:看原文]", "[copy:已复制]", "[close:关闭]"}));

  clickButton("original");
  EXPECT_TRUE(v->original);
  // Switching also takes back "已复制", because the clipboard now holds the other text than the one
  // shown.
  EXPECT_EQ(toolbarItems(), (std::vector<std::string>{"", "[original:看译文]", "[copy:复制原文]", "[close:关闭]"}));
  clickButton("copy");
  EXPECT_EQ(clipboardText(), "one\n\ntwo");
  EXPECT_EQ(toolbarItems(), (std::vector<std::string>{"", "[original:看译文]", "[copy:已复制]", "[close:关闭]"}));
  clickButton("original");
  EXPECT_FALSE(v->original);
  EXPECT_EQ(toolbarItems(), (std::vector<std::string>{"", "[original:看原文]", "[copy:复制]", "[close:关闭]"}));
  // Copying and switching act within the pass itself; only live and close go through later.
  EXPECT_TRUE(posted.empty());
}

// A copy that did not reach the clipboard never reads "已复制".
TEST_F(InlineToolbar, AFailedCopyIsNotShownAsCopied) {
  openOverlay();
  change([](inlineView& s) {
    s.blocks = {{.Text = "one", .Rect = {30, 30, 100, 20}, .LineH = 16}};
    s.source = "one";
    s.phase = inlinePhase::done;
    s.trText = "一";
  });
  std::unique_ptr<refusingClipboard> refusing;
  ruvi::onMain([&] {
    // The qualified call takes the backend's own in-memory clipboard, whatever may be set in front
    // of it.
    refusing = std::make_unique<refusingClipboard>(ruvi::testing::Be()->ruvi::platformtest::Backend::Clipboard());
    ruvi::testing::Be()->clipboardInFront = refusing.get();
  });
  clickButton("copy");
  EXPECT_FALSE(v->copied);
  EXPECT_EQ(toolbarItems(), (std::vector<std::string>{"", "[original:看原文]", "[copy:复制]", "[close:关闭]"}));
  // Recognise-and-copy likewise.
  change([](inlineView& s) {
    s.open(toolbarShot(), {20, 20, 440, 120}, true);
    // gen is read after open has started the new opening; a number taken earlier would make
    // showText ignore the text.
    s.showText(s.gen, {{.Text = "one", .Rect = {30, 30, 100, 20}, .LineH = 16}}, "one");
  });
  EXPECT_FALSE(v->copied);
  // Recognition itself succeeded, so its icon and count show, while the button still offers the
  // copy.
  EXPECT_EQ(toolbarItems(), (std::vector<std::string>{"icon", "已识别 3 个字", "[copy:复制原文]", "[close:关闭]"}));
  // The backend holds a plain pointer, so it must be cleared before refusing is destroyed at the
  // end of the test.
  ruvi::onMain([&] { ruvi::testing::Be()->clipboardInFront = nullptr; });
}

TEST_F(InlineToolbar, LiveAndCloseActAfterThePass) {
  openOverlay();
  change([this](inlineView& s) {
    s.blocks = {{.Text = "one", .Rect = {30, 30, 100, 20}, .LineH = 16}};
    s.phase = inlinePhase::done;
    s.trText = "一";
    s.onLive = [this](core::Rect r) {
      // Checked at the moment of the call, since afterwards the overlay is closed whichever came
      // first.
      EXPECT_FALSE(v->visible) << "live translation starts before the overlay closed";
      lived.push_back(r);
    };
  });
  const int gen = v->gen;
  clickButton("live");
  // Nothing happens in the pass that saw the click.
  EXPECT_TRUE(v->visible);
  EXPECT_TRUE(lived.empty());
  // One posted function does both steps, closing and then starting live translation.
  ASSERT_EQ(posted.size(), 1u);
  runPosted();
  EXPECT_FALSE(v->visible);
  // Closing moves gen on, so results still on their way for the old opening no longer match.
  EXPECT_EQ(v->gen, gen + 1);
  EXPECT_FALSE(platform::hook().popup.load());
  // Live translation gets the selected region, 120 high, not the 160 high frame with the toolbar.
  EXPECT_EQ(lived, (std::vector<core::Rect>{{20, 20, 440, 120}}));

  change([](inlineView& s) { s.open(toolbarShot(), {20, 20, 440, 120}, false); });
  EXPECT_TRUE(platform::hook().popup.load());
  clickButton("close");
  EXPECT_TRUE(v->visible);
  runPosted();
  EXPECT_FALSE(v->visible);
  // Closing also lets go of the screenshot and the blocks.
  EXPECT_FALSE(v->bg);
  EXPECT_TRUE(v->blocks.empty());
}

}  // namespace
}  // namespace zindrel
