#pragma once
// Tests only: a stand-in's writer of a folder of its own below the home, after its
// first write, with a folder on the way swapped for a link to a folder outside:
// each folder from the home down deleted, or renamed aside, and the link made at its
// name; or the folder below it deleted and it renamed aside and linked. Whoever can
// write a folder on the way can do that, and a writer that finds (or makes) its
// folders by path then writes where the link leads. The next writes land nothing
// outside (an empty folder, or one holding the folders below, where a write by path
// would succeed), say they wrote nothing wherever a link stands below the home, and
// leave what was renamed aside as it was.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/heldfoldertest.hpp"
#include "base/tempdir.hpp"

namespace cftest {

namespace fs = std::filesystem;

struct LevelWriter {
  const char* name;
  // The writer's folder below the home ("Library/Preferences").
  std::string folder;
  // Points the writer at home (a new folder each time).
  std::function<void(const fs::path& home)> begin;
  // Makes a change and writes it; whether the writer says it was written.
  std::function<bool()> write;
};

inline void ExpectNoWriteLandsOutside(const LevelWriter& w) {
  std::vector<std::string> levels{""};  // the home itself, held as it was opened
  for (fs::path at; const auto& part : fs::path(w.folder)) levels.push_back((at /= part).string());
  enum class Swap { Deleted, RenamedAside, BelowDeletedRenamedAside };
  const struct {
    const char* name;
    Swap swap;
  } swaps[] = {
      {"deleted, a link made there", Swap::Deleted},
      {"renamed aside, a link made there", Swap::RenamedAside},
      {"the folder below it deleted, it renamed aside, a link made there", Swap::BelowDeletedRenamedAside},
  };
  for (std::size_t k = 0; k < levels.size(); ++k) {
    for (const auto& s : swaps) {
      if (s.swap == Swap::BelowDeletedRenamedAside && k + 1 == levels.size()) continue;
      if (s.swap == Swap::Deleted && k == 0) continue;  // the test's own home stays
      for (bool below : {false, true}) {
        SCOPED_TRACE(std::string(w.name) + ": " + (k == 0 ? "the home" : levels[k]) + " " + s.name +
                     (below ? ", to a folder holding the folders below" : ", to an empty folder"));
        base::TempDir top("zr-levels"), outside("zr-levels-outside");
        const fs::path home = top.path / "home", aside = top.path / "aside", at = k == 0 ? home : home / levels[k];
        fs::create_directory(home);
        w.begin(home);
        ASSERT_TRUE(w.write()) << "the first write";
        if (below) fs::create_directories(outside.path / fs::relative(home / w.folder, at));
        const auto theirs = base::heldfoldertest::Tree(outside.path);
        if (s.swap == Swap::BelowDeletedRenamedAside) fs::remove_all(home / levels[k + 1]);
        if (s.swap == Swap::Deleted) fs::remove_all(at);
        else fs::rename(at, aside);
        const auto renamed = base::heldfoldertest::Tree(aside);
        fs::create_directory_symlink(outside.path, at);
        const bool first = w.write(), second = w.write();
        EXPECT_EQ(base::heldfoldertest::Tree(outside.path), theirs) << "nothing lands where the link leads";
        if (k > 0) {
          EXPECT_FALSE(first || second) << "a write with a link on the way says it wrote nothing";
          if (s.swap != Swap::Deleted) {
            EXPECT_EQ(base::heldfoldertest::Tree(aside), renamed) << "what was renamed aside stays as it was";
          }
        }
        fs::remove(at);
      }
    }
  }
}

}  // namespace cftest
