#include "internal/core/redact.hpp"

#include <array>
#include <memory>

#include <re2/re2.h>

namespace zindrel::core {
namespace {

// All patterns are ASCII and their classes are ASCII (\s is space, tab, line feed,
// form feed and carriage return; \b is the ASCII word boundary), so they run in
// Latin-1 mode: every byte is one character, invalid UTF-8 cannot upset matching
// and non-ASCII letters never fold into ASCII key words.
RE2::Options PatternOptions(bool caseSensitive) {
  RE2::Options o;
  o.set_encoding(RE2::Options::EncodingLatin1);
  o.set_case_sensitive(caseSensitive);
  o.set_log_errors(false);
  return o;
}

struct Patterns {
  // Candidates of the long-token pass; masked only with enough digits and letters.
  RE2 longToken{R"([A-Za-z0-9_\-.+/]{24,}={0,2})", PatternOptions(true)};
  // Credentials of known shapes, masked whole, in this order.
  std::array<std::unique_ptr<RE2>, 9> credentials{
      std::make_unique<RE2>(R"(sk-[A-Za-z0-9_\-]{16,})", PatternOptions(true)),
      std::make_unique<RE2>(R"(AKIA[0-9A-Z]{16})", PatternOptions(true)),
      std::make_unique<RE2>(R"(AIza[0-9A-Za-z_\-]{35})", PatternOptions(true)),
      std::make_unique<RE2>(R"(gh[pousr]_[A-Za-z0-9]{20,})", PatternOptions(true)),
      std::make_unique<RE2>(R"(xox[baprs]-[A-Za-z0-9\-]{10,})", PatternOptions(true)),
      std::make_unique<RE2>(R"(eyJ[A-Za-z0-9_\-]{8,}\.[A-Za-z0-9_\-]{8,}\.[A-Za-z0-9_\-]{8,})",
                            PatternOptions(true)),
      std::make_unique<RE2>(R"(-----BEGIN [A-Z ]*PRIVATE KEY-----)", PatternOptions(true)),
      std::make_unique<RE2>(R"(\b[0-9a-fA-F]{32,}\b)", PatternOptions(true)),
      std::make_unique<RE2>(R"(\b[A-Za-z0-9+/]{40,}={0,2})", PatternOptions(true)),
  };
  // A key word, its separator and the first run of non-space characters after it.
  RE2 keyValue{R"((password|passwd|pwd|secret|token|api[_-]?key)(\s*[=:]\s*)\S+)",
               PatternOptions(false)};
};

const Patterns& patterns() {
  static const auto& p = *new const Patterns;  // never destroyed: prompts may still be built at exit
  return p;
}

// A long run is a token (and not a word, path or number) when it mixes at least
// three digits with at least three letters.
bool looksLikeToken(std::string_view run) {
  int digits = 0, letters = 0;
  for (char c : run) {
    if (c >= '0' && c <= '9') {
      ++digits;
    } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
      ++letters;
    }
  }
  return digits >= 3 && letters >= 3;
}

std::string maskLongTokens(std::string_view text) {
  const RE2& re = patterns().longToken;
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  re2::StringPiece m;
  while (pos < text.size() && re.Match(re2::StringPiece(text.data(), text.size()), pos,
                                       text.size(), RE2::UNANCHORED, &m, 1)) {
    std::size_t start = static_cast<std::size_t>(m.data() - text.data());
    out.append(text.substr(pos, start - pos));
    std::string_view run(m.data(), m.size());
    out.append(looksLikeToken(run) ? kRedactMarker : run);
    pos = start + m.size();  // a match is never empty
  }
  out.append(text.substr(pos));
  return out;
}

}  // namespace

std::string Redact(std::string_view text) {
  const Patterns& p = patterns();
  std::string out = maskLongTokens(text);
  const std::string marker(kRedactMarker);
  for (const auto& re : p.credentials) {
    RE2::GlobalReplace(&out, *re, marker);
  }
  RE2::GlobalReplace(&out, p.keyValue, "\\1\\2" + marker);
  return out;
}

bool LooksSecret(std::string_view text) { return Redact(text) != text; }

}  // namespace zindrel::core
