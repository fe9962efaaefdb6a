#include "Products/Client/ClientLib/Logic/AppLogicFrameworkCallbacks.h"

#include <string.h>

#include <algorithm>
#include <mutex>

#include "Kel/AppFramework/KelAppRemoteParticipant.h"
#include "Kel/AppFramework/KelAppRendererResources.h"
#include "Kel/Client/KelRemoteParticipant.h"
#include "Kel/Client/KelRemoteSource.h"
#include "Kel/Os/KelLog.h"
#include "Kel/Utils/KelString.h"
#include "Kel/Utils/KelUri.h"
#include "Products/Client/ClientLib/Api/TalvoClientCodes.h"
#include "Products/Client/ClientLib/Logic/AppLogicAlarms.h"
#include "Products/Client/ClientLib/Logic/AppLogicAppObjects.h"

namespace {

constexpr KelSizeT kShareUriSize = 257;

// The sharing participant's address and whether it is the local one; false
// (logged) when the address cannot be written out.
bool ShareOwner(const KelRemoteSource *source, KelString *uri, bool *local) {
    KelRemoteParticipant participant;
    KelRemoteSourceGetParticipant(source, &participant);
    const KelUri *u = KelRemoteParticipantGetUri(&participant);
    const bool written = u != nullptr && KelUriAsString(u, uri);
    *local = KelRemoteParticipantIsLocal(&participant);
    KelRemoteParticipantDestruct(&participant);
    if (!written) {
        KEL_LOG_ERROR(AppLogicCategory(), "%s", "KelStringConstruct() returned error!");
    }
    return written;
}

// 200200 then 1600 (added) or 200201 then 1601 (removed), unless the
// address does not fit the record.
void ReportShare(AppLogic_ *logic, const KelRemoteSource *source, bool added, bool othersOnly, const char *function) {
    KelString uri;
    KelStringConstructDefault(&uri, logic->allocator);
    bool local = false;
    if (ShareOwner(source, &uri, &local) && !(othersOnly && local)) {
        const KelSizeT length = strlen(KelStringGetCStr(&uri));
        // An added share's address may fill the record without its end.
        if (length > (added ? kShareUriSize : kShareUriSize - 1)) {
            KEL_LOG_ERROR(AppLogicCategory(), "%s - URI is too long = %u", function, static_cast<unsigned>(length));
        } else {
            const char *text = KelStringGetCStr(&uri);
            AppLogicSendOutEvent(logic,
                                 added ? TALVO_CLIENT_PRIVATE_OUT_EVENT_ADD_SHARE
                                       : TALVO_CLIENT_PRIVATE_OUT_EVENT_REMOVE_SHARE,
                                 text, static_cast<KelUint32>(length + 1));
            char record[kShareUriSize] = {};
            memcpy(record, text, length);
            AppLogicSendOutEvent(logic, added ? TALVO_CLIENT_OUT_EVENT_ADD_SHARE : TALVO_CLIENT_OUT_EVENT_REMOVE_SHARE,
                                 record, sizeof record);
        }
    }
    KelStringDestruct(&uri);
}

}  // namespace

void CaptureInfo(KelAppCapturer *, KelUint32 kind, const void *, void *data) {
    auto *logic = static_cast<AppLogic_ *>(data);
    if (logic == nullptr || kind != KEL_APPCAPTURER_INFO_WINDOW_CLOSED) {
        return;
    }
    // The shared window went away: the share has ended.
    logic->localShare = false;
    AppLogicSendOutEvent(logic, TALVO_CLIENT_OUT_EVENT_CAPTURE_INFO, nullptr, 0);
}

KelUint32 ShareAddEvent(KelAppRenderer *, const KelRemoteSource *source, void *data) {
    ReportShare(static_cast<AppLogic_ *>(data), source, true, false, "ShareAddEvent");
    return kelAppVideoModeDocked;
}

void ShareRemEvent(KelAppRenderer *, const KelRemoteSource *source, void *data) {
    ReportShare(static_cast<AppLogic_ *>(data), source, false, false, "ShareRemEvent");
}

KelUint32 ShareAddEventNoAction(KelAppRenderer *, const KelRemoteSource *source, void *data) {
    KEL_LOG_DEBUG(AppLogicCategory(), "%s", "in ShareAddEventNoAction");
    ReportShare(static_cast<AppLogic_ *>(data), source, true, true, "ShareAddEventNoAction");
    KEL_LOG_DEBUG(AppLogicCategory(), "%s", "leaving ShareAddEventNoAction");
    return kelAppVideoModeDocked;
}

void ShareRemEventNoAction(KelAppRenderer *, const KelRemoteSource *source, void *data) {
    ReportShare(static_cast<AppLogic_ *>(data), source, false, true, "ShareRemEventNoAction");
}

void AppLogicRegisterShareEvents(AppLogic_ *logic, KelAppRenderer *renderer) {
    const bool enable = !logic->shareEventsSuppressed.load();
    KelAppRendererRegisterWindowShareAddedCallback(renderer, enable ? ShareAddEvent : ShareAddEventNoAction);
    KelAppRendererRegisterWindowShareRemovedCallback(renderer, enable ? ShareRemEvent : ShareRemEventNoAction);
}

namespace {

// The call's members the renderer shows, less the local endpoint (which the
// call engine lists among them); 0 without a renderer or a call.
KelUint32 RenderedOthers(KelAppRenderer *renderer, KelAllocator *allocator) {
    if (renderer == nullptr) {
        return 0;
    }
    KelAppRemoteParticipantList list;
    if (KelAppRemoteParticipantListConstruct(&list, allocator) == nullptr) {
        return 0;
    }
    KelAppRendererGetParticipantList(renderer, &list);
    const KelUint32 count = static_cast<KelUint32>(KelVectorSize(list.items));
    KelAppRemoteParticipantListDestruct(&list);
    return count > 0 ? count - 1 : 0;
}

}  // namespace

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
    const KelUint32 others = RenderedOthers(renderer, logic->allocator);
    // Fewer shown than the tiles and the call's members would fill: the
    // reason's alarm stands until a notice lets them all be shown again.
    const bool limited = limit < tiles && limit < others;
    const KelUint32 alarm = reason == kelAppLimitReasonCpu ? TALVO_CLIENT_ALARM_DECODE_SOURCES_CPU_CAPABILITY
                                                           : TALVO_CLIENT_ALARM_DECODE_SOURCES_RX_BANDWIDTH;
    if (limited) {
        RaiseAlarm(logic, alarm, 1);
    } else {
        ClearAlarm(logic, alarm);
    }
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
        const bool placed = r.left != 0 || r.top != 0 || r.width != 0 || r.height != 0;
        if (placed && (width != 0 || height != 0)) {
            r.width = width + static_cast<KelUint32>(r.left);
            r.height = height + static_cast<KelUint32>(r.top);
        }
    }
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
    return info->action;
}
