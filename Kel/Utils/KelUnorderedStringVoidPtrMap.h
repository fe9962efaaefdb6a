// Hash maps with string keys. Owners pass KelStringHash as the hash function.
#ifndef KEL_UTILS_KELUNORDEREDSTRINGVOIDPTRMAP_H
#define KEL_UTILS_KELUNORDEREDSTRINGVOIDPTRMAP_H

#include "Kel/Utils/KelString.h"
#include "Kel/Utils/KelTypes.h"
#include "Kel/Utils/KelUnordered.h"

KEL_UNORDERED_INSTANCE(KelString, KelVoidPtr);
KEL_UNORDERED_INSTANCE(KelString, KelString);
KEL_UNORDERED_INSTANCE(KelString, KelInt);

#endif
