// URL schemes and login items of the application controller.
#include "ruvi/internal/darwin/loginitems.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fmt/format.h>

#include "base/files/folder.hpp"
#include "base/files/root.hpp"
#include "base/home.hpp"
#include "base/text.hpp"
#include "base/unicase.hpp"
#include "base/utf8.hpp"
#include "ruvi/internal/darwin/appcontroller.hpp"
#include "ruvi/internal/darwin/cf.hpp"
#include "ruvi/internal/platform/errors.hpp"

namespace ruvi::darwin {
namespace {

namespace fs = std::filesystem;

// SMAppService's status values.
constexpr std::int64_t kNotRegistered = 0, kEnabled = 1, kRequiresApproval = 2;
// The launch event's property-data keyword and the login-item launch ('prdt', 'lgit').
constexpr std::uint32_t kKeyPropData = 0x70726474, kLoginItem = 0x6c676974;

objc::ID mainBundle() { return send(class_("NSBundle"), "mainBundle"); }

// XML character data: the five markup characters and the three white-space controls as
// references, anything XML does not allow as U+FFFD.
std::string xmlEscape(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    const auto d = base::utf8::DecodeRune(s, i);
    const char32_t r = d.rune;
    i += d.width;
    switch (r) {
      case '&': out += "&amp;"; continue;
      case '<': out += "&lt;"; continue;
      case '>': out += "&gt;"; continue;
      case '"': out += "&#34;"; continue;
      case '\'': out += "&#39;"; continue;
      case '\t': out += "&#x9;"; continue;
      case '\n': out += "&#xA;"; continue;
      case '\r': out += "&#xD;"; continue;
      default: break;
    }
    const bool allowed = (r >= 0x20 && r <= 0xD7FF) || (r >= 0xE000 && r <= 0xFFFD) || (r >= 0x10000 && r <= 0x10FFFF);
    base::utf8::Append(out, allowed && !(r == 0xFFFD && d.width == 1) ? r : U'\uFFFD');
  }
  return out;
}

base::Error osError(std::string_view op, const std::string& path, int err) {
  return base::Errorf("{} {}: {}", op, path, std::strerror(err));
}

void (*afterAgentsFolder)() = nullptr;

// ~/Library/LaunchAgents, the level held below the home held from start-up (see
// base/root.hpp), made (0755, as the system makes it, the Library too) when make is
// set and it is missing; without make, a missing level is ENOENT. Each level is
// found by name from the one above it, never through a link put in its place, and
// the agent is then written or removed in the folder held, by name: a folder on the
// way swapped for a link meanwhile never leads the write elsewhere.
base::FileResult<std::shared_ptr<const base::Folder>> agentsFolder(bool make) {
  auto home = base::Home();
  if (!home) return std::unexpected(std::move(home.error()));
  auto agents = (*home)->Below("Library/LaunchAgents");
  return make ? agents->Use(0755) : agents->Look();
}

}  // namespace

base::Result<std::string> bundlePath() {
  std::string path = withPool([] { return goString(send(mainBundle(), "bundlePath")); });
  if (!path.ends_with(".app")) {
    return base::Fail("ruvi: starting at login needs an app bundle; run the app with ruvi dev or build it with ruvi build");
  }
  return path;
}

bool declaresScheme(objc::ID bundle, std::string_view scheme) {
  return withPool([&] {
    const objc::ID arrayClass = class_("NSArray"), dictClass = class_("NSDictionary"), stringClass = class_("NSString");
    const auto itemsOf = [&](objc::ID v) {
      return v && sendBool(v, "isKindOfClass:", arrayClass) ? *arrayItems(v) : std::vector<objc::ID>{};
    };
    for (objc::ID type : itemsOf(send(bundle, "objectForInfoDictionaryKey:", nsString("CFBundleURLTypes")))) {
      if (!sendBool(type, "isKindOfClass:", dictClass)) continue;
      for (objc::ID s : itemsOf(send(type, "objectForKey:", nsString("CFBundleURLSchemes")))) {
        if (sendBool(s, "isKindOfClass:", stringClass) && base::EqualFold(goString(s), scheme)) return true;
      }
    }
    return false;
  });
}

objc::ID mainAppService() {
  const objc::ID cls = lookUpClass("SMAppService");
  return cls ? send(cls, "mainAppService") : objc::ID{};
}

bool launchedAsLoginItem() {
  return withPool([] {
    const objc::ID ev = send(send(class_("NSAppleEventManager"), "sharedAppleEventManager"), "currentAppleEvent");
    if (!ev) return false;
    const objc::ID prop = send(ev, "paramDescriptorForKeyword:", kKeyPropData);
    return prop && static_cast<std::uint32_t>(sendInt(prop, "enumCodeValue")) == kLoginItem;
  });
}

base::Result<std::string> launchAgentPath(std::string_view label) {
  auto home = base::HomeDir();
  if (!home) return base::Fail(home.error());
  return (fs::path(*home) / "Library" / "LaunchAgents" / (std::string(label) + ".plist")).string();
}

std::string launchAgentText(std::string_view label, std::string_view bundle, std::string_view argument) {
  return fmt::format(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
      "<plist version=\"1.0\">\n"
      "<dict>\n"
      "\t<key>Label</key>\n"
      "\t<string>{}</string>\n"
      "\t<key>ProgramArguments</key>\n"
      "\t<array>\n"
      "\t\t<string>/usr/bin/open</string>\n"
      "\t\t<string>-a</string>\n"
      "\t\t<string>{}</string>\n"
      "\t\t<string>--args</string>\n"
      "\t\t<string>{}</string>\n"
      "\t</array>\n"
      "\t<key>RunAtLoad</key>\n"
      "\t<true/>\n"
      "</dict>\n"
      "</plist>\n",
      xmlEscape(label), xmlEscape(bundle), xmlEscape(argument));
}

void SetAfterAgentsFolderForTest(void (*hook)()) { afterAgentsFolder = hook; }

base::Status setLaunchAgent(bool enable, std::string_view label, std::string_view bundle, std::string_view argument) {
  auto path = launchAgentPath(label);
  if (!path) return base::Fail(path.error());
  const std::string name = base::NameOf(*path);
  auto folder = agentsFolder(enable);
  if (!folder) {
    // Without the folder there is no agent to remove.
    if (!enable && folder.error().code == ENOENT) return {};
    // A link in the place of a folder on the way: the level's own words say which.
    if (folder.error().code == ESTALE) return base::Fail(folder.error().AsError());
    return base::Fail(osError(enable ? "mkdir" : "open", base::FolderOf(*path), folder.error().code));
  }
  if (afterAgentsFolder) afterAgentsFolder();
  if (!enable) {
    // A link there goes, never what it leads to.
    if (auto st = (*folder)->RemoveName(name); !st) return base::Fail(st.error().AsError());
    return {};
  }
  // Replaced whole: a failed write leaves the agent that was there, never a cut one,
  // and a link left at its name is replaced as a name, so what it leads to is never
  // opened. The agent's mode is its own, whatever the file before it had. The folder
  // is shared with the system's and other programs' agents, where nothing may be
  // taken by its name after a kill: the temporary is noted in the journal, whose
  // clearing at the next start takes only it.
  const std::string text = launchAgentText(label, bundle, argument);
  if (auto st = (*folder)->WriteFileAtomic(name, {.perm = 0644, .keepMode = false, .note = true},
                                        [&](int fd) { return base::WriteAll(fd, text); });
      !st)
    return base::Fail(st.error().AsError());
  return {};
}

// --- the controller's operations ------------------------------------------------------

base::Status appController::RegisterURLScheme(const std::string& scheme, const std::string&, const std::string&) {
  return withPool([&]() -> base::Status {
    const objc::ID bundle = mainBundle();
    if (!declaresScheme(bundle, scheme)) {
      return base::Fail(base::Errorf("ruvi: the app does not declare the URL scheme {}: list it in urlSchemes in ruvi.config.ts",
                                     base::Quote(scheme)));
    }
    const std::int32_t status = LSSetDefaultHandlerForURLScheme(nsString(scheme).ptr(), send(bundle, "bundleIdentifier").ptr());
    if (status != 0) {
      return base::Fail(
          base::Errorf("ruvi: cannot handle the URL scheme {} (Launch Services error {})", base::Quote(scheme), status));
    }
    return {};
  });
}

bool appController::IsURLSchemeRegistered(const std::string& scheme, const std::string&, const std::string&) {
  return withPool([&] {
    const void* handler = LSCopyDefaultHandlerForURLScheme(nsString(scheme).ptr());
    if (!handler) return false;
    // The answer is the caller's: released on every way out.
    autorelease(objc::ID::Of(handler));
    return base::EqualFold(goString(objc::ID::Of(handler)), goString(send(mainBundle(), "bundleIdentifier")));
  });
}

base::Status appController::UnregisterURLScheme(const std::string&, const std::string&, const std::string&) {
  return base::Fail(platform::ErrUnsupported);
}

base::Status appController::SetOpenAtLogin(bool enable, const std::string& appID, const std::string& appName,
                                           const std::string& marker) {
  auto bundle = bundlePath();
  if (!bundle) return base::Fail(bundle.error());
  return withPool([&]() -> base::Status {
    const objc::ID service = mainAppService();
    if (!service) return setLaunchAgent(enable, appID, *bundle, marker);
    if (!enable && sendInt(service, "status") == kNotRegistered) return {};
    objc::ID error;
    const bool ok = sendBool(service, enable ? "registerAndReturnError:" : "unregisterAndReturnError:", &error);
    if (!ok) return base::Fail(base::Errorf("ruvi: {}", goString(error ? send(error, "localizedDescription") : objc::ID{})));
    if (enable && sendInt(service, "status") == kRequiresApproval) {
      return base::Fail(
          base::Errorf("ruvi: allow {} to open at login in System Settings > General > Login Items", appName));
    }
    return {};
  });
}

bool appController::OpenAtLogin(const std::string& appID, const std::string&, const std::string&) {
  if (!bundlePath()) return false;
  return withPool([&] {
    if (const objc::ID service = mainAppService()) return sendInt(service, "status") == kEnabled;
    auto path = launchAgentPath(appID);
    struct stat st{};
    return path && ::stat(path->c_str(), &st) == 0;
  });
}

}  // namespace ruvi::darwin
