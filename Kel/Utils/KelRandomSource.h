// The random-bytes interface: a record whose first member points to a static
// table of one operation. Sources (the system generator's simulator, the
// pseudo-random simulator for simulations) place it first in their records.
#ifndef KEL_UTILS_KELRANDOMSOURCE_H
#define KEL_UTILS_KELRANDOMSOURCE_H

#include "Kel/Utils/KelTypes.h"

struct KelRandomSource;

struct KelRandomSourcePlugIn {
    // Fills count bytes; false when the source fails.
    KelBool (*generateBytes)(KelRandomSource *source, void *bytes, KelSizeT count);
};

struct KelRandomSource {
    const KelRandomSourcePlugIn *plugIn;
};

inline KelBool KelRandomSourceGenerateBytes(KelRandomSource *source, void *bytes, KelSizeT count) {
    return source->plugIn->generateBytes(source, bytes, count);
}

#endif
