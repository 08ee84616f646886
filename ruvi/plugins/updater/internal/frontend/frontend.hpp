#pragma once
// The contract between an update session and its window. The session decides what
// the window shows (a View); the window only draws it, answers through Respond and
// may ask for a size through Fit. Both update windows (the web page and the native
// one) are written against Session, and the updater's session implements it.
//
// A window watches its session like this, so it never misses the last view:
//
//   for (;;) {
//     auto [view, changed] = s->Current();
//     draw(view);
//     if (!frontend::WaitChange(*changed, *s->Done())) break;  // Done fired
//   }
#include <any>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "ruvi/plugin.hpp"
#include "ruvi/plugins/updater/internal/markdown/markdown.hpp"

namespace ruvi {
class Content;
class Window;
}  // namespace ruvi

namespace ruvi::updater::frontend {

// What pressing a button answers. The session reports "close" when it ended
// without an answer; no button carries it.
using Action = std::string;
inline constexpr const char* ActionOK = "ok";
inline constexpr const char* ActionCancel = "cancel";
inline constexpr const char* ActionSkip = "skip";
inline constexpr const char* ActionLater = "later";
inline constexpr const char* ActionInstall = "install";
inline constexpr const char* ActionRelaunch = "relaunch";
inline constexpr const char* ActionClose = "close";

struct Button {
  frontend::Action Action;
  std::string Label;
  bool Default = false;   // the primary button; Return presses it
  bool Cancel = false;    // Escape presses it
  bool Aside = false;     // placed apart, at the leading end of the row
  bool Disabled = false;  // shown but not pressable; answers with its action are refused

  bool operator==(const Button&) const = default;
};

// One screen of the update window.
struct View {
  std::int64_t Prompt = 0;  // number of the question on screen; answers quote it
  bool Release = false;     // carries release notes: the window takes the large size
  std::string Title;
  std::string Message;
  std::string Detail;                   // the text of an error
  std::vector<markdown::Block> Notes;   // never sent to a page as such
  bool Bar = false;
  double Progress = 0;  // fraction done, 0 to 1; -1 for an indeterminate bar
  bool Checkbox = false;  // the automatic-downloads checkbox
  bool Checked = false;
  std::vector<Button> Buttons;  // in display order

  bool operator==(const View&) const = default;
};

// Fixed texts a window needs besides the view.
struct Texts {
  std::string Title;               // the window's title
  std::string ReleaseNotes;        // heading above the notes
  std::string AutomaticDownloads;  // the checkbox's label
  std::string Lang;                // language tag of the texts
  bool RTL = false;                // written right to left: the layout is mirrored

  bool operator==(const Texts&) const = default;
};

// The view as a page receives it: "prompt", "title" and "buttons" always, the other
// keys only when set; the notes never. Buttons leave out their false flags.
void to_json(nlohmann::json& j, const Button& b);
void to_json(nlohmann::json& j, const View& v);

// A one-shot signal: fires once, and whoever waits for it (before or after) is let
// through. Shared between the side that fires and the sides that wait.
class Signal {
 public:
  void Fire();
  bool Fired() const;
  void Wait() const;

 private:
  friend bool WaitChange(const Signal& changed, const Signal& done);
  struct waiter {
    std::mutex mu;
    std::condition_variable cv;
    bool woken = false;
    void wake();
  };
  // Adds w to be woken when this fires; false (nothing added) when it has fired.
  bool watch(const std::shared_ptr<waiter>& w) const;
  void unwatch(const std::shared_ptr<waiter>& w) const;

  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  bool fired_ = false;
  mutable std::vector<std::shared_ptr<waiter>> waiters_;
};

// Blocks until changed or done fires; true when the view changed, false when the
// session is done. A change wins over done, so a watcher that loops until false
// has always drawn the last view.
bool WaitChange(const Signal& changed, const Signal& done);

// The interface a window uses to show one update session.
class Session {
 public:
  virtual ~Session() = default;
  // A copy of the current view and a signal that fires at the next change.
  virtual std::pair<View, std::shared_ptr<Signal>> Current() = 0;
  // Fires when the session is cancelled or has ended.
  virtual std::shared_ptr<Signal> Done() = 0;
  // Asks for a new content size of the window.
  virtual void Fit(int width, int height) = 0;
  // The image to show; empty for none.
  virtual std::vector<std::uint8_t> Icon() = 0;
  // Creates the session's window, with native content or (null) a web page.
  virtual std::shared_ptr<ruvi::Window> NewWindow(std::shared_ptr<ruvi::Content> content) = 0;
  // Answers the question on screen.
  virtual void Respond(std::int64_t prompt, const Action& action, bool checked) = 0;
  virtual frontend::Texts Texts() = 0;
  // Whether the user started (or joined) this session.
  virtual bool User() = 0;
};

// Opens the window of a session: called once per session, when it is shown for the
// first time, on the thread that shows it. It creates the window through NewWindow,
// brings it on screen with Show once its content is ready (activate = User() as read
// when it ran) and keeps redrawing it from Current until Done fires.
using Open = std::function<void(std::shared_ptr<Session>)>;

// Builds the updater plugin with a window's opener; options must be the updater's
// options. Filled in by the updater package when it is initialised; window packages
// call it.
using PluginMaker = std::function<ruvi::Plugin(const std::any& options, Open open)>;
PluginMaker& NewPlugin();

// The content size of the update window: 620 × 440 with release notes, 480 × 148
// otherwise.
std::pair<int, int> Size(bool release);

// Brings the window on screen on the main thread, waiting for it: with activate as
// the key window of the activated application, with keyboard focus; otherwise in
// front without activating the application, so that a window nobody asked for does
// not take the focus from the application the user works in.
void Show(const std::shared_ptr<ruvi::Window>& w, bool activate);

}  // namespace ruvi::updater::frontend
