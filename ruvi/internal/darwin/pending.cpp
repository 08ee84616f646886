// The backend's operations whose native services are not built yet: each answers
// "not supported on this platform" (or nothing), so the framework degrades instead of
// stopping; the service files replace them one by one.
#include <chrono>

#include "ruvi/internal/darwin/app.hpp"
#include "ruvi/internal/darwin/appcontroller.hpp"
#include "ruvi/internal/darwin/dialogs.hpp"
#include "ruvi/internal/darwin/secrets.hpp"

namespace ruvi::darwin {
namespace {

const base::Error& unsupported() { return platform::ErrUnsupported; }
std::unexpected<base::Error> fail() { return std::unexpected(unsupported()); }

class NoScreen final : public platform::Screen {
 public:
  platform::Point CursorPoint() override { return {}; }
  std::vector<platform::Display> Displays() override { return {}; }
};

class NoTheme final : public platform::Theme {
 public:
  platform::FontRendering FontRendering() override { return {}; }
  bool IsDark() override { return false; }
  platform::Preferences Preferences() override { return {}; }
  void SetSource(const std::string&) override {}
  std::string UIFont() override { return {}; }
};

}  // namespace

struct Backend::Facades {
  explicit Facades(Backend& b) : app(b), dialogs(b) {}
  darwin::appController app;
  darwin::dialogs dialogs;
  NoScreen screen;
  NoTheme theme;
  darwin::secrets secrets;
};

platform::AppController& Backend::App() { return facades_->app; }
platform::Dialogs& Backend::Dialogs() { return facades_->dialogs; }
platform::Screen& Backend::Screen() { return facades_->screen; }
platform::Secrets& Backend::Secrets() { return facades_->secrets; }
platform::Theme& Backend::Theme() { return facades_->theme; }

bool Backend::NotificationsSupported() { return false; }
base::Status Backend::RegisterHotkey(int, const std::string&) { return fail(); }
void Backend::RemoveAllNotifications() {}
void Backend::RemoveNotification(const std::string&) {}
void Backend::ShowNotification(const platform::Notification&, platform::Done done) { done(unsupported()); }
void Backend::UnregisterHotkey(int) {}

Backend::Backend() : facades_(std::make_unique<Facades>(*this)) {}
Backend::~Backend() = default;

}  // namespace ruvi::darwin
