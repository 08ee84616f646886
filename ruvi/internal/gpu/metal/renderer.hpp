#pragma once
// The GPU renderer's Metal backend: a renderer per drawing surface that draws into a
// CAMetalLayer placed under the surface's host layer. This part holds its set-up
// (device, layer and its settings, the lazily made command queue, sampler and
// placeholder texture), wide output, the shader library and pipelines per pixel
// format, effect pipelines, and the specialised pipelines that one background worker
// per renderer builds and that renderers of one device share process-wide.
//
// Threads: a renderer belongs to the thread that drives it (the main thread); only its
// pipeline worker runs elsewhere, reading the library and device and building
// specialised pipelines.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/error.hpp"
#include "base/queue.hpp"
#include "ruvi/internal/gpu/gpu.hpp"
#include "ruvi/internal/gpu/metal/bridge.hpp"
#include "ruvi/internal/scene/effect.hpp"

namespace ruvi::metal {

// The blend state of a pipeline's colour attachment 0.
enum blendMode : int {
  blendNormal = 0,  // premultiplied source-over with per-channel alpha (dual source)
  blendHole = 1,    // scales the target by one minus the coverage
  blendOpaque = 2,  // blending off
};

// Metal's pixel formats of the two targets.
inline constexpr unsigned kFormatSRGB = 80;   // BGRA8Unorm, shown in sRGB
inline constexpr unsigned kFormatWide = 115;  // RGBA16Float, shown in extended sRGB

// The cached outcome of one effect in one format state, failure included.
struct effectPipe {
  Handle pipe = 0;
  std::optional<base::Error> err;
};

// One GPU texture and what it holds.
struct texture {
  Handle tex = 0;  // owned
  int w = 0, h = 0;
  std::uint64_t atlas = 0;  // the atlas's identity (atlas textures only)
  std::uint64_t gen = 0;    // atlas generation uploaded
  std::uint64_t ver = 0;    // version of the atlas or image uploaded
  std::uint64_t lastFrame = 0;
  // Gives the texture back and clears the record.
  void release();
};

// The pipelines of one output pixel format.
struct formatState {
  unsigned format = kFormatSRGB;
  Handle pipeline = 0, holePipe = 0, opaquePipe = 0, downPipe = 0, blurPipe = 0;
  texture backdrop[2];  // reduced backdrops; a read leaves its result in the first
  // Keyed by the effect itself (held, so its address is never taken by another).
  std::map<std::shared_ptr<const scene::Effect>, effectPipe> effects;
};

// The key of a specialised pipeline.
struct pipeKey {
  unsigned format = 0;
  gpu::Class cls = gpu::ClassGeneral;
  bool cont = false;
  blendMode mode = blendNormal;
  auto operator<=>(const pipeKey&) const = default;
};

// The specialised pipelines worth building before they are first needed, for a format.
std::vector<pipeKey> warmSet(unsigned format);

// A ready entry of a build that failed.
inline constexpr Handle kFailedPipe = ~Handle{0};

// The specialised-pipeline state of one renderer.
struct pipeState {
  std::mutex mu;  // guards ready, queued, closing work, closed and warmed
  std::map<pipeKey, Handle> ready;
  std::set<pipeKey> queued;
  std::unique_ptr<base::Queue<pipeKey>> work;  // capacity kWorkCapacity; closed at stop
  std::thread worker;
  bool closed = false;
  bool warmed[2]{};
  int fallbacks = 0;  // drawing thread only
};
inline constexpr std::size_t kWorkCapacity = 128;

// What one target (the window's scene, or a canvas) is drawn with: its builder, and
// per frame slot an instance buffer with its capacity and a stops texture.
struct drawState {
  gpu::Builder b;
  Handle instBufs[2]{};
  int instCaps[2]{};
  texture stops[2];
  // Gives back both slots' buffers and textures and empties the builder.
  void release();
};

// The render target of one canvas and how it is drawn; it does not keep the image alive.
struct canvasTexture {
  texture t;
  drawState ds;
  std::weak_ptr<scene::Image> canvas;
};

// Frames between cache sweeps, and the age in frames past which an unused image goes.
inline constexpr std::uint64_t kSweepEvery = 120;
inline constexpr std::uint64_t kImageAge = 240;

struct Options {
  // The renderer's clock (frame times, idle trim); steady_clock::now when empty.
  std::function<std::chrono::steady_clock::time_point()> Clock;
  // The shader program's text; the built-in one when empty.
  std::string_view Source;
};

class Renderer {
 public:
  Renderer(const Renderer&) = delete;
  Renderer& operator=(const Renderer&) = delete;
  // Releases what Release has not.
  ~Renderer();

  // Draws the scene into the layer's next drawable and presents it. A scene without
  // size, a frame skipped to catch up with the display, or one without a drawable
  // returns nothing; after a frame failed on the GPU every call returns that failure.
  base::Status Render(const scene::Scene& s);
  // Whether the last Render skipped its frame, or had no drawable to draw it into.
  bool Behind() const { return behind; }
  // Whether every frame committed so far has completed on the GPU, its drawable
  // handed to the display (a failed frame counts as done).
  bool Presented() const;
  // done runs, on the GPU's thread, once the next frame that Render commits has
  // completed and its drawable gone to the display; a later call replaces it. A Render
  // that commits nothing keeps it for the next; a frame that fails drops it.
  void WhenPresented(std::function<void()> done) { whenPresented = std::move(done); }
  // One line on the last frame's batches.
  std::string FrameInfo() const;
  // Asks for extended-sRGB float16 output; answers whether it is on.
  bool SetWide(bool on);
  // Gives back everything; nothing else may be called afterwards.
  void Release();

  // --- for the frame code ---
  // The command queue, sampler and placeholder texture, made once.
  base::Status initGPU();
  // Switches the layer's format and colour space; true when the layer changed.
  bool setLayerWide(bool wide);
  // The library (on first use) and the five base pipelines of fs.
  base::Status makePipelines(formatState& fs);
  Handle compiledLibrary();
  Handle libraryFromData(std::string_view bytes);
  base::Result<Handle> newClassPipeline(Handle lib, std::string_view fn, unsigned format, blendMode mode,
                                        gpu::Class cls, bool cont);
  // The fragment function specialised by function constants, and the compiler's
  // error object.
  std::pair<Handle, Handle> specialized(Handle lib, std::string_view fn, gpu::Class cls, bool cont);
  base::Result<Handle> passPipeline(Handle lib, std::string_view fn, unsigned format);
  // The pipeline of an effect in the current format state, or 0 (its batches are skipped).
  Handle effectPipeline(const std::shared_ptr<const scene::Effect>& e);
  // A texture of the device: usage per Metal, pixels (optional) of bytesPerRow.
  Handle newTexture(unsigned format, int w, int h, unsigned usage, const void* pixels, std::size_t bytesPerRow);

  // Textures of what scenes refer to.
  // Brings an atlas texture up to date (nothing for no atlas), copying only changed
  // rectangles while the atlas keeps its identity, generation and size.
  base::Status syncAtlas(texture& t, const scene::Atlas* a, unsigned format);
  // The texture to sample an image from (a canvas's render target for a canvas), or 0.
  Handle imageTexture(const std::shared_ptr<scene::Image>& img);
  // The gradient stops of ds's builder into the stops texture of the slot in use; sets stopsTex.
  base::Status syncStops(drawState& ds);
  // Drops images unused for more than kImageAge frames and canvases whose image is gone.
  void sweep();
  // Gives back every cached texture; the placeholder, pipelines and device objects stay.
  void releaseTextures();
  // Waits for slot i's committed command buffer, records its failure, releases it.
  void waitSlot(int i);

  // The frame.
  base::Status render(const scene::Scene& s);
  // Sizes the layer to the scene and the host layer; true when something changed.
  bool fit(std::int64_t w, std::int64_t h, double scale);
  // Everything of a frame before presenting; answers its command buffer.
  base::Result<Handle> encode(const scene::Scene& s, Handle target);
  // Brings a canvas's render target up to date with its sub-scene.
  base::Status drawCanvas(Handle cb, const std::shared_ptr<scene::Image>& img);

  // The idle trim: armed after every frame, it gives back textures and buffers and
  // shrinks the drawable 2 s after the last frame.
  void armTrim();
  void trimIfIdle();
  void trim();

  // Drawing one target into a command buffer.
  base::Status drawInto(Handle cb, const scene::Scene& s, Handle target, drawState& d);
  // The part after the build: the slot's instance buffer, the backdrop textures and the
  // render passes of d's batches.
  base::Status encodeBatches(Handle cb, const scene::Scene& s, Handle target, drawState& d);
  // A render pass into target with load action 2 (clear) or 1 (load); answers its encoder.
  base::Result<Handle> begin(Handle cb, Handle target, unsigned load, const scene::Scene& s, drawState& d);
  void bindShader(Handle enc, const gpu::Batch& batch);

  // Backdrops and blurred images.
  base::Status fitBackdrop(drawState& d);
  void readBackdrop(Handle cb, Handle target, const scene::Backdrop& bd);
  Handle blurImage(Handle cb, const std::shared_ptr<scene::Image>& img, const scene::Backdrop& bd);
  void pass(Handle cb, Handle pipe, Handle src, Handle dst, int w, int h, const gpu::Pass& p);

  // Specialised pipelines in the background.
  void startPipelines(formatState& fs);
  Handle pipeFor(formatState& fs, gpu::Class cls, bool cont, blendMode mode);
  void stopPipelines();

  // --- state ---
  Handle device = 0, queue = 0, sampler = 0;
  std::vector<std::uint8_t> shaderBytes;  // scratch of packed effect uniforms
  Handle lib = 0;
  pipeState pipes;
  formatState formats[2];
  formatState* cur = &formats[0];
  bool wide = false, layerWide = false;
  std::optional<base::Error> wideErr;
  Handle layer = 0, superlayer = 0;
  bool synced = false;
  Handle empty = 0;
  std::optional<base::Error> err;  // sticky frame failure
  std::function<std::chrono::steady_clock::time_point()> clock;

  // Textures and frames.
  texture mask, color;
  std::map<std::uint64_t, texture> images;           // by image id
  std::map<std::uint64_t, canvasTexture> canvases;   // by image id
  Handle stopsTex = 0;                               // of the frame being drawn
  drawState ds;                                      // the window scene's (its builder: options set at New)
  std::uint64_t frame = 0;                           // frames that reached encoding
  Handle inflight[2]{};                              // committed command buffers (retained)
  int slot = 0, inUse = 0;
  bool checked = false;          // the command buffer's and encoder's messages were verified
  std::vector<texture> blurred;  // the blurred-image pool
  std::size_t used = 0;          // pool entries taken by this frame
  texture blurTmp[2];            // blur scratch

  // Frames and presentation.
  std::int64_t w = 0, h = 0;  // drawable size, host bounds and scale last applied
  cgRect bounds;
  double scale = 0;
  bool holes = false;   // the last drawn frame had a hole
  bool waited = false;  // the last frame without a transaction waited over 4 ms for its drawable
  bool behind = false;  // the last Render skipped its frame
  std::function<void()> whenPresented;  // for the next frame committed
  std::chrono::steady_clock::time_point skippedAt{}, lastRender{};

  // The idle trim.
  Handle trimTimer = 0;  // the run-loop timer (owned)
  std::uintptr_t trimHandle = 0;
  bool trimArmed = false, trimmed = false;

 private:
  friend base::Result<std::unique_ptr<Renderer>> New(Handle, Options);
  Renderer() = default;
  void pipelineWorker();
  void buildPipeline(const pipeKey& key);
  void enqueueLocked(const pipeKey& key);
  base::Status makePipelinesIn(formatState& fs);

  std::string source_;
  bool released_ = false;
};

// A renderer drawing under the host layer; on error nothing of it is left.
base::Result<std::unique_ptr<Renderer>> New(Handle hostLayer, Options opts = {});

// The precompiled library the program carries, and the SHA-256 (gpu::SourceSum) of
// the shader text it was built from.
std::string_view PrecompiledLibrary();
std::string_view PrecompiledSum();

// The text of an effect's library: the program with the effect head and tail around
// the effect's own source.
std::string EffectSource(std::string_view effectSource);

}  // namespace ruvi::metal
