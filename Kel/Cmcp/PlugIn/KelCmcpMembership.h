// The endpoint's membership of one conference, created through the
// signalling stack's CreateMembership over a signalling session. It joins
// with a conference join and waits for the focus's accept or reject,
// subscribes to the participant and selected-participant packages (and the
// mesh package with a mesh id) once accepted, turns their notifications into
// roster, selection and mesh events, sends show, hide, dynamic audio and
// video and generic data, and leaves with a conference leave. Every outcome
// reaches the membership handler one event at a time, in order, never while
// the state mutex is held.
//
// States: 0 idle, 1 joining, 2 join acknowledged, 3 leave pending (Leave
// while joining), 4 joined, 5 leaving, 6 ended (out of the dialog table).
// `stateMutex` guards the state, the event queue, the delivering flag and
// the leave bookkeeping; `handlerMutex` the handler, held during each
// handler call and while Terminate clears it.
#ifndef KEL_CMCP_PLUGIN_KELCMCPMEMBERSHIP_H
#define KEL_CMCP_PLUGIN_KELCMCPMEMBERSHIP_H

#include "Kel/Cmcp/PlugIn/KelCmcpDialog.h"
#include "Kel/Os/KelMutex.h"
#include "Kel/Signaling/KelMembership.h"
#include "Kel/Signaling/KelSubscription.h"
#include "Kel/Utils/KelString.h"

struct KelCmcpMembershipEvent;

struct KelCmcpMembership {
    KelMutex stateMutex;
    KelMutex handlerMutex;
    KelReferenceCountedObject reference;
    KelMembership membership;
    KelCmcpDialog dialog;
    KelSubscriptionEventHandler subscriptionHandler;  // the membership handles its own subscriptions
    KelString conferenceId;
    KelString meshId;  // empty without one
    KelBool hasMesh;
    // Events waiting for the thread that delivers: a ring allocated for 32
    // at the first wait, doubled when full.
    KelCmcpMembershipEvent **queue;
    KelSizeT queueCapacity;
    KelSizeT queueRead;
    KelSizeT queueCount;
    KelSubscription *participantSubscription;
    KelSubscription *selectedSubscription;
    KelSubscription *meshSubscription;  // only with a mesh id
    KelUint state;
    KelBool delivering;
    KelUint pendingLeaveCount;
    KelBool leaveSucceeded;
    KelMembershipHandler *handler;  // null after Terminate
    KelCmcpSignalingStack *stack;
};

// One reference (the creator's), or null. Called only by the stack, which
// registers the dialog.
KelCmcpMembership *KelCmcpMembershipCreate(KelUint32 localTag, KelRemoteEntity *remote, const char *conference,
                                           KelMembershipHandler *handler, const char *meshId,
                                           KelCmcpSignalingStack *stack);
inline KelMembership *KelCmcpMembershipGetMembership(KelCmcpMembership *m) { return &m->membership; }
inline KelCmcpDialog *KelCmcpMembershipGetDialog(KelCmcpMembership *m) { return &m->dialog; }

// The subscription event handler entries (public for the fuzz target, which
// feeds notifications straight in).
KelInt KelCmcpMembershipNotify(KelSubscriptionEventHandler *handler, KelSubscription *subscription,
                               const char *resource, const char *body);

#endif
