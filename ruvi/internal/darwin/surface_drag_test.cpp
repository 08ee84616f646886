// Drag and drop on the drawing surface over the stand-ins: drags the content starts
// (image placement, the lazy data other applications read, the end reported once) and
// drags from other applications dropped on the content (offered formats, suggested
// operations, the data read in the chosen formats).
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ruvi/internal/darwin/backend_test.hpp"
#include "ruvi/internal/darwin/surface.hpp"
#include "ruvi/internal/darwin/types.hpp"
#include "ruvi/internal/darwin/window.hpp"
#include "ruvi/testing/platformtest/handlers.hpp"

namespace ruvi::darwin::backendtest {
namespace {

using Kind = platform::SurfaceEventKind;
using ID = objc::ID;

// The process number that ties the foreign side together: finder() registers the application, its
// window and its drop target under it, and otherDrag() starts drags from it.
constexpr std::int32_t kFinder = 7171;
// The board number for the zrd_board calls: readDragged() reads our drags from it and otherDrag()
// fills it for foreign ones.
constexpr int kDragBoard = 1;

// What the content saw of one drag event (the record itself lives only for the call).
struct Seen {
  Kind kind;
  double x = 0, y = 0;
  // Copied after the handler has answered, so Operation and Formats hold the answer while Offer
  // holds what was proposed.
  platform::DataDragEvent drag;
};

// Fixture with one window whose handler answers each drag event from accept_, operation_ and
// formats_ and records it in seen_. A test sets those members, moves the drag with the helpers,
// which let the loop settle, and then compares seen_ and results_.
class DataDrag : public Service {
 public:
  void SetUp() override {
    Service::SetUp();
    // Looked up before make(), which already calls it.
    settle_ = control<int (*)()>("zrak_settle");
    ensureDisplay();
    send(b_->app.load(), "activateIgnoringOtherApps:", true);
    w_ = make();
    // Also lists text/x, the format WhatIsOfferedAndRead expects to be offered from another
    // process's drag. The order here is not the order of an offer, as FilesFromAFileManager shows.
    w_->surf->SetDropFormats({"application/x-ruvi-file-list", "text/plain", "text/uri-list", "text/x"});
  }
  void TearDown() override {
    // The drag is cancelled and the loop settled while the window is still open, so a drag a
    // failed test left running can still report its end to results_. The modifiers are reset
    // because the desktop's state is not part of the fixture.
    desktop<void (*)()>("zrd_drag_cancel")();
    desktop<void (*)(std::uint64_t)>("zrd_set_modifiers")(0);
    settle_();
    // Null in tests that closed the window themselves and reset the pointer.
    if (w_) w_->Close();
    if (finderWindow_) desktop<int (*)(std::uint64_t)>("zrd_window_close")(finderWindow_);
    settle_();
    // Checked only after the second settle, when the ends caused by closing the window have been
    // delivered too.
    EXPECT_EQ(dataDragEntries(), (std::pair<std::size_t, std::size_t>{0, 0})) << "every drag ended";
    Service::TearDown();
  }

  // A shown native-content window whose content's top left is at (100, 128) on the desktop.
  std::shared_ptr<window> make() {
    platform::WindowOptions o;
    o.Title = "Drops";
    o.Width = 400;
    o.Height = 300;
    o.X = 100;
    o.Y = 100;
    o.Closable = true;
    o.Surface = true;
    h_ = std::make_shared<platformtest::WindowRecorder>();
    // Events without a drag return before anything is recorded, so seen_ holds drag events alone
    // and tests can compare its exact length.
    h_->onSurfaceEvent = [this](const platform::SurfaceEvent& e) {
      if (!e.Drag) return false;
      const bool yes = accept_ && accept_(e);
      if (yes) {
        e.Drag->Operation = operation_;
        // An empty formats_ takes everything offered; a test that wants only some of the formats
        // on the drop sets it first.
        e.Drag->Formats = formats_.empty() ? e.Drag->Offer.Formats : formats_;
      }
      // Refused events are recorded as well; RefusedAtTheDropPoint counts on seeing the second,
      // refused DataDragOver.
      seen_.push_back({e.Kind, e.X, e.Y, *e.Drag});
      return yes;
    };
    auto r = b_->NewWindow(o, h_);
    EXPECT_TRUE(r.has_value());
    auto w = asWindow(*r);
    w->Show();
    settle_();
    return w;
  }
  template <typename F>
  static F fn(const char* name) {
    return desktop<F>(name);
  }
  // The user presses (and releases) the left button at the content's point.
  void press(double x, double y) {
    // Event types 1 and 2 are left button down and up. Content point (50, 32) becomes desktop
    // point (150, 160). The release does not clear the press kept in lastMouseDown, so a drag can
    // still start from it afterwards.
    for (std::uint32_t type : {1u, 2u}) injectEvent(type, 0, 100 + x, 128 + y);
    settle_();
  }
  void pressEscape() {
    // Type 10 is a key press and 53 the virtual key code of Escape.
    injectEvent(10, 0, 0, 0, 0, 53);
    settle_();
  }
  // Another application (a file manager) with a window left of ours, taking drops as told.
  void finder(std::vector<std::string> types = {}, std::uint64_t op = 0) {
    // The window is made once per test; a later call changes only the types and operations the
    // application takes.
    if (!finderWindow_) {
      const char *name = nullptr, *bundle = nullptr;
      // TearDown closes the window but does not unregister the application, so it is added only if
      // the desktop does not know it yet.
      if (!fn<int (*)(std::int32_t, const char**, const char**)>("zrd_app_info")(kFinder, &name, &bundle))
        fn<int (*)(const char*, const char*, std::int32_t, int)>("zrd_add_app")("Finder", "com.example.finder", kFinder, 0);
      finderWindow_ = fn<std::uint64_t (*)(std::int32_t, std::uintptr_t)>("zrd_window_new")(kFinder, 0);
      // Covers x 600 to 800 and y 100 to 300, clear of our window, which ends at x 500. The tests
      // use (650, 150) as a point on it and (1300, 800) as a point outside both windows.
      fn<int (*)(std::uint64_t, double, double, double, double)>("zrd_window_set_frame")(finderWindow_, 600, 100, 200, 200);
      fn<int (*)(std::uint64_t, int, std::uint64_t)>("zrd_window_order")(finderWindow_, 1, 0);
    }
    std::vector<const char*> t;
    // These pointers borrow from types, which lives until the call below has returned.
    for (const auto& s : types) t.push_back(s.c_str());
    fn<void (*)(std::int32_t, const char* const*, std::size_t, std::uint64_t)>("zrd_set_drop_target")(kFinder, t.data(),
                                                                                                     t.size(), op);
  }
  // The drag moves to a desktop point, or onto the content's point, or over the other
  // application's window; then it is released.
  void moveTo(double x, double y) {
    // Settling after each move delivers the resulting drag events before the test looks at seen_.
    fn<void (*)(double, double)>("zrd_drag_move")(x, y);
    settle_();
  }
  void overContent(double x, double y) { moveTo(100 + x, 128 + y); }
  void release() {
    fn<void (*)()>("zrd_drag_release")();
    settle_();
  }
  // The operation the drag's source is told: the tests expect 1 after an accepted copy and 0 after
  // a refusal.
  std::int64_t result() { return fn<std::int64_t (*)()>("zrd_drag_result")(); }
  // Only the return value matters here, so the four outputs are passed as null.
  bool dragging() { return fn<int (*)(std::int32_t*, std::uint64_t*, double*, double*)>("zrd_drag_state")(nullptr, nullptr, nullptr, nullptr); }
  // Another application's read of the running (or last) drag's item.
  std::optional<std::string> readDragged(std::size_t item, const std::string& type) {
    const std::uint8_t* bytes = nullptr;
    std::size_t length = 0;
    // A failed read becomes nullopt, which keeps a type without data apart from one whose data is
    // empty.
    if (!fn<int (*)(int, std::size_t, const char*, const std::uint8_t**, std::size_t*)>("zrd_board_data")(
            kDragBoard, item, type.c_str(), &bytes, &length))
      return std::nullopt;
    // Built from the length, since dragged bytes may contain a NUL, and copied so that the result
    // does not depend on the board's buffer.
    return std::string(reinterpret_cast<const char*>(bytes), length);
  }
  // Another application starts a drag of these items (types and bytes, in order) where
  // the pointer is (far from every window), allowing ops.
  void otherDrag(const std::vector<std::vector<std::pair<std::string, std::string>>>& items, std::uint64_t ops) {
    // A failed ASSERT leaves only this helper, not the calling test. The items are added after the
    // start but before any move, so the content first sees the drag with its board filled.
    ASSERT_TRUE(fn<int (*)(std::int32_t, std::uint64_t, double, double)>("zrd_drag_start")(kFinder, ops, 1300, 800));
    for (const auto& item : items) {
      // The pairs of one inner list become representations of the same item, in their given order.
      const std::size_t i = fn<std::size_t (*)(int)>("zrd_board_add_item")(kDragBoard);
      for (const auto& [type, bytes] : item)
        fn<int (*)(int, std::size_t, const char*, const void*, std::size_t)>("zrd_board_set_data")(
            kDragBoard, i, type.c_str(), bytes.data(), bytes.size());
    }
  }
  // The request's Done, kept.
  platform::DragRequest request(transfer::Data data, transfer::Operation ops = transfer::OpCopy) {
    platform::DragRequest r;
    r.Data = std::move(data);
    r.Operations = ops;
    // A recognisable value that the tests look for again, both in the events inside the
    // application and on the board.
    r.Session = "S3SS10N";
    r.X = r.Y = -1;
    // Captures the fixture, and appends rather than overwrites, so that a second report of the
    // same drag would show in the size of results_.
    r.Done = [this](const transfer::Result& res) { results_.push_back(res); };
    return r;
  }
  std::vector<Kind> kinds() const {
    std::vector<Kind> out;
    for (const auto& s : seen_) out.push_back(s.kind);
    return out;
  }

  int (*settle_)() = nullptr;
  std::shared_ptr<platformtest::WindowRecorder> h_;
  std::shared_ptr<window> w_;
  // 0 until finder() has made the window; TearDown closes it only if it is set.
  std::uint64_t finderWindow_ = 0;
  std::function<bool(const platform::SurfaceEvent&)> accept_ = [](const platform::SurfaceEvent&) { return true; };
  transfer::Operation operation_ = transfer::OpCopy;
  std::vector<transfer::Format> formats_;
  // Grows over the whole test; clear it before a step whose events are compared by position.
  std::vector<Seen> seen_;
  std::vector<transfer::Result> results_;
};

// ---- drags the content starts -------------------------------------------------------------

TEST_F(DataDrag, NeedsAPointerGesture) {
  // No press() came before, so there is no mouse-down event to start a drag from.
  w_->surf->StartDataDrag(request(transfer::TextData("x")));
  // Checked without settling: Done has to run before StartDataDrag returns.
  ASSERT_EQ(results_.size(), 1u);
  EXPECT_EQ(results_[0].Operation, transfer::OpNone);
  // A drag that could not start is told apart from a cancelled one: Err is set and Canceled stays
  // false.
  EXPECT_FALSE(results_[0].Canceled);
  ASSERT_TRUE(results_[0].Err);
  EXPECT_EQ(results_[0].Err->Message(), "ruvi: native drag needs a pointer gesture");
  EXPECT_FALSE(dragging());
  EXPECT_EQ(dataDragEntries(), (std::pair<std::size_t, std::size_t>{0, 0}));
}

TEST_F(DataDrag, ImagesCascadeFromTheAnchor) {
  // One press serves all four cases, since neither the release nor the end of a drag removes the
  // kept event.
  press(50, 32);
  const auto frames = control<int (*)(std::size_t, double*, ID*)>("zrak_drag_item");
  struct Case {
    const char* name;
    // Four bytes per pixel, so 2 x 1 needs 8 bytes. The case with 7 bytes and the one with width 0
    // must fall back to the system image at 32 x 32.
    std::vector<std::uint8_t> preview;
    int width, height;
    const char* image;  // the system image's name; nullptr: the preview
    double w, h;
  } cases[] = {
      {"no preview", {}, 0, 0, "NSMultipleDocuments", 32, 32},
      {"a 2 x 1 preview", {255, 0, 0, 255, 0, 0, 255, 255}, 2, 1, nullptr, 2, 1},
      {"too few bytes", {255, 0, 0, 255, 0, 0, 255}, 2, 1, "NSMultipleDocuments", 32, 32},
      {"no size", {255, 0, 0, 255}, 0, 1, "NSMultipleDocuments", 32, 32},
  };
  for (const auto& c : cases) {
    auto r = request(transfer::New(transfer::NewItem(transfer::Bytes("text/plain", "a")),
                                   transfer::NewItem(transfer::Bytes("text/plain", "b"))));
    r.HotX = 10;
    r.HotY = 5;
    r.Preview = c.preview;
    r.Width = c.width;
    r.Height = c.height;
    w_->surf->StartDataDrag(std::move(r));
    ASSERT_TRUE(dragging()) << c.name;
    EXPECT_EQ(control<int (*)()>("zrak_drag_animates")(), 1);
    ASSERT_EQ(control<std::size_t (*)()>("zrak_drag_items")(), 2u) << c.name;
    for (std::size_t i = 0; i < 2; ++i) {
      double f[4] = {};
      ID image;
      ASSERT_TRUE(frames(i, f, &image)) << c.name;
      // The image's corner is the press minus the hot spot: 50 - 10 = 40 and 32 - 5 = 27. Each
      // further item is shifted by 3 both ways, so the second is at (43, 30).
      EXPECT_DOUBLE_EQ(f[0], 40 + 3.0 * double(i)) << c.name;
      EXPECT_DOUBLE_EQ(f[1], 27 + 3.0 * double(i)) << c.name;
      EXPECT_DOUBLE_EQ(f[2], c.w) << c.name;
      EXPECT_DOUBLE_EQ(f[3], c.h) << c.name;
      ASSERT_TRUE(image) << c.name;
      // An image built from the preview has no name, hence the empty string.
      EXPECT_EQ(goString(send(image, "name")), c.image ? c.image : "") << c.name;
    }
    // The cancel takes effect once the loop has run, so the next case may start only after
    // settling.
    w_->surf->CancelDataDrag();
    settle_();
    ASSERT_FALSE(dragging()) << c.name;
  }
  ASSERT_EQ(results_.size(), std::size(cases));
  for (const auto& r : results_) {
    EXPECT_EQ(r.Operation, transfer::OpNone);
    EXPECT_TRUE(r.Canceled);
    EXPECT_FALSE(r.Err);
  }
}

TEST_F(DataDrag, OperationsBothWaysAndTheEnd) {
  // 17 is 1 for copy plus 16 for move in AppKit's operation mask, so this target takes either.
  finder({"public.utf8-plain-text"}, 17);
  const struct {
    const char* name;
    transfer::Operation allowed;
    // Receives the fixture so that a plain table entry can finish the drag in its own way.
    std::function<void(DataDrag&)> end;
    transfer::Result want;
  } cases[] = {
      {"drop taking copy and move", transfer::Operation(3), [](DataDrag& t) { t.moveTo(650, 150), t.release(); },
       {transfer::Operation(3), false, std::nullopt}},
      {"drop where only move is allowed", transfer::OpMove, [](DataDrag& t) { t.moveTo(650, 150), t.release(); },
       {transfer::OpMove, false, std::nullopt}},
      {"escape", transfer::OpCopy, [](DataDrag& t) { t.pressEscape(); }, {transfer::OpNone, true, std::nullopt}},
      {"cancelled", transfer::OpCopy, [](DataDrag& t) { t.w_->surf->CancelDataDrag(), t.settle_(); },
       {transfer::OpNone, true, std::nullopt}},
      {"released over nothing", transfer::OpCopy, [](DataDrag& t) { t.moveTo(1300, 800), t.release(); },
       {transfer::OpNone, true, std::nullopt}},
  };
  for (const auto& c : cases) {
    results_.clear();
    // A fresh press for each case, as a user would make before each drag.
    press(20, 20);
    w_->surf->StartDataDrag(request(transfer::TextData("t"), c.allowed));
    std::uint64_t ops = 0;
    ASSERT_TRUE(fn<int (*)(std::int32_t*, std::uint64_t*, double*, double*)>("zrd_drag_state")(nullptr, &ops, nullptr, nullptr));
    // Framework bits 1 and 2 become AppKit bits 1 and 16: allowed 3 gives 17, and move alone gives
    // 16.
    EXPECT_EQ(ops, (c.allowed & 1 ? 1u : 0u) | (c.allowed & 2 ? 16u : 0u)) << c.name << ": outside the application";
    // Drops what earlier steps recorded, so that back() below can only come from this move.
    seen_.clear();
    overContent(30, 30);  // inside the application
    ASSERT_FALSE(seen_.empty()) << c.name;
    // The mask has to survive the way back from AppKit bits to framework bits when the drag
    // returns to its own window.
    EXPECT_EQ(seen_.back().drag.Offer.Operations, c.allowed) << c.name << ": inside the application";
    EXPECT_EQ(seen_.back().drag.Session, "S3SS10N") << c.name;
    EXPECT_EQ(seen_.back().drag.Offer.Formats, (std::vector<transfer::Format>{"text/plain"})) << c.name;
    c.end(*this);
    // Every way of ending gives exactly one result; an ASSERT because the lines below index it.
    ASSERT_EQ(results_.size(), 1u) << c.name;
    EXPECT_EQ(results_[0].Operation, c.want.Operation) << c.name;
    EXPECT_EQ(results_[0].Canceled, c.want.Canceled) << c.name;
    EXPECT_FALSE(results_[0].Err) << c.name;
  }
}

TEST_F(DataDrag, DataIsReadOnlyWhenAsked) {
  // Shared with the reader, so the count can be read here however often the reader is copied.
  auto runs = std::make_shared<int>(0);
  auto uris = transfer::Lazy("text/uri-list", [runs]() -> base::Result<std::string> {
    ++*runs;
    // Spaces, a CRLF and a bare LF show the difference below: public.url gives the first address
    // trimmed, while the list type gives the bytes unchanged.
    return std::string("  https://a.example/x \r\nhttps://b.example/y\n");
  });
  press(20, 20);
  w_->surf->StartDataDrag(request(transfer::New(transfer::NewItem(uris))));
  EXPECT_EQ(*runs, 0) << "nothing is read when the drag starts";
  EXPECT_EQ(readDragged(0, "public.url"), "https://a.example/x");
  EXPECT_EQ(readDragged(0, std::string(kURIListType)), "  https://a.example/x \r\nhttps://b.example/y\n");
  EXPECT_EQ(readDragged(0, macType(transfer::kDragSession)), "S3SS10N");
  // Two types were read from the one representation, yet the reader ran once: its result is kept
  // for later reads.
  EXPECT_EQ(*runs, 1);
  w_->surf->CancelDataDrag();
  settle_();
  ASSERT_EQ(results_.size(), 1u);

  // A provider first asked after its drag ended writes nothing and runs nothing.
  results_.clear();
  auto late = std::make_shared<int>(0);
  auto unread = transfer::Lazy("text/uri-list", [late]() -> base::Result<std::string> {
    ++*late;
    return std::string("https://c.example/z");
  });
  press(20, 20);
  w_->surf->StartDataDrag(request(transfer::New(transfer::NewItem(unread))));
  // Cancelled before anyone read the item, so its provider is first asked at the read below, after
  // the end.
  w_->surf->CancelDataDrag();
  settle_();
  ASSERT_EQ(results_.size(), 1u);
  EXPECT_EQ(readDragged(0, "public.url"), std::nullopt);
  EXPECT_EQ(*late, 0);

  // A failing representation ends the drag with its error, whatever AppKit reports.
  results_.clear();
  press(20, 20);
  // The plain text beside it still works and the target accepts it, so the drop itself can
  // succeed; the result must carry the error all the same.
  auto broken = transfer::Lazy("text/html", []() -> base::Result<std::string> { return base::Fail(base::Error("no html")); });
  w_->surf->StartDataDrag(request(transfer::New(transfer::NewItem(broken, transfer::Bytes("text/plain", "p")))));
  // This read makes the reader fail; the error is held until the drag ends and then reported
  // through Done.
  EXPECT_EQ(readDragged(0, "public.html"), std::nullopt);
  finder({"public.utf8-plain-text"}, 1);
  moveTo(650, 150);
  release();
  ASSERT_EQ(results_.size(), 1u);
  EXPECT_EQ(results_[0].Operation, transfer::OpNone);
  // Neither cancelled nor performed: the error takes the place of the operation the target
  // accepted.
  EXPECT_FALSE(results_[0].Canceled);
  ASSERT_TRUE(results_[0].Err);
  EXPECT_EQ(results_[0].Err->Message(), "no html");
  // Its providers are gone with it: a late reader gets nothing.
  EXPECT_EQ(readDragged(0, "public.html"), std::nullopt);
}

TEST_F(DataDrag, AppKitRefusingTheSessionEndsTheRequest) {
  press(20, 20);
  // Affects only the next session, so no later test has to undo it.
  control<void (*)()>("zrak_refuse_next_drag")();
  w_->surf->StartDataDrag(request(transfer::TextData("x")));
  ASSERT_EQ(results_.size(), 1u);
  EXPECT_FALSE(results_[0].Canceled);
  ASSERT_TRUE(results_[0].Err);
  EXPECT_EQ(results_[0].Err->Message(), "ruvi: AppKit failed to start drag");
  // Nothing was settled, so the failed start itself must have removed its entries.
  EXPECT_EQ(dataDragEntries(), (std::pair<std::size_t, std::size_t>{0, 0}));
}

TEST_F(DataDrag, ClosingTheWindowEndsItsDrag) {
  press(20, 20);
  w_->surf->StartDataDrag(request(transfer::TextData("x")));
  ASSERT_TRUE(dragging());
  w_->Close();
  settle_();
  // Tells TearDown that the window is already closed.
  w_.reset();
  EXPECT_FALSE(dragging());
  ASSERT_EQ(results_.size(), 1u);
  EXPECT_EQ(results_[0].Operation, transfer::OpNone);
  // To the requester, closing the window looks like a cancel: no operation and no error.
  EXPECT_TRUE(results_[0].Canceled);
}

// ---- drops from elsewhere ------------------------------------------------------------------

TEST_F(DataDrag, FilesFromAFileManager) {
  // The process number keeps test runs that share a temporary directory apart.
  const auto dir = std::filesystem::path(::testing::TempDir()) / ("ruvi-drop-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // The file has to exist, since a file reference URL can be made only for a real file.
  std::ofstream(dir / "b.txt") << "b";
  // A reference URL names the file by identity instead of by path; the drop must turn it back into
  // a path URL.
  const std::string ref = goString(send(send(fileURL((dir / "b.txt").string()), "fileReferenceURL"), "absoluteString"));
  otherDrag({{{"public.file-url", "file:///tmp/a.txt"}, {"public.utf8-plain-text", "a.txt"}},
             {{"public.file-url", ref + std::string(1, '\0')}, {"public.utf8-plain-text", "b.txt"}}},
            17);
  // Limits the answer to one of the three offered formats, so the dropped items must hold the file
  // list alone.
  formats_ = {std::string(transfer::kFileList)};
  overContent(40, 50);
  ASSERT_EQ(kinds(), (std::vector<Kind>{Kind::DataDragOver}));
  // The offer puts the file list first and derives text/uri-list from the file URLs, though the
  // board names neither format.
  EXPECT_EQ(seen_[0].drag.Offer.Formats, (std::vector<transfer::Format>{"application/x-ruvi-file-list", "text/uri-list",
                                                                         "text/plain"}));
  EXPECT_TRUE(seen_[0].drag.HasFiles);
  EXPECT_EQ(seen_[0].drag.Session, "");
  EXPECT_EQ(seen_[0].drag.Offer.Operations, transfer::Operation(3));
  EXPECT_DOUBLE_EQ(seen_[0].x, 40);
  EXPECT_DOUBLE_EQ(seen_[0].y, 50);
  seen_.clear();
  release();
  // The release asks once more at the drop point before dropping, which puts the data in the
  // second event.
  ASSERT_EQ(kinds(), (std::vector<Kind>{Kind::DataDragOver, Kind::DataDropped}));
  const auto items = seen_[1].drag.Data.Items();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].Formats(), (std::vector<transfer::Format>{"application/x-ruvi-file-list"}));
  EXPECT_EQ(items[0].Read(transfer::kFileList).value_or(""), "file:///tmp/a.txt");
  // Shows that both the reference form and the trailing NUL byte added above are gone.
  EXPECT_EQ(items[1].Read(transfer::kFileList).value_or(""), transfer::FileURL((dir / "b.txt").string()));
  EXPECT_EQ(result(), 1);
  std::filesystem::remove_all(dir);
}

TEST_F(DataDrag, WhatIsOfferedAndRead) {
  // The format's bytes follow the prefix as hex pairs. A name holding a line feed must be left out
  // of the offer, even though its data is on the board.
  const std::string hexLF = std::string(kMIMETypePrefix) + "746578742f780a65";  // "text/x\ne"
  const struct {
    const char* name;
    std::vector<std::pair<std::string, std::string>> item;
    std::vector<transfer::Format> offered;
    std::vector<std::pair<std::string, std::string>> read;  // format and bytes on the drop
  } cases[] = {
      {"a URL only", {{"public.url", "https://example.com/"}}, {"text/uri-list"}, {{"text/uri-list", "https://example.com/"}}},
      {"a foreign type holding a line feed",
       {{hexLF, "evil"}, {"public.utf8-plain-text", "plain"}},
       {"text/plain"},
       {{"text/plain", "plain"}}},
      {"a framework type of another process",
       {{std::string(kMIMETypePrefix) + "746578742f78", "x"}},
       {"text/x"},
       {{"text/x", "x"}}},
  };
  for (const auto& c : cases) {
    seen_.clear();
    otherDrag({c.item}, 1);
    overContent(10, 10);
    release();
    // One event on entering, one more on release, then the drop, so the offer is read from index 0
    // and the data from index 2.
    ASSERT_EQ(kinds(), (std::vector<Kind>{Kind::DataDragOver, Kind::DataDragOver, Kind::DataDropped})) << c.name;
    EXPECT_EQ(seen_[0].drag.Offer.Formats, c.offered) << c.name;
    const auto items = seen_[2].drag.Data.Items();
    ASSERT_EQ(items.size(), 1u) << c.name;
    // Comparing the counts catches additional formats, which the loop below would not notice.
    ASSERT_EQ(items[0].Formats().size(), c.read.size()) << c.name;
    // The question mark stands for a failed read, which an empty string could hide.
    for (const auto& [f, bytes] : c.read) EXPECT_EQ(items[0].Read(f).value_or("?"), bytes) << c.name;
  }
}

TEST_F(DataDrag, ModifiersSuggestAnOperation) {
  const struct {
    std::uint64_t flags;
    transfer::Operation want;
  } rows[] = {{0, transfer::OpNone}, {kOptionFlag, transfer::OpCopy}, {kCommandFlag, transfer::OpMove}, {kOptionFlag | kCommandFlag, transfer::OpCopy}};
  // A single drag serves all rows and allows both copy and move, so only the modifiers decide the
  // suggestion. Option wins when Command is held as well.
  otherDrag({{{"public.utf8-plain-text", "t"}}}, 17);
  for (const auto& r : rows) {
    seen_.clear();
    // Set before the move, because the suggestion is taken from the modifiers held when the event
    // arrives.
    fn<void (*)(std::uint64_t)>("zrd_set_modifiers")(r.flags);
    // Gives each row its own point, so that every step is a real move. With the Option and Command
    // bits at 19 and 20 the remainders are 0, 2, 4 and 6, which makes y 10, 12, 14 and 16.
    overContent(10, 10 + double(r.flags % 7));
    ASSERT_EQ(seen_.size(), 1u) << r.flags;
    EXPECT_EQ(seen_[0].drag.Offer.Suggested, r.want) << r.flags;
  }
}

TEST_F(DataDrag, RefusedAtTheDropPoint) {
  otherDrag({{{"public.utf8-plain-text", "t"}}}, 1);
  overContent(10, 10);
  ASSERT_EQ(seen_.size(), 1u);
  // Accepted while hovering, refused from here on: the answer at the drop point is the one that
  // counts.
  accept_ = [](const platform::SurfaceEvent&) { return false; };
  release();
  EXPECT_EQ(kinds(), (std::vector<Kind>{Kind::DataDragOver, Kind::DataDragOver})) << "no drop event";
  // The source is told that no operation took place.
  EXPECT_EQ(result(), 0);
  // Leaving the content tells it.
  otherDrag({{{"public.utf8-plain-text", "t"}}}, 1);
  accept_ = [](const platform::SurfaceEvent&) { return true; };
  seen_.clear();
  overContent(10, 10);
  moveTo(1300, 800);
  EXPECT_EQ(kinds(), (std::vector<Kind>{Kind::DataDragOver, Kind::DataDragLeft}));
}

TEST_F(DataDrag, AClosedWindowTakesNothing) {
  // The extra reference keeps the view usable after the window has let it go; it is given back
  // below.
  const ID view = retain(w_->surf->view);
  w_->Close();
  settle_();
  w_.reset();
  // Once the surface is gone, the view must answer with no operation and refuse the drop without
  // reaching the handler.
  EXPECT_EQ(sendInt(view, "draggingEntered:", ID{}), 0);
  EXPECT_EQ(sendInt(view, "draggingUpdated:", ID{}), 0);
  EXPECT_FALSE(sendBool(view, "performDragOperation:", ID{}));
  // Qualified because the fixture's own release(), which drops a drag, hides the function that
  // lets an object go.
  darwin::release(view);
  EXPECT_TRUE(seen_.empty());
}

}  // namespace
}  // namespace ruvi::darwin::backendtest
