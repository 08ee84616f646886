/*
 * Builds the inputs for updater tests and reads back what lands on disk. Entry lists, made with F,
 * D and L or filled in directly, go through MakeArchive, which returns the archive's bytes in a
 * string; UstarHeader gives a single raw block instead. Tree and ReadFile turn a folder and a file
 * into strings to compare. SigningKey hashes through SHA256Of and encodes through Base64, so its
 * public key and file signature come out as text.
 */
#pragma once
// Helpers shared by the update package's tests: private folders, archives written
// with libarchive's writer, and Ed25519 keys and signatures made with OpenSSL.
#include <archive.h>
#include <archive_entry.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/tempdir.hpp"
#include "base/deflatetest.hpp"

namespace ruvi::update::test {

using base::test::Gzip;
using base::test::RawDeflate;

// A temporary folder removed with everything in it at the end of the scope.
struct TempDir : base::TempDir {
  TempDir() : base::TempDir("zr-update") {}
};

// A file that cannot be opened reads as an empty string, just like an empty file.
inline std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Names below dir, relative, sorted, with "/" after folders and " -> text" after links.
inline std::vector<std::string> Tree(const std::filesystem::path& dir) {
  std::vector<std::string> out;
  for (auto it = std::filesystem::recursive_directory_iterator(dir); it != std::filesystem::recursive_directory_iterator();
       ++it) {
    std::string rel = it->path().lexically_relative(dir).string();
    // The link test comes first because is_directory follows links: a link to a folder would
    // otherwise be listed as a folder. The iterator does not descend into such links.
    if (it->is_symlink()) rel += " -> " + std::filesystem::read_symlink(it->path()).string();
    else if (it->is_directory()) rel += "/";
    out.push_back(rel);
  }
  // Iteration order is unspecified, so only sorting makes listings comparable. The suffixes take
  // part: "a.txt" comes before "a/".
  std::sort(out.begin(), out.end());
  return out;
}

// One entry of a test archive.
struct Entry {
  enum Kind { File, Dir, Link, Hardlink, Fifo, CharDevice, Sparse } kind = File;
  std::string name;
  // For Hardlink this is the target's path. Dir, Fifo, CharDevice and Sparse ignore it.
  std::string data;  // file contents, or the link text
  mode_t mode = 0644;
};
inline Entry F(std::string name, std::string data, mode_t mode = 0644) { return {Entry::File, std::move(name), std::move(data), mode}; }
inline Entry D(std::string name) { return {Entry::Dir, std::move(name), "", 0755}; }
inline Entry L(std::string name, std::string text) { return {Entry::Link, std::move(name), std::move(text), 0777}; }

enum class TarFormat { Pax, GNU, Ustar };

// The entries as a gzip-compressed tar (or a plain one).
inline std::string MakeArchive(const std::vector<Entry>& entries, TarFormat format = TarFormat::Pax, bool gzip = true) {
  std::string out;
  std::unique_ptr<struct archive, decltype(&archive_write_free)> a(archive_write_new(), archive_write_free);
  if (gzip) archive_write_add_filter_gzip(a.get());
  switch (format) {
    case TarFormat::Pax: archive_write_set_format_pax_restricted(a.get()); break;
    case TarFormat::GNU: archive_write_set_format_gnutar(a.get()); break;
    case TarFormat::Ustar: archive_write_set_format_ustar(a.get()); break;
  }
  // Keeps the writer from padding the last output block to its full block size.
  archive_write_set_bytes_in_last_block(a.get(), 1);
  // A lambda without captures converts to the C callback type, so the output string travels
  // through the client data pointer. Returning n reports that all bytes were taken.
  auto write = [](struct archive*, void* data, const void* buf, size_t n) -> la_ssize_t {
    static_cast<std::string*>(data)->append(static_cast<const char*>(buf), n);
    return static_cast<la_ssize_t>(n);
  };
  EXPECT_EQ(archive_write_open(a.get(), &out, nullptr, write, nullptr), ARCHIVE_OK) << archive_error_string(a.get());
  for (const auto& e : entries) {
    std::unique_ptr<archive_entry, decltype(&archive_entry_free)> h(archive_entry_new(), archive_entry_free);
    archive_entry_set_pathname(h.get(), e.name.c_str());
    archive_entry_set_perm(h.get(), e.mode);
    archive_entry_set_mtime(h.get(), 1700000000, 0);
    bool withData = false;
    switch (e.kind) {
      case Entry::File: withData = true; archive_entry_set_filetype(h.get(), AE_IFREG); break;
      case Entry::Dir: archive_entry_set_filetype(h.get(), AE_IFDIR); break;
      case Entry::Link:
        archive_entry_set_filetype(h.get(), AE_IFLNK);
        archive_entry_set_symlink(h.get(), e.data.c_str());
        break;
      case Entry::Hardlink:
        archive_entry_set_filetype(h.get(), AE_IFREG);
        // No size is set and no data follows: the entry only refers to the target.
        archive_entry_set_hardlink(h.get(), e.data.c_str());
        break;
      case Entry::Fifo: archive_entry_set_filetype(h.get(), AE_IFIFO); break;
      case Entry::CharDevice:
        archive_entry_set_filetype(h.get(), AE_IFCHR);
        archive_entry_set_rdev(h.get(), makedev(1, 3));
        break;
      case Entry::Sparse:  // 8 KiB with a hole between two blocks of data (PAX only)
        withData = true;
        archive_entry_set_filetype(h.get(), AE_IFREG);
        archive_entry_set_size(h.get(), 8192);  // before the map, which must fit in it
        archive_entry_sparse_add_entry(h.get(), 0, 512);
        archive_entry_sparse_add_entry(h.get(), 4096, 512);
        break;
    }
    // The sparse entry passes all 8192 bytes, but the writer stores only the mapped ranges, 0 to
    // 511 and 4096 to 4607.
    const std::string data = e.kind == Entry::Sparse ? std::string(8192, 's') : e.data;
    // The tar header records the size, so it must be set before the header is written.
    if (withData) archive_entry_set_size(h.get(), static_cast<la_int64_t>(data.size()));
    // Warnings pass, while failed and fatal results, which are lower values, fail the test.
    EXPECT_GE(archive_write_header(a.get(), h.get()), ARCHIVE_WARN) << e.name << ": " << archive_error_string(a.get());
    if (withData && !data.empty()) archive_write_data(a.get(), data.data(), data.size());
  }
  // Closing writes the end-of-archive marker and flushes the compressed stream into out, so it
  // must come before the return.
  EXPECT_EQ(archive_write_close(a.get()), ARCHIVE_OK);
  return out;
}

// One ustar header block written by hand, for type flags the writer never uses.
inline std::string UstarHeader(std::string_view name, char type, std::size_t size) {
  // Fields not filled below stay NUL. The block stands alone: the caller adds contents, their
  // padding and the end marker.
  std::string h(512, '\0');
  // Longer names are cut at 100 bytes; a name of exactly 100 has no terminator, which ustar
  // allows.
  name.copy(h.data(), std::min<std::size_t>(name.size(), 100));
  std::snprintf(&h[100], 8, "%07o", 0644);
  std::snprintf(&h[108], 8, "%07o", 0);
  std::snprintf(&h[116], 8, "%07o", 0);
  // Eleven octal digits and a NUL: a size of 512 becomes "00000001000".
  std::snprintf(&h[124], 12, "%011zo", size);
  std::snprintf(&h[136], 12, "%011o", 0);
  // The checksum is defined with its own field read as spaces, so they must be in place before
  // summing.
  std::fill_n(&h[148], 8, ' ');
  h[156] = type;
  // The literal is split so that the zeros do not join the \0 escape; the eight bytes are the
  // magic with its NUL, then version "00".
  std::memcpy(&h[257], "ustar\0" "00", 8);
  unsigned sum = 0;
  for (unsigned char c : h) sum += c;
  // Six digits and a NUL fill seven bytes, leaving the eighth as the space written above.
  std::snprintf(&h[148], 8, "%06o", sum);
  return h;
}

inline std::string Base64(std::string_view bytes) {
  // Four characters per started group of three bytes, plus one for the NUL that EVP_EncodeBlock
  // appends: 32 bytes need 45. The resize then drops the NUL, leaving 44.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

inline std::array<unsigned char, 32> SHA256Of(std::string_view bytes) {
  std::array<unsigned char, 32> d;
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), d.data());
  return d;
}

// A fresh Ed25519 key pair: signs messages, shows its public half in Base64.
class SigningKey {
 public:
  SigningKey() : key_(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), EVP_PKEY_free) {}
  std::string PublicBase64() const {
    unsigned char pub[32];
    size_t n = sizeof pub;
    EVP_PKEY_get_raw_public_key(key_.get(), pub, &n);
    return Base64(std::string_view(reinterpret_cast<char*>(pub), n));
  }
  std::string Sign(std::string_view message) const {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    // Ed25519 does its own hashing, so no digest is named and the message goes through in one
    // EVP_DigestSign call.
    EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key_.get());
    unsigned char sig[64];
    size_t n = sizeof sig;
    EVP_DigestSign(ctx.get(), sig, &n, reinterpret_cast<const unsigned char*>(message.data()), message.size());
    return std::string(reinterpret_cast<char*>(sig), n);
  }
  // What a publisher puts in the feed: the signature of the file's SHA-256 digest.
  std::string SignFile(std::string_view file) const {
    // The signed message is the 32 raw digest bytes, not their hex text.
    auto d = SHA256Of(file);
    return Base64(Sign(std::string_view(reinterpret_cast<const char*>(d.data()), d.size())));
  }

 private:
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key_;
};

}  // namespace ruvi::update::test
