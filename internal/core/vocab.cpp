#include "internal/core/vocab.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <nlohmann/json.hpp>
#include <unicode/uchar.h>

#include "base/log.hpp"
#include "base/utf8.hpp"
#include "internal/core/fileio.hpp"
#include "internal/core/jsonread.hpp"
#include "base/jsonwrite.hpp"

namespace zindrel::core {

using base::JSONWriter;

namespace {

constexpr auto kSaveDelay = std::chrono::milliseconds(500);
constexpr std::size_t kKeptLookups = 5;
constexpr std::int64_t kRepeatWindow = 60 * kSecond;

// ---- reading vocab.json

bool DecodeTime(const nlohmann::json& v, Time& out) {
  if (v.is_null()) return true;
  if (!v.is_string()) return false;
  auto t = Time::Parse(v.get_ref<const std::string&>());
  if (!t) return false;
  out = *t;
  return true;
}

bool DecodeLookup(const nlohmann::json& v, Lookup& l) {
  if (!v.is_object()) return false;
  for (const auto& [k, x] : v.items()) {
    bool ok = true;
    if (k == "time") ok = DecodeTime(x, l.Time);
    else if (k == "surface") ok = jsonread::String(x, l.Surface);
    else if (k == "sentence") ok = jsonread::String(x, l.Sentence);
    else if (k == "app") ok = jsonread::String(x, l.App);
    else if (k == "meaning") ok = jsonread::String(x, l.Meaning);
    if (!ok) return false;
  }
  return true;
}

bool DecodeEntry(const nlohmann::json& v, VocabEntry& e) {
  if (!v.is_object()) return false;
  for (const auto& [k, x] : v.items()) {
    bool ok = true;
    if (k == "word") ok = jsonread::String(x, e.Word);
    else if (k == "lang") ok = jsonread::String(x, e.Lang);
    else if (k == "phonetic") ok = jsonread::String(x, e.Phonetic);
    else if (k == "meaning") ok = jsonread::String(x, e.Meaning);
    else if (k == "lookups") {
      if (x.is_null()) continue;
      if (!x.is_array()) return false;
      for (const auto& lv : x) {
        if (lv.is_null()) continue;
        Lookup l;
        if (!DecodeLookup(lv, l)) return false;
        e.Lookups.push_back(std::move(l));
      }
    } else if (k == "count") ok = jsonread::Int(x, e.Count);
    else if (k == "saved") ok = jsonread::Bool(x, e.Saved);
    else if (k == "known") ok = jsonread::Bool(x, e.Known);
    else if (k == "due") ok = DecodeTime(x, e.Due);
    else if (k == "interval") ok = jsonread::Float(x, e.Interval);
    else if (k == "ease") ok = jsonread::Float(x, e.Ease);
    else if (k == "reps") ok = jsonread::Int(x, e.Reps);
    else if (k == "lapses") ok = jsonread::Int(x, e.Lapses);
    else if (k == "reviews") ok = jsonread::Int(x, e.Reviews);
    else if (k == "added") ok = DecodeTime(x, e.Added);
    if (!ok) return false;
  }
  e.Interval = capSchedule(e.Interval);
  e.Ease = capSchedule(e.Ease);
  return true;
}

bool DecodeDay(const nlohmann::json& v, DayStat& d) {
  if (!v.is_object()) return false;
  for (const auto& [k, x] : v.items()) {
    bool ok = true;
    if (k == "lookups") ok = jsonread::Int(x, d.Lookups);
    else if (k == "reviews") ok = jsonread::Int(x, d.Reviews);
    if (!ok) return false;
  }
  return true;
}

bool DecodeFile(const nlohmann::json& doc, std::map<std::string, VocabEntry>& entries,
                std::map<std::string, DayStat>& days) {
  if (doc.is_null()) return true;
  if (!doc.is_object()) return false;
  for (const auto& [k, v] : doc.items()) {
    if (k == "words") {
      if (v.is_null()) continue;
      if (!v.is_array()) return false;
      for (const auto& ev : v) {
        if (ev.is_null()) continue;
        VocabEntry e;
        if (!DecodeEntry(ev, e)) return false;
        std::string key = e.Key();
        entries.insert_or_assign(std::move(key), std::move(e));  // a later duplicate wins
      }
    } else if (k == "days") {
      if (v.is_null()) continue;
      if (!v.is_object()) return false;
      for (const auto& [day, dv] : v.items()) {
        if (dv.is_null()) continue;
        DayStat d;
        if (!DecodeDay(dv, d)) return false;
        days[day] = d;
      }
    }
  }
  return true;
}

// ---- writing vocab.json

void WriteTime(JSONWriter& w, const Time& t) {
  std::optional<std::string> s = t.Format();
  if (!s) {
    w.Fail();
    w.Null();
    return;
  }
  w.String(*s);
}

void WriteEntry(JSONWriter& w, const VocabEntry& e) {
  auto str = [&](std::string_view k, const std::string& v, bool omitEmpty) {
    if (omitEmpty && v.empty()) return;
    w.Key(k);
    w.String(v);
  };
  auto integer = [&](std::string_view k, std::int64_t v) {
    if (v == 0) return;
    w.Key(k);
    w.Int(v);
  };
  auto real = [&](std::string_view k, double v) {
    if (v == 0) return;
    w.Key(k);
    w.Float(v);
  };
  w.BeginObject();
  str("word", e.Word, false);
  str("lang", e.Lang, false);
  str("phonetic", e.Phonetic, true);
  str("meaning", e.Meaning, true);
  w.Key("lookups");
  if (e.Lookups.empty()) {
    w.Null();
  } else {
    w.BeginArray();
    for (const Lookup& l : e.Lookups) {
      w.BeginObject();
      w.Key("time");
      WriteTime(w, l.Time);
      str("surface", l.Surface, true);
      str("sentence", l.Sentence, true);
      str("app", l.App, true);
      str("meaning", l.Meaning, true);
      w.EndObject();
    }
    w.EndArray();
  }
  w.Key("count");
  w.Int(e.Count);
  if (e.Saved) {
    w.Key("saved");
    w.Bool(true);
  }
  if (e.Known) {
    w.Key("known");
    w.Bool(true);
  }
  w.Key("due");
  WriteTime(w, e.Due);
  real("interval", e.Interval);
  real("ease", e.Ease);
  integer("reps", e.Reps);
  integer("lapses", e.Lapses);
  integer("reviews", e.Reviews);
  w.Key("added");
  WriteTime(w, e.Added);
  w.EndObject();
}

}  // namespace

namespace {

template <typename List, typename Get>
std::optional<std::string> EncodeFile(const List& entries, Get get,
                                      const std::map<std::string, DayStat>& days,
                                      std::string buffer = {}) {
  JSONWriter w(" ", std::move(buffer));
  w.BeginObject();
  w.Key("words");
  w.BeginArray();
  for (const auto& e : entries) WriteEntry(w, get(e));
  w.EndArray();
  if (!days.empty()) {
    w.Key("days");
    w.BeginObject();
    for (const auto& [day, d] : days) {
      w.Key(day);
      w.BeginObject();
      if (d.Lookups != 0) {
        w.Key("lookups");
        w.Int(d.Lookups);
      }
      if (d.Reviews != 0) {
        w.Key("reviews");
        w.Int(d.Reviews);
      }
      w.EndObject();
    }
    w.EndObject();
  }
  w.EndObject();
  if (!w.Ok()) return std::nullopt;
  return w.Take();
}

}  // namespace

std::optional<std::string> EncodeVocabFile(const std::vector<VocabEntry>& entries,
                                           const std::map<std::string, DayStat>& days) {
  return EncodeFile(entries, [](const VocabEntry& e) -> const VocabEntry& { return e; }, days);
}


// ---- entries

std::string VocabKey(std::string_view lang, std::string_view word) {
  std::string key(lang);
  key += '\0';
  for (std::size_t i = 0; i < word.size();) {
    base::utf8::Decoded d = base::utf8::DecodeRune(word, i);
    base::utf8::Append(key, static_cast<char32_t>(u_tolower(static_cast<UChar32>(d.rune))));
    i += d.width;
  }
  return key;
}

std::string VocabEntry::Key() const { return VocabKey(Lang, Word); }

Lookup VocabEntry::LastLookup() const { return Lookups.empty() ? Lookup{} : Lookups.back(); }

VocabStatus VocabEntry::Status(const Time& now) const {
  if (Known) return VocabStatus::Known;
  if (Saved && !(Due > now)) return VocabStatus::Due;
  if (Saved) return VocabStatus::Learning;
  return VocabStatus::New;
}

// ---- the book

Vocab::Vocab(std::string path) : path_(std::move(path)), now_(&Time::Now) {
  cbWorker_ = std::thread([this] { callbackLoop(); });
  if (path_.empty()) return;
  saver_ = std::thread([this] { saverLoop(); });
  // The saver waits for a first change; nothing can change before the constructor returns.
  std::lock_guard lock(mu_);
  std::map<std::string, VocabEntry> entries;
  std::map<std::string, DayStat> days;
  bool loaded = LoadStateFile(path_, [&](std::string_view text) {
    nlohmann::json doc;
    return jsonread::Parse(text, doc) && DecodeFile(doc, entries, days);
  });
  if (loaded) {
    for (auto& [key, e] : entries) entries_.emplace(key, std::make_shared<const VocabEntry>(std::move(e)));
    saved_ = entries_;
    days_ = std::move(days);
  }
}

Vocab::~Vocab() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  if (saver_.joinable()) saver_.join();
  {
    std::lock_guard lock(cbMu_);
    cbStop_ = true;
  }
  cbCv_.notify_all();
  cbWorker_.join();
}

std::unique_ptr<Vocab> OpenVocab(std::string path) {
  return std::make_unique<Vocab>(std::move(path));
}

VocabEntry* Vocab::find(std::string_view lang, std::string_view word) {
  auto it = entries_.find(VocabKey(lang, word));
  return it == entries_.end() ? nullptr : edit(it);
}

VocabEntry* Vocab::edit(Entries::iterator it) {
  // The old entry may be in the map the saver is encoding; it stays as it was.
  auto copy = std::make_shared<VocabEntry>(*it->second);
  VocabEntry* e = copy.get();
  it->second = std::move(copy);
  touched(it->first, it->second);
  return e;
}

void Vocab::touched(const std::string& key, std::shared_ptr<const VocabEntry> entry) {
  if (!path_.empty()) dirty_.insert_or_assign(key, std::move(entry));
}

void Vocab::markForReview(VocabEntry& e) {
  e.Saved = true;
  e.Known = false;
  e.Due = now_();
  e.Interval = 0;
  e.Ease = 2.5;
  e.Reps = 0;
}

void Vocab::changed() {
  ++version_;
  if (!onChange_) return;
  {
    std::lock_guard lock(cbMu_);
    cbQueue_.push_back(onChange_);
  }
  cbCv_.notify_one();
}

void Vocab::persist() {
  changed();
  if (path_.empty() || saving_) return;
  saving_ = true;
  pendingSince_ = std::chrono::steady_clock::now();
  cv_.notify_all();
}

void Vocab::callbackLoop() {
  std::unique_lock lock(cbMu_);
  for (;;) {
    cbCv_.wait(lock, [&] { return cbStop_ || !cbQueue_.empty(); });
    if (cbQueue_.empty()) return;  // stopping, and every change has had its call
    Callback cb = std::move(cbQueue_.front());
    cbQueue_.pop_front();
    lock.unlock();
    (*cb)();
    lock.lock();
  }
}

// One saver thread for the life of the book, so writes never overlap (an older
// snapshot can never land after a newer one) and Flush can wait for the write itself.
void Vocab::saverLoop() {
  std::string buffer;
  std::unique_lock lock(mu_);
  for (;;) {
    cv_.wait(lock, [&] { return saving_ || stop_; });
    if (!saving_) return;
    // Changes made during the delay find saving_ set and join this write.
    cv_.wait_until(lock, pendingSince_ + kSaveDelay, [&] { return stop_ || flush_; });
    flush_ = false;
    // Only what changed since the last snapshot: the saver's own map has the rest.
    const bool reset = std::exchange(resetSaved_, false);
    Dirty changes = std::exchange(dirty_, {});
    std::map<std::string, DayStat> days = days_;
    saving_ = false;
    writing_ = true;
    lock.unlock();

    if (reset) saved_.clear();
    std::vector<std::shared_ptr<const VocabEntry>> displaced;
    displaced.reserve(changes.size());
    for (auto& [key, e] : changes) {
      auto it = saved_.find(key);
      if (it == saved_.end()) {
        if (e) saved_.emplace(key, std::move(e));
        continue;
      }
      displaced.push_back(std::move(it->second));
      if (e)
        it->second = std::move(e);
      else
        saved_.erase(it);
    }
    std::optional<std::string> text = EncodeFile(
        saved_, [](const Entries::value_type& kv) -> const VocabEntry& { return *kv.second; }, days,
        std::move(buffer));
    base::Status st;
    if (!text) {
      st = base::Fail("生词本编码失败");
    } else {
      st = MkdirAll(DirOf(path_), 0755);
      if (st) st = writeFileAtomic(path_, *text, 0600);
    }
    if (!st) base::Logf("生词本保存失败：{}", st.error().Message());
    // The text's memory serves the next save: freeing and growing a buffer of the
    // whole book each time unmaps and maps memory, which stalls every thread of
    // the process that touches a new page meanwhile (recording lookups included).
    if (text) buffer = std::move(*text);
    text.reset();

    lock.lock();
    for (auto& e : displaced) retired_.push_back(std::move(e));
    if (!changes.empty()) retiredNotes_.push_back(std::move(changes));
    writing_ = false;
    ++writes_;
    cv_.notify_all();
  }
}

void Vocab::Flush() {
  std::unique_lock lock(mu_);
  while (saving_ || writing_) {
    if (saving_ && !flush_) {
      flush_ = true;
      cv_.notify_all();
    }
    cv_.wait(lock);
  }
}

void Vocab::takeRetired(Retired& out) {
  constexpr std::size_t kPerCall = 4;
  for (std::size_t i = 0; i < kPerCall && !retired_.empty(); ++i) {
    out.entries.push_back(std::move(retired_.back()));
    retired_.pop_back();
  }
  for (std::size_t i = 0; i < kPerCall && !retiredNotes_.empty(); ++i) {
    Dirty& notes = retiredNotes_.back();
    out.notes.push_back(notes.extract(notes.begin()));
    if (notes.empty()) retiredNotes_.pop_back();
  }
}

VocabEntry Vocab::Record(std::string_view lang, std::string_view word, std::string_view phonetic,
                         std::string_view meaning, Lookup lookup) {
  Retired trash;  // freed after the lock is released
  std::lock_guard lock(mu_);
  takeRetired(trash);
  std::string key = VocabKey(lang, word);
  auto it = entries_.find(key);
  VocabEntry* created = nullptr;
  if (it == entries_.end()) {
    auto fresh = std::make_shared<VocabEntry>();
    created = fresh.get();
    created->Word = std::string(word);
    created->Lang = std::string(lang);
    created->Added = now_();
    it = entries_.emplace(std::move(key), std::move(fresh)).first;
    touched(it->first, it->second);
  }
  VocabEntry& e = created ? *created : *edit(it);
  if (!phonetic.empty()) e.Phonetic = std::string(phonetic);
  if (!meaning.empty()) e.Meaning = std::string(meaning);
  lookup.Time = now_();
  Lookup last = e.LastLookup();
  // A repeat of the same sentence within a minute (or from a clock that went back)
  // is the same reading, not a new lookup.
  bool repeat = lookup.Sentence == last.Sentence && lookup.Time.Sub(last.Time) <= kRepeatWindow;
  if (!repeat) {
    countUp(e.Count);
    countUp(days_[lookup.Time.DayKey()].Lookups);
    e.Lookups.push_back(std::move(lookup));
    if (e.Lookups.size() > kKeptLookups)
      e.Lookups.erase(e.Lookups.begin(), e.Lookups.end() - kKeptLookups);
  }
  if (e.Count >= 2 && !e.Saved && !e.Known) markForReview(e);
  persist();
  return e;
}

void Vocab::Amend(std::string_view lang, std::string_view word, std::string_view sentence) {
  std::lock_guard lock(mu_);
  VocabEntry* e = find(lang, word);
  if (!e || e->Lookups.empty() || sentence.empty()) return;
  e->Lookups.back().Sentence = std::string(sentence);
  persist();
}

void Vocab::SetMeaning(std::string_view lang, std::string_view word, std::string_view sentence,
                       std::string_view meaning) {
  std::lock_guard lock(mu_);
  VocabEntry* e = find(lang, word);
  if (!e || meaning.empty()) return;
  for (auto l = e->Lookups.rbegin(); l != e->Lookups.rend(); ++l) {
    if (l->Sentence == sentence) {
      l->Meaning = std::string(meaning);
      persist();
      return;
    }
  }
}

void Vocab::SetSaved(std::string_view lang, std::string_view word, bool saved) {
  std::lock_guard lock(mu_);
  VocabEntry* e = find(lang, word);
  if (!e || e->Saved == saved) return;
  if (saved)
    markForReview(*e);
  else
    e->Saved = false;
  persist();
}

void Vocab::SetKnown(std::string_view lang, std::string_view word, bool known) {
  std::lock_guard lock(mu_);
  VocabEntry* e = find(lang, word);
  if (!e) return;
  e->Known = known;
  if (known) e->Saved = false;
  persist();
}

void Vocab::Delete(std::string_view lang, std::string_view word) {
  std::lock_guard lock(mu_);
  std::string key = VocabKey(lang, word);
  if (entries_.erase(key)) touched(key, nullptr);
  persist();
}

void Vocab::Clear() {
  std::unique_lock lock(mu_);
  // A write already past its snapshot would put the old words back after the file
  // is deleted; let it finish first (a pending save, not yet snapshotted, writes
  // the empty book).
  cv_.wait(lock, [&] { return !writing_; });
  entries_.clear();
  days_.clear();
  dirty_.clear();
  resetSaved_ = true;
  changed();
  if (path_.empty()) return;
  // A file this run could not read (or keep aside) is not ours to delete.
  if (auto st = CheckReplaceable(path_); !st)
    base::Logf("生词本删除失败：{}", st.error().Message());
  else if (::unlink(path_.c_str()) != 0 && errno != ENOENT)
    base::Logf("生词本删除失败：{}: {}", path_, std::strerror(errno));
}

std::int64_t Vocab::Version() const {
  std::lock_guard lock(mu_);
  return version_;
}

std::int64_t Vocab::Len() const {
  std::lock_guard lock(mu_);
  return static_cast<std::int64_t>(entries_.size());
}

void Vocab::SetNow(Clock now) {
  std::lock_guard lock(mu_);
  now_ = now ? std::move(now) : Clock(&Time::Now);
}

void Vocab::SetOnChange(std::function<void()> onChange) {
  std::lock_guard lock(mu_);
  onChange_ = onChange ? std::make_shared<const std::function<void()>>(std::move(onChange))
                       : nullptr;
}

std::int64_t Vocab::writesForTest() const {
  std::lock_guard lock(mu_);
  return writes_;
}

}  // namespace zindrel::core
