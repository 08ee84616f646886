/*
 * Turns the settings record into JSON and back and holds its rules. Loading copies the defaults,
 * lets the file-local Decode overwrite the fields the file names, then has Repair replace unusable
 * values; text that fails to decode yields the defaults whole. Saving hands the encoded text to an
 * atomic write under the same size limit as loading. The keys in Decode and in Settings::Encode
 * must stay in step, or a setting is lost on the next load. Hotkey checks and rectangle arithmetic
 * sit here too.
 */
#include "internal/core/settings.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "internal/core/fileio.hpp"
#include "internal/core/jsonread.hpp"
#include "base/jsonwrite.hpp"

namespace zindrel::core {

using base::JSONWriter;

namespace {

constexpr std::string_view kHotkeyTypes[] = {"modifier_tap", "combo", "mouse"};

bool DecodeHotkey(const nlohmann::json& v, Hotkey& out) {
  // null keeps the default already in out, as if the key were absent.
  if (v.is_null()) return true;
  if (!v.is_object()) return false;
  // A hotkey in the file replaces the whole default: absent fields read as zero.
  Hotkey h;
  for (const auto& [key, val] : v.items()) {
    bool ok = true;
    if (key == "type") ok = jsonread::String(val, h.Type);
    else if (key == "keycode") ok = jsonread::Int(val, h.Keycode);
    else if (key == "double") ok = jsonread::Bool(val, h.Double);
    else if (key == "modifiers") ok = jsonread::Int(val, h.Modifiers);
    if (!ok) return false;
  }
  // Assigned only after every field was read, so a bad field leaves out as it was.
  out = h;
  return true;
}

// Overwrites only the fields named in doc; unknown keys pass with ok still true. One value of the
// wrong kind fails the whole document and may leave s half filled, so the caller must then drop s.
bool Decode(const nlohmann::json& doc, Settings& s) {
  if (doc.is_null()) return true;
  if (!doc.is_object()) return false;
  for (const auto& [key, v] : doc.items()) {
    bool ok = true;
    if (key == "hotkey") ok = DecodeHotkey(v, s.Hotkey);
    else if (key == "region_hotkey") ok = DecodeHotkey(v, s.RegionHotkey);
    else if (key == "write_hotkey") ok = DecodeHotkey(v, s.WriteHotkey);
    else if (key == "paused") ok = jsonread::Bool(v, s.Paused);
    else if (key == "ocr_enabled") ok = jsonread::Bool(v, s.OCREnabled);
    else if (key == "ai_enabled") ok = jsonread::Bool(v, s.AIEnabled);
    else if (key == "api_format") ok = jsonread::String(v, s.APIFormat);
    else if (key == "model") ok = jsonread::String(v, s.Model);
    else if (key == "base_url") ok = jsonread::String(v, s.BaseURL);
    else if (key == "openai_model") ok = jsonread::String(v, s.OpenAIModel);
    else if (key == "openai_base_url") ok = jsonread::String(v, s.OpenAIBaseURL);
    else if (key == "translate_engine") ok = jsonread::String(v, s.TranslateEngine);
    else if (key == "context_translate") ok = jsonread::Bool(v, s.ContextTranslate);
    else if (key == "target_lang") ok = jsonread::String(v, s.TargetLang);
    else if (key == "vocab") ok = jsonread::Bool(v, s.Vocab);
    else if (key == "local_only") ok = jsonread::Bool(v, s.LocalOnly);
    else if (key == "dict_prompted") ok = jsonread::Bool(v, s.DictPrompted);
    if (!ok) return false;
  }
  return true;
}

// The order matters: each hotkey is checked against the ones already repaired. With
// DefaultSettings and a lookup type of "key", the tap on 61 comes back first, and a region tap on
// 61 then conflicts and is replaced.
void Repair(Settings& s, const Settings& defaults) {
  if (!s.Hotkey.valid()) s.Hotkey = defaults.Hotkey;
  if (!s.RegionHotkey.valid() || s.RegionHotkey.Conflicts(s.Hotkey))
    s.RegionHotkey = defaults.RegionHotkey;
  if (!s.WriteHotkey.valid() || s.WriteHotkey.Conflicts(s.Hotkey) ||
      s.WriteHotkey.Conflicts(s.RegionHotkey))
    s.WriteHotkey = defaults.WriteHotkey;
  if (std::find(TargetLangs.begin(), TargetLangs.end(), s.TargetLang) == TargetLangs.end())
    s.TargetLang = defaults.TargetLang;
  // These two fall back to fixed names rather than to defaults, so odd values in defaults do not
  // survive either. The match is case-sensitive: "Anthropic" becomes "anthropic".
  if (s.APIFormat != "openai" && s.APIFormat != "system") s.APIFormat = "anthropic";
  if (s.TranslateEngine != "free") s.TranslateEngine = "auto";
}

void EncodeHotkey(JSONWriter& w, const Hotkey& h) {
  w.BeginObject();
  w.Key("type");
  w.String(h.Type);
  w.Key("keycode");
  w.Uint(h.Keycode);
  // Double and Modifiers are left out at zero; DecodeHotkey starts from a blank Hotkey, so they
  // read back the same.
  if (h.Double) {
    w.Key("double");
    w.Bool(true);
  }
  if (h.Modifiers != 0) {
    w.Key("modifiers");
    w.Uint(h.Modifiers);
  }
  w.EndObject();
}

}  // namespace

bool Hotkey::valid() const {
  return std::find(std::begin(kHotkeyTypes), std::end(kHotkeyTypes), Type) !=
         std::end(kHotkeyTypes);
}

bool Hotkey::Conflicts(const Hotkey& other) const {
  if (*this == other) return true;
  return Type == "modifier_tap" && other.Type == "modifier_tap" && Keycode == other.Keycode;
}

bool Rect::Contains(double x, double y, double margin) const {
  // For {10, 20, 100, 50} and margin 2 the point (8, 72) is just inside: 10 - 2 = 8 and 20 + 50 +
  // 2 = 72.
  return X - margin <= x && x <= X + W + margin && Y - margin <= y && y <= Y + H + margin;
}

Rect Rect::Union(const Rect& o) const {
  // Works on edges, then turns them back into sizes: {10, 20, 100, 50} with {200, 0, 10, 10} has
  // right edge 210 and bottom 70, giving {10, 0, 200, 70}.
  double left = std::min(X, o.X);
  double top = std::min(Y, o.Y);
  double right = std::max(X + W, o.X + o.W);
  double bottom = std::max(Y + H, o.Y + o.H);
  return Rect{left, top, right - left, bottom - top};
}

Settings DefaultSettings() {
  Settings s;
  s.Hotkey = {"modifier_tap", 61, false, 0};
  s.RegionHotkey = {"combo", 1, false, kModOption | kModShift};
  s.WriteHotkey = {"combo", 13, false, kModOption | kModShift};
  s.APIFormat = "anthropic";
  s.Model = "claude-haiku-5-5";
  s.BaseURL = "https://api.anthropic.com";
  s.OpenAIBaseURL = "https://api.openai.com/v1";
  s.TranslateEngine = "auto";
  s.TargetLang = "zh-Hans";
  return s;
}

std::optional<std::string> ProviderOf(std::string_view text) {
  nlohmann::json doc;
  if (!jsonread::Parse(text, doc)) return std::nullopt;
  // A non-object gets end() straight away, so the one test below covers it and a missing key.
  auto it = doc.is_object() ? doc.find("api_format") : doc.end();
  if (it == doc.end() || !it->is_string()) return std::nullopt;
  const auto& v = it->get_ref<const std::string&>();
  if (v == "anthropic" || v == "openai" || v == "system") return v;
  return std::nullopt;
}

Settings LoadSettings(const Place& at, const Settings& defaults, SettingsLoad* found) {
  Settings s = defaults;
  std::optional<std::string> provider;
  StateLoad load = LoadStateFile(at, [&](std::string_view text) {
    nlohmann::json doc;
    if (!jsonread::Parse(text, doc)) return false;
    if (Decode(doc, s)) return true;
    // The rest is lost to the defaults, but the model the user chose is worth
    // keeping: without it the next start would ask another provider.
    provider = ProviderOf(text);
    return false;
  }, Links::Follow, kMaxSettingsFile);
  // Filled before the early return, so the caller learns of the damage along with the defaults.
  if (found) *found = {load == StateLoad::Damaged, load == StateLoad::Damaged ? provider : std::nullopt};
  // s may be half decoded here, so the untouched defaults are returned, without a pass through
  // Repair.
  if (load != StateLoad::Loaded) return defaults;
  Repair(s, defaults);
  return s;
}

std::string Settings::Encode() const {
  JSONWriter w("  ");
  w.BeginObject();
  w.Key("hotkey");
  EncodeHotkey(w, Hotkey);
  w.Key("region_hotkey");
  EncodeHotkey(w, RegionHotkey);
  w.Key("write_hotkey");
  EncodeHotkey(w, WriteHotkey);
  auto boolean = [&](std::string_view k, bool v) {
    w.Key(k);
    w.Bool(v);
  };
  auto str = [&](std::string_view k, const std::string& v) {
    w.Key(k);
    w.String(v);
  };
  boolean("paused", Paused);
  boolean("ocr_enabled", OCREnabled);
  boolean("ai_enabled", AIEnabled);
  str("api_format", APIFormat);
  str("model", Model);
  str("base_url", BaseURL);
  str("openai_model", OpenAIModel);
  str("openai_base_url", OpenAIBaseURL);
  str("translate_engine", TranslateEngine);
  boolean("context_translate", ContextTranslate);
  str("target_lang", TargetLang);
  boolean("vocab", Vocab);
  // Both flags are written only when true; a missing key keeps the default, which DefaultSettings
  // leaves false.
  if (LocalOnly) boolean("local_only", true);
  if (DictPrompted) boolean("dict_prompted", true);
  w.EndObject();
  return w.Take();
}

base::Status Settings::Save(const Place& at) const {
  // Never more than the reader takes back (see kMaxSettingsFile).
  return writeFileAtomic(at, Encode(), 0644, Links::Follow, kMaxSettingsFile);
}

// APIKey is empty in each branch. The "system" choice has a fixed model name and no address; any
// unknown format is treated as "anthropic".
LLMConfig Settings::LLM() const {
  if (APIFormat == "openai") return {"openai", "", OpenAIModel, OpenAIBaseURL};
  if (APIFormat == "system") return {"system", "", "Apple 本机模型", ""};
  return {"anthropic", "", Model, BaseURL};
}

// Unnamed buttons show the number plus one: 5 reads as 6 and 0 as 1.
std::string MouseButtonName(std::int64_t button) {
  switch (button) {
    case 2: return "鼠标中键";
    case 3: return "鼠标侧键（后退）";
    case 4: return "鼠标侧键（前进）";
    // Wraps like the platform's 64-bit arithmetic instead of overflowing.
    default:
      return fmt::format("鼠标按键 {}",
                         static_cast<std::int64_t>(static_cast<std::uint64_t>(button) + 1));
  }
}

}  // namespace zindrel::core
