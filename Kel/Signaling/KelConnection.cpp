#include "Kel/Signaling/KelConnection.h"

#include "Kel/Signaling/KelSignalingInternal.h"

namespace {

// The SRTP record of c made a copy of srtp (or dropped for null).
KelBool AssignSrtp(KelConnection *c, const KelSrtp *srtp) {
    if (srtp == nullptr) {
        if (c->srtp != nullptr) {
            KelSrtpDestruct(c->srtp);
            KelAllocatorDeallocate(c->allocator, c->srtp, sizeof(KelSrtp));
            c->srtp = nullptr;
        }
        return true;
    }
    if (c->srtp != nullptr) {
        return KelSrtpAssign(c->srtp, srtp) != nullptr;
    }
    KelSrtp *s = static_cast<KelSrtp *>(KelAllocatorAllocateArray_(c->allocator, 1, sizeof(KelSrtp)));
    if (s == nullptr) {
        return false;
    }
    if (KelSrtpConstructCopy(s, srtp) == nullptr) {
        KelAllocatorDeallocate(c->allocator, s, sizeof(KelSrtp));
        return false;
    }
    c->srtp = s;
    return true;
}

KelBool SetText(KelString *s, KelBool *has, const char *text) {
    if (KelStringAssignCStr(s, text) == nullptr) {
        return false;
    }
    *has = true;
    return true;
}

}  // namespace

KelProfile KelProfileFromRtcpSessionProfile(KelInt profile) {
    return profile == KEL_PROFILE_AVPF ? KEL_PROFILE_AVPF : KEL_PROFILE_AVP;
}

KelInt KelProfileToRtcpSessionProfile(KelInt profile) { return profile == KEL_PROFILE_AVPF ? 2 : 1; }

KelConnection *KelConnectionConstruct(KelConnection *c, KelInt id, KelSourceType sourceType, KelProfile profile,
                                      KelAllocator *allocator) {
    KEL_ASSERT(c);
    c->id = id;
    c->sourceType = sourceType;
    KelStringConstructDefault(&c->username, allocator);
    KelStringConstructDefault(&c->password, allocator);
    c->lite = false;
    c->profile = profile;
    KelVectorConstructDefault(&c->components, allocator);
    KelVectorConstructDefault(&c->media, allocator);
    KelVectorConstructDefault(&c->feedbackMessages, allocator);
    KelVectorConstructDefault(&c->extensionHeaders, allocator);
    c->srtp = nullptr;
    c->useOldAbaFeedback = false;
    c->usingExtensionHeaders = true;
    c->hasExtensionHeaders = false;
    c->hasFeedbackMessages = false;
    c->hasMedia = false;
    c->hasUsername = false;
    c->hasPassword = false;
    c->allocator = allocator;
    return c;
}

KelConnection *KelConnectionConstructCopy(KelConnection *c, const KelConnection *other) {
    KelConnectionConstruct(c, other->id, other->sourceType, other->profile, other->allocator);
    if (KelConnectionAssign(c, other) == nullptr) {
        KelConnectionDestruct(c);
        return nullptr;
    }
    return c;
}

KelConnection *KelConnectionAssign(KelConnection *c, const KelConnection *other) {
    KEL_ASSERT(c);
    if (c == other) {
        return c;
    }
    if (c->allocator != other->allocator) {
        // The owned SRTP record goes back to the allocator it came from first.
        AssignSrtp(c, nullptr);
        c->allocator = other->allocator;
    }
    c->id = other->id;
    c->sourceType = other->sourceType;
    c->lite = other->lite;
    c->profile = other->profile;
    c->useOldAbaFeedback = other->useOldAbaFeedback;
    c->usingExtensionHeaders = other->usingExtensionHeaders;
    c->hasExtensionHeaders = other->hasExtensionHeaders;
    c->hasFeedbackMessages = other->hasFeedbackMessages;
    c->hasMedia = other->hasMedia;
    c->hasUsername = other->hasUsername;
    c->hasPassword = other->hasPassword;
    if (KelStringAssign(&c->username, &other->username) == nullptr ||
        KelStringAssign(&c->password, &other->password) == nullptr ||
        KelVectorAssign(&c->components, &other->components) == nullptr ||
        KelVectorAssign(&c->media, &other->media) == nullptr ||
        KelVectorAssign(&c->feedbackMessages, &other->feedbackMessages) == nullptr ||
        KelVectorAssign(&c->extensionHeaders, &other->extensionHeaders) == nullptr || !AssignSrtp(c, other->srtp)) {
        return nullptr;
    }
    return c;
}

void KelConnectionDestruct(KelConnection *c) {
    KEL_ASSERT(c);
    AssignSrtp(c, nullptr);
    KelVectorDestruct(&c->extensionHeaders);
    KelVectorDestruct(&c->feedbackMessages);
    KelVectorDestruct(&c->media);
    KelVectorDestruct(&c->components);
    KelStringDestruct(&c->password);
    KelStringDestruct(&c->username);
}

void KelConnectionSwap(KelConnection *a, KelConnection *b) { KelSignalingSwapBytes_(a, b); }

KelBool KelConnectionEqual(const KelConnection *a, const KelConnection *b) {
    return a->id == b->id && a->lite == b->lite && a->sourceType == b->sourceType && a->profile == b->profile &&
           a->hasUsername == b->hasUsername && a->hasPassword == b->hasPassword && a->hasMedia == b->hasMedia &&
           a->hasFeedbackMessages == b->hasFeedbackMessages && a->hasExtensionHeaders == b->hasExtensionHeaders &&
           a->usingExtensionHeaders == b->usingExtensionHeaders && a->useOldAbaFeedback == b->useOldAbaFeedback &&
           KelStringEqual(&a->username, &b->username) && KelStringEqual(&a->password, &b->password) &&
           KelVectorEqual(&a->extensionHeaders, &b->extensionHeaders) &&
           KelVectorEqual(&a->feedbackMessages, &b->feedbackMessages) && KelVectorEqual(&a->media, &b->media) &&
           KelVectorEqual(&a->components, &b->components);
}

KelBool KelConnectionLess(const KelConnection *, const KelConnection *) { return false; }

KelInt KelConnectionGetId(const KelConnection *c) {
    KEL_ASSERT(c);
    return c->id;
}

void KelConnectionSetId(KelConnection *c, KelInt id) {
    KEL_ASSERT(c);
    c->id = id;
}

KelSourceType KelConnectionGetSourceType(const KelConnection *c) {
    KEL_ASSERT(c);
    return c->sourceType;
}

const char *KelConnectionGetSourceTypeCStr(const KelConnection *c) {
    KEL_ASSERT(c);
    return KelSourceTypeToStr(c->sourceType);
}

KelProfile KelConnectionGetProfile(const KelConnection *c) {
    KEL_ASSERT(c);
    return c->profile;
}

KelBool KelConnectionGetLite(const KelConnection *c) {
    KEL_ASSERT(c);
    return c->lite;
}

void KelConnectionSetLite(KelConnection *c, KelBool lite) {
    KEL_ASSERT(c);
    c->lite = lite;
}

const char *KelConnectionGetUsername(const KelConnection *c) {
    KEL_ASSERT(c);
    return c->hasUsername ? KelStringGetCStr(&c->username) : nullptr;
}

const char *KelConnectionGetPassword(const KelConnection *c) {
    KEL_ASSERT(c);
    return c->hasPassword ? KelStringGetCStr(&c->password) : nullptr;
}

KelBool KelConnectionSetUsername(KelConnection *c, const char *username) {
    KEL_ASSERT(c);
    return SetText(&c->username, &c->hasUsername, username);
}

KelBool KelConnectionSetPassword(KelConnection *c, const char *password) {
    KEL_ASSERT(c);
    return SetText(&c->password, &c->hasPassword, password);
}

const KelVector_KelComponent *KelConnectionGetComponentList(const KelConnection *c) {
    KEL_ASSERT(c);
    return &c->components;
}

KelBool KelConnectionSetComponentList(KelConnection *c, const KelVector_KelComponent *components) {
    KEL_ASSERT(c);
    return KelVectorAssign(&c->components, components) != nullptr;
}

KelBool KelConnectionAddComponent(KelConnection *c, const KelComponent *component) {
    KEL_ASSERT(c);
    return KelVectorPushBack(&c->components, component);
}

void KelConnectionClearComponents(KelConnection *c) {
    KEL_ASSERT(c);
    KelVectorClear(&c->components);
}

const KelComponent *KelConnectionGetComponentByType(const KelConnection *c, KelInt type) {
    KEL_ASSERT(c);
    for (const KelComponent *k = c->components.begin; k != c->components.end; ++k) {
        if (k->type == type) {
            return k;
        }
    }
    return nullptr;
}

KelBool KelConnectionSetMedia(KelConnection *c, const KelVector_KelMedia *media) {
    KEL_ASSERT(c);
    if (KelVectorAssign(&c->media, media) == nullptr) {
        return false;
    }
    c->hasMedia = true;
    return true;
}

KelBool KelConnectionSetFeedbackMessages(KelConnection *c, const KelVector_KelFeedbackMessage *messages) {
    KEL_ASSERT(c);
    if (KelVectorAssign(&c->feedbackMessages, messages) == nullptr) {
        return false;
    }
    c->hasFeedbackMessages = true;
    return true;
}

KelBool KelConnectionSetExtensionHeaders(KelConnection *c, const KelVector_KelExtensionHeader *headers) {
    KEL_ASSERT(c);
    if (KelVectorAssign(&c->extensionHeaders, headers) == nullptr) {
        return false;
    }
    c->hasExtensionHeaders = true;
    return true;
}

KelVector_KelMedia *KelConnectionGetMedia(KelConnection *c) {
    KEL_ASSERT(c);
    return c->hasMedia ? &c->media : nullptr;
}

const KelVector_KelMedia *KelConnectionGetMediaConst(const KelConnection *c) {
    KEL_ASSERT(c);
    return c->hasMedia ? &c->media : nullptr;
}

const KelVector_KelFeedbackMessage *KelConnectionGetFeedbackMessages(const KelConnection *c) {
    KEL_ASSERT(c);
    return c->hasFeedbackMessages ? &c->feedbackMessages : nullptr;
}

const KelVector_KelExtensionHeader *KelConnectionGetExtensionHeaders(const KelConnection *c) {
    KEL_ASSERT(c);
    return c->hasExtensionHeaders ? &c->extensionHeaders : nullptr;
}

void KelConnectionUseExtensionHeaders(KelConnection *c) {
    KEL_ASSERT(c);
    c->usingExtensionHeaders = true;
}

void KelConnectionDontUseExtensionHeaders(KelConnection *c) {
    KEL_ASSERT(c);
    c->usingExtensionHeaders = false;
}

KelBool KelConnectionIsUsingExtensionHeaders(const KelConnection *c) {
    KEL_ASSERT(c);
    return c->usingExtensionHeaders;
}

void KelConnectionUseOldAbaFeedback(KelConnection *c) {
    KEL_ASSERT(c);
    c->useOldAbaFeedback = true;
}

KelBool KelConnectionGetUseOldAbaFeedback(const KelConnection *c) {
    KEL_ASSERT(c);
    return c->useOldAbaFeedback;
}

const KelSrtp *KelConnectionSetSrtp(KelConnection *c, const KelSrtp *srtp) {
    KEL_ASSERT(c);
    return srtp != nullptr && AssignSrtp(c, srtp) ? srtp : nullptr;
}

const KelSrtp *KelConnectionGetSrtp(const KelConnection *c) {
    KEL_ASSERT(c);
    return c->srtp;
}

KelAllocator *KelConnectionGetAllocator(const KelConnection *c) {
    KEL_ASSERT(c);
    return c->allocator;
}
