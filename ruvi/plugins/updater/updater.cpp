#include "ruvi/plugins/updater/updater.hpp"


#include <nlohmann/json.hpp>

#include "base/files/root.hpp"
#include "base/jsonparse.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "ruvi/app.hpp"
#include "ruvi/documents.hpp"
#include "ruvi/plugins/updater/session.hpp"
#include "ruvi/plugins/updater/web.hpp"
#include "ruvi/power.hpp"
#include "ruvi/timer.hpp"
#include "ruvi/updater.hpp"
#include "ruvi/window.hpp"

namespace ruvi::updater {

using namespace std::chrono_literals;
using clock = std::chrono::system_clock;

namespace {

// The state file's name in the user-data folder.
constexpr const char* kStateName = "updater.json";

Options withDefaults(Options o) {
  if (o.Interval <= std::chrono::nanoseconds::zero()) o.Interval = 24h;
  return o;
}

}  // namespace

// ---- the state file -------------------------------------------------------------

std::string encodeState(const state& s) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  if (s.AutomaticChecks) j["automaticChecks"] = *s.AutomaticChecks;
  if (s.AutomaticDownloads) j["automaticDownloads"] = true;
  if (!s.SkippedVersion.empty()) j["skippedVersion"] = s.SkippedVersion;
  if (s.LastCheck != clock::time_point{}) j["lastCheck"] = base::FormatRFC3339Local(s.LastCheck);
  return j.dump();
}

base::Result<state> decodeState(std::string_view text) {
  const auto parsed = base::ParseJSON(text, kMaxStateFile);
  if (!parsed || !parsed->is_object()) return base::Fail("updater.json is not a JSON object");
  const nlohmann::json& j = *parsed;
  state s;
  for (const auto& [key, v] : j.items()) {
    if (key == "automaticChecks" && v.is_boolean()) {
      s.AutomaticChecks = v.get<bool>();
    } else if (key == "automaticDownloads" && v.is_boolean()) {
      s.AutomaticDownloads = v.get<bool>();
    } else if (key == "skippedVersion" && v.is_string()) {
      s.SkippedVersion = v.get<std::string>();
    } else if (key == "lastCheck" && v.is_string()) {
      auto t = base::ParseRFC3339(v.get<std::string>());
      if (!t) return std::unexpected(t.error());
      s.LastCheck = *t;
    } else if (key == "automaticChecks" || key == "automaticDownloads" || key == "skippedVersion" ||
               key == "lastCheck") {
      return base::Fail("updater.json: " + key + " has the wrong type");
    }
  }
  return s;
}

clock::time_point nextCheck(clock::time_point last, clock::time_point failed, std::chrono::nanoseconds interval,
                            clock::time_point now) {
  const clock::time_point base = last > now ? now : last;  // the clock was set back
  const clock::time_point regular = base + std::chrono::duration_cast<clock::duration>(interval);
  if (failed == clock::time_point{}) return regular;
  const clock::time_point retry =
      failed + std::chrono::duration_cast<clock::duration>(std::min<std::chrono::nanoseconds>(interval, 1h));
  return retry > regular ? retry : regular;
}

// ---- the system -------------------------------------------------------------------

base::Result<std::optional<release>> checkRelease(const base::Context& ctx) {
  auto r = ruvi::Updater.Check(ctx);
  if (!r) return std::unexpected(r.error());
  if (!*r) return std::optional<release>{};
  auto u = std::make_shared<const Update>(std::move(**r));
  return std::optional<release>(release{
      .version = u->Version,
      .notes = u->Notes,
      .install = [u](const base::Context& c, const std::function<void(std::int64_t, std::int64_t)>& progress) {
        return u->Install(c, progress);
      }});
}

environment systemEnvironment() {
  return {
      .now = [] { return clock::now(); },
      .after =
          [](std::chrono::nanoseconds d, std::function<void()> fn) -> std::function<void()> {
        auto t = std::make_shared<ruvi::Timer>(std::move(fn));
        t->Reset(d);
        return [t] { t->Stop(); };
      },
      .go =
          [](std::function<void()> fn) {
            if (auto st = ruvi::startThread(std::move(fn)); !st) base::Logf("updater: {}", st.error().Message());
          },
      .enabled = [] { return ruvi::Updater.Enabled(); },
      .check = checkRelease,
      .onResume = [](std::function<void()> fn) { ruvi::Power.OnResume(std::move(fn)); },
      .relaunch = [] { App.Relaunch(); },
      .userData = [] { return App.Folder("userData"); },
      .whenReady = [](std::function<void()> fn) { App.WhenReady(std::move(fn)); },
  };
}

// ---- the updater --------------------------------------------------------------------

updater::updater(Options o, frontend::Open open, environment env)
    : opts(withDefaults(std::move(o))), open(std::move(open)), env(std::move(env)) {}

const text& updater::texts() {
  std::call_once(textOnce_, [&] { text_ = newText(opts.Language.empty() ? App.Locale() : opts.Language, opts.Strings); });
  return text_;
}

void updater::load() {
  std::call_once(loadOnce_, [&] {
    auto dir = env.userData();
    if (!dir || !*dir) return;
    std::lock_guard lock(mu_);
    folder_ = std::move(*dir);
    file_ = folder_->PathOf(kStateName);
    // Read by name in the folder the saves are made in; a folder not there yet
    // holds no choices.
    auto in = folder_->Look();
    if (!in) return;
    if (auto text = (*in)->ReadRegular(kStateName, {.max = kMaxStateFile}))
      if (auto s = decodeState(*text)) state_ = std::move(*s);
  });
}

void updater::takeFolder() {
  if (!folder_) return;
  // The framework holds one level for the home it reached it from, the same for
  // every save of a run; a test program's next home gives another, and the saves
  // follow it.
  if (auto now = env.userData(); now && *now && *now != folder_) {
    folder_ = std::move(*now);
    file_ = folder_->PathOf(kStateName);
  }
}

std::string updater::file() {
  load();
  std::lock_guard lock(mu_);
  takeFolder();
  return file_;
}

void updater::save() {
  takeFolder();
  if (!folder_) return;
  // Made by name in the folder the level gives, never in a folder a link put in its
  // place or on its way leads to. A failed write leaves the file as it was; the
  // state in memory stays changed. Only a skipped version taken from a release could
  // make the text longer than the reader takes: it is then not written, since a cut
  // version would name no release.
  if (auto st = ruvi::writeAppText(file_, encodeState(state_), kMaxStateFile, 0666, folder_.get()); !st)
    base::Logf("updater: {}", st.error().Message());
}

std::shared_ptr<session> updater::running() {
  std::lock_guard lock(mu_);
  return session_;
}

std::vector<std::uint8_t> updater::icon() {
  if (!opts.Icon.empty()) return opts.Icon;
  return iconFrom({}, App.Path("resources"));
}

std::string updater::iconURL() { return ::ruvi::updater::iconURL(icon()); }

void updater::update(const std::function<void(state&)>& change) {
  load();
  std::lock_guard lock(mu_);
  change(state_);
  save();
}

state updater::current() {
  load();
  std::lock_guard lock(mu_);
  return state_;
}

bool updater::automaticChecksLocked() const {
  return state_.AutomaticChecks ? *state_.AutomaticChecks : !opts.DisableAutomaticChecks;
}

bool updater::automaticChecks() {
  load();
  std::lock_guard lock(mu_);
  return automaticChecksLocked();
}

void updater::checked(const std::optional<base::Error>& err) {
  if (err) {
    std::lock_guard lock(mu_);
    failed_ = env.now();
    return;
  }
  {
    std::lock_guard lock(mu_);
    failed_ = {};
  }
  const auto now = env.now();
  update([&](state& s) { s.LastCheck = now; });
}

void updater::stopTimerLocked() {
  if (timer_) std::exchange(timer_, nullptr)();
}

void updater::schedule() {
  std::lock_guard lock(mu_);
  stopTimerLocked();
  if (!running_ || session_ || installed_ || !automaticChecksLocked()) return;
  const auto now = env.now();
  const auto next = nextCheck(state_.LastCheck, failed_, opts.Interval, now);
  // An overdue check runs 10 s after start, a wake or the end of a session, not at once.
  const auto delay = std::max<std::chrono::nanoseconds>(next - now, 10s);
  std::weak_ptr<updater> self = weak_from_this();
  timer_ = env.after(delay, [self] {
    if (auto u = self.lock()) u->env.go([u] { u->begin(false); });
  });
}

void updater::start() {
  if (!env.enabled()) return;  // user checks still show that updates are unavailable
  load();
  {
    std::lock_guard lock(mu_);
    running_ = true;
  }
  std::weak_ptr<updater> self = weak_from_this();
  // Timers armed before a sleep are not trusted: plan afresh after every wake.
  env.onResume([self] {
    if (auto u = self.lock()) u->env.go([u] { u->schedule(); });
  });
  schedule();
}

// ---- the plugin and the public functions ----------------------------------------

namespace {

std::atomic<std::shared_ptr<updater>> activeUpdater;

std::shared_ptr<updater> activeOrStop() {
  auto u = activeUpdater.load();
  if (!u) base::Fatal("updater: the plugin is not used: call ruvi.Use(updater.Plugin) before App.Run");
  return u;
}

}  // namespace

std::shared_ptr<updater> active() { return activeUpdater.load(); }
void resetActiveForTest(std::shared_ptr<updater> u) { activeUpdater.store(std::move(u)); }

ruvi::Plugin newPlugin(const std::any& options, frontend::Open open) {
  const auto* o = std::any_cast<Options>(&options);
  if (!o) base::Fatal("updater: NewPlugin needs updater::Options");
  auto u = std::make_shared<updater>(*o, [open = std::move(open)](std::shared_ptr<frontend::Session> s) {
    open(std::move(s));
  });
  return {
      .Name = "updater",
      .Service = ruvi::ServiceOf(service{u}),
      .Setup = [u]() -> base::Status {
        if (auto st = checkStrings(u->opts.Strings); !st) return st;
        std::shared_ptr<updater> none;
        if (!activeUpdater.compare_exchange_strong(none, u)) return base::Fail("another updater plugin is used");
        u->env.whenReady([u] { u->env.go([u] { u->start(); }); });
        return {};
      },
  };
}

namespace {
// Window packages build their plugin through the frontend.
const bool registered = (frontend::NewPlugin() = newPlugin, true);
}  // namespace

ruvi::Plugin New(Options o) {
  (void)registered;
  return frontend::NewPlugin()(std::any(std::move(o)), frontend::Open(openWindow));
}

const ruvi::Plugin Plugin = New({});

void CheckForUpdates() {
  auto u = activeOrStop();
  u->env.go([u] { u->begin(true); });
}

std::shared_ptr<ruvi::MenuItem> MenuItem() {
  auto u = activeOrStop();
  auto item = std::make_shared<ruvi::MenuItem>();
  item->Label = u->texts().MenuItem;
  item->Click = [](const ruvi::MenuItemRef&, const std::shared_ptr<ruvi::Window>&) { CheckForUpdates(); };
  return item;
}

bool AutomaticChecks() { return activeOrStop()->automaticChecks(); }

void SetAutomaticChecks(bool on) {
  auto u = activeOrStop();
  u->update([on](state& s) { s.AutomaticChecks = on; });
  u->schedule();
}

bool AutomaticDownloads() { return activeOrStop()->current().AutomaticDownloads; }

void SetAutomaticDownloads(bool on) {
  activeOrStop()->update([on](state& s) { s.AutomaticDownloads = on; });
}

std::chrono::system_clock::time_point LastCheck() { return activeOrStop()->current().LastCheck; }

}  // namespace ruvi::updater
