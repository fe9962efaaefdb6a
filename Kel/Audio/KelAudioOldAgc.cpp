/*
 * Brings mono or stereo 16-bit frames towards a target level in fixed-point arithmetic.
 * KelAudioOldAgcAdjustVolume cuts a frame into sub-frames of about 10 ms; ExecuteSubFrame updates
 * the level estimates and picks a gain factor per sample time, and Scale applies it and limits
 * what would clip. The limiter ramps down before a peak, so it may rewrite samples already scaled;
 * the frame is therefore put out delayLength samples late. Levels are in Q16, gains and ratios in
 * Q23, steps and weights in Q30.
 */
#include "Kel/Audio/KelAudioOldAgc.h"

#include <cmath>
#include <cstring>

#include "Kel/Audio/KelAudioCommon.h"
#include "Kel/Audio/KelAudioMixer.h"
#include "Kel/Os/KelLog.h"

namespace {

constexpr KelInt64 kOne23 = KelInt64{1} << 23;
constexpr KelInt64 kOne30 = KelInt64{1} << 30;
constexpr KelInt64 kMaxGain = 838860800;  // 100.0, +40 dB
// The square root of 10, or 10 dB, in Q16; it keeps the speech and noise estimates above 0.
constexpr KelInt64 kLevelFloor = 207243;  // 3.16

constexpr KelUint sampleRates[8] = {48000, 44100, 32000, 24000, 22050, 16000, 11025, 8000};
constexpr KelInt subFrameSize[8] = {480, 440, 320, 240, 220, 160, 110, 80};
// Ratios from 0 to 8 dB in steps of 0.5 dB, in Q23.
constexpr KelInt64 distanceToTargetIndex[17] = {8388608,  8885667,  9412178,  9969877,  10560628, 11186393,
                                                11849228, 12551337, 13295046, 14082829, 14917285, 15801193,
                                                16737471, 17729230, 18779752, 19892526, 21071235};

struct Tables {
    KelInt64 gainTable[8][17];
    KelInt64 smallestStep[8];
    KelInt64 targetLevelLinear[91];
    Tables() {
        for (int r = 0; r < 8; ++r) {
            for (int k = 0; k <= 16; ++k) {
                // Entry k multiplies the gain once per sample time and adds up to 40 x (k / 16)^3
                // dB per second: 40 for k = 16 and 5 for k = 8, which is also the rate of
                // smallestStep.
                const double e = std::pow(k / 16.0, 3.0) / sampleRates[r];
                gainTable[r][k] = std::llround(static_cast<double>(kOne30) * std::pow(100.0, e));
            }
            smallestStep[r] =
                std::llround(static_cast<double>(kOne30) * std::pow(10.0, 5.0 / (20.0 * sampleRates[r])));
        }
        for (int i = 0; i <= 90; ++i) {
            // Decibels to a Q16 amplitude: level 60 becomes 1000.0.
            targetLevelLinear[i] = std::llround(65536.0 * std::pow(10.0, i / 20.0));
        }
    }
};

// Built once on first use; KelAudioOldAgcInitialize calls it, so the powers are not computed while
// audio runs.
const Tables &T() {
    static const Tables tables;
    return tables;
}

struct Lock {
    KelMutex *m;
    explicit Lock(KelMutex *mutex) : m(mutex) { KelMutexLock(m); }
    ~Lock() { KelMutexUnlock(m); }
};

// The weight pairs passed in add up to 2^30, so the result lies between x and t.
inline KelInt64 Mix(KelInt64 w1, KelInt64 x, KelInt64 w2, KelInt64 t) { return (w1 * x + w2 * t) >> 30; }

KelUint64 Sqrt64(KelUint64 v) {
    if (v == 0) {
        return 0;
    }
    KelUint64 x = static_cast<KelUint64>(std::sqrt(static_cast<double>(v)));
    // The double can round either way for large values, so the two loops settle on the exact
    // integer root, rounded down.
    while (x * x > v) {
        --x;
    }
    while ((x + 1) * (x + 1) <= v) {
        ++x;
    }
    return x;
}

inline KelInt16 Saturate16(KelInt64 v) {
    return static_cast<KelInt16>(v < -32768 ? -32768 : (v > 32767 ? 32767 : v));
}

// The correction (Q23) of frame k of a sub-frame whose frames startPos to
// stopPos clipped; k < 0 are the frames before the sub-frame.
KelInt64 GainAt(const KelAudioOldAgc *agc, KelInt k, KelInt startPos, KelInt stopPos, KelInt64 minGain) {
    const KelInt sl = agc->smoothLength;
    const KelInt64 *curve = agc->rampTable;
    if (k >= startPos && k <= stopPos) {
        return minGain;
    }
    // Mirrors the curve in front of the peak: the frame just before it uses entry sl - 2, and sl -
    // 1 frames ahead it is entry 0.
    if (k < startPos) {
        const KelInt j = startPos - k;
        return j <= sl - 1 ? minGain + (((kOne23 - minGain) * (kOne23 - curve[sl - 1 - j])) >> 23) : kOne23;
    }
    const KelInt j = k - stopPos;
    return j < sl ? minGain + (((kOne23 - minGain) * curve[j]) >> 23) : kOne23;
}

// Scales one sub-frame sample by sample with the gain moving by factor per
// frame; frames that would clip are limited with ramps on both sides.
void Scale(KelAudioOldAgc *agc, KelInt16 *samples, KelInt length, KelInt64 factor, KelInt16 *before) {
    const KelInt ch = agc->numChan;
    const KelInt frames = length / ch;
    // The last sub-frame also takes the frame's remainder and can be almost twice 480 stereo
    // frames long.
    KelInt64 kept[2 * 2 * 480];
    KelInt64 minGain = kOne23;
    KelInt startPos = -1;
    KelInt stopPos = -1;
    for (KelInt k = 0; k < frames; ++k) {
        KelInt64 gain = (agc->gain * factor) >> 30;
        gain = gain > kMaxGain ? kMaxGain : (gain < 1 ? 1 : gain);
        agc->gain = gain;
        for (KelInt c = 0; c < ch; ++c) {
            const KelInt i = k * ch + c;
            const KelInt64 p = samples[i] * gain;
            const KelInt64 a = p < 0 ? -p : p;
            kept[i] = p / kOne23;
            if (a > agc->clipLevel) {
                // The gain that brings this sample down to 32767; the smallest one serves the
                // whole passage. A sample of 20000 at gain 2 is 40000, so g is about 0.819.
                const KelInt64 g = (agc->clipLevel << 23) / a;
                minGain = g < minGain ? g : minGain;
                if (startPos < 0) {
                    startPos = k;
                }
                stopPos = k;
                samples[i] = p < 0 ? -32767 : 32767;
            } else {
                samples[i] = static_cast<KelInt16>(kept[i]);
            }
        }
    }
    if (startPos < 0) {
        return;
    }
    KelInt64 adjustGain[2 * 2 * 480];
    KelAudioOldAgcGainAdjust(agc, adjustGain, frames, startPos, stopPos, minGain);
    // Works from kept, which holds the scaled values before clipping, so the limited passage keeps
    // its shape.
    for (KelInt k = 0; k < frames; ++k) {
        for (KelInt c = 0; c < ch; ++c) {
            const KelInt i = k * ch + c;
            samples[i] = Saturate16((kept[i] * adjustGain[k]) / kOne23);
        }
    }
    // The fall starts in samples processed before this sub-frame.
    const KelInt reach = agc->smoothLength - 1 - startPos;
    const KelInt framesBefore = agc->delayLength / ch;
    const KelInt tail = reach < framesBefore ? reach : framesBefore;
    if (tail > 0) {
        KelAudioOldAgcGainAdjustEnd(agc, before + agc->delayLength - tail * ch, tail, startPos, minGain);
    }
    // Carries on from the point the ramp has reached, so the next sub-frame starts without a jump.
    agc->gain = (agc->gain * adjustGain[frames - 1]) >> 23;
    if (agc->gain < 1) {
        agc->gain = 1;
    }
}

void ExecuteSubFrame(KelAudioOldAgc *agc, KelInt16 *samples, KelInt length, KelInt flag, KelInt16 *before) {
    // A negative flag applies the present gain and leaves all estimates untouched.
    if (flag < 0) {
        Scale(agc, samples, length, kOne30, before);
        return;
    }
    const KelInt ch = agc->numChan;
    const KelInt frames = length / ch;
    KelUint64 sum = 0;
    for (KelInt k = 0; k < frames; ++k) {
        const KelInt64 s = samples[k * ch];
        sum += static_cast<KelUint64>(s * s);
    }
    if (sum == 0 || frames == 0) {
        if (agc->subFrameCounter < 20) {
            ++agc->subFrameCounter;
        }
        return;
    }
    // Root mean square of the first channel in Q16: the shift by 32 before the root becomes 16
    // after it. The mean is at most 2^30, so the shifted value fits in 64 bits.
    const KelInt64 t = static_cast<KelInt64>(Sqrt64((sum / static_cast<KelUint64>(frames)) << 32));
    const bool steady = agc->subFrameCounter >= 20;
    KelInt64 &A = agc->slowLevel, &B = agc->mediumLevel, &C = agc->fastLevel, &D = agc->floorLevel;
    KelInt64 &E = agc->noiseLevel, &F = agc->speechLevel;
    // The first 20 sub-frames use mostly larger weights so the estimates settle soon. Later the
    // floor level falls by 0.5% of the distance but rises by only 0.005%, so it clings to the
    // quiet passages.
    if (!steady) {
        A = (A + t) / 2;
        B = (B + t) / 2;
        C = (C + t) / 2;
        D = D >= t ? Mix(1052266988, D, 21474836, t) : Mix(1055488213, D, 18253611, t);
    } else {
        A = A >= t ? Mix(1055488213, A, 18253611, t) : Mix(1052266988, A, 21474836, t);
        B = B >= t ? Mix(1046898278, B, 26843546, t) : Mix(1025423442, B, 48318382, t);
        C = C >= t ? Mix(966367642, C, 107374182, t) : (C + t) / 2;
        D = D >= t ? Mix(1068373115, D, 5368709, t) : Mix(1073688137, D, 53687, t);
    }
    if (D < 655360) {
        D = 655360;
    }
    const KelInt64 floorRef = A > D ? A : D;
    // Speech needs the flag, a medium level about 9% above the background and a loudness over the
    // threshold.
    agc->adapting = flag == 1 && B > ((agc->speechMargin * floorRef) >> 30) && t > agc->speechThreshold;
    if (flag == 0 || t < E) {
        if (steady) {
            // A rise counts at most twice the old estimate, so a sudden loud sound moves it by no
            // more than 0.005%.
            E = E >= t ? Mix(1072668082, E, 1073742, t) : Mix(1073688137, E, 53687, t < 2 * E ? t : 2 * E);
        } else {
            E = E >= t ? (E + t) / 2 : Mix(1072668082, E, 1073742, t);
        }
        if (E < kLevelFloor) {
            E = kLevelFloor;
        }
    }
    if (agc->adapting) {
        const KelInt64 R = agc->distance;
        // Within about 3 dB of the target, from 0.708 to 1.412. Outside it the speech level moves
        // by 15% in the direction that brings the distance back to 1, and slowly in the other.
        const bool near = R > 5939133 && R < 11844715;
        if (steady) {
            if (near) {
                F = F >= C ? Mix(1066225631, F, 7516193, C) : Mix(993211187, F, 80530637, C);
            } else if (R >= 11844715) {
                F = F >= C ? Mix(912680550, F, 161061274, C) : Mix(1072668082, F, 1073742, C);
            } else {
                F = F >= C ? Mix(1072668082, F, 1073742, C) : Mix(912680550, F, 161061274, C);
            }
        } else {
            if (near) {
                F = Mix(1020054733, F, 53687091, C);
            } else if (R >= 11844715) {
                F = F >= C ? Mix(912680550, F, 161061274, C) : Mix(966367642, F, 107374182, C);
            } else {
                F = F >= C ? Mix(966367642, F, 107374182, C) : Mix(912680550, F, 161061274, C);
            }
        }
        if (F < kLevelFloor) {
            F = kLevelFloor;
        }
        // The amplified speech level over the target, in Q23; 1.0 means on target.
        agc->distance = agc->gain * F / agc->target;
    }
    if (!agc->started) {
        agc->started = true;
    } else if (agc->distance > 0) {
        const KelInt64 R = agc->distance;
        // Folds ratios below 1 upwards so that both directions share one table. A distance of 0.5
        // becomes 2.0, which falls in row 12 and gives about 17 dB per second.
        const KelInt64 x = R >= kOne23 ? R : (kOne23 * kOne23) / R;
        KelInt64 step;
        if (x >= distanceToTargetIndex[16]) {
            step = T().gainTable[agc->rateIndex][16];
        } else {
            KelInt k = 0;
            while (k < 15 && x >= distanceToTargetIndex[k + 1]) {
                ++k;
            }
            step = T().gainTable[agc->rateIndex][k];
            if (step < agc->smallestStep) {
                step = agc->smallestStep;
            }
        }
        agc->upStep = step;
        // The reciprocal in Q30, so the gain falls as fast as it rises.
        agc->downStep = (KelInt64{1} << 60) / step;
    }
    KelInt64 factor;
    // The gain falls when amplified speech reaches the target or amplified noise passes about 316;
    // it rises only while speech is being adapted to, and otherwise holds.
    if (((agc->gain * F) >> 23) >= agc->target || ((agc->gain * E) >> 23) >= agc->noiseLimit) {
        factor = agc->downStep;
    } else {
        factor = agc->upStep;
        if (factor > kOne30 && !agc->adapting) {
            factor = kOne30;
        }
    }
    if (agc->subFrameCounter < 20) {
        ++agc->subFrameCounter;
    }
    Scale(agc, samples, length, factor, before);
}

}  // namespace

// Changes nothing until all checks have passed. It keeps the mutex, the on and mute states and
// targetLevel, which must be set beforehand, and it takes no lock itself.
KelAudioOldAgc *KelAudioOldAgcInitialize(KelAudioOldAgc *agc, KelUint sampleRate, KelInt channels,
                                         KelInt frameLength) {
    KelInt r = -1;
    for (KelInt i = 0; i < 8; ++i) {
        if (sampleRates[i] == sampleRate) {
            r = i;
        }
    }
    if (r < 0) {
        KEL_LOG_DEBUG(kelAudioOldAgcLogCategory, "Sampling Frequency Was Not Supported");
        return nullptr;
    }
    if (channels != 1 && channels != 2) {
        KEL_LOG_DEBUG(kelAudioOldAgcLogCategory, "Channel count %d is not supported", channels);
        return nullptr;
    }
    const KelInt sfl = subFrameSize[r] * channels;
    KelInt smooth = 0;
    const KelInt64 *ramp = KelAudioEnhMixerRampTable(sampleRate, &smooth);
    // Never longer than a sub-frame, so the samples before a later sub-frame all belong to the one
    // in front of it.
    const KelInt delay = sfl < smooth * channels ? sfl : smooth * channels;
    // The frame must fill the delay line at its end, and KelAudioOldAgcUpdateVadInfo stores one
    // flag more than there are sub-frames.
    if (frameLength < delay || frameLength / sfl > kelAudioOldAgcMaxFlags - 1) {
        KEL_LOG_DEBUG(kelAudioOldAgcLogCategory, "Frame length %d is not supported", frameLength);
        return nullptr;
    }
    agc->rateIndex = r;
    agc->sampleRate = sampleRate;
    agc->numChan = channels;
    agc->frameLength = frameLength;
    agc->subFrameLength = sfl;
    agc->numberOfSubFrames = frameLength / sfl;
    agc->subFrameCounter = 0;
    agc->started = false;
    agc->adapting = false;
    agc->target = T().targetLevelLinear[agc->targetLevel];
    agc->speechMargin = 1170576685;
    agc->floorLevel = 200 * 65536;
    agc->gain = kOne23;
    agc->upStep = T().gainTable[r][16];
    agc->downStep = (KelInt64{1} << 60) / agc->upStep;
    agc->slowLevel = agc->mediumLevel = agc->fastLevel = agc->speechLevel = 200 * 65536;
    agc->distance = 838861;
    agc->clipLevel = KelInt64{32767} << 23;
    agc->speechThreshold = 250 * 65536;
    agc->noiseLevel = 2000 * 65536;
    agc->noiseLimit = 20724303;
    for (KelInt &f : agc->voicedFlags) {
        f = 1;
    }
    agc->smallestStep = T().smallestStep[r];
    agc->currentSubFrame = 0;
    agc->previousSubFrame = nullptr;
    std::memset(agc->delayLine, 0, sizeof agc->delayLine);
    agc->delayLength = delay;
    agc->smoothLength = smooth;
    agc->rampTable = ramp;
    return agc;
}

KelAudioOldAgc *KelAudioOldAgcConstruct(KelAudioOldAgc *agc, KelUint sampleRate, KelInt channels,
                                        KelInt frameLength, KelInt targetLevel) {
    if (KelMutexConstruct(&agc->mutex) == nullptr) {
        return nullptr;
    }
    agc->enabled = false;
    agc->muted = false;
    agc->targetLevel = targetLevel < 40 ? 40 : (targetLevel > 90 ? 90 : targetLevel);
    if (KelAudioOldAgcInitialize(agc, sampleRate, channels, frameLength) == nullptr) {
        KelMutexDestruct(&agc->mutex);
        return nullptr;
    }
    return agc;
}

void KelAudioOldAgcDestruct(KelAudioOldAgc *agc) { KelMutexDestruct(&agc->mutex); }

void KelAudioOldAgcReset(KelAudioOldAgc *agc) {
    if (agc == nullptr) {
        return;
    }
    Lock lock(&agc->mutex);
    KelAudioOldAgcInitialize(agc, agc->sampleRate, agc->numChan, agc->frameLength);
}

void KelAudioOldAgcEnable(KelAudioOldAgc *agc) {
    if (agc != nullptr) {
        Lock lock(&agc->mutex);
        agc->enabled = true;
    }
}

void KelAudioOldAgcDisable(KelAudioOldAgc *agc) {
    if (agc != nullptr) {
        Lock lock(&agc->mutex);
        agc->enabled = false;
    }
}

KelBool KelAudioOldAgcIsAgcEnabled(KelAudioOldAgc *agc) {
    if (agc == nullptr) {
        return false;
    }
    Lock lock(&agc->mutex);
    return agc->enabled;
}

void KelAudioOldAgcSetAudioMuting(KelAudioOldAgc *agc) {
    if (agc != nullptr) {
        Lock lock(&agc->mutex);
        agc->muted = true;
    }
}

void KelAudioOldAgcSetAudioUnmuting(KelAudioOldAgc *agc) {
    if (agc != nullptr) {
        Lock lock(&agc->mutex);
        agc->muted = false;
    }
}

void KelAudioOldAgcUpdateVadInfo(KelAudioOldAgc *agc, const KelInt *flags) {
    if (agc == nullptr) {
        return;
    }
    Lock lock(&agc->mutex);
    // flags must hold one value more than the number of whole sub-frames; the values stay in force
    // until the next update.
    const KelInt n = agc->numberOfSubFrames + 1;
    for (KelInt i = 0; i < n && i < kelAudioOldAgcMaxFlags; ++i) {
        agc->voicedFlags[i] = flags[i];
    }
}

void KelAudioOldAgcAdjustVolume(KelAudioOldAgc *agc, KelInt16 *samples) {
    Lock lock(&agc->mutex);
    if (!agc->enabled) {
        return;
    }
    const KelInt count = agc->numberOfSubFrames > 0 ? agc->numberOfSubFrames : 1;
    const KelInt sfl = agc->subFrameLength;
    for (KelInt i = 0; i < count; ++i) {
        agc->currentSubFrame = i;
        const KelInt start = i * sfl;
        // The last sub-frame takes the remainder: a mono frame of 441 at 11025 Hz splits into 110,
        // 110, 110 and 111.
        const KelInt length = (i == count - 1) ? agc->frameLength - start : sfl;
        KelInt16 *before = i == 0 ? agc->delayLine : samples + start - agc->delayLength;
        ExecuteSubFrame(agc, samples + start, length, agc->voicedFlags[i], before);
        agc->previousSubFrame = samples + start;
    }
    const KelInt d = agc->delayLength;
    const KelInt n = agc->frameLength;
    // Comes after all sub-frames, whose ramps may still change the delay line. The tail is saved
    // before the move overwrites it, and the old delay line goes out before it is replaced.
    KelInt16 kept[kelAudioOldAgcMaxDelay];
    std::memcpy(kept, samples + n - d, sizeof(KelInt16) * d);
    std::memmove(samples + d, samples, sizeof(KelInt16) * (n - d));
    std::memcpy(samples, agc->delayLine, sizeof(KelInt16) * d);
    std::memcpy(agc->delayLine, kept, sizeof(KelInt16) * d);
}

void KelAudioOldAgcGainAdjust(const KelAudioOldAgc *agc, KelInt64 *adjustGain, KelInt frames, KelInt startPos,
                              KelInt stopPos, KelInt64 minGain) {
    KEL_ASSERT(startPos >= 0 && startPos <= stopPos && stopPos < frames);
    for (KelInt k = 0; k < frames; ++k) {
        adjustGain[k] = GainAt(agc, k, startPos, stopPos, minGain);
    }
}

void KelAudioOldAgcGainAdjustEnd(const KelAudioOldAgc *agc, KelInt16 *samples, KelInt length, KelInt startPos,
                                 KelInt64 minGain) {
    KEL_ASSERT(length > 0 && agc->smoothLength >= length);
    const KelInt ch = agc->numChan;
    for (KelInt m = 1; m <= length; ++m) {
        // Walks back from the frame next to the sub-frame. With a peak at frame 3, m = 1 is 4
        // frames ahead of it, so the ramp joins the one inside the sub-frame.
        const KelInt64 g = GainAt(agc, -m, startPos, startPos, minGain);
        for (KelInt c = 0; c < ch; ++c) {
            KelInt16 *p = samples + (length - m) * ch + c;
            *p = Saturate16((*p * g) / kOne23);
        }
    }
}
