/*
 * Builds, copies, compares and frees a presence status held as nested values: a status owns
 * contacts and notes, a contact owns an address and its own notes. A constructor that can fail
 * returns null after freeing what it had built, so callers destruct only what was constructed
 * successfully. The add functions build a temporary element, let the vector take a copy and then
 * destruct the temporary. A failed assign also returns null, but its target stays constructed and
 * still has to be destructed. Getters of strings, vectors and addresses return pointers into the
 * object, so the results must not outlive it.
 */
#include "Kel/Signaling/KelPresenceStatus.h"

#include "Kel/Signaling/KelSignalingInternal.h"

namespace {

// One note per text, appended to notes; false when a copy fails.
KelBool AppendNotes(KelVector_KelPresenceNote *notes, const KelVector_KelString *texts, KelInt lang) {
    // texts must not be null; an empty list appends nothing and returns true. On failure the notes
    // already appended stay in the list: with two texts and a failed second copy, notes has gained
    // one element and the result is false. KelPresenceStatusAddContact and
    // KelPresenceStatusSetNotes therefore pass a local list and discard it.
    for (const KelString *t = texts->begin; t != texts->end; ++t) {
        KelPresenceNote note;
        if (KelPresenceNoteConstruct(&note, KelStringGetCStr(t), lang, KelVectorGetAllocator(notes)) == nullptr) {
            return false;
        }
        const KelBool ok = KelVectorPushBack(notes, &note);
        // The vector holds its own copy, so the local is destructed whether or not the push
        // succeeded; ok is tested only afterwards so that the early return cannot skip this.
        KelPresenceNoteDestruct(&note);
        if (!ok) {
            return false;
        }
    }
    return true;
}

}  // namespace

// ---- notes ----

KelPresenceNote *KelPresenceNoteConstruct(KelPresenceNote *n, const char *text, KelInt lang, KelAllocator *allocator) {
    // The string is the only step that can fail and it comes first, so a null result leaves
    // nothing to destruct.
    if (KelStringConstructCStr(&n->note, text, allocator) == nullptr) {
        return nullptr;
    }
    n->lang = lang;
    return n;
}

KelPresenceNote *KelPresenceNoteConstructCopy(KelPresenceNote *n, const KelPresenceNote *other) {
    if (KelStringConstructCopy(&n->note, &other->note) == nullptr) {
        return nullptr;
    }
    n->lang = other->lang;
    return n;
}

KelPresenceNote *KelPresenceNoteAssign(KelPresenceNote *n, const KelPresenceNote *other) {
    if (KelStringAssign(&n->note, &other->note) == nullptr) {
        return nullptr;
    }
    n->lang = other->lang;
    return n;
}

void KelPresenceNoteDestruct(KelPresenceNote *n) { KelStringDestruct(&n->note); }
// The structs are exchanged as raw bytes, with no copying and no way to fail. This holds only
// while no member keeps a pointer into its own struct.
void KelPresenceNoteSwap(KelPresenceNote *a, KelPresenceNote *b) { KelSignalingSwapBytes_(a, b); }

KelBool KelPresenceNoteEqual(const KelPresenceNote *a, const KelPresenceNote *b) {
    return KelStringEqual(&a->note, &b->note) && a->lang == b->lang;
}

// Being false for every pair, this makes all notes equivalent to any less-based comparison, even
// two that KelPresenceNoteEqual tells apart. A sort built on it would give no useful order.
KelBool KelPresenceNoteLess(const KelPresenceNote *, const KelPresenceNote *) { return false; }
const KelString *KelPresenceNoteGetNote(const KelPresenceNote *n) { return &n->note; }
KelInt KelPresenceNoteGetLang(const KelPresenceNote *n) { return n->lang; }

// ---- addresses ----

KelPresenceAddress *KelPresenceAddressConstruct(KelPresenceAddress *a, const char *text, KelUint priority,
                                                KelAllocator *allocator) {
    if (KelStringConstructCStr(&a->address, text, allocator) == nullptr) {
        return nullptr;
    }
    a->priority = priority;
    return a;
}

KelPresenceAddress *KelPresenceAddressConstructCopy(KelPresenceAddress *a, const KelPresenceAddress *other) {
    if (KelStringConstructCopy(&a->address, &other->address) == nullptr) {
        return nullptr;
    }
    a->priority = other->priority;
    return a;
}

KelPresenceAddress *KelPresenceAddressAssign(KelPresenceAddress *a, const KelPresenceAddress *other) {
    if (KelStringAssign(&a->address, &other->address) == nullptr) {
        return nullptr;
    }
    a->priority = other->priority;
    return a;
}

void KelPresenceAddressDestruct(KelPresenceAddress *a) { KelStringDestruct(&a->address); }

KelBool KelPresenceAddressEqual(const KelPresenceAddress *a, const KelPresenceAddress *b) {
    return KelStringEqual(&a->address, &b->address) && a->priority == b->priority;
}

KelBool KelPresenceAddressLess(const KelPresenceAddress *, const KelPresenceAddress *) { return false; }
const KelString *KelPresenceAddressGetAddress(const KelPresenceAddress *a) { return &a->address; }
KelUint KelPresenceAddressGetPriority(const KelPresenceAddress *a) { return a->priority; }

// ---- contacts ----

KelPresenceContact *KelPresenceContactConstruct(KelPresenceContact *c, KelBool online,
                                                const KelPresenceAddress *address,
                                                const KelVector_KelPresenceNote *notes, const char *id,
                                                const KelString *timestamp, KelAllocator *allocator) {
    c->online = online;
    // The address copy takes no allocator argument, while notes, timestamp and id use the one
    // passed in. Nothing else is constructed yet, so a failure can return at once.
    if (KelPresenceAddressConstructCopy(&c->address, address) == nullptr) {
        return nullptr;
    }
    // Both members are made empty before anything is assigned, so they can be destructed whichever
    // step below fails.
    KelVectorConstructDefault(&c->notes, allocator);
    KelStringConstructDefault(&c->timestamp, allocator);
    KelBool ok = KelVectorAssign(&c->notes, notes) != nullptr &&
                 (timestamp == nullptr || KelStringAssign(&c->timestamp, timestamp) != nullptr);
    // The id is constructed last, so on any failure that reaches the cleanup exactly timestamp,
    // notes and address are live, and id must not be destructed.
    if (ok) {
        ok = KelStringConstructCStr(&c->id, id, allocator) != nullptr;
    }
    if (!ok) {
        KelStringDestruct(&c->timestamp);
        KelVectorDestruct(&c->notes);
        KelPresenceAddressDestruct(&c->address);
        return nullptr;
    }
    return c;
}

// A contact stores no allocator, so the copy takes the one held by the other contact's notes.
KelPresenceContact *KelPresenceContactConstructCopy(KelPresenceContact *c, const KelPresenceContact *other) {
    return KelPresenceContactConstruct(c, other->online, &other->address, &other->notes,
                                       KelStringGetCStr(&other->id), &other->timestamp,
                                       KelVectorGetAllocator(&other->notes));
}

// Fields are assigned in turn and the first failure stops the chain, so after null the contact can
// hold a mix of new and old fields. online has already changed by then.
KelPresenceContact *KelPresenceContactAssign(KelPresenceContact *c, const KelPresenceContact *other) {
    c->online = other->online;
    if (KelPresenceAddressAssign(&c->address, &other->address) == nullptr ||
        KelVectorAssign(&c->notes, &other->notes) == nullptr ||
        KelStringAssign(&c->timestamp, &other->timestamp) == nullptr || KelStringAssign(&c->id, &other->id) == nullptr) {
        return nullptr;
    }
    return c;
}

void KelPresenceContactDestruct(KelPresenceContact *c) {
    KelStringDestruct(&c->id);
    KelStringDestruct(&c->timestamp);
    KelVectorDestruct(&c->notes);
    KelPresenceAddressDestruct(&c->address);
}

void KelPresenceContactSwap(KelPresenceContact *a, KelPresenceContact *b) { KelSignalingSwapBytes_(a, b); }

KelBool KelPresenceContactEqual(const KelPresenceContact *a, const KelPresenceContact *b) {
    return a->online == b->online && KelPresenceAddressEqual(&a->address, &b->address) &&
           KelVectorEqual(&a->notes, &b->notes) && KelStringEqual(&a->timestamp, &b->timestamp) &&
           KelStringEqual(&a->id, &b->id);
}

KelBool KelPresenceContactLess(const KelPresenceContact *, const KelPresenceContact *) { return false; }
KelBool KelPresenceContactGetOnline(const KelPresenceContact *c) { return c->online; }
const KelPresenceAddress *KelPresenceContactGetAddress(const KelPresenceContact *c) { return &c->address; }
const KelVector_KelPresenceNote *KelPresenceContactGetNotes(const KelPresenceContact *c) { return &c->notes; }
const KelString *KelPresenceContactGetTimeStamp(const KelPresenceContact *c) { return &c->timestamp; }
const KelString *KelPresenceContactGetId(const KelPresenceContact *c) { return &c->id; }

KelBool KelPresenceContactSetTimestamp(KelPresenceContact *c, const char *text) {
    return KelStringAssignCStr(&c->timestamp, text) != nullptr;
}

// ---- status ----

KelPresenceStatus *KelPresenceStatusConstructDefault(KelPresenceStatus *s, KelAllocator *allocator) {
    KelVectorConstructDefault(&s->contacts, allocator);
    KelVectorConstructDefault(&s->notes, allocator);
    KelStringConstructDefault(&s->entity, allocator);
    s->allocator = allocator;
    return s;
}

KelPresenceStatus *KelPresenceStatusConstruct(KelPresenceStatus *s, const KelUri *uri, KelAllocator *allocator) {
    KelPresenceStatusConstructDefault(s, allocator);
    // The URI text is appended to an entity that KelPresenceStatusConstructDefault has just made
    // empty. That call also completes every member, which is what allows KelPresenceStatusDestruct
    // on failure.
    if (!KelUriAppendToString(uri, &s->entity)) {
        KelPresenceStatusDestruct(s);
        return nullptr;
    }
    return s;
}

KelPresenceStatus *KelPresenceStatusConstructCopy(KelPresenceStatus *s, const KelPresenceStatus *other) {
    // Taking the other status's allocator lets the copy pass KelPresenceStatusEqual, which
    // compares allocators too.
    KelPresenceStatusConstructDefault(s, other->allocator);
    if (KelPresenceStatusAssign(s, other) == nullptr) {
        KelPresenceStatusDestruct(s);
        return nullptr;
    }
    return s;
}

// s->allocator is left as it was. If s was built with allocator A and other with B, a successful
// assign copies all the content, yet KelPresenceStatusEqual still returns false for the pair.
KelPresenceStatus *KelPresenceStatusAssign(KelPresenceStatus *s, const KelPresenceStatus *other) {
    if (KelVectorAssign(&s->contacts, &other->contacts) == nullptr ||
        KelVectorAssign(&s->notes, &other->notes) == nullptr || KelStringAssign(&s->entity, &other->entity) == nullptr) {
        return nullptr;
    }
    return s;
}

void KelPresenceStatusDestruct(KelPresenceStatus *s) {
    KelVectorDestruct(&s->contacts);
    KelVectorDestruct(&s->notes);
    KelStringDestruct(&s->entity);
}

// The allocator pointer moves together with the members built from it, so each status still
// matches its own storage after the exchange.
void KelPresenceStatusSwap(KelPresenceStatus *a, KelPresenceStatus *b) { KelSignalingSwapBytes_(a, b); }

KelBool KelPresenceStatusEqual(const KelPresenceStatus *a, const KelPresenceStatus *b) {
    return KelVectorEqual(&a->contacts, &b->contacts) && KelVectorEqual(&a->notes, &b->notes) &&
           KelStringEqual(&a->entity, &b->entity) && a->allocator == b->allocator;
}

KelBool KelPresenceStatusLess(const KelPresenceStatus *, const KelPresenceStatus *) { return false; }

KelPresenceStatus *KelPresenceStatusAddContact(KelPresenceStatus *s, const char *id, KelBool online,
                                               const char *address, KelUint priority,
                                               const KelVector_KelString *noteTexts, KelInt lang) {
    KelPresenceAddress a;
    // The address is the only temporary at this point, so its failure needs no cleanup; from here
    // on the function runs through to the destructs at the end. noteTexts must not be null, but
    // may be empty for a contact without notes.
    if (KelPresenceAddressConstruct(&a, address, priority, s->allocator) == nullptr) {
        return nullptr;
    }
    KelVector_KelPresenceNote notes;
    KelVectorConstructDefault(&notes, s->allocator);
    KelBool ok = AppendNotes(&notes, noteTexts, lang);
    if (ok) {
        KelPresenceContact c;
        ok = KelPresenceContactConstruct(&c, online, &a, &notes, id, nullptr, s->allocator) != nullptr;
        if (ok) {
            // This push is the only step that touches s, which is why an earlier failure leaves
            // the status unchanged.
            ok = KelVectorPushBack(&s->contacts, &c);
            KelPresenceContactDestruct(&c);
        }
    }
    KelVectorDestruct(&notes);
    KelPresenceAddressDestruct(&a);
    return ok ? s : nullptr;
}

KelPresenceStatus *KelPresenceStatusAddNoteCStr(KelPresenceStatus *s, const char *text, KelInt lang) {
    KelPresenceNote note;
    // The text is copied before the list can grow, so it may belong to a note already stored in s.
    if (KelPresenceNoteConstruct(&note, text, lang, s->allocator) == nullptr) {
        return nullptr;
    }
    const KelBool ok = KelVectorPushBack(&s->notes, &note);
    KelPresenceNoteDestruct(&note);
    return ok ? s : nullptr;
}

KelPresenceStatus *KelPresenceStatusAddNote(KelPresenceStatus *s, const KelString *text, KelInt lang) {
    return KelPresenceStatusAddNoteCStr(s, KelStringGetCStr(text), lang);
}

KelPresenceStatus *KelPresenceStatusSetNotes(KelPresenceStatus *s, const KelVector_KelString *texts, KelInt lang) {
    KelVector_KelPresenceNote notes;
    KelVectorConstructDefault(&notes, s->allocator);
    // Built with the status's allocator, the list is exchanged without copying.
    const KelBool ok = AppendNotes(&notes, texts, lang) && KelVectorSwap(&s->notes, &notes);
    // After a successful swap the local list holds the previous notes; after a failure it holds
    // the new ones built so far. Going from two notes to one text, s ends with one note and the
    // two old ones are freed here.
    KelVectorDestruct(&notes);
    return ok ? s : nullptr;
}

const KelString *KelPresenceStatusGetEntity(const KelPresenceStatus *s) { return &s->entity; }
const char *KelPresenceStatusGetEntityCStr(const KelPresenceStatus *s) { return KelStringGetCStr(&s->entity); }
const KelVector_KelPresenceContact *KelPresenceStatusGetContact(const KelPresenceStatus *s) { return &s->contacts; }
