// The deque family: a growable ring buffer with pushes and pops at both ends
// and indexed access. One slot always stays free, so a deque of capacity c
// holds at most c - 1 elements; it is empty when head equals tail and full
// when the slot after tail is head.
//
// Elements are copied and destroyed through KelElementTraits<T>. Positions
// and element pointers are invalid after any growth: the contents then start
// at the first slot of the new storage.
#ifndef KEL_UTILS_KELDEQUE_H
#define KEL_UTILS_KELDEQUE_H

#include "Kel/Os/KelAllocator.h"
#include "Kel/Utils/KelElementTraits.h"
#include "Kel/Utils/KelTypes.h"

template <typename T>
struct KelDeque {
    T *bufferBegin;  // start of the ring storage; null while there is none
    T *bufferEnd;    // one past the last slot
    T *head;         // the front element's slot
    T *tail;         // the slot after the back element
    KelAllocator *allocator;
};

using KelDeque_KelVoidPtr = KelDeque<KelVoidPtr>;

// Slots in the first storage a push allocates.
inline constexpr KelSizeT kelDequeInitialCapacity = 32;

template <typename T>
KelDeque<T> *KelDequeConstruct(KelDeque<T> *d, KelAllocator *allocator) {
    d->bufferBegin = nullptr;
    d->bufferEnd = nullptr;
    d->head = nullptr;
    d->tail = nullptr;
    d->allocator = allocator;
    return d;
}

template <typename T>
KelSizeT KelDequeCapacity(const KelDeque<T> *d) {
    return static_cast<KelSizeT>(d->bufferEnd - d->bufferBegin);
}

template <typename T>
KelSizeT KelDequeSize(const KelDeque<T> *d) {
    if (d->tail >= d->head) {
        return static_cast<KelSizeT>(d->tail - d->head);
    }
    return static_cast<KelSizeT>(d->tail - d->head) + KelDequeCapacity(d);
}

template <typename T>
KelBool KelDequeEmpty(const KelDeque<T> *d) {
    return d->head == d->tail;
}

// The slot after p, wrapping from the last slot to the first.
template <typename T>
T *KelDequeNextSlot_(const KelDeque<T> *d, T *p) {
    ++p;
    return p == d->bufferEnd ? d->bufferBegin : p;
}

// The slot before p, wrapping from the first slot to the last.
template <typename T>
T *KelDequePrevSlot_(const KelDeque<T> *d, T *p) {
    return (p == d->bufferBegin ? d->bufferEnd : p) - 1;
}

// Destroys the elements in [head, tail) from front to back.
template <typename T>
void KelDequeDestroyElements_(KelDeque<T> *d) {
    for (T *p = d->head; p != d->tail; p = KelDequeNextSlot_(d, p)) {
        KelElementTraits<T>::Destruct(p);
    }
}

template <typename T>
void KelDequeDestruct(KelDeque<T> *d) {
    if (d->bufferBegin) {
        KelDequeDestroyElements_(d);
        KelAllocatorDeallocate(d->allocator, d->bufferBegin, KelDequeCapacity(d) * sizeof(T));
    }
    d->bufferBegin = nullptr;
    d->bufferEnd = nullptr;
    d->head = nullptr;
    d->tail = nullptr;
}

template <typename T>
T *KelDequeFront(KelDeque<T> *d) {
    return d->head;
}

template <typename T>
const T *KelDequeFrontConst(const KelDeque<T> *d) {
    return d->head;
}

template <typename T>
T *KelDequeBack(KelDeque<T> *d) {
    return KelDequePrevSlot_(d, d->tail);
}

template <typename T>
const T *KelDequeBackConst(const KelDeque<T> *d) {
    return KelDequePrevSlot_(d, d->tail);
}

// The i-th element from the front; i is not checked against the size.
template <typename T>
T *KelDequeAt(KelDeque<T> *d, KelSizeT i) {
    KelSizeT toEnd = static_cast<KelSizeT>(d->bufferEnd - d->head);
    return i < toEnd ? d->head + i : d->bufferBegin + (i - toEnd);
}

template <typename T>
const T *KelDequeAtConst(const KelDeque<T> *d, KelSizeT i) {
    KelSizeT toEnd = static_cast<KelSizeT>(d->bufferEnd - d->head);
    return i < toEnd ? d->head + i : d->bufferBegin + (i - toEnd);
}

// Moves the contents into new storage of n slots, front element first. n
// must exceed the size. On failure (storage or an element copy) the deque is
// unchanged; a deque without storage is then left without storage.
template <typename T>
KelBool KelDequeRealloc_(KelDeque<T> *d, KelSizeT n) {
    T *block = static_cast<T *>(KelAllocatorAllocateArray_(d->allocator, n, sizeof(T)));
    if (!d->bufferBegin) {
        d->bufferBegin = block;
        d->head = block;
        d->tail = block;
        d->bufferEnd = block ? block + n : nullptr;
        return block != nullptr;
    }
    if (!block) {
        return false;
    }
    T *dst = block;
    for (T *p = d->head; p != d->tail; p = KelDequeNextSlot_(d, p), ++dst) {
        if (!KelElementTraits<T>::ConstructCopy(dst, p)) {
            while (dst != block) {
                --dst;
                KelElementTraits<T>::Destruct(dst);
            }
            KelAllocatorDeallocate(d->allocator, block, n * sizeof(T));
            return false;
        }
    }
    KelDequeDestroyElements_(d);
    KelAllocatorDeallocate(d->allocator, d->bufferBegin, KelDequeCapacity(d) * sizeof(T));
    d->bufferBegin = block;
    d->head = block;
    d->tail = dst;
    d->bufferEnd = block + n;
    return true;
}

// Makes room for one more element: 32 slots for a deque without storage,
// twice the capacity for a full one; true without change otherwise.
template <typename T>
KelBool KelDequeGrowIfFull_(KelDeque<T> *d) {
    if (!d->bufferBegin) {
        return KelDequeRealloc_(d, kelDequeInitialCapacity);
    }
    if (KelDequeNextSlot_(d, d->tail) != d->head) {
        return true;
    }
    KelSizeT n;
    if (__builtin_mul_overflow(KelDequeCapacity(d), static_cast<KelSizeT>(2), &n)) {
        return false;
    }
    return KelDequeRealloc_(d, n);
}

// Reallocates to exactly n slots when the capacity is below n.
template <typename T>
KelBool KelDequeReserve(KelDeque<T> *d, KelSizeT n) {
    if (KelDequeCapacity(d) >= n) {
        return true;
    }
    return KelDequeRealloc_(d, n);
}

template <typename T>
KelBool KelDequePushBack(KelDeque<T> *d, const T *value) {
    if (!KelDequeGrowIfFull_(d)) {
        return false;
    }
    if (!KelElementTraits<T>::ConstructCopy(d->tail, value)) {
        return false;
    }
    d->tail = KelDequeNextSlot_(d, d->tail);
    return true;
}

template <typename T>
KelBool KelDequePushFront(KelDeque<T> *d, const T *value) {
    if (!KelDequeGrowIfFull_(d)) {
        return false;
    }
    T *slot = KelDequePrevSlot_(d, d->head);
    if (!KelElementTraits<T>::ConstructCopy(slot, value)) {
        return false;
    }
    d->head = slot;
    return true;
}

// The deque must not be empty.
template <typename T>
void KelDequePopFront(KelDeque<T> *d) {
    KelElementTraits<T>::Destruct(d->head);
    d->head = KelDequeNextSlot_(d, d->head);
}

// The deque must not be empty.
template <typename T>
void KelDequePopBack(KelDeque<T> *d) {
    d->tail = KelDequePrevSlot_(d, d->tail);
    KelElementTraits<T>::Destruct(d->tail);
}

// Destroys every element; the storage and the slot positions stay.
template <typename T>
void KelDequeClear(KelDeque<T> *d) {
    KelDequeDestroyElements_(d);
    d->head = d->tail;
}

#endif
