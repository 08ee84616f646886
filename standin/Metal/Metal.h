#pragma once
/* Controls of the Metal stand-in (libMetal.so) for tests, beside the script of
 * standin/Metal/script.hpp. Objects are the runtime's (objc::LiveObjectsOf counts them
 * by class: MTLDevice, MTLCommandQueue, MTLLibrary, MTLFunction, MTLFunctionConstantValues,
 * MTLRenderPipelineDescriptor, MTLRenderPipelineState, MTLSamplerDescriptor,
 * MTLSamplerState, MTLTextureDescriptor, MTLTexture, MTLBuffer, MTLCommandBuffer,
 * MTLRenderPassDescriptor, MTLRenderCommandEncoder). */
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* What a render pipeline state was made with. */
typedef struct zrmtl_pipeline_info {
  unsigned long pixelFormat;
  int blending;
  unsigned long sourceRGB, sourceAlpha, destinationRGB, destinationAlpha; /* Metal's blend factors */
  const char* vertex;   /* function names, valid while the state lives */
  const char* fragment;
  uint32_t constants;   /* bit i: function constant i true (undefined ones count as true) */
  int specialized;      /* the fragment function was made with constant values */
} zrmtl_pipeline_info;

/* Fills info for a pipeline state; 0 when state is not one. */
__attribute__((visibility("default"))) int zrmtl_pipeline(const void* state, zrmtl_pipeline_info* info);

/* A region a texture's replaceRegion: wrote. */
typedef struct zrmtl_rect {
  unsigned long x, y, w, h;
} zrmtl_rect;

/* The regions written into a texture since it was made, oldest first: copies at most max
 * of them into out and answers how many there were; 0 for what is not a texture. */
__attribute__((visibility("default"))) size_t zrmtl_texture_uploads(const void* texture, zrmtl_rect* out, size_t max);

/* The command-buffer calls since the last clear, one per line: "commit",
 * "waitUntilScheduled", "waitUntilCompleted", "presentDrawable:". Copies at most size - 1
 * bytes and a NUL; answers the whole length. */
__attribute__((visibility("default"))) size_t zrmtl_events(char* out, size_t size);
__attribute__((visibility("default"))) void zrmtl_clear_events(void);

/* Waits until every command buffer committed so far has completed (its passes drawn,
 * its drawables presented and its objects released). */
__attribute__((visibility("default"))) void zrmtl_wait_idle(void);

/* The software GPU's workers: n, or as many as the processors this process may use
 * when n is 0 (its own base::SetUsableCPUs, which the library keeps apart from the
 * program's). */
__attribute__((visibility("default"))) void zrmtl_set_workers(int n);

/* Counters since the process started: "source_libraries" (compile requests),
 * "data_libraries" (libraries made from data), "pipelines", "specialized_pipelines"
 * (pipeline states made, of which specialised), "specialized_functions",
 * "textures", "texture_fills", "buffers", "buffers_with_bytes", "samplers", "queues", "command_buffers",
 * "render_passes", "draws", "commits", and "held" (specialised
 * builds waiting on the script's hold right now). */
__attribute__((visibility("default"))) long zrmtl_count(const char* what);

/* Registers, in this library's software GPU, the C++ version of an effect library
 * (an mtlsw::EffectFn, standin/Metal/effect.hpp) or the "shader_ps" fragment function
 * of an effect's complete library (an mtlsw::FragmentFn), under the lower-case
 * hexadecimal SHA-256 of the whole library text. Libraries compiled afterwards from
 * that text run it. */
__attribute__((visibility("default"))) void zrmtl_register_effect(const char* digest, void* fn);
__attribute__((visibility("default"))) void zrmtl_register_shader(const char* digest, void* fn);

/* The stand-in's own library format, which newLibraryWithData:error: accepts: this
 * magic line, then the SHA-256 (64 lower-case hexadecimal digits) of the shader text the
 * library was built from and a line feed. */
#define ZRMTL_LIBRARY_MAGIC "ZRMTLLIB 1\n"

#ifdef __cplusplus
}
#endif
