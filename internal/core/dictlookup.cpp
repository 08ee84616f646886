// The lookup policy of a dictionary: the walk of a key's entries and the choice of
// the best, the entry made of it, forms, inflection stubs, deinflection and the
// parts of a compound. The file format and the record reads are dict.cpp's.
#include <algorithm>
#include <cstring>
#include <new>
#include <unordered_map>

#include "base/text.hpp"
#include "base/unicase.hpp"
#include "base/utf8.hpp"
#include "internal/core/deinflect.hpp"
#include "internal/core/dict.hpp"
#include "internal/core/dict_testing.hpp"
#include "internal/core/dictrecord.hpp"
#include "internal/core/lang.hpp"
#include "internal/core/tokens.hpp"

namespace zindrel::core {

namespace {

// Whether the character at i of s is white space, and its width. ASCII, as nearly
// all of a record is, is told without decoding: one long tag costs no more than a
// short one.
bool SpaceAt(std::string_view s, std::size_t i, std::size_t& width) {
  const auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) {
    width = 1;
    return c == ' ' || (c >= '\t' && c <= '\r');
  }
  const auto d = base::utf8::DecodeRune(s, i);
  width = d.width;
  return base::IsSpace(d.rune);
}

// The words of s between runs of white space, at most most of them.
void AppendWords(std::string_view s, std::size_t most, std::vector<std::string>& out) {
  std::size_t width = 0;
  for (std::size_t i = 0; i < s.size() && out.size() < most;) {
    if (SpaceAt(s, i, width)) {
      i += width;
      continue;
    }
    const std::size_t start = i;
    while (i < s.size()) {
      const auto c = static_cast<unsigned char>(s[i]);
      if (c > ' ' && c < 0x80) {  // printable ASCII, most of a tag's bytes
        ++i;
        continue;
      }
      if (SpaceAt(s, i, width)) break;
      i += width;
    }
    out.emplace_back(s.substr(start, i - start));
  }
}

// Where the next c in s is from at on, or s.size().
std::size_t NextOf(std::string_view s, char c, std::size_t at) {
  const void* p = at < s.size() ? std::memchr(s.data() + at, c, s.size() - at) : nullptr;
  return p ? static_cast<std::size_t>(static_cast<const char*>(p) - s.data()) : s.size();
}

// A hit's score against the query as written and its simple lower case: 30 for
// the word as written, 20 as lower-cased, else 0; and 5 more when the entry is the
// word's own, not one of its forms.
int WordScore(std::string_view word, std::string_view query, std::string_view lower) {
  return word == query ? 30 : word == lower ? 20 : 0;
}
int HitScore(int wordScore, bool form) { return form ? wordScore : wordScore + 5; }
// Whether a hit of score s and rank r is better than the best so far, of bs and br:
// a higher score, or the same and a lower rank, where unranked counts as 2^30.
bool Better(int s, std::int64_t r, int bs, std::int64_t br) {
  auto rank = [](std::int64_t x) { return x > 0 ? x : std::int64_t(1) << 30; };
  return s > bs || (s == bs && rank(r) < rank(br));
}

// Runs a lookup; an allocation that fails fails it, and nothing else. A length
// past what a container may hold is a fault of the code, not of memory, and goes on.
template <typename F>
auto NoMemoryFails(F&& f) -> decltype(f()) {
  try {
    return f();
  } catch (const std::bad_alloc&) {
  }
  return base::Fail(ErrLookupNoMemory);
}

}  // namespace

Entry Dict::makeEntry(const recordView& r) const {
  Entry e;
  e.Word = r.word;
  e.Lemma = r.lemma;
  (Info.PronStyle == "ipa" ? e.Phonetic : e.Reading) = r.pron;
  // Senses are separated by line feeds or by a backslash and "n"; blank ones vanish.
  // Once kMaxSenses are there the next one only shows that some are left out.
  const std::string_view s = r.senses;
  bool more = false;
  auto piece = [&](std::size_t from, std::size_t to) {
    auto t = base::TrimSpace(s.substr(from, to - from));
    if (t.empty()) return;
    if (e.Senses.size() == kMaxSenses) {
      more = true;
      return;
    }
    e.Senses.emplace_back(t);
  };
  // The separators are found with memchr, so a long sense costs its copy.
  std::size_t start = 0, lineFeed = NextOf(s, '\n', 0), backslash = NextOf(s, '\\', 0);
  while (!more) {
    const std::size_t i = std::min(lineFeed, backslash);
    if (i == s.size()) break;
    if (i == backslash && (i + 1 == s.size() || s[i + 1] != 'n')) {
      backslash = NextOf(s, '\\', i + 1);
      continue;
    }
    piece(start, i);
    start = i + (i == lineFeed ? 1 : 2);
    if (lineFeed < start) lineFeed = NextOf(s, '\n', start);
    if (backslash < start) backslash = NextOf(s, '\\', start);
  }
  if (!more) piece(start, s.size());
  if (r.cut || more) e.Senses.emplace_back(kCutSense);
  AppendWords(r.tags, kMaxTags, e.Tags);
  return e;
}

bool isInflectionStub(const Entry& e) {
  std::string joined;
  for (const auto& s : e.Senses) joined += s;
  if (base::utf8::RuneCount(joined) > 24) return false;
  for (std::string_view m : {"过去式", "过去分词", "现在分词", "复数", "第三人称", "比较级", "最高级"})
    if (joined.find(m) != std::string::npos) return true;
  return false;
}

bool spaced(std::string_view lang) {
  auto [l, found] = LookupLang(lang);
  return found && l.Spaced;
}

std::string_view LookupForm(std::string_view word) {
  while (word.starts_with('-')) word.remove_prefix(1);
  return word;
}

namespace dictwalk {
// The records a walk has read, by offset: their number in the walk. A handful is
// looked through; more are looked up in a hash map.
class SeenRecords {
 public:
  // The number of the record at off, and whether it is new.
  std::pair<std::size_t, bool> Add(std::uint32_t off) {
    if (offs_.size() < kFew) {
      for (std::size_t k = 0; k < offs_.size(); ++k)
        if (offs_[k] == off) return {k, false};
    } else {
      if (byOff_.empty())
        for (std::size_t k = 0; k < offs_.size(); ++k) byOff_.emplace(offs_[k], k);
      auto [it, added] = byOff_.emplace(off, offs_.size());
      if (!added) return {it->second, false};
    }
    offs_.push_back(off);
    return {offs_.size() - 1, true};
  }
  std::uint32_t Offset(std::size_t k) const { return offs_[k]; }

 private:
  static constexpr std::size_t kFew = 16;
  std::vector<std::uint32_t> offs_;
  std::unordered_map<std::uint32_t, std::size_t> byOff_;
};
}  // namespace dictwalk

struct Dict::walkState {
  explicit walkState(reading& r) : rd(r) {}
  reading& rd;          // the lookup's reads by path
  std::string bufs[2];  // the record kept by the caller, and the one being read
  int cur = 0;          // the buffer the next record is read into
  dictwalk::SeenRecords seen;
  std::string own;                       // room for a record's word's key
  std::size_t budget = kMaxKeyEntries;  // entries the checks of forms may still visit
  std::size_t read = 0;                 // record bytes read, ends included
  bool doubt = false;                   // a record failed a check: look at the file
};

base::Status Dict::readChecked(std::uint32_t ref, std::string_view key, walkState& w, recordView& out) const {
  std::string& buf = w.bufs[w.cur];
  bool nul = false, cut = false;
  if (auto st = copyRecord(ref, w.rd, buf, nul, cut); !st) return st;
  w.read += buf.size() + 1;
  out = Dict::parseRecord(buf, cut);
  // Records hold text and end at a NUL byte only where the file no longer holds
  // what the opening found; a record that does not fit its key is the file's own
  // only when the file is as the opening found it.
  if (nul || !belongs(out.word, ref & ~zrd::kFormFlag, (ref & zrd::kFormFlag) != 0, key, w.own, w.budget))
    w.doubt = true;
  return {};
}

// The walk of a key's entries that a lookup makes: in index order, at most
// kMaxKeyEntries of them and none after kMaxWalkBytes of records, each record read
// once however many entries point at it.
// visit(k, form, rec) is told of each entry: k the number of its record in the
// walk, form the entry's flag, rec the record's fields when it was read for this
// entry (null for a record read before). The fields are views into one of w's two
// buffers; visit returns true to keep them, and the walk then reads into the other
// one until visit keeps another record.
template <typename Visit>
base::Status Dict::walk(std::string_view key, walkState& w, Visit&& visit) const {
  LookupWork& work = lookupWork();
  std::size_t visited = 0;
  for (std::size_t i = first(key);
       i < Len() && visited < kMaxKeyEntries && w.read < kMaxWalkBytes && keyAt(i) == key; ++i, ++visited) {
    ++work.entries;
    const std::uint32_t ref = index_[2 * i + 1];
    const bool form = (ref & zrd::kFormFlag) != 0;
    const auto [k, fresh] = w.seen.Add(ref & ~zrd::kFormFlag);
    if (!fresh) {
      visit(k, form, nullptr);
      continue;
    }
    recordView r;
    if (auto st = readChecked(ref, key, w, r); !st) return st;
    if (visit(k, form, &r)) w.cur ^= 1;
  }
  return {};
}

// The best of the key's entries for the word as written (score, then rank), kept
// as the walk goes: the walk holds the best record so far and the one it reads.
base::Result<Dict::Got> Dict::get(std::string_view word, reading& rd) const {
  const std::string key = dictKey(word);
  if (first(key) == Len()) return Got{};  // a miss, as most deinflection candidates are: nothing more to make
  const std::string lower = lowerSimple(word);
  walkState w(rd);
  struct Scored {
    int word;
    std::int64_t rank;
  };
  std::vector<Scored> scores;  // per record of the walk
  constexpr std::size_t kNone = ~std::size_t(0);
  std::size_t bestK = kNone, heldK = kNone;  // the best record, the record held
  bool bestForm = false;
  int bestScore = 0;
  recordView held;
  auto st = walk(key, w, [&](std::size_t k, bool form, const recordView* r) {
    if (r) scores.push_back({WordScore(r->word, word, lower), r->rank});
    const int s = HitScore(scores[k].word, form);
    if (bestK != kNone && !Better(s, scores[k].rank, bestScore, scores[bestK].rank)) return false;
    bestK = k, bestForm = form, bestScore = s;
    if (!r) return false;
    held = *r, heldK = k;
    return true;
  });
  if (!st) return base::Fail(st.error());
  if (bestK == kNone) return Got{};
  if (heldK != bestK) {
    // A record read before, and let go, is the best through a later entry of it:
    // read again, and it must be what it was.
    if (auto again = readChecked(w.seen.Offset(bestK) | (bestForm ? zrd::kFormFlag : 0), key, w, held); !again)
      return base::Fail(again.error());
    if (WordScore(held.word, word, lower) != scores[bestK].word || held.rank != scores[bestK].rank) w.doubt = true;
  }
  if (w.doubt)
    if (auto ch = unchanged(); !ch) return base::Fail(ch.error());
  return Got{makeEntry(held), bestForm};
}

base::Result<std::optional<Entry>> Dict::Get(std::string_view word) const {
  return NoMemoryFails([&]() -> base::Result<std::optional<Entry>> {
    reading rd;
    auto g = get(word, rd);
    if (!g) return base::Fail(g.error());
    return std::move(g->entry);
  });
}

base::Result<Dict::WordResult> Dict::getWord(std::string_view word, reading& rd) const {
  auto g = get(word, rd);
  if (!g) return base::Fail(g.error());
  if (!g->entry) {
    for (const auto& c : deinflect(Info.Source, word)) {
      auto cg = get(c, rd);
      // Other errors of a candidate only skip it; a file changed under the lookup
      // fails it, or the answer would depend on which candidates met the new bytes.
      if (!cg && cg.error().Is(ErrDictChanged)) return base::Fail(cg.error());
      if (cg && cg->entry) return WordResult{std::move(cg->entry), std::string(word)};
    }
    return WordResult{};
  }
  if (g->form) return WordResult{std::move(g->entry), std::string(word)};
  const Entry& e = *g->entry;
  if (!e.Lemma.empty() && !base::EqualFold(e.Lemma, word) && isInflectionStub(e)) {
    auto lg = get(e.Lemma, rd);
    if (!lg && lg.error().Is(ErrDictChanged)) return base::Fail(lg.error());
    if (lg && lg->entry) return WordResult{std::move(lg->entry), e.Word};
  }
  return WordResult{std::move(g->entry), ""};
}

bool DictResult::Found() const {
  return Main.has_value() || std::any_of(Parts.begin(), Parts.end(), [](const Part& p) { return p.Entry.has_value(); });
}

base::Result<DictResult> Dict::Lookup(std::string_view word) const {
  return NoMemoryFails([&]() -> base::Result<DictResult> { return lookup(word); });
}

base::Result<DictResult> Dict::lookup(std::string_view word) const {
  reading rd;  // one descriptor, if any, for the whole lookup
  std::string_view w = LookupForm(word);
  auto main = getWord(w, rd);
  if (!main) return base::Fail(main.error());
  DictResult res{.Main = std::move(main->entry), .InflectedFrom = std::move(main->from), .Dict = &Info};
  // Most words looked up are plain ASCII words, capitalised or not: one part each,
  // which the split (through runes and ICU) would only confirm.
  auto lower = [](char c) { return c >= 'a' && c <= 'z'; };
  const bool plain = !w.empty() && (lower(w[0]) || (w[0] >= 'A' && w[0] <= 'Z')) &&
                     std::all_of(w.begin() + 1, w.end(), lower);
  if (!plain && spaced(Info.Source)) {
    auto parts = SplitParts(w);
    if (parts.size() > 1) {
      parts.resize(std::min(parts.size(), kMaxParts));
      for (auto& p : parts) {
        auto pw = getWord(p, rd);
        if (!pw && pw.error().Is(ErrDictChanged)) return base::Fail(pw.error());
        res.Parts.push_back({p, pw ? std::move(pw->entry) : std::nullopt});
      }
    }
  }
  return res;
}

// The pieces of a lookup, for tests.

// The fields of v as strings of their own.
record DictTestAccess::RecordOf(const Dict::recordView& v) {
  return record{.word = std::string(v.word),
                .pron = std::string(v.pron),
                .senses = std::string(v.senses),
                .tags = std::string(v.tags),
                .lemma = std::string(v.lemma),
                .rank = v.rank,
                .cut = v.cut};
}

base::Result<record> DictTestAccess::ReadRecord(const Dict& d, std::uint32_t ref) {
  Dict::reading rd;
  std::string buf;
  bool nul = false, cut = false;
  if (auto st = d.copyRecord(ref, rd, buf, nul, cut); !st) return base::Fail(st.error());
  // Records hold text, and end at a NUL byte: only the file as the opening found it
  // is read, and its record ends there.
  if (nul)
    if (auto st = d.unchanged(); !st) return base::Fail(st.error());
  return RecordOf(Dict::parseRecord(buf, cut));
}

base::Result<std::vector<hit>> DictTestAccess::Hits(const Dict& d, const std::string& want) {
  return NoMemoryFails([&]() -> base::Result<std::vector<hit>> {
    Dict::reading rd;
    Dict::walkState w(rd);
    std::vector<hit> out;
    std::vector<std::size_t> at;  // per record of the walk: its first hit
    auto st = d.walk(want, w, [&](std::size_t k, bool form, const Dict::recordView* r) {
      if (r) at.push_back(out.size());
      out.push_back({r ? RecordOf(*r) : out[at[k]].rec, form});
      return false;
    });
    if (!st) return base::Fail(st.error());
    if (w.doubt)
      if (auto ch = d.unchanged(); !ch) return base::Fail(ch.error());
    return out;
  });
}

Entry DictTestAccess::ToEntry(const Dict& d, const record& r) {
  return d.makeEntry({.word = r.word, .pron = r.pron, .senses = r.senses, .tags = r.tags, .lemma = r.lemma,
                      .rank = r.rank, .cut = r.cut});
}

}  // namespace zindrel::core
