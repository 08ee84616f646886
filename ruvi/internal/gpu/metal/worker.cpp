// Specialised pipelines in the background: one worker per renderer builds them from
// the warm sets and from batches that asked; a process-wide table shares them between
// renderers of one device. Until one is ready, its batches draw with a base pipeline.
#include "base/log.hpp"
#include "ruvi/internal/gpu/metal/renderer.hpp"

namespace ruvi::metal {
namespace {

struct deviceKey {
  Handle device = 0;
  pipeKey key;
  auto operator<=>(const deviceKey&) const = default;
};

// Only grows: its pipelines live for the rest of the process.
std::mutex tableMu;
std::map<deviceKey, Handle>& table() {
  static auto* t = new std::map<deviceKey, Handle>;
  return *t;
}

Handle lookUp(const deviceKey& k) {
  std::lock_guard lock(tableMu);
  auto it = table().find(k);
  return it == table().end() ? 0 : it->second;
}

bool specialisable(unsigned format, gpu::Class cls) {
  return cls >= gpu::ClassPlain && cls <= gpu::ClassImage && !(cls == gpu::ClassShadow && format == kFormatWide);
}

}  // namespace

std::vector<pipeKey> warmSet(unsigned format) {
  std::vector<pipeKey> keys;
  for (gpu::Class cls : {gpu::ClassPlain, gpu::ClassGlyph, gpu::ClassImage, gpu::ClassFill, gpu::ClassShadow,
                         gpu::ClassSubpixel}) {
    for (bool cont : {false, true}) {
      if (specialisable(format, cls)) keys.push_back({format, cls, cont, blendNormal});
      if ((cls == gpu::ClassPlain || cls == gpu::ClassFill) && format != kFormatWide) {
        keys.push_back({format, cls, cont, blendOpaque});
      }
    }
  }
  return keys;
}

void Renderer::enqueueLocked(const pipeKey& key) {
  if (pipes.closed || !pipes.work || pipes.queued.contains(key) || pipes.ready.contains(key)) return;
  // A full queue drops the key unmarked: the next batch that needs it offers it again.
  if (pipes.work->TrySend(key)) pipes.queued.insert(key);
}

void Renderer::startPipelines(formatState& fs) {
  std::lock_guard lock(pipes.mu);
  if (pipes.closed) return;
  if (!pipes.work) {
    pipes.work = std::make_unique<base::Queue<pipeKey>>(kWorkCapacity);
    pipes.worker = std::thread([this] { pipelineWorker(); });
  }
  const int i = fs.format == kFormatWide ? 1 : 0;
  if (pipes.warmed[i]) return;
  pipes.warmed[i] = true;
  for (const pipeKey& k : warmSet(fs.format)) enqueueLocked(k);
}

void Renderer::pipelineWorker() {
  while (auto key = pipes.work->Receive()) {
    {
      std::lock_guard lock(pipes.mu);
      if (pipes.closed) return;
    }
    pool([&] { buildPipeline(*key); });
  }
}

void Renderer::buildPipeline(const pipeKey& key) {
  const deviceKey dk{device, key};
  Handle pipe = lookUp(dk);
  if (!pipe) {
    auto built = newClassPipeline(lib, "ps", key.format, key.mode, key.cls, key.cont);
    if (!built) {
      base::Logf("{}: drawing with the general shader", built.error().Message());
      pipe = kFailedPipe;
    } else {
      pipe = *built;
      std::unique_lock lock(tableMu);
      auto [it, added] = table().try_emplace(dk, pipe);
      if (!added) {
        // Another renderer of this device built it meanwhile: take that one.
        pipe = it->second;
        lock.unlock();
        release(*built);
      }
    }
  }
  std::lock_guard lock(pipes.mu);
  pipes.queued.erase(key);
  pipes.ready[key] = pipe;
}

Handle Renderer::pipeFor(formatState& fs, gpu::Class cls, bool cont, blendMode mode) {
  if (mode == blendOpaque && fs.format == kFormatWide) mode = blendNormal;
  const Handle base = mode == blendHole ? fs.holePipe : mode == blendOpaque ? fs.opaquePipe : fs.pipeline;
  if (!specialisable(fs.format, cls)) return base;
  const pipeKey key{fs.format, cls, cont, mode};
  {
    std::lock_guard lock(pipes.mu);
    if (auto it = pipes.ready.find(key); it != pipes.ready.end()) return it->second == kFailedPipe ? base : it->second;
    if (pipes.closed || !lib) return base;
  }
  pipes.fallbacks++;
  const Handle shared = lookUp({device, key});
  std::lock_guard lock(pipes.mu);
  if (shared) {
    pipes.ready[key] = shared;
    pipes.fallbacks--;
    return shared;
  }
  enqueueLocked(key);
  return base;
}

void Renderer::stopPipelines() {
  {
    std::lock_guard lock(pipes.mu);
    if (pipes.work && !pipes.closed) pipes.work->Close();
    pipes.closed = true;
  }
  if (pipes.worker.joinable()) pipes.worker.join();
}

}  // namespace ruvi::metal
