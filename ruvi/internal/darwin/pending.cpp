// The backend's operations whose native services are not built yet: each answers
// "not supported on this platform" (or nothing), so the framework degrades instead of
// stopping; the service files replace them one by one.
#include <chrono>

#include "ruvi/internal/darwin/app.hpp"

namespace ruvi::darwin {
namespace {

const base::Error& unsupported() { return platform::ErrUnsupported; }
std::unexpected<base::Error> fail() { return std::unexpected(unsupported()); }

class NoAppController final : public platform::AppController {
 public:
  explicit NoAppController(Backend& b) : b_(b) {}
  void Activate() override {}
  base::Status AddRecentDocument(const std::string&) override { return fail(); }
  std::string Badge() override { return {}; }
  int Bounce(bool) override { return 0; }
  void CancelBounce(int) override {}
  void ClearBrowsingData(platform::Done done) override { done(unsupported()); }
  void ClearCookies(platform::Done done) override { done(unsupported()); }
  base::Status ClearRecentDocuments() override { return fail(); }
  void DeleteCookie(const platform::CookieKey&, platform::Done done) override { done(unsupported()); }
  void Hide() override {}
  bool IsHidden() override { return false; }
  bool IsURLSchemeRegistered(const std::string&, const std::string&, const std::string&) override { return false; }
  void ListCookies(const std::string&,
                   std::function<void(std::vector<platform::Cookie>, std::optional<base::Error>)> done) override {
    done({}, unsupported());
  }
  bool OpenAtLogin(const std::string&, const std::string&, const std::string&) override { return false; }
  bool OpenedAtLogin() override { return b_.openedAtLogin; }
  std::optional<platform::PackageInfo> Package() override { return std::nullopt; }
  std::vector<std::string> PreferredLanguages() override { return {}; }
  platform::Region Region() override { return {}; }
  base::Status RegisterURLScheme(const std::string&, const std::string&, const std::string&) override { return fail(); }
  bool SaveLocale(const std::string&) override { return false; }
  std::optional<std::string> SavedLocale() override { return std::nullopt; }
  void SetActivationPolicy(const std::string&) override {}
  void SetBadge(const std::string&) override {}
  void SetCookie(const platform::Cookie&, platform::Done done) override { done(unsupported()); }
  base::Status SetDockIcon(const platform::Bytes&) override { return fail(); }
  void SetDockMenu(std::shared_ptr<platform::Menu>) override {}
  base::Status SetJumpList(const platform::JumpList&) override { return fail(); }
  void SetLanguages(const std::vector<std::string>&, bool) override {}
  base::Status SetOpenAtLogin(bool, const std::string&, const std::string&, const std::string&) override {
    return fail();
  }
  void ShowAboutPanel(const platform::AboutPanelOptions&) override {}
  void Unhide() override {}
  base::Status UnregisterURLScheme(const std::string&, const std::string&, const std::string&) override {
    return fail();
  }

 private:
  Backend& b_;
};

class NoDialogs final : public platform::Dialogs {
 public:
  void ShowMessageBox(std::shared_ptr<platform::Window>, const platform::MessageBoxOptions&,
                      std::function<void(platform::MessageBoxResult, std::optional<base::Error>)> done) override {
    done({}, unsupported());
  }
  void ShowOpenDialog(std::shared_ptr<platform::Window>, const platform::OpenDialogOptions&,
                      std::function<void(std::vector<std::string>, std::optional<base::Error>)> done) override {
    done({}, unsupported());
  }
  void ShowSaveDialog(std::shared_ptr<platform::Window>, const platform::SaveDialogOptions&,
                      std::function<void(std::string, std::optional<base::Error>)> done) override {
    done({}, unsupported());
  }
};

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

class NoSecrets final : public platform::Secrets {
 public:
  base::Status DeleteSecret(const std::string&, const std::string&) override { return fail(); }
  base::Result<platform::Bytes> Secret(const std::string&, const std::string&) override { return fail(); }
  base::Status SetSecret(const std::string&, const std::string&, const platform::Bytes&) override { return fail(); }
};

}  // namespace

struct Backend::Facades {
  explicit Facades(Backend& b) : app(b) {}
  NoAppController app;
  NoDialogs dialogs;
  NoScreen screen;
  NoTheme theme;
  NoSecrets secrets;
};

platform::AppController& Backend::App() { return facades_->app; }
platform::Dialogs& Backend::Dialogs() { return facades_->dialogs; }
platform::Screen& Backend::Screen() { return facades_->screen; }
platform::Secrets& Backend::Secrets() { return facades_->secrets; }
platform::Theme& Backend::Theme() { return facades_->theme; }

base::Result<std::vector<platform::Application>> Backend::Applications() { return fail(); }
base::Result<std::shared_ptr<platform::FileWatch>> Backend::NewFileWatch(
    std::function<void(const platform::FileWatchNotice&)>) {
  return fail();
}
base::Result<std::shared_ptr<platform::Tray>> Backend::NewTray(std::shared_ptr<platform::TrayHandler>) { return fail(); }
base::Result<std::shared_ptr<platform::Window>> Backend::NewWindow(const platform::WindowOptions&,
                                                                   std::shared_ptr<platform::WindowHandler>) {
  return fail();
}
bool Backend::NotificationsSupported() { return false; }
void Backend::PopupMenu(std::shared_ptr<platform::Menu>, std::shared_ptr<platform::Window>,
                        std::optional<platform::Point>) {}
base::Status Backend::RegisterHotkey(int, const std::string&) { return fail(); }
void Backend::RemoveAllNotifications() {}
void Backend::RemoveNotification(const std::string&) {}
void Backend::SetApplicationMenu(std::shared_ptr<platform::Menu>) {}
void Backend::ShowNotification(const platform::Notification&, platform::Done done) { done(unsupported()); }
void Backend::UnregisterHotkey(int) {}
void Backend::UpdateMenuItem(const platform::MenuItem&) {}

Backend::Backend() : facades_(std::make_unique<Facades>(*this)) {}
Backend::~Backend() = default;

}  // namespace ruvi::darwin
