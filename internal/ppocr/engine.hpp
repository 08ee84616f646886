#pragma once
// The text recogniser: a detection network finds text boxes, a recognition network
// reads each one. Both run through ncnn's C interface, bound at run time from the
// ncnn library in a folder the caller names (the platform's engine, or the
// project's stand-in on Linux); the models and the character list come from a
// second folder.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.hpp"
#include "base/dynlib.hpp"
#include "base/error.hpp"
#include "internal/ppocr/lines.hpp"

namespace zindrel::ppocr {

// Byte order of a pixel; the alpha byte is ignored.
enum class Format : int32_t { RGBA = 0, BGRA = 1 };

// Pixels handed to the recogniser, 4 bytes each; pixel (x, y) begins at byte
// y × Stride + 4 × x. The bytes stay the caller's.
struct Image {
  std::span<const std::uint8_t> Pix;
  int Width = 0;
  int Height = 0;
  int Stride = 0;  // at least 4 × Width
  ppocr::Format Format = ppocr::Format::RGBA;

  // ncnn's pixel conversion from this image to three-channel blue, green, red.
  int pixelType() const;
};

// The file name of the ncnn library in its folder.
extern const char* const kLibraryName;

// The ncnn C functions the recogniser uses, bound by name in this order. All must
// be present, also those never called, so a library that lacks part of the
// interface is refused whole.
struct ncnnAPI {
  using Option = void*;
  using Net = void*;
  using Extractor = void*;
  using Mat = void*;

  const char* (*version)();
  Option (*optionCreate)();
  void (*optionDestroy)(Option);
  void (*optionSetNumThreads)(Option, int32_t);
  void (*optionSetUseFP16Packed)(Option, int32_t);
  void (*optionSetUseFP16Storage)(Option, int32_t);
  void (*optionSetUseFP16Arith)(Option, int32_t);
  Net (*netCreate)();
  void (*netDestroy)(Net);
  void (*netSetOption)(Net, Option);
  int32_t (*netLoadParam)(Net, const char*);
  int32_t (*netLoadModel)(Net, const char*);
  Extractor (*extractorCreate)(Net);
  void (*extractorDestroy)(Extractor);
  int32_t (*extractorInput)(Extractor, const char*, Mat);
  int32_t (*extractorExtract)(Extractor, const char*, Mat*);
  Mat (*matFromPixelsResize)(const unsigned char*, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, void*);
  void (*matSubstractMeanNormalize)(Mat, const float*, const float*);
  void (*matDestroy)(Mat);
  int32_t (*matGetW)(Mat);
  int32_t (*matGetH)(Mat);
  int32_t (*matGetC)(Mat);
  std::size_t (*matGetCstep)(Mat);
  float* (*matGetData)(Mat);
};

// One output of a network: w × h floats of its first channel, row by row.
struct Output {
  int w = 0, h = 0;
  std::vector<float> data;
};

// One loaded network; owns its ncnn net and option object.
class net {
 public:
  net(const ncnnAPI* api, ncnnAPI::Net handle, ncnnAPI::Option opt) : api_(api), handle_(handle), opt_(opt) {}
  net(net&& o) noexcept : api_(o.api_), handle_(o.handle_), opt_(o.opt_), steps_(std::move(o.steps_)) {
    o.handle_ = o.opt_ = nullptr;
  }
  net& operator=(net&&) = delete;
  net(const net&) = delete;
  ~net() { close(); }

  // Runs the network on an input matrix (which stays the caller's). ncnn has no way
  // to stop a run, so a run asks for the network's blobs one after another (each
  // computes the layers the one before did not), and once ctx ends it stops before
  // the next with ctx's error: a cancelled run ends within one layer's work.
  base::Result<Output> run(ncnnAPI::Mat in, const base::Context& ctx = base::Context::Background()) const;
  void close();
  // The blobs a run asks for before "out0", in the order the structure makes them.
  void setSteps(std::vector<std::string> steps) { steps_ = std::move(steps); }

 private:
  const ncnnAPI* api_;
  ncnnAPI::Net handle_;
  ncnnAPI::Option opt_;
  std::vector<std::string> steps_;
};

// The blobs of an ncnn structure file's text that its layers make, in file order,
// without those of its input layers and without "out0": where a run may pause. A
// text that is no structure gives none.
std::vector<std::string> stepBlobs(std::string_view param);

class Engine {
 public:
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // The lines of the image in reading order (top to bottom), or an error; never a
  // partial result. Recognitions from several threads run one after another. Once
  // ctx ends the recognition stops with ctx's error after the network layer it is in.
  base::Result<std::vector<Line>> Recognize(const Image& img, const base::Context& ctx = base::Context::Background());

 private:
  friend base::Result<std::unique_ptr<Engine>> Open(const std::string& libDir, const std::string& modelDir,
                                                    const base::Context& ctx);
  friend struct EngineProbe;  // tests reach the per-box step
  Engine(std::unique_ptr<ncnnAPI> api, net det, net rec, std::optional<net> solo, int readers,
         std::vector<std::string> chars)
      : api_(std::move(api)),
        det_(std::move(det)),
        rec_(std::move(rec)),
        solo_(std::move(solo)),
        readers_(readers),
        chars_(std::move(chars)) {}

  base::Result<std::vector<Rect>> detect(const Image& img, const base::Context& ctx);
  // The detection network's probability map of rows y to y + rows of the image, read
  // at tw × th.
  base::Result<Output> detectRows(const Image& img, int y, int rows, int tw, int th, const base::Context& ctx);
  base::Result<Line> recognizeBox(const Image& img, const Rect& box) {
    return readBox(rec_, img, box, base::Context::Background());
  }
  base::Result<Line> readBox(const net& n, const Image& img, const Rect& box, const base::Context& ctx);
  // Reads one area of an image with a border of its background colour (withBorder);
  // rows outside the area's line are read as that colour.
  base::Result<Line> recognizeArea(const net& n, const Image& padded, const ReadingArea& area,
                                   const base::Context& ctx);
  // Every area's line, in the areas' order (empty lines included), or the error of
  // the first area that failed. Several areas are read at once on the one-thread
  // network, one reader per processor (readerCount).
  base::Result<std::vector<Line>> readAreas(const Image& padded, const std::vector<ReadingArea>& areas,
                                            const base::Context& ctx);

  std::mutex mu_;
  std::unique_ptr<ncnnAPI> api_;  // the nets keep its address
  net det_;
  net rec_;
  // The recognition network again on one thread, for reading lines side by side:
  // small products split over threads wait on each other at every layer, whole lines
  // do not. Absent with one processor.
  std::optional<net> solo_;
  int readers_;
  std::vector<std::string> chars_;  // class k reads as chars_[k]; 0 is the blank
};

// Opens the ncnn library in libDir and the models and character list in modelDir.
// The library stays loaded for the rest of the process, also when opening fails.
// Once ctx ends the opening stops before the next network with ctx's error.
base::Result<std::unique_ptr<Engine>> Open(const std::string& libDir, const std::string& modelDir,
                                           const base::Context& ctx = base::Context::Background());

// The image on a border of `border` pixels on every side, filled with the colour
// most of its edge pixels have (its background, for a picture cut close around
// text); the pixels are kept in store. The detector needs room around text: cut
// tight, English lines lose whole words.
Image withBorder(const Image& img, int border, std::vector<std::uint8_t>& store);

// Lines read from an image with a border of `border` pixels, moved back into the
// width × height image it was added to: boxes are clipped to it (a line whose box
// lies wholly in the border is dropped), character extents kept within its width.
void removeBorder(std::vector<Line>& lines, int border, int width, int height);

// Input sizes: the detection input is the image padded up to multiples of 32; a box
// is read 48 pixels high, stretched in proportion but at least 16 wide.
int detSide(int n);
int recWidth(int bw, int bh);

// Detection of a large image runs on horizontal bands, each a whole number of
// 32-pixel rows and at most about kBandPixels network inputs, overlapping by
// kBandOverlap rows, so that the network's intermediate maps (hundreds of megabytes
// for a whole screenshot of a 2× screen) never exist for the whole image at once.
// A band's probabilities are kept for its own rows (`Top` to `Bottom`) only.
inline constexpr std::int64_t kBandPixels = 1600000;
inline constexpr int kBandOverlap = 64;
struct Band {
  int Y = 0, Rows = 0;       // the rows run through the network
  int Top = 0, Bottom = 0;   // the rows whose probabilities it gives
  bool operator==(const Band&) const = default;
};
// The bands of a width × height image; empty when it is detected whole.
std::vector<Band> detBands(int width, int height);

// Engine threads for a process that may run on this many logical processors.
int threadCount(unsigned processors);
// Lines read side by side in one recognition, each on the one-thread network. A
// user waits for every recognition, so it may take each processor (up to four),
// not only the networks' half: on two processors the networks run on one thread,
// yet two lines are read at once.
int readerCount(unsigned processors);

}  // namespace zindrel::ppocr
