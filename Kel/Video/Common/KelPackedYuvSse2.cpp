// SSE2 packed-format conversions: 32 pixels of a row pair a step for packed
// 4:2:2 input, 16 for 24-bit RGB and yuv2, 16 chroma pairs a step for M420,
// 16 pixels of each row a step for packed output (dithered too), rotation in
// tiles; everything else by the shared scalar rule, so the bytes equal the
// portable variants'.
#include <emmintrin.h>

#include <algorithm>
#include <cstring>

#include "Kel/Video/Common/KelPackedYuv.h"
#include "Kel/Video/Common/KelPackedYuvInternal.h"
#include "Kel/Video/Common/KelPlanar.h"
#include "Kel/Video/Common/KelVideoKernelsInternal.h"

using namespace kelpacked;

namespace {

using kelvideokernels::Load16;
using kelvideokernels::Store16;

// Luma bytes (even or odd positions) and chroma bytes of 16 pixels.
template <bool lumaFirst>
inline void Split(__m128i a, __m128i b, __m128i &luma, __m128i &chroma) {
    // The low byte of each 16-bit lane comes from the even address, so the mask keeps even bytes
    // and the shift by 8 keeps odd ones. Both leave lanes of 0..255, which the saturating pack
    // passes unchanged. An arithmetic shift would make bytes from 128 up negative, and the pack
    // would turn them into 0.
    const __m128i mask = _mm_set1_epi16(0x00FF);
    if (lumaFirst) {
        luma = _mm_packus_epi16(_mm_and_si128(a, mask), _mm_and_si128(b, mask));
        // The chroma bytes stay in U V U V order, so callers can average two rows first and part U
        // from V afterwards.
        chroma = _mm_packus_epi16(_mm_srli_epi16(a, 8), _mm_srli_epi16(b, 8));
    } else {
        luma = _mm_packus_epi16(_mm_srli_epi16(a, 8), _mm_srli_epi16(b, 8));
        chroma = _mm_packus_epi16(_mm_and_si128(a, mask), _mm_and_si128(b, mask));
    }
}

// lumaFirst must agree with o: the vector part goes by lumaFirst alone and the two scalar calls at
// the end by o alone. The vector part also takes U to come before V.
template <bool lumaFirst>
void Packed422(const Order &o, KEL_TO_I420_ARGS) {
    // For a negative height src now points at the last stored row and the pitch is negated, so the
    // code below walks from top to bottom. Use h from here on, since height keeps its sign.
    const KelUint32 h = Orient(src, srcPitch, height);
    KelUint32 done = 0;
    if (h >= 2 && width >= 32) {
        // A step takes 16 pairs, 64 source bytes of each row. For width 50 there are 25 pairs:
        // steps is 1, done becomes 16, and pairs 16 to 24 are left to Packed422Rows.
        const KelUint32 steps = (width / 2) / 16;
        const __m128i mask = _mm_set1_epi16(0x00FF);
        for (KelUint32 i = 0; i < h / 2; ++i) {
            const KelUint8 *r0 = src + Off(2 * i, srcPitch), *r1 = r0 + srcPitch;
            KelUint8 *y0 = dstY + Off(2 * i, dstYPitch), *y1 = y0 + dstYPitch;
            KelUint8 *u = dstU + Off(i, dstUPitch), *v = dstV + Off(i, dstVPitch);
            for (KelUint32 k = 0; k < steps; ++k) {
                __m128i c0[2], c1[2];
                for (int half = 0; half < 2; ++half) {
                    const KelUint8 *a = r0 + 64 * k + 32 * half, *b = r1 + 64 * k + 32 * half;
                    __m128i la, lb;
                    Split<lumaFirst>(Load16(a), Load16(a + 16), la, c0[half]);
                    Split<lumaFirst>(Load16(b), Load16(b + 16), lb, c1[half]);
                    Store16(y0 + 32 * k + 16 * half, la);
                    Store16(y1 + 32 * k + 16 * half, lb);
                }
                // c holds U V U V ... of 8 pairs; the row average rounds up.
                const __m128i m0 = _mm_avg_epu8(c0[0], c1[0]), m1 = _mm_avg_epu8(c0[1], c1[1]);
                Store16(u + 16 * k, _mm_packus_epi16(_mm_and_si128(m0, mask), _mm_and_si128(m1, mask)));
                Store16(v + 16 * k, _mm_packus_epi16(_mm_srli_epi16(m0, 8), _mm_srli_epi16(m1, 8)));
            }
        }
        done = 16 * steps;
    }
    Packed422Rows(o, dstY, dstYPitch, dstU, dstUPitch, dstV, dstVPitch, src, srcPitch, width, h, done);
    // The loops above cover h / 2 row pairs and never reach an odd last row, so this call converts
    // it from pair 0; for an even h it returns at once. It stores luma in row h too, so dstY then
    // needs room for h + 1 rows.
    Packed422OddRow(o, dstY, dstYPitch, dstU, dstUPitch, dstV, dstVPitch, src, srcPitch, width, h);
}

// Channel bytes 0, 1, 2 of 16 three-byte pixels (48 bytes): four rounds of
// interleaving with the upper halves sort the bytes by position mod 3.
inline void Deinterleave3(const KelUint8 *p, __m128i &c0, __m128i &c1, __m128i &c2) {
    // One round is a perfect shuffle of the 48 bytes: byte p moves to 2p mod 47, and byte 47
    // stays. Four rounds move it to 16p mod 47, and as 3 * 16 mod 47 is 1, slot q ends up with
    // byte 3q mod 47. Slots 0 to 15 hold bytes 0, 3 ... 45, slot 16 holds byte 1 and slot 32 byte
    // 2. Another number of rounds would not sort the channels.
    __m128i a = Load16(p), b = Load16(p + 16), c = Load16(p + 32);
    for (int round = 0; round < 4; ++round) {
        const __m128i na = _mm_unpacklo_epi8(a, _mm_unpackhi_epi64(b, b));
        const __m128i nb = _mm_unpacklo_epi8(_mm_unpackhi_epi64(a, a), c);
        const __m128i nc = _mm_unpacklo_epi8(b, _mm_unpackhi_epi64(c, c));
        // The old registers are replaced only now because each of them feeds two of the new ones.
        a = na, b = nb, c = nc;
    }
    c0 = a, c1 = b, c2 = c;
}

// Keeps the low 16 bits of each product, which are the same for signed and unsigned lanes. The
// caller must see to it that the full sum fits the kind of lane it then shifts.
inline __m128i Mul(__m128i v, short w) { return _mm_mullo_epi16(v, _mm_set1_epi16(w)); }

// Sixteen pixels of one row: luma stored, the per-pixel chroma terms
// ((weights . rgb) >> 8, floor) returned in 16-bit lanes, pixels 0-7 and 8-15.
struct ChromaTerms {
    __m128i uLo, uHi, vLo, vHi;
};
inline ChromaTerms Rgb24Row(const KelUint8 *p, int ri, int bi, KelUint8 *luma) {
    __m128i c[3];
    Deinterleave3(p, c[0], c[1], c[2]);
    const __m128i zero = _mm_setzero_si128();
    // ri and bi are the byte positions of red and blue in a pixel; green is at 1 in both layouts.
    const __m128i r8 = c[ri], g8 = c[1], b8 = c[bi];
    ChromaTerms t;
    __m128i y[2];
    for (int half = 0; half < 2; ++half) {
        const __m128i r = half ? _mm_unpackhi_epi8(r8, zero) : _mm_unpacklo_epi8(r8, zero);
        const __m128i g = half ? _mm_unpackhi_epi8(g8, zero) : _mm_unpacklo_epi8(g8, zero);
        const __m128i b = half ? _mm_unpackhi_epi8(b8, zero) : _mm_unpacklo_epi8(b8, zero);
        // Luma sums reach 56,100: unsigned 16-bit.
        y[half] = _mm_add_epi16(_mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(Mul(r, 66), Mul(g, 129)), Mul(b, 25)), 8),
                                _mm_set1_epi16(16));
        // Chroma terms stay within +-28,560 at every partial sum.
        const __m128i u = _mm_srai_epi16(_mm_add_epi16(_mm_sub_epi16(Mul(b, 112), Mul(g, 74)), Mul(r, -38)), 8);
        // The weights of each chroma term add up to 0, so grey gives 0. The arithmetic shift
        // rounds down: pure red gives 28,560 >> 8 = 111 for V, while cyan gives -28,560 >> 8 =
        // -112.
        const __m128i v = _mm_srai_epi16(_mm_add_epi16(_mm_sub_epi16(Mul(r, 112), Mul(g, 94)), Mul(b, -18)), 8);
        (half ? t.uHi : t.uLo) = u;
        (half ? t.vHi : t.vLo) = v;
    }
    // White gives 56,100 >> 8 = 219, plus 16 is 235, so the pack never clamps luma. The shift has
    // to be the logical one, as sums above 32,767 would otherwise count as negative.
    Store16(luma, _mm_packus_epi16(y[0], y[1]));
    return t;
}

// Eight chroma samples: clamp((sum of the four terms of a 2x2 block + 514) >> 2).
inline void StoreChroma8(KelUint8 *out, __m128i row0Lo, __m128i row0Hi, __m128i row1Lo, __m128i row1Hi) {
    const __m128i ones = _mm_set1_epi16(1);
    // The rows are added first, so multiplying by one and adding neighbours gives the sum of a
    // whole 2x2 block in each 32-bit lane.
    const __m128i lo = _mm_madd_epi16(_mm_add_epi16(row0Lo, row1Lo), ones);
    const __m128i hi = _mm_madd_epi16(_mm_add_epi16(row0Hi, row1Hi), ones);
    // 514 is 4 * 128 for the chroma offset plus 2 for rounding. Four terms of 0 give 514 >> 2 =
    // 128, four of -112 give 66 >> 2 = 16, and four of 111 give 958 >> 2 = 239.
    const __m128i sum = _mm_srai_epi16(_mm_add_epi16(_mm_packs_epi32(lo, hi), _mm_set1_epi16(514)), 2);
    _mm_storel_epi64(reinterpret_cast<__m128i *>(out), _mm_packus_epi16(sum, sum));
}

void Rgb24(int ri, int bi, KEL_TO_I420_ARGS) {
    const KelUint32 h = Orient(src, srcPitch, height);
    const KelUint32 steps = width / 16;
    for (KelUint32 i = 0; i < h / 2; ++i) {
        const KelUint8 *r0 = src + Off(2 * i, srcPitch), *r1 = r0 + srcPitch;
        KelUint8 *y0 = dstY + Off(2 * i, dstYPitch), *y1 = y0 + dstYPitch;
        KelUint8 *u = dstU + Off(i, dstUPitch), *v = dstV + Off(i, dstVPitch);
        // A step loads exactly the 48 bytes of its 16 pixels, so no load runs past the pixels of
        // the row.
        for (KelUint32 k = 0; k < steps; ++k) {
            const ChromaTerms a = Rgb24Row(r0 + 48 * k, ri, bi, y0 + 16 * k);
            const ChromaTerms b = Rgb24Row(r1 + 48 * k, ri, bi, y1 + 16 * k);
            StoreChroma8(u + 8 * k, a.uLo, a.uHi, b.uLo, b.uHi);
            StoreChroma8(v + 8 * k, a.vLo, a.vHi, b.vLo, b.vHi);
        }
    }
    // The rest of each row pair, odd columns and rows: the shared rule on the
    // oriented rows.
    Rgb24ToI420(ri, 1, bi, dstY, dstYPitch, dstU, dstUPitch, dstV, dstVPitch, src, srcPitch, width,
                static_cast<KelInt32>(h), h >= 2 ? 8 * steps : 0);
}

// yuv2: sixteen pixels of a row pair a step; luma (y * 220 >> 8) + 16,
// chroma (signed c * 113 >> 7) + 128 averaged over the two rows.
void Yuv2(KEL_TO_I420_ARGS) {
    const KelUint32 h = Orient(src, srcPitch, height);
    const KelUint32 steps = width / 16;
    const __m128i zero = _mm_setzero_si128(), mask = _mm_set1_epi16(0x00FF);
    auto luma = [&](__m128i l) {
        auto half = [](__m128i v) {
            // 255 * 220 = 56,100 still fits an unsigned lane and gives 219 + 16 = 235; 0 gives 16.
            return _mm_add_epi16(_mm_srli_epi16(_mm_mullo_epi16(v, _mm_set1_epi16(220)), 8), _mm_set1_epi16(16));
        };
        return _mm_packus_epi16(half(_mm_unpacklo_epi8(l, zero)), half(_mm_unpackhi_epi8(l, zero)));
    };
    auto chroma = [](__m128i c) {
        auto half = [](__m128i v) {  // v: signed bytes widened into the high half of each lane
            // The first shift sign-extends the byte. 127 gives 14,351 >> 7 = 112, plus 128 is 240;
            // -128 gives -14,464 >> 7 = -113, plus 128 is 15. Both fit a byte.
            return _mm_add_epi16(_mm_srai_epi16(_mm_mullo_epi16(_mm_srai_epi16(v, 8), _mm_set1_epi16(113)), 7),
                                 _mm_set1_epi16(128));
        };
        return _mm_packus_epi16(half(_mm_unpacklo_epi8(c, c)), half(_mm_unpackhi_epi8(c, c)));
    };
    // Rounding h up makes an odd last row a pair of its own, so this loop covers that row too and
    // the scalar call below can start at 8 * steps for any h. Below 16 pixels of width the scalar
    // call does everything.
    for (KelUint32 i = 0; i < (h + 1) / 2 && steps > 0; ++i) {
        const KelUint8 *r0 = src + Off(2 * i, srcPitch);
        // An odd last row is paired with itself, since there is no source row below it. Averaging
        // equal chroma changes nothing, and its luma is stored a second time in row h, for which
        // dstY needs room.
        const KelUint8 *r1 = 2 * i + 1 < h ? r0 + srcPitch : r0;
        KelUint8 *y0 = dstY + Off(2 * i, dstYPitch), *y1 = y0 + dstYPitch;
        KelUint8 *u = dstU + Off(i, dstUPitch), *v = dstV + Off(i, dstVPitch);
        for (KelUint32 k = 0; k < steps; ++k) {
            __m128i la, ca, lb, cb;
            Split<true>(Load16(r0 + 32 * k), Load16(r0 + 32 * k + 16), la, ca);
            Split<true>(Load16(r1 + 32 * k), Load16(r1 + 32 * k + 16), lb, cb);
            Store16(y0 + 16 * k, luma(la));
            Store16(y1 + 16 * k, luma(lb));
            // The average works on unsigned bytes, so it must follow the mapping to offset 128; on
            // the signed input it would misread negative chroma.
            const __m128i m = _mm_avg_epu8(chroma(ca), chroma(cb));  // U V U V ... of 8 pairs
            const __m128i uv = _mm_packus_epi16(_mm_and_si128(m, mask), _mm_srli_epi16(m, 8));
            _mm_storel_epi64(reinterpret_cast<__m128i *>(u + 8 * k), uv);
            _mm_storel_epi64(reinterpret_cast<__m128i *>(v + 8 * k), _mm_unpackhi_epi64(uv, uv));
        }
    }
    // Passes the oriented src with a positive height, so the rows are not turned over again.
    Yuv2ToI420(dstY, dstYPitch, dstU, dstUPitch, dstV, dstVPitch, src, srcPitch, width, static_cast<KelInt32>(h),
               8 * steps);
}

// Rotated packed 4:2:2: tiles of 64 x 16 pixels converted upright into a
// small buffer, then rotated into place. The converted picture is the same
// as the portable rule's (odd last column dropped, odd last row repeated).
template <bool lumaFirst>
void Packed422Rotation(const Order &o, KEL_TO_I420_ROTATION_ARGS) {
    // This has to come before Orient: Packed422 orients the source itself, and doing both would
    // flip a bottom-up picture twice.
    if (angle == 0) {
        Packed422<lumaFirst>(o, dstY, dstYPitch, dstU, dstUPitch, dstV, dstVPitch, src, srcPitch, width, height);
        return;
    }
    // From here on the angle is 90, 180 or 270, which corner and KelPlanarRotation_SSE2_ both rely
    // on; 45 or 360 becomes 270.
    if (angle != 90 && angle != 180) angle = 270;
    const KelUint32 h = Orient(src, srcPitch, height);
    // A 641 x 479 source counts as 640 x 480: the odd column is dropped and the last row repeated.
    const KelUint32 wc = width & ~1u, hc = h + (h & 1);
    constexpr KelUint32 kTw = 64, kTh = 16;
    // Tile sizes are even, so no pixel pair or row pair is cut at a tile edge. An odd sh occurs
    // only in the last row of tiles and is at most 15, so the repeated luma row still fits in ty.
    alignas(16) KelUint8 ty[kTw * kTh], tu[kTw / 2 * kTh / 2], tv[kTw / 2 * kTh / 2];
    for (KelUint32 y0 = 0; y0 < h; y0 += kTh) {
        const KelUint32 sh = std::min(kTh, h - y0), shc = sh + (sh & 1);
        for (KelUint32 x0 = 0; x0 < wc; x0 += kTw) {
            const KelUint32 sw = std::min(kTw, wc - x0);
            Packed422<lumaFirst>(o, ty, kTw, tu, kTw / 2, tv, kTw / 2, src + Off(y0, srcPitch) + 2 * x0, srcPitch, sw,
                                 static_cast<KelInt32>(sh));
            // Top-left corner of the rotated tile in a picture of pw x ph
            // whose tile (bx, by) is bw x bh.
            auto corner = [&](KelUint32 bx, KelUint32 by, KelUint32 bw, KelUint32 bh, KelUint32 pw, KelUint32 ph,
                              KelUint32 &cx, KelUint32 &cy) {
                // In a 640 x 480 picture the 64 x 16 tile at (64, 16) lands at (448, 64) for 90,
                // (512, 448) for 180 and (16, 512) for 270. Tiles lie inside the picture, so the
                // unsigned differences cannot wrap.
                if (angle == 90) {
                    cx = ph - by - bh, cy = bx;
                } else if (angle == 180) {
                    cx = pw - bx - bw, cy = ph - by - bh;
                } else {
                    cx = by, cy = pw - bx - bw;
                }
            };
            KelUint32 cx, cy;
            corner(x0, y0, sw, shc, wc, hc, cx, cy);
            KelPlanarRotation_SSE2_(ty, kTw, dstY + Off(cy, dstYPitch) + cx, dstYPitch, sw, shc, angle);
            // All six sizes and positions are even, so halving is exact: the tile above has its
            // chroma at (224, 32) for 90 degrees.
            corner(x0 / 2, y0 / 2, sw / 2, shc / 2, wc / 2, hc / 2, cx, cy);
            KelPlanarRotation_SSE2_(tu, kTw / 2, dstU + Off(cy, dstUPitch) + cx, dstUPitch, sw / 2, shc / 2, angle);
            KelPlanarRotation_SSE2_(tv, kTw / 2, dstV + Off(cy, dstVPitch) + cx, dstVPitch, sw / 2, shc / 2, angle);
        }
    }
}

}  // namespace

void KelYUY2ToI420_SSE2_(KEL_TO_I420_ARGS) {
    Packed422<true>(kYuy2, dstY, dstYPitch, dstU, dstUPitch, dstV, dstVPitch, src, srcPitch, width, height);
}
void KelUYVYToI420_SSE2_(KEL_TO_I420_ARGS) {
    Packed422<false>(kUyvy, dstY, dstYPitch, dstU, dstUPitch, dstV, dstVPitch, src, srcPitch, width, height);
}

void KelM420ToI420_SSE2_(KEL_TO_I420_ARGS) {
    if (height < 0) return;
    const KelUint32 groups = static_cast<KelUint32>(height) / 2;
    const KelUint32 steps = (width / 2) / 16;
    const __m128i mask = _mm_set1_epi16(0x00FF);
    for (KelUint32 i = 0; i < groups; ++i) {
        // Inside a group the three rows follow each other width bytes apart without padding;
        // srcPitch leads from group to group.
        const KelUint8 *g = src + Off(i, srcPitch);
        std::memcpy(dstY + Off(2 * i, dstYPitch), g, width);
        std::memcpy(dstY + Off(2 * i + 1, dstYPitch), g + width, width);
        const KelUint8 *c = g + 2 * static_cast<size_t>(width);
        for (KelUint32 k = 0; k < steps; ++k) {
            const __m128i a = Load16(c + 32 * k), b = Load16(c + 32 * k + 16);
            Store16(dstU + Off(i, dstUPitch) + 16 * k, _mm_packus_epi16(_mm_and_si128(a, mask), _mm_and_si128(b, mask)));
            Store16(dstV + Off(i, dstVPitch) + 16 * k, _mm_packus_epi16(_mm_srli_epi16(a, 8), _mm_srli_epi16(b, 8)));
        }
    }
    M420Rows(dstY, dstYPitch, dstU, dstUPitch, dstV, dstVPitch, src, srcPitch, width, groups, 16 * steps);
}

void KelYuv2ToI420_SSE2_(KEL_TO_I420_ARGS) {
    Yuv2(dstY, dstYPitch, dstU, dstUPitch, dstV, dstVPitch, src, srcPitch, width, height);
}

void KelRawToI420_SSE2_(KEL_TO_I420_ARGS) {
    Rgb24(0, 2, dstY, dstYPitch, dstU, dstUPitch, dstV, dstVPitch, src, srcPitch, width, height);
}
void Kel24BGToI420_SSE2_(KEL_TO_I420_ARGS) {
    Rgb24(2, 0, dstY, dstYPitch, dstU, dstUPitch, dstV, dstVPitch, src, srcPitch, width, height);
}

void KelYUY2ToI420WithRotation_SSE2_(KEL_TO_I420_ROTATION_ARGS) {
    Packed422Rotation<true>(kYuy2, dstY, dstYPitch, dstU, dstUPitch, dstV, dstVPitch, src, srcPitch, width, height,
                            angle);
}
void KelUYVYToI420WithRotation_SSE2_(KEL_TO_I420_ROTATION_ARGS) {
    Packed422Rotation<false>(kUyvy, dstY, dstYPitch, dstU, dstUPitch, dstV, dstVPitch, src, srcPitch, width, height,
                             angle);
}

namespace kelpacked {

// Eight noise samples from the table, starting at index (wrapping: the table
// repeats its head after the end).
static inline __m128i Noise8(KelUint32 index) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(&KelTblDitherStd4[index % kKelDitherTableSize]));
}

// Sixteen output pixels (eight chroma pairs) of each row pair a step; with
// dither 1-3 the noise is added in 16-bit lanes exactly as the scalar rule.
void I420ToPackedSse2(const Order &o, KEL_FROM_I420_DITHER_ARGS, const kelcolor::DitherStart &d) {
    KelUint32 done = 0;
    // Only the place of Y0 is looked at, so the vector part writes U before V whatever o.u and o.v
    // say.
    const bool lumaFirst = o.y0 == 0;
    if (height >= 2 && dither >= 0 && dither <= 3) {
        const KelUint32 steps = (width / 2) / 8;
        // Noise rows are rounded up to multiples of 8 samples: width 50 gives wa 56 and ca 32, so
        // luma row 3 starts at d.iY + 168. The scalar rule must use the same spacing, or the two
        // parts would differ in noise.
        const KelUint32 wa = (width + 7) & ~7u, ca = ((width / 2) + 7) & ~7u;
        const __m128i zero = _mm_setzero_si128();
        const __m128i rY = _mm_set1_epi16(static_cast<short>(dither == 1 ? 2 : (dither == 2 ? 1 : 0)));
        const __m128i rC = _mm_set1_epi16(static_cast<short>(dither == 1 ? 4 : (dither == 2 ? 2 : 1)));
        // Noise is divided by 4, 2, 1 for luma and 8, 4, 2 for chroma at levels 1, 2, 3; rY and rC
        // are half the divisor. Level 0 uses none of these.
        const __m128i shiftY = _mm_cvtsi32_si128(3 - dither), shiftC = _mm_cvtsi32_si128(4 - dither);
        auto noisy = [&](__m128i bytes8, KelUint32 index, __m128i round, __m128i shift) {
            // The arithmetic shift keeps the sign: a sample of -5 in level 1 luma gives (-5 + 2)
            // >> 2 = -1.
            const __m128i n = _mm_sra_epi16(_mm_add_epi16(Noise8(index), round), shift);
            return _mm_add_epi16(_mm_unpacklo_epi8(bytes8, zero), n);
        };
        for (KelUint32 i = 0; i < height / 2; ++i) {
            for (KelUint32 k = 0; k < steps; ++k) {
                __m128i uk = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(srcU + Off(i, srcUPitch) + 8 * k));
                __m128i vk = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(srcV + Off(i, srcVPitch) + 8 * k));
                if (dither != 0) {
                    const __m128i u16 = noisy(uk, d.iU + i * ca + 8 * k, rC, shiftC);
                    const __m128i v16 = noisy(vk, d.iV + i * ca + 8 * k, rC, shiftC);
                    // The pack clamps what the noise pushes out of range, so 250 + 9 becomes 255
                    // and 3 - 9 becomes 0.
                    uk = _mm_packus_epi16(u16, u16);
                    vk = _mm_packus_epi16(v16, v16);
                }
                const __m128i uv = _mm_unpacklo_epi8(uk, vk);
                // Both rows get the same uv, noise included, because one chroma row serves two
                // luma rows.
                for (KelUint32 r = 0; r < 2; ++r) {
                    const KelUint32 row = 2 * i + r;
                    __m128i y = Load16(srcY + Off(row, srcYPitch) + 16 * k);
                    if (dither != 0) {
                        const KelUint32 base = d.iY + row * wa + 16 * k;
                        y = _mm_packus_epi16(noisy(y, base, rY, shiftY),
                                             noisy(_mm_unpackhi_epi64(y, y), base + 8, rY, shiftY));
                    }
                    KelUint8 *p = dst + Off(row, dstPitch) + 32 * k;
                    if (lumaFirst) {
                        Store16(p, _mm_unpacklo_epi8(y, uv));
                        Store16(p + 16, _mm_unpackhi_epi8(y, uv));
                    } else {
                        Store16(p, _mm_unpacklo_epi8(uv, y));
                        Store16(p + 16, _mm_unpackhi_epi8(uv, y));
                    }
                }
            }
        }
        done = 8 * steps;
    }
    // Gets the same d as the vector part, so the noise carries on across the seam. With a dither
    // level outside 0..3 done is 0 and this call does all the work.
    I420ToPacked(o, srcY, srcYPitch, srcU, srcUPitch, srcV, srcVPitch, dst, dstPitch, width, height, dither, done, d);
}

}  // namespace kelpacked

void KelI420ToYUY2_SSE2_(KEL_FROM_I420_DITHER_ARGS) {
    // The start words are fetched once per picture and shared by the vector and scalar parts.
    I420ToPackedSse2(kYuy2, srcY, srcYPitch, srcU, srcUPitch, srcV, srcVPitch, dst, dstPitch, width, height, dither,
                     PackedDitherStart(dither));
}
void KelI420ToUYVY_SSE2_(KEL_FROM_I420_DITHER_ARGS) {
    I420ToPackedSse2(kUyvy, srcY, srcYPitch, srcU, srcUPitch, srcV, srcVPitch, dst, dstPitch, width, height, dither,
                     PackedDitherStart(dither));
}
