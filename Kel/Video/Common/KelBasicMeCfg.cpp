/*
 * Holds the motion-search settings as plain values: construction writes the defaults, the setters
 * overwrite single fields and the getters read them back. The setters store what they are given
 * without checking it and return 0 in every case, so a 0 says nothing about whether the value is
 * in range. There is no locking, so threads sharing one object have to coordinate themselves.
 */
#include "Kel/Video/Common/KelBasicMeCfg.h"

// The initialiser goes by position, so it depends on the field order in the header. The sixth
// value, 1, is nonSqrBlkMode, which sits between two flags; moving a field there would shift the
// defaults without a compile error.
KelBasicMeCfg *KelBasicMeCfgConstruct(KelBasicMeCfg *cfg) {
    *cfg = KelBasicMeCfg{1, 2, 8, 8, false, 1, false, false, false};
    return cfg;
}
KelBasicMeCfg *KelBasicMeCfgConstructCopy(KelBasicMeCfg *cfg, const KelBasicMeCfg *source) {
    *cfg = *source;
    return cfg;
}
// Same effect as the copy constructor: nothing held by the old value needs releasing first.
KelBasicMeCfg *KelBasicMeCfgAssign(KelBasicMeCfg *cfg, const KelBasicMeCfg *source) {
    *cfg = *source;
    return cfg;
}
void KelBasicMeCfgDestruct(KelBasicMeCfg *) {}

KelInt KelBasicMeCfgSetMethod(KelBasicMeCfg *cfg, KelInt value) {
    cfg->method = value;
    return 0;
}
KelInt KelBasicMeCfgSetAccuracyMode(KelBasicMeCfg *cfg, KelInt value) {
    cfg->accuracyMode = value;
    return 0;
}
// Both axes are replaced together; to change one, pass the current value of the other.
KelInt KelBasicMeCfgSetSearchRange(KelBasicMeCfg *cfg, KelInt x, KelInt y) {
    cfg->searchRangeX = x;
    cfg->searchRangeY = y;
    return 0;
}
KelInt KelBasicMeCfgSetEarlyExitOn(KelBasicMeCfg *cfg, KelBool value) {
    cfg->earlyExitOn = value;
    return 0;
}
KelInt KelBasicMeCfgSetEarlySkipOn(KelBasicMeCfg *cfg, KelBool value) {
    cfg->earlySkipOn = value;
    return 0;
}
KelInt KelBasicMeCfgSetIsSearchBackgroundOn(KelBasicMeCfg *cfg, KelBool value) {
    cfg->isSearchBackgroundOn = value;
    return 0;
}
KelInt KelBasicMeCfgSetIsCoeffZeroingOn(KelBasicMeCfg *cfg, KelBool value) {
    cfg->isCoeffZeroingOn = value;
    return 0;
}
KelInt KelBasicMeCfgSetNonSqrBlkMode(KelBasicMeCfg *cfg, KelInt value) {
    cfg->nonSqrBlkMode = value;
    return 0;
}
KelInt KelBasicMeCfgGetMethod(const KelBasicMeCfg *cfg) { return cfg->method; }
KelInt KelBasicMeCfgGetAccuracyMode(const KelBasicMeCfg *cfg) { return cfg->accuracyMode; }
KelInt KelBasicMeCfgGetSearchRangeX(const KelBasicMeCfg *cfg) { return cfg->searchRangeX; }
KelInt KelBasicMeCfgGetSearchRangeY(const KelBasicMeCfg *cfg) { return cfg->searchRangeY; }
KelBool KelBasicMeCfgIsEarlyExitOn(const KelBasicMeCfg *cfg) { return cfg->earlyExitOn; }
KelBool KelBasicMeCfgIsEarlySkipOn(const KelBasicMeCfg *cfg) { return cfg->earlySkipOn; }
KelBool KelBasicMeCfgGetIsSearchBackgroundOn(const KelBasicMeCfg *cfg) { return cfg->isSearchBackgroundOn; }
KelBool KelBasicMeCfgGetIsCoeffZeroingOn(const KelBasicMeCfg *cfg) { return cfg->isCoeffZeroingOn; }
KelInt KelBasicMeCfgGetNonSqrBlkMode(const KelBasicMeCfg *cfg) { return cfg->nonSqrBlkMode; }
