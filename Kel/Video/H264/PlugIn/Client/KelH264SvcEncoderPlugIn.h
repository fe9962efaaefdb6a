// KelH264SvcEncoderPlugIn: the call engine's H.264 and H.264 SVC video
// encoder. The call engine creates one per sender through the 26-slot table
// of KelH264SvcEncoderPlugInGetPlugIn and hands it every captured frame; the
// frames wait in a queue of two for the "H264 Encoder" thread (or are coded
// on the caller's thread in synchronous mode), which drops a frame while the
// smoothed waiting age is above the threshold, adapts the encoder to the
// frame's size and aspect ratio and codes it. Each coded NAL unit comes back
// on an encoder slice thread and leaves as RTP payloads (single NAL units, or
// STAP-A aggregates with PACSI and prefix units in SVC mode, parameter sets
// and SEI messages in front of intra frames) through KelEncoderPacketReady.
//
// A media MIME name of "H264" (any case) selects the AVC mode: one spatial
// layer, temporal mode 1, no SVC units. Any other name selects SVC mode.
//
// Threads and locks: `mutex` (recursive) guards the reconfiguration, the
// per-frame set-up and the packetisation state; it is released while the
// encoder runs, because the slice threads take it for every NAL unit. The
// settings that shape packets are frozen at the start of each frame. The plain
// flags and numbers the control threads set without the lock are atomic.
#ifndef KEL_VIDEO_H264_PLUGIN_CLIENT_KELH264SVCENCODERPLUGIN_H
#define KEL_VIDEO_H264_PLUGIN_CLIENT_KELH264SVCENCODERPLUGIN_H

#include <atomic>

#include "Kel/Client/PlugIn/KelEncoder.h"
#include "Kel/Client/PlugIn/KelEncoderPlugIn.h"
#include "Kel/Os/KelAllocator.h"
#include "Kel/Os/KelDataBuffer.h"
#include "Kel/Os/KelMutex.h"
#include "Kel/Os/KelQueue.h"
#include "Kel/Os/KelThread.h"
#include "Kel/Os/KelTime.h"
#include "Kel/Rtp/KelRateTracker.h"
#include "Kel/Utils/KelTypes.h"
#include "Kel/Video/Common/KelYuv420.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264Encoder.h"
#include "Kel/Video/H264/Payload/KelH264Payload.h"
#include "Kel/Video/H264/PlugIn/Client/KelPace.h"

struct KelH264SvcEncoderPlugIn;

// What one coded frame reports to the frame callback.
struct KelH264SvcEncodedFrameStats {
    KelUint8 qp[2];        // by spatial layer: the QP of its last temporal-level-0 slice
    KelUint32 temporalLayer;
    KelBool skipped[2];    // graceful degradation left the frame out (both the same)
    KelUint32 tMode;
    KelUint32 numSLyrs;
};
KelUint8 KelH264SvcEncodedFrameStatsGetQp(const KelH264SvcEncodedFrameStats *stats, KelUint32 layer);
KelUint32 KelH264SvcEncodedFrameStatsGetTemporalLayer(const KelH264SvcEncodedFrameStats *stats);
KelBool KelH264SvcEncodedFrameStatsWasSkipped(const KelH264SvcEncodedFrameStats *stats, KelUint32 layer);
KelUint32 KelH264SvcEncodedFrameStatsGetTMode(const KelH264SvcEncodedFrameStats *stats);
KelUint32 KelH264SvcEncodedFrameStatsGetNumSLyrs(const KelH264SvcEncodedFrameStats *stats);

using KelH264SvcEncoderPlugInFrameCallback = void (*)(KelH264SvcEncoderPlugIn *plugIn,
                                                      const KelH264SvcEncodedFrameStats *stats);
using KelH264SvcEncoderPlugInGdCallback = void (*)(KelH264SvcEncoderPlugIn *plugIn, const KelGdResizeSignal *signal);
// Builds the PACSI unit describing a packet whose first unit is firstNal into
// out (emptied first); false when it cannot.
using KelH264SvcEncoderPlugInPacsiEncoder = KelBool (*)(KelH264SvcEncoderPlugIn *plugIn, KelDataBuffer *out,
                                                        const KelDataBuffer *firstNal, KelBool intra,
                                                        KelBool firstPacketOfLayer, KelBool lastPacketOfLayer,
                                                        KelUint8 tl0PicIdx, KelUint16 idrPicId);

inline constexpr KelUint32 kelH264SvcEncoderPlugInMaxThreadRecords = 32;

// The slices one slice thread delivered before its turn, held for in-order
// delivery (shared references to the encoder's buffers).
struct KelH264SvcEncoderPlugInNonAsoThreadData {
    KelVector_KelDataBuffer packets;
    KelUint32 sLyr;    // the layer of the held slices
    KelBool complete;  // the last held slice was the thread's last of the layer
};

struct KelH264SvcEncoderPlugIn {
    KelEncoder base;  // first: a KelEncoder pointer is the plug-in's address

    KelUint8 fecEnabled[3];
    KelUint8 sliceAggregation;
    KelUint8 userDataSeiEnabled;
    KelUint8 seiSent;
    KelUint8 arbitrarySliceOrder[3];
    std::atomic<KelInt32> encodingMode;  // 2 AVC, 0 SVC
    KelInt32 packetizationMode;          // -1 automatic, 0 single NAL unit, 1 non-interleaved
    KelUint32 sourceType;                // 0 video, 2 application
    KelH264Encoder encoder;
    KelQueue sampleQueue;
    KelThread encoderThread;
    KelMutex mutex;
    KelUint8 layerStarted[3];
    KelUint32 threadsCompleted[3];
    KelUint32 layerQp[3];
    KelUint8 lastTl0;
    std::atomic<KelUint32> targetWidth;
    std::atomic<KelUint32> targetHeight;
    std::atomic<KelUint32> targetFrameRate;
    KelUint32 maxPacketSize;
    KelUint32 clockRate;
    KelTime sampleTimestamp;
    KelTime previousSampleTime;  // KEL_TIME_INFINITE: none
    KelInt32 requestedFrameType;  // 3 intra, 0 none
    KelH264SvcEncoderPlugInFrameCallback frameCallback;
    KelH264SvcEncoderPlugInGdCallback gdCallback;
    KelH264SvcEncoderPlugInPacsiEncoder pacsiEncoder;
    KelVector_KelDataBuffer pendingSlices;
    KelUint32 pendingSliceSize;
    KelH264SvcEncoderPlugInNonAsoThreadData nonAsoThreadData[kelH264SvcEncoderPlugInMaxThreadRecords];
    KelUint32 activeNonAsoThread;
    KelInt32 currentFrameType;  // 3 intra, 1 temporal level 0, 0 higher
    KelInt32 currentFrameEncodingMode;
    KelInt32 currentFramePacketizationMode;
    KelUint8 currentFrameSliceAggregation;
    KelUint8 currentFrameAso[3];
    KelBool frameFailed;  // a list or packet of this frame could not be built: an encoder error of the frame
    KelDataBuffer scalabilitySei;
    KelDataBuffer userDataSei;
    KelVector_KelDataBuffer paramSets;  // each SQ layer's SPS then PPS, taken before the frame is coded
    KelUint32 nalBytes;
    KelUint32 sentBytes;
    KelUint32 rtpTimestampDelta;
    KelUint32 sourceId;
    KelClientSender *sender;
    KelAllocator *allocator;
    std::atomic<KelUint8> leakyBucketFull;
    KelRateTracker inputRate;
    KelRateTracker outputRate;
    KelRateTracker intraRate;
    KelUint32 iFramesSent;
    KelTime lastFpsUpdateTime;  // 0: none
    KelInt32 averageAge;        // milliseconds
    void *userData;
    void *plugInUserData;
    KelPace pace;
    std::atomic<KelInt32> ageThreshold;  // milliseconds
    KelUint8 resolutionChanged;
    std::atomic<KelUint8> synchronous;
};

inline KelH264SvcEncoderPlugIn *KelEncoderCastToH264SvcEncoderPlugIn(KelEncoder *encoder) {
    return reinterpret_cast<KelH264SvcEncoderPlugIn *>(encoder);
}

// The one table of this codec, slots in the call engine's order.
const KelEncoderPlugIn *KelH264SvcEncoderPlugInGetPlugIn(void);

// Slots 1-3 and 18.
KelEncoder *KelH264SvcEncoderPlugInCreate(const KelSource *source, const KelMedia *media, KelClientSender *sender,
                                          void *userData, KelAllocator *allocator);
KelH264SvcEncoderPlugIn *KelH264SvcEncoderPlugInConstruct(KelH264SvcEncoderPlugIn *plugIn, const KelSource *source,
                                                          const KelMedia *media, KelClientSender *sender,
                                                          void *userData, KelAllocator *allocator);
void KelH264SvcEncoderPlugInDestroy(KelEncoder *encoder);
void KelH264SvcEncoderPlugInDestruct(KelH264SvcEncoderPlugIn *plugIn);
// True when the frame was queued or coded, or discarded while the leaky
// bucket of an application source is full; false for a frame that is not
// video, cannot be converted or meets a stopped queue.
KelBool KelH264SvcEncoderPlugInEncode(KelEncoder *encoder, KelMediaFrame *frame);
// Stops the queue and joins the thread; there is no restart.
void KelH264SvcEncoderPlugInStop(KelEncoder *encoder);

KelBool KelH264SvcEncoderPlugInSetSynchronous(KelH264SvcEncoderPlugIn *plugIn, KelBool synchronous);
void KelH264SvcEncoderPlugInSetFrameCallback(KelH264SvcEncoderPlugIn *plugIn,
                                             KelH264SvcEncoderPlugInFrameCallback callback);
void KelH264SvcEncoderPlugInSetUserData(KelH264SvcEncoderPlugIn *plugIn, void *userData);
void *KelH264SvcEncoderPlugInGetUserData(const KelH264SvcEncoderPlugIn *plugIn);

// ---- Packetisation (KelH264SvcEncoderPlugInPackets.cpp) ----
KelUint32 KelH264SvcEncoderPlugInGetCacheSize(KelEncoder *encoder);
// False while an intra frame is already requested (a retransmission would
// not help), true otherwise.
KelBool KelH264SvcEncoderPlugInProcessNack(KelEncoder *encoder, KelUint16 sequenceNumber);
// Requests an intra frame, at most one per second of intra frames sent.
void KelH264SvcEncoderPlugInProcessFir(KelEncoder *encoder);
KelBool KelH264SvcEncoderPlugInSetFec(KelH264SvcEncoderPlugIn *plugIn, KelUint32 sLyr, KelBool on);
KelBool KelH264SvcEncoderPlugInGetFec(KelH264SvcEncoderPlugIn *plugIn, KelUint32 sLyr);
KelBool KelH264SvcEncoderPlugInSetArbitrarySliceOrder(KelH264SvcEncoderPlugIn *plugIn, KelUint32 sLyr, KelBool on);
KelBool KelH264SvcEncoderPlugInGetArbitrarySliceOrder(KelH264SvcEncoderPlugIn *plugIn, KelUint32 sLyr);
KelBool KelH264SvcEncoderPlugInSetAggregation(KelH264SvcEncoderPlugIn *plugIn, KelBool on);
KelBool KelH264SvcEncoderPlugInGetAggregation(KelH264SvcEncoderPlugIn *plugIn);
KelBool KelH264SvcEncoderPlugInSetTailSliceAggregation(KelH264SvcEncoderPlugIn *plugIn, KelBool on);
KelBool KelH264SvcEncoderPlugInGetTailSliceAggregation(KelH264SvcEncoderPlugIn *plugIn);
// -1, 0 or 1; anything else is refused.
KelBool KelH264SvcEncoderPlugInSetPacketizationMode(KelH264SvcEncoderPlugIn *plugIn, KelInt32 mode);
KelInt32 KelH264SvcEncoderPlugInGetPacketizationMode(KelH264SvcEncoderPlugIn *plugIn);
void KelH264SvcEncoderPlugInSetPacsiEncoder(KelH264SvcEncoderPlugIn *plugIn,
                                            KelH264SvcEncoderPlugInPacsiEncoder encoder);
// Gives the encoder the nominal packetisation overhead of every layer; false
// with an ERROR line at the first refusal.
KelBool KelH264SvcEncoderPlugInUpdatePacketOverhead(KelH264SvcEncoderPlugIn *plugIn);
// The packetisation overhead in bits since the last call; clears the
// counters (bytes of units not yet sent stay counted, so never negative).
KelInt32 KelH264SvcEncoderPlugInGetActualPacketOverhead(KelH264SvcEncoderPlugIn *plugIn);
// Precedence and drop category of a packet by spatial layer and temporal level.
KelUint32 KelH264SvcEncoderPlugInPacketPrecedence(KelUint32 sLyr, KelUint32 tId);
KelUint8 KelH264SvcEncoderPlugInPacketDropCategory(KelUint32 sourceType, KelUint32 sLyr, KelUint32 tId);

// ---- Control slots and settings (KelH264SvcEncoderPlugInControls.cpp) ----
KelBool KelH264SvcEncoderPlugInPreferredMediaFormat(KelEncoder *encoder, KelVector_KelMediaFormat *formats);
KelBool KelH264SvcEncoderPlugInMediaFormat(KelEncoder *encoder, KelVector_KelMediaFormat *formats);
void KelH264SvcEncoderPlugInSetTargetResolution(KelEncoder *encoder, const KelEncoderResolution *resolution);
void KelH264SvcEncoderPlugInSetTargetFrameRate(KelEncoder *encoder, KelUint32 frameRate);
void KelH264SvcEncoderPlugInSetTargetBitRate(KelEncoder *encoder, KelUint32 bitRate);
KelUint32 KelH264SvcEncoderPlugInGetInputFrameRate(KelEncoder *encoder);
KelUint32 KelH264SvcEncoderPlugInGetNominalBitRate(KelEncoder *encoder);
KelUint32 KelH264SvcEncoderPlugInGetPreferredBitRate(KelEncoder *encoder);
void KelH264SvcEncoderPlugInGetBitRateRange(KelEncoder *encoder, KelUint32 *minimum, KelUint32 *maximum);
void KelH264SvcEncoderPlugInProcessReceiverReport(KelEncoder *encoder, KelUint32 ssrc,
                                                  const KelRtcpReportBlock *report);
void KelH264SvcEncoderPlugInReset(KelEncoder *encoder);
void KelH264SvcEncoderPlugInProcessLeakyBucketThresholdNotification(KelEncoder *encoder, KelUint8 full);
KelUint32 KelH264SvcEncoderPlugInGetVersion(KelEncoder *encoder);
void KelH264SvcEncoderPlugInSetVersion(KelEncoder *encoder, KelUint32 version);
void KelH264SvcEncoderPlugInPause(KelEncoder *encoder);
void KelH264SvcEncoderPlugInResume(KelEncoder *encoder);
// True unless the MIME name is exactly "H264".
KelBool KelH264SvcEncoderPlugInDoesRtx(const KelMedia *media);
KelUint32 KelH264SvcEncoderPlugInGetCurrentQuality(KelEncoder *encoder);

// The one path of every reconfiguration: applies the configuration, gives the
// encoder the packet overhead and the degradation callback again, and tells
// pacing the new parameters. sLyrCfgs ends with a null pointer.
KelBool KelH264SvcEncoderPlugInSetParams(KelH264SvcEncoderPlugIn *plugIn, const KelH264EncCfg *cfg,
                                         const KelH264EncSLyrCfg *const *sLyrCfgs);
// Thread counts outside 1..32 keep the count; the configuration is applied
// again either way; true.
KelBool KelH264SvcEncoderPlugInSetMaxThreads(KelH264SvcEncoderPlugIn *plugIn, KelUint32 threads);
KelBool KelH264SvcEncoderPlugInGetEncCfg(KelH264SvcEncoderPlugIn *plugIn, KelH264EncCfg *cfg);
KelBool KelH264SvcEncoderPlugInSetOperatingMode(KelH264SvcEncoderPlugIn *plugIn, const KelOperatingMode *mode);
// Profile 4 changes nothing; profiles above 4 are taken as 1.
KelBool KelH264SvcEncoderPlugInSetCpuProfile(KelH264SvcEncoderPlugIn *plugIn, KelUint32 profile);
KelBool KelH264SvcEncoderPlugInSetEncModeAndCpuProfile(KelH264SvcEncoderPlugIn *plugIn, KelInt32 encodingMode,
                                                       KelUint32 profile);
KelUint32 KelH264SvcEncoderPlugInGetNumSLyrs(KelH264SvcEncoderPlugIn *plugIn);
KelUint32 KelH264SvcEncoderPlugInGetNumSQLyrs(KelH264SvcEncoderPlugIn *plugIn);
KelUint32 KelH264SvcEncoderPlugInGetFps(KelH264SvcEncoderPlugIn *plugIn);
KelInt32 KelH264SvcEncoderPlugInGetEncodingMode(KelH264SvcEncoderPlugIn *plugIn);
KelBool KelH264SvcEncoderPlugInSetEncodingMode(KelH264SvcEncoderPlugIn *plugIn, KelInt32 mode);
void KelH264SvcEncoderPlugInSetGdCallback(KelH264SvcEncoderPlugIn *plugIn, KelH264SvcEncoderPlugInGdCallback callback);
KelBool KelH264SvcEncoderPlugInSetAgeBasedEncoding(KelH264SvcEncoderPlugIn *plugIn, KelInt32 mode);
KelInt32 KelH264SvcEncoderPlugInGetAgeBasedEncoding(KelH264SvcEncoderPlugIn *plugIn);
KelBool KelH264SvcEncoderPlugInSetAgeBasedEncodingThresh(KelH264SvcEncoderPlugIn *plugIn, KelInt32 milliseconds);
KelInt32 KelH264SvcEncoderPlugInGetAgeBasedEncodingThresh(KelH264SvcEncoderPlugIn *plugIn);
KelUint32 KelH264SvcEncoderPlugInGetMaxThreads(KelH264SvcEncoderPlugIn *plugIn);
KelInt32 KelH264SvcEncoderPlugInGetCpuProfile(KelH264SvcEncoderPlugIn *plugIn);
void KelH264SvcEncoderPlugInGetResolution(KelH264SvcEncoderPlugIn *plugIn, KelUint32 *width, KelUint32 *height);
KelUint32 KelH264SvcEncoderPlugInGetIFramesSent(KelH264SvcEncoderPlugIn *plugIn);
KelUint32 KelH264SvcEncoderPlugInGetOutputFps(KelH264SvcEncoderPlugIn *plugIn);
KelBool KelH264SvcEncoderPlugInSetFps(KelH264SvcEncoderPlugIn *plugIn, KelUint32 fps);
KelBool KelH264SvcEncoderPlugInSetQp(KelH264SvcEncoderPlugIn *plugIn, KelUint32 sLyr, KelUint32 qLyr, KelUint32 qpMin,
                                     KelUint32 qpMax);
KelBool KelH264SvcEncoderPlugInSetTFilterOn(KelH264SvcEncoderPlugIn *plugIn, KelBool on);
KelBool KelH264SvcEncoderPlugInGetTemporalFilter(KelH264SvcEncoderPlugIn *plugIn);
KelBool KelH264SvcEncoderPlugInSetIntraMacroblockWalkRefresh(KelH264SvcEncoderPlugIn *plugIn, KelBool on);
KelBool KelH264SvcEncoderPlugInGetIntraMacroblockWalkRefresh(KelH264SvcEncoderPlugIn *plugIn);

// ---- Forwarded to the encoder (KelH264SvcEncoderPlugInForwarding.cpp) ----
// Setters are true when the encoder took the value.
KelBool KelH264SvcEncoderPlugInSetTemporalFilter(KelH264SvcEncoderPlugIn *plugIn, KelBool on);
KelBool KelH264SvcEncoderPlugInSetEfficientEnhLyrCoding(KelH264SvcEncoderPlugIn *plugIn, KelInt32 value);
KelInt32 KelH264SvcEncoderPlugInGetEfficientEnhLyrCoding(KelH264SvcEncoderPlugIn *plugIn);
KelBool KelH264SvcEncoderPlugInSetGdLowestTemporalLevel(KelH264SvcEncoderPlugIn *plugIn, KelUint32 level);
KelBool KelH264SvcEncoderPlugInSetGdDropOneLevelQpThresh(KelH264SvcEncoderPlugIn *plugIn, KelUint32 index, KelInt32 qp);
KelBool KelH264SvcEncoderPlugInSetGdDropTwoLevelsQpThresh(KelH264SvcEncoderPlugIn *plugIn, KelUint32 index,
                                                          KelInt32 qp);
KelBool KelH264SvcEncoderPlugInSetGdQpLowerThresh(KelH264SvcEncoderPlugIn *plugIn, KelUint32 index, KelInt32 qp);
KelBool KelH264SvcEncoderPlugInSetRcAtbaTl0MaxRatio(KelH264SvcEncoderPlugIn *plugIn, KelUint32 index, KelUint32 ratio);
KelUint32 KelH264SvcEncoderPlugInGetInputWidth(KelH264SvcEncoderPlugIn *plugIn);
KelUint32 KelH264SvcEncoderPlugInGetInputHeight(KelH264SvcEncoderPlugIn *plugIn);
void KelH264SvcEncoderPlugInGetPixelAspectRatio(KelH264SvcEncoderPlugIn *plugIn, KelUint16 *width, KelUint16 *height);
KelUint32 KelH264SvcEncoderPlugInGetInputFps(KelH264SvcEncoderPlugIn *plugIn);
KelBool KelH264SvcEncoderPlugInSpatialSetQp(KelH264SvcEncoderPlugIn *plugIn, KelUint32 sLyr, KelUint32 qpMin,
                                            KelUint32 qpMax);
KelUint32 KelH264SvcEncoderPlugInSpatialGetQpMin(KelH264SvcEncoderPlugIn *plugIn, KelUint32 sLyr);
KelUint32 KelH264SvcEncoderPlugInSpatialGetQpMax(KelH264SvcEncoderPlugIn *plugIn, KelUint32 sLyr);
KelUint32 KelH264SvcEncoderPlugInGetQpMin(KelH264SvcEncoderPlugIn *plugIn, KelUint32 sLyr, KelUint32 qLyr);
KelUint32 KelH264SvcEncoderPlugInGetQpMax(KelH264SvcEncoderPlugIn *plugIn, KelUint32 sLyr, KelUint32 qLyr);
KelBool KelH264SvcEncoderPlugInSetMultiRefFrames(KelH264SvcEncoderPlugIn *plugIn, KelBool on);
KelBool KelH264SvcEncoderPlugInGetMultiRefFrames(KelH264SvcEncoderPlugIn *plugIn);
// The background threshold with the temporal filter's other three background settings kept.
KelBool KelH264SvcEncoderPlugInSetBkgDetectionThresh(KelH264SvcEncoderPlugIn *plugIn, KelUint32 threshold);
KelUint32 KelH264SvcEncoderPlugInGetBkgDetectionThresh(KelH264SvcEncoderPlugIn *plugIn);
// The QP step is set only when the minimum QP was taken.
KelBool KelH264SvcEncoderPlugInSetBkgRefresh(KelH264SvcEncoderPlugIn *plugIn, KelUint32 minQp, KelUint32 qpStep);
KelUint32 KelH264SvcEncoderPlugInGetBkgRefreshMinQp(KelH264SvcEncoderPlugIn *plugIn);
KelUint32 KelH264SvcEncoderPlugInGetBkgRefreshQpStep(KelH264SvcEncoderPlugIn *plugIn);
KelBool KelH264SvcEncoderPlugInTemporalSetIntraSkipMode(KelH264SvcEncoderPlugIn *plugIn, KelUint32 sLyr, KelUint32 tLyr,
                                                        KelInt32 mode);
KelInt32 KelH264SvcEncoderPlugInTemporalGetIntraSkipMode(KelH264SvcEncoderPlugIn *plugIn, KelUint32 sLyr,
                                                         KelUint32 tLyr);
// Intra 4x4 on is coding mode 0, off 3.
KelBool KelH264SvcEncoderPlugInTemporalSetIntra4x4(KelH264SvcEncoderPlugIn *plugIn, KelUint32 sLyr, KelUint32 tLyr,
                                                   KelBool on);
KelBool KelH264SvcEncoderPlugInTemporalGetIntra4x4(KelH264SvcEncoderPlugIn *plugIn, KelUint32 sLyr, KelUint32 tLyr);
KelBool KelH264SvcEncoderPlugInTemporalSetSearchAccuracy(KelH264SvcEncoderPlugIn *plugIn, KelUint32 sLyr,
                                                         KelUint32 tLyr, KelInt32 accuracy);
KelInt32 KelH264SvcEncoderPlugInTemporalGetSearchAccuracy(KelH264SvcEncoderPlugIn *plugIn, KelUint32 sLyr,
                                                          KelUint32 tLyr);
// One range for both directions; the get answers the horizontal one.
KelBool KelH264SvcEncoderPlugInTemporalSetSearchRange(KelH264SvcEncoderPlugIn *plugIn, KelUint32 sLyr, KelUint32 tLyr,
                                                      KelInt32 range);
KelInt32 KelH264SvcEncoderPlugInTemporalGetSearchRange(KelH264SvcEncoderPlugIn *plugIn, KelUint32 sLyr, KelUint32 tLyr);
// Square blocks only is non-square mode 0, off 2.
KelBool KelH264SvcEncoderPlugInTemporalSetSquareBlockMode(KelH264SvcEncoderPlugIn *plugIn, KelUint32 sLyr,
                                                          KelUint32 tLyr, KelBool on);
KelBool KelH264SvcEncoderPlugInTemporalGetSquareBlockMode(KelH264SvcEncoderPlugIn *plugIn, KelUint32 sLyr,
                                                          KelUint32 tLyr);
KelBool KelH264SvcEncoderPlugInTemporalSetInter4x4(KelH264SvcEncoderPlugIn *plugIn, KelUint32 sLyr, KelUint32 tLyr,
                                                   KelBool on);
KelBool KelH264SvcEncoderPlugInTemporalGetInter4x4(KelH264SvcEncoderPlugIn *plugIn, KelUint32 sLyr, KelUint32 tLyr);
// Copies of the encoder's spatial-layer configurations (list ended by null).
KelBool KelH264SvcEncoderPlugInGetSLyrCfg(KelH264SvcEncoderPlugIn *plugIn, KelH264EncSLyrCfg *const *sLyrCfgs);
KelBool KelH264SvcEncoderPlugInGetCpuProfileCfg(KelInt32 encodingMode, KelUint32 profile, KelH264EncCpuProfileCfg *out);
KelInt32 KelH264SvcEncoderPlugInGetCodecVersion(void);
KelInt32 KelH264SvcEncoderPlugInGetActiveCodecVersion(KelH264SvcEncoderPlugIn *plugIn);

// ---- Pacing (KelH264SvcEncoderPlugInPace.cpp) ----
void KelH264SvcEncoderPlugInEnablePace(KelH264SvcEncoderPlugIn *plugIn);
void KelH264SvcEncoderPlugInDisablePace(KelH264SvcEncoderPlugIn *plugIn);
void KelH264SvcEncoderPlugInPaceSetCallback(KelH264SvcEncoderPlugIn *plugIn, KelPaceCallback callback);
void KelH264SvcEncoderPlugInPaceSetUserData(KelH264SvcEncoderPlugIn *plugIn, void *userData);
void KelH264SvcEncoderPlugInPaceSetCapability(KelH264SvcEncoderPlugIn *plugIn, KelUint32 width, KelUint32 height,
                                              KelUint32 frameRate);
void KelH264SvcEncoderPlugInPaceSetMinimumPixelRateThreshLevel(KelH264SvcEncoderPlugIn *plugIn, KelUint32 level);
void KelH264SvcEncoderPlugInPaceSetMaxNumberOfFrameRatePoints(KelH264SvcEncoderPlugIn *plugIn, KelUint32 count);
KelUint32 KelH264SvcEncoderPlugInPaceGetMaxNumberOfFrameRatePoints(KelH264SvcEncoderPlugIn *plugIn);
void KelH264SvcEncoderPlugInSetPaceMode(KelH264SvcEncoderPlugIn *plugIn, KelUint32 mode);
// Slot 25: the server's limits; 0 or all ones in a value: not given.
void KelH264SvcEncoderPlugInSetPaceParams(KelEncoder *encoder, const KelEncoderResolution *minimumResolution,
                                          const KelEncoderResolution *maximumResolution, KelUint32 minimumFrameRate,
                                          KelUint32 maximumFrameRate, KelUint32 minimumPixelRate,
                                          KelUint32 maximumPixelRate, KelUint32 minimumBandwidth,
                                          KelUint32 maximumBandwidth);
// The encoder's graceful-degradation signal (registered with the encoder).
void KelH264SvcEncoderOnGdInfoSignal(void *plugIn, const KelGdResizeSignal *signal);

#endif
