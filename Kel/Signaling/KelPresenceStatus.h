// KelPresenceStatus: whether an entity can be reached, at which contact
// addresses and with which notes, as the rest of the system uses it; the
// presence package documents carry it (see KelProtocolConversions.h).
#ifndef KEL_SIGNALING_KELPRESENCESTATUS_H
#define KEL_SIGNALING_KELPRESENCESTATUS_H

#include "Kel/Os/KelAllocator.h"
#include "Kel/Utils/KelString.h"
#include "Kel/Utils/KelStringVector.h"
#include "Kel/Utils/KelTypes.h"
#include "Kel/Utils/KelUri.h"
#include "Kel/Utils/KelVector.h"

// Note languages: 0 none stated, 1 English (written as "en").
enum : KelInt {
    KEL_PRESENCENOTE_LANG_NONE = 0,
    KEL_PRESENCENOTE_LANG_EN = 1,
};

struct KelPresenceNote {
    KelString note;
    KelInt lang;
};

KelPresenceNote *KelPresenceNoteConstruct(KelPresenceNote *n, const char *text, KelInt lang, KelAllocator *allocator);
KelPresenceNote *KelPresenceNoteConstructCopy(KelPresenceNote *n, const KelPresenceNote *other);
KelPresenceNote *KelPresenceNoteAssign(KelPresenceNote *n, const KelPresenceNote *other);
void KelPresenceNoteDestruct(KelPresenceNote *n);
void KelPresenceNoteSwap(KelPresenceNote *a, KelPresenceNote *b);
KelBool KelPresenceNoteEqual(const KelPresenceNote *a, const KelPresenceNote *b);  // text and lang
KelBool KelPresenceNoteLess(const KelPresenceNote *a, const KelPresenceNote *b);   // always false
const KelString *KelPresenceNoteGetNote(const KelPresenceNote *n);
KelInt KelPresenceNoteGetLang(const KelPresenceNote *n);
KEL_ELEMENT_TRAITS_ORDERED(KelPresenceNote);
KEL_VECTOR_INSTANCE(KelPresenceNote);

struct KelPresenceAddress {
    KelString address;  // a URI text
    KelUint priority;   // 0 to 10
};

KelPresenceAddress *KelPresenceAddressConstruct(KelPresenceAddress *a, const char *text, KelUint priority,
                                                KelAllocator *allocator);
KelPresenceAddress *KelPresenceAddressConstructCopy(KelPresenceAddress *a, const KelPresenceAddress *other);
KelPresenceAddress *KelPresenceAddressAssign(KelPresenceAddress *a, const KelPresenceAddress *other);
void KelPresenceAddressDestruct(KelPresenceAddress *a);
KelBool KelPresenceAddressEqual(const KelPresenceAddress *a, const KelPresenceAddress *b);  // text and priority
KelBool KelPresenceAddressLess(const KelPresenceAddress *a, const KelPresenceAddress *b);   // always false
const KelString *KelPresenceAddressGetAddress(const KelPresenceAddress *a);
KelUint KelPresenceAddressGetPriority(const KelPresenceAddress *a);

struct KelPresenceContact {
    KelBool online;  // basic status "open"
    KelPresenceAddress address;
    KelVector_KelPresenceNote notes;
    KelString timestamp;  // when the status was stated
    KelString id;         // the tuple id
};

// timestamp may be null (empty). Null when a copy fails.
KelPresenceContact *KelPresenceContactConstruct(KelPresenceContact *c, KelBool online,
                                                const KelPresenceAddress *address,
                                                const KelVector_KelPresenceNote *notes, const char *id,
                                                const KelString *timestamp, KelAllocator *allocator);
KelPresenceContact *KelPresenceContactConstructCopy(KelPresenceContact *c, const KelPresenceContact *other);
KelPresenceContact *KelPresenceContactAssign(KelPresenceContact *c, const KelPresenceContact *other);
void KelPresenceContactDestruct(KelPresenceContact *c);
void KelPresenceContactSwap(KelPresenceContact *a, KelPresenceContact *b);
KelBool KelPresenceContactEqual(const KelPresenceContact *a, const KelPresenceContact *b);  // all five fields
KelBool KelPresenceContactLess(const KelPresenceContact *a, const KelPresenceContact *b);   // always false
KelBool KelPresenceContactGetOnline(const KelPresenceContact *c);
const KelPresenceAddress *KelPresenceContactGetAddress(const KelPresenceContact *c);
const KelVector_KelPresenceNote *KelPresenceContactGetNotes(const KelPresenceContact *c);
const KelString *KelPresenceContactGetTimeStamp(const KelPresenceContact *c);
const KelString *KelPresenceContactGetId(const KelPresenceContact *c);
// False when the text cannot be copied.
KelBool KelPresenceContactSetTimestamp(KelPresenceContact *c, const char *text);
KEL_ELEMENT_TRAITS_ORDERED(KelPresenceContact);
KEL_VECTOR_INSTANCE(KelPresenceContact);

struct KelPresenceStatus {
    KelVector_KelPresenceContact contacts;  // one per tuple
    KelVector_KelPresenceNote notes;        // about the entity as a whole
    KelString entity;                       // the entity's URI as text
    KelAllocator *allocator;
};

// The entity is the URI's text form; null when it cannot be copied.
KelPresenceStatus *KelPresenceStatusConstruct(KelPresenceStatus *s, const KelUri *uri, KelAllocator *allocator);
KelPresenceStatus *KelPresenceStatusConstructDefault(KelPresenceStatus *s, KelAllocator *allocator);
KelPresenceStatus *KelPresenceStatusConstructCopy(KelPresenceStatus *s, const KelPresenceStatus *other);
KelPresenceStatus *KelPresenceStatusAssign(KelPresenceStatus *s, const KelPresenceStatus *other);
void KelPresenceStatusDestruct(KelPresenceStatus *s);
void KelPresenceStatusSwap(KelPresenceStatus *a, KelPresenceStatus *b);
// Contacts, notes and entities equal, and the same allocator.
KelBool KelPresenceStatusEqual(const KelPresenceStatus *a, const KelPresenceStatus *b);
KelBool KelPresenceStatusLess(const KelPresenceStatus *a, const KelPresenceStatus *b);  // always false
// Appends a contact with one note per text (all in lang) and an empty
// timestamp; the status, or null (the status unchanged) when a copy fails.
KelPresenceStatus *KelPresenceStatusAddContact(KelPresenceStatus *s, const char *id, KelBool online,
                                               const char *address, KelUint priority,
                                               const KelVector_KelString *noteTexts, KelInt lang);
// Appends one entity note; the status or null.
KelPresenceStatus *KelPresenceStatusAddNote(KelPresenceStatus *s, const KelString *text, KelInt lang);
KelPresenceStatus *KelPresenceStatusAddNoteCStr(KelPresenceStatus *s, const char *text, KelInt lang);
// Replaces the entity notes with one per text, built aside first; the
// status, or null (the notes unchanged) when a copy fails.
KelPresenceStatus *KelPresenceStatusSetNotes(KelPresenceStatus *s, const KelVector_KelString *texts, KelInt lang);
const KelString *KelPresenceStatusGetEntity(const KelPresenceStatus *s);
const char *KelPresenceStatusGetEntityCStr(const KelPresenceStatus *s);
const KelVector_KelPresenceContact *KelPresenceStatusGetContact(const KelPresenceStatus *s);
KEL_ELEMENT_TRAITS_ORDERED(KelPresenceStatus);
KEL_VECTOR_INSTANCE(KelPresenceStatus);

#endif
