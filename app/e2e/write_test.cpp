// The writing aid over the macOS backend on the stand-ins, where the clipboard is the
// desktop's shared pasteboard: a field without accessibility text is read by a
// synthetic Command+C that the frontmost application answers, a result goes back by
// Command+V when the field ignores accessibility writes, and the user's clipboard (an
// image and formatted text) is there again afterwards, byte for byte.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "app/e2e/e2e_test.hpp"
#include "base/waittest.hpp"
#include "app/main.hpp"
#include "app/popup.hpp"
#include "app/write.hpp"
#include "base/logtest.hpp"
#include "internal/core/freetranslate.hpp"
#include "internal/platform/binding.hpp"
#include "internal/platform/hotkeys.hpp"
#include "ruvi/testing/contract/otherapp.hpp"
#include "ruvi/mainloop.hpp"
#include "ruvi/shell.hpp"
#include "ruvi/window.hpp"
#include "standin/desktop/desktop.h"

namespace zindrel {
namespace {

using namespace std::chrono_literals;
namespace other = ruvi::contract::otherapp;

constexpr std::int32_t kWritePid = 5150;
constexpr double kHotX = 700, kHotY = 400;  // where the hotkey was pressed

// The user's clipboard: formatted text with its plain form, and an image.
const std::vector<other::PasteboardItem> kUserClipboard = {
    {{"public.rtf", "{\\rtf1\\ansi {\\b bold} text}"}, {"public.utf8-plain-text", "bold text"}},
    {{"public.png", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\x01\x02", 18)}},
};

class WritingAidOnTheDesktop : public ::testing::Test {
 protected:
  void SetUp() override {
    keepRunning_ = e2etest::openWorld();
    auto st = platform::ensureLoaded();
    ASSERT_TRUE(st) << st.error().Message();
    zrd_set_permission(zrd_permission_accessibility, 1);
    ASSERT_EQ(zrd_add_app("TextEdit", "org.example.textedit", kWritePid, 1), 0);
    // Translations fail at once: nothing here answers.
    core::googleBaseURL = "http://127.0.0.1:9";
    core::tranSmartBaseURL = "http://127.0.0.1:9";
    log_.emplace();
    ruvi::onMain([] {
      auto& a = app();
      a.settings = defaultSettings();
      a.settings.TargetLang = "zh-Hans";
      a.settings.APIFormat = "anthropic";
      a.settings.BaseURL = "https://model.invalid";
      a.popup = newPopup();
    });
    other::copy(kUserClipboard);
  }
  void TearDown() override {
    ruvi::onMain([] {
      if (app().cancelAI) app().cancelAI();
      if (app().popup && app().popup->win) app().popup->win->destroy();
    });
    log_.reset();
    keepRunning_();
  }

  // The focused field of the frontmost application holding value, its first len
  // (UTF-16) units selected.
  static std::uint64_t Field(const char* value, std::int64_t len, int mode = zrd_field_normal) {
    const std::uint64_t f = zrd_add_element(kWritePid, 0, "AXTextArea", 100, 200, 600, 20);
    zrd_set_text(f, "AXValue", value);
    EXPECT_EQ(zrd_set_selection(f, 0, len), 1);
    zrd_set_field_mode(f, mode);
    zrd_set_focus(f);
    return f;
  }
  static std::string Value(std::uint64_t f) {
    const char* v = "";
    zrd_element_text(f, "AXValue", &v);
    return v;
  }
  // The user's clipboard is there as it was: the same items with the same types and
  // bytes.
  static void ExpectUserClipboard() {
    std::vector<std::vector<std::string>> types;
    for (const auto& item : kUserClipboard) {
      types.emplace_back();
      for (const auto& [type, bytes] : item) {
        types.back().push_back(type);
        EXPECT_EQ(other::read(type), bytes) << type;
      }
    }
    EXPECT_EQ(other::types(), types);
  }
  std::vector<std::string> logged(std::string_view part) { return log_->with(part); }
  // The card shows a finished writing-aid result for "me go home".
  static void ShowDoneResult() {
    ruvi::onMain([] {
      popup& p = *app().popup;
      app().beginContent();
      p.mode = modeWrite;
      p.source = "me go home";
      p.tr = aiDone;
      p.trText = "I am going home";
      p.show(kHotX, kHotY, core::Rect{});
    });
  }

  std::optional<base::logtest::capture> log_;
  ruvi::Remover keepRunning_;
};

TEST_F(WritingAidOnTheDesktop, AFieldWithoutAccessibilityTextIsReadByCopyingAndTheClipboardComesBack) {
  const std::uint64_t f = Field("今天很冷。 and more", 5);
  zrd_set_error(f, "AXSelectedText", -25212);  // the field does not tell its selection
  zrd_set_copy(zrd_copy_answers, 0.2);           // the application copies a little later
  app().startWrite(kHotX, kHotY);

  ExpectUserClipboard();
  const auto [visible, mode, capture, source, status, place] = ruvi::onMainValue([] {
    const popup& p = *app().popup;
    return std::tuple(p.visible, p.mode, p.capture, p.source, p.statusLine(), p.place);
  });
  ASSERT_TRUE(visible);
  EXPECT_EQ(mode, modeWrite);
  EXPECT_EQ(source, "今天很冷。");
  EXPECT_EQ(capture.Method, "剪贴板");
  EXPECT_EQ(capture.AppName, "TextEdit");
  EXPECT_EQ(capture.WordRect, core::Rect{});
  EXPECT_NE(status.find("剪贴板"), std::string::npos) << status;
  const ruvi::Rectangle work =
      ruvi::onMainValue([] { return ruvi::Screen.DisplayNearestPoint({int(kHotX), int(kHotY)}).WorkArea; });
  EXPECT_EQ(place, computePlacement(work, popupMaxHeight, kHotX, kHotY, core::Rect{})) << "at the hotkey's point";
  EXPECT_EQ(logged("[写作] 剪贴板，5 个字符").size(), 1u);
}

TEST_F(WritingAidOnTheDesktop, NoTextWithinTheReadsShowsTheMessageWithTheHotkey) {
  const std::uint64_t f = Field("hello", 5);
  zrd_set_error(f, "AXSelectedText", -25212);
  zrd_set_copy(zrd_copy_ignored, 0);
  const auto start = std::chrono::steady_clock::now();
  app().startWrite(kHotX, kHotY);
  EXPECT_GE(std::chrono::steady_clock::now() - start, copyPolls * copyPoll) << "every read was made";

  ExpectUserClipboard();
  const std::string label = platform::HotkeyLabel(app().settings.WriteHotkey);
  ASSERT_FALSE(label.empty());
  EXPECT_EQ(ruvi::onMainValue([] { return std::pair(app().popup->visible, app().popup->message); }),
            std::pair(true, std::string(noSelectionText) + label));
  EXPECT_TRUE(logged("[写作] 剪贴板，").empty());
}

TEST_F(WritingAidOnTheDesktop, AClipboardThatCannotBeReadIsNeitherEmptiedNorCopiedOver) {
  const std::uint64_t f = Field("hello", 5);
  zrd_set_error(f, "AXSelectedText", -25212);
  other::changeDuringNextRead();
  app().startWrite(kHotX, kHotY);
  ExpectUserClipboard();
  EXPECT_EQ(ruvi::onMainValue([] { return app().popup->message.rfind(std::string(noSelectionText), 0); }), 0u);
}

// A finished result goes back through accessibility when the field takes the write,
// else pasted with the clipboard put back after the paste's 400 ms.
TEST_F(WritingAidOnTheDesktop, ReplacingWritesThroughAccessibilityOrPastesAndRestoresTheClipboard) {
  struct Case {
    const char* name;
    int mode;
    const char* line;
  };
  const Case cases[] = {
      {"an editable field", zrd_field_normal, "[写作] 已替换（辅助功能）"},
      {"a field that ignores writes", zrd_field_ignores_writes, "[写作] 已替换（粘贴）"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log_.emplace();
    other::copy(kUserClipboard);
    const std::int64_t change = other::changeCount();
    const std::uint64_t f = Field("me go home, said he", 10, c.mode);
    ShowDoneResult();
    const auto start = std::chrono::steady_clock::now();
    ruvi::onMain([] { app().replaceWrite(); });
    EXPECT_FALSE(ruvi::onMainValue([] { return app().popup->visible; }));
    ASSERT_TRUE(base::waittest::WaitUntil([&] { return !logged(c.line).empty(); }));
    EXPECT_EQ(Value(f), "I am going home, said he");
    ExpectUserClipboard();
    if (c.mode == zrd_field_normal) {
      EXPECT_EQ(other::changeCount(), change) << "the clipboard was not touched";
    } else {
      EXPECT_GE(std::chrono::steady_clock::now() - start, replaceDelay + pasteHold);
    }
    EXPECT_EQ(logged("[写作] 已替换").size(), 1u);
  }
}

TEST_F(WritingAidOnTheDesktop, NoPasteOverAClipboardThatCannotBeRead) {
  const std::uint64_t f = Field("me go home, said he", 10, zrd_field_ignores_writes);
  ShowDoneResult();
  other::changeDuringNextRead();
  ruvi::onMain([] { app().replaceWrite(); });
  ASSERT_TRUE(base::waittest::WaitUntil([&] { return !logged("[写作] 没有替换").empty(); }));
  ExpectUserClipboard();
  EXPECT_EQ(Value(f), "me go home, said he");
  EXPECT_TRUE(logged("[写作] 已替换").empty());
}

}  // namespace
}  // namespace zindrel
