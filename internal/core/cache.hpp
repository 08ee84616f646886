#pragma once
// A result cache: finished results of slow requests (explanations, translations)
// kept in memory under a key made of caller-chosen parts, and appended as one JSON
// line each to a file. When the file reaches one and a half times the entry limit
// in lines, or would grow past its bound in bytes (the most its reader reads,
// kMaxCacheFile), the oldest entries (by first storage) are dropped and the file is
// rewritten, holding at most limit entries and no more than half the bound in bytes:
// whichever bound calls for it, a rewrite leaves room for half a limit of lines and
// half the bound of bytes before the next, so the file is rewritten once in many
// answers, never for every answer; it is only a cache. A result whose line is longer
// than the reader takes is kept in memory only, among at most kMaxCacheMemoryOnly
// bytes of such results (the oldest go first); one larger than that is not kept.
// The entries the file can hold are kept in memory within the file's bound as well,
// whether or not the file could be written. A file the cache cannot append to as
// its own (a link, or a second name of a file elsewhere, put there while it runs) is
// replaced whole as a name. The file is written under a lock of its own: a lookup
// waits only for the entries in memory, never for a rewrite. The cache never
// reports I/O errors; it logs them and keeps going from memory. An empty path makes
// a memory-only cache.
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <deque>

#include "internal/core/fileio.hpp"

namespace zindrel::core {

// The most bytes of results too long for a line of the file (more than 1 MiB as a
// line, hundreds of times a good answer) the cache keeps in memory: a few such
// results, so a server that answers without end costs this much at most, and
// pushes none of the results the file keeps out of memory.
inline constexpr std::size_t kMaxCacheMemoryOnly = std::size_t{16} << 20;

struct CacheEntry {
  std::string Text;      // the result text
  std::string Provider;  // provider or model that produced it; may be empty

  bool operator==(const CacheEntry&) const = default;
};

// 32 lower-case hex digits: the first 16 bytes of SHA-256 over the parts joined
// with single NUL bytes.
std::string cacheKey(std::span<const std::string_view> parts);

class Cache {
 public:
  // Reads the file when there is one; never fails. bound is the most bytes the file
  // is read and written (kMaxCacheFile; smaller in tests).
  Cache(Place at, std::int64_t limit, std::size_t bound = kMaxCacheFile);
  Cache(const Cache&) = delete;
  Cache& operator=(const Cache&) = delete;

  std::optional<CacheEntry> Get(std::span<const std::string_view> parts) const;
  std::optional<CacheEntry> Get(std::initializer_list<std::string_view> parts) const {
    return Get(std::span<const std::string_view>(parts.begin(), parts.size()));
  }
  void Put(const CacheEntry& entry, std::span<const std::string_view> parts);
  void Put(const CacheEntry& entry, std::initializer_list<std::string_view> parts) {
    Put(entry, std::span<const std::string_view>(parts.begin(), parts.size()));
  }
  // Empties the cache and deletes its file.
  void Clear();
  std::int64_t Len() const;

  // Lines the file holds as far as the cache knows (for tests).
  std::int64_t linesForTest() const;
  // Times the file was rewritten whole (for tests).
  std::int64_t rewritesForTest() const;

 private:
  std::shared_ptr<const CacheEntry> store(const std::string& key, const CacheEntry& e);
  void keepInMemoryOnly(const std::string& key, const CacheEntry& e);
  void dropOldest();
  void forgetInMemoryOnly(const std::string& key);
  void compact(std::unique_lock<std::mutex>& lock);

  // fileMu_ orders the file's appends, rewrites and removal; mu_ guards every field
  // below and is never held during file I/O. Taken in that order.
  std::mutex fileMu_;
  mutable std::mutex mu_;
  const Place place_;  // the cache's file, in the folder handed to it
  const std::string path_;
  const std::int64_t limit_;
  const std::size_t bound_;
  // Entries the file holds (or would, when it cannot be written), shared with a
  // rewrite's snapshot.
  std::unordered_map<std::string, std::shared_ptr<const CacheEntry>> m_;
  std::deque<std::string> order_;  // every key of m_ once, by first storage
  std::size_t held_ = 0;           // bytes of m_'s keys and entries
  // Entries too long for a line of the file, by first storage; no key is in both.
  std::unordered_map<std::string, CacheEntry> long_;
  std::deque<std::string> longOrder_;
  std::size_t longHeld_ = 0;  // bytes of long_'s keys and entries
  std::int64_t lines_ = 0;
  std::size_t bytes_ = 0;  // the file's size as far as the cache knows
  std::int64_t rewrites_ = 0;
};

std::unique_ptr<Cache> OpenCache(Place at, std::int64_t limit, std::size_t bound = kMaxCacheFile);

}  // namespace zindrel::core
