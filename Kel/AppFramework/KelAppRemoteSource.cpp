/*
 * Passes operations on remote source handles to the call engine, and adds a name query that copies
 * its result and a test for shared windows. The list functions own a vector of source handles and
 * free it with the allocator given at construction.
 */
#include "Kel/AppFramework/KelAppRemoteSource.h"

#include "Kel/AppFramework/KelAppHandleVector.h"
#include "Kel/Signaling/KelSource.h"

KelAppRemoteSource *KelAppRemoteSourceConstructCopy(KelAppRemoteSource *source, const KelAppRemoteSource *other) {
    return KelRemoteSourceConstructCopy(source, other);
}

void KelAppRemoteSourceDestruct(KelAppRemoteSource *source) {
    if (source->impl != nullptr) {
        KelRemoteSourceDestruct(source);
    }
}

void KelAppRemoteSourceGetParticipant(const KelAppRemoteSource *source, KelAppRemoteParticipant *out) {
    KelRemoteSourceGetParticipant(source, out);
}

KelBool KelAppRemoteSourceGetName(const KelAppRemoteSource *source, KelString *name) {
    KelSource description;
    if (!KelRemoteSourceGetProperties(source, &description)) {
        // Nothing was described, so name keeps its old content and there is no description to
        // destruct.
        return false;
    }
    const char *text = KelSourceGetNameCStr(&description);
    // A source without a name yields the empty string and still counts as success; only a failed
    // copy gives false.
    const bool copied = KelStringAssignCStr(name, text != nullptr ? text : "") != nullptr;
    // text was obtained from description, so the description is destructed only after the copy.
    KelSourceDestruct(&description);
    return copied;
}

KelBool KelAppRemoteSourceIsWindowShare(const KelAppRemoteSource *source) {
    return KelRemoteSourceGetType(source) == KEL_SOURCETYPE_APPLICATION;
}

KelAppRemoteSourceList *KelAppRemoteSourceListConstruct(KelAppRemoteSourceList *list, KelAllocator *allocator) {
    list->items = KelAppHandleVectorConstruct<KelVector_KelRemoteSource>(allocator);
    if (list->items == nullptr) {
        return nullptr;
    }
    list->allocator = allocator;
    return list;
}

void KelAppRemoteSourceListDestruct(KelAppRemoteSourceList *list) {
    if (list->items == nullptr) {
        return;
    }
    KelAppHandleVectorDestruct(list->items, list->allocator);
    // Makes a repeated destruct return at the null test.
    list->items = nullptr;
}

KelSizeT KelAppRemoteSourceListSize(const KelAppRemoteSourceList *list) { return KelVectorSize(list->items); }

KelAppRemoteSource *KelAppRemoteSourceListAt(const KelAppRemoteSourceList *list, KelSizeT index) {
    return list->items->begin + index;
}
