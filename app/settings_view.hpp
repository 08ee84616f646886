#pragma once
// The Settings window: its record (one per open window, owned by the controller),
// the view pass (Command+W, the permission reading, the toolbar with its tab bar,
// the scrolling pane of the selected tab) and the General tab and the translation
// section the Model tab ends with. Everything here runs on the main thread; the
// tabs' workers hand their results back with ruvi::onMain and then call redraw.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/settings_dicts.hpp"
#include "app/style.hpp"
#include "internal/core/settings.hpp"
#include "internal/platform/screen.hpp"
#include "ruvi/ui/core/host.hpp"

namespace base {
template <typename T>
class Queue;
}

namespace zindrel::platform {
struct Recorded;
}

namespace zindrel {

struct zindrel;
class settingsView;

// The style of the Model tab's notice line.
enum noticeKind : int {
  noticeNone = 0,
  noticeSuccess = 1,
  noticeError = 2,
  noticeBusy = 3,
};

// The three hotkey slots the shortcuts tab records into.
enum hotkeyKind : int {
  hotkeyTrigger = 0,  // the lookup trigger (Hotkey)
  hotkeyRegion = 1,   // region translation (RegionHotkey)
  hotkeyWrite = 2,    // the writing aid (WriteHotkey)
};
// The slot's hotkey in s; stores k into the slot of s.
const core::Hotkey& get(hotkeyKind kind, const core::Settings& s);
void set(hotkeyKind kind, core::Settings& s, const core::Hotkey& k);
// The slot's hotkey in the built-in default settings.
const core::Hotkey& def(hotkeyKind kind);
// "触发键", "框选翻译的快捷键", "写作的快捷键".
std::string_view name(hotkeyKind kind);
// The name of the first other slot (in slot order) whose hotkey in s conflicts with
// k; empty when none does.
std::string_view conflict(hotkeyKind kind, const core::Settings& s, const core::Hotkey& k);

// One tab: its title, icon and the function that builds its content under the
// pane with the record, the pass's context, the palette and the pass's settings.
using tabBuilder = void (settingsView::*)(ui::Context&, const palette&, const core::Settings&);
struct settingsTab {
  std::string_view title;
  std::shared_ptr<ui::SVG> icon;
  tabBuilder build = nullptr;
};

// A translation engine the translation section offers.
struct translateEngine {
  std::string_view code;
  std::string_view name;
};
// "auto" (自动) and "free" (免费翻译), in menu order.
extern const std::vector<translateEngine> translateEngines;
// The target languages' Chinese names in menu order (core::TargetLangs).
const std::vector<std::string>& targetLangNames();

// The display name of a model format; Claude's for an unknown one.
std::string formatName(std::string_view code);

// The model tab's waits: the pause after the last keystroke before a typed key is
// stored, and the limits of the connection test and of the Ollama search. Tests
// shorten the limits.
extern std::chrono::milliseconds keySaveDelay;
extern std::chrono::milliseconds connectionTestLimit;
extern std::chrono::milliseconds ollamaSearchLimit;
// Starts a one-shot timer: fire runs on a timer thread after d; the result keeps it
// armed. Tests put a fake in its place.
// The key field's placeholder for a provider: eight bullets and the last four
// characters of its loaded key (all of a shorter one), else the provider's hint.
std::string keyPlaceholder(std::string_view code, std::string_view key);
using keyTimerFunc = std::function<std::shared_ptr<void>(std::chrono::milliseconds d, std::function<void()> fire)>;

// The Settings window's state. Only the main thread touches it.
class settingsView {
 public:
  zindrel* a = nullptr;     // the controller, which owns this record
  std::string formatName;   // the model format being edited, by display name
  std::string apiKeyDraft;  // typed into the key field, not stored yet
  std::string model;        // the model field
  std::string baseURL;      // the endpoint field
  int keySeq = 0;           // generation of the key field's delayed save
  std::string notice;       // the Model tab's notice line
  ::zindrel::noticeKind noticeKind = noticeNone;
  std::string loginErr;  // the last failed change of the login item
  bool recording = false;
  hotkeyKind recordKind = hotkeyTrigger;
  int recordSeq = 0;
  uint16_t pending = 0;  // a modifier tap waiting for a possible second tap
  bool hasPending = false;
  std::string recordErr;
  std::shared_ptr<base::Queue<bool>> stopRecord;  // closed to end the recording worker
  // Starts the one-shot double-tap wait: fire runs on a timer thread after d. Unset,
  // a ruvi::Timer kept in recordTimer; tests put a fake in its place.
  std::function<void(std::chrono::milliseconds d, std::function<void()> fire)> startTimer;
  std::shared_ptr<void> recordTimer;  // keeps the pending double-tap timer alive
  platform::Permissions perms;                    // the last reading
  ui::timePoint permsAt{};                        // when it was read (frame time); zero: never
  bool openAtLogin = false;
  int tab = 0;  // index into tabs(perms)
  dictsTab dictTab;  // what the dictionaries tab keeps between passes
  std::string tgtName, tgtCode;        // target language shown, and the code it is for
  std::string engineName, engineCode;  // engine shown, and the code it is for

  // The window's view function.
  void view(ui::Context& ctx);
  // The title row and the tab bar.
  void toolbar(ui::Context& ctx, const palette& p, const std::vector<settingsTab>& list);
  // Asks the open Settings window for a new frame; nothing when it is closed.
  void redraw();
  // The tabs in order; 权限 only while the reading says a permission is needed.
  static std::vector<settingsTab> tabs(const platform::Permissions& perms);

  // The model fields of the format code from the settings; empties the key draft.
  void loadFormat(const core::Settings& s, std::string_view code);

  // The model tab (settings_model.cpp). Main thread.
  keyTimerFunc startKeyTimer;     // empty: a ruvi::Timer
  std::shared_ptr<void> keyTimer;  // the pending delayed save
  // Stores the format, reloads the fields for it and clears the notice.
  void selectFormat(std::string_view code);
  // Writes the model and endpoint fields into the settings of the current format.
  void saveFields();
  // A keystroke in the key field: the key is stored after a pause.
  void keyChanged();
  // Stores the typed key in the keychain; false when storing failed.
  bool saveKey();
  void deleteKey();
  // The key field's caption, and whether the loaded key is the keychain's.
  std::pair<std::string, bool> keyStatus() const;
  void testConnection();
  void detectOllama();
  // The model format being edited, by code.
  std::string formatCode() const;

  // Tab builders.
  void general(ui::Context& ctx, const palette& p, const core::Settings& s);
  void translationSection(ui::Context& ctx, const palette& p, const core::Settings& s);
  void shortcuts(ui::Context& ctx, const palette& p, const core::Settings& s);     // the shortcuts tab's
  void dictionaries(ui::Context& ctx, const palette& p, const core::Settings& s);  // the dictionaries tab's
  void ai(ui::Context& ctx, const palette& p, const core::Settings& s);            // the model tab's
  void privacy(ui::Context& ctx, const palette& p, const core::Settings& s);       // the privacy tab's
  void permissions(ui::Context& ctx, const palette& p, const core::Settings& s);   // the permissions tab's
  void about(ui::Context& ctx, const palette& p, const core::Settings& s);         // the about tab's

  // The privacy tab's confirmation before emptying the vocabulary book of count
  // words: runs on a worker (it waits for the message box); the book is emptied
  // on the main thread, and only when 清空 was chosen.
  void confirmClearVocab(std::int64_t count);
  // The hotkey recorder. startRecording does not end a running recording (its
  // callers cancel that first); onRecorded takes one recorded input of the
  // recording numbered seq; finishRecording with a hotkey stores it unless it
  // conflicts with another slot, with none it cancels. Main thread.
  void startRecording(hotkeyKind kind);
  void onRecorded(int seq, const platform::Recorded& r);
  void finishRecording(const std::optional<core::Hotkey>& k);
  // One slot's recorder button and, where allowed, its reset button.
  void recorder(ui::Context& ctx, hotkeyKind kind, const palette& p, const core::Settings& s);
  // The shortcuts section's note: one text while recording, another otherwise.
  std::string_view hotkeyFootnote() const;
};

// The permissions section's rows: accessibility, then screen recording, each when
// the reading says it is needed.
std::vector<rowBuilder> permissionRows(ui::Context& ctx, zindrel& a, const platform::Permissions& perms,
                                       const palette& p);

// A new record for the window: settings snapshot, login item, model fields of the
// settings' format. Main thread.
std::shared_ptr<settingsView> newSettingsView(zindrel& a);

}  // namespace zindrel
