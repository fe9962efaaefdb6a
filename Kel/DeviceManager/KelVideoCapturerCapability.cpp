#include "Kel/DeviceManager/KelVideoCapturerCapability.h"

#include <utility>

KelVideoCapturerCapability *KelVideoCapturerCapabilityConstruct(KelVideoCapturerCapability *c, KelMediaFormat format,
                                                                KelUint32 width, KelUint32 height,
                                                                KelInt64 frameInterval) {
    c->mediaFormat = format;
    c->width = width;
    c->height = height;
    c->frameInterval = frameInterval == 0 ? kelVideoCapturerDefaultFrameInterval : frameInterval;
    return c;
}

KelVideoCapturerCapability *KelVideoCapturerCapabilityConstructCopy(KelVideoCapturerCapability *c,
                                                                    const KelVideoCapturerCapability *other) {
    *c = *other;
    return c;
}

KelVideoCapturerCapability *KelVideoCapturerCapabilityAssign(KelVideoCapturerCapability *c,
                                                             const KelVideoCapturerCapability *other) {
    *c = *other;
    return c;
}

KelBool KelVideoCapturerCapabilitySwap(KelVideoCapturerCapability *a, KelVideoCapturerCapability *b) {
    std::swap(*a, *b);
    return true;
}

void KelVideoCapturerCapabilityDestruct(KelVideoCapturerCapability *) {}

KelBool KelVideoCapturerCapabilityEqual(const KelVideoCapturerCapability *a, const KelVideoCapturerCapability *b) {
    return a->mediaFormat == b->mediaFormat && a->width == b->width && a->height == b->height &&
           a->frameInterval == b->frameInterval;
}

KelBool KelVideoCapturerCapabilityLess(const KelVideoCapturerCapability *a, const KelVideoCapturerCapability *b) {
    if (a->height != b->height) {
        return a->height < b->height;
    }
    if (a->width != b->width) {
        return a->width < b->width;
    }
    if (a->frameInterval != b->frameInterval) {
        return a->frameInterval > b->frameInterval;
    }
    return KelMediaFormatLess(&a->mediaFormat, &b->mediaFormat);
}

KelMediaFormat KelVideoCapturerCapabilityGetMediaFormat(const KelVideoCapturerCapability *c) { return c->mediaFormat; }
KelMediaFormat KelVideoCapturerCapabilityGetPreferredMediaFormat(const KelVideoCapturerCapability *c) {
    return c->mediaFormat;
}
KelUint32 KelVideoCapturerCapabilityGetWidth(const KelVideoCapturerCapability *c) { return c->width; }
KelUint32 KelVideoCapturerCapabilityGetHeight(const KelVideoCapturerCapability *c) { return c->height; }
KelInt64 KelVideoCapturerCapabilityGetMinFrameInterval(const KelVideoCapturerCapability *c) {
    return c->frameInterval;
}
KelInt64 KelVideoCapturerCapabilityGetFrameInterval(const KelVideoCapturerCapability *c) { return c->frameInterval; }
KelInt64 KelVideoCapturerCapabilityGetMaxSamplingRate(const KelVideoCapturerCapability *c) {
    return c->frameInterval > 0 ? 1000000000 / c->frameInterval : 0;
}
