// KelRtpSession: the RTP and RTCP traffic of one media connection. It is an
// RTCP session (its first member, so a session pointer is also a
// KelRtcpSession pointer for every member, report and feedback operation)
// extended with the sockets and connections of one RTP/RTCP pair over UDP or
// over a byte stream with RFC 4571 framing, an optional crypto session from a
// crypto factory, the receive path that unprotects, parses and accounts each
// packet, and the callbacks to its owner.
//
// Threads and locks: one recursive mutex, shared with the RTCP session, is
// held across protection, sending and the send log, and across unprotection
// and parsing on receipt; the RTP-received and RTCP-received callbacks and
// set-destination-complete run without it, the network-error callback with
// it. Socket callbacks arrive on the socket/timer loop threads; sends may
// come from any thread.
//
// Given an ICE multimedia session, the sockets are replaced by one ICE media
// stream of two components (1 carries RTP, 2 carries RTCP): Start gathers
// candidates, SetDestinations (after SetRemoteIceState) starts the checks
// once, and RTCP starts when they succeed.
#ifndef KEL_RTP_KELRTPSESSION_H
#define KEL_RTP_KELRTPSESSION_H

#include <atomic>

#include "Kel/Ice/KelIceMediaStream.h"
#include "Kel/Os/KelAllocator.h"
#include "Kel/Os/KelDataBuffer.h"
#include "Kel/Os/KelMutex.h"
#include "Kel/Os/KelTime.h"
#include "Kel/Os/KelTimer.h"
#include "Kel/Rtp/KelNackTracker.h"
#include "Kel/Rtp/KelRateTracker.h"
#include "Kel/Rtp/KelRtcpSession.h"
#include "Kel/Rtp/KelRtpCrypto.h"
#include "Kel/Rtp/KelRtpHeader.h"
#include "Kel/Signaling/KelConnection.h"
#include "Kel/Transport/KelRtpStreamFramer.h"
#include "Kel/Transport/KelTransport.h"
#include "Kel/Transport/KelTransportAddress.h"

struct KelRtpSession;
struct KelIceMultimediaSession;

using KelRtpSessionRtpReceivedFunc = void (*)(KelRtpSession *session, KelRtpHeader *header, KelDataBuffer *payload,
                                              KelBool rtcpResult, const KelTransportPacketInfo *info);
using KelRtpSessionRtcpReceivedFunc = void (*)(KelRtpSession *session, KelRtcpSubpacket *subpacket);
using KelRtpSessionNetworkErrorFunc = void (*)(KelRtpSession *session, KelInt status, KelBool rtcp, KelBool flag);
using KelRtpSessionFeedbackAbandonedFunc = void (*)(KelRtpSession *session, KelUint32 ssrc);
using KelRtpSessionStartupProgressFunc = void (*)(KelRtpSession *session, KelBool flag);
using KelRtpSessionSetDestinationCompleteFunc = void (*)(KelRtpSession *session, KelBool success);

// The socket status every failed send reports ("Miscellaneous error").
inline constexpr KelInt kelRtpSessionSendFailedStatus = 28;

// The receiver the session's sockets call, with the way back to the session.
struct KelRtpSessionReceiver {
    KelTransportReceiver base;  // first
    KelRtpSession *session;
};

struct KelRtpSessionTemplate {
    KelUint32 rtcpVariant;
    KelRtpSessionRtpReceivedFunc rtpReceived;
    KelRtpSessionRtcpReceivedFunc rtcpReceived;
    KelRtpSessionNetworkErrorFunc networkError;
    KelRtpSessionStartupProgressFunc startupProgress;
    KelRtpSessionSetDestinationCompleteFunc setDestinationComplete;
    KelTimerManager *timerManager;
    KelTime minimumRtcpInterval;
    KelUint32 defaultClockRate;
    KelRtpCryptoFactory *cryptoFactory;
    KelAllocator *allocator;
};

KelRtpSessionTemplate *KelRtpSessionTemplateConstruct(
    KelRtpSessionTemplate *t, KelUint32 rtcpVariant, KelRtpSessionRtpReceivedFunc rtpReceived,
    KelRtpSessionRtcpReceivedFunc rtcpReceived, KelRtpSessionNetworkErrorFunc networkError,
    KelRtpSessionStartupProgressFunc startupProgress, KelRtpSessionSetDestinationCompleteFunc setDestinationComplete,
    KelTimerManager *timerManager, KelTime minimumRtcpInterval, KelUint32 defaultClockRate,
    KelRtpCryptoFactory *cryptoFactory, KelAllocator *allocator);
void KelRtpSessionTemplateDestruct(KelRtpSessionTemplate *t);

struct KelRtpSession {
    KelRtcpSession rtcp;  // first
    KelMutex mutex;
    KelRtpHeader receiveHeader;
    KelBool started;
    KelBool ice;
    KelTransport *transport;
    KelTransportSocket *rtpSocket;
    KelTransportSocket *rtcpSocket;
    KelTransportConnection *rtpConnection;
    KelTransportConnection *rtcpConnection;
    KelRtpStreamFramer rtpFramer;
    KelRtpStreamFramer rtcpFramer;
    KelRtpSessionReceiver receiver;
    KelBool framed;     // a byte stream: RFC 4571 framing
    KelBool connected;  // a peer connected to us
    KelDataBuffer *rtpReceiveBuffer;
    KelDataBuffer *rtcpReceiveBuffer;
    KelRtpSessionRtpReceivedFunc rtpReceived;
    KelRtpSessionRtcpReceivedFunc rtcpReceived;
    KelRtpSessionNetworkErrorFunc networkError;
    KelRtpSessionFeedbackAbandonedFunc feedbackAbandoned;
    KelRtpSessionStartupProgressFunc startupProgress;
    KelRtpSessionSetDestinationCompleteFunc setDestinationComplete;
    KelLatencyStats latency;
    KelRtpCryptoFactory *cryptoFactory;
    KelRtpCryptoSession *cryptoSession;
    KelConnection connection;
    KelRateTracker *receiveRateTracker;
    KelDataBuffer protectBuffer;  // what SRTP makes of a packet sent, kept for the next under the mutex
    // A datagram's block for RTP [0] and RTCP [1], kept for the next one
    // while nothing else holds it; taken through the busy flag.
    KelDataBuffer receiveBlock[2];
    std::atomic<KelBool> receiveBlockBusy[2];
    KelIceMediaStream *iceStream;      // over ICE only
    KelBool remoteIceStateSet;         // the peer's credentials were accepted
    KelBool iceCheckingStarted;        // checks run for the current destinations
    KelBool iceResult;                 // outcome of the last completed check run
    KelAllocator *allocator;
    void *userData;
};

// Null (nothing left) on failure.
KelRtpSession *KelRtpSessionConstructFull(
    KelRtpSession *s, KelUint32 profile, KelUint32 rtcpVariant, KelRtpSessionRtpReceivedFunc rtpReceived,
    KelRtpSessionRtcpReceivedFunc rtcpReceived, KelRtpSessionNetworkErrorFunc networkError,
    KelRtpSessionStartupProgressFunc startupProgress, KelRtpSessionSetDestinationCompleteFunc setDestinationComplete,
    KelTimerManager *timerManager, KelTime minimumInterval, KelUint32 defaultClockRate,
    KelRtpCryptoFactory *cryptoFactory, KelUint64 sessionBandwidth, KelVector_KelTransportAddress *rtpAddresses,
    KelVector_KelTransportAddress *rtcpAddresses, KelIceMultimediaSession *iceSession, const KelConnection *connection,
    KelRateTracker *receiveRateTracker, void *userData, KelAllocator *allocator);
KelRtpSession *KelRtpSessionConstruct(KelRtpSession *s, KelUint32 profile, const KelRtpSessionTemplate *t,
                                      KelUint64 sessionBandwidth, KelVector_KelTransportAddress *rtpAddresses,
                                      KelVector_KelTransportAddress *rtcpAddresses,
                                      KelIceMultimediaSession *iceSession, const KelConnection *connection,
                                      KelRateTracker *receiveRateTracker, void *userData);
void KelRtpSessionDestruct(KelRtpSession *s);

KelBool KelRtpSessionStart(KelRtpSession *s, const KelConnection *connection);
void KelRtpSessionStop(KelRtpSession *s, const char *reason);
KelBool KelRtpSessionSetDestinations(KelRtpSession *s, KelVector_KelTransportAddress *rtpDestinations,
                                     KelVector_KelTransportAddress *rtcpDestinations, const KelConnection *peer,
                                     KelBool *ready);

// The header's encoded length must not exceed 76 bytes.
KelBool KelRtpSessionSendRtp(KelRtpSession *s, const KelRtpHeader *header, const KelUint8 *payload,
                             KelSizeT payloadLength, KelTime sampleTime);
KelBool KelRtpSessionSendRawRtcp(KelRtpSession *s, const KelUint8 *bytes, KelSizeT length);

// The local address of the RTP or RTCP socket.
KelBool KelRtpSessionGetActiveRtpReceiveAddress(KelRtpSession *s, KelTransportAddress *address);
KelBool KelRtpSessionGetActiveRtcpReceiveAddress(KelRtpSession *s, KelTransportAddress *address);
// The remote address of the RTP or RTCP connection.
KelBool KelRtpSessionGetActiveRtpDestination(KelRtpSession *s, KelTransportAddress *address);
KelBool KelRtpSessionGetActiveRtcpDestination(KelRtpSession *s, KelTransportAddress *address);

KelBool KelRtpSessionSetRtpCryptoFactory(KelRtpSession *s, KelRtpCryptoFactory *factory);
KelRtpCryptoFactory *KelRtpSessionGetRtpCryptoFactory(KelRtpSession *s);
KelRtpCryptoSession *KelRtpSessionGetRtpCryptoSession(KelRtpSession *s);

KelInt64 KelRtpSessionGetAvgLatency(KelRtpSession *s);
KelInt64 KelRtpSessionGetMaxLatency(KelRtpSession *s);
void KelRtpSessionClearLatencyStats(KelRtpSession *s);
// The smoothed round trip to that remote source; KEL_TIME_INFINITE when unknown.
KelTime KelRtpSessionGetReceiverRoundTripTime(KelRtpSession *s, KelUint32 ssrc);
KelBool KelRtpSessionSetFeedbackAbandonedCallback(KelRtpSession *s, KelRtpSessionFeedbackAbandonedFunc callback);
inline KelRtcpSession *KelRtpSessionGetRtcpSession(KelRtpSession *s) { return &s->rtcp; }
inline void *KelRtpSessionGetUserData(const KelRtpSession *s) { return s->userData; }
inline KelBool KelRtpSessionIsIceEnabled(const KelRtpSession *s) { return s->ice; }
inline KelIceMediaStream *KelRtpSessionGetIceMediaStream(KelRtpSession *s) { return s->iceStream; }

// False without ICE. The texts stay valid until the ICE session is reset.
KelBool KelRtpSessionSetRemoteIceState(KelRtpSession *s, const char *usernameFragment, const char *password,
                                       KelBool lite);
KelBool KelRtpSessionGetLocalIceState(KelRtpSession *s, const char **usernameFragment, const char **password,
                                      KelBool *lite);
KelBool KelRtpSessionGetRemoteIceState(KelRtpSession *s, const char **usernameFragment, const char **password,
                                       KelBool *lite);
// The local (receive) or remote (destination) addresses of the RTP or RTCP
// component; over ICE the candidates (validOnly: only those in a valid pair).
KelBool KelRtpSessionGetRtpReceiveAddresses(KelRtpSession *s, KelVector_KelTransportAddress *addresses,
                                            KelBool validOnly);
KelBool KelRtpSessionGetRtcpReceiveAddresses(KelRtpSession *s, KelVector_KelTransportAddress *addresses,
                                             KelBool validOnly);
KelBool KelRtpSessionGetRtpDestinations(KelRtpSession *s, KelVector_KelTransportAddress *addresses);
KelBool KelRtpSessionGetRtcpDestinations(KelRtpSession *s, KelVector_KelTransportAddress *addresses);


// Socket options of the RTP or RTCP socket, falling back to its connection
// (over ICE, the component's). Setting RTP precedence -1 changes nothing.
KelBool KelRtpSessionSetRtpSendBufferSize(KelRtpSession *s, KelInt size);
KelBool KelRtpSessionSetRtcpSendBufferSize(KelRtpSession *s, KelInt size);
KelBool KelRtpSessionSetRtpReceiveBufferSize(KelRtpSession *s, KelInt size);
KelBool KelRtpSessionSetRtcpReceiveBufferSize(KelRtpSession *s, KelInt size);
KelBool KelRtpSessionGetRtpSendBufferSize(KelRtpSession *s, KelInt *size);
KelBool KelRtpSessionGetRtcpSendBufferSize(KelRtpSession *s, KelInt *size);
KelBool KelRtpSessionGetRtpReceiveBufferSize(KelRtpSession *s, KelInt *size);
KelBool KelRtpSessionGetRtcpReceiveBufferSize(KelRtpSession *s, KelInt *size);
KelBool KelRtpSessionSetRtpPrecedence(KelRtpSession *s, KelInt precedence);
KelBool KelRtpSessionSetRtcpPrecedence(KelRtpSession *s, KelInt precedence);
KelBool KelRtpSessionGetRtpPrecedence(KelRtpSession *s, KelInt *precedence);
KelBool KelRtpSessionGetRtcpPrecedence(KelRtpSession *s, KelInt *precedence);
// No distribution is kept: true, nothing filled.
KelBool KelRtpSessionGetLatencyDistribution(KelRtpSession *s, KelVector<KelInt64> *distribution);

// Members, reports and feedback of the session's RTCP session, unchanged.
inline KelUint64 KelRtpSessionGetRtcpBandwidth(KelRtpSession *s) {
    return KelRtcpSessionGetSessionBandwidth(&s->rtcp);
}
inline KelBool KelRtpSessionSetRtcpBandwidth(KelRtpSession *s, KelUint64 bitsPerSecond) {
    return KelRtcpSessionSetSessionBandwidth(&s->rtcp, bitsPerSecond);
}
inline KelBool KelRtpSessionGetLocalReceiver(KelRtpSession *s, KelUint32 *ssrc) {
    return KelRtcpSessionGetLocalReceiver(&s->rtcp, ssrc);
}
inline KelBool KelRtpSessionSetLocalReceiver(KelRtpSession *s, KelUint32 ssrc) {
    return KelRtcpSessionSetLocalReceiver(&s->rtcp, ssrc);
}
inline KelSizeT KelRtpSessionGetLocalMemberCount(KelRtpSession *s) {
    return KelRtcpSessionGetLocalMemberCount(&s->rtcp);
}
inline KelUint32 KelRtpSessionGetDefaultSampleRate(KelRtpSession *s) {
    return KelRtcpSessionGetDefaultSampleRate(&s->rtcp);
}
inline KelBool KelRtpSessionSetDefaultSampleRate(KelRtpSession *s, KelUint32 rate) {
    return KelRtcpSessionSetDefaultSampleRate(&s->rtcp, rate);
}
inline KelUint32 KelRtpSessionGetLocalMemberSampleRate(KelRtpSession *s, KelUint32 ssrc) {
    return KelRtcpSessionGetLocalMemberSampleRate(&s->rtcp, ssrc);
}
inline KelUint32 KelRtpSessionGetRemoteMemberSampleRate(KelRtpSession *s, KelUint32 ssrc) {
    return KelRtcpSessionGetRemoteMemberSampleRate(&s->rtcp, ssrc);
}
inline KelBool KelRtpSessionSetLocalMemberSampleRate(KelRtpSession *s, KelUint32 ssrc, KelUint32 rate) {
    return KelRtcpSessionSetLocalMemberSampleRate(&s->rtcp, ssrc, rate);
}
inline KelBool KelRtpSessionSetRemoteMemberSampleRate(KelRtpSession *s, KelUint32 ssrc, KelUint32 rate) {
    return KelRtcpSessionSetRemoteMemberSampleRate(&s->rtcp, ssrc, rate);
}
inline KelBool KelRtpSessionSetLocalMemberSdesItem(KelRtpSession *s, KelUint32 ssrc, KelUint type, const char *text) {
    return KelRtcpSessionSetLocalMemberSdesItem(&s->rtcp, ssrc, type, text);
}
inline KelBool KelRtpSessionGetLocalMemberSdesItem(KelRtpSession *s, KelUint32 ssrc, KelUint type, KelString *out) {
    return KelRtcpSessionGetLocalMemberSdesItem(&s->rtcp, ssrc, type, out);
}
inline KelBool KelRtpSessionGetRemoteMemberCname(KelRtpSession *s, KelUint32 ssrc, KelString *out) {
    return KelRtcpSessionGetRemoteMemberCname(&s->rtcp, ssrc, out);
}
inline KelBool KelRtpSessionSetLocalMemberProfileSpecificExt(KelRtpSession *s, KelUint32 ssrc, const KelString *bytes, KelBool append) {
    return KelRtcpSessionSetLocalMemberProfileSpecificExt(&s->rtcp, ssrc, bytes, append);
}
inline KelBool KelRtpSessionSetLocalMemberProfileSpecificExtCStrLen(KelRtpSession *s, KelUint32 ssrc, const char *bytes, KelSizeT length, KelBool append) {
    return KelRtcpSessionSetLocalMemberProfileSpecificExtCStrLen(&s->rtcp, ssrc, bytes, length, append);
}
inline KelBool KelRtpSessionAssociateTimestamp(KelRtpSession *s, KelUint32 ssrc, KelUint32 rtpTimestamp, KelUint64 ntpTimestamp) {
    return KelRtcpSessionAssociateTimestamp(&s->rtcp, ssrc, rtpTimestamp, ntpTimestamp);
}
inline KelBool KelRtpSessionSendByeForMember(KelRtpSession *s, KelUint32 ssrc, const char *reason) {
    return KelRtcpSessionSendByeForMember(&s->rtcp, ssrc, reason);
}
inline KelBool KelRtpSessionSendByeForAllMembers(KelRtpSession *s, const char *reason) {
    return KelRtcpSessionSendByeForAllMembers(&s->rtcp, reason);
}
inline KelBool KelRtpSessionSendFeedback(KelRtpSession *s, const KelRtcpSubpacket *subpacket) {
    return KelRtcpSessionSendFeedback(&s->rtcp, subpacket);
}
inline KelBool KelRtpSessionSendAbaFeedback(KelRtpSession *s, KelUint32 timestamp, KelUint32 delay, KelUint32 dataRate, KelUint32 lossRate, KelUint32 abaDataRate, KelInt32 averageDelayDifference, KelUint32 averageArrivalDifference) {
    return KelRtcpSessionSendAbaFeedback(&s->rtcp, timestamp, delay, dataRate, lossRate, abaDataRate, averageDelayDifference, averageArrivalDifference);
}
inline KelBool KelRtpSessionSendOldAbaFeedback(KelRtpSession *s, KelUint32 timestamp, KelUint32 delay, KelUint32 dataRate, KelUint32 lossRate, KelUint32 abaDataRate) {
    return KelRtcpSessionSendOldAbaFeedback(&s->rtcp, timestamp, delay, dataRate, lossRate, abaDataRate);
}
inline KelBool KelRtpSessionSendAvailableLinkBitrate(KelRtpSession *s, KelUint32 bitRate) {
    return KelRtcpSessionSendAvailableLinkBitrate(&s->rtcp, bitRate);
}
inline KelBool KelRtpSessionSendFir(KelRtpSession *s, KelUint32 ssrc) {
    return KelRtcpSessionSendFir(&s->rtcp, ssrc);
}
inline KelBool KelRtpSessionIsSendingFir(KelRtpSession *s, KelUint32 ssrc) {
    return KelRtcpSessionIsSendingFir(&s->rtcp, ssrc);
}
inline KelBool KelRtpSessionClearFir(KelRtpSession *s, KelUint32 ssrc) {
    return KelRtcpSessionClearFir(&s->rtcp, ssrc);
}
inline KelBool KelRtpSessionSendNacksForSource(KelRtpSession *s, KelUint32 ssrc, KelUint32 windowSize) {
    return KelRtcpSessionSendNacksForSource(&s->rtcp, ssrc, windowSize);
}
inline KelBool KelRtpSessionSendNack(KelRtpSession *s, KelUint32 ssrc, KelUint16 seq) {
    return KelRtcpSessionSendNack(&s->rtcp, ssrc, seq);
}
inline KelBool KelRtpSessionIsSendingNack(KelRtpSession *s, KelUint32 ssrc, KelUint16 seq) {
    return KelRtcpSessionIsSendingNack(&s->rtcp, ssrc, seq);
}
inline KelBool KelRtpSessionClearNack(KelRtpSession *s, KelUint32 ssrc, KelUint16 seq) {
    return KelRtcpSessionClearNack(&s->rtcp, ssrc, seq);
}
inline KelBool KelRtpSessionClearNacks(KelRtpSession *s, KelUint32 ssrc, KelUint16 first, KelUint16 end) {
    return KelRtcpSessionClearNacks(&s->rtcp, ssrc, first, end);
}
inline KelBool KelRtpSessionClearNacksBefore(KelRtpSession *s, KelUint32 ssrc, KelUint16 seq) {
    return KelRtcpSessionClearNacksBefore(&s->rtcp, ssrc, seq);
}
inline KelUint32 KelRtpSessionGetNacksTransmitted(KelRtpSession *s, KelUint32 ssrc) {
    return KelRtcpSessionGetNacksTransmitted(&s->rtcp, ssrc);
}
inline KelUint32 KelRtpSessionGetLossFraction(KelRtpSession *s, KelUint32 ssrc) {
    return KelRtcpSessionGetLossFraction(&s->rtcp, ssrc);
}
inline KelBool KelRtpSessionClearRemoteSource(KelRtpSession *s, KelUint32 ssrc) {
    return KelRtcpSessionClearRemoteSource(&s->rtcp, ssrc);
}

#endif
