// The partition chroma pair: every variant the processor runs makes the
// portable interpolation's samples, plane by plane, at every size a
// partition's chroma has, and writes nothing else.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "Kel/Testing/KelTestSeed.h"
#include "Kel/Video/H264/Codec/Common/KelInterpolate.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264MeChroma.h"
#include "Platform/KelPlatformCpuFeatures.h"

namespace {

// Draws random Cb and Cr planes, interpolates each with the one-plane portable function, then
// hands both planes to the pair functions in a single call and compares the results. The expected
// planes are made once per size and fraction, so the forms in the list are all held to the same
// bytes. Before that, the selection by feature bits is checked on function pointers alone.
TEST(KelH264MeChroma, PartPairMakesThePortableSamples) {
    const KelUint32 seed = keltest::Seed();
    SCOPED_TRACE(keltest::SeedText(seed));
    std::mt19937 rng(seed);
    EXPECT_EQ(KelMEChromaPartPairFromFeatures(0), KelMEChromaPartPair_C_);
    // Only the pointer is compared and nothing is called, so this holds on a processor without
    // AVX2 too; calling that form has to wait for the feature test below.
    EXPECT_EQ(KelMEChromaPartPairFromFeatures(KEL_CPU_FEATURE_SSE2 | KEL_CPU_FEATURE_AVX2),
              KelMEChromaPartPair_AVX2_);
    std::vector<std::pair<const char *, KelMEChromaPartPairFn>> forms = {{"C", KelMEChromaPartPair_C_},
                                                                          {"AUTO", KelMEChromaPartPair_AUTO_}};
    if (KelPlatformCpuFeatures() & KEL_CPU_FEATURE_AVX2) forms.emplace_back("AVX2", KelMEChromaPartPair_AVX2_);
    // Expected and actual buffers both start as this byte and are compared whole. A 4x2 block at
    // pitch 8 covers 8 of the 64 bytes, so a stray write to the other 56 shows unless it stores
    // 0xA5 itself.
    constexpr KelUint8 kGuard = 0xA5;
    constexpr KelUint32 kSizes[][2] = {{8, 4}, {4, 8}, {4, 4}, {2, 4}, {4, 2}, {2, 2}};
    for (const KelInt32 pitch : {16, 37})
        for (const KelInt32 dstPitch : {8, 24}) {
            // Nine rows and columns are read (the neighbours below and right).
            std::vector<KelUint8> cb(static_cast<size_t>(pitch * 10)), cr(cb.size());
            for (KelUint8 &v : cb) v = static_cast<KelUint8>(rng());
            // About a quarter of the Cr samples are forced to 255, so the top of the sample range
            // meets the interpolation weights often.
            for (KelUint8 &v : cr) v = static_cast<KelUint8>(rng() % 4 ? rng() : 255);
            const size_t dstSize = static_cast<size_t>(dstPitch * 8);
            for (const auto &[w, h] : kSizes)
                for (KelInt32 xFrac = 0; xFrac < 8; ++xFrac)
                    for (KelInt32 yFrac = 0; yFrac < 8; ++yFrac) {
                        const auto iw = static_cast<KelInt32>(w), ih = static_cast<KelInt32>(h);
                        std::vector<KelUint8> wantCb(dstSize, kGuard), wantCr(dstSize, kGuard);
                        // The source starts one byte into the buffer, off its natural alignment.
                        // At pitch 16 the ninth column of the ninth row is byte 8 * 16 + 1 + 8 =
                        // 137, inside the 160 allocated.
                        KelInterpolateChroma_C_(cb.data() + 1, pitch, wantCb.data(), dstPitch, xFrac, yFrac, iw, ih);
                        KelInterpolateChroma_C_(cr.data() + 1, pitch, wantCr.data(), dstPitch, xFrac, yFrac, iw, ih);
                        for (const auto &[name, fn] : forms) {
                            std::vector<KelUint8> gotCb(dstSize, kGuard), gotCr(dstSize, kGuard);
                            fn(cb.data() + 1, cr.data() + 1, pitch, gotCb.data(), gotCr.data(), dstPitch, xFrac,
                               yFrac, w, h);
                            ASSERT_EQ(gotCb, wantCb) << name << " Cb " << w << "x" << h << ", fraction " << xFrac
                                                     << "," << yFrac << ", pitch " << pitch << ", destination pitch "
                                                     << dstPitch;
                            ASSERT_EQ(gotCr, wantCr) << name << " Cr " << w << "x" << h << ", fraction " << xFrac
                                                     << "," << yFrac << ", pitch " << pitch << ", destination pitch "
                                                     << dstPitch;
                        }
                    }
        }
}

}  // namespace
