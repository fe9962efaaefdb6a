// KelAudioEchoTrack: one side (loudspeaker or microphone) of the echo path
// estimation's signal history. A third-order high-pass filter, and the
// high-passed signal kept twice for cross-correlation: at the full rate S
// (1.6 s, with its first differences) and decimated to about 2000 Hz (3200
// samples, with 32-bit first differences). Samples are grouped by the
// decimation factor d; a frame's remainder is carried into the next one, so
// both histories always hold whole groups and their totals stay exactly d
// apart. Positions of a sample with global index j are pos - (total - j).
//
// The decimation factor is S / 2000 rounded to the nearest integer; the
// 2 kHz resampler is told an input rate of d x 2000, so it returns exactly
// one sample per group at every supported rate (for the 44.1 kHz family the
// decimated signal runs at S / d, within 10 % of 2000 Hz, which only scales
// the estimated delay slightly).
#ifndef KEL_AUDIO_KELAUDIOECHOTRACK_H
#define KEL_AUDIO_KELAUDIOECHOTRACK_H

#include "Kel/Audio/KelAudioResampler.h"
#include "Kel/Os/KelAllocator.h"
#include "Kel/Utils/KelTypes.h"

inline constexpr KelInt kelAudioEchoDsRate = 2000;
inline constexpr KelInt kelAudioEchoDsLength = 3200;
inline constexpr KelInt kelAudioEchoDsMoveAt = kelAudioEchoDsLength * 7 / 8;
inline constexpr KelInt kelAudioEchoMaxFactor = 24;  // 48000 Hz
// Groups appended per step, so a step never passes the end of the 2 kHz buffers.
inline constexpr KelInt kelAudioEchoMaxGroupsPerStep = kelAudioEchoDsLength - kelAudioEchoDsMoveAt;

struct KelAudioEchoTrack {
    KelUint sampleRate;
    KelInt factor;        // d
    KelInt fullLength;    // S x 1.6
    KelInt16 *full;       // high-passed signal at S
    KelInt16 *fullDiff;   // its first differences (16-bit wrap-around)
    KelInt16 *ds;         // decimated signal
    KelInt32 *dsDiff;     // its first differences
    KelInt fullPos;       // next write position
    KelInt dsPos;
    KelInt64 fullTotal;   // samples ever appended
    KelInt64 dsTotal;
    KelAudioResampler *resampler;
    KelInt16 carry[kelAudioEchoMaxFactor];
    KelInt carryCount;
    // High-pass filter: the last 4 inputs (newest first) and a ring of 4 outputs.
    float hpIn[4];
    float hpOut[4];
    KelInt hpPos;
    KelAllocator *allocator;
};

// Rates 8000 to 48000 Hz. Null (everything undone) on allocation failure.
KelAudioEchoTrack *KelAudioEchoTrackConstruct(KelAudioEchoTrack *t, KelUint sampleRate, KelAllocator *allocator);
void KelAudioEchoTrackDestruct(KelAudioEchoTrack *t);
// Clears both histories, the filter, the carry; positions to half their buffers.
void KelAudioEchoTrackReset(KelAudioEchoTrack *t);
// High-passes n samples into out (may equal in), rounded half away from
// zero and saturated to 16 bits; the filter state carries across calls.
void KelAudioEchoTrackHighPass(KelAudioEchoTrack *t, const KelInt16 *in, KelInt16 *out, KelInt n);
// Appends n high-passed samples to both histories (whole groups only; the
// rest is carried).
void KelAudioEchoTrackAppend(KelAudioEchoTrack *t, const KelInt16 *samples, KelInt n);

#endif
