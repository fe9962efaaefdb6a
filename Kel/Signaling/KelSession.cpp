/*
 * Joins the call engine to a session implementation through two function tables. Calls on a
 * KelSession go down through its plugIn to the implementation, and events come up through the
 * plugIn of a KelSessionHandler to the session's user. Both directions pass the object first and
 * hand results back unchanged. A session must be given its reference and table by
 * KelSessionConstructBase before any other call on it, since the pointers are used unchecked.
 * Beside the forwarding stand the texts for the terminate reasons and the mapping from Initiated
 * codes to protocol results.
 */
#include "Kel/Signaling/KelSession.h"

// Indexed by KelSessionTerminateReason, so the order of the texts must follow the enum values:
// reason 7 gives "session expired". A reason added to the enum needs its text at the same
// position; if KEL_SESSION_TERMINATE_MAX grows without one, the last entry becomes null. MAX
// itself is not a valid index.
const char *const KelSessionTerminateReasonStr[KEL_SESSION_TERMINATE_MAX] = {
    "connection failure", "no response",       "protocol violation", "unauthorized",
    "remote busy",        "remote rejected",   "remote terminated",  "session expired",
    "misc local error",   "misc remote error", "terminate completed",
};

// Turns what KelSessionHandlerInitiated returned into the number and text for the peer. For
// example, code 2 gives 520 with "Busy", and code 5 gives 521 with "Glare". The texts are string
// literals, so the caller may keep the pointer and must not free it.
KelUint KelSessionInitiatedResultToProtocolResult(KelInt code, const char **text) {
    // Pairs number and text so that each case sets both in one assignment and they cannot drift
    // apart.
    struct Result {
        KelUint result;
        const char *text;
    };
    Result r;
    switch (code) {
        case KEL_SESSION_INITIATED_TAKEN:
            r = {0, ""};
            break;
        case KEL_SESSION_INITIATED_REFUSED:
            r = {403, "Permission denied"};
            break;
        case KEL_SESSION_INITIATED_BUSY:
            r = {520, "Busy"};
            break;
        case KEL_SESSION_INITIATED_GLARE:
            r = {521, "Glare"};
            break;
        case KEL_SESSION_INITIATED_NO_CRYPTO:
            r = {504, "No cryptographic support"};
            break;
        // Catches the gaps in the numbering (3 and 4), values above 6 and negative ones, so an
        // unknown code still refuses the session. It also means r is set on every path before it
        // is read.
        default:
            r = {500, "Misc. server error"};
            break;
    }
    if (text != nullptr) {
        *text = r.text;
    }
    return r.result;
}

// Fills the table by position, so the arguments, the initialiser below and the fields of
// KelSessionPlugIn must keep one order. The compiler does not catch a swap of slots with the same
// signature, such as accept and terminate, or getRemoteUri and getLocalUri. The decltype
// parameters follow a changed field signature by themselves, but a new slot must be added in all
// three places.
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
    decltype(KelSessionPlugIn::sendMessageEx) sendMessageEx) {
    *plugIn = KelSessionPlugIn{setLocalCapabilities, setLocalDisplayName, setLocalUri,   setLocalIdentity,
                               setLocalEndpointId,   getRemoteCapabilities, getRemoteDisplayName, getRemoteUri,
                               getLocalUri,          getRemoteIdentity,   getRemoteEndpointId, initiate,
                               accept,               terminate,           stop,          acceptUpdate,
                               showSource,           hideSource,          sendMessage,   sendMessageEx};
    // The caller's own table, returned so that the call can be used inside an expression.
    return plugIn;
}

// Adds no reference: the count stays as the implementation set it up in its reference object. The
// table is kept by pointer, so it must live at least as long as the session.
KelSession *KelSessionConstructBase(KelSession *session, KelReferenceCountedObject *reference,
                                    const KelSessionPlugIn *plugIn) {
    session->reference = reference;
    session->plugIn = plugIn;
    // Lets KelSessionGetUserData return null, not an indeterminate value, until the user sets
    // something.
    session->userData = nullptr;
    return session;
}

void KelSessionAddReference(KelSession *session) { KelReferenceCountedObjectAddReference(session->reference); }

// Gives up one reference, so each KelSessionAddReference needs one matching call.
void KelSessionRemoveReference(KelSession *session) {
    // The session may be gone when this returns: nothing is read afterwards.
    KelReferenceCountedObjectRemoveReference(session->reference);
}

KelVoidPtr KelSessionGetUserData(const KelSession *session) { return session->userData; }
// Overwrites the old pointer without releasing what it points to; whoever set it stays responsible
// for that memory. It is a plain store, so threads sharing the session must order their accesses
// themselves.
void KelSessionSetUserData(KelSession *session, KelVoidPtr userData) { session->userData = userData; }

void KelSessionSetLocalCapabilities(KelSession *session, const KelSessionCapabilities *capabilities) {
    session->plugIn->setLocalCapabilities(session, capabilities);
}

void KelSessionSetLocalDisplayName(KelSession *session, const char *displayName) {
    session->plugIn->setLocalDisplayName(session, displayName);
}

// Takes a parsed KelUri, while KelSessionGetLocalUri and KelSessionGetRemoteUri write into a
// KelString.
void KelSessionSetLocalUri(KelSession *session, const KelUri *uri) { session->plugIn->setLocalUri(session, uri); }

void KelSessionSetLocalIdentity(KelSession *session, const KelVector_KelIdentity *identities) {
    session->plugIn->setLocalIdentity(session, identities);
}

void KelSessionSetLocalEndpointId(KelSession *session, const char *endpointId) {
    session->plugIn->setLocalEndpointId(session, endpointId);
}

// As with the other Get calls, check the result before using the out value: after false it still
// holds whatever the caller had in it.
KelBool KelSessionGetRemoteCapabilities(KelSession *session, KelSessionCapabilities *capabilities) {
    return session->plugIn->getRemoteCapabilities(session, capabilities);
}

KelBool KelSessionGetRemoteDisplayName(KelSession *session, KelString *displayName) {
    return session->plugIn->getRemoteDisplayName(session, displayName);
}

KelBool KelSessionGetRemoteUri(KelSession *session, KelString *uri) {
    return session->plugIn->getRemoteUri(session, uri);
}

KelBool KelSessionGetLocalUri(KelSession *session, KelString *uri) { return session->plugIn->getLocalUri(session, uri); }

KelBool KelSessionGetRemoteIdentity(KelSession *session, KelVector_KelIdentity *identities) {
    return session->plugIn->getRemoteIdentity(session, identities);
}

KelBool KelSessionGetRemoteEndpointId(KelSession *session, KelString *endpointId) {
    return session->plugIn->getRemoteEndpointId(session, endpointId);
}

KelBool KelSessionInitiate(KelSession *session, const KelVector_KelString *conferenceList) {
    return session->plugIn->initiate(session, conferenceList);
}

KelBool KelSessionAccept(KelSession *session) { return session->plugIn->accept(session); }
KelBool KelSessionTerminate(KelSession *session) { return session->plugIn->terminate(session); }
void KelSessionStop(KelSession *session) { session->plugIn->stop(session); }

KelBool KelSessionAcceptUpdate(KelSession *session, KelBool accept) {
    return session->plugIn->acceptUpdate(session, accept);
}

KelBool KelSessionShowSource(KelSession *session, KelUint sourceId, const KelShowParameters *parameters) {
    return session->plugIn->showSource(session, sourceId, parameters);
}

KelBool KelSessionHideSource(KelSession *session, KelUint sourceId) {
    return session->plugIn->hideSource(session, sourceId);
}

// The length travels beside the content and is not measured or checked here, so the caller must
// pass the true size.
KelBool KelSessionSendMessage(KelSession *session, const char *protocol, const char *content, KelSizeT length) {
    return session->plugIn->sendMessage(session, protocol, content, length);
}

// The userData here belongs to this one message and is handed on for the completion; it is
// separate from the pointer kept by KelSessionSetUserData and does not change it.
KelBool KelSessionSendMessageEx(KelSession *session, const char *protocol, const char *content, KelSizeT length,
                                KelSessionSendMessageCallback completion, KelVoidPtr userData) {
    return session->plugIn->sendMessageEx(session, protocol, content, length, completion, userData);
}

// A handler has no reference count, so the object that embeds it must keep it alive while a
// session can still call it.
KelSessionHandler *KelSessionHandlerConstructBase(KelSessionHandler *handler, const KelSessionHandlerPlugIn *plugIn) {
    handler->plugIn = plugIn;
    return handler;
}

// Returns the handler's raw code, where 0 means taken; do not read it as a KelBool.
// KelSessionInitiatedResultToProtocolResult translates it for the peer.
KelInt KelSessionHandlerInitiated(KelSessionHandler *handler, KelSession *session, KelBool focus,
                                  const KelVector_KelString *conferenceList) {
    return handler->plugIn->initiated(handler, session, focus, conferenceList);
}

void KelSessionHandlerAccepted(KelSessionHandler *handler, KelSession *session) {
    handler->plugIn->accepted(handler, session);
}

void KelSessionHandlerTerminated(KelSessionHandler *handler, KelSession *session, KelSessionTerminateReason reason) {
    handler->plugIn->terminated(handler, session, reason);
}

void KelSessionHandlerTerminateCompleted(KelSessionHandler *handler, KelSession *session) {
    handler->plugIn->terminateCompleted(handler, session);
}

void KelSessionHandlerRemoteUpdated(KelSessionHandler *handler, KelSession *session, KelBool offer) {
    handler->plugIn->remoteUpdated(handler, session, offer);
}

void KelSessionHandlerLocalUpdateAccepted(KelSessionHandler *handler, KelSession *session, KelBool accepted) {
    handler->plugIn->localUpdateAccepted(handler, session, accepted);
}

// The request comes from the session to its user, the opposite direction to KelSessionShowSource.
// The answer is a KelInt code, not the KelBool that function returns.
KelInt KelSessionHandlerShowLocalSource(KelSessionHandler *handler, KelSession *session, KelUint sourceId,
                                        const KelShowParameters *parameters) {
    return handler->plugIn->showLocalSource(handler, session, sourceId, parameters);
}

KelInt KelSessionHandlerHideLocalSource(KelSessionHandler *handler, KelSession *session, KelUint sourceId) {
    return handler->plugIn->hideLocalSource(handler, session, sourceId);
}

KelBool KelSessionHandlerProcessMessage(KelSessionHandler *handler, KelSession *session, const char *protocol,
                                        const char *content, KelSizeT length) {
    return handler->plugIn->processMessage(handler, session, protocol, content, length);
}
