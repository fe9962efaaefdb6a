/*
 * Manages name/value pairs whose two strings are copied in and owned by the property. Each
 * constructor builds the name first and the value second, and destructs the name again if the
 * value fails, so null leaves nothing to free. The list functions forward to the vector operations
 * for KelProperty, which use the copy and destruct functions defined here. Lookup by name is left
 * to callers, who can walk a list with the size and index functions and test elements with the
 * name-only comparisons.
 */
#include "Kel/Signaling/KelProperty.h"

#include "Kel/Signaling/KelSignalingInternal.h"
#include "Kel/Utils/KelMisc.h"

KelProperty *KelPropertyConstruct(KelProperty *p, const KelString *name, const KelString *value) {
    KEL_ASSERT(p && name && value);
    if (KelStringConstructCopy(&p->name, name) == nullptr) {
        return nullptr;
    }
    // The value is copied by its stored length and with the name's allocator, not its own, so both
    // strings of a property share one allocator even when the two inputs do not.
    if (KelStringConstructCStrLen(&p->value, KelStringGetCStr(value), value->length, name->allocator) == nullptr) {
        KelStringDestruct(&p->name);
        return nullptr;
    }
    return p;
}

KelProperty *KelPropertyConstructCStr(KelProperty *p, const char *name, const char *value, KelAllocator *allocator) {
    KEL_ASSERT(p && name && value);
    if (KelStringConstructCStr(&p->name, name, allocator) == nullptr) {
        return nullptr;
    }
    if (KelStringConstructCStr(&p->value, value, allocator) == nullptr) {
        KelStringDestruct(&p->name);
        return nullptr;
    }
    return p;
}

KelProperty *KelPropertyConstructDefault(KelProperty *p, KelAllocator *allocator) {
    KelStringConstructDefault(&p->name, allocator);
    KelStringConstructDefault(&p->value, allocator);
    return p;
}

KelProperty *KelPropertyConstructCopy(KelProperty *p, const KelProperty *other) {
    if (KelStringConstructCopy(&p->name, &other->name) == nullptr) {
        return nullptr;
    }
    if (KelStringConstructCopy(&p->value, &other->value) == nullptr) {
        KelStringDestruct(&p->name);
        return nullptr;
    }
    return p;
}

// If the value fails after the name was assigned, the property pairs the new name with the old
// value; it still has to be destructed.
KelProperty *KelPropertyAssign(KelProperty *p, const KelProperty *other) {
    if (KelStringAssign(&p->name, &other->name) == nullptr || KelStringAssign(&p->value, &other->value) == nullptr) {
        return nullptr;
    }
    return p;
}

void KelPropertyDestruct(KelProperty *p) {
    KelStringDestruct(&p->name);
    KelStringDestruct(&p->value);
}

void KelPropertySwap(KelProperty *a, KelProperty *b) {
    KelStringSwap(&a->name, &b->name);
    KelStringSwap(&a->value, &b->value);
}

KelBool KelPropertyEqual(const KelProperty *a, const KelProperty *b) {
    return KelStringEqual(&a->name, &b->name) && KelStringEqual(&a->value, &b->value);
}

KelBool KelPropertyIsEqual(const KelProperty *p, const KelString *name) { return KelStringEqual(&p->name, name); }

KelBool KelPropertyIsEqualCStr(const KelProperty *p, const char *name) { return KelStringEqualCStr(&p->name, name); }

KelBool KelPropertyLess(const KelProperty *, const KelProperty *) {
    // The macro takes the place of a return value. Unlike the presence types, whose less functions
    // return false, properties must not reach any code that orders elements.
    KEL_SIGNALING_NEVER_CALLED();
}

const KelString *KelPropertyGetName(const KelProperty *p) { return &p->name; }
const char *KelPropertyGetNameCStr(const KelProperty *p) { return KelStringGetCStr(&p->name); }
const KelString *KelPropertyGetValue(const KelProperty *p) { return &p->value; }
const char *KelPropertyGetValueCStr(const KelProperty *p) { return KelStringGetCStr(&p->value); }

KelVector_KelProperty *KelPropertyListConstructDefault(KelVector_KelProperty *list, KelAllocator *allocator) {
    return KelVectorConstructDefault(list, allocator);
}

void KelPropertyListDestruct(KelVector_KelProperty *list) { KelVectorDestruct(list); }

KelBool KelPropertyListAdd(KelVector_KelProperty *list, const KelProperty *p) { return KelVectorPushBack(list, p); }

void KelPropertyListClear(KelVector_KelProperty *list) { KelVectorClear(list); }

// The pointer refers to the element inside the list, so changes through it alter the list, and
// adding to or clearing the list can make it invalid.
KelProperty *KelPropertyListAt(KelVector_KelProperty *list, KelSizeT index) { return KelVectorAt(list, index); }

const KelProperty *KelPropertyListAtConst(const KelVector_KelProperty *list, KelSizeT index) {
    return KelVectorAtConst(list, index);
}

KelSizeT KelPropertyListSize(const KelVector_KelProperty *list) { return KelVectorSize(list); }
