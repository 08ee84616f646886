/*
 * Turns style sheet text into rules and writes the resulting declarations onto the elements of an
 * SVG tree. cascade drives it: a first walk feeds the text of style elements to parseCSS, which
 * cuts out blocks with blockEnd and hands selectors to parseSelector and bodies to parseDecls; a
 * second walk matches the rules against each element. No winner is picked here: props keeps every
 * applicable declaration, weakest first, so later entries have to override earlier ones. Input
 * that does not fit is dropped without an error.
 */
#include "ruvi/internal/svg/css.hpp"

#include <algorithm>
#include <unordered_map>

#include "base/text.hpp"
#include "ruvi/internal/svg/tables.hpp"
#include "ruvi/internal/svg/values.hpp"

namespace ruvi::svg {

namespace {

bool hasWord(std::string_view list, std::string_view word) {
  for (const auto w : spaceFields(list)) {
    if (w == word) return true;
  }
  return false;
}

}  // namespace

// An empty tag, id or class list sets no condition, so the selector parsed from "*" matches every
// element. Names compare with their case: RECT does not match rect.
bool selector::match(const elem& e) const {
  if (!tag.empty() && tag != e.name) return false;
  if (!id.empty() && id != e.get("id")) return false;
  for (const auto& c : classes) {
    if (!hasWord(e.get("class"), c)) return false;
  }
  return true;
}

std::string stripComments(std::string_view text) {
  // Searching on after each comment gives what restarting from the beginning
  // would: the space that replaces a comment cannot start a new one.
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  for (;;) {
    const size_t open = text.find("/*", i);
    if (open == std::string_view::npos) {
      out.append(text.substr(i));
      return out;
    }
    out.append(text.substr(i, open - i));
    const size_t close = text.find("*/", open + 2);
    if (close == std::string_view::npos) return out;
    out += ' ';
    i = close + 2;
  }
}

// text[open] must be the opening brace: it lifts depth to 1, and the scan ends where depth is back
// at 0. In "{a{b}c}d" depth goes 1, 2, 1, 0 and the result is 7.
size_t blockEnd(std::string_view text, size_t open) {
  int depth = 0;
  for (size_t i = open; i < text.size(); i++) {
    if (text[i] == '{') depth++;
    else if (text[i] == '}' && --depth == 0) return i + 1;
  }
  return text.size();
}

// Returns start itself when no name begins there; parseSelector relies on that to notice an empty
// name.
size_t nameEnd(std::string_view text, size_t start) {
  while (start < text.size() && isNameChar(static_cast<unsigned char>(text[start]))) start++;
  return start;
}

std::pair<selector, bool> parseSelector(std::string_view text) {
  text = base::TrimSpace(text);
  selector sel;
  if (text.empty()) return {{}, false};
  size_t i = 0;
  if (text[0] == '*') {
    i = 1;
  } else {
    i = nameEnd(text, 0);
    if (i > 0) {
      sel.tag = std::string(text.substr(0, i));
      sel.spec += 1;
    }
  }
  // Each turn takes one ".name" or "#name". Spaces, combinators, colons and brackets are all
  // rejected here, so "g rect" fails as a whole instead of passing as "g". For "#a.b" spec goes 0,
  // 10000, 10100.
  while (i < text.size()) {
    const char c = text[i];
    if (c != '.' && c != '#') return {{}, false};
    const size_t end = nameEnd(text, i + 1);
    if (end == i + 1) return {{}, false};
    std::string name(text.substr(i + 1, end - i - 1));
    if (c == '.') {
      sel.classes.push_back(std::move(name));
      sel.spec += 100;
    } else {
      sel.id = std::move(name);
      sel.spec += 10000;
    }
    i = end;
  }
  return {std::move(sel), true};
}

std::vector<decl> parseDecls(std::string_view text) {
  std::vector<decl> out;
  size_t i = 0;
  // The bound includes text.size() so that a last piece without a semicolon, even an empty one,
  // takes the same path; i then becomes size + 1 and ends the loop.
  while (i <= text.size()) {
    const size_t semi = std::min(text.find(';', i), text.size());
    const std::string_view piece = text.substr(i, semi - i);
    i = semi + 1;
    const size_t colon = piece.find(':');
    if (colon == std::string_view::npos) continue;
    std::string name = base::ToLowerASCII(base::TrimSpace(piece.substr(0, colon)));
    std::string_view value = base::TrimSpace(piece.substr(colon + 1));
    // The offset comes from a lower-cased copy but cuts the original, so the value keeps its case;
    // lowering must not change the length.
    if (const size_t imp = base::ToLowerASCII(value).find("!important"); imp != std::string::npos) {
      value = base::TrimSpace(value.substr(0, imp));
    }
    if (value.empty() || !propertyNames.contains(name)) continue;
    out.push_back({std::move(name), std::string(value)});
  }
  return out;
}

std::vector<rule> parseCSS(std::string_view sheet) {
  std::vector<rule> rules;
  std::string_view rest = sheet;
  for (;;) {
    // Each turn must either shorten rest or leave the loop.
    rest = base::TrimSpace(rest);
    if (rest.empty()) break;
    if (rest.starts_with("/*")) {
      const size_t close = rest.find("*/", 2);
      if (close == std::string_view::npos) break;
      rest.remove_prefix(close + 2);
      continue;
    }
    // Only the markers are skipped; rules between them are read as usual.
    if (rest.starts_with("<!--")) {
      rest.remove_prefix(4);
      continue;
    }
    if (rest.starts_with("-->")) {
      rest.remove_prefix(3);
      continue;
    }
    if (rest.starts_with('@')) {
      const size_t at = rest.find_first_of(";{");
      if (at == std::string_view::npos) break;
      // The whole block goes, so rules nested in "@media" never apply.
      rest.remove_prefix(rest[at] == ';' ? at + 1 : blockEnd(rest, at));
      continue;
    }
    const size_t open = rest.find('{');
    if (open == std::string_view::npos) break;
    const size_t end = blockEnd(rest, open);
    std::string_view body = rest.substr(open + 1, end - open - 1);
    // A block cut off by the end of the sheet may have no closing brace to remove; its
    // declarations still count.
    if (body.ends_with('}')) body.remove_suffix(1);
    auto decls = std::make_shared<const std::vector<decl>>(parseDecls(stripComments(body)));
    const std::string selectors = stripComments(rest.substr(0, open));
    size_t i = 0;
    while (i <= selectors.size()) {
      const size_t comma = std::min(selectors.find(',', i), selectors.size());
      auto [sel, ok] = parseSelector(std::string_view(selectors).substr(i, comma - i));
      // A rejected selector drops only itself: "g rect, circle" still yields a rule for circle.
      if (ok) rules.push_back({std::move(sel), decls});
      i = comma + 1;
    }
    rest.remove_prefix(end);
  }
  return rules;
}

// props is only appended to, so a second call would add every declaration again. Two walks are
// needed because a style element also affects elements that come before it.
void cascade(elem& root) {
  std::vector<rule> rules;
  // Style sheets of any "style" element whose type is absent, empty or exactly
  // text/css, in document order.
  auto collectSheets = [&rules](elem& e) {
    if (e.name != "style") return;
    const std::string* type = e.attr("type");
    if (type && !type->empty() && *type != "text/css") return;
    auto more = parseCSS(e.text);
    rules.insert(rules.end(), std::make_move_iterator(more.begin()),
                 std::make_move_iterator(more.end()));
  };
  walk(root, collectSheets);
  // The limit counts selectors, not blocks, and must be applied before positions in rules are
  // indexed below.
  if (rules.size() > kMaxRules) rules.resize(kMaxRules);

  // Each rule is filed once, under the most specific part of its selector.
  std::unordered_map<std::string, std::vector<size_t>> byID, byClass, byTag;
  std::vector<size_t> universal;
  for (size_t i = 0; i < rules.size(); i++) {
    const selector& s = rules[i].sel;
    if (!s.id.empty()) byID[s.id].push_back(i);
    else if (!s.classes.empty()) byClass[s.classes.front()].push_back(i);
    else if (!s.tag.empty()) byTag[s.tag].push_back(i);
    else universal.push_back(i);
  }

  // Specificity ascending, then source order.
  auto ruleOrder = [&rules](size_t a, size_t b) {
    const int d = rules[a].sel.spec - rules[b].sel.spec;
    return d != 0 ? d < 0 : a < b;
  };
  std::vector<size_t> matched;  // reused for every element
  auto applyElement = [&](elem& e) {
    for (const auto& [name, value] : e.attrs) {
      if (propertyNames.contains(name)) e.props.push_back({name, std::string(base::TrimSpace(value))});
    }
    matched.clear();
    auto gather = [&](const std::vector<size_t>& list) {
      for (const size_t i : list) {
        // The lookup key covers one part of the selector; "#r.b", filed under r, still needs its
        // class checked.
        if (rules[i].sel.match(e)) matched.push_back(i);
      }
    };
    auto gatherKey = [&](const std::unordered_map<std::string, std::vector<size_t>>& m,
                         std::string_view key) {
      if (const auto it = m.find(std::string(key)); it != m.end()) gather(it->second);
    };
    gather(universal);
    if (!byTag.empty()) gatherKey(byTag, e.name);
    if (const std::string_view id = e.get("id"); !id.empty() && !byID.empty()) gatherKey(byID, id);
    if (!byClass.empty()) {
      for (const auto word : spaceFields(e.get("class"))) gatherKey(byClass, word);
    }
    std::sort(matched.begin(), matched.end(), ruleOrder);
    // class="a a" gathers the same list twice; sorting has put the equal indexes side by side.
    matched.erase(std::unique(matched.begin(), matched.end()), matched.end());
    for (const size_t i : matched) {
      e.props.insert(e.props.end(), rules[i].decls->begin(), rules[i].decls->end());
    }
    if (const std::string* style = e.attr("style")) {
      auto more = parseDecls(*style);
      e.props.insert(e.props.end(), std::make_move_iterator(more.begin()),
                     std::make_move_iterator(more.end()));
    }
  };
  walk(root, applyElement);
}

}  // namespace ruvi::svg
