// SSE forms against their portable twins on seeded random blocks (inside the
// range where no intermediate leaves 16 bits), odd strides, unaligned starts
// and guard values around the destination.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <vector>

#include "Kel/Video/H264/Codec/Common/KelH264InvTransform.h"
#include "Kel/Video/H264/Codec/Common/KelH264Transform.h"
#include "Kel/Testing/KelTestSeed.h"

using keltest::Seed;
using keltest::SeedText;

namespace {

using Fn = void (*)(const KelInt16 *, KelInt32, KelInt16 *, KelInt32);

TEST(KelH264InvTransformSse2, InverseTransformsMatchPortable) {
    const unsigned seed = Seed();
    SCOPED_TRACE(SeedText(seed));
    std::mt19937 rng(seed);
    // Each portable form is paired with the SSE form of the same pass order, since the halving
    // steps make rounding depend on the order.
    const std::pair<Fn, Fn> pairs[] = {{KelInvTrans4x4_C_, KelInvTrans4x4_SSE_},
                                       {KelInvTrans4x4_C_Err_, KelInvTrans4x4_SSE_Err_}};
    for (int trial = 0; trial < 3000; ++trial) {
        const int srcStride = 4 + static_cast<int>(rng() % 5), dstStride = 4 + static_cast<int>(rng() % 5);
        const int off = static_cast<int>(rng() % 3);
        // One H.264 inverse pass can grow a value at most 3.5 times (a + b + c + d/2), so 2000
        // becomes 7000 and then 24500, still inside 16 bits. A larger range could break the
        // agreement.
        const int range = trial % 3 == 0 ? 2000 : 200;
        std::vector<KelInt16> src(static_cast<size_t>(4 * srcStride + off));
        for (auto &v : src) v = static_cast<KelInt16>(static_cast<int>(rng() % (2 * range + 1)) - range);
        for (const auto &[c, s] : pairs) {
            // The fill pattern stays in the gaps between rows, before the offset and after the
            // last row. Comparing whole vectors therefore also finds a write outside the 4x4 block
            // by one of the forms.
            std::vector<KelInt16> a(static_cast<size_t>(4 * dstStride + off + 4), 0x5A5A), b = a;
            c(src.data() + off, srcStride, a.data() + off, dstStride);
            s(src.data() + off, srcStride, b.data() + off, dstStride);
            ASSERT_EQ(a, b) << "trial " << trial;
        }
    }
}

TEST(KelH264InvTransformSse2, ForwardTransformMatchesPortableForEveryInput) {
    const unsigned seed = Seed();
    SCOPED_TRACE(SeedText(seed));
    std::mt19937 rng(seed);
    for (int trial = 0; trial < 3000; ++trial) {
        const int srcStride = 4 + static_cast<int>(rng() % 5), dstStride = 4 + static_cast<int>(rng() % 5);
        const int off = static_cast<int>(rng() % 3);
        std::vector<KelInt16> src(static_cast<size_t>(4 * srcStride + off));
        // Even trials use the residual range -255 to 255. Odd trials use any 16-bit word, where
        // the forward sums can exceed 16 bits, so both forms must narrow their results alike.
        for (auto &v : src) v = trial % 2 ? static_cast<KelInt16>(rng()) : static_cast<KelInt16>(static_cast<int>(rng() % 511) - 255);
        std::vector<KelInt16> a(static_cast<size_t>(4 * dstStride + off + 4), 0x5A5A), b = a;
        KelTrans4x4_C_(src.data() + off, srcStride, a.data() + off, dstStride);
        KelTrans4x4_SSE_(src.data() + off, srcStride, b.data() + off, dstStride);
        ASSERT_EQ(a, b) << "trial " << trial;
    }
}

TEST(KelH264InvTransformSse2, QuantiserMatchesPortable) {
    const unsigned seed = Seed();
    SCOPED_TRACE(SeedText(seed));
    std::mt19937 rng(seed);
    // Covers the whole H.264 range of qp, 0 to 51, because the scale repeats with qp % 6 while the
    // shift grows with qp / 6.
    for (int qp = 0; qp < 52; ++qp)
        for (int trial = 0; trial < 60; ++trial) {
            const int stride = 4 + static_cast<int>(rng() % 4), off = static_cast<int>(rng() % 3);
            std::vector<KelInt16> src(static_cast<size_t>(4 * stride + off));
            // Full-range, middle and small inputs take turns; the small ones leave many
            // coefficients that quantise to zero at a high qp.
            const int range = trial % 3 == 0 ? 32767 : trial % 3 == 1 ? 3000 : 60;
            for (auto &v : src) v = static_cast<KelInt16>(static_cast<int>(rng() % (2 * range + 1)) - range);
            // Forces the first coefficient of the block to zero in one trial of five, a case that
            // random values seldom give.
            if (trial % 5 == 0) src[static_cast<size_t>(off)] = 0;
            for (bool intra : {false, true}) {
                std::vector<KelInt16> a(static_cast<size_t>(4 * stride + off + 4), 0x3C3C), b = a;
                // The two results start out different, so the comparison fails if neither form
                // writes its result.
                KelInt32 ra = -1, rb = -2;
                KelQuant4x4_C_(src.data() + off, stride, a.data() + off, stride, qp, intra, &ra);
                KelQuant4x4_SSE2_(src.data() + off, stride, b.data() + off, stride, qp, intra, &rb);
                ASSERT_EQ(a, b) << "qp " << qp;
                ASSERT_EQ(ra, rb) << "qp " << qp;
            }
        }
}

TEST(KelH264InvTransformSse2, DequantMatchesPortable) {
    const unsigned seed = Seed();
    SCOPED_TRACE(SeedText(seed));
    std::mt19937 rng(seed);
    for (int qp = 0; qp < 52; ++qp)
        for (int trial = 0; trial < 50; ++trial) {
            const int stride = 4 + static_cast<int>(rng() % 4), off = static_cast<int>(rng() % 3);
            std::vector<KelInt16> src(static_cast<size_t>(4 * stride + off));
            for (auto &v : src) v = static_cast<KelInt16>(rng());  // products wrap the same way in both
            std::vector<KelInt16> a(static_cast<size_t>(4 * stride + off + 4), 0x3C3C), b = a;
            KelDequant4x4_C_(src.data() + off, stride, a.data() + off, stride, qp);
            KelDequant4x4_SSE2_(src.data() + off, stride, b.data() + off, stride, qp);
            ASSERT_EQ(a, b) << "qp " << qp;
        }
}

}  // namespace
