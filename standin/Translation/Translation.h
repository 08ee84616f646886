/* C interface of the platform's on-device translation framework as libzrnative
 * binds it at run time: every function is looked up by name, none is linked. */
#ifndef ZR_TRANSLATION_H
#define ZR_TRANSLATION_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Status of a language pair; later platform versions may report other values. */
enum {
  TRLanguageStatusInstalled = 0,
  TRLanguageStatusSupported = 1,
  TRLanguageStatusUnsupported = 2,
};

enum {
  TRErrorDomainCancellation = 1, /* the task was cancelled */
  TRErrorDomainTranslation = 2,  /* a translation error; code is its case */
  TRErrorDomainOther = 3,        /* any other error */
};

/* Cases of the translation error; later platform versions may add more. */
enum {
  TRTranslationErrorNotInstalled = 1,
  TRTranslationErrorUnsupportedSourceLanguage = 2,
  TRTranslationErrorUnsupportedTargetLanguage = 3,
  TRTranslationErrorUnsupportedLanguagePairing = 4,
  TRTranslationErrorUnableToIdentifyLanguage = 5,
  TRTranslationErrorNothingToTranslate = 6,
  TRTranslationErrorInternalError = 7,
};

typedef struct TRError {
  int32_t domain;
  int32_t code;                     /* the translation error's case, else 0 */
  const char* localizedDescription; /* owned by the session; valid until it is released */
} TRError;

typedef struct TRRequest {
  const char* sourceText;
  const char* clientIdentifier;
} TRRequest;

typedef struct TRResponse {
  const char* clientIdentifier; /* NULL when the response carries none */
  const char* targetText;
} TRResponse;

typedef struct TRTranslationSession TRTranslationSession;

/* Status of translating from source to target (language identifiers such as "en"
 * or "zh-Hans", taken unchecked). Blocks until the platform answers. */
int32_t TRLanguageAvailabilityStatus(const char* source, const char* target);

/* A session restricted to installed languages. */
TRTranslationSession* TRTranslationSessionCreateInstalled(const char* source, const char* target);

/* Translates one batch (count may be 0). 0: *responses holds *responseCount
 * responses in the platform's order, owned by the session until the next call or
 * its release; -1: the batch threw and *error says why. */
int32_t TRTranslationSessionTranslations(TRTranslationSession* session, const TRRequest* requests, size_t count,
                                         const TRResponse** responses, size_t* responseCount, TRError* error);

/* Requests cancellation; callable from any thread while the session exists. */
void TRTranslationSessionCancel(TRTranslationSession* session);
void TRTranslationSessionRelease(TRTranslationSession* session);

#ifdef __cplusplus
}
#endif

#endif
