/*
 * Averages two reference blocks byte by byte and either stores the result as a prediction block or
 * measures its sum of absolute differences (SAD) from a source block. Small loaders pack rows of 8
 * or 4 pixels into one register, so that a single psadbw covers more of a block. The forms for
 * four positions keep one accumulator per position and pass them to Fold; the single-position form
 * adds up its own two halves. Nothing is kept between calls.
 */
#include <emmintrin.h>

#include <cstring>

#include "Kel/Video/H264/Codec/Encoder/KelH264QPel.h"

// pavgb is exactly (a + b + 1) >> 1 per byte.
void KelGetQPel_SSE2_(const KelUint8 *a, const KelUint8 *b, KelInt32 srcPitch, KelUint8 *dst, KelInt32 dstPitch,
                      KelUint32 width, KelUint32 height) {
    // Only the width selects a path and the height is free, so a shape the AVX2 switch does not
    // list, such as 16x4, still runs here in the first case.
    switch (width) {
    case 16:
        for (KelUint32 y = 0; y < height; ++y, a += srcPitch, b += srcPitch, dst += dstPitch) {
            const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i *>(a));
            const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i *>(b));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(dst), _mm_avg_epu8(va, vb));
        }
        return;
    case 8:
        for (KelUint32 y = 0; y < height; ++y, a += srcPitch, b += srcPitch, dst += dstPitch) {
            // Loads and stores exactly eight bytes: the upper register halves are zero, and pixels
            // to the right of the block stay untouched.
            const __m128i va = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(a));
            const __m128i vb = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(b));
            _mm_storel_epi64(reinterpret_cast<__m128i *>(dst), _mm_avg_epu8(va, vb));
        }
        return;
    case 4:
        for (KelUint32 y = 0; y < height; ++y, a += srcPitch, b += srcPitch, dst += dstPitch) {
            KelInt32 wa, wb;
            // memcpy reads the four bytes without needing alignment or breaking the aliasing
            // rules, and touches nothing past them.
            std::memcpy(&wa, a, 4);
            std::memcpy(&wb, b, 4);
            const KelInt32 r = _mm_cvtsi128_si32(_mm_avg_epu8(_mm_cvtsi32_si128(wa), _mm_cvtsi32_si128(wb)));
            std::memcpy(dst, &r, 4);
        }
        return;
    default:
        KelGetQPel_C_(a, b, srcPitch, dst, dstPitch, width, height);
    }
}

namespace {

inline __m128i Row8(const KelUint8 *p, KelInt32 pitch, KelUint32 y) {
    // The row number is widened before the multiplication: an unsigned 32-bit product with a
    // negative pitch would wrap to a large positive offset.
    return _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p + static_cast<intptr_t>(y) * pitch));
}
// Rows y and y + 1, the second loaded into the high half (one load each,
// no unpacking).
inline __m128i Rows8(const KelUint8 *p, KelInt32 pitch, KelUint32 y) {
    // The casts only change the register's type and convert no value. The load of the high half
    // needs no alignment and keeps the low half.
    return _mm_castpd_si128(_mm_loadh_pd(_mm_castsi128_pd(Row8(p, pitch, y)),
                                         reinterpret_cast<const double *>(p + static_cast<intptr_t>(y + 1) * pitch)));
}
inline __m128i Row4(const KelUint8 *p, KelInt32 pitch, KelUint32 y) {
    KelInt32 v;
    std::memcpy(&v, p + static_cast<intptr_t>(y) * pitch, 4);
    return _mm_cvtsi32_si128(v);
}
inline __m128i Block4(const KelUint8 *p, KelInt32 pitch) {
    // Row 0 lands in bytes 0 to 3, row 1 in 4 to 7, row 2 in 8 to 11 and row 3 in 12 to 15. Source
    // and reference blocks are packed alike, so psadbw compares matching pixels.
    return _mm_unpacklo_epi64(_mm_unpacklo_epi32(Row4(p, pitch, 0), Row4(p, pitch, 1)),
                              _mm_unpacklo_epi32(Row4(p, pitch, 2), Row4(p, pitch, 3)));
}
// Each position's two 64-bit partial sums (below 2^16) into one 32-bit lane.
inline void Fold(const __m128i acc[4], KelUint sad[4]) {
    // Bits 32 to 63 of each half are zero, so shifting the second accumulator up four bytes drops
    // its sums into the gaps of the first: the lanes become 0 low, 1 low, 0 high, 1 high. The last
    // addition then yields sad[0] to sad[3] in order.
    const __m128i p01 = _mm_or_si128(acc[0], _mm_slli_si128(acc[1], 4));
    const __m128i p23 = _mm_or_si128(acc[2], _mm_slli_si128(acc[3], 4));
    const __m128i lo = _mm_unpacklo_epi64(p01, p23), hi = _mm_unpackhi_epi64(p01, p23);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(sad), _mm_add_epi32(lo, hi));
}

}  // namespace

namespace {

// The source row and the shared row are loaded once per row for the four
// positions; pavgb makes each prediction row in a register, psadbw takes its
// distance.
template <KelUint32 H>
void SadAvg16X4(const KelUint8 *org, KelInt32 orgPitch, const KelUint8 *c, const KelUint8 *const n[4],
                KelInt32 refPitch, KelUint sad[4]) {
    // Each 64-bit half sums eight of the sixteen columns: at 16 rows that is at most 16 x 8 x 255
    // = 32640.
    __m128i acc[4] = {_mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128()};
    for (KelUint32 y = 0; y < H; ++y) {
        const __m128i o = _mm_loadu_si128(reinterpret_cast<const __m128i *>(org + static_cast<intptr_t>(y) * orgPitch));
        const intptr_t r = static_cast<intptr_t>(y) * refPitch;
        const __m128i rc = _mm_loadu_si128(reinterpret_cast<const __m128i *>(c + r));
        for (int k = 0; k < 4; ++k) {
            const __m128i p = _mm_avg_epu8(rc, _mm_loadu_si128(reinterpret_cast<const __m128i *>(n[k] + r)));
            acc[k] = _mm_add_epi64(acc[k], _mm_sad_epu8(o, p));
        }
    }
    Fold(acc, sad);
}

// Two rows per register.
template <KelUint32 H>
void SadAvg8X4(const KelUint8 *org, KelInt32 orgPitch, const KelUint8 *c, const KelUint8 *const n[4],
               KelInt32 refPitch, KelUint sad[4]) {
    __m128i acc[4] = {_mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128()};
    // H has to be even, since Rows8 also reads row y + 1. The low halves gather the even rows, the
    // high halves the odd ones.
    for (KelUint32 y = 0; y < H; y += 2) {
        const __m128i o = Rows8(org, orgPitch, y);
        const __m128i rc = Rows8(c, refPitch, y);
        for (int k = 0; k < 4; ++k) {
            const __m128i p = _mm_avg_epu8(rc, Rows8(n[k], refPitch, y));
            acc[k] = _mm_add_epi64(acc[k], _mm_sad_epu8(o, p));
        }
    }
    Fold(acc, sad);
}

}  // namespace

KEL_DECLARE_SAD_AVG_X4(KelSADAvg16x16x4Blk_SSE2_) { SadAvg16X4<16>(org, orgPitch, c, n, refPitch, sad); }
KEL_DECLARE_SAD_AVG_X4(KelSADAvg16x8x4Blk_SSE2_) { SadAvg16X4<8>(org, orgPitch, c, n, refPitch, sad); }
KEL_DECLARE_SAD_AVG_X4(KelSADAvg8x16x4Blk_SSE2_) { SadAvg8X4<16>(org, orgPitch, c, n, refPitch, sad); }
KEL_DECLARE_SAD_AVG_X4(KelSADAvg8x8x4Blk_SSE2_) { SadAvg8X4<8>(org, orgPitch, c, n, refPitch, sad); }

// The four rows in one register.
KEL_DECLARE_SAD_AVG_X4(KelSADAvg4x4x4Blk_SSE2_) {
    const __m128i o = Block4(org, orgPitch);
    const __m128i rc = Block4(c, refPitch);
    __m128i acc[4];
    // A single psadbw covers the whole block, rows 0 and 1 in the low half and rows 2 and 3 in the
    // high half, so there is no row loop.
    for (int k = 0; k < 4; ++k) acc[k] = _mm_sad_epu8(o, _mm_avg_epu8(rc, Block4(n[k], refPitch)));
    Fold(acc, sad);
}

namespace {

// One position: the 16-wide types a row per register, the 8-wide two rows,
// the 4-wide four rows.
template <KelUint32 W, KelUint32 H>
KelUint SadAvg(const KelUint8 *org, KelInt32 orgPitch, const KelUint8 *a, const KelUint8 *b, KelInt32 refPitch) {
    __m128i acc = _mm_setzero_si128();
    if constexpr (W == 16) {
        for (KelUint32 y = 0; y < H; ++y) {
            const intptr_t r = static_cast<intptr_t>(y) * refPitch;
            const __m128i o =
                _mm_loadu_si128(reinterpret_cast<const __m128i *>(org + static_cast<intptr_t>(y) * orgPitch));
            const __m128i p = _mm_avg_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(a + r)),
                                           _mm_loadu_si128(reinterpret_cast<const __m128i *>(b + r)));
            acc = _mm_add_epi64(acc, _mm_sad_epu8(o, p));
        }
    } else if constexpr (W == 8) {
        for (KelUint32 y = 0; y < H; y += 2)
            acc = _mm_add_epi64(acc, _mm_sad_epu8(Rows8(org, orgPitch, y),
                                                  _mm_avg_epu8(Rows8(a, refPitch, y), Rows8(b, refPitch, y))));
    } else {
        // H has to be a multiple of four here: 4x8 takes two passes, 4x4 one.
        for (KelUint32 y = 0; y < H; y += 4) {
            const intptr_t r = static_cast<intptr_t>(y) * refPitch;
            acc = _mm_add_epi64(acc, _mm_sad_epu8(Block4(org + static_cast<intptr_t>(y) * orgPitch, orgPitch),
                                                  _mm_avg_epu8(Block4(a + r, refPitch), Block4(b + r, refPitch))));
        }
    }
    // Adds the high half to the low one. The largest total, 256 x 255 = 65280 for 16x16, fits the
    // 32-bit lane that is read out.
    return static_cast<KelUint>(_mm_cvtsi128_si32(_mm_add_epi32(acc, _mm_srli_si128(acc, 8))));
}

}  // namespace

// Indexes 0 and 1 mean 16x16 and 16x8 in the AVX2 table as well, so the order of the two tables
// has to change together.
const KelSADAvgFn kelSADAvgBlk_SSE2_[7] = {SadAvg<16, 16>, SadAvg<16, 8>, SadAvg<8, 16>, SadAvg<8, 8>,
                                           SadAvg<8, 4>,   SadAvg<4, 8>,  SadAvg<4, 4>};
