// Toasts: short notices a view raises through its context, queued per window,
// drawn at most three at a time near the bottom of the overlay layer, fading in
// and out, paused while the user looks at them; and the overlay layer's builder.
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "ruvi/ui/core/builders.hpp"
#include "ruvi/ui/widgets/controls.hpp"

namespace ruvi::ui {

namespace {

using std::chrono::nanoseconds;
using namespace std::chrono_literals;

constexpr nanoseconds defaultLife = 4s;
constexpr nanoseconds fadeTime = 200ms;
constexpr size_t shownToasts = 3;

// Runs the close callbacks of removed toasts, oldest first, after the list was
// stored, so that they may add or close toasts themselves.
void runClosed(std::vector<std::function<void()>>& closed) {
  for (auto& fn : closed)
    if (fn) fn();
}

}  // namespace

// Turns the Timeout setting into a lifetime: a positive one is kept, zero means the default of 4
// s, and a negative one becomes zero, which callers read as "never expires".
nanoseconds Toast::life() const {
  if (Timeout > nanoseconds{0}) return Timeout;
  return Timeout == nanoseconds{0} ? defaultLife : nanoseconds{0};
}

// The age is the time banked in spent plus, while the clocks run, the time since at. During a
// pause at is stale, so only spent counts.
nanoseconds engine::toastAge(const toast& t, timePoint now) const {
  if (toastsPaused) return t.spent;
  return t.spent + std::chrono::duration_cast<nanoseconds>(now - t.at);
}

// Acts on a change of state only. A second pause would bank the same stretch twice, and a second
// resume would move at forward and lose running time. For example, a toast raised at 0 and paused
// at 100 ms has spent = 100 ms; resumed an hour later, it is still 100 ms old.
void engine::pauseToasts(bool paused, timePoint now) {
  if (paused == toastsPaused) return;
  for (toast& t : toasts) {
    if (paused)
      t.spent += std::chrono::duration_cast<nanoseconds>(now - t.at);
    else
      t.at = now;
  }
  toastsPaused = paused;
}

// ---- the build context's toast methods ----

std::string context::AddToast(ui::Toast t) {
  // The counter moves on for each call, also when the caller gave an ID or a toast is replaced, so
  // generated ids may have gaps: "toast-1", an own one, then "toast-3".
  const uint64_t key = ++rt->nextToast;
  if (t.ID.empty()) t.ID = "toast-" + std::to_string(key);
  std::string id = t.ID;
  // An inert build queues the toast but announces nothing.
  if (!inert) {
    if (!t.Title.empty()) rt->announcements.emplace_back(t.Title);
    if (!t.Description.empty()) rt->announcements.emplace_back(t.Description);
  }
  auto same = std::find_if(rt->toasts.begin(), rt->toasts.end(), [&](const toast& x) { return x.t.ID == id; });
  if (same != rt->toasts.end()) {
    // In place and with its old key: the element keeps its identity and its
    // place in the stack; only the clock restarts.
    same->t = std::move(t);
    same->spent = nanoseconds{0};
    same->at = now;
  } else {
    rt->toasts.push_back({std::move(t), key, nanoseconds{0}, now});
  }
  if (!rt->inFrame) rt->requestFrame();
  return id;
}

void context::Toast(std::string_view text) {
  // The text doubles as the ID, so raising the same text again restarts the toast already queued
  // instead of stacking a copy.
  AddToast(ui::Toast{.ID = std::string(text), .Title = std::string(text)});
}

void context::ToastAction(std::string_view text, std::string_view action, std::function<void()> fn) {
  AddToast(ui::Toast{.ID = std::string(text),
                     .Title = std::string(text),
                     .Timeout = 2 * defaultLife,
                     .Action = std::string(action),
                     .OnAction = std::move(fn)});
}

void context::CloseToast(std::string_view id) {
  // An empty id closes all toasts. The callbacks are moved out first and run only once the
  // shortened list is stored, because a callback may change that list.
  std::vector<std::function<void()>> closed;
  std::vector<toast> kept;
  kept.reserve(rt->toasts.size());
  for (toast& t : rt->toasts) {
    if (id.empty() || t.t.ID == id)
      closed.push_back(std::move(t.t.OnClose));
    else
      kept.push_back(std::move(t));
  }
  rt->toasts = std::move(kept);
  rt->consumed = true;
  if (!rt->inFrame) rt->requestFrame();
  runClosed(closed);
}

// ---- the view's forms ----

void Context::Toast(std::string_view text) const {
  // These forms do nothing without a build context or once the window is closed; AddToast then
  // returns an empty id.
  if (context* c = build(); c && !rt->closed) c->Toast(text);
}
void Context::ToastAction(std::string_view text, std::string_view action, std::function<void()> fn) const {
  if (context* c = build(); c && !rt->closed) c->ToastAction(text, action, std::move(fn));
}
std::string Context::AddToast(ui::Toast t) const {
  context* c = build();
  return c && !rt->closed ? c->AddToast(std::move(t)) : std::string{};
}
void Context::CloseToast(std::string_view id) const {
  if (context* c = build(); c && !rt->closed) c->CloseToast(id);
}

// ---- the overlay layer ----

void coreOverlay(context& c, const std::function<void()>& body) {
  node* saved = c.parent;
  node* root = c.overlayRoot();
  // The overlay root is shared by the calls, so its direction and the context's parent are put
  // back at the end.
  const uint8_t savedDir = root->dir;
  // Inherited, not explicit: the content follows where it was declared.
  root->dir = (saved && (saved->dir & dirRTL)) ? dirRTL : 0;
  // Marks where this body's elements begin, so that the loop below skips those of earlier calls.
  node* before = root->last;
  c.parent = root;
  if (body) body();
  engine* e = c.rt;
  // An element that first appears in this frame is linked to whatever had focus at that moment.
  // try_emplace keeps an entry that is already there.
  if (!c.inert && e->focused != 0)
    for (node* n = before ? before->next : root->first; n; n = n->next)
      if (n->st && n->st->born == e->frame) e->openers.try_emplace(n->id, e->focused);
  root->dir = savedDir;
  c.parent = saved;
}

// ---- the toast layer ----

node* toastViewport(context& c, const std::function<void(node*, const std::vector<ui::Toast>&)>& render) {
  engine* e = c.rt;
  // Only the first call in a pass does the work. If a view draws its own viewport before
  // buildToasts runs, the call from there returns null and draws nothing.
  if (e->toastFrame == e->frame && e->toastPass == e->pass) return nullptr;
  e->toastFrame = e->frame;
  e->toastPass = e->pass;

  // Toasts age and expire whether they are shown or not.
  std::vector<std::function<void()>> closed;
  // A toast goes as soon as its age equals its life. While paused, ages stand still, so nothing
  // more expires.
  std::erase_if(e->toasts, [&](toast& t) {
    const nanoseconds life = t.t.life();
    if (life <= nanoseconds{0} || e->toastAge(t, c.now) < life) return false;
    closed.push_back(std::move(t.t.OnClose));
    return true;
  });
  // Runs before the test for an empty list, so a toast raised by a close callback is still shown
  // in this pass.
  runClosed(closed);
  if (e->toasts.empty()) {
    e->toastsPaused = false;
    return nullptr;
  }

  e->toastList.clear();
  // The newest three are at the end: with five queued, from is 2. The comparison also keeps the
  // unsigned subtraction from wrapping when fewer are queued.
  const size_t from = e->toasts.size() > shownToasts ? e->toasts.size() - shownToasts : 0;
  for (size_t i = from; i < e->toasts.size(); i++) e->toastList.push_back(e->toasts[i].t);

  node* layer = nullptr;
  coreOverlay(c, [&] {
    // A fixed key keeps the layer the same element from frame to frame, which its hover and focus
    // checks below depend on.
    c.nextKey = ui::Key(std::string_view("ruvi.toasts"));
    c.keySet = true;
    layer = c.newElement(kindBox);
  });
  layer->Absolute();
  layer->Top(0);
  layer->Left(0);
  layer->Right(0);
  layer->Bottom(0);
  layer->Justify(AlignEnd);
  layer->PassThrough();

  // Decided before the toasts are rendered, since coreToastBase and the fades read ages that
  // depend on the pause state.
  const bool paused = layer->Hovered() || layer->FocusWithin() || !e->windowFocus();
  e->pauseToasts(paused, c.now);

  const std::vector<ui::Toast> shown = e->toastList;  // render may add or close toasts
  c.children(layer, [&] {
    if (render) render(layer, shown);
  });

  // Asks for a frame when the next toast expires, counting the queued ones that are not drawn too.
  // Zero in soonest means none found yet. A paused queue needs no wake-up, as nothing ages.
  if (!e->toastsPaused) {
    nanoseconds soonest{0};
    for (const toast& t : e->toasts) {
      const nanoseconds life = t.t.life();
      if (life <= nanoseconds{0}) continue;
      const nanoseconds left = life - e->toastAge(t, c.now);
      if (soonest == nanoseconds{0} || left < soonest) soonest = left;
    }
    if (soonest > nanoseconds{0}) e->scheduleAt(c.now + soonest);
  }
  return layer;
}

toastParts coreToastBase(context& c, std::string_view id) {
  engine* e = c.rt;
  toastParts p{.c = &c, .id = std::string(id)};
  auto it = std::find_if(e->toasts.begin(), e->toasts.end(), [&](const toast& t) { return t.t.ID == id; });
  // Keyed by the toast's number rather than its id, so a replaced toast keeps its element. A
  // remaining time of zero stands for a toast that never expires.
  if (it != e->toasts.end()) {
    p.age = e->toastAge(*it, c.now);
    const nanoseconds life = it->t.life();
    p.remaining = life > nanoseconds{0} ? life - p.age : nanoseconds{0};
    c.nextKey = ui::Key(it->key);
  } else {
    c.nextKey = ui::Key(std::string(id));
  }
  c.keySet = true;
  node* n = c.newElement(kindBox);
  n->role = storedRole(platform::AccessRole::Status);
  n->flags |= flagHover;
  p.e = n;
  // This shortens the queue while the toasts are being rendered, which is why toastViewport hands
  // out a copy of the list.
  if (n->Shortcut(0, platform::KeyEscape)) c.CloseToast(id);
  return p;
}

node* toastParts::ActionButton() const {
  node* b = coreButtonBase(*c);
  if (b->Clicked()) {
    engine* e = c->rt;
    // Looked up by id at the click, because the toast may have left the queue by then.
    auto it = std::find_if(e->toasts.begin(), e->toasts.end(), [&](const toast& t) { return t.t.ID == id; });
    if (it != e->toasts.end() && it->t.OnAction) {
      // The copy keeps the function alive while it runs: the action may itself add or close toasts
      // and so move or destroy the stored one.
      const std::function<void()> fn = it->t.OnAction;
      fn();
    }
    c->CloseToast(id);
  }
  return b;
}

void engine::buildToasts(context& c) {
  const Theme& t = controlTheme(c);
  const auto [bg, fg] = t.inverse();
  // Passed by reference: a frame without toasts allocates nothing for it.
  const auto render = [&](node* layer, const std::vector<ui::Toast>& shown) {
    // Replaces the zero bottom edge set by toastViewport, which leaves a gap under the stack.
    layer->Bottom(t.Space(6));
    layer->AlignItems(AlignCenter);
    layer->Gap(t.Space(2));
    for (const ui::Toast& item : shown) {
      toastParts p = coreToastBase(c, item.ID);
      node* n = p.e;
      n->Row();
      n->AlignItems(AlignCenter);
      n->Gap(t.Space(4));
      n->Padding(t.Space(2.5f), t.Space(4));
      n->Radius(t.Space(2));
      n->MaxWidth(c.w - t.Space(12));
      n->Background(bg);
      n->TextColor(fg);
      n->Shadow(0, 6, 20, 0, RGBA(0, 0, 0, 64));

      float opacity = 1;
      // Paused toasts are drawn at full opacity, even in the middle of a fade. Otherwise an age of
      // 50 ms gives 50 / 200 = 0.25, and 50 ms remaining gives the same on the way out.
      if (!toastsPaused) {
        const bool ends = item.life() > std::chrono::nanoseconds{0};
        if (p.age < fadeTime) {
          opacity = static_cast<float>(p.age.count()) / static_cast<float>(fadeTime.count());
          animating = true;
        } else if (ends && p.remaining > std::chrono::nanoseconds{0} && p.remaining < fadeTime) {
          opacity = static_cast<float>(p.remaining.count()) / static_cast<float>(fadeTime.count());
          animating = true;
        } else if (ends && p.remaining > fadeTime) {
          // Between the fades no frames are needed, so one wake-up is set for the start of the
          // fade-out: at an age of 1.1 s of 4 s, 2.9 s remain and it comes in 2.7 s.
          scheduleAt(c.now + (p.remaining - fadeTime));
        }
      }
      n->Opacity(std::clamp(opacity, 0.0f, 1.0f));

      c.children(n, [&] {
        if (item.Description.empty()) {
          coreText(c, item.Title);
        } else {
          node* col = c.newElement(kindBox);
          col->Shrink(1);
          col->Gap(t.Space(0.5f));
          c.children(col, [&] {
            coreText(c, item.Title)->FontWeight(600);
            coreText(c, item.Description)->TextColor(fg.Alpha(0.75f));
          });
        }
        if (!item.Action.empty()) {
          node* b = p.ActionButton();
          b->Padding(t.Space(1), t.Space(2.5f));
          b->Radius(t.Radius);
          b->TextColor(t.Accent.Mix(fg, 0.35f));
          b->FontWeight(600);
          // Takes fg by value, since the node keeps this function beyond the current scope.
          b->styleFn = [fg](node* x) {
            if (x->Hovered()) x->bg = fg.Alpha(0.12f);
          };
          c.children(b, [&] { coreText(c, item.Action); });
        }
      });
    }
  };
  toastViewport(c, std::ref(render));
}

}  // namespace ruvi::ui
