// The program's end of the page bridge: dispatch of posted messages, the outgoing
// queue and the framework's page events.
#include "ruvi/window.hpp"

namespace ruvi {

void Window::handleMessage(const std::string&) {}
void Window::sendTitleBar() {}
void Window::enqueueEvent(const std::string&, const std::string&) {}

}  // namespace ruvi
