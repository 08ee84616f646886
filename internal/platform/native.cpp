/*
 * Reaches on-device translation and the system model through functions bound from a shared
 * library, and makes each job it starts look like an ordinary blocking call. Public calls first
 * take the process-wide Loaded record from LoadNative and look at its error, then start a job and
 * hand the id to runJob, which polls and releases it. Streaming passes the model status check
 * first, translation the pair check. Both caches have their own mutex and read time through Now,
 * which tests can replace; polling and time limits follow the real clock.
 */
#include "internal/platform/native.hpp"

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "base/dynlib.hpp"
#include "base/waittest.hpp"
#include "internal/platform/folders.hpp"

namespace zindrel::platform {
namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kPollInterval = std::chrono::milliseconds(30);
constexpr auto kModelStatusTTL = std::chrono::seconds(1);
constexpr auto kPairStatusTTL = std::chrono::seconds(30);
// As much longer as the build runs slower: under ThreadSanitizer on a loaded machine
// the answer took past 2 s, and the pair counted as unsupported.
constexpr auto kPairQuestionLimit = std::chrono::seconds(2) * base::waittest::slowdown;

constexpr std::string_view kMissingText = "缺少原生组件，请重新安装 Zindrel";

// The signatures must match the library's exports exactly: symbols are looked up by name, which
// carries no type to check against.
struct Functions {
  std::int32_t (*poll)(std::uint64_t, char**) = nullptr;
  void (*free)(char*) = nullptr;
  void (*release)(std::uint64_t) = nullptr;
  std::int32_t (*modelStatus)() = nullptr;
  std::uint64_t (*modelStart)(const char*, const char*, std::int32_t) = nullptr;
  std::uint64_t (*translateStatusStart)(const char*, const char*) = nullptr;
  std::uint64_t (*translateStart)(const char*, const char*, const char*) = nullptr;
};

// Holds either an error with all of fn still null, or no error and all seven functions bound.
// Check err before calling through fn.
struct Loaded {
  Functions fn;
  std::optional<base::Error> err;
};

struct PairAnswer {
  TranslateStatus s = kTranslateUnavailable;
  Clock::time_point at;
};

// Process-wide state. The loaded library is reached through a pointer that is
// only replaced by the test reset; the library itself is never closed.
std::mutex g_loadMu;
Loaded* g_loaded = nullptr;
// Elements are held by pointer so that a Loaded keeps its address when the vector grows; g_loaded
// and the references given out by LoadNative depend on that. The vector is itself never destroyed,
// so they stay valid during process exit too.
std::vector<std::unique_ptr<Loaded>>* g_opened = new std::vector<std::unique_ptr<Loaded>>();

std::mutex g_modelMu;
ModelStatus g_modelStatus = 0;
std::optional<Clock::time_point> g_modelAt;  // empty: never asked

std::mutex g_pairMu;
std::map<std::pair<std::string, std::string>, PairAnswer> g_pairs;

// Taken while g_modelMu or g_pairMu is held, since the caches call Now under their lock. Code
// holding g_clockMu must therefore not take either of those, and a replacement clock must not call
// back into Now.
std::mutex g_clockMu;
std::function<Clock::time_point()> g_clock;

Clock::time_point Now() {
  std::lock_guard lock(g_clockMu);
  return g_clock ? g_clock() : Clock::now();
}

Loaded Open() {
  Loaded out;
  const std::string dir = libDir();
  if (dir.empty()) {
    out.err = base::Error(kNoResourceDir);
    return out;
  }
  std::string path = dir + "/libzrnative.so";
  auto lib = base::Library::Open(path, {.global = false, .exactPath = true});
  if (!lib) {
    out.err = lib.error();
    return out;
  }
  Functions fn;
  base::Status st;
  // Bound in the library's documented order; the first missing one is the error.
  if (st) st = lib->Bind(fn.poll, "zr_poll");
  if (st) st = lib->Bind(fn.free, "zr_free");
  if (st) st = lib->Bind(fn.release, "zr_release");
  if (st) st = lib->Bind(fn.modelStatus, "zr_model_status");
  if (st) st = lib->Bind(fn.modelStart, "zr_model_start");
  if (st) st = lib->Bind(fn.translateStatusStart, "zr_translate_status_start");
  if (st) st = lib->Bind(fn.translateStart, "zr_translate_start");
  if (!st) {
    out.err = st.error();
    return out;
  }
  // lib goes out of scope here while the bound pointers stay in use for the rest of the process,
  // so the handle is given up, but only after every symbol was found.
  lib->Leak();
  out.fn = fn;
  return out;
}

// Opening happens under the lock, so simultaneous first callers wait and share one result. A
// failure is stored like a success and is not retried. The record is not changed after this, which
// lets callers use the reference without the lock.
const Loaded& LoadNative() {
  std::lock_guard lock(g_loadMu);
  if (!g_loaded) g_loaded = g_opened->emplace_back(std::make_unique<Loaded>(Open())).get();
  return *g_loaded;
}

// Gives a string_view the terminating zero that c_str() needs; the temporary lives until the start
// call it is passed to has returned.
std::string Copy(std::string_view s) { return std::string(s); }

}  // namespace

std::string_view ModelStatus::Text() const {
  switch (v_) {
    case 0:
      return "可用";
    case 1:
      return "这台电脑用不了 Apple 智能（需要 Apple 芯片的 Mac；部分国家和地区暂不提供）";
    case 2:
      return "需要在 系统设置 → Apple 智能与 Siri 里开启 Apple 智能";
    case 3:
      return "系统模型正在下载，稍后再试";
    case 5:
      return "需要 macOS 26 或更新";
    case 6:
      return kMissingText;
    default:
      return "系统模型暂时不可用";
  }
}

base::Status loadNative() {
  const Loaded& l = LoadNative();
  if (l.err) return base::Fail(*l.err);
  return {};
}

// Poll state 0 means still running, 1 finished with the text as result, 2 failed with the text as
// error message; other values count as a lost job. With the library missing it returns before the
// release guard exists.
base::Result<std::string> runJob(const base::Context& ctx, std::uint64_t id,
                                 const std::function<void(const std::string&)>& onText) {
  const Loaded& l = LoadNative();
  if (l.err) return base::Fail(std::string(kMissingText));
  const Functions& fn = l.fn;
  // Released however the job ends, cancellation included: a released job stops.
  struct Release {
    const Functions& fn;
    std::uint64_t id;
    ~Release() { fn.release(id); }
  } release{fn, id};

  std::string last;
  auto nextTick = Clock::now() + kPollInterval;
  for (;;) {
    char* p = nullptr;
    const std::int32_t state = fn.poll(id, &p);
    std::string text = p ? std::string(p) : std::string();
    fn.free(p);
    switch (state) {
      case 0:
      case 1:
        // last starts empty, so empty snapshots before the first text cause no callback. The final
        // text goes through the same check, so onText sees it before the function returns.
        if (text != last && onText) onText(text);
        last = std::move(text);
        if (state == 1) return last;
        break;
      case 2:
        return base::Fail(std::move(text));
      default:
        return base::Fail("系统任务丢失");
    }
    const auto now = Clock::now();
    if (ctx.WaitFor(nextTick > now ? nextTick - now : Clock::duration::zero())) {
      return base::Fail(ctx.Err().value_or(base::Error(base::ErrCanceled)));
    }
    // A ticker: ticks missed while the caller was busy are dropped, not caught up.
    nextTick += kPollInterval;
    // Example: a tick is due at 30 ms but onText runs until 100 ms. The wait is zero, the next
    // tick becomes 60 ms, which is already past, and is moved to 130 ms.
    if (nextTick < Clock::now()) nextTick = Clock::now() + kPollInterval;
  }
}

ModelStatus SystemModelStatus() {
  const Loaded& l = LoadNative();
  if (l.err) return kModelLibraryMissing;
  std::lock_guard lock(g_modelMu);
  const auto now = Now();
  // An answer exactly one second old is still used. The mutex stays held during the question, so
  // callers arriving together cause one call into the library.
  if (!g_modelAt || now - *g_modelAt > kModelStatusTTL) {
    g_modelStatus = static_cast<std::int64_t>(l.fn.modelStatus());
    g_modelAt = now;
  }
  return g_modelStatus;
}

base::Status SystemModelStream(const base::Context& ctx, std::string_view instructions,
                               std::string_view prompt, int maxTokens, const core::DeltaFunc& onDelta) {
  const ModelStatus status = SystemModelStatus();
  if (status != kModelAvailable) return base::Fail(std::string(status.Text()));
  const Functions& fn = LoadNative().fn;
  const std::uint64_t id =
      fn.modelStart(Copy(instructions).c_str(), Copy(prompt).c_str(), static_cast<std::int32_t>(maxTokens));
  std::string sent;
  auto res = runJob(ctx, id, [&](const std::string& snapshot) {
    // A snapshot that does not extend what was delivered (the model rewrote
    // earlier text) is passed over: delivered text is never taken back.
    if (!snapshot.starts_with(sent)) return;
    // With "AB" delivered, a snapshot "AX" sends nothing and leaves sent alone, so a later "ABC"
    // still yields "C".
    if (snapshot.size() > sent.size() && onDelta) onDelta(std::string_view(snapshot).substr(sent.size()));
    sent = snapshot;
  });
  if (!res) return base::Fail(res.error());
  return {};
}

TranslateStatus SystemTranslateStatus(std::string_view source, std::string_view target) {
  const Loaded& l = LoadNative();
  if (l.err) return kTranslateUnavailable;
  auto key = std::make_pair(std::string(source), std::string(target));
  {
    std::lock_guard lock(g_pairMu);
    auto it = g_pairs.find(key);
    if (it != g_pairs.end() && Now() - it->second.at < kPairStatusTTL) return it->second.s;
  }
  // Asked without the lock: two callers may ask about one pair at once; the later
  // answer wins.
  auto [ctx, cancel] = base::Context::Background().WithTimeout(kPairQuestionLimit);
  const std::uint64_t id = l.fn.translateStatusStart(key.first.c_str(), key.second.c_str());
  auto res = runJob(ctx, id);
  cancel();
  if (!res) return kTranslateUnavailable;  // not cached: the next call asks again
  // Texts other than "0" and "1" count as unavailable, and unlike a failed job that answer is
  // cached.
  TranslateStatus s = *res == "0" ? kTranslateReady : *res == "1" ? kTranslateNotDownloaded : kTranslateUnavailable;
  std::lock_guard lock(g_pairMu);
  g_pairs[std::move(key)] = PairAnswer{s, Now()};
  return s;
}

base::Result<std::string> SystemTranslate(const base::Context& ctx, std::string_view text,
                                          std::string_view source, std::string_view target) {
  // SystemTranslateStatus also reports a missing library as unavailable, which would end in the
  // message about an unsupported pair; checking here first gives the user the real cause.
  if (LoadNative().err) return base::Fail(std::string(kMissingText));
  switch (SystemTranslateStatus(source, target)) {
    case kTranslateReady:
      break;
    case kTranslateNotDownloaded:
      return base::Fail("系统翻译还没有下载这对语言的语言包");
    default:
      return base::Fail("系统翻译不支持这对语言");
  }
  const Functions& fn = LoadNative().fn;
  const std::uint64_t id = fn.translateStart(Copy(source).c_str(), Copy(target).c_str(), Copy(text).c_str());
  return runJob(ctx, id);
}

// The locks are taken one after another, not nested, so this cannot deadlock with a cache lookup
// that holds its own lock and wants the clock. g_modelStatus may keep its old value because an
// empty g_modelAt forces a new question.
void resetNativeForTest(std::function<Clock::time_point()> clock) {
  {
    std::lock_guard lock(g_loadMu);
    g_loaded = nullptr;  // kept in g_opened: earlier calls may still use its functions
  }
  {
    std::lock_guard lock(g_modelMu);
    g_modelAt.reset();
  }
  {
    std::lock_guard lock(g_pairMu);
    g_pairs.clear();
  }
  std::lock_guard lock(g_clockMu);
  g_clock = std::move(clock);
}

}  // namespace zindrel::platform
