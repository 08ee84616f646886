#pragma once
// Release notes in a fixed subset of Markdown, parsed into a small tree that both
// update windows render. Parsing never fails: whatever is not recognised stays
// plain text, raw HTML included. Every link in a parsed tree has passed SafeURL,
// so renderers do not check links again. The notes come from the update feed,
// which is not signed, so nesting is bounded: containers (quotes, list items) and
// inline nesting (emphasis, link labels) stop at kMaxDepth levels and what lies
// deeper stays plain text of the last level; code recursing over a tree stays
// within a small stack.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ruvi::updater::markdown {

inline constexpr int kMaxDepth = 32;

enum BlockKind : std::uint8_t {
  Paragraph = 0,  // Inlines
  Heading = 1,    // Level (1 to 6), Inlines
  List = 2,       // Ordered, Items
  Quote = 3,      // Blocks
  CodeBlock = 4,  // Text
  Rule = 5,       // no fields
};

enum InlineKind : std::uint8_t {
  Text = 0,      // Text
  Code = 1,      // Text
  Emphasis = 2,  // Children
  Strong = 3,    // Children
  Link = 4,      // URL, Children
};

struct Inline {
  InlineKind Kind = markdown::Text;
  std::string Text;
  std::vector<Inline> Children;
  std::string URL;

  bool operator==(const Inline&) const = default;
};

struct Block {
  BlockKind Kind = Paragraph;
  int Level = 0;  // a heading's level, 0 for other kinds
  std::vector<Inline> Inlines;
  std::string Text;  // a code block's lines joined with line feeds, no final one
  bool Ordered = false;
  std::vector<std::vector<Block>> Items;  // one block list per list item
  std::vector<Block> Blocks;              // the content of a quote

  bool operator==(const Block&) const = default;
};

// The blocks of a document; empty for empty or blank input. With scanned, adds to
// it the positions the inline parser examined: a count of the work, which tests
// hold to the length of the text.
std::vector<Block> Parse(std::string_view doc, std::size_t* scanned = nullptr);

// Whether a link to address may be shown: "https://", "http://" or "mailto:" in any
// case, nothing trimmed first.
bool SafeURL(std::string_view address);

// The blocks as one HTML fragment: a fixed set of tags, no attribute but a link's
// address, every text escaped, nothing between elements; empty for no blocks.
std::string HTML(const std::vector<Block>& blocks);

// Appends s with "&", "'", "<", ">" and the double quote written as entities.
void escape(std::string& out, std::string_view s);

}  // namespace ruvi::updater::markdown
