// KelSvcDecoder: the receiving half of H.264 and H.264 SVC video for one
// remote source. Every RTP packet is taken in (KelSvcDecoderProcessPacket) and
// handed to an intake task, which classifies it and places it in a cache of
// 1024 slots indexed by sequence number; decode scheduling then admits cached
// packets in an order the SVC layer structure allows (base layer first, one
// frame and one spatial/quality layer at a time, TL0 picture index
// continuity, the temporal layer or intra frame that is needed, packet age),
// reassembles fragmented NAL units and decodes them with a KelH264Decoder;
// completed frames are displayed through the decoder's receiver.
//
// Threads: intake, decode and wake-up tasks run on the call engine's codec
// thread pool, or, without one, on the object's own pool with one thread.
// One recursive mutex guards all state; a decode task releases it only while
// the H.264 decoder decodes one NAL unit. Destruction waits for the last
// queued task.
#ifndef KEL_VIDEO_H264_PLUGIN_CLIENT_KELSVCDECODER_H
#define KEL_VIDEO_H264_PLUGIN_CLIENT_KELSVCDECODER_H

#include "Kel/Client/PlugIn/KelDecoder.h"
#include "Kel/MediaPayload/KelFrameRateTracker.h"
#include "Kel/Os/KelDataBuffer.h"
#include "Kel/Os/KelMutex.h"
#include "Kel/Os/KelSemaphore.h"
#include "Kel/Os/KelThreadPool.h"
#include "Kel/Os/KelTime.h"
#include "Kel/Utils/KelTypes.h"
#include "Kel/Video/H264/Codec/Decoder/KelH264Decoder.h"

inline constexpr KelUint32 kelSvcDecoderCacheSize = 1024;
inline constexpr KelUint32 kelSvcDecoderMaxTemporalLayers = 8;
inline constexpr KelUint32 kelSvcDecoderMaxSLayersPerTLayer = 128;
inline constexpr KelUint32 kelSvcDecoderMaxTl0SLayers = 128;
inline constexpr KelUint32 kelSvcDecoderDispatcherQueue = 256;
// tLayerNeeded beyond the temporal levels 0 to 7.
inline constexpr KelInt32 kelSvcDecoderNeedIntra = 8;
inline constexpr KelInt32 kelSvcDecoderNeedNothing = 9;

struct KelSvcDecoderCacheEntry {
    KelDataBuffer data;  // the RTP payload, shared; empty once decoded, purged or too old
    KelTime receiveTime;
    KelInt32 packetType;  // KelH264RtpPacketType: 1, 2, 24 or 28
    KelUint32 rtpTimestamp;
    KelUint16 rtpSeq;
    KelBool isValid;
    KelBool decodeStarted;
    KelBool isIntra;
    KelUint16 idrPicId;  // 0xFFFF without PACSI
    KelUint8 tl0PicIdx;  // 255 without PACSI
    KelBool haveIdrIdAndTl0PicIdx;
    KelUint8 tLevel;
    KelUint8 dLevel;
    KelUint8 qLevel;
    KelBool haveLevelInfo;
    KelBool pacsiStart;
    KelBool pacsiEnd;
    KelBool fuStart;
    KelBool fuEnd;
    KelUint8 fuNalType;  // the fragmented unit's type (FU-A only)
};

struct KelSvcDecoderSLayerList {
    KelInt32 count;
    KelUint8 layers[kelSvcDecoderMaxSLayersPerTLayer][2];  // (dependency id, quality id)
};

struct KelSvcDecoderTl0Layer {
    KelUint8 dependencyId;
    KelUint8 qualityId;
    KelInt32 width;
    KelInt32 height;
    KelInt32 frameRate;
};

struct KelSvcDecoder;
// A PACSI NAL unit's Y flag and, when it is set, the S and E flags, the IDR
// picture id and the TL0 picture index; false when the unit does not parse.
using KelSvcDecoderPacsiParser = KelBool (*)(KelSvcDecoder *decoder, const KelDataBuffer *nal, KelBool *y, KelBool *s,
                                             KelBool *e, KelUint16 *idrPicId, KelUint8 *tl0PicIdx);
// Receives the decoder action record piece by piece.
using KelSvcDecoderSerializeBitstreamFunc = void (*)(KelSvcDecoder *decoder, const void *bytes, KelSizeT length);

struct KelSvcDecoder {
    KelDecoder baseClass;  // first: a decoder pointer is a KelSvcDecoder pointer
    KelMutex mutex;
    KelBool isAvc;  // the media is plain "H264"
    KelUint32 maxSLayers;
    KelUint32 sourceType;
    KelUint32 sourceId;
    KelThreadPool dispatcherPool;
    KelInt32 packetsPending;
    KelInt32 intraPacketsPending;
    KelBool haveLatestReceived;
    KelUint16 latestReceivedSeq;
    KelUint32 latestReceivedTimestamp;
    KelSvcDecoderCacheEntry *cache;  // kelSvcDecoderCacheSize slots; seq s in slot s % 1024
    KelBool haveLastDecodedSeq;
    KelBool haveLateTl0Seq;
    KelBool haveIntraStartSeq;
    KelUint16 lastDecodedSeq;
    KelUint16 lateTl0Seq;
    KelUint16 intraStartSeq;
    KelInt32 tLayerNeeded;
    KelBool frameInProgress;
    KelInt32 packetsDecoding;
    KelUint32 decodingTimestamp;
    KelUint8 decodingDLevel;
    KelUint8 decodingQLevel;
    KelBool decodingIdrStart;
    KelBool destroying;
    KelSemaphore idleSemaphore;
    KelUint32 frameTimestamp;
    KelInt32 frameLayersComplete;
    KelInt32 frameLayersRecorded;
    KelBool frameIsIntra;
    KelUint8 frameTLevel;
    KelUint32 tl0FrameTimestamp;
    KelInt32 tl0FrameLayersComplete;
    KelUint16 tl0IdrPicId[kelSvcDecoderMaxTl0SLayers];
    KelUint8 tl0PicIdx[kelSvcDecoderMaxTl0SLayers];
    KelBool tl0Valid[kelSvcDecoderMaxTl0SLayers];
    KelUint8 activeSLayers;
    KelUint8 targetSLayers;
    KelSvcDecoderSLayerList sLayersByTId[kelSvcDecoderMaxTemporalLayers];
    KelUint32 numTemporalLayers;
    KelSvcDecoderTl0Layer tl0Layers[kelSvcDecoderMaxTl0SLayers];
    KelUint32 numTl0SLayers;
    KelSvcDecoderPacsiParser parsePacsi;
    KelH264Decoder h264Decoder;
    KelClockRateTracker clockRateTracker;
    KelUint32 fastForwardCount;
    KelUint32 clockRate;
    KelSvcDecoderSerializeBitstreamFunc serializeBitstreamCallback;
    void *userData;
    void *registrationValue;
    KelAllocator *allocator;
};

// Null (everything undone) for a clock rate other than 90000 or when a part
// cannot be built.
KelSvcDecoder *KelSvcDecoderConstruct(KelSvcDecoder *decoder, const KelSource *source, const KelMedia *media,
                                      KelClientReceiver *receiver, const KelDecoderPlugIn *pluginTable,
                                      void *registrationValue, KelAllocator *allocator);
// Returns after the last queued task finished.
void KelSvcDecoderDestruct(KelSvcDecoder *decoder);
// Packet intake: queues the packet for the intake task. False when the
// packet has no payload or cannot be queued.
KelBool KelSvcDecoderProcessPacket(KelSvcDecoder *decoder, const KelRtpHeader *rtpHeader,
                                   KelMediaPayload *mediaPayload);

void KelSvcDecoderRegisterSerializeBitstreamCallback(KelSvcDecoder *decoder,
                                                     KelSvcDecoderSerializeBitstreamFunc callback);
void KelSvcDecoderSetUserData(KelSvcDecoder *decoder, void *data);
void *KelSvcDecoderGetUserData(KelSvcDecoder *decoder);
// Without the mutex: meant before packets flow.
void KelSvcDecoderSetPacsiDecoder(KelSvcDecoder *decoder, KelSvcDecoderPacsiParser parser);
KelUint32 KelSvcDecoderGetInterpolationType(KelSvcDecoder *decoder);
void KelSvcDecoderSetInterpolationType(KelSvcDecoder *decoder, KelUint32 type);

// Requests an intra frame unless a packet with an IDR slice or a parameter
// set is queued for intake.
void KelSvcDecoderSendFir(KelSvcDecoder *decoder);

inline KelSvcDecoder *KelDecoderCastToSvcDecoder(KelDecoder *decoder) {
    return reinterpret_cast<KelSvcDecoder *>(decoder);
}

#endif
