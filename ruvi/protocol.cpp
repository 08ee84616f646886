#include "ruvi/protocol.hpp"

#include <mutex>

#include "base/text.hpp"

namespace ruvi {

ProtocolModule Protocol;

bool ProtocolModule::IsHandled(std::string_view scheme) const {
  std::shared_lock lock(lock_);
  return table_.contains(base::ToLowerASCII(scheme));
}

std::vector<std::string> ProtocolModule::schemes() const {
  std::shared_lock lock(lock_);
  std::vector<std::string> out;
  for (const auto& [name, handler] : table_) out.push_back(name);
  if (!table_.contains("ruvi")) out.push_back("ruvi");
  return out;
}

}  // namespace ruvi
