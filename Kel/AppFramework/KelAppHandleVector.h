// The storage of the framework's handle lists: a vector of the call engine's
// handles in memory of the list's allocator, so that a list record stays one
// pointer and an allocator whatever the vector's size.
#ifndef KEL_APPFRAMEWORK_KELAPPHANDLEVECTOR_H
#define KEL_APPFRAMEWORK_KELAPPHANDLEVECTOR_H

#include <new>

#include "Kel/Os/KelAllocator.h"
#include "Kel/Utils/KelVector.h"

// A new, empty vector, or null when the allocator fails.
template <typename Vector>
Vector *KelAppHandleVectorConstruct(KelAllocator *allocator) {
    void *memory = KelAllocatorAllocate(allocator, sizeof(Vector));
    if (memory == nullptr) {
        return nullptr;
    }
    Vector *items = new (memory) Vector;
    KelVectorConstructDefault(items, allocator);
    return items;
}

// Releases the handles and the vector's memory.
template <typename Vector>
void KelAppHandleVectorDestruct(Vector *items, KelAllocator *allocator) {
    KelVectorDestruct(items);
    items->~Vector();
    KelAllocatorDeallocate(allocator, items, sizeof(Vector));
}

#endif
