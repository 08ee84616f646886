// AppKit stand-in: NSPasteboard's general and drag pasteboards over the desktop's shared
// ones, and NSPasteboardItem. This application's items may promise types to a data provider
// (NSPasteboardItemDataProvider); whoever reads such a type gets what the provider sets,
// the provider running on the main thread (a reader on another thread waits for it).
// When the contents are replaced, each provider of the old ones hears
// "pasteboardFinishedWithDataProvider:" on a later turn of the main run loop.
#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/utf8.hpp"
#include "standin/AppKit/internal.hpp"
#include "standin/CoreFoundation/cf.hpp"
#include "standin/desktop/desktop.h"

namespace {

struct Entry {
  // An empty string in bytes is real data of length 0, which is not the same as having no bytes.
  std::string type;
  std::optional<std::string> bytes;  // none: promised to the provider
};

// An item being written keeps its types here; a written or read item is bound to a
// desktop item of one generation of the pasteboard (its change count).
struct ItemState {
  // Answers reads until the item is bound; after that ItemData and ItemTypes go to the desktop
  // instead.
  std::vector<Entry> entries;
  id provider = nullptr;  // retained
  // Set when the item is written or made for reading, and not cleared again, so an item belongs to
  // one generation of one pasteboard for good.
  bool bound = false;
  int board = zrd_board_general;
  int64_t change = 0;
  size_t index = 0;
  ~ItemState() {
    if (provider) objc_release(provider);
  }
};
objc::Slot<ItemState> itemState;

Class g_itemClass = nullptr;
id g_board = nullptr, g_dragBoard = nullptr;

// Which desktop pasteboard an NSPasteboard shows.
struct BoardState {
  int board = zrd_board_general;
};
objc::Slot<BoardState> boardState;
// No pasteboard object counts as the general one. BoardObject goes the other way.
int BoardOf(id pb) { return pb ? boardState(pb).board : zrd_board_general; }
id BoardObject(int board) { return board == zrd_board_drag ? g_dragBoard : g_board; }

// Takes over the reference of a create call. Null passes through, so a failed creation becomes
// nil.
id Autoreleased(CFTypeRef obj) { return obj ? objc_autorelease(objc::AsId(obj)) : nullptr; }
id Str(std::string_view s) { return Autoreleased(cf::MakeString(s)); }
id Data(std::string_view b) {
  // CFDataCreate copies the bytes, so the view may go stale as soon as this returns.
  return Autoreleased(CFDataCreate(nullptr, reinterpret_cast<const uint8_t*>(b.data()), static_cast<CFIndex>(b.size())));
}
id Array(const std::vector<id>& v) {
  std::vector<const void*> values(v.begin(), v.end());
  return Autoreleased(CFArrayCreate(nullptr, values.data(), static_cast<CFIndex>(values.size()), &kCFTypeArrayCallBacks));
}
// Asks by message, so any object that answers "count" and "objectAtIndex:" will do. The elements
// are borrowed from it.
std::vector<id> Items(id array) {
  std::vector<id> out;
  if (!array) return out;
  const auto n = objc::Send<unsigned long>(array, "count");
  for (unsigned long i = 0; i < n; ++i) out.push_back(objc::Send(array, "objectAtIndex:", i));
  return out;
}
std::string Bytes(id data) {
  auto d = reinterpret_cast<CFDataRef>(data);
  return std::string(reinterpret_cast<const char*>(CFDataGetBytePtr(d)), static_cast<size_t>(CFDataGetLength(d)));
}

// An item bound at change count 7 stops being current once the count reads 8. Its reads then give
// nothing instead of the newer contents.
bool Current(const ItemState& st) { return st.bound && zrd_board_change_count(st.board) == st.change; }

// The bytes of a type of a desktop item, as this application reads them.
// The desktop's answer, valid until this thread's next read of a pasteboard.
std::optional<std::string_view> ReadTypeView(int board, size_t item, const std::string& type) {
  const uint8_t* bytes = nullptr;
  size_t length = 0;
  const bool found = zrd_board_data(board, item, type.c_str(), &bytes, &length) != 0;
  // Noted for the general pasteboard even when the type was not found; reads of the drag
  // pasteboard are not noted.
  if (board == zrd_board_general) zrd_pasteboard_note_read();
  if (!found) return std::nullopt;
  // No copy is made here, so the caller must use or copy the bytes before this thread reads a
  // pasteboard again.
  return std::string_view(reinterpret_cast<const char*>(bytes), length);
}

// Copies the bytes, so the result outlives the next read.
std::optional<std::string> ReadType(int board, size_t item, const std::string& type) {
  const auto b = ReadTypeView(board, item, type);
  return b ? std::optional<std::string>(*b) : std::nullopt;
}

std::vector<std::string> TypesOf(int board, size_t item) {
  std::vector<std::string> out;
  // The desktop gives no count; a null name ends the list.
  for (size_t n = 0;; ++n) {
    const char* t = zrd_board_type(board, item, n);
    if (!t) break;
    out.emplace_back(t);
  }
  return out;
}

std::optional<std::string> ItemData(id self, const std::string& type) {
  ItemState& st = itemState(self);
  if (st.bound) return Current(st) ? ReadType(st.board, st.index, type) : std::nullopt;
  for (const Entry& e : st.entries) {
    // A type still promised returns no bytes here: the provider is not asked before the item is
    // written.
    if (e.type == type) return e.bytes;
  }
  return std::nullopt;
}

// UTF-16 text in the byte order its mark gives, else in order (little-endian for the
// platform's own type, big-endian for the external one).
std::optional<std::string> FromUTF16(std::string_view b, bool bigEndian) {
  // UTF-16 units take two bytes each, so an odd length cannot be such text.
  if (b.size() % 2) return std::nullopt;
  if (b.size() >= 2) {
    const auto b0 = static_cast<unsigned char>(b[0]), b1 = static_cast<unsigned char>(b[1]);
    // A mark at the start overrides the order passed in and is removed, so it does not end up in
    // the text.
    if (b0 == 0xFF && b1 == 0xFE) {
      bigEndian = false;
      b.remove_prefix(2);
    } else if (b0 == 0xFE && b1 == 0xFF) {
      bigEndian = true;
      b.remove_prefix(2);
    }
  }
  std::u16string units;
  for (size_t i = 0; i < b.size(); i += 2) {
    // The bytes 41 00 in little-endian order give hi 00 and lo 41, the unit 0x0041, "A"; in
    // big-endian order 00 41 gives the same.
    const auto hi = static_cast<unsigned char>(b[bigEndian ? i : i + 1]);
    const auto lo = static_cast<unsigned char>(b[bigEndian ? i + 1 : i]);
    units.push_back(static_cast<char16_t>(hi << 8 | lo));
  }
  return base::utf8::FromUTF16(units);
}

id StringOf(const std::optional<std::string>& bytes, std::string_view type) {
  if (!bytes) return nullptr;
  if (type == "public.utf16-plain-text") {
    auto s = FromUTF16(*bytes, false);
    return s ? Str(*s) : nullptr;
  }
  if (type == "public.utf16-external-plain-text") {
    auto s = FromUTF16(*bytes, true);
    return s ? Str(*s) : nullptr;
  }
  return Str(*bytes);  // nil when the bytes are not UTF-8
}

// "NSFilenamesPboardType": the paths, one a line.
id PropertyListOf(const std::optional<std::string>& bytes, std::string_view type) {
  if (!bytes || type != "NSFilenamesPboardType") return nullptr;
  std::vector<id> paths;
  std::string_view rest = *bytes;
  while (!rest.empty()) {
    // "/a\n/b\n" gives "/a" and "/b": the last newline leaves nothing to read, and empty lines are
    // skipped. Without a newline the rest is one line.
    const size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    if (!line.empty()) paths.push_back(Str(line));
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
  }
  return Array(paths);
}

// --- the main thread's part ----------------------------------------------------------

struct Job {
  // Shared by the waiting reader and the main thread, so it lives until both have let go, also
  // when the reader gives up. The lock in Main guards done and result.
  id item = nullptr;
  std::string type;
  bool done = false;
  int result = 0;
};

struct Main {
  // Guards the three lists below and the outcome of the jobs. The source is set once at
  // registration and read without the lock.
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::shared_ptr<Job>> jobs;
  std::vector<id> finished;  // providers to tell, retained
  std::vector<id> held;      // written items with promises, retained
  CFRunLoopSourceRef source = nullptr;
};
Main& M() {
  // Allocated once and not freed, so a hook that is called while the process exits still finds it.
  static auto* m = new Main;
  return *m;
}

// Main thread only. The provider answers by sending "setData:forType:" to the item, and SetData
// passes the bytes to the desktop. The result 1 means that a provider was asked, not that it set
// anything.
int ProvideNow(id item, const std::string& type) {
  id provider = itemState(item).provider;
  if (!provider) return 0;
  void* pool = objc_autoreleasePoolPush();
  objc::Send<void>(provider, "pasteboard:item:provideDataForType:", BoardObject(itemState(item).board), item,
                   Str(type));
  objc_autoreleasePoolPop(pool);
  return 1;
}

// The signal alone would not rouse a sleeping loop. Neither call takes the lock, so Provide may
// call this while holding it.
void Nudge() {
  CFRunLoopSourceSignal(M().source);
  CFRunLoopWakeUp(CFRunLoopGetMain());
}

// The main loop's turn: promised types others wait for, then the finished notices.
void Perform(void*) {
  Main& m = M();
  for (;;) {
    std::shared_ptr<Job> job;
    {
      std::lock_guard lk(m.mu);
      if (m.jobs.empty()) break;
      job = m.jobs.front();
      m.jobs.pop_front();
    }
    // Called without the lock: the provider may replace the contents, which can lead to Finished,
    // and that takes the same mutex.
    const int r = ProvideNow(job->item, job->type);
    {
      std::lock_guard lk(m.mu);
      job->result = r;
      // Set under the lock, so the reader cannot miss it between testing done and going to sleep.
      job->done = true;
    }
    // Several readers may wait on the one condition variable, each for its own job, so all are
    // woken.
    m.cv.notify_all();
  }
  std::vector<id> tell;
  {
    std::lock_guard lk(m.mu);
    // Swapped out so that the providers are called without the lock. One that finishes meanwhile
    // goes into the emptied list, and Finished signals the source again.
    tell.swap(m.finished);
  }
  void* pool = objc_autoreleasePoolPush();
  for (id provider : tell) {
    // The method is optional in the protocol, so a provider without it is just released.
    if (class_respondsToSelector(object_getClass(provider), objc::Sel("pasteboardFinishedWithDataProvider:"))) {
      objc::Send<void>(provider, "pasteboardFinishedWithDataProvider:", g_board);
    }
    objc_release(provider);
  }
  objc_autoreleasePoolPop(pool);
}

int Provide(uintptr_t promise, size_t, const char* type) {
  // The promise is the item's address, as WriteToBoard handed it to the desktop.
  id item = reinterpret_cast<id>(promise);
  // On the main thread the provider is called directly; waiting there would block the very loop
  // that has to run the job.
  if (pthread_main_np()) return ProvideNow(item, type);
  auto job = std::make_shared<Job>();
  job->item = objc_retain(item);  // a clear may drop the pasteboard's own reference meanwhile
  job->type = type;
  Main& m = M();
  int result = 0;
  {
    std::unique_lock lk(m.mu);
    m.jobs.push_back(job);
    Nudge();
    // Waiting gives up the lock, so Perform can take the job and report back. The test covers a
    // wakeup meant for another reader.
    if (m.cv.wait_for(lk, std::chrono::seconds(10), [&] { return job->done; })) {
      result = job->result;
    } else {
      // Keeps Perform from running a job nobody waits for. If it has taken the job already, there
      // is nothing to erase, and the reader still returns 0.
      std::erase(m.jobs, job);  // the main loop is not turning: nothing is provided
    }
  }
  objc_release(job->item);
  return result;
}

void Finished(const uintptr_t* promises, size_t count) {
  Main& m = M();
  std::vector<id> drop;
  {
    std::lock_guard lk(m.mu);
    for (size_t i = 0; i < count; ++i) {
      id item = reinterpret_cast<id>(promises[i]);
      auto it = std::find(m.held.begin(), m.held.end(), item);
      // An item is held once however many types it promised. If its address comes three times, the
      // first one takes it off the list and the other two are skipped.
      if (it == m.held.end()) continue;
      m.held.erase(it);
      drop.push_back(item);
      id provider = itemState(item).provider;
      // A provider that served several items is queued once, so it hears one notice for them.
      if (provider && std::find(m.finished.begin(), m.finished.end(), provider) == m.finished.end()) {
        m.finished.push_back(objc_retain(provider));
      }
    }
  }
  // Released after the lock is dropped: the last release destroys the item and lets go of its
  // provider, whose own cleanup may come back to the pasteboard.
  for (id item : drop) objc_release(item);
  Nudge();
}

// --- NSPasteboardItem ----------------------------------------------------------------

id ItemTypes(id self, SEL) {
  ItemState& st = itemState(self);
  std::vector<id> out;
  if (st.bound) {
    // An item whose contents were replaced answers an empty array, not nil.
    if (Current(st)) {
      for (const auto& t : TypesOf(st.board, st.index)) out.push_back(Str(t));
    }
  } else {
    for (const Entry& e : st.entries) out.push_back(Str(e.type));
  }
  return Array(out);
}

// Finds or adds the type's entry, so a type appears once and keeps its place. The reference holds
// only until another entry is added, since the vector may move.
Entry& EntryFor(ItemState& st, std::string type) {
  for (Entry& e : st.entries) {
    if (e.type == type) return e;
  }
  st.entries.push_back({std::move(type), std::nullopt});
  return st.entries.back();
}

signed char SetDataProvider(id self, SEL, id provider, id types) {
  ItemState& st = itemState(self);
  // A bound item is refused, because its promises are handed to the desktop when it is written.
  if (!provider || st.bound) return 0;
  if (st.provider != provider) {
    if (st.provider) objc_release(st.provider);
    st.provider = objc_retain(provider);
  }
  // Clearing the bytes turns data set earlier for the type back into a promise.
  for (id t : Items(types)) EntryFor(st, cf::Text(reinterpret_cast<CFTypeRef>(t))).bytes.reset();
  return 1;
}

signed char SetData(id self, SEL, id data, id type) {
  if (!data || !type) return 0;
  ItemState& st = itemState(self);
  const std::string name = cf::Text(reinterpret_cast<CFTypeRef>(type));
  const std::string bytes = Bytes(data);
  EntryFor(st, name).bytes = bytes;
  // This is how a provider delivers: the item is already written, so the bytes go on to the
  // desktop. If the contents have been replaced since, the answer is NO.
  if (st.bound) {
    if (!Current(st)) return 0;
    return zrd_board_set_data(st.board, st.index, name.c_str(), bytes.data(), bytes.size()) ? 1 : 0;
  }
  return 1;
}

std::string TypeText(id type) { return cf::Text(reinterpret_cast<CFTypeRef>(type)); }

id ItemDataForType(id self, SEL, id type) {
  ItemState& st = itemState(self);
  if (st.bound) {
    // From the desktop's answer straight into the data: a type may hold 64 MiB.
    if (!Current(st)) return nullptr;
    const auto b = ReadTypeView(st.board, st.index, TypeText(type));
    return b ? Data(*b) : nullptr;
  }
  auto b = ItemData(self, TypeText(type));
  return b ? Data(*b) : nullptr;
}
id ItemStringForType(id self, SEL, id type) {
  const std::string t = TypeText(type);
  return StringOf(ItemData(self, t), t);
}
id ItemPropertyList(id self, SEL, id type) {
  const std::string t = TypeText(type);
  return PropertyListOf(ItemData(self, t), t);
}

// An item for reading: it has no entries or provider, just its place in one generation of the
// pasteboard.
id BoundItem(int board, int64_t change, size_t index) {
  id item = class_createInstance(g_itemClass, 0);
  ItemState& st = itemState(item);
  st.bound = true;
  st.board = board;
  st.change = change;
  st.index = index;
  return objc_autorelease(item);
}

// --- NSPasteboard --------------------------------------------------------------------

signed char WriteObjects(id self, SEL, id objects) {
  const std::vector<id> items = Items(objects);
  // The order of the tests matters: a refusal is asked for only when the write goes to the general
  // pasteboard.
  if (BoardOf(self) == zrd_board_general && zrd_pasteboard_take_refusal()) return 0;
  // Adds to what is there; the contents are emptied by "clearContents", not by writing.
  appkit::WriteToBoard(BoardOf(self), items);
  return 1;
}

id BoardTypes(id self, SEL) {
  const int board = BoardOf(self);
  std::vector<std::string> seen;
  const size_t n = zrd_board_item_count(board);
  for (size_t i = 0; i < n; ++i) {
    for (auto& t : TypesOf(board, i)) {
      // Keeps the order of first appearance: items with types a, b and b, c give a, b, c.
      if (std::find(seen.begin(), seen.end(), t) == seen.end()) seen.push_back(std::move(t));
    }
  }
  std::vector<id> out;
  for (const auto& t : seen) out.push_back(Str(t));
  return Array(out);
}

id BoardItems(id self, SEL) {
  const int board = BoardOf(self);
  // Read before the items are counted. If the contents are replaced in between, the items come out
  // stale rather than bound to the wrong contents.
  const int64_t change = zrd_board_change_count(board);
  std::vector<id> out;
  const size_t n = zrd_board_item_count(board);
  for (size_t i = 0; i < n; ++i) out.push_back(BoundItem(board, change, i));
  return Array(out);
}

// The bytes of the first item that has the type.
std::optional<std::string> BoardData(id self, const std::string& type) {
  const int board = BoardOf(self);
  const size_t n = zrd_board_item_count(board);
  for (size_t i = 0; i < n; ++i) {
    const auto types = TypesOf(board, i);
    // The list of types is searched first, so items without the type are not read. The first item
    // that has it decides, even if its read gives nothing.
    if (std::find(types.begin(), types.end(), type) != types.end()) return ReadType(board, i, type);
  }
  return std::nullopt;
}

}  // namespace

namespace appkit {

id DragPasteboard() { return g_dragBoard; }

void WriteToBoard(int board, const std::vector<id>& items) {
  // Read once, so the items share a generation. This relies on adding items leaving the count
  // alone; otherwise they would be stale at once.
  const int64_t change = zrd_board_change_count(board);
  for (id item : items) {
    ItemState& st = itemState(item);
    const size_t index = zrd_board_add_item(board);
    bool promised = false;
    for (const Entry& e : st.entries) {
      if (e.bytes) {
        zrd_board_set_data(board, index, e.type.c_str(), e.bytes->data(), e.bytes->size());
      } else if (st.provider) {
        // The desktop gets a bare address, which holds no reference; the retain into held below
        // keeps it valid until Finished.
        zrd_board_promise(board, index, e.type.c_str(), reinterpret_cast<uintptr_t>(item));
        promised = true;
      }
    }
    st.bound = true;
    st.board = board;
    st.change = change;
    st.index = index;
    // An item with all its bytes needs no holding, as the desktop will not come back to it.
    if (promised) {
      std::lock_guard lk(M().mu);
      M().held.push_back(objc_retain(item));
    }
  }
}

}  // namespace appkit

namespace {

__attribute__((constructor)) void RegisterPasteboard() {
  objc::DeclareProtocol("NSPasteboardItemDataProvider");
  objc::DeclareProtocol("NSPasteboardWriting");
  g_itemClass = objc::ClassDef("NSPasteboardItem")
                    .State(itemState)
                    .Conforms("NSPasteboardWriting")
                    .Method("types", ItemTypes)
                    .Method("setDataProvider:forTypes:", SetDataProvider)
                    .Method("setData:forType:", SetData)
                    .Method("dataForType:", ItemDataForType)
                    .Method("stringForType:", ItemStringForType)
                    .Method("propertyListForType:", ItemPropertyList)
                    .Register();
  Class board =
      objc::ClassDef("NSPasteboard")
          .State(boardState)
          .ClassMethod("generalPasteboard", +[](Class, SEL) { return g_board; })
          .ClassMethod("pasteboardWithName:",
                       +[](Class, SEL, id name) {
                         // Any name but the drag pasteboard's gives the general one.
                         return cf::Text(reinterpret_cast<CFTypeRef>(name)) == "Apple CFPasteboard drag" ? g_dragBoard
                                                                                                        : g_board;
                       })
          .Method("name", +[](id self, SEL) {
            return Str(BoardOf(self) == zrd_board_drag ? "Apple CFPasteboard drag" : "Apple CFPasteboard general");
          })
          .Method("changeCount", +[](id self, SEL) -> long { return zrd_board_change_count(BoardOf(self)); })
          .Method("clearContents", +[](id self, SEL) -> long { return zrd_board_clear(BoardOf(self)); })
          .Method("writeObjects:", WriteObjects)
          .Method("types", BoardTypes)
          .Method("pasteboardItems", BoardItems)
          .Method("dataForType:",
                  +[](id self, SEL, id type) -> id {
                    auto b = BoardData(self, TypeText(type));
                    return b ? Data(*b) : nullptr;
                  })
          .Method("stringForType:",
                  +[](id self, SEL, id type) -> id {
                    const std::string t = TypeText(type);
                    return StringOf(BoardData(self, t), t);
                  })
          .Method("propertyListForType:",
                  +[](id self, SEL, id type) -> id {
                    const std::string t = TypeText(type);
                    return PropertyListOf(BoardData(self, t), t);
                  })
          .Register();
  g_board = class_createInstance(board, 0);
  // The class methods hand these two objects out without a retain, so they have to outlive any
  // release by a caller.
  objc::MakeImmortal(g_board);
  g_dragBoard = class_createInstance(board, 0);
  boardState(g_dragBoard).board = zrd_board_drag;
  objc::MakeImmortal(g_dragBoard);
  CFRunLoopSourceContext ctx{};
  ctx.perform = Perform;
  M().source = CFRunLoopSourceCreate(nullptr, 0, &ctx);
  CFRunLoopAddSource(CFRunLoopGetMain(), M().source, kCFRunLoopCommonModes);
  // Connected last, because both hooks may call Nudge, which needs the source to exist.
  zrd_pasteboard_set_hooks(Provide, Finished);
}

}  // namespace
