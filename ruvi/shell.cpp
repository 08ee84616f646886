/*
 * Public entry points for the shell, screen and theme, which pass their work to the platform
 * backend. Shell and screen calls first check for the app with needsApp, then run the backend call
 * through onMain or onMainValue. The theme keeps a cache instead: preferences fills it, and
 * changed empties it and then tells the listeners. ThemePreferences also converts itself to and
 * from JSON.
 */
#include "ruvi/shell.hpp"

#include <limits>

#include <nlohmann/json.hpp>

#include "base/jsonwrite.hpp"
#include "ruvi/app.hpp"
#include "ruvi/backend.hpp"
#include "ruvi/color.hpp"
#include "ruvi/mainloop.hpp"
#include "ruvi/modules.hpp"

namespace ruvi {

// constinit rules out dynamic initialisation, so these objects are ready before the constructors
// of other globals run.
constinit ShellModule Shell;
constinit ScreenModule Screen;
#if defined(__clang__)  // holds a std::string: see App in app.cpp
ThemeModule Theme;
#else
constinit ThemeModule Theme;
#endif

// ---- shell ----

base::Status ShellModule::OpenExternal(const std::string& url) const {
  needsApp("Shell.OpenExternal");
  // The lambda refers to the caller's url, which is sound because onMainValue returns only once it
  // has the result.
  return onMainValue([&] { return backend().Shell().OpenExternal(url); });
}

base::Status ShellModule::OpenPath(const std::string& path) const {
  needsApp("Shell.OpenPath");
  return onMainValue([&] { return backend().Shell().OpenPath(path); });
}

void ShellModule::ShowItemInFolder(const std::string& path) const {
  needsApp("Shell.ShowItemInFolder");
  onMain([&] { backend().Shell().ShowItemInFolder(path); });
}

// ---- screen ----

namespace {
Rectangle rect(const platform::Rect& r) { return {r.X, r.Y, r.Width, r.Height}; }
}  // namespace

std::vector<Display> ScreenModule::Displays() const {
  needsApp("Screen.Displays");
  return onMainValue([] {
    std::vector<Display> out;
    for (const auto& d : backend().Screen().Displays())
      out.push_back({d.ID, d.Label, rect(d.Bounds), rect(d.WorkArea), d.ScaleFactor, d.Rotation, d.Internal, d.Primary});
    return out;
  });
}

Display ScreenModule::DisplayNearestPoint(Point p) const {
  // Displays makes this check too; made here first, it passes this method's name.
  needsApp("Screen.DisplayNearestPoint");
  Display best;
  double bestDist = std::numeric_limits<double>::infinity();
  for (auto& d : Displays()) {
    const auto& b = d.Bounds;
    double x = b.X, y = b.Y, px = p.X, py = p.Y;
    // The distance along one axis is 0 between the edges, both included, else the gap to the
    // nearer edge: for x = 0, width 100 and px = 130 it is max(0, -130, 30) = 30.
    double dx = std::max({0.0, x - px, px - (x + b.Width)});
    double dy = std::max({0.0, y - py, py - (y + b.Height)});
    // Squared distances sort the same way as real ones, so no root is needed.
    double dist = dx * dx + dy * dy;
    // The strict comparison keeps the first display among equals. With no displays the loop does
    // not run and the default Display is returned.
    if (dist < bestDist) {
      best = std::move(d);
      bestDist = dist;
    }
  }
  return best;
}

void displaysChanged() { fire(Screen.onDisplaysChanged); }

// ---- theme ----

ThemePreferences ThemeModule::preferences() {
  if (cacheValid_) return cache_;
  auto p = backend().Theme().Preferences();
  // Written as "greater than 0" so that a NaN scale becomes 1 as well, along with 0 and negative
  // values.
  cache_ = {p.Accent, p.ReduceMotion, p.ReduceTransparency, p.HighContrast, p.TextScale > 0 ? p.TextScale : 1};
  cacheValid_ = true;
  return cache_;
}

void ThemeModule::changed() {
  // The cache must be dropped before the listeners run, or one that calls preferences would get
  // the old values.
  cache_ = {};
  cacheValid_ = false;
  fire(onChange);
}

void ThemeModule::apply() {
  std::string s;
  {
    // The source is copied so that mu is free during the backend call; code that call leads to can
    // take mu without deadlock.
    std::lock_guard lock(mu);
    s = source;
  }
  if (!s.empty()) backend().Theme().SetSource(s);
}

void themeApply() { Theme.apply(); }
void themeChanged() { Theme.changed(); }

base::Result<std::string> ThemePreferences::MarshalJSON() const {
  base::JSONWriter w;
  w.BeginObject();
  w.Key("accent");
  if (Accent.A == 0) {
    w.Null();
  } else {
    auto hex = fmt::format("#{:02x}{:02x}{:02x}", Accent.R, Accent.G, Accent.B);
    // Alpha is added only when it is below 255: an opaque 255, 128, 0 gives "#ff8000", and alpha
    // 128 makes it "#ff800080".
    if (Accent.A < 255) hex += fmt::format("{:02x}", Accent.A);
    w.String(hex);
  }
  w.Key("reduceMotion");
  w.Bool(ReduceMotion);
  w.Key("reduceTransparency");
  w.Bool(ReduceTransparency);
  w.Key("highContrast");
  w.Bool(HighContrast);
  w.Key("textScale");
  w.Float(TextScale);
  w.EndObject();
  // Tested once at the end. The text scale is the only floating-point value written, and infinity
  // or NaN has no JSON form.
  if (!w.Ok()) return base::Fail(base::Errorf("ruvi: theme preferences: text scale {} is not a JSON number", TextScale));
  return w.Take();
}

base::Status ThemePreferences::UnmarshalJSON(std::string_view json) {
  auto doc = nlohmann::json::parse(json, nullptr, false);
  if (doc.is_discarded()) return base::Fail(base::Error("ruvi: theme preferences: malformed JSON"));
  // null is read as an empty object, which resets every member to its default.
  if (doc.is_null()) doc = nlohmann::json::object();
  if (!doc.is_object()) return base::Fail(base::Error("ruvi: theme preferences: not a JSON object"));
  // Filled from defaults and not from the current value, so an absent or null member is reset. A
  // member of the wrong type returns before *this is assigned.
  ThemePreferences p;
  auto typeError = [](const char* member, const char* want) {
    return base::Errorf("ruvi: theme preferences: \"{}\" is not {}", member, want);
  };
  for (auto [name, flag] : {std::pair{"reduceMotion", &p.ReduceMotion},
                            std::pair{"reduceTransparency", &p.ReduceTransparency},
                            std::pair{"highContrast", &p.HighContrast}}) {
    auto it = doc.find(name);
    if (it == doc.end() || it->is_null()) continue;
    if (!it->is_boolean()) return base::Fail(typeError(name, "a boolean"));
    *flag = it->get<bool>();
  }
  if (auto it = doc.find("textScale"); it != doc.end() && !it->is_null()) {
    if (!it->is_number()) return base::Fail(typeError("textScale", "a number"));
    p.TextScale = it->get<double>();
  }
  std::string accent;
  // Tells an absent or null accent, which keeps the default colour, from an empty string, which is
  // given to parseColor.
  bool hasAccent = false;
  if (auto it = doc.find("accent"); it != doc.end() && !it->is_null()) {
    if (!it->is_string()) return base::Fail(typeError("accent", "a string"));
    accent = it->get<std::string>();
    hasAccent = true;
  }
  *this = p;
  if (hasAccent) {
    auto c = parseColor(accent);
    if (!c) return base::Fail(c.error());
    Accent = *c;
  }
  return {};
}

}  // namespace ruvi
