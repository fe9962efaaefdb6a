// The encoder plug-in's control slots, its configuration path and the
// setters and getters it forwards to the encoder.
#include <cstring>

#include "Kel/Os/KelLog.h"
#include "Kel/Video/Common/KelVideoQuality.h"
#include "Kel/Video/Common/KelYuv420Capture.h"
#include "Kel/Video/H264/Common/KelH264Status.h"
#include "Kel/Video/H264/PlugIn/Client/KelH264ClientPlugIn.h"
#include "Kel/Video/H264/PlugIn/Client/KelH264SvcEncoderPlugInInternal.h"

namespace {

// Each control slot receives the generic encoder and reaches the plug-in's own state through this
// cast. The slots use the result at once, so the encoder passed in must be the one embedded in
// this plug-in.
KelH264SvcEncoderPlugIn *Self(KelEncoder *encoder) { return KelEncoderCastToH264SvcEncoderPlugIn(encoder); }

// Encoder calls hand back a plain integer, so the cast to the status enum happens here, once for
// both ERROR lines.
const char *ControlStatusText(KelInt32 status) {
    return KelH264StatusGetString(static_cast<KelH264Status>(status));
}

// Re-registers the degradation callback; false with the ERROR line.
KelBool RegisterGdCallback(KelH264SvcEncoderPlugIn *p) {
    // The plug-in itself goes along as the callback's context, so it must outlive the
    // registration.
    const KelInt32 status = KelH264EncoderRegisterGdCallback(&p->encoder, KelH264SvcEncoderOnGdInfoSignal, p);
    if (status != 0) {
        KEL_LOG_ERROR(kelH264SvcEncoderPlugInLogCategory, "Error Registering GD callback function: %s (Err #%d)",
                      ControlStatusText(status), status);
        return false;
    }
    return true;
}

}  // namespace

// Offers the one format the plug-in prefers. The result is false when the vector could not take
// it.
KelBool KelH264SvcEncoderPlugInPreferredMediaFormat(KelEncoder *, KelVector_KelMediaFormat *formats) {
    const KelMediaFormat format = kelMediaFormat_Yuv420Image;
    return KelVectorPushBack(formats, &format);
}

KelBool KelH264SvcEncoderPlugInMediaFormat(KelEncoder *, KelVector_KelMediaFormat *formats) {
    const KelMediaFormat format = kelMediaFormat_Yuv420Image;
    // The plain format goes in first, ahead of the image formats. If that push fails, the second
    // call is skipped and the slot reports false.
    return KelVectorPushBack(formats, &format) && KelYuv420ImageGetMediaFormats(formats);
}

// Only records the wish in the plug-in. The encoder is not reconfigured by this call, nor by the
// frame rate slot below.
void KelH264SvcEncoderPlugInSetTargetResolution(KelEncoder *encoder, const KelEncoderResolution *resolution) {
    Self(encoder)->targetWidth = resolution->width;
    Self(encoder)->targetHeight = resolution->height;
}

void KelH264SvcEncoderPlugInSetTargetFrameRate(KelEncoder *encoder, KelUint32 frameRate) {
    Self(encoder)->targetFrameRate = frameRate;
}

void KelH264SvcEncoderPlugInSetTargetBitRate(KelEncoder *encoder, KelUint32 bitRate) {
    KelH264SvcEncoderPlugIn *p = Self(encoder);
    // Whole kilobits only, because the encoder's rate is set in kbps. The division truncates:
    // 1,234,567 becomes 1234, and anything below 1000 becomes 0.
    const KelUint32 kbps = bitRate / 1000;
    KelH264EncoderSetRate(&p->encoder, kbps);  // an atomic word: no lock, as for the frame rate
    // The pacer gets the truncated rate rather than the caller's, so it paces to what the encoder
    // was told: 1,234,000 in the example. The product cannot overflow, since it never exceeds
    // bitRate.
    KelPaceEncoderParamsUpdateTargetBitrate(&p->pace, kbps * 1000);
}

KelUint32 KelH264SvcEncoderPlugInGetInputFrameRate(KelEncoder *encoder) {
    KelH264SvcEncoderPlugIn *p = Self(encoder);
    // The tracker only decides whether input is arriving at the moment. The number returned is the
    // encoder's own frame rate, not the measured one, and 0 means that the tracker's current rate
    // is zero.
    return KelRateTrackerGetInstRate(&p->inputRate) != 0 ? KelH264EncoderGetFps(&p->encoder) : 0;
}

// Called on the slice threads' packet path: never the encoder's lock here
// (its encoding thread holds it while waiting for those threads).
KelUint32 KelH264SvcEncoderPlugInGetNominalBitRate(KelEncoder *encoder) {
    return KelH264EncoderGetRate(&Self(encoder)->encoder) * 1000;
}

// There is no separate preference: the encoder's current rate is the answer. It therefore keeps to
// the same rule of never taking the encoder's lock.
KelUint32 KelH264SvcEncoderPlugInGetPreferredBitRate(KelEncoder *encoder) {
    return KelH264SvcEncoderPlugInGetNominalBitRate(encoder);
}

// A fixed range in bits per second, 50 kbit/s to 100 Mbit/s, whatever the resolution or layers.
// The target bit rate slot does not clamp to it.
void KelH264SvcEncoderPlugInGetBitRateRange(KelEncoder *, KelUint32 *minimum, KelUint32 *maximum) {
    *minimum = 50000;
    *maximum = 100000000;
}

// Receiver reports have no effect on this encoder; the body is empty so that the slot can still be
// called.
void KelH264SvcEncoderPlugInProcessReceiverReport(KelEncoder *, KelUint32, const KelRtcpReportBlock *) {}

void KelH264SvcEncoderPlugInReset(KelEncoder *encoder) {
    KelH264SvcEncoderPlugIn *p = Self(encoder);
    // The three fields are put back under one lock, so a thread that holds `mutex` sees either the
    // old set or the reset one, not a mixture.
    KelMutexLocker lock(&p->mutex);
    p->requestedFrameType = 3;
    p->leakyBucketFull = 0;
    p->lastFpsUpdateTime = 0;
}

// Keeps just the latest notification; Reset clears it again.
void KelH264SvcEncoderPlugInProcessLeakyBucketThresholdNotification(KelEncoder *encoder, KelUint8 full) {
    Self(encoder)->leakyBucketFull = full;
}

KelUint32 KelH264SvcEncoderPlugInGetVersion(KelEncoder *) {
    return static_cast<KelUint32>(KelH264EncoderGetCodecVersion());
}

// The version comes from the codec and cannot be chosen, so the argument is ignored.
void KelH264SvcEncoderPlugInSetVersion(KelEncoder *, KelUint32) {}

void KelH264SvcEncoderPlugInPause(KelEncoder *encoder) {
    KelH264SvcEncoderPlugIn *p = Self(encoder);
    KelMutexLocker lock(&p->mutex);
    // Zero is the same starting value that Reset gives. The requested frame type and the leaky
    // bucket flag survive a pause.
    p->lastFpsUpdateTime = 0;
}

// Clears the timestamp a second time, which also drops a value stored between pause and resume.
void KelH264SvcEncoderPlugInResume(KelEncoder *encoder) { KelH264SvcEncoderPlugInPause(encoder); }

KelBool KelH264SvcEncoderPlugInDoesRtx(const KelMedia *media) {
    // The comparison is exact and case-sensitive: a media whose type is "H264" gives false, while
    // any other string, even a longer one starting with "H264", gives true.
    return std::strcmp(KelMediaGetCodecMimeTypeCStr(media), "H264") != 0;
}

KelUint32 KelH264SvcEncoderPlugInGetCurrentQuality(KelEncoder *encoder) {
    KelH264SvcEncoderPlugIn *p = Self(encoder);
    KelMutexLocker lock(&p->mutex);
    // Quality is judged from the first entry of layerQp alone; other layers do not affect it. The
    // lock covers the read of that entry.
    return KelVideoQualityGetH264VideoQuality(p->layerQp[0]);
}

// The common path for applying a full configuration: encoder first, then packet overhead,
// degradation callback and pacer. It takes the encoder's lock, so callers must not hold `mutex`. A
// failure after the first step returns false without rolling the encoder back, and the pacer then
// keeps its earlier parameters.
KelBool KelH264SvcEncoderPlugInSetParams(KelH264SvcEncoderPlugIn *p, const KelH264EncCfg *cfg,
                                         const KelH264EncSLyrCfg *const *sLyrCfgs) {
    // Filled in by the encoder and handed on to the pacer at the end. It starts as false so that
    // it has a defined value on every path.
    KelBool changed = false;
    const KelInt32 status = KelH264EncoderSetEncCfgs(&p->encoder, cfg, sLyrCfgs, &changed);
    if (status != 0) {
        KEL_LOG_ERROR(kelH264SvcEncoderPlugInLogCategory, "Error setting encoder configuration: %s (Err #%d)",
                      ControlStatusText(status), status);
        return false;
    }
    // Both steps follow the new configuration and run in this order; if the overhead update fails,
    // the callback is not registered again.
    if (!KelH264SvcEncoderPlugInUpdatePacketOverhead(p) || !RegisterGdCallback(p)) {
        return false;
    }
    KelUint32 fps = 0, numSLyrs = 0;
    {
        // The encoding thread may rebuild the layers meanwhile.
        KelMutexLocker lock(&p->encoder.mutex);
        // Frame rate and layer count are read under one lock so that they belong to the same layer
        // setup. The lock is released before the pacer is called.
        fps = KelH264EncoderGetFps(&p->encoder);
        numSLyrs = KelH264EncoderGetNumSLyrs(&p->encoder);
    }
    KelPaceSetEncoderParams(&p->pace, KelH264EncCfgGetWidth(cfg), KelH264EncCfgGetHeight(cfg), fps, numSLyrs,
                            KelH264EncCfgGetOperatingModeConst(cfg), changed);
    return true;
}

// The reconfiguring operations below take the encoder's lock and so never
// hold `mutex` (the encoder's slice threads take it under the encoder's lock).
KelBool KelH264SvcEncoderPlugInSetMaxThreads(KelH264SvcEncoderPlugIn *p, KelUint32 threads) {
    KelH264SvcEncoderPlugInCfgCopy_ copy;
    // The encoder takes configurations whole, so one field is changed by copying the current one,
    // editing the copy and applying it all. The other settings and the layer list go back as they
    // were read.
    KelH264SvcEncoderPlugInCfgCopyConstruct_(&copy, &p->encoder);
    KelH264EncCfgSetMaxThreads(&copy.cfg, threads);
    KelH264SvcEncoderPlugInSetParams(p, &copy.cfg, copy.list);
    // The copy owns what its construct call set up and is released only after SetParams has
    // finished reading cfg and list.
    KelH264SvcEncoderPlugInCfgCopyDestruct_(&copy);
    return true;
}

// The caller supplies an already constructed cfg, as the pixel aspect ratio getter does, and
// destructs it afterwards.
KelBool KelH264SvcEncoderPlugInGetEncCfg(KelH264SvcEncoderPlugIn *p, KelH264EncCfg *cfg) {
    KelH264EncoderGetEncCfg(&p->encoder, cfg);
    return true;
}

KelBool KelH264SvcEncoderPlugInSetOperatingMode(KelH264SvcEncoderPlugIn *p, const KelOperatingMode *mode) {
    // This encoder call returns a boolean, not a status where 0 means success, hence the plain
    // negation.
    if (!KelH264EncoderSetOperatingMode(&p->encoder, mode) || !RegisterGdCallback(p)) {
        return false;
    }
    KelUint32 width = 0, height = 0, fps = 0, numSLyrs = 0;
    {
        // The encoding thread may rebuild the layers meanwhile.
        KelMutexLocker lock(&p->encoder.mutex);
        // With no configuration at hand, all four values come from the encoder, in one locked read
        // so that they match each other.
        width = KelH264EncoderGetWidth(&p->encoder);
        height = KelH264EncoderGetHeight(&p->encoder);
        fps = KelH264EncoderGetFps(&p->encoder);
        numSLyrs = KelH264EncoderGetNumSLyrs(&p->encoder);
    }
    // The mode is the caller's own argument, and the last argument is a constant false, where
    // SetParams passes on the encoder's `changed`.
    KelPaceSetEncoderParams(&p->pace, width, height, fps, numSLyrs, mode, false);
    return true;
}

// Profile 4 is accepted and leaves everything as it is. Values above 4 fall back to 1, and 0 to 3
// pass unchanged: 7 becomes 1, 2 stays 2. The current encoding mode is kept.
KelBool KelH264SvcEncoderPlugInSetCpuProfile(KelH264SvcEncoderPlugIn *p, KelUint32 profile) {
    if (profile == 4) {
        return true;
    }
    return KelH264SvcEncoderPlugInSetEncModeAndCpuProfile(p, p->encodingMode.load(), profile > 4 ? 1 : profile);
}

KelBool KelH264SvcEncoderPlugInSetEncModeAndCpuProfile(KelH264SvcEncoderPlugIn *p, KelInt32 encodingMode,
                                                       KelUint32 profile) {
    p->encodingMode = encodingMode;
    const KelInt32 status = KelH264EncoderSetCpuProfile(&p->encoder, encodingMode, profile, p->allocator);
    // The overhead update stands first so that it runs even when the encoder refused the profile;
    // with the status first, short-circuiting would skip it. True needs both to succeed.
    return KelH264SvcEncoderPlugInUpdatePacketOverhead(p) && status == 0;
}

KelUint32 KelH264SvcEncoderPlugInGetNumSLyrs(KelH264SvcEncoderPlugIn *p) {
    return KelH264EncoderGetNumSLyrs(&p->encoder);
}
KelUint32 KelH264SvcEncoderPlugInGetNumSQLyrs(KelH264SvcEncoderPlugIn *p) {
    return KelH264EncoderGetNumSQLyrs(&p->encoder);
}
KelUint32 KelH264SvcEncoderPlugInGetFps(KelH264SvcEncoderPlugIn *p) { return KelH264EncoderGetFps(&p->encoder); }
KelInt32 KelH264SvcEncoderPlugInGetEncodingMode(KelH264SvcEncoderPlugIn *p) { return p->encodingMode.load(); }
// Only stores the mode. The encoder receives it with the next CPU profile change that is passed on
// to it.
KelBool KelH264SvcEncoderPlugInSetEncodingMode(KelH264SvcEncoderPlugIn *p, KelInt32 mode) {
    p->encodingMode = mode;
    return true;
}

// Swaps the callback held by the plug-in. The encoder's registration names a fixed function with
// the plug-in as context, so it needs no renewal here.
void KelH264SvcEncoderPlugInSetGdCallback(KelH264SvcEncoderPlugIn *p, KelH264SvcEncoderPlugInGdCallback callback) {
    KelMutexLocker lock(&p->mutex);
    p->gdCallback = callback;
}

KelBool KelH264SvcEncoderPlugInSetAgeBasedEncoding(KelH264SvcEncoderPlugIn *p, KelInt32 mode) {
    return KelH264EncoderSetAgeBasedEncodingMode(&p->encoder, mode) == 0;
}
KelInt32 KelH264SvcEncoderPlugInGetAgeBasedEncoding(KelH264SvcEncoderPlugIn *p) {
    return KelH264EncoderGetAgeBasedEncodingMode(&p->encoder);
}
// The threshold lives in the plug-in and is not forwarded, unlike the age-based mode, which the
// encoder keeps.
KelBool KelH264SvcEncoderPlugInSetAgeBasedEncodingThresh(KelH264SvcEncoderPlugIn *p, KelInt32 milliseconds) {
    p->ageThreshold = milliseconds;
    return true;
}
KelInt32 KelH264SvcEncoderPlugInGetAgeBasedEncodingThresh(KelH264SvcEncoderPlugIn *p) {
    return p->ageThreshold.load();
}

// Waits for the encoder's lock, so it must not be called with `mutex` held, nor from the slice
// threads' packet path.
KelUint32 KelH264SvcEncoderPlugInGetMaxThreads(KelH264SvcEncoderPlugIn *p) {
    KelMutexLocker lock(&p->encoder.mutex);
    return KelH264EncoderGetMaxThreads(&p->encoder);
}
KelInt32 KelH264SvcEncoderPlugInGetCpuProfile(KelH264SvcEncoderPlugIn *p) {
    return KelH264EncoderGetCpuProfile(&p->encoder);
}
void KelH264SvcEncoderPlugInGetResolution(KelH264SvcEncoderPlugIn *p, KelUint32 *width, KelUint32 *height) {
    KelH264EncoderGetResolution(&p->encoder, width, height);
}
KelUint32 KelH264SvcEncoderPlugInGetIFramesSent(KelH264SvcEncoderPlugIn *p) {
    KelMutexLocker lock(&p->mutex);
    return p->iFramesSent;
}
// The rate measured by the output tracker, as opposed to GetFps, which returns the encoder's frame
// rate.
KelUint32 KelH264SvcEncoderPlugInGetOutputFps(KelH264SvcEncoderPlugIn *p) {
    return KelRateTrackerGetRate(&p->outputRate);
}
KelBool KelH264SvcEncoderPlugInSetFps(KelH264SvcEncoderPlugIn *p, KelUint32 fps) {
    // The lock is taken here, around the setter, so the change cannot fall into a section where
    // another thread holds the encoder's lock. The ban on holding `mutex` applies here too.
    KelMutexLocker lock(&p->encoder.mutex);
    return KelH264EncoderSetFps(&p->encoder, fps) == 0;
}
KelBool KelH264SvcEncoderPlugInSetQp(KelH264SvcEncoderPlugIn *p, KelUint32 sLyr, KelUint32 qLyr, KelUint32 qpMin,
                                     KelUint32 qpMax) {
    return KelH264EncoderSetQp(&p->encoder, sLyr, qLyr, qpMin, qpMax) == 0;
}
// Makes the same encoder call as SetTemporalFilter, so GetTemporalFilter reports what either of
// them set.
KelBool KelH264SvcEncoderPlugInSetTFilterOn(KelH264SvcEncoderPlugIn *p, KelBool on) {
    return KelH264EncoderTFilterSetOn(&p->encoder, on) == 0;
}
KelBool KelH264SvcEncoderPlugInGetTemporalFilter(KelH264SvcEncoderPlugIn *p) {
    return KelH264EncoderTFilterIsOn(&p->encoder);
}
KelBool KelH264SvcEncoderPlugInSetIntraMacroblockWalkRefresh(KelH264SvcEncoderPlugIn *p, KelBool on) {
    return KelH264EncoderSetIMbWalkRefresh(&p->encoder, on) == 0;
}
KelBool KelH264SvcEncoderPlugInGetIntraMacroblockWalkRefresh(KelH264SvcEncoderPlugIn *p) {
    return KelH264EncoderGetIMbWalkRefresh(&p->encoder);
}
