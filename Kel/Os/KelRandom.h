// The program's one source of random bytes: the secure random generator
// behind a small cache, and a random-source record that serves from it.
#ifndef KEL_OS_KELRANDOM_H
#define KEL_OS_KELRANDOM_H

#include "Kel/Utils/KelRandomSource.h"
#include "Kel/Utils/KelTypes.h"

// Fills buffer with size random bytes from any thread; false when the
// generator fails or the module has not started (the buffer's content is then
// undefined). Every byte is handed out once.
KelBool KelRandomGetBytes(void *buffer, KelSizeT size);

// Module start and stop from the Os init table; the start takes a reference
// on the security module.
KelBool KelRandomInitialize(void);
void KelRandomUninitialize(void);

// A random source whose one operation is KelRandomGetBytes.
struct KelRandomSimulator {
    KelRandomSource base;  // first: the random-source interface
};

KelRandomSimulator *KelRandomSimulatorConstruct(KelRandomSimulator *simulator);
inline KelRandomSource *KelRandomSimulatorGetBase(KelRandomSimulator *simulator) { return &simulator->base; }
inline void KelRandomSimulatorDestruct(KelRandomSimulator *) {}

// Diagnostics for tests: the bytes the cache still holds.
KelSizeT KelRandomGetCachedByteCount_(void);

#endif
