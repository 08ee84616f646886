#pragma once
// The inline parser as it stood when every unclosed opener searched to the end of
// its text: the reference that the tests compare trees with and the benchmark
// compares times with. Not for production use.
#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/text.hpp"
#include "base/utf8.hpp"
#include "ruvi/plugins/updater/internal/markdown/markdown.hpp"

namespace ruvi::updater::markdown::reference {

inline constexpr std::size_t npos = std::string_view::npos;

inline bool isPunct(unsigned char c) {
  return (c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60) ||
         (c >= 0x7B && c <= 0x7E);
}

inline bool isWord(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c >= 0x80;
}

// Trimmed of Unicode white space; runs of plain spaces, the common case (indented
// list lines), are skipped without decoding.
inline std::string_view trim(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return base::TrimSpace(s);
}


// The length of the run of s[i] starting at i, counted up to max.
inline std::size_t run(std::string_view s, std::size_t i, std::size_t max = npos) {
  std::size_t j = i;
  while (j < s.size() && j - i < max && s[j] == s[i]) j++;
  return j - i;
}

// The inline list under construction; keeps the tree's invariant that two Text
// inlines are never adjacent.
struct Inlines {
  std::vector<Inline> list;

  void text(std::string_view s) {
    if (s.empty()) return;
    if (!list.empty() && list.back().Kind == markdown::Text) {
      list.back().Text += s;
      return;
    }
    Inline in;
    in.Kind = markdown::Text;
    in.Text = s;
    list.push_back(std::move(in));
  }

  void link(std::string_view address, std::vector<Inline> children) {
    if (SafeURL(address)) {
      Inline in;
      in.Kind = Link;
      in.URL = address;
      in.Children = std::move(children);
      list.push_back(std::move(in));
      return;
    }
    for (Inline& c : children) {
      if (c.Kind == markdown::Text) {
        text(c.Text);
      } else {
        list.push_back(std::move(c));
      }
    }
  }
};

// The first position at or after from where c stands, remembered so that a walk
// whose positions only grow searches each stretch of text once.
class Finder {
 public:
  Finder(std::string_view s, char c) : s_(s), c_(c) {}
  std::size_t next(std::size_t from) {
    if (!known_ || from < from_ || (found_ != npos && from > found_)) {
      from_ = from;
      found_ = s_.find(c_, from);
      known_ = true;
    }
    return found_;
  }

 private:
  std::string_view s_;
  char c_;
  bool known_ = false;
  std::size_t from_ = 0;
  std::size_t found_ = npos;
};

inline std::vector<Inline> parseInline(std::string_view s, int depth);

class InlineParser {
 public:
  InlineParser(std::string_view s, int depth) : s_(s), depth_(depth), paren_(s, ')'), gt_(s, '>') {}

  std::vector<Inline> parse() {
    std::size_t i = 0;
    while (i < s_.size()) i = step(i);
    return std::move(out_.list);
  }

 private:
  std::size_t step(std::size_t i) {
    const char c = s_[i];
    if (c == '\\' && i + 1 < s_.size() && isPunct(static_cast<unsigned char>(s_[i + 1]))) {
      out_.text(s_.substr(i + 1, 1));
      return i + 2;
    }
    if (c == '\n') {
      out_.text(" ");
      return i + 1;
    }
    if (c == '`') return codeSpan(i);
    if (c == '[' || (c == '!' && i + 1 < s_.size() && s_[i + 1] == '[')) {
      if (auto next = link(i)) return *next;
    } else if (c == '<') {
      if (auto next = autolink(i)) return *next;
    } else if (c == '*' || c == '_') {
      return emphasis(i);
    } else if (c == 'h' && (i == 0 || !isWord(static_cast<unsigned char>(s_[i - 1])))) {
      if (auto next = bareAddress(i)) return *next;
    }
    const std::size_t w = std::max<std::size_t>(1, base::utf8::DecodeRune(s_, i).width);
    out_.text(s_.substr(i, w));
    return i + w;
  }

  std::size_t codeSpan(std::size_t i) {
    const std::size_t n = run(s_, i);
    const std::string_view rest = s_.substr(i + n);
    const std::size_t k = rest.find(std::string(n, '`'));
    if (k == npos) {
      out_.text(s_.substr(i, n));
      return i + n;
    }
    std::string code(rest.substr(0, k));
    std::replace(code.begin(), code.end(), '\n', ' ');
    Inline in;
    in.Kind = Code;
    in.Text = base::TrimSpace(code);
    out_.list.push_back(std::move(in));
    return i + 2 * n + k;
  }

  // A link or image at i; nothing when there is none (the caller writes the
  // character as text).
  std::optional<std::size_t> link(std::size_t i) {
    if (depth_ >= kMaxDepth) return std::nullopt;
    const bool image = s_[i] == '!';
    const std::size_t open = image ? i + 1 : i;
    const std::size_t close = matchingBracket(open);
    if (close == npos || close + 1 >= s_.size() || s_[close + 1] != '(') return std::nullopt;
    const std::size_t end = paren_.next(close + 2);
    if (end == npos) return std::nullopt;
    std::string_view address = trim(s_.substr(close + 2, end - close - 2));
    address = address.substr(0, std::min(address.find(' '), address.find('\n')));
    if (address.starts_with('<')) address.remove_prefix(1);
    if (address.ends_with('>')) address.remove_suffix(1);
    const std::string_view label = s_.substr(open + 1, close - open - 1);
    std::vector<Inline> children;
    if (image) {
      if (!label.empty()) children.push_back(Inline{markdown::Text, std::string(label), {}, {}});
    } else {
      children = parseInline(label, depth_ + 1);
    }
    out_.link(address, std::move(children));
    return end + 1;
  }

  // The "]" closing the "[" at open, counting brackets, a backslash hiding the
  // character after it. All brackets of the text are matched in one pass on first
  // use, so a text of many unclosed brackets is not rescanned at each of them.
  std::size_t matchingBracket(std::size_t open) {
    if (!matched_) {
      matched_ = true;
      std::vector<std::size_t> stack;
      for (std::size_t p = 0; p < s_.size(); p++) {
        if (s_[p] == '\\') {
          p++;
        } else if (s_[p] == '[') {
          stack.push_back(brackets_.size());
          brackets_.emplace_back(p, npos);
        } else if (s_[p] == ']' && !stack.empty()) {
          brackets_[stack.back()].second = p;
          stack.pop_back();
        }
      }
    }
    const auto it = std::lower_bound(brackets_.begin(), brackets_.end(), std::pair{open, std::size_t{0}});
    if (it != brackets_.end() && it->first == open) return it->second;
    // A bracket the pass read as escaped: count from it directly.
    int level = 0;
    for (std::size_t p = open; p < s_.size(); p++) {
      if (s_[p] == '\\') {
        p++;
      } else if (s_[p] == '[') {
        level++;
      } else if (s_[p] == ']' && --level == 0) {
        return p;
      }
    }
    return npos;
  }

  std::optional<std::size_t> autolink(std::size_t i) {
    const std::size_t end = gt_.next(i + 1);
    if (end == npos) return std::nullopt;
    const std::string_view inner = s_.substr(i + 1, end - i - 1);
    if (inner.find_first_of(" <") != npos || !SafeURL(inner)) return std::nullopt;
    out_.link(inner, {Inline{markdown::Text, std::string(inner), {}, {}}});
    return end + 1;
  }

  std::size_t emphasis(std::size_t i) {
    const char c = s_[i];
    if (c == '_' && i > 0 && isWord(static_cast<unsigned char>(s_[i - 1]))) {
      out_.text(s_.substr(i, 1));
      return i + 1;
    }
    const std::size_t n = run(s_, i, 2);
    const std::string_view d = s_.substr(i, n);
    const std::string_view rest = s_.substr(i + n);
    if (rest.empty() || rest[0] == ' ' || rest[0] == '\n' || depth_ >= kMaxDepth) {
      out_.text(d);
      return i + n;
    }
    const std::ptrdiff_t k = closing(rest, d);
    if (k > 0) {
      std::vector<Inline> children = parseInline(rest.substr(0, k), depth_ + 1);
      // Content made only of dropped links (an unsafe link with an empty label)
      // would leave an empty element: the delimiters are text then.
      if (!children.empty()) {
        Inline in;
        in.Kind = n == 1 ? Emphasis : Strong;
        in.Children = std::move(children);
        out_.list.push_back(std::move(in));
        return i + 2 * n + static_cast<std::size_t>(k);
      }
    }
    out_.text(d);
    return i + n;
  }

  std::optional<std::size_t> bareAddress(std::size_t i) {
    const std::string_view from = s_.substr(i);
    if (!from.starts_with("https://") && !from.starts_with("http://")) return std::nullopt;
    std::size_t end = 0;
    while (end < from.size() && static_cast<unsigned char>(from[end]) > 0x20 && from[end] != '<') end++;
    std::string_view address = from.substr(0, end);
    while (!address.empty() && std::string_view(".,:;!?\"')").find(address.back()) != npos) {
      address.remove_suffix(1);
    }
    const auto opens = std::count(address.begin(), address.end(), '(');
    const auto closes = std::count(address.begin(), address.end(), ')');
    if (opens > closes && address.size() < from.size() && from[address.size()] == ')') {
      address = from.substr(0, address.size() + 1);
    }
    out_.link(address, {Inline{markdown::Text, std::string(address), {}, {}}});
    return i + address.size();
  }

  // Where the closing delimiter d stands in s, searched from 1 so that the content
  // has at least one character; -1 when there is none.
  static std::ptrdiff_t closing(std::string_view s, std::string_view d) {
    std::size_t p = 1;
    while (p + d.size() <= s.size()) {
      if (s[p] == '`') {
        const std::size_t n = run(s, p);
        const std::size_t q = s.find(std::string(n, '`'), p + n);
        p = q == npos ? p + 1 : q + n;
        continue;
      }
      if (s[p] == '\\') {
        p += 2;
        continue;
      }
      if (s.compare(p, d.size(), d) != 0) {
        p++;
        continue;
      }
      // A run opening after a space closes nothing; skipping it whole keeps its
      // second character from closing a single delimiter ("*a **b** c*").
      if (s[p - 1] == ' ' || s[p - 1] == '\n') {
        p += run(s, p);
        continue;
      }
      if (d.size() == 1 && p + 1 < s.size() && s[p + 1] == d[0]) {
        p += 2;
        continue;
      }
      if (d[0] == '_' && p + d.size() < s.size() && isWord(static_cast<unsigned char>(s[p + d.size()]))) {
        p++;
        continue;
      }
      return static_cast<std::ptrdiff_t>(p);
    }
    return -1;
  }

  std::string_view s_;
  int depth_;
  Inlines out_;
  Finder paren_;
  Finder gt_;
  bool matched_ = false;
  std::vector<std::pair<std::size_t, std::size_t>> brackets_;  // each "[" and its "]" (npos: none), by position
};

inline std::vector<Inline> parseInline(std::string_view s, int depth) { return InlineParser(s, depth).parse(); }

}  // namespace ruvi::updater::markdown::reference
