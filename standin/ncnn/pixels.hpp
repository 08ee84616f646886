// Image input of the engine: pixels to planar float matrices.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "standin/ncnn/tensor.hpp"

namespace zrnn {

// A matrix of the C interface: c planes of h rows of w floats, plane i starting at
// data + i * cstep (cstep rounded up to 4 floats). A new matrix holds zeros between
// the planes only: whoever makes one writes every value of its planes (a network's
// output of millions of values is not zeroed first only to be overwritten).
struct Mat {
  int w = 0, h = 0, c = 0;
  size_t cstep = 0;
  Buffer data;

  Mat() = default;
  Mat(int w_, int h_, int c_);
};

// Blue, green and red planes (0 to 255) of a 4-byte-per-pixel image, resized
// bilinearly (pixel centres aligned, edges repeated) to tw × th. bgra: the bytes are
// blue, green, red, alpha; otherwise red, green, blue, alpha. Returns false for
// arguments that describe no image.
bool pixelsToBGR(const unsigned char* pixels, bool bgra, int w, int h, int stride, int tw, int th, Mat& out);

// (v - mean[c]) × norm[c] on every value of plane c; mean and norm hold one value
// per plane, and a null one is skipped.
void subtractMeanNormalize(Mat& m, const float* mean, const float* norm);

}  // namespace zrnn
