// Motion-estimation settings of one temporal layer.
#ifndef KEL_VIDEO_COMMON_KELBASICMECFG_H
#define KEL_VIDEO_COMMON_KELBASICMECFG_H

#include "Kel/Utils/KelTypes.h"

// There are no member initialisers, so one of the construct functions has to run before the first
// read. No field is a pointer, so a plain struct copy is complete and independent of its source.
struct KelBasicMeCfg {
    KelInt method;        // 0 full search, 1 diamond, 2 hierarchical
    KelInt accuracyMode;  // 0 integer, 1 half sample, 2 quarter sample
    // Horizontal and vertical range are stored separately, so the search area need not be square.
    KelInt searchRangeX;
    KelInt searchRangeY;
    KelBool earlyExitOn;
    // An integer mode rather than an on/off flag, unlike its neighbours.
    KelInt nonSqrBlkMode;
    KelBool earlySkipOn;
    KelBool isSearchBackgroundOn;
    KelBool isCoeffZeroingOn;
};

// Diamond search, quarter-sample accuracy, range 8 x 8, non-square mode 1.
KelBasicMeCfg *KelBasicMeCfgConstruct(KelBasicMeCfg *cfg);
// Overwrites every field, so cfg may be uninitialised memory, but source must already be
// constructed. The return value is cfg itself.
KelBasicMeCfg *KelBasicMeCfgConstructCopy(KelBasicMeCfg *cfg, const KelBasicMeCfg *source);
KelBasicMeCfg *KelBasicMeCfgAssign(KelBasicMeCfg *cfg, const KelBasicMeCfg *source);
void KelBasicMeCfgDestruct(KelBasicMeCfg *cfg);

// A value outside the 0 to 2 listed for the field is kept as given, and the getter returns it
// unchanged.
KelInt KelBasicMeCfgSetMethod(KelBasicMeCfg *cfg, KelInt value);
KelInt KelBasicMeCfgSetAccuracyMode(KelBasicMeCfg *cfg, KelInt value);
KelInt KelBasicMeCfgSetSearchRange(KelBasicMeCfg *cfg, KelInt x, KelInt y);
KelInt KelBasicMeCfgSetEarlyExitOn(KelBasicMeCfg *cfg, KelBool value);
KelInt KelBasicMeCfgSetEarlySkipOn(KelBasicMeCfg *cfg, KelBool value);
KelInt KelBasicMeCfgSetIsSearchBackgroundOn(KelBasicMeCfg *cfg, KelBool value);
KelInt KelBasicMeCfgSetIsCoeffZeroingOn(KelBasicMeCfg *cfg, KelBool value);
KelInt KelBasicMeCfgSetNonSqrBlkMode(KelBasicMeCfg *cfg, KelInt value);
KelInt KelBasicMeCfgGetMethod(const KelBasicMeCfg *cfg);
KelInt KelBasicMeCfgGetAccuracyMode(const KelBasicMeCfg *cfg);
KelInt KelBasicMeCfgGetSearchRangeX(const KelBasicMeCfg *cfg);
KelInt KelBasicMeCfgGetSearchRangeY(const KelBasicMeCfg *cfg);
KelBool KelBasicMeCfgIsEarlyExitOn(const KelBasicMeCfg *cfg);
KelBool KelBasicMeCfgIsEarlySkipOn(const KelBasicMeCfg *cfg);
KelBool KelBasicMeCfgGetIsSearchBackgroundOn(const KelBasicMeCfg *cfg);
KelBool KelBasicMeCfgGetIsCoeffZeroingOn(const KelBasicMeCfg *cfg);
KelInt KelBasicMeCfgGetNonSqrBlkMode(const KelBasicMeCfg *cfg);

#endif
