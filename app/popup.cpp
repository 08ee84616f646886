/*
 * Draws and runs a floating lookup card: places its window beside the captured word, fills it with
 * dictionary, model and translation results, and reveals it once its size has settled. Results
 * arrive through update(), which queues changes tagged with gen; applyUpdates() runs the current
 * ones and raises version, and view() then rebuilds the tree from the popup's fields. Each view
 * pass ends in fitHeight(), which measures the card and may reveal it. show() must set place
 * before maxHeight() has a real limit, and hide() raises gen so that late results and timers are
 * dropped. Clicks mostly leave the view through post().
 */
#include "app/popup.hpp"

#include <algorithm>
#include <array>
#include <iterator>
#include <cmath>
#include <span>

#include <re2/re2.h>

#include "app/main.hpp"
#include "app/translate.hpp"
#include "base/text.hpp"
#include "base/unicase.hpp"
#include "base/utf8.hpp"
#include "internal/core/prompts.hpp"
#include "internal/core/unichar.hpp"
#include "internal/platform/layout.hpp"
#include "internal/platform/speech.hpp"
#include "internal/core/lang.hpp"
#include "internal/platform/hook.hpp"
#include "internal/platform/selection.hpp"
#include "ruvi/clipboard.hpp"
#include "ruvi/mainloop.hpp"
#include "ruvi/shell.hpp"
#include "ruvi/timer.hpp"
#include "ruvi/ui/motion/motion.hpp"
#include "ruvi/ui/text/popup_menu.hpp"

namespace zindrel {

namespace {

// The card's shadow: stronger in the dark appearance.
const ui::Color kShadowLight = ui::Hex("#0000001F");
const ui::Color kShadowDark = ui::Hex("#00000052");
const ui::Color kWhite{255, 255, 255, 255};

// The meaning of value depends on the table: kLookupTabs holds popupMode values, while kWriteTabs
// holds kinds that topBar compares with writeKind.
struct tab {
  int value;
  const char* label;
};
const tab kLookupTabs[] = {{modeWord, "单词"}, {modeSentence, "句子"}, {modeParagraph, "段落"}};
const tab kWriteTabs[] = {{0, "翻译"}, {1, "润色"}};

std::string trimmed(std::string_view s) { return std::string(base::TrimSpace(s)); }

void writeClipboard(const std::string& text) {
  // A failed write is not reported: the card has no place to say so.
  (void)ruvi::Clipboard.WriteText(text);
}

}  // namespace

// ---- word search and the card's small shared pieces ----

bool isWideRune(char32_t r) { return platform::isWideRune(r); }

// Wide runes are left out although they may be letters, so Chinese text directly around a Latin
// word does not stop findWord from treating that word as whole.
bool isWordRune(char32_t r) { return (core::uni::IsLetter(r) || core::uni::IsDigit(r)) && !isWideRune(r); }

// Tells whether b starts with a, ignoring case: the loop covers a.size() runes and anything
// further in b is ignored. Callers wanting equality must pass equal lengths, as findWord does.
// Case is compared rune by rune, so foldings that change the length do not match.
bool runesEqualFold(std::u32string_view a, std::u32string_view b) {
  if (b.size() < a.size()) return false;
  for (std::size_t i = 0; i < a.size(); i++)
    if (a[i] != b[i] && core::uni::ToLower(a[i]) != core::uni::ToLower(b[i])) return false;
  return true;
}

// Returns an index in code points, not bytes, or -1. A match with no word rune on either side
// wins; otherwise the first match of any kind is used. For "cat" in "concat cat", index 3 is
// remembered but rejected because "n" precedes it, and 7 is returned. In "concat" alone the answer
// is 3.
int findWord(std::u32string_view text, std::u32string_view word) {
  if (word.empty() || word.size() > text.size()) return -1;
  int first = -1;
  for (std::size_t i = 0; i + word.size() <= text.size(); i++) {
    if (!runesEqualFold(text.substr(i, word.size()), word)) continue;
    if (first < 0) first = int(i);
    const std::size_t end = i + word.size();
    // The text's ends count as boundaries. Both neighbours are tested, so a match inside a longer
    // word is only the fallback.
    if ((i == 0 || !isWordRune(text[i - 1])) && (end == text.size() || !isWordRune(text[end]))) return int(i);
  }
  return first;
}

// Gives one plain span when the word is not found, otherwise three: before, marked word, after.
// The outer two can be empty when the word touches an end of the text. The marked part is taken
// from the text itself, so it keeps the case used there.
std::vector<ui::Span> highlightSpans(std::string_view text, std::string_view word, const palette& p) {
  const std::u32string rs = base::utf8::Decode(text), ws = base::utf8::Decode(word);
  const int i = findWord(rs, ws);
  std::vector<ui::Span> out;
  if (i < 0) {
    out.emplace_back().Text = std::string(text);
    return out;
  }
  // Cutting through a view lets each substr feed the encoder without first copying part of the
  // decoded string.
  const std::u32string_view all = rs;
  out.emplace_back().Text = base::utf8::Encode(all.substr(0, std::size_t(i)));
  ui::Span& mark = out.emplace_back();
  mark.Text = base::utf8::Encode(all.substr(std::size_t(i), ws.size()));
  mark.Weight = 650;
  mark.Color = p.text;
  mark.Background = p.highlight;
  mark.Radius = 3;
  out.emplace_back().Text = base::utf8::Encode(all.substr(std::size_t(i) + ws.size()));
  return out;
}


void speakButton(ui::Context& ctx, const std::string& key, std::string_view text, std::string_view lang,
                 float size, const palette& p) {
  // The button is 8 units larger than its icon, so size 14 gives a box of 22.
  ui::Element b = iconButton(ctx, key, icon("volume-2"), "朗读", size + 8, size, p, p.secondary);
  // Speaking cuts off whatever another button started.
  if (b.Clicked() && !text.empty()) platform::Speak(text, core::SpeechLocale(lang));
}

// Three tags have a Chinese name; the others are upper-cased one code point at a time, so "abc1"
// becomes "ABC1". The index moves by the decoded width in bytes, which keeps multi-byte characters
// whole.
std::string examTag(std::string_view tag) {
  if (tag == "zk") return "中考";
  if (tag == "gk") return "高考";
  if (tag == "ky") return "考研";
  std::string out;
  for (std::size_t i = 0; i < tag.size();) {
    const base::utf8::Decoded d = base::utf8::DecodeRune(tag, i);
    base::utf8::Append(out, char32_t(u_toupper(UChar32(d.rune))));
    i += d.width;
  }
  return out;
}

// Peels the labels off the front of a sense in a fixed order, part of speech first and bracket
// label second. Consume moves rest forward only on a match, so a missing label leaves the
// remaining text untouched for the next step.
senseParts splitSense(const std::string& sense) {
  senseParts out;
  re2::StringPiece rest(sense);
  RE2::Consume(&rest, posLabelRE(), &out.pos);
  RE2::Consume(&rest, bracketLabelRE(), &out.label);
  out.text.assign(rest.data(), rest.size());
  return out;
}

void senseRow(ui::Context& ctx, const senseParts& sense, const palette& p) {
  const std::string &pos = sense.pos, &label = sense.label, &text = sense.text;
  ui::Row(ctx).Gap(8).AlignItems(ui::AlignStart).Children([&] {
    // Present also when empty, so every sense text starts at the same x.
    ui::Text(ctx, pos).FontSize(12).TextColor(p.secondary).Width(34).SingleLine();
    ui::Row(ctx).Grow(1).MinWidth(0).Gap(6).AlignItems(ui::AlignStart).Children([&] {
      if (!label.empty()) pill(ctx, label, p);
      ui::Text(ctx, text).FontSize(13).TextColor(p.text).Grow(1).MinWidth(0).MaxLines(2);
    });
  });
}

void errorRow(ui::Context& ctx, std::string_view message, const palette& p) {
  ui::Row(ctx).Gap(6).AlignItems(ui::AlignStart).Children([&] {
    ui::Icon(ctx, icon("triangle-alert")).FontSize(12).TextColor(p.danger);
    ui::Text(ctx, message).FontSize(12).TextColor(p.danger).Grow(1).MinWidth(0);
  });
}

// Turns a card height into window bounds. edgeY is the card's bottom edge when it opens above and
// its top edge otherwise, so the side next to the word stays put whatever h is. With above set,
// edgeY 500 and h 300, the card's top is 200 and the window starts popupMargin higher, leaving
// that margin on all four sides.
ruvi::Rectangle placement::frame(int h) const {
  const int top = above ? edgeY - h : edgeY;
  return {x - popupMargin, top - popupMargin, popupCardWidth + 2 * popupMargin, h + 2 * popupMargin};
}

placement computePlacement(ruvi::Rectangle work, int largest, double px, double py, const core::Rect& word) {
  // Without a usable word rectangle the pointer acts as an anchor 20 units tall, from 10 above it
  // to 10 below, so the card does not open directly under it.
  double ax = px, atop = py - 10, abottom = py + 10;
  // A word rectangle far from the pointer belongs to something else the capture
  // found; the card then opens by the pointer.
  if (word.W > 0 && word.H > 0 && px >= word.X - 40 && px <= word.X + word.W + 40 && py >= word.Y - 40 &&
      py <= word.Y + word.H + 40) {
    // Reached when the rectangle has an area and the pointer is within 40 units of it. For a word
    // at X 100 with width 50, px may be from 60 to 190.
    ax = word.X, atop = word.Y, abottom = word.Y + word.H;
  }
  placement out;
  out.x = int(std::trunc(ax)) - 12;
  // The right edge is limited first and the left edge second, so if the work area is too narrow
  // for both, the card's left side stays on screen.
  out.x = std::min(out.x, work.X + work.Width - (popupCardWidth + 8));
  out.x = std::max(out.x, work.X + 8);
  const int top = int(std::trunc(atop)), bottom = int(std::trunc(abottom));
  // Both spaces are measured from the anchor to the edge of the work area, less the window's
  // margins and a gap of 14. Either can be negative when the anchor is near or past that edge.
  const int below = work.Y + work.Height - bottom - 2 * popupMargin - 14;
  const int aboveSpace = top - work.Y - 2 * popupMargin - 14;
  // Below is preferred. The card goes above only if the space below cannot hold the smaller of
  // largest and 320, and there is more room above. With largest 600, 250 below and 400 above, 320
  // exceeds 250 and 400 exceeds 250, so it opens above with a height limit of 400. With only 200
  // above it would stay below.
  if (std::min(largest, 320) > below && aboveSpace > below) {
    out.above = true;
    out.edgeY = top - 6;
    // popupMinHeight is applied last and therefore wins over the available space.
    out.height = std::max(std::min(largest, aboveSpace), popupMinHeight);
  } else {
    out.edgeY = bottom + 6;
    out.height = std::max(std::min(largest, below), popupMinHeight);
  }
  return out;
}

namespace {

// contextSentence and modeText as views of the capture's own text.
std::string_view sentenceOf(const core::Capture& c) {
  // A blank sentence falls back to the trimmed line, so the result is empty only when both are
  // blank. The view points into c and must not outlive it.
  const std::string_view s = base::TrimSpace(c.Sentence);
  return s.empty() ? base::TrimSpace(c.Line) : s;
}

// An empty paragraph falls back to the sentence. A paragraph that exists is returned untrimmed,
// unlike the sentence.
std::string_view modeTextOf(const core::Capture& c, popupMode mode) {
  if (mode == modeParagraph && !c.Paragraph.empty()) return c.Paragraph;
  return sentenceOf(c);
}

}  // namespace

std::string contextSentence(const core::Capture& c) { return std::string(sentenceOf(c)); }

std::string modeText(const core::Capture& c, popupMode mode) { return std::string(modeTextOf(c, mode)); }

void preparePopupWindow(const std::shared_ptr<ruvi::Window>& w) {
  if (w) platform::PreparePopup(w->NativeHandle());
}

void setPopupVisible(bool showing) { platform::SetPopupVisible(showing); }

// The popup owns its window and its startTimer function, and the window is given the view and the
// close handler. These callbacks therefore capture a weak pointer: a shared one would form a cycle
// and the popup would never be destroyed. Each locks it first and does nothing once the popup is
// gone.
std::shared_ptr<popup> newPopup(const std::function<void(ui::Content&)>& adjust) {
  auto p = std::make_shared<popup>();
  std::weak_ptr<popup> weak = p;
  p->startTimer = [weak](std::chrono::milliseconds d, std::function<void()> fire) {
    auto self = weak.lock();
    if (!self) return;
    auto t = std::make_shared<ruvi::Timer>(std::move(fire));
    t->Reset(d);
    self->revealTimer = t;  // a newer show replaces (and stops) an older timer
  };
  auto content = ui::View([weak](ui::Context& ctx) {
    if (auto self = weak.lock()) self->view(ctx);
  });
  // adjust gets the content before the window is created with it.
  if (adjust) adjust(*content);
  ruvi::WindowOptions o;
  o.Width = popupCardWidth + 2 * popupMargin;
  o.Height = int(p->height) + 2 * popupMargin;
  o.Hidden = true;
  o.Frameless = true;
  o.DisableShadow = true;  // the card draws its own
  o.AlwaysOnTop = true;
  o.Transparent = true;
  o.Panel = true;
  o.Content = content;
  p->win = ruvi::NewWindow(std::move(o));
  p->win->OnClose([weak](ruvi::CloseEvent& e) {
    // While the application is quitting the close goes through. At other times it is cancelled and
    // becomes a hide, so the same window can be shown again.
    if (quitting.load()) return;
    e.PreventDefault();
    if (auto self = weak.lock()) self->hide();
  });
  preparePopupWindow(p->win);
  return p;
}

// ---- window mechanics ----

void popup::show(double x, double y, const core::Rect& word) {
  // The display is chosen by the pointer, and its work area bounds the placement even if the
  // word's rectangle reaches onto another display.
  const ruvi::Display d = ruvi::Screen.DisplayNearestPoint({int(x), int(y)});
  place = computePlacement(d.WorkArea, popupMaxHeight, x, y, word);
  // place has to be set first, because maxHeight() reads it. The window takes the largest height
  // allowed here, and the card then grows and shrinks inside it without the window being resized.
  if (win) win->SetBounds(place.frame(maxHeight()));
  // A newly shown card starts by letting the mouse through. updatePassThrough() takes the mouse
  // back when the pointer is over the card itself, not just over the window's transparent part.
  if (!visible && !passThrough) setPassThrough(true);
  // A card that is already visible is only moved: it keeps its opacity and is not revealed again.
  if (!visible) {
    // Transparent until the content has been measured, so the card never flashes
    // at a size it is about to leave.
    revealing = true;
    if (win) win->SetOpacity(0);
    // The timer keeps the gen of this showing. hide() raises gen, so a timer that fires after the
    // card was hidden finds a different number and reveal() ignores it.
    const int64_t g = gen;
    // The timer is a fallback: fitHeight() normally reveals the card once its layout is stable,
    // and popupRevealLimit bounds how long it may stay transparent. The callback goes through
    // postMain so that reveal() runs on the main loop.
    if (startTimer) {
      std::weak_ptr<popup> weak = weak_from_this();
      startTimer(popupRevealLimit, [weak, g] {
        ruvi::postMain([weak, g] {
          if (auto self = weak.lock()) self->reveal(g);
        });
      });
    }
  }
  if (win) win->ShowInactive();
  visible = true;
  setPopupVisible(true);
  if (win) win->Invalidate();
}

// Ends a showing. Raising gen invalidates queued updates and the reveal timer, and clearing pinned
// and keyed makes the next showing start unpinned and ask for keyboard focus anew. A second call
// does nothing, so gen moves once per showing.
void popup::hide() {
  if (!visible) return;
  visible = false;
  pinned = false;
  gen++;
  if (win) win->Hide();
  if (keyed) keyed = false;
  setPopupVisible(false);
}

// Queues a change for generation g and makes sure one run of applyUpdates() is on its way. Three
// calls made before that run cost one post, one version step and one redraw, with the changes
// applied in the order they were queued.
void popup::update(int64_t g, std::function<void()> change) {
  {
    std::lock_guard lock(updatesMu);
    updates.push_back({g, std::move(change)});
    // The run already posted will take this change too. The flag is tested and set under the same
    // lock as the queue, so no change can be left behind without a run.
    if (updatePosted) return;
    updatePosted = true;
  }
  // The strong reference keeps the popup alive until the posted run has finished. It requires the
  // popup to be owned by a shared_ptr, as newPopup() arranges.
  auto run = [self = shared_from_this()] { self->applyUpdates(); };
  if (win)
    win->Update(std::move(run));
  else
    ruvi::postMain(std::move(run));
}

std::size_t popup::waitingUpdates() {
  std::lock_guard lock(updatesMu);
  return updates.size();
}

void popup::applyUpdates() {
  std::vector<pendingChange> batch;
  {
    std::lock_guard lock(updatesMu);
    // The queue is swapped out and the flag cleared in one locked step, so the changes run without
    // the lock. A change may therefore call update() itself, which posts a further run instead of
    // deadlocking.
    batch.swap(updates);
    updatePosted = false;
  }
  bool any = false;
  for (pendingChange& u : batch) {
    // gen is compared before each change, not once per batch, because a change can hide the card
    // and make the rest of the batch stale.
    if (gen != u.gen) continue;
    if (u.change) u.change();
    any = true;
  }
  // A batch made up only of stale changes causes no redraw and leaves version alone.
  if (!any) return;
  keepAnswersShown();
  changed();
}

// Returns at most popupTextLimit bytes and does not split a valid UTF-8 code point. If the limit L
// falls on the third byte of a three-byte character, end steps from L to L-2 and the whole
// character is left out. Reading text[end] is within range because the text is longer than the
// limit here. The result is a view into text.
std::string_view shownPart(std::string_view text) {
  if (text.size() <= popupTextLimit) return text;
  std::size_t end = popupTextLimit;
  // Back to the first byte of the code point the limit falls in (at most three
  // bytes back: further back there is no such first byte, only invalid bytes).
  for (int i = 0; i < 3 && end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80; i++) end--;
  return text.substr(0, end);
}

void keepShown(std::string& text) {
  if (!shownCut(text)) return;
  // One code point beyond the shown part is kept on purpose, so the text still exceeds the limit
  // and still counts as cut. If the limit L falls on the third byte of a character, shown is L-2
  // and end grows from L-1 to L+1. A later shownPart() then cuts at the same place, even if more
  // text has been appended.
  const std::size_t shown = shownPart(text).size();
  std::size_t end = shown + 1;
  while (end < text.size() && end - shown < 4 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) end++;
  text.resize(end);
}

// Bounds the memory held by long answers. It runs after each applied batch and at the start of
// each view pass, and repeating it changes nothing.
void popup::keepAnswersShown() {
  keepShown(aiText);
  keepShown(trText);
  keepShown(ctxTrText);
  for (followUp& f : followUps) keepShown(f.answer);
}

// Raising version is what makes fitHeight() measure the card again; invalidating alone would
// redraw it without treating its size as new.
void popup::changed() {
  version++;
  if (win) win->Invalidate();
}

bool popup::asking() const {
  return std::any_of(followUps.begin(), followUps.end(), [](const followUp& f) { return inProgress(f.state); });
}

// Tells whether content may still arrive, which fitHeight() uses to hold the card's height. A
// running translation does not count in word mode, because the word body does not show tr.
bool popup::busy() const {
  return ctxPending || inProgress(ai) || inProgress(ctxTr) || (mode != modeWord && inProgress(tr)) || asking();
}

// Until a placement has been computed, the general maximum applies.
int popup::maxHeight() const { return place.height > 0 ? place.height : popupMaxHeight; }

// Runs at the end of each view pass. The first pass for a version records it and asks for another;
// the second finds measured equal to version and counts as stable, which is the condition for
// revealing the card.
void popup::fitHeight(ui::Context& ctx) {
  const int64_t v = version;
  const bool stable = measured == v;
  if (!stable) {
    // Lay this version out once more before trusting its size.
    measured = v;
    ctx.Invalidate();
  }
  cardBox = card.Bounds(ctx);
  // Adding 0.5 before the conversion rounds to the nearest unit, so 211.5 becomes 212. A card
  // without a laid-out height is skipped below rather than raised to the minimum.
  int64_t h = int64_t(cardBox.H + 0.5f);
  if (h <= 0) return;
  h = std::max<int64_t>(std::min<int64_t>(h, maxHeight()), popupMinHeight);
  bool fresh = false;
  // cardMin is valid for one capture and mode; a change of either starts it again from zero.
  if (sizeKey != std::pair<int64_t, popupMode>{capID, mode}) {
    sizeKey = {capID, mode};
    cardMin = 0;
    fresh = true;
  }
  // The box read on the first frame of a new capture or mode is the previous one's
  // layout: it must not hold the new content at the old height.
  if (busy() && !fresh) {
    // While work is running the minimum only grows. Once the card has reached 240, a shorter
    // intermediate state cannot pull it below 240, which avoids jumping as spinners give way to
    // text.
    cardMin = std::max(cardMin, h);
  } else if (cardMin != 0) {
    // All work has ended, or this is the first frame of new content: the minimum is dropped and
    // another pass lets the card shrink to its real size.
    cardMin = 0;
    ctx.Invalidate();
  }
  if (height != h) height = h;
  if (revealing && stable && win) reveal(gen);
}

// Called by both the timer and fitHeight(). Whichever comes first clears revealing, and the other
// call then has no effect.
void popup::reveal(int64_t g) {
  if (!revealing || gen != g) return;
  revealing = false;
  if (win) win->SetOpacity(1);
}

// Compares the window with the position show() gave it, which tells whether it was dragged by the
// top bar. Differences of up to 2 units are tolerated, and the size is not compared.
bool popup::moved() {
  if (!win || !visible) return false;
  const ruvi::Rectangle want = place.frame(maxHeight()), got = win->Bounds();
  return std::abs(want.X - got.X) > 2 || std::abs(want.Y - got.Y) > 2;
}

// cardBox is relative to the window, so the window's origin is added to get screen coordinates.
// The test uses the card as last measured, excludes the transparent rest of the window, and widens
// each side by margin.
bool popup::cardContains(double x, double y, double margin) {
  if (!win) return false;
  const ruvi::Rectangle b = win->Bounds();
  const double left = b.X + double(cardBox.X), top = b.Y + double(cardBox.Y);
  return x >= left - margin && x <= left + double(cardBox.W) + margin && y >= top - margin &&
         y <= top + double(cardBox.H) + margin;
}

void popup::setPassThrough(bool on) {
  passThrough = on;
  if (win) win->SetIgnoreMouseEvents(on);
}

void popup::updatePassThrough(double x, double y) {
  if (!visible) return;
  const bool inside = cardContains(x, y, 0);
  // passThrough should be the opposite of inside, so equal values mean it must be switched. When
  // the pointer enters, both are true and pass-through goes off; while it stays inside they differ
  // and the window is not touched.
  if (passThrough == inside && win) setPassThrough(!inside);
}

// Changing capID makes the next view pass switch off animations and fitHeight() forget the old
// minimum height. It leaves gen alone, so updates queued for the current generation still apply.
void popup::newCapture() {
  capID++;
  ctxPending = false;
}

// Sends a handler through the window's update queue, so that a callback which changes the card
// does not run while view() is building the tree. An empty function is dropped, which lets callers
// pass optional handlers unchecked.
void popup::post(std::function<void()> f) {
  if (f && win) win->Update(std::move(f));
}

// ---- the view ----

void popup::view(ui::Context& ctx) {
  const palette p = paletteFor(*ctx.Theme());
  // Also what the controller put in place without an update (a cached answer).
  keepAnswersShown();
  if (shownCap != capID) {
    // Nothing of the previous capture's layout may animate into this one.
    shownCap = capID;
    ctx.DisableAnimations();
  }
  // The card's size is read once the whole tree of this pass is built.
  struct measureAtEnd {
    popup& self;
    ui::Context& ctx;
    // Running this from a destructor puts the measurement after everything built in view().
    ~measureAtEnd() { self.fitHeight(ctx); }
  } measure{*this, ctx};

  ctx.Root().Background(ui::Color{});
  const ui::Color shadow = ctx.Theme()->Dark ? kShadowDark : kShadowLight;
  // When the card opens above the word it is aligned to the window's bottom, so height changes
  // move its top edge and the edge next to the word stays still.
  ui::Column(ctx).Fill().Padding(popupMargin).Justify(place.above ? ui::AlignEnd : ui::AlignStart).Children([&] {
    ui::Element c = ui::Column(ctx).Bind(card).Padding(12, 16, 12, 16).Gap(10);
    // The minimum belongs to the capture and mode it was collected for.
    if (cardMin > 0 && sizeKey == std::pair<int64_t, popupMode>{capID, mode}) c.MinHeight(float(cardMin));
    c.Radius(12).Background(p.card).Border(1, p.separator).Shadow(0, 4, 12, 0, shadow).Children([&] {
      // A message replaces the entire card content, including the tabs and the bottom bar.
      if (!message.empty()) {
        ui::Row(ctx).Gap(8).AlignItems(ui::AlignCenter).Children([&] {
          ui::Icon(ctx, icon("triangle-alert")).FontSize(14).TextColor(p.warning);
          ui::Text(ctx, message).FontSize(12.5f).TextColor(p.text).Grow(1).MinWidth(0);
        });
        return;
      }
      topBar(ctx, p);
      // Keying the scroll area by gen gives each generation its own one, so a scroll position is
      // not carried over from an earlier showing.
      ctx.Key(keys.body.of(gen));
      ui::Scroll(ctx).MaxHeight(float(bodyLimit())).Children([&] {
        ui::Column(ctx).Gap(10).PaddingY(2).Children([&] {
          if (mode == modeWord)
            wordBody(ctx, p);
          else
            translationBody(ctx, p);
        });
      });
      if (showsClippedNote()) clippedNote(ctx, p);
      bottomBar(ctx, p);
    });
  });
}

bool popup::showsClippedNote() const { return capture.Clipped && mode == modeParagraph && message.empty(); }

// Takes 96 from the card's limit, but not below 80, then 24 more when the clipped note is shown. A
// limit of 400 gives 304, or 280 with the note; a limit of 150 gives 80, or 56 with it.
int popup::bodyLimit() const { return std::max(maxHeight() - 96, 80) - (showsClippedNote() ? 24 : 0); }

// ---- the word body ----

void popup::wordBody(ui::Context& ctx, const palette& p) {
  header(ctx, p);
  if (dictUsed)
    senses(ctx, p);
  else if (!dictHint.empty())
    ui::Text(ctx, dictHint).FontSize(11.5f).TextColor(p.tertiary);
  ui::Box(ctx).Height(1).Background(p.separator);
  // With a dictionary and no model the senses say enough; without a dictionary the
  // section still says why nothing explains the word.
  const bool quiet = ai == aiNone && dictUsed;
  if (!quiet) context(ctx, p);
  contextBlock(ctx, p);
  // With the explanation section left out, a reason stored in aiText still gets a small line here,
  // after the sentence.
  if (quiet && !aiText.empty()) ui::Text(ctx, shownPart(aiText)).FontSize(11).TextColor(p.tertiary);
  if (canAsk) followUpBlock(ctx, p);
}

void popup::header(ui::Context& ctx, const palette& p) {
  const std::optional<core::Entry>& m = dict.Main;
  ui::Row(ctx).Gap(8).AlignItems(ui::AlignCenter).Children([&] {
    ui::Row(ctx).Gap(8).Grow(1).MinWidth(0).AlignItems(ui::AlignCenter).Children([&] {
      ui::Text(ctx, capture.Token).FontSize(20).FontWeight(650).TextColor(p.text).SingleLine();
      if (m && !m->Phonetic.empty()) {
        // The line is rebuilt on each pass in a string the card keeps, so its storage is reused.
        // The same goes for kept.entry below.
        kept.phonetic.clear();
        kept.phonetic.append("/").append(m->Phonetic).append("/");
        ui::Text(ctx, kept.phonetic).FontSize(13).TextColor(p.secondary).SingleLine();
      } else if (m && !m->Reading.empty() && m->Reading != capture.Token && dict.InflectedFrom.empty()) {
        // An inflected form's reading belongs to the base form: the entry line shows it.
        ui::Text(ctx, m->Reading).FontSize(13).TextColor(p.secondary).SingleLine();
      }
      speakButton(ctx, "speak-word", capture.Token, capture.Lang, 14, p);
    });
    if (m) {
      const std::size_t n = std::min<std::size_t>(m->Tags.size(), 3);
      for (std::size_t i = 0; i < n; i++) pill(ctx, examTag(m->Tags[i]), p);
    }
    // An empty vocabWord hides both the lookup count and the bookmark button. The count appears
    // from the second lookup on.
    if (!vocabWord.empty()) {
      if (lookups >= 2) pill(ctx, fmt::format("第 {} 次查", lookups), p);
      ui::Element b = inVocab ? iconButton(ctx, "vocab", icon("bookmark-check"), "已在生词本里，点一下移出", 24, 15, p, p.accent)
                              : iconButton(ctx, "vocab", icon("bookmark-plus"), "加入生词本", 24, 15, p, p.secondary);
      if (b.Clicked() && onVocab) onVocab();
    }
  });
  if (!m) return;
  // For an inflected form the line names the base form: looking up "ran" gives "ran 的原形是 run". The
  // reading is added only when it differs from the base form's spelling.
  if (!dict.InflectedFrom.empty()) {
    std::string& line = kept.entry;
    line.clear();
    line.append(dict.InflectedFrom).append(" 的原形是 ").append(m->Word);
    if (!m->Reading.empty() && m->Reading != m->Word) line.append("（").append(m->Reading).append("）");
    ui::Text(ctx, line).FontSize(11.5f).TextColor(p.secondary);
  } else if (!base::EqualFold(m->Word, core::LookupForm(base::TrimSpace(capture.Token)))) {
    // Reached when the entry's headword differs from the looked-up form by more than case, so the
    // reader can see which word the senses belong to.
    kept.entry.clear();
    kept.entry.append("词条：").append(m->Word);
    ui::Text(ctx, kept.entry).FontSize(11.5f).TextColor(p.secondary);
  }
}

void popup::senses(ui::Context& ctx, const palette& p) {
  // There are three outcomes: a main entry lists its senses, then any parts; no main entry but
  // known parts lists the parts alone; nothing found shows a single notice and returns before the
  // parts.
  if (dict.Main) {
    ui::Column(ctx).Gap(4).Children([&] {
      for (const senseParts& s : shownSenses()) senseRow(ctx, s, p);
    });
  } else if (!dict.Found()) {
    // Parts that no dictionary knows would only be a row of dashes.
    ui::Text(ctx, "离线词典未收录").FontSize(12.5f).TextColor(p.secondary);
    return;
  }
  if (dict.Parts.empty()) return;
  ui::Column(ctx).Gap(4).Children([&] {
    for (const core::Part& part : dict.Parts) {
      const std::string_view gloss =
          part.Entry && !part.Entry->Senses.empty() ? std::string_view(part.Entry->Senses.front()) : "—";
      ui::Row(ctx).Gap(8).AlignItems(ui::AlignStart).Children([&] {
        ui::Text(ctx, part.Word).FontSize(13).FontWeight(600).TextColor(p.accent).Width(80).SingleLine();
        ui::Text(ctx, gloss).FontSize(13).TextColor(p.text).Grow(1).MinWidth(0).MaxLines(1);
      });
    }
  });
}

// ---- the context blocks ----

namespace {

// prefix and message cut to n characters, written into out (kept by the card, so a
// failure shown pass after pass is not made again in fresh storage).
const std::string& failureLine(std::string& out, std::string_view prefix, std::string_view message, std::size_t n) {
  out.assign(prefix);
  appendCutRunes(out, message, n);
  return out;
}

// The text of the last line of kind k ("" when there is none).
std::string_view lastLine(const std::vector<core::ExplainLine>& lines, core::ExplainKind k) {
  // Searching from the end makes the last line win when an answer contains several of the same
  // kind. The view points into lines and is valid only as long as they are.
  for (auto it = lines.rbegin(); it != lines.rend(); ++it)
    if (it->Kind == k) return it->Text;
  return {};
}

// Said under an answer the card shows only part of.
void shownCutLine(ui::Context& ctx, const palette& p) {
  ui::Text(ctx, cutNote).FontSize(11).TextColor(p.tertiary);
}

void spinnerLine(ui::Context& ctx, float side, float gap, std::string_view text, float size, ui::Color colour) {
  ui::Row(ctx).Gap(gap).AlignItems(ui::AlignCenter).Children([&] {
    ui::Spinner(ctx).Size(side, side);
    ui::Text(ctx, text).FontSize(size).TextColor(colour);
  });
}

}  // namespace

void popup::context(ui::Context& ctx, const palette& p) {
  ui::Column(ctx).Gap(6).Children([&] {
    ui::Row(ctx).Gap(5).AlignItems(ui::AlignCenter).Children([&] {
      ui::Icon(ctx, icon("sparkles")).FontSize(12).TextColor(p.accent);
      ui::Text(ctx, "语境").FontSize(11).FontWeight(600).TextColor(p.secondary);
    });
    ui::Element body = ui::Column(ctx).Gap(6);
    // The card must not shrink while the first words are on their way.
    if (inProgress(ai)) body.MinHeight(60);
    body.Children([&] { contextBody(ctx, p); });
  });
}

void popup::contextBody(ui::Context& ctx, const palette& p) {
  // aiText changes its role with the state: the reason there is no explanation under aiNone, the
  // answer while streaming or done, and the error message after a failure. trText and ctxTrText
  // follow similar patterns.
  switch (ai) {
    case aiNone:
      // Without a reason to give there is nothing to say: an empty text would still
      // lay out one line high under the heading.
      if (!aiText.empty()) ui::Text(ctx, shownPart(aiText)).FontSize(12).TextColor(p.secondary);
      break;
    case aiPending:
      spinnerLine(ctx, 12, 7, "正在分析这个词在这里的意思…", 12.5f, p.secondary);
      break;
    case aiStreaming:
    case aiDone:
      // The answer is read as lines while it is still streaming, so the meaning can appear before
      // the explanation is complete.
      for (const core::ExplainLine& l : explanation()) {
        switch (l.Kind) {
          case core::ExplainMeaning:
            ui::Text(ctx, l.Text).FontSize(14.5f).FontWeight(600).TextColor(p.text);
            break;
          case core::ExplainExplanation:
            ui::Text(ctx, l.Text).FontSize(13).TextColor(p.text).LineHeight(1.4f);
            break;
          case core::ExplainSentence:
            break;  // shown under the context sentence
          default:
            ui::Text(ctx, l.Text).FontSize(13).TextColor(p.text);
        }
      }
      if (shownCut(aiText)) shownCutLine(ctx, p);
      break;
    case aiFailed:
      errorRow(ctx, failureLine(kept.aiFailure, "语境解释失败：", aiText, 160), p);
      break;
    default:
      break;
  }
}

void popup::contextBlock(ui::Context& ctx, const palette& p) {
  const std::string_view sentence = sentenceOf(capture);
  // A sentence that is just the word itself would only repeat the header.
  if (sentence.empty() || sentence == capture.Token) return;
  aiState state = aiNone;
  std::string_view text, provider;
  if (ctxTrOn && (ai == aiPending || ai == aiStreaming || ai == aiDone)) {
    text = lastLine(explanation(), core::ExplainSentence);
    // The explanation may carry the sentence's translation, so its line comes first. If the
    // explanation is done without one, the separate translation's state is used; if it is still
    // running, the sentence counts as pending. For example, aiStreaming without the line shows the
    // spinner, while aiDone without it and a failed ctxTr shows the failure line.
    state = !text.empty() ? aiDone : ai == aiDone ? ctxTr : aiPending;
  } else if (ctxTrOn) {
    state = ctxTr;
  }
  // An explanation that ended without its sentence line leaves the separate
  // translation to speak for the sentence, its text included.
  if (ctxTrOn && text.empty() && state == aiDone && ctxTr == aiDone) text = shownPart(ctxTrText), provider = ctxTrProvider;
  ui::Row(ctx).Gap(6).AlignItems(ui::AlignStart).Children([&] {
    ui::Icon(ctx, icon("quote")).FontSize(11).TextColor(p.tertiary);
    ui::Column(ctx).Gap(4).Grow(1).MinWidth(0).Children([&] {
      ui::Row(ctx).Gap(4).AlignItems(ui::AlignStart).Children([&] {
        // The spans come from a kept copy, so finding the word again is skipped while the
        // sentence, word and palette stay the same.
        ui::RichText(ctx, kept.sentence.of(sentence, capture.Token, p))
            .FontSize(12)
            .TextColor(p.secondary)
            .LineHeight(1.45f)
            .MaxLines(4)
            .Grow(1)
            .MinWidth(0);
        speakButton(ctx, "speak-sentence", sentence, capture.Lang, 12, p);
      });
      if (!text.empty()) {
        ui::Row(ctx).Gap(6).AlignItems(ui::AlignEnd).Children([&] {
          ui::Text(ctx, text).FontSize(12.5f).TextColor(p.text).LineHeight(1.45f).Grow(1).MinWidth(0).MaxLines(4);
          // provider is set only when the text came from the separate translation; a sentence line
          // taken from the explanation has no provider label.
          if (!provider.empty()) ui::Text(ctx, provider).FontSize(10).TextColor(p.tertiary).SingleLine();
        });
      } else if (state == aiPending) {
        spinnerLine(ctx, 10, 6, "正在翻译这句…", 11.5f, p.tertiary);
      } else if (state == aiFailed) {
        ui::Text(ctx, failureLine(kept.ctxTrFailure, "这句没翻译出来：", ctxTrText, 60))
            .FontSize(11)
            .TextColor(p.tertiary)
            .MaxLines(1);
      }
    });
  });
}

void popup::wordMeaning(ui::Context& ctx, const palette& p) {
  const std::string_view word = base::TrimSpace(capture.Token);
  if (word.empty()) return;
  std::string_view meaning, explanation;
  // The source depends on the model: without one the dictionary's first sense is used, and with
  // one the meaning and explanation lines of its answer.
  if (ai == aiNone) {
    if (dict.Main && !dict.Main->Senses.empty()) meaning = dict.Main->Senses.front();
  } else if (ai == aiStreaming || ai == aiDone) {
    // this-> is needed because the local variable explanation hides the method of that name.
    const std::vector<core::ExplainLine>& lines = this->explanation();
    meaning = lastLine(lines, core::ExplainMeaning);
    explanation = lastLine(lines, core::ExplainExplanation);
  }
  // An empty meaning leaves the box out, except while the model is pending, when the spinner takes
  // its place. A failed explanation therefore shows nothing here.
  if (meaning.empty() && ai != aiPending) return;
  ui::Column(ctx).Gap(3).Padding(8, 10, 8, 10).Radius(8).Background(p.fill).Children([&] {
    ui::Row(ctx).Gap(8).AlignItems(ui::AlignCenter).Children([&] {
      ui::Text(ctx, word).FontSize(13).FontWeight(650).TextColor(p.accent).SingleLine();
      if (!meaning.empty()) {
        ui::Text(ctx, meaning).FontSize(13).FontWeight(600).TextColor(p.text).Grow(1).MinWidth(0).MaxLines(2);
      } else {
        ui::Spinner(ctx).Size(10, 10);
        ui::Text(ctx, "正在看这个词在这里的意思…").FontSize(11.5f).TextColor(p.tertiary);
      }
    });
    if (!explanation.empty())
      ui::Text(ctx, explanation).FontSize(11.5f).TextColor(p.secondary).LineHeight(1.4f).MaxLines(3);
  });
}

// ---- the translation body ----

void popup::translationBody(ui::Context& ctx, const palette& p) {
  // In writing mode the result is a rewrite of the user's own text, so the word box, the highlight
  // in the source and the speak button are all left out.
  const bool writing = mode == modeWrite;
  if (!writing) wordMeaning(ctx, p);
  switch (tr) {
    case aiNone:
      ui::Text(ctx, shownPart(trText)).FontSize(12.5f).TextColor(p.secondary);
      break;
    case aiPending:
      spinnerLine(ctx, 12, 7, writing && writeKind == 1 ? "正在润色…" : "正在翻译…", 12.5f, p.secondary);
      break;
    case aiStreaming:
    case aiDone: {
      ui::Element t = ui::Text(ctx, shownPart(trText)).FontSize(14).TextColor(p.text).LineHeight(1.5f);
      // The writing aid's result is meant to be taken, in part if need be.
      if (writing) t.Selectable();
      if (shownCut(trText)) shownCutLine(ctx, p);
      break;
    }
    case aiFailed:
      // Up to 200 characters of the message are shown. In writing mode it stands without a prefix,
      // since "翻译失败" would be wrong for polishing.
      errorRow(ctx, failureLine(kept.trFailure, writing ? "" : "翻译失败：", trText, 200), p);
      break;
    default:
      break;
  }
  ui::Box(ctx).Height(1).Background(p.separator);
  ui::Row(ctx).Gap(6).AlignItems(ui::AlignStart).Children([&] {
    ui::Icon(ctx, icon("quote")).FontSize(11).TextColor(p.tertiary);
    if (writing) {
      ui::Text(ctx, source).FontSize(12).TextColor(p.secondary).LineHeight(1.45f).Grow(1).MinWidth(0);
      return;
    }
    ui::RichText(ctx, kept.source.of(source, capture.Token, p))
        .FontSize(12)
        .TextColor(p.secondary)
        .LineHeight(1.45f)
        .Grow(1)
        .MinWidth(0);
    speakButton(ctx, "speak-source", source, trSrc, 12, p);
  });
}

// ---- follow-up questions ----

namespace {

// label is what the button and the resulting entry show; question is the longer text passed to
// onAsk.
struct preset {
  const char* label;
  const char* question;
};
const preset kFollowUpPresets[] = {
    {"更多例句", "Give 3 more natural example sentences using this word with the same meaning as here."},
    {"近义词辨析", "What are the closest synonyms, and how do they differ from this word in this context?"},
    {"词源构词",
     "Explain the word's etymology or word formation (roots, prefixes, suffixes) briefly, to help remember it."},
    {"常见搭配", "List the most common collocations or phrases with this word, each with a short translation."},
};

// The presets' element keys ("ask-" and the label), made once: the view names the
// buttons on every pass.
const std::array<ui::Key, std::size(kFollowUpPresets)>& presetKeys() {
  static const std::array<ui::Key, std::size(kFollowUpPresets)> keys = [] {
    std::array<ui::Key, std::size(kFollowUpPresets)> k;
    for (std::size_t i = 0; i < k.size(); i++) k[i] = ui::Key(std::string("ask-") + kFollowUpPresets[i].label);
    return k;
  }();
  return keys;
}

}  // namespace

void popup::followUpBlock(ui::Context& ctx, const palette& p) {
  // This local value hides the method busy() and covers follow-ups only, so a question can be
  // asked while the explanation is still running.
  const bool busy = asking();
  ui::Box(ctx).Height(1).Background(p.separator);
  // Each follow-up needs its own failure string, and the list must be long enough before the loop
  // indexes it. It only grows here, so existing buffers are reused.
  if (kept.answerFailures.size() < followUps.size()) kept.answerFailures.resize(followUps.size());
  for (std::size_t i = 0; i < followUps.size(); i++) {
    if (i > 0) ui::Box(ctx).Height(4);
    const followUp& f = followUps[i];
    ui::Column(ctx).Gap(4).Children([&] {
      ui::Text(ctx, f.label).FontSize(11.5f).FontWeight(600).TextColor(p.accent);
      if (f.state == aiPending)
        spinnerLine(ctx, 10, 6, "正在想…", 11.5f, p.tertiary);
      else if (f.state == aiFailed)
        ui::Text(ctx, failureLine(kept.answerFailures[i], "没有回答：", f.answer, 120))
            .FontSize(11.5f)
            .TextColor(p.danger);
      else
        ui::Text(ctx, base::TrimSpace(shownPart(f.answer))).FontSize(12.5f).TextColor(p.text).LineHeight(1.45f).Selectable();
      if (f.state != aiPending && f.state != aiFailed && shownCut(f.answer)) shownCutLine(ctx, p);
    });
  }
  ui::Row(ctx).Gap(4).AlignItems(ui::AlignCenter).Children([&] {
    for (std::size_t i = 0; i < std::size(kFollowUpPresets); i++) {
      const preset& q = kFollowUpPresets[i];
      ctx.Key(presetKeys()[i]);
      ui::Element b = ui::ButtonBase(ctx).Height(22).PaddingX(8).Radius(11).Border(1, p.separator);
      b.Label(q.label).Disabled(busy);
      buttonFX(b, ui::Color{}, p.fill);
      b.Children([&] { ui::Text(ctx, q.label).FontSize(11.5f).TextColor(p.secondary).SingleLine(); });
      // The callback and both texts are copied into the closure because it runs after this pass.
      // label becomes the entry's heading and question the text to be answered.
      if (b.Clicked() && !busy && onAsk)
        post([cb = onAsk, label = std::string(q.label), question = std::string(q.question)] { cb(label, question); });
    }
  });
  ctx.Key("question");
  ui::Element field = ui::TextInput(ctx, &question).Placeholder("追问这个词…（回车发送）").Disabled(busy);
  if (field.Focused() && !keyed) {
    // The card shows without taking focus; typing needs it to be the key window,
    // once per showing.
    keyed = true;
    if (win) platform::FocusPanel(win->NativeHandle());
  }
  // A blank question is ignored, and one entered while an answer is running stays in the field.
  // The field is cleared only when the question is really sent, with the typed text serving as
  // both label and question.
  if (field.Submitted()) {
    const std::string q = trimmed(question);
    if (!q.empty() && !busy && onAsk) {
      question.clear();
      post([cb = onAsk, q] { cb(q, q); });
    }
  }
}

void popup::clippedNote(ui::Context& ctx, const palette& p) {
  ui::Row(ctx).Gap(5).AlignItems(ui::AlignCenter).Children([&] {
    ui::Icon(ctx, icon("info")).FontSize(11).TextColor(p.tertiary);
    ui::Text(ctx, "这段文字超出了截图识别的范围，前后可能还有内容").FontSize(11).TextColor(p.tertiary).SingleLine();
  });
}

const std::vector<ui::Span>& popup::keptSpans::of(std::string_view t, std::string_view w, const palette& p) {
  // The marked spans depend on the text, the word and the palette, so a change in any of them,
  // such as a switch to the dark appearance, rebuilds them. The returned reference shows new
  // content after such a rebuild and should not be held across calls.
  if (!set || t != text || w != word || !(p == pal)) {
    spans = highlightSpans(t, w, p);
    text = t;
    word = w;
    pal = p;
    set = true;
  }
  return spans;
}

const std::string& popup::shownLangLabel() {
  const std::string& src = mode == modeWord ? capture.Lang : trSrc;
  // The label is recomputed only when one of its two languages changes. The source language itself
  // depends on mode: the capture's in word mode, the translation's otherwise.
  if (!kept.langSet || kept.langSrc != src || kept.langTgt != trTgt) {
    kept.lang = langLabel();
    kept.langSrc = src;
    kept.langTgt = trTgt;
    kept.langSet = true;
  }
  return kept.lang;
}

// dict.Main must be set, as senses() checks before calling. At most four senses are split, and the
// split is repeated only when their texts change.
const std::vector<senseParts>& popup::shownSenses() {
  const std::vector<std::string>& all = dict.Main->Senses;
  const std::size_t n = std::min<std::size_t>(all.size(), 4);
  // The four-iterator form of equal also compares lengths, so going from three senses to four
  // counts as a change even if the first three are the same.
  if (!std::equal(all.begin(), all.begin() + std::ptrdiff_t(n), kept.senseTexts.begin(), kept.senseTexts.end())) {
    kept.senseTexts.assign(all.begin(), all.begin() + std::ptrdiff_t(n));
    kept.senses.clear();
    for (const std::string& s : kept.senseTexts) kept.senses.push_back(splitSense(s));
  }
  return kept.senses;
}

// Only the shown part is read, so text beyond popupTextLimit yields no meaning or sentence lines.
const std::vector<core::ExplainLine>& popup::explanation() { return explainLines.Read(shownPart(aiText)); }

void popup::topBar(ui::Context& ctx, const palette& p) {
  ui::Row(ctx).Gap(2).AlignItems(ui::AlignCenter).DragWindow().Children([&] {
    const std::span<const tab> tabs = mode == modeWrite ? std::span<const tab>(kWriteTabs) : kLookupTabs;
    ctx.Key(keys.tabs.of(capID));
    ui::Element track = ui::Row(ctx).Gap(2).AlignItems(ui::AlignCenter);
    ui::Element activeTab;
    track.Children([&] {
      for (const tab& t : tabs) {
        const bool available = modeAvailable(t.value);
        const bool active = mode == modeWrite ? writeKind == t.value : mode == t.value;
        // In writing mode t.value is a kind of writing and not a popupMode, so the result of
        // modeAvailable() has no bearing and both tabs stay enabled.
        const bool enabled = available || mode == modeWrite;
        ctx.Key(std::string("mode-") + t.label);
        ui::Element b = ui::ButtonBase(ctx).Height(22).PaddingX(9).Radius(6).Label(t.label).Disabled(!enabled);
        ui::Color want = p.tertiary;
        if (active) {
          want = p.text;
          activeTab = b;
        } else if (enabled) {
          want = p.secondary;
          hoverFill(b, ui::Color{}, p.fill.Alpha(0.6f));
        }
        const ui::Color fg = b.AnimateColor("fg", want, hoverAnimation());
        b.Children([&] {
          ui::Text(ctx, t.label).FontSize(12).FontWeight(active ? 650 : 500).TextColor(fg).SingleLine();
        });
        if (enabled && !active && b.Clicked()) {
          const int value = t.value;
          if (mode == modeWrite && onWriteKind)
            post([cb = onWriteKind, value] { cb(value); });
          else if (onMode)
            post([cb = onMode, value] { cb(value); });
        }
      }
    });
    // No tab matches when the current mode or kind is not in the table, and then there is nothing
    // to place the slider on.
    if (activeTab.Valid()) slider(track, activeTab, p.fill, 6);
    ui::Box(ctx).Grow(1);
    if (const std::string& label = shownLangLabel(); !label.empty())
      ui::Text(ctx, label).FontSize(11).TextColor(p.tertiary).SingleLine().PaddingX(4);
    ui::Element pin = iconButton(ctx, "pin", icon("pin"), pinned ? "已钉住，点一下取消" : "钉住：鼠标移开也不关闭", 22,
                                 13, p, pinned ? p.accent : p.tertiary);
    if (pin.Clicked()) {
      // Only the flag changes here; the extra pass redraws the pin and adds or removes the close
      // button, which exists only while the card is pinned.
      pinned = !pinned;
      ctx.Invalidate();
    }
    if (pinned) {
      ui::Element close = iconButton(ctx, "close", icon("x"), "关闭（esc）", 22, 13, p, p.tertiary);
      if (close.Clicked()) {
        // The close runs after this pass and holds a weak pointer, so it does not keep the popup
        // alive and does nothing if it has gone by then.
        post([weak = weak_from_this()] {
          if (auto self = weak.lock()) self->hide();
        });
      }
    }
  });
}

bool popup::modeAvailable(popupMode value) const {
  if (value == modeWord) return !base::TrimSpace(capture.Token).empty();
  if (value == modeSentence) return !modeTextOf(capture, modeSentence).empty();
  // The paragraph tab stays enabled while it is the current one. From other modes it needs a
  // paragraph that differs from the sentence: if the paragraph is exactly that one sentence,
  // switching would show the same text again.
  if (mode == modeParagraph) return true;
  return !capture.Paragraph.empty() && modeTextOf(capture, modeParagraph) != modeTextOf(capture, modeSentence);
}

std::string popup::langLabel() const {
  const std::string& src = mode == modeWord ? capture.Lang : trSrc;
  const std::string& tgt = trTgt;
  // Without both languages there is no label, and topBar then leaves its text out.
  if (src.empty() || tgt.empty()) return "";
  const core::Language a = core::LookupLang(src).first, b = core::LookupLang(tgt).first;
  // The name stands alone only when both the dictionary key and the language code agree; otherwise
  // both names are joined by an arrow, even if they are related variants.
  if (core::DictLangKey(src) == core::DictLangKey(tgt) && a.Code == b.Code) return a.Name;
  return a.Name + " → " + b.Name;
}

void popup::bottomBar(ui::Context& ctx, const palette& p) {
  ui::Row(ctx).Gap(6).AlignItems(ui::AlignCenter).Children([&] {
    kept.status.clear();
    appendStatusLine(kept.status);
    ui::Text(ctx, kept.status).FontSize(10.5f).TextColor(p.tertiary).Grow(1).MinWidth(0).SingleLine();

    // A rewrite the card holds only part of would replace the selection with that part.
    if (mode == modeWrite && tr == aiDone && onReplace && !shownCut(trText)) {
      ctx.Key("replace");
      ui::Element b = ui::ButtonBase(ctx).Height(20).PaddingX(8).Radius(5).Label("替换选中的文字");
      buttonFX(b, p.accent, p.accent.Mix(kWhite, 0.12f));
      b.Children([&] { ui::Text(ctx, "替换").FontSize(10.5f).FontWeight(600).TextColor(kWhite).SingleLine(); });
      if (b.Clicked()) post(onReplace);
    }
    // Copying waits for a finished translation, so a half-streamed text cannot be taken with this
    // button.
    if (mode != modeWord && tr == aiDone) {
      const char* label = copied ? "已复制" : mode == modeWrite ? "复制" : "复制译文";
      ctx.Key("copy");
      ui::Element b = ui::ButtonBase(ctx).Height(20).PaddingX(6).Radius(5).Label(label);
      buttonFX(b, ui::Color{}, p.fill);
      b.Children([&] {
        ui::Row(ctx).Gap(4).AlignItems(ui::AlignCenter).Children([&] {
          ui::Icon(ctx, icon("copy")).FontSize(11).TextColor(p.secondary);
          ui::Text(ctx, label).FontSize(10.5f).TextColor(p.secondary).SingleLine();
        });
      });
      if (b.Clicked()) {
        writeClipboard(trText);
        copied = true;
        // The changed label can alter the layout, so version is raised to have the card measured
        // again.
        version++;
        if (win) win->Invalidate();
      }
    }
    moreMenu(ctx, p);
    ui::Text(ctx, "esc").FontSize(10).TextColor(p.secondary).PaddingX(5).Radius(4).Border(1, p.separator);
  });
  if (!reportNote.empty()) ui::Text(ctx, reportNote).FontSize(10.5f).TextColor(p.secondary);
}

std::string popup::statusLine() const {
  std::string status;
  appendStatusLine(status);
  return status;
}

// Writes the app and capture method, then the elapsed time or, in writing mode, a note about the
// selection. With no app name, method "X" and 120 ms this gives "未知应用 · X · 120 ms". Outside word
// mode a known translation provider is added at the end. Appending lets bottomBar reuse its kept
// string.
void popup::appendStatusLine(std::string& out) const {
  const std::string_view app = capture.AppName.empty() ? std::string_view("未知应用") : capture.AppName;
  if (mode == modeWrite)
    fmt::format_to(std::back_inserter(out), "{} · 选中的文字（{}）", app, capture.Method);
  else
    fmt::format_to(std::back_inserter(out), "{} · {} · {} ms", app, capture.Method, elapsed);
  if (mode != modeWord && !trProvider.empty()) out.append(" · ").append(trProvider);
}

void popup::moreMenu(ui::Context& ctx, const palette& p) {
  ui::Element b = iconButton(ctx, "more", icon("ellipsis"), "更多", 22, 13, p, p.secondary);
  // The builder runs inside this call, in the pass after the menu was asked for
  // and again in the one after the choice, so the card is alive whenever it runs;
  // it reads the record then, which has not changed in between. One pointer: the
  // function holds no storage of its own.
  b.Menu([this](ui::Menu& m) {
    popup& s = *this;
    if (s.mode == modeWord) {
      if (m.Item("复制单词").Chosen()) writeClipboard(s.capture.Token);
      if (const std::string sentence = contextSentence(s.capture); !sentence.empty())
        if (m.Item("复制所在的句子").Chosen()) writeClipboard(sentence);
      // The handler is tested first, so without one the item is not created at all.
      if (s.onOpenVocab && m.Item("打开生词本").Chosen()) s.post(s.onOpenVocab);
    } else if (m.Item("复制原文").Chosen()) {
      writeClipboard(s.source);
    }
    m.Separator();
    ui::MenuItem report = m.Item("结果不对…");
    // Reporting is possible once: a reportNote already on the card disables the item, as does a
    // missing handler.
    report.Disabled(!(s.onReport && s.reportNote.empty()));
    if (report.Chosen()) s.post(s.onReport);
    if (m.Item("设置…").Chosen()) s.post(s.onSettings);
  });
}

}  // namespace zindrel
