/*
 * Draws the Settings window and turns clicks in it into settings changes. A pass through view
 * takes one snapshot of the settings, builds the tab list for the permissions the platform needs
 * and calls the chosen tab's build function with that snapshot; the tabs write back through
 * updateSettings, so a change shows on a later pass. Recording a hotkey runs beside this: a worker
 * forwards key presses to the main thread, where onRecorded judges them and finishRecording ends
 * the recording. The recording's number and stop signal keep out keys that come too late.
 */
#include "app/settings_view.hpp"

#include <algorithm>
#include <chrono>
#include <thread>

#include "app/main.hpp"
#include "base/queue.hpp"
#include "internal/core/lang.hpp"
#include "internal/core/vocab.hpp"
#include "internal/platform/hook.hpp"
#include "internal/platform/hotkeys.hpp"
#include "ruvi/app.hpp"
#include "ruvi/mainloop.hpp"
#include "ruvi/shell.hpp"
#include "ruvi/timer.hpp"
#include "ruvi/ui/core/builders.hpp"
#include "ruvi/window.hpp"
#include "ruvi/ui/motion/transition.hpp"

namespace zindrel {

namespace {

using namespace std::chrono_literals;

// Where translation language packs are downloaded (Language & Region).
constexpr std::string_view kLanguagePane = "x-apple.systempreferences:com.apple.Localization-Settings.extension";

// The pane of a newly selected tab rises this far while it fades in.
constexpr float kEnterRise = 8;

// A row with a switch labelled like the row, showing value; a change stores the
// new value into field.
void switchRow(settingsView& v, ui::Context& ctx, const palette& p, std::string_view title,
               std::string_view subtitle, bool value, bool core::Settings::* field) {
  row(ctx, title, subtitle,
      [&] {
        // ui::Switch writes into the bool it is given, so it gets a copy of the snapshot's value.
        // The stored setting changes through updateSettings, whose lambda carries field and on by
        // value.
        bool on = value;
        if (ui::Switch(ctx, &on).Label(title).Changed())
          v.a->updateSettings([field, on](core::Settings& s) { s.*field = on; });
      },
      p);
}

}  // namespace

const std::vector<translateEngine> translateEngines = {
    {"auto", "自动"},
    {"free", "免费翻译"},
};

const std::vector<std::string>& targetLangNames() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> out;
    for (std::string_view code : core::TargetLangs) out.push_back(core::LookupLang(code).first.Name);
    return out;
  }();
  return names;
}

std::string formatName(std::string_view code) {
  for (const modelFormat& f : modelFormats)
    if (f.format == code) return std::string(f.name);
  // An unknown code gets the name of "anthropic". modelFormats must contain that entry, or this
  // call would repeat without end.
  return formatName("anthropic");
}

// The view keeps a plain pointer to a, which has to outlive it. The login switch is not part of
// core::Settings, so its state is read from the system here, and the model fields start with the
// provider in use.
std::shared_ptr<settingsView> newSettingsView(zindrel& a) {
  auto v = std::make_shared<settingsView>();
  const core::Settings s = a.snapshot().first;
  v->a = &a;
  v->openAtLogin = ruvi::App.OpenAtLogin();
  v->loadFormat(s, providerOf(s));
  return v;
}

std::vector<settingsTab> settingsView::tabs(const platform::Permissions& perms) {
  std::vector<settingsTab> list = {
      {"通用", icon("settings"), &settingsView::general},
      {"快捷键", icon("keyboard"), &settingsView::shortcuts},
      {"词典", icon("book-open-text"), &settingsView::dictionaries},
      {"模型", icon("sparkles"), &settingsView::ai},
      {"隐私", icon("lock"), &settingsView::privacy},
  };
  // settingsView::tab is an index into this list, so the optional entry shifts what follows: 关于 is
  // 6 with it and 5 without. Look tabs up by title rather than by a fixed number.
  if (perms.NeedsAccessibility || perms.NeedsScreenRecording)
    list.push_back({"权限", icon("shield-check"), &settingsView::permissions});
  list.push_back({"关于", icon("info"), &settingsView::about});
  return list;
}

void settingsView::redraw() {
  if (a && a->settingsWin) a->settingsWin->Invalidate();
}

void settingsView::loadFormat(const core::Settings& s, std::string_view code) {
  // The member formatName hides the free function of that name, hence the full qualification.
  // Clearing the draft below keeps a key typed for one provider from carrying over to the next.
  formatName = ::zindrel::formatName(code);
  apiKeyDraft.clear();
  if (code == "openai") {
    model = s.OpenAIModel;
    baseURL = s.OpenAIBaseURL;
  } else if (code == "system") {
    // The on-device model has no endpoint: the field keeps what it held.
    model.clear();
  } else {
    model = s.Model;
    baseURL = s.BaseURL;
  }
}

void settingsView::view(ui::Context& ctx) {
  if (ctx.Shortcut(ruvi::platform::ModCommand, ruvi::platform::KeyA + ('W' - 'A')) && a->settingsWin)
    // Not inside the pass that is building the window's content.
    ruvi::postMain([win = a->settingsWin] { win->Close(); });

  // Granting a permission happens in the system's settings, with no event here:
  // read again about once a second while the window is open, never more often.
  const ui::timePoint now = ctx.Now();
  // A default permsAt means nothing has been read yet, so the first pass reads. Later, a pass 0.4
  // s after a reading uses the kept perms. The After call below asks for a pass even when no input
  // causes one, without which a grant could go unnoticed in an idle window.
  if (permsAt == ui::timePoint{} || now - permsAt > 1s) {
    perms = platform::CheckPermissions();
    permsAt = now;
  }
  ctx.After(1s);

  const ui::Theme* theme = ctx.Theme();
  const palette p = paletteFor(theme ? *theme : ui::Theme{});
  // One snapshot serves the whole pass, so the rows agree with each other even when a click in the
  // middle of it calls updateSettings.
  const core::Settings s = a->snapshot().first;
  const std::vector<settingsTab> list = tabs(perms);
  // tab outlives the list it points into; the clamp keeps list[tab] in range, so with 7 tabs 9
  // becomes 6 and -1 becomes 0.
  tab = std::clamp(tab, 0, int(list.size()) - 1);

  ui::Column(ctx).Fill().Background(p.window).Children([&] {
    toolbar(ctx, p, list);
    // A click in the toolbar has already moved tab: the pane is the new tab's.
    const settingsTab& t = list[size_t(tab)];
    // Keyed by title, the pane of another tab is a new node and not the old one with other
    // content, which gives the Enter motion something to play on.
    ctx.Key(t.title);
    ui::Scroll(ctx)
        .Grow(1)
        .Padding(20, 24, 24, 24)
        .Gap(22)
        .Transition({.Duration = 220ms, .Colors = true, .Enter = ui::Motion{.Y = kEnterRise, .Opacity = 0}})
        .Children([&] { (this->*t.build)(ctx, p, s); });
  });
}

void settingsView::toolbar(ui::Context& ctx, const palette& p, const std::vector<settingsTab>& list) {
  ui::Column(ctx).Background(p.toolbar).BorderWidth(0, 0, 1, 0).BorderColor(p.separator).DragWindow().Children([&] {
    // The window's title bar is hidden: this row stands in for it.
    ui::Row(ctx)
        .Height(std::max(ctx.TitleBar().Height, 28.0f))
        .Justify(ui::AlignCenter)
        .AlignItems(ui::AlignCenter)
        .Children([&] {
          ui::Text(ctx, list[size_t(tab)].title).FontSize(13).FontWeight(600).TextColor(p.text);
        });

    ctx.Key("tabs");
    ui::Element bar = ui::Row(ctx).Justify(ui::AlignCenter).Gap(2).Padding(2, 0, 8, 0);
    ui::Element chosen;
    bar.Children([&] {
      for (size_t i = 0; i < list.size(); i++) {
        const settingsTab& t = list[i];
        const bool selected = int(i) == tab;
        ctx.Key(fmt::format("tab-{}", t.title));
        ui::Element b = ui::ButtonBase(ctx);
        b.Width(76).PaddingY(5).Radius(8).Label(t.title);
        pressable(b, 0.96f);
        const ui::Color tint = b.AnimateColor("icon", selected ? p.accent : p.secondary, hoverAnimation());
        if (selected) chosen = b;
        else hoverFill(b, ui::Color{}, p.fill.Alpha(0.6f));
        b.Children([&] {
          ui::Column(ctx).AlignItems(ui::AlignCenter).Gap(3).Children([&] {
            ui::Icon(ctx, t.icon).FontSize(20).TextColor(tint);
            ui::Text(ctx, t.title).FontSize(11).TextColor(p.text).SingleLine();
          });
        });
        if (b.Clicked()) tab = int(i);
      }
    });
    slider(bar, chosen, p.fill, 8);
  });
}

void settingsView::general(ui::Context& ctx, const palette& p, const core::Settings& s) {
  // tgtName is looked up only when the stored code differs from the one last shown. After a choice
  // in the menu the name is set at once, and this step confirms it from the new snapshot on a
  // later pass.
  if (tgtCode != s.TargetLang) {
    tgtName = core::LookupLang(s.TargetLang).first.Name;  // English's for an unknown code
    tgtCode = s.TargetLang;
  }

  section(ctx, "语言", "",
          {[&] {
            row(ctx, "翻译成", "原文的语言自动识别；指着的就是这种语言时翻成英语",
                [&] {
                  menuSelect(ctx, "target-lang", "目标语言", tgtName, 130,
                             [this](const std::string& name) {
                               auto lang = core::LangByName(name);
                               if (!lang) return;
                               tgtName = name;
                               a->updateSettings([code = lang->Code](core::Settings& s) { s.TargetLang = code; });
                             },
                             p, targetLangNames());
                },
                p);
          }},
          p);

  section(ctx, "取词", "",
          {
              [&] {
                switchRow(*this, ctx, p, "截图识别", "辅助功能读不到文字时（GPU 终端、图片、视频字幕）在本机识别，截图不保存",
                          s.OCREnabled, &core::Settings::OCREnabled);
              },
              [&] { switchRow(*this, ctx, p, "暂停取词", "快捷键暂时不起作用", s.Paused, &core::Settings::Paused); },
          },
          p);

  section(ctx, "生词本", "",
          {
              [&] {
                switchRow(*this, ctx, p, "记录查过的词", "连同当时的句子，同一个词查到第二次进复习", s.Vocab,
                          &core::Settings::Vocab);
              },
              [&] {
                // Counted afresh every frame: the book changes behind the window.
                const std::string counts = fmt::format("{} 个词，{} 个待复习", a->vocab->Len(), a->vocab->DueCount());
                row(ctx, "生词本", counts,
                    [&] {
                      ctx.Key("open-vocab");
                      if (ui::Button(ctx, "打开").Clicked()) app().openVocab();
                    },
                    p);
              },
          },
          p);

  section(ctx, "启动", loginErr,
          {[&] {
            row(ctx, "登录时启动", "",
                [&] {
                  // Unlike the switches built by switchRow, this one has no setting behind it: it
                  // writes openAtLogin directly, and the system keeps the choice. loginErr is the
                  // section's note and stays until a change succeeds.
                  if (!ui::Switch(ctx, &openAtLogin).Label("登录时启动").Changed()) return;
                  if (auto st = ruvi::App.SetOpenAtLogin(openAtLogin); st) {
                    loginErr.clear();
                  } else {
                    loginErr = fmtErr("设置失败", st.error());
                    // Show what the system actually did, not what was asked.
                    openAtLogin = ruvi::App.OpenAtLogin();
                  }
                },
                p);
          }},
          p);
}

void settingsView::translationSection(ui::Context& ctx, const palette& p, const core::Settings& s) {
  // llm() returns the reason the model cannot be used as its second value; an empty reason means
  // it can.
  const bool usable = a->llm().second.empty();

  if (engineName.empty() || engineCode != s.TranslateEngine) {
    engineCode = s.TranslateEngine;
    // An unknown code keeps the name shown last.
    for (const translateEngine& e : translateEngines)
      if (e.code == engineCode) engineName = e.name;
  }

  const std::string_view local =
      s.LocalOnly ? "纯本地模式：只用系统翻译" : "系统翻译在本机；没有这对语言的语言包时发给 Google 翻译或腾讯交互翻译";
  std::string hint;
  // The chosen engine decides before the model does. With "auto", no usable model and LocalOnly
  // on, the last branch gives 现在没有可用的大模型，会用免费翻译：纯本地模式：只用系统翻译.
  if (s.TranslateEngine == "free") hint = local;
  else if (usable) hint = "用上面的大模型翻译；没有可用的大模型时用免费翻译";
  else hint = fmt::format("现在没有可用的大模型，会用免费翻译：{}", local);

  const std::string_view note =
      s.Hotkey.Double ? "查词的快捷键是双击修饰键，没法再区分连按：换成单击、组合键或鼠标侧键后，连按两下翻译句子、三下翻译段落。"
                      : "";
  section(ctx, "句子、段落翻译", note,
          {
              [&] {
                row(ctx, "翻译服务", hint,
                    [&] {
                      std::vector<std::string> names;
                      for (const translateEngine& e : translateEngines) names.emplace_back(e.name);
                      menuSelect(ctx, "translate-engine", "翻译服务", engineName, 130,
                                 [this](const std::string& name) {
                                   for (const translateEngine& e : translateEngines)
                                     if (e.name == name) {
                                       engineName = name;
                                       a->updateSettings(
                                           [code = std::string(e.code)](core::Settings& s) { s.TranslateEngine = code; });
                                     }
                                 },
                                 p, names);
                    },
                    p);
              },
              [&] {
                switchRow(*this, ctx, p, "查词时翻译所在的句子", "在浮窗的原句下面给出整句翻译", s.ContextTranslate,
                          &core::Settings::ContextTranslate);
              },
              [&] {
                row(ctx, "系统翻译的语言包", "在 系统设置 → 通用 → 语言与地区 → 翻译语言 里下载",
                    [&] {
                      ctx.Key("open-translation-langs");
                      // Nothing to tell the user when the system does not open it.
                      if (ui::Button(ctx, "打开系统设置").Clicked()) (void)ruvi::Shell.OpenExternal(std::string(kLanguagePane));
                    },
                    p);
              },
          },
          p);
}

// The other tabs' content comes with their own features.

// The shortcuts tab and its hotkey recorder.

namespace {

// How long a lone modifier tap waits for a second tap before it counts as single.
constexpr auto kDoubleTapWait = 430ms;
// How often the recording worker looks at its stop signal between inputs.
constexpr auto kRecordPoll = 25ms;

// get and set both go through this one mapping, so a new kind needs its case here once. Without a
// case it would share the trigger's field.
core::Hotkey core::Settings::* hotkeyField(hotkeyKind kind) {
  switch (kind) {
    case hotkeyRegion:
      return &core::Settings::RegionHotkey;
    case hotkeyWrite:
      return &core::Settings::WriteHotkey;
    default:
      return &core::Settings::Hotkey;
  }
}

// The open Settings window's record when it is still the one recording with stop;
// null once the recording ended, restarted or the record was replaced.
settingsView* recordingWith(const std::shared_ptr<base::Queue<bool>>& stop) {
  // A recording is recognised by the identity of its queue: finishRecording drops it and
  // startRecording makes a new one, so a late caller finds no match. Call this on the main thread,
  // where the view changes, and do not keep the plain pointer beyond that call.
  settingsView* v = app().settingsView.get();
  return v && v->stopRecord == stop ? v : nullptr;
}

}  // namespace

const core::Hotkey& get(hotkeyKind kind, const core::Settings& s) { return s.*hotkeyField(kind); }

void set(hotkeyKind kind, core::Settings& s, const core::Hotkey& k) { s.*hotkeyField(kind) = k; }

const core::Hotkey& def(hotkeyKind kind) { return get(kind, defaultSettings()); }

std::string_view name(hotkeyKind kind) {
  switch (kind) {
    case hotkeyRegion:
      return "框选翻译的快捷键";
    case hotkeyWrite:
      return "写作的快捷键";
    default:
      return "触发键";
  }
}

// Compares k with the hotkeys of the other kinds and names the first clash in the order trigger,
// region, write; empty means the key is free. The kind's own key is left out, so recording the
// same key again is allowed.
std::string_view conflict(hotkeyKind kind, const core::Settings& s, const core::Hotkey& k) {
  for (hotkeyKind other : {hotkeyTrigger, hotkeyRegion, hotkeyWrite})
    if (other != kind && get(other, s).Conflicts(k)) return name(other);
  return {};
}

void settingsView::startRecording(hotkeyKind kind) {
  const int seq = ++recordSeq;
  recording = true;
  recordKind = kind;
  hasPending = false;
  recordErr.clear();
  std::shared_ptr<platform::RecordQueue> inputs = platform::StartRecording();
  // No value is sent through this queue: closing it is the signal, and the object itself
  // identifies the recording.
  auto stop = std::make_shared<base::Queue<bool>>(1);
  stopRecord = stop;
  // The worker only waits and forwards: every change happens on the main thread,
  // against whichever record still holds this recording's stop signal.
  goWorker("hotkey recording", [inputs, stop, seq, alive = workers().context()] {
    // Ends within about 25 ms of the stop signal or of the workers' context ending, because
    // ReceiveFor gives up after kRecordPoll. A key received after the stop is dropped, not
    // forwarded.
    while (!stop->Closed() && !alive.Done()) {
      std::optional<platform::Recorded> r = inputs->ReceiveFor(kRecordPoll);
      if (!r || stop->Closed()) continue;
      // The lambda borrows r and stop, so it must have run before the loop goes on; that also
      // keeps the keys in order.
      ruvi::onMain([&] {
        if (settingsView* v = recordingWith(stop)) {
          v->onRecorded(seq, *r);
          v->redraw();
        }
      });
    }
  });
}

void settingsView::onRecorded(int seq, const platform::Recorded& r) {
  if (!recording || recordSeq != seq) return;
  switch (r.Kind) {
    case platform::RecordTap: {
      // A single tap cannot be told from the start of a double one, so it is held as pending for
      // 430 ms. If the double tap is reported after 200 ms, that one is handled first and the
      // timer then finds nothing to do. If another modifier is tapped instead, pending changes and
      // the first key no longer matches.
      pending = r.Keycode;
      hasPending = true;
      const uint16_t key = r.Keycode;
      // Runs on the timer thread, which must not wait: the check is posted.
      auto fire = [stop = stopRecord, seq, key] {
        ruvi::postMain([stop, seq, key] {
          settingsView* v = recordingWith(stop);
          if (!v || !v->recording || v->recordSeq != seq || !v->hasPending || v->pending != key) return;
          v->finishRecording(core::Hotkey{"modifier_tap", key, false, 0});
          v->redraw();
        });
      };
      if (startTimer) {
        startTimer(kDoubleTapWait, std::move(fire));
      } else {
        auto t = std::make_shared<ruvi::Timer>(std::move(fire));
        t->Reset(kDoubleTapWait);
        recordTimer = t;  // a newer tap replaces (and stops) an older wait
      }
      break;
    }
    case platform::RecordDoubleTap:
      finishRecording(core::Hotkey{"modifier_tap", r.Keycode, true, 0});
      break;
    case platform::RecordCombo:
      // A modifier or Caps Lock as the key is the tail of a modifier press, not a choice.
      if (platform::IsModifierKey(r.Keycode)) break;
      // A refused combination leaves the recording running with the reason shown, so another key
      // can be pressed right away.
      if (base::Status st = platform::ValidateCombo(r.Keycode, r.Modifiers); !st) {
        recordErr = st.error().Message();
        break;
      }
      finishRecording(core::Hotkey{"combo", r.Keycode, false, r.Modifiers});
      break;
    case platform::RecordMouse:
      finishRecording(core::Hotkey{"mouse", r.Keycode, false, r.Modifiers});
      break;
    case platform::RecordCancel:
      finishRecording(std::nullopt);
      break;
  }
}

// Without a key this cancels and leaves the settings alone. With a key that another kind uses it
// returns early: recording stays on, the pending tap is dropped and the message names the other
// hotkey.
void settingsView::finishRecording(const std::optional<core::Hotkey>& k) {
  const core::Settings s = a->snapshot().first;
  if (k) {
    const std::string_view other = conflict(recordKind, s, *k);
    if (!other.empty()) {
      recordErr = fmt::format("和{}用的是同一个键，换一个", other);
      hasPending = false;
      return;
    }
  }
  platform::StopRecording();
  // The worker holds its own reference to the queue, so the close still reaches it after the reset
  // here; the reset makes recordingWith refuse inputs already on their way.
  if (stopRecord) {
    stopRecord->Close();
    stopRecord.reset();
  }
  recording = false;
  hasPending = false;
  recordErr.clear();
  if (k) a->updateSettings([kind = recordKind, hk = *k](core::Settings& st) { set(kind, st, hk); });
}

std::string_view settingsView::hotkeyFootnote() const {
  if (recording)
    return "单按一下修饰键 = 单击触发，快速按两下 = 双击触发；也可以按组合键，或按鼠标中键、侧键。按 Esc 取消。";
  return "点击右侧的框录制新的快捷键：单击或双击一个修饰键、组合键（如 ⌥ Space），或鼠标中键、侧键。"
         "通过远程桌面使用时，部分软件只会发送左侧的修饰键。";
}

void settingsView::recorder(ui::Context& ctx, hotkeyKind kind, const palette& p, const core::Settings& s) {
  const core::Hotkey cur = get(kind, s);
  const core::Hotkey& dflt = def(kind);
  const std::string key = fmt::format("recorder-{}", int(kind));
  const std::string label = fmt::format("录制{}", name(kind));
  const bool active = recording && recordKind == kind;

  ui::Row(ctx).Gap(6).AlignItems(ui::AlignCenter).Children([&] {
    ctx.Key(key);
    ui::Element b = ui::ButtonBase(ctx);
    b.MinWidth(168).Height(28).PaddingX(8).Radius(6).Label(label);
    buttonFX(b, p.fill, p.fill.Mix(p.text, 0.05f));
    if (active) b.Border(2, p.accent);
    else b.Border(1, p.separator);
    b.Children([&] {
      ui::Row(ctx).Gap(4).AlignItems(ui::AlignCenter).Justify(ui::AlignCenter).Children([&] {
        if (active) {
          ui::Text(ctx, hasPending ? "再按一次 = 双击…" : "请按下快捷键…").FontSize(12).TextColor(p.accent).SingleLine();
          return;
        }
        const platform::HotkeyCapsResult caps = platform::HotkeyCaps(cur);
        for (const std::string& c : caps.caps) keycap(ctx, c, 12, p);
        if (!caps.note.empty()) ui::Text(ctx, caps.note).FontSize(12).TextColor(p.secondary).SingleLine();
      });
    });
    if (b.Clicked()) {
      // A click on the recording field cancels. A click on another field ends the running
      // recording first, since startRecording replaces stopRecord and the old worker would be left
      // with a signal that nobody closes.
      if (active) {
        finishRecording(std::nullopt);
      } else {
        if (recording) finishRecording(std::nullopt);
        startRecording(kind);
      }
    }

    // Checked after the click, so not in the pass that started a recording.
    if (!recording && cur != dflt && conflict(kind, s, dflt).empty()) {
      // Offered only if the default differs from the current key and no other kind clashes with
      // it: once 写作 has taken the default of 框选翻译, that row has no reset until the key is free
      // again.
      ui::Element reset =
          iconButton(ctx, "reset-" + key, icon("rotate-ccw"), "恢复默认", 24, 13, p, p.secondary);
      if (reset.Clicked()) a->updateSettings([kind, d = dflt](core::Settings& st) { set(kind, st, d); });
    }
  });
}

void settingsView::shortcuts(ui::Context& ctx, const palette& p, const core::Settings& s) {
  struct hotkeyRow {
    std::string_view title, subtitle;
    hotkeyKind kind;
  };
  static constexpr hotkeyRow rows[] = {
      {"查词", "按一下查单词，连按两下翻译句子、三下翻译段落", hotkeyTrigger},
      {"框选翻译", "在屏幕上拖一个框，译文盖在原文上", hotkeyRegion},
      {"写作", "把输入框里选中的文字翻译成外语或润色，再替换回去", hotkeyWrite},
  };
  // The builders run inside section, after the loop has ended, so r is captured by copy. p and s
  // are borrowed, as they live until this function returns.
  std::vector<rowBuilder> builders;
  for (const hotkeyRow& r : rows)
    builders.push_back([&, r] { row(ctx, r.title, r.subtitle, [&, r] { recorder(ctx, r.kind, p, s); }, p); });
  section(ctx, "", hotkeyFootnote(), builders, p);
  // A refused key's message stays below the section until a new recording starts or the current
  // one ends.
  if (!recordErr.empty()) statusLabel(ctx, icon("triangle-alert"), recordErr, p.danger);
}

// dictionaries: settings_dicts.cpp

// ai: settings_model.cpp; privacy, permissions and about: settings_privacy.cpp.

}  // namespace zindrel
