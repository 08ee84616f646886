#pragma once
// The application's one controller: its record (what every controller operation,
// view callback and worker reaches), the values built when the program is loaded,
// and the settings, API-key and model-choice operations everything else reads
// through. Settings and keys are only ever handed out as copies taken under `mu`.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.hpp"
#include "base/workers.hpp"
#include "base/error.hpp"
#include "internal/core/capture.hpp"
#include "internal/core/settings.hpp"

namespace re2 {
class RE2;
}
namespace base {
template <typename T>
class Queue;
}
namespace ruvi {
class Tray;
class Menu;
class Window;
}  // namespace ruvi
namespace zindrel::core {
class Cache;
class Vocab;
class Dict;
struct Capture;
struct DictResult;
}  // namespace zindrel::core
namespace zindrel::platform {
struct InputEvent;
struct Block;
struct Refined;
}

namespace zindrel {

// Defined by the features that own them (dictionaries, card, region selector,
// overlay, live view, Settings window, recognition debug, vocabulary book, guide).
class dictManager;
class popup;
class regionSelector;
class inlineView;
class liveView;
class settingsView;
class ocrDebugView;
class vocabView;
class onboardingView;
struct translator;
struct liveRequest;

// Where a loaded API key came from.
enum keySource : int {
  keyNone = 0,
  keyKeychain = 1,
  keyEnv = 2,
};

struct apiKey {
  std::string value;
  keySource source = keyNone;
  bool operator==(const apiKey&) const = default;
};

// Where a provider's key is looked for: its keychain account, then its variable.
struct apiProvider {
  std::string_view account;
  std::string_view env;
};
// "anthropic" and "openai".
extern const std::map<std::string, apiProvider, std::less<>> apiProviders;

// The model formats the model tab offers, in its order, with their display names.
struct modelFormat {
  std::string_view format;
  std::string_view name;
};
extern const std::vector<modelFormat> modelFormats;

// Blank lines between paragraphs of recognised region text.
const re2::RE2& blankLineRE();
// A leading part-of-speech label such as "n." (group 1 is the label).
const re2::RE2& posLabelRE();
// A leading label in square brackets such as "[计]" (group 1 is the label's text).
const re2::RE2& bracketLabelRE();

// Set once the updater plugin is registered; the About tab shows updater state only then.
extern std::atomic<bool> updaterReady;
// Set when the application is about to quit: the auxiliary windows then close for
// real instead of hiding.
extern std::atomic<bool> quitting;

// core::DefaultSettings with the three hotkeys set: what settings.json is read
// over, and what the hotkey recorder restores.
const core::Settings& defaultSettings();

// what, a full-width colon and the error's text.
std::string fmtErr(std::string_view what, const base::Error& err);

// "openai", "system", or "anthropic" for any other format (the empty one included).
std::string providerOf(const core::Settings& s);

// The tray menu texts last shown.
struct trayState {
  std::string status;
  bool needsPermission = false;
  std::string region;
  std::string vocab;
  bool operator==(const trayState&) const = default;
};

struct dictResult;

// What a lookup hands over to later features that fill it in at start-up (tests put
// fakes here). An empty entry does nothing.
struct lookupHooks {
  // The region road from a screen point in a mode (0 translate in place); loop thread.
  std::function<void(double x, double y, int mode)> startRegion;
  // The writing aid at a screen point; loop thread.
  std::function<void(double x, double y)> startWrite;
};
// The one hook table; filled on the main thread before the loop starts.
lookupHooks& lookupCalls();

// The refinement a capture may come with: a fuller capture later, or its error.
using refineFn = std::function<platform::Refined()>;

// The controller. Fields from `dicts` on are written only on the main thread.
// `dicts`, `popup`, `region`, `inline_`, `live`, `aiCache`, `trCache` and `vocab` are
// set once at start-up and never replaced afterwards, so workers may hold them;
// `dicts`, the caches and the book lock themselves. The card, region selector,
// overlay, live view, tray and window fields, the anchor and the cancel functions
// are used only on the main thread.
struct zindrel {
  zindrel();
  ~zindrel();
  zindrel(const zindrel&) = delete;
  zindrel& operator=(const zindrel&) = delete;

  // Guards `settings` and `keys`, nothing else; never held across a file write,
  // a keychain read or another lock.
  mutable std::mutex mu;
  core::Settings settings;
  std::map<std::string, apiKey, std::less<>> keys;

  // Input events, capacity 64: written by the input hook, read by the loop.
  std::shared_ptr<base::Queue<platform::InputEvent>> events;
  // The settings' file, in the data folder start-up opened (none: kept in memory).
  core::Place settingsFile;

  std::shared_ptr<dictManager> dicts;
  std::shared_ptr<::zindrel::popup> popup;
  std::shared_ptr<regionSelector> region;
  std::shared_ptr<inlineView> inline_;  // the in-place translation overlay
  std::shared_ptr<liveView> live;
  std::shared_ptr<ruvi::Tray> tray;
  std::shared_ptr<ruvi::Menu> trayMenu;
  bool trayPaused = false;
  std::string trayTip;
  ::zindrel::trayState trayState;
  std::shared_ptr<ruvi::Window> settingsWin;            // while it exists
  std::shared_ptr<::zindrel::settingsView> settingsView;  // while it exists
  std::shared_ptr<ocrDebugView> ocrDebug;               // while it exists
  std::shared_ptr<core::Cache> aiCache;  // context explanations
  std::shared_ptr<core::Cache> trCache;  // translations
  std::shared_ptr<core::Vocab> vocab;
  std::shared_ptr<vocabView> review;                      // while it exists
  std::shared_ptr<::zindrel::onboardingView> onboarding;  // while it exists
  double anchorX = 0, anchorY = 0;  // screen point of the card's trigger
  std::function<void()> cancelAI;   // the running explanation or translation request
  std::function<void()> cancelAsk;  // the running follow-up question
  // Number of the request that took the card's request slot last; card updates of
  // an older request are dropped even while the card's generation is unchanged.
  int64_t requestNo = 0;
  bool screenRecordingAtLaunch = false;
  // Keeps the dictionary that answered the card's lookup open while the card shows it.
  std::shared_ptr<const core::Dict> shownDict;

  // A copy of the settings and the key of their provider ("system" has none).
  // Any thread.
  std::pair<core::Settings, std::string> snapshot() const;
  // The provider's key, or the empty one with source 0. Any thread.
  apiKey keyFor(std::string_view provider) const;
  // Edits the live settings under the lock, then saves, re-applies the input
  // settings and refreshes the tray. Main thread; edit must not call back into
  // the controller.
  void updateSettings(const std::function<void(core::Settings&)>& edit);
  // Rebuilds `keys` from the keychain, then the environment. Any thread.
  void loadAPIKey();
  // The model endpoint, or an empty one and the reason no model can be used.
  // Any thread.
  std::pair<core::LLMConfig, std::string> llm() const;
  // llm without the reason: the endpoint and whether it can be used.
  std::pair<core::LLMConfig, bool> llmConfig() const;

  // Main thread, once at start-up: builds the tray menu and the status-bar icon
  // (none when the system refuses it) and refreshes them.
  void setupTray();
  // Main thread: brings the tray's texts, icon and check marks in line.
  void refreshTray();

  // ---- the lookup road (main.cpp) ----
  // Reads `events` until it is closed and dispatches them; its own thread.
  void loop();
  // The pointer, click and Escape rules; main thread.
  void pointerMoved(double x, double y);
  void clicked(double x, double y);
  void escape();
  // Hides the card and the overlay and cancels the explanation, then waits 40 ms when
  // one of them was showing. Off the main thread.
  void prepareCapture();
  // One word lookup at a screen point; loop thread.
  void trigger(double x, double y);
  // A newer lookup, region or writing-aid request waits in `events`. Any thread.
  bool superseded() const;
  // The card shows and the point lies in its card grown by margin; main thread.
  bool popupContains(double x, double y, double margin);
  // The card text for a capture error; what names what was not captured. Main thread.
  std::string captureErrorText(std::string_view what, const base::Error& err);
  // Main thread: the card's content steps.
  void beginContent();
  void showMessage(const std::string& text, double x, double y);
  void showResult(const core::Capture& c, const dictResult& dr, int64_t elapsed, double x, double y,
                  refineFn refine);
  // The lookup road's card: a new capture, so its first frame shows its own layout
  // with nothing animating in from the card before, then showResult.
  void showCapturedResult(const core::Capture& c, const dictResult& dr, int64_t elapsed, double x, double y,
                          refineFn refine);
  // Runs refine on a worker and applies it to the capture number capID only.
  void refineContext(refineFn refine, int64_t capID);
  // The card's mode tabs.
  void switchMode(int mode);

  // ---- vocabulary recording (vocab.cpp); main thread but vocabChanged ----
  void recordLookup(const core::DictResult& dr, const core::Capture& c, const core::Settings& s);
  void toggleVocab();
  void noteMeaning(const std::string& text, const core::Capture& c);
  // The book's change listener: runs on the book's worker, waits for the main thread.
  void vocabChanged();

  // Main thread: opens the vocabulary window, or brings the open one back to its
  // overview (vocab_view.cpp).
  void openVocab();

  // Main thread: opens the first-run guide, or brings the open one forward
  // (onboarding.cpp).
  void openOnboarding();

  // The recognition debug window (ocr_debug.cpp): opens it, or shows and focuses the
  // open one; main thread.
  void openOCRDebug();
  // Tells the debug window how the last lookup went. Any thread; returns once the
  // main thread has applied it.
  void noteCapture(const core::Capture& cap, const std::optional<base::Error>& err);

  // Translation (translate.cpp).
  // The translation route for the current settings. Any thread.
  ::zindrel::translator translator() const;
  // The double or triple tap at a point: the sentence or paragraph there, translated
  // in the card. Loop thread.
  void translate(double x, double y, int count);
  // Fills and shows the card for the translation of text (mode 1 sentence, 2
  // paragraph) and starts its requests. Main thread.
  void showTranslation(double x, double y, const core::Capture& c, int mode, const std::string& text,
                       int64_t elapsed);
  // The tap road's card: a new capture, then showTranslation. Main thread.
  void showCapturedTranslation(double x, double y, const core::Capture& c, int mode, const std::string& text,
                               int64_t elapsed);

  // The writing aid (write.cpp).
  // The writing-aid hotkey at a point: reads the focused field's selection and shows
  // its translation or polish in the card. Loop thread.
  void startWrite(double x, double y);
  // Fills and shows the card for the selected text with a kind (writeAuto chooses)
  // and starts its request. Main thread.
  void showWrite(double x, double y, const std::string& text, int kind, const core::Capture& c);
  // The card's kind tabs: the same text again with the other kind, not read anew.
  // Main thread.
  void switchWriteKind(int kind);
  // The card's replace button: a done result in place of the selection. Main thread.
  void replaceWrite();

  // The in-place overlay's translation of the blocks recognised for its opening gen,
  // through the translator and the card's request slot (inline.cpp). Main thread.
  void startInlineTranslation(int gen, std::vector<platform::Block> blocks, std::string text);
  // The live view's translation of one recognised text: the cached translation or
  // its run through the translator (live.cpp). Main thread.
  liveRequest liveRequestFor(const std::string& text) const;

  // Explanation and follow-up questions (explain.cpp). Main thread.
  // The card's one request slot: ends the previous request, 60 s limit.
  base::Context requestContext();
  // Whether the word's explanation runs (state 1), is cached (3, the text) or not
  // (0, a note or nothing).
  std::pair<int, std::string> explainPlan(const std::string& reason, bool dictUsed, bool quiet,
                                          const core::Capture& c, const core::Settings& s);
  // Streams the explanation into the card's content gen.
  void startExplain(const base::Context& ctx, int64_t gen, const core::LLMConfig& cfg, const core::Capture& c,
                    const core::Settings& s);
  // Translates the context sentence without the model into the card's content gen.
  void startContextTranslate(const base::Context& ctx, int64_t gen, const std::string& sentence,
                             const core::Settings& s);
  // Plans the word's explanation and starts it or the sentence translation.
  void startWordContext();
  // The card's question callback: one follow-up question at a time.
  void askFollowUp(const std::string& label, const std::string& question);
  // Main thread: shows and focuses the Settings window, making it and its view
  // state when there is none.
  void openSettings();
  // Main thread: openSettings, then selects the tab titled title; a title that
  // names no tab leaves the selection as it was.
  void openSettingsTab(std::string_view title);

  // On a worker after start-up (it waits for the network and a modal question):
  // offers, once in the life of the settings file, the recommended English
  // dictionary for the target language while none is installed.
  void promptFirstDict();

  // ---- problem reports (report.cpp); main thread: they read the card ----
  // Saves what the card shows as a new report folder; its path.
  base::Result<std::string> saveReport();
  // The card's "结果不对…": saves a report, reveals it and notes the outcome in the card.
  void reportProblem();
};

// The one controller, made on first use.
zindrel& app();
// Ends the controller: the card's, the selector's, the overlay's and the live view's
// records, the dictionaries, the caches and the book go in reverse order of their
// making. After the application's workers have stopped; main thread.
void destroyApp();

// The application's workers: every thread the controller and its views start runs
// here, under the group's context, which the requests they make derive from.
base::Workers& workers();
// Starts fn as a worker named name (dropped once the workers have stopped).
void goWorker(std::string name, std::function<void()> fn);
// At quit, after the run: cancels the workers' requests, ends the input loop and
// joins every worker within bound; those still running are named in the log.
std::vector<std::string> stopWorkers(std::chrono::steady_clock::duration bound);
// Tests, main thread: stops and joins the workers as the quit does (a worker still
// running after a generous bound ends the process), destroys the controller, and
// puts a fresh one as made at load and a fresh worker group in their place.
void resetAppForTest();

// The model choice for given settings and key.
std::pair<core::LLMConfig, std::string> llmFor(const core::Settings& s, const std::string& key);

// Hands the hotkeys and the paused switch to the input hook. Any thread.
void applyInput(const core::Settings& s);

}  // namespace zindrel
