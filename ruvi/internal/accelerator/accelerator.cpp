/*
 * Turns shortcut text into a set of modifier bits and one canonical key name. Parse splits the
 * text on plus signs, reads each part before the last as a modifier and the last as the key, and
 * stops at the first part it cannot read with an error that quotes the whole text. Names are
 * compared after lower-casing, so their letter case does not matter. Nothing is kept between calls
 * except the constant key table.
 */
#include "ruvi/internal/accelerator/accelerator.hpp"

#include <unicode/uchar.h>

#include <unordered_map>

#include "base/text.hpp"
#include "base/utf8.hpp"

namespace ruvi::accelerator {
namespace {

// Simple per-code-point lower-casing; invalid bytes become U+FFFD.
std::string lower(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    auto d = base::utf8::DecodeRune(s, i);
    // u_tolower maps one code point to one without looking at its neighbours, so a capital sigma
    // becomes σ in any position.
    base::utf8::Append(out, static_cast<char32_t>(u_tolower(static_cast<UChar32>(d.rune))));
    i += d.width;
  }
  return out;
}

const std::unordered_map<std::string_view, std::string_view>& namedKeys() {
  // Built on first use and never freed, so it stays usable during static destruction. The keys are
  // lower case because parseKey looks up lowered text.
  static const auto* keys = new std::unordered_map<std::string_view, std::string_view>{
      {"plus", "+"},
      {"space", "Space"},
      {"tab", "Tab"},
      {"capslock", "CapsLock"},
      {"numlock", "NumLock"},
      {"scrolllock", "ScrollLock"},
      {"backspace", "Backspace"},
      {"delete", "Delete"},
      {"del", "Delete"},
      {"insert", "Insert"},
      {"ins", "Insert"},
      {"return", "Enter"},
      {"enter", "Enter"},
      {"up", "Up"},
      {"down", "Down"},
      {"left", "Left"},
      {"right", "Right"},
      {"home", "Home"},
      {"end", "End"},
      {"pageup", "PageUp"},
      {"pagedown", "PageDown"},
      {"escape", "Escape"},
      {"esc", "Escape"},
      {"volumeup", "VolumeUp"},
      {"volumedown", "VolumeDown"},
      {"volumemute", "VolumeMute"},
      {"medianexttrack", "MediaNextTrack"},
      {"mediaprevioustrack", "MediaPreviousTrack"},
      {"mediastop", "MediaStop"},
      {"mediaplaypause", "MediaPlayPause"},
      {"printscreen", "PrintScreen"},
      {"numdec", "NumDec"},
      {"numadd", "NumAdd"},
      {"numsub", "NumSub"},
      {"nummult", "NumMult"},
      {"numdiv", "NumDiv"},
  };
  return *keys;
}

// n from 1 to 24 written exactly as printed: no sign, no leading zero.
int functionNumber(std::string_view digits) {
  // At most two digits also keeps n below 100, so it cannot overflow. The result 0 means that this
  // is no function key.
  if (digits.empty() || digits.size() > 2 || digits[0] == '0') return 0;
  int n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return 0;
    n = n * 10 + (c - '0');
  }
  return n <= 24 ? n : 0;
}

}  // namespace

std::vector<std::string> splitParts(std::string_view text) {
  std::vector<std::string> parts = base::Split(text, "+");
  if (text.size() >= 2 && text.ends_with("++")) {
    // "Ctrl++" splits into Ctrl and two empty parts; those two are replaced by one plus, giving
    // Ctrl and +. A bare "++" keeps an empty first part, which Parse refuses.
    parts.resize(parts.size() - 2);
    parts.emplace_back("+");
  } else if (text == "+") {
    parts = {"+"};
  }
  return parts;
}

Modifier modifier(std::string_view part, std::string_view goos) {
  auto l = lower(part);
  if (l == "cmd" || l == "command" || l == "meta" || l == "super" || l == "win") return Command;
  if (l == "ctrl" || l == "control") return Control;
  if (l == "alt" || l == "option" || l == "altgr") return Alt;
  if (l == "shift") return Shift;
  if (l == "cmdorctrl" || l == "commandorcontrol") return goos == "darwin" ? Command : Control;
  return 0;
}

base::Result<std::string> parseKey(std::string_view part) {
  // A part of one code point is the key itself, so "f" is the letter and not the start of a
  // function key.
  if (!part.empty() && base::utf8::DecodeRune(part).width == part.size()) return lower(part);
  auto l = lower(part);
  if (auto it = namedKeys().find(l); it != namedKeys().end()) return std::string(it->second);
  if (l.size() >= 2 && l[0] == 'f') {
    if (int n = functionNumber(std::string_view(l).substr(1))) return fmt::format("F{}", n);
  }
  // The exact length admits num7 but not num10.
  if (l.size() == 4 && l.starts_with("num") && l[3] >= '0' && l[3] <= '9') return "Num" + l.substr(3);
  return base::Fail(base::Errorf("unknown key {}", base::Quote(part)));
}

base::Result<Accelerator> Parse(std::string_view text, std::string_view goos) {
  if (base::TrimSpace(text).empty()) return base::Fail(base::Error("accelerator: empty accelerator"));
  auto parts = splitParts(text);
  Accelerator a;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    auto part = base::TrimSpace(parts[i]);
    if (part.empty()) return base::Fail(base::Errorf("accelerator: invalid accelerator {}", base::Quote(text)));
    if (i + 1 < parts.size()) {
      Modifier m = modifier(part, goos);
      if (m == 0) {
        return base::Fail(
            base::Errorf("accelerator: unknown modifier {} in {}", base::Quote(part), base::Quote(text)));
      }
      // A modifier named twice just sets the same bit again.
      a.Modifiers |= m;
      continue;
    }
    auto key = parseKey(part);
    if (!key) {
      // The key error supplies the middle of the new message and also stays attached as its cause.
      auto cause = key.error();
      return base::Fail(base::Wrapf(cause, "accelerator: {} in {}", cause.Message(), base::Quote(text)));
    }
    a.Key = std::move(*key);
  }
  // The last pass of the loop either fails or sets Key, so Key is filled here.
  return a;
}

}  // namespace ruvi::accelerator
