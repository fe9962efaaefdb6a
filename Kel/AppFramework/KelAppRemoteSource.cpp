#include "Kel/AppFramework/KelAppRemoteSource.h"

#include <new>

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
        return false;
    }
    const char *text = KelSourceGetNameCStr(&description);
    const bool copied = KelStringAssignCStr(name, text != nullptr ? text : "") != nullptr;
    KelSourceDestruct(&description);
    return copied;
}

KelBool KelAppRemoteSourceIsWindowShare(const KelAppRemoteSource *source) {
    return KelRemoteSourceGetType(source) == KEL_SOURCETYPE_APPLICATION;
}

KelAppRemoteSourceList *KelAppRemoteSourceListConstruct(KelAppRemoteSourceList *list, KelAllocator *allocator) {
    void *memory = KelAllocatorAllocate(allocator, sizeof(KelVector_KelRemoteSource));
    if (memory == nullptr) {
        return nullptr;
    }
    list->items = new (memory) KelVector_KelRemoteSource;
    KelVectorConstructDefault(list->items, allocator);
    list->allocator = allocator;
    return list;
}

void KelAppRemoteSourceListDestruct(KelAppRemoteSourceList *list) {
    if (list->items == nullptr) {
        return;
    }
    KelVectorDestruct(list->items);
    list->items->~KelVector_KelRemoteSource();
    KelAllocatorDeallocate(list->allocator, list->items, sizeof(KelVector_KelRemoteSource));
    list->items = nullptr;
}

KelSizeT KelAppRemoteSourceListSize(const KelAppRemoteSourceList *list) { return KelVectorSize(list->items); }

KelAppRemoteSource *KelAppRemoteSourceListAt(const KelAppRemoteSourceList *list, KelSizeT index) {
    return list->items->begin + index;
}
