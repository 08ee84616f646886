#pragma once
// The backend's dialogs: open and save panels and message boxes (platform::Dialogs), and
// the alert, confirm, prompt and file chooser a web page asks for, which the web view's
// UI delegate hands over with WebKit's completion block. Every one runs as a sheet on
// its window when that is one of the backend's windows, open and visible; otherwise
// application-modal, after bringing the application to the front, and then the call
// returns only once its answer was delivered (and a quit asked for meanwhile is carried
// out right after). Cancelling is an answer, never an error. Main thread only.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ruvi/internal/darwin/app.hpp"
#include "ruvi/internal/darwin/window.hpp"

namespace ruvi::darwin {

class dialogs final : public platform::Dialogs {
 public:
  explicit dialogs(Backend& backend) : b(backend) {}
  void ShowMessageBox(std::shared_ptr<platform::Window> parent, const platform::MessageBoxOptions& opts,
                      std::function<void(platform::MessageBoxResult, std::optional<base::Error>)> done) override;
  void ShowOpenDialog(std::shared_ptr<platform::Window> parent, const platform::OpenDialogOptions& opts,
                      std::function<void(std::vector<std::string>, std::optional<base::Error>)> done) override;
  void ShowSaveDialog(std::shared_ptr<platform::Window> parent, const platform::SaveDialogOptions& opts,
                      std::function<void(std::string, std::optional<base::Error>)> done) override;

  Backend& b;
};

// AppKit's answers: an open or save panel's OK, an alert's first button (the n-th added
// button answers kAlertFirstButton + n).
inline constexpr std::int64_t kPanelOK = 1, kAlertFirstButton = 1000;

// Runs a panel or an alert: as a sheet of w's NSWindow (through sheetSelector, whose
// completion handler gets the response) when w is given, not closed and visible; the
// call then returns at once and done runs when the sheet ends, the panel kept alive
// until then. Otherwise modally: the application is activated, the panel runs, done gets
// its response before the call returns, and a quit asked for during the modal run is
// carried out after done.
void runPanel(Backend& b, objc::ID panel, window* w, std::string_view sheetSelector,
              std::function<void(std::int64_t response)> done);

// Applies the common settings to an open or save panel: the texts that are not empty,
// always the three flags, the start folder and name from the default path, and the
// allowed types from the filters' extensions ("*" in any filter allows every file).
void setupSavePanel(objc::ID panel, const std::string& title, const std::string& message,
                    const std::string& buttonLabel, const std::string& defaultPath,
                    const std::vector<platform::FileFilter>& filters, bool showHiddenFiles, bool createDirectories,
                    bool packagesAsDirectories);

// A new autoreleased NSAlert: style from the type ("error" critical, "warning" warning,
// anything else informational), the message, the detail when not empty, the buttons in
// order; Return on the default button, Escape on the cancel one (Return when both are
// the same), no key on the others.
objc::ID newAlert(std::string_view type, const std::string& message, const std::string& detail,
                  const std::vector<std::string>& buttons, int defaultID, int cancelID);

// The page's dialogs, for the window w (none: the web view is no window's). Each copies
// the block first and calls it exactly once: jsAlert with nothing, jsConfirm with YES
// for OK only, jsPrompt with the typed text for OK and nil otherwise, jsFileInput with
// the chosen URLs for OK and nil otherwise. Button texts are the current ones.
void jsAlert(window* w, const std::string& message, objc::Block done);
void jsConfirm(window* w, const std::string& message, objc::Block done);
void jsPrompt(window* w, const std::string& prompt, const std::string& defaultText, objc::Block done);
void jsFileInput(window* w, objc::ID parameters, objc::Block done);

}  // namespace ruvi::darwin
