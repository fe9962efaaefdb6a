/*
 * Fills, copies, changes and reads one plain configuration record for an H.264 encoder. A record
 * starts in KelH264EncCfgConstructDefault or as a copy, is then adjusted through the setters, and
 * ends in KelH264EncCfgDestruct. Setters answer with 0 or a status code, most of them through the
 * small Store helpers, while the nested pre-filter and background refresh parts are changed
 * through their own functions. The functions differ in how they treat a null record: some report
 * it, some assert, and others require a valid pointer. The only state is the caller's record;
 * nothing here allocates it or frees it.
 */
#include "Kel/Video/H264/Codec/Encoder/KelH264EncCfg.h"

#include "Kel/Utils/KelMisc.h"
#include "Kel/Video/H264/Common/KelH264Status.h"

// Gives a value to each field except the encoder's two working values. The nested parts are filled
// by their own construct calls, so this has to run on a new record before setters that change only
// part of it, such as the threshold or QP step ones. ageBasedCounter and ageBasedLevel have no
// setter among these functions and get their values here or by assignment.
KelH264EncCfg *KelH264EncCfgConstructDefault(KelH264EncCfg *cfg) {
    if (!cfg) return nullptr;
    cfg->maxThreads = 1;
    // 352 x 288 is the CIF picture size, 22 x 18 macroblocks of 16 x 16 samples.
    cfg->width = 352;
    cfg->height = 288;
    cfg->synthetic = false;
    cfg->decLoopMode = 0;
    cfg->allRef = false;
    cfg->annexB = false;
    cfg->idrPicId1BitPrec = false;
    cfg->multiRefFrames = false;
    KelTFilterConstruct(&cfg->tFilter);
    KelBkgRefreshConstruct(&cfg->bkgRefresh);
    cfg->tailSliceAggregationOn = true;
    cfg->avcFilterIdc3 = false;
    cfg->cpuProfile = 1;
    cfg->ageBasedEncodingMode = 0;
    cfg->ageBasedCounter = 4;
    cfg->ageBasedLevel = 0;
    cfg->activeCodecVersion = 2;
    cfg->spatialFilter = 1;
    // 1:1 means square samples, the same ratio KelH264EncCfgGetSar gives for a null record.
    cfg->sarWidth = 1;
    cfg->sarHeight = 1;
    cfg->efficientEnhLyrCoding = 0;
    cfg->dynamicRangeOffsetY = 0;
    cfg->dynamicRangeBase128SlopeY = 0;
    cfg->dynamicRangeMinY = 0;
    cfg->dynamicRangeMaxY = 0;
    KelGdCfgConstruct(&cfg->gd);
    // Set after the construct call so that this value is the one that stands, whatever
    // KelGdCfgConstruct leaves in the switch.
    cfg->gd.gdOn = true;
    KelOperatingModeConstruct(&cfg->operatingMode);
    return cfg;
}

KelH264EncCfg *KelH264EncCfgConstruct(KelH264EncCfg *cfg, KelUint32 maxThreads, KelUint32 width, KelUint32 height) {
    // A null record stops here, which matters because the two setters below use cfg without
    // testing it.
    if (!KelH264EncCfgConstructDefault(cfg)) return nullptr;
    // On a refused thread count the size is never applied, so the record keeps 352 x 288 and one
    // thread.
    if (KelH264EncCfgSetMaxThreads(cfg, maxThreads) != 0) return nullptr;
    // A null result does not mean an untouched record. With 4 threads and a size of 0 x 720, the
    // record ends up holding 4 threads and 16 x 720, yet the caller gets null.
    if (KelH264EncCfgSetResolution(cfg, width, height) != 0) return nullptr;
    return cfg;
}

KelH264EncCfg *KelH264EncCfgConstructCopy(KelH264EncCfg *cfg, const KelH264EncCfg *source) {
    // Nothing is given defaults first; the new record takes its values from the assignment alone.
    // Both pointers must be valid and source must already be constructed.
    return KelH264EncCfgAssign(cfg, source);
}

// Field by field: the encoder's two working values (codedWidthMbs,
// codedHeightMbs) are neither copied nor read, since a record being
// copy-constructed has none yet.
KelH264EncCfg *KelH264EncCfgAssign(KelH264EncCfg *cfg, const KelH264EncCfg *source) {
    // Assigning a record to itself ends here, so no nested assign function is given the same
    // object as source and destination. A field added to the struct must also be added to the list
    // below, or a copy would silently keep the destination's old value.
    if (cfg == source) return cfg;
    cfg->maxThreads = source->maxThreads;
    cfg->width = source->width;
    cfg->height = source->height;
    cfg->synthetic = source->synthetic;
    cfg->decLoopMode = source->decLoopMode;
    cfg->allRef = source->allRef;
    cfg->annexB = source->annexB;
    cfg->idrPicId1BitPrec = source->idrPicId1BitPrec;
    cfg->multiRefFrames = source->multiRefFrames;
    KelTFilterAssign(&cfg->tFilter, &source->tFilter);
    KelBkgRefreshAssign(&cfg->bkgRefresh, &source->bkgRefresh);
    cfg->tailSliceAggregationOn = source->tailSliceAggregationOn;
    cfg->avcFilterIdc3 = source->avcFilterIdc3;
    cfg->cpuProfile = source->cpuProfile;
    cfg->ageBasedEncodingMode = source->ageBasedEncodingMode;
    cfg->ageBasedCounter = source->ageBasedCounter;
    cfg->ageBasedLevel = source->ageBasedLevel;
    cfg->activeCodecVersion = source->activeCodecVersion;
    cfg->spatialFilter = source->spatialFilter;
    cfg->sarWidth = source->sarWidth;
    cfg->sarHeight = source->sarHeight;
    cfg->efficientEnhLyrCoding = source->efficientEnhLyrCoding;
    cfg->dynamicRangeOffsetY = source->dynamicRangeOffsetY;
    cfg->dynamicRangeBase128SlopeY = source->dynamicRangeBase128SlopeY;
    cfg->dynamicRangeMinY = source->dynamicRangeMinY;
    cfg->dynamicRangeMaxY = source->dynamicRangeMaxY;
    KelGdCfgAssign(&cfg->gd, &source->gd);
    KelOperatingModeAssign(&cfg->operatingMode, &source->operatingMode);
    return cfg;
}

void KelH264EncCfgDestruct(KelH264EncCfg *cfg) {
    // Only the pre-filter and background refresh have a destruct step here; the other fields are
    // left as they are. The record's own memory stays with the caller, and cfg must not be null.
    KelTFilterDestruct(&cfg->tFilter);
    KelBkgRefreshDestruct(&cfg->bkgRefresh);
}

namespace {

// Writes one field and returns 0, so a setter can store and report success in a single statement.
// Field and Value are separate template types, so the value is converted to the field's type by
// ordinary assignment, with no range check. Limits have to be tested before the call.
template <typename Field, typename Value>
KelInt Store(Field &field, Value value) {
    field = value;
    return 0;
}

// The setters that answer a null record with status 2.
template <typename Field, typename Value>
KelInt StoreIn(KelH264EncCfg *cfg, Field KelH264EncCfg::*field, Value value) {
    // The test comes before the member pointer is applied, since cfg->*field on a null record
    // would be undefined.
    if (!cfg) return KEL_H264_STATUS_GeneralError;
    return Store(cfg->*field, value);
}

// One body for the three QP threshold tables: the member pointer selects the table inside gd. Its
// type includes the array length, so only a KelInt32 table of exactly kelGdCfgLevels entries can
// be passed.
KelInt StoreGdThresh(KelH264EncCfg *cfg, KelInt32 (KelGdCfg::*table)[kelGdCfgLevels], KelUint32 index, KelInt32 qp) {
    if (!cfg) return KEL_H264_STATUS_GeneralError;
    // The index is unsigned, so a negative number passed by a caller turns into a very large one
    // and is refused too. A null record is reported ahead of a bad index, and qp itself is stored
    // without a check.
    if (index >= kelGdCfgLevels) return KEL_H264_STATUS_InvalidValue;
    return Store((cfg->gd.*table)[index], qp);
}

}  // namespace

KelInt KelH264EncCfgSetMaxThreads(KelH264EncCfg *cfg, KelUint32 maxThreads) {
    // Tested before the store, so a refused count leaves the earlier one in place: 0 and 33 are
    // refused, 1 and 32 are accepted.
    if (maxThreads < 1 || maxThreads > kelH264EncMaxThreads) return KEL_H264_STATUS_InvalidValue;
    return Store(cfg->maxThreads, maxThreads);
}

KelInt KelH264EncCfgSetResolution(KelH264EncCfg *cfg, KelUint32 width, KelUint32 height) {
    // Each side is replaced on its own, and the store happens even when the call then reports an
    // error. A call with 0 x 720 stores 16 x 720 and returns InvalidValue. Sizes that are not
    // multiples of 16 are stored as given.
    cfg->width = width == 0 ? 16 : width;
    cfg->height = height == 0 ? 16 : height;
    return width == 0 || height == 0 ? static_cast<KelInt>(KEL_H264_STATUS_InvalidValue) : 0;
}

// This setter and those down to KelH264EncCfgSetCpuProfile store the value as given and return 0.
// They use cfg directly, so the caller must pass a valid record.
KelInt KelH264EncCfgSetSynthetic(KelH264EncCfg *cfg, KelBool value) { return Store(cfg->synthetic, value); }
KelInt KelH264EncCfgSetAllRef(KelH264EncCfg *cfg, KelBool value) { return Store(cfg->allRef, value); }
KelInt KelH264EncCfgSetAnnexB(KelH264EncCfg *cfg, KelBool value) { return Store(cfg->annexB, value); }
KelInt KelH264EncCfgSetIdrPicId1BitPrec(KelH264EncCfg *cfg, KelBool value) {
    return Store(cfg->idrPicId1BitPrec, value);
}
KelInt KelH264EncCfgSetMultiRefFrames(KelH264EncCfg *cfg, KelBool value) { return Store(cfg->multiRefFrames, value); }
KelInt KelH264EncCfgSetDecLoopMode(KelH264EncCfg *cfg, KelInt32 value) { return Store(cfg->decLoopMode, value); }
// The 0 repeats the value in KelH264EncCfgConstructDefault; the two must change together.
KelInt KelH264EncCfgSetDecLoopModeDefault(KelH264EncCfg *cfg) { return Store(cfg->decLoopMode, 0); }
KelInt KelH264EncCfgSetCpuProfile(KelH264EncCfg *cfg, KelInt32 value) { return Store(cfg->cpuProfile, value); }

KelInt KelH264EncCfgSetActiveCodecVersion(KelH264EncCfg *cfg, KelInt32 value) {
    return StoreIn(cfg, &KelH264EncCfg::activeCodecVersion, value);
}
KelInt KelH264EncCfgSetAgeBasedEncodingMode(KelH264EncCfg *cfg, KelInt32 value) {
    return StoreIn(cfg, &KelH264EncCfg::ageBasedEncodingMode, value);
}
KelInt KelH264EncCfgSetGdFrameRatePreference(KelH264EncCfg *cfg, KelInt32 value) {
    // The null test is written out because a member pointer of KelH264EncCfg cannot name a field
    // nested inside gd, so StoreIn does not fit. The other gd setters do the same.
    if (!cfg) return KEL_H264_STATUS_GeneralError;
    return Store(cfg->gd.frameRatePreference, value);
}
KelInt KelH264EncCfgSetEfficientEnhLyrCoding(KelH264EncCfg *cfg, KelInt32 value) {
    return StoreIn(cfg, &KelH264EncCfg::efficientEnhLyrCoding, value);
}
KelInt KelH264EncCfgSetGdOn(KelH264EncCfg *cfg, KelBool value) {
    if (!cfg) return KEL_H264_STATUS_GeneralError;
    return Store(cfg->gd.gdOn, value);
}
KelInt KelH264EncCfgSetTailSliceAggregationOn(KelH264EncCfg *cfg, KelBool value) {
    return StoreIn(cfg, &KelH264EncCfg::tailSliceAggregationOn, value);
}
KelInt KelH264EncCfgSetAvcFilterIdc3(KelH264EncCfg *cfg, KelBool value) {
    return StoreIn(cfg, &KelH264EncCfg::avcFilterIdc3, value);
}
// Goes through the ordinary setter, so a null record is answered with GeneralError here as well.
KelInt KelH264EncCfgSetAvcFilterIdc3Default(KelH264EncCfg *cfg) { return KelH264EncCfgSetAvcFilterIdc3(cfg, false); }
KelInt KelH264EncCfgSetGdAutomaticParameterControl(KelH264EncCfg *cfg, KelBool value) {
    if (!cfg) return KEL_H264_STATUS_GeneralError;
    return Store(cfg->gd.automaticParameterControl, value);
}

KelInt KelH264EncCfgSetSar(KelH264EncCfg *cfg, KelUint16 width, KelUint16 height) {
    // Both sides are tested before either is written, so the stored ratio is never half old and
    // half new. A zero side gives GeneralError, not the InvalidValue used for range errors
    // elsewhere.
    if (!cfg || width == 0 || height == 0) return KEL_H264_STATUS_GeneralError;
    cfg->sarWidth = width;
    return Store(cfg->sarHeight, height);
}

KelInt KelH264EncCfgSetDynamicRangeParameters(KelH264EncCfg *cfg, KelUint8 minY, KelUint8 maxY, KelUint8 offsetY,
                                              KelUint8 base128SlopeY) {
    // The four values are stored as one set, without checking them against each other; minY above
    // maxY is accepted.
    if (!cfg) return KEL_H264_STATUS_GeneralError;
    cfg->dynamicRangeMinY = minY;
    cfg->dynamicRangeMaxY = maxY;
    cfg->dynamicRangeOffsetY = offsetY;
    return Store(cfg->dynamicRangeBase128SlopeY, base128SlopeY);
}

KelInt KelH264EncCfgSetDynamicRangeParametersDefault(KelH264EncCfg *cfg) {
    // All zeros switch the mapping off, matching the defaults of a new record.
    return KelH264EncCfgSetDynamicRangeParameters(cfg, 0, 0, 0, 0);
}

KelInt KelH264EncCfgSetSpatialFilter(KelH264EncCfg *x, KelInt32 value) {
    KEL_ASSERT(x);
    return Store(x->spatialFilter, value);
}
// The 1 is the same default that KelH264EncCfgConstructDefault stores; keep the two equal.
KelInt KelH264EncCfgSetSpatialFilterDefault(KelH264EncCfg *x) { return KelH264EncCfgSetSpatialFilter(x, 1); }

KelInt KelH264EncCfgSetTFilter(KelH264EncCfg *cfg, const KelTFilter *tFilter) {
    KelTFilterAssign(&cfg->tFilter, tFilter);
    return 0;
}
KelInt KelH264EncCfgSetTFilterDefault(KelH264EncCfg *cfg) {
    KelTFilterResetThresh(&cfg->tFilter);
    return 0;
}
KelInt KelH264EncCfgTFilterSetOn(KelH264EncCfg *cfg, KelBool on) {
    KelTFilterSetOn(&cfg->tFilter, on);
    return 0;
}
KelInt KelH264EncCfgTFilterSetThresh(KelH264EncCfg *cfg, KelUint16 blkLuma, KelUint16 blkChroma, KelUint8 bkgLuma,
                                     KelUint8 bkgChroma, KelUint8 nonBkgLuma, KelUint8 nonBkgChroma) {
    // The six thresholds go in as three luma and chroma pairs: block, background and
    // non-background. Nothing is range-checked at this level, and the result is 0 whatever the
    // values.
    KelTFilterSetBlkThresh(&cfg->tFilter, blkLuma, blkChroma);
    KelTFilterSetThreshBkg(&cfg->tFilter, bkgLuma, bkgChroma);
    KelTFilterSetThreshNonBkg(&cfg->tFilter, nonBkgLuma, nonBkgChroma);
    return 0;
}
KelInt KelH264EncCfgTFilterSetBkgRequirement(KelH264EncCfg *cfg, KelUint32 maxSad, KelUint8 changedLuma,
                                             KelUint8 changedCb, KelUint8 changedCr) {
    KelTFilterSetBkgRequirement(&cfg->tFilter, maxSad, changedLuma, changedCb, changedCr);
    return 0;
}

KelInt KelH264EncCfgSetBkgRefresh(KelH264EncCfg *cfg, const KelBkgRefresh *bkgRefresh) {
    KelBkgRefreshAssign(&cfg->bkgRefresh, bkgRefresh);
    return 0;
}
KelInt KelH264EncCfgSetBkgRefreshDefault(KelH264EncCfg *cfg) {
    // Runs the same construct call as a new record, so settings made earlier through the QP step,
    // minimum QP and flat background setters give way to its defaults.
    KelBkgRefreshConstruct(&cfg->bkgRefresh);
    return 0;
}
KelInt KelH264EncCfgSetBkgRefreshQPStep(KelH264EncCfg *cfg, KelUint32 step) {
    // The limit is tested while the value is still unsigned, so the cast to KelInt below cannot
    // change it. 20 is accepted and 21 refused, and a negative argument wraps to a huge number and
    // is refused as well.
    if (step > 20) return KEL_H264_STATUS_InvalidValue;
    KelBkgRefreshSetQpStep(&cfg->bkgRefresh, static_cast<KelInt>(step));
    return 0;
}
KelInt KelH264EncCfgSetBkgRefreshMinQp(KelH264EncCfg *cfg, KelUint32 qp) {
    // Works like the QP step check: 50 passes, 51 is refused and the earlier minimum stays.
    if (qp > 50) return KEL_H264_STATUS_InvalidValue;
    KelBkgRefreshSetMinQp(&cfg->bkgRefresh, static_cast<KelInt>(qp));
    return 0;
}
KelInt KelH264EncCfgSetBkgRefreshFlatBkgCleanup(KelH264EncCfg *cfg, KelBool value) {
    KelBkgRefreshSetFlatBkgCleanup(&cfg->bkgRefresh, value);
    return 0;
}

KelInt KelH264EncCfgSetGdLowestTemporalLevel(KelH264EncCfg *cfg, KelUint32 level) {
    if (!cfg) return KEL_H264_STATUS_GeneralError;
    // Levels 0 to 3 pass; 4 is refused and the stored level is kept.
    if (level > 3) return KEL_H264_STATUS_InvalidValue;
    return Store(cfg->gd.lowestTemporalLevel, level);
}
KelInt KelH264EncCfgSetGdDropOneLevelQpThresh(KelH264EncCfg *cfg, KelUint32 index, KelInt32 qp) {
    return StoreGdThresh(cfg, &KelGdCfg::dropOneLevelQpThresh, index, qp);
}
KelInt KelH264EncCfgSetGdDropTwoLevelsQpThresh(KelH264EncCfg *cfg, KelUint32 index, KelInt32 qp) {
    return StoreGdThresh(cfg, &KelGdCfg::dropTwoLevelsQpThresh, index, qp);
}
KelInt KelH264EncCfgSetGdQpLowerThresh(KelH264EncCfg *cfg, KelUint32 index, KelInt32 qp) {
    return StoreGdThresh(cfg, &KelGdCfg::qpLowerThresh, index, qp);
}

// The plain getters read straight from the record and need a valid cfg.
KelUint32 KelH264EncCfgGetMaxThreads(const KelH264EncCfg *cfg) { return cfg->maxThreads; }
KelInt32 KelH264EncCfgGetActiveCodecVersion(const KelH264EncCfg *cfg) { return cfg->activeCodecVersion; }
KelUint32 KelH264EncCfgGetWidth(const KelH264EncCfg *cfg) { return cfg->width; }
KelUint32 KelH264EncCfgGetHeight(const KelH264EncCfg *cfg) { return cfg->height; }
KelBool KelH264EncCfgIsSynthetic(const KelH264EncCfg *cfg) { return cfg->synthetic; }
KelInt32 KelH264EncCfgGetDecLoopMode(const KelH264EncCfg *cfg) { return cfg->decLoopMode; }
KelBool KelH264EncCfgIsAllRef(const KelH264EncCfg *cfg) { return cfg->allRef; }
KelBool KelH264EncCfgIsAnnexB(const KelH264EncCfg *cfg) { return cfg->annexB; }
KelBool KelH264EncCfgIdrPicId1BitPrec(const KelH264EncCfg *cfg) { return cfg->idrPicId1BitPrec; }
KelBool KelH264EncCfgIsMultiRefFrames(const KelH264EncCfg *cfg) { return cfg->multiRefFrames; }
KelBool KelH264EncCfgTFilterIsOn(const KelH264EncCfg *cfg) { return KelTFilterIsOn(&cfg->tFilter); }
// Points into the record itself, so changes made through it alter this configuration at once, and
// it must not be used after the record is gone. The background refresh getter below works the same
// way.
KelTFilter *KelH264EncCfgGetTFilter(KelH264EncCfg *cfg) { return &cfg->tFilter; }
KelBkgRefresh *KelH264EncCfgGetBkgRefresh(KelH264EncCfg *cfg) { return &cfg->bkgRefresh; }
KelInt KelH264EncCfgGetBkgRefreshQpStep(const KelH264EncCfg *cfg) { return KelBkgRefreshGetQpStep(&cfg->bkgRefresh); }
KelInt KelH264EncCfgGetBkgRefreshMinQp(const KelH264EncCfg *cfg) { return KelBkgRefreshGetMinQp(&cfg->bkgRefresh); }
KelBool KelH264EncCfgGetBkgRefreshFlatBkgCleanup(const KelH264EncCfg *cfg) {
    return KelBkgRefreshGetFlatBkgCleanup(&cfg->bkgRefresh);
}
KelBool KelH264EncCfgGetGdOn(const KelH264EncCfg *cfg) { return cfg->gd.gdOn; }
KelUint32 KelH264EncCfgGetGdLowestTemporalLevel(const KelH264EncCfg *cfg) { return cfg->gd.lowestTemporalLevel; }
KelInt32 KelH264EncCfgGetGdDropOneLevelQpThresh(const KelH264EncCfg *cfg, KelUint32 index) {
    return cfg->gd.dropOneLevelQpThresh[index];
}
KelInt32 KelH264EncCfgGetGdDropTwoLevelsQpThresh(const KelH264EncCfg *cfg, KelUint32 index) {
    return cfg->gd.dropTwoLevelsQpThresh[index];
}
KelInt32 KelH264EncCfgGetGdQpLowerThresh(const KelH264EncCfg *cfg, KelUint32 index) {
    return cfg->gd.qpLowerThresh[index];
}
KelInt32 KelH264EncCfgGetGdFrameRatePreference(const KelH264EncCfg *cfg) { return cfg->gd.frameRatePreference; }
KelInt32 KelH264EncCfgGetCpuProfile(const KelH264EncCfg *cfg) { return cfg->cpuProfile; }
KelInt32 KelH264EncCfgGetAgeBasedEncodingMode(const KelH264EncCfg *cfg) { return cfg->ageBasedEncodingMode; }
KelInt32 KelH264EncCfgGetEfficientEnhLyrCoding(const KelH264EncCfg *cfg) { return cfg->efficientEnhLyrCoding; }
KelUint8 KelH264EncCfgGetdynamicRangeMinY(const KelH264EncCfg *cfg) { return cfg->dynamicRangeMinY; }
KelUint8 KelH264EncCfgGetdynamicRangeMaxY(const KelH264EncCfg *cfg) { return cfg->dynamicRangeMaxY; }
KelUint8 KelH264EncCfgGetdynamicRangeOffsetY(const KelH264EncCfg *cfg) { return cfg->dynamicRangeOffsetY; }
KelUint8 KelH264EncCfgGetdynamicRangeBase128SlopeY(const KelH264EncCfg *cfg) {
    return cfg->dynamicRangeBase128SlopeY;
}
// Also a pointer into the record, but read-only: it shows later changes to the operating mode and
// is not a snapshot.
const KelOperatingMode *KelH264EncCfgGetOperatingModeConst(const KelH264EncCfg *cfg) { return &cfg->operatingMode; }

KelInt32 KelH264EncCfgGetSpatialFilter(const KelH264EncCfg *x) {
    KEL_ASSERT(x);
    return x->spatialFilter;
}
KelBool KelH264EncCfgGetAvcFilterIdc3(const KelH264EncCfg *x) {
    KEL_ASSERT(x);
    return x->avcFilterIdc3;
}

void KelH264EncCfgGetSar(const KelH264EncCfg *cfg, KelUint16 *width, KelUint16 *height) {
    *width = 1;
    *height = 1;
    // The outputs already hold 1:1 at this point, so a null record still gives the caller a usable
    // ratio. Both output pointers must be valid in either case, as they are written before this
    // test.
    if (!cfg) return;
    *width = cfg->sarWidth;
    *height = cfg->sarHeight;
}
