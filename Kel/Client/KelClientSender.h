// KelClientSender: the send path of one local media source inside a client
// media session. It owns the source's current encoder, stamps RTP headers on
// the payloads the encoder produces (primary SSRC for media, secondary SSRC
// for retransmissions), adds the audio energy element, hands every packet to
// the session's send path, keeps recently sent packets for retransmission,
// answers NACK, FIR and receiver reports that the session routes to it, and
// keeps the source's send statistics.
//
// Threads: the recursive mutex guards every mutable field. Callers are the
// frame delivery thread, the encoder's threads (KelClientSenderSendEncodedFrame
// through KelEncoderPacketReady), the socket/timer loop (feedback, shaped
// sends) and the application. No sender lock is held while the encoder, the
// session's send or an application callback runs: the encoder is checked out
// (one reference) around every call into it. Lock order: the sender's mutex,
// then the bandwidth estimator's.
#ifndef KEL_CLIENT_KELCLIENTSENDER_H
#define KEL_CLIENT_KELCLIENTSENDER_H

#include "Kel/Client/PlugIn/KelCodecOwner.h"
#include "Kel/Client/PlugIn/KelEncoder.h"
#include "Kel/MediaPayload/KelEnergyRanker.h"
#include "Kel/MediaPayload/KelFrameRateTracker.h"
#include "Kel/MediaPayload/KelRtpExtensionHeader.h"
#include "Kel/MediaPayload/KelUlpFecInOrderSender.h"
#include "Kel/MediaPayload/KelUlpFecPacket.h"
#include "Kel/Os/KelAllocator.h"
#include "Kel/Os/KelDataBuffer.h"
#include "Kel/Os/KelMutex.h"
#include "Kel/Os/KelTime.h"
#include "Kel/PacketCache/KelRtpPacketCache.h"
#include "Kel/Rtp/KelRateTracker.h"
#include "Kel/Rtp/KelRtcpReports.h"
#include "Kel/Rtp/KelRtpSender.h"
#include "Kel/Signaling/KelMedia.h"
#include "Kel/Signaling/KelSource.h"
#include "Kel/Utils/KelTypes.h"

struct KelClientMediaSession;

// No payload type yet on the send side.
inline constexpr KelUint8 kelClientSenderNoPayloadType = 255;
// Retransmission and intra-request limits.
inline constexpr KelTime kelClientSenderMaxPacketCacheTime = 5000000000LL;  // 5 s
inline constexpr KelTime kelClientSenderMinRtt = 50000000LL;                // 50 ms
inline constexpr KelTime kelClientSenderMaxRtt = 1000000000LL;              // 1 s

// Outcome of KelClientSenderEncode and of the session's frame entry point.
enum KelClientSendStatus : KelInt {
    KEL_CLIENT_SEND_OK = 0,
    KEL_CLIENT_SEND_NO_SENDER = 1,
    KEL_CLIENT_SEND_NOT_CONNECTED = 2,
    KEL_CLIENT_SEND_NOT_ENABLED = 3,
    KEL_CLIENT_SEND_PAUSED = 4,
    KEL_CLIENT_SEND_NO_ENCODER = 5,
    KEL_CLIENT_SEND_REFUSED = 6,
    KEL_CLIENT_SEND_NO_CONNECTION = 7,
};

struct KelClientSendStats {
    KelUint32 inputFrameRate;
    KelUint32 sendFrameRate;
    KelUint32 packetsSent;
    KelInt32 packetsLost;
    KelUint32 packetsCached;
    KelUint32 payloadBytesSent;
    KelUint32 totalBytesSent;
    KelUint32 sendBitRate;
    KelUint32 firsRcvd;
    KelUint32 nacksRcvd;
    KelUint32 distinctNacksRcvd;
    KelUint32 distinctPacketsRetransmitted;
    KelUint32 iFramesSent;
    KelTime mediaRoundTripTime;
    KelUint32 frameWidth;
    KelUint32 frameHeight;
    KelUint32 lossFraction;
};

// Every field 0, the round-trip time infinite.
KelClientSendStats *KelClientSendStatsConstruct(KelClientSendStats *s);
inline KelClientSendStats *KelClientSendStatsConstructDefault(KelClientSendStats *s) {
    return KelClientSendStatsConstruct(s);
}
inline KelClientSendStats *KelClientSendStatsConstructCopy(KelClientSendStats *s, const KelClientSendStats *o) {
    *s = *o;
    return s;
}
inline KelClientSendStats *KelClientSendStatsAssign(KelClientSendStats *s, const KelClientSendStats *o) {
    *s = *o;
    return s;
}
inline void KelClientSendStatsDestruct(KelClientSendStats *) {}
inline KelUint32 KelClientSendStatsGetInputFrameRate(const KelClientSendStats *s) { return s->inputFrameRate; }
inline KelUint32 KelClientSendStatsGetSendFrameRate(const KelClientSendStats *s) { return s->sendFrameRate; }
inline KelUint32 KelClientSendStatsGetPacketsSent(const KelClientSendStats *s) { return s->packetsSent; }
inline KelInt32 KelClientSendStatsGetPacketsLost(const KelClientSendStats *s) { return s->packetsLost; }
inline KelUint32 KelClientSendStatsGetPacketsCached(const KelClientSendStats *s) { return s->packetsCached; }
inline KelUint32 KelClientSendStatsGetPayloadBytesSent(const KelClientSendStats *s) { return s->payloadBytesSent; }
inline KelUint32 KelClientSendStatsGetTotalBytesSent(const KelClientSendStats *s) { return s->totalBytesSent; }
inline KelUint32 KelClientSendStatsGetSendBitRate(const KelClientSendStats *s) { return s->sendBitRate; }
inline KelUint32 KelClientSendStatsGetFirsRcvd(const KelClientSendStats *s) { return s->firsRcvd; }
inline KelUint32 KelClientSendStatsGetNacksRcvd(const KelClientSendStats *s) { return s->nacksRcvd; }
inline KelUint32 KelClientSendStatsGetRnacksRcvd(const KelClientSendStats *s) { return s->nacksRcvd; }
inline KelUint32 KelClientSendStatsGetDistinctNacksRcvd(const KelClientSendStats *s) { return s->distinctNacksRcvd; }
inline KelUint32 KelClientSendStatsGetDistinctPacketsRetransmitted(const KelClientSendStats *s) {
    return s->distinctPacketsRetransmitted;
}
inline KelUint32 KelClientSendStatsGetIFramesSent(const KelClientSendStats *s) { return s->iFramesSent; }
inline KelTime KelClientSendStatsGetMediaRoundTripTime(const KelClientSendStats *s) { return s->mediaRoundTripTime; }
inline KelUint32 KelClientSendStatsGetFrameWidth(const KelClientSendStats *s) { return s->frameWidth; }
inline KelUint32 KelClientSendStatsGetFrameHeight(const KelClientSendStats *s) { return s->frameHeight; }
inline void KelClientSendStatsSetFrameWidth(KelClientSendStats *s, KelUint32 v) { s->frameWidth = v; }
inline void KelClientSendStatsSetFrameHeight(KelClientSendStats *s, KelUint32 v) { s->frameHeight = v; }
inline KelUint32 KelClientSendStatsGetLossFraction(const KelClientSendStats *s) { return s->lossFraction; }

struct KelClientSender {
    KelClientSenderCodecHead head;  // first: the codecs reach the sender through it
    KelMutex mutex;
    KelSource source;
    KelRtpSender primary;
    KelRtpSender secondary;
    KelClientSendStats stats;
    KelRateTracker inputRateTracker;
    KelFrameRateTracker sendFrameRateTracker;
    KelRateTracker sendBitRateTracker;
    KelRtpPacketCache packetCache;
    KelEnergyRankerCandidate energyCandidate;
    KelUlpFecInOrderSender fecSender;
    KelTime lastFecTime;  // 0 before the first FEC packet
    KelMedia *rtxMedia;  // the far end's RTX format for the current payload type, or null
    KelBool speechDetected;
    KelEncoder *encoder;
    KelEncoder *pendingEncoder;
    KelBool selecting;
    // enabled, paused, fecEnabled, targetBitRate, maxBitRate and hasSent
    // change under the mutex and are read alone without it (one word each).
    KelBool enabled;
    KelBool paused;
    KelBool fecEnabled;
    KelEncoderResolution targetResolution;
    KelUint32 targetFrameRate;
    KelUint32 targetBitRate;
    KelInt32 maxBitRate;  // -1: none set
    KelBool hasSent;
    KelBool floorDone;
    KelUint8 payloadType;
    KelBool firSeen;
    KelUint8 lastFirSequenceNumber;
    KelTime lastIntraRequestTime;
    KelUint32 queuedIntraCount;
    KelInt32 referenceCount;  // changed only atomically (std::atomic_ref)
    KelClientMediaSession *session;  // not counted
    void *ownerContext;
    KelAllocator *allocator;
};

// Null after undoing what was built.
KelClientSender *KelClientSenderConstruct(KelClientSender *sender, const KelSource *source,
                                          KelClientMediaSession *session, void *ownerContext,
                                          KelAllocator *allocator);
void KelClientSenderAddReference(KelClientSender *sender);
// The last reference stops and reports the encoder, reports the source
// removed, and frees the sender (which the session allocated).
void KelClientSenderRemoveReference(KelClientSender *sender);

KelEncoder *KelClientSenderCheckOutEncoder(KelClientSender *sender);
void KelClientSenderCheckInEncoder(KelClientSender *sender, KelEncoder *encoder);

KelBool KelClientSenderSelectCodec(KelClientSender *sender, const KelMedia *media);
void KelClientSenderClearCodec(KelClientSender *sender);

KelInt KelClientSenderEncode(KelClientSender *sender, KelMediaFrame *frame);
KelUint32 KelClientSenderSendEncodedFrame(KelClientSender *sender, KelDataBuffer *payload,
                                          const KelEncoderPacketMetaData *metaData, void *data,
                                          KelBool recomputeFloor);
KelBool KelClientSenderGetNextRtpHeader(KelClientSender *sender, KelUint32 timestampIncrement, KelBool marker,
                                        KelRtpHeader *header);
// Hands one packet to the session and records it; the bytes the session accepted.
KelUint32 KelClientSenderSend(KelClientSender *sender, const KelRtpHeader *header, KelRtpExtensionHeader *extension,
                              const KelDataBuffer *payload, const KelVector_KelUlpFecPacketPtr *fecPackets,
                              KelTime captureTime, KelBool cache, KelBool intra, KelBool intraStart,
                              KelUint32 precedenceClass, KelUint8 priority, KelUint16 cacheSequenceNumber,
                              KelBool recomputeFloor);
// Audio energy of a PCM frame (or the one it carries); false for other formats.
KelBool KelClientSenderCalculateEnergy(KelClientSender *sender, KelMediaFrame *frame);

// Feedback from the far end.
void KelClientSenderProcessNack(KelClientSender *sender, KelUint16 sequenceNumber);
void KelClientSenderProcessFir(KelClientSender *sender, KelUint8 firSequenceNumber);
void KelClientSenderProcessReceiverReport(KelClientSender *sender, KelUint32 ssrc, const KelRtcpReportBlock *block);
KelBool KelClientSenderSetPacketRetransmitTime(KelClientSender *sender, KelUint16 sequenceNumber, KelTime time);
KelBool KelClientSenderSetPacketQueued(KelClientSender *sender, KelUint16 sequenceNumber, KelBool queued);
void KelClientSenderSetLastIntraTime(KelClientSender *sender, KelTime time);
KelUint32 KelClientSenderGetQueuedIntraCount(KelClientSender *sender);
void KelClientSenderIncrementQueuedIntraCount(KelClientSender *sender);
void KelClientSenderDecrementQueuedIntraCount(KelClientSender *sender);

// Encoder control: each checks the encoder out around its call.
void KelClientSenderSetTargetResolution(KelClientSender *sender, const KelEncoderResolution *resolution);
void KelClientSenderSetTargetFrameRate(KelClientSender *sender, KelUint32 frameRate);
void KelClientSenderSetTargetBitRate(KelClientSender *sender, KelUint32 bitRate);
KelUint32 KelClientSenderGetTargetBitRate(KelClientSender *sender);
void KelClientSenderSetMaxBitRate(KelClientSender *sender, KelInt32 bitRate);
KelInt32 KelClientSenderGetMaxBitRate(KelClientSender *sender);
// The same for a caller that holds the sender's encoder checked out (or null
// when it has none): the preferred rate comes from that encoder.
KelInt32 KelClientSenderGetMaxBitRateWithEncoder(KelClientSender *sender, KelEncoder *encoder);
KelInt32 KelClientSenderGetPreferredBitRate(KelClientSender *sender);
KelUint32 KelClientSenderGetNominalBitRate(KelClientSender *sender);
void KelClientSenderGetBitRateRange(KelClientSender *sender, KelUint32 *minimum, KelUint32 *maximum);
KelUint32 KelClientSenderGetInputFrameRate(KelClientSender *sender);
KelUint32 KelClientSenderGetCurrentEncodedQuality(KelClientSender *sender);
void KelClientSenderSendIntra(KelClientSender *sender);
void KelClientSenderReset(KelClientSender *sender);
void KelClientSenderProcessLeakyBucketThresholdNotification(KelClientSender *sender, KelUint8 level);
void KelClientSenderPause(KelClientSender *sender);
void KelClientSenderResume(KelClientSender *sender);
// The encoder's pacing limits (video encoders use them; others ignore them).
void KelClientSenderSetPaceParams(KelClientSender *sender, const KelEncoderResolution *minimumResolution,
                                  const KelEncoderResolution *maximumResolution, KelUint32 minimumFrameRate,
                                  KelUint32 maximumFrameRate, KelUint32 minimumPixelRate, KelUint32 maximumPixelRate,
                                  KelUint32 minimumBandwidth, KelUint32 maximumBandwidth);

// Accessors.
const KelSource *KelClientSenderGetSource(const KelClientSender *sender);
KelUint32 KelClientSenderGetSourceId(const KelClientSender *sender);
const KelString *KelClientSenderGetSourceName(const KelClientSender *sender);
const char *KelClientSenderGetSourceNameCStr(const KelClientSender *sender);
KelSourceType KelClientSenderGetSourceType(const KelClientSender *sender);
KelUint8 KelClientSenderGetPayloadType(KelClientSender *sender);
KelInt8 KelClientSenderGetEnergy(KelClientSender *sender);
KelBool KelClientSenderGetSpeechDetected(KelClientSender *sender);
KelInt32 KelClientSenderGetRank(KelClientSender *sender);
void KelClientSenderEnable(KelClientSender *sender);
void KelClientSenderDisable(KelClientSender *sender);
KelBool KelClientSenderIsEnabled(KelClientSender *sender);
KelBool KelClientSenderIsPaused(KelClientSender *sender);
KelBool KelClientSenderHasStartedEncoding(KelClientSender *sender);
void KelClientSenderClearHasSent(KelClientSender *sender);
void KelClientSenderSetFec(KelClientSender *sender, KelBool enabled);
KelBool KelClientSenderGetFec(KelClientSender *sender);
KelUint32 KelClientSenderGetSampleRate(KelClientSender *sender);
KelBool KelClientSenderGetMedia(KelClientSender *sender, KelMedia *media);
KelBool KelClientSenderIsEncoding(KelClientSender *sender);
KelUint32 KelClientSenderGetBitRate(KelClientSender *sender);
KelUint32 KelClientSenderGetFrameRate(KelClientSender *sender, KelTime now);
void KelClientSenderUpdateEncodedFrameRate(KelClientSender *sender, KelUint32 rtpTimestamp, KelTime now);
KelBool KelClientSenderSetCacheSize(KelClientSender *sender, KelUint32 size);
void KelClientSenderResetCache(KelClientSender *sender);
KelBool KelClientSenderSetName(KelClientSender *sender, const char *name);
void KelClientSenderIncrementTotalBytesSent(KelClientSender *sender, KelUint32 bytes);
void KelClientSenderSetEnergyAndSpeech(KelClientSender *sender, KelInt8 level, KelBool speech);
// 1 for the secondary SSRC (when it differs from the primary), else 0.
KelUint32 KelClientSenderGetSourceIdType(const KelClientSender *sender, KelUint32 ssrc);
void KelClientSenderGetStats(KelClientSender *sender, KelClientSendStats *stats);
void KelClientSenderCountInputFrame(KelClientSender *sender);
void KelClientSenderSetFrameSize(KelClientSender *sender, KelUint32 width, KelUint32 height);

struct KelClientSenderPtr {
    KelClientSender *p;
};

#endif
