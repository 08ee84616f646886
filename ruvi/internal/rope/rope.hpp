#pragma once
// Immutable rope of UTF-8 text: a height-balanced binary tree whose leaves hold
// chunks of about 4 KB and whose every node caches the byte, rune, UTF-16 unit and
// newline counts of its subtree. Edits return a new root that shares every untouched
// node with the old one, so older roots stay valid snapshots and may be read from any
// number of threads at once.
//
// Runes are counted as base::utf8 decodes them: each byte that does not begin a
// well-formed sequence is one rune (U+FFFD) and one UTF-16 unit.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace ruvi::rope {

struct Summary {
  int Bytes = 0;
  int Runes = 0;
  int Units = 0;  // UTF-16 code units
  int Lines = 0;  // newline bytes (0x0A)

  Summary add(const Summary& o) const {
    return {Bytes + o.Bytes, Runes + o.Runes, Units + o.Units, Lines + o.Lines};
  }
  bool operator==(const Summary&) const = default;
};

struct Node;
// A root; none (nullptr) is the empty text.
using Ref = std::shared_ptr<const Node>;

struct Node {
  Ref left, right;   // both set on an interior node, neither on a leaf
  std::string text;  // a leaf's own copy of its chunk; empty on interior nodes
  Summary sum;
  int height = 1;
  // A leaf each of whose runes begins at a byte that is not a continuation byte, so
  // runes can be counted by their first bytes, eight at a time.
  bool leads = false;

  bool leaf() const { return left == nullptr; }
};

// Leaves are cut at this many bytes (plus at most three to finish a sequence), and
// two neighbouring leaves are merged when together they hold no more.
inline constexpr int kChunk = 4096;

// The "short write" error of a writer that took fewer bytes than it was given
// without saying why.
extern const base::Error ErrShortWrite;

int CountRunes(std::string_view s);
Summary Summarize(std::string_view s);
Summary Sum(const Ref& n);
int height(const Ref& n);

Ref Build(std::string_view s);
Ref Join(const Ref& a, const Ref& b);
std::pair<Ref, Ref> Split(const Ref& n, int at);
Ref ReplaceBytes(const Ref& n, int start, int end, std::string_view s);
Ref Replace(const Ref& n, int start, int end, std::string_view s);

int ByteOfRune(const Ref& n, int r);
int RuneOfUnit(const Ref& n, int u);
Summary Prefix(const Ref& n, int b);
int LineStart(const Ref& n, int line);

void Read(const Ref& n, int start, int end, std::string& out);
void Chunks(const Ref& n, int start, int end, const std::function<bool(std::string_view)>& fn);

// What a writer reports for one piece: the bytes it took and an error, if any.
struct WriteCount {
  std::size_t n = 0;
  std::optional<base::Error> err;
};
using Writer = std::function<WriteCount(std::string_view)>;
struct WriteResult {
  std::int64_t n = 0;
  std::optional<base::Error> err;
};
// Writes the whole text piece by piece; stops at the first error or short count.
WriteResult WriteTo(const Ref& n, const Writer& w);

// Internal building blocks, exposed for the tests.
Ref leaf(std::string_view s);
Ref branch(const Ref& l, const Ref& r);
Ref balance(const Ref& n);

// A root with byte-offset accessors.
class Text {
 public:
  Text() = default;
  explicit Text(Ref root) : root_(std::move(root)) {}
  const Ref& Root() const { return root_; }

  int Len() const { return Sum(root_).Bytes; }
  // Callers pass 0 <= i < Len().
  unsigned char ByteAt(int i) const;
  std::string Slice(int start, int end) const;
  struct RuneLen {
    char32_t rune = 0;
    int len = 0;
    bool operator==(const RuneLen&) const = default;
  };
  RuneLen RuneAt(int i) const;

 private:
  Ref root_;
};

}  // namespace ruvi::rope
