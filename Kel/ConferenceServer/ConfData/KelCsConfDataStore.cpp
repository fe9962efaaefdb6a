/*
 * Builds, empties, tears down and drives the four parts of a store, which sit in it by value. Each
 * event function checks its pointers, then calls the matching function of cameras, recorders,
 * routers and participants, handing all of them the same result message and, where there is one,
 * the same changed flag. A part's failure ends up in the log and not in the return value, so true
 * means that the event was passed on, not that every part succeeded. The store must have been
 * built by the construct function before any event reaches it.
 */
#include "Kel/ConferenceServer/ConfData/KelCsConfDataStore.h"

#include "Kel/ConferenceServer/ConfData/KelCsConfData.h"
#include "Kel/Os/KelLog.h"
#include "Kel/Os/KelMallocAllocator.h"

namespace {

// Logs the part that failed; the store goes on with the next.
void StorePartFailed(bool ok, const char *operation, const char *part) {
    // The operation appears twice in the text, so the line names both the store's call and the
    // part's. With "CascadeLeft" and "Router" it reads "ConfDataCascadeLeft: RouterDataCascadeLeft
    // failed."
    if (!ok) {
        KEL_LOG_ERROR(KelCsConfDataGetLog(), "ConfData%s: %sData%s failed.", operation, part, operation);
    }
}

}  // namespace

// Builds the parts in memory the caller provides and returns that same pointer, so the result
// serves as a success flag. A null store gives null.
KelCsConfData *KelCsConfDataConstruct(KelCsConfData *store) {
    if (store == nullptr) {
        return nullptr;
    }
    KelAllocator *heap = KelMallocAllocatorGet();
    if (KelCsConfDataCameraDataConstruct(&store->cameras, heap) == nullptr) {
        return nullptr;
    }
    // From here on a failure must first destruct the parts already built, newest first, because
    // the caller gets null and will not destruct the store. If the participants fail, for example,
    // routers, recorders and cameras are undone in that order.
    if (KelCsConfDataRecorderDataConstruct(&store->recorders, heap) == nullptr) {
        KelCsConfDataCameraDataDestruct(&store->cameras);
        return nullptr;
    }
    if (KelCsConfDataRouterDataConstruct(&store->routers, heap) == nullptr) {
        KelCsConfDataRecorderDataDestruct(&store->recorders);
        KelCsConfDataCameraDataDestruct(&store->cameras);
        return nullptr;
    }
    if (KelCsConfDataParticipantDataConstruct(&store->participants, heap) == nullptr) {
        KelCsConfDataRouterDataDestruct(&store->routers);
        KelCsConfDataRecorderDataDestruct(&store->recorders);
        KelCsConfDataCameraDataDestruct(&store->cameras);
        return nullptr;
    }
    return store;
}

// Releases what the parts hold but not the memory of the store itself, which stays with the
// caller. Null is a no-op.
void KelCsConfDataDestruct(KelCsConfData *store) {
    if (store == nullptr) {
        return;
    }
    // Clearing touches all four parts, so it has to come before the first of them is destructed.
    KelCsConfDataClear(store);
    KelCsConfDataCameraDataDestruct(&store->cameras);
    KelCsConfDataRecorderDataDestruct(&store->recorders);
    KelCsConfDataRouterDataDestruct(&store->routers);
    KelCsConfDataParticipantDataDestruct(&store->participants);
}

// Empties the parts but leaves them constructed, so later events can fill the store again. There
// is no result message here, so the removals are reported to nobody.
void KelCsConfDataClear(KelCsConfData *store) {
    if (store == nullptr) {
        return;
    }
    KelCsConfDataCameraDataClear(&store->cameras);
    KelCsConfDataRecorderDataClear(&store->recorders);
    KelCsConfDataRouterDataClear(&store->routers);
    KelCsConfDataParticipantDataClear(&store->participants);
}

// Describes the current state for a newcomer and therefore has no changed flag. The cameras, for
// instance, write a full table even when they hold none.
KelBool KelCsConfDataEndpointAdded(KelCsConfData *store, KelCsConfDataParserMessage *resultMessage) {
    if (store == nullptr) {
        return false;
    }
    StorePartFailed(KelCsConfDataCameraDataEndpointAdded(&store->cameras, resultMessage), "EndpointAdded", "Camera");
    StorePartFailed(KelCsConfDataRecorderDataEndpointAdded(&store->recorders, resultMessage), "EndpointAdded",
                    "Recorder");
    StorePartFailed(KelCsConfDataRouterDataEndpointAdded(&store->routers, resultMessage), "EndpointAdded", "Router");
    StorePartFailed(KelCsConfDataParticipantDataEndpointAdded(&store->participants, resultMessage), "EndpointAdded",
                    "Participant");
    return true;
}

// False means a null argument, and then neither the result message nor the flag has been touched.
KelBool KelCsConfDataEndpointLeft(KelCsConfData *store, const char *participantUri,
                                  KelCsConfDataParserMessage *resultMessage, KelBool *changed) {
    if (store == nullptr || participantUri == nullptr || resultMessage == nullptr || changed == nullptr) {
        return false;
    }
    *changed = false;
    // The flag was cleared once, before the first part, and all four get the same pointer. It
    // tells whether any part changed only as long as a part sets it to true and leaves it alone
    // otherwise.
    StorePartFailed(KelCsConfDataCameraDataEndpointLeft(&store->cameras, participantUri, resultMessage, changed),
                    "EndpointLeft", "Camera");
    StorePartFailed(KelCsConfDataRecorderDataEndpointLeft(&store->recorders, participantUri, resultMessage, changed),
                    "EndpointLeft", "Recorder");
    StorePartFailed(KelCsConfDataRouterDataEndpointLeft(&store->routers, participantUri, resultMessage, changed),
                    "EndpointLeft", "Router");
    StorePartFailed(
        KelCsConfDataParticipantDataEndpointLeft(&store->participants, participantUri, resultMessage, changed),
        "EndpointLeft", "Participant");
    return true;
}

// The id names the new link, so that a part can leave out what it learned over that same link and
// not send it back.
KelBool KelCsConfDataCascadeAdded(KelCsConfData *store, const char *cascadeId,
                                  KelCsConfDataParserMessage *resultMessage) {
    if (store == nullptr || cascadeId == nullptr || resultMessage == nullptr) {
        return false;
    }
    StorePartFailed(KelCsConfDataCameraDataCascadeAdded(&store->cameras, cascadeId, resultMessage), "CascadeAdded",
                    "Camera");
    StorePartFailed(KelCsConfDataRecorderDataCascadeAdded(&store->recorders, cascadeId, resultMessage),
                    "CascadeAdded", "Recorder");
    StorePartFailed(KelCsConfDataRouterDataCascadeAdded(&store->routers, cascadeId, resultMessage), "CascadeAdded",
                    "Router");
    StorePartFailed(KelCsConfDataParticipantDataCascadeAdded(&store->participants, cascadeId, resultMessage),
                    "CascadeAdded", "Participant");
    return true;
}

// Matches on the focusId, not on the cascadeId used when a link is added. The two are separate
// keys of the same link, so passing one for the other would find nothing to remove.
KelBool KelCsConfDataCascadeLeft(KelCsConfData *store, const char *focusId, KelCsConfDataParserMessage *resultMessage,
                                 KelBool *changed) {
    if (store == nullptr || focusId == nullptr || resultMessage == nullptr || changed == nullptr) {
        return false;
    }
    *changed = false;
    StorePartFailed(KelCsConfDataCameraDataCascadeLeft(&store->cameras, focusId, resultMessage, changed),
                    "CascadeLeft", "Camera");
    StorePartFailed(KelCsConfDataRecorderDataCascadeLeft(&store->recorders, focusId, resultMessage, changed),
                    "CascadeLeft", "Recorder");
    StorePartFailed(KelCsConfDataRouterDataCascadeLeft(&store->routers, focusId, resultMessage, changed),
                    "CascadeLeft", "Router");
    StorePartFailed(KelCsConfDataParticipantDataCascadeLeft(&store->participants, focusId, resultMessage, changed),
                    "CascadeLeft", "Participant");
    return true;
}

KelBool KelCsConfDataRecvdNotify(KelCsConfData *store, KelCsConfDataParserMessage *message, const char *focusId,
                                 const char *cascadeId, KelCsConfDataParserMessage *resultMessage, KelBool *changed) {
    // The two ids are left out of this check because null is a valid value for them: it decides
    // how a part treats the message, such as whose entries a full table replaces.
    if (store == nullptr || message == nullptr || resultMessage == nullptr || changed == nullptr) {
        return false;
    }
    *changed = false;
    StorePartFailed(
        KelCsConfDataCameraDataRecvdNotify(&store->cameras, message, focusId, cascadeId, resultMessage, changed),
        "RecvdNotify", "Camera");
    StorePartFailed(
        KelCsConfDataRecorderDataRecvdNotify(&store->recorders, message, focusId, cascadeId, resultMessage, changed),
        "RecvdNotify", "Recorder");
    StorePartFailed(
        KelCsConfDataRouterDataRecvdNotify(&store->routers, message, focusId, cascadeId, resultMessage, changed),
        "RecvdNotify", "Router");
    StorePartFailed(KelCsConfDataParticipantDataRecvdNotify(&store->participants, message, focusId, cascadeId,
                                                            resultMessage, changed),
                    "RecvdNotify", "Participant");
    return true;
}

KelBool KelCsConfDataRecvdPublish(KelCsConfData *store, KelCsConfDataParserMessage *message,
                                  const char *participantUri, KelCsConfDataParserMessage *resultMessage,
                                  KelBool *changed) {
    // Unlike the ids of a notify, the publisher's URI is required, since a part needs it to tell
    // the publisher's own entries from those of others.
    if (store == nullptr || message == nullptr || participantUri == nullptr || resultMessage == nullptr ||
        changed == nullptr) {
        return false;
    }
    *changed = false;
    StorePartFailed(
        KelCsConfDataCameraDataRecvdPublish(&store->cameras, message, participantUri, resultMessage, changed),
        "RecvdPublish", "Camera");
    StorePartFailed(
        KelCsConfDataRecorderDataRecvdPublish(&store->recorders, message, participantUri, resultMessage, changed),
        "RecvdPublish", "Recorder");
    StorePartFailed(
        KelCsConfDataRouterDataRecvdPublish(&store->routers, message, participantUri, resultMessage, changed),
        "RecvdPublish", "Router");
    StorePartFailed(KelCsConfDataParticipantDataRecvdPublish(&store->participants, message, participantUri,
                                                             resultMessage, changed),
                    "RecvdPublish", "Participant");
    return true;
}
