/*
 * Pins the numeric behaviour of the compressor, the automatic gain control and the fixed-point
 * helpers with small hand-made signals. The stateful tests reuse one object across calls, so later
 * expectations depend on the peak, counters and volume left by earlier ones, and reordering calls
 * changes the results. For the gain control, a run over samples only yields a suggested step; a
 * separate adjust call applies it to the master volume set beforehand.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "Kel/Audio/KelAudioAutoGain.h"
#include "Kel/Audio/KelAudioCompress.h"
#include "Kel/Audio/KelAudioFixedPoint.h"

namespace {

TEST(KelAudioCompress, KneeAndPeakMapping) {
    KelAudioCompress c;
    ASSERT_NE(nullptr, KelAudioCompressConstruct(&c, 100, 1));
    EXPECT_EQ(0x40000000, c.gain);
    EXPECT_EQ(16000, c.knee);
    // Input and output are the same buffer, so in-place use must work. Only the samples beyond the
    // knee of 16000 are bent, symmetrically in sign; 10000 passes unchanged at this gain.
    KelInt16 block[3] = {32767, 10000, -32767};
    KelAudioCompressExecute(block, block, 3, &c);
    EXPECT_EQ(23999, block[0]);
    EXPECT_EQ(10000, block[1]);
    EXPECT_EQ(-23999, block[2]);

    ASSERT_NE(nullptr, KelAudioCompressReset(&c, 150, 2));
    EXPECT_EQ(22000, c.knee);
    EXPECT_EQ(30000, c.maximum);
    KelInt16 s[2] = {10000, 32767};
    KelAudioCompressExecute(s, s, 2, &c);
    EXPECT_EQ(15899, s[0]);
    EXPECT_LE(s[1], 30000);
    EXPECT_EQ(nullptr, KelAudioCompressReset(&c, 100, 3));
    EXPECT_EQ(nullptr, KelAudioCompressConstruct(nullptr, 100, 1));
}

TEST(KelAudioCompress, PeakReleasesByATenthPerBlockAndNeverClips) {
    KelAudioCompress c;
    KelAudioCompressConstruct(&c, 200, 1);
    std::vector<KelInt16> loud(64, 32767), out(64);
    KelAudioCompressExecute(loud.data(), out.data(), 64, &c);
    const KelInt64 high = c.peak;
    EXPECT_GT(high, 32767);
    for (KelInt16 v : out) {
        EXPECT_LE(v, 32000);
    }
    std::vector<KelInt16> quiet(64, 100);
    KelAudioCompressExecute(quiet.data(), out.data(), 64, &c);
    // Only the excess over 32767 decays: a peak of 42767 would fall to 41767 after one quiet
    // block. The tolerance leaves room for integer rounding.
    EXPECT_NEAR(static_cast<double>(32767 + (high - 32767) * 0.9), static_cast<double>(c.peak), 2.0);
    // After 200 more blocks the excess must be exactly zero, so rounding may not leave the peak
    // stuck just above its floor.
    for (int i = 0; i < 200; ++i) {
        KelAudioCompressExecute(quiet.data(), out.data(), 64, &c);
    }
    EXPECT_EQ(32767, c.peak);
    KelAudioCompressDisable(&c);
    KelAudioCompressExecute(loud.data(), out.data(), 64, &c);
    EXPECT_EQ(loud, out);
}

TEST(KelAudioAutoGain, ClipsLowerAndQuietRaisesWithHysteresis) {
    KelAudioAutoGain g;
    ASSERT_NE(nullptr, KelAudioAutoGainConstruct(&g));
    EXPECT_FALSE(KelAudioAutoGainIsAutoGainEnabled(&g));
    KelAudioAutoGainEnable(&g);
    EXPECT_TRUE(KelAudioAutoGainIsAutoGainEnabled(&g));
    EXPECT_FALSE(KelAudioAutoGainIsAutoGainEnabled(nullptr));
    std::vector<KelInt16> clipped(160, 0);
    clipped[3] = 32767;
    KelInt last = 0;
    for (int i = 0; i < 6; ++i) {
        last = KelAudioAutoGainRun(&g, clipped.data(), 160, 1, 1);
    }
    EXPECT_EQ(-4, last);  // the sixth call is a fifth-block evaluation with five clips
    KelAudioAutoGainSetMasterVolume(&g, 80);
    EXPECT_EQ(80, KelAudioAutoGainGetMasterVolume(&g));
    EXPECT_EQ(76, KelAudioAutoGainAdjust(&g, last));
    EXPECT_EQ(-1, g.decisionRing[0]);

    KelAudioAutoGainReset(&g, false);
    EXPECT_FALSE(KelAudioAutoGainIsAutoGainEnabled(&g));
    KelAudioAutoGainSetMasterVolume(&g, 25);
    EXPECT_EQ(32, KelAudioAutoGainAdjust(&g, 7));
    // Hysteresis: the same +7 that moved 25 to 32 leaves 50 alone and is counted as unchanged.
    KelAudioAutoGainSetMasterVolume(&g, 50);
    EXPECT_EQ(50, KelAudioAutoGainAdjust(&g, 7));
    EXPECT_EQ(1, g.unchangedCount);
    // A very low volume is raised even when the suggestion is zero.
    KelAudioAutoGainSetMasterVolume(&g, 5);
    EXPECT_EQ(12, KelAudioAutoGainAdjust(&g, 0));

    // Quiet speech-level energy suggests +7 once ten blocks are measured.
    KelAudioAutoGainReset(&g, false);
    std::vector<KelInt16> quiet(160);
    for (size_t i = 0; i < quiet.size(); ++i) {
        quiet[i] = static_cast<KelInt16>(i % 2 ? 100 : -100);
    }
    KelInt suggestion = 0;
    for (int i = 0; i < 11; ++i) {
        suggestion = KelAudioAutoGainRun(&g, quiet.data(), 160, 1, 1);
    }
    EXPECT_EQ(7, suggestion);
    EXPECT_EQ(0, KelAudioAutoGainRun(&g, quiet.data(), 1, 2, 1));  // shorter than one frame
    EXPECT_EQ(0, KelAudioAutoGainRun(&g, nullptr, 160, 1, 1));
    KelAudioAutoGainDestruct(&g);
}

TEST(KelAudioFixedPoint, LogsAndHelpers) {
    EXPECT_EQ(0, KelAudioTableLookupLog2(32768));
    EXPECT_EQ(-32768, KelAudioTableLookupLog2(16384));
    // Adding 0x7FFFF, which is 15 * 32768 + 32767, undoes the offset of 15 and rounds up, giving a
    // ceiling of log2. For 2048, -131072 + 524287 = 393215, which shifts to 11; 2049 lands just
    // past 12 * 32768.
    EXPECT_EQ(11, (KelAudioTableLookupLog2(2048) + 0x7FFFF) >> 15);
    EXPECT_EQ(12, (KelAudioTableLookupLog2(2049) + 0x7FFFF) >> 15);
    for (KelUint x = 1; x <= 32768; x += 97) {
        const double want = (std::log2(static_cast<double>(x)) - 15) * 32768;
        EXPECT_NEAR(want, KelAudioTableLookupLog2(x), 4.0) << x;
        EXPECT_NEAR(want, KelAudioMitchellLog2(x), 32768 * 0.09) << x;
    }
    for (KelInt x = -2; x >= -32768 * 14; x -= 331) {
        const double want = std::pow(2.0, x / 32768.0) * 32768;
        EXPECT_NEAR(want, KelAudioTableLookupAntilog2(x), 3.0) << x;
        EXPECT_NEAR(want, KelAudioMitchellAntilog2(x), 32768 * 0.07) << x;
    }
    // Negating -32768 does not fit in 16 bits, so the result saturates.
    EXPECT_EQ(32767, KelAudioAbs_s(-32768));
    EXPECT_EQ(5, KelAudioAbs_s(-5));
    EXPECT_EQ(8192, KelAudioFixMul32x16(1 << 30, 16384));  // 0.5 x 0.5
    // Counts the left shifts that keep the sign: 1 reaches 0x4000 after 14, while 0 and -1 consist
    // of sign bits only and give 15.
    EXPECT_EQ(15, KelAudioEtsiNorm_s(0));
    EXPECT_EQ(15, KelAudioEtsiNorm_s(-1));
    EXPECT_EQ(0, KelAudioEtsiNorm_s(0x4000));
    EXPECT_EQ(14, KelAudioEtsiNorm_s(1));
    EXPECT_EQ(0, KelAudioEtsiNorm_s(-32768));
    EXPECT_EQ(8, byteLeadingZeros[0]);
    EXPECT_EQ(0, byteLeadingZeros[255]);
}

}  // namespace
