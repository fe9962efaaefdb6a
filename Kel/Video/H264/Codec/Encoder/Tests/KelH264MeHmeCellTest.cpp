// The pre-search completion cell by cell: the cell kernel's forms against
// the portable one, and the completion against the one-block choice.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "Kel/Testing/KelTestSeed.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264MeHmeCell.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264MotionEstimationHme_.h"
#include "Kel/Video/H264/Codec/Encoder/KelMbAnalysis.h"
#include "Kel/Video/H264/Codec/Encoder/Tests/KelH264MeTestSupport.h"
#include "Platform/KelPlatformCpuFeatures.h"

namespace {

using KelH264MeTest::Pyramid;
using KelH264MeTest::Scene;

// The casts are needed because braces refuse to narrow a 32-bit value to the 16-bit components.
// Nothing is clamped, so callers must stay in range; the largest vector compared below is 16 * 60
// = 960.
KelMv Mv(KelInt32 x, KelInt32 y) { return {static_cast<KelInt16>(x), static_cast<KelInt16>(y)}; }

// Every form the processor runs chooses as the portable one: few sample
// values and candidates that repeat or are zero, so ties are common.
TEST(KelH264MeHmeCell, FormsChooseAsThePortableOne) {
    const KelUint32 seed = keltest::Seed();
    SCOPED_TRACE(keltest::SeedText(seed));
    std::mt19937 rng(seed);
    std::vector<KelMEHmeCellChooseFn> forms = {KelMEHmeCellChoose_SSE2_};
    if (KelPlatformCpuFeatures() & KEL_CPU_FEATURE_AVX2) forms.push_back(KelMEHmeCellChoose_AVX2_);
    // With no feature bits the selection still gives the SSE2 form, so the portable one serves
    // here only as the reference.
    EXPECT_EQ(KelMEHmeCellChooseFor_(0), KelMEHmeCellChoose_SSE2_);
    constexpr KelInt kPitch = 48, kRows = 40;
    std::vector<KelUint8> a(kPitch * 16), b(kPitch * kRows);
    for (int round = 0; round < 400; ++round) {
        // Two to four levels, hence samples from 0, 60, 120 and 180 only. With so few values,
        // different candidates often cost the same.
        const unsigned levels = 2 + rng() % 3;
        for (KelUint8 &v : a) v = static_cast<KelUint8>(60 * (rng() % levels));
        for (KelUint8 &v : b) v = static_cast<KelUint8>(60 * (rng() % levels));
        KelMv cand[4];
        for (KelMv &c : cand) c = Mv(static_cast<KelInt32>(rng() % 17) - 8, static_cast<KelInt32>(rng() % 17) - 8);
        if (rng() % 3 == 0) cand[rng() % 4] = Mv(0, 0);
        // Runs after the zero vector is placed, so that one can be duplicated as well. Both
        // indices may also coincide, which leaves the candidates as they were.
        if (rng() % 3 == 0) cand[rng() % 4] = cand[rng() % 4];
        // The source offset of 0 to 7 varies its alignment. The reference starts 12 rows down and
        // 12 columns in, leaving a margin above and to the left for candidates that reach 8 either
        // way.
        const KelUint8 *pa = a.data() + rng() % 8, *pb = b.data() + 12 * kPitch + 12;
        KelMv want[4];
        KelMEHmeCellChoose_C_(pa, kPitch, pb, kPitch, cand, want);
        for (const KelMEHmeCellChooseFn f : forms) {
            KelMv got[4];
            f(pa, kPitch, pb, kPitch, cand, got);
            for (int q = 0; q < 4; ++q)
                ASSERT_TRUE(got[q].x == want[q].x && got[q].y == want[q].y)
                    << "round " << round << ", block " << q << ": " << got[q].x << "," << got[q].y << " against "
                    << want[q].x << "," << want[q].y;
        }
    }
}

// With a grid of every second block, the completion over ranges as image
// threads split them leaves every off-grid block that is not background
// the one-block choice (grid vectors near and far, so some cells are
// clamped), and every record its block's vector. Pictures of fine noise
// and of flat 16x16 tiles (whose many equal SADs test the order of ties).
TEST(KelH264MeHmeCell, CompletionIsTheOneBlockChoice) {
    const KelUint32 seed = keltest::Seed();
    SCOPED_TRACE(keltest::SeedText(seed));
    std::mt19937 rng(seed);
    struct Case {
        KelUint32 w, h;
        bool tiles;
    };
    // In 16x16 blocks these are 8x6 and 9x5, so the grid of every second block meets both even and
    // odd numbers of columns and rows.
    for (const auto &[w, h, tiles] : {Case{128, 96, false}, Case{128, 96, true}, Case{144, 80, false}, Case{144, 80, true}}) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + (tiles ? ", tiles" : ", noise"));
        std::vector<KelUint8> pic(w * h * 3 / 2);
        if (tiles) {
            std::vector<KelUint8> tile((w / 16) * (h / 16) + 1);
            for (KelUint8 &v : tile) v = static_cast<KelUint8>(100 * (rng() % 3));
            for (KelUint32 y = 0; y < h; ++y)
                for (KelUint32 x = 0; x < w; ++x) pic[y * w + x] = tile[(y / 16) * (w / 16) + x / 16];
            // The chroma planes after the w * h luma samples are flat, so the tiles exist in luma
            // alone.
            std::fill(pic.begin() + w * h, pic.end(), KelUint8{128});
        } else {
            // Samples are written in equal pairs. The buffer length is even for both sizes (18432
            // and 17280), so i + 1 stays inside it.
            for (size_t i = 0; i < pic.size(); i += 2) pic[i] = pic[i + 1] = static_cast<KelUint8>(60 * (rng() % 4));
        }
        Scene s(pic, w, h, [](KelUint32 x, KelUint32 y) { return Mv(4 * (KelInt32(x) % 3) - 6, 2 * KelInt32(y) - 3); });
        ASSERT_TRUE(s.ok);
        Pyramid p(s, 2, 2, 8, 26);
        ASSERT_TRUE(p.ok);
        KelMEHmeLevel *l = KelMEHmeCoarsest_(&p.level0);
        // The coarsest level has one block per macroblock. The loops below depend on this when
        // they use one index for the level's vectors and the macroblock records.
        ASSERT_EQ(l->count, s.layer.numMbs);
        const KelUint32 last = s.layer.numMbs - 1;
        for (int trial = 0; trial < 30; ++trial) {
            for (KelMbAnalysis &a : s.info) a.bgFlags = rng() % 5 == 0 ? kelMbBgMask : 0;
            // The flags are redrawn in each trial, so the marking is repeated before the
            // completion runs.
            KelMEHmeMarkBackground_(&p.level0, &s.layer, 0, last);
            for (KelUint32 j = 0; j < l->count; ++j) {
                const KelInt32 far = rng() % 6 == 0 ? 60 : 9;
                // Off-grid entries get random vectors too, so a block the completion skipped would
                // keep a value that is unlikely to pass as the right choice.
                l->mv[j] = Mv(static_cast<KelInt32>(rng() % (2 * far + 1)) - far,
                              static_cast<KelInt32>(rng() % (2 * far + 1)) - far);
            }
            KelUint32 cut[2] = {static_cast<KelUint32>(rng() % s.layer.numMbs),
                                static_cast<KelUint32>(rng() % s.layer.numMbs)};
            // The sorted cuts give up to three inclusive ranges that cover each block once. With
            // last = 47, cuts 10 and 30 give 0..10, 11..30 and 31..47; equal cuts 10 and 10 give
            // 0..10, 11..11 and 12..47. A first cut at 47 leaves a single range.
            std::sort(cut, cut + 2);
            KelMEHmeFinishSearch_(l, &s.layer, 0, cut[0]);
            if (cut[0] < last) KelMEHmeFinishSearch_(l, &s.layer, cut[0] + 1, std::max(cut[0] + 1, cut[1]));
            if (std::max(cut[0] + 1, cut[1]) < last) KelMEHmeFinishSearch_(l, &s.layer, std::max(cut[0] + 1, cut[1]) + 1, last);
            for (KelUint32 k = 0; k < l->count; ++k) {
                // Saved first because the one-block choice below overwrites this entry in place.
                // Once the assertion passes the entry is unchanged, so later blocks still see the
                // completed field as their neighbours.
                const KelMv got = l->mv[k];
                if (!l->onGrid[k] && !l->isBackground[k]) {
                    KelMEHmeSparseSearchBlkChooseFromNeighbors_(l, p.inChain->hmeLower, p.refChain->hmeLower, k);
                    ASSERT_TRUE(got.x == l->mv[k].x && got.y == l->mv[k].y)
                        << "trial " << trial << ", block " << k << ": " << got.x << "," << got.y << " against "
                        << l->mv[k].x << "," << l->mv[k].y;
                }
                const KelMb &mb = s.mbs[k];
                const bool bg = l->isBackground[k] != 0;
                ASSERT_EQ(mb.mbType, bg ? 0 : 3) << "block " << k;
                for (int i = 0; i < 16; ++i) {
                    // The condition groups as (i % 4 || bg), so lanes 0, 4, 8 and 12 of a block
                    // outside the background carry the vector times 16, and the remaining lanes
                    // are zero. A vector of 9,-3 is recorded as 144,-48; a background block has
                    // zero in all 16 lanes.
                    const KelMv want = i % 4 || bg ? Mv(0, 0) : Mv(16 * got.x, 16 * got.y);
                    ASSERT_TRUE(mb.mv[i].x == want.x && mb.mv[i].y == want.y) << "block " << k << ", lane " << i;
                }
            }
        }
    }
}

}  // namespace
