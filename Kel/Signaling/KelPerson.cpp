/*
 * Manages a person as three owned fields, built in the order URI, name, sources and released in
 * reverse. Both constructors unwind what they have built when a later step fails, while the
 * setters change one field at a time and report whether the copy worked. Identity rests on the URI
 * alone, so changing the name or the sources does not affect comparison.
 */
#include "Kel/Signaling/KelPerson.h"

#include "Kel/Signaling/KelSignalingInternal.h"

// The allocator serves the name and the source list; the URI copy is made without it.
KelPerson *KelPersonConstruct(KelPerson *person, const KelUri *uri, const char *name, KelAllocator *allocator) {
    if (KelUriConstructCopy(&person->uri, uri) == nullptr) {
        return nullptr;
    }
    if (KelStringConstructCStr(&person->name, name, allocator) == nullptr) {
        KelUriDestruct(&person->uri);
        return nullptr;
    }
    KelVectorConstructDefault(&person->sources, allocator);
    return person;
}

KelPerson *KelPersonConstructCopy(KelPerson *person, const KelPerson *other) {
    if (KelUriConstructCopy(&person->uri, &other->uri) == nullptr) {
        return nullptr;
    }
    if (KelStringConstructCopy(&person->name, &other->name) == nullptr) {
        KelUriDestruct(&person->uri);
        return nullptr;
    }
    // With the list not constructed, the two finished fields are released one by one instead of
    // through KelPersonDestruct.
    if (KelVectorConstructCopy(&person->sources, &other->sources) == nullptr) {
        KelStringDestruct(&person->name);
        KelUriDestruct(&person->uri);
        return nullptr;
    }
    return person;
}

KelPerson *KelPersonAssign(KelPerson *person, const KelPerson *other) {
    KelUriAssign(&person->uri, &other->uri);
    KelStringAssign(&person->name, &other->name);
    KelVectorAssign(&person->sources, &other->sources);
    return person;
}

void KelPersonDestruct(KelPerson *person) {
    KelVectorDestruct(&person->sources);
    KelStringDestruct(&person->name);
    KelUriDestruct(&person->uri);
}

void KelPersonSwap(KelPerson *a, KelPerson *b) { KelSignalingSwapBytes_(a, b); }

KelBool KelPersonEqual(const KelPerson *a, const KelPerson *b) { return KelUriEqual(&a->uri, &b->uri); }

KelBool KelPersonLess(const KelPerson *, const KelPerson *) { KEL_SIGNALING_NEVER_CALLED(); }

const KelUri *KelPersonGetUri(const KelPerson *person) { return &person->uri; }

KelBool KelPersonSetUri(KelPerson *person, const KelUri *uri) { return KelUriAssign(&person->uri, uri) != nullptr; }

const char *KelPersonGetName(const KelPerson *person) { return KelStringGetCStr(&person->name); }

KelBool KelPersonSetName(KelPerson *person, const char *name) {
    return KelStringAssignCStr(&person->name, name) != nullptr;
}

KelBool KelPersonSetNameWithString(KelPerson *person, const KelString *name) {
    return KelStringAssign(&person->name, name) != nullptr;
}

const KelVector_KelSource *KelPersonGetSources(const KelPerson *person) { return &person->sources; }

KelBool KelPersonSetSources(KelPerson *person, const KelSource *sources, KelSizeT count) {
    // The old list is emptied before the first copy, so sources must not point into this person's
    // own list.
    KelVectorClear(&person->sources);
    for (KelSizeT i = 0; i < count; ++i) {
        if (!KelVectorPushBack(&person->sources, sources + i)) {
            // Copies appended so far stay: if the third of three sources fails, the person keeps
            // the first two.
            return false;
        }
    }
    return true;
}

KelBool KelPersonSetSourcesWithVector(KelPerson *person, const KelVector_KelSource *sources) {
    return KelVectorAssign(&person->sources, sources) != nullptr;
}

KelBool KelPersonAddSource(KelPerson *person, const KelSource *source) {
    return KelVectorPushBack(&person->sources, source);
}

KelSizeT KelPersonRemoveSource(KelPerson *person, KelUint id) {
    for (KelSource *s = person->sources.begin; s != person->sources.end; ++s) {
        if (s->id == id) {
            KelVectorErase(&person->sources, s);
            // Erasing changes the list under s, so the loop has to end here; a second source with
            // the same id would remain.
            break;
        }
    }
    // An unknown id leaves the list as it was, so the result alone does not tell whether something
    // was removed; compare it with the earlier size.
    return KelVectorSize(&person->sources);
}
