/*
 * Turns the callbacks of the renderer, capturer and encoder into out-events, alarms and state of
 * the logic that arrives as their data pointer. Small callbacks such as the share and source pairs
 * only choose flags and hand over to shared helpers, which build fixed-size records on the stack
 * and pass them to AppLogicSendOutEvent. Participant counts come from a fresh list taken from the
 * renderer, both for membership changes and for judging a participant limit. CPU cuts and the
 * lecture view change are posted as internal events instead of being carried out inside the
 * callback. Objects constructed along the way are destructed here on each path, early returns
 * included.
 */
#include "Products/Client/ClientLib/Logic/AppLogicFrameworkCallbacks.h"

#include <string.h>

#include <algorithm>
#include <mutex>

#include "Kel/AppFramework/KelAppCapturer.h"
#include "Kel/AppFramework/KelAppCapturerVideoControl.h"
#include "Kel/AppFramework/KelAppRemoteParticipant.h"
#include "Kel/AppFramework/KelAppRendererResources.h"
#include "Kel/Client/KelRemoteParticipant.h"
#include "Kel/Client/KelRemoteSource.h"
#include "Kel/Os/KelLog.h"
#include "Kel/Signaling/KelSource.h"
#include "Kel/Utils/KelStdCLib.h"
#include "Kel/Utils/KelString.h"
#include "Kel/Utils/KelUri.h"
#include "Kel/Ui/KelWindow.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264EncCfg.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264EncSLyrCfg.h"
#include "Kel/Video/H264/PlugIn/Client/KelH264SvcEncoderPlugIn.h"
#include "Products/Client/ClientLib/Api/TalvoClientCodes.h"
#include "Products/Client/ClientLib/Api/TalvoClientEventRecords.h"
#include "Products/Client/ClientLib/Logic/AppLogicAlarms.h"
#include "Products/Client/ClientLib/Logic/AppLogicAppObjects.h"
#include "Products/Client/ClientLib/Logic/AppLogicConferenceHooks.h"

namespace {

// The size in bytes of the public share record. The removed record keeps its last byte as
// terminator, so its address may have at most 256 characters, while an added one may have 257.
constexpr KelSizeT kShareUriSize = 257;

// The sharing participant's address and whether it is the local one; false
// (logged) when the address cannot be written out.
bool ShareOwner(const KelRemoteSource *source, KelString *uri, bool *local) {
    KelRemoteParticipant participant;
    KelRemoteSourceGetParticipant(source, &participant);
    // The address is written out as text before the participant is destructed below, so nothing
    // handed back refers to the local participant object.
    const KelUri *u = KelRemoteParticipantGetUri(&participant);
    const bool written = u != nullptr && KelUriAsString(u, uri);
    *local = KelRemoteParticipantIsLocal(&participant);
    // Reached whether or not the text could be written, so a failed conversion still releases the
    // participant.
    KelRemoteParticipantDestruct(&participant);
    if (!written) {
        KEL_LOG_ERROR(AppLogicCategory(), "%s", "KelStringConstruct() returned error!");
    }
    return written;
}

// 200200 then 1600 (added) or 200201 then 1601 (removed), unless the
// address does not fit the record.
void ReportShare(AppLogic_ *logic, const KelRemoteSource *source, bool added, bool othersOnly, const char *function) {
    // The string is constructed before any check and destructed at the single exit, so a missing
    // address, a skipped local share and an overlong address all leave by the same path.
    KelString uri;
    KelStringConstructDefault(&uri, logic->allocator);
    bool local = false;
    // With othersOnly set, a share of the local participant ends here without any out-event;
    // shares of remote participants go on in either mode.
    if (ShareOwner(source, &uri, &local) && !(othersOnly && local)) {
        const KelSizeT length = strlen(KelStringGetCStr(&uri));
        // An added share's address may fill the record without its end.
        if (length > (added ? kShareUriSize : kShareUriSize - 1)) {
            KEL_LOG_ERROR(AppLogicCategory(), "%s - URI is too long = %u", function, static_cast<unsigned>(length));
        } else {
            const char *text = KelStringGetCStr(&uri);
            // The private event goes first and has a variable length: the text with its
            // terminator, so an address of 20 characters is sent as 21 bytes.
            AppLogicSendOutEvent(logic,
                                 added ? TALVO_CLIENT_PRIVATE_OUT_EVENT_ADD_SHARE
                                       : TALVO_CLIENT_PRIVATE_OUT_EVENT_REMOVE_SHARE,
                                 text, static_cast<KelUint32>(length + 1));
            // The public record is always 257 bytes. Zeroing it first pads a shorter address, so
            // no stray stack bytes reach the receiver.
            char record[kShareUriSize] = {};
            memcpy(record, text, length);
            AppLogicSendOutEvent(logic, added ? TALVO_CLIENT_OUT_EVENT_ADD_SHARE : TALVO_CLIENT_OUT_EVENT_REMOVE_SHARE,
                                 record, sizeof record);
        }
    }
    KelStringDestruct(&uri);
}

}  // namespace

namespace {

// What the camera's encoder now makes of the picture, as alarms: while the
// picture keeps its size, the frame rate halved for bandwidth or else for
// CPU; once it is scaled, the reason in force (the capturer's modes) with
// the strength of its scale. The statistics thread reads the parameters
// from the capturer itself.
void ReportEncodeChange(AppLogic_ *logic, KelAppCapturer *capturer,
                        const KelAppCapturerVideoEncodeChangeParams *params) {
    // Equal factors mean a scale of one, whatever their value: 1 and 1 or 2 and 2 both leave the
    // picture at its size. Different factors skip this block and are judged by the capturer's
    // modes.
    if (params->upsampleFactor == params->downsampleFactor) {
        // Bandwidth is tested first, so when both half-rate flags are set only the bandwidth alarm
        // is raised, at level 1. Full size at full rate is the one case that clears all four
        // encode alarms.
        if (params->bwHalfRate) {
            RaiseAlarm(logic, TALVO_CLIENT_ALARM_ENCODE_FPS_TX_BANDWIDTH, 1);
        } else if (params->cpuHalfRate) {
            RaiseAlarm(logic, TALVO_CLIENT_ALARM_ENCODE_FPS_CPU, 2);
        } else {
            ClearAlarm(logic, TALVO_CLIENT_ALARM_ENCODE_FPS_TX_BANDWIDTH);
            ClearAlarm(logic, TALVO_CLIENT_ALARM_ENCODE_FPS_CPU);
            ClearAlarm(logic, TALVO_CLIENT_ALARM_ENCODE_RESOLUTION_TX_BANDWIDTH);
            ClearAlarm(logic, TALVO_CLIENT_ALARM_ENCODE_RESOLUTION_CPU);
        }
        return;
    }
    // The modes are a bit set, and the two tests below are independent: with both bits set, both
    // resolution alarms are raised, each at the level of its own scale.
    const KelUint32 modes = KelAppCapturerDownsamplingModes_(capturer);
    KelUint32 up = 1, down = 1;
    if ((modes & kelAppCapturerDownsamplingBandwidth) != 0) {
        KelAppCapturerGetBandwidthDownsampling_(capturer, &up, &down);
        RaiseAlarm(logic, TALVO_CLIENT_ALARM_ENCODE_RESOLUTION_TX_BANDWIDTH, AppAlarmDownscalingLevel(up, down));
        // The resolution alarm takes over from the frame-rate alarm for the same cause, so the
        // user is not told of both.
        ClearAlarm(logic, TALVO_CLIENT_ALARM_ENCODE_FPS_TX_BANDWIDTH);
    } else {
        ClearAlarm(logic, TALVO_CLIENT_ALARM_ENCODE_RESOLUTION_TX_BANDWIDTH);
    }
    if ((modes & kelAppCapturerDownsamplingCpu) != 0) {
        KelAppCapturerGetCpuDownsampling_(capturer, &up, &down);
        RaiseAlarm(logic, TALVO_CLIENT_ALARM_ENCODE_RESOLUTION_CPU, AppAlarmDownscalingLevel(up, down));
        // The scale-down alarm replaces the general CPU alarm in the same way. Without the CPU bit
        // only the resolution alarm is cleared, and the general one is left as it stands.
        ClearAlarm(logic, TALVO_CLIENT_ALARM_HIGH_CPU);
    } else {
        ClearAlarm(logic, TALVO_CLIENT_ALARM_ENCODE_RESOLUTION_CPU);
    }
}

}  // namespace

// Handles two kinds of notice and ignores the others. An encode change needs both the capturer and
// its parameters, since the scales are read back from the capturer; a closed window needs neither.
void CaptureInfo(KelAppCapturer *capturer, KelUint32 kind, const void *params, void *data) {
    auto *logic = static_cast<AppLogic_ *>(data);
    if (logic == nullptr) {
        return;
    }
    if (kind == KEL_APPCAPTURER_INFO_ENCODE_CHANGE && capturer != nullptr && params != nullptr) {
        ReportEncodeChange(logic, capturer, static_cast<const KelAppCapturerVideoEncodeChangeParams *>(params));
    } else if (kind == KEL_APPCAPTURER_INFO_WINDOW_CLOSED) {
        // The shared window went away: the share has ended.
        logic->localShare = false;
        // The flag is dropped before the event goes out, so a receiver that looks at the logic's
        // state while handling it already finds the share ended. The event carries no data.
        AppLogicSendOutEvent(logic, TALVO_CLIENT_OUT_EVENT_CAPTURE_INFO, nullptr, 0);
    }
}

// The variant used when own shares are reported too: othersOnly is false, so local and remote
// shares both reach the user interface. The answer docks the new share.
KelUint32 ShareAddEvent(KelAppRenderer *, const KelRemoteSource *source, void *data) {
    ReportShare(static_cast<AppLogic_ *>(data), source, true, false, "ShareAddEvent");
    return kelAppVideoModeDocked;
}

void ShareRemEvent(KelAppRenderer *, const KelRemoteSource *source, void *data) {
    ReportShare(static_cast<AppLogic_ *>(data), source, false, false, "ShareRemEvent");
}

// The variant used while own shares are suppressed: remote shares are reported as in
// ShareAddEvent, local ones are dropped in ReportShare. The share is docked either way, so only
// the reporting differs.
KelUint32 ShareAddEventNoAction(KelAppRenderer *, const KelRemoteSource *source, void *data) {
    KEL_LOG_DEBUG(AppLogicCategory(), "%s", "in ShareAddEventNoAction");
    ReportShare(static_cast<AppLogic_ *>(data), source, true, true, "ShareAddEventNoAction");
    KEL_LOG_DEBUG(AppLogicCategory(), "%s", "leaving ShareAddEventNoAction");
    return kelAppVideoModeDocked;
}

void ShareRemEventNoAction(KelAppRenderer *, const KelRemoteSource *source, void *data) {
    ReportShare(static_cast<AppLogic_ *>(data), source, false, true, "ShareRemEventNoAction");
}

// Chooses both callbacks from one read of the flag, so an added and a removed share follow the
// same rule. The flag is not looked at again in the callbacks: after it changes, this must be
// called again for the renderer to switch.
void AppLogicRegisterShareEvents(AppLogic_ *logic, KelAppRenderer *renderer) {
    const bool enable = !logic->shareEventsSuppressed.load();
    KelAppRendererRegisterWindowShareAddedCallback(renderer, enable ? ShareAddEvent : ShareAddEventNoAction);
    KelAppRendererRegisterWindowShareRemovedCallback(renderer, enable ? ShareRemEvent : ShareRemEventNoAction);
}

namespace {

// The participants the renderer lists, the local endpoint among them; 0
// without a renderer or a call.
KelUint32 RenderedParticipants(KelAppRenderer *renderer, KelAllocator *allocator) {
    if (renderer == nullptr) {
        return 0;
    }
    // A local list is filled, counted and destructed within the call, so the count is a snapshot.
    // A list that cannot be constructed counts as 0, the same answer as having no renderer.
    KelAppRemoteParticipantList list;
    if (KelAppRemoteParticipantListConstruct(&list, allocator) == nullptr) {
        return 0;
    }
    KelAppRendererGetParticipantList(renderer, &list);
    const KelUint32 count = static_cast<KelUint32>(KelVectorSize(list.items));
    KelAppRemoteParticipantListDestruct(&list);
    return count;
}

// The participant's URI written into out (at most size - 1 characters);
// false (logged) when it cannot be written out.
bool ParticipantUriText(const KelRemoteParticipant *participant, KelAllocator *allocator, char *out, KelSizeT size) {
    KelString uri;
    KelStringConstructDefault(&uri, allocator);
    const KelUri *u = KelRemoteParticipantGetUri(participant);
    const bool written = u != nullptr && KelUriAsString(u, &uri);
    if (written) {
        // A longer URI is cut to fit and still counts as written; out is left untouched when there
        // is no text.
        KelStrLCpy(out, KelStringGetCStr(&uri), size);
    } else {
        KEL_LOG_ERROR(AppLogicCategory(), "%s", "KelStringConstruct() returned error!");
    }
    KelStringDestruct(&uri);
    return written;
}

// A member left during a lecture whose presenter is known.
void LectureParticipantRemoved(AppLogic_ *logic, const KelRemoteParticipant *participant) {
    // The presenter and the own identifier are worked on as local copies taken through
    // AppLogicCopyCallText, and changed through AppLogicSetCallText, rather than read in place
    // from the logic.
    char presenter[sizeof logic->lecturePresenter];
    AppLogicCopyCallText(logic, logic->lecturePresenter, sizeof logic->lecturePresenter, presenter, sizeof presenter);
    if (!logic->lectureMode.load() || presenter[0] == '\0') {
        return;
    }
    const KelInt app = AppLogicCategory();
    KEL_LOG_DEBUG(app, "%s", "ParticipantRemovedInLectureModeWithPresenter");
    char uri[257];
    if (!ParticipantUriText(participant, logic->allocator, uri, sizeof uri)) {
        return;
    }
    char self[sizeof logic->participantId];
    AppLogicCopyCallText(logic, logic->participantId, sizeof logic->participantId, self, sizeof self);
    // An own identifier not known yet (empty) never matches.
    if (self[0] != '\0' && strstr(uri, self) != nullptr) {
        KEL_LOG_DEBUG(app, "I am being dropped in lecture mode= %s", uri);
        return;
    }
    if (strstr(uri, presenter) == nullptr) {
        return;
    }
    KEL_LOG_DEBUG(app, "Presenter is dropped = %s", uri);
    // Only the internal view change depends on the library running. The presenter is forgotten and
    // the out-event sent in either case.
    if (AppLogicLibraryStarted(logic)) {
        const KelUint32 view = 0;
        OnEvent(EVENT_SOURCE_INTERNAL, APP_INTERNALEVENT_LECTURE_MODE_CHANGE_VIEW, &view, sizeof view, logic);
    }
    // Cleared before the out-event, so a second removal finds an empty presenter and returns at
    // the top. The record sent is 257 zero bytes, an empty name that stands for no presenter.
    AppLogicSetCallText(logic, logic->lecturePresenter, "", sizeof logic->lecturePresenter);
    const char record[257] = {};
    KEL_LOG_DEBUG(app, "Sending TALVO_CLIENT_OUT_EVENT_LECTURE_MODE_PRESENTER_CHANGED with  presenter = %s", record);
    AppLogicSendOutEvent(logic, TALVO_CLIENT_OUT_EVENT_LECTURE_MODE_PRESENTER_CHANGED, record, sizeof record);
}

// 1210 or 1211 for a video or audio source; a video source also moves its
// participant in or out of privacy for the camera control.
void ReportRemoteSource(AppLogic_ *logic, KelSourceType type, const KelRemoteSource *source, bool added) {
    if (logic == nullptr || source == nullptr || (type != KEL_SOURCETYPE_VIDEO && type != KEL_SOURCETYPE_AUDIO)) {
        return;
    }
    // Zeroed as a whole, so the source name stays empty when the source's properties cannot be
    // constructed or read; the event is still sent then.
    TalvoClientOutEventRemoteSource_ record{};
    record.sourceKind = type == KEL_SOURCETYPE_VIDEO ? 0 : 2;
    KelRemoteParticipant participant;
    KelRemoteSourceGetParticipant(source, &participant);
    const bool named =
        ParticipantUriText(&participant, logic->allocator, record.participantId, sizeof record.participantId);
    // The name must be copied before the participant is destructed, and the participant destructed
    // before the check on the URI, so that the early return leaks nothing.
    const char *name = KelRemoteParticipantGetName(&participant);
    KelStrLCpy(record.participantName, name != nullptr ? name : "", sizeof record.participantName);
    KelRemoteParticipantDestruct(&participant);
    // Without a URI the participant cannot be identified, so neither the camera control nor the
    // user interface hears of this source.
    if (!named) {
        return;
    }
    KelSource properties;
    if (KelSourceConstruct(&properties, type, 0, logic->allocator) != nullptr) {
        if (KelRemoteSourceGetProperties(source, &properties)) {
            KelStrLCpy(record.sourceName, KelStringGetCStr(&properties.name), sizeof record.sourceName);
        }
        KelSourceDestruct(&properties);
    }
    if (type == KEL_SOURCETYPE_VIDEO) {
        // The camera control is brought up to date before the out-event, so a receiver acting on
        // the event meets the new privacy state. Audio sources do not touch it.
        AppLogicConferenceVideoSourceChanged(logic, record.participantId, added);
    }
    AppLogicSendOutEvent(logic,
                         added ? TALVO_CLIENT_OUT_EVENT_REMOTE_SOURCE_ADDED : TALVO_CLIENT_OUT_EVENT_REMOTE_SOURCE_REMOVED,
                         &record, sizeof record);
}

}  // namespace

// The conference part is told first, then the list is counted, and the same count goes out in the
// private and the public event. It includes the local endpoint: a call with two others gives 3.
void ParticipantChanged(KelAppRenderer *renderer, AppLogic_ *logic) {
    if (logic == nullptr) {
        return;
    }
    AppLogicConferenceParticipantsChanged(logic);
    const KelUint32 count = RenderedParticipants(renderer, logic->allocator);
    AppLogicSendOutEvent(logic, TALVO_CLIENT_PRIVATE_OUT_EVENT_PARTICIPANTS_CHANGED, &count, sizeof count);
    AppLogicSendOutEvent(logic, TALVO_CLIENT_OUT_EVENT_PARTICIPANTS_CHANGED, &count, sizeof count);
}

void ParticipantAdded(KelAppRenderer *renderer, const KelRemoteParticipant *, void *data) {
    ParticipantChanged(renderer, static_cast<AppLogic_ *>(data));
}

void ParticipantRemoved(KelAppRenderer *renderer, const KelRemoteParticipant *participant, void *data) {
    auto *logic = static_cast<AppLogic_ *>(data);
    if (logic == nullptr) {
        return;
    }
    // The new count goes out before any lecture handling, so the user interface learns that a
    // member left before it learns that the presenter is gone.
    ParticipantChanged(renderer, logic);
    if (participant != nullptr) {
        LectureParticipantRemoved(logic, participant);
    }
}

void ParticipantRemoteSourceAddEvent(KelAppRenderer *, KelSourceType type, const KelRemoteSource *source, void *data) {
    ReportRemoteSource(static_cast<AppLogic_ *>(data), type, source, true);
}

void ParticipantRemoteSourceRemovedEvent(KelAppRenderer *, KelSourceType type, const KelRemoteSource *source,
                                         void *data) {
    ReportRemoteSource(static_cast<AppLogic_ *>(data), type, source, false);
}

// Only limits set for CPU or bandwidth are handled. Each reason has its own alarm and its own
// stored limit, so a notice for one leaves the other's as they were, and the public record always
// carries the latest of both.
void RenderInfo(KelAppRenderer *renderer, KelUint32 kind, const KelAppRendererParticipantLimitParams *params,
                void *data) {
    auto *logic = static_cast<AppLogic_ *>(data);
    if (logic == nullptr || params == nullptr || kind != kelAppRendererInfoParticipantLimit) {
        return;
    }
    const KelUint32 reason = KelAppRendererParticipantLimitParamsGetReason(params);
    const KelUint32 limit = KelAppRendererParticipantLimitParamsGetLimit(params);
    if (reason != kelAppLimitReasonCpu && reason != kelAppLimitReasonBandwidth) {
        return;
    }
    const KelUint32 tiles = GetNumberOfTiles(logic);
    // The call engine lists the local endpoint among the call's members.
    const KelUint32 listed = RenderedParticipants(renderer, logic->allocator);
    // Guards the subtraction: an empty or unavailable list would otherwise wrap to a huge count
    // and raise the alarm. With 0 others no limit counts as limiting.
    const KelUint32 others = listed > 0 ? listed - 1 : 0;
    // Fewer shown than the tiles and the call's members would fill: the
    // reason's alarm stands until a notice lets them all be shown again.
    const bool limited = limit < tiles && limit < others;
    const KelUint32 alarm = reason == kelAppLimitReasonCpu ? TALVO_CLIENT_ALARM_DECODE_SOURCES_CPU_CAPABILITY
                                                           : TALVO_CLIENT_ALARM_DECODE_SOURCES_RX_BANDWIDTH;
    // With 9 tiles and 6 listed there are 5 others: a limit of 4 is below both and raises the
    // alarm, a limit of 5 shows everybody and clears it.
    if (limited) {
        RaiseAlarm(logic, alarm, 1);
    } else {
        ClearAlarm(logic, alarm);
    }
    // Stored before the record below is built, so the record already holds the limit of this
    // notice.
    if (reason == kelAppLimitReasonCpu) {
        logic->participantsLimitMaximum = limit;
    } else {
        logic->participantsLimitReported = limit;
    }
    const KelUint32 shown = std::min(limit, tiles);
    AppLogicSendOutEvent(logic, TALVO_CLIENT_PRIVATE_OUT_EVENT_PARTICIPANTS_SHOWN, &shown, sizeof shown);
    const KelUint32 record[3] = {logic->participantsLimitReported.load(), logic->participantsLimitMaximum.load(),
                                 tiles};
    AppLogicSendOutEvent(logic, TALVO_CLIENT_OUT_EVENT_PARTICIPANTS_LIMIT, record, sizeof record);
}

void SnapResize(KelAppRenderer *, KelUint32 width, KelUint32 height, void *data) {
    auto *logic = static_cast<AppLogic_ *>(data);
    if (logic == nullptr) {
        return;
    }
    {
        // A window placed by the user interface keeps its corner and takes
        // the snapped size.
        std::lock_guard<std::mutex> lock(logic->videoRectMutex);
        TalvoClientVideoRectangle &r = logic->videoRect;
        // A rectangle of four zeros means the user interface has not placed the window; it is left
        // at zero so that it goes on counting as not placed.
        const bool placed = r.left != 0 || r.top != 0 || r.width != 0 || r.height != 0;
        if (placed && (width != 0 || height != 0)) {
            // Despite their names these two fields hold the right and bottom edges, as
            // AppLogicVideoWindowSize reads them. With left 100 and a snapped width of 640 the
            // field becomes 740, and right less left gives 640 again.
            r.width = width + static_cast<KelUint32>(r.left);
            r.height = height + static_cast<KelUint32>(r.top);
        }
    }
    // Sent after the lock's block has closed, so a receiver may use the video rectangle without
    // meeting a mutex already held. It carries the plain size, not the edges.
    const KelUint32 size[2] = {width, height};
    AppLogicSendOutEvent(logic, TALVO_CLIENT_OUT_EVENT_RESIZE, size, sizeof size);
}

KelUint32 OnCpuUsageChangeEvent(KelAppRenderer *, const KelAppCpuUsageImpactInfo *info, void *data) {
    auto *logic = static_cast<AppLogic_ *>(data);
    // Queued only while the library runs; a queue that refuses it tells the
    // user (message 86).
    if (logic == nullptr || info == nullptr || info->action == kelAppCpuActionNothing ||
        !AppLogicSendEventCpuUsageImpact(logic, info, sizeof *info)) {
        return kelAppCpuActionNothing;
    }
    // The action is confirmed only once the report is queued; the work itself is done later on the
    // event thread by AppLogicOnCpuUsageImpact. A refused report answers "nothing", so the
    // renderer is not told of an action that will not follow.
    return info->action;
}

void EncoderCallback(KelAppCapturer *capturer, KelEncoder *encoder, KelBool isWindowShare, void *data) {
    auto *logic = static_cast<AppLogic_ *>(data);
    KelH264SvcEncoderPlugIn *plugIn = KelAppCapturerSvcEncoder_(encoder);
    if (logic == nullptr || plugIn == nullptr) {
        return;
    }
    const KelInt app = AppLogicCategory();
    // A room system's video: its camera encoder is tuned and kept, and it
    // may code more than two spatial layers.
    const bool extended = logic->roomSystem;
    if (extended) {
        KEL_LOG_DEBUG(app, "isWindowShare %d", isWindowShare ? 1 : 0);
        if (!isWindowShare) {
            // Only the camera's encoder is remembered; a window share's encoder must not replace
            // it.
            logic->videoEncoder = encoder;
            const KelResourceMonitor *monitor = capturer != nullptr ? capturer->resourceMonitor : nullptr;
            const KelUint processors = monitor != nullptr ? KelResourceMonitorGetNumProcessors(monitor) : 0;
            const bool coreI7 = monitor != nullptr && KelResourceMonitorGetCoreI7(monitor);
            // More than 4 processors, or exactly 4 on a Core i7, give 5 threads; anything else
            // gives 2. Without a monitor the count is 0, which also gives 2.
            const KelUint32 threads = processors > 4 || (processors == 4 && coreI7) ? 5 : 2;
            const KelUint32 was = KelH264SvcEncoderPlugInGetMaxThreads(plugIn);
            if (was != threads) {
                KEL_LOG_INFO(app, "Encode threads: %u -> %u", static_cast<unsigned>(was), static_cast<unsigned>(threads));
                KelH264SvcEncoderPlugInSetMaxThreads(plugIn, threads);
            }
        }
    }
    constexpr KelUint32 kMaxLayers = 8;
    KelH264EncCfg cfg;
    if (KelH264EncCfgConstructDefault(&cfg) == nullptr) {
        KEL_LOG_ERROR(app, "%s", "KelH264EncCfgConstructDefault() returned error");
        return;
    }
    KelH264SvcEncoderPlugInGetEncCfg(plugIn, &cfg);
    // Bounds the layers by the arrays below as well as by the mode: an encoder with 3 layers is
    // handled with 3 on a room system and with 2 elsewhere.
    const KelUint32 layers = std::min<KelUint32>(KelH264SvcEncoderPlugInGetNumSLyrs(plugIn), extended ? kMaxLayers : 2);
    KelH264EncSLyrCfg configs[kMaxLayers];
    // One entry more than the layers, all null at first, so the list ends with a null pointer even
    // when all 8 are used.
    KelH264EncSLyrCfg *list[kMaxLayers + 1] = {};
    // Counts the configurations really constructed. It decides whether the settings are applied at
    // all, and the loop at the end destructs just that many, so a failure halfway neither applies
    // a partial list nor destructs an unbuilt entry.
    KelUint32 built = 0;
    for (; built < layers; ++built) {
        if (KelH264EncSLyrCfgConstructDefault(&configs[built]) == nullptr) {
            KEL_LOG_ERROR(app, "%s", "KelH264EncSLyrCfgConstructDefault() returned error");
            break;
        }
        list[built] = &configs[built];
    }
    if (built == layers) {
        // The current layer settings are read into the list first because SetParams takes the
        // whole configuration back: only the loop mode is changed here, and the rest is returned
        // as it was read.
        KelH264SvcEncoderPlugInGetSLyrCfg(plugIn, list);
        KelH264EncCfgSetDecLoopMode(&cfg, 1);
        if (KelH264SvcEncoderPlugInSetParams(plugIn, &cfg, list)) {
            KEL_LOG_DEBUG(app, "%s", "Set encodeer succeeded");
            // Only while the library runs; a full queue is logged there.
            if (!isWindowShare) {
                AppLogicSendEventVideoEncoderCreated(logic);
            }
        } else {
            KEL_LOG_ERROR(app, "%s", "KelH264SvcEncoderPlugInSetParams() returned error");
        }
    }
    for (KelUint32 i = 0; i < built; ++i) {
        KelH264EncSLyrCfgDestruct(&configs[i]);
    }
    KelH264EncCfgDestruct(&cfg);
}

namespace {

// The window's pointer record: a kind, then A, B, C, D and four more words.
struct WindowEventData_ {
    KelInt32 kind;
    KelUint32 values[8];
};
// One kind and eight words make 36 bytes. The check stops the build if the window's own record
// changes size, since WindowEvent copies it byte by byte into this layout.
static_assert(sizeof(WindowEventData_) == sizeof(KelWindowMouseParams));

}  // namespace

void WindowEvent(KelAppRenderer *renderer, KelInt32 event, void *eventData, const KelAppRendererEventParams *params,
                 void *data) {
    auto *logic = static_cast<AppLogic_ *>(data);
    if (logic == nullptr || params == nullptr) {
        return;
    }
    KelAppRemoteSource *source = KelAppRendererEventParamsGetSource(params);
    // True only for an event on a source that is a window share; the null test comes before the
    // call that looks at the source.
    const bool sharedWindow = KelAppRendererEventParamsGetItem(params) == 2 && source != nullptr &&
                              KelAppRemoteSourceIsWindowShare(source);
    // Handled before the test of eventData, because a close needs no pointer record. A handle of 0
    // tells the user interface that no floating window is left.
    if (event == KEL_WINDOW_EVENT_CLOSE) {
        // A floating share's window closed: the renderer docks it.
        if (sharedWindow) {
            const KelUint32 none = 0;
            AppLogicSendOutEvent(logic, TALVO_CLIENT_OUT_EVENT_FLOATING_WINDOW, &none, sizeof none);
        }
        return;
    }
    if (eventData == nullptr || logic->outEventCb == nullptr) {
        return;
    }
    WindowEventData_ d;
    // Copied into a local record rather than read through a cast pointer. The copy takes the full
    // size, so eventData must point to at least that many bytes for each event that gets this far.
    memcpy(&d, eventData, sizeof d);
    const KelUint32 a = d.values[0], b = d.values[1], c = d.values[2], dd = d.values[3];
    switch (event) {
    case 3: {
        const KelUint32 key[2] = {a, b};
        AppLogicSendOutEvent(logic, TALVO_CLIENT_OUT_EVENT_KEYDOWN, key, sizeof key);
        return;
    }
    case 4: {
        // The second word is fixed at 0, so both key events have the same 8-byte shape, but only a
        // key press carries the second value.
        const KelUint32 key[2] = {a, 0};
        AppLogicSendOutEvent(logic, TALVO_CLIENT_OUT_EVENT_KEYUP, key, sizeof key);
        return;
    }
    case KEL_WINDOW_EVENT_BUTTON_DOWN:
        // A double click on a shared window floats it out of the call
        // window, or docks the floating one again.
        if (b == 2 && sharedWindow && renderer != nullptr) {
            // The window that was clicked tells the present state: a click in the main window
            // means the share is docked and is to float, a click elsewhere means it floats and is
            // to dock.
            const KelUint32 mode =
                KelAppRendererEventParamsIsMainWindow(params) ? kelAppVideoModeFloating : kelAppVideoModeDocked;
            KelFloatingWindow *floating = KelAppRendererSetVideoMode(renderer, source, mode);
            // Without a floating window the handle is 0, the same value the close event sends, so
            // one event tells both directions.
            const KelUint32 handle = floating != nullptr ? floating->window.xWindow : 0;
            AppLogicSendOutEvent(logic, TALVO_CLIENT_OUT_EVENT_FLOATING_WINDOW, &handle, sizeof handle);
        }
        // Sent for each button press, so a double click that moves a share gives two events: the
        // floating window first, then the mouse event with all eight words.
        AppLogicSendOutEvent(logic, TALVO_CLIENT_OUT_EVENT_MOUSE_DOWN, d.values, sizeof d.values);
        return;
    case KEL_WINDOW_EVENT_BUTTON_UP:
        AppLogicSendOutEvent(logic, TALVO_CLIENT_OUT_EVENT_MOUSE_UP, d.values, sizeof d.values);
        return;
    case KEL_WINDOW_EVENT_MOVE:
        AppLogicSendOutEvent(logic, TALVO_CLIENT_OUT_EVENT_MOUSE_MOVE, d.values, sizeof d.values);
        return;
    case 9: {
        // Kinds 0 to 2 pass unchanged and any other, negative ones included, becomes 3: a kind of
        // -1 is sent as 3, not as a huge unsigned number.
        const KelUint32 kind = d.kind >= 0 && d.kind <= 2 ? static_cast<KelUint32>(d.kind) : 3;
        const KelUint32 action[4] = {dd, b, c, kind};
        AppLogicSendOutEvent(logic, TALVO_CLIENT_OUT_EVENT_WINDOW_ACTION, action, sizeof action);
        return;
    }
    default:
        return;
    }
}
