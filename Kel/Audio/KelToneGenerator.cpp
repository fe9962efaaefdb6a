/*
 * Plays queued telephone keypad tones as the sum of two sine waves, one from each frequency table.
 * Callers queue tones, and KelToneGeneratorGetTone renders the front one block by block, keeping
 * its progress in the queue entry and its phases in the generator. The mutex guards the queue, the
 * current pointer and the playing flag, so queueing, stopping and rendering may run on different
 * threads.
 */
#include "Kel/Audio/KelToneGenerator.h"

#include <cstring>

const KelUint lowDigitFrequency[16] = {941, 697, 697, 697, 770, 770, 770, 852,
                                       852, 852, 697, 770, 852, 941, 941, 941};
const KelUint highDigitFrequency[16] = {1336, 1209, 1336, 1477, 1209, 1336, 1477, 1209,
                                        1336, 1477, 1633, 1633, 1633, 1633, 1209, 1477};

namespace {

struct Lock {
    KelMutex *m;
    explicit Lock(KelMutex *mutex) : m(mutex) { KelMutexLock(m); }
    ~Lock() { KelMutexUnlock(m); }
};

void Queue(KelToneGenerator *g, const KelTonesToPlay *tone) {
    Lock lock(&g->mutex);
    // Growth moves the ring, so the current tone is found again by position.
    const bool hadCurrent = g->current != nullptr;
    // If the push fails the tone is dropped and playing keeps its old value.
    if (KelDequePushBack(&g->queue, tone)) {
        g->playing = true;
    }
    if (hadCurrent) {
        g->current = KelDequeFront(&g->queue);
    }
}

}  // namespace

KelTonesToPlay *KelTonesToPlayConstructCopy(KelTonesToPlay *t, const KelTonesToPlay *other) {
    *t = *other;
    return t;
}

KelTonesToPlay *KelTonesToPlayAssign(KelTonesToPlay *t, const KelTonesToPlay *other) {
    *t = *other;
    return t;
}

KelBool KelTonesToPlayEqual(const KelTonesToPlay *a, const KelTonesToPlay *b) {
    // Progress is ignored: a half-played tone equals a fresh one with the same key and mode.
    return a->key == b->key && a->continuous == b->continuous;
}

void KelTonesToPlaySwap(KelTonesToPlay *a, KelTonesToPlay *b) {
    KelTonesToPlay t = *a;
    *a = *b;
    *b = t;
}

KelToneGenerator *KelToneGeneratorConstruct(KelToneGenerator *g, KelAllocator *allocator) {
    g->playing = false;
    g->current = nullptr;
    g->lowPhase = g->lowIncrement = g->highPhase = g->highIncrement = 0;
    if (KelDequeConstruct(&g->queue, allocator) == nullptr) {
        return nullptr;
    }
    if (KelMutexConstruct(&g->mutex) == nullptr) {
        KelDequeDestruct(&g->queue);
        return nullptr;
    }
    return g;
}

void KelToneGeneratorDestruct(KelToneGenerator *g) {
    KelDequeDestruct(&g->queue);
    KelMutexDestruct(&g->mutex);
}

void KelToneGeneratorPlayTone(KelToneGenerator *g, char key, KelUint durationMs, KelUint sampleRate) {
    // Length in samples per channel: 100 ms at 8000 Hz is 800. The rate is cut to whole kHz first,
    // so 11025 Hz counts 11 samples per ms.
    const KelTonesToPlay tone{key, durationMs * (sampleRate / 1000), 0, false};
    Queue(g, &tone);
}

void KelToneGeneratorStartTone(KelToneGenerator *g, char key) {
    // A continuous tone is refilled rather than popped, so tones queued behind it wait, and
    // KelToneGeneratorStopTone discards them too.
    const KelTonesToPlay tone{key, kelToneContinuous, 0, true};
    Queue(g, &tone);
}

void KelToneGeneratorStopTone(KelToneGenerator *g) {
    Lock lock(&g->mutex);
    g->playing = false;
    // It points into the queue, so it must not outlive the clearing.
    g->current = nullptr;
    KelDequeClear(&g->queue);
}

KelBool KelToneGeneratorIsPlaying(KelToneGenerator *g) {
    Lock lock(&g->mutex);
    return g->playing;
}

// The result indexes both frequency tables, so their order must match: '5' gives 5, hence 770 and
// 1336 Hz; 'A' gives 10, hence 697 and 1633 Hz.
KelInt KelToneGeneratorPlayToneIndex(char key) {
    if (key >= '0' && key <= '9') {
        return key - '0';
    }
    if (key >= 'A' && key <= 'D') {
        return 10 + (key - 'A');
    }
    if (key >= 'a' && key <= 'd') {
        return 10 + (key - 'a');
    }
    if (key == '*') {
        return 14;
    }
    if (key == '#') {
        return 15;
    }
    return -1;
}

KelUint KelToneGeneratorFrequencyToPhaseIncrement(KelUint frequency, KelUint sampleRate) {
    if (sampleRate == 0) {
        return 0;
    }
    // A full cycle is 2^32, so unsigned wraparound keeps the phase periodic. 1000 Hz at 8000 Hz
    // gives 2^29, which wraps after 8 samples.
    return static_cast<KelUint>((static_cast<KelInt64>(frequency) << 32) / static_cast<KelInt64>(sampleRate));
}

// Fixed-point sine: the 16-bit range of x is one cycle and 32767 stands for 1.0. It works on the
// magnitude and restores the sign at the end.
KelInt16 KelToneGeneratorSin6pShort(KelInt16 x) {
    const KelUint16 a = x < 0 ? static_cast<KelUint16>(-static_cast<KelInt32>(x)) : static_cast<KelUint16>(x);
    // Maps the half cycle to -1..1 around its peak: 8192 gives -16384, 16384 gives 0. The end
    // point uses -32767 because 2 * c * c would overflow for -32768.
    const KelInt32 c = (a & 0x7FFF) == 0 ? -32767
                                         : static_cast<KelInt16>(static_cast<KelUint16>((KelUint32{a} * 2) ^ 0x8000));
    const KelInt32 c2 = (2 * c * c + 0x8000) >> 16;
    const KelInt32 c3 = (2 * c * c2 + 0x8000) >> 16;
    const KelInt32 c5 = (2 * c2 * c3 + 0x8000) >> 16;
    // Odd polynomial for sin(pi*c/4) / sqrt(2). With h equal to that plus one half, h - h*h is a
    // quarter of cos(pi*c/2), the wanted sine.
    const KelInt32 p = (56 * c5 - 1870 * c3 + 18198 * c + 0x4000) & 0x7FFF8000;
    const KelUint32 q = 2u * static_cast<KelUint32>(p) + 0x40000000u;
    const KelInt32 hi = static_cast<KelInt32>(q) >> 16;
    const KelInt32 lo = static_cast<KelInt32>(q) >> 1;
    KelInt32 r = static_cast<KelInt32>(static_cast<KelUint32>(lo - hi * hi) * 8u + 0x8000u) >> 16;
    // At the peak the scaled result reaches 2^31 and turns negative: x = 16384 lands here and
    // yields 32767.
    if (r < 0) {
        r = 32767;
    }
    return x < 0 ? static_cast<KelInt16>(-r) : static_cast<KelInt16>(r);
}

KelBool KelToneGeneratorGetTone(KelToneGenerator *g, KelInt16 *out, KelUint frames, KelUint sampleRate,
                                KelUint channels) {
    Lock lock(&g->mutex);
    if (sampleRate == 0 || channels == 0) {
        return false;
    }
    if (g->current == nullptr) {
        if (KelDequeEmpty(&g->queue)) {
            return false;
        }
        // Each tone starts at phase 0, while later blocks of the same tone continue the wave
        // without a jump.
        g->lowPhase = 0;
        g->highPhase = 0;
    }
    // Re-read every call: queueing may have moved the ring.
    KelTonesToPlay *tone = KelDequeFront(&g->queue);
    g->current = tone;
    const KelInt index = KelToneGeneratorPlayToneIndex(tone->key);
    if (index >= 0) {
        g->lowIncrement = KelToneGeneratorFrequencyToPhaseIncrement(lowDigitFrequency[index], sampleRate);
        g->highIncrement = KelToneGeneratorFrequencyToPhaseIncrement(highDigitFrequency[index], sampleRate);
    } else {
        // An unknown key still takes up its duration, as silence.
        g->lowIncrement = g->highIncrement = g->lowPhase = g->highPhase = 0;
    }
    // A call renders from one tone only; the rest of the block is zeroed even if another tone is
    // waiting.
    const KelUint m = frames < tone->remaining ? frames : tone->remaining;
    tone->remaining -= m;
    const KelUint pad = frames - m;
    for (KelUint i = 0; i < m; ++i) {
        KelInt16 sample = 0;
        if (index >= 0) {
            const KelInt32 low = KelToneGeneratorSin6pShort(static_cast<KelInt16>(g->lowPhase >> 16));
            const KelInt32 high = KelToneGeneratorSin6pShort(static_cast<KelInt16>(g->highPhase >> 16));
            // The weights are about 0.196 and 0.247, making the high tone roughly 2 dB louder.
            // Peaks add up to about 14531, well within 16 bits.
            sample = static_cast<KelInt16>(((low * 12868) >> 16) + ((high * 16198) >> 16));
        }
        for (KelUint c = 0; c < channels; ++c) {
            out[static_cast<KelSizeT>(i) * channels + c] = sample;
        }
        g->lowPhase += g->lowIncrement;
        g->highPhase += g->highIncrement;
    }
    std::memset(out + static_cast<KelSizeT>(m) * channels, 0, sizeof(KelInt16) * pad * channels);
    tone->elapsed += m;
    if (tone->remaining == 0) {
        if (tone->continuous) {
            tone->remaining = kelToneContinuous;
        } else {
            KelDequePopFront(&g->queue);
            // Makes the next call start the following tone with fresh phases.
            g->current = nullptr;
        }
    }
    if (KelDequeEmpty(&g->queue)) {
        g->playing = false;
    }
    return true;
}
