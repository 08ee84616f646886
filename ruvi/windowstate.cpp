#include "ruvi/windowstate.hpp"

#include <algorithm>
#include <cerrno>
#include <limits>
#include <mutex>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/files/open.hpp"
#include "base/jsonwrite.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "ruvi/app.hpp"
#include "ruvi/backend.hpp"
#include "ruvi/documents.hpp"
#include "ruvi/mainloop.hpp"
#include "ruvi/timer.hpp"
#include "ruvi/window.hpp"

namespace ruvi {

// A window's delayed geometry capture.
class windowTimer : public Timer {
 public:
  using Timer::Timer;
};

namespace {

// Geometry changes closer together than this make one capture.
constexpr auto stateDelay = std::chrono::milliseconds(300);

// The process-wide table; main thread only.
struct stateTable {
  WindowStates states;
  bool loaded = false;  // the store was asked
  bool dirty = false;   // changed since the last successful save
};

stateTable& table() {
  static stateTable* t = new stateTable;
  return *t;
}

std::mutex storeMu;
std::shared_ptr<WindowStateStore> customStore;  // none set in this system but by tests


bool fitsInt(std::int64_t v) {
  return v >= std::numeric_limits<int>::min() && v <= std::numeric_limits<int>::max();
}

// Whether the record can be handed to a window: a positive size, and every value
// representable in the backend's integer geometry.
bool applicable(const WindowState& s) {
  return s.Width > 0 && s.Height > 0 && fitsInt(s.X) && fitsInt(s.Y) && fitsInt(s.Width) && fitsInt(s.Height);
}

// The work area of the primary display; with several marked primary the last one
// decides, with none there is none.
std::optional<platform::Rect> primaryWorkArea(const std::vector<platform::Display>& displays) {
  std::optional<platform::Rect> wa;
  for (const auto& d : displays) {
    if (d.Primary) wa = d.WorkArea;
  }
  return wa;
}

// How many of the frame's points along one axis lie inside the work area's span
// (negative when they are apart). Wide arithmetic: saved values may be anything.
__int128 visible(std::int64_t pos, std::int64_t len, int waPos, int waLen) {
  __int128 end = std::min<__int128>(__int128(pos) + len, __int128(waPos) + waLen);
  return end - std::max<__int128>(waPos, pos);
}

// Reads one integer member; absent and null leave it as it is.
base::Status readInt(const nlohmann::json& obj, const char* key, std::int64_t& out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return {};
  if (it->is_number_integer()) {
    if (it->is_number_unsigned() && it->get<std::uint64_t>() > std::uint64_t(std::numeric_limits<std::int64_t>::max()))
      return base::Fail(base::Errorf("ruvi: window state {} out of range", base::Quote(key)));
    out = it->get<std::int64_t>();
    return {};
  }
  return base::Fail(base::Errorf("ruvi: window state {} is not an integer", base::Quote(key)));
}

base::Status readBool(const nlohmann::json& obj, const char* key, bool& out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return {};
  if (!it->is_boolean()) return base::Fail(base::Errorf("ruvi: window state {} is not a boolean", base::Quote(key)));
  out = it->get<bool>();
  return {};
}

}  // namespace

std::shared_ptr<WindowStateStore> windowStateStore() {
  std::lock_guard lock(storeMu);
  if (customStore) return customStore;
  return std::make_shared<stateFile>();
}

base::Result<std::string> stateFile::path() const { return dataFilePath("window-state.json"); }

base::Result<std::optional<WindowStates>> stateFile::LoadWindowStates() {
  // Read in the user-data folder held (App.Folder), where the saves are made too.
  auto text = readDataFile("window-state.json", internal::kMaxWindowStateFile);
  if (!text) {
    if (text.error().code == ENOENT) return std::optional<WindowStates>();
    return base::Fail(text.error().AsError());
  }
  return internal::parseWindowStates(*text);
}

base::Status stateFile::SaveWindowStates(WindowStates states) {
  auto at = dataFileOf("window-state.json");
  if (!at) return base::Fail(at.error());
  // Replaced whole through a fresh temporary file of a name of its own, so nothing
  // left in the folder (a link or a second name of a file elsewhere, a leftover of a
  // crash, another instance's save) is written through or stops the save; the file
  // keeps its mode. A table longer than the reader takes is not written: a few
  // hundred bytes a window make that a table of keys no window of the program has,
  // and dropping windows' places to fit would be a guess.
  return writeAppText(at->path, internal::windowStatesJSON(states), internal::kMaxWindowStateFile, 0644,
                      at->folder.get());
}

void loadWindowStates() {
  auto& t = table();
  if (t.loaded) return;
  t.loaded = true;
  auto got = windowStateStore()->LoadWindowStates();
  if (got && *got) t.states = std::move(**got);
  else if (!got) base::Debugf("ruvi: window states not read: {}", got.error().Message());
}

void saveWindowStates() {
  auto& t = table();
  if (!t.dirty) return;
  // A failed save stays dirty, so the next one tries again; windows keep working.
  if (auto st = windowStateStore()->SaveWindowStates(t.states); st) t.dirty = false;
  else base::Debugf("ruvi: window states not saved: {}", st.error().Message());
}

void restoreWindowState(const std::string& key, platform::WindowOptions& po) {
  loadWindowStates();
  auto& t = table();
  auto it = t.states.find(key);
  if (it == t.states.end() || !applicable(it->second)) return;
  const WindowState s = it->second;
  auto displays = backend().Screen().Displays();
  po.UseContentSize = false;  // the record holds a frame size
  po.Maximized = s.Maximized;
  po.FullScreen = s.FullScreen;
  // Enough of the frame must show on one display to be grabbed again.
  const auto needW = std::min<std::int64_t>(s.Width, 100), needH = std::min<std::int64_t>(s.Height, 50);
  for (const auto& d : displays) {
    const auto& wa = d.WorkArea;
    if (visible(s.X, s.Width, wa.X, wa.Width) >= needW && visible(s.Y, s.Height, wa.Y, wa.Height) >= needH) {
      po.X = int(s.X), po.Y = int(s.Y), po.Width = int(s.Width), po.Height = int(s.Height);
      po.Center = false;
      return;
    }
  }
  // The display it was on is gone: centred at its size, no larger than the primary
  // display's work area.
  po.Width = int(s.Width), po.Height = int(s.Height);
  if (auto wa = primaryWorkArea(displays)) {
    po.Width = std::min(po.Width, wa->Width);
    po.Height = std::min(po.Height, wa->Height);
  }
  po.Center = true;
}

void Window::initState(const platform::WindowOptions& po) {
  loadWindowStates();
  auto& t = table();
  if (t.states.contains(stateKey) || (!po.Maximized && !po.FullScreen)) {
    captureState();
    return;
  }
  // Created maximized or full screen with nothing saved: remember the frame the
  // options describe, for leaving that state in a later run.
  WindowState s{.X = po.X, .Y = po.Y, .Width = po.Width, .Height = po.Height,
                .Maximized = po.Maximized, .FullScreen = po.FullScreen};
  if (po.Center) {
    if (auto wa = primaryWorkArea(backend().Screen().Displays())) {
      s.X = wa->X + (std::int64_t(wa->Width) - po.Width) / 2;
      s.Y = wa->Y + (std::int64_t(wa->Height) - po.Height) / 2;
    }
  }
  t.states[stateKey] = s;
  t.dirty = true;
}

void Window::stateChanged() {
  if (stateKey.empty()) return;
  if (!stateTimer) {
    std::weak_ptr<Window> weak = weak_from_this();
    stateTimer = std::make_shared<windowTimer>([weak] {
      if (auto w = weak.lock()) postMain([w] { w->captureState(); });
    });
  }
  stateTimer->Reset(stateDelay);
}

void Window::captureState() {
  if (stateKey.empty() || !native) return;
  loadWindowStates();
  auto& t = table();
  WindowState s;
  if (auto it = t.states.find(stateKey); it != t.states.end()) s = it->second;
  s.Maximized = native->IsMaximized();
  s.FullScreen = native->IsFullScreen();
  if (!s.Maximized && !s.FullScreen && !native->IsMinimized()) {
    auto b = native->Bounds();
    if (b.Width > 0 && b.Height > 0) s.X = b.X, s.Y = b.Y, s.Width = b.Width, s.Height = b.Height;
  }
  if (s.Width <= 0 || s.Height <= 0) return;
  if (auto it = t.states.find(stateKey); it != t.states.end() && it->second == s) return;
  t.states[stateKey] = s;
  t.dirty = true;
}

void Window::closeState() {
  if (stateTimer) {
    stateTimer->Stop();
    stateTimer.reset();
  }
  captureState();
  saveWindowStates();
}

namespace internal {

std::string windowStatesJSON(const WindowStates& states) {
  base::JSONWriter w("  ");
  w.BeginObject();
  for (const auto& [key, s] : states) {  // std::map: ascending byte order of the keys
    w.Key(key);
    w.BeginObject();
    w.Key("x"), w.Int(s.X);
    w.Key("y"), w.Int(s.Y);
    w.Key("width"), w.Int(s.Width);
    w.Key("height"), w.Int(s.Height);
    if (s.Maximized) w.Key("maximized"), w.Bool(true);
    if (s.FullScreen) w.Key("fullScreen"), w.Bool(true);
    w.EndObject();
  }
  w.EndObject();
  return w.Take();
}

base::Result<std::optional<WindowStates>> parseWindowStates(std::string_view text) {
  auto doc = nlohmann::json::parse(text, nullptr, false);
  if (doc.is_discarded()) return base::Fail("ruvi: window state file is not valid JSON");
  if (doc.is_null()) return std::optional<WindowStates>();
  if (!doc.is_object()) return base::Fail("ruvi: window state file does not hold an object");
  WindowStates out;
  for (const auto& [key, v] : doc.items()) {
    WindowState s;
    if (!v.is_null()) {
      if (!v.is_object()) return base::Fail(base::Errorf("ruvi: window state {} is not an object", base::Quote(key)));
      for (auto st : {readInt(v, "x", s.X), readInt(v, "y", s.Y), readInt(v, "width", s.Width),
                      readInt(v, "height", s.Height), readBool(v, "maximized", s.Maximized),
                      readBool(v, "fullScreen", s.FullScreen)}) {
        if (!st) return base::Fail(st.error());
      }
    }
    out[key] = s;
  }
  return std::optional<WindowStates>(std::move(out));
}

void setWindowStateStore(std::shared_ptr<WindowStateStore> store) {
  std::lock_guard lock(storeMu);
  customStore = std::move(store);
}

void resetWindowStates() { table() = stateTable{}; }

std::optional<WindowStates> windowStatesNow() {
  auto& t = table();
  if (!t.loaded) return std::nullopt;
  return t.states;
}

bool windowStatesDirty() { return table().dirty; }

}  // namespace internal

}  // namespace ruvi
