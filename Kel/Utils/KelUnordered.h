// The hash map family: keys mapped to values with a hash function supplied
// at construction.
//
// Every element is a pair of key and value in one list node, and all nodes
// are in one list in which the elements of each bucket lie next to each
// other. The bucket table (a vector) records for each bucket where its group
// starts in the list and how many nodes it has; an empty bucket points at the
// list's end. Bucket counts are primes from one table; a request is served by
// the first entry not below it. Before an insertion would make the elements
// outnumber the buckets the table grows (a load of at most one element per
// bucket while memory allows), moving nodes between lists without copying.
//
// Iteration follows the list: a bucket's elements are adjacent, a new key of
// an empty bucket goes to the end of the list, a new key of a non-empty bucket
// to the end of its group, and equal keys (kept by InsertDuplicate) stay
// adjacent, newest first. A rehash lays the groups out in the order their
// first runs are met, each group in reverse order of its runs.
//
// Keys are compared with KelElementTraits<K>::Equal; pairs are copied and
// destroyed through KelElementTraits<KelPair<K, V>>. Iterators are those of
// the underlying list.
#ifndef KEL_UTILS_KELUNORDERED_H
#define KEL_UTILS_KELUNORDERED_H

#include <type_traits>

#include "Kel/Os/KelAllocator.h"
#include "Kel/Utils/KelElementTraits.h"
#include "Kel/Utils/KelList.h"
#include "Kel/Utils/KelMisc.h"
#include "Kel/Utils/KelPair.h"
#include "Kel/Utils/KelTypes.h"
#include "Kel/Utils/KelVector.h"

// Where a bucket's group starts in the map's list (the list's end when the
// bucket is empty) and how many nodes it has.
template <typename K, typename V>
struct KelUnorderedBucket {
    KelListIterator<KelPair<K, V>> first;
    KelUint32 count;
};

// Buckets are plain values, so the bucket table is an ordinary vector;
// buckets are ordered by count.
template <typename K, typename V>
struct KelElementTraits<KelUnorderedBucket<K, V>> {
    using Bucket = KelUnorderedBucket<K, V>;
    static Bucket *ConstructCopy(Bucket *dst, const Bucket *src) {
        *dst = *src;
        return dst;
    }
    static void Destruct(Bucket *) {}
    static Bucket *Assign(Bucket *dst, const Bucket *src) {
        *dst = *src;
        return dst;
    }
    static KelBool Equal(const Bucket *a, const Bucket *b) {
        return a->first.node == b->first.node && a->count == b->count;
    }
    static KelBool Less(const Bucket *a, const Bucket *b) { return a->count < b->count; }
    static void Swap(Bucket *a, Bucket *b) {
        Bucket t = *a;
        *a = *b;
        *b = t;
    }
};

template <typename K>
using KelUnorderedHashFunc = KelUint32 (*)(const K *key);

template <typename K, typename V>
struct KelUnordered {
    KelUint32 size;
    KelUnorderedHashFunc<K> hash;
    KelList<KelPair<K, V>> list;                   // every element; its allocator is the node allocator
    KelVector<KelUnorderedBucket<K, V>> buckets;  // its allocator is the bucket allocator
};

// Smallest and largest bucket count.
struct KelUnorderedStatistics {
    KelUint32 minCount;
    KelUint32 maxCount;
};

// The bucket counts every map chooses from.
inline constexpr KelUint32 kelUnorderedBucketCounts[32] = {
    2,         3,         7,         17,        31,        61,         127,        257,
    509,       1021,      2053,      4093,      8191,      16381,      32771,      65537,
    131071,    262147,    524287,    1048573,   2097143,   4194301,    8388617,    16777213,
    33554467,  67108859,  134217757, 268435459, 536870909, 1073741827, 2147483647, 4294967291u,
};

// Names one instance with its parts: KEL_UNORDERED_INSTANCE(KelString, KelVoidPtr)
// declares KelUnordered_KelString__KelVoidPtr (and its Iterator and
// ConstIterator), KelUnorderedBucket_..., KelVector_KelUnorderedBucket_...,
// KelPair_KelString__KelVoidPtr and KelList_KelPair_KelString__KelVoidPtr
// (with its iterator types).
#define KEL_UNORDERED_INSTANCE(K, V)                                                     \
    using KelPair_##K##__##V = KelPair<K, V>;                                            \
    KEL_LIST_INSTANCE(KelPair_##K##__##V);                                               \
    using KelUnorderedBucket_##K##__##V = KelUnorderedBucket<K, V>;                      \
    using KelVector_KelUnorderedBucket_##K##__##V = KelVector<KelUnorderedBucket<K, V>>; \
    using KelUnordered_##K##__##V = KelUnordered<K, V>;                                  \
    using KelUnordered_##K##__##V##Iterator = KelListIterator<KelPair<K, V>>;            \
    using KelUnordered_##K##__##V##ConstIterator = KelListConstIterator<KelPair<K, V>>

// Arguments after the map do not take part in deducing K and V.
template <typename T>
using KelUnorderedArg_ = std::type_identity_t<T>;

// ---- internal steps ----

// The first table entry not below n; false when n is above the largest.
inline KelBool KelUnorderedBucketCountFor_(KelSizeT n, KelUint32 *count) {
    for (KelUint32 c : kelUnorderedBucketCounts) {
        if (c >= n) {
            *count = c;
            return true;
        }
    }
    return false;
}

template <typename K, typename V>
const K *KelUnorderedKeyOf_(const KelListLink *node) {
    return &KelListElementOf_<KelPair<K, V>>(node)->first;
}

template <typename K, typename V>
KelUnorderedBucket<K, V> *KelUnorderedBucketOf_(KelUnordered<K, V> *m, const K *key) {
    const KelSizeT count = static_cast<KelSizeT>(m->buckets.end - m->buckets.begin);
    return m->buckets.begin + m->hash(key) % count;
}

template <typename K, typename V>
const KelUnorderedBucket<K, V> *KelUnorderedBucketOf_(const KelUnordered<K, V> *m, const K *key) {
    const KelSizeT count = static_cast<KelSizeT>(m->buckets.end - m->buckets.begin);
    return m->buckets.begin + m->hash(key) % count;
}

template <typename K, typename V>
KelBool KelUnorderedKeyEqual_(const KelListLink *node, const K *key) {
    return KelElementTraits<K>::Equal(KelUnorderedKeyOf_<K, V>(node), key);
}

// Points every empty bucket at this map's own list end.
template <typename K, typename V>
void KelUnorderedRepointEmpty_(KelUnordered<K, V> *m) {
    for (KelUnorderedBucket<K, V> *b = m->buckets.begin; b != m->buckets.end; ++b) {
        if (b->count == 0) {
            b->first = KelListEnd(&m->list);
        }
    }
}

// After the list and the bucket table were copied from another map, the
// buckets still point into the other map's list: walk the new list, point
// each group's bucket at the group's first node and skip the group.
template <typename K, typename V>
void KelUnorderedRepoint_(KelUnordered<K, V> *m) {
    KelListLink *p = m->list.next;
    while (p != &m->list) {
        KelUnorderedBucket<K, V> *b = KelUnorderedBucketOf_(m, KelUnorderedKeyOf_<K, V>(p));
        b->first.node = p;
        for (KelUint32 i = 0; i < b->count; ++i) {
            p = p->next;
        }
    }
    KelUnorderedRepointEmpty_(m);
}

// ---- construction ----

// An empty map whose bucket count is the first table entry not below
// minBucketCount; null when the bucket table cannot be allocated (or no
// entry is large enough).
template <typename K, typename V>
KelUnordered<K, V> *KelUnorderedConstruct(KelUnordered<K, V> *m, KelUnorderedHashFunc<KelUnorderedArg_<K>> hash,
                                          KelSizeT minBucketCount, KelAllocator *bucketAllocator,
                                          KelAllocator *nodeAllocator) {
    KelUint32 count;
    m->size = 0;
    m->hash = hash;
    KelListConstructDefault(&m->list, nodeAllocator);
    KelVectorConstructDefault(&m->buckets, bucketAllocator);
    if (!KelUnorderedBucketCountFor_(minBucketCount, &count)) {
        return nullptr;
    }
    const KelUnorderedBucket<K, V> empty = {KelListEnd(&m->list), 0};
    if (!KelVectorConstructN(&m->buckets, count, &empty, bucketAllocator)) {
        return nullptr;
    }
    return m;
}

// The same elements in the same list order, the same bucket count and hash
// function, built with the other's allocators; null with nothing allocated
// when a node or the bucket table cannot be allocated or a pair copy fails.
template <typename K, typename V>
KelUnordered<K, V> *KelUnorderedConstructCopy(KelUnordered<K, V> *m, const KelUnordered<K, V> *other) {
    m->size = other->size;
    m->hash = other->hash;
    if (!KelListConstructCopy(&m->list, &other->list)) {
        return nullptr;
    }
    if (!KelVectorConstructCopy(&m->buckets, &other->buckets)) {
        KelListDestruct(&m->list);
        return nullptr;
    }
    KelUnorderedRepoint_(m);
    return m;
}

template <typename K, typename V>
void KelUnorderedDestruct(KelUnordered<K, V> *m) {
    KelListDestruct(&m->list);
    KelVectorDestruct(&m->buckets);
}

// The other's elements, list order, bucket count and hash function, with this
// map's allocators. Everything is copied before anything is replaced: null
// with the map unchanged when a copy fails.
template <typename K, typename V>
KelUnordered<K, V> *KelUnorderedAssign(KelUnordered<K, V> *m, const KelUnordered<K, V> *other) {
    if (m == other) {
        return m;
    }
    KelList<KelPair<K, V>> list;
    if (!KelListConstructRange(&list, KelListBeginConst(&other->list), KelListEndConst(&other->list),
                               m->list.allocator)) {
        return nullptr;
    }
    KelVector<KelUnorderedBucket<K, V>> buckets;
    if (!KelVectorConstructRange(&buckets, other->buckets.begin, other->buckets.end, m->buckets.allocator)) {
        KelListDestruct(&list);
        return nullptr;
    }
    KelListSwap(&m->list, &list);
    KelListDestruct(&list);
    KelVectorDestruct(&m->buckets);
    m->buckets = buckets;
    m->size = other->size;
    m->hash = other->hash;
    KelUnorderedRepoint_(m);
    return m;
}

// Exchanges the bucket tables, element lists, sizes and hash functions
// without copying; false (nothing changed) unless both maps use the same
// bucket allocator and the same node allocator.
template <typename K, typename V>
KelBool KelUnorderedSwap(KelUnordered<K, V> *m, KelUnordered<K, V> *other) {
    if (m == other) {
        return true;
    }
    if (m->buckets.allocator != other->buckets.allocator || m->list.allocator != other->list.allocator) {
        return false;
    }
    KelVectorSwap(&m->buckets, &other->buckets);
    KelListSwap(&m->list, &other->list);
    const KelUint32 size = m->size;
    m->size = other->size;
    other->size = size;
    const KelUnorderedHashFunc<K> hash = m->hash;
    m->hash = other->hash;
    other->hash = hash;
    KelUnorderedRepointEmpty_(m);
    KelUnorderedRepointEmpty_(other);
    return true;
}

// ---- accessors ----

template <typename K, typename V>
KelListIterator<KelPair<K, V>> KelUnorderedBegin(KelUnordered<K, V> *m) {
    return KelListBegin(&m->list);
}
template <typename K, typename V>
KelListConstIterator<KelPair<K, V>> KelUnorderedBeginConst(const KelUnordered<K, V> *m) {
    return KelListBeginConst(&m->list);
}
template <typename K, typename V>
KelListIterator<KelPair<K, V>> KelUnorderedEnd(KelUnordered<K, V> *m) {
    return KelListEnd(&m->list);
}
template <typename K, typename V>
KelListConstIterator<KelPair<K, V>> KelUnorderedEndConst(const KelUnordered<K, V> *m) {
    return KelListEndConst(&m->list);
}
template <typename K, typename V>
KelSizeT KelUnorderedSize(const KelUnordered<K, V> *m) {
    return m->size;
}
template <typename K, typename V>
KelBool KelUnorderedEmpty(const KelUnordered<K, V> *m) {
    return m->size == 0;
}
// The bucket table's maximum: the map never holds more elements than buckets
// after an insertion that could grow the table.
template <typename K, typename V>
KelSizeT KelUnorderedMaxSize(const KelUnordered<K, V> *m) {
    return KelVectorMaxSize(&m->buckets);
}
template <typename K, typename V>
KelSizeT KelUnorderedBucketCount(const KelUnordered<K, V> *m) {
    return KelVectorSize(&m->buckets);
}
template <typename K, typename V>
KelUnorderedHashFunc<K> KelUnorderedHashFunction(const KelUnordered<K, V> *m) {
    return m->hash;
}
template <typename K, typename V>
KelAllocator *KelUnorderedGetBucketAllocator(const KelUnordered<K, V> *m) {
    return m->buckets.allocator;
}
template <typename K, typename V>
KelAllocator *KelUnorderedGetNodeAllocator(const KelUnordered<K, V> *m) {
    return m->list.allocator;
}
template <typename K, typename V>
KelSizeT KelUnorderedGetNodeSize(const KelUnordered<K, V> *m) {
    return KelListGetNodeSize(&m->list);
}

// Smallest and largest bucket count, over every bucket.
template <typename K, typename V>
void KelUnorderedGetStatistics(const KelUnordered<K, V> *m, KelUnorderedStatistics *statistics) {
    statistics->minCount = 0xFFFFFFFFu;
    statistics->maxCount = 0;
    for (const KelUnorderedBucket<K, V> *b = m->buckets.begin; b != m->buckets.end; ++b) {
        if (b->count < statistics->minCount) {
            statistics->minCount = b->count;
        }
        if (b->count > statistics->maxCount) {
            statistics->maxCount = b->count;
        }
    }
}

// ---- lookup ----

// The first node of key's group with an equal key, or null.
template <typename K, typename V>
const KelListLink *KelUnorderedFindNode_(const KelUnordered<K, V> *m, const K *key) {
    const KelUnorderedBucket<K, V> *b = KelUnorderedBucketOf_(m, key);
    const KelListLink *p = b->first.node;
    for (KelUint32 i = 0; i < b->count; ++i, p = p->next) {
        if (KelUnorderedKeyEqual_<K, V>(p, key)) {
            return p;
        }
    }
    return nullptr;
}

// The first element with an equal key, or the end.
template <typename K, typename V>
KelListIterator<KelPair<K, V>> KelUnorderedFind(KelUnordered<K, V> *m, const KelUnorderedArg_<K> *key) {
    const KelListLink *p = KelUnorderedFindNode_(m, key);
    return {p ? const_cast<KelListLink *>(p) : static_cast<KelListLink *>(&m->list)};
}
template <typename K, typename V>
KelListConstIterator<KelPair<K, V>> KelUnorderedFindConst(const KelUnordered<K, V> *m,
                                                          const KelUnorderedArg_<K> *key) {
    const KelListLink *p = KelUnorderedFindNode_(m, key);
    return {p ? p : static_cast<const KelListLink *>(&m->list)};
}

// The number of consecutive elements with an equal key from Find's result.
template <typename K, typename V>
KelSizeT KelUnorderedCount(const KelUnordered<K, V> *m, const KelUnorderedArg_<K> *key) {
    KelSizeT n = 0;
    const KelListLink *p = KelUnorderedFindNode_(m, key);
    if (!p) {
        return 0;
    }
    for (; p != &m->list && KelUnorderedKeyEqual_<K, V>(p, key); p = p->next) {
        ++n;
    }
    return n;
}

// From Find's result to the first following element whose key differs (or the end).
template <typename K, typename V>
KelPair<KelListIterator<KelPair<K, V>>, KelListIterator<KelPair<K, V>>> KelUnorderedEqualRange(
    KelUnordered<K, V> *m, const KelUnorderedArg_<K> *key) {
    KelListIterator<KelPair<K, V>> first = KelUnorderedFind(m, key);
    KelListLink *last = first.node;
    while (last != &m->list && KelUnorderedKeyEqual_<K, V>(last, key)) {
        last = last->next;
    }
    return {first, {last}};
}
template <typename K, typename V>
KelPair<KelListConstIterator<KelPair<K, V>>, KelListConstIterator<KelPair<K, V>>> KelUnorderedEqualRangeConst(
    const KelUnordered<K, V> *m, const KelUnorderedArg_<K> *key) {
    KelListConstIterator<KelPair<K, V>> first = KelUnorderedFindConst(m, key);
    const KelListLink *last = first.node;
    while (last != &m->list && KelUnorderedKeyEqual_<K, V>(last, key)) {
        last = last->next;
    }
    return {first, {last}};
}

// ---- rehash ----

// Rehashes into the first table entry not below n when the bucket count is
// below n. The nodes are taken in runs of equal keys and each run is moved in
// front of its new bucket's group; no element is copied. False with the map
// unchanged when the new table cannot be allocated.
template <typename K, typename V>
KelBool KelUnorderedResize(KelUnordered<K, V> *m, KelSizeT n) {
    if (KelUnorderedBucketCount(m) >= n) {
        return true;
    }
    KelUint32 count;
    if (!KelUnorderedBucketCountFor_(n, &count)) {
        return false;
    }
    const KelUnorderedBucket<K, V> empty = {KelListEnd(&m->list), 0};
    KelVector<KelUnorderedBucket<K, V>> table;
    if (!KelVectorConstructN(&table, count, &empty, m->buckets.allocator)) {
        return false;
    }
    KelList<KelPair<K, V>> pending;
    KelListConstructDefault(&pending, m->list.allocator);
    KelListSplice(&pending, KelListEnd(&pending), &m->list, KelListBegin(&m->list), KelListEnd(&m->list));
    m->size = 0;
    KelVectorSwap(&m->buckets, &table);
    while (!KelListEmpty(&pending)) {
        KelListLink *first = pending.next;
        KelListLink *last = first->next;
        KelUint32 length = 1;
        while (last != &pending && KelUnorderedKeyEqual_<K, V>(last, KelUnorderedKeyOf_<K, V>(first))) {
            last = last->next;
            ++length;
        }
        KelUnorderedBucket<K, V> *b = KelUnorderedBucketOf_(m, KelUnorderedKeyOf_<K, V>(first));
        KelListSplice(&m->list, b->first, &pending, KelListIterator<KelPair<K, V>>{first},
                      KelListIterator<KelPair<K, V>>{last});
        b->first.node = first;
        b->count += length;
        m->size += length;
    }
    KelVectorDestruct(&table);
    return true;
}

// ---- insertion ----

// Inserts a copy of pair unless its key is present. The result is the new
// element and true, the existing element and false, or the exceptional
// iterator and false when the node cannot be allocated or the pair cannot be
// copied (the map's elements are then unchanged). The table may grow first;
// a failed growth is not reported and the old table is used.
template <typename K, typename V>
KelPair<KelListIterator<KelPair<K, V>>, KelBool> KelUnorderedInsert(KelUnordered<K, V> *m,
                                                                   const KelUnorderedArg_<KelPair<K, V>> *pair) {
    KelUnorderedResize(m, static_cast<KelSizeT>(m->size) + 1);
    KelUnorderedBucket<K, V> *b = KelUnorderedBucketOf_(m, &pair->first);
    KelListLink *p = b->first.node;
    for (KelUint32 i = 0; i < b->count; ++i, p = p->next) {
        if (KelUnorderedKeyEqual_<K, V>(p, &pair->first)) {
            return {{p}, false};
        }
    }
    KelListNode<KelPair<K, V>> *node = KelListCreateNode_(&m->list, pair);
    if (!node) {
        return {{nullptr}, false};
    }
    KelListHookNode_(node, p);  // p follows the group (the list end for an empty bucket)
    if (b->count == 0) {
        b->first.node = node;
    }
    ++m->size;
    ++b->count;
    return {{node}, true};
}

// Inserts a copy of pair, keeping elements with an equal key: the new node
// goes in front of the first equal key of its group, or at the end of the
// group, so equal keys stay adjacent, newest first. The new element, or the
// exceptional iterator when the node cannot be allocated or the pair copied.
template <typename K, typename V>
KelListIterator<KelPair<K, V>> KelUnorderedInsertDuplicate(KelUnordered<K, V> *m,
                                                           const KelUnorderedArg_<KelPair<K, V>> *pair) {
    KelUnorderedResize(m, static_cast<KelSizeT>(m->size) + 1);
    KelListNode<KelPair<K, V>> *node = KelListCreateNode_(&m->list, pair);
    if (!node) {
        return {nullptr};
    }
    KelUnorderedBucket<K, V> *b = KelUnorderedBucketOf_(m, &pair->first);
    KelListLink *p = b->first.node;
    KelUint32 i = 0;
    while (i < b->count && !KelUnorderedKeyEqual_<K, V>(p, &pair->first)) {
        p = p->next;
        ++i;
    }
    KelListHookNode_(node, p);
    if (p == b->first.node) {
        b->first.node = node;
    }
    ++m->size;
    ++b->count;
    return {node};
}

// ---- erasure ----

// Removes one element; the iterator to the element that followed it.
template <typename K, typename V>
KelListIterator<KelPair<K, V>> KelUnorderedErase(KelUnordered<K, V> *x, KelListIterator<KelPair<K, V>> position) {
    KelUnorderedBucket<K, V> *b = KelUnorderedBucketOf_(x, KelUnorderedKeyOf_<K, V>(position.node));
    KelListLink *next = position.node->next;
    const KelBool wasFirst = position.node == b->first.node;
    KelListUnhookNode_(position.node);
    KelListDestroyNode_(&x->list, position.node);
    KEL_ASSERT_NAMED(x->size != 0, "KelUnorderedErase");
    KEL_ASSERT_NAMED(b->count != 0, "KelUnorderedErase");
    --x->size;
    --b->count;
    if (b->count == 0) {
        b->first = KelListEnd(&x->list);
    } else if (wasFirst) {
        b->first.node = next;
    }
    return {next};
}

// Erases element by element from first up to last; returns last.
template <typename K, typename V>
KelListIterator<KelPair<K, V>> KelUnorderedEraseRange(KelUnordered<K, V> *m, KelListIterator<KelPair<K, V>> first,
                                                      KelListIterator<KelPair<K, V>> last) {
    while (first.node != last.node) {
        first = KelUnorderedErase(m, first);
    }
    return last;
}

// Removes every element with an equal key; the number removed.
template <typename K, typename V>
KelSizeT KelUnorderedEraseKey(KelUnordered<K, V> *m, const KelUnorderedArg_<K> *key) {
    KelUnorderedBucket<K, V> *b = KelUnorderedBucketOf_(m, key);
    const KelUint32 count = b->count;
    KelListLink *p = b->first.node;
    KelSizeT removed = 0;
    for (KelUint32 i = 0; i < count; ++i) {
        KelListLink *next = p->next;
        if (KelUnorderedKeyEqual_<K, V>(p, key)) {
            KelUnorderedErase(m, KelListIterator<KelPair<K, V>>{p});
            ++removed;
        }
        p = next;
    }
    return removed;
}

// Removes every element; the bucket count stays.
template <typename K, typename V>
void KelUnorderedClear(KelUnordered<K, V> *m) {
    KelListClear(&m->list);
    m->size = 0;
    for (KelUnorderedBucket<K, V> *b = m->buckets.begin; b != m->buckets.end; ++b) {
        b->first = KelListEnd(&m->list);
        b->count = 0;
    }
}

// Hash maps over scalar keys.
KEL_UNORDERED_INSTANCE(KelUint, KelVoidPtr);
KEL_UNORDERED_INSTANCE(KelUint32, KelVoidPtr);

#endif
