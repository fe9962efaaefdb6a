#include "Kel/Video/H264/Codec/Encoder/KelH264MeCfg.h"

KelH264MeCfg *KelH264MeCfgConstruct(KelH264MeCfg *cfg) {
    KelBasicMeCfgConstruct(&cfg->basic);
    cfg->basic.method = 2;
    cfg->basic.accuracyMode = 2;
    cfg->basic.searchRangeX = 8;
    cfg->basic.searchRangeY = 8;
    cfg->basic.earlyExitOn = false;
    cfg->basic.earlySkipOn = true;
    cfg->basic.isSearchBackgroundOn = false;
    // Elimination of costly unit levels off: a configuration's choice (it
    // gains at equal rate on the clips measured; kel_h264_encode -Z and the
    // encoder bench's "ours -Z" row show it).
    cfg->basic.isCoeffZeroingOn = false;
    cfg->basic.nonSqrBlkMode = 1;
    KelHMeCfgConstruct(&cfg->hme);
    cfg->hme.sparseX = 2;
    cfg->hme.sparseY = 2;
    cfg->hme.srX = 8;
    cfg->hme.srY = 8;
    cfg->hme.hmeNumLyrs = 2;
    cfg->use8x8 = true;
    cfg->use4x4 = false;
    return cfg;
}

KelH264MeCfg *KelH264MeCfgConstructCopy(KelH264MeCfg *cfg, const KelH264MeCfg *source) {
    return KelH264MeCfgAssign(cfg, source);
}

KelH264MeCfg *KelH264MeCfgAssign(KelH264MeCfg *cfg, const KelH264MeCfg *source) {
    KelBasicMeCfgAssign(&cfg->basic, &source->basic);
    KelHMeCfgAssign(&cfg->hme, &source->hme);
    cfg->use8x8 = source->use8x8;
    cfg->use4x4 = source->use4x4;
    return cfg;
}

void KelH264MeCfgDestruct(KelH264MeCfg *) {}
