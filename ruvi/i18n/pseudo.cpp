/*
 * Turns messages of the source language into pseudo-translations. pseudoFor normalises a locale
 * name and returns the transformer for it, or null for an ordinary locale. Literal pieces go
 * through text and argument values through placeholder, and wrap then takes the joined result. For
 * en-XA that order matters: text adds up the code points from which wrap works out the filler, so
 * one accents object serves one message. The bidi object holds no state and is shared.
 */
#include "ruvi/i18n/pseudo.hpp"

#include <array>
#include <vector>

#include <unicode/uchar.h>

#include "base/text.hpp"
#include "base/utf8.hpp"
#include "ruvi/i18n/tags.hpp"

namespace ruvi::i18n {
namespace {

// Replacement of each ASCII letter: lower case a..z, then upper case A..Z.
constexpr std::array<char32_t, 26> kLowerAccents = {
    0x00E5, 0x0180, 0x00E7, 0x00F0, 0x00E9, 0x0192, 0x011D, 0x0125, 0x00EE,
    0x0135, 0x0137, 0x013C, 0x0271, 0x00F1, 0x00F6, 0x00FE, 0x01EB, 0x0155,
    0x0161, 0x0163, 0x00FB, 0x1E7D, 0x0175, 0x1E8B, 0x00FD, 0x017E,
};
constexpr std::array<char32_t, 26> kUpperAccents = {
    0x00C5, 0x0181, 0x00C7, 0x00D0, 0x00C9, 0x0191, 0x011C, 0x0124, 0x00CE,
    0x0134, 0x0136, 0x013B, 0x1E40, 0x00D1, 0x00D6, 0x00DE, 0x01EA, 0x0154,
    0x0160, 0x0162, 0x00DB, 0x1E7C, 0x0174, 0x1E8A, 0x00DD, 0x017D,
};

const std::vector<std::string>& Fillers() {
  static const std::vector<std::string> words = base::Split(
      "one two three four five six seven eight nine ten eleven twelve thirteen fourteen "
      "fifteen sixteen seventeen eighteen nineteen twenty",
      " ");
  return words;
}

constexpr std::string_view kRLM = "\u200F";
constexpr std::string_view kRLO = "\u202E";
constexpr std::string_view kPDF = "\u202C";

char32_t Accent(char32_t r) {
  if (r >= 'a' && r <= 'z') return kLowerAccents[r - 'a'];
  if (r >= 'A' && r <= 'Z') return kUpperAccents[r - 'A'];
  return r;
}

}  // namespace

// Argument values stay unaccented and are not counted in length, so they bring no filler.
std::string accents::placeholder(std::string_view value) { return std::string(value); }

std::string accents::text(std::string_view s) {
  std::string out;
  out.reserve(s.size() * 2);
  for (std::size_t i = 0; i < s.size();) {
    base::utf8::Decoded d = base::utf8::DecodeRune(s, i);
    length++;
    base::utf8::Append(out, Accent(d.rune));
    i += d.width;
  }
  return out;
}

std::string accents::wrap(std::string_view message) {
  // Two fifths of the count, rounded up: 5 code points give 14 / 5 = 2 bytes, 11 give 26 / 5 = 5,
  // and 0 gives no filler.
  const std::int64_t target = (2 * length + 4) / 5;
  const auto& words = Fillers();
  std::string out = "[";
  out += message;
  std::int64_t added = 0;
  // Only whole words are added, so the filler may overshoot: a target of 5 takes " one" (4 bytes)
  // and then " two", 8 in all.
  for (std::size_t w = 0; added < target; w = (w + 1) % words.size()) {
    out += ' ';
    out += words[w];
    added += static_cast<std::int64_t>(words[w].size()) + 1;
  }
  out += ']';
  return out;
}

std::string bidi::placeholder(std::string_view value) {
  std::string out(kRLM);
  out += value;
  out += kRLM;
  return out;
}

std::string bidi::text(std::string_view s) {
  std::string out;
  std::size_t i = 0;
  while (i < s.size()) {
    // The first code point decides whether this run is white space or a word; the inner loop
    // extends it to the next change.
    const bool space = u_hasBinaryProperty(base::utf8::DecodeRune(s, i).rune, UCHAR_WHITE_SPACE);
    std::size_t j = i;
    while (j < s.size()) {
      base::utf8::Decoded d = base::utf8::DecodeRune(s, j);
      if (static_cast<bool>(u_hasBinaryProperty(d.rune, UCHAR_WHITE_SPACE)) != space) break;
      j += d.width;
    }
    std::string_view run = s.substr(i, j - i);
    if (space) {
      out += run;
    } else {
      // The override forces the word to run right to left, and kPDF ends it so that it does not
      // reach into the following text.
      out.append(kRLM).append(kRLO).append(run).append(kPDF).append(kRLM);
    }
    i = j;
  }
  return out;
}

std::string bidi::wrap(std::string_view message) { return std::string(message); }

pseudoKind pseudoKindOf(std::string_view locale) {
  // Normalising first lets spellings such as en_XA and en-XA-u-nu-latn pass the exact comparisons
  // below.
  std::string tag = stripExtensions(Normalize(locale));
  if (tag == "en-XA") return pseudoKind::accented;
  if (tag == "ar-XB") return pseudoKind::bidi;
  return pseudoKind::none;
}

bool IsPseudo(std::string_view locale) { return pseudoKindOf(locale) != pseudoKind::none; }

std::shared_ptr<pseudoMethod> pseudoFor(std::string_view locale) {
  static const std::shared_ptr<pseudoMethod> shared = std::make_shared<bidi>();
  switch (pseudoKindOf(locale)) {
    case pseudoKind::bidi: return shared;
    case pseudoKind::accented: return std::make_shared<accents>();
    default: return nullptr;
  }
}

}  // namespace ruvi::i18n
