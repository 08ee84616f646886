#include "base/error.hpp"

#include <optional>

namespace base {

struct Error::Impl {
  std::string message;
  std::optional<Error> cause;
  std::optional<Error> joined;  // second error of a Join; cause holds the first
};

Error::Error(std::string message)
    : impl_(std::make_shared<const Impl>(Impl{std::move(message), std::nullopt, std::nullopt})) {}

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

const Error* Error::Cause() const { return impl_->cause ? &*impl_->cause : nullptr; }

bool Error::Is(const Error& target) const {
  if (impl_ == target.impl_) return true;
  if (impl_->cause && impl_->cause->Is(target)) return true;
  return impl_->joined && impl_->joined->Is(target);
}

const Error& ErrCanceled = *new Error("context canceled");
const Error& ErrDeadlineExceeded = *new Error("context deadline exceeded");

}  // namespace base
