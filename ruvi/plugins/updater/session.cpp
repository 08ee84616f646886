/*
 * Runs the conversation between updater code and the window that shows its progress. Views go out
 * through set, which swaps in the new view and fires a signal; a reader calls Current, waits on
 * the signal it got, then calls Current again. Answers come back through Respond, which checks
 * them against the current view and leaves them in a one-slot queue that wait drains. Cancelling
 * the context ends both directions: wait then returns a close action and the Done signal fires.
 */
#include "ruvi/plugins/updater/session.hpp"

#include <algorithm>
#include <filesystem>

#include "base/files/open.hpp"
#include "ruvi/app.hpp"
#include "ruvi/mainloop.hpp"
#include "ruvi/menu.hpp"
#include "ruvi/plugins/updater/updater.hpp"
#include "ruvi/window.hpp"

namespace ruvi::updater {

namespace F = frontend;

void responseQueue::offer(response r) {
  {
    std::lock_guard lock(mu_);
    // The first unread answer wins; later ones are dropped until take empties the slot.
    if (slot_) return;
    slot_ = std::move(r);
  }
  cv_.notify_all();
}

void responseQueue::end() {
  {
    std::lock_guard lock(mu_);
    ended_ = true;
  }
  cv_.notify_all();
}

response responseQueue::take() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return ended_ || slot_; });
  // Checked before the slot, so once ended an answer still waiting there is discarded and each
  // later call returns at once.
  if (ended_) return {F::ActionClose, false};
  response r = std::move(*slot_);
  slot_.reset();
  return r;
}

session::session(std::shared_ptr<updater> u, bool user)
    : session(std::move(u), user, base::Context::Background().WithCancel()) {}

session::session(std::shared_ptr<updater> u, bool user, std::pair<base::Context, std::function<void()>> ctx)
    : u_(std::move(u)), ctx_(std::move(ctx.first)), cancel_(std::move(ctx.second)), user_(user) {
  // Captures the queue and signal rather than the session, so the callback doesn't keep the
  // session alive.
  ctx_.OnDone([q = responses_, d = done_] {
    q->end();
    d->Fire();
  });
}

std::shared_ptr<session> newSession(std::shared_ptr<updater> u, bool user) {
  return std::make_shared<session>(std::move(u), user);
}

std::pair<F::View, std::shared_ptr<F::Signal>> session::Current() {
  std::lock_guard lock(mu_);
  return {view_, changed_};
}

std::shared_ptr<F::Signal> session::Done() { return done_; }

bool session::User() {
  std::lock_guard lock(mu_);
  return user_;
}

bool session::isShown() {
  std::lock_guard lock(mu_);
  return shown_;
}

F::Texts session::Texts() {
  const text& t = u_->texts();
  return {.Title = t.Title, .ReleaseNotes = t.ReleaseNotes, .AutomaticDownloads = t.AutomaticDownloads,
          .Lang = t.lang, .RTL = t.rtl};
}

void session::set(F::View v) {
  std::shared_ptr<F::Signal> fired;
  bool resizing = false;
  {
    std::lock_guard lock(mu_);
    // The number moves on only when the buttons change, so a progress update doesn't invalidate an
    // answer on its way. With prompt 3, the same buttons keep 3 and different ones give 4.
    v.Prompt = view_.Prompt + (v.Buttons != view_.Buttons ? 1 : 0);
    if (win_ && v.Release != release_) {
      release_ = v.Release;
      resizing = true;
    }
    view_ = std::move(v);
    // Swapped under the same lock as the view, so the signal Current hands out is the one fired
    // when that view is replaced.
    fired = std::exchange(changed_, std::make_shared<F::Signal>());
  }
  fired->Fire();
  if (resizing) onMain([self = shared_from_this()] { self->resize(); });
}

void session::resize() {
  std::shared_ptr<ruvi::Window> w;
  bool want = false;
  {
    std::lock_guard lock(mu_);
    // Two quick switches may cancel out before this runs; the size then already matches and the
    // window isn't recentred.
    if (!win_ || sized_ == release_) return;
    w = win_;
    want = sized_ = release_;
  }
  // Both run at once: this is the main thread.
  auto [width, height] = F::Size(want);
  w->SetContentSize(width, height);
  w->Center();
}

void session::Respond(std::int64_t prompt, const F::Action& action, bool checked) {
  {
    std::lock_guard lock(mu_);
    if (prompt != view_.Prompt) return;
    bool enabled = std::any_of(view_.Buttons.begin(), view_.Buttons.end(),
                               [&](const F::Button& b) { return b.Action == action && !b.Disabled; });
    if (!enabled) return;
    // A second answer to the same question quotes a number that is gone now.
    view_.Prompt++;
  }
  // Cancel skips the queue: it ends the whole session, and wait reports it as a close.
  if (action == F::ActionCancel) cancel_();
  else responses_->offer({action, checked});
}

response session::wait() { return responses_->take(); }

void session::show() {
  // Held across open, so close can't take the window while it is still being opened. mu_ is
  // released first because NewWindow locks it.
  std::lock_guard showLock(showMu_);
  bool first = false, ended = false, user = false;
  std::shared_ptr<ruvi::Window> w;
  {
    std::lock_guard lock(mu_);
    first = !shown_;
    ended = ended_;
    if (!ended_) shown_ = true;
    user = user_;
    w = win_;
  }
  if (ended) return;
  if (first) {
    if (u_->open) u_->open(shared_from_this());
  } else if (user && w) {
    F::Show(w, true);
  }
}

void session::promote() {
  {
    std::lock_guard lock(mu_);
    user_ = true;
  }
  show();
}

void session::close() {
  cancel_();
  std::shared_ptr<ruvi::Window> w;
  {
    std::lock_guard showLock(showMu_);
    // Lock order is showMu_ before mu_, as in show.
    std::lock_guard lock(mu_);
    ended_ = true;
    w = std::move(win_);
  }
  if (w) w->Close();
}

std::shared_ptr<ruvi::Window> session::NewWindow(std::shared_ptr<ruvi::Content> content) {
  bool release = false;
  {
    std::lock_guard lock(mu_);
    release = view_.Release;
  }
  auto [width, height] = F::Size(release);
  const text& t = u_->texts();
  auto w = ruvi::NewWindow({.Title = t.Title,
                            .Width = width,
                            .Height = height,
                            .UseContentSize = true,
                            .Hidden = true,
                            .DisableResize = true,
                            .DisableMaximize = true,
                            .DisableFullScreen = true,
                            .BackgroundColor = "light-dark(#ececec, #1e1e1e)",
                            .Content = std::move(content)});
  w->SetMenu(ruvi::NewMenu());
  bool differs = false;
  {
    std::lock_guard lock(mu_);
    win_ = w;
    release_ = view_.Release;
    sized_ = release;
    // While win_ was unset, set didn't record a change of release, so a view that switched during
    // window creation is caught here.
    differs = release_ != release;
  }
  if (differs) onMain([self = shared_from_this()] { self->resize(); });
  w->OnClosed([cancel = cancel_] { cancel(); });
  return w;
}

void session::Fit(int width, int height) {
  std::shared_ptr<ruvi::Window> w;
  bool release = false;
  {
    std::lock_guard lock(mu_);
    w = win_;
    release = release_;
  }
  if (!w) return;
  // Width is capped at 1000 but never goes below the standard width for the view. Without a
  // release, a height of 700 becomes 600 and 50 becomes 80.
  int newWidth = std::max(F::Size(release).first, std::min(width, 1000));
  int newHeight = release ? 440 : std::clamp(height, 80, 600);
  w->SetContentSize(newWidth, newHeight);
}

// A non-empty option wins over icon.png in dir; a failed dir or read yields an empty icon, not an
// error. The read limit is 16 MiB.
std::vector<std::uint8_t> iconFrom(const std::vector<std::uint8_t>& option, const base::Result<std::string>& dir) {
  if (!option.empty()) return option;
  if (!dir) return {};
  auto bytes = base::ReadRegularFile((std::filesystem::path(*dir) / "icon.png").string(), 16 << 20);
  if (!bytes) return {};
  return {bytes->begin(), bytes->end()};
}

std::vector<std::uint8_t> session::Icon() { return u_->icon(); }

std::shared_ptr<ruvi::Window> session::window() {
  std::lock_guard lock(mu_);
  return win_;
}

}  // namespace ruvi::updater
