// KelBitset: a growable set of small non-negative integers kept as bits in
// 64-bit words. Bit n lies in word n / 64 at bit n % 64 (bit 0 the least
// significant). Words past the end of the vector read as 0; the vector grows,
// with zero words, only when a bit in a later word is set. Two sets are equal
// as sets whatever number of trailing zero words they hold.
#ifndef KEL_UTILS_KELBITSET_H
#define KEL_UTILS_KELBITSET_H

#include "Kel/Os/KelAllocator.h"
#include "Kel/Utils/KelTypes.h"
#include "Kel/Utils/KelVector.h"

using KelBitsetItem = KelUint64;

KEL_VECTOR_INSTANCE(KelBitsetItem);

// Element operations of a word.
inline KelBitsetItem *KelBitsetItemConstruct(KelBitsetItem *item) {
    *item = 0;
    return item;
}
inline void KelBitsetItemDestruct(KelBitsetItem *) {}
inline KelBitsetItem *KelBitsetItemConstructCopy(KelBitsetItem *item, const KelBitsetItem *other) {
    *item = *other;
    return item;
}
inline KelBitsetItem *KelBitsetItemAssign(KelBitsetItem *item, const KelBitsetItem *other) {
    *item = *other;
    return item;
}
inline void KelBitsetItemSwap(KelBitsetItem *a, KelBitsetItem *b) {
    const KelBitsetItem t = *a;
    *a = *b;
    *b = t;
}
inline KelBool KelBitsetItemEqual(const KelBitsetItem *a, const KelBitsetItem *b) { return *a == *b; }
inline KelBool KelBitsetItemLess(const KelBitsetItem *a, const KelBitsetItem *b) { return *a < *b; }

struct KelBitset {
    KelVector_KelBitsetItem items;
};

// Operations that may grow the vector return false only when it cannot grow;
// the set then holds what it held before the word that could not be added.
KelBitset *KelBitsetConstruct(KelBitset *set, KelAllocator *allocator);
KelBitset *KelBitsetConstructWithOneValue(KelBitset *set, KelSizeT bit, KelAllocator *allocator);
KelBitset *KelBitsetConstructCopy(KelBitset *set, const KelBitset *other);
KelBitset *KelBitsetAssign(KelBitset *set, const KelBitset *other);
void KelBitsetDestruct(KelBitset *set);
KelAllocator *KelBitsetGetAllocator(const KelBitset *set);

// Reserves room for bitCount bits (whole words); 0 reserves nothing.
KelBool KelBitsetReserve(KelBitset *set, KelSizeT bitCount);
KelBool KelBitsetSet(KelBitset *set, KelSizeT bit);
// Sets the bits from first up to but not including end.
KelBool KelBitsetSetRange(KelBitset *set, KelSizeT first, KelSizeT end);
// Adds every bit of other.
KelBool KelBitsetSetMultiple(KelBitset *set, const KelBitset *other);
// Clears one bit if its word exists; never grows.
KelBool KelBitsetClear(KelBitset *set, KelSizeT bit);
KelBool KelBitsetClearMultiple(KelBitset *set, const KelBitset *other);
// Removes every word; the reservation stays.
KelBitset *KelBitsetClearAll(KelBitset *set);
// Keeps only the bits also in other.
KelBool KelBitsetIntersect(KelBitset *set, const KelBitset *other);

KelBool KelBitsetIsSet(const KelBitset *set, KelSizeT bit);
KelBool KelBitsetIsEmpty(const KelBitset *set);
// Whether every bit of other is in set.
KelBool KelBitsetContains(const KelBitset *set, const KelBitset *other);
// Whether, over the positions 0 .. count - 1 that are not in mask, the set's
// bits are all clear or all set. Accepts a set that names only masked entries
// or one that names everything.
KelBool KelBitsetValidMask(const KelBitset *set, const KelBitset *mask, KelSizeT count);

// The word for writing, growing the vector with zero words; null when it cannot grow.
KelBitsetItem *KelBitsetGetItem_(KelBitset *set, KelSizeT wordIndex);
// The word's value, 0 past the end.
KelBitsetItem KelBitsetGetItemConst_(const KelBitset *set, KelSizeT wordIndex);

#endif
