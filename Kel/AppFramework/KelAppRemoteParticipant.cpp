/*
 * Puts a layer over the call engine's participant handles that tests impl for null before passing
 * a handle on, so a null handle can be copied, assigned, destructed and queried. The list
 * functions keep a vector of such handles together with the allocator that made it. A list has to
 * be constructed with success before its size or elements are read, because those calls go
 * straight to the vector.
 */
#include "Kel/AppFramework/KelAppRemoteParticipant.h"

#include "Kel/AppFramework/KelAppHandleVector.h"

KelAppRemoteParticipant *KelAppRemoteParticipantConstructDefault(KelAppRemoteParticipant *participant) {
    participant->impl = nullptr;
    return participant;
}

KelAppRemoteParticipant *KelAppRemoteParticipantConstructCopy(KelAppRemoteParticipant *participant,
                                                              const KelAppRemoteParticipant *other) {
    // Cleared first, so that a null other leaves participant as the null handle.
    participant->impl = nullptr;
    return other->impl != nullptr ? KelRemoteParticipantConstructCopy(participant, other) : participant;
}

KelAppRemoteParticipant *KelAppRemoteParticipantAssign(KelAppRemoteParticipant *participant,
                                                       const KelAppRemoteParticipant *other) {
    if (other->impl != nullptr && participant->impl != nullptr) {
        return KelRemoteParticipantAssign(participant, other);
    }
    if (other->impl != nullptr) {
        // participant holds no reference here, so the handle is constructed and there is nothing
        // to release.
        return KelRemoteParticipantConstructCopy(participant, other);
    }
    KelAppRemoteParticipantDestruct(participant);
    return participant;
}

void KelAppRemoteParticipantDestruct(KelAppRemoteParticipant *participant) {
    if (participant->impl != nullptr) {
        KelRemoteParticipantDestruct(participant);
    }
}

const KelUri *KelAppRemoteParticipantGetUri(const KelAppRemoteParticipant *participant) {
    return participant->impl != nullptr ? KelRemoteParticipantGetUri(participant) : nullptr;
}

const char *KelAppRemoteParticipantGetName(const KelAppRemoteParticipant *participant) {
    const char *name = participant->impl != nullptr ? KelRemoteParticipantGetName(participant) : nullptr;
    return name != nullptr ? name : "";
}

KelAppRemoteParticipantList *KelAppRemoteParticipantListConstruct(KelAppRemoteParticipantList *list,
                                                                  KelAllocator *allocator) {
    list->items = KelAppHandleVectorConstruct<KelVector_KelRemoteParticipant>(allocator);
    if (list->items == nullptr) {
        return nullptr;
    }
    // Reached only with a vector. After a failed construction items is null, and the destructor
    // returns before it reads allocator.
    list->allocator = allocator;
    return list;
}

void KelAppRemoteParticipantListDestruct(KelAppRemoteParticipantList *list) {
    if (list->items == nullptr) {
        return;
    }
    KelAppHandleVectorDestruct(list->items, list->allocator);
    // A second destruct finds null and does nothing.
    list->items = nullptr;
}

KelSizeT KelAppRemoteParticipantListSize(const KelAppRemoteParticipantList *list) {
    return KelVectorSize(list->items);
}

KelAppRemoteParticipant *KelAppRemoteParticipantListAt(const KelAppRemoteParticipantList *list, KelSizeT index) {
    return list->items->begin + index;
}
