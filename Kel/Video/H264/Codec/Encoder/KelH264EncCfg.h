// The encoder's configuration: threads, input size and kind, bitstream
// switches, the temporal pre-filter and background refresh, CPU profile,
// age-based encoding, sample aspect ratio, the luma dynamic-range mapping,
// graceful degradation and the operating mode last applied.
//
// Setters return 0 or a KelH264Status and leave the record unchanged when
// they refuse a value. The encoder keeps its own copy and writes two fields
// itself (codedWidthMbs, codedHeightMbs), which no constructor sets and
// assignment does not copy.
#ifndef KEL_VIDEO_H264_CODEC_ENCODER_KELH264ENCCFG_H
#define KEL_VIDEO_H264_CODEC_ENCODER_KELH264ENCCFG_H

#include "Kel/Utils/KelTypes.h"
#include "Kel/Video/Common/KelBkgRefresh.h"
#include "Kel/Video/Common/KelTFilter.h"
#include "Kel/Video/H264/Codec/Encoder/KelGdCfg.h"
#include "Kel/Video/H264/Codec/Encoder/KelOperatingMode.h"

inline constexpr KelUint32 kelH264EncMaxThreads = 32;

struct KelH264EncCfg {
    KelUint32 maxThreads;  // 1..32
    KelUint32 width;
    KelUint32 height;
    KelBool synthetic;  // screen or window sharing
    KelInt32 decLoopMode;
    KelBool allRef;
    KelBool annexB;
    KelBool idrPicId1BitPrec;
    KelBool multiRefFrames;
    KelTFilter tFilter;
    KelBkgRefresh bkgRefresh;
    KelBool tailSliceAggregationOn;
    KelBool avcFilterIdc3;
    KelUint16 codedWidthMbs;  // the encoder's working values
    KelUint16 codedHeightMbs;
    KelInt32 cpuProfile;  // 0..3
    KelInt32 ageBasedEncodingMode;
    KelInt32 ageBasedCounter;
    KelInt32 ageBasedLevel;  // 0..3
    KelInt32 activeCodecVersion;
    KelInt32 spatialFilter;
    KelUint16 sarWidth;
    KelUint16 sarHeight;
    KelInt32 efficientEnhLyrCoding;
    // Luma dynamic-range mapping; all four 0 mean none.
    KelUint8 dynamicRangeOffsetY;
    KelUint8 dynamicRangeBase128SlopeY;
    KelUint8 dynamicRangeMinY;
    KelUint8 dynamicRangeMaxY;
    KelGdCfg gd;  // on by default here
    KelOperatingMode operatingMode;
};

// One thread, 352 x 288, and the defaults of every field. Null for null.
KelH264EncCfg *KelH264EncCfgConstructDefault(KelH264EncCfg *cfg);
// The defaults, then the thread count and size. Null (the record filled with
// defaults) for a thread count outside 1..32; a zero size is stored as 16 and
// also gives null.
KelH264EncCfg *KelH264EncCfgConstruct(KelH264EncCfg *cfg, KelUint32 maxThreads, KelUint32 width, KelUint32 height);
KelH264EncCfg *KelH264EncCfgConstructCopy(KelH264EncCfg *cfg, const KelH264EncCfg *source);
// Every field but codedWidthMbs and codedHeightMbs; the operating mode only
// between two different records.
KelH264EncCfg *KelH264EncCfgAssign(KelH264EncCfg *cfg, const KelH264EncCfg *source);
void KelH264EncCfgDestruct(KelH264EncCfg *cfg);

KelInt KelH264EncCfgSetMaxThreads(KelH264EncCfg *cfg, KelUint32 maxThreads);
// A zero side is stored as 16 and reported with status 1.
KelInt KelH264EncCfgSetResolution(KelH264EncCfg *cfg, KelUint32 width, KelUint32 height);
KelInt KelH264EncCfgSetSynthetic(KelH264EncCfg *cfg, KelBool value);
KelInt KelH264EncCfgSetAllRef(KelH264EncCfg *cfg, KelBool value);
KelInt KelH264EncCfgSetAnnexB(KelH264EncCfg *cfg, KelBool value);
KelInt KelH264EncCfgSetIdrPicId1BitPrec(KelH264EncCfg *cfg, KelBool value);
KelInt KelH264EncCfgSetMultiRefFrames(KelH264EncCfg *cfg, KelBool value);
KelInt KelH264EncCfgSetDecLoopMode(KelH264EncCfg *cfg, KelInt32 value);
KelInt KelH264EncCfgSetDecLoopModeDefault(KelH264EncCfg *cfg);
KelInt KelH264EncCfgSetCpuProfile(KelH264EncCfg *cfg, KelInt32 value);
// These and the following give status 2 for a null record.
KelInt KelH264EncCfgSetActiveCodecVersion(KelH264EncCfg *cfg, KelInt32 value);
KelInt KelH264EncCfgSetAgeBasedEncodingMode(KelH264EncCfg *cfg, KelInt32 value);
KelInt KelH264EncCfgSetGdFrameRatePreference(KelH264EncCfg *cfg, KelInt32 value);
KelInt KelH264EncCfgSetEfficientEnhLyrCoding(KelH264EncCfg *cfg, KelInt32 value);
KelInt KelH264EncCfgSetGdOn(KelH264EncCfg *cfg, KelBool value);
KelInt KelH264EncCfgSetTailSliceAggregationOn(KelH264EncCfg *cfg, KelBool value);
KelInt KelH264EncCfgSetAvcFilterIdc3(KelH264EncCfg *cfg, KelBool value);
KelInt KelH264EncCfgSetAvcFilterIdc3Default(KelH264EncCfg *cfg);
KelInt KelH264EncCfgSetGdAutomaticParameterControl(KelH264EncCfg *cfg, KelBool value);
// Both sides non-zero, else status 2 and unchanged.
KelInt KelH264EncCfgSetSar(KelH264EncCfg *cfg, KelUint16 width, KelUint16 height);
KelInt KelH264EncCfgSetDynamicRangeParameters(KelH264EncCfg *cfg, KelUint8 minY, KelUint8 maxY, KelUint8 offsetY,
                                              KelUint8 base128SlopeY);
KelInt KelH264EncCfgSetDynamicRangeParametersDefault(KelH264EncCfg *cfg);
// A null record is a programming error here.
KelInt KelH264EncCfgSetSpatialFilter(KelH264EncCfg *x, KelInt32 value);
KelInt KelH264EncCfgSetSpatialFilterDefault(KelH264EncCfg *x);
KelInt KelH264EncCfgSetTFilter(KelH264EncCfg *cfg, const KelTFilter *tFilter);
// Restores the filter's thresholds (not its switch).
KelInt KelH264EncCfgSetTFilterDefault(KelH264EncCfg *cfg);
KelInt KelH264EncCfgTFilterSetOn(KelH264EncCfg *cfg, KelBool on);
KelInt KelH264EncCfgTFilterSetThresh(KelH264EncCfg *cfg, KelUint16 blkLuma, KelUint16 blkChroma, KelUint8 bkgLuma,
                                     KelUint8 bkgChroma, KelUint8 nonBkgLuma, KelUint8 nonBkgChroma);
KelInt KelH264EncCfgTFilterSetBkgRequirement(KelH264EncCfg *cfg, KelUint32 maxSad, KelUint8 changedLuma,
                                             KelUint8 changedCb, KelUint8 changedCr);
KelInt KelH264EncCfgSetBkgRefresh(KelH264EncCfg *cfg, const KelBkgRefresh *bkgRefresh);
KelInt KelH264EncCfgSetBkgRefreshDefault(KelH264EncCfg *cfg);
// 0..20, else status 1.
KelInt KelH264EncCfgSetBkgRefreshQPStep(KelH264EncCfg *cfg, KelUint32 step);
// 0..50, else status 1.
KelInt KelH264EncCfgSetBkgRefreshMinQp(KelH264EncCfg *cfg, KelUint32 qp);
KelInt KelH264EncCfgSetBkgRefreshFlatBkgCleanup(KelH264EncCfg *cfg, KelBool value);
// 0..3, else status 1; status 2 for a null record.
KelInt KelH264EncCfgSetGdLowestTemporalLevel(KelH264EncCfg *cfg, KelUint32 level);
// Index 0..3 (any value), else status 1; status 2 for a null record.
KelInt KelH264EncCfgSetGdDropOneLevelQpThresh(KelH264EncCfg *cfg, KelUint32 index, KelInt32 qp);
KelInt KelH264EncCfgSetGdDropTwoLevelsQpThresh(KelH264EncCfg *cfg, KelUint32 index, KelInt32 qp);
KelInt KelH264EncCfgSetGdQpLowerThresh(KelH264EncCfg *cfg, KelUint32 index, KelInt32 qp);

KelUint32 KelH264EncCfgGetMaxThreads(const KelH264EncCfg *cfg);
KelInt32 KelH264EncCfgGetActiveCodecVersion(const KelH264EncCfg *cfg);
KelUint32 KelH264EncCfgGetWidth(const KelH264EncCfg *cfg);
KelUint32 KelH264EncCfgGetHeight(const KelH264EncCfg *cfg);
KelBool KelH264EncCfgIsSynthetic(const KelH264EncCfg *cfg);
KelInt32 KelH264EncCfgGetDecLoopMode(const KelH264EncCfg *cfg);
KelBool KelH264EncCfgIsAllRef(const KelH264EncCfg *cfg);
KelBool KelH264EncCfgIsAnnexB(const KelH264EncCfg *cfg);
KelBool KelH264EncCfgIdrPicId1BitPrec(const KelH264EncCfg *cfg);
KelBool KelH264EncCfgIsMultiRefFrames(const KelH264EncCfg *cfg);
KelBool KelH264EncCfgTFilterIsOn(const KelH264EncCfg *cfg);
KelTFilter *KelH264EncCfgGetTFilter(KelH264EncCfg *cfg);
KelBkgRefresh *KelH264EncCfgGetBkgRefresh(KelH264EncCfg *cfg);
KelInt KelH264EncCfgGetBkgRefreshQpStep(const KelH264EncCfg *cfg);
KelInt KelH264EncCfgGetBkgRefreshMinQp(const KelH264EncCfg *cfg);
KelBool KelH264EncCfgGetBkgRefreshFlatBkgCleanup(const KelH264EncCfg *cfg);
KelBool KelH264EncCfgGetGdOn(const KelH264EncCfg *cfg);
KelUint32 KelH264EncCfgGetGdLowestTemporalLevel(const KelH264EncCfg *cfg);
// The index is the caller's to keep within 0..3.
KelInt32 KelH264EncCfgGetGdDropOneLevelQpThresh(const KelH264EncCfg *cfg, KelUint32 index);
KelInt32 KelH264EncCfgGetGdDropTwoLevelsQpThresh(const KelH264EncCfg *cfg, KelUint32 index);
KelInt32 KelH264EncCfgGetGdQpLowerThresh(const KelH264EncCfg *cfg, KelUint32 index);
KelInt32 KelH264EncCfgGetGdFrameRatePreference(const KelH264EncCfg *cfg);
KelInt32 KelH264EncCfgGetCpuProfile(const KelH264EncCfg *cfg);
KelInt32 KelH264EncCfgGetAgeBasedEncodingMode(const KelH264EncCfg *cfg);
KelInt32 KelH264EncCfgGetEfficientEnhLyrCoding(const KelH264EncCfg *cfg);
KelUint8 KelH264EncCfgGetdynamicRangeMinY(const KelH264EncCfg *cfg);
KelUint8 KelH264EncCfgGetdynamicRangeMaxY(const KelH264EncCfg *cfg);
KelUint8 KelH264EncCfgGetdynamicRangeOffsetY(const KelH264EncCfg *cfg);
KelUint8 KelH264EncCfgGetdynamicRangeBase128SlopeY(const KelH264EncCfg *cfg);
const KelOperatingMode *KelH264EncCfgGetOperatingModeConst(const KelH264EncCfg *cfg);
// A null record is a programming error here.
KelInt32 KelH264EncCfgGetSpatialFilter(const KelH264EncCfg *x);
KelBool KelH264EncCfgGetAvcFilterIdc3(const KelH264EncCfg *x);
// Writes 1:1 first, then the stored ratio when cfg is not null.
void KelH264EncCfgGetSar(const KelH264EncCfg *cfg, KelUint16 *width, KelUint16 *height);

#endif  // KEL_VIDEO_H264_CODEC_ENCODER_KELH264ENCCFG_H
