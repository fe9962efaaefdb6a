#include "Kel/Signaling/KelExtensionHeader.h"

#include "Kel/Signaling/KelSignalingInternal.h"
#include "Kel/Utils/KelStdCLib.h"

KelExtensionHeader *KelExtensionHeaderConstruct(KelExtensionHeader *h, const char *uri, KelInt id,
                                                KelAllocator *allocator) {
    if (KelStringConstructCStr(&h->uri, uri, allocator) == nullptr) {
        return nullptr;
    }
    h->id = id;
    h->direction = KEL_EXTENSIONHEADER_INACTIVE;
    return h;
}

KelExtensionHeader *KelExtensionHeaderConstructCopy(KelExtensionHeader *h, const KelExtensionHeader *other) {
    if (KelStringConstructCopy(&h->uri, &other->uri) == nullptr) {
        return nullptr;
    }
    h->id = other->id;
    h->direction = other->direction;
    return h;
}

KelExtensionHeader *KelExtensionHeaderAssign(KelExtensionHeader *h, const KelExtensionHeader *other) {
    if (KelStringAssign(&h->uri, &other->uri) == nullptr) {
        return nullptr;
    }
    h->id = other->id;
    h->direction = other->direction;
    return h;
}

void KelExtensionHeaderDestruct(KelExtensionHeader *h) { KelStringDestruct(&h->uri); }

void KelExtensionHeaderSwap(KelExtensionHeader *a, KelExtensionHeader *b) { KelSignalingSwapBytes_(a, b); }

const KelString *KelExtensionHeaderGetUri(const KelExtensionHeader *h) { return &h->uri; }
const char *KelExtensionHeaderGetUriCStr(const KelExtensionHeader *h) { return KelStringGetCStr(&h->uri); }
KelInt KelExtensionHeaderGetId(const KelExtensionHeader *h) { return h->id; }
KelInt KelExtensionHeaderGetDirection(const KelExtensionHeader *h) { return h->direction; }

KelBool KelExtensionHeaderSetDirection(KelExtensionHeader *h, KelInt direction) {
    h->direction = direction;
    return true;
}

KelBool KelExtensionHeaderEqual(const KelExtensionHeader *, const KelExtensionHeader *) { return false; }

KelBool KelExtensionHeaderLess(const KelExtensionHeader *, const KelExtensionHeader *) { return false; }

void KelExtensionHeaderCompareAndMerge_(KelVector_KelExtensionHeader *offered,
                                        const KelVector_KelExtensionHeader *supported) {
    KelExtensionHeader *h = offered->begin;
    while (h != offered->end) {
        KelBool found = false;
        for (const KelExtensionHeader *s = supported->begin; s != supported->end && !found; ++s) {
            found = KelStrCaseCmp(KelStringGetCStr(&h->uri), KelStringGetCStr(&s->uri)) == 0;
        }
        if (!found) {
            h = KelVectorErase(offered, h);
            continue;
        }
        if (h->direction == KEL_EXTENSIONHEADER_SENDONLY) {
            h->direction = KEL_EXTENSIONHEADER_RECVONLY;
        } else if (h->direction == KEL_EXTENSIONHEADER_RECVONLY) {
            h->direction = KEL_EXTENSIONHEADER_SENDONLY;
        }
        ++h;
    }
}
