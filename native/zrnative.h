/* C interface of libzrnative: on-device language-model and translation jobs that
 * the application starts, polls and releases. Texts are NUL-terminated UTF-8 and
 * copied during the call; texts handed out are freed with zr_free. Job states:
 * 0 running, 1 done, 2 failed, -1 no such job. Every function may be called from
 * any thread. */
#ifndef ZRNATIVE_H
#define ZRNATIVE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ZR_API __attribute__((visibility("default")))

/* 0 available, 1 device not eligible, 2 intelligence features off, 3 model not
 * ready, 4 unavailable for another reason, 5 system older than required. */
ZR_API int32_t zr_model_status(void);
ZR_API uint64_t zr_model_start(const char* instructions, const char* prompt, int32_t max_tokens);
/* Ends done with "0" (installed), "1" (supported, not downloaded) or "2" (unsupported). */
ZR_API uint64_t zr_translate_status_start(const char* source, const char* target);
ZR_API uint64_t zr_translate_start(const char* source, const char* target, const char* text);
/* The job's state; for a known job *text receives a copy of its current text. */
ZR_API int32_t zr_poll(uint64_t id, char** text);
ZR_API void zr_free(char* text);
/* Forgets the job and cancels its work. */
ZR_API void zr_release(uint64_t id);

#ifdef __cplusplus
}
#endif

#endif
