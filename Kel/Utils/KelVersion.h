// The library version record: one 32-bit value packing major, minor,
// engineering and patch numbers, 8 bits each from the top.
#ifndef KEL_UTILS_KELVERSION_H
#define KEL_UTILS_KELVERSION_H

#include "Kel/Utils/KelTypes.h"

struct KelVersion {
    KelUint32 value;  // major << 24 | minor << 16 | engineering << 8 | patch
};

// Reads a build tag such as "$Name: BUILD_SDK_2_1_5_340_17 $" in place,
// writing terminators into it: everything up to and including the first "_"
// is skipped, then up to four fields separated by "_", "$" or a blank are read
// as major, minor, engineering and patch (an empty field between adjacent
// separators counts; a field that is missing or not a number is 0). The fields
// are added at their shifts without masking, in 32-bit arithmetic. Cannot fail.
KelVersion *KelVersionConstructFromTag(KelVersion *version, char *tag);
void KelVersionDestruct(KelVersion *version);

#endif
