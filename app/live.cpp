/*
 * Runs live translation of a screen region from start to stop. start places the strip, makes a new
 * liveQuit and sends watch to its own thread; at each tick watch narrows grabs down to texts worth
 * translating and passes them to handOver on the main thread. translate then runs the request on a
 * second thread, whose pieces and result come back through the window's Update. Nothing is joined
 * on a stop, so late work is turned away by two marks: the liveQuit pointer for a text, gen for a
 * translation. The view's fields belong to the main thread, except the atomic paused.
 */
#include "app/live.hpp"

#include <algorithm>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "app/main.hpp"
#include "app/style.hpp"
#include "app/translate.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "base/utf8.hpp"
#include "internal/core/lang.hpp"
#include "internal/core/sentence.hpp"
#include "internal/platform/selection.hpp"
#include "ruvi/mainloop.hpp"
#include "ruvi/shell.hpp"
#include "ruvi/ui/core/builders.hpp"
#include "ruvi/ui/core/window_content.hpp"
#include "ruvi/ui/paint/visual.hpp"

namespace zindrel {

namespace ui = ruvi::ui;

namespace {

constexpr auto kTick = std::chrono::milliseconds(700);
constexpr auto kTranslateDeadline = std::chrono::seconds(30);
constexpr double kSimilar = 0.85;       // a text at least this similar is not sent again
constexpr std::size_t kErrorRunes = 80;  // of a failure message on the strip
constexpr float kStripW = 360, kStripH = 92;

constexpr ui::Color kDimWhite = ui::RGBA(255, 255, 255, 140);
constexpr ui::Color kErrorRed = ui::RGB(255, 120, 110);

// Counts a thread of the live view while it runs.
struct workerMark {
  // Shared, because a translation worker holds the view only weakly and may end after it; the
  // counter has to outlive both.
  std::shared_ptr<std::atomic<int>> n;
  explicit workerMark(std::shared_ptr<std::atomic<int>> c) : n(std::move(c)) { n->fetch_add(1); }
  ~workerMark() { n->fetch_sub(1); }
  // A copy would count down twice for one count up, so the thread lambdas share one mark through a
  // shared_ptr.
  workerMark(const workerMark&) = delete;
  workerMark& operator=(const workerMark&) = delete;
};

class steady final : public liveTicker {
 public:
  explicit steady(std::chrono::nanoseconds period)
      : period_(period), due_(std::chrono::steady_clock::now() + period) {}
  bool next(const liveQuit& quit) override {
    // When due_ has already passed, waitUntil still reports the flag, so a closed signal wins over
    // a tick that is ready.
    if (quit.waitUntil(due_)) return false;
    // Ticks missed while the watcher was busy are dropped: the next one is the first
    // still to come.
    const auto now = std::chrono::steady_clock::now();
    // With a period of 700 ms and a watcher that comes back at 2300 for the tick due at 1400, this
    // tick is given at once; due_ goes to 2100, then to 2800, which is the next one. The period
    // must be above zero or the loop would not end.
    due_ += period_;
    while (due_ <= now) due_ += period_;
    return true;
  }

 private:
  std::chrono::nanoseconds period_;
  std::chrono::steady_clock::time_point due_;
};

}  // namespace

core::Rect liveLayout(const core::Rect& sel, const core::Rect& screen) {
  const double w = std::max(sel.W, static_cast<double>(kStripW));
  const double h = kStripH;
  // Centred on the region, then held inside the display: a region at X 1400, 40 wide, on a 1440
  // wide display gives 1400 - 160 = 1240, cut to 1440 - 360 - 8 = 1072. The left limit is applied
  // last, so it wins on a display too narrow for both margins.
  const double x = std::max(screen.X + 8, std::min(sel.X + (sel.W - w) / 2, screen.X + screen.W - w - 8));
  const double bottom = sel.Y + sel.H, screenBottom = screen.Y + screen.H;
  double y;
  // The 100 further down is the strip's 92 plus the gap of 8. On a 900 high display a region from
  // 800 to 860 would need 860 + 100 <= 892, so the strip goes above it, to 700. The last choice
  // may cover part of the region.
  if (bottom + 8 + h <= screenBottom - 8) y = bottom + 8;
  else if (sel.Y - 100 >= screen.Y + 8) y = sel.Y - 100;
  else y = screenBottom - 100;
  return {x, y, w, h};
}

void liveQuit::close() {
  {
    // Set under the mutex, so a waiter cannot read the flag as open and then miss the notification
    // before it sleeps.
    std::lock_guard lock(mu_);
    closed_ = true;
  }
  cv_.notify_all();
}

bool liveQuit::closed() const {
  std::lock_guard lock(mu_);
  return closed_;
}

bool liveQuit::waitUntil(std::chrono::steady_clock::time_point t) const {
  std::unique_lock lock(mu_);
  return cv_.wait_until(lock, t, [&] { return closed_; });
}

std::unique_ptr<liveTicker> steadyTicker(std::chrono::nanoseconds period) { return std::make_unique<steady>(period); }

std::string collapseSpace(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  bool space = false;
  for (std::size_t i = 0; i < s.size();) {
    const auto d = base::utf8::DecodeRune(s, i);
    if (base::IsSpace(d.rune)) {
      // A space is only remembered here and written before the next visible rune. Leading space is
      // forgotten because out is still empty, trailing space because no rune follows it.
      space = !out.empty();
    } else {
      if (space) out += ' ';
      space = false;
      out.append(s.substr(i, d.width));
    }
    i += d.width;
  }
  return out;
}

std::shared_ptr<liveView> newLiveView(liveHooks hooks) {
  auto v = std::make_shared<liveView>();
  v->hooks = std::move(hooks);
  // The view owns the window and the window owns these callbacks; a strong pointer in them would
  // keep both alive for good.
  std::weak_ptr<liveView> weak = v;
  ruvi::WindowOptions o;
  o.Width = static_cast<int>(kStripW);
  o.Height = static_cast<int>(kStripH);
  o.Hidden = true;
  o.Frameless = true;
  o.DisableShadow = true;
  o.AlwaysOnTop = true;
  o.Panel = true;
  o.Content = ui::View([weak](ui::Context& ctx) {
    if (auto s = weak.lock()) s->view(ctx);
  });
  v->win = ruvi::NewWindow(std::move(o));
  // Made once and reused: closing the strip stops live translation, unless the
  // application quits.
  v->win->OnClose([weak](ruvi::CloseEvent& e) {
    auto s = weak.lock();
    if (!s || quitting.load()) return;
    e.PreventDefault();
    s->stop();
  });
  if (v->hooks.prepare) v->hooks.prepare(v->win->NativeHandle());
  else platform::PreparePopup(v->win->NativeHandle());
  return v;
}

void liveView::start(const core::Rect& region) {
  stop();
  const ruvi::Display d = ruvi::Screen.DisplayNearestPoint(
      {static_cast<int>(region.X + region.W / 2), static_cast<int>(region.Y + region.H / 2)});
  sel = region;
  frame = liveLayout(region, {static_cast<double>(d.Bounds.X), static_cast<double>(d.Bounds.Y),
                              static_cast<double>(d.Bounds.Width), static_cast<double>(d.Bounds.Height)});
  source.clear();
  trText.clear();
  provider.clear();
  state = liveNone;
  paused.store(false);
  win->SetBounds({static_cast<int>(frame.X), static_cast<int>(frame.Y), static_cast<int>(frame.W),
                  static_cast<int>(frame.H)});
  win->SetOpacity(0.94);
  win->ShowInactive();
  visible = true;
  // A fresh signal for every run: an old watcher still busy with a shot keeps the old pointer,
  // which handOver no longer accepts. It must exist before the worker below captures it.
  quit = std::make_shared<liveQuit>();
  goWorker("live watcher", [self = shared_from_this(), r = sel, q = quit, mark = std::make_shared<workerMark>(workers)] {
    // The application's quit ends the watch as the view's own stop does.
    const base::Context life = ::zindrel::workers().context();
    // Taken off again after the watch, or the application's context would gather one callback for
    // every run.
    const auto onQuit = life.OnDone([q] { q->close(); });
    self->watch(r, q);
    life.RemoveCallback(onQuit);
  });
  refreshTray();
  base::Logf("[持续翻译] 开始：{{X:{} Y:{} W:{} H:{}}}", region.X, region.Y, region.W, region.H);
}

void liveView::refreshTray() {
  if (hooks.refreshTray) hooks.refreshTray();
  else app().refreshTray();
}

void liveView::stop() {
  if (!visible) return;
  visible = false;
  quit->close();
  if (cancel) {
    cancel();
    cancel = nullptr;
  }
  // Updates already queued by the running translation carry the old number and are ignored. The
  // watcher is not waited for here, since it may itself be waiting for the main thread in
  // handOver.
  gen++;
  win->Hide();
  refreshTray();
}

void liveView::watch(core::Rect region, std::shared_ptr<liveQuit> q) {
  auto ticker = hooks.ticks ? hooks.ticks(kTick) : steadyTicker(kTick);
  std::optional<platform::Shot> last;
  // Local to the run, so a new run sends its first text again. In a text of 100 characters, 15
  // changed ones make 0.85 and are held back; 16 make 0.84 and are sent.
  std::string lastSent;
  while (ticker->next(*q)) {
    if (paused.load()) continue;
    auto shot = hooks.grab ? hooks.grab(region) : platform::GrabScreen(region);
    if (!shot) {
      base::Logf("[持续翻译] 截屏失败：{}", shot.error().Message());
      continue;
    }
    if (last && shot->Same(*last)) continue;
    // Kept also when recognition fails, so the same pixels are not tried again.
    last = *shot;
    auto blocks =
        hooks.recognize ? hooks.recognize(*shot, region) : shot->Recognize(region, ::zindrel::workers().context());
    if (!blocks) continue;
    // An empty text leaves lastSent alone: a subtitle that vanishes and comes back unchanged is
    // not translated twice, and the strip keeps its translation meanwhile.
    const std::string text(base::TrimSpace(platform::BlocksText(*blocks)));
    // Compared with the last text sent, not the last one seen, so small changes add up.
    if (text.empty() || text == lastSent || core::Similarity(text, lastSent) >= kSimilar) continue;
    // The lambda borrows text and q by reference, which relies on onMain returning only after it
    // has run.
    ruvi::onMain([&] { handOver(text, q); });
    lastSent = text;
  }
}

void liveView::handOver(const std::string& text, const std::shared_ptr<liveQuit>& q) {
  // Checked on the main thread, where start and stop run too, so no stop can slip in between the
  // check and the translation. The pointer comparison catches a restart, when visible is true
  // again.
  if (visible && quit == q) translate(text);
}

void liveView::translate(const std::string& text) {
  const std::int64_t g = ++gen;
  if (cancel) {
    cancel();
    cancel = nullptr;
  }
  liveRequest req = hooks.translator ? hooks.translator(text) : liveRequest{};
  source = text;
  if (req.cached) {
    state = liveDone;
    trText = req.cached->text;
    provider = req.cached->provider;
    win->Invalidate();
    return;
  }
  state = livePending;  // the previous translation stays until the new one streams
  // Derived from the application's context, so quitting cancels the request as well as the
  // deadline or cancel does.
  auto [ctx, c] = ::zindrel::workers().context().WithTimeout(kTranslateDeadline);
  cancel = c;
  win->Invalidate();
  if (!req.run) return;
  // Applies a change on the main thread while this translation is still the current one.
  auto update = [w = weak_from_this(), win = std::weak_ptr<ruvi::Window>(win), g](std::function<void(liveView&)> change) {
    if (auto target = win.lock()) {
      // gen is a plain integer of the main thread, so it is compared inside the posted function
      // and not on the worker.
      target->Update([w, g, change = std::move(change)] {
        if (auto s = w.lock(); s && s->gen == g) change(*s);
      });
    }
  };
  goWorker("live translation", [ctx = ctx, run = std::move(req.run), update, mark = std::make_shared<workerMark>(workers)] {
    std::string acc;
    auto r = run(ctx, [&](std::string_view piece) {
      acc.append(piece);
      // Carries the whole text so far, not the piece, so each update simply replaces trText: the
      // pieces 门 and 开了 show as 门, then 门开了.
      update([t = acc](liveView& v) {
        v.state = liveStreaming;
        v.trText = t;
      });
    });
    if (r) {
      update([t = std::move(*r)](liveView& v) {
        v.state = liveDone;
        v.trText = t.text;
        v.provider = t.provider;
      });
      return;
    }
    const auto why = ctx.Err();
    // Running out of the 30 seconds is a different error and goes on to be shown as a failure.
    if (why && why->Is(base::ErrCanceled)) return;  // a newer text or a stop
    update([msg = r.error().Message()](liveView& v) {
      v.state = liveFailed;
      v.trText = msg;
    });
  });
}

std::pair<std::string, ui::Color> liveView::mainLine() const {
  if (paused.load()) return {"已暂停", kDimWhite};
  if (state == liveFailed) return {"翻译失败：" + cutRunes(trText, kErrorRunes), kErrorRed};
  if (!trText.empty()) return {trText, ui::RGB(255, 255, 255)};
  if (source.empty()) return {"等待区域里出现文字…", kDimWhite};
  return {"正在翻译…", kDimWhite};
}

void liveView::view(ui::Context& ctx) {
  ctx.Root().Background(ui::RGB(22, 22, 24));
  ui::Row(ctx).Fill().Padding(10, 12, 10, 16).Gap(10).AlignItems(ui::AlignCenter).DragWindow().Children([&] {
    ui::Column(ctx).Grow(1).MinWidth(0).Gap(4).Justify(ui::AlignCenter).Children([&] {
      const auto [text, color] = mainLine();
      // Line breaks become spaces first, so they do not use up the two lines the strip has room
      // for.
      ui::Text(ctx, collapseSpace(text))
          .FontSize(17)
          .FontWeight(500)
          .MaxLines(2)
          .TextAlign(ui::AlignCenter)
          .TextColor(color);
      if (!source.empty() && !paused.load()) {
        ui::Text(ctx, collapseSpace(source))
            .FontSize(11.5f)
            .TextColor(ui::RGBA(255, 255, 255, 128))
            .SingleLine()
            .TextAlign(ui::AlignCenter);
      }
    });
    ui::Column(ctx).Gap(4).Children([&] {
      if (liveButton(ctx, "pause", paused.load() ? "继续" : "暂停")) {
        bool was = paused.load();
        while (!paused.compare_exchange_weak(was, !was)) {
        }
        ctx.Invalidate();
      }
      if (liveButton(ctx, "stop", "停止")) {
        // The stop is handed to Update rather than called here, in the middle of the pass that
        // builds this window's content.
        win->Update([w = weak_from_this()] {
          if (auto s = w.lock()) s->stop();
        });
      }
    });
  });
}

bool liveButton(ui::Context& ctx, std::string_view key, std::string_view label) {
  ctx.Key(key);
  ui::Element b = ui::ButtonBase(ctx).Height(22).PaddingX(9).Radius(5).Label(label);
  b = buttonFX(b, ui::RGBA(255, 255, 255, 26), ui::RGBA(255, 255, 255, 51));
  b.Children([&] { ui::Text(ctx, label).FontSize(11.5f).TextColor(ui::RGBA(255, 255, 255, 217)).SingleLine(); });
  return b.Clicked();
}

}  // namespace zindrel

namespace zindrel {

liveRequest zindrel::liveRequestFor(const std::string& text) const {
  const ::zindrel::translator t = translator();
  auto [src, tgt] = core::TranslateLangs(text, snapshot().first.TargetLang);
  const core::TranslateRequest req{text, "", src, tgt};
  liveRequest out;
  if (auto hit = t.cached(req)) {
    out.cached = liveTranslation{hit->text, hit->provider};
    return out;
  }
  // Runs later on a worker, so it takes its own copies of the translator and the request instead
  // of reading settings there.
  out.run = [t, req](const base::Context& ctx,
                     const std::function<void(std::string_view)>& piece) -> base::Result<liveTranslation> {
    // The text received so far comes back beside the error, which lets a stream that broke off
    // still count as a result.
    auto [r, st] = t.run(ctx, piece, req);
    // A stream cut after some text is the translation as it arrived (never cached).
    if (!st && !keepsPartial(st, !r.text.empty())) return base::Fail(st.error());
    return liveTranslation{std::move(r.text), std::move(r.provider)};
  };
  return out;
}

}  // namespace zindrel
