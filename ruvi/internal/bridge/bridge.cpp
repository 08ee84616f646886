/*
 * Renders window settings, title bar measures and the locale as JSON, and builds JavaScript that
 * carries such data into a page. Script wraps the embedded bridge source in a function that is
 * called at once with the configuration as its argument, while TitleBarScript passes scaled
 * measures as an event to window.__ruvi.
 */
#include "ruvi/internal/bridge/bridge.hpp"

#include "base/jsonwrite.hpp"
#include "ruvi/internal/bridge/embedded.hpp"

namespace ruvi::bridge {

namespace {

// Metrics are finite: a NaN or infinity (which JSON cannot hold) is written as 0.
void number(base::JSONWriter& w, double v) {
  // Only NaN differs from itself, and infinity minus infinity is NaN, so the second test catches
  // both infinities.
  if (v != v || v - v != 0) v = 0;
  w.Float(v);
}

}  // namespace

std::string ToJSON(const Config& c, bool escapeHTML) {
  base::JSONWriter w;
  w.EscapeHTML(escapeHTML);
  w.BeginObject();
  w.Key("platform");
  w.String(c.Platform);
  w.Key("windowId");
  w.Int(c.WindowID);
  w.Key("version");
  w.String(c.Version);
  w.Key("secret");
  w.String(c.Secret);
  w.Key("locale");
  w.String(c.Locale);
  w.Key("dir");
  w.String(c.Dir);
  w.EndObject();
  return w.Take();
}

std::string ToJSON(const TitleBar& t, bool escapeHTML) {
  base::JSONWriter w;
  w.EscapeHTML(escapeHTML);
  w.BeginObject();
  w.Key("height");
  number(w, t.Height);
  w.Key("left");
  number(w, t.Left);
  w.Key("right");
  number(w, t.Right);
  w.EndObject();
  return w.Take();
}

std::string ToJSON(const Locale& l, bool escapeHTML) {
  base::JSONWriter w;
  w.EscapeHTML(escapeHTML);
  w.BeginObject();
  w.Key("locale");
  w.String(l.Tag);
  w.Key("dir");
  w.String(l.Dir);
  w.EndObject();
  return w.Take();
}

TitleBar ScaledTitleBar(int height, int left, int right, double zoom) {
  // Written as a negation so that NaN falls back to 1 along with zero and negative zoom. A height
  // of 30 at zoom 1.5 becomes 20.
  if (!(zoom > 0)) zoom = 1;
  return {height / zoom, left / zoom, right / zoom};
}

std::string Script(const Config& cfg) {
  std::string_view body = embeddedFile("bridge.js").value_or("");
  std::string json = ToJSON(cfg);
  std::string out;
  out.reserve(body.size() + json.size() + 64);
  out += "(function(__RUVI_CONFIG__){\n";
  out += body;
  out += "})(";
  out += json;
  out += ");";
  return out;
}

std::string TitleBarScript(int height, int left, int right, double zoom) {
  // Does nothing in a page without window.__ruvi. The literal leaves the event object open after
  // "p", and the final string closes both the object and the call.
  return R"(window.__ruvi&&window.__ruvi.receive({"t":"event","n":"ruvi:title-bar","p":)" +
         ToJSON(ScaledTitleBar(height, left, right, zoom)) + "});";
}

}  // namespace ruvi::bridge
