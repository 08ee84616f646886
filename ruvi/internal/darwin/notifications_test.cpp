// User notifications through the stand-in's notification center over the desktop: the
// one permission request and its queue, the content of a request, removal of queued
// and delivered notifications, the delegate's presentation answer and clicks, and the
// unsupported road outside a bundle or without the framework.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "ruvi/internal/darwin/backend_test.hpp"
#include "ruvi/internal/darwin/darwin_test.hpp"
#include "ruvi/internal/platform/errors.hpp"
#include "standin/desktop/desktop.h"

namespace ruvi::darwin::backendtest {
namespace {

// The message of the error that notificationError returns for code 1 in the center's error domain.
const std::string kDenied = "ruvi: the user does not allow notifications";

// Drives the backend as an installed application and checks it from two sides: the center's own
// log and delivered list, read through functions looked up by name, and the completions collected
// in outcomes_.
class Notifications : public Service {
 protected:
  void SetUp() override {
    Service::SetUp();
    // NotificationsSupported needs a package; without this each operation would take the
    // unsupported road.
    contract::darwinWorld().installedAs(platform::PackageInfo{"Notes", "1.0", "dev.ruvi.notes"});
    desktop<void (*)()>("zrd_notifications_reset")();
    // Each case starts before the permission question, as a fresh process does.
    b_->notifyAnswered = false;
    // Drops leftovers without running their completions, which hold a pointer to the fixture of
    // the case that queued them.
    b_->notifyWaiting.clear();
    ASSERT_TRUE(b_->NotificationsSupported());
  }
  void TearDown() override {
    desktop<void (*)()>("zrd_notifications_reset")();
    contract::darwinWorld().installedAs(std::nullopt);
    Service::TearDown();
  }

  // With hold, the permission request stays open until answer(). With allowed false, the refusal
  // shows up as an error on each added notification.
  void permission(bool allowed, bool hold) {
    desktop<void (*)(int, int)>("zrd_set_notification_permission")(allowed, hold);
  }
  // Callers step afterwards with waitOutcomes: the permission answer and then the outcome of each
  // add go through runOnMain.
  void answer() { desktop<void (*)()>("zrd_answer_notification_requests")(); }
  // Reading does not empty the log, so a later call returns the earlier entries too.
  std::vector<std::string> calls() {
    std::vector<std::string> out;
    for (std::size_t n = 0; const char* c = desktop<const char* (*)(std::size_t)>("zrd_notification_call")(n); ++n) {
      out.emplace_back(c);
    }
    return out;
  }
  // A delivered notification, its texts copied (none for a field never set).
  struct Shown {
    std::string identifier;
    std::optional<std::string> title, subtitle, body, thread;
    int sound = 0;
    // The options the delegate answered with, or -1 when it was not asked.
    std::int64_t presented = -1;
  };
  std::vector<Shown> delivered() {
    // Keeps a field never set (null) apart from one set to an empty text, which
    // ContentSetsOnlyWhatTheNotificationHas relies on.
    auto text = [](const char* s) { return s ? std::optional<std::string>(s) : std::nullopt; };
    std::vector<Shown> out;
    zrd_notification n;
    for (std::size_t i = 0; desktop<int (*)(std::size_t, zrd_notification*)>("zrd_delivered_notification")(i, &n); ++i) {
      out.push_back({n.identifier, text(n.title), text(n.subtitle), text(n.body), text(n.thread), n.sound, n.presented});
    }
    return out;
  }
  std::vector<std::string> deliveredIDs() { return contract::darwinWorld().shownNotifications(); }

  // Shows a notification whose completion records "<id>: <outcome>", marked when it
  // ran off the main thread.
  void show(platform::Notification n) {
    // Copied for the completion, which may run long after this call has returned.
    const std::string id = n.ID;
    b_->ShowNotification(n, [this, id](std::optional<base::Error> err) {
      // The mark for a wrong thread is part of the text, so the exact comparisons in the cases
      // fail on it.
      outcomes_.push_back(id + ": " + (err ? err->Message() : "ok") + (b_->IsMainThread() ? "" : " off main"));
    });
  }
  void show(const std::string& id) { show({id, "Title " + id, "", "Body", false, ""}); }
  // Here n is the total since the case began, not the number of new outcomes: after three, the
  // next one is awaited with 4.
  bool waitOutcomes(std::size_t n) {
    return contract::stepUntil(contract::darwinWorld(), [&] { return outcomes_.size() >= n; });
  }
  // Steps a little longer: no completion may come twice.
  void settle() {
    for (int i = 0; i < 3; ++i) b_->Step();
  }

  std::vector<std::string> outcomes_;
};

// Only the first of the three sends the permission request; the others find the queue non-empty
// and just wait. The 7 in the log is kAuthorizationOptions.
TEST_F(Notifications, ShownBeforeTheAnswerWaitForItAndAreAddedInOrder) {
  permission(true, true);
  show("n1");
  show("n2");
  show("n3");
  EXPECT_EQ(calls(), std::vector<std::string>{"authorize 7"});
  EXPECT_EQ(b_->notifyWaiting.size(), 3u);
  settle();
  EXPECT_TRUE(outcomes_.empty());

  answer();
  ASSERT_TRUE(waitOutcomes(3));
  settle();
  EXPECT_EQ(outcomes_, (std::vector<std::string>{"n1: ok", "n2: ok", "n3: ok"}));
  EXPECT_EQ(calls(), (std::vector<std::string>{"authorize 7", "add n1", "add n2", "add n3"}));
  EXPECT_EQ(deliveredIDs(), (std::vector<std::string>{"n1", "n2", "n3"}));
  EXPECT_TRUE(b_->notifyAnswered);
  EXPECT_TRUE(b_->notifyWaiting.empty());

  // Answered: the next one goes straight to the center (also one shown without a
  // callback).
  b_->ShowNotification({"n0", "T", "", "B", false, ""}, nullptr);
  show("n4");
  ASSERT_TRUE(waitOutcomes(4));
  EXPECT_EQ(calls().back(), "add n4");
  // One authorize and five adds: n1, n2, n3, n0 and n4. The notification without a callback leaves
  // no outcome but is added all the same.
  EXPECT_EQ(calls().size(), 6u);
}

// The backend ignores the answer's value and sets notifyAnswered on a refusal too. So r3 goes
// straight to the center, with no second authorize, and gets its error from there.
TEST_F(Notifications, RefusalReachesEveryNotificationWithoutAskingAgain) {
  permission(false, true);
  show("r1");
  show("r2");
  answer();
  ASSERT_TRUE(waitOutcomes(2));
  show("r3");
  ASSERT_TRUE(waitOutcomes(3));
  settle();
  EXPECT_EQ(outcomes_, (std::vector<std::string>{"r1: " + kDenied, "r2: " + kDenied, "r3: " + kDenied}));
  EXPECT_EQ(calls(), (std::vector<std::string>{"authorize 7", "add r1", "add r2", "add r3"}));
  EXPECT_TRUE(delivered().empty());
}

TEST_F(Notifications, ContentSetsOnlyWhatTheNotificationHas) {
  permission(true, false);
  show({"full", "T", "S", "B", false, "g"});
  show({"silent", "T", "", "B", true, ""});
  show({"empty", "", "", "", false, ""});
  ASSERT_TRUE(waitOutcomes(3));
  const auto got = delivered();
  ASSERT_EQ(got.size(), 3u);
  struct Want {
    std::optional<std::string> title, subtitle, body, thread;
    int sound;
  };
  // Title and body are set even when empty, subtitle and group only when they have text, and the
  // sound unless the notification is silent. The rows follow the order of the show calls.
  const Want want[] = {
      {"T", "S", "B", "g", 1},
      {"T", std::nullopt, "B", std::nullopt, 0},
      {"", std::nullopt, "", std::nullopt, 1},
  };
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(got[i].identifier);
    EXPECT_EQ(got[i].title, want[i].title);
    EXPECT_EQ(got[i].subtitle, want[i].subtitle);
    EXPECT_EQ(got[i].body, want[i].body);
    EXPECT_EQ(got[i].thread, want[i].thread);
    EXPECT_EQ(got[i].sound, want[i].sound);
  }
}

// The completion of q2 runs inside RemoveNotification, before any step. The center is asked to
// remove q2 as well, although it was never added there.
TEST_F(Notifications, RemovingAQueuedOneCompletesItAndKeepsTheOthers) {
  permission(true, true);
  show("q1");
  show("q2");
  show("q3");
  b_->RemoveNotification("q2");
  EXPECT_EQ(outcomes_, std::vector<std::string>{"q2: ok"});  // at once, on the main thread
  EXPECT_EQ(calls(), (std::vector<std::string>{"authorize 7", "removeDelivered q2", "removePending q2"}));
  answer();
  ASSERT_TRUE(waitOutcomes(3));
  settle();
  EXPECT_EQ(outcomes_, (std::vector<std::string>{"q2: ok", "q1: ok", "q3: ok"}));
  EXPECT_EQ(deliveredIDs(), (std::vector<std::string>{"q1", "q3"}));

  // A delivered one leaves the list.
  b_->RemoveNotification("q1");
  EXPECT_EQ(deliveredIDs(), std::vector<std::string>{"q3"});
}

TEST_F(Notifications, RemovingAllWhileAskingEmptiesTheQueueAndAsksAgain) {
  permission(true, true);
  show("a1");
  show("a2");
  b_->RemoveAllNotifications();
  EXPECT_EQ(outcomes_, (std::vector<std::string>{"a1: ok", "a2: ok"}));
  EXPECT_EQ(calls(), (std::vector<std::string>{"authorize 7", "removeAllDelivered", "removeAllPending"}));
  EXPECT_FALSE(b_->notifyAnswered);

  show("a3");
  // Removing all emptied the queue while the first request was still open, so a3 is again the
  // first to wait and sends a second request.
  EXPECT_EQ(calls().back(), "authorize 7");
  answer();  // both requests are answered; the first answer adds a3
  ASSERT_TRUE(waitOutcomes(3));
  settle();
  EXPECT_EQ(outcomes_.back(), "a3: ok");
  EXPECT_EQ(outcomes_.size(), 3u);
  EXPECT_EQ(deliveredIDs(), std::vector<std::string>{"a3"});
  const auto log = calls();
  // The first answer takes the whole queue out with std::exchange; the second finds it empty and
  // adds nothing.
  EXPECT_EQ(std::count(log.begin(), log.end(), "add a3"), 1);
}

TEST_F(Notifications, FrontmostPresentationAndClicks) {
  const auto bringToFront = control<void (*)(std::int32_t)>("zrak_bring_to_front");
  const auto completed = desktop<int (*)()>("zrun_responses_completed");  // the center's control
  permission(true, false);
  bringToFront(0);
  show("front");
  ASSERT_TRUE(waitOutcomes(1));
  // Another application in front: the delegate is not asked.
  desktop<int (*)(const char*, const char*, std::int32_t, int)>("zrd_add_app")("Other", "com.example.other", ::getpid() + 7,
                                                                                0);
  bringToFront(::getpid() + 7);
  show("behind");
  ASSERT_TRUE(waitOutcomes(2));
  bringToFront(0);
  const auto got = delivered();
  ASSERT_EQ(got.size(), 2u);
  // The 26 is kPresentationOptions, sound 2 plus list 8 plus banner 16, as willPresent hands it to
  // the completion.
  EXPECT_EQ(got[0].presented, 26);
  EXPECT_EQ(got[1].presented, -1);

  // Clears the calls recorded so far, so that the click is what the wait below finds.
  rec_->take();
  const int before = completed();
  EXPECT_EQ(desktop<int (*)(const char*)>("zrd_click_notification")("front"), 1);
  EXPECT_EQ(contract::stepUntilCalls(contract::darwinWorld(), "NotificationClicked", 1),
            std::vector<std::string>{"NotificationClicked(front)"});
  // didReceive has to call the center's completion besides reporting the click; the count is
  // compared with its earlier value.
  EXPECT_EQ(completed(), before + 1);
  EXPECT_EQ(desktop<int (*)(const char*)>("zrd_click_notification")("never-shown"), 0);
}

// The package is looked up at each call, so taking it away after SetUp is enough. The outcome of x
// is there without a step, and the empty log shows that the center was not reached.
TEST_F(Notifications, OutsideABundleEverythingAnswersAtOnce) {
  contract::darwinWorld().installedAs(std::nullopt);
  EXPECT_FALSE(b_->NotificationsSupported());
  show("x");
  EXPECT_EQ(outcomes_, std::vector<std::string>{"x: not supported on this platform"});
  b_->ShowNotification({"y", "T", "", "B", false, ""}, nullptr);  // no callback: nothing to call
  b_->RemoveNotification("x");
  b_->RemoveAllNotifications();
  EXPECT_TRUE(calls().empty());
  EXPECT_TRUE(b_->notifyWaiting.empty());
}

class NotificationsDeathTest : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// A bundle, but a system without the notification framework.
TEST_F(NotificationsDeathTest, WithoutTheFrameworkNotificationsAreUnsupported) {
  // The threadsafe child runs this body from its start, so this line runs in both processes.
  // DropStandins runs in the parent alone, as the child has ended by then.
  const auto dir = testing::StandinsWithout("NONOTIFY", {"libUserNotifications.so"});
  const auto bundle = std::filesystem::path(dir) / "Notes.app";
  std::filesystem::create_directories(bundle / "Contents");
  // The directory is set before New() so that the backend finds the reduced set of libraries. In
  // the expected output bundle=1 rules out a missing bundle as the reason for supported=0. The
  // outcome can be printed right after the call because the unsupported answer comes within it.
  EXPECT_EXIT(
      {
        ::setenv("ZR_STANDIN_DIR", dir.c_str(), 1);
        auto be = New();
        mustDlsymAs<void (*)(const char*)>(libFoundation(), "zrfd_set_main_bundle")(bundle.c_str());
        std::string outcome = "none";
        be->ShowNotification({"n", "T", "", "B", false, ""},
                             [&](std::optional<base::Error> err) { outcome = err ? err->Message() : "ok"; });
        std::fprintf(stderr, "bundle=%d supported=%d outcome=%s\n", be->App().Package().has_value(),
                     be->NotificationsSupported(), outcome.c_str());
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "bundle=1 supported=0 outcome=not supported on this platform");
  testing::DropStandins("NONOTIFY", dir);
}

}  // namespace
}  // namespace ruvi::darwin::backendtest
