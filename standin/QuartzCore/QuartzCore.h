#pragma once
/* Controls of the QuartzCore stand-in (libQuartzCore.so) for tests. Layers are runtime
 * objects: CALayer (bounds, setBounds:, addSublayer:, removeFromSuperlayer, sublayers,
 * superlayer) and CAMetalLayer, whose settings read back through getters of the same
 * names as the setters (pixelFormat, device, colorspace, ...). */
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The CATransaction calls since the last clear, one per line: "begin",
 * "setDisableActions:1", "commit". Copies at most size - 1 bytes and a NUL; answers the
 * whole length. */
__attribute__((visibility("default"))) size_t zrqc_transactions(char* out, size_t size);
__attribute__((visibility("default"))) void zrqc_clear_transactions(void);

#ifdef __cplusplus
}
#endif
