#include "ruvi/window.hpp"

namespace ruvi {

void restoreWindowState(const std::string&, platform::WindowOptions&) {}
void saveWindowStates() {}

void Window::initState(const platform::WindowOptions&) {}
void Window::stateChanged() {}
void Window::captureState() {}
void Window::closeState() {}

}  // namespace ruvi
