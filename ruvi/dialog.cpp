/*
 * Shows the system's save panel and message box from whichever thread calls, and returns the
 * answer as a plain result. Both calls take the same path: the options are copied into the
 * platform's struct, a job posted to the main queue shows the dialog, and the backend's callback
 * delivers the answer into a handover the caller awaits. A post the queue refuses ends the call
 * with an error and an empty result instead of a wait.
 */
#include "ruvi/dialog.hpp"

#include "base/text.hpp"
#include "ruvi/app.hpp"
#include "ruvi/backend.hpp"
#include "ruvi/internal/l10n/l10n.hpp"
#include "ruvi/locale.hpp"
#include "ruvi/mainloop.hpp"
#include "ruvi/window.hpp"

namespace ruvi {

DialogAnswer<std::string> DialogModule::Save(const SaveDialogOptions& opts) const {
  needsApp("Dialog.Save");
  using answer = DialogAnswer<std::string>;
  auto h = newHandover<answer>();
  platform::SaveDialogOptions p;
  p.Title = opts.Title;
  p.DefaultPath = opts.DefaultPath;
  p.ButtonLabel = opts.ButtonLabel;
  p.Message = opts.Message;
  p.NameFieldLabel = opts.NameFieldLabel;
  for (const auto& f : opts.Filters) p.Filters.push_back(platform::FileFilter{f.Name, f.Extensions});
  p.ShowHiddenFiles = opts.ShowHiddenFiles;
  p.CreateDirectories = opts.CreateDirectories;
  p.TreatPackagesAsDirectories = opts.TreatPackagesAsDirectories;
  // The callback holds the handover itself, so the answer may arrive after the posted job has
  // returned.
  bool posted = mainQueue().post([h, p = std::move(p), parent = opts.Parent] {
    backend().Dialogs().ShowSaveDialog(nativeWindow(parent), p,
                                       [h](std::string path, std::optional<base::Error> err) {
                                         deliver(h, answer{std::move(path), std::move(err)});
                                       });
  });
  // A refused job will never deliver into h, so there is no answer to await.
  if (!posted) return {"", base::Error(errLoopStopped)};
  return await(h);
}

DialogAnswer<MessageResult> DialogModule::Message(const MessageOptions& o) const {
  MessageOptions opts = o;
  needsApp("Dialog.Message");
  auto locale = textLocale();
  if (opts.Buttons.empty()) opts.Buttons.push_back(l10n::M.Ok(locale));
  // Zero counts as not set: {"Yes", "No"} with CancelButton 0 gives 1. Any other value is passed
  // on as it is.
  int cancel = opts.CancelButton != 0 ? opts.CancelButton : internal::cancelIndex(opts.Buttons, l10n::M.Cancel(locale));
  platform::MessageBoxOptions p;
  p.Type = opts.Type;
  p.Title = opts.Title;
  p.Message = opts.Message;
  p.Detail = opts.Detail;
  p.Buttons = opts.Buttons;
  p.DefaultID = opts.DefaultButton;
  p.CancelID = cancel;
  p.CheckboxLabel = opts.CheckboxLabel;
  p.CheckboxChecked = opts.CheckboxChecked;
  using answer = DialogAnswer<MessageResult>;
  auto h = newHandover<answer>();
  // Counted before p is moved into the job below, which empties this copy.
  int count = static_cast<int>(p.Buttons.size());
  bool posted = mainQueue().post([h, p = std::move(p), parent = opts.Parent, cancel, count] {
    backend().Dialogs().ShowMessageBox(
        nativeWindow(parent), p, [h, cancel, count](platform::MessageBoxResult r, std::optional<base::Error> err) {
          // A response that names no button (the box was dismissed) is the cancel button.
          int button = r.Response < 0 || r.Response >= count ? cancel : r.Response;
          deliver(h, answer{MessageResult{button, r.CheckboxChecked}, std::move(err)});
        });
  });
  if (!posted) return {MessageResult{}, base::Error(errLoopStopped)};
  return await(h);
}

namespace internal {

// The first match in display order wins. Case is folded only for the English words: "CANCEL"
// matches, while "annuler" does not match a localised "Annuler". No match also gives 0, the same
// as a match on the first button.
int cancelIndex(const std::vector<std::string>& buttons, const std::string& localisedCancel) {
  for (std::size_t i = 0; i < buttons.size(); ++i) {
    auto lower = base::ToLowerASCII(buttons[i]);
    if (lower == "cancel" || lower == "no" || buttons[i] == localisedCancel) return static_cast<int>(i);
  }
  return 0;
}

}  // namespace internal

}  // namespace ruvi
