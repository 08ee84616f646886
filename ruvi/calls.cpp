// Calls of bound methods and channel messages from a window's page.
#include "ruvi/window.hpp"

namespace ruvi {

// Least behaviour until bound methods land: calls get no reply and channel
// messages are dropped.
void Window::handleCall(base::Context, std::string, bool) {}
void Window::channelAck(std::int64_t, const std::string&, std::int64_t) {}
void Window::pageClosedChannel(std::int64_t, const std::string&) {}

}  // namespace ruvi
