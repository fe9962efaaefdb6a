/*
 * Uses a string vector as a small set or as a stack. Unique adds, removals and membership tests
 * scan from the front comparing text, so their cost grows with the vector. The stack functions
 * pass straight to the vector calls.
 */
#include "Kel/Utils/KelStringVector.h"

#include "Kel/Utils/KelMisc.h"

KelBool KelStringVectorAdd(KelVector_KelString *v, const KelString *s, KelBool unique) {
    // True means the string is present, not that the vector grew: adding "a" twice to an empty
    // vector with unique set returns true both times and leaves one element.
    if (unique && KelStringVectorIsAMember(v, s)) {
        return true;
    }
    return KelVectorPushBack(v, s);
}

KelBool KelStringVectorAddCStr(KelVector_KelString *v, const char *s, KelBool unique) {
    KelString temporary;
    if (KelStringConstructCStr(&temporary, s, KelVectorGetAllocator(v)) == nullptr) {
        return false;
    }
    const KelBool added = KelStringVectorAdd(v, &temporary, unique);
    // The temporary is destructed whether or not the add worked, since the vector keeps its own
    // copy.
    KelStringDestruct(&temporary);
    return added;
}

KelBool KelStringVectorRemoveCStr(KelVector_KelString *v, const char *s) {
    KEL_ASSERT(v && s);
    for (KelString *e = v->begin; e != v->end; ++e) {
        if (KelStringEqualCStr(e, s)) {
            // The scan must stop here, as erasing moves the later elements; a second equal string
            // stays in the vector.
            KelVectorErase(v, e);
            return true;
        }
    }
    return false;
}

KelBool KelStringVectorRemove(KelVector_KelString *v, const KelString *s) {
    // A string without text arrives as the empty text, so the non-null assertion holds for it.
    return KelStringVectorRemoveCStr(v, KelStringGetCStr(s));
}

KelBool KelStringVectorIsAMember(const KelVector_KelString *v, const KelString *s) {
    for (const KelString *e = v->begin; e != v->end; ++e) {
        if (KelStringEqual(e, s)) {
            return true;
        }
    }
    return false;
}

KelBool KelStringVectorIsAMemberCStr(const KelVector_KelString *v, const char *s) {
    for (const KelString *e = v->begin; e != v->end; ++e) {
        if (KelStringEqualCStr(e, s)) {
            return true;
        }
    }
    return false;
}

KelStringStack *KelStringStackConstructDefault(KelStringStack *stack, KelAllocator *allocator) {
    return KelVectorConstructDefault(stack, allocator);
}

void KelStringStackDestruct(KelStringStack *stack) { KelVectorDestruct(stack); }

KelSizeT KelStringStackSize(const KelStringStack *stack) { return KelVectorSize(stack); }

KelBool KelStringStackReserve(KelStringStack *stack, KelSizeT n) { return KelVectorReserve(stack, n); }

KelBool KelStringStackPush(KelStringStack *stack, const KelString *s) { return KelVectorPushBack(stack, s); }

void KelStringStackPop(KelStringStack *stack) { KelVectorPopBack(stack); }

KelString *KelStringStackTop(KelStringStack *stack) { return KelVectorBack(stack); }

void KelStringStackClear(KelStringStack *stack) { KelVectorClear(stack); }
