// Native window content: the connection a window builds for its content, redraw
// requests, capture, context menus and the surface-event handler with file drops.

#include <algorithm>
#include <cmath>
#include <thread>
#include <utility>

#include "base/log.hpp"
#include "base/png.hpp"
#include "ruvi/backend.hpp"
#include "ruvi/internal/surface/conn.hpp"
#include "ruvi/locale.hpp"
#include "ruvi/mainloop.hpp"
#include "ruvi/menu.hpp"
#include "ruvi/shell.hpp"
#include "ruvi/window.hpp"

namespace ruvi {

namespace {

// Round half away from zero, the way pointer positions become menu points.
int nearest(double v) { return static_cast<int>(std::lround(v)); }

}  // namespace

// Copies the platform menu into menu items of its own, so the result no longer depends on the
// source tree. A null menu gives an empty list and null entries are skipped. Submenus are built by
// recursion with the same click callback, so a choice at any depth reports through one function.
MenuItems contentMenu(const platform::Menu* menu, const std::function<void(std::int64_t)>& click) {
  MenuItems out;
  if (!menu) return out;
  for (const auto& src : menu->Items) {
    if (!src) continue;
    auto it = std::make_shared<MenuItem>();
    it->Label = src->Label;
    it->Accelerator = src->Accelerator;
    it->Disabled = !src->Enabled;
    it->Hidden = !src->Visible;
    it->Checked = src->Checked;
    switch (src->Type) {
      case platform::MenuItemType::Separator: it->Type = "separator"; break;
      case platform::MenuItemType::Submenu:
        it->Type = "submenu";
        // The empty list is set first so that a submenu entry without a menu behind it still
        // carries a submenu.
        it->Submenu = MenuItems{};
        if (src->Submenu) it->Submenu = contentMenu(src->Submenu.get(), click);
        break;
      case platform::MenuItemType::CheckBox: it->Type = "checkbox"; break;
      case platform::MenuItemType::Radio: it->Type = "radio"; break;
      default: break;
    }
    // The id is captured by value, because a click may come long after the source item is gone.
    // The item and window arguments are ignored.
    it->Click = [click, id = src->ID](const MenuItemRef&, const std::shared_ptr<Window>&) {
      if (click) click(id);
    };
    out.push_back(std::move(it));
  }
  return out;
}

// Runs while the window has its native side but before the content has seen the connection. The
// closures hold the window weakly and lock it on each call, so a hook that fires late finds no
// window and does nothing or returns an error or an empty value.
void Window::attachContent() {
  auto surf = native ? native->Surface() : nullptr;
  if (!surf) base::Fatal("ruvi: the backend " + backend().Name() + " created no surface for the window's Content");
  auto& be = backend();
  auto c = std::make_shared<surface::Conn>();
  std::weak_ptr<Window> weak = shared_from_this();
  c->Surface = std::move(surf);
  c->Window = shared_from_this();
  c->Clipboard = &be.Clipboard();
  c->StartDrag = [weak] {
    if (auto w = weak.lock(); w && w->native) w->native->StartDrag();
  };
  c->TitleBarDoubleClicked = [weak] {
    if (auto w = weak.lock(); w && w->native) w->native->TitleBarDoubleClicked();
  };
  c->Escape = [weak] {
    if (auto w = weak.lock()) w->escape();
  };
  c->StartDataDrag = [weak](transfer::Data data, std::any local, transfer::DragOptions opts, double x,
                            double y) -> base::Status {
    auto w = weak.lock();
    if (!w) return base::Fail(base::Error("ruvi: window has been destroyed"));
    return w->startDataDrag(std::move(data), std::move(local), std::move(opts), x, y);
  };
  c->CancelDataDrag = [weak] {
    if (auto w = weak.lock()) w->cancelDataDrag();
  };
  c->IsDark = [] { return backend().Theme().IsDark(); };
  c->Preferences = [] { return backend().Theme().Preferences(); };
  // Read at call time rather than copied, so the content sees the locale that is current when it
  // asks.
  c->Locale = [] { return shownLocaleState()->locale; };
  c->Region = [] { return shownLocaleState()->region; };
  c->RightToLeft = [] { return appRightToLeft(); };
  c->UIFont = [] { return backend().Theme().UIFont(); };
  c->FontRendering = [] { return backend().Theme().FontRendering(); };
  // Gives an empty title bar unless the window hides its own, so content can lay out around the
  // result without asking which case it is in.
  c->TitleBar = [weak]() -> platform::TitleBar {
    auto w = weak.lock();
    if (!w || !w->hiddenTitleBar || !w->native) return {};
    return w->native->TitleBar();
  };
  // The shell call runs on its own thread, so the caller never waits for it. The answer goes back
  // through the main queue, and done is dropped if the window has closed by then.
  c->OpenURL = [weak](const std::string& url, std::function<void(std::optional<base::Error>)> done) {
    std::thread([weak, url, done = std::move(done)] {
      auto st = Shell.OpenExternal(url);
      if (!done) return;
      std::optional<base::Error> err;
      if (!st) err = st.error();
      postMain([weak, done, err] {
        auto w = weak.lock();
        if (w && w->native) done(err);
      });
    }).detach();
  };
  c->DevTools = devTools;
  c->Invalidate = [weak] {
    if (auto w = weak.lock()) w->Invalidate();
  };
  c->Post = [weak](std::function<void()> fn) {
    postMain([weak, fn = std::move(fn)] {
      auto w = weak.lock();
      if (w && w->native && fn) fn();
    });
  };
  // Only the first call fires the ready-to-show listeners; readyShow is set before firing, so a
  // listener that leads back here does not fire them again.
  c->Ready = [weak] {
    auto w = weak.lock();
    if (!w || w->readyShow) return;
    w->readyShow = true;
    fire(w->onReadyToShow);
  };
  c->PopupMenu = [weak](std::shared_ptr<platform::Menu> menu, double x, double y,
                        std::function<void(std::int64_t)> click) {
    // Halves go away from zero: 10.5, -2.5 becomes 11, -3.
    platform::Point at{nearest(x), nearest(y)};
    auto m = NewMenu(contentMenu(menu.get(), click));
    bool rtl = menu && menu->RightToLeft;
    // The menu is already converted here, so the posted step needs nothing from the content's own
    // menu. Popping up in a later turn lets the content's current handler return first.
    postMain([weak, m, at, rtl] {
      auto w = weak.lock();
      if (w && w->native) m->popup(w, at, rtl);
    });
  };
  c->PlaceWebViews = [weak](const std::vector<platform::WebViewPlacement>& placements) {
    if (auto w = weak.lock()) w->placeWebViews(placements);
  };
  // The connection is stored before the content sees it, so window calls made from inside
  // AttachContent already find it. The content then adds its own hooks, such as Event and Changed,
  // to this same object.
  conn = c;
  content->AttachContent(c);
}

// Many requests become one redraw: the caller that turns the flag from false to true posts the
// work, and the others return. Windows without content ignore the call.
void Window::Invalidate() {
  if (!content) return;
  bool expected = false;
  if (!invalidating.compare_exchange_strong(expected, true)) return;
  postMain([w = shared_from_this()] {
    // Cleared before the redraw, so a request made during it posts another one instead of being
    // lost.
    w->invalidating.store(false);
    w->contentChanged();
  });
}

bool Window::Presented() {
  if (!content) return true;
  auto c = conn;
  // The flag and the counter cover work that is still queued; asking the content then would answer
  // for a frame that is already out of date.
  if (!c || !native || invalidating.load() || updating.load() > 0) return false;
  return !c->Presented || c->Presented();
}

void Window::Update(std::function<void()> f) {
  // Raised before posting and lowered only after the content was told, so Presented answers false
  // for the whole time between. Unlike Invalidate, each call posts its own task, since each
  // carries its own function.
  updating.fetch_add(1);
  postMain([w = shared_from_this(), f = std::move(f)] {
    if (f) f();
    w->contentChanged();
    w->updating.fetch_sub(1);
  });
}

void Window::contentChanged() {
  auto c = conn;
  if (!c || !native) return;
  // Content without a Changed hook gets a plain frame request on its surface instead.
  if (c->Changed) c->Changed();
  else if (c->Surface) c->Surface->RequestFrame();
}

base::Result<std::vector<std::uint8_t>> encodeContentPNG(int width, int height, const std::vector<std::uint8_t>& pixels) {
  // Four bytes a pixel, so 2 by 1 needs 8. Width and height must be positive here, as a negative
  // one would wrap in the cast; captureContent checks that first.
  std::size_t n = std::size_t(width) * std::size_t(height) * 4;
  if (pixels.size() < n) return base::Fail(base::Error("ruvi: the window's content gave too few pixels"));
  auto png = base::EncodePremultipliedPNG(pixels.data(), width, height, std::size_t(width) * 4);
  if (!png) return base::Fail(base::Error("ruvi: " + png.error().Message()));
  return png;
}

base::Result<std::vector<std::uint8_t>> Window::captureContent() {
  std::optional<surface::Capture> shot;
  // Waits for the main thread, which fills shot through the reference; the encoding afterwards
  // stays on the calling thread.
  onMain([&] {
    if (auto c = conn; c && c->Capture) shot = c->Capture();
  });
  if (!shot) return base::Fail(base::Error("ruvi: window has been destroyed"));
  if (shot->Width <= 0 || shot->Height <= 0) return base::Fail(base::Error("ruvi: the window's content has no size"));
  return encodeContentPNG(shot->Width, shot->Height, shot->Pixels);
}

// The content is asked first and its yes ends the matter. What it refuses can still become a file
// event for the window's drop listeners. The return value says whether anyone took the event, and
// Drag->Operation carries the matching answer for the drag source.
bool Window::surfaceEvent(const platform::SurfaceEvent& e) {
  using K = platform::SurfaceEventKind;
  // Done before the content looks, so a drag that began in this process already carries its
  // original data and local value.
  if (e.Drag) resolveDataDrag(*e.Drag);
  auto c = conn;
  if (!c || !c->Event) return false;
  if (c->Event(e)) return true;
  if (auto* d = e.Drag) {
    switch (e.Kind) {
      case K::DataDragOver:
      case K::DataDropped: {
        bool files = d->HasFiles || std::ranges::find(d->Offer.Formats, transfer::Format(transfer::kFileList)) !=
                                        d->Offer.Formats.end();
        if (!files) {
          d->Operation = transfer::OpNone;
          return false;
        }
        // File drops are only ever taken as copies: an offer of copy and move gives copy, while
        // move alone is refused.
        d->Operation = (d->Offer.Operations & transfer::OpCopy) ? transfer::OpCopy : transfer::OpNone;
        if (d->Operation == transfer::OpNone) return false;
        platform::SurfaceEvent fe;
        fe.Kind = K::FileDragOver;
        fe.X = e.X;
        fe.Y = e.Y;
        if (e.Kind == K::DataDropped) {
          fe.Kind = K::FilesDropped;
          // Paths that came with the event win; the drag's data is read only when there are none.
          fe.Files = e.Files;
          if (fe.Files.empty())
            if (auto paths = d->Data.Files()) fe.Files = std::move(*paths);
          if (fe.Files.empty()) {
            d->Operation = transfer::OpNone;
            return false;
          }
        }
        d->Formats = {transfer::Format(transfer::kFileList)};
        // The new event has no Drag, so this goes one level deep: the content may take it as a
        // file event, and otherwise the listener switch below decides.
        if (surfaceEvent(fe)) return true;
        d->Operation = transfer::OpNone;
        return false;
      }
      case K::DataDragLeft: {
        platform::SurfaceEvent leave;
        leave.Kind = K::FileDragLeft;
        (void)c->Event(leave);
        d->Operation = transfer::OpNone;
        return false;
      }
      default: d->Operation = transfer::OpNone; break;
    }
  }
  switch (e.Kind) {
    // Hovering fires nothing; it only reports whether a drop would find a listener.
    case K::FileDragOver: return onFileDrop.len() > 0;
    case K::FilesDropped: {
      if (onFileDrop.len() == 0) return false;
      // Truncated, unlike menu points, so 12.9 becomes 12.
      FileDropEvent ev{e.Files, static_cast<int>(std::trunc(e.X)), static_cast<int>(std::trunc(e.Y))};
      fire1(onFileDrop, ev);
      return true;
    }
    default: return false;
  }
}

}  // namespace ruvi
