// Runs the bridge script (the file named by the first argument, configured with
// secret "S3CRET" and locale "de") in fake pages and prints one line per case:
// "ok <name>" or "FAIL <name>: <reason>". Driven by bridge_test.cpp.
"use strict";
const fs = require("fs");
const vm = require("vm");
const strict = require("assert/strict");

// Values made in the page's realm have that realm's prototypes: compared by their JSON.
const plain = (v) => (v === undefined ? v : JSON.parse(JSON.stringify(v)));
const assert = { ...strict, deepEqual: (actual, expected, message) => strict.deepEqual(plain(actual), plain(expected), message) };

const script = fs.readFileSync(process.argv[2], "utf8");
const SECRET = "S3CRET";

// A text node under an element; hidden elements have no layout boxes.
function textNode(data, tagName = "P", hidden = false) {
  const parent = {
    tagName,
    getClientRects: () => (hidden ? [] : [{}]),
    scrollIntoView() {
      this.scrolled = (this.scrolled || 0) + 1;
    },
  };
  return { nodeType: 3, data, parentElement: parent };
}

// A fake page: the transport records posts, timers wait until the test runs them.
function page({ readyState = "complete", texts = [], highlights = true } = {}) {
  const posts = [];
  const timers = [];
  const docListeners = {};
  const appended = [];
  const selection = { ranges: [], removeAllRanges() { this.ranges = []; }, addRange(r) { this.ranges.push(r); } };
  const document = {
    readyState,
    addEventListener(type, fn) {
      (docListeners[type] = docListeners[type] || []).push(fn);
    },
    documentElement: { appendChild: (el) => appended.push(el) },
    head: { appendChild: (el) => appended.push(el) },
    createElement: (tag) => ({ tagName: tag.toUpperCase(), textContent: "" }),
    body: texts.length > 0 ? {} : null,
    createTreeWalker() {
      let i = 0;
      return { nextNode: () => (i < texts.length ? texts[i++] : null) };
    },
    createRange() {
      return {
        setStart(node, offset) { this.startContainer = node; this.startOffset = offset; },
        setEnd(node, offset) { this.endContainer = node; this.endOffset = offset; },
      };
    },
  };
  const win = {
    webkit: { messageHandlers: { ruvi: { postMessage: (text) => posts.push(text) } } },
    document,
    setTimeout: (fn) => timers.push(fn),
    addEventListener() {},
    getSelection: () => selection,
    NodeFilter: { SHOW_TEXT: 4 },
    getComputedStyle: () => ({ getPropertyValue: () => "" }),
  };
  if (highlights) {
    win.CSS = { highlights: new Map(), supports: () => false };
    win.Highlight = class {
      constructor(...ranges) {
        this.ranges = ranges;
      }
    };
  }
  win.window = win;
  vm.createContext(win);
  const p = {
    win,
    posts,
    timers,
    appended,
    selection,
    inject: () => vm.runInContext(script, win),
    // The posted messages, decoded; each must carry the secret.
    messages: () =>
      posts.map((text) => {
        assert.ok(text.startsWith(SECRET), `post without the secret: ${text}`);
        return JSON.parse(text.slice(SECRET.length));
      }),
    receive: (m) => win.__ruvi.receive(m),
    ready: () => (docListeners.DOMContentLoaded || []).forEach((fn) => fn()),
    runTimers: () => {
      const errors = [];
      for (const fn of timers.splice(0)) {
        try {
          fn();
        } catch (e) {
          errors.push(e);
        }
      }
      return errors;
    },
  };
  p.inject();
  return p;
}

const calls = (p) => p.messages().filter((m) => m.t === "call");
const acks = (p) => p.messages().filter((m) => m.t === "chan-ack");
const tick = () => new Promise((resolve) => setImmediate(resolve));
// Settles a promise: {value} or {error}, or "pending" when it has not settled yet.
async function settled(promise) {
  let out = "pending";
  promise.then((value) => (out = { value }), (error) => (out = { error }));
  await tick();
  return out;
}

const cases = {
  async "injected twice, the first instance stays"() {
    const p = page();
    const first = p.win.__ruvi;
    const firstRuvi = p.win.ruvi;
    p.inject();
    assert.equal(p.win.__ruvi, first);
    assert.equal(p.win.ruvi, firstRuvi);
    assert.deepEqual(p.messages(), [{ t: "dom-ready" }]);
    assert.ok(Object.isFrozen(p.win.ruvi) && Object.isFrozen(p.win.__ruvi));
    assert.equal(Object.keys(p.win).includes("__ruvi"), false);
    assert.equal(p.win.ruvi.locale, "de");
    assert.equal(p.win.ruvi.dir, "ltr");
  },

  async "dom-ready waits for a loading document"() {
    const p = page({ readyState: "loading" });
    assert.deepEqual(p.messages(), []);
    p.ready();
    assert.deepEqual(p.messages(), [{ t: "dom-ready" }]);
  },

  async "a call posts its message and resolves with the reply"() {
    const p = page();
    const promise = p.win.ruvi.call("svc.Add", 1, "x<y");
    const raw = p.posts[p.posts.length - 1].slice(SECRET.length);
    assert.ok(raw.startsWith('{"t":"call",'), raw);
    const [m] = calls(p);
    assert.deepEqual(Object.keys(m), ["t", "id", "k", "m", "a"]);
    assert.equal(m.id, 1);
    assert.deepEqual(m.a, [1, "x<y"]);
    assert.equal(await settled(promise), "pending");
    p.receive([{ t: "reply", id: 1, k: m.k, ok: true, v: { sum: 3 } }]);
    assert.deepEqual(await settled(promise), { value: { sum: 3 } });
    // A second reply for the same id finds nothing pending.
    p.receive({ t: "reply", id: 1, k: m.k, ok: false, e: "late" });
  },

  async "failed replies reject with a call error"() {
    const p = page();
    const rows = [
      [{ e: "boom" }, "boom"],
      [{}, "unknown error"],
    ];
    for (const [extra, text] of rows) {
      const promise = p.win.ruvi.call("svc.Fail");
      const m = calls(p).pop();
      p.receive({ t: "reply", id: m.id, k: m.k, ok: false, ...extra });
      const { error } = await settled(promise);
      assert.equal(error.name, "CallError");
      assert.equal(error.message, text);
      assert.equal(error.method, "svc.Fail");
    }
  },

  async "a reply with another page key is dropped"() {
    const p = page();
    const promise = p.win.ruvi.call("svc.M");
    const m = calls(p).pop();
    p.receive({ t: "reply", id: m.id, k: "older-document", ok: true, v: 1 });
    assert.equal(await settled(promise), "pending");
    p.receive({ t: "reply", id: m.id, k: m.k, ok: true, v: 2 });
    assert.deepEqual(await settled(promise), { value: 2 });
  },

  async "a channel passed to two calls rejects the second"() {
    const p = page();
    const ch = p.win.ruvi.channel();
    const other = p.win.ruvi.channel();
    const first = p.win.ruvi.call("svc.Stream", ch);
    const second = p.win.ruvi.call("svc.Stream", other, ch);
    const { error } = await settled(second);
    assert.equal(error.message, "ruvi: a channel can be passed to one call, before it is closed");
    const posted = calls(p);
    assert.equal(posted.length, 1);
    assert.deepEqual(posted[0].a, [1]);
    // The other channel was not taken by the failed call: it can still be passed.
    p.win.ruvi.call("svc.Stream", other);
    const [again] = calls(p)[1].a;
    assert.ok(Number.isInteger(again) && again > 1, String(again));
    p.receive({ t: "reply", id: 1, k: posted[0].k, ok: true, v: null });
    assert.deepEqual(await settled(first), { value: null });
    // Closed channels are refused too.
    const closed = p.win.ruvi.channel();
    closed.close();
    assert.ok((await settled(p.win.ruvi.call("svc.Stream", closed))).error);
  },

  async "a reply ends the channel and leaves buffered items readable"() {
    const p = page();
    const ch = p.win.ruvi.channel();
    let closedCalls = 0;
    ch.onclose = () => closedCalls++;
    p.win.ruvi.call("svc.Stream", ch);
    const m = calls(p).pop();
    p.receive([
      { t: "chan", c: 1, k: m.k, p: "a" },
      { t: "chan", c: 1, k: "older-document", p: "ignored" },
      { t: "chan", c: 1, k: m.k, p: "b" },
      { t: "reply", id: m.id, k: m.k, ok: true, v: null },
      { t: "chan", c: 1, k: m.k, p: "after the end" },
    ]);
    assert.equal(ch.closed, true);
    assert.equal(closedCalls, 1);
    const seen = [];
    for await (const v of ch) seen.push(v);
    assert.deepEqual(seen, ["a", "b"]);
  },

  async "an item is acknowledged only when read"() {
    const p = page();
    const ch = p.win.ruvi.channel();
    p.win.ruvi.call("svc.Stream", ch);
    const { k } = calls(p).pop();
    p.receive([
      { t: "chan", c: 1, k, p: "one" },
      { t: "chan", c: 1, k, a: 1, p: "two" },
      { t: "chan", c: 1, k, a: true, p: "three" },
    ]);
    assert.deepEqual(acks(p), []);
    const it = ch[Symbol.asyncIterator]();
    assert.deepEqual(await it.next(), { value: "one", done: false });
    assert.deepEqual(acks(p), []);
    assert.deepEqual(await it.next(), { value: "two", done: false });
    assert.deepEqual(acks(p), [{ t: "chan-ack", c: 1, k, n: 2 }]);
    // A handler set later takes the rest; "a":true asks for nothing.
    const got = [];
    ch.onmessage = (v) => got.push(v);
    assert.deepEqual(got, ["three"]);
    p.receive({ t: "chan", c: 1, k, a: 1, p: "four" });
    assert.deepEqual(got, ["three", "four"]);
    assert.deepEqual(acks(p).map((a) => a.n), [2, 4]);
  },

  async "closing a channel from the page tells the program once"() {
    const p = page();
    const ch = p.win.ruvi.channel();
    p.win.ruvi.call("svc.Stream", ch);
    const { k } = calls(p).pop();
    const waiting = ch[Symbol.asyncIterator]().next();
    ch.close();
    ch.close();
    assert.deepEqual(await waiting, { value: undefined, done: true });
    assert.deepEqual(p.messages().filter((m) => m.t === "chan-close"), [{ t: "chan-close", c: 1, k }]);
    // Items for the closed channel are dropped.
    p.receive({ t: "chan", c: 1, k, a: 1, p: "late" });
    assert.deepEqual(acks(p), []);
  },

  async "the same locale runs no listener"() {
    const p = page();
    const heard = [];
    p.win.ruvi.on("ruvi:locale", (payload) => heard.push(payload.locale));
    p.receive([
      { t: "event", n: "ruvi:locale", p: { locale: "de", dir: "ltr" } },
      { t: "event", n: "ruvi:locale", p: { locale: 7, dir: "rtl" } },
      { t: "event", n: "ruvi:locale", p: { locale: "ar", dir: "rtl" } },
      { t: "event", n: "ruvi:locale", p: { locale: "ar", dir: "rtl" } },
    ]);
    assert.deepEqual(heard, ["ar"]);
    assert.equal(p.win.ruvi.locale, "ar");
    assert.equal(p.win.ruvi.dir, "rtl");
  },

  async "listeners: errors, removal during delivery, once"() {
    const p = page();
    const heard = [];
    let offSelf;
    offSelf = p.win.ruvi.on("e", () => {
      heard.push("self");
      offSelf();
    });
    p.win.ruvi.on("e", () => {
      throw new Error("listener failed");
    });
    p.win.ruvi.on("e", (v) => heard.push(v));
    p.win.ruvi.once("e", (v) => heard.push("once " + v));
    p.receive([{ t: "event", n: "e", p: 1 }, { t: "event", n: "e", p: 2 }]);
    assert.deepEqual(heard, ["self", 1, "once 1", 2]);
    const errors = p.runTimers().filter((e) => e.message === "listener failed");
    assert.equal(errors.length, 2);
    assert.throws(() => p.win.ruvi.on("e", "not a function"), { name: "TypeError", message: "listener must be a function" });
  },

  async "preferences and title-bar events set the custom properties"() {
    const p = page();
    p.receive([
      { t: "event", n: "ruvi:preferences", p: { accent: "#ff0000", reduceMotion: true, reduceTransparency: false, highContrast: false, textScale: 1.5 } },
      { t: "event", n: "ruvi:title-bar", p: { height: 28, left: 70, right: 0 } },
    ]);
    assert.equal(p.win.ruvi.preferences.accent, "#ff0000");
    assert.ok(Object.isFrozen(p.win.ruvi.preferences));
    const [style] = p.appended;
    assert.equal(
      style.textContent,
      ":root{--ruvi-accent:#ff0000;--ruvi-text-scale:1.5;--ruvi-titlebar-height:28px;" +
        "--ruvi-titlebar-inset-left:70px;--ruvi-titlebar-inset-right:0px}",
    );
    p.receive({ t: "event", n: "ruvi:preferences", p: { accent: null, textScale: 1 } });
    assert.equal(p.appended.length, 1);
    assert.ok(!style.textContent.includes("--ruvi-accent"), style.textContent);
  },

  async "find counts, cycles and wraps"() {
    const p = page({ texts: [textNode("foo foo"), textNode("FOO", "SCRIPT"), textNode("foo", "DIV", true)] });
    const find = (text, o) => p.win.__ruvi.find(text, o);
    assert.deepEqual(find("Foo", {}), { matches: 2, active: 1 });
    assert.deepEqual(find("Foo", { next: true }), { matches: 2, active: 2 });
    assert.deepEqual(find("Foo", { next: true }), { matches: 2, active: 1 });
    assert.deepEqual(find("Foo", { backward: true }), { matches: 2, active: 2 });
    assert.deepEqual(find("Foo", { next: true, matchCase: true }), { matches: 0, active: 0 });
    assert.equal(p.win.CSS.highlights.size, 0);
    assert.deepEqual(find("foo", { matchCase: true }), { matches: 2, active: 1 });
    assert.equal(p.win.CSS.highlights.get("ruvi-find").ranges.length, 2);
    assert.equal(p.win.CSS.highlights.get("ruvi-find-active").ranges[0].startOffset, 0);
    assert.deepEqual(find("", {}), { matches: 0, active: 0 });
    assert.equal(p.win.CSS.highlights.size, 0);
  },

  async "find ranges are the matches when lower-casing changes lengths"() {
    const text = "\u0130stanbul istanbul \u0130";
    const p = page({ texts: [textNode(text)] });
    assert.deepEqual(p.win.__ruvi.find("istanbul", {}), { matches: 2, active: 1 });
    const ranges = p.win.CSS.highlights.get("ruvi-find").ranges;
    const found = ranges.map((r) => text.slice(r.startOffset, r.endOffset));
    assert.deepEqual(found, ["\u0130stanbul", "istanbul"]);
    assert.deepEqual(p.win.__ruvi.find("\u0130", {}), { matches: 3, active: 1 });
  },

  async "find without highlights selects the active match"() {
    const p = page({ texts: [textNode("a b a")], highlights: false });
    assert.deepEqual(p.win.__ruvi.find("a", {}), { matches: 2, active: 1 });
    assert.deepEqual(p.win.__ruvi.find("a", { next: true }), { matches: 2, active: 2 });
    assert.equal(p.selection.ranges[0].startOffset, 4);
    p.win.__ruvi.stopFind();
    assert.deepEqual(p.selection.ranges, []);
  },
};

(async () => {
  for (const [name, fn] of Object.entries(cases)) {
    try {
      await fn();
      console.log(`ok ${name}`);
    } catch (e) {
      console.log(`FAIL ${name}: ${(e && e.stack) || e}`.replace(/\n/g, " | "));
    }
  }
})();
