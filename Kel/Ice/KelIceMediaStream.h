// The ICE media stream (RFC 5245 with the TCP candidates of RFC 6544): the
// ICE state of one RTP session. It gathers host, server-reflexive and static
// mapping candidates for its components (1 RTP, 2 RTCP) from the local
// addresses it was given, takes the peer's credentials and candidates, forms
// and paces the check lists, answers the peer's checks, nominates as the
// controlling agent, keeps the selected pairs alive and carries the RTP
// session's packets over them.
//
// Every record below is owned by its stream and read or changed only with
// the session's recursive mutex held. Pointers between records are plain
// and non-owning; a list owns its elements. A closed candidate or check is
// first moved to its list's closed list and destroyed later outside the
// mutex, because destroying sockets and connections can block.
//
// Every message this agent sends carries FINGERPRINT (peers in RFC 5245 mode
// drop checks without it); received messages are accepted with or without.
// A component holds at most kelIceMaxChecksPerComponent checks and
// kelIceMaxRemoteCandidatesPerComponent remote candidates, so that a peer
// cannot make the agent allocate without end.
#ifndef KEL_ICE_KELICEMEDIASTREAM_H
#define KEL_ICE_KELICEMEDIASTREAM_H

#include "Kel/Ice/KelIceMultimediaSession.h"
#include "Kel/Os/KelCallbackGuard.h"
#include "Kel/Os/KelDataBuffer.h"
#include "Kel/Os/KelTimer.h"
#include "Kel/Stun/KelStunEndpoint.h"
#include "Kel/Transport/KelRtpStreamFramer.h"
#include "Kel/Transport/KelTransport.h"
#include "Kel/Transport/KelTransportAddress.h"
#include "Kel/Utils/KelString.h"
#include "Kel/Utils/KelVector.h"

// The pair limit RFC 5245 suggests for a check list.
inline constexpr KelUint32 kelIceMaxChecksPerComponent = 100;
inline constexpr KelUint32 kelIceMaxRemoteCandidatesPerComponent = 100;
// Requests kept while the peer's credentials are not yet known.
inline constexpr KelUint32 kelIceMaxPendingPerComponent = 100;

enum KelIceStunRequestType : KelUint32 {
    KEL_ICE_STUN_NoRequest = 0,
    KEL_ICE_STUN_BindingRequest = 1,     // server-reflexive gathering
    KEL_ICE_STUN_BindingKeepalive = 2,   // keepalive to the STUN server
    KEL_ICE_STUN_ConnectivityCheck = 3,
    KEL_ICE_STUN_Nomination = 4,         // check with USE-CANDIDATE
};

enum KelIceConnectionType : KelUint32 {
    KEL_ICE_CONNECTION_NoConnection = 0,
    KEL_ICE_CONNECTION_StunServerConnection = 1,
    KEL_ICE_CONNECTION_ConnectivityCheck = 2,
    KEL_ICE_CONNECTION_DefaultConnection = 3,  // peer without ICE
    KEL_ICE_CONNECTION_ClosedConnection = 4,
};

enum KelIceCheckState : KelUint32 {
    KEL_ICE_CHECK_InvalidState = 0,  // closed
    KEL_ICE_CHECK_Frozen = 1,
    KEL_ICE_CHECK_Waiting = 2,
    KEL_ICE_CHECK_Pending = 3,  // accepted stream connection; waits for the peer's request on it
    KEL_ICE_CHECK_InProgress = 4,
    KEL_ICE_CHECK_Confirmed = 5,
    KEL_ICE_CHECK_Failed = 6,
    KEL_ICE_CHECK_Selecting = 7,  // nomination outstanding
    KEL_ICE_CHECK_Selected = 8,
};

enum KelIceMediaStreamPhase : KelUint32 {
    KEL_ICE_MEDIA_STREAM_PHASE_Startup = 0,
    KEL_ICE_MEDIA_STREAM_PHASE_InProgress = 1,
    KEL_ICE_MEDIA_STREAM_PHASE_Completed = 2,
};

struct KelIceLocalCandidate;
struct KelIceRemoteCandidate;
struct KelIceCandidatePair;
struct KelIceValidPair;
struct KelIceComponent;

struct KelIceRequestInfo {
    KelIceStunRequestType type;
    KelDataBuffer transaction;  // the outstanding transaction's id; empty when none
    KelIceLocalCandidate *cand;
    KelIceCandidatePair *candPair;
};

struct KelIceConnectionInfo {
    KelIceConnectionType type;
    KelBool connected;
    KelCallbackGuard cbGuard;
    KelIceLocalCandidate *cand;
    KelIceCandidatePair *candPair;
};

struct KelIceLocalCandidate {
    KelUint32 componentNum;
    KelTransportAddress address;
    KelIceMediaStream *stream;
    // Host.
    KelTransportSocket *transportSocket;
    KelStunEndpoint *stunEndpoint;  // owned; null when none
    // Server-reflexive and static mapping; base also for peer-reflexive.
    KelIceLocalCandidate *base;
    KelStunConnection *stunServerConnection;
    KelIceRequestInfo requestInfo;
    KelIceConnectionInfo connectionInfo;
    KelTimer keepaliveTimer;
    KelBool doingKeepAlive;
    KelBool staticMapping;
    KelIceCandidatePair *candPair;  // peer-reflexive: the check that revealed it
    KelUint32 addressIndex;
    KelBool inProgress;
    KelBool fromDefaultAddress;
};

struct KelIceRemoteCandidate {
    KelUint32 componentNum;
    KelTransportAddress address;
    KelIceMediaStream *stream;
    KelBool discovered;  // learned peer-reflexive, not signalled
};

struct KelIceCandidatePair {
    KelUint64 priority;
    KelIceCheckState state;
    KelStunConnection *remotePeerConnection;
    KelRtpStreamFramer framer;
    KelTime checkTime;  // start of the outstanding check; its round trip once Confirmed
    KelIceLocalCandidate *localCandidate;  // a host candidate
    KelIceRemoteCandidate *remoteCandidate;
    KelIceValidPair *validPair;
    KelIceRequestInfo requestInfo;
    KelIceConnectionInfo connectionInfo;
    KelTimer keepaliveTimer;
    KelBool nominated;  // the peer's USE-CANDIDATE arrived
    KelBool sentSinceKeepalive;
    KelBool sentControlling;  // the role the outstanding check claimed
    KelIceComponent *component;
};

struct KelIceValidPair {
    KelUint64 priority;
    KelIceCandidatePair *basePair;
    KelIceLocalCandidate *localCandidate;
    KelIceRemoteCandidate *remoteCandidate;
};

struct KelIcePendingPair {
    KelIceLocalCandidate *localCandidate;
    KelTransportAddress address;
    KelDataBuffer remoteUsernameFragment;
    KelUint32 priority;
    KelBool useCandidate;
};

struct KelIceLocalCandidateList {
    KelVector<KelIceLocalCandidate *> candidates;
    KelVector<KelIceLocalCandidate *> closedCandidates;
    KelUint32 numCandidates;
    KelUint32 numCandidatesWaiting;
    KelUint32 numCandidatesInProgress;
    KelUint32 numCandidatesValid;
    KelIceLocalCandidate *defaultCandidate;
};

struct KelIceRemoteCandidateList {
    KelVector<KelIceRemoteCandidate *> candidates;
    KelVector<KelIceRemoteCandidate *> closedCandidates;
    KelIceRemoteCandidate *defaultCandidate;
};

struct KelIceCheckList {
    KelVector<KelIceCandidatePair *> checks;
    KelVector<KelIceCandidatePair *> closedChecks;
    KelUint32 numChecks;
    KelUint32 numChecksFrozen;
    KelUint32 numChecksWaiting;
    KelUint32 numChecksInProgress;
    KelUint32 numChecksConfirmed;
};

struct KelIceValidList {
    KelVector<KelIceValidPair *> checks;
    KelUint32 numChecks;
    KelUint32 numChecksConfirmed;
    KelUint32 numChecksSelecting;
    KelUint32 numChecksSelected;
};

struct KelIcePendingList {
    KelVector<KelIcePendingPair *> checks;
};

struct KelIceComponent {
    KelIceLocalCandidateList localCandidateList;
    KelIceRemoteCandidateList remoteCandidateList;
    KelIceCheckList checkList;
    KelIceValidList validList;
    KelIcePendingList pendingList;
    KelIceCandidatePair *selected;
    KelInt32 precedence;
    KelBool havePrecedence;
    KelBool unselectedClosed;
    KelUint32 componentNum;
    KelIceMediaStream *stream;
};

using KelIceMediaStreamPacketReceivedCallback = void (*)(KelIceMediaStream *stream, KelUint32 componentNum,
                                                         const KelUint8 *data, KelSizeT length,
                                                         const KelTransportPacketInfo *packetInfo);
using KelIceMediaStreamComponentClosedCallback = void (*)(KelIceMediaStream *stream, KelUint32 componentNum);
using KelIceMediaStreamGatheringProgressCallback = void (*)(KelIceMediaStream *stream, KelBool complete,
                                                            KelBool success, void *userData);
using KelIceMediaStreamCheckingCompleteCallback = void (*)(KelIceMediaStream *stream, KelBool success,
                                                           void *userData);

struct KelIceMediaStream {
    KelVector_KelTransportAddress localAddresses;
    KelVector<KelIceComponent *> components;  // component n is element n - 1
    KelString remoteUsernameFragment;
    KelString remotePassword;
    KelIceMultimediaSession *session;
    KelUint32 streamIdx;
    KelIceMediaStreamPacketReceivedCallback packetReceivedCallback;
    KelIceMediaStreamComponentClosedCallback componentClosedCallback;
    void *userData;
    KelIceMediaStreamPhase addressGatheringState;
    KelIceMediaStreamPhase connectivityCheckingState;
    KelIceMediaStreamGatheringProgressCallback gatheringProgressCallback;
    void *gatheringProgressUserData;
    KelIceMediaStreamCheckingCompleteCallback checkingCompleteCallback;
    void *checkingCompleteUserData;
    KelTimer streamTimer;  // nomination timer while checking, clean-up timer after
    KelBool controlling;
    KelBool haveRemoteIceState;
    KelBool remoteUsesIce;
    KelBool remoteLite;
    KelBool wantAddressGatheringTimer;
    KelBool wantConnectivityCheckingTimer;
    KelBool wantCheckFoundation;
    KelCallbackGuard cbGuard;
    KelAllocator *allocator;
};

// ---- life cycle ----
KelIceMediaStream *KelIceMediaStreamConstruct(KelIceMediaStream *stream, KelUint32 numComponents,
                                              KelIceMultimediaSession *session,
                                              const KelVector_KelTransportAddress *localAddresses,
                                              KelIceMediaStreamPacketReceivedCallback packetReceived,
                                              KelIceMediaStreamComponentClosedCallback componentClosed,
                                              void *userData, KelAllocator *allocator);
void KelIceMediaStreamDestruct(KelIceMediaStream *stream);
// Stops gathering, checks, keepalives and callbacks, and closes every
// connection to the peer, the selected ones included.
void KelIceMediaStreamStop(KelIceMediaStream *stream);
KelBool KelIceMediaStreamReset(KelIceMediaStream *stream);

// ---- getters and settings ----
inline KelAllocator *KelIceMediaStreamGetAllocator(KelIceMediaStream *stream) { return stream->allocator; }
KelUint32 KelIceMediaStreamGetComponents(KelIceMediaStream *stream);
KelBool KelIceMediaStreamIsControlling(KelIceMediaStream *stream);
inline void *KelIceMediaStreamGetUserData(KelIceMediaStream *stream) { return stream->userData; }
KelBool KelIceMediaStreamSetComponentPrecedence(KelIceMediaStream *stream, KelUint32 componentNum, KelInt32 precedence);
KelBool KelIceMediaStreamSetPrecedence(KelIceMediaStream *stream, KelInt32 precedence);
KelBool KelIceMediaStreamGetLocalAddresses(KelIceMediaStream *stream, KelUint32 componentNum,
                                           KelVector_KelTransportAddress *addresses, KelBool validOnly);
KelBool KelIceMediaStreamGetRemoteAddresses(KelIceMediaStream *stream, KelUint32 componentNum,
                                            KelVector_KelTransportAddress *addresses);
// Construct *address (a copy of the selected valid pair's candidate address).
KelBool KelIceMediaStreamGetSelectedLocalAddress(KelIceMediaStream *stream, KelUint32 componentNum,
                                                 KelTransportAddress *address);
KelBool KelIceMediaStreamGetSelectedRemoteAddress(KelIceMediaStream *stream, KelUint32 componentNum,
                                                  KelTransportAddress *address);
KelTransportSocket *KelIceMediaStreamGetSocket(KelIceMediaStream *stream, KelUint32 componentNum);
KelTransport *KelIceMediaStreamGetTransport(KelIceMediaStream *stream, KelUint32 componentNum);
KelTransportConnection *KelIceMediaStreamGetConnection(KelIceMediaStream *stream, KelUint32 componentNum);
// The texts stay valid until the session is reset.
KelBool KelIceMediaStreamGetLocalIceState(KelIceMediaStream *stream, const char **usernameFragment,
                                          const char **password, KelBool *lite);
KelBool KelIceMediaStreamGetRemoteIceState(KelIceMediaStream *stream, const char **usernameFragment,
                                           const char **password, KelBool *lite);
KelBool KelIceMediaStreamSetRemoteIceState(KelIceMediaStream *stream, const char *usernameFragment,
                                           const char *password, KelBool lite);
KelBool KelIceMediaStreamSetRemoteAddresses(KelIceMediaStream *stream, KelUint32 componentNum,
                                            const KelVector_KelTransportAddress *addresses);

// ---- gathering ----
KelBool KelIceMediaStreamStartAddressGathering(KelIceMediaStream *stream,
                                               KelIceMediaStreamGatheringProgressCallback callback, void *userData);
KelBool KelIceMediaStreamStopAddressGathering(KelIceMediaStream *stream);
void KelIceMediaStreamAddressGatheringTimer(KelIceMediaStream *stream);

// ---- checking ----
KelBool KelIceMediaStreamStartConnectivityChecking(KelIceMediaStream *stream,
                                                   KelIceMediaStreamCheckingCompleteCallback callback, void *userData);
KelBool KelIceMediaStreamStopConnectivityChecking(KelIceMediaStream *stream);
KelBool KelIceMediaStreamStopConnectivityCheckingNow(KelIceMediaStream *stream);
void KelIceMediaStreamConnectivityCheckingTimer(KelIceMediaStream *stream);
KelBool KelIceMediaStreamHasCheckFoundation(KelIceMediaStream *stream, const KelString *local, const KelString *remote);
void KelIceMediaStreamUnfreezeCheckFoundation(KelIceMediaStream *stream, const KelString *local,
                                              const KelString *remote);
// The index of a host candidate on the same interface address, or false with
// *index raised past the largest index the stream holds.
KelBool KelIceMediaStreamGetAddressIndex(KelIceMediaStream *stream, const KelTransportAddress *address,
                                         KelUint32 *index);

// ---- data path ----
KelBool KelIceMediaStreamSend(KelIceMediaStream *stream, KelUint32 componentNum, const void *data, KelSizeT length);
KelBool KelIceMediaStreamSendMsg(KelIceMediaStream *stream, KelUint32 componentNum, const KelBufferDescriptor *buffers,
                                 KelSizeT count);

// ---- used inside the module and by tests ----
// Priority of a candidate of the given type preference (126 host, 110
// peer-reflexive, 100 server-reflexive, 90 static mapping).
KelUint32 KelIceCalculateCandidatePriority(KelBool interfacePrimary, KelUint32 typePreference, KelBool connectionless,
                                           const KelTransportAddressConnectionMode *mode, KelUint32 addressIndex,
                                           KelUint32 componentNum, KelUint32 mappingPosition);
// RFC 5245 5.7.2 with the offerer's candidate as G.
KelUint64 KelIceCalculatePairPriority(KelUint32 offererPriority, KelUint32 answererPriority);
inline KelIceComponent *KelIceMediaStreamGetComponent_(KelIceMediaStream *stream, KelUint32 componentNum) {
    return *KelVectorAt(&stream->components, componentNum - 1);
}
const char *KelIceCheckStateGetName(KelIceCheckState state);

#endif
