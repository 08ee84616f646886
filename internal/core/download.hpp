#pragma once
// The dictionary catalogue ("dicts.json") and downloads of dictionaries into the
// dictionary folder: resumed from "<id>-<version>.zrd.gz.part", unpacked under a
// name of the download's own that no one can foresee (".<id>.zrd.<random>.tmp", see
// base::HiddenTempName), checked against the catalogue's SHA-256 and installed as
// "<id>.zrd". Every call blocks its thread; nothing is kept between calls but
// what is on disk.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/context.hpp"
#include "base/error.hpp"
#include "base/files/root.hpp"
#include "internal/core/dict.hpp"

namespace zindrel::core {

// One downloadable dictionary: the header fields plus where and what to fetch.
struct CatalogDict : DictInfo {
  std::string File;               // gzip file, relative to the base address
  std::int64_t Size = 0;          // bytes of the download; 0 or less when unknown
  std::int64_t InstalledSize = 0; // bytes of the unpacked file
  std::string SHA256;             // of the unpacked file, hexadecimal in either case; empty: no check
};
// JSON with the header's keys plus "file", "size", "installed_size" and "sha256";
// writing gives the form DecodeDictCatalog reads, so a fetched catalogue can be kept
// on disk.
void to_json(nlohmann::json& j, const CatalogDict& d);

struct DictCatalog {
  std::vector<CatalogDict> Dicts;
};
// An object with the list under "dicts" (read back by DecodeDictCatalog).
void to_json(nlohmann::json& j, const DictCatalog& c);
// The most bytes of a fetched catalogue; its copy on disk is read up to
// kMaxCatalogFile (written again by the JSON library, it may come out longer).
inline constexpr std::size_t kCatalogLimit = 1 << 20;
inline constexpr std::size_t kMaxCatalogFile = 8 * kCatalogLimit;
// The most entries of a catalogue. An entry takes some four hundred bytes whatever
// its text, and "{}" is an entry: without a count, 8 MiB of them would take over a
// gigabyte. A real entry (id, names, languages, version, file, size, digest) is a
// couple of hundred bytes, so a fetched catalogue (kCatalogLimit) holds a few
// thousand at most.
inline constexpr std::size_t kMaxCatalogEntries = 8192;

// The most bytes of a download the catalogue gives no size for: the largest
// dictionary and what gzip adds to bytes it cannot compress (five bytes a block of
// 64 KiB stored, a header and a trailer), with room to spare.
inline constexpr std::int64_t kMaxDictDownload = kMaxDictFile + kMaxDictFile / 4096;

// Called with bytes done and the expected total (0 or less when unknown).
using DictProgress = std::function<void(std::int64_t done, std::int64_t total)>;

// The base address of catalogue and downloads, ending in "/": $ZINDREL_DICT_URL
// when set, else the built-in download host.
std::string DictBaseURL();

base::Result<DictCatalog> FetchDictCatalog(const base::Context& ctx, std::string_view base);
// The catalogue in text (its first JSON value), as fetched or as kept on disk.
base::Result<DictCatalog> DecodeDictCatalog(std::string_view text);

// Downloads, unpacks, checks (the digest, and that the file opens as a dictionary
// of d's id) and installs d in the dictionary folder: the folder dir's Use gives
// (made when it is not there), every file made, moved and removed in it by name.
// Gives the dictionary installed, opened once, from the very file unpacked, before
// it took the name "<id>.zrd". A failed or cancelled transfer leaves the part file
// for the next attempt to resume. What stands at the part's name and is no regular
// file of the folder's alone (a link, a second name, a FIFO, a socket, a device) is
// replaced as a name, never followed nor opened; a folder there is not the
// program's to empty, and the download then takes a part of its own that is not
// resumed.
//
// The download takes at most d.Size bytes, or kMaxDictDownload when the catalogue
// gives no size; the unpacked file holds at most d.InstalledSize bytes, or
// kMaxDictFile when it gives none (gzip members one after another are read as one
// stream): a gzip of zeros unpacks a thousand times over,
// and without a digest nothing else would stop it. A download or an unpacking that
// passes its bound stops there (a body announced past it, at its headers), its
// file is removed, and the error says why; an entry that claims more than those
// most is refused before anything is fetched. Unpacked bytes that do not begin as
// a dictionary file does stop the unpacking there, before any is written.
base::Result<std::unique_ptr<Dict>> DownloadDict(const base::Context& ctx, std::string_view base,
                                                 const CatalogDict& d, base::Level& dir,
                                                 const DictProgress& progress);
// The name of d's part file in the dictionary folder: "<id>-<version>.zrd.gz.part".
// Two entries may give one name ("en" of version "zh-2", "en-zh" of version "2").
std::string DictPartName(const CatalogDict& d);
inline constexpr std::string_view kDictPartSuffix = ".zrd.gz.part";

// Pieces of a download, exposed for tests.
// The bounds DownloadDict takes where the catalogue states no size.
struct DictLimits {
  std::int64_t download = kMaxDictDownload;
  std::int64_t unpacked = kMaxDictFile;
};
// DownloadDict within other bounds (tests: the real ones take gigabytes to reach).
base::Result<std::unique_ptr<Dict>> downloadDict(const base::Context& ctx, std::string_view base,
                                                 const CatalogDict& d, base::Level& dir,
                                                 const DictProgress& progress, const DictLimits& limits);
// Tests: replaces the write of unpacked bytes (nullptr: ::write again), to stand in
// for a slow disk.
void SetUnpackWriteForTest(ssize_t (*write)(int, const void*, std::size_t));
// Ids and versions become file names: only letters, digits, '.', '_' and '-', and
// neither "." nor "..".
bool plainName(std::string_view s);

}  // namespace zindrel::core
