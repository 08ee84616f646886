#pragma once
// A result cache: finished results of slow requests (explanations, translations)
// kept in memory under a key made of caller-chosen parts, and appended as one JSON
// line each to a file. When the file reaches one and a half times the entry limit
// in lines, or would grow past its bound in bytes (the most its reader reads,
// kMaxCacheFile), the oldest entries (by first storage) are dropped and the file is
// rewritten, holding at most limit entries and no more bytes than the bound; it is
// only a cache. A result whose line is longer than the reader takes is kept in
// memory only. A file the cache cannot append to as its own (a link, or a second name
// of a file elsewhere, put there while it runs) is replaced whole as a name. The
// cache never reports I/O errors; it logs them and keeps going from memory. An empty
// path makes a memory-only cache.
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

 private:
  void store(const std::string& key, const CacheEntry& e);
  void compact();

  mutable std::mutex mu_;
  const Place place_;  // the cache's file, in the folder handed to it
  const std::string path_;
  const std::int64_t limit_;
  const std::size_t bound_;
  std::unordered_map<std::string, CacheEntry> m_;
  std::deque<std::string> order_;  // every key once, by first storage
  std::int64_t lines_ = 0;
  std::size_t bytes_ = 0;  // the file's size as far as the cache knows
};

std::unique_ptr<Cache> OpenCache(Place at, std::int64_t limit, std::size_t bound = kMaxCacheFile);

}  // namespace zindrel::core
