// Settings of one quality layer of a spatial layer: entropy coding, the rate
// controller's settings, the new-block quality enhancer and the deblocking
// offset switch.
#ifndef KEL_VIDEO_H264_CODEC_ENCODER_KELH264ENCQLYRCFG_H
#define KEL_VIDEO_H264_CODEC_ENCODER_KELH264ENCQLYRCFG_H

#include "Kel/Utils/KelTypes.h"
#include "Kel/Video/Common/KelNewBlockQualityEnhancer.h"
#include "Kel/Video/Common/KelRateController.h"

struct KelH264EncQLyrCfg {
    KelUint32 ecMode;  // 0 CAVLC, 1 CABAC
    KelRateController rateController;
    KelNewBlockQualityEnhancer newBlockQualityEnhancer;
    KelBool dblkOffsetEnabled;
};

// The complete quality-layer record that the operating modes copy. It equals
// a constructed one but for bitRateRatio (100 here, 0 after construction).
inline constexpr KelH264EncQLyrCfg defaultQLyrCfg = {
    0, {2, 40, 15, 37, false, true, {60, 60, 20, 10}, 60, 100, 51, 0}, {100, 16, true}, true};

// CAVLC, rate controller defaults with QP ceiling 51, enhancer on with QP
// delta 100 (the motion-wake table) and threshold 16, deblocking offset on.
// Null for a null record.
KelH264EncQLyrCfg *KelH264EncQLyrCfgConstruct(KelH264EncQLyrCfg *q);
// Null when either record is null.
KelH264EncQLyrCfg *KelH264EncQLyrCfgConstructCopy(KelH264EncQLyrCfg *q, const KelH264EncQLyrCfg *source);
KelH264EncQLyrCfg *KelH264EncQLyrCfgAssign(KelH264EncQLyrCfg *q, const KelH264EncQLyrCfg *source);
void KelH264EncQLyrCfgDestruct(KelH264EncQLyrCfg *q);

// 0 or 1; anything else gives 1 and changes nothing.
KelInt KelH264EncQLyrCfgSetEcMode(KelH264EncQLyrCfg *q, KelUint32 ecMode);
KelInt KelH264EncQLyrCfgSetRateController(KelH264EncQLyrCfg *q, const KelRateController *rc);
KelInt KelH264EncQLyrCfgSetNewBlockQualityEnhancer(KelH264EncQLyrCfg *q, const KelNewBlockQualityEnhancer *e);
KelInt KelH264EncQLyrCfgSetNewBlockQualityEnhancerDefault(KelH264EncQLyrCfg *q);
KelInt KelH264EncQLyrCfgSetDblkOffsetEnabled(KelH264EncQLyrCfg *q, KelBool value);
KelUint32 KelH264EncQLyrCfgGetEcMode(const KelH264EncQLyrCfg *q);
KelRateController *KelH264EncQLyrCfgGetRateController(KelH264EncQLyrCfg *q);
KelNewBlockQualityEnhancer *KelH264EncQLyrCfgGetNewBlockQualityEnhancer(KelH264EncQLyrCfg *q);
KelBool KelH264EncQLyrCfgIsDblkOffsetEnabled(const KelH264EncQLyrCfg *q);

#endif  // KEL_VIDEO_H264_CODEC_ENCODER_KELH264ENCQLYRCFG_H
