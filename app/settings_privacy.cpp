// The Settings window's 隐私, 权限 and 关于 tabs: where the text the application
// reads may go and what it keeps on this computer, the two system permissions with
// their requests and the restart a late screen-recording grant needs, and the
// version with the updater's choices and the links.
#include <ctime>
#include <thread>

#include <fmt/format.h>

#include "app/main.hpp"
#include "app/settings_view.hpp"
#include "app/tray.hpp"
#include "internal/core/cache.hpp"
#include "internal/core/llm.hpp"
#include "internal/core/vocab.hpp"
#include "internal/platform/hook.hpp"
#include "internal/platform/screen.hpp"
#include "ruvi/app.hpp"
#include "ruvi/dialog.hpp"
#include "ruvi/mainloop.hpp"
#include "ruvi/plugins/updater/updater.hpp"
#include "ruvi/shell.hpp"
#include "ruvi/transfer/url.hpp"
#include "ruvi/window.hpp"

namespace zindrel {

namespace {

// How far a flow's text travels.
enum reach : int {
  reachLocal = 0,
  reachOnline = 1,
  reachPartly = 2,
};

struct flow {
  std::string detail;
  ::zindrel::reach reach = reachLocal;
};

// The badge of a reach: its text in its colour on the colour at 0.14 of its alpha.
void reachPill(ui::Context& ctx, reach r, const palette& p) {
  std::string_view label = "本机";
  ui::Color c = p.success;
  if (r == reachOnline) label = "联网", c = p.warning;
  if (r == reachPartly) label = "部分联网", c = p.secondary;
  tintPill(ctx, label, c, c.Alpha(0.14f));
}

// "host" or "host:port" of an endpoint address; the whole address when it does not
// parse or names no host.
std::string endpointHost(const std::string& address) {
  auto u = ruvi::transfer::ParseURL(address);
  if (!u || u->host.empty()) return address;
  // An IPv6 literal keeps its brackets, so the port stays readable after it.
  std::string host = u->host.find(':') != std::string::npos ? "[" + u->host + "]" : u->host;
  if (!u->port.empty()) host += ":" + u->port;
  return host;
}

// Where the explanation, follow-up and polishing text goes with this endpoint.
flow modelFlow(const std::pair<core::LLMConfig, std::string>& choice) {
  const auto& [cfg, reason] = choice;
  if (!reason.empty()) return {"没有可用的大模型（" + reason + "）", reachLocal};
  if (cfg.OnDevice()) return {"Apple 本机模型，在这台电脑上运行", reachLocal};
  if (core::IsLocalURL(cfg.BaseURL)) return {cfg.Model + "，本机上的接口", reachLocal};
  return {"词所在的句子和段落发给 " + cfg.Model + "（" + endpointHost(cfg.BaseURL) + "）", reachOnline};
}

flow translationFlow(bool localOnly) {
  if (localOnly) return {"纯本地模式：只用系统翻译", reachLocal};
  return {"系统翻译在本机；没有这对语言的语言包时发给 Google 翻译或腾讯交互翻译", reachPartly};
}

// A status label: the check in the success colour when positive, else the alert
// in the warning colour.
void permStatus(ui::Context& ctx, bool positive, std::string_view text, const palette& p) {
  if (positive) statusLabel(ctx, icon("circle-check"), text, p.success);
  else statusLabel(ctx, icon("triangle-alert"), text, p.warning);
}

// A row's trailing control: status and button side by side.
void statusRow(ui::Context& ctx, const std::function<void()>& children) {
  ui::Row(ctx).Gap(10).AlignItems(ui::AlignCenter).Children(children);
}

// The product site the 官网 row shows (its domain) and opens.
constexpr std::string_view kWebDomain = "zindrel.app";

// "上次检查：" and the time in local time to the minute, or "还没有检查过" for the
// zero time.
std::string lastCheckText(std::chrono::system_clock::time_point t) {
  if (t == std::chrono::system_clock::time_point{}) return "还没有检查过";
  const std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm local{};
  localtime_r(&secs, &local);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M", &local);
  return std::string("上次检查：") + buf;
}

}  // namespace

void settingsView::privacy(ui::Context& ctx, const palette& p, const core::Settings& s) {
  section(ctx, "", "",
          {[&] {
            row(ctx, "纯本地模式", "文字不发给任何在线服务：只用 Apple 本机模型、本机上的接口（Ollama 等）和系统翻译",
                [&] {
                  bool on = s.LocalOnly;
                  if (ui::Switch(ctx, &on).Label("纯本地模式").Changed())
                    a->updateSettings([on](core::Settings& st) { st.LocalOnly = on; });
                },
                p);
          }},
          p);

  const std::vector<std::pair<std::string_view, flow>> flows = {
      {"快捷键", {"只在按下快捷键时读取光标附近的文字，不记录你输入的内容", reachLocal}},
      {"截图识别、离线词典", {"截图用完就丢，不保存、不上传", reachLocal}},
      {"语境解释、追问、润色", modelFlow(a->llm())},
      {"免费翻译", translationFlow(s.LocalOnly)},
  };
  std::vector<rowBuilder> flowRows;
  for (const auto& [title, f] : flows)
    flowRows.push_back([&] { row(ctx, title, f.detail, [&] { reachPill(ctx, f.reach, p); }, p); });
  section(ctx, "文字会去哪里", "发给在线服务之前，疑似密钥、token、密码会打码。", flowRows, p);

  const std::int64_t words = a->vocab ? a->vocab->Len() : 0;
  const std::int64_t cached = (a->aiCache ? a->aiCache->Len() : 0) + (a->trCache ? a->trCache->Len() : 0);
  section(ctx, "保存在这台电脑上", "",
          {
              [&] {
                row(ctx, "生词本", fmt::format("{} 个词和它们的复习记录", words),
                    [&] {
                      ctx.Key("clear-vocab");
                      // The message box waits for the user: not on the main thread. The
                      // worker keeps the record alive should the window close meanwhile.
                      if (ui::Button(ctx, "清除…").Disabled(words == 0).Clicked() && a->settingsView)
                        goWorker("vocab clear", [self = a->settingsView, words] { self->confirmClearVocab(words); });
                    },
                    p);
              },
              [&] {
                row(ctx, "解释和译文的缓存", fmt::format("{} 条，同一句话再查时立刻出结果", cached),
                    [&] {
                      ctx.Key("clear-cache");
                      if (ui::Button(ctx, "清除").Disabled(cached == 0).Clicked()) {
                        if (a->aiCache) a->aiCache->Clear();
                        if (a->trCache) a->trCache->Clear();
                      }
                    },
                    p);
              },
              [&] {
                row(ctx, "反馈材料", "浮窗里点「结果不对」时存下的截图和识别结果，不会自动上传",
                    [&] {
                      ctx.Key("open-reports");
                      if (ui::Button(ctx, "在访达中显示").Clicked()) {
                        const std::string dir = makeReportsDir();
                        if (!dir.empty()) ruvi::Shell.ShowItemInFolder(dir);
                      }
                    },
                    p);
              },
          },
          p);
}

void settingsView::confirmClearVocab(std::int64_t count) {
  zindrel* ctl = a;
  const auto parent = ruvi::onMainValue([ctl] { return ctl->settingsWin; });
  const auto answer = ruvi::Dialog.Message({
      .Parent = parent,
      .Type = "warning",
      .Message = "清空生词本？",
      .Detail = fmt::format("会删除 {} 个词和它们的复习记录，不能恢复。", count),
      .Buttons = {"清空", "取消"},
      .DefaultButton = 0,
      .CancelButton = 1,
  });
  // A failed box counts as 取消.
  if (answer.Err || answer.Value.Button != 0) return;
  ruvi::onMain([ctl] {
    if (ctl->vocab) ctl->vocab->Clear();
    if (ctl->settingsView) ctl->settingsView->redraw();
  });
}

void settingsView::permissions(ui::Context& ctx, const palette& p, const core::Settings&) {
  section(ctx, "", "Zindrel 只在你按下快捷键时读取光标附近的文字；按键事件原样放行，不记录你输入的内容。",
          permissionRows(ctx, *a, perms, p), p);
}

std::vector<rowBuilder> permissionRows(ui::Context& ctx, zindrel& a, const platform::Permissions& perms,
                                       const palette& p) {
  std::vector<rowBuilder> rows;
  if (perms.NeedsAccessibility)
    rows.push_back([&ctx, &p, granted = perms.Accessibility] {
      row(ctx, "辅助功能", "读取光标下的文字、响应快捷键（必需）",
          [&] {
            statusRow(ctx, [&] {
              if (granted && platform::InputActive()) return permStatus(ctx, true, "已授权", p);
              // Granted, but the input hook has not got its event tap yet.
              if (granted) return permStatus(ctx, false, "正在启动…", p);
              permStatus(ctx, false, "未授权", p);
              ctx.Key("grant-ax");
              if (ui::Button(ctx, "授权…").Clicked()) {
                (void)platform::RequestAccessibility();
                platform::openPrivacyPane("Privacy_Accessibility");
              }
            });
          },
          p);
    });
  if (perms.NeedsScreenRecording) {
    // The system applies a screen-recording grant to a running process only after
    // it restarts.
    const bool restart = perms.ScreenRecording && !a.screenRecordingAtLaunch;
    rows.push_back([&ctx, &p, restart, granted = perms.ScreenRecording] {
      row(ctx, "屏幕录制", restart ? "已授权，重启 Zindrel 后生效" : "终端、图片、视频字幕里的文字要截图识别（推荐）",
          [&] {
            statusRow(ctx, [&] {
              if (restart) {
                ctx.Key("restart");
                // Relaunch posts its quit protocol to the main queue, after this pass.
                if (ui::PrimaryButton(ctx, "重启").Clicked()) ruvi::App.Relaunch();
                return;
              }
              if (granted) return permStatus(ctx, true, "已授权", p);
              permStatus(ctx, false, "未授权", p);
              ctx.Key("grant-sr");
              if (ui::Button(ctx, "授权…").Clicked()) {
                (void)platform::RequestScreenRecording();
                platform::openPrivacyPane("Privacy_ScreenCapture");
              }
            });
          },
          p);
    });
  }
  return rows;
}

void settingsView::about(ui::Context& ctx, const palette& p, const core::Settings&) {
  ui::Column(ctx).AlignItems(ui::AlignCenter).Gap(4).PaddingY(6).Children([&] {
    ui::Image(ctx, appIcon).Size(80, 80);
    ui::Text(ctx, "Zindrel").FontSize(22).FontWeight(700).TextColor(p.text).PaddingY(4);
    ui::Text(ctx, fmt::format("版本 {}", ruvi::App.Version())).FontSize(12).TextColor(p.secondary);
    ui::Text(ctx, "按一下，翻译鼠标下面的词").FontSize(12).TextColor(p.tertiary);
  });

  // The updater's functions stop the program when its plugin is not registered:
  // without it the controls show the fresh state and stay disabled.
  const bool ready = updaterReady.load();
  bool checks = ready && ruvi::updater::AutomaticChecks();
  bool downloads = ready && ruvi::updater::AutomaticDownloads();
  const std::string last = lastCheckText(ready ? ruvi::updater::LastCheck() : std::chrono::system_clock::time_point{});

  section(ctx, "更新", "",
          {
              [&] {
                row(ctx, "检查更新", last,
                    [&] {
                      ctx.Key("check-update");
                      if (ui::Button(ctx, "立即检查").Disabled(!ready).Clicked()) ruvi::updater::CheckForUpdates();
                    },
                    p);
              },
              [&] {
                row(ctx, "自动检查更新", "每天检查一次",
                    [&] {
                      if (ui::Switch(ctx, &checks).Label("自动检查更新").Disabled(!ready).Changed())
                        ruvi::updater::SetAutomaticChecks(checks);
                    },
                    p);
              },
              [&] {
                row(ctx, "自动下载并安装", "",
                    [&] {
                      // Off checks leave the stored choice as it is; it only cannot be changed.
                      if (ui::Switch(ctx, &downloads).Label("自动下载并安装").Disabled(!ready || !checks).Changed())
                        ruvi::updater::SetAutomaticDownloads(downloads);
                    },
                    p);
              },
          },
          p);

  section(ctx, "更多", "",
          {
              [&] {
                row(ctx, "官网", kWebDomain,
                    [&] {
                      ctx.Key("website");
                      if (ui::Button(ctx, "访问").Clicked()) (void)ruvi::Shell.OpenExternal(kWebsite);
                    },
                    p);
              },
              [&] {
                row(ctx, "使用引导", "授权、试一次取词、下载词典",
                    [&] {
                      ctx.Key("onboarding");
                      // The guide window is wired in at start-up; nothing until then.
                      if (ui::Button(ctx, "打开").Clicked())
                        if (auto open = trayCalls().openOnboarding) open();
                    },
                    p);
              },
              [&] {
                row(ctx, "开源许可", "ncnn、PP-OCRv6、OpenCC、Lucide 和离线词典的协议",
                    [&] {
                      ctx.Key("licenses");
                      if (ui::Button(ctx, "查看").Clicked())
                        if (auto open = trayCalls().openLicenses) open();
                    },
                    p);
              },
          },
          p);

  ui::Text(ctx, "© 2026 Zindrel").FontSize(11).TextColor(p.tertiary).AlignSelf(ui::AlignCenter);
}

}  // namespace zindrel
