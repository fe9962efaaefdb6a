// Vectors of integers: the instances and the membership helpers of the
// unsigned ones.
#ifndef KEL_UTILS_KELUINTVECTOR_H
#define KEL_UTILS_KELUINTVECTOR_H

#include "Kel/Utils/KelTypes.h"
#include "Kel/Utils/KelVector.h"

KEL_VECTOR_INSTANCE(KelUint);
KEL_VECTOR_INSTANCE(KelUint16);
KEL_VECTOR_INSTANCE(KelInt);
KEL_VECTOR_INSTANCE(KelInt64);
KEL_VECTOR_INSTANCE(KelUint64);

// With unique set and the value present, succeeds without adding; otherwise
// appends it as KelVectorPushBack does.
KelBool KelUintVectorAdd(KelVector_KelUint *v, KelUint value, KelBool unique);
KelBool KelUint16VectorAdd(KelVector_KelUint16 *v, KelUint16 value, KelBool unique);
// Erase the first element equal to the value; false when there is none.
KelBool KelUintVectorRemove(KelVector_KelUint *v, KelUint value);
KelBool KelUint16VectorRemove(KelVector_KelUint16 *v, KelUint16 value);
KelBool KelUintVectorIsAMember(const KelVector_KelUint *v, KelUint value);

#endif
