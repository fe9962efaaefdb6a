// The endpoint's subscription to one conference event package for a list of
// resources: subscribes on Activate, passes each notify to its event handler
// (the membership that owns it), unsubscribes on Deactivate. It never
// refreshes.
//
// States: 0 idle, 1 subscribing, 2 active, 3 deactivate pending (Deactivate
// while subscribing), 4 unsubscribing, 5 done (out of the dialog table).
// `stateMutex` guards the state, the notify count, the deferred termination
// and the eTag; `handlerMutex` the handler, and is held during each handler
// call so that none starts after Terminate returns. Neither is held while
// sending.
#ifndef KEL_CMCP_PLUGIN_KELCMCPSUBSCRIPTION_H
#define KEL_CMCP_PLUGIN_KELCMCPSUBSCRIPTION_H

#include "Kel/Cmcp/PlugIn/KelCmcpDialog.h"
#include "Kel/Os/KelMutex.h"
#include "Kel/Signaling/KelSubscription.h"
#include "Kel/Utils/KelString.h"
#include "Kel/Utils/KelStringVector.h"

struct KelCmcpSubscription {
    KelMutex stateMutex;
    KelMutex handlerMutex;
    KelReferenceCountedObject reference;
    KelSubscription subscription;
    KelCmcpDialog dialog;
    KelString package;
    KelVector_KelString resources;
    KelString eTag;  // of the last notify accepted
    KelUint state;
    KelUint notifyCount;  // notifies being handled
    KelBool terminatePending;
    KelUint terminateReason;
    KelSubscriptionEventHandler *handler;  // null after Terminate
    KelCmcpSignalingStack *stack;
};

// One reference (the creator's), or null.
KelCmcpSubscription *KelCmcpSubscriptionCreate(KelUint32 localTag, KelRemoteEntity *remote, const char *package,
                                               const KelVector_KelString *resources,
                                               KelSubscriptionEventHandler *handler, KelCmcpSignalingStack *stack);
inline KelSubscription *KelCmcpSubscriptionGetSubscription(KelCmcpSubscription *s) { return &s->subscription; }
inline KelCmcpDialog *KelCmcpSubscriptionGetDialog(KelCmcpSubscription *s) { return &s->dialog; }

#endif
