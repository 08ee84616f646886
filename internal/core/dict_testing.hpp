#pragma once
// For tests and fuzzing only: the pieces of a lookup and what an open dictionary
// holds inside. The application uses Dict's own members.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "internal/core/deinflect.hpp"
#include "internal/core/dict.hpp"

namespace zindrel::core {

// Fields of one record; cut: the record ran past what one read takes, and its
// last field stops there.
struct record {
  std::string word, pron, senses, tags, lemma;
  std::int64_t rank = 0;
  bool cut = false;
};
// A record found under a key, and whether the key was another form of its word.
struct hit {
  record rec;
  bool form = false;
};

struct DictTestAccess {
  // Key i of the index, as the opening took it.
  static base::Result<std::string> Key(const Dict& d, std::size_t i) {
    if (i >= d.Len()) return base::Fail(base::Errorf("key {}: the index has {} entries", i, d.Len()));
    return std::string(d.keyAt(i));
  }
  // The bytes at ref as they are now, unchecked but for the bound on one read;
  // ErrDictChanged when the file no longer holds them.
  static base::Result<record> ReadRecord(const Dict& d, std::uint32_t ref);
  // The key's entries walked as a lookup walks them, each record read once.
  static base::Result<std::vector<hit>> Hits(const Dict& d, const std::string& key);
  static Entry ToEntry(const Dict& d, const record& r);

  static const std::vector<std::uint32_t>& Table(const Dict& d) { return d.slots_; }
  static bool Mapped(const Dict& d) { return d.map_ != nullptr; }
  static std::uint64_t MappedBytes(const Dict& d) { return d.mapLen_; }
  // Gives the mapping back: the dictionary is read by path from then on, as one
  // opened past kMaxMapped or on a file that cannot be mapped.
  static void Unmap(Dict& d) { d.unmap(); }

 private:
  static record RecordOf(const Dict::recordView& v);
};

// The best of a key's hits for the query as written (hits must not be empty), by
// the rule the lookup follows, written out on its own: 30 for the word as written,
// 20 for it lower-cased, 5 more when not reached as a form; of equal scores the
// lower positive rank (unranked as 2^30), of equal ranks the first.
inline const hit& best(const std::vector<hit>& hits, std::string_view query) {
  const std::string lower = lowerSimple(query);
  auto score = [&](const hit& h) {
    return (h.rec.word == query ? 30 : h.rec.word == lower ? 20 : 0) + (h.form ? 0 : 5);
  };
  auto rank = [](std::int64_t r) { return r > 0 ? r : std::int64_t(1) << 30; };
  const hit* b = &hits.front();
  for (const auto& h : hits)
    if (score(h) > score(*b) || (score(h) == score(*b) && rank(h.rec.rank) < rank(b->rec.rank))) b = &h;
  return *b;
}

}  // namespace zindrel::core
