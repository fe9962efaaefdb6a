// The protocol-neutral face of a signalling stack as the call engine sees
// it: one record whose only member points to a constant table of nine
// operations, filled by the stack implementation. The conference and
// presence objects it creates (memberships, subscriptions, publications)
// and their handlers are declared here only by name: the modules that
// implement them define them.
#ifndef KEL_SIGNALING_KELSIGNALINGSTACK_H
#define KEL_SIGNALING_KELSIGNALINGSTACK_H

#include "Kel/Signaling/KelSession.h"
#include "Kel/Transport/KelTransportAddress.h"
#include "Kel/Utils/KelStringVector.h"
#include "Kel/Utils/KelTypes.h"
#include "Kel/Utils/KelUri.h"

struct KelMembership;
struct KelMembershipHandler;
struct KelServerMembershipHandler;
struct KelSubscription;
struct KelSubscriptionHandler;
struct KelSubscriptionEventHandler;
struct KelPublication;
struct KelPublicationHandler;
struct KelPresentityHandler;
struct KelSignalingStack;

// The nine operations, in slot order; each gets the interface record first.
struct KelSignalingStackPlugIn {
    // Appends copies of the listener URIs, in the order they were added.
    void (*getListeners)(KelSignalingStack *stack, KelVector_KelUri *listeners);  // 0
    // A new outgoing session (one reference for the caller) or null.
    KelSession *(*createSession)(KelSignalingStack *stack, const KelUri *remote, const KelTransportAddress *address,
                                 KelSessionHandler *handler);  // 1
    KelMembership *(*createMembership)(KelSignalingStack *stack, const char *conference, KelSession *session,
                                       KelMembershipHandler *handler, const char *meshId);  // 2
    KelSubscription *(*createSubscription)(KelSignalingStack *stack, const KelUri *remote,
                                           const KelTransportAddress *address, const char *package,
                                           const KelVector_KelString *resources,
                                           KelSubscriptionEventHandler *handler);  // 3
    KelPublication *(*createPublication)(KelSignalingStack *stack, const KelUri *remote,
                                         const KelTransportAddress *address, KelPublicationHandler *handler);  // 4
    // With a URI the handler serves sessions addressed to that URI (null
    // removes it); without one it is the default handler.
    void (*setSessionHandler)(KelSignalingStack *stack, KelSessionHandler *handler, const KelUri *localUri);  // 5
    // The focus side's handler of joins arriving from peers (null: refused).
    void (*setMembershipHandler)(KelSignalingStack *stack, KelServerMembershipHandler *handler);            // 6
    void (*setSubscriptionHandler)(KelSignalingStack *stack, KelSubscriptionHandler *handler);              // 7
    void (*setPresentityHandler)(KelSignalingStack *stack, KelPresentityHandler *handler);                  // 8
};

struct KelSignalingStack {
    const KelSignalingStackPlugIn *plugIn;
};

#endif
