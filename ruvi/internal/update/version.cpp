#include "ruvi/internal/update/version.hpp"

#include <charconv>
#include <cstdint>
#include <optional>

namespace ruvi::update {

namespace {

// The value of a decimal field with an optional sign, when it fits 64 bits.
std::optional<std::int64_t> numeric(std::string_view f) {
  std::string_view digits = f;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  for (char c : digits)
    if (c < '0' || c > '9') return std::nullopt;
  // from_chars takes "-" but not "+": parse from the minus sign, or from the digits.
  std::string_view text = f[0] == '-' ? f : digits;
  std::int64_t v = 0;
  auto r = std::from_chars(text.data(), text.data() + text.size(), v);
  if (r.ec != std::errc() || r.ptr != text.data() + text.size()) return std::nullopt;
  return v;
}

// The field at the front of s (up to the next "."), taken off s; empty once s is used up.
std::string_view nextField(std::string_view& s, bool& more) {
  if (!more) return {};
  std::size_t dot = s.find('.');
  std::string_view f = s.substr(0, dot);
  if (dot == std::string_view::npos) {
    more = false;
    s = {};
  } else {
    s.remove_prefix(dot + 1);
  }
  return f;
}

}  // namespace

int compareFields(std::string_view x, std::string_view y) {
  bool moreX = true, moreY = true;
  while (moreX || moreY) {
    std::string_view a = nextField(x, moreX), b = nextField(y, moreY);
    if (a == b) continue;
    if (a.empty()) return -1;
    if (b.empty()) return 1;
    auto na = numeric(a), nb = numeric(b);
    if (na && nb) {
      if (*na == *nb) continue;
      return *na < *nb ? -1 : 1;
    }
    if (na) return -1;
    if (nb) return 1;
    return a < b ? -1 : 1;
  }
  return 0;
}

int Compare(std::string_view a, std::string_view b) {
  auto split = [](std::string_view v, std::string_view& core, std::string_view& pre) {
    if (v.starts_with('v')) v.remove_prefix(1);
    v = v.substr(0, v.find('+'));
    std::size_t dash = v.find('-');
    core = v.substr(0, dash);
    pre = dash == std::string_view::npos ? std::string_view{} : v.substr(dash + 1);
  };
  std::string_view coreA, preA, coreB, preB;
  split(a, coreA, preA);
  split(b, coreB, preB);
  if (int c = compareFields(coreA, coreB)) return c;
  if (preA == preB) return 0;
  if (preA.empty()) return 1;
  if (preB.empty()) return -1;
  return compareFields(preA, preB);
}

}  // namespace ruvi::update
