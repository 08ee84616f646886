// The backend's operations whose native services are not built yet: each answers
// "not supported on this platform" (or nothing), so the framework degrades instead of
// stopping; the service files replace them one by one.
#include <chrono>

#include "ruvi/internal/darwin/app.hpp"
#include "ruvi/internal/darwin/appcontroller.hpp"
#include "ruvi/internal/darwin/dialogs.hpp"
#include "ruvi/internal/darwin/screen.hpp"
#include "ruvi/internal/darwin/secrets.hpp"

namespace ruvi::darwin {
namespace {

const base::Error& unsupported() { return platform::ErrUnsupported; }
std::unexpected<base::Error> fail() { return std::unexpected(unsupported()); }

}  // namespace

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
