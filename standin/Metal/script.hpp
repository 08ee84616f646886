#pragma once
// The script shared by the Metal, QuartzCore and CoreGraphics stand-ins: the JSON
// file named by $ZR_METAL_SCRIPT, read again whenever the file changes (tests
// rewrite it in one step with WriteMetalScript). Every member is optional:
//
//   {
//     "device": true,                  // false: MTLCreateSystemDefaultDevice answers nil
//     "device_lacks": ["sel", ...],    // the device's respondsToSelector: says no
//     "layer_lacks": ["sel", ...],     // CAMetalLayer's respondsToSelector: says no
//     "no_metal_layer": false,         // true: [[CAMetalLayer alloc] init] answers nil
//     "extended_srgb": true,           // false: no extended sRGB colour space
//     "fail": {"<selector>": "<description>"},
//                                      // the device's new... message answers nil, with
//                                      // an NSError of that description where it has error:
//     "fail_formats": {"115": "<description>"},  // pipeline states of that pixel format fail
//     "fail_classes": {"2": "<description>"},    // specialised pipeline states of that shader class fail
//     "compile_errors": {"<text>": "<description>"},  // sources holding the text do not compile
//     "missing_functions": ["vs", ...], // libraries do not have these functions
//     "no_constants": false,           // libraries declare no function constants
//     "build_delay_ms": 0,             // building a specialised pipeline state takes this long
//     "hold": false,                   // while true, specialised pipeline states wait
//     "no_command_buffer": false,      // true: commandBuffer answers nil
//     "command_buffer_lacks": ["sel"], // a command buffer's respondsToSelector: says no
//     "no_render_encoder": false,      // true: renderCommandEncoderWithDescriptor: answers nil
//     "render_encoder_lacks": ["sel"], // a render encoder's respondsToSelector: says no
//     "fail_commit": "<description>",  // committed command buffers draw nothing and end
//                                      // in status 5 with an NSError of that description
//     "no_drawable": false,            // true: nextDrawable answers nil
//     "drawable_wait_ms": 0            // nextDrawable takes this long (moves the fake clock
//                                      // of the CoreFoundation stand-in instead, when on)
//   }
#include <sys/stat.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "base/files/open.hpp"

namespace standin::metal {

// A test's script is a few kilobytes: a megabyte is far past any, and bounds what
// whatever else stands at the path may cost to read.
inline constexpr std::size_t kMaxScript = std::size_t{1} << 20;

// The script as it stands now (an empty object without one).
inline nlohmann::json Script() {
  static std::mutex mu;
  static nlohmann::json cached = nlohmann::json::object();
  static struct stat seen {};
  static bool have = false;
  const char* path = std::getenv("ZR_METAL_SCRIPT");
  std::lock_guard lock(mu);
  struct stat st {};
  if (!path || !*path || ::stat(path, &st) != 0) {
    have = false;
    cached = nlohmann::json::object();
    return cached;
  }
  if (!have || st.st_ino != seen.st_ino || st.st_size != seen.st_size || st.st_mtim.tv_sec != seen.st_mtim.tv_sec ||
      st.st_mtim.tv_nsec != seen.st_mtim.tv_nsec) {
    // A FIFO, a device or a folder at the path is no script: never waited on, never read.
    auto text = base::ReadRegular(path, {.max = kMaxScript});
    auto doc = text ? nlohmann::json::parse(*text, nullptr, /*allow_exceptions=*/false) : nlohmann::json();
    cached = doc.is_object() ? std::move(doc) : nlohmann::json::object();
    seen = st;
    have = true;
  }
  return cached;
}

// script[key] when present, else null.
inline nlohmann::json Member(const nlohmann::json& script, std::string_view key) {
  auto it = script.find(key);
  return it == script.end() ? nlohmann::json() : *it;
}

inline bool Flag(std::string_view key, bool fallback) {
  const auto v = Member(Script(), key);
  return v.is_boolean() ? v.get<bool>() : fallback;
}

// Whether the string list under key holds name.
inline bool Listed(std::string_view key, std::string_view name) {
  const auto v = Member(Script(), key);
  if (!v.is_array()) return false;
  for (const auto& e : v) {
    if (e.is_string() && e.get<std::string>() == name) return true;
  }
  return false;
}

// The description scripted under key/name, or nothing.
inline bool Failure(std::string_view key, std::string_view name, std::string& description) {
  const auto v = Member(Script(), key);
  if (!v.is_object()) return false;
  auto it = v.find(name);
  if (it == v.end()) return false;
  description = it->is_string() ? it->get<std::string>() : "scripted failure";
  return true;
}

// For tests: writes the script in one step (a reader never sees half a file).
inline void WriteMetalScript(const std::string& path, const nlohmann::json& doc) {
  static std::atomic<unsigned> serial{0};
  const std::string tmp = path + ".tmp" + std::to_string(serial++);
  std::ofstream(tmp) << doc.dump();     // files: test
  std::filesystem::rename(tmp, path);  // files: test
}

}  // namespace standin::metal
