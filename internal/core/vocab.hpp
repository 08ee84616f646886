#pragma once
// The vocabulary book: one entry per word and language, the newest lookups of each
// word with their sentences, per-day counters, review marks and the review
// schedule. It lives in memory and is written to vocab.json by a background saver
// that gathers the changes of half a second into one write. The book never reports
// I/O errors (it logs them); an empty path makes a memory-only book. Callers always
// get copies.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "internal/core/clock.hpp"
#include "internal/core/fileio.hpp"

namespace zindrel::core {

// One recorded lookup.
struct Lookup {
  core::Time Time;       // set by the book when recorded
  std::string Surface;   // the form in which the word appeared
  std::string Sentence;  // the sentence in which it appeared
  std::string App;       // the application it was looked up in
  std::string Meaning;   // the meaning in this sentence, noted later

  bool operator==(const Lookup&) const = default;
};

// The counters of one calendar day.
struct DayStat {
  std::int64_t Lookups = 0;
  std::int64_t Reviews = 0;

  bool operator==(const DayStat&) const = default;
};

enum class VocabStatus : std::int64_t { New = 0, Learning = 1, Due = 2, Known = 3 };

// The answer to one review. Other values change nothing but a zero Ease.
enum Grade : std::int64_t { GradeAgain = 0, GradeHard = 1, GradeGood = 2 };

struct VocabEntry {
  std::string Word;      // as given when the entry was created (case kept)
  std::string Lang;      // language code (a Language's Code), opaque here
  std::string Phonetic;  // last non-empty value recorded
  std::string Meaning;   // last non-empty value recorded
  std::vector<Lookup> Lookups;  // oldest first, the newest 5 kept
  std::int64_t Count = 0;       // counted lookups
  bool Saved = false;           // marked for review
  bool Known = false;           // marked as known
  core::Time Due;               // next review; meaningful while Saved
  double Interval = 0;          // review interval in days
  double Ease = 0;              // ease factor of the schedule
  std::int64_t Reps = 0;        // good answers since the last "again"
  std::int64_t Lapses = 0;      // "again" answers
  std::int64_t Reviews = 0;     // reviews given
  core::Time Added;             // when the entry was created

  // lang, a NUL byte, and the word lower-cased with the simple mapping.
  std::string Key() const;
  // The newest lookup, or an empty one (zero time) when there is none.
  Lookup LastLookup() const;
  VocabStatus Status(const core::Time& now) const;
  // The entry as it would be after answering grade at now; changes nothing else.
  VocabEntry Schedule(Grade grade, const core::Time& now) const;
  // The latest sentence with the word blanked out, and whether it was.
  std::pair<std::string, bool> Cloze() const;

  bool operator==(const VocabEntry&) const = default;
};

// The entry key of a word in a language.
std::string VocabKey(std::string_view lang, std::string_view word);

// Adds one to a counter of the book. Counters read from a file may hold any value;
// the largest one stays where it is rather than overflowing.
inline void countUp(std::int64_t& n) {
  if (n < std::numeric_limits<std::int64_t>::max()) ++n;
}

// Review intervals (days) and ease factors are kept within the longest span a due
// date can be moved by (the largest duration, in whole days): a file or a run of
// good answers must never make them infinite, which vocab.json cannot hold.
inline constexpr double kMaxScheduleDays =
    static_cast<double>(std::numeric_limits<std::int64_t>::max() / (24 * kHour));
inline double capSchedule(double v) {
  if (v != v) return 0;  // NaN
  return v > kMaxScheduleDays ? kMaxScheduleDays : v < -kMaxScheduleDays ? -kMaxScheduleDays : v;
}

struct VocabStats {
  std::int64_t Total = 0;
  std::int64_t New = 0;
  std::int64_t Learning = 0;  // learning or due
  std::int64_t Due = 0;
  std::int64_t Known = 0;
  std::vector<DayStat> Days;  // 14 records: 13 days ago first, today last
  std::int64_t Streak = 0;    // consecutive active days up to today (or yesterday)
};

// The longest meaning the book keeps, in bytes, whoever gives it: a dictionary's
// meaning is one sense of a record, which the reader cuts at Dict::kMaxRecordBytes,
// and a meaning a model noted in context is held to the same.
inline constexpr std::size_t kMaxMeaning = std::size_t{64} << 10;
// meaning cut to kMaxMeaning bytes, whole characters.
std::string_view BookMeaning(std::string_view meaning);

class Vocab {
 public:
  // Opens the book (see OpenVocab). bound is the most bytes the file is read and
  // written (kMaxBookFile; smaller in tests).
  explicit Vocab(Place at, std::size_t bound = kMaxBookFile);
  // Writes a pending save at once, then stops the saver; change callbacks already
  // queued run before the worker stops.
  ~Vocab();
  Vocab(const Vocab&) = delete;
  Vocab& operator=(const Vocab&) = delete;

  // Records one lookup (its Time is set here) and returns the entry after it.
  VocabEntry Record(std::string_view lang, std::string_view word, std::string_view phonetic,
                    std::string_view meaning, Lookup lookup);
  // Replaces the sentence of the latest lookup with a fuller one found later.
  void Amend(std::string_view lang, std::string_view word, std::string_view sentence);
  // Notes the in-context meaning on the newest lookup with that sentence (its first
  // kMaxMeaning bytes, as Record keeps of a dictionary's).
  void SetMeaning(std::string_view lang, std::string_view word, std::string_view sentence,
                  std::string_view meaning);
  void SetSaved(std::string_view lang, std::string_view word, bool saved);
  void SetKnown(std::string_view lang, std::string_view word, bool known);
  void Delete(std::string_view lang, std::string_view word);
  // Empties the book and deletes its file (after a write in progress has ended);
  // through a link, the file it leads to is saved as an empty book instead.
  void Clear();
  std::int64_t Version() const;
  std::int64_t Len() const;
  // Returns once no save is pending or being written. A pending save is written
  // right away instead of after the rest of its half second.
  void Flush();

  // Review: the word's new due time, or the zero time when it is not in the book.
  core::Time Review(std::string_view lang, std::string_view word, Grade grade);
  std::vector<VocabEntry> Due() const;  // due now, earliest first
  std::int64_t DueCount() const;
  std::vector<VocabEntry> All() const;  // most recently looked up first
  VocabStats Stats() const;

  // The book's clock (the system clock until set), and its time now.
  void SetNow(Clock now);
  Time Now() const;
  // Called on a worker thread after every change; the book never waits for it and
  // holds no lock while it runs, so it may call back into the book.
  void SetOnChange(std::function<void()> onChange);

  // Saves finished, whether or not the write succeeded (for tests).
  std::int64_t writesForTest() const;

 private:
  using Callback = std::shared_ptr<const std::function<void()>>;
  using Entries = std::map<std::string, std::shared_ptr<const VocabEntry>>;

  // The entry to change, or nullptr when the word is not in the book. It is a
  // fresh copy already in the book's place (see entries_).
  VocabEntry* find(std::string_view lang, std::string_view word);
  VocabEntry* edit(Entries::iterator it);
  // Notes the entry now under key (null: it went) for the saver's next snapshot.
  void touched(const std::string& key, std::shared_ptr<const VocabEntry> entry);
  void markForReview(VocabEntry& e);
  void changed();
  void persist();
  void saverLoop();
  void callbackLoop();

  mutable std::mutex mu_;
  std::condition_variable cv_;  // saver state changes (saving_, writing_, stop_, flush_)
  const Place place_;  // the book's file, in the folder handed to it
  std::string path_;
  // Entries never change once in the map: a change puts an edited copy in place
  // (see edit) and notes it in dirty_, so the snapshot only swaps that map
  // out and never searches the book under the lock. The saver keeps its own map of the
  // same entries (saved_, its thread's alone) and its snapshot takes only the
  // entries changed since the last one, so the lookups that record words never
  // wait for a copy of the book, however large it is.
  Entries entries_;
  using Dirty = std::unordered_map<std::string, std::shared_ptr<const VocabEntry>>;
  Dirty dirty_;
  // What the saver let go of: entries it replaced in saved_ and its spent change
  // notes. They were allocated by the threads that changed the book; the saver
  // freeing thousands of them at once would flood the allocator's shared lists,
  // and the next allocation of a recording thread would pay for sorting them all.
  // Each record frees one entry and one note instead (takeRetired).
  // Each save's displaced entries are one batch, handed over whole.
  std::vector<std::vector<std::shared_ptr<const VocabEntry>>> retired_;
  std::vector<Dirty> retiredNotes_;
  struct Retired {
    std::vector<std::shared_ptr<const VocabEntry>> entries;
    std::vector<Dirty::node_type> notes;
  };
  // Moves a retired entry and note into out, to be freed once the lock is released.
  void takeRetired(Retired& out);
  bool resetSaved_ = false;  // the book was emptied: the saver's map is too
  // An entry as last saved, with its text in the file (empty until a save encodes
  // it). The text is in store: the entry's own string, or one shared by every entry
  // that a save encoded in a batch (see writeSaved).
  struct SavedEntry {
    std::shared_ptr<const VocabEntry> entry;
    std::shared_ptr<const std::string> store;
    std::string_view text;
  };
  std::map<std::string, SavedEntry> saved_;
  // Writes saved_ and savedDays_ to the file (the saver's thread).
  base::Status writeSaved();
  // The size of the file the book was opened from: the first save, which encodes
  // every entry, sizes its batch by it.
  std::size_t openedBytes_ = 0;
  const std::size_t bound_;
  bool full_ = false;  // the last save was refused as past bound_ (the saver's own)
  // The saver's working memory, kept from save to save (its thread's alone): the
  // buffer each changed entry is encoded in, and the list of the file's pieces.
  std::string entryBuffer_;
  std::vector<std::string_view> pieces_;
  // Encodes the entries without text into one shared buffer when there are many.
  base::Status encodeBatch();
  std::vector<std::pair<std::size_t, std::size_t>> batchAt_;  // its scratch
  std::map<std::string, DayStat> days_;
  // The days counted since the last snapshot, and the saver's own copy of every
  // day (its thread's alone): a snapshot copies only the days that changed.
  std::map<std::string, DayStat> dirtyDays_;
  std::map<std::string, DayStat> savedDays_;
  // Adds one to a counter of the day under key and notes the day for the saver.
  void countDay(const std::string& key, std::int64_t DayStat::*counter);
  bool saving_ = false;
  bool writing_ = false;
  bool flush_ = false;
  bool stop_ = false;
  std::chrono::steady_clock::time_point pendingSince_;
  std::int64_t version_ = 0;
  std::int64_t writes_ = 0;
  Clock now_;
  Callback onChange_;
  std::thread saver_;

  std::mutex cbMu_;
  std::condition_variable cbCv_;
  std::deque<Callback> cbQueue_;
  bool cbStop_ = false;
  std::thread cbWorker_;
};

// Reads the file when there is one; never fails. A missing file gives an empty
// book; one that cannot be read or decoded is kept aside (logged) and gives an
// empty book.
//
// A full book: a save that would make the file larger than bound (what the reader
// takes back, kMaxBookFile) is not written. The file on disk stays the last book
// saved, whole and readable at the next start; the log says the book is full and
// that the newest changes wait until words are deleted; the book in memory keeps
// them, and the first save after words are deleted (or the book is emptied) writes
// them too, once the file fits again.
std::unique_ptr<Vocab> OpenVocab(Place at, std::size_t bound = kMaxBookFile);

// vocab.json's text for entries in key order and day records; nullopt when a
// value cannot be written (a time outside years 0..9999, a NaN).
std::optional<std::string> EncodeVocabFile(const std::vector<VocabEntry>& entries,
                                           const std::map<std::string, DayStat>& days);

// vocab.json's text decoded by the streaming reader (tree false) or through a
// document tree, and written again; nullopt when that decoder refuses the text
// (for tests: both must agree wherever the streaming one accepts).
std::optional<std::string> ReencodeVocabForTest(const std::string& text, bool tree);

}  // namespace zindrel::core
