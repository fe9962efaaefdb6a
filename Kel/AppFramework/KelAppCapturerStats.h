// What the capturer reports of one sent video stream (the camera's or the
// window share's): a plain value record with nothing to free.
#ifndef KEL_APPFRAMEWORK_KELAPPCAPTURERSTATS_H
#define KEL_APPFRAMEWORK_KELAPPCAPTURERSTATS_H

#include "Kel/Utils/KelTypes.h"

struct KelAppCapturerStats {
    KelUint32 sendBitRate;
    KelUint32 captureFrameRate;
    KelUint32 encodeFrameRate;
    KelUint32 sendFrameRate;
    KelUint32 iFramesSent;
};

// All figures 0.
KelAppCapturerStats *KelAppCapturerStatsConstruct(KelAppCapturerStats *stats);
KelAppCapturerStats *KelAppCapturerStatsConstructCopy(KelAppCapturerStats *stats, const KelAppCapturerStats *other);
KelAppCapturerStats *KelAppCapturerStatsAssign(KelAppCapturerStats *stats, const KelAppCapturerStats *other);
void KelAppCapturerStatsDestruct(KelAppCapturerStats *stats);
KelUint32 KelAppCapturerStatsGetSendBitRate(const KelAppCapturerStats *stats);
KelUint32 KelAppCapturerStatsGetCaptureFrameRate(const KelAppCapturerStats *stats);
KelUint32 KelAppCapturerStatsGetEncodeFrameRate(const KelAppCapturerStats *stats);
KelUint32 KelAppCapturerStatsGetSendFrameRate(const KelAppCapturerStats *stats);
KelUint32 KelAppCapturerStatsGetIFramesSent(const KelAppCapturerStats *stats);

#endif
