/*
 * Synthetic tones, ramps and random samples go through the resampler, and the results are checked
 * against exact samples, predicted counts, signal-to-noise limits or a second implementation of
 * the same step. Most cases hold the resampler in a small fixture that pairs it with its own
 * allocator. The resampler keeps filter history and its position between calls, so the order of
 * calls matters: the first block partly goes into the history and gives fewer frames, while later
 * blocks give the full ratio. Signal quality is judged by fitting a sinusoid to the output, which
 * leaves the filter's delay out of the error.
 */
#include <gtest/gtest.h>
#include <soxr.h>
#include <speex/speex_resampler.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "Kel/Audio/KelAudioResampler.h"
#include "Kel/Audio/KelToneGenerator.h"
#include "Kel/Testing/KelTestAllocator.h"
#include "Kel/Testing/KelTestSeed.h"

using keltest::Seed;
using keltest::SeedText;

namespace {

// The allocator must outlive the resampler. It does, because the destructor body destructs r
// before the members themselves are destroyed. Keep instances as locals and don't copy them: a
// copied struct would destruct the same resampler state a second time.
struct Resampler {
    KelTestAllocator t;
    KelAudioResampler r;
    Resampler() { KelAudioResamplerConstruct(&r, t.Get()); }
    ~Resampler() { KelAudioResamplerDestruct(&r); }
    // State in r carries over from one call to the next, so feeding a signal in blocks continues
    // the stream. The size of the returned vector tells how many samples, over all channels, that
    // block produced.
    std::vector<KelInt16> Run(const std::vector<KelInt16> &in, KelUint inRate, KelUint outRate, KelInt ch = 1) {
        const KelUint frames = static_cast<KelUint>(in.size() / ch);
        // The cast widens the product before the division. 160 mono frames from 8000 to 16000 give
        // 320, plus 64 spare frames so that a block may run a little over the plain ratio.
        std::vector<KelInt16> out((static_cast<size_t>(frames) * outRate / inRate + 64) * ch);
        KelUint bytes = 0;
        // EXPECT is needed here, since gtest's ASSERT macros return without a value and don't
        // compile in a function that returns a vector.
        EXPECT_TRUE(KelAudioResamplerResample(&r, in.data(), inRate, out.data(), outRate, &bytes, frames, 2, ch));
        // The byte count covers the interleaved channels together, so dividing by the two bytes of
        // a sample gives samples, not frames.
        out.resize(bytes / 2);
        return out;
    }
};

// The amplitude must not exceed 32767, or the rounded peak no longer fits the 16-bit cast. The
// phase starts at zero, so two calls with the same arguments give identical samples.
std::vector<KelInt16> Tone(double hz, KelUint rate, size_t frames, double amplitude = 16000.0) {
    std::vector<KelInt16> v(frames);
    for (size_t i = 0; i < frames; ++i) {
        v[i] = static_cast<KelInt16>(std::lround(amplitude * std::sin(2 * M_PI * hz * i / rate)));
    }
    return v;
}

// Signal-to-residual ratio after a least-squares fit of a sinusoid of the
// known frequency over the steady part of the signal.
double ToneSnrDb(const std::vector<KelInt16> &x, double hz, KelUint rate, size_t skip) {
    // These are the sums of the 2x2 normal equations for x = a*sin + b*cos. Fitting both parts
    // leaves gain and phase free, so a delayed or slightly scaled tone still counts as signal.
    double ss = 0, sc = 0, cc = 0, xs = 0, xc = 0;
    for (size_t i = skip; i < x.size(); ++i) {
        const double s = std::sin(2 * M_PI * hz * i / rate), c = std::cos(2 * M_PI * hz * i / rate);
        ss += s * s;
        sc += s * c;
        cc += c * c;
        xs += x[i] * s;
        xc += x[i] * c;
    }
    // Solved by Cramer's rule. The determinant is zero when x has no samples beyond skip or when
    // hz is a multiple of half the rate, so callers must pass a longer signal and a lower tone.
    const double det = ss * cc - sc * sc;
    const double a = (xs * cc - xc * sc) / det, b = (xc * ss - xs * sc) / det;
    double sig = 0, err = 0;
    for (size_t i = skip; i < x.size(); ++i) {
        const double fit = a * std::sin(2 * M_PI * hz * i / rate) + b * std::cos(2 * M_PI * hz * i / rate);
        sig += fit * fit;
        err += (x[i] - fit) * (x[i] - fit);
    }
    // The floor keeps the ratio finite when the fit leaves no residual at all.
    return 10 * std::log10(sig / (err > 0 ? err : 1e-9));
}

TEST(KelAudioResampler, PlanConstants) {
    // The two lengths, 38 and 113, turn up again below as the taps of a running resampler at the
    // same pairs of rates.
    EXPECT_EQ(38, KelAudioResamplerRequiredHistoryLength(8000, 16000, 16, 13920));
    EXPECT_EQ(113, KelAudioResamplerRequiredHistoryLength(48000, 16000, 16, 13920));
    // Both rates are divided by one common factor, so the ratio holds: 96000 and 44100 by 3 give
    // 32000 and 14700, 192000 and 44100 by 4 give 48000 and 11025. The first pair stays as it is
    // although both are multiples of 100, so this is not a reduction to lowest terms.
    const struct {
        KelUint in, out, wantIn, wantOut;
    } cases[] = {{44100, 16000, 44100, 16000}, {96000, 44100, 32000, 14700}, {192000, 44100, 48000, 11025}};
    for (const auto &c : cases) {
        KelUint in = c.in, out = c.out;
        KelAudioResamplerCorrectSampleRateRange(&in, &out);
        EXPECT_EQ(c.wantIn, in);
        EXPECT_EQ(c.wantOut, out);
    }
    // A zero argument gives back the other one. The next pair is 48000 and 17600, whose remainders
    // run 12800, 4800, 3200, 1600, 0.
    EXPECT_EQ(5u, KelAudioResamplerGCD(0, 5));
    EXPECT_EQ(1600u, KelAudioResamplerGCD(48000, 16000 + 1600));
    const KelInt16 *t16 = KelAudioResamplerSincTable(16);
    EXPECT_EQ(32767, t16[0]);
    EXPECT_LT(std::abs(t16[512]), 40);  // first zero crossing
    // An argument without a table gives null, so a caller has to check before indexing.
    EXPECT_EQ(nullptr, KelAudioResamplerSincTable(17));
}

TEST(KelAudioResampler, EqualRatesPassThroughWithDelay) {
    Resampler s;
    std::vector<KelInt16> in(400);
    // The ramp starts at 1 and doesn't repeat, so a zero from unfilled history or a shift by one
    // frame shows as a mismatch.
    for (size_t i = 0; i < in.size(); ++i) {
        in[i] = static_cast<KelInt16>(i + 1);
    }
    auto out = s.Run(in, 16000, 16000);
    const KelInt half = s.r.halfTaps;
    ASSERT_EQ(in.size() - half, out.size());
    // The first halfTaps frames fill the history; the stream then comes out unchanged.
    for (size_t i = 0; i < out.size(); ++i) {
        ASSERT_EQ(in[i], out[i]) << i;
    }
    // With the history already full, the second block gives as many frames as it takes in.
    auto more = s.Run(in, 16000, 16000);
    ASSERT_EQ(in.size(), more.size());
    for (size_t i = 0; i < more.size(); ++i) {
        // The output lags by half, so it begins with the tail of the previous block. If half were
        // 10, more[0] would be in[390] and more[10] would be in[0].
        ASSERT_EQ(in[(i + in.size() - half) % in.size()], more[i]) << i;
    }
}

TEST(KelAudioResampler, UpsamplingByTwoUsesTwoPhases) {
    Resampler s;
    auto tone = Tone(440, 8000, 1600);
    std::vector<KelInt16> all;
    for (size_t off = 0; off < tone.size(); off += 160) {
        std::vector<KelInt16> block(tone.begin() + off, tone.begin() + off + 160);
        auto out = s.Run(block, 8000, 16000);
        // The first block is left out because part of it fills the history; each later one must
        // double from 160 to 320.
        if (off > 0) {
            EXPECT_EQ(320u, out.size());
        }
        all.insert(all.end(), out.begin(), out.end());
    }
    EXPECT_EQ(38, s.r.taps);
    EXPECT_EQ(KelInt64{1} << 48, s.r.step);
    // At twice the rate an output falls either on an input frame or midway between two. Two sets
    // of coefficients therefore serve all ten blocks, and a higher count would mean that filters
    // are computed again.
    EXPECT_EQ(2u, s.r.cacheMisses);
    EXPECT_GT(ToneSnrDb(all, 440, 16000, 200), 60.0);
}

TEST(KelAudioResampler, RefusesBadParametersAndKeepsThePlanOnFailure) {
    Resampler s;
    // Both buffers have room for nine channels, so a call that wrongly accepts them still stays
    // inside the arrays.
    std::vector<KelInt16> in(9 * 100);
    std::vector<KelInt16> out(9 * 400);
    // The odd starting value proves that a refused call itself sets the count to zero.
    KelUint bytes = 77;
    EXPECT_FALSE(KelAudioResamplerResample(&s.r, in.data(), 16000, out.data(), 48000, &bytes, 100, 2, 9));
    EXPECT_EQ(0u, bytes);
    EXPECT_FALSE(KelAudioResamplerResample(&s.r, in.data(), 0, out.data(), 48000, &bytes, 100, 2, 1));
    EXPECT_FALSE(KelAudioResamplerResample(&s.r, in.data(), 16000, out.data(), 0, &bytes, 100, 2, 1));
    // This accepted call sets up the mono plan that the refusals after it must leave alone. It
    // also fills the history, since 100 frames exceed halfTaps.
    ASSERT_TRUE(KelAudioResamplerResample(&s.r, in.data(), 48000, out.data(), 16000, &bytes, 100, 2, 1));
    EXPECT_EQ(113, s.r.taps);
    EXPECT_EQ(56, s.r.halfTaps);
    // The rates match the plan in these two calls; what differs is the sample width of 3 bytes,
    // then the channel count.
    EXPECT_FALSE(KelAudioResamplerResample(&s.r, in.data(), 48000, out.data(), 16000, &bytes, 100, 3, 1));
    EXPECT_FALSE(KelAudioResamplerResample(&s.r, in.data(), 48000, out.data(), 16000, &bytes, 100, 2, 2));
    // A ratio whose filter is too long fails and leaves the working plan.
    EXPECT_FALSE(KelAudioResamplerResample(&s.r, in.data(), 48000, out.data(), 1000, &bytes, 100, 2, 1));
    EXPECT_EQ(48000u, s.r.inRate);
    EXPECT_EQ(16000u, s.r.outRate);
    ASSERT_TRUE(KelAudioResamplerResample(&s.r, in.data(), 48000, out.data(), 16000, &bytes, 300, 2, 1));
    // 300 frames at a third of the rate are 100 frames of 2 bytes. The full count shows that the
    // history survived too, as a restarted one would hold back 56 frames.
    EXPECT_EQ(200u, bytes);

    KelAudioResampler r;
    EXPECT_EQ(nullptr, KelAudioResamplerConstruct(&r, nullptr));
    KelTestAllocator t;
    t.FailNth(1, true);
    // The same object can be constructed again after the refused construct above. Construct's
    // result isn't checked here: the failed allocation has to surface as false from the resample
    // call, and Destruct must still accept the object.
    KelAudioResamplerConstruct(&r, t.Get());
    EXPECT_FALSE(KelAudioResamplerResample(&r, in.data(), 8000, out.data(), 16000, &bytes, 100, 2, 1));
    KelAudioResamplerDestruct(&r);
}

TEST(KelAudioResampler, CopyContinuesLikeTheSource) {
    Resampler s;
    auto tone = Tone(1000, 44100, 2000);
    std::vector<KelInt16> first(tone.begin(), tone.begin() + 1000), second(tone.begin() + 1000, tone.end());
    s.Run(first, 44100, 48000);
    KelAudioResampler copy;
    // The copy has to be taken between the two halves, while the history and position are those at
    // the end of the first. Taken later, it would continue from the wrong place.
    KelAudioResamplerConstructCopy(&copy, &s.r);
    // The cache is not carried over, so the copy has to rebuild its coefficients and still arrive
    // at equal samples.
    EXPECT_EQ(nullptr, copy.coefficientCache);
    auto a = s.Run(second, 44100, 48000);
    // The spare 64 samples give surplus output a place to land, where it shows as a difference in
    // size.
    std::vector<KelInt16> b(a.size() + 64);
    KelUint bytes = 0;
    ASSERT_TRUE(KelAudioResamplerResample(&copy, second.data(), 44100, b.data(), 48000, &bytes, 1000, 2, 1));
    b.resize(bytes / 2);
    EXPECT_EQ(a, b);
    KelAudioResamplerDestruct(&copy);
}

// The mono forms recompute the filter per sample and saturate; on a signal
// that stays in range they give what the cached multi-channel path gives,
// and on one that overshoots they saturate instead of wrapping.
TEST(KelAudioResampler, MonoFormsMatchTheCachedPathAndSaturate) {
    struct Case {
        KelUint inRate, outRate;
        double amplitude;
    };
    for (const Case c : {Case{48000, 16000, 12000.0}, Case{44100, 48000, 12000.0}, Case{8000, 32000, 32767.0}}) {
        SCOPED_TRACE(testing::Message() << c.inRate << " -> " << c.outRate << " at " << c.amplitude);
        Resampler cached;
        // The plan is set up before the copy and before any input, so both objects start with the
        // same filter and the same history.
        ASSERT_TRUE(KelAudioResamplerInitialize(&cached.r, c.inRate, c.outRate, 1));
        KelAudioResampler mono;
        ASSERT_NE(nullptr, KelAudioResamplerConstructCopy(&mono, &cached.r));
        // A square wave at full scale rings past the 16-bit range after filtering.
        std::vector<KelInt16> in = Tone(700, c.inRate, 3000, c.amplitude);
        if (c.amplitude > 30000.0) {
            for (auto &v : in) {
                v = v >= 0 ? 32767 : -32768;
            }
        }
        const auto expected = cached.Run(in, c.inRate, c.outRate);
        std::vector<KelInt16> got(expected.size() + 64);
        got.resize(KelAudioResamplerInterpolateBuffer(&mono, in.data(), static_cast<KelUint>(in.size()), got.data()));
        ASSERT_EQ(expected.size(), got.size());
        size_t saturated = 0;
        for (size_t i = 0; i < got.size(); ++i) {
            // The allowance is for the positive peak alone: 16383 doubled is 32766, one below the
            // 16-bit limit. At the negative end -16384 doubles to exactly -32768, so those samples
            // have to be equal.
            if (expected[i] == 32766 && got[i] == 32767) {
                ++saturated;  // the cached path clips the half-scale sum one step lower
                continue;
            }
            ASSERT_EQ(expected[i], got[i]) << "at " << i;
        }
        // The quiet cases must not use the allowance at all, and the loud one must use it at least
        // once; otherwise its input would not have tested saturation.
        EXPECT_EQ(c.amplitude > 30000.0, saturated > 0);
        KelAudioResamplerDestruct(&mono);
    }
    // A stereo resampler is refused by the mono forms.
    Resampler stereo;
    ASSERT_TRUE(KelAudioResamplerInitialize(&stereo.r, 16000, 48000, 2));
    KelInt16 in[8] = {}, out[64];
    EXPECT_EQ(0u, KelAudioResamplerInterpolateBuffer(&stereo.r, in, 4, out));
}

TEST(KelAudioResampler, FixedPointWindowsFollowTheirFormulas) {
    double worstSine = 0, worstHann = 0, worstHarris = 0;
    // A 16-bit phase spans one turn, so 16384 stands for a quarter. The counter is wider than the
    // phase because a 16-bit one would wrap at 32767 and the loop would not end. The step of 7
    // samples the range and reaches odd and even phases.
    for (KelInt p = -32768; p < 32768; p += 7) {
        const double angle = p * M_PI / 32768.0;
        const KelInt16 phase = static_cast<KelInt16>(p);
        worstSine = std::max(worstSine, std::fabs(KelAudioResamplerSin8(phase) - 32768.0 * std::sin(angle)));
        worstHann = std::max(worstHann, std::fabs(KelAudioResamplerVonHann(phase) -
                                                  32768.0 * KelAudioResamplerFloatVonHann(static_cast<float>(angle))));
        worstHarris =
            std::max(worstHarris, std::fabs(KelAudioResamplerBlackmanHarris4term(phase) -
                                            32768.0 * KelAudioResamplerFloatBlackmanHarris4term(static_cast<float>(angle))));
        // The resampler and the tone generator each have this sine, and the two must agree
        // exactly, not just within a tolerance.
        EXPECT_EQ(KelAudioResamplerSin6pShort(phase), KelToneGeneratorSin6pShort(phase));
    }
    EXPECT_LE(worstSine, 2.0);
    EXPECT_LE(worstHann, 2.0);
    EXPECT_LE(worstHarris, 3.0);
    EXPECT_EQ(0, KelAudioResamplerSin8(0));
    EXPECT_EQ(32767, KelAudioResamplerSin8(16384));
    // The negative peak mirrors the positive one and doesn't reach -32768.
    EXPECT_EQ(-32767, KelAudioResamplerSin8(-16384));
    EXPECT_EQ(0, KelAudioResamplerSin8(-32768));
}

TEST(KelAudioResampler, SincTableGenerators) {
    std::vector<KelInt16> printed(kelAudioResamplerWindowSize), fixed(kelAudioResamplerWindowSize);
    // Capture must start before the generator runs, since it prints the table as well as filling
    // the array.
    testing::internal::CaptureStdout();
    KelAudioResamplerFloatInitSincTable(printed.data());
    const std::string text = testing::internal::GetCapturedStdout();
    const KelInt16 *table = KelAudioResamplerSincTable(16);
    EXPECT_TRUE(std::equal(printed.begin(), printed.end(), table));
    char firstLine[256];
    std::snprintf(firstLine, sizeof firstLine, "windowSize: % 12d\n% 6d, % 6d, ", 8192, table[0], table[1]);
    // Position 0 means the text begins with the header and the first two values; a match further
    // on would fail.
    EXPECT_EQ(0u, text.find(firstLine));
    // One line end belongs to the header and one to each row of 16 values, so 8192 entries make
    // 513.
    EXPECT_EQ(static_cast<size_t>(1 + kelAudioResamplerWindowSize / 16), static_cast<size_t>(std::count(text.begin(), text.end(), '\n')));

    // The integer generator may differ from the built-in table by up to 16, whereas the
    // floating-point one above has to reproduce it exactly.
    KelAudioResamplerInitSincTable(fixed.data());
    KelInt worst = 0;
    for (KelInt n = 0; n < kelAudioResamplerWindowSize; ++n) {
        worst = std::max(worst, std::abs(fixed[n] - table[n]));
    }
    EXPECT_LE(worst, 16) << "fixed-point table against the floating-point one";
}

TEST(KelAudioResampler, PredictionMatchesOutputAtOddRates) {
    const KelUint rates[][2] = {{44100, 48000}, {48000, 44100}, {22050, 8000}, {11025, 8000}, {32000, 8000},
                                {8000, 32000},  {16000, 48000}, {48000, 16000}};
    for (const auto &rate : rates) {
        for (KelInt ch : {1, 2}) {
            Resampler s;
            std::vector<KelInt16> in(441 * ch);
            for (size_t i = 0; i < in.size(); ++i) {
                // The multiplication and mask give repeatable, scattered values from 0 to 16383.
                // Their content isn't checked, only the counts are.
                in[i] = static_cast<KelInt16>((i * 7919) & 0x3FFF);
            }
            for (int round = 0; round < 5; ++round) {
                KelUint bytes = 0;
                if (round > 0) {
                    // The prediction must be asked for before the call, as it depends on the
                    // current position. From 32000 to 8000, 441 frames are worth 110.25, so a
                    // block gives 110 or 111.
                    const KelUint predicted = KelAudioResamplerPredictedNumberOfOutputSamples(&s.r, 441);
                    // One extra frame holds a marker, which shows a write just past the predicted
                    // end.
                    std::vector<KelInt16> out((predicted + 1) * ch, 0x7777);
                    ASSERT_TRUE(KelAudioResamplerResample(&s.r, in.data(), rate[0], out.data(), rate[1], &bytes, 441,
                                                          2, ch));
                    EXPECT_EQ(predicted * ch * 2, bytes) << rate[0] << "->" << rate[1];
                    EXPECT_EQ(0x7777, out[predicted * ch]);
                } else {
                    s.Run(in, rate[0], rate[1], ch);
                }
            }
        }
    }
}

TEST(KelAudioResampler, ThirtyTwoBitPathGivesTheExpectedCount) {
    Resampler s;
    std::vector<KelInt32> in(160);
    for (size_t i = 0; i < in.size(); ++i) {
        // The 16-bit value sits in the upper half of the word. Shifting it as unsigned avoids
        // shifting a signed number into its sign bit.
        in[i] = static_cast<KelInt32>(static_cast<KelUint32>(static_cast<KelUint16>(i * 100)) << 16);
    }
    std::vector<KelInt32> out(600);
    KelUint bytes = 0;
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(KelAudioResamplerResample(&s.r, in.data(), 16000, out.data(), 48000, &bytes, 160, 4, 1));
        if (i > 0) {  // the first block also fills the filter's history
            EXPECT_EQ(480u * 4, bytes);
        }
    }
    for (KelUint k = 0; k < 480; ++k) {
        // The lower half of each output word stays zero, so this path gives no more than 16
        // significant bits.
        EXPECT_EQ(0, out[k] & 0xFFFF);
    }
}

// The buffer loops continue across blocks of any size: stereo fed in uneven
// pieces gives the frames of one whole call, and the counts are reported.
TEST(KelAudioResampler, BufferLoopsContinueAcrossBlocks) {
    std::vector<KelInt16> in;
    for (KelInt16 v : Tone(440.0, 44100, 2000)) {
        in.push_back(v);
        // The second channel is inverted and halved, so swapped or mixed channels can't pass for
        // the right ones.
        in.push_back(static_cast<KelInt16>(-v / 2));
    }
    Resampler whole, pieces;
    std::vector<KelInt16> expected(1000 * 2);
    KelUint bytes = 0;
    ASSERT_TRUE(KelAudioResamplerResample(&whole.r, in.data(), 44100, expected.data(), 16000, &bytes, 2000, 2, 2));
    expected.resize(bytes / 2);
    ASSERT_TRUE(KelAudioResamplerInitialize(&pieces.r, 44100, 16000, 2));
    std::vector<KelInt16> got;
    KelUint used = 0;
    // The steps add up to the 2000 frames of the whole call. They include a single frame, which on
    // its own can't fill the history and so covers a call without output.
    for (KelUint step : {1u, 7u, 441u, 160u, 1391u}) {
        std::vector<KelInt16> out(step + 8);
        // The marker value shows that the count is written even when nothing is produced.
        KelUint count = 99999;
        const KelUint produced = KelAudioResamplerMultiChannelInterpolateBuffer(&pieces.r, in.data() + used * 2, step,
                                                                                out.data(), &count);
        EXPECT_EQ(produced, count);
        got.insert(got.end(), out.begin(), out.begin() + produced * 2);
        used += step;
    }
    ASSERT_EQ(used, 2000u);
    EXPECT_EQ(got, expected);

    Resampler wide;
    ASSERT_TRUE(KelAudioResamplerInitialize(&wide.r, 16000, 48000, 1));
    std::vector<KelInt32> in32(161, 0x12340000), out32(600);
    KelUint count = 0;
    for (int block = 0; block < 2; ++block) {  // the first block also fills the filter's history
        const KelUint produced =
            KelAudioResamplerMultiChannelInterpolateBuffer32Bit(&wide.r, in32.data(), 161, out32.data(), &count);
        EXPECT_EQ(produced, count);
        // Comparing the two conditions checks both blocks in one line: 161 frames times 3 is 483,
        // which the second block must give and the first must not.
        EXPECT_EQ(produced == 483u, block == 1) << produced;
    }
}

TEST(KelAudioResampler, ConstructWithDelayPrimesTheHistory) {
    KelTestAllocator t;
    KelAudioResampler r;
    ASSERT_NE(nullptr, KelAudioResamplerConstructWithDelay(&r, 16000, 8000, 2, 2, t.Get()));
    EXPECT_TRUE(r.initialized);
    EXPECT_EQ(2, r.channels);
    KelAudioResamplerDestruct(&r);
    EXPECT_EQ(nullptr, KelAudioResamplerConstructWithDelay(&r, 16000, 8000, 2, 9, t.Get()));
    // Zero live blocks covers both the destructed object and the refused construct, which may not
    // leave an allocation behind.
    EXPECT_EQ(0u, t.BlocksLive());
}

TEST(KelAudioResampler, Sse2FirMatchesPortable) {
    const unsigned seed = Seed();
    SCOPED_TRACE(SeedText(seed));
    std::mt19937 rng(seed);
    KelTestAllocator t;
    KelAudioResampler r;
    KelAudioResamplerConstruct(&r, t.Get());
    std::vector<KelInt16> coefficients(1024);
    for (int round = 0; round < 300; ++round) {
        // The fields are set directly, without a plan, to reach filter lengths that rates alone
        // might not give. Lengths from 1 to 300 include many that aren't a multiple of the eight
        // 16-bit lanes of an SSE2 register. The write index is drawn after taps because it has to
        // lie below it.
        r.channels = 1 + static_cast<KelInt>(rng() % 2);
        r.taps = 1 + static_cast<KelInt>(rng() % 300);
        r.writeIndex = static_cast<KelInt>(rng() % r.taps);
        for (KelInt i = 0; i < r.taps * r.channels; ++i) {
            r.history[i] = static_cast<KelInt16>(rng());
        }
        for (KelInt i = 0; i < r.taps; ++i) {
            coefficients[i] = static_cast<KelInt16>(rng() % 8192);
        }
        // Both pairs start at zero, so in a mono round the second elements are equal unless one
        // version writes a channel it shouldn't.
        KelInt16 a[2] = {}, b[2] = {};
        KelAudioResamplerMultiChannelFir_C_(&r, coefficients.data(), a);
        KelAudioResamplerMultiChannelFir_SSE2_(&r, coefficients.data(), b);
        ASSERT_EQ(a[0], b[0]) << "seed " << seed << " taps " << r.taps;
        ASSERT_EQ(a[1], b[1]) << "seed " << seed;
    }
    KelAudioResamplerDestruct(&r);
}

// Quality beside speexdsp on the same tone: SNR of a 1 kHz tone and the
// level of a 10 kHz tone that must be removed going 48 kHz -> 16 kHz.
TEST(KelAudioResamplerQuality, ToneSnrAndAliasBesideSpeex) {
    const KelUint pairs[][2] = {{48000, 16000}, {16000, 48000}, {44100, 48000}, {8000, 32000}};
    for (const auto &p : pairs) {
        // Half a second of tone leaves plenty of samples after the 400 that the measurements skip.
        const auto tone = Tone(1000, p[0], p[0] / 2);
        Resampler s;
        auto ours = s.Run(tone, p[0], p[1]);
        int err = 0;
        SpeexResamplerState *st = speex_resampler_init(1, p[0], p[1], 5, &err);
        std::vector<KelInt16> ref(ours.size() + 1000);
        // Speex takes the lengths as limits and returns in them what it consumed and produced,
        // hence the resize by outLen afterwards.
        spx_uint32_t inLen = static_cast<spx_uint32_t>(tone.size()), outLen = static_cast<spx_uint32_t>(ref.size());
        speex_resampler_process_int(st, 0, tone.data(), &inLen, ref.data(), &outLen);
        speex_resampler_destroy(st);
        ref.resize(outLen);
        std::vector<KelInt16> sox(ours.size() + 1000);
        size_t soxDone = 0;
        const soxr_io_spec_t io = soxr_io_spec(SOXR_INT16_I, SOXR_INT16_I);
        const soxr_quality_spec_t q = soxr_quality_spec(SOXR_MQ, 0);
        ASSERT_EQ(nullptr, soxr_oneshot(p[0], p[1], 1, tone.data(), tone.size(), nullptr, sox.data(), sox.size(),
                                        &soxDone, &io, &q, nullptr));
        sox.resize(soxDone);
        const double snrOurs = ToneSnrDb(ours, 1000, p[1], 400);
        const double snrSpeex = ToneSnrDb(ref, 1000, p[1], 400);
        const double snrSox = ToneSnrDb(sox, 1000, p[1], 400);
        std::printf("%u->%u tone SNR ours %.1f dB, speexdsp q5 %.1f dB, soxr MQ %.1f dB\n", p[0], p[1], snrOurs,
                    snrSpeex, snrSox);
        // The other two libraries are printed for comparison; the limit applies to this resampler
        // alone.
        EXPECT_GT(snrOurs, 60.0);
    }
    // 10 kHz lies above the 8 kHz that a 16 kHz output can carry. Without filtering it would fold
    // down to 6 kHz, so whatever remains in the output is leakage.
    const auto alias = Tone(10000, 48000, 24000);
    Resampler s;
    auto out = s.Run(alias, 48000, 16000);
    double power = 0;
    for (size_t i = 400; i < out.size(); ++i) {
        power += static_cast<double>(out[i]) * out[i];
    }
    const double rms = std::sqrt(power / (out.size() - 400));
    // The level is relative to the input tone, whose rms is 16000 / sqrt(2), about 11314. The -60
    // dB limit thus allows an rms of about 11, and the small term keeps the logarithm finite for
    // silence.
    const double db = 20 * std::log10(rms / (16000 / std::sqrt(2.0)) + 1e-12);
    std::printf("10 kHz at 48k->16k leaks at %.1f dB\n", db);
    EXPECT_LT(db, -60.0);
}

}  // namespace
