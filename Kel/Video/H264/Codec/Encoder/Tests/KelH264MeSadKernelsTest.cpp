// The motion search's block distortions on every processor variant.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "Kel/Testing/KelTestSeed.h"
#include "Kel/Video/Common/KelBlockKernels.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264MotionEstimation.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264MotionEstimationHme_.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264QPel.h"
#include "Platform/KelPlatformCpuFeatures.h"

namespace {

// Each block type's distortion, for every feature set the processor can
// run, is the portable SAD of that block size (random pitches and offsets).
TEST(KelH264MeSadKernels, DistortionsFollowTheBlockTypes) {
    const KelUint32 seed = keltest::Seed();
    SCOPED_TRACE(keltest::SeedText(seed));
    std::mt19937 rng(seed);
    const uint32_t own = KelPlatformCpuFeatures();
    for (const uint32_t features : {own & ~static_cast<uint32_t>(KEL_CPU_FEATURE_AVX2), own}) {
        KelMEContext me{};
        KelMESetSadKernels_(&me, features);
        EXPECT_EQ(me.diamond, (features & KEL_CPU_FEATURE_AVX2) ? KelMEDiamond_AVX2_ : KelMEDiamond_SSE2_);
        for (int bt = 0; bt < kelMeBlockTypes; ++bt)
            for (int round = 0; round < 50; ++round) {
                const KelInt ap = 16 + static_cast<KelInt>(rng() % 40), bp = 16 + static_cast<KelInt>(rng() % 40);
                std::vector<KelUint8> a(static_cast<size_t>(ap * 17)), b(static_cast<size_t>(bp * 17));
                for (KelUint8 &v : a) v = static_cast<KelUint8>(rng());
                for (KelUint8 &v : b) v = static_cast<KelUint8>(rng() % 3 ? rng() : 255);
                const KelUint8 *pa = a.data() + rng() % 7, *pb = b.data() + rng() % 7;
                const KelUint want = KelSad_(pa, ap, pb, bp, KelTblBlkDim[bt][0], KelTblBlkDim[bt][1]);
                ASSERT_EQ(me.sad[bt](pa, ap, pb, bp), want) << "block type " << bt << ", features " << features;
                if (!me.sadX4[bt]) continue;
                // Four positions of one reference, the tried one in a random slot.
                const KelUint8 *refs[4];
                for (const KelUint8 *&r : refs) r = b.data() + rng() % 7;
                const int slot = static_cast<int>(rng() % 4);
                refs[slot] = pb;
                KelUint got[4];
                me.sadX4[bt](pa, ap, refs, bp, got);
                for (int k = 0; k < 4; ++k)
                    ASSERT_EQ(got[k], KelSad_(pa, ap, refs[k], bp, KelTblBlkDim[bt][0], KelTblBlkDim[bt][1]))
                        << "four-position block type " << bt << ", slot " << k << ", features " << features;
            }
    }
}

// The pre-search's grid minima, for every feature set the processor can
// run, give each column's cheapest row of a window (rows 1..9) under random
// row costs, the first on ties, as the portable SADs do; its whole-window
// form the cheapest position of windows 9..16 columns wide under row and
// column costs, the first in column order.
TEST(KelH264MeSadKernels, PreSearchGridFollowsTheFeatures) {
    const KelUint32 seed = keltest::Seed();
    SCOPED_TRACE(keltest::SeedText(seed));
    std::mt19937 rng(seed);
    const uint32_t own = KelPlatformCpuFeatures();
    for (const uint32_t features : {own & ~static_cast<uint32_t>(KEL_CPU_FEATURE_AVX2), own}) {
        const KelDistortion4x4Grid8MinFn grid = KelMEHmeGridMinFor_(features);
        const KelDistortion4x4Window16MinFn window = KelMEHmeWindow16MinFor_(features);
        for (KelUint rows = 1; rows <= 9; ++rows) {
            const KelInt ap = 4 + static_cast<KelInt>(rng() % 40), bp = 24 + static_cast<KelInt>(rng() % 40);
            std::vector<KelUint8> a(static_cast<size_t>(ap * 4)), b(static_cast<size_t>(bp) * (rows + 3));
            for (KelUint8 &v : a) v = static_cast<KelUint8>(rng());
            for (KelUint8 &v : b) v = static_cast<KelUint8>(rng() % 3 ? rng() : 255);
            std::vector<KelUint32> rowCost(rows), colCost(16);
            for (KelUint32 &v : rowCost) v = rng() % 4096;
            for (KelUint32 &v : colCost) v = rng() % 4096;
            const KelUint shift = 2 + 2 * (rows % 2);
            auto cost = [&](KelUint x, KelUint r) {
                return (KelSad_(a.data(), ap, b.data() + r * bp + x, bp, 4, 4) << shift) + rowCost[r];
            };
            KelUint32 best[8], at[8];
            grid(a.data(), ap, b.data(), bp, rows, shift, rowCost.data(), best, at);
            for (KelUint x = 0; x < 8; ++x) {
                KelUint32 want = 0, wantAt = 0;
                for (KelUint r = 0; r < rows; ++r)
                    if (r == 0 || cost(x, r) < want) want = cost(x, r), wantAt = r;
                ASSERT_EQ(best[x], want) << "rows " << rows << ", column " << x << ", features " << features;
                ASSERT_EQ(at[x], wantAt) << "rows " << rows << ", column " << x << ", features " << features;
            }
            const KelUint cols = 9 + static_cast<KelUint>(rng() % 8);
            KelUint32 want = 0, wantCol = 0, wantRow = 0, col = 0, row = 0;
            for (KelUint x = 0; x < cols; ++x)
                for (KelUint r = 0; r < rows; ++r)
                    if ((x == 0 && r == 0) || cost(x, r) + colCost[x] < want)
                        want = cost(x, r) + colCost[x], wantCol = x, wantRow = r;
            ASSERT_EQ(window(a.data(), ap, b.data(), bp, rows, cols, shift, rowCost.data(), colCost.data(), &col, &row),
                      want)
                << "rows " << rows << ", columns " << cols << ", features " << features;
            ASSERT_EQ(col, wantCol) << "rows " << rows << ", columns " << cols << ", features " << features;
            ASSERT_EQ(row, wantRow) << "rows " << rows << ", columns " << cols << ", features " << features;
        }
    }
}

// The four-position SADs against quarter-sample predictions sharing one
// block, on every feature set (the portable forms without SSE2, the SSE2
// forms without AVX2), are those of the portable average followed by the
// portable SAD: the shared block with overlapping blocks, and with itself
// (a full- or half-sample point); samples include runs of 0 and 255 and the
// last row read ends the reference buffer.
TEST(KelH264MeSadKernels, AveragedDistortionsFollowThePortableAverage) {
    const KelUint32 seed = keltest::Seed();
    SCOPED_TRACE(keltest::SeedText(seed));
    std::mt19937 rng(seed);
    const uint32_t own = KelPlatformCpuFeatures();
    for (const uint32_t features : {own & ~static_cast<uint32_t>(KEL_CPU_FEATURE_AVX2 | KEL_CPU_FEATURE_SSE2),
                                    own & ~static_cast<uint32_t>(KEL_CPU_FEATURE_AVX2), own}) {
        KelMEContext me{};
        KelMESetSadKernels_(&me, features);
        int kinds = 0;
        for (int bt = 0; bt < kelMeBlockTypes; ++bt) {
            if (!me.sadAvgX4[bt]) continue;
            ++kinds;
            const KelUint32 w = KelTblBlkDim[bt][0], h = KelTblBlkDim[bt][1];
            for (int round = 0; round < 50; ++round) {
                const KelInt32 ap = 16 + static_cast<KelInt32>(rng() % 40), bp = 17 + static_cast<KelInt32>(rng() % 40);
                std::vector<KelUint8> org(static_cast<size_t>(ap * 17));
                std::vector<KelUint8> ref(static_cast<size_t>(bp) * (h + 1) + static_cast<size_t>(bp) * (h - 1) + w);
                const int fill = round % 4;
                for (KelUint8 &v : org) v = fill == 1 ? 0 : static_cast<KelUint8>(rng());
                for (KelUint8 &v : ref)
                    v = fill == 1 ? 255 : static_cast<KelUint8>(rng() % 3 ? rng() : 255 * (rng() % 2));
                const KelUint8 *po = org.data() + rng() % 7;
                const auto anywhere = [&] { return ref.data() + rng() % (static_cast<size_t>(bp) * 2 + 1); };
                const KelUint8 *last = ref.data() + ref.size() - (static_cast<size_t>(bp) * (h - 1) + w);
                const KelUint8 *c = round % 3 == 0 ? last : anywhere(), *n[4];
                for (int k = 0; k < 4; ++k) n[k] = k == 3 ? c : k == 1 ? last : anywhere();
                KelUint got[4];
                me.sadAvgX4[bt](po, ap, c, n, bp, got);
                for (int k = 0; k < 4; ++k) {
                    KelUint8 pred[16 * 16];
                    KelGetQPel_C_(c, n[k], bp, pred, 16, w, h);
                    ASSERT_EQ(got[k], KelSad_(po, ap, pred, 16, w, h))
                        << "block type " << bt << ", position " << k << ", features " << features;
                }
            }
        }
        EXPECT_EQ(kinds, 5) << "16x16, 16x8, 8x16, 8x8 and 4x4";
    }
}

// The one-position SAD against a quarter-sample prediction, for every block
// type on every feature set, is that of the portable average followed by
// the portable SAD; the reference buffer ends where the last row read ends,
// and the samples include runs of 0 and 255.
TEST(KelH264MeSadKernels, OneAveragedDistortionFollowsThePortableAverage) {
    const KelUint32 seed = keltest::Seed();
    SCOPED_TRACE(keltest::SeedText(seed));
    std::mt19937 rng(seed);
    const uint32_t own = KelPlatformCpuFeatures();
    for (const uint32_t features : {own & ~static_cast<uint32_t>(KEL_CPU_FEATURE_AVX2 | KEL_CPU_FEATURE_SSE2),
                                    own & ~static_cast<uint32_t>(KEL_CPU_FEATURE_AVX2), own}) {
        KelMEContext me{};
        KelMESetSadKernels_(&me, features);
        EXPECT_EQ(me.diamond, (features & KEL_CPU_FEATURE_AVX2) ? KelMEDiamond_AVX2_ : KelMEDiamond_SSE2_);
        for (int bt = 0; bt < kelMeBlockTypes; ++bt) {
            ASSERT_NE(me.sadAvg[bt], nullptr) << "block type " << bt;
            const KelUint32 w = KelTblBlkDim[bt][0], h = KelTblBlkDim[bt][1];
            for (int round = 0; round < 60; ++round) {
                const KelInt32 ap = 16 + static_cast<KelInt32>(rng() % 40), bp = 17 + static_cast<KelInt32>(rng() % 40);
                std::vector<KelUint8> org(static_cast<size_t>(ap * 17));
                // Two planes of h rows; the second ends with its last row read.
                std::vector<KelUint8> ref(static_cast<size_t>(bp) * (h + 1) + static_cast<size_t>(bp) * (h - 1) + w);
                const int fill = round % 4;
                for (KelUint8 &v : org) v = fill == 1 ? 0 : static_cast<KelUint8>(rng());
                for (KelUint8 &v : ref)
                    v = fill == 1 ? 255 : fill == 2 ? static_cast<KelUint8>(255 * (rng() % 2)) : static_cast<KelUint8>(rng());
                const KelUint8 *po = org.data() + rng() % 7;
                const KelUint8 *a = ref.data() + rng() % (static_cast<size_t>(bp) + 1);
                const KelUint8 *b = ref.data() + ref.size() - (static_cast<size_t>(bp) * (h - 1) + w);
                if (round % 5 == 0) a = b;  // a full- or half-sample point
                KelUint8 pred[16 * 16];
                KelGetQPel_C_(a, b, bp, pred, 16, w, h);
                ASSERT_EQ(me.sadAvg[bt](po, ap, a, b, bp), KelSad_(po, ap, pred, 16, w, h))
                    << "block type " << bt << ", round " << round << ", features " << features;
            }
        }
    }
}

}  // namespace
