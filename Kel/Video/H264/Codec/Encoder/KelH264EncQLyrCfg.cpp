/*
 * Fills, copies and edits one quality layer's settings record in storage the caller owns, with
 * construction and copying answering a null record with null while the setters and getters need a
 * valid one.
 */
#include "Kel/Video/H264/Codec/Encoder/KelH264EncQLyrCfg.h"

#include "Kel/Video/H264/Common/KelH264Status.h"

KelH264EncQLyrCfg *KelH264EncQLyrCfgConstruct(KelH264EncQLyrCfg *q) {
    if (!q) return nullptr;
    q->ecMode = 0;
    KelRateControllerConstruct(&q->rateController, 51);
    // The switch comes first in this call but last in the record, as the {100, 16, true} of
    // defaultQLyrCfg shows.
    KelNewBlockQualityEnhancerConstruct(&q->newBlockQualityEnhancer, true, 100, 16);
    q->dblkOffsetEnabled = true;
    return q;
}

KelH264EncQLyrCfg *KelH264EncQLyrCfgConstructCopy(KelH264EncQLyrCfg *q, const KelH264EncQLyrCfg *source) {
    return KelH264EncQLyrCfgAssign(q, source);
}

// Both pointers are checked before the first write, so a null source leaves q as it was. Copy
// construction relies on this too: a field added to the record must be copied here.
KelH264EncQLyrCfg *KelH264EncQLyrCfgAssign(KelH264EncQLyrCfg *q, const KelH264EncQLyrCfg *source) {
    if (!q || !source) return nullptr;
    q->ecMode = source->ecMode;
    KelRateControllerAssign(&q->rateController, &source->rateController);
    KelNewBlockQualityEnhancerAssign(&q->newBlockQualityEnhancer, &source->newBlockQualityEnhancer);
    q->dblkOffsetEnabled = source->dblkOffsetEnabled;
    return q;
}

void KelH264EncQLyrCfgDestruct(KelH264EncQLyrCfg *) {}

KelInt KelH264EncQLyrCfgSetEcMode(KelH264EncQLyrCfg *q, KelUint32 ecMode) {
    // The value is unsigned, so a caller's -1 arrives as a huge number and is refused like 2.
    if (ecMode > 1) return KEL_H264_STATUS_InvalidValue;
    q->ecMode = ecMode;
    return 0;
}

KelInt KelH264EncQLyrCfgSetRateController(KelH264EncQLyrCfg *q, const KelRateController *rc) {
    KelRateControllerAssign(&q->rateController, rc);
    return 0;
}

KelInt KelH264EncQLyrCfgSetNewBlockQualityEnhancer(KelH264EncQLyrCfg *q, const KelNewBlockQualityEnhancer *e) {
    KelNewBlockQualityEnhancerAssign(&q->newBlockQualityEnhancer, e);
    return 0;
}

// Must keep the same arguments as KelH264EncQLyrCfgConstruct.
KelInt KelH264EncQLyrCfgSetNewBlockQualityEnhancerDefault(KelH264EncQLyrCfg *q) {
    KelNewBlockQualityEnhancerConstruct(&q->newBlockQualityEnhancer, true, 100, 16);
    return 0;
}

KelInt KelH264EncQLyrCfgSetDblkOffsetEnabled(KelH264EncQLyrCfg *q, KelBool value) {
    q->dblkOffsetEnabled = value;
    return 0;
}

KelUint32 KelH264EncQLyrCfgGetEcMode(const KelH264EncQLyrCfg *q) { return q->ecMode; }
// Points into the record itself: writes through it change q at once.
KelRateController *KelH264EncQLyrCfgGetRateController(KelH264EncQLyrCfg *q) { return &q->rateController; }
KelNewBlockQualityEnhancer *KelH264EncQLyrCfgGetNewBlockQualityEnhancer(KelH264EncQLyrCfg *q) {
    return &q->newBlockQualityEnhancer;
}
KelBool KelH264EncQLyrCfgIsDblkOffsetEnabled(const KelH264EncQLyrCfg *q) { return q->dblkOffsetEnabled; }
