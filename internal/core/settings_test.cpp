/*
 * Exercises loading, repairing and saving of settings through real files in temporary folders,
 * along with the atomic writer, the hotkey rules, button names, rectangles and the capture record.
 * The load tests compare the whole record, so an unexpected change in another field fails as well.
 * The saved form is compared byte for byte with files under testdata, so a change of key order or
 * layout needs those files changed too.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "internal/core/placetest.hpp"
#include "internal/core/capture.hpp"
#include "internal/core/fileio.hpp"
#include "internal/core/settings.hpp"
#include "internal/core/storetest.hpp"

namespace zindrel::core {
namespace {

using storetest::ReadFile;
using storetest::TempDir;
using storetest::WriteFile;

// Runs text through a real file, so parsing, decoding and repair are all covered by one call.
Settings LoadText(const TempDir& dir, const std::string& text) {
  std::string path = dir / "settings.json";
  WriteFile(path, text);
  return LoadSettings(path, DefaultSettings());
}

TEST(Settings, DefaultsFileLayout) {
  TempDir dir;
  std::string path = dir / "a/b/settings.json";  // missing folders are created
  ASSERT_TRUE(DefaultSettings().Save(In(path)));
  EXPECT_EQ(ReadFile(path), ReadFile(std::string(ZR_SOURCE_DIR) + "/testdata/settings_default.json"));
  EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // Group and other write bits are masked on both sides, so 0664 would pass as well, while an
  // execute bit or a missing read bit would fail.
  EXPECT_EQ(st.st_mode & 0777 & ~0022u, 0644u & ~0022u);
}

TEST(Settings, EveryFieldRoundTripsThroughTheFile) {
  // Every field gets a value other than its default; a key forgotten in writing or reading would
  // bring the default back and fail the last comparison. A new field belongs here too.
  Settings s = DefaultSettings();
  s.Hotkey = {"modifier_tap", 58, true, 0};
  s.RegionHotkey = {"mouse", 2, false, 0};
  s.WriteHotkey = {"combo", 13, false, kModCommand | kModShift};
  s.Paused = true;
  s.OCREnabled = false;
  s.AIEnabled = false;
  s.APIFormat = "openai";
  s.Model = "m";
  // &, < and > are characters some JSON writers escape, as is U+2028 below; the stored file fixes
  // how they are spelled.
  s.BaseURL = "https://example.test/?a=1&b=<2>";
  s.OpenAIModel = "qwen\u2028模型";
  s.OpenAIBaseURL = "http://127.0.0.1:11434/v1";
  s.TranslateEngine = "free";
  s.ContextTranslate = false;
  s.TargetLang = "ja";
  s.Vocab = false;
  s.LocalOnly = true;
  s.DictPrompted = true;
  TempDir dir;
  std::string path = dir / "settings.json";
  ASSERT_TRUE(s.Save(In(path)));
  EXPECT_EQ(ReadFile(path), ReadFile(std::string(ZR_SOURCE_DIR) + "/testdata/settings_full.json"));
  EXPECT_EQ(LoadSettings(path, DefaultSettings()), s);
}

TEST(Settings, LoadRepairsAndFallsBack) {
  Settings defaults = DefaultSettings();
  // Builds an expected record as the defaults with one change, so a case shows only what should
  // differ.
  auto with = [&](auto change) {
    Settings s = defaults;
    change(s);
    return s;
  };
  // A type or range error costs the whole file: 70000 does not fit the 16-bit key code, and
  // "paused" beside a bad key code is lost with it. A readable but unusable value costs only its
  // own field. In the region-before-write case modifiers 6 is kModOption | kModShift, which makes
  // the write hotkey equal to the default region one.
  struct Case {
    const char* name;
    std::string text;
    Settings want;
  } cases[] = {
      {"malformed byte", "{", defaults},
      {"keycode as string", R"({"paused":true,"hotkey":{"type":"combo","keycode":"1"}})", defaults},
      {"keycode out of range", R"({"hotkey":{"type":"combo","keycode":70000}})", defaults},
      {"negative modifiers", R"({"hotkey":{"type":"combo","keycode":1,"modifiers":-1}})", defaults},
      {"fractional keycode", R"({"hotkey":{"type":"combo","keycode":1.5}})", defaults},
      {"not an object", "[1]", defaults},
      {"only paused", R"({"paused":true})", with([](Settings& s) { s.Paused = true; })},
      {"null keeps default and unknown keys are ignored",
       R"({"ocr_enabled":null,"theme":"dark","model":"x"})",
       with([](Settings& s) { s.Model = "x"; })},
      {"hotkey replaces the whole default",
       R"({"region_hotkey":{"type":"combo","keycode":96}})",
       with([](Settings& s) { s.RegionHotkey = {"combo", 96, false, 0}; })},
      {"region equal to lookup",
       R"({"region_hotkey":{"type":"modifier_tap","keycode":61}})", defaults},
      {"write tap on lookup key, other Double",
       R"({"write_hotkey":{"type":"modifier_tap","keycode":61,"double":true}})", defaults},
      {"unknown hotkey type", R"({"hotkey":{"type":"key","keycode":5}})", defaults},
      // The repaired lookup hotkey is the one the region hotkey is checked against.
      {"repair order: lookup first",
       R"({"hotkey":{"type":"key"},"region_hotkey":{"type":"modifier_tap","keycode":61,"double":true}})",
       defaults},
      // The repaired region hotkey is the one the writing hotkey is checked against.
      {"repair order: region before write",
       R"({"region_hotkey":{"type":"nope"},"write_hotkey":{"type":"combo","keycode":1,"modifiers":6}})",
       defaults},
      {"api format Anthropic", R"({"api_format":"Anthropic"})", defaults},
      {"api format gemini", R"({"api_format":"gemini"})", defaults},
      {"api format system", R"({"api_format":"system"})",
       with([](Settings& s) { s.APIFormat = "system"; })},
      {"translate engine llm", R"({"translate_engine":"llm"})", defaults},
      {"target ru", R"({"target_lang":"ru"})", defaults},
      {"target ko", R"({"target_lang":"ko"})", with([](Settings& s) { s.TargetLang = "ko"; })},
  };
  for (const Case& c : cases) {
    // A new folder for each case keeps files set aside by one from reaching the next.
    TempDir dir;
    EXPECT_EQ(LoadText(dir, c.text), c.want) << c.name;
  }
}

TEST(Settings, RepairIgnoresWhatTheDefaultsSayAboutFormatAndEngine) {
  Settings defaults = DefaultSettings();
  defaults.APIFormat = "gemini";
  defaults.TranslateEngine = "llm";
  TempDir dir;
  Settings s = LoadSettings(dir / "missing.json", defaults);
  EXPECT_EQ(s.APIFormat, "gemini");  // a missing file gives the defaults untouched
  // "{}" decodes without touching a field, so the copy of the defaults reaches Repair and both odd
  // values are replaced by fixed ones.
  WriteFile(dir / "settings.json", "{}");
  s = LoadSettings(dir / "settings.json", defaults);
  EXPECT_EQ(s.APIFormat, "anthropic");
  EXPECT_EQ(s.TranslateEngine, "auto");
}

TEST(Settings, DamagedFileIsKeptAsideBeforeTheNextSave) {
  TempDir dir;
  std::string path = dir / "settings.json";
  // Cut off inside a value, so the text does not parse at all.
  const std::string damaged = "{\"paused\": tru";
  WriteFile(path, damaged);
  EXPECT_EQ(LoadSettings(path, DefaultSettings()), DefaultSettings());
  // The save must succeed and still leave the old bytes under a name of their own.
  ASSERT_TRUE(DefaultSettings().Save(In(path)));
  auto kept = storetest::FilesStartingWith(dir.Path(), "settings.json.damaged-");
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(ReadFile(dir / kept[0]), damaged);

  // A second damaged file does not replace the first one kept.
  WriteFile(path, "x");
  LoadSettings(path, DefaultSettings());
  EXPECT_EQ(storetest::FilesStartingWith(dir.Path(), "settings.json.damaged-").size(), 2u);
}

TEST(Settings, UnreadableFileStaysEmptyFileIsNotKeptAside) {
  TempDir dir;
  std::string path = dir / "settings.json";
  std::filesystem::create_directory(path);  // opens, but cannot be read
  EXPECT_EQ(LoadSettings(path, DefaultSettings()), DefaultSettings());
  EXPECT_TRUE(storetest::FilesStartingWith(dir.Path(), "settings.json.damaged-").empty());
  // What could not be read may be good: this run does not write over it.
  EXPECT_FALSE(DefaultSettings().Save(In(path)));
  EXPECT_TRUE(std::filesystem::is_directory(path));

  std::filesystem::remove(path);
  // With the folder gone, an empty file loads as the defaults, and the save that was refused above
  // goes through.
  WriteFile(path, "");
  EXPECT_EQ(LoadSettings(path, DefaultSettings()), DefaultSettings());
  EXPECT_TRUE(storetest::FilesStartingWith(dir.Path(), "settings.json.damaged-").empty());
  EXPECT_TRUE(DefaultSettings().Save(In(path)));
}

TEST(Settings, SaveReportsFailures) {
  TempDir dir;
  // A plain file stands where a folder is needed, so the path cannot be created.
  WriteFile(dir / "file", "x");
  auto st = DefaultSettings().Save(In(dir / "file/settings.json"));
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().Message().find("file"), std::string::npos);
}

// Pieces go out in batches of system calls; a batch may end inside a piece, hold
// only empty ones, or fall on the last one.
TEST(WriteFileAtomic, PiecesLandWholeAndInOrder) {
  TempDir dir;
  const std::string path = dir / "pieces";
  // Every third piece, from index 1, is empty; the others start with their index and end in up to
  // six x's, so 8 gives "8x". A lost or swapped non-empty piece therefore changes the whole.
  auto many = [](std::size_t n) {
    std::vector<std::string> v;
    for (std::size_t i = 0; i < n; ++i) v.push_back(i % 3 == 1 ? "" : std::to_string(i) + std::string(i % 7, 'x'));
    return v;
  };
  // Three of the counts sit just below, at and above 512, and one piece of 1 MiB is followed by an
  // empty and a short one.
  const std::vector<std::vector<std::string>> cases = {
      {}, {""}, {"one"}, {"", "", "a", ""}, many(511), many(512), many(513), many(2000),
      std::vector<std::string>(1500, ""), {std::string(1 << 20, 'b'), "", std::string(3, 'c')},
  };
  for (const auto& pieces : cases) {
    SCOPED_TRACE(pieces.size());
    std::vector<std::string_view> views(pieces.begin(), pieces.end());
    std::string whole;
    for (const auto& p : pieces) whole += p;
    // The path is the same for each case, so a write also has to replace the longer or shorter
    // result before it.
    ASSERT_TRUE(writeFileAtomic(path, views, 0600));
    EXPECT_EQ(ReadFile(path), whole);
  }
}

TEST(WriteFileAtomic, ReplacesWholeAndLeavesNoTemporaryFile) {
  TempDir dir;
  std::string path = dir / "f";
  ASSERT_TRUE(writeFileAtomic(path, "first", 0600));
  // Shorter than the first text: writing over it in place without truncation would leave "2ndst".
  ASSERT_TRUE(writeFileAtomic(path, "2nd", 0600));
  EXPECT_EQ(ReadFile(path), "2nd");
  EXPECT_EQ(storetest::FilesStartingWith(dir.Path(), "f").size(), 1u);

  // A folder in the way of the rename: the error is reported, and the temporary
  // file (named for this write alone) is removed rather than piling up.
  std::string blocked = dir / "d";
  std::filesystem::create_directory(blocked);
  WriteFile(blocked + "/inside", "x");
  EXPECT_FALSE(writeFileAtomic(blocked, "data", 0600));
  // The one match is the folder itself; a leftover temporary file beginning with "d" would make it
  // two.
  EXPECT_EQ(storetest::FilesStartingWith(dir.Path(), "d").size(), 1u);
}

TEST(Settings, LLMChoice) {
  Settings s = DefaultSettings();
  LLMConfig c = s.LLM();
  EXPECT_EQ(c.Format, "anthropic");
  EXPECT_EQ(c.Model, "claude-haiku-5-5");
  EXPECT_EQ(c.BaseURL, s.BaseURL);
  EXPECT_FALSE(c.OnDevice());
  s.APIFormat = "openai";
  // The default is empty, so a name is set to show which field LLM reads.
  s.OpenAIModel = "gpt";
  c = s.LLM();
  EXPECT_EQ(c.Format, "openai");
  EXPECT_EQ(c.Model, "gpt");
  EXPECT_EQ(c.BaseURL, "https://api.openai.com/v1");
  s.APIFormat = "system";
  c = s.LLM();
  EXPECT_EQ(c.Format, "system");
  EXPECT_EQ(c.Model, "Apple 本机模型");
  EXPECT_EQ(c.BaseURL, "");
  EXPECT_TRUE(c.OnDevice());
  s.APIFormat = "other";
  EXPECT_EQ(s.LLM().Format, "anthropic");
}

TEST(Hotkey, Conflicts) {
  Hotkey tap{"modifier_tap", 61, false, 0};
  struct Case {
    Hotkey other;
    bool want;
  } cases[] = {
      {tap, true},
      {{"modifier_tap", 61, true, 0}, true},  // single and double tap of one key
      {{"modifier_tap", 58, false, 0}, false},
      {{"combo", 61, false, 0}, false},
      {{"combo", 61, false, 2}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tap.Conflicts(c.other), c.want) << c.other.Type << c.other.Keycode;
    // The relation has to hold both ways, since Repair asks it from one side only.
    EXPECT_EQ(c.other.Conflicts(tap), c.want);
  }
  Hotkey combo{"combo", 1, false, 6};
  EXPECT_TRUE(combo.Conflicts(Hotkey{"combo", 1, false, 6}));
  EXPECT_FALSE(combo.Conflicts(Hotkey{"combo", 1, false, 4}));
  // valid looks at Type alone, by exact spelling: key code 0 is accepted, a capital C is not.
  EXPECT_TRUE(Hotkey{"mouse"}.valid());
  EXPECT_FALSE(Hotkey{"Combo"}.valid());
  EXPECT_FALSE(Hotkey{}.valid());
}

TEST(MouseButtonName, Names) {
  EXPECT_EQ(MouseButtonName(2), "鼠标中键");
  EXPECT_EQ(MouseButtonName(3), "鼠标侧键（后退）");
  EXPECT_EQ(MouseButtonName(4), "鼠标侧键（前进）");
  EXPECT_EQ(MouseButtonName(5), "鼠标按键 6");
  EXPECT_EQ(MouseButtonName(0), "鼠标按键 1");
  EXPECT_EQ(MouseButtonName(-1), "鼠标按键 0");
  // The largest number wraps as 64-bit arithmetic does instead of overflowing.
  EXPECT_EQ(MouseButtonName(std::numeric_limits<std::int64_t>::max()),
            "鼠标按键 -9223372036854775808");
}

TEST(Rect, EmptyContainsUnion) {
  // Spans x from 10 to 110 and y from 20 to 70; the points below are measured against these edges.
  Rect r{10, 20, 100, 50};
  EXPECT_FALSE(r.Empty());
  EXPECT_TRUE((Rect{0, 0, 0, 5}).Empty());
  EXPECT_TRUE((Rect{0, 0, 5, -1}).Empty());
  EXPECT_TRUE(r.Contains(110, 70, 0));  // right and bottom edges included
  EXPECT_FALSE(r.Contains(110.5, 70, 0));
  EXPECT_TRUE(r.Contains(8, 72, 2));  // 2 points outside, margin 2
  EXPECT_FALSE(r.Contains(7.9, 40, 2));
  // Margin -1 moves the left edge to 11 and the top to 21, so the corner falls outside.
  EXPECT_FALSE(r.Contains(10, 20, -1));  // a negative margin shrinks it
  EXPECT_EQ(r.Union(Rect{200, 0, 10, 10}), (Rect{10, 0, 200, 70}));
  EXPECT_EQ(r.Union(Rect{}), (Rect{0, 0, 110, 70}));  // the zero rectangle reaches the origin
}

TEST(Capture, EmptyRecord) {
  Capture c;
  EXPECT_EQ(c, Capture{});
  EXPECT_TRUE(c.WordRect.Empty());
  EXPECT_FALSE(c.Clipped);
  c.Token = "word";
  c.WordRect = {1, 2, 3, 4};
  // Equality has to notice filled fields, not only hold for blank records.
  EXPECT_NE(c, Capture{});
}

}  // namespace
}  // namespace zindrel::core
