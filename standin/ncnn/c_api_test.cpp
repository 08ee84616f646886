// The exported C interface: pixel conversion, normalisation, loading and running.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/hostilefiletest.hpp"
#include "standin/ncnn/c_api.h"

namespace {

namespace fs = std::filesystem;

// Owns one matrix handle and destroys it at scope end; a null handle is fine, because the destroy
// call merely deletes it. Copies would delete the same matrix twice, so it is passed around by its
// raw member instead. Extraction overwrites the handle it is given without freeing the old one, so
// a MatPtr used as its output must still be null.
struct MatPtr {
  ncnn_mat_t m = nullptr;
  ~MatPtr() { ncnn_mat_destroy(m); }
};

// Copies channel c out as w × h packed floats. Channels start cstep floats apart, and cstep may
// exceed w × h, so the offset uses cstep while the length does not. The matrix must not be null.
std::vector<float> plane(ncnn_mat_t m, int c) {
  auto* d = static_cast<const float*>(ncnn_mat_get_data(m)) + ncnn_mat_get_cstep(m) * static_cast<size_t>(c);
  return {d, d + ncnn_mat_get_w(m) * ncnn_mat_get_h(m)};
}

TEST(CApiTest, PixelsResizeToBGRPlanes) {
  // 2 × 2 RGBA pixels, rows 12 bytes apart (4 bytes of padding the conversion must skip).
  const unsigned char rgba[] = {
      0,   8, 255, 77, 80,  8, 0, 77, 99, 99, 99, 99,  //
      160, 8, 0,   77, 240, 8, 0, 77, 99, 99, 99, 99,
  };
  MatPtr m{ncnn_mat_from_pixels_resize(rgba, NCNN_PIXEL_RGBA2BGR, 2, 2, 12, 4, 4, nullptr)};
  ASSERT_NE(m.m, nullptr);
  EXPECT_EQ(ncnn_mat_get_w(m.m), 4);
  EXPECT_EQ(ncnn_mat_get_h(m.m), 4);
  EXPECT_EQ(ncnn_mat_get_c(m.m), 3);
  // A lower bound, not equality: a plane holds 4 × 4 = 16 values, and padding after it is allowed.
  EXPECT_GE(ncnn_mat_get_cstep(m.m), 16u);
  // Destination centres fall at source positions -0.25, 0.25, 0.75, 1.25: the
  // weights of the two source pixels are (1, 0), (3/4, 1/4), (1/4, 3/4), (0, 1).
  const std::vector<float> blue = {255, 191.25f, 63.75f, 0, 191.25f, 143.4375f, 47.8125f, 0,
                                   63.75f, 47.8125f, 15.9375f, 0, 0, 0, 0, 0};
  // Every source pixel has green 8 and the weights sum to 1, so interpolation must leave the plane
  // constant.
  const std::vector<float> green(16, 8.f);
  // The source reds are 0, 80 over 160, 240. For row 1, column 1 the upper row gives 3/4 × 0 + 1/4
  // × 80 = 20, the lower one 180, and together 3/4 × 20 + 1/4 × 180 = 60.
  const std::vector<float> red = {0, 20, 60, 80, 40, 60, 100, 120, 120, 140, 180, 200, 160, 180, 220, 240};
  // Plane order is blue, green, red, the reverse of the source bytes.
  const std::vector<float>* want[] = {&blue, &green, &red};
  for (int c = 0; c < 3; ++c) {
    auto got = plane(m.m, c);
    for (size_t i = 0; i < 16; ++i) EXPECT_FLOAT_EQ(got[i], (*want[c])[i]) << "plane " << c << " value " << i;
  }
}

TEST(CApiTest, BGRAIsRGBAWithRedAndBlueSwapped) {
  // The fixed seed gives the same bytes on every run, so a failure can be repeated.
  std::mt19937 rng(3);
  // Five pixels take 20 bytes, so a stride of 24 leaves 4 bytes of row padding, filled with random
  // values that would show up if they were read as pixels.
  const int w = 5, h = 3, stride = 24;
  std::vector<unsigned char> rgba(stride * h), bgra(stride * h);
  for (auto& b : rgba) b = static_cast<unsigned char>(rng());
  // Starting from a full copy keeps green, alpha and padding identical; the loop then exchanges
  // bytes 0 and 2 of each pixel.
  bgra = rgba;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) std::swap(bgra[y * stride + 4 * x], bgra[y * stride + 4 * x + 2]);
  struct Size {
    int tw, th;
  };
  // One size that enlarges 5 × 3, one that shrinks it and one that keeps it.
  for (auto s : {Size{7, 4}, Size{3, 2}, Size{5, 3}}) {
    MatPtr a{ncnn_mat_from_pixels_resize(rgba.data(), NCNN_PIXEL_RGBA2BGR, w, h, stride, s.tw, s.th, nullptr)};
    MatPtr b{ncnn_mat_from_pixels_resize(bgra.data(), NCNN_PIXEL_BGRA2BGR, w, h, stride, s.tw, s.th, nullptr)};
    ASSERT_TRUE(a.m && b.m);
    for (int c = 0; c < 3; ++c) EXPECT_EQ(plane(a.m, c), plane(b.m, c));
  }
  // Same size: the values are the pixels' bytes.
  MatPtr same{ncnn_mat_from_pixels_resize(rgba.data(), NCNN_PIXEL_RGBA2BGR, w, h, stride, w, h, nullptr)};
  // Index w + 1 is row 1, column 1. Its pixel starts at byte 24 + 4 = 28, so blue is byte 30 and
  // red byte 28.
  EXPECT_EQ(plane(same.m, 0)[w + 1], rgba[stride + 4 + 2]);
  EXPECT_EQ(plane(same.m, 2)[w + 1], rgba[stride + 4 + 0]);
}

TEST(CApiTest, RefusesImagesThatAreNotThere) {
  unsigned char px[64] = {};
  struct Case {
    const unsigned char* p;
    int type, w, h, stride, tw, th;
  };
  // Each row spoils one thing in an otherwise valid call: no pixels, a conversion type other than
  // the two accepted, a stride of 7 below the 8 bytes two pixels need, a source width of zero, a
  // target width of zero.
  const Case cases[] = {
      {nullptr, NCNN_PIXEL_RGBA2BGR, 2, 2, 8, 4, 4}, {px, 0x10004, 2, 2, 8, 4, 4}, {px, NCNN_PIXEL_RGBA2BGR, 2, 2, 7, 4, 4},
      {px, NCNN_PIXEL_RGBA2BGR, 0, 2, 8, 4, 4},      {px, NCNN_PIXEL_RGBA2BGR, 2, 2, 8, 0, 4},
  };
  for (const auto& c : cases) EXPECT_EQ(ncnn_mat_from_pixels_resize(c.p, c.type, c.w, c.h, c.stride, c.tw, c.th, nullptr), nullptr);
}

TEST(CApiTest, SubtractMeanNormalize) {
  const unsigned char px[] = {10, 20, 30, 0, 40, 50, 60, 0};
  MatPtr m{ncnn_mat_from_pixels_resize(px, NCNN_PIXEL_RGBA2BGR, 2, 1, 8, 2, 1, nullptr)};
  const float mean[3] = {1, 2, 3}, norm[3] = {0.5f, 2, -1};
  ncnn_mat_substract_mean_normalize(m.m, mean, norm);
  // Means and factors are indexed by plane, not by source byte order: entry 0 applies to blue,
  // whose values here are 30 and 60.
  EXPECT_EQ(plane(m.m, 0), (std::vector<float>{(30 - 1) * 0.5f, (60 - 1) * 0.5f}));
  EXPECT_EQ(plane(m.m, 1), (std::vector<float>{(20 - 2) * 2.f, (50 - 2) * 2.f}));
  EXPECT_EQ(plane(m.m, 2), (std::vector<float>{-(10 - 3.f), -(40 - 3.f)}));
  ncnn_mat_substract_mean_normalize(m.m, nullptr, norm);  // factors only
  // The call works in place, so the factor lands on the earlier result: (20 - 2) × 2 = 36, then 36
  // × 2 = 72.
  EXPECT_EQ(plane(m.m, 1)[0], 72.f);
}

// Gives each test a folder of small model files, an option handle and a net that has its options
// but no model yet. Tests load the structure first and the weights second, and must be done with
// their extractors before TearDown, since an extractor keeps a plain pointer into the net.
class NetFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running side by side out of each other's folder.
    dir_ = fs::temp_directory_path() / ("zr_ncnn_capi_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    // in0 [1,3,h,w] → 1×1 convolution to two channels → out0; "flat" reshapes it
    // to [1, 2, h × w].
    write("net.param",
          "zrnet 1\n3 3\n"
          "Input in0 0 1 in0\n"
          "Conv conv 1 1 in0 out0 in=3 out=2 kernel=1,1 bias=1\n"
          "Reshape flat 1 1 out0 flat shape=0,0,-1\n");
    // Two outputs × three inputs, then two biases, make eight floats. Row (1, 0, 0) with bias 0.5
    // gives blue + 0.5; row (0, 1, 1) with bias -100 gives green + red - 100.
    weights_ = {1, 0, 0, 0, 1, 1, 0.5f, -100};
    write("net.bin", std::string(reinterpret_cast<const char*>(weights_.data()), weights_.size() * 4));
    // One whole float is missing, leaving 28 bytes. That still divides by four, so the C
    // function's size check passes and the refusal has to come from the net's own loading.
    write("short.bin", std::string(reinterpret_cast<const char*>(weights_.data()), weights_.size() * 4 - 4));
    // The layer reads a blob called "nothing" that no layer makes.
    write("bad.param", "zrnet 1\n1 1\nConv c 1 1 nothing out0 in=3 out=2 kernel=1,1\n");
    opt_ = ncnn_option_create();
    ncnn_option_set_num_threads(opt_, 2);
    // The three fp16 switches are merely stored, so the expected values below remain those of
    // float32 arithmetic.
    ncnn_option_set_use_fp16_packed(opt_, 1);
    ncnn_option_set_use_fp16_storage(opt_, 1);
    ncnn_option_set_use_fp16_arithmetic(opt_, 1);
    net_ = ncnn_net_create();
    // The net copies the option and takes over its thread count, so later changes to opt_ do not
    // reach it.
    ncnn_net_set_option(net_, opt_);
  }
  void TearDown() override {
    ncnn_net_destroy(net_);
    ncnn_option_destroy(opt_);
    fs::remove_all(dir_);
  }
  // The temporary stream closes at the end of the statement, so the data is written out before a
  // load opens the file.
  void write(const std::string& name, const std::string& data) {
    std::ofstream(dir_ / name, std::ios::binary) << data;
  }
  // Returns a temporary string: its c_str() is valid only within the full expression of the call
  // that uses it.
  std::string path(const std::string& name) { return (dir_ / name).string(); }

  fs::path dir_;
  std::vector<float> weights_;
  ncnn_option_t opt_ = nullptr;
  ncnn_net_t net_ = nullptr;
};

TEST_F(NetFiles, LoadFailuresGiveNonZeroCodes) {
  EXPECT_NE(ncnn_net_load_param(net_, path("missing.param").c_str()), 0);
  EXPECT_NE(ncnn_net_load_param(net_, path("bad.param").c_str()), 0);
  EXPECT_NE(ncnn_net_load_model(net_, path("net.bin").c_str()), 0);  // no structure yet
  // Succeeds on the same net after the failures above, so a refused load must not spoil the
  // handle.
  ASSERT_EQ(ncnn_net_load_param(net_, path("net.param").c_str()), 0);
  EXPECT_NE(ncnn_net_load_model(net_, path("missing.bin").c_str()), 0);
  EXPECT_NE(ncnn_net_load_model(net_, path("short.bin").c_str()), 0);
  // 32 + 2 = 34 bytes is no whole number of floats, so this is refused before the net sees it.
  write("odd.bin", std::string(reinterpret_cast<const char*>(weights_.data()), weights_.size() * 4) + "xy");
  EXPECT_NE(ncnn_net_load_model(net_, path("odd.bin").c_str()), 0);
  // A net without weights runs nothing.
  ncnn_extractor_t ex = ncnn_extractor_create(net_);
  const unsigned char px[16] = {};
  MatPtr in{ncnn_mat_from_pixels_resize(px, NCNN_PIXEL_RGBA2BGR, 2, 2, 8, 2, 2, nullptr)};
  EXPECT_NE(ncnn_extractor_input(ex, "in0", in.m), 0);
  ncnn_extractor_destroy(ex);
  // Again the same net: refused weights must leave the structure loaded.
  EXPECT_EQ(ncnn_net_load_model(net_, path("net.bin").c_str()), 0);
}

TEST_F(NetFiles, RunsAndAnswersByBlobName) {
  ASSERT_EQ(ncnn_net_load_param(net_, path("net.param").c_str()), 0);
  ASSERT_EQ(ncnn_net_load_model(net_, path("net.bin").c_str()), 0);
  // 3 × 2 pixels; the conversion gives planes blue, green, red.
  std::vector<unsigned char> px(3 * 2 * 4);
  // The largest value is 23 × 7 = 161, so the bytes are distinct and none wraps.
  for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<unsigned char>(i * 7);
  MatPtr in{ncnn_mat_from_pixels_resize(px.data(), NCNN_PIXEL_RGBA2BGR, 3, 2, 12, 3, 2, nullptr)};
  auto b = plane(in.m, 0), g = plane(in.m, 1), r = plane(in.m, 2);

  ncnn_extractor_t ex = ncnn_extractor_create(net_);
  MatPtr none;
  // The net is ready and the name is known, so this gets past the early checks and fails in the
  // run itself.
  EXPECT_NE(ncnn_extractor_extract(ex, "out0", &none.m), 0);  // no input yet
  EXPECT_EQ(none.m, nullptr);
  EXPECT_NE(ncnn_extractor_input(ex, "nope", in.m), 0);
  ASSERT_EQ(ncnn_extractor_input(ex, "in0", in.m), 0);
  EXPECT_NE(ncnn_extractor_extract(ex, "nope", &none.m), 0);
  // The output handle is set to null before the name is looked up, so a failed call never leaves a
  // stale one.
  EXPECT_EQ(none.m, nullptr);

  MatPtr out;
  ASSERT_EQ(ncnn_extractor_extract(ex, "out0", &out.m), 0);
  EXPECT_EQ(ncnn_mat_get_w(out.m), 3);
  EXPECT_EQ(ncnn_mat_get_h(out.m), 2);
  EXPECT_EQ(ncnn_mat_get_c(out.m), 2);
  auto o0 = plane(out.m, 0), o1 = plane(out.m, 1);
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_FLOAT_EQ(o0[i], b[i] + 0.5f);
    EXPECT_FLOAT_EQ(o1[i], g[i] + r[i] - 100);
  }
  // [1, 2, 6] without its batch axis: 2 rows of 6.
  MatPtr flat;
  // Same extractor as before: it keeps computed blobs and a record of the layers already run, so
  // the convolution's result is there for the reshape.
  ASSERT_EQ(ncnn_extractor_extract(ex, "flat", &flat.m), 0);
  EXPECT_EQ(ncnn_mat_get_w(flat.m), 6);
  EXPECT_EQ(ncnn_mat_get_h(flat.m), 2);
  EXPECT_EQ(ncnn_mat_get_c(flat.m), 1);
  // Both rows lie in one plane, so this returns 12 values, the first output channel followed by
  // the second.
  auto f = plane(flat.m, 0);
  EXPECT_EQ(std::vector<float>(f.begin(), f.begin() + 6), o0);
  EXPECT_EQ(std::vector<float>(f.begin() + 6, f.end()), o1);
  ncnn_extractor_destroy(ex);

  // An input of the wrong channel count fails the run, not the process.
  ncnn_extractor_t ex2 = ncnn_extractor_create(net_);
  // Setting an input checks the name but not the shape, so the two-channel matrix is accepted here
  // and the mismatch surfaces on extraction.
  ASSERT_EQ(ncnn_extractor_input(ex2, "in0", out.m), 0);
  MatPtr bad;
  EXPECT_NE(ncnn_extractor_extract(ex2, "out0", &bad.m), 0);
  EXPECT_EQ(bad.m, nullptr);
  ncnn_extractor_destroy(ex2);
}

// Models are downloaded files: shapes and sizes a hostile one asks for end in an
// error status at load or run, never in a wrapped count or an undefined conversion.
TEST_F(NetFiles, HostileModelsFailWithAStatus) {
  // The number 4611686018427387904 is 2^62. Times 4 it is 2^64, which wraps to 0 in 64 bits, so an
  // unchecked product would look small enough to pass.
  struct Case {
    const char* name;
    const char* layers;  // after the input layer, making out0
    int weights = 0;     // floats in the weights file
  } cases[] = {
      {"reshape to 2^62 x 4", "Reshape r 1 1 in0 out0 shape=4611686018427387904,4\n"},
      {"reshape to 2^62 x 4 then a layer walks it",
       "Reshape r 1 1 in0 big shape=1,1,4611686018427387904,4\nResize z 1 1 big out0 scales=1,1,2,2\n"},
      {"reshape inferring next to 2^62", "Reshape r 1 1 in0 out0 shape=-1,4611686018427387904,4\n"},
      {"resize by 1e30", "Resize z 1 1 in0 out0 scales=1,1,1e30,1e30\n"},
      {"resize by infinity", "Resize z 1 1 in0 out0 scales=1,1,inf,1\n"},
      {"resize to 2^33 pixels", "Resize z 1 1 in0 out0 scales=1,1,65536,65536\n"},
      {"average pooling padded by 2^62", "AvgPool p 1 1 in0 out0 kernel=2,2 stride=1,1 pad=4611686018427387904,4611686018427387904,4611686018427387904,4611686018427387904\n", 0},
      {"average pooling with a 2^62 kernel", "AvgPool p 1 1 in0 out0 kernel=4611686018427387904,4611686018427387904 stride=1,1\n", 0},
      {"average pooling with a 2^62 stride", "AvgPool p 1 1 in0 out0 kernel=2,2 stride=4611686018427387904,4611686018427387904\n", 0},
      {"convolution padded by 2^62", "Conv c 1 1 in0 out0 in=3 out=1 kernel=1,1 pad=4611686018427387904,4611686018427387904,4611686018427387904,4611686018427387904\n", 3},
      {"convolution with a 2^62 kernel", "Conv c 1 1 in0 out0 in=3 out=1 kernel=4611686018427387904,4611686018427387904\n", 3},
      {"convolution with a 2^62 stride and dilation", "Conv c 1 1 in0 out0 in=3 out=1 kernel=3,3 stride=4611686018427387904,4611686018427387904 dilation=4611686018427387904,4611686018427387904\n", 27},
      {"deconvolution padded by 2^62", "Deconv d 1 1 in0 out0 in=3 out=1 kernel=1,1 pad=4611686018427387904,4611686018427387904,4611686018427387904,4611686018427387904\n", 3},
      {"deconvolution with a 2^62 stride", "Deconv d 1 1 in0 out0 in=3 out=1 kernel=2,2 stride=4611686018427387904,4611686018427387904\n", 12},
      {"deconvolution with a 2^62 kernel", "Deconv d 1 1 in0 out0 in=3 out=1 kernel=4611686018427387904,4611686018427387904\n", 3},
      {"deconvolution with 2^31 - 1 stride and dilation", "Deconv d 1 1 in0 out0 in=3 out=1 kernel=2,2 stride=2147483647,2147483647 dilation=2147483647,2147483647\n", 12},
  };
  std::vector<unsigned char> px(4 * 4 * 4, 7);
  MatPtr in{ncnn_mat_from_pixels_resize(px.data(), NCNN_PIXEL_RGBA2BGR, 4, 4, 16, 4, 4, nullptr)};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int layers = 1, blobs = 1;
    // Starts at one for the input layer and adds one per line. Each layer here makes one blob, so
    // the same number serves as the blob count: the reshape followed by a resize gives 3 and 3.
    for (const char* p = c.layers; *p; ++p) layers += *p == '\n';
    blobs = layers;
    write("hostile.param", std::string("zrnet 1\n") + std::to_string(layers) + " " + std::to_string(blobs) +
                               "\nInput in0 0 1 in0\n" + c.layers);
    // Without bias a convolution needs in × out × kernel area, such as 3 × 1 × 3 × 3 = 27. Zero
    // weights give an empty file, which loads as zero floats.
    const std::vector<float> w(static_cast<size_t>(c.weights), 0.5f);
    write("hostile.bin", std::string(reinterpret_cast<const char*>(w.data()), w.size() * sizeof(float)));
    ncnn_net_t net = ncnn_net_create();
    ncnn_net_set_option(net, opt_);
    // A refusal at either load already counts as a pass; a model that loads must then fail on
    // extraction.
    if (ncnn_net_load_param(net, path("hostile.param").c_str()) == 0 &&
        ncnn_net_load_model(net, path("hostile.bin").c_str()) == 0) {
      ncnn_extractor_t ex = ncnn_extractor_create(net);
      ASSERT_EQ(ncnn_extractor_input(ex, "in0", in.m), 0);
      MatPtr out;
      EXPECT_NE(ncnn_extractor_extract(ex, "out0", &out.m), 0);
      EXPECT_EQ(out.m, nullptr);
      ncnn_extractor_destroy(ex);
    }
    ncnn_net_destroy(net);
  }
}

// The model files lie in a folder the user may write: whatever stands there in a
// model file's place fails its load at once, nothing waits on a FIFO, and nothing
// past a bound far above any model's size is read.
TEST_F(NetFiles, ModelFilesOfAnyKindFailPromptly) {
  namespace hf = base::hostilefiletest;
  struct Case {
    std::string what;
    std::function<void(const std::string&)> make;
  };
  std::vector<Case> cases;
  // The kind is captured by value, because the function is called after this loop has ended.
  for (hf::Kind k : hf::kKinds) cases.push_back({std::string(hf::Name(k)), [k](const std::string& p) { hf::Make(k, p); }});
  // 1 GiB exceeds both limits, 16 MiB for the structure and 512 MiB for the weights. Resizing sets
  // the length without writing that much data.
  cases.push_back({"sparse file of 1 GiB", [](const std::string& p) {
                     std::ofstream(p, std::ios::binary).close();
                     fs::resize_file(p, std::uintmax_t{1} << 30);
                   }});
  int i = 0;
  for (const Case& c : cases)
    for (const bool weights : {false, true}) {
      SCOPED_TRACE(c.what + (weights ? " as the weights" : " as the structure"));
      // A new name per round, so nothing left by an earlier round is in the way.
      const std::string file = path("hostile-" + std::to_string(i++));
      c.make(file);
      // Shared with the load, which may outlive this round if it hangs. It starts at 0, the
      // success code, so the check below fails unless the load stored an error.
      auto code = std::make_shared<std::atomic<int>>(0);
      ncnn_net_t net = ncnn_net_create();
      // Without a structure the weights would be refused anyway, and the test would prove nothing
      // about the file.
      if (weights) {
        ASSERT_EQ(ncnn_net_load_param(net, path("net.param").c_str()), 0);
      }
      const bool ended = hf::EndsPromptly(
          [net, file, weights, code] {
            *code = weights ? ncnn_net_load_model(net, file.c_str()) : ncnn_net_load_param(net, file.c_str());
          },
          {file});
      EXPECT_TRUE(ended) << "the load still waits";
      if (!ended) continue;  // the net is left to the load
      EXPECT_NE(code->load(), 0);
      // Reached only once the load has ended, as destroying the net under a running load would
      // pull it away.
      ncnn_net_destroy(net);
    }
}

TEST(CApiTest, NullHandlesAreHarmless) {
  ncnn_option_set_num_threads(nullptr, 2);
  ncnn_net_set_option(nullptr, nullptr);
  EXPECT_NE(ncnn_net_load_param(nullptr, "x"), 0);
  EXPECT_EQ(ncnn_extractor_create(nullptr), nullptr);
  // The null output pointer is tested first, before anything is written through it.
  EXPECT_NE(ncnn_extractor_extract(nullptr, "out0", nullptr), 0);
  EXPECT_EQ(ncnn_mat_get_w(nullptr), 0);
  EXPECT_EQ(ncnn_mat_get_data(nullptr), nullptr);
  ncnn_mat_destroy(nullptr);
  EXPECT_NE(std::string(ncnn_version()), "");
}

}  // namespace
