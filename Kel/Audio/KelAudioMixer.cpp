/*
 * Mixes streams through a look-ahead limiter that lowers the gain smoothly around samples too
 * large for 16 bits. Each call is cut into sub-frames; a sub-frame that clips gets one lowest
 * gain, with a cosine ramp down before it and a ramp up after it. The ramp down may reach back
 * into earlier samples, so the output is delayed by one ramp length, and the ramp up may run on
 * into later sub-frames through the carried gains. The delay line and these gains persist between
 * calls, guarded by the mutex, and a change of format clears them. KelAudioMixer stands apart: it
 * has no state and simply saturates.
 */
#include "Kel/Audio/KelAudioMixer.h"

#include <cmath>
#include <cstring>

#include "Kel/Audio/KelAudioCommon.h"
#include "Kel/Os/KelLog.h"

namespace {

// The gain that stands for 1. Apply shifts by 23 bits, so this has to equal 1 << 23.
constexpr KelInt64 kScale = kelAudioMixerScaleFactor;

struct Row {
    KelUint rate;
    KelInt smoothLength;
};
// Ramp lengths are about 5 ms, the rate divided by 200 and rounded down: 11025 gives 55.
constexpr Row rows[] = {{8000, 40},   {11025, 55},  {16000, 80},  {22050, 110},
                        {24000, 120}, {32000, 160}, {44100, 220}, {48000, 240}};
constexpr KelInt rowCount = sizeof rows / sizeof rows[0];

struct RampTables {
    KelInt64 values[rowCount][240];
    RampTables() {
        for (KelInt r = 0; r < rowCount; ++r) {
            const KelInt n = rows[r].smoothLength;
            for (KelInt i = 0; i < n; ++i) {
                // Rises from 0 at i = 0 to exactly kScale at i = n - 1. Only the first n entries
                // of a row are set, so readers must stay below smoothLength.
                values[r][i] = std::llround(static_cast<double>(kScale) * (1.0 - std::cos(M_PI * i / (n - 1))) / 2.0);
            }
        }
    }
};

const RampTables &Ramps() {
    // Built on first use; the language makes the initialisation of a local static thread-safe.
    static const RampTables ramps;
    return ramps;
}

inline KelInt64 Apply(KelInt64 x, KelInt64 gain) {
    const KelInt64 p = x * gain;
    // Rounds toward zero for both signs. A plain shift would turn -1 at half gain into -1, while 1
    // becomes 0.
    return p < 0 ? (p + (kScale - 1)) >> 23 : p >> 23;
}

inline KelInt64 Saturate(KelInt64 v) { return v < -32768 ? -32768 : (v > 32767 ? 32767 : v); }

// The limiter over one call, for 16-bit (sum of streams) or 32-bit (one
// pre-summed stream) samples.
template <typename Sample, typename SumAt>
void Process(KelAudioEnhMixer *m, SumAt sumAt, Sample *output, KelUint n, Sample *delayLine,
             Sample **previousSubFrame) {
    const KelInt ch = static_cast<KelInt>(m->numberOfChannels);
    const KelInt sfl = m->subFrameLength;
    // The last sub-frame takes the remainder, so it can run to just under twice sfl; a call
    // shorter than sfl forms one short sub-frame.
    KelInt count = static_cast<KelInt>(n) / sfl;
    if (count < 1) {
        count = 1;
    }
    m->numberOfSubFrames = count;
    KelInt64 sums[kelAudioMixerMaxSubFrameSamples];
    KelInt64 local[kelAudioMixerGainSlots];
    for (KelInt j = 0; j < count; ++j) {
        m->currentSubFrame = j;
        const KelInt s0 = j * sfl;
        const KelInt len = (j == count - 1) ? static_cast<KelInt>(n) - s0 : sfl;
        const KelInt frames = len / ch;
        Sample *out = output + s0;
        for (KelInt i = 0; i < kelAudioMixerGainSlots; ++i) {
            local[i] = kScale;
        }
        KelInt64 minGain = kScale;
        KelInt firstClip = -1;
        KelInt lastClip = -1;
        KelInt pending = m->pendingGains;
        for (KelInt i = 0; i < len; ++i) {
            const KelInt k = i / ch;
            KelInt64 sum = sumAt(s0 + i);
            // Finishes the ramp up left by an earlier sub-frame. It acts before the clip test, so
            // a peak is judged at its already lowered level. Gains are counted per frame, hence
            // the step only at the last channel.
            if (pending > 0 && k < kelAudioMixerGainSlots) {
                sum = Apply(sum, m->carriedGains[k]);
                if (i % ch == ch - 1) {
                    --pending;
                }
            }
            sums[i] = sum;
            if (sum < -32768 || sum > 32767) {
                // The gain that brings this peak to full scale: a sum of 40000 gives 6871737,
                // about 0.819, and Apply then yields 32766. Both steps round toward zero, so the
                // peak cannot end above 32767.
                const KelInt64 g = (KelInt64{32767} << 23) / (sum < 0 ? -sum : sum);
                if (g < minGain) {
                    minGain = g;
                }
                if (firstClip < 0) {
                    firstClip = k;
                }
                lastClip = k;
            }
            // Final only if no gain is applied below; otherwise the sample is written again from
            // sums.
            out[i] = static_cast<Sample>(Saturate(sum));
        }
        const KelInt used = m->pendingGains - pending;
        m->pendingGains = pending;
        KelInt startPos = firstClip;
        KelInt stopPos = lastClip;
        // With several channels the whole sub-frame is held at minGain. If nothing clipped,
        // minGain is still kScale and all the gains work out as 1. The -1 covers a sub-frame
        // without one complete frame.
        if (ch > 1) {
            startPos = frames > 0 ? 0 : -1;
            stopPos = frames > 0 ? frames - 1 : -1;
        }
        const KelInt sl = m->smoothLength;
        // A sub-frame shorter than the ramp leaves gains unused; they move to the front so that
        // index 0 is again the next frame.
        if (pending > 0) {
            std::memmove(m->carriedGains, m->carriedGains + used, sizeof(KelInt64) * pending);
            for (KelInt i = pending; i < sl; ++i) {
                m->carriedGains[i] = kScale;
            }
        } else {
            for (KelInt i = 0; i < sl; ++i) {
                m->carriedGains[i] = kScale;
            }
        }
        if (startPos >= 0) {
            // Counts the ramp frames that fall outside this sub-frame. With sl = 40, frames = 80
            // and mono, a first clip at 10 gives back = 29, and a last clip at 70 gives forward =
            // 30.
            const KelInt back = sl - 1 - startPos > 0 ? sl - 1 - startPos : 0;
            const KelInt forward = stopPos + sl - frames;
            for (KelInt i = 0; i < sl; ++i) {
                // Index is the distance from the clipped stretch: minGain at 0, back to 1 at sl -
                // 1. The same table serves both ramps, read in opposite directions.
                local[i] = minGain + Apply(m->rampTable[i], kScale - minGain);
            }
            auto put = [](Sample *p, KelInt64 v) { *p = static_cast<Sample>(Saturate(v)); };
            for (KelInt i = 0; i < len; ++i) {
                KelInt k = i / ch;
                // Samples of an incomplete last frame share the gain of the last whole one.
                if (k >= frames) {
                    k = frames - 1;
                }
                KelInt64 gain;
                if (k < startPos) {
                    gain = local[startPos - k];
                } else if (k < stopPos) {
                    gain = minGain;
                } else {
                    gain = local[k - stopPos];
                }
                put(&out[i], Apply(sums[i], gain));
            }
            // The ramp down reaches back into samples mixed before this sub-frame.
            Sample *before = (j == 0) ? delayLine : *previousSubFrame + sfl - m->delayLength;
            // For the first sub-frame the earlier samples are in the delay line, since the
            // previous output already belongs to the caller; later ones find them at the end of
            // the sub-frame before, still in output. At most sl - 1 frames are touched, fewer than
            // the delay holds.
            for (KelInt mBack = 1; mBack <= back; ++mBack) {
                for (KelInt c = 0; c < ch; ++c) {
                    Sample *p = before + m->delayLength - mBack * ch + c;
                    put(p, Apply(*p, local[startPos + mBack]));
                }
            }
            if (forward > 0) {
                for (KelInt i = 0; i < forward; ++i) {
                    // Multiplied rather than replaced, so a ramp still running from before and the
                    // new one both take effect.
                    m->carriedGains[i] = Apply(m->carriedGains[i], local[frames - stopPos + i]);
                }
                if (m->pendingGains < forward) {
                    m->pendingGains = forward;
                }
            } else {
                for (KelInt i = 0; i < kelAudioMixerGainSlots; ++i) {
                    m->carriedGains[i] = kScale;
                }
            }
        }
        *previousSubFrame = out;
    }
    // Delay the whole call by delayLength samples.
    const KelInt d = m->delayLength;
    // The last d samples are saved before the shift overwrites them. At 8000 Hz mono d is 40, so a
    // call of 80 returns 40 old samples and the first 40 new ones, and keeps the other 40.
    Sample kept[kelAudioMixerMaxSubFrameSamples];
    if (static_cast<KelInt>(n) >= d) {
        std::memcpy(kept, output + n - d, sizeof(Sample) * d);
        std::memmove(output + d, output, sizeof(Sample) * (n - d));
        std::memcpy(output, delayLine, sizeof(Sample) * d);
        std::memcpy(delayLine, kept, sizeof(Sample) * d);
    } else {
        // Too short to replace the whole delay line: the oldest n samples go out, the rest move up
        // and the new ones join at the end.
        std::memcpy(kept, output, sizeof(Sample) * n);
        std::memcpy(output, delayLine, sizeof(Sample) * n);
        std::memmove(delayLine, delayLine + n, sizeof(Sample) * (d - n));
        std::memcpy(delayLine + d - n, kept, sizeof(Sample) * n);
    }
}

// Runs with the mutex held. A new format restarts the limiter, dropping the delayed audio. An
// unsupported format must stop here, as its subFrameLength of 0 would be a divisor in Process.
KelBool EnsureFormat(KelAudioEnhMixer *m, KelUint sampleRate, KelUint channels) {
    if (channels != m->numberOfChannels || sampleRate != m->sampleRate) {
        KelAudioEnhMixerInit(m, sampleRate, channels);
    }
    return m->formatSupported;
}

}  // namespace

const KelInt64 *KelAudioEnhMixerRampTable(KelUint sampleRate, KelInt *smoothLength) {
    // A rate that is not in the table uses the last row, 240 frames.
    KelInt r = rowCount - 1;
    for (KelInt i = 0; i < rowCount; ++i) {
        if (rows[i].rate == sampleRate) {
            r = i;
            break;
        }
    }
    *smoothLength = rows[r].smoothLength;
    return Ramps().values[r];
}

// Takes no lock: Reset and EnsureFormat run with the mutex held, and during construction nobody
// else has the object yet.
KelBool KelAudioEnhMixerInit(KelAudioEnhMixer *m, KelUint sampleRate, KelUint numberOfChannels) {
    m->sampleRate = sampleRate;
    m->numberOfChannels = numberOfChannels;
    m->rampTable = KelAudioEnhMixerRampTable(sampleRate, &m->smoothLength);
    // Counted in samples over all channels. 48000 Hz stereo gives a delay of 480 and sub-frames of
    // 960 samples.
    const KelInt64 delay = static_cast<KelInt64>(m->smoothLength) * numberOfChannels;
    // A sub-frame may run to almost twice its length, and the 32-bit delay
    // line holds half as many samples as the 16-bit one.
    m->formatSupported = numberOfChannels >= 1 && 4 * delay <= kelAudioMixerMaxSubFrameSamples;
    if (!m->formatSupported) {
        KEL_LOG_WARNING(kelAudioLogCategory, "Mixer format of %u Hz with %u channels is not supported", sampleRate,
                        numberOfChannels);
        m->delayLength = 0;
        m->subFrameLength = 0;
    } else {
        m->delayLength = static_cast<KelInt>(delay);
        m->subFrameLength = static_cast<KelInt>(2 * delay);
    }
    m->numberOfSubFrames = 0;
    m->currentSubFrame = 0;
    m->pendingGains = 0;
    m->previousSubFrame16 = nullptr;
    m->previousSubFrame32 = nullptr;
    std::memset(m->delayLine16, 0, sizeof m->delayLine16);
    for (KelInt64 &g : m->carriedGains) {
        g = kScale;
    }
    return m->formatSupported;
}

KelAudioEnhMixer *KelAudioEnhMixerConstruct(KelAudioEnhMixer *m, KelUint sampleRate, KelUint numberOfChannels) {
    if (KelMutexConstruct(&m->mutex) == nullptr) {
        return nullptr;
    }
    if (!KelAudioEnhMixerInit(m, sampleRate, numberOfChannels)) {
        KelMutexDestruct(&m->mutex);
        return nullptr;
    }
    return m;
}

void KelAudioEnhMixerReset(KelAudioEnhMixer *m) {
    KelMutexLock(&m->mutex);
    KelAudioEnhMixerInit(m, m->sampleRate, m->numberOfChannels);
    KelMutexUnlock(&m->mutex);
}

// Nothing is freed besides the mutex, as the ramp table is shared by all mixers.
void KelAudioEnhMixerDestruct(KelAudioEnhMixer *m) {
    m->rampTable = nullptr;
    KelMutexDestruct(&m->mutex);
}

// numberOfSamples counts all channels together. Output may be one of the inputs, because each
// position is read before it is written. With no inputs the sums are 0 and the delayed audio still
// comes out; an unsupported format gives silence.
void KelAudioEnhMixerProc(KelAudioEnhMixer *m, const KelInt16 *const *inputs, KelInt16 *output,
                          KelUint numberOfSamples, KelUint numberOfInputs, KelUint sampleRate,
                          KelUint numberOfChannels) {
    KelMutexLock(&m->mutex);
    if (!EnsureFormat(m, sampleRate, numberOfChannels)) {
        std::memset(output, 0, sizeof(KelInt16) * numberOfSamples);
    } else if (numberOfSamples > 0) {
        auto sumAt = [&](KelInt i) {
            KelInt64 s = 0;
            for (KelUint k = 0; k < numberOfInputs; ++k) {
                s += inputs[k][i];
            }
            return s;
        };
        Process<KelInt16>(m, sumAt, output, numberOfSamples, m->delayLine16, &m->previousSubFrame16);
    }
    KelMutexUnlock(&m->mutex);
}

// Limits one stream that was summed beforehand. Results stay within the 16-bit range although they
// are stored in 32 bits.
void KelAudioEnhMixerProcClipping(KelAudioEnhMixer *m, const KelInt32 *input, KelInt32 *output,
                                  KelUint numberOfSamples, KelUint sampleRate, KelUint numberOfChannels) {
    KelMutexLock(&m->mutex);
    if (!EnsureFormat(m, sampleRate, numberOfChannels)) {
        std::memset(output, 0, sizeof(KelInt32) * numberOfSamples);
    } else if (numberOfSamples > 0) {
        auto sumAt = [&](KelInt i) { return static_cast<KelInt64>(input[i]); };
        Process<KelInt32>(m, sumAt, output, numberOfSamples, m->delayLine32, &m->previousSubFrame32);
    }
    KelMutexUnlock(&m->mutex);
}

// With no inputs, output is left untouched rather than cleared. The 32-bit sum holds up to 65536
// full-scale inputs.
void KelAudioMixer(const KelInt16 *const *inputs, KelInt16 *output, KelUint numberOfSamples,
                   KelUint numberOfInputs) {
    if (numberOfInputs == 0 || numberOfSamples == 0) {
        return;
    }
    for (KelUint i = 0; i < numberOfSamples; ++i) {
        KelInt32 sum = 0;
        for (KelUint k = 0; k < numberOfInputs; ++k) {
            sum += inputs[k][i];
        }
        output[i] = static_cast<KelInt16>(sum < -32768 ? -32768 : (sum > 32767 ? 32767 : sum));
    }
}
