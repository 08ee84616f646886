/*
 * Builds the guide window and keeps its record in step with the program. openOnboarding makes a
 * shared onboardingView, hands it to the window's content function and lets it go on close; while
 * that window is open, opening again only brings it forward. Each pass runs view, which takes one
 * settings snapshot and a throttled permission reading, then lets each step work out its own done
 * flag and draw itself through stepCard. Because those flags are computed and not stored, a step
 * can go back to its number. noteTry is the way in from outside: it stores a word and asks for a
 * redraw.
 */
#include "app/onboarding.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "app/dicts.hpp"
#include "app/main.hpp"
#include "internal/platform/hook.hpp"
#include "internal/platform/hotkeys.hpp"
#include "ruvi/mainloop.hpp"
#include "ruvi/ui/core/builders.hpp"
#include "ruvi/ui/core/window_content.hpp"
#include "ruvi/window.hpp"
#include "ruvi/ui/motion/transition.hpp"

namespace zindrel {

namespace {

using namespace std::chrono_literals;

// The hint in tryStep tells the user to point at "idempotent", so this sentence must keep
// containing that word.
constexpr std::string_view kSample = "Make the migration idempotent so re-running it is safe.";
constexpr std::string_view kDictPitch = "查词时先显示离线释义，不联网也能用";

}  // namespace

std::function<std::vector<rowBuilder>(zindrel&, ui::Context&, const palette&, const platform::Permissions&)>
    permissionRowsHook;

std::string downloadingLabel(std::int64_t done, std::int64_t total) {
  // Multiplying before dividing keeps the percentage in integers: 4999 of 10000 gives 499900 /
  // 10000 = 49, where dividing first would give 0. The total must not be zero; setupStep calls
  // this only when it is above zero.
  return fmt::format("下载中 {}%", done * 100 / total);
}

// A permission the platform does not need counts as held. With neither needed the result is true
// even when inputActive is false; with accessibility needed and granted, it stays false until
// inputActive is true.
bool permissionsDone(const platform::Permissions& perms, bool inputActive) {
  // Trust alone is not enough: the event tap must be running too.
  const bool ax = !perms.NeedsAccessibility || (perms.Accessibility && inputActive);
  const bool sr = !perms.NeedsScreenRecording || perms.ScreenRecording;
  return ax && sr;
}

void stepCard(ui::Context& ctx, int number, bool done, std::string_view title, const std::function<void()>& body,
              const palette& p) {
  ui::Row(ctx).Gap(12).AlignItems(ui::AlignStart).Children([&] {
    // The radius is half the side, which makes the badge a circle. It is held in a variable so
    // that the tinted background can be left off once the step is done.
    ui::Element badge = ui::Row(ctx).Size(24, 24).Radius(12).Justify(ui::AlignCenter).AlignItems(ui::AlignCenter);
    if (!done) badge.Background(p.accent.Alpha(0.12f));
    badge.Children([&] {
      if (!done) {
        ui::Text(ctx, fmt::format("{}", number)).FontSize(12).FontWeight(650).TextColor(p.accent);
        // Leaves only the badge's builder; the title and body column below is still built.
        return;
      }
      // Its own key makes the check mark a new element when the step becomes done,
      // so its entrance plays then.
      ctx.Key("done");
      ui::Icon(ctx, icon("circle-check"))
          .FontSize(22)
          .TextColor(p.success)
          .Transition({.Animation = ui::Animation{.Spring = {.Duration = 500ms, .Bounce = 0.3}},
                       .Enter = ui::Motion{.Opacity = 1, .Scale = 0.4f}});
    });
    ui::Column(ctx).Grow(1).MinWidth(0).Gap(8).Children([&] {
      ui::Text(ctx, title).FontSize(14).FontWeight(650).TextColor(p.text).PaddingY(3);
      body();
    });
  });
}

void onboardingView::noteTry(const std::string& word) {
  // The first word wins and later ones change nothing. An empty word is dropped because an empty
  // tried means that no lookup has happened yet.
  if (!tried.empty() || word.empty()) return;
  tried = word;
  // Nothing else tells the window that tried has changed. The pointer is null until openOnboarding
  // has stored the window, and again after closing.
  if (win) win->Invalidate();
}

void onboardingView::permissionsStep(ui::Context& ctx, const palette& p, int number) {
  // The input hook's state is asked for on every pass, while perms may be about a second old.
  stepCard(ctx, number, permissionsDone(perms, platform::InputActive()), "授权",
           [&] {
             ui::Text(ctx, "Zindrel 只在你按下触发键时读取光标附近的文字，按键事件原样放行，不记录你输入的内容。")
                 .FontSize(12)
                 .TextColor(p.secondary)
                 .LineHeight(1.4f);
             std::vector<rowBuilder> rows;
             // The rows get the same reading as the badge above, so the two cannot disagree within
             // a pass.
             if (permissionRowsHook) rows = permissionRowsHook(*a, ctx, p, perms);
             section(ctx, "", "", rows, p);
           },
           p);
}

void onboardingView::tryStep(ui::Context& ctx, const palette& p, const core::Settings& s, int number) {
  stepCard(ctx, number, !tried.empty(), "试一下",
           [&] {
             ui::Row(ctx).Gap(4).AlignItems(ui::AlignCenter).Children([&] {
               ui::Text(ctx, "把鼠标指到下面的 idempotent 上，按一下").FontSize(12.5).TextColor(p.secondary);
               const platform::HotkeyCapsResult caps = platform::HotkeyCaps(s.Hotkey);
               for (const std::string& c : caps.caps) keycap(ctx, c, 11.5f, p);
               if (!caps.note.empty()) ui::Text(ctx, caps.note).FontSize(12.5).TextColor(p.secondary);
             });
             card(ui::Text(ctx, kSample).FontSize(17).TextColor(p.text).PaddingY(14).PaddingX(16), 10, p);
             // Ends the card's body here until a word is in; the success line and the hints about
             // the other gestures and hotkeys come only after that.
             if (tried.empty()) return;
             statusLabel(ctx, icon("circle-check"), fmt::format("成功取到「{}」。", tried), p.success);
             ui::Text(ctx, "连按两下翻译整句，三下翻译整段；" + platform::HotkeyLabel(s.RegionHotkey) +
                               " 框选翻译屏幕上的一块，" + platform::HotkeyLabel(s.WriteHotkey) +
                               " 翻译或润色输入框里选中的文字。")
                 .FontSize(12)
                 .TextColor(p.secondary)
                 .LineHeight(1.4f);
           },
           p);
}

void onboardingView::setupStep(ui::Context& ctx, const palette& p, const core::Settings& s, int number) {
  const bool haveDict = a->dicts && !a->dicts->candidates("en", s.TargetLang).empty();
  // An empty reason means the model can be used; otherwise it says why not, and the second row
  // shows it.
  const auto [cfg, reason] = a->llm();
  // Any target starting with "zh" is looked up as plain "zh", so "zh-Hans" finds a dictionary
  // listed for "zh"; other targets are passed unchanged. Without a dictionary manager there is no
  // recommendation, so a rec that holds a value also proves that a->dicts is not null.
  const std::optional<core::CatalogDict> rec =
      a->dicts ? a->dicts->recommended("en", s.TargetLang.starts_with("zh") ? std::string_view("zh") : s.TargetLang)
               : std::nullopt;
  // The check mark needs both halves: an installed dictionary alone leaves the number showing
  // while reason is not empty.
  stepCard(ctx, number, haveDict && reason.empty(), "词典和语境解释（可选）",
           [&] {
             section(ctx, "", "",
                     {[&] {
                        const std::string sub = rec ? "「" + rec->Name + "」，约 " + formatSize(rec->Size) + "。" +
                                                          std::string(kDictPitch)
                                                    : std::string(kDictPitch);
                        row(ctx, "离线词典", sub,
                            [&] {
                              const std::optional<dictDownload> dl =
                                  rec ? a->dicts->download(rec->ID) : std::nullopt;
                              // A download record with an error counts as not running, which
                              // brings the download button back for another try.
                              const bool running = dl && dl->err.empty();
                              // The order of the cases matters. An installed dictionary comes
                              // first, whatever the download record says; then a running download
                              // of known size shows its percentage. The spinner covers a running
                              // download of unknown size and the case of no recommendation, so the
                              // last branch can dereference rec.
                              if (haveDict) {
                                statusLabel(ctx, icon("circle-check"), "已安装", p.success);
                              } else if (rec && running && dl->total > 0) {
                                // Cut, not rounded.
                                ui::Text(ctx, downloadingLabel(dl->done, dl->total))
                                    .FontSize(12)
                                    .TextColor(p.secondary);
                              } else if (!rec || running) {
                                ui::Spinner(ctx).Size(12, 12);
                              } else {
                                ctx.Key("dict");
                                if (ui::Button(ctx, "下载").Clicked()) {
                                  a->dicts->startDownload(*rec);
                                  // The start-up offer of a first dictionary is then moot,
                                  // whatever becomes of the download.
                                  a->updateSettings([](core::Settings& st) { st.DictPrompted = true; });
                                }
                              }
                            },
                            p);
                      },
                      [&] {
                        const std::string sub = reason.empty() ? "正在使用 " + cfg.Model
                                                               : "解释这个词在这句话里的意思（" + reason + "）";
                        row(ctx, "语境解释", sub,
                            [&] {
                              if (reason.empty()) {
                                statusLabel(ctx, icon("circle-check"), "可以使用", p.success);
                                return;
                              }
                              ctx.Key("ai");
                              // The tab is chosen by its title, so this text must match the one
                              // the Settings window uses.
                              if (ui::Button(ctx, "去设置…").Clicked()) a->openSettingsTab("模型");
                            },
                            p);
                      }},
                     p);
           },
           p);
}

void onboardingView::view(ui::Context& ctx) {
  // Letter key codes are taken as consecutive: 'W' - 'A' is 22, so this is the key 22 places after
  // A.
  if (ctx.Shortcut(ruvi::platform::ModCommand, ruvi::platform::KeyA + ('W' - 'A')) && win)
    // Not inside the pass that is building the window's content.
    ruvi::postMain([w = win] { w->Close(); });

  const ui::Theme* theme = ctx.Theme();
  const palette p = paletteFor(theme ? *theme : ui::Theme{});
  // One copy serves the whole pass, so all steps see the same settings.
  const core::Settings s = a->snapshot().first;
  // Granting happens in the system's settings, with no event here: read again at
  // most once a second.
  const ui::timePoint now = ctx.Now();
  // A zero permAt forces a reading on the first pass. After that, passes 100 ms to 900 ms later
  // reuse it and one at 1100 ms reads again. This must come before the steps are built, as perms
  // also decides whether the permission step appears.
  if (permAt == ui::timePoint{} || now - permAt > 1s) {
    perms = platform::CheckPermissions();
    permAt = now;
  }
  // Asks for another pass even when nothing happens in the window, so that a permission granted
  // elsewhere shows up.
  ctx.After(1s);

  ui::Column(ctx).Fill().Background(p.window).Children([&] {
    // The window has a hidden title bar, so this strip is what the user drags it by; it is at
    // least 28 high even where the reported height is smaller.
    ui::Row(ctx).Height(std::max(ctx.TitleBar().Height, 28.0f)).DragWindow();
    ui::Scroll(ctx).Grow(1).Padding(0, 28, 20, 28).Gap(18).Children([&] {
      ui::Row(ctx).Gap(14).AlignItems(ui::AlignCenter).Children([&] {
        ui::Image(ctx, appIcon).Size(56, 56);
        ui::Column(ctx).Gap(3).Children([&] {
          ui::Text(ctx, kOnboardingTitle).FontSize(20).FontWeight(700).TextColor(p.text);
          ui::Text(ctx, "按一下触发键，翻译鼠标下面的词。三步就能用起来。").FontSize(12.5).TextColor(p.secondary);
        });
      });
      // The number advances only for steps that are shown: without the permission step, the other
      // two become 1 and 2.
      int n = 1;
      if (perms.NeedsAccessibility || perms.NeedsScreenRecording) permissionsStep(ctx, p, n++);
      tryStep(ctx, p, s, n++);
      setupStep(ctx, p, s, n);
    });
    ui::Row(ctx)
        .Padding(12, 28, 16, 28)
        .Gap(10)
        .AlignItems(ui::AlignCenter)
        .BorderWidth(1, 0, 0, 0)
        .BorderColor(p.separator)
        .Children([&] {
          ui::Text(ctx, "Zindrel 在菜单栏（任务栏通知区域）里，图标是一个带指针的「文」字。")
              .FontSize(11)
              .TextColor(p.secondary)
              .Grow(1)
              .MinWidth(0);
          ctx.Key("done");
          if (ui::PrimaryButton(ctx, "开始使用").Clicked() && win) ruvi::postMain([w = win] { w->Close(); });
        });
  });
}

void zindrel::openOnboarding() {
  if (onboarding) {
    // A record without a window is left alone, and no second one is made.
    if (const auto w = onboarding->win) {
      w->Show();
      w->Focus();
    }
    return;
  }
  auto v = std::make_shared<onboardingView>();
  // view dereferences this pointer unchecked, so it is set before the window gets its content.
  v->a = this;
  onboarding = v;
  v->win = ruvi::NewWindow({
      .Title = std::string(kOnboardingTitle),
      .Width = kOnboardingWidth,
      .Height = kOnboardingHeight,
      .TitleBarStyle = "hidden",
      .DisableResize = true,
      .DisableMaximize = true,
      .DisableFullScreen = true,
      .Content = ruvi::ui::View([v](ui::Context& ctx) { v->view(ctx); }),
  });
  // The content holds the record and the record the window: closing breaks the cycle.
  v->win->OnClosed([this, v] {
    // The handler's own v keeps the record alive while it runs. The controller's pointer is
    // cleared only if it still refers to this guide, so a newer one would be left in place.
    v->win.reset();
    if (onboarding == v) onboarding.reset();
  });
  v->win->Show();
  v->win->Focus();
  // So that the setup step can recommend a dictionary.
  if (dicts) dicts->refreshCatalog(false);
}

}  // namespace zindrel
