// The dictionary file reader and lookups on arbitrary file bytes: two words, "the",
// the first word as the parts of a long one, and the file's own keys (up to a cap),
// each lookup within the work one lookup may do whatever the file claims and the
// query; then the file cut while it is open and its keys looked up again, which
// answer as before or fail with ErrDictChanged.
#include <unistd.h>

#include <string>
#include <vector>

#include "fuzz/input.hpp"
#include "internal/core/dict.hpp"
#include "internal/core/dict_testing.hpp"

namespace {

namespace core = zindrel::core;
using core::Dict;

// One read's bound, and what one walk of a key may read: its bound, the read that
// passes it and a read again of the best.
constexpr std::uint64_t kRead = Dict::kMaxRecordBytes + 1;
constexpr std::uint64_t kWalk = Dict::kMaxWalkBytes + 3 * kRead;

// What one get may do and bring back, whatever the file claims: the entries of one
// key and the forms' checks, and the records of one walk.
void CheckGetWork(const core::Entry* e) {
  const core::LookupWork& w = core::lookupWork();
  if (w.entries > 2 * Dict::kMaxKeyEntries) zrfuzz::Fail("a get visited more entries than one key may give");
  if (w.scanned > kWalk || w.copied > w.scanned) zrfuzz::Fail("a get read more than one walk of a key");
  if (!e) return;
  std::size_t n = e->Word.size() + e->Phonetic.size() + e->Reading.size() + e->Lemma.size();
  for (const auto& s : e->Senses) n += s.size();
  for (const auto& t : e->Tags) n += t.size();
  if (n > Dict::kMaxRecordBytes + Dict::kCutSense.size()) zrfuzz::Fail("an entry brought more than one record");
}

// A get's answer as text, its work checked.
std::string Get(const Dict& d, const std::string& w) {
  core::lookupWork() = {};
  auto e = d.Get(w);
  CheckGetWork(e && *e ? &**e : nullptr);
  if (!e) return "error: " + e.error().Message();
  if (!*e) return "-";
  std::string s = (**e).Word + "/" + (**e).Phonetic + (**e).Reading + "/" + (**e).Lemma;
  for (const auto& x : (**e).Senses) s += "|" + x;
  return s;
}

// A lookup, whatever the query: two walks for the word (itself or a candidate,
// and a stub's lemma) and two for each part it looks up.
void Lookup(const Dict& d, const std::string& w) {
  core::lookupWork() = {};
  auto r = d.Lookup(w);
  const core::LookupWork& work = core::lookupWork();
  constexpr std::uint64_t kWalks = 2 * (Dict::kMaxParts + 1);
  if (work.entries > kWalks * 2 * Dict::kMaxKeyEntries || work.scanned > kWalks * kWalk)
    zrfuzz::Fail("a lookup did more than the walks of its word and its parts");
  if (r && r->Parts.size() > Dict::kMaxParts) zrfuzz::Fail("a lookup answered with more parts than it may look up");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zrfuzz::Input in(data, size);
  std::string first = in.String(24), parts;  // the first word, and it as parts of one of many
  for (int i = 0; i < 64; ++i) parts += first + "-";
  const std::string words[] = {first, in.String(24), "the", parts};
  static const std::string path = zrfuzz::TempPath("dict.zrd");
  const std::string_view file = in.Rest();
  zrfuzz::WriteBytes(path, file);
  auto d = core::OpenDict(path);
  if (!d) return 0;
  for (const std::string& w : words) {
    Lookup(**d, w);
    (void)Get(**d, w);
  }
  // The file's own keys, each once, and their answers.
  constexpr std::size_t kKeys = 256;
  std::vector<std::pair<std::string, std::string>> answers;
  for (std::size_t i = 0; i < (*d)->Len() && answers.size() < kKeys; ++i) {
    auto k = core::DictTestAccess::Key(**d, i);
    if (!k || (!answers.empty() && answers.back().first == *k)) continue;
    answers.emplace_back(*k, Get(**d, *k));
  }
  // Cut while open (where, the first word's length says): each key answers as it
  // did, or the lookup sees the file changed.
  const std::size_t cut = file.size() - file.size() * (words[0].size() % 8 + 1) / 9;
  if (::truncate(path.c_str(), static_cast<off_t>(cut)) != 0) return 0;
  const std::string changed = "error: " + core::ErrDictChanged.Message();
  for (const auto& [k, was] : answers) {
    const std::string now = Get(**d, k);
    if (now != was && now != changed) zrfuzz::Fail("a cut file gave another answer");
  }
  for (const std::string& w : words) Lookup(**d, w);
  return 0;
}
