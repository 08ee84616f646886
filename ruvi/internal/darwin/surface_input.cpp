// Input on the drawing surface: every pointer press, move, wheel step, key, modifier
// change and Edit-menu command that reaches RuviSurfaceView becomes one SurfaceEvent in
// view points with framework keys and modifiers, handed synchronously to the window's
// handler. The backend keeps only what AppKit does not: Control-click as the right
// button, the last plain left press (drags start from it) and whether the pointer is in.
#include <array>
#include <unordered_map>

#include "base/utf8.hpp"
#include "ruvi/internal/darwin/surface.hpp"
#include "ruvi/internal/darwin/window.hpp"

namespace ruvi::darwin {
namespace {

using ID = objc::ID;
using SELh = objc::SEL;
using Kind = platform::SurfaceEventKind;

// The value KBGetLayoutType returns for ISO keyboards; physicalKey() compares against it.
constexpr std::uint32_t kISOLayout = 0x49534F20;  // 'ISO '

// The platform's virtual key codes of keys with a name.
const std::unordered_map<std::uint16_t, platform::Key>& namedKeys() {
  // Built on first use and never freed, so it stays valid for events that arrive while the program
  // exits.
  static const auto* t = new std::unordered_map<std::uint16_t, platform::Key>{
      {36, 1},   {76, 1},   {48, 4},   {49, 5},   {51, 3},   {53, 2},   {117, 6},  {114, 7},  {115, 8},  {119, 9},
      {116, 10}, {121, 11}, {123, 12}, {124, 13}, {125, 15}, {126, 14}, {122, 16}, {120, 17}, {99, 18},  {118, 19},
      {96, 20},  {97, 21},  {98, 22},  {100, 23}, {101, 24}, {109, 25}, {103, 26}, {111, 27}, {110, 39}};
  return *t;
}

// ANSI key codes to the key at that place on a US layout.
const std::unordered_map<std::uint16_t, platform::Key>& physicalKeys() {
  // Letters run from 50 to 75 in alphabetical order and digits from 40 to 49. Code 0 is a real
  // key, the letter A, so an absent code has to be told by the failed look-up.
  static const auto* t = new std::unordered_map<std::uint16_t, platform::Key>{
      // letters
      {0, 50}, {11, 51}, {8, 52}, {2, 53}, {14, 54}, {3, 55}, {5, 56}, {4, 57}, {34, 58}, {38, 59}, {40, 60},
      {37, 61}, {46, 62}, {45, 63}, {31, 64}, {35, 65}, {12, 66}, {15, 67}, {1, 68}, {17, 69}, {32, 70}, {9, 71},
      {13, 72}, {7, 73}, {16, 74}, {6, 75},
      // digits
      {29, 40}, {18, 41}, {19, 42}, {20, 43}, {21, 44}, {23, 45}, {22, 46}, {26, 47}, {28, 48}, {25, 49},
      // punctuation
      {27, 28}, {24, 29}, {43, 30}, {47, 31}, {44, 32}, {41, 33}, {39, 34}, {33, 35}, {30, 36}, {42, 37}, {50, 38}};
  return *t;
}

// Null once the surface has left the backend's table, so late events are dropped. The returned
// pointer owns the surface, which keeps it alive in a handler even if the content closes the
// window during send().
std::shared_ptr<surface> live(ID view) { return surfaceOf(view); }

// The button comes from the caller, because pointer() may have turned a Control-click into button
// 1.
void mouse(surface& s, Kind kind, ID ev, int button) {
  platform::SurfaceEvent e;
  e.Kind = kind;
  s.location(ev, e.X, e.Y);
  e.Button = button;
  e.Clicks = static_cast<int>(sendInt(ev, "clickCount"));
  e.Mods = eventMods(ev);
  s.send(e);
}

void sideButton(surface& s, Kind kind, bool back, platform::Modifiers mods) {
  // Drags with a side button arrive here as moves and give no event, since a key has no
  // counterpart to them.
  if (kind != Kind::ButtonPress && kind != Kind::ButtonRelease) return;
  platform::SurfaceEvent e;
  e.Kind = kind == Kind::ButtonPress ? Kind::KeyPress : Kind::KeyRelease;
  e.Key = back ? platform::KeyBack : platform::KeyForward;
  e.Mods = mods;
  s.send(e);
}

// The one body of the ten pointer-button selectors.
template <int B, Kind K>
void pointer(ID self, SELh, ID ev) {
  auto s = live(self);
  if (!s) return;
  int button = B;
  if (B == 2) {
    const std::int64_t n = sendInt(ev, "buttonNumber");
    // Buttons 3 and 4 are back and forward and become key events, without touching focus or the
    // last press. Any higher number is reported as the middle button: 5 becomes 2.
    if (n == 3 || n == 4) {
      sideButton(*s, K, n == 3, eventMods(ev));
      return;
    }
    button = static_cast<int>(std::min<std::int64_t>(n, 2));
  }
  // Decided at the press and kept until the release, so letting go of Control in between does not
  // change the button: press, drag and release all report 1.
  if (B == 0 && K == Kind::ButtonPress) s->ctrlClick = (eventMods(ev) & platform::ModControl) != 0;
  if (B == 0 && s->ctrlClick) button = 1;
  if (K == Kind::ButtonPress) {
    // Only a press still counted as left gets here, so a Control-click leaves the drag's starting
    // event alone. The window's record owns a reference to the event, hence the release of the old
    // one and the retain of the new.
    if (button == 0) {
      release(s->w->lastMouseDown);
      s->w->lastMouseDown = retain(ev);
    }
    // Comes before the press is sent, so the content hears of a focus change first.
    send(s->w->win, "makeFirstResponder:", self);
  }
  mouse(*s, K, ev, button);
  // Cleared after sending, so the release itself still goes out as the right button.
  if (B == 0 && K == Kind::ButtonRelease) s->ctrlClick = false;
}

void entered(ID self, SELh, ID) {
  auto s = live(self);
  if (!s) return;
  // Entering sends no event of its own; the content learns of the pointer from the next move.
  s->inside = true;
  s->applyCursor();
}

void exited(ID self, SELh, ID) {
  auto s = live(self);
  if (!s) return;
  s->inside = false;
  platform::SurfaceEvent e;
  e.Kind = Kind::PointerLeave;
  s->send(e);
}

void cursorUpdate(ID self, SELh, ID) {
  if (auto s = live(self)) s->applyCursor();
}

void scrollWheel(ID self, SELh, ID ev) {
  auto s = live(self);
  if (!s) return;
  platform::SurfaceEvent e;
  e.Kind = Kind::Scroll;
  s->location(ev, e.X, e.Y);
  double dx = msgSendFloat(ev, sel("scrollingDeltaX")), dy = msgSendFloat(ev, sel("scrollingDeltaY"));
  e.Precise = sendBool(ev, "hasPreciseScrollingDeltas");
  // Wheels without precise deltas count in lines, which become 40 points each: a step of 1 gives
  // DY -40, while a precise delta of 3.5 gives -3.5. The sign is turned in both cases.
  if (!e.Precise) {
    dx *= 40;
    dy *= 40;
  }
  e.DX = -dx;
  e.DY = -dy;
  e.Mods = eventMods(ev);
  s->send(e);
}

void keyDown(ID self, SELh, ID ev) {
  auto s = live(self);
  if (!s) return;
  const platform::Modifiers mods = eventMods(ev);
  // Chords with Control or Command are never text, so Command-C in a focused field goes out as a
  // key press only.
  const bool textTarget = s->input.Active && !(mods & (platform::ModControl | platform::ModCommand));
  const bool useIM = textTarget && !s->input.NoInputMethod;
  // While the input method is composing, keys belong to it and the content gets no key press. This
  // is asked before interpretKeyEvents: runs, since that call may begin or end the composition.
  const bool sendKey = !useIM || !sendBool(self, "hasMarkedText");
  if (sendKey) {
    platform::SurfaceEvent e;
    e.Kind = Kind::KeyPress;
    e.Key = eventKey(ev);
    e.PhysicalKey = physicalKey(ev);
    e.Mods = mods;
    e.Repeat = sendBool(ev, "isARepeat");
    // The key press goes out before the text it produces. The route was fixed above, so a handler
    // that changes the text input now affects only later keys.
    s->send(e);
  }
  if (useIM) {
    // AppKit answers through the view's text input methods, so the text arrives by way of the
    // input method.
    send(self, "interpretKeyEvents:", nsArray({ev}));
  } else if (textTarget) {
    const std::string text = typedChars(stringOf(send(ev, "characters")));
    // A field without an input method gets the characters directly; the not-found location means
    // that no range is to be replaced. Return and the arrow keys leave nothing after filtering and
    // insert no text.
    if (!text.empty()) s->insertText(text, nsRange{kNotFound, 0});
  }
}

void keyUp(ID self, SELh, ID ev) {
  auto s = live(self);
  if (!s) return;
  platform::SurfaceEvent e;
  // Sent during a composition as well, so the content can see a release whose press went to the
  // input method.
  e.Kind = Kind::KeyRelease;
  e.Key = eventKey(ev);
  e.PhysicalKey = physicalKey(ev);
  e.Mods = eventMods(ev);
  s->send(e);
}

void flagsChanged(ID self, SELh, ID ev) {
  auto s = live(self);
  if (!s) return;
  platform::SurfaceEvent e;
  e.Kind = Kind::ModifiersChanged;
  // Carries the full set now held, not the key that changed.
  e.Mods = eventMods(ev);
  s->send(e);
}

void editCommand(ID self, const char* name) {
  auto s = live(self);
  if (!s) return;
  platform::SurfaceEvent e;
  e.Kind = Kind::EditCommand;
  e.Text = name;
  s->send(e);
}

template <const char* Name>
void edit(ID self, SELh, ID) {
  editCommand(self, Name);
}

// Named arrays, because a string literal cannot be a template argument. The texts are what the
// content receives in Text, so they need not match the selectors: pasteAsPlainText: gives
// pasteAndMatchStyle.
constexpr char kCopy[] = "copy", kCut[] = "cut", kPaste[] = "paste", kSelectAll[] = "selectAll", kUndo[] = "undo",
               kRedo[] = "redo", kDelete[] = "delete", kPastePlain[] = "pasteAndMatchStyle";

ID hitTest(ID self, SELh cmd, NSPoint p) {
  // Where an embedded web view shows and no native content covers it, the surface
  // declines the press: AppKit gives it to the clip view below.
  if (auto s = surfaceOf(self); s && !s->placed.empty()) {
    // AppKit passes the point in the superview's coordinates, while webViewAt() is asked in the
    // view's own.
    const NSPoint at = msgSendPointWithPointID(self, sel("convertPoint:fromView:"), p, send(self, "superview"));
    if (s->webViewAt(at.X, at.Y)) return {};
  }
  return sendSuperPoint(self, "RuviSurfaceView", cmd, p);
}

}  // namespace

platform::Modifiers eventMods(ID ev) {
  // Bits 17 to 20 are Shift, Control, Option and Command; other bits, such as Caps Lock, are
  // dropped.
  const auto flags = static_cast<std::uint64_t>(sendInt(ev, "modifierFlags"));
  platform::Modifiers m = 0;
  if (flags & (1u << 17)) m |= platform::ModShift;
  if (flags & (1u << 18)) m |= platform::ModControl;
  if (flags & (1u << 19)) m |= platform::ModOption;
  if (flags & (1u << 20)) m |= platform::ModCommand;
  return m;
}

platform::Key namedKey(std::uint16_t code) {
  const auto it = namedKeys().find(code);
  return it == namedKeys().end() ? platform::KeyNone : it->second;
}

platform::Key eventKey(ID ev) {
  const auto code = static_cast<std::uint16_t>(sendInt(ev, "keyCode"));
  // Named keys go by their code and the rest by the character the layout gives. On a French layout
  // code 12 types an a and yields key 50, though physicalKey() reports 66 for that place.
  if (const platform::Key k = namedKey(code)) return k;
  const std::u32string chars = base::utf8::Decode(stringOf(send(ev, "charactersIgnoringModifiers")));
  return chars.empty() ? platform::KeyNone : platform::KeyForRune(chars.front());
}

platform::Key physicalKey(ID ev) {
  const auto code = static_cast<std::uint16_t>(sendInt(ev, "keyCode"));
  // These two codes change places with the keyboard's shape. On ISO, 10 is the key left of 1 and
  // 50 the extra key beside left Shift, which has no US counterpart; elsewhere 50 is the
  // backquote.
  if (code == 10 || code == 50) {
    const keyboardAPI& api = keyboard();
    const ID cg = send(ev, "CGEvent");
    std::int64_t type = cg ? api.CGEventGetIntegerValueField(cg.ptr(), 10) : 0;
    // Falls back to the last keyboard used when the event has no CGEvent or does not name a type.
    if (type == 0) type = api.LMGetKbdType();
    if (api.KBGetLayoutType(static_cast<std::int16_t>(type)) == kISOLayout) {
      return code == 10 ? platform::KeyBackquote : platform::KeyNone;
    }
  }
  if (const platform::Key k = namedKey(code)) return k;
  const auto it = physicalKeys().find(code);
  return it == physicalKeys().end() ? platform::KeyNone : it->second;
}

std::string stringOf(ID obj) {
  if (!obj) return "";
  // Input methods may pass an attributed string, which answers to string; a plain one does not and
  // is used as it is.
  return goString(respondsTo(obj, "string") ? send(obj, "string") : obj);
}

std::string typedChars(std::string_view text) {
  std::string out;
  for (char32_t c : base::utf8::Decode(text)) {
    // Drops control characters, Delete and the private range AppKit uses for function keys, where
    // Left Arrow is U+F702.
    if (c < 0x20 || c == 0x7F || (c >= 0xF700 && c <= 0xF8FF)) continue;
    base::utf8::Append(out, c);
  }
  return out;
}

std::int64_t runesBefore(std::string_view text, std::int64_t units) {
  const std::u16string u16 = base::utf8::ToUTF16(text);
  // AppKit counts in UTF-16 units, the framework in code points. For an a, an emoji and a b, which
  // take 4 units, 3 units give 2 and 99 is clamped to 4 and gives 3. Negative offsets give 0.
  const auto n = static_cast<std::size_t>(std::clamp<std::int64_t>(units, 0, static_cast<std::int64_t>(u16.size())));
  return static_cast<std::int64_t>(base::utf8::Decode(base::utf8::FromUTF16(std::u16string_view(u16).substr(0, n))).size());
}

void appendInputMethods(std::vector<objc::MethodDef>& m) {
  m.emplace_back(sel("hitTest:"), hitTest);
  // The first template argument is the button family, where 2 stands for all further buttons and
  // is resolved from the event. Moves without a button share the left family and so report button
  // 0.
  const std::vector<objc::MethodDef> input = {
      {sel("mouseDown:"), pointer<0, Kind::ButtonPress>},
      {sel("mouseUp:"), pointer<0, Kind::ButtonRelease>},
      {sel("mouseDragged:"), pointer<0, Kind::PointerMove>},
      {sel("rightMouseDown:"), pointer<1, Kind::ButtonPress>},
      {sel("rightMouseUp:"), pointer<1, Kind::ButtonRelease>},
      {sel("rightMouseDragged:"), pointer<1, Kind::PointerMove>},
      {sel("otherMouseDown:"), pointer<2, Kind::ButtonPress>},
      {sel("otherMouseUp:"), pointer<2, Kind::ButtonRelease>},
      {sel("otherMouseDragged:"), pointer<2, Kind::PointerMove>},
      {sel("mouseMoved:"), pointer<0, Kind::PointerMove>},
      {sel("mouseEntered:"), entered},
      {sel("mouseExited:"), exited},
      {sel("cursorUpdate:"), cursorUpdate},
      {sel("scrollWheel:"), scrollWheel},
      {sel("keyDown:"), keyDown},
      {sel("keyUp:"), keyUp},
      {sel("flagsChanged:"), flagsChanged},
      {sel("copy:"), edit<kCopy>},
      {sel("cut:"), edit<kCut>},
      {sel("paste:"), edit<kPaste>},
      {sel("selectAll:"), edit<kSelectAll>},
      {sel("undo:"), edit<kUndo>},
      {sel("redo:"), edit<kRedo>},
      {sel("delete:"), edit<kDelete>},
      {sel("pasteAsPlainText:"), edit<kPastePlain>},
  };
  // Appended, so methods the caller has already collected stay in the list.
  m.insert(m.end(), input.begin(), input.end());
}

}  // namespace ruvi::darwin
