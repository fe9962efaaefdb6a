// The memory module: the platform heap behind the process-wide allocator,
// with an out-of-memory callback that may ask for another attempt.
#ifndef KEL_OS_KELMEMORY_H
#define KEL_OS_KELMEMORY_H

#include "Kel/Utils/KelTypes.h"

// Receives the size of a failed request; true asks for another attempt.
using KelMemoryOutOfMemoryCallback = KelBool (*)(KelSizeT size);

// Counted: the first call starts what the module needs, later calls only count.
KelBool KelMemoryInitialize(void);
void KelMemoryUninitialize(void);

// A block of size bytes from the platform heap, or null once the
// out-of-memory callback (if any) stops asking for further attempts.
void *KelMemoryAllocate(KelSizeT size);
void KelMemoryFree(void *block);

// One process-wide callback; a later registration replaces it, null removes it.
void KelMemoryRegisterOutOfMemoryCallback(KelMemoryOutOfMemoryCallback callback);

// Accounting and validation. This build keeps no per-block records, so
// these report nothing.
void KelMemoryLogBlock(const void *block);
void KelMemoryLogAll(void);
void KelMemoryLogStats(void);
void KelMemoryLogSizes(void);
KelBool KelMemoryValidateBlock(const void *block);
KelBool KelMemoryValidateAll(void);
KelSizeT KelMemoryGetBytesAllocated(void);
KelSizeT KelMemoryGetBlocksAllocated(void);
void KelMemoryPrintAllocatedObjects(void);

#endif
