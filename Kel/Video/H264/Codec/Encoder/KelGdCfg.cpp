/*
 * Fills or copies a caller-owned settings record and hands back the same pointer.
 */
#include "Kel/Video/H264/Codec/Encoder/KelGdCfg.h"

KelGdCfg *KelGdCfgConstruct(KelGdCfg *cfg) {
    *cfg = KelGdCfg{false, false, 0, 3, {37, 37, 39, 40}, {44, 44, 46, 48}, {30, 30, 30, 30}};
    return cfg;
}

KelGdCfg *KelGdCfgAssign(KelGdCfg *cfg, const KelGdCfg *source) {
    *cfg = *source;
    return cfg;
}

// Empty because the record owns nothing.
void KelGdCfgDestruct(KelGdCfg *) {}
