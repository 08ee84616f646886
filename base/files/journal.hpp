#pragma once
// The temporaries the program makes outside its own folders (beside a file the user
// chose, in the downloads folder), noted before each is made, so that what a kill
// leaves there is cleared at the next start.
//
// Beside a file of its own, the program clears what a save cut short left by its
// name (see leftovers.hpp); beside a file of the user's it can take nothing by its
// name, so each temporary made there is noted in a journal in the program's own
// data folder: the folder's path and identity and the temporary's name before it is
// made, its identity once made; the note goes when the temporary is renamed into
// place or removed. A note left by a process that ended is a claim, not a fact: at
// start-up a temporary is removed only under a name of the shape the program's
// temporaries take ("<file>.tmp-<16 hex>", "ruvi-<16 hex>.pdf"), while the folder is
// still the one noted and the name still holds a regular file (no link) with the
// identity noted.
#include <memory>
#include <optional>
#include <string>

#include "base/files/open.hpp"

namespace base {

class Folder;
class Level;

// The journal's folder for the rest of the run (none: nothing is noted). Set at
// start-up by the program; the framework's writers note through it.
void KeepTempJournal(std::shared_ptr<Level> at);

// One temporary's note: dropped (the note removed) when it goes out of scope or on
// Drop, once the temporary was renamed into place or removed. A kill leaves it.
class TempNote {
 public:
  TempNote() = default;
  TempNote(TempNote&& o) noexcept : folder_(std::move(o.folder_)), name_(std::move(o.name_)) {}
  TempNote& operator=(TempNote&& o) noexcept;
  TempNote(const TempNote&) = delete;
  TempNote& operator=(const TempNote&) = delete;
  ~TempNote() { Drop(); }
  void Drop();

 private:
  friend class TempJournalWriter;
  std::shared_ptr<const Folder> folder_;  // the journal's folder
  std::string name_;                       // the note's name there
};

// Notes that name is about to be made as a temporary in folder; then NoteMade with
// the file made open, before anything is written into it. Without a journal kept the note
// is empty and both succeed. With one, a note that cannot be written whole is an
// error, and the temporary must not be made or kept: a kill while it exists would
// leave it where nothing may take it by its name. A name of no shape the start-up
// clearing takes is refused (EINVAL). A temporary another writer makes (a web
// engine's download), never opened here, keeps the note NoteTemp gave: without its
// identity, it lets only a file born after it go.
FileResult<TempNote> NoteTemp(const Folder& folder, const std::string& name);
FileResult<void> NoteMade(TempNote& note, const Folder& folder, const std::string& name, int made);

// For start-up, by the one instance that holds the single-instance lock, before any
// writer runs: each temporary noted in the journal's folder that is still there
// (a name of a temporary's shape, the same folder, a regular file of that identity,
// made when it was, under its name, no link; noted before its identity was, a file
// of this user's with one name, born no earlier than the note, or, where the file
// system keeps no birth times, an empty one) is removed by name, and every note goes;
// a note that cannot be read is dropped. At most kMaxTempNotes notes are read. Gives how many temporaries were removed.
inline constexpr std::size_t kMaxTempNotes = 4096;
FileResult<std::size_t> ClearNotedTemps(const Folder& journal);

}  // namespace base
