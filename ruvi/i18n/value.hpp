#pragma once
// Argument values of formatted messages: a dictionary from argument name to a
// value of one of the kinds the formatter understands.
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "base/error.hpp"
#include "ruvi/i18n/plural.hpp"

namespace ruvi::i18n {

// An instant together with the offset of its time zone from UTC.
struct Time {
  std::chrono::sys_seconds instant;
  std::chrono::seconds offset{0};
};

// A value that offers a text form of itself.
class Stringer {
 public:
  virtual ~Stringer() = default;
  virtual std::string String() const = 0;
};

// One argument value. Integers keep their signedness, floating point its
// width (the shortest text that reads back differs between float and double).
class Value {
 public:
  using Variant = std::variant<std::monostate, bool, std::int64_t, std::uint64_t, float, double,
                               std::string, Operands, Time, base::Error,
                               std::shared_ptr<const Stringer>>;

  Value() = default;  // none
  Value(std::nullptr_t) {}
  Value(bool b) : v_(b) {}
  template <typename T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char>)
  Value(T n) {
    if constexpr (std::is_signed_v<T>)
      v_ = static_cast<std::int64_t>(n);
    else
      v_ = static_cast<std::uint64_t>(n);
  }
  Value(float f) : v_(f) {}
  Value(double d) : v_(d) {}
  Value(std::string s) : v_(std::move(s)) {}
  Value(std::string_view s) : v_(std::string(s)) {}
  Value(const char* s) : v_(std::string(s)) {}
  Value(Operands o) : v_(o) {}
  Value(Time t) : v_(t) {}
  Value(base::Error e) : v_(std::move(e)) {}
  Value(std::shared_ptr<const Stringer> s) : v_(std::move(s)) {}

  const Variant& get() const { return v_; }
  bool IsNone() const { return std::holds_alternative<std::monostate>(v_); }

 private:
  Variant v_;
};

using Args = std::map<std::string, Value, std::less<>>;

}  // namespace ruvi::i18n
