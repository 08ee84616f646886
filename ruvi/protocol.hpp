#pragma once
// The protocol module: custom URL schemes whose requests the program answers
// itself, keyed by lower-case scheme name.
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

namespace ruvi {

class HTTPHandler;  // an HTTP-style handler of scheme requests

class ProtocolModule {
 public:
  // Whether a handler is registered for scheme (compared in lower case). The
  // application scheme counts only when a handler was registered for it.
  bool IsHandled(std::string_view scheme) const;
  // Every registered scheme, then "ruvi" unless it is among them.
  std::vector<std::string> schemes() const;

 private:
  mutable std::shared_mutex lock_;
  std::map<std::string, std::shared_ptr<HTTPHandler>> table_;
};

// The process-wide protocol module.
extern ProtocolModule Protocol;

}  // namespace ruvi
