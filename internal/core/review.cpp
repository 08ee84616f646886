#include "internal/core/review.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <unicode/uchar.h>

#include "base/utf8.hpp"

namespace zindrel::core {

namespace {

constexpr double kMinEase = 1.3;
constexpr double kStartEase = 2.5;
constexpr std::int64_t kAgainDelay = 10 * kMinute;

// Days as a duration: days × 24 h in floating point, truncated to nanoseconds.
std::int64_t DaysToDuration(double days) {
  double ns = days * static_cast<double>(24 * kHour);
  if (std::isnan(ns)) return 0;
  if (ns >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
  if (ns <= -9.2e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(ns);
}

bool IsASCIIAlnum(char32_t r) {
  return (r >= 'a' && r <= 'z') || (r >= 'A' && r <= 'Z') || (r >= '0' && r <= '9');
}

// Letters of scripts written with spaces; ideographs, kana and Hangul (U+2E80 up)
// need no spaces around a word.
bool IsWordChar(char32_t r) {
  return r < 0x2E80 && (r == '\'' || r == '-' || IsASCIIAlnum(r) || r > 0x7F);
}

// The blank stretches over the rest of an inflected form, but not over ' or -.
bool ExtendsBlank(char32_t r) { return r < 0x2E80 && (IsASCIIAlnum(r) || r > 0x7F); }

// Due for review: marked and due by now. Unlike the state "due" of Status, this
// ignores Known (a file may hold an entry with both marks).
bool IsDue(const VocabEntry& e, const Time& now) { return e.Saved && !(e.Due > now); }

// LastLookup().Time without copying the lookup's texts; sorting calls it often.
Time LastLookupTime(const VocabEntry& e) {
  return e.Lookups.empty() ? Time{} : e.Lookups.back().Time;
}

char32_t Fold(char32_t r) {
  return static_cast<char32_t>(u_foldCase(static_cast<UChar32>(r), U_FOLD_CASE_DEFAULT));
}

std::string Clean(std::string s) {
  for (char& c : s)
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  return s;
}

}  // namespace

VocabEntry VocabEntry::Schedule(Grade grade, const Time& now) const {
  VocabEntry e = *this;
  if (e.Ease == 0) e.Ease = kStartEase;
  switch (grade) {
    case GradeAgain:
      e.Ease = std::max(kMinEase, e.Ease - 0.2);
      e.Interval = 0;
      e.Reps = 0;
      countUp(e.Lapses);
      e.Due = now.Add(kAgainDelay);
      break;
    case GradeHard:
      e.Ease = std::max(kMinEase, e.Ease - 0.15);
      e.Interval = capSchedule(e.Reps == 0 ? 0.5 : std::max(1.0, 1.2 * e.Interval));
      e.Due = now.Add(DaysToDuration(e.Interval));
      break;
    case GradeGood:
      if (e.Reps == 0)
        e.Interval = 1;
      else if (e.Reps == 1)
        e.Interval = 3;
      else
        e.Interval = std::round(e.Interval * e.Ease);  // halves away from zero
      countUp(e.Reps);
      e.Interval = capSchedule(e.Interval);
      e.Due = now.Add(DaysToDuration(e.Interval));
      break;
  }
  e.Interval = capSchedule(e.Interval);
  e.Ease = capSchedule(e.Ease);
  return e;
}

std::pair<std::string, bool> Cloze(std::string_view sentence, std::string_view word) {
  if (word.empty()) return {std::string(sentence), false};
  struct Rune {
    char32_t r;
    std::size_t off;  // byte offset in sentence
  };
  std::vector<Rune> s;
  for (std::size_t i = 0; i < sentence.size();) {
    auto d = base::utf8::DecodeRune(sentence, i);
    s.push_back({d.rune, i});
    i += d.width;
  }
  std::u32string w = base::utf8::Decode(word);
  for (char32_t& r : w) r = Fold(r);
  const std::size_t n = w.size();

  auto matchesAt = [&](std::size_t i) {
    for (std::size_t k = 0; k < n; ++k)
      if (Fold(s[i + k].r) != w[k]) return false;
    return true;
  };
  std::size_t any = std::string::npos, whole = std::string::npos;
  for (std::size_t i = 0; i + n <= s.size(); ++i) {
    if (!matchesAt(i)) continue;
    if (any == std::string::npos) any = i;
    bool before = i > 0 && IsWordChar(s[i - 1].r);
    bool after = i + n < s.size() && IsWordChar(s[i + n].r);
    if (!before && !after) {
      whole = i;
      break;
    }
  }
  std::size_t at = whole != std::string::npos ? whole : any;
  if (at == std::string::npos) return {std::string(sentence), false};
  std::size_t end = at + n;
  while (end < s.size() && ExtendsBlank(s[end].r)) ++end;
  std::size_t from = s[at].off;
  std::size_t to = end < s.size() ? s[end].off : sentence.size();
  std::string out(sentence.substr(0, from));
  out += "____";
  out += sentence.substr(to);
  return {std::move(out), true};
}

std::pair<std::string, bool> VocabEntry::Cloze() const {
  Lookup last = LastLookup();
  if (last.Sentence.empty()) return {"", false};
  if (!last.Surface.empty()) {
    auto r = core::Cloze(last.Sentence, last.Surface);
    if (r.second) return r;
  }
  return core::Cloze(last.Sentence, Word);
}

std::string ExportTSV(const std::vector<VocabEntry>& entries) {
  std::string out = "#separator:tab\n#html:false\n#columns:正面\t背面\t标签\n";
  for (const VocabEntry& e : entries) {
    Lookup last = e.LastLookup();
    auto [cloze, ok] = e.Cloze();
    std::string front = ok ? cloze : e.Word;
    const std::string& meaning = last.Meaning.empty() ? e.Meaning : last.Meaning;
    std::string back = e.Word;
    if (!e.Phonetic.empty()) back += " /" + e.Phonetic + "/";
    if (!meaning.empty()) back += " — " + meaning;
    if (!last.Sentence.empty()) back += " ｜ " + last.Sentence;
    out += Clean(std::move(front));
    out += '\t';
    out += Clean(std::move(back));
    out += "\tzindrel ";
    out += e.Lang;
    out += '\n';
  }
  return out;
}

// ---- review operations of the book

Time Vocab::Review(std::string_view lang, std::string_view word, Grade grade) {
  std::lock_guard lock(mu_);
  VocabEntry* e = find(lang, word);
  if (!e) return Time{};
  Time now = now_();
  *e = e->Schedule(grade, now);
  countUp(e->Reviews);
  countDay(now.DayKey(), &DayStat::Reviews);
  persist();
  return e->Due;
}

std::vector<VocabEntry> Vocab::Due() const {
  std::lock_guard lock(mu_);
  Time now = now_();
  std::vector<VocabEntry> out;
  for (const auto& [key, e] : entries_)
    if (IsDue(*e, now)) out.push_back(*e);
  // Stable over the key order of the map, so equal due times come out by key.
  std::stable_sort(out.begin(), out.end(),
                   [](const VocabEntry& a, const VocabEntry& b) { return a.Due < b.Due; });
  return out;
}

std::int64_t Vocab::DueCount() const {
  std::lock_guard lock(mu_);
  Time now = now_();
  std::int64_t n = 0;
  for (const auto& [key, e] : entries_)
    if (IsDue(*e, now)) ++n;
  return n;
}

std::vector<VocabEntry> Vocab::All() const {
  std::lock_guard lock(mu_);
  std::vector<VocabEntry> out;
  out.reserve(entries_.size());
  for (const auto& [key, e] : entries_) out.push_back(*e);
  // Newest lookup first; the map's key order settles ties.
  std::stable_sort(out.begin(), out.end(), [](const VocabEntry& a, const VocabEntry& b) {
    return LastLookupTime(a) > LastLookupTime(b);
  });
  return out;
}

VocabStats Vocab::Stats() const {
  std::lock_guard lock(mu_);
  Time now = now_();
  VocabStats st;
  for (const auto& [key, e] : entries_) {
    ++st.Total;
    switch (e->Status(now)) {
      case VocabStatus::New: ++st.New; break;
      case VocabStatus::Learning: ++st.Learning; break;
      case VocabStatus::Due: ++st.Learning, ++st.Due; break;
      case VocabStatus::Known: ++st.Known; break;
    }
  }
  auto dayOf = [&](std::int64_t day) {
    auto it = days_.find(DayKeyOfDays(day));
    return it == days_.end() ? DayStat{} : it->second;
  };
  auto active = [&](std::int64_t day) {
    DayStat d = dayOf(day);
    // Wide enough for any two counters read from a file.
    return static_cast<__int128>(d.Lookups) + d.Reviews > 0;
  };
  const std::int64_t today = LocalDays(now);
  for (std::int64_t i = 13; i >= 0; --i) st.Days.push_back(dayOf(today - i));
  std::int64_t day = active(today) ? today : today - 1;
  while (active(day)) {
    ++st.Streak;
    --day;
  }
  return st;
}

}  // namespace zindrel::core
