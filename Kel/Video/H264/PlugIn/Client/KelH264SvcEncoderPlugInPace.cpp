// The encoder plug-in's pacing operations: the application's settings, the
// server's limits (slot 25) and the encoder's graceful-degradation signal.
#include "Kel/Video/H264/PlugIn/Client/KelH264SvcEncoderPlugIn.h"

// Each setter forwards one setting into the pace state embedded in the plug-in, mostly while
// holding the plug-in's mutex, which the packet path also holds while it processes slices.
// Degradation signals from the encoder come in through the last function. KelPaceCheckCallback
// decides there whether the pace state handles the signal or the plug-in's own callback receives
// it.
void KelH264SvcEncoderPlugInEnablePace(KelH264SvcEncoderPlugIn *p) {
    KelMutexLocker lock(&p->mutex);
    KelPaceSetEnable(&p->pace, true);
}

void KelH264SvcEncoderPlugInDisablePace(KelH264SvcEncoderPlugIn *p) {
    KelMutexLocker lock(&p->mutex);
    // This function writes the pace field directly, so it needs the pace state's own lock as well.
    // The order is plug-in mutex first, then pace lock; code that nests them the other way round
    // could deadlock with this.
    KelMutexLocker paceLock(&p->pace.lock);
    p->pace.enabled = 0;
}

void KelH264SvcEncoderPlugInPaceSetCallback(KelH264SvcEncoderPlugIn *p, KelPaceCallback callback) {
    KelMutexLocker lock(&p->mutex);
    KelPaceSetCallback(&p->pace, callback);
}

void KelH264SvcEncoderPlugInPaceSetUserData(KelH264SvcEncoderPlugIn *p, void *userData) {
    KelMutexLocker lock(&p->mutex);
    KelPaceSetUserData(&p->pace, userData);
}

void KelH264SvcEncoderPlugInPaceSetCapability(KelH264SvcEncoderPlugIn *p, KelUint32 width, KelUint32 height,
                                              KelUint32 frameRate) {
    KelMutexLocker lock(&p->mutex);
    KelPaceSetMaxInputParams(&p->pace, width, height, frameRate);
}

void KelH264SvcEncoderPlugInPaceSetMinimumPixelRateThreshLevel(KelH264SvcEncoderPlugIn *p, KelUint32 level) {
    KelMutexLocker lock(&p->mutex);
    KelPaceSetMinimumPixelRateThreshLevel(&p->pace, level);
}

void KelH264SvcEncoderPlugInPaceSetMaxNumberOfFrameRatePoints(KelH264SvcEncoderPlugIn *p, KelUint32 count) {
    KelPaceSetMaxNumberOfFrameRatePoints(&p->pace, count);
}

KelUint32 KelH264SvcEncoderPlugInPaceGetMaxNumberOfFrameRatePoints(KelH264SvcEncoderPlugIn *p) {
    return KelPaceGetMaxNumberOfFrameRatePoints(&p->pace);
}

void KelH264SvcEncoderPlugInSetPaceMode(KelH264SvcEncoderPlugIn *p, KelUint32 mode) { KelPaceSetMode(&p->pace, mode); }

void KelH264SvcEncoderPlugInSetPaceParams(KelEncoder *encoder, const KelEncoderResolution *minimumResolution,
                                          const KelEncoderResolution *maximumResolution, KelUint32 minimumFrameRate,
                                          KelUint32 maximumFrameRate, KelUint32 minimumPixelRate,
                                          KelUint32 maximumPixelRate, KelUint32 minimumBandwidth,
                                          KelUint32 maximumBandwidth) {
    KelH264SvcEncoderPlugIn *p = KelEncoderCastToH264SvcEncoderPlugIn(encoder);
    KelMutexLocker lock(&p->mutex);
    // Both resolutions are read through their pointers, so neither may be null. They are passed on
    // as width and height pairs, minimum first.
    KelPaceSetServerParams(&p->pace, minimumResolution->width, minimumResolution->height, maximumResolution->width,
                           maximumResolution->height, minimumFrameRate, maximumFrameRate, minimumPixelRate,
                           maximumPixelRate, minimumBandwidth, maximumBandwidth);
}

void KelH264SvcEncoderOnGdInfoSignal(void *plugIn, const KelGdResizeSignal *signal) {
    auto *p = static_cast<KelH264SvcEncoderPlugIn *>(plugIn);
    if (!KelPaceCheckCallback(&p->pace)) {
        KelH264SvcEncoderPlugInGdCallback callback = nullptr;
        {
            // The pointer is copied under the mutex and called after the lock is released. The
            // application's callback can therefore use the locking setters above without waiting
            // on a lock its own thread holds.
            KelMutexLocker lock(&p->mutex);
            callback = p->gdCallback;
        }
        if (callback != nullptr) {
            callback(p, signal);
        }
        return;
    }
    // On this route just the state value of the signal is passed on, and the mutex stays held
    // during the call.
    KelMutexLocker lock(&p->mutex);
    KelPaceOnGdSignal(&p->pace, signal->state);
}
