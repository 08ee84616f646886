#pragma once
// The text beneath every editor: ui::buffer answers the editor's and the text
// area's position questions (paragraphs, character, byte and UTF-16 offsets, words)
// and applies replacements; ui::graphemes caches the grapheme-cluster boundaries of
// one paragraph; ui::heights is the text area's index of paragraph heights.
//
// A buffer has two forms, chosen by where its text comes from and never converted:
// the plain form (set) holds one UTF-8 string with an eagerly built index of each
// paragraph's start in characters, bytes and UTF-16 units; the rope form
// (setSnapshot) holds a document's immutable rope and asks it every position
// question. Both answer alike. Offsets are characters (an invalid UTF-8 byte is one
// character of one UTF-16 unit); paragraphs are separated by line feeds, and a
// paragraph's range runs up to its line feed, which belongs to it.
//
// UI thread only: the rope is immutable and shared, so no lock is needed.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ruvi/internal/rope/rope.hpp"
#include "ruvi/internal/text/boundaries.hpp"
#include "ruvi/internal/text/layout.hpp"

namespace ruvi::ui {

// One paragraph: its start (plain form only; zero in the rope form), then the text
// area's cache of its layout, which the buffer clears whenever its text changes.
struct paragraph {
  int rune = 0;   // first character
  int byte = 0;   // the same in bytes of the text
  int units = 0;  // the same in UTF-16 units
  std::shared_ptr<const text::Layout> layout;
  std::string compose;  // the composition text the cached layout includes
  std::string spans;    // the encoded style spans it was made with
  float h = 0;          // measured height in points; 0: not measured
};

// UTF-16 length of UTF-8 text (an invalid byte is one unit).
int countUnits(std::string_view s);
// A letter (category L), a decimal digit (Nd) or the underscore.
bool isWordRune(char32_t r);

struct buffer {
  std::string s;  // the text in the plain form; empty in the rope form
  int n = 0;      // characters
  int units = 0;  // UTF-16 units
  std::vector<paragraph> paras;
  uint64_t version = 0;  // +1 by every set, setSnapshot and replace
  bool indexed = false;  // the rope form
  rope::Ref root;        // the rope form's text (none when empty)

  // Replaces the whole text: plain form.
  void set(std::string_view text);
  // Replaces the whole text by a document's rope: rope form.
  void setSnapshot(rope::Ref r);

  std::string string() const;
  int byteLen() const;
  // The paragraph holding offset i (0 ≤ i ≤ n): a paragraph's start belongs to it,
  // a line feed to the paragraph it ends.
  int para(int i) const;
  // The first character of paragraph p (an existing paragraph).
  int start(int p) const;
  // (character, byte) offset of paragraph p+1's start; (n, byte length) for the last.
  std::pair<int, int> next(int p) const;
  // p's line feed, or n for the last paragraph.
  int end(int p) const;
  // p's text without its line feed.
  std::string text(int p) const;
  // The text between 0 ≤ a ≤ e ≤ n.
  std::string slice(int a, int e) const;
  // Byte and UTF-16 offsets of character i (clamped into [0, n]).
  int byteOf(int i) const;
  int utf16At(int i) const;
  // The character at UTF-16 offset u (clamped into [0, units]); inside a surrogate
  // pair, the character the pair encodes.
  int runeAtUTF16(int u) const;

  struct replaced {
    int first = 0;                 // first paragraph of the replaced range
    std::vector<paragraph> old;    // its records before the edit, first to last
    int count = 0;                 // paragraphs from first on that now hold the new text
  };
  // Replaces the characters a to e (0 ≤ a ≤ e ≤ n in the plain form; the rope form
  // orders and clamps them).
  replaced replace(int a, int e, std::string_view t);
  // The character at i; rope form only (0 outside the text).
  char32_t runeAt(int i) const;

  // End of the next word at or after i.
  int nextWord(int i) const;
  // Start of the previous word before i.
  int prevWord(int i) const;
  // The run of word or non-word characters around i, never across a line feed.
  std::pair<int, int> wordAt(int i) const;

 private:
  // Sizes paras to count zeroed records, reallocating when the capacity is short or
  // more than four times the need.
  void resetParas(int count);
  // Recounts the plain form's offsets and totals from paragraph p on.
  void reindexFrom(int p);
  // The plain form's byte offset of character i of paragraph p.
  int byteIn(int p, int i) const;
};

// The grapheme-cluster boundaries of one paragraph of a buffer, relative to its
// start (0, the inner boundaries, the paragraph's character count, its line feed
// included), rebuilt when the buffer's version or the paragraph changes.
struct graphemes {
  text::Boundaries b;
  int para = 0;
  uint64_t version = 0;
  bool valid = false;

  // start(p), after making sure the cache describes p.
  int of(const buffer& buf, int p);
  // The start of the next cluster after i, or n.
  int next(const buffer& buf, int i);
  // The start of the cluster before i, or 0; before a paragraph's start it is the
  // previous paragraph's line feed (or the CR of its CR LF).
  int prev(const buffer& buf, int i);

 private:
  std::u32string runes_;  // the characters b describes
};

// A Fenwick tree over paragraph heights, 1-based, entry 0 always zero: each entry
// sums the measured heights and counts the unmeasured paragraphs of its block.
struct heights {
  std::vector<double> measured;
  std::vector<int32_t> unknown;
  double est = 0;  // height assumed for an unmeasured paragraph

  // Rebuilds the tree from the records' heights; est stays.
  void reset(const std::vector<paragraph>& records);
  void add(int p, double dh, int du);
  // Top of paragraph k in points (the total height when k ≥ the paragraph count).
  double top(int k) const;
  // (sum of measured heights, unmeasured paragraphs).
  std::pair<double, int> totals() const;
  // The paragraph holding y: its top belongs to it; past the bottom the last one.
  int at(double y) const;
};

}  // namespace ruvi::ui
