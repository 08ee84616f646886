/*
 * Checks the dialogs against a test backend that plays back queued answers and records what it was
 * shown. A test queues its answer on the main thread first, then makes the blocking call, then
 * reads the recorded options back. With nothing queued, a dialog ends as dismissed or cancelled.
 * The case of a stopped loop runs in a child process, since it ends the loop that the other tests
 * rely on.
 */
#include "ruvi/dialog.hpp"

#include <gtest/gtest.h>

#include "ruvi/app.hpp"
#include "ruvi/backend.hpp"
#include "ruvi/mainloop.hpp"
#include "ruvi/menu.hpp"
#include "ruvi/runtime_test.hpp"

namespace ruvi {
namespace {

using testing::Be;
using testing::RunChild;
using Strings = std::vector<std::string>;

// What the backend was last shown (main thread).
platform::MessageBoxOptions lastBox() {
  // Reads the newest record, so a message box must have been shown before.
  return onMainValue([] { return Be()->dialogs().messageBoxes.back().first; });
}

// Must come before the Message call it is meant for, because that call blocks its thread until the
// answer is there.
void answer(int response, bool checked = false, std::optional<base::Error> err = std::nullopt) {
  onMain([=] { Be()->dialogs().messageAnswers.push_back({{response, checked}, err}); });
}

TEST(DialogTest, MessageWithoutButtonsShowsOneLocalisedOK) {
  answer(0);
  auto a = Dialog.Message({.Message = "Saved."});
  EXPECT_FALSE(a.Err);
  EXPECT_EQ(a.Value.Button, 0);
  EXPECT_EQ(lastBox().Buttons, Strings{"OK"});
  // "OK" is no cancel word, so cancelIndex falls back to 0.
  EXPECT_EQ(lastBox().CancelID, 0);
  // Nothing is queued for this second call; the dismissal maps to the cancel index, which is 0
  // here.
  a = Dialog.Message({.Message = "Saved."});  // dismissed
  EXPECT_EQ(a.Value.Button, 0);
}

TEST(DialogTest, CancelIndex) {
  struct tc {
    Strings buttons;
    std::string localised;
    int want;
  };
  const tc cases[] = {
      {{"Save", "Don’t Save", "Cancel"}, "Cancel", 2},
      {{"Yes", "No"}, "Cancel", 1},
      {{"Replace", "Keep Both"}, "Cancel", 0},
      {{"Keep", "CANCEL"}, "Cancel", 1},     // by its lower-cased text
      {{"Keep", "Annuler"}, "Annuler", 1},  // by the localised text only
      {{"Keep", "annuler"}, "Annuler", 0},
      {{"Cancel", "No"}, "Cancel", 0},  // the first one
  };
  // The last label names the failing row in the output.
  for (const auto& c : cases) EXPECT_EQ(internal::cancelIndex(c.buttons, c.localised), c.want) << c.buttons.back();
}

TEST(DialogTest, MessageOptionsAndResponses) {
  // An explicit 0 cannot be told from "not set": the "No" button becomes the cancel index.
  answer(0, true);
  auto a = Dialog.Message({.Type = "warning",
                           .Title = "T",
                           .Message = "Replace?",
                           .Detail = "D",
                           .Buttons = {"Yes", "No"},
                           .DefaultButton = 7,
                           .CancelButton = 0,
                           .CheckboxLabel = "Always",
                           .CheckboxChecked = false});
  EXPECT_EQ(a.Value.Button, 0);
  EXPECT_TRUE(a.Value.CheckboxChecked);
  auto box = lastBox();
  EXPECT_EQ(box.Type, "warning");
  EXPECT_EQ(box.Title, "T");
  EXPECT_EQ(box.Detail, "D");
  // The result comes from cancelIndex, which finds "No" at index 1.
  EXPECT_EQ(box.CancelID, 1);
  EXPECT_EQ(box.DefaultID, 7);  // passed on unchanged, even outside the list
  EXPECT_EQ(box.CheckboxLabel, "Always");
  // A response that names no button is the cancel button.
  answer(-1);
  // The response -1 is below the range, so the cancel index is returned; "Cancel" stands at 1.
  EXPECT_EQ(Dialog.Message({.Buttons = {"OK", "Cancel"}}).Value.Button, 1);
  // With two buttons the valid responses are 0 and 1, so 5 takes the same way as a dismissal.
  answer(5);
  EXPECT_EQ(Dialog.Message({.Buttons = {"OK", "Cancel"}, .CancelButton = 0}).Value.Button, 1);
  // A backend error comes back unchanged with the result it came with.
  base::Error failed("alert failed");
  // The response 1 is a valid button while the cancel index of {"A", "B"} is 0, so getting 1 back
  // shows that the error did not turn the answer into the cancel button.
  answer(1, false, failed);
  a = Dialog.Message({.Buttons = {"A", "B"}});
  ASSERT_TRUE(a.Err);
  EXPECT_TRUE(a.Err->Is(failed));
  EXPECT_EQ(a.Value.Button, 1);
}

TEST(DialogTest, SaveFromAWorker) {
  onMain([] { Be()->dialogs().saveAnswers.push_back({"/tmp/out.txt", std::nullopt}); });
  auto a = Dialog.Save({.Title = "Export",
                        .DefaultPath = "/tmp/a.txt",
                        .NameFieldLabel = "Name:",
                        .Filters = {{"Text", {"txt", "md"}}, {"All", {"*"}}},
                        .CreateDirectories = true});
  EXPECT_FALSE(a.Err);
  EXPECT_EQ(a.Value, "/tmp/out.txt");
  auto [opts, parent] = onMainValue([] { return Be()->dialogs().saveDialogs.back(); });
  EXPECT_EQ(parent, nullptr);
  EXPECT_EQ(opts.Title, "Export");
  EXPECT_EQ(opts.DefaultPath, "/tmp/a.txt");
  EXPECT_EQ(opts.NameFieldLabel, "Name:");
  ASSERT_EQ(opts.Filters.size(), 2u);
  EXPECT_EQ(opts.Filters[0].Name, "Text");
  EXPECT_EQ(opts.Filters[0].Extensions, (Strings{"txt", "md"}));
  EXPECT_TRUE(opts.CreateDirectories);
  EXPECT_FALSE(opts.ShowHiddenFiles);
  // The one queued answer was used up by the first call, so this panel ends as cancelled, with an
  // empty path.
  EXPECT_EQ(Dialog.Save({}).Value, "");  // cancelled
}

// Save is called on the very thread that has to show the panel, so it can return only if the wait
// itself keeps running main-thread work.
TEST(DialogTest, SaveOnTheMainThreadKeepsTheLoopRunning) {
  std::string path;
  bool ranMeanwhile = false, ranBefore = false;
  onMain([&] {
    Be()->dialogs().saveAnswers.push_back({"/tmp/main.txt", std::nullopt});
    postMain([&] { ranMeanwhile = true; });
    path = Dialog.Save({}).Value;
    // Copied while still inside the main-thread job: the flag can be true here only if the posted
    // function ran during Save. Checked after onMain, it might have been set later and prove
    // nothing.
    ranBefore = ranMeanwhile;
  });
  EXPECT_EQ(path, "/tmp/main.txt");
  EXPECT_TRUE(ranBefore);
}

TEST(DialogTest, SaveInAMenuClickHandler) {
  auto h = newHandover<std::string>();
  auto item = std::make_shared<MenuItem>();
  // The answer leaves the handler through a handover, so the test need not assume that the handler
  // has finished when ClickMenuItem returns.
  item->Click = [h](const MenuItemRef&, const std::shared_ptr<Window>&) { deliver(h, Dialog.Save({}).Value); };
  auto menu = NewMenu({item});
  onMain([&] {
    Be()->dialogs().saveAnswers.push_back({"/tmp/clicked.txt", std::nullopt});
    Be()->ClickMenuItem(item->uid);
  });
  EXPECT_EQ(await(h), "/tmp/clicked.txt");
}

// Runs the application until it quits, then calls both dialogs. The queue refuses their jobs by
// then, so each call must return at once with an error. The lines printed are what the parent test
// searches for.
int childDialogsAfterShutdown() {
  internal::UseBackend(std::make_shared<platformtest::Backend>());
  App.WhenReady([] { App.Quit(); });
  if (!App.Run()) return 1;
  auto s = Dialog.Save({});
  testing::Say("save: " + (s.Err ? s.Err->Message() : "no error") + " [" + s.Value + "]");
  auto m = Dialog.Message({.Buttons = {"A", "B"}});
  testing::Say("message: " + (m.Err ? m.Err->Message() : "no error") + " " + std::to_string(m.Value.Button));
  return 0;
}
// Registered under the name that RunChild is given below.
testing::ChildScenario dialogsScenario("dialogsaftershutdown", childDialogsAfterShutdown);

// The empty brackets and the 0 are the default values that come with the error: no path, and
// button 0.
TEST(DialogTest, AfterShutdownTheLoopHasStopped) {
  auto r = RunChild("dialogsaftershutdown");
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("save: ruvi: the event loop has stopped []\n"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("message: ruvi: the event loop has stopped 0\n"), std::string::npos) << r.output;
}

}  // namespace
}  // namespace ruvi
