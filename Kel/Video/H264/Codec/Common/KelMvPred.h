// Motion-vector prediction of P macroblock partitions (list 0) and the motion
// vector of a P_Skip macroblock, from the neighbour caches of the slice
// context: mvCache (rows of 6: D, the top row, C; then per row the left block,
// the four blocks, a spare) and refIdxCache (rows of 4 per 8x8 partition;
// -2 not available, -1 intra). Unavailable neighbours hold (0, 0).
#ifndef KEL_VIDEO_H264_CODEC_COMMON_KELMVPRED_H
#define KEL_VIDEO_H264_CODEC_COMMON_KELMVPRED_H

#include <emmintrin.h>

#include <cstring>

#include "Kel/Utils/KelTypes.h"
#include "Kel/Video/H264/Codec/Common/KelMb.h"

// Cache positions of the neighbours A (left), B (above), C (above right) and
// D (above left) of each 4x4 block (block scan), and of the 8x8 partitions
// holding them.
inline constexpr KelUint8 KelTblMVAIdx[16] = {6, 7, 12, 13, 8, 9, 14, 15, 18, 19, 24, 25, 20, 21, 26, 27};
inline constexpr KelUint8 KelTblMVBIdx[16] = {1, 2, 7, 8, 3, 4, 9, 10, 13, 14, 19, 20, 15, 16, 21, 22};
inline constexpr KelUint8 KelTblMVCIdx[16] = {2, 3, 8, 9, 4, 5, 10, 11, 14, 15, 20, 21, 16, 17, 22, 23};
inline constexpr KelUint8 KelTblMVDIdx[16] = {0, 1, 6, 7, 2, 3, 8, 9, 12, 13, 18, 19, 14, 15, 20, 21};
inline constexpr KelUint8 KelTblRefIdxAIdx[16] = {4, 5, 4, 5, 5, 6, 5, 6, 8, 9, 8, 9, 9, 10, 9, 10};
inline constexpr KelUint8 KelTblRefIdxBIdx[16] = {1, 1, 5, 5, 2, 2, 6, 6, 5, 5, 9, 9, 6, 6, 10, 10};
inline constexpr KelUint8 KelTblRefIdxCIdx[16] = {1, 2, 5, 6, 2, 3, 6, 7, 5, 6, 9, 10, 6, 7, 10, 11};
inline constexpr KelUint8 KelTblRefIdxDIdx[16] = {0, 1, 4, 5, 1, 2, 5, 6, 4, 5, 8, 9, 5, 6, 9, 10};

// Partition shapes with a directional rule.
enum : KelUint32 { KEL_MVP_SHAPE_16x8 = 1, KEL_MVP_SHAPE_8x16 = 2, KEL_MVP_SHAPE_8x8 = 3 };

// Predictor of the partition whose top-left 4x4 block is 4 partIdx + subIdx;
// C is the top-right neighbour of block 4 partIdx + subIdx + cOffset (cOffset
// 1 for partitions 8 samples wide, 0 for 4). 16x8: partIdx 0 and 2; 8x16: 0
// and 1. Other shapes use the median rule only.
void KelDeriveMVP(const KelMv *mvCache, const KelInt16 *refIdxCache, KelUint32 shape, KelInt32 refIdx,
                  KelUint32 partIdx, KelUint32 subIdx, KelUint32 cOffset, KelMv *out);

namespace kelmvpred {

struct Neighbour {
    KelMv mv;
    KelInt32 ref;
};

// A vector as the two 16-bit lanes of a register, and back.
inline __m128i Lanes(KelMv v) {
    KelInt32 u;
    std::memcpy(&u, &v, sizeof u);
    return _mm_cvtsi32_si128(u);
}

// The component-wise median of three vectors: max(min(a, b), min(max(a, b), c))
// on both components at once.
inline KelMv Median(KelMv a, KelMv b, KelMv c) {
    const __m128i x = Lanes(a), y = Lanes(b);
    const __m128i m = _mm_max_epi16(_mm_min_epi16(x, y), _mm_min_epi16(_mm_max_epi16(x, y), Lanes(c)));
    const KelInt32 u = _mm_cvtsi128_si32(m);
    KelMv r;
    std::memcpy(&r, &u, sizeof r);
    return r;
}

inline KelMv Predict(const Neighbour &a, const Neighbour &b, const Neighbour &c, KelInt32 refIdx) {
    const int matches = (a.ref == refIdx) + (b.ref == refIdx) + (c.ref == refIdx);
    if (matches == 1) return a.ref == refIdx ? a.mv : b.ref == refIdx ? b.mv : c.mv;
    if (matches == 0 && b.ref == -2 && c.ref == -2 && a.ref != -2) return a.mv;
    return Median(a.mv, b.mv, c.mv);
}

inline Neighbour At(const KelMv *mvCache, const KelInt16 *refIdxCache, int mvPos, int refPos) {
    return {mvCache[mvPos], refIdxCache[refPos]};
}

}  // namespace kelmvpred

// KelDeriveMVP in line, for callers whose shape and offsets are constants
// (the inter decision's partitions).
inline void KelDeriveMVPInline(const KelMv *mvCache, const KelInt16 *refIdxCache, KelUint32 shape, KelInt32 refIdx,
                               KelUint32 partIdx, KelUint32 subIdx, KelUint32 cOffset, KelMv *out) {
    using namespace kelmvpred;
    const KelUint32 b = 4 * partIdx + subIdx;
    if (b > 15) {  // not a block of the macroblock
        *out = {0, 0};
        return;
    }
    const Neighbour na = At(mvCache, refIdxCache, KelTblMVAIdx[b], KelTblRefIdxAIdx[b]);
    const Neighbour nb = At(mvCache, refIdxCache, KelTblMVBIdx[b], KelTblRefIdxBIdx[b]);
    Neighbour nc{{0, 0}, -2};
    if (shape == KEL_MVP_SHAPE_16x8) {
        if (partIdx == 0) nc = At(mvCache, refIdxCache, 5, 3);
    } else {
        // Positions 9 and 21 are blocks of this macroblock coded later.
        const KelUint32 c = b + cOffset;
        if (c < 16 && KelTblMVCIdx[c] != 9 && KelTblMVCIdx[c] != 21)
            nc = At(mvCache, refIdxCache, KelTblMVCIdx[c], KelTblRefIdxCIdx[c]);
    }
    if (nc.ref == -2) nc = At(mvCache, refIdxCache, KelTblMVDIdx[b], KelTblRefIdxDIdx[b]);

    if (shape == KEL_MVP_SHAPE_16x8) {
        if (partIdx == 0 && nb.ref == refIdx) {
            *out = nb.mv;
            return;
        }
        if (partIdx != 0 && na.ref == refIdx) {
            *out = na.mv;
            return;
        }
    } else if (shape == KEL_MVP_SHAPE_8x16) {
        if (partIdx == 0 && na.ref == refIdx) {
            *out = na.mv;
            return;
        }
        if (partIdx != 0 && nc.ref == refIdx) {
            *out = nc.mv;
            return;
        }
    }
    *out = Predict(na, nb, nc, refIdx);
}

// In line: the inter decision derives it for every macroblock.
inline void KelDeriveMVP16x16(const KelMv *mvCache, const KelInt16 *refIdxCache, KelInt32 refIdx, KelMv *out) {
    using namespace kelmvpred;
    Neighbour nc = At(mvCache, refIdxCache, 5, 3);
    if (nc.ref == -2) nc = At(mvCache, refIdxCache, 0, 0);
    *out = Predict(At(mvCache, refIdxCache, 6, 4), At(mvCache, refIdxCache, 1, 1), nc, refIdx);
}
// Motion vector of a P_Skip macroblock (packed, horizontal in the low half);
// nbrFlags: the macroblock's neighbour-availability flags.
void KelDeriveSkipMV(const KelMv *mvCache, const KelInt16 *refIdxCache, KelUint8 nbrFlags, KelUint32 *out);
// Whether a P_Skip macroblock takes the 16x16 predictor of reference 0 (else
// the zero vector): A and B available, neither a zero vector of reference 0.
inline bool KelSkipTakesPredictor(const KelMv *mvCache, const KelInt16 *refIdxCache, KelUint8 nbrFlags) {
    const bool zeroA = refIdxCache[4] == 0 && KelMvZero(&mvCache[6]);
    const bool zeroB = refIdxCache[1] == 0 && KelMvZero(&mvCache[1]);
    return (nbrFlags & KEL_MB_AVAIL_LEFT) && (nbrFlags & KEL_MB_AVAIL_TOP) && !zeroA && !zeroB;
}
// The same from the 16x16 predictor of reference 0 already derived from the
// same caches (a caller that needs both derives the predictor once); in
// line, as the inter decision takes it for every macroblock.
inline KelMv KelSkipMvFromMvp16x16(const KelMv *mvCache, const KelInt16 *refIdxCache, KelUint8 nbrFlags,
                                   KelMv mvp16x16) {
    return KelSkipTakesPredictor(mvCache, refIdxCache, nbrFlags) ? mvp16x16 : KelMv{0, 0};
}

#endif  // KEL_VIDEO_H264_CODEC_COMMON_KELMVPRED_H
