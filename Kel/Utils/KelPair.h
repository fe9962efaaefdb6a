// The pair family: a record of two values. A pair of key and value is the
// element of every hash map's list and of every ordered map's nodes.
//
// Members are copied, compared and destroyed through KelElementTraits of
// their types; the pair binds its own contract as KelElementTraits<KelPair<A, B>>,
// so pairs can be elements of lists and vectors. Copies that fail are
// reported (null), never hidden, so the containers holding pairs see them.
#ifndef KEL_UTILS_KELPAIR_H
#define KEL_UTILS_KELPAIR_H

#include "Kel/Utils/KelElementTraits.h"
#include "Kel/Utils/KelTypes.h"

template <typename A, typename B>
struct KelPair {
    A first;
    B second;
};

// Copy-constructs both members; null when a member copy fails (the first
// member is then destroyed again and the pair holds nothing).
template <typename A, typename B>
KelPair<A, B> *KelPairConstruct(KelPair<A, B> *p, const A *first, const B *second) {
    if (!KelElementTraits<A>::ConstructCopy(&p->first, first)) {
        return nullptr;
    }
    if (!KelElementTraits<B>::ConstructCopy(&p->second, second)) {
        KelElementTraits<A>::Destruct(&p->first);
        return nullptr;
    }
    return p;
}

template <typename A, typename B>
KelPair<A, B> *KelPairConstructCopy(KelPair<A, B> *p, const KelPair<A, B> *other) {
    return KelPairConstruct(p, &other->first, &other->second);
}

template <typename A, typename B>
void KelPairDestruct(KelPair<A, B> *p) {
    KelElementTraits<A>::Destruct(&p->first);
    KelElementTraits<B>::Destruct(&p->second);
}

// Assigns both members; null when a member assignment fails.
template <typename A, typename B>
KelPair<A, B> *KelPairAssign(KelPair<A, B> *p, const KelPair<A, B> *other) {
    if (!KelElementTraits<A>::Assign(&p->first, &other->first)) {
        return nullptr;
    }
    if (!KelElementTraits<B>::Assign(&p->second, &other->second)) {
        return nullptr;
    }
    return p;
}

// Exchanges the members with their own Swap: no copy, so nothing can fail
// and neither pair can be left half-assigned.
template <typename A, typename B>
void KelPairSwap(KelPair<A, B> *a, KelPair<A, B> *b) {
    KelElementTraits<A>::Swap(&a->first, &b->first);
    KelElementTraits<B>::Swap(&a->second, &b->second);
}

template <typename A, typename B>
KelBool KelPairEqual(const KelPair<A, B> *a, const KelPair<A, B> *b) {
    return KelElementTraits<A>::Equal(&a->first, &b->first) && KelElementTraits<B>::Equal(&a->second, &b->second);
}

// Ordered by the first members; equal first members are ordered by the second.
template <typename A, typename B>
KelBool KelPairLess(const KelPair<A, B> *a, const KelPair<A, B> *b) {
    if (KelElementTraits<A>::Less(&a->first, &b->first)) {
        return true;
    }
    return KelElementTraits<A>::Equal(&a->first, &b->first) && KelElementTraits<B>::Less(&a->second, &b->second);
}

template <typename A, typename B>
struct KelElementTraits<KelPair<A, B>> {
    using Pair = KelPair<A, B>;
    static Pair *ConstructCopy(Pair *dst, const Pair *src) { return KelPairConstructCopy(dst, src); }
    static void Destruct(Pair *p) { KelPairDestruct(p); }
    static Pair *Assign(Pair *dst, const Pair *src) { return KelPairAssign(dst, src); }
    static KelBool Equal(const Pair *a, const Pair *b) { return KelPairEqual(a, b); }
    static void Swap(Pair *a, Pair *b) { KelPairSwap(a, b); }
    // Only pairs whose both member types have an order are ordered.
    static KelBool Less(const Pair *a, const Pair *b)
        requires requires(const A *x, const B *y) {
            KelElementTraits<A>::Less(x, x);
            KelElementTraits<B>::Less(y, y);
        }
    {
        return KelPairLess(a, b);
    }
};

#endif
