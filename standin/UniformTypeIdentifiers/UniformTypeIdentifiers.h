/* Test controls of the UniformTypeIdentifiers stand-in (libUniformTypeIdentifiers.so). */
#ifndef ZR_STANDIN_UNIFORMTYPEIDENTIFIERS_H
#define ZR_STANDIN_UNIFORMTYPEIDENTIFIERS_H

#ifdef __cplusplus
extern "C" {
#endif

/* How many times UTType was asked for a type (typeWithMIMEType:, typeWithIdentifier:,
 * typeWithFilenameExtension:) since the process started. */
__attribute__((visibility("default"))) long zrut_queries(void);

#ifdef __cplusplus
}
#endif

#endif
