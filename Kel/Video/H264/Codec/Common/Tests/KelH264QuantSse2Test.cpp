// The SSE2 8x8 and DC quantisers and the 8x8 dequantiser against their portable twins on seeded
// random blocks for every QP, intra and inter: small, medium and full 16-bit
// values (including -32768), odd strides, unaligned starts and guard values
// after each row.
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

// Fills a non-empty vector with values cycling by trial through three ranges: full 16-bit, within
// 3000 and within 40 of zero. In the widest range the draw spans -32768..32768, and 32768 becomes
// -32768 in the cast.
void Fill(std::vector<KelInt16> *v, std::mt19937 &rng, int trial) {
    const int range = trial % 3 == 0 ? 32768 : trial % 3 == 1 ? 3000 : 40;
    for (auto &x : *v) x = static_cast<KelInt16>(std::max(-32768, static_cast<int>(rng() % (2 * range + 1)) - range));
    // Forces the extreme value on trials 0, 7, 14 and so on. It lands on the block's first sample
    // only when the caller's offset is 0; otherwise it sits in the unread lead-in.
    if (trial % 7 == 0) (*v)[0] = -32768;
}

TEST(KelH264QuantSse2, QuantisersMatchPortable) {
    const unsigned seed = Seed();
    // Attaches the seed to every failure below, so a failing run can be repeated with the same
    // blocks.
    SCOPED_TRACE(SeedText(seed));
    std::mt19937 rng(seed);
    for (int qp = 0; qp < 52; ++qp)
        for (int trial = 0; trial < 30; ++trial) {
            // The stride is 8..12 and the offset 0..2 elements, so rows may be packed or have
            // gaps, and the start address shifts by 0, 2 or 4 bytes.
            const int stride = 8 + static_cast<int>(rng() % 5), off = static_cast<int>(rng() % 3);
            std::vector<KelInt16> src(static_cast<size_t>(8 * stride + off));
            Fill(&src, rng, trial);
            // Runs after Fill, so on trial 0 with offset 0 this zero replaces the forced -32768 as
            // the block's first value.
            if (trial % 5 == 0) src[static_cast<size_t>(off)] = 0;
            for (const bool intra : {false, true}) {
                // The whole vectors are compared, so the pattern between rows and in the 8
                // trailing elements exposes a write made there by one version alone.
                std::vector<KelInt16> a(static_cast<size_t>(8 * stride + off + 8), 0x3C3C), b = a;
                // The two results start out different, so a version that never stores its result
                // cannot match by accident.
                KelInt32 ra = -1, rb = -2;
                KelQuant8x8_C_(src.data() + off, stride, a.data() + off, stride, qp, intra, &ra);
                KelQuant8x8_SSE2_(src.data() + off, stride, b.data() + off, stride, qp, intra, &rb);
                ASSERT_EQ(a, b) << "8x8 qp " << qp;
                ASSERT_EQ(ra, rb) << "8x8 qp " << qp;
                ra = -1, rb = -2;
                // Four outputs followed by two guard elements, which the comparison of all six
                // covers.
                KelInt16 c2[6] = {0, 0, 0, 0, 0x3C3C, 0x3C3C}, s2[6] = {0, 0, 0, 0, 0x3C3C, 0x3C3C};
                KelQuant2x2Dc_C_(src.data() + off, c2, qp, intra, &ra);
                KelQuant2x2Dc_SSE2_(src.data() + off, s2, qp, intra, &rb);
                ASSERT_EQ(std::vector<KelInt16>(c2, c2 + 6), std::vector<KelInt16>(s2, s2 + 6)) << "2x2 qp " << qp;
                ASSERT_EQ(ra, rb) << "2x2 qp " << qp;
            }
            // This quantiser takes no intra flag, so it runs once per trial, outside the intra
            // loop. It covers four rows, hence the smaller buffers.
            std::vector<KelInt16> a(static_cast<size_t>(4 * stride + off + 4), 0x3C3C), b = a;
            KelInt32 ra = -1, rb = -2;
            KelQuant4x4Dc_C_(src.data() + off, stride, a.data() + off, stride, qp, &ra);
            KelQuant4x4Dc_SSE2_(src.data() + off, stride, b.data() + off, stride, qp, &rb);
            ASSERT_EQ(a, b) << "4x4 DC qp " << qp;
            ASSERT_EQ(ra, rb) << "4x4 DC qp " << qp;
        }
}

TEST(KelH264QuantSse2, Dequantiser8x8MatchesPortable) {
    const unsigned seed = Seed();
    SCOPED_TRACE(SeedText(seed));
    std::mt19937 rng(seed);
    for (int qp = 0; qp < 52; ++qp)
        for (int trial = 0; trial < 30; ++trial) {
            const int stride = 8 + static_cast<int>(rng() % 5), off = static_cast<int>(rng() % 3);
            std::vector<KelInt16> src(static_cast<size_t>(8 * stride + off));
            Fill(&src, rng, trial);  // large levels wrap the same way in both
            std::vector<KelInt16> a(static_cast<size_t>(8 * stride + off + 8), 0x3C3C), b = a;
            KelDequant8x8_C_(src.data() + off, stride, a.data() + off, stride, qp);
            KelDequant8x8_SSE2_(src.data() + off, stride, b.data() + off, stride, qp);
            ASSERT_EQ(a, b) << "qp " << qp;
        }
}

// Residuals up to the range where no transformed coefficient reaches 16 bits
// (|x| <= 910 with the transform's gain of 36); 8-bit samples give |x| <= 255.
TEST(KelH264QuantSse2, MacroblockTransQuantMatchesPortable) {
    const unsigned seed = Seed();
    SCOPED_TRACE(SeedText(seed));
    std::mt19937 rng(seed);
    for (int qp = 0; qp < 52; ++qp)
        for (int trial = 0; trial < 12; ++trial) {
            // 910 is the largest usable bound: 910 * 36 = 32760 still fits in 16 bits, while 911 *
            // 36 = 32796 does not.
            const int range = trial % 3 == 0 ? 910 : trial % 3 == 1 ? 255 : 12;
            std::vector<KelInt16> luma(256), chroma(128);
            for (auto &v : luma) v = static_cast<KelInt16>(static_cast<int>(rng() % (2 * range + 1)) - range);
            for (auto &v : chroma) v = static_cast<KelInt16>(static_cast<int>(rng() % (2 * range + 1)) - range);
            for (const bool intra : {false, true}) {
                // The transform and quantisation work in place, so each version needs its own
                // copy, renewed for each intra setting.
                std::vector<KelInt16> a = luma, b = luma;
                KelUint8 cbpA = 0xEE, cbpB = 0xDD;
                KelTransQuantLuma_C_(a.data(), qp, intra, &cbpA);
                KelTransQuantLuma_SSE2_(b.data(), qp, intra, &cbpB);
                ASSERT_EQ(a, b) << "luma qp " << qp;
                ASSERT_EQ(cbpA, cbpB) << "luma qp " << qp;
                std::vector<KelInt16> c = chroma, d = chroma;
                // Both versions start from the same random flag values 0..2, so they must agree
                // whether they overwrite the incoming value or build on it.
                KelUint8 flags[4] = {static_cast<KelUint8>(rng() % 3), static_cast<KelUint8>(rng() % 3)};
                flags[2] = flags[0];
                flags[3] = flags[1];
                KelTransQuantChroma_C_(c.data(), qp, intra, &flags[0], &flags[1]);
                KelTransQuantChroma_SSE2_(d.data(), qp, intra, &flags[2], &flags[3]);
                ASSERT_EQ(c, d) << "chroma qp " << qp;
                ASSERT_EQ(flags[0], flags[2]) << "chroma qp " << qp;
                ASSERT_EQ(flags[1], flags[3]) << "chroma qp " << qp;
            }
        }
}

// The 8x8 transforms in the range where no intermediate leaves 16 bits:
// residuals of 8-bit samples (forward), levels of up to 400 (inverse).
TEST(KelH264QuantSse2, Transforms8x8MatchPortable) {
    const unsigned seed = Seed();
    SCOPED_TRACE(SeedText(seed));
    std::mt19937 rng(seed);
    for (int trial = 0; trial < 3000; ++trial) {
        const int stride = 8 + static_cast<int>(rng() % 5), off = static_cast<int>(rng() % 3);
        const int range = trial % 2 == 0 ? 255 : 400;
        std::vector<KelInt16> src(static_cast<size_t>(8 * stride + off));
        for (auto &v : src) v = static_cast<KelInt16>(static_cast<int>(rng() % (2 * range + 1)) - range);
        std::vector<KelInt16> a(static_cast<size_t>(8 * stride + off + 8), 0x3C3C), b = a;
        // The forward transform is checked only on 8-bit residuals; the wider 400 range is meant
        // for the inverse alone.
        if (range == 255) {
            KelTrans8x8_C_(src.data() + off, stride, a.data() + off, stride);
            KelTrans8x8_SSE2_(src.data() + off, stride, b.data() + off, stride);
            ASSERT_EQ(a, b) << "forward, trial " << trial;
        }
        // The inverse reads src again, not the forward result, so this is no round trip. The same
        // buffers are reused, with their guard elements still in the comparison.
        KelInvTrans8x8_C_(src.data() + off, stride, a.data() + off, stride);
        KelInvTrans8x8_SSE2_(src.data() + off, stride, b.data() + off, stride);
        ASSERT_EQ(a, b) << "inverse, trial " << trial;
    }
}

}  // namespace
