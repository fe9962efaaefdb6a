/*
 * Checks the portable weighting against results worked out by hand, first on single luma blocks
 * and then through the routine that picks a table entry for each of four partitions by its
 * reference index. Expected samples follow ((p * w + round) >> logWD) + offset, clipped to 0..255.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Kel/Video/H264/Codec/Common/KelWeightedPred.h"
#include "Kel/Video/H264/Codec/Common/KelWeightedPredApply.h"

namespace {

TEST(KelWeightedPred, UnitWeightKeepsThePrediction) {
    for (KelUint16 logWD = 0; logWD < 8; ++logWD) {
        KelPredWeightTable t{};
        t.lumaLog2WeightDenom = logWD;
        // At logWD 7 the weight is 128 and a sample of 252 gives (32256 + 64) >> 7 = 252: the
        // rounding term never carries into the result.
        t.lumaWeight[0] = static_cast<KelInt16>(1 << logWD);
        KelUint8 blk[64];
        for (int k = 0; k < 64; ++k) blk[k] = static_cast<KelUint8>(k * 4);
        KelUint8 before[64];
        std::memcpy(before, blk, 64);
        KelWpGetLumaPred_C_(&t, 0, blk, 8);
        EXPECT_EQ(0, std::memcmp(blk, before, 64)) << logWD;
    }
}

TEST(KelWeightedPred, ExtremesClip) {
    KelPredWeightTable t{};
    t.lumaLog2WeightDenom = 5;
    // 255 * -128 = -32640; rounding by 16 and shifting by 5 gives -1020, and the offset brings it
    // to -893, which clips to 0.
    t.lumaWeight[1] = -128;
    t.lumaOffset[1] = 127;
    KelUint8 blk[64];
    std::memset(blk, 255, 64);
    KelWpGetLumaPred_C_(&t, 1, blk, 8);
    EXPECT_EQ(blk[0], 0);
    // Denominator 0 has no rounding term: 255 * 127 - 128 = 32257, which clips to 255.
    t.lumaLog2WeightDenom = 0;
    t.lumaWeight[2] = 127;
    t.lumaOffset[2] = -128;
    std::memset(blk, 255, 64);
    KelWpGetLumaPred_C_(&t, 2, blk, 8);
    EXPECT_EQ(blk[63], 255);
}

TEST(KelWeightedPred, ApplyPerPartitionAndIgnoresIndicesWithoutWeights) {
    KelPredWeightTable t{};
    t.lumaLog2WeightDenom = 1;
    t.chromaLog2WeightDenom = 0;
    t.lumaWeightFlag[3] = 1;
    t.lumaWeight[3] = 1;  // halves
    // The chroma weights of entry 3 are 0, so using them despite the clear flag would turn 50 into
    // 0.
    t.chromaWeightFlag[3] = 0;
    t.lumaWeightFlag[0] = 1;
    t.lumaWeight[0] = 4;  // doubles
    t.chromaWeightFlag[0] = 1;
    t.chromaWeight[0][0] = 0;
    t.chromaOffset[0][0] = 9;
    t.chromaWeight[0][1] = 1;
    t.chromaOffset[0][1] = 1;
    std::vector<KelUint8> y(16 * 16, 100), cb(8 * 8, 50), cr(8 * 8, 50);
    // An index of -1 would address memory before the table's first entry, so it has to be rejected
    // before the lookup.
    const KelInt8 refIdx[4] = {3, -1, 16, 0};  // partition 1 intra, 2 out of range
    KelWpApply_(&t, refIdx, y.data(), 16, cb.data(), cr.data(), 8);
    EXPECT_EQ(y[0], 50);               // partition 0: luma halved
    EXPECT_EQ(cb[0], 50);              // its chroma flag is clear
    EXPECT_EQ(y[8], 100);              // partition 1 untouched
    EXPECT_EQ(y[8 * 16], 100);         // partition 2 untouched
    EXPECT_EQ(y[8 * 16 + 8], 200);     // partition 3 doubled
    EXPECT_EQ(cb[4 * 8 + 4], 9);
    EXPECT_EQ(cr[4 * 8 + 4], 51);
    EXPECT_EQ(cr[4 * 8], 50);
}

}  // namespace
