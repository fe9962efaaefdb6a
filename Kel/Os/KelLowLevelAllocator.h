// An allocator straight on the platform heap, for the few users that the
// memory module cannot serve because it reports through them (the log module).
#ifndef KEL_OS_KELLOWLEVELALLOCATOR_H
#define KEL_OS_KELLOWLEVELALLOCATOR_H

#include "Kel/Os/KelAllocator.h"

// malloc and free, largest size all ones, no user data.
KelAllocator *KelLowLevelAllocatorConstruct(KelAllocator *allocator);
inline void KelLowLevelAllocatorDestruct(KelAllocator *allocator) { KelAllocatorDestruct(allocator); }

#endif
