// The seam between the SCIP signalling stack and the conference-control
// (CMCP) stack it carries. Every SCIP stack embeds one CMCP stack: it builds
// it with itself, starts it before its own protocol stack and stops it
// after, gives it its first listener URI (the local address of the CMCP
// tunnel), forwards the membership and subscription-handler operations of
// its signalling-stack table, and hands it the content of every
// genericCommand whose protocol is "CMCP" that arrives in a SCIP session.
//
// The CMCP stack installs its operations here once, from its module's
// initialiser, before any SCIP stack is constructed. A SCIP stack
// constructed while no hook is installed has no CMCP stack: membership
// creation returns null, and a "CMCP" genericCommand is answered 501 "Not
// implemented" and dropped with a log line.
#ifndef KEL_SCIP_PLUGIN_KELSCIPCMCPHOOK_H
#define KEL_SCIP_PLUGIN_KELSCIPCMCPHOOK_H

#include "Kel/Os/KelAllocator.h"
#include "Kel/Os/KelTimer.h"
#include "Kel/Signaling/KelSession.h"
#include "Kel/Signaling/KelSignalingStack.h"
#include "Kel/Utils/KelTypes.h"
#include "Kel/Utils/KelUri.h"

struct KelScipCmcpHook {
    // The CMCP stack, built on the SCIP stack's timer manager and allocator,
    // or null (the SCIP stack then fails to construct).
    void *(*construct)(KelTimerManager *timerManager, KelAllocator *allocator);
    void (*destruct)(void *cmcp);  // after stop; frees the stack
    KelBool (*start)(void *cmcp);
    void (*stop)(void *cmcp);
    // The SCIP stack's first listener URI; the local URI of the tunnel.
    KelBool (*addListener)(void *cmcp, const KelUri *localUri);
    KelMembership *(*createMembership)(void *cmcp, const char *conference, KelSession *session,
                                       KelMembershipHandler *handler, const char *meshId);
    void (*setMembershipHandler)(void *cmcp, KelMembershipHandler *handler);
    void (*setSubscriptionHandler)(void *cmcp, KelSubscriptionHandler *handler);
    // One tunnelled CMCP packet that arrived in the given session. Runs on
    // the SCIP protocol stack's thread, with no lock of the session held.
    void (*processMessage)(void *cmcp, KelSession *session, const char *text);
};

// Installs (or, with null, removes) the process-wide hook. Stacks keep the
// hook they were constructed with.
void KelScipCmcpHookInstall(const KelScipCmcpHook *hook);
const KelScipCmcpHook *KelScipCmcpHookGet(void);

#endif
