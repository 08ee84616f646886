// Text of elements laid out in character boxes, ranges over it, and the text positions
// of web areas.
#include "standin/desktop/state.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "standin/desktop/desktop.h"
#include "standin/desktop/internal.hpp"

using zrd::Element;
using zrd::FindElement;
using zrd::Contains;
using zrd::DecodeUtf8;
using zrd::ToUtf8;
using zrd::ValueOf;
using zrd::RangeInside;
using zrd::Mutex;

namespace {

struct Box {
  double x = 0, y = 0, w = 0, h = 0;
};

// The element's value laid out: one box per code point, on lines from the frame's top
// left, advance apart; a line feed (a box without width) starts the next line.
struct Laid {
  std::vector<char32_t> cps;
  std::vector<Box> boxes;
  std::vector<int64_t> units;  // UTF-16 offset of each code point, then the total
  Box end;                     // the caret place after the last character
};

std::vector<char32_t> CodePoints(const std::string& s) {
  std::vector<char32_t> cps;
  if (!DecodeUtf8(s, cps)) {
    cps.clear();
    for (unsigned char c : s) cps.push_back(c);
  }
  return cps;
}

Laid Lay(const Element& e) {
  Laid l;
  if (auto it = e.text.find("AXValue"); it != e.text.end()) l.cps = CodePoints(it->second);
  const double lh = e.lineHeight > 0 ? e.lineHeight : e.frame[3];
  double x = e.frame[0], y = e.frame[1];
  int64_t u = 0;
  for (char32_t c : l.cps) {
    l.units.push_back(u);
    u += c >= 0x10000 ? 2 : 1;
    if (c == U'\n') {
      l.boxes.push_back({x, y, 0, lh});
      x = e.frame[0];
      y += lh;
      continue;
    }
    l.boxes.push_back({x, y, e.advance, lh});
    x += e.advance;
  }
  l.units.push_back(u);
  l.end = {x, y, 0, lh};
  return l;
}

// The code point holding UTF-16 offset u (the second unit of a pair maps to the pair).
size_t CodePointOf(const Laid& l, int64_t u) {
  return size_t(std::upper_bound(l.units.begin(), l.units.end(), u) - l.units.begin()) - 1;
}

bool Hit(const Box& b, double x, double y) { return b.w > 0 && x >= b.x && x < b.x + b.w && y >= b.y && y < b.y + b.h; }

constexpr size_t kNone = size_t(-1);

// The character whose box holds the point, else the nearest one on the point's line,
// else the nearest one (as a text view places a point in its margins); kNone when no
// character has a box.
size_t NearestChar(const Laid& l, double x, double y) {
  size_t best = kNone;
  double bestLine = 1e300, bestAny = 1e300;
  bool onLine = false;
  for (size_t i = 0; i < l.boxes.size(); ++i) {
    const Box& b = l.boxes[i];
    if (b.w <= 0) continue;
    if (Hit(b, x, y)) return i;
    const double dx = x < b.x ? b.x - x : std::max(0.0, x - (b.x + b.w));
    const double dy = y < b.y ? b.y - y : std::max(0.0, y - (b.y + b.h));
    if (y >= b.y && y < b.y + b.h) {
      if (dx < bestLine) {
        bestLine = dx;
        best = i;
        onLine = true;
      }
    } else if (!onLine && dx * dx + dy * dy < bestAny) {
      bestAny = dx * dx + dy * dy;
      best = i;
    }
  }
  return best;
}

// Grows out to hold b (out is b itself when nothing was merged yet).
void Merge(Box& out, const Box& b, bool& any) {
  if (!any) {
    out = b;
    any = true;
    return;
  }
  const double x0 = std::min(out.x, b.x), y0 = std::min(out.y, b.y);
  out = {x0, y0, std::max(out.x + out.w, b.x + b.w) - x0, std::max(out.y + out.h, b.y + b.h) - y0};
}

// The union of the boxes (with a width) of code points [a, b); false when there is none.
bool UnionOf(const Laid& l, size_t a, size_t b, Box& out) {
  bool any = false;
  for (size_t i = a; i < b && i < l.boxes.size(); ++i) {
    const Box& c = l.boxes[i];
    if (c.w <= 0) continue;
    Merge(out, c, any);
  }
  return any;
}

void PutBox(const Box& b, double* xywh) {
  xywh[0] = b.x;
  xywh[1] = b.y;
  xywh[2] = b.w;
  xywh[3] = b.h;
}

std::string Utf8Of(const std::vector<char32_t>& cps, size_t a, size_t b) {
  std::u16string u;
  for (size_t i = a; i < b && i < cps.size(); ++i) {
    char32_t c = cps[i];
    if (c >= 0x10000) {
      u.push_back(char16_t(0xD800 + ((c - 0x10000) >> 10)));
      u.push_back(char16_t(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      u.push_back(char16_t(c));
    }
  }
  return ToUtf8(u);
}

thread_local std::string answer;  // text answers stay valid until the thread's next one

bool HasRole(const Element& e, const char* role) {
  auto it = e.text.find("AXRole");
  return it != e.text.end() && it->second == role;
}

void ParagraphsUnder(uint64_t id, std::vector<uint64_t>& out) {
  for (uint64_t c : FindElement(id)->children) {
    const Element& e = *FindElement(c);
    if (HasRole(e, "AXStaticText") && e.text.count("AXValue")) out.push_back(c);
    ParagraphsUnder(c, out);
  }
}

// The page's paragraphs in order, or none when area is not a web area.
std::vector<uint64_t> Paragraphs(uint64_t area) {
  std::vector<uint64_t> out;
  Element* a = FindElement(area);
  if (a && HasRole(*a, "AXWebArea")) ParagraphsUnder(area, out);
  return out;
}

// A text position of a page: its paragraph's place in the page and the offset.
struct Pos {
  size_t para = 0;
  int64_t offset = 0;
  bool operator<(const Pos& o) const { return para != o.para ? para < o.para : offset < o.offset; }
};

bool Resolve(const std::vector<uint64_t>& paras, uint64_t para, int64_t offset, Pos& out) {
  auto it = std::find(paras.begin(), paras.end(), para);
  if (it == paras.end() || offset < 0) return false;
  out.para = size_t(it - paras.begin());
  out.offset = offset;
  return size_t(offset) <= Lay(*FindElement(para)).cps.size();
}

bool IsWordChar(char32_t c) {
  if (c == U' ' || c == U'\t' || c == U'\n' || c == U'\r' || c == 0xA0 || c == 0x3000) return false;
  if (c < 0x80) return std::isalnum(int(c)) || c == U'_' || c == U'\'';
  return !(c >= 0x3001 && c <= 0x303F) && !(c >= 0xFF01 && c <= 0xFF0F) && !(c >= 0xFF1A && c <= 0xFF20);
}

}  // namespace

extern "C" {

int zrd_set_line_height(uint64_t element, double points) {
  std::lock_guard lock(Mutex());
  Element* e = FindElement(element);
  if (!e || !(points >= 0)) return 0;
  e->lineHeight = points;
  return 1;
}

int zrd_char_at(uint64_t element, double x, double y, int64_t* location, int64_t* length) {
  std::lock_guard lock(Mutex());
  Element* e = FindElement(element);
  if (!e) return 0;
  Laid l = Lay(*e);
  const size_t i = NearestChar(l, x, y);
  if (i == kNone) return 0;
  *location = l.units[i];
  *length = l.units[i + 1] - l.units[i];
  return 1;
}

int zrd_string_for_range(uint64_t element, int64_t location, int64_t length, const char** utf8) {
  std::lock_guard lock(Mutex());
  Element* e = FindElement(element);
  if (!e || location < 0 || length < 0) return 0;
  std::u16string v = ValueOf(*e);
  if (uint64_t(location) > v.size()) return 0;
  answer = ToUtf8(v.substr(size_t(location), size_t(length)));
  *utf8 = answer.c_str();
  return 1;
}

int zrd_bounds_for_range(uint64_t element, int64_t location, int64_t length, double* xywh) {
  std::lock_guard lock(Mutex());
  Element* e = FindElement(element);
  if (!e) return 0;
  Laid l = Lay(*e);
  if (!RangeInside(location, length, size_t(l.units.back()))) return 0;
  const size_t a = CodePointOf(l, location), b = CodePointOf(l, location + length - 1) + 1;
  Box out;
  if (length > 0 && UnionOf(l, a, b, out)) {
    PutBox(out, xywh);
    return 1;
  }
  // An empty range (or one of line feeds only): a caret box at its start.
  Box at = a < l.boxes.size() ? l.boxes[a] : l.end;
  at.w = 0;
  PutBox(at, xywh);
  return 1;
}

uint64_t zrd_web_area(uint64_t element) {
  std::lock_guard lock(Mutex());
  for (Element* e = FindElement(element); e; element = e->parent, e = FindElement(element))
    if (HasRole(*e, "AXWebArea")) return element;
  return 0;
}

int zrd_web_position_at(uint64_t area, double x, double y, uint64_t* para, int64_t* offset) {
  std::lock_guard lock(Mutex());
  const auto paras = Paragraphs(area);
  // The paragraph on top whose frame holds the point.
  for (auto it = paras.rbegin(); it != paras.rend(); ++it) {
    const Element& e = *FindElement(*it);
    if (!Contains(e.frame, x, y)) continue;
    Laid l = Lay(e);
    const size_t best = NearestChar(l, x, y);
    *para = *it;
    *offset = best == kNone ? 0 : int64_t(best);
    return 1;
  }
  return 0;
}

int zrd_web_next(uint64_t area, uint64_t para, int64_t offset, uint64_t* next_para, int64_t* next_offset) {
  std::lock_guard lock(Mutex());
  const auto paras = Paragraphs(area);
  Pos p;
  if (!Resolve(paras, para, offset, p)) return 0;
  const int64_t len = int64_t(Lay(*FindElement(para)).cps.size());
  const bool last = p.para + 1 == paras.size();
  if (offset + 1 < len || (offset + 1 == len && !last)) {
    *next_para = para;
    *next_offset = offset + 1;
    return 1;
  }
  if (offset == len && !last) {
    *next_para = paras[p.para + 1];
    *next_offset = 0;
    return 1;
  }
  return 0;  // the page's last character has no position after it
}

int zrd_web_order(uint64_t area, uint64_t p1, int64_t o1, uint64_t p2, int64_t o2) {
  std::lock_guard lock(Mutex());
  const auto paras = Paragraphs(area);
  Pos a, b;
  if (!Resolve(paras, p1, o1, a) || !Resolve(paras, p2, o2, b)) return -1;
  return b < a ? 0 : 1;
}

int zrd_web_text(uint64_t area, uint64_t p1, int64_t o1, uint64_t p2, int64_t o2, const char** utf8) {
  std::lock_guard lock(Mutex());
  const auto paras = Paragraphs(area);
  Pos a, b;
  if (!Resolve(paras, p1, o1, a) || !Resolve(paras, p2, o2, b)) return 0;
  if (b < a) std::swap(a, b);
  answer.clear();
  for (size_t k = a.para; k <= b.para; ++k) {
    Laid l = Lay(*FindElement(paras[k]));
    const size_t from = k == a.para ? size_t(a.offset) : 0, to = k == b.para ? size_t(b.offset) : l.cps.size();
    if (k != a.para) answer += '\n';
    answer += Utf8Of(l.cps, from, to);
  }
  *utf8 = answer.c_str();
  return 1;
}

int zrd_web_bounds(uint64_t area, uint64_t p1, int64_t o1, uint64_t p2, int64_t o2, double* xywh) {
  std::lock_guard lock(Mutex());
  const auto paras = Paragraphs(area);
  Pos a, b;
  if (!Resolve(paras, p1, o1, a) || !Resolve(paras, p2, o2, b)) return 0;
  if (b < a) std::swap(a, b);
  Box all;
  bool any = false;
  for (size_t k = a.para; k <= b.para; ++k) {
    Laid l = Lay(*FindElement(paras[k]));
    Box part;
    if (UnionOf(l, k == a.para ? size_t(a.offset) : 0, k == b.para ? size_t(b.offset) : l.cps.size(), part))
      Merge(all, part, any);
  }
  if (any) PutBox(all, xywh);
  return any ? 1 : 0;
}

int zrd_web_paragraph_length(uint64_t area, uint64_t para, int64_t* length) {
  std::lock_guard lock(Mutex());
  const auto paras = Paragraphs(area);
  Pos p;
  if (!Resolve(paras, para, 0, p)) return 0;
  *length = int64_t(Lay(*FindElement(para)).cps.size());
  return 1;
}

int zrd_web_word(uint64_t area, uint64_t para, int64_t offset, int64_t* start, int64_t* end) {
  std::lock_guard lock(Mutex());
  const auto paras = Paragraphs(area);
  Pos p;
  if (!Resolve(paras, para, offset, p)) return 0;
  const auto cps = Lay(*FindElement(para)).cps;
  size_t i = size_t(offset);
  while (i < cps.size() && !IsWordChar(cps[i])) ++i;
  if (i >= cps.size()) return 0;
  size_t s = i, e = i;
  if (i == size_t(offset))
    while (s > 0 && IsWordChar(cps[s - 1])) --s;
  while (e < cps.size() && IsWordChar(cps[e])) ++e;
  *start = int64_t(s);
  *end = int64_t(e);
  return 1;
}

}  // extern "C"
