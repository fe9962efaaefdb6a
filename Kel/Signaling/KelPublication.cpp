/*
 * Forwards presence publication calls and their callbacks to the function tables behind the
 * handles. Each call goes through the plugIn of the object it gets and passes that object first,
 * so the slot can find its own state; results come back unchanged. A slot must be filled before
 * its function here is called.
 */
#include "Kel/Signaling/KelPublication.h"

// Stores both pointers without adding a reference or copying the table, so the table must outlive
// the publication.
KelPublication *KelPublicationConstructBase(KelPublication *publication, KelReferenceCountedObject *reference,
                                            const KelPublicationPlugIn *plugIn) {
    publication->reference = reference;
    publication->plugIn = plugIn;
    return publication;
}

void KelPublicationAddReference(KelPublication *publication) {
    KelReferenceCountedObjectAddReference(publication->reference);
}

void KelPublicationRemoveReference(KelPublication *publication) {
    KelReferenceCountedObjectRemoveReference(publication->reference);
}

KelBool KelPublicationSetStatus(KelPublication *publication, const KelPresenceStatus *status) {
    return publication->plugIn->setStatus(publication, status);
}

void KelPublicationHandlerPublicationTerminated(KelPublicationHandler *handler, KelPublication *publication,
                                                KelPublicationTerminateReason reason) {
    handler->plugIn->publicationTerminated(handler, publication, reason);
}

KelInt KelPresentityHandlerAddPresentity(KelPresentityHandler *handler, const KelPresenceStatus *status) {
    return handler->plugIn->addPresentity(handler, status);
}

KelInt KelPresentityHandlerModifyPresentity(KelPresentityHandler *handler, const KelPresenceStatus *status) {
    return handler->plugIn->modifyPresentity(handler, status);
}

// Passes only the entity, not a whole status, and returns no code, unlike adding and modifying.
void KelPresentityHandlerRemovePresentity(KelPresentityHandler *handler, const char *entity) {
    handler->plugIn->removePresentity(handler, entity);
}
