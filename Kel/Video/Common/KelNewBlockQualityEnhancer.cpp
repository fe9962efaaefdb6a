/*
 * Fills, copies and reads a small settings record through free functions that take its address.
 * The caller supplies the storage and nothing is allocated here, so the record can be reused or
 * dropped freely. Pointers are dereferenced without a null check.
 */
#include "Kel/Video/Common/KelNewBlockQualityEnhancer.h"

// The braces follow the struct's field order (qpDelta, thresh, enable), not the parameter order,
// so reordering the fields means changing this line too.
KelNewBlockQualityEnhancer *KelNewBlockQualityEnhancerConstruct(KelNewBlockQualityEnhancer *e, KelBool enable,
                                                                KelInt qpDelta, KelInt thresh) {
    *e = KelNewBlockQualityEnhancer{qpDelta, thresh, enable};
    return e;
}
KelNewBlockQualityEnhancer *KelNewBlockQualityEnhancerConstructCopy(KelNewBlockQualityEnhancer *e,
                                                                    const KelNewBlockQualityEnhancer *source) {
    *e = *source;
    return e;
}
KelNewBlockQualityEnhancer *KelNewBlockQualityEnhancerAssign(KelNewBlockQualityEnhancer *e,
                                                             const KelNewBlockQualityEnhancer *source) {
    *e = *source;
    return e;
}
// Empty because the record holds plain values and owns nothing.
void KelNewBlockQualityEnhancerDestruct(KelNewBlockQualityEnhancer *) {}

KelBool KelNewBlockQualityEnhancerEnabled(const KelNewBlockQualityEnhancer *e) { return e->enable; }
// Setters store the value with no range check; the result is 0 on every call.
KelInt KelNewBlockQualityEnhancerSetEnable(KelNewBlockQualityEnhancer *e, KelBool value) {
    e->enable = value;
    return 0;
}
KelInt KelNewBlockQualityEnhancerGetQpDelta(const KelNewBlockQualityEnhancer *e) { return e->qpDelta; }
KelInt KelNewBlockQualityEnhancerSetQpDelta(KelNewBlockQualityEnhancer *e, KelInt value) {
    e->qpDelta = value;
    return 0;
}
KelInt KelNewBlockQualityEnhancerGetThresh(const KelNewBlockQualityEnhancer *e) { return e->thresh; }
KelInt KelNewBlockQualityEnhancerSetThresh(KelNewBlockQualityEnhancer *e, KelInt value) {
    e->thresh = value;
    return 0;
}
