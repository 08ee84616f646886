#include "internal/ppocr/engine.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "base/cpus.hpp"
#include "internal/core/fileio.hpp"

namespace zindrel::ppocr {

#ifdef __APPLE__
const char* const kLibraryName = "libncnn.dylib";
#else
const char* const kLibraryName = "libncnn.so";
#endif

namespace {

// ncnn's pixel conversions: source order in the low half, BGR out.
constexpr int kPixelRGBA2BGR = 0x20004;
constexpr int kPixelBGRA2BGR = 0x20005;

constexpr int kRecHeight = 48;
constexpr int kRecMinWidth = 16;
constexpr int kMinSide = 8;  // smallest image either network is run on
constexpr int kBorder = 16;  // background added around the image before detection

// Normalisation (value − mean) × factor of channels blue, green, red.
constexpr float kDetMean[3] = {123.675f, 116.28f, 103.53f};
constexpr float kDetNorm[3] = {0.017124753f, 0.017507004f, 0.017429193f};
constexpr float kRecMean[3] = {127.5f, 127.5f, 127.5f};
constexpr float kRecNorm[3] = {0.007843138f, 0.007843138f, 0.007843138f};

// Every function of the table, by name, in table order; stops at the first missing one.
base::Status loadAPI(const base::Library& lib, ncnnAPI& a) {
  base::Status st;
  auto bind = [&](auto& slot, const char* name) {
    if (st) st = lib.Bind(slot, name);
  };
  bind(a.version, "ncnn_version");
  bind(a.optionCreate, "ncnn_option_create");
  bind(a.optionDestroy, "ncnn_option_destroy");
  bind(a.optionSetNumThreads, "ncnn_option_set_num_threads");
  bind(a.optionSetUseFP16Packed, "ncnn_option_set_use_fp16_packed");
  bind(a.optionSetUseFP16Storage, "ncnn_option_set_use_fp16_storage");
  bind(a.optionSetUseFP16Arith, "ncnn_option_set_use_fp16_arithmetic");
  bind(a.netCreate, "ncnn_net_create");
  bind(a.netDestroy, "ncnn_net_destroy");
  bind(a.netSetOption, "ncnn_net_set_option");
  bind(a.netLoadParam, "ncnn_net_load_param");
  bind(a.netLoadModel, "ncnn_net_load_model");
  bind(a.extractorCreate, "ncnn_extractor_create");
  bind(a.extractorDestroy, "ncnn_extractor_destroy");
  bind(a.extractorInput, "ncnn_extractor_input");
  bind(a.extractorExtract, "ncnn_extractor_extract");
  bind(a.matFromPixelsResize, "ncnn_mat_from_pixels_resize");
  bind(a.matSubstractMeanNormalize, "ncnn_mat_substract_mean_normalize");
  bind(a.matDestroy, "ncnn_mat_destroy");
  bind(a.matGetW, "ncnn_mat_get_w");
  bind(a.matGetH, "ncnn_mat_get_h");
  bind(a.matGetC, "ncnn_mat_get_c");
  bind(a.matGetCstep, "ncnn_mat_get_cstep");
  bind(a.matGetData, "ncnn_mat_get_data");
  if (!st) return base::Fail(base::Errorf("ncnn 缺少接口：{}", st.error().Message()));
  return {};
}

base::Result<net> loadNet(const ncnnAPI* api, const std::string& param, const std::string& model, int threads) {
  ncnnAPI::Option opt = api->optionCreate();
  api->optionSetNumThreads(opt, threads);
  api->optionSetUseFP16Packed(opt, 1);
  api->optionSetUseFP16Storage(opt, 1);
  api->optionSetUseFP16Arith(opt, 1);
  ncnnAPI::Net handle = api->netCreate();
  api->netSetOption(handle, opt);
  net n(api, handle, opt);  // released on every failure below
  if (int32_t code = api->netLoadParam(handle, param.c_str()); code != 0)
    return base::Fail(base::Errorf("加载 {} 失败（{}）", param, code));
  if (int32_t code = api->netLoadModel(handle, model.c_str()); code != 0)
    return base::Fail(base::Errorf("加载 {} 失败（{}）", model, code));
  // ncnn read the structure, so the file is there; should it now be unreadable, runs
  // simply have no steps.
  int err = 0;
  std::string why;
  if (auto text = core::ReadWholeFile(param, &err, &why)) n.setSteps(stepBlobs(*text));
  return n;
}

// A matrix made from pixels, released when the step ends.
class Input {
 public:
  Input(const ncnnAPI* api, ncnnAPI::Mat m) : api_(api), m_(m) {}
  Input(const Input&) = delete;
  Input& operator=(const Input&) = delete;
  ~Input() {
    if (m_) api_->matDestroy(m_);
  }
  ncnnAPI::Mat get() const { return m_; }

 private:
  const ncnnAPI* api_;
  ncnnAPI::Mat m_;
};

}  // namespace

int Image::pixelType() const { return Format == ppocr::Format::BGRA ? kPixelBGRA2BGR : kPixelRGBA2BGR; }

Image withBorder(const Image& img, int border, std::vector<std::uint8_t>& store) {
  const int w = img.Width + 2 * border, h = img.Height + 2 * border;
  auto at = [&](int x, int y) {
    const std::uint8_t* p = img.Pix.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(img.Stride) +
                            4 * static_cast<std::size_t>(x);
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | 0xFF000000u;
  };
  // The most frequent colour of the outermost pixels; ties go to the one seen first.
  std::vector<std::pair<std::uint32_t, int>> counts;
  auto note = [&](std::uint32_t c) {
    for (auto& [k, n] : counts)
      if (k == c) return void(++n);
    if (counts.size() < 256) counts.push_back({c, 1});
  };
  const int stepX = std::max(1, img.Width / 256), stepY = std::max(1, img.Height / 256);
  for (int x = 0; x < img.Width; x += stepX) note(at(x, 0)), note(at(x, img.Height - 1));
  for (int y = 0; y < img.Height; y += stepY) note(at(0, y)), note(at(img.Width - 1, y));
  std::uint32_t bg = counts.front().first;
  int most = 0;
  for (auto [c, n] : counts)
    if (n > most) bg = c, most = n;

  const std::size_t stride = 4 * static_cast<std::size_t>(w);
  store.resize(stride * static_cast<std::size_t>(h));
  std::uint8_t fill[4];
  for (int k = 0; k < 4; ++k) fill[k] = static_cast<std::uint8_t>(bg >> (8 * k));
  for (std::size_t i = 0; i < store.size(); i += 4) std::copy_n(fill, 4, store.data() + i);
  for (int y = 0; y < img.Height; ++y)
    std::copy_n(img.Pix.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(img.Stride),
                4 * static_cast<std::size_t>(img.Width),
                store.data() + static_cast<std::size_t>(y + border) * stride + 4 * static_cast<std::size_t>(border));
  return {store, w, h, static_cast<int>(stride), img.Format};
}

void removeBorder(std::vector<Line>& lines, int border, int width, int height) {
  std::erase_if(lines, [&](Line& l) {
    Rect& b = l.Box;
    b = {{std::clamp(b.Min.X - border, 0, width), std::clamp(b.Min.Y - border, 0, height)},
         {std::clamp(b.Max.X - border, 0, width), std::clamp(b.Max.Y - border, 0, height)}};
    for (Char& c : l.Chars) {
      c.X0 = std::clamp(c.X0 - border, 0.0, static_cast<double>(width));
      c.X1 = std::clamp(c.X1 - border, 0.0, static_cast<double>(width));
    }
    return b.Dx() <= 0 || b.Dy() <= 0;
  });
}

int detSide(int n) { return std::max(32, (n + 31) / 32 * 32); }

int recWidth(int bw, int bh) {
  int tw = static_cast<int>(std::ceil(static_cast<double>(kRecHeight * bw) / bh));
  return std::max(tw, kRecMinWidth);
}

int threadCount(unsigned processors) { return static_cast<int>(std::clamp(processors / 2, 1u, 4u)); }

int readerCount(unsigned processors) { return static_cast<int>(std::clamp(processors, 1u, 4u)); }

void net::close() {
  if (handle_) api_->netDestroy(handle_);
  if (opt_) api_->optionDestroy(opt_);
  handle_ = opt_ = nullptr;
}

std::vector<std::string> stepBlobs(std::string_view param) {
  std::vector<std::string> steps;
  std::istringstream in{std::string(param)};
  std::string line;
  // The first line names the format, the second counts layers and blobs; then one
  // layer a line: type, name, how many blobs it reads and makes, those blobs' names
  // and its parameters.
  if (!std::getline(in, line) || !std::getline(in, line)) return {};
  while (std::getline(in, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    std::istringstream fields(line);
    std::string type, name, blob;
    int reads = 0, makes = 0;
    if (!(fields >> type >> name >> reads >> makes) || reads < 0 || makes < 0) return {};
    for (int i = 0; i < reads; ++i)
      if (!(fields >> blob)) return {};
    for (int i = 0; i < makes; ++i) {
      if (!(fields >> blob)) return {};
      if (type != "Input" && blob != "out0") steps.push_back(blob);
    }
  }
  return steps;
}

base::Result<Output> net::run(ncnnAPI::Mat in, const base::Context& ctx) const {
  ncnnAPI::Extractor ex = api_->extractorCreate(handle_);
  struct Release {
    const ncnnAPI* api;
    ncnnAPI::Extractor ex;
    ~Release() { api->extractorDestroy(ex); }
  } release{api_, ex};
  if (int32_t code = api_->extractorInput(ex, "in0", in); code != 0)
    return base::Fail(base::Errorf("输入失败（{}）", code));
  for (const std::string& step : steps_) {
    if (auto err = ctx.Err()) return base::Fail(*err);
    // The extractor keeps what it computed, so "out0" later computes only what is
    // left. A blob the library does not offer (it may merge layers as it loads) is
    // passed over: the next step computes its layer.
    ncnnAPI::Mat m = nullptr;
    api_->extractorExtract(ex, step.c_str(), &m);
    if (m) api_->matDestroy(m);
  }
  if (auto err = ctx.Err()) return base::Fail(*err);
  ncnnAPI::Mat out = nullptr;
  int32_t code = api_->extractorExtract(ex, "out0", &out);
  if (code != 0 || !out) {
    if (out) api_->matDestroy(out);
    return base::Fail(base::Errorf("推理失败（{}）", code));
  }
  Output o;
  o.w = std::max(api_->matGetW(out), 0);
  o.h = std::max(api_->matGetH(out), 0);
  const float* d = api_->matGetData(out);
  std::size_t n = static_cast<std::size_t>(o.w) * static_cast<std::size_t>(o.h);
  if (d) o.data.assign(d, d + n);
  else o.w = o.h = 0;
  api_->matDestroy(out);
  return o;
}

base::Result<std::unique_ptr<Engine>> Open(const std::string& libDir, const std::string& modelDir,
                                           const base::Context& ctx) {
  // Only this path, privately: a missing engine is an error, never a substitute.
  auto lib = base::Library::Open(libDir + "/" + kLibraryName, {.global = false, .exactPath = true});
  if (!lib) return base::Fail(base::Wrapf(lib.error(), "加载 ncnn：{}", lib.error().Message()));
  auto api = std::make_unique<ncnnAPI>();
  auto bound = loadAPI(*lib, *api);
  lib->Leak();  // bound functions are used for the rest of the process
  if (!bound) return base::Fail(bound.error());

  const std::string dictPath = modelDir + "/dict.json";
  int err = 0;
  std::string why;
  auto text = core::ReadWholeFile(dictPath, &err, &why);
  if (!text) return base::Fail(why);
  std::vector<std::string> entries;
  try {
    entries = nlohmann::json::parse(*text).get<std::vector<std::string>>();
  } catch (const std::exception& e) {
    base::Error cause(e.what());
    return base::Fail(base::Wrapf(cause, "解析 dict.json：{}", cause.Message()));
  }

  // The processors this process may run on, not the machine's: threads beyond them
  // only wait for each other.
  const unsigned processors = static_cast<unsigned>(base::UsableCPUs());
  const int threads = threadCount(processors);
  const int readers = readerCount(processors);
  // Loading a network takes a while: an opening nobody waits for any more ends
  // between them.
  if (auto err = ctx.Err()) return base::Fail(*err);
  auto det = loadNet(api.get(), modelDir + "/det.param", modelDir + "/det.bin", threads);
  if (!det) return base::Fail(det.error());
  if (auto err = ctx.Err()) return base::Fail(*err);
  auto rec = loadNet(api.get(), modelDir + "/rec.param", modelDir + "/rec.bin", threads);
  if (!rec) return base::Fail(rec.error());  // det is released on the way out
  std::optional<net> solo;
  if (readers > 1) {
    if (auto err = ctx.Err()) return base::Fail(*err);
    auto one = loadNet(api.get(), modelDir + "/rec.param", modelDir + "/rec.bin", 1);
    if (!one) return base::Fail(one.error());
    solo.emplace(std::move(*one));
  }

  // Class 0 is the CTC blank; the list's entries follow; the last class is a space.
  std::vector<std::string> chars;
  chars.reserve(entries.size() + 2);
  chars.emplace_back();
  for (auto& e : entries) chars.push_back(std::move(e));
  chars.emplace_back(" ");
  return std::unique_ptr<Engine>(
      new Engine(std::move(api), std::move(*det), std::move(*rec), std::move(solo), readers, std::move(chars)));
}

base::Result<std::vector<Line>> Engine::Recognize(const Image& img, const base::Context& ctx) {
  if (img.Width < kMinSide || img.Height < kMinSide || img.Stride < 4 * img.Width ||
      img.Pix.size() < static_cast<std::size_t>(img.Stride) * static_cast<std::size_t>(img.Height))
    return base::Fail(base::Error("图片太小"));
  std::lock_guard lock(mu_);
  // A recognition that waited for the lock may no longer be wanted.
  if (auto err = ctx.Err()) return base::Fail(*err);
  // Detection and reading both see the image on a border of its background, so that
  // text cut close is found and read with its margin; the lines are moved back after.
  std::vector<std::uint8_t> store;
  const Image padded = withBorder(img, kBorder, store);
  auto boxes = detect(padded, ctx);
  if (!boxes) return base::Fail(boxes.error());
  auto read = readAreas(padded, readingAreas(*boxes, padded.Width, padded.Height), ctx);
  if (!read) return base::Fail(read.error());
  std::vector<Line> lines;
  for (Line& line : *read)
    if (!line.Chars.empty()) lines.push_back(std::move(line));
  removeBorder(lines, kBorder, img.Width, img.Height);
  return mergeRows(lines);
}

std::vector<Band> detBands(int width, int height) {
  const std::int64_t tw = detSide(width);
  if (tw * detSide(height) <= kBandPixels) return {};
  // The tallest band the budget allows (at least one 32-row step besides the
  // overlaps), then as few bands as hold every row, their own rows shared evenly.
  const int most = std::max(static_cast<int>(kBandPixels / tw) / 32 * 32, 2 * kBandOverlap + 32);
  const int n = (height + most - 2 * kBandOverlap - 1) / (most - 2 * kBandOverlap);
  if (n < 2) return {};
  const int own = (height + n - 1) / n;
  const int rows = (own + 2 * kBandOverlap + 31) / 32 * 32;
  if (rows >= height) return {};
  std::vector<Band> bands;
  for (int top = 0; top < height; top += own) {
    const int bottom = std::min(height, top + own);
    const int y = std::clamp(top - kBandOverlap, 0, height - rows);
    bands.push_back({y, rows, top, bottom});
  }
  return bands;
}

base::Result<Output> Engine::detectRows(const Image& img, int y, int rows, int tw, int th,
                                        const base::Context& ctx) {
  Input in(api_.get(), api_->matFromPixelsResize(
                           img.Pix.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(img.Stride),
                           img.pixelType(), img.Width, rows, img.Stride, tw, th, nullptr));
  if (!in.get()) return base::Fail(base::Error("创建输入失败"));
  api_->matSubstractMeanNormalize(in.get(), kDetMean, kDetNorm);
  return det_.run(in.get(), ctx);
}

base::Result<std::vector<Rect>> Engine::detect(const Image& img, const base::Context& ctx) {
  const std::vector<Band> bands = detBands(img.Width, img.Height);
  if (bands.empty()) {
    auto out = detectRows(img, 0, img.Height, detSide(img.Width), detSide(img.Height), ctx);
    if (!out) return base::Fail(out.error());
    if (out->w == 0 || out->h == 0) return std::vector<Rect>{};
    const double sx = static_cast<double>(img.Width) / out->w, sy = static_cast<double>(img.Height) / out->h;
    return detBoxes(out->w, out->h, out->data, sx, sy, img.Width, img.Height);
  }
  // One map of the image's own rows: each band, read without vertical scaling,
  // gives the rows it owns.
  std::vector<float> map;
  int w = 0;
  for (const Band& b : bands) {
    if (auto err = ctx.Err()) return base::Fail(*err);
    auto out = detectRows(img, b.Y, b.Rows, detSide(img.Width), b.Rows, ctx);
    if (!out) return base::Fail(out.error());
    if (out->h != b.Rows || out->w == 0 || (w != 0 && out->w != w))
      return base::Fail(base::Errorf("推理失败（{}）", 0));
    if (w == 0) {
      w = out->w;
      map.resize(static_cast<std::size_t>(w) * static_cast<std::size_t>(img.Height));
    }
    std::copy_n(out->data.data() + static_cast<std::size_t>(b.Top - b.Y) * static_cast<std::size_t>(w),
                static_cast<std::size_t>(b.Bottom - b.Top) * static_cast<std::size_t>(w),
                map.data() + static_cast<std::size_t>(b.Top) * static_cast<std::size_t>(w));
  }
  return detBoxes(w, img.Height, map, static_cast<double>(img.Width) / w, 1.0, img.Width, img.Height);
}

base::Result<std::vector<Line>> Engine::readAreas(const Image& padded, const std::vector<ReadingArea>& areas,
                                                  const base::Context& ctx) {
  const int readers = solo_ ? static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(readers_), areas.size())) : 1;
  if (readers <= 1) {
    std::vector<Line> lines;
    lines.reserve(areas.size());
    for (const ReadingArea& area : areas) {
      if (auto err = ctx.Err()) return base::Fail(*err);
      auto line = recognizeArea(rec_, padded, area, ctx);
      if (!line) return base::Fail(line.error());
      lines.push_back(std::move(*line));
    }
    return lines;
  }
  // Widest first, so that no reader is left with a long line at the end.
  std::vector<std::size_t> order(areas.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  auto width = [&](std::size_t i) { return recWidth(areas[i].Read.Dx(), areas[i].Read.Dy()); };
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return width(a) > width(b); });
  std::vector<std::optional<base::Result<Line>>> results(areas.size());
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t k; (k = next.fetch_add(1)) < order.size();) {
      const std::size_t i = order[k];
      if (auto err = ctx.Err()) {
        results[i].emplace(base::Fail(*err));
        continue;
      }
      try {
        results[i].emplace(recognizeArea(*solo_, padded, areas[i], ctx));
      } catch (const std::exception& e) {
        results[i].emplace(base::Fail(base::Error(e.what())));
      }
    }
  };
  {
    std::vector<std::jthread> helpers;
    for (int t = 1; t < readers; ++t) helpers.emplace_back(work);
    work();
  }
  std::vector<Line> lines;
  lines.reserve(areas.size());
  for (auto& r : results) {
    if (!*r) return base::Fail(r->error());
    lines.push_back(std::move(**r));
  }
  return lines;
}

base::Result<Line> Engine::recognizeArea(const net& n, const Image& padded, const ReadingArea& area,
                                         const base::Context& ctx) {
  const Rect& r = area.Read;
  if (area.Top <= r.Min.Y && area.Bottom >= r.Max.Y) return readBox(n, padded, r, ctx);
  // A copy of the area with the rows of other lines painted over in the background
  // colour, which the border's first pixel holds.
  const std::size_t rowBytes = 4 * static_cast<std::size_t>(r.Dx());
  std::vector<std::uint8_t> px(rowBytes * static_cast<std::size_t>(r.Dy()));
  for (int y = r.Min.Y; y < r.Max.Y; ++y) {
    std::uint8_t* dst = px.data() + static_cast<std::size_t>(y - r.Min.Y) * rowBytes;
    if (y >= area.Top && y < area.Bottom)
      std::copy_n(padded.Pix.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(padded.Stride) +
                      4 * static_cast<std::size_t>(r.Min.X),
                  rowBytes, dst);
    else
      for (std::size_t i = 0; i < rowBytes; i += 4) std::copy_n(padded.Pix.data(), 4, dst + i);
  }
  const Image cut{px, r.Dx(), r.Dy(), static_cast<int>(rowBytes), padded.Format};
  auto line = readBox(n, cut, {{0, 0}, {r.Dx(), r.Dy()}}, ctx);
  if (!line) return line;
  line->Box = {{r.Min.X, area.Top}, {r.Max.X, area.Bottom}};
  for (Char& c : line->Chars) c.X0 += r.Min.X, c.X1 += r.Min.X;
  return line;
}

base::Result<Line> Engine::readBox(const net& n, const Image& img, const Rect& box, const base::Context& ctx) {
  const int bw = box.Dx(), bh = box.Dy();
  const std::size_t first =
      static_cast<std::size_t>(box.Min.Y) * static_cast<std::size_t>(img.Stride) + 4 * static_cast<std::size_t>(box.Min.X);
  Input in(api_.get(), api_->matFromPixelsResize(img.Pix.data() + first, img.pixelType(), bw, bh, img.Stride,
                                                 recWidth(bw, bh), kRecHeight, nullptr));
  if (!in.get()) return base::Fail(base::Error("创建输入失败"));
  api_->matSubstractMeanNormalize(in.get(), kRecMean, kRecNorm);
  auto out = n.run(in.get(), ctx);
  if (!out) return base::Fail(out.error());
  // w is the number of classes, h the number of frames.
  return decodeLine(out->data, out->h, out->w, chars_, box);
}

}  // namespace zindrel::ppocr
