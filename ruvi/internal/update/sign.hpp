#pragma once
// Update signatures: plain Ed25519 (RFC 8032, no pre-hashing, no context) over the
// 32 raw bytes of the SHA-256 digest of the downloaded file, in standard Base64.
#include <array>
#include <span>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace ruvi::update {

extern const base::Sentinel ErrInvalidPublicKey;  // "invalid update public key"
extern const base::Sentinel ErrNotSigned;         // "the update is not signed with the app's key"

using PublicKey = std::array<unsigned char, 32>;

// The key from its Base64 text (white space around it is trimmed).
base::Result<PublicKey> ParsePublicKey(std::string_view text);

// Nothing when signature (Base64, not trimmed) is key's Ed25519 signature of
// message; ErrNotSigned for a bad text, a wrong length or a failed check alike.
base::Status Verify(const PublicKey& key, std::span<const unsigned char> message, std::string_view signature);

// Standard Base64 (RFC 4648 alphabet, "=" padding required): line feeds and
// carriage returns are skipped, any other character outside the alphabet or
// misplaced padding is an error.
base::Result<std::string> decodeBase64(std::string_view text);

}  // namespace ruvi::update
