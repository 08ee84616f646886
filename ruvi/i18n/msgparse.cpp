#include "ruvi/i18n/msgparse.hpp"

#include <algorithm>
#include <optional>

#include <fmt/format.h>
#include <unicode/uchar.h>

#include "base/text.hpp"
#include "base/utf8.hpp"

namespace ruvi::i18n {

bool isPatternSpace(char32_t r) { return u_hasBinaryProperty(r, UCHAR_PATTERN_WHITE_SPACE); }
bool isPatternSyntax(char32_t r) { return u_hasBinaryProperty(r, UCHAR_PATTERN_SYNTAX); }

bool validArgName(std::string_view name) {
  if (name.empty()) return false;
  if (name[0] >= '0' && name[0] <= '9') {
    if (!std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return false;
    return name[0] != '0' || name.size() == 1;
  }
  char32_t first = base::utf8::DecodeRune(name).rune;
  if (first == '_') return true;
  auto type = u_charType(first);
  return type == U_UPPERCASE_LETTER || type == U_LOWERCASE_LETTER || type == U_TITLECASE_LETTER ||
         type == U_MODIFIER_LETTER || type == U_OTHER_LETTER;
}

std::string SyntaxError::Error() const {
  return fmt::format("i18n: {} at offset {} of {}", Err, Offset, base::Quote(Message));
}

namespace {

constexpr int kMaxDepth = 32;

std::string_view KindName(nodeKind k) {
  switch (k) {
    case nodeKind::number: return "number";
    case nodeKind::date: return "date";
    case nodeKind::time: return "time";
    case nodeKind::plural: return "plural";
    case nodeKind::selectordinal: return "selectordinal";
    case nodeKind::select: return "select";
    default: return "";
  }
}

std::optional<nodeKind> KindOf(std::string_view type) {
  for (nodeKind k : {nodeKind::number, nodeKind::date, nodeKind::time, nodeKind::plural,
                     nodeKind::selectordinal, nodeKind::select})
    if (KindName(k) == type) return k;
  return std::nullopt;
}

// Thrown inside the parser only; parseMessage turns it into its result.
struct Stop {
  std::size_t offset;
  std::string err;
};

}  // namespace

// The state of one parse: one forward pass by byte position.
class msgParser {
 public:
  explicit msgParser(std::string_view src) : src_(src) {}

  std::vector<node> message(int depth, bool inPlural) {
    if (depth > kMaxDepth) fail("arguments nest too deep");
    std::vector<node> out;
    std::string pending;
    auto flush = [&] {
      if (pending.empty()) return;
      out.push_back(node{nodeKind::literal, std::move(pending), "", 0, {}});
      pending.clear();
    };
    while (pos_ < src_.size()) {
      char c = src_[pos_];
      if (c == '\'') {
        quoted(pending, inPlural);
      } else if (c == '{') {
        flush();
        out.push_back(argument(depth));
      } else if (c == '}') {
        break;
      } else if (c == '#' && inPlural) {
        flush();
        out.push_back(node{nodeKind::numberSign, "", "", 0, {}});
        pos_++;
      } else {
        pending += c;
        pos_++;
      }
    }
    flush();
    return out;
  }

  bool atEnd() const { return pos_ >= src_.size(); }

 private:
  [[noreturn]] void fail(std::string err) { throw Stop{pos_, std::move(err)}; }

  void quoted(std::string& out, bool inPlural) {
    pos_++;
    if (atEnd()) {
      out += '\'';
      return;
    }
    char next = src_[pos_];
    if (next == '\'') {
      out += '\'';
      pos_++;
      return;
    }
    if (next == '{' || next == '}' || (next == '#' && inPlural)) {
      // A quoted run up to the next lone apostrophe (or the end of the text).
      while (!atEnd()) {
        if (src_[pos_] == '\'') {
          if (pos_ + 1 < src_.size() && src_[pos_ + 1] == '\'') {
            out += '\'';
            pos_ += 2;
            continue;
          }
          pos_++;
          return;
        }
        out += src_[pos_++];
      }
      return;
    }
    out += '\'';
  }

  void space() {
    while (!atEnd()) {
      base::utf8::Decoded d = base::utf8::DecodeRune(src_, pos_);
      if (!isPatternSpace(d.rune)) return;
      pos_ += d.width;
    }
  }

  std::string word() {
    std::size_t start = pos_;
    while (!atEnd()) {
      base::utf8::Decoded d = base::utf8::DecodeRune(src_, pos_);
      if (isPatternSpace(d.rune) || isPatternSyntax(d.rune)) break;
      pos_ += d.width;
    }
    return std::string(src_.substr(start, pos_ - start));
  }

  bool at(char c) const { return !atEnd() && src_[pos_] == c; }

  std::string style() {
    std::size_t start = pos_;
    int depth = 0;
    for (;;) {
      if (atEnd()) fail("unclosed style");
      char c = src_[pos_];
      if (c == '\'') {
        std::size_t close = src_.find('\'', pos_ + 1);
        if (close == std::string_view::npos) fail("unclosed quote in a style");
        pos_ = close + 1;
        continue;
      }
      if (c == '{') {
        depth++;
      } else if (c == '}') {
        if (depth == 0) break;
        depth--;
      }
      pos_++;
    }
    std::string_view s = src_.substr(start, pos_ - start);
    while (!s.empty()) {
      base::utf8::Decoded d = base::utf8::DecodeRune(s, 0);
      if (!isPatternSpace(d.rune)) break;
      s.remove_prefix(d.width);
    }
    while (!s.empty()) {
      base::utf8::Decoded d = base::utf8::DecodeLastRune(s, s.size());
      if (!isPatternSpace(d.rune)) break;
      s.remove_suffix(d.width);
    }
    return std::string(s);
  }

  node argument(int depth) {
    pos_++;  // "{"
    space();
    node n;
    n.text = word();
    const std::string& name = n.text;
    if (name.empty()) fail("an argument has no name");
    if (!validArgName(name)) fail(fmt::format("{} is not an argument name", base::Quote(name)));
    space();
    if (atEnd()) fail(fmt::format("unclosed argument {{{}", name));
    if (at('}')) {
      pos_++;
      n.kind = nodeKind::simple;
      return n;
    }
    if (!at(',')) fail(fmt::format("expected , or }} after the argument name {}", base::Quote(name)));
    pos_++;
    space();
    std::string type = word();
    space();
    if (type.empty()) fail(fmt::format("the argument {} has no type", base::Quote(name)));
    std::optional<nodeKind> kind = KindOf(type);
    if (!kind) {
      fail(fmt::format(
          "unknown argument type {} (want number, date, time, plural, selectordinal or select)",
          base::Quote(type)));
    }
    n.kind = *kind;

    if (n.kind == nodeKind::number || n.kind == nodeKind::date || n.kind == nodeKind::time) {
      if (at(',')) {
        pos_++;
        n.style = style();
        if (n.style.empty())
          fail(fmt::format("the {} argument {} has an empty style", type, base::Quote(name)));
      }
      if (!at('}')) fail(fmt::format("unclosed argument {{{}, {}", name, type));
      pos_++;
      return n;
    }

    if (!at(',')) fail(fmt::format("expected , after {}", type));
    pos_++;
    space();
    const bool plural = n.kind != nodeKind::select;
    if (plural && src_.substr(pos_).starts_with("offset:")) {
      pos_ += 7;
      space();
      std::size_t start = pos_;
      while (!atEnd() && src_[pos_] >= '0' && src_[pos_] <= '9') pos_++;
      std::size_t digits = pos_ - start;
      if (digits == 0 || digits > 15) fail("offset: needs a number");
      for (std::size_t i = start; i < pos_; i++) n.offset = n.offset * 10 + (src_[i] - '0');
    }

    for (;;) {
      space();
      if (atEnd()) fail(fmt::format("unclosed {} argument {}", type, base::Quote(name)));
      if (at('}')) {
        pos_++;
        bool hasOther = std::any_of(n.cases.begin(), n.cases.end(),
                                    [](const msgCase& c) { return c.key == "other"; });
        if (!hasOther)
          fail(fmt::format("the {} argument {} has no other case", type, base::Quote(name)));
        return n;
      }
      msgCase c;
      if (plural && at('=')) {
        pos_++;
        std::size_t start = pos_;
        while (!atEnd() && ((src_[pos_] >= '0' && src_[pos_] <= '9') || src_[pos_] == '.')) pos_++;
        std::string run(src_.substr(start, pos_ - start));
        std::optional<Operands> ops;
        if (!run.empty() && run.front() != '.' && run.back() != '.') {
          if (auto parsed = parseOperands(run)) ops = *parsed;
        }
        if (!ops) fail(fmt::format("={} is not a number", run));
        c.key = "=" + run;
        c.exact = *ops;
      } else {
        c.key = word();
        if (c.key.empty())
          fail(fmt::format("expected a case of the {} argument {}", type, base::Quote(name)));
        if (plural && !ParsePlural(c.key)) {
          fail(fmt::format("{} is not a plural category (zero, one, two, few, many, other)",
                           base::Quote(c.key)));
        }
      }
      if (std::any_of(n.cases.begin(), n.cases.end(),
                      [&](const msgCase& o) { return o.key == c.key; })) {
        fail(fmt::format("the {} argument {} has the case {} twice", type, base::Quote(name), c.key));
      }
      space();
      if (!at('{')) fail(fmt::format("expected {{ after the case {}", c.key));
      pos_++;
      c.nodes = message(depth + 1, plural);
      if (atEnd()) fail(fmt::format("unclosed case {}", c.key));
      pos_++;  // "}"
      n.cases.push_back(std::move(c));
    }
  }

  std::string_view src_;
  std::size_t pos_ = 0;

  friend std::expected<Message, SyntaxError> parseMessage(std::string_view source);
};

std::expected<Message, SyntaxError> parseMessage(std::string_view source) {
  msgParser p(source);
  try {
    Message m;
    m.nodes = p.message(0, false);
    if (!p.atEnd()) throw Stop{p.pos_, "unmatched }"};
    m.source = std::string(source);
    return m;
  } catch (const Stop& s) {
    return std::unexpected(SyntaxError{std::string(source), static_cast<int>(s.offset), s.err});
  }
}

// ---- arguments and cases ----

namespace {

void CollectArgs(const std::vector<node>& nodes, std::vector<Arg>& out) {
  for (const node& n : nodes) {
    if (n.kind == nodeKind::literal || n.kind == nodeKind::numberSign) continue;
    std::string_view kind = KindName(n.kind);
    auto it = std::find_if(out.begin(), out.end(), [&](const Arg& a) { return a.Name == n.text; });
    if (it == out.end()) {
      out.push_back(Arg{n.text, std::string(kind)});
    } else if (it->Kind.empty()) {
      it->Kind = kind;
    }
    for (const msgCase& c : n.cases) CollectArgs(c.nodes, out);
  }
}

void CollectCases(const std::vector<node>& nodes, std::string_view name,
                  std::vector<std::string>& out) {
  for (const node& n : nodes) {
    for (const msgCase& c : n.cases) {
      if (n.text == name && std::find(out.begin(), out.end(), c.key) == out.end())
        out.push_back(c.key);
      CollectCases(c.nodes, name, out);
    }
  }
}

}  // namespace

std::vector<Arg> Message::Args() const {
  std::vector<Arg> out;
  CollectArgs(nodes, out);
  return out;
}

std::vector<std::string> Message::Cases(std::string_view name) const {
  std::vector<std::string> out;
  CollectCases(nodes, name, out);
  return out;
}

}  // namespace ruvi::i18n
