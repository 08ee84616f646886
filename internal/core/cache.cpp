#include "internal/core/cache.hpp"

#include <unistd.h>

#include <cerrno>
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

void Cache::store(const std::string& key, const CacheEntry& e) {
  auto [it, inserted] = m_.insert_or_assign(key, e);
  if (inserted) order_.push_back(key);
}

std::optional<CacheEntry> Cache::Get(std::span<const std::string_view> parts) const {
  std::string key = cacheKey(parts);
  std::lock_guard lock(mu_);
  auto it = m_.find(key);
  if (it == m_.end()) return std::nullopt;
  return it->second;
}

void Cache::Put(const CacheEntry& entry, std::span<const std::string_view> parts) {
  std::string key = cacheKey(parts);
  std::lock_guard lock(mu_);
  store(key, entry);
  // A file this run could not read is not added to (the load said why).
  if (path_.empty() || !CheckReplaceable(place_)) return;
  std::string line = EncodeLine(key, entry) + "\n";
  // A line the reader would not take ends its reading there, losing every line
  // after it: such a result stays in memory only.
  if (line.size() > kMaxRecordLine) {
    base::Logf("结果缓存 {}：这条结果过长（{} 字节），只留在内存中", path_, line.size());
    return;
  }
  // One byte more for the line feed that may end a line cut short.
  if (lines_ + 1 > limit_ * 3 / 2 || bytes_ + line.size() + 1 > bound_) {
    compact();
    return;
  }
  if (auto st = AppendFile(place_, line, 0600); !st) {
    base::Logf("结果缓存写入失败：{}", st.error().Message());
    // A link or a second name put there since: the cache's file is made anew in
    // its place, and what the other name leads to stays as it was.
    if (st.error().Is(ErrNotOwnFile)) compact();
    return;
  }
  ++lines_;
  bytes_ += line.size() + 1;  // at most: a line feed may have been written first
}

void Cache::compact() {
  std::size_t keep = limit_ > 0 ? static_cast<std::size_t>(limit_) : 0;
  while (order_.size() > keep) {
    m_.erase(order_.front());
    order_.pop_front();
  }
  std::vector<std::string> lines;
  lines.reserve(order_.size());
  std::size_t total = 0;
  for (const std::string& key : order_) {
    lines.push_back(EncodeLine(key, m_.at(key)) + "\n");
    total += lines.back().size();
  }
  // The file stays within what its reader reads: the oldest entries go until it does.
  std::size_t first = 0;
  for (; total > bound_ && first < lines.size(); ++first) {
    total -= lines[first].size();
    m_.erase(order_.front());
    order_.pop_front();
  }
  std::vector<std::string_view> pieces(lines.begin() + static_cast<std::ptrdiff_t>(first), lines.end());
  // A folder removed since the file was last written is made anew by the write.
  base::Status st = writeFileAtomic(place_, pieces, 0600, Links::Own, bound_);
  if (!st) {
    base::Logf("结果缓存整理失败：{}", st.error().Message());
    return;
  }
  lines_ = static_cast<std::int64_t>(order_.size());
  bytes_ = total;
}

void Cache::Clear() {
  std::lock_guard lock(mu_);
  m_.clear();
  order_.clear();
  lines_ = 0;
  bytes_ = 0;
  if (path_.empty()) return;
  if (auto st = RemoveStateFile(place_, Links::Own); !st) base::Logf("结果缓存删除失败：{}", st.error().Message());
}

std::int64_t Cache::Len() const {
  std::lock_guard lock(mu_);
  return static_cast<std::int64_t>(m_.size());
}

std::int64_t Cache::linesForTest() const {
  std::lock_guard lock(mu_);
  return lines_;
}

}  // namespace zindrel::core
