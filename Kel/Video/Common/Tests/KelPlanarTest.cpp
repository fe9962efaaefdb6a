/*
 * Each processor kernel is run beside its portable twin on identical random regions, and the two
 * results must agree byte for byte. Because such a pair could share a mistake, further tests
 * compare against libyuv and against small results worked out by hand. The Twin helpers generate
 * sizes and layouts from a seed that goes into their comparison messages, so a failing case can be
 * reproduced. The dispatch test at the end changes the process-wide kernel pointers, one of which
 * the I420 comparison also calls through.
 */
#include <gtest/gtest.h>

#include <libyuv.h>

#include <cstring>
#include <random>
#include <vector>

#include "Kel/Video/Common/KelPlanar.h"
#include "Kel/Video/Common/KelVideoDispatch.h"
#include "Kel/Video/Common/Tests/KelVideoTestSupport.h"
#include "Platform/KelPlatformCpuFeatures.h"

using namespace kelvideotest;

namespace {

struct Variant {
    const char *name;
    uint32_t needs;  // 0: always runnable
};

// Runs fn(layoutRng) for a portable and a processor variant on identical
// regions and compares every byte of the destinations, gaps and guards.
using Bytes = std::vector<uint8_t>;

// Sizes sit just below, on and just above 8, 16, 32 and 128, so both the vector loops and their
// scalar tails run. At 17, for example, a 16-byte loop leaves one byte over. Zero must write
// nothing.
const KelUint kSizes[] = {0, 1, 2, 3, 7, 8, 9, 15, 16, 17, 31, 32, 33, 63, 127, 128, 129, 130, 200};

// widthScale and srcRowsScale enlarge the source relative to the destination. The 422 to 420
// kernels read two source rows for each output row, so h = 3 with srcRowsScale 2 allocates 6
// source rows. ASSERT failures return from this helper only, and the calling test goes on to its
// next kernel.
template <typename Fn>
void TwinCopyShape(uint32_t seed, Fn c, Fn v, KelUint widthScale, KelUint srcRowsScale) {
    std::mt19937 rng(seed);
    for (KelUint w : kSizes) {
        for (KelUint h : {0u, 1u, 2u, 3u, 5u, 8u, 9u, 17u}) {
            // Source and destination draw separate layouts, so a kernel that mixed up the two
            // pitches or assumed equal alignment would give a different result.
            const Layout ls = RandomLayout(rng), ld = RandomLayout(rng);
            Region<KelUint8> src(w * widthScale, h * srcRowsScale, ls.extra, ls.negative, ls.misalign);
            src.FillAll(rng);
            Region<KelUint8> d1(w, h, ld.extra, ld.negative, ld.misalign), d2 = d1;
            // The copied start still addresses d1.mem. The same byte offset is applied to d2.mem,
            // since otherwise v would write over d1 and d2 would never receive any output.
            d2.start = reinterpret_cast<KelUint8 *>(d2.mem.data() + (reinterpret_cast<uint8_t *>(d1.start) - d1.mem.data()));
            c(src.start, src.pitch, d1.start, d1.pitch, w, h);
            v(src.start, src.pitch, d2.start, d2.pitch, w, h);
            ASSERT_EQ(d1.mem, d2.mem) << SeedText(seed) << " w " << w << " h " << h;
            // Equal memory is not enough, because both variants could overrun in the same way. The
            // guard check catches that case.
            ASSERT_TRUE(d2.GuardsIntact()) << SeedText(seed) << " w " << w << " h " << h;
        }
    }
}

// Re-points a copied region at its own memory.
template <typename T>
Region<T> Clone(const Region<T> &r) {
    Region<T> c = r;
    // The offset within the buffer is carried over rather than the address, so the clone keeps its
    // starting row even where start is not at the front of mem.
    c.start = reinterpret_cast<T *>(c.mem.data() + (reinterpret_cast<const uint8_t *>(r.start) - r.mem.data()));
    return c;
}

TEST(KelPlanarTest, CopyAndChromaAverageMatchPortable) {
    const uint32_t seed = Seed(1601);
    TwinCopyShape(seed, KelPlanarCopy_C_, KelPlanarCopy_SSE2_, 1, 1);
    TwinCopyShape(seed, KelPlanarUV422To420_C_, KelPlanarUV422To420_SSE2_, 1, 2);
    // The SSE2 kernels above run without a check, but an SSSE3 instruction on a processor lacking
    // it would end the whole test program.
    if (Has(KEL_CPU_FEATURE_SSSE3)) {
        TwinCopyShape(seed, KelPlanarMirror_C_, KelPlanarMirror_SSSE3_, 1, 1);
    }
}

// Each output byte is (upper + lower + 1) / 2 over a pair of source rows. Rows 0 and 1 give (255 +
// 0 + 1) / 2 = 128 and (1 + 2 + 1) / 2 = 2, and rows 2 and 3 give (4 + 5 + 1) / 2 = 5. Truncation
// would give 127, 1 and 4.
TEST(KelPlanarTest, ChromaAverageRoundsUp) {
    const KelUint8 src[6][2] = {{255, 1}, {0, 2}, {4, 4}, {5, 4}, {9, 9}, {9, 9}};
    KelUint8 d1[3][2] = {}, d2[3][2] = {};
    KelPlanarUV422To420_C_(&src[0][0], 2, &d1[0][0], 2, 2, 3);
    KelPlanarUV422To420_SSE2_(&src[0][0], 2, &d2[0][0], 2, 2, 3);
    EXPECT_EQ(d1[0][0], 128);
    EXPECT_EQ(d1[0][1], 2);
    EXPECT_EQ(d1[1][0], 5);
    EXPECT_EQ(memcmp(d1, d2, sizeof d1), 0);
}

using SplitFn = KelPlanarUVDeinterlaceFn;
// Width counts byte pairs, so a source row holds 2 * w bytes while each destination row holds w.
// Both variants read the same source, which is filled once per size.
void TwinSplit(uint32_t seed, SplitFn c, SplitFn v) {
    std::mt19937 rng(seed);
    for (KelUint w : kSizes) {
        for (KelUint h : {0u, 1u, 3u, 8u, 9u}) {
            const Layout ls = RandomLayout(rng), l1 = RandomLayout(rng), l2 = RandomLayout(rng);
            Region<KelUint8> src(2 * w, h, ls.extra, ls.negative, ls.misalign);
            src.FillAll(rng);
            // The two destinations have independent layouts, so using one pitch for both outputs
            // would show up as a mismatch.
            Region<KelUint8> a1(w, h, l1.extra, l1.negative, l1.misalign), b1(w, h, l2.extra, l2.negative, l2.misalign);
            Region<KelUint8> a2 = Clone(a1), b2 = Clone(b1);
            c(src.start, src.pitch, a1.start, a1.pitch, b1.start, b1.pitch, w, h);
            v(src.start, src.pitch, a2.start, a2.pitch, b2.start, b2.pitch, w, h);
            ASSERT_EQ(a1.mem, a2.mem) << SeedText(seed) << " w " << w << " h " << h;
            ASSERT_EQ(b1.mem, b2.mem) << SeedText(seed) << " w " << w << " h " << h;
            ASSERT_TRUE(a2.GuardsIntact() && b2.GuardsIntact());
        }
    }
}

// Works in two stages: the vector variants are tied to the portable one, then the portable one is
// tied to libyuv. Agreement with libyuv therefore carries over to all three.
TEST(KelPlanarTest, SplitMatchesPortableAndLibyuv) {
    const uint32_t seed = Seed(1602);
    TwinSplit(seed, KelPlanarUVDeinterlace_C_, KelPlanarUVDeinterlace_SSE2_);
    if (Has(KEL_CPU_FEATURE_SSSE3)) {
        TwinSplit(seed, KelPlanarUVDeinterlace_C_, KelPlanarUVDeinterlace_SSSE3_);
    }
    std::mt19937 rng(seed);
    for (int w : {1, 15, 16, 17, 33, 320}) {
        const int h = 7;
        // Rows are packed without gaps here, so the pitches are 2 * w for the pairs and w for each
        // output, and whole vectors can be compared.
        Bytes uv(2 * w * h), u1(w * h), v1(w * h), u2(w * h), v2(w * h);
        for (auto &b : uv) b = static_cast<uint8_t>(rng());
        KelPlanarUVDeinterlace_C_(uv.data(), 2 * w, u1.data(), w, v1.data(), w, w, h);
        libyuv::SplitUVPlane(uv.data(), 2 * w, u2.data(), w, v2.data(), w, w, h);
        EXPECT_EQ(u1, u2);
        EXPECT_EQ(v1, v2);
    }
    // NV21: swapped destinations give U from the odd bytes.
    const KelUint8 vu[4] = {1, 2, 3, 4};
    KelUint8 u[2], v[2];
    // Even bytes go to the first destination and odd bytes to the second. Passing v first gives v
    // = {1, 3} and u = {2, 4}.
    KelPlanarUVDeinterlace_C_(vu, 4, v, 2, u, 2, 2, 1);
    EXPECT_EQ(u[0], 2);
    EXPECT_EQ(v[1], 3);
}

TEST(KelPlanarTest, SplitMirrorMatchesPortable) {
    if (!Has(KEL_CPU_FEATURE_SSSE3)) GTEST_SKIP() << "no SSSE3 on this processor";
    TwinSplit(Seed(1604), KelPlanarUVDeinterlaceMirror_C_, KelPlanarUVDeinterlaceMirror_SSSE3_);
}

// The pairs (1,2), (3,4), (5,6) are split and written in reverse order, giving a = {5, 3, 1} and b
// = {6, 4, 2}. The order of pairs reverses, but the bytes within a pair do not trade planes.
TEST(KelPlanarTest, SplitMirror) {
    const KelUint8 src[6] = {1, 2, 3, 4, 5, 6};
    KelUint8 a[3], b[3];
    KelPlanarUVDeinterlaceMirror_C_(src, 6, a, 3, b, 3, 3, 1);
    EXPECT_EQ(a[0], 5);
    EXPECT_EQ(a[2], 1);
    EXPECT_EQ(b[0], 6);
    EXPECT_EQ(b[2], 2);
}

// Every angle (and a few that are not angles) against the portable variant.
TEST(KelPlanarTest, RotationMatchesPortable) {
    const uint32_t seed = Seed(1603);
    std::mt19937 rng(seed);
    // 45 stands for any unsupported angle. Both variants must handle it alike, down to leaving the
    // same bytes alone.
    for (KelInt angle : {0, 90, 180, 270, 45}) {
        for (KelUint w : {0u, 1u, 3u, 7u, 8u, 9u, 13u, 16u, 17u, 33u}) {
            for (KelUint h : {0u, 1u, 5u, 8u, 11u, 16u, 19u}) {
                const bool turn = angle == 90 || angle == 270;
                // A quarter turn exchanges the dimensions: a 33 by 5 source needs a destination 5
                // wide and 33 tall.
                const KelUint dw = turn ? h : w, dh = turn ? w : h;
                const Layout ls = RandomLayout(rng), ld = RandomLayout(rng);
                Region<KelUint8> src(w, h, ls.extra, ls.negative, ls.misalign);
                src.FillAll(rng);
                Region<KelUint8> d1(dw, dh, ld.extra, ld.negative, ld.misalign), d2 = Clone(d1);
                KelPlanarRotation_C_(src.start, src.pitch, d1.start, d1.pitch, w, h, angle);
                KelPlanarRotation_SSE2_(src.start, src.pitch, d2.start, d2.pitch, w, h, angle);
                ASSERT_EQ(d1.mem, d2.mem) << SeedText(seed) << " angle " << angle << " " << w << "x" << h;
                ASSERT_TRUE(d2.GuardsIntact());
                // Split and rotation, width in pairs.
                const Layout l2 = RandomLayout(rng);
                Region<KelUint8> uv(2 * w, h, l2.extra, l2.negative, l2.misalign);
                uv.FillAll(rng);
                // The split rotation handles 45 as a quarter turn, unlike the plain rotation
                // above, so its outputs need exchanged dimensions as well. Sizing them with dw and
                // dh would give 5 rows for a 33 by 5 source where 33 rows are written.
                const KelUint sw = (turn || angle == 45) ? h : w, sh = (turn || angle == 45) ? w : h;
                // The first output takes the opposite pitch direction from d1, and the second has
                // a fixed direction and misalignment, so the two can differ within one call.
                Region<KelUint8> a1(sw, sh, ld.extra, !ld.negative, ld.misalign), b1(sw, sh, ls.extra, false, 3);
                Region<KelUint8> a2 = Clone(a1), b2 = Clone(b1);
                KelPlanarUVDeinterlaceRotation_C_(uv.start, uv.pitch, a1.start, a1.pitch, b1.start, b1.pitch, w, h,
                                                  angle);
                KelPlanarUVDeinterlaceRotation_SSE2_(uv.start, uv.pitch, a2.start, a2.pitch, b2.start, b2.pitch, w,
                                                     h, angle);
                ASSERT_EQ(a1.mem, a2.mem) << SeedText(seed) << " split angle " << angle << " " << w << "x" << h;
                ASSERT_EQ(b1.mem, b2.mem) << SeedText(seed) << " split angle " << angle << " " << w << "x" << h;
            }
        }
    }
}

// Coordinates in the notes below are (column, row), while d is indexed [row][column]. With w = 4
// and h = 2, 90 sends (x, y) to (h - 1 - y, x) and 270 sends it to (y, w - 1 - x).
TEST(KelPlanarTest, RotationPlacesCorners) {
    // 4 wide, 2 tall.
    const KelUint8 src[2][4] = {{1, 2, 3, 4}, {5, 6, 7, 8}};
    KelUint8 d[4][2];
    KelPlanarRotation_C_(&src[0][0], 4, &d[0][0], 2, 4, 2, 90);
    EXPECT_EQ(d[0][1], 1);  // (0,0) -> (1,0)
    EXPECT_EQ(d[3][0], 8);  // (3,1) -> (0,3)
    KelPlanarRotation_C_(&src[0][0], 4, &d[0][0], 2, 4, 2, 270);
    EXPECT_EQ(d[3][0], 1);  // (0,0) -> (0,3)
    EXPECT_EQ(d[0][1], 8);  // (3,1) -> (1,0)
    // Not an angle: nothing written; the split rotation treats it as 270.
    memset(d, 0, sizeof d);
    KelPlanarRotation_C_(&src[0][0], 4, &d[0][0], 2, 4, 2, 45);
    EXPECT_EQ(d[3][0], 0);
    KelUint8 plane[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    // Angle 0 with the same plane as source and destination must keep the contents, which is
    // checked on the last byte.
    KelPlanarRotation_SSE2_(plane, 4, plane, 4, 4, 4, 0);
    EXPECT_EQ(plane[15], 16);
}

TEST(KelPlanarTest, FlipVerticalMatchesPortableAndSwapsRows) {
    const uint32_t seed = Seed(1604);
    std::mt19937 rng(seed);
    for (KelUint w : {0u, 1u, 2u, 8u, 15u, 16u, 17u, 31u, 32u, 33u, 65u}) {
        for (KelUint h : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 9u, 16u}) {
            const Layout l = RandomLayout(rng);
            Region<KelUint8> y1(w, h, l.extra, l.negative, l.misalign);
            // The chroma regions have one column and one row more than the w / 2 by h / 2 area
            // being flipped. The extra row gives the height 5 check something that must stay put.
            Region<KelUint8> u1(w / 2 + 1, h / 2 + 1, l.extra, false, 1), v1(w / 2 + 1, h / 2 + 1, 3, true, 0);
            y1.FillAll(rng);
            u1.FillAll(rng);
            v1.FillAll(rng);
            // The flip works in place, so y0 and u0 have to be taken before the calls to keep the
            // original rows for comparison.
            Region<KelUint8> y2 = Clone(y1), u2 = Clone(u1), v2 = Clone(v1), y0 = Clone(y1), u0 = Clone(u1);
            KelI420FlipVertical_C_(y1.start, y1.pitch, u1.start, u1.pitch, v1.start, v1.pitch, w, h);
            KelI420FlipVertical_SSE2_(y2.start, y2.pitch, u2.start, u2.pitch, v2.start, v2.pitch, w, h);
            ASSERT_EQ(y1.mem, y2.mem) << SeedText(seed) << " " << w << "x" << h;
            ASSERT_EQ(u1.mem, u2.mem) << SeedText(seed) << " " << w << "x" << h;
            ASSERT_EQ(v1.mem, v2.mem) << SeedText(seed) << " " << w << "x" << h;
            if (w > 0 && h == 5) {
                // With five rows, 0 trades with 4 and 1 with 3, while the middle row 2 stays.
                // Chroma has 5 / 2 = 2 rows, so row 0 trades with row 1 and the spare row 2 is
                // untouched.
                EXPECT_EQ(memcmp(y1.RowPtr(0), y0.RowPtr(4), w), 0);
                EXPECT_EQ(memcmp(y1.RowPtr(2), y0.RowPtr(2), w), 0);
                if (w >= 2) {
                    EXPECT_EQ(memcmp(u1.RowPtr(0), u0.RowPtr(1), w / 2), 0);
                    EXPECT_EQ(memcmp(u1.RowPtr(2), u0.RowPtr(2), w / 2), 0);
                }
            }
            if (h == 2 || h == 3) {
                EXPECT_EQ(u1.mem, u0.mem);  // chroma untouched below height 4
            }
        }
    }
}

// libyuv is an independent implementation of the same byte moves.
TEST(KelPlanarTest, PlaneOperationsMatchLibyuv) {
    const uint32_t seed = Seed(1605);
    std::mt19937 rng(seed);
    for (int w : {1, 7, 8, 13, 16, 33, 64, 641}) {
        for (int h : {1, 2, 8, 11, 481}) {
            if (w * h > 641 * 100 && w != 641) continue;
            Bytes src(static_cast<size_t>(w * h));
            for (auto &b : src) b = static_cast<uint8_t>(rng());
            Bytes ours(src.size()), theirs(src.size());
            KelPlanarCopy_SSE2_(src.data(), w, ours.data(), w, w, h);
            libyuv::CopyPlane(src.data(), w, theirs.data(), w, w, h);
            ASSERT_EQ(ours, theirs) << SeedText(seed);
            KelPlanarMirror_C_(src.data(), w, ours.data(), w, w, h);
            libyuv::MirrorPlane(src.data(), w, theirs.data(), w, w, h);
            ASSERT_EQ(ours, theirs) << SeedText(seed);
            for (int angle : {90, 180, 270}) {
                const bool turn = angle != 180;
                // The output is packed, so its pitch equals its width. A 641 by 481 plane turned
                // by 90 becomes 641 rows of 481 bytes, which fills the same buffer exactly.
                const int dp = turn ? h : w;
                KelPlanarRotation_SSE2_(src.data(), w, ours.data(), dp, w, h, angle);
                // The cast works because libyuv's RotationMode values are the angles in degrees.
                libyuv::RotatePlane(src.data(), w, theirs.data(), dp, w, h, static_cast<libyuv::RotationMode>(angle));
                ASSERT_EQ(ours, theirs) << SeedText(seed) << " angle " << angle << " " << w << "x" << h;
            }
        }
    }
}

// Holds three packed planes with chroma sizes rounded down. libyuv rounds chroma up for odd
// dimensions, so these buffers fit its calls only for even sizes, which all the cases below use.
struct I420 {
    int w, h;
    Bytes y, u, v;
    I420(int w_, int h_) : w(w_), h(h_), y(w_ * h_), u((w_ / 2) * (h_ / 2)), v((w_ / 2) * (h_ / 2)) {}
};

TEST(KelPlanarTest, I420MirrorAndRotationMatchLibyuv) {
    const uint32_t seed = Seed(1606);
    std::mt19937 rng(seed);
    // 642 by 482 gives odd chroma planes of 321 by 241, and 16 by 2 leaves a single chroma row, so
    // the tails are covered as well as the full blocks.
    for (auto [w, h] : {std::pair{640, 480}, std::pair{642, 482}, std::pair{16, 2}, std::pair{34, 18}}) {
        I420 src(w, h);
        for (Bytes *p : {&src.y, &src.u, &src.v})
            for (auto &b : *p) b = static_cast<uint8_t>(rng());
        const int cw = w / 2;
        // A negative height makes libyuv read the source bottom-up, which adds a vertical flip to
        // the mirror. KelI420Mirror has to follow the same convention.
        for (int sign : {1, -1}) {
            I420 a(w, h), b(w, h);
            KelI420Mirror(src.y.data(), w, src.u.data(), cw, src.v.data(), cw, a.y.data(), w, a.u.data(), cw,
                          a.v.data(), cw, w, sign * h);
            libyuv::I420Mirror(src.y.data(), w, src.u.data(), cw, src.v.data(), cw, b.y.data(), w, b.u.data(), cw,
                               b.v.data(), cw, w, sign * h);
            EXPECT_EQ(a.y, b.y) << w << "x" << sign * h;
            EXPECT_EQ(a.u, b.u) << w << "x" << sign * h;
            EXPECT_EQ(a.v, b.v) << w << "x" << sign * h;
        }
        for (int angle : {0, 90, 180, 270}) {
            const bool turn = angle == 90 || angle == 270;
            // For 640 by 480 a quarter turn gives a luma pitch of 480 and a chroma pitch of 240.
            // The buffers keep their w by h size because the area does not change.
            const int dw = turn ? h : w, dcw = dw / 2;
            I420 a(w, h), b(w, h);
            KelI420Rotation(src.y.data(), w, src.u.data(), cw, src.v.data(), cw, a.y.data(), dw, a.u.data(), dcw,
                            a.v.data(), dcw, w, h, angle);
            libyuv::I420Rotate(src.y.data(), w, src.u.data(), cw, src.v.data(), cw, b.y.data(), dw, b.u.data(), dcw,
                               b.v.data(), dcw, w, h, static_cast<libyuv::RotationMode>(angle));
            EXPECT_EQ(a.y, b.y) << angle;
            EXPECT_EQ(a.u, b.u) << angle;
            EXPECT_EQ(a.v, b.v) << angle;
        }
        // Copy through the dispatch pointer, bottom-up through a negative pitch.
        I420 a(w, h), b(w, h);
        // Starts on the last row and steps back by w, which matches libyuv's negative height. For
        // 16 by 2 the copy reads offset 16 and then offset 0. The pointer handles one plane, so
        // only luma is compared.
        planarCopyFn.load()(src.y.data() + (h - 1) * w, -w, a.y.data(), w, w, h);
        libyuv::I420Copy(src.y.data(), w, src.u.data(), cw, src.v.data(), cw, b.y.data(), w, b.u.data(), cw,
                         b.v.data(), cw, w, -h);
        EXPECT_EQ(a.y, b.y);
    }
}

TEST(KelPlanarTest, I420MirrorOddNegativeHeightKeepsExtraChromaRow) {
    // Height -5: three chroma rows, read from row 2 upward.
    const int w = 4;
    Bytes y(4 * 5), u(2 * 3), v(2 * 3);
    for (size_t i = 0; i < y.size(); ++i) y[i] = static_cast<uint8_t>(i);
    for (size_t i = 0; i < u.size(); ++i) u[i] = v[i] = static_cast<uint8_t>(100 + i);
    Bytes dy(y.size()), du(u.size(), 0), dv(v.size(), 0);
    KelI420Mirror(y.data(), w, u.data(), 2, v.data(), 2, dy.data(), w, du.data(), 2, dv.data(), 2, w, -5);
    // Mirroring and flipping together bring the last source byte to the front: row 4, column 3 of
    // luma, and row 2, column 1 of chroma. The third chroma output row then comes from source row
    // 0, so du[4] is u[1], or 101.
    EXPECT_EQ(dy[0], y[4 * 4 + 3]);
    EXPECT_EQ(du[0], u[2 * 2 + 1]);
    EXPECT_EQ(du[4], u[1]);
    // The first call left 101 in du[4]. Clearing it lets the zero below prove that the positive
    // height, with 5 / 2 = 2 chroma rows, does not write the third row.
    std::fill(du.begin(), du.end(), 0);
    KelI420Mirror(y.data(), w, u.data(), 2, v.data(), 2, dy.data(), w, du.data(), 2, dv.data(), 2, w, 5);
    EXPECT_EQ(du[4], 0);  // two rows only
    EXPECT_EQ(du[2], u[3]);
}

// Mapping feature bits to kernels touches no shared state, so made-up processors can be tried
// first. Only the later install and select calls change the live pointers.
TEST(KelVideoDispatchTest, ChoiceFollowsFeatures) {
    const KelVideoKernelChoice none = KelVideoKernelChoiceFromFeatures(0);
    EXPECT_EQ(none.planarCopyFn, &KelPlanarCopy_C_);
    EXPECT_EQ(none.sad16x16BlkFn, &KelSAD16x16Blk_C_);
    const KelVideoKernelChoice sse2 = KelVideoKernelChoiceFromFeatures(KEL_CPU_FEATURE_SSE | KEL_CPU_FEATURE_SSE2);
    EXPECT_EQ(sse2.planarCopyFn, &KelPlanarCopy_SSE2_);
    EXPECT_EQ(sse2.planarUVDeinterlaceFn, &KelPlanarUVDeinterlace_SSE2_);
    EXPECT_EQ(sse2.sad4x4BlkFn, &KelSAD4x4Blk_SSE_);
    // SSE2 alone leaves the mirror portable, because its vector variant needs SSSE3.
    EXPECT_EQ(sse2.planarMirrorFn, &KelPlanarMirror_C_);
    const KelVideoKernelChoice ssse3 =
        KelVideoKernelChoiceFromFeatures(KEL_CPU_FEATURE_SSE | KEL_CPU_FEATURE_SSE2 | KEL_CPU_FEATURE_SSSE3);
    EXPECT_EQ(ssse3.planarUVDeinterlaceFn, &KelPlanarUVDeinterlace_SSSE3_);
    // SSSE3 without SSE2 is not a real processor: stay portable.
    EXPECT_EQ(KelVideoKernelChoiceFromFeatures(KEL_CPU_FEATURE_SSSE3).planarUVDeinterlaceFn,
              &KelPlanarUVDeinterlace_C_);

    // Installing a choice sets every pointer, whatever ran before.
    KelVideoKernelChoiceInstall(&none);
    EXPECT_EQ(planarCopyFn.load(), &KelPlanarCopy_C_);
    EXPECT_EQ(diff8x8Fn.load(), &KelDiff8x8_C_);
    // Replaces the portable choice installed just before, so the expectations below cannot pass on
    // leftovers from that install.
    KelVideoKernelsSelectForProcessor();
    EXPECT_EQ(planarCopyFn.load(), &KelPlanarCopy_SSE2_);
    EXPECT_EQ(diff8x8Fn.load(), &KelDiff8x8_SSE2_);
    EXPECT_EQ(tfilterProcessYuv420Blk16x16Fn.load(), (KelPlatformCpuFeatures() & KEL_CPU_FEATURE_AVX2)
                                                         ? &KelTFilterProcessYuv420Blk16x16_AVX2_
                                                         : &KelTFilterProcessYuv420Blk16x16_SSE2_);
    KelUint8 a[8 * 8], b[8 * 8];
    KelInt16 d[8 * 8];
    for (int i = 0; i < 64; ++i) a[i] = static_cast<KelUint8>(i), b[i] = static_cast<KelUint8>(2 * i);
    KelDiff8x8_AUTO_(a, 8, b, 8, d, 8);
    // The difference is a minus b and needs a signed result: 63 - 126 = -63.
    EXPECT_EQ(d[63], -63);
    // The pointers outlive this test, so whatever runs later in the same process starts from the
    // portable choice.
    KelVideoKernelChoiceInstall(&none);
    EXPECT_EQ(planarCopyFn.load(), &KelPlanarCopy_C_);
}

}  // namespace
