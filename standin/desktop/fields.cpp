// Text fields: their values in UTF-16 units as accessibility counts them, focus,
// selections, writes over the selection, and the copy and paste of edit commands.
#include "standin/desktop/state.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "standin/desktop/desktop.h"
#include "standin/desktop/internal.hpp"

using zrd::Element;
using zrd::State;
using zrd::D;
using zrd::FindElement;
using zrd::ToUtf8;
using zrd::ValueOf;
using zrd::RangeInside;
using zrd::WriteOverSelection;
using zrd::Mutex;

namespace zrd {

// Strict decoding that stops at the first bad sequence. out may then hold the characters before
// it, so callers must not use it after false.
bool DecodeUtf8(const std::string& s, std::vector<char32_t>& out) {
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // n is the number of bytes that follow the lead byte, or -1 for a byte that cannot lead.
    int n = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
    if (n < 0 || i + size_t(n) >= s.size()) return false;
    // Keeps the payload bits of the lead byte. For C3 A9, n is 1 and the mask 0x1F, leaving 3; the
    // next byte makes it 0xE9.
    char32_t cp = n == 0 ? c : c & (0x3F >> n);
    for (int k = 1; k <= n; ++k) {
      unsigned char cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    static const char32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    // Refuses characters written longer than needed, such as C0 80 for 0, and surrogates, which
    // have no place in UTF-8.
    if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    out.push_back(cp);
    i += size_t(n) + 1;
  }
  return true;
}

std::u16string ToUtf16(const std::string& s) {
  std::vector<char32_t> cps;
  if (!DecodeUtf8(s, cps)) {
    // Text that is not UTF-8 is taken byte by byte, one unit each. The clear drops what was
    // decoded before the error.
    cps.clear();
    for (unsigned char c : s) cps.push_back(c);
  }
  std::u16string out;
  for (char32_t c : cps) {
    if (c >= 0x10000) {
      // Above 0xFFFF a character takes two units: 0x1F600 becomes D83D DE00, and so counts as 2 in
      // selections.
      out.push_back(char16_t(0xD800 + ((c - 0x10000) >> 10)));
      out.push_back(char16_t(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      out.push_back(char16_t(c));
    }
  }
  return out;
}

std::string ToUtf8(const std::u16string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    char32_t c = s[i];
    // A high unit followed by a low one makes one character, and ++i consumes the second. A half
    // without its partner, as when a selection cuts a pair, becomes U+FFFD.
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (s[++i] - 0xDC00);
    } else if (c >= 0xD800 && c < 0xE000) {
      c = 0xFFFD;
    }
    if (c < 0x80) {
      out += char(c);
    } else if (c < 0x800) {
      out += char(0xC0 | (c >> 6));
      out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += char(0xE0 | (c >> 12));
      out += char(0x80 | ((c >> 6) & 0x3F));
      out += char(0x80 | (c & 0x3F));
    } else {
      out += char(0xF0 | (c >> 18));
      out += char(0x80 | ((c >> 12) & 0x3F));
      out += char(0x80 | ((c >> 6) & 0x3F));
      out += char(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// An element without AXValue counts as an empty field.
std::u16string ValueOf(const Element& e) {
  auto it = e.text.find("AXValue");
  return it == e.text.end() ? std::u16string() : ToUtf16(it->second);
}

bool RangeInside(int64_t location, int64_t length, size_t size) {
  // Compares with the room left instead of adding, so huge values cannot overflow; checking
  // location first keeps the subtraction from wrapping. In 5 units, 5 and 0 fit, while 3 and 3 do
  // not, as only 2 remain.
  return location >= 0 && length >= 0 && uint64_t(location) <= size && uint64_t(length) <= size - uint64_t(location);
}

// Without a selection the text goes to the end. Afterwards an empty selection stands behind it:
// writing "ey" over units 1 to 3 of "hello" gives "heyo" with the caret at 3.
bool WriteOverSelection(Element& e, const std::string& utf8) {
  std::u16string v = ValueOf(e);
  int64_t at = e.hasSelection ? e.selLocation : int64_t(v.size());
  int64_t len = e.hasSelection ? e.selLength : 0;
  // Checked again here, because the value may have changed since the selection was set.
  if (!RangeInside(at, len, v.size())) return false;
  std::u16string with = ToUtf16(utf8);
  v.replace(size_t(at), size_t(len), with);
  e.text["AXValue"] = ToUtf8(v);
  e.hasSelection = true;
  e.selLocation = at + int64_t(with.size());
  e.selLength = 0;
  return true;
}

// Takes no lock, so the caller must hold Mutex(). The pasteboard work goes to detached threads,
// which outlast this call.
void EditCommand(const zrd_event& e) {
  constexpr uint64_t kCommand = 0x100000, kHeld = 0x20000 | 0x40000 | 0x80000 | kCommand;
  constexpr int64_t kKeyC = 8, kKeyV = 9;
  // Command has to be the only one of the kHeld keys down; flag bits outside kHeld do not matter.
  if (e.type != zrd_event_key_down || (e.flags & kHeld) != kCommand || (e.keycode != kKeyC && e.keycode != kKeyV))
    return;
  Desktop& d = D();
  const uint64_t field = d.focus;
  const Element* el = FindElement(field);
  if (!el || el->pid != d.frontmost) return;
  // Both threads compare this with resets later, so work begun before a reset does not touch the
  // state after it.
  const uint64_t era = resets;
  if (e.keycode == kKeyC) {
    // Returns before the pasteboard is cleared, so a copy with nothing selected leaves the old
    // content.
    if (d.copyOutcome == zrd_copy_ignored || !el->hasSelection || el->selLength == 0) return;
    const std::u16string v = ValueOf(*el);
    if (!RangeInside(el->selLocation, el->selLength, v.size())) return;
    // The text is taken now, so edits made during the delay do not alter what is copied.
    std::string text = ToUtf8(v.substr(size_t(el->selLocation), size_t(el->selLength)));
    const double delay = d.copyDelay;
    // The pasteboard is written as another application's copy, without the desktop's
    // lock (a reset in between drops it).
    std::thread([text = std::move(text), delay, era] {
      // Sleeps before the check, so that a reset during the delay is noticed.
      std::this_thread::sleep_for(std::chrono::duration<double>(delay));
      {
        std::lock_guard lock(Mutex());
        if (resets != era) return;
      }
      zrd_pasteboard_clear();
      const size_t item = zrd_pasteboard_add_item();
      zrd_pasteboard_set_data(item, "public.utf8-plain-text", text.data(), text.size());
    }).detach();
    return;
  }
  // The pasteboard is read without the lock: a promised type asks its writer.
  std::thread([field, era] {
    std::optional<std::string> text;
    // The first item that has plain text is used; the others are not joined to it.
    for (size_t i = 0, n = zrd_pasteboard_item_count(); i < n && !text; ++i) {
      const uint8_t* bytes = nullptr;
      size_t length = 0;
      if (zrd_pasteboard_data(i, "public.utf8-plain-text", &bytes, &length))
        text.emplace(reinterpret_cast<const char*>(bytes), length);
    }
    if (!text) return;
    // Only the element's number was captured, not its pointer, since the element may be gone by
    // now; it is looked up again under the lock.
    std::lock_guard lock(Mutex());
    if (resets != era) return;
    // Pasting is the application's own typing: the field's mode, which speaks of
    // accessibility writes, does not matter.
    if (Element* target = FindElement(field)) WriteOverSelection(*target, *text);
  }).detach();
}

}  // namespace zrd

extern "C" {

int zrd_set_focus(uint64_t element) {
  std::lock_guard lock(Mutex());
  D();
  // 0 is allowed and takes the focus away. An unknown element is refused and the focus stays.
  if (element != 0 && !FindElement(element)) return 0;
  State().focus = element;
  return 1;
}

uint64_t zrd_focused(void) {
  std::lock_guard lock(Mutex());
  return D().focus;
}

// Counts in UTF-16 units. A length of 0 is a caret, while a negative length removes the selection
// whatever the location.
int zrd_set_selection(uint64_t element, int64_t location, int64_t length) {
  std::lock_guard lock(Mutex());
  Element* e = FindElement(element);
  if (!e) return 0;
  if (length < 0) {
    e->hasSelection = false;
    return 1;
  }
  if (!RangeInside(location, length, ValueOf(*e).size())) return 0;
  e->hasSelection = true;
  e->selLocation = location;
  e->selLength = length;
  return 1;
}

int zrd_selection(uint64_t element, int64_t* location, int64_t* length) {
  std::lock_guard lock(Mutex());
  Element* e = FindElement(element);
  if (!e || !e->hasSelection) return 0;
  if (location) *location = e->selLocation;
  if (length) *length = e->selLength;
  return 1;
}

// The pointer is to a string kept in the element, replaced by the next successful call for it. A
// caret answers 1 with empty text.
int zrd_selected_text(uint64_t element, const char** utf8) {
  std::lock_guard lock(Mutex());
  Element* e = FindElement(element);
  if (!e || !e->hasSelection) return 0;
  std::u16string v = ValueOf(*e);
  if (!RangeInside(e->selLocation, e->selLength, v.size())) return 0;
  e->selectedCache = ToUtf8(v.substr(size_t(e->selLocation), size_t(e->selLength)));
  if (utf8) *utf8 = e->selectedCache.c_str();
  return 1;
}

int zrd_set_field_mode(uint64_t element, int mode) {
  std::lock_guard lock(Mutex());
  Element* e = FindElement(element);
  // The range test relies on the mode constants running from normal to value_unreadable.
  if (!e || mode < zrd_field_normal || mode > zrd_field_value_unreadable) return 0;
  e->mode = mode;
  return 1;
}

// An unknown element reads as normal, so the answer does not show that an element exists.
int zrd_field_mode(uint64_t element) {
  std::lock_guard lock(Mutex());
  Element* e = FindElement(element);
  return e ? e->mode : zrd_field_normal;
}

int zrd_replace_selection(uint64_t element, const char* utf8) {
  std::lock_guard lock(Mutex());
  Element* e = FindElement(element);
  if (!e || !utf8) return 0;
  // Reports success without writing, so a caller notices only by reading the value back.
  if (e->mode == zrd_field_ignores_writes) return 1;
  return WriteOverSelection(*e, utf8) ? 1 : 0;
}

void zrd_set_copy(int outcome, double delay) {
  std::lock_guard lock(Mutex());
  // Values other than zrd_copy_ignored count as zrd_copy_answers.
  D().copyOutcome = outcome == zrd_copy_ignored ? zrd_copy_ignored : zrd_copy_answers;
  D().copyDelay = delay > 0 ? delay : 0;
}

int zrd_set_advance(uint64_t element, double points) {
  std::lock_guard lock(Mutex());
  Element* e = FindElement(element);
  // Written as a negation so that NaN is refused along with negative widths; 0 is accepted.
  if (!e || !(points >= 0)) return 0;
  e->advance = points;
  return 1;
}

}  // extern "C"
