/* C interface of the platform's on-device language-model framework as libzrnative
 * binds it at run time: every function is looked up by name, none is linked. */
#ifndef ZR_FOUNDATION_MODELS_H
#define ZR_FOUNDATION_MODELS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
  FMAvailable = 0,
  FMUnavailable = 1,
};

/* Why the default model is unavailable. Later platform versions may report
 * further reasons with other values. */
enum {
  FMUnavailableReasonDeviceNotEligible = 1,
  FMUnavailableReasonAppleIntelligenceNotEnabled = 2,
  FMUnavailableReasonModelNotReady = 3,
};

enum {
  FMErrorDomainCancellation = 1, /* the task was cancelled */
  FMErrorDomainGeneration = 2,   /* a generation error; code is its case */
  FMErrorDomainOther = 3,        /* any other error */
};

/* Cases of the generation error; later platform versions may add more. */
enum {
  FMGenerationErrorExceededContextWindowSize = 1,
  FMGenerationErrorAssetsUnavailable = 2,
  FMGenerationErrorGuardrailViolation = 3,
  FMGenerationErrorUnsupportedGuide = 4,
  FMGenerationErrorUnsupportedLanguageOrLocale = 5,
  FMGenerationErrorDecodingFailure = 6,
  FMGenerationErrorRateLimited = 7,
  FMGenerationErrorConcurrentRequests = 8,
  FMGenerationErrorRefusal = 9,
};

typedef struct FMError {
  int32_t domain;
  int32_t code;                     /* the generation error's case, else 0 */
  const char* localizedDescription; /* owned by the stream; valid until it is released */
} FMError;

typedef struct FMGenerationOptions {
  double temperature;
  int64_t maximumResponseTokens;
} FMGenerationOptions;

typedef struct FMLanguageModelSession FMLanguageModelSession;
typedef struct FMResponseStream FMResponseStream;

/* Availability of the default system language model: FMAvailable, or FMUnavailable
 * with the reason stored at *reason. Asked anew on every call. */
int32_t FMSystemLanguageModelDefaultAvailability(int32_t* reason);

/* A session on the default model with no tools and the given instructions. */
FMLanguageModelSession* FMLanguageModelSessionCreate(const char* instructions);
void FMLanguageModelSessionRelease(FMLanguageModelSession* session);

/* Starts streaming the response to prompt. */
FMResponseStream* FMLanguageModelSessionStreamResponse(FMLanguageModelSession* session, const char* prompt,
                                                       const FMGenerationOptions* options);

/* Waits for the next snapshot. 1: *content is the whole text generated so far
 * (owned by the stream, valid until the next call); 0: the stream ended normally;
 * -1: the stream threw and *error says why. */
int32_t FMResponseStreamNext(FMResponseStream* stream, const char** content, FMError* error);

/* Requests cancellation; callable from any thread while the stream exists. The
 * stream then ends at its own discretion, normally with a cancellation error. */
void FMResponseStreamCancel(FMResponseStream* stream);
void FMResponseStreamRelease(FMResponseStream* stream);

#ifdef __cplusplus
}
#endif

#endif
