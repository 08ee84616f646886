// Layout cache hits for a short label and misses for a paragraph, on the fallback engine;
// a paragraph shaped and broken on CoreText beside HarfBuzz alone on the same text.
#include <benchmark/benchmark.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <hb-ft.h>
#include <hb.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/log.hpp"
#include "ruvi/internal/text/coretext.hpp"
#include "ruvi/internal/text/system.hpp"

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

// The full layout: attributed string, typesetter (bidi, fonts, HarfBuzz), line breaks
// at width 400 and the layout's lines and glyphs.
void BM_ShapeParagraphCoreText(benchmark::State& state) {
  auto made = newCoreText();
  if (!made) {
    state.SkipWithError(made.error().Message().c_str());
    return;
  }
  System sys;
  sys.setEngine(std::move(*made));
  const Params p{.Text = latinParagraph(), .Style = {.Family = "DejaVu Sans", .Size = 14}, .Width = 400};
  std::size_t lines = sys.Shape(p)->Lines.size();
  for (auto _ : state) benchmark::DoNotOptimize(sys.Shape(p));
  state.counters["lines"] = static_cast<double>(lines);
}
BENCHMARK(BM_ShapeParagraphCoreText);

// The floor: one HarfBuzz shaping of the same text with the same font.
void BM_ShapeParagraphHarfBuzzOnly(benchmark::State& state) {
  FT_Library lib = nullptr;
  FT_Face face = nullptr;
  if (FT_Init_FreeType(&lib) != 0 || FT_New_Face(lib, "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 0, &face)) {
    state.SkipWithError("no DejaVu Sans");
    return;
  }
  hb_face_t* hf = hb_ft_face_create_referenced(face);
  hb_font_t* font = hb_font_create(hf);
  hb_font_set_scale(font, 14 * 1024, 14 * 1024);
  hb_buffer_t* buf = hb_buffer_create();
  const std::string text = latinParagraph();
  for (auto _ : state) {
    hb_buffer_clear_contents(buf);
    hb_buffer_add_utf8(buf, text.data(), static_cast<int>(text.size()), 0, static_cast<int>(text.size()));
    hb_buffer_guess_segment_properties(buf);
    hb_shape(font, buf, nullptr, 0);
    benchmark::DoNotOptimize(hb_buffer_get_glyph_positions(buf, nullptr));
  }
  hb_buffer_destroy(buf);
  hb_font_destroy(font);
  hb_face_destroy(hf);
  FT_Done_Face(face);
  FT_Done_FreeType(lib);
}
BENCHMARK(BM_ShapeParagraphHarfBuzzOnly);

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
  auto made = newCoreText();
  if (!made) {
    state.SkipWithError(made.error().Message().c_str());
    return;
  }
  System sys;
  sys.setEngine(std::move(*made));
  for (auto _ : state) {
    for (const std::string& l : labels()) {
      benchmark::DoNotOptimize(sys.Shape(Params{.Text = l, .Style = {.Family = "DejaVu Sans", .Size = 13}}));
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(labels().size()));
}
BENCHMARK(BM_LabelsCoreText);

void BM_LabelsHarfBuzzOnly(benchmark::State& state) {
  FT_Library lib = nullptr;
  FT_Face face = nullptr;
  if (FT_Init_FreeType(&lib) != 0 || FT_New_Face(lib, "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 0, &face)) {
    state.SkipWithError("no DejaVu Sans");
    return;
  }
  hb_face_t* hf = hb_ft_face_create_referenced(face);
  hb_font_t* font = hb_font_create(hf);
  hb_font_set_scale(font, 13 * 1024, 13 * 1024);
  hb_buffer_t* buf = hb_buffer_create();
  for (auto _ : state) {
    for (const std::string& l : labels()) {
      hb_buffer_clear_contents(buf);
      hb_buffer_add_utf8(buf, l.data(), static_cast<int>(l.size()), 0, static_cast<int>(l.size()));
      hb_buffer_guess_segment_properties(buf);
      hb_shape(font, buf, nullptr, 0);
      benchmark::DoNotOptimize(hb_buffer_get_glyph_positions(buf, nullptr));
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(labels().size()));
  hb_buffer_destroy(buf);
  hb_font_destroy(font);
  hb_face_destroy(hf);
  FT_Done_Face(face);
  FT_Done_FreeType(lib);
}
BENCHMARK(BM_LabelsHarfBuzzOnly);

}  // namespace
}  // namespace ruvi::text
