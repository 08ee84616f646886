// The in-memory world's page engine (see memorypage.hpp): one Node.js process per page,
// spoken to in lines of JSON over a socket pair. Node's answers are read on a thread of
// their own and handled on the backend's main thread, in order.
#include "ruvi/testing/contract/memorypage.hpp"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <utility>

// Lets the windows and web views of a test load, script and click HTML pages without a browser
// engine. Starting a page spawns its script process first and then hooks the page's load and
// script calls to it. A load asks the handler for leave, takes the document from given HTML, a
// served scheme or a file, and sends it to the process; what the page does comes back as events
// for the handler. Loads and script calls are numbered, so that an overtaken load is dropped and
// each result finds its caller. A registry by handle keeps the engines alive until the process
// ends.
extern char** environ;

namespace ruvi::contract {
namespace {

using json = nlohmann::json;

// The page's side. A document is a fresh script context; what an earlier document
// left running (timers, answers) reaches nobody.
constexpr char kPageScript[] = R"JS(
"use strict";
const vm = require("vm");
const readline = require("readline");
const out = (m) => process.stdout.write(JSON.stringify(m) + "\n");
let doc = 0;
let page = null;
const fetches = new Map();
let lastFetch = 0;

function makePage(url, html, scripts) {
  const my = ++doc;
  const live = () => my === doc;
  const send = (m) => {
    if (live()) out(m);
  };
  const docListeners = {};
  const winListeners = {};
  const links = [];
  for (const m of html.matchAll(/<a\b([^>]*)>/gi)) {
    const href = /\bhref\s*=\s*"([^"]*)"/i.exec(m[1]);
    const id = /\bid\s*=\s*"([^"]*)"/i.exec(m[1]);
    if (href) links.push({ id: id ? id[1] : "", href: href[1], box: { left: 10, top: 10 + 20 * links.length, width: 200, height: 20 } });
  }
  const t = /<title>([\s\S]*?)<\/title>/i.exec(html);
  let title = t ? t[1].trim() : "";
  const text = html.replace(/<(script|style|title)\b[\s\S]*?<\/\1>/gi, " ").replace(/<[^>]*>/g, " ").replace(/\s+/g, " ").trim();
  const resolve = (href) => new URL(href, url).href;
  const go = (target, user) => send({ ev: "navigate", url: resolve(target), user });
  const element = (tag, extra = {}) => ({
    tagName: tag.toUpperCase(),
    textContent: "",
    style: { setProperty() {}, removeProperty() {} },
    appendChild: (c) => c,
    setAttribute() {},
    getAttribute: () => null,
    addEventListener() {},
    ...extra,
  });
  const linkElement = (l) =>
    element("a", {
      id: l.id,
      href: resolve(l.href),
      click: () => go(l.href, true),
      getBoundingClientRect: () => ({ ...l.box, x: l.box.left, y: l.box.top, right: l.box.left + l.box.width, bottom: l.box.top + l.box.height }),
    });
  const fire = (listeners, type) => {
    for (const fn of (listeners[type] || []).splice(0)) {
      try {
        fn({ type });
      } catch (e) {
        console.error("page listener: " + String(e));
      }
    }
  };
  const document = {
    readyState: "loading",
    URL: url,
    get title() {
      return title;
    },
    set title(v) {
      title = String(v);
      send({ ev: "title", title });
    },
    addEventListener(type, fn) {
      (docListeners[type] = docListeners[type] || []).push(fn);
    },
    removeEventListener() {},
    documentElement: element("html"),
    head: element("head"),
    body: element("body", { textContent: text, innerText: text }),
    createElement: (tag) => element(tag),
    getElementById: (id) => {
      const l = links.find((x) => x.id === id);
      return l ? linkElement(l) : null;
    },
    querySelector: () => null,
    querySelectorAll: () => [],
  };
  const fetch = (input, init) =>
    new Promise((resolved, rejected) => {
      const o = init || {};
      const id = ++lastFetch;
      fetches.set(id, { resolved, rejected });
      send({ ev: "fetch", id, method: String(o.method || "GET").toUpperCase(), url: resolve(String(input)), body: o.body == null ? "" : String(o.body) });
    });
  const win = {
    document,
    location: {
      get href() {
        return url;
      },
      set href(v) {
        go(String(v), false);
      },
      toString: () => url,
    },
    webkit: {
      messageHandlers: {
        ruvi: {
          postMessage: (m) => {
            if (typeof m === "string") send({ ev: "post", text: m });
          },
        },
      },
    },
    setTimeout: (fn, ms, ...args) => setTimeout(() => live() && fn(...args), ms),
    clearTimeout,
    setInterval: (fn, ms, ...args) => setInterval(() => live() && fn(...args), ms),
    clearInterval,
    queueMicrotask,
    console,
    fetch,
    URL,
    TextEncoder,
    TextDecoder,
    addEventListener(type, fn) {
      (winListeners[type] = winListeners[type] || []).push(fn);
    },
    removeEventListener() {},
    getComputedStyle: () => ({ getPropertyValue: () => "" }),
    getSelection: () => ({ removeAllRanges() {}, addRange() {} }),
    NodeFilter: { SHOW_TEXT: 4 },
  };
  win.window = win;
  win.self = win;
  const ctx = vm.createContext(win);
  const run = (source) => {
    try {
      vm.runInContext(source, ctx);
    } catch (e) {
      console.error("page script: " + String(e));
    }
  };
  page = { ctx, links, go, run };
  for (const s of scripts) if (!s.atEnd) run(s.source);
  for (const m of html.matchAll(/<script\b([^>]*)>([\s\S]*?)<\/script>/gi)) if (!/\bsrc\s*=/i.test(m[1])) run(m[2]);
  document.readyState = "interactive";
  fire(docListeners, "DOMContentLoaded");
  for (const s of scripts) if (s.atEnd) run(s.source);
  document.readyState = "complete";
  fire(winListeners, "load");
  if (title) send({ ev: "title", title });
  send({ ev: "loaded" });
}

function call(id, body) {
  const answer = (r) => out({ ev: "result", id, ...r });
  let p;
  try {
    p = vm.runInContext("(async function () {\n" + body + "\n})", page.ctx)();
  } catch (e) {
    answer({ error: String(e) });
    return;
  }
  Promise.resolve(p).then(
    (v) => answer({ value: typeof v === "string" ? v : null }),
    (e) => answer({ error: String(e) }),
  );
}

const rl = readline.createInterface({ input: process.stdin });
rl.on("line", (line) => {
  const m = JSON.parse(line);
  if (m.op === "load") {
    makePage(m.url, m.html, m.scripts);
  } else if (m.op === "eval") {
    page.run(m.script);
  } else if (m.op === "call") {
    call(m.id, m.body);
  } else if (m.op === "fetched") {
    const f = fetches.get(m.id);
    if (!f) return;
    fetches.delete(m.id);
    if (m.error) {
      f.rejected(new TypeError(m.error));
      return;
    }
    const body = m.body;
    f.resolved({ status: m.status, ok: m.status >= 200 && m.status < 300, text: async () => body, json: async () => JSON.parse(body) });
  } else if (m.op === "click") {
    const l = page.links.find((x) => m.x >= x.box.left && m.x < x.box.left + x.box.width && m.y >= x.box.top && m.y < x.box.top + x.box.height);
    if (l) page.go(l.href, true);
  }
});
rl.on("close", () => process.exit(0));
makePage("about:blank", "", []);
)JS";

// Collects a scheme answer and hands it over once it ended (the framework answers on
// the main thread).
class collector final : public platform::SchemeResponder {
 public:
  using Done = std::function<void(int status, std::string body, std::optional<base::Error> err)>;
  explicit collector(Done done) : done_(std::move(done)) {}
  // A failure reports status 0 together with the error, so the receiver has to look at err before
  // it uses the status or the body.
  void Fail(const base::Error& err) override { end(0, err); }
  // An answer that ends without Respond or Write counts as an empty 200.
  void Finish() override { end(responded_ ? status_ : 200, std::nullopt); }
  void Respond(int status, const platform::Header&) override {
    // The first status wins; a second Respond, or one after the end, changes nothing.
    if (responded_ || ended_) return;
    responded_ = true;
    status_ = status;
  }
  void Write(std::string_view bytes) override {
    if (ended_) return;
    // Bytes before a status settle it as 200, so a Respond(404) that follows a Write is ignored.
    if (!responded_) Respond(200, {});
    body_.append(bytes);
  }

 private:
  // Both endings pass through here and the first one counts: a Fail after Finish, or the reverse,
  // does not run done_ a second time.
  void end(int status, std::optional<base::Error> err) {
    if (ended_) return;
    ended_ = true;
    if (done_) done_(status, std::move(body_), std::move(err));
  }
  Done done_;
  bool responded_ = false, ended_ = false;
  int status_ = 0;
  std::string body_;
};

// What an engine runs the page of: a window or a web view embedded in native content.
struct pageOwner {
  // A reference into the window or web view, valid because keep holds that object.
  platformtest::Page& page;
  const platform::WindowOptions& opts;
  std::function<std::shared_ptr<platform::WindowHandler>()> handler;  // none once closed
  std::shared_ptr<void> keep;  // the engine outlives nothing it speaks of
};

// Must be owned by a shared_ptr, because start and hook take weak_from_this. Work that finishes on
// a later turn holds a weak pointer and gives up if the engine is gone; the page's eval and call
// hooks hold a plain this and rely on the registry to keep the engine.
class engine : public std::enable_shared_from_this<engine> {
 public:
  // page_ is bound from owner_, as the parameter has been moved from by then, so owner_ must stay
  // declared before page_.
  engine(platformtest::Backend& be, pageOwner owner) : be_(be), owner_(std::move(owner)), page_(owner_.page) {}

  bool start() {
    int fds[2];
    // Close-on-exec keeps both ends out of other processes the test starts. A stray copy of this
    // side would stop node from seeing the end of its input, which is what makes it exit.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The one socket end becomes node's stdin and stdout. The duplicates do not inherit
    // close-on-exec, so they survive into node while the original closes. Stderr is left alone, so
    // page script errors show up in the test's own output.
    posix_spawn_file_actions_adddup2(&actions, fds[1], 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    char* argv[] = {const_cast<char*>("node"), const_cast<char*>("-e"), const_cast<char*>(kPageScript), nullptr};
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, "node", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    // posix_spawnp returns the error number itself instead of setting errno.
    if (rc != 0) {
      ::close(fds[0]);
      return false;
    }
    fd_ = fds[0];
    // The thread blocks in read until node closes its end. It holds the engine weakly but the
    // backend by plain reference, so the backend must outlive the reading.
    std::thread([weak = weak_from_this(), fd = fd_, &be = be_] {
      std::string buf;
      char chunk[65536];
      for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n <= 0) return;
        buf.append(chunk, std::size_t(n));
        // A read may end in the middle of a line or bring several. From `{"a":1}`, a newline and
        // `{"b"`, the first object is posted and `{"b"` stays in buf until the rest arrives.
        for (std::size_t nl; (nl = buf.find('\n')) != std::string::npos;) {
          be.Post([weak, line = buf.substr(0, nl)] {
            if (auto e = weak.lock()) e->heard(line);
          });
          buf.erase(0, nl + 1);
        }
      }
    }).detach();
    return true;
  }

  // Needs a started engine, since the hooks write to fd_. The load's text and URL are copied at
  // the time of the call, so a further load before the posted turn cannot change them.
  void hook() {
    auto weak = weak_from_this();
    page_.onLoad = [this, weak] {
      // Carried out on a later turn, as an engine would: the caller is in the middle
      // of a page operation.
      std::string what = page_.loads.back(), url = page_.url;
      be_.Post([weak, what = std::move(what), url = std::move(url)] {
        if (auto e = weak.lock()) e->load(what, url);
      });
    };
    // Sent at once, whereas a load waits for a later turn: a script evaluated right after a load
    // call still runs in the document before it.
    page_.onEval = [this](const std::string& script) { tell({{"op", "eval"}, {"script", script}}); };
    // The body runs as an async function in the page, and done waits in calls_ under its id until
    // the matching result is heard.
    page_.asyncLater = [this](const std::string& body, std::function<void(std::string, std::optional<base::Error>)> done) {
      const int id = ++lastCall_;
      calls_[id] = std::move(done);
      tell({{"op", "call"}, {"id", id}, {"body", body}});
    };
  }

  void click(double x, double y) { tell({{"op", "click"}, {"x", x}, {"y", y}}); }

 private:
  void tell(const json& m) {
    // The dump without indentation escapes newlines inside strings, so a message is exactly one
    // line, as the page's line reader expects. Invalid UTF-8 is replaced, where the default
    // handler would throw.
    const std::string line = m.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
    for (std::size_t off = 0; off < line.size();) {
      // send may take only part of a long document, hence the loop. MSG_NOSIGNAL turns a write to
      // an exited node into an error return; otherwise SIGPIPE would end the whole test process.
      const ssize_t n = ::send(fd_, line.data() + off, line.size() - off, MSG_NOSIGNAL);
      if (n <= 0) return;
      off += std::size_t(n);
    }
  }

  std::shared_ptr<platform::WindowHandler> handler() { return owner_.handler(); }

  bool served(const std::string& url) {
    const auto colon = url.find(':');
    if (colon == std::string::npos) return false;
    const std::string scheme = url.substr(0, colon);
    for (const auto& s : owner_.opts.Schemes) {
      if (s == scheme) return true;
    }
    return false;
  }

  // Asks the window's handler for url, as the web view's scheme handler does.
  void request(const std::string& method, const std::string& url, const std::string& body, collector::Done done) {
    // With the owner closed there is nobody to ask, and done is not called.
    auto h = handler();
    if (!h) return;
    auto req = std::make_shared<platform::SchemeRequest>();
    req->Method = method;
    req->URL = url;
    // Body is set only for a non-empty body, so a POST of an empty string looks the same as one
    // without a body.
    if (!body.empty()) req->Body = std::make_shared<std::istringstream>(body);
    req->Responder = std::make_shared<collector>(std::move(done));
    h->SchemeRequest(req);
  }

  // The load the page was given: what (as the page recorded it) and its URL.
  void load(const std::string& what, const std::string& url) {
    // The prefix tells the kind of load; text with any other prefix is ignored.
    if (what.starts_with("url ")) return navigate(url, true, false, false, std::nullopt);
    if (what.starts_with("html ")) {
      // The record is "html ", the markup, one separator and the URL. With 8 characters of markup
      // and an 8-character URL it is 22 long, and 22 - 5 - 1 - 8 gives back the 8. Counting from
      // the end lets the markup hold spaces or anything else.
      const std::size_t htmlLen = what.size() - 5 - 1 - url.size();
      return navigate(url.empty() ? "about:blank" : url, true, false, false, what.substr(5, htmlLen));
    }
    if (what.starts_with("file ")) return navigate(url, true, false, false, std::nullopt);
    if (what.starts_with("reload")) return navigate(url, true, false, true, std::nullopt);
  }

  void navigate(const std::string& url, bool programmatic, bool user, bool reload, std::optional<std::string> html) {
    auto h = handler();
    if (!h) return;
    // Identifies this load for the check in commit. If load 1 still waits for its scheme answer
    // when load 2 starts, loads_ is 2 and the late answer to 1 is dropped.
    const int seq = ++loads_;
    // A load from the host comes with Unasked true; a clicked link has UserInitiated true and
    // Unasked false; a script that assigns location.href has both false.
    if (!h->WillNavigate({.URL = url, .IsMainFrame = true, .UserInitiated = user, .Unasked = programmatic || reload,
                          .Reload = reload})) {
      page_.loading = false;
      return;
    }
    h->NavigationStarted(url);
    auto weak = weak_from_this();
    // May run long after navigate has returned, when a scheme answer ends, so it looks up the
    // engine and the handler anew.
    auto commit = [weak, seq, url](std::string doc) {
      auto e = weak.lock();
      if (!e || seq != e->loads_) return;  // another load came first
      auto h = e->handler();
      if (!h) return;
      // Set before the handler hears of the commit, so that the page already shows the new URL to
      // it.
      e->page_.url = url;
      h->NavigationCommitted(url);
      // The user scripts are gathered at commit, so one added while the document was being fetched
      // still runs in it.
      json scripts = json::array();
      for (const auto& s : e->page_.userScripts) scripts.push_back({{"source", s.Source}, {"atEnd", s.AtDocumentEnd}});
      e->tell({{"op", "load"}, {"url", url}, {"html", doc}, {"scripts", scripts}});
    };
    // Holds a plain this because it is called only before navigate returns; the scheme answer
    // below, which can come later, reports its failure through the weak pointer.
    auto fail = [this, url](const std::string& why) {
      page_.loading = false;
      if (auto h = handler()) h->LoadFailed(url, -1, why);
    };
    if (html) return commit(std::move(*html));
    if (served(url)) {
      // The status is not looked at: the body of a 404 answer becomes the document like any other.
      // Only an error fails the load.
      return request("GET", url, "", [weak, commit, url](int, std::string body, std::optional<base::Error> err) {
        auto e = weak.lock();
        if (!e) return;
        if (err) {
          e->page_.loading = false;
          if (auto h = e->handler()) h->LoadFailed(url, -1, err->Message());
          return;
        }
        commit(std::move(body));
      });
    }
    if (url.starts_with("file://")) {
      std::ifstream in(url.substr(7), std::ios::binary);  // files: test
      if (!in) return fail("cannot read the file");
      std::ostringstream s;
      s << in.rdbuf();
      return commit(s.str());
    }
    fail("unsupported URL");
  }

  void heard(const std::string& line) {
    // Parsing without exceptions yields a non-object for text that is not JSON. Such lines do
    // occur, because a page's console.log writes to the same stdout as the events.
    const json m = json::parse(line, nullptr, false);
    if (!m.is_object()) return;
    const std::string ev = m.value("ev", "");
    // Handled before the handler is looked up, so a caller waiting for a script result gets it
    // even after the owner has closed.
    if (ev == "result") {
      const auto it = calls_.find(m.value("id", 0));
      if (it == calls_.end()) return;
      // Taken out of the map before it runs, so the callback can start another call, and a second
      // result with the same id finds nothing.
      auto done = std::move(it->second);
      calls_.erase(it);
      if (!done) return;
      if (m.contains("error")) return done({}, base::Error(m.value("error", "")));
      // The page sends a value key whenever it sends no error, which the const lookup relies on.
      // Results that are not strings arrive as null and become an empty string.
      return done(m["value"].is_string() ? m["value"].get<std::string>() : std::string(), std::nullopt);
    }
    if (ev == "fetch") {
      const int id = m.value("id", 0);
      const std::string url = m.value("url", "");
      // The error makes the page's fetch reject with a TypeError. An answer with a status such as
      // 404 resolves it instead, with ok false.
      if (!served(url)) return tell({{"op", "fetched"}, {"id", id}, {"error", "unsupported URL"}});
      auto weak = weak_from_this();
      return request(m.value("method", "GET"), url, m.value("body", ""),
                     [weak, id](int status, std::string body, std::optional<base::Error> err) {
                       auto e = weak.lock();
                       if (!e) return;
                       if (err) return e->tell({{"op", "fetched"}, {"id", id}, {"error", err->Message()}});
                       e->tell({{"op", "fetched"}, {"id", id}, {"status", status}, {"body", body}});
                     });
    }
    if (ev == "navigate") return navigate(m.value("url", ""), false, m.value("user", false), false, std::nullopt);
    auto h = handler();
    if (!h) return;
    if (ev == "post") {
      h->Message(m.value("text", ""));
    } else if (ev == "title") {
      h->TitleChanged(m.value("title", ""));
    } else if (ev == "loaded") {
      // Cleared before LoadFinished, so a handler that looks at the page finds it no longer
      // loading.
      page_.loading = false;
      h->LoadFinished();
    }
  }

  platformtest::Backend& be_;
  pageOwner owner_;
  platformtest::Page& page_;
  int fd_ = -1;
  int lastCall_ = 0, loads_ = 0;
  std::map<int, std::function<void(std::string, std::optional<base::Error>)>> calls_;
};

// The engines of the process's pages by window handle (main thread); they live as long
// as the process.
std::map<std::uintptr_t, std::shared_ptr<engine>>& engines() {
  // Allocated and never freed, so that no static destructor takes the engines down at exit while
  // reader threads may still be running.
  static auto* m = new std::map<std::uintptr_t, std::shared_ptr<engine>>;
  return *m;
}

// Starts an engine for the page of the handle (window and web view handles come from
// one counter).
void runPageOf(platformtest::Backend& be, std::uintptr_t handle, pageOwner owner) {
  auto& all = engines();
  // A second call for the same handle keeps the running engine, with its document and pending
  // calls.
  if (all.contains(handle)) return;
  auto e = std::make_shared<engine>(be, std::move(owner));
  if (!e->start()) {
    ADD_FAILURE() << "cannot start node for the page";
    return;
  }
  // Only a started engine is hooked; if node could not be started, the page's callbacks stay as
  // they were.
  e->hook();
  all[handle] = e;
}

}  // namespace

void runMemoryPage(platformtest::Backend& be, platformtest::Window& w) {
  // The handler lambda refers to w by reference, so the engine has to share ownership of the
  // window. As engines are never removed, the window object stays in memory until the process
  // ends, even after it is closed.
  auto keep = w.shared_from_this();
  runPageOf(be, w.Handle(),
            {w.page, w.Options(), [&w]() { return w.closed() ? nullptr : w.Handler(); }, std::move(keep)});
}

void runMemoryPage(platformtest::Backend& be, platformtest::WebView& web) {
  // Shared ownership for the same reason as with a window: the lambda and the page reference point
  // into web.
  auto keep = web.shared_from_this();
  runPageOf(be, web.WebViewHandle(),
            {web.page, web.Options(), [&web]() { return web.closed ? nullptr : web.Handler(); }, std::move(keep)});
}

// The point is matched against made-up link boxes, 200 wide and 20 high, stacked from (10, 10) in
// document order. A click at (50, 35) hits the second link, whose box spans 30 to 50 vertically. A
// point outside every box, or a window without an engine, does nothing.
void clickMemoryPage(platformtest::Window& w, double x, double y) {
  const auto it = engines().find(w.Handle());
  if (it != engines().end()) it->second->click(x, y);
}

}  // namespace ruvi::contract
