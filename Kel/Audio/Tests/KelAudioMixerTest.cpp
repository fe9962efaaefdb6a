/*
 * Tests two ways of adding 16-bit streams: a plain mixer that clamps the sum, and an enhanced one
 * that delays its output by 5 ms and lowers the gain around loud peaks. The enhanced mixer keeps
 * its delay line between calls, so the tests reuse one object and follow samples from one output
 * into the next. Expected positions are input index plus delay, counted in interleaved samples. A
 * new rate starts the state afresh, and a format that does not fit gives zeros.
 */
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "Kel/Audio/KelAudioMixer.h"
#include "Kel/Testing/KelTestSeed.h"

using keltest::Seed;
using keltest::SeedText;

namespace {

struct Mixer {
    KelAudioEnhMixer m;
    bool ok;
    // The initializer of ok constructs m, and the destructor relies on ok so that a refused mixer
    // is not destructed.
    Mixer(KelUint rate, KelUint ch) : ok(KelAudioEnhMixerConstruct(&m, rate, ch) != nullptr) {}
    ~Mixer() {
        if (ok) {
            KelAudioEnhMixerDestruct(&m);
        }
    }
    std::vector<KelInt16> Mix(const std::vector<std::vector<KelInt16>> &in, KelUint rate, KelUint ch) {
        std::vector<const KelInt16 *> ptrs;
        for (const auto &v : in) {
            ptrs.push_back(v.data());
        }
        // The first stream sets the length for the whole call, so the others must be at least as
        // long. Without streams the output would be empty, so the test of that case calls
        // KelAudioEnhMixerProc directly.
        std::vector<KelInt16> out(in.empty() ? 0 : in[0].size());
        KelAudioEnhMixerProc(&m, ptrs.data(), out.data(), static_cast<KelUint>(out.size()),
                             static_cast<KelUint>(in.size()), rate, ch);
        return out;
    }
};

TEST(KelAudioMixer, PlainMixerSaturatesTheFinalSum) {
    // In the last case 30000 + 10000 passes the 16-bit limit before -20000 brings the sum to
    // 20000. Clamping after each stream would give 32767 - 20000 = 12767.
    const struct {
        std::vector<KelInt16> values;
        KelInt16 want;
    } cases[] = {{{20000, 20000}, 32767}, {{-20000, -20000}, -32768}, {{30000, 10000, -20000}, 20000}};
    for (const auto &c : cases) {
        std::vector<std::vector<KelInt16>> streams;
        std::vector<const KelInt16 *> ptrs;
        for (KelInt16 v : c.values) {
            streams.push_back({v, 1});
        }
        for (auto &s : streams) {
            ptrs.push_back(s.data());
        }
        KelAudioMixer(ptrs.data(), streams[0].data(), 2, static_cast<KelUint>(ptrs.size()));
        EXPECT_EQ(c.want, streams[0][0]);
    }
    KelInt16 out = 5;
    KelAudioMixer(nullptr, &out, 1, 0);
    EXPECT_EQ(5, out);
}

TEST(KelAudioMixer, RampTables) {
    KelInt n = 0;
    const KelInt64 *t = KelAudioEnhMixerRampTable(8000, &n);
    ASSERT_EQ(40, n);
    // The ramp is a raised cosine from 0 to 2^23 over 5 ms, 40 entries at 8000 Hz: entry i is 2^23
    // * (1 - cos(pi * i / 39)) / 2. It is symmetric, so entry 38 is 8388608 - 13601 = 8375007.
    EXPECT_EQ(0, t[0]);
    EXPECT_EQ(13601, t[1]);
    EXPECT_EQ(54315, t[2]);
    EXPECT_EQ(8334293, t[37]);
    EXPECT_EQ(8375007, t[38]);
    EXPECT_EQ(8388608, t[39]);
    KelAudioEnhMixerRampTable(96000, &n);
    EXPECT_EQ(240, n);
}

// A single 40000 sum in a mono stream: the peak comes out at 32766 after the
// 5 ms delay, with a raised-cosine dip around it and the rest untouched.
TEST(KelAudioMixer, LimiterDipsAroundALoudSample) {
    Mixer mx(16000, 1);
    ASSERT_TRUE(mx.ok);
    EXPECT_EQ(80, mx.m.delayLength);
    EXPECT_EQ(160, mx.m.subFrameLength);
    std::vector<KelInt16> a(480, 10000), b(480, 0);
    // Sample 165 lies in the second sub-frame, 160..319, five samples after its start, so the ramp
    // before it has to begin in the first.
    a[165] = 30000;
    b[165] = 10000;
    auto out = mx.Mix({a, b}, 16000, 1);
    for (int i = 0; i < 80; ++i) {
        ASSERT_EQ(0, out[i]);
    }
    EXPECT_EQ(32766, out[80 + 165]);
    EXPECT_LT(out[80 + 164], 10000);
    EXPECT_LT(out[80 + 166], 10000);
    EXPECT_LT(out[80 + 165 - 78], 10000);  // the ramp reaches back into the previous sub-frame
    EXPECT_EQ(10000, out[80 + 165 - 80]);
    EXPECT_EQ(10000, out[80 + 165 + 80]);
    for (int i = 80 + 165 - 79; i < 80 + 165; ++i) {
        EXPECT_LE(out[i], out[i - 1]) << i;  // falling toward the peak
    }
    std::vector<KelInt16> c(320, 0), d(320, 0);
    // c starts with -2 and d with -32767, a sum of -32769: one step past the lower limit is enough
    // to bring in the limiter.
    c[0] = -32769 + 32767;
    d[0] = -32767;
    Mixer m2(16000, 1);
    auto out2 = m2.Mix({c, d}, 16000, 1);
    EXPECT_EQ(-32766, out2[80]);
}

TEST(KelAudioMixer, DelayLineShortCallsAndFormatChanges) {
    Mixer mx(32000, 1);
    ASSERT_TRUE(mx.ok);
    std::vector<KelInt16> ramp(400);
    for (size_t i = 0; i < ramp.size(); ++i) {
        ramp[i] = static_cast<KelInt16>(i);
    }
    auto out = mx.Mix({ramp}, 32000, 1);
    std::vector<KelInt16> hundred(100, 7);
    // After the first call the delay line holds ramp values 240..399. This call is shorter than
    // the 160-sample delay, so it takes out 240..339 and leaves 340..399 ahead of the hundred
    // sevens.
    auto shortOut = mx.Mix({hundred}, 32000, 1);
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(400 - 160 + i, shortOut[i]);  // all from the delay line
    }
    // No inputs: the delay line comes out, then silence.
    std::vector<KelInt16> silent(400, 99);
    KelAudioEnhMixerProc(&mx.m, nullptr, silent.data(), 400, 0, 32000, 1);
    EXPECT_EQ(400 - 60, silent[0]);
    EXPECT_EQ(7, silent[60]);
    EXPECT_EQ(0, silent[160]);
    // A new rate starts over with silence.
    auto after = mx.Mix({ramp}, 16000, 1);
    // The delay is now 80 samples, so ramp[0] comes out at index 80 and ramp[1] at 81.
    EXPECT_EQ(0, after[79]);
    EXPECT_EQ(0, after[80]);
    EXPECT_EQ(1, after[81]);
    // A format that does not fit gives silence.
    std::vector<KelInt16> three(480 * 3, 1000);
    auto refused = mx.Mix({three}, 48000, 3);
    for (KelInt16 v : refused) {
        ASSERT_EQ(0, v);
    }
    KelAudioEnhMixer bad;
    EXPECT_EQ(nullptr, KelAudioEnhMixerConstruct(&bad, 48000, 3));
    EXPECT_EQ(nullptr, KelAudioEnhMixerConstruct(&bad, 8000, 0));
}

TEST(KelAudioMixer, StereoLowersTheWholeSubFrame) {
    Mixer mx(8000, 2);
    ASSERT_TRUE(mx.ok);
    std::vector<KelInt16> a(640, 10000), b(640, 0);
    // Index 400 is the left sample of pair 200, with a sum of 60000. The delay of 5 ms is 40
    // pairs, hence 80 interleaved samples.
    a[2 * 200] = 30000;
    b[2 * 200] = 30000;
    auto out = mx.Mix({a, b}, 8000, 2);
    // Sub-frames of 160 samples; sample 400 lies in sub-frame 2 (320..479), output shifted by 80.
    for (int i = 320; i < 480; ++i) {
        if (i != 400) {
            EXPECT_LT(out[i + 80], 10000) << i;
        }
    }
    EXPECT_EQ(32766, out[400 + 80]);
    EXPECT_EQ(10000, out[80 + 100]);
}

// Random loud streams in odd-sized calls: quiet passages come out exactly as
// the delayed sum and the 32-bit path stays within 16 bits.
TEST(KelAudioMixer, RandomStreamsStayInRange) {
    const unsigned seed = Seed();
    SCOPED_TRACE(SeedText(seed));
    std::mt19937 rng(seed);
    Mixer mx(44100, 2);
    ASSERT_TRUE(mx.ok);
    KelAudioEnhMixer wide;
    ASSERT_NE(nullptr, KelAudioEnhMixerConstruct(&wide, 44100, 1));
    for (int round = 0; round < 40; ++round) {
        // An even count keeps stereo pairs whole. Sizes vary from 2 to 2000, so calls also end
        // inside a sub-frame and the state has to carry over.
        const KelUint n = 2 * (1 + rng() % 1000);
        std::vector<std::vector<KelInt16>> in(3, std::vector<KelInt16>(n));
        for (auto &s : in) {
            for (auto &v : s) {
                v = static_cast<KelInt16>(rng());
            }
        }
        mx.Mix(in, 44100, 2);
        std::vector<KelInt32> w(n), wout(n);
        for (auto &v : w) {
            v = static_cast<KelInt32>(rng() % 400000) - 200000;
        }
        KelAudioEnhMixerProcClipping(&wide, w.data(), wout.data(), n, 44100, 1);
        for (KelInt32 v : wout) {
            ASSERT_GE(v, -32768) << "seed " << seed;
            ASSERT_LE(v, 32767) << "seed " << seed;
        }
    }
    KelAudioEnhMixerDestruct(&wide);
    Mixer quiet(48000, 1);
    std::vector<KelInt16> q(1000);
    for (auto &v : q) {
        v = static_cast<KelInt16>(static_cast<KelInt>(rng() % 2000) - 1000);
    }
    auto o1 = quiet.Mix({q}, 48000, 1);
    auto o2 = quiet.Mix({q}, 48000, 1);
    for (int i = 0; i < 240; ++i) {
        EXPECT_EQ(0, o1[i]);
    }
    for (int i = 240; i < 1000; ++i) {
        EXPECT_EQ(q[i - 240], o1[i]);
    }
    // The first call left q[760..999] in the delay line, as 1000 - 240 = 760, and the second call
    // begins with it.
    EXPECT_EQ(q[760], o2[0]);
}

}  // namespace
