/*
 * Builds the lists of RTP header extensions and RTCP feedback that a connection description
 * carries, and narrows them against a peer's. The Get functions are the single source of what is
 * supported: they append to a list the caller has constructed. The Add functions put those entries
 * into a local description, while the FromRemote functions start from a copy of the peer's list
 * and merge the supported one into it. Most temporary lists live on the stack and are destructed
 * by the function that constructed them.
 */
#include "Kel/MediaPayload/KelConnectionCapabilities.h"

#include <strings.h>

#include <cstring>

#include "Kel/MediaPayload/KelEnergyExtensionHeader.h"
#include "Kel/MediaPayload/KelSessionSequenceExtensionHeader.h"
#include "Kel/MediaPayload/KelTfrcExtensionHeader.h"

namespace {

// A null codec counts as not H.264. Case is ignored but the whole string must match, so "h264"
// passes and "H264-foo" does not.
bool IsH264(const char *codec) {
    return codec && (strcasecmp(codec, "H264-SVC") == 0 || strcasecmp(codec, "H264") == 0 ||
                     strcasecmp(codec, "H264-SVC-Draft02") == 0);
}

// The header is built with the list's own allocator. It is destructed whether or not the push
// succeeded, so the result is held in ok first.
bool AppendHeader(KelVector_KelExtensionHeader *list, const char *uri, KelInt id) {
    KelExtensionHeader h;
    if (!KelExtensionHeaderConstruct(&h, uri, id, KelVectorGetAllocator(list))) {
        return false;
    }
    KelExtensionHeaderSetDirection(&h, KEL_EXTENSIONHEADER_SENDRECV);
    const bool ok = KelVectorPushBack(list, &h);
    KelExtensionHeaderDestruct(&h);
    return ok;
}

// A null app gives a message without parameters, as for "nack". Otherwise the message gets one
// "app" property.
bool AppendMessage(KelVector_KelFeedbackMessage *list, const char *name, const char *app) {
    KelAllocator *allocator = KelVectorGetAllocator(list);
    KelFeedbackMessage m;
    if (!KelFeedbackMessageConstruct(&m, name, allocator)) {
        return false;
    }
    bool ok = true;
    if (app) {
        KelVector_KelProperty params;
        KelVectorConstructDefault(&params, allocator);
        KelProperty p;
        ok = KelPropertyConstructCStr(&p, "app", app, allocator) != nullptr;
        // The property is destructed only if its construction succeeded; the params vector exists
        // either way and is always destructed.
        if (ok) {
            ok = KelVectorPushBack(&params, &p) && KelFeedbackMessageSetParams(&m, &params);
            KelPropertyDestruct(&p);
        }
        KelVectorDestruct(&params);
    }
    // A message whose parameters could not be set is not pushed, so the list never gains a
    // half-built entry from here.
    ok = ok && KelVectorPushBack(list, &m);
    KelFeedbackMessageDestruct(&m);
    return ok;
}

}  // namespace

// The && chain stops at the first failure, and entries appended before it stay in the caller's
// list. For a non-audio source the last test is true without appending: video gets ids 6 and 7,
// audio gets 6, 7 and 8.
KelBool KelConnectionLevelTalvoExtensionHeadersGet(KelSourceType sourceType, KelVector_KelExtensionHeader *list) {
    return AppendHeader(list, KelTfrcExtensionHeaderGetUri(), KEL_TALVO_TFRC_EXTENSION_ID) &&
           AppendHeader(list, KelSessionSequenceExtensionHeaderGetUri(), KEL_TALVO_SESSION_SEQUENCE_EXTENSION_ID) &&
           (sourceType != KEL_SOURCETYPE_AUDIO ||
            AppendHeader(list, KelEnergyExtensionHeaderGetUri(), KEL_TALVO_ENERGY_EXTENSION_ID));
}

// Any other profile is a success that appends nothing, so a true result does not mean the list has
// entries.
KelBool KelConnectionLevelTalvoFeedbackMessagesGet(KelProfile profile, KelVector_KelFeedbackMessage *list) {
    if (profile != KEL_PROFILE_AVPF) {
        return true;
    }
    return AppendMessage(list, "abafb", kelTalvoFeedbackApp) && AppendMessage(list, "albr", kelTalvoFeedbackApp);
}

KelBool KelMediaLevelTalvoFeedbackMessagesGet(const char *codecName, KelVector_KelFeedbackMessage *list) {
    if (!IsH264(codecName)) {
        return true;
    }
    // "ccm fir" is passed as one name, space included, not as a name with a parameter.
    return AppendMessage(list, "nack", nullptr) && AppendMessage(list, "ccm fir", nullptr);
}

KelBool KelConnectionAddTalvoExtensionHeaders(KelConnection *c, KelAllocator *allocator) {
    if (!KelConnectionIsUsingExtensionHeaders(c)) {
        return true;
    }
    KelVector_KelExtensionHeader list;
    KelVectorConstructDefault(&list, allocator);
    const bool ok = KelConnectionLevelTalvoExtensionHeadersGet(KelConnectionGetSourceType(c), &list) &&
                    KelConnectionSetExtensionHeaders(c, &list);
    KelVectorDestruct(&list);
    return ok;
}

KelBool KelConnectionAddTalvoFeedbackMessages(KelConnection *c, KelAllocator *allocator) {
    if (KelConnectionGetProfile(c) != KEL_PROFILE_AVPF) {
        return true;
    }
    KelVector_KelFeedbackMessage list;
    KelVectorConstructDefault(&list, allocator);
    bool ok = KelConnectionLevelTalvoFeedbackMessagesGet(KEL_PROFILE_AVPF, &list) &&
              KelConnectionSetFeedbackMessages(c, &list);
    KelVectorDestruct(&list);
    KelVector_KelMedia *media = KelConnectionGetMedia(c);
    // Past this point only video media is handled. For other sources, or with no media list, the
    // connection-level result is the final one.
    if (!ok || KelConnectionGetSourceType(c) != KEL_SOURCETYPE_VIDEO || !media) {
        return ok;
    }
    // Work on a copy, so a failure leaves the media list as it was.
    KelVector_KelMedia copy;
    if (!KelVectorConstructCopy(&copy, media)) {
        return false;
    }
    // The loop ends at the first failure, and ok then also keeps the partly edited copy from being
    // set below.
    for (KelSizeT i = 0; ok && i < KelVectorSize(&copy); ++i) {
        KelMedia *m = KelVectorAt(&copy, i);
        if (!IsH264(KelMediaGetCodecMimeTypeCStr(m))) {
            continue;
        }
        KelVector_KelFeedbackMessage messages;
        KelVectorConstructDefault(&messages, allocator);
        ok = KelMediaLevelTalvoFeedbackMessagesGet(KelMediaGetCodecMimeTypeCStr(m), &messages) &&
             KelMediaSetFeedbackMessages(m, &messages);
        KelVectorDestruct(&messages);
    }
    ok = ok && KelConnectionSetMedia(c, &copy);
    KelVectorDestruct(&copy);
    return ok;
}

KelUint32 KelConnectionGetAbaFeedbackType(const KelConnection *peer) {
    const KelVector_KelFeedbackMessage *list = KelConnectionGetFeedbackMessages(peer);
    if (!list) {
        return KEL_ABA_FEEDBACK_ABAFB;
    }
    // List order decides, not a preference between the two: "nack", "albr", "abafb" gives
    // KEL_ABA_FEEDBACK_ALBR, because the second entry returns first. KEL_ABA_FEEDBACK_OLD is never
    // returned.
    for (KelSizeT i = 0; i < KelVectorSize(list); ++i) {
        const char *name = KelFeedbackMessageGetName(KelVectorAtConst(list, i));
        if (strcmp(name, "abafb") == 0) {
            return KEL_ABA_FEEDBACK_ABAFB;
        }
        if (strcmp(name, "albr") == 0) {
            return KEL_ABA_FEEDBACK_ALBR;
        }
    }
    return KEL_ABA_FEEDBACK_ABAFB;
}

// The answer begins as the peer's list so that the peer's ids survive: an energy extension offered
// with id 3 is answered with 3, not 8. With nothing offered, the merge starts from an empty list.
KelBool KelConnectionBuildTalvoExtensionHeadersFromRemote_(KelConnection *local, const KelConnection *peer) {
    KelAllocator *allocator = KelConnectionGetAllocator(local);
    KelVector_KelExtensionHeader answer;
    const KelVector_KelExtensionHeader *offered = KelConnectionGetExtensionHeaders(peer);
    if (offered) {
        if (!KelVectorConstructCopy(&answer, offered)) {
            return false;
        }
    } else {
        KelVectorConstructDefault(&answer, allocator);
    }
    KelVector_KelExtensionHeader supported;
    KelVectorConstructDefault(&supported, allocator);
    // The peer's source type chooses the supported set, so energy is a candidate only when the
    // peer describes audio.
    bool ok = KelConnectionLevelTalvoExtensionHeadersGet(KelConnectionGetSourceType(peer), &supported);
    if (ok) {
        KelExtensionHeaderCompareAndMerge_(&answer, &supported);
        ok = KelConnectionSetExtensionHeaders(local, &answer);
    }
    KelVectorDestruct(&supported);
    KelVectorDestruct(&answer);
    return ok;
}

// Works in two passes: first each peer media entry that has a local equal, then the
// connection-level list. Both merge the supported messages into a copy, because the peer's
// description is const.
KelBool KelConnectionBuildTalvoFeedbackMessagesFromRemote_(KelConnection *local, const KelConnection *peer) {
    KelAllocator *allocator = KelConnectionGetAllocator(local);
    const KelVector_KelMedia *peerMedia = KelConnectionGetMediaConst(peer);
    KelVector_KelMedia *localMedia = KelConnectionGetMedia(local);
    if (peerMedia && localMedia) {
        for (KelSizeT i = 0; i < KelVectorSize(peerMedia); ++i) {
            const KelMedia *theirs = KelVectorAtConst(peerMedia, i);
            KelMedia *ours = nullptr;
            // The first equal local entry wins, as !ours ends the search. It points into the local
            // list itself, so the set below edits that entry in place.
            for (KelSizeT j = 0; j < KelVectorSize(localMedia) && !ours; ++j) {
                if (KelMediaEqual(KelVectorAt(localMedia, j), theirs)) {
                    ours = KelVectorAt(localMedia, j);
                }
            }
            if (!ours) {
                continue;
            }
            KelVector_KelFeedbackMessage kept;
            KelVector_KelFeedbackMessage supported;
            if (!KelVectorConstructCopy(&kept, KelMediaGetFeedbackMessagesConst(theirs))) {
                return false;
            }
            KelVectorConstructDefault(&supported, allocator);
            // For a codec other than H.264 this succeeds with an empty supported list, leaving
            // nothing in common with the peer's feedback.
            bool ok = KelMediaLevelTalvoFeedbackMessagesGet(KelMediaGetCodecMimeTypeCStr(ours), &supported);
            if (ok) {
                KelFeedbackMessageCompareAndMerge_(&kept, &supported);
                ok = KelMediaSetFeedbackMessages(ours, &kept);
            }
            KelVectorDestruct(&supported);
            KelVectorDestruct(&kept);
            if (!ok) {
                return false;
            }
        }
    }
    KelVector_KelFeedbackMessage kept;
    const KelVector_KelFeedbackMessage *offered = KelConnectionGetFeedbackMessages(peer);
    if (offered) {
        if (!KelVectorConstructCopy(&kept, offered)) {
            return false;
        }
    } else {
        KelVectorConstructDefault(&kept, allocator);
    }
    KelVector_KelFeedbackMessage supported;
    KelVectorConstructDefault(&supported, allocator);
    // The peer's profile is what counts here, not the local one. Unless it is AVPF, the supported
    // list stays empty.
    bool ok = KelConnectionLevelTalvoFeedbackMessagesGet(KelConnectionGetProfile(peer), &supported);
    if (ok) {
        KelFeedbackMessageCompareAndMerge_(&kept, &supported);
        ok = KelConnectionSetFeedbackMessages(local, &kept);
    }
    KelVectorDestruct(&supported);
    KelVectorDestruct(&kept);
    return ok;
}
