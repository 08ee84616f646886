#pragma once
// The file checks that confine a page's file: requests to its read-access folder. In the
// engine's sandbox a page's process sees none of the program's files, so it cannot
// resolve a path's links itself: its extension asks the host, over a socket in a
// private folder that the sandbox shows it, whether a path lies inside the folder.
#include <string>

namespace zrhost {

// Whether path lies inside folder, both made absolute and free of links first; a path
// that does not exist is judged by its folder.
bool Inside(const std::string& path, const std::string& folder);

// The socket's name in its folder.
inline constexpr const char* kFileCheckSocket = "files";

// The host's side: answers checks on a thread of their own, only to processes of its
// own user, over a socket (named kFileCheckSocket) made in folder, held open (taken
// over; -1 for none): a private one (0700) that the program starting the host made
// for it and removes. False without a folder or when the socket could not be made;
// StopFileChecks removes the socket.
bool StartFileChecks(int folder);
void StopFileChecks();

// The extension's side: asks the host listening at socketPath (one connection, kept,
// made again once when it broke) whether path lies inside folder; false when the host
// cannot be asked.
bool AskInside(const std::string& socketPath, const std::string& path, const std::string& folder);

}  // namespace zrhost
