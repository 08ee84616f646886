#pragma once
// Masking of likely secrets (API keys, tokens, private keys, passwords) in text
// read from the screen, before that text leaves the machine in a prompt or a web
// translation request.
#include <string>
#include <string_view>

namespace zindrel::core {

// What a masked secret is replaced by.
inline constexpr std::string_view kRedactMarker = "[已打码]";

// text with everything that looks like a secret replaced by kRedactMarker.
std::string Redact(std::string_view text);

// True when Redact would change text.
bool LooksSecret(std::string_view text);

}  // namespace zindrel::core
