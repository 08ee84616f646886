#pragma once
// The dialog module: the system's save panel and message box, answered as if the
// call were synchronous from any thread. The panel runs on the main thread; a
// caller there keeps the native loop stepping while it waits.
//
//   auto a = ruvi::Dialog.Message({.Message = "Replace it?", .Buttons = {"Replace", "Cancel"}});
//   if (!a.Err && a.Value.Button == 0) ...
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"

namespace ruvi {

class Window;

struct FileFilter {
  std::string Name;                     // shown to the user
  std::vector<std::string> Extensions;  // without the dot
};

struct SaveDialogOptions {
  std::shared_ptr<Window> Parent;  // none: not attached to a window
  std::string Title, DefaultPath, ButtonLabel, Message, NameFieldLabel;
  std::vector<FileFilter> Filters;
  bool ShowHiddenFiles = false, CreateDirectories = false, TreatPackagesAsDirectories = false;
};

// "error" and "warning" have their own alert styles; anything else is information.
using MessageType = std::string;

struct MessageOptions {
  std::shared_ptr<Window> Parent;
  MessageType Type;
  std::string Title, Message, Detail;
  std::vector<std::string> Buttons;  // display order; none: one localised "OK"
  int DefaultButton = 0;
  int CancelButton = 0;  // 0: the first "Cancel" or "No" button, else 0
  std::string CheckboxLabel;  // empty: no check box
  bool CheckboxChecked = false;
};

struct MessageResult {
  int Button = 0;
  bool CheckboxChecked = false;
};

// A dialog's answer, and the error the backend reported with it (none on success).
template <typename T>
struct DialogAnswer {
  T Value{};
  std::optional<base::Error> Err;
};

class DialogModule {
 public:
  // The chosen path; "" when the panel was cancelled.
  DialogAnswer<std::string> Save(const SaveDialogOptions& opts) const;
  DialogAnswer<MessageResult> Message(const MessageOptions& opts) const;
};

inline constexpr DialogModule Dialog{};

namespace internal {
// The button Escape presses when CancelButton is 0, for the localised "Cancel".
int cancelIndex(const std::vector<std::string>& buttons, const std::string& localisedCancel);
}  // namespace internal

}  // namespace ruvi
