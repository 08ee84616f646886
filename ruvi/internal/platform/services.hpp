#pragma once
// The service facades the backend hands out (clipboard, dialogs, shell, screen,
// theme, power, network, secrets), trays and file watches, with their records.
// Every operation is called on the main thread except those of Secrets (worker
// threads); callbacks arrive on the main thread, file-watch notices on the watch's
// own delivery thread.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "ruvi/internal/platform/geometry.hpp"
#include "ruvi/internal/platform/menu.hpp"
#include "ruvi/transfer/transfer.hpp"

namespace ruvi::platform {

class Window;

// Image, PDF and secret bytes (images are PNG unless stated otherwise).
using Bytes = std::vector<std::uint8_t>;

struct FileFilter {
  std::string Name;
  std::vector<std::string> Extensions;  // without dot
};

struct OpenDialogOptions {
  std::string Title, DefaultPath, ButtonLabel, Message;
  std::vector<FileFilter> Filters;
  bool OpenFiles = false, OpenDirectories = false, Multiple = false, ShowHiddenFiles = false,
       CreateDirectories = false, TreatPackagesAsDirectories = false;
};

struct SaveDialogOptions {
  std::string Title, DefaultPath, ButtonLabel, Message, NameFieldLabel;
  std::vector<FileFilter> Filters;
  bool ShowHiddenFiles = false, CreateDirectories = false, TreatPackagesAsDirectories = false;
};

struct MessageBoxOptions {
  std::string Type;  // "error", "warning"; anything else is information
  std::string Title, Message, Detail;
  std::vector<std::string> Buttons;
  int DefaultID = 0;  // the button Return presses
  int CancelID = 0;   // the button Escape presses
  std::string CheckboxLabel;
  bool CheckboxChecked = false;
};

struct MessageBoxResult {
  int Response = 0;  // outside the button list: dismissed
  bool CheckboxChecked = false;
};

struct Display {
  std::int64_t ID = 0;
  std::string Label;
  Rect Bounds;
  Rect WorkArea;  // minus menu bar and Dock
  double ScaleFactor = 1;
  int Rotation = 0;
  bool Internal = false;
  bool Primary = false;
};

struct Preferences {
  Color Accent;
  bool ReduceMotion = false, ReduceTransparency = false, HighContrast = false;
  double TextScale = 0;  // 0 or 1: normal
  bool operator==(const Preferences&) const = default;
};

// All empty: the platform defaults.
struct FontRendering {
  std::string Antialias, Hinting, Subpixels;
  bool operator==(const FontRendering&) const = default;
};

struct NetworkStatus {
  bool Online = false;
  bool Metered = false;
  bool operator==(const NetworkStatus&) const = default;
};

// A file's identity on its file system: what a name led to, whatever the name.
struct FileID {
  std::uint64_t Device = 0, Inode = 0;
  bool operator==(const FileID&) const = default;
};

// What a watched path looked like when it was added.
struct FileInfo {
  std::uintmax_t Size = 0;
  std::filesystem::file_time_type ModTime{};
  std::filesystem::perms Mode = std::filesystem::perms::none;
  bool IsDir = false;
  std::optional<FileID> Sys;  // present when the status came from the system
};

// The status of path itself (a link is not followed), with its identity; the error
// reads "lstat <path>: <reason>".
base::Result<FileInfo> Lstat(const std::string& path);

struct FileWatchTarget {
  std::uint64_t ID = 0;  // unique within the watch
  std::string Path;      // absolute
  bool Directory = false;
  std::optional<FileInfo> Info;  // when it was added
  bool Subtree = false;
};

enum class FileWatchKind : std::uint8_t { Changed = 0, Modified = 1, Unmounted = 6 };

struct FileWatchNotice {
  std::uint64_t Target = 0;
  FileWatchKind Kind = FileWatchKind::Changed;
  std::string Name;                // relative to the target's path; empty for the target
  std::optional<base::Error> Err;  // instead of a change (ErrWatchOverflow: look again)
};

class Clipboard {
 public:
  virtual ~Clipboard() = default;
  virtual std::vector<std::string> AvailableFormats() = 0;
  virtual void Clear() = 0;
  virtual void Close() = 0;
  virtual base::Status Flush() = 0;
  virtual std::vector<transfer::Format> Formats() = 0;
  virtual base::Result<transfer::Data> ReadData(const std::vector<transfer::Format>& formats) = 0;
  virtual std::string ReadHTML() = 0;
  virtual Bytes ReadImage() = 0;
  virtual std::string ReadText() = 0;
  virtual base::Status WriteData(const transfer::Data& data, std::function<void()> onRelease) = 0;
  virtual void WriteHTML(const std::string& html) = 0;
  virtual base::Status WriteImage(const Bytes& png) = 0;
  virtual void WriteText(const std::string& text) = 0;
};

// Each shows its panel (a sheet of the window, or application-modal without one),
// returns at once and calls done exactly once on the main thread.
class Dialogs {
 public:
  virtual ~Dialogs() = default;
  virtual void ShowMessageBox(std::shared_ptr<Window> parent, const MessageBoxOptions& opts,
                              std::function<void(MessageBoxResult, std::optional<base::Error>)> done) = 0;
  virtual void ShowOpenDialog(std::shared_ptr<Window> parent, const OpenDialogOptions& opts,
                              std::function<void(std::vector<std::string>, std::optional<base::Error>)> done) = 0;
  virtual void ShowSaveDialog(std::shared_ptr<Window> parent, const SaveDialogOptions& opts,
                              std::function<void(std::string, std::optional<base::Error>)> done) = 0;
};

class Shell {
 public:
  virtual ~Shell() = default;
  virtual void Beep() = 0;
  virtual base::Result<Bytes> FileIcon(const std::string& path, int size) = 0;
  virtual base::Status OpenApplication(const std::string& path) = 0;
  virtual base::Status OpenExternal(const std::string& url) = 0;
  virtual base::Status OpenPath(const std::string& path) = 0;
  virtual void ShowItemInFolder(const std::string& path) = 0;
  virtual base::Status TrashItem(const std::string& path) = 0;
};

class Screen {
 public:
  virtual ~Screen() = default;
  virtual Point CursorPoint() = 0;
  virtual std::vector<Display> Displays() = 0;
};

class Theme {
 public:
  virtual ~Theme() = default;
  virtual platform::FontRendering FontRendering() = 0;
  virtual bool IsDark() = 0;
  virtual platform::Preferences Preferences() = 0;
  // "dark", "light"; anything else follows the system.
  virtual void SetSource(const std::string& source) = 0;
  virtual std::string UIFont() = 0;  // "" for the system font
};

class Power {
 public:
  virtual ~Power() = default;
  virtual std::chrono::nanoseconds IdleTime() = 0;
  // Keeps the system (and the display when asked) awake until the returned function runs.
  virtual std::function<void()> KeepAwake(bool display, const std::string& reason) = 0;
  virtual bool OnBattery() = 0;
  virtual void Watch() = 0;
};

class Network {
 public:
  virtual ~Network() = default;
  virtual NetworkStatus Status() = 0;
  virtual void Watch() = 0;
};

// Safe on worker threads.
class Secrets {
 public:
  virtual ~Secrets() = default;
  virtual base::Status DeleteSecret(const std::string& service, const std::string& account) = 0;
  // ErrSecretNotFound itself (not wrapped) when there is none.
  virtual base::Result<Bytes> Secret(const std::string& service, const std::string& account) = 0;
  virtual base::Status SetSecret(const std::string& service, const std::string& account, const Bytes& value) = 0;
};

class Tray {
 public:
  virtual ~Tray() = default;
  virtual Rect Bounds() = 0;  // zero width or height: no position yet
  virtual void Destroy() = 0;
  virtual void PopUpMenu(std::shared_ptr<Menu> menu) = 0;
  virtual base::Status SetImage(const Bytes& png, bool templateImage) = 0;
  virtual void SetMenu(std::shared_ptr<Menu> menu) = 0;  // none detaches it
  virtual void SetTitle(const std::string& title) = 0;
  virtual void SetToolTip(const std::string& tip) = 0;
};

class TrayHandler {
 public:
  virtual ~TrayHandler() = default;
  virtual void Clicked() = 0;
  virtual void RightClicked() = 0;
};

class FileWatch {
 public:
  virtual ~FileWatch() = default;
  virtual base::Status Add(const FileWatchTarget& target) = 0;
  virtual void Close() = 0;  // no notice is delivered after it returns
  virtual void Remove(std::uint64_t id) = 0;
};

}  // namespace ruvi::platform
