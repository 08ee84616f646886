#pragma once
// For tests only (link the httplib target): an HTTP server on 127.0.0.1 at a
// free port, running on its own thread while the object lives.
//
//   base::httptest::Server srv;
//   srv.http.Get("/x", [](const httplib::Request&, httplib::Response& res) { ... });
//   srv.Start();
//   client.Send(ctx, {.url = srv.URL("/x")});
//
// Handlers that must stall can wait on Released(); the destructor releases them
// before stopping, so no test hangs on a stalled handler.
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace base::httptest {

// httplib answers Range requests by itself (cutting the content, or 416); a
// handler that calls this first answers them exactly as it chooses instead.
inline void KeepRange(const httplib::Request& req) {
  const_cast<httplib::Request&>(req).ranges.clear();
}

class Server {
 public:
  httplib::Server http;

  Server() = default;
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;
  ~Server() { Stop(); }

  void Start() {
    port_ = http.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { http.listen_after_bind(); });
    while (!http.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  void Stop() {
    released_ = true;
    if (thread_.joinable()) {
      http.stop();
      thread_.join();
    }
  }

  int Port() const { return port_; }
  std::string URL(const std::string& path = "/") const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

  // Waits (at most 20 s) until the test ends; true when released.
  bool WaitReleased() const {
    for (int i = 0; i < 2000 && !released_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return released_;
  }
  bool Released() const { return released_; }

 private:
  int port_ = 0;
  std::thread thread_;
  std::atomic<bool> released_{false};
};

}  // namespace base::httptest
