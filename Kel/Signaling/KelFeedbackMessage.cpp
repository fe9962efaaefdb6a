#include "Kel/Signaling/KelFeedbackMessage.h"

#include "Kel/Signaling/KelSignalingInternal.h"
#include "Kel/Utils/KelStdCLib.h"

KelFeedbackMessage *KelFeedbackMessageConstruct(KelFeedbackMessage *f, const char *name, KelAllocator *allocator) {
    f->allocator = allocator;
    if (KelStringConstructCStr(&f->name, name, allocator) == nullptr) {
        return nullptr;
    }
    KelVectorConstructDefault(&f->params, allocator);
    return f;
}

KelFeedbackMessage *KelFeedbackMessageConstructCopy(KelFeedbackMessage *f, const KelFeedbackMessage *other) {
    f->allocator = other->allocator;
    if (KelStringConstructCopy(&f->name, &other->name) == nullptr) {
        return nullptr;
    }
    if (KelVectorConstructCopy(&f->params, &other->params) == nullptr) {
        KelStringDestruct(&f->name);
        return nullptr;
    }
    return f;
}

KelFeedbackMessage *KelFeedbackMessageAssign(KelFeedbackMessage *f, const KelFeedbackMessage *other) {
    if (KelStringAssign(&f->name, &other->name) == nullptr || KelVectorAssign(&f->params, &other->params) == nullptr) {
        return nullptr;
    }
    return f;
}

void KelFeedbackMessageDestruct(KelFeedbackMessage *f) {
    KelVectorDestruct(&f->params);
    KelStringDestruct(&f->name);
}

void KelFeedbackMessageSwap(KelFeedbackMessage *a, KelFeedbackMessage *b) { KelSignalingSwapBytes_(a, b); }

const char *KelFeedbackMessageGetName(const KelFeedbackMessage *f) { return KelStringGetCStr(&f->name); }

const KelVector_KelProperty *KelFeedbackMessageGetParams(const KelFeedbackMessage *f) { return &f->params; }

KelBool KelFeedbackMessageSetParams(KelFeedbackMessage *f, const KelVector_KelProperty *params) {
    KEL_ASSERT(f);
    return KelVectorAssign(&f->params, params) != nullptr;
}

KelBool KelFeedbackMessageEqual(const KelFeedbackMessage *, const KelFeedbackMessage *) { return false; }

KelBool KelFeedbackMessageLess(const KelFeedbackMessage *, const KelFeedbackMessage *) { return false; }

void KelFeedbackMessageCompareAndMerge_(KelVector_KelFeedbackMessage *offered,
                                        const KelVector_KelFeedbackMessage *supported) {
    KelFeedbackMessage *f = offered->begin;
    while (f != offered->end) {
        KelBool found = false;
        for (const KelFeedbackMessage *s = supported->begin; s != supported->end && !found; ++s) {
            found = KelStrCaseCmp(KelStringGetCStr(&f->name), KelStringGetCStr(&s->name)) == 0;
        }
        f = found ? f + 1 : KelVectorErase(offered, f);
    }
}
