// One update session from its start to its end: check, tell or ask, download and
// install with progress, offer the relaunch. It runs on the worker that began it.
#include "ruvi/plugins/updater/session.hpp"
#include "ruvi/plugins/updater/updater.hpp"

namespace ruvi::updater {

namespace F = frontend;

void updater::begin(bool user) {
  load();
  std::shared_ptr<session> s;
  {
    std::unique_lock lock(mu_);
    if (session_) {
      // Never a second session: a user's check joins the running one and shows it.
      auto running = session_;
      lock.unlock();
      if (user) running->promote();
      return;
    }
    if (!user && installed_) return;
    s = newSession(shared_from_this(), user);
    session_ = s;
    stopTimerLocked();
  }
  run(s);
}

void updater::run(const std::shared_ptr<session>& s) {
  const text& t = texts();
  if (!env.enabled()) {
    s->set(t.unavailableView());
    s->show();
    s->wait();
    return end(s);
  }
  std::optional<release> waiting;
  {
    std::lock_guard lock(mu_);
    waiting = installed_;
  }
  if (waiting) {  // no new check while an installed update waits for a relaunch
    offerRelaunch(s, *waiting);
    return end(s);
  }
  s->set(t.checkingView());
  if (s->User()) s->show();
  auto found = env.check(s->context());
  if (s->cancelled()) return end(s);  // nothing recorded, not even a failure
  checked(found ? std::nullopt : std::optional<base::Error>(found.error()));
  if (!found) {
    if (s->User()) {
      s->set(t.errorView(t.CheckError, found.error()));
      s->wait();
    }
    return end(s);
  }
  if (!*found) {
    if (s->User()) {
      s->set(t.upToDateView());
      s->wait();
    }
    return end(s);
  }
  const release r = std::move(**found);
  bool skipped, automatic;
  {
    std::lock_guard lock(mu_);
    skipped = r.version == state_.SkippedVersion;
    automatic = state_.AutomaticDownloads;
  }
  if (!s->User()) {
    if (skipped) return end(s);  // a skipped version is never offered unasked
    if (automatic) {
      install(s, r);
      return end(s);
    }
  }
  s->set(t.availableView(r, automatic));
  s->show();
  const response answer = s->wait();
  if (answer.action == F::ActionClose) return end(s);
  update([&](state& st) {
    st.AutomaticDownloads = answer.automaticDownloads;
    if (answer.action == F::ActionSkip) st.SkippedVersion = r.version;
  });
  if (answer.action == F::ActionInstall) install(s, r);
  end(s);
}

void updater::install(const std::shared_ptr<session>& s, const release& r) {
  const text& t = texts();
  s->set(t.downloadingView(0, 0));
  base::Status st = r.install ? r.install(s->context(),
                                          [&t, s](std::int64_t done, std::int64_t total) {
                                            s->set(total > done ? t.downloadingView(done, total) : t.installingView());
                                          })
                              : base::Fail("no installer");
  if (s->cancelled()) return;  // whatever it returned: nothing recorded, nothing shown
  if (st) {
    {
      std::lock_guard lock(mu_);
      installed_ = r;
    }
    // A silent automatic installation waits for the user's next check.
    if (s->User() || s->isShown()) offerRelaunch(s, r);
    return;
  }
  if (s->User() || s->isShown()) {
    s->set(t.errorView(t.InstallError, st.error()));
    s->show();
    s->wait();
  }
}

void updater::offerRelaunch(const std::shared_ptr<session>& s, const release& r) {
  s->set(texts().readyView(r));
  s->show();
  if (s->wait().action == F::ActionRelaunch) env.relaunch();
}

void updater::end(const std::shared_ptr<session>& s) {
  {
    std::lock_guard lock(mu_);
    if (session_ == s) session_.reset();
  }
  s->close();
  schedule();
}

}  // namespace ruvi::updater
