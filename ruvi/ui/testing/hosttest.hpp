/*
 * Lets tests watch and drive an engine without a real window. Calls the engine makes on its host
 * land in a recorder, which counts them in an array indexed by an enum and answers from public
 * fields. The window struct owns both recorder and engine and takes the engine by hand through a
 * frame: begin, one or more passes, finish. Begin has to come first, since it may exchange the
 * context's chunk lists before a pass resets the context.
 */
#pragma once
// Test support: a host that records how often each of its operations was called
// and answers with values the test sets, and a window that runs build passes on an
// engine made with it. Allocation-free after construction, so benchmarks use it too.
#include <array>
#include <memory>
#include <utility>

#include "ruvi/ui/core/engine.hpp"

namespace ruvi::ui::testing {

// In the one-line overrides the comma operator counts first and yields the right-hand value: with
// dark set, two isDark calls both return true and leave count(opIsDark) at 2.
class recordingHost : public host {
 public:
  enum op {
    opAfterTimer,
    opCancelDataDrag,
    opClipboardFormats,
    opEscape,
    opInvalidate,
    opIsDark,
    opLocale,
    opOccluded,
    opOpenURL,
    opPlaceWebViews,
    opPlatformWebView,
    opPopupMenu,
    opPost,
    opPreferences,
    opPresent,
    opReadClipboard,
    opReadClipboardData,
    opRefreshRate,
    opRegion,
    opRepaintTimer,
    opRequestFrame,
    opRightToLeft,
    opSetCursor,
    opSetDropFormats,
    opSetTextInput,
    opSize,
    opStartDataDrag,
    opStartDrag,
    opTabIntoWebView,
    opTitleBar,
    opTitleBarDoubleClicked,
    opUpdateAccessibility,
    opVibrancy,
    opWriteClipboard,
    opWriteClipboardData,
    // Must stay last: its value is the number of operations above it and sizes calls.
    opCount,
  };
  // No method here sets the counts back to zero, so a test of one step compares count before and
  // after it.
  std::array<int, opCount> calls{};
  int count(op o) const { return calls[o]; }

  // Answers.
  bool dark = false;
  platform::Preferences prefs;
  std::string lang;
  bool rtl = false;
  // Width, height and scale. testWindow::pass reads the field directly, so its reads do not count
  // as opSize.
  size3 sizeValue{800, 600, 2};
  TitleBar bar;
  bool vibrant = false;
  bool hidden = false;
  i18n::Region regionValue;
  std::string clipboard;
  // What was handed over last.
  platform::Cursor cursor{};
  timePoint after{}, repaint{};
  // Borrowed, not copied: null until the first present, and valid only as long as the presented
  // scene lives.
  scene::Scene* presented = nullptr;
  std::string opened;
  // Kept but not called here; the test calls it to report the outcome. It is empty until openURL
  // has run, and calling an empty std::function throws.
  std::function<void(std::optional<base::Error>)> openedDone;

  void afterTimer(timePoint t) override { calls[opAfterTimer]++, after = t; }
  void cancelDataDrag() override { calls[opCancelDataDrag]++; }
  std::vector<transfer::Format> clipboardFormats() override { return calls[opClipboardFormats]++, std::vector<transfer::Format>{}; }
  void escape() override { calls[opEscape]++; }
  void invalidate() override { calls[opInvalidate]++; }
  bool isDark() override { return calls[opIsDark]++, dark; }
  std::string locale() override { return calls[opLocale]++, lang; }
  bool occluded() override { return calls[opOccluded]++, hidden; }
  void openURL(const std::string& url, std::function<void(std::optional<base::Error>)> done) override {
    calls[opOpenURL]++;
    opened = url;
    openedDone = std::move(done);
  }
  void placeWebViews(const std::vector<placedWebView>&) override { calls[opPlaceWebViews]++; }
  std::shared_ptr<platform::WebView> platformWebView(const std::shared_ptr<surface::WebView>&) override {
    return calls[opPlatformWebView]++, nullptr;
  }
  void popupMenu(std::shared_ptr<platform::Menu>, float, float, std::function<void(int64_t)>) override {
    calls[opPopupMenu]++;
  }
  void post(std::function<void()> f) override {
    calls[opPost]++;
    // Runs inside the call rather than later, so the work is done when post returns and a nested
    // post recurses.
    if (f) f();
  }
  platform::Preferences preferences() override { return calls[opPreferences]++, prefs; }
  void present(scene::Scene* s) override { calls[opPresent]++, presented = s; }
  std::string readClipboard() override { return calls[opReadClipboard]++, clipboard; }
  transfer::Data readClipboardData(const std::vector<transfer::Format>&) override {
    return calls[opReadClipboardData]++, transfer::Data{};
  }
  double refreshRate() override { return calls[opRefreshRate]++, 60.0; }
  i18n::Region region() override { return calls[opRegion]++, regionValue; }
  void repaintTimer(timePoint t) override { calls[opRepaintTimer]++, repaint = t; }
  void requestFrame() override { calls[opRequestFrame]++; }
  bool rightToLeft() override { return calls[opRightToLeft]++, rtl; }
  void setCursor(platform::Cursor c) override { calls[opSetCursor]++, cursor = c; }
  void setDropFormats(const std::vector<transfer::Format>&) override { calls[opSetDropFormats]++; }
  void setTextInput(const platform::TextInputState&) override { calls[opSetTextInput]++; }
  size3 size() override { return calls[opSize]++, sizeValue; }
  base::Status startDataDrag(transfer::Data, std::any, transfer::DragOptions, float, float) override {
    // A default Status means success, so the drag counts as started although its data is dropped.
    return calls[opStartDataDrag]++, base::Status{};
  }
  void startDrag() override { calls[opStartDrag]++; }
  void tabIntoWebView(const std::shared_ptr<surface::WebView>&, bool) override { calls[opTabIntoWebView]++; }
  TitleBar titleBar() override { return calls[opTitleBar]++, bar; }
  void titleBarDoubleClicked() override { calls[opTitleBarDoubleClicked]++; }
  void updateAccessibility(const platform::AccessTree&) override { calls[opUpdateAccessibility]++; }
  bool vibrancy() override { return calls[opVibrancy]++, vibrant; }
  void writeClipboard(const std::string& t) override { calls[opWriteClipboard]++, clipboard = t; }
  void writeClipboardData(const transfer::Data&) override { calls[opWriteClipboardData]++; }
};

// One window's engine on a recording host, with the frame steps that the build
// tests need: frame start, passes (reset and a view), and finish.
struct testWindow {
  // Declared before e, whose initializer takes its address. A copied testWindow would share the
  // engine, which still points at the first one's host.
  recordingHost h;
  std::shared_ptr<engine> e = engine::newRuntime(nullptr, &h);

  context& c() { return e->c; }
  Context& ctx() { return *e->public_; }

  void beginFrame() {
    e->frame++;
    e->pass = 0;
    e->inFrame = true;
    if (e->exitsBuilt) {
      // List and dirty mark change places together, because used is then taken from the mark of
      // the list now current, the former spareDirty.
      std::swap(e->c.chunks, e->c.spare);
      std::swap(e->c.dirty, e->c.spareDirty);
      e->c.used = e->c.dirty;
    }
  }
  template <class F>
  void pass(F&& view) {
    e->kept.clear();
    // The time is the same in every pass, while the size is read afresh, so a test may change
    // sizeValue between passes.
    e->c.reset(timePoint{}, h.sizeValue.w, h.sizeValue.h);
    view(ctx());
  }
  void endFrame() {
    e->c.finish();
    e->endFrame();
  }
  // One frame of one pass.
  template <class F>
  void frame(F&& view) {
    // The view runs once with the frame still open, so it can also lay out and paint, as
    // goldenFrames does.
    beginFrame();
    pass(std::forward<F>(view));
    endFrame();
  }
};

}  // namespace ruvi::ui::testing
