#include "app/ownfolders.hpp"

#include "app/report.hpp"
#include "base/files/journal.hpp"
#include "base/log.hpp"
#include "ruvi/app.hpp"

namespace zindrel {

namespace {

// Only by the instance that holds the single-instance lock: beside a running one
// they are its writes' temporaries.
void clearNotedTemps(base::Level& journal) {
  if (!ruvi::App.HoldsSingleInstanceLock()) return;
  auto held = journal.Look();
  if (!held) return;  // none yet: nothing noted
  if (auto cleared = base::ClearNotedTemps(**held); !cleared)
    base::Logf("不清理残留的临时文件：{}", cleared.error().message);
  else if (*cleared > 0)
    base::Logf("清理了 {} 个上次运行中断时留下的临时文件", *cleared);
}

// What report saves cut short left, by the same instance only, before any report
// is saved.
void clearReportsLeft(base::Level& reports) {
  if (!ruvi::App.HoldsSingleInstanceLock()) return;
  auto held = reports.Look();
  if (!held) return;  // none yet: no report saved
  if (const std::size_t gone = clearUnfinishedReports(**held); gone > 0)
    base::Logf("清理了 {} 份上次运行中断时没存完的反馈材料", gone);
}

}  // namespace

ownFolders holdOwnFolders() {
  ownFolders held;
  if (auto data = ruvi::App.Folder("userData")) {
    held.data = *data;
    // The program's own: a link at their names is never taken.
    held.dicts = held.data->Child("dicts");
    held.cache = held.data->Child("cache");
    held.reports = held.data->Child("reports");
    held.temporaries = held.data->Child("temporaries");
    clearNotedTemps(*held.temporaries);
    base::KeepTempJournal(held.temporaries);
    clearReportsLeft(*held.reports);
  }
  auto home = base::Home();
  if (!home) return held;
  // As their writers name them: the preferences a folder the user may keep
  // elsewhere through a link, the keychain and the launch agents the system's own.
  held.preferences = (*home)->Below("Library/Preferences", base::FolderLinks::Follow);
  held.keychains = (*home)->Below("Library/Keychains");
  held.launchAgents = (*home)->Below("Library/LaunchAgents");
  return held;
}

}  // namespace zindrel
