// Assertions and module init tables.
#ifndef KEL_UTILS_KELMISC_H
#define KEL_UTILS_KELMISC_H

#include "Kel/Utils/KelTypes.h"

// Assertions check programming errors only and stay on in every build.
using KelAssertCallback = void (*)(const char *expression, const char *function, const char *file, int line);

void KelAssertSetCallback(KelAssertCallback callback);
[[noreturn]] void KelDoAssert_(const char *expression, const char *function, const char *file, int line);

#define KEL_ASSERT(expr) ((expr) ? static_cast<void>(0) : KelDoAssert_(#expr, __func__, __FILE__, __LINE__))
// Reports under an explicit operation name (template code names the operation it implements).
#define KEL_ASSERT_NAMED(expr, function) \
    ((expr) ? static_cast<void>(0) : KelDoAssert_(#expr, function, __FILE__, __LINE__))

// A module's table of initialise and uninitialise pairs. A null initialiser
// counts as success; a null uninitialiser is skipped.
struct KelInitTableEntry {
    KelBool (*initialize)(void);
    void (*uninitialize)(void);
};

KelBool KelInitTableInitialize(const KelInitTableEntry *table, KelSizeT count);
void KelInitTableUninitialize(const KelInitTableEntry *table, KelSizeT count);
KelBool KelInitTableInitializeEx(const KelInitTableEntry *table, KelSizeT count, KelInt *counter);
void KelInitTableUninitializeEx(const KelInitTableEntry *table, KelSizeT count, KelInt *counter);

#endif
