#pragma once
// The update feed: one JSON document naming the newest version, its signed archive
// and binary deltas from earlier versions. A feed address may stand for the newest
// published release of a repository on the code-hosting service ("{version}" in its
// download address); ResolveFeed turns it into a plain address through the
// service's releases API.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.hpp"
#include "base/error.hpp"
#include "ruvi/internal/update/reader.hpp"

namespace ruvi::update {

// A binary delta offered by the feed.
struct Delta {
  std::string From;  // the version it starts from, compared byte for byte
  std::string URL;
  std::int64_t Size = 0;  // exact byte count of the delta file
  std::string Signature;  // Base64 Ed25519 signature of the file's SHA-256 digest
};

// A full archive of an earlier version (read, not used).
struct Archive {
  std::string Version;
  std::string URL;
  std::int64_t Size = 0;
  std::string Signature;
};

// The feed document. JSON members are matched exactly; others are ignored; a
// member of the wrong type is an error, null counts as absent.
struct Manifest {
  std::string Version;
  std::string Notes;  // release notes (Markdown subset)
  std::string Date;   // RFC 3339; the updater reads an unparsable one as no date
  std::string URL;    // the full archive, a gzip-compressed tar
  std::int64_t Size = 0;
  std::string Signature;
  std::vector<update::Delta> Deltas;
  std::vector<update::Archive> Previous;

  // The first delta whose "from" equals version byte for byte (nothing is
  // normalised, not even a leading "v"), or null.
  const update::Delta* Delta(std::string_view version) const;
};

// The whole document (what the caller read of it).
base::Result<Manifest> ParseManifest(std::string_view json);

// Fetches an address: the body to read (closed with the reader), or an error that
// ResolveFeed passes on unchanged. The updater passes its HTTPS getter.
using Fetch = std::function<base::Result<std::unique_ptr<Reader>>(const base::Context&, const std::string&)>;

// "no release is published": the service lists no published release with the tag prefix.
extern const base::Sentinel ErrNoRelease;

// The address to fetch the feed from: feed itself when it holds no "{version}";
// otherwise feed must be a release download address of the code-hosting service
// whose tag segment ends in "{version}", and that segment is replaced by the newest
// published tag with the segment's prefix. Blocks on the network.
base::Result<std::string> ResolveFeed(const base::Context& ctx, std::string_view feed, const Fetch& fetch);

// The code-hosting service: the origin below which release files are downloaded,
// and the base address of its REST API. Fixed in the program; tests point them at
// a local server before any call.
inline constinit std::string_view webOrigin = "https://github.com";
inline constinit std::string_view apiBase = "https://api.github.com";

// ---- internal, exposed for tests ----

// One item of the service's releases list (other members are ignored).
struct release {
  std::string TagName;
  bool Draft = false;
  bool Prerelease = false;
};

struct taggedFeed {
  std::string repo;           // owner "/" name, as in the address
  std::string prefix;         // the tag pattern without "{version}", percent-decoded
  std::size_t patternAt = 0;  // where the tag pattern stands in the address
  std::size_t patternLen = 0;
};
base::Result<taggedFeed> parseTaggedFeed(std::string_view feed);
// The newest published tag (first in the service's order) that begins with prefix.
base::Result<std::string> latestTagged(const base::Context& ctx, const Fetch& fetch, const std::string& repo,
                                       const std::string& prefix);
// One page of releases (at most 64 MiB of its body are read).
base::Result<std::vector<release>> getReleases(const base::Context& ctx, const Fetch& fetch,
                                               const std::string& address);
base::Result<std::vector<release>> decodeReleases(std::string_view json);

constexpr std::size_t kReleasesPageLimit = 64 << 20;
// The most values one page's JSON may hold: a page lists kReleasesPerPage releases
// of some dozens of values each, with their assets; a million is far past any real
// page and keeps the tree of a page of tiny values to tens of megabytes.
constexpr std::size_t kReleasesPageValues = 1 << 20;
constexpr int kReleasesPerPage = 100;
constexpr int kReleasesPages = 10;

}  // namespace ruvi::update
