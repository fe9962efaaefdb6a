// The loudspeaker reference analysis and the echo delay and coupling estimator.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "Kel/Audio/KelAppCapturerAudioInfo.h"
#include "Kel/Audio/KelAppRendererAudioInfo.h"
#include "Kel/Testing/KelTestAllocator.h"
#include "Kel/Testing/KelTestSeed.h"

using keltest::Seed;
using keltest::SeedText;

namespace {

struct Spk {
    KelTestAllocator t;
    KelAppRendererAudioInfo info;
    bool ok;
    explicit Spk(KelUint rate) : ok(KelAppRendererAudioInfoConstruct(&info, rate, t.Get()) != nullptr) {
        info.started = true;
    }
    ~Spk() {
        if (ok) {
            KelAppRendererAudioInfoDestruct(&info);
        }
    }
};

struct Path {
    KelTestAllocator t;
    KelAppRendererAudioInfo spk;
    KelAppCapturerAudioInfo mic;
    bool ok;
    KelInt L;
    Path(KelUint rate) : L(static_cast<KelInt>(rate / 100)) {
        ok = KelAppRendererAudioInfoConstruct(&spk, rate, t.Get()) != nullptr &&
             KelAppCapturerAudioInfoConstruct(&mic, rate, L, t.Get()) != nullptr;
    }
    ~Path() {
        KelAppCapturerAudioInfoDestruct(&mic);
        KelAppRendererAudioInfoDestruct(&spk);
    }
    void Ref(const KelInt16 *x, KelInt blocks, KelInt32 speech = 1) {
        std::vector<KelInt32> sp(static_cast<size_t>(blocks) + 1, speech), vo(sp), ac(sp);
        KelAppRendererAudioInfoSpkUpdate(&spk, sp.data(), vo.data(), ac.data(), x, blocks * L, L);
    }
    void Mic(const KelInt16 *x, KelInt K, float *G = nullptr, KelInt *delaySamples = nullptr,
             KelInt *delayBlocks = nullptr) {
        std::vector<KelInt32> sp(static_cast<size_t>(K), 1), ac(static_cast<size_t>(K), 1), E(static_cast<size_t>(K));
        std::vector<float> g(static_cast<size_t>(K)), c(g), f(g), r(g);
        KelInt db = 0, ds = 0;
        KelAppCapturerAudioInfoDelayEstimationUpdate(&mic, &spk, sp.data(), ac.data(), K, x, K * L, g.data(), E.data(),
                                                     &db, &ds, c.data(), f.data(), r.data(), true, false, false,
                                                     1000.0f);
        if (G != nullptr) {
            std::copy(g.begin(), g.end(), G);
        }
        if (delaySamples != nullptr) {
            *delaySamples = ds;
        }
        if (delayBlocks != nullptr) {
            *delayBlocks = db;
        }
    }
};

std::vector<KelInt16> Tone(size_t n, double amplitude, double hz, KelUint rate, size_t phase = 0) {
    std::vector<KelInt16> v(n);
    for (size_t i = 0; i < n; ++i) {
        v[i] = static_cast<KelInt16>(std::lround(amplitude * std::sin(2 * M_PI * hz * double(i + phase) / rate)));
    }
    return v;
}

std::vector<KelInt16> White(size_t n, double sd, unsigned seed) {
    std::mt19937 gen(seed);
    std::normal_distribution<double> nd(0.0, sd);
    std::vector<KelInt16> v(n);
    for (auto &x : v) {
        x = static_cast<KelInt16>(std::clamp(std::lround(nd(gen)), -32768L, 32767L));
    }
    return v;
}

TEST(KelAppRendererAudioInfo, BlocksAndCarry) {
    struct Case {
        KelInt count;
        KelInt64 blocks;
        KelInt carry;
    } steps[] = {{1280, 4, 0}, {1000, 3, 40}, {1000, 3, 80}, {240, 1, 0}, {100, 0, 100}};
    Spk s(32000);
    ASSERT_TRUE(s.ok);
    std::vector<KelInt32> d(8, 0);
    auto x = Tone(1280, 3000, 1000, 32000);
    KelInt64 total = 0;
    for (const Case &c : steps) {
        SCOPED_TRACE(c.count);
        KelAppRendererAudioInfoSpkUpdate(&s.info, d.data(), d.data(), d.data(), x.data(), c.count, 320);
        total += c.blocks;
        EXPECT_EQ(total, s.info.spkFrameIdx);
        EXPECT_EQ(c.carry, s.info.energyCarryCount);
    }
}

// Every supported rate, including the 44.1 kHz family whose rate is not a
// multiple of 2000, in frames that leave remainders: the decimated history
// keeps exactly one sample per group and nothing aborts.
TEST(KelAppRendererAudioInfo, DecimationStaysExactAtEveryRate) {
    for (KelUint rate : {8000u, 11025u, 16000u, 22050u, 24000u, 32000u, 44100u, 48000u}) {
        SCOPED_TRACE(rate);
        Spk s(rate);
        ASSERT_TRUE(s.ok);
        const KelInt L = static_cast<KelInt>(rate / 100);
        std::vector<KelInt32> d(16, 1);
        auto x = White(rate, 3000.0, rate);
        size_t pos = 0;
        const KelInt sizes[] = {4 * L, 1000, 4 * L + 1, 333};
        for (int i = 0; pos + 4000 < x.size() * 3; ++i) {
            const KelInt n = sizes[i % 4];
            KelAppRendererAudioInfoSpkUpdate(&s.info, d.data(), d.data(), d.data(), x.data() + (pos % (x.size() - 4000)),
                                             n, L);
            pos += static_cast<size_t>(n);
        }
        const KelAudioEchoTrack &t = s.info.track;
        EXPECT_EQ(t.fullTotal, t.dsTotal * t.factor);
        EXPECT_EQ(t.fullPos, t.dsPos * t.factor);
        EXPECT_EQ(static_cast<KelInt64>(pos), t.fullTotal + t.carryCount);
        EXPECT_LT(t.dsPos, kelAudioEchoDsLength);
    }
}

TEST(KelAppRendererAudioInfo, OverlongFrameIsRefused) {
    Spk s(48000);
    ASSERT_TRUE(s.ok);
    std::vector<KelInt16> x(40000, 1000);
    std::vector<KelInt32> d(100, 0);
    KelAppRendererAudioInfoSpkUpdate(&s.info, d.data(), d.data(), d.data(), x.data(), 40000, 480);
    EXPECT_EQ(0, s.info.spkFrameIdx);
    EXPECT_EQ(0, s.info.track.fullTotal);
}

// Energy onsets: a rise of 20 times between speech blocks starts burst A, a
// rise of 10 does not; a rise above 50 raises the activity decision.
TEST(KelAppRendererAudioInfo, EnergyBurstA) {
    struct Case {
        double amplitudeRise;
        bool burst;
        bool activity;
    } cases[] = {{3.0, false, false}, {5.0, true, false}, {10.0, true, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.amplitudeRise);
        Spk s(32000);
        ASSERT_TRUE(s.ok);
        std::vector<KelInt32> sp(4, 1), vo(4, 1), ac(4, 0);
        // Steady quiet tone for 8 blocks, then a louder one.
        for (int f = 0; f < 2; ++f) {
            auto x = Tone(1280, 300, 4000, 32000, static_cast<size_t>(f) * 1280);
            KelAppRendererAudioInfoSpkUpdate(&s.info, sp.data(), vo.data(), ac.data(), x.data(), 1280, 320);
        }
        EXPECT_FALSE(s.info.burstA.active);
        ac.assign(4, 0);
        auto y = Tone(1280, 300 * c.amplitudeRise, 4000, 32000, 2560);
        KelAppRendererAudioInfoSpkUpdate(&s.info, sp.data(), vo.data(), ac.data(), y.data(), 1280, 320);
        // Started on the first loud block (it may have ended again within the frame).
        EXPECT_EQ(c.burst, s.info.burstA.active || s.info.burstA.coolDown == 20);
        EXPECT_EQ(c.burst ? 8 : 0, s.info.burstA.firstBlock);
        EXPECT_EQ(c.activity, ac[0] == 1);
    }
}

// 300 ms of silence then speech: burst B starts on the second speech block.
TEST(KelAppRendererAudioInfo, TalkSpurtBurstB) {
    Spk s(16000);
    ASSERT_TRUE(s.ok);
    auto x = Tone(160, 1000, 1000, 16000);
    KelInt32 zero = 0, one = 1, act = 0;
    for (int i = 0; i < 30; ++i) {
        KelAppRendererAudioInfoSpkUpdate(&s.info, &zero, &zero, &act, x.data(), 160, 160);
    }
    KelAppRendererAudioInfoSpkUpdate(&s.info, &one, &one, &act, x.data(), 160, 160);
    EXPECT_FALSE(s.info.burstB.active);
    KelAppRendererAudioInfoSpkUpdate(&s.info, &one, &one, &act, x.data(), 160, 160);
    EXPECT_TRUE(s.info.burstB.active);
    EXPECT_EQ(31, s.info.burstB.firstBlock);
    const KelInt i = s.info.spkVadCntIdx - 1;
    EXPECT_EQ(30, s.info.silenceRun[i]);
    EXPECT_EQ(2, s.info.speechRun[i]);
    // 16 decisions ending one before the newest.
    KelInt32 v[16];
    KelAppRendererAudioInfoGetLatestSpkVadInfo(&s.info, v, 16);
    EXPECT_EQ(1, v[15]);
    EXPECT_EQ(0, v[14]);
    v[0] = 7;
    KelAppRendererAudioInfoGetLatestSpkVadInfo(&s.info, v, 400);  // beyond the look-back: nothing copied
    EXPECT_EQ(7, v[0]);
}

TEST(KelAppRendererAudioInfo, SkipBlocksDropsWholeFrames) {
    Spk s(32000);
    ASSERT_TRUE(s.ok);
    s.info.skipBlocks = 5;
    std::vector<KelInt32> d(4, 0);
    auto x = Tone(1280, 3000, 1000, 32000);
    KelAppRendererAudioInfoSpkUpdate(&s.info, d.data(), d.data(), d.data(), x.data(), 1280, 320);
    EXPECT_EQ(1, s.info.skipBlocks);
    KelAppRendererAudioInfoSpkUpdate(&s.info, d.data(), d.data(), d.data(), x.data(), 1280, 320);
    EXPECT_EQ(-3, s.info.skipBlocks);
    EXPECT_EQ(0, s.info.spkFrameIdx);
    KelAppRendererAudioInfoSpkUpdate(&s.info, d.data(), d.data(), d.data(), x.data(), 1280, 320);
    EXPECT_EQ(4, s.info.spkFrameIdx);
}

TEST(KelAppCapturerAudioInfo, CorrelationMeasuresAreExact) {
    auto x = White(6400, 8000.0, 3);
    std::vector<KelInt16> same(x), neg(x.size()), flat(x.size(), 1234), loud(x.size());
    for (size_t i = 0; i < x.size(); ++i) {
        neg[i] = static_cast<KelInt16>(-x[i]);
        loud[i] = (i % 2) ? 32767 : -32768;
    }
    struct Case {
        const std::vector<KelInt16> *y;
        float correlation;
        float varianceRatio;
    } cases[] = {{&same, 1.0f, 1.0f}, {&neg, 1.0f, 1.0f}, {&flat, 0.0f, 0.0f}};
    for (const Case &c : cases) {
        const KelAudioXCorrResult r = KelAppCapturerAudioInfoXCorrProb2_(x.data(), c.y->data(), 6400);
        EXPECT_NEAR(c.correlation, r.correlation, 1e-6);
        EXPECT_NEAR(c.varianceRatio, r.varianceRatio, 1e-5);
    }
    // Three times a quieter signal: correlation 1, variance and power ratios 9.
    auto q = White(6400, 2000.0, 4);
    std::vector<KelInt16> scaled(q.size());
    for (size_t i = 0; i < q.size(); ++i) {
        scaled[i] = static_cast<KelInt16>(3 * q[i]);
    }
    const KelAudioXCorrResult s = KelAppCapturerAudioInfoXCorrProb2_(q.data(), scaled.data(), 6400);
    EXPECT_NEAR(1.0f, s.correlation, 1e-6);
    EXPECT_NEAR(9.0f, s.varianceRatio, 1e-4);
    EXPECT_NEAR(9.0f, s.powerRatio, 1e-4);
    // Full-scale alternating samples: the exact sums keep the correlation at 1.
    const KelAudioXCorrResult l = KelAppCapturerAudioInfoXCorrProb2_(loud.data(), loud.data(), 6400);
    EXPECT_LE(l.correlation, 1.0f);
    EXPECT_NEAR(1.0f, l.correlation, 1e-6);
    std::vector<KelInt32> big(400), bigNeg(400);
    for (size_t i = 0; i < big.size(); ++i) {
        big[i] = (i % 3 == 0) ? 65535 : -65536;
        bigNeg[i] = -big[i];
    }
    const KelAudioXCorrResult b = KelAppCapturerAudioInfoXCorrProb_(big.data(), bigNeg.data(), 400);
    EXPECT_NEAR(1.0f, b.correlation, 1e-6);
    EXPECT_EQ(0.0f, KelAppCapturerAudioInfoXCorrProb2_(flat.data(), x.data(), 6400).correlation);
}

// The SSE2 dot product equals the portable one on random data of the
// range it serves (first differences of 16-bit samples), at odd lengths and
// unaligned starts; the arrays end exactly where the kernel must stop.
TEST(KelAppCapturerAudioInfo, DotProductSse2MatchesPortable) {
    const unsigned seed = Seed();
    SCOPED_TRACE(SeedText(seed));
    std::mt19937 gen(seed);
    std::uniform_int_distribution<KelInt32> value(-(1 << 20) + 1, (1 << 20) - 1);
    for (KelInt n : {0, 1, 2, 3, 4, 5, 7, 20, 80, 399, 400, 401, 1023, 4096}) {
        for (KelInt offset : {0, 1, 2, 3}) {
            std::vector<KelInt32> x(static_cast<size_t>(n + offset)), y(static_cast<size_t>(n + offset));
            for (auto &v : x) {
                v = value(gen);
            }
            for (auto &v : y) {
                v = value(gen);
            }
            ASSERT_EQ(KelAppCapturerAudioInfoDot_C_(x.data() + offset, y.data() + offset, n),
                      KelAppCapturerAudioInfoDot_SSE2_(x.data() + offset, y.data() + offset, n))
                << "n " << n << " offset " << offset;
        }
    }
    // Extremes of the range: every product at its largest, one sign.
    std::vector<KelInt32> big(4096, (1 << 20) - 1);
    EXPECT_EQ(KelAppCapturerAudioInfoDot_C_(big.data(), big.data(), 4096),
              KelAppCapturerAudioInfoDot_SSE2_(big.data(), big.data(), 4096));
}

// A pure delay of white noise is found within one 2 kHz sample; the delay
// handed to the suppressor adds the reference's lead and stays in 10..150 ms.
TEST(KelAppCapturerAudioInfo, FindsDelayAndClampsOutputs) {
    for (int delayMs : {30, 120}) {
        SCOPED_TRACE(delayMs);
        Path p(16000);
        ASSERT_TRUE(p.ok);
        const size_t delay = static_cast<size_t>(delayMs) * 16;
        auto far = White(16000 * 3 + 640, 4000.0, 5);
        std::vector<KelInt16> mic(far.size(), 0);
        for (size_t i = delay; i < far.size(); ++i) {
            mic[i] = static_cast<KelInt16>(far[i - delay] / 4);
        }
        KelInt ds = 0, db = 0;
        for (size_t f = 0; (f + 1) * 640 <= far.size(); ++f) {
            p.Ref(far.data() + f * 640, 4);
            std::vector<KelInt32> ac(4, 1);
            p.Mic(mic.data() + f * 640, 4, nullptr, &ds, &db);
        }
        EXPECT_NEAR(delayMs, p.mic.medianDelayMs, 1);
        EXPECT_NEAR((delayMs + 30) * 16, ds, 16);
        EXPECT_EQ((ds * 1000 / 16000 + 5) / 10, db);
        EXPECT_NEAR(-12.0, 10 * std::log10(p.mic.couplingFactor), 3.0);
    }
    // Outputs clamp to 10..150 ms.
    Path p(16000);
    ASSERT_TRUE(p.ok);
    auto x = White(640, 100.0, 1);
    for (int f = 0; f < 3; ++f) {
        p.Ref(x.data(), 4);
        p.Mic(x.data(), 4);
    }
    KelInt ds = 0, db = 0;
    p.mic.medianDelayMs = 190;
    p.Ref(x.data(), 4);
    p.Mic(x.data(), 4, nullptr, &ds, &db);
    EXPECT_EQ(2400, ds);
    EXPECT_EQ(15, db);
    p.spk.spkFrameIdx -= 8;  // the reference far behind
    p.mic.medianDelayMs = 10;
    p.Mic(x.data(), 4, nullptr, &ds, &db);
    EXPECT_EQ(160, ds);
    EXPECT_EQ(1, db);
}

// Drift of the block counters by 7: with the microphone ahead 3 substituted
// reference blocks are inserted (pending skips first); with the reference
// ahead 3 reference blocks are scheduled for dropping.
TEST(KelAppCapturerAudioInfo, DriftOfSevenBlocks) {
    struct Case {
        KelInt refBlocksMissing;  // negative: extra reference blocks
        KelInt pendingSkips;
        KelInt64 fakeBlocks;
        KelInt skipsAfter;
    } cases[] = {{7, 0, 3, 0}, {-7, 0, 0, 3}, {7, 2, 1, 0}, {4, 0, 0, 0}, {-4, 0, 0, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.refBlocksMissing);
        Path p(16000);
        ASSERT_TRUE(p.ok);
        auto x = White(640 * 3, 2000.0, 9);
        // Lock step for 26 frames (104 blocks), the reference first.
        for (int f = 0; f < 26; ++f) {
            p.Ref(x.data(), 4);
            p.Mic(x.data() + 640, 4);
        }
        if (c.refBlocksMissing > 0) {
            // Leave out whole frames and a partial one.
            p.Ref(x.data(), 4 - c.refBlocksMissing % 4);
            for (int i = 0; i < c.refBlocksMissing / 4; ++i) {
                p.Mic(x.data() + 640, 4);
            }
        } else {
            p.Ref(x.data(), 4 - c.refBlocksMissing);
        }
        p.spk.skipBlocks = c.pendingSkips;
        const KelInt64 before = p.spk.spkFrameIdx;
        p.Mic(x.data() + 640, 4);
        EXPECT_EQ(c.fakeBlocks, p.spk.spkFrameIdx - before);
        EXPECT_EQ(c.skipsAfter, p.spk.skipBlocks);
    }
}

// Frames of fewer than four blocks: the single-pass rule writes only the
// blocks the frame has, and every floor is one of the three values.
TEST(KelAppCapturerAudioInfo, ShortFramesStayInBounds) {
    for (KelInt K : {1, 2, 3, 5}) {
        SCOPED_TRACE(K);
        Path p(16000);
        ASSERT_TRUE(p.ok);
        auto far = White(static_cast<size_t>(160 * K) * 200, 3000.0, 21);
        auto mic = White(far.size(), 300.0, 22);
        std::vector<float> G(static_cast<size_t>(K) + 1, 5.0f);
        for (size_t f = 0; (f + 1) * static_cast<size_t>(160 * K) <= far.size(); ++f) {
            p.Ref(far.data() + f * static_cast<size_t>(160 * K), K);
            p.Mic(mic.data() + f * static_cast<size_t>(160 * K), K, G.data());
            for (KelInt j = 0; j < K; ++j) {
                ASSERT_TRUE(G[j] == 1.0f || G[j] == 0.01f || G[j] == 0.0001f) << G[j];
            }
            ASSERT_EQ(5.0f, G[K]);
        }
    }
}

}  // namespace
