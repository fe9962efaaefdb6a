/*
 * Visits a macroblock's four 8x8 partitions in raster order and weights luma and chroma
 * independently, each by its own flag.
 */
#include "Kel/Video/H264/Codec/Common/KelWeightedPredApply.h"

#include "Kel/Video/H264/Codec/Common/KelH264CodecDispatch.h"

void KelWpApply_(const KelPredWeightTable *table, const KelInt8 *refIdx, KelUint8 *predY, KelInt32 pitchY,
                 KelUint8 *predCb, KelUint8 *predCr, KelInt32 pitchC) {
    for (int i = 0; i < 4; ++i) {
        const KelInt32 r = refIdx[i];
        // The flag arrays are indexed by r, so this test must come first.
        if (r < 0 || r >= kelWpMaxRefs) continue;
        // Partition 3 has col 1 and row 1: luma at 8 * pitchY + 8, chroma at 4 * pitchC + 4.
        const KelInt32 col = i & 1, row = i >> 1;
        // The processor's forms, installed with the module (the portable ones before).
        if (table->lumaWeightFlag[r]) KelWpGetLumaPred_AUTO_(table, r, predY + 8 * row * pitchY + 8 * col, pitchY);
        if (table->chromaWeightFlag[r])
            KelWpGetChromaPred_AUTO_(table, r, predCb + 4 * row * pitchC + 4 * col, predCr + 4 * row * pitchC + 4 * col,
                                     pitchC);
    }
}
