/*
 * Runs GoogleTest cases over the inter-layer prediction of a scalable H.264 codec: sample
 * positions, motion and mode inference, intra up-sampling, residual up-sampling and coefficient
 * prediction. Results are checked against hand-worked numbers, against a direct formula written
 * out in the test, or against the portable form of the same kernel, which the SSE2 and AVX2 forms
 * must match exactly. Small holder types own the slices and pictures, so each test builds its own
 * state. Inside a test, however, later steps often reuse the slice and macroblock records the
 * earlier ones left, so their order matters. Randomised tests either fix their seed or attach it
 * to failure messages, which lets a failing run be repeated.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "Kel/Testing/KelTestAllocator.h"
#include "Kel/Utils/KelAlignedAllocator.h"
#include "Kel/Video/H264/Codec/Common/KelH264InvTransform.h"
#include "Kel/Video/H264/Codec/Common/KelInterLayerPred.h"
#include "Kel/Video/H264/Codec/Common/KelInterLayerResidual.h"
#include "Kel/Testing/KelTestSeed.h"
#include "Platform/KelPlatformCpuFeatures.h"
#include "Kel/Video/H264/Codec/Common/Tests/KelH264TestAllocators.h"

using keltest::Seed;
using keltest::SeedText;

namespace {

using kelh264test::Allocators;

// Ties construction and destruction of a slice to scope, so a failed ASSERT that returns early
// still releases it. The slice is held on the heap and value-initialised by make_unique before
// KelSliceConstruct sees it.
struct SliceHolder {
    KelTestAllocator ta;
    std::unique_ptr<KelSlice> s = std::make_unique<KelSlice>();
    SliceHolder() { KelSliceConstruct(s.get(), ta.Get()); }
    // The destructor body runs before any member is destroyed, so both the allocator and the slice
    // storage are still alive here.
    ~SliceHolder() { KelSliceDestruct(s.get()); }
    KelSlice *operator->() { return s.get(); }
    KelSlice *get() { return s.get(); }
};

// The memset clears padding as well as fields. That matters because several tests compare whole
// records with memcmp, where stray padding bytes would count as differences.
KelMb ZeroMb() {
    KelMb m;
    std::memset(&m, 0, sizeof m);
    return m;
}

TEST(KelResamplingInfo, ParametersAndPositions) {
    KelResamplingInfo i;
    // At level 30 the shift is fixed at 16. The scale is the base to enhancement ratio in that
    // precision: ((176 << 16) + 176) / 352 = 32768, which is 1 << 15.
    KelResamplingInfoInit(&i, 30, 352, 288, 176, 144, 0, 0, 0, 0);
    EXPECT_EQ(i.shiftX, 16u);
    EXPECT_EQ(i.scaleX, 1u << 15);
    EXPECT_EQ(i.deltaXC, 8u);
    // From the same sizes a higher level takes its shift from the base size. Both 176 and 144 lie
    // in 128..255, so floor(log2) is 7 for each and both shifts are 23.
    KelResamplingInfoInit(&i, 40, 352, 288, 176, 144, 0, 0, 0, 0);
    EXPECT_EQ(i.shiftX, 23u);  // 30 - floor(log2 176)
    EXPECT_EQ(i.shiftY, 23u);
    // Ratio 2, chroma phase 0: sample 2m sits a quarter before m, 2m + 1 a quarter after.
    for (KelInt32 m = 0; m < 176; ++m) {
        // Positions are in sixteenths of a base sample. With sample centres aligned, enhancement
        // sample 2m falls at (2m + 0.5) / 2 - 0.5 = m - 0.25, hence 16m - 4, and the next one at m
        // + 0.25. The low four bits then give filter phases 12 and 4.
        EXPECT_EQ(KelResamplingInfoGetBlPtX_(&i, 2 * m, 0), 16 * m - 4);
        EXPECT_EQ(KelResamplingInfoGetBlPtX_(&i, 2 * m + 1, 0), 16 * m + 4);
        EXPECT_EQ(KelResamplingInfoGetBlPtXC_(&i, 2 * m, 0), 16 * m - 4);
        EXPECT_EQ(KelResamplingInfoGetBlPtYC_(&i, 2 * m + 1, 0), 16 * m + 4);
    }
    KelResamplingInfoInit(&i, 40, 176, 144, 176, 144, 0, 0, 0, 0);  // same size
    // The last argument is an offset taken off the coordinate first, so x + 3 with offset 3 lands
    // exactly on base sample x, at phase 0.
    for (KelInt32 x = 0; x < 176; ++x) EXPECT_EQ(KelResamplingInfoGetBlPtY_(&i, x + 3, 3), 16 * x);
    // Zero sizes must still give defined values and must not divide by the zero width.
    KelResamplingInfoInit(&i, 40, 0, 0, 0, 0, 0, 0, 0, 0);
    EXPECT_EQ(i.shiftX, 31u);
    EXPECT_EQ(i.scaleX, 0u);
}

// One base macroblock covers a 2x2 group of enhancement macroblocks, each of which inherits one
// 8x8 quadrant. The base record is given a different partition, reference and vector everywhere,
// so that a wrong index shows up as a wrong value.
TEST(KelPredictFromBl, HalfSizeInference) {
    KelMb bl[1] = {ZeroMb()};
    std::vector<KelMb> el(4, ZeroMb());
    KelMb &b = bl[0];
    b.mode = KEL_CODEC_MB_P;
    b.mbType = 3;
    const KelUint8 subs[4] = {0, 1, 2, 3};
    std::memcpy(b.subMbType, subs, 4);
    for (int k = 0; k < 4; ++k) b.refIdx[k] = static_cast<KelInt8>(k);
    for (int blk = 0; blk < 16; ++blk) b.mv[blk] = {static_cast<KelInt16>(-3 - blk), static_cast<KelInt16>(5 + blk)};
    // With cbp zero, only the base's own residualPredFlag can make the enhancement flag come out
    // as 1. The intra case further down tests the opposite combination.
    b.cbp = 0;
    b.residualPredFlag = 1;
    // The arguments after the arrays are the half-open address range, the two offsets, the
    // enhancement size in macroblocks and the base width.
    ASSERT_EQ(KelPredictFromBl_(1, el.data(), nullptr, bl, nullptr, 0, 4, 0, 0, 2, 2, 1, nullptr), 0u);
    for (KelUint32 q = 0; q < 4; ++q) {
        const KelMb &e = el[q];
        EXPECT_EQ(e.mode, KEL_CODEC_MB_P_BL);
        EXPECT_EQ(e.residualPredFlag, 1);
        EXPECT_EQ(e.mbType, q);  // 8x8 -> 16x16, 8x4 -> 16x8, 4x8 -> 8x16, 4x4 -> 8x8
        for (int k = 0; k < 4; ++k) {
            EXPECT_EQ(e.refIdx[k], static_cast<KelInt8>(q));
            for (int j = 0; j < 4; ++j) {
                // Vectors are stored by 8x8 block, then by 4x4 block inside it, so one base 4x4
                // vector fills a whole enhancement 8x8. For q = 1 and k = 2 the source is base
                // block 6, (-9, 11), and blocks 8 to 11 of el[1] all hold (-18, 22).
                EXPECT_EQ(e.mv[4 * k + j].x, 2 * b.mv[4 * q + k].x);
                EXPECT_EQ(e.mv[4 * k + j].y, 2 * b.mv[4 * q + k].y);
            }
        }
    }
    EXPECT_EQ(el[0].mv[0].x, -6);
    EXPECT_EQ(el[0].mv[3].y, 10);
    // Quadrant 3 was split 4x4, so each 8x8 of el[3] comes from a single base block and needs no
    // further split.
    for (int k = 0; k < 4; ++k) EXPECT_EQ(el[3].subMbType[k], 0);

    // A sub_mb_type above 3 from a stream is refused, the record untouched.
    b.subMbType[2] = 7;
    // The range below holds address 2 only, the one macroblock that reads sub type 2. The copy,
    // taken beforehand, proves that refusal happens before anything is written.
    const KelMb before = el[2];
    EXPECT_EQ(KelPredictFromBl_(1, el.data(), nullptr, bl, nullptr, 2, 3, 0, 0, 2, 2, 1, nullptr),
              KEL_H264_STATUS_UnsupportedMbMode);
    EXPECT_EQ(std::memcmp(&before, &el[2], sizeof before), 0);
    // The base-driven form takes it as 8x8 instead.
    EXPECT_EQ(KelPredictToEl_(1, bl, nullptr, el.data(), nullptr, 1, 0, 1), 0u);
    EXPECT_EQ(el[2].mbType, 3);
    // Scaling mode 0 means equal sizes and mode 1 doubled sizes. Modes 2 and 5 have no inference
    // rule here and are refused by the form that is given them.
    EXPECT_EQ(KelPredictFromBl_(2, el.data(), nullptr, bl, nullptr, 0, 4, 0, 0, 2, 2, 1, nullptr),
              KEL_H264_STATUS_UnsupportedSMode);
    EXPECT_EQ(KelPredictToEl_(5, bl, nullptr, el.data(), nullptr, 1, 0, 1), KEL_H264_STATUS_UnsupportedSMode);

    // Intra base: intra from the base layer, first vector doubled.
    b = ZeroMb();
    b.mode = KEL_CODEC_MB_INTRA4x4;
    // Block 8 is the first 4x4 of quadrant 2, which is why el[2] is the record checked: -2 doubled
    // gives -4.
    b.mv[8] = {1, -2};
    // The base flag is zero after ZeroMb, so this nonzero cbp alone must turn on residual
    // prediction.
    b.cbp = 0x10;
    ASSERT_EQ(KelPredictFromBl_(1, el.data(), nullptr, bl, nullptr, 0, 4, 0, 0, 2, 2, 1, nullptr), 0u);
    EXPECT_EQ(el[2].mode, KEL_CODEC_MB_INTRA_BL);
    EXPECT_EQ(el[2].mbType, 0);
    EXPECT_EQ(el[2].mv[0].y, -4);
    EXPECT_EQ(el[2].residualPredFlag, 1);
}

TEST(KelPredictFromBl, SameSizeAndRanges) {
    std::vector<KelMb> bl(6, ZeroMb()), el(6, ZeroMb());
    for (int m = 0; m < 6; ++m) {
        // A skipped base macroblock still yields P_BL, but its partition type must be forced to 0.
        // Record 4 therefore carries mbType 3, a value that would be visible if it were copied
        // through.
        bl[m].mode = m == 4 ? KEL_CODEC_MB_PSKIP : KEL_CODEC_MB_P;
        bl[m].mbType = 3;
        bl[m].subMbType[1] = 2;
        bl[m].refIdx[2] = 1;
        // The nonzero vector sits at a different index in each record, so the memcmp below catches
        // both a mixed-up record and a mixed-up block.
        bl[m].mv[m] = {static_cast<KelInt16>(m), 7};
    }
    ASSERT_EQ(KelPredictFromBl_(0, el.data(), nullptr, bl.data(), nullptr, 0, 6, 0, 0, 3, 2, 3, nullptr), 0u);
    for (int m = 0; m < 6; ++m) {
        EXPECT_EQ(el[m].mode, KEL_CODEC_MB_P_BL);
        EXPECT_EQ(std::memcmp(el[m].mv, bl[m].mv, sizeof el[m].mv), 0);
        EXPECT_EQ(el[m].refIdx[2], 1);
        EXPECT_EQ(el[m].mbType, m == 4 ? 0 : 3);
    }
    EXPECT_EQ(el[0].subMbType[1], 2);

    // Ranges: columns from the first address's column in the first row, up
    // to the last address's column; offsets cut rows and columns.
    struct Case {
        KelUint32 first, end;
        KelInt32 offX, offY;
        std::vector<int> touched;
    } cases[] = {{1, 6, 0, 0, {1, 2, 3, 4, 5}}, {1, 5, 0, 0, {1, 3, 4}}, {0, 6, 1, 0, {0, 1, 3, 4}},
                 {0, 6, 0, 1, {0, 1, 2}},       {4, 5, -2, -2, {4}}};
    // The grid is 3 wide and 2 high. In the case 1..5 the last address is 4, in column 1, so
    // column 1 is the right limit of both rows and address 2 is left out although it lies inside
    // the range. An offset of 1 drops the last column or row, while negative offsets add nothing.
    for (const Case &c : cases) {
        std::vector<KelMb> out(6, ZeroMb());
        ASSERT_EQ(KelPredictFromBl_(0, out.data(), nullptr, bl.data(), nullptr, c.first, c.end, c.offX, c.offY, 3, 2,
                                    3, nullptr),
                  0u);
        // The output starts zeroed and inference writes a nonzero mode, so a nonzero mode marks
        // exactly the records that were reached.
        std::vector<int> got;
        for (int m = 0; m < 6; ++m)
            if (out[m].mode != 0) got.push_back(m);
        EXPECT_EQ(got, c.touched) << c.first << ".." << c.end;
    }
}

// Inference can be driven from the enhancement side, each record looking up its base, or from the
// base side, each record writing all it covers. Over a full picture both must give identical
// bytes.
TEST(KelPredictFromBl, BothDirectionsAgree) {
    const unsigned seed = Seed();
    SCOPED_TRACE(SeedText(seed));
    std::mt19937 rng(seed);
    const KelUint32 bw = 3, bh = 2;
    std::vector<KelMb> bl(bw * bh, ZeroMb());
    for (KelMb &m : bl) {
        const KelUint16 modes[] = {KEL_CODEC_MB_INTRA4x4, KEL_CODEC_MB_IPCM, KEL_CODEC_MB_INTER, KEL_CODEC_MB_PSKIP,
                                   KEL_CODEC_MB_P, KEL_CODEC_MB_P_BL};
        m.mode = modes[rng() % 6];
        m.mbType = static_cast<KelUint8>(rng() % 5);
        // Kept to 0..3 because the two forms treat larger sub types differently, as
        // HalfSizeInference shows: one refuses, the other falls back to 8x8.
        for (auto &s : m.subMbType) s = static_cast<KelUint8>(rng() % 4);
        for (auto &r : m.refIdx) r = static_cast<KelInt8>(rng() % 3);
        // The components span the full 16-bit range, so doubling them often wraps, and the two
        // forms must wrap alike.
        for (auto &v : m.mv) v = {static_cast<KelInt16>(rng()), static_cast<KelInt16>(rng())};
        // Half the records get a zero cbp, so that the residualPredFlag drawn below decides the
        // outcome often enough.
        m.cbp = static_cast<KelUint8>(rng() % 2 ? 0 : rng() % 48);
        m.residualPredFlag = static_cast<KelUint8>(rng() % 2);
    }
    for (KelUint32 sMode : {0u, 1u}) {
        const KelUint32 ew = sMode ? 2 * bw : bw, eh = sMode ? 2 * bh : bh;
        // Both outputs start from the same zeroed records, so bytes that neither form writes
        // compare equal.
        std::vector<KelMb> a(ew * eh, ZeroMb()), b(ew * eh, ZeroMb());
        ASSERT_EQ(KelPredictFromBl_(sMode, a.data(), nullptr, bl.data(), nullptr, 0, ew * eh, 0, 0, ew, eh, bw, nullptr),
                  0u);
        ASSERT_EQ(KelPredictToEl_(sMode, bl.data(), nullptr, b.data(), nullptr, bw, 0, bw * bh), 0u);
        for (KelUint32 m = 0; m < ew * eh; ++m) EXPECT_EQ(std::memcmp(&a[m], &b[m], sizeof(KelMb)), 0) << sMode << " " << m;
    }
}

// One record at a time gives what the range form gives for that macroblock
// alone, over records the inference only partly overwrites, and the same
// refusals.
TEST(KelPredictFromBl, OneRecordAsTheRangeFormGives) {
    const unsigned seed = Seed();
    SCOPED_TRACE(SeedText(seed));
    std::mt19937 rng(seed);
    const KelUint32 bw = 3, bh = 2;
    for (int t = 0; t < 20; ++t) {
        std::vector<KelMb> bl(bw * bh, ZeroMb());
        for (KelMb &m : bl) {
            const KelUint16 modes[] = {KEL_CODEC_MB_INTRA4x4, KEL_CODEC_MB_INTER, KEL_CODEC_MB_PSKIP, KEL_CODEC_MB_P,
                                       KEL_CODEC_MB_P_BL};
            m.mode = modes[rng() % 5];
            m.mbType = static_cast<KelUint8>(rng() % 5);
            for (auto &s : m.subMbType) s = static_cast<KelUint8>(rng() % 5);  // 4: refused over a spatial layer
            for (auto &r : m.refIdx) r = static_cast<KelInt8>(rng() % 3);
            for (auto &v : m.mv) v = {static_cast<KelInt16>(rng()), static_cast<KelInt16>(rng())};
            m.cbp = static_cast<KelUint8>(rng() % 2 ? 0 : rng() % 48);
            m.residualPredFlag = static_cast<KelUint8>(rng() % 2);
        }
        for (KelUint32 sMode : {0u, 1u, 2u}) {
            const KelUint32 ew = sMode == 1 ? 2 * bw : bw, eh = sMode == 1 ? 2 * bh : bh;
            for (KelUint32 m = 0; m < ew * eh; ++m) {
                // The record starts as random bytes rather than zeros. A field that one form
                // writes and the other leaves alone then shows up, even when the value written is
                // 0.
                KelMb prior;
                for (size_t i = 0; i < sizeof prior; ++i) reinterpret_cast<KelUint8 *>(&prior)[i] = static_cast<KelUint8>(rng());
                std::vector<KelMb> list(ew * eh, prior);
                const KelUint32 x = m % ew, y = m / ew;
                // In doubled mode the base record is found by halving both coordinates. For m = 9
                // in a 6x4 picture, x = 3 and y = 1, so the base is bl[1] and the quadrant passed
                // below is 1 + 2 * 1 = 3.
                const KelMb &b = sMode == 1 ? bl[(y / 2) * bw + x / 2] : bl[y * bw + x];
                KelMb one = prior;
                // The status is kept, not asserted to be 0, because refusals are part of what is
                // compared: sub type 4 in doubled mode, and scaling mode 2 throughout.
                const KelH264Status want =
                    KelPredictFromBl_(sMode, list.data(), nullptr, bl.data(), nullptr, m, m + 1, 0, 0, ew, eh, bw, nullptr);
                ASSERT_EQ(KelPredictMbFromBl_(sMode, &one, &b, (x & 1) + 2 * (y & 1)), want) << sMode << " " << m;
                EXPECT_EQ(std::memcmp(&one, &list[m], sizeof one), 0) << sMode << " " << m;
            }
        }
    }
}

TEST(KelInterLayerKernels, MotionDoublingTwins) {
    const unsigned seed = Seed();
    SCOPED_TRACE(SeedText(seed));
    std::mt19937 rng(seed);
    for (int t = 0; t < 200; ++t) {
        // The kernel reads 4 vectors and writes 16. One extra source entry leaves room for the odd
        // start, and two extra output entries always leave some filled guard that the memcmp
        // covers.
        KelMv src[5], a[18], b[18];
        for (auto &v : src) v = {static_cast<KelInt16>(rng()), static_cast<KelInt16>(rng())};
        std::memset(a, 0x5A, sizeof a);
        std::memset(b, 0x5A, sizeof b);
        const int off = t % 2;  // unaligned starts
        KelInterMvFromBl1To2_C_(a + off, src + off);
        KelInterMvFromBl1To2_SSE2_(b + off, src + off);
        ASSERT_EQ(std::memcmp(a, b, sizeof a), 0);
        // Output 5 belongs to the second source vector, since 5 / 4 = 1. Doubling wraps at 16
        // bits: 20000 becomes 40000, stored as -25536.
        EXPECT_EQ(a[off + 5].x, static_cast<KelInt16>(src[off + 1].x * 2));
    }
}

TEST(KelInterLayerKernels, IntraInterpolationTwins) {
    using Fn = void (*)(KelUint8 *, const KelUint8 *, const KelUint8 *, const KelUint8 *);
    std::vector<std::pair<const char *, Fn>> forms = {{"SSE2", KelResampleIntraPixels1To2Interpolate_SSE2_}};
    // The AVX2 form may only be called on a processor that has it, as its instructions would
    // otherwise fault. The same check guards the other AVX2 kernels below.
    if (KelPlatformCpuFeatures() & KEL_CPU_FEATURE_AVX2)
        forms.push_back({"AVX2", KelResampleIntraPixels1To2Interpolate_AVX2_});
    const unsigned seed = Seed();
    SCOPED_TRACE(SeedText(seed));
    std::mt19937 rng(seed);
    for (int t = 0; t < 300; ++t) {
        // Unaligned starts for every array (t % 4), guard bytes after the output.
        const int off = t % 4;
        // The inputs are the bordered windows: 12 luma rows at a stride of 16 and 6 rows per
        // chroma plane at a stride of 8. The 4 spare bytes allow for starts of up to 3.
        alignas(16) KelUint8 luma[12 * 16 + 4], cb[6 * 8 + 4], cr[6 * 8 + 4];
        const int mode = t % 3;  // random, extremes, flat
        // Inputs of only 0 and 255 drive the filters out of range and so exercise clipping: with
        // taps -3, 28, 8, -1 one pass spans -4 * 255 to 36 * 255, against a nominal 32 * 255.
        auto gen = [&] { return static_cast<KelUint8>(mode == 0 ? rng() : mode == 1 ? (rng() % 2) * 255 : 77); };
        for (auto &v : luma) v = gen();
        for (auto &v : cb) v = gen();
        for (auto &v : cr) v = gen();
        KelUint8 a[384 + 20], b[384 + 20];
        std::memset(a, 0xCC, sizeof a);
        KelResampleIntraPixels1To2Interpolate_C_(a + off, luma + off, cb + off, cr + off);
        for (const auto &[name, fn] : forms) {
            std::memset(b, 0xCC, sizeof b);
            fn(b + off, luma + off, cb + off, cr + off);
            ASSERT_EQ(std::memcmp(a, b, sizeof a), 0) << name << " trial " << t;
            // The memcmp would still pass if both forms overran alike, so the first byte after the
            // 256 + 64 + 64 outputs is checked against the fill itself.
            ASSERT_EQ(b[off + 384], 0xCC) << name;
        }
        if (mode == 2) {
            for (int k = 0; k < 384; ++k) ASSERT_EQ(a[off + k], 77);  // 28 + 8 - 1 - 3 = 32 per pass
        }
    }
}

// A base layer picture of intra macroblocks for the up-sampling tests.
struct BasePicture {
    Allocators a;
    KelImage pic;
    std::vector<KelMb> mbs;
    KelUint32 w, h;
    BasePicture(KelUint32 wMbs, KelUint32 hMbs, std::mt19937 &rng) : mbs(wMbs * hMbs, ZeroMb()), w(wMbs), h(hMbs) {
        KelImageConstruct(&pic, 16 * wMbs, 16 * hMbs, false, true, a.Get());
        // Rows are addressed through the image pitch, which need not equal the picture width.
        for (KelUint32 y = 0; y < 16 * h; ++y)
            for (KelUint32 x = 0; x < 16 * w; ++x) pic.luma[0][y * pic.pitchY + x] = static_cast<KelUint8>(rng());
        for (int p = 0; p < 2; ++p)
            for (KelUint32 y = 0; y < 8 * h; ++y)
                for (KelUint32 x = 0; x < 8 * w; ++x) pic.chroma[p][y * pic.pitchC + x] = static_cast<KelUint8>(rng());
        // All macroblocks start out intra and, through ZeroMb, in slice 0, so every neighbour
        // inside the picture is usable until a test changes it.
        for (auto &m : mbs) m.mode = KEL_CODEC_MB_INTRA16x16;
    }
    ~BasePicture() { KelImageDestruct(&pic); }
    // The pitch is cast to int so the coordinate arithmetic stays signed. Coordinates are not
    // clamped; callers must stay inside the picture.
    KelUint8 Y(int x, int y) const { return pic.luma[0][y * static_cast<int>(pic.pitchY) + x]; }
    KelUint8 C(int p, int x, int y) const { return pic.chroma[p][y * static_cast<int>(pic.pitchC) + x]; }
};

KelUint8 Clip(int v) { return static_cast<KelUint8>(std::clamp(v, 0, 255)); }

TEST(KelResampleIntra, InteriorMatchesTheStandardsResampling) {
    // Where every neighbour is intra and available, the prediction is the
    // reference-layer resampling of the standard: positions from the
    // resampling parameters, the 4-tap luma and 2-tap chroma filters at the
    // derived phases, separable, rounded once.
    const unsigned seed = Seed();
    SCOPED_TRACE(SeedText(seed));
    std::mt19937 rng(seed);
    BasePicture bp(3, 3, rng);
    KelResamplingInfo info;
    KelResamplingInfoInit(&info, 40, 96, 96, 48, 48, 0, 0, 0, 0);
    // Only phases 4 and 12 occur at ratio 2; phase 0 is the plain copy. The other rows are all
    // zero, so an unexpected phase would give a sum of 0 and fail the comparison instead of
    // passing unnoticed.
    auto lumaTaps = [](int phase, int *k) {
        const int t[16][4] = {{0, 32, 0, 0}, {}, {}, {}, {-3, 28, 8, -1}, {}, {}, {}, {}, {}, {}, {}, {-1, 8, 28, -3}};
        std::memcpy(k, t[phase], sizeof t[phase]);
    };
    SliceHolder s;
    // Enhancement macroblocks 2 and 3 in each direction are the four quadrants of the centre
    // macroblock of the 3x3 base, the one position where all eight neighbours exist.
    for (KelUint32 ey = 2; ey < 4; ++ey)
        for (KelUint32 ex = 2; ex < 4; ++ex) {
            s->mbX = ex;
            s->mbY = ey;
            ASSERT_EQ(KelResampleIntraPixels1To2_(&info, &bp.pic, bp.mbs.data(), 3, 3, s.get(), false), 0u);
            for (int y = 0; y < 16; ++y)
                for (int x = 0; x < 16; ++x) {
                    // Worked example: enhancement column 32 maps to 16 * 16 - 4 = 252, that is
                    // base sample 15 at phase 12. The taps then cover samples 14 to 17, with the
                    // weight 28 on sample 16, the nearest one.
                    const int ry = KelResamplingInfoGetBlPtY_(&info, 16 * ey + y, 0);
                    const int rx = KelResamplingInfoGetBlPtX_(&info, 16 * ex + x, 0);
                    int ky[4], kx[4];
                    lumaTaps(ry & 15, ky);
                    lumaTaps(rx & 15, kx);
                    int sum = 0;
                    for (int i = 0; i < 4; ++i)
                        for (int j = 0; j < 4; ++j) sum += ky[i] * kx[j] * bp.Y((rx >> 4) - 1 + j, (ry >> 4) - 1 + i);
                    // Each set of luma taps sums to 32, so the two directions together scale by
                    // 1024, and 512 is half of that. A kernel that rounded between its passes
                    // would not match.
                    ASSERT_EQ(s->predY[16 * y + x], Clip((sum + 512) >> 10)) << ex << "," << ey << " " << x << "," << y;
                }
            for (int p = 0; p < 2; ++p)
                for (int y = 0; y < 8; ++y)
                    for (int x = 0; x < 8; ++x) {
                        const int ry = KelResamplingInfoGetBlPtYC_(&info, 8 * ey + y, 0);
                        const int rx = KelResamplingInfoGetBlPtXC_(&info, 8 * ex + x, 0);
                        const int py = ry & 15, px = rx & 15;
                        // Chroma weights sum to 16 per direction, or 256 in all, hence the + 128
                        // and >> 8 below. Column 16 maps to 124: sample 7 with weight 4 and sample
                        // 8 with weight 12.
                        int sum = 0;
                        for (int i = 0; i < 2; ++i)
                            for (int j = 0; j < 2; ++j)
                                sum += (i ? py : 16 - py) * (j ? px : 16 - px) * bp.C(p, (rx >> 4) + j, (ry >> 4) + i);
                        const KelUint8 *pred = p == 0 ? s->predU : s->predV;
                        ASSERT_EQ(pred[8 * y + x], Clip((sum + 128) >> 8)) << "chroma " << p << " " << x << "," << y;
                    }
        }
}

TEST(KelResampleIntra, MissingNeighboursAreBuilt) {
    std::mt19937 rng(7);
    BasePicture bp(2, 2, rng);
    SliceHolder s;
    // Upper-left quadrant of the corner macroblock: nothing around it.
    s->mbX = s->mbY = 0;
    ASSERT_EQ(KelResampleIntraPixels1To2_(nullptr, &bp.pic, bp.mbs.data(), 2, 2, s.get(), false), 0u);
    // The luma window is the 8x8 quadrant with a border of 2, in rows 16 apart. With no
    // neighbours, the border repeats the nearest edge sample. Rows and columns 10 and 11 still
    // read real samples 8 and 9, because they lie inside the same macroblock.
    for (int r = 0; r < 12; ++r)
        for (int c = 0; c < 12; ++c) {
            const int y = std::max(r - 2, 0), x = std::max(c - 2, 0);
            ASSERT_EQ(s->blIntraY[16 * r + c], bp.Y(x, y)) << r << "," << c;
        }
    // The chroma window is a 4x4 quadrant with a border of 1, in rows 8 apart.
    for (int r = 0; r < 6; ++r)
        for (int c = 0; c < 6; ++c) ASSERT_EQ(s->blIntraU[8 * r + c], bp.C(0, std::max(c - 1, 0), std::max(r - 1, 0)));

    // The lower-right quadrant of macroblock 0 with only its right neighbour
    // inter: the right border is built from the diagonal through the corner.
    bp.mbs[1].mode = KEL_CODEC_MB_P;
    s->mbX = s->mbY = 1;
    ASSERT_EQ(KelResampleIntraPixels1To2_(nullptr, &bp.pic, bp.mbs.data(), 2, 2, s.get(), false), 0u);
    // The first argument is the row offset and the second the column offset from sample (15, 15),
    // the corner of macroblock 0. In this quadrant's window, which starts at base sample (6, 6),
    // that corner sits at row 9, column 9.
    auto c = [&](int i, int j) { return static_cast<int>(bp.Y(15 + j, 15 + i)); };  // from the corner outward
    auto f = [](int a, int b, int d) { return (a + 2 * b + d + 2) >> 2; };
    // The path runs down the last column of macroblock 0, steps to the row below the corner, then
    // turns right along it into the diagonal macroblock. Position 0 is the corner itself.
    auto sPath = [&](int k) { return k <= 0 ? c(k, 0) : k == 1 ? c(1, 0) : k == 2 ? c(1, 1) : c(1, 2); };
    // Each missing sample filters three successive path samples with weights 1, 2, 1, centred on i
    // + j. For i = 0 and j = 2 these are path positions 1, 2 and 3, all in the row below the
    // corner.
    for (int i = -7; i <= 0; ++i)
        for (int j = 1; j <= 2; ++j)
            EXPECT_EQ(s->blIntraY[16 * (i + 9) + j + 9], f(sPath(i + j - 1), sPath(i + j), sPath(i + j + 1))) << i << "," << j;
    // Rows above the quadrant: the macroblock above the right one lies outside, so a copy along the row.
    EXPECT_EQ(s->blIntraY[16 * 0 + 10], c(-9, 0));
    // A flat area stays flat whatever is missing.
    for (KelUint32 y = 0; y < 32; ++y) std::memset(bp.pic.luma[0] + y * bp.pic.pitchY, 90, 32);
    // The three mask bits switch the right, lower and diagonal neighbours between intra and inter,
    // covering all eight combinations. Macroblock 0 stays intra, because the four quadrants
    // predicted below are its own.
    for (int mask = 0; mask < 8; ++mask) {
        bp.mbs[1].mode = mask & 1 ? KEL_CODEC_MB_P : KEL_CODEC_MB_INTRA4x4;
        bp.mbs[2].mode = mask & 2 ? KEL_CODEC_MB_PSKIP : KEL_CODEC_MB_INTRA4x4;
        bp.mbs[3].mode = mask & 4 ? KEL_CODEC_MB_P : KEL_CODEC_MB_INTRA_BL;
        for (KelUint32 q = 0; q < 4; ++q) {
            s->mbX = q & 1;
            s->mbY = q >> 1;
            ASSERT_EQ(KelResampleIntraPixels1To2_(nullptr, &bp.pic, bp.mbs.data(), 2, 2, s.get(), false), 0u);
            for (int k = 0; k < 256; ++k) ASSERT_EQ(s->predY[k], 90) << mask << " " << q;
        }
    }
}

TEST(KelResampleIntra, ConstrainedSlicesAndRefusals) {
    std::mt19937 rng(11);
    BasePicture bp(2, 1, rng);
    SliceHolder s;
    // Enhancement column 1 is the right half of base macroblock 0, so its window reaches into
    // macroblock 1, the neighbour being altered.
    s->mbX = 1;
    s->mbY = 0;
    bp.mbs[1].sliceIdx = 1;
    ASSERT_EQ(KelResampleIntraPixels1To2_(nullptr, &bp.pic, bp.mbs.data(), 2, 1, s.get(), false), 0u);
    // The three prediction planes, luma then chroma (separate arrays).
    const auto planes = [&] {
        // The planes are copied out because the next call overwrites the slice's prediction
        // arrays.
        std::vector<KelUint8> all(s->predY, s->predY + 256);
        all.insert(all.end(), s->predU, s->predU + 64);
        all.insert(all.end(), s->predV, s->predV + 64);
        return all;
    };
    std::vector<KelUint8> open = planes();
    // With the last argument true, a neighbour from another slice counts as missing and its border
    // is built instead. The false call above read its real samples, so the two predictions must
    // differ.
    ASSERT_EQ(KelResampleIntraPixels1To2_(nullptr, &bp.pic, bp.mbs.data(), 2, 1, s.get(), true), 0u);
    std::vector<KelUint8> constrained = planes();
    EXPECT_NE(open, constrained);
    bp.mbs[1].sliceIdx = 0;
    bp.mbs[1].mode = KEL_CODEC_MB_P;  // the same as an inter neighbour
    ASSERT_EQ(KelResampleIntraPixels1To2_(nullptr, &bp.pic, bp.mbs.data(), 2, 1, s.get(), false), 0u);
    EXPECT_EQ(planes(), constrained);
    // The covering macroblock must be intra and inside the base picture.
    s->mbX = 2;
    // Column 2 falls on base macroblock 1, which is now inter.
    EXPECT_EQ(KelResampleIntraPixels1To2_(nullptr, &bp.pic, bp.mbs.data(), 2, 1, s.get(), false),
              KEL_H264_STATUS_UnsupportedMbMode);
    s->mbX = 5;
    // Column 5 halves to base column 2, just past a base that is 2 macroblocks wide.
    EXPECT_EQ(KelResampleIntraPixels1To2_(nullptr, &bp.pic, bp.mbs.data(), 2, 1, s.get(), false),
              KEL_H264_STATUS_UnsupportedMbMode);
    // Same size: the co-located macroblock is copied.
    s->mbX = 1;
    // Macroblock 1 still has mode P from above and the call succeeds, so unlike the doubling form
    // this one does not insist on an intra mode here. The refusal further down comes from column 2
    // lying outside the picture.
    ASSERT_EQ(KelResampleIntraPixels1To1_(nullptr, &bp.pic, bp.mbs.data(), 2, 1, s.get(), false), 0u);
    EXPECT_EQ(s->predY[16 * 3 + 4], bp.Y(16 + 4, 3));
    EXPECT_EQ(s->predV[8 * 7 + 7], bp.C(1, 15, 7));
    s->mbX = 2;
    EXPECT_EQ(KelResampleIntraPixels1To1_(nullptr, &bp.pic, bp.mbs.data(), 2, 1, s.get(), false),
              KEL_H264_STATUS_UnsupportedMbMode);
}

TEST(KelResidualUpsampling, BlockRule) {
    KelInt16 src[16] = {}, out[64];
    src[0] = 16;
    KelResampleBlockResidues4x4To8x8_C_(src, 4, out, 8);
    // A single 16 in the corner exposes the weights. In one direction it contributes 4, 3 and 1
    // quarters to the first three outputs, so the table is the product of (4, 3, 1) with itself.
    // The first output takes the full value because the block's edge is repeated and nothing
    // outside the block is read.
    const int want[3][3] = {{16, 12, 4}, {12, 9, 3}, {4, 3, 1}};
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) EXPECT_EQ(out[8 * y + x], y < 3 && x < 3 ? want[y][x] : 0) << x << "," << y;
    // The weights of each output sum to one, so a constant block must come back unchanged,
    // negative and odd values included.
    for (KelInt16 v : {-7, 300, -2047}) {
        KelInt16 flat[64], big[256];
        std::fill(flat, flat + 64, v);
        KelResampleBlockResidues4x4To8x8_C_(flat, 4, out, 8);
        for (KelInt16 o : out) ASSERT_EQ(o, v);
        KelResampleBlockResidues8x8To16x16_C_(flat, 8, big, 16);
        for (KelInt16 o : big) ASSERT_EQ(o, v);
    }
}

TEST(KelResidualUpsampling, VectorTwins) {
    const unsigned seed = Seed();
    SCOPED_TRACE(SeedText(seed));
    std::mt19937 rng(seed);
    for (int t = 0; t < 400; ++t) {
        const int n = t % 2 ? 8 : 4, stride = n + static_cast<int>(rng() % 5), dstStride = 2 * n + static_cast<int>(rng() % 3);
        std::vector<KelInt16> src(stride * n + 3), a(dstStride * 2 * n + 16, 0x1234), b = a;
        const int range = t % 3 == 0 ? 65536 : 1024;  // full 16-bit (wrapping) or residual-sized
        // Centres the values: a range of 65536 gives -32768 to 32767, and 1024 gives -512 to 511.
        for (auto &v : src) v = static_cast<KelInt16>(static_cast<int>(rng() % range) - range / 2);
        const int off = static_cast<int>(rng() % 3);
        if (n == 4) {
            // Output starts one element into the buffer, which leaves b[0] as a guard and also
            // keeps the destination off its natural alignment.
            KelResampleBlockResidues4x4To8x8_C_(src.data() + off, stride, a.data() + 1, dstStride);
            KelResampleBlockResidues4x4To8x8_SSE2_(src.data() + off, stride, b.data() + 1, dstStride);
        } else {
            KelResampleBlockResidues8x8To16x16_C_(src.data() + off, stride, a.data() + 1, dstStride);
            KelResampleBlockResidues8x8To16x16_SSE2_(src.data() + off, stride, b.data() + 1, dstStride);
        }
        for (int y = 0; y < 2 * n; ++y)
            for (int x = 0; x < 2 * n; ++x)
                ASSERT_EQ(a[1 + y * dstStride + x], b[1 + y * dstStride + x]) << "trial " << t << " " << x << "," << y;
        EXPECT_EQ(b[0], 0x1234);  // guard before the block
        EXPECT_EQ(b[1 + (2 * n - 1) * dstStride + 2 * n], 0x1234);  // and after its last row
    }
}

// The two-block kernels against the one-block rule, block A and B apart in
// the source (neighbours in a row, or two planes), over full 16-bit and
// residual-sized values and the extremes; nothing written past either block.
TEST(KelResidualUpsampling, PairTwins) {
    using PairFn = void (*)(const KelInt16 *, const KelInt16 *, KelInt32, KelInt16 *, KelInt16 *, KelInt32);
    std::vector<std::pair<const char *, PairFn>> forms = {{"C", KelResampleBlockResidues4x4To8x8Pair_C_},
                                                          {"SSE2", KelResampleBlockResidues4x4To8x8Pair_SSE2_}};
    if (KelPlatformCpuFeatures() & KEL_CPU_FEATURE_AVX2) forms.push_back({"AVX2", KelResampleBlockResidues4x4To8x8Pair_AVX2_});
    const unsigned seed = Seed();
    SCOPED_TRACE(SeedText(seed));
    std::mt19937 rng(seed);
    for (int t = 0; t < 300; ++t) {
        const int stride = 8 + static_cast<int>(rng() % 9), dstStride = 8 + static_cast<int>(rng() % 9);
        std::vector<KelInt16> src(stride * 4 + 8);
        const int kind = t % 4;
        for (auto &v : src) {
            const int range = kind == 0 ? 65536 : 1024;
            v = static_cast<KelInt16>(static_cast<int>(rng() % range) - range / 2);
            // Adjacent extremes of opposite sign force the 16-bit sums to wrap, which every form
            // must do in the same way.
            if (kind == 2) v = rng() % 2 ? 32767 : -32768;
            if (kind == 3 && rng() % 3 == 0) v = rng() % 2 ? 255 : -255;
        }
        // At least 4, so that block B never overlaps block A in the source rows.
        const int offB = 4 + static_cast<int>(rng() % 5);
        std::vector<KelInt16> want(dstStride * 8 * 2 + 2, 0x1234);
        // The two 8x8 outputs lie one after the other in a single buffer, with one guard element
        // before the first and one after the second.
        KelInt16 *wa = want.data() + 1, *wb = wa + 8 * dstStride;
        KelResampleBlockResidues4x4To8x8_C_(src.data(), stride, wa, dstStride);
        KelResampleBlockResidues4x4To8x8_C_(src.data() + offB, stride, wb, dstStride);
        for (const auto &[name, fn] : forms) {
            SCOPED_TRACE(name);
            std::vector<KelInt16> got(want.size(), 0x1234);
            fn(src.data(), src.data() + offB, stride, got.data() + 1, got.data() + 1 + 8 * dstStride, dstStride);
            // Whole buffers are compared, so a write into the gaps between rows or into either
            // guard fails as surely as a wrong sample.
            ASSERT_EQ(got, want) << "trial " << t;
        }
    }
}

// The SAD of a source against prediction plus residual: every form gives the
// portable sum, over residuals that wrap the 16-bit sums and differences.
TEST(KelResidualUpsampling, SadPredPlusResidualTwins) {
    using SadFn = KelUint32 (*)(const KelUint8 *, KelInt32, const KelUint8 *, const KelInt16 *);
    std::vector<std::pair<const char *, SadFn>> forms = {{"SSE2", KelSadPredPlusResidual16x16_SSE2_}};
    if (KelPlatformCpuFeatures() & KEL_CPU_FEATURE_AVX2) forms.push_back({"AVX2", KelSadPredPlusResidual16x16_AVX2_});
    // Known sums: an exact prediction, and a difference of -32768 counted 32768.
    KelUint8 src[24 * 16], pred[256];
    KelInt16 res[256];
    std::memset(src, 7, sizeof src);
    std::memset(pred, 5, sizeof pred);
    std::fill(res, res + 256, KelInt16{2});
    EXPECT_EQ(KelSadPredPlusResidual16x16_C_(src, 24, pred, res), 0u);
    std::memset(src, 0, sizeof src);
    std::memset(pred, 0, sizeof pred);
    std::fill(res, res + 256, KelInt16{0});
    // The difference 0 - (-32768) does not fit a signed 16-bit value and wraps to -32768. Its
    // magnitude must be read as unsigned 32768, not as a negative number. Even 256 of these total
    // 8388608, well within the 32-bit result.
    res[17] = -32768;
    EXPECT_EQ(KelSadPredPlusResidual16x16_C_(src, 24, pred, res), 32768u);
    const unsigned seed = Seed();
    SCOPED_TRACE(SeedText(seed));
    std::mt19937 rng(seed);
    for (int t = 0; t < 200; ++t) {
        // The pitch goes from 16 to 24, and 24 is what src was sized for.
        const int pitch = 16 + static_cast<int>(rng() % 9);
        const int kind = t % 4;
        for (int i = 0; i < pitch * 16; ++i) src[i] = static_cast<KelUint8>(kind == 2 ? (rng() % 2) * 255 : rng());
        for (int i = 0; i < 256; ++i) {
            pred[i] = static_cast<KelUint8>(kind == 2 ? (rng() % 2) * 255 : rng());
            const int range = kind == 0 ? 65536 : 1024;
            res[i] = static_cast<KelInt16>(static_cast<int>(rng() % range) - range / 2);
            if (kind == 3) res[i] = rng() % 2 ? 32767 : -32768;
        }
        const KelUint32 want = KelSadPredPlusResidual16x16_C_(src, pitch, pred, res);
        for (const auto &[name, fn] : forms) ASSERT_EQ(fn(src, pitch, pred, res), want) << name << " trial " << t;
    }
}

// Holds two residual images of the same size. Tests of plain up-sampling fill rec directly, while
// the reconstruction test fills coef and expects the function under test to write rec.
struct ResidualPictures {
    Allocators a;
    KelImage coef, rec;
    ResidualPictures(KelUint32 w, KelUint32 h) {
        KelImageConstructResidue(&coef, w, h, false, a.Get());
        KelImageConstructResidue(&rec, w, h, false, a.Get());
    }
    ~ResidualPictures() {
        KelImageDestruct(&coef);
        KelImageDestruct(&rec);
    }
};

TEST(KelResidualUpsampling, QuadrantSelectionAndSkips) {
    ResidualPictures rp(32, 16);
    // The value depends on both the column and the 4x4 block row, so taking the wrong block
    // changes the expected output.
    for (KelUint32 y = 0; y < 16; ++y)
        for (KelUint32 x = 0; x < 32; ++x) rp.rec.resLuma[0][y * rp.rec.pitchY + x] = static_cast<KelInt16>(100 * (y / 4) + x);
    for (int p = 0; p < 2; ++p)
        for (KelUint32 y = 0; y < 8; ++y)
            for (KelUint32 x = 0; x < 16; ++x) rp.rec.resChroma[p][y * rp.rec.pitchC + x] = static_cast<KelInt16>(p * 1000 + 10 * y + x);
    std::vector<KelMb> bl(2, ZeroMb());
    bl[1].mode = KEL_CODEC_MB_P;
    bl[1].cbp = 1;
    SliceHolder s;
    // Halving (3, 1) gives base macroblock (1, 0) and its lower-right quadrant, luma samples
    // 24..31 by 8..15.
    s->mbX = 3;  // base macroblock 1, right quadrant
    s->mbY = 1;  // lower quadrant
    ASSERT_TRUE(KelResampleResidues1To2_(nullptr, &rp.rec, bl.data(), 2, s.get()));
    KelInt16 want[64];
    // The last 8x8 of the prediction comes from the last 4x4 of the quadrant, at column 24 + 4 =
    // 28 and row 8 + 4 = 12.
    KelResampleBlockResidues4x4To8x8_C_(rp.rec.resLuma[0] + 12 * rp.rec.pitchY + 28, static_cast<KelInt32>(rp.rec.pitchY), want, 8);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) ASSERT_EQ(s->upResY[16 * (8 + y) + 8 + x], want[8 * y + x]);
    KelResampleBlockResidues4x4To8x8_C_(rp.rec.resChroma[1] + 4 * rp.rec.pitchC + 12, static_cast<KelInt32>(rp.rec.pitchC), want, 8);
    EXPECT_EQ(std::memcmp(s->upResV, want, sizeof want), 0);
    // Nothing to predict from: skipped, or no coefficients and no residual prediction.
    for (KelUint16 mode : {KEL_CODEC_MB_PSKIP, KEL_CODEC_MB_P}) {
        bl[1].mode = mode;
        // The skipped case keeps a nonzero cbp, to show that the mode alone is enough to refuse
        // it.
        bl[1].cbp = mode == KEL_CODEC_MB_PSKIP ? 3 : 0;
        // The fill shows that a false result leaves the prediction buffer as it was, so a caller
        // must look at the return value before using it.
        std::memset(s->upResY, 0x11, sizeof s->upResY);
        EXPECT_FALSE(KelResampleResidues1To2_(nullptr, &rp.rec, bl.data(), 2, s.get()));
        EXPECT_EQ(s->upResY[0], 0x1111);
    }
    // The loop ended on mode P with cbp 0, so this flag is now the only reason for a residual to
    // be passed on.
    bl[1].residualPredFlag = 1;
    EXPECT_TRUE(KelResampleResidues1To2_(nullptr, &rp.rec, bl.data(), 2, s.get()));
    // Same size: the co-located macroblock's residual, unchanged.
    s->mbX = 1;
    s->mbY = 0;
    ASSERT_TRUE(KelGetBlReconCoefs_(&rp.rec, bl.data(), 2, s.get()));
    EXPECT_EQ(s->upResY[16 * 15 + 3], rp.rec.resLuma[0][15 * rp.rec.pitchY + 16 + 3]);
    EXPECT_EQ(s->upResU[8 * 7 + 1], rp.rec.resChroma[0][7 * rp.rec.pitchC + 9]);
}

TEST(KelResidualUpsampling, DecoderReconstructsFromCoefficients) {
    const unsigned seed = Seed();
    SCOPED_TRACE(SeedText(seed));
    std::mt19937 rng(seed);
    ResidualPictures l1(32, 32), l2(16, 16);
    for (KelImage *p : {&l1.coef, &l2.coef}) {
        // Coefficients are kept to -4..4, so that values stay small after scaling.
        for (KelUint32 y = 0; y < p->height; ++y)
            for (KelUint32 x = 0; x < p->width; ++x) p->resLuma[0][y * p->pitchY + x] = static_cast<KelInt16>(rng() % 9) - 4;
        for (int c = 0; c < 2; ++c)
            for (KelUint32 y = 0; y < p->height / 2; ++y)
                for (KelUint32 x = 0; x < p->width / 2; ++x)
                    p->resChroma[c][y * p->pitchC + x] = static_cast<KelInt16>(rng() % 9) - 4;
    }
    std::vector<KelMb> mb1(4, ZeroMb()), mb2(1, ZeroMb());
    for (KelMb &m : mb1) {
        m.mode = KEL_CODEC_MB_P;
        m.cbp = 1;
        m.qp = 20;
        m.qpC = 18;
    }
    mb2[0] = mb1[0];
    mb2[0].qp = 30;
    mb2[0].qpC = 29;
    KelRrData d1{&l1.coef, &l1.rec, mb1.data(), 2}, d2{&l2.coef, &l2.rec, mb2.data(), 1};
    // The list starts with the nearest base layer, goes down to the lowest and ends with a null
    // pointer.
    KelRrData *list[3] = {&d1, &d2, nullptr};
    SliceHolder s;
    // The expected blocks below use this same portable transform, so the comparison does not
    // depend on which form the slice would otherwise hold.
    s->invTrans4x4Fn = KelInvTrans4x4_C_;
    s->mbX = 3;
    s->mbY = 2;  // base macroblock (1, 1), quadrant (1, 0); lowest layer block under it
    // Expected reconstruction of one 4x4 block.
    auto recon = [&](const KelImage &cp, int x, int y, int qp, bool chroma, int plane, KelInt16 *out) {
        KelInt16 blk[16];
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c)
                blk[4 * r + c] = chroma ? cp.resChroma[plane][(y + r) * cp.pitchC + x + c] : cp.resLuma[0][(y + r) * cp.pitchY + x + c];
        // Scaling happens in place and overwrites the first coefficient, so it is saved here; for
        // chroma it is put back unscaled before the transform.
        const KelInt16 dc = blk[0];
        KelDequant4x4_C_(blk, 4, blk, 4, qp);
        if (chroma) blk[0] = dc;
        KelInvTrans4x4_C_(blk, 4, out, 4);
    };
    ASSERT_TRUE(KelResampleResidues1To2WithIdct_(nullptr, list, s.get(), false, false, false));
    KelInt16 quad[64];
    // Rebuilds the 8x8 quadrant from its four 4x4 blocks, whose luma origin in the base picture is
    // (16 + 8, 16) = (24, 16).
    for (int k = 0; k < 4; ++k) {
        KelInt16 blk[16];
        recon(l1.coef, 24 + 4 * (k & 1), 16 + 4 * (k >> 1), 20, false, 0, blk);
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c) quad[8 * (4 * (k >> 1) + r) + 4 * (k & 1) + c] = blk[4 * r + c];
    }
    KelInt16 want[64];
    // The reconstructed residual must also be stored in the base layer's own rec image, not just
    // up-sampled into the slice.
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c) ASSERT_EQ(l1.rec.resLuma[0][(16 + r) * l1.rec.pitchY + 24 + c], quad[8 * r + c]);
    KelResampleBlockResidues4x4To8x8_C_(quad, 8, want, 8);  // first block of the quadrant
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) ASSERT_EQ(s->upResY[16 * y + x], want[8 * y + x]);

    // Without coefficients of its own but predicting its residual, the base
    // macroblock passes on the lowest layer's residual, up-sampled.
    mb1[3].cbp = 0;
    mb1[3].residualPredFlag = 1;
    ASSERT_TRUE(KelResampleResidues1To2WithIdct_(nullptr, list, s.get(), false, true, false));
    KelInt16 low[16];
    // Base macroblock (1, 1) is covered by samples 8..15 in both directions of the lowest layer.
    // Its upper-right quadrant starts 8 samples in, which is 4 samples there, hence column 12 and
    // row 8, at that layer's QP of 30.
    recon(l2.coef, 8 + 4, 8, 30, false, 0, low);  // layer-2 macroblock quadrant (1, 1), block column 1
    KelResampleBlockResidues4x4To8x8_C_(low, 4, want, 8);
    // The same area of l1.rec held the first call's reconstruction; it must now hold the
    // up-sampled lower residual instead.
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c) ASSERT_EQ(l1.rec.resLuma[0][(16 + r) * l1.rec.pitchY + 24 + c], want[8 * r + c]);
    // Intra or skipped base macroblocks give nothing.
    mb1[3].mode = KEL_CODEC_MB_INTRA16x16;
    // residualPredFlag is still set from above, so it is the mode that decides here.
    EXPECT_FALSE(KelResampleResidues1To2WithIdct_(nullptr, list, s.get(), false, true, false));
    mb1[3].mode = KEL_CODEC_MB_PSKIP;
    EXPECT_FALSE(KelResampleResidues1To2WithIdct_(nullptr, list, s.get(), false, true, false));
}

TEST(KelCoefficientPrediction, ScaledSubtractionAndAddition) {
    ResidualPictures rp(16, 16);
    for (KelUint32 y = 0; y < 16; ++y)
        for (KelUint32 x = 0; x < 16; ++x) rp.coef.resLuma[0][y * rp.coef.pitchY + x] = 64;
    for (int p = 0; p < 2; ++p)
        for (KelUint32 y = 0; y < 8; ++y)
            for (KelUint32 x = 0; x < 8; ++x) rp.coef.resChroma[p][y * rp.coef.pitchC + x] = static_cast<KelInt16>(x == 0 || x == 4 ? 9 : 64);
    SliceHolder s;
    KelMb mb = ZeroMb();
    KelSubtractScaledCoefsDqBl_(&rp.coef, &mb, s.get());
    // The slice's levels start at zero, so each result is minus the scaled coefficient. An inverse
    // transform followed by a forward one scales by 16/64, 25/64 or 20/64 according to position,
    // which turns 64 into 16, 25 or 20.
    EXPECT_EQ(s->lumaLevels[0][0], -16);
    EXPECT_EQ(s->lumaLevels[3][8 * 1 + 1], -25);
    EXPECT_EQ(s->lumaLevels[1][8 * 0 + 5], -20);
    EXPECT_EQ(s->chromaLevelsU[2][5], -25);
    // Chroma DC terms go to a separate array. The 9 placed at columns 0 and 4 becomes -5, and the
    // dcU value left the same way is used again at the end of the test.
    EXPECT_EQ(s->dcV[3], -5);

    KelInt16 dst[256], src[256], dc[64], sc[64], dr[64], sr[64];
    for (int k = 0; k < 256; ++k) {
        dst[k] = static_cast<KelInt16>(k);
        src[k] = static_cast<KelInt16>(k - 100);
    }
    for (int k = 0; k < 64; ++k) {
        dc[k] = dr[k] = 1;
        sc[k] = sr[k] = static_cast<KelInt16>(3 * k);
    }
    // The last four arguments are the destination's luma and chroma QPs, then the source's. Each
    // step of 6 doubles the added value, so with 20 against 26 the chroma at k = 63 becomes 1 + 2
    // * 189 = 379.
    KelAddScaledCoefsBl_(dst, dc, dr, 16, 8, src, sc, sr, 16, 8, 20, 20, 20, 26);
    for (int k = 0; k < 256; ++k) ASSERT_EQ(dst[k], k + (k - 100));        // equal QPs: unchanged
    for (int k = 0; k < 64; ++k) ASSERT_EQ(dc[k], 1 + 2 * 3 * k);           // 6 above: twice
    // The largest shift (m = 105) and QPs outside the range stay defined.
    dst[0] = 0;
    src[0] = 32767;
    // The luma QPs 0 and 51 are the widest gap the standard allows, while the 200 given for chroma
    // lies far beyond it.
    KelAddScaledCoefsBl_(dst, dc, dr, 16, 8, src, sc, sr, 16, 8, 0, 200, 51, 0);
    // The product 11 * 32767 * 2^17 needs more than 32 bits, so it must be formed in 64. After the
    // shift it is 11533984, and keeping the low 16 bits leaves -352.
    EXPECT_EQ(dst[0], static_cast<KelInt16>((11LL * 32767 * (1 << 17)) >> 12));  // m = 105: 11 << 17
    // DC form: raster order of the 4x4 blocks.
    s->dcY[4] = 5;
    std::vector<KelInt16> y(256, 0);
    y[16 * 4 + 0] = 7;  // block at column 0, row 1
    // All QPs are equal here, so values are added unscaled. Index 16 * 4 is row 4, column 0, which
    // is block 4 * 1 + 0 = 4 in raster order, and 5 + 7 = 12.
    KelAddScaledCoefsDcBl_(s.get(), y.data(), sc, sr, 16, 8, 30, 30, 30, 30);
    EXPECT_EQ(s->dcY[4], 12);
    // Starts from the -5 the subtraction left behind. Chroma block 3 has its DC at row 4, column
    // 4, index 36, where sc holds 108, so the result is 103.
    EXPECT_EQ(s->dcU[3], -5 + 3 * (8 * 4 + 4));
}

}  // namespace
