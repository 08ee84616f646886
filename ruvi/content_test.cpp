/*
 * Exercises windows with native content by attaching a recording fake, then driving it through the
 * connection's hooks and the test backend's surface. Much of the work is posted to the main queue,
 * so the tests call onMain with an empty function as a barrier: when it returns, what was queued
 * earlier has run. State written on the main thread is mostly read back there too. Conditions that
 * end the process run as named child scenarios, and the parent checks the message they stop with.
 */
#include <chrono>
#include <future>
#include <optional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/goldentest.hpp"
#include "ruvi/internal/surface/conn.hpp"
#include "ruvi/locale.hpp"
#include "ruvi/menu.hpp"
#include "ruvi/windowfixture_test.hpp"

namespace ruvi {
namespace {

using testing::Be;
using testing::NativeOf;
using K = platform::SurfaceEventKind;

// Native content that installs every hook and records what reaches it (main thread).
class RecordingContent : public Content {
 public:
  // Passing false for withChanged leaves the Changed hook unset, which sends redraws down the
  // RequestFrame path. Several contents may share one order list; the name tells their entries
  // apart.
  explicit RecordingContent(bool withChanged = true, std::vector<std::string>* order = nullptr, std::string name = "")
      : withChanged_(withChanged), order_(order), name_(std::move(name)) {}
  void AttachContent(const std::shared_ptr<surface::Conn>& c) override {
    conn = c;
    c->Event = [this](const platform::SurfaceEvent& e) {
      kinds.push_back(int(e.Kind));
      texts.push_back(e.Text);
      // Without an answer function each event is recorded and refused, so the window goes on to
      // its own handling.
      return answer && answer(e);
    };
    if (withChanged_)
      c->Changed = [this] {
        ++changed;
        if (onChanged) onChanged();
      };
    c->ThemeChanged = [this] { note("theme"); };
    c->LocaleChanged = [this] { note("locale"); };
    c->Capture = [this] { return shot; };
    // Decided at attach time, so withDevTools must be set before the window is opened.
    if (withDevTools) c->ToggleDevTools = [this] { ++devTools; };
    c->Detach = [this] { ++detached; };
  }
  void note(const std::string& what) {
    // The list belongs to the test and must outlive the window; without one, notes are dropped.
    if (order_) order_->push_back(name_ + " " + what);
  }
  std::shared_ptr<surface::Conn> conn;
  std::function<bool(const platform::SurfaceEvent&)> answer;
  std::function<void()> onChanged;
  // Grows in step with texts: entry i of both describes the same event.
  std::vector<int> kinds;
  std::vector<std::string> texts;
  surface::Capture shot;
  bool withDevTools = true;
  int changed = 0, devTools = 0, detached = 0;

 private:
  bool withChanged_;
  // Not owned, and null when the test does not care about order.
  std::vector<std::string>* order_;
  std::string name_;
};

class ContentTest : public testing::WindowsFixture {
 protected:
  // The window stays hidden, and the caller keeps its own pointer to the content to inspect what
  // was recorded.
  static std::shared_ptr<Window> open(const std::shared_ptr<Content>& c) {
    WindowOptions o;
    o.Hidden = true;
    o.Content = c;
    return NewWindow(std::move(o));
  }
  // Holds the main thread until the returned function is called.
  static std::function<void()> holdMain() {
    // Both promises are shared, so they live until the later of the posted task and the release
    // function is done with them.
    auto gate = std::make_shared<std::promise<void>>();
    auto entered = std::make_shared<std::promise<void>>();
    postMain([gate, entered] {
      entered->set_value();
      gate->get_future().wait();
    });
    // Waiting here makes sure the main thread is already blocked when the function returns;
    // otherwise it could still run work the test wants held back.
    entered->get_future().wait();
    // Call it exactly once. A second set_value throws, and until the first one any onMain call
    // from the test would wait for ever.
    return [gate] { gate->set_value(); };
  }
};

TEST_F(ContentTest, AttachFillsTheConnection) {
  auto c = std::make_shared<RecordingContent>();
  auto w = open(c);
  onMain([&] {
    ASSERT_TRUE(c->conn);
    // The connection keeps the window in a std::any, so the cast must name the exact stored type,
    // a shared_ptr to Window.
    EXPECT_EQ(std::any_cast<std::shared_ptr<Window>>(c->conn->Window), w);
    EXPECT_TRUE(c->conn->Surface);
    EXPECT_TRUE(c->conn->Event && c->conn->Capture && c->conn->Detach);
    // The hooks have different function types, so each is reduced to whether it is set.
    for (bool set : {bool(c->conn->StartDrag), bool(c->conn->OpenURL), bool(c->conn->Post), bool(c->conn->Ready),
                     bool(c->conn->PopupMenu), bool(c->conn->PlaceWebViews), bool(c->conn->TitleBar)})
      EXPECT_TRUE(set);
    EXPECT_EQ(c->conn->TitleBar().Height, 0);  // the title bar is not hidden
    EXPECT_EQ(c->conn->Locale(), shownLocaleState()->locale);
  });
  w->Destroy();
  // Destroying the window must run Detach, and no more than once.
  EXPECT_EQ(onMainValue([&] { return c->detached; }), 1);
}

// Runs in a child process, since opening a window without a surface ends the program. The text is
// printed only if NewWindow returns after all.
int childNoSurface() {
  auto be = std::make_shared<testing::CountingBackend>();
  be->surfaceless = true;
  internal::UseBackend(be);
  App.WhenReady([] {
    WindowOptions o;
    o.Content = std::make_shared<RecordingContent>();
    (void)NewWindow(o);
    testing::Say("not stopped");
    App.Quit();
  });
  (void)App.Run();
  return 0;
}
// The name here must equal the one the test below hands to ChildStops.
const testing::ChildScenario noSurface("content-no-surface", childNoSurface);

TEST_F(ContentTest, BackendWithoutSurfaceStops) {
  EXPECT_TRUE(testing::ChildStops("content-no-surface", "ruvi: the backend test created no surface for the window's Content"));
}

TEST_F(ContentTest, InvalidateCoalesces) {
  auto c = std::make_shared<RecordingContent>();
  auto w = open(c);
  auto release = holdMain();
  // With the main thread held, the first call sets the flag and posts; the other nine find it set
  // and return. That leaves one redraw for ten requests.
  for (int i = 0; i < 10; ++i) w->Invalidate();
  release();
  // Queued behind the posted redraw, so the count is settled when this returns.
  onMain([] {});
  EXPECT_EQ(onMainValue([&] { return c->changed; }), 1);
  // A request from inside the redraw (after the flag was cleared) gives one more.
  onMain([&] { c->onChanged = [&] { c->onChanged = nullptr, w->Invalidate(); }; });
  w->Invalidate();
  // The first barrier waits for the redraw, which posts one more; the second waits for that one.
  // The count goes from 1 to 2 and then to 3.
  onMain([] {});
  onMain([] {});
  EXPECT_EQ(onMainValue([&] { return c->changed; }), 3);
}

// A page window has no frame of its own to wait for; native content answers through
// its hook, and not while a redraw or an update asked for is still on its way to it.
TEST_F(ContentTest, PresentedAsksTheContentUnlessARedrawIsOnItsWay) {
  // A window without content counts as presented from the start.
  WindowOptions o;
  o.Hidden = true;
  auto page = NewWindow(o);
  EXPECT_TRUE(onMainValue([&] { return page->Presented(); }));
  auto c = std::make_shared<RecordingContent>();
  auto w = open(c);
  EXPECT_TRUE(onMainValue([&] { return w->Presented(); })) << "content without the hook";
  bool shown = false;
  // From here on the content's own answer decides, as long as nothing is queued.
  onMain([&] { c->conn->Presented = [&] { return shown; }; });
  EXPECT_FALSE(onMainValue([&] { return w->Presented(); }));
  shown = true;
  EXPECT_TRUE(onMainValue([&] { return w->Presented(); }));
  // A redraw, or an update of what the content shows, still on its way.
  const std::function<void()> pending[] = {[&] { w->Invalidate(); }, [&] { w->Update([] {}); }};
  for (const auto& ask : pending) {
    // The request and the question share one main-thread task, so the posted work cannot run
    // between them and the answer must be false.
    EXPECT_FALSE(onMainValue([&] {
      ask();
      return w->Presented();
    }));
    // Lets the posted work finish, after which the flag or counter is back at rest and the hook is
    // asked again.
    onMain([] {});
    EXPECT_TRUE(onMainValue([&] { return w->Presented(); }));
  }
}

TEST_F(ContentTest, UpdateAndInvalidateOnPageAndHooklessWindows) {
  WindowOptions o;
  o.Hidden = true;
  auto page = NewWindow(o);
  page->Invalidate();
  // Invalidate returns before touching the flag when there is no content. Were it set here,
  // nothing would ever clear it.
  EXPECT_FALSE(page->invalidating.load());
  std::thread::id ran;
  // Update must still run its function on the main thread even though there is no content to
  // redraw.
  page->Update([&] { ran = std::this_thread::get_id(); });
  onMain([] {});
  EXPECT_EQ(ran, testing::MainThread());

  auto c = std::make_shared<RecordingContent>(false);
  auto w = open(c);
  auto surf = NativeOf(w)->TestSurface();
  // Taken as a baseline, because opening the window may already have asked for frames.
  int before = onMainValue([&] { return surf->Count("RequestFrame"); });
  w->Invalidate();
  onMain([] {});
  EXPECT_EQ(onMainValue([&] { return surf->Count("RequestFrame"); }), before + 1);
}

// Checks the conversion directly first, then the whole path through the connection's hook to the
// backend.
TEST_F(ContentTest, PopupMenuRoundsThePointAndReportsTheContentsId) {
  auto c = std::make_shared<RecordingContent>();
  auto w = open(c);
  auto menu = std::make_shared<platform::Menu>();
  auto itemOf = [](std::int64_t id, platform::MenuItemType t) {
    auto it = std::make_shared<platform::MenuItem>();
    it->ID = id, it->Type = t, it->Enabled = true, it->Visible = true, it->Label = "item";
    return it;
  };
  menu->Items.push_back(itemOf(1, platform::MenuItemType::Separator));
  auto sub = itemOf(2, platform::MenuItemType::Submenu);
  sub->Submenu = std::make_shared<platform::Menu>();
  sub->Submenu->Items.push_back(itemOf(7, platform::MenuItemType::CheckBox));
  // Disabled and, further down, invisible: the two flags are stored inverted in the converted
  // items.
  sub->Enabled = false;
  menu->Items.push_back(sub);
  auto radio = itemOf(3, platform::MenuItemType::Radio);
  radio->Visible = false;
  menu->Items.push_back(radio);

  std::vector<std::int64_t> chosen;
  auto items = contentMenu(menu.get(), [&](std::int64_t id) { chosen.push_back(id); });
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0]->Type, "separator");
  EXPECT_EQ(items[1]->Type, "submenu");
  EXPECT_TRUE(items[1]->Disabled);
  ASSERT_TRUE(items[1]->Submenu && items[1]->Submenu->size() == 1);
  EXPECT_EQ((*items[1]->Submenu)[0]->Type, "checkbox");
  EXPECT_EQ(items[2]->Type, "radio");
  EXPECT_TRUE(items[2]->Hidden);
  // The content's ids stay out of the menu item's own ID and travel only inside Click.
  EXPECT_TRUE(items[1]->ID.empty() && items[1]->Role.empty());
  (*items[1]->Submenu)[0]->Click(nullptr, nullptr);
  // The nested item's id arrives through the callback given for the top-level menu.
  EXPECT_EQ(chosen, std::vector<std::int64_t>{7});

  int before = onMainValue([] { return Be()->Count("PopupMenu"); });
  onMain([&] { c->conn->PopupMenu(menu, 10.5, -2.5, [](std::int64_t) {}); });
  // The hook only posts the popup, so the backend is looked at after a barrier.
  onMain([] {});
  auto calls = onMainValue([] { return Be()->Calls(); });
  EXPECT_EQ(onMainValue([] { return Be()->Count("PopupMenu"); }), before + 1);
  // The point 10.5, -2.5 is rounded with halves away from zero; truncation would give 10,-2.
  EXPECT_EQ(calls.back(), "PopupMenu 3 11,-3");
}

TEST_F(ContentTest, CaptureEncodesStraightAlpha) {
  auto c = std::make_shared<RecordingContent>();
  auto w = open(c);
  // One side of zero is enough to be refused, before any pixel is looked at.
  onMain([&] { c->shot = {0, 100, {}}; });
  auto empty = w->captureContent();
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().Message(), "ruvi: the window's content has no size");

  // Half-transparent red and an opaque blue, premultiplied.
  onMain([&] { c->shot = {2, 1, {100, 0, 0, 128, 0, 0, 255, 255}}; });
  auto png = w->captureContent();
  ASSERT_TRUE(png) << png.error().Message();
  int pw = 0, ph = 0;
  auto px = base::goldentest::DecodePNG(*png, pw, ph);
  EXPECT_EQ(pw, 2);
  EXPECT_EQ(ph, 1);
  // The PNG holds straight alpha, so the red is divided back out: 100 * 255 / 128 is 199. The
  // opaque blue stays as it was.
  EXPECT_EQ(px, (std::vector<std::uint8_t>{199, 0, 0, 128, 0, 0, 255, 255}));

  w->Destroy();
  // A destroyed window has no connection left to capture from, so this error differs from the one
  // for an empty size.
  auto gone = w->captureContent();
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().Message(), "ruvi: window has been destroyed");
}

TEST_F(ContentTest, OpenURLAnswersOnlyOpenWindows) {
  auto c = std::make_shared<RecordingContent>();
  auto w = open(c);
  std::promise<bool> answered;
  onMain([&] {
    c->conn->OpenURL("https://example.org/a", [&](std::optional<base::Error> err) {
      // Checks both halves of the promise to the caller: no error, and the answer delivered on the
      // main thread.
      answered.set_value(!err && std::this_thread::get_id() == testing::MainThread());
    });
  });
  auto f = answered.get_future();
  ASSERT_EQ(f.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_TRUE(f.get());

  // The window closes before the shell answers: done never runs.
  int before = onMainValue([] { return Be()->shell().Count("OpenExternal"); });
  bool called = false;
  // Asking and closing happen in one main-thread task. The answer has to pass through the main
  // queue, so it cannot get in before the window is gone.
  onMain([&] {
    c->conn->OpenURL("https://example.org/b", [&](std::optional<base::Error>) { called = true; });
    w->destroy();
  });
  // The shell is called from another thread, so its counter is polled for up to 1000 rounds of 5
  // ms instead of relying on a barrier.
  for (int i = 0; i < 1000 && onMainValue([] { return Be()->shell().Count("OpenExternal"); }) == before; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  onMain([] {});
  onMain([] {});
  EXPECT_FALSE(onMainValue([&] { return called; }));
}

TEST_F(ContentTest, PageGettersOnContentWindowsStayOffTheMainThread) {
  auto w = open(std::make_shared<RecordingContent>());
  auto release = holdMain();
  // The main thread is held, so this can finish only if the getter answers without it.
  auto back = std::async(std::launch::async, [&] { return w->pg.CanGoBack(); });
  bool quick = back.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  // Released before the assertion: on a failure the future's destructor would otherwise wait for a
  // getter that is still stuck behind the held thread.
  release();
  ASSERT_TRUE(quick);
  EXPECT_FALSE(back.get());
}

// ---- Input: data drags over the content and file drops ----

struct dragCase {
  const char* name;
  K kind;
  bool hasFiles;
  transfer::Operation offered;
  bool contentTakes;
  bool listener;
  bool wantAnswer;
  // What the drag's Operation must be afterwards. The test starts it at OpMove, so a refusal has
  // to reset it to OpNone.
  transfer::Operation wantOp;
  // Event kinds the content should see, in order. A second number means the window offered the
  // drag again as a file event: 21 then 15 for hovering, 22 then 16 for leaving.
  std::vector<int> wantKinds;
};

// Each case sends one event through the surface and compares the answer, the operation left in the
// drag and the kinds the content saw. Move-only and plain-text drags stop after the first offer,
// because neither can become a file drop.
TEST_F(ContentTest, FileDragsOverTheContent) {
  const std::vector<dragCase> cases = {
      {"content takes it", K::DataDragOver, true, transfer::OpCopy, true, false, true, transfer::OpMove, {21}},
      {"move only", K::DataDragOver, true, transfer::OpMove, false, true, false, transfer::OpNone, {21}},
      {"copy with a listener", K::DataDragOver, true, transfer::OpCopy | transfer::OpMove, false, true, true,
       transfer::OpCopy, {21, 15}},
      {"copy without listeners", K::DataDragOver, true, transfer::OpCopy, false, false, false, transfer::OpNone,
       {21, 15}},
      {"plain text", K::DataDragOver, false, transfer::OpCopy, false, true, false, transfer::OpNone, {21}},
      {"leaving", K::DataDragLeft, true, transfer::OpCopy, false, true, false, transfer::OpNone, {22, 16}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    auto c = std::make_shared<RecordingContent>();
    auto w = open(c);
    std::optional<Remover> off;
    // The listener does nothing; that it exists is what makes a file drag acceptable.
    if (tc.listener) off = w->OnFileDrop([](FileDropEvent&) {});
    onMain([&] {
      // Takes only the original kind, so the file event made from a refused drag is refused as
      // well.
      c->answer = [&](const platform::SurfaceEvent& e) { return tc.contentTakes && e.Kind == tc.kind; };
      platform::DataDragEvent d;
      d.HasFiles = tc.hasFiles;
      // Never lists files, so HasFiles alone decides whether the drag counts as one.
      d.Offer.Formats = {std::string(transfer::kTextPlain)};
      d.Offer.Operations = tc.offered;
      d.Operation = transfer::OpMove;  // what a content that took the drag would leave
      bool got = NativeOf(w)->TestSurface()->Send({.Kind = tc.kind, .X = 1, .Y = 2, .Drag = &d});
      EXPECT_EQ(got, tc.wantAnswer);
      EXPECT_EQ(d.Operation, tc.wantOp);
      EXPECT_EQ(c->kinds, tc.wantKinds);
      if (tc.wantAnswer && !tc.contentTakes) {
        // When a listener makes the window accept the drag, the formats are narrowed to the file
        // list.
        EXPECT_EQ(d.Formats, std::vector<transfer::Format>{std::string(transfer::kFileList)});
      }
      if (tc.contentTakes) {
        // When the content takes the drag itself, the window leaves the formats alone.
        EXPECT_TRUE(d.Formats.empty());
      }
    });
    if (off) (*off)();
    w->Destroy();
  }
}

TEST_F(ContentTest, FileDropsReachTheListeners) {
  auto c = std::make_shared<RecordingContent>();
  auto w = open(c);
  std::vector<FileDropEvent> drops;
  auto off = w->OnFileDrop([&](FileDropEvent& e) { drops.push_back(e); });
  onMain([&] {
    auto surf = NativeOf(w)->TestSurface();
    auto files = transfer::FileData({"/tmp/a b.txt", "/tmp/c.txt"});
    ASSERT_TRUE(files);
    platform::DataDragEvent d;
    d.HasFiles = true;
    d.Offer.Operations = transfer::OpCopy;
    d.Data = *files;
    // The event has no paths of its own, so they must come out of the drag's data.
    EXPECT_TRUE(surf->Send({.Kind = K::DataDropped, .X = 12.9, .Y = 3.2, .Drag = &d}));
    EXPECT_EQ(d.Operation, transfer::OpCopy);
    ASSERT_EQ(drops.size(), 1u);
    EXPECT_EQ(drops[0].Paths, (std::vector<std::string>{"/tmp/a b.txt", "/tmp/c.txt"}));
    EXPECT_EQ(drops[0].X, 12);
    EXPECT_EQ(drops[0].Y, 3);
    // The content is offered the drop twice, first as data and then as files, and refuses both
    // before the listener gets it.
    EXPECT_EQ(c->kinds, (std::vector<int>{23, 17}));

    // Data without paths: nobody hears of it.
    platform::DataDragEvent none;
    none.HasFiles = true;
    none.Offer.Operations = transfer::OpCopy;
    // HasFiles is set but the data is only text, so no path can be read. The drop is refused
    // before a file event is made.
    none.Data = transfer::TextData("x");
    EXPECT_FALSE(surf->Send({.Kind = K::DataDropped, .Drag = &none}));
    EXPECT_EQ(none.Operation, transfer::OpNone);
    EXPECT_EQ(drops.size(), 1u);
  });
  off();
  // Fetched before Destroy, so the test can still send an event for a window that is gone; the
  // answer must then be no.
  auto surf = NativeOf(w)->TestSurface();
  w->Destroy();
  onMain([&] {
    platform::DataDragEvent d;
    d.HasFiles = true;
    d.Offer.Operations = transfer::OpCopy;
    EXPECT_FALSE(surf->Send({.Kind = K::DataDragOver, .Drag = &d}));
  });
}

// ---- Data drags out of the content ----

// Lets the backend's queued callbacks (a drag's end) and then the main queue run.
void settle() {
  // The order matters: a finished drag reports through the backend's loop, and what that posts to
  // the main queue is waited for second.
  testing::AfterBackendLoop();
  onMain([] {});
}

transfer::Data dragData() { return transfer::TextData("dragged"); }

// Follows several drags on one window through refusal, a disallowed result, a drop that took
// nothing, an early cancel and a close. The results list grows by one for each drag that was
// accepted, and refused starts add nothing.
TEST_F(ContentTest, DataDragOperationsAndOneAtATime) {
  auto c = std::make_shared<RecordingContent>();
  auto w = open(c);
  auto a = std::make_shared<RecordingContent>();
  auto other = open(a);
  auto surf = NativeOf(w)->TestSurface();
  std::vector<transfer::Result> results;
  auto opts = [&](transfer::Operation ops) {
    transfer::DragOptions o;
    o.Operations = ops;
    o.Done = [&](const transfer::Result& r) { results.push_back(r); };
    return o;
  };
  onMain([&] {
    // The value 4 has neither the copy nor the move bit, so nothing is left after masking.
    auto bad = w->StartDataDrag(dragData(), opts(transfer::Operation(4)));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().Message(), "ruvi: no supported drag operation");
    // The session format is reserved for the runtime's own token, so data that carries it is
    // refused.
    auto reserved = transfer::New(transfer::NewItem({transfer::Bytes(std::string(transfer::kDragSession), "x")}));
    auto refused = w->StartDataDrag(reserved, opts(transfer::OpCopy));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().Message(), "ruvi: a data drag needs non-reserved representations");
    // OpNone stands for the default, which is copy; the active drag is checked for that further
    // down.
    ASSERT_TRUE(w->StartDataDrag(dragData(), opts(transfer::OpNone)));
    // The first drag has only been queued, yet it already holds the one slot.
    auto second = w->StartDataDrag(dragData(), opts(transfer::OpCopy));
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().Message(), "ruvi: a native data drag is already active");
  });
  settle();
  onMain([&] {
    ASSERT_TRUE(surf->ActiveDrag());
    EXPECT_EQ(surf->ActiveDrag()->Operations, transfer::OpCopy);
    auto token = surf->ActiveDrag()->Session;
    // 16 random bytes are 128 bits, and at 5 bits a character that takes 26 characters without
    // padding.
    EXPECT_EQ(token.size(), 26u);
    EXPECT_EQ(token.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ234567"), std::string::npos);
    // Only the window that started the drag may cancel it, so the drag must survive this call.
    other->cancelDataDrag();  // not its drag
    surf->DropDrag(transfer::OpMove);  // move for a copy-only drag
  });
  settle();
  onMain([&] {
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].Operation, transfer::OpNone);
    // A disallowed operation is reported as an error and not as a cancel.
    EXPECT_FALSE(results[0].Canceled);
    ASSERT_TRUE(results[0].Err);
    EXPECT_EQ(results[0].Err->Message(), "ruvi: destination returned a disallowed drag operation");
    ASSERT_TRUE(w->StartDataDrag(dragData(), opts(transfer::OpCopy | transfer::OpMove)));
  });
  settle();
  onMain([&] {
    ASSERT_TRUE(surf->ActiveDrag());
    EXPECT_EQ(surf->ActiveDrag()->Operations, transfer::OpCopy | transfer::OpMove);
    surf->DropDrag(transfer::OpNone);
  });
  settle();
  onMain([&] {
    ASSERT_EQ(results.size(), 2u);
    // A drop that ends with no operation and no error counts as cancelled.
    EXPECT_TRUE(results[1].Canceled);
    EXPECT_FALSE(results[1].Err);
    // Started and cancelled before the start step: the surface never hears of it.
    int starts = surf->Count("StartDataDrag");
    // Start and cancel share one task, so the posted start step has not run yet. Done is called
    // from inside the cancel, which is why the third result is there at once.
    ASSERT_TRUE(w->StartDataDrag(dragData(), opts(transfer::OpCopy)));
    w->cancelDataDrag();
    EXPECT_EQ(results.size(), 3u);
    EXPECT_TRUE(results.back().Canceled);
    // Queued behind the skipped start step, so it looks after that had its chance. The count is
    // copied because the local variable is gone by then.
    postMain([&, starts] { EXPECT_EQ(surf->Count("StartDataDrag"), starts); });
  });
  settle();
  onMain([&] {
    ASSERT_TRUE(w->StartDataDrag(dragData(), opts(transfer::OpCopy)));
  });
  settle();
  w->Destroy();  // closing cancels
  settle();
  onMain([&] {
    EXPECT_EQ(results.size(), 4u);
    EXPECT_TRUE(results.back().Canceled);
  });
}

TEST_F(ContentTest, DropsInThisProcessGetTheLocalValue) {
  auto c = std::make_shared<RecordingContent>();
  auto w = open(c);
  auto surf = NativeOf(w)->TestSurface();
  int done = 0;
  onMain([&] {
    transfer::DragOptions o;
    o.Done = [&](const transfer::Result&) { ++done; };
    DragImage img{1, 1, {1, 2, 3, 255}};
    o.Preview = img;
    // Goes through the connection's hook, the way content does; unlike the public StartDataDrag it
    // can pass a local value and a point.
    ASSERT_TRUE(c->conn->StartDataDrag(dragData(), std::string("local"), o, 4, 5));
  });
  settle();
  onMain([&] {
    ASSERT_TRUE(surf->ActiveDrag());
    EXPECT_EQ(surf->ActiveDrag()->Width, 1);
    // The red and blue bytes change places on the way to the surface: 1, 2, 3 becomes 3, 2, 1, and
    // alpha stays.
    EXPECT_EQ(surf->ActiveDrag()->Preview, (std::vector<std::uint8_t>{3, 2, 1, 255}));
    EXPECT_EQ(surf->ActiveDrag()->X, 4);
    // Carries nothing but the token, so whatever is in the event afterwards was filled in by
    // resolveDataDrag.
    platform::DataDragEvent d;
    d.Session = surf->ActiveDrag()->Session;
    resolveDataDrag(d);
    EXPECT_TRUE(d.Resolved);
    ASSERT_TRUE(d.Local.has_value());
    EXPECT_EQ(std::any_cast<std::string>(d.Local), "local");
    EXPECT_EQ(d.Data.Read(transfer::kTextPlain).value_or(""), "dragged");
    EXPECT_EQ(d.Offer.Formats, std::vector<transfer::Format>{std::string(transfer::kTextPlain)});
    surf->DropDrag(transfer::OpCopy);
  });
  settle();
  onMain([&] {
    EXPECT_EQ(done, 1);
    // An event resolved earlier whose drag has ended must lose the data and local value it was
    // given.
    platform::DataDragEvent later;
    later.Session = "stale";
    later.Resolved = true;
    later.Data = dragData();
    later.Local = 1;
    resolveDataDrag(later);
    EXPECT_FALSE(later.Resolved || later.Local.has_value() || !later.Data.Empty());
  });
}

int childPreview(int width, int height) {
  // Negative sides count as zero for the buffer, so the size cannot wrap before dragImage gets to
  // refuse it.
  DragImage img{width, height, std::vector<std::uint8_t>(std::size_t(std::max(width, 0)) * std::max(height, 0) * 4)};
  (void)dragImage(img);
  testing::Say("not stopped");
  return 0;
}
const testing::ChildScenario previewEmpty("drag-preview-0x10", [] { return childPreview(0, 10); });
const testing::ChildScenario previewWide("drag-preview-4097x1", [] { return childPreview(4097, 1); });

TEST_F(ContentTest, PreviewSizesOutsideTheRangeStop) {
  // The smallest allowed size passes in this process; the two just outside the range, 0 and 4097,
  // need a child because they end it.
  EXPECT_EQ(dragImage(DragImage{1, 1, {0, 0, 0, 0}}).width, 1);
  for (const char* s : {"drag-preview-0x10", "drag-preview-4097x1"})
    EXPECT_TRUE(testing::ChildStops(s, "ruvi: drag preview size must be 1..4096 pixels")) << s;
}

// ---- The runtime's paths into content ----

TEST_F(ContentTest, ThemeAndLocaleReachEveryContentInOrder) {
  std::vector<std::string> order;
  auto first = open(std::make_shared<RecordingContent>(true, &order, "first"));
  // A window without content sits between the other two and must be passed over without disturbing
  // their order.
  auto page = [] {
    WindowOptions o;
    o.Hidden = true;
    return NewWindow(o);
  }();
  auto second = open(std::make_shared<RecordingContent>(true, &order, "second"));
  onMain([] {
    // Both contents must hear of the theme before either hears of the locale, and each time in the
    // order their windows were opened.
    contentThemeChanged();
    contentLocaleChanged();
  });
  EXPECT_EQ(onMainValue([&] { return order; }),
            (std::vector<std::string>{"first theme", "second theme", "first locale", "second locale"}));
}

TEST_F(ContentTest, EditCommandsAndDevToolsReachTheContent) {
  auto c = std::make_shared<RecordingContent>();
  auto w = open(c);
  auto bare = std::make_shared<RecordingContent>();
  // Set before opening, since the hook is installed during attach.
  bare->withDevTools = false;
  auto w2 = open(bare);
  onMain([&] {
    performRole("copy", w);
    performRole("pasteAndMatchStyle", w);
    EXPECT_EQ(c->kinds, (std::vector<int>{14, 14}));
    // Both commands arrive as the same event kind; the text tells them apart.
    EXPECT_EQ(c->texts, (std::vector<std::string>{"copy", "pasteAndMatchStyle"}));
    performRole("toggleDevTools", w);
    EXPECT_EQ(c->devTools, 1);
    performRole("toggleDevTools", w2);  // no hook: nothing happens
    EXPECT_EQ(bare->devTools, 0);
  });
}

}  // namespace
}  // namespace ruvi
