#pragma once
// The script shared by the on-device stand-ins (System, FoundationModels,
// Translation). $ZR_ONDEVICE_SCRIPT names a JSON file that is read again on every
// call, so a test rewrites the file to change what the next call sees:
//
//   {
//     "os_version": "26.0",
//     "model": {
//       "availability": "available" | "deviceNotEligible" | "appleIntelligenceNotEnabled"
//                       | "modelNotReady" | any other name (a reason added later),
//       "streams": {                       // keyed by prompt; "*" matches any other
//         "<prompt>": {
//           "snapshots": ["A", "AB"],      // {instructions} {prompt} {temperature}
//                                          // {maximumResponseTokens} are filled in
//           "delay_ms": 0,                 // before each snapshot
//           "error": <error>,              // thrown after the snapshots
//           "hold": false                  // after the snapshots, wait for cancellation
//         }
//       }
//     },
//     "translation": {
//       "pairs": {"en>zh-Hans": "installed" | "supported" | "unsupported" | other},
//       "batches": {                       // keyed by "source>target"; "*" matches any other
//         "en>zh-Hans": {
//           "prefix": "zh:",               // each answer is prefix + source text
//                                          // (default: the target identifier and ":")
//           "order": "input" | "reverse",
//           "omit": [1],                   // requests left unanswered, by position
//           "extra": [{"id": "7" | null, "text": "x"}],  // answers appended at the end
//           "delay_ms": 0, "error": <error>, "hold": false
//         }
//       }
//     }
//   }
//
// <error> is {"kind": "cancellation" | "generation" | "translation" | "other",
//             "case": "<error case name>", "description": "<localised description>"}.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "base/files/open.hpp"

namespace standin {

// For tests: writes the script to path in one step (a reader never sees half a
// file), as the defaults (system 26.0, model available) patched by overrides.
inline void WriteScript(const std::string& path, const nlohmann::json& overrides) {
  nlohmann::json doc = {{"os_version", "26.0"}, {"model", {{"availability", "available"}}}};
  doc.merge_patch(overrides);
  const std::string tmp = path + ".tmp";
  std::ofstream(tmp) << doc.dump();     // files: test
  std::filesystem::rename(tmp, path);  // files: test
}

// A test's script is a few kilobytes: a megabyte is far past any, and bounds what
// whatever else stands at the path may cost to read.
inline constexpr std::size_t kMaxScript = std::size_t{1} << 20;

inline nlohmann::json LoadScript() {
  const char* path = std::getenv("ZR_ONDEVICE_SCRIPT");
  if (!path || !*path) return nlohmann::json::object();
  // A FIFO, a device or a folder at the path is no script: never waited on, never read.
  auto text = base::ReadRegular(path, {.max = kMaxScript});
  if (!text) return nlohmann::json::object();
  auto doc = nlohmann::json::parse(*text, nullptr, /*allow_exceptions=*/false);
  if (!doc.is_object()) return nlohmann::json::object();
  return doc;
}

// obj[key] when obj is an object holding it, else null.
inline const nlohmann::json& Member(const nlohmann::json& obj, std::string_view key) {
  static const nlohmann::json null_value;
  if (!obj.is_object()) return null_value;
  auto it = obj.find(key);
  return it == obj.end() ? null_value : *it;
}

inline std::string Text(const nlohmann::json& obj, std::string_view key, std::string fallback) {
  const auto& v = Member(obj, key);
  return v.is_string() ? v.get<std::string>() : fallback;
}

inline int Int(const nlohmann::json& obj, std::string_view key, int fallback) {
  const auto& v = Member(obj, key);
  return v.is_number_integer() ? v.get<int>() : fallback;
}

inline bool Flag(const nlohmann::json& obj, std::string_view key) {
  const auto& v = Member(obj, key);
  return v.is_boolean() && v.get<bool>();
}

// The entry of table for key, or its "*" entry.
inline const nlohmann::json& Entry(const nlohmann::json& table, const std::string& key) {
  const auto& exact = Member(table, key);
  return exact.is_null() ? Member(table, "*") : exact;
}

// A scripted error in the shape both frameworks report.
struct ScriptedError {
  int domain = 0;  // 1 cancellation, 2 the framework's own error type, 3 any other
  int code = 0;    // the case of the framework's error type
  std::string description;
};

// What a call that was cancelled reports.
inline constexpr std::string_view kCancelledDescription = "The operation was cancelled.";
inline ScriptedError Cancelled() { return {1, 0, std::string(kCancelledDescription)}; }

// Hands e out through *out (when given) in the framework's error struct, its
// description kept in storage, which the caller's object owns. Returns -1, what
// a failing call returns.
template <typename FrameworkError>
inline std::int32_t Report(const ScriptedError& e, std::string& storage, FrameworkError* out) {
  storage = e.description;
  if (out) *out = {e.domain, e.code, storage.c_str()};
  return -1;
}

// cases lists the framework's error case names; position + 1 is the code, and a
// name the list does not hold gets a code past its end (a case added later).
template <std::size_t N>
inline ScriptedError ParseError(const nlohmann::json& spec, std::string_view own_kind,
                                const std::string_view (&cases)[N]) {
  ScriptedError e;
  std::string kind = Text(spec, "kind", "other");
  std::string name = Text(spec, "case", "");
  if (kind == "cancellation") {
    e.domain = 1;
    e.description = Text(spec, "description", std::string(kCancelledDescription));
  } else if (kind == own_kind) {
    e.domain = 2;
    e.code = static_cast<int>(N) + 1;
    for (std::size_t i = 0; i < N; ++i) {
      if (cases[i] == name) e.code = static_cast<int>(i) + 1;
    }
    e.description = Text(spec, "description", "stand-in " + std::string(own_kind) + " error " + name);
  } else {
    e.domain = 3;
    e.description = Text(spec, "description", "stand-in error");
  }
  return e;
}

}  // namespace standin
