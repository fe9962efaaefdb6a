#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "Kel/Audio/KelAudioVad.h"
#include "Kel/Testing/KelTestAllocator.h"

namespace {

struct Vad {
    KelTestAllocator t;
    KelAudioVad vad;
    bool ok;
    Vad(KelUint rate, KelInt ch) : ok(KelAudioVadConstruct(&vad, rate, ch, rate * ch / 100, t.Get()) != nullptr) {}
    ~Vad() {
        if (ok) {
            KelAudioVadDestruct(&vad);
        }
    }
};

TEST(KelAudioVad, TablesAndHelpers) {
    EXPECT_EQ(0, KelAudioVadLog10(1));
    EXPECT_EQ(40080333579LL, KelAudioVadLog10(KelUint64{1} << 40));
    EXPECT_NEAR(4294967296.0 * 3, static_cast<double>(KelAudioVadLog10(1000)), 70000.0);
    // Durbin on the autocorrelation of an AR(1) process x[n] = 0.5 x[n-1] + e.
    const KelInt64 R[3] = {1 << 20, 1 << 19, 1 << 18};
    KelInt64 a[3];
    KelAudioDurbin(R, nullptr, a, 2);
    EXPECT_EQ(65536, a[0]);
    EXPECT_NEAR(-32768, a[1], 2);
    EXPECT_NEAR(0, a[2], 2);
}

TEST(KelAudioVad, ShortCallsAndSilence) {
    Vad v(16000, 1);
    ASSERT_TRUE(v.ok);
    std::vector<KelInt16> block(100, 1000);
    KelInt energy = 12345;
    KelBool speech = true, voiced = true;
    EXPECT_EQ(0, KelAudioVadComputeVadAndEnergy(&v.vad, block.data(), 100, &energy, &speech, &voiced));
    EXPECT_EQ(12345, energy);
    EXPECT_FALSE(speech);
    for (KelInt16 s : block) {
        EXPECT_EQ(0, s);  // 10 ms of silence comes back first
    }
    Vad quiet(16000, 1);
    ASSERT_TRUE(quiet.ok);
    for (int i = 0; i < 20; ++i) {
        std::vector<KelInt16> hiss(480);
        for (size_t k = 0; k < hiss.size(); ++k) {
            hiss[k] = static_cast<KelInt16>((k * 7) % 59 - 29);
        }
        const KelInt n = KelAudioVadComputeVadAndEnergy(&quiet.vad, hiss.data(), 480, &energy, &speech, &voiced);
        EXPECT_GE(n, 2);
        EXPECT_FALSE(speech);
        EXPECT_EQ(-96, energy);
    }
    EXPECT_EQ(82000000, quiet.vad.noise[0]);
    EXPECT_EQ(50000000, quiet.vad.smoothedBand[0]);
    // More than 80 ms in one call is refused and left untouched.
    std::vector<KelInt16> big(16000, 777);
    EXPECT_EQ(0, KelAudioVadComputeVadAndEnergy(&v.vad, big.data(), 16000, &energy, &speech, &voiced));
    EXPECT_EQ(777, big[0]);
}

TEST(KelAudioVad, FortyFourKilohertzFamilyDoesNotAbort) {
    for (KelUint rate : {44100u, 22050u, 11025u}) {
        for (KelInt ch : {1, 2}) {
            Vad v(rate, ch);
            ASSERT_TRUE(v.ok);
            std::vector<KelInt16> block(rate * ch / 50);
            for (size_t i = 0; i < block.size(); ++i) {
                block[i] = static_cast<KelInt16>(3000 * std::sin(i * 0.05));
            }
            KelInt energy = 0;
            KelBool speech, voiced;
            for (int k = 0; k < 10; ++k) {
                auto copy = block;
                EXPECT_EQ(2, KelAudioVadComputeVadAndEnergy(&v.vad, copy.data(), static_cast<KelUint>(copy.size()),
                                                             &energy, &speech, &voiced));
            }
            EXPECT_GT(energy, -96);
        }
    }
}

// Voiced bursts (150 Hz with harmonics) every other 500 ms over white noise
// at several SNRs: hits in the bursts, false alarms in the noise, printed.
TEST(KelAudioVadQuality, SpeechLikeBurstsInNoise) {
    const KelUint rate = 16000;
    for (double snrDb : {20.0, 10.0, 5.0}) {
        Vad v(rate, 1);
        ASSERT_TRUE(v.ok);
        std::mt19937 rng(7);
        std::normal_distribution<double> noise(0, 1);
        const double speechRms = 3000;
        const double noiseRms = speechRms / std::pow(10, snrDb / 20);
        const size_t total = rate * 12;
        std::vector<KelInt16> x(total);
        std::vector<bool> truth(total);
        for (size_t i = 0; i < total; ++i) {
            const bool on = i > rate * 2 && (i / (rate / 2)) % 2 == 1;
            double s = 0;
            if (on) {
                for (int h = 1; h <= 10; ++h) {
                    s += std::sin(2 * M_PI * 150 * h * i / rate) / h;
                }
                s *= speechRms / 0.95;
            }
            truth[i] = on;
            x[i] = static_cast<KelInt16>(std::lround(std::max(-32000.0, std::min(32000.0, s + noiseRms * noise(rng)))));
        }
        int hits = 0, speechFrames = 0, falseAlarms = 0, noiseFrames = 0;
        for (size_t off = 0; off + 320 <= total; off += 320) {
            KelInt energy;
            KelBool speech, voiced;
            const KelInt n = KelAudioVadComputeVadAndEnergy(&v.vad, x.data() + off, 320, &energy, &speech, &voiced);
            for (KelInt f = 0; f < n; ++f) {
                const size_t at = off + f * 160;
                if (at < rate * 3) {
                    continue;  // settling
                }
                if (truth[at] && truth[at + 159]) {
                    ++speechFrames;
                    hits += v.vad.speech[f];
                } else if (!truth[at] && !truth[at + 159]) {
                    ++noiseFrames;
                    falseAlarms += v.vad.speech[f];
                }
            }
        }
        const double hitRate = 100.0 * hits / speechFrames, faRate = 100.0 * falseAlarms / noiseFrames;
        std::printf("SNR %.0f dB: hit rate %.1f%%, false alarms %.1f%%\n", snrDb, hitRate, faRate);
        if (snrDb >= 10) {  // at 5 dB the bursts drown: printed only
            EXPECT_GT(hitRate, 80.0);
            EXPECT_LT(faRate, 40.0);
        }
    }
}

}  // namespace

namespace {

TEST(KelAudioVad, ConstructionFailuresReleaseEverything) {
    for (size_t nth = 1; nth <= 6; ++nth) {
        KelTestAllocator t;
        t.FailNth(nth);
        KelAudioVad vad;
        if (KelAudioVadConstruct(&vad, 48000, 2, 960, t.Get()) != nullptr) {
            KelAudioVadDestruct(&vad);
        }
        EXPECT_EQ(0u, t.BlocksLive()) << nth;
    }
    KelTestAllocator t;
    KelAudioVad vad;
    EXPECT_EQ(nullptr, KelAudioVadConstruct(&vad, 16000, 9, 1440, t.Get()));
    ASSERT_NE(nullptr, KelAudioVadConstructDefault(&vad, t.Get()));
    EXPECT_EQ(320, vad.frameSize);
    KelAudioVadDestruct(&vad);
}

}  // namespace
