// Text input on the drawing surface: the surface view is the input method's client. With
// a text-input client from the focused field every query and edit goes to it in UTF-16
// ranges (clamped to 2^31, the client's limit); without one the surface answers from its
// mirror of the field's text and selection and from the composition it keeps itself,
// and tells the content through events 10 (inserted) and 11 (composition), counted in
// characters of the field's text. Main thread only.
#include <algorithm>
#include <limits>
#include <string>

#include "base/utf8.hpp"
#include "ruvi/internal/darwin/surface.hpp"
#include "ruvi/internal/darwin/window.hpp"

namespace ruvi::darwin {
namespace {

using ID = objc::ID;
using SELh = objc::SEL;
using objc::BOOL;
using Kind = platform::SurfaceEventKind;

// Locations past this limit collapse onto it, so later signed arithmetic on a clamped value cannot
// overflow.
constexpr std::uint64_t kClientLimit = std::uint64_t{1} << 31;

nsRange notFound() { return {kNotFound, 0}; }

// A location plus a length that cannot wrap around.
std::uint64_t endOf(std::uint64_t location, std::uint64_t length) {
  // The test subtracts instead of adding, so it cannot wrap itself: with location 10 and a length
  // of the 64-bit maximum, the result saturates at the maximum instead of wrapping round to 9.
  return length > std::numeric_limits<std::uint64_t>::max() - location ? std::numeric_limits<std::uint64_t>::max()
                                                                         : location + length;
}

// An AppKit range as the client takes it.
platform::TextRange toClient(nsRange r) {
  // The client's range is start and end, not start and length. Both ends are clamped separately,
  // so {5, 3} becomes 5 to 8, and a location beyond the limit becomes an empty range at the limit.
  return {static_cast<std::int64_t>(std::min(r.Location, kClientLimit)),
          static_cast<std::int64_t>(std::min(endOf(r.Location, r.Length), kClientLimit))};
}
std::optional<platform::TextRange> replacementOf(nsRange r) {
  // kNotFound means that no replacement range was named. It has to be caught before toClient,
  // which would clamp it into an ordinary range.
  if (r.Location == kNotFound) return std::nullopt;
  return toClient(r);
}
// A client's range as AppKit takes it (a negative start is read as 0).
nsRange fromClient(platform::TextRange r) {
  // Turns start and end back into location and length. A range whose end lies before its start
  // gets length 0 rather than a huge unsigned number.
  return {static_cast<std::uint64_t>(std::max<std::int64_t>(r.Start, 0)),
          static_cast<std::uint64_t>(std::max<std::int64_t>(r.End - r.Start, 0))};
}

// Length in UTF-16 units: a character outside the basic plane counts as two, so "a" followed by an
// emoji gives 3.
std::uint64_t units(std::u32string_view chars) {
  std::uint64_t n = 0;
  for (char32_t c : chars) n += base::utf8::UTF16Len(c);
  return n;
}

// The mirror of the field: its characters, the selection a to b, and the composed text
// the input method sees (the composition in place of the selection).
struct mirror {
  std::u32string text, marked;
  std::size_t a = 0, b = 0;

  // The mirror is decoded from UTF-8 anew each time one is built, so it is a snapshot and does not
  // follow later changes to the surface.
  explicit mirror(const surface& s) : text(base::utf8::Decode(s.input.Text)), marked(base::utf8::Decode(s.marked)) {
    const auto n = static_cast<std::int64_t>(text.size());
    a = static_cast<std::size_t>(std::clamp<std::int64_t>(s.input.Start, 0, n));
    // Clamping to the text and then to a keeps 0 <= a <= b <= text size, which the substr calls
    // and the b - a subtractions rely on.
    b = std::max(a, static_cast<std::size_t>(std::clamp<std::int64_t>(s.input.End, 0, n)));
  }
  std::u32string composed() const {
    if (marked.empty()) return text;
    return text.substr(0, a) + marked + text.substr(b);
  }
  // UTF-16 offset at which the selection starts, and so also where the composition starts.
  std::uint64_t before() const { return units(std::u32string_view(text).substr(0, a)); }
};

// The characters of text covered by the first limit UTF-16 units (a unit inside a
// surrogate pair covers its character).
std::int64_t charsWithin(std::u32string_view text, std::uint64_t limit) {
  auto rem = static_cast<std::int64_t>(std::min(limit, kClientLimit));
  std::int64_t n = 0;
  for (char32_t c : text) {
    // For "a", an emoji and "b", a limit of 2 leaves one unit after "a"; the emoji takes two and
    // brings rem to -1, so the result is 2 characters, the same as for a limit of 3.
    if (rem <= 0) break;
    rem -= static_cast<std::int64_t>(base::utf8::UTF16Len(c));
    ++n;
  }
  return n;
}

platform::SurfaceEvent event(Kind kind, std::string text = {}) {
  platform::SurfaceEvent e;
  e.Kind = kind;
  e.Text = std::move(text);
  return e;
}

// Drops the composition on both sides, here and in the input context. It sends no composition
// event, unlike unmarkText.
void discardMarked(surface& s) {
  s.marked.clear();
  send(send(s.view, "inputContext"), "discardMarkedText");
}

// --- the view's methods -------------------------------------------------------------------

BOOL hasMarked(ID self, SELh) {
  auto s = surfaceOf(self);
  return s && s->hasMarkedText() ? 1 : 0;
}

nsRange markedRangeOf(ID self, SELh) {
  auto s = surfaceOf(self);
  return s ? s->markedRange() : notFound();
}

nsRange selectedRangeOf(ID self, SELh) {
  auto s = surfaceOf(self);
  return s ? s->selectedRange() : notFound();
}

void setMarked(ID self, SELh, ID text, nsRange selected, nsRange replacement) {
  if (auto s = surfaceOf(self)) s->setMarkedText(stringOf(text), selected, replacement);
}

void unmark(ID self, SELh) {
  if (auto s = surfaceOf(self)) s->unmarkText();
}

ID emptyArray(ID, SELh) { return nsArray({}); }

ID substringOf(ID self, SELh, nsRange r, nsRange* actual) {
  auto s = surfaceOf(self);
  return s ? s->substring(r.Location, r.Length, actual) : ID{};
}

void insert(ID self, SELh, ID text, nsRange replacement) {
  if (auto s = surfaceOf(self)) s->insertText(stringOf(text), replacement);
}

std::uint64_t indexForPoint(ID self, SELh, NSPoint p) {
  auto s = surfaceOf(self);
  if (!s || !s->input.Client) return kNotFound;
  // The point is wrapped in a rectangle of zero size so that the rectangle conversions can be
  // used: screen to window, then window to view, where a nil view stands for the window.
  const NSRect inWindow = msgSendRectWithRect(s->w->win, sel("convertRectFromScreen:"), NSRect{p, {0, 0}});
  const NSRect inView = msgSendRectWithRectID(self, sel("convertRect:fromView:"), inWindow, ID{});
  const std::optional<int> i = s->input.Client->IndexForPoint(inView.Origin.X, inView.Origin.Y);
  // A missing or negative index becomes kNotFound; a plain cast would turn -1 into a huge
  // position.
  return i && *i >= 0 ? static_cast<std::uint64_t>(*i) : kNotFound;
}

NSRect firstRect(ID self, SELh, nsRange r, nsRange* actual) {
  auto s = surfaceOf(self);
  if (!s) return {};
  // Without a client the answer is the caret's rectangle whatever range was asked for, and actual
  // is left untouched.
  platform::RectF rect = s->input.Caret;
  if (s->input.Client) {
    if (r.Location == kNotFound) return {};
    const platform::TextInputClient::Bounds b = s->input.Client->BoundsForRange(toClient(r));
    if (!b.Ok) return {};
    if (actual) *actual = fromClient(b.Actual);
    rect = b.Rect;
  }
  // A caret may have no width, so the rectangle is widened to at least one unit before it is
  // converted.
  rect.W = std::max(rect.W, 1.0);
  const NSRect inView{{rect.X, rect.Y}, {rect.W, rect.H}};
  const NSRect inWindow = msgSendRectWithRectID(self, sel("convertRect:toView:"), inView, ID{});
  return msgSendRectWithRect(s->w->win, sel("convertRectToScreen:"), inWindow);
}

// Swallows the editing commands AppKit derives from key presses, so they have no effect through
// this path.
void noCommand(ID, SELh, SELh) {}

}  // namespace

bool surface::hasMarkedText() {
  if (input.Client) return input.Client->MarkedRange().has_value();
  return !marked.empty();
}

nsRange surface::markedRange() {
  if (input.Client) {
    const auto r = input.Client->MarkedRange();
    return r ? fromClient(*r) : notFound();
  }
  if (marked.empty()) return notFound();
  const mirror m(*this);
  // With text "ab", the caret after "a" and a composition "xy", this gives {1, 2}.
  return {m.before(), units(m.marked)};
}

nsRange surface::selectedRange() {
  if (!input.Active) return notFound();
  if (input.Client) return fromClient(input.Client->Selection().Range);
  const mirror m(*this);
  // markedSel is relative to the composition, so the composition's start is added: two units
  // before it and a markedSel of {1, 0} give {3, 0}.
  if (!marked.empty()) return {endOf(m.before(), markedSel.Location), markedSel.Length};
  return {m.before(), units(std::u32string_view(m.text).substr(m.a, m.b - m.a))};
}

// Maps a UTF-16 range of the composed text, which the input method sees, to characters of the
// field's own text, which the events count in.
std::pair<std::int64_t, std::int64_t> surface::textRange(std::uint64_t location, std::uint64_t length) {
  const mirror m(*this);
  const std::u32string composed = m.composed();
  std::int64_t from = charsWithin(composed, location), to = charsWithin(composed, endOf(location, length));
  if (m.marked.empty()) return {from, to};
  // The composition (a to a + len) stands for the selection it replaces (a to b).
  const auto a = static_cast<std::int64_t>(m.a), b = static_cast<std::int64_t>(m.b);
  // Example: text "abcdef", selection 1 to 3 and composition "XYZ" show as "aXYZdef". Location 2
  // with length 3 covers "YZd", characters 2 to 5. The start lies inside the composition and maps
  // to 1; the end lies past it and maps to 5 - 3 + 2 = 4, so the field's "bcd" is meant.
  const auto len = static_cast<std::int64_t>(m.marked.size());
  auto map = [&](std::int64_t i, std::int64_t inside) {
    if (i <= a) return i;
    if (i < a + len) return inside;
    return i - len + (b - a);
  };
  // A start inside the composition moves back to a and an end inside it moves on to b, so a range
  // touching its interior takes in the whole replaced selection.
  return {map(from, a), map(to, b)};
}

ID surface::substring(std::uint64_t location, std::uint64_t length, nsRange* actual) {
  std::string text;
  if (input.Client) {
    auto [t, r] = input.Client->TextForRange(toClient({location, length}));
    if (actual) *actual = fromClient(r);
    text = std::move(t);
  } else {
    const std::u16string u = base::utf8::ToUTF16(base::utf8::Encode(mirror(*this).composed()));
    const std::uint64_t start = std::min<std::uint64_t>(location, u.size());
    // The end is counted from the clamped start: for "hello", location 3 and length 10 give {3,
    // 2}, and a location past the end gives an empty string.
    const std::uint64_t end = std::min<std::uint64_t>(endOf(start, length), u.size());
    if (actual) *actual = {start, end - start};
    text = base::utf8::FromUTF16(std::u16string_view(u).substr(start, end - start));
  }
  const ID str = darwin::send(alloc("NSAttributedString"), "initWithString:", nsString(text));
  // The string from alloc and init is owned here; autorelease gives up that ownership while
  // leaving it valid for the caller.
  return str ? autorelease(str) : ID{};
}

void surface::setMarkedText(const std::string& text, nsRange selected, nsRange replacement) {
  if (input.Client) {
    input.Client->SetMarkedText(replacementOf(replacement), text, toClient(selected));
    return;
  }
  platform::SurfaceEvent e = event(Kind::SetMarkedText, text);
  // The cap keeps the cast to a signed number from turning negative.
  const auto caretUnits = static_cast<std::int64_t>(std::min<std::uint64_t>(selected.Location, INT64_MAX));
  e.Caret = static_cast<int>(runesBefore(text, caretUnits));
  if (replacement.Location != kNotFound) {
    // This must run before marked is overwritten, because the range refers to the text as composed
    // with the old composition.
    const auto [from, to] = textRange(replacement.Location, replacement.Length);
    e.Replace = true;
    e.From = static_cast<int>(from);
    e.To = static_cast<int>(to);
  }
  // Stored before the event goes out, so a query made while it is handled already sees the new
  // composition.
  marked = text;
  markedSel = selected;
  send(e);
}

void surface::insertText(const std::string& text, nsRange replacement) {
  if (input.Client) {
    input.Client->ReplaceText(replacementOf(replacement), text);
    return;
  }
  platform::SurfaceEvent e = event(Kind::InsertText, text);
  if (replacement.Location != kNotFound) {
    // Worked out while the old composition is still in place; once marked is cleared, the same
    // offsets would map differently.
    const auto [from, to] = textRange(replacement.Location, replacement.Length);
    e.Replace = true;
    e.From = static_cast<int>(from);
    e.To = static_cast<int>(to);
  }
  // The composition is ended with an empty composition event before the insertion is sent, so the
  // receiver never holds both at once.
  if (!marked.empty()) {
    marked.clear();
    send(event(Kind::SetMarkedText));
  }
  // An empty text with a replacement range is a deletion and must be sent; without a range there
  // is nothing to do beyond ending the composition.
  if (!text.empty() || e.Replace) send(e);
}

void surface::unmarkText() {
  if (input.Client) {
    input.Client->UnmarkText();
    return;
  }
  // With no composition pending no event is sent, so repeated calls are harmless.
  if (marked.empty()) return;
  marked.clear();
  send(event(Kind::SetMarkedText));
}

void surface::SetTextInput(const platform::TextInputState& state) {
  // A reference, not a copy: the comparisons below must come before input is assigned, after which
  // old shows the new state.
  const platform::TextInputState& old = input;
  withPool([&] {
    // The composition belongs to the client it was begun with, so it is dropped while input still
    // holds the previous one. The other branches cover a field that starts refusing input methods
    // and a field that loses input in mid-composition.
    if (state.Client != old.Client && old.Active) {
      discardMarked(*this);
    } else if (old.Active && state.Active && state.NoInputMethod && !old.NoInputMethod) {
      discardMarked(*this);
    } else if (old.Active && !state.Active && !marked.empty()) {
      discardMarked(*this);
    }
    // A NaN never equals itself, so it counts as a change.
    const bool changed = state.Active != old.Active || !(state.Caret.X == old.Caret.X) ||
                         !(state.Caret.Y == old.Caret.Y) || !(state.Caret.W == old.Caret.W) ||
                         !(state.Caret.H == old.Caret.H);
    input = state;
    // Sent after input is replaced, so that when AppKit asks again for the character rectangle it
    // gets the new caret.
    if (state.Active && changed) darwin::send(darwin::send(view, "inputContext"), "invalidateCharacterCoordinates");
  });
}

void window::surfaceKeyChanged(bool key) {
  if (!surf || closed) return;
  // Focus events are sent just when the surface's view is the first responder; with another view
  // in that place, the window's key changes do not concern the surface.
  if (send(win, "firstResponder") != surf->view) return;
  surf->send(event(key ? Kind::FocusGained : Kind::FocusLost));
}

void appendTextMethods(std::vector<objc::MethodDef>& m) {
  // Pairs selectors with the functions above. Each function's parameters and return type must
  // match what AppKit passes for that selector, since the runtime calls it without checking.
  const std::vector<objc::MethodDef> text = {
      {sel("hasMarkedText"), hasMarked},
      {sel("markedRange"), markedRangeOf},
      {sel("selectedRange"), selectedRangeOf},
      {sel("setMarkedText:selectedRange:replacementRange:"), setMarked},
      {sel("unmarkText"), unmark},
      {sel("validAttributesForMarkedText"), emptyArray},
      {sel("attributedSubstringForProposedRange:actualRange:"), substringOf},
      {sel("insertText:replacementRange:"), insert},
      {sel("characterIndexForPoint:"), indexForPoint},
      {sel("firstRectForCharacterRange:actualRange:"), firstRect},
      {sel("doCommandBySelector:"), noCommand},
  };
  m.insert(m.end(), text.begin(), text.end());
}

}  // namespace ruvi::darwin
