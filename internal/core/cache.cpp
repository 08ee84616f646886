#include "internal/core/cache.hpp"

#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <vector>

#include <openssl/sha.h>

#include "base/log.hpp"
#include "base/text.hpp"
#include "internal/core/fileio.hpp"
#include "internal/core/jsonread.hpp"
#include "base/jsonwrite.hpp"

namespace zindrel::core {

using base::AppendJSONString;

namespace {

// Longest line the reader accepts, line feed included.
constexpr std::size_t kMaxRecordLine = 1 << 20;

std::string EncodeLine(const std::string& key, const CacheEntry& e) {
  std::string out = "{\"k\":";
  AppendJSONString(out, key);
  out += ",\"t\":";
  AppendJSONString(out, e.Text);
  if (!e.Provider.empty()) {
    out += ",\"p\":";
    AppendJSONString(out, e.Provider);
  }
  out += '}';
  return out;
}

// A line of the file as key and entry; nullopt for lines to skip.
std::optional<std::pair<std::string, CacheEntry>> DecodeLine(std::string_view line) {
  nlohmann::json doc;
  if (!jsonread::Parse(line, doc)) return std::nullopt;
  if (!doc.is_object() && !doc.is_null()) return std::nullopt;
  std::string key;
  CacheEntry e;
  if (doc.is_object()) {
    for (const auto& [k, v] : doc.items()) {
      bool ok = true;
      if (k == "k") ok = jsonread::String(v, key);
      else if (k == "t") ok = jsonread::String(v, e.Text);
      else if (k == "p") ok = jsonread::String(v, e.Provider);
      if (!ok) return std::nullopt;
    }
  }
  if (key.empty()) return std::nullopt;
  return std::make_pair(std::move(key), std::move(e));
}

}  // namespace

std::string cacheKey(std::span<const std::string_view> parts) {
  std::string joined;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) joined += '\0';
    joined.append(parts[i]);
  }
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(joined.data()), joined.size(), digest);
  return base::HexLower(std::span<const unsigned char>(digest, 16));
}

Cache::Cache(Place at, std::int64_t limit, std::size_t bound)
    : place_(std::move(at)), path_(place_.path()), limit_(limit), bound_(bound) {
  if (path_.empty()) return;
  // A file that cannot be read (or is no regular file) is logged and left alone for
  // this run; lines that do not decode are skipped, so no text is damaged as a whole.
  // The file is the program's own: a link in its place, which a compaction would
  // rewrite and Clear delete wherever it leads, is logged and left alone as well.
  (void)LoadStateFile(place_, [&](const std::string& text) {
    bytes_ = text.size();
    std::string_view rest = text;
    while (!rest.empty()) {
      std::size_t nl = rest.find('\n');
      std::string_view line = rest.substr(0, nl);
      // A line too long for the reader ends the reading: it and all after it are lost.
      if (line.size() + 1 > kMaxRecordLine) {
        base::Logf("结果缓存 {} 有过长的行，其后的内容已忽略", path_);
        break;
      }
      rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      auto decoded = DecodeLine(line);
      if (!decoded) continue;
      ++lines_;
      store(decoded->first, decoded->second);
    }
    return true;
  }, Links::Own, bound_);
}

std::unique_ptr<Cache> OpenCache(Place at, std::int64_t limit, std::size_t bound) {
  return std::make_unique<Cache>(std::move(at), limit, bound);
}

namespace {

std::size_t EntrySize(const std::string& key, const CacheEntry& e) {
  return key.size() + e.Text.size() + e.Provider.size();
}

}  // namespace

void Cache::dropOldest() {
  auto it = m_.find(order_.front());
  held_ -= EntrySize(it->first, *it->second);
  m_.erase(it);
  order_.pop_front();
}

void Cache::forgetInMemoryOnly(const std::string& key) {
  auto it = long_.find(key);
  if (it == long_.end()) return;
  longHeld_ -= EntrySize(key, it->second);
  long_.erase(it);
  std::erase(longOrder_, key);  // a few keys at most
}

std::shared_ptr<const CacheEntry> Cache::store(const std::string& key, const CacheEntry& e) {
  forgetInMemoryOnly(key);
  auto entry = std::make_shared<const CacheEntry>(e);
  auto it = m_.find(key);
  if (it == m_.end()) {
    m_.emplace(key, entry);
    order_.push_back(key);
  } else {
    held_ -= EntrySize(key, *it->second);
    it->second = entry;
  }
  held_ += EntrySize(key, e);
  // What the file could not take (its writes failing, a memory-only cache) is held
  // within the file's bound all the same.
  while (held_ > bound_) dropOldest();
  return entry;
}

void Cache::keepInMemoryOnly(const std::string& key, const CacheEntry& e) {
  const std::size_t size = EntrySize(key, e);
  if (size > kMaxCacheMemoryOnly) {
    if (!path_.empty()) base::Logf("结果缓存 {}：这条结果过长（{} 字节），不保留", path_, size);
    return;
  }
  if (!path_.empty()) base::Logf("结果缓存 {}：这条结果过长（{} 字节），只留在内存中", path_, size);
  if (auto it = m_.find(key); it != m_.end()) {
    // The file's older line for the key goes with the next rewrite.
    held_ -= EntrySize(key, *it->second);
    m_.erase(it);
    std::erase(order_, key);
  }
  forgetInMemoryOnly(key);
  longOrder_.push_back(key);
  long_.emplace(key, e);
  longHeld_ += size;
  while (longHeld_ > kMaxCacheMemoryOnly) {
    auto it = long_.find(longOrder_.front());
    longHeld_ -= EntrySize(it->first, it->second);
    long_.erase(it);
    longOrder_.pop_front();
  }
}

std::optional<CacheEntry> Cache::Get(std::span<const std::string_view> parts) const {
  std::string key = cacheKey(parts);
  std::lock_guard lock(mu_);
  if (auto it = m_.find(key); it != m_.end()) return *it->second;
  if (auto it = long_.find(key); it != long_.end()) return it->second;
  return std::nullopt;
}

void Cache::Put(const CacheEntry& entry, std::span<const std::string_view> parts) {
  std::string key = cacheKey(parts);
  // The longest line the file takes: what its reader reads, and no more than the
  // half of its bound a rewrite keeps.
  const std::size_t maxLine = std::min(kMaxRecordLine, bound_ / 2);
  // A line the reader would not take ends its reading there, losing every line
  // after it: such a result stays in memory only. Its text alone tells when it
  // cannot fit, before a copy of it is made.
  bool fits = EntrySize(key, entry) < maxLine;
  std::string line;
  if (fits && !path_.empty()) {
    line = EncodeLine(key, entry) + "\n";
    fits = line.size() <= maxLine;
  }
  std::unique_lock lock(mu_);
  if (!fits) {
    keepInMemoryOnly(key, entry);
    return;
  }
  const std::shared_ptr<const CacheEntry> stored = store(key, entry);
  if (path_.empty()) return;
  lock.unlock();

  std::lock_guard file(fileMu_);
  // A file this run could not read is not added to (the load said why).
  if (!CheckReplaceable(place_)) return;
  lock.lock();
  // While this call waited for the file, the entry may have gone (cleared, dropped as
  // the oldest) or been stored anew: its line would bring back what memory no longer
  // holds, or stand after the newer one.
  if (auto it = m_.find(key); it == m_.end() || it->second != stored) return;
  // One byte more for the line feed that may end a line cut short.
  if (lines_ + 1 > limit_ * 3 / 2 || bytes_ + line.size() + 1 > bound_) {
    compact(lock);
    return;
  }
  lock.unlock();
  base::Status st = AppendFile(place_, line, 0600);
  lock.lock();
  if (!st) {
    base::Logf("结果缓存写入失败：{}", st.error().Message());
    // A link or a second name put there since: the cache's file is made anew in
    // its place, and what the other name leads to stays as it was.
    if (st.error().Is(ErrNotOwnFile)) compact(lock);
    return;
  }
  ++lines_;
  bytes_ += line.size() + 1;  // at most: a line feed may have been written first
}

// With fileMu_ and lock held. The file is encoded and written from a snapshot with
// lock released, so lookups and other results' storing go on meanwhile; appends wait
// for fileMu_ and go to the new file.
void Cache::compact(std::unique_lock<std::mutex>& lock) {
  std::size_t keep = limit_ > 0 ? static_cast<std::size_t>(limit_) : 0;
  while (order_.size() > keep) dropOldest();
  std::vector<std::pair<std::string, std::shared_ptr<const CacheEntry>>> snapshot;
  snapshot.reserve(order_.size());
  for (const std::string& key : order_) snapshot.emplace_back(key, m_.at(key));
  lock.unlock();

  std::vector<std::string> lines;
  lines.reserve(snapshot.size());
  std::size_t total = 0;
  for (const auto& [key, entry] : snapshot) {
    lines.push_back(EncodeLine(key, *entry) + "\n");
    total += lines.back().size();
  }
  // Half the bound, so that many answers are appended before the next rewrite:
  // the oldest entries go until the file is within it.
  std::size_t first = 0;
  for (; total > bound_ / 2 && first < lines.size(); ++first) total -= lines[first].size();
  std::vector<std::string_view> pieces(lines.begin() + static_cast<std::ptrdiff_t>(first), lines.end());
  // A folder removed since the file was last written is made anew by the write.
  base::Status st = writeFileAtomic(place_, pieces, 0600, Links::Own, bound_);

  lock.lock();
  ++rewrites_;
  // The entries left out of the file are the oldest: those still first in order_.
  for (std::size_t i = 0; i < first && !order_.empty(); ++i)
    if (order_.front() == snapshot[i].first) dropOldest();
  if (!st) {
    base::Logf("结果缓存整理失败：{}", st.error().Message());
    return;
  }
  lines_ = static_cast<std::int64_t>(snapshot.size() - first);
  bytes_ = total;
}

void Cache::Clear() {
  std::lock_guard file(fileMu_);
  std::lock_guard lock(mu_);
  m_.clear();
  order_.clear();
  held_ = 0;
  long_.clear();
  longOrder_.clear();
  longHeld_ = 0;
  lines_ = 0;
  bytes_ = 0;
  if (path_.empty()) return;
  if (auto st = RemoveStateFile(place_, Links::Own); !st) base::Logf("结果缓存删除失败：{}", st.error().Message());
}

std::int64_t Cache::Len() const {
  std::lock_guard lock(mu_);
  return static_cast<std::int64_t>(m_.size() + long_.size());
}

std::int64_t Cache::linesForTest() const {
  std::lock_guard lock(mu_);
  return lines_;
}

std::int64_t Cache::rewritesForTest() const {
  std::lock_guard lock(mu_);
  return rewrites_;
}

}  // namespace zindrel::core
