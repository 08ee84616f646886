#pragma once
// Serving scheme requests: one worker per request runs the handler with a
// response writer that hands the head, the body in chunks and the end to the
// responder on the main thread.
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "ruvi/protocol.hpp"

namespace ruvi {

inline constexpr std::size_t schemeChunkSize = 262144;  // 256 KiB
inline constexpr int schemeChunksInFlight = 4;

// The chunks handed to the main thread and not yet written; taking a token blocks
// while every one is out.
class chunkTokens {
 public:
  void take();
  void give();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int out_ = 0;
};

class schemeWriter final : public ResponseWriter {
 public:
  explicit schemeWriter(std::shared_ptr<platform::SchemeRequest> req) : req_(std::move(req)) {}
  ruvi::Header& Header() override { return header_; }
  void WriteHeader(int status) override;
  Written Write(std::string_view bytes) override;
  void Flush() override;
  // Flushes and queues the responder's Finish; once.
  void finish();
  bool statusChosen() const { return wroteHeader_; }

 private:
  std::optional<base::Error> stopped() const;  // the body writer's error, else the context's
  std::shared_ptr<platform::SchemeRequest> req_;
  ruvi::Header header_;
  int status_ = 0;
  bool wroteHeader_ = false;
  std::string buf_;
  bool chunked_ = false;
  bool sentHeader_ = false;
  bool finished_ = false;
  platform::SchemeBodyWriter* body_ = nullptr;
  std::optional<base::Error> err_;
  std::shared_ptr<chunkTokens> queued_;
};

// The worker's body: serves req with h (none answers 404) for window w.
void serveScheme(const std::shared_ptr<Window>& w, const std::shared_ptr<HTTPHandler>& h,
                 const std::shared_ptr<platform::SchemeRequest>& req);
// Adds the cross-origin headers for a trusted origin; true when it answered a preflight.
bool allowCORS(const Window& w, ruvi::Header& head, const HTTPRequest& r);
// Whether c may appear in an HTTP token (a method, a parameter name).
bool isTokenChar(unsigned char c);
// Content-Length as a signed 64-bit decimal: 0 when it is not one, the nearest
// limit when out of range.
std::int64_t contentLengthOf(std::string_view v);
// Runs fn, containing a handler's failure: the log line names url and the failure,
// whose text is returned (none when fn returned normally).
std::optional<std::string> containHandler(const std::string& url, const std::function<void()>& fn);

namespace internal {
// The front-end folder of a development run (RUVI_FRONTEND_DIST), "" otherwise.
std::string frontendDirFor(std::string_view marker, const char* ruviEnv, const char* dist);
// Called on a serving worker whose next chunk must wait because every in-flight
// slot is taken (tests watch the bound with it). Any thread.
void setChunkWaitHook(std::function<void()> hook);
}  // namespace internal

}  // namespace ruvi
