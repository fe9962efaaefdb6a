// CAVLC residual blocks: known codewords, and every block read back by the
// decoder's reader with the same levels and the same bit count.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "Kel/Testing/KelTestSeed.h"
#include "Kel/Video/H264/Codec/Common/KelH264Tables.h"
#include "Kel/Video/H264/Codec/Common/KelMb.h"
#include "Kel/Video/H264/Codec/Decoder/KelH264DecVlc.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264EncScan.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264EncVlc.h"

namespace {

struct Writer {
    std::vector<KelUint8> buf = std::vector<KelUint8>(512, 0);
    KelBitstream bs{};
    Writer() { KelBitstreamConstruct(&bs, buf.data(), buf.size()); }
    // The first n bits as a string of 0 and 1.
    std::string Bits(size_t n) const {
        std::string s;
        for (size_t i = 0; i < n; ++i) s += (buf[i / 8] >> (7 - i % 8)) & 1 ? '1' : '0';
        return s;
    }
};

// A 4x4 block (pitch 4) from levels in zig-zag order.
std::vector<KelInt16> FromZigzag(std::initializer_list<int> zz) {
    std::vector<KelInt16> b(16, 0);
    int i = 0;
    for (int v : zz) {
        const KelUint8 *p = KelTblScanOrder4x4[i++];
        b[p[0] + 4 * p[1]] = static_cast<KelInt16>(v);
    }
    return b;
}

TEST(KelH264EncVlc, WritesTheStandardsCodewords) {
    struct Case {
        const char *what;
        std::vector<int> zigzag;
        const char *prefix;  // the first bits written
        unsigned bits;
        unsigned total;
    } cases[] = {
        {"all zero", {}, "1", 1, 0},
        // coeff_token 0000100, signs 011, levels 1 and 0010, total_zeros 3
        // (111), run_before 1 (10), 0 (1), 0 (1), 1 (01).
        {"worked example", {0, 3, 0, 1, -1, -1, 0, 1}, "0000100" "011" "1" "0010" "111" "10" "1" "1" "01", 24, 5},
        // Three trailing ones, then 30 at suffixLength 0 (levelCode 58):
        // level_prefix 15 and the 12-bit suffix 28; total_zeros 0.
        {"levelCode 58", {30, 1, 1, 1}, "000011" "000" "0000000000000001" "000000011100" "00011", 42, 4},
        // levelCode 4127 (v 4097): level_prefix 16 and the 13-bit suffix 1.
        {"v 4097", {-2064, 1, 1, 1}, "000011" "000" "00000000000000001" "0000000000001" "00011", 44, 4},
        // v 12287: prefix 16, suffix 8191; v 12288: prefix 17, 14-bit suffix 0.
        {"v 12287", {-6159, 1, 1, 1}, "000011" "000" "00000000000000001" "1111111111111" "00011", 44, 4},
        {"v 12288", {6160, 1, 1, 1}, "000011" "000" "000000000000000001" "00000000000000" "00011", 46, 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<int> zz = c.zigzag;
        std::vector<KelInt16> block(16, 0);
        for (size_t i = 0; i < zz.size(); ++i) {
            const KelUint8 *p = KelTblScanOrder4x4[i];
            block[p[0] + 4 * p[1]] = static_cast<KelInt16>(zz[i]);
        }
        Writer w;
        KelUint8 total = 99;
        const KelUint bits = KelPutResidualBlockCavlc(&w.bs, block.data(), 4, 0, 15, 0, &total, false, 0);
        EXPECT_EQ(bits, c.bits);
        EXPECT_EQ(total, c.total);
        const std::string want = c.prefix;
        EXPECT_EQ(w.Bits(want.size()), want);
    }
}

TEST(KelH264EncVlc, FullBlocksWriteNoTotalZeros) {
    // 15 AC levels fill the block: coeff_token, signs, levels, nothing more.
    std::vector<KelInt16> ac = FromZigzag({0, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2});
    Writer w;
    KelUint8 total = 0;
    const KelUint bits = KelPutResidualBlockCavlc(&w.bs, ac.data(), 4, 1, 15, 0, &total, false, 0);
    EXPECT_EQ(total, 15);
    EXPECT_EQ(bits, w.bs.bitPosition);
    std::vector<KelInt16> back(16, 0);
    KelBitstream r;
    KelBitstreamConstruct(&r, w.buf.data(), w.buf.size());
    KelUint8 readTotal = 0;
    EXPECT_EQ(KelGetResidualBlockCavlc(&r, back.data(), 4, 1, 15, 0, &readTotal, false, 0), bits);
    EXPECT_EQ(back, ac);
}

// Random blocks of every kind and level range, written and read back.
TEST(KelH264EncVlc, BlocksReadBackThroughTheDecoder) {
    const uint32_t seed = keltest::Seed();
    SCOPED_TRACE(keltest::SeedText(seed));
    std::mt19937 rng(seed);
    struct Kind {
        const char *what;
        KelUint start, end, pitch;
        bool is8x8, chromaDc;
        bool dcTerm;  // position 0 holds a level the AC block must not write
        bool beside;  // the columns right of a 4x4 block at pitch 8 hold levels of other blocks
    } kinds[] = {
        {"4x4", 0, 15, 4, false, false, false, false},
        {"AC", 1, 15, 4, false, false, false, false},
        {"AC over a DC term", 1, 15, 4, false, false, true, false},
        {"chroma DC", 0, 3, 2, false, true, false, false},
        {"8x8 quarter", 0, 15, 8, true, false, false, false},
        {"4x4 of an 8x8 group", 0, 15, 8, false, false, false, true},
        {"AC of an 8x8 group over a DC term", 1, 15, 8, false, false, true, true},
    };
    const int magnitudes[] = {1, 3, 15, 100, 2100, 32767};
    for (const Kind &k : kinds) {
        for (int trial = 0; trial < 400; ++trial) {
            SCOPED_TRACE(std::string(k.what) + " trial " + std::to_string(trial));
            const KelUint nc = k.chromaDc ? 4 : rng() % 4;
            const KelUint quarter = k.is8x8 ? rng() % 4 : 0;
            const int maxMag = magnitudes[rng() % 6];
            const int density = 1 + rng() % 8;  // out of 8
            std::vector<KelInt16> block(k.pitch == 8 ? 64 : 16, 0);
            for (KelUint i = k.start; i <= k.end; ++i) {
                if (static_cast<int>(rng() % 8) >= density) continue;
                const KelUint8 *p = k.chromaDc ? KelTblScanOrder2x2[i]
                                    : k.is8x8  ? KelTblScanOrder8x8[4 * i + quarter]
                                               : KelTblScanOrder4x4[i];
                const int mag = 1 + static_cast<int>(rng() % maxMag);
                block[p[0] + k.pitch * p[1]] = static_cast<KelInt16>(rng() & 1 ? -mag : mag);
            }
            std::vector<KelInt16> written = block;
            if (k.dcTerm) written[0] = static_cast<KelInt16>(rng() & 1 ? -1 - rng() % 300 : 1 + rng() % 300);
            if (k.beside) {
                for (KelUint i = 0; i < 64; ++i)
                    if (i % 8 >= 4 || i >= 32) written[i] = static_cast<KelInt16>(rng());
            }
            Writer w;
            KelUint8 total = 0;
            const KelUint bits = KelPutResidualBlockCavlc(&w.bs, written.data(), k.pitch, k.start, k.end, nc, &total,
                                                          k.is8x8, quarter);
            ASSERT_EQ(bits, w.bs.bitPosition);
            std::vector<KelInt16> back(block.size(), 0);
            KelBitstream r;
            KelBitstreamConstruct(&r, w.buf.data(), w.buf.size());
            KelUint8 readTotal = 0;
            ASSERT_EQ(KelGetResidualBlockCavlc(&r, back.data(), k.pitch, k.start, k.end, nc, &readTotal, k.is8x8,
                                               quarter),
                      bits);
            EXPECT_EQ(readTotal, total);
            ASSERT_EQ(back, block);
        }
    }
}

// A whole macroblock's residual against the same blocks written one by one,
// each with the nC its left and upper neighbours give (the standard's
// neighbour tables, counts of the neighbouring macroblocks where the block
// is on an edge): the same bits, and the same counts.
TEST(KelH264EncVlc, MacroblockResidualMatchesItsBlocks) {
    const uint32_t seed = keltest::Seed();
    SCOPED_TRACE(keltest::SeedText(seed));
    std::mt19937 rng(seed);
    auto levels = [&](size_t n, int density) {
        std::vector<KelInt16> v(n, 0);
        for (auto &x : v)
            if (static_cast<int>(rng() % 16) < density) {
                const int mag = rng() % 4 ? 1 + static_cast<int>(rng() % 3) : 1 + static_cast<int>(rng() % 3000);
                x = static_cast<KelInt16>(rng() & 1 ? -mag : mag);
            }
        return v;
    };
    for (int trial = 0; trial < 300; ++trial) {
        SCOPED_TRACE("trial " + std::to_string(trial));
        const int density = static_cast<int>(rng() % 9);
        const std::vector<KelInt16> y = levels(256, density), cb = levels(64, density), cr = levels(64, density),
                                    dcCb = levels(4, 8), dcCr = levels(4, 8), dcY = levels(16, density);
        const bool i16 = rng() % 3 == 0, t8x8 = !i16 && rng() % 3 == 0;
        const KelUint cbpY = i16 ? (rng() & 1 ? 15 : 0) : rng() % 16, cbpC = rng() % 3;
        const bool hasLeft = rng() % 4 != 0, hasUp = rng() % 4 != 0;
        KelUint8 left[24], up[24];
        for (KelUint8 &n : left) n = static_cast<KelUint8>(rng() % 17);
        for (KelUint8 &n : up) n = static_cast<KelUint8>(rng() % 17);

        // One by one.
        Writer want;
        KelUint8 counts[24] = {};
        auto nc = [&](KelUint blk) {
            const KelUint8 *a = KelTblOffsetMbBlkLeft[blk] ? (hasLeft ? left : nullptr) : counts;
            const KelUint8 *b = KelTblOffsetMbBlkUp[blk] ? (hasUp ? up : nullptr) : counts;
            int n = 0;
            if (a && b)
                n = (a[KelTblBlkAIdx[blk]] + b[KelTblBlkBIdx[blk]] + 1) >> 1;
            else if (a)
                n = a[KelTblBlkAIdx[blk]];
            else if (b)
                n = b[KelTblBlkBIdx[blk]];
            return static_cast<KelUint>(n < 2 ? 0 : n < 4 ? 1 : n < 8 ? 2 : 3);
        };
        KelCavlcBits bits;
        KelCavlcBitsStart(&bits, &want.bs);
        KelUint8 tc = 0;
        if (i16) KelPutResidualBlockCavlcBits(&bits, dcY.data(), 4, 0, 15, nc(0), &tc, false, 0);
        for (KelUint blk = 0; blk < 16; ++blk) {
            if (!(cbpY >> (blk / 4) & 1)) continue;
            const KelUint g = blk / 4, q = blk % 4;
            const KelInt16 *src = t8x8 ? y.data() + 64 * g : y.data() + 64 * g + 32 * (q / 2) + 4 * (q % 2);
            KelPutResidualBlockCavlcBits(&bits, src, 8, i16 ? 1 : 0, 15, nc(blk), &counts[blk], t8x8, q);
        }
        if (cbpC != 0) {
            KelPutResidualBlockCavlcBits(&bits, dcCb.data(), 2, 0, 3, 4, &tc, false, 0);
            KelPutResidualBlockCavlcBits(&bits, dcCr.data(), 2, 0, 3, 4, &tc, false, 0);
        }
        for (KelUint blk = 16; blk < 24 && cbpC == 2; ++blk)
            KelPutResidualBlockCavlcBits(&bits, (blk < 20 ? cb : cr).data() + 16 * (blk % 4), 4, 1, 15, nc(blk),
                                         &counts[blk], false, 0);
        KelCavlcBitsFlush(&bits);

        // The macroblock at once, its grid from the neighbours' edge blocks.
        KelUint8 grid[kelCavlcGridSize] = {};
        const KelUint8 rightColumn[8] = {5, 7, 13, 15, 17, 19, 21, 23}, bottomRow[8] = {10, 11, 14, 15, 18, 19, 22, 23};
        for (KelUint k = 0; k < 8; ++k) {
            const KelUint chroma = k < 6 ? kelCavlcGridCb : kelCavlcGridCr;
            grid[k < 4 ? 5 * (k + 1) : chroma + 3 * (k % 2 + 1)] = hasLeft ? left[rightColumn[k]] : kelCavlcNoBlock;
            grid[k < 4 ? k + 1 : chroma + k % 2 + 1] = hasUp ? up[bottomRow[k]] : kelCavlcNoBlock;
        }
        Writer got;
        KelUint8 gotCounts[24] = {};
        KelCavlcBits gotBits;
        KelCavlcBitsStart(&gotBits, &got.bs);
        KelPutMbResidualCavlc(&gotBits, KelCavlcMbLevels{y.data(), cb.data(), cr.data(), dcCb.data(), dcCr.data(),
                                                        dcY.data()},
                              cbpY, cbpC, i16, t8x8, grid, gotCounts);
        KelCavlcBitsFlush(&gotBits);
        ASSERT_EQ(got.bs.bitPosition, want.bs.bitPosition);
        ASSERT_EQ(got.Bits(got.bs.bitPosition), want.Bits(want.bs.bitPosition));
        for (KelUint blk = 0; blk < 24; ++blk) EXPECT_EQ(gotCounts[blk], counts[blk]) << "block " << blk;
    }
}

// A lone 1 or -1 at every position of a luma block (the macroblock writer
// takes such blocks whole from a table) under every nC class, as the block
// writer writes it.
TEST(KelH264EncVlc, LoneOnesMatchTheBlockWriter) {
    const auto classOf = [](int n) { return static_cast<KelUint>(n < 2 ? 0 : n < 4 ? 1 : n < 8 ? 2 : 3); };
    for (const int n : {0, 2, 4, 8, 16})
        for (KelUint pos = 0; pos < 16; ++pos)
            for (const int level : {1, -1}) {
                SCOPED_TRACE("n " + std::to_string(n) + " position " + std::to_string(pos) + " level " +
                             std::to_string(level));
                KelInt16 y[256] = {};
                y[KelTblScanOrder4x4[pos][0] + 8 * KelTblScanOrder4x4[pos][1]] = static_cast<KelInt16>(level);
                const KelInt16 *blocks[4] = {y, y + 4, y + 32, y + 36};
                const KelUint classes[4] = {classOf(n), classOf((n + 2) >> 1), classOf((n + 2) >> 1), 0};
                Writer want;
                KelCavlcBits bits;
                KelCavlcBitsStart(&bits, &want.bs);
                KelUint8 tc = 0;
                for (KelUint b = 0; b < 4; ++b)
                    KelPutResidualBlockCavlcBits(&bits, blocks[b], 8, 0, 15, classes[b], &tc, false, 0);
                KelCavlcBitsFlush(&bits);

                Writer got;
                KelUint8 grid[kelCavlcGridSize] = {}, counts[24] = {};
                for (KelUint k = 1; k <= 4; ++k) grid[k] = grid[5 * k] = static_cast<KelUint8>(n);
                const KelInt16 none[64] = {};
                KelCavlcBits gotBits;
                KelCavlcBitsStart(&gotBits, &got.bs);
                KelPutMbResidualCavlc(&gotBits, KelCavlcMbLevels{y, none, none, none, none, none}, 1, 0, false, false,
                                      grid, counts);
                KelCavlcBitsFlush(&gotBits);
                ASSERT_EQ(got.bs.bitPosition, want.bs.bitPosition);
                ASSERT_EQ(got.Bits(got.bs.bitPosition), want.Bits(want.bs.bitPosition));
                EXPECT_EQ(counts[0], 1);
            }
}

// The same in the first Cb AC block (positions 1 to 15), the other chroma
// blocks empty.
TEST(KelH264EncVlc, LoneChromaOnesMatchTheBlockWriter) {
    const auto classOf = [](int n) { return static_cast<KelUint>(n < 2 ? 0 : n < 4 ? 1 : n < 8 ? 2 : 3); };
    for (const int n : {0, 2, 4, 8, 16})
        for (KelUint pos = 1; pos < 16; ++pos)
            for (const int level : {1, -1}) {
                SCOPED_TRACE("n " + std::to_string(n) + " position " + std::to_string(pos) + " level " +
                             std::to_string(level));
                KelInt16 cb[64] = {};
                const KelInt16 cr[64] = {}, dc[4] = {}, none[256] = {};
                cb[KelTblScanOrder4x4[pos][0] + 4 * KelTblScanOrder4x4[pos][1]] = static_cast<KelInt16>(level);
                // Cb's blocks 1 and 2 see the count 1 of its block 0.
                const KelUint classes[8] = {classOf(n), classOf((n + 2) >> 1), classOf((n + 2) >> 1), 0,
                                            classOf(n), classOf((n + 1) >> 1), classOf((n + 1) >> 1), 0};
                Writer want;
                KelCavlcBits bits;
                KelCavlcBitsStart(&bits, &want.bs);
                KelUint8 tc = 0;
                KelPutResidualBlockCavlcBits(&bits, dc, 2, 0, 3, 4, &tc, false, 0);
                KelPutResidualBlockCavlcBits(&bits, dc, 2, 0, 3, 4, &tc, false, 0);
                for (KelUint b = 0; b < 8; ++b)
                    KelPutResidualBlockCavlcBits(&bits, (b < 4 ? cb : cr) + 16 * (b % 4), 4, 1, 15, classes[b], &tc,
                                                 false, 0);
                KelCavlcBitsFlush(&bits);

                Writer got;
                KelUint8 grid[kelCavlcGridSize] = {}, counts[24] = {};
                for (const KelUint chroma : {kelCavlcGridCb, kelCavlcGridCr})
                    for (const KelUint k : {1u, 2u, 3u, 6u}) grid[chroma + k] = static_cast<KelUint8>(n);
                KelCavlcBits gotBits;
                KelCavlcBitsStart(&gotBits, &got.bs);
                KelPutMbResidualCavlc(&gotBits, KelCavlcMbLevels{none, cb, cr, dc, dc, none}, 0, 2, false, false, grid,
                                      counts);
                KelCavlcBitsFlush(&gotBits);
                ASSERT_EQ(got.bs.bitPosition, want.bs.bitPosition);
                ASSERT_EQ(got.Bits(got.bs.bitPosition), want.Bits(want.bs.bitPosition));
                EXPECT_EQ(counts[16], 1);
            }
}

// Every chroma DC pair of levels -3..3 (those the macroblock writer takes
// from a table and the first ones past it) as the block writer writes them.
TEST(KelH264EncVlc, ChromaDcBlocksMatchTheBlockWriter) {
    for (int index = 0; index < 7 * 7 * 7 * 7; ++index) {
        SCOPED_TRACE("index " + std::to_string(index));
        KelInt16 dcCb[4], dcCr[4];
        for (int i = 0, rest = index; i < 4; ++i, rest /= 7) {
            dcCb[i] = static_cast<KelInt16>(rest % 7 - 3);
            dcCr[3 - i] = static_cast<KelInt16>(-dcCb[i]);
        }
        Writer want;
        KelCavlcBits bits;
        KelCavlcBitsStart(&bits, &want.bs);
        KelUint8 tc = 0;
        KelPutResidualBlockCavlcBits(&bits, dcCb, 2, 0, 3, 4, &tc, false, 0);
        KelPutResidualBlockCavlcBits(&bits, dcCr, 2, 0, 3, 4, &tc, false, 0);
        KelCavlcBitsFlush(&bits);

        Writer got;
        KelUint8 grid[kelCavlcGridSize] = {}, counts[24] = {};
        const KelInt16 none[256] = {};
        KelCavlcBits gotBits;
        KelCavlcBitsStart(&gotBits, &got.bs);
        KelPutMbResidualCavlc(&gotBits, KelCavlcMbLevels{none, none, none, dcCb, dcCr, none}, 0, 1, false, false,
                              grid, counts);
        KelCavlcBitsFlush(&gotBits);
        ASSERT_EQ(got.bs.bitPosition, want.bs.bitPosition);
        ASSERT_EQ(got.Bits(got.bs.bitPosition), want.Bits(want.bs.bitPosition));
    }
}

// The zig-zag masks of non-zero levels, and the raster masks of blocks of 16
// levels in a row: each form against a position by position reading, over
// blocks of every density at pitch 4 and 8 with the extreme values.
TEST(KelH264EncVlc, NonZeroMasksMatchTheLevels) {
    const uint32_t seed = keltest::Seed();
    SCOPED_TRACE(keltest::SeedText(seed));
    std::mt19937 rng(seed);
    const KelInt16 values[] = {1, -1, 2, -32768, 32767, 256, -256};
    for (int trial = 0; trial < 2000; ++trial) {
        const KelUint32 pitch = trial % 2 ? 8 : 4;
        std::vector<KelInt16> block(4 * pitch, 0);
        const KelUint32 density = rng() % 17;
        for (KelInt16 &v : block)
            if (rng() % 16 < density) v = values[rng() % 7];
        KelUint32 want = 0;
        for (KelUint32 i = 0; i < 16; ++i)
            if (block[KelTblScanOrder4x4[i][0] + pitch * KelTblScanOrder4x4[i][1]] != 0) want |= 1u << i;
        ASSERT_EQ(KelEncNonZeroZigzag4x4Portable_(block.data(), pitch), want) << "trial " << trial;
#if defined(__SSE2__)
        ASSERT_EQ(KelEncNonZeroZigzag4x4Sse2_(block.data(), pitch), want) << "trial " << trial;
#endif
        ASSERT_EQ(KelEncNonZeroZigzag4x4_(block.data(), pitch), want) << "trial " << trial;
        if (pitch != 4) continue;
        // 16 levels in a row: the raster mask, and its zig-zag mask.
        KelUint32 raster = 0;
        for (KelUint32 i = 0; i < 16; ++i) raster |= static_cast<KelUint32>(block[i] != 0) << i;
        ASSERT_EQ(KelEncNonZeroRaster4x4Portable_(block.data()), raster) << "trial " << trial;
#if defined(__SSE2__)
        ASSERT_EQ(KelEncNonZeroRaster4x4Sse2_(block.data()), raster) << "trial " << trial;
#endif
        ASSERT_EQ(KelEncNonZeroRaster4x4_(block.data()), raster) << "trial " << trial;
        ASSERT_EQ(KelEncZigzagOfRaster_(raster), want) << "trial " << trial;
    }
}

// A gathered word stored at every bit offset, away from the end of the
// buffer and at it: the same bytes as KelPutBits leaves, before and after.
TEST(KelH264EncVlc, StoredWordsMatchPutBits) {
    const uint32_t seed = keltest::Seed();
    SCOPED_TRACE(keltest::SeedText(seed));
    std::mt19937 rng(seed);
    for (KelSizeT size : {KelSizeT{16}, KelSizeT{9}, KelSizeT{6}, KelSizeT{5}}) {
        for (KelUint offset = 0; offset < 24; ++offset) {
            std::vector<KelUint8> a(size), b(size);
            for (KelSizeT k = 0; k < size; ++k) a[k] = b[k] = static_cast<KelUint8>(rng());
            KelBitstream sa, sb;
            KelBitstreamConstruct(&sa, a.data(), size);
            KelBitstreamConstruct(&sb, b.data(), size);
            KelBitstreamSetPosition_(&sa, offset);
            KelBitstreamSetPosition_(&sb, offset);
            const KelUint32 word = static_cast<KelUint32>(rng());
            KelPutBits(&sa, word, 32);
            KelCavlcBitsStoreWord_(&sb, word);
            ASSERT_EQ(a, b) << "size " << size << " offset " << offset;
            ASSERT_EQ(sa.bitPosition, sb.bitPosition);
            ASSERT_EQ(sa.byteIndex, sb.byteIndex);
            ASSERT_EQ(sa.bitInByte, sb.bitInByte);
        }
    }
}

// Codes gathered from any bit of a byte on, into a buffer that may end among
// them: the bytes and the position of one KelPutBits per code.
TEST(KelH264EncVlc, GatheredCodesMatchPutBits) {
    const uint32_t seed = keltest::Seed();
    SCOPED_TRACE(keltest::SeedText(seed));
    std::mt19937 rng(seed);
    for (KelSizeT size : {KelSizeT{64}, KelSizeT{13}, KelSizeT{9}, KelSizeT{5}, KelSizeT{3}}) {
        for (KelUint offset = 0; offset < 24; ++offset) {
            std::vector<KelUint8> a(size), b(size);
            for (KelSizeT k = 0; k < size; ++k) a[k] = b[k] = static_cast<KelUint8>(rng());
            KelBitstream sa, sb;
            KelBitstreamConstruct(&sa, a.data(), size);
            KelBitstreamConstruct(&sb, b.data(), size);
            // The same bits before the start, then codes of 1 to 32 bits
            // (some past the end of the smaller buffers).
            const KelUint32 head = static_cast<KelUint32>(rng());
            KelPutBits(&sa, head, offset);
            KelPutBits(&sb, head, offset);
            KelCavlcBits c;
            KelCavlcBitsStart(&c, &sb);
            for (int k = 0; k < 40; ++k) {
                const KelUint size = 1 + static_cast<KelUint>(rng() % 32);
                const KelUint32 value = static_cast<KelUint32>(rng()) >> (32 - size);
                KelPutBits(&sa, value, size);
                KelCavlcBitsPut(&c, value, size);
                ASSERT_EQ(KelCavlcBitsPosition(&c), sa.bitPosition);
            }
            KelCavlcBitsFlush(&c);
            ASSERT_EQ(sa.bitPosition, sb.bitPosition);
            // The bytes up to the position (the writers differ after it).
            const KelSizeT bytes = std::min<KelSizeT>(size, (sa.bitPosition + 7) / 8);
            ASSERT_EQ(std::vector<KelUint8>(a.begin(), a.begin() + static_cast<long>(bytes)),
                      std::vector<KelUint8>(b.begin(), b.begin() + static_cast<long>(bytes)))
                << "size " << size << " offset " << offset;
        }
    }
}

// The masks of an 8x8 group's four blocks at once: each form against the
// blocks one by one, over groups of every density with the extreme values.
TEST(KelH264EncVlc, GroupMasksMatchTheirBlocks) {
    const uint32_t seed = keltest::Seed();
    SCOPED_TRACE(keltest::SeedText(seed));
    std::mt19937 rng(seed);
    const KelInt16 values[] = {1, -1, 2, -32768, 32767, 256, -256, 128, -128};
    for (int trial = 0; trial < 2000; ++trial) {
        std::vector<KelInt16> group(64, 0);
        const KelUint32 density = rng() % 17;
        for (KelInt16 &v : group)
            if (rng() % 16 < density) v = values[rng() % 9];
        KelUint64 want = 0;
        for (KelUint32 q = 0; q < 4; ++q)
            want |= static_cast<KelUint64>(KelEncNonZeroZigzag4x4_(group.data() + 32 * (q / 2) + 4 * (q % 2), 8))
                    << (16 * q);
        ASSERT_EQ(KelEncNonZeroZigzag8x8GroupPortable_(group.data()), want) << "trial " << trial;
#if defined(__SSE2__)
        ASSERT_EQ(KelEncNonZeroZigzag8x8GroupSse2_(group.data()), want) << "trial " << trial;
#endif
        ASSERT_EQ(KelEncNonZeroZigzag8x8Group_(group.data()), want) << "trial " << trial;
    }
}

// Every placement of levels in a 4x4 block and an AC block (their signs and
// sizes fixed): the writer gathers total_zeros and run_before as one code,
// so each must read back whole, with the same bit count.
TEST(KelH264EncVlc, EveryMaskReadsBack) {
    for (KelUint start = 0; start < 2; ++start) {
        for (KelUint32 mask = 1; mask < 0x10000; ++mask) {
            if (start && (mask & 1)) continue;
            std::vector<KelInt16> block(16, 0);
            for (KelUint i = 0; i < 16; ++i)
                if (mask >> i & 1)
                    block[KelTblScanOrder4x4[i][0] + 4 * KelTblScanOrder4x4[i][1]] =
                        static_cast<KelInt16>(i % 3 == 0 ? -1 : i % 3 == 1 ? 1 : 2);
            Writer w;
            KelUint8 total = 0;
            const KelUint bits = KelPutResidualBlockCavlc(&w.bs, block.data(), 4, start, 15, 0, &total, false, 0);
            ASSERT_EQ(total, __builtin_popcount(mask)) << mask;
            std::vector<KelInt16> back(16, 0);
            KelBitstream r;
            KelBitstreamConstruct(&r, w.buf.data(), w.buf.size());
            KelUint8 readTotal = 0;
            ASSERT_EQ(KelGetResidualBlockCavlc(&r, back.data(), 4, start, 15, 0, &readTotal, false, 0), bits) << mask;
            ASSERT_EQ(back, block) << mask;
        }
    }
}

}  // namespace
