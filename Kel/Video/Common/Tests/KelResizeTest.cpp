/*
 * Tests how an I420 resize picks its path and what the paths write. The choice is checked from
 * sizes alone; the bilinear path against hand-computed fixed-point weights and, with a tolerance,
 * against libyuv; and block paths byte for byte against direct calls to the block resizers. The
 * pictures are tightly packed planes that start zeroed, which the failure case relies on to see
 * that nothing was written.
 */
#include <gtest/gtest.h>
#include <libyuv.h>

#include <cmath>
#include <random>
#include <vector>

#include "Kel/Testing/KelTestAllocator.h"
#include "Kel/Video/Common/KelBlockResize.h"
#include "Kel/Video/Common/KelResize.h"

namespace {

using Bytes = std::vector<KelUint8>;

struct Picture {
    // w and h must stay declared before the planes, and u before v, since the initialisers read
    // the earlier members. Chroma halves round down: 3 x 3 luma gives 1 x 1.
    KelUint32 w, h;
    Bytes y, u, v;
    Picture(KelUint32 w_, KelUint32 h_) : w(w_), h(h_), y(w * h), u((w / 2) * (h / 2)), v(u.size()) {}
};

TEST(KelResizeTest, PathChoice) {
    struct Case {
        KelUint32 sw, sh, dw, dh;
        KelI420ResizePath path;
    };
    // An exact ratio is not enough, chroma has to fit too: 8 x 8 to 6 x 6 turns 4 x 4 chroma into
    // 3 x 3, one whole block, while 8 x 4 to 6 x 3 leaves chroma one row high and falls back to
    // bilinear.
    const Case cases[] = {
        {640, 480, 320, 240, KEL_I420_RESIZE_LOWPASS_2TO1}, {1280, 720, 640, 360, KEL_I420_RESIZE_LOWPASS_2TO1},
        {640, 480, 160, 120, KEL_I420_RESIZE_BLOCK_4TO1},   {1280, 720, 320, 180, KEL_I420_RESIZE_BLOCK_4TO1},
        {640, 480, 480, 360, KEL_I420_RESIZE_BLOCK_4TO3},   {1280, 720, 960, 540, KEL_I420_RESIZE_BLOCK_4TO3},
        {640, 480, 600, 450, KEL_I420_RESIZE_BILINEAR},     {4, 4, 2, 2, KEL_I420_RESIZE_BILINEAR},  // chroma 1x1
        {8, 8, 6, 6, KEL_I420_RESIZE_BLOCK_4TO3},   {16, 8, 12, 6, KEL_I420_RESIZE_BLOCK_4TO3},
        {8, 4, 6, 3, KEL_I420_RESIZE_BILINEAR},     // chroma 3 x 1: not whole groups of three
        {12, 12, 6, 6, KEL_I420_RESIZE_LOWPASS_2TO1}, {6, 6, 3, 3, KEL_I420_RESIZE_BILINEAR},  // chroma 1 wide
        {641, 480, 320, 240, KEL_I420_RESIZE_BILINEAR},
        {0, 480, 320, 240, KEL_I420_RESIZE_NONE},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(KelI420ResizeChoosePath(c.sw, c.sh, c.dw, c.dh), c.path) << c.sw << "x" << c.sh << "->" << c.dw;
    }
}

TEST(KelResizeTest, BilinearWeightsAndBlockPaths) {
    KelTestAllocator alloc;
    std::mt19937 rng(3);
    Picture src(640, 480), dst(600, 450);
    for (auto *p : {&src.y, &src.u, &src.v})
        for (auto &b : *p) b = static_cast<KelUint8>(rng());
    KelI420Resize(src.y.data(), 640, src.u.data(), 320, src.v.data(), 320, 640, 480, dst.y.data(), 600, dst.u.data(),
                  300, dst.v.data(), 300, 600, 450, alloc.Get());
    // Output row 1 sits at 273/256 source rows: weights 239 on row 1, 17 on row 2.
    const KelUint32 stepX = 640 * 256 / 600;
    for (KelUint32 x : {0u, 7u, 599u}) {
        const KelUint32 t = x * stepX, l = t >> 8, r = std::min(l + 1, 639u), fr = t & 255;
        const int h0 = ((256 - fr) * src.y[1 * 640 + l] + fr * src.y[1 * 640 + r] + 128) >> 8;
        const int h1 = ((256 - fr) * src.y[2 * 640 + l] + fr * src.y[2 * 640 + r] + 128) >> 8;
        // The two rows are rounded to whole samples before the vertical blend; one rounding at the
        // end could differ by one.
        EXPECT_EQ(dst.y[600 + x], (h0 * 239 + h1 * 17 + 128) >> 8) << x;
    }
    EXPECT_EQ(alloc.BlocksLive(), 0u);

    // Enlarging 2x2 to 4x4 from exactly sized planes reads nothing beyond them.
    Bytes y2 = {10, 20, 30, 40};
    // Allocations of exactly 4, 1 and 1 bytes let a memory checker catch a read past the end of a
    // plane.
    auto *yh = new KelUint8[4], *uh = new KelUint8[1], *vh = new KelUint8[1];
    std::copy(y2.begin(), y2.end(), yh);
    uh[0] = 90;
    vh[0] = 100;
    Picture big(4, 4);
    KelI420Resize(yh, 2, uh, 1, vh, 1, 2, 2, big.y.data(), 4, big.u.data(), 2, big.v.data(), 2, 4, 4, alloc.Get());
    EXPECT_EQ(big.y[0], 10);
    EXPECT_EQ(big.u, Bytes(4, 90));
    delete[] yh;
    delete[] uh;
    delete[] vh;

    // Block paths write what the block resizers write.
    Picture half(320, 240);
    KelI420Resize(src.y.data(), 640, src.u.data(), 320, src.v.data(), 320, 640, 480, half.y.data(), 320,
                  half.u.data(), 160, half.v.data(), 160, 320, 240, alloc.Get());
    Bytes ref(320 * 240);
    KelLpfResizeBlk4To1_C_(src.y.data(), 640, ref.data(), 320, 320, 240, false, false);
    EXPECT_EQ(half.y, ref);
    Picture three(480, 360);
    KelI420Resize(src.y.data(), 640, src.u.data(), 320, src.v.data(), 320, 640, 480, three.y.data(), 480,
                  three.u.data(), 240, three.v.data(), 240, 480, 360, alloc.Get());
    // Chroma goes from 320 x 240 to 240 x 180, each 4 x 4 block giving 3 x 3 outputs, so U
    // exercises the same 4:3 ratio as luma.
    Bytes ref3(240 * 180);
    KelResizeBlk16To9_C_(src.u.data(), 320, ref3.data(), 240, 240, 180);
    EXPECT_EQ(three.u, ref3);
    // No scratch memory: nothing written.
    alloc.FailNth(1, true);
    Picture quarter(160, 120);
    KelI420Resize(src.y.data(), 640, src.u.data(), 320, src.v.data(), 320, 640, 480, quarter.y.data(), 160,
                  quarter.u.data(), 80, quarter.v.data(), 80, 160, 120, alloc.Get());
    EXPECT_EQ(quarter.y, Bytes(160 * 120, 0));
    alloc.FailNone();
}

// libyuv's bilinear scaler as a tolerance oracle on a smooth picture.
TEST(KelResizeTest, CloseToLibyuvBilinear) {
    KelTestAllocator alloc;
    Picture src(640, 480), a(600, 450), b(600, 450);
    for (KelUint32 r = 0; r < 480; ++r)
        for (KelUint32 c = 0; c < 640; ++c)
            src.y[r * 640 + c] = static_cast<KelUint8>(128 + 100 * std::sin(c / 40.0) * std::cos(r / 30.0));
    for (size_t i = 0; i < src.u.size(); ++i) src.u[i] = src.v[i] = static_cast<KelUint8>(i % 200);
    KelI420Resize(src.y.data(), 640, src.u.data(), 320, src.v.data(), 320, 640, 480, a.y.data(), 600, a.u.data(), 300,
                  a.v.data(), 300, 600, 450, alloc.Get());
    libyuv::I420Scale(src.y.data(), 640, src.u.data(), 320, src.v.data(), 320, 640, 480, b.y.data(), 600, b.u.data(),
                      300, b.v.data(), 300, 600, 450, libyuv::kFilterBilinear);
    double se = 0;
    for (size_t i = 0; i < a.y.size(); ++i) se += (a.y[i] - b.y[i]) * (a.y[i] - b.y[i]);
    // The floor of 1e-9 keeps identical planes from dividing by zero. Above 30 dB means a mean
    // squared error under about 65, roughly 8 levels.
    const double psnr = 10 * std::log10(255.0 * 255.0 / std::max(se / a.y.size(), 1e-9));
    EXPECT_GT(psnr, 30.0);
}

}  // namespace
