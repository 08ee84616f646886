// The block and inline parser. Lines are views into the one normalised document, so
// nested quotes and list items cost no copies of their text.
#include <algorithm>
#include <optional>
#include <utility>

#include "base/text.hpp"
#include "base/utf8.hpp"
#include "ruvi/plugins/updater/internal/markdown/markdown.hpp"

namespace ruvi::updater::markdown {

namespace {

using Lines = std::vector<std::string_view>;

constexpr std::size_t npos = std::string_view::npos;

bool isPunct(unsigned char c) {
  return (c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60) ||
         (c >= 0x7B && c <= 0x7E);
}

bool isWord(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c >= 0x80;
}

// Trimmed of Unicode white space; runs of plain spaces, the common case (indented
// list lines), are skipped without decoding.
std::string_view trim(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return base::TrimSpace(s);
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The length of the run of s[i] starting at i, counted up to max.
std::size_t run(std::string_view s, std::size_t i, std::size_t max = npos) {
  std::size_t j = i;
  while (j < s.size() && j - i < max && s[j] == s[i]) j++;
  return j - i;
}

std::size_t leadingSpaces(std::string_view line) {
  std::size_t n = 0;
  while (n < line.size() && line[n] == ' ') n++;
  return n;
}

bool isRule(std::string_view s) {
  if (s.size() < 3) return false;
  const char c = s[0];
  if (c != '-' && c != '*' && c != '_') return false;
  std::size_t count = 0;
  for (char x : s) {
    if (x == c) {
      count++;
    } else if (x != ' ') {
      return false;
    }
  }
  return count >= 3;
}

bool isFence(std::string_view t) { return t.starts_with("```") || t.starts_with("~~~"); }

int heading(std::string_view t) {
  std::size_t n = 0;
  while (n < t.size() && t[n] == '#') n++;
  if (n < 1 || n > 6) return 0;
  if (n < t.size() && t[n] != ' ') return 0;
  return static_cast<int>(n);
}

struct Marker {
  bool ok = false;
  std::size_t indent = 0;
  bool ordered = false;
};

// The list marker of a line indented by indent spaces (leadingSpaces(line)): a deep
// list's lines are read at every level above them, so callers that know the indent
// pass it on rather than have it counted again.
Marker listMarker(std::string_view line, std::size_t indent) {
  Marker m;
  m.indent = indent;
  const std::string_view rest = line.substr(m.indent);
  if (rest.size() >= 2 && (rest[0] == '-' || rest[0] == '*' || rest[0] == '+') && rest[1] == ' ') {
    m.ok = !isRule(trim(rest));
    return m;
  }
  std::size_t d = 0;
  while (d < rest.size() && isDigit(rest[d])) d++;
  if (d >= 1 && d <= 9 && d + 1 < rest.size() && (rest[d] == '.' || rest[d] == ')') &&
      rest[d + 1] == ' ') {
    m.ok = true;
    m.ordered = true;
  }
  return m;
}

Marker listMarker(std::string_view line) { return listMarker(line, leadingSpaces(line)); }

bool startsList(std::string_view line) {
  const Marker m = listMarker(line);
  return m.ok && (!m.ordered || trim(line).starts_with('1'));
}

bool isBlockStart(std::string_view line) {
  const std::string_view t = trim(line);
  return heading(t) != 0 || isFence(t) || isRule(t) || t.starts_with('>');
}

std::size_t markerWidth(std::string_view line) {
  std::size_t i = leadingSpaces(line);
  while (i < line.size() && line[i] != ' ') i++;
  for (int k = 0; k < 4 && i < line.size() && line[i] == ' '; k++) i++;
  return i;
}

// ---- inlines ----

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

// The first position at or after from where c stands. The positions are listed on
// first use, so questions in any order (nested link labels ask from earlier
// positions after later ones) cost a binary search, never a rescan.
class Finder {
 public:
  Finder(std::string_view s, char c) : s_(s), c_(c) {}
  std::size_t next(std::size_t from) {
    if (!listed_) {
      listed_ = true;
      for (std::size_t p = s_.find(c_); p != npos; p = s_.find(c_, p + 1)) at_.push_back(p);
    }
    const auto it = std::lower_bound(at_.begin(), at_.end(), from);
    return it == at_.end() ? npos : *it;
  }

 private:
  std::string_view s_;
  char c_;
  bool listed_ = false;
  std::vector<std::size_t> at_;
};

// Where n backticks next stand in a row at or after from (inside a longer run
// too), as s.find of n backticks would say. The maximal runs are listed on first
// use with a tree of their greatest lengths, so each question costs a logarithm:
// unclosed runs of falling lengths do not each search to the end of the text.
class Backticks {
 public:
  explicit Backticks(std::string_view s) : s_(s) {}

  std::size_t find(std::size_t n, std::size_t from) {
    if (!listed_) list();
    // The first run ending after from; only the part of it from from on counts.
    std::size_t j = static_cast<std::size_t>(
        std::upper_bound(ends_.begin(), ends_.end(), from) - ends_.begin());
    if (j < starts_.size() && starts_[j] < from) {
      if (ends_[j] - from >= n) return from;
      j++;
    }
    const std::size_t k = firstAtLeast(1, 0, leaves_, j, n);
    return k == npos ? npos : starts_[k];
  }

  // The length of the run of backticks from p, a backtick, to the run's end.
  std::size_t runFrom(std::size_t p) {
    if (!listed_) list();
    return *std::upper_bound(ends_.begin(), ends_.end(), p) - p;
  }

 private:
  void list() {
    listed_ = true;
    for (std::size_t p = s_.find('`'); p != npos; p = s_.find('`', p)) {
      starts_.push_back(p);
      p += run(s_, p);
      ends_.push_back(p);
    }
    leaves_ = 1;
    while (leaves_ < starts_.size()) leaves_ *= 2;
    longest_.assign(2 * leaves_, 0);
    for (std::size_t k = 0; k < starts_.size(); k++) longest_[leaves_ + k] = ends_[k] - starts_[k];
    for (std::size_t k = leaves_ - 1; k >= 1; k--) longest_[k] = std::max(longest_[2 * k], longest_[2 * k + 1]);
  }

  // The first run at index j or later, within the node covering runs [lo, hi), at
  // least n long; npos when none.
  std::size_t firstAtLeast(std::size_t node, std::size_t lo, std::size_t hi, std::size_t j, std::size_t n) const {
    if (hi <= j || longest_[node] < n) return npos;
    if (hi - lo == 1) return lo;
    const std::size_t mid = lo + (hi - lo) / 2;
    const std::size_t left = firstAtLeast(2 * node, lo, mid, j, n);
    return left != npos ? left : firstAtLeast(2 * node + 1, mid, hi, j, n);
  }

  std::string_view s_;
  bool listed_ = false;
  std::vector<std::size_t> starts_, ends_;  // each maximal run [start, end), by position
  std::size_t leaves_ = 1;
  std::vector<std::size_t> longest_;  // a binary tree over the runs: the longest run under each node
};

std::vector<Inline> parseInline(std::string_view s, int depth, std::size_t* scanned);

class InlineParser {
 public:
  InlineParser(std::string_view s, int depth, std::size_t* scanned)
      : s_(s), depth_(depth), scanned_(scanned), paren_(s, ')'), gt_(s, '>'), ticks_(s) {}

  std::vector<Inline> parse() {
    std::size_t i = 0;
    while (i < s_.size()) i = step(i);
    return std::move(out_.list);
  }

 private:
  std::size_t step(std::size_t i) {
    count();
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
    const std::size_t close = ticks_.find(n, i + n);
    if (close == npos) {
      out_.text(s_.substr(i, n));
      return i + n;
    }
    const std::size_t k = close - i - n;
    std::string code(s_.substr(i + n, k));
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
      children = parseInline(label, depth_ + 1, scanned_);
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
    const std::ptrdiff_t k = closing(i + n, d);
    if (k > 0) {
      std::vector<Inline> children = parseInline(rest.substr(0, k), depth_ + 1, scanned_);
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

  // Where the closer of d stands in the content starting at from (the text after
  // the opener), as an offset into it, searched from the content's second
  // character so that it has at least one; -1 when there is none.
  //
  // From each position the search moves on to one fixed by the text alone, never
  // by the opener it began from, so every position a failed search passed through
  // fails for each later opener of the same delimiter too: they are marked, and a
  // search reaching a mark stops there. A position is passed by at most one failed
  // search per delimiter, and by a successful one only before the walk moves past
  // its closer, so a paragraph of unclosed openers costs linear time.
  std::ptrdiff_t closing(std::size_t from, std::string_view d) {
    const std::string_view s = s_;
    std::vector<bool>& failed = failed_[(d[0] == '_' ? 2 : 0) + d.size() - 1];
    path_.clear();
    std::size_t p = from + 1;
    while (p + d.size() <= s.size() && (failed.empty() || !failed[p])) {
      count();
      path_.push_back(p);
      if (s[p] == '`') {
        const std::size_t n = ticks_.runFrom(p);
        const std::size_t q = ticks_.find(n, p + n);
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
      return static_cast<std::ptrdiff_t>(p - from);
    }
    if (failed.empty()) failed.resize(s.size() + 1);
    for (std::size_t q : path_) failed[q] = true;
    return -1;
  }

  void count() {
    if (scanned_) ++*scanned_;
  }

  std::string_view s_;
  int depth_;
  std::size_t* scanned_;
  Inlines out_;
  Finder paren_;
  Finder gt_;
  Backticks ticks_;
  std::vector<bool> failed_[4];    // by delimiter ("*", "**", "_", "__"): positions known to lead to no closer
  std::vector<std::size_t> path_;  // the positions the running search passed
  bool matched_ = false;
  std::vector<std::pair<std::size_t, std::size_t>> brackets_;  // each "[" and its "]" (npos: none), by position
};

std::vector<Inline> parseInline(std::string_view s, int depth, std::size_t* scanned) {
  return InlineParser(s, depth, scanned).parse();
}

// ---- blocks ----

std::vector<Block> parseBlocks(const Lines& lines, int depth, std::size_t* scanned);

std::pair<std::size_t, Block> parseList(const Lines& lines, std::size_t start, int depth, std::size_t* scanned) {
  const Marker first = listMarker(lines[start]);
  Block list;
  list.Kind = List;
  list.Ordered = first.ordered;
  std::size_t i = start;
  while (i < lines.size()) {
    const Marker m = listMarker(lines[i]);
    if (!m.ok || m.indent != first.indent || m.ordered != first.ordered) break;
    const std::size_t width = markerWidth(lines[i]);
    Lines item{lines[i].substr(std::min(width, lines[i].size()))};
    bool prevBlank = false;
    for (i++; i < lines.size(); i++) {
      const std::string_view line = lines[i];
      const std::size_t ind = leadingSpaces(line);
      const std::string_view t = trim(line.substr(ind));
      if (t.empty()) {
        item.emplace_back();
        prevBlank = true;
        continue;
      }
      const bool marker = listMarker(line, ind).ok;
      if (ind >= width) {
        item.push_back(line.substr(width));
      } else if (ind > first.indent && marker) {
        item.push_back(line.substr(ind));
      } else if (!prevBlank && !marker && !isBlockStart(line)) {
        item.push_back(t);
      } else {
        break;
      }
      prevBlank = false;
    }
    while (!item.empty() && trim(item.back()).empty()) item.pop_back();
    list.Items.push_back(parseBlocks(item, depth + 1, scanned));
  }
  return {i, std::move(list)};
}

std::vector<Block> parseBlocks(const Lines& lines, int depth, std::size_t* scanned) {
  std::vector<Block> out;
  Lines para;
  const auto flush = [&] {
    if (para.empty()) return;
    std::string text;
    for (std::size_t k = 0; k < para.size(); k++) {
      if (k) text += '\n';
      text += para[k];
    }
    Block b;
    b.Kind = Paragraph;
    b.Inlines = parseInline(text, 0, scanned);
    out.push_back(std::move(b));
    para.clear();
  };
  // Deeper than the bound, quotes and lists are not opened: their lines are
  // paragraph text of this level.
  const bool nest = depth < kMaxDepth;
  std::size_t i = 0;
  while (i < lines.size()) {
    const std::string_view line = lines[i];
    const std::string_view t = trim(line);
    if (t.empty()) {
      flush();
      i++;
    } else if (isFence(t)) {
      flush();
      const std::string_view fence = t.substr(0, 3);
      Block b;
      b.Kind = CodeBlock;
      bool firstLine = true;
      for (i++; i < lines.size(); i++) {
        if (trim(lines[i]).starts_with(fence)) {
          i++;
          break;
        }
        if (!firstLine) b.Text += '\n';
        b.Text += lines[i];
        firstLine = false;
      }
      out.push_back(std::move(b));
    } else if (const int level = heading(t)) {
      flush();
      std::string_view text = trim(t.substr(static_cast<std::size_t>(level)));
      while (text.ends_with('#')) text.remove_suffix(1);
      Block b;
      b.Kind = Heading;
      b.Level = level;
      b.Inlines = parseInline(trim(text), 0, scanned);
      out.push_back(std::move(b));
      i++;
    } else if (isRule(t)) {
      flush();
      out.push_back(Block{.Kind = Rule});
      i++;
    } else if (nest && t.starts_with('>')) {
      flush();
      Lines quoted;
      for (; i < lines.size(); i++) {
        std::string_view q = trim(lines[i]);
        if (!q.starts_with('>')) break;
        q.remove_prefix(1);
        if (q.starts_with(' ')) q.remove_prefix(1);
        quoted.push_back(q);
      }
      Block b;
      b.Kind = Quote;
      b.Blocks = parseBlocks(quoted, depth + 1, scanned);
      out.push_back(std::move(b));
    } else if (nest && listMarker(line).ok && (para.empty() || startsList(line))) {
      flush();
      auto [next, list] = parseList(lines, i, depth, scanned);
      out.push_back(std::move(list));
      i = next;
    } else {
      para.push_back(t);
      i++;
    }
  }
  flush();
  return out;
}

}  // namespace

std::vector<Block> Parse(std::string_view doc, std::size_t* scanned) {
  std::string text;
  text.reserve(doc.size());
  for (std::size_t i = 0; i < doc.size(); i++) {
    if (doc[i] == '\r' && i + 1 < doc.size() && doc[i + 1] == '\n') continue;
    if (doc[i] == '\t') {
      text += "    ";
    } else {
      text += doc[i];
    }
  }
  Lines lines;
  std::size_t start = 0;
  while (true) {
    const std::size_t nl = text.find('\n', start);
    if (nl == npos) {
      lines.push_back(std::string_view(text).substr(start));
      break;
    }
    lines.push_back(std::string_view(text).substr(start, nl - start));
    start = nl + 1;
  }
  return parseBlocks(lines, 0, scanned);
}

bool SafeURL(std::string_view address) {
  const std::string lower = base::ToLowerASCII(address.substr(0, 8));
  return lower.starts_with("https://") || lower.starts_with("http://") || lower.starts_with("mailto:");
}

}  // namespace ruvi::updater::markdown
