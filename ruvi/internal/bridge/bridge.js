// The page end of the bridge. Runs once per document, before the page's own
// scripts, inside a function whose parameter __RUVI_CONFIG__ holds
// {platform, windowId, version, secret, locale, dir}.
"use strict";
if (window.__ruvi) return;

const config = __RUVI_CONFIG__;

// The transport: the web view's script message handler, else a host object.
let send = null;
let sendWithFiles = null;
const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.ruvi;
const host = window.chrome && window.chrome.webview;
if (handler) {
  send = (text) => handler.postMessage(text);
} else if (host) {
  send = (text) => host.postMessage(text);
  if (typeof host.postMessageWithAdditionalObjects === "function") {
    sendWithFiles = (text, files) => host.postMessageWithAdditionalObjects(text, files);
  }
} else {
  return;
}

const secret = String(config.secret);
const post = (message) => send(secret + JSON.stringify(message));
// Posts whose failure nobody could act on.
const postQuietly = (message) => {
  try {
    post(message);
  } catch (_) {}
};
// An exception of page code shows in the console without stopping the caller.
const rethrowLater = (error) => {
  setTimeout(() => {
    throw error;
  }, 0);
};

// Names this document's instance: replies and channel messages for another key
// were meant for an earlier document of the window.
const key = Math.random().toString(36).slice(2) + Date.now().toString(36);

// ---- Calls ----

class CallError extends Error {
  constructor(method, message) {
    super(message);
    this.name = "CallError";
    this.method = method;
  }
}

const pending = new Map(); // id -> {method, resolve, reject, channels}
let lastCall = 0;
const channels = new Map(); // open channel id -> internal side
let lastChannel = 0;
const internals = new WeakMap(); // public channel object -> internal side

function unregister(list) {
  for (const ch of list) {
    if (channels.get(ch.id) === ch) channels.delete(ch.id);
    ch.id = 0;
  }
}

function call(method, ...args) {
  const id = ++lastCall;
  return new Promise((resolve, reject) => {
    const passed = [];
    for (const arg of args) {
      const ch = arg !== null && typeof arg === "object" ? internals.get(arg) : undefined;
      if (!ch) continue;
      if (ch.id !== 0 || ch.closed) {
        unregister(passed);
        reject(new Error("ruvi: a channel can be passed to one call, before it is closed"));
        return;
      }
      ch.id = ++lastChannel;
      channels.set(ch.id, ch);
      passed.push(ch);
    }
    pending.set(id, { method, resolve, reject, channels: passed });
    try {
      post({ t: "call", id, k: key, m: String(method), a: args });
    } catch (error) {
      pending.delete(id);
      unregister(passed);
      reject(error);
    }
  });
}

// ---- Channels ----

function acknowledge(ch, n) {
  postQuietly({ t: "chan-ack", c: ch.id, k: key, n });
}

function handOver(ch, value) {
  try {
    ch.handler(value);
  } catch (error) {
    rethrowLater(error);
  }
}

function push(ch, value, ask) {
  if (ch.closed) return;
  const n = ++ch.count;
  if (ch.handler) {
    handOver(ch, value);
  } else if (ch.waiting.length > 0) {
    ch.waiting.shift()({ value, done: false });
  } else {
    ch.buffer.push({ value, n, ask });
    return;
  }
  if (ask) acknowledge(ch, n);
}

function drain(ch) {
  while (ch.handler && ch.buffer.length > 0) {
    const item = ch.buffer.shift();
    handOver(ch, item.value);
    if (item.ask) acknowledge(ch, item.n);
  }
}

function finish(ch) {
  if (ch.id !== 0 && channels.get(ch.id) === ch) channels.delete(ch.id);
  if (ch.buffer.length === 0) {
    for (const resolve of ch.waiting.splice(0)) resolve({ value: undefined, done: true });
  }
  if (ch.onclose) {
    try {
      ch.onclose();
    } catch (error) {
      rethrowLater(error);
    }
  }
}

// The program ended the channel, or the call it was passed to has its reply.
function end(ch) {
  if (ch.closed) return;
  ch.closed = true;
  finish(ch);
}

function closeByPage(ch) {
  if (ch.closed) return;
  ch.closed = true;
  ch.buffer = [];
  if (ch.id !== 0) postQuietly({ t: "chan-close", c: ch.id, k: key });
  finish(ch);
}

function iterate(ch) {
  return {
    next() {
      if (ch.buffer.length > 0) {
        const item = ch.buffer.shift();
        if (item.ask) acknowledge(ch, item.n);
        return Promise.resolve({ value: item.value, done: false });
      }
      if (ch.closed) return Promise.resolve({ value: undefined, done: true });
      return new Promise((resolve) => ch.waiting.push(resolve));
    },
    return() {
      closeByPage(ch);
      return Promise.resolve({ value: undefined, done: true });
    },
    [Symbol.asyncIterator]() {
      return this;
    },
  };
}

function channel(onmessage) {
  const ch = { id: 0, handler: null, onclose: null, closed: false, buffer: [], waiting: [], count: 0 };
  const pub = {};
  Object.defineProperties(pub, {
    onmessage: {
      get: () => ch.handler,
      set: (fn) => {
        ch.handler = typeof fn === "function" ? fn : null;
        drain(ch);
      },
      enumerable: true,
    },
    onclose: {
      get: () => ch.onclose,
      set: (fn) => {
        ch.onclose = typeof fn === "function" ? fn : null;
      },
      enumerable: true,
    },
    closed: { get: () => ch.closed, enumerable: true },
    close: { value: () => closeByPage(ch) },
    toJSON: { value: () => ch.id },
    [Symbol.asyncIterator]: { value: () => iterate(ch) },
  });
  internals.set(pub, ch);
  if (onmessage !== undefined) pub.onmessage = onmessage;
  return pub;
}

// ---- Events ----

const listeners = new Map(); // name -> Set of wrappers

function on(name, listener) {
  if (typeof listener !== "function") throw new TypeError("listener must be a function");
  let set = listeners.get(name);
  if (!set) {
    set = new Set();
    listeners.set(name, set);
  }
  const wrapper = (payload) => listener(payload);
  set.add(wrapper);
  return () => {
    set.delete(wrapper);
    if (set.size === 0 && listeners.get(name) === set) listeners.delete(name);
  };
}

function once(name, listener) {
  if (typeof listener !== "function") throw new TypeError("listener must be a function");
  const off = on(name, (payload) => {
    off();
    listener(payload);
  });
  return off;
}

function emit(name, payload) {
  const set = listeners.get(name);
  if (!set) return;
  for (const wrapper of [...set]) {
    try {
      wrapper(payload);
    } catch (error) {
      rethrowLater(error);
    }
  }
}

let preferences = Object.freeze({
  accent: null,
  reduceMotion: false,
  reduceTransparency: false,
  highContrast: false,
  textScale: 1,
});
let locale = config.locale ? String(config.locale) : "en";
let dir = config.dir === "rtl" ? "rtl" : "ltr";

// ---- Receiving ----

function handle(m) {
  switch (m.t) {
    case "event": {
      if (m.n === "ruvi:preferences") {
        preferences = m.p !== null && typeof m.p === "object" ? Object.freeze(m.p) : m.p;
      } else if (m.n === "ruvi:locale") {
        const p = m.p;
        if (p === null || typeof p !== "object" || typeof p.locale !== "string" || p.locale === locale) return;
        locale = p.locale;
        dir = p.dir === "rtl" ? "rtl" : "ltr";
      }
      emit(m.n, m.p);
      return;
    }
    case "chan": {
      if (m.k !== key) return;
      const ch = channels.get(m.c);
      if (!ch) return;
      if (m.end === true) end(ch);
      else push(ch, m.p, m.a === 1);
      return;
    }
    case "reply": {
      if (m.k !== key) return;
      const entry = pending.get(m.id);
      if (!entry) return;
      pending.delete(m.id);
      for (const ch of entry.channels) end(ch);
      if (m.ok === true) entry.resolve(m.v);
      else entry.reject(new CallError(entry.method, m.e === undefined || m.e === null ? "unknown error" : String(m.e)));
      return;
    }
  }
}

function receive(messages) {
  const list = Array.isArray(messages) ? messages : [messages];
  for (const m of list) {
    if (m === null || typeof m !== "object") continue;
    try {
      handle(m);
    } catch (error) {
      rethrowLater(error);
    }
  }
}

// ---- CSS custom properties on the root ----

const properties = new Map();
let propertySheet = null;
let propertyStyle = null;

function constructedSheets() {
  return typeof CSSStyleSheet === "function" && document.adoptedStyleSheets != null &&
    typeof CSSStyleSheet.prototype.replaceSync === "function";
}

function setProperties(values) {
  for (const name of Object.keys(values)) properties.set(name, values[name]);
  const pairs = [];
  for (const [name, value] of properties) if (value !== null && value !== undefined) pairs.push(name + ":" + value);
  const text = pairs.length > 0 ? ":root{" + pairs.join(";") + "}" : "";
  if (constructedSheets()) {
    if (!propertySheet) {
      propertySheet = new CSSStyleSheet();
      document.adoptedStyleSheets = [...document.adoptedStyleSheets, propertySheet];
    }
    propertySheet.replaceSync(text);
    return;
  }
  if (!propertyStyle) {
    propertyStyle = document.createElement("style");
    const attach = () => (document.head || document.documentElement).appendChild(propertyStyle);
    if (document.documentElement) attach();
    else document.addEventListener("DOMContentLoaded", attach, { once: true });
  }
  propertyStyle.textContent = text;
}

// ---- Find in page ----

const findCSS =
  "::highlight(ruvi-find){background-color:#fdeb62;color:#000}" +
  "::highlight(ruvi-find-active){background-color:#ff9632;color:#000}";
const skipped = new Set(["SCRIPT", "STYLE", "NOSCRIPT", "TEMPLATE", "TEXTAREA"]);
let search = null; // {text, matchCase, ranges, active}
let findSheet = null;

function highlights() {
  return typeof CSS !== "undefined" && CSS.highlights && typeof Highlight === "function";
}

// Lower case with every character keeping its length, so that offsets found in the
// folded text are offsets in the original ("İ" lower-cases to two characters).
function fold(text) {
  const lower = text.toLowerCase();
  if (lower.length === text.length) return lower;
  let out = "";
  for (const c of text) {
    const l = c.toLowerCase();
    out += l.length === c.length ? l : l.slice(0, c.length);
  }
  return out;
}

function collect(text, matchCase) {
  const ranges = [];
  if (text === "" || !document.body) return ranges;
  const needle = matchCase ? text : fold(text);
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const parent = node.parentElement;
    if (!parent || skipped.has(parent.tagName) || parent.getClientRects().length === 0) continue;
    const hay = matchCase ? node.data : fold(node.data);
    for (let at = hay.indexOf(needle); at >= 0; at = hay.indexOf(needle, at + needle.length)) {
      const range = document.createRange();
      range.setStart(node, at);
      range.setEnd(node, at + needle.length);
      ranges.push(range);
    }
  }
  return ranges;
}

function show(range) {
  if (highlights()) {
    if (!findSheet) {
      if (constructedSheets()) {
        findSheet = new CSSStyleSheet();
        findSheet.replaceSync(findCSS);
        document.adoptedStyleSheets = [...document.adoptedStyleSheets, findSheet];
      } else {
        findSheet = document.createElement("style");
        findSheet.textContent = findCSS;
        (document.head || document.documentElement).appendChild(findSheet);
      }
    }
    CSS.highlights.set("ruvi-find", new Highlight(...search.ranges));
    CSS.highlights.set("ruvi-find-active", new Highlight(range));
  } else {
    const selection = window.getSelection();
    if (selection) {
      selection.removeAllRanges();
      selection.addRange(range);
    }
  }
  const element = range.startContainer.parentElement;
  if (element && element.scrollIntoView) element.scrollIntoView({ block: "center", inline: "nearest" });
}

function stopFind() {
  if (!highlights() && search) {
    const selection = window.getSelection();
    if (selection) selection.removeAllRanges();
  }
  search = null;
  if (highlights()) {
    CSS.highlights.delete("ruvi-find");
    CSS.highlights.delete("ruvi-find-active");
  }
}

function find(text, options) {
  const o = options || {};
  const matchCase = o.matchCase === true;
  const backward = o.backward === true;
  text = String(text);
  if (!(o.next === true && search && search.text === text && search.matchCase === matchCase)) {
    search = { text, matchCase, ranges: collect(text, matchCase), active: -1 };
  }
  const count = search.ranges.length;
  if (count === 0) {
    stopFind();
    return { matches: 0, active: 0 };
  }
  if (search.active < 0) search.active = backward ? count - 1 : 0;
  else search.active = backward ? (search.active + count - 1) % count : (search.active + 1) % count;
  show(search.ranges[search.active]);
  return { matches: count, active: search.active + 1 };
}

// ---- Globals ----

const windowCall = (method) => () => call(method);
Object.defineProperty(window, "ruvi", {
  value: Object.freeze({
    call,
    channel,
    on,
    once,
    platform: config.platform,
    windowId: config.windowId,
    version: config.version,
    get preferences() {
      return preferences;
    },
    get locale() {
      return locale;
    },
    get dir() {
      return dir;
    },
    window: Object.freeze({
      minimize: windowCall("ruvi:window.Minimize"),
      maximize: windowCall("ruvi:window.Maximize"),
      unmaximize: windowCall("ruvi:window.Unmaximize"),
      toggleMaximize: windowCall("ruvi:window.ToggleMaximize"),
      isMaximized: windowCall("ruvi:window.IsMaximized"),
      toggleFullScreen: windowCall("ruvi:window.ToggleFullScreen"),
      close: windowCall("ruvi:window.Close"),
      setTitle: (title) => call("ruvi:window.SetTitle", title),
    }),
  }),
  enumerable: true,
  writable: false,
  configurable: false,
});
Object.defineProperty(window, "__ruvi", {
  value: Object.freeze({ receive, find, stopFind }),
  enumerable: false,
  writable: false,
  configurable: false,
});

on("ruvi:title-bar", (p) => {
  if (p === null || typeof p !== "object") return;
  setProperties({
    "--ruvi-titlebar-height": p.height + "px",
    "--ruvi-titlebar-inset-left": p.left + "px",
    "--ruvi-titlebar-inset-right": p.right + "px",
  });
});
on("ruvi:preferences", (p) => {
  if (p === null || typeof p !== "object") return;
  setProperties({ "--ruvi-accent": p.accent, "--ruvi-text-scale": String(p.textScale) });
});

if (document.readyState !== "loading") postQuietly({ t: "dom-ready" });
else document.addEventListener("DOMContentLoaded", () => postQuietly({ t: "dom-ready" }), { once: true });

// ---- Window drag regions ----

const interactive =
  'input,textarea,select,button,a[href],summary,label,[contenteditable]:not([contenteditable="false"]),' +
  "video[controls],audio[controls]";
const webkitRegions =
  typeof CSS !== "undefined" && typeof CSS.supports === "function" && CSS.supports("-webkit-app-region", "drag");

function regionOf(target) {
  const own = getComputedStyle(target).getPropertyValue("--app-region").trim();
  if (own !== "") return own;
  if (!webkitRegions) return "";
  for (let el = target; el; el = el.parentElement) {
    const v = getComputedStyle(el).getPropertyValue("-webkit-app-region");
    if (v === "drag" || v === "no-drag") return v;
  }
  return "";
}

window.addEventListener(
  "mousedown",
  (e) => {
    const target = e.target;
    if (e.button !== 0 || !target || target.nodeType !== 1) return;
    if (regionOf(target) !== "drag" || target.closest(interactive)) return;
    e.preventDefault();
    postQuietly(e.detail === 2 ? { t: "dblclick" } : { t: "drag" });
  },
  true,
);

// ---- File drops ----

let dragInPage = false;
window.addEventListener("dragstart", () => (dragInPage = true), true);
window.addEventListener("dragend", () => (dragInPage = false), true);
window.addEventListener(
  "drop",
  (e) => {
    const files = e.dataTransfer && e.dataTransfer.files;
    if (dragInPage || !files || files.length === 0) return;
    const text = secret + JSON.stringify({ t: "drop", x: Math.round(e.clientX), y: Math.round(e.clientY) });
    if (sendWithFiles) {
      try {
        sendWithFiles(text, files);
        return;
      } catch (_) {}
    }
    try {
      send(text);
    } catch (_) {}
  },
  true,
);
// Accepting a drag of files keeps the web view from navigating to a dropped file.
const acceptFiles = (e) => {
  const dt = e.dataTransfer;
  if (!dt || dragInPage || e.defaultPrevented) return;
  if (!Array.from(dt.types || []).includes("Files")) return;
  e.preventDefault();
};
window.addEventListener("dragover", acceptFiles);
window.addEventListener("drop", acceptFiles);

// ---- Escape ----

window.addEventListener("keydown", (e) => {
  if (e.key !== "Escape" || e.isComposing) return;
  setTimeout(() => {
    if (!e.defaultPrevented) postQuietly({ t: "escape" });
  }, 0);
});
