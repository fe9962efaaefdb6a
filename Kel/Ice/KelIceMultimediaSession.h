// The ICE multimedia session: what every ICE media stream of one call
// shares. It holds the local credentials and tie-breaker, the offer/answer
// role, the STUN server addresses, a copy of the configuration, the three
// timing values (Ta, keepalive interval, clean-up waiting time), the pacing
// timer (Timer A, one tick of Ta to one stream at a time, round robin), the
// counter of learned peer-reflexive remote candidates, and the recursive
// mutex that guards the session and every ICE record of its streams.
//
// Threads: the pacing timer runs on the timer manager's thread and calls a
// stream's tick without the mutex; the streams take it themselves. Streams
// are owned by their RTP sessions and must be destroyed before the session.
#ifndef KEL_ICE_KELICEMULTIMEDIASESSION_H
#define KEL_ICE_KELICEMULTIMEDIASESSION_H

#include <mutex>

#include "Kel/Ice/KelIceConfiguration.h"
#include "Kel/Os/KelAllocator.h"
#include "Kel/Os/KelCallbackGuard.h"
#include "Kel/Os/KelTime.h"
#include "Kel/Os/KelTimer.h"
#include "Kel/Transport/KelSocketAddress.h"
#include "Kel/Transport/KelTransportAddress.h"
#include "Kel/Utils/KelString.h"
#include "Kel/Utils/KelVector.h"

struct KelIceMediaStream;
using KelIceMediaStreamPtr = KelIceMediaStream *;

inline constexpr KelTime kelIceDefaultStartTimeInterval = 20000000;        // Ta, 20 ms
inline constexpr KelTime kelIceDefaultKeepaliveTimeInterval = 15000000000;  // 15 s
inline constexpr KelTime kelIceDefaultCleanupWaitingTime = 10000000000;     // 10 s

struct KelIceMultimediaSession {
    std::recursive_mutex mutex;
    KelCallbackGuard cbGuard;  // the callback of timerA
    KelString localUsernameFragment;  // 4 characters, 24 random bits
    KelString localPassword;          // 22 characters, 128 random bits
    KelUint64 tieBreaker;
    KelTime startTimeInterval;
    KelTimer timerA;
    KelTime keepaliveTimeInterval;
    KelTime cleanupWaitingTime;
    KelVector<KelIceMediaStreamPtr> mediaStreams;  // slot = streamIdx; removed streams leave null
    KelUint32 streamCount;
    KelUint32 streamTimerACount;
    KelUint32 streamTimerAIdx;
    KelUint32 peerReflexiveCounter;
    KelIceConfiguration configuration;
    KelVector<KelSocketAddress> v4StunServers;
    KelVector<KelSocketAddress> v6StunServers;
    KelBool haveV4StunServer;
    KelBool haveV6StunServer;
    KelBool offerer;
    KelBool haveOfferer;
    KelTimerManager *timerManager;
    KelAllocator *allocator;
};

KelIceMultimediaSession *KelIceMultimediaSessionConstruct(KelIceMultimediaSession *session,
                                                          KelTimerManager *timerManager, KelAllocator *allocator);
void KelIceMultimediaSessionDestruct(KelIceMultimediaSession *session);
// New credentials and tie-breaker, role unknown again; only while no stream
// gathers or checks. False keeps the old credentials.
KelBool KelIceMultimediaSessionReset(KelIceMultimediaSession *session);
inline KelAllocator *KelIceMultimediaSessionGetAllocator(KelIceMultimediaSession *session) {
    return session->allocator;
}
// Resolves host (blocking) for IPv4 and IPv6; port 0 means 3478. False when
// already set or when neither family resolved.
KelBool KelIceMultimediaSessionSetStunServer(KelIceMultimediaSession *session, const char *host, KelUint16 port);
KelBool KelIceMultimediaSessionSetConfiguration(KelIceMultimediaSession *session, const KelIceConfiguration *config);
KelBool KelIceMultimediaSessionSetOfferer(KelIceMultimediaSession *session, KelBool offerer);
KelBool KelIceMultimediaSessionSetStartTimeInterval(KelIceMultimediaSession *session, KelTime interval);
KelBool KelIceMultimediaSessionSetKeepaliveTimeInterval(KelIceMultimediaSession *session, KelTime interval);
KelBool KelIceMultimediaSessionSetCleanupWaitingTime(KelIceMultimediaSession *session, KelTime interval);

// Called by the streams.
KelBool KelIceMultimediaSessionAddMediaStream(KelIceMultimediaSession *session, KelIceMediaStream *stream);
void KelIceMultimediaSessionRemoveMediaStream(KelIceMultimediaSession *session, KelIceMediaStream *stream);
void KelIceMultimediaSessionWantAddressGatheringTimer(KelIceMultimediaSession *session, KelIceMediaStream *stream,
                                                      KelBool want);
void KelIceMultimediaSessionWantConnectivityCheckingTimer(KelIceMultimediaSession *session,
                                                          KelIceMediaStream *stream, KelBool want);
void KelIceMultimediaSessionWantCheckFoundation(KelIceMultimediaSession *session, KelIceMediaStream *stream,
                                                KelBool want);
KelBool KelIceMultimediaSessionStreamIsFirstWithCheckFoundation(KelIceMultimediaSession *session,
                                                                KelIceMediaStream *stream, const KelString *local,
                                                                const KelString *remote);
void KelIceMultimediaSessionUnfreezeCheckFoundation(KelIceMultimediaSession *session, KelIceMediaStream *stream,
                                                    const KelString *local, const KelString *remote);
KelBool KelIceMultimediaSessionGetAddressIndex(KelIceMultimediaSession *session, const KelTransportAddress *address,
                                               KelUint32 *index);
void KelIceMultimediaSessionCompareSelectedFoundations(KelIceMultimediaSession *session, KelIceMediaStream *stream);

// Blocking drivers: start gathering (or checking) on every registered stream
// and wait until each has reported completion; true when all succeeded. A
// time-out (KEL_TIME_INFINITE for none) stops the streams' phase, which makes
// them report. Never on a thread the streams need to finish (their socket or
// timer loop). False at once without streams or when a start fails (the
// streams started before are stopped).
KelBool KelIceMultimediaSessionDoAddressGathering(KelIceMultimediaSession *session, KelTime timeout);
KelBool KelIceMultimediaSessionDoConnectivityChecking(KelIceMultimediaSession *session, KelTime timeout);

// Base64 text of ceil(bits / 6) characters from the secure random source.
KelBool KelIceStringConstructRandom_(KelString *string, KelUint32 bits, KelAllocator *allocator);

#endif
