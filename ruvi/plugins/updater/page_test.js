// Runs the update page's script (from the template named by the first argument, and
// from the filled page named by the second) in a small fake DOM and prints one line
// per case: "ok <name>" or "FAIL <name>: <reason>". Driven by web_test.cpp.
"use strict";
const fs = require("fs");
const vm = require("vm");
const assert = require("assert/strict");

const scriptOf = (html) => {
  const m = /<script nonce="[^"]*">([\s\S]*?)<\/script>/.exec(html);
  if (!m) throw new Error("no script in the page");
  return m[1];
};
const template = scriptOf(fs.readFileSync(process.argv[2], "utf8"));
const filled = scriptOf(fs.readFileSync(process.argv[3], "utf8"));

class ClassList {
  constructor() { this.set = new Set(); }
  add(c) { this.set.add(c); }
  remove(c) { this.set.delete(c); }
  contains(c) { return this.set.has(c); }
  toggle(c, on) { if (on) this.set.add(c); else this.set.delete(c); }
}

// An element: classes, the hidden flag, children, attributes, a settable size and
// listeners.
class Element {
  constructor(doc, tag, id) {
    this.doc = doc;
    this.tagName = tag.toUpperCase();
    this.id = id || "";
    this.classList = new ClassList();
    this.hidden = false;
    this.disabled = false;
    this.checked = false;
    this.children = [];
    this.parent = null;
    this.attrs = {};
    this.style = {};
    this.textContent = "";
    this.html = "";
    this.htmlWrites = 0;
    this.title = "";
    this.size = { width: 0, height: 0 };
    this.listeners = {};
  }
  set innerHTML(v) { this.html = v; this.htmlWrites++; }
  get innerHTML() { return this.html; }
  getAttribute(n) { return n in this.attrs ? this.attrs[n] : null; }
  setAttribute(n, v) { this.attrs[n] = String(v); }
  removeAttribute(n) { delete this.attrs[n]; }
  appendChild(c) { c.parent = this; this.children.push(c); return c; }
  replaceChildren() { for (const c of this.children) c.parent = null; this.children = []; }
  contains(n) { for (let e = n; e; e = e.parent) if (e === this) return true; return false; }
  querySelectorAll(sel) {
    const out = [];
    const walk = (e) => { for (const c of e.children) { if (c.tagName === sel.toUpperCase()) out.push(c); walk(c); } };
    walk(this);
    return out;
  }
  getBoundingClientRect() { return { width: this.size.width, height: this.size.height }; }
  addEventListener(t, fn) { (this.listeners[t] = this.listeners[t] || []).push(fn); }
  focus() { this.doc.activeElement = this; }
  click() {
    if (this.disabled) return;
    for (const fn of this.listeners.click || []) fn({ target: this });
  }
}

// A fake page: the template's elements, the bridge's recorders and the window.
function page({ view, icon = "" , script = template } = {}) {
  const calls = [];
  const docListeners = {};
  const winListeners = {};
  const doc = { activeElement: null };
  const els = {};
  const make = (id, tag, parent) => {
    const e = new Element(doc, tag, id);
    els[id] = e;
    if (parent) els[parent].appendChild(e);
    return e;
  };
  make("main", "div");
  make("icon", "img", "main").setAttribute("src", icon);
  make("body", "section", "main");
  for (const [id, tag] of [["title", "h1"], ["message", "p"], ["bar", "div"], ["detail", "p"], ["notes-box", "div"], ["auto-box", "label"]])
    make(id, tag, "body");
  make("fill", "div", "bar");
  make("notes", "div", "notes-box");
  make("auto", "input", "auto-box");
  make("foot", "footer", "main");
  make("aside", "div", "foot");
  make("buttons", "div", "foot");
  els.icon.size = { width: 64, height: 64 };
  els.body.size = { width: 300, height: 80 };
  els.foot.size = { width: 400, height: 24 };
  // Buttons measure 84 wide; containers as the sum of theirs with 10 px gaps.
  const measure = () => {
    for (const id of ["aside", "buttons"]) {
      const n = els[id].children.length;
      els[id].size = { width: n ? n * 84 + (n - 1) * 10 : 0, height: n ? 24 : 0 };
    }
  };
  Object.assign(doc, {
    getElementById: (id) => els[id] || null,
    createElement: (tag) => new Element(doc, tag),
    addEventListener: (t, fn) => (docListeners[t] = docListeners[t] || []).push(fn),
  });
  const ruvi = {
    call(name, ...args) {
      calls.push([name, ...args]);
      return Promise.reject(new Error("refused"));  // failures are ignored
    },
    channel(fn) { return { stream: fn }; },
  };
  const ctx = {
    document: doc,
    ruvi,
    Node: Element,
    window: { addEventListener: (t, fn) => (winListeners[t] = winListeners[t] || []).push(fn) },
    getComputedStyle: () => ({ paddingLeft: "20px", paddingRight: "20px", paddingTop: "18px", paddingBottom: "20px", rowGap: "12px" }),
    Math, String, Error, Promise, JSON,
  };
  // Sizes are measured when asked, after the buttons were built.
  const rect = Element.prototype.getBoundingClientRect;
  els.aside.getBoundingClientRect = function () { measure(); return rect.call(this); };
  els.buttons.getBoundingClientRect = function () { measure(); return rect.call(this); };
  vm.createContext(ctx);
  vm.runInContext(script.replace("{{view}}", () => JSON.stringify(view)), ctx);
  const watch = calls.find((c) => c[0] === "plugin:updater.Watch");
  const key = (key, extra = {}) => {
    const e = { key, isComposing: false, defaultPrevented: false, preventDefault() { this.defaultPrevented = true; }, ...extra };
    for (const fn of docListeners.keydown || []) fn(e);
    return e;
  };
  const menu = (target) => {
    const e = { target, defaultPrevented: false, preventDefault() { this.defaultPrevented = true; } };
    for (const fn of docListeners.contextmenu || []) fn(e);
    return e.defaultPrevented;
  };
  const buttons = () => [...els.aside.children, ...els.buttons.children];
  const named = (n) => calls.filter((c) => c[0] === "plugin:updater." + n);
  return { els, calls, named, send: (v) => watch[1].stream(v), key, menu, buttons, doc, resize: () => (winListeners.resize || []).forEach((f) => f()) };
}

const later = { action: "later", label: "Later", cancel: true };
const install = { action: "install", label: "Install", default: true };
const skip = { action: "skip", label: "Skip", aside: true };
const offer = { prompt: 1, release: true, title: "New", checkbox: true, checked: true, buttons: [skip, later, install], notes: "<p>n</p>" };

const cases = {
  "the written view is drawn before any call"() {
    const p = page({ script: filled });
    assert.equal(p.els.title.textContent, "Hello");
    assert.equal(p.els.notes.innerHTML, "<p>Hi <a href=\"https://example.org\">there</a></p>");
    assert.deepEqual(p.buttons().map((b) => b.textContent), ["OK"]);
    assert.equal(p.calls[0][0], "plugin:updater.Fit");
    assert.equal(p.calls[p.calls.length - 1][0], "plugin:updater.Watch");
  },
  "the same view streamed again changes nothing"() {
    const p = page({ view: offer });
    const before = p.buttons();
    p.els.notes.scrollTop = 120;
    const fits = p.named("Fit").length;
    p.send(JSON.parse(JSON.stringify(offer)));
    assert.deepEqual(p.buttons(), before);
    assert.equal(p.els.notes.htmlWrites, 1);
    assert.equal(p.els.notes.scrollTop, 120);
    assert.equal(p.named("Fit").length, fits);
    assert.equal(p.els.auto.checked, true);
    assert.deepEqual(p.els.aside.children.map((b) => b.textContent), ["Skip"]);
    assert.ok(p.buttons()[2].classList.contains("default"));
  },
  "one answer per prompt"() {
    const p = page({ view: offer });
    p.els.auto.checked = false;
    p.buttons()[2].click();
    assert.deepEqual(p.named("Respond"), [["plugin:updater.Respond", 1, "install", false]]);
    assert.ok(p.buttons().every((b) => b.disabled));
    p.buttons()[1].disabled = false;  // a click that raced the disabling
    p.buttons()[1].click();
    p.buttons()[1].disabled = true;
    p.key("Enter");
    p.key("Escape");
    p.send({ ...offer, title: "Still" });
    assert.ok(p.buttons().every((b) => b.disabled));
    p.key("Enter");
    assert.equal(p.named("Respond").length, 1);
    p.send({ ...offer, prompt: 2 });
    assert.ok(p.buttons().every((b) => !b.disabled));
    const e = p.key("Enter");
    assert.ok(e.defaultPrevented);
    assert.deepEqual(p.named("Respond")[1], ["plugin:updater.Respond", 2, "install", true]);
  },
  "keys"() {
    const p = page({ view: { prompt: 1, title: "t", buttons: [{ ...later, disabled: true }, install] } });
    const esc = p.key("Escape");
    assert.equal(esc.defaultPrevented, false);
    assert.equal(p.named("Respond").length, 0);
    assert.equal(p.key("Enter", { isComposing: true }).defaultPrevented, false);
    p.buttons()[0].focus();  // a focused button takes Return itself
    assert.equal(p.key("Enter").defaultPrevented, false);
    assert.equal(p.named("Respond").length, 0);
    p.doc.activeElement = null;
    p.send({ prompt: 2, title: "t", buttons: [later, install] });
    p.key("Escape");
    assert.deepEqual(p.named("Respond"), [["plugin:updater.Respond", 2, "later", false]]);
  },
  "progress"() {
    const p = page({ view: { prompt: 0, title: "t", bar: true, progress: 0.5, buttons: [] } });
    assert.equal(p.els.bar.hidden, false);
    assert.equal(p.els.fill.style.width, "50%");
    assert.equal(p.els.bar.getAttribute("aria-valuenow"), "50");
    assert.ok(!p.els.bar.classList.contains("indeterminate"));
    for (const v of [{ prompt: 0, title: "t", bar: true, buttons: [] }, { prompt: 0, title: "t", bar: true, progress: -1, buttons: [] }]) {
      p.send({ prompt: 0, title: "t", bar: true, progress: 0.5, buttons: [] });
      p.send(v);
      assert.ok(p.els.bar.classList.contains("indeterminate"));
      assert.equal(p.els.fill.style.width, "");
      assert.equal(p.els.bar.getAttribute("aria-valuenow"), null);
    }
    p.send({ prompt: 0, title: "t", buttons: [] });
    assert.equal(p.els.bar.hidden, true);
  },
  "fit by a size key"() {
    const p = page({ view: offer });
    const fits = () => p.named("Fit");
    // 20 + 84 (Skip) + 40 + 178 (two buttons) + 20; 18 + 80 + 12 + 24 + 20.
    assert.deepEqual(fits(), [["plugin:updater.Fit", 342, 154]]);
    p.els.body.size = { width: 300, height: 200 };
    p.resize();
    assert.equal(fits().length, 1);  // a notes view: height does not count
    p.send({ ...offer, prompt: 2, buttons: [later, install] });
    assert.deepEqual(fits()[1], ["plugin:updater.Fit", 218, 274]);
    p.send({ prompt: 3, title: "t", buttons: [later, install] });
    assert.equal(fits().length, 3);
    p.els.body.size = { width: 300, height: 90 };
    p.resize();
    assert.deepEqual(fits()[3], ["plugin:updater.Fit", 218, 164]);
  },
  "texts and boxes"() {
    const p = page({ view: { prompt: 0, title: "t", message: "m", detail: "d", buttons: [] } });
    assert.equal(p.els.message.hidden, false);
    assert.equal(p.els.detail.title, "d");
    assert.equal(p.els["notes-box"].hidden, true);
    assert.equal(p.els["auto-box"].hidden, true);
    assert.ok(!p.els.main.classList.contains("release"));
    p.send({ prompt: 0, title: "t", buttons: [] });
    assert.equal(p.els.message.hidden, true);
    assert.equal(p.els.detail.hidden, true);
    p.send(offer);
    assert.ok(p.els.main.classList.contains("release"));
    assert.equal(p.els["notes-box"].hidden, false);
    assert.equal(p.els["auto-box"].hidden, false);
  },
  "keys before the first view do nothing"() {
    // The script draws at once; a fake view that throws stops it before the listeners
    // could see a view.
    const p = page({ view: offer });
    assert.ok(p.calls.length > 0);
    const q = page({ view: null, script: template.replace("draw({{view}});", "") });
    assert.equal(q.key("Enter").defaultPrevented, false);
    assert.equal(q.key("Escape").defaultPrevented, false);
    assert.equal(q.named("Respond").length, 0);
    assert.equal(q.named("Fit").length, 0);
  },
  "context menu only over the notes and the detail"() {
    const p = page({ view: offer });
    const link = p.els.notes.appendChild(new Element(p.doc, "a"));
    assert.equal(p.menu(link), false);
    assert.equal(p.menu(p.els.detail), false);
    assert.equal(p.menu(p.els.title), true);
    assert.equal(p.menu(p.buttons()[0]), true);
  },
  "no icon, no column"() {
    assert.ok(page({ view: offer }).els.main.classList.contains("noicon"));
    assert.ok(!page({ view: offer, icon: "data:image/png;base64,AA==" }).els.main.classList.contains("noicon"));
  },
};

for (const [name, fn] of Object.entries(cases)) {
  try {
    fn();
    console.log("ok " + name);
  } catch (e) {
    console.log("FAIL " + name + ": " + String(e.message).replace(/\n/g, " "));
  }
}
