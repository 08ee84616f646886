#include "internal/core/dict.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <malloc.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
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
#include "base/waittest.hpp"
#include "internal/core/alloc_test.hpp"
#include "internal/core/child_test.hpp"
#include "internal/core/dict_testing.hpp"
#include "internal/core/download.hpp"
#include "internal/core/zrd_testing.hpp"

// Allocations that fail on demand: armed with n, the countdown fails the n-th
// allocation from then on, once, and notes that it did. Tests arm it in a child
// process only, around the call whose every allocation they fail in turn. And the
// bytes this thread has asked for, which tests read around a call.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
namespace {
std::atomic<long> dictAllocCountdown{0};
std::atomic<bool> dictAllocFailed{false};
thread_local std::uint64_t dictAllocBytes = 0;
void* DictTestAlloc(std::size_t n) {
  dictAllocBytes += n;
  if (dictAllocCountdown.load(std::memory_order_relaxed) > 0 && dictAllocCountdown.fetch_sub(1) == 1) {
    dictAllocFailed = true;
    throw std::bad_alloc();
  }
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void* DictTestAllocNothrow(std::size_t n) noexcept {
  try {
    return DictTestAlloc(n);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
}  // namespace
void* operator new(std::size_t n) { return DictTestAlloc(n); }
void* operator new[](std::size_t n) { return DictTestAlloc(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return DictTestAllocNothrow(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return DictTestAllocNothrow(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
std::uint64_t zindrel::core::ThreadAllocBytesForTest() { return dictAllocBytes; }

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

// Keeps this process's data (its private writable memory) to what it holds now
// and extra more, where the allocator fails an allocation rather than ending the
// process (not so under the sanitizers, whose allocators reserve their own). The
// free room of the heap that earlier tests left is given back first, and blocks of
// 64 KiB and more are mapped afresh, so that room does not count.
bool LimitMemory(std::uint64_t extra) {
  if (ZR_UNDER_ASAN || ZR_UNDER_TSAN) return false;
  ::mallopt(M_MMAP_THRESHOLD, 64 << 10);
  ::malloc_trim(0);
  std::ifstream status("/proc/self/status");  // files: system file
  std::uint64_t kb = 0;
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmData:")) kb = std::stoull(line.substr(7));
  const std::uint64_t limit = kb * 1024 + extra;
  const struct rlimit r{limit, limit};
  return kb > 0 && ::setrlimit(RLIMIT_DATA, &r) == 0;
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
      // A record may start at the very end of the record area (and is empty), not
      // a byte past it.
      {"record one past the record area", with(14 + h + 4, LE32(static_cast<std::uint32_t>(good.size() - (18 + h + 16 + 7)) + 1)),
       &ErrDictIncomplete},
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
    auto r = DictTestAccess::ReadRecord(**d, ref);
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
      auto h = DictTestAccess::Hits(*d, w);
      ASSERT_TRUE(h) << w;
      ASSERT_EQ(h->size(), i % 2 == 0 && i < 2 * n ? 1u : 0u) << w;
      if (!h->empty()) {
        EXPECT_EQ(h->front().rec.word, w);
      }
    }
    for (const char* w : {"", "a", "k", "k00000", "z", "\xff"}) {
      auto h = DictTestAccess::Hits(*d, w);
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
  auto h = DictTestAccess::Hits(*d, "same");
  ASSERT_TRUE(h);
  ASSERT_EQ(h->size(), 150u);
  for (int i = 0; i < 150; ++i) EXPECT_EQ((*h)[static_cast<std::size_t>(i)].rec.senses, std::to_string(i));
  auto z = DictTestAccess::Hits(*d, "zz");
  ASSERT_TRUE(z);
  EXPECT_EQ(z->size(), 1u);
}

// The index must be as the format keeps it, or the opening refuses the file, naming
// it: keys non-empty, without NUL bytes, in ascending unsigned byte order with equal
// keys together. A file that keeps it opens and finds every key.
TEST_F(DictTest, IndexOutOfOrderIsRefused) {
  using Keys = std::vector<std::string>;
  const std::string long1 = "abcdefghijklmnop1", long2 = "abcdefghijklmnop2";
  struct Case {
    const char* name;
    Keys keys;  // in index order, each over its own record
    const char* fault;  // the end of the message; null: the file opens
  } cases[] = {
      {"alternating", {"a", "b", "a", "b", "a", "b"}, "第 2 条的键排在第 1 条的前面"},
      {"descending", {"b", "a"}, "第 1 条的键排在第 0 条的前面"},
      {"longer before its beginning", {"ab", "a"}, "第 1 条的键排在第 0 条的前面"},
      {"bytes above 0x7f after those below, unsigned", {"\x80", "\x7f"}, "第 1 条的键排在第 0 条的前面"},
      {"long keys differing after eight bytes", {long2, long1}, "第 1 条的键排在第 0 条的前面"},
      {"long keys differing in the sixth byte", {"zzzzzb", "zzzzza", "zzzzzzzzzz"}, "第 1 条的键排在第 0 条的前面"},
      {"out of order at the very end", {"a", "b", "c", "bb"}, "第 3 条的键排在第 2 条的前面"},
      {"an empty key first", {"", "ab"}, "第 0 条的键是空的"},
      {"an empty key between", {"a", "", "bc"}, "第 1 条的键是空的"},
      {"an empty key last", {"ab", ""}, "第 1 条的键是空的"},
      {"only empty keys", {"", "", ""}, "有的键是空的"},
      {"a NUL byte in a key", {"a", std::string("b\0c", 3)}, "键区第 2 字节是 0"},
      {"equal keys together", {"a", "a", "b", "b", "b", "c"}, nullptr},
      {"unsigned order", {"\x7f", "\x80", "\xff"}, nullptr},
      {"a key before those it begins", {"a", "ab", "abc"}, nullptr},
      {"long keys in order", {long1, long1, long2, long2 + "x"}, nullptr},
      // Bytes of UTF-8 come after ASCII within the first eight bytes, which are
      // compared as one number.
      {"long keys, ASCII before UTF-8 in the first byte", {"zebracrossing", "\u00e9clairchocolat"}, nullptr},
      {"long keys, ASCII before UTF-8 in the fourth byte", {"cafeteria", "caf\u00e9noir"}, nullptr},
      {"long keys, UTF-8 before ASCII in the first byte", {"\u00e9clairchocolat", "zebracrossing"},
       "第 1 条的键排在第 0 条的前面"},
      {"one key", {"only"}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<zrdtest::IndexEntry> index;
    std::string records;
    for (const auto& k : c.keys) {
      index.push_back({k, static_cast<std::uint32_t>(records.size())});
      records += k + "\x1f" "sense\x1e";
    }
    const std::string path = WriteBytes(zrdtest::BuildIndex(En(), index, records));
    auto d = OpenDict(path);
    if (c.fault) {
      ASSERT_FALSE(d);
      EXPECT_TRUE(d.error().Is(ErrDictIndex)) << d.error().Message();
      EXPECT_TRUE(d.error().Message().starts_with(path + "：词典索引损坏：")) << d.error().Message();
      EXPECT_TRUE(d.error().Message().ends_with(c.fault)) << d.error().Message();
      continue;
    }
    ASSERT_TRUE(d) << d.error().Message();
    for (const auto& k : std::set<std::string>(c.keys.begin(), c.keys.end())) {
      auto h = DictTestAccess::Hits(**d, k);
      ASSERT_TRUE(h) << k;
      EXPECT_EQ(h->size(), static_cast<std::size_t>(std::count(c.keys.begin(), c.keys.end(), k))) << k;
    }
  }
}

// What a file only claims costs nothing: a count past what one dictionary may hold
// is refused before anything is read, and an index or keys that a sparse file's
// size claims but its zeros do not hold are refused after the first piece read,
// within a small memory limit that holding the claims would break. A record area in
// a hole opens, and a record there ends where the hole begins.
TEST_F(DictTest, WhatTheFileOnlyClaimsIsRefusedUnread) {
  const std::string header = nlohmann::json(En()).dump();
  const std::uint64_t h = header.size(), indexAt = 14 + h;
  const std::string head = "ZRDX2\n" + LE32(static_cast<std::uint32_t>(h)) + header;
  constexpr std::uint64_t kMillions = 6000000;
  struct Piece {
    std::uint64_t at;
    std::string bytes;
  };
  struct Case {
    const char* name;
    std::uint64_t size;  // the file's size; bytes not in pieces are a hole
    std::vector<Piece> pieces;
    const base::Error* want;  // null: the file opens
    std::string says;
  } cases[] = {
      {"134 million empty keys in a sparse gigabyte",
       std::uint64_t(1) << 30,
       {{0, head + LE32(((std::uint32_t(1) << 30) - indexAt - 4) / 8)}},
       &ErrDictTooLarge,
       fmt::format("索引有 {} 条，至多 16777216 条", ((std::uint32_t(1) << 30) - indexAt - 4) / 8)},
      {"a key of a gigabyte",
       indexAt + 12 + 1000000000,
       {{0, head + LE32(1) + LE32(0) + LE32(0) + LE32(1000000000)}},
       &ErrDictTooLarge,
       "键区有 1000000000 字节，至多 268435456 字节"},
      {"a header of 100 MB", 10 + (100 << 20) + 8, {{0, "ZRDX2\n" + LE32(100 << 20) + "{}"}}, &ErrDictTooLarge,
       "词典信息有 104857600 字节，至多 1048576 字节"},
      {"fewer key bytes than entries",
       indexAt + 8 * 1000 + 4 + 10,
       {{0, head + LE32(1000)}, {indexAt + 8000, LE32(10) + "abcdefghij"}},
       &ErrDictIndex,
       "1000 条索引只有 10 字节的键，有的键是空的"},
      {"six million entries, the index a hole",
       indexAt + 8 * kMillions + 4 + kMillions,
       {{0, head + LE32(kMillions)}, {indexAt + 8 * kMillions, LE32(kMillions) + std::string(kMillions, 'a')}},
       &ErrDictIndex,
       "第 0 条的键是空的"},
      {"six million entries, index and keys a hole",
       indexAt + 8 * kMillions + 4 + kMillions,
       {{0, head + LE32(kMillions)}, {indexAt + 8 * kMillions, LE32(kMillions)}},
       &ErrDictIndex,
       "键区第 0 字节是 0"},
      {"records in a hole",
       std::uint64_t(1) << 30,
       {{0, head + LE32(2) + LE32(0) + LE32(0) + LE32(1) + LE32(1000) + LE32(2) + "ab"}},
       nullptr,
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = (dir_ / "claims.zrd").string();
    zrdtest::WriteSparse(path, "", c.size);
    {
      const int fd = ::open(path.c_str(), O_WRONLY);
      ASSERT_GE(fd, 0);
      for (const auto& p : c.pieces)
        ASSERT_EQ(::pwrite(fd, p.bytes.data(), p.bytes.size(), static_cast<off_t>(p.at)),
                  static_cast<ssize_t>(p.bytes.size()));
      ::close(fd);
    }
    const ChildEnd end = InChild(dir_, [&] {
      LimitMemory(32 << 20);
      auto d = OpenDict(path);
      if (!c.want) {
        if (!d) {
          std::printf("%s", d.error().Message().c_str());
          return;
        }
        // The record ends where the hole begins, however far the file's end lies.
        auto b = (*d)->Get("b");
        std::printf("opened; b: %s", !b ? b.error().Message().c_str() : *b ? ("'" + (**b).Word + "'").c_str() : "none");
        return;
      }
      if (d) {
        std::printf("opened");
      } else {
        std::printf("%s%s", d.error().Is(*c.want) ? "" : "(another kind) ", d.error().Message().c_str());
      }
    });
    ASSERT_TRUE(end.ended && WIFEXITED(end.status) && WEXITSTATUS(end.status) == 0) << Describe(end);
    if (c.want) {
      EXPECT_EQ(end.output, path + "：" + c.want->Message() + "：" + c.says);
    } else {
      EXPECT_EQ(end.output, "opened; b: ''");
    }
    fs::remove(path);
  }
}

// An allocation that fails while a dictionary opens refuses that dictionary, naming
// it; the process goes on.
TEST_F(DictTest, AllocationFailureRefusesTheDictionary) {
  if (ZR_UNDER_ASAN || ZR_UNDER_TSAN) GTEST_SKIP() << "the sanitizers' allocators end the process when out of memory";
  const std::string path =
      WriteBytes(zrdtest::BuildEach(En(), 300000, [](std::size_t i) { return Record{.word = zrdtest::Word(i)}; }));
  ASSERT_TRUE(OpenDict(path));
  const ChildEnd end = InChild(dir_, [&] {
    if (!LimitMemory(2 << 20)) return;
    auto d = OpenDict(path);
    std::printf("%s", d ? "opened" : d.error().Is(ErrDictNoMemory) ? d.error().Message().c_str() : "another error");
  });
  ASSERT_TRUE(end.ended && WIFEXITED(end.status) && WEXITSTATUS(end.status) == 0) << Describe(end);
  EXPECT_EQ(end.output, path + "：内存不足，无法打开词典");
}

// Where the keys land in the hash table is chosen anew at each opening, not by the
// file: two openings of one file lay its keys out differently, and find every key.
TEST_F(DictTest, KeysLandWhereTheOpeningChooses) {
  std::vector<Record> recs;
  for (int i = 0; i < 64; ++i) recs.push_back({.word = fmt::format("k{:02}", i)});
  const std::string path = WriteBytes(zrdtest::Build(En(), recs));
  auto a = OpenDict(path), b = OpenDict(path);
  ASSERT_TRUE(a && b);
  for (const auto& r : recs) {
    for (const auto* d : {&*a, &*b}) {
      auto e = (*d)->Get(r.word);
      ASSERT_TRUE(e && *e) << r.word;
      EXPECT_EQ((**e).Word, r.word);
    }
  }
  EXPECT_NE(DictTestAccess::Table(**a), DictTestAccess::Table(**b)) << "both openings put the keys in the same slots";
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
// that is gone, or that another file's bytes now cover, fails. So on both roads:
// the mapping, and the path read by each lookup.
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
      // A copy that keeps its source's times (cp -p, touch -r) puts back the time
      // the file was last modified.
      {"overwritten, same length, its modification time put back",
       [&](const std::string& path) {
         struct stat st;
         ASSERT_EQ(::stat(path.c_str(), &st), 0);
         overwrite(other)(path);
         const struct timespec times[2] = {st.st_atim, st.st_mtim};
         ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
       },
       reading, getReading},
      {"overwritten, every word in its place", overwrite(sameShape), {}, {}},
  };
  for (std::size_t run = 0; run < 2 * std::size(cases); ++run) {
    const auto& c = cases[run / 2];
    const bool byPath = run % 2 == 1;
    SCOPED_TRACE(c.name);
    SCOPED_TRACE(byPath ? "read by path" : "mapped");
    const std::string path = WriteBytes(bytes, "changed.zrd");
    auto d = OpenDict(path);
    ASSERT_TRUE(d) << d.error().Message();
    if (byPath) DictTestAccess::Unmap(**d);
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
    for (std::size_t i : {std::size_t{0}, std::size_t{1500}, (*d)->Len() - 1}) EXPECT_TRUE(DictTestAccess::Key(**d, i));
    for (std::uint32_t ref : {0u, 5000u, 0x7FFFFFFFu}) (void)DictTestAccess::ReadRecord(**d, ref);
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
  auto rec = DictTestAccess::ReadRecord(**d, static_cast<std::uint32_t>(bytes.find("beta\x1f") - bytes.find("alpha\x1f")));
  ASSERT_FALSE(rec);
  EXPECT_TRUE(rec.error().Is(ErrDictChanged)) << rec.error().Message();
  ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(bytes.find("alphabeta") + 6)), 0);  // inside "beta"
  auto k = DictTestAccess::Key(**d, 1);
  ASSERT_TRUE(k);
  EXPECT_EQ(*k, "beta");
  auto h = DictTestAccess::Hits(**d, "beta");
  ASSERT_FALSE(h);
  EXPECT_TRUE(h.error().Is(ErrDictChanged)) << h.error().Message();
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
  // A closed dictionary answers no more, from its mapping or its path.
  EXPECT_FALSE(d->Get("w1"));
  EXPECT_FALSE(d->Lookup("w1"));
}


// The bytes an entry returns: what a lookup's work is measured against.
std::size_t Returned(const Entry& e) {
  std::size_t n = e.Word.size() + e.Phonetic.size() + e.Reading.size() + e.Lemma.size();
  for (const auto& s : e.Senses) n += s.size();
  for (const auto& t : e.Tags) n += t.size();
  return n;
}

// What a lookup costs follows what the file holds that it returns, not what the
// file claims: the shapes a file may take to make one key cost much (a key repeated
// millions of times, many entries on one huge record, forms of one headword, one
// huge meaning) cost the same at two sizes, and at most a small multiple of what
// comes back plus the fixed caps (the entries of one key, the bytes of one record).
TEST_F(DictTest, LookupWorkIsBoundedByWhatItReturns) {
  constexpr std::size_t kCap = Dict::kMaxKeyEntries;
  // n entries of key, each on record ref(i), then the records.
  auto shape = [](std::size_t n, const std::string& key, auto ref, const std::string& records) {
    std::vector<zrdtest::IndexEntry> index;
    index.reserve(n);
    for (std::size_t i = 0; i < n; ++i) index.push_back({key, ref(i)});
    return std::pair{std::move(index), records};
  };
  auto oneRecord = [&](std::size_t n, std::size_t meaning) {
    return shape(n, "x", [](std::size_t) { return 0u; }, "x\x1f\x1f" + std::string(meaning, 'a') + "\x1e");
  };
  struct Case {
    const char* name;
    std::size_t sizes[2];
    std::function<std::pair<std::vector<zrdtest::IndexEntry>, std::string>(std::size_t)> make;
    std::string query;
    std::size_t others;  // bytes of records besides the answer's that the walk may read
  } cases[] = {
      {"entries of one key on one short record", {100000, 400000}, [&](std::size_t n) { return oneRecord(n, 20); },
       "x", 0},
      {"entries on one 1 MB record", {2000, 4000}, [&](std::size_t n) { return oneRecord(n, 1 << 20); }, "x", 0},
      {"64 entries on one large record", {1 << 20, 8 << 20}, [&](std::size_t size) { return oneRecord(64, size); },
       "x", 0},
      {"form entries of one headword", {5000, 20000},
       [&](std::size_t n) {
         // "a": n forms of the records of "head", which "head" lists in the same order.
         std::string records;
         std::vector<std::uint32_t> at;
         for (std::size_t i = 0; i < n; ++i) {
           at.push_back(static_cast<std::uint32_t>(records.size()));
           records += fmt::format("head\x1f\x1f{:06}\x1e", i);
         }
         auto [index, recs] = shape(n, "a", [&](std::size_t i) { return at[i] | 0x80000000u; }, records);
         for (std::size_t i = 0; i < n; ++i) index.push_back({"head", at[i]});
         return std::pair{std::move(index), std::move(recs)};
       },
       "a", kCap * 16},
      {"one entry with a long meaning", {2 << 20, 8 << 20}, [&](std::size_t size) { return oneRecord(1, size); }, "x",
       0},
      // Entries that reach each of many records again and again: each is read once.
      {"entries over many records, each reached again", {kCap, 4 * kCap},
       [&](std::size_t n) {
         std::string records;
         std::vector<std::uint32_t> at;
         for (std::size_t i = 0; i < 64; ++i) {
           at.push_back(static_cast<std::uint32_t>(records.size()));
           records += fmt::format("x\x1f\x1f{:0100}\x1f\x1f{}\x1e", i, i + 1);
         }
         return shape(n, "x", [at](std::size_t i) { return at[i % at.size()]; }, records);
       },
       "x", 64 * 128},
      // Entries that point a byte further each into one record longer than a read:
      // every one is another record, as long as one read takes, of one file's bytes.
      {"entries each a byte further into one long record", {256, kCap},
       [&](std::size_t n) {
         return shape(n, "x", [](std::size_t i) { return static_cast<std::uint32_t>(i); },
                      "x\x1f\x1f" + std::string(Dict::kMaxRecordBytes + kCap, 'a'));
       },
       "x", Dict::kMaxWalkBytes},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LookupWork work[2];
    std::uint64_t allocated[2] = {};
    for (int k = 0; k < 2; ++k) {
      SCOPED_TRACE(c.sizes[k]);
      auto [index, records] = c.make(c.sizes[k]);
      auto d = OpenDict(WriteBytes(zrdtest::BuildIndex(En(), index, records)));
      ASSERT_TRUE(d) << d.error().Message();
      lookupWork() = {};
      const std::uint64_t before = dictAllocBytes;
      auto e = (*d)->Get(c.query);
      allocated[k] = dictAllocBytes - before;
      work[k] = lookupWork();
      ASSERT_TRUE(e && *e);
      const std::size_t bound = 2 * (Returned(**e) + 64) + c.others;
      EXPECT_LE(work[k].entries, 2 * kCap);
      EXPECT_LE(work[k].scanned, bound);
      EXPECT_LE(work[k].copied, bound);
      // What the get allocates, outside the counted walk too: the entry it returns,
      // the two records the walk holds (each at most one read, grown as a string
      // grows) and what it keeps of the entries, not a record for each of them.
      EXPECT_LE(allocated[k], 2 * (Returned(**e) + 64) + 2 * (Dict::kMaxRecordBytes + 1) + (64 << 10));
      auto r = (*d)->Lookup(c.query);
      ASSERT_TRUE(r && r->Main);
      EXPECT_EQ(*r->Main, **e);
    }
    EXPECT_EQ(work[1].entries, work[0].entries);
    EXPECT_EQ(work[1].scanned, work[0].scanned);
    EXPECT_EQ(work[1].copied, work[0].copied);
    EXPECT_EQ(allocated[1], allocated[0]);
  }
}

// What a lookup costs and returns does not grow with the query: a word under the
// pointer may be a whole field's text, of thousands of parts, each of which would
// be looked up as a word of its own, each answering with a large entry.
TEST_F(DictTest, LookupWorkIsBoundedWhateverTheQuery) {
  std::vector<Record> recs;
  std::string meaning;
  while (meaning.size() < Dict::kMaxRecordBytes / 2) meaning += "义\n";
  for (std::size_t i = 0; i < 2 * Dict::kMaxParts; ++i) recs.push_back({.word = zrdtest::Word(i), .senses = meaning});
  recs.push_back({.word = "x", .senses = meaning, .tags = "a b c"});
  auto d = Open(En(), recs);
  auto joined = [](std::size_t n, const char* sep, auto part) {
    std::string q;
    for (std::size_t i = 0; i < n; ++i) q += (i ? sep : "") + part(i);
    return q;
  };
  struct Case {
    const char* name;
    std::function<std::string(std::size_t)> query;  // of n parts
  } cases[] = {
      {"one word, its parts joined by hyphens", [&](std::size_t n) { return joined(n, "-", [](std::size_t) { return std::string("x"); }); }},
      {"words, their parts joined by underscores", [&](std::size_t n) { return joined(n, "_", zrdtest::Word); }},
      {"words, their parts by case", [&](std::size_t n) {
         return joined(n, "", [](std::size_t i) { std::string w = zrdtest::Word(i); w[0] = 'A' + w[0] - 'a'; return w; });
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LookupWork work[2];
    std::size_t returned[2] = {};
    const std::size_t sizes[2] = {100, 1000};
    for (int k = 0; k < 2; ++k) {
      SCOPED_TRACE(sizes[k]);
      lookupWork() = {};
      auto r = d->Lookup(c.query(sizes[k]));
      work[k] = lookupWork();
      ASSERT_TRUE(r && r->Found());
      EXPECT_EQ(r->Parts.size(), Dict::kMaxParts);
      for (const auto& p : r->Parts) {
        ASSERT_TRUE(p.Entry) << p.Word;
        returned[k] += Returned(*p.Entry);
      }
    }
    EXPECT_EQ(work[1].entries, work[0].entries);
    EXPECT_EQ(work[1].scanned, work[0].scanned);
    EXPECT_EQ(returned[1], returned[0]);
  }
}

// What one entry brings follows what the card and the vocabulary book use, not
// what its record holds: a record of tens of thousands of one-letter tags or senses
// gives kMaxTags tags and kMaxSenses senses (and a sense saying more were left out),
// at two sizes alike, and what a get allocates stays a small multiple of the record
// (splitting them all took a string each, megabytes for one lookup of a compound).
TEST_F(DictTest, AnEntryBringsBoundedSensesAndTags) {
  auto repeated = [](const char* piece, std::size_t bytes) {
    std::string s;
    while (s.size() + std::strlen(piece) <= bytes) s += piece;
    return s;
  };
  struct Case {
    const char* name;
    std::function<Record(std::size_t)> make;  // a record of about n bytes
    std::size_t senses, tags;                // what the entry brings
    bool more;                               // and a last sense that says more were left out
  } cases[] = {
      {"one-letter tags", [&](std::size_t n) { return Record{.word = "x", .senses = "s", .tags = repeated("t ", n)}; },
       1, Dict::kMaxTags, false},
      {"one-letter senses", [&](std::size_t n) { return Record{.word = "x", .senses = repeated("s\n", n)}; },
       Dict::kMaxSenses, 0, true},
      {"both, tabs and blank senses between", [&](std::size_t n) {
         return Record{.word = "x", .senses = repeated("s\n \n", n / 2), .tags = repeated("t\t", n / 2)};
       }, Dict::kMaxSenses, Dict::kMaxTags, true},
      {"as many senses as an entry brings, and no more", [&](std::size_t n) {
         return Record{.word = "x", .senses = repeated("s\n", 2 * Dict::kMaxSenses - 2) + "s" + std::string(n - 2 * Dict::kMaxSenses, ' ')};
       }, Dict::kMaxSenses, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (std::size_t size : {std::size_t{16} << 10, Dict::kMaxRecordBytes - 64}) {
      SCOPED_TRACE(size);
      const Record rec = c.make(size);
      auto d = Open(En(), {rec});
      const std::uint64_t before = dictAllocBytes;
      auto e = d->Get("x");
      const std::uint64_t allocated = dictAllocBytes - before;
      ASSERT_TRUE(e && *e);
      EXPECT_EQ((**e).Tags.size(), c.tags);
      ASSERT_EQ((**e).Senses.size(), c.senses + (c.more ? 1 : 0));
      EXPECT_EQ((**e).Senses.back() == Dict::kCutSense, c.more);
      EXPECT_LE(allocated, 3 * (Returned(**e) + size) + (16 << 10));
      // A compound of parts each answering with the record: the same bound, each.
      const std::uint64_t start = dictAllocBytes;
      auto r = d->Lookup("x-x-x-x");
      ASSERT_TRUE(r);
      ASSERT_EQ(r->Parts.size(), 4u);
      for (const auto& p : r->Parts) EXPECT_EQ(p.Entry, *e);
      EXPECT_LE(dictAllocBytes - start, 5 * (3 * Returned(**e) + size) + (64 << 10));
    }
  }
}

// A dictionary that is not mapped (one opened past kMaxMapped, or on a file that
// cannot be mapped) is read through one descriptor that a lookup opens once, and
// maps for the lookup where it can (else reads a block at a time, the blocks
// kept): the lookup of a word of many parts whose keys lead to many entries, side
// by side or far apart, makes a few system calls, the same at two sizes, and
// answers as the mapping does (it opened the path and read for every record, or
// read once per record far apart).
TEST_F(DictTest, AnUnmappedFileIsReadInAFewSystemCalls) {
  using Made = std::pair<std::vector<zrdtest::IndexEntry>, std::string>;
  std::string parts, same;
  for (std::size_t i = 0; i < Dict::kMaxParts; ++i) {
    parts += (i ? "-" : "") + zrdtest::Word(i);
    same += i ? "-x" : "x";
  }
  struct Case {
    const char* name;
    std::function<Made(std::size_t)> make;  // of n entries a key
    std::string query;
  } cases[] = {
      {"entries each a byte further into one long record",
       [](std::size_t n) {
         Made m{{}, "x\x1f\x1f" + std::string(Dict::kMaxRecordBytes + n, 'a')};
         for (std::size_t i = 0; i < n; ++i) m.first.push_back({"x", static_cast<std::uint32_t>(i)});
         return m;
       },
       same},
      {"parts of their own, each over many entries of its record",
       [](std::size_t n) {
         Made m;
         for (std::size_t p = 0; p < Dict::kMaxParts; ++p) {
           const auto at = static_cast<std::uint32_t>(m.second.size());
           m.second += zrdtest::Word(p) + "\x1f\x1f" + std::string(200, 'a' + p % 26) + "\x1e";
           for (std::size_t i = 0; i < n; ++i) m.first.push_back({zrdtest::Word(p), at});
         }
         std::stable_sort(m.first.begin(), m.first.end(), [](const auto& a, const auto& b) { return a.key < b.key; });
         return m;
       },
       parts},
      {"entries of one key on short records 8 KiB apart",
       [](std::size_t n) {
         Made m;
         for (std::size_t i = 0; i < n; ++i) {
           m.first.push_back({"x", static_cast<std::uint32_t>(m.second.size())});
           m.second += fmt::format("x\x1f\x1f{}\x1e", i);
           m.second += "pad\x1f\x1f" + std::string((8 << 10) - m.second.size() % (8 << 10), 'p') + "\x1e";
         }
         return m;
       },
       same},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LookupWork work[2];
    for (int k = 0; k < 2; ++k) {
      const std::size_t n = k == 0 ? Dict::kMaxKeyEntries / 4 : Dict::kMaxKeyEntries;
      SCOPED_TRACE(n);
      auto [index, records] = c.make(n);
      auto d = OpenDict(WriteBytes(zrdtest::BuildIndex(En(), index, records)));
      ASSERT_TRUE(d) << d.error().Message();
      const std::string mapped = Answer((*d)->Lookup(c.query));
      DictTestAccess::Unmap(**d);
      ASSERT_FALSE(DictTestAccess::Mapped(**d));
      lookupWork() = {};
      EXPECT_EQ(Answer((*d)->Lookup(c.query)), mapped);
      work[k] = lookupWork();
      EXPECT_EQ(work[k].opens, 1u);
      EXPECT_LE(work[k].reads, 8u);
      EXPECT_LE(work[k].maps, 1u);
      EXPECT_GT(work[k].entries, 4 * Dict::kMaxParts) << "the lookup should visit many entries";
    }
    EXPECT_EQ(work[1].reads, work[0].reads);
    EXPECT_EQ(work[1].maps, work[0].maps);
  }
}

// A record longer than one read takes is cut there, between characters, and its
// entry ends in a sense that says it was cut; a record of exactly the bound is whole.
TEST_F(DictTest, LongRecordsAreCutAndSaySo) {
  const std::string han = "义";  // three bytes: the bound falls inside one
  std::string meaning;
  while (meaning.size() < 2 * Dict::kMaxRecordBytes) meaning += han;
  const std::string exact(Dict::kMaxRecordBytes - std::string("whole\x1f\x1f").size(), 'w');
  auto d = Open(En(), {{.word = "long", .senses = meaning},
                       {.raw = "whole\x1f\x1f" + exact},  // exactly the bound, then the record's end
                       {.word = "next", .senses = "n"}});
  auto e = d->Get("long");
  ASSERT_TRUE(e && *e);
  ASSERT_EQ((**e).Senses.size(), 2u);
  EXPECT_EQ((**e).Senses[1], Dict::kCutSense);
  EXPECT_EQ((**e).Senses[0].size() % han.size(), 0u);
  EXPECT_LE(Returned(**e), Dict::kMaxRecordBytes + Dict::kCutSense.size());
  EXPECT_TRUE((**e).Senses[0].starts_with(han + han));
  auto w = d->Get("whole");
  ASSERT_TRUE(w && *w);
  EXPECT_EQ((**w).Senses, Strings{exact});
  auto n = d->Get("next");
  ASSERT_TRUE(n && *n);
  EXPECT_EQ((**n).Senses, Strings{"n"});
}

// Many entries on one record read it once, and the best is chosen as if each entry
// had read it: an entry through which a record is reached again is weighed where it
// stands, as a form or not.
TEST_F(DictTest, ARecordReachedAgainIsWeighedWhereItStands) {
  struct Case {
    const char* name;
    std::vector<std::pair<int, bool>> entries;  // record (R 0, S 1), form
    const char* rankR;                          // S is unranked
    const char* want;
  } cases[] = {
      {"R as a form, S, R again: S came first", {{0, true}, {1, false}, {0, false}}, "", "S"},
      {"R as a form, S as a form, R again: R", {{0, true}, {1, true}, {0, false}}, "", "R"},
      {"S, R as a form, R again ranked better: R read again", {{1, false}, {0, true}, {0, false}}, "3", "R"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string records = std::string("k\x1f\x1fR\x1f\x1f") + c.rankR + "\x1e" + "k\x1f\x1fS\x1e";
    const std::uint32_t at[] = {0, static_cast<std::uint32_t>(records.find("k\x1f\x1fS"))};
    std::vector<zrdtest::IndexEntry> index;
    for (auto [r, form] : c.entries) index.push_back({"k", at[r] | (form ? 0x80000000u : 0u)});
    auto d = OpenDict(WriteBytes(zrdtest::BuildIndex(En(), index, records)));
    ASSERT_TRUE(d) << d.error().Message();
    lookupWork() = {};
    auto e = (*d)->Get("k");
    ASSERT_TRUE(e && *e);
    EXPECT_EQ((**e).Senses, Strings{c.want});
    std::vector<hit> hs;
    for (auto [r, form] : c.entries)
      hs.push_back({{.word = "k", .senses = r ? "S" : "R", .rank = r ? 0 : std::atoi(c.rankR)}, form});
    EXPECT_EQ(best(hs, "k").rec.senses, c.want) << "the walk and best disagree";
  }
}

// The catalogue's tree is many times its text: every allocation of its decoding
// may fail, and each fails that decoding alone.
TEST_F(DictTest, EveryAllocationOfTheCataloguesDecodingMayFail) {
  const std::string text =
      R"({"dicts":[{"id":"en","source":"en","target":"zh","version":"3","file":"en-3.zrd.gz","size":12,)"
      R"("sha256":"ab"},{"id":"de","source":"de","target":"zh"}]})";
  const ChildEnd end = InChild(
      dir_,
      [&] {
        for (long n = 1;; ++n) {
          dictAllocFailed = false;
          dictAllocCountdown = n;
          auto got = DecodeDictCatalog(text);
          dictAllocCountdown = 0;
          if (!dictAllocFailed) {
            std::printf("%s after %ld", got && got->Dicts.size() == 2 ? "decoded" : "lost", n);
            return;
          }
          if (got) {
            std::printf("allocation %ld failed, yet decoded", n);
            return;
          }
        }
      },
      std::chrono::seconds(60));
  ASSERT_TRUE(end.ended && WIFEXITED(end.status) && WEXITSTATUS(end.status) == 0) << Describe(end);
  EXPECT_TRUE(end.output.starts_with("decoded after ")) << end.output;
}

// Every allocation of an opening, and of a lookup, may fail: each failure refuses
// that dictionary, or fails that lookup, and the dictionary answers after it.
TEST_F(DictTest, EveryAllocationMayFail) {
  const std::string path = WriteBytes(zrdtest::Build(
      En(), {{.word = "run", .senses = "跑", .forms = {"ran"}}, {.word = "mice", .senses = "复数", .lemma = "mouse"},
             {.word = "mouse", .senses = "老鼠"}, {.word = "ice", .senses = "冰"}, {.word = "walk", .senses = "走"}}));
  // Fails allocation n of call for n = 1, 2, ... until call makes no more (call
  // disarms the countdown once the call under test returns).
  auto failEach = [](const char* what, const std::function<std::string()>& call, const std::string& want) {
    for (long n = 1;; ++n) {
      dictAllocFailed = false;
      dictAllocCountdown = n;
      std::string got = call();
      dictAllocCountdown = 0;
      if (!dictAllocFailed) {
        if (got != want) std::printf("%s, no allocation failed: %s\n", what, got.c_str());
        return n;
      }
      if (got != want && got != "no memory") {
        std::printf("%s, allocation %ld failed: %s\n", what, n, got.c_str());
        return n;
      }
    }
  };
  const ChildEnd end = InChild(
      dir_,
      [&] {
        const long opening = failEach(
            "opening",
            [&]() -> std::string {
              auto d = OpenDict(path);
              dictAllocCountdown = 0;  // what follows is the test's
              if (d) return "opened";
              return d.error().Is(ErrDictNoMemory) ? "no memory" : d.error().Message();
            },
            "opened");
        auto d = OpenDict(path);
        if (!d) return;
        auto lookup = [&](const char* w) -> std::string {
          auto r = (*d)->Lookup(w);
          dictAllocCountdown = 0;
          if (!r) return r.error().Is(ErrLookupNoMemory) ? "no memory" : r.error().Message();
          return Answer(r);
        };
        const long looking = failEach("lookup", [&] { return lookup("ice-cream"); }, "- from ; ice: ice//[冰]<>(); cream: -");
        failEach("lookup", [&] { return lookup("ran"); }, "run//[跑]<>() from ran");
        failEach("lookup", [&] { return lookup("mice"); }, "mouse//[老鼠]<>() from mice");
        std::printf("opening %s, lookup %s", opening > 20 ? "failed in turn" : "few", looking > 5 ? "failed in turn" : "few");
      },
      std::chrono::seconds(60));
  ASSERT_TRUE(end.ended && WIFEXITED(end.status) && WEXITSTATUS(end.status) == 0) << Describe(end);
  EXPECT_EQ(end.output, "opening failed in turn, lookup failed in turn");
}

// An open dictionary holds no file descriptor: under an open-file limit of 256,
// 300 dictionaries open and answer.
TEST_F(DictTest, OpenDictionariesHoldNoDescriptor) {
  std::vector<std::string> paths;
  for (int i = 0; i < 300; ++i)
    paths.push_back(WriteBytes(zrdtest::Build(En(), {{.word = fmt::format("w{}", i), .senses = fmt::format("s{}", i)}}),
                               fmt::format("d{}.zrd", i)));
  const ChildEnd end = InChild(dir_, [&] {
    const struct rlimit r{256, 256};
    if (::setrlimit(RLIMIT_NOFILE, &r) != 0) return;
    std::vector<std::unique_ptr<Dict>> open;
    for (const auto& p : paths) {
      auto d = OpenDict(p);
      if (!d) {
        std::printf("%s", d.error().Message().c_str());
        return;
      }
      open.push_back(std::move(*d));
    }
    for (std::size_t i = 0; i < open.size(); ++i) {
      auto e = open[i]->Get(fmt::format("w{}", i));
      if (!e || !*e || (**e).Senses != Strings{fmt::format("s{}", i)}) {
        std::printf("w%zu: %s", i, Answer(e).c_str());
        return;
      }
    }
    std::printf("all answered");
  });
  ASSERT_TRUE(end.ended && WIFEXITED(end.status) && WEXITSTATUS(end.status) == 0) << Describe(end);
  EXPECT_EQ(end.output, "all answered");
}

// The mappings of dictionary files in this process under dir, by their sizes.
std::vector<std::uint64_t> MappingsUnder(const fs::path& dir) {
  std::ifstream maps("/proc/self/maps");  // files: system file
  std::vector<std::uint64_t> out;
  for (std::string line; std::getline(maps, line);) {
    if (line.find(dir.string() + "/") == std::string::npos) continue;
    const std::uint64_t from = std::stoull(line.substr(0, line.find('-')), nullptr, 16);
    const std::uint64_t to = std::stoull(line.substr(line.find('-') + 1), nullptr, 16);
    out.push_back(to - from);
  }
  return out;
}

// What the mappings of dictionaries take follows what the records reach, not what
// the files claim: a sparse file of gigabytes or a terabyte maps up to the farthest
// record its index points at and one read's bytes (without the bound, each took
// 2 GiB of address space, a few dozen such files the whole of it, and every large
// allocation of the program failed after them), and past a share of the process's
// mappings (a folder of tens of thousands of small dictionaries) the others are
// read by path and still answer.
TEST_F(DictTest, MappingsFollowWhatRecordsReach) {
  const std::string bytes = zrdtest::Build(En(), {{.word = "alpha", .senses = "a"}, {.word = "beta", .senses = "b"}});
  for (std::uint64_t size : {std::uint64_t(3) << 30, std::uint64_t(1) << 40}) {
    SCOPED_TRACE(size);
    const std::string path = (dir_ / "sparse.zrd").string();
    zrdtest::WriteSparse(path, bytes, size);
    auto d = OpenDict(path);
    ASSERT_TRUE(d) << d.error().Message();
    ASSERT_TRUE(DictTestAccess::Mapped(**d));
    EXPECT_EQ(Answer((*d)->Get("beta")), "beta//[b]<>()");
    EXPECT_LE(DictTestAccess::MappedBytes(**d), bytes.size() + Dict::kMaxRecordBytes + 1);
    const auto maps = MappingsUnder(dir_);
    ASSERT_EQ(maps.size(), 1u);
    EXPECT_LE(maps[0], bytes.size() + Dict::kMaxRecordBytes + 4096);
    fs::remove(path);
  }
  std::vector<std::unique_ptr<Dict>> open;
  for (std::size_t i = 0; i < Dict::kMaxMapped + 8; ++i) {
    auto d = OpenDict(WriteBytes(bytes, fmt::format("d{}.zrd", i)));
    ASSERT_TRUE(d) << d.error().Message();
    open.push_back(std::move(*d));
  }
  EXPECT_EQ(MappingsUnder(dir_).size(), Dict::kMaxMapped);
  for (std::size_t i = 0; i < open.size(); ++i) ASSERT_EQ(Answer(open[i]->Get("alpha")), "alpha//[a]<>()") << i;
  // Closed dictionaries give their mappings back.
  EXPECT_TRUE(open.front()->Close());
  open.erase(open.begin(), open.begin() + 8);
  auto more = OpenDict(WriteBytes(bytes, "more.zrd"));
  ASSERT_TRUE(more) << more.error().Message();
  EXPECT_TRUE(DictTestAccess::Mapped(**more));
}

// A change is seen by the path's identity: a file of the same size and time put in
// the dictionary's place is another file, and so is no file.
TEST_F(DictTest, APathThatNamesAnotherFileIsAChange) {
  const std::string bytes = zrdtest::Build(En(), {{.word = "a", .senses = "x"}});
  const std::string path = WriteBytes(bytes);
  auto d = OpenDict(path);
  ASSERT_TRUE(d) << d.error().Message();
  EXPECT_TRUE((*d)->unchanged());
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  const std::string other = WriteBytes(bytes, "other.zrd");
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, other.c_str(), times, 0), 0);
  fs::rename(other, path);
  auto ch = (*d)->unchanged();
  ASSERT_FALSE(ch);
  EXPECT_TRUE(ch.error().Is(ErrDictChanged)) << ch.error().Message();
  auto e = (*d)->Get("a");  // the mapping still holds the file it was made of
  ASSERT_TRUE(e && *e);
  EXPECT_EQ((**e).Senses, Strings{"x"});
  fs::remove(path);
  EXPECT_FALSE((*d)->unchanged());

  // The same file, its time put back after it was written in place (as copies that
  // keep times do): another length is a change.
  const std::string same = WriteBytes(bytes, "same.zrd");
  auto s = OpenDict(same);
  ASSERT_TRUE(s) << s.error().Message();
  ASSERT_EQ(::stat(same.c_str(), &st), 0);
  zrdtest::WriteFile(same, bytes + "\x1e");
  const struct timespec was[2] = {st.st_atim, st.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, same.c_str(), was, 0), 0);
  EXPECT_FALSE((*s)->unchanged());
}

// A file that cannot be mapped (here: the address space left is smaller than what
// its records reach) is read by opening its path for a lookup, while the path names
// the file the opening found, as it was.
TEST_F(DictTest, AFileThatCannotBeMappedIsReadByPath) {
  if (ZR_UNDER_ASAN || ZR_UNDER_TSAN) GTEST_SKIP() << "the sanitizers reserve the address space a limit would cut";
  const std::string records = "alpha\x1f\x1f" "a\x1e" "beta\x1f\x1f" "b\x1e";
  constexpr std::uint64_t kHole = std::uint64_t(4) << 30;  // a record area that runs on into a hole
  // "far" points into the hole, 3 GiB on: the mapping would reach it.
  const std::string bytes = zrdtest::BuildIndex(
      En(), {{"alpha", 0}, {"beta", static_cast<std::uint32_t>(records.find("beta"))}, {"far", 3u << 30}}, records);
  const std::string path = (dir_ / "big.zrd").string();
  zrdtest::WriteSparse(path, bytes, bytes.size() + kHole);
  auto cases = std::to_array<std::pair<const char*, std::function<void()>>>({
      {"cut", [&] { ::truncate(path.c_str(), static_cast<off_t>(bytes.size() - 1)); }},
      {"replaced", [&] {
         zrdtest::WriteSparse((dir_ / "new.zrd").string(), bytes, bytes.size() + kHole);
         fs::rename(dir_ / "new.zrd", path);
       }},
  });
  for (const auto& [name, change] : cases) {
    SCOPED_TRACE(name);
    zrdtest::WriteSparse(path, bytes, bytes.size() + kHole);
    const ChildEnd end = InChild(dir_, [&] {
      std::ifstream status("/proc/self/status");  // files: system file
      std::uint64_t kb = 0;
      for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmSize:")) kb = std::stoull(line.substr(7));
      const struct rlimit r{kb * 1024 + (1 << 30), kb * 1024 + (1 << 30)};
      if (kb == 0 || ::setrlimit(RLIMIT_AS, &r) != 0) return;
      auto d = OpenDict(path);
      if (!d) return (void)std::printf("%s", d.error().Message().c_str());
      if (DictTestAccess::Mapped(**d)) return (void)std::printf("mapped");
      std::string out = Answer((*d)->Get("alpha")) + "; " + Answer((*d)->Get("beta"));
      change();
      out += "; " + Answer((*d)->Get("beta"));
      std::printf("%s", out.c_str());
    });
    ASSERT_TRUE(end.ended && WIFEXITED(end.status) && WEXITSTATUS(end.status) == 0) << Describe(end);
    EXPECT_EQ(end.output, "alpha//[a]<>(); beta//[b]<>(); error: " + ErrDictChanged.Message());
  }
}

}  // namespace
}  // namespace zindrel::core
