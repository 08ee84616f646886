/*
 * Holds one process-wide resources path behind a mutex and derives the library and model folders
 * from it on request. No derived path is cached, so a new root or a folder created later shows in
 * the next call.
 */
#include "internal/platform/folders.hpp"

#include <sys/stat.h>

#include <mutex>
#include <string_view>
#include <utility>

namespace zindrel::platform {
namespace {

std::mutex g_mu;
std::string g_resourceDir;

#if defined(__APPLE__)
constexpr std::string_view kSystem = "darwin";
#else
constexpr std::string_view kSystem = "linux";
#endif
#if defined(__aarch64__)
constexpr std::string_view kProcessor = "arm64";
#else
constexpr std::string_view kProcessor = "amd64";
#endif

std::string Join(const std::string& dir, std::string_view name) {
  if (dir.empty() || dir.back() == '/') return dir + std::string(name);
  return dir + "/" + std::string(name);
}

// Any kind of entry counts, a dangling symbolic link included.
bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

}  // namespace

std::string_view buildSystem() { return kSystem; }
std::string_view buildProcessor() { return kProcessor; }

void SetResourceDir(std::string dir) {
  std::lock_guard lock(g_mu);
  g_resourceDir = std::move(dir);
}

std::string resourceDir() {
  std::lock_guard lock(g_mu);
  return g_resourceDir;
}

const char* const kNoResourceDir = "没有设置资源文件夹";

std::string libDir() {
  // Works on one copy of the path, so the lock is not held across the lstat calls and a concurrent
  // change cannot mix two roots. With /r on ARM Linux it tries /r/linux-arm64, then /r/linux, then
  // /r.
  const std::string res = resourceDir();
  if (res.empty()) return {};
  std::string arch = Join(res, std::string(kSystem) + "-" + std::string(kProcessor));
  if (Exists(arch)) return arch;
  std::string sys = Join(res, kSystem);
  if (Exists(sys)) return sys;
  return res;
}

std::string modelDir() {
  const std::string res = resourceDir();
  return res.empty() ? std::string() : Join(res, "ocr");
}

}  // namespace zindrel::platform
