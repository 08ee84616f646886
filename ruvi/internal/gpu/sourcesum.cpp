/*
 * Hashes a text with SHA-256 in one pass, leaving out the CR of each CR LF pair, and writes the
 * digest as hexadecimal.
 */
#include "ruvi/internal/gpu/sourcesum.hpp"

#include <openssl/evp.h>

#include <memory>

namespace ruvi::gpu {

std::string SourceSum(std::string_view text) {
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  EVP_DigestInit_ex(md.get(), EVP_sha256(), nullptr);
  // Fed in pieces between the CRs of CR LF pairs, so the text is not copied.
  std::size_t from = 0;
  for (std::size_t i = text.find("\r\n"); i != std::string_view::npos; i = text.find("\r\n", i + 2)) {
    EVP_DigestUpdate(md.get(), text.data() + from, i - from);
    // The next piece starts at the LF, so only the CR is dropped: "a\r\nb" feeds "a" and then
    // "\nb". A CR without an LF after it stays in the digest.
    from = i + 1;
  }
  EVP_DigestUpdate(md.get(), text.data() + from, text.size() - from);
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_DigestFinal_ex(md.get(), d, &n);
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * n);
  for (unsigned int i = 0; i < n; i++) {
    const unsigned char c = d[i];
    out.push_back(hex[c >> 4]);
    out.push_back(hex[c & 15]);
  }
  return out;
}

}  // namespace ruvi::gpu
