// The pressable stock controls: the plain button base, the standard and primary
// text buttons, and the toggles bound to a boolean (checkbox and switch); also the
// Step setting (accessibility step, and a slider's step).
//
// Hover and press looks are style functions run when the element is painted, so
// they follow the input of the last pass without the view asking for them.
#include <algorithm>
#include <chrono>

#include "base/log.hpp"
#include "ruvi/ui/core/builders.hpp"
#include "ruvi/ui/paint/paint.hpp"
#include "ruvi/ui/widgets/controls.hpp"
#include "ruvi/ui/core/value_inputs.hpp"
#include "ruvi/ui/motion/motion.hpp"
#include "ruvi/ui/paint/path.hpp"

namespace ruvi::ui {

const Theme& controlTheme(const context& c) {
  static const Theme none;
  return c.theme ? *c.theme : none;
}

namespace {

// The knob's tween: a switch moved by a click or by the program slides over it.
constexpr auto knobTime = std::chrono::milliseconds(140);

}  // namespace

node* coreButtonBase(context& c) {
  node* n = rowDefaults(c.newElement(kindBox));
  n->justify = AlignCenter;
  n->align = AlignCenter;
  n->flags |= flagClickable | flagFocusable | flagHover;
  n->shrink = 0;
  return n;
}

namespace {

// A text button's colours: at rest, hovered, pressed, its text and its border
// (none: zero alpha).
struct buttonColors {
  Color base, hover, pressed, text, border;
};

buttonColors colorsOf(const Theme& t, bool primary, uint8_t style) {
  if (primary) return {t.Accent, t.AccentHover, t.AccentPressed, t.AccentText, {}};
  if (style == buttonsPlain || style == buttonsSegment) return {{}, t.SurfaceHover, t.SurfacePressed, t.Text, {}};
  return {t.Surface, t.SurfaceHover, t.SurfacePressed, t.Text, t.Border};
}

}  // namespace

void styleButton(context& c, node* n, bool primary) {
  const Theme& t = controlTheme(c);
  const uint8_t style = primary ? uint8_t{buttonsStandard} : c.buttons;
  n->Padding(t.Space(1.5f), t.Space(3.5f));
  n->Gap(t.Space(1.5f));
  float radius = t.Radius;
  if (style == buttonsPlain) {
    n->Padding(t.Space(1.5f), t.Space(2.5f));
  } else if (style == buttonsSegment) {
    n->Padding(t.Space(1.5f), t.Space(3));
    radius = std::max(t.Radius - t.Space(0.5f), 0.0f);
    n->segment = true;
  }
  const buttonColors k = colorsOf(t, primary, style);
  n->Radius(radius);
  n->Background(k.base);
  n->TextColor(k.text);
  if (k.border.A > 0) n->Border(1, k.border);
  // The colours are looked up again when painting, from the same pass's theme,
  // so the function keeps two bytes and needs no storage of its own.
  n->styleFn = [primary, style](node* e) {
    const buttonColors k = colorsOf(controlTheme(*e->c), primary, style);
    // A background the view chose after building is the view's to keep.
    if (!(e->bg == k.base) || e->fill != 0 || !e->enabled()) return;
    if (e->Pressed())
      e->bg = k.pressed;
    else if (e->Hovered())
      e->bg = k.hover;
  };
}

node* button(context& c, std::string_view label, bool primary) {
  node* n = coreButtonBase(c);
  styleButton(c, n, primary);
  if (!label.empty())
    n->Children([&] {
      node* t = c.newElement(kindText);
      t->text.assign(label);
      t->SingleLine()->MaxLines(1);
    });
  return n;
}

node* toggle(context& c, bool* value, uint8_t role, std::string_view widget) {
  if (!value) base::Fatalf("ui: {} needs a bool to bind, not a null pointer", widget);
  node* n = rowDefaults(c.newElement(kindBox));
  n->flags |= flagClickable | flagFocusable | flagHover | flagToggle;
  n->shrink = 0;
  n->widget.assign(widget);
  n->role = role;
  // The box keeps pointing at the variable of the latest pass, so input applied
  // later in this pass writes what the view passed this time.
  if (n->st) valueBinding<bool*>(n->st) = value;
  if (!n->valueInput) addValueInput(n, toggleInput);
  n->checked = *value ? 2 : 1;
  return n;
}

node* coreCheckboxBase(context& c, bool* value) {
  if (c.checks && value) c.checks->boxes.push_back(value);
  return toggle(c, value, storedRole(platform::AccessRole::CheckBox), "Checkbox");
}

Path checkPath(Rect r) {
  Path p;
  p.MoveTo(r.X + 0.22f * r.W, r.Y + 0.52f * r.H);
  p.LineTo(r.X + 0.42f * r.W, r.Y + 0.71f * r.H);
  p.LineTo(r.X + 0.78f * r.W, r.Y + 0.31f * r.H);
  return p;
}

node* coreCheckbox(context& c, bool* value, std::string_view label) {
  node* row = coreCheckboxBase(c, value);
  const Theme& t = controlTheme(c);
  row->Gap(t.Space(2));
  row->FocusRing(false);  // the ring goes around the box
  const bool checked = *value;
  row->Children([&] {
    node* box = c.newElement(kindBox);
    box->Size(t.Space(4), t.Space(4));
    box->Radius(t.Space(1));
    box->shrink = 0;
    if (checked) {
      box->Background(t.Accent);
    } else {
      box->Background(t.Background);
      box->Border(1, t.Border.Mix(t.Text, 0.25f));
      box->styleFn = [row](node* b) {
        if (row->Hovered()) b->borderC = controlTheme(*b->c).Accent;
      };
    }
    box->DrawOver([row, box](Painter& p, Rect r) {
      if (row->checked == 2) {
        const Theme& th = controlTheme(*box->c);
        p.StrokePath(checkPath(r), th.Space(0.5f), th.AccentText);
      }
      if (row->FocusVisible()) p.FocusRing(r, box->radius);
    });
    if (!label.empty()) {
      node* text = c.newElement(kindText);
      text->text.assign(label);
    }
  });
  return row;
}

node* coreSwitch(context& c, bool* value) {
  node* n = toggle(c, value, storedRole(platform::AccessRole::Switch), "Switch");
  const Theme& t = controlTheme(c);
  n->Size(t.Space(9), t.Space(5));
  n->Radius(t.Space(2.5f));
  static const ui::Key knob{"knob"};
  const float at = n->AnimateTo(knob, *value ? 1 : 0, Animation{.Duration = knobTime, .Ease = EaseOut});
  n->Background(t.Border.Mix(t.Text, 0.15f).Mix(t.Accent, at));
  n->Draw([n, at, inset = t.Space(0.5f)](Painter& p, Rect r) {
    const float d = r.H - 2 * inset;
    const float u = (n->dir & dirRTL) ? 1 - at : at;
    const Rect k{r.X + inset + u * (r.W - r.H), r.Y + inset, d, d};
    p.Shadow(k, d / 2, 0, 1, 3, 0, RGBA(0, 0, 0, 64));
    p.Fill(k, RGB(255, 255, 255), d / 2);
  });
  return n;
}

// ---- element settings ----

node* node::Step(double step) {
  if (!(step > 0)) return this;
  accStep = step;
  if ((widget == "Slider" || widget == "SliderBase") && st) {
    static const ui::Key key{sliderKey{}};
    coreLocal<sliderSettings>(this, key, [] { return sliderSettings{}; }).now.step = step;
  }
  return this;
}

Element Element::Step(double step) const {
  ui::node* n = node();
  if (!n) return {};
  n->Step(step);
  return *this;
}

// ---- builders ----

Element ButtonBase(Context& ctx) { return buildElement(ctx, coreButtonBase); }
Element Button(Context& ctx, std::string_view label) {
  return buildElement(ctx, [&](context& c) { return button(c, label, false); });
}
Element PrimaryButton(Context& ctx, std::string_view label) {
  return buildElement(ctx, [&](context& c) { return button(c, label, true); });
}
Element Checkbox(Context& ctx, std::string_view label, bool* value) {
  return buildElement(ctx, [&](context& c) { return coreCheckbox(c, value, label); });
}
Element Switch(Context& ctx, bool* value) {
  return buildElement(ctx, [&](context& c) { return coreSwitch(c, value); });
}

}  // namespace ruvi::ui
