// The virtual desktop's state and its one lock, resets, and the scenario a test
// loads (ZR_DESKTOP_SCENARIO, or zrd_load_scenario): displays, applications and their
// elements, the pointer, the modifiers and the settings of the machine. The parts of
// the desktop are in the files beside this one.
#include "standin/desktop/state.hpp"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "standin/desktop/panels.h"
#include "standin/desktop/desktop.h"
#include "standin/desktop/internal.hpp"

using zrd::State;
using zrd::D;
using zrd::Clear;
using zrd::Mutex;

namespace {

// Owns the single Desktop object and builds it from a JSON scenario. State() returns the object as
// it is; D() first loads the scenario named in the environment, once per process. The loader
// empties the desktop and then makes the same zrd_ calls a test would make, so their checks apply
// to scenarios too, and a value they refuse mostly becomes an exception that ends the load. The
// lookup helpers (FindDisplay, FindElement, FindApp, Deepest) take no lock and return what they
// find in the live state, so their callers must hold Mutex() while they use it.
zrd_window_factory windowFactory = nullptr;

// Every call holds mu (recursive: the scenario loader calls the public functions).
std::recursive_mutex mu;

bool started = false;  // the scenario of the environment was looked at

using nlohmann::json;

// A value of the wrong type counts as missing: "scale": "2" is a string, so the default is used
// without an error.
double Num(const json& j, const char* key, double def) {
  auto it = j.find(key);
  return it != j.end() && it->is_number() ? it->get<double>() : def;
}

std::string Str(const json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Adds each element before its children, because a child needs its parent's id. Ids therefore run
// depth first: A with children B and C, followed by a sibling D, get 1, 2, 3 and 4. Bad input
// throws, and zrd_load_scenario catches it.
void AddElements(int32_t pid, uint64_t parent, const json& list) {
  if (!list.is_array()) throw std::runtime_error("\"elements\" and \"children\" are arrays");
  for (const auto& e : list) {
    auto f = e.value("frame", std::vector<double>{0, 0, 0, 0});
    if (f.size() != 4) throw std::runtime_error("\"frame\" is [x, y, w, h]");
    uint64_t id = zrd_add_element(pid, parent, Str(e, "role").c_str(), f[0], f[1], f[2], f[3]);
    for (const char* attr : {"AXSubrole", "AXTitle", "AXValue"}) {
      // Derives the JSON key from the attribute name by dropping "AX" and lowering the first
      // letter: "AXTitle" becomes "title".
      std::string key = attr + 2;
      key[0] = char(std::tolower(key[0]));
      // An absent key leaves the attribute unset, so reading it answers 0; a key with an empty
      // string sets it to "".
      if (e.contains(key)) zrd_set_text(id, attr, Str(e, key.c_str()).c_str());
    }
    zrd_set_delay(id, Num(e, "delay", 0));
    if (auto it = e.find("errors"); it != e.end())
      for (auto& [attr, code] : it->items()) zrd_set_error(id, attr.c_str(), code.get<int32_t>());
    // Must come after the texts above, since the range is checked against the element's value.
    if (auto it = e.find("selection"); it != e.end()) {
      auto r = it->get<std::vector<int64_t>>();
      if (r.size() != 2 || !zrd_set_selection(id, r[0], r[1]))
        throw std::runtime_error("\"selection\" is [location, length] inside the value");
    }
    if (auto it = e.find("mode"); it != e.end()) {
      static const std::map<std::string, int> modes = {{"normal", zrd_field_normal},
                                                       {"ignoresWrites", zrd_field_ignores_writes},
                                                       {"valueUnreadable", zrd_field_value_unreadable}};
      // A mode that is not a string is looked up as "", which is not in the table, and so is
      // rejected like an unknown name.
      auto m = modes.find(it->is_string() ? it->get<std::string>() : "");
      if (m == modes.end()) throw std::runtime_error("\"mode\" is normal, ignoresWrites or valueUnreadable");
      zrd_set_field_mode(id, m->second);
    }
    // Called only when the key is there, so an element without it keeps its initial advance.
    if (e.contains("advance")) zrd_set_advance(id, Num(e, "advance", 8));
    if (e.contains("lineHeight")) zrd_set_line_height(id, Num(e, "lineHeight", 0));
    if (e.value("focused", false)) zrd_set_focus(id);
    if (auto it = e.find("children"); it != e.end()) AddElements(pid, id, *it);
  }
}

}  // namespace

namespace zrd {

Desktop& State() {
  static Desktop* d = new Desktop;  // never destroyed: stand-ins may call in at exit
  return *d;
}

// Call it with the mutex held: started is a plain bool, and the load it may trigger changes the
// whole state.
Desktop& D() {
  if (!started) {
    // Set before the load, because the loader's own calls come back through D() and would start
    // the load again.
    started = true;
    const char* path = std::getenv("ZR_DESKTOP_SCENARIO");
    // A scenario that fails to load is reported on stderr and not tried again; the program goes on
    // with an empty desktop.
    if (path && *path && zrd_load_scenario(path) != 0) {
      std::fprintf(stderr, "desktop: %s\n", State().error.c_str());
    }
  }
  return State();
}

Display* FindDisplay(uint32_t id) {
  for (auto& d : State().displays)
    if (d.id == id) return &d;
  return nullptr;
}

// Ids count from 1, so id 1 is index 0, and 0 or an id past the end gives null.
Element* FindElement(uint64_t id) {
  auto& els = State().elements;
  if (id == 0 || id > els.size()) return nullptr;
  return &els[id - 1];
}

App* FindApp(int32_t pid) {
  for (auto& a : State().apps)
    if (a.pid == pid) return &a;
  return nullptr;
}

// The left and top edges belong to the frame, the right and bottom ones do not. For {0, 0, 100,
// 50} the point (0, 0) is inside and (100, 10) is outside, so frames side by side never both claim
// a point, and an empty frame holds none.
bool Contains(const double* f, double x, double y) {
  return x >= f[0] && y >= f[1] && x < f[0] + f[2] && y < f[1] + f[3];
}

uint64_t Deepest(const std::vector<uint64_t>& ids, double x, double y) {
  // Later siblings lie on top of earlier ones.
  for (auto it = ids.rbegin(); it != ids.rend(); ++it) {
    Element* e = FindElement(*it);
    // A miss skips the whole subtree: a child that sticks out of its parent's frame cannot be hit
    // there.
    if (!Contains(e->frame, x, y)) continue;
    uint64_t inner = Deepest(e->children, x, y);
    // The topmost sibling holding the point settles the search, with itself when none of its
    // children is hit. Siblings beneath it are not tried.
    return inner ? inner : *it;
  }
  return 0;
}

// Lives outside Desktop, so Clear raises it instead of wiping it. Comparing it with an earlier
// reading tells whether the state was replaced in between.
uint64_t resets = 0;

// Replaces the whole state with a fresh one. The caller holds the mutex.
void Clear() {
  ++resets;
  zrd::ClearOpenLog();
  // Read before the state is overwritten, so that event numbering carries on across a reset. With
  // first at 1 and five events in the stream, the new first is 6, and a late answer to event 3
  // cannot be taken for a new event.
  uint64_t next = State().first + State().stream.size();
  State() = Desktop{};
  State().first = next;
  zrd::ResetWindows();
  // Wakes threads waiting on the stream so that they look again, now at an empty one.
  streamChanged.notify_all();
}

// The way the other parts of the desktop reach mu, which is private to this file. It has to be the
// same lock everywhere, since they all work on one Desktop.
std::recursive_mutex& Mutex() { return mu; }

}  // namespace zrd

extern "C" {

void zrd_reset(void) {
  zrd::ResetDrags();
  zrd_panel_reset();
  zrd_appearance_reset();
  std::lock_guard lock(Mutex());
  // Uses up the environment's scenario before clearing. Without it, a reset as the very first call
  // would leave started false, and the next D() would load that scenario into the desktop just
  // emptied.
  D();
  Clear();
}

int zrd_load_scenario(const char* path) {
  std::lock_guard lock(Mutex());
  // An explicit load takes the place of the environment's scenario, which D() would otherwise load
  // over this one later.
  started = true;
  Clear();
  zrd_appearance_reset();
  try {
    std::ifstream in(path);  // files: test
    if (!in) throw std::runtime_error(std::string("cannot read ") + path);
    json j = json::parse(in);
    // Relative "png" and "font" paths are resolved against the scenario's own folder, not the
    // working directory.
    std::filesystem::path dir = std::filesystem::path(path).parent_path();
    for (const auto& d : j.value("displays", json::array())) {
      // at() throws when the key is missing, so "bounds" and "id" are required, unlike the keys
      // read with value() or Num().
      auto b = d.at("bounds").get<std::vector<double>>();
      if (b.size() != 4) throw std::runtime_error("\"bounds\" is [x, y, w, h]");
      uint32_t id = d.at("id").get<uint32_t>();
      if (zrd_add_display(id, b[0], b[1], b[2], b[3], Num(d, "scale", 1)) != 0)
        throw std::runtime_error("bad display " + std::to_string(id));
      zrd_set_display_info(id, Num(d, "rotation", 0), d.value("builtin", false), d.value("name", std::string()).c_str());
      if (d.contains("fill")) {
        auto c = d["fill"].get<std::vector<int>>();
        if (c.size() != 4) throw std::runtime_error("\"fill\" is [r, g, b, a]");
        zrd_fill_color(id, uint8_t(c[0]), uint8_t(c[1]), uint8_t(c[2]), uint8_t(c[3]));
      }
      if (d.contains("png")) {
        std::filesystem::path p = Str(d, "png");
        if (p.is_relative()) p = dir / p;
        if (zrd_fill_png(id, p.c_str()) != 0) throw std::runtime_error("cannot read PNG " + p.string());
      }
      for (const auto& t : d.value("text", json::array())) {
        std::filesystem::path font = Str(t, "font");
        if (font.is_relative()) font = dir / font;
        auto fg = t.value("color", std::vector<int>{0, 0, 0, 255});
        // The default background has alpha 0, which tells zrd_draw_text not to fill the box behind
        // the text.
        auto bg = t.value("background", std::vector<int>{0, 0, 0, 0});
        auto at = t.value("at", std::vector<double>{0, 0});
        if (fg.size() != 4 || bg.size() != 4 || at.size() != 2)
          throw std::runtime_error("\"color\", \"background\" are [r, g, b, a], \"at\" is [x, y]");
        uint8_t f[4], b[4];
        for (int k = 0; k < 4; ++k) {
          f[k] = uint8_t(fg[k]);
          b[k] = uint8_t(bg[k]);
        }
        if (zrd_draw_text(id, font.c_str(), Num(t, "size", 16), f, b, at[0], at[1], Str(t, "text").c_str()) != 0)
          throw std::runtime_error("cannot draw text with " + font.string());
      }
    }
    if (j.contains("pointer")) {
      auto p = j["pointer"].get<std::vector<double>>();
      if (p.size() != 2) throw std::runtime_error("\"pointer\" is [x, y]");
      zrd_set_pointer(p[0], p[1]);
    }
    // Runs even without the key, setting the modifiers to 0.
    zrd_set_modifiers(j.value("modifiers", uint64_t{0}));
    for (const auto& m : j.value("modifierSchedule", json::array()))
      zrd_schedule_modifiers(Num(m, "after", 0), m.at("flags").get<uint64_t>());
    if (auto it = j.find("capture"); it != j.end()) {
      static const std::map<std::string, int> outcomes = {
          {"image", zrd_capture_image}, {"error", zrd_capture_error}, {"never", zrd_capture_never}};
      auto o = outcomes.find(it->value("outcome", std::string("image")));
      if (o == outcomes.end()) throw std::runtime_error("\"outcome\" is image, error or never");
      zrd_set_capture(o->second, Num(*it, "delay", 0), it->value("error", std::string()).c_str());
    }
    // Without a "dock" object no Dock is set, but an empty object gives one at the bottom, 64
    // points thick.
    if (auto it = j.find("dock"); it != j.end()) {
      static const std::map<std::string, int> edges = {
          {"bottom", zrd_dock_bottom}, {"left", zrd_dock_left}, {"right", zrd_dock_right}};
      auto e = edges.find(it->value("edge", std::string("bottom")));
      if (e == edges.end()) throw std::runtime_error("\"edge\" is bottom, left or right");
      zrd_set_dock(e->second, Num(*it, "size", 64));
    }
    if (auto it = j.find("appearance"); it != j.end()) {
      zrd_set_dark(it->value("dark", false));
      // Each key is paired with the dark argument of zrd_set_accent; an absent key leaves that
      // accent at its default.
      for (const auto& [key, dark] : {std::pair{"accent", 0}, std::pair{"darkAccent", 1}}) {
        if (!it->contains(key)) continue;
        auto c = (*it)[key].get<std::vector<double>>();
        if (c.size() != 4) throw std::runtime_error(std::string("\"") + key + "\" is [r, g, b, a]");
        zrd_set_accent(dark, c.data());
      }
      zrd_set_accessibility(it->value("reduceMotion", false), it->value("reduceTransparency", false),
                            it->value("increaseContrast", false));
    }
    if (auto it = j.find("network"); it != j.end()) {
      zrd_set_network_path(it->value("status", 1), it->value("expensive", false), it->value("constrained", false));
    }
    if (auto it = j.find("power"); it != j.end()) {
      // Comparing the JSON value with a string is false for other types, so a number or true is
      // rejected here as well.
      if (*it != "battery" && *it != "ac") throw std::runtime_error("\"power\" is battery or ac");
      zrd_set_power_source(*it == "battery" ? zrd_power_battery : zrd_power_ac);
    }
    if (auto it = j.find("languages"); it != j.end()) {
      const auto langs = it->get<std::vector<std::string>>();
      // These pointers borrow from langs, which must outlive the zrd_set_languages call.
      std::vector<const char*> ptrs;
      for (const auto& l : langs) ptrs.push_back(l.c_str());
      static const char* const none[1] = {nullptr};  // an empty list, not an unset one
      zrd_set_languages(ptrs.empty() ? none : ptrs.data(), ptrs.size());
    }
    if (auto it = j.find("region"); it != j.end()) zrd_set_region(it->get<std::string>().c_str());
    // Once the object is present, a permission it does not name is set to not granted.
    if (auto it = j.find("permissions"); it != j.end()) {
      zrd_set_permission(zrd_permission_accessibility, it->value("accessibility", false));
      zrd_set_permission(zrd_permission_screen_recording, it->value("screenRecording", false));
    }
    for (const auto& a : j.value("apps", json::array())) {
      int32_t pid = a.at("pid").get<int32_t>();
      if (zrd_add_app(Str(a, "name").c_str(), Str(a, "bundleId").c_str(), pid, a.value("frontmost", false)) != 0)
        throw std::runtime_error("bad app " + std::to_string(pid));
      // Elements come after zrd_add_app because zrd_add_element refuses a pid it does not know.
      if (a.contains("elements")) AddElements(pid, 0, a["elements"]);
    }
  } catch (const std::exception& e) {
    // Drops the half-built desktop. The message is stored afterwards because error is part of the
    // state that Clear replaces.
    Clear();
    State().error = std::string(path) + ": " + e.what();
    return -1;
  }
  return 0;
}

// Points into the state, so the text is good until the next reset or load. After a successful load
// it is empty, as Clear has replaced the old one.
const char* zrd_last_error(void) {
  std::lock_guard lock(Mutex());
  return State().error.c_str();
}

void zrd_set_window_factory(zrd_window_factory f) {
  std::lock_guard lock(Mutex());
  // Kept outside Desktop, so a registered factory survives resets.
  windowFactory = f;
}

// Copies the factory under the lock and calls it after this lock is released, so it is free to use
// the desktop from other threads too. Without a factory the answer is 0.
uintptr_t zrd_new_window(void) {
  zrd_window_factory f;
  {
    std::lock_guard lock(Mutex());
    f = windowFactory;
  }
  return f ? f() : 0;
}

void zrd_record_window_call(uintptr_t window, const char* selector, const char* args) {
  std::lock_guard lock(Mutex());
  D().windowCalls.push_back({window, selector ? selector : "", args ? args : ""});
}

// Tests step n up from 0 until the answer is 0. Any out pointer may be null, and the texts point
// into the stored record.
int zrd_window_call(size_t n, uintptr_t* window, const char** selector, const char** args) {
  std::lock_guard lock(Mutex());
  auto& c = D().windowCalls;
  if (n >= c.size()) return 0;
  if (window) *window = c[n].window;
  if (selector) *selector = c[n].selector.c_str();
  if (args) *args = c[n].args.c_str();
  return 1;
}

}  // extern "C"
