/*
 * Builds, copies, compares and destroys the mesh records. Constructors fill the fields one at a
 * time and undo the finished ones when a later copy fails, so a null result leaves nothing to
 * destroy. In KelMesh the gateway and the two lists each have a flag that decides whether the
 * getters and the comparison see the value. The storage behind a false flag stays constructed,
 * which lets KelMeshDestruct release everything without looking at the flags.
 */
#include "Kel/Signaling/KelMesh.h"

#include "Kel/Signaling/KelSignalingInternal.h"

KelMeshMember *KelMeshMemberConstruct(KelMeshMember *m, const char *id, const KelVector_KelString *uris,
                                      const char *name, KelAllocator *allocator) {
    if (KelStringConstructCStr(&m->id, id, allocator) == nullptr) {
        return nullptr;
    }
    // Only the id exists at this point, so a failure releases it alone; KelMeshMemberDestruct
    // would also touch the list, which is not constructed yet.
    if (KelStringConstructCStr(&m->name, name != nullptr ? name : "", allocator) == nullptr) {
        KelStringDestruct(&m->id);
        return nullptr;
    }
    KelVectorConstructDefault(&m->uris, allocator);
    // The list was constructed empty first, so all three fields are now live and a failed copy can
    // go through the full destructor.
    if (uris != nullptr && KelVectorAssign(&m->uris, uris) == nullptr) {
        KelMeshMemberDestruct(m);
        return nullptr;
    }
    return m;
}

KelMeshMember *KelMeshMemberConstructCopy(KelMeshMember *m, const KelMeshMember *other) {
    // A member stores no allocator of its own, so the copy takes the one held by the source's URI
    // list.
    return KelMeshMemberConstruct(m, KelStringGetCStr(&other->id), &other->uris, KelStringGetCStr(&other->name),
                                  KelVectorGetAllocator(&other->uris));
}

KelMeshMember *KelMeshMemberAssign(KelMeshMember *m, const KelMeshMember *other) {
    if (m == other) {
        return m;
    }
    // Copies id, name and URIs in that order and stops at the first failure. After a null result
    // the fields before the failing one already hold the new values, and the member still has to
    // be destroyed by its owner.
    if (KelStringAssign(&m->id, &other->id) == nullptr || KelStringAssign(&m->name, &other->name) == nullptr ||
        KelVectorAssign(&m->uris, &other->uris) == nullptr) {
        return nullptr;
    }
    return m;
}

void KelMeshMemberDestruct(KelMeshMember *m) {
    KelVectorDestruct(&m->uris);
    KelStringDestruct(&m->name);
    KelStringDestruct(&m->id);
}

void KelMeshMemberSwap(KelMeshMember *a, KelMeshMember *b) { KelSignalingSwapBytes_(a, b); }

KelBool KelMeshMemberEqual(const KelMeshMember *a, const KelMeshMember *b) {
    return KelVectorEqual(&a->uris, &b->uris) && KelStringEqual(&a->id, &b->id) && KelStringEqual(&a->name, &b->name);
}

KelBool KelMeshMemberLess(const KelMeshMember *, const KelMeshMember *) { KEL_SIGNALING_NEVER_CALLED(); }

KelBool KelMeshMemberSetName(KelMeshMember *m, const char *name) {
    return KelStringAssignCStr(&m->name, name != nullptr ? name : "") != nullptr;
}

const KelString *KelMeshMemberGetId(const KelMeshMember *m) { return &m->id; }
const KelString *KelMeshMemberGetName(const KelMeshMember *m) { return &m->name; }
const char *KelMeshMemberGetIdCStr(const KelMeshMember *m) { return KelStringGetCStr(&m->id); }
const char *KelMeshMemberGetNameCStr(const KelMeshMember *m) { return KelStringGetCStr(&m->name); }

const KelVector_KelString *KelMeshMemberGetUris(const KelMeshMember *m) {
    // An empty list is reported as null, so callers must test the pointer before walking the URIs.
    return KelVectorEmpty(&m->uris) ? nullptr : &m->uris;
}

KelMesh *KelMeshConstructCStr(KelMesh *mesh, const char *meshId, KelAllocator *allocator) {
    // The id copy is the one step here that can report failure, and it runs before anything else
    // is constructed, so no cleanup is needed.
    if (KelStringConstructCStr(&mesh->meshId, meshId, allocator) == nullptr) {
        return nullptr;
    }
    KelStringConstructDefault(&mesh->gateway, allocator);
    KelVectorConstructDefault(&mesh->added, allocator);
    KelVectorConstructDefault(&mesh->removed, allocator);
    mesh->hasGateway = false;
    mesh->hasAdded = false;
    mesh->hasRemoved = false;
    mesh->skipCount = 0;
    mesh->allocator = allocator;
    return mesh;
}

KelMesh *KelMeshConstruct(KelMesh *mesh, const KelString *meshId, KelAllocator *allocator) {
    return KelMeshConstructCStr(mesh, KelStringGetCStr(meshId), allocator);
}

KelMesh *KelMeshConstructCopy(KelMesh *mesh, const KelMesh *other) {
    if (KelMeshConstruct(mesh, &other->meshId, other->allocator) == nullptr) {
        return nullptr;
    }
    // The gateway and both lists are copied whatever the source's flags say, unlike in
    // KelMeshAssign. The target is already a complete empty mesh, so a failure can destroy it as a
    // whole.
    if (KelStringAssign(&mesh->gateway, &other->gateway) == nullptr ||
        KelVectorAssign(&mesh->added, &other->added) == nullptr ||
        KelVectorAssign(&mesh->removed, &other->removed) == nullptr) {
        KelMeshDestruct(mesh);
        return nullptr;
    }
    mesh->hasGateway = other->hasGateway;
    mesh->hasAdded = other->hasAdded;
    mesh->hasRemoved = other->hasRemoved;
    mesh->skipCount = other->skipCount;
    return mesh;
}

KelMesh *KelMeshAssign(KelMesh *mesh, const KelMesh *other) {
    if (mesh == other) {
        return mesh;
    }
    // Each flag guards its own copy through short-circuiting: with hasGateway false the gateway is
    // skipped and the chain moves on to the lists. The target's flags change only after the whole
    // chain has succeeded.
    if (KelStringAssign(&mesh->meshId, &other->meshId) == nullptr ||
        (other->hasGateway && KelStringAssign(&mesh->gateway, &other->gateway) == nullptr) ||
        (other->hasAdded && KelVectorAssign(&mesh->added, &other->added) == nullptr) ||
        (other->hasRemoved && KelVectorAssign(&mesh->removed, &other->removed) == nullptr)) {
        return nullptr;
    }
    mesh->hasGateway = other->hasGateway;
    mesh->hasAdded = other->hasAdded;
    mesh->hasRemoved = other->hasRemoved;
    mesh->skipCount = other->skipCount;
    mesh->allocator = other->allocator;
    return mesh;
}

void KelMeshDestruct(KelMesh *mesh) {
    KelVectorDestruct(&mesh->removed);
    KelVectorDestruct(&mesh->added);
    KelStringDestruct(&mesh->gateway);
    KelStringDestruct(&mesh->meshId);
}

void KelMeshSwap(KelMesh *a, KelMesh *b) { KelSignalingSwapBytes_(a, b); }

KelBool KelMeshEqual(const KelMesh *a, const KelMesh *b) {
    // Contents behind a false flag are ignored, so a mesh holding a leftover gateway with
    // hasGateway false can equal one that never had a gateway. The allocators are compared as
    // pointers: two meshes with identical contents but different allocators are unequal.
    return KelStringEqual(&a->meshId, &b->meshId) && a->hasGateway == b->hasGateway &&
           (!a->hasGateway || KelStringEqual(&a->gateway, &b->gateway)) && a->hasAdded == b->hasAdded &&
           (!a->hasAdded || KelVectorEqual(&a->added, &b->added)) && a->hasRemoved == b->hasRemoved &&
           (!a->hasRemoved || KelVectorEqual(&a->removed, &b->removed)) && a->allocator == b->allocator;
}

KelBool KelMeshLess(const KelMesh *, const KelMesh *) { KEL_SIGNALING_NEVER_CALLED(); }

const KelString *KelMeshGetMeshId(const KelMesh *mesh) { return &mesh->meshId; }
const char *KelMeshGetMeshIdCStr(const KelMesh *mesh) { return KelStringGetCStr(&mesh->meshId); }

KelBool KelMeshSetGatewayCStr(KelMesh *mesh, const char *gateway) {
    if (gateway == nullptr) {
        // The result is not checked because the cleared flag hides the gateway from the getters
        // either way.
        KelStringAssignCStr(&mesh->gateway, "");
        mesh->hasGateway = false;
        return true;
    }
    if (KelStringAssignCStr(&mesh->gateway, gateway) == nullptr) {
        return false;
    }
    mesh->hasGateway = true;
    return true;
}

const KelString *KelMeshGetGateway(const KelMesh *mesh) { return mesh->hasGateway ? &mesh->gateway : nullptr; }

const char *KelMeshGetGatewayCStr(const KelMesh *mesh) {
    return mesh->hasGateway ? KelStringGetCStr(&mesh->gateway) : nullptr;
}

const KelVector_KelMeshMember *KelMeshGetAdded(const KelMesh *mesh) { return mesh->hasAdded ? &mesh->added : nullptr; }

const KelVector_KelString *KelMeshGetRemoved(const KelMesh *mesh) {
    return mesh->hasRemoved ? &mesh->removed : nullptr;
}

// The two lists are handled independently, and a failure in the first does not stop the second. If
// storing added fails while removed succeeds, hasAdded ends false, hasRemoved true, and the result
// is false. Passing null for both resets the mesh to no reported change.
KelBool KelMeshModifyRoster(KelMesh *mesh, const KelVector_KelMeshMember *added, const KelVector_KelString *removed) {
    KelBool ok = true;
    if (added != nullptr) {
        ok = KelVectorAssign(&mesh->added, added) != nullptr;
        // The flag follows the outcome of the copy, so a list that could not be stored is never
        // shown by KelMeshGetAdded.
        mesh->hasAdded = ok;
    } else {
        KelVectorClear(&mesh->added);
        mesh->hasAdded = false;
    }
    if (removed != nullptr) {
        const KelBool stored = KelVectorAssign(&mesh->removed, removed) != nullptr;
        mesh->hasRemoved = stored;
        ok = ok && stored;
    } else {
        KelVectorClear(&mesh->removed);
        mesh->hasRemoved = false;
    }
    return ok;
}

KelAllocator *KelMeshGetAllocator(const KelMesh *mesh) { return mesh->allocator; }

// Returns the count after the increment, so the first call on a newly constructed mesh gives 1.
// Copying and assigning a mesh carry the count along.
KelUint KelMeshIncrementSkip(KelMesh *mesh) { return ++mesh->skipCount; }
