/*
 * Simulates windows, drawing surfaces and web views in memory: a call is typically logged with
 * record and then changes plain fields that a test can read or script. Page holds the browsing
 * state behind both Window and WebView; Window mostly checks pageOK before forwarding to it.
 * Callback results, drag endings and requested frames go through Backend::Post, so they arrive
 * after the call that caused them, while Surface::Send and the drag methods built on it call the
 * window's handler directly and return its answer. Closing a window sets its closed flag first,
 * then tells the handler, then destroys the surface, which cuts off its web views.
 */
#include "ruvi/testing/platformtest/window.hpp"

#include <algorithm>
#include <cstring>

#include "ruvi/testing/platformtest/backend.hpp"

namespace ruvi::platformtest {

namespace P = platform;

namespace {

constexpr int kTitleBar = 28;         // a normal title bar
constexpr int kWindowButtons = 78;    // width of the window buttons in a hidden title bar

// Runs the script at once and posts only the delivery, so changing the test's state afterwards
// does not alter an answer already given. Without a script the caller gets a default value with
// ErrUnsupported. Without a done callback the script is not run at all.
template <typename T>
void answer(Backend& be, std::function<Answer<T>()> script,
            std::function<void(T, std::optional<base::Error>)> done) {
  if (!done) return;
  Answer<T> a = script ? script() : Answer<T>{T{}, P::ErrUnsupported};
  // The lambda is mutable so the answer can be moved out of its capture; captures are const
  // otherwise, and a large image or PDF would be copied.
  be.Post([done = std::move(done), a = std::move(a)]() mutable { done(std::move(a.first), std::move(a.second)); });
}

}  // namespace

// ---- Page ----

void Page::callAsync(Backend& be, const std::string& script,
                     std::function<void(std::string, std::optional<base::Error>)> done) {
  asyncCalls.push_back(script);
  // asyncLater takes precedence over asyncAnswer and receives done itself, so the test decides
  // when, or whether, the call completes. Nothing is posted on this path.
  if (asyncLater) return asyncLater(script, std::move(done));
  std::function<Answer<std::string>()> s;
  // Wrapped only when asyncAnswer is set: a lambda around an empty function would itself count as
  // set, and calling it would throw instead of yielding ErrUnsupported. Capturing this is enough
  // because answer runs the script before it returns.
  if (asyncAnswer) s = [this, script] { return asyncAnswer(script); };
  answer<std::string>(be, std::move(s), std::move(done));
}

// The capture is counted even when done is empty and captureAnswer therefore never runs.
void Page::capture(Backend& be, std::function<void(P::Bytes, std::optional<base::Error>)> done) {
  ++captures;
  answer<P::Bytes>(be, captureAnswer, std::move(done));
}

void Page::printToPDF(Backend& be, const P::PDFOptions& opts,
                      std::function<void(P::Bytes, std::optional<base::Error>)> done) {
  pdfRequests.push_back(opts);
  std::function<Answer<P::Bytes>()> s;
  // The same guard as in callAsync: an unset pdfAnswer must leave s empty so that answer falls
  // back to ErrUnsupported.
  if (pdfAnswer) s = [this, opts] { return pdfAnswer(opts); };
  answer<P::Bytes>(be, std::move(s), std::move(done));
}

// Common path of the URL, file and HTML loads: what is the text logged in loads, target the
// address that goes into the history. The page stays loading until something clears the flag, such
// as StopLoading or the onLoad hook.
void Page::load(std::string what, std::string target) {
  loads.push_back(std::move(what));
  // A new load drops the entries ahead of the current one. With history a, b, c and index 1, the
  // resize keeps a and b, then d is appended, giving a, b, d with index 2.
  history.resize(std::size_t(index + 1));
  history.push_back(target);
  index = int(history.size()) - 1;
  url = std::move(target);
  loading = true;
  // The hook runs inside the load call and comes last, so it already sees the new url, history and
  // loading flag.
  if (onLoad) onLoad();
}

void Page::loadFile(const std::string& path, const std::string& base) {
  load("file " + path + " " + base, "file://" + path);
}
// The base URL doubles as the page's address, so it is what URL() returns and what goes into the
// history.
void Page::loadHTML(const std::string& html, const std::string& baseURL) {
  load("html " + html + " " + baseURL, baseURL);
}
// A reload is logged and marks the page loading, but leaves url, history and index as they are.
void Page::reload(bool ignoreCache) {
  loads.push_back(ignoreCache ? "reload ignoring cache" : "reload");
  loading = true;
  if (onLoad) onLoad();
}

// Moves only the index and url. Unlike load, it adds nothing to loads, does not set loading and
// does not call onLoad. At index 0 it does nothing; from index 2 of a, b, d it lands on b and
// keeps d for goForward.
void Page::goBack() {
  if (index > 0) url = history[std::size_t(--index)];
}

void Page::goForward() {
  if (index + 1 < int(history.size())) url = history[std::size_t(++index)];
}

// ---- WebView ----

WebView::WebView(Backend& be, Surface* surface, const P::WindowOptions& opts,
                 std::shared_ptr<P::WindowHandler> handler)
    : be_(be), surface_(surface), opts_(opts), handler_(std::move(handler)), handle_(be.newHandle()) {
  // The page starts out from the options, so the getters and OpenDevTools agree with what the view
  // was created with.
  page.userScripts = opts.UserScripts;
  page.userAgent = opts.UserAgent;
  page.zoom = opts.Zoom;
  page.devTools = opts.DevTools;
}

// The posted task owns a reference to the view, so the view outlives the wait. Whether it is
// closed is checked when the task runs, which drops events that were queued before Close.
// shared_from_this needs the view to be owned by a shared_ptr, as NewWebView arranges.
void WebView::Fire(std::function<void(P::WindowHandler&)> fn) {
  be_.Post([self = shared_from_this(), fn = std::move(fn)] {
    if (!self->closed && self->handler_) fn(*self->handler_);
  });
}

// Simulates the keyboard focus leaving the page. The view gives up focus before the event goes out
// and does not take it back if the handler declines; the result is the handler's answer, or false
// for a closed or detached view.
bool WebView::TabOut(bool backward) {
  if (!surface_ || closed) return false;
  focused = false;
  P::SurfaceEvent ev;
  ev.Kind = P::SurfaceEventKind::WebViewTabOut;
  ev.WebView = shared_from_this();
  ev.Mods = backward ? P::ModShift : 0;
  return surface_->Send(std::move(ev));
}

// Reports a mouse press inside the view straight to the window's handler. It does not change
// focused, so focusing the view is up to the handler.
bool WebView::Pressed(int button) {
  if (!surface_ || closed) return false;
  P::SurfaceEvent ev;
  ev.Kind = P::SurfaceEventKind::WebViewPressed;
  ev.WebView = shared_from_this();
  ev.Button = button;
  return surface_->Send(std::move(ev));
}

void WebView::CallAsyncFunction(const std::string& script,
                                std::function<void(std::string, std::optional<base::Error>)> done) {
  record("CallAsyncFunction {}", script);
  page.callAsync(be_, script, std::move(done));
}
bool WebView::CanGoBack() { return page.index > 0; }
bool WebView::CanGoForward() { return page.index + 1 < int(page.history.size()); }
void WebView::CapturePage(std::function<void(P::Bytes, std::optional<base::Error>)> done) {
  record("CapturePage");
  page.capture(be_, std::move(done));
}
// A repeated call is logged but changes nothing. Leaving the surface's list keeps later
// PlaceWebViews calls from showing this view again, and clearing surface_ makes TabOut and Pressed
// return false.
void WebView::Close() {
  record("Close");
  if (closed) return;
  closed = true;
  visible = false;
  if (surface_) std::erase(surface_->webViews, shared_from_this());
  surface_ = nullptr;
}
void WebView::CloseDevTools() {
  record("CloseDevTools");
  page.devToolsOpen = false;
}
std::vector<std::string> WebView::DroppedFiles() { return page.droppedFiles; }
// The script is stored before onEval runs, so the hook finds it as the last entry of page.evals.
void WebView::Eval(const std::string& script) {
  record("Eval {}", script);
  page.evals.push_back(script);
  if (page.onEval) page.onEval(script);
}
void WebView::Focus() {
  record("Focus");
  focused = true;
}
void WebView::GoBack() {
  record("GoBack");
  page.goBack();
}
void WebView::GoForward() {
  record("GoForward");
  page.goForward();
}
bool WebView::IsDevToolsOpened() { return page.devToolsOpen; }
bool WebView::IsLoading() { return page.loading; }
void WebView::LoadFile(const std::string& path, const std::string& base) {
  record("LoadFile {} {}", path, base);
  page.loadFile(path, base);
}
void WebView::LoadHTML(const std::string& html, const std::string& baseURL) {
  record("LoadHTML {} {}", html, baseURL);
  page.loadHTML(html, baseURL);
}
void WebView::LoadURL(const std::string& url) {
  record("LoadURL {}", url);
  page.load("url " + url, url);
}
void WebView::OpenDevTools() {
  record("OpenDevTools");
  // Only a page created with developer tools enabled can open them; otherwise the call is logged
  // and has no effect.
  if (page.devTools) page.devToolsOpen = true;
}
void WebView::Print() {
  record("Print");
  ++page.prints;
}
void WebView::PrintToPDF(const P::PDFOptions& opts, std::function<void(P::Bytes, std::optional<base::Error>)> done) {
  record("PrintToPDF");
  page.printToPDF(be_, opts, std::move(done));
}
void WebView::Reload(bool ignoreCache) {
  record("Reload {}", ignoreCache);
  page.reload(ignoreCache);
}
void WebView::SetBackgroundColor(P::Color c) {
  record("SetBackgroundColor {} {} {} {}", c.R, c.G, c.B, c.A);
  page.background = c;
}
void WebView::SetUserAgent(const std::string& ua) {
  record("SetUserAgent {}", ua);
  page.userAgent = ua;
}
void WebView::SetUserScripts(const std::vector<P::UserScript>& scripts) {
  record("SetUserScripts {}", scripts.size());
  page.userScripts = scripts;
}
void WebView::SetZoom(double zoom) {
  record("SetZoom {}", zoom);
  page.zoom = zoom;
}
void WebView::StopLoading() {
  record("StopLoading");
  page.loading = false;
}
// Counterpart of TabOut: the view takes focus and keeps the direction, so a test can tell which
// end of the page was entered.
void WebView::TabInto(bool backward) {
  record("TabInto {}", backward);
  tabbedInBackward = backward;
  focused = true;
}
std::string WebView::URL() { return page.url; }
std::string WebView::UserAgent() { return page.userAgent; }
std::uintptr_t WebView::WebViewHandle() { return closed ? 0 : handle_; }
double WebView::Zoom() { return page.zoom; }

// ---- Surface ----

Surface::Surface(Backend& be, Window& window) : be_(be), window_(window), handle_(be.newHandle()) {
  // The surface starts at the size of the content area, without the title bar: a window 600 high
  // with a normal bar gives 572. Later changes to the window's bounds do not reach these fields;
  // Resize sets them.
  auto c = window.ContentBounds();
  width = c.Width;
  height = c.Height;
}

// Calls the handler synchronously and returns whether it handled the event. False also covers a
// destroyed surface, a closed window and a missing handler.
bool Surface::Send(P::SurfaceEvent ev) {
  if (destroyed || window_.closed()) return false;
  // With frames held, the test delivers the Frame event itself, so the pending flag is cleared
  // here; otherwise RequestFrame would ignore every later request. In the normal case the task
  // posted by RequestFrame clears it.
  if (holdFrames && ev.Kind == P::SurfaceEventKind::Frame) framePending_ = false;
  auto h = window_.Handler();
  return h && h->SurfaceEvent(ev);
}

// The task holds the window, because Send reads window_ when it runs. An event still queued when
// the surface is destroyed is dropped by Send's own checks.
void Surface::PostEvent(P::SurfaceEvent ev) {
  be_.Post([this, w = window_.shared_from_this(), ev = std::move(ev)] { Send(ev); });
}

// The fields change at once and the event follows later. It carries no size, so the handler gets
// the new one from Size(), and two quick resizes both report the latest values.
void Surface::Resize(double w, double h, double s) {
  width = w;
  height = h;
  scale = s;
  PostEvent({.Kind = P::SurfaceEventKind::Resize});
}

base::Result<std::string> Surface::ReadDragData(std::string_view format) const {
  if (!drag_) return base::Fail(transfer::ErrUnavailable);
  return drag_->Data.Read(format);
}

void Surface::DropDrag(transfer::Operation op) { endDrag({.Operation = op}); }

// Takes Done out before resetting drag_, since the reset destroys the request. Because drag_ is
// empty afterwards, Done is posted at most once per drag, and a new drag may start before the
// callback has run.
void Surface::endDrag(transfer::Result r) {
  if (!drag_) return;
  auto done = std::move(drag_->Done);
  drag_.reset();
  if (done) be_.Post([done = std::move(done), r = std::move(r)] { done(r); });
}

void Surface::CancelDataDrag() {
  record("CancelDataDrag");
  endDrag({.Canceled = true});
}

P::SurfaceNative Surface::Native() { return native; }

base::Result<std::shared_ptr<P::WebView>> Surface::NewWebView(const P::WindowOptions& opts,
                                                              std::shared_ptr<P::WindowHandler> handler) {
  record("NewWebView");
  // Destruction is checked first, so a dead surface reports ErrWindowDestroyed whatever error the
  // test has scripted for this call.
  if (destroyed) return base::Fail(P::ErrWindowDestroyed);
  if (auto err = scriptedError("NewWebView")) return base::Fail(*err);
  // The view gets a raw pointer to this surface; Close and destroy reset it. The surface and the
  // caller share ownership of the view.
  auto wv = std::make_shared<WebView>(be_, this, opts, std::move(handler));
  webViews.push_back(wv);
  return std::shared_ptr<P::WebView>(wv);
}

// The list is the complete layout, not a change to the last one: any view missing from it is
// hidden. With views A and B and a list naming only B, A becomes invisible and B visible; an empty
// list hides both.
void Surface::PlaceWebViews(const std::vector<P::WebViewPlacement>& list) {
  record("PlaceWebViews {}", list.size());
  if (destroyed) return;
  placements = list;
  for (auto& wv : webViews) {
    wv->visible = std::any_of(list.begin(), list.end(), [&](const P::WebViewPlacement& p) {
      return p.WebView.get() == static_cast<P::WebView*>(wv.get());
    });
  }
}

void Surface::PresentPixels(const std::uint8_t* pixels, int w, int h, int stride) {
  record("PresentPixels {} {}", w, h);
  keepFrame(pixels, w, h, stride);
}

// The damage is only remembered for the test. The whole frame is still copied, so pixels must hold
// a complete image, not just the damaged parts.
void ExtendedSurface::PresentDamage(const std::uint8_t* pixels, int w, int h, int stride,
                                    const std::vector<P::Rect>& damaged) {
  record("PresentDamage {} {} {}", w, h, damaged.size());
  lastDamage = damaged;
  keepFrame(pixels, w, h, stride);
}

void ExtendedSurface::Idle() {
  record("Idle");
  ++idles;
}

void Surface::keepFrame(const std::uint8_t* pixels, int w, int h, int stride) {
  // Four bytes per pixel, so a stride below 4 * w cannot hold a row. A refused frame leaves the
  // previous one and framesPresented unchanged.
  if (destroyed || w < 0 || h < 0 || stride < 4 * w) return;
  // Into the last frame's buffer: a window presenting at a steady size allocates
  // nothing here (a fresh frame-sized buffer per present is a fresh mapping each time).
  if (!lastFrame) lastFrame = Frame{};
  Frame& f = *lastFrame;
  f.width = w;
  f.height = h;
  // Widened before multiplying so the product is not computed in int. A 100 by 50 frame takes
  // 20000 bytes.
  f.pixels.resize(std::size_t(w) * std::size_t(h) * 4);
  // Copies row by row to drop the padding at the end of each source row. With w 3 and stride 16,
  // row 1 is read from offset 16 and stored at offset 12, so lastFrame is tightly packed.
  for (int y = 0; y < h; ++y) {
    std::memcpy(f.pixels.data() + std::size_t(y) * std::size_t(w) * 4, pixels + std::size_t(y) * std::size_t(stride),
                std::size_t(w) * 4);
  }
  ++framesPresented;
}

double Surface::RefreshRate() { return refreshRate; }

// Requests made while one is pending collapse into a single frame. With holdFrames set no task is
// posted: the request just stays pending until the test sends a Frame event.
void Surface::RequestFrame() {
  record("RequestFrame");
  if (destroyed || framePending_) return;
  framePending_ = true;
  if (holdFrames) return;
  be_.Post([this, w = window_.shared_from_this()] {
    // Frames held since the request stay pending for the test to run, as later ones
    // do: run from the loop at any moment, the frame would call a test's view after
    // the locals it refers to are gone.
    if (holdFrames) return;
    // Cleared before Send so that a handler asking for the next frame from inside this one gets
    // it; cleared afterwards, that request would be swallowed as a duplicate and an animation
    // would stop.
    framePending_ = false;
    Send({.Kind = P::SurfaceEventKind::Frame});
  });
}

void Surface::SetCursor(P::Cursor c) {
  record("SetCursor {}", int(c));
  cursor = c;
}

void Surface::SetDropFormats(const std::vector<transfer::Format>& formats) {
  record("SetDropFormats {}", fmt::join(formats, " "));
  dropFormats = formats;
}

void Surface::SetTextInput(const P::TextInputState& state) {
  record("SetTextInput {} {}", state.Active, state.Text);
  textInput = state;
}

P::Surface::Metrics Surface::Size() { return {width, height, scale}; }

// One drag at a time: starting a second one, or one on a destroyed surface, reports Canceled with
// no error and leaves a running drag alone. On success Done waits in drag_ until DropDrag,
// CancelDataDrag or destroy ends the drag.
void Surface::StartDataDrag(P::DragRequest req) {
  record("StartDataDrag {}", req.Session);
  // Moves Done out of the request, so it may run only once; each use returns straight away.
  auto fail = [&](std::optional<base::Error> err) {
    if (req.Done) {
      be_.Post([done = std::move(req.Done), err = std::move(err)] {
        done({.Canceled = true, .Err = err});
      });
    }
  };
  if (destroyed || drag_) return fail(std::nullopt);
  if (dragStartError_) {
    auto err = std::move(dragStartError_);
    // An optional that has been moved from still holds a value, so without this reset the error
    // meant for one drag would fail the following ones too.
    dragStartError_.reset();
    return fail(std::move(err));
  }
  drag_ = std::move(req);
}

void Surface::UpdateAccessibility(std::shared_ptr<const P::AccessTree> tree) {
  record("UpdateAccessibility {}", tree ? tree->Nodes.size() : 0);
  if (destroyed) return;
  accessTree = tree;
  // A null tree is applied as an empty one, which goes through the same update path as any other
  // tree.
  static const P::AccessTree empty;
  // Tells Apply which web views named in the tree count as live: those in this surface's list that
  // are not closed. Both sides are compared as P::WebView pointers because the list holds the
  // concrete type.
  access.Apply(tree ? *tree : empty, [this](const std::shared_ptr<P::WebView>& wv) {
    return std::any_of(webViews.begin(), webViews.end(), [&](const std::shared_ptr<WebView>& mine) {
      return static_cast<P::WebView*>(mine.get()) == wv.get() && !mine->closed;
    });
  });
}

// True only for the first request on a live surface; it does not say whether the handler accepted
// the event. The flag is set before Send, so a nested call from the handler returns false instead
// of recursing.
bool Surface::RequestAccessibility() {
  if (accessRequested_ || destroyed) return false;
  accessRequested_ = true;
  Send({.Kind = P::SurfaceEventKind::AccessRequested});
  return true;
}

// An empty result means nothing was asked, because there was no request or the surface is
// destroyed; false means the event was sent but not handled.
std::optional<bool> Surface::Access(std::optional<P::SurfaceEvent> request) {
  if (!request || destroyed) return std::nullopt;
  return Send(std::move(*request));
}

// One format in common with dropFormats is enough. The session token is skipped, so a drag
// carrying nothing else is refused, and with no drop formats set every drag is refused.
bool Surface::accepts(const IncomingDrag& drag) const {
  for (const auto& f : drag.data.Formats()) {
    if (f == transfer::kDragSession) continue;
    for (const auto& want : dropFormats) {
      if (f == want) return true;
    }
  }
  return false;
}

// Builds what the handler sees of a drag. The session format is kept out of the offered formats
// and shows up only as ev.Session.
P::DataDragEvent Surface::dragEvent(const IncomingDrag& drag, P::Modifiers mods) const {
  P::DataDragEvent ev;
  for (auto& f : drag.data.Formats()) {
    if (f != transfer::kDragSession) ev.Offer.Formats.push_back(f);
  }
  ev.Offer.Operations = drag.operations;
  // Option is tested first, so holding Option and Command together suggests a copy.
  ev.Offer.Suggested = (mods & P::ModOption) ? transfer::OpCopy : (mods & P::ModCommand) ? transfer::OpMove : transfer::OpNone;
  // A token read as "s1\ns1" becomes "s1"; without a newline find returns npos and the whole text
  // is kept. If the token cannot be read, Session stays as it was constructed.
  if (auto token = drag.data.Read(transfer::kDragSession)) {
    // One token per item; they are all the same.
    ev.Session = token->substr(0, token->find('\n'));
  }
  auto formats = drag.data.Formats();
  // A value set by the test wins; otherwise the drag has files exactly when it offers the file
  // list format.
  ev.HasFiles = drag.hasFiles.value_or(std::find(formats.begin(), formats.end(), transfer::kFileList) != formats.end());
  return ev;
}

// Turns the drag started by StartDataDrag into one that can be passed to DragOver and Drop, as
// when a window's own drag comes back over it. Each item also gets the session token, from which
// dragEvent fills in Session.
Surface::IncomingDrag Surface::OwnDrag() const {
  IncomingDrag in;
  if (!drag_) return in;
  std::vector<transfer::Item> items;
  for (const auto& item : drag_->Data.Items()) {
    std::vector<transfer::Representation> reps;
    for (const auto& f : item.Formats()) {
      // Read only when asked for, so a test can see which formats the target really fetches. The
      // lambda keeps its own copy of the item, as the loop's reference is gone by then.
      reps.push_back(transfer::Lazy(f, [item, f] { return item.Read(f); }));
    }
    reps.push_back(transfer::Bytes(transfer::Format(transfer::kDragSession), drag_->Session));
    items.push_back(transfer::NewItem(std::move(reps)));
  }
  in.data = transfer::New(std::move(items));
  in.operations = drag_->Operations;
  return in;
}

// entered tells whether the drag matched and an event was tried, handled whether the handler took
// it. The handler gets a pointer to a.event, and the operation read back from there counts only if
// it handled the event.
Surface::DragAnswer Surface::DragOver(const IncomingDrag& drag, double x, double y, P::Modifiers mods) {
  DragAnswer a;
  if (destroyed || !accepts(drag)) return a;
  a.entered = true;
  a.event = dragEvent(drag, mods);
  a.handled = Send({.Kind = P::SurfaceEventKind::DataDragOver, .X = x, .Y = y, .Mods = mods, .Drag = &a.event});
  a.operation = a.handled ? a.event.Operation : transfer::OpNone;
  return a;
}

Surface::DragAnswer Surface::DragLeave(const IncomingDrag& drag) {
  DragAnswer a;
  if (destroyed || !accepts(drag)) return a;
  a.entered = true;
  a.event = dragEvent(drag, 0);
  a.handled = Send({.Kind = P::SurfaceEventKind::DataDragLeft, .Drag = &a.event});
  return a;
}

// First repeats DragOver at the drop point, which settles the formats the target wants. If that is
// not handled the drop stops there and no DataDropped event is sent.
Surface::DragAnswer Surface::Drop(const IncomingDrag& drag, double x, double y, P::Modifiers mods) {
  DragAnswer a = DragOver(drag, x, y, mods);
  if (!a.handled) return a;
  std::vector<transfer::Item> items;
  for (const auto& item : drag.data.Items()) {
    auto offered = item.Formats();
    std::vector<transfer::Representation> reps;
    // Follows the target's order of formats, not the source's, and skips those not offered or
    // already taken. Asked for text, html, text from an item offering html and text, it yields
    // text, then html.
    for (const auto& f : a.event.Formats) {
      if (std::find(offered.begin(), offered.end(), f) == offered.end()) continue;
      bool dup = std::any_of(reps.begin(), reps.end(), [&](const transfer::Representation& r) { return r.format() == f; });
      if (dup) continue;
      auto bytes = item.Read(f);
      if (!bytes) continue;  // a representation the source cannot produce is left out
      reps.push_back(transfer::Bytes(f, *bytes));
    }
    // Items with none of the wanted formats disappear, so Data may hold fewer items than the drag,
    // or none; the event is sent all the same.
    if (!reps.empty()) items.push_back(transfer::NewItem(std::move(reps)));
  }
  a.event.Data = transfer::New(std::move(items));
  a.handled = Send({.Kind = P::SurfaceEventKind::DataDropped, .X = x, .Y = y, .Mods = mods, .Drag = &a.event});
  // Read again after the drop event, since the handler can change the operation it chose while
  // hovering.
  a.operation = a.handled ? a.event.Operation : transfer::OpNone;
  return a;
}

void Surface::destroy() {
  if (destroyed) return;
  endDrag({.Canceled = true});
  destroyed = true;
  // Sets the fields directly instead of calling Close, which would erase from webViews while this
  // loop walks it. Callers may still hold the views, so their surface pointer has to be cleared.
  for (auto& wv : webViews) {
    wv->closed = true;
    wv->visible = false;
    wv->surface_ = nullptr;
  }
  webViews.clear();
  access.Clear();
  accessTree.reset();
}

// ---- Window ----

Window::Window(Backend& be, const P::WindowOptions& opts, std::shared_ptr<P::WindowHandler> handler)
    : bounds{opts.X, opts.Y, opts.Width, opts.Height},
      title(opts.Title),
      maximized(opts.Maximized),
      fullScreen(opts.FullScreen),
      alwaysOnTop(opts.AlwaysOnTop),
      hasShadow(opts.HasShadow),
      resizable(opts.Resizable),
      movable(opts.Movable),
      minimizable(opts.Minimizable),
      maximizable(opts.Maximizable),
      closable(opts.Closable),
      skipTaskbar(opts.SkipTaskbar),
      autoHideMenu(opts.AutoHideMenu),
      opacity(opts.Opacity),
      minSize(opts.MinSize),
      maxSize(opts.MaxSize),
      vibrancy(opts.Vibrancy),
      be_(be),
      opts_(opts),
      handler_(std::move(handler)),
      handle_(be.newHandle()) {
  // The requested height then means the content, so the title bar is added: 600 becomes 628 with a
  // normal bar and stays 600 with a hidden one. It comes before Center so that the full frame is
  // centred.
  if (opts.UseContentSize) bounds.Height += titleBarHeight();
  if (opts.Center) Center();
  page.userScripts = opts.UserScripts;
  page.userAgent = opts.UserAgent;
  page.zoom = opts.Zoom;
  page.devTools = opts.DevTools;
  if (opts.BackgroundColor) page.background = *opts.BackgroundColor;
}

// Zero when the content covers the whole window. The hidden styles still reserve a strip inside
// the content, which TitleBar() describes.
int Window::titleBarHeight() const {
  if (opts_.Frameless || opts_.TitleBarStyle == "hidden" || opts_.TitleBarStyle == "hiddenInset") return 0;
  return kTitleBar;
}

// Checked when the task runs, so an event queued before Close never reaches the handler after it.
void Window::Fire(std::function<void(P::WindowHandler&)> fn) {
  be_.Post([self = shared_from_this(), fn = std::move(fn)] {
    if (!self->closed_ && self->handler_) fn(*self->handler_);
  });
}

// Calls the handler before returning and without Fire's closed check.
void Window::FireNow(const std::function<void(P::WindowHandler&)>& fn) {
  if (handler_) fn(*handler_);
}

void Window::Blur() {
  record("Blur");
  if (closed_) return;
  focused = false;
}
P::Rect Window::Bounds() { return bounds; }
void Window::CallAsyncFunction(const std::string& script,
                               std::function<void(std::string, std::optional<base::Error>)> done) {
  record("CallAsyncFunction {}", script);
  if (!pageOK()) {
    // Even a refusal is posted, so done does not run inside the call. The error is taken now and
    // describes the state at the time of the call.
    if (done) be_.Post([done = std::move(done), err = pageError()] { done("", err); });
    return;
  }
  page.callAsync(be_, script, std::move(done));
}
bool Window::CanGoBack() { return pageOK() && page.index > 0; }
bool Window::CanGoForward() { return pageOK() && page.index + 1 < int(page.history.size()); }
void Window::CapturePage(std::function<void(P::Bytes, std::optional<base::Error>)> done) {
  record("CapturePage");
  if (!pageOK()) {
    if (done) be_.Post([done = std::move(done), err = pageError()] { done({}, err); });
    return;
  }
  page.capture(be_, std::move(done));
}
void Window::Center() {
  record("Center");
  if (closed_) return;
  auto work = P::WorkAreaFor(bounds, be_.screen().displays);
  auto c = P::Centered({bounds.Width, bounds.Height}, work);
  bounds.X = c.X;
  bounds.Y = c.Y;
}
void Window::Close() {
  record("Close");
  if (closed_) return;
  // Set before the handler is told, so a Close from inside Closed() does nothing more, and
  // Surface() already returns null there. The surface itself is destroyed only after the handler
  // returns.
  closed_ = true;
  visible = false;
  focused = false;
  if (handler_) handler_->Closed();
  if (surface_) surface_->destroy();
}
void Window::CloseDevTools() {
  record("CloseDevTools");
  if (pageOK()) page.devToolsOpen = false;
}
P::Rect Window::ContentBounds() {
  int t = titleBarHeight();
  // Bounds of 100, 100, 800, 600 with a normal bar give 100, 128, 800, 572. A window lower than
  // its bar gets a content height of 0, not a negative one.
  return {bounds.X, bounds.Y + t, bounds.Width, std::max(0, bounds.Height - t)};
}
std::vector<std::string> Window::DroppedFiles() { return pageOK() ? page.droppedFiles : std::vector<std::string>{}; }
void Window::Eval(const std::string& script) {
  record("Eval {}", script);
  if (!pageOK()) return;
  page.evals.push_back(script);
  if (page.onEval) page.onEval(script);
}
void Window::FlashFrame(bool on) {
  record("FlashFrame {}", on);
  if (!closed_ && on) ++flashes;
}
// Also shows and unminimizes the window and makes the app active. The focused flag is not set
// here; the window is handed to be_.focusChanged for that. Show does the same but keeps minimized
// and the app state as they are.
void Window::Focus() {
  record("Focus");
  if (closed_) return;
  visible = true;
  minimized = false;
  be_.focusChanged(this);
  be_.app().active = true;
}
void Window::GoBack() {
  record("GoBack");
  if (pageOK()) page.goBack();
}
void Window::GoForward() {
  record("GoForward");
  if (pageOK()) page.goForward();
}
std::uintptr_t Window::Handle() { return closed_ ? 0 : handle_; }
bool Window::HasShadow() { return hasShadow; }
void Window::Hide() {
  record("Hide");
  if (closed_) return;
  visible = false;
  focused = false;
}
bool Window::IsAlwaysOnTop() { return alwaysOnTop; }
bool Window::IsClosable() { return closable; }
bool Window::IsDevToolsOpened() { return pageOK() && page.devToolsOpen; }
bool Window::IsFocused() { return !closed_ && focused; }
bool Window::IsFullScreen() { return fullScreen; }
bool Window::IsLoading() { return pageOK() && page.loading; }
bool Window::IsMaximizable() { return maximizable; }
bool Window::IsMaximized() { return maximized; }
bool Window::IsMinimizable() { return minimizable; }
bool Window::IsMinimized() { return minimized; }
bool Window::IsMovable() { return movable; }
bool Window::IsResizable() { return resizable; }
bool Window::IsVisible() { return !closed_ && visible; }
void Window::LoadFile(const std::string& path, const std::string& base) {
  record("LoadFile {} {}", path, base);
  if (pageOK()) page.loadFile(path, base);
}
void Window::LoadHTML(const std::string& html, const std::string& baseURL) {
  record("LoadHTML {} {}", html, baseURL);
  if (pageOK()) page.loadHTML(html, baseURL);
}
void Window::LoadURL(const std::string& url) {
  record("LoadURL {}", url);
  if (pageOK()) page.load("url " + url, url);
}
void Window::Maximize() {
  record("Maximize");
  // Only the flag changes and bounds stay the same, which is why Restore and Unmaximize have no
  // earlier frame to put back.
  if (!closed_) maximized = true;
}
void Window::Minimize() {
  record("Minimize");
  if (!closed_) {
    minimized = true;
    focused = false;
  }
}
double Window::Opacity() { return opacity; }
void Window::OpenDevTools() {
  record("OpenDevTools");
  if (pageOK() && page.devTools) page.devToolsOpen = true;
}
void Window::PlaceFlyout(const P::Flyout& f, P::Size size) {
  record("PlaceFlyout {} {}", size.Width, size.Height);
  if (closed_) return;
  flyout = f;
  flyoutSize = size;
  // A popover is only noted as shown, with its request and size; the window's bounds are not
  // touched.
  if (f.Popover) {
    popoverShown = true;
    return;
  }
  auto displays = be_.screen().displays;
  P::Rect anchor;
  if (f.Tray) {
    anchor = f.Tray->Bounds();
    // A tray item with an empty rectangle gives nothing to attach to, so the flyout is centred on
    // the primary display's work area.
    if (anchor.Width == 0 || anchor.Height == 0) {
      bounds = P::Centered(size, P::PrimaryWorkArea(displays));
      return;
    }
  } else {
    anchor = f.Anchor;
    // The anchor is relative to the parent's content area. With that area starting at 200, 128, an
    // anchor at 10, 20 becomes 210, 148 on the screen. Tray bounds are used without this shift.
    if (opts_.Parent) {
      auto origin = opts_.Parent->ContentBounds();
      anchor.X += origin.X;
      anchor.Y += origin.Y;
    }
  }
  bounds = f.Place(anchor, size, P::WorkAreaFor(anchor, displays)).Frame;
}
void Window::Print() {
  record("Print");
  if (pageOK()) ++page.prints;
}
void Window::PrintToPDF(const P::PDFOptions& opts, std::function<void(P::Bytes, std::optional<base::Error>)> done) {
  record("PrintToPDF");
  if (!pageOK()) {
    if (done) be_.Post([done = std::move(done), err = pageError()] { done({}, err); });
    return;
  }
  page.printToPDF(be_, opts, std::move(done));
}
void Window::Reload(bool ignoreCache) {
  record("Reload {}", ignoreCache);
  if (pageOK()) page.reload(ignoreCache);
}
void Window::Restore() {
  record("Restore");
  if (closed_) return;
  minimized = false;
  maximized = false;
}
void Window::SetAlwaysOnTop(bool on) {
  record("SetAlwaysOnTop {}", on);
  alwaysOnTop = on;
}
void Window::SetAutoHideMenu(bool on) {
  record("SetAutoHideMenu {}", on);
  autoHideMenu = on;
}
void Window::SetBackgroundColor(P::Color c) {
  record("SetBackgroundColor {} {} {} {}", c.R, c.G, c.B, c.A);
  page.background = c;
}
void Window::SetBounds(P::Rect r) {
  record("SetBounds {} {} {} {}", r.X, r.Y, r.Width, r.Height);
  if (!closed_) bounds = r;
}
void Window::SetClosable(bool on) {
  record("SetClosable {}", on);
  closable = on;
}
void Window::SetContentBounds(P::Rect r) {
  record("SetContentBounds {} {} {} {}", r.X, r.Y, r.Width, r.Height);
  int t = titleBarHeight();
  // Inverse of ContentBounds: content of 100, 128, 800, 572 with a normal bar gives bounds of 100,
  // 100, 800, 600.
  if (!closed_) bounds = {r.X, r.Y - t, r.Width, r.Height + t};
}
void Window::SetContentProtection(bool on) {
  record("SetContentProtection {}", on);
  contentProtection = on;
}
void Window::SetDocumentEdited(bool on) {
  record("SetDocumentEdited {}", on);
  documentEdited = on;
}
void Window::SetFullScreen(bool on) {
  record("SetFullScreen {}", on);
  if (!closed_) fullScreen = on;
}
void Window::SetHasShadow(bool on) {
  record("SetHasShadow {}", on);
  hasShadow = on;
}
base::Status Window::SetIcon(const P::Bytes& png) {
  record("SetIcon {}", png.size());
  if (closed_) return base::Fail(P::ErrWindowDestroyed);
  icon = png;  // macOS windows have no icon: accepted as it is
  return {};
}
void Window::SetIgnoreMouseEvents(bool on) {
  record("SetIgnoreMouseEvents {}", on);
  ignoreMouse = on;
}
void Window::SetMaximizable(bool on) {
  record("SetMaximizable {}", on);
  maximizable = on;
}
void Window::SetMaximumSize(P::Size s) {
  record("SetMaximumSize {} {}", s.Width, s.Height);
  maxSize = s;
}
void Window::SetMenu(std::shared_ptr<P::Menu> m) {
  record("SetMenu {}", m ? m->Items.size() : 0);
  menu = std::move(m);
}
void Window::SetMinimizable(bool on) {
  record("SetMinimizable {}", on);
  minimizable = on;
}
void Window::SetMinimumSize(P::Size s) {
  record("SetMinimumSize {} {}", s.Width, s.Height);
  minSize = s;
}
void Window::SetMovable(bool on) {
  record("SetMovable {}", on);
  movable = on;
}
void Window::SetOpacity(double o) {
  record("SetOpacity {}", o);
  opacity = o;
}
void Window::SetProgressBar(const std::string& state, double p) {
  record("SetProgressBar {} {}", state, p);
  progressState = state;
  progress = p;
}
void Window::SetRepresentedFile(const std::string& path) {
  record("SetRepresentedFile {}", path);
  representedFile = path;
}
void Window::SetResizable(bool on) {
  record("SetResizable {}", on);
  resizable = on;
}
void Window::SetSkipTaskbar(bool on) {
  record("SetSkipTaskbar {}", on);
  skipTaskbar = on;
}
void Window::SetTitle(const std::string& t) {
  record("SetTitle {}", t);
  if (!closed_) title = t;
}
void Window::SetUserAgent(const std::string& ua) {
  record("SetUserAgent {}", ua);
  if (pageOK()) page.userAgent = ua;
}
void Window::SetUserScripts(const std::vector<P::UserScript>& scripts) {
  record("SetUserScripts {}", scripts.size());
  if (pageOK()) page.userScripts = scripts;
}
void Window::SetVibrancy(const std::string& material) {
  record("SetVibrancy {}", material);
  vibrancy = material;
}
void Window::SetVisibleOnAllWorkspaces(bool on) {
  record("SetVisibleOnAllWorkspaces {}", on);
  allWorkspaces = on;
}
void Window::SetZoom(double zoom) {
  record("SetZoom {}", zoom);
  if (pageOK()) page.zoom = zoom;
}
void Window::Show() {
  record("Show");
  if (closed_) return;
  visible = true;
  be_.focusChanged(this);
}
// Unlike Show, it does not call be_.focusChanged, so the focus stays where it was.
void Window::ShowInactive() {
  record("ShowInactive");
  if (!closed_) visible = true;
}
void Window::StartDrag() {
  record("StartDrag");
  if (!closed_) ++dragsStarted;
}
void Window::StopLoading() {
  record("StopLoading");
  if (pageOK()) page.loading = false;
}
std::shared_ptr<P::Surface> Window::Surface() {
  if (closed_) return nullptr;
  return surface_;
}
std::string Window::Title() { return title; }
P::TitleBar Window::TitleBar() {
  if (opts_.TitleBarStyle != "hidden" && opts_.TitleBarStyle != "hiddenInset") return {};
  // An unset height falls back to the normal bar: the hidden style with height 0 reports 28, and
  // with 40 it reports 40. Other styles return empty metrics above, as their bar lies outside the
  // content.
  return {opts_.TitleBarHeight > 0 ? opts_.TitleBarHeight : kTitleBar, kWindowButtons, 0};
}
void Window::TitleBarDoubleClicked() {
  record("TitleBarDoubleClicked");
  if (!closed_) ++titleBarDoubleClicks;
}
std::string Window::URL() { return pageOK() ? page.url : std::string(); }
void Window::Unmaximize() {
  record("Unmaximize");
  maximized = false;
}
std::string Window::UserAgent() { return pageOK() ? page.userAgent : std::string(); }
// Offset by one so the page's handle differs from the window's own, and 0 when there is no usable
// page.
std::uintptr_t Window::WebViewHandle() { return pageOK() ? handle_ + 1 : 0; }
double Window::Zoom() { return pageOK() ? page.zoom : 0; }

}  // namespace ruvi::platformtest
