#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Kel/AppFramework/KelAudioNoiseAttenuator.h"
#include "Kel/Testing/KelTestLogCapture.h"

namespace {

constexpr KelInt kSubFrame = 160;  // 10 ms at 16,000 Hz

class KelAudioNoiseAttenuatorTest : public ::testing::Test {
  protected:
    KelAudioNoiseAttenuatorTest() : log_("info@KelAppFramework") {
        EXPECT_EQ(KelAudioNoiseAttenuatorConstruct(&na_), &na_);
    }
    // count sub-frames of a constant amplitude with one decision each.
    void Feed(KelInt count, KelInt32 decision, KelInt16 amplitude) {
        std::vector<KelInt16> samples(kSubFrame, amplitude);
        for (KelInt i = 0; i < count; ++i) {
            KelAudioNoiseAttenuatorAddNewData(&na_, &decision, 1, samples.data(), 1, kSubFrame);
        }
    }
    keltest::LogCapture log_;
    KelAudioNoiseAttenuator na_;
};

TEST_F(KelAudioNoiseAttenuatorTest, ResetValues) {
    EXPECT_EQ(na_.noiseEnergy, 25000000);
    EXPECT_EQ(na_.noiseLevel, 73);
    EXPECT_EQ(na_.state, 0);
    EXPECT_EQ(KelAudioNoiseAttenuatorConstruct(nullptr), nullptr);
    // Null pointers and counts past the short history change nothing.
    KelInt32 d[81] = {};
    KelInt16 s[160] = {};
    KelAudioNoiseAttenuatorAddNewData(&na_, nullptr, 1, s, 1, 160);
    KelAudioNoiseAttenuatorAddNewData(&na_, d, 1, nullptr, 1, 160);
    KelAudioNoiseAttenuatorAddNewData(&na_, d, 81, s, 1, 160);
    EXPECT_EQ(na_.frameCnt, 0u);
    EXPECT_EQ(na_.noiseEnergy, 25000000);
}

TEST_F(KelAudioNoiseAttenuatorTest, NothingDuringTheFirstSecondThenRampsDownAndUp) {
    Feed(99, 0, 100);
    EXPECT_EQ(KelAudioNoiseAttenuatorIsAttenuating(&na_), 0);
    Feed(1, 0, 100);
    EXPECT_EQ(KelAudioNoiseAttenuatorIsAttenuating(&na_), 1);
    // The ramp: one step per sample, 3,200 samples to full attenuation.
    for (KelInt i = 1; i < kelNoiseAttenuatorRampLength; ++i) {
        ASSERT_EQ(KelAudioNoiseAttenuatorGetRampUpDownLevel(&na_), i);
        ASSERT_EQ(na_.state, 1);
    }
    EXPECT_EQ(KelAudioNoiseAttenuatorGetRampUpDownLevel(&na_), kelNoiseAttenuatorRampLength);
    EXPECT_EQ(na_.state, 2);
    EXPECT_EQ(log_.Find("Noise: ").size(), 1u);
    EXPECT_EQ(KelAudioNoiseAttenuatorGetRampUpDownLevel(&na_), kelNoiseAttenuatorRampLength);
    EXPECT_EQ(KelAudioNoiseAttenuatorIsAttenuating(&na_), 2);

    // Speech in more than half of the last 0.8 seconds: ramp back up.
    Feed(40, 1, 100);
    EXPECT_EQ(KelAudioNoiseAttenuatorIsAttenuating(&na_), 2);
    Feed(1, 1, 100);
    EXPECT_EQ(KelAudioNoiseAttenuatorIsAttenuating(&na_), 3);
    EXPECT_EQ(na_.hangoverCnt, kelNoiseAttenuatorRampLength);
    for (KelInt i = kelNoiseAttenuatorRampLength - 1; i > 0; --i) {
        ASSERT_EQ(KelAudioNoiseAttenuatorGetRampUpDownLevel(&na_), i);
    }
    EXPECT_EQ(KelAudioNoiseAttenuatorGetRampUpDownLevel(&na_), 0);
    EXPECT_EQ(na_.state, 0);
    EXPECT_EQ(na_.attenuation, 0);
    EXPECT_EQ(KelAudioNoiseAttenuatorIsAttenuating(&na_), 0);  // speech still present
}

TEST_F(KelAudioNoiseAttenuatorTest, SpeechInTheLongHistoryHoldsOff) {
    // 126 speech decisions of the last 5 seconds (a quarter is 125), then silence.
    Feed(126, 1, 100);
    Feed(374, 0, 100);
    EXPECT_EQ(na_.longHistoryVadSum, 126);
    EXPECT_EQ(na_.shortHistoryVadSum, 0);
    EXPECT_EQ(KelAudioNoiseAttenuatorIsAttenuating(&na_), 0);
    Feed(1, 0, 100);  // the oldest speech decision leaves the long history: 125
    EXPECT_EQ(na_.longHistoryVadSum, 125);
    EXPECT_EQ(KelAudioNoiseAttenuatorIsAttenuating(&na_), 1);
    // Overridden decisions (-1) count as no speech.
    Feed(80, -1, 100);
    EXPECT_EQ(na_.shortHistoryVadSum, 0);
}

TEST_F(KelAudioNoiseAttenuatorTest, GainFollowsTheNoiseLevel) {
    struct Case {
        KelInt16 amplitude;  // of the silent noise
        KelInt level;        // dB above -96
        KelInt attenuation;
        KelInt gain;   // of 4096
        KelInt16 out;  // 10,000 attenuated in full
    };
    const Case cases[] = {
        {180, 45, 20, 409, 998},  // 45 dB
        {60, 35, 15, 728, 1777},
        {20, 26, 10, 1295, 3161},
        {5, 14, 5, 2303, 5622},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.amplitude);
        KelAudioNoiseAttenuatorReset(&na_);
        Feed(300, 0, c.amplitude);
        EXPECT_EQ(na_.noiseLevel, c.level);
        ASSERT_EQ(KelAudioNoiseAttenuatorIsAttenuating(&na_), 1);
        // Ramping down: the first sample nearly unchanged, the gain falling to the target.
        std::vector<KelInt16> ramp(kelNoiseAttenuatorRampLength, 10000);
        EXPECT_EQ(KelAudioNoiseAttenuatorApply(&na_, ramp.data(), ramp.size()), c.attenuation);
        EXPECT_GE(ramp.front(), 9990);
        EXPECT_EQ(ramp.back(), c.out);
        EXPECT_TRUE(std::is_sorted(ramp.rbegin(), ramp.rend()));
        ASSERT_EQ(KelAudioNoiseAttenuatorIsAttenuating(&na_), 2);
        KelInt16 x[3] = {10000, -10000, -32768};
        EXPECT_EQ(KelAudioNoiseAttenuatorApply(&na_, x, 3), c.attenuation);
        EXPECT_EQ(x[0], c.out);
        EXPECT_EQ(x[1], -c.out);  // toward zero
        EXPECT_EQ(x[2], -32768 * c.gain / 4096);
    }
    // Not attenuating: samples pass unchanged, attenuation 0.
    KelAudioNoiseAttenuatorReset(&na_);
    KelInt16 x[2] = {32767, -32768};
    EXPECT_EQ(KelAudioNoiseAttenuatorApply(&na_, x, 2), 0);
    EXPECT_EQ(x[0], 32767);
    EXPECT_EQ(x[1], -32768);
}

}  // namespace
