#pragma once
// The harness of the test programs that run ruvi::App: the application runs on the
// main thread and the tests on a worker once it is ready, so windows, trays and menus
// are made and driven as in a program. Cases that need a fresh process run the program
// again as a child, which runs one named scenario instead of the tests.
//
//   int main(int argc, char** argv) {
//     return ruvi::testing::Main(argc, argv, [] { ruvi::internal::UseBackend(be); });
//   }
//   ruvi::testing::ChildScenario quits("quits", [] { ...; return 0; });
//   auto r = ruvi::testing::RunChild("quits");  // r.status, r.output
#include <spawn.h>

#include <functional>
#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace ruvi::testing {

// The program's main. In a child (RUVI_TEST_CHILD names its scenario) runs that
// scenario and returns its status. Otherwise initialises GoogleTest, runs setUp on the
// main thread (it installs the backend and prepares the application) and then the
// tests beside the application (runTestsWhileAppRuns).
int Main(int argc, char** argv, const std::function<void()>& setUp);

// Runs the application until the tests are done; their result, or 1 when Run fails.
int runTestsWhileAppRuns();

struct ChildResult {
  int status = -1;  // exit status; -1 when ended by a signal
  int signal = 0;
  std::string output;  // standard output and standard error
  bool timedOut = false;  // FinishChild's bound passed: the child was killed
};
// Runs this program again with RUVI_TEST_CHILD=scenario and the extra environment,
// arguments and working directory ("" keeps this one's).
ChildResult RunChild(const std::string& scenario, const std::map<std::string, std::string>& env = {},
                     const std::vector<std::string>& args = {}, const std::string& cwd = "");

// Sets at (initialised) so that a child spawned with it starts with every signal at
// its default and none blocked, whatever this process was started with (a background
// job of a shell ignores SIGINT, nohup SIGHUP) or the spawning thread has: a program
// of the framework keeps a signal that was ignored at its start ignored, and a case
// that sends it one would wait for an end that never comes. Every child is started so.
void DefaultSignals(posix_spawnattr_t& at);

// A child started without waiting: its output is read from fd.
struct StartedChild {
  int pid = -1;
  int fd = -1;
};
StartedChild StartChild(const std::string& scenario, const std::map<std::string, std::string>& env = {},
                        const std::vector<std::string>& args = {}, const std::string& cwd = "");
// Reads the child's output to its end and waits for it.
ChildResult FinishChild(StartedChild c);
// The same within a bound: once it has passed, kills the child, fails the running test
// with a message that says so, and answers what was read (timedOut set).
ChildResult FinishChild(StartedChild c, std::chrono::steady_clock::duration bound);
// Reads from the child's output until a line equal to want arrives (false at its end).
bool ReadLine(StartedChild& c, const std::string& want, std::string* seen = nullptr);
// The same within a bound: once it has passed, fails the running test with a message
// that says so and answers false.
bool ReadLine(StartedChild& c, const std::string& want, std::string* seen, std::chrono::steady_clock::duration bound);

// A static ChildScenario adds a scenario by name: a function run on the main thread of
// a fresh process, returning its exit status.
struct ChildScenario {
  ChildScenario(const char* name, int (*fn)());
};

// Prints one line to standard output at once (children report this way).
void Say(const std::string& s);

}  // namespace ruvi::testing
