// The encoder's run-time controls of the input pre-processing (temporal
// filter, background refresh) and of graceful degradation. Each changes the
// encoder's configuration copy under its mutex, which the picture loop reads
// under the same mutex before the next picture.
#include "Kel/Os/KelLog.h"
#include "Kel/Os/KelLogInline.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264Encoder.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264EncoderLog.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264GracefulDegradation_.h"

namespace {

// Runs `change` on the configuration under the lock; it returns whether the
// settings changed (marked for the next picture).
template <typename Fn>
KelInt32 Change(KelH264Encoder *enc, Fn change) {
    // Held until return, so the edit and the raising of cfgChanged form one step for the picture
    // loop.
    KelMutexLocker lock(&enc->mutex);
    // The flag is only ever raised here, so a callback that answers false leaves an earlier change
    // still pending.
    if (change(enc->cfg)) enc->cfgChanged = true;
    // The result is 0 even when the callback reports no change, so callers learn nothing from it
    // about whether a value was taken.
    return 0;
}

// The plain auto return type drops references, so the caller gets a copy made while the lock is
// still held.
template <typename Fn>
auto Read(KelH264Encoder *enc, Fn read) {
    KelMutexLocker lock(&enc->mutex);
    return read(enc->cfg);
}

// One graceful-degradation threshold of a level; levels above 3 are ignored.
KelInt32 SetGdThresh(KelH264Encoder *enc, KelInt32 (KelGdCfg::*array)[kelGdCfgLevels], KelUint32 index, KelInt32 qp) {
    // The index is unsigned, so a negative argument converts to a large value and is dropped here
    // too. The answer is 0 as for a stored threshold, and the three setters built on this pass it
    // on unchanged.
    if (index > 3) return 0;
    KelMutexLocker lock(&enc->mutex);
    (enc->cfg.gd.*array)[index] = qp;
    // cfgChanged is left alone, unlike in the setters that go through Change.
    return 0;
}

}  // namespace

KelInt32 KelH264EncoderSetTFilter(KelH264Encoder *enc, const KelTFilter *tFilter) {
    // A null result from the assignment leaves the change flag as it was, and the caller still
    // gets 0.
    return Change(enc, [&](KelH264EncCfg &c) { return KelTFilterAssign(&c.tFilter, tFilter) != nullptr; });
}

KelInt32 KelH264EncoderTFilterSetOn(KelH264Encoder *enc, KelBool on) {
    return Change(enc, [&](KelH264EncCfg &c) { return KelTFilterSetOn(&c.tFilter, on) == 0; });
}

KelInt32 KelH264EncoderTFilterSetThresh(KelH264Encoder *enc, KelUint16 blkLuma, KelUint16 blkChroma, KelUint8 bkgLuma,
                                        KelUint8 bkgChroma, KelUint8 nonBkgLuma, KelUint8 nonBkgChroma) {
    // All three threshold pairs go in under one lock, so a picture cannot start with new block
    // thresholds and old background ones. The callback reports a change even when the values equal
    // the stored ones.
    return Change(enc, [&](KelH264EncCfg &c) {
        KelTFilterSetBlkThresh(&c.tFilter, blkLuma, blkChroma);
        KelTFilterSetThreshBkg(&c.tFilter, bkgLuma, bkgChroma);
        KelTFilterSetThreshNonBkg(&c.tFilter, nonBkgLuma, nonBkgChroma);
        return true;
    });
}

KelInt32 KelH264EncoderTFilterSetBkgRequirement(KelH264Encoder *enc, KelUint32 count, KelBool luma, KelBool cb,
                                                KelBool cr) {
    return Change(enc, [&](KelH264EncCfg &c) {
        // The three switches are reduced to exactly 0 or 1 before they are passed on, whatever
        // nonzero value the caller used.
        KelTFilterSetBkgRequirement(&c.tFilter, count, luma ? 1 : 0, cb ? 1 : 0, cr ? 1 : 0);
        return true;
    });
}

KelInt32 KelH264EncoderSetBkgRefresh(KelH264Encoder *enc, const KelBkgRefresh *bkgRefresh) {
    return Change(enc, [&](KelH264EncCfg &c) { return KelBkgRefreshAssign(&c.bkgRefresh, bkgRefresh) != nullptr; });
}

KelInt32 KelH264EncoderSetBkgRefreshQpStep(KelH264Encoder *enc, KelUint32 step) {
    return Change(enc, [&](KelH264EncCfg &c) {
        // The comparison is made in the signed type of the field. With a stored step of 2, setting
        // 2 again marks nothing, while 3 is stored and marked for the next picture.
        if (c.bkgRefresh.qpStep == static_cast<KelInt>(step)) return false;
        c.bkgRefresh.qpStep = static_cast<KelInt>(step);
        return true;
    });
}

KelInt32 KelH264EncoderSetBkgRefreshMinQp(KelH264Encoder *enc, KelUint32 qp) {
    return Change(enc, [&](KelH264EncCfg &c) {
        if (c.bkgRefresh.minQp == static_cast<KelInt>(qp)) return false;
        c.bkgRefresh.minQp = static_cast<KelInt>(qp);
        return true;
    });
}

KelInt32 KelH264EncoderSetGdOn(KelH264Encoder *enc, KelBool on) {
    return Change(enc, [&](KelH264EncCfg &c) {
        // Both sides are reduced to bool first, so two different nonzero values count as the same
        // setting and the stored one stays.
        if (static_cast<bool>(c.gd.gdOn) == static_cast<bool>(on)) return false;
        c.gd.gdOn = on;
        return true;
    });
}

KelInt32 KelH264EncoderSetGdLowestTemporalLevel(KelH264Encoder *enc, KelUint32 level) {
    // Levels 0 to 3 pass. A 4 is logged and answered with 1 before the lock is taken, leaving the
    // configuration untouched.
    if (level > 3) {
        KEL_LOG_WARNING(KelLogH264EncoderSts, "KelH264EncoderSetGdLowestTemporalLevel : temporal level not valid l = %d",
                        static_cast<int>(level));
        return 1;
    }
    return Change(enc, [&](KelH264EncCfg &c) {
        c.gd.lowestTemporalLevel = level;
        // The level is stored, but false keeps this setter from raising cfgChanged.
        return false;
    });
}

KelInt32 KelH264EncoderSetGdDropOneLevelQpThresh_(KelH264Encoder *enc, KelUint32 index, KelInt32 qp) {
    return SetGdThresh(enc, &KelGdCfg::dropOneLevelQpThresh, index, qp);
}

KelInt32 KelH264EncoderSetGdDropTwoLevelsQpThresh_(KelH264Encoder *enc, KelUint32 index, KelInt32 qp) {
    return SetGdThresh(enc, &KelGdCfg::dropTwoLevelsQpThresh, index, qp);
}

KelInt32 KelH264EncoderSetGdQpLowerThresh_(KelH264Encoder *enc, KelUint32 index, KelInt32 qp) {
    return SetGdThresh(enc, &KelGdCfg::qpLowerThresh, index, qp);
}

KelInt32 KelH264EncoderSetGdLowestSpatialLevel_(KelH264Encoder *enc, KelUint32 sqLyr, KelUint32 level) {
    KelMutexLocker lock(&enc->mutex);
    // The layer count is read under the lock, so it cannot change between this check and the call
    // below. With two SQ layers, sqLyr 0 and 1 pass and 2 is refused without a log line.
    if (level > 2 || sqLyr >= enc->numSQLyrs) return 1;
    // This acts on the encoder's own degradation state, enc->gd, and not on the settings in cfg.gd
    // that the threshold setters change.
    if (KelGdSetLowestSpatialLevel_(&enc->gd, sqLyr, level) != 0) {
        KEL_LOG_WARNING(KelLogH264EncoderSts, "KelH264EncoderSetGdLowestSpatialLevel_ : value not valid sqLyr = %d, l = %d",
                        static_cast<int>(sqLyr), static_cast<int>(level));
        return 1;
    }
    return 0;
}

KelInt32 KelH264EncoderSetEfficientEnhLyrCoding(KelH264Encoder *enc, KelInt32 value) {
    KelMutexLocker lock(&enc->mutex);
    // Starts as failure, so an encoder with no SQ layers answers 1.
    KelInt32 status = 1;
    if (enc->numSQLyrs != 0) {
        // The test above keeps this unsigned subtraction from wrapping at zero layers. With three
        // layers and a value of 5, top is 2 and level is 1.
        const KelUint32 top = enc->numSQLyrs - 1, level = value != 0 ? 1 : 0;
        status = 0;
        if (KelGdSetHighestSpatialLevel_(&enc->gd, top, level) != 0) {
            KEL_LOG_WARNING(KelLogH264EncoderSts,
                            "KelH264EncoderSetGdHighestSpatialLevel_ : value not valid sqLyr = %d, l = %d",
                            static_cast<int>(top), static_cast<int>(level));
            status = 1;
        }
    }
    // The value is stored as given, not reduced to 0 or 1, and also when the status is 1. The
    // getter therefore reports the last request, not whether the top layer accepted it.
    enc->cfg.efficientEnhLyrCoding = value;
    return status;
}

KelInt32 KelH264EncoderGetEfficientEnhLyrCoding(KelH264Encoder *enc) {
    return Read(enc, [](const KelH264EncCfg &c) { return c.efficientEnhLyrCoding; });
}

KelBool KelH264EncoderTFilterIsOn(KelH264Encoder *enc) {
    return Read(enc, [](const KelH264EncCfg &c) { return KelTFilterIsOn(&c.tFilter); });
}

const KelTFilter *KelH264EncoderGetTFilter(KelH264Encoder *enc) { return &enc->cfg.tFilter; }

KelUint32 KelH264EncoderGetBkgRefreshQpStep(KelH264Encoder *enc) {
    return Read(enc, [](const KelH264EncCfg &c) { return static_cast<KelUint32>(c.bkgRefresh.qpStep); });
}

KelUint32 KelH264EncoderGetBkgRefreshMinQp(KelH264Encoder *enc) {
    return Read(enc, [](const KelH264EncCfg &c) { return static_cast<KelUint32>(c.bkgRefresh.minQp); });
}

KelBool KelH264EncoderGetGdOn(KelH264Encoder *enc) {
    return Read(enc, [](const KelH264EncCfg &c) { return c.gd.gdOn; });
}
