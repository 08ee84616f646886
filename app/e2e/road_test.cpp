// The lookup road as a user meets it: the program's own start-up in this process over
// the macOS backend and the stand-ins, a foreign application's sentence on the virtual
// desktop, right Option taps and pointer moves injected into the desktop's event
// stream, the card a real window composited into the display, and the explanation and
// translations streamed by a model service on this machine.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/e2e/road_world.hpp"
#include "base/logtest.hpp"
#include "base/waittest.hpp"

namespace zindrel {
namespace {

using namespace std::chrono_literals;
using roadtest::ModelService;

// The road waits longer: recognition and the real start-up run under it, as much
// longer again as the build runs slower (under ThreadSanitizer the recogniser's
// warm-up alone took 22 s on a loaded machine).
bool roadWait(const std::function<bool()>& done) {
  return base::waittest::WaitUntil(done, 30s * base::waittest::slowdown);
}

// Whether a line of the explanation cache holds text as its entry's text.
bool cachedText(const std::filesystem::path& file, const std::string& text) {
  std::istringstream in(e2etest::readAll(file));
  for (std::string line; std::getline(in, line);) {
    const auto j = nlohmann::json::parse(line, nullptr, false);
    if (j.is_object() && j.contains("t") && j["t"] == text) return true;
  }
  return false;
}

// The card holds the English word as read by method from the application.
void expectWord(const roadtest::cardSeen& c, const std::string& method, const std::string& appName) {
  EXPECT_EQ(c.capture.Token, "idempotent");
  EXPECT_EQ(c.capture.Method, method);
  EXPECT_EQ(c.capture.AppName, appName);
  EXPECT_EQ(c.capture.Lang, "en");
}

class RoadOnTheDesktop : public ::testing::Test {
 protected:
  void SetUp() override {
    auto st = platform::ensureLoaded();
    ASSERT_TRUE(st) << st.error().Message();
    ::setenv("HOME", home_.path.c_str(), 1);
    roadtest::writeHome(home_.path, model_.BaseURL());
    element_ = roadtest::buildDesktop(ruvi::contract::appWorld());
    log_.emplace();
    ASSERT_TRUE(roadtest::startProgram());
  }
  void TearDown() override { log_.reset(); }

  // A tap, paced as a user's separate lookups: the hook counts a tap that follows
  // the last one within half a second as a double tap.
  void tap(double x, double y) {
    std::this_thread::sleep_until(lastTap_ + 600ms);
    roadtest::tapRightOption(x, y);
    lastTap_ = std::chrono::steady_clock::now();
  }
  // Waits for the card to show the capture number capID; its state then.
  roadtest::cardSeen cardFor(int64_t capID) {
    roadtest::cardSeen c;
    roadWait([&] {
      c = roadtest::seeCard();
      return c.visible && c.capID == capID;
    });
    return c;
  }
  roadtest::cardSeen waitCard(const std::function<bool(const roadtest::cardSeen&)>& done) {
    roadtest::cardSeen c;
    roadWait([&] {
      c = roadtest::seeCard();
      return done(c);
    });
    return c;
  }
  std::vector<std::string> logged(std::string_view part) { return log_->with(part); }

  base::TempDir home_{"zindrel-road"};
  ModelService model_;
  std::uint64_t element_ = 0;
  std::optional<base::logtest::capture> log_;
  std::chrono::steady_clock::time_point lastTap_{};
};

TEST_F(RoadOnTheDesktop, AnAccessibilityLookupStreamsItsExplanationAndTheRepeatIsCached) {
  // The explanation's stream waits before its first and its last piece.
  model_.Gates({0, 2});
  tap(roadtest::axWordX(), roadtest::axWordY());
  roadtest::cardSeen c = cardFor(1);
  ASSERT_TRUE(c.visible);
  expectWord(c, "AX", "Notes");
  EXPECT_EQ(c.capture.Sentence, roadtest::kSentence);
  EXPECT_EQ(c.senses, (std::vector<std::string>{"adj. 幂等的", "adj. 重复执行结果不变的"}));
  EXPECT_TRUE(c.dictUsed);
  // Beside the word's box: the card opens below it, its left edge 12 points left of the
  // word, inside the window's margin of 18.
  const core::Rect word{roadtest::kTextX + roadtest::kWordStart * roadtest::kAdvance, roadtest::kTextY,
                        roadtest::kWordLen * roadtest::kAdvance, roadtest::kLineH};
  EXPECT_EQ(c.capture.WordRect, word);
  EXPECT_EQ(c.bounds.X, int(word.X) - 12 - popupMargin);
  EXPECT_EQ(c.bounds.Y, int(word.Y + word.H) + 6 - popupMargin);

  // Pending, then the server's pieces as they come, then done.
  EXPECT_EQ(c.ai, aiPending);
  EXPECT_EQ(c.aiText, "");
  ASSERT_TRUE(roadWait([&] { return model_.Held() == 1; }));
  model_.Step();
  const auto& pieces = roadtest::explanationPieces();
  c = waitCard([&](const auto& s) { return s.ai != aiPending && s.aiText == pieces[0] + pieces[1]; });
  EXPECT_EQ(c.ai, aiStreaming) << c.aiText;
  model_.Step();
  const std::string whole = roadtest::joined(pieces);
  c = waitCard([&](const auto& s) { return s.ai == aiDone; });
  EXPECT_EQ(c.aiText, whole);
  EXPECT_EQ(model_.Requests(ModelService::explain), 1);
  EXPECT_EQ(model_.Requests(ModelService::translate), 0);
  const auto cacheFile = roadtest::userData(home_.path) / "cache" / "explain.jsonl";
  EXPECT_TRUE(roadWait([&] { return cachedText(cacheFile, whole); })) << e2etest::readAll(cacheFile);

  // The card on the screen: the recogniser reads the word in a screenshot of its frame.
  std::vector<std::string> read;
  EXPECT_TRUE(roadWait([&] {
    const ruvi::Rectangle b = roadtest::seeCard().bounds;
    read.clear();
    for (const auto& l : roadtest::recognize(b.X, b.Y, b.Width, b.Height)) read.push_back(l.Text);
    return std::any_of(read.begin(), read.end(),
                       [](const std::string& t) { return t.find("idempotent") != std::string::npos; });
  })) << ::testing::PrintToString(read);

  // The same word in the same sentence again: the cached explanation at once, no
  // new request.
  tap(roadtest::axWordX(), roadtest::axWordY());
  c = cardFor(2);
  EXPECT_EQ(c.capture.Token, "idempotent");
  EXPECT_EQ(c.ai, aiDone);
  EXPECT_EQ(c.aiText, whole);
  EXPECT_EQ(model_.Requests(ModelService::explain), 1);
}

TEST_F(RoadOnTheDesktop, ARecognitionLookupExplainsOnceAfterTheRefinement) {
  // Where the viewer's copy of the word is, as the recogniser sees the screen.
  std::optional<core::Rect> word;
  ASSERT_TRUE(roadWait([&] { return (word = roadtest::pixelWord()).has_value(); }));
  zrd_set_frontmost(roadtest::kViewerPid);
  std::atomic<int> refinedBefore{-1};
  model_.OnRequest([&](ModelService::Kind k) {
    if (k == ModelService::explain) refinedBefore = static_cast<int>(logged("补全上下文：句子").size());
  });

  tap(word->X + word->W / 2, word->Y + word->H / 2);
  roadtest::cardSeen c = cardFor(1);
  ASSERT_TRUE(c.visible);
  expectWord(c, "OCR", "Viewer");
  c = waitCard([](const auto& s) { return s.ai == aiDone; });
  EXPECT_EQ(c.aiText, roadtest::joined(roadtest::explanationPieces()));
  EXPECT_EQ(c.capture.Sentence, roadtest::kSentence) << "the refined sentence";
  EXPECT_EQ(logged("补全上下文：句子").size(), 1u);
  EXPECT_EQ(model_.Requests(ModelService::explain), 1);
  EXPECT_EQ(refinedBefore.load(), 1) << "the explanation starts only once the context is complete";
}

TEST_F(RoadOnTheDesktop, ADoubleTapTranslatesTheSentenceAndNeverShowsTheWordCard) {
  // The element answers slowly (within the accessibility time limit), so the second
  // tap waits in the queue when the first tap's word has been read.
  zrd_set_delay(element_, 0.2);
  roadtest::tapRightOption(roadtest::axWordX(), roadtest::axWordY());
  roadtest::tapRightOption(roadtest::axWordX(), roadtest::axWordY());
  const std::string want = roadtest::joined(roadtest::translationPieces());
  roadtest::cardSeen c = waitCard([&](const auto& s) { return s.visible && s.tr == aiDone; });
  EXPECT_EQ(c.mode, modeSentence);
  EXPECT_EQ(c.trText, want);
  EXPECT_EQ(c.capID, 1) << "one content only: a word card would have been another";
  EXPECT_EQ(logged(" 第 2 下").size(), 1u);
  EXPECT_TRUE(logged("个字符，").empty()) << "no word lookup";
  EXPECT_EQ(model_.Requests(ModelService::translate), 1);
}

TEST_F(RoadOnTheDesktop, PointerMovesAndEscapeFollowTheCardsRules) {
  const double safeX = roadtest::kTextX + 52.5 * roadtest::kAdvance;  // "safe"
  tap(safeX, roadtest::axWordY());
  ASSERT_TRUE(cardFor(1).visible);

  // A lookup of another word with the pointer moving on right after the tap: the
  // moves (over 140 points from the first card's anchor) wait in the queue behind the
  // trigger while the main thread is held, and do not drop the lookup.
  std::this_thread::sleep_until(lastTap_ + 600ms);
  struct hold {
    std::atomic<bool> injected{false}, holding{false};
  };
  auto h = std::make_shared<hold>();
  ruvi::postMain([h] {
    h->holding = true;
    // Bounded, so a case that fails before letting go cannot hang the application.
    for (auto end = std::chrono::steady_clock::now() + 10s; !h->injected && std::chrono::steady_clock::now() < end;)
      std::this_thread::yield();
  });
  ASSERT_TRUE(roadWait([&] { return h->holding.load(); }));
  const double x = roadtest::axWordX(), y = roadtest::axWordY();
  roadtest::tapRightOption(x, y);
  lastTap_ = std::chrono::steady_clock::now();
  for (double dx : {2.0, 5.0, 9.0}) roadtest::movePointer(x + dx, y + 1);
  h->injected = true;
  roadtest::cardSeen c = cardFor(2);
  ASSERT_TRUE(c.visible);
  EXPECT_EQ(c.capture.Token, "idempotent");
  ASSERT_TRUE(roadWait([] { return app().events->Size() == 0; }));

  // 140 points from the anchor, away from the card, keeps it; a move onto the card
  // (farther still) keeps it too and shows both moves were handled; 141 hides it.
  roadtest::movePointer(x - 140, y);
  const ruvi::Rectangle b = c.bounds;
  roadtest::movePointer(b.X + b.Width / 2.0, b.Y + popupMargin + 20);
  c = waitCard([](const auto& s) { return !s.passThrough; });
  EXPECT_TRUE(c.visible) << "140 points away";
  roadtest::movePointer(x - 141, y);
  EXPECT_TRUE(roadWait([] { return !roadtest::seeCard().visible; })) << "141 points away";

  // Escape hides a shown card.
  tap(x, y);
  ASSERT_TRUE(cardFor(3).visible);
  roadtest::pressEscape();
  EXPECT_TRUE(roadWait([] { return !roadtest::seeCard().visible; }));
  EXPECT_EQ(roadtest::seeCard().capID, 3);
}

}  // namespace
}  // namespace zindrel
