// Layout cache hits for a short label and misses for a paragraph, on the fallback engine;
// a paragraph shaped and broken on CoreText beside HarfBuzz alone on the same text.
#include <benchmark/benchmark.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <hb-ft.h>
#include <hb.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "base/log.hpp"
#include "ruvi/internal/text/coretext.hpp"
#include "ruvi/internal/text/system.hpp"

// Every operator new of the program counted, so the labels' benchmark can report its
// allocations per label (a plain load and store: the benchmarks run on one thread, and
// a locked add would weigh on the timing).
namespace {
std::atomic<std::uint64_t> allocations{0};
void* counted(std::size_t n) {
  allocations.store(allocations.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  return std::malloc(n == 0 ? 1 : n);
}
// Out of line: inlined into operator delete, free would be taken for a mismatched pair.
[[gnu::noinline]] void release(void* p) noexcept { std::free(p); }
}  // namespace

void* operator new(std::size_t n) {
  if (void* p = counted(n)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return counted(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return counted(n); }
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }

namespace ruvi::text {
namespace {

void BM_LayoutHit(benchmark::State& state) {
  System sys;
  sys.setEngine(std::make_unique<stubEngine>());
  Params p{.Text = "Open the dictionary manager to add words", .Style = {.Size = 13}, .Width = 200,
           .MaxLines = 1};
  for (int i = 0; i < 100; ++i) sys.Layout(Params{.Text = "other " + std::to_string(i)});
  sys.Layout(p);
  for (auto _ : state) benchmark::DoNotOptimize(sys.Layout(p));
}
BENCHMARK(BM_LayoutHit);

void BM_LayoutMissParagraph(benchmark::State& state) {
  System sys;
  sys.setEngine(std::make_unique<stubEngine>());
  std::string text;
  while (text.size() < 1000) text += "The quick brown fox jumps over the lazy dog. ";
  text.resize(1000);
  Params p{.Text = text, .Width = 400};
  std::uint64_t n = 0;
  for (auto _ : state) {
    // A different request every time: the cache misses, inserts and, once full, evicts.
    char digits[9];
    std::snprintf(digits, sizeof digits, "%08llu", static_cast<unsigned long long>(n++ % 100000000));
    p.Text.replace(0, 8, digits);
    benchmark::DoNotOptimize(sys.Layout(p));
  }
}
BENCHMARK(BM_LayoutMissParagraph);

std::string latinParagraph() {
  std::string text;
  while (text.size() < 1000) text += "The quick brown fox jumps over the lazy dog, then naps in the warm sun. ";
  text.resize(1000);
  return text;
}

// Puts the CoreText engine under sys; false (the benchmark skipped) when it cannot start.
bool useCoreText(benchmark::State& state, System& sys) {
  auto made = newCoreText();
  if (!made) {
    state.SkipWithError(made.error().Message().c_str());
    return false;
  }
  sys.setEngine(std::move(*made));
  return true;
}

// Repeated runs report their fastest beside the median, the peer's as well.
void withMin(benchmark::internal::Benchmark* b) {
  b->ComputeStatistics("min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); });
}

// The full layout: attributed string, typesetter (bidi, fonts, HarfBuzz), line breaks
// at width 400 and the layout's lines and glyphs.
void BM_ShapeParagraphCoreText(benchmark::State& state) {
  System sys;
  if (!useCoreText(state, sys)) return;
  const Params p{.Text = latinParagraph(), .Style = {.Family = "DejaVu Sans", .Size = 14}, .Width = 400};
  std::size_t lines = sys.Shape(p)->Lines.size();
  for (auto _ : state) benchmark::DoNotOptimize(sys.Shape(p));
  state.counters["lines"] = static_cast<double>(lines);
}
BENCHMARK(BM_ShapeParagraphCoreText)->Apply(withMin);

// Plain HarfBuzz over FreeType's DejaVu Sans: the floor the layouts are measured against.
class RawHarfBuzz {
 public:
  explicit RawHarfBuzz(int size) {
    if (FT_Init_FreeType(&lib_) != 0 ||
        FT_New_Face(lib_, "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 0, &face_) != 0)
      return;
    hf_ = hb_ft_face_create_referenced(face_);
    font_ = hb_font_create(hf_);
    hb_font_set_scale(font_, size * 1024, size * 1024);
    buf_ = hb_buffer_create();
  }
  ~RawHarfBuzz() {
    if (buf_) hb_buffer_destroy(buf_);
    if (font_) hb_font_destroy(font_);
    if (hf_) hb_face_destroy(hf_);
    if (face_) FT_Done_Face(face_);
    if (lib_) FT_Done_FreeType(lib_);
  }
  RawHarfBuzz(const RawHarfBuzz&) = delete;
  RawHarfBuzz& operator=(const RawHarfBuzz&) = delete;
  bool ok() const { return buf_ != nullptr; }
  void shape(const std::string& text) {
    hb_buffer_clear_contents(buf_);
    hb_buffer_add_utf8(buf_, text.data(), static_cast<int>(text.size()), 0, static_cast<int>(text.size()));
    hb_buffer_guess_segment_properties(buf_);
    hb_shape(font_, buf_, nullptr, 0);
    benchmark::DoNotOptimize(hb_buffer_get_glyph_positions(buf_, nullptr));
  }

 private:
  FT_Library lib_ = nullptr;
  FT_Face face_ = nullptr;
  hb_face_t* hf_ = nullptr;
  hb_font_t* font_ = nullptr;
  hb_buffer_t* buf_ = nullptr;
};

// The floor: one HarfBuzz shaping of the same text with the same font.
void BM_ShapeParagraphHarfBuzzOnly(benchmark::State& state) {
  RawHarfBuzz hb(14);
  if (!hb.ok()) {
    state.SkipWithError("no DejaVu Sans");
    return;
  }
  const std::string text = latinParagraph();
  for (auto _ : state) hb.shape(text);
}
BENCHMARK(BM_ShapeParagraphHarfBuzzOnly)->Apply(withMin);

// 60 short interface labels, each laid out afresh (Shape does not cache): the fixed
// cost of a layout over its shaping.
const std::vector<std::string>& labels() {
  static const std::vector<std::string> out = [] {
    const char* words[] = {"Open", "Settings", "Dictionary", "Translate", "Copy", "Search", "History", "Quit",
                           "Add word", "Remove", "Download", "Update", "About", "Help", "Review", "Export"};
    std::vector<std::string> v;
    for (int i = 0; i < 60; ++i) v.push_back(std::string(words[i % 16]) + " " + words[(i * 7 + 3) % 16]);
    return v;
  }();
  return out;
}

void BM_LabelsCoreText(benchmark::State& state) {
  System sys;
  if (!useCoreText(state, sys)) return;
  auto shapeAll = [&] {
    for (const std::string& l : labels()) {
      benchmark::DoNotOptimize(sys.Shape(Params{.Text = l, .Style = {.Family = "DejaVu Sans", .Size = 13}}));
    }
  };
  shapeAll();  // the fonts opened once, as the paragraph's benchmark does before timing
  const std::uint64_t before = allocations.load(std::memory_order_relaxed);
  for (auto _ : state) shapeAll();
  const auto shaped = state.iterations() * static_cast<std::int64_t>(labels().size());
  state.SetItemsProcessed(shaped);
  state.counters["allocs/label"] =
      static_cast<double>(allocations.load(std::memory_order_relaxed) - before) / static_cast<double>(shaped);
}
BENCHMARK(BM_LabelsCoreText)->Apply(withMin);

void BM_LabelsHarfBuzzOnly(benchmark::State& state) {
  RawHarfBuzz hb(13);
  if (!hb.ok()) {
    state.SkipWithError("no DejaVu Sans");
    return;
  }
  for (auto _ : state)
    for (const std::string& l : labels()) hb.shape(l);
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(labels().size()));
}
BENCHMARK(BM_LabelsHarfBuzzOnly)->Apply(withMin);

}  // namespace
}  // namespace ruvi::text
