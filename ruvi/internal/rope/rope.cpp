/*
 * Keeps text in a balanced binary tree of shared nodes, where each leaf holds a chunk of UTF-8 and
 * each branch holds the summed byte, rune, UTF-16 unit and line counts of its two children.
 * Lookups go down from the root, using those sums to pick a child and to carry an offset, and then
 * scan a single leaf. Edits go through Split and Join, which build new nodes along the cut and
 * share the other subtrees, so no node is altered once it is built. An empty rope is a null Ref,
 * and leaves are never empty.
 */
#include "ruvi/internal/rope/rope.hpp"

#include <algorithm>
#include <cstring>

#include "base/utf8.hpp"

namespace ruvi::rope {

// WriteTo reports this when a writer takes fewer bytes than it was offered without giving an error
// of its own.
const base::Error ErrShortWrite("short write");

namespace {

// Tests eight bytes at a time: the mask keeps the top bit of each byte, which is clear in ASCII.
// The memcpy makes the load valid at any alignment, and the last loop handles the tail of up to
// seven bytes.
bool isASCII(std::string_view s) {
  std::size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    std::uint64_t w;
    std::memcpy(&w, s.data() + i, 8);
    if (w & 0x8080808080808080ull) return false;
  }
  for (; i < s.size(); ++i)
    if (static_cast<unsigned char>(s[i]) >= 0x80) return false;
  return true;
}

// base::utf8::DecodeRune with the common two- and three-byte forms decoded inline
// (their lead bytes admit no overlong or surrogate value); the rest goes to it.
inline base::utf8::Decoded decode(std::string_view s, std::size_t i) {
  auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return {b0, 1};
  if (((b0 >= 0xE1 && b0 <= 0xEC) || b0 >= 0xEE) && b0 <= 0xEF && i + 2 < s.size()) {
    auto b1 = static_cast<unsigned char>(s[i + 1]), b2 = static_cast<unsigned char>(s[i + 2]);
    // A failed continuation test falls through to DecodeRune, so malformed input is judged in one
    // place. For example E2 82 AC gives (2 << 12) | (2 << 6) | 0x2C = 0x20AC.
    if ((b1 & 0xC0) == 0x80 && (b2 & 0xC0) == 0x80)
      return {static_cast<char32_t>(((b0 & 0x0F) << 12) | ((b1 & 0x3F) << 6) | (b2 & 0x3F)), 3};
  } else if (b0 >= 0xC2 && b0 <= 0xDF && i + 1 < s.size()) {
    auto b1 = static_cast<unsigned char>(s[i + 1]);
    if ((b1 & 0xC0) == 0x80) return {static_cast<char32_t>(((b0 & 0x1F) << 6) | (b1 & 0x3F)), 2};
  }
  return base::utf8::DecodeRune(s, i);
}

// Length of the sequence at i, as the decoder counts it (1 for an invalid byte).
inline std::size_t seqLen(std::string_view s, std::size_t i) { return decode(s, i).width; }

inline bool isContinuation(unsigned char c) { return c >= 0x80 && c < 0xC0; }

// Bytes of w (eight of the text) that begin a sequence: not 10xxxxxx.
inline int leadBytes(std::uint64_t w) {
  // The shift brings bit 6 of each byte under its bit 7, so a flag survives only where the top two
  // bits are 10. A bit carried in from the neighbouring byte lands in bit 0 and is masked off,
  // which also makes the count independent of byte order.
  std::uint64_t cont = w & ~(w << 1) & 0x8080808080808080ull;
  // Sum of the per-byte flags by one multiplication (a portable popcount of the
  // default target is a library call).
  return 8 - static_cast<int>(((cont >> 7) * 0x0101010101010101ull) >> 56);
}

int countLeads(std::string_view s) {
  int n = 0;
  std::size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    std::uint64_t w;
    std::memcpy(&w, s.data() + i, 8);
    n += leadBytes(w);
  }
  for (; i < s.size(); ++i) n += !isContinuation(static_cast<unsigned char>(s[i]));
  return n;
}

// The summary of part of a leads leaf cut at rune starts. Its runes are its lead
// bytes; a byte from 0xF0 followed by a continuation byte begins a rune beyond U+FFFF
// (were the sequence malformed, its continuation bytes would stand alone).
Summary leadsSum(std::string_view s) {
  Summary sum{static_cast<int>(s.size()), 0, 0, static_cast<int>(std::count(s.begin(), s.end(), '\n'))};
  std::size_t i = 0;
  auto astral = [&](std::size_t k) {
    return static_cast<unsigned char>(s[k]) >= 0xF0 && k + 1 < s.size() &&
           isContinuation(static_cast<unsigned char>(s[k + 1]));
  };
  for (; i + 8 <= s.size(); i += 8) {
    std::uint64_t w;
    std::memcpy(&w, s.data() + i, 8);
    sum.Runes += leadBytes(w);
    // The shifts line up bits 7 to 4 of each byte, so the test is nonzero only if some byte is
    // 0xF0 or above. Text without such bytes skips the per-byte pass.
    if (w & (w << 1) & (w << 2) & (w << 3) & 0x8080808080808080ull)
      for (std::size_t k = i; k < i + 8; ++k) sum.Units += astral(k);
  }
  for (; i < s.size(); ++i) {
    sum.Runes += !isContinuation(static_cast<unsigned char>(s[i]));
    sum.Units += astral(i);
  }
  // Until here Units holds only the extra unit of each surrogate pair; adding one unit per rune
  // completes it. Three runes, one of them beyond U+FFFF, give 1 + 3 = 4 units.
  sum.Units += sum.Runes;
  return sum;
}

// Takes the summary from the caller without checking it, so sum must be what Summarize would give
// for text; the leads flag and all later lookups depend on it.
Ref makeLeaf(std::string text, Summary sum) {
  auto n = std::make_shared<Node>();
  // Every byte that is not a continuation byte begins a rune; the runes are exactly
  // these when no continuation byte stands alone.
  n->leads = countLeads(text) == sum.Runes;
  // The move must come after countLeads, which still reads text.
  n->text = std::move(text);
  n->sum = sum;
  n->height = 1;
  return n;
}

// Walks from n down to the leaf that holds a position: left(child) tells whether the
// position lies in the left child; otherwise skip(child) steps past that child.
template <class Left, class Skip>
const Node* descend(const Node* n, Left left, Skip skip) {
  // Needs a non-null n. Both children of a branch are non-null because branch() returns the other
  // side when one is missing.
  while (!n->leaf()) {
    const Node* l = n->left.get();
    if (left(l)) {
      n = l;
    } else {
      skip(l);
      n = n->right.get();
    }
  }
  return n;
}

}  // namespace

int CountRunes(std::string_view s) {
  if (isASCII(s)) return static_cast<int>(s.size());
  int runes = 0;
  for (std::size_t i = 0; i < s.size(); ++runes) i += seqLen(s, i);
  return runes;
}

// Decodes the text on its own, so a sequence cut off at either end is counted as the decoder
// counts invalid bytes.
Summary Summarize(std::string_view s) {
  Summary sum;
  sum.Bytes = static_cast<int>(s.size());
  sum.Lines = static_cast<int>(std::count(s.begin(), s.end(), '\n'));
  if (isASCII(s)) {
    sum.Runes = sum.Units = sum.Bytes;
    return sum;
  }
  for (std::size_t i = 0; i < s.size();) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      ++sum.Runes;
      ++sum.Units;
      continue;
    }
    auto d = decode(s, i);
    i += d.width;
    ++sum.Runes;
    sum.Units += static_cast<int>(base::utf8::UTF16Len(d.rune));
  }
  return sum;
}

Summary Sum(const Ref& n) { return n ? n->sum : Summary{}; }
int height(const Ref& n) { return n ? n->height : 0; }

Ref leaf(std::string_view s) {
  if (s.empty()) return nullptr;
  return makeLeaf(std::string(s), Summarize(s));
}

// Joins two trees without looking at their heights; callers that need balance must check it or
// pass the result to balance().
Ref branch(const Ref& l, const Ref& r) {
  if (!l) return r;
  if (!r) return l;
  auto n = std::make_shared<Node>();
  n->left = l;
  n->right = r;
  n->sum = l->sum.add(r->sum);
  n->height = std::max(l->height, r->height) + 1;
  return n;
}

// Restores the rule that sibling heights differ by at most one, given balanced children that
// differ by at most two. Rotations build new branches, since the old nodes may be shared with
// other ropes.
Ref balance(const Ref& n) {
  if (!n || n->leaf()) return n;
  int hl = height(n->left), hr = height(n->right);
  if (hl > hr + 1) {
    Ref L = n->left;
    // When the inner grandchild is the taller one, a single rotation would only move the excess
    // across. With L->left of height 1, L->right of height 2 and n->right of height 1, it would
    // leave 1 beside 3; rotating L first gives 2 beside 2.
    if (height(L->right) > height(L->left))
      L = branch(branch(L->left, L->right->left), L->right->right);
    return branch(L->left, branch(L->right, n->right));
  }
  if (hr > hl + 1) {
    Ref R = n->right;
    if (height(R->left) > height(R->right))
      R = branch(R->left->left, branch(R->left->right, R->right));
    return branch(branch(n->left, R->left), R->right);
  }
  return n;
}

// Concatenates two balanced trees into a balanced one. Small neighbouring leaves are merged so
// that repeated edits don't leave a trail of tiny chunks.
Ref Join(const Ref& a, const Ref& b) {
  if (!a) return b;
  if (!b) return a;
  if (a->leaf() && b->leaf() && a->sum.Bytes + b->sum.Bytes <= kChunk) {
    std::string text;
    text.reserve(a->text.size() + b->text.size());
    text += a->text;
    text += b->text;
    // The counts add unless b opens with continuation bytes that may complete a
    // sequence left unfinished at the end of a.
    bool adds = static_cast<unsigned char>(a->text.back()) < 0x80 ||
                !isContinuation(static_cast<unsigned char>(b->text.front()));
    Summary sum = adds ? a->sum.add(b->sum) : Summarize(text);
    return makeLeaf(std::move(text), sum);
  }
  // Goes down the right edge of the taller tree until the heights are within one of each other,
  // then rebalances each level on the way back. The work therefore grows with the height
  // difference, not the text size.
  if (a->height > b->height + 1) return balance(branch(a->left, Join(a->right, b)));
  if (b->height > a->height + 1) return balance(branch(Join(a, b->left), b->right));
  return branch(a, b);
}

Ref Build(std::string_view s) {
  if (s.empty()) return nullptr;
  if (s.size() <= static_cast<std::size_t>(kChunk)) return leaf(s);  // one chunk, as below
  std::vector<Ref> leaves;
  leaves.reserve(s.size() / kChunk + 1);
  std::size_t start = 0;
  while (start < s.size()) {
    std::size_t end = start;
    // Whole ASCII stretches are taken without decoding.
    std::size_t fast = std::min(s.size(), start + kChunk);
    if (isASCII(s.substr(start, fast - start))) end = fast;
    while (end < s.size() && end - start < static_cast<std::size_t>(kChunk)) end += seqLen(s, end);
    // A sequence that starts before the kChunk limit is taken whole, so a leaf can run slightly
    // over: a four-byte rune starting at kChunk - 1 ends at kChunk + 3. Leaves thus never divide a
    // valid sequence here.
    leaves.push_back(leaf(s.substr(start, end - start)));
    start = end;
  }
  std::function<Ref(std::size_t, std::size_t)> assemble = [&](std::size_t lo, std::size_t hi) -> Ref {
    if (hi <= lo) return nullptr;
    if (hi - lo == 1) return leaves[lo];
    // Halving the range keeps the heights of the two sides within one, so no rotation is needed.
    std::size_t mid = (lo + hi) / 2;
    return branch(assemble(lo, mid), assemble(mid, hi));
  };
  return assemble(0, leaves.size());
}

// Returns the bytes before at and those from at on. A cut at or beyond either end gives a null Ref
// on the empty side and reuses n itself on the other.
std::pair<Ref, Ref> Split(const Ref& n, int at) {
  if (!n) return {nullptr, nullptr};
  if (at <= 0) return {nullptr, n};
  if (at >= n->sum.Bytes) return {n, nullptr};
  if (n->leaf()) {
    std::string_view t = n->text;
    std::string_view before = t.substr(0, at), after = t.substr(at);
    // At a cut that is not inside a sequence, one side's counts follow from the
    // other's, so only the shorter side is scanned.
    if (!isContinuation(static_cast<unsigned char>(t[at]))) {
      // leadsSum counts lead bytes instead of decoding, which is right only when no continuation
      // byte stands alone in the leaf.
      auto summarize = n->leads ? leadsSum : Summarize;
      if (before.size() <= after.size()) {
        Summary sb = summarize(before);
        Summary sa{n->sum.Bytes - sb.Bytes, n->sum.Runes - sb.Runes, n->sum.Units - sb.Units,
                   n->sum.Lines - sb.Lines};
        return {makeLeaf(std::string(before), sb), makeLeaf(std::string(after), sa)};
      }
      Summary sa = summarize(after);
      // For "aé\nb" (5 bytes, 4 runes, 4 units, 1 line) cut at 3, the shorter side "\nb" counts 2,
      // 2, 2, 1, leaving 3, 2, 2, 0 for "aé".
      Summary sb{n->sum.Bytes - sa.Bytes, n->sum.Runes - sa.Runes, n->sum.Units - sa.Units,
                 n->sum.Lines - sa.Lines};
      return {makeLeaf(std::string(before), sb), makeLeaf(std::string(after), sa)};
    }
    // The cut may break a sequence, whose pieces then count differently from the whole, so
    // subtraction would be wrong and both sides are summarized afresh.
    return {leaf(before), leaf(after)};
  }
  int lb = n->left->sum.Bytes;
  if (at < lb) {
    auto [l, r] = Split(n->left, at);
    // The leftover part can be much lower than the sibling, so it is attached with Join rather
    // than branch. A cut exactly at lb takes the other path, where the right child splits at 0 and
    // stays whole.
    return {l, Join(r, n->right)};
  }
  auto [l, r] = Split(n->right, at - lb);
  return {Join(n->left, l), r};
}

Ref ReplaceBytes(const Ref& n, int start, int end, std::string_view s) {
  int total = Sum(n).Bytes;
  start = std::clamp(start, 0, total);
  auto [before, rest] = Split(n, start);
  // From here end is relative to rest, which begins at start. If it is zero or negative nothing is
  // removed, and the call is a pure insertion at start.
  end = std::clamp(end, 0, total) - start;
  Ref after = rest;
  if (end > 0) after = Split(rest, end).second;
  return Join(Join(before, Build(s)), after);
}

// Takes rune positions in either order and clamps them. Both are converted to bytes on the
// unedited rope before anything is cut.
Ref Replace(const Ref& n, int start, int end, std::string_view s) {
  if (start > end) std::swap(start, end);
  int runes = Sum(n).Runes;
  start = std::clamp(start, 0, runes);
  end = std::clamp(end, 0, runes);
  return ReplaceBytes(n, ByteOfRune(n, start), ByteOfRune(n, end), s);
}

int ByteOfRune(const Ref& root, int r) {
  if (!root) return 0;
  r = std::clamp(r, 0, root->sum.Runes);
  int off = 0;
  const Node* n = descend(root.get(), [&](const Node* l) { return r < l->sum.Runes; },
                          [&](const Node* l) {
                            r -= l->sum.Runes;
                            off += l->sum.Bytes;
                          });
  // Equal counts mean that each rune in the leaf takes one byte, so the rune index is the byte
  // offset.
  if (n->sum.Bytes == n->sum.Runes) return off + r;
  std::string_view t = n->text;
  std::size_t i = 0;
  if (n->leads) {
    int seen = 0;
    for (; i + 8 <= t.size(); i += 8) {
      std::uint64_t w;
      std::memcpy(&w, t.data() + i, 8);
      int k = leadBytes(w);
      // Stops before a word that would pass the target; the rest is decoded rune by rune below, at
      // most a few steps.
      if (seen + k > r) break;
      seen += k;
    }
    // i may stand inside the last rune counted: step to the next rune's start.
    while (i < t.size() && isContinuation(static_cast<unsigned char>(t[i]))) ++i;
    r -= seen;
  }
  for (; r > 0 && i < t.size(); --r) i += seqLen(t, i);
  return off + static_cast<int>(i);
}

// Maps a UTF-16 offset to a rune index. An offset between the two halves of a surrogate pair gives
// the rune that the pair encodes, and one beyond the end gives the rune count.
int RuneOfUnit(const Ref& root, int u) {
  if (!root) return 0;
  int off = 0;
  const Node* n = descend(root.get(), [&](const Node* l) { return u < l->sum.Units; },
                          [&](const Node* l) {
                            u -= l->sum.Units;
                            off += l->sum.Runes;
                          });
  if (n->sum.Units == n->sum.Runes) return off + std::min(u, n->sum.Runes);
  std::string_view t = n->text;
  for (std::size_t i = 0; i < t.size();) {
    int need;
    if (static_cast<unsigned char>(t[i]) < 0x80) {
      need = 1;
      ++i;
    } else {
      auto d = decode(t, i);
      need = static_cast<int>(base::utf8::UTF16Len(d.rune));
      i += d.width;
    }
    // For 'a' followed by a rune of two units and u = 2, 'a' leaves u = 1, the next needs 2, and
    // the result is 1.
    if (need > u) break;
    u -= need;
    ++off;
  }
  return off;
}

Summary Prefix(const Ref& root, int b) {
  if (!root || b <= 0) return {};
  if (b >= root->sum.Bytes) return root->sum;
  Summary acc;
  // With <=, a position on the boundary between children stays in the left one, so b is at least 1
  // in the leaf reached.
  const Node* n = descend(root.get(), [&](const Node* l) { return b <= l->sum.Bytes; },
                          [&](const Node* l) {
                            acc = acc.add(l->sum);
                            b -= l->sum.Bytes;
                          });
  return acc.add(Summarize(std::string_view(n->text).substr(0, b)));
}

// Returns the byte offset just after the line-th newline, with lines counted from 0. A line past
// the last gives the total length.
int LineStart(const Ref& root, int line) {
  if (line <= 0 || !root) return 0;
  if (line > root->sum.Lines) return root->sum.Bytes;
  int off = 0;
  // The line-th newline lies in the left child if that child has at least that many, hence <= and
  // not <.
  const Node* n = descend(root.get(), [&](const Node* l) { return line <= l->sum.Lines; },
                          [&](const Node* l) {
                            line -= l->sum.Lines;
                            off += l->sum.Bytes;
                          });
  const char* p = n->text.data();
  const char* e = p + n->text.size();
  for (const char* q = p; q < e; ++q) {
    q = static_cast<const char*>(std::memchr(q, '\n', e - q));
    if (!q) break;
    if (--line == 0) return off + static_cast<int>(q - p) + 1;
  }
  return off + static_cast<int>(n->text.size());
}

void Read(const Ref& n, int start, int end, std::string& out) {
  if (!n || end <= start) return;
  if (n->leaf()) {
    start = std::max(start, 0);
    end = std::min(end, n->sum.Bytes);
    if (end > start) out.append(n->text, start, end - start);
    return;
  }
  int B = n->left->sum.Bytes;
  // Offsets are made relative to each child, and a child outside the range is not visited. Left
  // before right keeps the output in text order.
  if (start < B) Read(n->left, start, std::min(end, B), out);
  if (end > B) Read(n->right, std::max(start - B, 0), end - B, out);
}

namespace {
// begin is the offset of n in the whole rope, while start and end stay absolute. A false result
// means fn asked to stop, and it passes up through all levels so that no later leaf is visited.
bool chunks(const Node* n, int begin, int start, int end,
            const std::function<bool(std::string_view)>& fn) {
  if (!n || begin >= end || begin + n->sum.Bytes <= start) return true;
  if (n->leaf()) {
    int s = std::max(start - begin, 0);
    int e = std::min(end - begin, n->sum.Bytes);
    return fn(std::string_view(n->text).substr(s, e - s));
  }
  if (!chunks(n->left.get(), begin, start, end, fn)) return false;
  return chunks(n->right.get(), begin + n->left->sum.Bytes, start, end, fn);
}
}  // namespace

void Chunks(const Ref& n, int start, int end, const std::function<bool(std::string_view)>& fn) {
  start = std::max(start, 0);
  end = std::min(end, Sum(n).Bytes);
  chunks(n.get(), 0, start, end, fn);
}

WriteResult WriteTo(const Ref& n, const Writer& w) {
  WriteResult res;
  Chunks(n, 0, Sum(n).Bytes, [&](std::string_view piece) {
    WriteCount c = w(piece);
    // Bytes taken are counted before the error check, so res.n includes a partial write that
    // failed. The min keeps a writer that reports too much from inflating the total.
    res.n += static_cast<std::int64_t>(std::min(c.n, piece.size()));
    if (c.err) {
      res.err = c.err;
      return false;
    }
    if (c.n < piece.size()) {
      res.err = ErrShortWrite;
      return false;
    }
    return true;
  });
  return res;
}

// Needs a non-empty rope and 0 <= i < Len(); RuneAt checks this before calling.
unsigned char Text::ByteAt(int i) const {
  const Node* n = descend(root_.get(), [&](const Node* l) { return i < l->sum.Bytes; },
                          [&](const Node* l) { i -= l->sum.Bytes; });
  return static_cast<unsigned char>(n->text[i]);
}

std::string Text::Slice(int start, int end) const {
  int len = Len();
  start = std::clamp(start, 0, len);
  end = std::clamp(end, 0, len);
  if (end <= start) return {};
  std::string out;
  out.reserve(end - start);
  Read(root_, start, end, out);
  return out;
}

Text::RuneLen Text::RuneAt(int i) const {
  if (i < 0 || i >= Len()) return {};
  unsigned char b = ByteAt(i);
  if (b < 0x80) return {b, 1};
  // Four bytes hold the longest UTF-8 sequence. Slice copies them across leaf boundaries, so a
  // sequence spread over two leaves is decoded whole, and near the end it returns fewer.
  std::string s = Slice(i, i + 4);
  auto d = base::utf8::DecodeRune(s, 0);
  return {d.rune, static_cast<int>(d.width)};
}

}  // namespace ruvi::rope
