/*
 * Converts packed four-byte pixels to I420 planes and back in portable scalar code. The generated
 * _C_ functions bind a pixel layout and a set of coefficients to Forward or Inverse, which prepare
 * the arguments and hand the pixel work to the block routines in kelcolor. The general BGRA
 * inverse takes its matrix at run time and computes its pixels here. In the inverse direction a
 * nonzero dither makes each call draw random start positions for the dither sequence, so repeated
 * calls on the same input can differ.
 */
#include "Kel/Video/Common/KelColorConvert.h"

#include <algorithm>

#include "Kel/Os/KelRandom.h"
#include "Kel/Video/Common/KelColorConvertInternal.h"

namespace {

// A fixed normal-like sequence: a linear congruential generator, the sum of
// twelve uniform draws (deviation 1) scaled by 4, rounded and clamped to
// -16..15, behind the sequence's fixed start.
constexpr std::array<KelInt16, kKelDitherTableSize + 16> MakeDitherTable() {
    std::array<KelInt16, kKelDitherTableSize + 16> t{};
    constexpr KelInt16 head[16] = {-2, -1, 1, -2, -6, -4, 0, 2, 2, 2, -5, -5, 1, 3, -1, 0};
    KelUint32 state = 0x2545F491u;
    for (size_t i = 0; i < kKelDitherTableSize; ++i) {
        // The fixed entries do not advance the generator, so entry 16 uses the first twelve draws
        // after the seed.
        if (i < 16) {
            t[i] = head[i];
            continue;
        }
        KelInt64 sum = 0;
        for (int k = 0; k < 12; ++k) {
            // Unsigned wraparound supplies the modulus 2^32. Each draw is the upper 16 bits,
            // 0..65535.
            state = state * 1664525u + 1013904223u;
            sum += state >> 16;
        }
        // (sum / 65536 - 6) * 4, rounded to nearest.
        const KelInt64 scaled = (sum - 6 * 65536) * 4;
        // Halves round away from zero, and the negative branch mirrors the positive one because
        // integer division truncates. A sum 8192 above 6 * 65536 gives scaled 32768 and v = 1; one
        // 8192 below gives -1.
        KelInt64 v = scaled >= 0 ? (scaled + 32768) / 65536 : -((-scaled + 32768) / 65536);
        // Twelve draws can reach nearly 24 in either direction, so the clamp does take effect.
        v = std::clamp<KelInt64>(v, -16, 15);
        t[i] = static_cast<KelInt16>(v);
    }
    // The first 16 entries are repeated past the end, so a run of 16 entries that starts anywhere
    // in the table can be read without wrapping.
    for (size_t i = 0; i < 16; ++i) t[kKelDitherTableSize + i] = t[i];
    return t;
}

// A negative height means the source rows are stored bottom-up. The conversion then starts at the
// last stored row and walks back: height -4 with pitch 64 moves src by 192 and makes the pitch
// -64. The planes are addressed the same way in both cases.
void Forward(const kelcolor::Layout &l, const KelColorMatrix &m, KelUint8 *dstY, KelInt32 yp, KelUint8 *dstU,
             KelInt32 up, KelUint8 *dstV, KelInt32 vp, const KelUint8 *src, KelInt32 sp, KelUint32 w, KelInt32 height) {
    KelUint32 h = static_cast<KelUint32>(height);
    if (height < 0) {
        // Negating in unsigned arithmetic stays defined even for the smallest 32-bit integer.
        h = 0u - static_cast<KelUint32>(height);
        // This must come before the pitch changes sign, since the offset uses the original pitch.
        src += static_cast<ptrdiff_t>(h - 1) * sp;
        sp = -sp;
    }
    // The block counts round up, so an odd last column or row still gets a chroma sample: width 5
    // gives 3 blocks.
    kelcolor::ForwardBlocks(l, m, dstY, yp, dstU, up, dstV, vp, src, sp, w, h, 0, (w + 1) / 2, 0, (h + 1) / 2);
}

// Here the block count rounds down, unlike in Forward, and InverseFillOdd runs afterwards with the
// full size to deal with an odd last column or row. With dither 0 no random bytes are drawn.
void Inverse(const kelcolor::Layout &l, const kelcolor::Inverse &k, KEL_I420_TO_RGB_ARGS) {
    const kelcolor::DitherStart d = dither != 0 ? kelcolor::DrawDitherStart() : kelcolor::DitherStart{0, 0, 0};
    kelcolor::InverseBlocks(l, k, srcY, srcYPitch, srcU, srcUPitch, srcV, srcVPitch, dst, dstPitch, width, height, 0,
                            width / 2, dither, d);
    kelcolor::InverseFillOdd(dst, dstPitch, width, height);
}

}  // namespace

// constinit makes the compiler reject the table unless it is built at compile time, so it is ready
// before any dynamic initialiser runs.
alignas(16) constinit const std::array<KelInt16, kKelDitherTableSize + 16> KelTblDitherStd4 = MakeDitherTable();

namespace kelcolor {

DitherStart DrawDitherStart() {
    // A failed draw keeps zero start words: any start index serves.
    KelUint32 r[3] = {0, 0, 0};
    for (KelUint32 &word : r) {
        (void)KelRandomGetBytes(&word, sizeof word);
    }
    // The luma start is masked to a multiple of eight between 0 and 16376; the chroma starts may
    // be any index up to 16383.
    return DitherStart{r[0] & 0x3FF8u, r[1] & 0x3FFFu, r[2] & 0x3FFFu};
}

}  // namespace kelcolor

// The parameter-list macro supplies the names used in the body, so the two must be changed
// together.
#define KEL_DEFINE_FORWARD(stem, layout, matrix)                                                                   \
    void stem##_C_(KEL_RGB_TO_I420_ARGS) {                                                                         \
        Forward(layout, matrix, dstY, dstYPitch, dstU, dstUPitch, dstV, dstVPitch, src, srcPitch, width, height); \
    }
KEL_DEFINE_FORWARD(KelRGBAToI420, kelcolor::kRGBA, kelcolor::kForward601)
KEL_DEFINE_FORWARD(KelBGRAToI420, kelcolor::kBGRA, kelcolor::kForward601)
KEL_DEFINE_FORWARD(KelBGRAToI420UsingBT709, kelcolor::kBGRA, kelcolor::kForward709)
KEL_DEFINE_FORWARD(KelARGBToI420, kelcolor::kARGB, kelcolor::kForward601)
KEL_DEFINE_FORWARD(KelABGRToI420, kelcolor::kABGR, kelcolor::kForward601)
#undef KEL_DEFINE_FORWARD

#define KEL_DEFINE_INVERSE(stem, layout, constants)                                                                  \
    void stem##_C_(KEL_I420_TO_RGB_ARGS) {                                                                           \
        Inverse(layout, constants, srcY, srcYPitch, srcU, srcUPitch, srcV, srcVPitch, dst, dstPitch, width, height, \
                dither);                                                                                             \
    }
KEL_DEFINE_INVERSE(KelI420ToRGBA, kelcolor::kRGBA, kelcolor::kInverse601)
KEL_DEFINE_INVERSE(KelI420ToBGRA, kelcolor::kBGRA, kelcolor::kInverse601)
KEL_DEFINE_INVERSE(KelI420ToBGRAUsingBT709, kelcolor::kBGRA, kelcolor::kInverse709)
KEL_DEFINE_INVERSE(KelI420ToARGB, kelcolor::kARGB, kelcolor::kInverse601)
KEL_DEFINE_INVERSE(KelI420ToABGR, kelcolor::kABGR, kelcolor::kInverse601)
#undef KEL_DEFINE_INVERSE

void KelBGRAToI420General_C_(KEL_RGB_TO_I420_ARGS, const KelColorMatrix *matrix) {
    Forward(kelcolor::kBGRA, *matrix, dstY, dstYPitch, dstU, dstUPitch, dstV, dstVPitch, src, srcPitch, width, height);
}

// Inverse conversion with a caller's matrix, which must not be null. Row k holds a luma
// coefficient and the two chroma coefficients of one colour, scaled by 256. Each 2x2 block
// computes its chroma terms once and adds them to four luma values.
void KelI420ToBGRAGeneral_C_(const KelUint8 *srcY, KelInt32 srcYPitch, const KelUint8 *srcU, KelInt32 srcUPitch,
                             const KelUint8 *srcV, KelInt32 srcVPitch, KelUint8 *dst, KelInt32 dstPitch,
                             KelUint32 width, KelUint32 height, const KelColorMatrix *matrix, KelInt32 dither) {
    const KelInt32 *m = matrix->m;
    const kelcolor::DitherStart d = dither != 0 ? kelcolor::DrawDitherStart() : kelcolor::DitherStart{0, 0, 0};
    // Luma dither rows are spaced by the width rounded up to eight, 16 for width 13. As the start
    // is also a multiple of eight, so is the start index of every row.
    const KelUint32 a = (width + 7) & ~7u, n = width / 2;
    // Out-of-range sums are clamped arithmetically (64-bit) rather than looked up.
    auto clamp = [](KelInt64 value) { return static_cast<KelUint8>(std::clamp<KelInt64>(value, 0, 255)); };
    // The shift rounds negative values down, where a division would round them towards zero: -3968
    // >> 8 is -16, but -3968 / 256 is -15.
    auto floorDiv256 = [](KelInt64 value) { return value >> 8; };
    for (KelUint32 cy = 0; cy < height / 2; ++cy) {
        for (KelUint32 cx = 0; cx < width / 2; ++cx) {
            int u = srcU[static_cast<ptrdiff_t>(cy) * srcUPitch + cx];
            int v = srcV[static_cast<ptrdiff_t>(cy) * srcVPitch + cx];
            if (dither != 0) {
                u = kelcolor::DitherChroma(u, d.iU + cy * n + cx, dither);
                v = kelcolor::DitherChroma(v, d.iV + cy * n + cx, dither);
            }
            KelInt64 t[3];
            for (int k = 0; k < 3; ++k) {
                // The luma offset of 16 and the rounding 128 are folded in here, once a block.
                // With a luma coefficient of 256 and neutral chroma, t is (-4096 + 128) >> 8 =
                // -16, so luma 100 comes out as 84.
                t[k] = floorDiv256(static_cast<KelInt64>(m[3 * k + 1]) * (u - 128) +
                                   static_cast<KelInt64>(m[3 * k + 2]) * (v - 128) - 16 * static_cast<KelInt64>(m[3 * k]) +
                                   128);
            }
            for (KelUint32 dy = 0; dy < 2; ++dy) {
                const KelUint32 y = 2 * cy + dy;
                for (KelUint32 dx = 0; dx < 2; ++dx) {
                    const KelUint32 x = 2 * cx + dx;
                    int luma = srcY[static_cast<ptrdiff_t>(y) * srcYPitch + x];
                    if (dither != 0) luma = kelcolor::DitherLuma(luma, d.iY + y * a + x, dither);
                    // The luma factor is m[0] for all three colours, while the offset above uses
                    // each row's own first entry, so the two agree when the rows share that entry.
                    const KelInt64 yy = floorDiv256(static_cast<KelInt64>(m[0]) * luma);
                    KelUint8 *p = dst + static_cast<ptrdiff_t>(y) * dstPitch + 4 * x;
                    // The matrix rows run red, green, blue, but the bytes in memory run blue,
                    // green, red, alpha, hence the reversed index.
                    p[0] = clamp(yy + t[2]);
                    p[1] = clamp(yy + t[1]);
                    p[2] = clamp(yy + t[0]);
                    p[3] = 255;
                }
            }
        }
    }
    kelcolor::InverseFillOdd(dst, dstPitch, width, height);
}
