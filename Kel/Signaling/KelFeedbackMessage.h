// KelFeedbackMessage: an RTCP feedback message type with its parameters.
#ifndef KEL_SIGNALING_KELFEEDBACKMESSAGE_H
#define KEL_SIGNALING_KELFEEDBACKMESSAGE_H

#include "Kel/Os/KelAllocator.h"
#include "Kel/Signaling/KelProperty.h"
#include "Kel/Utils/KelString.h"
#include "Kel/Utils/KelTypes.h"
#include "Kel/Utils/KelVector.h"

struct KelFeedbackMessage {
    KelString name;  // the feedback type
    KelVector_KelProperty params;
    KelAllocator *allocator;
};

// No parameters; null when the name cannot be copied.
KelFeedbackMessage *KelFeedbackMessageConstruct(KelFeedbackMessage *f, const char *name, KelAllocator *allocator);
KelFeedbackMessage *KelFeedbackMessageConstructCopy(KelFeedbackMessage *f, const KelFeedbackMessage *other);
KelFeedbackMessage *KelFeedbackMessageAssign(KelFeedbackMessage *f, const KelFeedbackMessage *other);
void KelFeedbackMessageDestruct(KelFeedbackMessage *f);
void KelFeedbackMessageSwap(KelFeedbackMessage *a, KelFeedbackMessage *b);

const char *KelFeedbackMessageGetName(const KelFeedbackMessage *f);
const KelVector_KelProperty *KelFeedbackMessageGetParams(const KelFeedbackMessage *f);
// Replaces the parameters; asserts "f". False when the copy fails.
KelBool KelFeedbackMessageSetParams(KelFeedbackMessage *f, const KelVector_KelProperty *params);

// Feedback messages never compare equal or less: two lists of them are
// equal only when both are empty.
KelBool KelFeedbackMessageEqual(const KelFeedbackMessage *a, const KelFeedbackMessage *b);
KelBool KelFeedbackMessageLess(const KelFeedbackMessage *a, const KelFeedbackMessage *b);

KEL_ELEMENT_TRAITS_ORDERED(KelFeedbackMessage);
KEL_VECTOR_INSTANCE(KelFeedbackMessage);

// Keeps the offered entries whose name some supported entry has (ignoring
// case), with their offered parameters, in their order; removes the rest.
void KelFeedbackMessageCompareAndMerge_(KelVector_KelFeedbackMessage *offered,
                                        const KelVector_KelFeedbackMessage *supported);

#endif
