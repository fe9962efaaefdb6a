// The protocol-neutral face of the focus side of one endpoint's conference
// membership: KelServerMember is the handle the focus application drives
// (admission, boot, notifications to the peer), KelServerMembershipHandler
// the application's object that the member asks and tells (the join, the
// peer's show/hide and selection commands, its generic data, the current
// roster, selection and meshes for a new subscriber).
#ifndef KEL_SIGNALING_KELSERVERMEMBER_H
#define KEL_SIGNALING_KELSERVERMEMBER_H

#include "Kel/Os/KelReferenceCountedObject.h"
#include "Kel/Signaling/KelMesh.h"
#include "Kel/Signaling/KelPerson.h"
#include "Kel/Signaling/KelSession.h"
#include "Kel/Signaling/KelShowParameters.h"
#include "Kel/Utils/KelStringVector.h"
#include "Kel/Utils/KelTypes.h"
#include "Kel/Utils/KelUri.h"

struct KelServerMember;

// The ten operations, in slot order; each gets the handle first.
struct KelServerMemberPlugIn {
    KelBool (*accept)(KelServerMember *member);
    KelBool (*reject)(KelServerMember *member);
    KelBool (*boot)(KelServerMember *member);
    KelBool (*terminate)(KelServerMember *member);
    KelBool (*notifyRoster)(KelServerMember *member, const KelVector_KelPerson *persons);
    KelBool (*notifyRosterChange)(KelServerMember *member, const KelVector_KelPerson *added,
                                  const KelVector_KelPerson *updated, const KelVector_KelUri *removed);
    KelBool (*notifySelectedParticipants)(KelServerMember *member, const KelVector_KelUri *uris);
    KelBool (*notifyConferenceFoci)(KelServerMember *member, const KelVector_KelMesh *added,
                                    const KelVector_KelMesh *updated, const KelVector_KelString *removed);
    const char *(*getMeshId)(KelServerMember *member);
    KelBool (*sendGenericData)(KelServerMember *member, const char *source, const char *destination,
                               const char *protocol, const char *content);
};

struct KelServerMember {
    KelReferenceCountedObject *reference;
    const KelServerMemberPlugIn *plugIn;
};

inline void KelServerMemberAddReference(KelServerMember *m) { KelReferenceCountedObjectAddReference(m->reference); }
inline void KelServerMemberRemoveReference(KelServerMember *m) {
    KelReferenceCountedObjectRemoveReference(m->reference);
}

// Why the handler's Terminated is called.
enum KelServerMemberTerminateReason : KelUint {
    KEL_SERVER_MEMBER_TERMINATE_SEND_FAILED = 0,   // the accept could not be sent
    KEL_SERVER_MEMBER_TERMINATE_NO_RESPONSE = 1,   // to the accept
    KEL_SERVER_MEMBER_TERMINATE_BAD_RESPONSE = 2,  // to the accept
    KEL_SERVER_MEMBER_TERMINATE_LEFT = 3,          // the accept was answered 404, or the peer left
    KEL_SERVER_MEMBER_TERMINATE_LOCAL = 5,         // the application called Terminate
    KEL_SERVER_MEMBER_TERMINATE_CLIENT_ERROR = 6,  // another 4xx to the accept
    KEL_SERVER_MEMBER_TERMINATE_OTHER_ERROR = 7,   // any other answer to the accept
};

struct KelServerMembershipHandler;

// The 13 entries, in slot order; each gets the handler and the member first.
// Any may be empty: an empty JoinConference refuses the join, an empty
// ShowSource, SetDynamicVideo, ShowSourceAuto or HideSource fails its
// command (500), and other empty entries are skipped.
struct KelServerMembershipHandlerPlugIn {
    KelBool (*joinConference)(KelServerMembershipHandler *handler, KelServerMember *member, KelSession *session,
                              const char *conference, const char *meshId);
    void (*terminated)(KelServerMembershipHandler *handler, KelServerMember *member, KelUint reason);
    KelBool (*showSource)(KelServerMembershipHandler *handler, KelServerMember *member, KelUint sourceId,
                          const KelShowParameters *parameters);
    KelBool (*setDynamicVideo)(KelServerMembershipHandler *handler, KelServerMember *member,
                               const KelVector_KelGenerationParameters *generations);
    void (*setDynamicAudio)(KelServerMembershipHandler *handler, KelServerMember *member, KelUint count);
    KelBool (*showSourceAuto)(KelServerMembershipHandler *handler, KelServerMember *member, KelUint sourceId);
    KelBool (*hideSource)(KelServerMembershipHandler *handler, KelServerMember *member, KelUint sourceId);
    void (*setSelfViewPolicy)(KelServerMembershipHandler *handler, KelServerMember *member, KelUint policy);
    void (*setDynamicViewPolicy)(KelServerMembershipHandler *handler, KelServerMember *member, KelUint policy);
    KelBool (*getRoster)(KelServerMembershipHandler *handler, KelServerMember *member, KelVector_KelPerson *roster);
    KelBool (*getSelectedParticipants)(KelServerMembershipHandler *handler, KelServerMember *member,
                                       KelVector_KelUri *selected);
    KelBool (*getMeshes)(KelServerMembershipHandler *handler, KelServerMember *member, KelVector_KelMesh *meshes);
    void (*genericDataReceived)(KelServerMembershipHandler *handler, KelServerMember *member, const char *source,
                                const char *destination, const char *protocol, const char *content);
};

struct KelServerMembershipHandler {
    const KelServerMembershipHandlerPlugIn *plugIn;
};

#endif
