// The focus side of one endpoint's conference membership: the object that
// answers a join arriving from a peer. The stack creates one for every join
// that opens a dialog while a membership handler is installed. It asks that
// handler whether the peer may join, sends the accept or reject, passes the
// peer's show, hide, selection and generic commands to the handler, and
// sends the peer the participant, selected-participant and mesh packages
// through the server subscribers the peer's subscriptions attach to it.
//
// States: 0 new, 1 authorizing (JoinConference running), 2 accepted early
// (Accept inside JoinConference), 3 wait accept, 4 joined, 5 booted, 6
// terminated. `mutex` guards the state and the subscribers and is never held
// while sending or calling the handler; JoinConference may call Accept,
// Reject or Terminate from inside.
#ifndef KEL_CMCP_PLUGIN_KELCMCPSERVERMEMBER_H
#define KEL_CMCP_PLUGIN_KELCMCPSERVERMEMBER_H

#include "Kel/Cmcp/PlugIn/KelCmcpDialog.h"
#include "Kel/Os/KelMutex.h"
#include "Kel/Signaling/KelServerMember.h"
#include "Kel/Signaling/KelSubscription.h"
#include "Kel/Utils/KelString.h"

struct KelCmcpServerMember {
    KelMutex mutex;
    KelReferenceCountedObject reference;
    KelServerMember member;
    KelCmcpDialog dialog;
    KelString conferenceId;
    KelString meshId;  // empty when the join named none
    KelUint state;
    KelServerMembershipHandler *handler;  // the stack's handler at the time of the join
    KelServerSubscriber *participantSubscriber;
    KelServerSubscriber *selectedSubscriber;
    KelServerSubscriber *meshSubscriber;
    KelCmcpSignalingStack *stack;
};

// One reference (the creator's), or null.
KelCmcpServerMember *KelCmcpServerMemberCreate(KelUint32 localTag, KelRemoteEntity *remote,
                                               KelCmcpSignalingStack *stack);
void KelCmcpServerMemberAddReference(KelCmcpServerMember *member);
void KelCmcpServerMemberRemoveReference(KelCmcpServerMember *member);
inline KelServerMember *KelCmcpServerMemberCastToServerMember(KelCmcpServerMember *m) { return &m->member; }
KelCmcpServerMember *KelServerMemberCastToCmcpServerMember(KelServerMember *member);
const KelCmcpServerMember *KelServerMemberConstCastToCmcpServerMember(const KelServerMember *member);
inline KelCmcpDialog *KelCmcpServerMemberGetDialog(KelCmcpServerMember *m) { return &m->dialog; }
// Read without the lock: set once, by the join, before the member is
// reachable by conference id.
inline const KelString *KelCmcpServerMemberGetConferenceId(const KelCmcpServerMember *m) { return &m->conferenceId; }
KelServerMembershipHandler *KelCmcpServerMemberGetMembershipHandler(KelCmcpServerMember *member);
void KelCmcpServerMemberSetMembershipHandler_(KelCmcpServerMember *member, KelServerMembershipHandler *handler);

// Attach (or, with null, detach) the subscriber of one package; a joined
// member whose handler supplies the current state sends it at once.
void KelCmcpServerMemberSetParticipantPackageSubscriber_(KelCmcpServerMember *member,
                                                         KelServerSubscriber *subscriber);
void KelCmcpServerMemberSetSelectedParticipantPackageSubscriber_(KelCmcpServerMember *member,
                                                                 KelServerSubscriber *subscriber);
void KelCmcpServerMemberSetMeshPackageSubscriber_(KelCmcpServerMember *member, KelServerSubscriber *subscriber);

// The operations of the member's table.
KelBool KelCmcpServerMemberAccept(KelServerMember *member);
KelBool KelCmcpServerMemberReject(KelServerMember *member);
// Whether the join was answered and the member now waits for Accept or
// Reject. A Reject made before, while the join handler still decides,
// ends the dialog instead (the peer hears 405, not a conference reject).
KelBool KelCmcpServerMemberIsWaitingAccept(KelServerMember *member);
KelBool KelCmcpServerMemberBoot(KelServerMember *member);
KelBool KelCmcpServerMemberTerminate(KelServerMember *member);
KelBool KelCmcpServerMemberNotifyRoster(KelServerMember *member, const KelVector_KelPerson *persons);
KelBool KelCmcpServerMemberNotifyRosterChange(KelServerMember *member, const KelVector_KelPerson *added,
                                              const KelVector_KelPerson *updated, const KelVector_KelUri *removed);
KelBool KelCmcpServerMemberNotifySelectedParticipants(KelServerMember *member, const KelVector_KelUri *uris);
KelBool KelCmcpServerMemberNotifyConferenceFoci(KelServerMember *member, const KelVector_KelMesh *added,
                                                const KelVector_KelMesh *updated, const KelVector_KelString *removed);
const char *KelCmcpServerMemberGetMeshId(KelServerMember *member);
KelBool KelCmcpServerMemberSendGenericData(KelServerMember *member, const char *source, const char *destination,
                                           const char *protocol, const char *content);

#endif
