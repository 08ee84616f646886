// File checks between a page's extension and the host: one request (a JSON head with
// "path" and "folder") answered by one reply ("inside"), in the host's wire format.
#include "standin/WebKit/host/filecheck.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "standin/WebKit/host/wire.hpp"

namespace zrhost {
namespace {

int g_folder = -1;  // the socket's folder, held open
bool g_made = false;  // the socket, made in it

bool Address(const std::string& path, sockaddr_un& a) {
  if (path.empty() || path.size() >= sizeof a.sun_path) return false;
  std::memset(&a, 0, sizeof a);
  a.sun_family = AF_UNIX;
  std::memcpy(a.sun_path, path.data(), path.size());
  return true;
}

void Answer(int fd) {
  wkwire::Message m;
  while (wkwire::Read(fd, m)) {
    const bool in = Inside(m.head.value("path", std::string()), m.head.value("folder", std::string()));
    const std::string reply = wkwire::Encode({{"inside", in}});
    if (!wkwire::WriteAll(fd, reply.data(), reply.size())) break;
  }
  close(fd);
}

void Serve(int listener) {
  for (;;) {
    const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    // The folder is the user's own; a peer of another user is refused all the same.
    ucred cred{};
    socklen_t len = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != getuid()) {
      close(fd);
      continue;
    }
    std::thread(Answer, fd).detach();
  }
}

}  // namespace

bool Inside(const std::string& path, const std::string& folder) {
  char a[PATH_MAX], b[PATH_MAX];
  if (folder.empty() || !realpath(folder.c_str(), b)) return false;  // files: resolved to tell where a path leads
  const std::string base = b, prefix = base == "/" ? base : base + "/";
  if (realpath(path.c_str(), a)) {  // files: resolved to tell where a path leads
    const std::string real = a;
    return real == base || real.rfind(prefix, 0) == 0;
  }
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return false;
  if (!realpath(path.substr(0, slash).c_str(), a)) return false;  // files: resolved to tell where a path leads
  return (std::string(a) + path.substr(slash)).rfind(prefix, 0) == 0;
}

bool StartFileChecks(int folder) {
  if (folder < 0) return false;
  // The socket is made and goes by name in this very folder, held open, whatever its
  // path leads to by then.
  g_folder = folder;
  sockaddr_un addr;
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || !Address("/proc/self/fd/" + std::to_string(folder) + "/" + kFileCheckSocket, addr) ||
      bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||  // files: in its own 0700 folder, held open
      listen(fd, 16) != 0) {
    if (fd >= 0) close(fd);
    StopFileChecks();
    return false;
  }
  g_made = true;
  std::thread(Serve, fd).detach();
  return true;
}

void StopFileChecks() {
  if (g_folder >= 0 && g_made) unlinkat(g_folder, kFileCheckSocket, 0);  // files: the socket made, by name in its folder held open
  if (g_folder >= 0) close(g_folder);
  g_folder = -1;
  g_made = false;
}

bool AskInside(const std::string& socketPath, const std::string& path, const std::string& folder) {
  static std::mutex lock;
  static int fd = -1;
  std::lock_guard l(lock);
  const std::string request = wkwire::Encode({{"path", path}, {"folder", folder}});
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (fd < 0) {
      sockaddr_un addr;
      if (!Address(socketPath, addr)) return false;
      fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (fd < 0) return false;
      if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {  // files: the host's socket in its own folder
        close(fd);
        fd = -1;
        return false;
      }
    }
    wkwire::Message reply;
    if (wkwire::WriteAll(fd, request.data(), request.size()) && wkwire::Read(fd, reply))
      return reply.head.value("inside", false);
    close(fd);
    fd = -1;
  }
  return false;
}

}  // namespace zrhost
