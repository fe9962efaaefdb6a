/*
 * Stores three background-refresh settings as plain values, with defaults written at construction
 * and setters that accept any value unchecked.
 */
#include "Kel/Video/Common/KelBkgRefresh.h"

// Filled by position, so the values must follow the field order in the header.
KelBkgRefresh *KelBkgRefreshConstruct(KelBkgRefresh *b) {
    *b = KelBkgRefresh{1, 25, true};
    return b;
}
KelBkgRefresh *KelBkgRefreshConstructCopy(KelBkgRefresh *b, const KelBkgRefresh *source) {
    *b = *source;
    return b;
}
KelBkgRefresh *KelBkgRefreshAssign(KelBkgRefresh *b, const KelBkgRefresh *source) {
    *b = *source;
    return b;
}
// The struct owns nothing, so there is nothing to release.
void KelBkgRefreshDestruct(KelBkgRefresh *) {}

void KelBkgRefreshSetQpStep(KelBkgRefresh *b, KelInt value) { b->qpStep = value; }
void KelBkgRefreshSetMinQp(KelBkgRefresh *b, KelInt value) { b->minQp = value; }
void KelBkgRefreshSetFlatBkgCleanup(KelBkgRefresh *b, KelBool value) { b->flatBkgCleanup = value; }
KelInt KelBkgRefreshGetQpStep(const KelBkgRefresh *b) { return b->qpStep; }
KelInt KelBkgRefreshGetMinQp(const KelBkgRefresh *b) { return b->minQp; }
KelBool KelBkgRefreshGetFlatBkgCleanup(const KelBkgRefresh *b) { return b->flatBkgCleanup; }
