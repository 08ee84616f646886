// Data and file drag and drop: the data drag declarations, the preview cut from
// the window's rendering, a refused start, drop targets answering offers by format
// and operation, value drops of this process's drags, file drops and the formats
// the window registers.
#include <gtest/gtest.h>

#include <algorithm>
#include <any>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "ruvi/ui/testing/frametest.hpp"
#include "ruvi/ui/testing/inputwindow_test.hpp"

namespace ruvi::ui {
namespace {

using namespace std::chrono_literals;
using K = platform::SurfaceEventKind;

// One item offering each of formats as its own name.
transfer::Data offering(const std::vector<std::string>& formats) {
  std::vector<transfer::Representation> reps;
  // Each format's bytes are its own name, so the content shows which format was read.
  for (const std::string& f : formats) reps.push_back(transfer::Bytes(f, f));
  return transfer::New(transfer::NewItem(std::move(reps)));
}

// A drag over the window offering formats with operations (and a local value for
// a drag of this process).
platform::DataDragEvent incomingDrag(const std::vector<std::string>& formats, transfer::Operation ops,
                                     std::any local = {}) {
  // Offer is what the source gives. Formats and Operation stay at their defaults because the
  // engine writes its answer there. An empty local value means a drag from elsewhere, for which
  // value targets are not asked.
  platform::DataDragEvent ev;
  ev.Offer.Formats = formats;
  ev.Offer.Operations = ops;
  ev.Data = offering(formats);
  ev.Local = std::move(local);
  return ev;
}

TEST(DataDragDeathTest, DeclarationMisuseStopsTheProgram) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The window is built inside the statement, so it exists only in the child process that is
  // expected to die.
  EXPECT_DEATH(
      {
        testing::testWindow w;
        w.frame([&](Context& ctx) { Box(ctx).DragData(transfer::TextData("a"), transfer::DragOptions{}, transfer::DragOptions{}); });
      },
      "ui: DragData expects at most one options value");
  EXPECT_DEATH(
      {
        testing::testWindow w;
        w.frame([&](Context& ctx) { Box(ctx).DragDataFrom(nullptr); });
      },
      "ui: nil drag data source");
}

// An 800 × 30 data source (red for its first 400 points, blue after) at (0, 10) in
// a window at scale 2, or the same source half scrolled out of a 15-point clip.
struct previewRig : testing::frameRig {
  bool clipped = false;
  node* src = nullptr;
  previewRig() {
    // Set before the first frame, so the window is wide enough for the whole source. At scale 2
    // the rendering has two pixels per point, which the preview must bring down to one.
    h.sizeValue = {900, 100, 2};
    body = [this](context& c) {
      // The 10-point spacer lies above the source inside the clip, so a clip of 25 leaves 15 of
      // the source's 30 points visible, while 100 cuts nothing.
      node* clip = box(c, 900, clipped ? 25 : 100)->ClipY();
      clip->Children([&] {
        box(c, 900, 10);
        src = box(c, 800, 30)->Row()->Background(RGB(0, 0, 255));
        src->DragDataFrom([] { return transfer::TextData("x"); }, {});
        src->Children([&] { box(c, 400, 30)->Background(RGB(255, 0, 0)); });
      });
    };
    frame();
    frame();
  }
};

std::array<uint8_t, 4> pixelAt(const DragImage& img, int x, int y) {
  // Pixels are rows of four bytes without padding: in an image 512 wide, (400, 0) starts at byte
  // 1600 and (0, 1) at byte 2048. The coordinates are not checked, so callers stay inside the
  // image.
  const size_t i = (static_cast<size_t>(y) * img.Width + x) * 4;
  return {img.Pixels[i], img.Pixels[i + 1], img.Pixels[i + 2], img.Pixels[i + 3]};
}

TEST(DataDragTest, ThePreviewIsTheVisibleBoxOnePixelPerPointAtMost512) {
  using px = std::array<uint8_t, 4>;
  {
    previewRig r;
    // The press point is written straight into the state, as no event is sent. The preview takes
    // its hotspot from it.
    r.src->st->pressX = 700, r.src->st->pressY = 5;
    auto [img, hot] = r.e->dataPreview(r.src->st);
    // The cast gives a reference into img, so img must outlive d. A preview of another type makes
    // the cast throw and fails the test.
    const DragImage& d = std::any_cast<const DragImage&>(img);
    EXPECT_EQ(d.Width, 512);
    EXPECT_EQ(d.Height, 30);
    EXPECT_EQ(pixelAt(d, 0, 0), (px{255, 0, 0, 255}));
    EXPECT_EQ(pixelAt(d, 399, 29), (px{255, 0, 0, 255}));
    // The colour changes at 400, as in the source, which shows that the 800 points are cut at 512
    // and not shrunk to fit. Shrinking would move the edge to 256.
    EXPECT_EQ(pixelAt(d, 400, 0), (px{0, 0, 255, 255}));
    EXPECT_EQ(hot, (Point{511, 5})) << "the hotspot is clamped into the image";
  }
  {
    previewRig r;
    r.clipped = true;
    // The rig's constructor built the frames unclipped, so the clip has to be built and painted
    // before the preview is cut again.
    r.frame();
    r.frame();
    r.src->st->pressX = 10, r.src->st->pressY = 12;
    auto [img, hot] = r.e->dataPreview(r.src->st);
    const DragImage& d = std::any_cast<const DragImage&>(img);
    EXPECT_EQ(d.Height, 15) << "the visible part only";
    EXPECT_EQ(pixelAt(d, 0, 14), (px{255, 0, 0, 255}));
    EXPECT_EQ(hot, (Point{10, 12}));
  }
}

// A 150 × 100 data target (accepting text/plain, copy or move) at the window's origin
// holding a 50 × 50 inner target whose formats and operations the test sets.
struct dropRig : testing::frameRig {
  transfer::DropOptions innerOpts{.Formats = {"text/html", "text/plain"}};
  bool innerValues = false;
  node *outer = nullptr, *inner = nullptr;
  // These are overwritten only when a pass reports a drop, so a later pass that reports none does
  // not wipe what the test is to read.
  std::optional<transfer::Drop> innerDrop, outerDrop;
  std::optional<ValueDrop> innerValue;
  dropRig() {
    body = [this](context& c) {
      outer = box(c, 150, 100)->AcceptData({.Formats = {"text/plain"}, .Operations = transfer::OpCopy | transfer::OpMove});
      if (auto d = outer->DroppedData()) outerDrop = d;
      outer->Children([&] {
        inner = box(c, 50, 50)->AcceptData(innerOpts);
        // Declared on the same node as the data target. For a drag with a local value the engine
        // asks this predicate before it looks at formats.
        if (innerValues) inner->AcceptDrop([](const std::any& v) { return v.type() == typeid(int); });
        if (auto d = inner->DroppedData()) innerDrop = d;
        if (auto v = inner->Dropped()) innerValue = v;
      });
    };
    frame();
  }
  // The event points at the caller's ev, and the engine writes the agreed formats and operation
  // into it. No frame is run, so the test sees the answer itself.
  bool over(platform::DataDragEvent& ev, float x = 10, float y = 10) {
    platform::SurfaceEvent s = testing::surfaceEvent(K::DataDragOver, x, y);
    s.Drag = &ev;
    return e->event(s);
  }
  bool drop(platform::DataDragEvent& ev, float x = 10, float y = 10) {
    platform::SurfaceEvent s = testing::surfaceEvent(K::DataDropped, x, y);
    s.Drag = &ev;
    const bool took = e->event(s);
    // The drop is only stored on the target's state by the event; the view picks it up in this
    // frame.
    frame();
    return took;
  }
};

TEST(DataDropTest, TheTargetAnswersInItsOwnOrderAndGetsOnlyThoseFormats) {
  dropRig r;
  auto ev = incomingDrag({"text/plain", "image/png", "text/html"}, transfer::OpCopy);
  EXPECT_TRUE(r.over(ev));
  // The engine walks the target's formats and keeps those on offer, so the result has the target's
  // order (html, plain), not the order of the offer (plain, png, html). The png is left out
  // because the target does not name it.
  EXPECT_EQ(ev.Formats, (std::vector<transfer::Format>{"text/html", "text/plain"}));
  EXPECT_EQ(ev.Operation, transfer::OpCopy);
  EXPECT_EQ(r.e->dataOver, r.inner->id);
  // Reusing ev is fine, as the drop clears the earlier answer and works it out again.
  EXPECT_TRUE(r.drop(ev));
  ASSERT_TRUE(r.innerDrop);
  std::vector<transfer::Format> got = r.innerDrop->Data.Formats();
  // Only the set of formats matters here, so the order in which the data lists them is taken out
  // of the comparison.
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<transfer::Format>{"text/html", "text/plain"}));
  EXPECT_EQ(r.innerDrop->Operation, transfer::OpCopy);
  EXPECT_FALSE(r.e->incoming) << "the drop ends the hover";
  EXPECT_FALSE(r.outerDrop);
}

TEST(DataDropTest, TargetsThatCannotTakeTheOfferGiveWayToTheirAncestor) {
  struct {
    const char* name;
    transfer::DropOptions inner;
    std::vector<std::string> offer;
    transfer::Operation ops;
  } cases[] = {
      {"the session format", {.Formats = {std::string(transfer::kDragSession)}},
       {"text/plain", std::string(transfer::kDragSession)}, transfer::OpCopy},
      {"move only under copy only", {.Formats = {"text/plain"}, .Operations = transfer::OpMove}, {"text/plain"},
       transfer::OpCopy},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dropRig r;
    r.innerOpts = c.inner;
    // Targets are matched against the options stored by the latest build, so the new ones need a
    // frame before the drag arrives.
    r.frame();
    auto ev = incomingDrag(c.offer, c.ops);
    EXPECT_TRUE(r.over(ev));
    // In the first case the inner target matches nothing, because the session format is skipped
    // even though it is on offer. In the second text/plain matches, but copy and move have no
    // operation in common. Both times the answer is cleared and the search goes on to the outer
    // target.
    EXPECT_EQ(r.e->dataOver, r.outer->id);
    EXPECT_EQ(ev.Formats, (std::vector<transfer::Format>{"text/plain"}));
  }
  // Nothing accepting: no answer, no drop.
  dropRig r;
  // Neither target names image/png, so the search runs out of elements and the answer stays empty.
  auto ev = incomingDrag({"image/png"}, transfer::OpCopy);
  EXPECT_FALSE(r.over(ev));
  EXPECT_EQ(ev.Operation, transfer::OpNone);
  EXPECT_FALSE(r.drop(ev));
}

TEST(DataDropTest, ThisProcesssDragDropsItsValueWhenCopyIsAllowed) {
  for (const transfer::Operation ops : {transfer::OpCopy | transfer::OpMove, transfer::OpMove}) {
    SCOPED_TRACE(int(ops));
    dropRig r;
    r.innerValues = true;
    // The inner target must not be able to take text/plain as data; otherwise the move-only drag
    // would stop there instead of reaching the outer target.
    r.innerOpts = {.Formats = {"image/png"}};
    r.frame();
    auto ev = incomingDrag({"text/plain"}, ops, 5);
    // There is no hover before the drop: the drop looks up its target itself. The local value is
    // the int 5, which the inner predicate accepts.
    EXPECT_TRUE(r.drop(ev, 20, 30));
    // A value drop is negotiated as a copy only. With move alone on offer the inner element is
    // passed over although its predicate says yes.
    const bool copy = ops & transfer::OpCopy;
    ASSERT_EQ(r.innerValue.has_value(), copy);
    EXPECT_EQ(r.outerDrop.has_value(), !copy) << "else the data goes to the data target";
    // Without a value drop, innerValue is empty and must not be read.
    if (!copy) continue;
    EXPECT_EQ(std::any_cast<int>(r.innerValue->Value), 5);
    EXPECT_EQ(r.innerValue->At, (Point{20, 30}));
    EXPECT_FALSE(r.innerDrop) << "the value, not the data";
  }
}

TEST(DataDropTest, DropFormatsAreSentSortedAndOnlyWhenTheyChange) {
  testing::frameRig r;
  bool second = true;
  r.body = [&](context& c) {
    testing::frameRig::box(c)->AcceptData({.Formats = {"image/png"}});
    // image/png is declared by both boxes but may be registered only once.
    if (second) testing::frameRig::box(c)->AcceptData({.Formats = {"text/plain", "image/png"}});
  };
  r.frame();
  // Three formats are registered whatever the view declares: the session marker, the file list and
  // the URI list. With image/png and text/plain that makes five, in sorted order.
  EXPECT_EQ(r.e->dropFormats, (std::vector<transfer::Format>{"application/x-ruvi-drag-session",
                                                             "application/x-ruvi-file-list", "image/png",
                                                             "text/plain", "text/uri-list"}));
  const int sent = r.h.count(testing::recordingHost::opSetDropFormats);
  EXPECT_EQ(sent, 1);
  r.frame();
  EXPECT_EQ(r.h.count(testing::recordingHost::opSetDropFormats), sent) << "unchanged: nothing sent";
  // The second box is no longer built, so its state is not of the current frame and its formats do
  // not count. text/plain goes, image/png stays through the first box, and four are left.
  second = false;
  r.frame();
  EXPECT_EQ(r.h.count(testing::recordingHost::opSetDropFormats), sent + 1);
  EXPECT_EQ(r.e->dropFormats.size(), 4u);
}

// A 100 × 100 file drop target holding a 40 × 40 inner one (disabled on demand)
// that holds a plain 20 × 20 box.
struct fileRig : testing::frameRig {
  bool innerDisabled = false;
  node *outer = nullptr, *inner = nullptr;
  bool outerOver = false, innerOver = false;
  std::vector<std::string> outerFiles, innerFiles;
  fileRig() {
    body = [this](context& c) {
      outer = box(c, 100, 100);
      // Asking is also declaring: FileDragOver and DroppedFiles mark the node as a file target,
      // and the search for a target looks for that mark.
      outerOver = outer->FileDragOver();
      if (auto f = outer->DroppedFiles(); !f.empty()) outerFiles = f;
      outer->Children([&] {
        inner = box(c, 40, 40)->Disabled(innerDisabled);
        innerOver = inner->FileDragOver();
        if (auto f = inner->DroppedFiles(); !f.empty()) innerFiles = f;
        // This box asks for no files. The test's point (10, 10) lies on it, so the search has to
        // walk outwards past it.
        inner->Children([&] { box(c, 20, 20); });
      });
    };
    frame();
  }
  bool send(K k, float x, float y, std::vector<std::string> files = {}) {
    platform::SurfaceEvent ev = testing::surfaceEvent(k, x, y);
    ev.Files = std::move(files);
    const bool took = e->event(ev);
    // The frame runs after each event, because the view learns of hovers and files only when it is
    // built.
    frame();
    return took;
  }
};

TEST(FileDropTest, HoverAndDropsReachTheInnermostEnabledTarget) {
  for (const bool disabled : {false, true}) {
    SCOPED_TRACE(disabled);
    fileRig r;
    r.innerDisabled = disabled;
    r.frame();
    // The rig has no hover yet, and a negative coordinate skips the search, so the target stays 0
    // and nothing is taken.
    EXPECT_FALSE(r.send(K::FileDragOver, -1, 10)) << "a negative coordinate sets no target";
    EXPECT_FALSE(r.innerOver || r.outerOver);
    EXPECT_TRUE(r.send(K::FileDragOver, 10, 10));
    EXPECT_EQ(r.innerOver, !disabled);
    EXPECT_EQ(r.outerOver, disabled);
    // The position lies inside both boxes, yet the hover ends: leaving is told by the kind of
    // event, not by where it happened.
    r.send(K::FileDragLeft, 0, 0);
    EXPECT_FALSE(r.innerOver || r.outerOver);
    // There is a target under the pointer here; it is the empty list that makes the drop fail.
    EXPECT_FALSE(r.send(K::FilesDropped, 10, 10, {})) << "no paths: nothing delivered";
    // The engine clears the hover before it looks for the target, and the paths are appended to
    // the target's state for the next build.
    EXPECT_TRUE(r.send(K::FilesDropped, 10, 10, {"/a", "/b"}));
    EXPECT_EQ(r.innerFiles.empty(), disabled);
    EXPECT_EQ(r.outerFiles.empty(), !disabled);
    EXPECT_EQ(disabled ? r.outerFiles : r.innerFiles, (std::vector<std::string>{"/a", "/b"}));
    EXPECT_FALSE(r.outerOver || r.innerOver) << "the drop ends the hover";
  }
}

TEST(DataDragTest, TheSystemDragEndsWithItsSourceOrTheWindowOrEscape) {
  for (const char* how : {"source gone", "engine closed", "Escape"}) {
    SCOPED_TRACE(how);
    testing::frameRig r;
    bool declare = true;
    r.body = [&](context& c) {
      if (declare) testing::frameRig::box(c, 50, 50)->DragDataFrom([] { return transfer::TextData("x"); }, {});
    };
    r.frame();
    r.e->event(testing::surfaceEvent(K::ButtonPress, 10, 10));
    // Ten points of travel turn the press into a drag. The frame that follows starts it with the
    // host, which the next check needs before any ending can be tried.
    r.e->event(testing::surfaceEvent(K::PointerMove, 10, 20));
    r.frame();
    ASSERT_EQ(r.h.count(testing::recordingHost::opStartDataDrag), 1);
    ASSERT_TRUE(r.e->drag && r.e->drag->native);
    // After each frame the engine cancels a system drag whose source was not built in the last
    // pass. This frame still builds the source, so the drag must survive it.
    r.frame();
    EXPECT_EQ(r.h.count(testing::recordingHost::opCancelDataDrag), 0) << "built in the last pass: it runs on";
    if (std::string(how) == "source gone") {
      // The source is simply not built any more. No event is sent, so the cancel has to come from
      // the frame itself.
      declare = false;
      r.frame();
    } else if (std::string(how) == "engine closed") {
      r.e->close();
      EXPECT_FALSE(r.e->drag);
    } else {
      EXPECT_TRUE(r.e->event(testing::keySurfaceEvent(K::KeyPress, platform::KeyEscape)));
    }
    // Whichever way the drag ends, the host is told exactly once.
    EXPECT_EQ(r.h.count(testing::recordingHost::opCancelDataDrag), 1);
  }
}

// Through a real window: the data drag starts on the in-memory surface, and a
// refused start reaches Done with the host's error and releases the press.
class DataDragWindow : public testing::InputWindow {
 protected:
  // Runs frames until pred holds on the main thread (the drag's end arrives on a
  // later loop turn), for at most 20 seconds.
  template <class P>
  bool frameUntil(P&& pred) {
    // A steady clock is used, so a change of the system time cannot shorten or stretch the wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      frame();
      // The predicate reads variables that the view and Done write, so it is run on the main
      // thread. Each turn runs a frame first, which gives the loop a chance to deliver the end of
      // the drag.
      if (ruvi::onMainValue([&] { return pred(); })) return true;
      std::this_thread::yield();
    }
    return false;
  }
};

TEST_F(DataDragWindow, AStartRefusedWhileAnotherDragRunsReportsTheError) {
  std::optional<transfer::Result> result;
  std::optional<ValueDrop> dropped;
  int done = 0;
  bool dragging = false;
  open([&](Context& ctx) {
    Element src = testing::placed(ctx, 10, 10, 80, 30);
    // One source offers two things: the value 9 for targets of this process and the text for
    // everyone else. Done counts its calls, so the waits below can tell the first drag's end from
    // the second's.
    src.Drag(9).DragData(transfer::TextData("hello"), transfer::DragOptions{.Done = [&](const transfer::Result& r) {
                                                          result = r;
                                                          done++;
                                                        }});
    dragging = src.Dragging();
    Element target = testing::placed(ctx, 120, 10, 60, 40).AcceptDrop([](const std::any& v) { return v.type() == typeid(int); });
    if (auto d = target.Dropped()) dropped = d;
    // The system brings a drag only to a window registered for one of its formats.
    testing::placed(ctx, 0, 150, 10, 10).AcceptData({.Formats = {"text/plain"}});
  });
  press(20, 20);
  // The press is inside the source and the move travels 10 points, enough to start the drag.
  move(20, 30);
  ASSERT_TRUE(dragging) << "a native drag counts as dragging";
  ASSERT_TRUE(this->dragging());
  const platform::DragRequest* req = ruvi::onMainValue([&] { return surface->ActiveDrag(); });
  ASSERT_NE(req, nullptr);
  EXPECT_EQ(ruvi::onMainValue([&] { return surface->ReadDragData("text/plain"); }).value_or(""), "hello");
  EXPECT_GT(req->Width, 0) << "a preview cut from the window";
  // The release belongs to the system drag: no click.
  release(20, 30);
  EXPECT_TRUE(onEngine([](engine& e) { return e.drag.has_value(); }));
  // Dropped back on a value target of a window of this process: the value, not the data.
  const auto answer = ruvi::onMainValue([&] { return surface->Drop(surface->OwnDrag(), 150, 20); });
  EXPECT_TRUE(answer.handled);
  EXPECT_EQ(answer.operation, transfer::OpCopy);
  // The drop is only stored by the surface's call; a build has to read it before dropped is set.
  frame();
  ASSERT_TRUE(dropped);
  EXPECT_EQ(std::any_cast<int>(dropped->Value), 9);
  // The position is in window coordinates: inside the target, which starts at (120, 10), the same
  // point would be (30, 10).
  EXPECT_EQ(dropped->At, (Point{150, 20}));
  // The drop was answered above, but the source learns the outcome only when the system drag ends.
  // Done then arrives on a later loop turn, hence the wait.
  ruvi::onMain([&] { surface->DropDrag(transfer::OpCopy); });
  ASSERT_TRUE(frameUntil([&] { return done == 1; }));
  ASSERT_TRUE(result);
  EXPECT_EQ(result->Operation, transfer::OpCopy);
  EXPECT_FALSE(onEngine([](engine& e) { return e.drag.has_value(); }));

  // Another drag of the process is running: this one cannot start.
  ruvi::onMain([&] { ASSERT_TRUE(w->StartDataDrag(transfer::TextData("other"), {}).has_value()); });
  // Cleared so that the first drag's result cannot pass for the second's.
  result.reset();
  press(20, 20);
  move(20, 30);
  ASSERT_TRUE(frameUntil([&] { return done == 2; }));
  ASSERT_TRUE(result);
  ASSERT_TRUE(result->Err);
  EXPECT_EQ(result->Err->Message(), "ruvi: a native data drag is already active");
  // No release is sent after the refused start, so the press must have been let go by the refusal.
  // A press left behind would keep the element held.
  EXPECT_FALSE(onEngine([](engine& e) { return e.drag.has_value() || e.pressed != nullptr; }));
  // Ends the drag that was started only to block the second one, so it does not stay active after
  // the test.
  ruvi::onMain([&] { w->CancelDataDrag(); });
}

}  // namespace
}  // namespace ruvi::ui
