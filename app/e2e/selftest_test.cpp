// The program's popup self-test run as scripts/run runs it: the program as a child
// process in a home of its own, over the virtual desktop and the scripted on-device
// model, ended with SIGTERM once the self-test's last line is logged.
#include <gtest/gtest.h>
#include <png.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/core.h>

#include "app/e2e/program_test.hpp"
#include "app/style.hpp"
#include "internal/core/zrd_testing.hpp"
#include "internal/platform/binding.hpp"
#include "internal/platform/ocr.hpp"
#include "internal/platform/screen.hpp"

namespace {

using namespace std::chrono_literals;
using namespace zindrel::e2etest;

// A decoded PNG as RGBA rows.
struct decoded {
  std::vector<png_byte> px;
  int w = 0, h = 0;
};
bool decodePNG(const fs::path& p, decoded& out) {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&img, p.c_str())) return false;
  img.format = PNG_FORMAT_RGBA;
  out.px.resize(PNG_IMAGE_SIZE(img));
  if (!png_image_finish_read(&img, nullptr, out.px.data(), 0, nullptr)) return false;
  out.w = static_cast<int>(img.width);
  out.h = static_cast<int>(img.height);
  return true;
}

// The words the recogniser reads in a screenshot file; a file that cannot be read or
// recognised fails the test, saying why.
std::vector<std::string> wordsIn(const fs::path& p) {
  decoded img;
  if (!decodePNG(p, img)) {
    ADD_FAILURE() << "cannot decode " << p;
    return {};
  }
  if (auto st = zindrel::platform::ensureLoaded(); !st) {
    ADD_FAILURE() << st.error().Message();
    return {};
  }
  zindrel::platform::SetResourceDir(ZR_RESOURCE_DIR);
  zindrel::platform::RGBAImage rgba = zindrel::platform::RGBAImage::New(img.w, img.h);
  std::copy(img.px.begin(), img.px.end(), rgba.Buf->begin());
  auto lines = zindrel::platform::RecognizeImage(rgba);
  if (!lines) {
    ADD_FAILURE() << "recognising " << p << ": " << lines.error().Message();
    return {};
  }
  std::vector<std::string> words;
  for (const auto& l : *lines)
    for (const auto& w : l.Words) words.push_back(w.Text);
  return words;
}

// The card window's width in points as the log line of shot name gives it, or 0.
int loggedWidth(const std::string& log, const std::string& name) {
  const auto at = log.find("[自检] 截图 " + name);
  if (at == std::string::npos) return 0;
  const auto w = log.find(" W:", at);
  return w == std::string::npos ? 0 : std::atoi(log.c_str() + w + 3);
}

// The darkest pixel of the card's top bar in a screenshot of a light card on the
// light desktop, the window widthPt points wide: the card's inside begins at the first
// row, down the middle of the shot, as white as the card; the bar lies from 12 points
// (the card's padding) to 34 points (the tabs' height) below that. The tabs, the
// language label and the pin are all the bar holds; the body's text lies below it.
bool topBarDarkest(const decoded& img, int widthPt, std::array<int, 3>& out) {
  if (widthPt <= 0) return false;
  const double scale = double(img.w) / (widthPt + 48);
  const auto px = [&](int x, int y) { return &img.px[(std::size_t(y) * img.w + x) * 4]; };
  int top = -1;
  for (int y = 0; y < img.h && top < 0; ++y) {
    const png_byte* c = px(img.w / 2, y);
    if (c[0] == 255 && c[1] == 255 && c[2] == 255) top = y;
  }
  if (top < 0) return false;
  int best = 3 * 256;
  const int from = top + int(10 * scale), to = std::min(img.h, top + int(36 * scale));
  for (int y = from; y < to; ++y)
    for (int x = 0; x < img.w; ++x) {
      const png_byte* c = px(x, y);
      if (c[0] + c[1] + c[2] < best) {
        best = c[0] + c[1] + c[2];
        out = {c[0], c[1], c[2]};
      }
    }
  return best < 3 * 256;
}

TEST(SelfTest, PopupSavesTenScreenshots) {
  const fs::path root = programHome("selftest");
  const fs::path shots = root / "shots";
  fs::create_directories(shots);
  const fs::path log = root / "selftest.log";
  const pid_t pid = startProgram(root, log, "popup", shots.string());
  ASSERT_GE(pid, 0);
  int status = 0;
  bool exited = false;
  std::string text = waitForLine(pid, log, "[自检] 句子翻译", status, exited);
  if (!exited) {
    kill(pid, SIGTERM);
    waitpid(pid, &status, 0);
  }
  text = readAll(log);
  ASSERT_NE(text.find("[自检] 句子翻译"), std::string::npos) << text;
  EXPECT_EQ(countOf(text, "[自检] 截图"), 4) << text;
  EXPECT_EQ(countOf(text, "[自检] 连拍"), 6) << text;
  EXPECT_EQ(countOf(text, "[自检] 句子翻译"), 1) << text;
  // SIGTERM quits the application, which ends the process normally.
  EXPECT_TRUE(WIFEXITED(status)) << text;

  std::vector<std::string> names = {"live-result.png", "live-message.png", "live-message-long.png"};
  for (int i = 0; i < 6; ++i) names.push_back("burst-" + std::to_string(i) + ".png");
  names.push_back("live-sentence.png");
  for (const auto& name : names) {
    SCOPED_TRACE(name);
    decoded img;
    ASSERT_TRUE(decodePNG(shots / name, img)) << text;
    EXPECT_GT(img.w, 48);
    EXPECT_GT(img.h, 48);
    // Each card shows whole, as the user sees it: the shot's edges are all desktop,
    // none runs through a card.
    const auto desktop = [&](int x, int y) {
      const std::size_t i = (std::size_t(y) * img.w + x) * 4;
      return std::equal(&img.px[i], &img.px[i] + 3, &img.px[0]);
    };
    int cut = 0;
    for (int y = 0; y < img.h; ++y) cut += !desktop(0, y) + !desktop(img.w - 1, y);
    for (int x = 0; x < img.w; ++x) cut += !desktop(x, 0) + !desktop(x, img.h - 1);
    EXPECT_EQ(cut, 0) << "pixels of a card on the shot's edge";
  }
  // The card shows in the message and sentence shots: some pixel differs from the
  // desktop's background at the corner.
  for (const char* name : {"live-message.png", "live-message-long.png", "live-sentence.png"}) {
    SCOPED_TRACE(name);
    decoded img;
    ASSERT_TRUE(decodePNG(shots / name, img));
    bool differs = false;
    for (std::size_t i = 0; i + 3 < img.px.size() && !differs; i += 4)
      differs = img.px[i] != img.px[0] || img.px[i + 1] != img.px[1] || img.px[i + 2] != img.px[2];
    EXPECT_TRUE(differs);
  }
  // The sentence card shows what a double tap shows: its active tab in the text
  // colour, not faded as a tab that cannot be chosen (a capture without the sentence
  // it translates).
  {
    decoded img;
    ASSERT_TRUE(decodePNG(shots / "live-sentence.png", img));
    std::array<int, 3> tab{};
    ASSERT_TRUE(topBarDarkest(img, loggedWidth(text, "live-sentence.png"), tab)) << text;
    const auto want = zindrel::paletteFor(ruvi::ui::Theme{}).text;
    for (int k = 0; k < 3; ++k)
      EXPECT_NEAR(tab[k], (std::array<int, 3>{want.R, want.G, want.B})[k], 3)
          << "the active tab is drawn in " << tab[0] << "," << tab[1] << "," << tab[2];
  }
  // The sentence card holds the scripted translation alone.
  EXPECT_NE(text.find("[自检] 句子翻译：通常的做法是给每个请求附上唯一的键。（系统翻译）\n"), std::string::npos) << text;
  // The explanation streamed from the on-device model as scripted, and was cached:
  // labelled lines as the prompt asks for, no Markdown markers.
  const std::string cached = readAll(dataDir(root) / "cache" / "explain.jsonl");
  EXPECT_NE(cached.find("EXPLAIN: 这里指迁移重复执行多次"), std::string::npos) << cached;
  EXPECT_EQ(cached.find("**"), std::string::npos) << cached;
  // The card's word was looked up in the self-test dictionary: the book recorded it
  // with WordNet's first sense as its meaning, and the lookup with the meaning the
  // explanation's meaning line gave.
  const std::string book = readAll(dataDir(root) / "vocab.json");
  EXPECT_NE(book.find(R"("meaning": "adj. unchanged in value following multiplication by itself)"), std::string::npos)
      << book;
  EXPECT_NE(book.find(R"("meaning": "幂等的")"), std::string::npos) << book;
  fs::remove_all(root);
}

// The result shot shows the card with its word and sense, as the recogniser reads it,
// on the program's default renderer.
TEST(SelfTest, TheResultShotShowsTheWord) {
  const fs::path root = programHome("selftest-result");
  const fs::path shots = root / "shots";
  fs::create_directories(shots);
  const fs::path log = root / "selftest.log";
  const pid_t pid = startProgram(
      {.root = root, .log = log, .selftest = "popup", .shots = shots.string()});
  ASSERT_GE(pid, 0);
  int status = 0;
  bool exited = false;
  const std::string text = waitForLine(pid, log, "[自检] 句子翻译", status, exited);
  if (!exited) endProgram(pid);
  ASSERT_NE(text.find("[自检] 句子翻译"), std::string::npos) << text;
  // Every shot waited for the card's frame to be on the screen, none in vain.
  EXPECT_EQ(text.find("没有显示出来"), std::string::npos) << text;
  const auto words = wordsIn(shots / "live-result.png");
  // The desktop's own sentence behind the card holds the word too: the card's heading
  // and its dictionary sense ("unchanged in value following multiplication by itself")
  // are what show it.
  const auto has = [&](const char* w) { return std::count(words.begin(), words.end(), w); };
  EXPECT_GE(has("idempotent"), 2) << ::testing::PrintToString(words) << text;
  EXPECT_EQ(has("multiplication"), 1) << ::testing::PrintToString(words);
  fs::remove_all(root);
}

// A second launch hands over to the running instance and ends at once with status
// 0; the first, started without a self-test, logs its start and its recognition
// warm-up, starts no self-test and ends normally on SIGTERM.
TEST(Program, SecondInstanceExitsAndFirstQuitsOnTerm) {
  const fs::path root = programHome("listeners");
  const fs::path firstLog = root / "first.log", secondLog = root / "second.log";
  const pid_t first = startProgram(root, firstLog, "", "");
  ASSERT_GE(first, 0);
  int status = 0;
  bool exited = false;
  // The warm-up starts before the start is logged and may end before it: either
  // line can come first.
  std::string text = waitForLine(first, firstLog, "OCR 预热", status, exited);
  ASSERT_FALSE(exited) << text;
  text = waitForLine(first, firstLog, "已启动", status, exited);
  ASSERT_FALSE(exited) << text;
  EXPECT_NE(text.find("Zindrel 已启动：单击「右 Option」 翻译鼠标下的词。权限：{Accessibility:true ScreenRecording:true "
                      "NeedsAccessibility:true NeedsScreenRecording:true}"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("OCR 预热完成（"), std::string::npos) << text;

  const pid_t second = startProgram(root, secondLog, "", "");
  ASSERT_GE(second, 0);
  int secondStatus = 0;
  bool secondExited = false;
  const std::string secondText = waitForLine(second, secondLog, "\x01never", secondStatus, secondExited);
  ASSERT_TRUE(secondExited) << secondText;
  EXPECT_TRUE(WIFEXITED(secondStatus) && WEXITSTATUS(secondStatus) == 0) << secondText;
  EXPECT_EQ(secondText.find("已启动"), std::string::npos) << secondText;

  const auto quitAt = std::chrono::steady_clock::now();
  kill(first, SIGTERM);
  const bool ended = base::PollUntil([&] { return waitpid(first, &status, WNOHANG) == first; }, kGiveUp, 20ms);
  const auto took = std::chrono::steady_clock::now() - quitAt;
  if (!ended) {
    kill(first, SIGKILL);
    waitpid(first, &status, 0);
  }
  ASSERT_TRUE(ended) << "still running " << std::chrono::duration_cast<std::chrono::seconds>(took).count()
                     << " s after the signal\n"
                     << readAll(firstLog);
  EXPECT_LE(took, kQuitBound) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
                              << " ms from the signal to the process's end\n"
                              << readAll(firstLog);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(readAll(firstLog).find("[自检]"), std::string::npos);
  fs::remove_all(root);
}

// A first run (no settings file) saves settings that choose the on-device model when
// it is available, else Claude, so the next start is no first run.
TEST(Program, FirstRunSavesTheModelItFinds) {
  struct modelCase {
    std::string availability, format;
  };
  for (const auto& c : {modelCase{"available", "system"}, modelCase{"deviceNotEligible", "anthropic"}}) {
    SCOPED_TRACE(c.availability);
    const fs::path root = programHome("firstrun", "");
    const fs::path settings = dataDir(root) / "settings.json";
    const fs::path script = root / "ondevice.json";
    std::ofstream(script) << R"({"os_version": "26.0", "model": {"availability": ")" << c.availability << R"("}})";
    const fs::path log = root / "first.log";
    const pid_t pid = startProgram({.root = root, .log = log, .env = {{"ZR_ONDEVICE_SCRIPT", script.string()}}});
    ASSERT_GE(pid, 0);
    int status = 0;
    bool exited = false;
    const std::string saved = waitForLine(pid, settings, "api_format", status, exited, 120s);
    if (!exited) endProgram(pid);
    EXPECT_NE(saved.find(R"("api_format": ")" + c.format + R"(")"), std::string::npos) << saved << readAll(log);
    fs::remove_all(root);
  }
}

// Without the recognition models in its resources folder the program says so at
// start-up: the program runs from a bundle of its own whose resources hold the native
// libraries only.
TEST(Program, OCRWarmUpFailsWithoutModels) {
  const fs::path root = programHome("nomodels");
  const fs::path exe = bundleCopy(root, ZR_PROGRAM, false);
  const fs::path bundle = exe.parent_path().parent_path();
  const fs::path log = root / "program.log";
  const pid_t pid = startProgram({.root = root, .log = log, .exe = exe.string()});
  ASSERT_GE(pid, 0);
  int status = 0;
  bool exited = false;
  const std::string text = waitForLine(pid, log, "OCR 预热", status, exited, 120s);
  if (!exited) endProgram(pid);
  EXPECT_NE(text.find("OCR 预热失败：open " + (bundle / "Resources" / "ocr" / "dict.json").string() +
                      ": No such file or directory\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("OCR 预热完成"), std::string::npos) << text;
  fs::remove_all(root);
}

// "record": Settings records the lookup key from one simulated tap of the left Option
// key and keeps it. The self-test logs the label once the recording has ended (a
// single tap is taken only after the double-tap wait); the settings file gets the
// new key right after.
TEST(SelfTest, RecordTakesTheLeftOptionTap) {
  const fs::path root = programHome("record");
  // One point per pixel: the software drawing takes a quarter of the time.
  const fs::path desktop = root / "desktop.json";
  std::ofstream(desktop) << R"({"displays": [{"id": 1, "bounds": [0, 0, 1440, 900], "scale": 1}],
                                "permissions": {"accessibility": true, "screenRecording": true}})";
  const fs::path log = root / "record.log";
  const pid_t pid = startProgram(
      {.root = root, .log = log, .selftest = "record", .env = {{"ZR_DESKTOP_SCENARIO", desktop.string()}}});
  ASSERT_GE(pid, 0);
  int status = 0;
  bool exited = false;
  const std::string text = waitForLine(pid, log, "，仍在录制：", status, exited, 120s);
  EXPECT_NE(text.find("[自检] 录制后的热键：单击「左 Option」，仍在录制：false\n"), std::string::npos) << text;
  const fs::path settings = dataDir(root) / "settings.json";
  std::string saved;
  if (!exited) saved = waitForLine(pid, settings, R"("keycode": 58)", status, exited, 60s);
  if (!exited) endProgram(pid);
  EXPECT_NE(saved.find(R"("type": "modifier_tap",
    "keycode": 58
  })"),
            std::string::npos)
      << saved;
  fs::remove_all(root);
}

// A desktop file in root: word (of at least four letters) in a text area of another
// application, the pointer over the sentence's sixteenth character, inside the word;
// its path.
fs::path tapDesktop(const fs::path& root, const std::string& word = "idempotent") {
  const fs::path desktop = root / (word + ".desktop.json");
  std::ofstream(desktop) << R"({
      "displays": [{"id": 1, "bounds": [0, 0, 1440, 900], "scale": 2, "fill": [236, 236, 236, 255]}],
      "permissions": {"accessibility": true, "screenRecording": true},
      "pointer": [224, 110],
      "apps": [{"name": "Notes", "bundleId": "org.example.notes", "pid": 4321, "frontmost": true,
                "elements": [{"role": "AXTextArea", "frame": [100, 100, 600, 20], "advance": 8,
                              "value": "Retrying an )"
                         << word << R"( operation is always safe."}]}]})";
  return desktop;
}

// Any other value, and "popup" without a folder for the screenshots, taps the right
// Option key once: one lookup of the word under the pointer in a foreign
// application's text, found in the self-test dictionary.
TEST(SelfTest, OtherValuesLookUpTheWordAtThePointerOnce) {
  struct tapCase {
    std::string selftest, shots;
  };
  for (const auto& c : {tapCase{"tap", "/nonexistent"}, tapCase{"popup", ""}}) {
    SCOPED_TRACE(c.selftest);
    const fs::path root = programHome("tap");
    const fs::path desktop = tapDesktop(root);
    const fs::path log = root / "tap.log";
    const pid_t pid = startProgram({.root = root,
                                    .log = log,
                                    .selftest = c.selftest,
                                    .shots = c.shots,
                                    .env = {{"ZR_DESKTOP_SCENARIO", desktop.string()}}});
    ASSERT_GE(pid, 0);
    int status = 0;
    bool exited = false;
    std::string text = waitForLine(pid, log, "[AX] 10 个字符，en（", status, exited, 120s);
    // The word is read before the card shows it and the book records it: ended
    // between the two, the program would rightly keep no lookup.
    const fs::path bookFile = dataDir(root) / "vocab.json";
    const std::string book = waitForLine(pid, bookFile, R"("app": "Notes")", status, exited, 120s);
    if (!exited) endProgram(pid);
    text = readAll(log);
    EXPECT_EQ(countOf(text, "触发取词 (224, 110) 第 1 下"), 1) << text;
    EXPECT_EQ(countOf(text, "个字符，"), 1) << text;
    EXPECT_EQ(text.find("[自检] 截图"), std::string::npos) << text;
    EXPECT_NE(book.find(R"("app": "Notes")"), std::string::npos) << book;
    fs::remove_all(root);
  }
}

// Under the open-file limit most Macs give a program (256), with 300 valid small
// dictionaries installed beside the self-test's: the tap looks the word up and the
// card shows the self-test dictionary's sense (the book records it as the word's
// meaning), and nothing the program opens fails for want of a descriptor (the
// installed dictionary, the recogniser's library, the frameworks, the permissions
// read). The small dictionaries are English to Chinese, so every lookup asks each of
// them first; their names sort before the self-test dictionary's, so they are opened
// before it.
TEST(ProgramLimits, ThreeHundredDictionariesUnderALimitOf256OpenFiles) {
  const fs::path root = programHome("nofile");
  const fs::path dicts = dataDir(root) / "dicts";
  for (int i = 0; i < 300; ++i) {
    const std::string id = fmt::format("d{:03}", i);
    zindrel::core::zrdtest::WriteFile(
        (dicts / (id + ".zrd")).string(),
        zindrel::core::zrdtest::Build({.ID = id, .Name = id, .Source = "en", .Target = "zh", .Version = "1"},
                                      {{.word = fmt::format("w{:03}", i), .senses = "n. 词"}}));
  }
  const fs::path log = root / "nofile.log";
  const pid_t pid = startProgram({.root = root,
                                  .log = log,
                                  .selftest = "tap",
                                  .shots = "/nonexistent",
                                  .env = {{"ZR_DESKTOP_SCENARIO", tapDesktop(root).string()}},
                                  .maxOpenFiles = 256});
  ASSERT_GE(pid, 0);
  // Until the book has recorded the lookup, or a descriptor is wanted (which may stop
  // the tap itself: the desktop's own file is not read then). The word is read before
  // the book records it: ended between the two, the program would keep no lookup.
  const std::string meaning = R"("meaning": "adj. unchanged in value following multiplication by itself)";
  const fs::path bookFile = dataDir(root) / "vocab.json";
  int status = 0;
  bool exited = false;
  base::PollUntil(
      [&] {
        if (readAll(bookFile).find(meaning) != std::string::npos) return true;
        if (readAll(log).find("Too many open files") != std::string::npos) return true;
        exited = waitpid(pid, &status, WNOHANG) == pid;
        return exited;
      },
      120s * slowdown, 20ms);
  if (!exited) endProgram(pid);
  const std::string text = readAll(log);
  EXPECT_EQ(text.find("Too many open files"), std::string::npos) << text;
  EXPECT_EQ(countOf(text, "个字符，"), 1) << text;
  const std::string book = readAll(bookFile);
  EXPECT_NE(book.find(meaning), std::string::npos) << book << text;
  fs::remove_all(root);
}

// Two instances started together while a regular file holds the single-instance
// socket's first name, each to look up a word of its own: every instance skips that
// name alike and they meet at the next, so one gives way at once and the other
// records its lookup; the one that gave way, started again once the first has ended,
// records its own into the same book. Both lookups end in the book, and the file at
// the name is left as it was.
TEST(Program, TwoInstancesBesideAFileAtTheLockNameKeepEveryLookup) {
  const fs::path root = programHome("two-instances");
  // The lock's first folder, the case's own (XDG_RUNTIME_DIR); the temporary folder,
  // root, is the next.
  const fs::path run = root / "run";
  fs::create_directory(run);
  const auto launch = [&](const std::string& tag, const std::string& selftest, const std::string& word) {
    return programLaunch{.root = root,
                         .log = root / (tag + ".log"),
                         .selftest = selftest,
                         .shots = "/nonexistent",
                         .env = {{"XDG_RUNTIME_DIR", run.string()},
                                 {"ZR_DESKTOP_SCENARIO", tapDesktop(root, word).string()}}};
  };

  // The socket's name, as the program itself makes it: started alone, it listens in
  // its first folder. Read only once it has said it started: before, the folder may
  // still hold the private name it binds first and links to the socket's name after.
  fs::path name;
  {
    const programLaunch alone = launch("alone", "", "idempotent");
    const pid_t pid = startProgram(alone);
    ASSERT_GE(pid, 0);
    int status = 0;
    bool exited = false;
    const std::string text = waitForLine(pid, alone.log, "已启动", status, exited);
    std::vector<fs::path> sockets;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(run, ec))
      if (e.is_socket()) sockets.push_back(e.path().filename());
    if (!exited) endProgram(pid);
    ASSERT_EQ(sockets.size(), 1u) << text;
    name = sockets.front();
  }
  std::error_code ec;
  fs::remove(run / name, ec);
  const std::string planted = "a file of someone else's\n";
  std::ofstream(run / name) << planted;

  struct instance {
    std::string tag, word;
    programLaunch l;
    pid_t pid = -1;
    int status = 0;
    bool exited = false, gaveWay = false;
    std::string text;
  };
  std::vector<instance> both = {{"first", "idempotent", launch("first", "tap", "idempotent")},
                                {"second", "ephemeral", launch("second", "tap", "ephemeral")}};
  for (auto& i : both) {
    i.pid = startProgram(i.l);
    ASSERT_GE(i.pid, 0);
  }
  // Each until its lookup is read, or it has ended.
  for (auto& i : both) i.text = waitForLine(i.pid, i.l.log, "个字符，en（", i.status, i.exited);
  const std::string logs = both[0].text + "\n----\n" + both[1].text;
  const int running = int(!both[0].exited) + int(!both[1].exited);
  EXPECT_EQ(running, 1) << "one instance runs, the other gives way\n" << logs;
  if (running == 1) {
    EXPECT_TRUE(fs::is_socket(root / name)) << "the lock is at the next name\n" << logs;
  }
  for (auto& i : both) {
    i.gaveWay = i.exited;
    if (!i.exited) continue;
    EXPECT_TRUE(WIFEXITED(i.status) && WEXITSTATUS(i.status) == 0) << i.text;
    EXPECT_EQ(i.text.find("已启动"), std::string::npos) << i.text;
  }
  // A word is read before the book records it: an instance is ended only once the
  // book holds its word, never between the two, where it would rightly keep none.
  const fs::path bookFile = dataDir(root) / "vocab.json";
  const auto wordIn = [](const std::string& word) { return R"("word": ")" + word + "\""; };
  for (auto& i : both) {
    if (i.exited) continue;
    waitForLine(i.pid, bookFile, wordIn(i.word), i.status, i.exited);
    EXPECT_FALSE(i.exited) << i.text;
    if (!i.exited) endProgram(i.pid);
  }
  // The one that gave way, on its own now.
  for (auto& i : both) {
    if (!i.gaveWay) continue;
    const programLaunch again = launch(i.tag + "-again", "tap", i.word);
    const pid_t pid = startProgram(again);
    ASSERT_GE(pid, 0);
    int status = 0;
    bool exited = false;
    const std::string text = waitForLine(pid, again.log, "个字符，en（", status, exited);
    if (!exited) waitForLine(pid, bookFile, wordIn(i.word), status, exited);
    if (!exited) endProgram(pid);
    EXPECT_FALSE(exited) << text;
  }
  const std::string book = readAll(bookFile);
  for (const auto& i : both) EXPECT_NE(book.find(wordIn(i.word)), std::string::npos) << book << logs;
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(run / name)));
  EXPECT_EQ(readAll(run / name), planted);
  fs::remove_all(root);
}

}  // namespace
