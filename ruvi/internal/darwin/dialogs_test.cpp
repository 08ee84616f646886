// The backend's dialogs over the stand-ins: panels and alerts run on the process's one
// backend inside its event loop and are answered from the desktop's panel script, the
// way a user answers them; the desktop's record of each panel shows what was set.
#include "ruvi/internal/darwin/dialogs.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "ruvi/testing/contract/contract.hpp"
#include "ruvi/testing/platformtest/backend.hpp"
#include "standin/WebKit/WebKit.h"
#include "standin/desktop/panels.h"
#include "standin/objc/runtime.hpp"

namespace ruvi::darwin {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;

// Scripts a user's answers, opens dialogs on the shared backend and compares both the answer and
// the recorded settings. A test queues its steps first, because a modal panel holds the main
// thread until it is answered. It then opens the dialog through runMain, which blocks until the
// loop quits, normally because the dialog's callback posted a quit. Afterwards PanelDesk::last
// gives the settings as the desktop saw them. The step script, the panel records and the backend
// outlive a single test, so the fixture checks at the end that no step and no object is left over.
struct PanelShown {
  std::string kind, mode;
  // The parent window's object word for a sheet, 0 for a modal panel.
  std::uintptr_t parent = 0;
  // Holds what was sent to the panel; tests take a missing key as proof that the backend never
  // sent that setting.
  json settings;
};

// The desktop's side: scripting steps and reading what was shown.
struct PanelDesk {
  // Presses OK. With paths these are the chosen files; with none it also answers an alert, where
  // it presses the first button (response 0).
  void ok(std::vector<std::string> paths = {}) {
    std::vector<const char*> p;
    // The loop must go by reference: p keeps raw pointers into the strings of paths, and a copy
    // per turn would leave them dangling before step runs.
    for (const auto& s : paths) p.push_back(s.c_str());
    step({zrd_step_ok, 0, nullptr, p.data(), p.size()});
  }
  void cancel() { step({zrd_step_cancel, 0, nullptr, nullptr, 0}); }
  // The index counts from 0 in the order the buttons were added, so button(1) presses "B" of {"A",
  // "B"}.
  void button(int i) { step({zrd_step_button, i, nullptr, nullptr, 0}); }
  void key(const char* k) { step({zrd_step_key, 0, k, nullptr, 0}); }
  void type(const char* text) { step({zrd_step_type, 0, text, nullptr, 0}); }
  void toggle() { step({zrd_step_toggle, 0, nullptr, nullptr, 0}); }
  void step(const zrd_panel_step& s) {
    mustDlsymAs<void (*)(const zrd_panel_step*)>(libAppKit(), "zrd_panel_script")(&s);
  }
  std::size_t count() { return mustDlsymAs<std::size_t (*)()>(libAppKit(), "zrd_panel_count")(); }
  std::size_t stepsLeft() { return mustDlsymAs<std::size_t (*)()>(libAppKit(), "zrd_panel_steps_left")(); }
  // Reads the newest record, at index count() - 1, and copies its C strings into the result. With
  // no panel shown, or when the record can't be read, the result is a default PanelShown whose
  // settings are JSON null.
  PanelShown last() {
    const auto get = mustDlsymAs<int (*)(std::size_t, const char**, const char**, std::uintptr_t*, const char**)>(
        libAppKit(), "zrd_panel");
    const char *kind = nullptr, *mode = nullptr, *settings = nullptr;
    std::uintptr_t parent = 0;
    PanelShown s;
    if (count() == 0 || !get(count() - 1, &kind, &mode, &parent, &settings)) return s;
    return {kind, mode, parent, json::parse(settings)};
  }
};

// A stand-in for the platform's type identifiers when the stand-ins bring none: the
// two extensions these tests use, any case.
struct FakeTypeState {
  std::string identifier;
};
::objc::Slot<FakeTypeState> fakeTypeState;

void ensureContentTypes() {
  if (lookUpClass("UTType")) return;
  ::objc::ClassDef("UTType")
      .State(fakeTypeState)
      .ClassMethod(
          "typeWithFilenameExtension:",
          +[](Class cls, SEL, id ext) -> id {
            std::string e = goString(objc::ID::Of(ext));
            // The cast to unsigned char is needed because tolower is undefined for negative char
            // values, which bytes of non-ASCII text can be.
            for (auto& c : e) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            const char* identifier = e == "png" ? "public.png" : e == "jpg" || e == "jpeg" ? "public.jpeg" : nullptr;
            // Nil for an unknown extension is what lets the filter cases with "zzq" show that such
            // extensions are dropped.
            if (!identifier) return nullptr;
            id t = ::objc::Send(::objc::Send(::objc::AsId(cls), "alloc"), "init");
            fakeTypeState(t).identifier = identifier;
            // Handed out autoreleased, as the caller owns nothing from this method; an unreleased
            // object would show up in TearDown's live count.
            return ::objc::Send(t, "autorelease");
          })
      .Method(
          "identifier",
          +[](id self, SEL) -> id { return reinterpret_cast<id>(nsString(fakeTypeState(self).identifier).word); })
      .Register();
}

// Shared by the dialog tests: it brackets each one with a live-object count and an autorelease
// pool, and offers open, save and message, which show a dialog and block until it is answered.
class Dialogs : public ::testing::Test {
 protected:
  void SetUp() override {
    // The cast down to Backend gives tests the members behind the platform interface, such as app,
    // byDelegate and quitAfterModal.
    b_ = static_cast<Backend*>(&contract::darwinWorld().backend());
    rec_ = &contract::darwinWorld().handler();
    // Empties what earlier tests recorded, so that a later take() compares this test's events
    // alone.
    rec_->take();
    rec_->agreeToQuit = true;
    // Counted before the pool is pushed, so whatever the test autoreleases into the pool must be
    // gone again once it is popped.
    live_ = ::objc::LiveObjects();
    pool_ = autoreleasePoolPush();
  }
  void TearDown() override {
    // The pop has to come before the count, as autoreleased objects stay alive until then and
    // would be reported as leaks.
    autoreleasePoolPop(pool_);
    EXPECT_EQ(::objc::LiveObjects(), live_) << "objects left alive";
    // A leftover step would otherwise be there to answer a panel of the next test, which would
    // then fail for no visible reason.
    EXPECT_EQ(desk_.stepsLeft(), 0u) << "steps no panel took";
  }

  // Runs body on the main thread inside the backend's loop until something quits it;
  // a test that hangs stops the program instead of the machine's time.
  void runMain(std::function<void()> body) {
    std::mutex mu;
    std::condition_variable cv;
    bool over = false;
    std::thread watchdog([&] {
      std::unique_lock lock(mu);
      // The predicate makes this immune to spurious wakeups and to a notify that came before the
      // wait. It returns false when 20 seconds pass with over still unset.
      if (!cv.wait_for(lock, 20s, [&] { return over; })) {
        std::fprintf(stderr, "dialog test did not end\n");
        std::abort();
      }
    });
    // Posted before Run, so the body waits in the queue and executes on the main thread once the
    // loop is going.
    b_->post(std::move(body));
    EXPECT_TRUE(b_->Run().has_value());
    {
      // Set under the mutex: otherwise the change could fall between the watchdog's check and its
      // sleep, and the wakeup would be lost.
      std::lock_guard lock(mu);
      over = true;
    }
    cv.notify_one();
    // The watchdog uses mu, cv and over by reference, so it must have ended before they go out of
    // scope.
    watchdog.join();
  }
  // Quits the loop once the current main-thread work is over.
  void quitSoon() {
    // A modal dialog's callback runs inside the Show call. Posting the quit lets that call return
    // and the rest of the test's body finish first.
    b_->post([this] { b_->Quit(); });
  }

  // A window record over a stand-in window, on the screen or not.
  std::shared_ptr<window> newWindow(bool shown) {
    auto w = std::make_shared<window>();
    // Only win is filled in; the record is not entered in the backend's tables, so a test that
    // needs the delegate lookup has to add it itself.
    w->win = objc::ID(mustDlsymAs<std::uintptr_t (*)()>(libAppKit(), "zrd_new_window")());
    send(w->win, shown ? "orderFront:" : "orderOut:", objc::ID{});
    return w;
  }

  // Shows an open dialog and waits for its answer.
  std::vector<std::string> open(const platform::OpenDialogOptions& o,
                                std::shared_ptr<platform::Window> parent = nullptr) {
    // Cancel answers an empty list, so the start value has to differ from it to reveal a callback
    // that never ran.
    std::vector<std::string> got{"unanswered"};
    // Capturing locals by reference is sound here, even for a sheet whose Show call returns early,
    // because runMain comes back only after the loop has ended.
    runMain([&] {
      b_->Dialogs().ShowOpenDialog(parent, o, [&](std::vector<std::string> paths, std::optional<base::Error> err) {
        EXPECT_FALSE(err.has_value());
        got = std::move(paths);
        quitSoon();
      });
    });
    return got;
  }
  std::string save(const platform::SaveDialogOptions& o) {
    std::string got = "unanswered";
    runMain([&] {
      b_->Dialogs().ShowSaveDialog(nullptr, o, [&](std::string path, std::optional<base::Error> err) {
        EXPECT_FALSE(err.has_value());
        got = std::move(path);
        quitSoon();
      });
    });
    return got;
  }
  platform::MessageBoxResult message(const platform::MessageBoxOptions& o) {
    // -99 is no button index and differs from the -2001 of an interrupted box, so a callback that
    // never ran can't pass for an answer.
    platform::MessageBoxResult got{-99, false};
    runMain([&] {
      b_->Dialogs().ShowMessageBox(nullptr, o, [&](platform::MessageBoxResult r, std::optional<base::Error> err) {
        EXPECT_FALSE(err.has_value());
        got = r;
        quitSoon();
      });
    });
    return got;
  }

  // Both point into the process-wide darwinWorld; the fixture does not own them.
  Backend* b_ = nullptr;
  contract::Recorder* rec_ = nullptr;
  PanelDesk desk_;

 private:
  std::int64_t live_ = 0;
  void* pool_ = nullptr;
};

TEST_F(Dialogs, PanelSetUpFromTheDefaultPathAndFlags) {
  namespace fs = std::filesystem;
  const std::string tmp = fs::temp_directory_path().string();
  // The process id keeps test runs side by side from meeting each other's name. The file must not
  // exist, since a missing file is the case tested below.
  const std::string report = "report-" + std::to_string(::getpid()) + ".txt";
  ASSERT_FALSE(fs::exists(fs::path(tmp) / report));

  // An existing folder opens there with no name; a missing file opens its folder with its name.
  platform::SaveDialogOptions s;
  s.DefaultPath = tmp;
  desk_.cancel();
  EXPECT_EQ(save(s), "");
  // The path was an existing folder, so all of it goes to directoryURL and no name is proposed.
  json got = desk_.last().settings;
  EXPECT_EQ(got.value("directoryURL", ""), tmp);
  EXPECT_FALSE(got.contains("nameFieldStringValue")) << got;

  // Now the path splits: the temporary folder becomes directoryURL and "report-<pid>.txt" becomes
  // the proposed name.
  s.DefaultPath = (fs::path(tmp) / report).string();
  s.NameFieldLabel = "Export as:";
  desk_.cancel();
  save(s);
  got = desk_.last().settings;
  EXPECT_EQ(got.value("directoryURL", ""), tmp);
  EXPECT_EQ(got.value("nameFieldStringValue", ""), report);
  EXPECT_EQ(got.value("nameFieldLabel", ""), "Export as:");
  // A bare name has no folder to open: only the name is proposed.
  s.DefaultPath = report;
  desk_.cancel();
  save(s);
  EXPECT_FALSE(desk_.last().settings.contains("directoryURL"));
  EXPECT_EQ(desk_.last().settings.value("nameFieldStringValue", ""), report);
  got = desk_.last().settings;
  // Empty texts are never sent, the three flags always are.
  for (const char* k : {"title", "message", "prompt"}) EXPECT_FALSE(got.contains(k)) << k;
  for (const char* k : {"showsHiddenFiles", "canCreateDirectories", "treatsFilePackagesAsDirectories"}) {
    // The fallback is true while false is expected, so a flag that was never sent fails here too.
    EXPECT_EQ(got.value(k, true), false) << k;
  }

  platform::OpenDialogOptions o;
  o.Title = "Pick";
  o.Message = "Choose the pictures";
  o.ButtonLabel = "Use";
  // OpenFiles stays unset, which is why canChooseFiles is expected as false next to
  // canChooseDirectories as true.
  o.OpenDirectories = true;
  o.Multiple = true;
  o.ShowHiddenFiles = true;
  o.TreatPackagesAsDirectories = true;
  desk_.cancel();
  open(o);
  got = desk_.last().settings;
  const json want = {
      {"title", "Pick"},          {"message", "Choose the pictures"}, {"prompt", "Use"},
      {"canChooseFiles", false},  {"canChooseDirectories", true},     {"allowsMultipleSelection", true},
      {"showsHiddenFiles", true}, {"canCreateDirectories", false},    {"treatsFilePackagesAsDirectories", true}};
  // Comparing the whole object also catches extra keys, for example a directoryURL sent although
  // no default path was given.
  EXPECT_EQ(got, want);
  EXPECT_EQ(desk_.last().kind, "open");
}

TEST_F(Dialogs, FiltersBecomeContentTypesOrFileTypes) {
  ensureContentTypes();
  struct Case {
    std::vector<platform::FileFilter> filters;
    // Hides UTType from class lookup, which makes the backend fall back from allowedContentTypes
    // to the older allowedFileTypes.
    bool typesHidden;
    const char* key;  // nullptr: no restriction sent
    json want;
  };
  // Extensions may carry a leading dot and any case: ".PNG" and "jpg" give public.png and
  // public.jpeg, or "PNG" and "jpg" with the case kept when types are hidden. Unknown extensions
  // are dropped, and if none remains an empty array is still sent. "*" or ".*" in any filter,
  // first or last, lifts the restriction.
  const std::vector<Case> cases = {
      {{{"Pictures", {".PNG", "jpg"}}}, false, "allowedContentTypes", {"public.png", "public.jpeg"}},
      {{{"PNG", {"png"}}, {"Unknown", {"zzq"}}, {"JPEG", {".jpeg"}}},
       false,
       "allowedContentTypes",
       {"public.png", "public.jpeg"}},
      {{{"Only unknown", {"zzq"}}}, false, "allowedContentTypes", json::array()},
      {{{"PNG", {"png"}}, {"All", {"*"}}}, false, nullptr, {}},
      {{{"All", {".*"}}, {"PNG", {"png"}}}, false, nullptr, {}},
      {{}, false, nullptr, {}},
      {{{"Pictures", {".PNG", "jpg"}}}, true, "allowedFileTypes", {"PNG", "jpg"}},
      {{{"PNG", {"png"}}, {"All", {"*"}}}, true, nullptr, {}},
  };
  for (const auto& c : cases) {
    platform::OpenDialogOptions o;
    o.OpenFiles = true;
    o.Filters = c.filters;
    ::objc::SetClassHidden("UTType", c.typesHidden);
    desk_.cancel();
    open(o);
    ::objc::SetClassHidden("UTType", false);
    const json got = desk_.last().settings;
    // Serves just to label a failure with the first filter's extensions; the reference keeps the
    // temporary alive for the rest of the loop turn.
    const json& first = c.filters.empty() ? json() : json(c.filters[0].Extensions);
    for (const char* k : {"allowedContentTypes", "allowedFileTypes"}) {
      // At most one of the two keys may appear. The other must be absent, and with a null key both
      // must be.
      if (c.key && std::string(k) == c.key) {
        EXPECT_EQ(got.value(k, json()), c.want) << first;
      } else {
        EXPECT_FALSE(got.contains(k)) << k << " " << first;
      }
    }
  }
}

TEST_F(Dialogs, PanelAnswersAndCancelsWithoutError) {
  platform::OpenDialogOptions o;
  o.OpenFiles = true;
  o.Multiple = true;
  // Deliberately out of alphabetical order and with a space in one name: the paths must come back
  // in the chosen order and unescaped.
  desk_.ok({"/tmp/b.txt", "/tmp/a.txt", "/tmp/c d.txt"});
  EXPECT_EQ(open(o), (std::vector<std::string>{"/tmp/b.txt", "/tmp/a.txt", "/tmp/c d.txt"}));
  desk_.cancel();
  EXPECT_EQ(open(o), std::vector<std::string>{});
  desk_.key("\x1b");
  EXPECT_EQ(open(o), std::vector<std::string>{});

  platform::SaveDialogOptions s;
  desk_.ok({"/tmp/out.csv"});
  EXPECT_EQ(save(s), "/tmp/out.csv");
  // Return saves to the proposed folder and name.
  s.DefaultPath = "/tmp/zr-missing-folder/notes.md";
  desk_.key("\r");
  // The folder does not exist, yet the path is answered as proposed: "/tmp/zr-missing-folder" and
  // "notes.md" joined again.
  EXPECT_EQ(save(s), "/tmp/zr-missing-folder/notes.md");
  desk_.cancel();
  EXPECT_EQ(save(s), "");
}

TEST_F(Dialogs, MessageBoxButtonsAndKeys) {
  struct Case {
    std::vector<std::string> buttons;
    int defaultID, cancelID;
    // Queues the steps for this case; it has to run before message(), which does not return until
    // the box is answered.
    std::function<void(PanelDesk&)> answer;
    // The expected index into buttons. AppKit answers 1000 + n for the n-th button, so "Discard",
    // 1001, must arrive as 1.
    int want;
  };
  const std::vector<std::string> three{"Save", "Discard", "Cancel"}, two{"Keep", "Replace"};
  const std::vector<Case> cases = {
      {three, 0, 2, [](PanelDesk& d) { d.key("\r"); }, 0},
      {three, 0, 2, [](PanelDesk& d) { d.key("\x1b"); }, 2},
      {three, 0, 2, [](PanelDesk& d) { d.button(1); }, 1},
      {two, 1, 0, [](PanelDesk& d) { d.key("\r"); }, 1},
      {two, 1, 0, [](PanelDesk& d) { d.key("\x1b"); }, 0},
      // Both indexes on one button: Return is its key, Escape presses nothing.
      {two, 1, 1,
       [](PanelDesk& d) {
         // The box uses up this step without ending, so the Return that follows is what answers
         // with 1.
         d.key("\x1b");
         d.key("\r");
       },
       1},
  };
  for (const auto& c : cases) {
    platform::MessageBoxOptions o;
    o.Title = "Unsaved";
    o.Message = "Save the changes?";
    o.Buttons = c.buttons;
    o.DefaultID = c.defaultID;
    o.CancelID = c.cancelID;
    c.answer(desk_);
    const auto r = message(o);
    EXPECT_EQ(r.Response, c.want) << c.buttons.size() << " default " << c.defaultID << " cancel " << c.cancelID;
    EXPECT_FALSE(r.CheckboxChecked);
    const json got = desk_.last().settings;
    // Title and message are both set, and the message is the one shown as the alert's main text.
    EXPECT_EQ(got.value("messageText", ""), "Save the changes?");
    for (std::size_t i = 0; i < c.buttons.size(); ++i) {
      const int index = static_cast<int>(i);
      // The default is tested before the cancel button, so when both indexes are 1 that button
      // expects Return and no button has Escape.
      const std::string key = index == c.defaultID ? "\r" : index == c.cancelID ? "\x1b" : "";
      // The extra parentheses keep the commas inside the braces from being read as separate macro
      // arguments.
      EXPECT_EQ(got["buttons"][i], (json{{"title", c.buttons[i]}, {"keyEquivalent", key}}));
    }
  }
}

TEST_F(Dialogs, MessageBoxTextsStylesAndCheckbox) {
  struct Case {
    std::string type;
    // AppKit's alert style numbers: 0 is warning, 1 informational, 2 critical. An empty or unknown
    // type counts as informational.
    long style;
  };
  for (const auto& c : std::vector<Case>{{"error", 2}, {"warning", 0}, {"info", 1}, {"", 1}, {"question", 1}}) {
    platform::MessageBoxOptions o;
    o.Type = c.type;
    o.Title = "Title only";
    o.Buttons = {"OK"};
    desk_.ok();
    EXPECT_EQ(message(o).Response, 0);
    const json got = desk_.last().settings;
    EXPECT_EQ(got.value("alertStyle", -1), c.style) << c.type;
    EXPECT_EQ(got.value("messageText", ""), "Title only");  // an empty message shows the title
    EXPECT_FALSE(got.contains("informativeText"));
    EXPECT_FALSE(got.contains("suppressionButton"));
  }

  // The check box answers its state at the end; none shown answers false whatever was asked.
  platform::MessageBoxOptions o;
  o.Message = "Delete it?";
  o.Detail = "It cannot be undone.";
  o.Buttons = {"Delete", "Cancel"};
  o.CancelID = 1;
  o.CheckboxLabel = "Do not ask again";
  // The box starts unchecked, so one toggle must give a checked answer.
  desk_.toggle();
  desk_.button(0);
  auto r = message(o);
  EXPECT_EQ(r.Response, 0);
  EXPECT_TRUE(r.CheckboxChecked);
  json got = desk_.last().settings;
  // The record shows the state at the time the alert appeared, hence 0 although the user toggled
  // it afterwards.
  EXPECT_EQ(got["suppressionButton"], (json{{"title", "Do not ask again"}, {"state", 0}}));
  EXPECT_EQ(got.value("informativeText", ""), "It cannot be undone.");

  // The reverse run: it starts checked, the toggle clears it, and the answer is false even though
  // the record below still shows 1. Escape presses "Cancel", index 1.
  o.CheckboxChecked = true;
  desk_.toggle();
  desk_.key("\x1b");
  r = message(o);
  EXPECT_EQ(r.Response, 1);
  EXPECT_FALSE(r.CheckboxChecked);
  EXPECT_EQ(desk_.last().settings["suppressionButton"]["state"], 1);

  // CheckboxChecked is still true from above, so a false answer proves that the option is not
  // simply handed back.
  o.CheckboxLabel = "";
  desk_.toggle();  // no check box: the click finds nothing
  desk_.key("\r");
  r = message(o);
  EXPECT_EQ(r.Response, 0);
  EXPECT_FALSE(r.CheckboxChecked);
}

TEST_F(Dialogs, SheetOnAVisibleParentOtherwiseModalAfterActivating) {
  auto shown = newWindow(true), hidden = newWindow(false), closed = newWindow(true);
  // Its native window is still on the screen, so the closed flag alone has to rule out a sheet.
  closed->closed = true;
  // A window of a different backend class: asWindow gives null for it, and the dialog must then
  // run as if it had no parent.
  platformtest::Backend other;
  auto foreign = std::make_shared<platformtest::Window>(other, platform::WindowOptions{}, nullptr);
  struct Case {
    const char* name;
    std::shared_ptr<platform::Window> parent;
    bool sheet;
  };
  const std::vector<Case> cases = {{"shown", shown, true},
                                   {"hidden", hidden, false},
                                   {"closed", closed, false},
                                   {"none", nullptr, false},
                                   {"another kind of window", foreign, false}};
  for (const auto& c : cases) {
    // Start each case inactive, so that isActive afterwards tells whether showing the panel
    // activated the application.
    send(b_->app.load(), "deactivate");
    std::vector<std::string> order;
    desk_.button(1);
    runMain([&] {
      platform::MessageBoxOptions o;
      o.Buttons = {"A", "B"};
      b_->Dialogs().ShowMessageBox(c.parent, o, [&](platform::MessageBoxResult r, std::optional<base::Error>) {
        order.push_back("callback " + std::to_string(r.Response));
        quitSoon();
      });
      order.push_back("returned");
    });
    // A sheet's call returns at once and the callback follows; a modal call delivers its answer
    // before it returns.
    const auto want = c.sheet ? std::vector<std::string>{"returned", "callback 1"}
                              : std::vector<std::string>{"callback 1", "returned"};
    EXPECT_EQ(order, want) << c.name;
    const PanelShown p = desk_.last();
    EXPECT_EQ(p.mode, c.sheet ? "sheet" : "modal") << c.name;
    EXPECT_EQ(p.parent, c.sheet ? shown->win.word : 0u) << c.name;
    // Only a modal panel brings the application to the front.
    EXPECT_EQ(sendBool(b_->app.load(), "isActive"), !c.sheet) << c.name;
  }
  // Leaves the application active for the tests that follow, whatever the last case did.
  send(b_->app.load(), "activateIgnoringOtherApps:", boolArg(true));
  EXPECT_EQ(asWindow(shown), shown);
  EXPECT_EQ(asWindow(foreign), nullptr);
  EXPECT_EQ(asWindow(nullptr), nullptr);
}

TEST_F(Dialogs, QuitDuringAModalPanelAnswersThenQuits) {
  // Runs once with an open panel and once with a message box, as the two answer an interrupted run
  // differently.
  for (const bool box : {false, true}) {
    std::vector<std::string> order;
    // Read before the thread starts, so a rise of the count can mean nothing but the panel this
    // turn shows. No step is scripted; the quit has to end the panel.
    const std::size_t before = desk_.count();
    // The user quits from the Dock while the panel is up.
    std::thread user([&] {
      while (desk_.count() == before) std::this_thread::sleep_for(1ms);
      rec_->enqueue(*b_, [] { contract::darwinWorld().requestQuit(); });
    });
    runMain([&] {
      if (box) {
        platform::MessageBoxOptions o;
        o.Buttons = {"OK", "Cancel"};
        b_->Dialogs().ShowMessageBox(nullptr, o, [&](platform::MessageBoxResult r, std::optional<base::Error> err) {
          order.push_back("callback " + std::to_string(r.Response) + (err ? " error" : ""));
        });
      } else {
        b_->Dialogs().ShowOpenDialog(nullptr, {}, [&](std::vector<std::string> paths, std::optional<base::Error> err) {
          order.push_back("callback " + std::to_string(paths.size()) + (err ? " error" : ""));
        });
      }
      order.push_back("returned");
      // Nothing else quits: the run ends through the quit asked for during the panel.
    });
    // The thread uses before by reference and must be done before the turn ends.
    user.join();
    // The interrupted panel answers like a cancel, with no paths. The box answers -2001, which
    // can't be mistaken for its button indexes 0 and 1. Neither reports an error, and both answer
    // before the call returns.
    EXPECT_EQ(order, (std::vector<std::string>{box ? "callback -2001" : "callback 0", "returned"}));
    EXPECT_EQ(rec_->take(), std::vector<std::string>{"QuitRequested"});
    // The request must be used up by this run, or it would still be pending at the next modal
    // panel.
    EXPECT_FALSE(b_->quitAfterModal);
  }
}

// A block as WebKit passes one, counting its calls and keeping what it got.
struct PageAnswer {
  int calls = 0;
  // Starts at -1, which is neither YES (1) nor NO (0), so a block that was never called shows.
  long flag = -1;
  std::string text = "unset";
  std::vector<std::string> paths;
  // Kept apart from text, because a nil answer and an empty string mean different things to the
  // page.
  bool nil = false;
};

TEST_F(Dialogs, PageAlertAndConfirm) {
  auto shown = newWindow(true);
  PageAnswer a;
  // Made with the stack block class, so the copy jsAlert takes is a real copy to the heap and not
  // just one more reference.
  auto alertDone = base::MakeBlock<void()>(::objc::StackBlockClass(), [&a, this] {
    ++a.calls;
    quitSoon();
  });
  desk_.key("\r");
  runMain([&] { jsAlert(shown.get(), "Saved.", objc::Block::Of(alertDone.get())); });
  EXPECT_EQ(a.calls, 1);
  PanelShown p = desk_.last();
  EXPECT_EQ(p.mode, "sheet");
  // The single button takes Return, and there is no cancel button that Escape could press.
  EXPECT_EQ(p.settings["buttons"], (json::array({{{"title", "OK"}, {"keyEquivalent", "\r"}}})));
  EXPECT_EQ(p.settings["alertStyle"], 1);

  struct Case {
    std::function<void(PanelDesk&)> answer;
    long want;
  };
  // YES must come from the first button alone, however it is pressed; Escape and the second button
  // both give NO.
  const std::vector<Case> cases = {{[](PanelDesk& d) { d.ok(); }, 1},
                                   {[](PanelDesk& d) { d.key("\r"); }, 1},
                                   {[](PanelDesk& d) { d.key("\x1b"); }, 0},
                                   {[](PanelDesk& d) { d.button(1); }, 0}};
  for (const auto& c : cases) {
    PageAnswer got;
    auto done = base::MakeBlock<void(signed char)>(::objc::StackBlockClass(), [&got, this](signed char yes) {
      ++got.calls;
      got.flag = yes;
      quitSoon();
    });
    c.answer(desk_);
    // Without a window the dialog is modal, so the block runs before jsConfirm returns.
    runMain([&] { jsConfirm(nullptr, "Leave the page?", objc::Block::Of(done.get())); });
    EXPECT_EQ(got.calls, 1);
    EXPECT_EQ(got.flag, c.want);
    p = desk_.last();
    EXPECT_EQ(p.mode, "modal");
    EXPECT_EQ(p.settings.value("messageText", ""), "Leave the page?");
    EXPECT_EQ(
        p.settings["buttons"],
        (json::array({{{"title", "OK"}, {"keyEquivalent", "\r"}}, {{"title", "Cancel"}, {"keyEquivalent", "\x1b"}}})));
  }
}

// WebKit's page-dialog calls on a window delegate: a sheet on the record's shown window,
// application-modal once the delegate has no open record; the handler is answered both ways.
TEST_F(Dialogs, WindowDelegateRunsPageDialogs) {
  auto shown = newWindow(true);
  const objc::ID delegate = send(alloc("RuviWindowDelegate"), "init");
  // The delegate's methods find their window through this map, so the entry has to be there before
  // the first call.
  b_->byDelegate[delegate] = shown;
  // Shared by the three blocks below, so calls climbs from 1 to 3 and a block called twice would
  // break the count.
  PageAnswer got;
  auto confirmDone = base::MakeBlock<void(signed char)>(::objc::StackBlockClass(), [&got, this](signed char ok) {
    ++got.calls;
    got.flag = ok;
    quitSoon();
  });
  desk_.ok();
  runMain([&] {
    send(delegate, "webView:runJavaScriptConfirmPanelWithMessage:initiatedByFrame:completionHandler:", objc::ID{},
         nsString("Leave the page?"), objc::ID{}, objc::Block::Of(confirmDone.get()));
  });
  EXPECT_EQ(got.calls, 1);
  EXPECT_EQ(got.flag, 1);
  EXPECT_EQ(desk_.last().mode, "sheet");
  EXPECT_EQ(desk_.last().settings.value("messageText", ""), "Leave the page?");

  shown->closed = true;  // a closed record counts as none
  auto promptDone = base::MakeBlock<void(id)>(::objc::StackBlockClass(), [&got, this](id text) {
    ++got.calls;
    got.text = goString(objc::ID::Of(text));
    quitSoon();
  });
  // Nothing is typed, so Return must hand back the default text "Ada".
  desk_.key("\r");
  runMain([&] {
    send(delegate, "webView:runJavaScriptTextInputPanelWithPrompt:defaultText:initiatedByFrame:completionHandler:",
         objc::ID{}, nsString("Your name?"), nsString("Ada"), objc::ID{}, objc::Block::Of(promptDone.get()));
  });
  EXPECT_EQ(got.calls, 2);
  EXPECT_EQ(got.text, "Ada");
  EXPECT_EQ(desk_.last().mode, "modal");

  // With the entry gone the lookup finds nothing at all, which must lead to the same modal run as
  // the closed record did.
  b_->byDelegate.erase(delegate);
  auto alertDone = base::MakeBlock<void()>(::objc::StackBlockClass(), [&got, this] {
    ++got.calls;
    quitSoon();
  });
  desk_.key("\r");
  runMain([&] {
    send(delegate, "webView:runJavaScriptAlertPanelWithMessage:initiatedByFrame:completionHandler:", objc::ID{},
         nsString("Saved."), objc::ID{}, objc::Block::Of(alertDone.get()));
  });
  EXPECT_EQ(got.calls, 3);
  EXPECT_EQ(desk_.last().mode, "modal");
  // Balances the alloc above. The map entry was erased earlier, so no key is left pointing to a
  // freed object.
  release(delegate);
}

TEST_F(Dialogs, PagePromptGivesTextOrNil) {
  for (const bool ok : {true, false}) {
    PageAnswer got;
    auto done = base::MakeBlock<void(id)>(::objc::StackBlockClass(), [&got, this](id text) {
      ++got.calls;
      got.nil = text == nullptr;
      got.text = goString(objc::ID::Of(text));
      quitSoon();
    });
    // Typed in both runs: on cancel the answer must be nil in spite of the text already entered.
    desk_.type("typed answer");
    if (ok) {
      desk_.key("\r");
    } else {
      desk_.cancel();
    }
    runMain([&] { jsPrompt(nullptr, "Your name?", "default", objc::Block::Of(done.get())); });
    EXPECT_EQ(got.calls, 1);
    EXPECT_EQ(got.nil, !ok);
    if (ok) {
      EXPECT_EQ(got.text, "typed answer");
    }
    const json s = desk_.last().settings;
    // The recorded field still holds "default", since the settings show the panel as it appeared,
    // before the typing.
    EXPECT_EQ(s["accessoryView"],
              (json{{"class", "NSTextField"}, {"frame", {0, 0, 280, 24}}, {"stringValue", "default"}}));
    // The text field must have the focus from the start, or the user's typing would not reach it.
    EXPECT_EQ(s.value("initialFirstResponder", ""), "accessoryView");
  }
}

TEST_F(Dialogs, PageFileInputFollowsItsParameters) {
  const auto newParameters = mustDlsymAs<void* (*)(int, int, int)>(libWebKit(), "zrwk_new_open_panel_parameters");
  const auto asked = mustDlsymAs<int (*)(void*)>(libWebKit(), "zrwk_directories_asked");
  struct Case {
    // answers says whether the parameters object responds to the question about directories; with
    // 0, the directories value must never be read.
    int multiple, directories, answers;
    bool choose;
  };
  // The second case sets directories to 1 but does not answer for it, so the panel must get no
  // canChooseDirectories at all.
  for (const auto& c : std::vector<Case>{{1, 1, 1, true}, {0, 1, 0, false}, {0, 0, 1, false}}) {
    void* params = newParameters(c.multiple, c.directories, c.answers);
    PageAnswer got;
    auto done = base::MakeBlock<void(id)>(::objc::StackBlockClass(), [&got, this](id urls) {
      ++got.calls;
      // May come first, as it only posts the quit; the rest of the block still runs before the
      // loop ends.
      quitSoon();
      got.nil = urls == nullptr;
      // A nil answer has no items to read, so the empty fallback list keeps the loop from running.
      for (objc::ID u : arrayItems(objc::ID::Of(urls)).value_or(std::vector<objc::ID>{})) {
        got.paths.push_back(goString(send(u, "path")));
      }
    });
    if (c.choose) {
      desk_.ok({"/tmp/x.png", "/tmp/y.png"});
    } else {
      desk_.cancel();
    }
    auto w = newWindow(true);
    runMain([&] { jsFileInput(w.get(), objc::ID::Of(params), objc::Block::Of(done.get())); });
    EXPECT_EQ(got.calls, 1);
    EXPECT_EQ(got.nil, !c.choose);
    if (c.choose) {
      EXPECT_EQ(got.paths, (std::vector<std::string>{"/tmp/x.png", "/tmp/y.png"}));
    }
    const json s = desk_.last().settings;
    EXPECT_EQ(s.value("canChooseFiles", false), true);
    // The fallback is the opposite of the expected value, so a setting that was never sent fails
    // as well.
    EXPECT_EQ(s.value("allowsMultipleSelection", !c.multiple), c.multiple != 0);
    // The question must be put exactly once when the object can answer it, and not at all
    // otherwise.
    EXPECT_EQ(asked(params), c.answers);
    if (c.answers) {
      EXPECT_EQ(s.value("canChooseDirectories", !c.directories), c.directories != 0);
    } else {
      EXPECT_FALSE(s.contains("canChooseDirectories"));
    }
    release(objc::ID::Of(params));
  }
}

TEST_F(Dialogs, PageButtonsUseTheCurrentTexts) {
  // The texts belong to the whole process, so the old ones are kept to be put back.
  const platform::Texts before = platform::CurrentTexts();
  platform::Texts zh = before;
  zh.OK = "好";
  zh.Cancel = "取消";
  platform::SetTexts(zh);
  auto done = base::MakeBlock<void(signed char)>(::objc::StackBlockClass(), [this](signed char) { quitSoon(); });
  desk_.ok();
  runMain([&] { jsConfirm(nullptr, "?", objc::Block::Of(done.get())); });
  // Restored before anything is checked, so that a failure below can't leave other tests with
  // these texts.
  platform::SetTexts(before);
  const json buttons = desk_.last().settings["buttons"];
  EXPECT_EQ(buttons[0]["title"], "好");
  EXPECT_EQ(buttons[1]["title"], "取消");
}

}  // namespace
}  // namespace ruvi::darwin
