/* Test controls of the speech stand-in (libAVFoundation.so). The classes themselves
 * (AVSpeechSynthesizer, AVSpeechUtterance, AVSpeechSynthesisVoice) are reached through
 * the Objective-C runtime.
 *
 * Speech is synthesised by espeak-ng into memory and never played: each utterance
 * handed to a synthesizer is recorded with its voice, how many samples were made and
 * whether it was cut off. "Playback" takes the audio's own duration (divided by the
 * rate below), so an utterance is being spoken for as long as a speaker would need. */
#ifndef ZR_STANDIN_AVFOUNDATION_H
#define ZR_STANDIN_AVFOUNDATION_H

#include <stddef.h>
#include <stdint.h>

#define ZR_AV_EXPORT __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
  const char* text;  /* UTF-8; valid until the next zrav_reset */
  const char* voice; /* the voice's identifier ("gmw/en-US"), "" for the default voice */
  uint64_t samples;  /* audio samples synthesised so far */
  int cut_off;       /* stopped before its end (also when stopped before it began) */
  int finished;      /* spoken to the end or cut off */
} zrav_utterance;

/* Forgets the recorded utterances (speech under way goes on, unrecorded). */
ZR_AV_EXPORT void zrav_reset(void);
/* Playback speed: 1 is real time (the default), 10 ten times faster, 0 or less no
 * waiting at all. */
ZR_AV_EXPORT void zrav_set_rate(double rate);
/* Utterances handed to any synthesizer since the last reset, in order. */
ZR_AV_EXPORT size_t zrav_utterance_count(void);
/* Copies the n-th record; 0 past the end. */
ZR_AV_EXPORT int zrav_utterance_at(size_t n, zrav_utterance* out);
/* Waits until no synthesizer has anything queued or under way; 1 when that came
 * within the time, else 0. */
ZR_AV_EXPORT int zrav_wait_idle(double seconds);
/* Synthesizers created in this process. */
ZR_AV_EXPORT size_t zrav_synthesizers(void);
/* The sample rate of the synthesised audio; 0 when the speech engine failed to start. */
ZR_AV_EXPORT int zrav_sample_rate(void);

#ifdef __cplusplus
}
#endif

#endif
