#pragma once
// The user's settings record, its built-in defaults and its file settings.json,
// with the small records that travel with it: trigger descriptors, the
// language-model endpoint choice and screen rectangles.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "internal/core/fileio.hpp"

namespace zindrel::core {

// Modifier bits of Hotkey::Modifiers.
inline constexpr std::uint8_t kModControl = 1;
inline constexpr std::uint8_t kModOption = 2;
inline constexpr std::uint8_t kModShift = 4;
inline constexpr std::uint8_t kModCommand = 8;

// A trigger: a lone tap of a modifier key ("modifier_tap"), a key pressed with
// modifiers ("combo") or a mouse button other than left and right ("mouse").
struct Hotkey {
  std::string Type;
  std::uint16_t Keycode = 0;  // virtual key code, or the button number for "mouse"
  bool Double = false;        // "modifier_tap" only: a double tap
  std::uint8_t Modifiers = 0;

  // Equal in every field, or two modifier taps of the same key (a single and a
  // double tap of one modifier cannot be told apart early enough).
  bool Conflicts(const Hotkey& other) const;
  bool valid() const;
  bool operator==(const Hotkey&) const = default;
};

// A language-model endpoint as the model client takes it.
struct LLMConfig {
  std::string Format;  // "anthropic", "openai" or "system"
  std::string APIKey;  // supplied by the controller; never part of the settings
  std::string Model;
  std::string BaseURL;

  bool OnDevice() const { return Format == "system"; }
};

// A rectangle in screen points.
struct Rect {
  double X = 0, Y = 0, W = 0, H = 0;

  bool Empty() const { return W <= 0 || H <= 0; }
  // Edges included; a negative margin shrinks the rectangle.
  bool Contains(double x, double y, double margin) const;
  // The smallest rectangle holding both; an empty one is not treated apart.
  Rect Union(const Rect& other) const;
  bool operator==(const Rect&) const = default;
};

// The target languages the settings accept, in the order the settings window lists them.
inline constexpr std::array<std::string_view, 8> TargetLangs = {
    "zh-Hans", "zh-Hant", "en", "ja", "ko", "fr", "de", "es"};

struct Settings {
  core::Hotkey Hotkey;  // lookup trigger: 1 tap word, 2 sentence, 3 paragraph
  core::Hotkey RegionHotkey;
  core::Hotkey WriteHotkey;
  bool Paused = false;
  bool OCREnabled = true;
  bool AIEnabled = true;
  std::string APIFormat;  // "anthropic", "openai" or "system"
  std::string Model;
  std::string BaseURL;
  std::string OpenAIModel;
  std::string OpenAIBaseURL;
  std::string TranslateEngine;  // "auto" or "free"
  bool ContextTranslate = true;
  std::string TargetLang;
  bool Vocab = true;
  bool LocalOnly = false;
  bool DictPrompted = false;

  // Creates the folder, then writes the record atomically (0644).
  base::Status Save(const Place& at) const;
  // The file's bytes: two-space indentation, no trailing line feed.
  std::string Encode() const;
  // The endpoint choice (format, model, base address); APIKey is left empty for
  // the controller to fill in.
  LLMConfig LLM() const;

  bool operator==(const Settings&) const = default;
};

Settings DefaultSettings();

// What LoadSettings found beyond the record.
struct SettingsLoad {
  // The file was there and did not decode: the defaults came back, and the file
  // was kept aside (or is held until it can be).
  bool damaged = false;
  // The model provider ("anthropic", "openai" or "system") that a damaged file
  // names, when its text is a JSON object whose "api_format" is one of them.
  std::optional<std::string> provider;
};

// The model provider a damaged settings text still names: its "api_format" when the
// text is a JSON object and that is "anthropic", "openai" or "system".
std::optional<std::string> ProviderOf(std::string_view text);

// Never fails: a missing file gives the defaults, a damaged one is kept aside
// and gives the defaults (one behind a link is left as it is, see LoadStateFile),
// unusable values are repaired one by one.
Settings LoadSettings(const Place& at, const Settings& defaults, SettingsLoad* found = nullptr);

// The name of a mouse button number as the settings window shows it.
std::string MouseButtonName(std::int64_t button);

}  // namespace zindrel::core
