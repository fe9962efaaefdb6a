// libFuzzer target: reading the conference event packages (participant,
// selected-participant and mesh documents, long and compact names). The
// first byte picks the package. A document that reads must write out in
// every form, read back, and write the same text again; an event or status
// that reads must be one of its listed values.
#include <cstddef>
#include <cstdint>
#include <string>

#include "Kel/Cmcp/KelMeshPackage.h"
#include "Kel/Cmcp/KelParticipantPackage.h"
#include "Kel/Cmcp/KelSelectedParticipantPackage.h"
#include "Kel/Testing/KelFuzzXmlRoundTrip.h"

namespace {

KelAllocator *Heap() { return KelFuzzHeap(); }

// Beside the functions of one root element, this carries the check of its enumerations, so Check
// needs no knowledge of the package it handles.
template <typename T>
struct Binding {
    T *(*create)(const char *, KelSizeT, KelAllocator *);
    void (*destroy)(T *);
    KelBool (*encode)(const T *, KelBool, KelBool, KelString *);
    bool (*listed)(const T *);  // every enumeration value within its list
};

template <typename T>
void Check(const Binding<T> &b, const char *text, size_t size) {
    T *first = b.create(text, size, Heap());
    if (first == nullptr) {
        return;
    }
    // The values are checked before the rewrite, so an index outside its list stops the run here
    // and not somewhere inside the writer.
    if (!b.listed(first)) {
        __builtin_trap();
    }
    KelFuzzRewriteEveryForm(b.create, b.destroy, b.encode, first);
    b.destroy(first);
}

// The indexes count up from zero, so one comparison with the highest listed value covers the whole
// list. The function stops at the first value beyond it.
bool ParticipantsListed(const KelPartPkgParticipantPackage *p) {
    if (*KelPartPkgParticipantPackageGetStatusAttribute(p) > kelPartPkgStatusPartial) {
        return false;
    }
    const KelVector<KelPartPkgParticipant> *list = KelPartPkgParticipantPackageGetParticipantConst(p);
    for (const KelPartPkgParticipant *one = list->begin; one != list->end; ++one) {
        if (*KelPartPkgParticipantGetEvent(one) > kelPartPkgEventJoin) {
            return false;
        }
    }
    return true;
}

// Nothing is checked for this package. The function fills the slot in the binding so that Check
// can call it without testing for null.
bool SelectionListed(const KelSelPartPkgSelectedParticipantPackage *) { return true; }

// Three levels are checked: the package status (0 or 1), each mesh event (0 to 2) and each focus
// event (0 or 1). A mesh event of 3, for instance, would give false and make Check trap.
bool MeshesListed(const KelMeshPkgMeshPackage *p) {
    if (*KelMeshPkgMeshPackageGetStatusAttribute(p) > kelMeshPkgStatusPartial) {
        return false;
    }
    const KelVector<KelMeshPkgMesh> *meshes = KelMeshPkgMeshPackageGetMeshesConst(p);
    // A package without meshes has a null list. The loop condition tests the list before it
    // touches the end pointer, so such a package skips the loop and passes.
    for (const KelMeshPkgMesh *m = meshes ? meshes->begin : nullptr; meshes && m != meshes->end; ++m) {
        if (*KelMeshPkgMeshGetEvent(m) > kelMeshPkgMeshEventUpdate) {
            return false;
        }
        const KelVector<KelMeshPkgFocus> *foci = KelMeshPkgMeshGetFociConst(m);
        // The same guard serves a mesh without foci, which passes and lets the walk go on to the
        // next mesh.
        for (const KelMeshPkgFocus *f = foci ? foci->begin : nullptr; foci && f != foci->end; ++f) {
            if (*KelMeshPkgFocusGetEvent(f) > kelMeshPkgFocusEventJoin) {
                return false;
            }
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) {
        return 0;
    }
    const char *text = reinterpret_cast<const char *>(data + 1);
    const size_t length = size - 1;
    // The remainder spreads the first byte over the three packages: 6 gives 0 and reads
    // participants, 7 gives 1 and reads a selection, 8 gives 2 and reads meshes through the
    // default case.
    switch (data[0] % 3) {
        case 0:
            Check(Binding<KelPartPkgParticipantPackage>{KelPartPkgParticipantPackageCreateFromXmlWithLength,
                                                        KelPartPkgParticipantPackageDestroy,
                                                        KelPartPkgParticipantPackageEncodeRoot, ParticipantsListed},
                  text, length);
            break;
        case 1:
            Check(Binding<KelSelPartPkgSelectedParticipantPackage>{
                      KelSelPartPkgSelectedParticipantPackageCreateFromXmlWithLength,
                      KelSelPartPkgSelectedParticipantPackageDestroy,
                      KelSelPartPkgSelectedParticipantPackageEncodeRoot, SelectionListed},
                  text, length);
            break;
        default:
            Check(Binding<KelMeshPkgMeshPackage>{KelMeshPkgMeshPackageCreateFromXmlWithLength,
                                                 KelMeshPkgMeshPackageDestroy, KelMeshPkgMeshPackageEncodeRoot,
                                                 MeshesListed},
                  text, length);
            break;
    }
    return 0;
}
