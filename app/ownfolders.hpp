#pragma once
// The folders the program writes, named once at start-up, when this process holds
// the single-instance lock: the home (base::Home), opened once, and from it each
// folder one level at a time, by name, each held for the run (see base/root.hpp).
// Every writer reaches its folder by the same names from the home held and gets the
// level held here: a folder deleted or renamed aside later is found again, or made
// anew, by name in the level above it, never through a link put in its place, and
// a link put in the place of a folder the user's layout had at start-up is refused
// rather than taken as that layout.
#include <memory>

#include "base/files/root.hpp"

namespace zindrel {

struct ownFolders {
  std::shared_ptr<base::Level> data;                  // Library/Application Support/<name>
  std::shared_ptr<base::Level> dicts, cache, reports;  // in the data folder
  // In the data folder: the notes of temporaries made outside the program's own
  // folders (see base/files/journal.hpp).
  std::shared_ptr<base::Level> temporaries;
  // In Library: the preferences and the keychain the platform libraries keep, and
  // the launch agent of opening at login.
  std::shared_ptr<base::Level> preferences, keychains, launchAgents;
};

// Names them all (nothing is made: each is made at its writer's first use when it is
// not there). Without a home, or an application name that names no folder, the
// levels that cannot be named are none. Called once this process holds the
// single-instance lock: it clears the temporaries an earlier run's kill left outside
// the program's folders (those noted in the journal, still the files noted), then
// keeps the journal for this run's, and clears what report saves cut short left in
// the reports' folder (see clearUnfinishedReports).
ownFolders holdOwnFolders();

}  // namespace zindrel
