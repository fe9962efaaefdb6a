// The focus's end of one conference event subscription. The stack creates
// one for every subscribe that opens a dialog while a subscription handler is
// installed. For the participant, selected-participant and mesh packages it
// attaches itself to the focus-side member of the same peer and conference,
// which then sends its notifications through it; any other package is offered
// to the subscription handler. It ends on unsubscribe or Terminate.
//
// States: 0 new, 1 subscribed, 2 terminated. `mutex` guards the state and
// the subscription it stores and is never held while sending or calling out.
#ifndef KEL_CMCP_PLUGIN_KELCMCPSERVERSUBSCRIBER_H
#define KEL_CMCP_PLUGIN_KELCMCPSERVERSUBSCRIBER_H

#include "Kel/Cmcp/PlugIn/KelCmcpDialog.h"
#include "Kel/Os/KelMutex.h"
#include "Kel/Signaling/KelSubscription.h"
#include "Kel/Utils/KelString.h"
#include "Kel/Utils/KelStringVector.h"
#include "Kel/Utils/KelUri.h"

struct KelCmcpServerSubscriber {
    KelMutex mutex;
    KelReferenceCountedObject reference;
    KelServerSubscriber subscriber;
    KelCmcpDialog dialog;
    KelUri subscriberUri;  // valid while hasSubscriberUri
    KelBool hasSubscriberUri;
    KelString package;
    KelVector_KelString resources;
    KelUint state;
    KelSubscriptionHandler *handler;  // the stack's handler when it took the subscription
    KelCmcpSignalingStack *stack;
    KelString lastBody;  // of the last notify sent
};

// One reference (the creator's), or null.
KelCmcpServerSubscriber *KelCmcpServerSubscriberCreate(KelUint32 localTag, KelRemoteEntity *remote,
                                                       KelCmcpSignalingStack *stack);
inline KelServerSubscriber *KelCmcpServerSubscriberGetSubscriber(KelCmcpServerSubscriber *s) {
    return &s->subscriber;
}
inline KelCmcpDialog *KelCmcpServerSubscriberGetDialog(KelCmcpServerSubscriber *s) { return &s->dialog; }
KelBool KelCmcpServerSubscriberNotify(KelServerSubscriber *subscriber, const char *resource, const char *body);
void KelCmcpServerSubscriberTerminate(KelServerSubscriber *subscriber);

#endif
