// The desktop's shell: URL schemes no application handles, files revealed in the file
// viewer, alert sounds.
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "standin/desktop/desktop.h"

namespace {

// Keeps a mutex-guarded record of shell activity that one side writes and the other reads back:
// schemes marked unhandled, paths revealed and a count of beeps. A scheme counts as handled until
// it is marked otherwise, and its spelling is matched exactly, case included.
struct Shell {
  std::mutex mu;
  std::set<std::string> unhandled;
  std::vector<std::string> revealed;
  int beeps = 0;
};
Shell& S() {
  static auto* s = new Shell;
  return *s;
}
thread_local std::string answer;

}  // namespace

extern "C" {

void zrd_set_scheme_handled(const char* scheme, int handled) {
  std::lock_guard lk(S().mu);
  if (handled) {
    S().unhandled.erase(scheme);
  } else {
    S().unhandled.insert(scheme);
  }
}

int zrd_scheme_handled(const char* scheme) {
  std::lock_guard lk(S().mu);
  return S().unhandled.count(scheme) ? 0 : 1;
}

void zrd_record_reveal(const char* path) {
  std::lock_guard lk(S().mu);
  S().revealed.emplace_back(path);
}

const char* zrd_revealed(size_t n) {
  std::lock_guard lk(S().mu);
  if (n >= S().revealed.size()) return nullptr;
  // The copy into a per-thread string keeps the result valid after the lock is released, until
  // this thread's next successful call.
  answer = S().revealed[n];
  return answer.c_str();
}

void zrd_count_beep(void) {
  std::lock_guard lk(S().mu);
  ++S().beeps;
}

int zrd_beeps(void) {
  std::lock_guard lk(S().mu);
  return S().beeps;
}

}  // extern "C"
