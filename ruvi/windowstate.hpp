#pragma once
// Remembered window geometry. A window created with a StateKey gets its saved frame
// (and maximized and full-screen state) back at creation; its state is recorded
// 300 ms after its last geometry change and the whole table is written when such a
// window closes and when the application run ends. The table is process-wide and
// touched only on the main thread; it is read from the store once per process.
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "base/error.hpp"
#include "ruvi/internal/platform/window.hpp"

namespace ruvi {

// One saved window. While a window is maximized, full screen or minimized its record
// keeps the last frame it had in the normal state.
struct WindowState {
  std::int64_t X = 0, Y = 0;           // frame's top left, screen points
  std::int64_t Width = 0, Height = 0;  // frame size in points
  bool Maximized = false;
  bool FullScreen = false;
  bool operator==(const WindowState&) const = default;
};

// State key → saved window.
using WindowStates = std::map<std::string, WindowState>;

// Where the table is kept.
class WindowStateStore {
 public:
  virtual ~WindowStateStore() = default;
  // The saved table; none (and no error) when nothing was saved.
  virtual base::Result<std::optional<WindowStates>> LoadWindowStates() = 0;
  // Replaces the saved table by states (a copy the store may keep).
  virtual base::Status SaveWindowStates(WindowStates states) = 0;
};

// The default store: "window-state.json" in the user-data folder, replaced whole
// through a hidden temporary file beside it (see writeAppFile), in the folder it was
// read in (the user-data folder held, see Application::Folder).
class stateFile : public WindowStateStore {
 public:
  base::Result<std::optional<WindowStates>> LoadWindowStates() override;
  base::Status SaveWindowStates(WindowStates states) override;
  // The file's path (its folder made, see dataFilePath), or the error of the
  // user-data folder.
  base::Result<std::string> path() const;
};

// The store in use: the one set for the application, else the file store. Any thread.
std::shared_ptr<WindowStateStore> windowStateStore();

// Main thread. Reads the table from the store the first time (an error or nothing
// saved gives an empty table); later calls do nothing.
void loadWindowStates();
// Main thread: hands a copy of the table to the store when it changed since the last
// successful save; a failed save is silent and is tried again next time (the file
// store's folder refusing saves is logged once, see base::Level).
void saveWindowStates();
// Main thread: replaces the geometry in po with the record saved under key, when
// there is a usable one, before the native window is made from po.
void restoreWindowState(const std::string& key, platform::WindowOptions& po);

namespace internal {
// The most bytes of the file, read or written: a few hundred bytes a window, so a
// file far longer is no state of this program.
inline constexpr std::size_t kMaxWindowStateFile = 16 << 20;
// The file's contents for a table: members sorted by key, two-space indent, false
// flags left out, no final line feed.
std::string windowStatesJSON(const WindowStates& states);
// Decodes the file's contents (members not known are ignored); none for "null".
base::Result<std::optional<WindowStates>> parseWindowStates(std::string_view text);

// Test hooks (main thread): installs a store in place of the file store (null
// restores it) and forgets the table, so that the next use loads it again.
void setWindowStateStore(std::shared_ptr<WindowStateStore> store);
void resetWindowStates();
// The table as it stands (none before it was loaded) and whether it awaits a save.
std::optional<WindowStates> windowStatesNow();
bool windowStatesDirty();
}  // namespace internal

}  // namespace ruvi
