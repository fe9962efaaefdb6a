// The protocol-neutral face of a conference membership as the call engine
// sees it: KelMembership is the handle (the implementation's reference
// header and its constant table of 13 operations), KelMembershipHandler the
// call engine's object whose table receives the membership's events, one at
// a time and in order. Vector and text arguments of the events are valid
// only during the call.
#ifndef KEL_SIGNALING_KELMEMBERSHIP_H
#define KEL_SIGNALING_KELMEMBERSHIP_H

#include "Kel/Os/KelReferenceCountedObject.h"
#include "Kel/Signaling/KelMesh.h"
#include "Kel/Signaling/KelPerson.h"
#include "Kel/Signaling/KelShowParameters.h"
#include "Kel/Signaling/KelSource.h"
#include "Kel/Utils/KelStringVector.h"
#include "Kel/Utils/KelTypes.h"
#include "Kel/Utils/KelUri.h"

struct KelMembership;

// The outcome JoinCompleted reports.
enum KelMembershipJoinResult : KelUint {
    KEL_MEMBERSHIP_JOIN_ACCEPTED = 0,
    KEL_MEMBERSHIP_JOIN_NO_RESPONSE = 1,
    KEL_MEMBERSHIP_JOIN_BAD_RESPONSE = 2,  // unusable, or a 200 without the focus's dialog tag
    KEL_MEMBERSHIP_JOIN_REJECTED = 3,      // a conference reject, or 403
    KEL_MEMBERSHIP_JOIN_UNKNOWN_CONFERENCE = 4,
    KEL_MEMBERSHIP_JOIN_CONFERENCE_FULL = 5,
    KEL_MEMBERSHIP_JOIN_CLIENT_ERROR = 6,  // another 4xx
    KEL_MEMBERSHIP_JOIN_OTHER_ERROR = 7,
};
// Why Terminated is reported: the focus sent a leave.
inline constexpr KelUint kelMembershipTerminatedByFocus = 2;

// The 13 operations, in slot order; each gets the handle first. The KelBool
// results tell whether the command was handed to the signalling stack.
struct KelMembershipPlugIn {
    KelBool (*join)(KelMembership *membership);
    KelBool (*leave)(KelMembership *membership);
    // After it returns no handler call starts; nothing is sent.
    void (*terminate)(KelMembership *membership);
    KelBool (*addLocalSource)(KelMembership *membership, const KelSource *source);
    KelBool (*removeLocalSource)(KelMembership *membership, const KelSource *source);
    KelBool (*showRemoteSource)(KelMembership *membership, KelUint sourceId, const KelShowParameters *parameters);
    KelBool (*showRemoteSourceAuto)(KelMembership *membership, KelUint sourceId);
    KelBool (*hideRemoteSource)(KelMembership *membership, KelUint sourceId);
    KelBool (*setDynamicAudio)(KelMembership *membership, KelUint loudestSpeakers);
    KelBool (*setDynamicVideo)(KelMembership *membership, const KelUint *generationIds, const KelBool *on,
                               KelBool defaultOn, const KelShowParameters *parameters, KelSizeT count,
                               KelBool turnOffUnlisted);
    KelBool (*setSelfViewPolicy)(KelMembership *membership, KelUint policy);
    KelBool (*setDynamicViewPolicy)(KelMembership *membership, KelUint policy);
    KelBool (*sendGenericData)(KelMembership *membership, const char *source, const char *destination,
                               const char *protocol, const char *content);
};

struct KelMembership {
    KelReferenceCountedObject *reference;  // the implementation's header
    const KelMembershipPlugIn *plugIn;
};

inline void KelMembershipAddReference(KelMembership *m) { KelReferenceCountedObjectAddReference(m->reference); }
inline void KelMembershipRemoveReference(KelMembership *m) { KelReferenceCountedObjectRemoveReference(m->reference); }
inline KelBool KelMembershipJoin(KelMembership *m) { return m->plugIn->join(m); }
inline KelBool KelMembershipLeave(KelMembership *m) { return m->plugIn->leave(m); }
inline void KelMembershipTerminate(KelMembership *m) { m->plugIn->terminate(m); }
inline KelBool KelMembershipShowRemoteSource(KelMembership *m, KelUint id, const KelShowParameters *p) {
    return m->plugIn->showRemoteSource(m, id, p);
}
inline KelBool KelMembershipShowRemoteSourceAuto(KelMembership *m, KelUint id) {
    return m->plugIn->showRemoteSourceAuto(m, id);
}
inline KelBool KelMembershipHideRemoteSource(KelMembership *m, KelUint id) {
    return m->plugIn->hideRemoteSource(m, id);
}
inline KelBool KelMembershipSetDynamicAudio(KelMembership *m, KelUint count) {
    return m->plugIn->setDynamicAudio(m, count);
}
inline KelBool KelMembershipSetDynamicVideo(KelMembership *m, const KelUint *ids, const KelBool *on,
                                            KelBool defaultOn, const KelShowParameters *parameters, KelSizeT count,
                                            KelBool turnOffUnlisted) {
    return m->plugIn->setDynamicVideo(m, ids, on, defaultOn, parameters, count, turnOffUnlisted);
}
inline KelBool KelMembershipSetSelfViewPolicy(KelMembership *m, KelUint policy) {
    return m->plugIn->setSelfViewPolicy(m, policy);
}
inline KelBool KelMembershipSetDynamicViewPolicy(KelMembership *m, KelUint policy) {
    return m->plugIn->setDynamicViewPolicy(m, policy);
}
inline KelBool KelMembershipSendGenericData(KelMembership *m, const char *source, const char *destination,
                                            const char *protocol, const char *content) {
    return m->plugIn->sendGenericData(m, source, destination, protocol, content);
}

struct KelMembershipHandler;

// The nine events, in slot order; each gets the handler and the membership
// first. SelectedParticipantsChanged and GenericDataReceived may be empty
// (their events are dropped); the mesh entries are needed only by a
// membership created with a mesh id.
struct KelMembershipHandlerPlugIn {
    void (*joinCompleted)(KelMembershipHandler *handler, KelMembership *membership, KelUint result);
    void (*leaveCompleted)(KelMembershipHandler *handler, KelMembership *membership, KelBool succeeded);
    void (*terminated)(KelMembershipHandler *handler, KelMembership *membership, KelUint reason);
    void (*setRoster)(KelMembershipHandler *handler, KelMembership *membership, const KelVector_KelPerson *joined);
    void (*modifyRoster)(KelMembershipHandler *handler, KelMembership *membership, const KelVector_KelPerson *joined,
                         const KelVector_KelPerson *updated, const KelVector_KelUri *left);
    void (*selectedParticipantsChanged)(KelMembershipHandler *handler, KelMembership *membership,
                                        const KelUri *uris, KelSizeT count);
    void (*setMeshes)(KelMembershipHandler *handler, KelMembership *membership, const KelVector_KelMesh *meshes);
    void (*modifyMeshes)(KelMembershipHandler *handler, KelMembership *membership, const KelVector_KelMesh *added,
                         const KelVector_KelMesh *updated, const KelVector_KelString *removed);
    void (*genericDataReceived)(KelMembershipHandler *handler, KelMembership *membership, const char *source,
                                const char *destination, const char *protocol, const char *content);
};

// Embedded in the call engine's object, which finds itself again from it.
struct KelMembershipHandler {
    const KelMembershipHandlerPlugIn *plugIn;
};

#endif
