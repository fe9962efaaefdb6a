#include "Kel/Video/H264/Codec/Common/KelWeightedPred.h"

#include "Kel/Video/H264/Codec/Common/KelH264CodecDispatch.h"

namespace {

inline KelUint8 Clip1(KelInt32 v) { return v < 0 ? 0 : v > 255 ? 255 : static_cast<KelUint8>(v); }

void Weight(KelUint8 *block, KelInt32 pitch, int size, KelInt32 w, KelInt32 o, KelInt32 logWD) {
    logWD &= 7;
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            KelUint8 &s = block[y * pitch + x];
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

void KelWpApply_(const KelPredWeightTable *table, const KelInt8 *refIdx, KelUint8 *predY, KelInt32 pitchY,
                 KelUint8 *predCb, KelUint8 *predCr, KelInt32 pitchC) {
    for (int i = 0; i < 4; ++i) {
        const KelInt32 r = refIdx[i];
        if (r < 0 || r >= kelWpMaxRefs) continue;
        const KelInt32 col = i & 1, row = i >> 1;
        // The processor's forms, installed with the module (the portable ones before).
        if (table->lumaWeightFlag[r]) KelWpGetLumaPred_AUTO_(table, r, predY + 8 * row * pitchY + 8 * col, pitchY);
        if (table->chromaWeightFlag[r])
            KelWpGetChromaPred_AUTO_(table, r, predCb + 4 * row * pitchC + 4 * col, predCr + 4 * row * pitchC + 4 * col,
                                     pitchC);
    }
}
