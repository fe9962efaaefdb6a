// Settings of the encoder's new-block quality enhancer.
#ifndef KEL_VIDEO_COMMON_KELNEWBLOCKQUALITYENHANCER_H
#define KEL_VIDEO_COMMON_KELNEWBLOCKQUALITYENHANCER_H

#include "Kel/Utils/KelTypes.h"

// Holds three plain values that are set together by construction or one at a time by the setters.
// Copying the struct copies the whole state, since it has no pointers. The construct function
// fills it by position, so the order of these fields matters.
struct KelNewBlockQualityEnhancer {
    KelInt qpDelta;
    KelInt thresh;
    KelBool enable;
};

// No defaults of its own: the caller gives all three values.
KelNewBlockQualityEnhancer *KelNewBlockQualityEnhancerConstruct(KelNewBlockQualityEnhancer *e, KelBool enable,
                                                                KelInt qpDelta, KelInt thresh);
// Overwrites all of e, so e need not hold valid settings beforehand; later changes to source do
// not reach it.
KelNewBlockQualityEnhancer *KelNewBlockQualityEnhancerConstructCopy(KelNewBlockQualityEnhancer *e,
                                                                    const KelNewBlockQualityEnhancer *source);
KelNewBlockQualityEnhancer *KelNewBlockQualityEnhancerAssign(KelNewBlockQualityEnhancer *e,
                                                             const KelNewBlockQualityEnhancer *source);
// Leaves the fields as they are and does not free e.
void KelNewBlockQualityEnhancerDestruct(KelNewBlockQualityEnhancer *e);

KelBool KelNewBlockQualityEnhancerEnabled(const KelNewBlockQualityEnhancer *e);
// Returns 0, not the previous value.
KelInt KelNewBlockQualityEnhancerSetEnable(KelNewBlockQualityEnhancer *e, KelBool value);
KelInt KelNewBlockQualityEnhancerGetQpDelta(const KelNewBlockQualityEnhancer *e);
KelInt KelNewBlockQualityEnhancerSetQpDelta(KelNewBlockQualityEnhancer *e, KelInt value);
KelInt KelNewBlockQualityEnhancerGetThresh(const KelNewBlockQualityEnhancer *e);
KelInt KelNewBlockQualityEnhancerSetThresh(KelNewBlockQualityEnhancer *e, KelInt value);

#endif
