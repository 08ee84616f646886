/* What the CoreText stand-in needs to draw glyphs into a CoreGraphics bitmap context. */
#ifndef ZR_STANDIN_CG_BITMAP_H
#define ZR_STANDIN_CG_BITMAP_H

#include <stddef.h>
#include <stdint.h>

#include "standin/CoreFoundation/CoreFoundation.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
  uint8_t* data;
  size_t width, height, bytesPerRow;
  int alphaOnly; /* one byte per pixel, else premultiplied R, G, B, A */
  int antialias, smoothFonts;
  CGFloat scaleX, scaleY; /* the current transform's scale */
  CGFloat fill[4];        /* R, G, B, A */
} zrcg_bitmap;

/* The target of a bitmap context; 0 when ctx is not one. */
__attribute__((visibility("default"))) int zrcg_bitmap_target(const void* ctx, zrcg_bitmap* out);

#ifdef __cplusplus
}
#endif

#endif
