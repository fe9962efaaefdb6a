// KelDecoder: the head of every decoder object, its reference count, the
// wrappers that call its plug-in's slots, and the services a decoder calls
// back, each forwarded to the owning receiver.
//
// Threads: Decode runs on the thread that delivers RTP packets; a codec may
// call the services from its own threads. The reference count changes
// atomically (no lock: it is taken for every packet). The last KelDecoderRemoveReference runs the table's
// Destroy on the releasing thread.
#ifndef KEL_CLIENT_PLUGIN_KELDECODER_H
#define KEL_CLIENT_PLUGIN_KELDECODER_H

#include "Kel/Client/PlugIn/KelCodecOwner.h"
#include "Kel/Client/PlugIn/KelDecoderPlugIn.h"
#include "Kel/MediaPayload/KelMediaFrame.h"
#include "Kel/MediaPayload/KelMediaPayload.h"
#include "Kel/Os/KelMutex.h"
#include "Kel/Os/KelThreadPool.h"
#include "Kel/Os/KelTime.h"
#include "Kel/Rtp/KelRtpHeader.h"
#include "Kel/Signaling/KelMedia.h"
#include "Kel/Utils/KelTypes.h"

// Index bound of KelDecoderUpdateCodecSpecificByteStats.
inline constexpr KelUint32 kelDecoderCodecSpecificByteCounters = 3;

struct KelDecoder {
    KelMedia media;  // copied at construction
    KelInt32 referenceCount;  // changed only atomically (std::atomic_ref)
    const KelDecoderPlugIn *plugIn;
    KelClientReceiver *receiver;  // not counted: the receiver outlives its decoders
    void *reserved;               // null; read by nothing
};

// Copies the media, one reference. Null when the copy fails.
KelDecoder *KelDecoderConstructBase(KelDecoder *decoder, const KelDecoderPlugIn *plugIn, const KelMedia *media,
                                    KelClientReceiver *receiver);
void KelDecoderDestruct(KelDecoder *decoder);

void KelDecoderAddReference(KelDecoder *decoder);
// Destroys the decoder through its table when the count reaches 0.
void KelDecoderRemoveReference(KelDecoder *decoder);

// Calls slot 0 of plugIn.
KelDecoder *KelDecoderCreate(const KelDecoderPlugIn *plugIn, const KelSource *source, const KelMedia *media,
                             KelClientReceiver *receiver, void *userData, KelAllocator *allocator);

inline const KelMedia *KelDecoderGetMedia(const KelDecoder *decoder) { return &decoder->media; }
inline const KelString *KelDecoderGetMimeType(const KelDecoder *decoder) {
    return KelMediaGetCodecMimeType(&decoder->media);
}
inline KelUint32 KelDecoderGetPayloadType(const KelDecoder *decoder) { return KelMediaGetPayloadType(&decoder->media); }
inline const KelDecoderPlugIn *KelDecoderGetPlugIn(const KelDecoder *decoder) { return decoder->plugIn; }
inline KelClientReceiver *KelDecoderGetReceiver(const KelDecoder *decoder) { return decoder->receiver; }

// Wrappers: each calls its slot with the same arguments.
KelBool KelDecoderDecode(KelDecoder *decoder, const KelRtpHeader *header, KelMediaPayload *payload);
// False when the slot is null.
KelBool KelDecoderGetDebug(KelDecoder *decoder, KelDecoderDebugInfo *info);
KelUint32 KelDecoderGetVersion(KelDecoder *decoder);
void KelDecoderSetEncoderVersion(KelDecoder *decoder, KelUint32 version);
// 0 when the slot is null.
KelUint32 KelDecoderGetNackWindowSize(KelDecoder *decoder);

// Services a decoder calls, forwarded to the owning receiver.
KelBool KelDecoderFrameReady(KelDecoder *decoder, KelMediaFrame *frame);
void KelDecoderUpdateDecodedFrameRate(KelDecoder *decoder, KelBool interpolated);
// Indexes from kelDecoderCodecSpecificByteCounters up change nothing.
void KelDecoderUpdateCodecSpecificByteStats(KelDecoder *decoder, KelUint32 index, KelUint32 bytes);
KelThreadPool *KelDecoderGetCodecThreadPool(KelDecoder *decoder);
void KelDecoderSendFir(KelDecoder *decoder);
void KelDecoderClearFir(KelDecoder *decoder);
KelBool KelDecoderSendNack(KelDecoder *decoder, KelUint16 sequenceNumber);
KelBool KelDecoderClearNack(KelDecoder *decoder, KelUint16 sequenceNumber);
KelBool KelDecoderIsSendingNack(KelDecoder *decoder, KelUint16 sequenceNumber);
KelTime KelDecoderGetNtpTimestamp(KelDecoder *decoder, KelUint32 timestamp);
// At the clock rate of the decoder's media.
KelTime KelDecoderGetElapsedTime(KelDecoder *decoder, KelUint32 timestamp);
void KelDecoderPacketsLost(KelDecoder *decoder, KelUint32 count);
void KelDecoderPacketsConcealed(KelDecoder *decoder, KelUint32 count);

#endif
