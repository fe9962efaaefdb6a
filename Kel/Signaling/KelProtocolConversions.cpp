/*
 * Translates between the signaling layer's own types and their protocol counterparts, in both
 * directions, for show parameters, identity lists and presence. Optional fields decide most of the
 * control flow: a flag bit or a non-null getter result says whether a value is carried over, and
 * absent ones are skipped or given a default. Presence goes through per-note and per-tuple helpers
 * that build temporaries, hand them to setters or vectors and destruct them. Show parameters and
 * presence report a failed copy to the caller, while the identity lists drop the entry and carry
 * on.
 */
#include "Kel/Signaling/KelProtocolConversions.h"

#include "Kel/Os/KelTime.h"

namespace {

// One helper serves both the window size and the minimum window size; the caller picks the field
// through the set function pointer. The record keeps its own copy, so the local size is destructed
// whatever the setter returned. The casts to KelInt are undone by
// KelShowParametersConstructFromProtocol on the way back.
KelBool SetSize(KelProtocolShowParameters *record, KelUint32 width, KelUint32 height, KelAllocator *allocator,
                KelProtocolResolution *(*set)(KelProtocolShowParameters *, const KelProtocolResolution *)) {
    KelProtocolResolution size;
    KelProtocolResolutionConstruct(&size, static_cast<KelInt>(width), static_cast<KelInt>(height), allocator);
    const KelBool ok = set(record, &size) != nullptr;
    KelProtocolResolutionDestruct(&size);
    return ok;
}

// Package notes from status notes: "en" for English.
KelBool NotesToPackage(const KelVector_KelPresenceNote *notes, KelVector_KelPresencePackageNote *out) {
    for (const KelPresenceNote *n = notes->begin; n != notes->end; ++n) {
        KelPresencePackageNote note;
        KelPresencePackageNoteConstruct(&note, KelVectorGetAllocator(out));
        KelBool ok = KelPresencePackageNoteSetBase_WithString_(&note, &n->note) != nullptr;
        // Any other language code leaves the attribute unset, which NotesFromPackage reads back as
        // KEL_PRESENCENOTE_LANG_NONE. As in AppendNotes, notes pushed before a failure stay in
        // out, so callers pass a local list and discard it.
        if (ok && n->lang == KEL_PRESENCENOTE_LANG_EN) {
            ok = KelPresencePackageNoteSetLangAttribute(&note, "en") != nullptr;
        }
        ok = ok && KelVectorPushBack(out, &note);
        KelPresencePackageNoteDestruct(&note);
        if (!ok) {
            return false;
        }
    }
    return true;
}

// Status notes from package notes: English exactly when lang is "en".
KelBool NotesFromPackage(const KelVector_KelPresencePackageNote *notes, KelVector_KelPresenceNote *out) {
    for (const KelPresencePackageNote *n = notes->begin; n != notes->end; ++n) {
        const char *lang = KelPresencePackageNoteGetLangAttribute(n);
        // The null test must come first because the attribute may be absent. A note marked "de"
        // becomes KEL_PRESENCENOTE_LANG_NONE: its text is kept but its language is lost, and
        // converting it back writes no lang attribute.
        const KelInt code =
            lang != nullptr && KelStrCmp(lang, "en") == 0 ? KEL_PRESENCENOTE_LANG_EN : KEL_PRESENCENOTE_LANG_NONE;
        KelPresenceNote note;
        if (KelPresenceNoteConstruct(&note, KelPresencePackageNoteGetBase_(n), code, KelVectorGetAllocator(out)) ==
            nullptr) {
            return false;
        }
        const KelBool ok = KelVectorPushBack(out, &note);
        KelPresenceNoteDestruct(&note);
        if (!ok) {
            return false;
        }
    }
    return true;
}

// Constructs the tuple in the caller's raw storage. True means the caller must destruct it; false
// means it was never built or has been destructed here, so the caller must leave it alone. The
// timestamp comes from the argument and not from the contact's own field.
KelBool TupleFromContact(const KelPresenceContact *c, const char *timestamp, KelPresencePackageTuple *tuple,
                         KelAllocator *allocator) {
    KelPresencePackageStatus status;
    KelPresencePackageStatusConstruct(&status, allocator);
    KelPresencePackageStatusSetBasic(&status, c->online ? 1 : 0);
    const KelBool built = KelPresencePackageTupleConstructWithString_(tuple, &status, &c->id, allocator) != nullptr;
    // The tuple has its own copy of the status by now, so the local goes before the result is
    // tested and both paths free it.
    KelPresencePackageStatusDestruct(&status);
    if (!built) {
        return false;
    }
    KelPresencePackageContact contact;
    KelPresencePackageContactConstruct(&contact, allocator);
    KelBool ok = KelPresencePackageContactSetBase_WithString_(&contact, &c->address.address) != nullptr &&
                 KelPresencePackageContactSetPriorityAttribute(&contact, c->address.priority) != nullptr &&
                 KelPresencePackageTupleSetContact(tuple, &contact) != nullptr;
    KelPresencePackageContactDestruct(&contact);
    // A contact without notes leaves the tuple's note list unset instead of storing an empty one.
    if (ok && !KelVectorEmpty(&c->notes)) {
        KelVector_KelPresencePackageNote notes;
        KelVectorConstructDefault(&notes, allocator);
        ok = NotesToPackage(&c->notes, &notes) && KelPresencePackageTupleSetNote(tuple, &notes) != nullptr;
        KelVectorDestruct(&notes);
    }
    ok = ok && KelPresencePackageTupleSetTimestamp(tuple, timestamp) != nullptr;
    if (!ok) {
        KelPresencePackageTupleDestruct(tuple);
    }
    return ok;
}

}  // namespace

KelProtocolShowParameters *KelProtocolShowParametersConstructFromGeneric(KelProtocolShowParameters *record,
                                                                         const KelShowParameters *params,
                                                                         KelAllocator *allocator) {
    KelProtocolShowParametersConstruct(record, allocator);
    // The flags decide which fields are meaningful; the others are not read and stay unset in the
    // record. With only KEL_SHOWPARAMETERS_FRAMERATE set and frameRate 30, the record gets 30
    // frames per second and nothing else. A flagged value of 0 is still written, since the flag
    // and not the value marks presence.
    const KelUint32 f = params->flags;
    KelBool ok = true;
    if (f & KEL_SHOWPARAMETERS_PREFERENCE) {
        KelProtocolShowParametersSetPreference(record, params->preference);
    }
    if (f & KEL_SHOWPARAMETERS_WINDOWSIZE) {
        ok = SetSize(record, params->windowWidth, params->windowHeight, allocator,
                     KelProtocolShowParametersSetWindowSize);
    }
    if (f & KEL_SHOWPARAMETERS_FRAMERATE) {
        KelProtocolShowParametersSetFramesPerSec(record, params->frameRate);
    }
    if (f & KEL_SHOWPARAMETERS_PIXELRATE) {
        KelProtocolShowParametersSetPixelRate(record, params->pixelRate);
    }
    if (f & KEL_SHOWPARAMETERS_BANDWIDTH) {
        KelProtocolShowParametersSetBandwidth(record, params->bandwidth);
    }
    if (f & KEL_SHOWPARAMETERS_TEMPORALSPATIALTRADEOFF) {
        KelProtocolShowParametersSetTemporalSpatialTradeoff(record, params->temporalSpatialTradeoff);
    }
    // Testing ok first keeps a failed window size from being overwritten by a later success. Only
    // the two sizes feed ok.
    if (ok && (f & KEL_SHOWPARAMETERS_MINWINDOWSIZE)) {
        ok = SetSize(record, params->minWindowWidth, params->minWindowHeight, allocator,
                     KelProtocolShowParametersSetMinWindowSize);
    }
    if (f & KEL_SHOWPARAMETERS_MINFRAMERATE) {
        KelProtocolShowParametersSetMinFramesPerSec(record, params->minFrameRate);
    }
    if (f & KEL_SHOWPARAMETERS_MINPIXELRATE) {
        KelProtocolShowParametersSetMinPixelRate(record, params->minPixelRate);
    }
    if (f & KEL_SHOWPARAMETERS_MINBANDWIDTH) {
        KelProtocolShowParametersSetMinBandwidth(record, params->minBandwidth);
    }
    // The record was fully constructed above, so it is destructed here and the caller gets null
    // with nothing left to free.
    if (!ok) {
        KelProtocolShowParametersDestruct(record);
        return nullptr;
    }
    return record;
}

KelShowParameters *KelShowParametersConstructFromProtocol(KelShowParameters *params,
                                                          const KelProtocolShowParameters *record) {
    KelShowParametersConstruct(params);
    // Each getter returns a pointer that is null when the field is absent, so a present 0 is still
    // passed on. Setters run only for present fields; the rest keep what
    // KelShowParametersConstruct gave them. The conversion has no failure path and always returns
    // params.
    if (const KelUint *v = KelProtocolShowParametersGetPreference(record)) {
        KelShowParametersSetPreference(params, *v);
    }
    if (const KelProtocolResolution *r = KelProtocolShowParametersGetWindowSize(record)) {
        KelShowParametersSetWindowSize(params, static_cast<KelUint32>(r->width), static_cast<KelUint32>(r->height));
    }
    if (const KelUint *v = KelProtocolShowParametersGetFramesPerSec(record)) {
        KelShowParametersSetFrameRate(params, *v);
    }
    if (const KelUint *v = KelProtocolShowParametersGetPixelRate(record)) {
        KelShowParametersSetPixelRate(params, *v);
    }
    if (const KelUint *v = KelProtocolShowParametersGetBandwidth(record)) {
        KelShowParametersSetBandwidth(params, *v);
    }
    if (const KelUint *v = KelProtocolShowParametersGetTemporalSpatialTradeoff(record)) {
        KelShowParametersSetTemporalSpatialTradeoff(params, *v);
    }
    if (const KelProtocolResolution *r = KelProtocolShowParametersGetMinWindowSize(record)) {
        KelShowParametersSetMinWindowSize(params, static_cast<KelUint32>(r->width),
                                          static_cast<KelUint32>(r->height));
    }
    if (const KelUint *v = KelProtocolShowParametersGetMinFramesPerSec(record)) {
        KelShowParametersSetMinFrameRate(params, *v);
    }
    if (const KelUint *v = KelProtocolShowParametersGetMinPixelRate(record)) {
        KelShowParametersSetMinPixelRate(params, *v);
    }
    if (const KelUint *v = KelProtocolShowParametersGetMinBandwidth(record)) {
        KelShowParametersSetMinBandwidth(params, *v);
    }
    return params;
}

// Appends to whatever the list already holds, using the list's allocator. A null source returns
// null and leaves the list untouched, while an empty source returns the list unchanged, so callers
// can tell the two apart. A non-null result does not promise that every identity was added.
KelVector_KelIdentity *KelIdentityListAppendFromProtocol(KelVector_KelIdentity *list,
                                                         const KelVector_KelProtocolIdentity *identities) {
    if (identities == nullptr) {
        return nullptr;
    }
    for (const KelProtocolIdentity *p = identities->begin; p != identities->end; ++p) {
        KelIdentity identity;
        if (KelIdentityConstructWithString(&identity, &p->name, &p->version, KelVectorGetAllocator(list)) ==
            nullptr) {
            // The identity was not constructed, so it must be neither pushed nor destructed; the
            // loop goes on with the next one.
            continue;
        }
        KelVectorPushBack(list, &identity);
        KelIdentityDestruct(&identity);
    }
    return list;
}

// The reverse direction follows the same rules: null in gives null out, and an entry whose strings
// cannot be copied is left out while the others are still appended.
KelVector_KelProtocolIdentity *KelProtocolIdentityListAppendFromGeneric(KelVector_KelProtocolIdentity *identities,
                                                                       const KelVector_KelIdentity *list) {
    if (list == nullptr) {
        return nullptr;
    }
    for (const KelIdentity *i = list->begin; i != list->end; ++i) {
        KelProtocolIdentity identity;
        if (KelProtocolIdentityConstructWithString_(&identity, &i->name, &i->version,
                                                    KelVectorGetAllocator(identities)) == nullptr) {
            continue;
        }
        KelVectorPushBack(identities, &identity);
        KelProtocolIdentityDestruct(&identity);
    }
    return identities;
}

KelBool KelPresenceStatusToPresencePackage(KelPresenceStatus *status, KelPresencePackagePresence *document) {
    // The time is read once, before the loop, so all tuples of one document carry the same
    // timestamp.
    char timestamp[32] = "";
    KelGregorianTime now;
    if (KelGregorianTimeConstruct(&now, KelTimeGetCurrentWallTime()) != nullptr) {
        KelGregorianTimeGetAsString(&now, timestamp, sizeof(timestamp));
    }
    // Everything built for the document uses its own allocator, not the status's. The entity,
    // notes and tuples are set in that order, so a false result can leave the document partly
    // filled.
    KelAllocator *allocator = document->allocator;
    if (KelPresencePackagePresenceSetEntityAttributeWithString_(document, &status->entity) == nullptr) {
        return false;
    }
    if (!KelVectorEmpty(&status->notes)) {
        KelVector_KelPresencePackageNote notes;
        KelVectorConstructDefault(&notes, allocator);
        const KelBool ok = NotesToPackage(&status->notes, &notes) &&
                           KelPresencePackagePresenceSetNote(document, &notes) != nullptr;
        KelVectorDestruct(&notes);
        if (!ok) {
            return false;
        }
    }
    KelVector_KelPresencePackageTuple tuples;
    KelVectorConstructDefault(&tuples, allocator);
    KelBool ok = true;
    for (KelPresenceContact *c = status->contacts.begin; ok && c != status->contacts.end; ++c) {
        // The stamp is also stored in the contact itself, which is why status is not const: after
        // the call its contacts show when they were last written to a document.
        ok = KelPresenceContactSetTimestamp(c, timestamp);
        KelPresencePackageTuple tuple;
        // The assignment inside the condition records a failed build and skips the destruct,
        // because TupleFromContact leaves no live tuple behind when it returns false.
        if (ok && (ok = TupleFromContact(c, timestamp, &tuple, allocator))) {
            ok = KelVectorPushBack(&tuples, &tuple);
            KelPresencePackageTupleDestruct(&tuple);
        }
    }
    // With no contacts the document's tuple list stays unset, just as the notes do above.
    if (ok && !KelVectorEmpty(&status->contacts)) {
        ok = KelPresencePackagePresenceSetTuple(document, &tuples) != nullptr;
    }
    KelVectorDestruct(&tuples);
    return ok;
}

// Overwrites the status from the document. A missing entity or note list leaves the status's
// current one in place, but contacts are always replaced, so a document without tuples empties
// them. Entity and notes are stored before the tuples are read, so a failure among the tuples
// returns false with those two already updated and the old contacts kept.
KelBool KelPresencePackageToPresenceStatus(const KelPresencePackagePresence *document, KelPresenceStatus *status) {
    const KelString *entity = KelPresencePackagePresenceGetEntityAttributeWithString_(document);
    if (entity != nullptr && KelStringAssign(&status->entity, entity) == nullptr) {
        return false;
    }
    if (const KelVector_KelPresencePackageNote *notes = KelPresencePackagePresenceGetNoteConst(document)) {
        KelVector_KelPresenceNote converted;
        KelVectorConstructDefault(&converted, status->allocator);
        const KelBool ok = NotesFromPackage(notes, &converted) && KelVectorAssign(&status->notes, &converted);
        KelVectorDestruct(&converted);
        if (!ok) {
            return false;
        }
    }
    KelVector_KelPresenceContact contacts;
    KelVectorConstructDefault(&contacts, status->allocator);
    KelBool ok = true;
    if (const KelVector_KelPresencePackageTuple *tuples = KelPresencePackagePresenceGetTupleConst(document)) {
        for (const KelPresencePackageTuple *t = tuples->begin; ok && t != tuples->end; ++t) {
            const KelPresencePackageBasic *basic = KelPresencePackageStatusGetBasic(KelPresencePackageTupleGetStatus(t));
            // Only a basic value of 1 counts as online, matching what TupleFromContact writes; a
            // missing basic or any other value makes the contact offline.
            const KelBool online = basic != nullptr && *basic == 1;
            const KelPresencePackageContact *pc = KelPresencePackageTupleGetContact(t);
            // A tuple may have no contact, or a contact without a priority; both give priority 0.
            const KelUint *priority = pc ? KelPresencePackageContactGetPriorityAttribute(pc) : nullptr;
            KelPresenceAddress address;
            if (KelPresenceAddressConstruct(&address, pc ? KelPresencePackageContactGetBase_(pc) : "",
                                            priority ? *priority : 0, status->allocator) == nullptr) {
                ok = false;
                // Neither the address nor the notes of this round exist yet, so the loop is left
                // before the destructs at its end.
                break;
            }
            KelVector_KelPresenceNote notes;
            KelVectorConstructDefault(&notes, status->allocator);
            if (const KelVector_KelPresencePackageNote *tn = KelPresencePackageTupleGetNoteConst(t)) {
                ok = NotesFromPackage(tn, &notes);
            }
            // The stamp may be null, which KelPresenceContactConstruct accepts as no timestamp.
            const KelString *stamp = KelPresencePackageTupleGetTimestampWithString_(t);
            KelPresenceContact contact;
            if (ok && KelPresenceContactConstruct(&contact, online, &address, &notes,
                                                  KelPresencePackageTupleGetIdAttribute(t), stamp,
                                                  status->allocator) != nullptr) {
                ok = KelVectorPushBack(&contacts, &contact);
                KelPresenceContactDestruct(&contact);
            } else {
                // Reached when the notes failed or the contact could not be built. There is no
                // contact to destruct, but the notes and address below still are.
                ok = false;
            }
            KelVectorDestruct(&notes);
            KelPresenceAddressDestruct(&address);
        }
    }
    // The new list is swapped in only when every tuple converted. Both lists were built with the
    // status's allocator, and the destruct that follows frees the old contacts after a swap or the
    // partial new ones after a failure.
    ok = ok && KelVectorSwap(&status->contacts, &contacts);
    KelVectorDestruct(&contacts);
    return ok;
}
