#include "app/licenses.hpp"

#include "app/builtin.hpp"
#include "app/style.hpp"
#include "ruvi/ui/core/window_content.hpp"
#include "ruvi/window.hpp"

namespace zindrel {

namespace ui = ruvi::ui;

std::shared_ptr<ruvi::Window> licensesWin;

std::string_view licenseText() {
  return *builtinFile("licenses.txt");
}

void licensesView(ui::Context& ctx, const std::function<void()>& close) {
  // After the pass: closing the window from inside its own pass would tear the
  // view down under itself.
  ctx.OnShortcut(ruvi::platform::ModCommand, ruvi::platform::KeyA + ('W' - 'A'), close);
  const palette pal = paletteFor(*ctx.Theme());
  ctx.Key("licenses-scroll");
  ui::Scroll(ctx)
      .Fill()
      .Background(pal.window)
      .PaddingY(16)
      .PaddingX(20)
      .Children([&] {
        ctx.Key("licenses-text");
        ui::Text(ctx, licenseText())
            .FontSize(11.5f)
            .TextColor(pal.text)
            .LineHeight(1.4f)
            .Selectable();
      });
}

void openLicenses() {
  if (licensesWin) {
    licensesWin->Show();
    licensesWin->Focus();
    return;
  }
  // The view reaches its window only once it exists, and never keeps it alive.
  auto self = std::make_shared<std::weak_ptr<ruvi::Window>>();
  auto close = [self] {
    if (auto w = self->lock()) w->Close();
  };
  auto win = ruvi::NewWindow({.Title = "开源许可",
                              .Width = 640,
                              .Height = 560,
                              .Content = ui::View([close](ui::Context& ctx) { licensesView(ctx, close); })});
  *self = win;
  licensesWin = win;
  win->OnClosed([self] {
    // Only the window this listener belongs to is forgotten.
    if (licensesWin && licensesWin == self->lock()) licensesWin.reset();
  });
  win->Show();
  win->Focus();
}

}  // namespace zindrel
