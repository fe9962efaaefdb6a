#include "Kel/Signaling/KelMedia.h"

#include "Kel/Signaling/KelSignalingInternal.h"
#include "Kel/Utils/KelAlgorithm.h"
#include "Kel/Utils/KelStdCLib.h"

namespace {

void ConstructLists(KelMedia *m, KelAllocator *allocator) {
    KelVectorConstructDefault(&m->bindings, allocator);
    KelVectorConstructDefault(&m->feedbackMessages, allocator);
    KelVectorConstructDefault(&m->properties, allocator);
}

template <typename Pred>
void RemoveIf(KelVector_KelMedia *list, Pred pred) {
    KelMedia *m = list->begin;
    while (m != list->end) {
        m = pred(m) ? KelVectorErase(list, m) : m + 1;
    }
}

KelBool NamedIgnoringCase(const KelMedia *m, const char *name) {
    return KelStrCaseCmp(KelStringGetCStr(&m->codecMimeType), name) == 0;
}

KelBool Contains(const KelVector_KelMedia *list, const KelMedia *m) {
    return KelAlgorithmFind_(list->begin, list->end, m) != list->end;
}

}  // namespace

KelMedia *KelMediaConstruct(KelMedia *m, KelUint payloadType, const char *codec, KelAllocator *allocator) {
    if (KelStringConstructCStr(&m->codecMimeType, codec, allocator) == nullptr) {
        return nullptr;
    }
    m->payloadType = payloadType;
    m->associatedPayloadType = 0;
    m->clockRate = 0;
    m->numberOfChannels = 1;
    ConstructLists(m, allocator);
    m->hasBindings = false;
    m->hasAssociatedPayloadType = false;
    m->allocator = allocator;
    return m;
}

KelMedia *KelMediaConstructUlpFec(KelMedia *m, KelUint payloadType, KelUint clockRate, KelAllocator *allocator) {
    if (KelMediaConstruct(m, payloadType, "ulpfec", allocator) == nullptr) {
        return nullptr;
    }
    m->clockRate = clockRate;
    return m;
}

KelMedia *KelMediaConstructRtx(KelMedia *m, KelUint payloadType, KelUint clockRate, KelUint associatedPayloadType,
                               KelAllocator *allocator) {
    if (KelMediaConstruct(m, payloadType, "rtx", allocator) == nullptr) {
        return nullptr;
    }
    m->clockRate = clockRate;
    KelMediaSetAssociatedPayloadType(m, associatedPayloadType);
    return m;
}

KelMedia *KelMediaConstructMinimalCopy(KelMedia *m, const KelMedia *other) {
    if (KelStringConstructCopy(&m->codecMimeType, &other->codecMimeType) == nullptr) {
        return nullptr;
    }
    m->payloadType = other->payloadType;
    m->associatedPayloadType = other->associatedPayloadType;
    m->clockRate = other->clockRate;
    m->numberOfChannels = other->numberOfChannels;
    ConstructLists(m, other->allocator);
    m->hasBindings = false;
    m->hasAssociatedPayloadType = other->hasAssociatedPayloadType;
    m->allocator = other->allocator;
    return m;
}

KelMedia *KelMediaConstructCopy(KelMedia *m, const KelMedia *other) {
    if (KelMediaConstructMinimalCopy(m, other) == nullptr) {
        return nullptr;
    }
    if (KelMediaAssign(m, other) == nullptr) {
        KelMediaDestruct(m);
        return nullptr;
    }
    return m;
}

KelMedia *KelMediaAssign(KelMedia *m, const KelMedia *other) {
    if (m == other) {
        return m;
    }
    m->payloadType = other->payloadType;
    m->associatedPayloadType = other->associatedPayloadType;
    m->clockRate = other->clockRate;
    m->numberOfChannels = other->numberOfChannels;
    m->hasBindings = other->hasBindings;
    m->hasAssociatedPayloadType = other->hasAssociatedPayloadType;
    if (KelStringAssign(&m->codecMimeType, &other->codecMimeType) == nullptr ||
        KelVectorAssign(&m->bindings, &other->bindings) == nullptr ||
        KelVectorAssign(&m->feedbackMessages, &other->feedbackMessages) == nullptr ||
        KelVectorAssign(&m->properties, &other->properties) == nullptr) {
        return nullptr;
    }
    return m;
}

void KelMediaDestruct(KelMedia *m) {
    KelStringDestruct(&m->codecMimeType);
    KelVectorDestruct(&m->bindings);
    KelVectorDestruct(&m->feedbackMessages);
    KelVectorDestruct(&m->properties);
}

void KelMediaSwap(KelMedia *a, KelMedia *b) { KelSignalingSwapBytes_(a, b); }

KelBool KelMediaEqual(const KelMedia *a, const KelMedia *b) {
    return KelStringEqual(&a->codecMimeType, &b->codecMimeType) && a->clockRate == b->clockRate &&
           a->numberOfChannels == b->numberOfChannels;
}

KelBool KelMediaLess(const KelMedia *a, const KelMedia *b) {
    const KelInt c = KelStringCompare(&a->codecMimeType, &b->codecMimeType);
    if (c != 0) {
        return c < 0;
    }
    return a->clockRate < b->clockRate;
}

KelUint KelMediaHash(const KelMedia *m) {
    return static_cast<KelUint>(KelStringHash(&m->codecMimeType) + m->clockRate + m->numberOfChannels);
}

KelUint KelMediaGetPayloadType(const KelMedia *m) { return m->payloadType; }
void KelMediaSetPayloadType(KelMedia *m, KelUint payloadType) { m->payloadType = payloadType; }
const KelString *KelMediaGetCodecMimeType(const KelMedia *m) { return &m->codecMimeType; }
const char *KelMediaGetCodecMimeTypeCStr(const KelMedia *m) { return KelStringGetCStr(&m->codecMimeType); }

KelBool KelMediaSetCodecMimeType(KelMedia *m, const KelString *codec) {
    return KelStringAssign(&m->codecMimeType, codec) != nullptr;
}

KelBool KelMediaSetCodecMimeTypeCStr(KelMedia *m, const char *codec) {
    return KelStringAssignCStr(&m->codecMimeType, codec) != nullptr;
}

KelUint KelMediaGetClockRate(const KelMedia *m) { return m->clockRate; }
void KelMediaSetClockRate(KelMedia *m, KelUint clockRate) { m->clockRate = clockRate; }
KelUint KelMediaGetNumberOfChannels(const KelMedia *m) { return m->numberOfChannels; }
void KelMediaSetNumberOfChannels(KelMedia *m, KelUint channels) { m->numberOfChannels = channels; }

void KelMediaSetAssociatedPayloadType(KelMedia *m, KelUint payloadType) {
    m->associatedPayloadType = payloadType;
    m->hasAssociatedPayloadType = true;
}

KelUint KelMediaGetAssociatedPayloadType(const KelMedia *m) { return m->associatedPayloadType; }
KelBool KelMediaHasAssociatedPayloadType(const KelMedia *m) { return m->hasAssociatedPayloadType; }

KelBool KelMediaSetBindings(KelMedia *m, const KelVector_KelUint *bindings) {
    if (KelVectorAssign(&m->bindings, bindings) == nullptr) {
        return false;
    }
    m->hasBindings = true;
    return true;
}

KelBool KelMediaAddBinding(KelMedia *m, KelUint binding) {
    if (!KelVectorPushBack(&m->bindings, &binding)) {
        return false;
    }
    m->hasBindings = true;
    return true;
}

void KelMediaClearBinding(KelMedia *m) {
    KelVectorClear(&m->bindings);
    m->hasBindings = false;
}

const KelVector_KelUint *KelMediaGetBindings(const KelMedia *m) { return m->hasBindings ? &m->bindings : nullptr; }

KelBool KelMediaFindBinding(const KelMedia *m, KelUint binding) {
    return m->hasBindings && KelUintVectorIsAMember(&m->bindings, binding);
}

KelVector_KelFeedbackMessage *KelMediaGetFeedbackMessages(KelMedia *m) { return &m->feedbackMessages; }

const KelVector_KelFeedbackMessage *KelMediaGetFeedbackMessagesConst(const KelMedia *m) {
    return &m->feedbackMessages;
}

KelBool KelMediaSetFeedbackMessages(KelMedia *m, const KelVector_KelFeedbackMessage *messages) {
    return KelVectorAssign(&m->feedbackMessages, messages) != nullptr;
}

KelBool KelMediaGetProperties(const KelMedia *m, KelVector_KelProperty *out) {
    return KelVectorAssign(out, &m->properties) != nullptr;
}

KelBool KelMediaSetProperties(KelMedia *m, const KelVector_KelProperty *properties) {
    return KelVectorAssign(&m->properties, properties) != nullptr;
}

KelBool KelMediaAddProperty(KelMedia *m, const KelProperty *p) { return KelVectorPushBack(&m->properties, p); }

KelBool KelMediaIsUlpFec(const KelMedia *m) { return KelStringEqualCStr(&m->codecMimeType, "ulpfec"); }

KelBool KelMediaIsRtx(const KelMedia *m) { return KelStringEqualCStr(&m->codecMimeType, "rtx"); }

KelBool KelMediaVectorFindUlpFec(const KelVector_KelMedia *list, KelMedia *out) {
    for (const KelMedia *m = list->begin; m != list->end; ++m) {
        if (KelMediaIsUlpFec(m)) {
            return out == nullptr || KelMediaConstructCopy(out, m) != nullptr;
        }
    }
    return false;
}

KelBool KelMediaVectorFindRtx(const KelVector_KelMedia *list, KelUint payloadType, KelMedia *out) {
    for (const KelMedia *m = list->begin; m != list->end; ++m) {
        if (KelMediaIsRtx(m) && m->hasAssociatedPayloadType && m->associatedPayloadType == payloadType) {
            return out == nullptr || KelMediaConstructCopy(out, m) != nullptr;
        }
    }
    return false;
}

void KelMediaVectorPruneNonCodecs(KelVector_KelMedia *list) {
    RemoveIf(list, [](const KelMedia *m) { return NamedIgnoringCase(m, "ulpfec") || NamedIgnoringCase(m, "rtx"); });
}

void KelMediaVectorPruneRtx(KelVector_KelMedia *list) {
    RemoveIf(list, [](const KelMedia *m) { return NamedIgnoringCase(m, "rtx"); });
}

void KelMediaVectorDiff(const KelVector_KelMedia *a, const KelVector_KelMedia *b, KelVector_KelMedia *onlyInB,
                        KelVector_KelMedia *onlyInA, KelVector_KelMedia *inBoth) {
    if (onlyInA != nullptr || inBoth != nullptr) {
        for (const KelMedia *m = a->begin; m != a->end; ++m) {
            KelVector_KelMedia *target = Contains(b, m) ? inBoth : onlyInA;
            if (target != nullptr) {
                KelVectorPushBack(target, m);
            }
        }
    }
    if (onlyInB != nullptr) {
        for (const KelMedia *m = b->begin; m != b->end; ++m) {
            if (!Contains(a, m)) {
                KelVectorPushBack(onlyInB, m);
            }
        }
    }
}
