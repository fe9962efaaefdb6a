// The sub-sample crosses in one pass: every form the processor runs, of
// every width and height, gives
// each position the SAD against its block and against the rounded average
// of the centre's block with it, as the plain sums over the block do.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <vector>

#include "Kel/Testing/KelTestSeed.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264MeSubPelCross.h"
#include "Platform/KelPlatformCpuFeatures.h"

namespace {

KelUint PlainSad(const KelUint8 *org, KelInt32 op, const KelUint8 *a, const KelUint8 *b, KelInt32 rp, KelUint32 w,
                 KelUint32 h, bool averaged) {
    KelUint sum = 0;
    for (KelUint32 y = 0; y < h; ++y)
        for (KelUint32 x = 0; x < w; ++x) {
            const int p = averaged ? (a[y * rp + x] + b[y * rp + x] + 1) >> 1 : b[y * rp + x];
            sum += static_cast<KelUint>(std::abs(org[y * op + x] - p));
        }
    return sum;
}

TEST(KelH264MeSubPelCross, EveryFormGivesThePlainSums) {
    const KelUint32 seed = keltest::Seed();
    SCOPED_TRACE(keltest::SeedText(seed));
    std::mt19937 rng(seed);
    struct Form {
        const char *name;
        KelUint32 width, height;
        KelMESubPelCrossFn fn;
    };
    std::vector<Form> forms = {{"C 16x16", 16, 16, KelMESubPelCross16x16_C_},
                               {"C 16x8", 16, 8, KelMESubPelCross16x8_C_},
                               {"C 8x16", 8, 16, KelMESubPelCross8x16_C_},
                               {"C 8x8", 8, 8, KelMESubPelCross8x8_C_}};
    if (KelPlatformCpuFeatures() & KEL_CPU_FEATURE_AVX2) {
        forms.push_back({"AVX2 16x16", 16, 16, KelMESubPelCross16x16_AVX2_});
        forms.push_back({"AVX2 16x8", 16, 8, KelMESubPelCross16x8_AVX2_});
        forms.push_back({"AVX2 8x16", 8, 16, KelMESubPelCross8x16_AVX2_});
        forms.push_back({"AVX2 8x8", 8, 8, KelMESubPelCross8x8_AVX2_});
    }
    constexpr KelInt32 kOrgPitch = 24, kRefPitch = 53;
    for (int trial = 0; trial < 40; ++trial) {
        std::vector<KelUint8> org(kOrgPitch * 16), ref(kRefPitch * 40);
        // Extremes in some trials: the sums reach their largest values.
        const bool extreme = trial % 4 == 0;
        for (KelUint8 &v : org) v = extreme ? 0 : static_cast<KelUint8>(rng());
        for (KelUint8 &v : ref) v = extreme ? (rng() % 2 ? 255 : 254) : static_cast<KelUint8>(rng());
        // The centre and the cross's blocks as the refinement places them:
        // left and right a column apart, up and down a row apart.
        const KelUint8 *c = ref.data() + 10 * kRefPitch + 10;
        const KelUint8 *n[4] = {c - 1 + (trial % 3) * kRefPitch, c + 1, c - kRefPitch + trial % 5, c + kRefPitch};
        for (const Form &f : forms) {
            KelUint sad[8] = {};
            f.fn(org.data(), kOrgPitch, c, n, kRefPitch, sad);
            const KelUint *half = sad, *quarter = sad + 4;
            for (int k = 0; k < 4; ++k) {
                EXPECT_EQ(half[k], PlainSad(org.data(), kOrgPitch, c, n[k], kRefPitch, f.width, f.height, false))
                    << f.name << " half " << k << ", trial " << trial;
                EXPECT_EQ(quarter[k], PlainSad(org.data(), kOrgPitch, c, n[k], kRefPitch, f.width, f.height, true))
                    << f.name << " quarter " << k << ", trial " << trial;
            }
        }
    }
}

}  // namespace
