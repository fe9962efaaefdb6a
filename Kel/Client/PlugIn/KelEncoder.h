// KelEncoder: the head of every encoder object, its reference count, the
// wrappers that call its plug-in's slots, and the services an encoder calls
// back (packet ready, bit rate, cache size), which go to the owning sender
// unless a delegate takes their place.
//
// Threads: the reference count changes atomically (taken and dropped for
// every packet, so no lock); the rest of an encoder is the codec's to protect. The last KelEncoderRemoveReference runs
// the table's Destroy on the releasing thread.
#ifndef KEL_CLIENT_PLUGIN_KELENCODER_H
#define KEL_CLIENT_PLUGIN_KELENCODER_H

#include "Kel/Client/PlugIn/KelCodecOwner.h"
#include "Kel/Client/PlugIn/KelEncoderPacketMetaData.h"
#include "Kel/Client/PlugIn/KelEncoderPlugIn.h"
#include "Kel/MediaPayload/KelMediaFrame.h"
#include "Kel/Os/KelAllocator.h"
#include "Kel/Os/KelDataBuffer.h"
#include "Kel/Os/KelMutex.h"
#include "Kel/Signaling/KelMedia.h"
#include "Kel/Utils/KelTypes.h"

// Takes the place of the sender's send path for this encoder's packets.
using KelEncoderPacketReadyFunc = KelUint32 (*)(KelEncoder *encoder, KelDataBuffer *payload,
                                                const KelEncoderPacketMetaData *metaData, void *data,
                                                KelBool recomputeFloor);
// Takes the place of the sender's bit-rate reading; argument is the caller's.
using KelEncoderGetBitRateFunc = KelUint32 (*)(KelEncoder *encoder, void *argument);

struct KelEncoder {
    KelMedia media;  // copied at construction
    KelInt32 referenceCount;  // changed only atomically (std::atomic_ref)
    const KelEncoderPlugIn *plugIn;
    KelClientSender *sender;  // not counted: the sender outlives its encoders; may be null
    KelEncoderPacketReadyFunc packetReadyDelegate;
    KelEncoderGetBitRateFunc getBitRateDelegate;
};

// Copies the media, one reference, no delegates. Null when the copy fails.
KelEncoder *KelEncoderConstructBase(KelEncoder *encoder, const KelEncoderPlugIn *plugIn, const KelMedia *media,
                                    KelClientSender *sender);
// Allocates a codec's encoder object of size bytes, whose first member is its
// KelEncoder, and constructs that base. Null, with nothing left allocated,
// when either fails.
void *KelEncoderAllocateBase(KelSizeT size, const KelEncoderPlugIn *plugIn, const KelMedia *media,
                             KelClientSender *sender, KelAllocator *allocator);
// Destroys the media copy; a codec's Destroy calls it before
// freeing its object.
void KelEncoderDestruct(KelEncoder *encoder);

void KelEncoderAddReference(KelEncoder *encoder);
// Destroys the encoder through its table when the count reaches 0.
void KelEncoderRemoveReference(KelEncoder *encoder);

// Calls slot 0 of plugIn.
KelEncoder *KelEncoderCreate(const KelEncoderPlugIn *plugIn, const KelSource *source, const KelMedia *media,
                             KelClientSender *sender, void *userData, KelAllocator *allocator);

inline const KelMedia *KelEncoderGetMedia(const KelEncoder *encoder) { return &encoder->media; }
inline const KelString *KelEncoderGetMimeType(const KelEncoder *encoder) {
    return KelMediaGetCodecMimeType(&encoder->media);
}
inline KelUint8 KelEncoderGetPayloadType(const KelEncoder *encoder) {
    return static_cast<KelUint8>(KelMediaGetPayloadType(&encoder->media));
}
inline const KelEncoderPlugIn *KelEncoderGetPlugIn(const KelEncoder *encoder) { return encoder->plugIn; }
inline KelClientSender *KelEncoderGetSender(const KelEncoder *encoder) { return encoder->sender; }
// Null restores the sender's path.
inline void KelEncoderSetPacketReadyDelegate(KelEncoder *encoder, KelEncoderPacketReadyFunc delegate) {
    encoder->packetReadyDelegate = delegate;
}
inline void KelEncoderSetGetBitRateDelegate(KelEncoder *encoder, KelEncoderGetBitRateFunc delegate) {
    encoder->getBitRateDelegate = delegate;
}

// Wrappers: each calls its slot with the same arguments.
KelBool KelEncoderEncode(KelEncoder *encoder, KelMediaFrame *frame);
KelBool KelEncoderGetPreferredMediaFormats(KelEncoder *encoder, KelVector_KelMediaFormat *formats);
KelBool KelEncoderGetMediaFormats(KelEncoder *encoder, KelVector_KelMediaFormat *formats);
void KelEncoderSetTargetResolution(KelEncoder *encoder, const KelEncoderResolution *resolution);
void KelEncoderSetTargetFrameRate(KelEncoder *encoder, KelUint32 frameRate);
void KelEncoderSetTargetBitRate(KelEncoder *encoder, KelUint32 bitRate);
KelUint32 KelEncoderGetInputFrameRate(KelEncoder *encoder);
KelUint32 KelEncoderGetNominalBitRate(KelEncoder *encoder);
KelUint32 KelEncoderGetPreferredBitRate(KelEncoder *encoder);
void KelEncoderGetBitRateRange(KelEncoder *encoder, KelUint32 *minimum, KelUint32 *maximum);
KelUint32 KelEncoderGetCacheSize(KelEncoder *encoder);
KelBool KelEncoderProcessNack(KelEncoder *encoder, KelUint16 sequenceNumber);
void KelEncoderSendIntra(KelEncoder *encoder);
void KelEncoderProcessReceiverReport(KelEncoder *encoder, KelUint32 ssrc, const KelRtcpReportBlock *report);
void KelEncoderReset(KelEncoder *encoder);
// Nothing is called when the slot is null.
void KelEncoderStop(KelEncoder *encoder);
void KelEncoderProcessLeakyBucketThresholdNotification(KelEncoder *encoder, KelUint8 fullness);
KelUint32 KelEncoderGetVersion(KelEncoder *encoder);
void KelEncoderSetDecoderVersion(KelEncoder *encoder, KelUint32 version);
void KelEncoderPause(KelEncoder *encoder);
void KelEncoderResume(KelEncoder *encoder);
void KelEncoderSetPaceParams(KelEncoder *encoder, const KelEncoderResolution *minimumResolution,
                             const KelEncoderResolution *maximumResolution, KelUint32 minimumFrameRate,
                             KelUint32 maximumFrameRate, KelUint32 minimumPixelRate, KelUint32 maximumPixelRate,
                             KelUint32 minimumBandwidth, KelUint32 maximumBandwidth);
KelUint32 KelEncoderGetCurrentEncodedQuality(KelEncoder *encoder);

// Services an encoder calls. PacketReady goes to the delegate when one is
// set, else to the owning sender's send path; it returns the bytes sent (0
// with neither).
KelUint32 KelEncoderPacketReady(KelEncoder *encoder, KelDataBuffer *payload, const KelEncoderPacketMetaData *metaData,
                                void *data, KelBool recomputeFloor);
// The delegate's result when one is set, else the sender's send bit rate (0 without a sender).
KelUint32 KelEncoderGetBitRate(KelEncoder *encoder, void *argument);
// False when the encoder has no owning sender.
KelBool KelEncoderSetCacheSize(KelEncoder *encoder, KelUint32 packets);

#endif
