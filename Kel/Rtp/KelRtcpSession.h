// KelRtcpSession: the RTCP half of one RTP session. It keeps the local and
// remote member tables, learns from every RTP packet sent and received, sends
// regular compound packets (SR or RR, SDES, queued feedback) on a randomised
// grid of feedback-interval steps, sends BYE when local sources leave, parses
// received RTCP and updates members and round-trip times from it.
//
// In the AVPF profile it also sends feedback between regular packets: queued
// subpackets, FIR requests and generic NACKs leave in an early feedback
// packet (RR, CNAME-only SDES, feedback) from the feedback timer, or ride at
// the end of the next regular packet.
//
// Threads and locks: the owner's recursive mutex guards everything; every
// public operation and both timer callbacks take it. The send, local-source-
// removed and remote-source-removed callbacks run with it held; the
// subpacket and feedback-abandoned callbacks run after it is released.
// Destruct, StopRtcp and bandwidth changes stop the timers after unlocking,
// so they must not be called with the mutex held by another frame of the same
// thread while a timer callback waits for it on another thread.
#ifndef KEL_RTP_KELRTCPSESSION_H
#define KEL_RTP_KELRTCPSESSION_H

#include "Kel/Os/KelAllocator.h"
#include "Kel/Os/KelMutex.h"
#include "Kel/Os/KelTime.h"
#include "Kel/Os/KelTimer.h"
#include "Kel/Rtp/KelRtcpMemberData.h"
#include "Kel/Rtp/KelRtcpPacket.h"
#include "Kel/Rtp/KelRtpHeader.h"
#include "Kel/Utils/KelPseudoRandom.h"
#include "Kel/Utils/KelString.h"
#include "Kel/Utils/KelUnordered.h"

KEL_UNORDERED_INSTANCE(KelRtpSourceId, KelRtcpLocalMember);
KEL_UNORDERED_INSTANCE(KelRtpSourceId, KelRtcpRemoteMember);

enum : KelUint32 {
    KEL_RTCP_SESSION_AVP = 1,
    KEL_RTCP_SESSION_AVPF = 2,
};

struct KelRtcpSession;

// Remote members the session keeps at most: a source beyond them is not
// tracked (its packets still pass) until members time out, so a flood of
// made-up sources cannot grow the table without end. The first refusal is
// logged once for the session.
inline constexpr KelSizeT kelRtcpMaxRemoteMembers = 1024;
// RFC 3550 6.3.5: at each regular report, a member heard from in neither RTP
// nor RTCP for this many deterministic reporting intervals is timed out (as a
// BYE would remove it), and a sender without RTP for the second number of
// intervals is a sender no more.
inline constexpr KelUint32 kelRtcpMemberTimeoutIntervals = 5;
inline constexpr KelUint32 kelRtcpSenderTimeoutIntervals = 2;

// One datagram to send.
using KelRtcpSessionSendFunc = void (*)(KelRtcpSession *session, const KelString *datagram);
// Every subpacket of every received compound packet, in order.
using KelRtcpSessionSubpacketFunc = void (*)(KelRtcpSession *session, KelRtcpSubpacket *subpacket);
// A source that left or whose feedback was given up.
using KelRtcpSessionSourceFunc = void (*)(KelRtcpSession *session, KelUint32 ssrc);

struct KelRtcpSession {
    KelMutex *mutex;
    KelRtcpSessionSendFunc send;
    KelRtcpSessionSubpacketFunc subpacketReceived;
    KelRtcpSessionSourceFunc feedbackAbandoned;
    KelRtcpSessionSourceFunc localSourceRemoved;
    KelRtcpSessionSourceFunc remoteSourceRemoved;
    KelTimerManager *timerManager;
    KelUint32 defaultSampleRate;
    void *userData;
    KelUint32 localReceiver;
    KelTimer regularTimer;
    KelTimer feedbackTimer;
    KelUint64 sessionBandwidth;  // bits per second; 0 stops RTCP
    KelUint32 averageRtcpSizeTimes16;
    KelTime regularInterval;
    KelPseudoRandomGenerator random;
    KelTime previousRegularRtcp;
    KelTime nextRegularRtcp;
    KelTime lastFeedbackSlot;
    KelTime nextFeedbackRtcp;
    KelRtcpPacket buildPacket;
    KelRtcpPacket prefixPacket;  // RR and CNAME-only SDES before follow-on datagrams
    KelRtcpPacket receivePacket;
    KelString datagram;
    KelSizeT packetOverhead;
    KelVector_KelRtcpSubpacket pendingFeedback;
    KelUnordered_KelRtpSourceId__KelRtcpLocalMember localMembers;
    KelUnordered_KelRtpSourceId__KelRtcpRemoteMember remoteMembers;
    KelUint32 profile;
    KelBool started;
    KelBool localReceiverChosen;
    KelBool skipRegular;
    KelUint32 outstandingFir;
    KelUint32 outstandingNacks;
    KelBool remoteTableFullLogged;
    KelAllocator *allocator;
};

// Null (nothing to destruct) unless the variant is 1, the profile 1 or 2 and
// the sample rate not 0, or when memory runs out. RTCP is not started.
KelRtcpSession *KelRtcpSessionConstruct(KelRtcpSession *s, KelUint32 profile, KelUint32 variant,
                                        KelRtcpSessionSendFunc send, KelRtcpSessionSubpacketFunc subpacketReceived,
                                        KelRtcpSessionSourceFunc localSourceRemoved,
                                        KelRtcpSessionSourceFunc remoteSourceRemoved, KelTimerManager *timerManager,
                                        KelTime minimumReportInterval, KelUint32 defaultSampleRate,
                                        KelUint64 sessionBandwidth, void *userData, KelMutex *mutex,
                                        KelAllocator *allocator);
// Sends nothing.
void KelRtcpSessionDestruct(KelRtcpSession *s);

KelBool KelRtcpSessionStartRtcp(KelRtcpSession *s);
KelBool KelRtcpSessionStopRtcp(KelRtcpSession *s);
KelBool KelRtcpSessionSetSessionBandwidth(KelRtcpSession *s, KelUint64 bitsPerSecond);
KelUint64 KelRtcpSessionGetSessionBandwidth(KelRtcpSession *s);
KelSizeT KelRtcpSessionGetPacketOverhead(KelRtcpSession *s);
void KelRtcpSessionSetPacketOverhead(KelRtcpSession *s, KelSizeT bytes);
inline KelAllocator *KelRtcpSessionGetAllocator(const KelRtcpSession *s) { return s->allocator; }
inline void *KelRtcpSessionGetUserData(const KelRtcpSession *s) { return s->userData; }

// ---- hooks from the RTP session ----

void KelRtcpSessionRtpSent(KelRtcpSession *s, const KelRtpHeader *header, const KelUint8 *payload,
                           KelSizeT payloadLength, KelTime wallClockTime);
KelBool KelRtcpSessionRtpReceived(KelRtcpSession *s, const KelRtpHeader *header, const KelDataBuffer *payload);
void KelRtcpSessionRtcpReceived(KelRtcpSession *s, const KelUint8 *bytes, KelSizeT length);

// ---- members ----

KelUint32 KelRtcpSessionGetDefaultSampleRate(KelRtcpSession *s);
KelBool KelRtcpSessionSetDefaultSampleRate(KelRtcpSession *s, KelUint32 rate);
KelUint32 KelRtcpSessionGetLocalMemberSampleRate(KelRtcpSession *s, KelUint32 ssrc);
KelUint32 KelRtcpSessionGetRemoteMemberSampleRate(KelRtcpSession *s, KelUint32 ssrc);
KelBool KelRtcpSessionSetLocalMemberSampleRate(KelRtcpSession *s, KelUint32 ssrc, KelUint32 rate);
KelBool KelRtcpSessionSetRemoteMemberSampleRate(KelRtcpSession *s, KelUint32 ssrc, KelUint32 rate);
// Without locking, for callers that hold the mutex; null when absent.
KelRtcpLocalMember *KelRtcpSessionGetLocalMember(KelRtcpSession *s, KelUint32 ssrc);
KelRtcpRemoteMember *KelRtcpSessionGetRemoteMember(KelRtcpSession *s, KelUint32 ssrc);
KelBool KelRtcpSessionSetLocalMemberSdesItem(KelRtcpSession *s, KelUint32 ssrc, KelUint type, const char *text);
KelBool KelRtcpSessionGetLocalMemberSdesItem(KelRtcpSession *s, KelUint32 ssrc, KelUint type, KelString *out);
KelBool KelRtcpSessionGetRemoteMemberCname(KelRtcpSession *s, KelUint32 ssrc, KelString *out);
KelBool KelRtcpSessionSetLocalMemberProfileSpecificExt(KelRtcpSession *s, KelUint32 ssrc, const KelString *bytes,
                                                       KelBool append);
KelBool KelRtcpSessionSetLocalMemberProfileSpecificExtCStrLen(KelRtcpSession *s, KelUint32 ssrc, const char *bytes,
                                                              KelSizeT length, KelBool append);
KelBool KelRtcpSessionAssociateTimestamp(KelRtcpSession *s, KelUint32 ssrc, KelUint32 rtpTimestamp,
                                         KelUint64 ntpTimestamp);
KelBool KelRtcpSessionSetLocalReceiver(KelRtcpSession *s, KelUint32 ssrc);
KelBool KelRtcpSessionGetLocalReceiver(KelRtcpSession *s, KelUint32 *ssrc);
KelSizeT KelRtcpSessionGetLocalMemberCount(KelRtcpSession *s);
KelBool KelRtcpSessionClearRemoteSource(KelRtcpSession *s, KelUint32 ssrc);
KelBool KelRtcpSessionSendByeForMember(KelRtcpSession *s, KelUint32 ssrc, const char *reason);
KelBool KelRtcpSessionSendByeForAllMembers(KelRtcpSession *s, const char *reason);

// ---- feedback (the AVPF ones do nothing and return false in AVP) ----

KelBool KelRtcpSessionSendFeedback(KelRtcpSession *s, const KelRtcpSubpacket *subpacket);
KelBool KelRtcpSessionSendAbaFeedback(KelRtcpSession *s, KelUint32 timestamp, KelUint32 delay, KelUint32 dataRate,
                                      KelUint32 lossRate, KelUint32 abaDataRate, KelInt32 averageDelayDifference,
                                      KelUint32 averageArrivalDifference);
KelBool KelRtcpSessionSendOldAbaFeedback(KelRtcpSession *s, KelUint32 timestamp, KelUint32 delay, KelUint32 dataRate,
                                         KelUint32 lossRate, KelUint32 abaDataRate);
KelBool KelRtcpSessionSendAvailableLinkBitrate(KelRtcpSession *s, KelUint32 bitRate);
KelBool KelRtcpSessionSendFir(KelRtcpSession *s, KelUint32 ssrc);
KelBool KelRtcpSessionIsSendingFir(KelRtcpSession *s, KelUint32 ssrc);
KelBool KelRtcpSessionClearFir(KelRtcpSession *s, KelUint32 ssrc);
KelBool KelRtcpSessionSendNacksForSource(KelRtcpSession *s, KelUint32 ssrc, KelUint32 windowSize);
KelBool KelRtcpSessionSendNack(KelRtcpSession *s, KelUint32 ssrc, KelUint16 seq);
KelBool KelRtcpSessionIsSendingNack(KelRtcpSession *s, KelUint32 ssrc, KelUint16 seq);
KelBool KelRtcpSessionClearNack(KelRtcpSession *s, KelUint32 ssrc, KelUint16 seq);
KelBool KelRtcpSessionClearNacks(KelRtcpSession *s, KelUint32 ssrc, KelUint16 first, KelUint16 end);
KelBool KelRtcpSessionClearNacksBefore(KelRtcpSession *s, KelUint32 ssrc, KelUint16 seq);
KelUint32 KelRtcpSessionGetNacksTransmitted(KelRtcpSession *s, KelUint32 ssrc);
KelUint32 KelRtcpSessionGetLossFraction(KelRtcpSession *s, KelUint32 ssrc);
KelBool KelRtcpSessionSetFeedbackAbandonedCallback(KelRtcpSession *s, KelRtcpSessionSourceFunc callback);

#endif
