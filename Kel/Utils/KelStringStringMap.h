// The ordered map from strings to strings, ordered by KelStringCompare.
#ifndef KEL_UTILS_KELSTRINGSTRINGMAP_H
#define KEL_UTILS_KELSTRINGSTRINGMAP_H

#include "Kel/Utils/KelMap.h"
#include "Kel/Utils/KelPair.h"
#include "Kel/Utils/KelString.h"

using KelPair_KelString__KelString = KelPair<KelString, KelString>;
KEL_MAP_INSTANCE(KelString, KelString);

#endif
