// KelPerson: a conference member: its URI, display name and sources.
#ifndef KEL_SIGNALING_KELPERSON_H
#define KEL_SIGNALING_KELPERSON_H

#include "Kel/Os/KelAllocator.h"
#include "Kel/Signaling/KelSource.h"
#include "Kel/Utils/KelString.h"
#include "Kel/Utils/KelTypes.h"
#include "Kel/Utils/KelUri.h"

struct KelPerson {
    KelUri uri;
    KelString name;  // display name
    KelVector_KelSource sources;
};

// No sources; null when the URI or the name cannot be copied.
KelPerson *KelPersonConstruct(KelPerson *person, const KelUri *uri, const char *name, KelAllocator *allocator);
KelPerson *KelPersonConstructCopy(KelPerson *person, const KelPerson *other);
// Member copies that fail are not reported; the person stays destructible.
KelPerson *KelPersonAssign(KelPerson *person, const KelPerson *other);
void KelPersonDestruct(KelPerson *person);
void KelPersonSwap(KelPerson *a, KelPerson *b);

// The URIs only.
KelBool KelPersonEqual(const KelPerson *a, const KelPerson *b);
// Persons have no order: calling this is an assertion failure.
KelBool KelPersonLess(const KelPerson *a, const KelPerson *b);

const KelUri *KelPersonGetUri(const KelPerson *person);
KelBool KelPersonSetUri(KelPerson *person, const KelUri *uri);
const char *KelPersonGetName(const KelPerson *person);
KelBool KelPersonSetName(KelPerson *person, const char *name);
KelBool KelPersonSetNameWithString(KelPerson *person, const KelString *name);
const KelVector_KelSource *KelPersonGetSources(const KelPerson *person);
// Clears the list, then appends copies of the count sources in order; false
// when a copy fails.
KelBool KelPersonSetSources(KelPerson *person, const KelSource *sources, KelSizeT count);
KelBool KelPersonSetSourcesWithVector(KelPerson *person, const KelVector_KelSource *sources);
// Appends a copy; false when storage runs out.
KelBool KelPersonAddSource(KelPerson *person, const KelSource *source);
// Removes the first source with that id, if any; the number of sources left.
KelSizeT KelPersonRemoveSource(KelPerson *person, KelUint id);

KEL_ELEMENT_TRAITS_ORDERED(KelPerson);
KEL_VECTOR_INSTANCE(KelPerson);

#endif
