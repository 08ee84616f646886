// A stand-in of libzrnative for the client's tests: the seven functions answer
// from a plan the test sets through the zrtest_* functions, and every start and
// release is recorded. It reaches what the real library does not on request (an id
// it never issued, a job that never ends) and counts what the client asks.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#define ZRT_API extern "C" __attribute__((visibility("default")))

namespace {

struct Step {
  std::int32_t state;
  std::string text;
};

// One plan per kind of job: 0 model, 1 pair status, 2 translation. A job polls
// through its plan's steps; the last step repeats.
struct Job {
  int kind;
  std::vector<Step> steps;
  std::size_t next = 0;
};

std::mutex g_mu;
std::vector<Step> g_plans[3];
std::map<std::uint64_t, Job> g_jobs;
std::uint64_t g_nextId = 1;
int g_starts[3];
int g_releases;
int g_modelStatusCalls;
std::int32_t g_modelStatus;
std::string g_lastArgs;

std::uint64_t Start(int kind, std::string args) {
  std::lock_guard lock(g_mu);
  ++g_starts[kind];
  g_lastArgs = std::move(args);
  std::uint64_t id = g_nextId++;
  g_jobs[id] = Job{kind, g_plans[kind]};
  return id;
}

}  // namespace

ZRT_API void zrtest_reset() {
  std::lock_guard lock(g_mu);
  for (auto& p : g_plans) p.clear();
  g_jobs.clear();
  for (int& s : g_starts) s = 0;
  g_releases = 0;
  g_modelStatusCalls = 0;
  g_modelStatus = 0;
  g_lastArgs.clear();
}

// Appends a step to the plan of the next jobs of kind.
ZRT_API void zrtest_plan(int kind, std::int32_t state, const char* text) {
  std::lock_guard lock(g_mu);
  g_plans[kind].push_back(Step{state, text ? text : ""});
}

ZRT_API void zrtest_set_model_status(std::int32_t s) {
  std::lock_guard lock(g_mu);
  g_modelStatus = s;
}

ZRT_API int zrtest_starts(int kind) {
  std::lock_guard lock(g_mu);
  return g_starts[kind];
}
ZRT_API int zrtest_releases() {
  std::lock_guard lock(g_mu);
  return g_releases;
}
ZRT_API int zrtest_live() {
  std::lock_guard lock(g_mu);
  return static_cast<int>(g_jobs.size());
}
ZRT_API int zrtest_model_status_calls() {
  std::lock_guard lock(g_mu);
  return g_modelStatusCalls;
}
// The arguments of the last start, joined with '|'; the caller frees it.
ZRT_API char* zrtest_last_args() {
  std::lock_guard lock(g_mu);
  return strdup(g_lastArgs.c_str());
}

ZRT_API std::int32_t zr_poll(std::uint64_t id, char** text) {
  std::lock_guard lock(g_mu);
  auto it = g_jobs.find(id);
  if (it == g_jobs.end()) return -1;
  Job& j = it->second;
  if (j.steps.empty()) return -1;
  const Step& s = j.steps[j.next < j.steps.size() ? j.next : j.steps.size() - 1];
  if (j.next < j.steps.size()) ++j.next;
  if (s.state == -1) return -1;
  *text = strdup(s.text.c_str());
  return s.state;
}

ZRT_API void zr_free(char* text) { std::free(text); }

ZRT_API void zr_release(std::uint64_t id) {
  std::lock_guard lock(g_mu);
  ++g_releases;
  g_jobs.erase(id);
}

ZRT_API std::int32_t zr_model_status() {
  std::lock_guard lock(g_mu);
  ++g_modelStatusCalls;
  return g_modelStatus;
}

ZRT_API std::uint64_t zr_model_start(const char* instructions, const char* prompt, std::int32_t max) {
  return Start(0, std::string(instructions) + "|" + prompt + "|" + std::to_string(max));
}

ZRT_API std::uint64_t zr_translate_status_start(const char* source, const char* target) {
  return Start(1, std::string(source) + "|" + target);
}

ZRT_API std::uint64_t zr_translate_start(const char* source, const char* target, const char* text) {
  return Start(2, std::string(source) + "|" + target + "|" + text);
}
