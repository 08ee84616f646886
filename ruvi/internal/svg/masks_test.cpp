// A document may chain masks, each mask's content masked by the next, as deep as the
// compiler keeps nodes: drawing it holds a bounded number of layers, so its memory
// follows the canvas, and a draw that still runs out of memory fails with an error.
#include <malloc.h>
#include <sys/resource.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <new>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ruvi/internal/svg/doc.hpp"
#include "ruvi/internal/svg/render.hpp"

// Live and peak bytes of the whole program, for the memory a draw holds at its height.
namespace {
std::atomic<int64_t> gLive{0}, gPeak{0};

void* counted(std::size_t n) {
  void* p = std::malloc(n ? n : 1);
  if (!p) return nullptr;
  const int64_t live = gLive.fetch_add(static_cast<int64_t>(malloc_usable_size(p))) +
                       static_cast<int64_t>(malloc_usable_size(p));
  int64_t peak = gPeak.load();
  while (live > peak && !gPeak.compare_exchange_weak(peak, live)) {
  }
  return p;
}

void uncounted(void* p) {
  if (!p) return;
  gLive.fetch_sub(static_cast<int64_t>(malloc_usable_size(p)));
  std::free(p);
}
}  // namespace

void* operator new(std::size_t n) {
  if (void* p = counted(n)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) {
  if (void* p = counted(n)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return counted(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return counted(n); }
void operator delete(void* p) noexcept { uncounted(p); }
void operator delete[](void* p) noexcept { uncounted(p); }
void operator delete(void* p, std::size_t) noexcept { uncounted(p); }
void operator delete[](void* p, std::size_t) noexcept { uncounted(p); }

namespace ruvi::svg {
namespace {

// links masks, each one's content a canvas-wide white rectangle masked by the next;
// the last one's rectangle is unmasked.
std::string maskChain(int links) {
  std::string s = R"(<svg xmlns="http://www.w3.org/2000/svg" width="100" height="100"><defs>)";
  for (int k = 0; k < links; k++) {
    s += "<mask id=\"m" + std::to_string(k) + "\"><rect width=\"100\" height=\"100\" fill=\"#fff\"";
    if (k + 1 < links) s += " mask=\"url(#m" + std::to_string(k + 1) + ")\"";
    s += "/></mask>";
  }
  return s + R"svg(</defs><rect width="100" height="100" fill="#c22" mask="url(#m0)"/></svg>)svg";
}

struct drawn {
  base::Status status;
  int64_t peak = 0;  // bytes held at the draw's height beyond those held before it
  std::vector<uint8_t> pix;
};

drawn draw(const Doc& doc, int64_t side) {
  drawn d;
  d.pix.assign(static_cast<size_t>(side * side * 4), 0);
  // A renderer of its own: none pooled from an earlier draw holds layers already.
  std::vector<std::unique_ptr<renderer>> pooled;
  for (int k = 0; k < 8; k++) pooled.push_back(takeRenderer());
  pooled.clear();
  const int64_t before = gLive.load();
  gPeak.store(before);
  d.status = doc.Draw({0, 0, side, side, side * 4, d.pix}, {0, 0, 0, 255}, false);
  d.peak = gPeak.load() - before;
  return d;
}

// Bytes a pixel of the canvas may cost: the layers a draw holds at once, four bytes
// a pixel each, and the byte lists of masks and coverage beside them.
constexpr int64_t kBytesPerPixel = 4 * kMaxLayers + 16;

TEST(MaskChain, MemoryFollowsTheCanvasNotTheChain) {
  for (const int links : {1000, 4 * kMaxLayers}) {
    const auto doc = Parse(maskChain(links));
    ASSERT_TRUE(doc) << doc.error().Message();
    for (const int64_t side : {256, 512}) {
      const drawn d = draw(**doc, side);
      ASSERT_TRUE(d.status) << d.status.error().Message();
      EXPECT_LE(d.peak, kBytesPerPixel * side * side + (int64_t{1} << 20)) << links << " masks at " << side;
    }
  }
}

// A chain within the bound is drawn whole: every mask is white, so the rectangle shows.
TEST(MaskChain, ShortChainsAreDrawnWhole) {
  const auto doc = Parse(maskChain(kMaxLayers / 2 - 1));
  ASSERT_TRUE(doc) << doc.error().Message();
  const drawn d = draw(**doc, 64);
  ASSERT_TRUE(d.status);
  for (size_t i = 0; i < d.pix.size(); i += 4) {
    ASSERT_EQ(d.pix[i + 3], 255) << "pixel " << i / 4;
    ASSERT_EQ(d.pix[i], 0xcc) << "pixel " << i / 4;
  }
}

// Under an address-space limit a draw that cannot have its layers fails with
// ErrNoMemory and leaves the image as it was; the process goes on.
TEST(MaskChainDeathTest, RunningOutOfMemoryFailsTheDraw) {
#if ZR_UNDER_ASAN || ZR_UNDER_TSAN
  GTEST_SKIP() << "the sanitizers reserve the address space a limit would cut";
#endif
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto doc = Parse(maskChain(1000));
  ASSERT_TRUE(doc) << doc.error().Message();
  const auto body = [&doc] {
        constexpr int64_t side = 1024;
        std::vector<uint8_t> pix(static_cast<size_t>(side * side * 4), 7);
        std::ifstream status("/proc/self/status");
        uint64_t kb = 0;
        for (std::string line; std::getline(status, line);) {
          if (line.starts_with("VmSize:")) kb = std::stoull(line.substr(7));
        }
        // Room for a few of the layers the draw wants, not for all of them.
        const uint64_t limit = kb * 1024 + (uint64_t{24} << 20);
        const struct rlimit r{limit, limit};
        if (kb == 0 || ::setrlimit(RLIMIT_AS, &r) != 0) std::_Exit(3);
        const base::Status st = (*doc)->Draw({0, 0, side, side, side * 4, pix}, {0, 0, 0, 255}, false);
        bool untouched = true;
        for (uint8_t b : pix) untouched = untouched && b == 7;
        std::_Exit(!st && st.error().Is(ErrNoMemory) && untouched ? 0 : 1);
  };
  EXPECT_EXIT(body(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace ruvi::svg
