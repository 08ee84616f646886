#pragma once
// The element tree of one SVG document: elements, their attributes and the text
// of "style" elements, each element carrying its cascaded declarations.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"

namespace ruvi::svg {

// One CSS declaration: a property name and its trimmed value.
struct decl {
  std::string name, value;
  friend bool operator==(const decl&, const decl&) = default;
};

struct elem {
  std::string name;  // local name, without any prefix
  // Attribute local name → raw value; one entry per name.
  std::vector<std::pair<std::string, std::string>> attrs;
  std::vector<std::unique_ptr<elem>> kids;
  elem* parent = nullptr;
  std::string text;         // character data; kept for "style" elements only
  std::vector<decl> props;  // cascaded declarations, applied first to last

  // The attribute's value, or nullptr when it is absent.
  const std::string* attr(std::string_view key) const;
  // The attribute's value, or empty when it is absent.
  std::string_view get(std::string_view key) const;
  void set(std::string_view key, std::string value);
};

// Nesting below this many levels is dropped with its content.
inline constexpr int kMaxXMLDepth = 256;
// More stored elements than this fail the parse.
inline constexpr int kMaxElements = 262144;

// Parses the document bytes and runs the cascade. Errors: "svg: no svg element",
// "svg: too many elements", or "svg: " followed by the tokenizer's message.
base::Result<std::unique_ptr<elem>> parseXML(std::string_view data);
// Checks the document element and runs the cascade.
base::Result<std::unique_ptr<elem>> finishDOM(std::unique_ptr<elem> root);
// Reads the Latin-1 family (cp1252, latin1, latin-1, iso-8859-1, windows-1252; any
// case) byte for byte as U+0000..U+00FF; any other label passes the bytes through.
base::Result<std::string> charsetReader(std::string_view label, std::string_view input);
// Pre-order, depth-first: the element, then each kid's subtree in order.
void walk(elem& e, const std::function<void(elem&)>& visit);
void walk(const elem& e, const std::function<void(const elem&)>& visit);

}  // namespace ruvi::svg
