#pragma once
// How the process was launched and how it is launched again: the package
// information and application identifier, the URL and document arguments handed to
// the open listeners, the login marker and the relaunch.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ruvi/modules.hpp"

namespace ruvi {

// The argument the login item starts the program with; removed at start.
inline constexpr std::string_view kLoginArg = "--ruvi-opened-at-login";

// The package identifier when known and not empty, else the application name.
std::string appID();

// Whether the application handles URLs of this scheme (letter case ignored).
bool handlesScheme(std::string_view scheme);
// The arguments that are URLs of handled schemes, in order and unchanged.
std::vector<std::string> urlArgs(const std::vector<std::string>& args);
// The absolute paths of the arguments (paths or file URLs) that name existing
// regular files with a document extension, relative ones taken from workingDir.
std::vector<std::string> fileArgs(const std::vector<std::string>& args, const std::string& workingDir);
// Main thread: the open-URL listeners get every URL argument, then the open-file
// listeners every file argument.
void deliverArgs(const std::vector<std::string>& args, const std::string& workingDir);

// args without the first login marker after the program name, and whether it was there.
std::pair<std::vector<std::string>, bool> takeLoginArg(std::vector<std::string> args);

namespace internal {

// The settings fixed when the framework is built (CMake cache RUVI_APP_NAME,
// RUVI_APP_VERSION, RUVI_APP_ID, RUVI_URL_SCHEMES, RUVI_DOC_EXTENSIONS,
// RUVI_UPDATE_FEED, RUVI_UPDATE_PUBLIC_KEY). Lists are comma-separated; extensions
// are lower case and written without the dot. The update feed's address and the
// update-signing public key (Base64 Ed25519) belong to the publisher; either left
// empty turns self-update off.
struct BuildSettings {
  std::string Name, Version, Identifier;
  std::string Schemes, Extensions;
  std::string UpdateFeed, UpdateKey;
};
BuildSettings buildSettings();
// Tests reach the argument rules with other values.
void setBuildSettings(BuildSettings s);

// The relaunch itself: a development run ends at once with status 75; otherwise the
// executable starts again (a failure to start is ignored).
void relaunchFor(bool dev, const std::string& exe, const std::vector<std::string>& args, const std::string& workingDir);

// Starts the executable with args (after the program name) in workingDir, sharing
// standard output and error, without waiting; false when it could not start.
bool spawnDetached(const std::string& exe, const std::vector<std::string>& args, const std::string& workingDir);

}  // namespace internal

}  // namespace ruvi
