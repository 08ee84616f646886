#include <gtest/gtest.h>

#include <malloc.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "internal/core/placetest.hpp"
#include "base/log.hpp"
#include "base/outsidetest.hpp"
#include "internal/core/cache.hpp"
#include "internal/core/storetest.hpp"

namespace zindrel::core {
namespace {

using storetest::ReadFile;
using storetest::TempDir;
using storetest::WriteFile;

// The bytes the program's heap holds now.
std::size_t HeapInUse() {
  struct mallinfo2 info = ::mallinfo2();
  return info.uordblks + info.hblkhd;
}

std::size_t CountLines(const std::string& path) {
  auto text = ReadFile(path);
  if (!text) return 0;
  return static_cast<std::size_t>(std::count(text->begin(), text->end(), '\n'));
}

TEST(CacheKey, JoinsPartsWithNul) {
  using P = std::vector<std::string_view>;
  auto key = [](P parts) { return cacheKey(parts); };
  EXPECT_EQ(key({"abc"}), "ba7816bf8f01cfea414140de5dae2223");  // SHA-256 of "abc", 16 bytes
  EXPECT_EQ(key({}), "e3b0c44298fc1c149afbf4c8996fb924");
  EXPECT_EQ(key({""}), key({}));
  EXPECT_NE(key({"a", "b"}), key({"ab"}));
  EXPECT_EQ(key({"a", "b"}), key({std::string_view("a\0b", 3)}));
  EXPECT_NE(key({"Word"}), key({"word"}));  // nothing is normalised
  EXPECT_NE(key({"a", ""}), key({"a"}));
}

TEST(Cache, LineFormat) {
  TempDir dir;
  std::string path = dir / "cache/explain.jsonl";  // the folder is created on first write
  auto c = OpenCache(path, 10);
  c->Put({"a<b>&c\u2028d\u2029\n\t\"q\"\\\x01\x7f é 世", "claude"}, {"explain", "word"});
  c->Put({"bad\xff" "byte", ""}, {"t"});
  EXPECT_EQ(ReadFile(path), ReadFile(std::string(ZR_SOURCE_DIR) + "/testdata/cache_lines.jsonl"));
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  auto again = OpenCache(path, 10);
  EXPECT_EQ(again->Len(), 2);
  EXPECT_EQ(again->Get({"explain", "word"}),
            (CacheEntry{"a<b>&c\u2028d\u2029\n\t\"q\"\\\x01\x7f é 世", "claude"}));
  EXPECT_EQ(again->Get({"t"}), (CacheEntry{"bad\uFFFDbyte", ""}));
  EXPECT_FALSE(again->Get({"explain"}));
}

TEST(Cache, CompactsWhenTheNextLineWouldPassOneAndAHalfTimesTheLimit) {
  TempDir dir;
  std::string path = dir / "explain.jsonl";
  auto c = OpenCache(path, 5000);
  for (int i = 1; i <= 7500; ++i) c->Put({std::to_string(i), ""}, {std::to_string(i)});
  EXPECT_EQ(c->linesForTest(), 7500);
  EXPECT_EQ(CountLines(path), 7500u);
  c->Put({"7501", ""}, {"7501"});
  EXPECT_EQ(c->linesForTest(), 5000);
  EXPECT_EQ(c->Len(), 5000);
  EXPECT_EQ(CountLines(path), 5000u);
  EXPECT_FALSE(c->Get({"2501"}));
  EXPECT_TRUE(c->Get({"2502"}));
  EXPECT_TRUE(c->Get({"7501"}));
  auto reopened = OpenCache(path, 5000);
  EXPECT_EQ(reopened->Len(), 5000);
  EXPECT_EQ(reopened->Get({"7501"}), (CacheEntry{"7501", ""}));
}

TEST(Cache, ThresholdsAndOrderOfFirstStorage) {
  struct Case {
    std::int64_t limit;
    int appended;  // lines appended before the put that compacts
  } cases[] = {{3000, 4500}, {4, 6}, {3, 4}, {1, 1}, {0, 0}};
  for (const Case& c : cases) {
    TempDir dir;
    std::string path = dir / "t.jsonl";
    auto cache = OpenCache(path, c.limit);
    for (int i = 0; i < c.appended; ++i) cache->Put({"v"}, {std::to_string(i)});
    EXPECT_EQ(cache->linesForTest(), c.appended) << c.limit;
    cache->Put({"v"}, {"last"});
    EXPECT_EQ(cache->linesForTest(), c.limit) << c.limit;
    EXPECT_EQ(cache->Len(), c.limit) << c.limit;
  }

  // Storing a key again neither moves it nor keeps it from being dropped first.
  TempDir dir;
  auto cache = OpenCache(dir / "t.jsonl", 2);  // threshold 3 lines
  cache->Put({"a1"}, {"a"});
  cache->Put({"b"}, {"b"});
  cache->Put({"a2"}, {"a"});
  EXPECT_EQ(cache->Get({"a"}), (CacheEntry{"a2", ""}));
  cache->Put({"c"}, {"c"});
  EXPECT_FALSE(cache->Get({"a"}));
  EXPECT_TRUE(cache->Get({"b"}));
  EXPECT_TRUE(cache->Get({"c"}));
}

TEST(Cache, SameKeyTwiceIsTwoLinesOneEntry) {
  TempDir dir;
  std::string path = dir / "t.jsonl";
  {
    auto c = OpenCache(path, 100);
    c->Put({"old", "p1"}, {"k"});
    c->Put({"new", "p2"}, {"k"});
  }
  EXPECT_EQ(CountLines(path), 2u);
  auto c = OpenCache(path, 100);
  EXPECT_EQ(c->Len(), 1);
  EXPECT_EQ(c->linesForTest(), 2);
  EXPECT_EQ(c->Get({"k"}), (CacheEntry{"new", "p2"}));
}

TEST(Cache, ReadingSkipsBadLines) {
  TempDir dir;
  std::string path = dir / "t.jsonl";
  WriteFile(path,
            "not json\n"
            "{\"k\":\"\",\"t\":\"no key\"}\n"
            "{\"k\":\"x\",\"t\":5}\n"
            "null\n"
            "[1]\n"
            "{\"k\":\"good\",\"t\":\"text\",\"extra\":1}\r\n"
            "\n"
            "{\"k\":\"last\",\"t\":\"no provider\"}");  // no final line feed
  auto c = OpenCache(path, 100);
  EXPECT_EQ(c->Len(), 2);
  EXPECT_EQ(c->linesForTest(), 2);

  // Only the key text matters on reading; a line's key is used as it stands.
  WriteFile(path, "not json\n{\"k\":\"\",\"t\":\"x\"}\n{\"k\":\"" + cacheKey(std::vector<std::string_view>{"q"}) +
                      "\",\"t\":\"answer\"}\n");
  c = OpenCache(path, 100);
  EXPECT_EQ(c->Len(), 1);
  EXPECT_EQ(c->Get({"q"}), (CacheEntry{"answer", ""}));
}

TEST(Cache, OverlongLineEndsTheReading) {
  TempDir dir;
  std::string path = dir / "t.jsonl";
  auto line = [](std::string_view k) {
    return "{\"k\":\"" + std::string(k) + "\",\"t\":\"v\"}\n";
  };
  std::string fits = "{\"k\":\"fits\",\"t\":\"" + std::string((1 << 20) - 20, 'x') + "\"}\n";
  ASSERT_EQ(fits.size(), std::size_t{1} << 20);  // exactly 1 MiB with its line feed
  std::string over = "{\"k\":\"over\",\"t\":\"" + std::string((1 << 20) - 19, 'x') + "\"}\n";
  WriteFile(path, line("a") + fits + over + line("b"));
  auto c = OpenCache(path, 100);
  EXPECT_EQ(c->Len(), 2);
  EXPECT_EQ(c->linesForTest(), 2);
}

// A cache whose file would pass its bound (what its reader reads) drops its oldest
// entries, whatever its limit in entries: the file never passes the bound, and reads
// back as the newest entries.
TEST(Cache, TheFileStaysWithinItsBoundDroppingTheOldest) {
  constexpr std::size_t kBound = 2048;
  TempDir dir;
  const std::string path = dir / "explain.jsonl";
  auto c = OpenCache(path, 1000, kBound);
  const std::string text(100, 'x');
  for (int i = 0; i < 100; ++i) {
    c->Put(CacheEntry{.Text = text}, {fmt::format("k{}", i)});
    ASSERT_LE(std::filesystem::file_size(path), kBound) << "after " << i;
  }
  auto again = OpenCache(path, 1000, kBound);
  EXPECT_GT(again->Len(), 5);
  for (int i = 0; i < 100; ++i) {
    // The entries read back are the newest: none is missing after the first kept.
    EXPECT_EQ(again->Get({fmt::format("k{}", i)}).has_value(), i >= 100 - again->Len()) << i;
  }
}

// A result whose line is longer than the reader takes (which would end the reading
// there, losing every line after it) stays in memory only.
TEST(Cache, ALineLongerThanTheReaderTakesStaysInMemory) {
  TempDir dir;
  const std::string path = dir / "explain.jsonl";
  auto c = OpenCache(path, 100);
  c->Put(CacheEntry{.Text = "before"}, {"a"});
  c->Put(CacheEntry{.Text = std::string(1 << 20, 'x')}, {"long"});
  c->Put(CacheEntry{.Text = "after"}, {"b"});
  EXPECT_TRUE(c->Get({"long"}));
  auto again = OpenCache(path, 100);
  EXPECT_EQ(again->Get({"a"}), (CacheEntry{.Text = "before"}));
  EXPECT_EQ(again->Get({"b"}), (CacheEntry{.Text = "after"}));
  EXPECT_FALSE(again->Get({"long"}));
}

// Once at a bound, a rewrite leaves room for many answers before the next, whichever
// bound (lines or bytes) calls for it: the rewrites follow the answers stored divided
// by the room (half a limit of lines, half the bound of bytes), not one an answer.
TEST(Cache, ARewriteLeavesRoomForManyAnswers) {
  constexpr std::size_t kLine = 256;  // each answer's line, line feed included
  const struct {
    const char* name;
    std::int64_t limit;
    std::size_t bound;
  } cases[] = {
      {"bytes", 1000, 16 << 10},
      {"lines", 40, 1 << 20},
      {"lines, with the kept entries past half the bytes", 40, 16 << 10},
  };
  for (const auto& c : cases) {
    for (int answers : {200, 2000}) {
      SCOPED_TRACE(fmt::format("{}, {} answers", c.name, answers));
      TempDir dir;
      const std::string path = dir / "explain.jsonl";
      auto cache = OpenCache(path, c.limit, c.bound);
      const std::string text(kLine - 48, 'x');
      for (int i = 0; i < answers; ++i) {
        cache->Put(CacheEntry{.Text = text}, {fmt::format("k{}", i)});
        ASSERT_LE(std::filesystem::file_size(path), c.bound) << "after " << i;
      }
      const std::int64_t room = std::min<std::int64_t>(c.limit / 2, static_cast<std::int64_t>(c.bound / 2 / kLine));
      EXPECT_GE(cache->rewritesForTest(), 1);  // the bound was reached
      EXPECT_LE(cache->rewritesForTest(), answers / room + 1);
      // The file reads back as the newest answers, at least the room's worth.
      auto again = OpenCache(path, c.limit, c.bound);
      EXPECT_GE(again->Len(), room);
      EXPECT_EQ(again->Len(), cache->Len());
      for (int i = answers - static_cast<int>(again->Len()); i < answers; ++i)
        EXPECT_EQ(again->Get({fmt::format("k{}", i)}), (CacheEntry{.Text = text})) << i;
    }
  }
}

// A result too long for a line of the file is held in memory among a bounded number
// of bytes of such results, the oldest going first; one larger than that bound is not
// kept. None pushes out the results the file keeps.
TEST(Cache, ResultsTooLongForTheFileAreHeldWithinABound) {
  const std::size_t sizes[] = {std::size_t{8} << 20, std::size_t{100} << 20};
  for (bool onFile : {true, false}) {
    for (std::size_t size : sizes) {
      SCOPED_TRACE(fmt::format("{}, {} MiB", onFile ? "a file" : "memory only", size >> 20));
      TempDir dir;
      std::vector<std::string> logged;
      base::LogSink old = base::SetLogSink([&](std::string_view l) { logged.emplace_back(l); });
      auto c = OpenCache(onFile ? dir / "explain.jsonl" : std::string(), 100);
      c->Put(CacheEntry{.Text = "kept"}, {"short"});
      const std::string text(size, 'x');
      constexpr int kAnswers = 4;
      const std::size_t before = HeapInUse();
      for (int i = 0; i < kAnswers; ++i) c->Put(CacheEntry{.Text = text}, {fmt::format("long{}", i)});
      const std::size_t after = HeapInUse();
      base::SetLogSink(std::move(old));
      EXPECT_LE(after, before + kMaxCacheMemoryOnly + (std::size_t{1} << 20));
      std::size_t kept = 0;
      for (int i = 0; i < kAnswers; ++i) {
        auto got = c->Get({fmt::format("long{}", i)});
        if (got) kept += got->Text.size();
      }
      EXPECT_LE(kept, kMaxCacheMemoryOnly);
      // The newest is kept when it fits at all.
      EXPECT_EQ(c->Get({fmt::format("long{}", kAnswers - 1)}).has_value(), size <= kMaxCacheMemoryOnly);
      EXPECT_EQ(c->Get({"short"}), (CacheEntry{.Text = "kept"}));
      if (onFile) {
        EXPECT_FALSE(logged.empty());
      }
    }
  }
}

// What the file cannot take (its writes failing, a memory-only cache) is held in
// memory within the file's bound all the same, the newest kept.
TEST(Cache, WhatTheFileCannotTakeIsHeldWithinItsBound) {
  constexpr std::size_t kBound = 16 << 10;
  TempDir dir;
  WriteFile(dir / "blocker", "x");
  for (const std::string& path : {dir / "blocker/explain.jsonl", std::string()}) {
    SCOPED_TRACE(path);
    base::LogSink old = base::SetLogSink([](std::string_view) {});
    auto c = OpenCache(path, 1000, kBound);
    const std::string text(200, 'x');
    for (int i = 0; i < 500; ++i) c->Put(CacheEntry{.Text = text}, {fmt::format("k{}", i)});
    base::SetLogSink(std::move(old));
    std::size_t kept = 0;
    for (int i = 0; i < 500; ++i) kept += c->Get({fmt::format("k{}", i)}).has_value() ? text.size() : 0;
    EXPECT_LE(kept, kBound);
    EXPECT_TRUE(c->Get({"k499"}));
  }
}

// A result kept in memory only never reaches the file with a rewrite: its line would
// end the reading there, losing every line after it.
TEST(Cache, ALongResultNeverReachesTheFileAtARewrite) {
  TempDir dir;
  const std::string path = dir / "explain.jsonl";
  auto c = OpenCache(path, 2);  // rewritten at the third line
  c->Put(CacheEntry{.Text = "a"}, {"a"});
  c->Put(CacheEntry{.Text = "b"}, {"b"});
  c->Put(CacheEntry{.Text = "c"}, {"c"});
  c->Put(CacheEntry{.Text = std::string(1 << 20, 'x')}, {"long"});  // among the newest two
  c->Put(CacheEntry{.Text = "d"}, {"d"});
  EXPECT_EQ(c->rewritesForTest(), 1);
  EXPECT_TRUE(c->Get({"long"}));
  auto again = OpenCache(path, 2);
  EXPECT_EQ(again->Get({"c"}), (CacheEntry{.Text = "c"}));
  EXPECT_EQ(again->Get({"d"}), (CacheEntry{.Text = "d"}));
  EXPECT_FALSE(again->Get({"long"}));
}

TEST(Cache, MemoryOnlyNeverWritesOrCompacts) {
  auto c = OpenCache("", 0);
  for (int i = 0; i < 10; ++i) c->Put({"v"}, {std::to_string(i)});
  EXPECT_EQ(c->Len(), 10);
  EXPECT_EQ(c->linesForTest(), 0);
  c->Clear();
  EXPECT_EQ(c->Len(), 0);
}

TEST(Cache, ClearDeletesTheFile) {
  TempDir dir;
  std::string path = dir / "t.jsonl";
  auto c = OpenCache(path, 100);
  c->Put({"1"}, {"a"});
  c->Put({"2"}, {"b"});
  c->Clear();
  EXPECT_EQ(c->Len(), 0);
  EXPECT_FALSE(std::filesystem::exists(path));
  c->Put({"3"}, {"c"});
  EXPECT_EQ(CountLines(path), 1u);
  EXPECT_EQ(c->linesForTest(), 1);
}

TEST(Cache, WriteFailuresKeepTheEntryAndAreLogged) {
  TempDir dir;
  WriteFile(dir / "blocker", "x");
  std::vector<std::string> logged;
  base::LogSink old = base::SetLogSink([&](std::string_view l) { logged.emplace_back(l); });
  auto c = OpenCache(dir / "blocker/t.jsonl", 10);
  c->Put({"v"}, {"a"});
  c->Put({"w"}, {"b"});
  auto zero = OpenCache(dir / "blocker/z.jsonl", 0);
  zero->Put({"z"}, {"z"});  // a limit of 0 compacts at once
  base::SetLogSink(std::move(old));
  EXPECT_EQ(c->Get({"a"}), (CacheEntry{"v", ""}));
  EXPECT_EQ(c->Get({"b"}), (CacheEntry{"w", ""}));
  EXPECT_EQ(c->linesForTest(), 0);
  EXPECT_EQ(zero->Len(), 0);
  int writes = 0, compactions = 0;
  for (const std::string& l : logged) {
    writes += l.find("结果缓存写入失败") != std::string::npos;
    compactions += l.find("结果缓存整理失败") != std::string::npos;
  }
  EXPECT_EQ(writes, 2);
  EXPECT_EQ(compactions, 1);
}

// The caches' folder is the program's own, in the user-data folder: one left there
// as a link to a folder elsewhere (a user's documents, holding a file named like the
// cache), before the cache is opened or after, leads no append, rewrite or removal
// there. The cache keeps working in memory.
TEST(Cache, AFolderOfItsOwnThatIsALinkLeadsNoWriteElsewhere) {
  enum class Op { Put, Compact, Clear };
  const struct {
    const char* name;
    Op op;
    bool linkedBeforeOpen;
  } cases[] = {
      {"append, linked before the open", Op::Put, true},
      {"append, linked after the open", Op::Put, false},
      {"rewrite, linked before the open", Op::Compact, true},
      {"rewrite, linked after the open", Op::Compact, false},
      {"removal, linked after the open", Op::Clear, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::filesystem::path docs = std::filesystem::path(dir / "documents");
    std::filesystem::create_directory(docs);
    const base::outsidetest::Outside theirs((docs / "t.jsonl").string(), "{\"k\":\"x\",\"t\":\"theirs\"}\n", 0640);
    const std::filesystem::path own = std::filesystem::path(dir / "cache");
    auto linkOwn = [&] {
      std::filesystem::remove_all(own);
      std::filesystem::create_directory_symlink(docs, own);
    };
    std::filesystem::create_directory(own);
    if (c.linkedBeforeOpen) linkOwn();
    auto cache = OpenCache((own / "t.jsonl").string(), c.op == Op::Compact ? 0 : 100);
    if (!c.linkedBeforeOpen) {
      cache->Put({"1"}, {"a"});  // the file made in the folder of its own
      linkOwn();
    }
    if (c.op == Op::Clear)
      cache->Clear();
    else
      cache->Put({"2"}, {"b"});
    EXPECT_TRUE(theirs.Unchanged());
    EXPECT_EQ(base::outsidetest::NamesIn(docs.string()), "t.jsonl");
    if (c.op == Op::Put) {
      EXPECT_EQ(cache->Get({"b"}), (CacheEntry{"2", ""}));
    }
  }
}

TEST(Cache, AppendAfterALineCutByACrashKeepsBothEntries) {
  TempDir dir;
  std::string path = dir / "t.jsonl";
  // A whole line, then one cut in the middle of its append.
  WriteFile(path, "{\"k\":\"a\",\"t\":\"1\"}\n{\"k\":\"b\",\"t\":\"2");
  {
    auto c = OpenCache(path, 100);
    EXPECT_EQ(c->linesForTest(), 1);
    c->Put({"3"}, {"c"});
  }
  auto c = OpenCache(path, 100);
  EXPECT_EQ(c->Len(), 2);
  EXPECT_EQ(c->Get({"c"}), (CacheEntry{"3", ""}));
  EXPECT_EQ(c->linesForTest(), 2);
  auto text = ReadFile(path);
  ASSERT_TRUE(text);
  EXPECT_EQ(text->back(), '\n');
}

TEST(Cache, ConcurrentPutsAndGets) {
  TempDir dir;
  std::string path = dir / "t.jsonl";
  auto c = OpenCache(path, 50);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 100; ++i) {
        std::string k = std::to_string(t) + "/" + std::to_string(i);
        c->Put({k}, {k});
        c->Get({k});
        c->Len();
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(c->Len(), static_cast<std::int64_t>(OpenCache(path, 50)->Len()));
  EXPECT_LE(c->Len(), 75);
}

}  // namespace
}  // namespace zindrel::core
