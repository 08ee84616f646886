/*
 * Runs the bookkeeping of a view pass: node records from a reused arena, lasting state found by
 * element id, and the handles that lead back to the records. context::reset opens a pass by
 * raising the epoch and building the root; newElement and overlayRoot then take records from alloc
 * and tie each to its state through lookState; finish trims the arena afterwards. A handle stores
 * a slot and the low 32 bits of the epoch, and resolves only while both match the running pass.
 */
#include "ruvi/ui/core/engine.hpp"
#include "ruvi/ui/core/stats.hpp"

#include <algorithm>

#include "base/log.hpp"
#include "ruvi/ui/core/defaults.hpp"

namespace ruvi::ui {

namespace {

constexpr uint64_t keyedMask = 0xA5A5A5A5A5A5A5A5ull;

}  // namespace

// ---- records ----

// Member by member, in the order of the declaration; keep in step with clear().
node::node(const node& o)
    : nodePlain(o),
      key(o.key),
      valueInput(o.valueInput),
      cols(o.cols),
      rows(o.rows),
      transform(o.transform),
      content(o.content),
      poseAnim(o.poseAnim),
      shadows(o.shadows),
      material(o.material),
      effect(o.effect),
      gradsKept(o.gradsKept ? copyRecord(*o.gradsKept) : nullptr),
      paintFn(o.paintFn),
      paintAfterFn(o.paintAfterFn),
      styleFn(o.styleFn),
      inputFn(o.inputFn),
      textClient(o.textClient),
      copyData(o.copyData),
      text(o.text),
      ownText(o.ownText),
      ellipsis(o.ellipsis),
      spans(o.spans),
      spansKey(o.spansKey),
      spansKept(),
      frags(o.frags),
      tsNames(o.tsNames),
      image(o.image),
      svg(o.svg),
      webView(o.webView),
      label(o.label),
      widget(o.widget),
      accValue(o.accValue),
      description(o.description),
      accFill(o.accFill),
      tl(o.tl) {
  // grads is either empty or the source's own store.
  if (o.grads) grads = o.grads == o.gradsKept.get() ? gradsKept.get() : o.grads;
}

// Copies into a temporary and moves that in, so the copy constructor alone decides how each field
// is copied. It relies on node having a move assignment; without one this line would call itself.
node& node::operator=(const node& o) {
  if (this != &o) *this = node(o);
  return *this;
}

// Readies a slot for its next element. Strings and vectors are cleared rather than replaced, and
// gradsKept is not touched, so the slot keeps that storage.
void node::clear() {
  static_cast<nodePlain&>(*this) = nodePlain{};
  key.clear();
  valueInput = nullptr;
  cols.clear();
  rows.clear();
  transform = {};
  content = {};
  poseAnim.reset();
  shadows.clear();
  material.reset();
  effect.reset();
  paintFn = nullptr;
  paintAfterFn = nullptr;
  styleFn = nullptr;
  inputFn = nullptr;
  textClient.reset();
  copyData = nullptr;
  text.clear();
  ownText.clear();
  ellipsis.clear();
  // Guarded because swapping in an empty spans would throw away the runs kept from an earlier use.
  // After the swap the clear drops the older kept runs, not the ones just saved.
  if (!spans.empty()) {
    // The runs stay built for the slot's next rich text (coreRichText).
    spans.swap(spansKept);
    spans.clear();
  }
  spansKey.clear();
  frags.clear();
  tsNames.family.clear();
  tsNames.features.clear();
  tsNames.lang.clear();
  image.reset();
  svg.reset();
  webView.reset();
  label.clear();
  widget.clear();
  accValue.clear();
  description.clear();
  accFill = nullptr;
  tl.reset();
}

namespace {

template <class M>
std::unique_ptr<M> copyTable(const std::unique_ptr<M>& m) {
  return m ? std::make_unique<M>(*m) : nullptr;
}
// Records held by owned are duplicated with copyRecord; as above, a missing table stays missing
// and the copy shares nothing with its source.
template <class M>
owned<M> copyTable(const owned<M>& m) {
  return owned<M>(m ? copyRecord(*m) : nullptr);
}

}  // namespace

// Member by member, in the order of the declaration; keep in step with clear().
state::state(const state& o)
    : statePlain(o),
      list(o.list),
      webView(o.webView),
      effectLayer(o.effectLayer),
      dragRec(o.dragRec),
      typed(o.typed),
      valueBinding(o.valueBinding),
      editor(o.editor),
      spans(o.spans),
      shortcuts(o.shortcuts),
      delivered(o.delivered),
      input(o.input),
      textClient(o.textClient),
      textAdapter(o.textAdapter),
      copyData(o.copyData),
      dropped(o.dropped),
      dragValue(o.dragValue),
      dragFn(o.dragFn),
      accepts(o.accepts),
      dataSource(o.dataSource),
      dataTarget(o.dataTarget),
      droppedValue(o.droppedValue),
      dataDropped(o.dataDropped),
      locals(copyTable(o.locals)),
      anims(copyTable(o.anims)),
      motions(copyTable(o.motions)),
      colorMotions(copyTable(o.colorMotions)),
      sequences(copyTable(o.sequences)),
      timelines(copyTable(o.timelines)),
      crec(o.crec),
      pose(o.pose),
      trec(o.trec) {}

// Empties the state so that unlook can put it on the free list. Tables that exist are emptied in
// place and stay allocated for the next id.
void state::clear() {
  static_cast<statePlain&>(*this) = statePlain{};
  list.reset();
  webView.reset();
  effectLayer.reset();
  dragRec.reset();
  typed.clear();
  valueBinding.reset();
  editor.reset();
  spans.reset();
  shortcuts.clear();
  delivered.clear();
  input = nullptr;
  textClient.reset();
  textAdapter.reset();
  copyData = nullptr;
  dropped.clear();
  clearDeclarations();
  droppedValue.reset();
  dataDropped = {};
  if (locals) locals->clear();
  if (anims) clearRecord(*anims);
  if (motions) clearRecord(*motions);
  if (colorMotions) clearRecord(*colorMotions);
  if (sequences) sequences->clear();
  if (timelines) timelines->clear();
  crec.reset();
  pose.reset();
  trec.reset();
}

// Run by each lookState, so drag sources and drop targets hold only if the view declares them
// again in the pass.
void state::clearDeclarations() {
  dragValue.reset();
  dragFn = nullptr;
  accepts = nullptr;
  dataSource = nullptr;
  dataOptions = {};
  dataTarget.Formats.clear();
  dataTarget.Operations = transfer::OpNone;
  dataTargets = false;
}

// Re-keying gives the element the state of another id. A widget that has already initialized its
// state would lose it, hence the stop.
node* node::Key(const ui::Key& k) {
  if (!widget.empty())
    base::Fatal("ui: Key on a " + widget + ", whose state was initialized: use Context.Key before construction");
  if (c) c->rekey(this, k);
  return this;
}

// ---- arena and identity ----

void trimArena(nodeBlocks& blocks, int used, int dirty) {
  // Rounds up to whole blocks. With used 40 and dirty 120, keep is 2 and end is 96: records 40 to
  // 95 are cleared, and the block from 96 on is released below.
  const int keep = (used + blockSize - 1) / blockSize;
  const int end = std::min(dirty, (keep + 1) * blockSize);
  for (int i = used; i < end; i++) {
    const size_t b = static_cast<size_t>(i) / blockSize;
    if (b >= blocks.size()) break;
    (*blocks[b])[i % blockSize].clear();
  }
  if (blocks.size() > static_cast<size_t>(keep)) blocks.resize(keep + 1);
}

// Hands out the next slot, adding a block when the last is full. Blocks are allocated one by one,
// so node pointers stay good when chunks grows. serial is the slot plus one, which leaves 0 to
// mean no record.
node* context::alloc() {
  const size_t i = static_cast<size_t>(used) / blockSize, j = static_cast<size_t>(used) % blockSize;
  if (chunks.size() == i) chunks.push_back(std::make_unique<nodeBlock>());
  used++;
  node* n = &(*chunks[i])[j];
  n->clear();
  n->serial = used;
  n->epoch = rt->epoch;
  n->shrink = 1;
  n->justify = n->align = n->self = n->alignContent = n->justifyItems = n->justifySelf = AlignAuto;
  return n;
}

// Starts a pass: drops what the last one queued, invalidates its handles and records, and builds
// the root. The root is the first alloc after used returns to 0, so it takes slot 0.
void context::reset(timePoint t, float width, float height) {
  engine& e = *rt;
  for (auto& [_, f] : e.focusFields) f.members.clear();
  e.epoch++;
  e.inputAt = e.afterInputAt = 0;
  e.waitingInputs.clear();
  e.waitingActions.clear();
  // Inputs being typed into are carried over to typedInputs; the notice flags are lowered here so
  // that a change is not reported again in this pass.
  for (state* st : e.notices) {
    if (st->typing) e.typedInputs.push_back(st);
    st->changed = st->submitted = st->noticeQueued = st->changeDelivered = st->submitDelivered = false;
  }
  e.notices.clear();
  // After 2^32 passes a very old handle could match the generation again. Such handles hold the
  // old owner, whose null rt makes them resolve to nothing.
  if (static_cast<uint32_t>(e.epoch) == 0) {
    e.arena->rt = nullptr;
    e.arena = std::make_shared<elementOwner>();
    e.arena->rt = &e;
  }
  e.arena->generation = static_cast<uint32_t>(e.epoch);
  keySet = false;
  nextKey.clear();
  e.afterInputs.clear();
  e.inputs.clear();
  e.actions.clear();
  e.building = 0;
  // Keeps the high-water mark when reset runs again before finish: passes of 90 and then 40
  // records leave dirty at 90, so finish still clears 40 to 89.
  dirty = std::max(dirty, used);
  used = 0;
  now = t;
  w = width;
  h = height;
  theme = e.defaultTheme();
  e.lang = e.host->locale();
  tree = nullptr;
  reveal.clear();
  forgetTransitions();
  dividers.clear();
  router = nullptr;
  routers = 0;
  inert = false;

  node* r = alloc();
  r->c = this;
  r->id = 1;
  r->kind = kindBox;
  r->width = {width, unitPoints};
  r->height = {height, unitPoints};
  r->st = e.lookState(1).first;
  r->bg = theme->Background;
  r->tsNames.family = theme->Font;
  r->ts.size = theme->FontSize;
  r->ts.color = theme->Text;
  r->ts.set = tsFamily | tsSize | tsColor;
  if (!e.lang.empty()) {
    r->tsNames.lang = e.lang;
    r->ts.set |= tsLang;
  }
  if (e.direction()) r->dir = 1;
  root = parent = r;
  overlay = nullptr;
}

// Creates an element under the current parent. The id must be final before lookState, or a state
// would be made for an id nobody uses.
node* context::newElement(uint8_t kind) {
  node* p = parent;
  if (!p) base::Fatal("ui: element created outside of a view function");
  if (p->kind == kindText && kind != kindText)
    base::Fatal("ui: only text elements (Text, Link, RichText) go inside a text");
  node* n = alloc();
  n->c = this;
  n->kind = kind;
  // Without a key, identity is kind and position: inserting a sibling in front moves a box from
  // position 2 to 3 and so to another state. A key avoids that.
  n->id = mix(p->id, (static_cast<uint64_t>(kind) << 56) + static_cast<uint64_t>(p->nchild));
  // Takes over the parent's direction in bit 0 but not bit 1: 3 becomes 1.
  n->dir = p->dir & ~uint8_t{2};
  const bool keyed = keySet;
  // A key serves one element; it is used up here so that the next sibling does not get it too.
  if (keyed) {
    n->id = keyedID(p->id, nextKey);
    n->key = nextKey;
    keySet = false;
    nextKey.clear();
  }
  appendChild(p, n);
  auto [st, dup] = rt->lookState(n->id);
  n->st = st;
  if (keyed && dup) rt->duplicateKey(n->id, n->key);
  return n;
}

// Built on first request and then shared for the rest of the pass. Its fixed id finds the same
// state in each pass.
node* context::overlayRoot() {
  if (overlay) return overlay;
  node* n = alloc();
  n->c = this;
  n->id = overlayRootID;
  n->kind = kindBox;
  n->flags = flagOutOfFlow | flagPassThrough;
  n->dir = root ? root->dir : 0;
  n->inset = {length{0, unitPoints}, length{0, unitPoints}, length{0, unitPoints}, length{0, unitPoints}};
  n->depth = 1;
  n->st = rt->lookState(overlayRootID).first;
  overlay = n;
  return n;
}

// The old id's lookup is undone first, so its state does not count as used. When the id is
// unchanged lookState reports a duplicate of the element itself, which the id comparison filters
// out.
void context::rekey(node* n, const ui::Key& k) {
  const uint64_t id = keyedID(n->parent ? n->parent->id : 0, k);
  if (n->id != id && n->st) rt->unlook(n->st);
  auto [st, dup] = rt->lookState(id);
  if (dup && n->id != id) rt->duplicateKey(id, k);
  n->id = id;
  n->st = st;
}

// Clears and shrinks both block lists. Spare blocks are kept for used records only if exits were
// built, plus one: with 40 used, three blocks, otherwise one.
void context::finish() {
  trimArena(chunks, used, std::max(used, dirty));
  const int keep = rt->exitsBuilt ? used : 0;
  const size_t limit = static_cast<size_t>((keep + blockSize - 1) / blockSize + 1);
  const size_t stay = std::min(limit, spare.size());
  for (size_t k = 0; k < stay; k++) {
    // Falls below zero for blocks past the dirty part, which skips them: spareDirty 40 gives 32,
    // 8, then -24.
    const int n = std::min(spareDirty - blockSize * static_cast<int>(k), blockSize);
    for (int j = 0; j < n; j++) (*spare[k])[j].clear();
  }
  spare.resize(stay);
  dirty = used;
  spareDirty = 0;
}

// ---- engine ----

std::shared_ptr<engine> engine::newRuntime(viewFunc view, ui::host* h) {
  // The context, the arena owner and the public Context point back to the engine. The host is kept
  // as a bare pointer that later passes call, so it must outlive them.
  auto e = std::make_shared<engine>();
  e->text = &text::Shared();
  e->view = std::move(view);
  e->host = h;
  e->c.rt = e.get();
  e->owner = e;
  e->arena = std::make_shared<elementOwner>();
  e->arena->rt = e.get();
  e->public_ = std::make_shared<Context>();
  e->public_->rt = e.get();
  e->public_->services = Services(e->owner);
  e->stats = newFrameStats();
  return e;
}

// Rebuilds the cached theme when the dark setting or the preferences are no longer known, then
// returns a fresh copy, so changes made through the pointer last until the next call.
Theme* engine::defaultTheme() {
  if (!darkKnown) {
    dark = host->isDark();
    darkKnown = true;
    themeOK = false;
  }
  if (!prefsKnown) themeOK = false;
  if (!themeOK) {
    theme = dark ? *DarkTheme() : *LightTheme();
    theme.follow(preferences());
    themeOK = true;
  }
  passTheme = theme;
  return &passTheme;
}

const Preferences& engine::preferences() {
  if (prefsKnown) return prefs;
  platform::Preferences p = host->preferences();
  prefs.Accent = Color{p.Accent.R, p.Accent.G, p.Accent.B, p.Accent.A, {}};
  prefs.ReduceMotion = p.ReduceMotion;
  prefs.HighContrast = p.HighContrast;
  prefs.TextScale = static_cast<float>(p.TextScale);
  // Written as a negation so that NaN is caught along with zero and negative scales.
  if (!(prefs.TextScale > 0)) prefs.TextScale = 1;
  prefsKnown = true;
  return prefs;
}

// An override of 2 forces right-to-left and 1 left-to-right; otherwise the host decides, asked
// anew at each reset.
bool engine::direction() {
  switch (defaults().directionOverride) {
    case 2:
      return true;
    case 1:
      return false;
    default:
      return host->rightToLeft();
  }
}

// Finds or creates the state of an id and stamps it with this frame and pass. The second value
// tells whether it already carried that stamp, so it must be read before the stamps are renewed.
std::pair<state*, bool> engine::lookState(uint64_t id) {
  state* st;
  bool dup = false;
  auto it = states.find(id);
  if (it != states.end()) {
    st = it->second.get();
    dup = st->seen == frame && st->pass == pass;
  } else if (!free.empty()) {
    // Reuses a map node from the free list: the key can be changed while the node is outside the
    // map, and inserting it needs no new state.
    auto reused = std::move(free.back());
    free.pop_back();
    reused.key() = id;
    st = reused.mapped().get();
    st->id = id;
    st->born = frame;
    states.insert(std::move(reused));
  } else {
    auto fresh = std::make_unique<state>();
    st = fresh.get();
    st->id = id;
    st->born = frame;
    states.emplace(id, std::move(fresh));
  }
  st->rt = this;
  // The former stamps are saved so that unlook can put them back.
  st->lookedSeen = st->seen;
  st->lookedPass = st->pass;
  st->seen = frame;
  st->pass = pass;
  st->clearDeclarations();
  return {st, dup};
}

// Takes back the latest lookState. A state seen before gets its old stamps again; one with no
// earlier stamp is removed, and cleared for reuse while the free list has room. The caller must
// then drop its pointer, as rekey does.
void engine::unlook(state* st) {
  if (st->lookedSeen != 0) {
    st->seen = st->lookedSeen;
    st->pass = st->lookedPass;
    return;
  }
  auto it = states.find(st->id);
  if (it == states.end() || it->second.get() != st) return;
  auto owned = states.extract(it);
  owned.mapped()->clear();
  if (free.size() < maxFree) free.push_back(std::move(owned));
}

// Slots from used on may still hold records of an earlier pass, so they answer null.
node* engine::nodeAt(uint32_t slot) {
  if (slot >= static_cast<uint32_t>(c.used)) return nullptr;
  return &(*c.chunks[slot / blockSize])[slot % blockSize];
}

Element engine::wrapElement(node* n) {
  if (!n || !n->c || !n->c->rt || n->serial <= 0) return {};
  return Element(n->c->rt->arena, static_cast<uint32_t>(n->serial - 1), static_cast<uint32_t>(n->epoch));
}

// ---- handles ----

ui::node* Element::current() const {
  if (!owner || !owner->rt) return nullptr;
  engine* e = owner->rt;
  if (owner->generation == gen && e->inFrame && slot < static_cast<uint32_t>(e->c.used)) return e->nodeAt(slot);
  return nullptr;
}

// An empty handle quietly gives null, while one that names a record no longer reachable stops the
// program if handleChecks is on. With it off, callers answer with their zero values.
ui::node* Element::node() const {
  if (ui::node* n = current()) return n;
  if (!owner || !owner->rt) return nullptr;
  engine* e = owner->rt;
  if (e->handleChecks)
    base::Fatalf("ui: element from pass {} used in pass {}; keep a ui.Handle instead", gen, owner->generation);
  return nullptr;
}

// Windows are told apart by their arena owner, so a handle of another window is refused before it
// is resolved.
ui::node* Element::nodeFor(const Element& other) const {
  ui::node* n = node();
  if (!n || !other.owner || other.owner.get() != n->c->rt->arena.get()) return nullptr;
  return other.node();
}

Element Element::Key(const ui::Key& k) const {
  if (ui::node* n = node()) n->Key(k);
  return *this;
}

uint64_t Element::ID() const {
  ui::node* n = node();
  return n ? n->id : 0;
}

Rect Element::Bounds() const {
  ui::node* n = node();
  return n ? n->Bounds() : Rect{};
}

bool Context::Valid() const { return rt && !rt->closed && rt->inFrame; }

engine* Context::runtime() const { return rt && !rt->closed ? rt : nullptr; }

// Gives the context only during a pass of an open window; outside one, calls such as Key do
// nothing.
context* Context::build() const {
  engine* e = runtime();
  return e && e->inFrame ? &e->c : nullptr;
}

// Only stores the key, which the next newElement takes. A second call before that replaces the
// first, and reset drops a key left over.
Context& Context::Key(const ui::Key& k) {
  if (context* c = build()) {
    c->nextKey = k;
    c->keySet = true;
  }
  return *this;
}

}  // namespace ruvi::ui
