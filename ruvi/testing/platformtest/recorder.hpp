#pragma once
// The call log every fake keeps: one line per operation ("SetTitle hello"), and
// errors a test scripts for an operation name.
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "base/error.hpp"

namespace ruvi::platformtest {

class Recorder {
 public:
  // Every call recorded so far, oldest first.
  std::vector<std::string> Calls() const;
  // How many recorded calls begin with prefix.
  int Count(std::string_view prefix) const;
  bool Called(std::string_view prefix) const { return Count(prefix) > 0; }
  void ClearCalls();

  // From now on the operation named op fails with err (where it can return an error).
  void SetError(const std::string& op, base::Error err);
  void ClearError(const std::string& op);

 protected:
  template <typename... Args>
  void record(fmt::format_string<Args...> f, Args&&... args) const {
    add(fmt::format(f, std::forward<Args>(args)...));
  }
  void add(std::string line) const;
  std::optional<base::Error> scriptedError(const std::string& op) const;

 private:
  mutable std::mutex mu_;
  mutable std::vector<std::string> calls_;
  std::map<std::string, base::Error> errors_;
};

}  // namespace ruvi::platformtest
