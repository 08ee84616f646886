// Drags of data out of native window content: one drag per process, tagged with a
// session token so that a drop on one of this process's windows gets the program's
// own data and local value back.
#include <algorithm>
#include <utility>

#include "base/log.hpp"
#include "ruvi/internal/surface/conn.hpp"
#include "ruvi/mainloop.hpp"
#include "ruvi/random.hpp"
#include "ruvi/window.hpp"

namespace ruvi {

namespace {

// What has to be remembered about a drag until it ends. It is shared by the slot in current, the
// posted start step and the request's Done callback, so it lives as long as any of them may still
// need it. The window is held weakly, so a running drag does not keep it open.
struct dataSource {
  std::weak_ptr<Window> w;
  std::string token;
  transfer::Data data;
  std::any local;
  std::function<void(const transfer::Result&)> done;
  bool finished = false;
  // The operations offered to the destination; finish checks the reported one against them.
  transfer::Operation operations = transfer::OpNone;

  void finish(transfer::Result r);
};

// The one running drag; main thread only.
std::shared_ptr<dataSource>& current() {
  // Allocated once and never freed, so it stays usable while static objects are torn down at exit.
  static auto* s = new std::shared_ptr<dataSource>;
  return *s;
}

// Ends the drag once; later calls return at the first line, so a cancel and a late report from the
// surface cannot both reach the program. Callers hold their own pointer to the source, as clearing
// the slot may drop another.
void dataSource::finish(transfer::Result r) {
  if (finished) return;
  finished = true;
  // Only a single operation that was offered is accepted. A move reported for a copy-only drag
  // becomes an error, and so does copy and move together.
  if (r.Operation != transfer::OpNone &&
      !((r.Operation == transfer::OpCopy || r.Operation == transfer::OpMove) && (operations & r.Operation))) {
    r = {.Operation = transfer::OpNone,
         .Canceled = false,
         .Err = base::Error("ruvi: destination returned a disallowed drag operation")};
  }
  if (r.Err || r.Canceled) r.Operation = transfer::OpNone;
  // No operation and no error means that nobody took the data, which is reported as a cancel.
  if (r.Operation == transfer::OpNone && !r.Err) r.Canceled = true;
  // By now the slot may be empty or hold another drag, which must be left alone.
  if (current().get() == this) current().reset();
  data = {};
  local.reset();
  // Called last, with the slot already free, so the callback may start the next drag.
  if (auto d = std::exchange(done, nullptr)) d(r);
}

}  // namespace

// Turns a preview into pixels for the backend. No preview gives an empty result with no size; a
// wrong type or a side outside 1 to 4096 ends the program.
dragPixels dragImage(const std::any& preview) {
  dragPixels out;
  if (!preview.has_value()) return out;
  const auto* img = std::any_cast<DragImage>(&preview);
  if (!img) base::Fatal("ruvi: a drag preview must be a ruvi::DragImage");
  if (img->Width <= 0 || img->Height <= 0 || img->Width > 4096 || img->Height > 4096)
    base::Fatal("ruvi: drag preview size must be 1..4096 pixels");
  std::size_t n = std::size_t(img->Width) * std::size_t(img->Height) * 4;
  // Zero-filled first, so a pixel buffer that is too short leaves the rest transparent; surplus
  // bytes are ignored.
  out.pixels.assign(n, 0);
  std::copy_n(img->Pixels.begin(), std::min(n, img->Pixels.size()), out.pixels.begin());
  // Swaps the first and third byte of each pixel, which exchanges red and blue.
  for (std::size_t i = 0; i + 3 < n; i += 4) std::swap(out.pixels[i], out.pixels[i + 2]);
  out.width = img->Width;
  out.height = img->Height;
  return out;
}

base::Status Window::StartDataDrag(transfer::Data data, transfer::DragOptions opts) {
  auto preview = dragImage(opts.Preview);
  base::Status st;
  // Waits for the main thread, so the captured references stay valid and the status is set on
  // return. There is no local value here, and -1, -1 is passed in place of a point.
  onMain([&] { st = startDataDragPrepared(std::move(data), {}, -1, -1, std::move(preview), std::move(opts)); });
  return st;
}

void Window::CancelDataDrag() {
  onMain([this] { cancelDataDrag(); });
}

base::Status Window::startDataDrag(transfer::Data data, std::any local, transfer::DragOptions opts, double x,
                                   double y) {
  auto preview = dragImage(opts.Preview);
  return startDataDragPrepared(std::move(data), std::move(local), x, y, std::move(preview), std::move(opts));
}

// Main thread only, as it reads and fills the slot. The checks come before any change, so a
// refused start leaves a running drag untouched and never calls Done.
base::Status Window::startDataDragPrepared(transfer::Data data, std::any local, double x, double y,
                                           dragPixels preview, transfer::DragOptions opts) {
  if (!native) return base::Fail(base::Error("ruvi: window has been destroyed"));
  if (!conn) return base::Fail(base::Error("ruvi: a data drag requires native UI"));
  if (current()) return base::Fail(base::Error("ruvi: a native data drag is already active"));
  auto formats = data.Formats();
  if (formats.empty() || std::ranges::find(formats, transfer::Format(transfer::kDragSession)) != formats.end())
    return base::Fail(base::Error("ruvi: a data drag needs non-reserved representations"));
  // OpNone becomes copy. Other values are cut down to copy and move, so one with neither bit is
  // refused below.
  auto ops = opts.Operations == transfer::OpNone ? transfer::OpCopy
                                                 : (opts.Operations & (transfer::OpCopy | transfer::OpMove));
  if (ops == transfer::OpNone) return base::Fail(base::Error("ruvi: no supported drag operation"));
  auto src = std::make_shared<dataSource>();
  src->w = shared_from_this();
  src->token = randomBase32(16);
  src->data = data.Snapshot();
  src->local = std::move(local);
  src->done = std::move(opts.Done);
  src->operations = ops;
  // Taken before the start step is posted, so a second start is refused even while this one is
  // still queued.
  current() = src;
  platform::DragRequest req;
  req.Data = src->data;
  req.Operations = ops;
  req.Session = src->token;
  req.X = x;
  req.Y = y;
  req.Preview = std::move(preview.pixels);
  req.Width = preview.width;
  req.Height = preview.height;
  req.HotX = opts.Hotspot.X;
  req.HotY = opts.Hotspot.Y;
  req.Done = [src](const transfer::Result& r) { src->finish(r); };
  // The surface starts the drag in a later turn of the main loop. By then it may have been
  // cancelled or the window closed; the second case still has to finish, or the slot would stay
  // taken.
  postMain([src, req = std::move(req)]() mutable {
    if (src->finished) return;
    auto w = src->w.lock();
    if (!w || !w->native || !w->conn || !w->conn->Surface) {
      src->finish({.Canceled = true});
      return;
    }
    w->conn->Surface->StartDataDrag(std::move(req));
  });
  // Success means that the drag was accepted, not that it has begun; how it ends is told through
  // Done.
  return {};
}

void Window::cancelDataDrag() {
  auto src = current();
  // Another window's drag is left alone.
  if (!src || src->w.lock().get() != this) return;
  current().reset();
  if (conn && conn->Surface) conn->Surface->CancelDataDrag();
  // If the surface already reported the end during its cancel call, this does nothing.
  src->finish({.Canceled = true});
}

// Gives an event whose token matches the running drag the program's own data, local value and
// formats. Data resolved earlier is removed first, so it cannot outlive its drag. An event from
// elsewhere keeps the data it came with.
void resolveDataDrag(platform::DataDragEvent& drag) {
  drag.Local.reset();
  if (drag.Resolved) {
    drag.Data = {};
    drag.Resolved = false;
  }
  auto src = current();
  // An empty token never matches, so a drag without a session stays foreign.
  if (!src || drag.Session.empty() || drag.Session != src->token) return;
  drag.Local = src->local;
  drag.Data = src->data;
  drag.Resolved = true;
  drag.Offer.Formats = src->data.Formats();
}

}  // namespace ruvi
