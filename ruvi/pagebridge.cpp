// The program's end of the page bridge: dispatch of posted messages, the outgoing
// queue and the framework's page events.
#include <climits>
#include <cmath>
#include <set>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/jsonparse.hpp"
#include "base/jsonwrite.hpp"
#include "ruvi/app.hpp"
#include "ruvi/internal/bridge/bridge.hpp"
#include "ruvi/locale.hpp"
#include "ruvi/shell.hpp"
#include "ruvi/window.hpp"

namespace ruvi {

namespace {

// The prefix of every call message: the page writes "t" first, then "id".
constexpr std::string_view kCallPrefix = R"({"t":"call",)";
// Messages waiting for a document's dom-ready, at most.
constexpr std::size_t kMaxHeld = 1024;

// Reads a posted message strictly: one JSON object, member names matched exactly,
// a duplicated name at any depth or a member of the wrong type makes it malformed;
// members it does not know are skipped.
class messageReader : public nlohmann::json_sax<nlohmann::json> {
 public:
  explicit messageReader(pageMessage& out) : out_(out) {}

  bool null() override { return value(); }
  bool boolean(bool) override { return value() && !known(); }
  bool number_integer(number_integer_t v) override {
    if (!value()) return false;
    if (member_ == "x" || member_ == "y") return setFloat(static_cast<double>(v));
    if (member_ == "c" || member_ == "n") return setInt(v);
    return !known();
  }
  bool number_unsigned(number_unsigned_t v) override {
    if (!value()) return false;
    if (member_ == "x" || member_ == "y") return setFloat(static_cast<double>(v));
    if (member_ == "c" || member_ == "n") {
      if (v > static_cast<number_unsigned_t>(INT64_MAX)) return false;
      return setInt(static_cast<std::int64_t>(v));
    }
    return !known();
  }
  bool number_float(number_float_t v, const string_t&) override {
    if (!value()) return false;
    if (member_ == "x" || member_ == "y") return std::isfinite(v) && setFloat(v);
    return !known();
  }
  bool string(string_t& s) override {
    if (!value()) return false;
    if (member_ == "t") out_.t = std::move(s);
    else if (member_ == "k") out_.k = std::move(s);
    else return !known();
    return true;
  }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override {
    if (!roomFor()) return false;
    if (open_.empty()) {  // the message itself
      if (started_) return false;
      started_ = true;
      open_.emplace_back(true);
      return true;
    }
    if (known()) return false;
    open_.emplace_back(true);
    return true;
  }
  bool key(string_t& k) override {
    if (!open_.back().names.insert(k).second) return false;  // a duplicated member
    if (open_.size() == 1) member_ = k;
    return true;
  }
  bool end_object() override {
    open_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override {
    if (!roomFor() || !value() || known()) return false;
    open_.emplace_back(false);
    return true;
  }
  bool end_array() override {
    open_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  struct container {
    explicit container(bool object) : object(object) {}
    bool object;
    std::set<std::string> names;
  };
  // Another container may open: a page's message is a few levels deep, and one
  // nested past the bound is refused before its levels cost their bookkeeping.
  bool roomFor() const { return open_.size() < static_cast<std::size_t>(base::kMaxJSONDepth); }
  // A value may start here: inside a container (the message itself must be an object).
  bool value() const { return !open_.empty(); }
  // The value is a top-level member that the dispatch reads.
  bool known() const {
    return open_.size() == 1 && (member_ == "t" || member_ == "k" || member_ == "x" || member_ == "y" ||
                                 member_ == "c" || member_ == "n");
  }
  bool setFloat(double v) {
    if (open_.size() == 1) (member_ == "x" ? out_.x : out_.y) = v;
    return true;
  }
  bool setInt(std::int64_t v) {
    if (open_.size() == 1) (member_ == "c" ? out_.c : out_.n) = v;
    return true;
  }

  pageMessage& out_;
  std::vector<container> open_;
  std::string member_;  // the current top-level member
  bool started_ = false;
};

// A drop point: truncated toward zero, kept inside int.
int dropCoordinate(double v) {
  v = std::trunc(v);
  if (v <= static_cast<double>(INT_MIN)) return INT_MIN;
  if (v >= static_cast<double>(INT_MAX)) return INT_MAX;
  return static_cast<int>(v);
}

std::string eventHead(std::string_view name) {
  std::string head;
  head.reserve(name.size() + 32);
  head += R"({"t":"event","n":)";
  base::AppendJSONString(head, name, false);
  head += R"(,"p":)";
  return head;
}

bool isFileDrop(const message& m) {
  static const std::string head = eventHead("ruvi:file-drop");
  return m.head == head;
}

}  // namespace

bool decodePageMessage(std::string_view body, pageMessage& out) {
  messageReader reader(out);
  return nlohmann::json::sax_parse(body, &reader, nlohmann::json::input_format_t::json, true);
}

// ---- Encoding ----

base::Result<std::string> encodePageJSON(const nlohmann::json& value) {
  std::string s;
  try {
    s = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
  } catch (const nlohmann::json::exception& e) {
    return base::Fail(e.what());
  }
  std::string out;
  out.reserve(s.size());
  base::AppendJSONEscapingLineSeparators(out, s);
  return out;
}

message eventMessage(std::string_view name, std::string json) { return {eventHead(name), std::move(json), "}"}; }

base::Error eventEncodeError(std::string_view name, const base::Error& err) {
  std::string quoted;
  base::AppendJSONString(quoted, name, false);
  return base::Wrapf(err, "ruvi: cannot encode event {}: {}", quoted, err.Message());
}

base::Result<message> encodeEvent(std::string_view name, const nlohmann::json& payload) {
  auto json = encodePageJSON(payload);
  if (!json) return base::Fail(eventEncodeError(name, json.error()));
  return eventMessage(name, std::move(*json));
}

base::Result<message> localeEvent(const std::string& locale) {
  return eventMessage("ruvi:locale", bridge::ToJSON(bridge::Locale{locale, appRightToLeft() ? "rtl" : "ltr"}, false));
}

// ---- Dispatch ----

void Window::handleMessage(const std::string& text) {
  if (secret.empty() || text.size() < secret.size() || text.compare(0, secret.size(), secret) != 0) return;
  std::string body = text.substr(secret.size());
  if (body.size() > kCallPrefix.size() && body.starts_with(kCallPrefix)) {
    dispatchCall(std::move(body));
    return;
  }
  pageMessage m;
  if (!decodePageMessage(body, m)) return;
  if (m.t == "drag") {
    if (native) native->StartDrag();
  } else if (m.t == "drop") {
    if (native) filesDropped(native->DroppedFiles(), dropCoordinate(m.x), dropCoordinate(m.y));
  } else if (m.t == "escape") {
    escape();
  } else if (m.t == "chan-ack") {
    channelAck(m.c, m.k, m.n);
  } else if (m.t == "dblclick") {
    if (native) native->TitleBarDoubleClicked();
  } else if (m.t == "dom-ready") {
    {
      std::lock_guard lock(outMu);
      domReady = true;
      for (auto& h : held) outbox.push_back(std::move(h));
      held.clear();
    }
    sendTitleBar();
    sendLocale();
    flush();
    fire(onDOMReady);
    if (!readyShow) {
      readyShow = true;
      fire(onReadyToShow);
    }
  } else if (m.t == "chan-close") {
    pageClosedChannel(m.c, m.k);
  }
}

// ---- The outgoing queue ----

void Window::enqueue(bool hold, message m) {
  if (content) return;
  bool posted;
  {
    std::lock_guard lock(outMu);
    if (m.doc != 0 && m.doc != document) return;  // its document is gone
    if (hold && !domReady) {
      if (held.size() >= kMaxHeld) held.pop_front();
      held.push_back(std::move(m));
      return;
    }
    outbox.push_back(std::move(m));
    posted = std::exchange(flushing, true);
  }
  if (!posted) postMain([self = shared_from_this()] { self->flush(); });
}

void Window::flush() {
  std::vector<message> taken;
  {
    std::lock_guard lock(outMu);
    taken.swap(outbox);
    flushing = false;
  }
  if (!native || taken.empty()) return;
  std::size_t size = 64;
  for (const auto& m : taken) size += m.len() + 1;
  std::string script;
  script.reserve(size);
  script += "__ruvi.receive([";
  for (std::size_t i = 0; i < taken.size(); ++i) {
    if (i > 0) script += ',';
    script += taken[i].head;
    script += taken[i].value;
    script += taken[i].tail;
  }
  script += "])";
  native->Eval(script);
}

void Window::newDocument(bool trustedNow) {
  std::lock_guard lock(outMu);
  domReady = false;
  // Replies and channel items answer the document that is gone: whatever the new
  // one does to its own script, it never receives them.
  ++document;
  auto stale = [](const message& m) { return m.doc != 0; };
  std::erase_if(held, stale);
  std::erase_if(outbox, stale);
  if (trustedNow) return;
  // Paths dropped on a trusted page must not reach a page that is not trusted.
  std::erase_if(held, isFileDrop);
  std::erase_if(outbox, isFileDrop);
}

// ---- Page events ----

void Window::enqueueEvent(const std::string& name, const std::string& json) { enqueue(true, eventMessage(name, json)); }

void Window::sendLocale() {
  if (content || !native) return;
  if (auto m = localeEvent(App.Locale())) enqueue(true, std::move(*m));
}

void Window::sendTitleBar() {
  if (content || !hiddenTitleBar || !native) return;
  platform::TitleBar tb = native->TitleBar();
  auto metrics = bridge::ScaledTitleBar(tb.Height, tb.Left, tb.Right, native->Zoom());
  enqueue(true, eventMessage("ruvi:title-bar", bridge::ToJSON(metrics, false)));
}

void Window::sendPreferences(const ThemePreferences& prefs, const std::string& script) {
  if (content || !native || userScripts.size() < 2) return;
  if (userScripts[1].Source == script) return;  // the page has these preferences
  auto scripts = userScripts;
  scripts[1].Source = script;
  userScripts = scripts;
  native->SetUserScripts(scripts);
  if (auto json = prefs.MarshalJSON()) enqueue(true, eventMessage("ruvi:preferences", std::move(*json)));
}

void sendPreferences() {
  ThemePreferences prefs = Theme.preferences();
  std::string script = preferencesScript();
  for (const auto& w : pageWindows()) w->sendPreferences(prefs, script);
}

void pagesLocaleChanged(const std::string& locale) {
  auto event = localeEvent(locale);
  if (!event) return;
  for (const auto& w : pageWindows()) {
    if (w->content || !w->native) continue;
    w->userScripts = w->pageScripts();
    w->native->SetUserScripts(w->userScripts);
    w->enqueue(true, *event);
  }
}

}  // namespace ruvi
