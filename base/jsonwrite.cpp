/*
 * Appends JSON to a string, either through the free functions or through JSONWriter, which adds
 * commas, line breaks and indentation. Keys, values and opening brackets pass through BeforeValue,
 * which decides from the innermost stack level and afterKey_ what must stand in front. The caller
 * keeps the order: Key before each member's value, and one End for each Begin.
 */
#include "base/jsonwrite.hpp"

#include <charconv>
#include <cmath>

#include "base/utf8.hpp"

namespace base {

void AppendJSONString(std::string& out, std::string_view s, bool escapeHTML) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  std::size_t i = 0;
  while (i < s.size()) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      switch (b) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
          if (b < 0x20 || (escapeHTML && (b == '<' || b == '>' || b == '&'))) {
            out += "\\u00";
            out += kHex[b >> 4];
            out += kHex[b & 0xF];
          } else {
            out += static_cast<char>(b);
          }
      }
      ++i;
      continue;
    }
    base::utf8::Decoded d = base::utf8::DecodeRune(s, i);
    // The width tells a malformed byte from a real U+FFFD in the input, which takes three bytes
    // and is copied as it stands.
    bool invalid = d.rune == base::utf8::kReplacement && d.width == 1;
    if (invalid) {
      out += "\\ufffd";
    } else if (d.rune == 0x2028 || d.rune == 0x2029) {
      out += d.rune == 0x2028 ? "\\u2028" : "\\u2029";
    } else {
      out.append(s.substr(i, d.width));
    }
    i += d.width;
  }
  out += '"';
}

bool AppendJSONFloat(std::string& out, double v) {
  if (!std::isfinite(v)) return false;
  double a = std::fabs(v);
  // Zero is kept out of the exponent form, so it is written "0". From 1e-6 up to just below 1e21
  // the plain decimal form is used.
  bool exp = a != 0 && (a < 1e-6 || a >= 1e21);
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v,
                         exp ? std::chars_format::scientific : std::chars_format::fixed);
  std::string s(buf, r.ptr);
  if (exp) {
    // Two-digit negative exponents lose their leading zero: 1e-07 becomes 1e-7.
    std::size_t n = s.size();
    if (n >= 4 && s[n - 4] == 'e' && s[n - 3] == '-' && s[n - 2] == '0') s.erase(n - 2, 1);
  }
  out += s;
  return true;
}

void AppendJSONEscapingLineSeparators(std::string& out, std::string_view json) {
  // Both are E2 80 A8 / E2 80 A9 in UTF-8; no other character's encoding holds E2 80
  // followed by A8 or A9.
  std::size_t from = 0;
  // from marks the first byte not yet copied; it moves only when a separator is replaced, so other
  // characters starting E2 80 go out with the next run.
  for (std::size_t i = json.find("\xE2\x80"); i != std::string_view::npos; i = json.find("\xE2\x80", i + 1)) {
    if (i + 2 < json.size() && (json[i + 2] == '\xA8' || json[i + 2] == '\xA9')) {
      out.append(json.substr(from, i - from));
      out += json[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      from = i + 3;
    }
  }
  out.append(json.substr(from));
}

void JSONWriter::Newline(std::size_t depth) {
  if (indent_.empty()) return;
  out_ += '\n';
  for (std::size_t i = 0; i < depth; ++i) out_ += indent_;
}

// A value after its key gets neither comma nor line break, since Key already came through here and
// placed them.
void JSONWriter::BeforeValue() {
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  if (stack_.empty()) return;
  if (!stack_.back().empty) out_ += ',';
  stack_.back().empty = false;
  Newline(stack_.size());
}

void JSONWriter::Key(std::string_view key) {
  BeforeValue();
  AppendJSONString(out_, key, escapeHTML_);
  out_ += indent_.empty() ? ":" : ": ";
  afterKey_ = true;
}

void JSONWriter::Open(char c) {
  BeforeValue();
  out_ += c;
  // Pushed only after BeforeValue, so the comma is judged by the parent's level and not by the
  // new, empty one.
  stack_.push_back({});
}

// Needs an open level. It is popped first, so the bracket lines up with the parent's depth; an
// empty container stays "{}" or "[]".
void JSONWriter::Close(char c) {
  bool empty = stack_.back().empty;
  stack_.pop_back();
  if (!empty) Newline(stack_.size());
  out_ += c;
}

void JSONWriter::String(std::string_view s) {
  BeforeValue();
  AppendJSONString(out_, s, escapeHTML_);
}

void JSONWriter::Int(std::int64_t v) {
  BeforeValue();
  out_ += std::to_string(v);
}

void JSONWriter::Uint(std::uint64_t v) {
  BeforeValue();
  out_ += std::to_string(v);
}

void JSONWriter::Float(double v) {
  BeforeValue();
  // On failure nothing follows the comma or key already written, so the text is incomplete: check
  // Ok() before using it.
  if (!AppendJSONFloat(out_, v)) ok_ = false;
}

void JSONWriter::Bool(bool v) {
  BeforeValue();
  out_ += v ? "true" : "false";
}

void JSONWriter::Null() {
  BeforeValue();
  out_ += "null";
}

}  // namespace base
