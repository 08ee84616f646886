/*
 * Plays both sides of a session: the tests set views and wait for answers as the update run does,
 * and read Current, Respond, Fit or close the window as its window does. The fixture builds an
 * updater around a recording opener, makes a session from it and closes that session at teardown;
 * shown adds a first view and opens the window, whose native counterpart then tells which calls
 * reached it. Because show, promote and close must not be called on the main thread, the test
 * bodies have to run on another one.
 */
#include "ruvi/plugins/updater/session.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <thread>

#include "base/tempdir.hpp"
#include "ruvi/plugins/updater/internal/frontend/apprun_test.hpp"
#include "ruvi/plugins/updater/updater.hpp"

namespace ruvi::updater {
namespace {

namespace F = frontend;
using namespace std::chrono_literals;

// A window's side of a session, as the update windows do it: it makes the window,
// shows it (activating only for a user session) and keeps what it saw.
struct testOpener {
  // Taken while the opener stores its results, since a test may run show on a thread of its own.
  std::mutex mu;
  int calls = 0;
  bool userAtOpen = false;
  std::shared_ptr<ruvi::Window> win;
  std::function<void()> beforeWindow;  // runs first, for slow openers

  F::Open fn() {
    return [this](std::shared_ptr<F::Session> s) {
      if (beforeWindow) beforeWindow();
      bool user = s->User();
      auto w = s->NewWindow(nullptr);
      F::Show(w, user);
      // Results are stored last, after the window is shown, so a count of 1 means the opener has
      // done its work; the slow-opener test relies on that. Window operations run before the lock
      // is taken.
      std::lock_guard lock(mu);
      calls++;
      userAtOpen = user;
      win = w;
    };
  }
  std::shared_ptr<ruvi::Window> window() {
    std::lock_guard lock(mu);
    return win;
  }
  int opened() {
    std::lock_guard lock(mu);
    return calls;
  }
};

class UpdaterSession : public ::testing::Test {
 protected:
  // Replaces u_ and s_, so TearDown closes only the session started last; a test that opens
  // windows for several must close the earlier ones itself. The default language keeps the
  // expected texts independent of the machine's locale.
  std::shared_ptr<session> start(bool user, Options o = {.Language = "en"}) {
    u_ = std::make_shared<updater>(std::move(o), opener_.fn());
    s_ = newSession(u_, user);
    return s_;
  }
  void TearDown() override {
    if (s_) s_->close();
  }
  // A session shown with its window.
  std::shared_ptr<session> shown(bool user = true) {
    auto s = start(user);
    s->set(u_->texts().checkingView());
    s->show();
    EXPECT_TRUE(opener_.window());
    return s;
  }
  std::shared_ptr<platformtest::Window> native() { return testing::nativeOf(opener_.window()); }
  // The count is cumulative, so a test compares it with an earlier reading instead of a fixed
  // number.
  int centred() {
    auto n = native();
    return n->Count("Center");
  }
  static release withNotes() { return {.version = "2.0", .notes = "## New\n\n* faster"}; }

  // Declared before u_ and s_ so that it is destroyed after them: the function handed to the
  // updater holds a bare pointer to it.
  testOpener opener_;
  std::shared_ptr<updater> u_;
  std::shared_ptr<session> s_;
};

TEST_F(UpdaterSession, PromptChangesWithTheButtons) {
  auto s = start(true);
  const text& t = u_->texts();
  auto prompt = [&] { return s->Current().first.Prompt; };
  EXPECT_EQ(prompt(), 0);
  s->set(t.downloadingView(0, 0));
  EXPECT_EQ(prompt(), 1);
  // Only the progress moves while the buttons stay equal, so the prompt remains 1 and a Cancel
  // pressed on an earlier progress view still counts. 2 of 4 gives the 0.5 below.
  s->set(t.downloadingView(1, 4));
  s->set(t.downloadingView(2, 4));
  EXPECT_EQ(prompt(), 1);
  EXPECT_EQ(s->Current().first.Progress, 0.5);
  s->set(t.installingView());  // the same Cancel button, disabled
  EXPECT_EQ(prompt(), 2);
  // The buttons equal those of the current view, so the prompt stays at 2; a number supplied by
  // the caller neither replaces it nor forces a step.
  F::View v = t.installingView();
  v.Prompt = 99;  // ignored
  s->set(v);
  EXPECT_EQ(prompt(), 2);
}

TEST_F(UpdaterSession, EveryChangeFiresTheSignalOfTheViewBefore) {
  auto s = start(true);
  // View and signal are taken as a pair: a watcher that draws v0 and then waits on changed0 cannot
  // miss a set made in between, because that set fires this very signal.
  auto [v0, changed0] = s->Current();
  s->set(u_->texts().checkingView());
  EXPECT_TRUE(changed0->Fired());
  auto [v1, changed1] = s->Current();
  EXPECT_NE(changed0, changed1);
  EXPECT_FALSE(changed1->Fired());
  EXPECT_EQ(v1.Title, "Checking for updates…");
}

TEST_F(UpdaterSession, OneAnswerPerQuestion) {
  auto s = start(true);
  const text& t = u_->texts();
  s->set(t.upToDateView());
  s->set(t.availableView(withNotes(), false));
  std::int64_t p = s->Current().first.Prompt;
  // upToDateView made the prompt 1 and availableView, with other buttons, made it 2. The answers
  // below are built around this number, so the test stops here if it differs.
  ASSERT_EQ(p, 2);
  s->Respond(p - 1, F::ActionInstall, true);   // the previous question
  s->Respond(p, F::ActionRelaunch, true);      // no such button
  s->Respond(p, F::ActionInstall, true);       // counts
  s->Respond(p, F::ActionSkip, false);         // answered already
  // The accepted Install raised the prompt from 2 to 3, which is what made the Skip sent for 2 out
  // of date.
  EXPECT_EQ(s->Current().first.Prompt, p + 1);
  s->Respond(p + 1, F::ActionSkip, false);     // accepted but the queue is full: dropped
  EXPECT_EQ(s->wait(), (response{F::ActionInstall, true}));
  EXPECT_FALSE(s->cancelled());
  // Cancelling ends the queue, so the next wait returns "close" at once instead of blocking for
  // another answer.
  s->cancel();
  EXPECT_EQ(s->wait(), (response{F::ActionClose, false}));
}

TEST_F(UpdaterSession, CancelAnswersEndTheSessionUnlessDisabled) {
  auto s = start(true);
  const text& t = u_->texts();
  // This view still shows Cancel but disabled, and Respond must ignore a disabled button even when
  // the prompt matches.
  s->set(t.installingView());
  s->Respond(s->Current().first.Prompt, F::ActionCancel, false);
  EXPECT_FALSE(s->cancelled());
  EXPECT_FALSE(s->Done()->Fired());
  s->set(t.downloadingView(1, 2));
  // An enabled Cancel takes effect within Respond itself, with nobody in wait, so a run busy
  // downloading can notice it through the context. A later wait reports "close", not "cancel".
  s->Respond(s->Current().first.Prompt, F::ActionCancel, false);
  EXPECT_TRUE(s->cancelled());
  EXPECT_TRUE(s->Done()->Fired());
  EXPECT_EQ(s->wait(), (response{F::ActionClose, false}));
}

TEST_F(UpdaterSession, WaitBlocksUntilAnswered) {
  auto s = start(true);
  s->set(u_->texts().availableView(withNotes(), false));
  auto got = std::async(std::launch::async, [&] { return s->wait(); });
  // A task that starts late also counts as a timeout, so a loaded machine cannot make this check
  // fail.
  EXPECT_EQ(got.wait_for(20ms), std::future_status::timeout);
  s->Respond(s->Current().first.Prompt, F::ActionLater, true);
  EXPECT_EQ(got.get(), (response{F::ActionLater, true}));
}

TEST_F(UpdaterSession, ClosingTheWindowCancels) {
  auto s = shown();
  s->set(u_->texts().availableView(withNotes(), true));
  auto got = std::async(std::launch::async, [&] { return s->wait(); });
  // No answer passes through Respond here; closing the window has to cancel the session, which
  // releases the wait on the other thread.
  opener_.window()->Close();
  EXPECT_EQ(got.get(), (response{F::ActionClose, false}));
  EXPECT_TRUE(s->Done()->Fired());
}

TEST_F(UpdaterSession, TheWindowOfThePart) {
  auto s = start(false);
  s->set(u_->texts().checkingView());
  // Made directly instead of through show, so nothing has shown it yet and opener_ does not know
  // it; the test destroys it at the end.
  auto w = s->NewWindow(nullptr);
  auto n = testing::nativeOf(w);
  ASSERT_TRUE(n);
  struct seen {
    std::string title;
    bool visible, resizable, maximizable, fullscreenable, useContentSize;
    std::optional<platform::Color> bg;
    std::optional<ruvi::background> pair;
    std::size_t menuItems;
    bool hasMenu;
  };
  // Window state is copied in one go on the main thread and compared afterwards on the test's
  // thread. The 99 marks a missing menu, so a count of 0 can only come from a menu that exists and
  // is empty.
  auto got = onMainValue([&] {
    const auto& o = n->Options();
    return seen{n->title, n->visible, o.Resizable, o.Maximizable, o.Fullscreenable, o.UseContentSize,
                o.BackgroundColor, w->background, n->menu ? n->menu->Items.size() : 99, n->menu != nullptr};
  });
  EXPECT_EQ(got.title, "Software Update");
  EXPECT_FALSE(got.visible);
  EXPECT_FALSE(got.resizable);
  EXPECT_FALSE(got.maximizable);
  EXPECT_FALSE(got.fullscreenable);
  EXPECT_TRUE(got.useContentSize);
  EXPECT_EQ(got.bg, (platform::Color{0xec, 0xec, 0xec, 0xff}));
  EXPECT_EQ(got.pair, (ruvi::background{{0xec, 0xec, 0xec, 0xff}, {0x1e, 0x1e, 0x1e, 0xff}}));
  EXPECT_TRUE(got.hasMenu);
  EXPECT_EQ(got.menuItems, 0u);
  EXPECT_EQ(w->ContentSize(), (std::pair{480, 148}));
  w->Destroy();
}

TEST_F(UpdaterSession, WindowMadeForNotesIsLarge) {
  auto s = start(true);
  // The view is set before the window exists, so the large size has to be chosen when the window
  // is made, not by a later resize.
  s->set(u_->texts().availableView(withNotes(), false));
  s->show();
  EXPECT_EQ(opener_.window()->ContentSize(), (std::pair{620, 440}));
}

TEST_F(UpdaterSession, ReleaseNotesResizeAndCentre) {
  auto s = shown();
  auto w = opener_.window();
  EXPECT_EQ(w->ContentSize(), (std::pair{480, 148}));
  int before = centred();
  s->set(u_->texts().availableView(withNotes(), false));
  EXPECT_EQ(w->ContentSize(), (std::pair{620, 440}));
  EXPECT_EQ(centred(), before + 1);
  s->set(u_->texts().availableView(withNotes(), true));  // the same size: left alone
  EXPECT_EQ(centred(), before + 1);
  // Notes made of blanks count as no notes: the window goes back to the small size, and that
  // second change of size centres it a second time.
  s->set(u_->texts().availableView({.version = "2.0", .notes = " \n"}, false));
  EXPECT_EQ(w->ContentSize(), (std::pair{480, 148}));
  EXPECT_EQ(centred(), before + 2);
}

TEST_F(UpdaterSession, FitClampsTheAskedSize) {
  auto s = start(true);
  s->Fit(700, 300);  // no window yet: nothing
  s->set(u_->texts().checkingView());
  s->show();
  auto w = opener_.window();
  struct Case {
    int w, h;
    std::pair<int, int> want;
  };
  // Without notes the width is held to 480 to 1000 and the height to 80 to 600. Asking for 2000x20
  // gives 1000x80, 300x700 gives 480x600, and 600x300 fits unchanged.
  for (auto c : {Case{2000, 20, {1000, 80}}, Case{300, 700, {480, 600}}, Case{600, 300, {600, 300}}}) {
    s->Fit(c.w, c.h);
    EXPECT_EQ(w->ContentSize(), c.want) << c.w << "x" << c.h;
  }
  s->set(u_->texts().availableView(withNotes(), false));
  // With notes the height stays at 440 whatever is asked, and the width is held to 620 to 1000:
  // 100x900 gives 620x440.
  for (auto c : {Case{800, 100, {800, 440}}, Case{100, 900, {620, 440}}, Case{5000, 5000, {1000, 440}}}) {
    s->Fit(c.w, c.h);
    EXPECT_EQ(w->ContentSize(), c.want) << c.w << "x" << c.h;
  }
}

TEST_F(UpdaterSession, ShowOpensOnceThenBringsAUserWindowToTheFront) {
  auto s = start(false);
  s->set(u_->texts().availableView(withNotes(), false));
  s->show();
  EXPECT_TRUE(s->isShown());
  EXPECT_EQ(opener_.opened(), 1);
  EXPECT_FALSE(opener_.userAtOpen);
  auto n = native();
  EXPECT_TRUE(n->Called("ShowInactive"));
  EXPECT_FALSE(n->Called("Focus"));
  s->show();  // an automatic session's window stays where it is
  EXPECT_FALSE(n->Called("Focus"));
  // The window is already open, so promote must not run the opener again; it turns the session
  // into a user session first, and the show that follows then raises and focuses the window.
  s->promote();
  EXPECT_TRUE(s->User());
  EXPECT_EQ(opener_.opened(), 1);
  EXPECT_TRUE(n->Called("Show"));
  EXPECT_TRUE(n->Called("Focus"));
}

TEST_F(UpdaterSession, PromotingAHiddenSessionOpensItsWindow) {
  auto s = start(false);
  s->set(u_->texts().checkingView());
  // The user flag has to be set before the opener runs, otherwise the window would open without
  // being activated.
  s->promote();
  EXPECT_EQ(opener_.opened(), 1);
  EXPECT_TRUE(opener_.userAtOpen);
}

TEST_F(UpdaterSession, NothingIsShownAfterClose) {
  auto s = start(true);
  s->set(u_->texts().checkingView());
  s->close();
  s->show();
  s->promote();
  EXPECT_EQ(opener_.opened(), 0);
  EXPECT_FALSE(s->isShown());
  EXPECT_TRUE(s->Done()->Fired());
  EXPECT_EQ(s->wait(), (response{F::ActionClose, false}));
}

TEST_F(UpdaterSession, CloseClosesTheWindow) {
  auto s = shown();
  // Taken from the opener, because the session itself gives out no window once it has ended.
  auto w = opener_.window();
  s->close();
  EXPECT_TRUE(w->IsDestroyed());
  s->close();  // twice is harmless
}

TEST_F(UpdaterSession, CloseWaitsForASlowOpener) {
  std::promise<void> entered;
  opener_.beforeWindow = [&] {
    entered.set_value();
    // Keeps the opener running while close is called, so close has to wait for it. The promise can
    // be set only once, so a second opening would throw.
    std::this_thread::sleep_for(100ms);
  };
  auto s = start(true);
  s->set(u_->texts().checkingView());
  std::thread showing([&] { s->show(); });
  // Without this handshake close could come before show, and then the opener would never run.
  entered.get_future().wait();
  s->close();
  EXPECT_EQ(opener_.opened(), 1);  // the opener had returned
  auto w = opener_.window();
  ASSERT_TRUE(w);
  EXPECT_TRUE(w->IsDestroyed());
  showing.join();
}

TEST_F(UpdaterSession, IconFromTheOptionOrTheResources) {
  auto s = start(true, {.Icon = {1, 2, 3}, .Language = "en"});
  EXPECT_EQ(s->Icon(), (std::vector<std::uint8_t>{1, 2, 3}));

  base::TempDir dir("updater-icon");
  EXPECT_TRUE(iconFrom({}, dir.path.string()).empty());
  {
    // The temporary stream is closed, and its bytes written out, at the end of the statement,
    // before iconFrom reads the file.
    std::ofstream(dir.path / "icon.png", std::ios::binary) << "PNG1";
  }
  EXPECT_EQ(iconFrom({}, dir.path.string()), (std::vector<std::uint8_t>{'P', 'N', 'G', '1'}));
  {
    std::ofstream(dir.path / "icon.png", std::ios::binary) << "PNG22";  // read again at every call
  }
  EXPECT_EQ(iconFrom({}, dir.path.string()).size(), 5u);
  // The option's bytes win although the folder holds a readable icon; a folder that could not be
  // found gives an empty icon, not an error.
  EXPECT_EQ(iconFrom({9}, dir.path.string()), (std::vector<std::uint8_t>{9}));
  EXPECT_TRUE(iconFrom({}, base::Fail("no folder")).empty());
}

TEST_F(UpdaterSession, TextsOfTheTextSet) {
  // Only the title is overridden and there is no built-in Arabic row, so the other texts fall back
  // to English while the language stays "ar" and the direction right to left.
  auto s = start(true, {.Language = "ar", .Strings = {{"ar", {.Title = "تحديث"}}}});
  EXPECT_EQ(s->Texts(), (F::Texts{.Title = "تحديث",
                                  .ReleaseNotes = "Release Notes:",
                                  .AutomaticDownloads = "Automatically download and install updates in the future",
                                  .Lang = "ar",
                                  .RTL = true}));
  auto zh = start(true, {.Language = "zh-Hans"});
  EXPECT_EQ(zh->Texts(), (F::Texts{.Title = "软件更新", .ReleaseNotes = "更新说明：",
                                   .AutomaticDownloads = "以后自动下载并安装更新", .Lang = "zh-Hans"}));
}

TEST_F(UpdaterSession, TheApplicationLocaleWithoutALanguage) {
  start(true, {});
  // Compared with a text set built from the same locale, since the actual language depends on the
  // machine.
  EXPECT_EQ(u_->texts().lang, newText(App.Locale(), {}).lang);
}

// A window watching the session while views come from several threads always ends
// on the last view, whenever the session closes.
TEST_F(UpdaterSession, WatcherEndsOnTheLastView) {
  for (int round = 0; round < 20; round++) {
    auto s = start(true);
    F::View drawn;
    std::thread watcher([&] {
      for (;;) {
        auto [v, changed] = s->Current();
        drawn = v;
        // When a change and the end have both fired, WaitChange must report the change first;
        // stopping at once would leave drawn on an older view than the last.
        if (!F::WaitChange(*changed, *s->Done())) break;
      }
    });
    std::vector<std::thread> setters;
    for (int t = 0; t < 4; t++)
      setters.emplace_back([&, t] {
        for (int i = 0; i < 50; i++) {
          F::View v = u_->texts().downloadingView(i, 100);
          // The four threads use the same progress values, so the title carries thread and step to
          // make the 200 views of a round distinct.
          v.Title = std::to_string(t) + "/" + std::to_string(i);
          s->set(v);
        }
      });
    for (auto& t : setters) t.join();
    // Which setter comes last varies from round to round, so the expected view is read from the
    // session once they have all finished.
    auto last = s->Current().first;
    s->close();
    watcher.join();
    EXPECT_EQ(drawn, last) << "round " << round;
  }
}

// set, Respond, wait and close from several threads at once (run it under
// ThreadSanitizer too).
TEST_F(UpdaterSession, StressSetRespondClose) {
  for (int round = 0; round < 30; round++) {
    auto s = start(true);
    const text& t = u_->texts();
    std::atomic<bool> stop{false};
    std::vector<std::thread> ts;
    ts.emplace_back([&] {
      for (int i = 0; !stop; i++) s->set(i % 3 ? t.downloadingView(i, 1000) : t.availableView(withNotes(), i % 2));
    });
    ts.emplace_back([&] {
      while (!stop) {
        auto v = s->Current().first;
        // The view may have been replaced since it was read; Respond then gets an old prompt and
        // has to drop the answer.
        if (!v.Buttons.empty()) s->Respond(v.Prompt, v.Buttons.back().Action, true);
      }
    });
    ts.emplace_back([&] {
      for (;;) {
        // Other answers are taken and discarded, which makes room in the queue; only the end of
        // the session stops this loop.
        if (s->wait().action == F::ActionClose) break;
      }
    });
    ts.emplace_back([&] {
      // The delay cycles through 0, 200, 400, 600 and 800 microseconds, so close meets the other
      // threads at different points. stop is set only after close, so they also keep using an
      // ended session.
      std::this_thread::sleep_for(std::chrono::microseconds(200 * (round % 5)));
      s->close();
      stop = true;
    });
    for (auto& th : ts) th.join();
    EXPECT_TRUE(s->Done()->Fired());
  }
}

}  // namespace
}  // namespace ruvi::updater

int main(int argc, char** argv) { return ruvi::updater::testing::runTestsInApp(argc, argv); }
