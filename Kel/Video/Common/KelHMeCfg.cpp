/*
 * Keeps five integer settings in a plain struct that owns nothing, so copying is simple assignment
 * and destruction does nothing; the setters store any value without a range check and return 0.
 */
#include "Kel/Video/Common/KelHMeCfg.h"

// The defaults are given by position, so they depend on the order of the struct's fields:
// reordering those would move the values to other settings without a compile error.
KelHMeCfg *KelHMeCfgConstruct(KelHMeCfg *cfg) {
    *cfg = KelHMeCfg{1, 1, 8, 8, 2};
    return cfg;
}
KelHMeCfg *KelHMeCfgConstructCopy(KelHMeCfg *cfg, const KelHMeCfg *source) {
    *cfg = *source;
    return cfg;
}
KelHMeCfg *KelHMeCfgAssign(KelHMeCfg *cfg, const KelHMeCfg *source) {
    *cfg = *source;
    return cfg;
}
void KelHMeCfgDestruct(KelHMeCfg *) {}

KelInt KelHMeCfgSetSparseX(KelHMeCfg *cfg, KelInt value) {
    cfg->sparseX = value;
    return 0;
}
KelInt KelHMeCfgSetSparseY(KelHMeCfg *cfg, KelInt value) {
    cfg->sparseY = value;
    return 0;
}
KelInt KelHMeCfgSetSrX(KelHMeCfg *cfg, KelInt value) {
    cfg->srX = value;
    return 0;
}
KelInt KelHMeCfgSetSrY(KelHMeCfg *cfg, KelInt value) {
    cfg->srY = value;
    return 0;
}
KelInt KelHMeCfgSetHmeNumLyrs(KelHMeCfg *cfg, KelInt value) {
    cfg->hmeNumLyrs = value;
    return 0;
}
KelInt KelHMeCfgGetSparseX(const KelHMeCfg *cfg) { return cfg->sparseX; }
KelInt KelHMeCfgGetSparseY(const KelHMeCfg *cfg) { return cfg->sparseY; }
KelInt KelHMeCfgGetSrX(const KelHMeCfg *cfg) { return cfg->srX; }
KelInt KelHMeCfgGetSrY(const KelHMeCfg *cfg) { return cfg->srY; }
KelInt KelHMeCfgGetHmeNumLyrs(const KelHMeCfg *cfg) { return cfg->hmeNumLyrs; }
