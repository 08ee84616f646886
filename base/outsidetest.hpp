#pragma once
// Tests: a file of the user's outside the folder under test (known bytes and mode)
// and links to it put where a program keeps, makes or replaces a file of its own, to
// show that nothing the program does there reaches it.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace base::outsidetest {

struct Outside {
  std::string path;
  std::string bytes;
  mode_t mode;

  // Made at path with bytes and mode (set exactly, whatever the umask).
  explicit Outside(std::string at, std::string text = "# the user's own file\nexport KEEP=1\n", mode_t m = 0600)
      : path(std::move(at)), bytes(std::move(text)), mode(m) {
    std::ofstream(path, std::ios::binary) << bytes;
    if (::chmod(path.c_str(), mode) != 0) throw std::runtime_error("chmod " + path + ": " + std::strerror(errno));
  }

  // A symbolic link at `at` that leads to the file (absolute).
  void LinkFrom(const std::string& at) const {
    if (::symlink(path.c_str(), at.c_str()) != 0)
      throw std::runtime_error("symlink " + at + ": " + std::strerror(errno));
  }

  // Still the regular file it was made, with its bytes and mode.
  ::testing::AssertionResult Unchanged() const {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return ::testing::AssertionFailure() << path << " is gone";
    if (!S_ISREG(st.st_mode)) return ::testing::AssertionFailure() << path << " is no longer a regular file";
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    if (text.str() != bytes) return ::testing::AssertionFailure() << path << " now holds \"" << text.str() << "\"";
    if ((st.st_mode & 07777) != mode)
      return ::testing::AssertionFailure() << path << " has mode 0" << std::oct << (st.st_mode & 07777);
    return ::testing::AssertionSuccess();
  }
};

// Whether path is a symbolic link (and not what it leads to).
inline bool IsLink(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// The permission bits of the file at path (not following a link); 0 when missing.
inline mode_t ModeOf(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Whole text of the file at path; "" when it cannot be read.
inline std::string TextOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The names in dir, sorted.
inline std::string NamesIn(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  std::string out;
  for (const auto& n : names) out += (out.empty() ? "" : " ") + n;
  return out;
}

}  // namespace base::outsidetest
