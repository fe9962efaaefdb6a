// The list family: a circular doubly linked list with the list record as its
// sentinel. Nodes are allocated one at a time from the list's allocator and
// never move, so positions stay valid until their own node is erased.
//
// The record starts with the same two links as every node, so the record
// itself closes the chain: its next is the first node, its prev the last, and
// both point at the record when the list is empty. The end position is the
// record. There is no element count: Size walks the chain.
//
// Elements are copied, assigned, compared and destroyed through
// KelElementTraits<T>. Iterators hold a link pointer; null is the
// exceptional iterator. Iterator queries take iterators by value, iterator
// operations that change one take it by pointer.
#ifndef KEL_UTILS_KELLIST_H
#define KEL_UTILS_KELLIST_H

#include <type_traits>

#include "Kel/Os/KelAllocator.h"
#include "Kel/Utils/KelElementTraits.h"
#include "Kel/Utils/KelMisc.h"
#include "Kel/Utils/KelTypes.h"

// The two links every node and every list record start with.
struct KelListLink {
    KelListLink *prev;
    KelListLink *next;
};

template <typename T>
struct KelListNode : KelListLink {
    T element;
};

template <typename T>
struct KelList : KelListLink {  // prev: last node, next: first node
    KelAllocator *allocator;
};

template <typename T>
struct KelListIterator {
    KelListLink *node;
};
template <typename T>
struct KelListConstIterator {
    const KelListLink *node;
};
// Reverse iterators refer to the element of the node before the one they hold.
template <typename T>
struct KelListReverseIterator {
    KelListLink *node;
};
template <typename T>
struct KelListConstReverseIterator {
    const KelListLink *node;
};

// Names one instance and its iterator types: KEL_LIST_INSTANCE(KelVoidPtr)
// declares KelList_KelVoidPtr, KelList_KelVoidPtrIterator, ...ConstIterator,
// ...ReverseIterator and ...ConstReverseIterator.
#define KEL_LIST_INSTANCE(Type)                                           \
    using KelList_##Type = KelList<Type>;                                 \
    using KelList_##Type##Iterator = KelListIterator<Type>;               \
    using KelList_##Type##ConstIterator = KelListConstIterator<Type>;     \
    using KelList_##Type##ReverseIterator = KelListReverseIterator<Type>; \
    using KelList_##Type##ConstReverseIterator = KelListConstReverseIterator<Type>

// Arguments after the list do not take part in deducing T.
template <typename T>
using KelListArg_ = std::type_identity_t<T>;

// ---- element access behind the links ----

template <typename T>
T *KelListElementOf_(KelListLink *link) {
    return &static_cast<KelListNode<T> *>(link)->element;
}
template <typename T>
const T *KelListElementOf_(const KelListLink *link) {
    return &static_cast<const KelListNode<T> *>(link)->element;
}

// ---- iterator operations ----

// Operations every iterator kind has; Name is the kind's family name.
#define KEL_LIST_ITERATOR_COMMON_OPS_(Name, Iter, Link)            \
    template <typename T>                                          \
    inline Iter Name##ConstructExceptional(Iter *it) {             \
        it->node = nullptr;                                        \
        return *it;                                                \
    }                                                              \
    template <typename T>                                          \
    inline KelBool Name##IsExceptional(Iter it) {                  \
        return it.node == nullptr;                                 \
    }                                                              \
    template <typename T>                                          \
    inline Iter *Name##ConstructCopy(Iter *dst, const Iter *src) { \
        dst->node = src->node;                                     \
        return dst;                                                \
    }                                                              \
    template <typename T>                                          \
    inline void Name##Destruct(Iter *) {}                          \
    template <typename T>                                          \
    inline Iter *Name##Assign(Iter *dst, const Iter *src) {        \
        dst->node = src->node;                                     \
        return dst;                                                \
    }                                                              \
    template <typename T>                                          \
    inline void Name##Swap(Iter *a, Iter *b) {                     \
        Link *t = a->node;                                         \
        a->node = b->node;                                         \
        b->node = t;                                               \
    }                                                              \
    template <typename T>                                          \
    inline KelBool Name##Equal(Iter a, Iter b) {                   \
        return a.node == b.node;                                   \
    }

// Forward and const iterators: the element of the held node; Increment
// follows next.
#define KEL_LIST_FORWARD_ITERATOR_OPS_(Name, Iter, Link, Element)               \
    KEL_LIST_ITERATOR_COMMON_OPS_(Name, Iter, Link)                             \
    template <typename T>                                                       \
    inline Iter Name##Construct(Iter *it) {                                     \
        it->node = nullptr;                                                     \
        return *it;                                                             \
    }                                                                           \
    template <typename T>                                                       \
    inline KelBool Name##Less(Iter a, Iter b) {                                 \
        return a.node < b.node;                                                 \
    }                                                                           \
    template <typename T>                                                       \
    inline Element *Name##ContentOf(Iter it) {                                  \
        return KelListElementOf_<T>(it.node);                                   \
    }                                                                           \
    template <typename T>                                                       \
    inline const T *Name##ContentOfConst(Iter it) {                             \
        return KelListElementOf_<T>(static_cast<const KelListLink *>(it.node)); \
    }                                                                           \
    template <typename T>                                                       \
    inline void Name##Increment(Iter *it) {                                     \
        it->node = it->node->next;                                              \
    }                                                                           \
    template <typename T>                                                       \
    inline void Name##Decrement(Iter *it) {                                     \
        it->node = it->node->prev;                                              \
    }

// Reverse iterators: the element of the node before the held one;
// Increment follows prev.
#define KEL_LIST_REVERSE_ITERATOR_OPS_(Name, Iter, Link, Element)                     \
    KEL_LIST_ITERATOR_COMMON_OPS_(Name, Iter, Link)                                   \
    template <typename T>                                                             \
    inline Element *Name##ContentOf(Iter it) {                                        \
        return KelListElementOf_<T>(it.node->prev);                                   \
    }                                                                                 \
    template <typename T>                                                             \
    inline const T *Name##ContentOfConst(Iter it) {                                   \
        return KelListElementOf_<T>(static_cast<const KelListLink *>(it.node->prev)); \
    }                                                                                 \
    template <typename T>                                                             \
    inline void Name##Increment(Iter *it) {                                           \
        it->node = it->node->prev;                                                    \
    }                                                                                 \
    template <typename T>                                                             \
    inline void Name##Decrement(Iter *it) {                                           \
        it->node = it->node->next;                                                    \
    }

KEL_LIST_FORWARD_ITERATOR_OPS_(KelListIterator, KelListIterator<T>, KelListLink, T)
KEL_LIST_FORWARD_ITERATOR_OPS_(KelListConstIterator, KelListConstIterator<T>, const KelListLink, const T)
KEL_LIST_REVERSE_ITERATOR_OPS_(KelListReverseIterator, KelListReverseIterator<T>, KelListLink, T)
KEL_LIST_REVERSE_ITERATOR_OPS_(KelListConstReverseIterator, KelListConstReverseIterator<T>, const KelListLink,
                               const T)
#undef KEL_LIST_REVERSE_ITERATOR_OPS_
#undef KEL_LIST_FORWARD_ITERATOR_OPS_
#undef KEL_LIST_ITERATOR_COMMON_OPS_

// ---- positions ----

template <typename T>
KelListIterator<T> KelListBegin(KelList<T> *l) {
    return {l->next};
}
template <typename T>
KelListIterator<T> KelListEnd(KelList<T> *l) {
    return {l};
}
template <typename T>
KelListConstIterator<T> KelListBeginConst(const KelList<T> *l) {
    return {l->next};
}
template <typename T>
KelListConstIterator<T> KelListEndConst(const KelList<T> *l) {
    return {l};
}
template <typename T>
KelListReverseIterator<T> KelListRBegin(KelList<T> *l) {
    return {l};
}
template <typename T>
KelListReverseIterator<T> KelListREnd(KelList<T> *l) {
    return {l->next};
}
template <typename T>
KelListConstReverseIterator<T> KelListRBeginConst(const KelList<T> *l) {
    return {l};
}
template <typename T>
KelListConstReverseIterator<T> KelListREndConst(const KelList<T> *l) {
    return {l->next};
}

// ---- accessors ----

template <typename T>
KelAllocator *KelListGetAllocator(const KelList<T> *l) {
    return l->allocator;
}
template <typename T>
KelSizeT KelListGetNodeSize(const KelList<T> *) {
    return sizeof(KelListNode<T>);
}
// Linear: the list keeps no count.
template <typename T>
KelSizeT KelListSize(const KelList<T> *l) {
    KelSizeT n = 0;
    for (const KelListLink *p = l->next; p != l; p = p->next) {
        ++n;
    }
    return n;
}
// No count limits a list but the address space.
template <typename T>
KelSizeT KelListMaxSize(const KelList<T> *) {
    return kelSizeTMax;
}
template <typename T>
KelBool KelListEmpty(const KelList<T> *l) {
    return l->next == l;
}
// The list must not be empty.
template <typename T>
T *KelListFront(KelList<T> *l) {
    return KelListElementOf_<T>(l->next);
}
template <typename T>
const T *KelListFrontConst(const KelList<T> *l) {
    return KelListElementOf_<T>(static_cast<const KelListLink *>(l->next));
}
template <typename T>
T *KelListBack(KelList<T> *l) {
    return KelListElementOf_<T>(l->prev);
}
template <typename T>
const T *KelListBackConst(const KelList<T> *l) {
    return KelListElementOf_<T>(static_cast<const KelListLink *>(l->prev));
}

// ---- nodes ----

// A new node holding a copy of value, not linked; null when the node cannot
// be allocated or the copy fails (the node is then freed).
template <typename T>
KelListNode<T> *KelListCreateNode_(KelList<T> *l, const KelListArg_<T> *value) {
    auto *node = static_cast<KelListNode<T> *>(KelAllocatorAllocateArray_(l->allocator, 1, sizeof(KelListNode<T>)));
    if (!node) {
        return nullptr;
    }
    if (!KelElementTraits<T>::ConstructCopy(&node->element, value)) {
        KelAllocatorDeallocate(l->allocator, node, sizeof(KelListNode<T>));
        return nullptr;
    }
    return node;
}

// Destroys the node's element and frees the node; the node must be unlinked.
template <typename T>
void KelListDestroyNode_(KelList<T> *l, KelListLink *link) {
    auto *node = static_cast<KelListNode<T> *>(link);
    KelElementTraits<T>::Destruct(&node->element);
    KelAllocatorDeallocate(l->allocator, node, sizeof(KelListNode<T>));
}

// Links node in front of the position.
inline void KelListHookNode_(KelListLink *node, KelListLink *position) {
    node->next = position;
    node->prev = position->prev;
    position->prev->next = node;
    position->prev = node;
}

// Unlinks node, leaving it allocated.
inline void KelListUnhookNode_(KelListLink *node) {
    node->prev->next = node->next;
    node->next->prev = node->prev;
}

// Moves the nodes [first, last) in front of position (which is not inside
// the range). Nothing moves when the range is empty or already stands in
// front of position.
inline void KelListTransfer_(KelListLink *position, KelListLink *first, KelListLink *last) {
    if (first == last || position == last) {
        return;
    }
    KelListLink *beforeFirst = first->prev;
    KelListLink *beforeLast = last->prev;
    KelListLink *beforePosition = position->prev;
    beforeLast->next = position;
    beforeFirst->next = last;
    beforePosition->next = first;
    position->prev = beforeLast;
    last->prev = beforeFirst;
    first->prev = beforePosition;
}

// ---- construction ----

template <typename T>
KelList<T> *KelListConstructDefault(KelList<T> *l, KelAllocator *allocator) {
    l->prev = l;
    l->next = l;
    l->allocator = allocator;
    return l;
}

template <typename T>
void KelListClear(KelList<T> *l) {
    KelListLink *p = l->next;
    while (p != l) {
        KelListLink *next = p->next;
        KelListDestroyNode_(l, p);
        p = next;
    }
    l->prev = l;
    l->next = l;
}

template <typename T>
void KelListDestruct(KelList<T> *l) {
    KelListClear(l);
}

// Appends a copy of value; false when the node cannot be made.
template <typename T>
KelBool KelListPushBack(KelList<T> *l, const KelListArg_<T> *value) {
    KelListNode<T> *node = KelListCreateNode_(l, value);
    if (!node) {
        return false;
    }
    KelListHookNode_(node, l);
    return true;
}

template <typename T>
KelBool KelListPushFront(KelList<T> *l, const KelListArg_<T> *value) {
    KelListNode<T> *node = KelListCreateNode_(l, value);
    if (!node) {
        return false;
    }
    KelListHookNode_(node, l->next);
    return true;
}

template <typename T>
KelList<T> *KelListConstructN(KelList<T> *l, KelSizeT n, const KelListArg_<T> *value, KelAllocator *allocator) {
    KelListConstructDefault(l, allocator);
    for (KelSizeT i = 0; i < n; ++i) {
        if (!KelListPushBack(l, value)) {
            KelListClear(l);
            return nullptr;
        }
    }
    return l;
}

// Copies of [first, last) of another list, in order.
template <typename T>
KelList<T> *KelListConstructRange(KelList<T> *l, KelListConstIterator<T> first, KelListConstIterator<T> last,
                                  KelAllocator *allocator) {
    KelListConstructDefault(l, allocator);
    for (const KelListLink *p = first.node; p != last.node; p = p->next) {
        if (!KelListPushBack(l, KelListElementOf_<T>(p))) {
            KelListClear(l);
            return nullptr;
        }
    }
    return l;
}
template <typename T>
KelList<T> *KelListConstructRange(KelList<T> *l, KelListIterator<T> first, KelListIterator<T> last,
                                  KelAllocator *allocator) {
    return KelListConstructRange(l, KelListConstIterator<T>{first.node}, KelListConstIterator<T>{last.node},
                                 allocator);
}

// A copy of other, built with other's allocator.
template <typename T>
KelList<T> *KelListConstructCopy(KelList<T> *l, const KelList<T> *other) {
    return KelListConstructRange(l, KelListBeginConst(other), KelListEndConst(other), other->allocator);
}

// ---- insertion and erasure ----

// Links a copy of value in front of the position; the new node, or the
// exceptional iterator when it cannot be made.
template <typename T>
KelListIterator<T> KelListInsert(KelList<T> *l, KelListIterator<T> position, const KelListArg_<T> *value) {
    KelListNode<T> *node = KelListCreateNode_(l, value);
    if (!node) {
        return {nullptr};
    }
    KelListHookNode_(node, position.node);
    return {node};
}

// n copies in front of the position; on failure the copies made so far stay.
template <typename T>
KelBool KelListInsertN(KelList<T> *l, KelListIterator<T> position, KelSizeT n, const KelListArg_<T> *value) {
    for (KelSizeT i = 0; i < n; ++i) {
        if (KelListIteratorIsExceptional(KelListInsert(l, position, value))) {
            return false;
        }
    }
    return true;
}

// Copies of [first, last) (of another list) in front of the position, in order.
template <typename T>
KelBool KelListInsertRange(KelList<T> *l, KelListIterator<T> position, KelListConstIterator<T> first,
                           KelListConstIterator<T> last) {
    for (const KelListLink *p = first.node; p != last.node; p = p->next) {
        if (KelListIteratorIsExceptional(KelListInsert(l, position, KelListElementOf_<T>(p)))) {
            return false;
        }
    }
    return true;
}
template <typename T>
KelBool KelListInsertRange(KelList<T> *l, KelListIterator<T> position, KelListIterator<T> first,
                           KelListIterator<T> last) {
    return KelListInsertRange(l, position, KelListConstIterator<T>{first.node}, KelListConstIterator<T>{last.node});
}

// Unlinks, destroys and frees the node at the position; the following position.
template <typename T>
KelListIterator<T> KelListErase(KelList<T> *l, KelListIterator<T> position) {
    KelListLink *next = position.node->next;
    KelListUnhookNode_(position.node);
    KelListDestroyNode_(l, position.node);
    return {next};
}

template <typename T>
KelListIterator<T> KelListEraseRange(KelList<T> *l, KelListIterator<T> first, KelListIterator<T> last) {
    while (first.node != last.node) {
        first = KelListErase(l, first);
    }
    return last;
}

// The list must not be empty.
template <typename T>
void KelListPopFront(KelList<T> *l) {
    KelListErase(l, KelListBegin(l));
}
template <typename T>
void KelListPopBack(KelList<T> *l) {
    KelListErase(l, KelListIterator<T>{l->prev});
}

// Keeps the first n nodes and erases the rest, or appends copies of value
// until there are n; false when an append fails (earlier appends stay).
template <typename T>
KelBool KelListResize(KelList<T> *l, KelSizeT n, const KelListArg_<T> *value) {
    KelListLink *p = l->next;
    KelSizeT count = 0;
    while (p != l && count < n) {
        p = p->next;
        ++count;
    }
    if (count == n) {
        KelListEraseRange(l, KelListIterator<T>{p}, KelListEnd(l));
        return true;
    }
    for (; count < n; ++count) {
        if (!KelListPushBack(l, value)) {
            return false;
        }
    }
    return true;
}

// ---- whole lists ----

// Element-wise Assign over the existing nodes, then appends copies of the
// other's remaining elements or erases the surplus nodes. Null on the first
// failed assignment or copy, keeping what was done before it.
template <typename T>
KelList<T> *KelListAssign(KelList<T> *l, const KelList<T> *other) {
    if (l == other) {
        return l;
    }
    KelListLink *p = l->next;
    const KelListLink *q = other->next;
    for (; p != l && q != other; p = p->next, q = q->next) {
        if (!KelElementTraits<T>::Assign(KelListElementOf_<T>(p), KelListElementOf_<T>(q))) {
            return nullptr;
        }
    }
    if (q != other) {
        for (; q != other; q = q->next) {
            if (!KelListPushBack(l, KelListElementOf_<T>(q))) {
                return nullptr;
            }
        }
    } else {
        KelListEraseRange(l, KelListIterator<T>{p}, KelListEnd(l));
    }
    return l;
}

// Exchanges the chains by relinking both sentinels, and the allocators.
template <typename T>
KelBool KelListSwap(KelList<T> *l, KelList<T> *other) {
    if (l == other) {
        return true;
    }
    KelListLink *lFirst = l->next;
    KelListLink *lLast = l->prev;
    KelListLink *oFirst = other->next;
    KelListLink *oLast = other->prev;
    if (oFirst == other) {
        l->next = l;
        l->prev = l;
    } else {
        l->next = oFirst;
        l->prev = oLast;
        oFirst->prev = l;
        oLast->next = l;
    }
    if (lFirst == l) {
        other->next = other;
        other->prev = other;
    } else {
        other->next = lFirst;
        other->prev = lLast;
        lFirst->prev = other;
        lLast->next = other;
    }
    KelAllocator *allocator = l->allocator;
    l->allocator = other->allocator;
    other->allocator = allocator;
    return true;
}

template <typename T>
KelBool KelListEqual(const KelList<T> *a, const KelList<T> *b) {
    const KelListLink *p = a->next;
    const KelListLink *q = b->next;
    for (; p != a && q != b; p = p->next, q = q->next) {
        if (!KelElementTraits<T>::Equal(KelListElementOf_<T>(p), KelListElementOf_<T>(q))) {
            return false;
        }
    }
    return p == a && q == b;
}

// Lexicographic by the element order; a proper prefix is less.
template <typename T>
KelBool KelListLess(const KelList<T> *a, const KelList<T> *b) {
    const KelListLink *p = a->next;
    const KelListLink *q = b->next;
    for (; p != a && q != b; p = p->next, q = q->next) {
        if (KelElementTraits<T>::Less(KelListElementOf_<T>(p), KelListElementOf_<T>(q))) {
            return true;
        }
        if (KelElementTraits<T>::Less(KelListElementOf_<T>(q), KelListElementOf_<T>(p))) {
            return false;
        }
    }
    return p == a && q != b;
}

// ---- splicing ----

// Moves the nodes [first, last) of src_ (which may be l_) in front of the
// position without copying. Both lists must use the same allocator.
template <typename T>
void KelListSplice(KelList<T> *l_, KelListIterator<T> position, KelList<T> *src_, KelListIterator<T> first,
                   KelListIterator<T> last) {
    KEL_ASSERT_NAMED(l_->allocator == src_->allocator, "KelListSplice");
    KelListTransfer_(position.node, first.node, last.node);
}

// Moves the one node at it in front of the position.
template <typename T>
void KelListSpliceOne(KelList<T> *l_, KelListIterator<T> position, KelList<T> *src_, KelListIterator<T> it) {
    KEL_ASSERT_NAMED(l_->allocator == src_->allocator, "KelListSplice");
    if (position.node == it.node || position.node == it.node->next) {
        return;
    }
    KelListTransfer_(position.node, it.node, it.node->next);
}

#endif
