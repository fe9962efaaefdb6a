/*
 * Builds 4:2:0 images from packed, planar and semi-planar pixels, from other images, video frames
 * and BMP data, and compares sizes and samples with values worked out by hand or produced by
 * libyuv. Most tests refill the fixture's one image, so each successful construction is followed
 * by a destruct before the next, while a refused one leaves nothing to destruct. TearDown enforces
 * this by expecting no live blocks. The raw semi-planar conversions are checked against libyuv and
 * also provide the expected planes for the mirrored image constructors.
 */
#include <gtest/gtest.h>
#include <libyuv.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "Kel/Testing/KelTestAllocator.h"
#include "Kel/Video/Common/KelYuv420Capture.h"

namespace {

using Bytes = std::vector<KelUint8>;

// Expected luma of a pixel whose three colour bytes are all g, in integer arithmetic with
// truncation. Black gives 16, and 255 gives (56100 >> 8) + 16 = 219 + 16 = 235, so results stay
// within 16..235.
int GrayLuma(int g) { return ((220 * g) >> 8) + 16; }

struct KelYuv420CaptureTest : ::testing::Test {
    KelTestAllocator alloc;
    KelYuv420Image image{};
    KelAllocator *A() { return alloc.Get(); }
    void TearDown() override { EXPECT_EQ(alloc.BlocksLive(), 0u); }
    // Reads one luma sample by way of the image's pitch, which may differ from its width. The row
    // is widened to a signed type first so that a negative pitch would work too. There is no
    // bounds check, and one test uses that to look at a row below the picture.
    KelUint8 Y(KelUint32 x, KelUint32 y) {
        return KelYuv420ImageGetStartPixelY(&image)[static_cast<ptrdiff_t>(y) * KelYuv420ImageGetPitchY(&image) + x];
    }
};

TEST_F(KelYuv420CaptureTest, FormatsAndRefusals) {
    for (KelMediaFormat f : kelYuv420CaptureFormats) EXPECT_TRUE(KelYuv420ImageIsMediaFormatSupported(f));
    EXPECT_FALSE(KelYuv420ImageIsMediaFormatSupported(kelMediaFormat_MJPG));
    KelVector<KelMediaFormat> list;
    ASSERT_NE(KelVectorConstructDefault(&list, A()), nullptr);
    const KelMediaFormat first = kelMediaFormat_MJPG;
    // An entry already in the list shows that the formats are appended rather than replacing it: 1
    // + 23 = 24 entries, with the added ones from index 1 to 23.
    ASSERT_TRUE(KelVectorPushBack(&list, &first));
    ASSERT_TRUE(KelYuv420ImageGetMediaFormats(&list));
    ASSERT_EQ(KelVectorSize(&list), 24u);
    EXPECT_EQ(*KelVectorAt(&list, 1), kelMediaFormat_Yuv420Image);
    EXPECT_EQ(*KelVectorAt(&list, 23), kelMediaFormat_ARGB);
    KelVectorDestruct(&list);
    // The 2048 bytes are more than the 16 x 8 pictures below need, even at four bytes a pixel
    // (512).
    Bytes src(64 * 4 * 8, 0);
    for (KelMediaFormat f : {kelMediaFormat_yuv2, kelMediaFormat_yuvu, kelMediaFormat_MJPG}) {
        EXPECT_EQ(KelYuv420ImageConstructUsingMediaFormat(&image, f, src.data(), 16, 16, 8, A(), A()), nullptr);
    }
    struct Bad {
        KelInt32 cw, ch, cx, cy, scale, rotation;
    };
    // Each case breaks one rule for a 16 x 8 source: a negative crop width, a crop wider than the
    // source, a crop that ends at column 10 + 8 = 18, a scale of 60, a rotation of 45 degrees, and
    // a crop height of 10 against 8 rows.
    for (const Bad &b : {Bad{-2, 8, 0, 0, 100, 0}, Bad{18, 8, 0, 0, 100, 0}, Bad{8, 8, 10, 0, 100, 0},
                         Bad{16, 8, 0, 0, 60, 0}, Bad{16, 8, 0, 0, 100, 45}, Bad{16, 10, 0, -1, 100, 0}}) {
        EXPECT_EQ(KelYuv420ImageConstructUsingMediaFormatCropResizeAndRotate(&image, kelMediaFormat_BGRA, src.data(),
                                                                             16, 16, 8, b.cw, b.ch, b.cx, b.cy,
                                                                             b.scale, 0, 0, b.rotation, A(), A()),
                  nullptr);
    }
    // M420: only the whole picture, never bottom-up.
    EXPECT_EQ(KelYuv420ImageConstructUsingMediaFormatAndCrop(&image, kelMediaFormat_M420, src.data(), 16, 16, 8, 8,
                                                             8, 2, 0, A(), A()),
              nullptr);
    EXPECT_EQ(KelYuv420ImageConstructUsingMediaFormat(&image, kelMediaFormat_M420, src.data(), 16, 16, -8, A(), A()),
              nullptr);
    // The uncropped top-down call succeeds on the same bytes, so the two refusals above come from
    // the crop and from the negative height, not from the format.
    ASSERT_NE(KelYuv420ImageConstructUsingMediaFormat(&image, kelMediaFormat_M420, src.data(), 16, 16, 8, A(), A()),
              nullptr);
    KelYuv420ImageDestruct(&image);
}

TEST_F(KelYuv420CaptureTest, CropsOnPackedRgbAndBottomUp) {
    // Gray BGRA whose value is the column (0..255) and whose alpha is the row.
    const int w = 256, h = 6;
    Bytes bgra(w * h * 4);
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) {
            KelUint8 *p = &bgra[(r * w + c) * 4];
            // Equal colour bytes make the luma depend on the column alone, so one sample tells
            // which source column was read.
            p[0] = p[1] = p[2] = static_cast<KelUint8>(c);
            p[3] = static_cast<KelUint8>(r);
        }
    // Crop x -1: centred.
    ASSERT_NE(KelYuv420ImageConstructUsingMediaFormatAndCrop(&image, kelMediaFormat_BGRA, bgra.data(), w, w, h, 128,
                                                             4, -1, 0, A(), A()),
              nullptr);
    // A centred crop starts at column (256 - 128) / 2 = 64, whose luma is (14080 >> 8) + 16 = 71.
    EXPECT_EQ(Y(0, 0), GrayLuma(64));
    KelYuv420ImageDestruct(&image);
    // Crop x 5 on BGRA: column 5.
    ASSERT_NE(KelYuv420ImageConstructUsingMediaFormatAndCrop(&image, kelMediaFormat_BGRA, bgra.data(), w, w, h, 8, 2,
                                                             5, 0, A(), A()),
              nullptr);
    // Column 5 gives luma 20, while columns 4 and 6 give 19 and 21, so a start that is off by one
    // would show.
    EXPECT_EQ(Y(0, 0), GrayLuma(5));
    KelYuv420ImageDestruct(&image);
    // Crop x 5 on YUY2: column 4 (pairs stay whole). Luma bytes hold the column.
    Bytes yuy2(16 * 2 * 2);
    // A row is 16 pixels * 2 bytes = 32 bytes. Luma sits at the even offsets, and the chroma bytes
    // between are a neutral 128.
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 16; ++c) yuy2[r * 32 + 2 * c] = static_cast<KelUint8>(c), yuy2[r * 32 + 2 * c + 1] = 128;
    ASSERT_NE(KelYuv420ImageConstructUsingMediaFormatAndCrop(&image, kelMediaFormat_YUY2, yuy2.data(), 16, 16, 2, 8,
                                                             2, 5, 0, A(), A()),
              nullptr);
    EXPECT_EQ(Y(0, 0), 4);
    // Pixel 7 of a crop that starts at column 4 is source column 11. Reading it from the second
    // row also covers the step to the next row.
    EXPECT_EQ(Y(7, 1), 11);
    KelYuv420ImageDestruct(&image);
    // Bottom-up: rows in memory are picture rows from the bottom. Gray = 40 x
    // memory row, so the picture's top row is memory row 5.
    Bytes up(8 * 6 * 4);
    for (int r = 0; r < 6; ++r)
        for (int i = 0; i < 8 * 4; ++i) up[r * 32 + i] = static_cast<KelUint8>(40 * r);
    // The negative height marks the rows as bottom-up. The crop's y still counts from the top of
    // the picture, so y 0 selects the last rows in memory.
    ASSERT_NE(KelYuv420ImageConstructUsingMediaFormatAndCrop(&image, kelMediaFormat_BGRA, up.data(), 8, 8, -6, 8, 2,
                                                             0, 0, A(), A()),
              nullptr);
    // Memory row 5 has gray 40 * 5 = 200, so luma (44000 >> 8) + 16 = 187. The next picture row is
    // memory row 4, with gray 160 and luma 153.
    EXPECT_EQ(Y(0, 0), GrayLuma(200));
    EXPECT_EQ(Y(0, 1), GrayLuma(160));
    KelYuv420ImageDestruct(&image);
    // BYR1: one byte a sample (the buffer is exactly that big).
    Bytes bayer(6 * 4, 100);
    ASSERT_NE(KelYuv420ImageConstructUsingMediaFormat(&image, kelMediaFormat_BYR1, bayer.data(), 6, 6, 4, A(), A()),
              nullptr);
    // With every sample at 100, interpolating the missing colours gives 100 as well, so even the
    // corner pixel has a known luma: (22000 >> 8) + 16 = 101.
    EXPECT_EQ(Y(5, 3), GrayLuma(100));
    KelYuv420ImageDestruct(&image);
}

TEST_F(KelYuv420CaptureTest, ImageSourcesShareOrRotate) {
    KelYuv420Image src;
    ASSERT_NE(KelYuv420ImageConstruct(&src, 16, 8, nullptr, A()), nullptr);
    // Each luma sample gets its own value, r * 16 + c, from 0 to 127, so a value identifies the
    // source position it came from.
    for (KelUint32 r = 0; r < 8; ++r)
        for (KelUint32 c = 0; c < 16; ++c)
            KelYuv420ImageGetStartPixelY(&src)[r * KelYuv420ImageGetPitchY(&src) + c] = static_cast<KelUint8>(r * 16 + c);
    // For this format the data pointer is an image record, not pixel bytes. With nothing to crop,
    // scale or turn, the new image takes a reference to the source's planes.
    ASSERT_NE(KelYuv420ImageConstructUsingMediaFormat(&image, kelMediaFormat_Yuv420Image, &src, 16, 16, 8, A(), A()),
              nullptr);
    EXPECT_EQ(KelYuv420ImageGetStartPixelY(&image), KelYuv420ImageGetStartPixelY(&src));
    EXPECT_FALSE(KelYuv420ImageIsExclusive(&src));
    KelYuv420ImageDestruct(&image);
    // A quarter turn cannot reuse the planes as they lie, and it swaps the sides: 16 x 8 becomes 8
    // x 16.
    ASSERT_NE(KelYuv420ImageConstructUsingMediaFormatCropResizeAndRotate(&image, kelMediaFormat_Yuv420Image, &src,
                                                                         16, 16, 8, 16, 8, 0, 0, 100, 0, 0, 90, A(),
                                                                         A()),
              nullptr);
    EXPECT_EQ(KelYuv420ImageGetWidth(&image), 8u);
    EXPECT_EQ(KelYuv420ImageGetHeight(&image), 16u);
    EXPECT_EQ(Y(7, 0), 0);  // source (0,0) at 90 degrees lands top right
    KelYuv420ImageDestruct(&image);
    KelYuv420ImageDestruct(&src);
}

TEST_F(KelYuv420CaptureTest, WithScaleEntryChoosesExactRatios) {
    KelYuv420Image src;
    ASSERT_NE(KelYuv420ImageConstruct(&src, 1280, 720, nullptr, A()), nullptr);
    KelVideoFrame frame;
    ASSERT_NE(KelVideoFrameConstruct(&frame, &src, 1, 1, 0, 0, A()), nullptr);
    struct Case {
        KelUint32 tw, th;
        bool ok;
    };
    // Against 1280 x 720, the first three targets are 1/4, 1/2 and 3/4 of the source. 1000 x 600
    // has different ratios for its two sides and still succeeds. The refused widths are an odd one
    // and one above the source's, and 0 x 0 asks for the source's own size.
    for (const Case &c : {Case{320, 180, true}, Case{640, 360, true}, Case{960, 540, true}, Case{1000, 600, true},
                          Case{321, 180, false}, Case{1282, 720, false}, Case{0, 0, true}}) {
        KelYuv420Image *r = KelYuv420ImageConstructFromVideoFrameWithScaleAndRotate(&image, &frame, c.tw, c.th, 0, A());
        ASSERT_EQ(r != nullptr, c.ok) << c.tw;
        // After a refusal the image holds nothing, so it is measured and destructed only on
        // success.
        if (r) {
            EXPECT_EQ(KelYuv420ImageGetWidth(&image), c.tw ? c.tw : 1280u) << c.tw;
            EXPECT_EQ(KelYuv420ImageGetHeight(&image), c.th ? c.th : 720u) << c.tw;
            KelYuv420ImageDestruct(&image);
        }
    }
    // Frame rotation 270 plus 180: a quarter turn, so the target is transposed.
    KelVideoFrameSetRotation(&frame, 270);
    // The two rotations add up to 450, which is 90 degrees modulo 360. The 320 x 180 target is
    // given before the turn, so the result is 180 x 320.
    ASSERT_NE(KelYuv420ImageConstructFromVideoFrameWithScaleAndRotate(&image, &frame, 320, 180, 180, A()), nullptr);
    EXPECT_EQ(KelYuv420ImageGetWidth(&image), 180u);
    EXPECT_EQ(KelYuv420ImageGetHeight(&image), 320u);
    KelYuv420ImageDestruct(&image);
    // Scale without a target keeps the whole scaled picture (not 0 x 0).
    KelVideoFrameSetRotation(&frame, 0);
    ASSERT_NE(KelYuv420ImageConstructFromVideoFrameEx(&image, &frame, 1280, 720, 0, 0, 50, 0, A()), nullptr);
    // At a scale of 50, 1280 x 720 becomes 640 x 360.
    EXPECT_EQ(KelYuv420ImageGetWidth(&image), 640u);
    EXPECT_EQ(KelYuv420ImageGetHeight(&image), 360u);
    KelYuv420ImageDestruct(&image);
    KelVideoFrameDestruct(&frame);
    KelYuv420ImageDestruct(&src);
}

TEST_F(KelYuv420CaptureTest, I422HalvesChroma) {
    // Height 5: chroma rows 0 and 1 averaged, row 2 from source chroma row 4.
    Bytes y(4 * 5, 7), u(2 * 5), v(2 * 5, 9);
    // The five source chroma rows hold 0, 10, 20, 30 and 40, so each output row shows which source
    // rows went into it.
    for (int r = 0; r < 5; ++r) u[r * 2] = u[r * 2 + 1] = static_cast<KelUint8>(10 * r);
    ASSERT_NE(KelYuv420ImageConstructFromI422Buffers(&image, y.data(), 4, u.data(), 2, v.data(), 2, 4, 5, A(), A()),
              nullptr);
    const KelUint8 *cu = KelYuv420ImageGetStartPixelU(&image);
    const KelInt32 p = KelYuv420ImageGetPitchU(&image);
    // The rows pair up as (0 + 10) / 2 = 5 and (20 + 30) / 2 = 25. The last row has no partner, so
    // its 40 is taken unchanged.
    EXPECT_EQ(cu[0], 5);
    EXPECT_EQ(cu[p], 25);
    EXPECT_EQ(cu[2 * p], 40);
    // Five rows need three chroma rows, which cover six luma rows. The sixth must hold picture
    // values as well, not whatever the memory contained.
    EXPECT_EQ(Y(3, 5), 7);  // luma row below the picture
    KelYuv420ImageDestruct(&image);
}

// Makes a BMP in memory: a 54-byte header followed by dataBytes zero bytes, which are black
// pixels. The arguments go into the header unchecked, so callers can describe pictures that do not
// fit their data.
Bytes Bmp(KelInt32 w, KelInt32 h, int bits, KelUint32 dataBytes) {
    Bytes b(54 + dataBytes, 0);
    // Writes a 32-bit field with its low byte first, whatever the byte order of the machine. A
    // negative size passed through the cast keeps its bit pattern.
    auto put = [&](size_t at, KelUint32 v) {
        for (int i = 0; i < 4; ++i) b[at + i] = static_cast<KelUint8>(v >> (8 * i));
    };
    b[0] = 'B', b[1] = 'M';
    put(2, static_cast<KelUint32>(b.size()));
    put(10, 54);
    put(14, 40);
    put(18, static_cast<KelUint32>(w));
    put(22, static_cast<KelUint32>(h));
    b[26] = 1;
    b[28] = static_cast<KelUint8>(bits);
    put(34, dataBytes);
    return b;
}

TEST_F(KelYuv420CaptureTest, BmpReading) {
    // 3 x 2, pitch 12: bottom row (in the file first) white, top row black.
    Bytes ok = Bmp(3, 2, 24, 24);
    // A row is 3 * 3 = 9 colour bytes padded to 12. Only the 9 bytes of the first stored row turn
    // white, and its padding stays zero.
    for (int i = 0; i < 9; ++i) ok[54 + i] = 255;
    ASSERT_NE(KelYuv420ImageConstructFromBmpBytes(&image, ok.data(), ok.size(), A(), A()), nullptr);
    EXPECT_EQ(KelYuv420ImageGetWidth(&image), 3u);
    EXPECT_EQ(Y(0, 0), 16);   // top: black
    EXPECT_EQ(Y(2, 1), 235);  // bottom: white
    KelYuv420ImageDestruct(&image);

    // In order: 32 bits a pixel, one byte too few for 2 rows of 12, zero width, negative width,
    // zero height, a width that needs 300000 bytes with 24 present, and fewer bytes than a header
    // takes.
    const Bytes bad[] = {Bmp(3, 2, 32, 24), Bmp(3, 2, 24, 23), Bmp(0, 2, 24, 24), Bmp(-3, 2, 24, 24),
                         Bmp(3, 0, 24, 24), Bmp(100000, 1, 24, 24), Bytes(20, 'B')};
    for (const Bytes &b : bad) EXPECT_EQ(KelYuv420ImageConstructFromBmpBytes(&image, b.data(), b.size(), A(), A()), nullptr);
    Bytes lying = Bmp(3, 2, 24, 24);
    // Leaves 6 bytes after the 54-byte header, while the header still announces 24.
    lying.resize(60);  // header claims more data than the file holds
    EXPECT_EQ(KelYuv420ImageConstructFromBmpBytes(&image, lying.data(), lying.size(), A(), A()), nullptr);

    char path[] = "/tmp/kelbmpXXXXXX";
    // mkstemp writes the chosen name over the X characters, so path must be a writable array and
    // names the real file from here on.
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, ok.data(), ok.size()), static_cast<ssize_t>(ok.size()));
    close(fd);
    ASSERT_NE(KelYuv420ImageConstructFromFile(&image, path, A(), A()), nullptr);
    EXPECT_EQ(Y(2, 1), 235);
    KelYuv420ImageDestruct(&image);
    unlink(path);
    EXPECT_EQ(KelYuv420ImageConstructFromFile(&image, "/nonexistent/x.bmp", A(), A()), nullptr);
}

}  // namespace

namespace {

// The semi-planar builds into caller planes, plain and mirrored, against
// libyuv's NV12/NV21 conversion (followed by its mirror), top-down and bottom-up.
TEST(KelYuv420CaptureRaw, SemiPlanarBuildsMatchLibyuv) {
    // The fixed seed makes every run use the same sizes and bytes, so a failure can be repeated.
    std::mt19937 rng(20261214);
    for (int nv21 = 0; nv21 < 2; ++nv21) {
        for (int mirror = 0; mirror < 2; ++mirror) {
            for (int sign : {1, -1}) {
                // Widths are even from 2 to 80 and heights even from 2 to 40, so the chroma planes
                // are exactly half in both directions.
                const int w = 2 * (1 + static_cast<int>(rng() % 40)), h = 2 * (1 + static_cast<int>(rng() % 20));
                SCOPED_TRACE(testing::Message() << "nv21 " << nv21 << " mirror " << mirror << " " << w << "x"
                                                << sign * h);
                // Source rows are six bytes longer than the picture, so code that stepped by the
                // width instead of the pitch would read wrong samples. An interleaved chroma row
                // is as wide as a luma row, but there are half as many.
                const int pitch = w + 6;
                Bytes ys(static_cast<size_t>(pitch * h)), c(static_cast<size_t>(pitch * h / 2));
                for (auto &b : ys) b = static_cast<KelUint8>(rng());
                for (auto &b : c) b = static_cast<KelUint8>(rng());
                Bytes y(static_cast<size_t>(w * h)), u(static_cast<size_t>(w / 2 * h / 2)), v(u.size());
                // The l buffers take libyuv's conversion and the m buffers its mirrored form,
                // since the mirror writes to separate planes.
                Bytes ly = y, lu = u, lv = v, my = y, mu = u, mv = v;
                using Fn = void (*)(KEL_SEMI_PLANAR_TO_I420_ARGS);
                const Fn fn = nv21 ? (mirror ? KelNV21ToI420WithMirror_ : KelNV21ToI420_)
                                   : (mirror ? KelNV12ToI420WithMirror_ : KelNV12ToI420_);
                fn(y.data(), w, u.data(), w / 2, v.data(), w / 2, ys.data(), c.data(), pitch,
                   static_cast<KelUint32>(w), sign * h);
                (nv21 ? libyuv::NV21ToI420 : libyuv::NV12ToI420)(ys.data(), pitch, c.data(), pitch, ly.data(), w,
                                                                 lu.data(), w / 2, lv.data(), w / 2, w, sign * h);
                if (mirror) {
                    // The height is positive here even for bottom-up input, because the conversion
                    // before it has already turned the picture over.
                    libyuv::I420Mirror(ly.data(), w, lu.data(), w / 2, lv.data(), w / 2, my.data(), w, mu.data(),
                                       w / 2, mv.data(), w / 2, w, h);
                    ly = my, lu = mu, lv = mv;
                }
                // The destination rows have no gaps, so comparing whole vectors covers every
                // sample.
                EXPECT_EQ(y, ly);
                EXPECT_EQ(u, lu);
                EXPECT_EQ(v, lv);
            }
        }
    }
}

}  // namespace

// The mirrored image constructors give what the raw-buffer builds and
// libyuv's I420 mirror give.
TEST_F(KelYuv420CaptureTest, MirroredConstructors) {
    std::mt19937 rng(7);
    const int w = 18, h = 10, pitch = 22;
    Bytes ys(pitch * h), c(pitch * h / 2);
    for (auto &b : ys) b = static_cast<KelUint8>(rng());
    for (auto &b : c) b = static_cast<KelUint8>(rng());
    // Compares row by row because the image's pitch may exceed the plane width, while the expected
    // bytes are tightly packed. A failed ASSERT leaves only the lambda, so the remaining planes
    // are still compared.
    auto planeEquals = [&](const KelUint8 *start, KelInt32 imagePitch, const Bytes &expected, int pw, int ph) {
        for (int r = 0; r < ph; ++r) {
            ASSERT_EQ(0, std::memcmp(start + static_cast<ptrdiff_t>(r) * imagePitch, &expected[r * pw], pw)) << r;
        }
    };
    for (int nv21 = 0; nv21 < 2; ++nv21) {
        Bytes y(w * h), u(w / 2 * h / 2), v(u.size());
        (nv21 ? KelNV21ToI420WithMirror_ : KelNV12ToI420WithMirror_)(y.data(), w, u.data(), w / 2, v.data(), w / 2,
                                                                     ys.data(), c.data(), pitch, w, h);
        // The constructor gets the same source as the raw conversion above but lays out its own
        // planes, so only the visible samples have to agree.
        ASSERT_NE(nullptr, (nv21 ? KelYuv420ImageConstructFromNV21WithMirror : KelYuv420ImageConstructFromNV12WithMirror)(
                               &image, ys.data(), c.data(), pitch, w, h, A(), A()));
        planeEquals(KelYuv420ImageGetStartPixelY(&image), KelYuv420ImageGetPitchY(&image), y, w, h);
        planeEquals(KelYuv420ImageGetStartPixelU(&image), KelYuv420ImageGetPitchU(&image), u, w / 2, h / 2);
        planeEquals(KelYuv420ImageGetStartPixelV(&image), KelYuv420ImageGetPitchV(&image), v, w / 2, h / 2);
        KelYuv420ImageDestruct(&image);
    }
    // The planar case reuses the luma from above and adds separate, tightly packed chroma planes
    // of 9 x 5.
    Bytes u(w / 2 * h / 2), v(u.size()), my(w * h), mu(u.size()), mv(u.size());
    for (auto &b : u) b = static_cast<KelUint8>(rng());
    for (auto &b : v) b = static_cast<KelUint8>(rng());
    libyuv::I420Mirror(ys.data(), pitch, u.data(), w / 2, v.data(), w / 2, my.data(), w, mu.data(), w / 2, mv.data(),
                       w / 2, w, h);
    ASSERT_NE(nullptr, KelYuv420ImageConstructFromI420WithMirror(&image, ys.data(), pitch, u.data(), w / 2, v.data(),
                                                                 w / 2, w, h, A(), A()));
    planeEquals(KelYuv420ImageGetStartPixelY(&image), KelYuv420ImageGetPitchY(&image), my, w, h);
    planeEquals(KelYuv420ImageGetStartPixelU(&image), KelYuv420ImageGetPitchU(&image), mu, w / 2, h / 2);
    planeEquals(KelYuv420ImageGetStartPixelV(&image), KelYuv420ImageGetPitchV(&image), mv, w / 2, h / 2);
    KelYuv420ImageDestruct(&image);
}
