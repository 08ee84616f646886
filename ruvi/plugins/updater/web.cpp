/*
 * Shows an update session in a web page and carries the page's calls back to that session.
 * openWindow fills the template with the texts, the icon and the first view, so the page has
 * something to draw before it makes any call. After that Watch streams later views in the same
 * JSON form, while Fit and Respond pass sizes and answers the other way. Each of these calls first
 * goes through service::session, which ties it to the session's own window.
 */
#include "ruvi/plugins/updater/web.hpp"

#include "base/jsonwrite.hpp"
#include "base/log.hpp"
#include "ruvi/internal/tsgen/json.hpp"
#include "ruvi/plugins/updater/internal/markdown/markdown.hpp"
#include "ruvi/plugins/updater/session.hpp"
#include "ruvi/plugins/updater/updater.hpp"
#include "ruvi/random.hpp"
#include "ruvi/shell.hpp"
#include "ruvi/window.hpp"

namespace ruvi::updater {

namespace F = frontend;

// ---- the page view ------------------------------------------------------------------

pageView newPageView(const F::View& v) {
  // With empty notes the renderer is skipped, so Notes is certain to be empty and MarshalJSON
  // drops the "notes" key.
  return {.Prompt = v.Prompt,
          .Release = v.Release,
          .Title = v.Title,
          .Message = v.Message,
          .Detail = v.Detail,
          .Bar = v.Bar,
          .Progress = v.Progress,
          .Checkbox = v.Checkbox,
          .Checked = v.Checked,
          .Buttons = v.Buttons,
          .Notes = v.Notes.empty() ? std::string() : markdown::HTML(v.Notes)};
}

base::Result<std::string> pageView::MarshalJSON() const {
  base::JSONWriter w;
  auto flag = [&](std::string_view key, bool on) {
    if (!on) return;
    w.Key(key);
    w.Bool(true);
  };
  // The buttons pass always for action and label, so the page finds both keys even when a label is
  // empty.
  auto text = [&](std::string_view key, const std::string& s, bool always = false) {
    if (s.empty() && !always) return;
    w.Key(key);
    w.String(s);
  };
  w.BeginObject();
  w.Key("prompt");
  w.Int(Prompt);
  flag("release", Release);
  text("title", Title, true);
  text("message", Message);
  text("detail", Detail);
  flag("bar", Bar);
  // Only an exact 0 is left out: -1 is written as -1 and 0.5 as 0.5. NaN also differs from 0, so
  // it reaches the writer and ends in the failure below.
  if (Progress != 0) {
    w.Key("progress");
    w.Float(Progress);
  }
  flag("checkbox", Checkbox);
  flag("checked", Checked);
  w.Key("buttons");
  w.BeginArray();
  for (const F::Button& b : Buttons) {
    w.BeginObject();
    text("action", b.Action, true);
    text("label", b.Label, true);
    flag("default", b.Default);
    flag("cancel", b.Cancel);
    flag("aside", b.Aside);
    flag("disabled", b.Disabled);
    w.EndObject();
  }
  w.EndArray();
  text("notes", Notes);
  w.EndObject();
  if (!w.Ok()) return base::Fail("updater: the view cannot be written as JSON");
  return w.Take();
}

void pageView::Describe(ruvi::tsgen::Record<pageView>& r) { r.Name("updater.pageView"); }

// ---- the page -----------------------------------------------------------------------

namespace {

// A fresh script nonce for every page: 16 random bytes in base64.
std::string nonce() { return tsgen::Base64(ruvi::randomBytes(16)); }

std::string escaped(std::string_view s) {
  std::string out;
  markdown::escape(out, s);
  return out;
}

std::string_view templateText() {
  // Looked up on the first call only; a local static is initialised thread-safely, and later pages
  // share the same text.
  static const std::string_view text = [] {
    auto t = embeddedFile("page.html");
    if (!t) base::Fatal("updater: the update page is not built in");
    return *t;
  }();
  return text;
}

}  // namespace

std::string iconURL(const std::vector<std::uint8_t>& icon) {
  if (icon.empty()) return {};
  return "data:image/png;base64," +
         tsgen::Base64(std::string_view(reinterpret_cast<const char*>(icon.data()), icon.size()));
}

std::string page(const F::Texts& t, const std::string& icon, const F::View& v) {
  auto view = newPageView(v).MarshalJSON();
  // A view that cannot be written (a NaN progress) still gives a page that runs.
  const std::string json = view ? *view : std::string(R"({"prompt":0,"title":"","buttons":[]})");
  const std::pair<std::string_view, std::string> values[] = {
      {"lang", escaped(t.Lang)},
      {"dir", t.RTL ? "rtl" : "ltr"},
      {"background", "#ececec"},
      {"darkBackground", "#1e1e1e"},
      {"title", escaped(t.Title)},
      {"releaseNotes", escaped(t.ReleaseNotes)},
      {"automaticDownloads", escaped(t.AutomaticDownloads)},
      {"nonce", nonce()},
      {"icon", icon},
      {"view", json},
  };
  const std::string_view in = templateText();
  std::string out;
  out.reserve(in.size() + json.size() + icon.size());
  std::size_t i = 0;
  // Each round copies the text before a placeholder, then its value, and moves past the closing
  // braces. For "a{{lang}}b", open is 1 and close is 7, so the name is the 4 characters from 3 and
  // i becomes 9.
  while (i < in.size()) {
    const std::size_t open = in.find("{{", i);
    if (open == std::string_view::npos) break;
    const std::size_t close = in.find("}}", open + 2);
    if (close == std::string_view::npos) break;
    const std::string_view name = in.substr(open + 2, close - open - 2);
    const std::string* value = nullptr;
    for (const auto& [key, v] : values)
      if (key == name) value = &v;
    if (!value) {  // not a placeholder: keep the braces and look on after them
      out.append(in.substr(i, open + 2 - i));
      i = open + 2;
      continue;
    }
    out.append(in.substr(i, open - i));
    out.append(*value);
    i = close + 2;
  }
  // Copies what follows the last placeholder, or everything from i on when an opening pair is
  // never closed.
  out.append(in.substr(i));
  return out;
}

// ---- the window ---------------------------------------------------------------------

void openWindow(std::shared_ptr<F::Session> s) {
  auto w = s->NewWindow(nullptr);
  // Registered before LoadHTML, so the handler is in place by the time the page can navigate.
  w->Page()->OnWillNavigate([](NavigateEvent& e) {
    // The page never leaves the template; a link the user clicked opens in the
    // browser, on a worker so the main thread does not wait for it.
    e.PreventDefault();
    if (!e.UserInitiated || !markdown::SafeURL(e.URL)) return;
    if (auto st = ruvi::startThread([url = e.URL] { (void)ruvi::Shell.OpenExternal(url); }); !st)
      base::Logf("updater: {}", st.error().Message());
  });
  const bool user = s->User();
  // The callback is stored on the window itself, so a shared pointer in it would keep the window
  // alive through its own callback.
  std::weak_ptr<ruvi::Window> weak = w;
  w->OnReadyToShow([weak, user] {
    if (auto win = weak.lock()) F::Show(win, user);
  });
  const auto view = s->Current().first;
  w->Page()->LoadHTML(page(s->Texts(), iconURL(s->Icon()), view), "");
}

// ---- the service --------------------------------------------------------------------

base::Result<std::shared_ptr<session>> service::session(const ruvi::CallContext& ctx) const {
  // A null caller is refused explicitly; otherwise it would equal the window of a session that has
  // none yet and be let through.
  auto caller = ruvi::CallerWindow(ctx);
  auto s = u ? u->running() : nullptr;  // the updater's lock is released here
  if (!s || !caller || s->window() != caller) return base::Fail("only the update window may call the updater");
  return s;
}

// Blocks its thread for as long as the stream lasts. Each round takes the current view with its
// change signal, sends the view, then waits for a change or the end of the call. Views replaced
// before the next round are skipped, because only the current one is read.
base::Status service::Watch(const ruvi::CallContext& ctx, ruvi::Channel<pageView>* ch) {
  auto s = session(ctx);
  if (!s) return base::Fail(s.error());
  auto ended = std::make_shared<F::Signal>();
  const auto id = ctx.OnDone([ended] { ended->Fire(); });
  for (;;) {
    auto [view, changed] = (*s)->Current();
    if (!ch || !ch->Send(newPageView(view))) break;  // the page stopped reading
    if (!F::WaitChange(*changed, *ended)) break;
  }
  // Both ways out of the loop come through here, and both count as success.
  ctx.RemoveCallback(id);
  return {};
}

base::Status service::Fit(const ruvi::CallContext& ctx, int width, int height) {
  auto s = session(ctx);
  if (!s) return base::Fail(s.error());
  (*s)->Fit(width, height);
  return {};
}

// Success means only that the caller was accepted; what the session did with the answer is not
// reported.
base::Status service::Respond(const ruvi::CallContext& ctx, std::int64_t prompt, const F::Action& action,
                              bool automaticDownloads) {
  auto s = session(ctx);
  if (!s) return base::Fail(s.error());
  (*s)->Respond(prompt, action, automaticDownloads);
  return {};
}

}  // namespace ruvi::updater
