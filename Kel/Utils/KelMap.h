// The ordered map family: unique keys in a height-balanced binary search tree
// (every node records its subtree's height; sibling subtrees differ by at
// most one). Iteration visits the keys in ascending order.
//
// A node begins with its pair of key and value. Besides its children and
// parent it records `link`, the address of the pointer that refers to it (the
// parent's left or right, or the map's root), so relinking writes the
// referring pointer without asking which child a node is.
//
// Keys are ordered by KelElementTraits<K>::Less; pairs are copied and
// destroyed through KelElementTraits<KelPair<K, V>>. Iterators hold a node
// pointer; the end and the exceptional iterator are both null.
#ifndef KEL_UTILS_KELMAP_H
#define KEL_UTILS_KELMAP_H

#include <type_traits>

#include "Kel/Os/KelAllocator.h"
#include "Kel/Utils/KelElementTraits.h"
#include "Kel/Utils/KelPair.h"
#include "Kel/Utils/KelTypes.h"

template <typename K, typename V>
struct KelMapNode {
    KelPair<K, V> element;  // first: so a node pointer is also its pair's address
    KelMapNode *left;       // smaller keys
    KelMapNode *right;      // larger keys
    KelMapNode *parent;     // null for the root
    KelMapNode **link;      // the pointer that refers to this node
    KelUint32 height;       // a leaf has 1; an absent child counts 0
};

template <typename K, typename V>
struct KelMap {
    KelMapNode<K, V> *root;
    KelUint32 size;
    KelAllocator *allocator;
};

template <typename K, typename V>
struct KelMapIterator {
    KelMapNode<K, V> *node;
};
template <typename K, typename V>
struct KelMapConstIterator {
    const KelMapNode<K, V> *node;
};
// Reverse iterators refer to the in-order predecessor of the node they hold.
template <typename K, typename V>
struct KelMapReverseIterator {
    KelMapNode<K, V> *node;
};
template <typename K, typename V>
struct KelMapConstReverseIterator {
    const KelMapNode<K, V> *node;
};

// Names one instance and its iterator types: KEL_MAP_INSTANCE(KelString, KelString)
// declares KelMap_KelString__KelString and its Iterator, ConstIterator,
// ReverseIterator and ConstReverseIterator.
#define KEL_MAP_INSTANCE(K, V)                                              \
    using KelMap_##K##__##V = KelMap<K, V>;                                 \
    using KelMap_##K##__##V##Iterator = KelMapIterator<K, V>;               \
    using KelMap_##K##__##V##ConstIterator = KelMapConstIterator<K, V>;     \
    using KelMap_##K##__##V##ReverseIterator = KelMapReverseIterator<K, V>; \
    using KelMap_##K##__##V##ConstReverseIterator = KelMapConstReverseIterator<K, V>

// Arguments after the map do not take part in deducing K and V.
template <typename T>
using KelMapArg_ = std::type_identity_t<T>;

// ---- tree steps ----

template <typename K, typename V>
KelUint32 KelMapNodeHeight_(const KelMapNode<K, V> *n) {
    return n ? n->height : 0;
}

template <typename Node>
Node *KelMapNodeGetMinimum(Node *n) {
    while (n->left) {
        n = n->left;
    }
    return n;
}

template <typename Node>
Node *KelMapNodeGetMaximum(Node *n) {
    while (n->right) {
        n = n->right;
    }
    return n;
}

// In-order successor; null after the last node.
template <typename Node>
Node *KelMapNodeNext_(Node *n) {
    if (n->right) {
        return KelMapNodeGetMinimum(n->right);
    }
    Node *p = n->parent;
    while (p && n == p->right) {
        n = p;
        p = p->parent;
    }
    return p;
}

// In-order predecessor; null before the first node.
template <typename Node>
Node *KelMapNodePrevious_(Node *n) {
    if (n->left) {
        return KelMapNodeGetMaximum(n->left);
    }
    Node *p = n->parent;
    while (p && n == p->left) {
        n = p;
        p = p->parent;
    }
    return p;
}

// The node with a key equal to key, or null. The key goes left when it is
// less than the node's key, matches when the node's key is not less than it,
// else goes right.
template <typename Node, typename K>
Node *KelMapNodeFind(Node *n, const K *key) {
    while (n) {
        if (KelElementTraits<K>::Less(key, &n->element.first)) {
            n = n->left;
        } else if (!KelElementTraits<K>::Less(&n->element.first, key)) {
            return n;
        } else {
            n = n->right;
        }
    }
    return nullptr;
}

template <typename Node, typename K>
KelSizeT KelMapNodeCount(Node *n, const K *key) {
    return KelMapNodeFind(n, key) ? 1 : 0;
}

// The first node whose key is not less than key, or null.
template <typename Node, typename K>
Node *KelMapNodeLowerBound(Node *n, const K *key) {
    Node *candidate = nullptr;
    while (n) {
        if (KelElementTraits<K>::Less(&n->element.first, key)) {
            n = n->right;
        } else {
            candidate = n;
            n = n->left;
        }
    }
    return candidate;
}

// The first node whose key is greater than key, or null.
template <typename Node, typename K>
Node *KelMapNodeUpperBound(Node *n, const K *key) {
    Node *candidate = nullptr;
    while (n) {
        if (!KelElementTraits<K>::Less(key, &n->element.first)) {
            n = n->right;
        } else {
            candidate = n;
            n = n->left;
        }
    }
    return candidate;
}

// Rotating left at x: x's right child y takes x's place, y's former left
// subtree becomes x's right subtree and x becomes y's left child. Heights
// are left to the balancing step.
template <typename K, typename V>
void KelMapNodeRotateLeft(KelMapNode<K, V> *x) {
    KelMapNode<K, V> *y = x->right;
    y->parent = x->parent;
    y->link = x->link;
    *x->link = y;
    x->right = y->left;
    if (x->right) {
        x->right->parent = x;
        x->right->link = &x->right;
    }
    y->left = x;
    x->parent = y;
    x->link = &y->left;
}

template <typename K, typename V>
void KelMapNodeRotateRight(KelMapNode<K, V> *x) {
    KelMapNode<K, V> *y = x->left;
    y->parent = x->parent;
    y->link = x->link;
    *x->link = y;
    x->left = y->right;
    if (x->left) {
        x->left->parent = x;
        x->left->link = &x->left;
    }
    y->right = x;
    x->parent = y;
    x->link = &y->right;
}

// Restores the height balance from p up to the root. Insertion mode stops
// after the first rotation (one insertion needs at most one single or double
// rotation); erasure mode goes on while the rotated subtree got lower.
// Heights of untouched ancestors are the ones from before the change, which
// the adjustments below rely on.
template <typename K, typename V>
void KelMapNodeBalance(KelMapNode<K, V> *p, KelBool insertion) {
    while (p) {
        const KelUint32 hl = KelMapNodeHeight_(p->left);
        const KelUint32 hr = KelMapNodeHeight_(p->right);
        if (hl > hr + 1) {
            KelMapNode<K, V> *l = p->left;
            const KelUint32 a = KelMapNodeHeight_(l->left);
            const KelUint32 b = KelMapNodeHeight_(l->right);
            if (b > a) {
                KelMapNode<K, V> *lr = l->right;
                KelMapNodeRotateLeft(l);
                KelMapNodeRotateRight(p);
                l->height -= 1;
                lr->height += 1;
                if (insertion) {
                    p->height -= 1;
                    return;
                }
                p->height -= 2;
                p = lr->parent;
            } else {
                KelMapNodeRotateRight(p);
                if (insertion) {
                    p->height -= 1;
                    return;
                }
                p->height = b + 1;
                l->height = b + 2;
                if (b >= a) {
                    return;
                }
                p = l->parent;
            }
        } else if (hr > hl + 1) {
            KelMapNode<K, V> *r = p->right;
            const KelUint32 a = KelMapNodeHeight_(r->left);
            const KelUint32 b = KelMapNodeHeight_(r->right);
            if (a > b) {
                KelMapNode<K, V> *rl = r->left;
                KelMapNodeRotateRight(r);
                KelMapNodeRotateLeft(p);
                r->height -= 1;
                rl->height += 1;
                if (insertion) {
                    p->height -= 1;
                    return;
                }
                p->height -= 2;
                p = rl->parent;
            } else {
                KelMapNodeRotateLeft(p);
                if (insertion) {
                    p->height -= 1;
                    return;
                }
                p->height = a + 1;
                r->height = a + 2;
                if (a >= b) {
                    return;
                }
                p = r->parent;
            }
        } else {
            p->height = (hl > hr ? hl : hr) + 1;
            p = p->parent;
        }
    }
}

// Destroys and frees the subtree: left subtree, right subtree, then the node.
template <typename K, typename V>
void KelMapNodeDelete(KelMapNode<K, V> *n, KelAllocator *allocator) {
    if (!n) {
        return;
    }
    KelMapNodeDelete(n->left, allocator);
    KelMapNodeDelete(n->right, allocator);
    KelPairDestruct(&n->element);
    KelAllocatorDeallocate(allocator, n, sizeof(KelMapNode<K, V>));
}

// Copies the subtree in pre-order into nodes from allocator, same shape and
// heights; the copy's root gets parent and link. Null when an allocation or a
// pair copy fails, with every node copied for the subtree freed again.
template <typename K, typename V>
KelMapNode<K, V> *KelMapNodeCopy(const KelMapNode<K, V> *source, KelMapNode<K, V> *parent, KelMapNode<K, V> **link,
                                 KelAllocator *allocator) {
    if (!source) {
        return nullptr;
    }
    auto *n = static_cast<KelMapNode<K, V> *>(KelAllocatorAllocateArray_(allocator, 1, sizeof(KelMapNode<K, V>)));
    if (!n) {
        return nullptr;
    }
    if (!KelPairConstructCopy(&n->element, &source->element)) {
        KelAllocatorDeallocate(allocator, n, sizeof(KelMapNode<K, V>));
        return nullptr;
    }
    n->left = nullptr;
    n->right = nullptr;
    if (source->left && !(n->left = KelMapNodeCopy(source->left, n, &n->left, allocator))) {
        KelMapNodeDelete(n, allocator);
        return nullptr;
    }
    if (source->right && !(n->right = KelMapNodeCopy(source->right, n, &n->right, allocator))) {
        KelMapNodeDelete(n, allocator);
        return nullptr;
    }
    n->parent = parent;
    n->link = link;
    n->height = source->height;
    return n;
}

template <typename K, typename V>
KelPair<KelMapNode<K, V> *, KelMapNode<K, V> *> KelMapNodeEqualRange(KelMapNode<K, V> *root, const K *key) {
    KelMapNode<K, V> *n = KelMapNodeFind(root, key);
    return {n, n ? KelMapNodeNext_(n) : nullptr};
}

// ---- iterator operations ----

// Operations every iterator kind has; Name is the kind's family name.
#define KEL_MAP_ITERATOR_COMMON_OPS_(Name, Const)                                    \
    template <typename K, typename V>                                                \
    inline Name<K, V> Name##ConstructExceptional(Name<K, V> *it) {                   \
        it->node = nullptr;                                                          \
        return *it;                                                                  \
    }                                                                                \
    template <typename K, typename V>                                                \
    inline KelBool Name##IsExceptional(Name<K, V> it) {                              \
        return it.node == nullptr;                                                   \
    }                                                                                \
    template <typename K, typename V>                                                \
    inline Name<K, V> *Name##ConstructCopy(Name<K, V> *dst, const Name<K, V> *src) { \
        dst->node = src->node;                                                       \
        return dst;                                                                  \
    }                                                                                \
    template <typename K, typename V>                                                \
    inline void Name##Destruct(Name<K, V> *) {}                                      \
    template <typename K, typename V>                                                \
    inline Name<K, V> *Name##Assign(Name<K, V> *dst, const Name<K, V> *src) {        \
        dst->node = src->node;                                                       \
        return dst;                                                                  \
    }                                                                                \
    template <typename K, typename V>                                                \
    inline void Name##Swap(Name<K, V> *a, Name<K, V> *b) {                           \
        Const KelMapNode<K, V> *t = a->node;                                         \
        a->node = b->node;                                                           \
        b->node = t;                                                                 \
    }                                                                                \
    template <typename K, typename V>                                                \
    inline KelBool Name##Equal(Name<K, V> a, Name<K, V> b) {                         \
        return a.node == b.node;                                                     \
    }

// Forward and const iterators: the held node's pair; Increment moves to the
// in-order successor (null after the last node), Decrement to the
// predecessor (the end iterator cannot be decremented).
#define KEL_MAP_FORWARD_ITERATOR_OPS_(Name, Const)                    \
    KEL_MAP_ITERATOR_COMMON_OPS_(Name, Const)                         \
    template <typename K, typename V>                                 \
    inline Name<K, V> Name##Construct(Name<K, V> *it) {               \
        it->node = nullptr;                                           \
        return *it;                                                   \
    }                                                                 \
    template <typename K, typename V>                                 \
    inline KelBool Name##Less(Name<K, V> a, Name<K, V> b) {           \
        return a.node < b.node;                                       \
    }                                                                 \
    template <typename K, typename V>                                 \
    inline Const KelPair<K, V> *Name##ContentOf(Name<K, V> it) {      \
        return &it.node->element;                                     \
    }                                                                 \
    template <typename K, typename V>                                 \
    inline const KelPair<K, V> *Name##ContentOfConst(Name<K, V> it) { \
        return &it.node->element;                                     \
    }                                                                 \
    template <typename K, typename V>                                 \
    inline void Name##Increment(Name<K, V> *it) {                     \
        it->node = KelMapNodeNext_(it->node);                         \
    }                                                                 \
    template <typename K, typename V>                                 \
    inline void Name##Decrement(Name<K, V> *it) {                     \
        it->node = KelMapNodePrevious_(it->node);                     \
    }

// Reverse iterators: the in-order predecessor of the held node; Increment
// moves to the predecessor, Decrement to the successor.
#define KEL_MAP_REVERSE_ITERATOR_OPS_(Name, Const)                    \
    KEL_MAP_ITERATOR_COMMON_OPS_(Name, Const)                         \
    template <typename K, typename V>                                 \
    inline Const KelPair<K, V> *Name##ContentOf(Name<K, V> it) {      \
        return &KelMapNodePrevious_(it.node)->element;                \
    }                                                                 \
    template <typename K, typename V>                                 \
    inline const KelPair<K, V> *Name##ContentOfConst(Name<K, V> it) { \
        return &KelMapNodePrevious_(it.node)->element;                \
    }                                                                 \
    template <typename K, typename V>                                 \
    inline void Name##Increment(Name<K, V> *it) {                     \
        it->node = KelMapNodePrevious_(it->node);                     \
    }                                                                 \
    template <typename K, typename V>                                 \
    inline void Name##Decrement(Name<K, V> *it) {                     \
        it->node = KelMapNodeNext_(it->node);                         \
    }

KEL_MAP_FORWARD_ITERATOR_OPS_(KelMapIterator, )
KEL_MAP_FORWARD_ITERATOR_OPS_(KelMapConstIterator, const)
KEL_MAP_REVERSE_ITERATOR_OPS_(KelMapReverseIterator, )
KEL_MAP_REVERSE_ITERATOR_OPS_(KelMapConstReverseIterator, const)
#undef KEL_MAP_REVERSE_ITERATOR_OPS_
#undef KEL_MAP_FORWARD_ITERATOR_OPS_
#undef KEL_MAP_ITERATOR_COMMON_OPS_

// ---- construction ----

template <typename K, typename V>
KelMap<K, V> *KelMapConstruct(KelMap<K, V> *m, KelAllocator *allocator) {
    m->root = nullptr;
    m->size = 0;
    m->allocator = allocator;
    return m;
}

// Node for node the other's tree, same shape and heights, built with the
// other's allocator; null with nothing allocated when copying fails.
template <typename K, typename V>
KelMap<K, V> *KelMapConstructCopy(KelMap<K, V> *m, const KelMap<K, V> *other) {
    KelMapConstruct(m, other->allocator);
    if (other->root) {
        m->root = KelMapNodeCopy(other->root, static_cast<KelMapNode<K, V> *>(nullptr), &m->root, m->allocator);
        if (!m->root) {
            return nullptr;
        }
    }
    m->size = other->size;
    return m;
}

template <typename K, typename V>
void KelMapClear(KelMap<K, V> *m) {
    KelMapNodeDelete(m->root, m->allocator);
    m->root = nullptr;
    m->size = 0;
}

template <typename K, typename V>
void KelMapDestruct(KelMap<K, V> *m) {
    KelMapNodeDelete(m->root, m->allocator);
    m->root = nullptr;
}

// Copies the other's tree with this map's allocator first; only when the
// whole copy succeeded is the old tree freed and replaced. Null with the map
// unchanged otherwise.
template <typename K, typename V>
KelMap<K, V> *KelMapAssign(KelMap<K, V> *m, const KelMap<K, V> *other) {
    if (m == other) {
        return m;
    }
    KelMapNode<K, V> *copy = nullptr;
    if (other->root) {
        copy = KelMapNodeCopy(other->root, static_cast<KelMapNode<K, V> *>(nullptr), &m->root, m->allocator);
        if (!copy) {
            return nullptr;
        }
    }
    KelMapNodeDelete(m->root, m->allocator);
    m->root = copy;
    m->size = other->size;
    return m;
}

// Same allocator: exchanges the trees and sizes in constant time. Different
// allocators: each map keeps its allocator and receives a copy of the other's
// tree made with it. Both copies are made before anything is freed, so when
// either fails the result is false and both maps are unchanged.
template <typename K, typename V>
KelBool KelMapSwap(KelMap<K, V> *m, KelMap<K, V> *other) {
    if (m == other) {
        return true;
    }
    if (m->allocator == other->allocator) {
        KelMapNode<K, V> *root = m->root;
        m->root = other->root;
        other->root = root;
        KelUint32 size = m->size;
        m->size = other->size;
        other->size = size;
        if (m->root) {
            m->root->link = &m->root;
        }
        if (other->root) {
            other->root->link = &other->root;
        }
        return true;
    }
    KelMapNode<K, V> *intoM = nullptr;
    KelMapNode<K, V> *intoOther = nullptr;
    if (other->root) {
        intoM = KelMapNodeCopy(other->root, static_cast<KelMapNode<K, V> *>(nullptr), &m->root, m->allocator);
        if (!intoM) {
            return false;
        }
    }
    if (m->root) {
        intoOther = KelMapNodeCopy(m->root, static_cast<KelMapNode<K, V> *>(nullptr), &other->root, other->allocator);
        if (!intoOther) {
            KelMapNodeDelete(intoM, m->allocator);
            return false;
        }
    }
    KelMapNodeDelete(m->root, m->allocator);
    KelMapNodeDelete(other->root, other->allocator);
    m->root = intoM;
    other->root = intoOther;
    KelUint32 size = m->size;
    m->size = other->size;
    other->size = size;
    return true;
}

// ---- accessors ----

template <typename K, typename V>
KelSizeT KelMapSize(const KelMap<K, V> *m) {
    return m->size;
}
template <typename K, typename V>
KelBool KelMapEmpty(const KelMap<K, V> *m) {
    return m->size == 0;
}
// No count limits a map but the address space.
template <typename K, typename V>
KelSizeT KelMapMaxSize(const KelMap<K, V> *) {
    return kelSizeTMax;
}
template <typename K, typename V>
KelAllocator *KelMapGetAllocator(const KelMap<K, V> *m) {
    return m->allocator;
}
template <typename K, typename V>
KelSizeT KelMapGetNodeSize(const KelMap<K, V> *) {
    return sizeof(KelMapNode<K, V>);
}

template <typename K, typename V>
KelMapIterator<K, V> KelMapBegin(KelMap<K, V> *m) {
    return {m->root ? KelMapNodeGetMinimum(m->root) : nullptr};
}
template <typename K, typename V>
KelMapConstIterator<K, V> KelMapBeginConst(const KelMap<K, V> *m) {
    return {m->root ? KelMapNodeGetMinimum(static_cast<const KelMapNode<K, V> *>(m->root)) : nullptr};
}
template <typename K, typename V>
KelMapIterator<K, V> KelMapEnd(KelMap<K, V> *) {
    return {nullptr};
}
template <typename K, typename V>
KelMapConstIterator<K, V> KelMapEndConst(const KelMap<K, V> *) {
    return {nullptr};
}

// The pair of the smallest, the largest key; null when the map is empty.
template <typename K, typename V>
KelPair<K, V> *KelMapFront(KelMap<K, V> *m) {
    return m->root ? &KelMapNodeGetMinimum(m->root)->element : nullptr;
}
template <typename K, typename V>
KelPair<K, V> *KelMapBack(KelMap<K, V> *m) {
    return m->root ? &KelMapNodeGetMaximum(m->root)->element : nullptr;
}

// ---- lookup ----

template <typename K, typename V>
KelMapIterator<K, V> KelMapFind(KelMap<K, V> *m, const KelMapArg_<K> *key) {
    return {KelMapNodeFind(m->root, key)};
}
template <typename K, typename V>
KelMapConstIterator<K, V> KelMapFindConst(const KelMap<K, V> *m, const KelMapArg_<K> *key) {
    return {KelMapNodeFind(static_cast<const KelMapNode<K, V> *>(m->root), key)};
}
template <typename K, typename V>
KelSizeT KelMapCount(const KelMap<K, V> *m, const KelMapArg_<K> *key) {
    return KelMapNodeCount(static_cast<const KelMapNode<K, V> *>(m->root), key);
}
template <typename K, typename V>
KelMapIterator<K, V> KelMapLowerBound(KelMap<K, V> *m, const KelMapArg_<K> *key) {
    return {KelMapNodeLowerBound(m->root, key)};
}
template <typename K, typename V>
KelMapConstIterator<K, V> KelMapLowerBoundConst(const KelMap<K, V> *m, const KelMapArg_<K> *key) {
    return {KelMapNodeLowerBound(static_cast<const KelMapNode<K, V> *>(m->root), key)};
}
template <typename K, typename V>
KelMapIterator<K, V> KelMapUpperBound(KelMap<K, V> *m, const KelMapArg_<K> *key) {
    return {KelMapNodeUpperBound(m->root, key)};
}
template <typename K, typename V>
KelMapConstIterator<K, V> KelMapUpperBoundConst(const KelMap<K, V> *m, const KelMapArg_<K> *key) {
    return {KelMapNodeUpperBound(static_cast<const KelMapNode<K, V> *>(m->root), key)};
}
// The node with an equal key and its successor; two end iterators when absent.
template <typename K, typename V>
KelPair<KelMapIterator<K, V>, KelMapIterator<K, V>> KelMapEqualRange(KelMap<K, V> *m, const KelMapArg_<K> *key) {
    auto r = KelMapNodeEqualRange(m->root, key);
    return {{r.first}, {r.second}};
}
template <typename K, typename V>
KelPair<KelMapConstIterator<K, V>, KelMapConstIterator<K, V>> KelMapEqualRangeConst(const KelMap<K, V> *m,
                                                                                     const KelMapArg_<K> *key) {
    const KelMapNode<K, V> *n = KelMapNodeFind(static_cast<const KelMapNode<K, V> *>(m->root), key);
    return {{n}, {n ? KelMapNodeNext_(n) : nullptr}};
}

// ---- insertion and erasure ----

// Links a new node holding a copy of pair under the tree, unless its key is
// present. The result is the new node and true, the existing node and false,
// or the end iterator and false when the node cannot be allocated or the
// pair cannot be copied (the map is then unchanged).
template <typename K, typename V>
KelPair<KelMapIterator<K, V>, KelBool> KelMapNodeInsert(KelMap<K, V> *m, const KelMapArg_<KelPair<K, V>> *pair) {
    auto *n = static_cast<KelMapNode<K, V> *>(KelAllocatorAllocateArray_(m->allocator, 1, sizeof(KelMapNode<K, V>)));
    if (!n) {
        return {{nullptr}, false};
    }
    if (!KelPairConstructCopy(&n->element, pair)) {
        KelAllocatorDeallocate(m->allocator, n, sizeof(KelMapNode<K, V>));
        return {{nullptr}, false};
    }
    n->left = nullptr;
    n->right = nullptr;
    n->parent = nullptr;
    n->height = 1;
    if (!m->root) {
        n->link = &m->root;
        m->root = n;
        m->size = 1;
        return {{n}, true};
    }
    const K *key = &n->element.first;
    KelMapNode<K, V> *p = m->root;
    for (;;) {
        KelMapNode<K, V> **child;
        if (KelElementTraits<K>::Less(key, &p->element.first)) {
            child = &p->left;
        } else if (!KelElementTraits<K>::Less(&p->element.first, key)) {
            KelPairDestruct(&n->element);
            KelAllocatorDeallocate(m->allocator, n, sizeof(KelMapNode<K, V>));
            return {{p}, false};
        } else {
            child = &p->right;
        }
        if (!*child) {
            *child = n;
            n->parent = p;
            n->link = child;
            KelMapNodeBalance(p, true);
            ++m->size;
            return {{n}, true};
        }
        p = *child;
    }
}

template <typename K, typename V>
KelPair<KelMapIterator<K, V>, KelBool> KelMapInsert(KelMap<K, V> *m, const KelMapArg_<KelPair<K, V>> *pair) {
    return KelMapNodeInsert(m, pair);
}

// Removes one node; the iterator to its successor. The node is replaced by
// the rightmost node of its left subtree, else the leftmost of its right
// subtree, and the tree is rebalanced from where the replacement was taken.
template <typename K, typename V>
KelMapIterator<K, V> KelMapErase(KelMap<K, V> *m, KelMapIterator<K, V> position) {
    KelMapNode<K, V> *n = position.node;
    KelMapNode<K, V> *successor = KelMapNodeNext_(n);
    KelMapNode<K, V> *replacement = nullptr;
    KelMapNode<K, V> *start;
    if (n->left || n->right) {
        KelMapNode<K, V> *child;
        if (n->left) {
            replacement = KelMapNodeGetMaximum(n->left);
            child = replacement->left;
        } else {
            replacement = KelMapNodeGetMinimum(n->right);
            child = replacement->right;
        }
        *replacement->link = child;
        if (child) {
            child->parent = replacement->parent;
            child->link = replacement->link;
        }
        start = replacement->parent;
    } else {
        *n->link = nullptr;
        start = n->parent;
    }
    KelMapNodeBalance(start, false);  // n is still in the tree and may be the start
    if (replacement) {
        replacement->left = n->left;
        replacement->right = n->right;
        replacement->parent = n->parent;
        replacement->link = n->link;
        replacement->height = n->height;
        *replacement->link = replacement;
        if (replacement->left) {
            replacement->left->parent = replacement;
            replacement->left->link = &replacement->left;
        }
        if (replacement->right) {
            replacement->right->parent = replacement;
            replacement->right->link = &replacement->right;
        }
    }
    KelPairDestruct(&n->element);
    KelAllocatorDeallocate(m->allocator, n, sizeof(KelMapNode<K, V>));
    --m->size;
    return {successor};
}

// Erases node by node, taking each successor before erasing; returns last.
template <typename K, typename V>
KelMapIterator<K, V> KelMapEraseRange(KelMap<K, V> *m, KelMapIterator<K, V> first, KelMapIterator<K, V> last) {
    while (first.node != last.node) {
        first = KelMapErase(m, first);
    }
    return last;
}

// Erases the key's equal range; the number removed (1 or 0).
template <typename K, typename V>
KelSizeT KelMapEraseKey(KelMap<K, V> *m, const KelMapArg_<K> *key) {
    auto range = KelMapEqualRange(m, key);
    KelSizeT n = 0;
    for (KelMapIterator<K, V> it = range.first; it.node != range.second.node; ++n) {
        it = KelMapErase(m, it);
    }
    return n;
}

#endif
