#pragma once
// Error values returned beside results. An error carries its full message text,
// an optional wrapped cause (or two joined errors) and an identity: copies of one
// error compare equal with Is, so a package can export a sentinel and callers can
// ask whether any error they got is, or wraps, that sentinel.
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace base {

class Sentinel;

class Error {
 public:
  // A new error with its own identity.
  explicit Error(std::string message);
  // An error with the sentinel's text and identity.
  Error(const Sentinel& s);  // implicit: a sentinel passes wherever an error goes

  // message is the complete text (it normally already contains cause's text);
  // cause is kept so Is can find it.
  static Error Wrap(std::string message, Error cause);
  // Both errors joined; the message is a's text, a line feed, then b's.
  static Error Join(Error a, Error b);

  const std::string& Message() const;
  const char* what() const { return Message().c_str(); }

  // The wrapped cause, or null.
  const Error* Cause() const;
  // True when this error, or any error it wraps or joins, has target's identity.
  bool Is(const Error& target) const { return is(target.identity()); }
  bool Is(const Sentinel& target) const;
  bool SameAs(const Error& other) const { return identity() == other.identity(); }
  bool SameAs(const Sentinel& other) const;

 private:
  struct Impl;
  explicit Error(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
  const void* identity() const;
  bool is(const void* id) const;
  std::shared_ptr<const Impl> impl_;
};

// A package's error value that is a constant: constant-initialised and trivially
// destroyed, so defining one runs no code when a program or library is loaded
// (constinit const Sentinel ErrX("...");). It passes wherever an Error goes, as an
// Error with its text whose identity is the sentinel itself.
class Sentinel {
 public:
  constexpr explicit Sentinel(std::string_view message) : message_(message) {}
  Sentinel(const Sentinel&) = delete;  // the identity is the object
  Sentinel& operator=(const Sentinel&) = delete;
  constexpr std::string_view Message() const { return message_; }

 private:
  std::string_view message_;
};

// Errorf("加载 ncnn：{}", cause) style: a new error whose text is formatted.
template <typename... Args>
Error Errorf(fmt::format_string<Args...> f, Args&&... args) {
  return Error(fmt::format(f, std::forward<Args>(args)...));
}

// Wrapf(cause, "HTTP {}：{}", code, cause.Message()): the formatted text, wrapping cause.
template <typename... Args>
Error Wrapf(Error cause, fmt::format_string<Args...> f, Args&&... args) {
  return Error::Wrap(fmt::format(f, std::forward<Args>(args)...), std::move(cause));
}

template <typename T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> Fail(Error e) { return std::unexpected<Error>(std::move(e)); }
inline std::unexpected<Error> Fail(std::string message) {
  return std::unexpected<Error>(Error(std::move(message)));
}

// Shared sentinels for cancellation and deadlines. Being constants they are never
// destroyed, so a detached thread that ends a context while the process exits can
// still use them.
extern const Sentinel ErrCanceled;          // "context canceled"
extern const Sentinel ErrDeadlineExceeded;  // "context deadline exceeded"

}  // namespace base

template <>
struct fmt::formatter<base::Error> : fmt::formatter<std::string_view> {
  auto format(const base::Error& e, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(e.Message(), ctx);
  }
};
