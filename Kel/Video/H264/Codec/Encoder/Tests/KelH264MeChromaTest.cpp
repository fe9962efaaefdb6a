// The chroma pairs of a macroblock and of a smaller partition: every variant
// the processor runs makes the portable interpolation's samples, plane by
// plane, at every size it takes, and writes nothing else.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <random>
#include <vector>

#include "Kel/Testing/KelTestSeed.h"
#include "Kel/Video/H264/Codec/Common/KelInterpolate.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264MeChroma.h"
#include "Platform/KelPlatformCpuFeatures.h"

namespace {

// A pair's form called at width x height samples of a plane.
using PairCall = std::function<void(const KelUint8 *, const KelUint8 *, KelInt32, KelUint8 *, KelUint8 *, KelInt32,
                                    KelInt32, KelInt32, KelUint32, KelUint32)>;
using Forms = std::vector<std::pair<const char *, PairCall>>;

// Runs each form over two source pitches, two destination pitches, the given sizes and all 64
// fraction pairs, against planes made by the one-plane portable interpolation. Sizes may not
// exceed 8x8: the destination has 8 rows of at least 8 bytes, and the source has room for just the
// extra row and column. A mismatch ends this function at once but not the test that called it,
// which is why callers make it their last statement.
void ExpectPortableSamples(const Forms &forms, const std::vector<std::array<KelUint32, 2>> &sizes) {
    const KelUint32 seed = keltest::Seed();
    SCOPED_TRACE(keltest::SeedText(seed));
    std::mt19937 rng(seed);
    constexpr KelUint8 kGuard = 0xA5;
    // Pitch 37 is odd, so successive source rows start at different alignments, which a form
    // relying on aligned loads would not survive.
    for (const KelInt32 pitch : {16, 37})
        for (const KelInt32 dstPitch : {8, 24}) {
            // Nine rows and columns are read (the neighbours below and right).
            std::vector<KelUint8> cb(static_cast<size_t>(pitch * 10)), cr(cb.size());
            for (KelUint8 &v : cb) v = static_cast<KelUint8>(rng());
            for (KelUint8 &v : cr) v = static_cast<KelUint8>(rng() % 4 ? rng() : 255);
            // Eight rows whatever the block height, so a shorter block leaves guard rows below it:
            // 8x4 at pitch 8 fills the first 32 bytes and the last 32 must stay untouched.
            const size_t dstSize = static_cast<size_t>(dstPitch * 8);
            for (const auto &[w, h] : sizes)
                for (KelInt32 xFrac = 0; xFrac < 8; ++xFrac)
                    for (KelInt32 yFrac = 0; yFrac < 8; ++yFrac) {
                        // The portable interpolation is given signed sizes, while the forms take
                        // the unsigned ones as they come from the list.
                        const auto iw = static_cast<KelInt32>(w), ih = static_cast<KelInt32>(h);
                        std::vector<KelUint8> wantCb(dstSize, kGuard), wantCr(dstSize, kGuard);
                        KelInterpolateChroma_C_(cb.data() + 1, pitch, wantCb.data(), dstPitch, xFrac, yFrac, iw, ih);
                        KelInterpolateChroma_C_(cr.data() + 1, pitch, wantCr.data(), dstPitch, xFrac, yFrac, iw, ih);
                        for (const auto &[name, fn] : forms) {
                            std::vector<KelUint8> gotCb(dstSize, kGuard), gotCr(dstSize, kGuard);
                            // Both planes go through one call, so swapped destinations or a Cr
                            // result built from Cb samples would fail one of the two comparisons
                            // below.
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

// Guards the calls of the AVX2 forms, which would fault on a processor without these instructions.
// The checks of the selected pointers don't need it.
bool HasAvx2() { return (KelPlatformCpuFeatures() & KEL_CPU_FEATURE_AVX2) != 0; }

TEST(KelH264MeChroma, PairMakesThePortableSamples) {
    EXPECT_EQ(KelMEChromaPairFromFeatures(0), KelMEChromaPair_C_);
    EXPECT_EQ(KelMEChromaPairFromFeatures(KEL_CPU_FEATURE_SSE2 | KEL_CPU_FEATURE_AVX2), KelMEChromaPair_AVX2_);
    // The macroblock's pair has one size: 8x8.
    auto at8x8 = [](KelMEChromaPairFn fn) {
        // Adapts the pair to the common call shape by dropping the width and height. The pointer
        // is captured by value because the returned function outlives the parameter. As the size
        // is ignored here, any size other than 8x8 in the list would make the portable planes
        // differ from what the pair writes.
        return [fn](const KelUint8 *cb, const KelUint8 *cr, KelInt32 pitch, KelUint8 *dstCb, KelUint8 *dstCr,
                    KelInt32 dstPitch, KelInt32 xFrac, KelInt32 yFrac, KelUint32, KelUint32) {
            fn(cb, cr, pitch, dstCb, dstCr, dstPitch, xFrac, yFrac);
        };
    };
    Forms forms = {{"C", at8x8(KelMEChromaPair_C_)}, {"AUTO", at8x8(KelMEChromaPair_AUTO_)}};
    if (HasAvx2()) forms.emplace_back("AVX2", at8x8(KelMEChromaPair_AVX2_));
    ExpectPortableSamples(forms, {{8, 8}});
}

TEST(KelH264MeChroma, PartPairMakesThePortableSamples) {
    EXPECT_EQ(KelMEChromaPartPairFromFeatures(0), KelMEChromaPartPair_C_);
    EXPECT_EQ(KelMEChromaPartPairFromFeatures(KEL_CPU_FEATURE_SSE2 | KEL_CPU_FEATURE_AVX2),
              KelMEChromaPartPair_AVX2_);
    // These functions take the width and height themselves, so they fit the common call shape
    // without an adapter.
    Forms forms = {{"C", KelMEChromaPartPair_C_}, {"AUTO", KelMEChromaPartPair_AUTO_}};
    if (HasAvx2()) forms.emplace_back("AVX2", KelMEChromaPartPair_AVX2_);
    ExpectPortableSamples(forms, {{8, 4}, {4, 8}, {4, 4}, {2, 4}, {4, 2}, {2, 2}});
}

}  // namespace
