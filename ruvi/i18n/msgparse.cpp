#include "ruvi/i18n/msgparse.hpp"

#include <algorithm>
#include <array>
#include <iterator>
#include <optional>

#include <fmt/format.h>
#include <unicode/uchar.h>

#include "base/text.hpp"
#include "base/utf8.hpp"

namespace ruvi::i18n {

namespace {

// The ASCII members of the two classes, answered without asking ICU: pattern
// white space is tab to carriage return and the space; pattern syntax is every
// printable character that is neither a letter, a digit nor the underscore.
constexpr bool SpaceASCII(unsigned char c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); }
constexpr bool SyntaxASCII(unsigned char c) {
  return c >= 0x21 && c <= 0x7E && !(c >= '0' && c <= '9') && !(c >= 'a' && c <= 'z') &&
         !(c >= 'A' && c <= 'Z') && c != '_';
}

// Bytes that end a word: ASCII white space and syntax.
constexpr std::array<bool, 128> kWordEnd = [] {
  std::array<bool, 128> t{};
  for (unsigned c = 0; c < 128; c++) t[c] = SpaceASCII(c) || SyntaxASCII(c);
  return t;
}();

// Bytes a message sequence looks at; every other byte is literal text.
constexpr std::array<bool, 256> kSequenceSyntax = [] {
  std::array<bool, 256> t{};
  t['\''] = t['{'] = t['}'] = t['#'] = true;
  return t;
}();

}  // namespace

bool isPatternSpace(char32_t r) {
  if (r < 0x80) return SpaceASCII(static_cast<unsigned char>(r));
  return u_hasBinaryProperty(r, UCHAR_PATTERN_WHITE_SPACE);
}
bool isPatternSyntax(char32_t r) {
  if (r < 0x80) return SyntaxASCII(static_cast<unsigned char>(r));
  return u_hasBinaryProperty(r, UCHAR_PATTERN_SYNTAX);
}

bool validArgName(std::string_view name) {
  if (name.empty()) return false;
  if (name[0] >= '0' && name[0] <= '9') {
    if (!std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return false;
    return name[0] != '0' || name.size() == 1;
  }
  const char c = name[0];
  if (c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  char32_t first = base::utf8::DecodeRune(name).rune;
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
  if (type.empty()) return std::nullopt;
  nodeKind k;
  switch (type[0]) {  // one keyword per first letter but s
    case 'n': k = nodeKind::number; break;
    case 'd': k = nodeKind::date; break;
    case 't': k = nodeKind::time; break;
    case 'p': k = nodeKind::plural; break;
    case 's': k = type.size() == 6 ? nodeKind::select : nodeKind::selectordinal; break;
    default: return std::nullopt;
  }
  if (KindName(k) != type) return std::nullopt;
  return k;
}

// The operands of an explicit value (digits and full stops); false when the
// operands parser rejects it. Whole numbers of up to 18 digits, nearly every
// explicit value, need no general parse.
bool ExactValue(std::string_view run, Operands& out) {
  if (run.size() <= 18 && run.find('.') == std::string_view::npos) {
    out = Operands{};
    for (char c : run) out.I = out.I * 10 + static_cast<std::uint64_t>(c - '0');
    return true;
  }
  auto parsed = parseOperands(run);
  if (!parsed) return false;
  out = std::move(*parsed);
  return true;
}

// Thrown inside the parser only; parseMessage turns it into its result.
struct Stop {
  std::size_t offset;
  std::string err;
};

}  // namespace

// Sequences and case lists are collected in vectors that each thread keeps
// from parse to parse (one per nesting depth, since a sequence is open at
// every depth above the one being read) and then moved into vectors of
// exactly their size: one allocation per list, none for the growing.
struct parseScratch {
  // Fixed in number: an open sequence holds its list by reference.
  std::array<std::vector<node>, kMaxDepth + 1> nodeLists;
  std::array<std::vector<msgCase>, kMaxDepth + 1> caseLists;

  std::vector<node>& nodes(int depth) { return fresh(nodeLists.at(depth)); }
  std::vector<msgCase>& cases(int depth) { return fresh(caseLists.at(depth)); }

  template <typename T>
  static std::vector<T>& fresh(std::vector<T>& list) {
    list.clear();  // left over by a parse that failed
    return list;
  }

  template <typename T>
  static std::vector<T> take(std::vector<T>& list) {
    std::vector<T> out(std::make_move_iterator(list.begin()), std::make_move_iterator(list.end()));
    // A thread keeps the room of ordinary messages, not that of a huge one.
    constexpr std::size_t kKeptCapacity = 256;
    if (list.capacity() > kKeptCapacity) {
      std::vector<T>().swap(list);
    } else {
      list.clear();
    }
    return out;
  }
};

parseScratch& ParseScratch() {
  thread_local parseScratch scratch;
  return scratch;
}

// The state of one parse: one forward pass by byte position.
class msgParser {
 public:
  explicit msgParser(std::string_view src) : src_(src) {}

  std::vector<node> message(int depth, bool inPlural) {
    if (depth > kMaxDepth) fail("arguments nest too deep");
    std::vector<node>& out = scratch_.nodes(depth);
    // The literal being read is written straight into its node, made on the
    // first piece of text (every piece is at least one character, so no
    // literal node is empty). out only grows after the literal has ended.
    std::string* literal = nullptr;
    auto text = [&]() -> std::string& {
      if (!literal) literal = &out.emplace_back().text;
      return *literal;
    };
    while (pos_ < src_.size()) {
      // A run of plain text is taken whole.
      std::size_t end = pos_;
      while (end < src_.size() && !kSequenceSyntax[static_cast<unsigned char>(src_[end])]) end++;
      if (end > pos_) {
        text().append(src_.substr(pos_, end - pos_));
        pos_ = end;
        continue;
      }
      char c = src_[pos_];
      if (c == '\'') {
        quoted(text(), inPlural);
      } else if (c == '{') {
        literal = nullptr;
        // Read in place: deeper levels use other lists, so out stays put.
        argument(depth, out.emplace_back());
      } else if (c == '}') {
        break;
      } else if (c == '#' && inPlural) {
        literal = nullptr;
        out.emplace_back().kind = nodeKind::numberSign;
        pos_++;
      } else {
        text() += c;
        pos_++;
      }
    }
    return scratch_.take(out);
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
      unsigned char c = static_cast<unsigned char>(src_[pos_]);
      if (c < 0x80) {
        if (!SpaceASCII(c)) return;
        pos_++;
        continue;
      }
      base::utf8::Decoded d = base::utf8::DecodeRune(src_, pos_);
      if (!isPatternSpace(d.rune)) return;
      pos_ += d.width;
    }
  }

  std::string_view word() {
    std::size_t start = pos_;
    while (!atEnd()) {
      unsigned char c = static_cast<unsigned char>(src_[pos_]);
      if (c < 0x80) {
        if (kWordEnd[c]) break;
        pos_++;
        continue;
      }
      base::utf8::Decoded d = base::utf8::DecodeRune(src_, pos_);
      if (isPatternSpace(d.rune) || isPatternSyntax(d.rune)) break;
      pos_ += d.width;
    }
    return src_.substr(start, pos_ - start);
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

  void argument(int depth, node& n) {
    pos_++;  // "{"
    space();
    n.text.assign(word());
    const std::string& name = n.text;
    if (name.empty()) fail("an argument has no name");
    if (!validArgName(name)) fail(fmt::format("{} is not an argument name", base::Quote(name)));
    space();
    if (atEnd()) fail(fmt::format("unclosed argument {{{}", name));
    if (at('}')) {
      pos_++;
      n.kind = nodeKind::simple;
      return;
    }
    if (!at(',')) fail(fmt::format("expected , or }} after the argument name {}", base::Quote(name)));
    pos_++;
    space();
    const std::string_view type = word();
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
      return;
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

    std::vector<msgCase>& cases = scratch_.cases(depth);
    for (;;) {
      space();
      if (atEnd()) fail(fmt::format("unclosed {} argument {}", type, base::Quote(name)));
      if (at('}')) {
        pos_++;
        bool hasOther = std::any_of(cases.begin(), cases.end(), [](const msgCase& c) {
          return c.key == std::string_view("other");  // lengths first, then bytes
        });
        if (!hasOther)
          fail(fmt::format("the {} argument {} has no other case", type, base::Quote(name)));
        n.cases = scratch_.take(cases);
        return;
      }
      msgCase& c = cases.emplace_back();
      if (plural && at('=')) {
        pos_++;
        std::size_t start = pos_;
        while (!atEnd() && ((src_[pos_] >= '0' && src_[pos_] <= '9') || src_[pos_] == '.')) pos_++;
        const std::string_view run = src_.substr(start, pos_ - start);
        if (run.empty() || run.front() == '.' || run.back() == '.' || !ExactValue(run, c.exact))
          fail(fmt::format("={} is not a number", run));
        c.key.assign(src_.substr(start - 1, pos_ - start + 1));  // "=" and the run
      } else {
        c.key.assign(word());
        if (c.key.empty())
          fail(fmt::format("expected a case of the {} argument {}", type, base::Quote(name)));
        if (plural && !ParsePlural(c.key)) {
          fail(fmt::format("{} is not a plural category (zero, one, two, few, many, other)",
                           base::Quote(c.key)));
        }
      }
      if (std::any_of(cases.begin(), cases.end() - 1,
                      [&](const msgCase& o) { return o.key == c.key; })) {
        fail(fmt::format("the {} argument {} has the case {} twice", type, base::Quote(name), c.key));
      }
      space();
      if (!at('{')) fail(fmt::format("expected {{ after the case {}", c.key));
      pos_++;
      c.nodes = message(depth + 1, plural);
      if (atEnd()) fail(fmt::format("unclosed case {}", c.key));
      pos_++;  // "}"
    }
  }

  std::string_view src_;
  std::size_t pos_ = 0;
  parseScratch& scratch_ = ParseScratch();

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
