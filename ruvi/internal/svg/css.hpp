#pragma once
// The CSS subset of SVG documents (style sheets of compound selectors, declarations
// of the known properties) and the cascade that gives every element its ordered
// declaration list: presentation attributes, then matching rules by specificity
// and source order, then the "style" attribute.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ruvi/internal/svg/dom.hpp"

namespace ruvi::svg {

// An optional type selector or "*", then class and id selectors.
struct selector {
  std::string tag;                   // empty matches every name
  std::string id;                    // empty: no id condition
  std::vector<std::string> classes;  // all must be present
  int spec = 0;                      // 1 per type, 100 per class, 10000 per id

  bool match(const elem& e) const;
};

struct rule {
  selector sel;
  // Shared by the rules of one selector group.
  std::shared_ptr<const std::vector<decl>> decls;
};

// Only the first this many rules of a document apply.
inline constexpr size_t kMaxRules = 4096;

// Fills props of every element of the tree.
void cascade(elem& root);
std::vector<rule> parseCSS(std::string_view sheet);
// Each comment becomes one space; an unterminated one swallows the rest.
std::string stripComments(std::string_view text);
// ok is false for anything outside the supported form.
std::pair<selector, bool> parseSelector(std::string_view text);
// Declarations of the known properties with non-empty values, in written order;
// names lower-cased, "!important" and what follows it removed.
std::vector<decl> parseDecls(std::string_view text);
// The index just after the brace that closes the one at open, or the text's length.
size_t blockEnd(std::string_view text, size_t open);
constexpr bool isNameChar(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         c == '-' || c == '_' || c >= 0x80;
}
size_t nameEnd(std::string_view text, size_t start);

}  // namespace ruvi::svg
