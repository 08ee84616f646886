// AppKit stand-in: an NSImage's TIFF representation, its pixels (at its PNG source's
// size) written by libtiff as one strip-per-row RGBA image in memory.
#include <tiffio.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "standin/AppKit/internal.hpp"

namespace appkit {
namespace {

// libtiff writing into a growing buffer.
struct Sink {
  std::vector<uint8_t> bytes;
  // The position the next read or write starts from; a seek may leave it beyond the end of bytes.
  uint64_t at = 0;
};

tsize_t SinkRead(thandle_t h, tdata_t buf, tsize_t n) {
  auto* s = static_cast<Sink*>(h);
  const uint64_t left = s->at < s->bytes.size() ? s->bytes.size() - s->at : 0;
  const auto k = std::min<uint64_t>(left, static_cast<uint64_t>(n));
  std::memcpy(buf, s->bytes.data() + s->at, k);
  s->at += k;
  return static_cast<tsize_t>(k);
}
// Overwrites what lies below the buffer's end and grows it for the rest: with 8 bytes held and the
// position at 6, writing 4 makes it 10 long. Overwriting matters because libtiff seeks back to
// patch offsets it has already written.
tsize_t SinkWrite(thandle_t h, tdata_t buf, tsize_t n) {
  auto* s = static_cast<Sink*>(h);
  const auto end = s->at + static_cast<uint64_t>(n);
  if (end > s->bytes.size()) s->bytes.resize(end);
  std::memcpy(s->bytes.data() + s->at, buf, static_cast<size_t>(n));
  s->at = end;
  return n;
}
// Turns the offset into an absolute one. The buffer keeps its size here; a later write past its
// end grows it and leaves zeros in the gap.
toff_t SinkSeek(thandle_t h, toff_t off, int whence) {
  auto* s = static_cast<Sink*>(h);
  if (whence == SEEK_CUR) off += s->at;
  if (whence == SEEK_END) off += s->bytes.size();
  s->at = off;
  return off;
}
int SinkClose(thandle_t) { return 0; }
toff_t SinkSize(thandle_t h) { return static_cast<Sink*>(h)->bytes.size(); }
// 0 tells libtiff that the data can't be memory-mapped, so it reads through SinkRead.
int SinkMap(thandle_t, tdata_t*, toff_t*) { return 0; }
void SinkUnmap(thandle_t, tdata_t, toff_t) {}

}  // namespace

id TIFFRepresentationOf(id self, SEL) {
  Pixels px;
  if (!ImagePixels(self, px) || px.width <= 0 || px.height <= 0) return nullptr;
  Sink sink;
  TIFFSetErrorHandler(nullptr);
  TIFFSetWarningHandler(nullptr);
  TIFF* t = TIFFClientOpen("memory", "w", &sink, SinkRead, SinkWrite, SinkSeek, SinkClose, SinkSize, SinkMap, SinkUnmap);
  if (!t) return nullptr;
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, uint32_t(px.width));
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, uint32_t(px.height));
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 4);
  // Declares the fourth sample as alpha that the color samples are not multiplied by.
  const uint16_t extra = EXTRASAMPLE_UNASSALPHA;
  TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &extra);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 1);
  bool ok = true;
  // Rows are packed without padding: at width 16, row 2 starts at byte 2 * 16 * 4 = 128. The first
  // row that fails ends the loop.
  for (int y = 0; ok && y < px.height; ++y)
    ok = TIFFWriteScanline(t, px.rgba.data() + static_cast<size_t>(y) * px.width * 4, uint32_t(y), 0) == 1;
  // Closing also writes out the image's directory, so the bytes are complete only after it. It
  // comes before the check of ok so that a failed write frees the handle too.
  TIFFClose(t);
  if (!ok) return nullptr;
  CFDataRef d = CFDataCreate(nullptr, sink.bytes.data(), static_cast<CFIndex>(sink.bytes.size()));
  return d ? objc_autorelease(objc::AsId(d)) : nullptr;
}

}  // namespace appkit
