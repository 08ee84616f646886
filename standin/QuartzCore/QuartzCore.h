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

/* How many times contents were set, drawables presented or sublayers added or removed
 * in this process: the composer draws the layers again when it changed. */
__attribute__((visibility("default"))) unsigned long zrqc_changes(void);

/* The picture a CAMetalLayer's last presented drawable shows: calls fn once, under the
 * picture's lock, with the context, a serial number that changes with every present,
 * and unpremultiplied RGBA rows of width × height pixels (NULL, 0 × 0 for a pixel format
 * shown as nothing). Answers 0, without calling fn, for another layer or before the
 * first present. */
__attribute__((visibility("default"))) int zrqc_layer_picture(const void* layer,
                                                              void (*fn)(void* context, unsigned long serial,
                                                                         const unsigned char* rgba, size_t width,
                                                                         size_t height),
                                                              void* context);

#ifdef __cplusplus
}
#endif
