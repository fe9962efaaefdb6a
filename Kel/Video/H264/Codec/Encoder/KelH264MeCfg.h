// Motion-estimation settings of one temporal layer: the basic search, the
// hierarchical pre-search and the two partition switches.
#ifndef KEL_VIDEO_H264_CODEC_ENCODER_KELH264MECFG_H
#define KEL_VIDEO_H264_CODEC_ENCODER_KELH264MECFG_H

#include "Kel/Utils/KelTypes.h"
#include "Kel/Video/Common/KelBasicMeCfg.h"
#include "Kel/Video/Common/KelHMeCfg.h"

struct KelH264MeCfg {
    KelBasicMeCfg basic;  // method 0 full, 1 diamond, 2 hierarchical; accuracy 0 integer, 1 half, 2 quarter
    KelHMeCfg hme;
    KelBool use8x8;
    KelBool use4x4;
};

// Hierarchical search at quarter-sample accuracy within 8 x 8, early skip on,
// non-square mode 1; pre-search steps 2 x 2 within 8 x 8 over 2 levels; 8x8
// partitions on, 4x4 off.
KelH264MeCfg *KelH264MeCfgConstruct(KelH264MeCfg *cfg);
KelH264MeCfg *KelH264MeCfgConstructCopy(KelH264MeCfg *cfg, const KelH264MeCfg *source);
KelH264MeCfg *KelH264MeCfgAssign(KelH264MeCfg *cfg, const KelH264MeCfg *source);
void KelH264MeCfgDestruct(KelH264MeCfg *cfg);

#endif  // KEL_VIDEO_H264_CODEC_ENCODER_KELH264MECFG_H
