/*
 * Lets the platform's input method read and edit text by UTF-16 offsets into a virtual text: the
 * committed buffer with the composition inserted at the caret. Calls arrive at textInputAdapter,
 * which finds the focused element's live client or gives an empty answer. For built-in fields that
 * client is widgetTextInput: it first applies queued input in prepare(), converts units to
 * characters, edits the editor and publishes the result. The adapter then requests a frame, and
 * engine::updateTextInput tells the host when the input state has changed. Password fields expose
 * only the composition, with offsets starting at 0.
 */
#include "ruvi/ui/text/input_method.hpp"

#include <algorithm>

#include "base/log.hpp"
#include "base/utf8.hpp"
#include "ruvi/ui/text/editor.hpp"
#include "ruvi/ui/core/engine.hpp"
#include "ruvi/ui/text/textarea.hpp"
#include "ruvi/ui/text/textfield.hpp"
#include "ruvi/ui/paint/transform.hpp"
#include "ruvi/internal/text/boundaries.hpp"
#include "ruvi/internal/text/layout.hpp"

namespace ruvi::ui {

namespace utf8 = base::utf8;

// Counts the UTF-16 units of the first chars characters, stopping at the end of s when there are
// fewer. A character outside the basic plane takes two units, so "a" plus such a character gives 3
// for chars = 2.
int unitsOfChars(std::string_view s, int chars) {
  int units = 0;
  for (std::size_t i = 0; chars > 0 && i < s.size(); chars--) {
    auto d = utf8::DecodeRune(s, i);
    units += static_cast<int>(utf8::UTF16Len(d.rune));
    i += d.width;
  }
  return units;
}

// The inverse of unitsOfChars, rounding down. For "a", a surrogate pair and "b", unit 2 gives 1
// and unit 3 gives 2. A unit past the end gives the full character count.
int charsBeforeUnit(std::string_view s, int u) {
  int chars = 0, units = 0;
  for (std::size_t i = 0; i < s.size();) {
    auto d = utf8::DecodeRune(s, i);
    units += static_cast<int>(utf8::UTF16Len(d.rune));
    // A unit between the halves of a pair stands for the pair's character.
    if (units > u) break;
    chars++;
    i += d.width;
  }
  return chars;
}

namespace {

// The composition's place in the committed text: caret k and its unit offset cu,
// the composition's units n and characters cn.
struct imeComposition {
  int k, cu, n, cn;
};

// Computed anew on each call, because every edit can move the caret or change the composition.
imeComposition imeCompositionOf(const textEditor& ed) {
  int n = countUnits(ed.compose);
  return {ed.caret, ed.buf.utf16At(ed.caret), n, static_cast<int>(utf8::RuneCount(ed.compose))};
}

}  // namespace

// Maps a unit of the virtual text to a character of it. With "abcd", the caret at 2 and "xy"
// composed, the text reads "abxycd": unit 3 lies in the composition and gives 2 + 1, while unit 5
// is looked up as 3 in the buffer and gets the 2 composed characters added back.
int widgetTextInput::virtualRune(int u) const {
  auto c = imeCompositionOf(*ed);
  if (u <= c.cu || ed->compose.empty()) return ed->buf.runeAtUTF16(u);
  if (u <= c.cu + c.n) return c.k + charsBeforeUnit(ed->compose, u - c.cu);
  return ed->buf.runeAtUTF16(u - c.n) + c.cn;
}

// The inverse of virtualRune. With the caret at 2 in "abcd" and one surrogate pair composed,
// character 4 is buffer character 3, giving 3 + 2 = 5 units.
int widgetTextInput::virtualUnits(int r) const {
  auto c = imeCompositionOf(*ed);
  if (r <= c.k || c.cn == 0) return ed->buf.utf16At(r);
  if (r <= c.k + c.cn) return c.cu + unitsOfChars(ed->compose, r - c.k);
  return ed->buf.utf16At(r - c.cn) + c.n;
}

// Returns the text together with the range it really covers, which differs from the request when
// an offset is out of range or splits a surrogate pair.
std::pair<std::string, platform::TextRange> widgetTextInput::TextForRange(platform::TextRange r) {
  prepare();
  r = platform::NormalizeTextRange(r);
  const auto& C = ed->compose;
  // Only composed text is handed out for a password; the committed part is not read.
  if (ed->password) {
    int lo = charsBeforeUnit(C, static_cast<int>(r.Start)), hi = charsBeforeUnit(C, static_cast<int>(r.End));
    auto b0 = utf8::ByteOffset(C, lo), b1 = utf8::ByteOffset(C, hi);
    return {C.substr(b0, b1 - b0), {unitsOfChars(C, lo), unitsOfChars(C, hi)}};
  }
  int rs = virtualRune(static_cast<int>(r.Start)), re = virtualRune(static_cast<int>(r.End));
  platform::TextRange covered{virtualUnits(rs), virtualUnits(re)};
  const auto& b = ed->buf;
  std::string text;
  if (C.empty()) {
    text = rs == 0 && re == b.n ? b.string() : b.slice(rs, std::max(rs, re));
  } else {
    auto c = imeCompositionOf(*ed);
    // Up to three pieces are joined: before the caret, from the composition, and after it. For
    // "abcd" with "xy" composed at 2, characters 1 to 5 give "b", "xy" and "c", the last from
    // buffer offsets 2 to 3.
    if (rs < c.k) text += b.slice(rs, std::min(re, c.k));
    if (rs < c.k + c.cn && re > c.k) {
      auto b0 = utf8::ByteOffset(C, std::max(rs - c.k, 0)), b1 = utf8::ByteOffset(C, std::min(re - c.k, c.cn));
      text.append(C, b0, b1 - b0);
    }
    if (re > c.k + c.cn) text += b.slice(std::max(rs - c.cn, c.k), re - c.cn);
  }
  if (!utf8::Valid(text)) text = utf8::Sanitize(text);
  return {std::move(text), covered};
}

platform::TextSelection widgetTextInput::Selection() {
  prepare();
  if (!ed->compose.empty()) {
    // composeSelected counts from the start of the composition, so it is shifted to where the
    // composition stands in the virtual text.
    int base = ed->password ? 0 : ed->buf.utf16At(ed->caret);
    return {{base + ed->composeSelected.Start, base + ed->composeSelected.End}, false};
  }
  if (ed->password) return {};
  auto [s, e] = ed->selection();
  auto ranges = ed->selectedRanges();
  // The platform takes a single range, so of several selections the one touching the caret is
  // reported, or an empty one at the caret if none does.
  if (ranges.size() > 1) {
    s = e = ed->caret;
    for (const auto& g : ranges)
      if (g.Start <= ed->caret && ed->caret <= g.End) {
        s = g.Start, e = g.End;
        break;
      }
  }
  // The flag is true when the caret stands at the start of a non-empty selection, meaning it was
  // extended backwards.
  return {{ed->buf.utf16At(s), ed->buf.utf16At(e)}, ed->caret == s && e != s};
}

std::optional<platform::TextRange> widgetTextInput::MarkedRange() {
  prepare();
  if (ed->compose.empty()) return std::nullopt;
  int base = ed->password ? 0 : ed->buf.utf16At(ed->caret);
  int n = countUnits(ed->compose);
  return platform::TextRange{base, base + n};
}

// Passes an edit on to the owner of the text: a shared document is updated directly, while for a
// bound value only the difference is noted.
void widgetTextInput::publish() {
  if (ed->document) {
    if (ed->buf.root != ed->published.root) {
      // Another writer may have changed the document since it was loaded: keep
      // its text then, not this field's.
      auto [snap, ok] = ed->document->compareRestore(ed->published, ed->buf.root);
      if (ok)
        ed->published = snap;
      else
        ed->loadBuffer(snap);
    }
  } else if (ed->value && *ed->value != ed->buf.string()) {
    // Keeps the value from before the first unhandled edit; further edits must not overwrite it
    // while nativeDirty is set.
    if (!ed->nativeDirty) ed->nativeValue = *ed->value;
    ed->nativeDirty = true;
  }
  // Restarts the blink cycle from this moment, even if the text did not change.
  if (rt) rt->blinkStart = rt->now();
}

// Brings the editor up to date before a request is answered, because offsets from the platform
// would otherwise meet text that lacks the input still queued.
void widgetTextInput::prepare() {
  ed->syncBuffer();
  if (processing || ed->queue.empty()) return;
  state* st = nullptr;
  if (rt) {
    auto it = rt->states.find(id);
    // The queue is processed only while the element's state still holds this very editor.
    if (it == rt->states.end() || it->second->editor.get() != ed) return;
    st = it->second.get();
  }
  processing = true;
  // Resets the flag on every way out. While it is set, a nested prepare() returns after syncBuffer
  // instead of processing the queue again.
  struct processingReset {
    bool& p;
    ~processingReset() { p = false; }
  } reset{processing};
  ed->process(st);
  publish();
}

// Replaces the given range, else the composition, else inserts at the selection. Any composition
// has ended afterwards.
void widgetTextInput::ReplaceText(std::optional<platform::TextRange> r, const std::string& text) {
  prepare();
  if (ed->readOnly) return;
  if (r && !ed->password) {
    auto n = platform::NormalizeTextRange(*r);
    // Converted before commitCompose, while the offsets still have to count the composition as
    // text at the caret.
    int rs = virtualRune(static_cast<int>(n.Start)), re = virtualRune(static_cast<int>(n.End));
    const bool active = ed->compositionActive;
    ed->commitCompose();
    // A running composition already called record when it began in SetMarkedText.
    if (!active) ed->record(false);
    ed->replace(rs, re, text);
  } else if (!ed->compose.empty()) {
    // The composition is replaced by the text, not committed.
    ed->compose.clear();
    ed->replace(ed->caret, ed->caret, text);
  } else {
    ed->insert(text);
  }
  ed->compose.clear();
  ed->compositionActive = false;
  ed->composeCaret = 0;
  ed->composeSelected = {};
  ed->hasDesired = false;
  if (ed->area) areaReveal(ed->area);
  publish();
}

// A first call, or one with a range, starts a composition and deletes the text it replaces. Later
// calls only swap the composed text, which stays in ed->compose and out of the buffer until it is
// committed.
void widgetTextInput::SetMarkedText(std::optional<platform::TextRange> r, const std::string& text,
                                    platform::TextRange selected) {
  prepare();
  if (ed->readOnly) return;
  if (ed->compose.empty() || r) {
    auto [s, e] = ed->selection();
    if (r && !ed->password) {
      auto n = platform::NormalizeTextRange(*r);
      s = virtualRune(static_cast<int>(n.Start)), e = virtualRune(static_cast<int>(n.End));
    }
    // Read before commitCompose, which ends the composition this asks about.
    const bool had = ed->compositionActive && !ed->compose.empty();
    ed->commitCompose();
    if (!had) ed->record(false);
    ed->compositionActive = true;
    auto ranges = ed->selectedRanges();
    if (!r && ranges.size() > 1) {
      // Goes from the last range to the first, so that a deletion does not shift the ranges still
      // to be deleted.
      for (size_t k = ranges.size(); k-- > 0;) ed->replace(ranges[k].Start, ranges[k].End, "");
    } else if (s != e) {
      ed->replace(s, e, "");
    }
  }
  const int m = countUnits(text);
  auto sel = platform::NormalizeTextRange(selected);
  // The selection is relative to the new text and is limited to it: with 3 units, {-1, 9} becomes
  // 0 to 3.
  const int lo = std::min(static_cast<int>(std::max<std::int64_t>(sel.Start, 0)), m);
  const int hi = std::min(static_cast<int>(std::max<std::int64_t>(sel.End, 0)), m);
  // Snapped to character starts.
  const int loChars = charsBeforeUnit(text, lo), hiChars = charsBeforeUnit(text, hi);
  ed->compose = text;
  ed->composeSelected = {unitsOfChars(text, loChars), unitsOfChars(text, hiChars)};
  // The caret is kept in characters, while composeSelected above is in UTF-16 units.
  ed->composeCaret = hiChars;
  if (ed->area) areaReveal(ed->area);
  publish();
}

std::shared_ptr<const text::Layout> widgetTextInput::layout() {
  if (!ed->layout) return nullptr;
  text::System* sys = rt ? rt->text : nullptr;
  if (!sys) return ed->layout;
  // The input method may ask between frames, after an edit the field has not
  // laid out yet: its answers must match the text it was just given.
  if (ed->buf.version != ed->layoutVersion || ed->compose != ed->layoutCompose ||
      ed->password != ed->layoutPassword || sys->Generation() != ed->layoutGeneration) {
    // Starts from the parameters of the last layout, so that only text and spans differ from what
    // the field was laid out with.
    text::Params p = ed->layout->Params;
    p.Text = ed->displayText();
    p.Spans.clear();
    if (!ed->password) {
      inputSpans styled;
      rangeSpans(*ed, 0, ed->buf.n, styled);
      p.Spans = styled.key;
    }
    ed->shapeInput(*sys, p);
  }
  return ed->layout;
}

// Gives the rectangle of the range's first grapheme, or a caret one point wide when the range is
// empty, in the element's own coordinates. covered tells which part the rectangle answers for, so
// the caller can ask again for the rest.
widgetTextInput::bounds widgetTextInput::BoundsForRange(platform::TextRange r) {
  prepare();
  if (!rt) return {};
  auto it = rt->states.find(id);
  if (it == rt->states.end() || it->second->editor.get() != ed) return {};
  const state& st = *it->second;
  const auto n = platform::NormalizeTextRange(r);
  const int lo = static_cast<int>(n.Start), hi = static_cast<int>(n.End);
  // Password offsets count within the composition, so the virtual mapping does not fit; the
  // caret's position is used instead.
  const int s = ed->password ? ed->caret + ed->composeCaret : virtualRune(lo);
  std::shared_ptr<const text::Layout> held;
  int rel = s;
  float yOff = 0;
  if (area* a = ed->area) {
    // A text area lays out each paragraph by itself: the paragraph holding the
    // committed offset, in its own layout's offsets.
    if (a->version == 0) return {};
    const int k = ed->caret, cn = static_cast<int>(utf8::RuneCount(ed->compose));
    // Takes the composition out of the offset: with the caret at 4 and 2 characters composed, 3
    // stays 3, 5 lies inside and becomes 4, and 8 becomes 6.
    const int committed = std::clamp(s <= k ? s : std::max(k, s - cn), 0, ed->buf.n);
    const int para = ed->buf.para(committed);
    held = a->paraLayout(para);
    rel = s - ed->buf.start(para);
    // The composition is laid out in the caret's paragraph. A later paragraph's layout does not
    // contain it, so its length is taken off again.
    if (cn > 0 && ed->buf.para(std::clamp(k, 0, ed->buf.n)) < para) rel -= cn;
    yOff = static_cast<float>(a->hs.top(para) - a->scroll);
  } else {
    held = layout();
  }
  if (!held) return {};
  const text::Layout& lay = *held;
  const int count = static_cast<int>(lay.Runes.size());
  rel = std::clamp(rel, 0, count);
  // At a soft wrap one offset has two places, the end of a line and the start of the next. The
  // editor's affinity decides only for the offset where the caret is.
  const text::Affinity aff = s == ed->caret + ed->composeCaret ? ed->caretAffinity : text::Downstream;
  const auto box = lay.CaretAt({rel, aff});
  const float dx = ed->originX - ed->scrollX, dy = ed->originY + yOff;
  bounds out{{box.x + dx, box.top + dy, 1, box.height}, {virtualUnits(s), virtualUnits(s)}, false};
  if (hi > lo && rel < count) {
    text::Boundaries g;
    g.Reset(lay.Runes);
    // Stops at the end of the grapheme or of the range, whichever comes first. Adding rel - s
    // turns a virtual offset into one of this layout.
    const int end = std::min(g.NextGrapheme(rel), virtualRune(hi) + rel - s);
    const auto rects = lay.Selection(rel, end);
    if (!rects.empty()) {
      const auto& f = rects.front();
      out.rect = {f.X + dx, f.Y + dy, f.W, f.H};
      out.covered = {virtualUnits(s), virtualUnits(s + end - rel)};
    }
  }
  if (ed->password) {
    const int units = countUnits(ed->compose);
    out.covered = {std::min(lo, units), std::min(hi, units)};
  }
  const Rect& b = out.rect;
  // Valid only if the rectangle overlaps the element's box; one scrolled out of view, or merely
  // touching an edge, is not.
  out.ok = b.Y + b.H > 0 && b.Y < st.h && b.X + b.W > 0 && b.X < st.w;
  return out;
}

std::optional<int> widgetTextInput::IndexForPoint(Point p) {
  prepare();
  if (ed->password) return std::nullopt;
  if (area* a = ed->area) {
    if (a->version == 0) return std::nullopt;  // never laid out
    return virtualUnits(a->documentPositionAt(p.X, p.Y).Index);
  }
  const auto lay = layout();
  if (!lay) return std::nullopt;
  // Undoes the origin and scroll offsets that BoundsForRange adds.
  const auto pos = lay->PositionAt(p.X - ed->originX + ed->scrollX, p.Y - ed->originY);
  return virtualUnits(pos.Index);
}

// Commits the composed text but keeps compositionActive as it was, so a ReplaceText with a range
// that follows does not call record a second time.
void widgetTextInput::UnmarkText() {
  prepare();
  const bool active = ed->compositionActive;
  ed->commitCompose();
  ed->compositionActive = active;
  publish();
}

// ---- custom clients ----

node* node::HandleTextInput(std::shared_ptr<TextInputClient> client) {
  textClient = std::move(client);
  if (textClient) {
    flags |= flagFocusable | flagHover;
    Cursor(ui::Cursor::Text);
  }
  return this;
}

node* node::HandleTextInput(const TextInputClient&) {
  // The engine keeps the client across frames: only a pointer can be kept.
  base::Fatal("ui: HandleTextInput requires a pointer client");
}

Element Element::HandleTextInput(std::shared_ptr<TextInputClient> client) const {
  return apply([&](ui::node* n) { n->HandleTextInput(std::move(client)); });
}

Element Element::HandleTextInput(const TextInputClient& client) const {
  return apply([&](ui::node* n) { n->HandleTextInput(client); });
}

// ---- the platform's side: the adapter and the text-input state ----

namespace {

// The element's client, or none when the adapter is stale.
TextInputClient* liveClient(textInputAdapter& a) {
  engine* rt = a.rt;
  if (!rt || rt->closed || !rt->windowFocus() || rt->focused != a.id) return nullptr;
  auto it = rt->states.find(a.id);
  if (it == rt->states.end()) return nullptr;
  state& st = *it->second;
  if (st.textAdapter.get() != &a || !st.textClient || (st.flags & flagDisabled)) return nullptr;
  return st.textClient.get();
}

// The element's offset comes first, then its world transform if one is set.
Rect toWindow(const state& st, Rect r) {
  r.X += st.x, r.Y += st.y;
  return st.world.Set ? transformRect(st.world, r) : r;
}

platform::RectF widened(Rect r) { return {r.X, r.Y, r.W, r.H}; }

}  // namespace

platform::TextInputClient::Bounds textInputAdapter::BoundsForRange(platform::TextRange r) {
  ui::TextInputClient* c = liveClient(*this);
  if (!c) return {};
  const auto b = c->BoundsForRange(r);
  return {widened(toWindow(*rt->states.at(id), b.rect)), b.covered, b.ok};
}

std::optional<int> textInputAdapter::IndexForPoint(double x, double y) {
  ui::TextInputClient* c = liveClient(*this);
  if (!c) return std::nullopt;
  const state& st = *rt->states.at(id);
  // A transform without an inverse, such as a scale of 0, has no local point to ask about.
  if (!st.world.Inverse().second) return std::nullopt;
  return c->IndexForPoint(st.local(static_cast<float>(x), static_cast<float>(y)));
}

std::optional<platform::TextRange> textInputAdapter::MarkedRange() {
  ui::TextInputClient* c = liveClient(*this);
  if (!c) return std::nullopt;
  auto m = c->MarkedRange();
  if (m) *m = platform::NormalizeTextRange(*m);
  return m;
}

void textInputAdapter::ReplaceText(std::optional<platform::TextRange> r, const std::string& text) {
  if (ui::TextInputClient* c = liveClient(*this)) {
    c->ReplaceText(r, text);
    changed();
  }
}

platform::TextSelection textInputAdapter::Selection() {
  ui::TextInputClient* c = liveClient(*this);
  if (!c) return {};
  auto sel = c->Selection();
  sel.Range = platform::NormalizeTextRange(sel.Range);
  return sel;
}

void textInputAdapter::SetMarkedText(std::optional<platform::TextRange> r, const std::string& text,
                                     platform::TextRange selected) {
  if (ui::TextInputClient* c = liveClient(*this)) {
    c->SetMarkedText(r, text, selected);
    changed();
  }
}

std::pair<std::string, platform::TextRange> textInputAdapter::TextForRange(platform::TextRange r) {
  ui::TextInputClient* c = liveClient(*this);
  if (!c) return {};
  return c->TextForRange(platform::NormalizeTextRange(r));
}

void textInputAdapter::UnmarkText() {
  if (ui::TextInputClient* c = liveClient(*this)) {
    c->UnmarkText();
    changed();
  }
}

// Inside a frame no further one is requested, but the host is told of the new caret either way.
void textInputAdapter::changed() {
  if (!rt->inFrame) rt->requestFrame();
  rt->updateTextInput();
}

// Commits what is still composed when input moves to another client. It does not use liveClient,
// which gives nothing once the element has lost focus.
void textInputAdapter::release() {
  if (!rt) return;
  auto it = rt->states.find(id);
  if (it == rt->states.end()) return;
  state& st = *it->second;
  if (st.textAdapter.get() != this || !st.textClient) return;
  if (st.textClient->MarkedRange()) st.textClient->UnmarkText();
}

// Builds the input state from the focused element and sends it to the host only if it differs from
// the last one.
void engine::updateTextInput() {
  platform::TextInputState s;
  state* st = focusedState();
  if (st && st->textClient && windowFocus() && !(st->flags & flagDisabled) && (!st->editor || !st->editor->readOnly)) {
    s.Active = true;
    s.Client = st->textAdapter;
    s.NoInputMethod = st->noIME;
    if (st->textAdapter) {
      const auto pos = st->textAdapter->Selection().Caret();
      const auto b = st->textAdapter->BoundsForRange({pos, pos});
      // When the caret's bounds are not visible, a strip at the element's left edge over its full
      // height stands in.
      s.Caret = b.Ok ? b.Rect : widened(toWindow(*st, {0, 0, 1, st->h}));
    }
  } else if (st && !st->editor && st->input && st->takesText && windowFocus()) {
    // An element that takes text through its input handler gets an active state without a client,
    // so the platform has no text to query.
    s.Active = true;
    s.NoInputMethod = st->noIME;
    s.Caret = widened(toWindow(*st, st->caret));
  }
  const auto& last = ime.state;
  if (s.Active == last.Active && s.Caret == last.Caret && s.Text == last.Text && s.Start == last.Start &&
      s.End == last.End && s.Client == last.Client && s.NoInputMethod == last.NoInputMethod)
    return;
  // The old client is released while ime.state still describes it, so its composition is committed
  // before the host hears of the new one.
  if (s.Client != last.Client)
    if (auto* old = dynamic_cast<textInputAdapter*>(last.Client.get())) old->release();
  ime.state = s;
  ime.base = 0;
  if (host) host->setTextInput(s);
}

}  // namespace ruvi::ui
