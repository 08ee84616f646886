// Open and save panels, alerts and the page's dialogs over AppKit.
#include "ruvi/internal/darwin/dialogs.hpp"

#include <filesystem>
#include <optional>
#include <system_error>
#include <utility>

#include "base/error.hpp"
#include "base/log.hpp"

namespace ruvi::darwin {
namespace {

// NSSavePanel, NSOpenPanel and NSAlert share this selector, which is why runPanel can serve all
// three.
constexpr std::string_view kSheet = "beginSheetModalForWindow:completionHandler:";
// AppKit's NSAlertStyle numbers, which do not run in order of severity.
constexpr long kStyleWarning = 0, kStyleInformational = 1, kStyleCritical = 2;

// Any other type, including "info" and an empty one, falls through to informational.
long alertStyle(std::string_view type) {
  if (type == "error") return kStyleCritical;
  if (type == "warning") return kStyleWarning;
  return kStyleInformational;
}

// The start folder and the proposed name of a default path: an existing folder is the
// start folder itself; anything else names its parent folder and its last element.
void applyDefaultPath(objc::ID panel, const std::string& defaultPath) {
  namespace fs = std::filesystem;
  if (defaultPath.empty()) return;
  // With an error code, a path that is missing or cannot be read counts as "not a folder" instead
  // of throwing.
  std::error_code ec;
  if (fs::is_directory(defaultPath, ec)) {
    send(panel, "setDirectoryURL:", fileURL(defaultPath));
    return;
  }
  // A trailing slash would leave the last element empty. "/tmp/new/" becomes "/tmp/new", giving
  // the folder "/tmp" and the name "new". The size check in the loop keeps a lone "/" whole.
  std::string p = defaultPath;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  const fs::path path(p);
  // A bare name has no folder to open: only the name is proposed.
  if (const std::string dir = path.parent_path().string(); !dir.empty()) send(panel, "setDirectoryURL:", fileURL(dir));
  if (const std::string name = path.filename().string(); !name.empty()) {
    send(panel, "setNameFieldStringValue:", nsString(name));
  }
}

// The filters' extensions in order, one leading dot dropped; none when "*" lifts every
// restriction (or nothing restricts).
std::optional<std::vector<std::string>> allowedExtensions(const std::vector<platform::FileFilter>& filters) {
  std::vector<std::string> exts;
  for (const auto& f : filters) {
    for (std::string_view e : f.Extensions) {
      // Works on a view, so the caller's filter is left unchanged. ".tar.gz" becomes "tar.gz", and
      // a lone "." becomes empty and is skipped below.
      if (e.starts_with('.')) e.remove_prefix(1);
      // One "*" in any filter lifts the limit for all of them, even if extensions were already
      // collected: {"png"} followed by {"*"} gives no restriction. ".*" counts too, as its dot is
      // already gone.
      if (e == "*") return std::nullopt;
      if (!e.empty()) exts.emplace_back(e);
    }
  }
  if (exts.empty()) return std::nullopt;
  return exts;
}

void allowTypes(objc::ID panel, const std::vector<platform::FileFilter>& filters) {
  const auto exts = allowedExtensions(filters);
  if (!exts) return;
  std::vector<objc::ID> items;
  // The class is looked up at run time: where it exists the panel takes content types, elsewhere
  // it takes the plain extensions through the older setter.
  if (const objc::ID utType = lookUpClass("UTType")) {
    for (const auto& e : *exts) {
      // Extensions the platform has no type for are left out.
      if (const objc::ID t = send(utType, "typeWithFilenameExtension:", nsString(e))) items.push_back(t);
    }
    send(panel, "setAllowedContentTypes:", nsArray(items));
    return;
  }
  for (const auto& e : *exts) items.push_back(nsString(e));
  send(panel, "setAllowedFileTypes:", nsArray(items));
}

// The backend the page's dialogs run under (the one that made the web view's window).
Backend& pageBackend() {
  // WebKit's dialog requests arrive without a backend, and the js functions have no way to return
  // an error, so a missing one is fatal.
  Backend* b = current();
  if (!b) base::Fatal("ruvi: a page dialog before the backend started");
  return *b;
}

// Copies WebKit's block, runs show inside a pool, and hands show the function that
// answers: it calls the copy once with the given arguments and then lets it go.
template <typename Show>
void pageDialog(objc::Block block, Show&& show) {
  // A sheet answers after this function has returned, when the block WebKit passed in may be gone,
  // so a copy is kept. The answer function must be called exactly once: a second call would use a
  // released block, and no call would leak the copy and leave the page waiting.
  const objc::Block copy = blockCopy(block);
  withPool([&] {
    std::forward<Show>(show)([copy](auto... args) {
      // The arguments' types at the call decide how the block is called: none for an alert, a BOOL
      // for a confirm, an object or nil for a prompt or file input.
      callBlock(copy, args...);
      blockRelease(copy);
    });
  });
}

}  // namespace

// Runs a panel or alert in one of two ways. As a sheet it returns at once and done is called
// later; as an application-modal dialog done has been called before it returns. Callers must
// therefore not capture their own locals by reference in done.
void runPanel(Backend& b, objc::ID panel, window* w, std::string_view sheetSelector,
              std::function<void(std::int64_t)> done) {
  // A sheet needs a visible window to hang from; with no window, or a closed or hidden one, the
  // modal way below is taken.
  if (w && !w->closed && w->IsVisible()) {
    // The callers' panels are autoreleased and their done functions hold plain pointers to them.
    // This reference keeps the panel alive after the caller's pool is gone, until the handler has
    // run.
    retain(panel);
    const objc::Block handler = newBlock<void(long)>([panel, done = std::move(done)](long response) {
      // AppKit calls the handler later, outside the caller's pool, so it gets its own. The release
      // comes after done, because done still reads the chosen files or the checkbox from the
      // panel.
      withPool([&] { done(response); });
      release(panel);
    });
    send(panel, sheetSelector, w->win, handler);
    blockRelease(handler);  // AppKit holds its own copy until the sheet ends
    return;
  }
  // Brings the application to the front, so the modal dialog does not open behind another
  // application's windows.
  send(b.app.load(), "activateIgnoringOtherApps:", boolArg(true));
  const std::int64_t response = sendInt(panel, "runModal");
  done(response);
  // Checked after done has had its response, so the dialog's answer is delivered before quitting.
  // The flag is cleared first, so one request leads to one Quit.
  if (b.quitAfterModal) {
    b.quitAfterModal = false;
    b.Quit();
  }
}

// Serves both kinds of panel, since NSOpenPanel inherits these setters from NSSavePanel. Empty
// texts are not set, which leaves AppKit's own wording in place.
void setupSavePanel(objc::ID panel, const std::string& title, const std::string& message,
                    const std::string& buttonLabel, const std::string& defaultPath,
                    const std::vector<platform::FileFilter>& filters, bool showHiddenFiles, bool createDirectories,
                    bool packagesAsDirectories) {
  if (!title.empty()) send(panel, "setTitle:", nsString(title));
  if (!message.empty()) send(panel, "setMessage:", nsString(message));
  if (!buttonLabel.empty()) send(panel, "setPrompt:", nsString(buttonLabel));
  send(panel, "setShowsHiddenFiles:", boolArg(showHiddenFiles));
  send(panel, "setCanCreateDirectories:", boolArg(createDirectories));
  send(panel, "setTreatsFilePackagesAsDirectories:", boolArg(packagesAsDirectories));
  applyDefaultPath(panel, defaultPath);
  allowTypes(panel, filters);
}

// The alert is autoreleased, so the caller needs a pool around it; runPanel retains it if it
// becomes a sheet.
objc::ID newAlert(std::string_view type, const std::string& message, const std::string& detail,
                  const std::vector<std::string>& buttons, int defaultID, int cancelID) {
  const objc::ID alert = autorelease(alloc("NSAlert"));
  send(alert, "setAlertStyle:", alertStyle(type));
  send(alert, "setMessageText:", nsString(message));
  if (!detail.empty()) send(alert, "setInformativeText:", nsString(detail));
  for (const auto& title : buttons) send(alert, "addButtonWithTitle:", nsString(title));
  // The buttons are read back in the order they were added, so position i matches index i of the
  // caller's titles.
  const auto added = arrayItems(send(alert, "buttons")).value_or(std::vector<objc::ID>{});
  for (std::size_t i = 0; i < added.size(); ++i) {
    const int index = static_cast<int>(i);
    // Return goes to the default button and Escape to the cancel button; the empty string clears
    // any key AppKit assigned by itself. If both indexes are the same, the button gets Return. An
    // index outside the list, such as -1, matches no button.
    const char* key = index == defaultID ? "\r" : index == cancelID ? "\x1b" : "";
    send(added[i], "setKeyEquivalent:", nsString(key));
  }
  return alert;
}

void dialogs::ShowOpenDialog(std::shared_ptr<platform::Window> parent, const platform::OpenDialogOptions& opts,
                             std::function<void(std::vector<std::string>, std::optional<base::Error>)> done) {
  withPool([&] {
    const objc::ID panel = send(class_("NSOpenPanel"), "openPanel");
    send(panel, "setCanChooseFiles:", boolArg(opts.OpenFiles));
    send(panel, "setCanChooseDirectories:", boolArg(opts.OpenDirectories));
    send(panel, "setAllowsMultipleSelection:", boolArg(opts.Multiple));
    setupSavePanel(panel, opts.Title, opts.Message, opts.ButtonLabel, opts.DefaultPath, opts.Filters,
                   opts.ShowHiddenFiles, opts.CreateDirectories, opts.TreatPackagesAsDirectories);
    // The pointer to the panel stays valid in the callback because runPanel keeps the panel alive
    // for a sheet and the surrounding pool does so for a modal run.
    runPanel(b, panel, asWindow(parent).get(), kSheet, [panel, done = std::move(done)](std::int64_t response) {
      std::vector<std::string> paths;
      // Cancelling is not an error: the caller gets an empty list and no error.
      if (response == kPanelOK) {
        for (objc::ID url : arrayItems(send(panel, "URLs")).value_or(std::vector<objc::ID>{})) {
          paths.push_back(goString(send(url, "path")));
        }
      }
      done(std::move(paths), std::nullopt);
    });
  });
}

void dialogs::ShowSaveDialog(std::shared_ptr<platform::Window> parent, const platform::SaveDialogOptions& opts,
                             std::function<void(std::string, std::optional<base::Error>)> done) {
  withPool([&] {
    const objc::ID panel = send(class_("NSSavePanel"), "savePanel");
    // Set here and not in setupSavePanel, because the open dialog's options are not given a name
    // field label.
    if (!opts.NameFieldLabel.empty()) send(panel, "setNameFieldLabel:", nsString(opts.NameFieldLabel));
    setupSavePanel(panel, opts.Title, opts.Message, opts.ButtonLabel, opts.DefaultPath, opts.Filters,
                   opts.ShowHiddenFiles, opts.CreateDirectories, opts.TreatPackagesAsDirectories);
    runPanel(b, panel, asWindow(parent).get(), kSheet, [panel, done = std::move(done)](std::int64_t response) {
      // An empty path stands for a cancelled dialog.
      done(response == kPanelOK ? goString(send(send(panel, "URL"), "path")) : std::string(), std::nullopt);
    });
  });
}

void dialogs::ShowMessageBox(std::shared_ptr<platform::Window> parent, const platform::MessageBoxOptions& opts,
                             std::function<void(platform::MessageBoxResult, std::optional<base::Error>)> done) {
  withPool([&] {
    // With no message the title becomes the main text, so the alert is not left blank; otherwise
    // the title is not shown.
    const objc::ID alert = newAlert(opts.Type, opts.Message.empty() ? opts.Title : opts.Message, opts.Detail,
                                    opts.Buttons, opts.DefaultID, opts.CancelID);
    const bool checkbox = !opts.CheckboxLabel.empty();
    if (checkbox) {
      send(alert, "setShowsSuppressionButton:", boolArg(true));
      // AppKit's built-in "do not show again" checkbox is given the caller's label and starting
      // state.
      const objc::ID box = send(alert, "suppressionButton");
      send(box, "setTitle:", nsString(opts.CheckboxLabel));
      send(box, "setState:", opts.CheckboxChecked ? 1 : 0);
    }
    runPanel(b, alert, asWindow(parent).get(), kSheet,
             [alert, checkbox, done = std::move(done)](std::int64_t response) {
               platform::MessageBoxResult r;
               // AppKit numbers the buttons upwards from the first button's code, so the second
               // button gives 1, its index in opts.Buttons.
               r.Response = static_cast<int>(response - kAlertFirstButton);
               // Without a label the checkbox was not shown, so its state is not asked for and the
               // result is false.
               r.CheckboxChecked = checkbox && sendInt(send(alert, "suppressionButton"), "state") == 1;
               done(r, std::nullopt);
             });
  });
}

void jsAlert(window* w, const std::string& message, objc::Block done) {
  pageDialog(done, [&](auto answer) {
    const objc::ID alert = newAlert("info", message, "", {platform::CurrentTexts().OK}, 0, 0);
    // The page needs to know just that the alert was closed, so the response is ignored.
    runPanel(pageBackend(), alert, w, kSheet, [answer](std::int64_t) { answer(); });
  });
}

void jsConfirm(window* w, const std::string& message, objc::Block done) {
  pageDialog(done, [&](auto answer) {
    const platform::Texts texts = platform::CurrentTexts();
    const objc::ID alert = newAlert("info", message, "", {texts.OK, texts.Cancel}, 0, 1);
    // Any response but the first button's, OK, is answered as false.
    runPanel(pageBackend(), alert, w, kSheet,
             [answer](std::int64_t response) { answer(boolArg(response == kAlertFirstButton)); });
  });
}

void jsPrompt(window* w, const std::string& prompt, const std::string& defaultText, objc::Block done) {
  pageDialog(done, [&](auto answer) {
    const platform::Texts texts = platform::CurrentTexts();
    const objc::ID alert = newAlert("info", prompt, "", {texts.OK, texts.Cancel}, 0, 1);
    // alloc and init leave a reference that belongs to this code, handed to the pool here. From
    // then on the alert holds the field as its accessory view, so the callback can still read it
    // when a sheet ends.
    const objc::ID field = autorelease(
        msgSendIDWithRect(send(class_("NSTextField"), "alloc"), sel("initWithFrame:"), NSRect{{0, 0}, {280, 24}}));
    send(field, "setStringValue:", nsString(defaultText));
    send(alert, "setAccessoryView:", field);
    // Puts the cursor in the field, so the user can type without clicking first.
    send(send(alert, "window"), "setInitialFirstResponder:", field);
    runPanel(pageBackend(), alert, w, kSheet, [answer, field](std::int64_t response) {
      // Nil tells WebKit the prompt was cancelled, which differs from OK on an empty field, where
      // an empty string is answered.
      answer(response == kAlertFirstButton ? send(field, "stringValue") : objc::ID{});
    });
  });
}

void jsFileInput(window* w, objc::ID parameters, objc::Block done) {
  pageDialog(done, [&](auto answer) {
    const objc::ID panel = send(class_("NSOpenPanel"), "openPanel");
    send(panel, "setCanChooseFiles:", boolArg(true));
    send(panel, "setAllowsMultipleSelection:", boolArg(sendBool(parameters, "allowsMultipleSelection")));
    // Older systems' parameters have no folder setting.
    if (respondsTo(parameters, "allowsDirectories")) {
      // Sending a selector the object does not have would raise an exception, hence the check
      // before it.
      send(panel, "setCanChooseDirectories:", boolArg(sendBool(parameters, "allowsDirectories")));
    }
    runPanel(pageBackend(), panel, w, kSheet, [answer, panel](std::int64_t response) {
      // The panel's array of URLs goes to WebKit as it is; nil means the user chose nothing.
      answer(response == kPanelOK ? send(panel, "URLs") : objc::ID{});
    });
  });
}

}  // namespace ruvi::darwin
