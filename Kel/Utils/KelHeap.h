// The heap family: a binary heap kept in a vector of its element type.
//
// The element type's Less (a, b) says whether a may stand above b, and so
// decides how equal keys are ordered: with a Less that holds for equal keys a
// newly pushed element rises above the equal ones already present. Elements
// that must know their own position keep it inside the element and update it
// in their Swap; the heap moves elements with Swap only.
//
// Positions in the algorithms are 1-based (the children of i are 2i and
// 2i + 1); the index arguments of the operations are 0-based.
#ifndef KEL_UTILS_KELHEAP_H
#define KEL_UTILS_KELHEAP_H

#include "Kel/Utils/KelVector.h"

// A heap record is its vector record: every vector operation applies to it.
template <typename T>
struct KelHeap : KelVector<T> {};

// Names one instance: KEL_HEAP_INSTANCE(KelTimerBlockPtr) declares KelHeap_KelTimerBlockPtr.
#define KEL_HEAP_INSTANCE(Type) using KelHeap_##Type = KelHeap<Type>

// Element at the 1-based position.
template <typename T>
inline T *KelHeapSlot_(KelHeap<T> *h, KelSizeT position) {
    return h->begin + (position - 1);
}

template <typename T>
KelHeap<T> *KelHeapConstructDefault(KelHeap<T> *h, KelAllocator *allocator) {
    KelVectorConstructDefault(h, allocator);
    return h;
}

// Empty, with room for n elements; a failed reservation leaves it without storage.
template <typename T>
KelHeap<T> *KelHeapConstructN(KelHeap<T> *h, KelSizeT n, KelAllocator *allocator) {
    KelVectorConstructDefault(h, allocator);
    KelVectorReserve(h, n);
    return h;
}

template <typename T>
void KelHeapDestruct(KelHeap<T> *h) {
    KelVectorDestruct(h);
}

template <typename T>
inline KelSizeT KelHeapSize(const KelHeap<T> *h) {
    return KelVectorSize(h);
}

// Element at the 0-based index (the top at 0), or null past the end.
template <typename T>
inline T *KelHeapAt(KelHeap<T> *h, KelSizeT index) {
    return index < KelVectorSize(h) ? h->begin + index : nullptr;
}

// Adds a copy of value. False (value not added, heap unchanged) when the
// storage cannot grow or the copy fails.
template <typename T>
KelBool KelHeapPush(KelHeap<T> *h, const KelVectorArg_<T> *value) {
    if (!KelVectorPushBack(h, value)) {
        return false;
    }
    KelSizeT i = KelVectorSize(h);
    while (i > 1 && KelElementTraits<T>::Less(KelHeapSlot_(h, i), KelHeapSlot_(h, i / 2))) {
        KelElementTraits<T>::Swap(KelHeapSlot_(h, i), KelHeapSlot_(h, i / 2));
        i /= 2;
    }
    return true;
}

// Removes the element at the 0-based index; an index past the end does nothing.
template <typename T>
void KelHeapRemoveAt(KelHeap<T> *h, KelSizeT index) {
    const KelSizeT size = KelVectorSize(h);
    if (index >= size) {
        return;
    }
    if (index == size - 1) {
        KelVectorPopBack(h);
        return;
    }
    KelElementTraits<T>::Swap(h->begin + index, h->end - 1);
    KelVectorPopBack(h);
    const KelSizeT last = size - 1;

    // Take the moved element up to the root without comparing: every
    // ancestor on its path moves one level down, which keeps their order.
    for (KelSizeT i = index + 1; i > 1; i /= 2) {
        KelElementTraits<T>::Swap(KelHeapSlot_(h, i), KelHeapSlot_(h, i / 2));
    }
    // Sift it down from the root.
    KelSizeT p = 1;
    while (p <= last / 2) {
        KelSizeT c = 2 * p;
        if (c + 1 <= last && KelElementTraits<T>::Less(KelHeapSlot_(h, c + 1), KelHeapSlot_(h, c))) {
            ++c;
        }
        if (KelElementTraits<T>::Less(KelHeapSlot_(h, p), KelHeapSlot_(h, c))) {
            break;
        }
        KelElementTraits<T>::Swap(KelHeapSlot_(h, p), KelHeapSlot_(h, c));
        p = c;
    }
}

template <typename T>
void KelHeapPop(KelHeap<T> *h) {
    KelHeapRemoveAt(h, 0);
}

// Whether the subtree at the 1-based position is in heap order: Less (parent,
// child) holds for every child of every node in it.
template <typename T>
KelBool KelHeapValidate(KelHeap<T> *h, KelSizeT position) {
    const KelSizeT size = KelVectorSize(h);
    // The subtree's nodes at each depth form the range [first, first + count).
    for (KelSizeT first = position, count = 1; first >= 1 && first <= size / 2; first *= 2, count *= 2) {
        for (KelSizeT p = first; p < first + count && p <= size / 2; ++p) {
            const KelSizeT c = 2 * p;
            if (!KelElementTraits<T>::Less(KelHeapSlot_(h, p), KelHeapSlot_(h, c))) {
                return false;
            }
            if (c + 1 <= size && !KelElementTraits<T>::Less(KelHeapSlot_(h, p), KelHeapSlot_(h, c + 1))) {
                return false;
            }
        }
    }
    return true;
}

// Calls the element type's Dump on each element in storage order, when the
// element contract has one.
template <typename T>
void KelHeapDump(KelHeap<T> *h) {
    if constexpr (requires(T *e) { KelElementTraits<T>::Dump(e); }) {
        for (T *e = h->begin; e != h->end; ++e) {
            KelElementTraits<T>::Dump(e);
        }
    }
}

#endif
