// KelMediaConnection: the transport of one media kind (video, audio or
// sharing) between this endpoint and its peer. It owns the local connection
// description (with the SRTP master key drawn here) and, once connected, a
// copy of the peer's; the RTP session over UDP, RFC 4571 framed TCP or an ICE
// media stream; the parser of the header-extension elements it declared; and
// send and receive bit-rate trackers.
//
// Sending writes the TFRC and session-sequence elements (with the ids the peer
// declared) into every packet, patches the FEC packets that protect it and
// hands it to the RTP session. Receiving is driven by the owner from the RTP
// session's packet callback through KelMediaConnectionReceiveRtp, which builds
// the packet's payload description with the decoded elements and feeds the
// bandwidth adjustment.
//
// Threads: no thread of its own. Sends may come from any thread; the RTP
// session's callbacks arrive on the socket/timer loop. The counters, flags and
// transmit ids are atomics: the signalling thread sets the ids from the peer's
// description (an answer or an update may come during a call) while the
// encoders' threads send, each send reading every id once; the RTP
// session's mutex guards the session; the trackers lock themselves; the
// bandwidth adjustment's mutex is taken only to read its RTT and to draw the
// next session sequence number.
#ifndef KEL_RATESHAPER_KELMEDIACONNECTION_H
#define KEL_RATESHAPER_KELMEDIACONNECTION_H

#include <atomic>

#include "Kel/MediaPayload/KelMediaPayload.h"
#include "Kel/MediaPayload/KelRtpExtensionHeader.h"
#include "Kel/MediaPayload/KelRtpExtensionHeaderParser.h"
#include "Kel/MediaPayload/KelUlpFecPacket.h"
#include "Kel/Os/KelAllocator.h"
#include "Kel/Os/KelDataBuffer.h"
#include "Kel/Os/KelTime.h"
#include "Kel/RateShaper/KelAba.h"
#include "Kel/Rtp/KelRateTracker.h"
#include "Kel/Rtp/KelRtpHeader.h"
#include "Kel/Rtp/KelRtpSession.h"
#include "Kel/Signaling/KelConnection.h"
#include "Kel/Utils/KelString.h"
#include "Kel/Utils/KelTypes.h"

// Bytes of IP and UDP header counted with every packet sent or received.
inline constexpr KelUint32 kelMediaConnectionPacketOverhead = 28;
// A transmit id that is not used.
inline constexpr KelUint8 kelMediaConnectionNoTxId = 15;
// Transmit id positions.
enum KelMediaConnectionTxExtension : KelUint32 {
    KEL_MEDIA_CONNECTION_TX_TFRC = 0,
    KEL_MEDIA_CONNECTION_TX_SESSION_SEQUENCE = 1,
    KEL_MEDIA_CONNECTION_TX_ENERGY = 2,
};
inline constexpr KelUint32 kelMediaConnectionDefaultRtt = 100000;  // microseconds
inline constexpr KelUint32 kelMediaConnectionDefaultReceiveBufferSize = 65536;
inline constexpr KelUint64 kelMediaConnectionMinRtcpBandwidth = 10000;

struct KelMediaConnectionStats {
    KelUint32 rtpPacketsReceived;
    KelUint32 rtpPacketsSent;  // counted before the send is tried
    KelUint32 receivedRtpPacketRate;  // bits/s, filled when read
    KelUint32 sentRtpPacketRate;      // bits/s, filled when read
    KelUint32 roundTripTime;          // microseconds
    KelTime averageLatency;
    KelTime maxLatency;
};

KelMediaConnectionStats *KelMediaConnectionStatsConstruct(KelMediaConnectionStats *s);
KelMediaConnectionStats *KelMediaConnectionStatsConstructCopy(KelMediaConnectionStats *s,
                                                              const KelMediaConnectionStats *other);
KelMediaConnectionStats *KelMediaConnectionStatsAssign(KelMediaConnectionStats *s,
                                                       const KelMediaConnectionStats *other);
void KelMediaConnectionStatsDestruct(KelMediaConnectionStats *s);
KelBool KelMediaConnectionStatsEqual(const KelMediaConnectionStats *a, const KelMediaConnectionStats *b);  // false
KelBool KelMediaConnectionStatsLess(const KelMediaConnectionStats *a, const KelMediaConnectionStats *b);   // false
inline KelUint32 KelMediaConnectionStatsGetRtpPacketsReceived(const KelMediaConnectionStats *s) {
    return s->rtpPacketsReceived;
}
inline KelUint32 KelMediaConnectionStatsGetRtpPacketsSent(const KelMediaConnectionStats *s) {
    return s->rtpPacketsSent;
}
inline KelUint32 KelMediaConnectionStatsGetReceivedRtpPacketRate(const KelMediaConnectionStats *s) {
    return s->receivedRtpPacketRate;
}
inline KelUint32 KelMediaConnectionStatsGetSentRtpPacketRate(const KelMediaConnectionStats *s) {
    return s->sentRtpPacketRate;
}
inline KelUint32 KelMediaConnectionStatsGetRoundTripTime(const KelMediaConnectionStats *s) {
    return s->roundTripTime;
}
inline KelTime KelMediaConnectionStatsGetAverageLatency(const KelMediaConnectionStats *s) { return s->averageLatency; }
inline KelTime KelMediaConnectionStatsGetMaxLatency(const KelMediaConnectionStats *s) { return s->maxLatency; }

struct KelMediaConnection {
    KelConnection localConnection;
    KelConnection *remoteConnection;  // owned; null before the first connect
    KelRtpSession rtpSession;
    KelRtpExtensionHeaderParser parser;
    KelRateTracker sendRateTracker;
    KelRateTracker receiveRateTracker;
    KelUint32 rtpReceiveBufferSize;
    std::atomic<KelBool> destinationsSet;  // read by the senders' threads
    KelAllocator *allocator;
    KelString cname;
    KelString name;
    void *userData;
    // Read by the rate shaper's thread and written by the owner's, like the
    // counters below, which every sending thread and the receive path move.
    std::atomic<KelBool> enabled;
    std::atomic<KelUint8> txIds[3];  // TFRC, session sequence, energy; 15: not used
    KelString activeDestination;  // cached text of the selected remote RTP address
    std::atomic<KelUint32> rtpPacketsReceived;
    std::atomic<KelUint32> rtpPacketsSent;  // counted before the send is tried
    std::atomic<KelUint32> roundTripTime;   // microseconds
};

// Null after undoing every step. The local description must hold an RTP
// (type 0) and an RTCP (type 1) component; iceSession null means UDP sockets
// or framed TCP (by the components' transport). receiveRateTracker is shared
// by the owner's connections and fed by the RTP session.
KelMediaConnection *KelMediaConnectionConstruct(KelMediaConnection *mc, const KelRtpSessionTemplate *properties,
                                                const KelConnection *localConnection, const char *cname,
                                                const char *name, KelUint32 localReceiverSsrc,
                                                KelIceMultimediaSession *iceSession,
                                                KelRateTracker *receiveRateTracker, void *userData,
                                                KelAllocator *allocator);
void KelMediaConnectionDestruct(KelMediaConnection *mc);

KelBool KelMediaConnectionConnect(KelMediaConnection *mc, const KelConnection *remoteConnection,
                                  KelBool updateReceiveMedia);
KelBool KelMediaConnectionSetDestinations(KelMediaConnection *mc, KelVector_KelTransportAddress *rtpAddresses,
                                          KelVector_KelTransportAddress *rtcpAddresses);
// What the owner's set-destination-complete callback does on success: marks
// the destinations set, raises the receive buffer and refreshes the local
// description.
void KelMediaConnectionDestinationsComplete(KelMediaConnection *mc);
void KelMediaConnectionEnable(KelMediaConnection *mc);
void KelMediaConnectionDisable(KelMediaConnection *mc);
void KelMediaConnectionStop(KelMediaConnection *mc);
KelBool KelMediaConnectionReset(KelMediaConnection *mc);
inline KelBool KelMediaConnectionIsEnabled(const KelMediaConnection *mc) { return mc->enabled; }
inline KelBool KelMediaConnectionAreDestinationsSet(const KelMediaConnection *mc) {
    return mc->destinationsSet.load();
}
KelBool KelMediaConnectionSetLocalReceiveMedia(KelMediaConnection *mc, const KelVector_KelMedia *media);

// ---- sending ----
// Gives header the extension size the final packet will have (zeroed TFRC and
// session-sequence elements) so FEC can be computed over it first. list is
// not changed.
KelBool KelMediaConnectionAddDummyExtensionHeaders(KelMediaConnection *mc, KelRtpHeader *header,
                                                   const KelRtpExtensionHeader *list);
// Sends one packet with the TFRC and session-sequence elements added to list
// (aba null: neither is added) and the FEC packets' header sums moved from
// header to the header sent. The bytes sent plus 28 of overhead, or 0.
KelUint32 KelMediaConnectionSendRtp(KelMediaConnection *mc, const KelRtpHeader *header,
                                    const KelRtpExtensionHeader *list, const KelDataBuffer *payload, KelTime mediaTime,
                                    KelInt32 precedence, KelAba *aba, const KelVector_KelUlpFecPacketPtr *fecPackets);
KelUint32 KelMediaConnectionGetPacketLength(const void *ignored, const KelDataBuffer *payload,
                                            const KelRtpHeader *header);
KelBool KelMediaConnectionSetTxRtpExtension(KelMediaConnection *mc, KelUint32 position, KelUint8 id);
KelUint8 KelMediaConnectionGetTxRtpExtension(const KelMediaConnection *mc, KelUint32 position);
KelBool KelMediaConnectionIsTxRtpExtensionSet(const KelMediaConnection *mc, KelUint32 position);
void KelMediaConnectionUpdateSendBitRate(KelMediaConnection *mc, KelUint32 bits, KelTime time);

// One packet for the rate shaper's queues, holding references to everything
// the send needs.
struct KelMediaConnectionRtpData {
    KelMediaConnection *connection;
    KelSourceType sourceType;
    KelRtpHeader header;
    KelRtpExtensionHeader list;
    KelBool hasList;
    KelDataBuffer payload;
    KelDataBuffer extra;
    KelBool hasExtra;
    KelMedia media;
    KelBool hasMedia;
    KelVector_KelUlpFecPacketPtr fecPackets;
    KelBool hasFecPackets;
    KelUint16 packetCacheIndex;
    KelUint32 ssrc;
    KelTime mediaTime;  // KEL_TIME_INFINITE: none
    KelInt32 precedence;
    KelBool intra;
    KelBool flag;
    KelAllocator *allocator;
};

KelMediaConnectionRtpData *KelMediaConnectionRtpDataCreate(
    KelMediaConnection *mc, KelSourceType sourceType, const KelRtpHeader *header, const KelRtpExtensionHeader *list,
    const KelDataBuffer *payload, const KelDataBuffer *extra, const KelMedia *media, KelUint32 ssrc, KelTime mediaTime,
    KelInt32 precedence, KelBool intra, KelBool flag, const KelVector_KelUlpFecPacketPtr *fecPackets,
    KelUint16 packetCacheIndex, KelAllocator *allocator);
void KelMediaConnectionRtpDataDestroy(KelMediaConnectionRtpData *data);
// Sends a queued packet through its connection (0 when the connection is disabled).
KelUint32 KelMediaConnectionRtpDataSend(KelMediaConnectionRtpData *data, KelAba *aba);

// ---- receiving ----
void KelMediaConnectionRtpPacketReceived(KelMediaConnection *mc);
void KelMediaConnectionUpdateRecvBitRate(KelMediaConnection *mc, KelUint32 bytes, KelTime time);
// The receive path of one packet from the RTP session's callback: counts it,
// fills out (a constructed, empty payload) with "#PKT" and the decoded
// "#TFR", "#SSQ" and "#ENG" elements, adds its bits to the receive tracker and,
// when it carries a TFRC element and aba is given, feeds the bandwidth
// adjustment with the shared receive rate. False when out cannot be filled;
// malformed extension elements are skipped.
KelBool KelMediaConnectionReceiveRtp(KelMediaConnection *mc, const KelRtpHeader *header, const KelDataBuffer *payload,
                                     const KelTransportPacketInfo *info, KelAba *aba, KelMediaPayload *out);

// ---- feedback through the RTCP session ----
KelBool KelMediaConnectionSendFir(KelMediaConnection *mc, KelUint32 ssrc);
KelBool KelMediaConnectionIsSendingFir(KelMediaConnection *mc, KelUint32 ssrc);
KelBool KelMediaConnectionClearFir(KelMediaConnection *mc, KelUint32 ssrc);
KelBool KelMediaConnectionSendNacksForSource(KelMediaConnection *mc, KelUint32 ssrc, KelUint32 windowSize);
KelBool KelMediaConnectionSendNack(KelMediaConnection *mc, KelUint32 ssrc, KelUint16 seq);
KelBool KelMediaConnectionIsSendingNack(KelMediaConnection *mc, KelUint32 ssrc, KelUint16 seq);
KelBool KelMediaConnectionClearNack(KelMediaConnection *mc, KelUint32 ssrc, KelUint16 seq);
KelBool KelMediaConnectionClearNacks(KelMediaConnection *mc, KelUint32 ssrc, KelUint16 first, KelUint16 last);
KelBool KelMediaConnectionClearNacksBefore(KelMediaConnection *mc, KelUint32 ssrc, KelUint16 seq);
KelUint32 KelMediaConnectionGetNacksTransmitted(KelMediaConnection *mc, KelUint32 ssrc);
KelUint32 KelMediaConnectionGetLossFraction(KelMediaConnection *mc, KelUint32 ssrc);
KelBool KelMediaConnectionClearRemoteSource(KelMediaConnection *mc, KelUint32 ssrc);
KelBool KelMediaConnectionSendByeForMember(KelMediaConnection *mc, KelUint32 ssrc, const char *reason);

// ---- settings and queries ----
KelBool KelMediaConnectionSetRtcpBandwidth(KelMediaConnection *mc, KelUint64 bitsPerSecond);
KelBool KelMediaConnectionSetRtcpPrecedence(KelMediaConnection *mc, KelInt precedence);
inline void KelMediaConnectionSetRtpReceiveBufferSize(KelMediaConnection *mc, KelUint32 size) {
    mc->rtpReceiveBufferSize = size;
}
inline KelUint32 KelMediaConnectionGetRtpReceiveBufferSize(const KelMediaConnection *mc) {
    return mc->rtpReceiveBufferSize;
}
KelUint32 KelMediaConnectionGetDefaultSampleRate(KelMediaConnection *mc);
KelBool KelMediaConnectionSetDefaultSampleRate(KelMediaConnection *mc, KelUint32 rate);
KelUint32 KelMediaConnectionGetLocalMemberSampleRate(KelMediaConnection *mc, KelUint32 ssrc);
KelBool KelMediaConnectionSetLocalMemberSampleRate(KelMediaConnection *mc, KelUint32 ssrc, KelUint32 rate);
KelUint32 KelMediaConnectionGetRemoteMemberSampleRate(KelMediaConnection *mc, KelUint32 ssrc);
KelBool KelMediaConnectionSetRemoteMemberSampleRate(KelMediaConnection *mc, KelUint32 ssrc, KelUint32 rate);
KelBool KelMediaConnectionSetLocalMemberSdesItem(KelMediaConnection *mc, KelUint32 ssrc, KelUint item,
                                                 const char *text);
KelBool KelMediaConnectionGetLocalMemberSdesItem(KelMediaConnection *mc, KelUint32 ssrc, KelUint item,
                                                 KelString *text);
KelBool KelMediaConnectionGetRemoteMemberCname(KelMediaConnection *mc, KelUint32 ssrc, KelString *cname);
KelBool KelMediaConnectionAssociateTimestamp(KelMediaConnection *mc, KelUint32 ssrc, KelUint32 rtpTimestamp,
                                             KelUint64 time);

KelBool KelMediaConnectionGetRtpReceiveAddresses(KelMediaConnection *mc, KelVector_KelTransportAddress *addresses);
KelBool KelMediaConnectionGetRtcpReceiveAddresses(KelMediaConnection *mc, KelVector_KelTransportAddress *addresses);
KelBool KelMediaConnectionGetRtpDestinations(KelMediaConnection *mc, KelVector_KelTransportAddress *addresses);
// Construct *address (a copy).
KelBool KelMediaConnectionGetActiveRtpDestination(KelMediaConnection *mc, KelTransportAddress *address);
KelBool KelMediaConnectionGetActiveRtcpDestination(KelMediaConnection *mc, KelTransportAddress *address);
KelBool KelMediaConnectionGetActiveRtpReceiveAddress(KelMediaConnection *mc, KelTransportAddress *address);
KelBool KelMediaConnectionGetActiveRtcpReceiveAddress(KelMediaConnection *mc, KelTransportAddress *address);
// The cached text of the selected remote RTP address; "unknown" (not cached)
// while there is none.
const char *KelMediaConnectionGetActiveRtpDestinationAsStr(KelMediaConnection *mc);

KelBool KelMediaConnectionUpdateLocalIceState(KelMediaConnection *mc);
KelBool KelMediaConnectionGetLocalUsername(KelMediaConnection *mc, const char **username, const char **password,
                                           KelBool *lite);
KelBool KelMediaConnectionUpdateConnection_(KelMediaConnection *mc);

KelUint32 KelMediaConnectionGetSendBitRate(KelMediaConnection *mc);
KelUint32 KelMediaConnectionGetRecvBitRate(KelMediaConnection *mc);
inline KelUint32 KelMediaConnectionGetRtt(const KelMediaConnection *mc) { return mc->roundTripTime; }
inline void KelMediaConnectionSetRtt(KelMediaConnection *mc, KelUint32 rtt) { mc->roundTripTime = rtt; }
void KelMediaConnectionGetStats(KelMediaConnection *mc, KelMediaConnectionStats *stats);
void KelMediaConnectionClearStats(KelMediaConnection *mc);

inline KelRtpSession *KelMediaConnectionGetRtpSession(KelMediaConnection *mc) { return &mc->rtpSession; }
inline KelRtpSession *KelMediaConnectionGetRtpSession_(KelMediaConnection *mc) { return &mc->rtpSession; }
KelRtpCryptoSession *KelMediaConnectionGetRtpCryptoSession(KelMediaConnection *mc);
// Copies into *out (constructed here); false when the copy fails or, for the
// remote one, before the first connect.
KelBool KelMediaConnectionGetLocalConnection(KelMediaConnection *mc, KelConnection *out);
KelBool KelMediaConnectionGetRemoteConnection(KelMediaConnection *mc, KelConnection *out);
inline KelProfile KelMediaConnectionGetProfile(const KelMediaConnection *mc) {
    return KelConnectionGetProfile(&mc->localConnection);
}
KelProfile KelMediaConnectionGetProfile_(const KelMediaConnection *mc);
inline KelSourceType KelMediaConnectionGetSourceType(const KelMediaConnection *mc) {
    return KelConnectionGetSourceType(&mc->localConnection);
}
const char *KelMediaConnectionGetSourceTypeCStr(const KelMediaConnection *mc);
inline void *KelMediaConnectionGetUserData(const KelMediaConnection *mc) { return mc->userData; }
inline KelAllocator *KelMediaConnectionGetAllocator(const KelMediaConnection *mc) { return mc->allocator; }

#endif
