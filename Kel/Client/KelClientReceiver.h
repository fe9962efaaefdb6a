// KelClientReceiver: the receive path of one remote media source inside a
// client media session. It creates the decoder for the payload type it
// meets, turns RTX packets on the secondary SSRC back into the packets they
// repeat, feeds the ULP FEC receiver and decodes what it rebuilds, tells the
// media connection how far back the decoder can wait for retransmissions,
// keeps the sender-report mapping from RTP time to the far end's wall clock,
// hands decoded frames to the application and keeps the receive statistics
// and the source's audio energy.
//
// Threads: packets, sender reports and NACK/FIR bookkeeping arrive on the
// socket/timer loop; decoded frames, elapsed-time and wall-clock queries and
// the lost and concealed counts may come from the decoder's own threads. The
// recursive mutex guards every field, the sender-report mapping and the
// elapsed-time state included; the lost and concealed counters are atomics.
// The decoder is called with no receiver lock held.
#ifndef KEL_CLIENT_KELCLIENTRECEIVER_H
#define KEL_CLIENT_KELCLIENTRECEIVER_H

#include <atomic>

#include "Kel/Client/PlugIn/KelCodecOwner.h"
#include "Kel/Client/PlugIn/KelDecoder.h"
#include "Kel/MediaPayload/KelEnergyRanker.h"
#include "Kel/MediaPayload/KelFrameRateTracker.h"
#include "Kel/MediaPayload/KelMediaPayload.h"
#include "Kel/MediaPayload/KelUlpFecReceiver.h"
#include "Kel/Os/KelAllocator.h"
#include "Kel/Os/KelMutex.h"
#include "Kel/Os/KelTime.h"
#include "Kel/Rtp/KelRateTracker.h"
#include "Kel/Rtp/KelRtcpReports.h"
#include "Kel/Rtp/KelRtpHeader.h"
#include "Kel/Signaling/KelMedia.h"
#include "Kel/Signaling/KelSource.h"
#include "Kel/Utils/KelString.h"
#include "Kel/Utils/KelTypes.h"

struct KelClientMediaSession;

// A payload type not known yet; outside 0..127, so it never matches a packet.
inline constexpr KelUint32 kelClientReceiverUnknownPayloadType = 257;
inline constexpr KelSizeT kelClientReceiverFecWindow = 256;

struct KelClientReceiveStats {
    KelUint32 bytesReceived;
    KelUint32 payloadBytesReceived;
    KelUint32 packetsReceived;
    KelUint32 codecSpecificBytesReceived[3];
    KelUint32 firsSent;
    KelUint32 nacksSent;
    KelUint32 distinctNacksRequested;
    KelUint32 distinctNacksSent;
    KelUint32 receivedFrameRate;
    KelUint32 decodedFrameRate;
    KelUint32 decodedNonInterpolatedFrameRate;
    KelUint32 displayedFrameRate;
    KelUint32 displayedNonInterpolatedFrameRate;
    KelUint32 receivedPacketRate;
    KelUint32 receivedBitRate;
    KelUint32 frameWidth;
    KelUint32 frameHeight;
    KelUint32 packetsLost;
    KelUint32 packetsConcealed;
    KelUint32 packetsRecoveredWithFec;
    KelUint32 lossFraction;
};

inline KelClientReceiveStats *KelClientReceiveStatsConstruct(KelClientReceiveStats *s) {
    *s = KelClientReceiveStats{};
    return s;
}
inline KelClientReceiveStats *KelClientReceiveStatsConstructDefault(KelClientReceiveStats *s) {
    return KelClientReceiveStatsConstruct(s);
}
inline KelClientReceiveStats *KelClientReceiveStatsConstructCopy(KelClientReceiveStats *s,
                                                                 const KelClientReceiveStats *o) {
    *s = *o;
    return s;
}
inline KelClientReceiveStats *KelClientReceiveStatsAssign(KelClientReceiveStats *s, const KelClientReceiveStats *o) {
    *s = *o;
    return s;
}
inline void KelClientReceiveStatsDestruct(KelClientReceiveStats *) {}
inline KelUint32 KelClientReceiveStatsGetBytesReceived(const KelClientReceiveStats *s) { return s->bytesReceived; }
inline KelUint32 KelClientReceiveStatsGetPayloadBytesReceived(const KelClientReceiveStats *s) {
    return s->payloadBytesReceived;
}
inline KelUint32 KelClientReceiveStatsGetPacketsReceived(const KelClientReceiveStats *s) { return s->packetsReceived; }
inline KelUint32 KelClientReceiveStatsGetCodecSpecificBytesReceived(const KelClientReceiveStats *s, KelUint32 i) {
    return i > 2 ? 0 : s->codecSpecificBytesReceived[i];
}
inline KelUint32 KelClientReceiveStatsGetFirsSent(const KelClientReceiveStats *s) { return s->firsSent; }
inline KelUint32 KelClientReceiveStatsGetNacksSent(const KelClientReceiveStats *s) { return s->nacksSent; }
inline KelUint32 KelClientReceiveStatsGetRnacksSent(const KelClientReceiveStats *s) { return s->nacksSent; }
inline KelUint32 KelClientReceiveStatsGetDistinctNacksRequested(const KelClientReceiveStats *s) {
    return s->distinctNacksRequested;
}
inline KelUint32 KelClientReceiveStatsGetDistinctNacksSent(const KelClientReceiveStats *s) {
    return s->distinctNacksSent;
}
inline KelUint32 KelClientReceiveStatsGetDistinctRnacksSent(const KelClientReceiveStats *s) {
    return s->distinctNacksSent;
}
// Requests that never had to go out: the packet came before its NACK did.
inline KelUint32 KelClientReceiveStatsGetPacketsReordered(const KelClientReceiveStats *s) {
    return s->distinctNacksRequested > s->distinctNacksSent ? s->distinctNacksRequested - s->distinctNacksSent : 0;
}
inline KelUint32 KelClientReceiveStatsGetReceivedFrameRate(const KelClientReceiveStats *s) {
    return s->receivedFrameRate;
}
inline KelUint32 KelClientReceiveStatsGetDecodedFrameRate(const KelClientReceiveStats *s) {
    return s->decodedFrameRate;
}
inline KelUint32 KelClientReceiveStatsGetDisplayedFrameRate(const KelClientReceiveStats *s) {
    return s->displayedFrameRate;
}
inline KelUint32 KelClientReceiveStatsGetReceivedPacketRate(const KelClientReceiveStats *s) {
    return s->receivedPacketRate;
}
inline KelUint32 KelClientReceiveStatsGetReceivedBitRate(const KelClientReceiveStats *s) { return s->receivedBitRate; }
inline KelUint32 KelClientReceiveStatsGetFrameWidth(const KelClientReceiveStats *s) { return s->frameWidth; }
inline KelUint32 KelClientReceiveStatsGetFrameHeight(const KelClientReceiveStats *s) { return s->frameHeight; }
inline KelUint32 KelClientReceiveStatsGetPacketsLost(const KelClientReceiveStats *s) { return s->packetsLost; }
inline KelUint32 KelClientReceiveStatsGetPacketsConcealed(const KelClientReceiveStats *s) {
    return s->packetsConcealed;
}
inline KelUint32 KelClientReceiveStatsGetPacketsRecoveredWithFec(const KelClientReceiveStats *s) {
    return s->packetsRecoveredWithFec;
}
inline KelUint32 KelClientReceiveStatsGetLossFraction(const KelClientReceiveStats *s) { return s->lossFraction; }

struct KelClientReceiver {
    KelClientReceiverCodecHead head;  // first: the codecs reach the receiver through it
    KelMutex mutex;
    KelSource source;
    KelClientReceiveStats stats;  // lost and concealed live in the atomics below
    KelFrameRateTracker receiveFrameRateTracker;
    KelRateTracker decodedRateTracker;
    KelRateTracker decodedNonInterpolatedRateTracker;
    KelRateTracker displayedRateTracker;
    KelRateTracker displayedNonInterpolatedRateTracker;
    KelRateTracker packetRateTracker;
    KelRateTracker bitRateTracker;
    KelEnergyRankerCandidate energyCandidate;
    KelUlpFecReceiver fecReceiver;
    KelBool speechDetected;
    KelBool energyPresent;
    KelString name;
    KelString description;  // "source <id>", for the decoders' log lines
    KelDecoder *decoder;
    KelBool selecting;
    KelUint32 decoderPayloadType;
    KelUint32 rtxPayloadType;
    KelUint32 fecPayloadType;
    KelTime ntpBase;
    KelUint32 rtpBase;
    KelTime elapsedTime;
    KelUint32 lastRtpTimestamp;
    std::atomic<KelUint32> packetsLost;
    std::atomic<KelUint32> packetsConcealed;
    KelInt32 referenceCount;  // changed only atomically (std::atomic_ref)
    // Gaps the receiver requests for a decoder that never asks itself:
    // the newest primary sequence number decoded, and whether the decoder
    // has asked (from then on it alone decides).
    KelBool haveHighestSequence;
    KelUint16 highestSequence;
    KelBool decoderAsksNack;
    KelClientMediaSession *session;  // not counted
    void *ownerContext;
    // The session's decoder cache: whether this receiver holds a node.
    KelBool inDecoderCache;
    void *decoderCacheNode;
    KelAllocator *allocator;
};

KelClientReceiver *KelClientReceiverConstruct(KelClientReceiver *receiver, const KelSource *source,
                                              KelClientMediaSession *session, void *ownerContext,
                                              KelAllocator *allocator);
void KelClientReceiverAddReference(KelClientReceiver *receiver);
// True when this call destroyed (and freed) the receiver.
KelBool KelClientReceiverRemoveReference(KelClientReceiver *receiver);

void KelClientReceiverReceivePacket(KelClientReceiver *receiver, const KelRtpHeader *header,
                                    KelMediaPayload *payload);
void KelClientReceiverProcessRecoveredPacket_(KelUlpFecReceiver *fec, void *receiver, const KelRtpHeader *header,
                                              const KelDataBuffer *payload);

// The decoder for payloadType with a reference for the caller, or null.
KelDecoder *KelClientReceiverGetDecoder(KelClientReceiver *receiver, KelUint32 payloadType, KelBool secondary);
void KelClientReceiverClearDecoder(KelClientReceiver *receiver);

void KelClientReceiverSendFir(KelClientReceiver *receiver);
void KelClientReceiverClearFir(KelClientReceiver *receiver);
KelBool KelClientReceiverSendNack(KelClientReceiver *receiver, KelUint16 sequenceNumber);
KelBool KelClientReceiverClearNack(KelClientReceiver *receiver, KelUint16 sequenceNumber);
KelBool KelClientReceiverClearNacks(KelClientReceiver *receiver, KelUint16 first, KelUint16 last);
KelBool KelClientReceiverClearNacksBefore(KelClientReceiver *receiver, KelUint16 sequenceNumber);
KelBool KelClientReceiverIsSendingNack(KelClientReceiver *receiver, KelUint16 sequenceNumber);
KelBool KelClientReceiverSetNackCount(KelClientReceiver *receiver, KelUint32 count);

void KelClientReceiverProcessSenderReport(KelClientReceiver *receiver, const KelRtcpSr *report);
KelTime KelClientReceiverGetNtpTimestamp(KelClientReceiver *receiver, KelUint32 rtpTimestamp);
KelTime KelClientReceiverGetElapsedTime(KelClientReceiver *receiver, KelUint32 rtpTimestamp, KelUint32 clockRate);

KelBool KelClientReceiverProcessMedia(KelClientReceiver *receiver, KelMediaFrame *frame);
void KelClientReceiverUpdateDecodedFrameRate(KelClientReceiver *receiver, KelBool interpolated);
void KelClientReceiverUpdateCodecSpecificByteStats(KelClientReceiver *receiver, KelUint32 index, KelUint32 bytes);
void KelClientReceiverPacketsLost(KelClientReceiver *receiver, KelUint32 count);
void KelClientReceiverPacketsConcealed(KelClientReceiver *receiver, KelUint32 count);
void KelClientReceiverGetStats(KelClientReceiver *receiver, KelClientReceiveStats *stats);
KelBool KelClientReceiverGetDebugInfo(KelClientReceiver *receiver, KelDecoderDebugInfo *info);

const KelSource *KelClientReceiverGetSource(const KelClientReceiver *receiver);
// The media session's codec thread pool, shared by the decoders; null unless
// the application set one.
KelThreadPool *KelClientReceiverGetCodecThreadPool(KelClientReceiver *receiver);
KelSourceType KelClientReceiverGetSourceType(const KelClientReceiver *receiver);
// A copy of the name in *out (constructed here); false when it cannot be copied.
KelBool KelClientReceiverGetName(KelClientReceiver *receiver, KelString *out);
KelBool KelClientReceiverSetName(KelClientReceiver *receiver, const char *name);
KelInt32 KelClientReceiverGetRank(KelClientReceiver *receiver);
KelInt8 KelClientReceiverGetEnergy(KelClientReceiver *receiver);
KelBool KelClientReceiverGetSpeechDetected(KelClientReceiver *receiver);
void KelClientReceiverSetEnergyAndSpeech(KelClientReceiver *receiver, KelInt8 level, KelBool speech);
KelUint32 KelClientReceiverGetSampleRate(KelClientReceiver *receiver);
KelBool KelClientReceiverGetMedia(KelClientReceiver *receiver, KelMedia *media);
KelUint32 KelClientReceiverGetSourceIdType(const KelClientReceiver *receiver, KelUint32 ssrc);
KelBool KelClientReceiverHasDecoder(KelClientReceiver *receiver);

struct KelClientReceiverPtr {
    KelClientReceiver *p;
};

#endif
