#include "base/files/journal.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/files/folder.hpp"
#include "base/files/inside.hpp"
#include "base/files/leftovers.hpp"
#include "base/files/replace.hpp"
#include "base/files/root.hpp"

namespace base {

namespace {

std::mutex journalMu;
std::shared_ptr<Level>& journalLevel() {
  static auto* at = new std::shared_ptr<Level>;  // writers may still note at exit
  return *at;
}

// A note's name: "temp-<16 hex digits>"; anything else in the folder is no note.
constexpr std::string_view kNotePrefix = "temp-";
// A note is one short line; more is no note of this program's.
constexpr std::size_t kMaxNote = 8192;

std::string hexOf(std::string_view s) {
  std::string out;
  out.reserve(s.size() * 2);
  for (unsigned char c : s) out += fmt::format("{:02x}", c);
  return out;
}

std::optional<std::string> unhex(std::string_view h) {
  if (h.size() % 2 != 0) return std::nullopt;
  std::string out;
  out.reserve(h.size() / 2);
  for (std::size_t i = 0; i < h.size(); i += 2) {
    unsigned v = 0;
    auto [p, ec] = std::from_chars(h.data() + i, h.data() + i + 2, v, 16);
    if (ec != std::errc() || p != h.data() + i + 2) return std::nullopt;
    out += static_cast<char>(v);
  }
  return out;
}

// When name in dir was made (seconds and nanoseconds), none where the file system
// does not tell. An inode number freed by the temporary's removal is soon given to
// the next file made, which may be the user's at the same name: the time it was
// made tells the two apart.
struct birth {
  std::int64_t sec = 0;
  std::uint32_t nsec = 0;
  friend bool operator==(const birth&, const birth&) = default;
};
// What a name in dir holds, by one look that follows no link: its kind, size, names
// and owner with the time it was made, so that no swap between two looks can pair one
// file's identity with another's birth. Name "" looks at dir itself, an open file.
struct looked {
  struct stat st {};
  birth born;
};
std::optional<looked> lookAt(int dir, const std::string& name) {
  looked out;
#ifdef STATX_BTIME
  struct statx sx {};
  const int flags = AT_SYMLINK_NOFOLLOW | (name.empty() ? AT_EMPTY_PATH : 0);
  if (::statx(dir, name.c_str(), flags, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) return std::nullopt;
  out.st.st_dev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
  out.st.st_ino = sx.stx_ino;
  out.st.st_mode = sx.stx_mode;
  out.st.st_nlink = sx.stx_nlink;
  out.st.st_uid = sx.stx_uid;
  out.st.st_size = static_cast<off_t>(sx.stx_size);
  if (sx.stx_mask & STATX_BTIME) out.born = {sx.stx_btime.tv_sec, sx.stx_btime.tv_nsec};
#else
  const int rc = name.empty() ? ::fstat(dir, &out.st) : ::fstatat(dir, name.c_str(), &out.st, AT_SYMLINK_NOFOLLOW);
  if (rc != 0) return std::nullopt;
#ifdef __APPLE__
  out.born = {out.st.st_birthtimespec.tv_sec, static_cast<std::uint32_t>(out.st.st_birthtimespec.tv_nsec)};
#endif
#endif
  return out;
}

// "zr-temp 2 <folder dev> <folder ino> <file dev> <file ino> <made s> <made ns> <name>
// <folder path>\n", the name and path in hex, the file's identity and the time it
// was made 0 until it is made (the time 0 too where the file system has none).
std::string noteText(const Folder& folder, const std::string& name, std::optional<looked> made) {
  const FileID dir = folder.ID().value_or(FileID{});
  const FileID file = made ? IDOf(made->st) : FileID{};
  const birth born = made ? made->born : birth{};
  return fmt::format("zr-temp 2 {} {} {} {} {} {} {} {}\n", dir.dev, dir.ino, file.dev, file.ino, born.sec,
                     born.nsec, hexOf(name), hexOf(folder.path()));
}

struct note {
  FileID dir, file;
  birth born;
  std::string name, path;
};

template <typename T>
bool number(std::string_view w, T& out) {
  auto [p, ec] = std::from_chars(w.data(), w.data() + w.size(), out);
  return ec == std::errc() && p == w.data() + w.size();
}

// The note a text holds: its first line whole, every field well formed; a torn or
// foreign text none.
std::optional<note> parseNote(std::string_view text) {
  const std::size_t end = text.find('\n');
  if (end == std::string_view::npos) return std::nullopt;
  std::string_view line = text.substr(0, end);
  std::vector<std::string_view> w;
  while (!line.empty() && w.size() <= 10) {
    const std::size_t sp = line.find(' ');
    w.push_back(line.substr(0, sp));
    line = sp == std::string_view::npos ? std::string_view() : line.substr(sp + 1);
  }
  if (w.size() != 10 || w[0] != "zr-temp" || w[1] != "2") return std::nullopt;
  note n;
  if (!number(w[2], n.dir.dev) || !number(w[3], n.dir.ino) || !number(w[4], n.file.dev) ||
      !number(w[5], n.file.ino) || !number(w[6], n.born.sec) || !number(w[7], n.born.nsec))
    return std::nullopt;
  auto name = unhex(w[8]), path = unhex(w[9]);
  if (!name || !path || name->empty() || name->find('/') != std::string::npos || *name == "." || *name == ".." ||
      path->empty() || name->find('\0') != std::string::npos || path->find('\0') != std::string::npos)
    return std::nullopt;
  n.name = std::move(*name);
  n.path = std::move(*path);
  return n;
}

bool lowerHex(std::string_view s) {
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

bool isNoteName(std::string_view name) {
  return name.starts_with(kNotePrefix) && name.size() == kNotePrefix.size() + 16 &&
         lowerHex(name.substr(kNotePrefix.size()));
}

// Whether name has a shape the program's noted temporaries take, the only names a
// note may have removed: a note is a claim anyone who may write the data folder can
// make, and no file of the user's is named so unless the program named it. A save's
// or a download's "<file>.tmp-<16 hex>" beside its file, a printed page's
// "ruvi-<16 hex>.pdf".
bool isNotedShape(std::string_view name) {
  if (SaveTempOf(name)) return true;
  constexpr std::string_view kPage = "ruvi-", kPDF = ".pdf";
  return name.size() == kPage.size() + 16 + kPDF.size() && name.starts_with(kPage) && name.ends_with(kPDF) &&
         lowerHex(name.substr(kPage.size(), 16));
}

bool bornKnown(const birth& b) { return b != birth{}; }
bool notBefore(const birth& a, const birth& b) { return a.sec != b.sec ? a.sec > b.sec : a.nsec >= b.nsec; }

// The noted temporary removed while it is still the one noted: a name of a noted
// shape, the same folder, a regular file of that identity (no link) under its name.
// A note without the identity (the kill came between the temporary's making and its
// noting, or a download's file another writer makes, which the program never opens):
// only a regular file of this user's with no other name, born no earlier than the
// note (written before the temporary is made), so that no file there before the note
// goes; where the file system keeps no birth times, only an empty one, which is all a
// temporary of the program's own making can be by then.
bool removeNoted(const note& n, const birth& noted) {
  if (!isNotedShape(n.name)) return false;
  auto folder = Folder::Open(n.path);
  if (!folder || folder->ID() != n.dir) return false;
  const auto at = lookAt(folder->fd(), n.name);
  if (!at || !S_ISREG(at->st.st_mode)) return false;
  if (n.file == FileID{}) {
    if (at->st.st_nlink != 1 || at->st.st_uid != ::geteuid()) return false;
    if (bornKnown(noted) && bornKnown(at->born) ? !notBefore(at->born, noted) : at->st.st_size != 0) return false;
  } else if (IDOf(at->st) != n.file || at->born != n.born) {
    return false;
  }
  return folder->RemoveIfSame(n.name, IDOf(at->st)).has_value();
}

// A note's text and the time its file was made, read from one open file (no link,
// no FIFO), none when it is not one short regular file.
std::optional<std::pair<std::string, birth>> readNote(const Folder& journal, const std::string& name) {
  auto f = journal.OpenFile(name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
  if (!f) return std::nullopt;
  const auto at = lookAt(f->get(), "");
  if (!at || !S_ISREG(at->st.st_mode)) return std::nullopt;
  std::string text(kMaxNote + 1, '\0');
  std::size_t got = 0;
  while (got < text.size()) {
    const ssize_t n = ::read(f->get(), text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got > kMaxNote) return std::nullopt;
  text.resize(got);
  return std::pair{std::move(text), at->born};
}

}  // namespace

class TempJournalWriter {
 public:
  static FileResult<TempNote> note(const Folder& folder, const std::string& name) {
    std::shared_ptr<Level> level;
    {
      std::lock_guard lock(journalMu);
      level = journalLevel();
    }
    TempNote out;
    if (!level) return out;
    // A name the start-up clearing would not take: the temporary could never go.
    if (!isNotedShape(name))
      return std::unexpected(cannotNote(name, FileError{EINVAL, "a name of no shape the journal clears"}));
    auto held = level->Use();
    if (!held) return std::unexpected(cannotNote(name, held.error()));
    const std::string noteName = fmt::format("{}{:016x}", kNotePrefix, door::RandomBits());
    const std::string text = noteText(folder, name, std::nullopt);
    if (auto written = (*held)->WriteFileAtomic(noteName, {}, [&](int fd) { return WriteAll(fd, text); });
        !written)
      return std::unexpected(cannotNote(name, written.error()));
    out.folder_ = *held;
    out.name_ = noteName;
    return out;
  }
  static FileResult<void> made(TempNote& n, const Folder& folder, const std::string& name, int fd) {
    if (!n.folder_) return {};
    const auto made = lookAt(fd, "");
    if (!made) return std::unexpected(cannotNote(name, FileError{errno, "the temporary cannot be looked at"}));
    const std::string text = noteText(folder, name, made);
    if (auto written = n.folder_->WriteFileAtomic(n.name_, {}, [&](int fd) { return WriteAll(fd, text); });
        !written)
      return std::unexpected(cannotNote(name, written.error()));
    return {};
  }

 private:
  static FileError cannotNote(const std::string& name, const FileError& e) {
    return FileError{e.code, fmt::format("cannot note the temporary file {} in the journal: {}", name, e.message)};
  }
};

void KeepTempJournal(std::shared_ptr<Level> at) {
  std::lock_guard lock(journalMu);
  journalLevel() = std::move(at);
}

TempNote& TempNote::operator=(TempNote&& o) noexcept {
  if (this != &o) {
    Drop();
    folder_ = std::move(o.folder_);
    name_ = std::move(o.name_);
  }
  return *this;
}

void TempNote::Drop() {
  if (!folder_) return;
  (void)folder_->RemoveName(name_);
  folder_.reset();
  name_.clear();
}

FileResult<TempNote> NoteTemp(const Folder& folder, const std::string& name) {
  return TempJournalWriter::note(folder, name);
}

FileResult<void> NoteMade(TempNote& note, const Folder& folder, const std::string& name, int made) {
  return TempJournalWriter::made(note, folder, name, made);
}

FileResult<std::size_t> ClearNotedTemps(const Folder& journal) {
  auto names = journal.Names();
  if (!names) return std::unexpected(std::move(names.error()));
  std::size_t removed = 0, read = 0;
  for (const std::string& name : *names) {
    if (!isNoteName(name)) {
      // A note's own save cut short.
      (void)RemoveLeftover(journal, name);
      continue;
    }
    if (read++ < kMaxTempNotes) {
      if (auto read = readNote(journal, name))
        if (auto n = parseNote(read->first)) removed += removeNoted(*n, read->second);
    }
    (void)RemoveLeftover(journal, name);
  }
  return removed;
}

}  // namespace base
