/*
 * Builds, copies, assigns and releases the record of an incoming call. Each live record with a
 * session owns one reference to it, taken last during construction and given back in
 * KelCallDestruct, while the URI, the display name and the conference list are constructed for
 * each record. A step that fails during construction destructs the earlier members in reverse
 * order and returns null, so such a record must not be destructed again.
 */
#include "Kel/Client/KelCall.h"

KelCall *KelCallConstruct(KelCall *call, KelSession *session, const char *remoteUri, const char *remoteDisplayName,
                          const KelVector_KelString *conferences, KelAllocator *allocator) {
    // The first attempt can fail on unreadable text, so an empty URI is tried next; only when that
    // fails too is the construction given up.
    if (KelUriConstructCStr(&call->remoteUri, remoteUri != nullptr ? remoteUri : "", allocator) == nullptr &&
        KelUriConstruct(&call->remoteUri, "", "", "", 0, allocator) == nullptr) {
        return nullptr;
    }
    if (KelStringConstructCStr(&call->remoteDisplayName, remoteDisplayName != nullptr ? remoteDisplayName : "",
                               allocator) == nullptr) {
        KelUriDestruct(&call->remoteUri);
        return nullptr;
    }
    const bool copied = conferences != nullptr ? KelVectorConstructCopy(&call->conferences, conferences) != nullptr
                                               : KelVectorConstructDefault(&call->conferences, allocator) != nullptr;
    if (!copied) {
        KelStringDestruct(&call->remoteDisplayName);
        KelUriDestruct(&call->remoteUri);
        return nullptr;
    }
    // The reference is taken after everything that can fail, so the error paths above have none to
    // return.
    call->session = session;
    if (session != nullptr) {
        KelSessionAddReference(session);
    }
    call->userData = nullptr;
    return call;
}

KelCall *KelCallConstructCopy(KelCall *call, const KelCall *other) {
    if (KelUriConstructCopy(&call->remoteUri, &other->remoteUri) == nullptr) {
        return nullptr;
    }
    if (KelStringConstructCopy(&call->remoteDisplayName, &other->remoteDisplayName) == nullptr) {
        KelUriDestruct(&call->remoteUri);
        return nullptr;
    }
    if (KelVectorConstructCopy(&call->conferences, &other->conferences) == nullptr) {
        KelStringDestruct(&call->remoteDisplayName);
        KelUriDestruct(&call->remoteUri);
        return nullptr;
    }
    call->session = other->session;
    if (call->session != nullptr) {
        KelSessionAddReference(call->session);
    }
    // The pointer is copied as it is: both records then refer to the same application data, and
    // KelCallDestruct does not touch it.
    call->userData = other->userData;
    return call;
}

KelCall *KelCallAssign(KelCall *call, const KelCall *other) {
    if (call == other) {
        return call;
    }
    if (KelUriAssign(&call->remoteUri, &other->remoteUri) == nullptr ||
        KelStringAssign(&call->remoteDisplayName, &other->remoteDisplayName) == nullptr ||
        KelVectorAssign(&call->conferences, &other->conferences) == nullptr) {
        return nullptr;
    }
    // The new reference is taken before the old one is dropped. Both records may hold the same
    // session, and dropping first could release its last reference.
    if (other->session != nullptr) {
        KelSessionAddReference(other->session);
    }
    if (call->session != nullptr) {
        KelSessionRemoveReference(call->session);
    }
    call->session = other->session;
    call->userData = other->userData;
    return call;
}

void KelCallDestruct(KelCall *call) {
    if (call->session != nullptr) {
        KelSessionRemoveReference(call->session);
        call->session = nullptr;
    }
    KelVectorDestruct(&call->conferences);
    KelStringDestruct(&call->remoteDisplayName);
    KelUriDestruct(&call->remoteUri);
}

// Equality and order use different keys: two calls from one URI with different sessions are
// unequal, yet neither is less than the other.
KelBool KelCallEqual(const KelCall *a, const KelCall *b) { return a->session == b->session; }
KelBool KelCallLess(const KelCall *a, const KelCall *b) { return KelUriLess(&a->remoteUri, &b->remoteUri); }
const KelUri *KelCallGetRemoteUri(const KelCall *call) { return &call->remoteUri; }
const char *KelCallGetRemoteDisplayName(const KelCall *call) { return KelStringGetCStr(&call->remoteDisplayName); }
const KelVector_KelString *KelCallGetConferences(const KelCall *call) { return &call->conferences; }
// Adds no reference; a caller that keeps the session beyond the record must take its own.
KelSession *KelCallGetSession_(const KelCall *call) { return call->session; }
void *KelCallGetUserData(const KelCall *call) { return call->userData; }
void KelCallSetUserData(KelCall *call, void *userData) { call->userData = userData; }
