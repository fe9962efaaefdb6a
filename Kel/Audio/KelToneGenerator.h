// KelToneGenerator: renders DTMF key tones into blocks of 16-bit samples from
// a queue of tones (a key for a number of frames, or until stopped). The two
// oscillator phases carry across calls so consecutive blocks join without
// clicks. Shared between the thread that queues and the audio thread.
#ifndef KEL_AUDIO_KELTONEGENERATOR_H
#define KEL_AUDIO_KELTONEGENERATOR_H

#include "Kel/Os/KelAllocator.h"
#include "Kel/Os/KelMutex.h"
#include "Kel/Utils/KelDeque.h"
#include "Kel/Utils/KelTypes.h"

struct KelTonesToPlay {
    char key;
    KelUint remaining;  // frames; 0xFFFFFFFF for a continuous tone
    KelUint elapsed;
    KelBool continuous;
};

KelTonesToPlay *KelTonesToPlayConstructCopy(KelTonesToPlay *t, const KelTonesToPlay *other);
KelTonesToPlay *KelTonesToPlayAssign(KelTonesToPlay *t, const KelTonesToPlay *other);
// Compares key and continuous only.
KelBool KelTonesToPlayEqual(const KelTonesToPlay *a, const KelTonesToPlay *b);
inline void KelTonesToPlayDestruct(KelTonesToPlay *) {}
void KelTonesToPlaySwap(KelTonesToPlay *a, KelTonesToPlay *b);
KEL_ELEMENT_TRAITS(KelTonesToPlay);

using KelDeque_KelTonesToPlay = KelDeque<KelTonesToPlay>;

inline constexpr KelUint kelToneContinuous = 0xFFFFFFFFu;

struct KelToneGenerator {
    KelBool playing;
    KelTonesToPlay *current;  // the queue's front while a tone renders, else null
    KelDeque_KelTonesToPlay queue;
    KelUint lowPhase;  // 2^32 is one period
    KelUint lowIncrement;
    KelUint highPhase;
    KelUint highIncrement;
    KelMutex mutex;
};

KelToneGenerator *KelToneGeneratorConstruct(KelToneGenerator *g, KelAllocator *allocator);
void KelToneGeneratorDestruct(KelToneGenerator *g);
// Queues key for durationMs × (rate / 1000) frames.
void KelToneGeneratorPlayTone(KelToneGenerator *g, char key, KelUint durationMs, KelUint sampleRate);
// Queues key until StopTone.
void KelToneGeneratorStartTone(KelToneGenerator *g, char key);
void KelToneGeneratorStopTone(KelToneGenerator *g);
KelBool KelToneGeneratorIsPlaying(KelToneGenerator *g);
// Renders frames frames into out (all channels alike); a tone that ends in
// the block is followed by silence. False, out untouched, when nothing plays
// or the rate is 0.
KelBool KelToneGeneratorGetTone(KelToneGenerator *g, KelInt16 *out, KelUint frames, KelUint sampleRate,
                                KelUint channels);
// '0'..'9' -> 0..9, A-D (either case) -> 10..13, '*' -> 14, '#' -> 15, else -1.
KelInt KelToneGeneratorPlayToneIndex(char key);
KelUint KelToneGeneratorFrequencyToPhaseIncrement(KelUint frequency, KelUint sampleRate);
// About 32767 sin(2 pi x / 65536), within 2.5.
KelInt16 KelToneGeneratorSin6pShort(KelInt16 x);

extern const KelUint lowDigitFrequency[16];
extern const KelUint highDigitFrequency[16];

#endif
