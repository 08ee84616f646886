#pragma once
// The licence notices: the built-in text naming the open-source software and data
// the application uses, and the one plain window that shows it.
#include <functional>
#include <memory>
#include <string_view>

#include "ruvi/ui/core/builders.hpp"

namespace ruvi {
class Window;
}

namespace zindrel {

// The notices (app/licenses.txt built into the program), UTF-8.
std::string_view licenseText();

// The notices window while it is open; main thread.
extern std::shared_ptr<ruvi::Window> licensesWin;

// Shows and focuses the notices window, making it when there is none. Main thread.
void openLicenses();

// One pass of the notices view: the text in a scroll area; Command-W calls close.
void licensesView(ruvi::ui::Context& ctx, const std::function<void()>& close);

}  // namespace zindrel
