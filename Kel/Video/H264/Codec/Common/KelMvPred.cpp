/*
 * Out-of-line entry points to the header's inline motion-vector prediction; the skip path derives
 * the 16x16 predictor only when KelSkipTakesPredictor accepts the left and upper neighbours,
 * otherwise it packs zero.
 */
#include "Kel/Video/H264/Codec/Common/KelMvPred.h"

void KelDeriveMVP(const KelMv *mvCache, const KelInt16 *refIdxCache, KelUint32 shape, KelInt32 refIdx,
                  KelUint32 partIdx, KelUint32 subIdx, KelUint32 cOffset, KelMv *out) {
    KelDeriveMVPInline(mvCache, refIdxCache, shape, refIdx, partIdx, subIdx, cOffset, out);
}

void KelDeriveSkipMV(const KelMv *mvCache, const KelInt16 *refIdxCache, KelUint8 nbrFlags, KelUint32 *out) {
    KelMv mv{0, 0};
    if (KelSkipTakesPredictor(mvCache, refIdxCache, nbrFlags)) KelDeriveMVP16x16(mvCache, refIdxCache, 0, &mv);
    *out = KelMvPack(mv);
}
