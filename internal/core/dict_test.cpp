#include "internal/core/dict.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <tuple>
#include <thread>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/sanitizers.hpp"
#include "internal/core/zrd_testing.hpp"

namespace zindrel::core {
namespace {

namespace fs = std::filesystem;
using zrdtest::Record;
using Strings = std::vector<std::string>;

class DictTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::replace(name.begin(), name.end(), '/', '_');
    dir_ = zrdtest::CleanTempPath("dict_" + name);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string WriteBytes(const std::string& bytes, const std::string& name = "d.zrd") {
    std::string path = (dir_ / name).string();
    zrdtest::WriteFile(path, bytes);
    return path;
  }

  std::unique_ptr<Dict> Open(const DictInfo& info, const std::vector<Record>& recs, bool terminate_last = true) {
    auto d = OpenDict(WriteBytes(zrdtest::Build(info, recs, terminate_last)));
    EXPECT_TRUE(d) << d.error().Message();
    if (!d) return nullptr;
    return std::move(*d);
  }

  static DictInfo En() { return {.ID = "en-zh", .Name = "英汉", .Source = "en", .Target = "zh-Hans", .Version = "1"}; }

  fs::path dir_;
};

std::string LE32(std::uint32_t v) {
  std::string s;
  zrdtest::PutLE32(s, v);
  return s;
}

TEST_F(DictTest, DamagedFilesFailToOpen) {
  const std::string good = zrdtest::Build(En(), {{.word = "run", .senses = "跑"}, {.word = "walk", .senses = "走"}});
  const std::string header = nlohmann::json(En()).dump();
  const std::size_t h = header.size();
  const std::string wrongType = R"({"entries":"x"})";
  const std::string tooBig = R"({"entries":18446744073709551615})";
  auto with = [&](std::size_t off, const std::string& bytes) {
    std::string s = good;
    s.replace(off, bytes.size(), bytes);
    return s;
  };
  struct Case {
    const char* name;
    std::string bytes;
    const base::Error* want;  // null: the header error
  } cases[] = {
      {"short with magic", "ZRDX2\nab", &ErrNotDict},
      {"empty", "", &ErrNotDict},
      {"wrong magic", "ZRDX1\n" + good.substr(6), &ErrNotDict},
      {"ends in header", good.substr(0, 10 + h - 3), &ErrUnexpectedEOF},
      {"header length beyond file", with(6, LE32(0xFFFFFFF0u)), &ErrUnexpectedEOF},
      {"ends in index", good.substr(0, 14 + h + 5), &ErrUnexpectedEOF},
      {"entry count beyond file", with(10 + h, LE32(0xFFFFFFFFu)), &ErrUnexpectedEOF},
      {"ends before key length", good.substr(0, 14 + h + 16 + 2), &ErrUnexpectedEOF},
      {"key area beyond file", with(14 + h + 16, LE32(0x7FFFFFFFu)), &ErrDictIncomplete},
      {"key offsets backwards", with(14 + h, LE32(5)), &ErrDictIncomplete},
      {"key beyond key area", with(14 + h + 8, LE32(100)), &ErrDictIncomplete},
      {"record beyond record area", with(14 + h + 4, LE32(0x7FFFFFF0u)), &ErrDictIncomplete},
      {"bad header", "ZRDX2\n" + LE32(5) + "{\"id\"" + LE32(0) + LE32(0), nullptr},
      {"bad header, then the end", "ZRDX2\n" + LE32(5) + "{\"id\"", nullptr},  // decoded before N is read
      {"header of wrong type", "ZRDX2\n" + LE32(wrongType.size()) + wrongType + LE32(0) + LE32(0), nullptr},
      {"entries out of range", "ZRDX2\n" + LE32(tooBig.size()) + tooBig + LE32(0) + LE32(0), nullptr},
  };
  for (const auto& c : cases) {
    auto d = OpenDict(WriteBytes(c.bytes));
    ASSERT_FALSE(d) << c.name;
    if (c.want) {
      EXPECT_TRUE(d.error().Is(*c.want)) << c.name << ": " << d.error().Message();
    } else {
      EXPECT_TRUE(d.error().Message().starts_with("词典信息损坏：")) << c.name << ": " << d.error().Message();
    }
  }
  EXPECT_FALSE(OpenDict((dir_ / "missing.zrd").string()));

  // A dictionary without entries and without records opens and finds nothing.
  auto empty = OpenDict(WriteBytes(zrdtest::Build(En(), {})));
  ASSERT_TRUE(empty) << empty.error().Message();
  EXPECT_EQ((*empty)->Len(), 0u);
  auto r = (*empty)->Lookup("anything");
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->Found());
  EXPECT_EQ(r->Dict, &(*empty)->Info);
  EXPECT_TRUE((*empty)->Close());
}

TEST_F(DictTest, KeysAreNormalised) {
  EXPECT_EQ(dictKey("Café"), "café");
  EXPECT_EQ(dictKey("Cafe\u0301"), "cafe");
  EXPECT_EQ(dictKey("カメラー"), "かめらー");
  EXPECT_EQ(dictKey("\u30F7\u30F6"), "\u30F7\u3096");

  auto d = Open({.Source = "fr"}, {{.word = "café", .senses = "咖啡"}, {.word = "かめら", .senses = "相机"}});
  for (const char* q : {"Café", "CAFÉ", "cafe\u0301"}) {
    auto e = d->Get(q);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->has_value() ? (*e)->Word : "", q == std::string("cafe\u0301") ? "" : "café") << q;
  }
  auto kana = d->Get("カメラ");
  ASSERT_TRUE(kana && *kana);
  EXPECT_EQ((**kana).Word, "かめら");
}

TEST_F(DictTest, BestHitByScoreThenRank) {
  auto d = Open(En(), {
                          {.word = "Lead", .senses = "铅"},
                          {.word = "lead", .senses = "引导"},
                          {.word = "bank", .senses = "3", .rank = "3"},
                          {.word = "bank", .senses = "1", .rank = "1"},
                          {.word = "set", .senses = "0", .rank = "0"},
                          {.word = "set", .senses = "7", .rank = "7"},
                          {.word = "tie", .senses = "first", .rank = "x"},
                          {.word = "tie", .senses = "second", .rank = "-2"},
                          {.word = "form", .senses = "via form", .forms = {"shape"}},
                          {.word = "shape", .senses = "own", .rank = "9"},
                      });
  struct Case {
    const char* query;
    const char* want;  // first sense
  } cases[] = {
      {"lead", "引导"},  // 35 against 5
      {"Lead", "铅"},    // 35 against 25
      {"LEAD", "引导"},  // neither exact: 25 against 5
      {"bank", "1"}, {"set", "7"}, {"tie", "first"},
      {"shape", "own"},  // the headword beats the same word reached as a form
  };
  for (const auto& c : cases) {
    auto e = d->Get(c.query);
    ASSERT_TRUE(e && *e) << c.query;
    EXPECT_EQ((**e).Senses, Strings{c.want}) << c.query;
  }

  std::vector<hit> hs = {{{.word = "shape"}, true}, {{.word = "shape"}, false}};
  EXPECT_EQ(&best(hs, "shape"), &hs[1]);
}

TEST_F(DictTest, RecordsAndEntries) {
  auto d = Open({.Source = "en", .PronStyle = "ipa"},
                {
                    {.word = "a", .pron = "eɪ", .senses = " one\\ntwo \n\n three\\n ", .tags = " cet4\t gre  "},
                    {.raw = "short\x1fʃɔːt"},  // missing trailing fields
                    {.raw = "tail\x1f\x1f尾\x1f\x1f" "5\x1f" "lemma\x1f" "extra"},
                });
  auto a = d->Get("a");
  ASSERT_TRUE(a && *a);
  EXPECT_EQ(**a, (Entry{.Word = "a", .Phonetic = "eɪ", .Senses = {"one", "two", "three"}, .Tags = {"cet4", "gre"}}));
  auto s = d->Get("short");
  ASSERT_TRUE(s && *s);
  EXPECT_EQ(**s, (Entry{.Word = "short", .Phonetic = "ʃɔːt"}));
  auto t = d->Get("tail");
  ASSERT_TRUE(t && *t);
  EXPECT_EQ((**t).Lemma, "lemma");
  EXPECT_EQ((**t).Senses, Strings{"尾"});

  for (const char* style : {"IPA", "kana", ""}) {
    auto r = Open({.Source = "ja", .PronStyle = style}, {{.word = "猫", .pron = "ねこ"}});
    auto e = r->Get("猫");
    ASSERT_TRUE(e && *e);
    EXPECT_EQ((**e).Reading, "ねこ") << style;
    EXPECT_EQ((**e).Phonetic, "") << style;
  }
}

TEST_F(DictTest, RecordAtEndWithoutTerminatorAndLongRecords) {
  std::string longSense(5000, 'x');
  auto d = Open(En(), {{.word = "long", .senses = longSense}, {.word = "last", .senses = "end"}},
                /*terminate_last=*/false);
  auto l = d->Get("long");
  ASSERT_TRUE(l && *l);
  EXPECT_EQ((**l).Senses, Strings{longSense});
  auto e = d->Get("last");
  ASSERT_TRUE(e && *e);
  EXPECT_EQ((**e).Senses, Strings{"end"});
}

// References that the opening checks let through at their limit read no byte
// beyond the file: a record starting at its very end is empty.
TEST_F(DictTest, RecordReferencesAtTheEndOfTheFile) {
  std::string bytes = zrdtest::Build(En(), {{.word = "a", .senses = "x"}, {.word = "b", .senses = "y"}});
  const std::size_t h = nlohmann::json(En()).dump().size();
  const std::uint32_t recLen = static_cast<std::uint32_t>(bytes.size() - (18 + h + 16 + 2));  // keys "a", "b"
  bytes.replace(14 + h + 12, 4, LE32(recLen));  // b's record: the end of the file
  auto d = OpenDict(WriteBytes(bytes));
  ASSERT_TRUE(d) << d.error().Message();
  auto b = (*d)->Get("b");
  ASSERT_TRUE(b && *b);
  EXPECT_EQ(**b, Entry{});
  auto a = (*d)->Get("a");
  ASSERT_TRUE(a && *a);
  EXPECT_EQ((**a).Senses, Strings{"x"});
  for (std::uint32_t ref : {recLen + 1, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
    auto r = (*d)->readRecord(ref);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->word, "") << ref;
  }
}

TEST_F(DictTest, LookupFollowsFormsStubsAndDeinflection) {
  auto d = Open(En(), {
                          {.word = "run", .senses = "跑", .forms = {"ran"}},
                          {.word = "mice", .senses = "mouse的复数", .lemma = "mouse"},
                          {.word = "mouse", .senses = "老鼠"},
                          {.word = "geese", .senses = "复数", .lemma = "goose"},  // goose missing
                          {.word = "Sheep", .senses = "复数", .lemma = "sheep"},
                          {.word = "walk", .senses = "走"},
                          {.word = "verbose", .senses = "冗长的"},
                          {.word = "ice", .senses = "冰"},
                          // The lemma differs only in case (σ and ς fold alike): not followed.
                          {.word = "οδός", .senses = "复数", .lemma = "ΟΔΌΣ"},
                          {.word = "οδόσ", .senses = "路"},
                      });
  struct Case {
    const char* query;
    const char* main;  // empty: none
    const char* from;
  } cases[] = {
      {"ran", "run", "ran"},        {"mice", "mouse", "mice"}, {"geese", "geese", ""},
      {"Sheep", "Sheep", ""},       {"walked", "walk", "walked"}, {"--verbose", "verbose", ""},
      {"-walking", "walk", "walking"}, {"nothing", "", ""},     {"οδός", "οδός", ""},
  };
  for (const auto& c : cases) {
    auto r = d->Lookup(c.query);
    ASSERT_TRUE(r) << c.query;
    EXPECT_EQ(r->Main ? r->Main->Word : "", c.main) << c.query;
    EXPECT_EQ(r->InflectedFrom, c.from) << c.query;
    EXPECT_TRUE(r->Parts.empty()) << c.query;
  }

  // A compound missing as a whole still answers with its parts.
  auto ice = d->Lookup("ice-cream");
  ASSERT_TRUE(ice);
  EXPECT_FALSE(ice->Main);
  EXPECT_TRUE(ice->Found());
  ASSERT_EQ(ice->Parts.size(), 2u);
  EXPECT_EQ(ice->Parts[0].Word, "ice");
  ASSERT_TRUE(ice->Parts[0].Entry);
  EXPECT_EQ(ice->Parts[0].Entry->Senses, Strings{"冰"});
  EXPECT_EQ(ice->Parts[1].Word, "cream");
  EXPECT_FALSE(ice->Parts[1].Entry);
  // Parts of which none has an entry are no answer.
  for (const char* phrase : {"foo bar", "foo bar-baz"}) {
    auto unknown = d->Lookup(phrase);
    ASSERT_TRUE(unknown) << phrase;
    EXPECT_FALSE(unknown->Parts.empty()) << phrase;
    EXPECT_FALSE(unknown->Found()) << phrase;
  }

  auto stub = Open(En(), {{.word = "went", .senses = "go的过去式", .lemma = "go"}});
  auto w = stub->Lookup("went");  // stub whose lemma is missing stays the answer
  ASSERT_TRUE(w && w->Main);
  EXPECT_EQ(w->Main->Word, "went");
  EXPECT_EQ(w->InflectedFrom, "");
}

TEST_F(DictTest, InflectionStubs) {
  EXPECT_TRUE(isInflectionStub({.Senses = {"复数"}}));
  EXPECT_TRUE(isInflectionStub({.Senses = {"run的", "过去分词"}}));
  EXPECT_FALSE(isInflectionStub({.Senses = {"老鼠"}}));
  EXPECT_FALSE(isInflectionStub({.Senses = {"复数", "一二三四五六七八九十一二三四五六七八九十一二三"}}));  // 25 code points
}

TEST_F(DictTest, OtherLanguages) {
  auto ja = Open({.Source = "ja"}, {{.word = "食べる", .senses = "吃"}, {.word = "アイス", .senses = "冰淇淋"}});
  auto r = ja->Lookup("食べました");
  ASSERT_TRUE(r && r->Main);
  EXPECT_EQ(r->Main->Word, "食べる");
  EXPECT_EQ(r->InflectedFrom, "食べました");
  auto ice = ja->Lookup("アイス-クリーム");
  ASSERT_TRUE(ice);
  EXPECT_TRUE(ice->Parts.empty());  // Japanese is not spaced

  auto ko = Open({.Source = "ko"}, {{.word = "학교", .senses = "学校"}});
  auto k = ko->Lookup("학교에서");
  ASSERT_TRUE(k && k->Main);
  EXPECT_EQ(k->Main->Word, "학교");

  EXPECT_TRUE(spaced("en"));
  EXPECT_FALSE(spaced("ja"));
  EXPECT_FALSE(spaced("xx"));
}

// The search probes a hash table over the keys: every key is found and every word
// between, before and after them missed, in dictionaries from one key to hundreds
// (where keys certainly share slots and probe on); and one key over many records
// gives all of them, in order.
TEST_F(DictTest, SearchFindsEveryKeyAndNoOther) {
  for (std::size_t n : {1, 2, 63, 64, 65, 127, 128, 129, 130, 200}) {
    SCOPED_TRACE(n);
    std::vector<Record> recs;
    for (std::size_t i = 0; i < n; ++i) recs.push_back({.word = fmt::format("k{:04}", 2 * i), .senses = "x"});
    auto d = Open(En(), recs);
    ASSERT_TRUE(d);
    for (std::size_t i = 0; i < 2 * n + 2; ++i) {
      const std::string w = fmt::format("k{:04}", i);
      auto h = d->hits(w);
      ASSERT_TRUE(h) << w;
      ASSERT_EQ(h->size(), i % 2 == 0 && i < 2 * n ? 1u : 0u) << w;
      if (!h->empty()) {
        EXPECT_EQ(h->front().rec.word, w);
      }
    }
    for (const char* w : {"", "a", "k", "k00000", "z", "\xff"}) {
      auto h = d->hits(w);
      ASSERT_TRUE(h) << w;
      EXPECT_TRUE(h->empty()) << w;
    }
  }

  // One key over many records: every record is a hit.
  std::vector<Record> recs;
  for (int i = 0; i < 60; ++i) recs.push_back({.word = fmt::format("a{:02}", i)});
  for (int i = 0; i < 150; ++i) recs.push_back({.word = "same", .senses = std::to_string(i)});
  recs.push_back({.word = "zz"});
  auto d = Open(En(), recs);
  auto h = d->hits("same");
  ASSERT_TRUE(h);
  ASSERT_EQ(h->size(), 150u);
  for (int i = 0; i < 150; ++i) EXPECT_EQ((*h)[static_cast<std::size_t>(i)].rec.senses, std::to_string(i));
  auto z = d->hits("zz");
  ASSERT_TRUE(z);
  EXPECT_EQ(z->size(), 1u);
}

// What a lookup or a get answered, as text: an error, or the entries and parts.
std::string EntryText(const std::optional<Entry>& e) {
  return e ? fmt::format("{}/{}{}/[{}]<{}>({})", e->Word, e->Phonetic, e->Reading, fmt::join(e->Senses, "|"),
                         fmt::join(e->Tags, " "), e->Lemma)
           : std::string("-");
}
std::string Answer(const base::Result<DictResult>& r) {
  if (!r) return "error: " + r.error().Message();
  std::string s = EntryText(r->Main) + " from " + r->InflectedFrom;
  for (const auto& p : r->Parts) s += "; " + p.Word + ": " + EntryText(p.Entry);
  return s;
}
std::string Answer(const base::Result<std::optional<Entry>>& r) {
  return r ? EntryText(*r) : "error: " + r.error().Message();
}

// The file belongs to the user, who may cut, lengthen or overwrite it while it is
// open: a lookup then fails with ErrDictChanged, or gives the answer it gave before
// or the one the file gives now when opened again; never an answer made of bytes
// that are in neither, and never a fault. A word whose answer comes from a record
// that is gone, or that another file's bytes now cover, fails.
TEST_F(DictTest, FileChangedWhileOpen) {
  auto make = [](std::size_t count, const std::string& tag) {
    std::vector<Record> recs;
    for (std::size_t i = 0; i < count; ++i)
      recs.push_back({.word = fmt::format("w{:04}", i), .senses = fmt::format("{} sense {} of a longer text", tag, i)});
    recs.push_back({.word = "run", .senses = "跑", .forms = {"ran"}});
    recs.push_back({.word = "ice", .senses = "冰"});
    recs.push_back({.word = "mice", .senses = "复数", .lemma = "mouse"});
    recs.push_back({.word = "mouse", .senses = "老鼠"});
    return recs;
  };
  const std::string bytes = zrdtest::Build(En(), make(3000, "old"));
  const std::size_t h = nlohmann::json(En()).dump().size();
  const std::uint64_t n = 3000 + 5;  // index entries: the words and the form
  const std::uint64_t keyBase = 18 + h + 8 * n;
  std::uint32_t keyLen = 0;
  for (int i = 3; i >= 0; --i) keyLen = keyLen << 8 | static_cast<unsigned char>(bytes[14 + h + 8 * n + i]);
  const std::uint64_t recBase = keyBase + keyLen;
  ASSERT_GT(bytes.size(), recBase + 64 * 1024) << "the records should span many pages";

  // Other dictionaries of the same length, as a copy over the file leaves them.
  auto otherOf = [&](const std::string& tag, const DictInfo& info, std::size_t count) {
    std::string b = zrdtest::Build(info, make(count, tag), /*terminate_last=*/false);
    EXPECT_LE(b.size(), bytes.size());
    b.resize(bytes.size(), 'x');
    return b;
  };
  // Same header length, same words: only the senses differ ("new" for "old"), so
  // every record is where it was and begins with the same word.
  const std::string sameShape = otherOf("new", En(), 3000);
  ASSERT_EQ(sameShape.size(), bytes.size());
  const std::string other = otherOf("new", {.ID = "other", .Name = "a longer name than before", .Source = "en"}, 2500);

  auto cut = [](std::uint64_t len) {
    return [len](const std::string& path) { ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(len)), 0); };
  };
  auto overwrite = [](std::string with) {
    return [with](const std::string& path) {
      std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);  // in place, not a new file
      ASSERT_TRUE(f.write(with.data(), static_cast<std::streamsize>(with.size())));
    };
  };
  // Words whose answers read records at the start, the middle and the end of the
  // record area, through a form, a stub and deinflection, a compound, and misses.
  const std::string words[] = {"w0000", "w1500", "w2999", "ran",     "mice",
                               "walked", "ice-cream", "w0001s", "missing", "zzzz"};
  using Words = std::set<std::string>;
  // The words whose lookups, and whose gets, read a record.
  const Words reading = {"w0000", "w1500", "w2999", "ran", "mice", "ice-cream", "w0001s"};
  const Words getReading = {"w0000", "w1500", "w2999", "ran", "mice"};
  struct Case {
    const char* name;
    std::function<void(const std::string&)> change;
    // The words that must fail: those reading a record that is gone or that another
    // file's bytes cover (a miss reads none).
    Words lookupFails, getFails;
  } cases[] = {
      {"cut to 10 bytes", cut(10), reading, getReading},
      {"cut in the key area", cut(keyBase + keyLen / 2), reading, getReading},
      {"cut in the records", cut(recBase + (bytes.size() - recBase) / 2), {"w2999", "ran", "mice", "ice-cream"},
       {"w2999", "ran", "mice"}},
      {"cut to nothing", cut(0), reading, getReading},
      {"cut inside the last record", cut(bytes.size() - 3), {"mice"}, {}},  // mouse's, which mice leads to
      {"lengthened", overwrite(bytes + std::string(100000, '\x1e')), {}, {}},
      {"overwritten, same length", overwrite(other), reading, getReading},
      {"overwritten, every word in its place", overwrite(sameShape), {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = WriteBytes(bytes, "changed.zrd");
    auto d = OpenDict(path);
    ASSERT_TRUE(d) << d.error().Message();
    std::map<std::string, std::pair<std::string, std::string>> before, now;  // lookup, get
    for (const auto& w : words) before[w] = {Answer((*d)->Lookup(w)), Answer((*d)->Get(w))};
    ASSERT_EQ(before["w2999"].first, "w2999//[old sense 2999 of a longer text]<>() from ");
    ASSERT_EQ(before["mice"].first, "mouse//[老鼠]<>() from mice");
    c.change(path);
    if (auto again = OpenDict(path))
      for (const auto& w : words) now[w] = {Answer((*again)->Lookup(w)), Answer((*again)->Get(w))};
    for (const auto& w : words) {
      const std::pair<std::string, std::string> got = {Answer((*d)->Lookup(w)), Answer((*d)->Get(w))};
      for (const auto& [answer, was, is, fails] :
           {std::tuple{got.first, before[w].first, now[w].first, c.lookupFails.contains(w)},
            std::tuple{got.second, before[w].second, now[w].second, c.getFails.contains(w)}}) {
        if (fails) {
          EXPECT_EQ(answer, "error: " + ErrDictChanged.Message()) << w;
        } else if (answer != was && answer != is) {
          EXPECT_EQ(answer, "error: " + ErrDictChanged.Message()) << w << " (before: " << was << ", now: " << is << ")";
        }
      }
    }
    // Reads of the pieces stop at what the opening saw, and say so when the file
    // no longer holds it.
    for (std::size_t i : {std::size_t{0}, std::size_t{1500}, (*d)->Len() - 1}) EXPECT_TRUE((*d)->key(i));
    for (std::uint32_t ref : {0u, 5000u, 0x7FFFFFFFu}) (void)(*d)->readRecord(ref);
    EXPECT_TRUE((*d)->Close());
    fs::remove(path);
  }
}

// Reads that find fewer bytes than the opening saw fail rather than answer from a
// record cut short; the keys stay as the opening read them.
TEST_F(DictTest, ShortReadsFail) {
  const std::string bytes = zrdtest::Build(En(), {{.word = "alpha", .senses = "a"}, {.word = "beta", .senses = "b"}});
  const std::string path = WriteBytes(bytes);
  auto d = OpenDict(path);
  ASSERT_TRUE(d) << d.error().Message();
  // "beta"'s record is the last: two bytes short of it leave "b" without its end.
  ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(bytes.size() - 2)), 0);
  auto rec = (*d)->readRecord(static_cast<std::uint32_t>(bytes.find("beta\x1f") - bytes.find("alpha\x1f")));
  ASSERT_FALSE(rec);
  EXPECT_TRUE(rec.error().Is(ErrDictChanged)) << rec.error().Message();
  ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(bytes.find("alphabeta") + 6)), 0);  // inside "beta"
  auto k = (*d)->key(1);
  ASSERT_TRUE(k);
  EXPECT_EQ(*k, "beta");
  auto h = (*d)->hits("beta");
  ASSERT_FALSE(h);
  EXPECT_TRUE(h.error().Is(ErrDictChanged)) << h.error().Message();
}

// Only a copy out of a dictionary is sent back when it meets a page past the end of
// its file: any other bus error still ends the process.
TEST_F(DictTest, OtherBusErrorsStillEndTheProcess) {
  auto d = Open(En(), {{.word = "a", .senses = "x"}});
  ASSERT_TRUE(d && d->Get("a"));
  const std::string path = WriteBytes(std::string(100, 'x'), "other");
  EXPECT_EXIT(
      {
        const long page = ::sysconf(_SC_PAGESIZE);
        int fd = ::open(path.c_str(), O_RDONLY);
        void* m = ::mmap(nullptr, static_cast<std::size_t>(2 * page), PROT_READ, MAP_SHARED, fd, 0);
        if (m == MAP_FAILED) std::_Exit(2);
        std::_Exit(static_cast<volatile const char*>(m)[page]);  // the second page: past the end
      },
      [](int status) {
        // Under AddressSanitizer the fault reaches its handler, which was there first:
        // it reports the bus error and exits.
        if (ZR_UNDER_ASAN) return WIFEXITED(status) && WEXITSTATUS(status) != 0;
        return WIFSIGNALED(status) && WTERMSIG(status) == SIGBUS;
      },
      ZR_UNDER_ASAN ? "AddressSanitizer: BUS" : "");
}

TEST_F(DictTest, ConcurrentLookups) {
  std::vector<Record> recs;
  for (int i = 0; i < 500; ++i) recs.push_back({.word = "w" + std::to_string(i), .senses = std::to_string(i)});
  auto d = Open(En(), recs);
  std::vector<std::thread> threads;
  std::atomic<int> bad{0};
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = t; i < 500; i += 3) {
        auto e = d->Get("w" + std::to_string(i));
        if (!e || !*e || (**e).Senses != Strings{std::to_string(i)}) ++bad;
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(bad, 0);
  EXPECT_TRUE(d->Close());
  EXPECT_FALSE(d->Close());
}

}  // namespace
}  // namespace zindrel::core
