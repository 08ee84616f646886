#pragma once
// The pixels of a presented drawable's texture, lent by the Metal stand-in to the
// QuartzCore stand-in rather than copied at each present (a frame of a large
// window is tens of megabytes). The texture keeps drawing from its own bytes; when
// it changes them (a pass or an upload) it first copies them here, and when it
// dies it hands them over, so the lender always reads what was presented.
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace standin::metal {

struct LentPixels {
  // Guards live and kept: the texture's thread hands over while a reader reads.
  mutable std::mutex mu;
  // The texture's own bytes while they are as presented, else null.
  const std::vector<uint8_t>* live = nullptr;
  // The bytes as presented once the texture changed or died.
  std::vector<uint8_t> kept;

  // Calls fn(bytes, size) with the presented bytes, under the lock.
  template <class F>
  void Read(F fn) const {
    std::lock_guard lock(mu);
    const std::vector<uint8_t>& v = live ? *live : kept;
    fn(v.data(), v.size());
  }
};

// What "_zrLendPixels:" fills in: the texture's presented bytes, shared.
using LentRef = std::shared_ptr<const LentPixels>;

}  // namespace standin::metal
