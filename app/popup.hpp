#pragma once
// The result card: the one floating card of the application that shows a lookup
// (dictionary senses and explanation, a sentence or paragraph translation, the
// writing aid's result, or a short message). Its record, the window mechanics
// (placement beside the word, showing without focus, the transparent phase until
// the content has been measured, mouse pass-through outside the card, updates from
// workers dropped by generation) and its view: the frame, the top bar with the mode
// tabs, the scrolled body and the bottom bar with the more menu.
//
// Every field is read and written on the main thread; only update may be called
// from other threads.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "app/dicts.hpp"
#include "app/style.hpp"
#include "internal/core/capture.hpp"
#include "internal/core/dict.hpp"
#include "internal/core/prompts.hpp"
#include "ruvi/geometry.hpp"
#include "ruvi/ui/core/window_content.hpp"
#include "ruvi/ui/core/handle.hpp"
#include "ruvi/window.hpp"

namespace zindrel {

// What the card shows.
using popupMode = int;
inline constexpr popupMode modeWord = 0;       // senses and explanation; also messages
inline constexpr popupMode modeSentence = 1;   // translation of the context sentence
inline constexpr popupMode modeParagraph = 2;  // translation of the paragraph
inline constexpr popupMode modeWrite = 3;      // the writing aid's result

// The state of one asynchronous result shown in the card; pending and streaming
// count as in progress.
using aiState = int;
inline constexpr aiState aiNone = 0, aiPending = 1, aiStreaming = 2, aiDone = 3, aiFailed = 4;
inline bool inProgress(aiState s) { return s == aiPending || s == aiStreaming; }

struct followUp {
  std::string label;     // shown above the answer
  std::string question;  // sent to the model
  std::string answer;    // grows while streaming, or the error message
  aiState state = aiNone;
};

// The window's transparent margin around the card (room for its shadow), the card's
// width, its largest and smallest height, the height before the first placement.
inline constexpr int popupMargin = 18;
inline constexpr int popupCardWidth = 440;
inline constexpr int popupMaxHeight = 520;
inline constexpr int popupMinHeight = 32;
inline constexpr int popupFirstHeight = 160;
inline constexpr std::chrono::milliseconds popupRevealLimit{250};

// The most of one answer (an explanation, a translation, a rewrite, a follow-up
// answer) the card keeps and shows, in bytes of UTF-8: the largest budget of the
// card's streams (a translation or a rewrite, core::StreamBudget(2048)) and the note
// a cut one ends in, so a stream cut at its budget is never cut again by the card;
// some twenty heights of the card's tallest body in Latin text. What comes past it
// otherwise (a cached answer, a free translator's reply) is dropped as it arrives and
// the card says the answer was cut (cutNote, translate.hpp), so what the card keeps
// and lays out does not grow with what a server sends.
inline constexpr std::size_t popupTextLimit = (32 << 10) + 256;

// The part of text the card shows: all of it up to popupTextLimit bytes, else its
// first popupTextLimit bytes or fewer, ending at a code point's boundary.
std::string_view shownPart(std::string_view text);
// Whether the card shows only part of text.
inline bool shownCut(std::string_view text) { return text.size() > popupTextLimit; }
// Drops what the card would not show: text keeps its shown part and the code point
// after it, so it still reads as cut (shownCut).
void keepShown(std::string& text);

// Where the card opens, in screen points.
struct placement {
  int x = 0;      // the card's left edge
  int edgeY = 0;  // the edge facing the word: top when below, bottom when above
  bool above = false;
  int height = 0;  // the largest card that fits on that side, at least 32
  // The window frame for a card of height h.
  ruvi::Rectangle frame(int h) const;
  bool operator==(const placement&) const = default;
};

// The card's place beside the word (or the pointer, when the word is far from it)
// on the work area.
placement computePlacement(ruvi::Rectangle work, int largest, double px, double py, const core::Rect& word);

// The capture's sentence trimmed, or its line trimmed when there is none.
std::string contextSentence(const core::Capture& c);
// The text a translation mode works on: the paragraph in paragraph mode when there
// is one, otherwise the context sentence.
std::string modeText(const core::Capture& c, popupMode mode);
// Word search: the looked-up word inside a sentence, as characters (code points).
// Han, Hiragana, Katakana or Hangul.
bool isWideRune(char32_t r);
// A letter or decimal digit that is not wide: CJK text next to a Latin word counts
// as a boundary of that word.
bool isWordRune(char32_t r);
// a equals the start of b, ignoring case (simple lower-case mapping, one to one).
bool runesEqualFold(std::u32string_view a, std::u32string_view b);
// The index of the first case-insensitive occurrence of word standing on word
// boundaries, else of the first occurrence at all; -1 when none (or word is empty).
int findWord(std::u32string_view text, std::u32string_view word);
// text as rich-text spans with word emphasised; one plain span when it is absent.
std::vector<ui::Span> highlightSpans(std::string_view text, std::string_view word, const palette& p);

// A small icon button that reads text aloud in the voice of language lang.
void speakButton(ui::Context& ctx, const std::string& key, std::string_view text, std::string_view lang,
                 float size, const palette& p);
// A dictionary's exam tag as the card shows it ("zk" is 中考; others upper-cased).
std::string examTag(std::string_view tag);
// A dictionary sense split into its part of speech, its bracketed label and its text.
struct senseParts {
  std::string pos, label, text;
};
senseParts splitSense(const std::string& sense);
// One dictionary sense (split by splitSense): part of speech, label pill and text.
void senseRow(ui::Context& ctx, const senseParts& sense, const palette& p);
// One error line that wraps inside the card.
void errorRow(ui::Context& ctx, std::string_view message, const palette& p);

// No open or close animation for a floating window.
void preparePopupWindow(const std::shared_ptr<ruvi::Window>& w);
// Tells the input hook whether a card or overlay is showing (only then does it
// report pointer moves, clicks and Escape).
void setPopupVisible(bool showing);

// Element keys of the body (new for each content) and of the tab row (new for each
// capture), so scroll offset and tab highlight start afresh.
struct bodyKey {
  int64_t gen;
};
struct tabsKey {
  int64_t capID;
};

// The element key of T{v}, formatted again only when v changed.
template <class T>
struct keptKey {
  int64_t value = 0;
  ui::Key key;
  const ui::Key& of(int64_t v) {
    if (key.empty() || v != value) {
      key = T{v};
      value = v;
    }
    return key;
  }
};

class popup : public std::enable_shared_from_this<popup> {
 public:
  std::shared_ptr<ruvi::Window> win;
  std::string message;  // shown instead of any content; empty for content
  popupMode mode = modeWord;
  core::Capture capture;
  int64_t capID = 0;
  int64_t shownCap = 0;  // the capID the view built last
  bool ctxPending = false;
  std::function<void(popupMode)> onMode;
  std::string source;  // the text translated in modes 1 to 3
  std::string trSrc, trTgt;
  aiState tr = aiNone;
  std::string trText;
  std::string trProvider;
  bool copied = false;
  aiState ctxTr = aiNone;
  std::string ctxTrText;
  std::string ctxTrProvider;
  bool ctxTrOn = false;
  dictResult dict;  // the whole result: it keeps the answering dictionary open
  bool dictUsed = false;
  std::string dictHint;
  aiState ai = aiNone;
  std::string aiText;
  std::string vocabWord;
  int64_t lookups = 0;
  bool inVocab = false;
  std::function<void()> onVocab;
  bool pinned = false;
  bool canAsk = false;
  std::vector<followUp> followUps;
  std::string question;
  bool keyed = false;
  std::function<void(const std::string& label, const std::string& question)> onAsk;
  int writeKind = 0;  // 0 translate, 1 polish
  std::function<void(int)> onWriteKind;
  std::function<void()> onReplace;
  std::function<void()> onReport;
  std::string reportNote;
  std::function<void()> onOpenVocab;
  std::function<void()> onSettings;
  int64_t elapsed = 0;  // milliseconds
  int64_t gen = 0;
  placement place;
  ui::Handle card;
  ui::Rect cardBox;
  int64_t height = popupFirstHeight;
  // The tallest height of a busy card, so streaming content never shrinks it; kept
  // and applied only for the capture and mode it was measured for (sizeKey).
  int64_t cardMin = 0;
  std::pair<int64_t, popupMode> sizeKey{0, modeWord};
  bool passThrough = false;
  bool visible = false;
  int64_t version = 0;
  int64_t measured = 0;
  bool revealing = false;

  // Starts the one-shot reveal timer: fire runs on a timer thread after d. Set by
  // newPopup to a ruvi::Timer; tests put a fake in its place.
  std::function<void(std::chrono::milliseconds d, std::function<void()> fire)> startTimer;

  // Window mechanics.
  void show(double x, double y, const core::Rect& word);
  void hide();
  // Any thread: runs change on the main thread when the card's gen still equals g.
  // Changes run in the order given; those given while others wait run with them, in
  // one step of the main thread, so a stream's pieces never queue up there.
  void update(int64_t g, std::function<void()> change);
  // Any thread: how many changes wait for that step now.
  std::size_t waitingUpdates();
  void changed();
  bool busy() const;
  bool asking() const;
  int maxHeight() const;
  void fitHeight(ui::Context& ctx);
  bool moved();
  bool cardContains(double x, double y, double margin);
  void updatePassThrough(double x, double y);
  // A new capture is about to be shown.
  void newCapture();

  // The view.
  void view(ui::Context& ctx);
  void topBar(ui::Context& ctx, const palette& p);
  bool modeAvailable(popupMode value) const;
  std::string langLabel() const;
  // The body's scroll height limit; the clipped note's line comes off it.
  int bodyLimit() const;
  bool showsClippedNote() const;
  void clippedNote(ui::Context& ctx, const palette& p);
  // The bottom bar's status line: where the text came from and how long it took.
  std::string statusLine() const;
  void appendStatusLine(std::string& out) const;
  void bottomBar(ui::Context& ctx, const palette& p);
  void moreMenu(ui::Context& ctx, const palette& p);
  // The bodies of word mode and of the translation modes (built with the card's
  // dictionary, context and translation blocks).
  void wordBody(ui::Context& ctx, const palette& p);
  void translationBody(ui::Context& ctx, const palette& p);
  void header(ui::Context& ctx, const palette& p);
  void senses(ui::Context& ctx, const palette& p);
  // The explanation section and its body, the context sentence block, the
  // word-meaning box of the translation modes.
  void context(ui::Context& ctx, const palette& p);
  void contextBody(ui::Context& ctx, const palette& p);
  void contextBlock(ui::Context& ctx, const palette& p);
  void wordMeaning(ui::Context& ctx, const palette& p);
  void followUpBlock(ui::Context& ctx, const palette& p);

 private:
  friend std::shared_ptr<popup> newPopup(const std::function<void(ui::Content&)>& adjust);
  void setPassThrough(bool on);
  void reveal(int64_t g);
  // Queues f on the window's update queue (after the pass); nothing without f.
  void post(std::function<void()> f);
  // Runs the changes update collected and drops what no view shows.
  void applyUpdates();
  // keepShown for every answer the card holds.
  void keepAnswersShown();
  struct pendingChange {
    int64_t gen;
    std::function<void()> change;
  };
  std::mutex updatesMu;
  std::vector<pendingChange> updates;  // under updatesMu
  bool updatePosted = false;           // under updatesMu: applyUpdates is queued
  std::shared_ptr<void> revealTimer;  // keeps the pending timer alive
  // What the view builds from the record, kept from pass to pass so that a card
  // whose content did not change builds it without allocating: texts are written
  // into kept storage, the rest is made again only when its source changed.
  struct keptSpans {
    std::string text, word;
    palette pal{};
    bool set = false;
    std::vector<ui::Span> spans;
    // highlightSpans(t, w, p).
    const std::vector<ui::Span>& of(std::string_view t, std::string_view w, const palette& p);
  };
  struct {
    keptKey<bodyKey> body;
    keptKey<tabsKey> tabs;
  } keys;
  struct {
    std::string phonetic, entry, status;
    std::string lang, langSrc, langTgt;
    bool langSet = false;
    std::vector<std::string> senseTexts;
    std::vector<senseParts> senses;
    keptSpans sentence, source;
    // The failure lines of the explanation, the sentence's and the card's
    // translation and each follow-up.
    std::string aiFailure, ctxTrFailure, trFailure;
    std::vector<std::string> answerFailures;
  } kept;
  // langLabel, made again when the languages changed.
  const std::string& shownLangLabel();
  // The first four senses of the main entry, split.
  const std::vector<senseParts>& shownSenses();
  // The lines of aiText's shown part: three blocks read them on every pass, and while
  // it streams only what follows its last complete line is read again.
  const std::vector<core::ExplainLine>& explanation();
  core::ExplanationReader explainLines;
};

// Creates the card and its hidden window; the controller's start-up calls it once on
// the main thread. adjust sees the window's content before the window opens (tests
// attach their harness there).
std::shared_ptr<popup> newPopup(const std::function<void(ui::Content&)>& adjust = nullptr);

}  // namespace zindrel

template <>
struct fmt::formatter<zindrel::bodyKey> : fmt::formatter<int64_t> {
  auto format(const zindrel::bodyKey& k, fmt::format_context& ctx) const {
    return fmt::formatter<int64_t>::format(k.gen, ctx);
  }
};
template <>
struct fmt::formatter<zindrel::tabsKey> : fmt::formatter<int64_t> {
  auto format(const zindrel::tabsKey& k, fmt::format_context& ctx) const {
    return fmt::formatter<int64_t>::format(k.capID, ctx);
  }
};
