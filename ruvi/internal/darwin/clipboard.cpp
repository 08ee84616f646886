// The clipboard on the general pasteboard: lazy writes through RuviClipboardProvider,
// reads item by item, flushing and withdrawing the process's own contents.
#include "ruvi/internal/darwin/clipboard.hpp"

#include <algorithm>
#include <mutex>
#include <utility>

#include "base/text.hpp"
#include "ruvi/internal/darwin/app.hpp"
#include "ruvi/internal/darwin/types.hpp"
#include "ruvi/internal/platform/errors.hpp"

namespace ruvi::darwin {

// The errors are allocated once and never freed, so references to them stay usable even while the
// process is shutting down.
const base::Error& ErrCannotWritePasteboard = *new base::Error("ruvi: cannot write pasteboard items");
const base::Error& ErrCannotPersistPasteboard = *new base::Error("ruvi: cannot persist pasteboard items");
const base::Error& ErrRepresentationTooLarge = *new base::Error("ruvi: clipboard representation exceeds 64 MiB");
const base::Error& ErrCannotConvertImage = *new base::Error("ruvi: cannot convert clipboard image");

namespace {

using Source = macClipboardSource;

// Main-thread state: the source whose write the pasteboard holds, and every source
// not yet released, by its provider object.
std::shared_ptr<Source> g_owner;
// Maps each provider object to its source, which is how the Objective-C callbacks get from self to
// C++ state. The entry also keeps the source alive between write and release. The map is never
// destroyed, so a callback that comes late in shutdown still finds a valid table.
std::unordered_map<objc::ID, std::shared_ptr<Source>>& sources() {
  static auto* m = new std::unordered_map<objc::ID, std::shared_ptr<Source>>;
  return *m;
}

constexpr std::string_view kUTF8Text = "public.utf8-plain-text";
constexpr std::string_view kTIFF = "public.tiff";
constexpr std::string_view kFileURL = "public.file-url";
constexpr std::string_view kURL = "public.url";
constexpr std::string_view kFilenames = "NSFilenamesPboardType";
constexpr unsigned long kPNGFileType = 4;

bool isURLType(std::string_view type) { return type == kURL || type == kFileURL; }

// What a URL type carries: the first line, trimmed.
std::string firstLine(std::string_view bytes) {
  // Without a newline, find gives npos and the whole text is taken. For example, " x:1 \nname"
  // becomes "x:1".
  return std::string(base::TrimSpace(bytes.substr(0, bytes.find('\n'))));
}

// The format a pasteboard type lists as, or none for types a clipboard read leaves out.
std::optional<transfer::Format> listedFormat(std::string_view type) {
  // TIFF is listed as image/png because reads convert it. The explicit length 3 in the next check
  // matters: the set begins with a NUL, and without a length it would be taken as empty. Names
  // with NUL, CR or LF and the drag session's own format are left out.
  transfer::Format f = type == kTIFF ? std::string("image/png") : macClipboardFormat(type);
  if (f.empty() || f.find_first_of(std::string_view("\0\r\n", 3)) != std::string::npos || f == transfer::kDragSession) {
    return std::nullopt;
  }
  return f;
}

void addOnce(std::vector<std::string>& list, std::string_view s) {
  if (std::find(list.begin(), list.end(), s) == list.end()) list.emplace_back(s);
}

// A null array gives an empty list.
std::vector<std::string> typeStrings(objc::ID array) {
  std::vector<std::string> out;
  for (objc::ID t : arrayItems(array).value_or(std::vector<objc::ID>{})) out.push_back(goString(t));
  return out;
}

std::span<const std::uint8_t> byteSpan(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// PNG bytes of TIFF data; none when no image can be made of it.
std::optional<std::vector<std::uint8_t>> pngOfTIFF(objc::ID tiff) {
  const objc::ID rep = send(class_("NSBitmapImageRep"), "imageRepWithData:", tiff);
  if (!rep) return std::nullopt;
  // An empty properties dictionary; with a count of 0 the null object and key pointers are not
  // read.
  const objc::ID none = send(class_("NSDictionary"), "dictionaryWithObjects:forKeys:count:", nullptr, nullptr, 0);
  auto png = goBytes(send(rep, "representationUsingType:properties:", kPNGFileType, none));
  if (!png || png->empty()) return std::nullopt;
  return png;
}

// The owner is looked up after the clear, because clearing may already have run
// finishedWithProvider, which empties g_owner.
void clearPasteboardAndOwner() {
  send(pasteboard(), "clearContents");
  if (auto owner = g_owner) releaseClipboardSource(owner);
}

// --- RuviClipboardProvider -----------------------------------------------------------

void provideData(objc::ID self, objc::SEL, objc::ID, objc::ID item, objc::ID type) {
  // A provider whose source was released is no longer in the table, so a late request supplies
  // nothing.
  auto it = sources().find(self);
  if (it == sources().end()) return;
  // Holds the source through the read, which may run code that releases it and erases the table
  // entry.
  const std::shared_ptr<Source> src = it->second;
  const std::string t = goString(type);
  transfer::Item framework;
  if (auto found = src->items.find(item); found != src->items.end()) framework = found->second;
  // The item was offered under pasteboard types, so the requested type is mapped back to the
  // format it stands for. A failed read sets no data for that type.
  auto bytes = framework.Read(macClipboardFormat(t));
  if (!bytes) return;
  const std::string out = isURLType(t) ? firstLine(*bytes) : std::move(*bytes);
  send(item, "setData:forType:", nsData(byteSpan(out)), type);
}

void finishedWithProvider(objc::ID self, objc::SEL, objc::ID) {
  auto it = sources().find(self);
  if (it == sources().end()) return;
  // Releasing is harmless if the source was already released by a clear or a newer write; the
  // table lookup above then fails first.
  const std::shared_ptr<Source> src = it->second;
  releaseClipboardSource(src);
}

}  // namespace

objc::ID pasteboard() { return send(class_("NSPasteboard"), "generalPasteboard"); }

// A class name can be registered with the Objective-C runtime only once, hence the once_flag.
// WriteData calls this before it allocates a provider.
void registerClipboardClass() {
  static std::once_flag once;
  std::call_once(once, [] {
    classDef("RuviClipboardProvider", "NSObject", {"NSPasteboardItemDataProvider"},
             {
                 {sel("pasteboard:item:provideDataForType:"), provideData},
                 {sel("pasteboardFinishedWithDataProvider:"), finishedWithProvider},
             });
  });
}

// Ends a source exactly once: a null obj marks it as released, so repeated calls from the
// callbacks, a clear or a flush do nothing. The release callback runs last, after the tables, data
// and items are cleared, so it may use the clipboard again and will not find this source.
void releaseClipboardSource(const std::shared_ptr<Source>& held) {
  const std::shared_ptr<Source> src = held;  // the tables may hold the last other references
  if (!src || !src->obj) return;
  sources().erase(src->obj);
  if (g_owner == src) g_owner.reset();
  // Autoreleased rather than released at once, since this can run inside the provider's own
  // method, where self must live until the method returns.
  autorelease(src->obj);
  src->obj = objc::ID{};
  src->data = {};
  src->items.clear();
  if (src->released) {
    auto cb = std::exchange(src->released, nullptr);
    cb();
  }
}

// Gives the source only while the pasteboard still holds its write, judged by the change count. If
// the write left the count at 7 and it now reads 8, the contents have been replaced: the source is
// released, which runs its callback, and null is returned.
std::shared_ptr<Source> currentMacClipboard() {
  std::shared_ptr<Source> owner = g_owner;
  if (!owner) return nullptr;
  if (sendInt(pasteboard(), "changeCount") == owner->change) return owner;
  releaseClipboardSource(owner);  // someone else wrote since
  return nullptr;
}

// Both UTF-16 text types count as plain text; macClipboardReadItem later converts their bytes to
// UTF-8 through the pasteboard's own string decoding. Both file list types likewise share one
// format.
transfer::Format macClipboardFormat(std::string_view type) {
  if (type == "public.utf16-plain-text" || type == "public.utf16-external-plain-text") {
    return std::string(transfer::kTextPlain);
  }
  if (type == kFileListType || type == kFilenames) return std::string(transfer::kFileList);
  return macFormat(type);
}

// Types come out in the order of the item's formats. A URI list is also offered as a plain URL and
// a file list also under its list type; addOnce keeps a type shared by several formats from being
// promised twice.
std::vector<std::string> macClipboardTypes(const transfer::Item& item) {
  std::vector<std::string> types;
  for (const auto& f : item.Formats()) {
    addOnce(types, macType(f));
    if (f == transfer::kURIList) addOnce(types, kURL);
    if (f == transfer::kFileList) addOnce(types, kFileListType);
  }
  return types;
}

// Builds an item with at most one representation per wanted format, taken from the first
// pasteboard type that yields data. A type without data falls through to the next, and a format
// with none is left out. Oversized data, a failed image conversion or an unusable path list fails
// the whole read.
base::Result<transfer::Item> macClipboardReadItem(objc::ID item, const std::vector<transfer::Format>& formats) {
  // The item's types by the format they carry, in the item's order.
  std::vector<std::pair<transfer::Format, std::vector<std::string>>> byFormat;
  // Adds an empty entry for an unknown format. The returned reference points into the vector, so a
  // later call that adds an entry can invalidate it; use it before calling again.
  auto typesOf = [&](std::string_view f) -> std::vector<std::string>& {
    for (auto& [format, types] : byFormat) {
      if (format == f) return types;
    }
    return byFormat.emplace_back(std::string(f), std::vector<std::string>{}).second;
  };
  for (const auto& t : typeStrings(send(item, "types"))) {
    auto f = listedFormat(t);
    if (!f) continue;
    typesOf(*f).push_back(t);
    // File lists also answer requests for a URI list, so the type is recorded under both formats.
    if (*f == transfer::kFileList) typesOf(transfer::kURIList).push_back(t);
  }

  std::vector<transfer::Format> done;
  std::vector<transfer::Representation> reps;
  for (const auto& f : formats) {
    // A format asked for twice is read once, at its first position.
    if (std::find(done.begin(), done.end(), f) != done.end()) continue;
    done.push_back(f);
    const std::vector<std::string>& carried = typesOf(f);
    std::vector<std::string> preferred;
    if (f == transfer::kFileList) {
      preferred = {std::string(kFileListType), std::string(kFileURL)};
    } else if (f == transfer::kURIList) {
      preferred = {std::string(kURIListType), std::string(kFileListType)};
    } else {
      preferred = {macType(f)};
    }
    // Preferred types go first, but only if the item carries them; the others follow in the item's
    // order. For a file list carried as file URL then list type, the list type is tried first.
    std::vector<std::string> tries;
    for (const auto& p : preferred) {
      if (std::find(carried.begin(), carried.end(), p) != carried.end()) addOnce(tries, p);
    }
    for (const auto& t : carried) addOnce(tries, t);

    for (const auto& t : tries) {
      const objc::ID type = nsString(t);
      // This type holds a property list of paths instead of bytes, so the paths are rebuilt as
      // file data and read back in the wanted format.
      if (t == kFilenames) {
        auto paths = arrayItems(send(item, "propertyListForType:", type));
        if (!paths) continue;
        std::vector<std::string> list;
        for (objc::ID p : *paths) list.push_back(goString(p));
        auto files = transfer::FileData(list);
        if (!files) return base::Fail(files.error());
        auto bytes = files->Read(f);
        if (!bytes) continue;
        reps.push_back(transfer::Bytes(f, *bytes));
        break;
      }
      const objc::ID data = send(item, "dataForType:", type);
      if (!data) continue;
      const auto length = static_cast<std::size_t>(sendInt(data, "length"));
      // Checked on the raw length before anything is copied; a representation of exactly the limit
      // still passes.
      if (length > kMaxClipboardRepresentation) return base::Fail(ErrRepresentationTooLarge);
      // The data's own bytes go into the representation with one copy; only a
      // conversion makes a string of its own (a representation may be 64 MiB).
      std::string_view bytes(length ? send(data, "bytes").ptr<const char>() : "", length);
      // Declared outside the branches because bytes may view it until the representation is made.
      std::string converted;
      if (t == kFileURL) {
        const auto path = filePathURLBytes(byteSpan(bytes));
        converted.assign(path.begin(), path.end());
        bytes = converted;
      }
      // Text in another encoding is decoded by the pasteboard; if it cannot give a string, the
      // next type is tried.
      if (f == transfer::kTextPlain && t != kUTF8Text) {
        const objc::ID text = send(item, "stringForType:", type);
        if (!text) continue;
        converted = goString(text);
        bytes = converted;
      } else if (f == "image/png" && t == kTIFF) {
        auto png = pngOfTIFF(data);
        if (!png) return base::Fail(ErrCannotConvertImage);
        converted.assign(png->begin(), png->end());
        bytes = converted;
      }
      reps.push_back(transfer::Bytes(f, bytes));
      break;
    }
  }
  return transfer::NewItem(std::move(reps));
}

// --- the operations ------------------------------------------------------------------

std::vector<std::string> Clipboard::AvailableFormats() {
  // Gives the raw pasteboard type names, unlike Formats, which maps and filters them.
  return withPool([] { return typeStrings(send(pasteboard(), "types")); });
}

void Clipboard::Clear() {
  withPool([] { clearPasteboardAndOwner(); });
}

// Clears the pasteboard only if it still holds this process's write, so contents that another
// program has put there since are left alone.
void Clipboard::Close() {
  withPool([] {
    if (auto owner = currentMacClipboard()) {
      send(pasteboard(), "clearContents");
      releaseClipboardSource(owner);
    }
  });
}

// Replaces the lazy promises with real bytes, so the contents no longer depend on the provider.
// With nothing of its own on the pasteboard it succeeds without doing anything.
base::Status Clipboard::Flush() {
  return withPool([]() -> base::Status {
    const auto owner = currentMacClipboard();
    if (!owner) return {};
    auto eager = owner->data.Materialize(owner->data.Formats());
    if (!eager) return base::Fail(eager.error());
    // Materializing may run code that changes the clipboard, so ownership is checked again before
    // the pasteboard is cleared; otherwise newer contents could be wiped out.
    if (currentMacClipboard() != owner) return base::Fail(platform::ErrClipboardChanged);
    std::vector<objc::ID> items;
    for (const auto& item : eager->Items()) {
      const objc::ID pi = autorelease(alloc("NSPasteboardItem"));
      for (const auto& t : macClipboardTypes(item)) {
        auto bytes = item.Read(macClipboardFormat(t));
        // A representation that cannot be read is dropped and the rest of the item is still
        // written.
        if (!bytes) continue;
        const std::string out = isURLType(t) ? firstLine(*bytes) : std::move(*bytes);
        send(pi, "setData:forType:", nsData(byteSpan(out)), nsString(t));
      }
      items.push_back(pi);
    }
    const objc::ID pb = pasteboard();
    send(pb, "clearContents");
    const bool written = sendBool(pb, "writeObjects:", nsArray(items));
    // Released even if the write failed, because the clear above has already removed the promised
    // contents. Afterwards the process no longer counts as the owner, and reads go through the
    // pasteboard.
    releaseClipboardSource(owner);
    if (!written) return base::Fail(ErrCannotPersistPasteboard);
    return {};
  });
}

std::vector<transfer::Format> Clipboard::Formats() {
  return withPool([] {
    // The process's own data answers directly, with its original formats and no mapping through
    // pasteboard types.
    if (auto owner = currentMacClipboard()) return owner->data.Formats();
    std::vector<transfer::Format> out;
    for (const auto& t : typeStrings(send(pasteboard(), "types"))) {
      auto f = listedFormat(t);
      if (!f) continue;
      addOnce(out, *f);
      // Matches macClipboardReadItem, which can serve a URI list from a file list.
      if (*f == transfer::kFileList) addOnce(out, transfer::kURIList);
    }
    return out;
  });
}

base::Result<transfer::Data> Clipboard::ReadData(const std::vector<transfer::Format>& formats) {
  return withPool([&]() -> base::Result<transfer::Data> {
    const objc::ID pb = pasteboard();
    // Taken before anything is read, so that a change at any later point shows up in the
    // comparison at the end.
    const std::int64_t before = sendInt(pb, "changeCount");
    // An empty request means every format now available.
    const std::vector<transfer::Format> wanted = formats.empty() ? Formats() : formats;
    if (wanted.empty()) return transfer::Data{};
    base::Result<transfer::Data> result;
    if (auto owner = currentMacClipboard()) {
      // Own data is read from the source itself and does not pass through the provider callbacks.
      result = owner->data.Materialize(wanted);
    } else {
      std::vector<transfer::Item> items;
      for (objc::ID pi : arrayItems(send(pb, "pasteboardItems")).value_or(std::vector<objc::ID>{})) {
        auto item = macClipboardReadItem(pi, wanted);
        if (!item) return base::Fail(item.error());
        // Items that carry none of the wanted formats are skipped; if all are, the read reports
        // ErrUnavailable.
        if (!item->Formats().empty()) items.push_back(std::move(*item));
      }
      if (items.empty()) {
        result = base::Fail(transfer::ErrUnavailable);
      } else {
        result = transfer::New(std::move(items));
      }
    }
    // A changed count overrides the result, since the items may mix old and new contents: a count
    // of 12 before and 13 now gives ErrClipboardChanged.
    if (sendInt(pb, "changeCount") != before) return base::Fail(platform::ErrClipboardChanged);
    return result;
  });
}

std::string Clipboard::ReadHTML() {
  return withPool([] { return goString(send(pasteboard(), "stringForType:", nsString("public.html"))); });
}

std::string Clipboard::ReadText() {
  return withPool([] { return goString(send(pasteboard(), "stringForType:", nsString(kUTF8Text))); });
}

// Prefers the PNG bytes as they are and converts TIFF only when there is no PNG; with neither, or
// a failed conversion, the result is empty.
platform::Bytes Clipboard::ReadImage() {
  return withPool([]() -> platform::Bytes {
    const objc::ID pb = pasteboard();
    if (auto png = goBytes(send(pb, "dataForType:", nsString("public.png")))) return *png;
    const objc::ID tiff = send(pb, "dataForType:", nsString(kTIFF));
    if (!tiff) return {};
    return pngOfTIFF(tiff).value_or(platform::Bytes{});
  });
}

base::Status Clipboard::WriteData(const transfer::Data& data, std::function<void()> onRelease) {
  return withPool([&]() -> base::Status {
    registerClipboardClass();
    // Writing empty data is a clear: no provider is made, and onRelease runs at once because
    // nothing is held.
    if (data.Formats().empty()) {
      clearPasteboardAndOwner();
      if (onRelease) onRelease();
      return {};
    }
    auto src = std::make_shared<Source>();
    src->data = data;
    src->released = std::move(onRelease);
    src->obj = alloc("RuviClipboardProvider");
    // Entered before the pasteboard learns of the provider, so a request made during writeObjects
    // already finds its source.
    sources()[src->obj] = src;
    std::vector<objc::ID> items;
    for (const auto& item : data.Items()) {
      const objc::ID pi = autorelease(alloc("NSPasteboardItem"));
      // Remembers which transfer item stands behind each pasteboard item; provideData looks it up
      // by this key.
      src->items[pi] = item;
      std::vector<objc::ID> types;
      for (const auto& t : macClipboardTypes(item)) types.push_back(nsString(t));
      // Only promises the types; the bytes are read when provideData is asked for them.
      send(pi, "setDataProvider:forTypes:", src->obj, nsArray(types));
      items.push_back(pi);
    }
    const objc::ID pb = pasteboard();
    send(pb, "clearContents");
    // The previous owner's release callback runs here, before the new write. Its contents are gone
    // even if that write is then refused.
    if (auto owner = g_owner) releaseClipboardSource(owner);
    if (!sendBool(pb, "writeObjects:", nsArray(items))) {
      src->released = nullptr;  // a refused write never calls back
      releaseClipboardSource(src);
      return base::Fail(ErrCannotWritePasteboard);
    }
    // Read after the clear and the write, so that this process's own changes do not look like
    // someone else's to currentMacClipboard.
    src->change = sendInt(pb, "changeCount");
    // The provider may have been finished during the write, which leaves obj null; a source
    // already released must not become the owner.
    if (src->obj) g_owner = src;
    return {};
  });
}

// The plain text alternative is the HTML source itself, tags included. A failed write is not
// reported.
void Clipboard::WriteHTML(const std::string& html) {
  (void)WriteData(transfer::New(transfer::NewItem(transfer::Bytes("text/html", html), transfer::Bytes("text/plain", html))),
                  nullptr);
}

// Tries to build an NSImage first, purely as validation, so bytes that are no image leave the
// clipboard untouched. The bytes are then written unchanged under image/png.
base::Status Clipboard::WriteImage(const platform::Bytes& png) {
  const bool image = withPool([&] {
    return static_cast<bool>(autorelease(send(send(class_("NSImage"), "alloc"), "initWithData:", nsData(png))));
  });
  if (!image) return base::Fail(platform::ErrInvalidImage);
  return WriteData(
      transfer::New(transfer::NewItem(
          transfer::Bytes("image/png", std::string_view(reinterpret_cast<const char*>(png.data()), png.size())))),
      nullptr);
}

void Clipboard::WriteText(const std::string& text) { (void)WriteData(transfer::TextData(text), nullptr); }

}  // namespace ruvi::darwin

namespace ruvi::darwin {

// Made on the first call and never destroyed, so the reference stays valid for the life of the
// process.
platform::Clipboard& Backend::Clipboard() {
  static auto* clipboard = new darwin::Clipboard;
  return *clipboard;
}

}  // namespace ruvi::darwin
