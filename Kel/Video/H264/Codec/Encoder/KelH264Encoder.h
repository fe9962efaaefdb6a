// The H.264 encoder instance: its own copy of the configuration, the
// parameter sets and coding state of its layers, and the per-picture driver
// that turns one YUV 4:2:0 picture into coded slices.
//
// Layers are coded from the base up (an AVC base layer, scalable-extension
// layers above it coded without inter-layer prediction), each on the slice
// threads with byte-sized slices; IDR first and after every rebuild or intra
// request, then P pictures. Each layer's rate controller sets the picture and
// macroblock QPs from the layer's share of the rate (fixed with rate-control
// method 0); graceful degradation may leave out whole input pictures or
// send an enhancement layer's non-reference picture as one slice inferred
// from the layer below. Temporal modes 2 to 4 layer the pictures in time
// (mode 4 with long-term reference pictures).
//
// Before the layers are coded, the caller's picture is pre-processed on the
// slice threads into every layer's input (KelH264EncPreProcess.h: temporal
// and spatial filters, background state, down-scaling, half-sample planes).
//
// Each coded slice leaves through the caller's processEncodedBuffer, one NAL
// unit per call (start code first with cfg.annexB); the parameter sets come
// from KelH264EncoderGetSeqParamSet / GetPicParamSets.
#ifndef KEL_VIDEO_H264_CODEC_ENCODER_KELH264ENCODER_H
#define KEL_VIDEO_H264_CODEC_ENCODER_KELH264ENCODER_H

#include <atomic>

#include "Kel/Os/KelAllocator.h"
#include "Kel/Os/KelDataBuffer.h"
#include "Kel/Os/KelMutex.h"
#include "Kel/Os/KelSemaphore.h"
#include "Kel/Os/KelThreadPool.h"
#include "Kel/Utils/KelAlignedAllocator.h"
#include "Kel/Utils/KelTypes.h"
#include "Kel/Video/Common/KelYuv420.h"
#include "Kel/Video/H264/Codec/Common/KelImage.h"
#include "Kel/Video/H264/Codec/Encoder/KelGd.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264EncCfg.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264EncSLyrCfg.h"

inline constexpr KelUint32 kelH264EncMaxSLyrs = 3;
// Spatial layers times quality layers (each spatial layer codes at most 2).
inline constexpr KelUint32 kelH264EncMaxSQLyrs = 6;
// Bytes the slice writer keeps free at the end of the caller's buffer.
inline constexpr KelUint32 kelH264EncSliceMargin = 10;

// The next slice's buffer: capacity from its start; *maxSliceBytes receives
// the largest slice the caller accepts. Null refuses the slice.
using KelH264EncGetOutputBufferFn = KelDataBuffer *(*)(KelUint32 threadIndex, KelUint32 *maxSliceBytes,
                                                       void *userData);
// One coded slice NAL unit; the buffer's length is the unit's byte count.
using KelH264EncProcessEncodedBufferFn = void (*)(KelUint32 threadIndex, KelDataBuffer *buffer, void *userData);
// The packet overhead in bits of the layer picture just coded, as the caller's
// packetiser measured it; userData is the one the picture was encoded with.
using KelH264EncGetPacketOverheadFn = KelUint32 (*)(void *userData);

struct KelH264EncLayer_;  // the coding state of one layer
struct KelH264EncPreProcess;  // the input pre-processing of every layer

struct KelH264Encoder {
    KelH264EncCfg cfg;
    KelH264EncSLyrCfg sLyrCfg[kelH264EncMaxSLyrs];
    KelAllocator *allocator;  // the aligned allocator's base
    KelAlignedAllocator alignedAllocator;
    KelInt32 status;
    KelBool constructed;
    KelBool idrPending;
    // Spatial and spatial+quality layer counts; the application's capturer
    // reads them beside the encoding thread's rebuilds.
    std::atomic<KelUint32> numSLyrs;
    std::atomic<KelUint32> numSQLyrs;
    KelMutex mutex;
    KelUint32 numThreadsUsed;
    KelUint32 numThreadsUsedForCurrentSLyr;  // slice threads coding the current layer (1 while one is concealed)
    KelThreadPool threadPool;  // "Codec thread", only with more than one slice thread
    KelBool threadPoolBuilt;
    KelUint32 threadSqLyr[kelH264EncMaxThreads];  // the layer each slice thread is coding
    // The slice a thread is delivering is its first of the layer picture /
    // ends its macroblock range.
    KelBool threadFirstSlice[kelH264EncMaxThreads];
    KelBool threadLastSlice[kelH264EncMaxThreads];
    KelBool resetTl0FrameIdxOnIdr;  // an IDR picture restarts the tl0 picture index (true at construction)
    KelBool invTrans4x4NoErr;
    // The slice threads keep their starting macroblock ranges instead of
    // moving them towards the fastest thread after each layer picture, so
    // that two runs give the same bytes (false at construction).
    KelBool threadRangesHeld;
    KelBool cfgChanged;  // the layer settings are applied again before the next picture
    // Target frame rate (30 at construction); the call engine's statistics read
    // it beside the encoding thread's changes.
    std::atomic<KelUint32> fps;
    // Total target rate in kbit/s (600 at construction). Atomic, read without
    // the mutex: the call engine asks for it from the slice threads' packet
    // path while the encoding thread holds the mutex and waits for them.
    std::atomic<KelUint32> rate;
    KelUint32 sqLyrRate[kelH264EncMaxSLyrs][2];
    KelUint32 sqLyrRateFull[kelH264EncMaxSLyrs][2];  // each layer's share of `rate` before the layers' caps
    KelUint32 packetOverhead[6][4];  // bits per SQ layer and temporal layer (416 at construction)
    // When set, each layer picture's packet overhead comes from it instead of
    // from packetOverhead (null at construction; kept across rebuilds).
    KelH264EncGetPacketOverheadFn getPacketOverheadCallback;
    KelUint32 iMbWalkRefreshPeriod;  // intra walk refresh period of layer 0 (0 off)
    KelBool iMbWalkRefreshOn;
    // One per spatial+quality (SQ) layer, 0 the smallest: each spatial layer's
    // quality layers follow one another, the refining one above its base.
    KelH264EncLayer_ *layers[kelH264EncMaxSQLyrs];
    KelUint8 sqSLyr[kelH264EncMaxSQLyrs];  // each SQ layer's spatial layer
    KelUint8 sqQLyr[kelH264EncMaxSQLyrs];  // and quality layer within it
    KelGd gd;  // the degradation ladder the rate controllers read (levels stay at their best)
    KelH264EncPreProcess *pre;
    // Bits of the last input pictures, newest first: each coded picture's
    // payload and packet overhead shared out over the pictures degradation
    // leaves out around it; a skipped picture repeats the last coded one's.
    KelUint32 bitsHistory[4];
    KelUint32 bitsHistoryLen;  // 4
    KelUint32 bitsSum;         // of the history with the newest picture's bits before the share-out
    KelUint32 bitsSumUpdated;  // of the history as it stands after the newest picture
    KelUint32 lastCodedBits;   // of the last coded picture, after the share-out
    KelUint32 totalBits;       // payload and packet overhead of the last picture
    // Screen sharing: pictures coded as new long-term references in a row
    // while the QP stays high (at most 10, again from 0 once it falls).
    KelUint32 s3CodingCount;
};

// The encoder module's own start step: registers its log categories; true.
KelBool KelH264EncoderInit(void);
// Starts the modules the encoder needs (core utilities, logging, the
// operating-system layer, video common, codec common) and its own step;
// counted, so each call needs its KelH264EncoderUninitialize.
KelBool KelH264EncoderInitialize(void);
void KelH264EncoderUninitialize(void);

// sLyrCfgs: pointers ended by a null pointer, at most the first 3 used.
// Null on failure with enc->status set: 1 more than 32 threads, 3 no memory,
// 7 more than 2 quality layers, 13 a spatial mode other than 0 or 1 or an
// empty layer list.
KelH264Encoder *KelH264EncoderConstruct(KelH264Encoder *enc, const KelH264EncCfg *cfg,
                                        const KelH264EncSLyrCfg *const *sLyrCfgs, KelAllocator *allocator);
void KelH264EncoderDestruct(KelH264Encoder *enc);

// Applies a new configuration; rebuilds (and codes the next picture as IDR)
// when anything but the per-picture settings changed. 5 null encoder, 58
// codec version above 3, 3 an empty layer list (the encoder is then torn
// down and refuses pictures with 2 until a successful call).
KelInt32 KelH264EncoderSetEncCfgs(KelH264Encoder *enc, const KelH264EncCfg *cfg,
                                  const KelH264EncSLyrCfg *const *sLyrCfgs, KelBool *rebuilt);

// Codes one picture. frameTypeRequest: one per spatial layer, 3 asks for an
// IDR picture (1 and 2 long-term pictures in temporal mode 4). The picture
// must be at least cfg.width x cfg.height; it is never written (the encoder
// pads its own copy to the coded size). 2 when the encoder is not built, 5
// null arguments, 61 a picture smaller than the configured size (logged), 4 a
// slice that does not fit the caller's buffer. A picture graceful degradation
// leaves out returns 0 without calling either callback. rateHint is not used;
// age (with cfg.ageBasedEncodingMode 1; below 10,000,000 counts as young)
// moves the compute level, which with CPU profiles 2 and 3 trims layer 0's
// intra and search effort. layerRcMode (one per SQ layer, may be null) is
// not used by these rate controllers.
KelInt32 KelH264EncoderEncodeFromYuv420Image(KelH264Encoder *enc, const KelInt32 *frameTypeRequest,
                                             const KelYuv420Image *picture, KelH264EncGetOutputBufferFn getOutputBuffer,
                                             KelH264EncProcessEncodedBufferFn processEncodedBuffer, void *userData,
                                             KelInt32 rateHint, const KelInt32 *layerRcMode, KelInt64 age);

// Parameter sets of an SQ layer into a caller buffer: 5 null encoder, 9 bad
// layer, 11 the unit does not fit, else 0 with the buffer's length set.
KelInt32 KelH264EncoderGetSeqParamSet(KelH264Encoder *enc, KelUint32 sqLyr, KelDataBuffer *buffer);
KelInt32 KelH264EncoderGetPicParamSets(KelH264Encoder *enc, KelUint32 sqLyr, KelDataBuffer *buffers,
                                       KelUint32 *count);

// The SVC prefix NAL unit of layer 0's current picture, which the caller
// puts before layer 0's slices in streams of more than one layer: 5 null
// encoder, 2 not built, 11 no room.
KelInt32 KelH264EncoderGetPrefixNalUnit(KelH264Encoder *enc, KelDataBuffer *buffer);
// Inside processEncodedBuffer: the SQ layer thread t is coding (0 for a bad
// encoder or thread).
KelUint32 KelH264EncoderCurrentSliceGetSQLyr(KelH264Encoder *enc, KelUint32 t);
KelBool KelH264EncoderCurrentSliceIsFirstSlice(KelH264Encoder *enc, KelUint32 t);
KelBool KelH264EncoderCurrentSliceIsLastSlice(KelH264Encoder *enc, KelUint32 t);
// Of SQ layer sqLyr's current picture (0 for a bad encoder or a layer above 5).
KelUint32 KelH264EncoderCurrentSliceGetDependencyId(KelH264Encoder *enc, KelUint32 sqLyr);
KelUint32 KelH264EncoderCurrentSliceGetQualityId(KelH264Encoder *enc, KelUint32 sqLyr);
KelUint32 KelH264EncoderCurrentSliceGetTemporalId(KelH264Encoder *enc, KelUint32 sqLyr);
KelBool KelH264EncoderCurrentSliceIsI(KelH264Encoder *enc, KelUint32 sqLyr);
KelUint32 KelH264EncoderCurrentSliceGetTL0FrameIdx(KelH264Encoder *enc, KelUint32 sqLyr);
KelUint32 KelH264EncoderCurrentSliceGetEffectiveIdrPicId(KelH264Encoder *enc, KelUint32 sqLyr);
KelUint32 KelH264EncoderCurrentSliceGetQp(KelH264Encoder *enc, KelUint32 sqLyr);
// Whether an IDR picture restarts the tl0 picture index; status 0.
KelInt32 KelH264EncoderResetTl0FrameIdxOnIdr(KelH264Encoder *enc, KelBool on);

// The last reconstructed picture of an SQ layer (coded size, borders
// padded), null before the first picture or for a bad layer.
const KelImage *KelH264EncoderGetReconstruction(KelH264Encoder *enc, KelUint32 sqLyr);

KelInt32 KelH264EncoderGetCodecVersion(void);

// Copies of the encoder's configuration (its coded size and layer sizes
// included); the layer list stops at its first null pointer. 5 null encoder.
KelInt32 KelH264EncoderGetEncCfg(KelH264Encoder *enc, KelH264EncCfg *cfg);
KelInt32 KelH264EncoderGetEncSLyrCfgs(KelH264Encoder *enc, KelH264EncSLyrCfg *const *sLyrCfgs);
// The inverse 4x4 transform of every slice context: the exact one, or the
// variant marked _Err_ (columns first), kept across rebuilds.
KelH264Encoder *KelH264EncoderUseInvTrans4x4WithNoErr(KelH264Encoder *enc);
KelH264Encoder *KelH264EncoderUseInvTrans4x4WithErr(KelH264Encoder *enc);

// ---- Run-time controls ----
// 0 refused with 1; above 122 ignored (0); otherwise stored.
KelInt32 KelH264EncoderSetFps(KelH264Encoder *enc, KelUint32 fps);
// 0 refused with 1.
KelInt32 KelH264EncoderSetRate(KelH264Encoder *enc, KelUint32 kbps);
// 6 spatial layer above 2, 7 quality layer above 1, 1 rate 0.
KelInt32 KelH264EncoderSetSQLyrRate(KelH264Encoder *enc, KelUint8 sLyr, KelUint8 qLyr, KelUint32 kbps);
// 6 layer above 5, 8 temporal layer above 3.
KelInt32 KelH264EncoderSetPacketOverhead(KelH264Encoder *enc, KelUint32 sqLyr, KelUint32 tLyr, KelUint32 bits);
// The measured packet overhead replaces the table: the rate control of each
// layer picture takes the callback's bits, called once per coded layer
// picture under the encoder's lock (so it must not take that lock, nor wait
// on anything held while calling into the encoder). Null returns to the table.
void KelH264EncoderSetGetPacketOverheadCallback(KelH264Encoder *enc, KelH264EncGetPacketOverheadFn callback);
// QP limits of quality layer 0 of a spatial layer (6 / 7 for bad layers, 1
// when the rate controller refuses them); a range under 15 is logged.
KelInt32 KelH264EncoderSetQp(KelH264Encoder *enc, KelUint32 sLyr, KelUint32 qLyr, KelUint32 qpMin, KelUint32 qpMax);
// Per spatial and temporal layer (6 spatial layer above 2, 8 temporal layer
// above 3, no range test of the value); applied from the next picture.
KelInt32 KelH264EncoderSetQpDelta(KelH264Encoder *enc, KelUint32 sLyr, KelUint32 tLyr, KelInt32 value);
KelInt32 KelH264EncoderSetISkipMode(KelH264Encoder *enc, KelUint32 sLyr, KelUint32 tLyr, KelInt32 value);
KelInt32 KelH264EncoderSetICodingMode(KelH264Encoder *enc, KelUint32 sLyr, KelUint32 tLyr, KelInt32 value);
KelInt32 KelH264EncoderMeCfgSetMethod(KelH264Encoder *enc, KelUint32 sLyr, KelUint32 tLyr, KelInt32 value);
KelInt32 KelH264EncoderMeCfgSetAccuracyMode(KelH264Encoder *enc, KelUint32 sLyr, KelUint32 tLyr, KelInt32 value);
KelInt32 KelH264EncoderMeCfgSetSearchRange(KelH264Encoder *enc, KelUint32 sLyr, KelUint32 tLyr, KelInt32 x, KelInt32 y);
KelInt32 KelH264EncoderMeCfgSetEarlyExitOn(KelH264Encoder *enc, KelUint32 sLyr, KelUint32 tLyr, KelBool value);
KelInt32 KelH264EncoderMeCfgSetEarlySkipOn(KelH264Encoder *enc, KelUint32 sLyr, KelUint32 tLyr, KelBool value);
KelInt32 KelH264EncoderMeCfgSetIsSearchBackgroundOn(KelH264Encoder *enc, KelUint32 sLyr, KelUint32 tLyr,
                                                    KelBool value);
KelInt32 KelH264EncoderMeCfgSetCoefficientZeroingOn(KelH264Encoder *enc, KelUint32 sLyr, KelUint32 tLyr,
                                                    KelBool value);
KelInt32 KelH264EncoderMeCfgSetNonSqrBlkMode(KelH264Encoder *enc, KelUint32 sLyr, KelUint32 tLyr, KelInt32 value);
KelInt32 KelH264EncoderMeCfgSet4x4(KelH264Encoder *enc, KelUint32 sLyr, KelUint32 tLyr, KelBool value);
KelInt32 KelH264EncoderGetISkipMode(KelH264Encoder *enc, KelUint32 sLyr, KelUint32 tLyr);
KelInt32 KelH264EncoderGetICodingMode(KelH264Encoder *enc, KelUint32 sLyr, KelUint32 tLyr);
KelInt32 KelH264EncoderMeCfgGetMethod(KelH264Encoder *enc, KelUint32 sLyr, KelUint32 tLyr);
KelInt32 KelH264EncoderMeCfgGetAccuracyMode(KelH264Encoder *enc, KelUint32 sLyr, KelUint32 tLyr);
KelInt32 KelH264EncoderMeCfgGetSearchRangeX(KelH264Encoder *enc, KelUint32 sLyr, KelUint32 tLyr);
KelInt32 KelH264EncoderMeCfgGetSearchRangeY(KelH264Encoder *enc, KelUint32 sLyr, KelUint32 tLyr);
KelBool KelH264EncoderMeCfgIsEarlyExitOn(KelH264Encoder *enc, KelUint32 sLyr, KelUint32 tLyr);
KelInt32 KelH264EncoderMeCfgGetNonSqrBlkMode(KelH264Encoder *enc, KelUint32 sLyr, KelUint32 tLyr);
KelBool KelH264EncoderMeCfgIs4x4(KelH264Encoder *enc, KelUint32 sLyr, KelUint32 tLyr);

// Intra-macroblock walk refresh of layer 0: every period-th macroblock (of
// the picture's macroblocks counted on from picture to picture) is coded
// intra. The period used is the smallest from the one asked for (50 when
// switched on) whose remainder of the macroblock count shares no factor with
// it (617 at most); 0 is off. Both return the period used.
KelUint32 KelH264EncSLyrDataSetIMbRefreshPeriod_(KelUint32 numMbs, KelUint32 period);
KelUint32 KelH264EncoderSetIMbWalkRefresh(KelH264Encoder *enc, KelBool on);
KelUint32 KelH264EncoderSetIMbWalkRefreshPeriod(KelH264Encoder *enc, KelUint32 period);
KelUint32 KelH264EncoderGetIMbWalkRefreshPeriod(KelH264Encoder *enc);
KelBool KelH264EncoderGetIMbWalkRefresh(KelH264Encoder *enc);

// ---- Operating modes and CPU profiles ----
// An operating mode (complexity, bit-rate level, scalability level, each 0
// "Low", 1 "Med" or 2 "High") re-shapes a whole configuration: layer count,
// temporal layering, QP range, entropy coders, pre-filters, degradation
// thresholds and search switches, and it picks a CPU profile. A CPU profile
// (0 to 3; 4 means "leave as it is") sets the per-temporal-layer intra and
// search effort, the quality layers' entropy coders and pre-processing.
// Larger profile indices are refused.

// Spatial layers of a mode: S + 1, but S when the bit-rate level is 0 and S
// is at least 1 (levels as given, unchecked).
KelUint32 KelH264EncoderGetOperatingModeNumSLyrs(const KelOperatingMode *mode);
// Temporal mode 4 when the bit-rate or scalability level is non-zero, else 2.
KelUint32 KelH264EncoderGetOperatingModeTMode(const KelOperatingMode *mode);
// Rewrites cfg and the first KelH264EncoderGetOperatingModeNumSLyrs(mode)
// records of sLyrCfgs (the caller supplies that many). False, with nothing
// changed, for a level above 2. cfg must not be null.
KelBool KelH264EncCfgSetOperatingMode(KelH264EncCfg *cfg, KelH264EncSLyrCfg *sLyrCfgs, const KelOperatingMode *mode);
// Applies a mode to a running encoder through KelH264EncoderSetEncCfgs (a
// rebuild makes the next picture IDR and is logged). False for a level
// above 2, when memory runs out or when the reconfiguration fails.
KelBool KelH264EncoderSetOperatingMode(KelH264Encoder *enc, const KelOperatingMode *mode);

// A built-in profile as three complete layer configurations.
struct KelH264EncCpuProfileCfg {
    KelUint32 profileFlag;
    KelH264EncSLyrCfg sLyrCfg[kelH264EncMaxSLyrs];
};
// encMode 2 is a plain H.264 stream (temporal mode 1 in every layer), any
// other value a scalable one (temporal mode 4). 0, or 2 for a profile above 3.
KelInt32 KelH264EncoderGetCpuProfileCfg(KelInt32 encMode, KelUint32 profile, KelH264EncCpuProfileCfg *out);
// Applies a profile to a running encoder (encMode does not change the
// result). 0 also when the profile is already in use (nothing touched); 2 for
// profile 4 or above, when memory runs out or the reconfiguration fails.
KelInt32 KelH264EncoderSetCpuProfile(KelH264Encoder *enc, KelInt32 encMode, KelUint32 profile, KelAllocator *allocator);
// The profile's entropy coders (quality layers below numQLyrs), temporal
// layers' intra and search settings and pre-processing into the first count
// records (at most 3); everything else stays. 0; profile 4 changes nothing;
// 2 for a profile above 4.
KelInt32 KelH264EncoderSetCpuProfile_(KelUint32 profile, KelH264EncSLyrCfg *sLyrCfgs, KelUint32 count);
// Fills the caller's records (pointers up to the first null, at most 3) from
// a profile: temporal mode 4, the 8x8 transform rule 1 in the top layer of
// two or more, and the profile's settings. 0; profile 4 changes nothing; 1
// (nothing changed, logged) for a record with more than 2 quality layers; 2
// for a profile above 4. Takes no lock.
KelInt32 KelH264EncoderEncSLyrCfgsGetCpuProfile(KelH264EncSLyrCfg *const *sLyrCfgs, KelUint32 profile);
// The same with profile 1.
KelInt32 KelH264EncoderGetDefaultEncSLyrCfgs(KelH264EncSLyrCfg *const *sLyrCfgs);
// The configuration's CPU profile.
KelInt32 KelH264EncoderGetCpuProfile(KelH264Encoder *enc);

// ---- SEI messages ----
// One SEI NAL unit (nal_ref_idc 0) with one message into the caller's
// buffer (start code first with cfg.annexB): payload type 5 the codec
// version (user data with the identifier "TalvoCodecVerNum" and the text
// "<active codec version>:<library version>"), 24 the scalability
// information of the layers coded (an entry per SQ layer and temporal
// level), 28 an empty layers-not-present list. 5 null encoder, 11 the unit
// does not fit, 49 any other type or a message that cannot be built (type
// 24 before the encoder is built). No lock.
// The idr_pic_id an IDR picture takes after one with id: the other of 0 and
// 1 with one-bit identifiers, else id + 1 modulo 8192.
KelUint16 KelH264EncoderNextIdrPicId_(KelBool oneBit, KelUint16 id);
// Makes every layer's next IDR picture carry id (13 bits; one of 0 and 1
// with one-bit identifiers) instead of the value drawn at construction: two
// encoders set alike give the same bytes. Returns 0, or 1 for a value out of
// range or an encoder not built.
// Holds (or frees) the slice threads' macroblock ranges (see threadRangesHeld).
void KelH264EncoderHoldThreadRanges_(KelH264Encoder *enc, KelBool held);
KelInt32 KelH264EncoderSetNextIdrPicId_(KelH264Encoder *enc, KelUint16 id);
KelInt32 KelH264EncoderGetSei_(KelH264Encoder *enc, KelUint32 payloadType, KelDataBuffer *buffer);

// Whether graceful degradation left the last input picture out.
KelBool KelH264EncoderIsFrameSkipped(KelH264Encoder *enc);
// The callback graceful degradation asks to shrink, grow or keep the input
// size (from layer 0's QP within its range, averaged over the pictures of
// temporal layer 0 and those left out); it runs inside
// KelH264EncoderEncodeFromYuv420Image with the lock held. Null for none.
// The Register form takes no lock (status 0, 5 for a null encoder).
void KelH264EncoderSetGdCallback(KelH264Encoder *enc, KelGdCallback callback, void *userData);
KelInt32 KelH264EncoderRegisterGdCallback(KelH264Encoder *enc, KelGdCallback callback, void *userData);
// Whether graceful degradation left SQ layer sqLyr out of the last picture
// (coded as one slice that infers the layer from the one below; the layer's
// reconstruction getter still shows its last coded picture).
KelBool KelH264EncoderLayerDropped_(KelH264Encoder *enc, KelUint32 sqLyr);
// The settings of the encoder and every layer to the "KelH264EncoderSettings"
// log (the driver writes them after the first camera picture following a
// change). Needs the lock held.
void KelH264EncoderOutputSettings_(KelH264Encoder *enc);

struct KelH264EncSLyrData;
// The coding state of an SQ layer for the encoder's own modules; null for a
// bad layer or an encoder not built.
const KelH264EncSLyrData *KelH264EncoderGetSLyrData_(KelH264Encoder *enc, KelUint32 sqLyr);
// ---- Pre-processing and graceful-degradation controls ----
// Each applies from the next picture; status 0 unless said.
KelInt32 KelH264EncoderSetTFilter(KelH264Encoder *enc, const KelTFilter *tFilter);
KelInt32 KelH264EncoderTFilterSetOn(KelH264Encoder *enc, KelBool on);
KelInt32 KelH264EncoderTFilterSetThresh(KelH264Encoder *enc, KelUint16 blkLuma, KelUint16 blkChroma, KelUint8 bkgLuma,
                                        KelUint8 bkgChroma, KelUint8 nonBkgLuma, KelUint8 nonBkgChroma);
// The largest luma SAD of a background block and whether each plane must be
// unchanged.
KelInt32 KelH264EncoderTFilterSetBkgRequirement(KelH264Encoder *enc, KelUint32 count, KelBool luma, KelBool cb,
                                                KelBool cr);
KelInt32 KelH264EncoderSetBkgRefresh(KelH264Encoder *enc, const KelBkgRefresh *bkgRefresh);
// No range test; a value equal to the current one changes nothing.
KelInt32 KelH264EncoderSetBkgRefreshQpStep(KelH264Encoder *enc, KelUint32 step);
KelInt32 KelH264EncoderSetBkgRefreshMinQp(KelH264Encoder *enc, KelUint32 qp);
KelInt32 KelH264EncoderSetGdOn(KelH264Encoder *enc, KelBool on);
// 1 (with a warning) for a level above 3.
KelInt32 KelH264EncoderSetGdLowestTemporalLevel(KelH264Encoder *enc, KelUint32 level);
// Thresholds of levels 0..3; other levels are ignored.
KelInt32 KelH264EncoderSetGdDropOneLevelQpThresh_(KelH264Encoder *enc, KelUint32 index, KelInt32 qp);
KelInt32 KelH264EncoderSetGdDropTwoLevelsQpThresh_(KelH264Encoder *enc, KelUint32 index, KelInt32 qp);
KelInt32 KelH264EncoderSetGdQpLowerThresh_(KelH264Encoder *enc, KelUint32 index, KelInt32 qp);
// 1 for a level above 2, a layer not below numSQLyrs, or one degradation refuses.
KelInt32 KelH264EncoderSetGdLowestSpatialLevel_(KelH264Encoder *enc, KelUint32 sqLyr, KelUint32 level);
// Stores the value; the top layer's highest degradation level follows it
// (1 when not 0). 1 without layers or when degradation refuses the level.
KelInt32 KelH264EncoderSetEfficientEnhLyrCoding(KelH264Encoder *enc, KelInt32 value);
KelInt32 KelH264EncoderGetEfficientEnhLyrCoding(KelH264Encoder *enc);
KelBool KelH264EncoderTFilterIsOn(KelH264Encoder *enc);
const KelTFilter *KelH264EncoderGetTFilter(KelH264Encoder *enc);
KelUint32 KelH264EncoderGetBkgRefreshQpStep(KelH264Encoder *enc);
KelUint32 KelH264EncoderGetBkgRefreshMinQp(KelH264Encoder *enc);
KelBool KelH264EncoderGetGdOn(KelH264Encoder *enc);

// ---- Read-back ----
// The codec version the encoder writes (a null encoder is a programming error).
KelInt32 KelH264EncoderGetActiveCodecVersion(KelH264Encoder *enc);
KelUint32 KelH264EncoderGetNumSLyrs(KelH264Encoder *enc);
KelUint32 KelH264EncoderGetNumSQLyrs(KelH264Encoder *enc);
KelUint32 KelH264EncoderGetMaxThreads(KelH264Encoder *enc);
KelUint32 KelH264EncoderGetNumThreadsUsed(KelH264Encoder *enc);
// Slice threads taking part in the layer being coded (1 while a layer is
// concealed); for use inside the slice callbacks.
KelUint32 KelH264EncoderGetNumThreadsUsedForCurrentSLyr(KelH264Encoder *enc);
KelUint32 KelH264EncoderGetWidth(KelH264Encoder *enc);
KelUint32 KelH264EncoderGetHeight(KelH264Encoder *enc);
void KelH264EncoderGetResolution(KelH264Encoder *enc, KelUint32 *width, KelUint32 *height);
KelUint32 KelH264EncoderGetFps(KelH264Encoder *enc);
// The temporal mode layer 0 codes with; 0 before the encoder is built.
KelUint32 KelH264EncoderGetTMode(KelH264Encoder *enc);
// Pictures coded among the last fps input pictures (fps while fewer came).
KelUint32 KelH264EncoderGetEncodedFps(KelH264Encoder *enc);
// Under the lock.
KelBool KelH264EncoderIsSynthetic(KelH264Encoder *enc);
KelInt32 KelH264EncoderGetDecLoopMode(KelH264Encoder *enc);
KelBool KelH264EncoderIsAllRef(KelH264Encoder *enc);
KelBool KelH264EncoderIsAnnexB(KelH264Encoder *enc);
KelBool KelH264EncoderIdrPicId1BitPrec(KelH264Encoder *enc);
KelBool KelH264EncoderIsMultiRefFrames(KelH264Encoder *enc);
// Under the lock; from the next picture each layer's list 0 may also hold a
// long-term picture as a second reference (temporal mode 4); status 0.
KelInt32 KelH264EncoderSetMultiRefFrames(KelH264Encoder *enc, KelBool on);
KelInt32 KelH264EncoderGetAgeBasedEncodingMode(KelH264Encoder *enc);
// Under the lock; applies from the next picture; status 0.
KelInt32 KelH264EncoderSetAgeBasedEncodingMode(KelH264Encoder *enc, KelInt32 mode);
KelUint32 KelH264EncoderGetRate(KelH264Encoder *enc);
// 0 for a spatial layer above 2 or a quality layer above 1.
KelUint32 KelH264EncoderGetSQLyrRate(KelH264Encoder *enc, KelUint32 sLyr, KelUint32 qLyr);
// The QP limits of that quality layer's rate controller (as KelH264EncoderSetQp
// left them); 0 for a layer out of range.
KelUint32 KelH264EncoderGetQpMin(KelH264Encoder *enc, KelUint32 sLyr, KelUint32 qLyr);
KelUint32 KelH264EncoderGetQpMax(KelH264Encoder *enc, KelUint32 sLyr, KelUint32 qLyr);
// The largest share of temporal layer 0 in the layer's adaptive bit budget;
// 9 for an SQ layer above 5 or one not built, else the rate control's status.
KelInt32 KelH264EncoderSetRcAtbaTl0MaxRatio_(KelH264Encoder *enc, KelUint32 sqLyr, KelUint32 percent);

// What graceful degradation reports about a size change.
struct KelH264EncoderGdInfo {
    KelInt32 resolutionChangeState;
    KelInt32 width;
    KelInt32 height;
    KelInt32 targetLayerRate[kelH264EncMaxSLyrs][2];
    KelInt32 targetLayerRateLimit[kelH264EncMaxSLyrs][2];
};
// Sets the first three fields (the rate tables are left as they are); null
// for null.
KelH264EncoderGdInfo *KelH264EncoderGdInfoConstruct(KelH264EncoderGdInfo *info, KelInt32 state, KelInt32 width,
                                                    KelInt32 height);
KelH264EncoderGdInfo *KelH264EncoderGdInfoConstructDefault(KelH264EncoderGdInfo *info);
void KelH264EncoderGdInfoDestruct(KelH264EncoderGdInfo *info);
KelInt32 KelH264EncoderGdInfoGetResolutionChangeState(const KelH264EncoderGdInfo *info);
KelInt32 KelH264EncoderGdInfoGetWidth(const KelH264EncoderGdInfo *info);
KelInt32 KelH264EncoderGdInfoGetHeight(const KelH264EncoderGdInfo *info);
// Indices are not range-tested.
KelInt32 KelH264EncoderGdInfoGetTargetLayerRate(const KelH264EncoderGdInfo *info, KelUint32 sLyr, KelUint32 qLyr);
KelInt32 KelH264EncoderGdInfoGetTargetLayerRateLimit(const KelH264EncoderGdInfo *info, KelUint32 sLyr,
                                                     KelUint32 qLyr);

#endif  // KEL_VIDEO_H264_CODEC_ENCODER_KELH264ENCODER_H
