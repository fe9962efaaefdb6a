// The Os module: starts the whole operating-system layer of the core.
#ifndef KEL_OS_KELOS_H
#define KEL_OS_KELOS_H

#include "Kel/Utils/KelTypes.h"

// Reference counted: the first call starts Utils, Log, Time, Mutex, Memory,
// Processor, MallocAllocator, Thread, PoolAllocator, Random, TimerManager and
// Queue in that order (a failure unwinds the ones already started); the last
// uninitialise stops them in the reverse order.
KelBool KelOsInitialize(void);
void KelOsUninitialize(void);

#endif
