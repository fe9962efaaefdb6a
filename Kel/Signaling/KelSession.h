// The protocol-neutral seam between a signalling protocol's sessions and
// the call engine. KelSession is the handle the call engine holds: every
// operation goes through the constant KelSessionPlugIn table the session
// implementation fills. KelSessionHandler carries the constant callback table
// through which the session reports events upward. This layer keeps the
// reference count and the user data and forwards calls; it holds no state
// machine, takes no locks and neither logs nor asserts.
#ifndef KEL_SIGNALING_KELSESSION_H
#define KEL_SIGNALING_KELSESSION_H

#include "Kel/Os/KelReferenceCountedObject.h"
#include "Kel/Signaling/KelIdentity.h"
#include "Kel/Signaling/KelSessionCapabilities.h"
#include "Kel/Signaling/KelShowParameters.h"
#include "Kel/Utils/KelString.h"
#include "Kel/Utils/KelStringVector.h"
#include "Kel/Utils/KelTypes.h"
#include "Kel/Utils/KelUri.h"

// Why a session ended; KelSessionTerminateReasonStr holds the texts.
enum KelSessionTerminateReason : KelUint32 {
    KEL_SESSION_TERMINATE_CONNECTION_FAILURE = 0,
    KEL_SESSION_TERMINATE_NO_RESPONSE = 1,
    KEL_SESSION_TERMINATE_PROTOCOL_VIOLATION = 2,
    KEL_SESSION_TERMINATE_UNAUTHORIZED = 3,
    KEL_SESSION_TERMINATE_REMOTE_BUSY = 4,
    KEL_SESSION_TERMINATE_REMOTE_REJECTED = 5,
    KEL_SESSION_TERMINATE_REMOTE_TERMINATED = 6,
    KEL_SESSION_TERMINATE_SESSION_EXPIRED = 7,  // also a failed session refresh
    KEL_SESSION_TERMINATE_MISC_LOCAL_ERROR = 8,
    KEL_SESSION_TERMINATE_MISC_REMOTE_ERROR = 9,
    KEL_SESSION_TERMINATE_TERMINATE_COMPLETED = 10,
    KEL_SESSION_TERMINATE_MAX = 11,
};
extern const char *const KelSessionTerminateReasonStr[KEL_SESSION_TERMINATE_MAX];

// Reason codes the handler's Initiated returns: 0 takes the incoming
// session, any other refuses it.
enum : KelInt {
    KEL_SESSION_INITIATED_TAKEN = 0,
    KEL_SESSION_INITIATED_REFUSED = 1,  // 403 "Permission denied"
    KEL_SESSION_INITIATED_BUSY = 2,     // 520 "Busy"
    KEL_SESSION_INITIATED_GLARE = 5,    // 521 "Glare"
    KEL_SESSION_INITIATED_NO_CRYPTO = 6,  // 504 "No cryptographic support"
    // any other nonzero code: 500 "Misc. server error"
};

// The protocol result a session sends back for a nonzero Initiated code,
// with its reason text in *text (may be null); 0 (text "") for code 0.
KelUint KelSessionInitiatedResultToProtocolResult(KelInt code, const char **text);

struct KelSession;

// Completion of SendMessageEx: (session, user data, true exactly when the
// peer answered with result 200).
using KelSessionSendMessageCallback = void (*)(KelSession *session, KelVoidPtr userData, KelBool delivered);

// The 20 operations of a session implementation, in slot order. Each gets
// the session first. The Get operations return false, leaving the out value
// untouched, while the implementation holds no such value for the session.
struct KelSessionPlugIn {
    void (*setLocalCapabilities)(KelSession *session, const KelSessionCapabilities *capabilities);      // 0
    void (*setLocalDisplayName)(KelSession *session, const char *displayName);                          // 1
    void (*setLocalUri)(KelSession *session, const KelUri *uri);                                        // 2
    void (*setLocalIdentity)(KelSession *session, const KelVector_KelIdentity *identities);             // 3
    void (*setLocalEndpointId)(KelSession *session, const char *endpointId);                            // 4
    KelBool (*getRemoteCapabilities)(KelSession *session, KelSessionCapabilities *capabilities);        // 5
    KelBool (*getRemoteDisplayName)(KelSession *session, KelString *displayName);                       // 6
    KelBool (*getRemoteUri)(KelSession *session, KelString *uri);                                       // 7
    KelBool (*getLocalUri)(KelSession *session, KelString *uri);                                        // 8
    KelBool (*getRemoteIdentity)(KelSession *session, KelVector_KelIdentity *identities);               // 9
    KelBool (*getRemoteEndpointId)(KelSession *session, KelString *endpointId);                         // 10
    KelBool (*initiate)(KelSession *session, const KelVector_KelString *conferenceList);                // 11
    KelBool (*accept)(KelSession *session);                                                             // 12
    KelBool (*terminate)(KelSession *session);                                                          // 13
    void (*stop)(KelSession *session);                                                                  // 14
    KelBool (*acceptUpdate)(KelSession *session, KelBool accept);                                       // 15
    KelBool (*showSource)(KelSession *session, KelUint sourceId, const KelShowParameters *parameters);  // 16
    KelBool (*hideSource)(KelSession *session, KelUint sourceId);                                       // 17
    KelBool (*sendMessage)(KelSession *session, const char *protocol, const char *content,
                           KelSizeT length);  // 18
    KelBool (*sendMessageEx)(KelSession *session, const char *protocol, const char *content, KelSizeT length,
                             KelSessionSendMessageCallback completion, KelVoidPtr userData);  // 19
};

// Stores the 20 operations in slot order.
KelSessionPlugIn *KelSessionPlugInConstruct(
    KelSessionPlugIn *plugIn, decltype(KelSessionPlugIn::setLocalCapabilities) setLocalCapabilities,
    decltype(KelSessionPlugIn::setLocalDisplayName) setLocalDisplayName,
    decltype(KelSessionPlugIn::setLocalUri) setLocalUri, decltype(KelSessionPlugIn::setLocalIdentity) setLocalIdentity,
    decltype(KelSessionPlugIn::setLocalEndpointId) setLocalEndpointId,
    decltype(KelSessionPlugIn::getRemoteCapabilities) getRemoteCapabilities,
    decltype(KelSessionPlugIn::getRemoteDisplayName) getRemoteDisplayName,
    decltype(KelSessionPlugIn::getRemoteUri) getRemoteUri, decltype(KelSessionPlugIn::getLocalUri) getLocalUri,
    decltype(KelSessionPlugIn::getRemoteIdentity) getRemoteIdentity,
    decltype(KelSessionPlugIn::getRemoteEndpointId) getRemoteEndpointId,
    decltype(KelSessionPlugIn::initiate) initiate, decltype(KelSessionPlugIn::accept) accept,
    decltype(KelSessionPlugIn::terminate) terminate, decltype(KelSessionPlugIn::stop) stop,
    decltype(KelSessionPlugIn::acceptUpdate) acceptUpdate, decltype(KelSessionPlugIn::showSource) showSource,
    decltype(KelSessionPlugIn::hideSource) hideSource, decltype(KelSessionPlugIn::sendMessage) sendMessage,
    decltype(KelSessionPlugIn::sendMessageEx) sendMessageEx);
inline void KelSessionPlugInDestruct(KelSessionPlugIn *) {}

// The handle embedded in the implementation's session object.
struct KelSession {
    KelReferenceCountedObject *reference;  // the implementation's header: count and destroy function
    const KelSessionPlugIn *plugIn;
    KelVoidPtr userData;  // free for the session's user; null after construction
};

// Stores both pointers; the implementation owns the memory.
KelSession *KelSessionConstructBase(KelSession *session, KelReferenceCountedObject *reference,
                                    const KelSessionPlugIn *plugIn);
inline void KelSessionDestruct(KelSession *) {}
// Atomic; the last RemoveReference calls the reference object's destroy
// function, which destroys the whole session.
void KelSessionAddReference(KelSession *session);
void KelSessionRemoveReference(KelSession *session);
KelVoidPtr KelSessionGetUserData(const KelSession *session);
void KelSessionSetUserData(KelSession *session, KelVoidPtr userData);

// Forwarding to the plug-in slots; results unchanged.
void KelSessionSetLocalCapabilities(KelSession *session, const KelSessionCapabilities *capabilities);
void KelSessionSetLocalDisplayName(KelSession *session, const char *displayName);
void KelSessionSetLocalUri(KelSession *session, const KelUri *uri);
void KelSessionSetLocalIdentity(KelSession *session, const KelVector_KelIdentity *identities);
void KelSessionSetLocalEndpointId(KelSession *session, const char *endpointId);
KelBool KelSessionGetRemoteCapabilities(KelSession *session, KelSessionCapabilities *capabilities);
KelBool KelSessionGetRemoteDisplayName(KelSession *session, KelString *displayName);
KelBool KelSessionGetRemoteUri(KelSession *session, KelString *uri);
KelBool KelSessionGetLocalUri(KelSession *session, KelString *uri);
KelBool KelSessionGetRemoteIdentity(KelSession *session, KelVector_KelIdentity *identities);
KelBool KelSessionGetRemoteEndpointId(KelSession *session, KelString *endpointId);
KelBool KelSessionInitiate(KelSession *session, const KelVector_KelString *conferenceList);
KelBool KelSessionAccept(KelSession *session);
KelBool KelSessionTerminate(KelSession *session);
// After it returns no handler callback of the session runs or will run.
void KelSessionStop(KelSession *session);
KelBool KelSessionAcceptUpdate(KelSession *session, KelBool accept);
KelBool KelSessionShowSource(KelSession *session, KelUint sourceId, const KelShowParameters *parameters);
KelBool KelSessionHideSource(KelSession *session, KelUint sourceId);
KelBool KelSessionSendMessage(KelSession *session, const char *protocol, const char *content, KelSizeT length);
KelBool KelSessionSendMessageEx(KelSession *session, const char *protocol, const char *content, KelSizeT length,
                                KelSessionSendMessageCallback completion, KelVoidPtr userData);

struct KelSessionHandler;

// The 9 callbacks of a session's user, in slot order; each gets the handler
// and the session first.
struct KelSessionHandlerPlugIn {
    KelInt (*initiated)(KelSessionHandler *handler, KelSession *session, KelBool focus,
                        const KelVector_KelString *conferenceList);                                         // 0
    void (*accepted)(KelSessionHandler *handler, KelSession *session);                                       // 1
    void (*terminated)(KelSessionHandler *handler, KelSession *session, KelSessionTerminateReason reason);  // 2
    void (*terminateCompleted)(KelSessionHandler *handler, KelSession *session);                             // 3
    void (*remoteUpdated)(KelSessionHandler *handler, KelSession *session, KelBool offer);                   // 4
    void (*localUpdateAccepted)(KelSessionHandler *handler, KelSession *session, KelBool accepted);          // 5
    KelInt (*showLocalSource)(KelSessionHandler *handler, KelSession *session, KelUint sourceId,
                              const KelShowParameters *parameters);                        // 6
    KelInt (*hideLocalSource)(KelSessionHandler *handler, KelSession *session, KelUint sourceId);  // 7
    KelBool (*processMessage)(KelSessionHandler *handler, KelSession *session, const char *protocol,
                              const char *content, KelSizeT length);  // 8
};

// Embedded in the user's object, which finds itself again from the handler.
struct KelSessionHandler {
    const KelSessionHandlerPlugIn *plugIn;
};

KelSessionHandler *KelSessionHandlerConstructBase(KelSessionHandler *handler, const KelSessionHandlerPlugIn *plugIn);
inline void KelSessionHandlerDestruct(KelSessionHandler *) {}

KelInt KelSessionHandlerInitiated(KelSessionHandler *handler, KelSession *session, KelBool focus,
                                  const KelVector_KelString *conferenceList);
void KelSessionHandlerAccepted(KelSessionHandler *handler, KelSession *session);
void KelSessionHandlerTerminated(KelSessionHandler *handler, KelSession *session, KelSessionTerminateReason reason);
void KelSessionHandlerTerminateCompleted(KelSessionHandler *handler, KelSession *session);
void KelSessionHandlerRemoteUpdated(KelSessionHandler *handler, KelSession *session, KelBool offer);
void KelSessionHandlerLocalUpdateAccepted(KelSessionHandler *handler, KelSession *session, KelBool accepted);
KelInt KelSessionHandlerShowLocalSource(KelSessionHandler *handler, KelSession *session, KelUint sourceId,
                                        const KelShowParameters *parameters);
KelInt KelSessionHandlerHideLocalSource(KelSessionHandler *handler, KelSession *session, KelUint sourceId);
KelBool KelSessionHandlerProcessMessage(KelSessionHandler *handler, KelSession *session, const char *protocol,
                                        const char *content, KelSizeT length);

#endif
