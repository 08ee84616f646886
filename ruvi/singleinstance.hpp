#pragma once
// The single-instance lock: the first process of an application listens on a Unix
// socket named after the application and the user; a later one hands its command
// line and working directory over through it and gives way. What keeps a second
// instance out is a lock every running instance holds on the application's data
// folder itself, until its process ends: where the socket's names are all taken by
// something else, an instance runs on that lock alone, and a later one finding it
// held gives way without handing anything over. Only the holder of that lock clears
// what an earlier run left (Application::HoldsSingleInstanceLock).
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

// The file earlier versions locked in the application's data folder ("userData"):
// an empty one of this user's with one name is cleared by the lock's holder.
inline constexpr const char* kOldSingleInstanceLockFile = "single-instance.lock";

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
// process made: no hand-over is taken once the run is over. Registered as a quit
// listener when the lock is taken; the data folder's lock stays.
void stopListening();
// That, then lets go of the data folder's lock, which otherwise the process's end
// lets go of, after everything the program does once its run is over.
void releaseSingleInstanceLock();
// The socket this process listens on ("" when it listens on none: it holds no
// lock, or only the lock file).
std::string singleInstanceHeld();

// The most a holder reads of one hand-over.
inline constexpr std::size_t kMaxHandover = 1 << 20;

}  // namespace ruvi::internal
