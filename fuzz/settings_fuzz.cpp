// settings.json: whatever loads saves, and what is saved loads back the same.
#include "internal/core/placetest.hpp"
#include "fuzz/input.hpp"
#include "internal/core/settings.hpp"

using namespace zindrel::core;

// Writes the input to one file, loads it over the defaults, saves that to a second file and
// compares its reload.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Static, so the path is built once; each run truncates and rewrites the file.
  static const std::string in = zrfuzz::TempPath("settings.json");
  static const std::string out = zrfuzz::TempPath("settings-out.json");
  zrfuzz::WriteBytes(in, std::string_view(reinterpret_cast<const char*>(data), size));
  Settings s = LoadSettings(in, DefaultSettings());
  if (!s.Save(In(out))) zrfuzz::Fail("loaded settings cannot be saved");
  if (!(LoadSettings(out, DefaultSettings()) == s)) zrfuzz::Fail("saved settings load differently");
  return 0;
}
