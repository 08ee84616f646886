/*
 * Keeps each error as an immutable node behind a shared pointer, so copies of an Error share one
 * node and one identity. Wrapping and joining link nodes into a tree, which the identity search
 * walks.
 */
#include "base/error.hpp"

#include <optional>

namespace base {

struct Error::Impl {
  std::string message;
  std::optional<Error> cause;
  std::optional<Error> joined;  // second error of a Join; cause holds the first
  const Sentinel* sentinel = nullptr;  // the identity when made from a sentinel
};

Error::Error(std::string message)
    : impl_(std::make_shared<const Impl>(Impl{std::move(message), std::nullopt, std::nullopt})) {}

// The text is copied but s is kept by address, so s must outlive the error for that identity to
// stay unique.
Error::Error(const Sentinel& s)
    : impl_(std::make_shared<const Impl>(Impl{std::string(s.Message()), std::nullopt, std::nullopt, &s})) {}

Error Error::Wrap(std::string message, Error cause) {
  return Error(std::make_shared<const Impl>(Impl{std::move(message), std::move(cause), std::nullopt}));
}

Error Error::Join(Error a, Error b) {
  std::string text;
  text.reserve(a.Message().size() + 1 + b.Message().size());
  text.append(a.Message()).append(1, '\n').append(b.Message());
  return Error(std::make_shared<const Impl>(Impl{std::move(text), std::move(a), std::move(b)}));
}

const std::string& Error::Message() const { return impl_->message; }

// For a joined error this gives only the first of the two.
const Error* Error::Cause() const { return impl_->cause ? &*impl_->cause : nullptr; }

// Separate conversions of one sentinel match by its address; other errors match only copies of
// themselves, even when their texts are equal.
const void* Error::identity() const {
  if (impl_->sentinel) return impl_->sentinel;
  return impl_.get();
}

// Searches depth first: this error, its cause, then the joined one.
bool Error::is(const void* id) const {
  if (identity() == id) return true;
  if (impl_->cause && impl_->cause->is(id)) return true;
  return impl_->joined && impl_->joined->is(id);
}

bool Error::Is(const Sentinel& target) const { return is(&target); }

bool Error::SameAs(const Sentinel& other) const { return identity() == &other; }

constinit const Sentinel ErrCanceled("context canceled");
constinit const Sentinel ErrDeadlineExceeded("context deadline exceeded");

}  // namespace base
