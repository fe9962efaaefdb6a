#include "Kel/Signaling/KelIdentity.h"

#include "Kel/Signaling/KelSignalingInternal.h"
#include "Kel/Utils/KelAlgorithm.h"

KelIdentity *KelIdentityConstruct(KelIdentity *identity, const char *name, const char *version,
                                  KelAllocator *allocator) {
    identity->allocator = allocator;
    if (KelStringConstructCStr(&identity->name, name, allocator) == nullptr) {
        return nullptr;
    }
    if (KelStringConstructCStr(&identity->version, version, allocator) == nullptr) {
        KelStringDestruct(&identity->name);
        return nullptr;
    }
    return identity;
}

KelIdentity *KelIdentityConstructDefault(KelIdentity *identity, KelAllocator *allocator) {
    identity->allocator = allocator;
    KelStringConstructDefault(&identity->name, allocator);
    KelStringConstructDefault(&identity->version, allocator);
    return identity;
}

KelIdentity *KelIdentityConstructWithString(KelIdentity *identity, const KelString *name, const KelString *version,
                                            KelAllocator *allocator) {
    KelIdentityConstructDefault(identity, allocator);
    if (KelStringAssign(&identity->name, name) == nullptr || KelStringAssign(&identity->version, version) == nullptr) {
        KelIdentityDestruct(identity);
        return nullptr;
    }
    return identity;
}

KelIdentity *KelIdentityConstructCopy(KelIdentity *identity, const KelIdentity *other) {
    return KelIdentityConstructWithString(identity, &other->name, &other->version, other->allocator);
}

KelIdentity *KelIdentityAssign(KelIdentity *identity, const KelIdentity *other) {
    if (KelStringAssign(&identity->name, &other->name) == nullptr ||
        KelStringAssign(&identity->version, &other->version) == nullptr) {
        return nullptr;
    }
    return identity;
}

void KelIdentityDestruct(KelIdentity *identity) {
    KelStringDestruct(&identity->name);
    KelStringDestruct(&identity->version);
}

void KelIdentitySwap(KelIdentity *a, KelIdentity *b) { KelSignalingSwapBytes_(a, b); }

KelBool KelIdentityEqual(const KelIdentity *a, const KelIdentity *b) {
    return KelStringEqual(&a->name, &b->name) && KelStringEqual(&a->version, &b->version);
}

KelBool KelIdentityLess(const KelIdentity *a, const KelIdentity *b) {
    const KelInt c = KelStringCompare(&a->name, &b->name);
    if (c != 0) {
        return c < 0;
    }
    return KelStringCompare(&a->version, &b->version) < 0;
}

const char *KelIdentityGetName(const KelIdentity *identity) {
    return identity ? KelStringGetCStr(&identity->name) : nullptr;
}

const char *KelIdentityGetVersion(const KelIdentity *identity) {
    return identity ? KelStringGetCStr(&identity->version) : nullptr;
}

const char *KelIdentitySetName(KelIdentity *identity, const char *name) {
    return KelStringAssignCStr(&identity->name, name) ? KelStringGetCStr(&identity->name) : nullptr;
}

const char *KelIdentitySetVersion(KelIdentity *identity, const char *version) {
    return KelStringAssignCStr(&identity->version, version) ? KelStringGetCStr(&identity->version) : nullptr;
}

const KelString *KelIdentityGetNameWithString_(const KelIdentity *identity) {
    return identity ? &identity->name : nullptr;
}

const KelString *KelIdentityGetVersionWithString_(const KelIdentity *identity) {
    return identity ? &identity->version : nullptr;
}

const KelString *KelIdentitySetNameWithString_(KelIdentity *identity, const KelString *name) {
    return KelStringAssign(&identity->name, name);
}

const KelString *KelIdentitySetVersionWithString_(KelIdentity *identity, const KelString *version) {
    return KelStringAssign(&identity->version, version);
}

KelAllocator *KelIdentityGetAllocator(const KelIdentity *identity) { return identity->allocator; }

KelBool KelIdentityListFindIdentity(const KelVector_KelIdentity *list, const KelIdentity *identity) {
    return KelAlgorithmFind_(list->begin, list->end, identity) != list->end;
}

KelBool KelIdentityListAddIdentity(KelVector_KelIdentity *list, const KelIdentity *identity) {
    if (KelIdentityListFindIdentity(list, identity)) {
        return true;
    }
    return KelVectorPushBack(list, identity);
}

KelBool KelIdentityListRemoveIdentity(KelVector_KelIdentity *list, const KelIdentity *identity) {
    KelIdentity *found = KelAlgorithmFind_(list->begin, list->end, identity);
    if (found != list->end) {
        KelVectorErase(list, found);
    }
    return true;
}

KelVector_KelIdentity *KelIdentityListAssign(KelVector_KelIdentity *list, const KelVector_KelIdentity *other) {
    return KelVectorAssign(list, other);
}

KelAllocator *KelIdentityListGetAllocator(const KelVector_KelIdentity *list) { return KelVectorGetAllocator(list); }
