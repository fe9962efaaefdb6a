// The process-wide allocator built on the platform heap: the default
// allocator of every part of the program that has none of its own.
#ifndef KEL_OS_KELMALLOCALLOCATOR_H
#define KEL_OS_KELMALLOCALLOCATOR_H

#include "Kel/Os/KelAllocator.h"

// Builds a heap allocator in caller storage (through KelMemoryAllocate and
// KelMemoryFree, largest size all ones, no user data).
KelAllocator *KelMallocAllocatorConstruct(KelAllocator *allocator);
inline void KelMallocAllocatorDestruct(KelAllocator *allocator) { KelAllocatorDestruct(allocator); }

// Counted start and stop of the process-wide record; the first start also
// starts the memory module, the last stop stops it.
KelBool KelMallocAllocatorInitialize(void);
void KelMallocAllocatorUninitialize(void);

// The process-wide record, valid while the module is initialised.
KelAllocator *KelMallocAllocatorGet(void);
KelAllocator *KelMallocAllocatorGetDefault(void);

#endif
