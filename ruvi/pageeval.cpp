// The scripts injected into every page of a window, and evaluation of scripts in
// the page with their values read back.
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/jsonwrite.hpp"
#include "base/log.hpp"
#include "ruvi/app.hpp"
#include "ruvi/internal/bridge/bridge.hpp"
#include "ruvi/internal/platform/errors.hpp"
#include "ruvi/locale.hpp"
#include "ruvi/mainloop.hpp"
#include "ruvi/page.hpp"
#include "ruvi/shell.hpp"
#include "ruvi/window.hpp"

namespace ruvi {
namespace {

constexpr std::string_view kFrameworkVersion = "0.5.5";
// Err puts this text in front of the page's message and AsEvalError cuts the same length off
// again, so both sides must use this one constant. "ruvi: javascript error: boom" gives back
// "boom".
constexpr std::string_view kJavaScriptPrefix = "ruvi: javascript error: ";
constinit const base::Sentinel errJavaScript("ruvi: javascript error");

// The page's answer is {"ok":true,"v":value} or {"ok":false,"e":message}; a value of
// undefined leaves "v" out.
constexpr std::string_view kCatch = "catch(e){return JSON.stringify({ok:false,e:String(e&&e.message||e)})}";

// script as an expression.
std::string expressionCall(std::string_view script) {
  // The line breaks around the script matter: a script ending in a // comment would otherwise
  // swallow the closing brackets. The await lets a promise answer with its settled value.
  return std::string("try{return JSON.stringify({ok:true,v:await(\n").append(script).append("\n)})}").append(kCatch);
}
// script as the body of a function (a statement list with return).
std::string bodyCall(std::string_view script) {
  // The script becomes the body of an async function that is called at once, so return, const and
  // await all work in it. Without a return the value is undefined and "v" is left out.
  return std::string("try{return JSON.stringify({ok:true,v:await(async()=>{\n")
      .append(script)
      .append("\n})()})}")
      .append(kCatch);
}

// A trailing ";" or white space would end the expression early.
std::string_view stripEnd(std::string_view s) {
  // Only the end is cut: "1+1;  \n" becomes "1+1", while a ";" between two statements stays and
  // makes the expression form a syntax error.
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n' || s.back() == ';'))
    s.remove_suffix(1);
  return s;
}

using evalAnswer = std::pair<std::string, std::optional<base::Error>>;

// The statement-list form, on the main thread; its answer goes to h as it comes.
void retryAsBody(const std::weak_ptr<Window>& weak, const Handover<evalAnswer>& h, const std::string& script) {
  // Time has passed since the first try, so the window is looked up anew. A missing window must
  // still be answered, since eval is waiting on h.
  auto w = weak.lock();
  auto n = w ? w->native : nullptr;
  if (!n) return deliver(h, evalAnswer{"", platform::ErrWindowDestroyed});
  // There is no third form: whatever error this run gives, a second SyntaxError included, goes to
  // the caller.
  n->CallAsyncFunction(bodyCall(script), [h](std::string s, std::optional<base::Error> err) {
    deliver(h, evalAnswer{std::move(s), std::move(err)});
  });
}

}  // namespace

// ---- Errors ----

base::Error EvalError::Err() const {
  // The sentinel becomes the direct cause of the prefixed message, the pair that AsEvalError looks
  // for.
  return base::Error::Wrap(std::string(kJavaScriptPrefix) + Message, base::Error(errJavaScript));
}

// Walks down the chain of causes, so an error that was wrapped further, as FindInPage does, is
// still recognised. The match is the error directly above the sentinel, whose own text holds the
// page's message without the outer wrapping.
std::optional<EvalError> AsEvalError(const base::Error& err) {
  for (const base::Error* e = &err; e; e = e->Cause()) {
    const base::Error* cause = e->Cause();
    if (cause && cause->SameAs(errJavaScript) && e->Message().starts_with(kJavaScriptPrefix))
      return EvalError{e->Message().substr(kJavaScriptPrefix.size())};
  }
  return std::nullopt;
}

// ---- Injected scripts ----

bridge::Config Window::bridgeConfig() {
  // A child web view reports its host's id, while the secret below remains its own.
  auto owner = host ? host : shared_from_this();
  return bridge::Config{
      .Platform = "darwin",
      .WindowID = owner->id,
      .Version = std::string(kFrameworkVersion),
      .Secret = secret,
      .Locale = App.Locale(),
      .Dir = appRightToLeft() ? "rtl" : "ltr",
  };
}

std::string Window::bridgeScript() { return bridge::Script(bridgeConfig()); }

std::string preferencesScript() {
  auto json = Theme.preferences().MarshalJSON();
  // A failure here is only logged; the script then carries null as its payload, so the page still
  // gets the event.
  if (!json) base::Logf("ruvi: preferences for the page: {}", json.error().Message());
  return "window.__ruvi&&window.__ruvi.receive({\"t\":\"event\",\"n\":\"ruvi:preferences\",\"p\":" +
         (json ? *json : std::string("null")) + "});";
}

std::vector<platform::UserScript> Window::pageScripts() {
  // The order counts: the preferences script calls window.__ruvi, which the bridge script before
  // it has to set up, and the preload script comes after both.
  std::vector<platform::UserScript> scripts{{.Source = bridgeScript()}, {.Source = preferencesScript()}};
  if (!preload.empty()) scripts.push_back({.Source = preload});
  return scripts;
}

// ---- Evaluation ----

base::Result<std::string> Window::eval(const base::Context& ctx, const std::string& script) {
  if (content) return base::Fail(errNotWebPage);
  // Both the context's end and the page's answer may come; the first one counts.
  auto h = newHandover<evalAnswer>();
  // Registered before the script starts, so a context that ends at any later moment releases the
  // wait below.
  auto onDone = ctx.OnDone([h, ctx] { deliver(h, evalAnswer{"", ctx.Err()}); });
  // Takes the callback off the context on every way out of eval, the early returns included.
  struct unregister {
    const base::Context& ctx;
    std::uint64_t id;
    ~unregister() { ctx.RemoveCallback(id); }
  } unreg{ctx, onDone};

  // Stays false when do_ doesn't run the step; then no answer would come and waiting on h would
  // block.
  bool started = false;
  std::weak_ptr<Window> weak = shared_from_this();
  std::string call = expressionCall(stripEnd(script));
  do_([&](platform::Window& n) {
    started = true;
    // This callback holds copies, not references, because it may run after eval has returned on a
    // cancelled context.
    n.CallAsyncFunction(call, [h, weak, script](std::string s, std::optional<base::Error> err) {
      if (!err || !err->Message().starts_with("SyntaxError")) return deliver(h, evalAnswer{std::move(s), std::move(err)});
      // Not an expression: run it again as a statement list.
      if (isMainThread()) return retryAsBody(weak, h, script);
      // A refused post means the retry will not run, so the answer has to be given here.
      if (!mainQueue().post([weak, h, script] { retryAsBody(weak, h, script); }))
        deliver(h, evalAnswer{"", platform::ErrWindowDestroyed});
    });
  });
  if (!started) return base::Fail(platform::ErrWindowDestroyed);

  auto [text, err] = await(h);
  if (err) return base::Fail(*err);
  nlohmann::json answer;
  try {
    answer = nlohmann::json::parse(text);
    if (!answer.is_object()) throw std::runtime_error("not an object");
    // An object without "ok" counts as a failed script, with an empty message if "e" is missing
    // too. An "ok" that is no boolean throws and ends in the handler below.
    bool ok = answer.contains("ok") ? answer.at("ok").get<bool>() : false;
    if (!ok) {
      std::string message = answer.contains("e") ? answer.at("e").get<std::string>() : "";
      return base::Fail(EvalError{std::move(message)}.Err());
    }
  } catch (const std::exception& e) {
    std::string quoted;
    base::AppendJSONString(quoted, text, false);
    return base::Fail(base::Errorf("ruvi: unexpected eval result {}: {}", quoted, e.what()));
  }
  // An absent "v" means undefined and gives an empty string, which differs from the text "null" of
  // a real null.
  auto v = answer.find("v");
  return v == answer.end() ? std::string() : v->dump();
}

base::Result<std::string> Page::evalJSON(const base::Context& ctx, const std::string& script) {
  return w_->eval(ctx, script);
}

base::Result<nlohmann::json> Page::EvalContext(const base::Context& ctx, const std::string& script) {
  auto raw = w_->eval(ctx, script);
  if (!raw) return base::Fail(raw.error());
  // The empty text of undefined is no valid JSON, so it is turned into null before parsing.
  if (raw->empty()) return nlohmann::json();
  // Numbers are floating point, as in the page.
  auto asFloat = [](int, nlohmann::json::parse_event_t ev, nlohmann::json& v) {
    // The parser calls this for nested values too: {"a":[1]} comes back with 1.0 inside the array.
    if (ev == nlohmann::json::parse_event_t::value && v.is_number_integer()) v = v.get<double>();
    return true;
  };
  try {
    return nlohmann::json::parse(*raw, asFloat);
  } catch (const nlohmann::json::exception& e) {
    return base::Fail(base::Errorf("ruvi: decoding the eval result: {}", e.what()));
  }
}

base::Result<nlohmann::json> Page::Eval(const std::string& script) {
  // The background context sets no limit, so this call waits until the page or the window gives an
  // answer.
  return EvalContext(base::Context::Background(), script);
}

}  // namespace ruvi
