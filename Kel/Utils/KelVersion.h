// The library version record: one 32-bit value packing major, minor,
// engineering and patch numbers, 8 bits each from the top.
#ifndef KEL_UTILS_KELVERSION_H
#define KEL_UTILS_KELVERSION_H

#include "Kel/Utils/KelTypes.h"

struct KelString;

struct KelVersion {
    KelUint32 value;  // major << 24 | minor << 16 | engineering << 8 | patch
};

// Reads a build tag such as "$Name: BUILD_SDK_2_1_5_340_17 $" in place,
// writing terminators into it: everything up to and including the first "_"
// is skipped, then up to four fields separated by "_", "$" or a blank are read
// as major, minor, engineering and patch (an empty field between adjacent
// separators counts; a field that is missing or not a number is 0). Each field
// keeps its low 8 bits, so a large one never runs into its neighbour. Cannot
// fail.
KelVersion *KelVersionConstructFromTag(KelVersion *version, char *tag);
// Each part keeps its low 8 bits.
KelVersion *KelVersionConstruct(KelVersion *version, KelUint32 major, KelUint32 minor, KelUint32 engineering,
                                KelUint32 patch);
KelVersion *KelVersionConstructCopy(KelVersion *version, const KelVersion *other);
KelVersion *KelVersionAssign(KelVersion *version, const KelVersion *other);
void KelVersionDestruct(KelVersion *version);

KelUint32 KelVersionGetMajor(const KelVersion *version);
KelUint32 KelVersionGetMinor(const KelVersion *version);
KelUint32 KelVersionGetEngineering(const KelVersion *version);
KelUint32 KelVersionGetPatch(const KelVersion *version);
// "major.minor.engineering.patch" into string; null when formatting fails.
KelString *KelVersionAsString(const KelVersion *version, KelString *string);
// Versions order as their packed values: by major, then minor, engineering
// and patch.
KelBool KelVersionEqual(const KelVersion *version, const KelVersion *other);
KelBool KelVersionLess(const KelVersion *version, const KelVersion *other);

#endif
