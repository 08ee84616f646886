// The application's 30 icons parsed and drawn, and drawn already parsed, at 24 and
// 48 pixels; librsvg does the same work beside us (a handle made from the same
// bytes, rendered into a cairo image surface of the same size). Both clear their
// image first, as the toolkit does.
#include <benchmark/benchmark.h>
#include <cairo.h>
#include <librsvg/rsvg.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ruvi/internal/svg/doc.hpp"

namespace {

using namespace ruvi::svg;

// Base names of the files under testdata/lucide; icons() adds the directory and the ".svg" suffix.
constexpr const char* kIcons[] = {
    "settings", "keyboard", "book-open-text", "sparkles", "lock", "shield-check", "info",
    "circle-check", "triangle-alert", "rotate-ccw", "quote", "copy", "chevron-down", "volume-2",
    "ellipsis", "pin", "x", "bookmark-plus", "bookmark-check", "layout-dashboard", "repeat",
    "list", "circle-plus", "clock", "globe", "flame", "trash-2", "download", "search", "lightbulb",
};

// Reads the files on the first call and returns the same strings from then on, so both renderers
// get identical bytes.
const std::vector<std::string>& icons() {
  static const std::vector<std::string> texts = [] {
    std::vector<std::string> out;
    for (const char* name : kIcons) {
      std::ifstream f(std::string(ZR_SOURCE_DIR) + "/testdata/lucide/" + name + ".svg", std::ios::binary);
      std::stringstream s;
      s << f.rdbuf();
      out.push_back(s.str());
    }
    return out;
  }();
  return texts;
}

// pix must hold s * s * 4 bytes, or Draw aborts: at s = 24 a row takes 96 bytes and the image
// 2304. Draw blends over what the image holds, so without the clearing each icon would pile up on
// the one before.
void drawOurs(const Doc& d, std::vector<uint8_t>& pix, int s) {
  std::memset(pix.data(), 0, pix.size());
  d.Draw({0, 0, s, s, s * 4, pix}, {0, 0, 0, 255}, false);
}

// One iteration parses and draws the whole icon set. Each document is released inside the loop, so
// its destruction is timed as well.
void BM_ParseDraw(benchmark::State& state) {
  const int s = static_cast<int>(state.range(0));
  std::vector<uint8_t> pix(static_cast<size_t>(s * s * 4));
  for (auto _ : state) {
    for (const std::string& text : icons()) {
      auto d = Parse(text);
      drawOurs(**d, pix, s);
    }
    // Nothing reads the pixels, so this keeps the compiler from treating the drawing as dead work.
    benchmark::DoNotOptimize(pix.data());
  }
  // Counts icons and not passes over the set, which makes the items per second comparable between
  // the benchmarks.
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(icons().size()));
}
BENCHMARK(BM_ParseDraw)->Arg(24)->Arg(48);

// Parses before the timed loop and keeps the documents in docs, leaving only clearing and drawing
// to be measured.
void BM_Draw(benchmark::State& state) {
  const int s = static_cast<int>(state.range(0));
  std::vector<std::shared_ptr<const Doc>> docs;
  for (const std::string& text : icons()) docs.push_back(*Parse(text));
  std::vector<uint8_t> pix(static_cast<size_t>(s * s * 4));
  for (auto _ : state) {
    for (const auto& d : docs) drawOurs(*d, pix, s);
    benchmark::DoNotOptimize(pix.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(docs.size()));
}
BENCHMARK(BM_Draw)->Arg(24)->Arg(48);

// Writing the pixels directly needs cairo's protocol: flush before touching the data, mark_dirty
// after it. The last flush completes pending drawing, so that its cost falls inside the
// measurement.
void drawRsvg(RsvgHandle* h, cairo_surface_t* surface, int s) {
  cairo_surface_flush(surface);
  // The row length comes from cairo, which chooses the stride itself.
  std::memset(cairo_image_surface_get_data(surface), 0,
              static_cast<size_t>(cairo_image_surface_get_stride(surface) * s));
  cairo_surface_mark_dirty(surface);
  cairo_t* cr = cairo_create(surface);
  const RsvgRectangle viewport{0, 0, static_cast<double>(s), static_cast<double>(s)};
  rsvg_handle_render_document(h, cr, &viewport, nullptr);
  cairo_destroy(cr);
  cairo_surface_flush(surface);
}

// Mirrors BM_ParseDraw: the surface is made once outside the loop, like pix there, while each
// handle is created and released inside it.
void BM_ParseDrawLibrsvg(benchmark::State& state) {
  const int s = static_cast<int>(state.range(0));
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, s, s);
  for (auto _ : state) {
    for (const std::string& text : icons()) {
      RsvgHandle* h = rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(text.data()),
                                                text.size(), nullptr);
      drawRsvg(h, surface, s);
      g_object_unref(h);
    }
    benchmark::DoNotOptimize(cairo_image_surface_get_data(surface));
  }
  cairo_surface_destroy(surface);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(icons().size()));
}
BENCHMARK(BM_ParseDrawLibrsvg)->Arg(24)->Arg(48);

// Mirrors BM_Draw. The vector holds raw handles that own a reference each, so they have to be
// released by hand after the loop, where this is not timed.
void BM_DrawLibrsvg(benchmark::State& state) {
  const int s = static_cast<int>(state.range(0));
  std::vector<RsvgHandle*> handles;
  for (const std::string& text : icons()) {
    handles.push_back(rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(text.data()),
                                                text.size(), nullptr));
  }
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, s, s);
  for (auto _ : state) {
    for (RsvgHandle* h : handles) drawRsvg(h, surface, s);
    benchmark::DoNotOptimize(cairo_image_surface_get_data(surface));
  }
  cairo_surface_destroy(surface);
  for (RsvgHandle* h : handles) g_object_unref(h);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(handles.size()));
}
BENCHMARK(BM_DrawLibrsvg)->Arg(24)->Arg(48);

}  // namespace
