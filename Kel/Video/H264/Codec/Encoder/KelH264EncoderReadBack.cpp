// Reading a running encoder's settings back, the age-based encoding switch,
// the temporal-layer-0 share cap of a layer's rate control, and the record
// graceful degradation describes a size change with.
#include "Kel/Video/Common/KelRateController.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264EncoderInternal.h"

namespace {

// Reads settings under the encoder's mutex and returns them by value, so the result stays valid
// after the lock is released.
template <typename Fn>
auto Locked(KelH264Encoder *enc, Fn read) {
    KelMutexLocker lock(&enc->mutex);
    return read(enc->cfg);
}

}  // namespace

KelInt32 KelH264EncoderGetActiveCodecVersion(KelH264Encoder *enc) {
    KEL_ASSERT(enc);
    return enc->cfg.activeCodecVersion;
}

KelUint32 KelH264EncoderGetNumSLyrs(KelH264Encoder *enc) { return enc->numSLyrs; }
KelUint32 KelH264EncoderGetNumSQLyrs(KelH264Encoder *enc) { return enc->numSQLyrs; }
KelUint32 KelH264EncoderGetMaxThreads(KelH264Encoder *enc) { return enc->cfg.maxThreads; }
KelUint32 KelH264EncoderGetNumThreadsUsed(KelH264Encoder *enc) { return enc->numThreadsUsed; }
KelUint32 KelH264EncoderGetNumThreadsUsedForCurrentSLyr(KelH264Encoder *enc) {
    return enc->numThreadsUsedForCurrentSLyr;
}
KelUint32 KelH264EncoderGetWidth(KelH264Encoder *enc) { return enc->cfg.width; }
KelUint32 KelH264EncoderGetHeight(KelH264Encoder *enc) { return enc->cfg.height; }

void KelH264EncoderGetResolution(KelH264Encoder *enc, KelUint32 *width, KelUint32 *height) {
    *width = enc->cfg.width;
    *height = enc->cfg.height;
}

KelUint32 KelH264EncoderGetFps(KelH264Encoder *enc) { return enc->fps; }

KelUint32 KelH264EncoderGetTMode(KelH264Encoder *enc) {
    // An encoder that is not constructed, or has no base layer yet, answers 0, the same as a base
    // layer whose tMode is 0. The tests run left to right, so the layer pointer is followed only
    // once it is known to be set.
    return enc->constructed && enc->layers[0] ? enc->layers[0]->layer.tMode : 0;
}

// Combines the configured frame rate with the current degradation state, so the answer can differ
// from KelH264EncoderGetFps, which returns enc->fps untouched.
KelUint32 KelH264EncoderGetEncodedFps(KelH264Encoder *enc) { return KelGdGetEncodedFps_(&enc->gd, enc->fps); }

KelBool KelH264EncoderIsSynthetic(KelH264Encoder *enc) {
    return Locked(enc, [](const KelH264EncCfg &c) { return c.synthetic; });
}
KelInt32 KelH264EncoderGetDecLoopMode(KelH264Encoder *enc) {
    return Locked(enc, [](const KelH264EncCfg &c) { return c.decLoopMode; });
}
KelBool KelH264EncoderIsAllRef(KelH264Encoder *enc) {
    return Locked(enc, [](const KelH264EncCfg &c) { return c.allRef; });
}
KelBool KelH264EncoderIsAnnexB(KelH264Encoder *enc) {
    return Locked(enc, [](const KelH264EncCfg &c) { return c.annexB; });
}
KelBool KelH264EncoderIdrPicId1BitPrec(KelH264Encoder *enc) {
    return Locked(enc, [](const KelH264EncCfg &c) { return c.idrPicId1BitPrec; });
}
KelBool KelH264EncoderIsMultiRefFrames(KelH264Encoder *enc) {
    return Locked(enc, [](const KelH264EncCfg &c) { return c.multiRefFrames; });
}
KelInt32 KelH264EncoderGetAgeBasedEncodingMode(KelH264Encoder *enc) {
    return Locked(enc, [](const KelH264EncCfg &c) { return c.ageBasedEncodingMode; });
}

KelInt32 KelH264EncoderSetMultiRefFrames(KelH264Encoder *enc, KelBool on) {
    // One lock spans the configuration and the layers, so no picture is coded while some layers
    // have the new setting and others the old.
    KelMutexLocker lock(&enc->mutex);
    enc->cfg.multiRefFrames = on;
    // Each layer's next picture builds its list with it (pictures are coded
    // under the lock).
    for (KelUint32 i = 0; i < enc->numSQLyrs; ++i) enc->layers[i]->layer.multiRef = on;
    // Raised on every call, even when the setting already had this value.
    enc->cfgChanged = true;
    return 0;
}

KelInt32 KelH264EncoderSetAgeBasedEncodingMode(KelH264Encoder *enc, KelInt32 mode) {
    // Needed although only one field is written, because the getter reads the mode under the same
    // mutex. cfgChanged is not raised here.
    KelMutexLocker lock(&enc->mutex);
    enc->cfg.ageBasedEncodingMode = mode;  // read by the picture driver; the layers need nothing re-applied
    return 0;
}

// The total rate is loaded in a single step without the mutex, while the per-layer rates below are
// read under it.
KelUint32 KelH264EncoderGetRate(KelH264Encoder *enc) { return enc->rate.load(); }

KelUint32 KelH264EncoderGetSQLyrRate(KelH264Encoder *enc, KelUint32 sLyr, KelUint32 qLyr) {
    // Valid pairs are sLyr 0 to 2 with qLyr 0 or 1. Anything else gives 0, which a caller cannot
    // tell from a layer whose rate is 0. The check needs only the arguments, so it comes before
    // the lock.
    if (sLyr > 2 || qLyr > 1) return 0;
    KelMutexLocker lock(&enc->mutex);
    return enc->sqLyrRate[sLyr][qLyr];
}

KelUint32 KelH264EncoderGetQpMin(KelH264Encoder *enc, KelUint32 sLyr, KelUint32 qLyr) {
    // The same bounds guard the nested sLyrCfg and qLyrCfg arrays, so a result of 0 may mean a bad
    // index as well as a minimum of 0.
    if (sLyr > 2 || qLyr > 1) return 0;
    KelMutexLocker lock(&enc->mutex);
    // Taken from the layer's configuration, not from the running rate controller in enc->layers.
    return enc->sLyrCfg[sLyr].qLyrCfg[qLyr].rateController.qpMin;
}

KelUint32 KelH264EncoderGetQpMax(KelH264Encoder *enc, KelUint32 sLyr, KelUint32 qLyr) {
    if (sLyr > 2 || qLyr > 1) return 0;
    KelMutexLocker lock(&enc->mutex);
    return enc->sLyrCfg[sLyr].qLyrCfg[qLyr].rateController.qpMax;
}

// Layers are addressed here by one flat SQ index, not by the sLyr and qLyr pair the getters above
// take.
KelInt32 KelH264EncoderSetRcAtbaTl0MaxRatio_(KelH264Encoder *enc, KelUint32 sqLyr, KelUint32 percent) {
    // Returned both for an index out of range and for a layer that is not built, so callers cannot
    // tell the two apart.
    constexpr KelInt32 kInvalidSqLyr = 9;
    // Rejects an index above 5 before the lock is taken. The later test against numSQLyrs is
    // tighter: with two layers built, index 3 passes here and fails there.
    if (sqLyr > 5) return kInvalidSqLyr;
    KelMutexLocker lock(&enc->mutex);
    // A layer the encoder has not built has no rate control to change.
    if (!enc->constructed || sqLyr >= enc->numSQLyrs || !enc->layers[sqLyr]) return kInvalidSqLyr;
    // The percentage is handed on unchecked, and the rate controller's own status becomes the
    // result.
    return KelRCSetAtbaTl0MaxRatio_(&enc->layers[sqLyr]->rc, percent);
}

KelH264EncoderGdInfo *KelH264EncoderGdInfoConstruct(KelH264EncoderGdInfo *info, KelInt32 state, KelInt32 width,
                                                    KelInt32 height) {
    // The caller supplies the memory and gets the same pointer back. Null comes back as null, so
    // the result doubles as a success test.
    if (!info) return nullptr;
    info->resolutionChangeState = state;
    info->width = width;
    info->height = height;
    return info;
}

KelH264EncoderGdInfo *KelH264EncoderGdInfoConstructDefault(KelH264EncoderGdInfo *info) {
    // Gives change state 0 and a size of 0 by 0, with null handled by the called constructor.
    return KelH264EncoderGdInfoConstruct(info, 0, 0, 0);
}

// Construction acquires nothing, so there is nothing to release, and the record's memory stays
// with the caller.
void KelH264EncoderGdInfoDestruct(KelH264EncoderGdInfo *) {}

KelInt32 KelH264EncoderGdInfoGetResolutionChangeState(const KelH264EncoderGdInfo *info) {
    return info->resolutionChangeState;
}
KelInt32 KelH264EncoderGdInfoGetWidth(const KelH264EncoderGdInfo *info) { return info->width; }
KelInt32 KelH264EncoderGdInfoGetHeight(const KelH264EncoderGdInfo *info) { return info->height; }
KelInt32 KelH264EncoderGdInfoGetTargetLayerRate(const KelH264EncoderGdInfo *info, KelUint32 sLyr, KelUint32 qLyr) {
    // The indices go straight into the array with no range check, unlike in
    // KelH264EncoderGetSQLyrRate, so the caller must keep them within its bounds.
    return info->targetLayerRate[sLyr][qLyr];
}
KelInt32 KelH264EncoderGdInfoGetTargetLayerRateLimit(const KelH264EncoderGdInfo *info, KelUint32 sLyr,
                                                     KelUint32 qLyr) {
    // The same precondition on both indices holds here.
    return info->targetLayerRateLimit[sLyr][qLyr];
}
