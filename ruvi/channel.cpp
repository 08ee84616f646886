/*
 * Streams items from a bound method to its page and holds fast senders back. send numbers an item,
 * adds its size to a running total and queues it on the window; now and then an item asks for an
 * acknowledgement, and ack raises the taken total and wakes waiting senders. The program, the page
 * or the call's context can close a channel, which then leaves the window's map. The window's lock
 * is not held when a channel is closed, because closing takes it again.
 */
#include "ruvi/channel.hpp"

#include <utility>

#include <fmt/format.h>

#include "base/jsonwrite.hpp"
#include "ruvi/backend.hpp"
#include "ruvi/window.hpp"

namespace ruvi {

namespace {
// close cuts this same text off the head again, so a head must end with it.
constexpr std::string_view kValueKey = R"(,"p":)";
}

pageChannel::pageChannel(std::weak_ptr<Window> w, std::int64_t id, std::string token, base::Context ctx,
                         std::function<void()> cancel)
    : id(id), token(std::move(token)), w(std::move(w)), ctx(std::move(ctx)), cancel(std::move(cancel)) {
  // Both prefixes are built once, for example {"t":"chan","c":4,"k":"K","p": for channel 4. The
  // parameter token has been moved from, hence this->token.
  std::string open;
  open.reserve(this->token.size() + 48);
  open += R"({"t":"chan","c":)";
  open += fmt::format("{}", id);
  open += R"(,"k":)";
  base::AppendJSONString(open, this->token, false);
  head = open;
  head += kValueKey;
  ackHead = std::move(open);
  ackHead += R"(,"a":1)";
  ackHead += kValueKey;
}

void pageChannel::watch() {
  // Weak, so that a waiting context does not keep the channel alive.
  std::weak_ptr<pageChannel> weak = weak_from_this();
  auto cb = ctx.OnDone([weak] {
    // Never inside the cancelling call: that call may hold this channel's lock.
    // Without a thread the channel stays registered, but sends already see the
    // ended context and fail.
    (void)startThread([weak] {
      if (auto c = weak.lock()) c->close(closeReason::contextEnded);
    });
  });
  std::function<void()> remove = [ctx = ctx, cb] { ctx.RemoveCallback(cb); };
  std::unique_lock lock(mu);
  // A channel already closed will not run stop any more, so the callback is removed here.
  if (closed) {
    lock.unlock();
    remove();
    return;
  }
  stop = std::move(remove);
}

base::Status pageChannel::send(std::string value) {
  std::unique_lock lock(mu);
  // The main thread also delivers the page's acknowledgements: it must never wait.
  if (!isMainThread()) cond.wait(lock, [&] { return closed || sent - taken < kChannelWindow; });
  // Checked after the wait, since a close also wakes the sender.
  if (closed || ctx.Done()) return base::Fail(ErrChannelClosed);
  ++seq;
  sent += static_cast<std::int64_t>(head.size() + value.size()) + kChannelItemOverhead;
  const std::string* prefix = &head;
  if (sent - asked >= kChannelAskEvery) {
    asked = sent;
    // Pairs the item's number with the total so far, so that ack knows how much the number
    // releases.
    asks.push_back({seq, sent});
    prefix = &ackHead;
  }
  // Queued under the lock: one channel's items reach the queue in order.
  if (auto win = w.lock()) win->enqueue(false, message{*prefix, std::move(value), "}", doc});
  return {};
}

void pageChannel::ack(std::int64_t n) {
  {
    std::lock_guard lock(mu);
    // One number settles all requests up to it. With requests at 6, 12 and 18, 13 releases two; an
    // old number releases none.
    while (!asks.empty() && asks.front().seq <= n) {
      taken = asks.front().sent;
      asks.pop_front();
    }
  }
  cond.notify_all();
}

void pageChannel::close(closeReason why) {
  std::unique_lock lock(mu);
  // The page let go: the method may stop, even when the channel closed already.
  if (why == closeReason::page && cancel) cancel();
  if (closed) return;
  closed = true;
  if (why == closeReason::program) {
    std::string end;
    end.reserve(head.size() + 8);
    // The head without its value key, then the end mark.
    end.append(head, 0, head.size() - kValueKey.size());
    end += R"(,"end":true})";
    if (auto win = w.lock()) win->enqueue(false, message{std::move(end), "", "", doc});
  }
  // Taken out under the lock, run after it.
  auto s = std::exchange(stop, nullptr);
  lock.unlock();
  cond.notify_all();
  if (s) s();
  if (auto win = w.lock()) win->dropChannel(this);
}

pageChannel::counters pageChannel::state() {
  std::lock_guard lock(mu);
  return {seq, sent, taken, asked, asks.size(), closed};
}

// ---- The window's channels ----

std::shared_ptr<pageChannel> Window::newChannel(const base::Context& received, base::Context ctx,
                                                std::function<void()> cancel, std::int64_t cid,
                                                const std::string& token, std::uint64_t doc) {
  auto c = std::make_shared<pageChannel>(weak_from_this(), cid, token, std::move(ctx), std::move(cancel));
  // Zero stands for the current document.
  if (doc == 0) {
    std::lock_guard lock(outMu);
    doc = document;
  }
  c->doc = doc;
  bool early = false;
  {
    std::lock_guard lock(mu);
    // A page reset since the call arrived ended the call's page: nothing to stream to.
    if (received.Done()) {
      // Needs no channel lock: nobody else has the channel yet.
      c->closed = true;
    } else {
      channels[cid] = c;
      if (auto it = closedEarly.find(cid); it != closedEarly.end() && it->second == token) {
        closedEarly.erase(it);
        early = true;
      }
    }
  }
  // Both calls can lead to dropChannel, which takes the window's lock, so they come after the
  // block.
  c->watch();
  if (early) c->close(channel::closeReason::page);
  return c;
}

std::shared_ptr<pageChannel> Window::channel(std::int64_t cid, const std::string& token) {
  std::lock_guard lock(mu);
  auto it = channels.find(cid);
  if (it == channels.end() || it->second->token != token) return nullptr;
  return it->second;
}

void Window::dropChannel(const pageChannel* c) {
  std::lock_guard lock(mu);
  // Comparing the pointer spares a newer channel registered under the same id.
  if (auto it = channels.find(c->id); it != channels.end() && it->second.get() == c) channels.erase(it);
}

void Window::channelAck(std::int64_t c, const std::string& k, std::int64_t n) {
  if (auto ch = channel(c, k)) ch->ack(n);
}

void Window::pageClosedChannel(std::int64_t c, const std::string& k) {
  std::shared_ptr<pageChannel> found;
  {
    std::lock_guard lock(mu);
    if (auto it = channels.find(c); it != channels.end()) {
      found = it->second;
    } else if (closedEarly.size() < kMaxClosedEarly) {
      // Kept for a call still on its way; beyond the limit such closes are dropped.
      closedEarly[c] = k;
    }
  }
  if (found && found->token == k) found->close(channel::closeReason::page);
}

}  // namespace ruvi
