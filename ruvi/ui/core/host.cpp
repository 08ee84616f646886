// The window host: attaching content, the host operations over the window
// connection, surface events, the idle, wake and repaint timers, web-view
// placement, capture and detaching. Presentation is in present.cpp.
#include <mutex>
#include <thread>

#include "ruvi/internal/text/system.hpp"
#include "ruvi/app.hpp"
#include "ruvi/timer.hpp"
#include "ruvi/ui/core/window_content.hpp"

namespace ruvi::ui {

namespace {

using namespace std::chrono_literals;

class frameworkTimerImpl : public hostTimer {
 public:
  explicit frameworkTimerImpl(std::function<void()> fire) : t(std::move(fire)) {}
  void Reset(std::chrono::nanoseconds d) override { t.Reset(d); }
  void Stop() override { t.Stop(); }
  ruvi::Timer t;
};

// The window's fonts and font rendering applied to the shared text system.
void applyFonts(surface::Conn& c) {
  text::System& sys = text::Shared();
  // The text system is shared by all windows, so the values applied last win. A connection without
  // one of these callbacks leaves that setting as it was.
  if (c.UIFont) sys.SetUIFamily(c.UIFont());
  if (c.FontRendering) {
    const platform::FontRendering r = c.FontRendering();
    sys.SetFontRendering(r.Antialias, r.Hinting, r.Subpixels);
  }
}

void applyLanguage(surface::Conn& c) { text::Shared().SetLanguage(c.Locale ? c.Locale() : std::string()); }

// Arms t (made with fire when missing) to fire at `at`, at least 1 ms from now.
void armAt(std::unique_ptr<hostTimer>& t, const timerMaker& make, timePoint at, timePoint now,
           std::function<void()> fire) {
  auto d = std::chrono::duration_cast<std::chrono::nanoseconds>(at - now);
  // A time already past would give a negative delay: 5 ms ago becomes -5 ms and is raised to 1 ms.
  if (d < 1ms) d = 1ms;
  // The function is taken when the timer is first made; later calls discard theirs and just reset
  // the delay. Callers must therefore pass an equivalent function each time.
  if (!t) t = make(std::move(fire));
  t->Reset(d);
}

bool sameRect(const platform::RectF& a, const platform::RectF& b) {
  return a.X == b.X && a.Y == b.Y && a.W == b.W && a.H == b.H;
}

bool samePlacement(const platform::WebViewPlacement& a, const platform::WebViewPlacement& b) {
  // The cover counts are compared before the loop so that indexing b.Covers stays in range. Order
  // matters: the same covers in another order count as a change.
  if (a.WebView != b.WebView || !sameRect(a.Frame, b.Frame) || !sameRect(a.Clip, b.Clip) ||
      a.Covers.size() != b.Covers.size())
    return false;
  for (size_t i = 0; i < a.Covers.size(); i++)
    if (!sameRect(a.Covers[i], b.Covers[i])) return false;
  return true;
}

// Loads the default font on a background thread, once per process (later loads
// would find it loaded). The thread is joined when the application quits: a
// process leaving while it still runs would tear the font libraries down under it.
void preloadFont() {
  struct preloader {
    std::mutex mu;
    std::thread t;
    bool started = false;
  };
  static preloader* const p = new preloader;  // never destroyed: quit may come late
  std::lock_guard l(p->mu);
  if (p->started) return;
  p->started = true;
  // The thread is stored while the lock is held, so the quit handler, which takes the same lock,
  // sees either no thread or the complete one.
  p->t = std::thread([] { text::Shared().Preload(); });
  (void)App.OnQuit([] {
    std::thread t;
    {
      std::lock_guard l(p->mu);
      // The thread is moved out under the lock and joined after it is released, so nobody waits on
      // the mutex for the font load. Once moved, p->t is empty, and joinable() makes a repeated
      // call harmless.
      t = std::move(p->t);
    }
    if (t.joinable()) t.join();
  });
}

}  // namespace

std::unique_ptr<hostTimer> frameworkTimer(std::function<void()> fire) {
  return std::make_unique<frameworkTimerImpl>(std::move(fire));
}

gpuFactory& newGPURenderer() {
  // Returned by reference, so assigning to the result replaces the factory for the whole process.
  // The inner call picks the overload that takes a SurfaceNative, not this function.
  static gpuFactory f = [](const platform::SurfaceNative& n) { return newGPURenderer(n); };
  return f;
}

// ---- attaching ----

void Content::AttachContent(const std::shared_ptr<surface::Conn>& c) {
  auto h = std::make_shared<windowHost>(c);
  // The engine receives a plain pointer to the host while the host owns the engine, so the host
  // must stay alive while the engine uses it.
  h->rt = engine::newRuntime(view, h.get());
  if (attached) attached(*h);
  std::weak_ptr<engine> e = h->rt;
  // Callbacks that capture h keep the host alive for as long as the connection holds them. Those
  // that need just the engine capture it weakly and do nothing once it is gone.
  c->Event = [h](const platform::SurfaceEvent& ev) { return h->event(ev); };
  c->ThemeChanged = [h] { h->themeChanged(); };
  c->TitleBarChanged = [e] {
    if (auto r = e.lock()) r->requestFrame();
  };
  c->Changed = [e] {
    if (auto r = e.lock()) r->changed();
  };
  c->LocaleChanged = [h] { h->localeChanged(); };
  c->Capture = [h] { return h->capture(); };
  c->Presented = [h] { return h->presented(); };
  c->ToggleDevTools = [] {};
  c->Detach = [h] { h->detach(); };
  // Fonts and language are applied before the first frame is asked for, so that the first build
  // already measures text with this window's settings.
  applyFonts(*c);
  applyLanguage(*c);
  preloadFont();
  h->askFrame();
}

windowHost::~windowHost() {
  // The timers' functions hold no reference to the host; stop them before they go.
  if (idleTimer) idleTimer->Stop();
  if (afterT) afterT->Stop();
  if (repaintT) repaintT->Stop();
}

void windowHost::themeChanged() {
  applyFonts(*conn);
  // The dark mode and preferences the engine has remembered are marked unknown before changed(),
  // so the rebuild does not rely on values from the old theme.
  rt->darkKnown = false;
  rt->prefsKnown = false;
  rt->changed();
}

void windowHost::localeChanged() {
  applyLanguage(*conn);
  rt->changed();
}

// ---- events ----

bool windowHost::event(const platform::SurfaceEvent& e) {
  using K = platform::SurfaceEventKind;
  // A reset drops the GPU renderer and clears both gpuTried and the retry time, so neither an
  // earlier attempt nor a retry delay stands in the way of making a new one. The event stops here
  // and does not reach the engine.
  if (e.Kind == K::Reset) {
    if (gpu) {
      gpu->Release();
      gpu.reset();
    }
    gpuTried = false;
    retryAt = {};
    askFrame();
    return false;
  }
  if (e.Kind == K::WebViewTabOut) {
    // placed and views run in parallel: entry i of one belongs to entry i of the other. The null
    // test keeps an event without a web view from matching an empty entry.
    for (size_t i = 0; i < placed.size(); i++)
      if (placed[i].WebView && placed[i].WebView == e.WebView) {
        rt->webViewTabOut(views[i], (e.Mods & platform::ModShift) != 0);
        break;
      }
    return false;
  }
  // The destructor clears framing on every way out, including an exception. The on flag limits
  // that to Frame events, so another event handled while a frame is running does not end it early.
  struct framingScope {
    bool& f;
    bool on;
    ~framingScope() {
      if (on) f = false;
    }
  } scope{framing, e.Kind == K::Frame};
  if (scope.on) {
    framing = true;
    // This frame builds the content as it is now; a request made from here on asks
    // for another.
    building = generation;
  }
  return rt->event(e);
}

// ---- timers ----

void windowHost::armIdle(std::chrono::nanoseconds d) {
  if (!conn->Post) return;
  const timePoint at = now() + d;
  // An earlier deadline is left alone. Armed for 2 s, then asked again for 2 s half a second
  // later, the timer keeps its first deadline; idle() then measures the time since the last frame
  // and waits for the rest.
  if (idleArmed && idleAt <= at) return;
  idleAt = at;
  idleArmed = true;
  if (!idleTimer) {
    std::weak_ptr<surface::Conn> wc = weakConn;
    std::weak_ptr<windowHost> wh = weak_from_this();
    // The timer function only posts, and idle() runs from the posted function. Both references are
    // weak, so a timer that fires late neither keeps the window alive nor touches a host that is
    // gone.
    idleTimer = timers([wc, wh] {
      if (auto c = wc.lock(); c && c->Post)
        c->Post([wh] {
          if (auto h = wh.lock()) h->idle();
        });
    });
  }
  idleTimer->Reset(d);
}

void windowHost::idle() {
  // Cleared first, because armIdle below would otherwise see a timer still armed with a past
  // deadline and return without setting it.
  idleArmed = false;
  if (detached) return;
  const auto s = now() - lastFrame;
  if (s < 2s) {
    // With the last frame 0.5 s ago, the timer is set for the remaining 1.5 s.
    armIdle(std::chrono::duration_cast<std::chrono::nanoseconds>(2s - s));
    return;
  }
  // After two seconds without a frame the software renderer's resources are released, and a
  // surface that implements IdleSurface is told as well.
  soft.Release();
  if (auto* i = dynamic_cast<platform::IdleSurface*>(conn->Surface.get())) i->Idle();
}

void windowHost::afterTimer(timePoint t) {
  // A default-constructed time means "no timer": it stops a running one and makes none.
  if (t == timePoint{}) {
    if (afterT) afterT->Stop();
    return;
  }
  std::weak_ptr<surface::Conn> wc = weakConn;
  armAt(afterT, timers, t, now(), [wc] {
    if (auto c = wc.lock(); c && c->Invalidate) c->Invalidate();
  });
}

void windowHost::repaintTimer(timePoint t) {
  if (t == timePoint{}) {
    if (repaintT) repaintT->Stop();
    return;
  }
  std::weak_ptr<surface::Conn> wc = weakConn;
  std::weak_ptr<engine> we = rt;
  armAt(repaintT, timers, t, now(), [wc, we] {
    auto c = wc.lock();
    if (!c) return;
    // The repaint is posted and looks the engine up again when it runs, since the window may close
    // in between. Without Post, invalidating the window takes its place.
    if (c->Post)
      c->Post([we] {
        if (auto e = we.lock()) e->repaintNow();
      });
    else if (c->Invalidate)
      c->Invalidate();
  });
}

// ---- host operations ----

void windowHost::cancelDataDrag() {
  if (conn->CancelDataDrag) conn->CancelDataDrag();
}

std::vector<transfer::Format> windowHost::clipboardFormats() {
  return conn->Clipboard ? conn->Clipboard->Formats() : std::vector<transfer::Format>{};
}

void windowHost::escape() {
  if (conn->Escape) conn->Escape();
}

void windowHost::invalidate() {
  if (conn->Invalidate) conn->Invalidate();
}

bool windowHost::isDark() { return conn->IsDark ? conn->IsDark() : false; }

std::string windowHost::locale() { return conn->Locale ? conn->Locale() : std::string(); }

bool windowHost::occluded() {
  // Being occludable is an optional ability of a surface; one without it is reported as visible.
  auto* o = dynamic_cast<platform::OccludableSurface*>(conn->Surface.get());
  return o && o->Occluded();
}

void windowHost::openURL(const std::string& url, std::function<void(std::optional<base::Error>)> done) {
  if (conn->OpenURL) conn->OpenURL(url, std::move(done));
}

void windowHost::placeWebViews(const std::vector<placedWebView>& list) {
  std::vector<platform::WebViewPlacement> placements;
  std::vector<std::shared_ptr<surface::WebView>> vs;
  placements.reserve(list.size());
  vs.reserve(list.size());
  for (const placedWebView& p : list) {
    auto w = p.v ? p.v->SurfaceWebView(conn) : nullptr;
    // Views without a platform web view for this connection are left out of both lists together,
    // which keeps their indices equal for the tab-out lookup in event().
    if (!w) continue;
    placements.push_back({w, p.frame, p.clip, p.covers});
    vs.push_back(p.v);
  }
  bool same = placements.size() == placed.size();
  for (size_t i = 0; same && i < placements.size(); i++) same = samePlacement(placements[i], placed[i]);
  // An unchanged layout ends here, so the platform is not called for every frame that places the
  // same views.
  if (same) return;
  placed = std::move(placements);
  views = std::move(vs);
  // The connection's own placement function takes precedence over the surface's.
  if (conn->PlaceWebViews)
    conn->PlaceWebViews(placed);
  else
    conn->Surface->PlaceWebViews(placed);
}

std::shared_ptr<platform::WebView> windowHost::platformWebView(const std::shared_ptr<surface::WebView>& v) {
  return v ? v->SurfaceWebView(conn) : nullptr;
}

void windowHost::popupMenu(std::shared_ptr<platform::Menu> menu, float x, float y,
                           std::function<void(int64_t)> chosen) {
  if (conn->PopupMenu) conn->PopupMenu(std::move(menu), x, y, std::move(chosen));
}

void windowHost::post(std::function<void()> f) {
  if (conn->Post)
    conn->Post(std::move(f));
  else if (conn->Invalidate)
    conn->Invalidate();
}

platform::Preferences windowHost::preferences() { return conn->Preferences ? conn->Preferences() : platform::Preferences{}; }

std::string windowHost::readClipboard() { return conn->Clipboard ? conn->Clipboard->ReadText() : std::string(); }

transfer::Data windowHost::readClipboardData(const std::vector<transfer::Format>& formats) {
  if (!conn->Clipboard) return {};
  auto d = conn->Clipboard->ReadData(formats);
  // A missing clipboard and a failed read both give empty data; the caller cannot tell them apart.
  if (d) return std::move(*d);
  return {};
}

double windowHost::refreshRate() { return conn->Surface->RefreshRate(); }

i18n::Region windowHost::region() { return conn->Region ? conn->Region() : i18n::Region{}; }

void windowHost::requestFrame() { askFrame(); }

bool windowHost::rightToLeft() { return conn->RightToLeft ? conn->RightToLeft() : false; }

void windowHost::setCursor(platform::Cursor c) { conn->Surface->SetCursor(c); }

void windowHost::setDropFormats(const std::vector<transfer::Format>& formats) { conn->Surface->SetDropFormats(formats); }

void windowHost::setTextInput(const platform::TextInputState& s) { conn->Surface->SetTextInput(s); }

size3 windowHost::size() {
  const auto m = conn->Surface->Size();
  // A scale of zero or less is replaced by 1, so the engine is given a positive scale.
  const float scale = m.Scale > 0 ? static_cast<float>(m.Scale) : 1.0f;
  return {static_cast<float>(m.Width), static_cast<float>(m.Height), scale};
}

base::Status windowHost::startDataDrag(transfer::Data data, std::any local, transfer::DragOptions opts, float x,
                                       float y) {
  // Unlike the operations that quietly do nothing when their callback is missing, this one returns
  // an error, so the caller knows no drag began.
  if (!conn->StartDataDrag) return base::Fail(base::Error("ruvi: the window cannot start a drag"));
  return conn->StartDataDrag(std::move(data), std::move(local), std::move(opts), x, y);
}

void windowHost::startDrag() {
  if (conn->StartDrag) conn->StartDrag();
}

void windowHost::tabIntoWebView(const std::shared_ptr<surface::WebView>& v, bool backward) {
  // platformWebView returns null for a null view, so one test covers both a missing view and a
  // missing platform view.
  if (auto w = platformWebView(v)) w->TabInto(backward);
}

TitleBar windowHost::titleBar() {
  if (!conn->TitleBar) return {};
  const platform::TitleBar b = conn->TitleBar();
  return {static_cast<float>(b.Height), static_cast<float>(b.Left), static_cast<float>(b.Right)};
}

void windowHost::titleBarDoubleClicked() {
  if (conn->TitleBarDoubleClicked) conn->TitleBarDoubleClicked();
}

void windowHost::updateAccessibility(const platform::AccessTree& tree) {
  // The tree is copied into a shared constant object, so the surface can hold on to it while the
  // caller changes or discards its own.
  conn->Surface->UpdateAccessibility(std::make_shared<const platform::AccessTree>(tree));
}

bool windowHost::vibrancy() {
  auto* m = dynamic_cast<platform::MaterialSurface*>(conn->Surface.get());
  return m && m->ShowsMaterial();
}

void windowHost::writeClipboard(const std::string& text) {
  if (conn->Clipboard) conn->Clipboard->WriteText(text);
}

void windowHost::writeClipboardData(const transfer::Data& data) {
  if (conn->Clipboard) (void)conn->Clipboard->WriteData(data, nullptr);
}

// ---- capture and detach ----

surface::Capture windowHost::capture() {
  // A capture asked for before anything was presented runs a frame first. If there is still no
  // scene, or it has no area, the result is an empty capture.
  if (!last) rt->runFrame();
  if (!last || last->Width <= 0 || last->Height <= 0) return {};
  raster::Image img = raster::NewImage(last->Width, last->Height);
  // The last scene is drawn again into a new image, so the capture does not read back from the
  // window or the GPU.
  raster::Render(img, *last);
  return {static_cast<int>(last->Width), static_cast<int>(last->Height), img.RGBA()};
}

void windowHost::detach() {
  // Set before anything is torn down: an idle() call already posted by the timer can still arrive,
  // and it returns at once when it sees this flag.
  detached = true;
  if (idleTimer) idleTimer->Stop();
  rt->close();
  soft.Release();
  // There may be no GPU renderer at this point, either because none was made or because a reset
  // dropped it.
  if (gpu) {
    gpu->Release();
    gpu.reset();
  }
}

}  // namespace ruvi::ui
