// Vectors of untyped pointers. The vector neither owns nor frees what the
// pointers refer to.
#ifndef KEL_UTILS_KELPOINTERVECTOR_H
#define KEL_UTILS_KELPOINTERVECTOR_H

#include "Kel/Utils/KelTypes.h"
#include "Kel/Utils/KelVector.h"

KEL_VECTOR_INSTANCE(KelVoidPtr);

#endif
