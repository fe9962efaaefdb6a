#include "Kel/Video/H264/Codec/Common/KelMvPred.h"

#include <emmintrin.h>

#include <cstring>

namespace {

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

KelMv Predict(const Neighbour &a, const Neighbour &b, const Neighbour &c, KelInt32 refIdx) {
    const int matches = (a.ref == refIdx) + (b.ref == refIdx) + (c.ref == refIdx);
    if (matches == 1) return a.ref == refIdx ? a.mv : b.ref == refIdx ? b.mv : c.mv;
    if (matches == 0 && b.ref == -2 && c.ref == -2 && a.ref != -2) return a.mv;
    return Median(a.mv, b.mv, c.mv);
}

Neighbour At(const KelMv *mvCache, const KelInt16 *refIdxCache, int mvPos, int refPos) {
    return {mvCache[mvPos], refIdxCache[refPos]};
}

}  // namespace

void KelDeriveMVP(const KelMv *mvCache, const KelInt16 *refIdxCache, KelUint32 shape, KelInt32 refIdx,
                  KelUint32 partIdx, KelUint32 subIdx, KelUint32 cOffset, KelMv *out) {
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

void KelDeriveMVP16x16(const KelMv *mvCache, const KelInt16 *refIdxCache, KelInt32 refIdx, KelMv *out) {
    Neighbour nc = At(mvCache, refIdxCache, 5, 3);
    if (nc.ref == -2) nc = At(mvCache, refIdxCache, 0, 0);
    *out = Predict(At(mvCache, refIdxCache, 6, 4), At(mvCache, refIdxCache, 1, 1), nc, refIdx);
}

void KelDeriveSkipMV(const KelMv *mvCache, const KelInt16 *refIdxCache, KelUint8 nbrFlags, KelUint32 *out) {
    KelMv mv{0, 0};
    if (KelSkipTakesPredictor(mvCache, refIdxCache, nbrFlags)) KelDeriveMVP16x16(mvCache, refIdxCache, 0, &mv);
    *out = KelMvPack(mv);
}
