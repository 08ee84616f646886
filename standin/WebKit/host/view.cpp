// zr-webkit-view: starts the web host (zr-webkit-host, beside it) in a view of the file
// system of its own, where the folders it is handed held open are shown at fixed paths.
//
// The engine takes its folders as paths and resolves them again, by name, at every
// write, long after, in processes of its own: even a relative name does not stay one
// (SQLite makes it absolute when it opens a database and opens the database's journals
// by that name at each write). So the host and every process it starts get a mount
// namespace of their own: a tmpfs over an empty folder of root's (kViewTops), with
// each held folder bound at a name in it. No folder on the way to those paths is one another program
// can rename or replace, so whatever is put in place of a folder on the way to the
// user's data folder since, or of the folder itself, the engine's writes reach the
// folders held; a held folder deleted takes no more. Where no such view can be made
// (no namespace, no empty folder of root's), the engine is given no data folder: the
// pages' data is kept in memory, said once.
//
// A program of its own, before the host: the engine's libraries start a thread as they
// load, and only a process of one thread may make a user namespace.
#include <dirent.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "standin/WebKit/host/view.hpp"

namespace {

struct Shown {
  int fd;            // held (-1: none); closed once shown
  const char* name;  // its name in the view's top folder
};

bool WriteOwn(const char* file, const std::string& text) {
  const int fd = open(file, O_WRONLY | O_CLOEXEC);  // files: the process's own user namespace settings in /proc
  if (fd < 0) return false;
  const bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  return ok;
}

// The first of kViewTops that is a folder of root's, writable by root alone, holding
// nothing; none (empty) when no such folder is there.
std::string ViewTop() {
  for (const char* top : zrhost::kViewTops) {
    struct stat st {};
    if (lstat(top, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != 0 || (st.st_mode & (S_IWGRP | S_IWOTH)))  // files: root's own folders, only looked at
      continue;
    DIR* d = opendir(top);  // files: root's own folder, only listed
    if (!d) continue;
    bool empty = true;
    while (const dirent* e = readdir(d))
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) empty = false;
    closedir(d);
    if (empty) return top;
  }
  return "";
}

// Shows each folder at <top>/<name> in a view of this process's own; why it cannot,
// or empty when it did.
std::string PrivateView(const std::string& top, std::initializer_list<Shown> folders) {
  if (top.empty()) return "no empty folder of root's to show the folders in";
  const char* const dir = top.c_str();
  // A folder held from the starter's view cannot be bound in another (the kernel binds
  // only what the caller's view shows): each is found again in the new view at the path
  // it has now, and taken only where that is the very folder held.
  std::vector<std::string> paths;
  for (const Shown& f : folders) {
    char path[PATH_MAX] = {};
    const std::string self = "/proc/self/fd/" + std::to_string(f.fd);
    const ssize_t n = f.fd < 0 ? -1 : readlink(self.c_str(), path, sizeof path - 1);
    paths.emplace_back(n > 0 ? std::string(path, static_cast<std::size_t>(n)) : std::string());
  }
  // Root makes only a mount namespace; another user needs a user namespace of its own
  // too, where it is itself (the same user and group outside and in).
  if (unshare(CLONE_NEWNS) != 0) {
    const uid_t uid = getuid();
    const gid_t gid = getgid();
    if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return std::string("no namespace: ") + std::strerror(errno);
    if (!WriteOwn("/proc/self/setgroups", "deny") ||
        !WriteOwn("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1") ||
        !WriteOwn("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1"))
      return std::string("no user mapping: ") + std::strerror(errno);
  }
  // Nothing mounted here reaches the view of the program that started the host.
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      mount("zr-webkit", dir, "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC, "mode=0700,size=64k") != 0)
    return std::string("no mount at ") + dir + ": " + std::strerror(errno);
  const int at = open(dir, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);  // files: the tmpfs just mounted in this view
  if (at < 0) return std::string("no ") + dir + ": " + std::strerror(errno);
  std::string why;
  auto path = paths.begin();
  for (const Shown& f : folders) {
    const std::string& was = *path++;
    if (f.fd < 0 || !why.empty()) continue;
    struct stat held {}, found {};
    const int there = was.empty() ? -1 : open(was.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);  // files: taken only where it is the folder held
    const bool same = there >= 0 && fstat(f.fd, &held) == 0 && fstat(there, &found) == 0 &&
                      held.st_dev == found.st_dev && held.st_ino == found.st_ino;
    const std::string to = top + "/" + f.name, from = "/proc/self/fd/" + std::to_string(there);
    if (!same)
      why = std::string(f.name) + " is no longer where it was";
    else if (mkdirat(at, f.name, 0700) != 0 ||  // files: in the tmpfs just mounted, by name in it held open
             mount(from.c_str(), to.c_str(), nullptr, MS_BIND, nullptr) != 0)
      why = "cannot show " + std::string(f.name) + ": " + std::strerror(errno);
    if (there >= 0) close(there);
  }
  close(at);
  // The tmpfs itself takes nothing more.
  if (why.empty()) mount(nullptr, dir, nullptr, MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr);
  return why;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr,
                 "usage: zr-webkit-view <socket fd> <website data folder's fd>:<caches folder's fd>, or \"\" for none "
                 "[<file-check folder>]\n");
    return 2;
  }
  const std::string handed = argv[2];
  const auto colon = handed.find(':');
  int data = colon == std::string::npos ? -1 : zrhost::HandedFolder(handed.substr(0, colon).c_str());
  int caches = colon == std::string::npos ? -1 : zrhost::HandedFolder(handed.substr(colon + 1).c_str());
  if (data < 0 || caches < 0) data = caches = -1;
  const std::string checksPath = argc > 3 ? argv[3] : "";
  // Opened here and held: the host makes its socket in this very folder.
  const int checks = checksPath.empty() ? -1 : open(checksPath.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);  // files: the private folder its starter made for it
  const std::string top = ViewTop();
  const std::string unseen = PrivateView(top, {{data, "WebsiteData"}, {caches, "Caches"}, {checks, "checks"}});
  // Without the view the engine is given no path to the data folders: their data is
  // kept in memory, as without a home. The extension then reaches the file checks'
  // socket at its folder's own path.
  if (data >= 0 && !unseen.empty())
    std::fprintf(stderr, "zr-webkit-view: the pages' data is kept in memory only (%s)\n", unseen.c_str());
  const bool shown = unseen.empty();
  if (data >= 0) close(data);
  if (caches >= 0) close(caches);
  if (checks >= 0) fcntl(checks, F_SETFD, 0);
  char self[PATH_MAX] = {};
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  std::string host = n > 0 ? std::string(self, static_cast<std::size_t>(n)) : std::string();
  host = host.substr(0, host.rfind('/') + 1) + "zr-webkit-host";
  const std::string view = data >= 0 && shown ? top : "",
                    checksShown = checks >= 0 && shown ? top + "/checks" : checksPath,
                    checksFd = std::to_string(checks);
  std::vector<char*> args = {host.data(), argv[1], const_cast<char*>(view.c_str())};
  if (checks >= 0) {
    args.push_back(const_cast<char*>(checksShown.c_str()));
    args.push_back(const_cast<char*>(checksFd.c_str()));
  }
  args.push_back(nullptr);
  execv(host.c_str(), args.data());
  std::fprintf(stderr, "zr-webkit-view: cannot start %s: %s\n", host.c_str(), std::strerror(errno));
  return 127;
}
