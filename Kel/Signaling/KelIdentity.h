// KelIdentity: a name/version pair an endpoint announces about itself (a
// product and its version). An identity list is a KelVector_KelIdentity used
// as a set.
#ifndef KEL_SIGNALING_KELIDENTITY_H
#define KEL_SIGNALING_KELIDENTITY_H

#include "Kel/Os/KelAllocator.h"
#include "Kel/Utils/KelString.h"
#include "Kel/Utils/KelTypes.h"
#include "Kel/Utils/KelVector.h"

struct KelIdentity {
    KelString name;
    KelString version;
    KelAllocator *allocator;
};

// Null when a text cannot be copied.
KelIdentity *KelIdentityConstruct(KelIdentity *identity, const char *name, const char *version,
                                  KelAllocator *allocator);
KelIdentity *KelIdentityConstructDefault(KelIdentity *identity, KelAllocator *allocator);
KelIdentity *KelIdentityConstructWithString(KelIdentity *identity, const KelString *name, const KelString *version,
                                            KelAllocator *allocator);
KelIdentity *KelIdentityConstructCopy(KelIdentity *identity, const KelIdentity *other);
KelIdentity *KelIdentityAssign(KelIdentity *identity, const KelIdentity *other);
void KelIdentityDestruct(KelIdentity *identity);
void KelIdentitySwap(KelIdentity *a, KelIdentity *b);

// Both texts equal.
KelBool KelIdentityEqual(const KelIdentity *a, const KelIdentity *b);
// By name, then by version (KelStringCompare order).
KelBool KelIdentityLess(const KelIdentity *a, const KelIdentity *b);

// The texts, or null for a null identity.
const char *KelIdentityGetName(const KelIdentity *identity);
const char *KelIdentityGetVersion(const KelIdentity *identity);
// Replace a text; the stored text, or null when the copy fails.
const char *KelIdentitySetName(KelIdentity *identity, const char *name);
const char *KelIdentitySetVersion(KelIdentity *identity, const char *version);
const KelString *KelIdentityGetNameWithString_(const KelIdentity *identity);
const KelString *KelIdentityGetVersionWithString_(const KelIdentity *identity);
const KelString *KelIdentitySetNameWithString_(KelIdentity *identity, const KelString *name);
const KelString *KelIdentitySetVersionWithString_(KelIdentity *identity, const KelString *version);
KelAllocator *KelIdentityGetAllocator(const KelIdentity *identity);

KEL_ELEMENT_TRAITS_ORDERED(KelIdentity);
KEL_VECTOR_INSTANCE(KelIdentity);

// Identity lists. Find: an equal identity is in the list (linear search).
KelBool KelIdentityListFindIdentity(const KelVector_KelIdentity *list, const KelIdentity *identity);
// True at once when an equal identity is present; else appends a copy,
// false only when storage runs out.
KelBool KelIdentityListAddIdentity(KelVector_KelIdentity *list, const KelIdentity *identity);
// Removes the first equal identity, if any; always true.
KelBool KelIdentityListRemoveIdentity(KelVector_KelIdentity *list, const KelIdentity *identity);
KelVector_KelIdentity *KelIdentityListAssign(KelVector_KelIdentity *list, const KelVector_KelIdentity *other);
KelAllocator *KelIdentityListGetAllocator(const KelVector_KelIdentity *list);

#endif
