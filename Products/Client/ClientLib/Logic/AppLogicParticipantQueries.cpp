/*
 * Answers questions about a call's remote participants by reading the call engine afresh each
 * time; nothing is cached here. A query first gets the local participant through the framework
 * block, then copies the engine's participant list into a vector, picks an entry and, for media
 * figures, walks that participant's sources. Null stands for "no call to ask" at each step and
 * ends in a zero, false or unfilled result. Vectors, strings and participant copies are
 * constructed and destructed by hand, so each path out of a function must release what it built.
 */
#include "Products/Client/ClientLib/Logic/AppLogicParticipantQueries.h"

#include <stdio.h>
#include <string.h>

#include "Kel/Client/KelClientReceiver.h"
#include "Kel/Client/KelLocalParticipant.h"
#include "Kel/Client/KelRemoteSource.h"
#include "Kel/Utils/KelString.h"
#include "Kel/Utils/KelUri.h"
#include "Products/Client/ClientLib/Logic/AppLogicFramework.h"

namespace {

// Accepts a null block, so the result of ReadyBlock can be passed straight in. The handle inside
// the block is tested before the engine's accessor is used on it.
KelLocalParticipant *BlockLocalParticipant(AppFramework_ *block) {
    return block != nullptr && block->participant != nullptr ? KelAppParticipantGetLocalParticipant(&block->participant)
                                                              : nullptr;
}

// The ready flag is read before the block is looked up, so a block whose objects are not ready yet
// looks the same to callers as no block.
AppFramework_ *ReadyBlock(AppLogic_ *logic) { return logic->appObjectsReady.load() ? AppFrameworkOf(logic) : nullptr; }

void CopyText(char *to, KelSizeT size, const char *from) {
    // With size 0 there is no room even for the terminator, so nothing is written. Otherwise the
    // text is cut to fit: "Alice" into 4 bytes gives "Ali". A null source gives "".
    if (size != 0) {
        snprintf(to, size, "%s", from != nullptr ? from : "");
    }
}

// Calls f with the receive statistics of each of the participant's sources
// of a type that has them, in the engine's order.
template <typename F>
void ForEachReceiveStats(KelLocalParticipant *lp, const KelRemoteParticipant *participant, KelSourceType type,
                         KelAllocator *allocator, F f) {
    KelVector_KelRemoteSource sources;
    KelVectorConstructDefault(&sources, allocator);
    KelRemoteParticipantGetSources(participant, &sources);
    for (KelSizeT i = 0; i < KelVectorSize(&sources); ++i) {
        // Points into the vector, so neither it nor anything reached through it may be kept once
        // the vector is destructed below.
        const KelRemoteSource *source = KelVectorAt(&sources, i);
        KelClientReceiveStats stats;
        KelClientReceiveStatsConstruct(&stats);
        // The type is compared first, so statistics are requested just for matching sources. When
        // no source passes both tests f never runs, which is why callers set their results to a
        // default beforehand.
        if (KelRemoteSourceGetType(source) == type &&
            KelLocalParticipantGetClientReceiveStats_(lp, source, &stats)) {
            f(stats);
        }
    }
    KelVectorDestruct(&sources);
}

template <typename F>
void ForEachVideoReceiveStats(KelLocalParticipant *lp, const KelRemoteParticipant *participant,
                              KelAllocator *allocator, F f) {
    ForEachReceiveStats(lp, participant, KEL_SOURCETYPE_VIDEO, allocator, f);
}

// The received picture's size: the decoder's last frame, as the receive
// statistics report it (0 before the first one).
void SetVideoRectangle(const KelClientReceiveStats &stats, KelInt32 rectangle[4]) {
    // Both dimensions must be non-zero; otherwise the rectangle keeps what it had, perhaps from an
    // earlier source. With left and top 0, a 1280 by 720 frame gives {0, 0, 1280, 720}.
    if (stats.frameWidth != 0 && stats.frameHeight != 0) {
        rectangle[2] = rectangle[0] + static_cast<KelInt32>(stats.frameWidth);
        rectangle[3] = rectangle[1] + static_cast<KelInt32>(stats.frameHeight);
    }
}

}  // namespace

// Tests the call state on top of the block's readiness. The answer holds for the moment of the
// call, so functions that ask twice must handle a null the second time.
KelLocalParticipant *AppLogicCallLocalParticipant(AppLogic_ *logic) {
    return logic->state.load() == APP_STATE_JOINED ? BlockLocalParticipant(ReadyBlock(logic)) : nullptr;
}

KelUint32 GetNumParticipants(AppFramework_ *block, KelAllocator *allocator) {
    // Works on the block it is handed, without looking at the call state.
    KelLocalParticipant *lp = BlockLocalParticipant(block);
    if (lp == nullptr) {
        return 0;
    }
    KelVector_KelRemoteParticipant participants;
    KelVectorConstructDefault(&participants, allocator);
    KelLocalParticipantGetRemoteParticipants(lp, &participants);
    const auto count = static_cast<KelUint32>(KelVectorSize(&participants));
    KelVectorDestruct(&participants);
    return count;
}

// Constructs *out on success alone. After false it is still raw memory and must not be destructed.
KelBool GetParticipantAt(AppLogic_ *logic, KelUint32 index, KelRemoteParticipant *out, KelAllocator *allocator) {
    KelLocalParticipant *lp = AppLogicCallLocalParticipant(logic);
    if (lp == nullptr || out == nullptr) {
        return false;
    }
    KelVector_KelRemoteParticipant participants;
    KelVectorConstructDefault(&participants, allocator);
    KelLocalParticipantGetRemoteParticipants(lp, &participants);
    const bool found = index < KelVectorSize(&participants);
    if (found) {
        // The copy has to be made before the vector is destructed, as the element it is made from
        // goes with the vector.
        KelRemoteParticipantConstructCopy(out, KelVectorAt(&participants, index));
    }
    KelVectorDestruct(&participants);
    return found;
}

KelBool AppLogicParticipantUriText(const KelRemoteParticipant *participant, KelString *text) {
    const KelUri *uri = KelRemoteParticipantGetUri(participant);
    // The text must already be constructed by the caller, who also destructs it, whatever the
    // result.
    return uri != nullptr && KelUriAsString(uri, text);
}

KelBool AppLogicParticipantCopyIdentity(const KelRemoteParticipant *participant, char *uri, KelSizeT uriSize,
                                        char *name, KelSizeT nameSize, KelAllocator *allocator) {
    KelString text;
    KelStringConstructDefault(&text, allocator);
    const bool written = AppLogicParticipantUriText(participant, &text);
    // Without an address the uri buffer keeps its old content, while the name below is written
    // regardless. A caller that shows uri must clear it first or check the result.
    if (written) {
        CopyText(uri, uriSize, KelStringGetCStr(&text));
    }
    KelStringDestruct(&text);
    CopyText(name, nameSize, KelRemoteParticipantGetName(participant));
    return written;
}

KelBool GetParticipantUriAt(AppLogic_ *logic, KelUint32 index, char *text, KelSizeT size, KelAllocator *allocator) {
    KelRemoteParticipant participant;
    // A failed lookup constructed nothing, so this early return has nothing to release. From here
    // on the participant must be destructed whether or not it has an address.
    if (!GetParticipantAt(logic, index, &participant, allocator)) {
        return false;
    }
    KelString uri;
    KelStringConstructDefault(&uri, allocator);
    const bool written = AppLogicParticipantUriText(&participant, &uri);
    if (written) {
        CopyText(text, size, KelStringGetCStr(&uri));
    }
    KelStringDestruct(&uri);
    KelRemoteParticipantDestruct(&participant);
    return written;
}

KelBool GetParticipantNameAt(AppLogic_ *logic, KelUint32 index, char *text, KelSizeT size, KelAllocator *allocator) {
    KelRemoteParticipant participant;
    if (!GetParticipantAt(logic, index, &participant, allocator)) {
        return false;
    }
    CopyText(text, size, KelRemoteParticipantGetName(&participant));
    KelRemoteParticipantDestruct(&participant);
    return true;
}

void GetParticipantVideoResolutionAt(AppLogic_ *logic, KelUint32 index, KelInt32 rectangle[4],
                                     KelAllocator *allocator) {
    // Cleared before the lookup, so an index out of range or a call that is not joined yields four
    // zeros.
    memset(rectangle, 0, 4 * sizeof rectangle[0]);
    KelRemoteParticipant participant;
    if (!GetParticipantAt(logic, index, &participant, allocator)) {
        return;
    }
    // Asked again because the call may have ended since the lookup. The rectangle then stays zero,
    // and the participant is still released below.
    if (KelLocalParticipant *lp = AppLogicCallLocalParticipant(logic)) {
        ForEachVideoReceiveStats(lp, &participant, allocator,
                                 [rectangle](const KelClientReceiveStats &s) { SetVideoRectangle(s, rectangle); });
    }
    KelRemoteParticipantDestruct(&participant);
}

void FillRemoteParticipantStatistics(AppLogic_ *logic, const KelRemoteParticipant *participant,
                                     TalvoClientParticipantStatistics_ *statistics, KelAllocator *allocator) {
    // Kept for the end of the function, where the address serves as the key to the rates.
    const bool hasUri = AppLogicParticipantCopyIdentity(participant, statistics->uri, sizeof statistics->uri,
                                                        statistics->name, sizeof statistics->name, allocator);
    // Needs just a ready block, not the joined state that the index-based queries ask for. When
    // this is null, the address and name are already filled and the other fields keep the caller's
    // values.
    KelLocalParticipant *lp = BlockLocalParticipant(ReadyBlock(logic));
    if (lp == nullptr) {
        return;
    }
    // Starts from the record's own rectangle, so its left and top act as the origin, and its right
    // and bottom survive when no source reports a size. With left 10 and width 640, right becomes
    // 650.
    KelInt32 rectangle[4] = {statistics->videoResolution.left, statistics->videoResolution.top,
                             statistics->videoResolution.right, statistics->videoResolution.bottom};
    // Each video source overwrites the one before, so the last wins. The size is the exception: a
    // last source without a frame size replaces the counters and rates but leaves the rectangle of
    // an earlier one.
    ForEachVideoReceiveStats(lp, participant, allocator, [&](const KelClientReceiveStats &s) {
        statistics->firsSent = s.firsSent;
        statistics->nacksSent = s.nacksSent;
        statistics->receivedFrameRate = s.receivedFrameRate;
        statistics->decodedFrameRate = s.decodedFrameRate;
        statistics->displayedFrameRate = s.displayedFrameRate;
        SetVideoRectangle(s, rectangle);
    });
    statistics->videoResolution.right = rectangle[2];
    statistics->videoResolution.bottom = rectangle[3];
    AppParticipantRate_ rate;
    // The lookup uses the text just written to the record. Without an address it is skipped, since
    // uri would hold whatever the caller left there; both rates are then unchanged.
    if (hasUri && AppParticipantRatesFind(&logic->participantRates, statistics->uri, &rate)) {
        statistics->videoKbpsReceived = rate.videoKbps;
        statistics->audioKbpsReceived = rate.audioKbps;
    }
}

KelUint32 GetParticipantSourceBytesRecvAt(AppLogic_ *logic, KelUint32 sourceType, KelUint32 index,
                                          KelAllocator *allocator) {
    // Any value other than the audio constant selects video.
    const KelSourceType type = sourceType == kAppParticipantAudioBytes ? KEL_SOURCETYPE_AUDIO : KEL_SOURCETYPE_VIDEO;
    KelRemoteParticipant participant;
    if (!GetParticipantAt(logic, index, &participant, allocator)) {
        return 0;
    }
    KelUint32 bytes = 0;
    if (KelLocalParticipant *lp = AppLogicCallLocalParticipant(logic)) {
        // Assigns rather than adds: audio sources with 1000 and then 400 bytes give 400, not 1400.
        ForEachReceiveStats(lp, &participant, type, allocator,
                            [&bytes](const KelClientReceiveStats &s) { bytes = s.bytesReceived; });
    }
    KelRemoteParticipantDestruct(&participant);
    return bytes;
}

void AppLogicFillParticipantInfo(AppLogic_ *logic, TalvoClientRequestParticipantInfo_ *info, KelAllocator *allocator) {
    // Clearing first makes the early return a valid record with count 0, and leaves zeros for
    // participants whose sources report nothing.
    memset(info, 0, sizeof *info);
    KelLocalParticipant *lp = AppLogicCallLocalParticipant(logic);
    if (lp == nullptr) {
        return;
    }
    KelVector_KelRemoteParticipant participants;
    KelVectorConstructDefault(&participants, allocator);
    KelLocalParticipantGetRemoteParticipants(lp, &participants);
    // The cap keeps k inside the record's per-participant arrays. With 30 participants the first
    // 24 are filled and count says 24, so it is not the size of the call.
    const KelSizeT count = KelVectorSize(&participants) < 24 ? KelVectorSize(&participants) : 24;
    for (KelSizeT k = 0; k < count; ++k) {
        const KelRemoteParticipant *participant = KelVectorAt(&participants, k);
        AppLogicParticipantCopyIdentity(participant, info->ids[k], sizeof info->ids[k], info->names[k],
                                        sizeof info->names[k], allocator);
        ForEachVideoReceiveStats(lp, participant, allocator, [info, k](const KelClientReceiveStats &s) {
            info->receivedFrameRate[k] = s.receivedFrameRate;
            info->decodedFrameRate[k] = s.decodedFrameRate;
            info->displayedFrameRate[k] = s.displayedFrameRate;
            info->videoWidth[k] = s.frameWidth;
            info->videoHeight[k] = s.frameHeight;
            info->videoBytesReceived[k] = s.bytesReceived;
        });
        ForEachReceiveStats(lp, participant, KEL_SOURCETYPE_AUDIO, allocator,
                            [info, k](const KelClientReceiveStats &s) { info->audioBytesReceived[k] = s.bytesReceived; });
    }
    info->count = static_cast<KelUint32>(count);
    KelVectorDestruct(&participants);
}
