#pragma once
// Test support of the text painter: the fake shaping engine with inked glyphs (a
// 2 × 3 image per glyph, every shade kept) and one decoration stroke per request,
// recording what the painter asked for, and a painter window that lays out on it.
#include <memory>
#include <string>
#include <vector>

#include "ruvi/ui/testing/painttest.hpp"

namespace ruvi::ui::testing {

class inkEngine : public text::testing::fakeEngine {
 public:
  struct decoCall {
    text::Decoration d;
    int i, j;
  };
  std::vector<text::Shade> shades;  // of every glyph rasterised
  std::vector<decoCall> decos;

  text::bitmap glyph(const text::FontRef&, std::uint32_t, float, float, text::Shade shade, bool) override {
    shades.push_back(shade);
    return {.left = 0, .top = -3, .w = 2, .h = 3, .pix = std::vector<std::uint8_t>(6, 255)};
  }
  std::vector<text::Stroke> decorate(const text::decoRange& r) override {
    decos.push_back({r.d, r.i, r.j});
    const auto& gs = r.line->Glyphs;
    const float x0 = (r.x + gs[static_cast<size_t>(r.i)].X) * r.scale;
    const float x1 = (r.x + gs[static_cast<size_t>(r.j - 1)].X + gs[static_cast<size_t>(r.j - 1)].Advance) * r.scale;
    const float top = (r.y + r.line->Baseline) * r.scale + (r.d == text::LineThrough ? -4.0f : 1.0f);
    return {{x0, x1, top, top + r.scale}};
  }

 protected:
  text::Font makeFont(float size) const override {
    text::Font f = fakeEngine::makeFont(size);
    f.shaded = true;
    f.thickens = true;
    return f;
  }
};

// A painter window whose text system rasterises inked glyphs.
struct textWindow : paintWindow {
  text::testing::fakeSystem<inkEngine> ink;
  explicit textWindow(float wd = 200, float ht = 100, float sc = 1) : paintWindow(wd, ht, sc) { w.e->text = &ink.sys; }

  // A text laid out by the fake engine (10 points a rune, lines of 14 points).
  std::shared_ptr<const text::Layout> lay(const std::string& s, float width = 0, const std::string& spans = "") {
    text::Params p;
    p.Text = s;
    p.Width = width;
    p.Spans = spans;
    return ink.sys.Layout(p);
  }
  // The glyph-run ops of the scene.
  std::vector<scene::Op> glyphOps() {
    std::vector<scene::Op> out;
    for (const scene::Op& op : ops())
      if (op.Kind == scene::KindGlyphs) out.push_back(op);
    return out;
  }
  std::vector<scene::Op> fills() {
    std::vector<scene::Op> out;
    for (const scene::Op& op : ops())
      if (op.Kind == scene::KindFill) out.push_back(op);
    return out;
  }
};

}  // namespace ruvi::ui::testing
