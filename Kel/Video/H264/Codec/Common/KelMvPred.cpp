#include "Kel/Video/H264/Codec/Common/KelMvPred.h"

using kelmvpred::At;
using kelmvpred::Neighbour;
using kelmvpred::Predict;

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

void KelDeriveSkipMV(const KelMv *mvCache, const KelInt16 *refIdxCache, KelUint8 nbrFlags, KelUint32 *out) {
    KelMv mv{0, 0};
    if (KelSkipTakesPredictor(mvCache, refIdxCache, nbrFlags)) KelDeriveMVP16x16(mvCache, refIdxCache, 0, &mv);
    *out = KelMvPack(mv);
}
