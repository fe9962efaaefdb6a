/*
 * Implements a growable bit set over a vector of 64-bit words. Reads go through an accessor that
 * yields 0 past the end, so sets of different lengths combine without being resized first. Writes
 * that add bits go through a second accessor that appends zero words as needed and is the point
 * where memory can run out. Clearing and intersecting change existing words only, so they never
 * fail and may leave zero words at the end.
 */
#include "Kel/Utils/KelBitset.h"

namespace {

constexpr KelSizeT kWordBits = 64;
constexpr KelBitsetItem kAllBits = ~static_cast<KelBitsetItem>(0);

// The 1 is widened before the shift, since a shift by up to 63 needs a 64-bit operand. Bit 70
// gives 1 << 6, to be used in word 1.
constexpr KelBitsetItem BitOf(KelSizeT bit) { return static_cast<KelBitsetItem>(1) << (bit % kWordBits); }

// Words needed for bitCount bits, without overflowing near the top of the range.
constexpr KelSizeT WordsFor(KelSizeT bitCount) { return bitCount / kWordBits + (bitCount % kWordBits != 0 ? 1 : 0); }

KelSizeT WordCount(const KelBitset *set) { return KelVectorSize(&set->items); }

}  // namespace

KelBitset *KelBitsetConstruct(KelBitset *set, KelAllocator *allocator) {
    KelVectorConstructDefault(&set->items, allocator);
    return set;
}

// On failure the set is destructed here, so a caller that gets null has nothing to release.
KelBitset *KelBitsetConstructWithOneValue(KelBitset *set, KelSizeT bit, KelAllocator *allocator) {
    KelBitsetConstruct(set, allocator);
    if (!KelBitsetSet(set, bit)) {
        KelBitsetDestruct(set);
        return nullptr;
    }
    return set;
}

KelBitset *KelBitsetConstructCopy(KelBitset *set, const KelBitset *other) {
    return KelVectorConstructCopy(&set->items, &other->items) ? set : nullptr;
}

KelBitset *KelBitsetAssign(KelBitset *set, const KelBitset *other) {
    return KelVectorAssign(&set->items, &other->items) ? set : nullptr;
}

void KelBitsetDestruct(KelBitset *set) { KelVectorDestruct(&set->items); }

KelAllocator *KelBitsetGetAllocator(const KelBitset *set) { return KelVectorGetAllocator(&set->items); }

KelBool KelBitsetReserve(KelBitset *set, KelSizeT bitCount) {
    return KelVectorReserve(&set->items, WordsFor(bitCount));
}

KelBitsetItem *KelBitsetGetItem_(KelBitset *set, KelSizeT wordIndex) {
    if (wordIndex >= WordCount(set)) {
        const KelBitsetItem zero = 0;
        // All words up to the index are added as zeros: asking for word 3 of a one-word set
        // appends words 1, 2 and 3.
        if (!KelVectorResize(&set->items, wordIndex + 1, &zero)) {
            return nullptr;
        }
    }
    return KelVectorAt(&set->items, wordIndex);
}

KelBitsetItem KelBitsetGetItemConst_(const KelBitset *set, KelSizeT wordIndex) {
    return wordIndex < WordCount(set) ? *KelVectorAtConst(&set->items, wordIndex) : 0;
}

KelBool KelBitsetSet(KelBitset *set, KelSizeT bit) {
    KelBitsetItem *word = KelBitsetGetItem_(set, bit / kWordBits);
    if (word == nullptr) {
        return false;
    }
    *word |= BitOf(bit);
    return true;
}

KelBool KelBitsetSetRange(KelBitset *set, KelSizeT first, KelSizeT end) {
    // Reserving for the whole range first lets a lack of memory show before any bit has changed.
    // An empty range, with first at or past end, sets nothing but still reserves.
    if (!KelBitsetReserve(set, end)) {
        return false;
    }
    KelSizeT bit = first;
    while (bit < end) {
        // Whole words are filled at once and the ragged ends bit by bit. For 60 to 200, bits 60 to
        // 63 go singly, words 1 and 2 in one step each, and 192 to 199 singly again.
        if (bit % kWordBits == 0 && end - bit >= kWordBits) {
            KelBitsetItem *word = KelBitsetGetItem_(set, bit / kWordBits);
            if (word == nullptr) {
                return false;
            }
            *word = kAllBits;
            bit += kWordBits;
        } else {
            if (!KelBitsetSet(set, bit)) {
                return false;
            }
            ++bit;
        }
    }
    return true;
}

KelBool KelBitsetSetMultiple(KelBitset *set, const KelBitset *other) {
    const KelSizeT count = WordCount(other);
    for (KelSizeT i = 0; i < count; ++i) {
        const KelBitsetItem bits = KelBitsetGetItemConst_(other, i);
        // Skipping zero words keeps trailing ones in other from growing the set for nothing.
        if (bits == 0) {
            continue;
        }
        KelBitsetItem *word = KelBitsetGetItem_(set, i);
        if (word == nullptr) {
            return false;
        }
        *word |= bits;
    }
    return true;
}

KelBool KelBitsetClear(KelBitset *set, KelSizeT bit) {
    const KelSizeT index = bit / kWordBits;
    // A bit beyond the last word is already clear, so nothing is added for it.
    if (index < WordCount(set)) {
        *KelVectorAt(&set->items, index) &= ~BitOf(bit);
    }
    return true;
}

KelBool KelBitsetClearMultiple(KelBitset *set, const KelBitset *other) {
    // The shorter length is enough: past the end of set there is nothing to clear, and past the
    // end of other nothing is named.
    const KelSizeT count = WordCount(set) < WordCount(other) ? WordCount(set) : WordCount(other);
    for (KelSizeT i = 0; i < count; ++i) {
        *KelVectorAt(&set->items, i) &= ~KelBitsetGetItemConst_(other, i);
    }
    return true;
}

KelBitset *KelBitsetClearAll(KelBitset *set) {
    KelVectorClear(&set->items);
    return set;
}

KelBool KelBitsetIntersect(KelBitset *set, const KelBitset *other) {
    // Runs over all words of set, not the shorter length, because words beyond other read as 0 and
    // must be cleared.
    const KelSizeT count = WordCount(set);
    for (KelSizeT i = 0; i < count; ++i) {
        *KelVectorAt(&set->items, i) &= KelBitsetGetItemConst_(other, i);
    }
    return true;
}

KelBool KelBitsetIsSet(const KelBitset *set, KelSizeT bit) {
    return (KelBitsetGetItemConst_(set, bit / kWordBits) & BitOf(bit)) != 0;
}

KelBool KelBitsetIsEmpty(const KelBitset *set) {
    // The word count alone can't tell, since cleared sets may still hold zero words.
    const KelSizeT count = WordCount(set);
    for (KelSizeT i = 0; i < count; ++i) {
        if (KelBitsetGetItemConst_(set, i) != 0) {
            return false;
        }
    }
    return true;
}

KelBool KelBitsetContains(const KelBitset *set, const KelBitset *other) {
    const KelSizeT count = WordCount(other);
    for (KelSizeT i = 0; i < count; ++i) {
        // Looks for a bit that other has and set lacks. Where set is shorter its word reads as 0,
        // so any bit of other there fails.
        if ((KelBitsetGetItemConst_(other, i) & ~KelBitsetGetItemConst_(set, i)) != 0) {
            return false;
        }
    }
    return true;
}

KelBool KelBitsetValidMask(const KelBitset *set, const KelBitset *mask, KelSizeT count) {
    KelBool haveExpected = false;
    KelBool expected = false;
    const KelSizeT wholeWords = count / kWordBits;
    for (KelSizeT i = 0; i < wholeWords; ++i) {
        const KelBitsetItem outside = ~KelBitsetGetItemConst_(mask, i);
        if (outside == 0) {
            continue;
        }
        // outside & (~outside + 1) isolates the lowest set bit. If the mask covers bits 0 and 1,
        // outside ends in 1100 and the result is 0100, so bit 2 decides.
        const KelBitsetItem bits = KelBitsetGetItemConst_(set, i) & outside;
        if (!haveExpected) {
            // The lowest position outside the mask fixes the expected value.
            expected = (bits & (outside & (~outside + 1))) != 0;
            haveExpected = true;
        }
        if (bits != (expected ? outside : 0)) {
            return false;
        }
    }
    // The last count % 64 positions are checked singly, so bits at or past count have no
    // influence. With count 70 these are bits 64 to 69, held to the value already fixed by word 0,
    // if any.
    for (KelSizeT bit = wholeWords * kWordBits; bit < count; ++bit) {
        if (KelBitsetIsSet(mask, bit)) {
            continue;
        }
        const KelBool value = KelBitsetIsSet(set, bit);
        if (!haveExpected) {
            expected = value;
            haveExpected = true;
        } else if (value != expected) {
            return false;
        }
    }
    // Also reached when the mask covers all positions or count is 0, as nothing then contradicts.
    return true;
}
