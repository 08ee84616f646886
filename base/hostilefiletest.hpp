#pragma once
// Tests: the kinds of file that can stand where a program expects one of its files in
// a folder the user can write (a FIFO, a link to /dev/zero, a socket, a folder), and
// a way to run the code that meets one so that a hang fails the test rather than
// holding it until the test runner's timeout.

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/poll.hpp"
#include "base/waittest.hpp"

namespace base::hostilefiletest {

enum class Kind { Fifo, DevZero, Socket, Folder };
inline constexpr Kind kKinds[] = {Kind::Fifo, Kind::DevZero, Kind::Socket, Kind::Folder};

inline std::string_view Name(Kind k) {
  switch (k) {
    case Kind::Fifo: return "FIFO";
    case Kind::DevZero: return "link to /dev/zero";
    case Kind::Socket: return "socket";
    case Kind::Folder: return "folder";
  }
  return "?";
}

// Puts a file of kind k at path, where nothing is yet; throws when that fails. A
// socket is bound and closed again: its file stays, and opening it fails.
inline void Make(Kind k, const std::string& path) {
  auto fail = [&](const char* what) {
    throw std::runtime_error(std::string(what) + " " + path + ": " + std::strerror(errno));
  };
  switch (k) {
    case Kind::Fifo:
      if (::mkfifo(path.c_str(), 0600) != 0) fail("mkfifo");
      return;
    case Kind::DevZero:
      if (::symlink("/dev/zero", path.c_str()) != 0) fail("symlink");
      return;
    case Kind::Folder:
      if (::mkdir(path.c_str(), 0700) != 0) fail("mkdir");
      return;
    case Kind::Socket: {
      // A socket's path is short: a long one is bound in a short folder and moved.
      sockaddr_un addr{};
      addr.sun_family = AF_UNIX;
      std::string at = path;
      std::string shortDir;
      if (path.size() >= sizeof addr.sun_path) {
        char tmpl[] = "/tmp/zr-sock-XXXXXX";
        if (!::mkdtemp(tmpl)) fail("mkdtemp");
        shortDir = tmpl;
        at = shortDir + "/s";
      }
      const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (fd < 0) fail("socket");
      std::memcpy(addr.sun_path, at.c_str(), at.size() + 1);
      const int bound = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
      ::close(fd);
      if (bound != 0) fail("bind");
      if (!shortDir.empty()) {
        const int moved = std::rename(at.c_str(), path.c_str());
        ::rmdir(shortDir.c_str());
        if (moved != 0) fail("rename a socket to");
      }
      return;
    }
  }
}

// How long the code under test may take with such a file. It should end at once;
// the bound only tells a hang from a busy machine.
inline constexpr std::chrono::seconds kPrompt{20 * waittest::slowdown};

// Runs fn on a thread of its own; whether it ended within deadline. When it did not
// (blocked on a FIFO: in its open, a read or a write), each FIFO named in fifos is
// opened at both ends and closed again, over and over for a while, which wakes any
// reader or writer waiting on it, so the thread can be joined; a thread still
// running after that is left. The test fails either way.
inline bool EndsPromptly(std::function<void()> fn, const std::vector<std::string>& fifos = {},
                         std::chrono::steady_clock::duration deadline = kPrompt) {
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::thread t([fn = std::move(fn), done] {
    fn();
    *done = true;
  });
  if (PollUntil([&] { return done->load(); }, deadline)) {
    t.join();
    return true;
  }
  for (int i = 0; i < 250 && !done->load() && !fifos.empty(); ++i) {
    for (const std::string& fifo : fifos) {
      const int fd = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) ::close(fd);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (done->load()) t.join();
  else t.detach();
  return false;
}

}  // namespace base::hostilefiletest
