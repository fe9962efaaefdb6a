// The SCIP implementation of the generic signalling session (KelSession):
// the offer/answer exchange of capability descriptions in SCIP commands, the
// refresher of its dialog, show and hide requests for sources and generic
// messages (among them every tunnelled CMCP packet). Events reach the call
// engine through the session handler, each inside the session's caller
// guard so that Stop waits for callbacks running on other threads;
// Initiated alone runs under the stack's handler mutex.
//
// The session's recursive mutex guards every field and is released before
// any command is sent and before any handler call.
#ifndef KEL_SCIP_PLUGIN_KELSCIPSESSIONDIALOG_H
#define KEL_SCIP_PLUGIN_KELSCIPSESSIONDIALOG_H

#include "Kel/Os/KelCallerGuard.h"
#include "Kel/Os/KelMutex.h"
#include "Kel/Os/KelReferenceCountedObject.h"
#include "Kel/Scip/PlugIn/KelScipDialog.h"
#include "Kel/Signaling/KelIdentity.h"
#include "Kel/Signaling/KelSession.h"
#include "Kel/Signaling/KelSessionCapabilities.h"
#include "Kel/Utils/KelString.h"

struct KelScipSignalingStack;

enum KelScipSessionState : KelUint32 {
    KEL_SCIP_SESSION_IDLE = 0,
    KEL_SCIP_SESSION_INITIATING = 1,
    KEL_SCIP_SESSION_WAIT_REMOTE_ACCEPT = 2,
    KEL_SCIP_SESSION_AUTHORIZING = 3,
    KEL_SCIP_SESSION_WAIT_LOCAL_ANSWER = 4,
    KEL_SCIP_SESSION_WAIT_LOCAL_ACCEPT = 5,
    KEL_SCIP_SESSION_DELAY_ACCEPT = 6,
    KEL_SCIP_SESSION_ACTIVE = 7,
    KEL_SCIP_SESSION_TERMINATING = 8,
    KEL_SCIP_SESSION_TERMINATED = 9,
};
const char *KelScipSessionStateStr(KelScipSessionState state);

enum KelScipSessionUpdateState : KelUint32 {
    KEL_SCIP_UPDATE_IDLE = 0,
    KEL_SCIP_UPDATE_INITIATING = 1,
    KEL_SCIP_UPDATE_WAIT_LOCAL_ANSWER = 2,
    KEL_SCIP_UPDATE_WAIT_LOCAL_ACCEPT = 3,
    KEL_SCIP_UPDATE_WAIT_REMOTE_ACCEPT = 4,
};
const char *KelScipSessionUpdateStateStr(KelScipSessionUpdateState state);

// The expiry a session's refresher runs with; refreshes go out every half.
inline constexpr KelUint32 kelScipSessionExpires = 15;

struct KelScipSession;
// The reference header and the generic handle, each with the way back to
// the session that embeds them.
struct KelScipSessionReference {
    KelReferenceCountedObject header;
    KelScipSession *session;
};
struct KelScipSessionHandle {
    KelSession base;
    KelScipSession *session;
};

struct KelScipSession {
    KelMutex mutex;
    KelScipSessionReference reference;  // destroys with KelScipSessionDelete
    KelCallerGuard callerGuard;
    KelScipSessionHandle session;
    KelScipDialog dialog;
    KelSessionCapabilities localCapabilities;
    KelSessionCapabilities remoteCapabilities;
    KelString localDisplayName;
    KelString remoteDisplayName;
    KelString remoteUri;
    KelString localUri;
    KelVector_KelIdentity remoteIdentity;
    KelVector_KelIdentity localIdentity;
    KelString localEndpointId;
    KelString remoteEndpointId;
    KelScipSessionState state;
    KelScipSessionUpdateState inUpdateState;
    KelScipSessionUpdateState outUpdateState;
    KelBool inUpdatePending;
    KelBool outUpdatePending;
    KelBool reinitiatePostponed;
    KelBool terminateDeferred;
    KelBool incoming;
    KelSessionHandler *handler;
    KelScipSignalingStack *stack;
    KelAllocator *allocator;
};

// One reference for the caller, or null.
KelScipSession *KelScipSessionCreate(KelUint32 localTag, const char *remoteUri, KelRemoteEntity *remote,
                                     KelSessionHandler *handler, KelScipSignalingStack *stack);
void KelScipSessionDelete(KelReferenceCountedObject *reference);
inline KelSession *KelScipSessionGetSession(KelScipSession *session) { return &session->session.base; }
inline KelScipDialog *KelScipSessionGetDialog(KelScipSession *session) { return &session->dialog; }
KelScipSession *KelScipSessionFromDialog(KelScipDialog *dialog);
KelScipSessionState KelScipSessionGetState(KelScipSession *session);

// The command handler of the session's dialog: every command the peer sends
// into the session, the sessionInitiate that opened an incoming one included.
void KelScipSessionProcessCommand(KelScipDialog *dialog, const char *from, const KelScipCommand *command,
                                  KelScipReply *reply);

#endif
