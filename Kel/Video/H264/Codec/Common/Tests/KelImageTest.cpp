/*
 * Checks the picture type's memory layout, edge padding, cropping, half-sample planes and plane
 * sharing, mostly against values worked out by hand or by a plain reference loop. A picture is
 * reached in two ways that must stay in step: the raw luma and chroma pointers, which stand at the
 * full picture's origin, and the embedded yuv image, which shows the cropped window. Copying the
 * yuv image shares the planes, so later tests change a picture while a copy is alive and look at
 * both sides. Samples have to be written before padding, and padding done before the half-sample
 * filter, which reads the border.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <span>
#include <vector>

#include "Kel/Testing/KelTestAllocator.h"
#include "Kel/Utils/KelAlignedAllocator.h"
#include "Kel/Video/H264/Codec/Common/KelImage.h"
#include "Platform/KelPlatformCpuFeatures.h"
#include "Kel/Video/H264/Codec/Common/Tests/KelH264TestAllocators.h"

namespace {

using kelh264test::Allocators;

TEST(KelImage, GeometryOfEachKind) {
    Allocators a;
    KelImage pic;
    // An odd width tells the two roundings apart: the chroma pitch is built on 17 samples, (33 +
    // 1) / 2, while the U plane below reports 16. The border adds 32 samples on each side of luma
    // and 16 on each side of chroma, so the pitches are 97 and 49.
    ASSERT_EQ(KelImageConstruct(&pic, 33, 18, true, true, a.Get()), &pic);
    EXPECT_EQ(pic.pitchY, 33u + 64);
    EXPECT_EQ(pic.pitchC, 17u + 32);
    EXPECT_EQ(pic.luma[0], pic.lumaBuf[0] + 32 * pic.pitchY + 32);
    EXPECT_EQ(pic.chroma[1], pic.chromaBuf[1] + 16 * pic.pitchC + 16);
    for (int k = 1; k < 4; ++k) {
        ASSERT_NE(pic.lumaBuf[k], nullptr);
        EXPECT_EQ(pic.luma[k], pic.lumaBuf[k] + 32 * pic.pitchY + 32);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(pic.lumaBuf[k]) % kelImagePlaneAlignment, 0u) << k;
    }
    EXPECT_EQ(KelPlaneGetWidth(KelYuv420ImageGetU(&pic.yuv)), 16u);  // odd W reports W / 2
    EXPECT_TRUE(pic.display);
    EXPECT_FALSE(pic.usedForRef);
    KelImageDestruct(&pic);

    // With both flags false there is no border: the pitch is the bare width and the sample pointer
    // equals the buffer. The same variable is used for all three kinds, so each picture must be
    // destructed before the next construct overwrites its pointers.
    ASSERT_EQ(KelImageConstruct(&pic, 20, 10, false, false, a.Get()), &pic);
    EXPECT_EQ(pic.pitchY, 20u);
    EXPECT_EQ(pic.luma[0], pic.lumaBuf[0]);
    EXPECT_EQ(pic.lumaBuf[1], nullptr);
    KelImageDestruct(&pic);

    // Counted as a difference because the pictures above have already used the allocator. A
    // residue picture makes three allocations and has the full border, hence pitches of 32 + 64
    // and 16 + 32.
    const size_t before = a.test.Allocations();
    ASSERT_EQ(KelImageConstructResidue(&pic, 32, 16, false, a.Get()), &pic);
    EXPECT_EQ(a.test.Allocations() - before, 3u);
    EXPECT_EQ(pic.pitchY, 96u);
    EXPECT_EQ(pic.pitchC, 48u);
    EXPECT_EQ(pic.resLuma[0], pic.resLumaBuf[0] + 32 * 96 + 32);
    EXPECT_EQ(pic.resChroma[0], pic.resChromaBuf[0] + 16 * 48 + 16);
    pic.isRef = true;
    pic.frameNum = 7;
    // A reset must leave the reference state alone: isRef and frameNum keep the values set just
    // before.
    KelImageReset(&pic);
    EXPECT_TRUE(pic.isRef);
    EXPECT_EQ(pic.frameNum, 7);
    KelImageDestruct(&pic);
    EXPECT_EQ(a.test.BlocksLive(), 0u);
    EXPECT_TRUE(a.test.Errors().empty());

    EXPECT_EQ(KelImageConstruct(nullptr, 16, 16, false, false, a.Get()), nullptr);
}

TEST(KelImage, FailedAllocationsLeakNothing) {
    Allocators a;
    // Moves the failure one allocation further each time, so that every partly built state within
    // reach is left once. When n is past the last allocation, construction succeeds and the
    // picture has to be destructed here; when it returns null, construction must have released its
    // earlier blocks itself.
    for (size_t n = 1; n < 20; ++n) {
        KelImage pic;
        a.test.FailNth(n);
        KelImage *r = KelImageConstruct(&pic, 48, 32, true, true, a.Get());
        a.test.FailNone();
        if (r) KelImageDestruct(&pic);
        EXPECT_EQ(a.test.BlocksLive(), 0u) << n;
        a.test.FailNth(n);
        r = KelImageConstructResidue(&pic, 48, 32, true, a.Get());
        a.test.FailNone();
        if (r) KelImageDestruct(&pic);
        EXPECT_EQ(a.test.BlocksLive(), 0u) << n;
    }
}

TEST(KelImage, PadCopiesEdgesAndCorners) {
    Allocators a;
    KelImage pic;
    ASSERT_TRUE(KelImageConstruct(&pic, 16, 8, false, true, a.Get()));
    // The value 10 * y + x names the edge a border sample was copied from: the corners of the 16x8
    // picture hold 0, 15, 70 and 85, and row 3 runs from 30 to 45.
    for (KelUint32 y = 0; y < 8; ++y)
        for (KelUint32 x = 0; x < 16; ++x) pic.luma[0][y * pic.pitchY + x] = static_cast<KelUint8>(10 * y + x);
    KelImagePad(&pic);
    // The pitch is taken as signed so that offsets to rows above the picture, such as -32 * p,
    // stay negative.
    const KelInt32 p = static_cast<KelInt32>(pic.pitchY);
    EXPECT_EQ(pic.luma[0][-32 * p - 32], 0);            // top-left corner
    EXPECT_EQ(pic.luma[0][-32 * p + 15 + 32], 15);      // top-right corner
    EXPECT_EQ(pic.luma[0][(7 + 32) * p - 32], 70);      // bottom-left corner
    EXPECT_EQ(pic.luma[0][(7 + 32) * p + 15 + 32], 85);  // bottom-right corner
    EXPECT_EQ(pic.luma[0][3 * p - 5], 30);
    EXPECT_EQ(pic.luma[0][3 * p + 20], 45);
    KelImageDestruct(&pic);
}

// Every border sample of each width (the luma and chroma widths have forms
// of their own), with and without the rows above and below, and nothing
// past the border written.
TEST(KelImage, PadFillsEveryBorderSampleOfEachWidth) {
    struct Case {
        KelUint32 n;
        bool top, bottom;
    };
    // Four guard samples lie outside the border on every side. For n = 32 the pitch is 20 + 2 * 36
    // = 92 and the buffer has 6 + 72 = 78 rows.
    constexpr KelUint8 kGuard = 0xA5;
    constexpr KelInt32 w = 20, rows = 6, g = 4;
    for (const Case c : {Case{32, true, true}, Case{16, true, false}, Case{8, false, true}, Case{3, true, true}}) {
        const auto n = static_cast<KelInt32>(c.n);
        const KelInt32 pitch = w + 2 * (n + g);
        std::vector<KelUint8> buf(static_cast<size_t>(pitch) * (rows + 2 * (n + g)), kGuard);
        KelUint8 *start = buf.data() + (n + g) * pitch + n + g;
        auto sample = [](KelInt32 y, KelInt32 x) { return static_cast<KelUint8>(31 * y + 7 * x + 1); };
        for (KelInt32 y = 0; y < rows; ++y)
            for (KelInt32 x = 0; x < w; ++x) start[y * pitch + x] = sample(y, x);
        KelImagePad_(start, pitch, w, rows, c.top, c.bottom, c.n);
        for (KelInt32 y = -(n + g); y < rows + n + g; ++y)
            for (KelInt32 x = -(n + g); x < w + n + g; ++x) {
                // The side borders of the picture's own rows are expected whatever the flags say;
                // top and bottom only decide the rows above and below, corners included. With n =
                // 16 and no bottom, row 6 must still be all guard.
                const bool inside = x >= -n && x < w + n && y >= -n && y < rows + n;
                const bool rowMade = (y >= 0 && y < rows) || (y < 0 && c.top) || (y >= rows && c.bottom);
                // Clamping both coordinates gives the nearest picture sample. For n = 32 the far
                // corner at x = 51, y = 37 takes sample(5, 19), which is 289 cut to 8 bits, or 33.
                const KelUint8 want = inside && rowMade ? sample(std::clamp(y, 0, rows - 1), std::clamp(x, 0, w - 1))
                                                        : kGuard;
                ASSERT_EQ(start[y * pitch + x], want) << "n " << n << " at " << x << "," << y;
            }
    }
}

// The AVX2 form against the portable one: the same bytes over the whole
// buffer (border, slack past the border and guard rows included) for the
// two border widths it has a form of, another width it hands on, narrow and
// picture-sized rows, pitches of whole and part 256-byte groups (1 to 8
// blocks left over, none, one byte) and each choice of the rows above and
// below.
TEST(KelImage, PadAvx2MatchesPortable) {
    // The AVX2 form is called directly below, not through a dispatcher, so the processor has to be
    // asked first.
    if (!(KelPlatformCpuFeatures() & KEL_CPU_FEATURE_AVX2)) GTEST_SKIP() << "no AVX2";
    struct Case {
        KelUint32 n, width, rows, slack;
        bool top, bottom;
    };
    // The pitch is width + 2 * n + slack: 640 + 64 = 704 leaves 192 bytes after two groups of 256,
    // 192 + 64 fills one group exactly, and 224 + 32 + 1 = 257 leaves a single byte.
    const Case cases[] = {{32, 640, 24, 0, true, true}, {16, 320, 12, 0, true, true}, {32, 1, 3, 5, true, false},
                          {16, 17, 5, 3, false, true},  {32, 33, 7, 1, false, false}, {16, 160, 1, 7, true, true},
                          {32, 192, 2, 0, true, true},  {16, 224, 3, 1, true, true},  {8, 20, 4, 2, true, true}};
    std::mt19937 rng(11);
    for (const Case &c : cases) {
        const KelUint32 guard = 2, pitch = c.width + 2 * c.n + c.slack;
        std::vector<KelUint8> want(static_cast<size_t>(pitch) * (c.rows + 2 * (c.n + guard)) + 64);
        for (KelUint8 &v : want) v = static_cast<KelUint8>(rng() & 255);
        // Both buffers start with the same random bytes, so whatever neither form writes compares
        // equal and a stray write by one of them shows up as a difference.
        std::vector<KelUint8> got = want;
        // With no slack, the shift by one puts the last border byte of a row on the first byte of
        // the next line; the guard rows keep that inside the buffer for the lowest row too.
        const size_t at = static_cast<size_t>(c.n + guard) * pitch + c.n + 1;  // +1: rows off the vector alignment
        KelImagePad_C_(want.data() + at, static_cast<KelInt32>(pitch), c.width, c.rows, c.top, c.bottom, c.n);
        KelImagePad_AVX2_(got.data() + at, static_cast<KelInt32>(pitch), c.width, c.rows, c.top, c.bottom, c.n);
        EXPECT_EQ(got, want) << "n " << c.n << " width " << c.width << " rows " << c.rows;
    }
}

TEST(KelImage, CroppingIsFromTheFullPictureAndRefusesEmptyCrops) {
    Allocators a;
    KelImage pic;
    ASSERT_TRUE(KelImageConstruct(&pic, 32, 16, false, true, a.Get()));
    // The arguments are top, bottom, left and right, in units of two luma samples or one chroma
    // sample. Here the width is 32 - 2 * 3 = 26, the height 16 - 2 * (1 + 2) = 10, and the window
    // starts at luma row 2, column 6 and chroma row 1, column 3.
    ASSERT_TRUE(KelImageSetFrameCropping_(&pic, 1, 2, 3, 0));
    EXPECT_EQ(KelYuv420ImageGetWidth(&pic.yuv), 26u);
    EXPECT_EQ(KelYuv420ImageGetHeight(&pic.yuv), 10u);
    EXPECT_EQ(KelYuv420ImageGetStartPixelY(&pic.yuv), pic.luma[0] + 2 * pic.pitchY + 6);
    EXPECT_EQ(KelYuv420ImageGetStartPixelU(&pic.yuv), pic.chroma[0] + pic.pitchC + 3);
    // A crop replaces the one before and does not add to it, so all zeros bring back the full
    // picture.
    ASSERT_TRUE(KelImageSetFrameCropping_(&pic, 0, 0, 0, 0));
    EXPECT_EQ(KelYuv420ImageGetWidth(&pic.yuv), 32u);
    EXPECT_EQ(KelYuv420ImageGetStartPixelY(&pic.yuv), pic.luma[0]);
    // Crops that leave no picture (or wrap) are refused and change nothing.
    EXPECT_FALSE(KelImageSetFrameCropping_(&pic, 0, 0, 8, 8));
    // Top and bottom take 2 * (4 + 4) = 16 rows, exactly the height, so nothing would be left.
    EXPECT_FALSE(KelImageSetFrameCropping_(&pic, 4, 4, 0, 0));
    // In 32 bits these two add up to 0, and each doubled is 0 as well, so a check made after the
    // wrap would take this for no crop at all.
    EXPECT_FALSE(KelImageSetFrameCropping_(&pic, 0, 0, 0x80000000u, 0x80000000u));
    EXPECT_EQ(KelYuv420ImageGetWidth(&pic.yuv), 32u);
    EXPECT_EQ(KelYuv420ImageGetHeight(&pic.yuv), 16u);
    KelImageDestruct(&pic);
}

// Half-sample planes against the standard's b, h and j computed directly.
TEST(KelImage, HalfSamplePlanes) {
    Allocators a;
    KelImage pic;
    ASSERT_TRUE(KelImageConstruct(&pic, 24, 20, true, true, a.Get()));
    std::mt19937 rng(5);
    for (KelUint32 y = 0; y < 20; ++y)
        for (KelUint32 x = 0; x < 24; ++x) pic.luma[0][y * pic.pitchY + x] = static_cast<KelUint8>(rng() & 255);
    KelImagePad(&pic);
    std::vector<KelInt16> scratch(2 * pic.pitchY + 8);
    // The rectangle starts at (-4, -4) and is 32x28. The filter reaches two samples before and
    // three after each position, so it reads columns -6 to 30, well inside the 32-sample border
    // that the padding has filled.
    const KelInt32 ext = 4;  // extend the rectangle into the border as the encoder does
    const KelInt32 p = static_cast<KelInt32>(pic.pitchY);
    const KelInt32 off = -ext * p - ext;
    KelImageCreateHalfPelImages_C_(pic.luma[0] + off, pic.luma[1] + off, pic.luma[2] + off, pic.luma[3] + off, p,
                                   24 + 2 * ext, 20 + 2 * ext, scratch.data() + 8);
    auto at = [&](int x, int y) { return static_cast<int>(pic.luma[0][y * p + x]); };
    // The weights add up to 32, hence the shift by 5 for one pass and by 10 for two. Sums run from
    // -2550 to 10710; the highest gives (10710 + 16) >> 5 = 335, which is why the result is
    // clipped.
    auto tap = [](int e, int f, int g, int h, int i, int j) { return e - 5 * f + 20 * g + 20 * h - 5 * i + j; };
    auto clip = [](int v) { return v < 0 ? 0 : v > 255 ? 255 : v; };
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 24; ++x) {
            const int b1 = tap(at(x - 2, y), at(x - 1, y), at(x, y), at(x + 1, y), at(x + 2, y), at(x + 3, y));
            const int h1 = tap(at(x, y - 2), at(x, y - 1), at(x, y), at(x, y + 1), at(x, y + 2), at(x, y + 3));
            int j1 = 0;
            const int w[6] = {1, -5, 20, 20, -5, 1};
            for (int k = 0; k < 6; ++k) {
                const int yy = y - 2 + k;
                // The centre sample filters six unrounded, unclipped row sums vertically. Rounding
                // or clipping each row first would give other values, so j cannot be made from the
                // finished b samples.
                j1 += w[k] * tap(at(x - 2, yy), at(x - 1, yy), at(x, yy), at(x + 1, yy), at(x + 2, yy), at(x + 3, yy));
            }
            ASSERT_EQ(pic.luma[1][y * p + x], clip((b1 + 16) >> 5)) << x << "," << y;
            ASSERT_EQ(pic.luma[2][y * p + x], clip((h1 + 16) >> 5)) << x << "," << y;
            ASSERT_EQ(pic.luma[3][y * p + x], clip((j1 + 512) >> 10)) << x << "," << y;
        }
    KelImageDestruct(&pic);
}

TEST(KelImage, SharedPlanesAreMadeExclusive) {
    Allocators a;
    KelImage pic;
    ASSERT_TRUE(KelImageConstruct(&pic, 16, 16, false, false, a.Get()));
    std::memset(pic.luma[0], 9, 16);
    EXPECT_TRUE(KelImageIsExclusive(&pic));
    KelYuv420Image shared;
    KelYuv420ImageConstructCopy(&shared, &pic.yuv);
    EXPECT_FALSE(KelImageIsExclusive(&pic));
    // The copy still holds the old planes, so their address cannot be given out again and the new
    // pointer is bound to differ.
    KelUint8 *old = pic.luma[0];
    ASSERT_TRUE(KelImageMakeExclusive(&pic));
    EXPECT_TRUE(KelImageIsExclusive(&pic));
    EXPECT_NE(pic.luma[0], old);
    EXPECT_EQ(pic.luma[0][3], 9);
    EXPECT_EQ(pic.luma[0], KelYuv420ImageGetStartPixelY(&pic.yuv));
    KelYuv420ImageDestruct(&shared);
    KelImageDestruct(&pic);
}

// A decoded picture lent to a window shares its planes' records with the
// window's copy, whose thread reads the sizes while drawing: the decoder's
// crop at each key picture must neither write them nor move what the window
// shows.
TEST(KelImage, CroppingALentPictureLeavesTheBorrowersPlanes) {
    Allocators a;
    KelImage pic;
    ASSERT_TRUE(KelImageConstruct(&pic, 32, 16, false, true, a.Get()));
    for (KelUint32 y = 0; y < 16; ++y)
        for (KelUint32 x = 0; x < 32; ++x) pic.luma[0][y * pic.pitchY + x] = static_cast<KelUint8>(y * 32 + x);
    ASSERT_TRUE(KelImageSetFrameCropping_(&pic, 1, 2, 3, 0));
    KelYuv420Image lent;
    KelYuv420ImageConstructCopy(&lent, &pic.yuv);
    const KelUint8 *origin = pic.luma[0];
    // The same crop again: nothing is copied, the records stay shared.
    ASSERT_TRUE(KelImageSetFrameCropping_(&pic, 1, 2, 3, 0));
    // Still shared means the repeated crop neither took new planes nor touched the records the
    // borrower reads.
    EXPECT_FALSE(KelImageIsExclusive(&pic));
    EXPECT_EQ(pic.luma[0], origin);
    // Another crop: the picture takes planes of its own; the window keeps its view.
    ASSERT_TRUE(KelImageSetFrameCropping_(&pic, 0, 1, 1, 1));
    EXPECT_TRUE(KelImageIsExclusive(&pic));
    EXPECT_EQ(KelYuv420ImageGetWidth(&lent), 26u);
    EXPECT_EQ(KelYuv420ImageGetHeight(&lent), 10u);
    // Row 2, column 6 is the first sample of the old crop: 2 * 32 + 6 = 70.
    EXPECT_EQ(KelYuv420ImageGetStartPixelY(&lent)[0], 2 * 32 + 6);
    // The new crop leaves 32 - 2 * (1 + 1) = 28 columns and 16 - 2 * 1 = 14 rows.
    EXPECT_EQ(KelYuv420ImageGetWidth(&pic.yuv), 28u);
    EXPECT_EQ(KelYuv420ImageGetHeight(&pic.yuv), 14u);
    // The decoder's sample pointer is the new buffer's full origin, the crop measured from it.
    EXPECT_NE(pic.luma[0], origin);
    // The whole picture has to be copied to the new planes, not just the visible window, for
    // samples to be found at their full-picture positions.
    EXPECT_EQ(pic.luma[0][5 * pic.pitchY + 7], 5 * 32 + 7);
    EXPECT_EQ(KelYuv420ImageGetStartPixelY(&pic.yuv), pic.luma[0] + 2);
    EXPECT_EQ(KelYuv420ImageGetStartPixelU(&pic.yuv), pic.chroma[0] + 1);
    KelYuv420ImageDestruct(&lent);
    KelImageDestruct(&pic);
}

// Making a cropped picture exclusive (as the decoder does before writing a
// picture a window still holds) keeps its sample pointers at the origin.
TEST(KelImage, ExclusiveCroppedPictureKeepsItsOrigin) {
    for (const bool copy : {true, false}) {
        Allocators a;
        KelImage pic;
        ASSERT_TRUE(KelImageConstruct(&pic, 32, 16, false, true, a.Get()));
        ASSERT_TRUE(KelImageSetFrameCropping_(&pic, 2, 0, 1, 0));
        KelYuv420Image lent;
        // The copy makes the planes shared, so that both calls below really have to give the
        // picture new ones.
        KelYuv420ImageConstructCopy(&lent, &pic.yuv);
        ASSERT_TRUE(copy ? KelImageMakeExclusive(&pic) : KelImageMakeExclusiveWithoutMemCpy(&pic)) << copy;
        // Top 2 and left 1 become four luma rows and two columns. The crop has to be applied again
        // to the new buffer, with luma[0] at its origin, whether or not the samples were copied.
        EXPECT_EQ(KelYuv420ImageGetStartPixelY(&pic.yuv), pic.luma[0] + 4 * pic.pitchY + 2) << copy;
        EXPECT_EQ(KelYuv420ImageGetStartPixelV(&pic.yuv), pic.chroma[1] + 2 * pic.pitchC + 1) << copy;
        EXPECT_EQ(KelYuv420ImageGetWidth(&pic.yuv), 30u) << copy;
        KelYuv420ImageDestruct(&lent);
        KelImageDestruct(&pic);
    }
}

TEST(KelImage, ViewsAndCopies) {
    Allocators a;
    KelImage pic, view;
    ASSERT_TRUE(KelImageConstruct(&pic, 8, 4, false, true, a.Get()));
    KelYuv420Image img;
    ASSERT_TRUE(KelYuv420ImageConstruct(&img, 8, 4, a.test.Get(), a.test.Get()));
    for (KelUint32 y = 0; y < 4; ++y)
        for (KelUint32 x = 0; x < 8; ++x)
            KelYuv420ImageGetStartPixelY(&img)[y * KelYuv420ImageGetPitchY(&img) + x] = static_cast<KelUint8>(y * 8 + x);
    // Source and destination have different pitches, since only the picture has a border, so the
    // copy must go row by row; the last sample is 3 * 8 + 7 = 31.
    KelImageCopyPixelsFromYuv420Image(&pic, &img);
    EXPECT_EQ(pic.luma[0][3 * pic.pitchY + 7], 31);
    KelImageInit(&view, 8, 4);
    EXPECT_EQ(view.pitchC, 4u);
    // The view borrows the image's samples, so the image has to outlive each use of the view.
    KelImageSetPtrsFromYuv420Image(&view, &img);
    EXPECT_EQ(view.luma[0], KelYuv420ImageGetStartPixelY(&img));
    KelImage diff;
    // Holds 32 luma bytes, then 8 for U and 8 for V, which puts the second chroma plane at byte
    // 40.
    KelUint8 buf[8 * 4 * 3 / 2] = {};
    KelImageInit(&diff, 8, 4);
    KelImageSetPtrsFromBuffer1(&diff, buf);
    EXPECT_EQ(diff.chroma[1], buf + 32 + 8);
    KelImageCreateDiffPic(&pic, &view, &diff);
    // Only the 32 luma bytes are compared: the test gives the image no chroma samples of its own.
    for (KelUint8 v : std::span(buf, 32)) EXPECT_EQ(v, 0);
    KelImageDestruct(&view);  // a view owns nothing
    KelYuv420ImageDestruct(&img);
    KelImageDestruct(&pic);
}

}  // namespace
