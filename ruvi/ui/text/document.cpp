/*
 * Answers a snapshot's questions by converting between characters, UTF-16 units and lines with the
 * rope's lookups and summaries, and changes a buffer by swapping its root. Each write sets root_
 * and raises version_ under one exclusive lock, so a snapshot copied under the shared lock pairs a
 * text with its own version. Ropes are immutable, so snapshots already handed out keep their text.
 */
#include "ruvi/ui/text/document.hpp"

#include <algorithm>
#include <mutex>

#include "base/utf8.hpp"

namespace ruvi::ui {

std::string TextSnapshot::String() const { return rope::Text(root).Slice(0, ByteLen()); }

std::string TextSnapshot::Slice(int start, int end) const {
  const int n = Len();
  start = std::clamp(start, 0, n);
  end = std::clamp(end, 0, n);
  if (start > end) std::swap(start, end);
  if (start == end) return {};
  return rope::Text(root).Slice(rope::ByteOfRune(root, start), rope::ByteOfRune(root, end));
}

int TextSnapshot::UTF16Offset(int offset) const {
  return rope::Prefix(root, rope::ByteOfRune(root, offset)).Units;
}

int TextSnapshot::RuneOffset(int units) const {
  return rope::RuneOfUnit(root, std::clamp(units, 0, UTF16Len()));
}

TextSnapshot::TextRange TextSnapshot::TextForRange(int start, int end) const {
  if (start > end) std::swap(start, end);
  const int rs = RuneOffset(start), re = RuneOffset(end);
  std::string s = Slice(rs, re);
  // U+FFFD is one UTF-16 unit, and an invalid byte is counted as one too, so the offsets still fit
  // the cleaned text.
  if (!base::utf8::Valid(s)) s = base::utf8::Sanitize(s);
  return {std::move(s), UTF16Offset(rs), UTF16Offset(re)};
}

std::pair<int, int> TextSnapshot::LineRange(int line) const {
  const rope::Summary sum = rope::Sum(root);
  line = std::clamp(line, 0, sum.Lines);
  const int start = rope::Prefix(root, rope::LineStart(root, line)).Runes;
  if (line == sum.Lines) return {start, sum.Runes};
  // The next line starts just after this line's line feed, one byte and one character.
  return {start, rope::Prefix(root, rope::LineStart(root, line + 1) - 1).Runes};
}

int TextSnapshot::LineAt(int offset) const {
  return rope::Prefix(root, rope::ByteOfRune(root, offset)).Lines;
}

TextSnapshot TextBuffer::Snapshot() const {
  std::shared_lock lock(mu_);
  return {root_, version_};
}

void TextBuffer::Set(std::string_view text) { Restore({rope::Build(text), 0}); }

void TextBuffer::Restore(const TextSnapshot& s) {
  std::unique_lock lock(mu_);
  root_ = s.root;
  version_++;
}

void TextBuffer::Replace(int start, int end, std::string_view text) {
  std::unique_lock lock(mu_);
  root_ = rope::Replace(root_, start, end, text);
  version_++;
}

std::pair<int, int> TextBuffer::ReplaceUTF16(int start, int end, std::string_view text) {
  std::unique_lock lock(mu_);
  // Built from the fields because Snapshot() would lock mu_ again, which this thread already
  // holds.
  const TextSnapshot now{root_, version_};
  const int rs = now.RuneOffset(std::min(start, end)), re = now.RuneOffset(std::max(start, end));
  const std::pair<int, int> replaced{now.UTF16Offset(rs), now.UTF16Offset(re)};
  root_ = rope::Replace(root_, rs, re, text);
  version_++;
  return replaced;
}

std::pair<TextSnapshot, bool> TextBuffer::compareRestore(const TextSnapshot& expected, rope::Ref next) {
  std::unique_lock lock(mu_);
  // The version is compared too, since Restore can bring back the same root under a higher
  // version.
  if (root_ != expected.root || version_ != expected.version) return {{root_, version_}, false};
  root_ = std::move(next);
  version_++;
  return {{root_, version_}, true};
}

}  // namespace ruvi::ui
