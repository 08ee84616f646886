// The Context operations a view uses beside the builders: what it asks about the
// window and the frame, what it changes for the pass (theme, animation, timers,
// shortcuts) and the window services it reaches. Each takes the build context
// first; without one (outside a frame, after the window closed) it changes
// nothing and answers the zero value. A window-wide Shortcut is dead while a modal
// is open outside its content and in inert content; like those of elements and
// overlays, it registers through engine::takeShortcut.
#include "base/log.hpp"
#include "ruvi/ui/core/engine.hpp"

namespace ruvi::ui {

namespace {

// Enough for any real tree; stops a walk over attachments that form a loop.
constexpr int maxModalSteps = 10000;

// Whether the walk from n up through attachments (first) and parents meets the
// element with id modal.
bool insideModal(const node* n, uint64_t modal) {
  for (int i = 0; n && i < maxModalSteps; i++) {
    if (n->id == modal) return true;
    n = n->popover ? n->popover : n->parent;
  }
  return false;
}

}  // namespace

void Context::After(timePoint::duration d) const {
  if (context* c = build()) rt->scheduleAt(c->now + d);
}

void Context::AnimationFrame() const {
  if (build()) rt->animating = true;
}

void Context::Announce(std::string_view message) const {
  context* c = build();
  if (!c || message.empty() || c->inert) return;
  rt->announcements.emplace_back(message);
}

void Context::DisableAnimations() const {
  if (build()) rt->instantFrame = rt->frame;
}

std::string Context::Locale() const { return build() ? rt->lang : std::string{}; }

platform::Modifiers Context::Modifiers() const { return build() ? rt->mods : 0; }

timePoint Context::Now() const {
  context* c = build();
  return c ? c->now : timePoint{};
}

void Context::OpenURL(const std::string& url) const {
  if (build()) rt->host->openURL(url, nullptr);
}

void Context::OpenURLThen(const std::string& url, std::function<void(std::optional<base::Error>)> done) const {
  if (!done) {
    OpenURL(url);
    return;
  }
  if (!build()) return;
  // The host may answer after the window closed or the engine was dropped: the
  // frame is asked for only while the window is open.
  rt->host->openURL(url, [owner = rt->owner, done = std::move(done)](std::optional<base::Error> err) {
    done(std::move(err));
    std::shared_ptr<engine> e = owner.lock();
    if (e && !e->closed.load(std::memory_order_acquire)) e->requestFrame();
  });
}

ui::Preferences Context::Preferences() const { return build() ? rt->preferences() : ui::Preferences{}; }

std::string Context::ReadClipboard() const { return build() ? rt->host->readClipboard() : std::string{}; }

i18n::Region Context::Region() const { return build() ? rt->host->region() : i18n::Region{}; }

Element Context::Root() const {
  context* c = build();
  return c ? rt->wrapElement(c->root) : Element{};
}

ui::Router* Context::Router() const {
  context* c = build();
  return c ? c->router : nullptr;
}

void Context::SetTheme(ui::Theme* t) const {
  if (!t) base::Fatal("ui: SetTheme needs a theme");
  context* c = build();
  if (!c) return;
  c->theme = t;
  node* r = c->root;
  r->bg = t->Background;
  r->ts.color = t->Text;
  r->ts.size = t->FontSize;
  r->tsNames.family = t->Font;
}

bool Context::Shortcut(platform::Modifiers mods, platform::Key key) const {
  if (!build()) return false;
  rt->finalizeInputs(false);
  context* c = build();  // the inputs' callbacks may have closed the window
  if (!c) return false;
  if (rt->modal != 0 && !insideModal(c->parent, rt->modal)) return false;
  if (c->inert) return false;
  return rt->takeShortcut({0, mods, key, false, 0, false});
}

std::pair<float, float> Context::Size() const {
  context* c = build();
  return c ? std::pair{c->w, c->h} : std::pair{0.0f, 0.0f};
}

ui::Theme* Context::Theme() const {
  context* c = build();
  return c ? c->theme : nullptr;
}

ui::TitleBar Context::TitleBar() const {
  context* c = build();
  return c ? c->titleBar : ui::TitleBar{};
}

bool Context::Vibrancy() const {
  context* c = build();
  return c && c->vibrancy;
}

void Context::WriteClipboard(const std::string& text) const {
  if (build()) rt->host->writeClipboard(text);
}

}  // namespace ruvi::ui
