// SSE2 form of the internal-edge strength function: the p and q block values
// of the twelve internal segments are gathered into lanes, and the rules run
// on all twelve at once.
#include <emmintrin.h>

#include <cstring>

#include "Kel/Video/H264/Codec/Common/KelDeblock.h"

namespace {

constexpr KelUint8 kBlkToRaster[16] = {0, 1, 4, 5, 2, 3, 6, 7, 8, 9, 12, 13, 10, 11, 14, 15};

// Lanes 0..7 of a 16-bit mask where |a - b| >= 4 (saturating differences keep
// the comparison exact for the whole 16-bit range).
inline __m128i FarApart(__m128i a, __m128i b) {
    const __m128i d = _mm_subs_epi16(a, b);
    return _mm_or_si128(_mm_cmpgt_epi16(d, _mm_set1_epi16(3)), _mm_cmplt_epi16(d, _mm_set1_epi16(-3)));
}

}  // namespace

void KelGetInternalEdgeBs_SSE2_(const KelMb *mb, const KelUint8 *blkIdxTable, const KelUint8 *blk8x8Table,
                                const KelUint8 *blk4x4Table, KelUint8 vertical, KelUint8 sMode, KelUint8 *bS) {
    (void)blk4x4Table;
    (void)vertical;
    if (mb->mode < KEL_CODEC_MB_INTRA_BL || (mb->mode == KEL_CODEC_MB_INTRA_BL && sMode == 0)) {
        std::memset(bS + 4, 3, 12);
        return;
    }
    // Early exit: no internal edge has a strength when the blocks that decide
    // (the final residual with residual prediction, else the coefficients) are
    // all empty and the macroblock has one motion (or is I_BL, where motion
    // plays no part). Most skipped and flat macroblocks end here without the
    // gather below.
    const bool intraBl = mb->mode == KEL_CODEC_MB_INTRA_BL;
    if (intraBl || mb->mbType == 0 || mb->mbType == 9) {
        const KelUint8 *decide = !intraBl && mb->residualPredFlag ? mb->resNonZero : mb->nonZero;
        const __m128i blocks = _mm_loadu_si128(reinterpret_cast<const __m128i *>(decide));
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(blocks, _mm_setzero_si128())) == 0xFFFF) {
            std::memset(bS + 4, 0, 12);
            return;
        }
    }
    alignas(16) KelUint8 nzP[16] = {}, nzQ[16] = {}, resP[16] = {}, resQ[16] = {}, refP[16] = {}, refQ[16] = {};
    alignas(16) KelInt16 xP[16] = {}, xQ[16] = {}, yP[16] = {}, yQ[16] = {};
    for (int i = 0; i < 12; ++i) {
        const KelUint8 p = blkIdxTable[i], q = blkIdxTable[i + 4];
        nzP[i] = mb->nonZero[p];
        nzQ[i] = mb->nonZero[q];
        resP[i] = mb->resNonZero[kBlkToRaster[p]];
        resQ[i] = mb->resNonZero[kBlkToRaster[q]];
        refP[i] = static_cast<KelUint8>(mb->refIdx[blk8x8Table[i]]);
        refQ[i] = static_cast<KelUint8>(mb->refIdx[blk8x8Table[i + 4]]);
        xP[i] = mb->mv[p].x;
        xQ[i] = mb->mv[q].x;
        yP[i] = mb->mv[p].y;
        yQ[i] = mb->mv[q].y;
    }
    const __m128i zero = _mm_setzero_si128();
    const auto load = [](const void *p) { return _mm_load_si128(static_cast<const __m128i *>(p)); };
    // 0xFF where p or q has coefficients.
    const __m128i coefs =
        _mm_andnot_si128(_mm_cmpeq_epi8(_mm_or_si128(load(nzP), load(nzQ)), zero), _mm_set1_epi8(-1));
    __m128i out;
    if (mb->mode == KEL_CODEC_MB_INTRA_BL) {
        out = _mm_and_si128(coefs, _mm_set1_epi8(1));
    } else {
        __m128i two = coefs;
        if (mb->residualPredFlag) {  // the final residual decides
            const __m128i res = _mm_cmpeq_epi8(_mm_or_si128(load(resP), load(resQ)), zero);
            two = _mm_andnot_si128(res, _mm_set1_epi8(-1));
        }
        __m128i one = zero;
        if (mb->mbType != 0 && mb->mbType != 9) {
            const __m128i mvLo = _mm_or_si128(FarApart(load(xP), load(xQ)), FarApart(load(yP), load(yQ)));
            const __m128i mvHi =
                _mm_or_si128(FarApart(load(xP + 8), load(xQ + 8)), FarApart(load(yP + 8), load(yQ + 8)));
            const __m128i refDiffer =
                _mm_andnot_si128(_mm_cmpeq_epi8(load(refP), load(refQ)), _mm_set1_epi8(-1));
            one = _mm_or_si128(_mm_packs_epi16(mvLo, mvHi), refDiffer);
        }
        // 2 where two, else 1 where one, else 0.
        out = _mm_or_si128(_mm_and_si128(two, _mm_set1_epi8(2)),
                           _mm_andnot_si128(two, _mm_and_si128(one, _mm_set1_epi8(1))));
    }
    alignas(16) KelUint8 result[16];
    _mm_store_si128(reinterpret_cast<__m128i *>(result), out);
    std::memcpy(bS + 4, result, 12);
}
