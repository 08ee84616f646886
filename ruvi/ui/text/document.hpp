#pragma once
// ui::TextBuffer, the toolkit's shareable text document: a rope of text with a
// version that every write raises, which any thread may read and change, and
// ui::TextSnapshot, one immutable state of it that answers length, offset, slice
// and line questions without a lock.
//
// Offsets are characters (Unicode scalar values; an invalid UTF-8 byte is one
// character) unless a name says UTF-16; lines are separated by line feeds, and a
// line's range leaves its line feed out. Out-of-range offsets are clamped and
// reversed ranges ordered: nothing here fails on them.
#include <cstdint>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>

#include "ruvi/internal/rope/rope.hpp"

namespace ruvi::ui {

// A plain value: copying it copies a reference to the immutable rope, which it
// keeps alive.
struct TextSnapshot {
  rope::Ref root;  // none: the empty text
  uint64_t version = 0;

  int Len() const { return rope::Sum(root).Runes; }
  int ByteLen() const { return rope::Sum(root).Bytes; }
  int UTF16Len() const { return rope::Sum(root).Units; }
  // Line feeds + 1: the empty text has one line.
  int LineCount() const { return rope::Sum(root).Lines + 1; }
  uint64_t Version() const { return version; }
  std::string String() const;
  // The characters between the two offsets, each clamped into [0, Len], in either order.
  std::string Slice(int start, int end) const;
  // UTF-16 units before character offset (clamped into [0, Len]).
  int UTF16Offset(int offset) const;
  // The whole characters within the first units UTF-16 units (clamped into
  // [0, UTF16Len]): an offset inside a surrogate pair falls back to its character.
  int RuneOffset(int units) const;

  struct TextRange {
    std::string text;
    int start = 0, end = 0;  // UTF-16 offsets of what text really covers
  };
  // The text of a UTF-16 range snapped to whole characters, with every invalid
  // byte turned into U+FFFD, and the snapped range.
  TextRange TextForRange(int start, int end) const;
  // The character range of line (clamped into [0, LineCount − 1]) without its line feed.
  std::pair<int, int> LineRange(int line) const;
  std::string Line(int line) const {
    const auto [start, end] = LineRange(line);
    return Slice(start, end);
  }
  // The line holding character offset (clamped into [0, Len]).
  int LineAt(int offset) const;
  rope::WriteResult WriteTo(const rope::Writer& w) const { return rope::WriteTo(root, w); }
};

// The zero value is the empty text at version 0. Readers hold the read lock only
// to copy the root and version; writers hold the write lock for the rope edit.
class TextBuffer {
 public:
  TextBuffer() = default;
  TextBuffer(const TextBuffer&) = delete;
  TextBuffer& operator=(const TextBuffer&) = delete;

  TextSnapshot Snapshot() const;

  // The snapshot queries, answered on a fresh snapshot outside the lock.
  int Len() const { return Snapshot().Len(); }
  int ByteLen() const { return Snapshot().ByteLen(); }
  int UTF16Len() const { return Snapshot().UTF16Len(); }
  int LineCount() const { return Snapshot().LineCount(); }
  uint64_t Version() const { return Snapshot().Version(); }
  std::string String() const { return Snapshot().String(); }
  std::string Slice(int start, int end) const { return Snapshot().Slice(start, end); }
  int UTF16Offset(int offset) const { return Snapshot().UTF16Offset(offset); }
  int RuneOffset(int units) const { return Snapshot().RuneOffset(units); }
  TextSnapshot::TextRange TextForRange(int start, int end) const { return Snapshot().TextForRange(start, end); }
  rope::WriteResult WriteTo(const rope::Writer& w) const { return Snapshot().WriteTo(w); }

  // Every write adds one to the version, also when the text stays the same.

  // Replaces the whole text (the rope is built before the lock is taken).
  void Set(std::string_view text);
  // Brings back the text of s under a new version (s's own version is not taken over).
  void Restore(const TextSnapshot& s);
  // Replaces the characters between the two offsets (clamped, in either order).
  void Replace(int start, int end, std::string_view text);
  // Replaces a UTF-16 range snapped to whole characters; answers the UTF-16 range
  // of the text before the change that was really replaced.
  std::pair<int, int> ReplaceUTF16(int start, int end, std::string_view text);

  // Installs next only when the document still holds the very root of expected at
  // its version: answers the new snapshot and true, else the current one and false.
  std::pair<TextSnapshot, bool> compareRestore(const TextSnapshot& expected, rope::Ref next);

 private:
  mutable std::shared_mutex mu_;
  rope::Ref root_;
  uint64_t version_ = 0;
};

}  // namespace ruvi::ui
