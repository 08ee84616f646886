#pragma once
// Tests only: what a stand-in's save cut short (the process killed while its temporary
// file was there) leaves beside its file (in the stand-in's own folder, or in the
// user's folder a link of theirs at the file leads to), and the clearing of it by the
// next process that writes there. A dead writer's temporary file goes (it may hold a
// secret); a live writer's, in another process in the middle of its save, stays and
// its save completes; a link, a second name of a file elsewhere or anything but a
// regular file at such a name stays, as does every name of another shape.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "base/hostilefiletest.hpp"
#include "base/outsidetest.hpp"
#include "base/tempdir.hpp"

namespace cftest {

namespace fs = std::filesystem;

struct LeftoverWriter {
  const char* name;
  // The folder below the home its saves make their temporary files in
  // ("Library/Keychains") and its file there.
  std::string folder, file;
  // Points the writer at home (a new folder each time, this process's first use of it).
  std::function<void(const fs::path& home)> begin;
  // Writes a change of its own named who; whether the writer says it was written.
  std::function<bool(const char* who)> write;
  // Whether who's change is stored, as read back.
  std::function<bool(const char* who)> has;
  // Has every save of the writer in this process call stop while its temporary file
  // is there (null: none).
  std::function<void(void (*stop)())> whileWrite;
  // Whether a write waits for a save going on in another process (its lock).
  bool waitsForOthers = false;
  // Whether a temporary file of the framework's hidden shape (".<file>.<random>.tmp")
  // beside the file is the writer's to clear: not in a folder of the user's, where
  // only the shape of its own saves' temporaries is.
  bool clearsHidden = true;
};

namespace leftovers {
// The pipes between a test and the writer it stopped in the middle of its save.
inline int stopped[2], go[2];
inline void Stop() {
  (void)!::write(stopped[1], "s", 1);
  char byte;
  (void)!::read(go[0], &byte, 1);
}
}  // namespace leftovers

inline void ExpectLeftoversCleared(const LeftoverWriter& w) {
  namespace hf = base::hostilefiletest;
  namespace ot = base::outsidetest;
  const std::string tmp = w.file + ".tmp-0123456789abcdef";
  const std::string hidden = "." + w.file + ".ABCDEF23.tmp";
  enum class Left { Removed, Kept };
  // Five damaged copies of file, the oldest first (the writer makes none).
  const auto fiveDamaged = [](std::string file) {
    return [file](const fs::path& at, const ot::Outside&) {
      for (int day = 1; day <= 5; ++day)
        std::ofstream(at.parent_path() / fmt::format("{}.damaged-2024010{}-000000", file, day)) << "kept aside";
    };
  };
  const struct {
    const char* name;
    std::string at;
    std::function<void(const fs::path& at, const ot::Outside& user)> plant;
    Left left;
  } rows[] = {
      {"a dead writer's temporary file", tmp,
       [](const fs::path& at, const ot::Outside&) { std::ofstream(at) << "a secret, half written"; }, Left::Removed},
      {"a dead writer's hidden temporary file", hidden,
       [](const fs::path& at, const ot::Outside&) { std::ofstream(at) << "half"; },
       w.clearsHidden ? Left::Removed : Left::Kept},
      {"a link to the user's file", tmp,
       [](const fs::path& at, const ot::Outside& user) { user.LinkFrom(at.string()); }, Left::Kept},
      {"a second name of the user's file", tmp,
       [](const fs::path& at, const ot::Outside& user) { fs::create_hard_link(user.path, at); }, Left::Kept},
      {"a folder holding a file", tmp,
       [](const fs::path& at, const ot::Outside&) {
         fs::create_directory(at);
         std::ofstream(at / "kept") << "x";
       },
       Left::Kept},
      {"a FIFO", tmp, [](const fs::path& at, const ot::Outside&) { hf::Make(hf::Kind::Fifo, at.string()); },
       Left::Kept},
      {"a file of another shape: too few digits", w.file + ".tmp-0123",
       [](const fs::path& at, const ot::Outside&) { std::ofstream(at) << "x"; }, Left::Kept},
      {"a file of another shape: capital digits", w.file + ".tmp-0123456789ABCDEF",
       [](const fs::path& at, const ot::Outside&) { std::ofstream(at) << "x"; }, Left::Kept},
      {"a file of another shape: no digits", w.file + ".tmp",
       [](const fs::path& at, const ot::Outside&) { std::ofstream(at) << "x"; }, Left::Kept},
      // The folder is shared: what another program's saves left there is theirs.
      {"another program's temporary file", "other.db.tmp-0123456789abcdef",
       [](const fs::path& at, const ot::Outside&) { std::ofstream(at) << "theirs"; }, Left::Kept},
      {"another program's hidden temporary file", ".other.db.ABCDEF23.tmp",
       [](const fs::path& at, const ot::Outside&) { std::ofstream(at) << "theirs"; }, Left::Kept},
      {"the oldest of five damaged copies of another program's file", "other.db.damaged-20240101-000000",
       fiveDamaged("other.db"), Left::Kept},
      {"the oldest of five damaged copies at the writer's own name", w.file + ".damaged-20240101-000000",
       fiveDamaged(w.file), Left::Kept},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(w.name) + ": " + row.name);
    const base::TempDir top("zr-leftovers");
    const fs::path home = top.path / "home", folder = home / w.folder, at = folder / row.at;
    fs::create_directories(folder);
    fs::permissions(folder, fs::perms::owner_all);
    const ot::Outside user((top.path / "users").string());
    row.plant(at, user);
    const fs::file_type planted = fs::symlink_status(at).type();
    w.begin(home);
    EXPECT_TRUE(w.write("mine"));
    EXPECT_TRUE(w.has("mine"));
    if (row.left == Left::Removed) EXPECT_FALSE(fs::exists(fs::symlink_status(at))) << "left: " << at;
    else EXPECT_EQ(fs::symlink_status(at).type(), planted) << "taken: " << at;
    EXPECT_TRUE(user.Unchanged());
  }

  SCOPED_TRACE(std::string(w.name) + ": a live writer in another process, in the middle of its save");
  const base::TempDir top("zr-leftovers-live");
  const fs::path home = top.path / "home", folder = home / w.folder;
  fs::create_directories(folder);
  fs::permissions(folder, fs::perms::owner_all);
  w.begin(home);
  ASSERT_EQ(::pipe(leftovers::stopped), 0);
  ASSERT_EQ(::pipe(leftovers::go), 0);
  const pid_t writer = ::fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    w.whileWrite(&leftovers::Stop);
    ::_exit(w.write("theirs") ? 0 : 1);
  }
  char byte;
  ASSERT_EQ(::read(leftovers::stopped[0], &byte, 1), 1);
  auto temporaries = [&] {
    int n = 0;
    for (const auto& e : fs::directory_iterator(folder))
      n += e.path().filename().string().find(".tmp-") != std::string::npos;
    return n;
  };
  EXPECT_EQ(temporaries(), 1) << "the live writer's temporary file";
  auto letGo = [] { (void)!::write(leftovers::go[1], "g", 1); };
  if (w.waitsForOthers) {
    // This process's first write waits for the other's save: let go of it meanwhile.
    std::thread later([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      letGo();
    });
    EXPECT_TRUE(w.write("mine"));
    later.join();
  } else {
    EXPECT_TRUE(w.write("mine"));
    EXPECT_EQ(temporaries(), 1) << "the live writer's temporary file, after this process's first write";
    letGo();
  }
  int status = 0;
  while (::waitpid(writer, &status, 0) < 0 && errno == EINTR) {
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the live writer's save completes";
  EXPECT_TRUE(w.has("theirs"));
  EXPECT_TRUE(w.has("mine"));
  EXPECT_EQ(temporaries(), 0);
  for (int fd : {leftovers::stopped[0], leftovers::stopped[1], leftovers::go[0], leftovers::go[1]}) ::close(fd);
}

}  // namespace cftest
