// The owners of codec objects as the codecs see them. The call engine's
// sender (KelClientSender) and receiver (KelClientReceiver) live above the
// codecs; each begins with an operations record, the way signalling plug-in
// objects carry their table, and the codec services of KelEncoder and
// KelDecoder reach their owner only through it. The call engine fills these
// records with its sender and receiver operations; tests fill them with
// fakes.
#ifndef KEL_CLIENT_PLUGIN_KELCODECOWNER_H
#define KEL_CLIENT_PLUGIN_KELCODECOWNER_H

#include "Kel/Client/PlugIn/KelDecoderPlugIn.h"
#include "Kel/Client/PlugIn/KelEncoderPacketMetaData.h"
#include "Kel/Client/PlugIn/KelEncoderPlugIn.h"
#include "Kel/MediaPayload/KelMediaFrame.h"
#include "Kel/Os/KelDataBuffer.h"
#include "Kel/Os/KelThreadPool.h"
#include "Kel/Os/KelTime.h"
#include "Kel/Signaling/KelMedia.h"
#include "Kel/Utils/KelString.h"
#include "Kel/Utils/KelTypes.h"

struct KelClientSenderCodecOps {
    // Sends one encoded payload; returns the bytes sent.
    KelUint32 (*sendEncodedFrame)(KelClientSender *sender, KelDataBuffer *payload,
                                  const KelEncoderPacketMetaData *metaData, void *data, KelBool recomputeFloor);
    // The measured send bit rate, bits per second.
    KelUint32 (*getBitRate)(KelClientSender *sender);
    KelBool (*setCacheSize)(KelClientSender *sender, KelUint32 packets);
    // The encoder table registered for the codec of payloadType, with a copy
    // of that payload type's media constructed in *media and the
    // registration's user data; null (nothing constructed) when none.
    const KelEncoderPlugIn *(*getEncoderPlugIn)(KelClientSender *sender, KelUint32 payloadType, KelMedia *media,
                                                void **userData);
};

struct KelClientReceiverCodecOps {
    // Hands a decoded frame (lent for the call) to the application.
    KelBool (*processMedia)(KelClientReceiver *receiver, KelMediaFrame *frame);
    void (*updateDecodedFrameRate)(KelClientReceiver *receiver, KelBool interpolated);
    void (*updateCodecSpecificByteStats)(KelClientReceiver *receiver, KelUint32 index, KelUint32 bytes);
    KelThreadPool *(*getCodecThreadPool)(KelClientReceiver *receiver);
    void (*sendFir)(KelClientReceiver *receiver);
    void (*clearFir)(KelClientReceiver *receiver);
    KelBool (*sendNack)(KelClientReceiver *receiver, KelUint16 sequenceNumber);
    KelBool (*clearNack)(KelClientReceiver *receiver, KelUint16 sequenceNumber);
    KelBool (*isSendingNack)(KelClientReceiver *receiver, KelUint16 sequenceNumber);
    // The sender's wall-clock time of an RTP timestamp; KEL_TIME_INFINITE while unknown.
    KelTime (*getNtpTimestamp)(KelClientReceiver *receiver, KelUint32 timestamp);
    // Media time since the stream's first timestamp, at clockRate.
    KelTime (*getElapsedTime)(KelClientReceiver *receiver, KelUint32 timestamp, KelUint32 clockRate);
    void (*packetsLost)(KelClientReceiver *receiver, KelUint32 count);
    void (*packetsConcealed)(KelClientReceiver *receiver, KelUint32 count);
    // As the sender's getEncoderPlugIn, for decoders.
    const KelDecoderPlugIn *(*getDecoderPlugIn)(KelClientReceiver *receiver, KelUint32 payloadType, KelMedia *media,
                                                void **userData);
    // The receiver's description text, which decoders copy for their log lines.
    const KelString *(*getDescription)(KelClientReceiver *receiver);
};

// The first member of KelClientSender and of KelClientReceiver.
struct KelClientSenderCodecHead {
    const KelClientSenderCodecOps *ops;
};
struct KelClientReceiverCodecHead {
    const KelClientReceiverCodecOps *ops;
};

inline const KelClientSenderCodecOps *KelClientSenderGetCodecOps_(KelClientSender *sender) {
    return reinterpret_cast<KelClientSenderCodecHead *>(sender)->ops;
}
inline const KelClientReceiverCodecOps *KelClientReceiverGetCodecOps_(KelClientReceiver *receiver) {
    return reinterpret_cast<KelClientReceiverCodecHead *>(receiver)->ops;
}

// The registry look-ups a codec that nests other codecs (RED) makes through
// its owner; see the operations above.
const KelEncoderPlugIn *KelClientSenderGetEncoderPlugIn(KelClientSender *sender, KelUint32 payloadType,
                                                        KelMedia *media, void **userData);
const KelDecoderPlugIn *KelClientReceiverGetDecoderPlugIn(KelClientReceiver *receiver, KelUint32 payloadType,
                                                          KelMedia *media, void **userData);
// The receiver's description text; never null.
const KelString *KelClientReceiverGetDescription(KelClientReceiver *receiver);

#endif
