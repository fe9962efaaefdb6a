// KelSource: one media source an endpoint offers (a camera, a microphone, a
// shared application) with its id, kind, label and properties; the source
// kinds with their texts; and the comparison of a new source list with the
// previous one.
#ifndef KEL_SIGNALING_KELSOURCE_H
#define KEL_SIGNALING_KELSOURCE_H

#include "Kel/Os/KelAllocator.h"
#include "Kel/Signaling/KelProperty.h"
#include "Kel/Utils/KelString.h"
#include "Kel/Utils/KelTypes.h"
#include "Kel/Utils/KelVector.h"

enum KelSourceType : KelUint32 {
    KEL_SOURCETYPE_VIDEO = 0,
    KEL_SOURCETYPE_AUDIO = 1,
    KEL_SOURCETYPE_APPLICATION = 2,
    KEL_SOURCETYPE_TEXT = 3,
    KEL_SOURCETYPE_MESSAGE = 4,
    KEL_SOURCETYPE_MAX = 5,
};

// "video", "audio", "application", "text" or "message"; the caller passes a
// valid type.
const char *KelSourceTypeToStr(KelSourceType type);
// The first of the five texts equal to text ignoring case; false (out left
// alone) when none is.
KelBool KelSourceTypeGetFromCStr(const char *text, KelSourceType *type);

struct KelSource {
    KelUint id;           // the key of equality and order
    KelUint secondaryId;  // meaningful while hasSecondaryId
    KelBool hasSecondaryId;
    KelString name;  // display label
    KelSourceType type;
    KelBool enabled;
    KelVector_KelProperty properties;  // insertion order
    KelString globalId;
    KelAllocator *allocator;
};

// Empty name and global id, no secondary id, disabled, no properties.
KelSource *KelSourceConstruct(KelSource *s, KelSourceType type, KelUint id, KelAllocator *allocator);
KelSource *KelSourceConstructCopy(KelSource *s, const KelSource *other);
KelSource *KelSourceAssign(KelSource *s, const KelSource *other);
void KelSourceDestruct(KelSource *s);
// Exchanges every field, the allocators included.
void KelSourceSwap(KelSource *a, KelSource *b);

// By id only: lists of sources sort and search by id.
KelBool KelSourceEqual(const KelSource *a, const KelSource *b);
KelBool KelSourceLess(const KelSource *a, const KelSource *b);
// Equal ids and the same content: secondary id (when both have one), type,
// enabled, name, global id and the property lists in order.
KelBool KelSourceIdentical(const KelSource *a, const KelSource *b);

KelUint KelSourceGetId(const KelSource *s);
void KelSourceSetId(KelSource *s, KelUint id);
void KelSourceSetSecondaryId(KelSource *s, KelUint id);
KelUint KelSourceGetSecondaryId(const KelSource *s);
KelBool KelSourceHasSecondaryId(const KelSource *s);
const KelString *KelSourceGetName(const KelSource *s);
const char *KelSourceGetNameCStr(const KelSource *s);
KelBool KelSourceSetName(KelSource *s, const KelString *name);
KelBool KelSourceSetNameCStr(KelSource *s, const char *name);
KelSourceType KelSourceGetType(const KelSource *s);
void KelSourceSetType(KelSource *s, KelSourceType type);
// Asserts "s->type < KEL_SOURCETYPE_MAX".
const char *KelSourceGetTypeCStr(const KelSource *s);
KelBool KelSourceIsEnabled(const KelSource *s);
void KelSourceSetMode(KelSource *s, KelBool enabled);
// Copies the properties into *out; false when the copy fails.
KelBool KelSourceGetProperties(const KelSource *s, KelVector_KelProperty *out);
KelBool KelSourceSetProperties(KelSource *s, const KelVector_KelProperty *properties);
// Appends a copy; false (the list unchanged) when storage runs out.
KelBool KelSourceAddProperty(KelSource *s, const KelProperty *p);
const KelString *KelSourceGetGlobalId(const KelSource *s);
// False when the text cannot be copied.
KelBool KelSourceSetGlobalId(KelSource *s, const KelString *globalId);
KelAllocator *KelSourceGetAllocator(const KelSource *s);

KEL_ELEMENT_TRAITS_ORDERED(KelSource);
KEL_VECTOR_INSTANCE(KelSource);

// Splits the difference between newSources and oldSources into sources
// added, changed (in their new form) and removed, appended in ascending id
// order. With oldSources null, added is replaced by a copy of newSources and
// the other two lists are left alone. False when a copy or reservation
// fails; the result lists may then hold part of the result.
KelBool KelSourceUtilParseSourceChanges(const KelVector_KelSource *newSources, const KelVector_KelSource *oldSources,
                                        KelVector_KelSource *added, KelVector_KelSource *changed,
                                        KelVector_KelSource *removed);

#endif
