/* Test controls of the natural-language stand-in (libNaturalLanguage.so). The classes
 * themselves are reached through the Objective-C runtime. */
#ifndef ZR_STANDIN_NATURALLANGUAGE_H
#define ZR_STANDIN_NATURALLANGUAGE_H

#include <stdint.h>

#define ZR_NL_EXPORT __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

/* Makes every tokenizer answer this range (UTF-16 units) for any index, as a platform
 * tokenizer with other rules might. */
ZR_NL_EXPORT void zrnl_force_range(uint64_t location, uint64_t length);
/* Back to ICU's word boundaries. */
ZR_NL_EXPORT void zrnl_clear_range(void);

#ifdef __cplusplus
}
#endif

#endif
