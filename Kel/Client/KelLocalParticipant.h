// KelLocalParticipant: the local endpoint of the call engine. It owns the
// client media session that carries the media of the current call, the
// registration of its session handler with a signalling stack, the call
// (state, session, the conference of a call to a focus or the single remote
// peer of a point-to-point call), the shared local sources, the identity
// announced to the far end, the generic-data registries and 26 application
// callbacks with one user-data value.
//
// Calls: KelLocalParticipantMakeCall places one, CallReceived offers an
// incoming one that KelLocalParticipantAnswerCall or
// KelLocalParticipantRejectPendingCall decides, KelLocalParticipantEndCall
// ends it. A call completes when the last activity working on it returns
// its call reference (callRefs); whichever thread that is resets the
// participant to IDLE and reports CallEnded.
//
// Threads: application threads call the public operations; the signalling
// stack's loop thread runs the session handlers and the conference's
// callbacks; media threads run the media-session forwarders. The recursive
// mutex guards the call fields, the local-source list, the identities and
// the far end's generic-data ids; it is never held while the participant
// calls the application, the session, the conference or the media session.
#ifndef KEL_CLIENT_KELLOCALPARTICIPANT_H
#define KEL_CLIENT_KELLOCALPARTICIPANT_H

#include "Kel/Client/KelCall.h"
#include "Kel/Client/KelClientMediaSession.h"
#include "Kel/Client/KelLocalSource.h"
#include "Kel/Client/KelRemoteParticipant.h"
#include "Kel/Os/KelSemaphore.h"
#include "Kel/Signaling/KelGenericData.h"
#include "Kel/Signaling/KelIdentity.h"
#include "Kel/Signaling/KelMembership.h"
#include "Kel/Signaling/KelSignalingStack.h"
#include "Kel/Transport/KelNetworkInterface.h"

// The header uses the conference only through pointers, so this declaration is enough here. Code
// that reaches into a conference's fields must include its full definition.
struct KelClientConference;

// A participant has one state field and so at most one call. Both directions share these values:
// an outgoing call starts in KelLocalParticipantMakeCall, an incoming one waits for the
// application's decision. The underlying type is fixed to KelInt, so a state keeps that type's
// size and can be stored or logged as a plain integer.
enum KelLocalParticipantCallState : KelInt {
    // Zero, so zero-filled memory reads as no call. A call gets back to this state only when the
    // last call reference is returned, which can be later than the return of the operation that
    // ended the call.
    KEL_LOCALPARTICIPANTCALLSTATE_IDLE = 0,
    KEL_LOCALPARTICIPANTCALLSTATE_AUTHORIZING = 1,
    KEL_LOCALPARTICIPANTCALLSTATE_WAITLOCALANSWER = 2,
    KEL_LOCALPARTICIPANTCALLSTATE_DELAYANSWER = 3,
    KEL_LOCALPARTICIPANTCALLSTATE_CONNECTING = 4,
    KEL_LOCALPARTICIPANTCALLSTATE_CONNECTED = 5,
    KEL_LOCALPARTICIPANTCALLSTATE_DISCONNECTING = 6,
    KEL_LOCALPARTICIPANTCALLSTATE_TERMINATED = 7,
};

// One set of reasons serves both the ways a call can fail to start and the ways an established one
// can stop. The value reaches the application as the third argument of the CallEnded callback.
enum KelLocalParticipantCallEndReason : KelInt {
    // Zero is a real reason here. A zeroed reason field therefore looks like a local end and
    // cannot by itself show that no call has ended.
    KEL_CALLENDREASON_LOCAL = 0,
    KEL_CALLENDREASON_CONNECTIONFAILURE = 1,
    KEL_CALLENDREASON_NORESPONSE = 2,
    KEL_CALLENDREASON_BUSY = 3,
    KEL_CALLENDREASON_REJECTED = 4,
    KEL_CALLENDREASON_REMOTETERMINATED = 5,
    KEL_CALLENDREASON_UNKNOWNCONFERENCE = 6,
    KEL_CALLENDREASON_CONFERENCEFULL = 7,
    // The values jump from 7 to 9, so 8 has no name. A name table or array indexed by reason needs
    // ten entries, with entry 8 handled explicitly.
    KEL_CALLENDREASON_ERROR = 9,
};

// KelLocalParticipantMakeCall's results.
enum : KelInt {
    // Success is zero, the reverse of the KelBool operations around it. Writing if
    // (KelLocalParticipantMakeCall(lp, uri)) takes the branch on failure, so compare with the
    // named values instead.
    KEL_MAKECALL_OK = 0,
    KEL_MAKECALL_BUSY = 1,
    KEL_MAKECALL_NO_SESSION = 2,
    KEL_MAKECALL_INITIATE_FAILED = 3,
    // The participant has a single embedded media session that serves one call after another. It
    // must be cleared of the previous call before a new one can use it, and this result says that
    // the clearing did not succeed.
    KEL_MAKECALL_RESET_FAILED = 4,
};

// KelLocalParticipantSendGenericData's and SendConferenceGenericData's results.
enum : KelInt {
    // As with placing a call, zero means success, so the result must not be tested as if it were a
    // KelBool.
    KEL_SENDGENERICDATA_SENT = 0,
    KEL_SENDGENERICDATA_UNKNOWN_ID = 1,
    KEL_SENDGENERICDATA_NO_CALL = 2,
    KEL_SENDGENERICDATA_REFUSED = 3,
};

// Declared ahead of its definition because the session handler and the callback types below
// already name it.
struct KelLocalParticipant;

// The session-handler table with its owner: what the stack hands back.
struct KelLocalParticipantSessionHandler {
    // As the first member it shares its address with the whole handler, as long as the struct
    // stays standard-layout. Keep it first, so that a pointer to the table can still be turned
    // back into the handler and so into the owner.
    KelSessionHandler base;
    // A plain back pointer to the participant that embeds this handler. It counts no reference, so
    // it is valid only while that participant exists and stays at the same address.
    KelLocalParticipant *owner;
};

// The application's callbacks; user data comes last.
using KelLpCallReceivedCallback = void (*)(KelLocalParticipant *lp, KelCall *call, KelBool peerIsFocus, void *userData);
using KelLpCallAnsweredCallback = void (*)(KelLocalParticipant *lp, KelBool peerIsFocus, void *userData);
using KelLpCallEndedCallback = void (*)(KelLocalParticipant *lp, void *unused, KelLocalParticipantCallEndReason reason,
                                        void *userData);
using KelLpNotifyCallback = void (*)(KelLocalParticipant *lp, void *userData);
using KelLpParticipantCallback = void (*)(KelLocalParticipant *lp, KelRemoteParticipant *participant, void *userData);
using KelLpSourceCallback = void (*)(KelLocalParticipant *lp, KelRemoteParticipant *participant,
                                     KelRemoteSource *source, void *userData);
using KelLpShowSourceCallback = void (*)(KelLocalParticipant *lp, KelLocalSource *source, KelInt32 width,
                                         KelInt32 height, KelInt32 frameRate, void *userData);
using KelLpHideSourceCallback = void (*)(KelLocalParticipant *lp, KelLocalSource *source, void *userData);
using KelLpReferCallback = void (*)(KelLocalParticipant *lp, const char *uri, void *userData);
using KelLpSelectionChangeCallback = void (*)(KelLocalParticipant *lp, KelRemoteParticipant *participants,
                                              const KelUint32 *oldPositions, const KelUint32 *newPositions,
                                              KelUint32 changes, KelUint32 selectedCount, void *userData);
// Returns the index of the entry to select; an index past the list leaves the choice to the list's order.
using KelLpSelectCodecCallback = KelUint32 (*)(KelLocalParticipant *lp, KelLocalSource *source,
                                               const KelVector_KelMedia *offered, void *userData);
using KelLpEncoderCallback = void (*)(KelLocalParticipant *lp, KelLocalSource *source, KelEncoder *encoder,
                                      void *userData);
using KelLpDecoderCallback = void (*)(KelLocalParticipant *lp, KelRemoteSource *source, KelDecoder *decoder,
                                      void *userData);
using KelLpReceivedMediaCallback = void (*)(KelLocalParticipant *lp, KelRemoteSource *source, KelMediaFrame *frame,
                                            void *userData);
using KelLpNetworkErrorCallback = void (*)(KelLocalParticipant *lp, const char *status, KelBool rtcp, KelBool flag,
                                           void *userData);
using KelLpReceivedRtpCallback = KelBool (*)(KelLocalParticipant *lp, const KelRtpHeader *header,
                                             const KelDataBuffer *payload, KelBool flag, void *userData);
using KelLpGenericDataReceivedCallback = void (*)(KelLocalParticipant *lp, const char *sender, const char *id,
                                                  const char *data, void *userData);
using KelLpConnectivityCheckFailedCallback = void (*)(KelLocalParticipant *lp, KelUint32 sourceType, void *userData);

// The mutex, media session, session handler and semaphore are embedded by value, and localUri and
// sessionHandler.owner point back into the participant. A byte copy would leave those pointers
// aimed at the original, so a participant must stay where it was constructed and be passed by
// pointer. The fields fall into three groups: identity and long-lived parts, the fields of the
// current call, and the application's callbacks.
struct KelLocalParticipant {
    KelAllocator *allocator;
    KelVector_KelUri listenerUris;
    KelBool uriGiven;
    // This points into the vector and is not a separate object. Anything that refills or regrows
    // listenerUris must set it again, and it must not be freed by itself.
    KelUri *localUri;  // the first of listenerUris
    KelString displayName;
    // Being recursive, it lets a thread that holds it call a helper that locks it again. That does
    // not help across threads: an application callback may wait for another thread that needs this
    // mutex, which is why it is released before calling out. The pattern is to lock, copy what is
    // needed and take a call reference, unlock, call out, then return the reference.
    KelMutex mutex;
    // Embedded, so it lives as long as the participant and not just as long as one call. Settings
    // and leftovers therefore stay in it from one call to the next until something resets them.
    KelClientMediaSession mediaSession;
    // The signalling stack is given this embedded handler, so the participant's memory must stay
    // valid for as long as the registration lasts.
    KelLocalParticipantSessionHandler sessionHandler;
    // Guarded by the mutex. Copy out the entries that are needed before calling the media session
    // or the application, since neither call may be made with the lock held.
    KelVector_KelLocalSource localSources;
    KelVector_KelIdentity identities;
    KelGenericDataMap genericDataMap;
    KelRemoteGenericDataMap remoteGenericDataMap;  // written on the signalling thread: under mutex
    KelLocalParticipantCallState state;
    // The reference belongs to this field. Code that uses the session after unlocking needs its
    // own reference, or a call reference that keeps the reset from happening meanwhile.
    KelSession *session;  // one reference
    KelString targetConferenceId;
    KelString endpointId;
    // Used for a call to a focus, while a point-to-point call uses peer instead. Code that handles
    // remote parties has to cover both cases.
    KelClientConference *conference;
    KelClientConference *previousConference;
    KelRemoteParticipant *peer;
    // The counter moves by two for each source. Starting at 1, the first source has ids 1 and 2,
    // the second 3 and 4, and the third 5 and 6. For two test clients to stay apart with up to ten
    // sources each, their first ids must differ by at least 20, for example 1 and 21.
    KelUint nextSourceId;
    KelBool peerIsFocus;
    KelBool mediaSessionNeedsReset;
    // Counts the activities now using the call. With two references out, the first return leaves 1
    // and the call fields stay as they are. The second return reaches 0, and that thread performs
    // the reset and the report. A reference that is never returned keeps the participant from
    // becoming idle again.
    KelInt callRefs;
    KelBool waitingForConf;
    KelBool waitingForSession;
    // Needed beside callEndReason because reason 0 already means a local end, so no value of the
    // reason can stand for nothing to report.
    KelBool reportCallEnd;
    // Has to be kept here because the thread that learns why the call ends need not be the one
    // that returns the last reference and reports it.
    KelLocalParticipantCallEndReason callEndReason;
    KelSemaphore resetSemaphore;
    KelSignalingStack *signalingStack;
    KelTimerManager *timerManager;
    // This and the fields down to connectivityCheckFailed hold one function per event, so
    // registering again replaces the earlier function and does not add a second listener.
    KelLpCallReceivedCallback callReceived;
    KelLpCallAnsweredCallback callAnswered;
    // Runs on whichever thread returned the last call reference, which may be an application,
    // signalling or other thread. The callback must not assume it is on the application's own
    // thread.
    KelLpCallEndedCallback callEnded;
    KelLpNotifyCallback conferenceJoined;
    KelLpNotifyCallback authorizeRemoteParticipant;
    KelLpParticipantCallback participantAdded;
    KelLpParticipantCallback participantRemoved;
    KelLpParticipantCallback participantUpdated;
    KelLpSourceCallback sourceAdded;
    KelLpSourceCallback sourceRemoved;
    KelLpSourceCallback sourceUpdated;
    KelLpSourceCallback sourceDeleted;
    KelLpShowSourceCallback showSource;
    KelLpHideSourceCallback hideSource;
    KelLpReferCallback refer;
    // The callback's position arrays run in parallel and hold as many entries as its changes
    // argument says, while selectedCount is a separate figure. With changes 2 and selectedCount 5,
    // only indices 0 and 1 of the arrays may be read.
    KelLpSelectionChangeCallback selectionChange;
    // With three offered entries, a result of 0, 1 or 2 picks that entry, and 3 or more declines
    // to choose. An application without a preference should therefore return the list's size and
    // not 0, which would force the first entry.
    KelLpSelectCodecCallback selectCodec;
    KelLpEncoderCallback encoderCreated;
    KelLpEncoderCallback encoderDestroyed;
    KelLpDecoderCallback decoderCreated;
    KelLpDecoderCallback decoderDestroyed;
    // Called from the media path, so a slow callback holds up the thread that delivers the media.
    KelLpReceivedMediaCallback receivedMedia;
    KelLpNetworkErrorCallback networkError;
    // Unlike most of the callbacks, this one returns a KelBool to its caller, so a function
    // registered here must return a value on each of its paths.
    KelLpReceivedRtpCallback receivedRtp;
    KelLpGenericDataReceivedCallback genericDataReceived;
    KelLpConnectivityCheckFailedCallback connectivityCheckFailed;
    // One value is shared by all the callbacks above. Parts of an application that need different
    // contexts must reach them through this one pointer. Generic-data registrations differ, as
    // each brings its own user data.
    void *userData;
    // This and appRenderer are untyped, so the compiler cannot check a wrong type. Whoever reads
    // them back must cast to exactly the type that was stored.
    void *appCapturer;
    void *appRenderer;
};

// ---- construction ----
// result: 0 built; 1 the media session could not be built; 2 anything else.
KelLocalParticipant *KelLocalParticipantConstructEx(KelLocalParticipant *lp, const char *displayName,
                                                    KelSignalingStack *signalingStack, const KelUri *uri,
                                                    KelBool useIce, const char *stunServer,
                                                    KelTimerManager *timerManager,
                                                    KelRtpCryptoFactory *cryptoFactory, void *userData,
                                                    KelAllocator *allocator, KelInt *result);
// Takes neither a URI nor a crypto factory. A caller that has to supply the URI uses
// KelLocalParticipantConstructEx.
KelLocalParticipant *KelLocalParticipantConstruct(KelLocalParticipant *lp, const char *displayName,
                                                  KelSignalingStack *signalingStack, KelBool useIce,
                                                  const char *stunServer, KelTimerManager *timerManager,
                                                  void *userData, KelAllocator *allocator, KelInt *result);
// Adds the crypto factory to the plain form but still has no URI parameter. Only
// KelLocalParticipantConstructEx accepts both.
KelLocalParticipant *KelLocalParticipantConstructSecure(KelLocalParticipant *lp, const char *displayName,
                                                        KelSignalingStack *signalingStack, KelBool useIce,
                                                        const char *stunServer, KelTimerManager *timerManager,
                                                        KelRtpCryptoFactory *cryptoFactory, void *userData,
                                                        KelAllocator *allocator, KelInt *result);
// The signalling stack's registration leads to the handler embedded in lp, so it has to be
// withdrawn before the fields go away. That requires the stack to outlive the participant.
void KelLocalParticipantDestruct(KelLocalParticipant *lp);

// The endpoint identifier from interfaces and the stack's listeners:
// upper-case hex bytes of the physical addresses up to the first non-zero
// one, ":" the first listener's port, ":" the wall-clock time in ns. False
// (logged) without interfaces or listeners.
KelBool KelLocalParticipantBuildEndpointId_(KelString *out, const KelVector_KelNetworkInterface *interfaces,
                                            const KelVector_KelUri *listeners, KelTime wallClockNs);

// ---- identity ----
const KelUri *KelLocalParticipantGetUri(const KelLocalParticipant *lp);
// A participant can listen at several URIs, and KelLocalParticipantGetUri gives only the first.
// Comparing with that one alone would miss the others.
KelBool KelLocalParticipantHasUri(const KelLocalParticipant *lp, const KelUri *uri);
KelBool KelLocalParticipantSetUri_(KelLocalParticipant *lp, const KelUri *uri);
// The text is borrowed from the participant and must not be freed. Copy it if it is needed beyond
// a later change of the name or the end of the participant.
const char *KelLocalParticipantGetDisplayName(const KelLocalParticipant *lp);
void KelLocalParticipantSetDisplayName_(KelLocalParticipant *lp, const char *displayName);
// Borrowed in the same way as the display name: copy it before KelLocalParticipantSetId can
// replace it.
const char *KelLocalParticipantGetId(const KelLocalParticipant *lp);
void KelLocalParticipantSetId(KelLocalParticipant *lp, const char *id);
// Letters, digits, "_", ".", "+" and "-" only; false leaves the list as it was.
KelBool KelLocalParticipantAddProductInfo(KelLocalParticipant *lp, const char *name, const char *version);

// ---- generic data ----
KelBool KelLocalParticipantRegisterGenericDataCallback(KelLocalParticipant *lp, const char *id,
                                                       KelGenericDataCallback callback, void *userData);
// Fills a vector that belongs to the caller, so the ids can be walked without holding on to the
// participant's own registry.
void KelLocalParticipantGetRegisteredGenericData(KelLocalParticipant *lp, KelVector_KelString *ids);
// The length is passed explicitly here, whereas KelLocalParticipantSendConferenceGenericData has
// no length parameter and so depends on the text's terminating zero. Data with embedded zero bytes
// cannot go through the conference form whole.
KelInt KelLocalParticipantSendGenericData(KelLocalParticipant *lp, const char *id, const char *data, KelSizeT length);
// remoteParticipant null: to the whole conference.
KelInt KelLocalParticipantSendConferenceGenericData(KelLocalParticipant *lp,
                                                    const KelRemoteParticipant *remoteParticipant, const char *id,
                                                    const char *text);
// Records what the far end announces, which arrives on the signalling thread while application
// threads may be sending. Access to remoteGenericDataMap therefore has to go through the mutex.
void KelLocalParticipantProcessRemoteIds(KelLocalParticipant *lp, const KelVector_KelString *ids);

// ---- callbacks (each returns what it stored) ----
KelLpCallReceivedCallback KelLocalParticipantRegisterCallReceivedCallback(KelLocalParticipant *, KelLpCallReceivedCallback);
// The return value of these registration functions is the new callback, not the one it replaces. A
// caller that wants to restore or chain an earlier callback must remember it itself.
KelLpCallAnsweredCallback KelLocalParticipantRegisterCallAnsweredCallback(KelLocalParticipant *, KelLpCallAnsweredCallback);
KelLpCallEndedCallback KelLocalParticipantRegisterCallEndedCallback(KelLocalParticipant *, KelLpCallEndedCallback);
KelLpNotifyCallback KelLocalParticipantRegisterConferenceJoinedCallback(KelLocalParticipant *, KelLpNotifyCallback);
KelLpNotifyCallback KelLocalParticipantRegisterAuthorizeRemoteParticipantCallback(KelLocalParticipant *,
                                                                                  KelLpNotifyCallback);
KelLpParticipantCallback KelLocalParticipantRegisterParticipantAddedCallback(KelLocalParticipant *, KelLpParticipantCallback);
KelLpParticipantCallback KelLocalParticipantRegisterParticipantRemovedCallback(KelLocalParticipant *,
                                                                               KelLpParticipantCallback);
KelLpParticipantCallback KelLocalParticipantRegisterParticipantUpdatedCallback(KelLocalParticipant *,
                                                                               KelLpParticipantCallback);
KelLpSourceCallback KelLocalParticipantRegisterSourceAddedCallback(KelLocalParticipant *, KelLpSourceCallback);
KelLpSourceCallback KelLocalParticipantRegisterSourceRemovedCallback(KelLocalParticipant *, KelLpSourceCallback);
KelLpSourceCallback KelLocalParticipantRegisterSourceUpdatedCallback(KelLocalParticipant *, KelLpSourceCallback);
KelLpSourceCallback KelLocalParticipantRegisterSourceDeletedCallback_(KelLocalParticipant *, KelLpSourceCallback);
KelLpShowSourceCallback KelLocalParticipantRegisterShowSourceCallback(KelLocalParticipant *, KelLpShowSourceCallback);
KelLpHideSourceCallback KelLocalParticipantRegisterHideSourceCallback(KelLocalParticipant *, KelLpHideSourceCallback);
KelLpReferCallback KelLocalParticipantRegisterReferCallback(KelLocalParticipant *, KelLpReferCallback);
KelLpSelectionChangeCallback KelLocalParticipantRegisterSelectionChangeCallback(KelLocalParticipant *,
                                                                                KelLpSelectionChangeCallback);
KelLpSelectCodecCallback KelLocalParticipantRegisterSelectCodecCallback(KelLocalParticipant *, KelLpSelectCodecCallback);
KelLpEncoderCallback KelLocalParticipantRegisterEncoderCreatedCallback(KelLocalParticipant *, KelLpEncoderCallback);
KelLpEncoderCallback KelLocalParticipantRegisterEncoderDestroyedCallback(KelLocalParticipant *, KelLpEncoderCallback);
KelLpDecoderCallback KelLocalParticipantRegisterDecoderCreatedCallback(KelLocalParticipant *, KelLpDecoderCallback);
KelLpDecoderCallback KelLocalParticipantRegisterDecoderDestroyedCallback(KelLocalParticipant *, KelLpDecoderCallback);
KelLpReceivedMediaCallback KelLocalParticipantRegisterReceivedMediaCallback(KelLocalParticipant *,
                                                                            KelLpReceivedMediaCallback);
KelLpNetworkErrorCallback KelLocalParticipantRegisterNetworkErrorCallback(KelLocalParticipant *, KelLpNetworkErrorCallback);
KelLpReceivedRtpCallback KelLocalParticipantRegisterReceivedRtpCallback(KelLocalParticipant *, KelLpReceivedRtpCallback);
KelLpGenericDataReceivedCallback KelLocalParticipantRegisterGenericDataReceivedCallback(
    KelLocalParticipant *, KelLpGenericDataReceivedCallback);
KelLpConnectivityCheckFailedCallback KelLocalParticipantRegisterRtpSessionConnectivityCheckFailedCallback(
    KelLocalParticipant *, KelLpConnectivityCheckFailedCallback);

// ---- media-session forwarders ----
void KelLocalParticipantSetMaxSendBandwidth(KelLocalParticipant *lp, KelUint32 bitRate);
KelUint32 KelLocalParticipantGetMaxSendBandwidth(KelLocalParticipant *lp);
void KelLocalParticipantSetMaxReceiveBandwidth(KelLocalParticipant *lp, KelUint32 bitRate);
KelUint32 KelLocalParticipantGetMaxReceiveBandwidth(KelLocalParticipant *lp);
// Reports a result where the two maximum setters return nothing, so a caller should check it
// before relying on the new starting rate.
KelBool KelLocalParticipantSetStartingSendBandwidth(KelLocalParticipant *lp, KelUint32 bitRate);
KelUint32 KelLocalParticipantGetAvailableSendBandwidth(KelLocalParticipant *lp);
KelUint32 KelLocalParticipantGetAvailableRecvBandwidth(KelLocalParticipant *lp);
KelUint32 KelLocalParticipantGetRemoteRecvBandwidth(KelLocalParticipant *lp);
KelUint32 KelLocalParticipantGetSendBitRate(KelLocalParticipant *lp, KelUint32 sourceType);
KelUint32 KelLocalParticipantGetRecvBitRate(KelLocalParticipant *lp, KelUint32 sourceType);
// The rate shapers' queue figures (the bandwidth manager's, for a source type and queue).
KelUint32 KelLocalParticipantGetLeakyBucketFullness(KelLocalParticipant *lp, KelUint32 sourceType, KelUint32 queue,
                                                    KelUint32 *perMille, KelUint32 *packets, KelUint32 *bytes);
KelUint32 KelLocalParticipantGetLeakyBucketDelay(KelLocalParticipant *lp, KelUint32 sourceType, KelUint32 queue,
                                                 KelUint32 kind, KelUint32 statistic);
// The media session's figures for a source type (KelClientMediaSessionGetBandwidthSummary).
KelUint32 KelLocalParticipantGetBandwidthSummary(KelLocalParticipant *lp, KelUint32 sourceType, KelUint32 a,
                                                 KelUint32 b, KelUint32 *available, KelUint32 *target,
                                                 KelUint32 *offered, KelUint32 *retransmitted, KelUint32 *sent,
                                                 KelUint32 *shaper);
KelBool KelLocalParticipantGetLeakyBucketSts(KelLocalParticipant *lp, KelUint32 sourceType, KelUint32 queue,
                                             KelUint32 kind, KelUint32 statistic, KelUint32 *delay,
                                             KelUint32 *packets, KelUint32 *dropped, KelUint32 *dropLevel);
// Sending and receiving have separate switches, so turning automatic bandwidth off in one
// direction leaves the other to be handled by its own calls.
KelBool KelLocalParticipantIsAutoSendBandwidthEnabled(KelLocalParticipant *lp);
KelBool KelLocalParticipantEnableAutoSendBandwidth(KelLocalParticipant *lp);
KelBool KelLocalParticipantDisableAutoSendBandwidth(KelLocalParticipant *lp);
KelBool KelLocalParticipantIsAutoRecvBandwidthEnabled(KelLocalParticipant *lp);
KelBool KelLocalParticipantEnableAutoRecvBandwidth(KelLocalParticipant *lp);
KelBool KelLocalParticipantDisableAutoRecvBandwidth(KelLocalParticipant *lp);
KelUint32 KelLocalParticipantGetSendLossEventRate(KelLocalParticipant *lp);
KelUint32 KelLocalParticipantGetReceiveLossEventRate(KelLocalParticipant *lp);
// Sets four values in one call. To change just one for a source type, read the others with
// KelLocalParticipantGetPrecedence first and pass them back unchanged.
void KelLocalParticipantSetPrecedence(KelLocalParticipant *lp, KelUint32 sourceType, KelInt32 p0, KelInt32 p1,
                                      KelInt32 p2, KelInt32 rtcp);
KelInt32 KelLocalParticipantGetPrecedence(KelLocalParticipant *lp, KelUint32 sourceType, KelUint32 index);
void KelLocalParticipantSetAbaThreshold(KelLocalParticipant *lp, KelUint32 level);
KelCodecPlugInInfo *KelLocalParticipantRegisterEncoderPlugIn(KelLocalParticipant *lp, const char *mimeType,
                                                             const KelEncoderPlugIn *plugIn, void *userData);
KelCodecPlugInInfo *KelLocalParticipantRegisterDecoderPlugIn(KelLocalParticipant *lp, const char *mimeType,
                                                             const KelDecoderPlugIn *plugIn, void *userData);
void KelLocalParticipantSetDecoderCacheSize(KelLocalParticipant *lp, KelUint32 size);
// The pool is an untyped pointer, so passing the wrong kind of object compiles without complaint.
// Check the result before counting on the pool being used.
KelBool KelLocalParticipantSetCodecThreadPool(KelLocalParticipant *lp, void *pool);
void KelLocalParticipantSetRtpReceiveBufferSize(KelLocalParticipant *lp, KelUint32 size);
KelUint32 KelLocalParticipantGetRtpReceiveBufferSize(KelLocalParticipant *lp);
KelBool KelLocalParticipantBindSourceMediaConnection(KelLocalParticipant *lp, KelUint32 sourceType,
                                                     KelUint32 connectionType);
// Check the result before using the vector, since a false return gives no promise about what it
// holds.
KelBool KelLocalParticipantGetConnections(KelLocalParticipant *lp, KelVector_KelConnection *out);
KelBool KelLocalParticipantRemoveMediaConnection(KelLocalParticipant *lp, KelUint32 sourceType);
// The two arrays run in parallel: with count 2, sourceTypes[0] goes with the list at
// mediaLists[0], and sourceTypes[1] with the one at mediaLists[1]. Both must have at least count
// entries.
void KelLocalParticipantUpdateReceiveMediaN(KelLocalParticipant *lp, const KelUint32 *sourceTypes,
                                            const KelVector_KelMedia *const *mediaLists, KelSizeT count);
// The form for a single source type. When several types change together, the N form passes them in
// one call and avoids a stretch in which only some have been updated.
void KelLocalParticipantUpdateReceiveMedia(KelLocalParticipant *lp, KelUint32 sourceType,
                                           const KelVector_KelMedia *mediaList);
KelBool KelLocalParticipantGetClientReceiveStats_(KelLocalParticipant *lp, const KelRemoteSource *source,
                                                  KelClientReceiveStats *stats);
// Remote sources come and go during a call, so the handle may name one the media session no longer
// has. Read the output only after a true result.
KelBool KelLocalParticipantGetMedia_(KelLocalParticipant *lp, const KelRemoteSource *source, KelMedia *media);
KelBool KelLocalParticipantGetDebugInfo_(KelLocalParticipant *lp, const KelRemoteSource *source,
                                         KelDecoderDebugInfo *info);
KelUint32 KelLocalParticipantGetInputFrameRate_(KelLocalParticipant *lp, const KelLocalSource *source);
void KelLocalParticipantSetAppCapturer_(KelLocalParticipant *lp, void *capturer);
void *KelLocalParticipantGetAppCapturer_(KelLocalParticipant *lp);
void KelLocalParticipantSetAppRenderer_(KelLocalParticipant *lp, void *renderer);
void *KelLocalParticipantGetAppRenderer_(KelLocalParticipant *lp);
// Two answers come back: the return value says whether the question could be answered, and out
// holds the answer. Testing only the return value would mistake a point-to-point call for a call
// to a focus.
KelBool KelLocalParticipantIsPeerFocus(KelLocalParticipant *lp, KelBool *out);
// Leads to the session embedded in lp, so the pointer is borrowed. It must not be freed or used
// after the participant is destructed.
KelClientMediaSession *KelLocalParticipantGetMediaSession_(KelLocalParticipant *lp);
// Tests: the id the first source of each local participant built from now
// on gets (1 at first; each source takes two ids, its primary and its
// secondary). Clients of different processes meeting at a test router that
// relays their streams' ids unchanged start their ids apart.
void KelLocalParticipantSetFirstSourceId_(KelUint first);

// ---- calls ----
KelInt KelLocalParticipantMakeCall(KelLocalParticipant *lp, const KelUri *remoteUri);
// Takes the call that the CallReceived callback handed over. The decision can also be made after
// that callback has returned, as a separate operation.
KelBool KelLocalParticipantAnswerCall(KelLocalParticipant *lp, const KelCall *call);
// Needs no call argument because the participant holds at most one call, so at most one can be
// pending.
void KelLocalParticipantRejectPendingCall(KelLocalParticipant *lp);
// Its return does not mean that the participant is idle. If a signalling thread still holds a
// reference, the reset happens later on that thread. Wait for CallEnded before placing the next
// call.
KelBool KelLocalParticipantEndCall(KelLocalParticipant *lp);
// Only a snapshot: another thread can change the state right after it is read. Use it for display
// or as a hint, and take a call reference before working on the call.
KelLocalParticipantCallState KelLocalParticipantGetState(KelLocalParticipant *lp);
// The current session with one added reference, or null.
KelSession *KelLocalParticipantGetSession(KelLocalParticipant *lp);
// A call to a focus can fail at the conference join as well as through the session ending. This
// and the next function turn those two kinds of code into the one set of reasons the application
// sees.
KelLocalParticipantCallEndReason KelLocalParticipantJoinResultToCallEndReason(KelUint result);
KelLocalParticipantCallEndReason KelLocalParticipantTerminateReasonToCallEndReason(KelSessionTerminateReason reason);
const char *KelLocalParticipantCallStateName(KelLocalParticipantCallState state);

// Internal: call references and teardown.
KelBool KelLocalParticipantCheckOutCall(KelLocalParticipant *lp);
// For work that needs the conference and not just a call. No separate check-in is declared for it:
// the reference goes back through KelLocalParticipantCheckInCall.
KelBool KelLocalParticipantCheckOutConference(KelLocalParticipant *lp);
// Call it without holding the mutex, because the last return calls the application. The call
// fields must not be used afterwards, since the reset may already have cleared them or another
// call may have taken them over.
void KelLocalParticipantCheckInCall(KelLocalParticipant *lp);
// The reason is supplied here, but the report still waits for the last call reference. CallEnded
// may therefore arrive after this returns, on a different thread.
KelBool KelLocalParticipantDisconnectAndReport(KelLocalParticipant *lp, KelLocalParticipantCallEndReason reason);
void KelLocalParticipantTerminate(KelLocalParticipant *lp);

// Remote parties.
void KelLocalParticipantGetRemoteParticipants(KelLocalParticipant *lp, KelVector_KelRemoteParticipant *out);
KelRemoteParticipant *KelLocalParticipantFindRemoteParticipant_(KelLocalParticipant *lp, KelRemoteParticipant *out,
                                                                const KelUri *uri);
KelBool KelLocalParticipantGetConferenceId(KelLocalParticipant *lp, char *buffer, KelSizeT size);
void KelLocalParticipantAddRemoteParticipant_(KelLocalParticipant *lp, KelRemoteParticipant *participant);
void KelLocalParticipantRemoveRemoteParticipant_(KelLocalParticipant *lp, KelRemoteParticipant *participant);
void KelLocalParticipantUpdateRemoteParticipant_(KelLocalParticipant *lp, KelRemoteParticipant *participant);
KelMembership *KelLocalParticipantAddConference_(KelLocalParticipant *lp, KelClientConference *conference,
                                                 const char *conferenceId, KelMembershipHandler *handler);
void KelLocalParticipantRemoveConference_(KelLocalParticipant *lp, KelClientConference *conference);

// ---- local sources, capabilities and codecs ----
KelInt KelLocalParticipantAddLocalSource_(KelLocalParticipant *lp, KelLocalSource *source);
void KelLocalParticipantRemoveLocalSource_(KelLocalParticipant *lp, KelLocalSource *source);
// Hands the sources out in the caller's own vector, so the caller can go through them and call the
// media session without holding the mutex.
void KelLocalParticipantGetLocalSources(KelLocalParticipant *lp, KelVector_KelLocalSource *out);
KelBool KelLocalParticipantFindLocalSource(KelLocalParticipant *lp, KelUint sourceId, KelLocalSource *out);
// 0 added; 2 not AVPF; 3 no addresses for a component; 4 the media session refused; 5 extensions or feedback failed.
KelInt KelLocalParticipantAddMediaConnection(KelLocalParticipant *lp, const KelConnection *connection);
void KelLocalParticipantSetLocalCapabilities(KelLocalParticipant *lp);
// Works on the session given as an argument, so the caller decides which session gets the
// capabilities and must keep it alive during the call.
void KelLocalParticipantSetLocalCapabilities_(KelLocalParticipant *lp, KelSession *session);
void KelLocalParticipantSelectCodecs(KelLocalParticipant *lp, const KelVector_KelConnection *remoteConnections);
// The source comes first and the participant second, the reverse of the neighbouring functions.
void KelLocalParticipantApplyShow(KelLocalSource *source, KelLocalParticipant *lp, KelBool show,
                                  const KelShowParameters *showParameters);
void KelLocalParticipantUpdatePeerSources(KelLocalParticipant *lp, const KelVector_KelSource *sources);
void KelLocalParticipantAddRemoteSource_(KelLocalParticipant *lp, KelRemoteSource *source);
void KelLocalParticipantRemoveRemoteSource_(KelLocalParticipant *lp, KelRemoteSource *source);
void KelLocalParticipantUpdateRemoteSource_(KelLocalParticipant *lp, KelRemoteSource *source);
KelBool KelLocalParticipantShowSource_(KelLocalParticipant *lp, KelRemoteSource *source,
                                       const KelShowParameters *showParameters);
KelBool KelLocalParticipantShowSourceAuto_(KelLocalParticipant *lp, KelRemoteSource *source);
KelBool KelLocalParticipantHideSource_(KelLocalParticipant *lp, KelRemoteSource *source);
// Asking for a remote source through its own handle.
KelBool KelRemoteSourceShow(KelRemoteSource *source, const KelShowParameters *showParameters);
// Takes no participant, so the source handle itself has to lead to the one that owns the call. A
// handle kept past that participant's life must not be used.
KelBool KelRemoteSourceShowAuto(KelRemoteSource *source);
KelBool KelRemoteSourceHide(KelRemoteSource *source);

// ---- selected participants (conference calls) ----
KelBool KelLocalParticipantShowSelected_(KelLocalParticipant *lp, const KelUint *generations, const KelBool *showFlags,
                                         KelBool defaultShow, const KelShowParameters *showParameters, KelSizeT count,
                                         KelBool hideOthers);
// The arrays belong together by index: entry i of showFlags applies to entry i of generations.
// With count 3, indices 0 to 2 are read, so a shorter array would be overrun. Unlike
// KelLocalParticipantShowSelected_, this form has no default for the show flag.
KelBool KelLocalParticipantShowSelectedEx(KelLocalParticipant *lp, const KelUint *generations,
                                          const KelBool *showFlags, const KelShowParameters *showParameters,
                                          KelSizeT count, KelBool hideOthers);
// Has no per-entry flags, so it fits when all the listed entries are to be shown. Use the Ex form
// to show some and hide others in a single request.
KelBool KelLocalParticipantShowSelectedN(KelLocalParticipant *lp, const KelUint *generations,
                                         const KelShowParameters *showParameters, KelSizeT count, KelBool hideOthers);
// Handles one entry and has no hideOthers parameter. To show one entry and hide the rest, use the
// N form with count 1.
KelBool KelLocalParticipantShowSelected(KelLocalParticipant *lp, KelUint generation,
                                        const KelShowParameters *showParameters);
// Hides only the entries listed, while KelLocalParticipantHideAllSelected needs no list.
KelBool KelLocalParticipantHideSelectedN(KelLocalParticipant *lp, const KelUint *generations, KelSizeT count);
KelBool KelLocalParticipantHideSelected(KelLocalParticipant *lp, KelUint generation);
KelBool KelLocalParticipantHideAllSelected(KelLocalParticipant *lp);
// Returns nothing, so the caller cannot learn from it whether there was a conference to take the
// new size. The two policy setters below are the same in this respect.
void KelLocalParticipantSetSelectedListSize(KelLocalParticipant *lp, KelUint size);
void KelLocalParticipantSetSelfViewPolicy(KelLocalParticipant *lp, KelInt policy);
void KelLocalParticipantSetDynamicViewPolicy(KelLocalParticipant *lp, KelInt policy);
// Does return a result, unlike the setters above, so a caller can tell whether the number was
// accepted.
KelBool KelLocalParticipantSetNumberOfLoudestSpeakers(KelLocalParticipant *lp, KelUint number);

#endif
