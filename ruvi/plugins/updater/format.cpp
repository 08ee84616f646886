/*
 * Fills printf-style placeholders with text arguments in one pass from left to right.
 * formatStrings copies plain text, then reads flags, index, width, precision and verb in that
 * order, with number parsing the digits and fit cutting and padding the result. A fault clears ok
 * and copies the placeholder as written, and the pass goes on unless the text ends inside it.
 */
#include "ruvi/plugins/updater/format.hpp"

#include <cstddef>
#include <optional>

#include "base/text.hpp"
#include "base/utf8.hpp"

namespace ruvi::updater {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// A run of decimal digits at i (advanced past them); none when there is none or it
// is absurdly long.
std::optional<int> number(std::string_view f, std::size_t& i) {
  std::size_t start = i;
  int n = 0;
  while (i < f.size() && isDigit(f[i])) {
    // Six digits at most keep n within 999999, so the int cannot overflow.
    if (i - start >= 6) return std::nullopt;
    n = n * 10 + (f[i] - '0');
    i++;
  }
  if (i == start) return std::nullopt;
  return n;
}

// s cut to at most prec characters and padded with spaces to width characters.
std::string fit(std::string s, std::optional<int> prec, int width, bool left) {
  // Precision and width count characters, not bytes: "añb" with precision 2 and width 4 becomes "
  // añ", and no character is split.
  if (prec) s.resize(base::utf8::ByteOffset(s, static_cast<std::size_t>(*prec)));
  std::size_t n = base::utf8::RuneCount(s);
  if (static_cast<std::size_t>(width) > n) {
    std::string pad(static_cast<std::size_t>(width) - n, ' ');
    s = left ? s + pad : pad + s;
  }
  return s;
}

}  // namespace

formatted formatStrings(std::string_view f, std::span<const std::string> args) {
  formatted out;
  std::size_t arg = 0;     // the argument the next placeholder takes
  bool reordered = false;  // an explicit index was used
  std::size_t i = 0;
  while (i < f.size()) {
    std::size_t pct = f.find('%', i);
    if (pct == std::string_view::npos) {
      out.text.append(f.substr(i));
      break;
    }
    out.text.append(f.substr(i, pct - i));
    i = pct + 1;
    // Copies from the percent sign up to i, so i must already be past everything that belongs to
    // the placeholder.
    auto fault = [&] {
      out.ok = false;
      out.text.append(f.substr(pct, i - pct));
    };
    bool left = false;
    // The other flags are accepted but have no effect; only "-" is remembered.
    while (i < f.size() && (f[i] == '-' || f[i] == '+' || f[i] == '#' || f[i] == ' ' || f[i] == '0')) {
      left = left || f[i] == '-';
      i++;
    }
    bool badIndex = false;
    if (i < f.size() && f[i] == '[') {
      std::size_t close = f.find(']', i);
      std::size_t j = i + 1;
      auto n = number(f, j);
      // Set even for a bad index, which turns off the check for unused arguments at the end.
      reordered = true;
      if (close == std::string_view::npos) {
        i = f.size();
        fault();
        break;
      }
      // With three arguments, "%[2]s" sets arg to 1 and the next plain "%s" reads args[2]. A bad
      // index leaves arg where it was.
      if (!n || j != close || *n < 1 || static_cast<std::size_t>(*n) > args.size()) badIndex = true;
      else arg = static_cast<std::size_t>(*n) - 1;
      i = close + 1;
    }
    int width = 0;
    std::optional<int> prec;
    bool badNumber = false;
    if (i < f.size() && f[i] == '*') badNumber = true, i++;  // a width taken from a text argument
    else if (auto w = number(f, i)) width = *w;
    if (i < f.size() && f[i] == '.') {
      i++;
      if (i < f.size() && f[i] == '*') badNumber = true, i++;
      else prec = number(f, i).value_or(0);
    }
    if (i >= f.size()) {
      fault();  // no verb
      break;
    }
    // Decoding the whole character lets a fault copy a multi-byte verb complete.
    std::size_t verbWidth = base::utf8::DecodeRune(f, i).width;
    char verb = f[i];
    i += verbWidth;
    // Tested before the argument checks, because "%%" takes no argument and must work when none
    // are left.
    if (verb == '%' && verbWidth == 1) {
      out.text.push_back('%');
      continue;
    }
    if (badIndex || badNumber || arg >= args.size()) {
      fault();
      continue;
    }
    // The argument is used up even if the verb turns out unknown: "%d %s" with "a" and "b" gives
    // "%d b".
    const std::string& a = args[arg++];
    std::string s;
    switch (verbWidth == 1 ? verb : '\0') {
      case 's':
      case 'v': s = a; break;
      case 'q': s = base::Quote(a); break;
      case 'x':
      case 'X': {
        s = base::HexLower({reinterpret_cast<const unsigned char*>(a.data()), a.size()});
        if (verb == 'X')
          for (char& c : s) c = (c >= 'a' && c <= 'f') ? static_cast<char>(c - 'a' + 'A') : c;
        break;
      }
      default: fault(); continue;
    }
    out.text += fit(std::move(s), prec, width, left);
  }
  if (!reordered && arg < args.size()) out.ok = false;
  return out;
}

}  // namespace ruvi::updater
