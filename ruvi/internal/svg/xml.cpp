/*
 * Splits XML bytes into tokens, one for each call of next(), without building a tree. next() reads
 * text itself and hands markup to the routine for its kind, which fills the caller's token and
 * leaves pos_ behind what it read. Open elements sit on stack_ and their namespace bindings on
 * ns_; a start tag pushes to them and closeTop() unwinds both together, so a binding lasts as long
 * as its element. A declaration that names an encoding other than UTF-8 replaces the input with
 * converted bytes, and reading goes on from their start.
 */
#include "ruvi/internal/svg/xml.hpp"

#include <algorithm>
#include <array>

#include "base/utf8.hpp"
#include "ruvi/internal/svg/geom.hpp"
#include "ruvi/internal/svg/values.hpp"

namespace ruvi::svg {

namespace {

constexpr std::string_view kXMLSpace = "http://www.w3.org/XML/1998/namespace";

// Bytes that end a name: white space and markup punctuation.
bool endsName(char c) {
  // Everything else belongs to a name, including ':', digits and bytes above 127: names are
  // delimited here, not validated.
  return isSpace(c) || c == '\v' || c == '<' || c == '>' || c == '/' || c == '=' ||
         c == '"' || c == '\'' || c == '?' || c == '!';
}

// The character a reference stands for, or -1 when it is undefined or malformed
// (the reference is then kept as written). body is the text between '&' and ';'.
int64_t reference(std::string_view body) {
  static constexpr std::array<std::pair<std::string_view, char>, 5> predefined{{
      {"lt", '<'}, {"gt", '>'}, {"amp", '&'}, {"apos", '\''}, {"quot", '"'}}};
  for (const auto& [name, c] : predefined) {
    if (body == name) return c;
  }
  if (body.size() < 2 || body[0] != '#') return -1;
  body.remove_prefix(1);
  int base = 10;
  if (body[0] == 'x') {
    base = 16;
    body.remove_prefix(1);
  }
  // A bare "#x" has no digits left at this point. Eight digits keep v below 16^8, so the loop
  // cannot overflow int64_t.
  if (body.empty() || body.size() > 8) return -1;
  int64_t v = 0;
  for (const char c : body) {
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return -1;
    // For "#x41" this gives 4 * 16 + 1 = 65, the letter A.
    v = v * base + d;
  }
  // Only characters XML allows.
  const bool ok = v == 0x9 || v == 0xA || v == 0xD || (v >= 0x20 && v <= 0xD7FF) ||
                  (v >= 0xE000 && v <= 0xFFFD) || (v >= 0x10000 && v <= 0x10FFFF);
  return ok ? v : -1;
}

}  // namespace

base::Error xmlTokenizer::syntax(std::string_view what) const {
  // pos_ counts from the start of the current input, so lines consumed before a charset conversion
  // are added from linesBefore_. With 2 newlines before the switch, an error on the first
  // converted line reports 1 + 2 + 0 = 3.
  const size_t line =
      1 + linesBefore_ + std::count(s_.begin(), s_.begin() + std::min(pos_, s_.size()), '\n');
  return base::Errorf("XML syntax error on line {}: {}", line, what);
}

void xmlTokenizer::skipSpace() {
  while (pos_ < s_.size() && (isSpace(s_[pos_]) || s_[pos_] == '\v')) pos_++;
}

std::string_view xmlTokenizer::rawName() {
  const size_t start = pos_;
  while (pos_ < s_.size() && !endsName(s_[pos_])) pos_++;
  return s_.substr(start, pos_ - start);
}

std::string xmlTokenizer::text(std::string_view raw) const {
  std::string out;
  out.reserve(raw.size());
  size_t i = 0;
  while (i < raw.size()) {
    const size_t amp = raw.find('&', i);
    if (amp == std::string_view::npos) {
      out.append(raw.substr(i));
      break;
    }
    out.append(raw.substr(i, amp - i));
    i = amp + 1;
    // References are short; a far or missing ';' means a literal '&'.
    const size_t semi = raw.substr(i, 12).find(';');
    const int64_t c = semi == std::string_view::npos ? -1 : reference(raw.substr(i, semi));
    // Just the '&' is consumed and scanning resumes right after it, so "&foo;" comes out unchanged
    // and a later reference in the same text is still found.
    if (c < 0) {
      out += '&';
      continue;
    }
    base::utf8::Append(out, static_cast<char32_t>(c));
    // Moving past the ';' means that resolved text is not scanned again: "&amp;lt;" becomes "&lt;"
    // and not "<".
    i += semi + 1;
  }
  return out;
}

std::string xmlTokenizer::resolve(std::string_view prefix, bool element) const {
  // The default namespace applies to elements only, so an unprefixed attribute leaves before the
  // lookup.
  if (prefix.empty() && !element) return {};
  // The two reserved prefixes are answered ahead of ns_, so a document cannot rebind them.
  if (prefix == "xmlns") return "xmlns";
  if (prefix == "xml") return std::string(kXMLSpace);
  // Searching from the back lets the innermost declaration hide outer ones with the same prefix.
  for (auto it = ns_.rbegin(); it != ns_.rend(); ++it) {
    if (it->first == prefix) return it->second;
  }
  // For an element without a prefix and without a default namespace in force, this is the empty
  // string.
  return std::string(prefix);
}

void xmlTokenizer::reset(xmlToken& t, xmlKind kind) {
  t.kind = kind;
  t.name.space.clear();
  t.name.local.clear();
  t.attrs.clear();
  t.data.clear();
}

// Needs a non-empty stack_. The end token takes its name from the start tag, already resolved, and
// not from what the end tag says.
void xmlTokenizer::closeTop(xmlToken& t) {
  reset(t, xmlKind::end);
  t.name = std::move(stack_.back().name);
  // nsMark was the size of ns_ before this element added its bindings, so the cut restores the
  // scope of the parent.
  ns_.resize(stack_.back().nsMark);
  stack_.pop_back();
}

base::Result<bool> xmlTokenizer::next(xmlToken& t) {
  // Comes before the end-of-input test: a document that stops right after "<svg/>" still delivers
  // its end token. No input is consumed here.
  if (pendingEnd_) {
    pendingEnd_ = false;
    closeTop(t);
    return true;
  }
  if (pos_ >= s_.size()) {
    if (!stack_.empty()) return base::Fail(syntax("unexpected EOF"));
    return false;
  }
  if (s_[pos_] != '<') {
    // Without a further '<' the text runs to the end of the input. White space between tags is
    // delivered as a chars token too.
    const size_t lt = std::min(s_.find('<', pos_), s_.size());
    reset(t, xmlKind::chars);
    t.data = text(s_.substr(pos_, lt - pos_));
    pos_ = lt;
    return true;
  }
  pos_++;
  if (pos_ >= s_.size()) return base::Fail(syntax("unexpected EOF"));
  switch (s_[pos_]) {
    case '/':
      pos_++;
      return endTag(t);
    case '!':
      pos_++;
      return bang(t);
    case '?':
      pos_++;
      return procInst(t);
    default:
      return startTag(t);
  }
}

base::Result<bool> xmlTokenizer::startTag(xmlToken& t) {
  const std::string_view raw = rawName();
  if (raw.empty()) return base::Fail(syntax("expected element name after <"));
  std::vector<rawAttr>& attrs = rawAttrs_;
  // The names in this buffer are views into s_, so entries of an earlier tag are dropped before
  // anything reads them.
  attrs.clear();
  bool selfClose = false;
  for (;;) {
    skipSpace();
    if (pos_ >= s_.size()) return base::Fail(syntax("unexpected EOF"));
    if (s_[pos_] == '>') {
      pos_++;
      break;
    }
    if (startsWith("/>")) {
      pos_ += 2;
      selfClose = true;
      break;
    }
    const std::string_view name = rawName();
    // A '/' that is not followed by '>' also ends up here, because it cannot begin a name.
    if (name.empty()) return base::Fail(syntax("expected attribute name in element"));
    skipSpace();
    if (pos_ >= s_.size() || s_[pos_] != '=') {
      // A bare attribute stands for itself.
      attrs.push_back({name, std::string(name)});
      continue;
    }
    pos_++;
    skipSpace();
    if (pos_ >= s_.size()) return base::Fail(syntax("unexpected EOF"));
    const char q = s_[pos_];
    if (q == '"' || q == '\'') {
      const size_t close = s_.find(q, pos_ + 1);
      if (close == std::string_view::npos) return base::Fail(syntax("unexpected EOF"));
      attrs.push_back({name, text(s_.substr(pos_ + 1, close - pos_ - 1))});
      pos_ = close + 1;
      continue;
    }
    // An unquoted value may contain '/', as in href=a/b; only "/>" ends it, so width=5/> gives "5"
    // and a self-closing tag.
    const size_t start = pos_;
    while (pos_ < s_.size() && !isSpace(s_[pos_]) && s_[pos_] != '>' && !startsWith("/>")) pos_++;
    if (pos_ == start) return base::Fail(syntax("unquoted or missing attribute value in element"));
    attrs.push_back({name, text(s_.substr(start, pos_ - start))});
  }

  // Bindings are collected from the whole tag before any name is resolved, since an element may
  // use a prefix that it declares itself, in whatever order its attributes stand.
  const size_t mark = ns_.size();
  for (const auto& a : attrs) {
    if (a.name == "xmlns") ns_.emplace_back("", a.value);
    else if (a.name.starts_with("xmlns:") && a.name.size() > 6) ns_.emplace_back(a.name.substr(6), a.value);
  }
  // A name with a prefix splits at its first colon; a colon at either end is part
  // of the local name.
  auto split = [this](std::string_view n, bool element) {
    // "xlink:href" gives the namespace of xlink and the local name "href"; "a:b:c" gives prefix
    // "a" and local name "b:c".
    const size_t colon = n.find(':');
    if (colon == std::string_view::npos || colon == 0 || colon + 1 == n.size()) {
      return xmlName{element ? resolve("", true) : std::string(), std::string(n)};
    }
    return xmlName{resolve(n.substr(0, colon), element), std::string(n.substr(colon + 1))};
  };
  reset(t, xmlKind::start);
  t.name = split(raw, true);
  // Values can be moved out now because ns_ took its own copies above.
  for (auto& a : attrs) t.attrs.push_back({split(a.name, false), std::move(a.value)});
  stack_.push_back({std::string(raw), t.name, mark});
  // The end token cannot share t with the start token, so the next call of next() delivers it.
  pendingEnd_ = selfClose;
  return true;
}

base::Result<bool> xmlTokenizer::endTag(xmlToken& t) {
  const std::string_view raw = rawName();
  if (raw.empty()) return base::Fail(syntax("expected element name after </"));
  skipSpace();
  if (pos_ >= s_.size()) return base::Fail(syntax("unexpected EOF"));
  if (s_[pos_] != '>') return base::Fail(syntax(fmt::format("invalid characters between </{} and >", raw)));
  pos_++;
  if (stack_.empty()) return base::Fail(syntax(fmt::format("unexpected end element </{}>", raw)));
  // A mismatched end tag closes the innermost open element all the same, so start
  // and end tokens stay balanced.
  closeTop(t);
  return true;
}

base::Result<bool> xmlTokenizer::bang(xmlToken& t) {
  reset(t, xmlKind::directive);
  if (startsWith("--")) {
    // The search starts behind the opening dashes, so "<!-->" does not close itself.
    const size_t end = s_.find("-->", pos_ + 2);
    if (end == std::string_view::npos) return base::Fail(syntax("unexpected EOF"));
    t.kind = xmlKind::comment;
    t.data = std::string(s_.substr(pos_ + 2, end - pos_ - 2));
    pos_ = end + 3;
    return true;
  }
  if (startsWith("[CDATA[")) {
    const size_t end = s_.find("]]>", pos_ + 7);
    if (end == std::string_view::npos) return base::Fail(syntax("unexpected EOF in CDATA section"));
    t.kind = xmlKind::chars;
    // CDATA is copied as it stands, bypassing text(): "&lt;" inside it stays four characters.
    t.data = std::string(s_.substr(pos_ + 7, end - pos_ - 7));
    pos_ = end + 3;
    return true;
  }
  // A directive such as DOCTYPE: skipped to its '>', past nested markup, quoted
  // text and comments. Nothing in it is read or expanded.
  const size_t start = pos_;
  // Starts at 1 for the '<' that next() consumed. In <!DOCTYPE svg [<!ENTITY a "x>y">]> the inner
  // '<' raises it to 2, the quoted '>' is jumped over, and the last two '>' bring it to 1 and then
  // 0.
  int depth = 1;
  while (pos_ < s_.size()) {
    const char c = s_[pos_];
    if (c == '"' || c == '\'') {
      const size_t close = s_.find(c, pos_ + 1);
      if (close == std::string_view::npos) break;
      pos_ = close + 1;
      continue;
    }
    // Tested before the '<' is counted, as a comment's own brackets must not change depth.
    if (startsWith("<!--")) {
      const size_t end = s_.find("-->", pos_ + 4);
      if (end == std::string_view::npos) break;
      pos_ = end + 3;
      continue;
    }
    pos_++;
    if (c == '<') depth++;
    if (c == '>' && --depth == 0) {
      t.kind = xmlKind::directive;
      t.data = std::string(s_.substr(start, pos_ - 1 - start));
      return true;
    }
  }
  pos_ = s_.size();
  return base::Fail(syntax("unexpected EOF"));
}

base::Result<bool> xmlTokenizer::procInst(xmlToken& t) {
  const std::string_view target = rawName();
  if (target.empty()) return base::Fail(syntax("expected target name after <?"));
  const size_t end = s_.find("?>", pos_);
  if (end == std::string_view::npos) return base::Fail(syntax("unexpected EOF"));
  const std::string_view body = s_.substr(pos_, end - pos_);
  pos_ = end + 2;
  reset(t, xmlKind::procInst);
  t.name.local = std::string(target);
  t.data = std::string(body);
  if (target != "xml") return true;

  // The encoding of the declaration; any other than UTF-8 goes through the hook.
  std::string label;
  const size_t at = body.find("encoding");
  if (at != std::string_view::npos) {
    // Reading starts after the 8 letters of "encoding".
    scanner sc{body, at + 8};
    sc.skipSpace();
    if (sc.eat('=')) {
      sc.skipSpace();
      const char q = sc.peek();
      if (q == '"' || q == '\'') {
        const size_t close = body.find(q, sc.pos + 1);
        if (close != std::string_view::npos) label = std::string(body.substr(sc.pos + 1, close - sc.pos - 1));
      }
    }
  }
  if (label.empty() || equalFoldASCII(label, "utf-8") || equalFoldASCII(label, "utf8")) return true;
  if (!hook_) return base::Fail(syntax(fmt::format("xml: encoding \"{}\" declared but no charset reader given", label)));
  // The hook sees only what follows "?>"; its error is passed on unchanged.
  auto converted = hook_(label, s_.substr(pos_));
  if (!converted) return base::Fail(converted.error());
  // Must be counted while s_ and pos_ still describe the old input.
  linesBefore_ += std::count(s_.begin(), s_.begin() + pos_, '\n');
  owned_ = std::move(*converted);
  // s_ has to be pointed at owned_ after the move. Names on stack_ and bindings in ns_ are strings
  // of their own, so they survive the switch.
  s_ = owned_;
  pos_ = 0;
  return true;
}

}  // namespace ruvi::svg
