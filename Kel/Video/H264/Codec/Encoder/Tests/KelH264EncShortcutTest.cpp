// The shortcuts macroblock coding takes for speed give the decisions of the
// full searches they cut short.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "Kel/Testing/KelTestSeed.h"
#include "Kel/Video/Common/KelBlockKernels.h"
#include "Kel/Video/H264/Codec/Common/KelMb.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264EncSLyrData.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264EncSlice.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264IntraModeDecision.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264MotionEstimation.h"
#include "Platform/KelPlatformCpuFeatures.h"

namespace {

// Three macroblocks of 16 samples make the pitch of 48. Three by three is the smallest picture
// whose middle macroblock has a neighbour on every side; its index is 1 * 3 + 1 = 4.
constexpr int kW = 3, kPitch = 48;
constexpr KelUint8 kAll = KEL_MB_AVAIL_LEFT | KEL_MB_AVAIL_TOP | KEL_MB_AVAIL_TOP_LEFT | KEL_MB_AVAIL_TOP_RIGHT;

// A picture of 3 x 3 macroblocks, the records the decision reads, and the
// outcome of deciding the middle one.
struct Decision {
    // Own copies, so whatever a run writes into rec stays within its Decision.
    std::vector<KelUint8> src, rec;
    std::vector<KelMb> mbs = std::vector<KelMb>(kW * kW);
    KelH264Pps pps{};
    KelH264EncSLyrData layer{};
    std::unique_ptr<KelH264EncSlice> slice = std::make_unique<KelH264EncSlice>();
    KelUint32 cost = 0;
    KelUint8 mode = 99;

    Decision(const std::vector<KelUint8> &s, const std::vector<KelUint8> &r, KelUint32 iCodingMode, KelUint8 qp)
        : src(s), rec(r) {
        KelSliceSetInvTrans4x4Fn(&slice->slice, false);
        // The layer keeps raw pointers to pps and to the storage of mbs, so a Decision has to stay
        // where it was built: after a move, layer.pps would still point into the old object.
        layer.pps = &pps;
        layer.mbList = mbs.data();
        layer.widthMbs = kW;
        layer.iCodingMode = iCodingMode;
        slice->slice.qp = qp;
        // H.264 counts an Intra16x16 neighbour as DC when it predicts a 4x4 mode, so the
        // neighbours' zeroed mode arrays need no filling in.
        for (KelMb &m : mbs) m.mode = KEL_CODEC_MB_INTRA16x16;
        KelSetBlkNeighbors(slice->slice.blkNeighbors, kAll);
    }
    // Decides macroblock 4 and leaves the outcome in cost, mode, mbs[4], the slice's workspace and
    // rec. The limit has no effect unless bounded is set.
    void Run(bool bounded, KelUint32 limit) {
        const int off = 16 * kPitch + 16;
        if (bounded)
            KelChooseBestIntraLumaModeWithin_(slice.get(), &layer, &mbs[4], kAll, src.data() + off, kPitch,
                                              rec.data() + off, kPitch, limit, &cost, &mode);
        else
            KelChooseBestIntraLumaMode(slice.get(), &layer, &mbs[4], kAll, src.data() + off, kPitch,
                                       rec.data() + off, kPitch, &cost, &mode);
    }
};

// Source and neighbours of every kind the search meets: noise, smooth
// ramps, edges.
std::vector<KelUint8> Picture(std::mt19937 &rng, int kind) {
    std::vector<KelUint8> p(kPitch * kPitch);
    const int amp = 1 + static_cast<int>(rng() % 120);
    for (int y = 0; y < kPitch; ++y)
        for (int x = 0; x < kPitch; ++x) {
            int v = 0;
            // The ramp peaks at 60 + 94 + 47 + 8 = 209, so it never wraps. The tiles of the last
            // kind are 5 by 7 samples, so most of their edges cut through 4x4 blocks instead of
            // running along them.
            if (kind == 0) v = static_cast<int>(rng() % 256);
            else if (kind == 1) v = 60 + x * 2 + y + static_cast<int>(rng() % 9);
            else v = ((x / 5 + y / 7) % 2 ? 40 : 40 + amp) + static_cast<int>(rng() % 5);
            p[static_cast<size_t>(y * kPitch + x)] = static_cast<KelUint8>(v > 255 ? 255 : v);
        }
    return p;
}

TEST(KelH264EncShortcuts, BoundedIntraSearchDecidesAsTheFullOne) {
    const KelUint32 seed = keltest::Seed();
    SCOPED_TRACE(keltest::SeedText(seed));
    std::mt19937 rng(seed);
    int cut = 0, kept4x4 = 0;
    for (int round = 0; round < 600; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const KelUint32 iCodingMode = round % 2;  // full search on the reconstruction, fast on the source
        const KelUint8 qp = static_cast<KelUint8>(rng() % 52);
        // The two pictures are always of different kinds. Six rounds pair both coding modes with
        // each of the three source kinds, so 600 rounds give every pair 100 tries.
        const std::vector<KelUint8> src = Picture(rng, round % 3), rec = Picture(rng, (round + 1) % 3);
        Decision full(src, rec, iCodingMode, qp);
        // Has to run first, as the limits derive from its cost: 1000 gives 0, 500, 999, 1000,
        // 1001, 2000 and the maximum. A cost of 0 stays 0 in the third instead of wrapping round.
        full.Run(false, 0);
        // Limits below, at and above the full search's cost.
        const KelUint32 limits[] = {0, full.cost / 2, full.cost - (full.cost > 0), full.cost, full.cost + 1,
                                    full.cost * 2, 0xFFFFFFFFu};
        for (const KelUint32 limit : limits) {
            // Built afresh for each limit, or the records and reconstruction of the previous run
            // would feed this one.
            Decision b(src, rec, iCodingMode, qp);
            b.Run(true, limit);
            // The comparison is strict: a 4x4 cost equal to the limit must still win. Where the
            // full search chose 16x16, the bounded one must match it at every limit, even 0.
            if (full.mode == KEL_CODEC_MB_INTRA4x4 && full.cost > limit) {
                // 4x4 lost to the caller's limit; what is left costs more still.
                ASSERT_EQ(b.mode, KEL_CODEC_MB_INTRA16x16) << "limit " << limit;
                ASSERT_GT(b.cost, limit);
                ++cut;
                continue;
            }
            ASSERT_EQ(b.mode, full.mode) << "limit " << limit;
            ASSERT_EQ(b.cost, full.cost) << "limit " << limit;
            if (full.mode == KEL_CODEC_MB_INTRA4x4) {
                ++kept4x4;
                // Different modes can tie on cost, so the modes, prediction and reconstruction are
                // compared as well.
                ASSERT_EQ(std::memcmp(b.mbs[4].intraPredModes, full.mbs[4].intraPredModes,
                                      sizeof full.mbs[4].intraPredModes),
                          0);
                ASSERT_EQ(std::memcmp(b.slice->ws.predIntra4x4, full.slice->ws.predIntra4x4,
                                      sizeof full.slice->ws.predIntra4x4),
                          0);
                ASSERT_EQ(b.rec, full.rec);  // the full search's reconstruction
            } else {
                // One mode covers the whole macroblock, so entry 0 is enough. The other entries
                // and rec are not compared, so a 4x4 search stopped at another point does not fail
                // here.
                ASSERT_EQ(b.mbs[4].intraPredModes[0], full.mbs[4].intraPredModes[0]);
                ASSERT_EQ(std::memcmp(b.slice->ws.predIntra16x16, full.slice->ws.predIntra16x16,
                                      sizeof full.slice->ws.predIntra16x16),
                          0);
            }
        }
    }
    // Both outcomes occurred.
    EXPECT_GT(cut, 50);
    // A round won by 4x4 at a cost above 0 adds three to cut and four to kept4x4, so 17 such
    // rounds satisfy both checks.
    EXPECT_GT(kept4x4, 50);
}

// Each block type's distortion, for every feature set the processor can
// run, is the portable SAD of that block size (random pitches and offsets).
TEST(KelH264EncShortcuts, MotionSearchDistortionsFollowTheBlockTypes) {
    const KelUint32 seed = keltest::Seed();
    SCOPED_TRACE(keltest::SeedText(seed));
    std::mt19937 rng(seed);
    const uint32_t own = KelPlatformCpuFeatures();
    // Without AVX2 on the processor both passes use the same set.
    for (const uint32_t features : {own & ~static_cast<uint32_t>(KEL_CPU_FEATURE_AVX2), own}) {
        KelMEContext me{};
        KelMESetSadKernels_(&me, features);
        for (int bt = 0; bt < kelMeBlockTypes; ++bt)
            for (int round = 0; round < 50; ++round) {
                const KelInt ap = 16 + static_cast<KelInt>(rng() % 40), bp = 16 + static_cast<KelInt>(rng() % 40);
                // The 17th row makes room for the start offset: at pitch 16 a 16x16 block starting
                // at 6 ends at sample 6 + 15 * 16 + 15 = 261, past 16 rows (256) but within 17
                // (272).
                std::vector<KelUint8> a(static_cast<size_t>(ap * 17)), b(static_cast<size_t>(bp * 17));
                for (KelUint8 &v : a) v = static_cast<KelUint8>(rng());
                // About a third of the samples are 255, which makes large differences common.
                for (KelUint8 &v : b) v = static_cast<KelUint8>(rng() % 3 ? rng() : 255);
                const KelUint8 *pa = a.data() + rng() % 7, *pb = b.data() + rng() % 7;
                ASSERT_EQ(me.sad[bt](pa, ap, pb, bp), KelSad_(pa, ap, pb, bp, KelTblBlkDim[bt][0], KelTblBlkDim[bt][1]))
                    << "block type " << bt << ", features " << features;
            }
    }
}

}  // namespace
