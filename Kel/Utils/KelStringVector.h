// Vectors of strings: the instance, membership helpers and the string stack.
#ifndef KEL_UTILS_KELSTRINGVECTOR_H
#define KEL_UTILS_KELSTRINGVECTOR_H

#include "Kel/Utils/KelString.h"
#include "Kel/Utils/KelTypes.h"
#include "Kel/Utils/KelVector.h"

KEL_VECTOR_INSTANCE(KelString);

// With unique set and an equal string present, succeeds without adding;
// otherwise appends a copy as KelVectorPushBack does.
KelBool KelStringVectorAdd(KelVector_KelString *v, const KelString *s, KelBool unique);
// As KelStringVectorAdd with a temporary string built with the vector's allocator.
KelBool KelStringVectorAddCStr(KelVector_KelString *v, const char *s, KelBool unique);
// Erase the first element equal to the text; false when there is none.
KelBool KelStringVectorRemoveCStr(KelVector_KelString *v, const char *s);
KelBool KelStringVectorRemove(KelVector_KelString *v, const KelString *s);
KelBool KelStringVectorIsAMember(const KelVector_KelString *v, const KelString *s);
KelBool KelStringVectorIsAMemberCStr(const KelVector_KelString *v, const char *s);

// A string vector used as a stack; the top is the last element. Pop and Top
// require a non-empty stack.
using KelStringStack = KelVector_KelString;

KelStringStack *KelStringStackConstructDefault(KelStringStack *stack, KelAllocator *allocator);
void KelStringStackDestruct(KelStringStack *stack);
KelSizeT KelStringStackSize(const KelStringStack *stack);
KelBool KelStringStackReserve(KelStringStack *stack, KelSizeT n);
KelBool KelStringStackPush(KelStringStack *stack, const KelString *s);
void KelStringStackPop(KelStringStack *stack);
KelString *KelStringStackTop(KelStringStack *stack);
void KelStringStackClear(KelStringStack *stack);

#endif
