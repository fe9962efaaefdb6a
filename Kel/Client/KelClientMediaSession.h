// KelClientMediaSession: the media half of one local participant. For the
// length of a call it owns the media connections (one per connection type),
// the ICE session they share, the bandwidth manager with its rate shapers,
// the bandwidth estimator (ABA), the send and receive energy rankers, one
// sender per local source and one receiver per remote source (in maps from
// SSRC, primary and secondary), the codec registry and the uplink
// reallocation timer.
//
// Sending: KelClientMediaSessionSendFrameEx takes a captured frame to the
// sender's encoder; the sender's packets reach KelClientMediaSessionSend,
// which sends audio at once and queues video and application packets in the
// rate shaper of their type; the shaper's timer releases them through
// KelClientMediaSessionSendShaped or drops them through
// KelClientMediaSessionDropShaped. KelClientMediaSessionSetTargetEncodeBitRate
// splits a type's bit rate among its senders.
//
// Receiving: the RTP sessions call KelClientMediaSessionOnRtpReceived and
// KelClientMediaSessionOnRtcpReceived; packets go to the receiver of their
// SSRC (keeping the decoder cache), RTCP goes to receivers (sender reports),
// senders (report blocks, NACK, FIR) and the ABA (feedback).
//
// Threads: no thread of its own. Application threads register sources and
// connect; capture threads submit frames; encoder threads send packets; the
// socket/timer loop runs reception, the shapers' callbacks and the
// reallocation timer. The sender lock guards the sender map, the
// enabled-source counts and the shaper bookkeeping; the receiver lock the
// receiver map and the decoder cache; neither is held while an application
// callback, an encoder or a decoder runs. Lookups return references, so
// senders and receivers outlive the locks. Application callbacks run inside
// the caller guard, which destruction stops first.
#ifndef KEL_CLIENT_KELCLIENTMEDIASESSION_H
#define KEL_CLIENT_KELCLIENTMEDIASESSION_H

#include "Kel/Client/KelClientReceiver.h"
#include "Kel/Client/KelClientSender.h"
#include "Kel/Client/PlugIn/KelCodecPlugInInfo.h"
#include "Kel/Ice/KelIceMultimediaSession.h"
#include "Kel/MediaPayload/KelEnergyRanker.h"
#include "Kel/Os/KelCallerGuard.h"
#include "Kel/Os/KelMutex.h"
#include "Kel/Os/KelTimer.h"
#include "Kel/RateShaper/KelAba.h"
#include "Kel/RateShaper/KelBandwidthManager.h"
#include "Kel/RateShaper/KelMediaConnection.h"
#include "Kel/Rtp/KelRtcpPacket.h"
#include "Kel/Rtp/KelRtpSession.h"
#include "Kel/Signaling/KelConnection.h"
#include "Kel/Utils/KelMap.h"
#include "Kel/Utils/KelString.h"

#include <atomic>

// Source types 0..4; 5 stands for all of them in the bit-rate queries.
inline constexpr KelUint32 kelClientMediaSessionSourceTypes = 5;
inline constexpr KelUint32 kelClientMediaSessionAllTypes = 5;
inline constexpr KelUint32 kelClientMediaSessionDefaultMaxBandwidth = 100000000;
inline constexpr KelUint32 kelClientMediaSessionDefaultReceiveBufferSize = 65536;
inline constexpr KelTime kelClientMediaSessionReallocInterval = 100000000;  // 100 ms

// Outcome of KelClientMediaSessionRegisterLocalSource.
enum KelClientMediaSessionRegisterStatus : KelInt {
    KEL_CLIENT_REGISTER_OK = 0,
    KEL_CLIENT_REGISTER_NO_CONNECTION = 1,
    KEL_CLIENT_REGISTER_ALREADY = 2,
    KEL_CLIENT_REGISTER_FAILED = 3,
};

struct KelClientMediaSession;

// Application callbacks; the last argument is the session's owner.
using KelClientMediaSessionCodecCallback = void (*)(KelClientMediaSession *session, KelUint32 sourceId, void *codec,
                                                    void *userData, void *ownerContext, void *owner);
using KelClientMediaSessionReceivedMediaCallback = void (*)(KelClientMediaSession *session, KelUint32 sourceId,
                                                            void *userData, void *ownerContext, KelUint32 payloadType,
                                                            KelMediaFrame *frame, void *owner);
using KelClientMediaSessionNetworkErrorCallback = void (*)(KelClientMediaSession *session, const char *status,
                                                           KelBool rtcp, KelBool flag, void *owner);
// True takes the packet away from the receivers.
using KelClientMediaSessionReceivedRtpCallback = KelBool (*)(KelClientMediaSession *session,
                                                             const KelRtpHeader *header, const KelDataBuffer *payload,
                                                             KelBool flag, void *owner);
// True: the application handled the request; the sender is not asked.
using KelClientMediaSessionReceivedNackCallback = KelBool (*)(KelClientMediaSession *session, KelUint32 ssrc,
                                                              KelUint16 sequenceNumber, void *owner);
using KelClientMediaSessionReceivedFirCallback = KelBool (*)(KelClientMediaSession *session, KelUint32 ssrc,
                                                             void *owner);
using KelClientMediaSessionSourceRemovedCallback = void (*)(KelClientMediaSession *session, void *ownerContext,
                                                            void *userData, void *owner);
using KelClientMediaSessionSendPacketCallback = void (*)(KelClientMediaSession *session, KelUint32 sourceType,
                                                         const KelRtpHeader *header,
                                                         const KelRtpExtensionHeader *extension,
                                                         const KelDataBuffer *payload, KelTime captureTime,
                                                         KelBool cache, KelBool intra, KelBool intraStart,
                                                         KelUint8 priority, void *owner);
using KelClientMediaSessionRequestIntraCallback = KelBool (*)(KelClientMediaSession *session, KelUint32 ssrc,
                                                              void *owner);
// True when the application registered the source meanwhile.
using KelClientMediaSessionNewSourceCallback = KelBool (*)(KelClientMediaSession *session, KelUint32 ssrc,
                                                           KelUint32 sourceType, KelUint32 payloadType, void *owner);
using KelClientMediaSessionConnectivityFailedCallback = void (*)(KelClientMediaSession *session, KelUint32 sourceType,
                                                                 void *owner);

struct KelClientMediaSessionCallbacks {
    KelClientMediaSessionCodecCallback encoderCreated;
    KelClientMediaSessionCodecCallback encoderDestroyed;
    KelClientMediaSessionCodecCallback decoderCreated;
    KelClientMediaSessionCodecCallback decoderDestroyed;
    KelClientMediaSessionReceivedMediaCallback receivedMedia;
    KelClientMediaSessionNetworkErrorCallback networkError;
    KelClientMediaSessionReceivedRtpCallback receivedRtp;
    KelClientMediaSessionReceivedNackCallback receivedNack;
    KelClientMediaSessionReceivedFirCallback receivedFir;
    KelClientMediaSessionSourceRemovedCallback localSourceRemoved;
    KelClientMediaSessionSourceRemovedCallback remoteSourceRemoved;
    KelClientMediaSessionSendPacketCallback sendPacket;
    KelClientMediaSessionRequestIntraCallback requestIntra;
    KelClientMediaSessionNewSourceCallback newSource;
    KelClientMediaSessionConnectivityFailedCallback connectivityCheckFailed;
};

struct KelClientMediaSessionCacheNode {
    KelClientMediaSessionCacheNode *next;
    KelClientMediaSessionCacheNode *previous;
    KelClientReceiver *receiver;
};


struct KelClientMediaSession {
    KelAllocator *allocator;
    KelBool useIce;
    KelIceMultimediaSession iceSession;  // built only with useIce
    KelRtpSessionTemplate rtpParameters;       // every non-audio connection
    KelRtpSessionTemplate audioRtpParameters;  // the audio connection
    KelMediaConnection *connections[kelClientMediaSessionSourceTypes];
    KelUint32 binding[kelClientMediaSessionSourceTypes];  // connection type of each source type
    KelUint32 enabledSources[kelClientMediaSessionSourceTypes];
    KelInt32 precedence[kelClientMediaSessionSourceTypes][4];  // classes 0..2, then RTCP; -1: unset
    KelBandwidthManager bandwidthManager;
    KelMedia *fecMedia[kelClientMediaSessionSourceTypes];
    KelTimer reallocTimer;
    KelBool reallocTimerRunning;
    KelUint32 lastAppShaperDelay;
    // The uplink split's slow average of audio's measured send rate and the
    // time of its last step (0 before the first), under splitLock, which
    // every run of the split holds (see KelBandwidthReallocation.h).
    KelMutex splitLock;
    KelUint32 audioSendRateAverage;
    KelTime audioSendRateTime;
    KelUint32 maxSendBandwidth;
    KelUint32 maxReceiveBandwidth;
    KelUint32 maxRemoteReceiveBandwidth;
    KelUint32 targetEncodeBitRate[kelClientMediaSessionSourceTypes];
    KelMutex senderLock;
    KelMutex receiverLock;
    KelMap<KelUint32, KelClientSender *> senders;
    KelMap<KelUint32, KelClientReceiver *> receivers;
    KelClientMediaSessionCacheNode *cacheFront;  // most recently used
    KelClientMediaSessionCacheNode *cacheBack;   // least recently used
    KelUint32 cacheCount;
    KelUint32 cacheSize;  // 0: no limit, no list
    // Packets from sources nobody registered (under receiverLock): the last
    // sources reported, and the lines of the current report window.
    KelUint32 unknownSources[8];
    KelUint32 unknownSourcesKept;
    KelUint32 unknownSourceNext;
    KelTime unknownWindowStart;
    KelUint32 unknownLinesInWindow;
    KelUint32 unknownNotReported;
    KelVector_KelCodecPlugInInfo codecs;
    void *codecThreadPool;
    KelString cname;
    KelString name;
    KelEnergyRanker sendRanker;
    KelEnergyRanker receiveRanker;
    KelUint32 rtpReceiveBufferSize;
    KelAba aba;
    KelRateTracker receiveRateTracker;
    KelCallerGuard callerGuard;
    KelClientMediaSessionCallbacks callbacks;
    void *callbackUserData;
    KelRtpCryptoFactory *cryptoFactory;
    KelBool destructing;
    void *owner;
    KelTimerManager *timerManager;
};

// loop: the timer manager of the socket/timer loop the connections run on.
KelClientMediaSession *KelClientMediaSessionConstruct(KelClientMediaSession *session, const char *cname,
                                                      const char *name, KelBool useIce, const char *stunServer,
                                                      KelTimerManager *loop, KelAllocator *allocator, void *owner);
KelClientMediaSession *KelClientMediaSessionConstructSecure(KelClientMediaSession *session, const char *cname,
                                                            const char *name, KelBool useIce, const char *stunServer,
                                                            KelTimerManager *loop, KelRtpCryptoFactory *cryptoFactory,
                                                            KelAllocator *allocator, void *owner);
void KelClientMediaSessionDestruct(KelClientMediaSession *session);

// ---- connections ----
KelMediaConnection *KelClientMediaSessionCreateConnection(KelClientMediaSession *session,
                                                          const KelConnection *connection);
KelMediaConnection *KelClientMediaSessionFindConnection(KelClientMediaSession *session, KelUint32 sourceType);
const KelMediaConnection *KelClientMediaSessionGetConnectionByTypeConst(const KelClientMediaSession *session,
                                                                        KelUint32 sourceType);
KelMediaConnection *KelClientMediaSessionFindMediaConnection(KelClientMediaSession *session, KelUint32 sourceType);
KelBool KelClientMediaSessionDestroyConnection(KelClientMediaSession *session, KelUint32 sourceType);
KelBool KelClientMediaSessionBindSourceConnectionType(KelClientMediaSession *session, KelUint32 sourceType,
                                                      KelUint32 connectionType);
KelUint32 KelClientMediaSessionGetBoundConnectionType(const KelClientMediaSession *session, KelUint32 sourceType);
// Appends a copy of every connection's local description, in slot order.
KelBool KelClientMediaSessionGetConnections(KelClientMediaSession *session, KelVector_KelConnection *out);
void KelClientMediaSessionPrepareConnections(KelClientMediaSession *session);
void KelClientMediaSessionConnect(KelClientMediaSession *session, const KelVector_KelConnection *remote,
                                  KelBool flag);
KelBool KelClientMediaSessionDisconnect(KelClientMediaSession *session);
KelBool KelClientMediaSessionReset(KelClientMediaSession *session);

// ---- codec registry ----
KelCodecPlugInInfo *KelClientMediaSessionGetCodecPlugIn(KelClientMediaSession *session, const char *mimeType,
                                                        KelBool create);
KelCodecPlugInInfo *KelClientMediaSessionRegisterEncoderPlugIn(KelClientMediaSession *session, const char *mimeType,
                                                               const KelEncoderPlugIn *plugIn, void *userData);
KelCodecPlugInInfo *KelClientMediaSessionRegisterDecoderPlugIn(KelClientMediaSession *session, const char *mimeType,
                                                               const KelDecoderPlugIn *plugIn, void *userData);
const KelEncoderPlugIn *KelClientMediaSessionGetEncoderPlugInByMimeType(KelClientMediaSession *session,
                                                                        const char *mimeType, void **userData);
const KelEncoderPlugIn *KelClientMediaSessionGetEncoderPlugIn(KelClientMediaSession *session, KelUint32 sourceType,
                                                              KelUint32 payloadType, KelMedia *media,
                                                              void **userData);
const KelDecoderPlugIn *KelClientMediaSessionGetDecoderPlugIn(KelClientMediaSession *session, KelUint32 sourceType,
                                                              KelUint32 payloadType, KelMedia *media,
                                                              void **userData);
KelBool KelClientMediaSessionCanDecode(KelClientMediaSession *session, const char *mimeType);
KelBool KelClientMediaSessionSelectEncoder(KelClientMediaSession *session, KelUint32 sourceId, const KelMedia *media);
void KelClientMediaSessionClearEncoder(KelClientMediaSession *session, KelUint32 sourceId);
void KelClientMediaSessionClearDecoder(KelClientMediaSession *session, KelUint32 sourceId);

// ---- sources ----
KelClientSender *KelClientMediaSessionRegisterLocalSource(KelClientMediaSession *session, const KelSource *source,
                                                          void *localSourceHandle, KelInt *status);
void KelClientMediaSessionUnregisterLocalSource(KelClientMediaSession *session, KelUint32 sourceId);
void KelClientMediaSessionUnregisterAllLocalSources(KelClientMediaSession *session);
KelClientReceiver *KelClientMediaSessionRegisterRemoteSource(KelClientMediaSession *session, const KelSource *source,
                                                             void *remoteSourceHandle);
void KelClientMediaSessionUnregisterRemoteSource(KelClientMediaSession *session, KelUint32 sourceId);
void KelClientMediaSessionUnregisterAllRemoteSources(KelClientMediaSession *session);
// With one added reference; null when unknown.
KelClientSender *KelClientMediaSessionGetSendStream(KelClientMediaSession *session, KelUint32 sourceId);
KelClientReceiver *KelClientMediaSessionGetRecvStream(KelClientMediaSession *session, KelUint32 sourceId);
KelClientSender *KelClientMediaSessionGetSendStreamByPrimaryId(KelClientMediaSession *session, KelUint32 sourceId,
                                                               KelBool *isSecondary);
KelClientReceiver *KelClientMediaSessionGetRecvStreamByPrimaryId(KelClientMediaSession *session, KelUint32 sourceId,
                                                                 KelBool *isSecondary);
void KelClientMediaSessionEnableEncoder(KelClientMediaSession *session, KelUint32 sourceId,
                                        const KelEncoderResolution *resolution, KelUint32 frameRate);
void KelClientMediaSessionDisableEncoder(KelClientMediaSession *session, KelUint32 sourceId);
void KelClientMediaSessionDisableAllEncoders(KelClientMediaSession *session);
KelUint32 KelClientMediaSessionGetNumEnabledSources(KelClientMediaSession *session, KelUint32 sourceType);

// ---- callbacks ----
void KelClientMediaSessionSetCallbacks(KelClientMediaSession *session, const KelClientMediaSessionCallbacks *callbacks,
                                       void *userData);
void KelClientMediaSessionOnEncoderCreated_(KelClientMediaSession *session, KelUint32 sourceId, KelEncoder *encoder,
                                            void *ownerContext);
void KelClientMediaSessionOnEncoderDestroyed_(KelClientMediaSession *session, KelUint32 sourceId,
                                              KelEncoder *encoder, void *ownerContext);
void KelClientMediaSessionOnDecoderCreated_(KelClientMediaSession *session, KelUint32 sourceId, KelDecoder *decoder,
                                            void *ownerContext);
void KelClientMediaSessionOnDecoderDestroyed_(KelClientMediaSession *session, KelUint32 sourceId,
                                              KelDecoder *decoder, void *ownerContext);
void KelClientMediaSessionOnReceivedMedia_(KelClientMediaSession *session, KelUint32 sourceId, void *ownerContext,
                                           KelUint32 payloadType, KelMediaFrame *frame);
void KelClientMediaSessionOnLocalSourceRemoved_(KelClientMediaSession *session, void *ownerContext);
void KelClientMediaSessionOnRemoteSourceRemoved_(KelClientMediaSession *session, void *ownerContext);
void KelClientMediaSessionOnSendPacket_(KelClientMediaSession *session, KelUint32 sourceType,
                                        const KelRtpHeader *header, const KelRtpExtensionHeader *extension,
                                        const KelDataBuffer *payload, KelTime captureTime, KelBool cache,
                                        KelBool intra, KelBool intraStart, KelUint8 priority);
KelBool KelClientMediaSessionHasRequestIntraCallback_(KelClientMediaSession *session);
KelBool KelClientMediaSessionRequestIntra_(KelClientMediaSession *session, KelUint32 ssrc);
// Reports a packet (received at now) from a source nobody registered: once
// per source while it is among the last eight reported, at most ten lines in
// ten seconds; what is left out is counted in one line when the next window
// opens. A peer sending many packets, or a new source in each, cannot fill
// the log.
void KelClientMediaSessionReportUnknownSource_(KelClientMediaSession *session, KelUint32 ssrc, KelTime now);

// ---- RTP session callbacks ----
void KelClientMediaSessionOnRtpReceived(KelRtpSession *rtpSession, KelRtpHeader *header, KelDataBuffer *payload,
                                        KelBool flag, const KelTransportPacketInfo *info);
void KelClientMediaSessionOnRtcpReceived(KelRtpSession *rtpSession, KelRtcpSubpacket *packet);
void KelClientMediaSessionOnNetworkError(KelRtpSession *rtpSession, KelInt status, KelBool rtcp, KelBool flag);
void KelClientMediaSessionOnStartupProgress(KelRtpSession *rtpSession, KelBool flag);
void KelClientMediaSessionOnSetDestinationComplete(KelRtpSession *rtpSession, KelBool complete);

// ---- sending ----
KelInt KelClientMediaSessionSendFrameEx(KelClientMediaSession *session, KelUint32 sourceId, KelMediaFrame *frame);
KelBool KelClientMediaSessionSendFrame(KelClientMediaSession *session, KelUint32 sourceId, KelMediaFrame *frame);
KelUint32 KelClientMediaSessionSend(KelClientMediaSession *session, KelUint32 sourceType, const KelRtpHeader *header,
                                    KelRtpExtensionHeader *extension, const KelDataBuffer *payload,
                                    const KelVector_KelUlpFecPacketPtr *fecPackets, KelTime sendTime, KelBool isIntra,
                                    KelUint32 precedenceClass, KelUint8 priority, KelUint16 sequenceNumber);
KelBool KelClientMediaSessionSendShaped(void *session, void *rtpData, KelUint32 category, KelUint32 rtpTimestamp);
void KelClientMediaSessionDropShaped(void *session, void *rtpData);
void KelClientMediaSessionSetTargetEncodeBitRate(KelClientMediaSession *session, KelUint32 sourceType,
                                                 KelUint32 bitRate);
KelUint32 KelClientMediaSessionGetTargetEncodeBitRate(KelClientMediaSession *session, KelUint32 sourceType);
KelUint32 KelClientMediaSessionGetMaxEncodeBitRate(KelClientMediaSession *session, KelUint32 sourceType);
// For every source type at once (arrays of kelClientMediaSessionSourceTypes):
// the enabled sources and the maximum encode bit rate as the two calls above
// give them, with the sender list walked under one lock.
void KelClientMediaSessionGetSendTypeLimits(KelClientMediaSession *session, KelUint32 *enabledSources,
                                            KelUint32 *maxEncodeBitRates);
// The sender's stored maximum, or its encoder's preferred rate when none is
// stored; -1 without a sender (or without either).
KelInt32 KelClientMediaSessionGetMaxEncodeBitRateSource(KelClientMediaSession *session, KelUint32 sourceId);
KelBool KelClientMediaSessionSetMaxEncodeBitRateSource(KelClientMediaSession *session, KelUint32 sourceId,
                                                       KelInt32 bitRate);
KelUint32 KelClientMediaSessionGetNominalBitRate(KelClientMediaSession *session, KelUint32 sourceType);
KelUint32 KelClientMediaSessionGetAggregateEncodedQuality(KelClientMediaSession *session, KelUint32 sourceType);
void KelClientMediaSessionGetBitRateRange(KelClientMediaSession *session, KelUint32 sourceType, KelUint32 *minimum,
                                          KelUint32 *maximum);
KelUint32 KelClientMediaSessionGetVideoFrameRate(KelClientMediaSession *session);
KelUint32 KelClientMediaSessionGetSendBitRate(KelClientMediaSession *session, KelUint32 sourceType);
KelUint32 KelClientMediaSessionGetRecvBitRate(KelClientMediaSession *session, KelUint32 sourceType);
void KelClientMediaSessionSetMaxSendBandwidth(KelClientMediaSession *session, KelUint32 bitRate);
KelBool KelClientMediaSessionSetStartingSendBandwidth(KelClientMediaSession *session, KelUint32 bitRate);
// Raises the estimator's available send bandwidth to the summed nominal rate
// (the sender's bit-rate floor); an unknown bandwidth stays unknown.
void KelClientMediaSessionRaiseSendBandwidthFloor_(KelClientMediaSession *session, KelUint64 sessionNominal,
                                                   KelUint32 encoderNominal);
void KelClientMediaSessionUplinkBandwidthReallocTimerCallback(KelTimer *timer, void *session);

// ---- receiving and feedback ----
KelBool KelClientMediaSessionSendFir(KelClientMediaSession *session, KelUint32 sourceType, KelUint32 ssrc);
KelBool KelClientMediaSessionSendNack(KelClientMediaSession *session, KelUint32 sourceType, KelUint32 ssrc,
                                      KelUint16 sequenceNumber);
void KelClientMediaSessionSetDecoderCacheSize(KelClientMediaSession *session, KelUint32 size);
KelUint32 KelClientMediaSessionGetDecoderCacheCount(KelClientMediaSession *session);

// ---- accessors ----
inline KelAba *KelClientMediaSessionGetAba(KelClientMediaSession *session) { return &session->aba; }
inline KelBandwidthManager *KelClientMediaSessionGetBandwidthManager(KelClientMediaSession *session) {
    return &session->bandwidthManager;
}
inline KelEnergyRanker *KelClientMediaSessionGetSendStreamEnergyRanker(KelClientMediaSession *session) {
    return &session->sendRanker;
}
inline KelEnergyRanker *KelClientMediaSessionGetRecvStreamEnergyRanker(KelClientMediaSession *session) {
    return &session->receiveRanker;
}
inline void *KelClientMediaSessionGetCodecThreadPool(KelClientMediaSession *session) {
    return session->codecThreadPool;
}
inline KelBool KelClientMediaSessionSetCodecThreadPool(KelClientMediaSession *session, void *pool) {
    session->codecThreadPool = pool;
    return true;
}
// The user's send cap is set on the event thread while the media timer
// loop's bandwidth reallocation reads it.
inline KelUint32 KelClientMediaSessionGetMaxSendBandwidth(const KelClientMediaSession *session) {
    return std::atomic_ref<KelUint32>(const_cast<KelUint32 &>(session->maxSendBandwidth))
        .load(std::memory_order_relaxed);
}
// The signalling thread sets the remote's receive limit while the media
// timer loop's bandwidth reallocation reads it.
inline KelUint32 KelClientMediaSessionGetRemoteRecvBandwidth(const KelClientMediaSession *session) {
    return std::atomic_ref<KelUint32>(const_cast<KelUint32 &>(session->maxRemoteReceiveBandwidth))
        .load(std::memory_order_relaxed);
}
inline void KelClientMediaSessionSetMaxRemoteReceiveBandwidth(KelClientMediaSession *session, KelUint32 bitRate) {
    std::atomic_ref<KelUint32>(session->maxRemoteReceiveBandwidth).store(bitRate, std::memory_order_relaxed);
}
// The estimator's available send bandwidth, -1 (as unsigned) while unknown
// or when automatic send bandwidth is off.
KelUint32 KelClientMediaSessionGetAvailableSendBandwidth(KelClientMediaSession *session);
// The rate automatic receive bandwidth estimates; 0xFFFFFFFF when it is off
// or has no estimate yet.
KelUint32 KelClientMediaSessionGetAvailableRecvBandwidth(KelClientMediaSession *session);
KelUint32 KelClientMediaSessionGetLastAppShaperDelay(const KelClientMediaSession *session);
void KelClientMediaSessionSetLastAppShaperDelay(KelClientMediaSession *session, KelUint32 delay);
// The least the uplink split keeps for audio: its measured send rate, held
// down by a slow average that this call moves on (see
// KelBandwidthReallocationAudioFloor).
KelUint32 KelClientMediaSessionStepAudioSendFloor(KelClientMediaSession *session);
void KelClientMediaSessionSetPrecedence(KelClientMediaSession *session, KelUint32 sourceType, KelInt32 p0,
                                        KelInt32 p1, KelInt32 p2, KelInt32 rtcp);
KelInt32 KelClientMediaSessionGetPrecedence(KelClientMediaSession *session, KelUint32 sourceType, KelUint32 index);
KelBool KelClientMediaSessionSetFecMedia(KelClientMediaSession *session, KelUint32 sourceType, const KelMedia *media);
const KelMedia *KelClientMediaSessionGetFecMedia(KelClientMediaSession *session, KelUint32 sourceType);
KelBool KelClientMediaSessionGetLocalRtxMedia(KelClientMediaSession *session, KelUint32 sourceType,
                                              KelUint32 payloadType, KelMedia *out);
KelBool KelClientMediaSessionGetRemoteRtxMedia(KelClientMediaSession *session, KelUint32 sourceType,
                                               KelUint32 payloadType, KelMedia *out);
// Gives header the extension size the sent packet will have (FEC is computed over it).
KelBool KelClientMediaSessionAddDummyExtensionHeaders(KelClientMediaSession *session, KelUint32 sourceType,
                                                      KelRtpHeader *header, const KelRtpExtensionHeader *extra);
// Whether the bound connection sends extension-header element index (0 to 2).
KelBool KelClientMediaSessionIsTxRtpExtensionSet(KelClientMediaSession *session, KelUint32 sourceType, KelUint32 index);
KelUint8 KelClientMediaSessionGetTxRtpExtension(KelClientMediaSession *session, KelUint32 sourceType,
                                                KelUint32 index);
KelBool KelClientMediaSessionGetClientReceiveStats(KelClientMediaSession *session, KelUint32 sourceId,
                                                   KelClientReceiveStats *stats);
KelBool KelClientMediaSessionSourceIsEncoding(KelClientMediaSession *session, KelUint32 sourceId);
void KelClientMediaSessionSetRtpReceiveBufferSize(KelClientMediaSession *session, KelUint32 size);
KelUint32 KelClientMediaSessionGetRtpReceiveBufferSize(const KelClientMediaSession *session);

// ---- thin forwarders ----
KelBool KelClientMediaSessionIsAutoSendBandwidthEnabled(KelClientMediaSession *session);
KelBool KelClientMediaSessionEnableAutoSendBandwidth(KelClientMediaSession *session);
KelBool KelClientMediaSessionDisableAutoSendBandwidth(KelClientMediaSession *session);
KelBool KelClientMediaSessionIsAutoRecvBandwidthEnabled(KelClientMediaSession *session);
KelBool KelClientMediaSessionEnableAutoRecvBandwidth(KelClientMediaSession *session);
KelBool KelClientMediaSessionDisableAutoRecvBandwidth(KelClientMediaSession *session);
KelUint32 KelClientMediaSessionGetSendLossEventRate(KelClientMediaSession *session);
KelUint32 KelClientMediaSessionGetReceiveLossEventRate(KelClientMediaSession *session);
// The estimator's round-trip time (microseconds) times 1000.
KelUint64 KelClientMediaSessionGetRtt(KelClientMediaSession *session);
// Gives the level to both estimator algorithms; 3 or more is logged and the
// delay-difference tracker gets 0.
void KelClientMediaSessionSetAbaThreshold(KelClientMediaSession *session, KelUint32 level);
// " Your available bandwidth is %u." while the estimate is below the maximum,
// else " Good uplink channel: Increase your Tx Bandwidth to %u." (110 % of it).
KelBool KelClientMediaSessionRunChannelStateDiagnostics(KelClientMediaSession *session, KelString *out);
KelRtpSession *KelClientMediaSessionGetMainRtpSession(KelClientMediaSession *session);
KelBool KelClientMediaSessionUpdateReceiveMedia(KelClientMediaSession *session, KelUint32 sourceType,
                                                const KelVector_KelMedia *media);
KelBool KelClientMediaSessionSetOfferer(KelClientMediaSession *session, KelBool offerer);
KelBool KelClientMediaSessionIsSendingFir(KelClientMediaSession *session, KelUint32 sourceType, KelUint32 ssrc);
KelBool KelClientMediaSessionClearFir(KelClientMediaSession *session, KelUint32 sourceType, KelUint32 ssrc);
KelBool KelClientMediaSessionSendNacksForSource(KelClientMediaSession *session, KelUint32 sourceType, KelUint32 ssrc,
                                                KelUint32 windowSize);
KelBool KelClientMediaSessionIsSendingNack(KelClientMediaSession *session, KelUint32 sourceType, KelUint32 ssrc,
                                           KelUint16 sequenceNumber);
KelBool KelClientMediaSessionClearNack(KelClientMediaSession *session, KelUint32 sourceType, KelUint32 ssrc,
                                       KelUint16 sequenceNumber);
KelBool KelClientMediaSessionClearNacks(KelClientMediaSession *session, KelUint32 sourceType, KelUint32 ssrc,
                                        KelUint16 first, KelUint16 last);
KelBool KelClientMediaSessionClearNacksBefore(KelClientMediaSession *session, KelUint32 sourceType, KelUint32 ssrc,
                                              KelUint16 sequenceNumber);
KelUint32 KelClientMediaSessionGetRemoteSourceLossFraction(KelClientMediaSession *session, KelUint32 sourceType,
                                                           KelUint32 ssrc);
KelUint32 KelClientMediaSessionGetNacksTransmitted(KelClientMediaSession *session, KelUint32 sourceType,
                                                   KelUint32 ssrc);
KelBool KelClientMediaSessionGetMedia(KelClientMediaSession *session, KelUint32 sourceId, KelMedia *media);
KelUint32 KelClientMediaSessionGetInputFrameRate(KelClientMediaSession *session, KelUint32 sourceId);
KelBool KelClientMediaSessionGetDebugInfo(KelClientMediaSession *session, KelUint32 sourceId,
                                          KelDecoderDebugInfo *info);
inline KelUint32 KelClientMediaSessionGetMaxReceiveBandwidth(const KelClientMediaSession *session) {
    return session->maxReceiveBandwidth;
}
inline void KelClientMediaSessionSetMaxReceiveBandwidth(KelClientMediaSession *session, KelUint32 bitRate) {
    session->maxReceiveBandwidth = bitRate;
}
// SDES CNAME of a local source (found by primary id) on its connection.
KelBool KelClientMediaSessionSetCname(KelClientMediaSession *session, KelUint32 sourceId, const char *cname);
// The eight pace values to the encoder of a video source (primary id).
void KelClientMediaSessionSetEncoderPaceParams(KelClientMediaSession *session, KelUint32 sourceId,
                                               const KelEncoderResolution *minimumResolution,
                                               const KelEncoderResolution *maximumResolution,
                                               KelUint32 minimumFrameRate, KelUint32 maximumFrameRate,
                                               KelUint32 minimumPixelRate, KelUint32 maximumPixelRate,
                                               KelUint32 minimumBandwidth, KelUint32 maximumBandwidth);
KelUint32 KelClientMediaSessionGetDefaultSampleRate(KelClientMediaSession *session, KelUint32 sourceType);
KelBool KelClientMediaSessionSetDefaultSampleRate(KelClientMediaSession *session, KelUint32 sourceType,
                                                  KelUint32 rate);
// The bandwidth manager's figures for a source type 0..4 (all 0 for 5):
// shaper bandwidth, target encode rate, offered, retransmitted and sent
// rates, and the first value of the shaper's status, which is also the result.
KelUint32 KelClientMediaSessionGetBandwidthSummary(KelClientMediaSession *session, KelUint32 sourceType, KelUint32 a,
                                                   KelUint32 b, KelUint32 *available, KelUint32 *target,
                                                   KelUint32 *offered, KelUint32 *retransmitted, KelUint32 *sent,
                                                   KelUint32 *shaper);

// Builds the payload description of a received packet: "#PKT" over its
// bytes and the elements of its one-byte extension, parsed with the
// connection's parser (mc may be null: no elements). False when the payload
// cannot be built.
KelBool KelMediaPayloadConstructFromPayload(KelMediaPayload *payload, const KelRtpHeader *header,
                                            const KelDataBuffer *packetData, KelMediaConnection *mc,
                                            KelAllocator *allocator);

#endif
