// Background-refresh settings of the encoder.
#ifndef KEL_VIDEO_COMMON_KELBKGREFRESH_H
#define KEL_VIDEO_COMMON_KELBKGREFRESH_H

#include "Kel/Utils/KelTypes.h"

// Has no member initialisers, so construct or copy into it before reading.
struct KelBkgRefresh {
    KelInt qpStep;
    // Starts at 25, but no setter ties it to qpStep or limits either of them.
    KelInt minQp;
    KelBool flatBkgCleanup;
};

// QP step 1, lowest QP 25, flat-background clean-up on.
KelBkgRefresh *KelBkgRefreshConstruct(KelBkgRefresh *b);
// The target may be uninitialised, since all three fields are overwritten.
KelBkgRefresh *KelBkgRefreshConstructCopy(KelBkgRefresh *b, const KelBkgRefresh *source);
KelBkgRefresh *KelBkgRefreshAssign(KelBkgRefresh *b, const KelBkgRefresh *source);
void KelBkgRefreshDestruct(KelBkgRefresh *b);

// Returns nothing, unlike the KelBasicMeCfg setters.
void KelBkgRefreshSetQpStep(KelBkgRefresh *b, KelInt value);
void KelBkgRefreshSetMinQp(KelBkgRefresh *b, KelInt value);
void KelBkgRefreshSetFlatBkgCleanup(KelBkgRefresh *b, KelBool value);
KelInt KelBkgRefreshGetQpStep(const KelBkgRefresh *b);
KelInt KelBkgRefreshGetMinQp(const KelBkgRefresh *b);
KelBool KelBkgRefreshGetFlatBkgCleanup(const KelBkgRefresh *b);

#endif
