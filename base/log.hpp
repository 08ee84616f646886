#pragma once
// The process-wide logger: one line per call on standard error, prefixed with the
// local date and time ("2006/01/02 15:04:05 "). Lines from several threads never
// interleave. Tests can redirect the output with SetLogSink.
#include <functional>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace base {

void LogLine(std::string_view line);

template <typename... Args>
void Logf(fmt::format_string<Args...> f, Args&&... args) {
  LogLine(fmt::format(f, std::forward<Args>(args)...));
}

// Debug lines ("[调试] ...") are written only when ZINDREL_DEBUG was non-empty at start-up.
bool DebugEnabled();
void SetDebugEnabled(bool on);  // for tests
template <typename... Args>
void Debugf(fmt::format_string<Args...> f, Args&&... args) {
  if (DebugEnabled()) LogLine("[调试] " + fmt::format(f, std::forward<Args>(args)...));
}

// Replaces where lines go (the whole line, with its time prefix, without the line
// feed); an empty function restores standard error. Returns the previous sink.
using LogSink = std::function<void(std::string_view)>;
LogSink SetLogSink(LogSink sink);

// A programming error: prints "fatal: " and the message (which should say how to
// fix the call) to standard error and aborts. Never returns.
[[noreturn]] void Fatal(std::string_view message);
template <typename... Args>
[[noreturn]] void Fatalf(fmt::format_string<Args...> f, Args&&... args) {
  Fatal(fmt::format(f, std::forward<Args>(args)...));
}

}  // namespace base
