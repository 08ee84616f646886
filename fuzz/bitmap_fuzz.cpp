// Image files: format sniffing, the five decoders, the EXIF walk and orientation,
// and the halved levels of what decodes.
#include <cstddef>
#include <cstdint>
#include <span>

#include "ruvi/ui/paint/bitmap.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> in(data, size);
  (void)ruvi::ui::exifOrientation(in);
  auto b = ruvi::ui::DecodeBitmap(in);
  if (!b) return 0;
  const auto& bm = **b;
  if (bm.img->Pix.size() != static_cast<size_t>(bm.w * bm.h * 4)) __builtin_trap();
  const auto& level = (*b)->smaller(1e9f);
  if (level->W > 1 && level->H > 1) __builtin_trap();  // halved down to a single row or column
  return 0;
}
