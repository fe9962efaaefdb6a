#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "Kel/Audio/KelAudioOldAgc.h"

namespace {

struct Agc {
    KelAudioOldAgc agc;
    bool ok;
    Agc(KelUint rate, KelInt ch, KelInt frame) : ok(KelAudioOldAgcConstruct(&agc, rate, ch, frame, 77) != nullptr) {
        if (ok) {
            KelAudioOldAgcEnable(&agc);
        }
    }
    ~Agc() {
        if (ok) {
            KelAudioOldAgcDestruct(&agc);
        }
    }
};

// Speech-like input: 300 ms of faint hiss (about -80 dBFS), then a 400 Hz
// tone at the given dBFS switched on and off every 300 ms over the hiss.
std::vector<KelInt16> Bursts(double dbfs, KelUint rate, double seconds, std::vector<bool> *on = nullptr) {
    const double amp = 32767 * std::pow(10.0, dbfs / 20) * std::sqrt(2.0);
    std::vector<KelInt16> v(static_cast<size_t>(rate * seconds));
    unsigned lcg = 12345;
    for (size_t i = 0; i < v.size(); ++i) {
        lcg = lcg * 1103515245u + 12345u;
        const KelInt hiss = static_cast<KelInt>((lcg >> 16) % 11) - 5;
        const bool burst = (i / (rate * 3 / 10)) % 2 == 1;
        if (on != nullptr) {
            on->push_back(burst);
        }
        v[i] = static_cast<KelInt16>(hiss + (burst ? std::lround(amp * std::sin(2 * M_PI * 400 * i / rate)) : 0));
    }
    return v;
}

// flag 2 means: 1 during the tone, 0 in the hiss (what a voice detector reports).
void Feed(Agc &a, std::vector<KelInt16> &signal, KelInt flag, std::vector<double> *gainDb = nullptr,
          const std::vector<bool> *on = nullptr) {
    const KelInt frame = a.agc.frameLength;
    std::vector<KelInt> flags(16, flag);
    for (size_t off = 0; off + frame <= signal.size(); off += frame) {
        if (flag == 2) {
            for (auto &f : flags) {
                f = (*on)[off] ? 1 : 0;
            }
        }
        KelAudioOldAgcUpdateVadInfo(&a.agc, flags.data());
        const double before = static_cast<double>(a.agc.gain);
        KelAudioOldAgcAdjustVolume(&a.agc, signal.data() + off);
        if (gainDb != nullptr) {
            gainDb->push_back(20 * std::log10(a.agc.gain / before));
        }
    }
}

TEST(KelAudioOldAgc, RefusesUnsupportedFormats) {
    KelAudioOldAgc agc;
    EXPECT_EQ(nullptr, KelAudioOldAgcConstruct(&agc, 12000, 1, 240, 77));
    EXPECT_EQ(nullptr, KelAudioOldAgcConstruct(&agc, 16000, 3, 480, 77));
    EXPECT_EQ(nullptr, KelAudioOldAgcConstruct(&agc, 16000, 1, 79, 77));       // under the 5 ms delay
    EXPECT_EQ(nullptr, KelAudioOldAgcConstruct(&agc, 16000, 1, 160 * 16, 77));  // more sub-frames than flags
    Agc a(44100, 2, 1764);
    ASSERT_TRUE(a.ok);
    EXPECT_EQ(880, a.agc.subFrameLength);
    EXPECT_EQ(440, a.agc.delayLength);
    EXPECT_FALSE(KelAudioOldAgcIsAgcEnabled(nullptr));
    KelAudioOldAgcReset(nullptr);
}

// Speech at -40 dBFS: the gain climbs by at most 0.4 dB per 10 ms and brings
// the tracked speech level within 2 dB of the target.
TEST(KelAudioOldAgc, QuietSpeechSettlesNearTheTarget) {
    Agc a(16000, 1, 160);
    ASSERT_TRUE(a.ok);
    std::vector<bool> on;
    auto signal = Bursts(-40, 16000, 30, &on);
    std::vector<double> steps;
    Feed(a, signal, 2, &steps, &on);
    for (double s : steps) {
        EXPECT_LT(s, 0.41);  // 40 dB per second at most
    }
    const double distanceDb = 20 * std::log10(a.agc.distance / 8388608.0);
    std::printf("speech at -40 dBFS: gain %.1f dB, distance to target %.2f dB\n",
                20 * std::log10(a.agc.gain / 8388608.0), distanceDb);
    EXPECT_LT(std::fabs(distanceDb), 2.0);
}

TEST(KelAudioOldAgc, FlagsZeroNeverRaiseAndHoldKeepsTheGain) {
    Agc a(16000, 1, 320);
    ASSERT_TRUE(a.ok);
    auto signal = Bursts(-40, 16000, 3);
    Feed(a, signal, 0);
    EXPECT_LE(a.agc.gain, 8388608);
    const KelInt64 gain = a.agc.gain;
    auto again = Bursts(-40, 16000, 1);
    Feed(a, again, -1);
    EXPECT_EQ(gain, a.agc.gain);
}

TEST(KelAudioOldAgc, BurstsNeverClipAndLowerTheGain) {
    Agc a(16000, 2, 640);
    ASSERT_TRUE(a.ok);
    std::vector<bool> on;
    auto quiet = Bursts(-40, 16000, 20, &on);
    std::vector<KelInt16> stereo(quiet.size() * 2);
    std::vector<bool> onStereo(quiet.size() * 2);
    for (size_t i = 0; i < quiet.size(); ++i) {
        stereo[2 * i] = stereo[2 * i + 1] = quiet[i];
        onStereo[2 * i] = onStereo[2 * i + 1] = on[i];
    }
    Feed(a, stereo, 2, nullptr, &onStereo);
    const KelInt64 raised = a.agc.gain;
    EXPECT_GT(raised, 8388608 * 4);
    std::vector<KelInt16> burst(640);
    for (size_t i = 0; i < burst.size(); ++i) {
        burst[i] = static_cast<KelInt16>(std::lround(30000 * std::sin(2 * M_PI * 400 * (i / 2) / 16000)));
    }
    std::vector<KelInt> flags(16, 1);
    KelAudioOldAgcUpdateVadInfo(&a.agc, flags.data());
    KelAudioOldAgcAdjustVolume(&a.agc, burst.data());
    for (KelInt16 v : burst) {
        EXPECT_LE(std::abs(static_cast<int>(v)), 32767);
    }
    EXPECT_LT(a.agc.gain, raised);
}

TEST(KelAudioOldAgc, SilencePassesAndDisabledMeansNoDelay) {
    Agc a(8000, 1, 160);
    ASSERT_TRUE(a.ok);
    std::vector<KelInt16> silence(160, 0);
    Feed(a, silence, 1);
    for (KelInt16 v : silence) {
        EXPECT_EQ(0, v);
    }
    EXPECT_EQ(200 * 65536, a.agc.slowLevel);
    KelAudioOldAgcDisable(&a.agc);
    std::vector<KelInt16> ramp(160);
    for (size_t i = 0; i < ramp.size(); ++i) {
        ramp[i] = static_cast<KelInt16>(1000 + i);
    }
    auto copy = ramp;
    KelAudioOldAgcAdjustVolume(&a.agc, ramp.data());
    EXPECT_EQ(copy, ramp);
    KelAudioOldAgcEnable(&a.agc);
    KelAudioOldAgcAdjustVolume(&a.agc, ramp.data());
    EXPECT_EQ(0, ramp[39]);  // 5 ms of silence first
    EXPECT_NE(0, ramp[41]);
}

}  // namespace

// The limiter's correction: the smallest gain over the clipped frames,
// a fall into them and a rise out of them within the smoothing length, 1.0
// beyond; the fall continues into the frames before the sub-frame, from 1.0.
TEST(KelAudioOldAgc, ClipCorrectionRampsIntoAndOutOfTheClippedFrames) {
    Agc a(16000, 1, 320);
    ASSERT_TRUE(a.ok);
    const KelInt sl = a.agc.smoothLength;
    const KelInt64 one = KelInt64{1} << 23, minGain = one / 4;
    const KelInt frames = 160, startPos = 3, stopPos = 70;
    std::vector<KelInt64> g(frames);
    KelAudioOldAgcGainAdjust(&a.agc, g.data(), frames, startPos, stopPos, minGain);
    for (KelInt k = 0; k < frames; ++k) {
        SCOPED_TRACE(k);
        EXPECT_GE(g[k], minGain);
        EXPECT_LE(g[k], one);
        if (k >= startPos && k <= stopPos) {
            EXPECT_EQ(g[k], minGain);
        } else if (k > stopPos + sl) {
            EXPECT_EQ(g[k], one);
        }
        if (k > 0 && k <= startPos) {
            EXPECT_LE(g[k], g[k - 1]);  // falling into the clip
        }
        if (k > stopPos) {
            EXPECT_GE(g[k], g[k - 1]);  // rising out of it
        }
    }
    // The fall reaches sl - 1 - startPos frames before the sub-frame.
    const KelInt before = sl - 1 - startPos;
    ASSERT_GT(before, 0);
    std::vector<KelInt16> tail(before, 20000);
    KelAudioOldAgcGainAdjustEnd(&a.agc, tail.data(), before, startPos, minGain);
    for (KelInt m = 1; m < before; ++m) {
        EXPECT_GE(tail[m - 1], tail[m]) << m;  // older samples keep more of their level
    }
    EXPECT_LT(tail[before - 1], 20000);
    EXPECT_GE(tail[before - 1] * one, 20000 * g[0] - one);  // and meet the sub-frame's first correction
}
