/*
 * Runs the controller against the test platform and checks its settings, API keys, model choice,
 * text patterns and Settings window. Edits go in through updateSettings on the main thread; the
 * results are read back from a snapshot, from the saved JSON file and from the events the input
 * hook reports. The controller, the hook, the keychain entries and the native library outlive a
 * single check, so the cases first put the state they depend on into a known condition. Window
 * state is touched through OnMain, while snapshots and the model choice are also read from other
 * threads.
 */
#include "internal/core/placetest.hpp"
#include "app/main.hpp"

#include <re2/re2.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/controller_test.hpp"
#include "app/settings_view.hpp"
#include "base/log.hpp"
#include "base/logtest.hpp"
#include "internal/platform/binding.hpp"
#include "internal/platform/folders.hpp"
#include "internal/platform/hook.hpp"
#include "internal/platform/native.hpp"
#include "ruvi/testing/platformtest/window.hpp"
#include "ruvi/secrets.hpp"
#include "ruvi/window.hpp"
#include "standin/desktop/desktop.h"
#include "standin/ondevice/script.hpp"

namespace zindrel {
namespace {

namespace fs = std::filesystem;
using testing::ControllerTest;
using testing::OnMain;

// What the process's input hook reports for a tap of the lookup key, the region
// combo and the writing-aid combo of the defaults, and for the given combo.
std::vector<platform::EventKind> mainHookReports(std::uint16_t comboKey = 0, std::uint8_t comboMods = 0) {
  auto& h = platform::hook();
  // A queue is made only when the hook has none; one that is already attached stays in use, which
  // is why it has to be emptied before the taps.
  if (!h.out) h.out = std::make_shared<platform::InputQueue>(64);
  // Events left from earlier input are thrown away, so the result holds just what the taps below
  // produce.
  while (h.out->TryReceive()) {
  }
  // Key 61 goes down and up with nothing in between, which is what a modifier_tap hotkey waits
  // for.
  h.handle({platform::rawModifierDown, 61});
  h.handle({platform::rawModifierUp, 61});
  // Key 1 with modifiers 6 is the default region combo, and key 13 with the same modifiers the
  // default writing combo. After a hotkey has moved, its old combo is still sent here and must
  // yield nothing.
  h.handle({platform::rawKeyDown, 1, 6});
  h.handle({platform::rawKeyUp, 1});
  h.handle({platform::rawKeyDown, 13, 6});
  h.handle({platform::rawKeyUp, 13});
  // The modifiers decide whether there is an extra combo, because key code 0 is a real key: the
  // caller that tests Control-A passes 0 with kModControl.
  if (comboMods) {
    h.handle({platform::rawKeyDown, comboKey, comboMods});
    h.handle({platform::rawKeyUp, comboKey});
  }
  // The kinds are collected in the order of the taps, so callers can compare the whole list and
  // notice a missing, extra or misplaced event.
  std::vector<platform::EventKind> got;
  while (auto ev = h.out->TryReceive()) got.push_back(ev->Kind);
  return got;
}

// With exceptions off, a missing or malformed file gives a discarded value instead of a throw.
// Callers check is_object() before they look at fields.
nlohmann::json mainReadJSON(const std::string& path) {
  std::ifstream in(path);
  return nlohmann::json::parse(in, nullptr, /*allow_exceptions=*/false);
}

using Settings = ControllerTest;

// Covers both directions of the defaults: first what the controller holds with no file present,
// then what an edit that changes nothing writes to disk and hands to the hook.
TEST_F(Settings, MissingFileLoadsDefaultsAndAnEmptyEditWritesThem) {
  const core::Settings s = app().snapshot().first;
  EXPECT_EQ(s, defaultSettings());
  EXPECT_EQ(s.Hotkey, (core::Hotkey{"modifier_tap", 61, false, 0}));
  EXPECT_EQ(s.RegionHotkey, (core::Hotkey{"combo", 1, false, 6}));
  EXPECT_EQ(s.WriteHotkey, (core::Hotkey{"combo", 13, false, 6}));
  EXPECT_EQ(s.APIFormat, "anthropic");
  EXPECT_EQ(s.Model, "claude-haiku-5-5");
  EXPECT_EQ(s.TranslateEngine, "auto");
  EXPECT_EQ(s.TargetLang, "zh-Hans");
  EXPECT_TRUE(s.ContextTranslate);
  EXPECT_TRUE(s.Vocab);
  EXPECT_FALSE(s.Paused);
  EXPECT_FALSE(s.LocalOnly);
  EXPECT_FALSE(s.OpenAIBaseURL.empty());
  EXPECT_TRUE(s.OpenAIBaseURL.ends_with("/v1"));

  // The hook starts from something else, so the hand-over is what moves it.
  platform::SetHotkeys({}, {}, {});
  // Paused is set to the opposite of the default, so finding it false further down proves that
  // updateSettings passed the value on.
  platform::SetPaused(true);
  OnMain([] { app().updateSettings([](core::Settings&) {}); });

  // The raw document is read as well as the loaded record, because the key names and value types
  // in the file are a format that existing files depend on.
  const nlohmann::json doc = mainReadJSON(app().settingsFile.path());
  ASSERT_TRUE(doc.is_object()) << app().settingsFile.path();
  EXPECT_EQ(doc["hotkey"]["keycode"], 61);
  EXPECT_EQ(doc["hotkey"]["type"], "modifier_tap");
  EXPECT_EQ(doc["region_hotkey"]["keycode"], 1);
  EXPECT_EQ(doc["region_hotkey"]["modifiers"], 6);
  EXPECT_EQ(doc["write_hotkey"]["keycode"], 13);
  EXPECT_EQ(doc["api_format"], "anthropic");
  EXPECT_EQ(doc["model"], "claude-haiku-5-5");
  EXPECT_EQ(doc["translate_engine"], "auto");
  EXPECT_EQ(doc["target_lang"], "zh-Hans");
  EXPECT_EQ(doc["context_translate"], true);
  EXPECT_EQ(doc["vocab"], true);
  EXPECT_EQ(doc["paused"], false);
  // A blank record is passed instead of the defaults, so a value that differs between the two can
  // match only if it came from the file.
  EXPECT_EQ(core::LoadSettings(app().settingsFile, core::Settings{}), defaultSettings());

  EXPECT_FALSE(platform::hook().paused);
  // No extra combo is given, so the three default hotkeys must come out once each, in the order
  // they are tapped.
  EXPECT_EQ(mainHookReports(),
            (std::vector<platform::EventKind>{platform::EventTrigger, platform::EventRegion, platform::EventWrite}));
}

// Memory and the hook must follow an edit even when the disk does not. The test makes the save
// fail, checks both, then lets a later save succeed.
TEST_F(Settings, AFailedSaveKeepsTheEditAndStillMovesTheHotkeys) {
  // A file where the settings folder belongs: the save fails whoever runs the test
  // (permission bits do not stop root).
  fs::remove_all(dataDir());
  // The temporary stream creates an empty regular file under the folder's name and closes it at
  // the end of the statement.
  std::ofstream(dataDir()) << "";
  // The capture has to exist before the edit, since the failure is logged while updateSettings
  // runs.
  base::logtest::capture log;
  const core::Hotkey moved{"combo", 0, false, core::kModControl};  // Control-A
  OnMain([&] { app().updateSettings([&](core::Settings& s) { s.RegionHotkey = moved; }); });

  EXPECT_TRUE(log.has("保存设置失败：")) << "no failure logged";
  EXPECT_FALSE(fs::exists(app().settingsFile.path()));
  EXPECT_EQ(app().snapshot().first.RegionHotkey, moved);
  // The region event comes last here. The old combo, key 1 with modifiers 6, no longer matches, so
  // the list runs trigger, write, and then region for the Control-A tap sent at the end.
  EXPECT_EQ(mainHookReports(0, core::kModControl),
            (std::vector<platform::EventKind>{platform::EventTrigger, platform::EventWrite, platform::EventRegion}));

  // The next save that can write carries the earlier edit along.
  fs::remove(dataDir());
  // This edit touches Vocab alone. The moved region hotkey can reach the file only from the record
  // kept in memory after the failed save.
  OnMain([] { app().updateSettings([](core::Settings& s) { s.Vocab = false; }); });
  const core::Settings saved = core::LoadSettings(app().settingsFile, defaultSettings());
  EXPECT_EQ(saved.RegionHotkey, moved);
  EXPECT_FALSE(saved.Vocab);
}

// Eight threads read without pause while the main thread makes 200 edits. Each read checks a
// relation between three fields that holds before and after every edit, but not in the middle of
// one.
TEST_F(Settings, ReadersNeverSeeHalfAnEdit) {
  // The starting record must already satisfy the relation, or the readers would count the default
  // values as torn before the first edit.
  OnMain([] {
    app().updateSettings([](core::Settings& s) {
      s.Model = s.OpenAIModel = "x";
      s.OpenAIBaseURL = "http://h/x";
    });
  });
  // Every edit writes the same number into three fields; a reader that sees them
  // differ has seen a half-edited record.
  std::atomic<bool> done{false};
  // The counters are shared by the eight readers and the test's own thread, so they have to be
  // atomic.
  std::atomic<int> torn{0}, reads{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 8; ++i) {
    readers.emplace_back([&] {
      while (!done) {
        auto [s, key] = app().snapshot();
        if (s.Model != s.OpenAIModel || "http://h/" + s.Model != s.OpenAIBaseURL) ++torn;
        (void)app().llm();
        ++reads;
      }
    });
  }
  for (int n = 0; n < 200; ++n) {
    OnMain([n] {
      // The three fields are assigned one after another inside a single edit, which leaves room
      // for a reader to get in between if the record were exposed while it changes.
      app().updateSettings([n](core::Settings& s) {
        s.Model = std::to_string(n);
        s.OpenAIModel = std::to_string(n);
        s.OpenAIBaseURL = "http://h/" + std::to_string(n);
      });
    });
  }
  // Waiting for more than 100 reads keeps the result from resting on readers that hardly ran while
  // the edits were made.
  testing::WaitUntil([&] { return reads > 100; });
  // The flag has to be set before the joins, as the readers loop until they see it.
  done = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(torn, 0);
}

// The keychain and environment state of one case.
struct KeyCase {
  const char* name;
  const char* keychain;  // null: no entry
  const char* env;       // null: unset
  // The expected value pairs the key text with its source, so a right key credited to the wrong
  // place still fails.
  apiKey want;
};

using Keys = ControllerTest;

// Walks through the order of sources for one provider while the other has none, which also shows
// that a key never spills over to the wrong provider.
TEST_F(Keys, KeychainFirstThenTheEnvironment) {
  const KeyCase cases[] = {
      {"keychain wins", "sk-chain", "sk-env", {"sk-chain", keyKeychain}},
      {"empty keychain value counts as absent", "", "sk-env", {"sk-env", keyEnv}},
      {"environment alone", nullptr, "sk-env", {"sk-env", keyEnv}},
      {"neither", nullptr, nullptr, {"", keyNone}},
      {"empty variable counts as absent", nullptr, "", {"", keyNone}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // No key of either provider kept by an earlier test of the process.
    for (const char* account : {"openai-api-key", "anthropic-api-key"}) ASSERT_TRUE(ruvi::Secrets.Delete("", account));
    // A null pointer stores nothing, while an empty string stores an entry of zero bytes. Both
    // must fall through to the environment, yet they reach that point by different routes.
    if (c.keychain) {
      const std::string v = c.keychain;
      ASSERT_TRUE(ruvi::Secrets.Set("", "openai-api-key", std::vector<std::uint8_t>(v.begin(), v.end())));
    }
    ruvi::testing::EnvVar env("OPENAI_API_KEY", c.env);
    ruvi::testing::EnvVar other("ANTHROPIC_API_KEY", nullptr);
    // The keys are held by the controller between calls, so each case has to load them again after
    // changing the keychain and the environment.
    app().loadAPIKey();
    EXPECT_EQ(app().keyFor("openai"), c.want);
    EXPECT_EQ(app().keyFor("anthropic"), apiKey{});
  }
  // The last case stores nothing, so Delete is expected to succeed for an account without an entry
  // too.
  ASSERT_TRUE(ruvi::Secrets.Delete("", "openai-api-key"));
}

// A keychain that fails otherwise than by a missing entry (another process holds
// it): loading the keys says so once, asks it no more this time and carries on as
// with no key stored; a later load finds the key.
TEST_F(Keys, AKeychainNotAvailableCountsAsNoKeyForNow) {
  const std::string v = "sk-chain";
  // A key really is stored. Getting the environment's key below therefore shows the effect of the
  // failed read and not of an absent entry.
  ASSERT_TRUE(ruvi::Secrets.Set("", "openai-api-key", std::vector<std::uint8_t>(v.begin(), v.end())));
  ruvi::testing::EnvVar o("OPENAI_API_KEY", "sk-env");
  ruvi::testing::EnvVar a("ANTHROPIC_API_KEY", nullptr);
  auto& secrets = ruvi::testing::Be()->secrets();
  OnMain([&] {
    // The call log is emptied right before the load, so the later count covers that load alone.
    secrets.ClearCalls();
    secrets.SetError("Secret", base::Error("keychain: read: No keychain is available. (OSStatus -25291)"));
  });
  {
    base::logtest::capture log;
    app().loadAPIKey();
    EXPECT_EQ(app().keyFor("openai"), (apiKey{"sk-env", keyEnv}));
    EXPECT_EQ(app().keyFor("anthropic"), apiKey{});
    // Two providers are looked up, but the failure may be logged only once.
    EXPECT_EQ(log.with("钥匙串").size(), 1u);
  }
  OnMain([&] {
    // A count of one means that the second provider's account was not asked for after the first
    // read had failed.
    EXPECT_EQ(secrets.Count("Secret"), 1) << "each read may wait for the keychain";
    secrets.ClearError("Secret");
  });
  // With the error gone, the same call finds the stored key, so the earlier failure must not have
  // been remembered as a lasting answer.
  app().loadAPIKey();
  EXPECT_EQ(app().keyFor("openai"), (apiKey{"sk-chain", keyKeychain}));
  ASSERT_TRUE(ruvi::Secrets.Delete("", "openai-api-key"));
}

// The keys are loaded once and stay as they are; from then on only the format changes, and the
// second half of the snapshot has to follow it.
TEST_F(Keys, SnapshotCarriesTheChosenProvidersKey) {
  ASSERT_TRUE(ruvi::Secrets.Delete("", "anthropic-api-key"));
  ASSERT_TRUE(ruvi::Secrets.Delete("", "openai-api-key"));
  ruvi::testing::EnvVar a("ANTHROPIC_API_KEY", "sk-ant");
  ruvi::testing::EnvVar o("OPENAI_API_KEY", "sk-oai");
  // Start-up loads the keys on the main thread.
  OnMain([] { app().loadAPIKey(); });
  // An empty or unknown format falls back to the Anthropic key, while "system" gets none, as the
  // on-device model needs no key.
  const struct {
    const char* format;
    const char* key;
  } cases[] = {{"anthropic", "sk-ant"}, {"", "sk-ant"}, {"gemini", "sk-ant"}, {"openai", "sk-oai"}, {"system", ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    OnMain([&] { app().updateSettings([&](core::Settings& s) { s.APIFormat = c.format; }); });
    EXPECT_EQ(app().snapshot().second, c.key);
  }
}

// The model choice over the real native library and its scripted on-device
// stand-ins; each case opens the library again so no cached status leaks.
class Model : public ControllerTest {
 protected:
  void SetUp() override {
    ControllerTest::SetUp();
    fs::create_directories(lib_ / "linux-amd64");
    // The built library is linked under a folder named for the platform, the layout looked for
    // below the resource directory.
    fs::create_symlink(ZR_NATIVE_LIB, lib_ / "linux-amd64" / "libzrnative.so");
    fs::create_directories(noLib_);
  }
  void TearDown() override {
    // The directory is put back before the reset, so that the next user of the native library does
    // not look in this test's folders.
    platform::SetResourceDir("");
    platform::resetNativeForTest();
    ControllerTest::TearDown();
  }
  // Scripts the device's model (null: the library is missing).
  void Device(const nlohmann::json* script) {
    // The script is written before the library is reset, so a status read after the reset can only
    // reflect the new script. With a null script the empty folder is chosen and the old script
    // file does not matter.
    if (script) standin::WriteScript(script_.string(), *script);
    platform::SetResourceDir((script ? lib_ : noLib_).string());
    platform::resetNativeForTest();
  }
  // The order of declaration matters: scriptVar_ takes the path from script_ while the members are
  // being built, so script_ must come first. home_ belongs to the base class and exists already.
  fs::path lib_ = home_.path / "resources", noLib_ = home_.path / "empty", script_ = home_.path / "script.json";
  ruvi::testing::EnvVar scriptVar_{"ZR_ONDEVICE_SCRIPT", script_.c_str()};
};

// Each row sets up settings, a key and a device state, then compares the chosen configuration and
// the reason for a refusal. Together the rows fix which check wins when several would refuse.
TEST_F(Model, ChoiceAndReasons) {
  using json = nlohmann::json;
  const json available = json::object();
  // For "modelNotReady" this builds {"model": {"availability": "modelNotReady"}}. The empty object
  // above scripts nothing special and stands for a usable model.
  const auto avail = [](const char* a) { return json{{"model", {{"availability", a}}}}; };
  // The made-up reason checks that an availability value the code does not know ends in the
  // general "not available for now" text.
  const json notEligible = avail("deviceNotEligible"), off = avail("appleIntelligenceNotEnabled"),
             downloading = avail("modelNotReady"), other = avail("someReasonAddedLater"),
             oldSystem = {{"os_version", "15.4"}};
  const std::string unavailable = "Apple 本机模型不可用：";
  // Every refusal is expected to come with an empty configuration, so no half-filled one can be
  // used by mistake.
  const core::LLMConfig none{};

  struct Case {
    const char* name;
    std::function<void(core::Settings&)> edit;
    std::string key;
    const json* device;  // null: the library is missing
    core::LLMConfig want;
    std::string reason;
  };
  const auto with = [](std::function<void(core::Settings&)> f) { return f; };
  const Case cases[] = {
      {"anthropic with key", with([](core::Settings&) {}), "k", &available,
       {"anthropic", "k", "claude-haiku-5-5", "https://api.anthropic.com"}, ""},
      {"empty format is anthropic", with([](core::Settings& s) { s.APIFormat = ""; }), "k", &available,
       {"anthropic", "k", "claude-haiku-5-5", "https://api.anthropic.com"}, ""},
      {"unknown format is anthropic", with([](core::Settings& s) { s.APIFormat = "gemini"; }), "k", &available,
       {"anthropic", "k", "claude-haiku-5-5", "https://api.anthropic.com"}, ""},
      {"switched off wins over the device", with([](core::Settings& s) {
         // The device is not eligible either, which alone would give the status 1 text. The row
         // passes only if the switch is looked at before the device.
         s.APIFormat = "system";
         s.AIEnabled = false;
       }),
       "", &notEligible, none, "语境解释已关闭"},
      {"system available, local only, no key", with([](core::Settings& s) {
         s.APIFormat = "system";
         // Local-only mode does not stop the on-device model, and the missing key is no obstacle
         // to it.
         s.LocalOnly = true;
       }),
       "", &available, {"system", "", "Apple 本机模型", ""}, ""},
      {"status 1", with([](core::Settings& s) { s.APIFormat = "system"; }), "", &notEligible, none,
       unavailable + "这台电脑用不了 Apple 智能（需要 Apple 芯片的 Mac；部分国家和地区暂不提供）"},
      {"status 2", with([](core::Settings& s) { s.APIFormat = "system"; }), "", &off, none,
       unavailable + "需要在 系统设置 → Apple 智能与 Siri 里开启 Apple 智能"},
      {"status 3", with([](core::Settings& s) { s.APIFormat = "system"; }), "", &downloading, none,
       unavailable + "系统模型正在下载，稍后再试"},
      {"status 4", with([](core::Settings& s) { s.APIFormat = "system"; }), "", &other, none,
       unavailable + "系统模型暂时不可用"},
      {"status 5", with([](core::Settings& s) { s.APIFormat = "system"; }), "", &oldSystem, none,
       unavailable + "需要 macOS 26 或更新"},
      {"status 6", with([](core::Settings& s) { s.APIFormat = "system"; }), "", nullptr, none,
       unavailable + "缺少原生组件，请重新安装 Zindrel"},
      {"local only beats the missing key", with([](core::Settings& s) { s.LocalOnly = true; }), "", &available,
       none, "纯本地模式下不使用在线大模型"},
      {"remote without key", with([](core::Settings&) {}), "", &available, none, "还没有填写 API key"},
      {"openai on loopback needs no key", with([](core::Settings& s) {
         // A loopback address counts as local: neither local-only mode nor the empty key blocks
         // it, and the key in the result stays empty.
         s.APIFormat = "openai";
         s.OpenAIModel = "qwen3";
         s.OpenAIBaseURL = "http://127.0.0.1:11434/v1";
         s.LocalOnly = true;
       }),
       "", &available, {"openai", "", "qwen3", "http://127.0.0.1:11434/v1"}, ""},
      {"openai on loopback still needs a model", with([](core::Settings& s) {
         // The model name is not set here, and the exemption for loopback covers the key but not
         // the name.
         s.APIFormat = "openai";
         s.OpenAIBaseURL = "http://127.0.0.1:11434/v1";
       }),
       "", &available, none, "还没有填写模型"},
      {"openai remote with key", with([](core::Settings& s) {
         s.APIFormat = "openai";
         s.OpenAIModel = "gpt-x";
       }),
       "sk", &available, {"openai", "sk", "gpt-x", "https://api.openai.com/v1"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Device(c.device);
    {
      // Settings and keys are written straight into the controller, bypassing updateSettings, so
      // mu has to be held. Both are rebuilt for each row, and nothing carries over from the one
      // before.
      std::lock_guard lock(app().mu);
      app().settings = defaultSettings();
      c.edit(app().settings);
      app().keys.clear();
      // The provider is worked out after the edit, so the key is filed where the edited format
      // will look for it; with "gemini" that is the Anthropic slot.
      const std::string provider = providerOf(app().settings);
      if (!c.key.empty()) app().keys[provider] = {c.key, keyEnv};
    }
    auto [cfg, reason] = app().llm();
    EXPECT_EQ(reason, c.reason);
    EXPECT_EQ(cfg.Format, c.want.Format);
    EXPECT_EQ(cfg.APIKey, c.want.APIKey);
    EXPECT_EQ(cfg.Model, c.want.Model);
    EXPECT_EQ(cfg.BaseURL, c.want.BaseURL);
    auto [cfg2, usable] = app().llmConfig();
    // The short form must agree with the long one: usable is true exactly when there is no reason
    // for a refusal.
    EXPECT_EQ(usable, c.reason.empty());
    EXPECT_EQ(cfg2.Model, c.want.Model);
  }
}

// Pins down the patterns that strip labels from dictionary lines, the form of error texts, and the
// tables that the rest of the program looks up by position or name.
TEST(Values, PatternsErrorTextAndTables) {
  std::string label, s = "n. 幂等的";
  ASSERT_TRUE(RE2::PartialMatch(s, posLabelRE(), &label));
  EXPECT_EQ(label, "n.");
  // The match includes the space after the label, so "n. 幂等的" becomes "幂等的" without a leading
  // blank.
  RE2::Replace(&s, posLabelRE(), "");
  EXPECT_EQ(s, "幂等的");
  s = "[计] 幂等";
  ASSERT_TRUE(RE2::PartialMatch(s, bracketLabelRE(), &label));
  // The captured group leaves the brackets out, while the replacement below removes them with the
  // label.
  EXPECT_EQ(label, "计");
  RE2::Replace(&s, bracketLabelRE(), "");
  EXPECT_EQ(s, "幂等");
  // Labels count only at the front.
  s = "幂等 n. x";
  EXPECT_FALSE(RE2::PartialMatch(s, posLabelRE()));

  s = "a\n \nb\nc";
  // A line that holds only a space counts as blank, so it and the breaks around it become one "|".
  // The single break between b and c stays.
  RE2::GlobalReplace(&s, blankLineRE(), "|");
  EXPECT_EQ(s, "a|b\nc");

  EXPECT_EQ(fmtErr("保存失败", base::Error("磁盘已满")), "保存失败：磁盘已满");

  ASSERT_EQ(modelFormats.size(), 3u);
  EXPECT_EQ(modelFormats[0].format, "anthropic");
  EXPECT_EQ(modelFormats[1].name, "OpenAI 兼容");
  EXPECT_EQ(modelFormats[2].format, "system");
  EXPECT_EQ(modelFormats[2].name, "Apple 本机模型");
  EXPECT_EQ(apiProviders.at("anthropic").account, "anthropic-api-key");
  EXPECT_EQ(apiProviders.at("openai").env, "OPENAI_API_KEY");
  EXPECT_FALSE(updaterReady);
  EXPECT_FALSE(quitting);
}

// ---- the Settings window ----

// The Settings window opened by the controller; permissions from the desktop
// stand-in through the platform binding (the platform always needs both).
class SettingsOpen : public ControllerTest {
 protected:
  void SetUp() override {
    ControllerTest::SetUp();
    ASSERT_TRUE(platform::ensureLoaded());
    zrd_reset();
  }
  void TearDown() override {
    // The window goes first, while the controller it belongs to is still set up.
    OnMain([] {
      if (auto w = app().settingsWin) w->destroy();
    });
    ControllerTest::TearDown();
    zrd_reset();
  }
};

TEST_F(SettingsOpen, TwoOpeningsMakeOneWindowAndTheSecondBringsItForward) {
  OnMain([] { app().openSettings(); });
  const auto win = OnMain([] { return app().settingsWin; });
  ASSERT_TRUE(win);
  EXPECT_TRUE(OnMain([] { return app().settingsView != nullptr; }));
  const auto n = testing::nativeOf(win);
  const auto& o = n->Options();
  EXPECT_EQ(o.Title, "Zindrel 设置");
  EXPECT_EQ(o.Width, 600);
  EXPECT_EQ(o.Height, 560);
  EXPECT_EQ(o.TitleBarStyle, "hidden");
  EXPECT_FALSE(o.Resizable);
  EXPECT_FALSE(o.Maximizable);
  EXPECT_FALSE(o.Fullscreenable);
  EXPECT_TRUE(o.Minimizable);
  EXPECT_TRUE(OnMain([&] { return n->visible && n->focused; }));
  const auto view = OnMain([] { return app().settingsView; });
  OnMain([&] {
    // Focus is taken away and the recorded calls are cleared, so the checks at the end can only be
    // met by the second opening.
    n->Blur();
    n->ClearCalls();
    app().openSettings();
  });
  EXPECT_EQ(OnMain([] { return app().settingsWin; }), win);
  EXPECT_EQ(OnMain([] { return app().settingsView; }), view);
  // Counting the windows by title catches a second one even if the controller's own pointer had
  // stayed the same.
  EXPECT_EQ(testing::windowsTitled("Zindrel 设置"), 1);
  EXPECT_TRUE(OnMain([&] { return n->Called("Show") && n->Called("Focus") && n->focused; }));
}

// Runs the same close and reopen with and without a recording in progress; the hotkeys must
// survive both.
TEST_F(SettingsOpen, ClosingEndsARecordingKeepsTheHotkeyAndTheNextOpeningStartsAfresh) {
  const core::Settings before = OnMain([] { return app().settings; });
  for (const bool recording : {true, false}) {
    SCOPED_TRACE(recording ? "recording" : "idle");
    const auto view = OnMain([&] {
      app().openSettings();
      if (recording) app().settingsView->startRecording(hotkeyTrigger);
      // A tab other than the first is chosen, so finding tab 0 after reopening shows that the view
      // is new.
      app().settingsView->tab = 3;
      // The view is kept by the test, as its recording flag is read again after the controller has
      // let go of it.
      return app().settingsView;
    });
    EXPECT_EQ(OnMain([&] { return view->recording; }), recording);
    const auto first = OnMain([] { return app().settingsWin; });
    OnMain([&] { first->Close(); });
    // The controller drops the window and the view at some point after Close, so the test polls
    // for both to be gone.
    ASSERT_TRUE(testing::WaitUntil(
        [] { return OnMain([] { return !app().settingsWin && !app().settingsView; }); }));
    EXPECT_FALSE(OnMain([&] { return view->recording; })) << "the recording outlived its window";
    const core::Settings after = OnMain([] { return app().settings; });
    EXPECT_EQ(after.Hotkey, before.Hotkey);
    EXPECT_EQ(after.RegionHotkey, before.RegionHotkey);
    EXPECT_EQ(after.WriteHotkey, before.WriteHotkey);
    OnMain([] { app().openSettings(); });
    EXPECT_NE(OnMain([] { return app().settingsWin; }), first);
    EXPECT_EQ(OnMain([] { return app().settingsView->tab; }), 0);
    EXPECT_EQ(testing::windowsTitled("Zindrel 设置"), 1);
    // Without this the next pass would find the window open and get the existing view instead of a
    // fresh one.
    OnMain([] { app().settingsWin->destroy(); });
  }
}

struct settingsTabCase {
  const char* name;
  bool open;            // the window is open before the call
  // Any value but 0 leaves the permissions as the view read them; 0 overwrites them with "not
  // needed" and so removes the permissions tab.
  int neededPerms = 2;  // 0: a reading that needs no permission (open windows only)
  int tab = 0;          // selected before the call (open windows only)
  std::string title;
  int want;
};

// GoogleTest finds this by argument lookup and prints the case's name in a failure instead of its
// raw bytes.
void PrintTo(const settingsTabCase& c, std::ostream* os) { *os << c.name; }

class SettingsTab : public SettingsOpen, public ::testing::WithParamInterface<settingsTabCase> {};

TEST_P(SettingsTab, Selects) {
  const settingsTabCase& c = GetParam();
  // One turn of the main thread, so that no pass reads the permissions in between.
  OnMain([&] {
    if (c.open) {
      app().openSettings();
      if (c.neededPerms == 0)
        app().settingsView->perms = {.NeedsAccessibility = false, .NeedsScreenRecording = false};
      // The tab is set before the call under test, so a title that matches nothing can be seen to
      // leave it alone.
      app().settingsView->tab = c.tab;
    }
    app().openSettingsTab(c.title);
  });
  EXPECT_EQ(testing::windowsTitled("Zindrel 设置"), 1);
  EXPECT_TRUE(OnMain([] { return testing::nativeOf(app().settingsWin)->visible; }));
  EXPECT_EQ(OnMain([] { return app().settingsView->tab; }), c.want);
}

// The indexes depend on whether the permissions tab is there: it is number 5 and pushes "关于" to 6,
// and without it "关于" is 5. A title with no tab keeps the current selection, which is 0 in a new
// window.
INSTANTIATE_TEST_SUITE_P(
    Titles, SettingsTab,
    ::testing::Values(settingsTabCase{.name = "ModelOnAClosedWindow", .open = false, .title = "模型", .want = 3},
                      settingsTabCase{.name = "PermissionsOnANewWindow", .open = false, .title = "权限", .want = 5},
                      settingsTabCase{.name = "UnknownOnAClosedWindow", .open = false, .title = "外观", .want = 0},
                      settingsTabCase{.name = "UnknownKeepsTheTab", .open = true, .tab = 2, .title = "外观", .want = 2},
                      settingsTabCase{.name = "AboutWithPermissions", .open = true, .title = "关于", .want = 6},
                      settingsTabCase{.name = "AboutWithout", .open = true, .neededPerms = 0, .title = "关于", .want = 5},
                      settingsTabCase{
                          .name = "PermissionsNotNeeded", .open = true, .neededPerms = 0, .tab = 1, .title = "权限", .want = 1},
                      settingsTabCase{.name = "Dictionaries", .open = true, .tab = 4, .title = "词典", .want = 2}),
    [](const ::testing::TestParamInfo<settingsTabCase>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace zindrel
