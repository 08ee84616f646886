#include "ruvi/modules.hpp"

#include "ruvi/backend.hpp"
#include "ruvi/menu.hpp"

namespace ruvi {

std::shared_ptr<Window> FocusedWindow() { return nullptr; }


void cleanUpdateLeftovers() {}
base::Status writeClient(const std::string&) { return {}; }


}  // namespace ruvi
