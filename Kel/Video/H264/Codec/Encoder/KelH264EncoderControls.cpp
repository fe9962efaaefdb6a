// The encoder's run-time controls: rates, packet overhead, QP limits, the
// per-layer search and intra settings, and the intra walk refresh.
#include <algorithm>

#include "Kel/Os/KelLog.h"
#include "Kel/Os/KelLogInline.h"
#include "Kel/Video/Common/KelRateController.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264Encoder.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264EncoderLog.h"

namespace {

// Setters in this file answer 0 on success and 1 for a refused value, so these codes start above
// both. A caller can tell from the code which layer index was out of range.
constexpr KelInt32 kInvalidSLyr = 6;
constexpr KelInt32 kInvalidQLyr = 7;
constexpr KelInt32 kInvalidTLyr = 8;

// Stores a value into one temporal layer of one spatial layer's
// configuration under the lock and marks the settings changed.
template <typename Store>
KelInt32 SetTLyr(KelH264Encoder *enc, KelUint32 sLyr, KelUint32 tLyr, Store store) {
    // Both indexes are checked before the mutex is taken or anything is written, so a refused call
    // leaves the configuration and the changed flag as they were. The spatial index is tested
    // first: sLyr 3 with tLyr 4 gives 6, not 8.
    if (sLyr > 2) return kInvalidSLyr;
    if (tLyr > 3) return kInvalidTLyr;
    KelMutexLocker lock(&enc->mutex);
    store(enc->sLyrCfg[sLyr].tLyrCfg[tLyr]);
    // Set under the same lock as the store, so code that holds the mutex and sees the flag also
    // sees the new value.
    enc->cfgChanged = true;
    return 0;
}

// Runs read while the mutex is held. The plain auto return type makes the result a copy, so
// nothing handed back refers to the configuration after the lock is released.
template <typename Read>
auto GetTLyr(KelH264Encoder *enc, KelUint32 sLyr, KelUint32 tLyr, Read read) {
    KelMutexLocker lock(&enc->mutex);
    return read(enc->sLyrCfg[sLyr].tLyrCfg[tLyr]);
}

// Macroblock count of the lowest spatial layer, taking each layer as half the width and height of
// the next. With 80x45 macroblocks and 3 layers the shift is 2, giving 20 * 11 = 220, since the
// shift rounds down. It takes no lock itself; both callers already hold the encoder mutex.
KelUint32 Layer0Mbs(const KelH264Encoder *enc) {
    // Zero layers is treated like one, because 0 - 1 would wrap to a huge unsigned shift.
    const KelUint32 shift = enc->numSLyrs > 0 ? enc->numSLyrs - 1 : 0;
    return static_cast<KelUint32>(enc->cfg.codedWidthMbs >> shift) * (enc->cfg.codedHeightMbs >> shift);
}

}  // namespace

KelInt32 KelH264EncoderSetFps(KelH264Encoder *enc, KelUint32 fps) {
    // Zero is refused with 1 before the stored rate is touched.
    if (fps == 0) return 1;
    if (fps <= 122) enc->fps = fps;
    return 0;
}

KelInt32 KelH264EncoderSetRate(KelH264Encoder *enc, KelUint32 kbps) {
    if (kbps == 0) return 1;
    enc->rate = kbps;
    return 0;
}

// Checks run in the order spatial layer, quality layer, rate, and the first failure decides the
// code. Accepted indexes are 0 to 2 and 0 to 1.
KelInt32 KelH264EncoderSetSQLyrRate(KelH264Encoder *enc, KelUint8 sLyr, KelUint8 qLyr, KelUint32 kbps) {
    if (sLyr > 2) return kInvalidSLyr;
    if (qLyr > 1) return kInvalidQLyr;
    if (kbps == 0) return 1;
    enc->sqLyrRate[sLyr][qLyr] = kbps;
    return 0;
}

// Here the first index is a combined spatial and quality index from 0 to 5, unlike the separate
// pair taken by KelH264EncoderSetSQLyrRate. An index beyond 5 is reported with the spatial layer
// code.
KelInt32 KelH264EncoderSetPacketOverhead(KelH264Encoder *enc, KelUint32 sqLyr, KelUint32 tLyr, KelUint32 bits) {
    if (sqLyr > 5) return kInvalidSLyr;
    if (tLyr > 3) return kInvalidTLyr;
    KelMutexLocker lock(&enc->mutex);
    enc->packetOverhead[sqLyr][tLyr] = bits;
    enc->cfgChanged = true;
    return 0;
}

// Swaps the pointer under the mutex but, unlike the overhead setter above, leaves cfgChanged
// alone.
void KelH264EncoderSetGetPacketOverheadCallback(KelH264Encoder *enc, KelH264EncGetPacketOverheadFn callback) {
    KelMutexLocker lock(&enc->mutex);
    enc->getPacketOverheadCallback = callback;
}

KelInt32 KelH264EncoderSetQp(KelH264Encoder *enc, KelUint32 sLyr, KelUint32 qLyr, KelUint32 qpMin, KelUint32 qpMax) {
    if (sLyr > 2) return kInvalidSLyr;
    // Only quality layer 0 can have its limits set, which is why the controller below is always
    // taken from qLyrCfg[0].
    if (qLyr != 0) return kInvalidQLyr;
    KelMutexLocker lock(&enc->mutex);
    enc->cfgChanged = true;
    // Advisory only: a narrow range is logged and still applied. Limits 20 and 34 differ by 14 and
    // warn; 20 and 35 do not.
    if (qpMax - qpMin <= 14)
        KEL_LOG_WARNING(KelLogH264EncoderSettings, "maxQP - minQP = %u < %u; Graceful Degradation might not work properly.",
                        qpMax - qpMin, 15u);
    KelRateController *rc = &enc->sLyrCfg[sLyr].qLyrCfg[0].rateController;
    // The current qpInit is passed back in so that this call changes just the limits. Any nonzero
    // result from the controller is reported as 1.
    return KelRateControllerSetQp(rc, rc->qpInit, qpMin, qpMax) == 0 ? 0 : 1;
}

KelInt32 KelH264EncoderSetQpDelta(KelH264Encoder *enc, KelUint32 sLyr, KelUint32 tLyr, KelInt32 value) {
    // Capturing value by reference works because SetTLyr runs the lambda before it returns. The
    // value itself is stored without a range check, as in the setters that follow.
    return SetTLyr(enc, sLyr, tLyr, [&](KelH264EncTLyrCfg &t) { t.qpDelta = value; });
}
KelInt32 KelH264EncoderSetISkipMode(KelH264Encoder *enc, KelUint32 sLyr, KelUint32 tLyr, KelInt32 value) {
    return SetTLyr(enc, sLyr, tLyr, [&](KelH264EncTLyrCfg &t) { t.iSkipMode = value; });
}
KelInt32 KelH264EncoderSetICodingMode(KelH264Encoder *enc, KelUint32 sLyr, KelUint32 tLyr, KelInt32 value) {
    return SetTLyr(enc, sLyr, tLyr, [&](KelH264EncTLyrCfg &t) { t.iCodingMode = value; });
}
KelInt32 KelH264EncoderMeCfgSetMethod(KelH264Encoder *enc, KelUint32 sLyr, KelUint32 tLyr, KelInt32 value) {
    return SetTLyr(enc, sLyr, tLyr, [&](KelH264EncTLyrCfg &t) { t.meCfg.basic.method = value; });
}
KelInt32 KelH264EncoderMeCfgSetAccuracyMode(KelH264Encoder *enc, KelUint32 sLyr, KelUint32 tLyr, KelInt32 value) {
    return SetTLyr(enc, sLyr, tLyr, [&](KelH264EncTLyrCfg &t) { t.meCfg.basic.accuracyMode = value; });
}
KelInt32 KelH264EncoderMeCfgSetSearchRange(KelH264Encoder *enc, KelUint32 sLyr, KelUint32 tLyr, KelInt32 x,
                                           KelInt32 y) {
    // Both ranges are written under one lock, so no reader holding the mutex finds a new x beside
    // an old y. The two range getters lock separately, so an update can still fall between them.
    return SetTLyr(enc, sLyr, tLyr, [&](KelH264EncTLyrCfg &t) {
        t.meCfg.basic.searchRangeX = x;
        t.meCfg.basic.searchRangeY = y;
    });
}
KelInt32 KelH264EncoderMeCfgSetEarlyExitOn(KelH264Encoder *enc, KelUint32 sLyr, KelUint32 tLyr, KelBool value) {
    return SetTLyr(enc, sLyr, tLyr, [&](KelH264EncTLyrCfg &t) { t.meCfg.basic.earlyExitOn = value; });
}
KelInt32 KelH264EncoderMeCfgSetEarlySkipOn(KelH264Encoder *enc, KelUint32 sLyr, KelUint32 tLyr, KelBool value) {
    return SetTLyr(enc, sLyr, tLyr, [&](KelH264EncTLyrCfg &t) { t.meCfg.basic.earlySkipOn = value; });
}
KelInt32 KelH264EncoderMeCfgSetIsSearchBackgroundOn(KelH264Encoder *enc, KelUint32 sLyr, KelUint32 tLyr,
                                                    KelBool value) {
    return SetTLyr(enc, sLyr, tLyr, [&](KelH264EncTLyrCfg &t) { t.meCfg.basic.isSearchBackgroundOn = value; });
}
KelInt32 KelH264EncoderMeCfgSetCoefficientZeroingOn(KelH264Encoder *enc, KelUint32 sLyr, KelUint32 tLyr,
                                                    KelBool value) {
    return SetTLyr(enc, sLyr, tLyr, [&](KelH264EncTLyrCfg &t) { t.meCfg.basic.isCoeffZeroingOn = value; });
}
KelInt32 KelH264EncoderMeCfgSetNonSqrBlkMode(KelH264Encoder *enc, KelUint32 sLyr, KelUint32 tLyr, KelInt32 value) {
    return SetTLyr(enc, sLyr, tLyr, [&](KelH264EncTLyrCfg &t) { t.meCfg.basic.nonSqrBlkMode = value; });
}
KelInt32 KelH264EncoderMeCfgSet4x4(KelH264Encoder *enc, KelUint32 sLyr, KelUint32 tLyr, KelBool value) {
    return SetTLyr(enc, sLyr, tLyr, [&](KelH264EncTLyrCfg &t) { t.meCfg.use4x4 = value; });
}

KelInt32 KelH264EncoderGetISkipMode(KelH264Encoder *enc, KelUint32 sLyr, KelUint32 tLyr) {
    return GetTLyr(enc, sLyr, tLyr, [](const KelH264EncTLyrCfg &t) { return t.iSkipMode; });
}
KelInt32 KelH264EncoderGetICodingMode(KelH264Encoder *enc, KelUint32 sLyr, KelUint32 tLyr) {
    return GetTLyr(enc, sLyr, tLyr, [](const KelH264EncTLyrCfg &t) { return t.iCodingMode; });
}
KelInt32 KelH264EncoderMeCfgGetMethod(KelH264Encoder *enc, KelUint32 sLyr, KelUint32 tLyr) {
    // Brace initialisation makes the compiler reject a field type that might not fit in KelInt32.
    return GetTLyr(enc, sLyr, tLyr, [](const KelH264EncTLyrCfg &t) { return KelInt32{t.meCfg.basic.method}; });
}
KelInt32 KelH264EncoderMeCfgGetAccuracyMode(KelH264Encoder *enc, KelUint32 sLyr, KelUint32 tLyr) {
    return GetTLyr(enc, sLyr, tLyr, [](const KelH264EncTLyrCfg &t) { return KelInt32{t.meCfg.basic.accuracyMode}; });
}
KelInt32 KelH264EncoderMeCfgGetSearchRangeX(KelH264Encoder *enc, KelUint32 sLyr, KelUint32 tLyr) {
    return GetTLyr(enc, sLyr, tLyr, [](const KelH264EncTLyrCfg &t) { return KelInt32{t.meCfg.basic.searchRangeX}; });
}
KelInt32 KelH264EncoderMeCfgGetSearchRangeY(KelH264Encoder *enc, KelUint32 sLyr, KelUint32 tLyr) {
    return GetTLyr(enc, sLyr, tLyr, [](const KelH264EncTLyrCfg &t) { return KelInt32{t.meCfg.basic.searchRangeY}; });
}
KelBool KelH264EncoderMeCfgIsEarlyExitOn(KelH264Encoder *enc, KelUint32 sLyr, KelUint32 tLyr) {
    return GetTLyr(enc, sLyr, tLyr, [](const KelH264EncTLyrCfg &t) { return t.meCfg.basic.earlyExitOn; });
}
KelInt32 KelH264EncoderMeCfgGetNonSqrBlkMode(KelH264Encoder *enc, KelUint32 sLyr, KelUint32 tLyr) {
    return GetTLyr(enc, sLyr, tLyr, [](const KelH264EncTLyrCfg &t) { return KelInt32{t.meCfg.basic.nonSqrBlkMode}; });
}
KelBool KelH264EncoderMeCfgIs4x4(KelH264Encoder *enc, KelUint32 sLyr, KelUint32 tLyr) {
    return GetTLyr(enc, sLyr, tLyr, [](const KelH264EncTLyrCfg &t) { return t.meCfg.use4x4; });
}

// Returns the first period, from the requested one upwards, that shares no factor with numMbs, so
// that (k * numMbs) % p takes every value from 0 to p - 1 over p successive k. For 3600
// macroblocks and 50, the remainders are 0 at 50, 30 at 51 (shares 3) and 12 at 52 (shares 4),
// then 49 at 53, which is returned. Zero stays zero, and requests of 617 or more give 617.
KelUint32 KelH264EncSLyrDataSetIMbRefreshPeriod_(KelUint32 numMbs, KelUint32 period) {
    if (period == 0) return 0;
    for (KelUint32 p = period; p < 617; ++p) {
        const KelUint32 r = numMbs % p;
        // Remainders 1 and p - 1 never share a factor with p, so the inner search is skipped. This
        // test must precede the zero test: for p = 1 the remainder 0 equals p - 1 and the period 1
        // is accepted.
        if (r == 1 || r == p - 1) return p;
        if (r == 0) continue;
        bool shares = false;
        // A multiplier below p that brings r to a multiple of p exists only if r and p share a
        // factor. For r = 30 and p = 51, i = 17 gives 510 = 10 * 51.
        for (KelUint32 i = 2; i < p && !shares; ++i) shares = (i * r) % p == 0;
        if (!shares) return p;
    }
    return 617;
}

KelUint32 KelH264EncoderSetIMbWalkRefresh(KelH264Encoder *enc, KelBool on) {
    KelMutexLocker lock(&enc->mutex);
    // Turning the walk on starts the search at 50, replacing any period set earlier, and the
    // result may be larger. Turning it off stores 0.
    enc->iMbWalkRefreshPeriod = KelH264EncSLyrDataSetIMbRefreshPeriod_(Layer0Mbs(enc), on ? 50 : 0);
    enc->iMbWalkRefreshOn = on;
    return enc->iMbWalkRefreshPeriod;
}

// Changes the period without touching iMbWalkRefreshOn, so a nonzero period alone does not turn
// the walk on. The returned period can differ from the request, and it is fitted to the frame size
// and layer count at the time of the call.
KelUint32 KelH264EncoderSetIMbWalkRefreshPeriod(KelH264Encoder *enc, KelUint32 period) {
    KelMutexLocker lock(&enc->mutex);
    enc->iMbWalkRefreshPeriod = KelH264EncSLyrDataSetIMbRefreshPeriod_(Layer0Mbs(enc), period);
    return enc->iMbWalkRefreshPeriod;
}

KelUint32 KelH264EncoderGetIMbWalkRefreshPeriod(KelH264Encoder *enc) { return enc->iMbWalkRefreshPeriod; }

KelBool KelH264EncoderGetIMbWalkRefresh(KelH264Encoder *enc) {
    // Both conditions are needed, because setting the period to 0 leaves the on flag set.
    return enc->iMbWalkRefreshPeriod != 0 && enc->iMbWalkRefreshOn;
}
