// The reference-counted header that shared records embed first: an atomic
// count and the operation that destroys the record when the last reference
// goes. The last release destroys on the releasing thread.
#ifndef KEL_OS_KELREFERENCECOUNTEDOBJECT_H
#define KEL_OS_KELREFERENCECOUNTEDOBJECT_H

#include <atomic>

#include "Kel/Utils/KelTypes.h"

struct KelReferenceCountedObject;

// Called with the header's address when the count reaches 0.
using KelReferenceCountedObjectDestroyFunc = void (*)(KelReferenceCountedObject *object);

struct KelReferenceCountedObject {
    std::atomic<KelInt32> referenceCount;
    KelReferenceCountedObjectDestroyFunc destroy;
};

// Count 1.
KelReferenceCountedObject *KelReferenceCountedObjectConstruct(KelReferenceCountedObject *object,
                                                              KelReferenceCountedObjectDestroyFunc destroy);
inline void KelReferenceCountedObjectDestruct(KelReferenceCountedObject *) {}

void KelReferenceCountedObjectAddReference(KelReferenceCountedObject *object);
// Takes one reference and returns the new count; at 0 the object is
// destroyed (and gone when this returns). Releasing more references than
// were taken is an assertion failure.
KelInt32 KelReferenceCountedObjectRemoveReference(KelReferenceCountedObject *object);

#endif
