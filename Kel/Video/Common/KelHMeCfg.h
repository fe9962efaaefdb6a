// Hierarchical motion-estimation settings.
#ifndef KEL_VIDEO_COMMON_KELHMECFG_H
#define KEL_VIDEO_COMMON_KELHMECFG_H

#include "Kel/Utils/KelTypes.h"

struct KelHMeCfg {
    KelInt sparseX;  // sparse search step in the bottom (smallest) layer
    KelInt sparseY;
    KelInt srX;  // search range in the bottom layer
    KelInt srY;
    KelInt hmeNumLyrs;  // number of down-scaled layers
};

// Steps 1 x 1, range 8 x 8, two layers.
KelHMeCfg *KelHMeCfgConstruct(KelHMeCfg *cfg);
KelHMeCfg *KelHMeCfgConstructCopy(KelHMeCfg *cfg, const KelHMeCfg *source);
KelHMeCfg *KelHMeCfgAssign(KelHMeCfg *cfg, const KelHMeCfg *source);
void KelHMeCfgDestruct(KelHMeCfg *cfg);

KelInt KelHMeCfgSetSparseX(KelHMeCfg *cfg, KelInt value);
KelInt KelHMeCfgSetSparseY(KelHMeCfg *cfg, KelInt value);
KelInt KelHMeCfgSetSrX(KelHMeCfg *cfg, KelInt value);
KelInt KelHMeCfgSetSrY(KelHMeCfg *cfg, KelInt value);
KelInt KelHMeCfgSetHmeNumLyrs(KelHMeCfg *cfg, KelInt value);
KelInt KelHMeCfgGetSparseX(const KelHMeCfg *cfg);
KelInt KelHMeCfgGetSparseY(const KelHMeCfg *cfg);
KelInt KelHMeCfgGetSrX(const KelHMeCfg *cfg);
KelInt KelHMeCfgGetSrY(const KelHMeCfg *cfg);
KelInt KelHMeCfgGetHmeNumLyrs(const KelHMeCfg *cfg);

#endif
