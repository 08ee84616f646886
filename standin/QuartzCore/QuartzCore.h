#pragma once
/* Controls of the QuartzCore stand-in (libQuartzCore.so) for tests. Layers are runtime
 * objects: CALayer (bounds, setBounds:, addSublayer:, removeFromSuperlayer, sublayers,
 * superlayer) and CAMetalLayer, whose settings read back through getters of the same
 * names as the setters (pixelFormat, device, colorspace, ...), and CAMetalDrawable. */
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The CATransaction calls since the last clear, one per line: "begin",
 * "setDisableActions:1", "commit". Copies at most size - 1 bytes and a NUL; answers the
 * whole length. */
__attribute__((visibility("default"))) size_t zrqc_transactions(char* out, size_t size);
__attribute__((visibility("default"))) void zrqc_clear_transactions(void);

/* The last image a CAMetalDrawable presented (nextDrawable gives drawables whose
 * texture has the layer's drawable size and pixel format): its size and Metal pixel
 * format, and up to size bytes of its rows, packed, copied into out (when not NULL).
 * Answers how many images were presented in this process. */
__attribute__((visibility("default"))) long zrqc_presented(int* w, int* h, unsigned long* format, void* out,
                                                           size_t size);

#ifdef __cplusplus
}
#endif
