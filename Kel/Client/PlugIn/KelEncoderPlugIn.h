// KelEncoderPlugIn: the table of 26 operations through which the call engine
// drives an encoder. A codec fills one static table and registers it under
// its codec name (KelCodecPlugInInfo). Slot 17 (Stop) may be null; every
// other slot must be filled.
#ifndef KEL_CLIENT_PLUGIN_KELENCODERPLUGIN_H
#define KEL_CLIENT_PLUGIN_KELENCODERPLUGIN_H

#include "Kel/MediaPayload/KelMediaFrame.h"
#include "Kel/Os/KelAllocator.h"
#include "Kel/Rtp/KelRtcpReports.h"
#include "Kel/Signaling/KelMedia.h"
#include "Kel/Signaling/KelSource.h"
#include "Kel/Utils/KelMediaFormat.h"
#include "Kel/Utils/KelTypes.h"

struct KelEncoder;
struct KelClientSender;

// A picture size for the target and pacing slots.
struct KelEncoderResolution {
    KelUint32 width;
    KelUint32 height;
};

using KelEncoderCreateFunc = KelEncoder *(*)(const KelSource *source, const KelMedia *media, KelClientSender *sender,
                                             void *userData, KelAllocator *allocator);
using KelEncoderDestroyFunc = void (*)(KelEncoder *encoder);
using KelEncoderEncodeFunc = KelBool (*)(KelEncoder *encoder, KelMediaFrame *frame);
using KelEncoderMediaFormatsFunc = KelBool (*)(KelEncoder *encoder, KelVector_KelMediaFormat *formats);
using KelEncoderSetResolutionFunc = void (*)(KelEncoder *encoder, const KelEncoderResolution *resolution);
using KelEncoderSetUintFunc = void (*)(KelEncoder *encoder, KelUint32 value);
using KelEncoderGetUintFunc = KelUint32 (*)(KelEncoder *encoder);
using KelEncoderGetBitRateRangeFunc = void (*)(KelEncoder *encoder, KelUint32 *minimum, KelUint32 *maximum);
using KelEncoderProcessNackFunc = KelBool (*)(KelEncoder *encoder, KelUint16 sequenceNumber);
using KelEncoderActionFunc = void (*)(KelEncoder *encoder);
using KelEncoderProcessReceiverReportFunc = void (*)(KelEncoder *encoder, KelUint32 ssrc,
                                                     const KelRtcpReportBlock *report);
using KelEncoderLeakyBucketFunc = void (*)(KelEncoder *encoder, KelUint8 fullness);
using KelEncoderDoesRtxFunc = KelBool (*)(const KelMedia *media);
// 0 or all ones in a value: not set.
using KelEncoderSetPaceParamsFunc = void (*)(KelEncoder *encoder, const KelEncoderResolution *minimumResolution,
                                             const KelEncoderResolution *maximumResolution,
                                             KelUint32 minimumFrameRate, KelUint32 maximumFrameRate,
                                             KelUint32 minimumPixelRate, KelUint32 maximumPixelRate,
                                             KelUint32 minimumBandwidth, KelUint32 maximumBandwidth);

struct KelEncoderPlugIn {
    KelEncoderCreateFunc create;                                        // 0
    KelEncoderDestroyFunc destroy;                                      // 1
    KelEncoderEncodeFunc encode;                                        // 2
    KelEncoderMediaFormatsFunc preferredMediaFormat;                    // 3
    KelEncoderMediaFormatsFunc mediaFormat;                             // 4
    KelEncoderSetResolutionFunc setTargetResolution;                    // 5
    KelEncoderSetUintFunc setTargetFrameRate;                           // 6
    KelEncoderSetUintFunc setTargetBitRate;                             // 7
    KelEncoderGetUintFunc getInputFrameRate;                            // 8
    KelEncoderGetUintFunc getNominalBitRate;                            // 9
    KelEncoderGetUintFunc getPreferredBitRate;                          // 10
    KelEncoderGetBitRateRangeFunc getBitRateRange;                      // 11
    KelEncoderGetUintFunc getCacheSize;                                 // 12
    KelEncoderProcessNackFunc processNack;                              // 13
    KelEncoderActionFunc processFir;                                    // 14
    KelEncoderProcessReceiverReportFunc processReceiverReport;          // 15
    KelEncoderActionFunc reset;                                         // 16
    KelEncoderActionFunc stop;                                          // 17, may be null
    KelEncoderLeakyBucketFunc processLeakyBucketThresholdNotification;  // 18
    KelEncoderGetUintFunc getVersion;                                   // 19
    KelEncoderSetUintFunc setVersion;                                   // 20: the far end decoder's version
    KelEncoderActionFunc pause;                                         // 21
    KelEncoderActionFunc resume;                                        // 22
    KelEncoderDoesRtxFunc doesRtx;                                      // 23: no encoder object involved
    KelEncoderSetPaceParamsFunc setPaceParams;                          // 24
    KelEncoderGetUintFunc getCurrentQuality;                            // 25
};

// Stores the 26 operations in slot order.
KelEncoderPlugIn *KelEncoderPlugInConstruct(
    KelEncoderPlugIn *p, KelEncoderCreateFunc create, KelEncoderDestroyFunc destroy, KelEncoderEncodeFunc encode,
    KelEncoderMediaFormatsFunc preferredMediaFormat, KelEncoderMediaFormatsFunc mediaFormat,
    KelEncoderSetResolutionFunc setTargetResolution, KelEncoderSetUintFunc setTargetFrameRate,
    KelEncoderSetUintFunc setTargetBitRate, KelEncoderGetUintFunc getInputFrameRate,
    KelEncoderGetUintFunc getNominalBitRate, KelEncoderGetUintFunc getPreferredBitRate,
    KelEncoderGetBitRateRangeFunc getBitRateRange, KelEncoderGetUintFunc getCacheSize,
    KelEncoderProcessNackFunc processNack, KelEncoderActionFunc processFir,
    KelEncoderProcessReceiverReportFunc processReceiverReport, KelEncoderActionFunc reset, KelEncoderActionFunc stop,
    KelEncoderLeakyBucketFunc processLeakyBucketThresholdNotification, KelEncoderGetUintFunc getVersion,
    KelEncoderSetUintFunc setVersion, KelEncoderActionFunc pause, KelEncoderActionFunc resume,
    KelEncoderDoesRtxFunc doesRtx, KelEncoderSetPaceParamsFunc setPaceParams,
    KelEncoderGetUintFunc getCurrentQuality);
inline void KelEncoderPlugInDestruct(KelEncoderPlugIn *) {}

#endif
