#include "standin/desktop/desktop.h"
#include "standin/desktop/panels.h"
#include "standin/desktop/internal.hpp"

#include <ft2build.h>
#include FT_FREETYPE_H
#include <png.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "base/files.hpp"

// The machine (machine.cpp): an injected event is the user's input.
void zrd_note_input();
// The hot keys (hotkeys.cpp): whether an injected event is a hot key's press.
bool zrd_match_hotkey(const zrd_event* e, zrd_hotkey_fn* hook, uint64_t* registration);

void zrd::Blend(uint8_t* px, const uint8_t c[4], unsigned cover) {
  unsigned a = c[3] * cover / 255;
  for (int k = 0; k < 3; ++k) px[k] = uint8_t((c[k] * a + px[k] * (255 - a) + 127) / 255);
  px[3] = uint8_t(a + (px[3] * (255 - a) + 127) / 255);
}

namespace {

struct Display {
  uint32_t id = 0;
  double x = 0, y = 0, w = 0, h = 0, scale = 1;
  size_t pw = 0, ph = 0;
  std::vector<uint8_t> pixels;
  double rotation = 0;
  bool builtin = false;
  std::string name;
};

struct Element {
  int32_t pid = 0;
  uint64_t parent = 0;
  std::vector<uint64_t> children;
  std::map<std::string, std::string> text;  // AXRole, AXSubrole, AXTitle, AXValue
  double frame[4] = {};
  double delay = 0;
  std::map<std::string, int32_t> errors;
  bool hasSelection = false;
  int64_t selLocation = 0, selLength = 0;  // UTF-16 code units of AXValue
  int mode = zrd_field_normal;
  double advance = 8;
  double lineHeight = 0;  // 0: the frame's height
  std::string selectedCache;
};

using Clock = std::chrono::steady_clock;

struct StreamEntry {
  zrd_event event;
  int outcome = zrd_pending;
};

struct WindowCall {
  uintptr_t window;
  std::string selector, args;
};

struct App {
  std::string name, bundle;
  int32_t pid = 0;
  std::vector<uint64_t> roots;
};

struct Desktop {
  std::vector<Display> displays;
  int dockEdge = zrd_dock_none;
  double dockSize = 0;
  double pointer[2] = {};
  uint64_t modifiers = 0;
  std::vector<App> apps;
  int32_t frontmost = 0;
  std::deque<Element> elements;  // element id n is elements[n-1]
  bool granted[2] = {};
  int prompts[2] = {};
  int requests[2] = {};
  std::vector<std::string> sets;
  std::string error;
  std::vector<std::pair<Clock::time_point, uint64_t>> schedule;  // in time order
  std::deque<StreamEntry> stream;
  uint64_t first = 1;  // the number of stream[0]: numbers run on across resets
  size_t pending = 0;
  std::vector<WindowCall> windowCalls;
  uint64_t focus = 0;
  std::map<int32_t, int> manual;  // AXManualAccessibility writes per pid
  std::vector<std::string> axRequests;
  int captureOutcome = zrd_capture_image;
  double captureDelay = 0;
  std::string captureError;
  std::string captureAnswer;  // the description handed out by the last request
  int captureRequests = 0, captureFinished = 0;
  int copyOutcome = zrd_copy_answers;
  double copyDelay = 0;
};

// The tap is the CoreGraphics stand-in's connection, not desktop state: it survives resets.
struct Tap {
  void* ctx = nullptr;
  uint64_t mask = 0;
  zrd_tap_fn fn = nullptr;
  bool enabled = false;
};
Tap tap;
zrd_window_factory windowFactory = nullptr;
std::condition_variable_any streamChanged;

// Every call holds mu (recursive: the scenario loader calls the public functions).
std::recursive_mutex mu;
bool started = false;  // the scenario of the environment was looked at

Desktop& State() {
  static Desktop* d = new Desktop;  // never destroyed: stand-ins may call in at exit
  return *d;
}

// The state, after loading ZR_DESKTOP_SCENARIO on the first use of the desktop.
Desktop& D() {
  if (!started) {
    started = true;
    const char* path = std::getenv("ZR_DESKTOP_SCENARIO");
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

bool Contains(const double* f, double x, double y) {
  return x >= f[0] && y >= f[1] && x < f[0] + f[2] && y < f[1] + f[3];
}

uint64_t Deepest(const std::vector<uint64_t>& ids, double x, double y) {
  // Later siblings lie on top of earlier ones.
  for (auto it = ids.rbegin(); it != ids.rend(); ++it) {
    Element* e = FindElement(*it);
    if (!Contains(e->frame, x, y)) continue;
    uint64_t inner = Deepest(e->children, x, y);
    return inner ? inner : *it;
  }
  return 0;
}

bool ReadPng(const std::string& path, std::vector<uint8_t>& rgba, size_t& w, size_t& h) {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&img, path.c_str())) return false;  // files: a picture the test script names for a display
  img.format = PNG_FORMAT_RGBA;
  w = img.width;
  h = img.height;
  rgba.assign(PNG_IMAGE_SIZE(img), 0);
  if (!png_image_finish_read(&img, nullptr, rgba.data(), 0, nullptr)) {
    png_image_free(&img);
    return false;
  }
  return true;
}

// Decodes UTF-8 into code points; false for invalid input.
bool DecodeUtf8(const std::string& s, std::vector<char32_t>& out) {
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    int n = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
    if (n < 0 || i + size_t(n) >= s.size()) return false;
    char32_t cp = n == 0 ? c : c & (0x3F >> n);
    for (int k = 1; k <= n; ++k) {
      unsigned char cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    static const char32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    out.push_back(cp);
    i += size_t(n) + 1;
  }
  return true;
}

std::u16string ToUtf16(const std::string& s) {
  std::vector<char32_t> cps;
  if (!DecodeUtf8(s, cps)) {
    cps.clear();
    for (unsigned char c : s) cps.push_back(c);
  }
  std::u16string out;
  for (char32_t c : cps) {
    if (c >= 0x10000) {
      out.push_back(char16_t(0xD800 + ((c - 0x10000) >> 10)));
      out.push_back(char16_t(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      out.push_back(char16_t(c));
    }
  }
  return out;
}

std::string ToUtf8(const std::u16string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    char32_t c = s[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (s[++i] - 0xDC00);
    } else if (c >= 0xD800 && c < 0xE000) {
      c = 0xFFFD;
    }
    if (c < 0x80) {
      out += char(c);
    } else if (c < 0x800) {
      out += char(0xC0 | (c >> 6));
      out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += char(0xE0 | (c >> 12));
      out += char(0x80 | ((c >> 6) & 0x3F));
      out += char(0x80 | (c & 0x3F));
    } else {
      out += char(0xF0 | (c >> 18));
      out += char(0x80 | ((c >> 12) & 0x3F));
      out += char(0x80 | ((c >> 6) & 0x3F));
      out += char(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::u16string ValueOf(const Element& e) {
  auto it = e.text.find("AXValue");
  return it == e.text.end() ? std::u16string() : ToUtf16(it->second);
}

bool RangeInside(int64_t location, int64_t length, size_t size) {
  return location >= 0 && length >= 0 && uint64_t(location) <= size && uint64_t(length) <= size - uint64_t(location);
}

// Text over the field's selection (the end of the value without one), the caret after
// it; false for a selection outside the value.
bool WriteOverSelection(Element& e, const std::string& utf8) {
  std::u16string v = ValueOf(e);
  int64_t at = e.hasSelection ? e.selLocation : int64_t(v.size());
  int64_t len = e.hasSelection ? e.selLength : 0;
  if (!RangeInside(at, len, v.size())) return false;
  std::u16string with = ToUtf16(utf8);
  v.replace(size_t(at), size_t(len), with);
  e.text["AXValue"] = ToUtf8(v);
  e.hasSelection = true;
  e.selLocation = at + int64_t(with.size());
  e.selLength = 0;
  return true;
}

// Applies the scheduled modifier changes whose time has come.
void ApplySchedule(Desktop& d) {
  auto now = Clock::now();
  size_t n = 0;
  while (n < d.schedule.size() && d.schedule[n].first <= now) d.modifiers = d.schedule[n++].second;
  d.schedule.erase(d.schedule.begin(), d.schedule.begin() + long(n));
}

// Counts resets, so an edit command still under way drops what it would change
// after one.
uint64_t resets = 0;

// A fresh desktop; stream numbers run on, and waiters see the pending events gone.
void Clear() {
  ++resets;
  zrd::ClearOpenLog();
  uint64_t next = State().first + State().stream.size();
  State() = Desktop{};
  State().first = next;
  zrd::ResetWindows();
  streamChanged.notify_all();
}

// A stream entry of the event as it enters now.
StreamEntry Stamp(const zrd_event* in, bool posted, int outcome) {
  StreamEntry entry{*in, outcome};
  entry.event.posted = posted ? 1 : 0;
  entry.event.at = std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
  return entry;
}

// Adds an injected event that nobody is offered, with its outcome.
uint64_t Record(const zrd_event* in, int outcome) {
  auto& d = D();
  d.stream.push_back(Stamp(in, false, outcome));
  streamChanged.notify_all();
  return d.first + d.stream.size() - 1;
}

uint64_t Enter(const zrd_event* in, bool posted) {
  auto& d = D();
  StreamEntry entry = Stamp(in, posted, zrd_pending);
  if (!posted) {
    switch (in->type) {
      case zrd_event_flags_changed:
        d.modifiers = in->flags;
        break;
      case zrd_event_left_down:
      case zrd_event_left_up:
      case zrd_event_right_down:
      case zrd_event_right_up:
      case zrd_event_mouse_moved:
      case zrd_event_scroll:
      case zrd_event_other_down:
      case zrd_event_other_up:
        d.pointer[0] = in->x;
        d.pointer[1] = in->y;
        break;
      default:
        break;
    }
  }
  const bool notice = in->type == ZRD_TAP_DISABLED_BY_TIMEOUT || in->type == ZRD_TAP_DISABLED_BY_USER_INPUT;
  if (notice && tap.fn) tap.enabled = false;
  const bool tapped = tap.fn && (notice || (tap.enabled && in->type < 64 && (tap.mask >> in->type) & 1));
  if (!tapped) entry.outcome = zrd_untapped;
  d.stream.push_back(entry);
  const uint64_t number = d.first + d.stream.size() - 1;
  if (tapped) {
    ++d.pending;
    tap.fn(tap.ctx, number, &entry.event);
  } else {
    streamChanged.notify_all();
    zrd::RouteEvent(entry.event);
  }
  return number;
}

using zrd::Blend;

using nlohmann::json;

double Num(const json& j, const char* key, double def) {
  auto it = j.find(key);
  return it != j.end() && it->is_number() ? it->get<double>() : def;
}
std::string Str(const json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

void AddElements(int32_t pid, uint64_t parent, const json& list) {
  if (!list.is_array()) throw std::runtime_error("\"elements\" and \"children\" are arrays");
  for (const auto& e : list) {
    auto f = e.value("frame", std::vector<double>{0, 0, 0, 0});
    if (f.size() != 4) throw std::runtime_error("\"frame\" is [x, y, w, h]");
    uint64_t id = zrd_add_element(pid, parent, Str(e, "role").c_str(), f[0], f[1], f[2], f[3]);
    for (const char* attr : {"AXSubrole", "AXTitle", "AXValue"}) {
      std::string key = attr + 2;
      key[0] = char(std::tolower(key[0]));
      if (e.contains(key)) zrd_set_text(id, attr, Str(e, key.c_str()).c_str());
    }
    zrd_set_delay(id, Num(e, "delay", 0));
    if (auto it = e.find("errors"); it != e.end())
      for (auto& [attr, code] : it->items()) zrd_set_error(id, attr.c_str(), code.get<int32_t>());
    if (auto it = e.find("selection"); it != e.end()) {
      auto r = it->get<std::vector<int64_t>>();
      if (r.size() != 2 || !zrd_set_selection(id, r[0], r[1]))
        throw std::runtime_error("\"selection\" is [location, length] inside the value");
    }
    if (auto it = e.find("mode"); it != e.end()) {
      static const std::map<std::string, int> modes = {{"normal", zrd_field_normal},
                                                       {"ignoresWrites", zrd_field_ignores_writes},
                                                       {"valueUnreadable", zrd_field_value_unreadable}};
      auto m = modes.find(it->is_string() ? it->get<std::string>() : "");
      if (m == modes.end()) throw std::runtime_error("\"mode\" is normal, ignoresWrites or valueUnreadable");
      zrd_set_field_mode(id, m->second);
    }
    if (e.contains("advance")) zrd_set_advance(id, Num(e, "advance", 8));
    if (e.contains("lineHeight")) zrd_set_line_height(id, Num(e, "lineHeight", 0));
    if (e.value("focused", false)) zrd_set_focus(id);
    if (auto it = e.find("children"); it != e.end()) AddElements(pid, id, *it);
  }
}

}  // namespace

extern "C" {

void zrd_reset(void) {
  zrd::ResetDrags();
  zrd_panel_reset();
  zrd_appearance_reset();
  std::lock_guard lock(mu);
  D();
  Clear();
}

int zrd_load_scenario(const char* path) {
  std::lock_guard lock(mu);
  started = true;
  Clear();
  zrd_appearance_reset();
  try {
    std::ifstream in(path);  // files: test
    if (!in) throw std::runtime_error(std::string("cannot read ") + path);
    json j = json::parse(in);
    std::filesystem::path dir = std::filesystem::path(path).parent_path();
    for (const auto& d : j.value("displays", json::array())) {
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
    if (auto it = j.find("dock"); it != j.end()) {
      static const std::map<std::string, int> edges = {
          {"bottom", zrd_dock_bottom}, {"left", zrd_dock_left}, {"right", zrd_dock_right}};
      auto e = edges.find(it->value("edge", std::string("bottom")));
      if (e == edges.end()) throw std::runtime_error("\"edge\" is bottom, left or right");
      zrd_set_dock(e->second, Num(*it, "size", 64));
    }
    if (auto it = j.find("appearance"); it != j.end()) {
      zrd_set_dark(it->value("dark", false));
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
      if (*it != "battery" && *it != "ac") throw std::runtime_error("\"power\" is battery or ac");
      zrd_set_power_source(*it == "battery" ? zrd_power_battery : zrd_power_ac);
    }
    if (auto it = j.find("languages"); it != j.end()) {
      const auto langs = it->get<std::vector<std::string>>();
      std::vector<const char*> ptrs;
      for (const auto& l : langs) ptrs.push_back(l.c_str());
      static const char* const none[1] = {nullptr};  // an empty list, not an unset one
      zrd_set_languages(ptrs.empty() ? none : ptrs.data(), ptrs.size());
    }
    if (auto it = j.find("region"); it != j.end()) zrd_set_region(it->get<std::string>().c_str());
    if (auto it = j.find("permissions"); it != j.end()) {
      zrd_set_permission(zrd_permission_accessibility, it->value("accessibility", false));
      zrd_set_permission(zrd_permission_screen_recording, it->value("screenRecording", false));
    }
    for (const auto& a : j.value("apps", json::array())) {
      int32_t pid = a.at("pid").get<int32_t>();
      if (zrd_add_app(Str(a, "name").c_str(), Str(a, "bundleId").c_str(), pid, a.value("frontmost", false)) != 0)
        throw std::runtime_error("bad app " + std::to_string(pid));
      if (a.contains("elements")) AddElements(pid, 0, a["elements"]);
    }
  } catch (const std::exception& e) {
    Clear();
    State().error = std::string(path) + ": " + e.what();
    return -1;
  }
  return 0;
}

const char* zrd_last_error(void) {
  std::lock_guard lock(mu);
  return State().error.c_str();
}

int zrd_add_display(uint32_t id, double x, double y, double w, double h, double scale) {
  std::lock_guard lock(mu);
  D();
  if (FindDisplay(id) || !(w > 0) || !(h > 0) || !(scale > 0) || w * scale > 32768 || h * scale > 32768) return -1;
  Display d{id, x, y, w, h, scale, size_t(std::lround(w * scale)), size_t(std::lround(h * scale)), {}};
  d.pixels.assign(d.pw * d.ph * 4, 0);
  State().displays.push_back(std::move(d));
  return 0;
}

void zrd_clear_displays(void) {
  std::lock_guard lock(mu);
  D().displays.clear();
}

int zrd_fill_color(uint32_t id, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
  std::lock_guard lock(mu);
  Display* d = FindDisplay(id);
  if (!d) return -1;
  for (size_t i = 0; i < d->pixels.size(); i += 4) {
    d->pixels[i] = r;
    d->pixels[i + 1] = g;
    d->pixels[i + 2] = b;
    d->pixels[i + 3] = a;
  }
  return 0;
}

int zrd_fill_png(uint32_t id, const char* path) {
  std::lock_guard lock(mu);
  Display* d = FindDisplay(id);
  std::vector<uint8_t> rgba;
  size_t w = 0, h = 0;
  if (!d || !ReadPng(path, rgba, w, h)) return -1;
  size_t cw = std::min(w, d->pw), ch = std::min(h, d->ph);
  for (size_t y = 0; y < ch; ++y) std::memcpy(&d->pixels[y * d->pw * 4], &rgba[y * w * 4], cw * 4);
  return 0;
}

int zrd_draw_text(uint32_t id, const char* font, double size, const uint8_t fg[4], const uint8_t bg[4], double x,
                  double y, const char* utf8) {
  std::lock_guard lock(mu);
  Display* d = FindDisplay(id);
  if (!d || !utf8) return -1;
  const long ox = std::lround((x - d->x) * d->scale), oy = std::lround((y - d->y) * d->scale);
  return zrd::DrawText({d->pixels.data(), d->pw, d->ph}, font, size, fg, bg, ox, oy, utf8) < 0 ? -1 : 0;
}

uint8_t* zrd_framebuffer(uint32_t id, size_t* width, size_t* height) {
  std::lock_guard lock(mu);
  Display* d = FindDisplay(id);
  if (!d) return nullptr;
  if (width) *width = d->pw;
  if (height) *height = d->ph;
  return d->pixels.data();
}

uint32_t zrd_displays_at(double x, double y, uint32_t* ids, uint32_t max) {
  std::lock_guard lock(mu);
  uint32_t n = 0;
  for (auto& d : D().displays) {
    double f[4] = {d.x, d.y, d.w, d.h};
    if (!Contains(f, x, y)) continue;
    if (ids && n < max) ids[n] = d.id;
    ++n;
  }
  return ids ? std::min(n, max) : n;
}

uint32_t zrd_display_ids(uint32_t* ids, uint32_t max) {
  std::lock_guard lock(mu);
  uint32_t n = 0;
  for (auto& d : D().displays) {
    if (ids && n < max) ids[n] = d.id;
    ++n;
  }
  return ids ? std::min(n, max) : n;
}

int zrd_display_bounds(uint32_t id, double* xywh) {
  std::lock_guard lock(mu);
  D();
  Display* d = FindDisplay(id);
  if (!d) return 0;
  xywh[0] = d->x;
  xywh[1] = d->y;
  xywh[2] = d->w;
  xywh[3] = d->h;
  return 1;
}

int zrd_set_display_info(uint32_t id, double rotation, int builtin, const char* name) {
  std::lock_guard lock(mu);
  D();
  Display* d = FindDisplay(id);
  if (!d) return -1;
  d->rotation = rotation;
  d->builtin = builtin != 0;
  d->name = name ? name : "";
  return 0;
}

int zrd_display_info(uint32_t id, double* rotation, int* builtin, const char** name) {
  static thread_local std::string answer;
  std::lock_guard lock(mu);
  D();
  Display* d = FindDisplay(id);
  if (!d) return 0;
  if (rotation) *rotation = d->rotation;
  if (builtin) *builtin = d->builtin;
  answer = d->name;
  if (name) *name = answer.c_str();
  return 1;
}

void zrd_set_dock(int edge, double size) {
  std::lock_guard lock(mu);
  D().dockEdge = edge;
  D().dockSize = edge == zrd_dock_none ? 0 : size;
}

int zrd_dock(double* size) {
  std::lock_guard lock(mu);
  if (size) *size = D().dockSize;
  return D().dockEdge;
}

void zrd_set_pointer(double x, double y) {
  std::lock_guard lock(mu);
  D().pointer[0] = x;
  State().pointer[1] = y;
}
void zrd_get_pointer(double* x, double* y) {
  std::lock_guard lock(mu);
  *x = D().pointer[0];
  *y = State().pointer[1];
}
void zrd_set_modifiers(uint64_t flags) {
  std::lock_guard lock(mu);
  D().modifiers = flags;
}
uint64_t zrd_modifiers(void) {
  std::lock_guard lock(mu);
  ApplySchedule(D());
  return State().modifiers;
}

void zrd_schedule_modifiers(double after_seconds, uint64_t flags) {
  std::lock_guard lock(mu);
  auto at = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                               std::chrono::duration<double>(std::max(0.0, after_seconds)));
  auto& s = D().schedule;
  auto pos = std::upper_bound(s.begin(), s.end(), at, [](auto t, const auto& e) { return t < e.first; });
  s.insert(pos, {at, flags});
}

uint64_t zrd_inject(const zrd_event* e) {
  if (!e) return 0;
  zrd_note_input();
  zrd_hotkey_fn hook = nullptr;
  uint64_t registration = 0;
  const bool hotkey = zrd_match_hotkey(e, &hook, &registration);
  uint64_t number;
  {
    std::lock_guard lock(mu);
    number = hotkey ? Record(e, zrd_hotkey) : Enter(e, false);
  }
  if (hook && registration) hook(registration);
  return number;
}

uint64_t zrd_post(const zrd_event* e) {
  if (!e) return 0;
  std::lock_guard lock(mu);
  return Enter(e, true);
}

size_t zrd_stream_length(void) {
  std::lock_guard lock(mu);
  return D().stream.size();
}

int zrd_delivered(size_t n, zrd_event* e, int* outcome) {
  std::lock_guard lock(mu);
  auto& s = D().stream;
  if (n >= s.size()) return 0;
  if (e) *e = s[n].event;
  if (outcome) *outcome = s[n].outcome;
  return 1;
}

int zrd_wait_idle(double timeout) {
  std::unique_lock lock(mu);
  D();
  return streamChanged.wait_for(lock, std::chrono::duration<double>(timeout), [] { return State().pending == 0; });
}

void zrd_tap_attach(void* ctx, uint64_t mask, zrd_tap_fn fn) {
  std::lock_guard lock(mu);
  tap = Tap{ctx, mask, fn, true};
}

void zrd_tap_detach(void* ctx) {
  std::lock_guard lock(mu);
  if (tap.ctx == ctx) tap = Tap{};
}

void zrd_tap_set_enabled(void* ctx, int on) {
  std::lock_guard lock(mu);
  if (tap.ctx == ctx) tap.enabled = on != 0;
}

int zrd_tap_enabled(void) {
  std::lock_guard lock(mu);
  return tap.fn ? tap.enabled : -1;
}

void zrd_tap_answer(uint64_t number, const zrd_event* returned) {
  std::lock_guard lock(mu);
  auto& d = D();
  // Answers for events of a stream since reset are dropped.
  if (number < d.first || number - d.first >= d.stream.size()) return;
  auto& entry = d.stream[number - d.first];
  if (entry.outcome != zrd_pending) return;
  if (returned) {
    const zrd_event in = entry.event;
    entry.event = *returned;
    entry.event.posted = in.posted;
    entry.event.at = in.at;
  }
  entry.outcome = returned ? zrd_passed : zrd_swallowed;
  --d.pending;
  streamChanged.notify_all();
  if (returned) zrd::RouteEvent(entry.event);
}

void zrd_set_window_factory(zrd_window_factory f) {
  std::lock_guard lock(mu);
  windowFactory = f;
}

uintptr_t zrd_new_window(void) {
  zrd_window_factory f;
  {
    std::lock_guard lock(mu);
    f = windowFactory;
  }
  return f ? f() : 0;
}

void zrd_record_window_call(uintptr_t window, const char* selector, const char* args) {
  std::lock_guard lock(mu);
  D().windowCalls.push_back({window, selector ? selector : "", args ? args : ""});
}

int zrd_window_call(size_t n, uintptr_t* window, const char** selector, const char** args) {
  std::lock_guard lock(mu);
  auto& c = D().windowCalls;
  if (n >= c.size()) return 0;
  if (window) *window = c[n].window;
  if (selector) *selector = c[n].selector.c_str();
  if (args) *args = c[n].args.c_str();
  return 1;
}

void zrd_set_capture(int outcome, double delay, const char* description) {
  std::lock_guard lock(mu);
  auto& d = D();
  d.captureOutcome = outcome;
  d.captureDelay = delay > 0 ? delay : 0;
  d.captureError = description ? description : "";
}

int zrd_capture_request(double* delay, const char** description) {
  std::lock_guard lock(mu);
  auto& d = D();
  ++d.captureRequests;
  int outcome = d.captureOutcome;
  d.captureAnswer = d.captureError;
  if (!d.granted[zrd_permission_screen_recording]) {
    outcome = zrd_capture_error;
    if (d.captureAnswer.empty()) d.captureAnswer = "The user declined screen recording";
  }
  if (delay) *delay = d.captureDelay;
  if (description) *description = d.captureAnswer.c_str();
  return outcome;
}

void zrd_capture_finished(void) {
  std::lock_guard lock(mu);
  ++D().captureFinished;
}

int zrd_captures(int* finished) {
  std::lock_guard lock(mu);
  auto& d = D();
  if (finished) *finished = d.captureFinished;
  return d.captureRequests;
}

uint8_t* zrd_capture_pixels(double x, double y, double w, double h, size_t* pw, size_t* ph) {
  std::lock_guard lock(mu);
  auto& ds = D().displays;
  double scale = 1;
  const Display* at = nullptr;
  for (auto& d : ds) {
    double f[4] = {d.x, d.y, d.w, d.h};
    if (Contains(f, x + w / 2, y + h / 2)) {
      at = &d;
      break;
    }
  }
  for (auto& d : ds) {
    if (at) break;
    if (x < d.x + d.w && x + w > d.x && y < d.y + d.h && y + h > d.y) at = &d;
  }
  if (at) scale = at->scale;
  const double sw = std::round(w * scale), sh = std::round(h * scale);
  if (pw) *pw = 0;
  if (ph) *ph = 0;
  if (!(sw >= 1) || !(sh >= 1) || sw > 65536 || sh > 65536) return nullptr;
  const size_t W = size_t(sw), H = size_t(sh);
  auto* out = static_cast<uint8_t*>(std::calloc(W * H, 4));
  if (!out) return nullptr;
  // Each output pixel shows the first display holding its centre. Which display
  // columns a column reads depends on the column only, so they are found once, not
  // once a pixel (npos: outside that display).
  constexpr size_t npos = size_t(-1);
  std::vector<size_t> colPx(ds.size() * W, npos);
  for (size_t i = 0; i < ds.size(); ++i) {
    const Display& d = ds[i];
    for (size_t col = 0; col < W; ++col) {
      const double gx = x + (double(col) + 0.5) / scale;
      if (gx >= d.x && gx < d.x + d.w) colPx[i * W + col] = std::min(d.pw - 1, size_t((gx - d.x) * d.scale));
    }
  }
  std::vector<size_t> rowPy(ds.size());
  for (size_t row = 0; row < H; ++row) {
    const double gy = y + (double(row) + 0.5) / scale;
    for (size_t i = 0; i < ds.size(); ++i) {
      const Display& d = ds[i];
      rowPy[i] = gy >= d.y && gy < d.y + d.h ? std::min(d.ph - 1, size_t((gy - d.y) * d.scale)) : npos;
    }
    uint8_t* line = out + row * W * 4;
    for (size_t col = 0; col < W; ++col) {
      for (size_t i = 0; i < ds.size(); ++i) {
        const size_t px = colPx[i * W + col];
        if (rowPy[i] == npos || px == npos) continue;
        std::memcpy(line + col * 4, &ds[i].pixels[(rowPy[i] * ds[i].pw + px) * 4], 4);
        break;
      }
    }
  }
  zrd::ComposeWindows(out, W, H, x, y, scale);
  if (pw) *pw = W;
  if (ph) *ph = H;
  return out;
}

int zrd_set_focus(uint64_t element) {
  std::lock_guard lock(mu);
  D();
  if (element != 0 && !FindElement(element)) return 0;
  State().focus = element;
  return 1;
}

uint64_t zrd_focused(void) {
  std::lock_guard lock(mu);
  return D().focus;
}

int zrd_set_selection(uint64_t element, int64_t location, int64_t length) {
  std::lock_guard lock(mu);
  Element* e = FindElement(element);
  if (!e) return 0;
  if (length < 0) {
    e->hasSelection = false;
    return 1;
  }
  if (!RangeInside(location, length, ValueOf(*e).size())) return 0;
  e->hasSelection = true;
  e->selLocation = location;
  e->selLength = length;
  return 1;
}

int zrd_selection(uint64_t element, int64_t* location, int64_t* length) {
  std::lock_guard lock(mu);
  Element* e = FindElement(element);
  if (!e || !e->hasSelection) return 0;
  if (location) *location = e->selLocation;
  if (length) *length = e->selLength;
  return 1;
}

int zrd_selected_text(uint64_t element, const char** utf8) {
  std::lock_guard lock(mu);
  Element* e = FindElement(element);
  if (!e || !e->hasSelection) return 0;
  std::u16string v = ValueOf(*e);
  if (!RangeInside(e->selLocation, e->selLength, v.size())) return 0;
  e->selectedCache = ToUtf8(v.substr(size_t(e->selLocation), size_t(e->selLength)));
  if (utf8) *utf8 = e->selectedCache.c_str();
  return 1;
}

int zrd_set_field_mode(uint64_t element, int mode) {
  std::lock_guard lock(mu);
  Element* e = FindElement(element);
  if (!e || mode < zrd_field_normal || mode > zrd_field_value_unreadable) return 0;
  e->mode = mode;
  return 1;
}

int zrd_field_mode(uint64_t element) {
  std::lock_guard lock(mu);
  Element* e = FindElement(element);
  return e ? e->mode : zrd_field_normal;
}

int zrd_replace_selection(uint64_t element, const char* utf8) {
  std::lock_guard lock(mu);
  Element* e = FindElement(element);
  if (!e || !utf8) return 0;
  if (e->mode == zrd_field_ignores_writes) return 1;
  return WriteOverSelection(*e, utf8) ? 1 : 0;
}

void zrd_set_copy(int outcome, double delay) {
  std::lock_guard lock(mu);
  D().copyOutcome = outcome == zrd_copy_ignored ? zrd_copy_ignored : zrd_copy_answers;
  D().copyDelay = delay > 0 ? delay : 0;
}

int zrd_set_advance(uint64_t element, double points) {
  std::lock_guard lock(mu);
  Element* e = FindElement(element);
  if (!e || !(points >= 0)) return 0;
  e->advance = points;
  return 1;
}


int zrd_add_app(const char* name, const char* bundle_id, int32_t pid, int frontmost) {
  std::lock_guard lock(mu);
  D();
  if (pid <= 0 || FindApp(pid)) return -1;
  State().apps.push_back(App{name ? name : "", bundle_id ? bundle_id : "", pid, {}});
  if (frontmost || State().frontmost == 0) State().frontmost = pid;
  return 0;
}

int32_t zrd_frontmost_pid(void) {
  std::lock_guard lock(mu);
  return D().frontmost;
}

int zrd_app_info(int32_t pid, const char** name, const char** bundle_id) {
  std::lock_guard lock(mu);
  D();
  App* a = FindApp(pid);
  if (!a) return 0;
  if (name) *name = a->name.c_str();
  if (bundle_id) *bundle_id = a->bundle.c_str();
  return 1;
}

uint64_t zrd_add_element(int32_t pid, uint64_t parent, const char* role, double x, double y, double w, double h) {
  std::lock_guard lock(mu);
  D();
  App* a = FindApp(pid);
  if (!a) return 0;
  Element* p = nullptr;
  if (parent != 0) {
    p = FindElement(parent);
    if (!p || p->pid != pid) return 0;
  }
  Element e;
  e.pid = pid;
  e.parent = parent;
  if (role) e.text["AXRole"] = role;
  e.frame[0] = x;
  e.frame[1] = y;
  e.frame[2] = w;
  e.frame[3] = h;
  State().elements.push_back(std::move(e));
  uint64_t id = State().elements.size();
  (p ? p->children : a->roots).push_back(id);
  return id;
}

int zrd_set_text(uint64_t element, const char* attribute, const char* utf8) {
  std::lock_guard lock(mu);
  Element* e = FindElement(element);
  if (!e || !attribute) return 0;
  e->text[attribute] = utf8 ? utf8 : "";
  return 1;
}

int zrd_set_delay(uint64_t element, double seconds) {
  std::lock_guard lock(mu);
  Element* e = FindElement(element);
  if (!e) return 0;
  e->delay = seconds;
  return 1;
}

int zrd_set_error(uint64_t element, const char* attribute, int32_t code) {
  std::lock_guard lock(mu);
  Element* e = FindElement(element);
  if (!e || !attribute) return 0;
  if (code == 0) {
    e->errors.erase(attribute);
  } else {
    e->errors[attribute] = code;
  }
  return 1;
}

uint64_t zrd_element_at(double x, double y, int32_t* pid) {
  std::lock_guard lock(mu);
  auto& s = D();
  std::vector<const App*> order;
  if (App* f = FindApp(s.frontmost)) order.push_back(f);
  for (const auto& a : s.apps)
    if (a.pid != s.frontmost) order.push_back(&a);
  for (const App* a : order) {
    if (uint64_t id = Deepest(a->roots, x, y)) {
      if (pid) *pid = a->pid;
      return id;
    }
  }
  return 0;
}

int32_t zrd_element_pid(uint64_t element) {
  std::lock_guard lock(mu);
  Element* e = FindElement(element);
  return e ? e->pid : 0;
}

double zrd_element_delay(uint64_t element) {
  std::lock_guard lock(mu);
  Element* e = FindElement(element);
  return e ? e->delay : 0;
}

int32_t zrd_element_error(uint64_t element, const char* attribute) {
  std::lock_guard lock(mu);
  Element* e = FindElement(element);
  if (!e || !attribute) return 0;
  auto it = e->errors.find(attribute);
  return it == e->errors.end() ? 0 : it->second;
}

int zrd_element_text(uint64_t element, const char* attribute, const char** utf8) {
  std::lock_guard lock(mu);
  Element* e = FindElement(element);
  if (!e || !attribute) return 0;
  auto it = e->text.find(attribute);
  if (it == e->text.end()) return 0;
  *utf8 = it->second.c_str();
  return 1;
}

int zrd_element_frame(uint64_t element, double* xywh) {
  std::lock_guard lock(mu);
  Element* e = FindElement(element);
  if (!e) return 0;
  std::copy(e->frame, e->frame + 4, xywh);
  return 1;
}

uint64_t zrd_element_parent(uint64_t element) {
  std::lock_guard lock(mu);
  Element* e = FindElement(element);
  return e ? e->parent : 0;
}

void zrd_record_set(uint64_t element, const char* attribute, const char* value) {
  std::lock_guard lock(mu);
  D().sets.push_back(std::to_string(element) + " " + (attribute ? attribute : "") + " " + (value ? value : ""));
}

const char* zrd_recorded_set(size_t n) {
  std::lock_guard lock(mu);
  auto& s = D().sets;
  return n < s.size() ? s[n].c_str() : nullptr;
}

void zrd_set_permission(int which, int granted) {
  std::lock_guard lock(mu);
  if (which == 0 || which == 1) D().granted[which] = granted != 0;
}
int zrd_permission(int which) {
  std::lock_guard lock(mu);
  return (which == 0 || which == 1) && D().granted[which];
}
void zrd_count_prompt(int which) {
  std::lock_guard lock(mu);
  if (which == 0 || which == 1) ++D().prompts[which];
}
int zrd_prompts(int which) {
  std::lock_guard lock(mu);
  return which == 0 || which == 1 ? D().prompts[which] : 0;
}
void zrd_count_request(int which) {
  std::lock_guard lock(mu);
  if (which == 0 || which == 1) ++D().requests[which];
}
int zrd_requests(int which) {
  std::lock_guard lock(mu);
  return which == 0 || which == 1 ? D().requests[which] : 0;
}

}  // extern "C"

// Text of elements laid out in character boxes, ranges over it, and the text positions
// of web areas.
namespace {

struct Box {
  double x = 0, y = 0, w = 0, h = 0;
};

// The element's value laid out: one box per code point, on lines from the frame's top
// left, advance apart; a line feed (a box without width) starts the next line.
struct Laid {
  std::vector<char32_t> cps;
  std::vector<Box> boxes;
  std::vector<int64_t> units;  // UTF-16 offset of each code point, then the total
  Box end;                     // the caret place after the last character
};

std::vector<char32_t> CodePoints(const std::string& s) {
  std::vector<char32_t> cps;
  if (!DecodeUtf8(s, cps)) {
    cps.clear();
    for (unsigned char c : s) cps.push_back(c);
  }
  return cps;
}

Laid Lay(const Element& e) {
  Laid l;
  if (auto it = e.text.find("AXValue"); it != e.text.end()) l.cps = CodePoints(it->second);
  const double lh = e.lineHeight > 0 ? e.lineHeight : e.frame[3];
  double x = e.frame[0], y = e.frame[1];
  int64_t u = 0;
  for (char32_t c : l.cps) {
    l.units.push_back(u);
    u += c >= 0x10000 ? 2 : 1;
    if (c == U'\n') {
      l.boxes.push_back({x, y, 0, lh});
      x = e.frame[0];
      y += lh;
      continue;
    }
    l.boxes.push_back({x, y, e.advance, lh});
    x += e.advance;
  }
  l.units.push_back(u);
  l.end = {x, y, 0, lh};
  return l;
}

// The code point holding UTF-16 offset u (the second unit of a pair maps to the pair).
size_t CodePointOf(const Laid& l, int64_t u) {
  return size_t(std::upper_bound(l.units.begin(), l.units.end(), u) - l.units.begin()) - 1;
}

bool Hit(const Box& b, double x, double y) { return b.w > 0 && x >= b.x && x < b.x + b.w && y >= b.y && y < b.y + b.h; }

constexpr size_t kNone = size_t(-1);

// The character whose box holds the point, else the nearest one on the point's line,
// else the nearest one (as a text view places a point in its margins); kNone when no
// character has a box.
size_t NearestChar(const Laid& l, double x, double y) {
  size_t best = kNone;
  double bestLine = 1e300, bestAny = 1e300;
  bool onLine = false;
  for (size_t i = 0; i < l.boxes.size(); ++i) {
    const Box& b = l.boxes[i];
    if (b.w <= 0) continue;
    if (Hit(b, x, y)) return i;
    const double dx = x < b.x ? b.x - x : std::max(0.0, x - (b.x + b.w));
    const double dy = y < b.y ? b.y - y : std::max(0.0, y - (b.y + b.h));
    if (y >= b.y && y < b.y + b.h) {
      if (dx < bestLine) {
        bestLine = dx;
        best = i;
        onLine = true;
      }
    } else if (!onLine && dx * dx + dy * dy < bestAny) {
      bestAny = dx * dx + dy * dy;
      best = i;
    }
  }
  return best;
}

// Grows out to hold b (out is b itself when nothing was merged yet).
void Merge(Box& out, const Box& b, bool& any) {
  if (!any) {
    out = b;
    any = true;
    return;
  }
  const double x0 = std::min(out.x, b.x), y0 = std::min(out.y, b.y);
  out = {x0, y0, std::max(out.x + out.w, b.x + b.w) - x0, std::max(out.y + out.h, b.y + b.h) - y0};
}

// The union of the boxes (with a width) of code points [a, b); false when there is none.
bool UnionOf(const Laid& l, size_t a, size_t b, Box& out) {
  bool any = false;
  for (size_t i = a; i < b && i < l.boxes.size(); ++i) {
    const Box& c = l.boxes[i];
    if (c.w <= 0) continue;
    Merge(out, c, any);
  }
  return any;
}

void PutBox(const Box& b, double* xywh) {
  xywh[0] = b.x;
  xywh[1] = b.y;
  xywh[2] = b.w;
  xywh[3] = b.h;
}

std::string Utf8Of(const std::vector<char32_t>& cps, size_t a, size_t b) {
  std::u16string u;
  for (size_t i = a; i < b && i < cps.size(); ++i) {
    char32_t c = cps[i];
    if (c >= 0x10000) {
      u.push_back(char16_t(0xD800 + ((c - 0x10000) >> 10)));
      u.push_back(char16_t(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      u.push_back(char16_t(c));
    }
  }
  return ToUtf8(u);
}

thread_local std::string answer;  // text answers stay valid until the thread's next one

bool HasRole(const Element& e, const char* role) {
  auto it = e.text.find("AXRole");
  return it != e.text.end() && it->second == role;
}

void ParagraphsUnder(uint64_t id, std::vector<uint64_t>& out) {
  for (uint64_t c : FindElement(id)->children) {
    const Element& e = *FindElement(c);
    if (HasRole(e, "AXStaticText") && e.text.count("AXValue")) out.push_back(c);
    ParagraphsUnder(c, out);
  }
}

// The page's paragraphs in order, or none when area is not a web area.
std::vector<uint64_t> Paragraphs(uint64_t area) {
  std::vector<uint64_t> out;
  Element* a = FindElement(area);
  if (a && HasRole(*a, "AXWebArea")) ParagraphsUnder(area, out);
  return out;
}

// A text position of a page: its paragraph's place in the page and the offset.
struct Pos {
  size_t para = 0;
  int64_t offset = 0;
  bool operator<(const Pos& o) const { return para != o.para ? para < o.para : offset < o.offset; }
};

bool Resolve(const std::vector<uint64_t>& paras, uint64_t para, int64_t offset, Pos& out) {
  auto it = std::find(paras.begin(), paras.end(), para);
  if (it == paras.end() || offset < 0) return false;
  out.para = size_t(it - paras.begin());
  out.offset = offset;
  return size_t(offset) <= Lay(*FindElement(para)).cps.size();
}

bool IsWordChar(char32_t c) {
  if (c == U' ' || c == U'\t' || c == U'\n' || c == U'\r' || c == 0xA0 || c == 0x3000) return false;
  if (c < 0x80) return std::isalnum(int(c)) || c == U'_' || c == U'\'';
  return !(c >= 0x3001 && c <= 0x303F) && !(c >= 0xFF01 && c <= 0xFF0F) && !(c >= 0xFF1A && c <= 0xFF20);
}

}  // namespace

extern "C" {

int zrd_set_line_height(uint64_t element, double points) {
  std::lock_guard lock(mu);
  Element* e = FindElement(element);
  if (!e || !(points >= 0)) return 0;
  e->lineHeight = points;
  return 1;
}

int zrd_char_at(uint64_t element, double x, double y, int64_t* location, int64_t* length) {
  std::lock_guard lock(mu);
  Element* e = FindElement(element);
  if (!e) return 0;
  Laid l = Lay(*e);
  const size_t i = NearestChar(l, x, y);
  if (i == kNone) return 0;
  *location = l.units[i];
  *length = l.units[i + 1] - l.units[i];
  return 1;
}

int zrd_string_for_range(uint64_t element, int64_t location, int64_t length, const char** utf8) {
  std::lock_guard lock(mu);
  Element* e = FindElement(element);
  if (!e || location < 0 || length < 0) return 0;
  std::u16string v = ValueOf(*e);
  if (uint64_t(location) > v.size()) return 0;
  answer = ToUtf8(v.substr(size_t(location), size_t(length)));
  *utf8 = answer.c_str();
  return 1;
}

int zrd_bounds_for_range(uint64_t element, int64_t location, int64_t length, double* xywh) {
  std::lock_guard lock(mu);
  Element* e = FindElement(element);
  if (!e) return 0;
  Laid l = Lay(*e);
  if (!RangeInside(location, length, size_t(l.units.back()))) return 0;
  const size_t a = CodePointOf(l, location), b = CodePointOf(l, location + length - 1) + 1;
  Box out;
  if (length > 0 && UnionOf(l, a, b, out)) {
    PutBox(out, xywh);
    return 1;
  }
  // An empty range (or one of line feeds only): a caret box at its start.
  Box at = a < l.boxes.size() ? l.boxes[a] : l.end;
  at.w = 0;
  PutBox(at, xywh);
  return 1;
}

uint64_t zrd_web_area(uint64_t element) {
  std::lock_guard lock(mu);
  for (Element* e = FindElement(element); e; element = e->parent, e = FindElement(element))
    if (HasRole(*e, "AXWebArea")) return element;
  return 0;
}

int zrd_web_position_at(uint64_t area, double x, double y, uint64_t* para, int64_t* offset) {
  std::lock_guard lock(mu);
  const auto paras = Paragraphs(area);
  // The paragraph on top whose frame holds the point.
  for (auto it = paras.rbegin(); it != paras.rend(); ++it) {
    const Element& e = *FindElement(*it);
    if (!Contains(e.frame, x, y)) continue;
    Laid l = Lay(e);
    const size_t best = NearestChar(l, x, y);
    *para = *it;
    *offset = best == kNone ? 0 : int64_t(best);
    return 1;
  }
  return 0;
}

int zrd_web_next(uint64_t area, uint64_t para, int64_t offset, uint64_t* next_para, int64_t* next_offset) {
  std::lock_guard lock(mu);
  const auto paras = Paragraphs(area);
  Pos p;
  if (!Resolve(paras, para, offset, p)) return 0;
  const int64_t len = int64_t(Lay(*FindElement(para)).cps.size());
  const bool last = p.para + 1 == paras.size();
  if (offset + 1 < len || (offset + 1 == len && !last)) {
    *next_para = para;
    *next_offset = offset + 1;
    return 1;
  }
  if (offset == len && !last) {
    *next_para = paras[p.para + 1];
    *next_offset = 0;
    return 1;
  }
  return 0;  // the page's last character has no position after it
}

int zrd_web_order(uint64_t area, uint64_t p1, int64_t o1, uint64_t p2, int64_t o2) {
  std::lock_guard lock(mu);
  const auto paras = Paragraphs(area);
  Pos a, b;
  if (!Resolve(paras, p1, o1, a) || !Resolve(paras, p2, o2, b)) return -1;
  return b < a ? 0 : 1;
}

int zrd_web_text(uint64_t area, uint64_t p1, int64_t o1, uint64_t p2, int64_t o2, const char** utf8) {
  std::lock_guard lock(mu);
  const auto paras = Paragraphs(area);
  Pos a, b;
  if (!Resolve(paras, p1, o1, a) || !Resolve(paras, p2, o2, b)) return 0;
  if (b < a) std::swap(a, b);
  answer.clear();
  for (size_t k = a.para; k <= b.para; ++k) {
    Laid l = Lay(*FindElement(paras[k]));
    const size_t from = k == a.para ? size_t(a.offset) : 0, to = k == b.para ? size_t(b.offset) : l.cps.size();
    if (k != a.para) answer += '\n';
    answer += Utf8Of(l.cps, from, to);
  }
  *utf8 = answer.c_str();
  return 1;
}

int zrd_web_bounds(uint64_t area, uint64_t p1, int64_t o1, uint64_t p2, int64_t o2, double* xywh) {
  std::lock_guard lock(mu);
  const auto paras = Paragraphs(area);
  Pos a, b;
  if (!Resolve(paras, p1, o1, a) || !Resolve(paras, p2, o2, b)) return 0;
  if (b < a) std::swap(a, b);
  Box all;
  bool any = false;
  for (size_t k = a.para; k <= b.para; ++k) {
    Laid l = Lay(*FindElement(paras[k]));
    Box part;
    if (UnionOf(l, k == a.para ? size_t(a.offset) : 0, k == b.para ? size_t(b.offset) : l.cps.size(), part))
      Merge(all, part, any);
  }
  if (any) PutBox(all, xywh);
  return any ? 1 : 0;
}

int zrd_web_paragraph_length(uint64_t area, uint64_t para, int64_t* length) {
  std::lock_guard lock(mu);
  const auto paras = Paragraphs(area);
  Pos p;
  if (!Resolve(paras, para, 0, p)) return 0;
  *length = int64_t(Lay(*FindElement(para)).cps.size());
  return 1;
}

int zrd_web_word(uint64_t area, uint64_t para, int64_t offset, int64_t* start, int64_t* end) {
  std::lock_guard lock(mu);
  const auto paras = Paragraphs(area);
  Pos p;
  if (!Resolve(paras, para, offset, p)) return 0;
  const auto cps = Lay(*FindElement(para)).cps;
  size_t i = size_t(offset);
  while (i < cps.size() && !IsWordChar(cps[i])) ++i;
  if (i >= cps.size()) return 0;
  size_t s = i, e = i;
  if (i == size_t(offset))
    while (s > 0 && IsWordChar(cps[s - 1])) --s;
  while (e < cps.size() && IsWordChar(cps[e])) ++e;
  *start = int64_t(s);
  *end = int64_t(e);
  return 1;
}

int zrd_set_frontmost(int32_t pid) {
  std::lock_guard lock(mu);
  D();
  if (pid != 0 && !FindApp(pid)) return 0;
  State().frontmost = pid;
  return 1;
}

void zrd_record_manual(int32_t pid) {
  std::lock_guard lock(mu);
  ++D().manual[pid];
}

int zrd_manual_count(int32_t pid) {
  std::lock_guard lock(mu);
  auto it = D().manual.find(pid);
  return it == State().manual.end() ? 0 : it->second;
}

int zrd_relaunch_app(int32_t pid, int32_t new_pid) {
  std::lock_guard lock(mu);
  D();
  App* a = FindApp(pid);
  if (!a || new_pid <= 0 || FindApp(new_pid)) return -1;
  a->pid = new_pid;
  for (auto& e : State().elements)
    if (e.pid == pid) e.pid = new_pid;
  if (State().frontmost == pid) State().frontmost = new_pid;
  return 0;
}

void zrd_record_request(const char* what) {
  std::lock_guard lock(mu);
  D().axRequests.push_back(what ? what : "");
}

size_t zrd_request_count(void) {
  std::lock_guard lock(mu);
  return D().axRequests.size();
}

const char* zrd_request(size_t n) {
  std::lock_guard lock(mu);
  auto& r = D().axRequests;
  return n < r.size() ? r[n].c_str() : nullptr;
}

}  // extern "C"

namespace zrd {

void EditCommand(const zrd_event& e) {
  constexpr uint64_t kCommand = 0x100000, kHeld = 0x20000 | 0x40000 | 0x80000 | kCommand;
  constexpr int64_t kKeyC = 8, kKeyV = 9;
  if (e.type != zrd_event_key_down || (e.flags & kHeld) != kCommand || (e.keycode != kKeyC && e.keycode != kKeyV))
    return;
  Desktop& d = D();
  const uint64_t field = d.focus;
  const Element* el = FindElement(field);
  if (!el || el->pid != d.frontmost) return;
  const uint64_t era = resets;
  if (e.keycode == kKeyC) {
    if (d.copyOutcome == zrd_copy_ignored || !el->hasSelection || el->selLength == 0) return;
    const std::u16string v = ValueOf(*el);
    if (!RangeInside(el->selLocation, el->selLength, v.size())) return;
    std::string text = ToUtf8(v.substr(size_t(el->selLocation), size_t(el->selLength)));
    const double delay = d.copyDelay;
    // The pasteboard is written as another application's copy, without the desktop's
    // lock (a reset in between drops it).
    std::thread([text = std::move(text), delay, era] {
      std::this_thread::sleep_for(std::chrono::duration<double>(delay));
      {
        std::lock_guard lock(mu);
        if (resets != era) return;
      }
      zrd_pasteboard_clear();
      const size_t item = zrd_pasteboard_add_item();
      zrd_pasteboard_set_data(item, "public.utf8-plain-text", text.data(), text.size());
    }).detach();
    return;
  }
  // The pasteboard is read without the lock: a promised type asks its writer.
  std::thread([field, era] {
    std::optional<std::string> text;
    for (size_t i = 0, n = zrd_pasteboard_item_count(); i < n && !text; ++i) {
      const uint8_t* bytes = nullptr;
      size_t length = 0;
      if (zrd_pasteboard_data(i, "public.utf8-plain-text", &bytes, &length))
        text.emplace(reinterpret_cast<const char*>(bytes), length);
    }
    if (!text) return;
    std::lock_guard lock(mu);
    if (resets != era) return;
    // Pasting is the application's own typing: the field's mode, which speaks of
    // accessibility writes, does not matter.
    if (Element* target = FindElement(field)) WriteOverSelection(*target, *text);
  }).detach();
}

std::recursive_mutex& Mutex() { return mu; }

std::vector<DisplayInfo> Displays() {
  std::vector<DisplayInfo> out;
  for (const auto& d : D().displays) out.push_back({d.id, d.x, d.y, d.w, d.h, d.scale});
  return out;
}

long DrawText(Canvas c, const char* font, double size, const uint8_t fg[4], const uint8_t bg[4], long ox, long oy,
              const std::string& utf8) {
  std::lock_guard lock(mu);
  std::vector<char32_t> cps;
  if (!font || !(size > 0) || size > 1000 || !DecodeUtf8(utf8, cps)) return -1;
  static FT_Library ft = [] {
    FT_Library lib = nullptr;
    return FT_Init_FreeType(&lib) == 0 ? lib : nullptr;
  }();
  FT_Face face = nullptr;
  if (!ft || FT_New_Face(ft, font, 0, &face) != 0) return -1;  // files: the desktop's own title font, a system file
  long advance = -1;
  if (FT_Set_Pixel_Sizes(face, 0, FT_UInt(std::lround(size))) == 0) {
    long ascent = face->size->metrics.ascender >> 6, descent = -(face->size->metrics.descender >> 6);
    auto put = [&](long px, long py, const uint8_t col[4], unsigned cover) {
      if (px < 0 || py < 0 || size_t(px) >= c.w || size_t(py) >= c.h) return;
      Blend(&c.px[(size_t(py) * c.w + size_t(px)) * 4], col, cover);
    };
    advance = 0;
    for (char32_t cp : cps)
      if (FT_Load_Char(face, cp, FT_LOAD_DEFAULT) == 0) advance += face->glyph->advance.x >> 6;
    if (c.px && bg[3] != 0)
      for (long py = oy; py < oy + ascent + descent; ++py)
        for (long px = ox; px < ox + advance; ++px) put(px, py, bg, 255);
    long pen = ox;
    for (char32_t cp : cps) {
      if (!c.px) break;
      if (FT_Load_Char(face, cp, FT_LOAD_RENDER) != 0) continue;
      const FT_GlyphSlot g = face->glyph;
      const FT_Bitmap& bm = g->bitmap;
      for (unsigned r = 0; r < bm.rows; ++r)
        for (unsigned col = 0; col < bm.width; ++col)
          put(pen + g->bitmap_left + long(col), oy + ascent - g->bitmap_top + long(r), fg,
              bm.buffer[long(r) * bm.pitch + long(col)]);
      pen += g->advance.x >> 6;
    }
  }
  FT_Done_Face(face);
  return advance;
}

}  // namespace zrd

extern "C" {

int zrd_set_display_scale(uint32_t id, double scale) {
  std::lock_guard lock(mu);
  Display* d = FindDisplay(id);
  if (!d || !(scale > 0) || d->w * scale > 32768 || d->h * scale > 32768) return -1;
  d->scale = scale;
  d->pw = size_t(std::lround(d->w * scale));
  d->ph = size_t(std::lround(d->h * scale));
  d->pixels.assign(d->pw * d->ph * 4, 0);
  zrd::NoteChange();
  return 0;
}

int zrd_remove_display(uint32_t id) {
  std::lock_guard lock(mu);
  auto& ds = D().displays;
  auto it = std::find_if(ds.begin(), ds.end(), [id](const Display& d) { return d.id == id; });
  if (it == ds.end()) return -1;
  ds.erase(it);
  zrd::NoteChange();
  return 0;
}

uint8_t* zrd_display_image(uint32_t id, size_t* width, size_t* height) {
  std::lock_guard lock(mu);
  Display* d = FindDisplay(id);
  if (!d || d->pixels.empty()) return nullptr;
  auto* out = static_cast<uint8_t*>(std::malloc(d->pixels.size()));
  if (!out) return nullptr;
  std::memcpy(out, d->pixels.data(), d->pixels.size());
  zrd::ComposeWindows(out, d->pw, d->ph, d->x, d->y, d->scale);
  if (width) *width = d->pw;
  if (height) *height = d->ph;
  return out;
}

}  // extern "C"
