/*
 * Collects the figures of a running call (bandwidth, frame rates, losses, round trip, rate shaper)
 * and writes them into records supplied by the caller. Requests enter through
 * AppCallFiguresOnPrivateRequest and AppCallFiguresOnGuiRequest, which check the record's size
 * before a reader fills it; AppCallFiguresRead gathers the call's own figures in one structure.
 * The readers take the framework block and get the capturer, local participant or media session
 * from it, while a remote participant's figures are found through the logic by index. Nothing is
 * cached here, so the block must stay alive for the length of a call into this code.
 */
#include "Products/Client/ClientLib/Media/AppCallFigures.h"

#include <string.h>

#include <algorithm>

#include "Kel/Client/KelClientMediaSession.h"
#include "Kel/Client/KelLocalParticipant.h"
#include "Kel/Client/KelLocalSource.h"
#include "Kel/Os/KelLog.h"
#include "Kel/RateShaper/KelRateShaper.h"
#include "Products/Client/ClientLib/Api/TalvoClientCodes.h"
#include "Products/Client/ClientLib/Logic/AppLogicFramework.h"
#include "Products/Client/ClientLib/Logic/AppLogicParticipantQueries.h"
#include "Products/Client/ClientLib/Logic/AppParticipantRates.h"

namespace {

// Null without a block or participant. Callers also use it as the test for whether there is a call
// to report on.
KelLocalParticipant *FiguresLocalParticipant(AppFramework_ *block) {
    return block != nullptr && block->participant != nullptr ? KelAppParticipantGetLocalParticipant(&block->participant)
                                                              : nullptr;
}

KelClientMediaSession *FiguresSession(AppFramework_ *block) {
    KelLocalParticipant *lp = FiguresLocalParticipant(block);
    return lp != nullptr ? KelLocalParticipantGetMediaSession_(lp) : nullptr;
}

// Rounds down: 2500000 bits per second give 2500, and 999 give 0.
KelUint32 Kbps(KelUint32 bitsPerSecond) { return bitsPerSecond / 1000; }

// The send statistics of the last local video source that has them.
KelBool LastVideoSendStats(AppFramework_ *block, KelAllocator *allocator, KelClientSendStats *out) {
    KelLocalParticipant *lp = FiguresLocalParticipant(block);
    // Leaves before the vector exists, so the one destruct at the end is enough.
    if (lp == nullptr) {
        return false;
    }
    KelVector_KelLocalSource sources;
    KelVectorConstructDefault(&sources, allocator);
    KelLocalParticipantGetLocalSources(lp, &sources);
    bool found = false;
    // Does not stop at the first hit: with several video sources the last one with statistics
    // wins. out is written only on a hit, so it may be read only when the result is true.
    for (KelSizeT i = 0; i < KelVectorSize(&sources); ++i) {
        const KelLocalSource *source = KelVectorAt(&sources, i);
        // Made afresh in each round, so that nothing from one source is carried over to the next.
        KelClientSendStats stats;
        KelClientSendStatsConstruct(&stats);
        if (KelLocalSourceGetType(source) == KEL_SOURCETYPE_VIDEO && KelLocalSourceGetStats(source, &stats)) {
            *out = stats;
            found = true;
        }
    }
    KelVectorDestruct(&sources);
    return found;
}

// The block of a joined call, or null.
AppFramework_ *JoinedBlock(AppLogic_ *logic) {
    // Both are needed: the state tells that the call is joined, the flag that the block's objects
    // are ready for use. AppFrameworkOf may still give null, so callers check the result.
    if (logic->state.load() != APP_STATE_JOINED || !logic->appObjectsReady.load()) {
        return nullptr;
    }
    return AppFrameworkOf(logic);
}

// memcpy, because data is the caller's bare pointer and may not be aligned for a 32-bit store.
void WriteWord(void *data, KelUint32 value) { memcpy(data, &value, sizeof value); }

// Four signed words with the origin first: 1280 x 720 is written as 0, 0, 1280, 720. These are the
// 16 bytes that RecordSize and GuiFigureLength ask for, so the sizes have to change together.
void WriteRectangle(void *data, KelUint32 width, KelUint32 height) {
    const KelInt32 rectangle[4] = {0, 0, static_cast<KelInt32>(width), static_cast<KelInt32>(height)};
    memcpy(data, rectangle, sizeof rectangle);
}

// The figure of a remote participant's video that 300706-300710 answer.
KelUint32 ParticipantFigure(KelUint32 request, const TalvoClientParticipantStatistics_ &s) {
    switch (request) {
    case TALVO_CLIENT_PRIVATE_REQUEST_GET_PARTICIPANT_NUM_FIRS_AT:
        return s.firsSent;
    case TALVO_CLIENT_PRIVATE_REQUEST_GET_PARTICIPANT_NUM_NACKS_AT:
        return s.nacksSent;
    case TALVO_CLIENT_PRIVATE_REQUEST_GET_PARTICIPANT_VIDEO_FRAME_RATE_AT:
        return s.receivedFrameRate;
    case TALVO_CLIENT_PRIVATE_REQUEST_GET_PARTICIPANT_VIDEO_DECODED_FRAME_RATE_AT:
        return s.decodedFrameRate;
    // Stands for the displayed frame rate, the one code of AnswerFigure's group not named above.
    default:
        return s.displayedFrameRate;
    }
}

// The received rate of the participant at index while the statistics thread
// keeps them; 0 otherwise.
KelUint32 ParticipantKbps(AppLogic_ *logic, KelUint32 index, bool video) {
    // One byte more than the longest URI, for the closing zero.
    char uri[kAppParticipantRateUriSize + 1] = {};
    AppParticipantRate_ rate;
    // The rates are kept by URI, not by index, so the index is turned into a URI first. Either
    // step can fail, for instance when the participant has just left, and then the rate is 0.
    if (!GetParticipantUriAt(logic, index, uri, sizeof uri, logic->allocator) ||
        !AppParticipantRatesFind(&logic->participantRates, uri, &rate)) {
        return 0;
    }
    return video ? rate.videoKbps : rate.audioKbps;
}

// The record each request needs at data.
KelUint32 RecordSize(KelUint32 request) {
    // These sizes are the only bound on what AnswerFigure writes to data. A new request with more
    // than one word to answer needs its own case here, or it would be let through with a 4-byte
    // record.
    switch (request) {
    case TALVO_CLIENT_PRIVATE_REQUEST_GET_BANDWIDTH_INFO:
        return sizeof(TalvoClientPrivateRequestGetBandwidthInfo_);
    case TALVO_CLIENT_PRIVATE_REQUEST_GET_VIDEO_FRAME_RATE_INFO:
        return sizeof(TalvoClientPrivateRequestGetVideoFrameRateInfo_);
    case TALVO_CLIENT_PRIVATE_REQUEST_GET_RATE_SHAPER_INFO:
        return sizeof(TalvoClientPrivateRequestGetRateShaperInfo_);
    case TALVO_CLIENT_PRIVATE_REQUEST_GET_VIDEO_CAPTURE_RESOLUTION:
    case TALVO_CLIENT_PRIVATE_REQUEST_GET_VIDEO_ENCODE_RESOLUTION:
        return 16;
    case TALVO_CLIENT_PRIVATE_REQUEST_GET_PARTICIPANT_STATISTIC_AT:
        return sizeof(TalvoClientParticipantStatistics_);
    case TALVO_CLIENT_PRIVATE_REQUEST_GET_VIDEO_ENCODER_LAYERS:
        // Two words, the temporal and the spatial layer count.
        return 8;
    default:
        return 4;
    }
}

// 300711 (the participant's picture size) is the logic's own.
bool IsFigureRequest(KelUint32 request) {
    // Relies on the numeric order of the codes: two unbroken ranges with one code taken out of the
    // second. A code added inside either range is claimed here at once and needs a case in
    // AnswerFigure.
    return (request >= TALVO_CLIENT_PRIVATE_REQUEST_GET_BANDWIDTH_INFO &&
            request <= TALVO_CLIENT_PRIVATE_REQUEST_GET_RATE_SHAPER_INFO) ||
           (request >= TALVO_CLIENT_PRIVATE_REQUEST_GET_PARTICIPANT_NUM_FIRS_AT &&
            request <= TALVO_CLIENT_PRIVATE_REQUEST_GET_VIDEO_ENCODER_LAYERS &&
            request != TALVO_CLIENT_PRIVATE_REQUEST_GET_PARTICIPANT_VIDEO_RESOLUTION_AT);
}

void AnswerFigure(AppLogic_ *logic, const TalvoClientRequestPrivate_ *r) {
    // May be null here. The participant requests of the first switch do not use it; they go
    // through the logic.
    AppFramework_ *block = JoinedBlock(logic);
    KelAllocator *allocator = logic->allocator;
    switch (r->requestType) {
    case TALVO_CLIENT_PRIVATE_REQUEST_GET_PARTICIPANT_NUM_FIRS_AT:
    case TALVO_CLIENT_PRIVATE_REQUEST_GET_PARTICIPANT_NUM_NACKS_AT:
    case TALVO_CLIENT_PRIVATE_REQUEST_GET_PARTICIPANT_VIDEO_FRAME_RATE_AT:
    case TALVO_CLIENT_PRIVATE_REQUEST_GET_PARTICIPANT_VIDEO_DECODED_FRAME_RATE_AT:
    case TALVO_CLIENT_PRIVATE_REQUEST_GET_PARTICIPANT_VIDEO_DISPLAYED_FRAME_RATE_AT: {
        // Zeroed first, so an index without a participant answers 0.
        TalvoClientParticipantStatistics_ statistics{};
        GetParticipantStatisticAt(&statistics, logic, r->value, allocator);
        WriteWord(r->data, ParticipantFigure(r->requestType, statistics));
        return;
    }
    case TALVO_CLIENT_PRIVATE_REQUEST_GET_PARTICIPANT_VIDEO_KBITS_PER_SEC_RECV_AT:
    case TALVO_CLIENT_PRIVATE_REQUEST_GET_PARTICIPANT_AUDIO_KBITS_PER_SEC_RECV_AT:
        WriteWord(r->data, ParticipantKbps(logic, r->value,
                                           r->requestType ==
                                               TALVO_CLIENT_PRIVATE_REQUEST_GET_PARTICIPANT_VIDEO_KBITS_PER_SEC_RECV_AT));
        return;
    case TALVO_CLIENT_PRIVATE_REQUEST_GET_PARTICIPANT_STATISTIC_AT:
        // Fills the caller's record directly. Its return value is dropped, so for an index without
        // a participant the record keeps what the caller put there.
        GetParticipantStatisticAt(static_cast<TalvoClientParticipantStatistics_ *>(r->data), logic, r->value,
                                  allocator);
        return;
    default:
        break;
    }
    if (block == nullptr) {
        // The record stays as the caller left it, and AppCallFiguresOnPrivateRequest still answers
        // OK; callers that need to tell the difference should set the record beforehand.
        return;  // the call's own figures only in a joined call
    }
    switch (r->requestType) {
    case TALVO_CLIENT_PRIVATE_REQUEST_GET_BANDWIDTH_INFO:
        GetBandwidthInfo(block, static_cast<TalvoClientPrivateRequestGetBandwidthInfo_ *>(r->data));
        break;
    case TALVO_CLIENT_PRIVATE_REQUEST_GET_VIDEO_FRAME_RATE_INFO:
        GetVideoFrameRateInfo(block, static_cast<TalvoClientPrivateRequestGetVideoFrameRateInfo_ *>(r->data));
        break;
    case TALVO_CLIENT_PRIVATE_REQUEST_GET_RATE_SHAPER_INFO:
        GetRateShaperInfo(block, static_cast<TalvoClientPrivateRequestGetRateShaperInfo_ *>(r->data));
        break;
    case TALVO_CLIENT_PRIVATE_REQUEST_GET_VIDEO_CAPTURE_RESOLUTION:
    case TALVO_CLIENT_PRIVATE_REQUEST_GET_VIDEO_CAPTURE_FRAME_RATE: {
        // Size and rate come from the same parameters, so two requests share one case. They start
        // at zero, and the call's result is not looked at.
        KelAppCapturerVideoCaptureChangeParams p{};
        KelAppCapturerGetVideoCaptureChangeParams(&block->capturer, &p);
        if (r->requestType == TALVO_CLIENT_PRIVATE_REQUEST_GET_VIDEO_CAPTURE_RESOLUTION) {
            WriteRectangle(r->data, p.width, p.height);
        } else {
            WriteWord(r->data, p.frameRate);
        }
        break;
    }
    case TALVO_CLIENT_PRIVATE_REQUEST_GET_VIDEO_ENCODE_RESOLUTION:
    case TALVO_CLIENT_PRIVATE_REQUEST_GET_VIDEO_ENCODE_FRAME_RATE: {
        KelAppCapturerVideoEncodeChangeParams p{};
        KelAppCapturerGetVideoEncodeChangeParams(&block->capturer, &p);
        if (r->requestType == TALVO_CLIENT_PRIVATE_REQUEST_GET_VIDEO_ENCODE_RESOLUTION) {
            WriteRectangle(r->data, p.width, p.height);
        } else {
            WriteWord(r->data, p.frameRate);
        }
        break;
    }
    case TALVO_CLIENT_PRIVATE_REQUEST_GET_NUM_IFRAMES:
        WriteWord(r->data, GetNumIFrames(block));
        break;
    case TALVO_CLIENT_PRIVATE_REQUEST_GET_NUM_FIRS:
        WriteWord(r->data, GetNumFirs(block, allocator));
        break;
    case TALVO_CLIENT_PRIVATE_REQUEST_GET_NUM_NACKS:
        WriteWord(r->data, GetNumNacks(block, allocator));
        break;
    case TALVO_CLIENT_PRIVATE_REQUEST_GET_MEDIA_RTT:
        WriteWord(r->data, GetMediaRTT(block, allocator));
        break;
    case TALVO_CLIENT_PRIVATE_REQUEST_GET_VIDEO_ENCODER_LAYERS: {
        // A layer count outside 1 to 3 is no count the window can show.
        const auto layers = [](KelUint32 n) { return n >= 1 && n <= 3 ? n : 0; };
        // The order is part of the record: temporal layers first, then spatial. A count of 4 is
        // written as 0, like one of 0.
        const KelUint32 words[2] = {layers(KelAppCapturerGetNumVideoTemporalLayersEncoded(&block->capturer)),
                                    layers(KelAppCapturerGetNumVideoSpatialLayersEncoded(&block->capturer))};
        memcpy(r->data, words, sizeof words);
        break;
    }
    default:
        break;
    }
}

}  // namespace

void GetBandwidthInfo(AppFramework_ *block, TalvoClientPrivateRequestGetBandwidthInfo_ *info) {
    KelClientMediaSession *session = FiguresSession(block);
    // Without a session info is left untouched, so callers that want zeros must clear it first, as
    // AppCallFiguresRead and AppCallFiguresOnGuiRequest do.
    if (session == nullptr) {
        return;
    }
    const KelUint32 availableSend = Kbps(KelClientMediaSessionGetAvailableSendBandwidth(session));
    const KelUint32 availableReceive = Kbps(KelClientMediaSessionGetAvailableRecvBandwidth(session));
    // The available bandwidth belongs to the whole session and is repeated in all four groups;
    // only the send and receive rates differ, by the kind at the same place in kAppBandwidthKinds.
    for (KelSizeT i = 0; i < 4; ++i) {
        TalvoClientPrivateBandwidthGroup_ &g = info->groups[i];
        g.availableSend = availableSend;
        g.availableReceive = availableReceive;
        g.send = Kbps(KelClientMediaSessionGetSendBitRate(session, kAppBandwidthKinds[i]));
        g.receive = Kbps(KelClientMediaSessionGetRecvBitRate(session, kAppBandwidthKinds[i]));
    }
}

void GetVideoFrameRateInfo(AppFramework_ *block, TalvoClientPrivateRequestGetVideoFrameRateInfo_ *info) {
    KelAppCapturerStats stats;
    KelAppCapturerStatsConstruct(&stats);
    // When there are no statistics the three rates keep the caller's values. The statistics object
    // is constructed before this test and destructed after it, so both paths release it.
    if (block != nullptr && KelAppCapturerGetVideoStats_(&block->capturer, &stats)) {
        info->capture = KelAppCapturerStatsGetCaptureFrameRate(&stats);
        info->encode = KelAppCapturerStatsGetEncodeFrameRate(&stats);
        info->send = KelAppCapturerStatsGetSendFrameRate(&stats);
    }
    KelAppCapturerStatsDestruct(&stats);
}

KelUint32 GetNumIFrames(AppFramework_ *block) {
    KelAppCapturerStats stats;
    KelAppCapturerStatsConstruct(&stats);
    KelUint32 frames = 0;
    // 0 stands both for no I-frame sent and for no statistics.
    if (block != nullptr && KelAppCapturerGetVideoStats_(&block->capturer, &stats)) {
        frames = KelAppCapturerStatsGetIFramesSent(&stats);
    }
    KelAppCapturerStatsDestruct(&stats);
    return frames;
}

KelUint32 GetNumFirs(AppFramework_ *block, KelAllocator *allocator) {
    KelClientSendStats stats;
    // stats is not constructed here: LastVideoSendStats overwrites it whole when it returns true,
    // and it is read only then. The count is of requests received for our own video, the opposite
    // direction to firsSent in a remote participant's statistics.
    return LastVideoSendStats(block, allocator, &stats) ? KelClientSendStatsGetFirsRcvd(&stats) : 0;
}

KelUint32 GetNumNacks(AppFramework_ *block, KelAllocator *allocator) {
    KelClientSendStats stats;
    // Walks the sources again on its own, so this count and the one from GetNumFirs may come from
    // slightly different moments.
    return LastVideoSendStats(block, allocator, &stats) ? KelClientSendStatsGetNacksRcvd(&stats) : 0;
}

KelUint32 GetMediaRTT(AppFramework_ *block, KelAllocator *allocator) {
    KelClientSendStats stats;
    if (!LastVideoSendStats(block, allocator, &stats)) {
        return 0;
    }
    // Until a receiver report has measured it, the engine's round trip is
    // KEL_TIME_INFINITE: that is no figure (0), not a 32-bit remainder of
    // it in milliseconds.
    const KelTime rtt = KelClientSendStatsGetMediaRoundTripTime(&stats);
    // Zero and negative times are no measurement either and share the answer 0.
    if (rtt <= 0 || rtt == KEL_TIME_INFINITE) {
        return 0;
    }
    // Nanoseconds to milliseconds, rounded down: 45000000 gives 45, and anything under 1000000
    // gives 0. The limit is applied before the cast, so a huge value becomes 4294967295 instead of
    // losing its upper bits.
    return static_cast<KelUint32>(std::min<KelTime>(rtt / 1000000, 0xFFFFFFFFll));
}

void GetRateShaperInfo(AppFramework_ *block, TalvoClientPrivateRequestGetRateShaperInfo_ *info) {
    KelLocalParticipant *lp = FiguresLocalParticipant(block);
    // info is left untouched in this case, as in GetBandwidthInfo.
    if (lp == nullptr) {
        return;
    }
    // (media kind, queue): video first and retransmission, then the
    // application's.
    static constexpr KelUint32 kBuckets[4][2] = {{0, 1}, {0, 2}, {2, 1}, {2, 2}};
    for (KelSizeT i = 0; i < 4; ++i) {
        KelUint32 delay = 0, packets = 0, dropped = 0, level = 0;
        // level has to be passed because the call fills four values, but it is not reported.
        if (!KelLocalParticipantGetLeakyBucketSts(lp, kBuckets[i][0], kBuckets[i][1], KEL_RATE_SHAPER_ADELAY,
                                                  KEL_RATE_SHAPER_STAT_MAX, &delay, &packets, &dropped, &level)) {
            // A bucket that cannot be read reports zeros, whatever the failed call left in the
            // variables, and the loop goes on with the others.
            delay = packets = dropped = 0;
        }
        // The same i in the three arrays means the same bucket, in the order of kBuckets.
        // AppCallFiguresOnGuiRequest depends on this when it regroups them.
        info->figure1[i] = delay;
        info->figure2[i] = packets;
        info->figure3[i] = dropped;
    }
}

KelBool AppCallFiguresRead(AppFramework_ *block, KelAllocator *allocator, AppCallFigures_ *out) {
    // Tested before out is cleared, so on false the caller keeps its earlier figures. Past this
    // point block is known not to be null, which the capturer call below needs.
    if (FiguresLocalParticipant(block) == nullptr) {
        return false;
    }
    *out = AppCallFigures_{};
    KelAppCapturerVideoEncodeChangeParams encode{};
    if (KelAppCapturerGetVideoEncodeChangeParams(&block->capturer, &encode)) {
        out->encodeWidth = encode.width;
        out->encodeHeight = encode.height;
    }
    // The readers that leave their record alone on failure rely on the clearing above: a figure
    // that cannot be had comes out as 0, and the result is still true.
    GetVideoFrameRateInfo(block, &out->frameRates);
    out->iFrames = GetNumIFrames(block);
    // This and the next two each walk the local sources anew, so the three are close together in
    // time but not one snapshot.
    out->firs = GetNumFirs(block, allocator);
    out->nacks = GetNumNacks(block, allocator);
    out->mediaRtt = GetMediaRTT(block, allocator);
    GetBandwidthInfo(block, &out->bandwidth);
    GetRateShaperInfo(block, &out->rateShaper);
    return true;
}

// The result is an error code, not a truth value: 0 when the statistics were filled, 1 when index
// has no participant, in which case statistics is untouched.
KelUint32 GetParticipantStatisticAt(TalvoClientParticipantStatistics_ *statistics, AppLogic_ *logic,
                                    KelUint32 index, KelAllocator *allocator) {
    KelRemoteParticipant participant;
    if (!GetParticipantAt(logic, index, &participant, allocator)) {
        return 1;
    }
    FillRemoteParticipantStatistics(logic, &participant, statistics, allocator);
    // Needed only after GetParticipantAt has succeeded; the failure path above has no participant
    // to release.
    KelRemoteParticipantDestruct(&participant);
    return 0;
}

// True means that the request was one of these, not that it succeeded; the outcome is in result.
// On false result is not written, and the request is left for another handler.
KelBool AppCallFiguresOnPrivateRequest(AppLogic_ *logic, const TalvoClientRequestPrivate_ *request,
                                       KelUint32 *result) {
    if (!IsFigureRequest(request->requestType)) {
        return false;
    }
    const KelUint32 size = RecordSize(request->requestType);
    // The encoder's layers are only asked for with a buffer; without one
    // there is nothing to answer.
    if (request->data == nullptr && request->requestType == TALVO_CLIENT_PRIVATE_REQUEST_GET_VIDEO_ENCODER_LAYERS) {
        *result = TALVO_CLIENT_REQUEST_RESULT_OK;
        return true;
    }
    // A record longer than needed is accepted here, unlike in AppCallFiguresOnGuiRequest, which
    // wants the exact size. Nothing is written to a refused one.
    if (request->data == nullptr || request->dataSize < size) {
        KEL_LOG_WARNING(AppLogicCategory(), "Private request %u of %u bytes is refused: its record needs %u",
                        static_cast<unsigned>(request->requestType), static_cast<unsigned>(request->dataSize),
                        static_cast<unsigned>(size));
        *result = TALVO_CLIENT_REQUEST_RESULT_WRONG_LENGTH;
        return true;
    }
    AnswerFigure(logic, request);
    *result = TALVO_CLIENT_REQUEST_RESULT_OK;
    return true;
}

namespace {

KelUint32 GuiFigureLength(KelUint32 request) {
    switch (request) {
    case TALVO_CLIENT_REQUEST_GET_BANDWIDTH_INFO:
        return sizeof(TalvoClientRequestBandwidthInfo_);
    case TALVO_CLIENT_REQUEST_GET_VIDEO_ENCODE_RESOLUTION:
        return 16;
    case TALVO_CLIENT_REQUEST_GET_VIDEO_FRAME_RATE_INFO:
        return sizeof(TalvoClientRequestVideoFrameRateInfo_);
    case TALVO_CLIENT_REQUEST_GET_MEDIA_INFO:
        return sizeof(TalvoClientRequestMediaInfo_);
    case TALVO_CLIENT_REQUEST_GET_RATE_SHAPER_INFO:
        return sizeof(TalvoClientRequestRateShaperInfo_);
    default:
        // 0 doubles as "not one of these requests", which AppCallFiguresOnGuiRequest tests first.
        return 0;
    }
}

const char *GuiFigureName(KelUint32 request) {
    switch (request) {
    case TALVO_CLIENT_REQUEST_GET_BANDWIDTH_INFO:
        return "TALVO_CLIENT_REQUEST_GET_BANDWIDTH_INFO";
    case TALVO_CLIENT_REQUEST_GET_VIDEO_ENCODE_RESOLUTION:
        return "TALVO_CLIENT_REQUEST_GET_VIDEO_ENCODE_RESOLUTION";
    case TALVO_CLIENT_REQUEST_GET_VIDEO_FRAME_RATE_INFO:
        return "TALVO_CLIENT_REQUEST_GET_VIDEO_FRAME_RATE_INFO";
    case TALVO_CLIENT_REQUEST_GET_MEDIA_INFO:
        return "TALVO_CLIENT_REQUEST_GET_MEDIA_INFO";
    default:
        // Only the rate shaper's code gets here, because the caller has already turned away codes
        // without a length.
        return "TALVO_CLIENT_REQUEST_GET_RATE_SHAPER_INFO";
    }
}

// 101605: the I-frames sent, then the counters of the last local source
// that gives statistics.
KelUint32 GuiMediaInfo(AppFramework_ *block, KelAllocator *allocator, TalvoClientRequestMediaInfo_ *info) {
    *info = TalvoClientRequestMediaInfo_{};
    // Result codes are collected with |=, so both failures below can be reported together while
    // the figures that were found are still delivered.
    KelUint32 result = TALVO_CLIENT_REQUEST_RESULT_OK;
    KelAppCapturerStats capture;
    KelAppCapturerStatsConstruct(&capture);
    if (KelAppCapturerGetVideoStats_(&block->capturer, &capture)) {
        info->iFramesSent = KelAppCapturerStatsGetIFramesSent(&capture);
    } else {
        result |= TALVO_CLIENT_REQUEST_RESULT_FAILED;
    }
    KelAppCapturerStatsDestruct(&capture);
    KelVector_KelLocalSource sources;
    KelVectorConstructDefault(&sources, allocator);
    // The participant is not tested here: AppCallFiguresOnGuiRequest has done so before calling.
    KelLocalParticipantGetLocalSources(FiguresLocalParticipant(block), &sources);
    bool found = false;
    for (KelSizeT i = 0; i < KelVectorSize(&sources); ++i) {
        KelClientSendStats stats;
        KelClientSendStatsConstruct(&stats);
        // Takes sources of whatever type, where LastVideoSendStats takes video alone. A later
        // source with statistics overwrites the counters of an earlier one.
        if (KelLocalSourceGetStats(KelVectorAt(&sources, i), &stats)) {
            info->counter1 = KelClientSendStatsGetFirsRcvd(&stats);
            info->counter2 = KelClientSendStatsGetNacksRcvd(&stats);
            const KelTime rtt = KelClientSendStatsGetMediaRoundTripTime(&stats);
            info->figureMillions = rtt > 0 ? static_cast<KelUint32>(rtt / 1000000) : 0;
            found = true;
        }
    }
    KelVectorDestruct(&sources);
    if (!found) {
        result |= TALVO_CLIENT_REQUEST_RESULT_NO_LOCAL_VIDEO_STATISTICS;
    }
    return result;
}

}  // namespace

KelBool AppCallFiguresOnGuiRequest(AppLogic_ *logic, KelUint32 request, void *data, KelUint32 length,
                                   KelUint32 *result) {
    const KelUint32 size = GuiFigureLength(request);
    // A GUI request needs an entry in GuiFigureLength to be seen at all; without one it is passed
    // on here, even if the switch below has a case for it.
    if (size == 0) {
        return false;
    }
    KEL_LOG_DEBUG(AppLogicCategory(), "Received %s", GuiFigureName(request));
    if (data == nullptr || length != size) {
        *result = TALVO_CLIENT_REQUEST_RESULT_WRONG_LENGTH;
        return true;
    }
    AppFramework_ *block = JoinedBlock(logic);
    // Covers a call that is not joined (null block) as well as one without a local participant, so
    // the cases below may use block freely. The private requests answer OK in the same situation.
    if (FiguresLocalParticipant(block) == nullptr) {
        *result = TALVO_CLIENT_REQUEST_RESULT_NOT_AVAILABLE;
        return true;
    }
    *result = TALVO_CLIENT_REQUEST_RESULT_OK;
    switch (request) {
    case TALVO_CLIENT_REQUEST_GET_BANDWIDTH_INFO: {
        // The private twin's groups, rearranged figure by figure.
        TalvoClientPrivateRequestGetBandwidthInfo_ groups{};
        // groups starts zeroed, so without a media session the answer is zeros and not whatever
        // the caller's buffer held.
        GetBandwidthInfo(block, &groups);
        TalvoClientRequestBandwidthInfo_ info{};
        // From four groups of four figures to four arrays of four: group 2's send rate, for
        // example, becomes sendRate[2].
        for (KelSizeT i = 0; i < 4; ++i) {
            info.availableSend[i] = groups.groups[i].availableSend;
            info.sendRate[i] = groups.groups[i].send;
            info.availableReceive[i] = groups.groups[i].availableReceive;
            info.receiveRate[i] = groups.groups[i].receive;
        }
        memcpy(data, &info, sizeof info);
        break;
    }
    case TALVO_CLIENT_REQUEST_GET_VIDEO_ENCODE_RESOLUTION: {
        KelAppCapturerVideoEncodeChangeParams p{};
        KelAppCapturerGetVideoEncodeChangeParams(&block->capturer, &p);
        WriteRectangle(data, p.width, p.height);
        break;
    }
    case TALVO_CLIENT_REQUEST_GET_VIDEO_FRAME_RATE_INFO: {
        TalvoClientPrivateRequestGetVideoFrameRateInfo_ rates;
        // The caller's values are read in first because GetVideoFrameRateInfo leaves them alone
        // when it has no statistics; they then go back unchanged. The private record type is used
        // for the public one, so the two must keep the same layout.
        memcpy(&rates, data, sizeof rates);
        GetVideoFrameRateInfo(block, &rates);
        memcpy(data, &rates, sizeof rates);
        break;
    }
    case TALVO_CLIENT_REQUEST_GET_MEDIA_INFO: {
        TalvoClientRequestMediaInfo_ info;
        *result = GuiMediaInfo(block, logic->allocator, &info);
        // Copied even when the result carries error codes. GuiMediaInfo clears info first, so
        // figures it could not get are 0.
        memcpy(data, &info, sizeof info);
        break;
    }
    default: {
        // The private twin's figures, rearranged bucket by bucket.
        TalvoClientPrivateRequestGetRateShaperInfo_ figures{};
        GetRateShaperInfo(block, &figures);
        TalvoClientRequestRateShaperInfo_ info{};
        // The reverse regrouping to the bandwidth's: three arrays become one record for each
        // bucket, so figure2[3] ends up in buckets[3].figure2.
        for (KelSizeT i = 0; i < 4; ++i) {
            info.buckets[i].figure1 = figures.figure1[i];
            info.buckets[i].figure2 = figures.figure2[i];
            info.buckets[i].figure3 = figures.figure3[i];
        }
        memcpy(data, &info, sizeof info);
        break;
    }
    }
    return true;
}
