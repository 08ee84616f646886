#pragma once
// The program's end of a page channel: items framed for the page, flow control by
// counted bytes with acknowledgements from the page, and the closes by the
// program, by the page and when the call's context ends.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "base/context.hpp"
#include "ruvi/service.hpp"

namespace ruvi {

class Window;

// A worker sender waits while this many counted bytes are unacknowledged.
constexpr std::int64_t kChannelWindow = 0x100000;
// An item asks for an acknowledgement once this many bytes went since the last ask.
constexpr std::int64_t kChannelAskEvery = 0x80000;
// Bytes counted per item beyond its prefix and value.
constexpr std::int64_t kChannelItemOverhead = 2;
// Closes of channels not yet registered that a window remembers, at most.
constexpr std::size_t kMaxClosedEarly = 1024;

class pageChannel : public channel, public std::enable_shared_from_this<pageChannel> {
 public:
  pageChannel(std::weak_ptr<Window> w, std::int64_t id, std::string token, base::Context ctx,
              std::function<void()> cancel);
  // Queues one encoded value; a worker thread waits while the page is a full
  // window behind, the main thread never does.
  base::Status send(std::string value) override;
  void close(closeReason why) override;
  // The page took item n, one that asked for an acknowledgement.
  void ack(std::int64_t n);

  // The flow-control counters, for checks.
  struct counters {
    std::int64_t seq, sent, taken, asked;
    std::size_t asks;
    bool closed;
  };
  counters state();

  const std::int64_t id;
  const std::string token;

 private:
  friend class Window;
  // Closes the channel once its context ends, on a thread of its own.
  void watch();

  struct ask {
    std::int64_t seq, sent;
  };
  std::weak_ptr<Window> w;
  base::Context ctx;
  std::function<void()> cancel;
  std::string head, ackHead;
  std::uint64_t doc = 0;  // the document its items belong to (set before use)
  std::mutex mu;
  std::condition_variable cond;
  bool closed = false;
  std::function<void()> stop;
  std::int64_t seq = 0, sent = 0, taken = 0, asked = 0;
  std::deque<ask> asks;
};

}  // namespace ruvi
