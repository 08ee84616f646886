/*
 * Turns acts of an outside world into calls on a fake backend, and checks what the backend reports
 * in return. A case acts through World; MemoryWorld changes the fake's state or posts an event;
 * the backend then calls the Recorder, and the case compares the recorded strings. Work for the
 * main thread goes through enqueue, which stores a function and signals, and Dispatch, which runs
 * it. Start has to run before the cases, since it gives the backend its handler and takes it
 * through the launch. The in-memory world is shared by its cases, so many of them first empty the
 * recorder and afterwards put back the settings they changed.
 */
#include "ruvi/testing/contract/contract.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "ruvi/testing/platformtest/backend.hpp"
#include "ruvi/testing/platformtest/window.hpp"

namespace ruvi::contract {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Joins with commas and no spaces, which is the form the expected call strings use: {"/tmp/a.txt",
// "/tmp/b.txt"} gives "/tmp/a.txt,/tmp/b.txt", and an empty list gives "".
std::string join(const std::vector<std::string>& v) {
  std::string s;
  for (const auto& x : v) s += (s.empty() ? "" : ",") + x;
  return s;
}

// Steps the main thread until done() or a generous deadline.
template <typename F>
bool stepUntil(World& w, F done) {
  // The steady clock keeps the deadline right when the system time is changed during a run.
  const auto end = Clock::now() + 10s;
  while (!done() && Clock::now() < end) w.backend().Step();
  // Asks once more after the loop, so a condition met by the very last Step still counts although
  // the deadline has passed.
  return done();
}

// Queues fn, then keeps re-queueing a check until ready() holds, then quits the loop.
void quitWhen(World& w, std::function<bool()> ready) {
  // ready is captured by value because quitWhen returns long before the check runs. Whatever ready
  // itself refers to must live until Run returns.
  w.handler().enqueue(w.backend(), [&w, ready] {
    if (ready()) {
      w.backend().Quit();
    } else {
      // The short sleep keeps the re-queued check from spinning. The new check goes into the
      // recorder's queue and runs in a later Dispatch, so the loop can deliver other events in
      // between and the stack does not grow.
      std::this_thread::sleep_for(1ms);
      quitWhen(w, ready);
    }
  });
}

// Plays the user, the system and other applications by setting the fake backend's fields or
// calling its test controls. Most window actions change the window's state first and then fire the
// event, so a handler that looks at the window sees the new state.
class MemoryWorld final : public World {
 public:
  platform::Backend& backend() override { return be_; }
  Recorder& handler() override { return *rec_; }
  void requestQuit() override { be_.RequestQuit(); }
  void openURLs(const std::vector<std::string>& urls) override {
    std::vector<std::string> files, web;
    for (const auto& u : urls) (u.starts_with("file://") ? files : web).push_back(u.starts_with("file://") ? u.substr(7) : u);
    // The lists are captured by value since they are locals of this call. Files are reported
    // before URLs, whatever their order in the input, and a kind with no entries is not reported.
    be_.PostApp([files, web](platform::AppHandler& h) {
      if (!files.empty()) h.OpenFiles(files);
      if (!web.empty()) h.OpenURLs(web);
    });
  }
  void otherAppCopies(const transfer::Data& data) override { be_.clipboard().OtherAppCopies(data); }
  std::optional<std::string> otherAppReads(const std::string& format) override {
    auto bytes = be_.clipboard().OtherAppReads(format);
    if (!bytes) return std::nullopt;
    return *bytes;
  }
  std::vector<std::string> openedByShell() override { return be_.shell().opened; }
  void answerOpenDialog(const std::vector<std::string>& paths) override {
    // The second member is the dialog's error, and nullopt means that it answered without one.
    // Answers are appended, so those scripted earlier keep their place.
    be_.dialogs().openAnswers.push_back({paths, std::nullopt});
  }
  void answerSaveDialog(const std::string& path) override { be_.dialogs().saveAnswers.push_back({path, std::nullopt}); }
  void answerMessageBox(int button, bool tick) override {
    be_.dialogs().messageAnswers.push_back({{button, tick}, std::nullopt});
  }
  std::string activationPolicy() override { return be_.app().activationPolicy; }
  std::vector<std::string> recentDocuments() override { return be_.app().recentDocuments; }
  // The menu bar is on the main display only.
  void enginePrints(platform::Window& w) override {
    auto* page = dynamic_cast<platformtest::Window*>(&w);
    if (!page) return;
    // The answer is built when the export asks for it, so it follows the page size in that
    // export's options.
    page->page.pdfAnswer = [](const platform::PDFOptions& o) {
      // The size is multiplied by 72 to get points: 8.5 by 11 gives 612 by 792. The percent sign
      // has no special meaning to fmt, so "%%EOF" is written with both signs, as a PDF ends.
      const std::string doc = fmt::format("%PDF-1.4\n% {} x {} pt\n%%EOF\n", o.PageWidth * 72, o.PageHeight * 72);
      return platformtest::Answer<platform::Bytes>{platform::Bytes(doc.begin(), doc.end()), std::nullopt};
    };
  }
  void placeDisplays(const std::vector<DisplayPlace>& displays) override {
    auto& out = be_.screen().displays;
    out.clear();
    for (const auto& d : displays) {
      platform::Rect work = d.bounds;
      // The first display loses 25 points at the top of its work area: bounds at Y 0 and 900 high
      // give a work area at Y 25 and 875 high. Later displays keep their whole bounds.
      if (out.empty()) {
        work.Y += 25;
        work.Height -= 25;
      }
      // out.empty() is evaluated before the element is added, so it is true for the first display
      // and makes that one the primary.
      out.push_back({.ID = d.id, .Label = d.name, .Bounds = d.bounds, .WorkArea = work, .ScaleFactor = d.scale,
                     .Internal = d.builtin, .Primary = out.empty()});
    }
  }
  void movePointer(platform::Point p) override { be_.screen().cursor = p; }
  void setSystemAppearance(bool dark) override { be_.theme().SetSystemDark(dark); }
  void setAccentColor(platform::Color c) override {
    // Works on a copy of the current preferences, so the other ones stay as they are when the
    // accent changes.
    auto p = be_.theme().preferences;
    p.Accent = c;
    be_.theme().SetPreferences(p);
  }
  void userLanguages(const std::vector<std::string>& languages) override { be_.app().preferredLanguages = languages; }
  void userRegion(const platform::Region& region) override { be_.app().region = region; }
  void forgetUserSettings() override {
    // Saving the locale is switched back on as well, so that a failure set up by one case does not
    // reach the next one in the same world.
    be_.app().savedLocale.reset();
    be_.app().saveLocaleWorks = true;
    be_.app().openAtLogin = false;
  }
  // Notifications work only from a bundle.
  void installedAs(const std::optional<platform::PackageInfo>& bundle) override {
    be_.app().package = bundle;
    be_.notificationsSupported = bundle.has_value();
  }
  void chooseMenuBarItem(std::int64_t id) override { be_.ClickMenuItem(id); }
  // The fake's trays have no menus to open: the system reports the choice.
  void chooseTrayMenuItem(std::int64_t id) override { be_.ClickMenuItem(id); }
  void chooseInNextPopup(std::int64_t id) override { be_.popupChoice = id; }
  void clickTray(bool right) override {
    // The newest tray is the last of the list. A tray must exist when this is called.
    auto t = be_.Trays().back();
    if (right) {
      t->RightClick();
    } else {
      t->Click();
    }
  }
  // Held means a limit of one hour instead of 500 ms. That is far beyond the one-minute watchdog
  // of WakeEndsAWaitingStep, so there a Step that ends was woken and did not time out.
  void holdClock(bool hold) override { be_.SetStepLimit(hold ? std::chrono::milliseconds(std::chrono::hours(1)) : 500ms); }

  // The in-memory window server: the window's own state, changed as the platform would
  // change it, and the handler told on a later turn.
  void clickTitleButton(platform::Window& pw, TitleButton b) override {
    auto& w = test(pw);
    switch (b) {
      case TitleButton::Close:
        if (!w.closable) return;
        // The close button is a request: the window closes if its handler agrees, and stays open
        // otherwise.
        w.FireNow([&w](platform::WindowHandler& h) {
          if (h.ShouldClose()) w.Close();
        });
        return;
      case TitleButton::Minimize:
        if (!w.minimizable) return;
        w.Minimize();
        w.Fire([](platform::WindowHandler& h) { h.Minimized(); });
        return;
      case TitleButton::Zoom:
        if (!w.maximizable) return;
        zoom(w);
        return;
    }
  }
  void dragTitleBar(platform::Window& pw, double dx, double dy) override {
    auto& w = test(pw);
    if (!w.movable) return;
    // lround rounds halves away from zero, so a drag by 2.5 moves the window 3 points and one by
    // -2.5 moves it -3.
    w.bounds.X += int(std::lround(dx));
    w.bounds.Y += int(std::lround(dy));
    w.Fire([](platform::WindowHandler& h) { h.Moved(); });
  }
  void doubleClickTitleBar(platform::Window& pw) override { zoom(test(pw)); }
  void dragRightEdge(platform::Window& pw, double dx) override {
    auto& w = test(pw);
    if (!w.resizable) return;
    const int was = w.bounds.Width;
    // The width stops at the window's minimum. With a width of 400, a minimum of 300 and dx of
    // -150, the sum 250 is raised to 300.
    w.bounds.Width = std::max(int(w.minSize.Width), w.bounds.Width + int(std::lround(dx)));
    // The surface changes by what the window really changed, not by dx: in a drag cut short by the
    // minimum, from 400 to 300, it loses 100 and not 150. A window without a surface just skips
    // this.
    if (auto s = w.TestSurface()) s->Resize(s->width + (w.bounds.Width - was), s->height, s->scale);
    w.Fire([](platform::WindowHandler& h) { h.Resized(); });
  }
  void toggleFullScreen(platform::Window& pw) override {
    auto& w = test(pw);
    if (!w.Options().Fullscreenable) return;
    // Taken before the change and captured by value, so the event tells of this switch even if the
    // window is switched again before the event is delivered.
    const bool on = !w.fullScreen;
    w.SetFullScreen(on);
    w.Fire([on](platform::WindowHandler& h) {
      if (on) {
        h.EnteredFullScreen();
      } else {
        h.LeftFullScreen();
      }
    });
  }
  void settle() override {
    // Repeats until a pass finds nothing, because an event that is run can post further ones.
    while (be_.Drain() > 0) {
    }
  }
  // The surface hears of the user's input as the platform would deliver it.
  void clickContent(platform::Window& pw, double x, double y) override {
    auto s = test(pw).TestSurface();
    if (!s) return;
    // A placed page that native content does not cover takes the press, front first.
    for (auto p = s->placements.rbegin(); p != s->placements.rend(); ++p) {
      auto web = std::dynamic_pointer_cast<platformtest::WebView>(p->WebView);
      // Views of another type, closed ones and those not hit at this point are passed over, so the
      // press can reach a page behind them or, if none takes it, the surface itself.
      if (!web || web->closed || !p->At(x, y)) continue;
      web->Pressed(0);
      return;
    }
    // The release follows at the same point, which makes the two a single click and not the start
    // of a drag.
    for (auto kind : {platform::SurfaceEventKind::ButtonPress, platform::SurfaceEventKind::ButtonRelease})
      s->PostEvent({.Kind = kind, .X = x, .Y = y, .Clicks = 1});
  }
  void typeLetter(platform::Window& pw, platform::Key letter) override { pressKey(pw, letter); }
  void embeddedPagePosts(platform::WebView& web, const std::string& text) override {
    dynamic_cast<platformtest::WebView&>(web).Fire([text](platform::WindowHandler& h) { h.Message(text); });
  }
  void tabOutOfEmbeddedPage(platform::Window&, platform::WebView& web, bool backward) override {
    dynamic_cast<platformtest::WebView&>(web).TabOut(backward);
  }
  void pressEscape(platform::Window& pw) override { pressKey(pw, platform::KeyEscape); }
  // Focused windows lose focus; the platform dismisses shown focusable flyouts, asking
  // the framework first.
  void clickElsewhere(bool) override {
    for (const auto& w : be_.Windows()) {
      if (w->closed()) continue;
      if (w->flyout && w->flyout->Focusable && w->visible) {
        // w is captured by copy, since the loop's reference is gone by the time a queued event
        // runs. A flyout that is also focused goes on to the blur below as well.
        w->Fire([w](platform::WindowHandler& h) {
          if (h.ShouldClose()) w->Close();
        });
      }
      if (!w->focused) continue;
      w->focused = false;
      w->Fire([](platform::WindowHandler& h) { h.Blurred(); });
    }
  }
  void coverWindow(platform::Window& pw, bool cover) override {
    if (cover) {
      covered_.push_back(pw.Handle());
    } else {
      // Erases every entry of the handle, so one uncovering is enough even after the window was
      // covered twice.
      std::erase(covered_, pw.Handle());
    }
  }
  void switchSpace(int space) override { space_ = space; }
  void changeDisplayScale(double) override {}
  WindowSeen seen(platform::Window& pw) override {
    auto& w = test(pw);
    WindowSeen out;
    out.frame = w.bounds;
    out.level = w.alwaysOnTop ? 3 : 0;
    // Away from space 1 just the windows set for all workspaces count as on screen: after
    // switchSpace(2) an ordinary window reports order -1 until switchSpace(1).
    const bool onScreen = w.visible && !w.minimized && !w.closed() && (space_ == 1 || w.allWorkspaces);
    out.order = onScreen ? 0 : -1;
    out.key = out.main = w.focused;
    // A covered window keeps order 0 but is not visible, so a case can tell covered from hidden,
    // where the order is -1.
    out.visible = onScreen && std::find(covered_.begin(), covered_.end(), pw.Handle()) == covered_.end();
    out.fullScreen = w.fullScreen;
    out.minimized = w.minimized;
    return out;
  }
  // What the file system reports for a new file: its creation, then its data.
  void writeFile(platform::FileWatch& watch, std::uint64_t target, const std::string&, const std::string& name) override {
    // The cast is unchecked, so the watch has to be one made by the in-memory backend. The
    // folder's name is not needed, as target already tells which watched folder is meant.
    auto& fake = static_cast<platformtest::FileWatch&>(watch);
    fake.Feed({target, platform::FileWatchKind::Changed, name, std::nullopt});
    fake.Feed({target, platform::FileWatchKind::Modified, name, std::nullopt});
  }
  void switchNetwork(platform::NetworkStatus s) override { be_.network().Set(s); }
  void pressKeys(const std::string& accelerator) override {
    for (const auto& [id, registered] : be_.hotkeys) {
      // The text is compared exactly, so the accelerator has to be spelt as it was registered.
      if (registered == accelerator) be_.PressHotkey(id);
    }
  }
  void allowNotifications(bool allowed) override { be_.notificationsAllowed = allowed; }
  void clickNotification(const std::string& id) override { be_.ClickNotification(id); }
  std::vector<std::string> shownNotifications() override {
    std::vector<std::string> ids;
    for (const auto& n : be_.notifications) ids.push_back(n.ID);
    return ids;
  }
  void sleepMachine() override { be_.power().Event("suspend"); }
  void wakeMachine() override { be_.power().Event("resume"); }
  // The surface's own drag model: a drop of file data, a destination's read and copy.
  void dropFiles(platform::Window& pw, const std::vector<std::string>& paths, double x, double y) override {
    auto s = test(pw).TestSurface();
    auto files = transfer::FileData(paths);
    // Does nothing when the window has no native surface or the paths could not be made into file
    // data.
    if (!s || !files) return;
    s->Drop({.data = *files, .operations = transfer::OpCopy}, x, y);
  }
  std::optional<std::string> dropOnOtherApp(platform::Window& pw, const std::string& format) override {
    auto s = test(pw).TestSurface();
    if (!s || !s->Dragging()) return std::nullopt;
    // The bytes are read while the drag still runs. The drop is then made whether or not the
    // format gave any, so an unknown format does not leave the drag hanging.
    auto bytes = s->ReadDragData(format);
    s->DropDrag(transfer::OpCopy);
    if (!bytes) return std::nullopt;
    return *bytes;
  }
  // The surface's access model, as assistive technology reads and presses it.
  std::optional<std::string> accessTitleAt(platform::Window& pw, double x, double y) override {
    auto s = test(pw).TestSurface();
    const auto id = s ? accessHit(*s, x, y) : std::nullopt;
    // A null element is handled apart from a missed hit, and both answer none.
    const auto* e = id ? s->access.Element(*id) : nullptr;
    if (!e) return std::nullopt;
    return e->Title;
  }
  bool accessPressAt(platform::Window& pw, double x, double y) override {
    auto s = test(pw).TestSurface();
    const auto id = s ? accessHit(*s, x, y) : std::nullopt;
    return id && s->Access(s->access.Press(*id)).has_value();
  }
  // Declared before be_, so it is destroyed after it. Start gives the backend a pointer that does
  // not own the recorder, which therefore has to outlive the backend.
  std::shared_ptr<Recorder> rec_ = std::make_shared<Recorder>();

 private:
  static std::optional<std::uint64_t> accessHit(platformtest::Surface& s, double x, double y) {
    // Asks for the export before the hit test, because the test looks in the access model that the
    // surface exports.
    s.RequestAccessibility();
    return s.access.HitTest(x, y);
  }
  // The cast to a reference throws std::bad_cast for a window that is not the fake's, so a wrong
  // window fails the case at once.
  static platformtest::Window& test(platform::Window& w) { return dynamic_cast<platformtest::Window&>(w); }
  // The surface hears of the key's press and release.
  void pressKey(platform::Window& pw, platform::Key key) {
    auto s = test(pw).TestSurface();
    if (!s) return;
    for (auto kind : {platform::SurfaceEventKind::KeyPress, platform::SurfaceEventKind::KeyRelease})
      s->PostEvent({.Kind = kind, .Key = key, .PhysicalKey = key});
  }
  // Zoom: maximised, or back; the handler hears it with the resize.
  static void zoom(platformtest::Window& w) {
    const bool on = !w.maximized;
    if (on) {
      w.Maximize();
    } else {
      w.Unmaximize();
    }
    // Both calls are made in one event, so nothing comes between the change of state and its
    // resize.
    w.Fire([on](platform::WindowHandler& h) {
      if (on) {
        h.Maximized();
      } else {
        h.Unmaximized();
      }
      h.Resized();
    });
  }

  platformtest::Backend be_;
  std::vector<std::uintptr_t> covered_;
  int space_ = 1;
};

}  // namespace

void Recorder::Activated(bool v) { add(std::string("Activated(") + (v ? "true" : "false") + ")"); }
void Recorder::OpenFiles(const std::vector<std::string>& p) { add("OpenFiles(" + join(p) + ")"); }
void Recorder::OpenURLs(const std::vector<std::string>& u) { add("OpenURLs(" + join(u) + ")"); }

void Recorder::Dispatch() {
  // Reads and clears the counter in one atomic step. When several signals end in one Dispatch,
  // that one counts them all, and a signal raised meanwhile stays for the next.
  dispatched += pending.exchange(0);
  if (recordDispatch) add("Dispatch");
  std::vector<std::function<void()>> taken;
  {
    std::lock_guard lock(mu_);
    // Takes the whole queue under the lock and runs it after the lock is released. The functions
    // call add and enqueue, which lock the same non-recursive mutex and would deadlock otherwise.
    // What they enqueue lands in the emptied queue and waits for the next Dispatch.
    taken.swap(queue_);
  }
  for (auto& fn : taken) fn();
}

bool Recorder::QuitRequested() {
  add("QuitRequested");
  return agreeToQuit;
}

std::string Recorder::offMain() const {
  // Before Ready the main thread is not known: nothing is marked.
  const bool off = mainThread_ != std::thread::id() && std::this_thread::get_id() != mainThread_;
  return off ? " off the main thread" : "";
}

// Builds strings such as "NetworkChanged(online,metered)" or "NetworkChanged(offline)", which the
// cases compare letter for letter.
void Recorder::NetworkChanged(platform::NetworkStatus s) {
  // A report off the main thread (the one Ready ran on) is marked.
  add(std::string("NetworkChanged(") + (s.Online ? "online" : "offline") + (s.Metered ? ",metered)" : ")") + offMain());
}

// Empties the recorder after each Step, so matching calls recorded before this function was
// entered count too. The answer can hold more than want: with one call found and two wanted, a
// Step that brings two more gives three. On the deadline it holds fewer.
std::vector<std::string> stepUntilCalls(World& w, const std::string& prefix, std::size_t want) {
  std::vector<std::string> got;
  const auto end = std::chrono::steady_clock::now() + 10s;
  while (got.size() < want && std::chrono::steady_clock::now() < end) {
    w.backend().Step();
    for (auto& c : w.handler().take()) {
      if (c.starts_with(prefix)) got.push_back(std::move(c));
    }
  }
  return got;
}

// The form declared in the header. Calls in this file that pass a lambda pick the template above,
// which matches without a conversion to std::function.
bool stepUntil(World& w, const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + 10s;
  while (!done() && std::chrono::steady_clock::now() < end) w.backend().Step();
  return done();
}

void Recorder::Ready() {
  add("Ready");
  // Set before onReady runs, so that calls reported from then on can already be told apart by
  // thread.
  mainThread_ = std::this_thread::get_id();
  if (onReady) onReady();
}

std::vector<std::string> Recorder::take() {
  std::lock_guard lock(mu_);
  return std::exchange(calls_, {});
}

// Compares the whole string and leaves the list as it is. Calls already removed by take are no
// longer found.
bool Recorder::seen(const std::string& call) {
  std::lock_guard lock(mu_);
  return std::find(calls_.begin(), calls_.end(), call) != calls_.end();
}

void Recorder::add(std::string call) {
  std::lock_guard lock(mu_);
  calls_.push_back(std::move(call));
}

void Recorder::enqueue(platform::Backend& be, std::function<void()> fn) {
  {
    std::lock_guard lock(mu_);
    queue_.push_back(std::move(fn));
  }
  // Signals after the function is in the queue, so the Dispatch it causes finds it. The lock is
  // released by then, so a Dispatch that starts at once can take it.
  be.Signal();
}

void Start(World& w, std::function<void()> atReady) {
  Recorder& rec = w.handler();
  // The aliasing constructor with an empty owner gives a pointer that counts no references and
  // deletes nothing, so the world has to outlive the backend's use of it.
  std::shared_ptr<Recorder> shared(std::shared_ptr<Recorder>{}, &rec);  // the world owns it
  EXPECT_TRUE(w.backend().Init(shared, {"contract", ""}).has_value());
  // Set before Run, because Ready comes during it. Without a function from the caller the launch
  // ends by quitting at once.
  rec.onReady = atReady ? std::move(atReady) : [&w] { w.backend().Quit(); };
  EXPECT_TRUE(w.backend().Run().has_value());
  // Cleared because the function may refer to locals of the caller, which are gone after Start
  // returns.
  rec.onReady = nullptr;
  w.launch = rec.take();
}

std::unique_ptr<World> newMemoryWorld() { return std::make_unique<MemoryWorld>(); }

World& memoryWorld() {
  // A function-local static is initialised once, even when threads race for it. The pointer is
  // released and not deleted, so no backend is torn down during the process's exit.
  static World* w = [] {
    World* w = newMemoryWorld().release();
    Start(*w);
    return w;
  }();
  return *w;
}

void FirstRunReportsReadyOnce(World& w) {
  // An ASSERT and not an EXPECT, since front() on an empty list is undefined.
  ASSERT_FALSE(w.launch.empty());
  EXPECT_EQ(w.launch.front(), "Ready");
  EXPECT_EQ(std::count(w.launch.begin(), w.launch.end(), "Ready"), 1);
}

void QueuedWorkRunsInOrderAndQuitEndsRun(World& w) {
  Recorder& rec = w.handler();
  rec.take();
  rec.enqueue(w.backend(), [&] {
    EXPECT_TRUE(w.backend().IsMainThread());
    rec.add("first");
    // Queued from inside a running Dispatch, so "second" needs another turn of the loop. The
    // captures by reference hold because Run returns after this inner function has quit.
    rec.enqueue(w.backend(), [&] {
      rec.add("second");
      w.backend().Quit();
    });
  });
  EXPECT_TRUE(w.backend().Run().has_value());
  EXPECT_EQ(rec.take(), (std::vector<std::string>{"first", "second"}));
}

void SignalsFromManyThreadsLoseNoDispatch(World& w) {
  Recorder& rec = w.handler();
  // Eight threads with 125 signals each make the 1000 awaited below. The count starts from zero
  // because earlier cases share the recorder.
  rec.dispatched = 0;
  std::vector<std::thread> workers;
  for (int t = 0; t < 8; ++t) {
    workers.emplace_back([&] {
      for (int i = 0; i < 125; ++i) {
        // Counted before the signal, so the Dispatch that answers it can already see the count.
        // Signals may be merged, but a lost last one would leave the total short of 1000.
        rec.pending.fetch_add(1);
        w.backend().Signal();
      }
    });
  }
  for (auto& t : workers) t.join();
  EXPECT_TRUE(stepUntil(w, [&] { return rec.dispatched.load() == 1000; })) << rec.dispatched.load();
}

void WakeEndsAWaitingStep(World& w) {
  // With the clock held only the wake can end the Step, however loaded the machine; a
  // watchdog wakes it again after a minute, so a lost wake fails instead of hanging.
  w.holdClock(true);
  std::atomic<bool> stepped{false}, timedOut{false};
  std::thread waker([&] {
    std::this_thread::sleep_for(100ms);
    w.backend().Wake();
  });
  std::thread watchdog([&] {
    for (auto end = Clock::now() + 60s; !stepped && Clock::now() < end;) std::this_thread::sleep_for(10ms);
    if (!stepped) {
      // Marked before the wake, so the result is in place when the Step returns. The main thread
      // reads it after joining both threads.
      timedOut = true;
      w.holdClock(false);
      w.backend().Wake();
    }
  });
  w.backend().Step();
  stepped = true;
  waker.join();
  watchdog.join();
  // Puts the normal limit back for the cases that follow in the same world.
  w.holdClock(false);
  EXPECT_FALSE(timedOut) << "the wake did not end the Step";
}

void AgreedQuitRequestEndsRun(World& w) {
  Recorder& rec = w.handler();
  rec.take();
  rec.agreeToQuit = true;
  // No Quit is called here: the agreement given by QuitRequested has to be enough to end Run.
  rec.enqueue(w.backend(), [&] { w.requestQuit(); });
  EXPECT_TRUE(w.backend().Run().has_value());
  EXPECT_EQ(rec.take(), (std::vector<std::string>{"QuitRequested"}));
}

void RefusedQuitRequestKeepsRunning(World& w) {
  Recorder& rec = w.handler();
  rec.take();
  rec.agreeToQuit = false;
  rec.enqueue(w.backend(), [&] { w.requestQuit(); });
  // Waits for the refused request and then quits by itself, which shows that the loop still ran
  // queued work after the refusal.
  quitWhen(w, [&] { return rec.seen("QuitRequested"); });
  EXPECT_TRUE(w.backend().Run().has_value());
  EXPECT_EQ(rec.take(), (std::vector<std::string>{"QuitRequested"}));
  // Back to the default, or later quit requests in this world would be refused too.
  rec.agreeToQuit = true;
}

void OpenedURLsReachTheHandler(World& w) {
  Recorder& rec = w.handler();
  rec.take();
  rec.enqueue(w.backend(), [&] { w.openURLs({"file:///tmp/a.txt", "https://example.com/x", "file:///tmp/b.txt"}); });
  // Waits for the web URL because it is reported after the files, so both calls are recorded by
  // then.
  quitWhen(w, [&] { return rec.seen("OpenURLs(https://example.com/x)"); });
  EXPECT_TRUE(w.backend().Run().has_value());
  EXPECT_EQ(rec.take(), (std::vector<std::string>{"OpenFiles(/tmp/a.txt,/tmp/b.txt)", "OpenURLs(https://example.com/x)"}));
}

void DialogsAnswerThroughTheirCallbacks(World& w) {
  platform::Backend& be = w.backend();
  // The first three answers serve round 0 and the next three round 1. Between them they cover a
  // ticked and an unticked box, chosen and cancelled paths. The paths are given as b before a to
  // show that the order is kept and not sorted.
  w.answerMessageBox(1, true);
  w.answerOpenDialog({"/tmp/b.txt", "/tmp/a.txt"});
  w.answerSaveDialog("");
  w.answerMessageBox(0, false);
  w.answerOpenDialog({});
  w.answerSaveDialog("/tmp/out.txt");
  platform::MessageBoxOptions box;
  box.Message = "Replace the file?";
  box.Buttons = {"Keep", "Replace"};
  box.CheckboxLabel = "Always";
  platform::OpenDialogOptions open;
  open.OpenFiles = true;
  open.Multiple = true;
  const auto err = [](const std::optional<base::Error>& e) { return e ? " error" : ""; };
  std::vector<std::string> got;
  // Each dialog opens from the callback of the one before, twice round.
  std::function<void(int)> round = [&](int n) {
    if (n == 2) return be.Quit();
    be.Dialogs().ShowMessageBox(nullptr, box, [&, n](platform::MessageBoxResult r, std::optional<base::Error> e) {
      got.push_back("box " + std::to_string(r.Response) + (r.CheckboxChecked ? " ticked" : "") + err(e));
      be.Dialogs().ShowOpenDialog(nullptr, open, [&, n](std::vector<std::string> paths, std::optional<base::Error> e) {
        got.push_back("open " + join(paths) + err(e));
        be.Dialogs().ShowSaveDialog(nullptr, {}, [&, n](std::string path, std::optional<base::Error> e) {
          got.push_back("save " + path + err(e));
          round(n + 1);
        });
      });
    });
  };
  w.handler().enqueue(be, [&] { round(0); });
  EXPECT_TRUE(be.Run().has_value());
  EXPECT_EQ(got, (std::vector<std::string>{"box 1 ticked", "open /tmp/b.txt,/tmp/a.txt", "save ", "box 0", "open ",
                                           "save /tmp/out.txt"}));
}

void ApplicationIdentityBadgeAndRecentDocuments(World& w) {
  platform::Backend& be = w.backend();
  w.handler().enqueue(be, [&] {
    platform::AppController& a = be.App();
    a.SetBadge("7");
    EXPECT_EQ(a.Badge(), "7");
    a.SetBadge("");
    EXPECT_EQ(a.Badge(), "");
    for (const char* policy : {"accessory", "prohibited", "regular"}) {
      a.SetActivationPolicy(policy);
      EXPECT_EQ(w.activationPolicy(), policy);
    }
    const platform::PackageInfo identity{"Zindrel", "3.1", "com.example.zindrel"};
    w.installedAs(identity);
    EXPECT_EQ(a.Package(), identity);
    w.installedAs(std::nullopt);
    EXPECT_EQ(a.Package(), std::nullopt);
    EXPECT_TRUE(a.ClearRecentDocuments().has_value());
    // Adding one.txt again moves it to the front without a second entry, so three additions leave
    // two documents: one, then two.
    for (const char* path : {"/tmp/one.txt", "/tmp/two.txt", "/tmp/one.txt"}) {
      EXPECT_TRUE(a.AddRecentDocument(path).has_value());
    }
    EXPECT_EQ(w.recentDocuments(), (std::vector<std::string>{"/tmp/one.txt", "/tmp/two.txt"}));
    EXPECT_TRUE(a.ClearRecentDocuments().has_value());
    EXPECT_EQ(w.recentDocuments(), std::vector<std::string>{});
    be.Quit();
  });
  EXPECT_TRUE(be.Run().has_value());
}

}  // namespace ruvi::contract

namespace ruvi::contract {
namespace {

std::shared_ptr<platform::MenuItem> menuItem(std::int64_t id, std::string label) {
  auto m = std::make_shared<platform::MenuItem>();
  m->ID = id;
  m->Label = std::move(label);
  // Both flags are set here, so the cases get items that are shown and can be chosen.
  m->Enabled = m->Visible = true;
  return m;
}

// Writes the tray's clicks into the recorder's list, so they can be awaited with seen and compared
// in order like the application's calls. It keeps a reference, so the recorder must outlive it.
class TrayCalls final : public platform::TrayHandler {
 public:
  explicit TrayCalls(Recorder& rec) : rec_(rec) {}
  void Clicked() override { rec_.add("Clicked"); }
  void RightClicked() override { rec_.add("RightClicked"); }

 private:
  Recorder& rec_;
};

}  // namespace

void MenuBarChoiceReportsTheItem(World& w) {
  Recorder& rec = w.handler();
  rec.take();
  rec.enqueue(w.backend(), [&] {
    auto file = menuItem(101, "File");
    file->Type = platform::MenuItemType::Submenu;
    file->Submenu = std::make_shared<platform::Menu>();
    file->Submenu->Items = {menuItem(102, "Open"), menuItem(103, "Close")};
    auto bar = std::make_shared<platform::Menu>();
    bar->Items = {file};
    w.backend().SetApplicationMenu(bar);
    // Chooses a nested item: just its own id 103 may be reported, not the submenu's 101 or its
    // neighbour's 102.
    w.chooseMenuBarItem(103);
  });
  quitWhen(w, [&] { return rec.seen("MenuItemClicked(103)"); });
  EXPECT_TRUE(w.backend().Run().has_value());
  EXPECT_EQ(rec.take(), (std::vector<std::string>{"MenuItemClicked(103)"}));
  // Takes the menu away again, so the items of this case do not stay in the shared world.
  w.backend().SetApplicationMenu(nullptr);
}

void TrayClicksReachTheirHandler(World& w) {
  Recorder& rec = w.handler();
  rec.take();
  std::shared_ptr<platform::Tray> tray;
  rec.enqueue(w.backend(), [&] {
    auto t = w.backend().NewTray(std::make_shared<TrayCalls>(rec));
    ASSERT_TRUE(t.has_value());
    // Kept in the outer variable so the tray outlives this function and can be destroyed once its
    // clicks have been checked.
    tray = *t;
    w.clickTray(false);
    w.clickTray(true);
  });
  quitWhen(w, [&] { return rec.seen("RightClicked"); });
  EXPECT_TRUE(w.backend().Run().has_value());
  EXPECT_EQ(rec.take(), (std::vector<std::string>{"Clicked", "RightClicked"}));
  if (tray) tray->Destroy();
}

}  // namespace ruvi::contract
