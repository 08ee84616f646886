/*
 * Reduces a key to a 64-bit hash or to readable text by switching on its kind.
 */
#include "ruvi/ui/core/key.hpp"

#include <xxhash.h>

#include "base/text.hpp"
#include "ruvi/ui/core/defaults.hpp"

namespace ruvi::ui {

uint64_t hashString(std::string_view s) { return XXH3_64bits_withSeed(s.data(), s.size(), defaults().keySeed); }

uint64_t Key::hash() const {
  switch (kind_) {
    case Kind::Signed:
    case Kind::Unsigned:
      // Signed 5 and unsigned 5 hash alike, and operator== separates them by kind; key 0 gives 1.
      return bits_ * 0x9E3779B97F4A7C15ull + 1;
    case Kind::String:
    case Kind::Other:
      return hashString(text_);
    case Kind::None:
      break;
  }
  return hashString("<nil>:<nil>");
}

std::string Key::literal() const {
  switch (kind_) {
    case Kind::Signed:
      // The constructor sign-extended the value, so all one bits must print as -1, not
      // 18446744073709551615.
      return fmt::format("{}", static_cast<int64_t>(bits_));
    case Kind::Unsigned:
      return fmt::format("{}", bits_);
    case Kind::String:
      return base::Quote(text_);
    case Kind::Other:
      return text_;
    case Kind::None:
      break;
  }
  return "nil";
}

}  // namespace ruvi::ui
