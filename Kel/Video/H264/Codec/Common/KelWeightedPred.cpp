/*
 * Rescales one 8x8 partition in place, 8x8 luma samples or a 4x4 block of each chroma plane, by
 * one weight, offset and rounding shift.
 */
#include "Kel/Video/H264/Codec/Common/KelWeightedPred.h"

namespace {

inline KelUint8 Clip1(KelInt32 v) { return v < 0 ? 0 : v > 255 ? 255 : static_cast<KelUint8>(v); }

void Weight(KelUint8 *block, KelInt32 pitch, int size, KelInt32 w, KelInt32 o, KelInt32 logWD) {
    logWD &= 7;
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            KelUint8 &s = block[y * pitch + x];
            // The rounding term is left out at logWD 0, where it would shift by -1. For s 100, w
            // 40, o 3, logWD 5: (4000 + 16) >> 5 = 125, plus 3 = 128.
            const KelInt32 v = logWD >= 1 ? ((s * w + (1 << (logWD - 1))) >> logWD) + o : s * w + o;
            s = Clip1(v);
        }
}

}  // namespace

void KelWpGetLumaPred_C_(const KelPredWeightTable *table, KelInt32 r, KelUint8 *block, KelInt32 pitch) {
    Weight(block, pitch, 8, table->lumaWeight[r], table->lumaOffset[r], table->lumaLog2WeightDenom);
}

void KelWpGetChromaPred_C_(const KelPredWeightTable *table, KelInt32 r, KelUint8 *blockCb, KelUint8 *blockCr,
                           KelInt32 pitch) {
    Weight(blockCb, pitch, 4, table->chromaWeight[r][0], table->chromaOffset[r][0], table->chromaLog2WeightDenom);
    Weight(blockCr, pitch, 4, table->chromaWeight[r][1], table->chromaOffset[r][1], table->chromaLog2WeightDenom);
}
