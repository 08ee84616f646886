#pragma once
// A small, lenient XML tokenizer for SVG documents. It never reads a DTD, never
// expands declared entities and never opens anything outside the given bytes.
// Lenient means: an end tag that does not match closes the open element anyway,
// undefined or malformed entity references stay as written, attributes may be
// unquoted or without a value, and bytes that are not UTF-8 pass through.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace ruvi::svg {

// A resolved name: a prefix gives a non-empty space (the declared namespace, or the
// prefix itself when it was never declared); an unprefixed attribute has none.
struct xmlName {
  std::string space, local;
};

struct xmlAttr {
  xmlName name;
  std::string value;
};

enum class xmlKind { start, end, chars, comment, procInst, directive };

struct xmlToken {
  xmlKind kind = xmlKind::chars;
  xmlName name;                // start and end
  std::vector<xmlAttr> attrs;  // start, in document order
  std::string data;            // character data (references resolved), or the body
                               // of a comment, processing instruction or directive
};

// Gets the encoding label of the XML declaration (when it is not UTF-8) and the
// bytes after the declaration; returns the bytes to read on with, as UTF-8.
using charsetHook = std::function<base::Result<std::string>(std::string_view label,
                                                            std::string_view rest)>;

class xmlTokenizer {
 public:
  xmlTokenizer(std::string_view data, charsetHook hook) : s_(data), hook_(std::move(hook)) {}

  // Fills t with the next token and returns true; false at the end of the input;
  // an error for malformed markup and for an end of input inside an element.
  base::Result<bool> next(xmlToken& t);

 private:
  struct open {
    std::string raw;  // the name as written, for matching its end tag
    xmlName name;
    size_t nsMark;  // bindings to drop when it closes
  };

  base::Error syntax(std::string_view what) const;
  bool startsWith(std::string_view p) const { return s_.substr(pos_).starts_with(p); }
  void skipSpace();
  std::string_view rawName();
  // Reads character data up to stop (not included), resolving references.
  std::string text(std::string_view raw) const;
  base::Result<bool> startTag(xmlToken& t);
  base::Result<bool> endTag(xmlToken& t);
  base::Result<bool> bang(xmlToken& t);
  base::Result<bool> procInst(xmlToken& t);
  std::string resolve(std::string_view prefix, bool element) const;
  // Empties t for a token of this kind, keeping its storage.
  static void reset(xmlToken& t, xmlKind kind);
  void closeTop(xmlToken& t);

  std::string_view s_;
  size_t pos_ = 0;
  std::string owned_;  // the input after a charset conversion
  size_t linesBefore_ = 0;
  charsetHook hook_;
  std::vector<open> stack_;
  std::vector<std::pair<std::string, std::string>> ns_;  // prefix → namespace, innermost last
  bool pendingEnd_ = false;
  struct rawAttr {
    std::string_view name;
    std::string value;
  };
  std::vector<rawAttr> rawAttrs_;  // of the start tag in hand, reused  // a self-closing tag still owes its end token
};

}  // namespace ruvi::svg
