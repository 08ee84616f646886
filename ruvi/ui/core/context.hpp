#pragma once
// The build state of a window's passes (context) with the records a pass collects
// (transitions, dividers, value inputs, actions, focus members, toasts), and
// Context, the handle a view function gets.
#include "ruvi/ui/core/element.hpp"
#include "ruvi/ui/core/owned.hpp"

namespace ruvi::ui {

// The transition requests of a pass (transition.hpp), made and freed by the
// transition code (owned.hpp).
struct transitionUses;
transitionUses* newRecord(transitionUses*);
void deleteRecord(transitionUses*) noexcept;

// A Dividers request of this pass.
struct divider {
  node* e = nullptr;
  float width = 0;
  Color color;
};

// A value input registered by a builder, and an action to run after it.
struct valueInput {
  node* n = nullptr;
  int32_t building = 0;
};
struct inputAction {
  ui::node* node = nullptr;
  std::function<void()> fn;
  int32_t building = 0;
};

// A recorded click, change, submit or shortcut callback of this pass.
struct action {
  Element e;
  uint8_t kind = 0;  // 0 click, 1 change, 2 submit, 3 element shortcut, 4 window shortcut, 5 handle shortcut
  platform::Modifiers mods = 0;
  platform::Key key = platform::KeyNone;
  std::function<void()> fn;
  bool ready = false;
  // Kind 5, a shortcut on a handle: the handle and the window it is looked up in.
  std::shared_ptr<handleState> handle;
  std::shared_ptr<Context> window;
};

// A focus binding: the elements that stand for values of one bound variable.
struct focusMember {
  std::any value;
  Element element;
  uint64_t id = 0;
};
// The operations of one bound type over its type-erased values.
struct focusOps {
  const std::type_info* type = nullptr;
  std::any (*read)(const std::any& field) = nullptr;
  void (*write)(const std::any& field, const std::any& v) = nullptr;
  bool (*equal)(const std::any& a, const std::any& b) = nullptr;
  std::any (*zero)() = nullptr;
};
template <class T>
inline const focusOps focusOpsOf = {
    &typeid(T),
    [](const std::any& f) { return std::any(*std::any_cast<T*>(f)); },
    [](const std::any& f, const std::any& v) { *std::any_cast<T*>(f) = std::any_cast<const T&>(v); },
    [](const std::any& a, const std::any& b) {
      return static_cast<bool>(std::any_cast<const T&>(a) == std::any_cast<const T&>(b));
    },
    [] { return std::any(T{}); },
};
struct focusField {
  std::any field, zero, last, wanted;
  const focusOps* ops = nullptr;
  bool pending = false;
  std::vector<focusMember> members, committed;
};

// A short, self-dismissing notice raised by a view (toast.cpp).
struct Toast {
  std::string ID;  // empty: one is assigned
  std::string Title, Description;
  std::string Type;                     // for the application; not drawn
  std::chrono::nanoseconds Timeout{0};  // 0: 4 s; negative: never expires
  std::string Action;                   // the button's label; empty: no button
  std::function<void()> OnAction, OnClose;
  std::any Data;
  // The life time; zero when the toast never expires.
  std::chrono::nanoseconds life() const;
};
// The engine's record of a live toast: its element key survives replacement;
// spent is the age counted before the clock last (re)started at at.
struct toast {
  ui::Toast t;
  uint64_t key = 0;
  std::chrono::nanoseconds spent{0};
  timePoint at{};
};

// The build state of a window's passes.
struct context {
  engine* rt = nullptr;
  node* parent = nullptr;  // where the next element is appended
  node* root = nullptr;
  nodeBlocks chunks;
  int used = 0;   // records handed out in this pass
  int dirty = 0;  // records below this, at used and above, hold older data
  Theme* theme = nullptr;
  timePoint now{};
  float w = 0, h = 0;
  TitleBar titleBar;
  bool vibrancy = false;
  node* overlay = nullptr;
  ui::Key nextKey;  // Context.Key's key for the next element
  bool keySet = false;
  treeBuild* tree = nullptr;
  uint8_t buttons = 0;  // the stock button style; 0 standard
  formBuild* form = nullptr;
  accordionBuild* accordion = nullptr;
  checkGroup* checks = nullptr;
  rowBuild* row = nullptr;
  sidebarBuild* sidebar = nullptr;
  std::vector<node*> reveal;
  Router* router = nullptr;
  int routers = 0;
  bool inert = false;
  nodeBlocks spare;  // the second set, kept while exit ghosts reference it
  int spareDirty = 0;
  owned<transitionUses> transitionsKept = makeRecord<transitionUses>();
  owned<transitionUses> sortedUsesKept = makeRecord<transitionUses>();
  transitionUses& transitions = *transitionsKept;
  std::vector<divider> dividers;
  transitionUses& sortedUses = *sortedUsesKept;
  std::vector<int> depthStarts;

  // Toasts (toast.cpp); see Context.
  void Toast(std::string_view text);
  void ToastAction(std::string_view text, std::string_view action, std::function<void()> fn);
  std::string AddToast(ui::Toast t);
  void CloseToast(std::string_view id);

  // A fresh record.
  node* alloc();
  // Forgets the transition requests of the last pass (transition.cpp).
  void forgetTransitions();
  // Starts a pass.
  void reset(timePoint now, float w, float h);
  // Appends a new element under the current parent.
  node* newElement(uint8_t kind);
  // The overlay layer's root of this pass.
  node* overlayRoot();
  // Ends a frame's building: trims both block sets.
  void finish();
  // Gives n the id of key k under its parent, with the state of that id.
  void rekey(node* n, const ui::Key& k);
  // The direction of the current parent element.
  ui::Direction Direction() const { return parent && (parent->dir & dirRTL) ? RTL : LTR; }
  // The size of runs laid out at most width wide.
  std::pair<float, float> MeasureText(float width, const std::vector<Span>& runs);
  // Runs fn with n as the current parent.
  template <class F>
  node* children(node* n, F&& fn) {
    node* saved = parent;
    parent = n;
    fn();
    parent = saved;
    if (n->kind == kindText && n->first) n->inlineText();
    return n;
  }
};

using viewFunc = std::function<void(Context&)>;

// The view-facing handle of a window's build: the same object in every pass.
class Context {
 public:
  // Inside a frame of a live engine.
  bool Valid() const;
  // The key of the next element built (inside a frame).
  Context& Key(const ui::Key& k);
  // The window's thread-safe services.
  ui::Services Services() const { return services; }
  // Asks for a new frame; any thread, also outside frames.
  void Invalidate() const { services.Invalidate(); }
  // The direction of the current parent element; LTR outside a frame.
  ui::Direction Direction() const;
  // The size of runs laid out at most width wide; 0, 0 outside a frame.
  std::pair<float, float> MeasureText(float width, const std::vector<Span>& runs) const;

  // Context operations (context.cpp). Each works inside a frame of an open
  // window; elsewhere it changes nothing and answers the zero value.
  // A frame at the pass time plus d.
  void After(timePoint::duration d) const;
  // Another frame follows this one.
  void AnimationFrame() const;
  // Queues a message for assistive technology; empty messages and inert content
  // queue nothing.
  void Announce(std::string_view message) const;
  // This frame reaches every animation target at once.
  void DisableAnimations() const;
  bool Focused(const Handle& h) const;
  bool FocusWithin(const Handle& h) const;
  // The host's locale read at the start of this pass.
  std::string Locale() const;
  // The modifier keys held at the last input event.
  platform::Modifiers Modifiers() const;
  // The frame's time, the same in every pass of a frame.
  timePoint Now() const;
  void OpenURL(const std::string& url) const;
  // Opens url and calls done with the outcome (none on success); a frame follows.
  void OpenURLThen(const std::string& url, std::function<void(std::optional<base::Error>)> done) const;
  ui::Preferences Preferences() const;
  std::string ReadClipboard() const;
  i18n::Region Region() const;
  // The handle's element when it was built in this pass.
  Element Resolve(const Handle& h) const;
  Element Root() const;
  // The in-window router whose page is being built.
  ui::Router* Router() const;
  // The theme for the rest of this pass; it must outlive the pass. The root takes
  // its background and text.
  void SetTheme(ui::Theme* t) const;
  // Registers a window-wide shortcut; true in the later pass that takes its press.
  // Dead outside an open modal and in content kept but not shown.
  bool Shortcut(platform::Modifiers mods, platform::Key key) const;
  // Runs fn after the pass when the shortcut's press arrives: a window shortcut at
  // the top level, the shortcut of the enclosing element inside an element's children.
  void OnShortcut(platform::Modifiers mods, platform::Key key, std::function<void()> fn) const;
  // Toasts of the window (toast.cpp): a toast of text (showing the same text
  // again restarts it), one with an action button living 8 s, any toast (its
  // id answered, "" outside a frame), and closing one by id or all with "".
  void Toast(std::string_view text) const;
  void ToastAction(std::string_view text, std::string_view action, std::function<void()> fn) const;
  std::string AddToast(ui::Toast t) const;
  void CloseToast(std::string_view id) const;
  std::pair<float, float> Size() const;
  ui::Theme* Theme() const;
  ui::TitleBar TitleBar() const;
  bool Vibrancy() const;
  void WriteClipboard(const std::string& text) const;

  engine* runtime() const;
  // The build context while a frame runs, else none.
  context* build() const;

  engine* rt = nullptr;
  ui::Services services;
};

}  // namespace ruvi::ui
