// The search's neighbour caches filled in two steps: the 16x16 predictor's
// entries, then the rest, leave them as KelInitNeighborMbCavlc does, for
// every availability and intra or inter neighbours, over caches holding
// another macroblock's entries; the rest taken after the whole fill changes
// nothing.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <random>
#include <vector>

#include "Kel/Testing/KelTestSeed.h"
#include "Kel/Video/H264/Codec/Common/KelSlice.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264EncNeighborMv.h"

using keltest::Seed;
using keltest::SeedText;

namespace {

constexpr KelUint32 kW = 3, kH = 2;

struct Caches {
    KelMv mv[30];
    KelInt16 ref[12];
};

void Fill(Caches *c, std::mt19937 &rng) {
    for (KelMv &v : c->mv) v = {static_cast<KelInt16>(rng()), static_cast<KelInt16>(rng())};
    for (KelInt16 &r : c->ref) r = static_cast<KelInt16>(rng());
}

bool Same(const Caches &a, const Caches &b) {
    return std::memcmp(a.mv, b.mv, sizeof a.mv) == 0 && std::memcmp(a.ref, b.ref, sizeof a.ref) == 0;
}

}  // namespace

TEST(KelH264EncNeighborMv, TwoStepsFillAsTheWholeFill) {
    const uint32_t seed = Seed();
    SCOPED_TRACE(SeedText(seed));
    std::mt19937 rng(seed);
    std::vector<KelMb> mbs(kW * kH);
    // The macroblock at (1, 1): every neighbour is there; the flags choose.
    KelMb *mb = &mbs[kW + 1];
    for (int round = 0; round < 64; ++round) {
        for (KelMb &m : mbs) {
            std::memset(&m, 0, sizeof m);
            m.mode = (rng() % 3) ? KEL_CODEC_MB_INTER : KEL_CODEC_MB_INTRA16x16;
            for (KelMv &v : m.mv) v = {static_cast<KelInt16>(rng() % 64 - 32), static_cast<KelInt16>(rng() % 64 - 32)};
            for (KelInt8 &r : m.refIdx) r = static_cast<KelInt8>(rng() % 2);
        }
        const auto flags = static_cast<KelUint8>(round & 15);
        Caches whole, steps, again;
        Fill(&whole, rng);
        std::memcpy(&steps, &whole, sizeof steps);
        Fill(&steps, rng);
        KelInitNeighborMbCavlc(mb, flags, kW, whole.mv, whole.ref);
        KelEncNeighborMvs16x16_(mb, flags, kW, steps.mv, steps.ref);
        KelEncNeighborMvsRest_(mb, flags, kW, steps.mv, steps.ref);
        EXPECT_TRUE(Same(whole, steps)) << "flags " << int{flags};
        std::memcpy(&again, &whole, sizeof again);
        KelEncNeighborMvsRest_(mb, flags, kW, again.mv, again.ref);
        EXPECT_TRUE(Same(whole, again)) << "flags " << int{flags};
    }
}

TEST(KelH264EncNeighborMv, FirstStepWritesThePredictorsEntries) {
    std::vector<KelMb> mbs(kW * kH);
    for (KelMb &m : mbs) {
        std::memset(&m, 0, sizeof m);
        m.mode = KEL_CODEC_MB_INTER;
        for (int k = 0; k < 16; ++k) m.mv[k] = {static_cast<KelInt16>(k + 1), static_cast<KelInt16>(-k - 1)};
    }
    KelMb *mb = &mbs[kW + 1];
    Caches c;
    std::memset(&c, 0x7F, sizeof c);
    const Caches before = c;
    KelEncNeighborMvs16x16_(mb, 0x0F, kW, c.mv, c.ref);
    // D's block 15, B's block 10, C's block 10, A's block 5; references 0.
    EXPECT_EQ(c.mv[0].x, 16);
    EXPECT_EQ(c.mv[1].x, 11);
    EXPECT_EQ(c.mv[5].x, 11);
    EXPECT_EQ(c.mv[6].x, 6);
    for (int k : {0, 1, 3, 4}) EXPECT_EQ(c.ref[k], 0) << k;
    for (int k = 0; k < 30; ++k) {
        if (k != 0 && k != 1 && k != 5 && k != 6) {
            EXPECT_EQ(KelMvPack(c.mv[k]), KelMvPack(before.mv[k])) << k;
        }
    }
    for (int k : {2, 5, 6, 7, 8, 9, 10, 11}) EXPECT_EQ(c.ref[k], before.ref[k]) << k;
    // Without neighbours: zero vectors, reference -2.
    KelEncNeighborMvs16x16_(mb, 0, kW, c.mv, c.ref);
    for (int k : {0, 1, 5, 6}) EXPECT_EQ(KelMvPack(c.mv[k]), 0u) << k;
    for (int k : {0, 1, 3, 4}) EXPECT_EQ(c.ref[k], -2) << k;
}

// The slice loop's form, with the distance to the record above in bytes,
// fills as the one counting records, for every availability and intra or
// inter neighbours (all four inter, the records' own entries, most often).
TEST(KelH264EncNeighborMv, RowBytesFormFillsAsTheRecordsForm) {
    const uint32_t seed = Seed();
    SCOPED_TRACE(SeedText(seed));
    std::mt19937 rng(seed);
    std::vector<KelMb> mbs(kW * kH);
    KelMb *mb = &mbs[kW + 1];
    for (int round = 0; round < 96; ++round) {
        for (KelMb &m : mbs) {
            std::memset(&m, 0, sizeof m);
            m.mode = (round < 32 || rng() % 3) ? KEL_CODEC_MB_P : KEL_CODEC_MB_INTRA4x4;
            for (KelMv &v : m.mv) v = {static_cast<KelInt16>(rng() % 64 - 32), static_cast<KelInt16>(rng() % 64 - 32)};
            for (KelInt8 &r : m.refIdx) r = static_cast<KelInt8>(rng() % 2);
        }
        const auto flags = static_cast<KelUint8>(round < 32 ? 15 : round & 15);
        Caches whole, rows;
        Fill(&whole, rng);
        std::memcpy(&rows, &whole, sizeof rows);
        KelInitNeighborMbCavlc(mb, flags, kW, whole.mv, whole.ref);
        // Only the predictors' entries are compared: the rest stay as filled.
        Caches first = rows;
        KelEncNeighborMvs16x16Rows_(mb, flags, kW, static_cast<std::ptrdiff_t>(kW * sizeof(KelMb)), rows.mv, rows.ref);
        KelEncNeighborMvs16x16_(mb, flags, kW, first.mv, first.ref);
        EXPECT_TRUE(Same(first, rows)) << "flags " << int{flags};
        for (int k : {0, 1, 5, 6}) EXPECT_EQ(KelMvPack(rows.mv[k]), KelMvPack(whole.mv[k])) << k << " flags " << int{flags};
        for (int k : {0, 1, 3, 4}) EXPECT_EQ(rows.ref[k], whole.ref[k]) << k << " flags " << int{flags};
    }
}
