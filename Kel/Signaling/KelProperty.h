// KelProperty: a name/value text pair attached to sources and payload
// formats. It has no allocator of its own; its strings' allocator serves. A
// property list is a KelVector_KelProperty kept in insertion order.
#ifndef KEL_SIGNALING_KELPROPERTY_H
#define KEL_SIGNALING_KELPROPERTY_H

#include "Kel/Os/KelAllocator.h"
#include "Kel/Utils/KelString.h"
#include "Kel/Utils/KelTypes.h"
#include "Kel/Utils/KelVector.h"

struct KelProperty {
    KelString name;
    KelString value;
};

// Copies both texts with the name's allocator; asserts "p && name && value".
// Null when a copy fails.
KelProperty *KelPropertyConstruct(KelProperty *p, const KelString *name, const KelString *value);
// The same from texts; asserts "p && name && value".
KelProperty *KelPropertyConstructCStr(KelProperty *p, const char *name, const char *value, KelAllocator *allocator);
KelProperty *KelPropertyConstructDefault(KelProperty *p, KelAllocator *allocator);
KelProperty *KelPropertyConstructCopy(KelProperty *p, const KelProperty *other);
KelProperty *KelPropertyAssign(KelProperty *p, const KelProperty *other);
void KelPropertyDestruct(KelProperty *p);
void KelPropertySwap(KelProperty *a, KelProperty *b);

// Name and value both equal.
KelBool KelPropertyEqual(const KelProperty *a, const KelProperty *b);
// The name only.
KelBool KelPropertyIsEqual(const KelProperty *p, const KelString *name);
KelBool KelPropertyIsEqualCStr(const KelProperty *p, const char *name);
// Properties have no order: calling this is an assertion failure.
KelBool KelPropertyLess(const KelProperty *a, const KelProperty *b);

const KelString *KelPropertyGetName(const KelProperty *p);
const char *KelPropertyGetNameCStr(const KelProperty *p);
const KelString *KelPropertyGetValue(const KelProperty *p);
const char *KelPropertyGetValueCStr(const KelProperty *p);

KEL_ELEMENT_TRAITS_ORDERED(KelProperty);
KEL_VECTOR_INSTANCE(KelProperty);

// Property lists.
KelVector_KelProperty *KelPropertyListConstructDefault(KelVector_KelProperty *list, KelAllocator *allocator);
void KelPropertyListDestruct(KelVector_KelProperty *list);
// Appends a copy; false when storage runs out.
KelBool KelPropertyListAdd(KelVector_KelProperty *list, const KelProperty *p);
void KelPropertyListClear(KelVector_KelProperty *list);
// No bound check: the caller keeps index below the size.
KelProperty *KelPropertyListAt(KelVector_KelProperty *list, KelSizeT index);
const KelProperty *KelPropertyListAtConst(const KelVector_KelProperty *list, KelSizeT index);
KelSizeT KelPropertyListSize(const KelVector_KelProperty *list);

#endif
