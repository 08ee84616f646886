#pragma once
// Unguessable tokens: window bridge secrets, temporary file names, drag tokens.
#include <cstddef>
#include <string>

namespace ruvi {

// n bytes from the system's cryptographic random source, in the RFC 4648 base32
// alphabet (A-Z, 2-7) without padding: 5 bytes give 8 characters, 16 bytes 26.
// The program stops when the system has no random source.
std::string randomBase32(std::size_t n);

// n bytes from the same source, as they come.
std::string randomBytes(std::size_t n);

}  // namespace ruvi
