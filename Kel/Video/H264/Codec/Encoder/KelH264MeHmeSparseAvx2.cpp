// The AVX2 form of the pre-search's block search: the candidates' SADs,
// the start and the whole window in one function, so that the walk's
// values stay in registers (the portable form calls a kernel per step).
// Windows of nine to sixteen columns (the ranges the encoder uses) are
// searched here; others, and limits beyond 16 bits, go to the portable
// form. The target attribute enables AVX2 for this file's functions alone;
// the dispatch chooses them on processors that have it.
#include <immintrin.h>

#include <cstddef>
#include <cstring>

#include "Kel/Video/H264/Codec/Encoder/KelH264MeHmeSparse.h"

#define KEL_HME_AVX2 __attribute__((target("avx2")))

namespace {

KEL_HME_AVX2 inline __m128i Load4(const KelUint8 *p) {
    KelInt32 v;
    std::memcpy(&v, p, sizeof v);
    return _mm_cvtsi32_si128(v);
}

// The four rows of a 4x4 block in one register.
KEL_HME_AVX2 inline __m128i Block4x4(const KelUint8 *p, ptrdiff_t pitch) {
    return _mm_unpacklo_epi64(_mm_unpacklo_epi32(Load4(p), Load4(p + pitch)),
                              _mm_unpacklo_epi32(Load4(p + 2 * pitch), Load4(p + 3 * pitch)));
}

// The SAD of s against the block at p (pitch), in the low 32 bits.
KEL_HME_AVX2 inline KelUint32 Sad(__m128i s, const KelUint8 *p, ptrdiff_t pitch) {
    const __m128i d = _mm_sad_epu8(s, Block4x4(p, pitch));
    return static_cast<KelUint32>(_mm_cvtsi128_si32(_mm_add_epi32(d, _mm_srli_si128(d, 8))));
}

// (x, y) as a vector's 16-bit halves, in every 32-bit lane.
KEL_HME_AVX2 inline __m128i MvLanes(KelInt32 x, KelInt32 y) {
    return _mm_set1_epi32(static_cast<int>((static_cast<KelUint32>(y) << 16) | (static_cast<KelUint32>(x) & 0xFFFF)));
}

// Bytes 0..15 of row p in the low lane, bytes 8..23 in the high one.
KEL_HME_AVX2 inline __m256i RowAndNext8(const KelUint8 *p) {
    return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p))),
                                   _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 8)), 1);
}

// One row of window positions into the columns' least keys (as the
// whole-window kernel has them: SAD << shift plus the row's key).
KEL_HME_AVX2 inline void WindowRow(__m256i p0, __m256i p1, __m256i p2, __m256i p3, const __m256i s[4], __m128i shift,
                                   KelUint32 rowKey, __m256i &key0, __m256i &key1) {
    const __m256i d = _mm256_add_epi16(
        _mm256_add_epi16(_mm256_mpsadbw_epu8(p0, s[0], 0), _mm256_mpsadbw_epu8(p1, s[1], 0)),
        _mm256_add_epi16(_mm256_mpsadbw_epu8(p2, s[2], 0), _mm256_mpsadbw_epu8(p3, s[3], 0)));
    const __m256i rk = _mm256_set1_epi32(static_cast<int>(rowKey));
    key0 = _mm256_min_epu32(
        key0, _mm256_add_epi32(_mm256_sll_epi32(_mm256_cvtepu16_epi32(_mm256_castsi256_si128(d)), shift), rk));
    key1 = _mm256_min_epu32(
        key1, _mm256_add_epi32(_mm256_sll_epi32(_mm256_cvtepu16_epi32(_mm256_extracti128_si256(d, 1)), shift), rk));
}

// The cheapest position of the window of rows x cols (9..16 columns, at
// most 64 rows) with its corner at b: a key per position, cost << 6 | row,
// so each column's least key is its cheapest row, the first of equal ones;
// then the column terms, the least of the columns and the first column
// holding it (as the whole-window kernel).
// Inlined, so that the walk's values stay in registers and the encoder's
// window size folds into the loops.
KEL_HME_AVX2 __attribute__((always_inline)) inline KelUint32 Window(const KelUint8 *a, ptrdiff_t ap, const KelUint8 *b,
                                                                    ptrdiff_t bp, KelUint32 rows, KelUint32 cols,
                                                                    KelUint32 shift, const KelUint32 *rowCost,
                                                                    const KelUint32 *colCost, KelUint32 *col,
                                                                    KelUint32 *row) {
    __m256i s[4];
    for (int i = 0; i < 4; ++i) {
        KelInt32 v;
        std::memcpy(&v, a + i * ap, 4);
        s[i] = _mm256_set1_epi32(v);
    }
    const __m128i sh = _mm_cvtsi32_si128(static_cast<int>(shift + 6));
    alignas(32) KelUint32 rowKeys[64];
    for (KelUint32 r = 0; r < rows; r += 8) {
        const __m256i idx =
            _mm256_add_epi32(_mm256_set1_epi32(static_cast<int>(r)), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
        const __m256i in = _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int>(rows)), idx);
        const __m256i c = _mm256_maskload_epi32(reinterpret_cast<const int *>(rowCost + r), in);
        _mm256_store_si256(reinterpret_cast<__m256i *>(rowKeys + r), _mm256_or_si256(_mm256_slli_epi32(c, 6), idx));
    }
    __m256i key0 = _mm256_set1_epi32(-1), key1 = key0;
    const KelUint8 *q = b;
    __m256i p0 = RowAndNext8(q), p1 = RowAndNext8(q + bp), p2 = RowAndNext8(q + 2 * bp);
    KelUint32 r = 0;
    for (; r + 3 <= rows; r += 3, q += 3 * bp) {
        const __m256i p3 = RowAndNext8(q + 3 * bp);
        WindowRow(p0, p1, p2, p3, s, sh, rowKeys[r], key0, key1);
        const __m256i p4 = RowAndNext8(q + 4 * bp);
        WindowRow(p1, p2, p3, p4, s, sh, rowKeys[r + 1], key0, key1);
        const __m256i p5 = RowAndNext8(q + 5 * bp);
        WindowRow(p2, p3, p4, p5, s, sh, rowKeys[r + 2], key0, key1);
        p0 = p3;
        p1 = p4;
        p2 = p5;
    }
    for (; r < rows; ++r, q += bp) {
        const __m256i p3 = RowAndNext8(q + 3 * bp);
        WindowRow(p0, p1, p2, p3, s, sh, rowKeys[r], key0, key1);
        p0 = p1;
        p1 = p2;
        p2 = p3;
    }
    const __m256i largest = _mm256_set1_epi32(0x7FFFFFFF);
    const __m256i n = _mm256_set1_epi32(static_cast<int>(cols));
    const __m256i in1 = _mm256_cmpgt_epi32(n, _mm256_setr_epi32(8, 9, 10, 11, 12, 13, 14, 15));
    const auto *cc = reinterpret_cast<const int *>(colCost);
    // Nine columns or more: the first eight are all inside.
    const __m256i j0 =
        _mm256_add_epi32(_mm256_srli_epi32(key0, 6), _mm256_loadu_si256(reinterpret_cast<const __m256i *>(cc)));
    const __m256i j1 = _mm256_blendv_epi8(
        largest, _mm256_add_epi32(_mm256_srli_epi32(key1, 6), _mm256_maskload_epi32(cc + 8, in1)), in1);
    __m256i m = _mm256_min_epi32(j0, j1);
    m = _mm256_min_epi32(m, _mm256_permute2x128_si256(m, m, 1));
    m = _mm256_min_epi32(m, _mm256_shuffle_epi32(m, 0x4E));
    m = _mm256_min_epi32(m, _mm256_shuffle_epi32(m, 0xB1));
    const unsigned first =
        static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(j0, m)))) |
        static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(j1, m)))) << 8;
    const unsigned i = static_cast<unsigned>(__builtin_ctz(first));
    alignas(32) KelUint32 keys[16];
    _mm256_store_si256(reinterpret_cast<__m256i *>(keys), key0);
    _mm256_store_si256(reinterpret_cast<__m256i *>(keys + 8), key1);
    *col = i;
    *row = keys[i] & 63;
    return static_cast<KelUint32>(_mm256_cvtsi256_si32(m));
}

}  // namespace

KEL_HME_AVX2 KelMv KelMEHmeSearchBlk_AVX2_(const KelMEHmeBlkSearch *j) {
    if (!j->narrow || !j->windowKernel) return KelMEHmeSearchBlk_C_(j);
    const ptrdiff_t pi = j->pi, pr = j->pr;
    const KelUint8 *org = j->org, *blk = j->blk;
    const KelUint32 shift = j->shift;
    const KelUint32 *cost = j->cost;
    // The four candidates clamped to the limits and their SADs.
    const __m128i v = _mm_min_epi16(_mm_max_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(j->from)),
                                                  MvLanes(j->minX, j->minY)),
                                    MvLanes(j->maxX, j->maxY));
    alignas(16) KelMv cand[4];
    alignas(16) KelInt32 offset[4];
    _mm_store_si128(reinterpret_cast<__m128i *>(cand), v);
    _mm_store_si128(reinterpret_cast<__m128i *>(offset), _mm_madd_epi16(v, MvLanes(1, j->pr)));
    const __m128i src = Block4x4(org, pi);
    const KelUint32 sad0 = Sad(src, blk + offset[0], pr), sad1 = Sad(src, blk + offset[1], pr);
    const KelUint32 sad2 = Sad(src, blk + offset[2], pr), sad3 = Sad(src, blk + offset[3], pr);
    KelMv p = {0, 0};
    KelUint32 pSad = 0;
    const KelUint32 has = j->has;
    if (has == 7) {
        p = cand[0], pSad = sad0;
        if (sad1 < pSad) p = cand[1], pSad = sad1;
        if (sad2 < pSad) p = cand[2], pSad = sad2;
    } else if (has & 1) {
        p = cand[0], pSad = sad0;
    } else if (has & 2) {
        p = cand[1], pSad = sad1;
    }
    KelMv s = {0, 0};
    KelUint32 best = (sad3 << shift) + cost[-p.x] + cost[-p.y];
    if (p.x != 0 || p.y != 0) {
        const KelUint32 pc = (pSad << shift) + 2 * j->lambda;
        if (pc < best && pc < j->startLimit) {
            best = pc;
            s = p;
        }
    }
    const KelInt32 xMin = j->minX - s.x > -j->rangeX ? j->minX - s.x : -j->rangeX;
    const KelInt32 xMax = j->maxX - s.x < j->rangeX ? j->maxX - s.x : j->rangeX;
    const KelInt32 yMin = j->minY - s.y > -j->rangeY ? j->minY - s.y : -j->rangeY;
    const KelInt32 yMax = j->maxY - s.y < j->rangeY ? j->maxY - s.y : j->rangeY;
    const KelInt32 rows = yMax - yMin + 1, cols = xMax - xMin + 1;
    if (rows > 64 || cols > 16 || cols <= 8) return KelMEHmeSearchBlk_C_(j);
    KelUint32 col = 0, row = 0;
    const KelUint8 *corner = blk + static_cast<ptrdiff_t>(s.y + yMin) * pr + (s.x + xMin);
    const KelUint32 *rowCost = cost + (s.y + yMin - p.y), *colCost = cost + (s.x + xMin - p.x);
    // The window of the encoder's range (four either way) whole, as its own
    // case: its loops unrolled.
    const KelUint32 w = rows == 9 && cols == 9
                            ? Window(org, pi, corner, pr, 9, 9, shift, rowCost, colCost, &col, &row)
                            : Window(org, pi, corner, pr, static_cast<KelUint32>(rows), static_cast<KelUint32>(cols),
                                     shift, rowCost, colCost, &col, &row);
    if (w < best)
        return {static_cast<KelInt16>(s.x + xMin + static_cast<KelInt32>(col)),
                static_cast<KelInt16>(s.y + yMin + static_cast<KelInt32>(row))};
    return s;
}
