#include "Kel/Os/KelReferenceCountedObject.h"

#include "Kel/Utils/KelMisc.h"

KelReferenceCountedObject *KelReferenceCountedObjectConstruct(KelReferenceCountedObject *object,
                                                              KelReferenceCountedObjectDestroyFunc destroy) {
    object->referenceCount.store(1, std::memory_order_relaxed);
    object->destroy = destroy;
    return object;
}

void KelReferenceCountedObjectAddReference(KelReferenceCountedObject *object) {
    object->referenceCount.fetch_add(1, std::memory_order_relaxed);
}

KelInt32 KelReferenceCountedObjectRemoveReference(KelReferenceCountedObject *object) {
    // Release orders this thread's use of the object before the destruction;
    // acquire makes every other thread's use visible to the destroying one.
    const KelInt32 count = object->referenceCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
    KEL_ASSERT(count >= 0);
    if (count == 0) {
        object->destroy(object);
    }
    return count;
}
