// The AVX2 form of the pre-search's block search: the candidates' SADs,
// the start and the whole window in one function, so that the walk's
// values stay in registers (the portable form calls a kernel per step).
// Windows of nine to sixteen columns (the ranges the encoder uses) are
// searched here; others, and limits beyond 16 bits, go to the portable
// form. The target attribute enables AVX2 for this file's functions alone;
// the dispatch chooses them on processors that have it.
#include <immintrin.h>

#include <cstddef>

#include "Kel/Video/Common/KelBlockKernelsAvx2Inline.h"
#include "Kel/Video/Common/KelVideoKernelsInternal.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264MeHmeSparse.h"

#define KEL_HME_AVX2 __attribute__((target("avx2")))

namespace {

using kelvideokernels::Load4;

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
    const KelInt ip = static_cast<KelInt>(pi), rp = static_cast<KelInt>(pr);
    const KelUint32 w =
        rows == 9 && cols == 9
            ? kelblockavx2::Sad4x4WindowMin<true>(org, ip, corner, rp, 9, 9, shift, rowCost, colCost, &col, &row)
            : kelblockavx2::Sad4x4WindowMin<true>(org, ip, corner, rp, static_cast<KelUint>(rows),
                                                  static_cast<KelUint>(cols), shift, rowCost, colCost, &col, &row);
    if (w < best)
        return {static_cast<KelInt16>(s.x + xMin + static_cast<KelInt32>(col)),
                static_cast<KelInt16>(s.y + yMin + static_cast<KelInt32>(row))};
    return s;
}
