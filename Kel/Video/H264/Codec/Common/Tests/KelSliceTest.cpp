/*
 * Checks the per-macroblock bookkeeping of a slice: availability flags, macroblock records, the
 * slice context, and the neighbour caches that prediction and CABAC contexts read. Control follows
 * the order of use: picture-wide flags are set, narrowed slice by slice, then expanded to a
 * per-block table; neighbour records are finally gathered into caches around the current
 * macroblock. Expectations come from small models written here or from hand-worked numbers. Many
 * tests fill the memory with a byte pattern first, so a field that was left alone can be told from
 * one that was cleared. Tests that construct a slice must destruct it, since its bitstream buffer
 * comes from the test allocator.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "Kel/Testing/KelTestAllocator.h"
#include "Kel/Utils/KelAlignedAllocator.h"
#include "Kel/Video/H264/Codec/Common/KelIntraPred.h"
#include "Kel/Video/H264/Codec/Common/KelSlice.h"
#include "Kel/Video/H264/Codec/Common/Tests/KelH264TestAllocators.h"
#include "Platform/KelPlatformCpuFeatures.h"

namespace {

// Blocks are numbered in coding order (8x8 quarter by quarter), so the right column read top to
// bottom is 5, 7, 13, 15 and the bottom row read left to right is 10, 11, 14, 15. These are the
// edges that the macroblock to the right and the one below look at.
constexpr int kRightCol[4] = {5, 7, 13, 15};
constexpr int kBottomRow[4] = {10, 11, 14, 15};

// Bits 0 and 2 of the coding-order index give the column, bits 1 and 3 the row. Block 6 (binary
// 0110) lands at column 0 + 2 = 2, row 1 + 0 = 1.
int BlkX(int i) { return (i & 1) + 2 * ((i >> 2) & 1); }  // in 4x4 blocks
int BlkY(int i) { return ((i >> 1) & 1) + 2 * (i >> 3); }

TEST(KelMvOps, DiffAddAndFill) {
    // The difference is the sum of absolute component differences: |3 + 1| + |-2 - 5| = 4 + 7 =
    // 11.
    EXPECT_EQ(KelMvDiff_(KelMvPack({3, -2}), KelMvPack({-1, 5})), 11);
    // Opposite extremes give 65535 per component, so the subtraction and the sum must be done in
    // more than 16 bits.
    EXPECT_EQ(KelMvDiff_(KelMvPack({-32768, 32767}), KelMvPack({32767, -32768})), 2 * 65535);
    KelMv mv{32767, -32768};
    const KelMv d{1, -1};
    // Addition wraps modulo 65536 in each component rather than saturating: 32767 + 1 becomes
    // -32768, and -32768 - 1 becomes 32767.
    KelMvAddDiff_(&mv, &d);
    EXPECT_EQ(mv.x, -32768);
    EXPECT_EQ(mv.y, 32767);
    KelMv four[4] = {{5, -7}, {0, 0}, {1, 1}, {2, 2}};
    // Spreads the first vector over the other three, whereas the copy-and-fill variant below takes
    // its vector from outside and overwrites the first one too.
    KelMvFill8x8Block_(four);
    for (const KelMv &v : four) EXPECT_TRUE(KelMvIsEqual_(&v, &four[0]));
    const KelMv z{0, 0};
    KelMvCopyAndFill8x8Block_(four, &z);
    for (const KelMv &v : four) EXPECT_TRUE(KelMvZero(&v));
    // A negative x must come back with its sign and must not disturb y, which would happen if it
    // were sign-extended across the packed word.
    EXPECT_EQ(KelMvUnpack(KelMvPack({-3, 9})).x, -3);
    EXPECT_EQ(KelMvUnpack(KelMvPack({-3, 9})).y, 9);
}

TEST(KelMvOps, Limits) {
    KelInt16 xmin[3], xmax[3], ymin[2], ymax[2];
    KelMvLimits x{xmin, xmax}, y{ymin, ymax};
    // 48 x 32 samples make 3 columns and 2 rows, hence the array sizes. These limits are in
    // quarter samples and relative to the block's own position: column 1 gets xmin = 4 * (-18 -
    // 16) = -136 and xmax = 4 * (48 + 18 - 16 - 16) = 136.
    KelMvInitConstraints_(48, 32, &x, &y);
    for (int i = 0; i < 3; ++i) {
        // A 16x16 block at column i stays within 18 samples outside the picture.
        EXPECT_EQ(xmin[i] / 4 + 16 * i, -18) << i;
        EXPECT_EQ(xmax[i] / 4 + 16 * i + 16, 48 + 18) << i;
    }
    // Row 1 starts 16 samples down, which is 64 in quarter samples, so both vertical limits shift
    // by 64 from those of row 0.
    EXPECT_EQ(ymin[1], -72 - 64);
    EXPECT_EQ(ymax[1], 4 * 32 + 8 - 64);
    // Overwrites the same arrays, now in whole samples: the block's left edge may go from -8 to
    // picture width + 8. For column 2, at sample 32, that is -40 to 24.
    KelMvInitSr_(48, 32, &x, &y);
    EXPECT_EQ(xmin[2], -8 - 32);
    EXPECT_EQ(xmax[2], 48 + 8 - 32);
    EXPECT_EQ(ymax[0], 40);
}

// Availability truth of a picture cut into slices: a neighbour is available
// when it lies in the picture and in the same slice.
std::vector<KelUint8> TrueFlags(int w, int h, const std::vector<int> &sliceOf) {
    std::vector<KelUint8> f(w * h);
    for (int m = 0; m < w * h; ++m) {
        const int x = m % w, y = m / w;
        auto in = [&](int dx, int dy) {
            const int nx = x + dx, ny = y + dy;
            // The bounds are tested before the slice lookup. Without the column test, the left
            // neighbour of column 0 would index the last macroblock of the row above and could
            // pass for available.
            return nx >= 0 && nx < w && ny >= 0 && ny < h && sliceOf[ny * w + nx] == sliceOf[m];
        };
        // Bit values: 1 top-left, 2 top-right, 4 top, 8 left, 16 right, 32 bottom. The first four
        // are neighbours that come earlier in coding order, which is why the slice tests mask with
        // 15.
        f[m] = static_cast<KelUint8>((in(-1, -1) ? 1 : 0) | (in(1, -1) ? 2 : 0) | (in(0, -1) ? 4 : 0) |
                                     (in(-1, 0) ? 8 : 0) | (in(1, 0) ? 16 : 0) | (in(0, 1) ? 32 : 0));
    }
    return f;
}

TEST(KelMbNeighbourFlags, WholePictureAndSlices) {
    // Starts from a non-zero pattern, so a result of 0 proves that the byte is written and not
    // merely OR-ed into.
    KelUint8 one = 0xAA;
    KelNeighborsSet16x16Blk_(1, 1, &one);
    EXPECT_EQ(one, 0);
    // Slices applied in coding order give the true availability of the
    // neighbours that precede a macroblock (bits 0..3), for slices of any
    // length starting anywhere in a row.
    std::mt19937 rng(20261214);
    for (int trial = 0; trial < 300; ++trial) {
        const int w = 1 + static_cast<int>(rng() % 6), h = 1 + static_cast<int>(rng() % 5), n = w * h;
        std::vector<int> starts{0};
        for (int s = 0;;) {
            // Slice lengths run from 1 to twice the width, so slices may begin and end mid-row,
            // lie within one row, or reach into a third.
            s += 1 + static_cast<int>(rng() % (2 * w));
            if (s >= n) break;
            starts.push_back(s);
        }
        std::vector<int> sliceOf(n);
        // Starts are ascending, so a single forward pass suffices: k moves to the last slice whose
        // start is not beyond m.
        for (int m = 0, k = 0; m < n; ++m) {
            while (k + 1 < static_cast<int>(starts.size()) && starts[k + 1] <= m) ++k;
            sliceOf[m] = k;
        }
        std::vector<KelUint8> flags(n), sliceStart(n, 0);
        // The order matters: whole-picture flags come first, then one update per slice in
        // ascending order on the same two arrays. An update reduces flags that must already be
        // there.
        KelNeighborsSet16x16Blk_(w, h, flags.data());
        for (int s : starts) KelSliceUpdateNeighborFlags(flags.data(), sliceStart.data(), s, w, n);
        const auto truth = TrueFlags(w, h, sliceOf);
        // Right and bottom are left out of the comparison. A neighbour there may belong to a slice
        // that comes later, and the claim being tested covers preceding neighbours alone.
        for (int m = 0; m < n; ++m)
            ASSERT_EQ(flags[m] & 15, truth[m] & 15) << "w " << w << " h " << h << " mb " << m << " trial " << trial;
    }
    // Without slices every bit is the truth, right and bottom included.
    std::vector<KelUint8> flags(12);
    KelNeighborsSet16x16Blk_(4, 3, flags.data());
    EXPECT_EQ(flags, TrueFlags(4, 3, std::vector<int>(12, 0)));
    // The vector still has 12 entries from the previous call but this picture has 3, so the
    // comparison below takes the first three. Top to bottom they are bottom (32), top and bottom
    // (4 + 32 = 36), and top (4).
    KelNeighborsSet16x16Blk_(1, 3, flags.data());  // one column: both left and right lost
    EXPECT_EQ(std::vector<KelUint8>(flags.begin(), flags.begin() + 3), (std::vector<KelUint8>{32, 36, 4}));
}

TEST(KelMbNeighbourFlags, SliceStartingAtARow) {
    // 3 wide, slice at macroblock 3: the last macroblock of its first row (5)
    // has no top-right (it would lie outside the picture anyway), 6 keeps top.
    std::vector<KelUint8> flags(9), start(9, 0);
    KelNeighborsSet16x16Blk_(3, 3, flags.data());
    KelSliceUpdateNeighborFlags(flags.data(), start.data(), 0, 3, 9);
    KelSliceUpdateNeighborFlags(flags.data(), start.data(), 3, 3, 9);
    EXPECT_EQ(flags[5] & 2, 0);
    // The first macroblock of a slice has no preceding neighbour in it, so its low four bits are
    // clear even though macroblocks 0 and 1 lie above it in the picture.
    EXPECT_EQ(flags[3] & 15, 0);
    // Macroblock 6 sits below 3 and has 4 at its top-right; both belong to the slice that starts
    // at 3. Being in column 0 it has no left or top-left.
    EXPECT_EQ(flags[6] & 15, 4 | 2);
    // A single-column picture: the next macroblock's top-left is not touched.
    std::vector<KelUint8> col(3), cs(3, 0);
    KelNeighborsSet16x16Blk_(1, 3, col.data());
    // With a width of 1 the macroblock after the slice start is already in the next row.
    // Macroblock 2 must keep its top bit, because macroblock 1 above it is in the same slice.
    KelSliceUpdateNeighborFlags(col.data(), cs.data(), 1, 1, 3);
    EXPECT_EQ(col[1] & 15, 0);
    EXPECT_EQ(col[2] & 15, 4);
}

TEST(KelMbNeighbourFlags, BlockTableIsTheTruth) {
    // Runs through all six flag bits although the model reads just the low four, so the test also
    // shows that the right and bottom bits have no influence on the block table.
    for (int f = 0; f < 64; ++f) {
        KelUint8 table[24];
        KelSetBlkNeighbors(table, static_cast<KelUint8>(f));
        const bool left = f & 8, top = f & 4, tr = f & 2, tl = f & 1;
        for (int b = 0; b < 24; ++b) {
            int x, y, w;  // in 4x4 blocks, w blocks a row
            if (b < 16) {
                x = BlkX(b), y = BlkY(b), w = 4;
            } else {
                // Entries 16..19 and 20..23 are two separate 2x2 chroma grids in raster order. The
                // modulo 4 makes the second one start again at row 0.
                x = (b - 16) % 2, y = ((b - 16) % 4) / 2, w = 2;
            }
            // Inside the macroblock a block is available when it precedes b in coding order.
            auto inner = [&](int nx, int ny) {
                // Raster order makes chroma a plain comparison. Luma needs the search below
                // because its coding order is not raster: for block 3 at (1, 1) the top-right
                // position (2, 0) is block 4, which is coded later, so it counts as unavailable.
                if (b >= 16) return ny < y || (ny == y && nx < x);
                for (int k = 0; k < b; ++k)
                    if (BlkX(k) == nx && BlkY(k) == ny) return true;
                return false;
            };
            auto avail = [&](int nx, int ny) {
                // The right side has to be tested first. Beyond the last column a position above
                // the macroblock belongs to the top-right neighbour, and anything lower belongs to
                // a macroblock not yet coded.
                if (nx >= w) return ny < 0 ? tr : false;
                if (ny < 0) return nx < 0 ? tl : top;
                if (nx < 0) return left;
                return inner(nx, ny);
            };
            // Uses the same bit values as the macroblock flags. Block 3 has its top-left, top and
            // left inside the macroblock but no top-right, giving 1 + 4 + 8 = 13 whatever the
            // flags are.
            const int want = (avail(x - 1, y - 1) ? 1 : 0) | (avail(x + 1, y - 1) ? 2 : 0) |
                             (avail(x, y - 1) ? 4 : 0) | (avail(x - 1, y) ? 8 : 0);
            EXPECT_EQ(table[b], want) << "flags " << f << " block " << b;
        }
    }
}

TEST(KelMbRecords, ListInitAndReset) {
    KelMb mb;
    std::memset(&mb, 0xA5, sizeof mb);
    KelMbListInit(&mb, 1);
    EXPECT_EQ(mb.mode, KEL_CODEC_MB_INTRA16x16);
    EXPECT_EQ(mb.mbType, 1);
    // List initialisation leaves the offsets alone, so offsets computed earlier survive it.
    EXPECT_EQ(mb.reconOffsetY, static_cast<KelInt32>(0xA5A5A5A5u));
    EXPECT_EQ(mb.inputOffsetC, static_cast<KelInt32>(0xA5A5A5A5u));
    EXPECT_EQ(mb.qp, 0);
    EXPECT_EQ(mb.isDecoded, 0);
    EXPECT_EQ(mb.isDeblocked, 0);
    EXPECT_EQ(mb.motionPredFlag[3], 0);
    EXPECT_EQ(mb.mvd[15].y, 0);

    std::memset(&mb, 0xA5, sizeof mb);
    // Reset splits the record in two: mode, type, QP, slice index and deblocking state stay as
    // they were, while vectors, reference indices, coefficient counts and coded-block data go to
    // zero. Callers that need the first group renewed must write it themselves.
    KelMbReset_(&mb);
    EXPECT_EQ(mb.mode, 0xA5A5);  // kept
    EXPECT_EQ(mb.qp, 0xA5);
    EXPECT_EQ(mb.resNonZero[7], 0xA5);
    EXPECT_EQ(mb.isDeblocked, 0xA5);
    EXPECT_EQ(mb.mbType, 0xA5);
    // The field is signed, so the byte 0xA5 reads back as -91; comparing with the plain constant
    // 165 would fail.
    EXPECT_EQ(mb.mbQpDelta, static_cast<KelInt8>(0xA5));
    EXPECT_EQ(mb.sliceIdx, 0xA5);
    EXPECT_EQ(mb.motionPredFlag[0], 0xA5);
    EXPECT_TRUE(KelMvZero(&mb.mv[15]));  // cleared
    EXPECT_EQ(mb.totalCoeff[23], 0);
    EXPECT_EQ(mb.refIdx[3], 0);
    EXPECT_EQ(mb.cbfDc[2], 0);
    EXPECT_EQ(mb.cbp, 0);
    EXPECT_EQ(mb.residualPredFlag, 0);
}

TEST(KelMbRecords, Offsets) {
    std::vector<KelMb> mbs(6);
    // The reconstruction pitch is wider than the picture and the input pitch is not, so a mix-up
    // of the two would show. For macroblock 4 the luma offsets are 16 * 112 + 16 = 1808 and 16 *
    // 48 + 16 = 784.
    KelOffsetsReconSet16x16Blk_(48, 32, mbs.data(), 112, 56);
    KelOffsetsInputSet16x16Blk_(48, 32, mbs.data(), 48, 24);
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 3; ++c) {
            const KelMb &m = mbs[3 * r + c];
            EXPECT_EQ(m.reconOffsetY, 16 * r * 112 + 16 * c);
            EXPECT_EQ(m.reconOffsetC, 8 * r * 56 + 8 * c);
            EXPECT_EQ(m.inputOffsetY, 16 * r * 48 + 16 * c);
        }
    KelMb untouched{};
    untouched.reconOffsetY = 77;
    // A width of 15 holds no whole macroblock, so no record may be written.
    KelOffsetsReconSet16x16Blk_(15, 32, &untouched, 112, 56);
    EXPECT_EQ(untouched.reconOffsetY, 77);
}

TEST(KelMbRecords, ConstrainedIntraFilters) {
    // 3 x 2 picture; current macroblock 4 (row 1, column 1).
    std::vector<KelMb> mbs(6);
    for (auto &m : mbs) m.mode = KEL_CODEC_MB_INTRA4x4;
    struct Case {
        int mb;
        KelUint16 mode;
        // The availability bit that must disappear: 8 for the left neighbour (3), 4 for the top
        // (1), 2 for the top-right (2), 1 for the top-left (0). Note that KEL_CODEC_MB_INTRA_BL
        // loses its bit here, although the neighbour caches and the intra copy treat it as intra;
        // I_PCM keeps its bit.
        KelUint8 lost;
    } cases[] = {{3, KEL_CODEC_MB_P, 8},         {1, KEL_CODEC_MB_PSKIP, 4},  {2, KEL_CODEC_MB_INTRA_BL, 2},
                 {0, KEL_CODEC_MB_INTER, 1},     {3, KEL_CODEC_MB_IPCM, 0},   {1, 9, 0}};
    for (const Case &c : cases) {
        mbs[c.mb].mode = c.mode;
        EXPECT_EQ(KelConstrainedPred16x16_(&mbs[4], 3, 15), 15 & ~c.lost) << c.mb << " " << c.mode;
        EXPECT_EQ(KelConstrainedPred4x4_(&mbs[4], 1, 3, 2, 4, 15), 15 & ~c.lost);
        EXPECT_EQ(KelConstrainedPred8x8_(&mbs[4], 1, 3, 2, 4, 15), 15 & ~c.lost);
        // A bit that is clear is neither tested nor set.
        EXPECT_EQ(KelConstrainedPred16x16_(&mbs[4], 3, 0), 0);
        // Restored so that the next case again differs from the all-intra state in a single
        // neighbour.
        mbs[c.mb].mode = KEL_CODEC_MB_INTRA4x4;
    }
}

// Carries a length and no data, which is all the buffer sizing tests need.
KelDataBuffer NalOf(KelSizeT n) {
    KelDataBuffer b{};
    b.length = n;
    return b;
}

TEST(KelSliceContext, ConstructAndBufferSizes) {
    KelTestAllocator ta;
    auto slice = std::make_unique<KelSlice>();
    ASSERT_EQ(KelSliceConstruct(slice.get(), ta.Get()), slice.get());
    EXPECT_EQ(slice->isIdle, 1);
    EXPECT_EQ(slice->bsCapacity, 2000u);
    EXPECT_EQ(slice->bs.size, 2000u);
    // The slice object itself lives in the unique_ptr, so the one live block is the bitstream
    // buffer.
    EXPECT_EQ(ta.BlocksLive(), 1u);

    struct Step {
        KelSizeT n;
        bool ok;
        // The steps depend on their order, since capacity carries over. Both limits leave 500
        // spare: 1500 still fits in 2000 and 1501 grows the buffer; 99500 fits the maximum of
        // 100000 and 99501 is refused with the old buffer kept. A small NAL afterwards does not
        // shrink it.
        KelSizeT capacity;
    } steps[] = {{1500, true, 2000},    {1501, true, 2992},     {99501, false, 2992},
                 {98600, true, 100000}, {99500, true, 100000}, {10, true, 100000}};
    for (const Step &s : steps) {
        const KelDataBuffer nal = NalOf(s.n);
        EXPECT_EQ(KelSliceMatchBufferSize(slice.get(), &nal), s.ok) << s.n;
        EXPECT_EQ(slice->bsCapacity, s.capacity) << s.n;
        EXPECT_EQ(slice->bs.size, s.capacity) << s.n;
        // Still one block after growth, so the old buffer was released and not leaked.
        EXPECT_EQ(ta.BlocksLive(), 1u);
    }
    KelSliceDestruct(slice.get());
    EXPECT_EQ(ta.BlocksLive(), 0u);

    // Growth that fails leaves no buffer (and no leak); a construction that fails returns null.
    ASSERT_TRUE(KelSliceConstruct(slice.get(), ta.Get()));
    ta.FailNth(1);
    const KelDataBuffer big = NalOf(5000);
    EXPECT_FALSE(KelSliceMatchBufferSize(slice.get(), &big));
    // Unlike a refused size, a failed allocation costs the slice its old buffer as well. The
    // capacity drops to 0 to match, and destruction must still work in that state.
    EXPECT_EQ(slice->bsCapacity, 0u);
    EXPECT_EQ(ta.BlocksLive(), 0u);
    KelSliceDestruct(slice.get());
    ta.FailNth(1);
    EXPECT_EQ(KelSliceConstruct(slice.get(), ta.Get()), nullptr);
    EXPECT_EQ(ta.BlocksLive(), 0u);
}

TEST(KelSliceContext, InitAndInverseTransformChoice) {
    KelTestAllocator ta;
    auto slice = std::make_unique<KelSlice>();
    ASSERT_TRUE(KelSliceConstruct(slice.get(), ta.Get()));
    // Dirty values that initialisation has to clear.
    slice->cbpY = 3;
    slice->skipAsBaseMode = 1;
    // Macroblock 23 in a picture 10 wide is column 23 % 10 = 3, row 23 / 10 = 2. The 15 is the
    // availability mask, and the block table compared below is built from the same value.
    KelSliceInit(slice.get(), 23, 15, 10);
    EXPECT_EQ(slice->curMbIdx, 23u);
    EXPECT_EQ(slice->mbX, 3u);
    EXPECT_EQ(slice->mbY, 2u);
    EXPECT_EQ(slice->cbpY, 0);
    EXPECT_EQ(slice->skipAsBaseMode, 0);
    EXPECT_EQ(slice->t8x8Allowed, 1);
    KelUint8 table[24];
    KelSetBlkNeighbors(table, 15);
    EXPECT_EQ(0, std::memcmp(table, slice->blkNeighbors, 24));

    struct Choice {
        KelUint32 features;
        KelBool err;
        KelInvTrans4x4Fn fn;
    } choices[] = {{0, false, KelInvTrans4x4_C_},
                   {0, true, KelInvTrans4x4_C_Err_},
                   {KEL_CPU_FEATURE_SSE, false, KelInvTrans4x4_SSE_},
                   {KEL_CPU_FEATURE_SSE | KEL_CPU_FEATURE_SSE2, true, KelInvTrans4x4_SSE_Err_},
                   {KEL_CPU_FEATURE_SSE2, false, KelInvTrans4x4_C_}};
    // Feature bits are passed in, so every row can be checked on any machine: function pointers
    // are compared, not called. The last row shows that SSE2 without SSE still selects the C
    // version.
    for (const Choice &c : choices) EXPECT_EQ(KelSliceSelectInvTrans4x4Fn_(c.features, c.err), c.fn) << c.features;
    EXPECT_EQ(slice->invTrans4x4Fn, KelSliceSelectInvTrans4x4Fn_(KelPlatformCpuFeatures(), false));
    EXPECT_EQ(KelSliceSetInvTrans4x4Fn(slice.get(), true), KelSliceSelectInvTrans4x4Fn_(KelPlatformCpuFeatures(), true));
    EXPECT_EQ(slice->invTrans4x4Fn, KelSliceSelectInvTrans4x4Fn_(KelPlatformCpuFeatures(), true));
    KelSliceDestruct(slice.get());
}

// 3 x 3 picture, the current macroblock in the centre (4).
struct NeighbourFixture {
    std::vector<KelMb> mbs = std::vector<KelMb>(9);
    NeighbourFixture() {
        // Clears flags and coded-block fields that the loop does not set; the tests then switch on
        // just the ones they need.
        std::memset(mbs.data(), 0, mbs.size() * sizeof(KelMb));
        for (int m = 0; m < 9; ++m) {
            KelMb &r = mbs[m];
            r.mode = KEL_CODEC_MB_P;
            for (int b = 0; b < 16; ++b) {
                // The value names its source: block 5 of macroblock 3 holds (305, -305). A wrong
                // neighbour or block therefore shows up in the comparison, and the vectors the
                // caches pick up are non-zero.
                r.mv[b] = {static_cast<KelInt16>(100 * m + b), static_cast<KelInt16>(-(100 * m + b))};
                // The offset of 1000 keeps vector differences distinct from the vectors, so a
                // cache filled from the wrong array is caught.
                r.mvd[b] = {static_cast<KelInt16>(1000 + 100 * m + b), static_cast<KelInt16>(7)};
            }
            // Works out to m + p, so partition 1 of macroblock 3 has reference 4.
            for (int p = 0; p < 4; ++p) r.refIdx[p] = static_cast<KelInt8>(10 * (m % 10) / 10 + p);
            for (int k = 0; k < 24; ++k) r.cbf[k] = static_cast<KelUint8>((k + m) & 1);
        }
    }
};

TEST(KelNeighbourCaches, MotionFromEachNeighbour) {
    NeighbourFixture f;
    // Five rows of six: the top row is D, four blocks of B, then C; the rows below start with A at
    // 6, 12, 18 and 24. The reference cache is three rows of four in the same arrangement, one
    // entry per 8x8 partition.
    KelMv mv[30];
    KelInt16 ref[12];
    KelInitNeighborMbCavlc(&f.mbs[4], 15, 3, mv, ref);
    // A = 3, B = 1, C = 2, D = 0.
    const int posA[4] = {6, 12, 18, 24}, blkA[4] = {5, 7, 13, 15};
    for (int k = 0; k < 4; ++k) {
        EXPECT_TRUE(KelMvIsEqual_(&mv[posA[k]], &f.mbs[3].mv[blkA[k]])) << k;
        EXPECT_TRUE(KelMvIsEqual_(&mv[1 + k], &f.mbs[1].mv[kBottomRow[k]])) << k;
    }
    // C contributes its bottom-left block (10) and D its bottom-right block (15), the ones that
    // touch the current macroblock's corners.
    EXPECT_TRUE(KelMvIsEqual_(&mv[5], &f.mbs[2].mv[10]));
    EXPECT_TRUE(KelMvIsEqual_(&mv[0], &f.mbs[0].mv[15]));
    // Entries 7 and 11 lie to the right of the current macroblock and are fixed at -2, so a
    // top-right lookup there finds nothing. The inner entries start at 0.
    const KelInt16 wantRef[12] = {f.mbs[0].refIdx[3], f.mbs[1].refIdx[2], f.mbs[1].refIdx[3], f.mbs[2].refIdx[2],
                                  f.mbs[3].refIdx[1], 0, 0, -2, f.mbs[3].refIdx[3], 0, 0, -2};
    for (int i = 0; i < 12; ++i) EXPECT_EQ(ref[i], wantRef[i]) << i;
    for (int i : {7, 8, 9, 10, 11, 13, 29}) EXPECT_TRUE(KelMvZero(&mv[i])) << i;

    // Unavailable: -2 and zero vectors; intra: -1 and zero vectors.
    f.mbs[3].mode = KEL_CODEC_MB_INTRA4x4;
    f.mbs[2].mode = KEL_CODEC_MB_IPCM;
    KelInitNeighborMbCavlc(&f.mbs[4], 4 | 8, 3, mv, ref);
    EXPECT_EQ(ref[4], -1);
    EXPECT_EQ(ref[8], -1);
    // Macroblock 2 is I_PCM but its flag is not set: availability is decided before the mode, so
    // the result is -2 and not -1.
    EXPECT_EQ(ref[3], -2);
    EXPECT_EQ(ref[0], -2);
    EXPECT_TRUE(KelMvZero(&mv[6]));
    EXPECT_TRUE(KelMvZero(&mv[5]));
    EXPECT_TRUE(KelMvZero(&mv[0]));
    // B is still available and inter, so its vector must survive the zeroing of the others.
    EXPECT_FALSE(KelMvZero(&mv[1]));
}

// The caches are written whole, not cleared first: stale bytes from the
// previous macroblock must not survive for any availability or mode mix.
TEST(KelNeighbourCaches, EveryEntryWrittenOverStaleCaches) {
    KelTestAllocator ta;
    auto slice = std::make_unique<KelSlice>();
    ASSERT_TRUE(KelSliceConstruct(slice.get(), ta.Get()));
    KelSlice &s = *slice;
    NeighbourFixture f;
    f.mbs[0].motionPredFlag[3] = 1;  // D: predicted, counts as reference 0 for the contexts
    f.mbs[1].baseModeFlag = 1;       // B: base mode, likewise
    const KelUint16 intra[] = {KEL_CODEC_MB_INTRA4x4, KEL_CODEC_MB_IPCM, KEL_CODEC_MB_INTRA_BL};
    // Cache position, neighbour, its block and partition (D 0, B 1, C 2, A 3).
    struct Entry {
        int pos, mb, blk;
    };
    const Entry mvs[] = {{0, 0, 15}, {1, 1, 10}, {2, 1, 11}, {3, 1, 14}, {4, 1, 15},
                         {5, 2, 10}, {6, 3, 5},  {12, 3, 7}, {18, 3, 13}, {24, 3, 15}};
    const Entry refs[] = {{0, 0, 3}, {1, 1, 2}, {2, 1, 3}, {3, 2, 2}, {4, 3, 1}, {8, 3, 3}};
    const KelUint8 bit[4] = {KEL_MB_AVAIL_TOP_LEFT, KEL_MB_AVAIL_TOP, KEL_MB_AVAIL_TOP_RIGHT, KEL_MB_AVAIL_LEFT};
    for (int avail = 0; avail < 16; ++avail)
        for (int intraMask = 0; intraMask < 16; ++intraMask) {
            for (int n = 0; n < 4; ++n)
                f.mbs[n].mode = (intraMask >> n) & 1 ? intra[n % 3] : (n == 3 ? KEL_CODEC_MB_PSKIP : KEL_CODEC_MB_P);
            for (bool cabac : {false, true}) {
                // The stale pattern is renewed for every combination; otherwise correct values
                // from the previous pass could hide an entry that is no longer written.
                std::memset(s.mvCache, 0x5A, sizeof s.mvCache);
                std::memset(s.refIdxCache, 0x5A, sizeof s.refIdxCache);
                std::memset(s.mvdCache, 0x5A, sizeof s.mvdCache);
                std::memset(s.refIdxCtxCache, 0x5A, sizeof s.refIdxCtxCache);
                if (cabac)
                    KelInitNeighborMbCabac(&f.mbs[4], static_cast<KelUint8>(avail), 3, &s);
                else
                    KelInitNeighborMbCavlc(&f.mbs[4], static_cast<KelUint8>(avail), 3, s.mvCache, s.refIdxCache);
                // The model starts from zeros, which is right for inner cells and for neighbours
                // that are intra or unavailable. The loops below overwrite what an inter neighbour
                // supplies.
                KelMv wantMv[30] = {}, wantMvd[30] = {};
                KelInt16 wantRef[12] = {}, wantCtx[12] = {};
                wantRef[7] = wantRef[11] = wantCtx[7] = wantCtx[11] = -2;
                const auto there = [&](int n) { return (avail & bit[n]) != 0; };
                const auto inter = [&](int n) { return there(n) && !((intraMask >> n) & 1); };
                for (const Entry &e : mvs)
                    if (inter(e.mb)) {
                        wantMv[e.pos] = f.mbs[e.mb].mv[e.blk];
                        wantMvd[e.pos] = f.mbs[e.mb].mvd[e.blk];
                    }
                for (const Entry &e : refs) {
                    const KelMb &n = f.mbs[e.mb];
                    wantRef[e.pos] = !there(e.mb) ? -2 : !inter(e.mb) ? -1 : n.refIdx[e.blk];
                    // Base mode is considered for the odd-numbered neighbours, B (1) and A (3);
                    // for C and D the flag of the touching partition alone decides.
                    const bool base = n.motionPredFlag[e.blk] || (e.mb % 2 == 1 && n.baseModeFlag);
                    // The two reference caches differ just here. Partition 3 of B has reference 1
                    // + 3 = 4 for vector prediction but counts as 0 for the contexts, because B is
                    // in base mode.
                    wantCtx[e.pos] = inter(e.mb) && base ? 0 : wantRef[e.pos];
                }
                const std::string at = std::to_string(avail) + "/" + std::to_string(intraMask) + "/" + (cabac ? "cabac" : "cavlc");
                for (int i = 0; i < 30; ++i) EXPECT_TRUE(KelMvIsEqual_(&s.mvCache[i], &wantMv[i])) << at << " mv " << i;
                for (int i = 0; i < 12; ++i) EXPECT_EQ(s.refIdxCache[i], wantRef[i]) << at << " ref " << i;
                // The CAVLC set-up is not given the difference and context caches, so they still
                // hold the stale pattern.
                if (!cabac) continue;
                for (int i = 0; i < 30; ++i) EXPECT_TRUE(KelMvIsEqual_(&s.mvdCache[i], &wantMvd[i])) << at << " mvd " << i;
                for (int i = 0; i < 12; ++i) EXPECT_EQ(s.refIdxCtxCache[i], wantCtx[i]) << at << " ctx " << i;
            }
        }
    KelSliceDestruct(slice.get());
}

// The encoder's CABAC set-up (contexts alone, or the skip flag's alone) is
// the full one without the vector and reference caches, for every
// availability and neighbour mode mix.
TEST(KelNeighbourCaches, ContextsAloneMatchTheFullSetUp) {
    KelTestAllocator ta;
    auto full = std::make_unique<KelSlice>();
    ASSERT_TRUE(KelSliceConstruct(full.get(), ta.Get()));
    auto ctx = std::make_unique<KelSlice>();
    NeighbourFixture f;
    f.mbs[0].motionPredFlag[3] = 1;
    f.mbs[1].baseModeFlag = 1;
    f.mbs[3].cbp = 0x2A;
    f.mbs[3].cbfDc[1] = 1;
    f.mbs[1].intraChromaPredMode = 2;
    const KelUint16 modes[] = {KEL_CODEC_MB_P, KEL_CODEC_MB_PSKIP, KEL_CODEC_MB_INTRA4x4, KEL_CODEC_MB_IPCM};
    for (int avail = 0; avail < 16; ++avail)
        for (int mix = 0; mix < 256; ++mix) {
            // Two bits of mix per neighbour select one of four modes, giving 4^4 = 256 mixes. Mix
            // 27 (binary 00 01 10 11) makes D I_PCM, B intra 4x4, C skipped and A a P macroblock.
            for (int n = 0; n < 4; ++n) f.mbs[n].mode = modes[(mix >> (2 * n)) & 3];
            std::memset(full->mvCache, 0x5A, sizeof full->mvCache);
            std::memset(full->refIdxCache, 0x5A, sizeof full->refIdxCache);
            std::memset(full->mvdCache, 0x5A, sizeof full->mvdCache);
            std::memset(full->refIdxCtxCache, 0x5A, sizeof full->refIdxCtxCache);
            std::memset(full->cbfGridY, 0x5A, sizeof full->cbfGridY);
            full->ctxIncSkip = full->ctxIncMbType = full->ctxIncBaseMode = 0x5A;
            // A bytewise copy gives both slices the same starting state, padding included, which
            // the whole-object comparison below relies on. It also copies the buffer pointer, so
            // ctx must never be destructed: full alone owns that buffer.
            std::memcpy(static_cast<void *>(ctx.get()), full.get(), sizeof(KelSlice));
            const KelUint8 a = static_cast<KelUint8>(avail);
            KelInitNeighborMbCabac(&f.mbs[4], a, 3, full.get());
            KelInitNeighborMbCabacCtx(&f.mbs[4], a, 3, ctx.get());
            const std::string at = std::to_string(avail) + "/" + std::to_string(mix);
            EXPECT_EQ(KelCabacCtxIncSkip(&f.mbs[4], a, 3), full->ctxIncSkip) << at;
            KelUint8 untouched[sizeof ctx->mvCache];
            std::memset(untouched, 0x5A, sizeof untouched);
            ASSERT_EQ(0, std::memcmp(ctx->mvCache, untouched, sizeof ctx->mvCache)) << at;
            ASSERT_EQ(0, std::memcmp(ctx->refIdxCache, untouched, sizeof ctx->refIdxCache)) << at;
            // The two caches were just shown to be untouched. Filling them in from the full set-up
            // removes the one permitted difference, so the comparison below covers everything
            // else.
            std::memcpy(ctx->mvCache, full->mvCache, sizeof ctx->mvCache);
            std::memcpy(ctx->refIdxCache, full->refIdxCache, sizeof ctx->refIdxCache);
            ASSERT_EQ(0, std::memcmp(static_cast<const void *>(ctx.get()), full.get(), sizeof(KelSlice))) << at;
        }
    KelSliceDestruct(full.get());
}

TEST(KelNeighbourCaches, CabacContextBytes) {
    KelTestAllocator ta;
    auto slice = std::make_unique<KelSlice>();
    ASSERT_TRUE(KelSliceConstruct(slice.get(), ta.Get()));
    KelSlice &s = *slice;
    NeighbourFixture f;
    KelMb &a = f.mbs[3], &b = f.mbs[1];

    // Nothing available.
    KelInitNeighborMbCabac(&f.mbs[4], 0, 3, &s);
    // An unavailable neighbour adds 1 to the base-mode context but nothing to the skip context.
    // The second chroma bin starts from an offset of 4 even with no neighbours.
    EXPECT_EQ(s.ctxIncBaseMode, 2);
    EXPECT_EQ(s.ctxIncSkip, 0);
    EXPECT_EQ(s.ctxIncCbpChroma[1], 4);
    EXPECT_EQ(s.refIdxCtxCache[4], -2);

    // A skipped left neighbour: no skip term, but its motion is supplied.
    a.mode = KEL_CODEC_MB_PSKIP;
    a.cbp = 0x2F - 8;  // luma bits 0..2, chroma 2
    a.intraChromaPredMode = 0;
    a.cbfDc[1] = 1;
    a.motionPredFlag[1] = 1;
    b.mode = KEL_CODEC_MB_P;
    b.cbp = 0x14;  // luma bit 2, chroma 1
    b.baseModeFlag = 1;
    b.intraChromaPredMode = 3;
    b.cbfDc[1] = 1;
    KelInitNeighborMbCabac(&f.mbs[4], 15, 3, &s);
    // A is skipped and adds nothing; B is not and adds 1.
    EXPECT_EQ(s.ctxIncSkip, 1);
    EXPECT_EQ(s.ctxIncMbType, 2);
    EXPECT_TRUE(KelMvIsEqual_(&s.mvCache[6], &a.mv[5]));
    EXPECT_TRUE(KelMvIsEqual_(&s.mvdCache[6], &a.mvd[5]));
    EXPECT_TRUE(KelMvIsEqual_(&s.mvdCache[1], &b.mvd[10]));
    EXPECT_EQ(s.refIdxCache[4], a.refIdx[1]);
    EXPECT_EQ(s.refIdxCtxCache[4], 0);  // motion predicted from the base layer
    // The predicted flag is set for partition 1 alone, so partition 3 of the same macroblock keeps
    // its real reference, 3 + 3 = 6.
    EXPECT_EQ(s.refIdxCtxCache[8], a.refIdx[3]);
    EXPECT_EQ(s.refIdxCtxCache[1], 0);  // base mode
    EXPECT_EQ(s.refIdxCtxCache[3], f.mbs[2].refIdx[2]);
    EXPECT_EQ(s.refIdxCtxCache[7], -2);
    EXPECT_EQ(s.ctxIncCbpLumaA[0], 0);  // bit 1 set
    EXPECT_EQ(s.ctxIncCbpLumaA[1], 1);  // bit 3 clear
    EXPECT_EQ(s.ctxIncCbpLumaB[0], 0);  // bit 2 set
    EXPECT_EQ(s.ctxIncCbpLumaB[1], 1);
    // A weighs 1 and B weighs 2. The first bin asks for any chroma, which both have: 1 + 2. The
    // second asks for chroma value 2, which A alone has: 4 + 1.
    EXPECT_EQ(s.ctxIncCbpChroma[0], 1 + 2);
    EXPECT_EQ(s.ctxIncCbpChroma[1], 1 + 4);
    EXPECT_EQ(s.ctxIncIntraChromaPredMode, 1);
    EXPECT_EQ(s.ctxIncCbfDc[0], 0);
    // Both neighbours have this DC flag set, so the weights add up to 1 + 2 = 3.
    EXPECT_EQ(s.ctxIncCbfDc[1], 3);
    EXPECT_EQ(s.ctxIncBaseMode, 1);
    // The luma grid is five cells wide, with the left edge at 5, 10, 15, 20 and the top edge at
    // 1..4. The chroma grids use the same layout three cells wide, filled from flags 16..19 for Cb
    // and 20..23 for Cr.
    for (int r = 0; r < 4; ++r) EXPECT_EQ(s.cbfGridY[5 * (r + 1)], a.cbf[kRightCol[r]]);
    for (int c = 0; c < 4; ++c) EXPECT_EQ(s.cbfGridY[1 + c], b.cbf[kBottomRow[c]]);
    EXPECT_EQ(s.cbfGridCb[3], a.cbf[17]);
    EXPECT_EQ(s.cbfGridCr[6], a.cbf[23]);
    EXPECT_EQ(s.cbfGridCb[2], b.cbf[19]);
    EXPECT_EQ(s.cbfGridCr[1], b.cbf[22]);
    EXPECT_EQ(s.cbfGridY[6], 0);  // inner cells are the writer's

    // I_PCM neighbours.
    a.mode = b.mode = KEL_CODEC_MB_IPCM;
    KelInitNeighborMbCabac(&f.mbs[4], 15, 3, &s);
    // I_PCM counts as fully coded whatever cbp and the flags in the record say: luma terms are 0,
    // chroma and DC terms reach their maximum, and the edge cells become 1.
    EXPECT_EQ(s.ctxIncCbpLumaA[0] + s.ctxIncCbpLumaA[1] + s.ctxIncCbpLumaB[0] + s.ctxIncCbpLumaB[1], 0);
    EXPECT_EQ(s.ctxIncCbpChroma[0], 3);
    EXPECT_EQ(s.ctxIncCbpChroma[1], 7);
    EXPECT_EQ(s.ctxIncIntraChromaPredMode, 0);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(s.ctxIncCbfDc[k], 3);
    for (int i : {1, 2, 3, 4, 5, 10, 15, 20}) EXPECT_EQ(s.cbfGridY[i], 1) << i;
    for (int i : {1, 2, 3, 6}) EXPECT_EQ(s.cbfGridCb[i] & s.cbfGridCr[i], 1) << i;
    EXPECT_EQ(s.refIdxCache[4], -1);
    KelSliceDestruct(slice.get());
}

TEST(KelCopyIntraMbs, CopiesIntraMacroblocksBetweenPitches) {
    kelh264test::Allocators a;
    KelAllocator *al = a.Get();
    KelImage src, dst;
    ASSERT_TRUE(KelImageConstruct(&src, 32, 32, false, true, al));
    ASSERT_TRUE(KelImageConstruct(&dst, 32, 32, false, false, al));
    // With equal pitches the test could not tell whether each image is addressed with its own
    // pitch.
    ASSERT_NE(src.pitchY, dst.pitchY);
    for (KelUint32 y = 0; y < 32; ++y)
        for (KelUint32 x = 0; x < 32; ++x) {
            src.luma[0][y * src.pitchY + x] = static_cast<KelUint8>(x + 3 * y);
            dst.luma[0][y * dst.pitchY + x] = 0;
        }
    for (int p = 0; p < 2; ++p)
        for (KelUint32 y = 0; y < 16; ++y)
            for (KelUint32 x = 0; x < 16; ++x) {
                src.chroma[p][y * src.pitchC + x] = static_cast<KelUint8>(100 * p + x + 5 * y);
                dst.chroma[p][y * dst.pitchC + x] = 0;
            }
    std::vector<KelMb> mbs(4);
    std::memset(mbs.data(), 0, 4 * sizeof(KelMb));
    // The records hold offsets for the source pitch. The copy must turn them into a position and
    // apply the destination pitch: macroblock 2 is at 16 * src.pitchY in one image and 16 *
    // dst.pitchY in the other.
    KelOffsetsReconSet16x16Blk_(32, 32, mbs.data(), src.pitchY, src.pitchC);
    const KelUint16 modes[4] = {KEL_CODEC_MB_INTRA4x4, KEL_CODEC_MB_P, KEL_CODEC_MB_PSKIP, KEL_CODEC_MB_INTRA_BL};
    for (int m = 0; m < 4; ++m) mbs[m].mode = modes[m];
    EXPECT_EQ(KelCopyIntraMbs_(&dst, &src, mbs.data(), 4), KEL_H264_STATUS_Success);
    for (KelUint32 y = 0; y < 32; ++y)
        for (KelUint32 x = 0; x < 32; ++x) {
            const int m = (y / 16) * 2 + x / 16;
            // Relies on the intra modes having values up to KEL_CODEC_MB_INTRA_BL and the inter
            // modes used here lying above it.
            const bool copied = modes[m] <= KEL_CODEC_MB_INTRA_BL;
            ASSERT_EQ(dst.luma[0][y * dst.pitchY + x], copied ? src.luma[0][y * src.pitchY + x] : 0) << x << "," << y;
            // Chroma is half size in both directions, so its 16 x 16 samples are checked within
            // the top-left quarter of the luma loop, with 8 x 8 samples per macroblock.
            if (x < 16 && y < 16) {
                const int mc = (y / 8) * 2 + x / 8;
                const bool copiedC = modes[mc] <= KEL_CODEC_MB_INTRA_BL;
                for (int p = 0; p < 2; ++p)
                    ASSERT_EQ(dst.chroma[p][y * dst.pitchC + x], copiedC ? src.chroma[p][y * src.pitchC + x] : 0);
            }
        }
    // A record whose offset lies outside the picture is refused, not copied.
    mbs[1].mode = KEL_CODEC_MB_INTRA16x16;
    // Two macroblock rows down is the first line below a 32-line picture, the smallest row offset
    // that is out of range. The negative offset below tests the other end.
    mbs[1].reconOffsetY = 2 * 16 * static_cast<KelInt32>(src.pitchY);
    EXPECT_EQ(KelCopyIntraMbs_(&dst, &src, mbs.data() + 1, 1), KEL_H264_STATUS_InvalidSize);
    mbs[1].reconOffsetY = -16;
    EXPECT_EQ(KelCopyIntraMbs_(&dst, &src, mbs.data() + 1, 1), KEL_H264_STATUS_InvalidSize);
    KelImageDestruct(&src);
    KelImageDestruct(&dst);
}

}  // namespace
