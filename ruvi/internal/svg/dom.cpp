/*
 * Turns the tokenizer's stream into an element tree in a single pass. parseXML keeps a stack of
 * raw pointers to the open elements; each parent's kids own the subtrees, and a local unique_ptr
 * holds the root until finishDOM takes it. finishDOM runs the cascade once the tree is complete,
 * either at the document element's end tag or at the end of the input.
 */
#include "ruvi/internal/svg/dom.hpp"

#include "base/text.hpp"
#include "base/utf8.hpp"
#include "ruvi/internal/svg/css.hpp"
#include "ruvi/internal/svg/xml.hpp"

namespace ruvi::svg {

const std::string* elem::attr(std::string_view key) const {
  for (const auto& [k, v] : attrs) {
    if (k == key) return &v;
  }
  return nullptr;
}

std::string_view elem::get(std::string_view key) const {
  const std::string* v = attr(key);
  return v ? std::string_view(*v) : std::string_view();
}

// Replaces in place, so a name keeps one entry and the last duplicate wins: id="a" id="b" leaves
// "b".
void elem::set(std::string_view key, std::string value) {
  for (auto& [k, v] : attrs) {
    if (k == key) {
      v = std::move(value);
      return;
    }
  }
  attrs.emplace_back(std::string(key), std::move(value));
}

void walk(elem& e, const std::function<void(elem&)>& visit) {
  visit(e);
  for (const auto& k : e.kids) walk(*k, visit);
}

void walk(const elem& e, const std::function<void(const elem&)>& visit) {
  visit(e);
  for (const auto& k : e.kids) walk(std::as_const(*k), visit);
}

base::Result<std::string> charsetReader(std::string_view label, std::string_view input) {
  const std::string l = base::ToLowerASCII(label);
  if (l != "cp1252" && l != "latin1" && l != "latin-1" && l != "iso-8859-1" &&
      l != "windows-1252") {
    return std::string(input);
  }
  std::string out;
  out.reserve(input.size() * 2);
  // The cast keeps bytes from 0x80 up from turning negative where char is signed: 0xE9 becomes
  // U+00E9, written as C3 A9.
  for (const char c : input) base::utf8::Append(out, static_cast<unsigned char>(c));
  return out;
}

base::Result<std::unique_ptr<elem>> finishDOM(std::unique_ptr<elem> root) {
  if (!root || root->name != "svg") return base::Fail("svg: no svg element");
  cascade(*root);
  return root;
}

base::Result<std::unique_ptr<elem>> parseXML(std::string_view data) {
  xmlTokenizer tok(data, charsetReader);
  std::vector<elem*> open;
  std::unique_ptr<elem> root;
  // Open levels inside a dropped subtree; 0 while elements are being stored.
  int skip = 0;
  int stored = 0;
  xmlToken t;
  for (;;) {
    auto more = tok.next(t);
    if (!more) return base::Fail(base::Wrapf(more.error(), "svg: {}", more.error().Message()));
    if (!*more) return finishDOM(std::move(root));
    switch (t.kind) {
      case xmlKind::start: {
        if (skip > 0) {
          skip++;
          break;
        }
        if (open.size() >= static_cast<size_t>(kMaxXMLDepth)) {
          skip = 1;
          break;
        }
        if (++stored > kMaxElements) return base::Fail("svg: too many elements");
        auto e = std::make_unique<elem>();
        e->name = std::move(t.name.local);
        e->attrs.reserve(t.attrs.size());
        for (auto& a : t.attrs) {
          // A plain href overwrites a prefixed one, and a prefixed one is taken only when none is
          // stored, so the plain one wins in either order.
          if (a.name.space.empty()) e->set(a.name.local, std::move(a.value));
          else if (a.name.local == "href" && !e->attr("href")) e->attrs.emplace_back("href", std::move(a.value));
        }
        // Taken before the move below empties e; the element itself stays put on the heap.
        elem* raw = e.get();
        if (!open.empty()) {
          e->parent = open.back();
          open.back()->kids.push_back(std::move(e));
        } else {
          root = std::move(e);
        }
        open.push_back(raw);
        break;
      }
      case xmlKind::end:
        if (skip > 0) {
          skip--;
          break;
        }
        if (open.empty()) break;
        // The end tag's name is not compared, so it closes the innermost open element.
        open.pop_back();
        // Whatever follows the document element is never read.
        if (open.empty()) return finishDOM(std::move(root));
        break;
      case xmlKind::chars:
        // Appends, because comments and CDATA sections split the text into several tokens.
        if (skip == 0 && !open.empty() && open.back()->name == "style") open.back()->text += t.data;
        break;
      default:
        break;
    }
  }
}

}  // namespace ruvi::svg
