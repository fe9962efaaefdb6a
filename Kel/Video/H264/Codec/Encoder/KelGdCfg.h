// Graceful-degradation settings: the switch, automatic control, frame-rate
// preference, the most degraded temporal level allowed and the QP thresholds
// of each temporal level.
#ifndef KEL_VIDEO_H264_CODEC_ENCODER_KELGDCFG_H
#define KEL_VIDEO_H264_CODEC_ENCODER_KELGDCFG_H

#include "Kel/Utils/KelTypes.h"

inline constexpr KelUint32 kelGdCfgLevels = 4;

struct KelGdCfg {
    KelBool gdOn;
    KelBool automaticParameterControl;
    KelInt32 frameRatePreference;
    KelUint32 lowestTemporalLevel;  // 0..3
    KelInt32 dropOneLevelQpThresh[kelGdCfgLevels];
    KelInt32 dropTwoLevelsQpThresh[kelGdCfgLevels];
    KelInt32 qpLowerThresh[kelGdCfgLevels];
};

// Off, no automatic control, preference 0, lowest level 3; thresholds
// 37/37/39/40 (drop one), 44/44/46/48 (drop two), 30 (lower) for all.
KelGdCfg *KelGdCfgConstruct(KelGdCfg *cfg);
KelGdCfg *KelGdCfgAssign(KelGdCfg *cfg, const KelGdCfg *source);
void KelGdCfgDestruct(KelGdCfg *cfg);

#endif  // KEL_VIDEO_H264_CODEC_ENCODER_KELGDCFG_H
