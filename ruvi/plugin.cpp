/*
 * Installs plugins under unique names and words the error for a page's call to an unbound method.
 * Use hands each plugin to use, which checks the name, binds the service, records the name and
 * only then runs Setup. notBound reads the same mutex-guarded set of names, to tell a plugin that
 * was not installed from a method that is not there.
 */
#include "ruvi/plugin.hpp"

#include <mutex>
#include <set>

#include <fmt/format.h>

#include "base/log.hpp"
#include "base/utf8.hpp"

namespace ruvi {

namespace {

struct plugins {
  std::mutex mu;  // taken before the service registry's lock, never after it
  std::set<std::string, std::less<>> installed;
};

plugins& reg() {
  // Never deleted, so the set stays usable while other statics are destroyed at exit.
  static plugins* p = new plugins;
  return *p;
}

}  // namespace

bool isPluginName(std::string_view name) {
  if (name.empty() || name[0] < 'a' || name[0] > 'z') return false;
  for (std::size_t i = 0; i < name.size();) {
    auto d = base::utf8::DecodeRune(name, i);
    char32_t r = d.rune;
    if (!((r >= 'a' && r <= 'z') || (r >= '0' && r <= '9') || r == '-')) return false;
    i += d.width;
  }
  return true;
}

base::Status use(const Plugin& p) {
  if (!isPluginName(p.Name))
    return base::Fail(
        fmt::format("ruvi: plugin name {:?} must be lowercase letters, digits and hyphens, starting with a letter", p.Name));
  if (p.Name == "ruvi") return base::Fail(fmt::format("ruvi: plugin name {:?} is reserved", p.Name));
  {
    auto& r = reg();
    // Held from the lookup to the insert, so two calls with one name cannot both pass; released
    // before Setup, which may therefore call use itself.
    std::lock_guard lock(r.mu);
    if (r.installed.contains(p.Name)) return base::Fail(fmt::format("ruvi: plugin {} is already used", p.Name));
    if (!p.Service.nil) {
      if (auto st = ruvi::bind("plugin:" + p.Name, p.Service, true); !st) {
        std::string_view msg = st.error().Message();
        // Drops the inner prefix of 6 bytes, since the outer message starts with the same one.
        if (msg.starts_with("ruvi: ")) msg.remove_prefix(6);
        return base::Fail(fmt::format("ruvi: plugin {}: {}", p.Name, msg));
      }
    }
    r.installed.insert(p.Name);
  }
  if (p.Setup) {
    // A failure here undoes nothing: the name stays taken and the service bound.
    if (auto st = p.Setup(); !st)
      return base::Fail(base::Wrapf(st.error(), "ruvi: plugin {}: {}", p.Name, st.error().Message()));
  }
  return {};
}

void Use(const std::vector<Plugin>& plugins) {
  for (const auto& p : plugins)
    if (auto st = use(p); !st) base::Fatal(st.error().Message());
}

base::Error notBound(std::string_view fullName) {
  if (fullName.starts_with("plugin:")) {
    std::string_view rest = fullName.substr(7);
    // "svc-test.Hello" gives "svc-test"; without a dot, find returns npos and the whole rest is
    // the name.
    std::string_view name = rest.substr(0, rest.find('.'));
    auto& r = reg();
    bool installed;
    {
      std::lock_guard lock(r.mu);
      installed = r.installed.contains(name);
    }
    if (!installed)
      return base::Error(
          fmt::format("the {} plugin is not used: call ruvi.Use with it before App.Run", name));
  }
  return base::Error(fmt::format("method {} is not bound", fullName));
}

}  // namespace ruvi
