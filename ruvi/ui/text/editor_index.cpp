/*
 * Keeps an editor's text and converts between paragraphs, characters, bytes and UTF-16 units. A
 * plain buffer finds the paragraph by binary search over paras and decodes from that paragraph's
 * start, while a rope buffer passes the question to its rope. Edits go through replace, which
 * shifts the records after the edit instead of recounting them and raises version, by which the
 * grapheme cache notices that it is stale. In both forms paras must hold one record more than the
 * text has line feeds, since end and replace index it either way. Paragraph heights sit in a
 * separate tree that the caller updates through reset and add.
 */
#include "ruvi/ui/text/editor_index.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "base/log.hpp"
#include "base/utf8.hpp"
#include "ruvi/ui/text/document.hpp"

namespace ruvi::ui {

namespace {

// The two counts differ by the number of characters from U+10000 up, each of which takes two
// UTF-16 units.
struct counted {
  int runes = 0, units = 0;
};

// Characters and UTF-16 units of UTF-8 text. ASCII is counted eight bytes at a
// time; from the first block holding a byte ≥ 0x80 on, the text is decoded.
counted countText(std::string_view s) {
  std::size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    uint64_t w;
    // memcpy reads the block without needing s to be aligned to eight bytes.
    std::memcpy(&w, s.data() + i, 8);
    if (w & 0x8080808080808080ull) break;
  }
  // The i bytes passed so far were all ASCII, so they count as i characters. Fewer than eight
  // bytes left over also end up in the loop below.
  int runes = static_cast<int>(i), astral = 0;
  while (i < s.size()) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      ++runes;
      continue;
    }
    const base::utf8::Decoded d = base::utf8::DecodeRune(s, i);
    i += d.width;
    ++runes;
    astral += d.rune >= 0x10000;
  }
  return {runes, runes + astral};
}

bool continuation(unsigned char c) { return c >= 0x80 && c < 0xC0; }

// Whether decoding may join bytes on both sides of byte q of s into one character:
// only a continuation byte after q can complete a sequence begun before it. Text
// that is valid UTF-8 on both sides never does.
bool mayJoin(std::string_view s, std::size_t q) {
  if (q == 0 || q >= s.size() || !continuation(static_cast<unsigned char>(s[q]))) return false;
  // Looks at no more than three bytes before q, because a UTF-8 sequence has at most four bytes
  // and one that crosses q must begin within that distance. For E2 82 AC with q = 1, byte 82 is a
  // continuation and E2 before it is not ASCII, so the answer is true.
  for (std::size_t k = q; k > 0 && q - k < 3; --k)
    if (static_cast<unsigned char>(s[k - 1]) >= 0x80) return true;
  return false;
}

constexpr std::array<bool, 256> latin1Words = [] {
  std::array<bool, 256> t{};
  for (int c = '0'; c <= '9'; c++) t[c] = true;
  // An ASCII lowercase letter lies 32 above its capital.
  for (int c = 'A'; c <= 'Z'; c++) t[c] = t[c + 32] = true;
  t['_'] = true;
  t[0xAA] = t[0xB5] = t[0xBA] = true;  // ª µ º
  for (int c = 0xC0; c <= 0xFF; c++) t[c] = c != 0xD7 && c != 0xF7;  // not × and ÷
  return t;
}();

// Steps over a buffer's characters: by bytes of the string in the plain form, by
// character lookups in the rope form.
class runeWalker {
 public:
  // Looks up the byte offset once; later steps move it by the width of one character, where a call
  // of runeAt per step would decode from the paragraph's start each time. The walker keeps a
  // reference, so the buffer must outlive it and stay unchanged during the walk.
  runeWalker(const buffer& b, int i) : b_(b), i_(i), byte_(b.indexed ? 0 : b.byteOf(i)) {}
  int pos() const { return i_; }
  // The character at the position (pos < n) and the one before it (pos > 0).
  char32_t after() const { return b_.indexed ? b_.runeAt(i_) : base::utf8::DecodeRune(b_.s, byte_).rune; }
  char32_t before() const { return b_.indexed ? b_.runeAt(i_ - 1) : base::utf8::DecodeLastRune(b_.s, byte_).rune; }
  void forward() {
    if (!b_.indexed) byte_ += static_cast<int>(base::utf8::DecodeRune(b_.s, byte_).width);
    ++i_;
  }
  void back() {
    if (!b_.indexed) byte_ -= static_cast<int>(base::utf8::DecodeLastRune(b_.s, byte_).width);
    --i_;
  }

 private:
  const buffer& b_;
  int i_;
  int byte_;
};

TextSnapshot snap(const buffer& b) { return {b.root, 0}; }

}  // namespace

int countUnits(std::string_view s) { return countText(s).units; }

// The table has 256 entries, so the range test must come before the lookup.
bool isWordRune(char32_t r) { return r < 0x100 ? latin1Words[r] : text::isWordRune(r); }

void buffer::resetParas(int count) {
  const std::size_t need = static_cast<std::size_t>(count);
  if (paras.capacity() < need || paras.capacity() > 4 * need) {
    std::vector<paragraph> fresh;
    fresh.reserve(need);
    paras.swap(fresh);
  }
  // Clearing before the resize matters: resize alone would keep the old records with their layouts
  // and heights.
  paras.clear();
  paras.resize(need);
}

// Takes the start stored in record p as correct and derives the later ones from it. The records
// after p must match the line feeds after p's start one to one, because the result of find is used
// unchecked. For "x\n😀😀\nz" from p = 0, record 1 gets character 2, byte 2, unit 2 and record 2
// gets character 5, byte 11, unit 7; the tail then makes n 6 and units 8.
void buffer::reindexFrom(int p) {
  const std::string_view v = s;
  int rune = paras[p].rune, units16 = paras[p].units;
  std::size_t byte = static_cast<std::size_t>(paras[p].byte);
  for (std::size_t k = static_cast<std::size_t>(p) + 1; k < paras.size(); k++) {
    const std::size_t lf = v.find('\n', byte);
    const counted c = countText(v.substr(byte, lf + 1 - byte));
    rune += c.runes;
    units16 += c.units;
    byte = lf + 1;
    paras[k].rune = rune, paras[k].byte = static_cast<int>(byte), paras[k].units = units16;
  }
  const counted c = countText(v.substr(byte));
  n = rune + c.runes;
  units = units16 + c.units;
}

void buffer::set(std::string_view t) {
  indexed = false;
  root.reset();
  s.assign(t);
  // The records must exist, zeroed, before reindexFrom counts from record 0.
  resetParas(static_cast<int>(std::count(s.begin(), s.end(), '\n')) + 1);
  reindexFrom(0);
  version++;
}

void buffer::setSnapshot(rope::Ref r) {
  // Swapping with an empty string gives the old text's memory back, which clear need not do.
  std::string().swap(s);
  indexed = true;
  root = std::move(r);
  const rope::Summary sum = rope::Sum(root);
  n = sum.Runes;
  units = sum.Units;
  resetParas(sum.Lines + 1);
  version++;
}

std::string buffer::string() const { return indexed ? snap(*this).Slice(0, n) : s; }

int buffer::byteLen() const { return indexed ? rope::Sum(root).Bytes : static_cast<int>(s.size()); }

int buffer::para(int i) const {
  if (indexed) return snap(*this).LineAt(i);
  // Finds the first record that starts after i and steps back one. Starts strictly increase, since
  // each paragraph but the last holds at least its line feed. For "a\n" the starts are 0 and 2, so
  // offset 1 gives paragraph 0 and offset 2 gives paragraph 1. The max covers a negative i.
  const auto it = std::upper_bound(paras.begin(), paras.end(), i,
                                   [](int v, const paragraph& r) { return v < r.rune; });
  return std::max(static_cast<int>(it - paras.begin()) - 1, 0);
}

int buffer::start(int p) const {
  if (indexed) return rope::Prefix(root, rope::LineStart(root, p)).Runes;
  return paras[static_cast<std::size_t>(p)].rune;
}

std::pair<int, int> buffer::next(int p) const {
  if (indexed) {
    const int b = rope::LineStart(root, p + 1);
    return {rope::Prefix(root, b).Runes, b};
  }
  const std::size_t q = static_cast<std::size_t>(p) + 1;
  if (q < paras.size()) return {paras[q].rune, paras[q].byte};
  return {n, static_cast<int>(s.size())};
}

int buffer::end(int p) const {
  // The last paragraph has no line feed to subtract.
  if (static_cast<std::size_t>(p) + 1 >= paras.size()) return n;
  return next(p).first - 1;
}

std::string buffer::text(int p) const {
  if (indexed) return snap(*this).Line(p);
  const std::size_t q = static_cast<std::size_t>(p);
  const std::size_t from = static_cast<std::size_t>(paras[q].byte);
  // The line feed is one byte, so the text ends one byte before the next start.
  const std::size_t to = q + 1 < paras.size() ? static_cast<std::size_t>(paras[q + 1].byte) - 1 : s.size();
  return s.substr(from, to - from);
}

std::string buffer::slice(int a, int e) const {
  if (indexed) return snap(*this).Slice(a, e);
  const int ba = byteOf(a);
  return s.substr(static_cast<std::size_t>(ba), static_cast<std::size_t>(byteOf(e) - ba));
}

int buffer::byteOf(int i) const {
  if (indexed) return rope::ByteOfRune(root, i);
  i = std::clamp(i, 0, n);
  return byteIn(para(i), i);
}

int buffer::byteIn(int p, int i) const {
  const paragraph& r = paras[static_cast<std::size_t>(p)];
  const auto [nextRune, nextByte] = next(p);
  // A paragraph of one-byte characters converts by arithmetic.
  if (nextRune - r.rune == nextByte - r.byte) return r.byte + i - r.rune;
  std::size_t b = static_cast<std::size_t>(r.byte);
  // Wider characters need decoding from the paragraph's start. In "été\nà", character 2 is reached
  // over é (2 bytes) and t (1 byte), which gives byte 3.
  for (int k = r.rune; k < i; k++) b += base::utf8::DecodeRune(s, b).width;
  return static_cast<int>(b);
}

int buffer::utf16At(int i) const {
  if (indexed) return snap(*this).UTF16Offset(i);
  i = std::clamp(i, 0, n);
  const int p = para(i);
  const paragraph& r = paras[static_cast<std::size_t>(p)];
  const int b = byteIn(p, i);
  // Adds the units between the paragraph's start and the character to the stored start. In "a😀b",
  // character 2 is at byte 5, and "a😀" counts 3 units.
  return r.units + countUnits(std::string_view(s).substr(static_cast<std::size_t>(r.byte),
                                                         static_cast<std::size_t>(b - r.byte)));
}

int buffer::runeAtUTF16(int u) const {
  if (indexed) return snap(*this).RuneOffset(u);
  u = std::clamp(u, 0, units);
  const auto it = std::upper_bound(paras.begin(), paras.end(), u,
                                   [](int v, const paragraph& r) { return v < r.units; });
  const int p = std::max(static_cast<int>(it - paras.begin()) - 1, 0);
  const paragraph& r = paras[static_cast<std::size_t>(p)];
  const auto [nextRune, nextByte] = next(p);
  // As many characters as bytes means one byte each, and a one-byte character is also one UTF-16
  // unit.
  if (nextRune - r.rune == nextByte - r.byte) return r.rune + u - r.units;
  int c = 0, w = r.units;
  for (std::size_t b = static_cast<std::size_t>(r.byte); b < static_cast<std::size_t>(nextByte);) {
    const base::utf8::Decoded d = base::utf8::DecodeRune(s, b);
    const int width = static_cast<int>(base::utf8::UTF16Len(d.rune));
    // Stops before a character that would pass u, so an offset inside a surrogate pair gives the
    // pair's character. In "a😀b", u = 2 stops at the emoji with c = 1, because 1 + 2 > 2.
    if (w + width > u) break;
    w += width;
    c++;
    b += d.width;
  }
  return r.rune + c;
}

buffer::replaced buffer::replace(int a, int e, std::string_view t) {
  if (indexed) {
    if (a > e) std::swap(a, e);
    a = std::clamp(a, 0, n);
    e = std::clamp(e, 0, n);
  } else if (a < 0 || a > e || e > n) {
    base::Fatalf("ui: buffer.replace of {} to {} in a text of {} characters; clamp and order the offsets first", a,
                 e, n);
  }
  // Both paragraphs are looked up while the index or rope still describes the old text.
  const int pa = para(a), pe = para(e);
  // Offsets in the text before the edit (the plain form's index is about to change).
  const int ba = indexed ? 0 : byteOf(a), be = indexed ? 0 : byteOf(e);
  const int ua = indexed ? 0 : utf16At(a), ue = indexed ? 0 : utf16At(e);
  replaced out;
  out.first = pa;
  out.old.assign(paras.begin() + pa, paras.begin() + pe + 1);
  const int k = static_cast<int>(std::count(t.begin(), t.end(), '\n'));
  out.count = k + 1;

  // Records pa+1 to pe give way to one per line feed of the new text.
  const auto from = paras.begin() + pa + 1;
  // Adding or removing just the difference in records moves those after pe as they are, with their
  // cached layouts and heights. Replacing "b" in "a\nb\nc" by "x\ny" has had = 0 and k = 1, so one
  // blank record goes in after record 1.
  const int had = pe - pa;
  if (k > had)
    paras.insert(from + had, static_cast<std::size_t>(k - had), paragraph{});
  else
    paras.erase(from + k, from + had);
  for (int j = pa + 1; j <= pa + k; j++) paras[static_cast<std::size_t>(j)] = paragraph{};

  if (indexed) {
    root = rope::Replace(root, a, e, t);
    const rope::Summary sum = rope::Sum(root);
    n = sum.Runes;
    units = sum.Units;
    // The whole record can be reset here because the rope form stores no positions in it.
    paras[static_cast<std::size_t>(pa)] = paragraph{};
    version++;
    return out;
  }

  // The new text's own paragraph starts, counted on from a.
  int c = a, w = ua, fresh = pa + 1;
  for (std::size_t i = 0; i < t.size();) {
    const base::utf8::Decoded d = base::utf8::DecodeRune(t, i);
    c++;
    w += static_cast<int>(base::utf8::UTF16Len(d.rune));
    i += d.width;
    if (d.rune == U'\n') {
      paragraph& r = paras[static_cast<std::size_t>(fresh++)];
      r.rune = c, r.byte = ba + static_cast<int>(i), r.units = w;
    }
  }
  // The growth in characters, bytes and UTF-16 units: size of the new text less size of the
  // removed range. It may be negative.
  const int dr = (c - a) - (e - a), db = static_cast<int>(t.size()) - (be - ba), du = (w - ua) - (ue - ua);

  s.replace(static_cast<std::size_t>(ba), static_cast<std::size_t>(be - ba), t);
  n += dr;
  units += du;
  // Only the caches are dropped. The start stays valid, since the text before a is unchanged.
  paragraph& first = paras[static_cast<std::size_t>(pa)];
  first.layout.reset();
  first.compose.clear();
  first.spans.clear();
  first.h = 0;
  for (std::size_t j = static_cast<std::size_t>(pa + k + 1); j < paras.size(); j++) {
    paras[j].rune += dr;
    paras[j].byte += db;
    paras[j].units += du;
  }
  // Invalid bytes on both sides of a seam may decode as one character now, which
  // the counts of the pieces do not know: count the text from pa on afresh.
  const std::size_t seamEnd = static_cast<std::size_t>(ba) + t.size();
  // Deleting x from E2 x 82 AC \n b leaves n = 5 by the differences, but E2 82 AC now decodes as
  // one character and the recount gives 3. Line feeds never join with other bytes, so the number
  // of records still fits.
  if (mayJoin(s, static_cast<std::size_t>(ba)) || mayJoin(s, seamEnd)) reindexFrom(pa);
  version++;
  return out;
}

char32_t buffer::runeAt(int i) const {
  // Returns 0 outside the text in both forms.
  if (i < 0 || i >= n) return 0;
  if (!indexed) return base::utf8::DecodeRune(s, static_cast<std::size_t>(byteOf(i))).rune;
  return rope::Text(root).RuneAt(rope::ByteOfRune(root, i)).rune;
}

// Skips non-word characters, line feeds among them, then runs to the end of the word. In "foo
// bar baz", 3 gives 9. With no word left the result is n, and an i at or beyond n comes back
// unchanged.
int buffer::nextWord(int i) const {
  if (i >= n) return i;
  runeWalker w(*this, std::max(i, 0));
  bool inWord = false;
  for (; w.pos() < n; w.forward()) {
    if (isWordRune(w.after()))
      inWord = true;
    else if (inWord)
      return w.pos();
  }
  return n;
}

// The mirror of nextWord: in "foo   bar baz", 9 gives 6, and 6 passes the spaces and "foo" to give
// 0.
int buffer::prevWord(int i) const {
  if (i <= 0) return 0;
  runeWalker w(*this, std::min(i, n));
  bool inWord = false;
  for (; w.pos() > 0; w.back()) {
    if (isWordRune(w.before()))
      inWord = true;
    else if (inWord)
      return w.pos();
  }
  return 0;
}

std::pair<int, int> buffer::wordAt(int i) const {
  if (n == 0) return {0, 0};
  // Clamping to n - 1 makes the end of the text select the run of the last character.
  const runeWalker at(*this, std::clamp(i, 0, n - 1));
  const bool word = isWordRune(at.after());
  runeWalker a = at, e = at;
  while (a.pos() > 0) {
    const char32_t r = a.before();
    // The line feed test stops both walks. On a line feed itself the right walk ends at once, so
    // "a  \n  b" at 3 gives 1 to 3, and "x\n\ny" at 2 gives the empty range 2 to 2.
    if (r == U'\n' || isWordRune(r) != word) break;
    a.back();
  }
  while (e.pos() < n) {
    const char32_t r = e.after();
    if (r == U'\n' || isWordRune(r) != word) break;
    e.forward();
  }
  return {a.pos(), e.pos()};
}

int graphemes::of(const buffer& buf, int p) {
  const int st = buf.start(p);
  // The key is paragraph and version without the buffer's identity, so one cache must serve one
  // buffer.
  if (valid && para == p && version == buf.version) return st;
  const auto [nextRune, nextByte] = buf.next(p);
  // Declared outside the branch because v points into it in the rope form.
  std::string piece;
  std::string_view v;
  if (buf.indexed) {
    piece = buf.slice(st, nextRune);
    v = piece;
  } else {
    const std::size_t from = static_cast<std::size_t>(buf.paras[static_cast<std::size_t>(p)].byte);
    v = std::string_view(buf.s).substr(from, static_cast<std::size_t>(nextByte) - from);
  }
  runes_.clear();
  for (std::size_t i = 0; i < v.size();) {
    const base::utf8::Decoded d = base::utf8::DecodeRune(v, i);
    runes_.push_back(d.rune);
    i += d.width;
  }
  b.Reset(runes_);
  para = p;
  version = buf.version;
  valid = true;
  return st;
}

// Working on one paragraph is enough because a grapheme cluster never continues past a line feed.
int graphemes::next(const buffer& buf, int i) {
  if (i >= buf.n) return buf.n;
  i = std::max(i, 0);
  const int st = of(buf, buf.para(i));
  return st + b.NextGrapheme(i - st);
}

int graphemes::prev(const buffer& buf, int i) {
  if (i <= 0) return 0;
  i = std::min(i, buf.n);
  int p = buf.para(i);
  // At a paragraph's start the cluster before i belongs to the previous paragraph. For "ab\r\ncd"
  // at 4, p drops from 1 to 0 and the step lands on the CR at 2.
  if (p > 0 && i == buf.start(p)) p--;
  const int st = of(buf, p);
  return st + b.PrevGrapheme(i - st);
}

void heights::reset(const std::vector<paragraph>& records) {
  const std::size_t m = records.size();
  if (measured.capacity() > 4 * (m + 1)) {
    std::vector<double>().swap(measured);
    std::vector<int32_t>().swap(unknown);
  }
  measured.assign(m + 1, 0);
  unknown.assign(m + 1, 0);
  for (std::size_t i = 0; i < m; i++) {
    if (records[i].h > 0)
      measured[i + 1] = records[i].h;
    else
      unknown[i + 1] = 1;
  }
  for (std::size_t i = 1; i <= m; i++) {
    // i & (~i + 1) is the lowest set bit of i, so j is the next larger block that contains block
    // i. Passing each sum up once builds the tree in linear time.
    const std::size_t j = i + (i & (~i + 1));
    if (j <= m) {
      measured[j] += measured[i];
      unknown[j] += unknown[i];
    }
  }
}

// dh is the change in measured height and du the change in the number of unmeasured paragraphs; a
// first measurement of 12 points is add(p, 12, -1).
void heights::add(int p, double dh, int du) {
  // For p = -1, j would start at 0, whose lowest set bit is 0, and the loop would not end.
  if (p < 0) return;
  for (std::size_t j = static_cast<std::size_t>(p) + 1; j < measured.size(); j += j & (~j + 1)) {
    measured[j] += dh;
    unknown[j] += du;
  }
}

double heights::top(int k) const {
  if (k <= 0 || measured.empty()) return 0;
  double sum = 0;
  int64_t count = 0;
  for (std::size_t j = std::min(static_cast<std::size_t>(k), measured.size() - 1); j > 0; j -= j & (~j + 1)) {
    sum += measured[j];
    count += unknown[j];
  }
  // est is multiplied in at query time, so it can change without rebuilding the tree.
  return sum + est * static_cast<double>(count);
}

std::pair<double, int> heights::totals() const {
  double sum = 0;
  int count = 0;
  for (std::size_t j = measured.empty() ? 0 : measured.size() - 1; j > 0; j -= j & (~j + 1)) {
    sum += measured[j];
    count += unknown[j];
  }
  return {sum, count};
}

int heights::at(double y) const {
  const std::size_t m = measured.empty() ? 0 : measured.size() - 1;
  if (m == 0) return 0;
  std::size_t pos = 0;
  double acc = 0;
  // Walks down the tree in halving steps, moving past a block when y is at or below its bottom
  // edge. With heights 10, 25, 10, 4, 10 and y = 35, step 4 gives 49 and is refused, step 2 gives
  // 35 and is taken, step 1 gives 45 and is refused, so the answer is 2. This needs heights that
  // are not negative.
  for (std::size_t step = std::bit_floor(m); step > 0; step >>= 1) {
    const std::size_t c = pos + step;
    // Happens when the number of paragraphs is not a power of two.
    if (c > m) continue;
    const double below = acc + measured[c] + static_cast<double>(unknown[c]) * est;
    if (y >= below) {
      pos = c;
      acc = below;
    }
  }
  // Past the bottom the walk ends at m, one beyond the last paragraph.
  return static_cast<int>(std::min(pos, m - 1));
}

}  // namespace ruvi::ui
