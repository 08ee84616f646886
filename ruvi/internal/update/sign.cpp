/*
 * Turns Base64 text into a public key and checks Ed25519 signatures with OpenSSL. Both the key and
 * the signature pass through decodeBase64 and then a length check, so OpenSSL sees only inputs of
 * the right size. The cause of a failure is dropped on the way: callers get one sentinel for a bad
 * key and one for a refused signature.
 */
#include "ruvi/internal/update/sign.hpp"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <cstring>
#include <memory>

#include "base/text.hpp"

namespace ruvi::update {

constinit const base::Sentinel ErrInvalidPublicKey("invalid update public key");
constinit const base::Sentinel ErrNotSigned("the update is not signed with the app's key");

namespace {

// '=' also gives -1, which is how padding in the wrong place becomes an error in decodeBase64.
int base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

base::Result<std::string> decodeBase64(std::string_view text) {
  std::string clean;
  clean.reserve(text.size());
  for (char c : text)
    if (c != '\n' && c != '\r') clean += c;
  if (clean.size() % 4 != 0) return base::Fail("illegal base64 data: its length is not a multiple of 4");
  std::string out;
  out.reserve(clean.size() / 4 * 3);
  for (std::size_t i = 0; i < clean.size(); i += 4) {
    const bool last = i + 4 == clean.size();
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      char c = clean[i + k];
      // Padding only ends the last quantum, and only its last one or two characters.
      if (c == '=' && last && k >= 2 && (k == 3 || clean[i + 3] == '=')) {
        v[k] = 0;
        ++pad;
        continue;
      }
      v[k] = base64Value(c);
      if (v[k] < 0) return base::Fail(base::Errorf("illegal base64 data at input byte {}", i + k));
    }
    // Four 6-bit values make 24 bits. For "TWE=" they are 19, 22, 4 and 0, so n is 0x4D6100: 'M',
    // 'a', and a third byte that the one pad drops.
    unsigned n = unsigned(v[0]) << 18 | unsigned(v[1]) << 12 | unsigned(v[2]) << 6 | unsigned(v[3]);
    out += static_cast<char>(n >> 16);
    if (pad < 2) out += static_cast<char>(n >> 8 & 0xFF);
    if (pad < 1) out += static_cast<char>(n & 0xFF);
  }
  return out;
}

base::Result<PublicKey> ParsePublicKey(std::string_view text) {
  auto raw = decodeBase64(base::TrimSpace(text));
  PublicKey key;
  if (!raw || raw->size() != key.size()) return base::Fail(ErrInvalidPublicKey);
  std::memcpy(key.data(), raw->data(), key.size());
  return key;
}

base::Status Verify(const PublicKey& key, std::span<const unsigned char> message, std::string_view signature) {
  auto sig = decodeBase64(signature);
  if (!sig || sig->size() != 64) return base::Fail(ErrNotSigned);
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()), EVP_PKEY_free);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  // Ed25519 hashes internally, so no digest is named and the one-shot call is used. The && order
  // keeps null pointers out of OpenSSL, and comparing with 1 counts negative error codes as
  // refusals.
  const bool ok = pkey && ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) == 1 &&
                  EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(sig->data()), sig->size(),
                                   message.data(), message.size()) == 1;
  if (!ok) {
    ERR_clear_error();  // a refusal is an answer, not a fault for this thread's next OpenSSL call
    return base::Fail(ErrNotSigned);
  }
  return {};
}

}  // namespace ruvi::update
