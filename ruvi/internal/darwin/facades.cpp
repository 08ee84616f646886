// The backend's service objects (application controller, dialogs, screen, theme,
// secrets): one of each, made with the backend and handed out by its accessors.
#include "ruvi/internal/darwin/app.hpp"
#include "ruvi/internal/darwin/appcontroller.hpp"
#include "ruvi/internal/darwin/dialogs.hpp"
#include "ruvi/internal/darwin/screen.hpp"
#include "ruvi/internal/darwin/secrets.hpp"

namespace ruvi::darwin {

struct Backend::Facades {
  explicit Facades(Backend& b) : app(b), dialogs(b), theme(b) {}
  darwin::appController app;
  darwin::dialogs dialogs;
  darwin::screen screen;
  darwin::theme theme;
  darwin::secrets secrets;
};

platform::AppController& Backend::App() { return facades_->app; }
platform::Dialogs& Backend::Dialogs() { return facades_->dialogs; }
platform::Screen& Backend::Screen() { return facades_->screen; }
platform::Secrets& Backend::Secrets() { return facades_->secrets; }
platform::Theme& Backend::Theme() { return facades_->theme; }

Backend::Backend() : facades_(std::make_unique<Facades>(*this)) {}
Backend::~Backend() = default;

}  // namespace ruvi::darwin
