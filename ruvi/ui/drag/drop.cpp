// Drops from the desktop: data drags over the window find the element that
// accepts them (a value target for this process's own drags, else a data target
// by format and operation), drops deliver the data read in the agreed formats, and
// file drags reach the innermost element asking for files. Once per frame the
// window tells the system which formats it accepts (sorted, sent only when they
// change), and a system drag whose source element is gone is cancelled.
#include <algorithm>

#include "ruvi/ui/core/engine.hpp"
#include "ruvi/ui/drag/dragdrop.hpp"

namespace ruvi::ui {

uint64_t engine::dataTargetAt(float x, float y, platform::DataDragEvent& ev) {
  ev.Operation = transfer::OpNone;
  ev.Formats.clear();
  for (const state* s : chainStates(*this, x, y)) {
    if (s->flags & flagDisabled) continue;
    if (s->accepts && ev.Local.has_value() && s->accepts(ev.Local)) {
      ev.Operation = transfer::Negotiate(ev.Offer, transfer::OpCopy);
      if (ev.Operation != transfer::OpNone) return s->id;
    }
    if (!s->dataTargets) continue;
    for (const transfer::Format& f : s->dataTarget.Formats) {
      // The session marker identifies this process's drags; nothing reads it as data.
      if (f == transfer::kDragSession) continue;
      if (std::find(ev.Offer.Formats.begin(), ev.Offer.Formats.end(), f) == ev.Offer.Formats.end()) continue;
      if (std::find(ev.Formats.begin(), ev.Formats.end(), f) == ev.Formats.end()) ev.Formats.push_back(f);
    }
    ev.Operation = transfer::Negotiate(ev.Offer, s->dataTarget.Operations);
    if (!ev.Formats.empty() && ev.Operation != transfer::OpNone) return s->id;
    ev.Operation = transfer::OpNone;
    ev.Formats.clear();
  }
  return 0;
}

bool engine::dataDragOver(platform::DataDragEvent* d, float x, float y) {
  if (!d) return false;
  const uint64_t id = dataTargetAt(x, y, *d);
  incoming = *d;
  dataOver = id;
  pointerX = x, pointerY = y;
  requestFrame();
  return id != 0;
}

void engine::clearDataOver() {
  if (!incoming) return;
  incoming.reset();
  dataOver = 0;
  if (!closed) requestFrame();
}

bool engine::dataDrop(platform::DataDragEvent* d, float x, float y) {
  clearDataOver();
  if (!d) return false;
  const uint64_t id = dataTargetAt(x, y, *d);
  if (id == 0) return false;
  state* t = states.at(id).get();
  if (t->accepts && d->Local.has_value() && t->accepts(d->Local)) {
    t->droppedValue = d->Local;
    t->hasDropped = true;
    t->dropX = x, t->dropY = y;
  } else {
    base::Result<transfer::Data> read = d->Data.Materialize(d->Formats);
    if (!read) {
      d->Operation = transfer::OpNone;
      return false;
    }
    t->dataDropped = {std::move(*read), d->Operation};
  }
  requestFrame();
  return true;
}

void engine::syncDropFormats() {
  // The scratch strings are reused in place (their texts outgrow the small-string
  // buffer), so a frame whose formats did not change allocates nothing.
  size_t n = 0;
  const auto put = [&](std::string_view f) {
    if (n < dropScratch.size())
      dropScratch[n].assign(f);
    else
      dropScratch.emplace_back(f);
    n++;
  };
  for (std::string_view f : {transfer::kFileList, transfer::kURIList, transfer::kDragSession}) put(f);
  for (const auto& [_, st] : states) {
    if (!st->dataTargets || (st->flags & flagDisabled) || st->seen != frame || st->pass != pass) continue;
    for (const transfer::Format& f : st->dataTarget.Formats) {
      const auto end = dropScratch.begin() + static_cast<std::ptrdiff_t>(n);
      if (std::find(dropScratch.begin(), end, f) == end) put(f);
    }
  }
  const auto end = dropScratch.begin() + static_cast<std::ptrdiff_t>(n);
  std::sort(dropScratch.begin(), end);
  if (std::equal(dropScratch.begin(), end, dropFormats.begin(), dropFormats.end())) return;
  dropFormats.assign(dropScratch.begin(), end);
  host->setDropFormats(dropFormats);
}

void engine::cancelLostDrag() {
  if (!drag || !drag->native) return;
  auto it = states.find(drag->src);
  if (it != states.end() && it->second->seen == frame && it->second->pass == pass) return;
  host->cancelDataDrag();
}

// ---- files ----

uint64_t engine::dropTarget(float x, float y) {
  for (const state* s : chainStates(*this, x, y))
    if ((s->flags & flagFileDrop) && !(s->flags & flagDisabled)) return s->id;
  return 0;
}

bool engine::fileDrag(float x, float y) {
  const uint64_t id = x >= 0 && y >= 0 ? dropTarget(x, y) : 0;
  if (id != dropOver) {
    dropOver = id;
    requestFrame();
  }
  return id != 0;
}

bool engine::fileDrop(const std::vector<std::string>& files, float x, float y) {
  fileDrag(-1, -1);
  const uint64_t id = dropTarget(x, y);
  if (id == 0 || files.empty()) return false;
  std::vector<std::string>& to = states.at(id)->dropped;
  to.insert(to.end(), files.begin(), files.end());
  requestFrame();
  return true;
}

// ---- declarations ----

std::vector<std::string> node::DroppedFiles() {
  flags |= flagFileDrop;
  state* st = liveState();
  if (!st) return {};
  if (!st->dropped.empty()) c->rt->consumed = true;
  return st->dropped;
}

bool node::FileDragOver() {
  flags |= flagFileDrop;
  state* st = liveState();
  return st && c->rt->dropOver == id;
}

node* node::AcceptData(const transfer::DropOptions& o) {
  if (state* st = liveState()) {
    st->dataTarget = o;
    st->dataTargets = true;
  }
  return this;
}

std::optional<transfer::Drop> node::DroppedData() {
  state* st = liveState();
  if (!st || st->dataDropped.Operation == transfer::OpNone) return std::nullopt;
  c->rt->consumed = true;
  return st->dataDropped;
}

std::vector<std::string> Element::DroppedFiles() const {
  ui::node* n = node();
  return n ? n->DroppedFiles() : std::vector<std::string>{};
}

bool Element::FileDragOver() const {
  ui::node* n = node();
  return n && n->FileDragOver();
}

Element Element::AcceptData(const transfer::DropOptions& o) const {
  return apply([&](ui::node* n) { n->AcceptData(o); });
}

std::optional<transfer::Drop> Element::DroppedData() const {
  ui::node* n = node();
  return n ? n->DroppedData() : std::nullopt;
}

}  // namespace ruvi::ui
