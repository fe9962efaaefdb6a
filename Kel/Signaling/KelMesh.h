// The mesh records: a conference spread over several foci joined in a mesh.
// KelMesh is one mesh as the mesh event package reports it (its id, the
// gateway it is reached through, and a change of its membership: the foci
// that joined, as KelMeshMember, and the ids of those that left); the
// endpoint's membership builds them from notifications, the focus encodes
// them into notifications. Plain value types with the usual operations.
//
// Neither type has an order: their Less operations exist only so that the
// vector family can hold them, and calling one is an assertion failure.
#ifndef KEL_SIGNALING_KELMESH_H
#define KEL_SIGNALING_KELMESH_H

#include "Kel/Os/KelAllocator.h"
#include "Kel/Utils/KelString.h"
#include "Kel/Utils/KelStringVector.h"
#include "Kel/Utils/KelTypes.h"
#include "Kel/Utils/KelVector.h"

struct KelMeshMember {
    KelString id;             // the focus's identifier (a URI in the package)
    KelVector_KelString uris;  // its contact URIs; may be empty
    KelString name;           // display text; may be empty
};

// Null URIs give an empty list, a null name an empty name; null when a copy
// fails (nothing is left to destroy then).
KelMeshMember *KelMeshMemberConstruct(KelMeshMember *member, const char *id, const KelVector_KelString *uris,
                                      const char *name, KelAllocator *allocator);
KelMeshMember *KelMeshMemberConstructCopy(KelMeshMember *member, const KelMeshMember *other);
KelMeshMember *KelMeshMemberAssign(KelMeshMember *member, const KelMeshMember *other);
void KelMeshMemberDestruct(KelMeshMember *member);
void KelMeshMemberSwap(KelMeshMember *a, KelMeshMember *b);
KelBool KelMeshMemberEqual(const KelMeshMember *a, const KelMeshMember *b);
KelBool KelMeshMemberLess(const KelMeshMember *a, const KelMeshMember *b);
KelBool KelMeshMemberSetName(KelMeshMember *member, const char *name);
const KelString *KelMeshMemberGetId(const KelMeshMember *member);
const KelString *KelMeshMemberGetName(const KelMeshMember *member);
const char *KelMeshMemberGetIdCStr(const KelMeshMember *member);
const char *KelMeshMemberGetNameCStr(const KelMeshMember *member);
// Null while the list is empty.
const KelVector_KelString *KelMeshMemberGetUris(const KelMeshMember *member);

KEL_ELEMENT_TRAITS_ORDERED(KelMeshMember);
KEL_VECTOR_INSTANCE(KelMeshMember);

struct KelMesh {
    KelString meshId;
    KelString gateway;  // meaningful while hasGateway
    KelBool hasGateway;
    KelVector_KelMeshMember added;  // the foci that joined; meaningful while hasAdded
    KelBool hasAdded;
    KelVector_KelString removed;  // ids of the foci that left; meaningful while hasRemoved
    KelBool hasRemoved;
    KelUint skipCount;
    KelAllocator *allocator;
};

// No gateway, empty lists, every flag false, skip count 0; null when the id
// cannot be copied.
KelMesh *KelMeshConstruct(KelMesh *mesh, const KelString *meshId, KelAllocator *allocator);
KelMesh *KelMeshConstructCStr(KelMesh *mesh, const char *meshId, KelAllocator *allocator);
KelMesh *KelMeshConstructCopy(KelMesh *mesh, const KelMesh *other);
// Copies the id, the flags, the skip count and the allocator; the gateway and
// the lists only where the source's flag is set (elsewhere the target keeps
// its old contents behind a false flag). Null when a copy fails.
KelMesh *KelMeshAssign(KelMesh *mesh, const KelMesh *other);
void KelMeshDestruct(KelMesh *mesh);
void KelMeshSwap(KelMesh *a, KelMesh *b);
// Ids, flags, the values behind set flags and the allocator; not the skip count.
KelBool KelMeshEqual(const KelMesh *a, const KelMesh *b);
KelBool KelMeshLess(const KelMesh *a, const KelMesh *b);
const KelString *KelMeshGetMeshId(const KelMesh *mesh);
const char *KelMeshGetMeshIdCStr(const KelMesh *mesh);
// A text stores it and sets the flag (false only when it cannot be stored);
// null empties the gateway and clears the flag.
KelBool KelMeshSetGatewayCStr(KelMesh *mesh, const char *gateway);
// Null without a gateway.
const KelString *KelMeshGetGateway(const KelMesh *mesh);
const char *KelMeshGetGatewayCStr(const KelMesh *mesh);
// Null while the list's flag is false.
const KelVector_KelMeshMember *KelMeshGetAdded(const KelMesh *mesh);
const KelVector_KelString *KelMeshGetRemoved(const KelMesh *mesh);
// A list replaces the stored one and sets its flag; null empties it and
// clears the flag. True when both were stored.
KelBool KelMeshModifyRoster(KelMesh *mesh, const KelVector_KelMeshMember *added, const KelVector_KelString *removed);
KelAllocator *KelMeshGetAllocator(const KelMesh *mesh);
KelUint KelMeshIncrementSkip(KelMesh *mesh);

KEL_ELEMENT_TRAITS_ORDERED(KelMesh);
KEL_VECTOR_INSTANCE(KelMesh);

#endif
