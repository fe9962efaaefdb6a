// The H.264 SVC decoder object: its configuration, the decoded-image
// information that accompanies each output picture, the per-layer records in
// the normal list and in the R rows (access units decoded for reference),
// the parameter-set lists, the slice contexts and the module's start-up.
// NAL unit decoding and picture output build on this record.
//
// Threads: the recursive mutex guards the whole decoder. The configuration
// setters, the image-information operations and the layer geometry getters
// take no lock (the caller calls them between decodes).
#ifndef KEL_VIDEO_H264_CODEC_DECODER_KELH264DECODER_H
#define KEL_VIDEO_H264_CODEC_DECODER_KELH264DECODER_H

#include "Kel/Os/KelAllocator.h"
#include "Kel/Os/KelDataBuffer.h"
#include "Kel/Os/KelMutex.h"
#include "Kel/Os/KelSemaphore.h"
#include "Kel/Os/KelThreadPool.h"
#include "Kel/Utils/KelAlignedAllocator.h"
#include "Kel/Utils/KelTypes.h"
#include "Kel/Video/Common/KelYuv420.h"
#include "Kel/Video/H264/Codec/Common/KelSlice.h"
#include "Kel/Video/H264/Codec/Decoder/KelH264DecSLyrData.h"
#include "Kel/Video/H264/Codec/Decoder/KelH264DecSyntax.h"
#include "Kel/Video/H264/Common/KelH264Status.h"
#include "Kel/Video/H264/Common/KelH264SvcDqTable.h"
#include "Kel/Video/H264/Common/KelH264SvcScalabilityInfoSei.h"

inline constexpr KelUint32 kelH264DecMaxThreads = 32;
inline constexpr KelUint32 kelH264DecMaxSLyrs = 6;
inline constexpr KelUint32 kelH264DecMaxDRFrames = 6;

// ---- Configuration ----

struct KelH264DecCfg {
    KelUint32 maxThreads;  // slice contexts: decode calls that may run at once, 1..32
    KelUint32 maxSLyrs;    // dependency/quality layers held, 1..6
    KelUint32 decLoopMode;  // 0 single loop, 1 single loop but R frames, 2 multi-loop
    KelBool annexB;        // NAL units come with start codes
    KelUint32 interpolationType;  // 0: no frame interpolation
    KelUint32 maxDRFrames;  // R rows, 0..6
};

KelH264DecCfg *KelH264DecCfgConstruct(KelH264DecCfg *cfg);
KelH264DecCfg *KelH264DecCfgConstructCopy(KelH264DecCfg *cfg, const KelH264DecCfg *other);
KelH264DecCfg *KelH264DecCfgAssign(KelH264DecCfg *cfg, const KelH264DecCfg *other);
void KelH264DecCfgDestruct(KelH264DecCfg *cfg);
KelUint32 KelH264DecCfgGetMaxThreads(const KelH264DecCfg *cfg);
// Values above 32 are logged and ignored.
void KelH264DecCfgSetMaxThreads(KelH264DecCfg *cfg, KelUint32 maxThreads);
KelUint32 KelH264DecCfgGetMaxSLyrs(const KelH264DecCfg *cfg);
// Values above 6 are logged and ignored.
void KelH264DecCfgSetMaxSLyrs(KelH264DecCfg *cfg, KelUint32 maxSLyrs);
KelUint32 KelH264DecCfgGetDecLoopMode(const KelH264DecCfg *cfg);
void KelH264DecCfgSetDecLoopMode(KelH264DecCfg *cfg, KelUint32 mode);
KelBool KelH264DecCfgGetAnnexB(const KelH264DecCfg *cfg);
void KelH264DecCfgSetAnnexB(KelH264DecCfg *cfg, KelBool annexB);
KelUint32 KelH264DecCfgGetInterpolationType(const KelH264DecCfg *cfg);
void KelH264DecCfgSetInterpolationType(KelH264DecCfg *cfg, KelUint32 type);
KelUint32 KelH264DecCfgGetMaxDRFrames(const KelH264DecCfg *cfg);
// Values above 6 store 6.
void KelH264DecCfgSetMaxDRFrames(KelH264DecCfg *cfg, KelUint32 count);

// ---- Decoded-image information ----

struct KelH264DecodedImageInfo {
    KelUint32 timestamp;  // the caller's (RTP) timestamp of the access unit
    KelBool interpolated;
    KelBool concealed;
    KelBool display;
    KelUint8 qp[kelH264DecMaxSLyrs];  // per layer index; 255 unknown
};

KelH264DecodedImageInfo *KelH264DecodedImageInfoConstruct(KelH264DecodedImageInfo *info, KelUint32 timestamp,
                                                          KelBool interpolated, KelBool concealed, KelBool display);
KelH264DecodedImageInfo *KelH264DecodedImageInfoConstructDefault(KelH264DecodedImageInfo *info);
KelH264DecodedImageInfo *KelH264DecodedImageInfoConstructCopy(KelH264DecodedImageInfo *info,
                                                              const KelH264DecodedImageInfo *other);
KelH264DecodedImageInfo *KelH264DecodedImageInfoAssign(KelH264DecodedImageInfo *info,
                                                       const KelH264DecodedImageInfo *other);
void KelH264DecodedImageInfoDestruct(KelH264DecodedImageInfo *info);
// Setters: 0, or 2 for a null record; SetQp 9 for a layer index of 6 or more.
KelH264Status KelH264DecodedImageInfoSetTimestamp(KelH264DecodedImageInfo *info, KelUint32 timestamp);
KelH264Status KelH264DecodedImageInfoSetInterpolated(KelH264DecodedImageInfo *info, KelBool interpolated);
KelH264Status KelH264DecodedImageInfoSetConcealed(KelH264DecodedImageInfo *info, KelBool concealed);
KelH264Status KelH264DecodedImageInfoSetDisplay(KelH264DecodedImageInfo *info, KelBool display);
KelH264Status KelH264DecodedImageInfoSetQp(KelH264DecodedImageInfo *info, KelUint32 layer, KelUint8 qp);
// Getters: the field, 0 for a null record; GetQp 255 for a null record or an index above 5.
KelUint32 KelH264DecodedImageInfoGetTimestamp(const KelH264DecodedImageInfo *info);
KelBool KelH264DecodedImageInfoGetInterpolated(const KelH264DecodedImageInfo *info);
KelBool KelH264DecodedImageInfoGetConcealed(const KelH264DecodedImageInfo *info);
KelBool KelH264DecodedImageInfoGetDisplay(const KelH264DecodedImageInfo *info);
KelUint8 KelH264DecodedImageInfoGetQp(const KelH264DecodedImageInfo *info, KelUint32 layer);

// ---- Decoder ----

using KelH264DecSLyrRow = KelH264DecSLyrData *[kelH264DecMaxSLyrs];

struct KelH264Decoder {
    KelUint32 maxThreads;
    KelUint32 numDQLyrs;
    KelUint32 decLoopMode;  // 2 whenever numDQLyrs is 1
    KelBool annexB;
    KelUint32 interpolationType;
    KelUint32 maxDRFrames;
    KelBool nalIsR;  // the NAL unit being decoded belongs to an R frame
    KelBool auIsR;   // the access unit in progress is an R frame
    KelUint32 numSLyrsToDecode;  // 1..numDQLyrs
    KelUint32 layersDone;   // layers of the normal-list access unit completed
    KelUint32 layersDoneR;  // layers of the R frame completed
    KelBool outputTaken;
    KelBool resamplingPending;
    KelH264DecSLyrRow sqLyrDataList;  // the normal list
    KelH264DecSLyrData **curList;  // the normal list or an R row
    KelUint32 curREntry;
    KelUint32 numREntries;
    KelUint32 rEntryTimestamp[kelH264DecMaxDRFrames];
    KelUint32 rEntryIndex[kelH264DecMaxDRFrames];
    KelBool rRowInUse[kelH264DecMaxDRFrames];
    KelH264DecSLyrData **rEntryRow[kelH264DecMaxDRFrames];
    KelH264DecSLyrRow sqLyrDataRListBuff[kelH264DecMaxDRFrames];  // the R rows
    KelH264DecSLyrData **lastRRow;  // the row of the R frame completed last
    // Parameter sets (held through pointers: the lists are large).
    KelH264SpsList *spsList;        // NAL unit type 7
    KelH264SpsList *subsetSpsList;  // NAL unit type 15
    KelH264PpsList *ppsList;
    KelBool dqTableValid;
    KelH264SvcDqTable dqTable;
    KelH264SvcScalabilityInfoSei scalabilityInfo;  // the last scalability information SEI
    KelBool scalabilityInfoBuilt;
    KelSlice *slices[kelH264DecMaxThreads];  // created on demand
    KelH264DecodedImageInfo di;
    KelAllocator *allocator;  // the aligned allocator's base
    KelAlignedAllocator alignedAllocator;
    KelMutex mutex;
    KelBool prefixSeen;
    // A slice of a reference picture was refused (a B slice, say): later
    // pictures may predict from it, so none is decoded until the next IDR.
    KelBool refRefused;
    KelBool interpolatedPending;
    KelThreadPool threadPool;  // "decoder thread"
    KelSemaphore semaphore;
    KelSlice spareSlice;
    KelUint32 activeCodecVersion;  // 0..3
    struct KelH264DecFrameInterpolation *fi;  // built on the first output with interpolation on
};

// Runs (counted) the init table of the module and its prerequisites.
KelBool KelH264DecoderInitialize(void);
void KelH264DecoderUninitialize(void);
// The module's own step: the log category. Always true.
KelBool KelH264DecoderInit(void);

inline KelUint8 KelH264DecoderGetAvcProfileIdc(void) { return 66; }
inline KelBool KelH264DecoderGetAvcConstraintSet0Flag(void) { return true; }
inline KelBool KelH264DecoderGetAvcConstraintSet1Flag(void) { return true; }
inline KelBool KelH264DecoderGetAvcConstraintSet2Flag(void) { return true; }
inline KelBool KelH264DecoderGetAvcConstraintSet3Flag(void) { return false; }
inline KelUint8 KelH264DecoderGetSvcProfileIdc(void) { return 83; }
inline KelBool KelH264DecoderGetSvcConstraintSet0Flag(void) { return true; }
inline KelBool KelH264DecoderGetSvcConstraintSet1Flag(void) { return false; }
inline KelBool KelH264DecoderGetSvcConstraintSet2Flag(void) { return false; }
inline KelBool KelH264DecoderGetSvcConstraintSet3Flag(void) { return false; }
inline KelUint8 KelH264DecoderGetLevelIdc(void) { return 50; }
inline KelUint32 KelH264DecoderGetCodecVersion(void) { return 3; }

// Null (everything undone, the reason logged) for null storage, a
// configuration out of range or a failed allocation.
KelH264Decoder *KelH264DecoderConstruct(KelH264Decoder *decoder, const KelH264DecCfg *cfg, KelAllocator *allocator);
void KelH264DecoderDestruct(KelH264Decoder *decoder);
KelUint32 KelH264DecoderGetMaxSLyrs(const KelH264Decoder *decoder);
// 6 for a count of 0 or above the layers held (nothing changed), 3 when
// images for a new upper layer cannot be allocated, else 0.
KelH264Status KelH264DecoderSetNumSLyrsToDecode(KelH264Decoder *decoder, KelUint32 count, KelUint32 decLoopMode);
KelH264Status KelH264DecoderSetInterpolationType(KelH264Decoder *decoder, KelUint32 type);
KelUint32 KelH264DecoderGetInterpolationType(KelH264Decoder *decoder);
KelUint32 KelH264DecoderGetActiveCodecVersion(const KelH264Decoder *decoder);
// False (no change) above 3.
KelBool KelH264DecoderSetActiveCodecVersion(KelH264Decoder *decoder, KelUint32 version);
// 51 while a slice context is decoding, else 0.
KelH264Status KelH264DecoderFrameReset(KelH264Decoder *decoder);
// 0 (logged) for an index at or above the layers to decode.
KelUint32 KelH264DecoderGetSLyrWidth(const KelH264Decoder *decoder, KelUint32 layer);
KelUint32 KelH264DecoderGetSLyrHeight(const KelH264Decoder *decoder, KelUint32 layer);
// 6 for such an index, 10 for a layer without SPS.
KelH264Status KelH264DecoderGetSLyrCropOffsets(const KelH264Decoder *decoder, KelUint32 layer, KelUint16 *left,
                                               KelUint16 *right, KelUint16 *top, KelUint16 *bottom);
KelH264Status KelH264DecoderVuiGetSampleAspectRatio(const KelH264Decoder *decoder, KelUint32 layer, KelInt16 *sarWidth,
                                                    KelInt16 *sarHeight);
void KelH264DecoderUseInvTrans4x4WithErr(KelH264Decoder *decoder);

// ---- Decoding and output ----

// Decodes one NAL unit (with annexB, every NAL unit of the buffer): parameter
// sets, prefix units and slices. rFlag: the unit belongs to an R frame;
// timestamp: the access unit's (RTP) timestamp. *layersOut: 0 for units
// without slice data, the layer index for slices and prefix units, the layer
// index + 1 when the call completed that layer's picture. 0 also for units
// that are ignored; failures as KelH264Status (34 a buffer above 100000
// bytes, 51 every slice context busy, 6 a layer not decoded, 25 a duplicate
// slice, 33 bad macroblock data, 36 a layer structure not decoded (key
// pictures of quality layers), 42 a spatial ratio other than 1 and 2, ...).
// Thread-safe: up to maxThreads calls at once.
KelH264Status KelH264DecoderDecode(KelH264Decoder *decoder, const KelDataBuffer *nal, KelBool rFlag,
                                   KelUint32 timestamp, KelUint32 *layersOut);
// The picture of a layer of the access unit decoded last; image shares the
// decoder's planes (cropped) until the next decode. 56 when there is no new
// picture, 6 for a layer not decoded, 45 for a lower layer outside
// multi-loop decoding; a layer that did not arrive is concealed from the
// layer below (info->concealed; 44 over an IDR picture, 43 without a lower
// layer to predict from).
KelH264Status KelH264DecoderGetYuv420Image(KelH264Decoder *decoder, KelUint32 layer, KelYuv420Image *image,
                                           KelH264DecodedImageInfo *info, KelBool *interpolated);
// Frees the frame interpolation state (destruction).
void KelH264DecoderReleaseInterpolation_(KelH264Decoder *decoder);
// The picture of a layer in the row of the most recent R entry in flight,
// else of the R frame completed last (no lock). 6 for a layer not decoded,
// 55 when there is no such row or no picture.
KelH264Status KelH264DecoderGetRYuv420Image(KelH264Decoder *decoder, KelUint32 layer, KelYuv420Image *image);
// Finishes a completed picture of a layer and (fullDecode) of the layers
// below: deblocking, padding and reference marking, each once.
void KelPostProcess_(KelBool fullDecode, KelH264DecSLyrData *layer, KelBool lateR, KelBool concealPass);
// Abandons the pictures in progress.
void KelDecoderErrorRecovery(KelH264Decoder *decoder);
void KelH264DecoderUseInvTrans4x4WithNoErr(KelH264Decoder *decoder);

#endif  // KEL_VIDEO_H264_CODEC_DECODER_KELH264DECODER_H
