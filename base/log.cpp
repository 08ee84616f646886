/*
 * Stamps lines with the local time and hands them to a sink, or to standard error when none is
 * set. One mutex guards both the sink and the writing, so a sink must not log or call SetLogSink
 * itself: it runs with the lock held.
 */
#include "base/log.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>

namespace base {

namespace {
std::mutex& LogMutex() {
  static std::mutex m;
  return m;
}
// Never destroyed: a worker left running past the quit's join may still log at exit.
LogSink& Sink() {
  static auto& sink = *new LogSink;
  return sink;
}
std::atomic<int>& DebugFlag() {
  // -1 means undecided: the first DebugEnabled call reads the environment, unless SetDebugEnabled
  // came before it.
  static std::atomic<int> flag{-1};
  return flag;
}
}  // namespace

void LogLine(std::string_view line) {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S ", &tm);
  std::string full = std::string(stamp) + std::string(line);
  std::lock_guard lock(LogMutex());
  if (Sink()) {
    Sink()(full);
    return;
  }
  full += '\n';
  std::fwrite(full.data(), 1, full.size(), stderr);
  std::fflush(stderr);
}

bool DebugEnabled() {
  int v = DebugFlag().load(std::memory_order_relaxed);
  if (v < 0) {
    const char* env = std::getenv("ZINDREL_DEBUG");
    v = env && *env ? 1 : 0;
    DebugFlag().store(v, std::memory_order_relaxed);
  }
  return v == 1;
}

void SetDebugEnabled(bool on) { DebugFlag().store(on ? 1 : 0); }

LogSink SetLogSink(LogSink sink) {
  std::lock_guard lock(LogMutex());
  LogSink old = std::move(Sink());
  Sink() = std::move(sink);
  return old;
}

// Takes no lock and skips the sink, so it works even while a log line is being written.
void Fatal(std::string_view message) {
  std::fprintf(stderr, "fatal: %.*s\n", static_cast<int>(message.size()), message.data());
  std::fflush(stderr);
  std::abort();
}

}  // namespace base
