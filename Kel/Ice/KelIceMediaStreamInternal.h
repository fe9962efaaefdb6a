// What the pieces of the ICE media stream share (not part of the module's
// interface): the record helpers, the state changes that keep the counters,
// and the steps one piece starts and another finishes. The stream is in
// KelIceMediaStream.cpp, its local candidates and gathering in
// KelIceMediaStreamLocalCandidates.cpp, the checks it sends in
// KelIceMediaStreamChecks.cpp, the requests it answers in
// KelIceMediaStreamRequests.cpp, and the check lists, pacing and nomination
// in KelIceMediaStreamCheckLists.cpp. Everything here runs with the
// session's recursive mutex held, as the public header says.
#ifndef KEL_ICE_KELICEMEDIASTREAMINTERNAL_H
#define KEL_ICE_KELICEMEDIASTREAMINTERNAL_H

#include "Kel/Ice/KelIceMediaStream.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>

#include "Kel/Ice/KelIce.h"
#include "Kel/Os/KelLog.h"
#include "Kel/Os/KelTime.h"
#include "Kel/Utils/KelMisc.h"

namespace kelicestream {

using Lock = std::unique_lock<std::recursive_mutex>;
// Type preferences handed to CandidatePriority, in falling order: host 126, peer-reflexive 110,
// server-reflexive 100, static mapping 90. A static mapping has the server-reflexive address type
// but ranks below a discovered address, so the caller must choose its constant by how the address
// was found and not by TypeOf.
constexpr KelUint32 typePrefHost = 126;
constexpr KelUint32 typePrefPeerReflexive = 110;
constexpr KelUint32 typePrefServerReflexive = 100;
constexpr KelUint32 typePrefStaticMapping = 90;
// DestroyLocalCandidate times the closing of a socket in nanoseconds and logs it as an error above
// this limit. A close of 25000000 is logged as 25 ms at error level, while one of exactly 10 ms
// stays at debug level.
constexpr KelTime slowSocketDestruct = 10000000;  // 10 ms
constexpr KelTime minNominationTimeout = 400000000;  // 400 ms
// An active TCP candidate only makes connections and accepts none, so its real port is of no use
// to the peer and this one is advertised instead.
constexpr KelUint16 activeTcpDiscardPort = 9;

// Entry is named here because ResponseReceived takes it by reference, while its body further down
// calls progress functions that must be declared before it.
struct AddrText;
struct Entry;

const char *Fnd(const KelTransportAddress *a);
unsigned long Prio(const KelTransportAddress *a);
const char *CandidateStateText(KelTransportAddressState s);
KelTransportAddressType TypeOf(const KelIceLocalCandidate *c);
bool IsHost(const KelIceLocalCandidate *c);
bool IsServerReflexive(const KelIceLocalCandidate *c);
bool TransportsMatch(const KelTransport *a, const KelTransport *b);
bool SameFamily(const KelSocketAddress *a, const KelSocketAddress *b);
bool SameIp(const KelSocketAddress *a, const KelSocketAddress *b);
bool SameSocketAddress(const KelSocketAddress *a, const KelSocketAddress *b);
const KelTransportAddressConnectionMode *ModeOf(const KelTransportAddress *a);
KelIceMultimediaSession *SessionOf(KelIceMediaStream *s);
KelIceComponent *ComponentOf(KelIceMediaStream *s, KelUint32 n);
KelUint32 ComponentCount(KelIceMediaStream *s);
bool StringsEqual(const KelString *a, const KelString *b);
void ChangeCheckState(KelIceCandidatePair *p, KelIceCheckState s);
// The inProgress argument splits Pending in two: false means the candidate still waits for its
// turn, true means its request is on the way. StartNextCandidate and the completion test in
// CheckGatherProgress both depend on that difference.
void ChangeLocalCandidateState(KelTransportAddressState state, KelIceLocalCandidate *c, KelBool inProgress);
void RequestInfoRelease(KelIceRequestInfo *r);
void MarkConnectionClosed(KelIceConnectionInfo *ci);
void FailPair(KelIceCandidatePair *p);
KelUint32 CandidatePriority(KelIceMediaStream *stream, KelUint32 typePreference, const KelIceLocalCandidate *c,
                            KelUint32 mappingPosition);
KelUint64 CalcPairPriority(KelIceMediaStream *stream, const KelIceLocalCandidate *l, const KelIceRemoteCandidate *r);
KelIceLocalCandidate *AddLocalCandidate(const KelTransportAddress *address, KelIceMediaStream *stream,
                                        KelUint32 componentNum, KelBool fromDefault);
void DestroyLocalCandidate(KelIceLocalCandidate *c);
void RemoveLocalCandidate(KelIceMediaStream *stream, KelIceLocalCandidate *c);
void MaybeUpdateLocalDefaultCandidate(KelIceMediaStream *stream, KelIceComponent *component, KelIceLocalCandidate *c);
bool SetCandidateFoundation(KelTransportAddress *built, KelString *foundation, KelAllocator *allocator,
                            const char *kind, const char *addressName = "ICE address");
bool Seal(KelStunMessage *m, const KelString *key, KelAllocator *allocator);
// A request to a STUN server passes null for username and key and false for the three flags. The
// caller looks at status when the result is false, to tell a network error from other failures.
bool SendBindingRequest(KelStunEndpoint *endpoint, KelIceMediaStream *stream, KelStunConnection *connection,
                        KelIceRequestInfo *info, KelIceStunRequestType kind, const KelString *username,
                        const KelString *key, KelUint32 priority, bool withPriority, bool withUseCandidate,
                        bool withRole, KelStunEndpointRequestStatus *status);
KelIceCandidatePair *AddCheck(KelIceLocalCandidate *local, KelIceMediaStream *stream, KelIceRemoteCandidate *remote,
                              bool triggered);
// Closes the pair's connection to the peer (a TCP connection, or the UDP
// path's record) after its callbacks stopped; the pair stays in its lists.
void ClosePeerConnection(KelIceCandidatePair *p);
void DestroyPair(KelIceMediaStream *stream, KelIceCandidatePair *p);
void CandidatePairStop(KelIceCandidatePair *p);
const KelTransportAddress *GetDestTransportAddress(const KelTransportAddress *local, const KelTransportAddress *remote,
                                                   KelTransportAddress *scratch, bool *usedScratch);
bool MakeCheckUsername(KelIceMediaStream *stream, KelString *username);
KelUint32 PeerReflexivePriority(KelIceMediaStream *stream, const KelIceLocalCandidate *local);
unsigned long Cn(const KelIceCandidatePair *p);
const char *Lf(const KelIceCandidatePair *p);
const char *Rf(const KelIceCandidatePair *p);
void CompleteConnectivityCheck(KelIceMediaStream *stream, KelIceCandidatePair *p);
void StartConnectivityCheck(KelIceMediaStream *stream, KelIceCandidatePair *p);
void SetDefaultFlag(KelIceLocalCandidate **slot, KelIceLocalCandidate *c);
void SetDefaultFlag(KelIceRemoteCandidate **slot, KelIceRemoteCandidate *c);
void SelectNominatedPair(KelIceMediaStream *stream, KelIceCandidatePair *p);
bool CompleteDefaultCandidatesForComponent(KelIceMediaStream *stream, KelIceCandidatePair *p);
bool SourceOf(KelStunConnection *c, KelTransportAddress *out);
void InvalidateServerReflexive(KelIceLocalCandidate *c);
void LocalServerReflexiveCandidateStop(KelIceLocalCandidate *c);
void ResponseReceived(KelIceMediaStream *stream, KelIceRequestInfo *info, KelStunMessage *m,
                      KelStunConnection *connection, const Entry &entry);
void StunRequestFailed(KelStunEndpoint *endpoint, KelStunEndpointRequestStatus reason, void *requestData);
KelIceRemoteCandidate *FindRemoteCandidate(KelTransport *t, KelIceMediaStream *stream, const KelSocketAddress *sa,
                                           KelUint32 componentNum);
KelIceRemoteCandidate *NewRemoteCandidate(KelIceMediaStream *stream, KelUint32 componentNum,
                                          const KelTransportAddress *address);
void DestroyRemoteCandidate(KelIceMediaStream *stream, KelIceRemoteCandidate *r);
KelIceCandidatePair *FindCandidatePair(KelIceLocalCandidate *local, KelIceMediaStream *stream,
                                       KelIceRemoteCandidate *remote);
void DoRequestActions(KelIceLocalCandidate *local, KelIceMediaStream *stream, const KelTransportAddress *source,
                      KelUint32 priority, bool useCandidate);
void DestroyPendingPair(KelIceMediaStream *stream, KelIcePendingPair *pp);
bool BytesEqual(const KelUint8 *a, KelSizeT n, const KelString *s);
void StunMessageReceived(KelStunEndpoint *endpoint, KelStunMessage *message, const KelDataBuffer *received,
                         KelStunConnection *connection, void *connectionUserData, void *requestData,
                         const KelTransportPacketInfo *);
void NonStunPacketReceived(KelStunEndpoint *endpoint, const KelUint8 *data, KelSizeT length,
                           KelStunConnection *connection, void *connectionUserData,
                           const KelTransportPacketInfo *packetInfo);
void *NewConnection(KelStunEndpoint *endpoint, KelStunConnection *connection);
void ConnectComplete(KelStunEndpoint *endpoint, KelStunConnection *, void *connectionUserData, KelBool success);
void ConnectionClosed(KelStunEndpoint *endpoint, KelStunConnection *, void *connectionUserData);
void DoPendingDestructs(KelIceMediaStream *stream);
// With completionOnly the application hears only of a successful end of gathering, otherwise of
// partial progress too. The start call and the pacing timer pass true, PhaseProgress and the stop
// call pass false.
void CheckGatherProgress(KelIceMediaStream *stream, bool completionOnly);
void CheckConnectivityComplete(KelIceMediaStream *stream);
void MaybeNominateBestValidCheck(KelUint32 componentNum, KelIceMediaStream *stream, bool forced);
void DoStreamTimer(KelTimer *, void *userData);
void StopComponentChecks(KelIceMediaStream *stream, KelIceComponent *c);

// Returns zeroed memory, or null when the allocator has none left. No constructor runs and default
// member initializers are not applied, so T must be a plain record for which all-zero bytes are a
// usable start.
template <typename T>
T *NewRecord(KelAllocator *allocator) {
    void *block = KelAllocatorAllocate(allocator, sizeof(T));
    if (block == nullptr) {
        return nullptr;
    }
    std::memset(block, 0, sizeof(T));
    return static_cast<T *>(block);
}

// Runs no destructor, so the caller first destructs whatever the record holds. The size given back
// comes from T, so the pointer must have the same type that NewRecord was called with.
template <typename T>
void FreeRecord(KelAllocator *allocator, T *record) {
    KelAllocatorDeallocate(allocator, record, sizeof(T));
}

// Removes the first entry that holds this pointer and does nothing when there is none. The record
// it points to is not freed, so a caller can move it to another list. Returning right after the
// erase avoids going on with an index whose element has shifted.
template <typename T>
void EraseElement(KelVector<T *> *v, T *element) {
    for (KelSizeT i = 0; i < KelVectorSize(v); ++i) {
        if (*KelVectorAt(v, i) == element) {
            KelVectorErase(v, KelVectorAt(v, i));
            return;
        }
    }
}

// Holds the printable form of an address for a log call. The pointer from c() is good only as long
// as this object lives. The first byte is cleared beforehand so that the text is a valid empty
// string if the conversion writes nothing.
struct AddrText {
    char text[256];
    explicit AddrText(const KelTransportAddress *a) {
        text[0] = 0;
        KelTransportAddressGetAddressAsStr(a, text, sizeof text);
    }
    explicit AddrText(const KelSocketAddress *a) {
        text[0] = 0;
        KelSocketAddressAsStr(a, text, sizeof text);
    }
    const char *c() const { return text; }
};

// Scope object for a callback from a STUN endpoint: it enters the stream's guard and, when there
// is a connection, that connection's guard, and leaves them on destruction. It also records which
// phases were running at the start, so that PhaseProgress can follow up once the work is done.
struct Entry {
    KelIceMediaStream *stream = nullptr;
    KelIceConnectionInfo *ci = nullptr;
    KelIceMediaStreamPhase gathering = KEL_ICE_MEDIA_STREAM_PHASE_Startup;
    KelIceMediaStreamPhase checking = KEL_ICE_MEDIA_STREAM_PHASE_Startup;
    // False means a guard refused entry, and the callback must then leave the stream alone. Both
    // phases keep their Startup value in that case, so PhaseProgress does nothing.
    bool entered = false;

    Entry(KelIceMediaStream *s, KelIceConnectionInfo *c) : stream(s), ci(c) {
        if (!KelCallbackGuardEnterCallback(&stream->cbGuard)) {
            return;
        }
        // When the connection refuses, the stream's guard was already entered and must be left
        // here, because the destructor leaves guards only if entered is set.
        if (ci != nullptr && !KelCallbackGuardEnterCallback(&ci->cbGuard)) {
            KelCallbackGuardLeaveCallback(&stream->cbGuard);
            return;
        }
        entered = true;
        // The mutex is held just for this snapshot and released when the constructor ends; the
        // callback takes it again for its own work.
        Lock lock(SessionOf(stream)->mutex);
        gathering = stream->addressGatheringState;
        checking = stream->connectivityCheckingState;
    }
    // Guards are left in the reverse order of entry, so the connection's guard is released while
    // the stream's is still held.
    ~Entry() {
        if (entered) {
            if (ci != nullptr) {
                KelCallbackGuardLeaveCallback(&ci->cbGuard);
            }
            KelCallbackGuardLeaveCallback(&stream->cbGuard);
        }
    }
    // After the mutex is released.
    void PhaseProgress() const {
        // Tests the phase as it was on entry. If the callback itself ended the phase,
        // CheckGatherProgress is still called but finds the changed state under the lock and
        // returns; a phase that began during the callback is not followed up here.
        if (gathering == KEL_ICE_MEDIA_STREAM_PHASE_InProgress) {
            CheckGatherProgress(stream, false);
        }
        if (checking == KEL_ICE_MEDIA_STREAM_PHASE_InProgress) {
            CheckConnectivityComplete(stream);
        }
    }
    // Unlike PhaseProgress this reads the current state, so a callback that has just ended the
    // connectivity checks does not go on to nominate.
    void MayNominate(KelUint32 componentNum) const {
        if (stream->connectivityCheckingState == KEL_ICE_MEDIA_STREAM_PHASE_InProgress) {
            MaybeNominateBestValidCheck(componentNum, stream, false);
        }
    }
};

// One Ta tick of the session's pacing timer for a phase: while the phase
// runs, start the next piece of work under the lock, then check progress
// without it.
template <typename Progress>
void PacingTick(KelIceMediaStream *stream, KelIceMediaStreamPhase KelIceMediaStream::*phase,
                void (*step)(KelIceMediaStream *), Progress progress) {
    if (!KelCallbackGuardEnterCallback(&stream->cbGuard)) {
        return;
    }
    // Carries the decision out of the locked block, so that progress runs after this lock is
    // released and may call the application.
    bool run;
    {
        Lock lock(SessionOf(stream)->mutex);
        run = stream->*phase == KEL_ICE_MEDIA_STREAM_PHASE_InProgress;
        if (run) {
            step(stream);
        }
    }
    // Depends on the phase before the step, not on what the step did. If the step fails to send
    // the request of the last waiting candidate, no answer will ever arrive to report it, and this
    // call is what notices that the phase is over.
    if (run) {
        progress(stream);
    }
    // Left only after progress returns, so the guard covers the application callback as well as
    // the step.
    KelCallbackGuardLeaveCallback(&stream->cbGuard);
}

}  // namespace kelicestream

#endif
