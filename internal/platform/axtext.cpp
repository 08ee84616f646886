#include "internal/platform/axtext.hpp"

#include <algorithm>
#include <mutex>
#include <unordered_set>
#include <vector>

#include "base/log.hpp"
#include "base/text.hpp"
#include "base/utf8.hpp"
#include "internal/core/tokens.hpp"
#include "internal/platform/wordpick.hpp"

namespace zindrel::platform {

namespace {

constexpr float kMessagingTimeout = 0.25f;
constexpr std::int64_t kWindowBefore = 1500;  // UTF-16 units fetched before the pointer
constexpr std::int64_t kWindowUnits = 3000;   // and at most this many in all
constexpr double kWordReach = 4;              // pointer distance to a text range's word box
constexpr double kFrameReach = 2;             // to a one-word element's frame
constexpr double kCharReach = 3;              // to the character box of web text
constexpr int kAncestors = 3;                 // tried with text ranges after the element
constexpr int kWebLevels = 12;                // elements walked for web text
constexpr int kWebWindow = 3000;              // code points of a paragraph analysed
constexpr long kSInt64Type = 4;               // CFNumber type of a signed 64-bit integer

// Releases the reference it holds when it goes out of scope.
class Owned {
 public:
  explicit Owned(CFTypeRef ref = nullptr) : ref_(ref) {}
  ~Owned() { release(ref_); }
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  CFTypeRef get() const { return ref_; }
  explicit operator bool() const { return ref_ != nullptr; }
  // Hands the reference over and holds next instead.
  void reset(CFTypeRef next) {
    release(ref_);
    ref_ = next;
  }

 private:
  CFTypeRef ref_;
};

// The value of a number as a signed 64-bit integer; -1 for null or anything else.
std::int64_t numberValue(CFTypeRef ref) {
  const Api& a = api();
  std::int64_t n = -1;
  if (!ref || a.CFGetTypeID(ref) != a.CFNumberGetTypeID() || !a.CFNumberGetValue(ref, kSInt64Type, &n)) return -1;
  return n;
}

core::Rect toRect(const cgRect& r) { return {r.Origin.X, r.Origin.Y, r.Size.W, r.Size.H}; }

// A rectangle answer (code 3) with both sides positive.
std::optional<core::Rect> boxOf(CFTypeRef answer) {
  auto [r, ok] = axRead<cgRect>(answer, axRectType);
  if (!ok || !(r.Size.W > 0) || !(r.Size.H > 0)) return std::nullopt;
  return toRect(r);
}

// The parameterised attribute asked with the point (x, y).
CFTypeRef atPoint(CFTypeRef el, std::string_view name, double x, double y, std::int32_t* code = nullptr) {
  Owned point(axNewValue(axPointType, cgPoint{x, y}));
  CFTypeRef out = nullptr;
  const std::int32_t err = api().AXUIElementCopyParameterizedAttributeValue(el, axName(name), point.get(), &out);
  if (code) *code = err;
  if (err != 0) {
    release(out);
    return nullptr;
  }
  return out;
}

// The parameterised attribute asked with a text range.
CFTypeRef forRange(CFTypeRef el, std::string_view name, std::int64_t location, std::int64_t length) {
  Owned range(axNewValue(axRangeType, cfRange{location, length}));
  return axParam(el, name, range.get());
}

std::mutex manualMu;
std::unordered_set<std::int32_t>& manualSet() {
  static auto* set = new std::unordered_set<std::int32_t>;  // lives for the process
  return *set;
}

}  // namespace

std::string boxText(const core::Rect& r) { return fmt::format("{{X:{} Y:{} W:{} H:{}}}", r.X, r.Y, r.W, r.H); }

base::Result<core::Capture> CaptureAX(double x, double y) {
  if (auto st = ensureLoaded(); !st) return base::Fail(st.error());
  const Api& a = api();
  Owned system(a.AXUIElementCreateSystemWide());
  a.AXUIElementSetMessagingTimeout(system.get(), kMessagingTimeout);

  CFTypeRef found = nullptr;
  const std::int32_t code =
      a.AXUIElementCopyElementAtPosition(system.get(), static_cast<float>(x), static_cast<float>(y), &found);
  Owned el(code == 0 ? found : nullptr);
  if (code != 0) release(found);
  if (code != 0 || !el) return base::Fail(base::Errorf("光标处没有可访问的元素（AXError {}）", code));

  // Takes effect for later requests to the application, not for this element.
  std::int32_t pid = 0;
  if (a.AXUIElementGetPid(el.get(), &pid) == 0) enableManualAccessibility(pid);

  if (auto c = axTextInElement(el.get(), x, y)) return *c;
  if (auto c = axWebText(el.get(), x, y)) return *c;
  if (auto c = axSingleToken(el.get(), x, y)) return *c;

  std::vector<std::string> roles{axString(el.get(), "AXRole")};
  for (int level = 0; level < kAncestors; ++level) {
    CFTypeRef parent = axAttr(el.get(), "AXParent");
    el.reset(parent);
    if (!el) break;
    roles.push_back(axString(el.get(), "AXRole"));
    if (auto c = axTextInElement(el.get(), x, y)) return *c;
  }
  el.reset(nullptr);
  if (base::DebugEnabled()) debugAXElement(x, y);
  return base::Fail(base::Errorf("元素不支持按位置取字（{}）", base::Join(roles, " < ")));
}

std::optional<core::Capture> axTextInElement(CFTypeRef el, double x, double y) {
  std::int64_t loc = 0;
  {
    Owned answer(atPoint(el, "AXRangeForPosition", x, y));
    auto [range, ok] = axRead<cfRange>(answer.get(), axRangeType);
    // A negative place is no place in the text (and would overflow the window's start).
    if (!ok || range.Location < 0) return std::nullopt;
    loc = range.Location;
  }
  std::int64_t n = -1;
  {
    Owned count(axAttr(el, "AXNumberOfCharacters"));
    n = numberValue(count.get());
  }

  // A window around the pointer, so a long document is never fetched whole.
  const std::int64_t start = std::max<std::int64_t>(loc - kWindowBefore, 0);
  const std::int64_t length = n < 0 ? kWindowUnits : std::min(n - start, kWindowUnits);
  if (length <= 0) return std::nullopt;
  std::string text;
  {
    Owned answer(forRange(el, "AXStringForRange", start, length));
    auto [s, ok] = goString(answer.get());
    if (!ok) return std::nullopt;
    text = std::move(s);
  }

  const std::u32string runes = base::utf8::Decode(text);
  const int at = std::clamp<std::int64_t>(core::UTF16ToRune(text, static_cast<int>(loc - start)), 0,
                                          static_cast<std::int64_t>(runes.size()));
  const bool cutEnd = n < 0 || n > start + length;
  const Excerpt trimmed = trimEdges(runes, start > 0, cutEnd, at);
  const int dropped = at - trimmed.Pos;

  std::optional<FromText> picked = fromText(trimmed.Text, trimmed.Pos, "AX");
  if (!picked) return std::nullopt;

  // The word's range in the element's whole text, not in the window.
  const std::int64_t base = start + core::RuneToUTF16(text, dropped);
  const int before = core::RuneToUTF16(trimmed.Text, picked->Start);
  const int upTo = core::RuneToUTF16(trimmed.Text, picked->End);
  Owned answer(forRange(el, "AXBoundsForRange", base + before, upTo - before));
  if (std::optional<core::Rect> box = boxOf(answer.get())) {
    picked->Capture.WordRect = *box;
    // The text under the pointer is not this word.
    if (!box->Contains(x, y, kWordReach)) return std::nullopt;
  }
  return std::move(picked->Capture);
}

std::optional<core::Capture> axSingleToken(CFTypeRef el, double x, double y) {
  std::string text = axString(el, "AXValue");
  if (text.empty()) text = axString(el, "AXTitle");
  std::optional<std::string> word = singleToken(text);
  if (!word) return std::nullopt;
  Owned pos(axAttr(el, "AXPosition"));
  Owned size(axAttr(el, "AXSize"));
  auto [p, havePos] = axRead<cgPoint>(pos.get(), axPointType);
  auto [s, haveSize] = axRead<cgSize>(size.get(), axSizeType);
  if (!havePos || !haveSize) return std::nullopt;
  const core::Rect frame{p.X, p.Y, s.W, s.H};
  if (!frame.Contains(x, y, kFrameReach)) return std::nullopt;
  core::Capture c;
  c.Token = std::move(*word);
  c.Line = std::string(base::TrimSpace(text));
  c.Method = "AX";
  c.WordRect = frame;
  return c;
}

void enableManualAccessibility(std::int32_t pid) {
  if (!ensureLoaded()) return;
  {
    std::lock_guard lock(manualMu);
    if (!manualSet().insert(pid).second) return;
  }
  const Api& a = api();
  Owned app(a.AXUIElementCreateApplication(pid));
  if (app) a.AXUIElementSetAttributeValue(app.get(), axName("AXManualAccessibility"), a.kCFBooleanTrue);
}

void debugAXElement(double x, double y) {
  const Api& a = api();
  Owned system(a.AXUIElementCreateSystemWide());
  CFTypeRef found = nullptr;
  if (a.AXUIElementCopyElementAtPosition(system.get(), static_cast<float>(x), static_cast<float>(y), &found) != 0 ||
      !found) {
    release(found);
    return;
  }
  Owned el(found);
  for (int level = 0; level <= kAncestors && el; ++level) {
    std::vector<std::string> names;
    CFTypeRef list = nullptr;
    if (a.AXUIElementCopyParameterizedAttributeNames(el.get(), &list) != 0) list = nullptr;
    Owned held(list);
    const long count = list ? a.CFArrayGetCount(list) : 0;
    for (long i = 0; i < count; ++i) {
      auto [name, ok] = goString(a.CFArrayGetValueAtIndex(list, i));
      if (!ok) continue;
      if (base::HasPrefix(name, "AX")) name.erase(0, 2);
      names.push_back(std::move(name));
    }
    base::Debugf("AX 第 {} 层 {}（{}）文字 {} 字，带参数属性：{}", level, axString(el.get(), "AXRole"),
                 axString(el.get(), "AXSubrole"), base::utf8::RuneCount(axString(el.get(), "AXValue")),
                 base::Join(names, " "));
    el.reset(axAttr(el.get(), "AXParent"));
  }
}

// Web text.

CFTypeRef markerRange(CFTypeRef el, CFTypeRef a, CFTypeRef b) {
  const id pair[2] = {const_cast<void*>(a), const_cast<void*>(b)};
  return axParam(el, "AXTextMarkerRangeForUnorderedTextMarkers", nsArray(pair));
}

std::string markerString(CFTypeRef el, CFTypeRef range) {
  if (!range) return "";
  Owned answer(axParam(el, "AXStringForTextMarkerRange", range));
  std::string text = goString(answer.get()).first;
  // The page's no-break spaces are spaces to everything that reads the text.
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\xC2' && i + 1 < text.size() && text[i + 1] == '\xA0') {
      out += ' ';
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::optional<core::Rect> markerBounds(CFTypeRef el, CFTypeRef range) {
  if (!range) return std::nullopt;
  Owned answer(axParam(el, "AXBoundsForTextMarkerRange", range));
  return boxOf(answer.get());
}

WebAttempt webTextAt(CFTypeRef el, double x, double y) {
  WebAttempt out;
  std::int32_t code = 0;
  Owned marker(atPoint(el, "AXTextMarkerForPosition", x, y, &code));
  if (code != 0 || !marker) {
    base::Debugf("文本标记：AXTextMarkerForPosition 失败（AXError {}）", code);
    return out;
  }

  // The character at the marker must be the one under the pointer: a point in the margin
  // beside a paragraph still gets the nearest marker.
  if (Owned next(axParam(el, "AXNextTextMarkerForTextMarker", marker.get())); next) {
    Owned ch(markerRange(el, marker.get(), next.get()));
    next.reset(nullptr);
    if (std::optional<core::Rect> box = markerBounds(el, ch.get()); box && !box->Contains(x, y, kCharReach)) {
      out.Reason = fmt::format("光标不在字上（字框 {}）", boxText(*box));
      return out;
    }
  }

  Owned para(axParam(el, "AXParagraphTextMarkerRangeForTextMarker", marker.get()));
  if (!para) {
    out.Reason = "取不到段落范围";
    return out;
  }
  const std::string text = markerString(el, para.get());
  Owned first(axParam(el, "AXStartTextMarkerForTextMarkerRange", para.get()));
  if (!first || base::TrimSpace(text).empty()) {
    out.Reason = "段落是空的";
    return out;
  }
  Owned head(markerRange(el, first.get(), marker.get()));
  first.reset(nullptr);
  const std::string prefix = markerString(el, head.get());
  head.reset(nullptr);
  if (!base::HasPrefix(text, prefix)) {
    out.Reason = "段落开头到光标的文字对不上";
    return out;
  }
  const int offset = static_cast<int>(base::utf8::RuneCount(prefix));

  const Excerpt window = clipAround(text, offset, kWebWindow);
  std::optional<FromText> picked = fromText(window.Text, window.Pos, "AX");
  if (!picked) {
    out.Reason = fmt::format("段落里光标处（第 {} 字）没有词", window.Pos);
    return out;
  }
  if (Owned word(axParam(el, "AXRightWordTextMarkerRangeForTextMarker", marker.get())); word) {
    if (std::optional<core::Rect> box = markerBounds(el, word.get())) picked->Capture.WordRect = *box;
  }
  out.Capture = std::move(picked->Capture);
  out.Ok = true;
  return out;
}

std::optional<core::Capture> axWebText(CFTypeRef el, double x, double y) {
  Owned cur(api().CFRetain(el));
  for (int level = 0; level < kWebLevels && cur; ++level) {
    const std::string role = axString(cur.get(), "AXRole");
    WebAttempt attempt = withPool([&] { return webTextAt(cur.get(), x, y); });
    if (attempt.Ok) return std::move(attempt.Capture);
    if (!attempt.Reason.empty()) base::Debugf("文本标记（{}）：{}", role, attempt.Reason);
    if (role == "AXWebArea") break;  // the page's root was tried
    cur.reset(axAttr(cur.get(), "AXParent"));
  }
  return std::nullopt;
}

}  // namespace zindrel::platform
