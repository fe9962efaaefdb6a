// KelClientConference: the conference of a call to a focus. The local
// participant builds one, joins it through a membership created in the
// call's session, and the conference follows the roster (URI ->
// KelRemoteParticipant), the participants the focus selected and generic
// data. Every membership event becomes one batch of changes (KelRemoteUpdate)
// delivered to the local participant and then to the conference's own
// callbacks, one batch at a time, in the order they were produced.
//
// Threads: membership events arrive on the signalling thread; application
// threads call the settings and queries; the local participant calls Join,
// Leave and Terminate_. mutex orders the production of batches; notifyMutex
// is held while one batch is delivered (callbacks run with it, never with
// mutex). A thread that produces a batch while another delivers only queues
// it. The membership is used with its own reference held.
//
// Lock order: notifyMutex, then a decoder's lock (a removed source's decoder
// is destroyed while its removal is delivered), then mutex. The selected-list
// size may come from a decoder's thread holding its decoder's lock (the
// renderer's resource check): its batch holds selection changes only, and
// such a batch is delivered without notifyMutex (deliveries still run one
// at a time: the light notifier excludes the others through mutex and
// notifierDone). A light notifier delivers only batches like its own; a
// batch with participants or a completion that comes meanwhile waits for
// it to end and is delivered by the thread that produced it, so no decoder
// thread ever delivers a removal (its own source's among them).
#ifndef KEL_CLIENT_KELCLIENTCONFERENCE_H
#define KEL_CLIENT_KELCLIENTCONFERENCE_H

#include <thread>

#include "Kel/Client/KelRemoteParticipant.h"
#include "Kel/Os/KelCondition.h"
#include "Kel/Os/KelMutex.h"
#include "Kel/Signaling/KelMembership.h"
#include "Kel/Utils/KelString.h"
#include "Kel/Utils/KelVector.h"

struct KelLocalParticipant;
struct KelClientConference;

inline constexpr KelUint32 kelClientConferenceMaxSelected = 24;  // also "not selected" as a position
inline constexpr KelUint32 kelClientConferenceMaxSelectionChanges = 48;

enum KelClientConferenceState : KelInt {
    KEL_CONFERENCE_NEW = 0,
    KEL_CONFERENCE_CREATING = 1,
    KEL_CONFERENCE_JOINING = 2,
    KEL_CONFERENCE_JOINED = 3,
    KEL_CONFERENCE_LEAVING = 4,
    KEL_CONFERENCE_DONE = 5,
};

enum KelParticipantChangeKind : KelInt {
    KEL_PARTICIPANTCHANGE_ADDED = 0,
    KEL_PARTICIPANTCHANGE_REMOVED = 1,
    KEL_PARTICIPANTCHANGE_UPDATED = 2,
};

struct KelParticipantChange {
    KelRemoteParticipant participant;  // first: a change serves as a participant handle
    KelInt kind;
    KelVector_KelRemoteSource addedSources;
    KelVector_KelRemoteSource removedSources;
    KelVector_KelRemoteSource updatedSources;
};
KelParticipantChange *KelParticipantChangeConstruct(KelParticipantChange *change,
                                                    const KelRemoteParticipant *participant, KelInt kind,
                                                    KelAllocator *allocator);
KelParticipantChange *KelParticipantChangeConstructCopy(KelParticipantChange *change,
                                                        const KelParticipantChange *other);
KelParticipantChange *KelParticipantChangeAssign(KelParticipantChange *change, const KelParticipantChange *other);
void KelParticipantChangeDestruct(KelParticipantChange *change);
void KelParticipantChangeSwap(KelParticipantChange *a, KelParticipantChange *b);
KelBool KelParticipantChangeEqual(const KelParticipantChange *a, const KelParticipantChange *b);
KEL_ELEMENT_TRAITS(KelParticipantChange);
KEL_VECTOR_INSTANCE(KelParticipantChange);

struct KelSelectionChange {
    KelRemoteParticipant participant;
    KelUint32 oldPosition;  // 0..23, 24: not selected
    KelUint32 newPosition;
};
KelSelectionChange *KelSelectionChangeConstructCopy(KelSelectionChange *change, const KelSelectionChange *other);
KelSelectionChange *KelSelectionChangeAssign(KelSelectionChange *change, const KelSelectionChange *other);
void KelSelectionChangeDestruct(KelSelectionChange *change);
void KelSelectionChangeSwap(KelSelectionChange *a, KelSelectionChange *b);
KelBool KelSelectionChangeEqual(const KelSelectionChange *a, const KelSelectionChange *b);
KEL_ELEMENT_TRAITS(KelSelectionChange);
KEL_VECTOR_INSTANCE(KelSelectionChange);

enum : KelInt {
    KEL_REMOTEUPDATE_NONE = 0,
    KEL_REMOTEUPDATE_JOINED = 1,
    KEL_REMOTEUPDATE_LEFT = 2,
    KEL_REMOTEUPDATE_TERMINATED = 3,
};

// One batch.
struct KelRemoteUpdate {
    KelVector_KelParticipantChange participantChanges;
    KelVector_KelSelectionChange selectionChanges;  // removals, moves, then additions
    KelUint32 selectedCount;
    KelInt completion;
    KelInt result;
};

using KelConferenceResultCallback = void (*)(KelClientConference *conference, KelInt result, void *userData);
using KelConferenceParticipantCallback = void (*)(KelClientConference *conference, KelParticipantChange *change,
                                                  void *userData);
using KelConferenceSourceCallback = void (*)(KelClientConference *conference, KelParticipantChange *change,
                                             KelRemoteSource *source, void *userData);
using KelConferenceSelectionCallback = void (*)(KelClientConference *conference, KelRemoteParticipant *participants,
                                                const KelUint32 *oldPositions, const KelUint32 *newPositions,
                                                KelUint32 changes, KelUint32 selectedCount, void *userData);
using KelConferenceGenericDataCallback = void (*)(KelClientConference *conference, const char *sender,
                                                  const char *destination, const char *id, const char *data,
                                                  void *userData);

struct KelClientConferenceMemberHandler {
    KelMembershipHandler base;
    KelClientConference *conference;
};

struct KelClientConference {
    KelMutex mutex;
    KelString conferenceId;
    KelClientConferenceMemberHandler memberHandler;
    KelVector_KelRemoteParticipant roster;  // a handful of entries: looked up by URI
    KelVector_KelRemoteParticipant selected;
    KelVector_KelRemoteParticipant userSelected;
    KelVector<KelRemoteUpdate *> pendingUpdates;
    KelMutex notifyMutex;
    KelCondition notifierDone;  // on mutex: a delivery ended (notifier back to none)
    KelInt state;
    KelInt notifier;  // under mutex: none, a delivery under notifyMutex, or a light delivery
    KelUint32 heavyWaiting;  // producers waiting for a light delivery to end
    std::thread::id lightThread;  // the light notifier's thread
    KelBool stopped;
    KelInt selfViewPolicy;
    KelUint selectedListSize;
    KelConferenceResultCallback joinCompleted;
    KelConferenceResultCallback leaveCompleted;
    KelConferenceResultCallback terminated;
    KelConferenceParticipantCallback participantAdded;
    KelConferenceParticipantCallback participantRemoved;
    KelConferenceParticipantCallback participantUpdated;
    KelConferenceSourceCallback sourceAdded;
    KelConferenceSourceCallback sourceRemoved;
    KelConferenceSourceCallback sourceUpdated;
    KelConferenceSelectionCallback selectionChange;
    KelConferenceGenericDataCallback genericDataReceived;
    void *userData;
    KelLocalParticipant *localParticipant;
    KelAllocator *allocator;
    KelMembership *membership;  // one reference while there is one
};

KelClientConference *KelClientConferenceConstruct(KelClientConference *conference, const char *conferenceId,
                                                  void *userData, KelLocalParticipant *localParticipant,
                                                  KelAllocator *allocator);
void KelClientConferenceDestruct(KelClientConference *conference);

KelBool KelClientConferenceJoin(KelClientConference *conference);
KelBool KelClientConferenceLeave(KelClientConference *conference);
void KelClientConferenceTerminate_(KelClientConference *conference);

const char *KelClientConferenceGetId(KelClientConference *conference);
KelInt KelClientConferenceGetSelfViewPolicy(KelClientConference *conference);
KelInt KelClientConferenceGetState(KelClientConference *conference);
void KelClientConferenceSetSelectedListSize(KelClientConference *conference, KelUint size);
void KelClientConferenceSetSelfViewPolicy(KelClientConference *conference, KelInt policy);
void KelClientConferenceSetDynamicViewPolicy(KelClientConference *conference, KelInt policy);
KelBool KelClientConferenceSetNumberOfLoudestSpeakers(KelClientConference *conference, KelUint number);
KelBool KelClientConferenceShowSource_(KelClientConference *conference, KelRemoteSource *source,
                                       const KelShowParameters *showParameters);
KelBool KelClientConferenceShowSourceAuto_(KelClientConference *conference, KelRemoteSource *source);
KelBool KelClientConferenceHideSource_(KelClientConference *conference, KelRemoteSource *source);
KelBool KelClientConferenceShowSelected_(KelClientConference *conference, const KelUint *generations,
                                         const KelBool *showFlags, KelBool defaultShow,
                                         const KelShowParameters *showParameters, KelSizeT count, KelBool hideOthers);
KelBool KelClientConferenceSendGenericData_(KelClientConference *conference, const char *source,
                                            const char *destination, const char *id, const char *text);
void KelClientConferenceGetRemoteParticipants(KelClientConference *conference, KelVector_KelRemoteParticipant *out);
KelRemoteParticipant *KelClientConferenceFindRemoteParticipant_(KelClientConference *conference,
                                                                KelRemoteParticipant *out, const KelUri *uri);

KelConferenceResultCallback KelClientConferenceRegisterJoinCompletedCallback(KelClientConference *,
                                                                             KelConferenceResultCallback);
KelConferenceResultCallback KelClientConferenceRegisterLeaveCompletedCallback(KelClientConference *,
                                                                              KelConferenceResultCallback);
KelConferenceResultCallback KelClientConferenceRegisterTerminatedCallback(KelClientConference *,
                                                                          KelConferenceResultCallback);
KelConferenceParticipantCallback KelClientConferenceRegisterParticipantAddedCallback(KelClientConference *,
                                                                                     KelConferenceParticipantCallback);
KelConferenceParticipantCallback KelClientConferenceRegisterParticipantRemovedCallback(
    KelClientConference *, KelConferenceParticipantCallback);
KelConferenceParticipantCallback KelClientConferenceRegisterParticipantUpdatedCallback(
    KelClientConference *, KelConferenceParticipantCallback);
KelConferenceSourceCallback KelClientConferenceRegisterSourceAddedCallback(KelClientConference *,
                                                                           KelConferenceSourceCallback);
KelConferenceSourceCallback KelClientConferenceRegisterSourceRemovedCallback(KelClientConference *,
                                                                             KelConferenceSourceCallback);
KelConferenceSourceCallback KelClientConferenceRegisterSourceUpdatedCallback(KelClientConference *,
                                                                             KelConferenceSourceCallback);
KelConferenceSelectionCallback KelClientConferenceRegisterSelectionChangeCallback(KelClientConference *,
                                                                                  KelConferenceSelectionCallback);
KelConferenceGenericDataCallback KelClientConferenceRegisterGenericDataReceivedCallback(
    KelClientConference *, KelConferenceGenericDataCallback);

// Batches.
KelRemoteUpdate *KelRemoteUpdateCreate_(KelAllocator *allocator);
void KelRemoteUpdateDestroy_(KelRemoteUpdate *update, KelAllocator *allocator);
void KelClientConferenceUpdateUserSelectedList(KelClientConference *conference, KelRemoteUpdate *update);
void KelClientConferenceOnLeave(KelClientConference *conference, KelRemoteUpdate *update);
void KelClientConferenceNotify(KelClientConference *conference, KelRemoteUpdate *update);
KelMembership *KelClientConferenceCheckOutMembership(KelClientConference *conference);

#endif
