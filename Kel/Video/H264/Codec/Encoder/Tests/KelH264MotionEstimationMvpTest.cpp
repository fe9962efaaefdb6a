// The inter decision's own predictors are the general derivation's wherever
// the macroblock's four 8x8 partitions are of reference 0 in the cache.
#include <gtest/gtest.h>

#include <iterator>
#include <random>

#include "Kel/Testing/KelTestSeed.h"
#include "Kel/Video/H264/Codec/Common/KelMvPred.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264MotionEstimationMvp.h"

namespace {

// Caches of every kind of neighbourhood: outside references unavailable
// (-2), intra (-1) or 0, and vectors drawn from a few values so that zero
// vectors, equal components and ties of the median come often.
struct Caches {
    KelMv mv[30];
    KelInt16 ref[12];
};

Caches RandomCaches(std::mt19937 &rng) {
    static constexpr KelInt16 kValues[] = {0, 0, 1, -1, 4, -4, 7, -9, 16, -33};
    Caches c{};
    for (KelMv &v : c.mv)
        v = {kValues[rng() % std::size(kValues)], kValues[rng() % std::size(kValues)]};
    for (KelInt16 &r : c.ref) r = static_cast<KelInt16>(static_cast<int>(rng() % 3) - 2);
    for (KelUint32 own : {5u, 6u, 9u, 10u}) c.ref[own] = 0;
    return c;
}

TEST(KelH264MotionEstimationMvp, PredictorsFollowTheGeneralDerivation) {
    const KelUint32 seed = keltest::Seed();
    SCOPED_TRACE(keltest::SeedText(seed));
    std::mt19937 rng(seed);
    for (int round = 0; round < 4000; ++round) {
        const Caches c = RandomCaches(rng);
        const auto same = [](KelMv a, KelMv b) { return a.x == b.x && a.y == b.y; };
        const KelUint8 flags = static_cast<KelUint8>(rng() & 0x3F);
        KelMv want, mvp, skip;
        KelDeriveMVP16x16(c.mv, c.ref, 0, &want);
        const KelMv wantSkip = KelSkipMvFromMvp16x16(c.mv, c.ref, flags, want);
        kelmemvp::Mvp16x16AndSkip(c.mv, c.ref, flags, &mvp, &skip);
        ASSERT_TRUE(same(mvp, want)) << "16x16, round " << round;
        ASSERT_TRUE(same(skip, wantSkip)) << "skip, round " << round;
        for (KelUint32 blk = 0; blk < 4; ++blk) {
            KelDeriveMVPInline(c.mv, c.ref, KEL_MVP_SHAPE_8x8, 0, blk, 0, 1, &want);
            ASSERT_TRUE(same(kelmemvp::Mvp8x8(c.mv, c.ref, blk), want)) << "8x8 block " << blk << ", round " << round;
        }
        for (KelUint32 part = 0; part < 2; ++part) {
            KelDeriveMVPInline(c.mv, c.ref, KEL_MVP_SHAPE_16x8, 0, 2 * part, 0, 0, &want);
            ASSERT_TRUE(same(kelmemvp::Mvp16x8(c.mv, c.ref, part), want)) << "16x8 " << part << ", round " << round;
            KelDeriveMVPInline(c.mv, c.ref, KEL_MVP_SHAPE_8x16, 0, part, 0, 1, &want);
            ASSERT_TRUE(same(kelmemvp::Mvp8x16(c.mv, c.ref, part), want)) << "8x16 " << part << ", round " << round;
        }
    }
}

}  // namespace
