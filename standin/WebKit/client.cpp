// WebKit stand-in: the connection to the web host. The first message that needs the
// engine to act (a load, a script, a getter, a picture) starts the host (zr-webkit-host
// beside this library, through zr-webkit-view there) on one end of a socket pair;
// set-up messages before it (views made and configured, then maybe closed unused) wait
// in order until then, so a program whose web views never show a page starts no
// engine. A
// reader thread takes its messages, hands answers to the waiting callers and queues
// events for the main run loop, where a run-loop source runs them in order.
#include <dlfcn.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <map>
#include <set>
#include <vector>
#include <mutex>
#include <thread>

#include "standin/CoreFoundation/CoreFoundation.h"
#include "base/files/root.hpp"
#include "standin/WebKit/WebKit.h"
#include "standin/desktop/desktop.h"
#include "standin/WebKit/datafolder.hpp"
#include "standin/WebKit/host/filecheck.hpp"
#include "standin/WebKit/internal.hpp"

extern char** environ;

namespace wk {
namespace {

struct Connection {
  int fd = -1;
  pid_t pid = 0;
  std::mutex write;  // whole messages, one at a time
  std::mutex lock;   // the fields below
  std::condition_variable answered;
  std::map<int, wkwire::Message> answers;
  std::deque<std::pair<wkwire::Message, std::function<void(wkwire::Message&)>>> events;
  std::map<int, std::function<void(wkwire::Message&)>> later;  // answers run on the main loop
  int nextId = 1;
  bool closed = false;
  int sandbox = -1;  // the engine's sandbox as the host's "ready" said: 1 on, 0 off
  CFRunLoopSourceRef source = nullptr;
};

Connection* g_conn = nullptr;

std::string HostPath() {
  Dl_info info{};
  dladdr(reinterpret_cast<void*>(&HostPath), &info);
  return (std::filesystem::path(info.dli_fname ? info.dli_fname : ".").parent_path() / "zr-webkit-view").string();
}

// The platform keeps a program's website data in its Library folder (none: the
// engine keeps it in memory).
DataFolders ProgramDataFolder() {
  std::string name = "program";
  if (FILE* f = std::fopen("/proc/self/comm", "r")) {  // files: system file
    char buf[64] = {};
    if (std::fgets(buf, sizeof buf, f)) name = buf;
    std::fclose(f);
    while (!name.empty() && (name.back() == '\n')) name.pop_back();
  }
  return DataFolder(base::Home(), name);
}

void Perform(void*) {
  for (;;) {
    wkwire::Message m;
    std::function<void(wkwire::Message&)> answer;
    {
      std::lock_guard l(g_conn->lock);
      if (g_conn->events.empty()) return;
      m = std::move(g_conn->events.front().first);
      answer = std::move(g_conn->events.front().second);
      g_conn->events.pop_front();
    }
    void* pool = objc_autoreleasePoolPush();
    if (answer)
      answer(m);
    else
      Dispatch(m);
    objc_autoreleasePoolPop(pool);
  }
}

void Reader(Connection* c) {
  for (;;) {
    wkwire::Message m;
    const bool ok = wkwire::Read(c->fd, m);
    std::unique_lock l(c->lock);
    std::function<void(wkwire::Message&)> answer;
    if (!ok) {
      c->closed = true;
      c->answered.notify_all();
      // Answers still awaited on the main loop end with an error.
      for (auto& [id, fn] : c->later) c->events.emplace_back(wkwire::Message{{{"re", id}, {"error", "the web host is gone"}}, {}}, std::move(fn));
      c->later.clear();
      l.unlock();
      if (c->source) CFRunLoopSourceSignal(c->source);
      CFRunLoopWakeUp(CFRunLoopGetMain());
      return;
    }
    if (m.head.contains("re") && c->later.count(m.head["re"].get<int>())) {
      auto it = c->later.find(m.head["re"].get<int>());
      answer = std::move(it->second);
      c->later.erase(it);
    } else if (m.head.contains("re")) {
      c->answers[m.head["re"].get<int>()] = std::move(m);
      c->answered.notify_all();
      continue;
    }
    if (m.head.value("ev", std::string()) == "ready") c->sandbox = m.head.value("sandbox", false) ? 1 : 0;
    if (m.head.value("ev", std::string()) == "fatal") {
      std::fprintf(stderr, "WebKit: %s\n", m.head.value("message", std::string()).c_str());
      continue;
    }
    c->events.emplace_back(std::move(m), std::move(answer));
    l.unlock();
    CFRunLoopSourceSignal(c->source);
    CFRunLoopWakeUp(CFRunLoopGetMain());
  }
}

Connection* Start() {
  auto* c = new Connection;
  CFRunLoopSourceContext ctx{};
  ctx.perform = Perform;
  c->source = CFRunLoopSourceCreate(nullptr, 0, &ctx);
  CFRunLoopAddSource(CFRunLoopGetMain(), c->source, kCFRunLoopCommonModes);
  objc::MakeImmortal(objc::AsId(c->source));  // lives for the process, as the host does
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
    c->closed = true;
    return c;
  }
  // The host's file-check socket lies in a folder of this process's own, which goes
  // once this process has ended, however it ends (a signal to its whole group
  // included, which ends the host too); the host removes only its socket.
  static const char* const kChecksInside[] = {zrhost::kFileCheckSocket, nullptr};
  const char* checks = zrd_own_temporary_folder("zr-webkit-", kChecksInside);
  // The data folders go to the host held open, at the same numbers ("<website
  // data>:<caches>"): it never reaches them by path (host/view.cpp).
  const DataFolders data = ProgramDataFolder();
  const std::string host = HostPath(), fd = std::to_string(sv[1]), checksFolder = checks ? checks : "",
                    folders = data ? std::to_string(data.websiteData->fd()) + ":" + std::to_string(data.caches->fd())
                                   : "";
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // The child's end and the folders without close-on-exec, at the same numbers.
  posix_spawn_file_actions_adddup2(&fa, sv[1], sv[1]);
  if (data) {
    posix_spawn_file_actions_adddup2(&fa, data.websiteData->fd(), data.websiteData->fd());
    posix_spawn_file_actions_adddup2(&fa, data.caches->fd(), data.caches->fd());
  }
  char* argv[] = {const_cast<char*>(host.c_str()), const_cast<char*>(fd.c_str()), const_cast<char*>(folders.c_str()),
                  const_cast<char*>(checksFolder.c_str()), nullptr};
  // The host is an ordinary program: sanitizer run-time settings of a test process
  // are not its own.
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "LD_PRELOAD=", 11) != 0) env.emplace_back(*e);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  const int rc = posix_spawn(&c->pid, host.c_str(), &fa, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&fa);
  close(sv[1]);
  if (rc != 0) {
    std::fprintf(stderr, "WebKit: cannot start %s\n", host.c_str());
    close(sv[0]);
    c->closed = true;
    return c;
  }
  c->fd = sv[0];
  // The reader must not hold the process open.
  std::thread(Reader, c).detach();
  // Reap the host when it ends (the socket closes with the process).
  std::thread([pid = c->pid] { waitpid(pid, nullptr, 0); }).detach();
  return c;
}

std::once_flag g_started;
std::mutex g_waitingLock;
std::vector<std::string> g_waiting;  // encoded set-up messages, until the host starts
bool g_flushed = false;

void SendAll(Connection& c, const std::string& m) {
  if (c.fd < 0) return;
  std::lock_guard l(c.write);
  // MSG_NOSIGNAL: a host that ended must not end this process.
  for (std::size_t at = 0; at < m.size();) {
    const ssize_t n = ::send(c.fd, m.data() + at, m.size() - at, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    at += static_cast<std::size_t>(n);
  }
}

Connection& Conn() {
  std::call_once(g_started, [] {
    g_conn = Start();
    std::lock_guard l(g_waitingLock);
    for (const std::string& m : g_waiting) SendAll(*g_conn, m);
    g_waiting.clear();
    g_flushed = true;
  });
  return *g_conn;
}

// Messages that only set views up: they can wait for the host.
bool SetUp(const nlohmann::json& head) {
  static const std::set<std::string> ops = {"view.new", "view.close", "view.size", "settings", "scheme", "script.add",
                                            "scripts.clear", "handler.add", "handler.remove", "zoom", "background"};
  return !head.contains("id") && ops.count(head.value("op", std::string())) != 0;
}

}  // namespace

bool HostStarted() {
  std::lock_guard l(g_waitingLock);
  return g_flushed;
}

bool HostRunning() {
  Connection& c = Conn();
  std::lock_guard l(c.lock);
  return !c.closed;
}

void Post(const nlohmann::json& head, std::string_view data) {
  if (SetUp(head)) {
    std::unique_lock l(g_waitingLock);
    if (!g_flushed) {
      g_waiting.push_back(wkwire::Encode(head, data));
      return;
    }
  }
  SendAll(Conn(), wkwire::Encode(head, data));
}

void CallLater(nlohmann::json head, std::function<void(wkwire::Message&)> done) {
  Connection& c = Conn();
  int id;
  {
    std::lock_guard l(c.lock);
    id = c.nextId++;
    if (c.closed) {
      c.events.emplace_back(wkwire::Message{{{"re", id}, {"error", "the web host is gone"}}, {}}, std::move(done));
    } else {
      c.later[id] = std::move(done);
    }
  }
  head["id"] = id;
  Post(head);
  if (c.source) {
    CFRunLoopSourceSignal(c.source);
    CFRunLoopWakeUp(CFRunLoopGetMain());
  }
}

wkwire::Message Call(nlohmann::json head) {
  Connection& c = Conn();
  int id;
  {
    std::lock_guard l(c.lock);
    id = c.nextId++;
  }
  head["id"] = id;
  Post(head);
  std::unique_lock l(c.lock);
  c.answered.wait(l, [&] { return c.closed || c.answers.count(id); });
  auto it = c.answers.find(id);
  if (it == c.answers.end()) return {{{"re", id}, {"error", "the web host is gone"}}, {}};
  wkwire::Message m = std::move(it->second);
  c.answers.erase(it);
  return m;
}

}  // namespace wk

extern "C" int zrwk_content_sandbox(void) {
  std::lock_guard l(wk::g_waitingLock);
  if (!wk::g_flushed) return -1;
  std::lock_guard c(wk::g_conn->lock);
  return wk::g_conn->sandbox;
}
