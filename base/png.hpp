#pragma once
// PNG encoding of the pictures the program draws and captures: 8-bit RGBA pixels
// with premultiplied alpha, which PNG stores straight.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/error.hpp"

namespace base {

// The PNG of width × height pixels whose rows start stride bytes apart. The error
// carries the encoder's own message.
Result<std::vector<std::uint8_t>> EncodePremultipliedPNG(const std::uint8_t* pixels, int width, int height,
                                                         std::size_t stride);

}  // namespace base
