#include "internal/core/vocab.hpp"

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <set>

#include <nlohmann/json.hpp>
#include <simdjson.h>
#include <unicode/uchar.h>

#include "base/log.hpp"
#include "base/utf8.hpp"
#include "internal/core/dict.hpp"
#include "internal/core/fileio.hpp"
#include "internal/core/jsonread.hpp"
#include "base/jsonwrite.hpp"

namespace zindrel::core {

using base::JSONWriter;

namespace {

constexpr auto kSaveDelay = std::chrono::milliseconds(500);
constexpr std::size_t kKeptLookups = 5;
constexpr std::int64_t kRepeatWindow = 60 * kSecond;
// Changes a save collects without growing its change map.
constexpr std::size_t kDirtyReserve = 4096;

// The saver writes the whole book, which keeps a core busy for a while on a large
// one; lookups recorded meanwhile must not wait for a core it holds. It runs below
// the threads of the interface (it holds the lock it shares with them for a few
// steps only, so being held back there never keeps them waiting).
void lowerSaverPriority() {
#if defined(__APPLE__)
  pthread_set_qos_class_self_np(QOS_CLASS_UTILITY, 0);
#elif defined(__linux__)
  constexpr int kSaverNice = 10;
  const int now = getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
  setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), std::max(now, kSaverNice));
#endif
}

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

// The book straight from the text, without nlohmann's document tree: a book of
// years holds 100 MB of vocab.json, read at start-up, where building every value
// as a tree node and then copying it into an entry doubles the time and the
// memory. simdjson validates the whole text and lays it out flat; the walk below
// copies each value once into its entry. It accepts exactly what DecodeFile
// accepts and gives the same book, but gives up (false) on anything unusual — an
// error of any kind, a key given twice (the tree keeps the last, in key order) —
// and the caller then decodes through the tree, which decides as it always has.
class VocabReader {
 public:
  using Entries = std::map<std::string, std::shared_ptr<const VocabEntry>>;
  using element = simdjson::dom::element;
  using Type = simdjson::dom::element_type;

  VocabReader(Entries& entries, std::map<std::string, DayStat>& days) : entries_(entries), days_(days) {}

  bool Read(const std::string& text) {
    simdjson::dom::parser parser;
    // The parser's buffers, fresh and several times the text's size, are filled
    // in one pass: at 4 KiB a page their faults cost more than the parse itself.
    // (The sizes below are the least the parser allocates for that capacity.)
    if (text.size() >= (std::size_t{4} << 20)) {
      if (parser.allocate(text.size()) || parser.doc.allocate(text.size())) return false;
      AdviseHugePages(parser.implementation->structural_indexes.get(), text.size() * sizeof(uint32_t));
      AdviseHugePages(parser.doc.tape.get(), text.size() * sizeof(uint64_t));
      AdviseHugePages(parser.doc.string_buf.get(), text.size() / 3 * 5);
    }
    element root;
    if (parser.parse(text).get(root)) return false;
    if (root.is_null()) return true;  // an empty book
    simdjson::dom::object top;
    if (root.get(top)) return false;
    bool words = false, days = false;
    for (auto [key, v] : top) {
      if (key == "words") {
        if (std::exchange(words, true)) return false;  // given twice
        if (v.is_null()) continue;
        simdjson::dom::array list;
        if (v.get(list)) return false;
        for (element ev : list) {
          if (ev.is_null()) continue;
          VocabEntry e;
          if (!Entry(ev, e)) return false;
          Insert(std::move(e));
        }
      } else if (key == "days") {
        if (std::exchange(days, true)) return false;
        if (v.is_null()) continue;
        simdjson::dom::object map;
        if (v.get(map)) return false;
        std::set<std::string_view> seen;
        for (auto [day, dv] : map) {
          if (!seen.insert(day).second) return false;
          if (dv.is_null()) continue;
          DayStat d;
          if (!Fields(dv, {"lookups", "reviews"}, [&](int f, element x) {
                return Int(x, f == 0 ? d.Lookups : d.Reviews);
              }))
            return false;
          days_[std::string(day)] = d;
        }
      }
    }
    return true;
  }

 private:
  // Calls field(index of the name, value) for each known key of an object; false
  // when it is not an object, a known key comes twice or field refuses a value.
  template <typename F>
  static bool Fields(element v, std::initializer_list<std::string_view> names, F field) {
    simdjson::dom::object obj;
    if (v.get(obj)) return false;
    std::uint32_t seen = 0;
    for (auto [key, x] : obj) {
      int i = 0;
      for (std::string_view n : names) {
        if (key == n) break;
        ++i;
      }
      if (i == static_cast<int>(names.size())) continue;  // unknown keys are ignored
      if (seen & (1u << i)) return false;
      seen |= 1u << i;
      if (!field(i, x)) return false;
    }
    return true;
  }

  // The reads of jsonread, value for value: null leaves the field as it was.
  static bool String(element v, std::string& out) {
    if (v.is_null()) return true;
    std::string_view s;
    if (v.get(s)) return false;
    out.assign(s);
    return true;
  }
  static bool Int(element v, std::int64_t& out) {
    if (v.is_null()) return true;
    return v.type() == Type::INT64 && !v.get(out);  // larger integers (UINT64) do not fit
  }
  static bool Float(element v, double& out) {
    if (v.is_null()) return true;
    const Type t = v.type();
    if (t == Type::DOUBLE) return !v.get(out);
    std::int64_t i;
    if (t == Type::INT64 && !v.get(i)) return out = static_cast<double>(i), true;
    std::uint64_t u;
    if (t == Type::UINT64 && !v.get(u)) return out = static_cast<double>(u), true;
    return false;
  }
  static bool Bool(element v, bool& out) {
    if (v.is_null()) return true;
    return v.type() == Type::BOOL && !v.get(out);
  }
  static bool TimeOf(element v, Time& out) {
    if (v.is_null()) return true;
    std::string_view s;
    if (v.get(s)) return false;
    auto t = Time::Parse(s);
    if (!t) return false;
    out = *t;
    return true;
  }

  static bool LookupOf(element v, Lookup& l) {
    return Fields(v, {"time", "surface", "sentence", "app", "meaning"}, [&](int f, element x) {
      switch (f) {
        case 0: return TimeOf(x, l.Time);
        case 1: return String(x, l.Surface);
        case 2: return String(x, l.Sentence);
        case 3: return String(x, l.App);
        default: return String(x, l.Meaning);
      }
    });
  }

  static bool Entry(element v, VocabEntry& e) {
    const bool ok = Fields(v,
                           {"word", "lang", "phonetic", "meaning", "lookups", "count", "saved", "known", "due",
                            "interval", "ease", "reps", "lapses", "reviews", "added"},
                           [&](int f, element x) {
                             switch (f) {
                               case 0: return String(x, e.Word);
                               case 1: return String(x, e.Lang);
                               case 2: return String(x, e.Phonetic);
                               case 3: return String(x, e.Meaning);
                               case 4: {
                                 if (x.is_null()) return true;
                                 simdjson::dom::array list;
                                 if (x.get(list)) return false;
                                 for (element lv : list) {
                                   if (lv.is_null()) continue;
                                   Lookup l;
                                   if (!LookupOf(lv, l)) return false;
                                   e.Lookups.push_back(std::move(l));
                                 }
                                 return true;
                               }
                               case 5: return Int(x, e.Count);
                               case 6: return Bool(x, e.Saved);
                               case 7: return Bool(x, e.Known);
                               case 8: return TimeOf(x, e.Due);
                               case 9: return Float(x, e.Interval);
                               case 10: return Float(x, e.Ease);
                               case 11: return Int(x, e.Reps);
                               case 12: return Int(x, e.Lapses);
                               case 13: return Int(x, e.Reviews);
                               default: return TimeOf(x, e.Added);
                             }
                           });
    e.Interval = capSchedule(e.Interval);
    e.Ease = capSchedule(e.Ease);
    return ok;
  }

  void Insert(VocabEntry&& e) {
    std::string key = e.Key();
    auto entry = std::make_shared<const VocabEntry>(std::move(e));
    // The file is in key order: each entry normally goes at the end.
    auto hint = entries_.end();
    if (!entries_.empty() && std::prev(hint)->first >= key) hint = entries_.lower_bound(key);
    if (hint != entries_.end() && hint->first == key) hint->second = std::move(entry);  // a later duplicate wins
    else entries_.emplace_hint(hint, std::move(key), std::move(entry));
  }

  Entries& entries_;
  std::map<std::string, DayStat>& days_;
};

// Decodes vocab.json's text into entries and day records (emptied first), with
// the reader above or through the tree; false when that decoder refuses it.
bool DecodeText(const std::string& text, bool tree, std::map<std::string, std::shared_ptr<const VocabEntry>>& entries,
                std::map<std::string, DayStat>& days) {
  entries.clear(), days.clear();
  if (!tree) return VocabReader(entries, days).Read(text);
  std::map<std::string, VocabEntry> decoded;
  nlohmann::json doc;
  if (!jsonread::Parse(text, doc) || !DecodeFile(doc, decoded, days)) return false;
  for (auto& [key, e] : decoded)
    entries.emplace_hint(entries.end(), key, std::make_shared<const VocabEntry>(std::move(e)));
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

// One entry of the words array as EncodeFile writes it, from its opening brace to
// its closing one; what stands between entries and around them is below.
constexpr std::string_view kWordsStart = "{\n \"words\": [";
constexpr std::string_view kFirstEntry = "\n  ";
constexpr std::string_view kNextEntry = ",\n  ";
constexpr std::string_view kWordsEnd = "\n ]";

// The entry is written into scratch, whose memory serves the next entry too; the
// text returned is in scratch, to be copied out at its exact size: a save encoding
// thousands of changed entries then grows no buffer step by step.
std::optional<std::string_view> EntryText(const VocabEntry& e, std::string& scratch) {
  JSONWriter w(" ", std::move(scratch));
  w.BeginObject();
  w.Key("words");
  w.BeginArray();
  WriteEntry(w, e);
  const bool ok = w.Ok();
  scratch = w.Take();
  if (!ok) return std::nullopt;
  return std::string_view(scratch).substr(kWordsStart.size() + kFirstEntry.size());
}

// A save with at least this many entries to encode (the first one after the book
// was opened encodes them all) writes them into one batch.
constexpr std::size_t kBatchFrom = 256;

}  // namespace

std::optional<std::string> EncodeVocabFile(const std::vector<VocabEntry>& entries,
                                           const std::map<std::string, DayStat>& days) {
  return EncodeFile(entries, [](const VocabEntry& e) -> const VocabEntry& { return e; }, days);
}

std::optional<std::string> ReencodeVocabForTest(const std::string& text, bool tree) {
  std::map<std::string, std::shared_ptr<const VocabEntry>> entries;
  std::map<std::string, DayStat> days;
  if (!DecodeText(text, tree, entries, days)) return std::nullopt;
  auto text2 = EncodeFile(
      entries, [](const auto& kv) -> const VocabEntry& { return *kv.second; }, days);
  return text2 ? text2 : std::optional<std::string>("(cannot be written)");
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

Vocab::Vocab(Place at, std::size_t bound)
    : place_(std::move(at)), path_(place_.path()), bound_(bound), now_(&Time::Now) {
  cbWorker_ = std::thread([this] { callbackLoop(); });
  if (path_.empty()) return;
  dirty_.reserve(kDirtyReserve);
  saver_ = std::thread([this] { saverLoop(); });
  // The saver waits for a first change; nothing can change before the constructor returns.
  std::lock_guard lock(mu_);
  Entries entries;
  std::map<std::string, DayStat> days;
  const bool loaded = StateLoad::Loaded == LoadStateFile(place_, [&](const std::string& text) {
    openedBytes_ = text.size();
    // Damaged, hostile or merely unusual text: the tree decides, as it always has.
    return DecodeText(text, false, entries, days) || DecodeText(text, true, entries, days);
  }, Links::Follow, bound_);
  if (loaded) {
    entries_ = std::move(entries);
    for (const auto& [key, e] : entries_) saved_.emplace_hint(saved_.end(), key, SavedEntry{e, {}, {}});
    days_ = std::move(days);
    savedDays_ = days_;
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

std::unique_ptr<Vocab> OpenVocab(Place at, std::size_t bound) {
  return std::make_unique<Vocab>(std::move(at), bound);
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

void Vocab::countDay(const std::string& key, std::int64_t DayStat::*counter) {
  DayStat& d = days_[key];
  countUp(d.*counter);
  if (!path_.empty()) dirtyDays_.insert_or_assign(key, d);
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

// Entries keep their text from the save before unless they changed since: a save
// encodes only the changed ones and writes the rest as they were, so the saver
// spends little time on a core beside the lookups recorded meanwhile.
base::Status Vocab::writeSaved() {
  std::optional<std::string> frame = EncodeFile(
      std::vector<VocabEntry>{}, [](const VocabEntry& e) -> const VocabEntry& { return e; }, savedDays_);
  const std::size_t empty = frame ? frame->find("[]") : std::string::npos;
  if (empty == std::string::npos) return base::Fail("生词本编码失败");
  std::vector<std::string_view>& pieces = pieces_;
  pieces.clear();
  pieces.reserve(2 * saved_.size() + 3);
  const std::string_view text(*frame);
  if (saved_.empty()) {
    pieces.push_back(text);
  } else {
    if (auto st = encodeBatch(); !st) return st;
    pieces.push_back(text.substr(0, empty + 1));
    for (auto& [key, s] : saved_) {
      if (s.text.empty()) {
        std::optional<std::string_view> t = EntryText(*s.entry, entryBuffer_);
        if (!t) return base::Fail("生词本编码失败");
        auto own = std::make_shared<const std::string>(*t);
        s.text = *own;
        s.store = std::move(own);
      }
      pieces.push_back(pieces.size() == 1 ? kFirstEntry : kNextEntry);
      pieces.push_back(s.text);
    }
    pieces.push_back(kWordsEnd);
    pieces.push_back(text.substr(empty + 2));
  }
  // Never more than the reader takes back: a full book keeps the file it has (see
  // OpenVocab).
  base::Status st = writeFileAtomic(place_, pieces, 0600, Links::Follow, bound_);
  if (!st && st.error().Is(ErrFileTooLarge)) {
    if (!std::exchange(full_, true))
      base::Logf("生词本已满：{} 超过 {} 字节的上限。已保存的内容不变，最新的改动暂不保存；删除一些单词后会一并保存",
                 path_, bound_);
    return {};
  }
  if (st && std::exchange(full_, false)) base::Logf("生词本已腾出空间，暂存的改动已保存到 {}", path_);
  return st;
}

// The first save after the book was opened encodes every entry. One string each
// would grow the saver's heap a little at a time, tens of thousands of times, and
// each growth changes the address space under the lock that the page faults of the
// recording threads take (the saver, running below them, may hold it while it waits
// for a core). So a save with many entries to encode writes them all into one
// buffer, reserved once from the size of the file they were read from, and the
// entries' texts lie in it. The buffer goes when the last of them has changed.
base::Status Vocab::encodeBatch() {
  std::size_t missing = 0;
  for (const auto& [key, s] : saved_) missing += s.text.empty();
  if (missing < kBatchFrom) return {};
  auto batch = std::make_shared<std::string>();
  // The file less its frame, plus room for entries changed since it was read.
  batch->reserve(openedBytes_ * missing / saved_.size() + missing * 64);
  std::vector<std::pair<std::size_t, std::size_t>>& at = batchAt_;  // offset and length of each
  at.clear();
  at.reserve(missing);
  for (const auto& [key, s] : saved_) {
    if (!s.text.empty()) continue;
    std::optional<std::string_view> t = EntryText(*s.entry, entryBuffer_);
    if (!t) return base::Fail("生词本编码失败");
    at.emplace_back(batch->size(), t->size());
    batch->append(*t);
  }
  // Views only now: appending may have moved the buffer.
  std::shared_ptr<const std::string> store = std::move(batch);
  std::size_t i = 0;
  for (auto& [key, s] : saved_) {
    if (!s.text.empty()) continue;
    s.text = std::string_view(*store).substr(at[i].first, at[i].second);
    s.store = store;
    ++i;
  }
  return {};
}

// One saver thread for the life of the book, so writes never overlap (an older
// snapshot can never land after a newer one) and Flush can wait for the write itself.
void Vocab::saverLoop() {
  lowerSaverPriority();
  Dirty spare;
  spare.reserve(kDirtyReserve);
  std::unique_lock lock(mu_);
  for (;;) {
    cv_.wait(lock, [&] { return saving_ || stop_; });
    if (!saving_) return;
    // Changes made during the delay find saving_ set and join this write.
    cv_.wait_until(lock, pendingSince_ + kSaveDelay, [&] { return stop_ || flush_; });
    flush_ = false;
    // Only what changed since the last snapshot: the saver's own map has the rest.
    const bool reset = std::exchange(resetSaved_, false);
    // The next changes go into a map the saver sized beforehand, so that no
    // recording thread rehashes a growing map while it holds the lock.
    Dirty changes = std::exchange(dirty_, std::move(spare));
    std::map<std::string, DayStat> days = std::exchange(dirtyDays_, {});  // changed days only
    saving_ = false;
    writing_ = true;
    lock.unlock();

    if (reset) saved_.clear(), savedDays_.clear();
    for (auto& [key, d] : days) savedDays_.insert_or_assign(key, d);
    std::vector<std::shared_ptr<const VocabEntry>> displaced;
    displaced.reserve(changes.size());
    for (auto& [key, e] : changes) {
      auto it = saved_.find(key);
      if (it == saved_.end()) {
        if (e) saved_.emplace(key, SavedEntry{std::move(e), {}, {}});
        continue;
      }
      displaced.push_back(std::move(it->second.entry));
      if (e)
        it->second = SavedEntry{std::move(e), {}, {}};
      else
        saved_.erase(it);
    }
    base::Status st = writeSaved();
    if (!st) base::Logf("生词本保存失败：{}", st.error().Message());
    spare = Dirty();
    spare.reserve(std::max(kDirtyReserve, 2 * changes.size()));

    lock.lock();
    if (!displaced.empty()) retired_.push_back(std::move(displaced));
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
  // As many as a record allocates (one entry copy, one change note): freeing more
  // leaves the surplus of small blocks in the allocator's fast lists, and the
  // allocation that next sweeps them (any block of a kilobyte or more, such as a
  // lookup list growing) would walk tens of thousands of them while a recording
  // thread waits. Each change displaces at most one entry and note, so the
  // backlog still never outgrows one save's.
  constexpr std::size_t kPerCall = 1;
  for (std::size_t i = 0; i < kPerCall && !retired_.empty(); ++i) {
    auto& batch = retired_.back();
    out.entries.push_back(std::move(batch.back()));
    batch.pop_back();
    if (batch.empty()) retired_.pop_back();
  }
  for (std::size_t i = 0; i < kPerCall && !retiredNotes_.empty(); ++i) {
    Dirty& notes = retiredNotes_.back();
    out.notes.push_back(notes.extract(notes.begin()));
    if (notes.empty()) retiredNotes_.pop_back();
  }
}

static_assert(kMaxMeaning == Dict::kMaxRecordBytes, "a meaning is bounded as a dictionary's sense is");

std::string_view BookMeaning(std::string_view meaning) {
  return meaning.substr(0, base::utf8::WholePrefix(meaning, kMaxMeaning));
}

VocabEntry Vocab::Record(std::string_view lang, std::string_view word, std::string_view phonetic,
                         std::string_view meaning, Lookup lookup) {
  Retired trash;  // freed after the lock is released
  std::shared_ptr<const VocabEntry> result;
  std::unique_lock lock(mu_);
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
  if (!meaning.empty()) e.Meaning = std::string(BookMeaning(meaning));
  lookup.Time = now_();
  Lookup last = e.LastLookup();
  // A repeat of the same sentence within a minute (or from a clock that went back)
  // is the same reading, not a new lookup.
  bool repeat = lookup.Sentence == last.Sentence && lookup.Time.Sub(last.Time) <= kRepeatWindow;
  if (!repeat) {
    countUp(e.Count);
    countDay(lookup.Time.DayKey(), &DayStat::Lookups);
    if (e.Lookups.size() >= kKeptLookups) {
      // The oldest gives way in place: the copy's list has no room to spare, and
      // growing it would ask the allocator for a block large enough to make it
      // sort its free lists first, with the book's lock held.
      e.Lookups.erase(e.Lookups.begin(), e.Lookups.end() - (kKeptLookups - 1));
    }
    e.Lookups.push_back(std::move(lookup));
  }
  if (e.Count >= 2 && !e.Saved && !e.Known) markForReview(e);
  persist();
  // The entry in the book never changes again (a later change puts a copy in its
  // place), so the copy handed out is made after the lock is released.
  result = it->second;
  lock.unlock();
  return *result;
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
      l->Meaning = std::string(BookMeaning(meaning));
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
  dirtyDays_.clear();
  resetSaved_ = true;
  changed();
  if (path_.empty()) return;
  // Through a link the book is emptied where it leads rather than deleted there.
  if (auto st = RemoveStateFile(place_, Links::Follow, EncodeVocabFile({}, {}).value_or("")); !st)
    base::Logf("生词本删除失败：{}", st.error().Message());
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

Time Vocab::Now() const {
  Clock now;
  {
    std::lock_guard lock(mu_);
    now = now_;
  }
  return now();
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
