/*
 * Checks the built-in texts and the two mechanisms that use them: the field table behind merge and
 * check, and formatStrings underneath. The translation tests walk stringFields, so a failure names
 * the language and field; the format tests are tables of inputs with the exact text or error
 * expected.
 */
#include "ruvi/plugins/updater/strings.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <vector>

#include "ruvi/plugins/updater/format.hpp"

namespace ruvi::updater {
namespace {

// The placeholders of a text, sorted ("%[1]s", "%[1]s", "%[2]s", "%s").
std::vector<std::string> placeholders(const std::string& s) {
  // Matches a percent sign, an optional bracketed index and one lowercase letter or a second
  // percent sign. Flags, widths and precisions are not covered: "%-4s" yields no match, so a text
  // using them would escape the comparison.
  static const std::regex re(R"(%(\[[0-9]+\])?[a-z%])");
  std::vector<std::string> out;
  for (auto it = std::sregex_iterator(s.begin(), s.end(), re); it != std::sregex_iterator(); ++it)
    out.push_back(it->str());
  // Sorted because a translation may reorder its placeholders: "%[2]s ... %[1]s" has to equal
  // "%[1]s ... %[2]s".
  std::sort(out.begin(), out.end());
  return out;
}

TEST(UpdaterStrings, TranslationsAreCompleteWithTheEnglishPlaceholders) {
  std::vector<std::string> keys;
  for (const auto& [key, s] : translations()) {
    keys.push_back(key);
    // The streamed message is evaluated only when the expectation fails, so error() is not called
    // on a status that passed.
    EXPECT_TRUE(s.check()) << key << ": " << s.check().error().Message();
    for (const auto& f : stringFields) {
      const std::string& text = s.*f.member;
      EXPECT_FALSE(text.empty()) << key << " " << f.name;
      // Repeats count too: a translation must use each placeholder as often as the English text
      // does, not merely mention it.
      EXPECT_EQ(placeholders(text), placeholders(english().*f.member)) << key << " " << f.name << ": " << text;
    }
  }
  // The map yields its keys sorted, so this list must be kept in that order when a language is
  // added. English is absent because it has its own function.
  EXPECT_EQ(keys, (std::vector<std::string>{"de", "es", "fr", "it", "ja", "ko", "nl", "pl", "pt-BR", "ru", "tr",
                                            "uk", "zh-Hans", "zh-Hant"}));
  EXPECT_TRUE(english().check());
}

TEST(UpdaterStrings, SimplifiedChineseColumn) {
  const Strings want{
      .Title = "软件更新",
      .MenuItem = "检查更新…",
      .Checking = "正在检查更新…",
      .Cancel = "取消",
      .OK = "好",
      .UpToDate = "已是最新版本！",
      .UpToDateMessage = "%[1]s %[2]s 是目前可用的最新版本。",
      .Unavailable = "无法更新",
      .UnavailableMessage = "%[1]s 无法在当前安装位置自行更新。如果它是通过软件包管理器安装的，请在那里更新。",
      .DevelopmentBuild = "开发版本不会自行更新。",
      .Error = "更新出错！",
      .CheckError = "检查更新时出错，请稍后再试。",
      .InstallError = "安装更新时出错，请稍后再试。",
      .Available = "%[1]s 有新版本可用！",
      .AvailableMessage = "%[1]s %[2]s 现已推出，你当前的版本是 %[3]s。要现在安装吗？",
      .ReleaseNotes = "更新说明：",
      .AutomaticDownloads = "以后自动下载并安装更新",
      .Skip = "跳过这个版本",
      .RemindLater = "稍后提醒我",
      .Install = "安装更新",
      .Downloading = "正在下载更新…",
      .Progress = "%[1]s / %[2]s",
      .Megabytes = "%s MB",
      .Installing = "正在安装更新…",
      .Ready = "可以重新启动了",
      .ReadyMessage = "%[1]s %[2]s 已安装，将在下次打开 %[1]s 时启动。立即重新启动即可开始使用。",
      .Later = "稍后",
      .Relaunch = "立即重新启动",
  };
  const Strings& got = translations().at("zh-Hans");
  // Compared field by field rather than as whole records, so that a failure names the text that
  // differs.
  for (const auto& f : stringFields) EXPECT_EQ(got.*f.member, want.*f.member) << f.name;
}

TEST(UpdaterStrings, TellingRows) {
  struct Row {
    const char *key, *title, *progress, *megabytes;
  };
  // The French, Russian and Ukrainian megabyte texts join number and unit with a no-break space,
  // written as an escape here because it looks like an ordinary one.
  for (auto r : {Row{"de", "Softwareaktualisierung", "%[1]s von %[2]s", "%s MB"},
                 Row{"es", "Actualización de software", "%[1]s de %[2]s", "%s MB"},
                 Row{"fr", "Mise à jour de logiciels", "%[1]s sur %[2]s", "%s\u00a0Mo"},
                 Row{"it", "Aggiornamento software", "%[1]s di %[2]s", "%s MB"},
                 Row{"ja", "ソフトウェア・アップデート", "%[1]s / %[2]s", "%s MB"},
                 Row{"ko", "소프트웨어 업데이트", "%[1]s / %[2]s", "%s MB"},
                 Row{"nl", "Software-update", "%[1]s van %[2]s", "%s MB"},
                 Row{"pl", "Aktualizacja oprogramowania", "%[1]s z %[2]s", "%s MB"},
                 Row{"pt-BR", "Atualização de Software", "%[1]s de %[2]s", "%s MB"},
                 Row{"ru", "Обновление ПО", "%[1]s из %[2]s", "%s\u00a0МБ"},
                 Row{"tr", "Yazılım Güncelleme", "%[1]s / %[2]s", "%s MB"},
                 Row{"uk", "Оновлення ПЗ", "%[1]s з %[2]s", "%s\u00a0МБ"},
                 Row{"zh-Hans", "软件更新", "%[1]s / %[2]s", "%s MB"},
                 Row{"zh-Hant", "軟體更新", "%[1]s / %[2]s", "%s MB"}}) {
    const Strings& s = translations().at(r.key);
    EXPECT_EQ(s.Title, r.title) << r.key;
    EXPECT_EQ(s.Progress, r.progress) << r.key;
    EXPECT_EQ(s.Megabytes, r.megabytes) << r.key;
  }
  const Strings& pl = translations().at("pl");
  // The version comes before the application name, so the text needs explicit indexes; two plain
  // "%s" would fill the arguments in the wrong order.
  EXPECT_EQ(pl.UpToDateMessage, "Wersja %[2]s aplikacji %[1]s jest obecnie najnowszą dostępną wersją.");
  const Strings& hant = translations().at("zh-Hant");
  EXPECT_EQ(hant.MenuItem, "檢查更新項目…");
  EXPECT_EQ(hant.Skip, "略過此版本");
  EXPECT_EQ(translations().at("fr").UpToDate, "Vous êtes à jour\u00a0!");
  EXPECT_EQ(translations().at("de").MenuItem, "Nach Updates suchen …");
}

// French sets a no-break space before "!", "?" and ":", German an ordinary space
// before a closing ellipsis: in every text of the row.
TEST(UpdaterStrings, Typography) {
  const std::string nbsp = "\u00a0";
  for (const auto& f : stringFields) {
    const std::string& fr = translations().at("fr").*f.member;
    // The no-break space takes two bytes in UTF-8, hence the step back of two and the i >= 2
    // guard. The search goes byte by byte, which works because ASCII signs never occur inside a
    // longer UTF-8 character.
    for (std::size_t i = fr.find_first_of("!?:"); i != std::string::npos; i = fr.find_first_of("!?:", i + 1))
      EXPECT_TRUE(i >= 2 && fr.compare(i - 2, 2, nbsp) == 0) << f.name << ": " << fr;
    const std::string& de = translations().at("de").*f.member;
    // find gives the first byte of the ellipsis, so the single byte before it must be the space; a
    // text that starts with an ellipsis fails.
    for (std::size_t i = de.find("…"); i != std::string::npos; i = de.find("…", i + 1))
      EXPECT_TRUE(i >= 1 && de[i - 1] == ' ') << f.name << ": " << de;
  }
}

TEST(UpdaterStrings, MergeFillsOnlyEmptyFields) {
  // One field is given and the rest are empty, so merge must keep "Mine" and take the others from
  // English.
  Strings s{.Title = "Mine"};
  s.merge(english());
  EXPECT_EQ(s.Title, "Mine");
  EXPECT_EQ(s.Relaunch, "Relaunch Now");
  EXPECT_EQ(s.MenuItem, english().MenuItem);
}

TEST(UpdaterStrings, CheckNamesTheFirstFaultyFormat) {
  struct Case {
    Strings s;
    std::string want;  // "" passes
  };
  // Progress takes two arguments. "%s" uses the first and leaves one over, which is a fault, while
  // "%[1]s" passes because an explicit index excuses unused arguments. In "%[2]s, %s" the plain
  // placeholder continues after index 2 and asks for a third argument that does not exist. Indexes
  // start at 1, so "%[0]s" fails as well.
  const Case cases[] = {
      {{.Progress = "%[1]s"}, ""},
      {{.Progress = "%s"}, "Progress \"%s\" is not a format of 2 strings"},
      {{.Progress = "%[3]s"}, "Progress \"%[3]s\" is not a format of 2 strings"},
      {{.Progress = "%[0]s of %[2]s"}, "Progress \"%[0]s of %[2]s\" is not a format of 2 strings"},
      {{.Progress = "%[2]s, %s"}, "Progress \"%[2]s, %s\" is not a format of 2 strings"},  // %s after the last
      {{.Progress = "%[2]s, %[1]s"}, ""},
      {{.Progress = "%s %s"}, ""},
      {{.Megabytes = "%d MB"}, "Megabytes \"%d MB\" is not a format of 1 strings"},
      {{.Megabytes = "%q MB"}, ""},
      {{.Available = "%[1]s 100%"}, "Available \"%[1]s 100%\" is not a format of 1 strings"},
      {{.Available = "%[1]s 100%%"}, ""},
      {{.Available = "%[1]"}, "Available \"%[1]\" is not a format of 1 strings"},
      {{.AvailableMessage = "%[1]s %[2]s"}, ""},  // explicit indexes may leave one out
      {{.AvailableMessage = "%s %s"}, "AvailableMessage \"%s %s\" is not a format of 3 strings"},
      {{.Title = "%d", .Checking = "100%"}, ""},  // plain texts are not formats
      // The first faulty field in declaration order.
      {{.UpToDateMessage = "%s", .Progress = "%s"}, "UpToDateMessage \"%s\" is not a format of 2 strings"},
      {{.ReadyMessage = "\"%[1]s\"\n%d"}, "ReadyMessage \"\\\"%[1]s\\\"\\n%d\" is not a format of 2 strings"},
  };
  for (const auto& c : cases) {
    auto st = c.s.check();
    if (c.want.empty()) {
      EXPECT_TRUE(st) << st.error().Message();
    } else {
      // Must stop the test on failure, since the next line reads the error of a status that would
      // hold none.
      ASSERT_FALSE(st) << c.want;
      EXPECT_EQ(st.error().Message(), c.want);
    }
  }
}

TEST(UpdaterStrings, CheckStringsJoinsEveryFaultyOverride) {
  EXPECT_TRUE(checkStrings({}));
  EXPECT_TRUE(checkStrings({{"de", {.Progress = "%[2]s / %[1]s"}}}));
  // The valid "fr" entry adds no line, and the two failures appear in key order, separated by a
  // line break.
  auto st = checkStrings({{"de", {.Progress = "%s"}},
                          {"fr", {.Title = "ok"}},
                          {"zh-Hant", {.AvailableMessage = "%[4]s"}}});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(),
            "strings of \"de\": Progress \"%s\" is not a format of 2 strings\n"
            "strings of \"zh-Hant\": AvailableMessage \"%[4]s\" is not a format of 3 strings");
}

TEST(UpdaterFormat, FillsAndFlagsFaults) {
  struct Case {
    std::string format;
    std::vector<std::string> args;
    std::string text;
    bool ok;
  };
  // A plain "%s" after "%[2]s" takes the third argument, giving "b then c". Precision counts
  // characters, not bytes: "%.2s" keeps two of the three Japanese ones. A placeholder that cannot
  // be filled stays in the text as written, and a leftover argument changes only the flag.
  const Case cases[] = {
      {"%[1]s %[2]s ... %[1]s", {"App", "1.2"}, "App 1.2 ... App", true},
      {"%[2]s then %s", {"a", "b", "c"}, "b then c", true},
      {"%s and %s", {"a", "b"}, "a and b", true},
      {"100%%", {}, "100%", true},
      {"%q", {"a\"b"}, "\"a\\\"b\"", true},
      {"%v|%x|%X", {"a", "hi", "hi"}, "a|6869|6869", true},
      {"[%-4s][%4s][%.2s]", {"ab", "ab", "日本語"}, "[ab  ][  ab][日本]", true},
      {"%s", {}, "%s", false},                // no argument
      {"%[2]s", {"a"}, "%[2]s", false},       // index past the end
      {"%[x]s", {"a"}, "%[x]s", false},       // not a number
      {"%[1", {"a"}, "%[1", false},           // cut off
      {"%d", {"a"}, "%d", false},             // cannot print text
      {"%", {}, "%", false},                  // nothing after it
      {"%s", {"a", "b"}, "a", false},         // an argument left over
      {"%[1]s", {"a", "b"}, "a", true},       // fine with an explicit index
      {"%*s", {"a"}, "%*s", false},           // the width would be an argument
      {"%é", {"a"}, "%é", false},             // a verb beyond ASCII
  };
  for (const auto& c : cases) {
    auto got = formatStrings(c.format, c.args);
    // The text is compared for faulty formats too, because callers still get one when ok is false.
    EXPECT_EQ(got.text, c.text) << c.format;
    EXPECT_EQ(got.ok, c.ok) << c.format;
  }
}

}  // namespace
}  // namespace ruvi::updater
