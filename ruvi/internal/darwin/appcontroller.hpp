#pragma once
// The application controller (platform::AppController): activation policy, activating
// and hiding, the Dock tile's badge, attention requests, menu and icon, the standard
// About panel, the application bundle's identity, clearing website data and the
// system's recent documents (appcontroller.cpp); locale and region (locale.cpp); URL
// schemes and login items (loginitems.cpp); the shared cookie store's cookies
// (cookies.cpp). Main thread only.
#include <string>
#include <vector>

#include "ruvi/internal/darwin/app.hpp"

namespace ruvi::darwin {

class appController final : public platform::AppController {
 public:
  explicit appController(Backend& backend) : b(backend) {}

  void Activate() override;
  base::Status AddRecentDocument(const std::string& path) override;
  std::string Badge() override;
  int Bounce(bool critical) override;
  void CancelBounce(int id) override;
  void ClearBrowsingData(platform::Done done) override;
  void ClearCookies(platform::Done done) override;
  base::Status ClearRecentDocuments() override;
  void DeleteCookie(const platform::CookieKey& key, platform::Done done) override;
  void Hide() override;
  bool IsHidden() override;
  bool IsURLSchemeRegistered(const std::string& scheme, const std::string& appID, const std::string& appName) override;
  void ListCookies(const std::string& url,
                   std::function<void(std::vector<platform::Cookie>, std::optional<base::Error>)> done) override;
  bool OpenAtLogin(const std::string& appID, const std::string& appName, const std::string& marker) override;
  bool OpenedAtLogin() override;
  std::optional<platform::PackageInfo> Package() override;
  std::vector<std::string> PreferredLanguages() override;
  platform::Region Region() override;
  base::Status RegisterURLScheme(const std::string& scheme, const std::string& appID,
                                 const std::string& appName) override;
  bool SaveLocale(const std::string& locale) override;
  std::optional<std::string> SavedLocale() override;
  void SetActivationPolicy(const std::string& name) override;
  void SetBadge(const std::string& label) override;
  void SetCookie(const platform::Cookie& cookie, platform::Done done) override;
  base::Status SetDockIcon(const platform::Bytes& data) override;
  void SetDockMenu(std::shared_ptr<platform::Menu> menu) override;
  base::Status SetJumpList(const platform::JumpList& list) override;
  void SetLanguages(const std::vector<std::string>& languages, bool save) override;
  base::Status SetOpenAtLogin(bool enable, const std::string& appID, const std::string& appName,
                              const std::string& marker) override;
  void ShowAboutPanel(const platform::AboutPanelOptions& opts) override;
  void Unhide() override;
  base::Status UnregisterURLScheme(const std::string& scheme, const std::string& appID,
                                   const std::string& appName) override;

  Backend& b;
};

// The folders searched for installed applications, in order: the three system folders
// and, when the home folder is known ($HOME), the user's Applications folder.
std::vector<std::string> appDirs();

namespace internal {
// Tests: the folder the system folders of appDirs (and Finder's bundle) are taken from
// ("" or never set: the root of the file system).
void setApplicationsRoot(std::string root);
}  // namespace internal

}  // namespace ruvi::darwin
