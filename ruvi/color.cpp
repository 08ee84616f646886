/*
 * Turns colour text into byte values. parseBackground handles the light-dark pair itself and gives
 * each half, or a single colour, to parseColor. That trims and lower-cases the text, then picks
 * the hex or the functional form by its first characters, and the functional form passes its parts
 * one by one to colorComponent.
 */
#include "ruvi/color.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>
#include <vector>

#include "base/text.hpp"
#include "base/unicase.hpp"

namespace ruvi {
namespace {

base::Error invalid(std::string_view quoted) { return base::Errorf("ruvi: invalid color {}", base::Quote(quoted)); }

// The short forms double each digit and a missing alpha becomes ff, so the accepted lengths meet
// as eight digits: "abc" turns into "aabbccff", giving 170, 187, 204, 255. c is left alone on
// failure.
bool parseHex(std::string h, platform::Color& c) {
  if (h.size() == 3 || h.size() == 4) {
    std::string twice;
    for (char ch : h) twice.append(2, ch);
    h = std::move(twice);
  }
  if (h.size() == 6) h += "ff";
  if (h.size() != 8) return false;
  std::uint32_t v = 0;
  for (char ch : h) {
    int d = base::HexDigit(ch);
    if (d < 0) return false;
    v = v << 4 | static_cast<std::uint32_t>(d);
  }
  c = {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8),
       static_cast<std::uint8_t>(v)};
  return true;
}

bool separator(char c) { return c == ',' || c == '/' || c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Commas, slashes and whitespace separate alike and a run of them counts once, so "0 0 0 / 25%"
// splits into four parts. With three parts the alpha stays 255.
bool parseFunctional(std::string_view t, platform::Color& c) {
  auto open = t.find('(');
  auto close = t.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) return false;
  auto args = t.substr(open + 1, close - open - 1);
  std::vector<std::string_view> parts;
  for (std::size_t i = 0; i < args.size();) {
    while (i < args.size() && separator(args[i])) ++i;
    auto start = i;
    while (i < args.size() && !separator(args[i])) ++i;
    if (i > start) parts.push_back(args.substr(start, i - start));
  }
  if (parts.size() != 3 && parts.size() != 4) return false;
  std::uint8_t v[4] = {0, 0, 0, 255};
  for (std::size_t i = 0; i < parts.size(); ++i) {
    auto b = colorComponent(parts[i], i == 3);
    if (!b) return false;
    v[i] = *b;
  }
  c = {v[0], v[1], v[2], v[3]};
  return true;
}

}  // namespace

base::Result<std::uint8_t> colorComponent(std::string_view s, bool alpha) {
  bool percent = s.ends_with('%');
  if (percent) s.remove_suffix(1);
  std::string_view num = s;
  // std::from_chars takes no leading plus, so it is removed here. In "+-5" it stays, which makes
  // the parse fail instead of reading -5.
  if (num.starts_with('+') && num.size() > 1 && num[1] != '-') num.remove_prefix(1);
  double v = 0;
  auto [end, ec] = std::from_chars(num.data(), num.data() + num.size(), v);
  // A NaN has no place on the scale (and no byte to convert to).
  if (num.empty() || ec != std::errc{} || end != num.data() + num.size() || std::isnan(v))
    return base::Fail(base::Errorf("ruvi: invalid color component {}", base::Quote(s)));
  if (percent) v = v / 100 * 255;
  else if (alpha) v *= 255;
  // Clamping comes before the cast, since converting a double outside the byte's range is
  // undefined; infinity becomes 255. For 50% the value is 127.5, rounded to 128.
  v = std::clamp(v, 0.0, 255.0);
  return static_cast<std::uint8_t>(std::round(v));
}

base::Result<platform::Color> parseColor(std::string_view s) {
  auto low = base::ToLower(s);
  auto t = base::TrimSpace(low);
  platform::Color c;
  if (t == "transparent") return c;
  if (t.starts_with('#')) {
    if (parseHex(std::string(t.substr(1)), c)) return c;
    return base::Fail(invalid(t));
  }
  if (t.starts_with("rgb") && parseFunctional(t, c)) return c;
  return base::Fail(invalid(t));
}

base::Result<background> parseBackground(std::string_view s) {
  auto t = base::ToLower(base::TrimSpace(s));
  constexpr std::string_view prefix = "light-dark(";
  if (!t.starts_with(prefix)) {
    auto c = parseColor(s);
    if (!c) return base::Fail(c.error());
    return background{*c, *c};
  }
  if (!t.ends_with(')')) return base::Fail(invalid(s));
  // t starts with the prefix and ends with ')', so it is at least one character longer and this
  // length cannot wrap below zero.
  std::string_view inner = std::string_view(t).substr(prefix.size(), t.size() - prefix.size() - 1);
  // Commas inside rgb() lie at depth 1 and are passed over, so "rgb(1, 2, 3), #000" splits at its
  // third comma. If a half does not parse, the search goes on to the next comma at depth 0.
  int depth = 0;
  for (std::size_t i = 0; i < inner.size(); ++i) {
    if (inner[i] == '(') ++depth;
    else if (inner[i] == ')') --depth;
    else if (inner[i] == ',' && depth == 0) {
      auto light = parseColor(inner.substr(0, i));
      auto dark = parseColor(inner.substr(i + 1));
      if (light && dark) return background{*light, *dark};
    }
  }
  return base::Fail(invalid(s));
}

}  // namespace ruvi
