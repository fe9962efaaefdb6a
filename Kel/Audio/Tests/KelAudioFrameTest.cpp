/*
 * Checks how audio samples are stored and shared, how audio frames wrap them, and how volume is
 * measured and changed. A KelPcmFrame shares its samples until a holder asks for a buffer of its
 * own; a KelAudioFrame puts a PCM frame, or bytes in another format, together with times, energy,
 * speech flag and codec. The ownership tests hang on KelTestAllocator: FailNth makes allocations
 * fail, and BlocksLive must be zero once the objects are destructed. The volume tests use fixed
 * numbers, then compare the SSE2 routine with the portable one on seeded random input.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "Kel/Audio/KelAudioCommon.h"
#include "Kel/Audio/KelAudioFrame.h"
#include "Kel/Audio/KelPcmFrame.h"
#include "Kel/Audio/KelVolumeAdjust.h"
#include "Kel/Testing/KelTestAllocator.h"
#include "Kel/Testing/KelTestSeed.h"

using keltest::Seed;
using keltest::SeedText;

namespace {

TEST(KelAudioCommon, RegistersCategoriesAndResetsThem) {
    ASSERT_TRUE(KelAudioCommonInitialize());
    EXPECT_NE(-1, kelAudioLogCategory);
    EXPECT_NE(-1, kelAudioRfftLogCategory);
    KelAudioCommonUninitialize();
    EXPECT_EQ(-1, kelAudioLogCategory);
}

TEST(KelPcmFrame, SamplesAreSharedAndCopiedOnWrite) {
    KelTestAllocator t;
    KelPcmFrame a;
    KelPcmFrameConstruct(&a, 16, 16000, 2, t.Get());
    EXPECT_EQ(nullptr, KelPcmFrameGetSamples(&a));
    EXPECT_EQ(nullptr, KelPcmFrameGetSamplesDataBuffer(&a));
    // Zero samples from a null pointer count as success and leave the frame without a buffer.
    EXPECT_TRUE(KelPcmFrameSetSamples(&a, 0, nullptr));
    EXPECT_EQ(nullptr, KelPcmFrameGetSamples(&a));

    const KelInt16 src[4] = {1, -2, 3, -4};
    ASSERT_TRUE(KelPcmFrameSetSamples(&a, 4, src));
    EXPECT_EQ(0, std::memcmp(src, KelPcmFrameGetSamples(&a), sizeof src));
    KelPcmFrame b;
    ASSERT_NE(nullptr, KelPcmFrameConstructCopy(&b, &a));
    EXPECT_EQ(KelPcmFrameGetSamples(&a), KelPcmFrameGetSamples(&b));
    EXPECT_FALSE(KelPcmFrameIsExclusive(&a));
    EXPECT_FALSE(KelPcmFrameIsExclusive(&b));
    EXPECT_TRUE(KelPcmFrameEqual(&a, &b));
    // b moves to a buffer of its own. That leaves a as the one holder of the old buffer, so a
    // turns exclusive too, and the 7 written through b leaves a's first sample at 1.
    ASSERT_TRUE(KelPcmFrameMakeExclusive(&b));
    EXPECT_TRUE(KelPcmFrameIsExclusive(&a));
    KelPcmFrameGetSamples(&b)[0] = 7;
    EXPECT_EQ(1, KelPcmFrameGetSamples(&a)[0]);
    EXPECT_FALSE(KelPcmFrameEqual(&a, &b));
    EXPECT_TRUE(KelPcmFrameLess(&a, &b));
    EXPECT_FALSE(KelPcmFrameLess(&b, &a));

    KelPcmFrame c;
    KelPcmFrameConstructDefault(&c, t.Get());
    ASSERT_NE(nullptr, KelPcmFrameAssign(&c, &a));
    EXPECT_EQ(16000u, KelPcmFrameGetSampleFrequency(&c));
    EXPECT_EQ(KelPcmFrameGetSamples(&a), KelPcmFrameGetSamples(&c));
    KelPcmFrame empty;
    KelPcmFrameConstruct(&empty, 16, 8000, 1, t.Get());
    ASSERT_NE(nullptr, KelPcmFrameAssign(&c, &empty));
    EXPECT_EQ(nullptr, KelPcmFrameGetSamples(&c));

    // The next allocation fails, and the refused call must leave a count of 0 rather than 4 with
    // no buffer behind it.
    t.FailNth(1);
    EXPECT_FALSE(KelPcmFrameSetSamples(&c, 4, src));
    EXPECT_EQ(0u, KelPcmFrameGetNumberOfSamples(&c));
    KelPcmFrameDestruct(&c);
    KelPcmFrameDestruct(&empty);
    KelPcmFrameDestruct(&b);
    KelPcmFrameDestruct(&a);
    EXPECT_EQ(0u, t.BlocksLive());
}

TEST(KelAudioFrame, PcmFrameSharesCallerSamplesAndFreesOnlyItsOwn) {
    KelTestAllocator t;
    KelPcmFrame pcm;
    KelPcmFrameConstruct(&pcm, 16, 8000, 1, t.Get());
    const KelInt16 src[3] = {5, 6, 7};
    ASSERT_TRUE(KelPcmFrameSetSamples(&pcm, 3, src));
    KelAudioFrame f;
    // The frame builds a PCM frame object of its own, yet that object points at the same samples
    // as pcm. Both f and pcm therefore need their own destruct.
    ASSERT_NE(nullptr, KelAudioFrameConstruct(&f, &pcm, 10, 20, t.Get()));
    EXPECT_EQ(1u, f.base.sourceType);
    EXPECT_EQ(0u, KelAudioFrameGetSize(&f));
    auto *own = static_cast<KelPcmFrame *>(KelAudioFrameGetFrame(&f));
    EXPECT_NE(&pcm, own);
    EXPECT_EQ(KelPcmFrameGetSamples(&pcm), KelPcmFrameGetSamples(own));
    EXPECT_EQ(10, KelAudioFrameGetElapsedTime(&f));
    EXPECT_EQ(20, KelAudioFrameGetTimeStamp(&f));
    EXPECT_FALSE(KelAudioFrameCheckEnergyPresent(&f));
    KelAudioFrameSetEnergy(&f, -40);
    KelAudioFrameSetSpeechDetected(&f, true);
    KelString name;
    KelStringConstructCStr(&name, "SPEEX", t.Get());
    ASSERT_TRUE(KelAudioFrameSetCodec(&f, &name, 9));

    KelAudioFrame g;
    ASSERT_NE(nullptr, KelAudioFrameConstructCopy(&g, &f));
    EXPECT_NE(KelAudioFrameGetFrame(&g), KelAudioFrameGetFrame(&f));
    EXPECT_STREQ("SPEEX", KelStringGetCStr(KelAudioFrameGetCodecMimeType(&g)));
    EXPECT_EQ(-40, KelAudioFrameGetEnergy(&g));
    EXPECT_TRUE(KelAudioFrameGetSpeechDetected(&g));
    EXPECT_EQ(&g, KelAudioFrameCastFromMediaFrame(KelAudioFrameGetBase(&g)));

    KelAudioFrame h;
    KelPcmFrame other;
    KelPcmFrameConstruct(&other, 16, 48000, 2, t.Get());
    ASSERT_NE(nullptr, KelAudioFrameConstruct(&h, &other, 0, 0, t.Get()));
    void *ownH = KelAudioFrameGetFrame(&h);
    // h keeps the PCM object it already owns and takes f's contents into it: the address stays,
    // and the rate goes from 48000 to 8000.
    ASSERT_NE(nullptr, KelAudioFrameAssign(&h, &f));
    EXPECT_EQ(ownH, KelAudioFrameGetFrame(&h));
    EXPECT_EQ(8000u, static_cast<KelPcmFrame *>(ownH)->sampleFrequency);
    EXPECT_EQ(9u, KelAudioFrameGetCodecData(&h));

    // Different formats cannot be assigned: the owned PCM frame would leak or dangle.
    const char bytes[] = "xyz";
    const KelMediaFormat spx = KelMediaFormatFourCC_("SPX ");
    KelAudioFrame enc;
    ASSERT_NE(nullptr, KelAudioFrameConstructFromContiguousBuffer(&enc, bytes, 3, &spx, 1, 2, t.Get()));
    EXPECT_EQ(nullptr, KelAudioFrameAssign(&h, &enc));
    EXPECT_EQ(0, std::memcmp(bytes, KelAudioFrameGetFrame(&enc), 3));
    KelAudioFrame st;
    char sbuf[4] = "abc";
    // The frame hands back sbuf itself. The array is on the stack, so it must outlive st and must
    // not be freed by the destruct.
    ASSERT_NE(nullptr, KelAudioFrameConstructFromStaticBuffer(&st, sbuf, &spx, 1, 2, t.Get()));
    EXPECT_EQ(static_cast<void *>(sbuf), KelAudioFrameGetFrame(&st));

    KelAudioFrameDestruct(&st);
    KelAudioFrameDestruct(&enc);
    KelAudioFrameDestruct(&h);
    KelAudioFrameDestruct(&g);
    KelAudioFrameDestruct(&f);
    // f, g and h are gone by now, and pcm's own share keeps the samples readable.
    EXPECT_EQ(7, KelPcmFrameGetSamples(&pcm)[2]);
    KelStringDestruct(&name);
    KelPcmFrameDestruct(&other);
    KelPcmFrameDestruct(&pcm);
    EXPECT_EQ(0u, t.BlocksLive());
}

TEST(KelAudioFrame, ConstructionFailuresUndoTheirWork) {
    KelTestAllocator t;
    KelPcmFrame pcm;
    KelPcmFrameConstruct(&pcm, 16, 8000, 1, t.Get());
    const KelInt16 src[2] = {1, 2};
    ASSERT_TRUE(KelPcmFrameSetSamples(&pcm, 2, src));
    // The first, second and third allocation are made to fail in turn. Either outcome is accepted:
    // a null result must have released what it took, and a success is destructed here, so that
    // pcm's blocks are the last ones left.
    for (size_t n = 1; n <= 3; ++n) {
        t.FailNth(n, true);
        KelAudioFrame f;
        if (KelAudioFrameConstruct(&f, &pcm, 0, 0, t.Get()) != nullptr) {
            KelAudioFrameDestruct(&f);
        }
        t.FailNone();
    }
    KelPcmFrameDestruct(&pcm);
    EXPECT_EQ(0u, t.BlocksLive());
}

TEST(KelAudioFrame, CastRefusesOtherSourceTypes) {
    KelTestAllocator t;
    const KelMediaFormat fmt = KelMediaFormatFourCC_("H264");
    char buf[2] = {};
    KelMediaFrame video;
    ASSERT_NE(nullptr, KelMediaFrameConstruct(&video, buf, 0, KEL_MEDIA_FRAME_STATIC, &fmt, 0, t.Get()));
    // This base frame was constructed directly, not inside a KelAudioFrame, so a successful cast
    // would point at an object that does not exist.
    EXPECT_EQ(nullptr, KelAudioFrameCastFromMediaFrame(&video));
    KelMediaFrameDestruct(&video);
}

TEST(KelVolumeAdjust, EnergyToDb) {
    // Apart from energy 1, the results are ten times the base-ten logarithm less 96, in whole dB:
    // 100 gives 20 - 96 = -76, and 32767 squared, 90.3 dB, gives -6. Zero and negative energy give
    // the floor of -96. The top is -5, reached at 1258925412 (10 to the power 9.1) and kept up to
    // the largest 32-bit value.
    const struct {
        KelInt energy;
        KelInt db;
    } cases[] = {{0, -96},  {-5, -96}, {1, -95},           {2, -93},          {10, -86},
                 {100, -76}, {32767 * 32767, -6}, {1258925412, -5}, {2147483647, -5}};
    for (const auto &c : cases) {
        EXPECT_EQ(c.db, KelVolumeAdjustEnergy2dB(c.energy)) << c.energy;
    }
    EXPECT_EQ(1000000000, Tbl_dB[90]);
    EXPECT_EQ(1584893192, Tbl_dB[92]);
}

TEST(KelVolumeAdjust, GetVolumeTakesTheLouderChannel) {
    const KelInt16 stereo[6] = {10, 100, -10, -100, 10, 100};
    // Channels are interleaved: the first has a mean square of 10 * 10 = 100, the second 100 * 100
    // = 10000, and the larger is returned. In dB that is 40 - 96 = -56.
    EXPECT_EQ(10000, KelVolumeAdjustGetVolume(stereo, 6, 2, false));
    EXPECT_EQ(-56, KelVolumeAdjustGetVolume(stereo, 6, 2, true));
    const KelInt16 three[3] = {3, 4, 1000};  // one sample per channel; the third is dropped
    EXPECT_EQ(16, KelVolumeAdjustGetVolume(three, 3, 2, false));
    // Four squares of 32767 add up to about 4.29e9, more than a signed 32-bit integer holds, and
    // the mean must still come out right.
    const KelInt16 square[4] = {32767, -32767, 32767, -32767};
    EXPECT_EQ(-6, KelVolumeAdjustGetVolume(square, 4, 1, true));
}

TEST(KelVolumeAdjust, AmplitudeSaturatesAndTruncates) {
    const KelInt16 in[3] = {20000, -20000, -3};
    KelInt16 out[3];
    // The gain is a percentage: 200 turns 20000 into 40000, which is clamped to 32767.
    KelVolumeAdjustAmplitude_C_(in, out, 3, 200);
    EXPECT_EQ(32767, out[0]);
    EXPECT_EQ(-32768, out[1]);
    // Half of -3 is -1.5, which is cut toward zero to -1; an arithmetic shift would give -2.
    KelVolumeAdjustAmplitude_C_(in, out, 3, 50);
    EXPECT_EQ(-1, out[2]);
    EXPECT_EQ(10000, out[0]);
}

TEST(KelVolumeAdjust, Sse2MatchesPortable) {
    const unsigned seed = Seed();
    SCOPED_TRACE(SeedText(seed));
    std::mt19937 rng(seed);
    const KelInt gains[] = {0, 1, 37, 50, 99, 100, 101, 150, 200, 333, 1000, 32767};
    for (int round = 0; round < 200; ++round) {
        // Counts run from 0 to 202 and offsets from 0 to 6, so lengths that do not fill eight
        // 16-bit lanes and unaligned sources both occur.
        const KelUint count = rng() % 203;
        const KelUint offset = rng() % 7;
        std::vector<KelInt16> in(count + offset + 8);
        for (auto &s : in) {
            s = static_cast<KelInt16>(rng());
        }
        // Both outputs are filled with a marker and written from index 1, so a write before the
        // start or past the end shows up too.
        std::vector<KelInt16> a(count + 16, 0x5a5a), b(count + 16, 0x5a5a);
        const KelInt gain = gains[rng() % (sizeof gains / sizeof gains[0])];
        KelVolumeAdjustAmplitude_C_(in.data() + offset, a.data() + 1, count, gain);
        KelVolumeAdjustAmplitude_SSE2_(in.data() + offset, b.data() + 1, count, gain);
        ASSERT_EQ(a, b) << "seed " << seed << " count " << count << " gain " << gain;
        EXPECT_EQ(0x5a5a, b[0]);
        EXPECT_EQ(0x5a5a, b[count + 1]);
        // In place.
        std::vector<KelInt16> c(in.begin() + offset, in.begin() + offset + count);
        KelVolumeAdjustAmplitude_SSE2_(c.data(), c.data(), count, gain);
        ASSERT_TRUE(std::equal(c.begin(), c.end(), a.begin() + 1)) << "seed " << seed;
    }
}

}  // namespace
