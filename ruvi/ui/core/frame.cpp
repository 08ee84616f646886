// The frame loop of one window's engine: full and repaint-only frames, the
// decision about the next frame, wake-ups, the cursor and closing.
//
// A full frame runs up to three build passes (another only when a pass consumed
// input), lays out, commits, paints (again at most twice while the text system's
// atlas is full, after it made room), presents and prunes. A frame event repaints
// the last tree instead when only painting changed (same size, scale and text
// generation). next() then asks for a frame while animating, else for a repaint,
// else arms the repaint time, and holds the request while the window is occluded.
// A close during a frame waits for its end. Wake-ups from any thread gather under
// wakeMu and are armed at the frame's end.
#include <algorithm>
#include <chrono>

#include "ruvi/ui/core/engine.hpp"

namespace ruvi::ui {

namespace {

// Runs the engine's end-of-frame step on every way out of a frame.
struct frameEnd {
  engine* e;
  ~frameEnd() { e->endFrame(); }
};

}  // namespace

engine::~engine() {
  // The host may already be gone: only make the handles dead. The last owner may
  // be a worker thread's Services call: after a close on the UI thread there is
  // nothing left to write, so nothing here races with that thread.
  closed.store(true, std::memory_order_release);
  closeRefs();
  if (public_ && public_->rt) public_->rt = nullptr;
  if (arena && arena->rt) arena->rt = nullptr;
}

void engine::surfaceFrame() {
  const size3 s = host->size();
  if (redraw && !inFrame && c.root && s.w == painted[0] && s.h == painted[1] && s.scale == painted[2] &&
      text->Generation() == gen) {
    repaintFrame(s.w, s.h, s.scale);
    return;
  }
  runFrame();
}

void engine::paintFitting(node* root, float w, float h, float scale) {
  paint(root, w, h, scale);
  for (int i = 0; i < 2 && text->Full(); i++) {
    text->MakeRoom();
    paint(root, w, h, scale);
  }
}

void engine::runFrame() {
  if (inFrame || closed) return;
  inFrame = true;
  frameEnd end{this};
  frame++;
  focusRead = false;
  statsBegin();
  const timePoint t = now();
  const size3 s = host->size();
  c.titleBar = host->titleBar();
  c.vibrancy = host->vibrancy();
  text->BeginFrame();
  gen = text->Generation();
  painted = {s.w, s.h, s.scale};
  animating = false;
  repainting = false;
  repaintAt = {};
  routeKeys();
  dragScroll();
  scrollTextSelection();
  if (exitsBuilt) {
    std::swap(c.chunks, c.spare);
    std::swap(c.dirty, c.spareDirty);
    c.used = c.dirty;
  }
  for (int i = 0; i < 3; i++) {
    pass = i;
    consumed = false;
    nextRegs.clear();
    kept.clear();
    c.reset(t, s.w, s.h);
    if (view) view(*public_);
    if (closing) return;
    buildToasts(c);
    if (node* o = c.overlay; o && o->parent != c.root) appendChild(c.root, o);
    finalizeInputs(true);
    for (state* st : typedInputs) st->typing = false;
    typedInputs.clear();
    runNoticeActions();
    applyFocusRequests();
    runActions();
    prepareSelectable(c.root);
    resolveMenu();
    endPass();
    if (closing) return;
    if (!consumed) break;
  }
  statsPasses(pass + 1);
  statsLap(0);
  node* root = c.root;
  layoutTree(root, s.w, s.h);
  commit(root, s.w, s.h);
  for (auto& [_, f] : focusFields) f.committed = f.members;
  collectSelectable(root, false);
  syncTextSelection();
  statsLap(1);
  paintFitting(root, s.w, s.h, s.scale);
  statsLap(2);
  host->present(&scene);
  placeWebViews();
  statsLap(3);
  prune();
  cancelLostDrag();
  syncDropFormats();
  evictPictures();
  text->EndFrame();
  settleKeys();
  std::swap(regs, nextRegs);
  updateTextInput();
  updateCursor();
  if (access) accessExport();
  // Announcements made while nothing exports the tree are dropped.
  announcements.clear();
  next();
  if (!retried.empty()) {
    redraw = false;
    repaintDue = {};
    host->requestFrame();
  }
  armTimer();
  showMenu();
  c.finish();
  statsEnd();
}

void engine::repaintFrame(float w, float h, float scale) {
  inFrame = true;
  frameEnd end{this};
  statsBegin();
  c.now = now();
  text->BeginFrame();
  repainting = false;
  repaintAt = {};
  repose();
  paintFitting(c.root, w, h, scale);
  statsLap(2);
  host->present(&scene);
  statsLap(3);
  text->EndFrame();
  next();
  statsEnd();
}

void engine::forgetInput(state* st) {
  st->clicks = st->rightClicks = st->doubleClicks = 0;
  st->pressPending = false;
  st->dragX = st->dragY = 0;
  st->released = false;
  st->dropped.clear();
  st->droppedValue.reset();
  st->hasDropped = false;
  st->dataDropped = {};
}

void engine::endPass() {
  for (auto& [_, st] : states)
    if (st->seen == frame && st->pass == pass) forgetInput(st.get());
  unrouted.insert(unrouted.end(), delivered.begin(), delivered.end());
  delivered.clear();
  downs.clear();
  for (node* n : c.reveal)
    if (std::find(revealIDs.begin(), revealIDs.end(), n->id) == revealIDs.end()) revealIDs.push_back(n->id);
}

void engine::next() {
  redraw = false;
  repaintDue = {};
  held = false;
  const bool set = repaintAt != timePoint{};
  if ((animating || repainting || set) && host->occluded()) {
    held = true;
  } else if (animating) {
    host->requestFrame();
  } else if (repainting) {
    redraw = true;
    host->requestFrame();
  } else if (set) {
    redraw = true;
    repaintDue = repaintAt;
  }
  host->repaintTimer(repaintDue);
}

void engine::requestFrame() {
  if (inFrame) return;
  redraw = false;
  repaintDue = {};
  host->requestFrame();
}

void engine::repaintNow() {
  if (repaintDue == timePoint{} || closed) return;
  if (now() < repaintDue - std::chrono::milliseconds(1)) return;
  repaintDue = {};
  host->requestFrame();
}

void engine::scheduleAt(timePoint t) {
  std::lock_guard<std::mutex> l(wakeMu);
  if (wakeAt == timePoint{} || t < wakeAt) wakeAt = t;
}

void engine::armTimer() {
  timePoint taken;
  {
    std::lock_guard<std::mutex> l(wakeMu);
    taken = wakeAt;
    wakeAt = {};
  }
  host->afterTimer(taken);
}

void engine::updateCursor() {
  const bool holds = pressed && pressed->pressed;
  if (!holds && !hover.empty()) {
    auto it = states.find(hover.front());
    if (it != states.end() && it->second->webView) {
      cursor = 255;
      return;
    }
  }
  uint8_t stored = 0;
  if (holds && pressed->cursor) {
    stored = pressed->cursor;
  } else {
    for (uint64_t id : hover) {
      auto it = states.find(id);
      if (it == states.end()) continue;
      const state& st = *it->second;
      if (st.cursor) {
        stored = st.cursor;
        break;
      }
      if (st.flags & flagClickable) break;
    }
  }
  const uint8_t value = stored ? static_cast<uint8_t>(stored - 1) : 0;
  if (value == cursor) return;
  cursor = value;
  host->setCursor(static_cast<platform::Cursor>(value));
}

void engine::endFrame() {
  inFrame = false;
  if (closing) close();
}

void engine::close() {
  if (inFrame) {
    closing = true;
    return;
  }
  const bool wasClosed = closed;
  closed.store(true, std::memory_order_release);
  closing = false;
  closeRefs();
  // A system drag from this window ends with it; its completion finds the engine closed.
  if (drag && drag->native) host->cancelDataDrag();
  drag.reset();
  incoming.reset();
  focusFields.clear();
  typedInputs.clear();
  notices.clear();
  afterInputs.clear();
  inputs.clear();
  actions.clear();
  if (arena) arena->rt = nullptr;
  if (public_) public_->rt = nullptr;
  for (auto& [_, st] : states)
    if (st->textAdapter) {
      st->textAdapter->release();
      st->textAdapter.reset();
    }
  if (!wasClosed) {
    host->afterTimer({});
    host->repaintTimer({});
  }
}

}  // namespace ruvi::ui
