/*
 * Exercises message catalogues against file systems held in memory, from building and refusing
 * them to fallback, lazy loading and cache limits. Make and Error wrap the creation of catalogues,
 * and catalogInspector reads the private caches that the public calls fill. The catalogue version
 * and the locale function belong to the whole process, so a test compares the version with a value
 * it took itself, and the last test clears the function it sets. Error texts are compared in full,
 * so rewording one breaks a test here.
 */
#include "ruvi/i18n/catalog.hpp"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "ruvi/i18n/tags.hpp"

namespace ruvi::i18n {

// Must stay in ruvi::i18n, outside the unnamed namespace below, because the friend declaration in
// Catalog names the type in that namespace.
struct catalogInspector {
  // Calls the private step directly, so the order of the tags can be checked even for languages
  // that have no file.
  static std::vector<std::string> Candidates(const Catalog& c, std::string_view locale) {
    return c.candidatesFor(locale, c.sources());
  }
  static std::size_t CandidateCacheSize(const Catalog& c) {
    std::lock_guard lock(c.candMu_);
    return c.cands_.size();
  }
  // Takes a non-const Catalog because textMu_, unlike candMu_, is not mutable; a shared lock is
  // enough to read the size.
  static std::size_t TextCacheSize(Catalog& c) {
    std::shared_lock lock(c.textMu_);
    return c.texts_.size();
  }
};

namespace {

using Files = std::map<std::string, std::string>;
using Strings = std::vector<std::string>;

// Counts the reads of each file.
class CountingFS : public MapFS {
 public:
  explicit CountingFS(Files files) : MapFS(std::move(files)) {}
  base::Result<std::string> ReadFile(std::string_view name) const override {
    reads++;
    return MapFS::ReadFile(name);
  }
  // Atomic because the threads of LoadsOnceUnderConcurrency may read files at the same time, and
  // mutable because ReadFile is const.
  mutable std::atomic<int> reads{0};
};

// Reads succeed with an empty text, so the error a test sees comes from the listing.
class FailingFS : public FS {
 public:
  base::Result<std::vector<std::string>> Glob(std::string_view) const override {
    return base::Fail(base::Error("listing broke"));
  }
  base::Result<std::string> ReadFile(std::string_view) const override { return std::string(); }
};

std::shared_ptr<Catalog> Make(Files files, std::string_view source = "en") {
  auto c = newCatalog(std::make_shared<MapFS>(std::move(files)), source);
  // Not an ASSERT, which gtest does not allow in a function that returns a value. The message is
  // evaluated only on failure, so error() is not called on a result that holds a catalogue.
  EXPECT_TRUE(c.has_value()) << c.error().Message();
  return c ? *c : nullptr;
}

// Success gives an empty string, which differs from each expected text, so a catalogue that should
// have been refused fails the comparison.
std::string Error(const base::Result<std::shared_ptr<Catalog>>& r) {
  return r ? "" : r.error().Message();
}

TEST(Catalog, Languages) {
  auto c = Make({{"de.json", R"({"hi": "Hallo"})"}, {"en.json", R"({"hi": "Hello"})"}});
  // The source leads although de sorts before en.
  EXPECT_EQ(c->Languages(), (Strings{"en", "de"}));
  EXPECT_EQ(c->Source(), "en");
  EXPECT_EQ(c->Namespace(), "");
  ASSERT_TRUE(c->Add(std::make_shared<MapFS>(Files{{"fr.json", "{}"}, {"notes.txt", ""}})));
  EXPECT_EQ(c->Languages(), (Strings{"en", "de", "fr"}));

  // The source may be written en_US and is kept as en-US, but its file must already bear the
  // canonical name.
  auto us = Make({{"en-US.json", "{}"}}, "en_US");
  EXPECT_EQ(us->Source(), "en-US");
}

TEST(Catalog, Refusals) {
  auto fs = [](Files f) { return std::make_shared<MapFS>(std::move(f)); };
  const Files en = {{"en.json", "{}"}};
  EXPECT_EQ(Error(newCatalog(fs({{"en_US.json", "{}"}}), "en_US")),
            "i18n: en_US.json is not named after a BCP 47 tag, as en.json or zh-Hant.json");
  EXPECT_EQ(Error(newCatalog(fs({{"en.json", "{}"}, {"en-us.json", "{}"}}), "en")),
            "i18n: en-us.json is not named after a BCP 47 tag, as en.json or zh-Hant.json");
  EXPECT_EQ(Error(newCatalog(fs({{"en.json", "{}"}, {"und.json", "{}"}}), "en")),
            "i18n: und.json is not named after a BCP 47 tag, as en.json or zh-Hant.json");
  // Pseudo locales cannot be a source either. The message quotes the argument as given, so ar_XB
  // keeps its underscore.
  for (const char* bad : {"C", "", "en-XA", "ar_XB"}) {
    EXPECT_EQ(Error(newCatalog(fs(en), bad)),
              "i18n: the source language \"" + std::string(bad) + "\" is not a language");
  }
  EXPECT_EQ(Error(newCatalog(fs({{"en.json", "{}"}, {"en-XA.json", "{}"}}), "en")),
            "i18n: en-XA.json: the pseudo locales come from the source language and have no files");
  EXPECT_EQ(Error(newCatalog(fs({{"de.json", "{}"}}), "en")),
            "i18n: the catalog has no en.json, the messages of its source language");
  // The error of the file system comes through unchanged, without the i18n prefix.
  EXPECT_EQ(Error(newCatalog(std::make_shared<FailingFS>(), "en")), "listing broke");
  for (const char* ns : {"", "a.b", "a@b", "a b"}) {
    EXPECT_EQ(Error(libraryCatalogHook(fs(en), "en", ns)),
              "i18n: \"" + std::string(ns) + "\" is not a namespace");
  }
  auto lib = libraryCatalogHook(fs(en), "en", "ruvi");
  ASSERT_TRUE(lib.has_value());
  EXPECT_EQ((*lib)->Namespace(), "ruvi");
}

TEST(Catalog, AddConflictLeavesCatalogUnchanged) {
  auto c = Make({{"en.json", "{}"}, {"de.json", "{}"}});
  std::uint64_t v = catalogVersion();
  const Strings declared = Languages();
  // fr alone could be added, but the clash on de refuses the whole file system, so fr must not
  // show up afterwards.
  auto st = c->Add(std::make_shared<MapFS>(Files{{"de.json", "{}"}, {"fr.json", "{}"}}));
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Message(), "i18n: the catalog has de already");
  EXPECT_EQ(c->Languages(), (Strings{"en", "de"}));
  EXPECT_EQ(catalogVersion(), v);
  EXPECT_FALSE(c->Add(std::make_shared<MapFS>(Files{{"xx_YY.json", "{}"}})).has_value());

  // No language files: nothing added, but the version still moves.
  ASSERT_TRUE(c->Add(std::make_shared<MapFS>(Files{{"readme.md", ""}})).has_value());
  // Exactly one step above v, so the two refused calls before it left the version alone.
  EXPECT_EQ(catalogVersion(), v + 1);
  EXPECT_EQ(c->Languages(), (Strings{"en", "de"}));
  EXPECT_EQ(Languages(), declared);  // only application catalogues declare languages
}

TEST(Catalog, FallbackAndFormatting) {
  auto c = Make({
      {"en.json", R"({"hi": "Hello", "only": "English only", "n": "{n, plural, one {# file} other {# files}}",
                     "open": "Open {file}", "save": "Save as"})"},
      {"de.json", R"({"hi": "Hallo", "n": "{n, plural, one {# Datei} other {# Dateien}}"})"},
      {"zh-Hans.json", R"({"hi": "你好"})"},
      {"zh-Hant.json", R"({"hi": "妳好"})"},
  });
  // With 1234.5 the German plural takes its other branch and # is written the German way, giving
  // 1.234,5 Dateien. For en-XA the text gets accents, brackets and padding while the argument
  // a.txt stays as it is. For ar-XB each word is wrapped in direction marks of its own, with the
  // space left outside.
  struct Case {
    std::string locale, key;
    Args args;
    std::string want;
  } cases[] = {
      {"de-AT", "hi", {}, "Hallo"},
      {"de-AT-u-nu-latn", "hi", {}, "Hallo"},
      {"fr", "hi", {}, "Hello"},
      {"", "hi", {}, "Hello"},
      {"zh-TW", "hi", {}, "妳好"},
      {"zh-CN", "hi", {}, "你好"},
      {"de", "only", {}, "English only"},
      {"de", "missing", {}, "missing"},
      {"de", "n", {{"n", 1234.5}}, "1.234,5 Dateien"},
      {"de-CH", "n", {{"n", 1}}, "1 Datei"},
      {"en-XA", "open", {{"file", "a.txt"}}, "[Öþéñ a.txt one]"},
      {"en-XA", "hi", {}, "[Ĥéļļö one]"},
      {"ar-XB", "save", {}, "\u200F\u202ESave\u202C\u200F \u200F\u202Eas\u202C\u200F"},
  };
  for (const auto& t : cases) EXPECT_EQ(c->Format(t.locale, t.key, t.args), t.want) << t.locale << " " << t.key;

  // zh-Hans is not in the chain, so zh-TW cannot pick up the simplified text; zh is listed
  // although it has no file.
  EXPECT_EQ(catalogInspector::Candidates(*c, "zh-TW"), (Strings{"zh-TW", "zh", "zh-Hant", "en"}));
  // A pseudo locale is made from the source text, so only the source language is searched.
  EXPECT_EQ(catalogInspector::Candidates(*c, "en-XA"), (Strings{"en"}));
  Found f = c->Message("de-AT", "only");
  ASSERT_TRUE(f.found);
  EXPECT_EQ(f.tag, "en");
  EXPECT_EQ(f.message->String(), "English only");
  EXPECT_FALSE(c->Message("de", "missing").found);

  auto g = Make({{"en.json", "{}"}, {"de.json", "{}"}});
  EXPECT_EQ(catalogInspector::Candidates(*g, "en-GB"), (Strings{"en-GB", "en-001", "en"}));
}

TEST(Catalog, BadMembersAndFiles) {
  auto fs = std::make_shared<CountingFS>(Files{
      {"en.json", R"({"@hi": "meta", "hi": "Hello", "num": 3, "bad": "{x", "null": null, "": "empty key",
                     "obj": {"a": "b"}, "ok": "fine"})"},
      {"de.json", R"({"hi": "Hallo",)"},
      {"fr.json", R"(["not", "an", "object"])"},
  });
  auto c = newCatalog(fs, "en");
  ASSERT_TRUE(c.has_value());
  Catalog& cat = **c;
  EXPECT_FALSE(cat.Message("en", "@hi").found);
  EXPECT_FALSE(cat.Message("en", "num").found);
  EXPECT_FALSE(cat.Message("en", "bad").found);
  EXPECT_FALSE(cat.Message("en", "obj").found);
  // Null counts as a message with empty text; a missing key would have come back as itself,
  // "null".
  EXPECT_EQ(cat.Format("en", "null"), "");
  EXPECT_EQ(cat.Format("en", ""), "empty key");
  EXPECT_EQ(cat.Format("en", "ok"), "fine");
  // Malformed files are empty languages, read once.
  EXPECT_EQ(cat.Format("de", "hi"), "Hello");
  // A non-empty argument list bypasses the text cache, so these calls must look the message up
  // again and would expose a second read.
  EXPECT_EQ(cat.Format("fr", "hi", {{"x", 1}}), "Hello");
  EXPECT_EQ(cat.Format("de-CH", "hi", {{"x", 1}}), "Hello");
  EXPECT_EQ(cat.Format("fr-CA", "hi", {{"x", 1}}), "Hello");
  // One read each for en, de and fr, the two malformed files included.
  EXPECT_EQ(fs->reads.load(), 3);
}

TEST(Catalog, LoadsOnceUnderConcurrency) {
  auto fs = std::make_shared<CountingFS>(Files{
      {"en.json", R"({"hi": "Hello", "n": "{n, number}"})"},
      {"de.json", R"({"hi": "Hallo"})"},
  });
  auto c = newCatalog(fs, "en");
  ASSERT_TRUE(c.has_value());
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int i = 0; i < 16; i++) {
    // i is captured by value because the loop changes it while earlier threads are running.
    threads.emplace_back([&, i] {
      for (int k = 0; k < 50; k++) {
        if ((**c).Format(i % 2 ? "de" : "de-AT", "hi") != "Hallo") wrong++;
        // k stays below 50, so the formatted number has no group separators and equals to_string.
        if ((**c).Format("en", "n", {{"n", k}}) != std::to_string(k)) wrong++;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(fs->reads.load(), 2);
}

TEST(Catalog, CachesAndVersions) {
  auto c = Make({{"en.json", R"({"hi": "Hello", "n": "{n}"})"}});
  EXPECT_EQ(c->Format("fr", "hi"), "Hello");
  // An Add anywhere in the process makes both caches stale.
  auto other = Make({{"en.json", "{}"}});
  ASSERT_TRUE(c->Add(std::make_shared<MapFS>(Files{{"fr.json", R"({"hi": "Bonjour"})"}})));
  EXPECT_EQ(c->Format("fr", "hi"), "Bonjour");
  ASSERT_TRUE(other->Add(std::make_shared<MapFS>(Files{{"it.json", "{}"}})));
  EXPECT_EQ(c->Format("fr", "hi"), "Bonjour");
  // Entries are keyed by locale and key without a version, so the renewed text takes the place of
  // the old one.
  EXPECT_EQ(catalogInspector::TextCacheSize(*c), 1u);

  // Empty argument dictionaries are cached; non-empty ones never.
  c->Format("en", "n", {});
  EXPECT_EQ(catalogInspector::TextCacheSize(*c), 2u);
  EXPECT_EQ(c->Format("en", "n", {{"n", 5}}), "5");
  EXPECT_EQ(catalogInspector::TextCacheSize(*c), 2u);
  // en and en-US are separate entries; missing keys are cached too.
  c->Format("en-US", "hi");
  c->Format("en-US", "nope");
  EXPECT_EQ(catalogInspector::TextCacheSize(*c), 4u);

  // Missing keys fill the cache from 4 entries to 4096. The next new key finds it full, empties it
  // and is left as the single entry.
  for (int i = 0; catalogInspector::TextCacheSize(*c) < 4096; i++) c->Format("en", "k" + std::to_string(i));
  c->Format("en", "one more");
  EXPECT_EQ(catalogInspector::TextCacheSize(*c), 1u);

  auto d = Make({{"en.json", R"({"hi": "Hello"})"}});
  // Each -u-cu- value makes a locale of its own in the candidate cache. All 65 stay, and the 66th
  // locale, de, clears them before it is stored.
  for (int i = 0; i < 65; i++) d->Format("en-u-cu-x" + std::to_string(1000 + i), "hi");
  EXPECT_EQ(catalogInspector::CandidateCacheSize(*d), 65u);
  d->Format("de", "hi");
  EXPECT_EQ(catalogInspector::CandidateCacheSize(*d), 1u);
}

TEST(Catalog, LocaleFunc) {
  EXPECT_EQ(localeFunc(), nullptr);
  SetLocaleFunc([] { return std::string("de"); });
  ASSERT_NE(localeFunc(), nullptr);
  EXPECT_EQ((*localeFunc())(), "de");
  // Clearing also keeps the function from leaking into tests that run later in the same process.
  SetLocaleFunc(nullptr);
  EXPECT_EQ(localeFunc(), nullptr);
  EXPECT_TRUE(registered().empty());
}

}  // namespace
}  // namespace ruvi::i18n
