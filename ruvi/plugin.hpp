#pragma once
// Plugins: a named bundle that adds a page-callable service (bound as
// "plugin:<name>") and start-up work to an application in one step. Install them
// before the application runs:
//
//   ruvi::Use({{.Name = "updater", .Service = ruvi::ServiceOf(service), .Setup = start}});
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "ruvi/service.hpp"

namespace ruvi {

struct Plugin {
  std::string Name;  // lower-case ASCII letters, digits and "-", starting with a letter; not "ruvi"
  ruvi::Service Service;  // may be empty (nil)
  std::function<base::Status()> Setup;  // may be empty; runs once at installation
};

// Installs the plugins in order; the first that cannot be installed stops the program.
void Use(const std::vector<Plugin>& plugins);
base::Status use(const Plugin& p);
bool isPluginName(std::string_view name);
// The error a page's call to an absent method gets.
base::Error notBound(std::string_view fullName);

}  // namespace ruvi
