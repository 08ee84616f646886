#pragma once
// The single-instance lock: the first process of an application listens on a Unix
// socket named after the application and the user; a later one hands its command
// line and working directory over through it and gives way. What keeps a second
// instance out is a lock every running instance holds on a file in the
// application's data folder: where the socket's names are all taken by something
// else, an instance runs on that lock alone, and a later one finding it held gives
// way without handing anything over.
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ruvi::internal {

// The identifier and the application name (a line feed between), or the name alone.
std::string singleInstanceKey(const std::string& name);
// ruvi-<uid>-<12 hex digits of SHA-256(key)>.sock in the first candidate folder
// (XDG_RUNTIME_DIR, TMPDIR or /tmp, /tmp) where the path stays below 100 bytes.
std::string singleInstanceSocket(const std::string& key);
// That name in every candidate folder where it stays below 100 bytes, in order,
// each once: the lock takes the first one that nothing else has taken.
std::vector<std::string> singleInstanceSockets(const std::string& key);

// The lock file's name in the application's data folder ("userData").
inline constexpr const char* kSingleInstanceLockFile = "single-instance.lock";

struct handoverMessage {
  std::vector<std::string> args;
  std::string workingDir;
};
// {"args":[...],"workingDir":"..."}, compact; an argument that is not UTF-8 ends
// the text where it would have started.
std::string encodeHandover(const handoverMessage& m);
// None for anything but one object whose "args" is an array of strings and whose
// "workingDir" is a string (others ignored), with no member given twice.
std::optional<handoverMessage> decodeHandover(std::string_view text);

// Closes the listener and removes the socket file when it is still the one this
// process made, then closes the lock file (which stays). Registered as a quit
// listener when the lock is taken.
void releaseSingleInstanceLock();
// The socket this process listens on ("" when it listens on none: it holds no
// lock, or only the lock file).
std::string singleInstanceHeld();

// The most a holder reads of one hand-over.
inline constexpr std::size_t kMaxHandover = 1 << 20;

}  // namespace ruvi::internal
