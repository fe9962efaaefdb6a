/*
 * Drives a KelAppAudioPlayback object directly, with no sound device behind it, and checks the
 * volume limit, the gain put on mixed samples, the energy with its running average, and the delay
 * that holds video back for audio. The fixture builds the object on a counting allocator, and the
 * tests feed it frame energies and 48 kHz stereo blocks. p_.energy is the latest energy, while
 * KelAppAudioPlaybackGetEnergy returns the average that follows it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "Kel/AppFramework/KelAppAudioPlayback.h"
#include "Kel/Testing/KelTestAllocator.h"
#include "Kel/Testing/KelTestLogCapture.h"

namespace {

// A 440 Hz tone at 48 kHz, stereo, 20 ms.
std::vector<KelInt16> Tone(KelInt16 amplitude) {
    std::vector<KelInt16> v(960 * 2);
    for (size_t i = 0; i < 960; ++i) {
        const KelInt16 s = static_cast<KelInt16>(amplitude * std::sin(2 * M_PI * 440.0 * i / 48000.0));
        v[2 * i] = v[2 * i + 1] = s;
    }
    return v;
}

class KelAppAudioPlaybackTest : public ::testing::Test {
  protected:
    KelAppAudioPlaybackTest() : log_("info@KelAppFramework") {}
    void SetUp() override { ASSERT_NE(KelAppAudioPlaybackConstruct(&p_, nullptr, alloc_.Get()), nullptr); }
    // A test that destructs p_ must construct it again before it ends, because the destructor runs
    // here in any case. The block count is read after that, so memory kept by p_ shows up as a
    // live block.
    void TearDown() override {
        KelAppAudioPlaybackDestruct(&p_);
        EXPECT_EQ(alloc_.BlocksLive(), 0u);
    }
    keltest::LogCapture log_;
    KelTestAllocator alloc_;
    KelAppAudioPlayback p_;
};

TEST_F(KelAppAudioPlaybackTest, VolumeIsAtMost200) {
    const KelUint32 cases[][2] = {{250, 200}, {200, 200}, {150, 150}, {0, 0}};
    for (const auto &c : cases) {
        EXPECT_EQ(KelAppAudioPlaybackSetVolume(&p_, c[0]), c[1]);
        EXPECT_EQ(KelAppAudioPlaybackGetVolume(&p_), c[1]);
    }
}

TEST_F(KelAppAudioPlaybackTest, GainShapesSamplesAndEnergy) {
    struct Case {
        const char *name;
        KelUint32 device, volume;
        bool aes;
        // The gain is device × volume / 100 per cent, and its decibels are added to the frame's
        // -30. For "half", 50 × 100 / 100 = 50 per cent is -6 dB, which gives -36.
        KelInt energyAfter;  // from a played frame at -30 dB
        bool unchanged;      // the samples pass untouched
    };
    const Case cases[] = {
        {"unity", 100, 100, false, -30, true},
        {"echo suppressor: 200 plays as 100", 100, 200, true, -30, true},
        {"double", 100, 200, false, -24, false},  // 20 log10(2) = 6
        {"half", 50, 100, false, -36, false},
        {"5 per cent", 5, 100, false, -56, false},  // 20 log10(0.05) = -26
        {"silence", 0, 100, false, -90, false},  // -60 dB
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        KelAudioAES aes;
        if (c.aes) {
            ASSERT_NE(KelAudioAESConstruct(&aes, 1280, 32000, 320, alloc_.Get()), nullptr);
            KelAudioAesSetAesOn(&aes);
        }
        // SetUp has already built p_, so it is destructed before being built anew with this case's
        // echo suppressor.
        KelAppAudioPlaybackDestruct(&p_);
        ASSERT_NE(KelAppAudioPlaybackConstruct(&p_, c.aes ? &aes : nullptr, alloc_.Get()), nullptr);
        KelAppAudioPlaybackSetVolume(&p_, c.volume);
        KelAppAudioPlaybackOnFramePlayed(&p_, -30);
        auto samples = Tone(8000);
        const auto original = samples;
        KelAppAudioPlaybackProcessMixed(&p_, c.device, samples.data(), static_cast<KelUint32>(samples.size()), 48000,
                                        2);
        EXPECT_EQ(p_.energy, c.energyAfter);
        if (c.unchanged) {
            // The detector hands the samples back 10 ms late: only the gain is checked.
            double a = 0, b = 0;
            // 960 interleaved values are 480 stereo frames, or 10 ms at 48 kHz. The second half of
            // the output is therefore set against the first half of the input.
            for (size_t i = 960; i < samples.size(); ++i) {
                a += std::abs(samples[i]);
            }
            for (size_t i = 0; i + 960 < original.size(); ++i) {
                b += std::abs(original[i]);
            }
            EXPECT_NEAR(a / b, 1.0, 0.01);
        }
        // aes lives for one pass of the loop. The playback that was given its address goes first,
        // and p_ is rebuilt without it for the next case or TearDown.
        if (c.aes) {
            KelAppAudioPlaybackDestruct(&p_);
            KelAudioAESDestruct(&aes);
            ASSERT_NE(KelAppAudioPlaybackConstruct(&p_, nullptr, alloc_.Get()), nullptr);
        }
    }
}

// The results are whole decibels between -60 and 12. 9 per cent gives 20 log10(0.09) = -20.9, so
// -21, while 11 already gives the -14 of 20 per cent. 400 per cent reaches the upper limit, and
// 1000 stays there.
TEST_F(KelAppAudioPlaybackTest, GainInDecibels) {
    const std::pair<KelUint32, KelInt> cases[] = {{0, -60}, {1, -40}, {9, -21}, {10, -20}, {11, -14},
                                                   {100, 0}, {200, 6},  {400, 12}, {1000, 12}};
    for (const auto &c : cases) {
        EXPECT_EQ(KelAppAudioGainDecibels(c.first), c.second) << c.first;
    }
}

TEST_F(KelAppAudioPlaybackTest, TheLastStreamGoneLetsTheAverageDecay) {
    KelAppAudioPlaybackOnStreamAdded(&p_);
    KelAppAudioPlaybackOnStreamAdded(&p_);
    for (int i = 0; i < 200; ++i) {
        KelAppAudioPlaybackOnFramePlayed(&p_, -40);
    }
    EXPECT_EQ(KelAppAudioPlaybackGetEnergy(&p_), -40);
    // Two streams were added, so the first removal leaves the energy alone and the second drops it
    // to -96.
    KelAppAudioPlaybackOnStreamRemoved(&p_);
    EXPECT_EQ(p_.energy, -40);
    KelAppAudioPlaybackOnStreamRemoved(&p_);
    EXPECT_EQ(p_.energy, -96);
    // Each update of the silent mix lowers the average by 1 dB; a quarter of
    // the last decibel rounds away, so it rests at -95.
    for (int step = 1; step <= 60; ++step) {
        // The average reaches -95 at step 55 (-40 - 55), and the last five steps check that it
        // stays there.
        auto samples = Tone(0);
        KelAppAudioPlaybackProcessMixed(&p_, 100, samples.data(), static_cast<KelUint32>(samples.size()), 48000, 2);
        ASSERT_EQ(KelAppAudioPlaybackGetEnergy(&p_), std::max(-40 - step, -95)) << step;
    }
    // A louder frame lifts the average almost to its own energy.
    KelAppAudioPlaybackOnFramePlayed(&p_, -20);
    EXPECT_EQ(KelAppAudioPlaybackGetEnergy(&p_), -21);  // (-95 + 127 × -20) / 128 = -20.59
}

// The delay is the mean jitter delay less 150, held between 0 and 300. {100, 300} has a mean of
// 200 and gives 50, 451 would give 301 and is cut to 300, and an empty list gives 0.
TEST_F(KelAppAudioPlaybackTest, VideoWaitsForTheJitterBuffer) {
    struct Case {
        std::vector<KelUint32> jitter;
        KelUint32 delay;
    };
    const Case cases[] = {
        {{500}, 300}, {{200}, 50}, {{100}, 0}, {{451}, 300}, {{450}, 300},
        {{151}, 1},   {{150}, 0},  {{}, 0},    {{400, 600}, 300}, {{100, 300}, 50},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(KelAppLipSyncVideoDelay(c.jitter.data(), static_cast<KelUint32>(c.jitter.size())), c.delay)
            << (c.jitter.empty() ? 0 : c.jitter[0]);
    }
}

}  // namespace
