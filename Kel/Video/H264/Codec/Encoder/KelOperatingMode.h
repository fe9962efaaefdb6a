// The three coarse levels (0 "Low", 1 "Med", 2 "High") from which the
// operating modes derive the layer settings.
#ifndef KEL_VIDEO_H264_CODEC_ENCODER_KELOPERATINGMODE_H
#define KEL_VIDEO_H264_CODEC_ENCODER_KELOPERATINGMODE_H

#include "Kel/Utils/KelTypes.h"

struct KelOperatingMode {
    KelUint32 complexity;
    KelUint32 bitrate;
    KelUint32 scalability;
};

// All three 1.
KelOperatingMode *KelOperatingModeConstruct(KelOperatingMode *m);
// 1, 1, 1 and then source's levels; a record copied onto itself stays as it is.
KelOperatingMode *KelOperatingModeConstructCopy(KelOperatingMode *m, const KelOperatingMode *source);
KelOperatingMode *KelOperatingModeAssign(KelOperatingMode *m, const KelOperatingMode *source);
void KelOperatingModeDestruct(KelOperatingMode *m);

KelUint32 KelOperatingModeGetComplexity(const KelOperatingMode *m);
KelUint32 KelOperatingModeGetBitrate(const KelOperatingMode *m);
KelUint32 KelOperatingModeGetScalability(const KelOperatingMode *m);
void KelOperatingModeSetComplexity(KelOperatingMode *m, KelUint32 level);
void KelOperatingModeSetBitrate(KelOperatingMode *m, KelUint32 level);
void KelOperatingModeSetScalability(KelOperatingMode *m, KelUint32 level);

#endif  // KEL_VIDEO_H264_CODEC_ENCODER_KELOPERATINGMODE_H
