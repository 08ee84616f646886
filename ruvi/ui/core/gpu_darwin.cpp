// The GPU renderer of a window: the Metal backend drawing under the layer that backs
// the surface's view.
#include <memory>

#include "ruvi/internal/gpu/metal/renderer.hpp"
#include "ruvi/ui/core/window_content.hpp"

namespace ruvi::ui {

namespace {

// Each call passes straight to the one metal::Renderer this object owns. The bases after
// gpuRenderer are separate interfaces carried by the same object, so code holding a gpuRenderer
// pointer can reach them with a dynamic_cast.
class metalRenderer : public gpuRenderer,
                      public wideRenderer,
                      public behindRenderer,
                      public frameInfoRenderer,
                      public presentedRenderer {
 public:
  explicit metalRenderer(std::unique_ptr<metal::Renderer> r) : r_(std::move(r)) {}
  void Release() override { r_->Release(); }
  base::Status Render(const scene::Scene& s) override { return r_->Render(s); }
  bool SetWide(bool on) override { return r_->SetWide(on); }
  bool Behind() override { return r_->Behind(); }
  std::string FrameInfo() override { return r_->FrameInfo(); }
  void WhenPresented(std::function<void()> done) override { r_->WhenPresented(std::move(done)); }

 private:
  std::unique_ptr<metal::Renderer> r_;
};

}  // namespace

base::Result<std::shared_ptr<gpuRenderer>> newGPURenderer(const platform::SurfaceNative& n) {
  // A zero layer is turned down before metal::New, so the caller gets this message instead of
  // whatever Metal setup reports.
  if (n.Layer == 0) return base::Fail("the surface has no layer");
  auto r = metal::New(static_cast<metal::Handle>(n.Layer));
  if (!r) return base::Fail(r.error());
  // The unique_ptr is moved out of the result, leaving the wrapper as its sole owner.
  return std::shared_ptr<gpuRenderer>(std::make_shared<metalRenderer>(std::move(*r)));
}

}  // namespace ruvi::ui
