#pragma once
// The application controller's URL-scheme and login-item services: Launch Services'
// default handlers for schemes the bundle declares, and starting at login through the
// system's main-application service or, without it, a per-user launch agent.
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "ruvi/internal/darwin/objc.hpp"

namespace ruvi::darwin {

// The main bundle's path when it ends in ".app"; else the error telling how to get one.
base::Result<std::string> bundlePath();
// Whether the bundle's Info.plist lists the scheme in some CFBundleURLTypes entry's
// CFBundleURLSchemes (Unicode simple case folding).
bool declaresScheme(objc::ID bundle, std::string_view scheme);
// SMAppService's mainAppService, or nil when the system has no such class.
objc::ID mainAppService();
// Whether the launch event says the application was started as a login item.
bool launchedAsLoginItem();
// The launch agent of a label: ~/Library/LaunchAgents/<label>.plist (an error without a
// home folder).
base::Result<std::string> launchAgentPath(std::string_view label);
// Writes (folder 0755, file 0644, replaced whole) or removes the launch agent that opens
// the bundle with the argument at login, in ~/Library/LaunchAgents reached by name from
// the home held (base::Home): a link at its name is replaced or removed as a name, never
// followed, a link at the LaunchAgents folder is never taken, and one put in the place
// of either folder once it is held is refused (ESTALE). Removing a missing one is no
// error. File-system errors come back as they are.
base::Status setLaunchAgent(bool enable, std::string_view label, std::string_view bundle, std::string_view argument);
// Tests: hook (nullptr: none) is called once the launch agents' folder is open, before
// the agent is written or removed in it.
void SetAfterAgentsFolderForTest(void (*hook)());
// The launch agent's text (XML text escaping of the three values).
std::string launchAgentText(std::string_view label, std::string_view bundle, std::string_view argument);

}  // namespace ruvi::darwin
