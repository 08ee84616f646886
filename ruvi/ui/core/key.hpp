#pragma once
// ui::Key, the one value type of the keys that name elements (Context.Key,
// Element.Key), component-local slots and motion tables. A key is any comparable
// value: integers, strings, or any other formattable value, which compares and
// hashes by its type name and text. Texts hash by XXH3 seeded with
// defaults().keySeed.
#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

#include <fmt/format.h>

namespace ruvi::ui {

namespace detail {
// The type's name as the compiler spells it (stable within one build).
template <class T>
constexpr std::string_view typeName() {
  std::string_view p = __PRETTY_FUNCTION__;
  auto b = p.find("T = ") + 4;
  auto e = p.find_first_of(";]", b);
  return p.substr(b, e - b);
}
template <class T>
concept keyInteger = std::integral<T> && !std::same_as<T, bool> && !std::same_as<T, char> &&
                     !std::same_as<T, char8_t> && !std::same_as<T, char16_t> && !std::same_as<T, char32_t>;
template <class T>
concept keyString = std::convertible_to<const T&, std::string_view>;
}  // namespace detail

class Key {
 public:
  enum class Kind : uint8_t { None, Signed, Unsigned, String, Other };

  Key() = default;
  template <detail::keyInteger T>
  Key(T v)  // NOLINT: keys convert implicitly, like any value
      : kind_(std::is_signed_v<T> ? Kind::Signed : Kind::Unsigned),
        bits_(static_cast<uint64_t>(static_cast<std::conditional_t<std::is_signed_v<T>, int64_t, uint64_t>>(v))) {}
  template <detail::keyString T>
  Key(const T& s) : kind_(Kind::String), text_(std::string_view(s)) {}  // NOLINT
  template <class T>
    requires(!detail::keyInteger<T> && !detail::keyString<T> && !std::same_as<T, Key> && fmt::is_formattable<T>::value)
  Key(const T& v)  // NOLINT
      : kind_(Kind::Other), text_(fmt::format("{}:{}", detail::typeName<T>(), v)) {}

  // A value of an empty record type (a slot name of its own): "type:{}".
  template <class T>
    requires(std::is_empty_v<T> && !fmt::is_formattable<T>::value)
  Key(const T&)  // NOLINT
      : kind_(Kind::Other), text_(fmt::format("{}:{{}}", detail::typeName<T>())) {}

  Kind kind() const { return kind_; }
  bool empty() const { return kind_ == Kind::None; }
  // Back to the empty key, keeping the text's storage.
  void clear() {
    kind_ = Kind::None;
    bits_ = 0;
    text_.clear();
  }
  // The 64-bit hash that element ids are derived from: integers value × golden
  // ratio + 1, strings the seeded string hash, anything else the seeded hash of
  // "type:value" (the empty key "<nil>:<nil>").
  uint64_t hash() const;
  // The key as a source literal, for warnings.
  std::string literal() const;

  bool operator==(const Key& o) const {
    return kind_ == o.kind_ && bits_ == o.bits_ && text_ == o.text_;
  }

 private:
  Kind kind_ = Kind::None;
  uint64_t bits_ = 0;
  std::string text_;
};

// The seeded 64-bit string hash of keys (XXH3 with the process's key seed).
uint64_t hashString(std::string_view s);

}  // namespace ruvi::ui
