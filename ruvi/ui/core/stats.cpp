// Frame statistics and the duplicate-key warning. The counting allocation function
// (base/newcount.hpp) lives here, weakly, so every program that runs frames counts
// its allocations while a benchmark's own counting function still wins.
#include "ruvi/ui/core/stats.hpp"

#include <elfutils/libdwfl.h>
#include <execinfo.h>
#include <unistd.h>

#include <charconv>
#include <cmath>
#include <cstdlib>

#include <fmt/format.h>

#include "base/log.hpp"
#include "base/text.hpp"
#include "ruvi/ui/core/defaults.hpp"
#include "ruvi/ui/core/engine.hpp"

#define BASE_NEWCOUNT_WEAK
#include "base/newcount.hpp"

namespace ruvi::ui {

using namespace std::chrono_literals;

// Spaces around the value and its letter case do not matter, since it is trimmed and lowered
// first. Fixed words are tried before numbers, so "1" means on at 8 ms, while "1.0" is read as one
// millisecond.
std::pair<std::chrono::nanoseconds, bool> frameStatsSetting(const char* value) {
  if (!value) return {0ns, false};
  const std::string v = base::ToLowerASCII(base::TrimSpace(value));
  if (v.empty() || v == "0" || v == "no" || v == "off" || v == "false") return {0ns, false};
  if (v == "1" || v == "on" || v == "yes" || v == "true") return {8ms, true};
  if (v == "all") return {0ns, true};
  double ms = 0;
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), ms);
  // The whole text must be a number, so "5ms" is refused. The upper bound keeps the nanoseconds
  // within int64_t before the cast, which drops fractions: 0.0000015 ms is 1.5 ns and becomes 1
  // ns.
  if (ec == std::errc() && end == v.data() + v.size() && std::isfinite(ms) && ms >= 0 && ms * 1e6 < 9.2e18)
    return {std::chrono::nanoseconds(static_cast<int64_t>(ms * 1e6)), true};
  base::Logf("ruvi: RUVI_FRAME_STATS={} is not a number of milliseconds: logging frames over 8 ms", base::Quote(value));
  return {8ms, true};
}

// statsEnd relies on this order: it adds entries 0 and 1 as allocations, shows entry 2 as KB and
// words the collector part from entries 3 and 4.
std::array<double, 5> readCounters() {
  return {static_cast<double>(base::NewCount()), 0, static_cast<double>(base::NewBytes()), 0, 0};
}

// A null record is the off switch: the engine's stats methods test it first and then do nothing.
std::shared_ptr<frameStats> newFrameStats() {
  const auto& d = defaults();
  if (!d.statsOn) return nullptr;
  return std::make_shared<frameStats>(d.statsThreshold);
}

std::string millis(std::chrono::nanoseconds d) {
  // Seconds and the nanoseconds beyond them, as a double, times 1000.
  const int64_t n = d.count();
  // 1250 us comes to exactly 1.25 and prints as "1.2", the even digit. 50 us prints as "0.1",
  // because the double nearest to 0.05 lies just above it.
  const double s = static_cast<double>(n / 1000000000) + static_cast<double>(n % 1000000000) / 1e9;
  return fmt::format("{:.1f}", s * 1000);
}

// ---- the engine's side ----

void engine::statsBegin() {
  if (!stats) return;
  frameStats& f = *stats;
  f.before = readCounters();
  // There may be no text engine, in which case the count starts at 0.
  f.layouts = text ? text->LayoutsMade() : 0;
  f.laps = {};
  f.passes = 0;
  // The clock is read last, so preparing the record is not timed. The first lap runs from this
  // same instant.
  f.start = f.last = now();
}

// Charges the time since the previous lap to phase i, which must be 0 to 3 as laps is indexed
// unchecked. Times add up, so a phase measured more than once in a frame shows its sum.
void engine::statsLap(int i) {
  if (!stats) return;
  const timePoint t = now();
  stats->laps[i] += t - stats->last;
  stats->last = t;
}

// Without this call the count stays at the 0 set by statsBegin, which the log line words as
// "painted again".
void engine::statsPasses(int n) {
  if (stats) stats->passes = n;
}

void engine::statsEnd() {
  if (!stats) return;
  const frameStats& f = *stats;
  const auto total = std::chrono::duration_cast<std::chrono::nanoseconds>(now() - f.start);
  // A frame that takes exactly the threshold is logged, and a threshold of 0 logs every frame.
  if (f.threshold > total) return;
  const auto after = readCounters();
  std::array<double, 5> delta;
  for (size_t k = 0; k < delta.size(); k++) delta[k] = after[k] - f.before[k];
  // Time that no lap claimed: a 10 ms frame with laps of 4, 2, 1 and 1 ms leaves 2 ms.
  const auto other = total - f.laps[0] - f.laps[1] - f.laps[2] - f.laps[3];
  std::string shown;
  // The host need not be a framePathHost; the cast then gives null and the line says "not shown",
  // as it does for an empty path.
  if (auto* p = dynamic_cast<framePathHost*>(host)) shown = p->framePath();
  if (shown.empty()) shown = "not shown";
  std::string passText;
  if (f.passes == 0)
    passText = " (painted again)";
  else if (f.passes > 1)
    passText = fmt::format(" ({} passes)", f.passes);
  // readCounters reports 0 for both collector entries, so this comes out as "no GC".
  const std::string gc = delta[3] > 0 || delta[4] > 0
                             ? fmt::format("GC: {:.0f} cycles ended, {} ms of assists", delta[3],
                                           millis(std::chrono::nanoseconds(static_cast<int64_t>(delta[4] * 1e9))))
                             : std::string("no GC");
  const uint64_t layoutsNow = text ? text->LayoutsMade() : 0;
  base::Logf(
      "ruvi: frame {} took {} ms: build {}{}, layout {}, paint {}, present {} ({}), other {}; meanwhile the process "
      "made about {:.0f} allocations, {:.1f} KB, {} text layouts; {}",
      frame, millis(total), millis(f.laps[0]), passText, millis(f.laps[1]), millis(f.laps[2]), millis(f.laps[3]), shown,
      millis(other), delta[0] + delta[1], delta[2] / 1024, layoutsNow - f.layouts, gc);
}

// Counts each duplicate but warns once per id. The id is looked up before callSite, so a repeated
// duplicate does not pay for resolving the stack again.
void engine::duplicateKey(uint64_t id, const ui::Key& k) {
  duplicates++;
  if (dupKeys.contains(id)) return;
  std::string msg = "ui: two elements under one parent have the key " + k.literal() +
                    ", and share one state: give each a key of its own";
  const std::string site = callSite();
  if (!site.empty()) msg += " (" + site + ")";
  dupKeys.insert(id);
  base::LogLine(msg);
}

// ---- call sites ----

namespace {

// Where the path names a file of the toolkit itself, in any of its folders (its
// tests, and the windows tests of darwinapp/, are the toolkit's applications).
bool toolkitFile(std::string_view f) {
  // The match must begin a path component and include the slash after "ui", so
  // "/src/ruvi/uikit/f.cpp" is not a toolkit file. The 8 below is the length of the matched text.
  const size_t at = f.rfind("ruvi/ui/");
  if (at != std::string_view::npos && (at == 0 || f[at - 1] == '/')) {
    const std::string_view name = f.substr(at + 8);
    return !name.starts_with("darwinapp/") && !name.ends_with("_test.cpp");
  }
  return false;
}

// The C and C++ runtime's own objects: a frame inside them (a thread's start in the C
// library, say) is never the application's call site, whatever debug information
// the system has for it.
bool runtimeObject(std::string_view path) {
  // Without a slash rfind gives npos, and adding 1 wraps to 0, which keeps the whole name.
  // Prefixes are compared so that versioned names such as "libc.so.6" match.
  const std::string_view name = path.substr(path.rfind('/') + 1);
  for (const std::string_view lib : {"libc.so", "libstdc++.so", "libgcc_s.so", "libm.so", "ld-linux"})
    if (name.starts_with(lib)) return true;
  return false;
}

bool runtimeFile(std::string_view f) {
  return f.find("/c++/") != std::string_view::npos || f.starts_with("/usr/include/") ||
         f.find("/libstdc++") != std::string_view::npos;
}

}  // namespace

// Expects the innermost frame first, so the first one that passes is the nearest to the warning.
std::string pickCallSite(std::span<const stackFrame> frames) {
  for (const stackFrame& f : frames) {
    if (f.function.empty() || f.file.empty() || f.line <= 0) continue;
    if (toolkitFile(f.file) || runtimeFile(f.file)) continue;
    return f.file + ":" + std::to_string(f.line);
  }
  return {};
}

// Must not be inlined: the loop below skips entry 0 as this function's own frame. At most 32
// callers are looked at.
[[gnu::noinline]] std::string callSite() {
  void* addrs[33];
  const int n = backtrace(addrs, 33);  // addrs[0] is this function
  if (n <= 1) return {};
  static const Dwfl_Callbacks callbacks = {
      .find_elf = dwfl_linux_proc_find_elf,
      .find_debuginfo = dwfl_standard_find_debuginfo,
      .section_address = nullptr,
      .debuginfo_path = nullptr,
  };
  Dwfl* d = dwfl_begin(&callbacks);
  if (!d) return {};
  std::vector<stackFrame> frames;
  // If the process's modules cannot be reported, frames stays empty and so does the answer.
  if (dwfl_linux_proc_report(d, getpid()) == 0 && dwfl_report_end(d, nullptr, nullptr) == 0) {
    for (int i = 1; i < n; i++) {
      // A return address: the call itself is the byte before it.
      const Dwarf_Addr pc = reinterpret_cast<Dwarf_Addr>(addrs[i]) - 1;
      stackFrame f;
      Dwfl_Module* m = dwfl_addrmodule(d, pc);
      const char* object = m ? dwfl_module_info(m, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr)
                             : nullptr;
      // A frame in a runtime object, or in no known module, keeps its empty fields, and
      // pickCallSite passes over it.
      if (m && !(object && runtimeObject(object))) {
        if (const char* name = dwfl_module_addrname(m, pc)) f.function = name;
        if (Dwfl_Line* l = dwfl_module_getsrc(m, pc)) {
          int line = 0;
          if (const char* file = dwfl_lineinfo(l, nullptr, &line, nullptr, nullptr, nullptr)) {
            // Copied into a string, because libdwfl's own text does not outlive dwfl_end.
            f.file = file;
            f.line = line;
          }
        }
      }
      frames.push_back(std::move(f));
    }
  }
  dwfl_end(d);
  return pickCallSite(frames);
}

}  // namespace ruvi::ui
