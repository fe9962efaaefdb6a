// The vector family: a growable contiguous array of elements that owns its
// storage and obtains it from a KelAllocator.
//
// KelVector<T> is the record; every operation is a free function template
// named KelVector + operation, taking the vector first. Instances are named
// with KEL_VECTOR_INSTANCE (KelVector_KelString, KelVector_KelStringIterator,
// ...). Element copies, destruction, comparison and exchange go through
// KelElementTraits<T>; every copy that can fail is checked.
//
// Iterators: a forward iterator is a pointer to an element (the end iterator
// points one past the last element, the null pointer is the exceptional
// iterator); a reverse iterator holds a pointer one past the element it refers
// to.
//
// Strong guarantee: Reserve, PushBack, Insert, InsertN and InsertRange either
// succeed or leave the vector exactly as it was. New elements are built in
// unused slots first and then rotated into place with the element Swap, so an
// insertion never copies the existing elements in place and a value taken
// from the vector itself stays valid while it is copied. Erase rotates with
// Swap too, so removing elements cannot fail.
#ifndef KEL_UTILS_KELVECTOR_H
#define KEL_UTILS_KELVECTOR_H

#include <algorithm>
#include <cstddef>
#include <type_traits>

#include "Kel/Os/KelAllocator.h"
#include "Kel/Utils/KelElementTraits.h"
#include "Kel/Utils/KelMisc.h"
#include "Kel/Utils/KelTypes.h"

template <typename T>
struct KelVector {
    KelAllocator *allocator;  // set at construction, never changed
    T *begin;                 // null while the vector has no storage
    T *end;                   // one past the last element
    T *capacityEnd;           // one past the end of the storage
};

template <typename T>
using KelVectorIterator = T *;
template <typename T>
using KelVectorConstIterator = const T *;
template <typename T>
struct KelVectorReverseIterator {
    T *pos;  // one past the element referred to
};
template <typename T>
struct KelVectorConstReverseIterator {
    const T *pos;
};

// Names one instance and its iterator types: KEL_VECTOR_INSTANCE(KelString)
// declares KelVector_KelString, KelVector_KelStringIterator, ...ConstIterator,
// ...ReverseIterator and ...ConstReverseIterator.
#define KEL_VECTOR_INSTANCE(Type)                                                       \
    using KelVector_##Type = KelVector<Type>;                                           \
    using KelVector_##Type##Iterator = KelVectorIterator<Type>;                         \
    using KelVector_##Type##ConstIterator = KelVectorConstIterator<Type>;               \
    using KelVector_##Type##ReverseIterator = KelVectorReverseIterator<Type>;           \
    using KelVector_##Type##ConstReverseIterator = KelVectorConstReverseIterator<Type>

// Arguments after the vector do not take part in deducing T.
template <typename T>
using KelVectorArg_ = std::type_identity_t<T>;

// ---------------------------------------------------------------------------
// Internal steps
// ---------------------------------------------------------------------------

template <typename T>
inline T *KelVectorAllocate_(KelAllocator *allocator, KelSizeT count) {
    return static_cast<T *>(KelAllocatorAllocateArray_(allocator, count, sizeof(T)));
}

template <typename T>
inline void KelVectorFree_(KelAllocator *allocator, T *block, KelSizeT count) {
    if (block != nullptr) {
        KelAllocatorDeallocate(allocator, block, count * sizeof(T));
    }
}

// Destroys [first, last), last first.
template <typename T>
inline void KelVectorDestroyRange_(T *first, T *last) {
    while (last != first) {
        --last;
        KelElementTraits<T>::Destruct(last);
    }
}

// Copy-constructs source(0 .. count-1) into raw slots from dst on, in order.
// On a failed copy destroys what it built and returns false.
template <typename T, typename Source>
inline KelBool KelVectorBuild_(T *dst, KelSizeT count, Source source) {
    for (KelSizeT i = 0; i < count; ++i) {
        if (KelElementTraits<T>::ConstructCopy(dst + i, source(i)) == nullptr) {
            KelVectorDestroyRange_(dst, dst + i);
            return false;
        }
    }
    return true;
}

template <typename T>
inline KelBool KelVectorCopyRange_(T *dst, const T *first, const T *last) {
    return KelVectorBuild_(dst, static_cast<KelSizeT>(last - first), [first](KelSizeT i) { return first + i; });
}

// Rotates [first, last) so that middle becomes the first element, exchanging
// elements with the element Swap only (cannot fail, touches no allocator).
template <typename T>
inline void KelVectorRotate_(T *first, T *middle, T *last) {
    if (first == middle || middle == last) {
        return;
    }
    if constexpr (std::is_scalar_v<T>) {
        std::rotate(first, middle, last);  // scalars exchange by plain copies
    } else {
        T *next = middle;
        while (first != next) {
            KelElementTraits<T>::Swap(first++, next++);
            if (next == last) {
                next = middle;
            } else if (first == middle) {
                middle = next;
            }
        }
    }
}

// Checked growth arithmetic: false when the count does not fit a KelSizeT.
inline KelBool KelVectorAddCount_(KelSizeT a, KelSizeT b, KelSizeT *result) {
    return !__builtin_add_overflow(a, b, result);
}

// Replaces the storage with a block of newCapacity elements holding, in index
// order, the elements before pos, count new elements copied from source, then
// the elements from pos on. On any failure the vector is left unchanged and
// the result is null; otherwise the first new element's position.
template <typename T, typename Source>
T *KelVectorReallocateInsert_(KelVector<T> *x, T *pos, KelSizeT newCapacity, KelSizeT count, Source source) {
    T *block = KelVectorAllocate_<T>(x->allocator, newCapacity);
    if (block == nullptr) {
        return nullptr;
    }
    const KelSizeT before = static_cast<KelSizeT>(pos - x->begin);
    const KelSizeT after = static_cast<KelSizeT>(x->end - pos);
    if (!KelVectorCopyRange_(block, x->begin, pos)) {
        KelVectorFree_(x->allocator, block, newCapacity);
        return nullptr;
    }
    if (!KelVectorBuild_(block + before, count, source)) {
        KelVectorDestroyRange_(block, block + before);
        KelVectorFree_(x->allocator, block, newCapacity);
        return nullptr;
    }
    if (!KelVectorCopyRange_(block + before + count, pos, x->end)) {
        KelVectorDestroyRange_(block, block + before + count);
        KelVectorFree_(x->allocator, block, newCapacity);
        return nullptr;
    }
    KelVectorDestroyRange_(x->begin, x->end);
    KelVectorFree_(x->allocator, x->begin, static_cast<KelSizeT>(x->capacityEnd - x->begin));
    x->begin = block;
    x->end = block + before + count + after;
    x->capacityEnd = block + newCapacity;
    return block + before;
}

// Inserts count elements copied from source before pos, which must leave the
// capacity sufficient: they are built in the unused slots at the end and
// rotated into place. Null (vector unchanged) when a copy fails.
template <typename T, typename Source>
T *KelVectorInsertInPlace_(KelVector<T> *x, T *pos, KelSizeT count, Source source) {
    if (!KelVectorBuild_(x->end, count, source)) {
        return nullptr;
    }
    T *oldEnd = x->end;
    x->end += count;
    KelVectorRotate_(pos, oldEnd, x->end);
    return pos;
}

// Inserts count elements before pos, growing the storage when needed to
// newCapacity(size, capacity). Null when nothing was inserted.
template <typename T, typename Source, typename Capacity>
T *KelVectorInsertCore_(KelVector<T> *x, T *pos, KelSizeT count, Source source, Capacity newCapacity) {
    const KelSizeT size = static_cast<KelSizeT>(x->end - x->begin);
    const KelSizeT capacity = static_cast<KelSizeT>(x->capacityEnd - x->begin);
    KelSizeT needed;
    if (!KelVectorAddCount_(size, count, &needed)) {
        return nullptr;
    }
    if (needed > capacity) {
        KelSizeT grown;
        if (!newCapacity(size, capacity, &grown)) {
            return nullptr;
        }
        return KelVectorReallocateInsert_(x, pos, grown, count, source);
    }
    return KelVectorInsertInPlace_(x, pos, count, source);
}

// Growth of the one-element appends: twice the size, 2 with no storage.
inline KelBool KelVectorGrowOne_(const void *begin, KelSizeT size, KelSizeT *result) {
    if (begin == nullptr) {
        *result = 2;
        return true;
    }
    return !__builtin_mul_overflow(size, static_cast<KelSizeT>(2), result);
}

// Growth of InsertN / InsertRange: the larger of twice the capacity and
// size + n; 2n with no storage.
inline KelBool KelVectorGrowN_(const void *begin, KelSizeT size, KelSizeT capacity, KelSizeT n, KelSizeT *result) {
    if (begin == nullptr) {
        return !__builtin_mul_overflow(n, static_cast<KelSizeT>(2), result);
    }
    KelSizeT twice;
    KelSizeT sum;
    if (!KelVectorAddCount_(size, n, &sum)) {
        return false;
    }
    if (__builtin_mul_overflow(capacity, static_cast<KelSizeT>(2), &twice)) {
        *result = sum;  // twice the capacity cannot be addressed; sum still might
        return true;
    }
    *result = twice > sum ? twice : sum;
    return true;
}

// ---------------------------------------------------------------------------
// Construction, destruction, assignment
// ---------------------------------------------------------------------------

template <typename T>
KelVector<T> *KelVectorConstructDefault(KelVector<T> *x, KelAllocator *allocator) {
    x->allocator = allocator;
    x->begin = nullptr;
    x->end = nullptr;
    x->capacityEnd = nullptr;
    return x;
}

// Fills the record with count elements from source in a block of exactly
// count elements; null (record without storage) on failure.
template <typename T, typename Source>
KelVector<T> *KelVectorConstructFrom_(KelVector<T> *x, KelSizeT count, Source source, KelAllocator *allocator) {
    KelVectorConstructDefault(x, allocator);
    if (count == 0) {
        return x;
    }
    T *block = KelVectorAllocate_<T>(allocator, count);
    if (block == nullptr) {
        return nullptr;
    }
    if (!KelVectorBuild_(block, count, source)) {
        KelVectorFree_(allocator, block, count);
        return nullptr;
    }
    x->begin = block;
    x->end = block + count;
    x->capacityEnd = block + count;
    return x;
}

template <typename T>
KelVector<T> *KelVectorConstructN(KelVector<T> *x, KelSizeT n, const KelVectorArg_<T> *value,
                                  KelAllocator *allocator) {
    return KelVectorConstructFrom_(x, n, [value](KelSizeT) { return value; }, allocator);
}

template <typename T>
KelVector<T> *KelVectorConstructRange(KelVector<T> *x, const KelVectorArg_<T> *first, const KelVectorArg_<T> *last,
                                      KelAllocator *allocator) {
    KEL_ASSERT_NAMED(first <= last, "KelVectorConstructRange");
    return KelVectorConstructFrom_(x, static_cast<KelSizeT>(last - first),
                                   [first](KelSizeT i) { return first + i; }, allocator);
}

template <typename T>
KelVector<T> *KelVectorConstructCopy(KelVector<T> *x, const KelVector<T> *other) {
    const T *first = other->begin;
    return KelVectorConstructFrom_(x, static_cast<KelSizeT>(other->end - other->begin),
                                   [first](KelSizeT i) { return first + i; }, other->allocator);
}

template <typename T>
void KelVectorDestruct(KelVector<T> *x) {
    KelVectorDestroyRange_(x->begin, x->end);
    KelVectorFree_(x->allocator, x->begin, static_cast<KelSizeT>(x->capacityEnd - x->begin));
    x->begin = nullptr;
    x->end = nullptr;
    x->capacityEnd = nullptr;
}

// Makes x's contents equal to other's. When other holds more elements than
// x's capacity, x's elements and storage are released first; a failed
// allocation then leaves x empty without storage. A failed element copy or
// assignment returns null and keeps the elements handled so far.
template <typename T>
KelVector<T> *KelVectorAssign(KelVector<T> *x, const KelVector<T> *other) {
    if (x == other) {
        return x;
    }
    const KelSizeT otherSize = static_cast<KelSizeT>(other->end - other->begin);
    const KelSizeT capacity = static_cast<KelSizeT>(x->capacityEnd - x->begin);
    if (otherSize > capacity) {
        KelVectorDestruct(x);
        T *block = KelVectorAllocate_<T>(x->allocator, otherSize);
        if (block == nullptr) {
            return nullptr;
        }
        x->begin = block;
        x->end = block;
        x->capacityEnd = block + otherSize;
        for (const T *src = other->begin; src != other->end; ++src) {
            if (KelElementTraits<T>::ConstructCopy(x->end, src) == nullptr) {
                return nullptr;
            }
            ++x->end;
        }
        return x;
    }
    T *dst = x->begin;
    const T *src = other->begin;
    for (; dst != x->end && src != other->end; ++dst, ++src) {
        if (KelElementTraits<T>::Assign(dst, src) == nullptr) {
            return nullptr;
        }
    }
    if (dst != x->end) {
        KelVectorDestroyRange_(dst, x->end);
        x->end = dst;
    }
    for (; src != other->end; ++src) {
        if (KelElementTraits<T>::ConstructCopy(x->end, src) == nullptr) {
            return nullptr;
        }
        ++x->end;
    }
    return x;
}

// Exchanges the contents. Vectors sharing an allocator exchange their storage;
// otherwise each keeps its allocator and the elements are copied across: the
// shorter vector A (the second one on equal sizes) receives a new block of
// exactly the other's size, the longer vector B keeps its storage and ends up
// holding A's elements. Both vectors are unchanged when the result is false.
template <typename T>
KelBool KelVectorSwap(KelVector<T> *x, KelVector<T> *y) {
    if (x == y) {
        return true;
    }
    if (x->begin == x->end && y->begin == y->end) {
        return true;
    }
    if (x->allocator == y->allocator) {
        T *begin = x->begin;
        T *end = x->end;
        T *capacityEnd = x->capacityEnd;
        x->begin = y->begin;
        x->end = y->end;
        x->capacityEnd = y->capacityEnd;
        y->begin = begin;
        y->end = end;
        y->capacityEnd = capacityEnd;
        return true;
    }
    const KelSizeT sizeX = static_cast<KelSizeT>(x->end - x->begin);
    const KelSizeT sizeY = static_cast<KelSizeT>(y->end - y->begin);
    KelVector<T> *a = sizeX < sizeY ? x : y;
    KelVector<T> *b = sizeX < sizeY ? y : x;
    const KelSizeT sizeA = static_cast<KelSizeT>(a->end - a->begin);
    const KelSizeT sizeB = static_cast<KelSizeT>(b->end - b->begin);

    // 1. A's new block: copies of B's elements from A's allocator.
    T *block = KelVectorAllocate_<T>(a->allocator, sizeB);
    if (block == nullptr) {
        return false;
    }
    if (!KelVectorCopyRange_(block, b->begin, b->end)) {
        KelVectorFree_(a->allocator, block, sizeB);
        return false;
    }
    // 2. A's elements into B's first slots: each copy is built aside and
    // exchanged into place, so a failure can put B's values back from the new
    // block (which holds copies of them) without another copy.
    for (KelSizeT i = 0; i < sizeA; ++i) {
        alignas(T) unsigned char spare[sizeof(T)];
        T *copy = reinterpret_cast<T *>(spare);
        if (KelElementTraits<T>::ConstructCopy(copy, a->begin + i) == nullptr) {
            for (KelSizeT j = 0; j < i; ++j) {
                KelElementTraits<T>::Swap(block + j, b->begin + j);
            }
            KelVectorDestroyRange_(block, block + sizeB);
            KelVectorFree_(a->allocator, block, sizeB);
            return false;
        }
        KelElementTraits<T>::Swap(copy, b->begin + i);
        KelElementTraits<T>::Destruct(copy);  // B's original, already copied into the block
    }
    // 3. Commit.
    KelVectorDestroyRange_(b->begin + sizeA, b->end);
    b->end = b->begin + sizeA;
    KelVectorDestroyRange_(a->begin, a->end);
    KelVectorFree_(a->allocator, a->begin, static_cast<KelSizeT>(a->capacityEnd - a->begin));
    a->begin = block;
    a->end = block + sizeB;
    a->capacityEnd = block + sizeB;
    return true;
}

// ---------------------------------------------------------------------------
// Access
// ---------------------------------------------------------------------------

template <typename T>
inline KelAllocator *KelVectorGetAllocator(const KelVector<T> *x) {
    return x->allocator;
}
template <typename T>
inline KelVectorIterator<T> KelVectorBegin(KelVector<T> *x) {
    return x->begin;
}
template <typename T>
inline KelVectorConstIterator<T> KelVectorBeginConst(const KelVector<T> *x) {
    return x->begin;
}
template <typename T>
inline KelVectorIterator<T> KelVectorEnd(KelVector<T> *x) {
    return x->end;
}
template <typename T>
inline KelVectorConstIterator<T> KelVectorEndConst(const KelVector<T> *x) {
    return x->end;
}
template <typename T>
inline KelVectorReverseIterator<T> KelVectorRBegin(KelVector<T> *x) {
    return KelVectorReverseIterator<T>{x->end};
}
template <typename T>
inline KelVectorConstReverseIterator<T> KelVectorRBeginConst(const KelVector<T> *x) {
    return KelVectorConstReverseIterator<T>{x->end};
}
template <typename T>
inline KelVectorReverseIterator<T> KelVectorREnd(KelVector<T> *x) {
    return KelVectorReverseIterator<T>{x->begin};
}
template <typename T>
inline KelVectorConstReverseIterator<T> KelVectorREndConst(const KelVector<T> *x) {
    return KelVectorConstReverseIterator<T>{x->begin};
}
template <typename T>
inline KelSizeT KelVectorSize(const KelVector<T> *x) {
    return static_cast<KelSizeT>(x->end - x->begin);
}
template <typename T>
inline KelSizeT KelVectorCapacity(const KelVector<T> *x) {
    return static_cast<KelSizeT>(x->capacityEnd - x->begin);
}
// The largest element count whose byte size is addressable.
template <typename T>
inline KelSizeT KelVectorMaxSize(const KelVector<T> *) {
    return kelSizeTMax / sizeof(T);
}
template <typename T>
inline KelBool KelVectorEmpty(const KelVector<T> *x) {
    return x->begin == x->end;
}
template <typename T>
inline T *KelVectorAt(KelVector<T> *x, KelSizeT index) {
    return x->begin + index;
}
template <typename T>
inline const T *KelVectorAtConst(const KelVector<T> *x, KelSizeT index) {
    return x->begin + index;
}
template <typename T>
inline T *KelVectorFront(KelVector<T> *x) {
    return x->begin;
}
template <typename T>
inline const T *KelVectorFrontConst(const KelVector<T> *x) {
    return x->begin;
}
template <typename T>
inline T *KelVectorBack(KelVector<T> *x) {
    return x->end - 1;
}
template <typename T>
inline const T *KelVectorBackConst(const KelVector<T> *x) {
    return x->end - 1;
}

// Same size and every pair of elements at the same index Equal.
template <typename T>
KelBool KelVectorEqual(const KelVector<T> *x, const KelVector<T> *y) {
    if (x->end - x->begin != y->end - y->begin) {
        return false;
    }
    for (const T *a = x->begin, *b = y->begin; a != x->end; ++a, ++b) {
        if (!KelElementTraits<T>::Equal(a, b)) {
            return false;
        }
    }
    return true;
}

// Lexicographic order; only for element types with Less.
template <typename T>
KelBool KelVectorLess(const KelVector<T> *x, const KelVector<T> *y) {
    const T *a = x->begin;
    const T *b = y->begin;
    for (; a != x->end && b != y->end; ++a, ++b) {
        if (KelElementTraits<T>::Less(a, b)) {
            return true;
        }
        if (KelElementTraits<T>::Less(b, a)) {
            return false;
        }
    }
    return a == x->end && b != y->end;
}

// ---------------------------------------------------------------------------
// Modification
// ---------------------------------------------------------------------------

// Ensures a capacity of at least n (exactly n when it grows).
template <typename T>
KelBool KelVectorReserve(KelVector<T> *x, KelSizeT n) {
    if (n <= static_cast<KelSizeT>(x->capacityEnd - x->begin)) {
        return true;
    }
    return KelVectorReallocateInsert_(x, x->end, n, 0, [](KelSizeT) -> const T * { return nullptr; }) != nullptr;
}

// Inserts a copy of value before pos; the new element's position, or the
// exceptional iterator with the vector unchanged.
template <typename T>
KelVectorIterator<T> KelVectorInsert(KelVector<T> *x, KelVectorArg_<T> *pos, const KelVectorArg_<T> *value) {
    KEL_ASSERT_NAMED((pos >= x->begin) && (pos <= x->end), "KelVectorInsert");
    const void *begin = x->begin;
    return KelVectorInsertCore_(
        x, pos, 1, [value](KelSizeT) { return value; },
        [begin](KelSizeT size, KelSizeT, KelSizeT *result) { return KelVectorGrowOne_(begin, size, result); });
}

template <typename T>
KelBool KelVectorInsertN(KelVector<T> *x, KelVectorArg_<T> *pos, KelSizeT n, const KelVectorArg_<T> *value) {
    KEL_ASSERT_NAMED((pos >= x->begin) && (pos <= x->end), "KelVectorInsertN");
    if (n == 0) {
        return true;
    }
    const void *begin = x->begin;
    return KelVectorInsertCore_(
               x, pos, n, [value](KelSizeT) { return value; },
               [begin, n](KelSizeT size, KelSizeT capacity, KelSizeT *result) {
                   return KelVectorGrowN_(begin, size, capacity, n, result);
               }) != nullptr;
}

template <typename T>
KelBool KelVectorInsertRange(KelVector<T> *x, KelVectorArg_<T> *pos, const KelVectorArg_<T> *first,
                             const KelVectorArg_<T> *last) {
    KEL_ASSERT_NAMED((pos >= x->begin) && (pos <= x->end), "KelVectorInsertRange");
    KEL_ASSERT_NAMED(first <= last, "KelVectorInsertRange");
    const KelSizeT n = static_cast<KelSizeT>(last - first);
    if (n == 0) {
        return true;
    }
    const void *begin = x->begin;
    return KelVectorInsertCore_(
               x, pos, n, [first](KelSizeT i) { return first + i; },
               [begin, n](KelSizeT size, KelSizeT capacity, KelSizeT *result) {
                   return KelVectorGrowN_(begin, size, capacity, n, result);
               }) != nullptr;
}

// Appends a copy of value; false with the vector unchanged when the storage
// cannot grow or the copy fails.
template <typename T>
KelBool KelVectorPushBack(KelVector<T> *x, const KelVectorArg_<T> *value) {
    if (x->end != x->capacityEnd) {
        if (KelElementTraits<T>::ConstructCopy(x->end, value) == nullptr) {
            return false;
        }
        ++x->end;
        return true;
    }
    KelSizeT grown;
    if (!KelVectorGrowOne_(x->begin, static_cast<KelSizeT>(x->end - x->begin), &grown)) {
        return false;
    }
    return KelVectorReallocateInsert_(x, x->end, grown, 1, [value](KelSizeT) { return value; }) != nullptr;
}

template <typename T>
void KelVectorPopBack(KelVector<T> *x) {
    --x->end;
    KelElementTraits<T>::Destruct(x->end);
}

// Removes the element at pos; returns pos, now holding the following element.
template <typename T>
KelVectorIterator<T> KelVectorErase(KelVector<T> *x, KelVectorArg_<T> *pos) {
    KEL_ASSERT_NAMED((pos >= x->begin) && (pos < x->end), "KelVectorErase");
    KelVectorRotate_(pos, pos + 1, x->end);
    KelVectorPopBack(x);
    return pos;
}

// Removes [first, last); returns first.
template <typename T>
KelVectorIterator<T> KelVectorEraseRange(KelVector<T> *x, KelVectorArg_<T> *first, KelVectorArg_<T> *last) {
    KEL_ASSERT_NAMED(first <= last, "KelVectorEraseRange");
    KEL_ASSERT_NAMED((first >= x->begin) && (first <= x->end) && (last >= x->begin) && (last <= x->end),
                     "KelVectorEraseRange");
    if (first == last) {
        return first;
    }
    KelVectorRotate_(first, last, x->end);
    T *newEnd = x->end - (last - first);
    KelVectorDestroyRange_(newEnd, x->end);
    x->end = newEnd;
    return first;
}

// Shrinks to n elements (destroying from the back) or grows by appending
// copies of value after reserving size + n. A failed append returns false and
// keeps the copies appended before it.
template <typename T>
KelBool KelVectorResize(KelVector<T> *x, KelSizeT n, const KelVectorArg_<T> *value) {
    const KelSizeT size = static_cast<KelSizeT>(x->end - x->begin);
    if (n <= size) {
        KelVectorDestroyRange_(x->begin + n, x->end);
        x->end = x->begin + n;
        return true;
    }
    KelSizeT wanted;
    if (!KelVectorAddCount_(size, n, &wanted)) {
        return false;
    }
    // A value inside the vector moves with its element when the storage is replaced.
    const KelBool inside = x->begin != nullptr && value >= x->begin && value < x->end;
    const KelSizeT index = inside ? static_cast<KelSizeT>(value - x->begin) : 0;
    if (!KelVectorReserve(x, wanted)) {
        return false;
    }
    if (inside) {
        value = x->begin + index;
    }
    while (static_cast<KelSizeT>(x->end - x->begin) < n) {
        if (KelElementTraits<T>::ConstructCopy(x->end, value) == nullptr) {
            return false;
        }
        ++x->end;
    }
    return true;
}

// Destroys every element, last first; the storage stays.
template <typename T>
void KelVectorClear(KelVector<T> *x) {
    KelVectorDestroyRange_(x->begin, x->end);
    x->end = x->begin;
}

template <typename T>
void KelVectorDump(const KelVector<T> *) {}

// ---------------------------------------------------------------------------
// Forward and const iterators
// ---------------------------------------------------------------------------

#define KEL_VECTOR_FORWARD_ITERATOR_OPS_(Name, Ptr)                                                              \
    template <typename T>                                                                                       \
    inline Ptr Name##ConstructExceptional(Ptr *it) {                                                            \
        *it = nullptr;                                                                                          \
        return *it;                                                                                             \
    }                                                                                                           \
    template <typename T>                                                                                       \
    inline KelBool Name##IsExceptional(Ptr it) {                                                                \
        return it == nullptr;                                                                                   \
    }                                                                                                           \
    template <typename T>                                                                                       \
    inline Ptr *Name##ConstructCopy(Ptr *dst, const Ptr *src) {                                                 \
        *dst = *src;                                                                                            \
        return dst;                                                                                             \
    }                                                                                                           \
    template <typename T>                                                                                       \
    inline void Name##Destruct(Ptr *) {}                                                                        \
    template <typename T>                                                                                       \
    inline Ptr *Name##Assign(Ptr *dst, const Ptr *src) {                                                        \
        *dst = *src;                                                                                            \
        return dst;                                                                                             \
    }                                                                                                           \
    template <typename T>                                                                                       \
    inline void Name##Swap(Ptr *a, Ptr *b) {                                                                    \
        Ptr t = *a;                                                                                             \
        *a = *b;                                                                                                \
        *b = t;                                                                                                 \
    }                                                                                                           \
    template <typename T>                                                                                       \
    inline Ptr Name##ContentOf(Ptr it) {                                                                        \
        return it;                                                                                              \
    }                                                                                                           \
    template <typename T>                                                                                       \
    inline const T *Name##ContentOfConst(Ptr it) {                                                              \
        return it;                                                                                              \
    }                                                                                                           \
    template <typename T>                                                                                       \
    inline void Name##Increment(Ptr *it) {                                                                      \
        ++*it;                                                                                                  \
    }                                                                                                           \
    template <typename T>                                                                                       \
    inline void Name##Decrement(Ptr *it) {                                                                      \
        --*it;                                                                                                  \
    }                                                                                                           \
    template <typename T>                                                                                       \
    inline void Name##IncrementN(Ptr *it, KelSizeT n) {                                                         \
        *it += n;                                                                                               \
    }                                                                                                           \
    template <typename T>                                                                                       \
    inline void Name##DecrementN(Ptr *it, KelSizeT n) {                                                         \
        *it -= n;                                                                                               \
    }                                                                                                           \
    template <typename T>                                                                                       \
    inline Ptr Name##Add(Ptr it, KelSizeT n) {                                                                  \
        return it + n;                                                                                          \
    }                                                                                                           \
    template <typename T>                                                                                       \
    inline Ptr Name##At(Ptr it, KelSizeT n) {                                                                   \
        return it + n;                                                                                          \
    }                                                                                                           \
    template <typename T>                                                                                       \
    inline std::ptrdiff_t Name##Subtract(Ptr a, Ptr b) {                                                        \
        return a - b;                                                                                           \
    }                                                                                                           \
    template <typename T>                                                                                       \
    inline KelBool Name##Less(Ptr a, Ptr b) {                                                                   \
        return a < b;                                                                                           \
    }                                                                                                           \
    template <typename T>                                                                                       \
    inline KelBool Name##Equal(Ptr a, Ptr b) {                                                                  \
        return a == b;                                                                                          \
    }

KEL_VECTOR_FORWARD_ITERATOR_OPS_(KelVectorIterator, KelVectorIterator<T>)
KEL_VECTOR_FORWARD_ITERATOR_OPS_(KelVectorConstIterator, KelVectorConstIterator<T>)
#undef KEL_VECTOR_FORWARD_ITERATOR_OPS_

// ---------------------------------------------------------------------------
// Reverse and const reverse iterators (pos is one past the element)
// ---------------------------------------------------------------------------

#define KEL_VECTOR_REVERSE_ITERATOR_OPS_(Name, Iter, Ptr)                                                        \
    template <typename T>                                                                                       \
    inline Iter *Name##ConstructExceptional(Iter *it) {                                                         \
        it->pos = nullptr;                                                                                      \
        return it;                                                                                              \
    }                                                                                                           \
    template <typename T>                                                                                       \
    inline KelBool Name##IsExceptional(Iter it) {                                                               \
        return it.pos == nullptr;                                                                               \
    }                                                                                                           \
    template <typename T>                                                                                       \
    inline Iter *Name##ConstructCopy(Iter *dst, const Iter *src) {                                              \
        *dst = *src;                                                                                            \
        return dst;                                                                                             \
    }                                                                                                           \
    template <typename T>                                                                                       \
    inline void Name##Destruct(Iter *) {}                                                                       \
    template <typename T>                                                                                       \
    inline Iter *Name##Assign(Iter *dst, const Iter *src) {                                                     \
        *dst = *src;                                                                                            \
        return dst;                                                                                             \
    }                                                                                                           \
    template <typename T>                                                                                       \
    inline void Name##Swap(Iter *a, Iter *b) {                                                                  \
        Iter t = *a;                                                                                            \
        *a = *b;                                                                                                \
        *b = t;                                                                                                 \
    }                                                                                                           \
    template <typename T>                                                                                       \
    inline Ptr Name##ContentOf(Iter it) {                                                                       \
        return it.pos - 1;                                                                                      \
    }                                                                                                           \
    template <typename T>                                                                                       \
    inline const T *Name##ContentOfConst(Iter it) {                                                             \
        return it.pos - 1;                                                                                      \
    }                                                                                                           \
    template <typename T>                                                                                       \
    inline void Name##Increment(Iter *it) {                                                                     \
        --it->pos;                                                                                              \
    }                                                                                                           \
    template <typename T>                                                                                       \
    inline void Name##Decrement(Iter *it) {                                                                     \
        ++it->pos;                                                                                              \
    }                                                                                                           \
    template <typename T>                                                                                       \
    inline void Name##IncrementN(Iter *it, KelSizeT n) {                                                        \
        it->pos -= n;                                                                                           \
    }                                                                                                           \
    template <typename T>                                                                                       \
    inline void Name##DecrementN(Iter *it, KelSizeT n) {                                                        \
        it->pos += n;                                                                                           \
    }                                                                                                           \
    template <typename T>                                                                                       \
    inline Iter Name##Add(Iter it, KelSizeT n) {                                                                \
        return Iter{it.pos - n};                                                                                \
    }                                                                                                           \
    template <typename T>                                                                                       \
    inline Ptr Name##At(Iter it, KelSizeT n) {                                                                  \
        return it.pos - n - 1;                                                                                  \
    }                                                                                                           \
    template <typename T>                                                                                       \
    inline std::ptrdiff_t Name##Subtract(Iter a, Iter b) {                                                      \
        return b.pos - a.pos;                                                                                   \
    }                                                                                                           \
    template <typename T>                                                                                       \
    inline KelBool Name##Less(Iter a, Iter b) {                                                                 \
        return a.pos > b.pos;                                                                                   \
    }                                                                                                           \
    template <typename T>                                                                                       \
    inline KelBool Name##Equal(Iter a, Iter b) {                                                                \
        return a.pos == b.pos;                                                                                  \
    }

KEL_VECTOR_REVERSE_ITERATOR_OPS_(KelVectorReverseIterator, KelVectorReverseIterator<T>, T *)
KEL_VECTOR_REVERSE_ITERATOR_OPS_(KelVectorConstReverseIterator, KelVectorConstReverseIterator<T>, const T *)
#undef KEL_VECTOR_REVERSE_ITERATOR_OPS_

#endif
