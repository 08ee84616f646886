#pragma once
// Tests: a file of the user's outside the folder under test (known bytes and mode)
// and links to it put where a program keeps, makes or replaces a file of its own, to
// show that nothing the program does there reaches it.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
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

#include <fmt/format.h>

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

// What a name the user chose (a save dialog, a download's destination) may hold: the
// shapes a write of a chosen file refuses and leaves as they are, and those it writes.
enum class Chosen { Fifo, Folder, LinkToFolder, LinkToFifo, Socket, File, LinkToFile, Dangling, Missing };
struct ChosenShape {
  const char* what;
  Chosen at;
  bool written;
};
inline constexpr ChosenShape kChosenShapes[] = {
    {"a FIFO", Chosen::Fifo, false},
    {"a folder", Chosen::Folder, false},
    {"a link to a folder", Chosen::LinkToFolder, false},
    {"a link to a FIFO", Chosen::LinkToFifo, false},
    {"a socket", Chosen::Socket, false},
    {"a regular file", Chosen::File, true},
    {"a link to a regular file", Chosen::LinkToFile, true},
    {"a link that leads nowhere", Chosen::Dangling, true},
    {"nothing", Chosen::Missing, true},
};

// Puts the shape at `at`; what a link leads to is made in the folder `aside`, and a
// regular file holds "the user's own notes\n" with mode 0640.
inline void MakeChosen(Chosen shape, const std::string& at, const std::string& aside) {
  const std::string led = aside + "/led";
  const auto fail = [](const std::string& what, const std::string& p) {
    throw std::runtime_error(what + " " + p + ": " + std::strerror(errno));
  };
  switch (shape) {
    case Chosen::Fifo:
      if (::mkfifo(at.c_str(), 0600) != 0) fail("mkfifo", at);
      return;
    case Chosen::Folder:
      std::filesystem::create_directory(at);
      return;
    case Chosen::LinkToFolder:
      std::filesystem::create_directory(led);
      break;
    case Chosen::LinkToFifo:
      if (::mkfifo(led.c_str(), 0600) != 0) fail("mkfifo", led);
      break;
    case Chosen::Socket: {
      sockaddr_un addr{};
      addr.sun_family = AF_UNIX;
      if (at.size() >= sizeof addr.sun_path) fail("socket (too long a path)", at);
      std::memcpy(addr.sun_path, at.c_str(), at.size());
      const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
      if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) fail("bind", at);
      ::close(fd);
      return;
    }
    case Chosen::File:
      Outside(at, "the user's own notes\n", 0640);
      return;
    case Chosen::LinkToFile:
      Outside(led, "the user's own notes\n", 0640);
      break;
    case Chosen::Dangling:
      break;
    case Chosen::Missing:
      return;
  }
  if (::symlink(led.c_str(), at.c_str()) != 0) fail("symlink", at);
}

// What is at path, looked at without opening it: its type, where a link leads and
// what that is, so that "left as it is" can be checked of a FIFO or a folder too.
inline std::string KindAt(const std::string& path) {
  const auto kind = [&](const struct stat& st) -> std::string {
    if (S_ISREG(st.st_mode)) return fmt::format("file {} bytes {:o}", st.st_size, st.st_mode & 07777);
    if (S_ISDIR(st.st_mode)) return "folder [" + NamesIn(path) + "]";
    if (S_ISFIFO(st.st_mode)) return "FIFO";
    if (S_ISSOCK(st.st_mode)) return "socket";
    if (S_ISLNK(st.st_mode)) return "link";
    return "other";
  };
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return "nothing";
  std::string out = kind(st) + fmt::format(" {}:{}", st.st_dev, st.st_ino);
  if (!S_ISLNK(st.st_mode)) return out;
  std::error_code ec;
  out += " -> " + std::filesystem::read_symlink(path, ec).string();
  return out + (::stat(path.c_str(), &st) == 0 ? " (" + kind(st) + ")" : " (nothing)");
}

}  // namespace base::outsidetest
