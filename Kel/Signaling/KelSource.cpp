#include "Kel/Signaling/KelSource.h"

#include <algorithm>

#include "Kel/Signaling/KelSignalingInternal.h"
#include "Kel/Utils/KelAlgorithm.h"
#include "Kel/Utils/KelMisc.h"
#include "Kel/Utils/KelStdCLib.h"

namespace {

constexpr const char *sourceTypeStr[KEL_SOURCETYPE_MAX] = {"video", "audio", "application", "text", "message"};

}  // namespace

const char *KelSourceTypeToStr(KelSourceType type) {
    return static_cast<KelUint>(type) < KEL_SOURCETYPE_MAX ? sourceTypeStr[type] : "ERROR!";
}

KelBool KelSourceTypeGetFromCStr(const char *text, KelSourceType *type) {
    for (KelUint i = 0; i < KEL_SOURCETYPE_MAX; ++i) {
        if (KelStrCaseCmp(text, sourceTypeStr[i]) == 0) {
            *type = static_cast<KelSourceType>(i);
            return true;
        }
    }
    return false;
}

KelSource *KelSourceConstruct(KelSource *s, KelSourceType type, KelUint id, KelAllocator *allocator) {
    s->id = id;
    s->secondaryId = 0;
    s->hasSecondaryId = false;
    KelStringConstructDefault(&s->name, allocator);
    s->type = type;
    s->enabled = false;
    KelVectorConstructDefault(&s->properties, allocator);
    KelStringConstructDefault(&s->globalId, allocator);
    s->allocator = allocator;
    return s;
}

KelSource *KelSourceConstructCopy(KelSource *s, const KelSource *other) {
    KelSourceConstruct(s, other->type, other->id, other->allocator);
    if (KelSourceAssign(s, other) == nullptr) {
        KelSourceDestruct(s);
        return nullptr;
    }
    return s;
}

KelSource *KelSourceAssign(KelSource *s, const KelSource *other) {
    if (s == other) {
        return s;
    }
    s->id = other->id;
    s->secondaryId = other->secondaryId;
    s->hasSecondaryId = other->hasSecondaryId;
    s->type = other->type;
    s->enabled = other->enabled;
    if (KelStringAssign(&s->name, &other->name) == nullptr ||
        KelVectorAssign(&s->properties, &other->properties) == nullptr ||
        KelStringAssign(&s->globalId, &other->globalId) == nullptr) {
        return nullptr;
    }
    return s;
}

void KelSourceDestruct(KelSource *s) {
    KelStringDestruct(&s->name);
    KelVectorDestruct(&s->properties);
    KelStringDestruct(&s->globalId);
}

void KelSourceSwap(KelSource *a, KelSource *b) { KelSignalingSwapBytes_(a, b); }

KelBool KelSourceEqual(const KelSource *a, const KelSource *b) { return a->id == b->id; }

KelBool KelSourceLess(const KelSource *a, const KelSource *b) { return a->id < b->id; }

KelBool KelSourceIdentical(const KelSource *a, const KelSource *b) {
    if (a->id != b->id || a->hasSecondaryId != b->hasSecondaryId) {
        return false;
    }
    if (a->hasSecondaryId && a->secondaryId != b->secondaryId) {
        return false;
    }
    return a->type == b->type && a->enabled == b->enabled && KelStringEqual(&a->name, &b->name) &&
           KelStringEqual(&a->globalId, &b->globalId) && KelVectorEqual(&a->properties, &b->properties);
}

KelUint KelSourceGetId(const KelSource *s) { return s->id; }
void KelSourceSetId(KelSource *s, KelUint id) { s->id = id; }

void KelSourceSetSecondaryId(KelSource *s, KelUint id) {
    s->secondaryId = id;
    s->hasSecondaryId = true;
}

KelUint KelSourceGetSecondaryId(const KelSource *s) { return s->secondaryId; }
KelBool KelSourceHasSecondaryId(const KelSource *s) { return s->hasSecondaryId; }
const KelString *KelSourceGetName(const KelSource *s) { return &s->name; }
const char *KelSourceGetNameCStr(const KelSource *s) { return KelStringGetCStr(&s->name); }
KelBool KelSourceSetName(KelSource *s, const KelString *name) { return KelStringAssign(&s->name, name) != nullptr; }
KelBool KelSourceSetNameCStr(KelSource *s, const char *name) { return KelStringAssignCStr(&s->name, name) != nullptr; }
KelSourceType KelSourceGetType(const KelSource *s) { return s->type; }
void KelSourceSetType(KelSource *s, KelSourceType type) { s->type = type; }

const char *KelSourceGetTypeCStr(const KelSource *s) {
    KEL_ASSERT(s->type < KEL_SOURCETYPE_MAX);
    return sourceTypeStr[s->type];
}

KelBool KelSourceIsEnabled(const KelSource *s) { return s->enabled; }
void KelSourceSetMode(KelSource *s, KelBool enabled) { s->enabled = enabled; }

KelBool KelSourceGetProperties(const KelSource *s, KelVector_KelProperty *out) {
    return KelVectorAssign(out, &s->properties) != nullptr;
}

KelBool KelSourceSetProperties(KelSource *s, const KelVector_KelProperty *properties) {
    return KelVectorAssign(&s->properties, properties) != nullptr;
}

KelBool KelSourceAddProperty(KelSource *s, const KelProperty *p) { return KelVectorPushBack(&s->properties, p); }

const KelString *KelSourceGetGlobalId(const KelSource *s) { return &s->globalId; }

KelBool KelSourceSetGlobalId(KelSource *s, const KelString *globalId) {
    return KelStringAssign(&s->globalId, globalId) != nullptr;
}

KelAllocator *KelSourceGetAllocator(const KelSource *s) { return s->allocator; }

KelBool KelSourceUtilParseSourceChanges(const KelVector_KelSource *newSources, const KelVector_KelSource *oldSources,
                                        KelVector_KelSource *added, KelVector_KelSource *changed,
                                        KelVector_KelSource *removed) {
    if (oldSources == nullptr) {
        return KelVectorAssign(added, newSources) != nullptr;
    }
    KelVector_KelSource n;
    KelVector_KelSource o;
    KelVectorConstructDefault(&n, KelVectorGetAllocator(newSources));
    KelVectorConstructDefault(&o, KelVectorGetAllocator(oldSources));
    KelBool ok = KelVectorAssign(&n, newSources) != nullptr && KelVectorAssign(&o, oldSources) != nullptr;
    if (ok) {
        KelAlgorithmSortComp_<KelSourceLess>(n.begin, n.end);
        KelAlgorithmSortComp_<KelSourceLess>(o.begin, o.end);
        const KelSizeT nc = KelVectorSize(&n);
        const KelSizeT oc = KelVectorSize(&o);
        ok = KelVectorReserve(added, KelVectorSize(added) + nc) &&
             KelVectorReserve(changed, KelVectorSize(changed) + std::max(nc, oc)) &&
             KelVectorReserve(removed, KelVectorSize(removed) + oc);
    }
    const KelSource *ni = n.begin;
    const KelSource *oi = o.begin;
    while (ok && ni != n.end && oi != o.end) {
        if (ni->id < oi->id) {
            ok = KelVectorPushBack(added, ni++);
        } else if (ni->id == oi->id) {
            if (!KelSourceIdentical(ni, oi)) {
                ok = KelVectorPushBack(changed, ni);
            }
            ++ni;
            ++oi;
        } else {
            ok = KelVectorPushBack(removed, oi++);
        }
    }
    for (; ok && ni != n.end; ++ni) {
        ok = KelVectorPushBack(added, ni);
    }
    for (; ok && oi != o.end; ++oi) {
        ok = KelVectorPushBack(removed, oi);
    }
    KelVectorDestruct(&n);
    KelVectorDestruct(&o);
    return ok;
}
