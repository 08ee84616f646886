// A test material with a border and a test shader fill over a line of text,
// rendered by the CPU renderer at scale 1 and 2 and compared with
// testdata/material-<name>-<scale>x.png (ZR_UPDATE_GOLDEN=1 writes them afresh).
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "ruvi/ui/paint/effect.hpp"
#include "ruvi/ui/core/engine.hpp"
#include "ruvi/ui/paint/paint.hpp"
#include "ruvi/ui/testing/goldenscene_test.hpp"
#include "ruvi/ui/paint/material.hpp"

namespace ruvi::ui {
namespace {

// A horizontal gradient from the effect's first parameter colour to its second,
// across the width given in its third (in effect-local pixels).
struct goldenGradient : scene::EffectPixels {
  std::array<float, 4> from{}, to{};
  float span = 1;
  void Begin(const scene::EffectOp& use, scene::Rect box, std::array<float, 4>) override {
    from = use.Params[0], to = use.Params[1];
    span = use.Params[2][0] > 0 ? use.Params[2][0] : box.W;
  }
  std::array<float, 4> Color(float x, float, const scene::BackdropImage*) override {
    const float t = std::clamp(x / span, 0.f, 1.f);
    std::array<float, 4> c{};
    for (size_t i = 0; i < 4; i++) c[i] = from[i] + (to[i] - from[i]) * t;
    for (size_t i = 0; i < 3; i++) c[i] *= c[3];  // premultiplied
    return c;
  }
};

std::shared_ptr<const scene::Effect> gradientEffect() {
  auto e = std::make_shared<scene::Effect>();
  e->Name = "golden gradient";
  e->Pixels = [] { return std::make_unique<goldenGradient>(); };
  return e;
}

// One frame of view at scale 1 and 2, adjusted by placed after layout.
void materialGolden(const std::string& name, float w, float h, const std::function<void(context&)>& view,
                    const std::function<void()>& placed = nullptr) {
  testing::goldenFrames("material", name, w, h, 1, [&](context& c, int) { view(c); }, placed);
}

// Teal to violet over the element's rounded box.
struct gradientMaterial : Material {
  std::shared_ptr<const scene::Effect> fx = gradientEffect();
  void PaintMaterial(Painter& p, Rect box, std::array<float, 4> radii) override {
    std::array<std::array<float, 4>, 5> params{};
    params[0] = {0.1f, 0.6f, 0.6f, 1};
    params[1] = {0.5f, 0.2f, 0.8f, 1};
    params[2][0] = box.W * p.Scale();
    p.Effect(fx, box, radii, 0, params);
  }
};

TEST(MaterialGolden, MaterialWithBorder) {
  materialGolden("card", 120, 80, [](context& c) {
    node* n = c.newElement(kindBox);
    n->Width(100)->Height(60);
    n->Material(std::make_shared<gradientMaterial>());
    n->Radius(10)->Border(3, RGB(30, 30, 40));
  });
}

TEST(MaterialGolden, ShaderFillOverText) {
  auto fx = gradientEffect();
  materialGolden("fill", 200, 50, [&](context& c) {
    node* n = c.newElement(kindBox);
    n->Width(180)->Height(30);
    n->paintFn = [fx](Painter& p, Rect box) {
      ShaderInput in;
      p.ShaderFill(fx, box, in, [&] { p.Text(box.X, box.Y, "Gradient text", 24, RGB(0, 0, 0)); });
      // The fill's parameters: orange to blue across the box.
      auto& e = p.s->Effects.back();
      e.Params[0] = {0.95f, 0.5f, 0.1f, 1};
      e.Params[1] = {0.1f, 0.3f, 0.9f, 1};
      e.Params[2][0] = box.W * p.Scale();
    };
  });
}

TEST(MaterialGolden, BlurredCardOverText) {
  node* card = nullptr;
  materialGolden(
      "blurred-card", 230, 60,
      [&](context& c) {
        node* t = c.newElement(kindText);
        t->text = "Text under a blurred card";
        t->FontSize(15)->TextColor(RGB(28, 28, 30));
        card = c.newElement(kindBox);
        card->Width(90)->Height(30)->Radius(8)->Background(RGBA(60, 110, 200, 200))->Blur(2);
        c.children(card, [&] {
          node* dot = c.newElement(kindBox);
          dot->Width(10)->Height(10)->Radius(5)->Background(RGB(250, 250, 250))->Margin(10);
        });
      },
      [&] { shift(card, 40, -14); });  // over the text
}

}  // namespace
}  // namespace ruvi::ui
