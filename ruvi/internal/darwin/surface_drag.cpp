// Drag and drop on the drawing surface. As a source, a RuviDragSource runs one AppKit
// dragging session whose pasteboard items announce their types and get their bytes from
// a RuviDragProvider only when a destination asks; the drag ends exactly once, calling
// the request's Done. As a destination, RuviSurfaceView turns AppKit's dragging info into
// data-drag surface events and, on a drop, reads only the formats the content chose.
// Main thread only: the two tables below are not locked.
#include <algorithm>
#include <unordered_map>
#include <utility>

#include "base/png.hpp"
#include "base/text.hpp"
#include "ruvi/internal/darwin/app.hpp"
#include "ruvi/internal/darwin/surface.hpp"
#include "ruvi/internal/darwin/types.hpp"
#include "ruvi/internal/darwin/window.hpp"

namespace ruvi::darwin {

// One running outgoing drag.
struct macDataSource {
  platform::DragRequest r;
  // Weak, because the surface holds this record through dataDrag: a strong pointer here would make
  // a cycle. The drag can outlive its surface, so finish locks this before touching the surface.
  std::weak_ptr<surface> s;
  // Also the key in dragSources and the mark of a running drag: finish clears it, and a later
  // finish returns at once when it is nil.
  objc::ID obj;                     // its RuviDragSource
  objc::ID session;                 // AppKit's dragging session, retained
  // The same pointers are the keys of dragProviders; finish erases those entries and releases the
  // objects together.
  std::vector<objc::ID> providers;  // its RuviDragProviders, owned
  // Set when a read fails or the session does not start. finish then reports no operation,
  // whatever AppKit says was done.
  std::optional<base::Error> err;   // the latest problem met while it ran
};

namespace {

using ID = objc::ID;
using SELh = objc::SEL;
using objc::BOOL;
using Kind = platform::SurfaceEventKind;

// Bits of AppKit's drag operation mask. Its other bits, such as link (2), have no counterpart here
// and are lost in both conversions.
constexpr std::uint64_t kAppKitCopy = 1, kAppKitMove = 16;
constexpr std::string_view kURL = "public.url", kFileURL = "public.file-url";
constexpr double kDefaultImageSize = 32, kCascade = 3;

// One dragged item's data provider.
struct macDataProvider {
  // Keeps the drag's record alive for as long as the provider is in the table.
  std::shared_ptr<macDataSource> src;
  transfer::Item item;
};

// Keyed by the Objective-C object, since a callback gets no other context than self. The map is
// allocated once and not deleted, so no destructor runs on it at exit.
std::unordered_map<ID, std::shared_ptr<macDataSource>>& dragSources() {
  static auto* t = new std::unordered_map<ID, std::shared_ptr<macDataSource>>;
  return *t;
}
std::unordered_map<ID, macDataProvider>& dragProviders() {
  static auto* t = new std::unordered_map<ID, macDataProvider>;
  return *t;
}

// The typed sends the drag needs beyond the bridge's own.
using frameSend = void (*)(ID, SELh, NSRect, ID);
using keyEventSend = ID (*)(ID, SELh, std::uint64_t, NSPoint, std::uint64_t, double, std::int64_t, ID, ID, ID, BOOL,
                            std::uint16_t);
// objc_msgSend has to be called through a pointer of the method's exact signature. Both pointers
// are null until registerDataDragClasses runs, so that must come before any drag.
frameSend g_setFrame = nullptr;
keyEventSend g_keyEvent = nullptr;

// Copy and move together give 17, neither gives 0, which AppKit takes as no operation.
std::uint64_t toAppKit(transfer::Operation op) {
  return ((op & transfer::OpCopy) ? kAppKitCopy : 0) | ((op & transfer::OpMove) ? kAppKitMove : 0);
}
// A mask of 19 (copy 1, link 2, move 16) becomes copy and move.
transfer::Operation fromAppKit(std::uint64_t ops) {
  return static_cast<transfer::Operation>(((ops & kAppKitCopy) ? transfer::OpCopy : 0) |
                                          ((ops & kAppKitMove) ? transfer::OpMove : 0));
}

// Keeps the order of first appearance, so the types announced first stay first.
void addOnce(std::vector<std::string>& list, std::string_view s) {
  if (std::find(list.begin(), list.end(), s) == list.end()) list.emplace_back(s);
}

// A view without a copy: the string must outlive the span.
std::span<const std::uint8_t> byteSpan(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// The end of a drag (once): tables emptied, objects given up, Done called.
void finish(const std::shared_ptr<macDataSource>& held, std::uint64_t appkitOp) {
  // A copy, not the reference: sessionEnded passes the table's own entry, which the erase below
  // destroys.
  const std::shared_ptr<macDataSource> src = held;  // the tables hold the other references
  if (!src || !src->obj) return;
  dragSources().erase(src->obj);
  // A newer drag may have taken the surface's slot; that one must stay.
  if (auto s = src->s.lock(); s && s->dataDrag == src) s->dataDrag.reset();
  for (ID p : src->providers) {
    // Once the entry is gone, a late request for data finds nothing in provideData and returns.
    dragProviders().erase(p);
    release(p);
  }
  src->providers.clear();
  if (src->session) release(src->session);
  src->session = {};
  autorelease(src->obj);  // AppKit may still be in a call to it
  src->obj = {};
  const transfer::Operation op = src->err ? transfer::OpNone : fromAppKit(appkitOp);
  // Done is taken out and the request cleared before the call, so the callback runs once, after
  // the tables and the surface's slot are settled, and may itself start another drag.
  auto done = std::exchange(src->r.Done, nullptr);
  src->r = {};
  // The second field is true only for a drag that ended with neither an operation nor an error:
  // AppKit's 0 without an error gives true, its 1 (copy) gives false.
  if (done) done(transfer::Result{op, op == transfer::OpNone && !src->err, src->err});
}

// The drag image and its size in points: the preview when it is consistent (exactly
// Width × Height pixels of 4 bytes) and makes an image, else the system's default.
std::pair<ID, NSSize> dragImage(const platform::DragRequest& r) {
  // Widened before multiplying, so large sizes do not overflow int. A 64 × 32 preview needs 8192
  // bytes; a zero or negative side gives 0, which selects the default image.
  const std::size_t want = r.Width > 0 && r.Height > 0 ? std::size_t(r.Width) * std::size_t(r.Height) * 4 : 0;
  if (want && r.Preview.size() == want) {
    std::vector<std::uint8_t> rgba = r.Preview;
    // Swaps the first and third byte of each pixel for the encoder: 10, 20, 30, 255 becomes 30,
    // 20, 10, 255. It works on a copy, leaving the request's preview as it was.
    for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) std::swap(rgba[i], rgba[i + 2]);
    if (auto png = base::EncodePremultipliedPNG(rgba.data(), r.Width, r.Height, std::size_t(r.Width) * 4)) {
      if (ID image = autorelease(send(send(class_("NSImage"), "alloc"), "initWithData:", nsData(*png)))) {
        // One pixel counts as one point here, whatever the screen's backing scale.
        const NSSize size{double(r.Width), double(r.Height)};
        msgSendWithSize(image, sel("setSize:"), size);
        return {image, size};
      }
    }
  }
  return {send(class_("NSImage"), "imageNamed:", nsString("NSMultipleDocuments")),
          NSSize{kDefaultImageSize, kDefaultImageSize}};
}

// One NSPasteboardItem per dragged item, its types promised to a new provider.
std::vector<ID> pasteboardItems(const std::shared_ptr<macDataSource>& src) {
  std::vector<ID> out;
  for (const auto& item : src->r.Data.Items()) {
    const ID pi = autorelease(alloc("NSPasteboardItem"));
    const ID provider = alloc("RuviDragProvider");
    // Entered before the pasteboard item learns of the provider, so that a request for data can
    // find its item.
    dragProviders()[provider] = {src, item};
    src->providers.push_back(provider);
    std::vector<std::string> types;
    for (const auto& f : item.Formats()) {
      addOnce(types, macType(f));
      if (f == transfer::kURIList) addOnce(types, kURL);
    }
    // Put on every item besides its own formats. A destination reads the session string back from
    // the pasteboard, and provideData answers it from the request, not from the item.
    addOnce(types, macType(transfer::kDragSession));
    std::vector<ID> names;
    for (const auto& t : types) names.push_back(nsString(t));
    send(pi, "setDataProvider:forTypes:", provider, nsArray(names));
    out.push_back(pi);
  }
  return out;
}

// --- RuviDragSource and RuviDragProvider --------------------------------------------

std::uint64_t sourceMask(ID self, SELh, ID, std::int64_t) {
  // The dragging context is ignored, so the same operations are allowed inside and outside the
  // application. A drag that has ended allows none.
  const auto it = dragSources().find(self);
  return it == dragSources().end() ? 0 : toAppKit(it->second->r.Operations);
}

// The normal end of a drag. After a failed start the source is no longer in the table, and the
// call does nothing.
void sessionEnded(ID self, SELh, ID, NSPoint, std::uint64_t op) {
  const auto it = dragSources().find(self);
  if (it == dragSources().end()) return;
  finish(it->second, op);
}

void provideData(ID self, SELh, ID, ID item, ID type) {
  const auto it = dragProviders().find(self);
  if (it == dragProviders().end()) return;  // its drag has ended
  // Held by value, since the table entry may be erased while the item is being read.
  const std::shared_ptr<macDataSource> src = it->second.src;
  const transfer::Item framework = it->second.item;  // a read may end the drag meanwhile
  const std::string t = goString(type);
  std::string bytes;
  if (t == macType(transfer::kDragSession)) {
    bytes = src->r.Session;
  } else {
    const transfer::Format f = macFormat(t);
    auto read = framework.Read(f);
    if (!read) {
      // The drag goes on and the type stays without data; the error reaches Done when the drag
      // ends.
      src->err = read.error();
      return;
    }
    bytes = std::move(*read);
    // These types hold one URL.
    if (f == transfer::kFileList || t == kURL) bytes = std::string(base::TrimSpace(std::string_view(bytes).substr(0, bytes.find('\n'))));
  }
  send(item, "setData:forType:", nsData(byteSpan(bytes)), type);
}

// --- the drop target's methods of RuviSurfaceView ---------------------------------------

std::uint64_t targetOperation(ID self, SELh, ID info) {
  // Serves both entering and moving, so the content is asked again at each update. Returning 0
  // refuses the drag.
  auto s = surfaceOf(self);
  return s ? s->nativeDataOperation(info) : 0;
}

void targetExited(ID self, SELh, ID info) {
  // The answer is dropped, as AppKit expects none when a drag leaves.
  if (auto s = surfaceOf(self)) (void)s->nativeDataEvent(info, Kind::DataDragLeft);
}

// Agrees without asking; the content decides in performDragOperation:.
BOOL targetPrepare(ID, SELh, ID) { return 1; }

BOOL targetPerform(ID self, SELh, ID info) {
  auto s = surfaceOf(self);
  return s && s->nativeDataEvent(info, Kind::DataDropped) ? 1 : 0;
}

}  // namespace

void registerDataDragClasses() {
  g_setFrame = reinterpret_cast<frameSend>(objcMsgSend);
  g_keyEvent = reinterpret_cast<keyEventSend>(objcMsgSend);
  classDef("RuviDragSource", "NSObject", {"NSDraggingSource"},
           {
               {sel("draggingSession:sourceOperationMaskForDraggingContext:"), sourceMask},
               {sel("draggingSession:endedAtPoint:operation:"), sessionEnded},
           });
  classDef("RuviDragProvider", "NSObject", {"NSPasteboardItemDataProvider"},
           {{sel("pasteboard:item:provideDataForType:"), provideData}});
}

void appendDataDragMethods(std::vector<objc::MethodDef>& m) {
  const std::vector<objc::MethodDef> drag = {
      {sel("draggingEntered:"), targetOperation},         {sel("draggingUpdated:"), targetOperation},
      {sel("draggingExited:"), targetExited},             {sel("prepareForDragOperation:"), targetPrepare},
      {sel("performDragOperation:"), targetPerform},
  };
  m.insert(m.end(), drag.begin(), drag.end());
}

// Sources first, then providers. finish removes a drag's entries from both tables, so both counts
// are 0 when no drag is running.
std::pair<std::size_t, std::size_t> dataDragEntries() { return {dragSources().size(), dragProviders().size()}; }

// --- the surface's operations ----------------------------------------------------------

void surface::SetDropFormats(const std::vector<transfer::Format>& formats) {
  if (closed() || !view) return;
  withPool([&] {
    std::vector<std::string> types;
    for (const auto& f : formats) addOnce(types, macType(f));
    // A drop of a URI list falls back to the plain URL type, so the view has to be registered for
    // that as well.
    if (std::find(formats.begin(), formats.end(), transfer::kURIList) != formats.end()) addOnce(types, kURL);
    std::vector<ID> names;
    for (const auto& t : types) names.push_back(nsString(t));
    darwin::send(view, "registerForDraggedTypes:", nsArray(names));
  });
}

void surface::StartDataDrag(platform::DragRequest req) {
  // AppKit begins a session from a mouse event, so without a recorded mouse-down the request fails
  // at once and Done is called before this returns.
  if (closed() || !w->lastMouseDown) {
    if (req.Done) req.Done(transfer::Result{transfer::OpNone, false, base::Error("ruvi: native drag needs a pointer gesture")});
    return;
  }
  withPool([&] {
    auto src = std::make_shared<macDataSource>();
    src->r = std::move(req);
    src->s = w->surf;
    src->obj = alloc("RuviDragSource");
    // Registered before the session begins, because AppKit asks the source for its operation mask
    // through this table.
    dragSources()[src->obj] = src;
    dataDrag = src;

    const auto [image, size] = dragImage(src->r);
    double ax = src->r.X, ay = src->r.Y;
    // A negative coordinate means that no start point was given; the place of the mouse-down is
    // used for both.
    if (ax < 0 || ay < 0) location(w->lastMouseDown, ax, ay);
    std::vector<ID> items;
    const std::vector<ID> writers = pasteboardItems(src);
    for (std::size_t i = 0; i < writers.size(); ++i) {
      const ID di = autorelease(
          darwin::send(darwin::send(class_("NSDraggingItem"), "alloc"), "initWithPasteboardWriter:", writers[i]));
      // Items fan out by 3 points each. With a start x of 100 and a hot spot x of 10, the frames
      // begin at 90, 93, 96.
      const double step = kCascade * double(i);
      g_setFrame(di, sel("setDraggingFrame:contents:"),
                 NSRect{{ax - src->r.HotX + step, ay - src->r.HotY + step}, size}, image);
      items.push_back(di);
    }
    src->session =
        retain(darwin::send(view, "beginDraggingSessionWithItems:event:source:", nsArray(items), w->lastMouseDown, src->obj));
    // No end callback will come for a session that never began, so the drag is finished here; this
    // releases the source and providers and hands the error to Done.
    if (!src->session) {
      src->err = base::Error("ruvi: AppKit failed to start drag");
      finish(src, 0);
      return;
    }
    darwin::send(src->session, "setAnimatesToStartingPositionsOnCancelOrFail:", boolArg(true));
  });
}

void surface::CancelDataDrag() {
  // Also at the tear-down of a closed window: its drag still ends through AppKit.
  if (!dataDrag) return;
  // Cancels by posting an Escape key-down (key code 53) ahead of the queued events, which makes
  // AppKit end the session. The end arrives later through sessionEnded, so dataDrag is still set
  // when this returns.
  withPool([&] {
    const ID esc = nsString("\x1b");
    const ID ev = g_keyEvent(class_("NSEvent"),
                             sel("keyEventWithType:location:modifierFlags:timestamp:windowNumber:context:characters:"
                                 "charactersIgnoringModifiers:isARepeat:keyCode:"),
                             10, NSPoint{0, 0}, 0, 0, w && w->win ? sendInt(w->win, "windowNumber") : 0, ID{}, esc,
                             esc, 0, 53);
    darwin::send(darwin::send(class_("NSApplication"), "sharedApplication"), "postEvent:atStart:", ev, boolArg(true));
  });
}

void surface::dragPoint(ID info, double& x, double& y) {
  const NSPoint p = msgSendPoint(info, sel("draggingLocation"));
  // The dragging location is in window coordinates; converting from a nil view means from the
  // window.
  const NSPoint v = msgSendPointWithPointID(view, sel("convertPoint:fromView:"), p, ID{});
  x = v.X;
  y = v.Y;
}

std::uint64_t surface::nativeDataOperation(ID info) {
  // Relies on nativeDataEvent having just stored the content's choice in dragOperation. Accepting
  // without choosing an operation still yields 0, a refusal.
  return nativeDataEvent(info, Kind::DataDragOver) ? toAppKit(dragOperation) : 0;
}

bool surface::nativeDataEvent(ID info, platform::SurfaceEventKind kind) {
  // Cleared first, so a refused drag or one that leaves does not keep the operation of an earlier
  // event.
  dragOperation = transfer::OpNone;
  return withPool([&]() -> bool {
    const ID pb = darwin::send(info, "draggingPasteboard");
    platform::DataDragEvent e;
    e.Offer.Operations = fromAppKit(static_cast<std::uint64_t>(sendInt(info, "draggingSourceOperationMask")));
    const std::string sessionType = macType(transfer::kDragSession);
    e.Session = goString(darwin::send(pb, "stringForType:", nsString(sessionType)));
    // Read once and used again for the drop below. An unreadable list counts as empty, giving an
    // offer without formats.
    const std::vector<ID> items = arrayItems(darwin::send(pb, "pasteboardItems")).value_or(std::vector<ID>{});
    for (ID pi : items) {
      for (ID t : arrayItems(darwin::send(pi, "types")).value_or(std::vector<ID>{})) {
        const transfer::Format f = macFormat(goString(t));
        // Another application's type can decode to anything: a format that could never
        // be a representation is neither offered nor read.
        if (f == transfer::kDragSession || !transfer::ValidFormat(f)) continue;
        // The offer is the union over all items, so a single item need not have every format in
        // it.
        addOnce(e.Offer.Formats, f);
        // Files can also be read as a URI list, through the file-URL fallback in the drop below,
        // so that format is offered too.
        if (f == transfer::kFileList) {
          e.HasFiles = true;
          addOnce(e.Offer.Formats, transfer::kURIList);
        }
      }
    }
    const ID current = darwin::send(darwin::send(class_("NSApplication"), "sharedApplication"), "currentEvent");
    const platform::Modifiers mods = current ? eventMods(current) : 0;
    // Option suggests copy and Command suggests move; with both held, Option wins. Without a
    // current event nothing is suggested.
    e.Offer.Suggested = (mods & platform::ModOption)    ? transfer::OpCopy
                        : (mods & platform::ModCommand) ? transfer::OpMove
                                                        : transfer::OpNone;
    double x = 0, y = 0;
    dragPoint(info, x, y);
    if (closed()) return false;
    if (kind == Kind::DataDragLeft) {
      platform::SurfaceEvent left;
      left.Kind = Kind::DataDragLeft;
      left.Drag = &e;
      return send(left);
    }
    platform::SurfaceEvent over;
    over.Kind = Kind::DataDragOver;
    over.X = x;
    over.Y = y;
    // The event points at the local e, through which the handler writes its chosen operation and
    // formats. This works because send is synchronous; the pointer must not be kept afterwards.
    over.Drag = &e;
    // A drop passes through here too: the content is asked once more at the drop point, and its
    // refusal ends the drop before any data is read.
    if (!send(over)) return false;
    dragOperation = e.Operation;
    if (kind == Kind::DataDragOver) return true;

    std::vector<transfer::Item> dropped;
    for (ID pi : items) {
      std::vector<transfer::Representation> reps;
      std::vector<transfer::Format> seen;
      // The content's order of formats becomes the order of the representations. Invalid and
      // repeated formats are skipped, so none is read twice.
      for (const auto& f : e.Formats) {
        if (!transfer::ValidFormat(f) || std::find(seen.begin(), seen.end(), f) != seen.end()) continue;
        seen.push_back(f);
        std::string type = macType(f);
        ID data = darwin::send(pi, "dataForType:", nsString(type));
        // The type that finally matched stays in type, because the bytes of a file URL need
        // converting below.
        if (!data && f == transfer::kURIList) {
          for (std::string_view other : {kURL, kFileURL}) {
            type = std::string(other);
            if ((data = darwin::send(pi, "dataForType:", nsString(type)))) break;
          }
        }
        if (!data) continue;
        std::vector<std::uint8_t> bytes = goBytes(data).value_or(std::vector<std::uint8_t>{});
        if (type == kFileURL) bytes = filePathURLBytes(bytes);
        reps.push_back(transfer::Bytes(f, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())));
      }
      // Items with none of the chosen formats are left out, so the drop may carry fewer items than
      // were dragged, even none, and is still sent.
      if (!reps.empty()) dropped.push_back(transfer::NewItem(std::move(reps)));
    }
    e.Data = transfer::New(std::move(dropped));
    platform::SurfaceEvent drop;
    drop.Kind = Kind::DataDropped;
    drop.X = x;
    drop.Y = y;
    drop.Drag = &e;
    // The content's answer to the drop itself, which targetPerform returns to AppKit as success or
    // failure.
    return send(drop);
  });
}

}  // namespace ruvi::darwin
