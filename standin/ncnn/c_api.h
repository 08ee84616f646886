/* The C interface of the engine's shared library libncnn.so: options, networks,
 * extractors and matrices behind opaque handles. Functions taking a handle accept
 * a null handle and then do nothing (or return a failure code, null or 0). */
#ifndef ZR_STANDIN_NCNN_C_API_H
#define ZR_STANDIN_NCNN_C_API_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ZRNN_EXPORT __attribute__((visibility("default")))

typedef struct zrnn_option* ncnn_option_t;
typedef struct zrnn_net* ncnn_net_t;
typedef struct zrnn_extractor* ncnn_extractor_t;
typedef struct zrnn_mat* ncnn_mat_t;
typedef struct zrnn_allocator* ncnn_allocator_t;

/* Pixel conversions of ncnn_mat_from_pixels_resize: the source order in the low
 * half, the destination order in the high half. */
enum { NCNN_PIXEL_RGBA2BGR = 0x20004, NCNN_PIXEL_BGRA2BGR = 0x20005 };

ZRNN_EXPORT const char* ncnn_version(void);

ZRNN_EXPORT ncnn_option_t ncnn_option_create(void);
ZRNN_EXPORT void ncnn_option_destroy(ncnn_option_t opt);
ZRNN_EXPORT void ncnn_option_set_num_threads(ncnn_option_t opt, int num_threads);
ZRNN_EXPORT void ncnn_option_set_use_fp16_packed(ncnn_option_t opt, int enabled);
ZRNN_EXPORT void ncnn_option_set_use_fp16_storage(ncnn_option_t opt, int enabled);
ZRNN_EXPORT void ncnn_option_set_use_fp16_arithmetic(ncnn_option_t opt, int enabled);

ZRNN_EXPORT ncnn_net_t ncnn_net_create(void);
ZRNN_EXPORT void ncnn_net_destroy(ncnn_net_t net);
ZRNN_EXPORT void ncnn_net_set_option(ncnn_net_t net, ncnn_option_t opt);
ZRNN_EXPORT int ncnn_net_load_param(ncnn_net_t net, const char* path);
ZRNN_EXPORT int ncnn_net_load_model(ncnn_net_t net, const char* path);

ZRNN_EXPORT ncnn_extractor_t ncnn_extractor_create(ncnn_net_t net);
ZRNN_EXPORT void ncnn_extractor_destroy(ncnn_extractor_t ex);
ZRNN_EXPORT int ncnn_extractor_input(ncnn_extractor_t ex, const char* name, const ncnn_mat_t mat);
ZRNN_EXPORT int ncnn_extractor_extract(ncnn_extractor_t ex, const char* name, ncnn_mat_t* mat);

ZRNN_EXPORT ncnn_mat_t ncnn_mat_from_pixels_resize(const unsigned char* pixels, int type, int w, int h,
                                                   int stride, int target_width, int target_height,
                                                   ncnn_allocator_t allocator);
ZRNN_EXPORT void ncnn_mat_substract_mean_normalize(ncnn_mat_t mat, const float* mean_vals,
                                                   const float* norm_vals);
ZRNN_EXPORT void ncnn_mat_destroy(ncnn_mat_t mat);
ZRNN_EXPORT int ncnn_mat_get_w(const ncnn_mat_t mat);
ZRNN_EXPORT int ncnn_mat_get_h(const ncnn_mat_t mat);
ZRNN_EXPORT int ncnn_mat_get_c(const ncnn_mat_t mat);
ZRNN_EXPORT size_t ncnn_mat_get_cstep(const ncnn_mat_t mat);
ZRNN_EXPORT void* ncnn_mat_get_data(const ncnn_mat_t mat);

#ifdef __cplusplus
}
#endif

#endif
