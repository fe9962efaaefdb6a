// One mode a camera can deliver: pixel format, size and the shortest
// interval between frames.
#ifndef KEL_DEVICEMANAGER_KELVIDEOCAPTURERCAPABILITY_H
#define KEL_DEVICEMANAGER_KELVIDEOCAPTURERCAPABILITY_H

#include "Kel/Utils/KelElementTraits.h"
#include "Kel/Utils/KelMediaFormat.h"
#include "Kel/Utils/KelTypes.h"
#include "Kel/Utils/KelVector.h"

struct KelVideoCapturerCapability {
    KelMediaFormat mediaFormat;
    KelUint32 width;
    KelUint32 height;
    KelInt64 frameInterval;  // ns
};

// 30 frames a second: what an interval of 0 stands for.
inline constexpr KelInt64 kelVideoCapturerDefaultFrameInterval = 33333333;

// An interval of 0 becomes kelVideoCapturerDefaultFrameInterval.
KelVideoCapturerCapability *KelVideoCapturerCapabilityConstruct(KelVideoCapturerCapability *c, KelMediaFormat format,
                                                                KelUint32 width, KelUint32 height,
                                                                KelInt64 frameInterval);
KelVideoCapturerCapability *KelVideoCapturerCapabilityConstructCopy(KelVideoCapturerCapability *c,
                                                                    const KelVideoCapturerCapability *other);
KelVideoCapturerCapability *KelVideoCapturerCapabilityAssign(KelVideoCapturerCapability *c,
                                                             const KelVideoCapturerCapability *other);
KelBool KelVideoCapturerCapabilitySwap(KelVideoCapturerCapability *a, KelVideoCapturerCapability *b);
void KelVideoCapturerCapabilityDestruct(KelVideoCapturerCapability *c);
KelBool KelVideoCapturerCapabilityEqual(const KelVideoCapturerCapability *a, const KelVideoCapturerCapability *b);
// Smaller height, then smaller width, then the longer interval (the lower
// rate), then the format's text order.
KelBool KelVideoCapturerCapabilityLess(const KelVideoCapturerCapability *a, const KelVideoCapturerCapability *b);
KelMediaFormat KelVideoCapturerCapabilityGetMediaFormat(const KelVideoCapturerCapability *c);
KelMediaFormat KelVideoCapturerCapabilityGetPreferredMediaFormat(const KelVideoCapturerCapability *c);
KelUint32 KelVideoCapturerCapabilityGetWidth(const KelVideoCapturerCapability *c);
KelUint32 KelVideoCapturerCapabilityGetHeight(const KelVideoCapturerCapability *c);
KelInt64 KelVideoCapturerCapabilityGetMinFrameInterval(const KelVideoCapturerCapability *c);
KelInt64 KelVideoCapturerCapabilityGetFrameInterval(const KelVideoCapturerCapability *c);
// Whole frames a second.
KelInt64 KelVideoCapturerCapabilityGetMaxSamplingRate(const KelVideoCapturerCapability *c);
KEL_ELEMENT_TRAITS_ORDERED(KelVideoCapturerCapability);
KEL_VECTOR_INSTANCE(KelVideoCapturerCapability);

#endif
