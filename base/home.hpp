#pragma once
// The user's home folder, shared by the framework's paths and the backend's per-user files.
#include <string>

#include "base/error.hpp"

namespace base {

// HOME, else the password database's entry of the user; "ruvi: cannot find the home
// folder" when neither names one (never the working folder).
Result<std::string> HomeDir();

}  // namespace base
