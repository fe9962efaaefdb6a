// The capturer's record of one video input: the selected camera (kept as the
// camera's user data) or the externally supplied video. It holds the chosen
// capture option, the local source the frames go out on, the encoder while
// the call engine has one, and the camera's measured frame rate. The encode
// size, rates and periods in force live in the capturer's video control.
#ifndef KEL_APPFRAMEWORK_KELVIDEOCAPTURERINFO_H
#define KEL_APPFRAMEWORK_KELVIDEOCAPTURERINFO_H

#include "Kel/Client/KelLocalSource.h"
#include "Kel/DeviceManager/KelVideoCapturerCapability.h"
#include "Kel/Rtp/KelRateTracker.h"
#include "Kel/Video/Common/KelDeinterlacer.h"
#include "Kel/Video/Common/KelYuv420.h"

struct KelAppCapturer;
struct KelEncoder;
struct KelLocalParticipant;

struct KelVideoCapturerInfo {
    KelAppCapturer *capturer;
    KelLocalSource localSource;
    KelBool hasLocalSource;
    KelEncoder *encoder;  // under the capturer's lock
    KelVideoCapturerCapability capability;
    KelBool hasCapability;
    KelBool aspectChecked;
    KelUint32 captureWidth, captureHeight;
    KelUint32 cameraFrameRate;
    KelMediaFormat format;
    KelUint32 captureRate;  // planned
    KelUint32 cpuMaxRate;
    KelUint32 previewPeriod;
    KelUint32 frameCount;  // on the delivery thread
    KelRateTracker rateTracker;  // one-second window, frames
    // External video: the last image sent, kept (not replaced) while frozen.
    KelYuv420Image keptImage;
    KelBool hasKeptImage;
    KelBool freeze;  // under the capturer's lock
    // External video, when deinterlacing is on: holds the last output.
    KelDeinterlacer deinterlacer;
};

// A record for capturer with a local source of type 0 named name when
// participant is given; null when memory runs out.
KelVideoCapturerInfo *KelVideoCapturerInfoConstruct(KelVideoCapturerInfo *info, KelAppCapturer *capturer,
                                                    const char *name, KelLocalParticipant *participant,
                                                    KelAllocator *allocator);
void KelVideoCapturerInfoDestruct(KelVideoCapturerInfo *info);
// Builds (or drops, participant null) the local source of a record.
KelBool KelVideoCapturerInfoSetLocalSource(KelVideoCapturerInfo *info, const char *name,
                                           KelLocalParticipant *participant, KelAllocator *allocator);

#endif
