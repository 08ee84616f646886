/*
 * Draws the update window's content from the session's current view and sends the user's answer
 * back. open makes the window and starts a worker that invalidates it when the view changes, until
 * the session is done. A frame runs view, which builds the body and two button groups and ends in
 * fit, which asks the session for a window size matching what was laid out. Clicks and shortcuts
 * both go through respond, which lets one answer through per prompt.
 */
#include <algorithm>
#include <cmath>
#include <thread>

#include "ruvi/plugins/updater/native/native.hpp"
#include "ruvi/plugins/updater/native/notes.hpp"
#include "ruvi/ui/core/window_content.hpp"
#include "ruvi/window.hpp"

namespace ruvi::updater::native {

namespace F = frontend;

ruvi::Plugin New(Options o) { return newPlugin(std::any(std::move(o)), open); }

const ruvi::Plugin Plugin = New({});

ui::Theme theme(const ui::Theme& base) {
  ui::Theme t = base;
  const ui::Color black = ui::RGBA(0, 0, 0, 255);
  if (t.Dark) {
    t.Background = ui::Hex("#1e1e1e");
    t.Surface = ui::Hex("#5b5b5f");
    t.Border = ui::RGBA(255, 255, 255, 38);
    t.Text = ui::Hex("#f5f5f7");
    t.TextMuted = ui::Hex("#98989d");
    t.Accent = ui::Hex("#0a84ff");
  } else {
    t.Background = ui::Hex("#ececec");
    t.Surface = ui::Hex("#ffffff");
    t.Border = ui::RGBA(0, 0, 0, 38);
    t.Text = ui::Hex("#1d1d1f");
    t.TextMuted = ui::Hex("#6e6e73");
    t.Accent = ui::Hex("#007aff");
  }
  // The hover, pressed, selection and focus shades derive from the colours chosen above, so they
  // must follow the branch. Fields not set here keep the base theme's values.
  t.SurfaceHover = t.Surface.Mix(black, 0.05f);
  t.SurfacePressed = t.Surface.Mix(black, 0.10f);
  t.AccentHover = t.Accent.Mix(black, 0.08f);
  t.AccentPressed = t.Accent.Mix(black, 0.16f);
  t.Selection = t.Accent.Alpha(0.25f);
  t.Focus = t.Accent.Alpha(0.55f);
  return t;
}

ui::Color panel(const ui::Theme& t) { return t.Dark ? ui::Hex("#141414") : ui::Hex("#ffffff"); }

std::shared_ptr<window> newWindow(const std::shared_ptr<F::Session>& s) {
  std::shared_ptr<ui::Bitmap> icon;
  if (const std::vector<std::uint8_t> bytes = s->Icon(); !bytes.empty()) {
    // Bytes that do not decode leave the window without an icon.
    if (auto b = ui::DecodeBitmap(bytes); b) icon = *b;
  }
  return std::make_shared<window>(s, s->Texts(), std::move(icon));
}

void open(std::shared_ptr<F::Session> s) {
  auto w = newWindow(s);
  // The signal is taken before the window exists, so a change made while the window is being set
  // up still wakes the worker.
  std::shared_ptr<F::Signal> changed = s->Current().second;
  std::shared_ptr<ruvi::Window> win = s->NewWindow(ui::View([w](ui::Context& ctx) { w->view(ctx); }));
  std::thread([s, win, changed]() mutable {
    const std::shared_ptr<F::Signal> done = s->Done();
    while (F::WaitChange(*changed, *done)) {
      // The next signal is fetched before the redraw is asked for. The other way round, a change
      // between the two could be drawn too early and its signal missed.
      changed = s->Current().second;
      if (win) win->Invalidate();
    }
  }).detach();
  F::Show(win, s->User());
}

ui::Element window::row(ui::Element e) const { return texts.RTL ? e.Reverse() : e; }

void window::view(ui::Context& ctx) {
  const F::View v = s->Current().first;
  // The box takes the session's value only when the prompt changes; a redraw of the same prompt
  // keeps what the user ticked.
  if (v.Prompt != prompt) {
    prompt = v.Prompt;
    checked = v.Checked;
  }
  if (const ui::Theme* base = ctx.Theme()) theme_ = theme(*base);
  ctx.SetTheme(&theme_);
  keys(ctx, v);

  ui::Element bodyCol, aside, main;
  ui::Column(ctx).Fill().Padding(18.f, 20.f, 20.f, 20.f).Gap(12).Children([&] {
    // A release stretches the body so that the notes can fill the height left. Other views keep
    // the body at its own height, which fit then measures.
    row(ui::Row(ctx)
            .Grow(1)
            .Gap(18)
            .AlignItems(v.Release ? ui::AlignStretch : ui::AlignStart)
            .Children([&] {
              if (icon) ui::Image(ctx, icon).Size(64, 64).Shrink(0).AlignSelf(ui::AlignStart);
              bodyCol = body(ctx, v);
            }));
    row(ui::Row(ctx).Gap(10).Shrink(0).Children([&] {
      aside = buttons(ctx, v, true);
      ui::Spacer(ctx);
      main = buttons(ctx, v, false);
    }));
  });
  fit(ctx, v, bodyCol, aside, main);
}

ui::Element window::body(ui::Context& ctx, const F::View& v) {
  const float small = theme_.Rem(11.f / 13.f);
  return ui::Column(ctx).Grow(1).Children([&] {
    ctx.Key("title");
    ui::Text(ctx, v.Title).Bold().Margin(0.f, 0.f, 4.f, 0.f);
    if (!v.Message.empty()) {
      ctx.Key("message");
      ui::Text(ctx, v.Message).Margin(0.f, 0.f, 6.f, 0.f);
    }
    if (v.Bar) {
      ctx.Key("bar");
      row(ui::Progress(ctx, v.Progress).Margin(6.f, 0.f, 4.f, 0.f));
    }
    // Two lines keep a long error from making the window tall; the tooltip still holds the whole
    // text.
    if (!v.Detail.empty()) {
      ctx.Key("detail");
      ui::Text(ctx, v.Detail)
          .FontSize(small)
          .TextColor(theme_.TextMuted)
          .MaxLines(2)
          .Selectable()
          .Tooltip(v.Detail);
    }
    if (!v.Notes.empty()) {
      ctx.Key("notes");
      ui::Column(ctx).Grow(1).Margin(6.f, 0.f, 0.f, 0.f).Children([&] {
        ui::Text(ctx, texts.ReleaseNotes).FontSize(small).Bold().Margin(0.f, 0.f, 4.f, 0.f);
        ui::Scroll(ctx)
            .Grow(1)
            .Background(panel(theme_))
            .Border(1, theme_.Border)
            .Padding(8.f, 12.f, 8.f, 12.f)
            .Children([&] { notes(ctx, theme_, v.Notes); });
      });
    }
    if (v.Checkbox) {
      ctx.Key("check");
      row(ui::Row(ctx).Margin(10.f, 0.f, 0.f, 0.f).Children(
          [&] { row(ui::Checkbox(ctx, texts.AutomaticDownloads, &checked)); }));
    }
  });
}

// Builds the row of the buttons whose Aside equals aside. A group without buttons is a row of
// width 0, which fit relies on. Right to left, this row is reversed here and the row holding both
// groups in view.
ui::Element window::buttons(ui::Context& ctx, const F::View& v, bool aside) {
  return row(ui::Row(ctx).Gap(10).Shrink(0).Children([&] {
    for (const F::Button& b : v.Buttons) {
      if (b.Aside != aside) continue;
      ctx.Key(b.Action);
      ui::Element e = b.Default ? ui::PrimaryButton(ctx, b.Label)
                                : ui::Button(ctx, b.Label).Shadow(0, 1, 1, 0, ui::RGBA(0, 0, 0, 20));
      // The height is 24 at the default text size of 13 and scales with it. The handler holds
      // copies of v and b, so a click answers the prompt that was drawn, even if the session has
      // moved on.
      e.Padding(0.f, 14.f, 0.f, 14.f)
          .Height(std::round(theme_.Rem(24.f / 13.f)))
          .MinWidth(84)
          .SingleLine()
          .Disabled(off(v, b))
          .OnClick([this, v, b] { respond(v, b); });
    }
  }));
}

void window::keys(ui::Context& ctx, const F::View& v) {
  for (const F::Button& b : v.Buttons) {
    // A button marked both Cancel and Default gets Escape only.
    if (b.Cancel)
      ctx.OnShortcut(0, platform::KeyEscape, [this, v, b] { respond(v, b); });
    else if (b.Default)
      ctx.OnShortcut(0, platform::KeyEnter, [this, v, b] { respond(v, b); });
  }
}

bool window::off(const F::View& v, const F::Button& b) const { return b.Disabled || v.Prompt == answered; }

void window::respond(const F::View& v, const F::Button& b) {
  if (off(v, b)) return;
  // Marked before the session is told, so a second key or click on this prompt stops at off.
  answered = v.Prompt;
  s->Respond(v.Prompt, b.Action, checked);
}

// Works over two passes: one stores the new layout key, a later one with the same key reads the
// bounds.
void window::fit(ui::Context& ctx, const F::View& v, ui::Element body, ui::Element aside, ui::Element main) {
  const auto [cw, ch] = ctx.Size();
  // Progress is left out of the key, so a moving bar does not start a new measurement.
  layout k{.prompt = v.Prompt,
           .title = v.Title,
           .message = v.Message,
           .detail = v.Detail,
           .bar = v.Bar,
           .checkbox = v.Checkbox,
           .release = v.Release,
           .windowWidth = cw,
           .windowHeight = ch};
  if (k != built) {
    // The new content has not been laid out yet: measure it on the next pass.
    built = std::move(k);
    ctx.Invalidate();
    return;
  }
  const ui::Rect a = body.Bounds(), b = aside.Bounds(), c = main.Bounds();
  // Side padding of 20 each, plus 40 when there is an aside group: one button of 84 gives 124, one
  // in each group gives 248. The body's width does not count.
  float width = 20 + b.W + c.W + 20;
  if (b.W > 0) width += 40;
  const float buttonsH = std::max(b.H, c.H);
  float height = 18 + a.H + 12 + buttonsH + 20;
  // The icon sets a minimum height: with buttons of 24 it is 18 + 64 + 12 + 24 + 20 = 138.
  if (icon) height = std::max(height, 18 + 64 + 12 + buttonsH + 20);
  const std::pair<std::int64_t, std::int64_t> want{static_cast<std::int64_t>(std::ceil(width)),
                                                   static_cast<std::int64_t>(std::ceil(height))};
  // A resize changes the key and leads to another measurement; the equal result ends the cycle
  // here.
  if (want == fitted) return;
  fitted = want;
  // Resizing waits for the main thread; the frame must not.
  std::thread([s = s, want] { s->Fit(static_cast<int>(want.first), static_cast<int>(want.second)); }).detach();
}

}  // namespace ruvi::updater::native
