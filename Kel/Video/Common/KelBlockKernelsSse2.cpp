// Processor variants of the block kernels at the x86-64 baseline. The _SSE_
// forms keep their 4- and 8-sample steps but run in XMM registers (no
// multimedia state to clear); lane widths, wrap and saturation are those of
// the portable definitions.
#include <emmintrin.h>

#include <cstddef>
#include <cstring>

#include "Kel/Video/Common/KelBlockKernels.h"
#include "Kel/Video/Common/KelVideoKernelsInternal.h"

namespace {

using kelvideokernels::Row;
using kelvideokernels::Load16;
using kelvideokernels::Load8;
using kelvideokernels::Load4;
using kelvideokernels::Store16;
using kelvideokernels::Store8;
using kelvideokernels::Store4;


inline __m128i Widen(__m128i bytes) { return _mm_unpacklo_epi8(bytes, _mm_setzero_si128()); }
inline KelUint SumSad(__m128i v) {
    return static_cast<KelUint>(_mm_cvtsi128_si32(v) + _mm_cvtsi128_si32(_mm_srli_si128(v, 8)));
}
inline KelUint SumEpi32(__m128i v) {
    v = _mm_add_epi32(v, _mm_srli_si128(v, 8));
    v = _mm_add_epi32(v, _mm_srli_si128(v, 4));
    return static_cast<KelUint>(_mm_cvtsi128_si32(v));
}

// Eight samples: pred + res (16-bit, saturating) packed to 0..255.
inline __m128i AddRow8(const KelUint8 *p, const KelInt16 *r) {
    const __m128i sum = _mm_adds_epi16(Widen(Load8(p)), Load16(r));
    return _mm_packus_epi16(sum, sum);
}

template <KelUint W, KelUint H>
void AddBlock(const KelUint8 *pred, KelInt pp, const KelInt16 *res, KelInt rp, KelUint8 *dst, KelInt dp) {
    for (KelUint y = 0; y < H; ++y) {
        const KelUint8 *p = Row(pred, pp, y);
        const KelInt16 *r = Row(res, rp, y);
        KelUint8 *d = Row(dst, dp, y);
        for (KelUint x = 0; x < W; x += 8) {
            Store8(d + x, AddRow8(p + x, r + x));
        }
    }
}

template <KelUint W, KelUint H>
void AddInt16Block(const KelInt16 *a, KelInt ap, const KelInt16 *b, KelInt bp, KelInt16 *d, KelInt dp) {
    for (KelUint y = 0; y < H; ++y) {
        for (KelUint x = 0; x < W; x += 8) {
            Store16(Row(d, dp, y) + x, _mm_add_epi16(Load16(Row(a, ap, y) + x), Load16(Row(b, bp, y) + x)));
        }
    }
}

// Rows of Bytes bytes, one vector move (4, 8 or 16 bytes) a row.
template <KelUint Rows, KelUint Bytes, typename T>
void CopyBlock(const T *src, KelInt sp, T *dst, KelInt dp) {
    for (KelUint y = 0; y < Rows; ++y) {
        const T *s = Row(src, sp, y);
        T *d = Row(dst, dp, y);
        if constexpr (Bytes == 4) {
            Store4(d, Load4(s));
        } else if constexpr (Bytes == 8) {
            Store8(d, Load8(s));
        } else {
            for (KelUint x = 0; x < Bytes; x += 16) {
                Store16(reinterpret_cast<KelUint8 *>(d) + x, Load16(reinterpret_cast<const KelUint8 *>(s) + x));
            }
        }
    }
}

template <KelUint W, KelUint H>
void DiffBlock(const KelUint8 *src, KelInt sp, const KelUint8 *pred, KelInt pp, KelInt16 *dst, KelInt dp) {
    for (KelUint y = 0; y < H; ++y) {
        for (KelUint x = 0; x < W; x += 8) {
            const __m128i s = Widen(W == 4 ? Load4(Row(src, sp, y) + x) : Load8(Row(src, sp, y) + x));
            const __m128i p = Widen(W == 4 ? Load4(Row(pred, pp, y) + x) : Load8(Row(pred, pp, y) + x));
            if constexpr (W == 4) {
                Store8(Row(dst, dp, y), _mm_sub_epi16(s, p));
            } else {
                Store16(Row(dst, dp, y) + x, _mm_sub_epi16(s, p));
            }
        }
    }
}

// Sum of |a - b| over rows of 4, 8 or 16 samples.
// Rows y and y + 1 of an 8-wide block in one register.
inline __m128i TwoRows8(const KelUint8 *p, KelInt pitch, KelUint y) {
    return _mm_unpacklo_epi64(Load8(Row(p, pitch, y)), Load8(Row(p, pitch, y + 1)));
}

// Rows p0 and p1 of an 8-wide block in one register.
inline __m128i RowPair8(const KelUint8 *p0, const KelUint8 *p1) {
    return _mm_castpd_si128(_mm_loadh_pd(_mm_castsi128_pd(Load8(p0)), reinterpret_cast<const double *>(p1)));
}

// An 8-wide block of H rows (even), two rows per psadbw: each pair read at
// a pointer that moves two rows at a time, one plain and one indexed load
// (row addresses computed as start + y * pitch cost more than the sums).
template <KelUint H>
KelUint Sad8Wide(const KelUint8 *a, KelInt ap, const KelUint8 *b, KelInt bp) {
    const std::ptrdiff_t as = ap, bs = bp;
    __m128i acc = _mm_sad_epu8(RowPair8(a, a + as), RowPair8(b, b + bs));
    for (KelUint y = 2; y < H; y += 2) {
        a += 2 * as;
        b += 2 * bs;
        acc = _mm_add_epi64(acc, _mm_sad_epu8(RowPair8(a, a + as), RowPair8(b, b + bs)));
    }
    return SumSad(acc);
}

template <KelUint W, KelUint H>
KelUint SadBlock(const KelUint8 *a, KelInt ap, const KelUint8 *b, KelInt bp) {
    __m128i acc = _mm_setzero_si128();
    if constexpr (W == 8 && H % 2 == 0) return Sad8Wide<H>(a, ap, b, bp);
    for (KelUint y = 0; y < H; ++y) {
        const KelUint8 *p = Row(a, ap, y);
        const KelUint8 *q = Row(b, bp, y);
        if constexpr (W == 4) {
            acc = _mm_add_epi64(acc, _mm_sad_epu8(Load4(p), Load4(q)));
        } else if constexpr (W == 8) {
            acc = _mm_add_epi64(acc, _mm_sad_epu8(Load8(p), Load8(q)));
        } else {
            acc = _mm_add_epi64(acc, _mm_sad_epu8(Load16(p), Load16(q)));
        }
    }
    return SumSad(acc);
}

// Sum of squared differences of eight samples (differences as 16-bit lanes).
inline __m128i SquaredDiff8(__m128i a, __m128i b) {
    const __m128i d = _mm_sub_epi16(Widen(a), Widen(b));
    return _mm_madd_epi16(d, d);
}

template <KelUint W, KelUint H>
KelUint SsdBlock(const KelUint8 *a, KelInt ap, const KelUint8 *b, KelInt bp) {
    __m128i acc = _mm_setzero_si128();
    for (KelUint y = 0; y < H; ++y) {
        const KelUint8 *p = Row(a, ap, y);
        const KelUint8 *q = Row(b, bp, y);
        if constexpr (W == 4) {
            acc = _mm_add_epi32(acc, SquaredDiff8(Load4(p), Load4(q)));
        } else if constexpr (W == 16) {
            // One load a row: |a - b| as bytes (max - min), squared in 16-bit lanes.
            const __m128i a16 = Load16(p), b16 = Load16(q);
            const __m128i d = _mm_sub_epi8(_mm_max_epu8(a16, b16), _mm_min_epu8(a16, b16));
            const __m128i lo = _mm_unpacklo_epi8(d, _mm_setzero_si128());
            const __m128i hi = _mm_unpackhi_epi8(d, _mm_setzero_si128());
            acc = _mm_add_epi32(acc, _mm_add_epi32(_mm_madd_epi16(lo, lo), _mm_madd_epi16(hi, hi)));
        } else {
            for (KelUint x = 0; x < W; x += 8) {
                acc = _mm_add_epi32(acc, SquaredDiff8(Load8(p + x), Load8(q + x)));
            }
        }
    }
    return SumEpi32(acc);
}

// Sixteen samples mapped through gain and offset, limited to low..high. The
// product s * gain is at most 65025, exact in unsigned 16-bit lanes.
inline __m128i MapRow16(__m128i s, __m128i gain, __m128i offset, __m128i low, __m128i high) {
    const __m128i zero = _mm_setzero_si128();
    __m128i lo = _mm_srli_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(s, zero), gain), 7);
    __m128i hi = _mm_srli_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(s, zero), gain), 7);
    lo = _mm_max_epi16(_mm_min_epi16(_mm_add_epi16(lo, offset), high), low);
    hi = _mm_max_epi16(_mm_min_epi16(_mm_add_epi16(hi, offset), high), low);
    return _mm_packus_epi16(lo, hi);
}

}  // namespace

void KelAdd4x4_SSE_(const KelUint8 *pred, KelInt pp, const KelInt16 *res, KelInt rp, KelUint8 *dst, KelInt dp) {
    for (KelUint y = 0; y < 4; ++y) {
        const __m128i sum = _mm_adds_epi16(Widen(Load4(Row(pred, pp, y))), Load8(Row(res, rp, y)));
        Store4(Row(dst, dp, y), _mm_packus_epi16(sum, sum));
    }
}
void KelAdd8x8_SSE2_(const KelUint8 *p, KelInt pp, const KelInt16 *r, KelInt rp, KelUint8 *d, KelInt dp) {
    AddBlock<8, 8>(p, pp, r, rp, d, dp);
}
void KelAdd16x16_SSE2_(const KelUint8 *p, KelInt pp, const KelInt16 *r, KelInt rp, KelUint8 *d, KelInt dp) {
    AddBlock<16, 16>(p, pp, r, rp, d, dp);
}
void KelAdd4x4Int16_SSE_(const KelInt16 *a, KelInt ap, const KelInt16 *b, KelInt bp, KelInt16 *d, KelInt dp) {
    for (KelUint y = 0; y < 4; ++y) {
        Store8(Row(d, dp, y), _mm_add_epi16(Load8(Row(a, ap, y)), Load8(Row(b, bp, y))));
    }
}
void KelAdd8x8Int16_SSE2_(const KelInt16 *a, KelInt ap, const KelInt16 *b, KelInt bp, KelInt16 *d, KelInt dp) {
    AddInt16Block<8, 8>(a, ap, b, bp, d, dp);
}
void KelAdd16x16Int16_SSE2_(const KelInt16 *a, KelInt ap, const KelInt16 *b, KelInt bp, KelInt16 *d, KelInt dp) {
    AddInt16Block<16, 16>(a, ap, b, bp, d, dp);
}

void KelCopy4x4_SSE_(const KelUint8 *s, KelInt sp, KelUint8 *d, KelInt dp) { CopyBlock<4, 4>(s, sp, d, dp); }
void KelCopy8x4_SSE_(const KelUint8 *s, KelInt sp, KelUint8 *d, KelInt dp) { CopyBlock<8, 4>(s, sp, d, dp); }
void KelCopy4x8_SSE_(const KelUint8 *s, KelInt sp, KelUint8 *d, KelInt dp) { CopyBlock<4, 8>(s, sp, d, dp); }
void KelCopy8x8_SSE_(const KelUint8 *s, KelInt sp, KelUint8 *d, KelInt dp) { CopyBlock<8, 8>(s, sp, d, dp); }
void KelCopy16x8_SSE_(const KelUint8 *s, KelInt sp, KelUint8 *d, KelInt dp) { CopyBlock<16, 8>(s, sp, d, dp); }
void KelCopy8x16_SSE2_(const KelUint8 *s, KelInt sp, KelUint8 *d, KelInt dp) { CopyBlock<8, 16>(s, sp, d, dp); }
void KelCopy16x16_SSE2_(const KelUint8 *s, KelInt sp, KelUint8 *d, KelInt dp) { CopyBlock<16, 16>(s, sp, d, dp); }
void KelCopy4x4Int16_SSE_(const KelInt16 *s, KelInt sp, KelInt16 *d, KelInt dp) { CopyBlock<4, 8>(s, sp, d, dp); }
void KelCopy8x8Int16_SSE2_(const KelInt16 *s, KelInt sp, KelInt16 *d, KelInt dp) { CopyBlock<8, 16>(s, sp, d, dp); }
void KelCopy16x16Int16_SSE2_(const KelInt16 *s, KelInt sp, KelInt16 *d, KelInt dp) {
    CopyBlock<16, 32>(s, sp, d, dp);
}

void KelDiff4x4_SSE_(const KelUint8 *s, KelInt sp, const KelUint8 *p, KelInt pp, KelInt16 *d, KelInt dp) {
    DiffBlock<4, 4>(s, sp, p, pp, d, dp);
}
void KelDiff8x8_SSE2_(const KelUint8 *s, KelInt sp, const KelUint8 *p, KelInt pp, KelInt16 *d, KelInt dp) {
    DiffBlock<8, 8>(s, sp, p, pp, d, dp);
}
void KelDiff4x4Uint8WithUint8Int16_SSE_(const KelUint8 *s, KelInt sp, const KelUint8 *p, KelInt pp, const KelInt16 *r,
                                        KelInt rp, KelInt16 *d, KelInt dp) {
    for (KelUint y = 0; y < 4; ++y) {
        const __m128i diff = _mm_sub_epi16(Widen(Load4(Row(s, sp, y))), Widen(Load4(Row(p, pp, y))));
        Store8(Row(d, dp, y), _mm_sub_epi16(diff, Load8(Row(r, rp, y))));
    }
}

KelUint KelSAD4x4Blk_SSE_(const KelUint8 *a, KelInt ap, const KelUint8 *b, KelInt bp) {
    return SadBlock<4, 4>(a, ap, b, bp);
}
KelUint KelSAD8x4Blk_SSE_(const KelUint8 *a, KelInt ap, const KelUint8 *b, KelInt bp) {
    return SadBlock<8, 4>(a, ap, b, bp);
}
KelUint KelSAD4x8Blk_SSE_(const KelUint8 *a, KelInt ap, const KelUint8 *b, KelInt bp) {
    return SadBlock<4, 8>(a, ap, b, bp);
}
KelUint KelSAD8x8Blk_SSE_(const KelUint8 *a, KelInt ap, const KelUint8 *b, KelInt bp) {
    return SadBlock<8, 8>(a, ap, b, bp);
}
// Each packed block's row pair is one load; both blocks' sums share one
// accumulator and one fold.
KelUint KelSAD8x8PairPacked_SSE2_(const KelUint8 *a0, const KelUint8 *a1, KelInt ap, const KelUint8 *b0,
                                  const KelUint8 *b1) {
    const std::ptrdiff_t as = ap;
    __m128i acc = _mm_add_epi64(_mm_sad_epu8(RowPair8(a0, a0 + as), Load16(b0)),
                                _mm_sad_epu8(RowPair8(a1, a1 + as), Load16(b1)));
    for (KelUint y = 2; y < 8; y += 2) {
        a0 += 2 * as;
        a1 += 2 * as;
        acc = _mm_add_epi64(acc, _mm_sad_epu8(RowPair8(a0, a0 + as), Load16(b0 + 8 * y)));
        acc = _mm_add_epi64(acc, _mm_sad_epu8(RowPair8(a1, a1 + as), Load16(b1 + 8 * y)));
    }
    return SumSad(acc);
}
KelUint KelSAD16x8Blk_SSE2_(const KelUint8 *a, KelInt ap, const KelUint8 *b, KelInt bp) {
    return SadBlock<16, 8>(a, ap, b, bp);
}
KelUint KelSAD8x16Blk_SSE_(const KelUint8 *a, KelInt ap, const KelUint8 *b, KelInt bp) {
    return SadBlock<8, 16>(a, ap, b, bp);
}
KelUint KelSAD16x16Blk_SSE2_(const KelUint8 *a, KelInt ap, const KelUint8 *b, KelInt bp) {
    return SadBlock<16, 16>(a, ap, b, bp);
}

namespace {

// The cache lines at p and q of the 16 rows from row 16 (the blocks below).
// In line: the prefetches are the function's only work, which a call would
// lose.
__attribute__((always_inline)) inline void PrefetchBelow(const KelUint8 *p, KelInt pp, const KelUint8 *q, KelInt qp) {
    for (KelUint y = 16; y < 32; ++y) {
        _mm_prefetch(reinterpret_cast<const char *>(Row(p, pp, y)), _MM_HINT_T0);
        _mm_prefetch(reinterpret_cast<const char *>(Row(q, qp, y)), _MM_HINT_T0);
    }
}

}  // namespace

// The rows below are asked for once every four blocks (64 bytes: every
// cache line of theirs once).
void KelSAD16x16Row_SSE2_(const KelUint8 *a, KelInt ap, const KelUint8 *b, KelInt bp, KelUint n, KelUint32 *sad) {
    for (KelUint k = 0; k < n; ++k) {
        const KelUint8 *p = a + 16 * static_cast<ptrdiff_t>(k), *q = b + 16 * static_cast<ptrdiff_t>(k);
        if (k % 4 == 0) PrefetchBelow(p, ap, q, bp);
        sad[k] = SadBlock<16, 16>(p, ap, q, bp);
    }
}

// The source rows are loaded once for the four positions; each position's
// two 64-bit partial sums are folded into one 32-bit lane at the end.
// The four rows of a 4x4 block in one register.
inline __m128i Block4x4(const KelUint8 *p, KelInt pitch) {
    return _mm_unpacklo_epi64(_mm_unpacklo_epi32(Load4(Row(p, pitch, 0)), Load4(Row(p, pitch, 1))),
                              _mm_unpacklo_epi32(Load4(Row(p, pitch, 2)), Load4(Row(p, pitch, 3))));
}

// The source block is gathered once; one psadbw per position, whose two
// 64-bit partial sums are folded as in the 8x8 form.
void KelSAD4x4x4Blk_SSE2_(const KelUint8 *a, KelInt ap, const KelUint8 *const ref[4], KelInt rp, KelUint sad[4]) {
    const __m128i s = Block4x4(a, ap);
    __m128i acc[4];
    for (int k = 0; k < 4; ++k) acc[k] = _mm_sad_epu8(s, Block4x4(ref[k], rp));
    const __m128i p01 = _mm_or_si128(acc[0], _mm_slli_si128(acc[1], 4));
    const __m128i p23 = _mm_or_si128(acc[2], _mm_slli_si128(acc[3], 4));
    const __m128i lo = _mm_unpacklo_epi64(p01, p23), hi = _mm_unpackhi_epi64(p01, p23);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(sad), _mm_add_epi32(lo, hi));
}

namespace {

// The SAD of s (a 4x4 block, rows in 32-bit lanes) against the block at
// column i of the four rows r0..r3 (16 bytes each).
template <int I>
inline __m128i SadAtColumn(__m128i s, __m128i r0, __m128i r1, __m128i r2, __m128i r3) {
    const __m128i b = _mm_unpacklo_epi64(_mm_unpacklo_epi32(_mm_srli_si128(r0, I), _mm_srli_si128(r1, I)),
                                         _mm_unpacklo_epi32(_mm_srli_si128(r2, I), _mm_srli_si128(r3, I)));
    const __m128i d = _mm_sad_epu8(s, b);
    return _mm_add_epi32(d, _mm_srli_si128(d, 8));
}

}  // namespace

// The grid's rows one by one, each row's eight costs (32 bits) compared
// with the columns' best so far.
void KelSAD4x4Grid8MinBlk_SSE2_(const KelUint8 *a, KelInt ap, const KelUint8 *b, KelInt bp, KelUint rows,
                                KelUint shift, const KelUint32 *rowCost, KelUint32 *best, KelUint32 *at) {
    const __m128i s = Block4x4(a, ap), sh = _mm_cvtsi32_si128(static_cast<int>(shift)), one = _mm_set1_epi32(1);
    // Every cost is below 2^31 - 1: the first row always takes over, and
    // the signed compare orders them.
    __m128i best0 = _mm_set1_epi32(0x7FFFFFFF), best1 = best0, at0 = _mm_setzero_si128(), at1 = at0, row = at0;
    auto pick = [](__m128i take, __m128i x, __m128i y) {
        return _mm_or_si128(_mm_and_si128(take, x), _mm_andnot_si128(take, y));
    };
    for (KelUint r = 0; r < rows; ++r) {
        const KelUint8 *p = b + static_cast<KelInt>(r) * bp;
        const __m128i r0 = Load16(p), r1 = Load16(p + bp), r2 = Load16(p + 2 * bp), r3 = Load16(p + 3 * bp);
        const __m128i d01 = _mm_unpacklo_epi32(SadAtColumn<0>(s, r0, r1, r2, r3), SadAtColumn<1>(s, r0, r1, r2, r3));
        const __m128i d23 = _mm_unpacklo_epi32(SadAtColumn<2>(s, r0, r1, r2, r3), SadAtColumn<3>(s, r0, r1, r2, r3));
        const __m128i d45 = _mm_unpacklo_epi32(SadAtColumn<4>(s, r0, r1, r2, r3), SadAtColumn<5>(s, r0, r1, r2, r3));
        const __m128i d67 = _mm_unpacklo_epi32(SadAtColumn<6>(s, r0, r1, r2, r3), SadAtColumn<7>(s, r0, r1, r2, r3));
        const __m128i rc = _mm_set1_epi32(static_cast<int>(rowCost[r]));
        const __m128i j0 = _mm_add_epi32(_mm_sll_epi32(_mm_unpacklo_epi64(d01, d23), sh), rc);
        const __m128i j1 = _mm_add_epi32(_mm_sll_epi32(_mm_unpacklo_epi64(d45, d67), sh), rc);
        const __m128i lt0 = _mm_cmplt_epi32(j0, best0), lt1 = _mm_cmplt_epi32(j1, best1);
        best0 = pick(lt0, j0, best0);
        best1 = pick(lt1, j1, best1);
        at0 = pick(lt0, row, at0);
        at1 = pick(lt1, row, at1);
        row = _mm_add_epi32(row, one);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i *>(best), best0);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(best + 4), best1);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(at), at0);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(at + 4), at1);
}

KelUint32 KelSAD4x4Window16MinBlk_SSE2_(const KelUint8 *a, KelInt ap, const KelUint8 *b, KelInt bp, KelUint rows,
                                        KelUint cols, KelUint shift, const KelUint32 *rowCost,
                                        const KelUint32 *colCost, KelUint32 *col, KelUint32 *row) {
    KelUint32 best[16], at[16];
    KelSAD4x4Grid8MinBlk_SSE2_(a, ap, b, bp, rows, shift, rowCost, best, at);
    if (cols > 8) KelSAD4x4Grid8MinBlk_SSE2_(a, ap, b + 8, bp, rows, shift, rowCost, best + 8, at + 8);
    KelUint32 least = best[0] + colCost[0];
    *col = 0;
    *row = at[0];
    for (KelUint i = 1; i < cols; ++i)
        if (best[i] + colCost[i] < least) least = best[i] + colCost[i], *col = i, *row = at[i];
    return least;
}

namespace {

// Four positions of an 8-wide block of H rows: the source rows are paired
// once (two rows per register) for all four; each position's two 64-bit
// partial sums (below 2^16) fold into one 32-bit lane.
template <KelUint H>
inline void Sad8WideX4(const KelUint8 *a, KelInt ap, const KelUint8 *const ref[4], KelInt rp, KelUint sad[4]) {
    __m128i s[H / 2];
    for (KelUint y = 0; y < H; y += 2) s[y / 2] = TwoRows8(a, ap, y);
    __m128i acc[4];
    for (int k = 0; k < 4; ++k) {
        const KelUint8 *b = ref[k];
        __m128i sum = _mm_sad_epu8(s[0], TwoRows8(b, rp, 0));
        for (KelUint y = 2; y < H; y += 2) sum = _mm_add_epi64(sum, _mm_sad_epu8(s[y / 2], TwoRows8(b, rp, y)));
        acc[k] = sum;
    }
    // Lanes: (0 low, 0 high, 1 low, 1 high) then the same for 2 and 3.
    const __m128i p01 = _mm_or_si128(acc[0], _mm_slli_si128(acc[1], 4));
    const __m128i p23 = _mm_or_si128(acc[2], _mm_slli_si128(acc[3], 4));
    const __m128i lo = _mm_unpacklo_epi64(p01, p23), hi = _mm_unpackhi_epi64(p01, p23);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(sad), _mm_add_epi32(lo, hi));
}

// The same for a 16-wide block: one source row per register.
template <KelUint H>
inline void Sad16WideX4(const KelUint8 *a, KelInt ap, const KelUint8 *const ref[4], KelInt rp, KelUint sad[4]) {
    __m128i acc[4] = {_mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128()};
    for (KelUint y = 0; y < H; ++y) {
        const __m128i s = Load16(Row(a, ap, y));
        for (int k = 0; k < 4; ++k) acc[k] = _mm_add_epi64(acc[k], _mm_sad_epu8(s, Load16(Row(ref[k], rp, y))));
    }
    const __m128i p01 = _mm_or_si128(acc[0], _mm_slli_si128(acc[1], 4));
    const __m128i p23 = _mm_or_si128(acc[2], _mm_slli_si128(acc[3], 4));
    const __m128i lo = _mm_unpacklo_epi64(p01, p23), hi = _mm_unpackhi_epi64(p01, p23);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(sad), _mm_add_epi32(lo, hi));
}

}  // namespace

void KelSAD8x8x4Blk_SSE2_(const KelUint8 *a, KelInt ap, const KelUint8 *const ref[4], KelInt rp, KelUint sad[4]) {
    Sad8WideX4<8>(a, ap, ref, rp, sad);
}
void KelSAD8x16x4Blk_SSE2_(const KelUint8 *a, KelInt ap, const KelUint8 *const ref[4], KelInt rp, KelUint sad[4]) {
    Sad8WideX4<16>(a, ap, ref, rp, sad);
}
void KelSAD16x8x4Blk_SSE2_(const KelUint8 *a, KelInt ap, const KelUint8 *const ref[4], KelInt rp, KelUint sad[4]) {
    Sad16WideX4<8>(a, ap, ref, rp, sad);
}
void KelSAD16x16x4Blk_SSE2_(const KelUint8 *a, KelInt ap, const KelUint8 *const ref[4], KelInt rp, KelUint sad[4]) {
    Sad16WideX4<16>(a, ap, ref, rp, sad);
}

KelUint KelSad16x16Uint8WithUint8Int16_SSE2_(const KelUint8 *src, KelInt sp, const KelUint8 *pred, KelInt pp,
                                             const KelInt16 *res, KelInt rp) {
    __m128i acc = _mm_setzero_si128();
    const __m128i ones = _mm_set1_epi16(1);
    for (KelUint y = 0; y < 16; ++y) {
        for (KelUint x = 0; x < 16; x += 8) {
            const __m128i recon = _mm_add_epi16(Widen(Load8(Row(pred, pp, y) + x)), Load16(Row(res, rp, y) + x));
            const __m128i d = _mm_sub_epi16(recon, Widen(Load8(Row(src, sp, y) + x)));
            // |d| as max(d, -d); sums of pairs in 32 bits.
            const __m128i absd = _mm_max_epi16(d, _mm_sub_epi16(_mm_setzero_si128(), d));
            acc = _mm_add_epi32(acc, _mm_madd_epi16(absd, ones));
        }
    }
    return SumEpi32(acc);
}

KelUint KelSSD4x4Blk_SSE_(const KelUint8 *a, KelInt ap, const KelUint8 *b, KelInt bp) {
    return SsdBlock<4, 4>(a, ap, b, bp);
}
KelUint KelSSD8x8Blk_SSE2_(const KelUint8 *a, KelInt ap, const KelUint8 *b, KelInt bp) {
    return SsdBlock<8, 8>(a, ap, b, bp);
}
KelUint KelSSD16x16Blk_SSE2_(const KelUint8 *a, KelInt ap, const KelUint8 *b, KelInt bp) {
    return SsdBlock<16, 16>(a, ap, b, bp);
}

KelUint KelSumBlk8x8_(const KelUint8 *block, KelInt pitch) {
    __m128i acc = _mm_setzero_si128();
    for (KelUint y = 0; y < 8; ++y) {
        acc = _mm_add_epi64(acc, _mm_sad_epu8(Load8(Row(block, pitch, y)), _mm_setzero_si128()));
    }
    return SumSad(acc);
}

KelUint KelSumBlk16x16_(const KelUint8 *block, KelInt pitch) {
    __m128i acc = _mm_setzero_si128();
    for (KelUint y = 0; y < 16; ++y) {
        acc = _mm_add_epi64(acc, _mm_sad_epu8(Load16(Row(block, pitch, y)), _mm_setzero_si128()));
    }
    return SumSad(acc);
}

void KelAdjustDynamicRange16x16_SSE2_(const KelUint8 *src, KelInt srcPitch, KelUint8 *dst, KelInt dstPitch,
                                      KelUint8 low, KelUint8 high, KelUint8 offset, KelUint8 gain) {
    if (gain == 0) {
        CopyBlock<16, 16>(src, srcPitch, dst, dstPitch);
        return;
    }
    const __m128i g = _mm_set1_epi16(gain), o = _mm_set1_epi16(offset);
    const __m128i lo = _mm_set1_epi16(low), hi = _mm_set1_epi16(high);
    for (KelUint y = 0; y < 16; ++y) {
        Store16(Row(dst, dstPitch, y), MapRow16(Load16(Row(src, srcPitch, y)), g, o, lo, hi));
    }
}

KelUint KelAbsDiffSumWithDynamicRange16x16_SSE2_(const KelUint8 *src, KelInt srcPitch, const KelUint8 *ref,
                                                 KelInt refPitch, KelUint8 *dst, KelInt dstPitch, KelUint8 low,
                                                 KelUint8 high, KelUint8 offset, KelUint8 gain) {
    const __m128i g = _mm_set1_epi16(gain), o = _mm_set1_epi16(offset);
    const __m128i lo = _mm_set1_epi16(low), hi = _mm_set1_epi16(high);
    const __m128i zero = _mm_setzero_si128();
    __m128i mapped = zero, reference = zero;
    for (KelUint y = 0; y < 16; ++y) {
        const __m128i m = MapRow16(Load16(Row(src, srcPitch, y)), g, o, lo, hi);
        Store16(Row(dst, dstPitch, y), m);
        mapped = _mm_add_epi64(mapped, _mm_sad_epu8(m, zero));
        reference = _mm_add_epi64(reference, _mm_sad_epu8(Load16(Row(ref, refPitch, y)), zero));
    }
    const KelUint a = SumSad(mapped), b = SumSad(reference);
    return a > b ? a - b : b - a;
}
