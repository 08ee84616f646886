// The licence notices: the built-in text's structure, the one window, and its view.
#include "app/licenses.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "app/controller_test.hpp"
#include "app/views_test.hpp"
#include "ruvi/clipboard.hpp"
#include "ruvi/testing/platformtest/window.hpp"
#include "ruvi/window.hpp"

namespace zindrel {
namespace {

namespace ui = ruvi::ui;
using testing::OnMain;
using testing::WaitUntil;

// The third-party libraries the program links, by the name their section opens with;
// a library added to or dropped from the link needs its section here and in the text.
const std::vector<std::string> kLinkedLibraries = {
    "{fmt}",   "JSON for Modern C++", "simdjson", "RE2",           "ICU",   "libcurl",
    "OpenSSL", "zlib",                "libarchive", "libpng",      "libjpeg-turbo", "GIFLIB",
    "libwebp", "stb",                 "xxHash",   "elfutils libdw"};

// One component's part of the text; body leaves out the empty line that separates it from the next
// section.
struct noticeSection {
  std::string heading;
  std::vector<std::string> body;
};

// Splits at newlines and drops them. A final newline adds no empty line: "a\n\nb\n" gives "a", "",
// "b".
std::vector<std::string> licenseLines(std::string_view text) {
  std::vector<std::string> out;
  std::string line;
  std::istringstream in{std::string(text)};
  while (std::getline(in, line)) out.push_back(line);
  return out;
}

// Parses the text strictly from top to bottom, then compares the sections by position, so a
// section in the wrong place fails just as a missing one does.
TEST(Licenses, TextHasTheFixedOpeningAndOneSectionPerComponent) {
  const std::string_view text = licenseText();
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n') << "the last line is empty";
  const std::vector<std::string> lines = licenseLines(text);
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[0], "Zindrel 使用了下列开源软件和数据，感谢它们的作者。");
  EXPECT_EQ(lines[1], "");
  EXPECT_EQ(lines[2], "");
  const std::string rule(72, '=');
  std::vector<noticeSection> sections;
  // A section is a rule, its heading, a rule, an empty line and the notice. The body moves i
  // itself, and a failed assertion leaves the test, so a malformed text can neither loop forever
  // nor read past the end.
  for (size_t i = 3; i < lines.size();) {
    ASSERT_EQ(lines[i], rule) << "line " << i + 1;
    ASSERT_LT(i + 3, lines.size());
    ASSERT_FALSE(lines[i + 1].empty()) << "heading at line " << i + 2;
    ASSERT_EQ(lines[i + 2], rule) << "line " << i + 3;
    ASSERT_EQ(lines[i + 3], "") << "line " << i + 4;
    noticeSection s{lines[i + 1], {}};
    // The body runs up to the next rule, so a line of exactly 72 "=" inside a notice would be
    // taken for the start of a section.
    i += 4;
    while (i < lines.size() && lines[i] != rule) s.body.push_back(lines[i++]);
    // The notice, then one empty line before the next section (none after the last).
    ASSERT_FALSE(s.body.empty()) << s.heading;
    // Stopping before the end means that a rule follows, so the last line must be the separator;
    // it is removed from the body.
    if (i < lines.size()) {
      EXPECT_EQ(s.body.back(), "") << "no empty line closes " << s.heading;
      s.body.pop_back();
    }
    // Checked again because a body of nothing but the separator is empty by now.
    ASSERT_FALSE(s.body.empty()) << s.heading;
    EXPECT_FALSE(s.body.front().empty()) << s.heading;
    // With the separator gone, a further empty line here would mean two before the next rule, or a
    // trailing one after the last section.
    EXPECT_FALSE(s.body.back().empty()) << s.heading;
    sections.push_back(std::move(s));
  }
  // The 16 linked libraries come first, in the order of the list, then four fixed sections: 20 in
  // all. The indexing below depends on this count.
  ASSERT_EQ(sections.size(), kLinkedLibraries.size() + 4);
  for (size_t i = 0; i < kLinkedLibraries.size(); i++) {
    const std::string& h = sections[i].heading;
    // The space after the name keeps a longer name with the same beginning from matching.
    EXPECT_TRUE(h.starts_with(kLinkedLibraries[i] + " ")) << h;
    // Name and version.
    EXPECT_NE(h.find_first_of("0123456789", kLinkedLibraries[i].size()), std::string::npos) << h;
  }
  const size_t fixed = kLinkedLibraries.size();
  EXPECT_EQ(sections[fixed].heading, "Lucide icons (ISC)");
  EXPECT_EQ(sections[fixed + 1].heading, "ncnn (BSD-3-Clause)");
  EXPECT_EQ(sections[fixed + 2].heading,
            "PP-OCRv4 models (PaddleOCR) · OpenCC character tables (Apache License 2.0)");
  // Compares whole lines, so the leading spaces of the centred licence title below count.
  const auto has = [](const noticeSection& s, std::string_view line) {
    return std::find(s.body.begin(), s.body.end(), line) != s.body.end();
  };
  EXPECT_TRUE(has(sections[fixed], "ISC License"));
  EXPECT_TRUE(has(sections[fixed + 2], "                                 Apache License"));
  const noticeSection& dicts = sections.back();
  EXPECT_NE(dicts.heading.find("downloaded separately"), std::string::npos) << dicts.heading;
  for (std::string_view source : {"ECDICT: MIT License", "CC-CEDICT: CC BY-SA 4.0", "JMdict: CC BY-SA 4.0",
                                  "Chinese Wiktionary: CC BY-SA 4.0"}) {
    // Only the start of the line is fixed; more may follow the licence name.
    EXPECT_TRUE(std::any_of(dicts.body.begin(), dicts.body.end(),
                            [&](const std::string& l) { return l.starts_with(source); }))
        << source;
  }
  EXPECT_TRUE(has(dicts, "The generated dictionary files are distributed under the same CC BY-SA 4.0 license."));
}

class LicensesWindow : public testing::ControllerTest {
 protected:
  void TearDown() override {
    OnMain([] {
      // licensesWin is a global: a window left over from one test would be shown again by
      // openLicenses in the next instead of a new one being made.
      if (licensesWin) licensesWin->destroy();
      licensesWin.reset();
    });
    ControllerTest::TearDown();
  }
};

TEST_F(LicensesWindow, OpeningTwiceKeepsOneWindowAndFocusesIt) {
  OnMain([] { openLicenses(); });
  auto first = OnMain([] { return licensesWin; });
  ASSERT_TRUE(first);
  auto n = testing::nativeOf(first);
  EXPECT_EQ(n->Options().Title, "开源许可");
  EXPECT_EQ(n->Options().Width, 640);
  EXPECT_EQ(n->Options().Height, 560);
  EXPECT_TRUE(OnMain([&] { return n->visible && n->focused; }));
  OnMain([&] {
    // Focus and the recorded calls are cleared first, so what is checked below can only come from
    // the second opening.
    n->Blur();
    n->ClearCalls();
    openLicenses();
  });
  EXPECT_EQ(OnMain([] { return licensesWin; }), first);
  EXPECT_EQ(testing::windowsTitled("开源许可"), 1);
  EXPECT_TRUE(OnMain([&] { return n->Called("Show") && n->Called("Focus") && n->focused; }));
}

TEST_F(LicensesWindow, ClosingForgetsTheWindowAndTheNextOpeningMakesANewOne) {
  OnMain([] { openLicenses(); });
  // Holding the first window keeps its address from being reused, which makes the comparison with
  // the second one reliable.
  auto first = OnMain([] { return licensesWin; });
  ASSERT_TRUE(first);
  OnMain([&] { first->Close(); });
  // The window is forgotten by its OnClosed listener, which may run after Close has returned, so
  // the test waits for it.
  ASSERT_TRUE(WaitUntil([] { return OnMain([] { return licensesWin == nullptr; }); }));
  OnMain([] { openLicenses(); });
  auto second = OnMain([] { return licensesWin; });
  ASSERT_TRUE(second);
  EXPECT_NE(second, first);
  EXPECT_EQ(testing::windowsTitled("开源许可"), 1);
}

class LicensesView : public viewtest::ViewWindow {
 protected:
  // The view is shown here without openLicenses, and its close callback only counts; the window
  // stays open.
  int closes = 0;
  void openNotices(bool dark = false) {
    openView([this](ui::Context& ctx) { licensesView(ctx, [this] { closes++; }); },
             {.width = 640, .height = 560, .dark = dark});
  }
};

TEST_F(LicensesView, TopOfTheNoticesInTheLightAndTheDarkAppearance) {
  openNotices();
  EXPECT_TRUE(expectGolden("licenses-light"));
  // The window follows the appearance once the change reaches it (the backend
  // tells the window on a later turn of its loop).
  setDark(true);
  // Frames are drawn until the first byte of the top left pixel turns dark; comparing sooner could
  // catch the light picture.
  EXPECT_TRUE(testing::WaitUntil([&] {
    frame();
    return cpuFrame().rgba.at(0) < 128;
  }));
  EXPECT_TRUE(expectGolden("licenses-dark"));
}

TEST_F(LicensesView, CommandWClosesTheWindow) {
  openNotices();
  // Letter keys are numbered in a row from KeyA, so W is KeyA + 22.
  sendKey(ruvi::platform::KeyA + ('W' - 'A'));
  EXPECT_EQ(closes, 0) << "W alone is not the shortcut";
  sendKey(ruvi::platform::KeyA + ('W' - 'A'), ruvi::platform::ModCommand);
  EXPECT_EQ(closes, 1);
}

TEST_F(LicensesView, TheTextScrollsAndASelectionIsCopied) {
  openNotices();
  const ui::Rect text = bounds("licenses-text");
  const ui::Rect area = bounds("licenses-scroll");
  // Without this overflow there would be nothing to scroll, and the last check would fail for
  // another reason.
  EXPECT_GT(text.H, area.H) << "the notices are taller than the window";
  // 16 and 20 are the vertical and horizontal padding set in licensesView.
  EXPECT_EQ(text.Y - area.Y, 16);
  EXPECT_EQ(text.X - area.X, 20);
  // Drag across the first line, then Command-C.
  press(text.X + 1, text.Y + 8);
  move(text.X + 400, text.Y + 8);
  release(text.X + 400, text.Y + 8);
  frame();
  sendKey(ruvi::platform::KeyA + ('C' - 'A'), ruvi::platform::ModCommand);
  const std::string copied = ruvi::onMainValue([] { return ruvi::Clipboard.ReadText(); });
  // Needed beside the next check, since an empty string is a prefix of anything.
  EXPECT_FALSE(copied.empty());
  // How many characters the drag covers depends on the font, so the copy need only be a beginning
  // of the first line.
  EXPECT_TRUE(std::string_view("Zindrel 使用了下列开源软件和数据，感谢它们的作者。").starts_with(copied)) << copied;
  // A scroll moves the text up inside the window.
  const auto scrolled = [&] {
    return ruvi::onMainValue([&] {
      ui::node* n = findNode("licenses-scroll");
      // A missing node gives -1, so it cannot pass for a view that stands at the top.
      return n && n->st ? n->st->scrollY : -1.0;
    });
  };
  EXPECT_EQ(scrolled(), 0);
  // The pointer is placed over the scroll area first, at the same point the scroll event names.
  move(area.X + 100, area.Y + 100);
  auto ev = ui::testing::surfaceEvent(viewtest::K::Scroll, area.X + 100, area.Y + 100, 0, 0, 0);
  ev.DY = 300;
  send(ev);
  // Gives the scroll time to take effect before the position is read.
  run(std::chrono::milliseconds(600));
  EXPECT_GT(scrolled(), 0);
}

}  // namespace
}  // namespace zindrel
