#pragma once
// One update session as its window sees it (frontend::Session) and as the update
// run drives it: the run sets views and waits for answers; the window watches the
// views and answers.
//
// Locks: showMu_ before mu_; mu_ is never held while a window operation, the opener
// or a wait runs. Window operations run on the main thread and are waited for; the
// opener runs under showMu_, so close waits for a window being opened and never
// leaves one open after its session ended. Do not call show, promote or close on the
// main thread (the opener waits for it).
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "base/context.hpp"
#include "ruvi/plugins/updater/internal/frontend/frontend.hpp"

namespace ruvi::updater {

class updater;

// An answer taken from the window: the action and the automatic-downloads checkbox.
struct response {
  frontend::Action action;
  bool automaticDownloads = false;
  bool operator==(const response&) const = default;
};

// A queue with room for one answer, ended by the session's cancellation.
class responseQueue {
 public:
  // Puts r in unless an answer is waiting already (then r is dropped).
  void offer(response r);
  // Ends waiting: take answers "close" from now on.
  void end();
  // The waiting answer, or "close" and false once ended (the end wins).
  response take();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<response> slot_;
  bool ended_ = false;
};

class session : public frontend::Session, public std::enable_shared_from_this<session> {
 public:
  session(std::shared_ptr<updater> u, bool user);
  session(const session&) = delete;
  session& operator=(const session&) = delete;

  // frontend::Session
  std::pair<frontend::View, std::shared_ptr<frontend::Signal>> Current() override;
  std::shared_ptr<frontend::Signal> Done() override;
  void Fit(int width, int height) override;
  std::vector<std::uint8_t> Icon() override;
  std::shared_ptr<ruvi::Window> NewWindow(std::shared_ptr<ruvi::Content> content) override;
  void Respond(std::int64_t prompt, const frontend::Action& action, bool checked) override;
  frontend::Texts Texts() override;
  bool User() override;

  // Makes v the current view. Its Prompt is the current one, one higher when the
  // buttons differ; watchers are woken; a window changes size (and is centred)
  // when the view's Release differs from the one it was sized for.
  void set(frontend::View v);
  // Shows the session: the first time through the opener, later (for a user
  // session) by bringing its window to the front; nothing once ended.
  void show();
  // Makes it a user session and shows it.
  void promote();
  // Blocks for the answer, or "close" and false once the session is cancelled.
  response wait();
  bool isShown();
  // The session's window; none before it is made and after the session ended.
  std::shared_ptr<ruvi::Window> window();
  // Cancels the session, marks it ended and closes its window.
  void close();

  const base::Context& context() const { return ctx_; }
  bool cancelled() const { return ctx_.Done(); }
  void cancel() const { cancel_(); }

 private:
  // On the main thread: sizes the window for the latest Release flag and centres
  // it, unless it has that size already.
  void resize();
  session(std::shared_ptr<updater> u, bool user, std::pair<base::Context, std::function<void()>> ctx);

  const std::shared_ptr<updater> u_;
  base::Context ctx_;
  std::function<void()> cancel_;
  std::shared_ptr<responseQueue> responses_ = std::make_shared<responseQueue>();
  std::shared_ptr<frontend::Signal> done_ = std::make_shared<frontend::Signal>();

  std::mutex showMu_;
  std::mutex mu_;  // guards the fields below
  bool user_;
  bool shown_ = false;
  bool ended_ = false;
  frontend::View view_;
  std::shared_ptr<frontend::Signal> changed_ = std::make_shared<frontend::Signal>();
  std::shared_ptr<ruvi::Window> win_;
  bool release_ = false;  // the Release flag the window was last sized for (Fit's base)
  bool sized_ = false;    // the flag of the size the window has (changed on the main thread)
};

std::shared_ptr<session> newSession(std::shared_ptr<updater> u, bool user);

// The icon of the update window: the option's bytes, else "icon.png" in dir, read
// again at every call; empty when neither can be read.
std::vector<std::uint8_t> iconFrom(const std::vector<std::uint8_t>& option, const base::Result<std::string>& dir);

}  // namespace ruvi::updater
