// KelMedia: one payload format: an RTP payload type bound to a codec name,
// clock rate and channel count, with its feedback messages, bindings and
// properties. "ulpfec" (forward error correction) and "rtx" (retransmission
// of another payload type) are built on it. Also the operations on payload
// lists that the call engine uses.
#ifndef KEL_SIGNALING_KELMEDIA_H
#define KEL_SIGNALING_KELMEDIA_H

#include "Kel/Os/KelAllocator.h"
#include "Kel/Signaling/KelFeedbackMessage.h"
#include "Kel/Signaling/KelProperty.h"
#include "Kel/Utils/KelString.h"
#include "Kel/Utils/KelTypes.h"
#include "Kel/Utils/KelUintVector.h"
#include "Kel/Utils/KelVector.h"

struct KelMedia {
    KelUint payloadType;
    KelUint associatedPayloadType;  // "rtx": the retransmitted type, while hasAssociatedPayloadType
    KelString codecMimeType;        // the encoding name
    KelUint clockRate;              // Hz
    KelUint numberOfChannels;
    KelVector_KelUint bindings;  // meaningful while hasBindings
    KelVector_KelFeedbackMessage feedbackMessages;
    KelVector_KelProperty properties;  // format parameters
    KelBool hasBindings;
    KelBool hasAssociatedPayloadType;
    KelAllocator *allocator;
};

// Clock rate 0, one channel, empty lists, no bindings, no associated type.
// Null when the name cannot be copied.
KelMedia *KelMediaConstruct(KelMedia *m, KelUint payloadType, const char *codec, KelAllocator *allocator);
// "ulpfec" with the clock rate.
KelMedia *KelMediaConstructUlpFec(KelMedia *m, KelUint payloadType, KelUint clockRate, KelAllocator *allocator);
// "rtx" retransmitting associatedPayloadType.
KelMedia *KelMediaConstructRtx(KelMedia *m, KelUint payloadType, KelUint clockRate, KelUint associatedPayloadType,
                               KelAllocator *allocator);
KelMedia *KelMediaConstructCopy(KelMedia *m, const KelMedia *other);
// Name, payload type, clock rate, channels and the associated payload type;
// no bindings, feedback messages or properties.
KelMedia *KelMediaConstructMinimalCopy(KelMedia *m, const KelMedia *other);
KelMedia *KelMediaAssign(KelMedia *m, const KelMedia *other);
void KelMediaDestruct(KelMedia *m);
void KelMediaSwap(KelMedia *a, KelMedia *b);

// Same codec name (bytewise), clock rate and channels; the payload type
// takes no part.
KelBool KelMediaEqual(const KelMedia *a, const KelMedia *b);
// By codec name, then by clock rate.
KelBool KelMediaLess(const KelMedia *a, const KelMedia *b);
// Name hash + clock rate + channels, wrapping at 32 bits.
KelUint KelMediaHash(const KelMedia *m);

KelUint KelMediaGetPayloadType(const KelMedia *m);
void KelMediaSetPayloadType(KelMedia *m, KelUint payloadType);
const KelString *KelMediaGetCodecMimeType(const KelMedia *m);
const char *KelMediaGetCodecMimeTypeCStr(const KelMedia *m);
KelBool KelMediaSetCodecMimeType(KelMedia *m, const KelString *codec);
KelBool KelMediaSetCodecMimeTypeCStr(KelMedia *m, const char *codec);
KelUint KelMediaGetClockRate(const KelMedia *m);
void KelMediaSetClockRate(KelMedia *m, KelUint clockRate);
KelUint KelMediaGetNumberOfChannels(const KelMedia *m);
void KelMediaSetNumberOfChannels(KelMedia *m, KelUint channels);
void KelMediaSetAssociatedPayloadType(KelMedia *m, KelUint payloadType);
KelUint KelMediaGetAssociatedPayloadType(const KelMedia *m);
KelBool KelMediaHasAssociatedPayloadType(const KelMedia *m);

// Bindings. Set replaces the list and marks it set; Add appends (duplicates
// allowed) and marks it set, false when storage runs out; Clear empties and
// unmarks it; Get is null while unset; Find is false while unset.
KelBool KelMediaSetBindings(KelMedia *m, const KelVector_KelUint *bindings);
KelBool KelMediaAddBinding(KelMedia *m, KelUint binding);
void KelMediaClearBinding(KelMedia *m);
const KelVector_KelUint *KelMediaGetBindings(const KelMedia *m);
KelBool KelMediaFindBinding(const KelMedia *m, KelUint binding);

KelVector_KelFeedbackMessage *KelMediaGetFeedbackMessages(KelMedia *m);
const KelVector_KelFeedbackMessage *KelMediaGetFeedbackMessagesConst(const KelMedia *m);
KelBool KelMediaSetFeedbackMessages(KelMedia *m, const KelVector_KelFeedbackMessage *messages);
// Copies the properties into *out; false when the copy fails.
KelBool KelMediaGetProperties(const KelMedia *m, KelVector_KelProperty *out);
KelBool KelMediaSetProperties(KelMedia *m, const KelVector_KelProperty *properties);
// Appends a copy; false (the list unchanged) when storage runs out.
KelBool KelMediaAddProperty(KelMedia *m, const KelProperty *p);

// The name is exactly "ulpfec" / "rtx", case included.
KelBool KelMediaIsUlpFec(const KelMedia *m);
KelBool KelMediaIsRtx(const KelMedia *m);

KEL_ELEMENT_TRAITS_ORDERED(KelMedia);
KEL_VECTOR_INSTANCE(KelMedia);

// The first entry named exactly "ulpfec". With out given (raw storage), a
// copy is constructed there for the caller to destroy; out is left
// unconstructed when nothing matches (or the copy fails, which reports false).
KelBool KelMediaVectorFindUlpFec(const KelVector_KelMedia *list, KelMedia *out);
// The first entry named exactly "rtx" whose associated payload type is set
// and equals payloadType; out as above.
KelBool KelMediaVectorFindRtx(const KelVector_KelMedia *list, KelUint payloadType, KelMedia *out);
// Removes every "ulpfec" and "rtx" entry (ignoring case), keeping the order.
void KelMediaVectorPruneNonCodecs(KelVector_KelMedia *list);
// Removes every "rtx" entry (ignoring case).
void KelMediaVectorPruneRtx(KelVector_KelMedia *list);
// Appends, as copies in list order, A's entries with no equal in B to
// onlyInA, A's entries with an equal in B to inBoth, and B's entries with no
// equal in A to onlyInB (KelMediaEqual). Any output may be null; an entry
// whose copy fails is skipped.
void KelMediaVectorDiff(const KelVector_KelMedia *a, const KelVector_KelMedia *b, KelVector_KelMedia *onlyInB,
                        KelVector_KelMedia *onlyInA, KelVector_KelMedia *inBoth);

#endif
