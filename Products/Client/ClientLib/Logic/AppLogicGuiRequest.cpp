#include <stdio.h>
#include <string.h>

#include <mutex>

#include "Kel/Os/KelLog.h"
#include "Products/Client/ClientLib/Api/TalvoClientCodes.h"
#include "Products/Client/ClientLib/Api/TalvoClientRequestRecords.h"
#include "Products/Client/ClientLib/Config/AppConfiguration.h"
#include "Products/Client/ClientLib/Config/AppConfigurationAccessors.h"
#include "Products/Client/ClientLib/Devices/DeviceSelectionManager.h"
#include "Products/Client/ClientLib/Logic/AppLogic.h"
#include "Products/Client/ClientLib/Logic/AppLogicAlarms.h"
#include "Products/Client/ClientLib/Logic/AppLogicCallRequest.h"
#include "Products/Client/ClientLib/Logic/AppLogicFramework.h"
#include "Products/Client/ClientLib/Logic/AppLogicParticipantQueries.h"
#include "Products/Client/ClientLib/Logic/AppLogicPortalFeatures.h"
#include "Products/Client/ClientLib/Logic/AppLogicRequest.h"
#include "Products/Client/ClientLib/Logic/AppLogicSessionRequest.h"
#include "Products/Client/ClientLib/Logic/AppLogicWindowShares.h"

namespace {

constexpr KelUint32 kRequestAnyLength = 0xFFFFFFFFu;

KelUint32 GuiRequestGetEid(AppLogic_ *logic, void *data, KelUint32) {
    memset(data, 0, 129);
    snprintf(static_cast<char *>(data), 129, "%s", logic->endpointId);
    return TALVO_CLIENT_REQUEST_RESULT_OK;
}

KelUint32 GuiRequestWriteBool(void *data, bool value) {
    *static_cast<KelUint8 *>(data) = value ? 1 : 0;
    return TALVO_CLIENT_REQUEST_RESULT_OK;
}

KelUint32 GuiRequestWriteU32(void *data, KelUint32 value) {
    memcpy(data, &value, sizeof value);
    return TALVO_CLIENT_REQUEST_RESULT_OK;
}

KelUint32 GuiRequestMicMuted(AppLogic_ *l, void *d, KelUint32) { return GuiRequestWriteBool(d, l->micMuted); }
KelUint32 GuiRequestSpeakerMuted(AppLogic_ *l, void *d, KelUint32) { return GuiRequestWriteBool(d, l->speakerMuted); }
KelUint32 GuiRequestVideoMuted(AppLogic_ *l, void *d, KelUint32) { return GuiRequestWriteBool(d, l->videoMuted); }
KelUint32 GuiRequestServerMicMuted(AppLogic_ *l, void *d, KelUint32) {
    return GuiRequestWriteBool(d, l->serverMicMuted);
}
KelUint32 GuiRequestServerVideoMuted(AppLogic_ *l, void *d, KelUint32) {
    return GuiRequestWriteBool(d, l->serverVideoMuted);
}
KelUint32 GuiRequestCallState(AppLogic_ *l, void *d, KelUint32) {
    return GuiRequestWriteU32(d, AppStateToCallState(l->state));
}
KelUint32 GuiRequestEndpointStatus(AppLogic_ *l, void *d, KelUint32) {
    return GuiRequestWriteU32(d, l->managerStatus);
}
KelUint32 GuiRequestCpuUtil(AppLogic_ *l, void *d, KelUint32) { return GuiRequestWriteU32(d, l->cpuUtilization); }

KelUint32 GuiRequestSetLayoutRect(AppLogic_ *logic, void *data, KelUint32) {
    KelInt32 r[4];
    memcpy(r, data, sizeof r);
    std::lock_guard<std::mutex> lock(logic->videoRectMutex);
    logic->videoRect.left = r[0];
    logic->videoRect.top = r[1];
    // The right and bottom edges; a caller's overflow wraps rather than
    // being undefined.
    logic->videoRect.width = static_cast<KelUint32>(r[0]) + static_cast<KelUint32>(r[2]);
    logic->videoRect.height = static_cast<KelUint32>(r[1]) + static_cast<KelUint32>(r[3]);
    return TALVO_CLIENT_REQUEST_RESULT_OK;
}

KelUint32 GuiRequestStatisticsEnable(AppLogic_ *logic, void *, KelUint32) {
    logic->statisticsEnabled = true;
    return TALVO_CLIENT_REQUEST_RESULT_OK;
}
KelUint32 GuiRequestStatisticsDisable(AppLogic_ *logic, void *, KelUint32) {
    logic->statisticsEnabled = false;
    return TALVO_CLIENT_REQUEST_RESULT_OK;
}

KelUint32 GuiRequestNumParticipants(AppLogic_ *logic, void *data, KelUint32) {
    const bool joined = logic->state.load() == APP_STATE_JOINED && logic->appObjectsReady.load();
    return GuiRequestWriteU32(data, joined ? GetNumParticipants(AppFrameworkOf(logic), logic->allocator) : 0);
}

KelUint32 GuiRequestParticipantNameAt(AppLogic_ *logic, void *data, KelUint32) {
    auto *r = static_cast<TalvoClientRequestParticipantNameAt_ *>(data);
    char name[sizeof r->name] = {};
    r->found = GetParticipantNameAt(logic, r->index, name, sizeof name, logic->allocator);
    if (r->found) {
        memcpy(r->name, name, sizeof name);
    }
    return TALVO_CLIENT_REQUEST_RESULT_OK;
}

// 0 and found with the participant's figures; 1, not found, outside a call
// or past the last participant.
KelUint32 GuiRequestParticipantStatisticsAt(AppLogic_ *logic, void *data, KelUint32) {
    auto *r = static_cast<TalvoClientRequestParticipantStatisticsAt_ *>(data);
    r->found = false;
    KelRemoteParticipant participant;
    if (!GetParticipantAt(logic, r->index, &participant, logic->allocator)) {
        return TALVO_CLIENT_REQUEST_RESULT_NOT_AVAILABLE;
    }
    FillRemoteParticipantStatistics(logic, &participant, &r->statistics, logic->allocator);
    KelRemoteParticipantDestruct(&participant);
    r->found = true;
    return TALVO_CLIENT_REQUEST_RESULT_OK;
}

KelUint32 GuiRequestGetWatchFormat(AppLogic_ *l, void *d, KelUint32) { return GuiRequestWriteU32(d, l->watchVideoFormat); }

constexpr KelUint32 FourCc(const char (&c)[5]) {
    return static_cast<KelUint32>(c[0]) | static_cast<KelUint32>(c[1]) << 8 | static_cast<KelUint32>(c[2]) << 16 |
           static_cast<KelUint32>(c[3]) << 24;
}

KelUint32 GuiRequestSetWatchFormat(AppLogic_ *logic, void *data, KelUint32) {
    KelUint32 format;
    memcpy(&format, data, sizeof format);
    if (format == FourCc("I420") || format == FourCc("YU12") || format == FourCc("ARGB")) {
        logic->watchVideoFormat = format;
    } else {
        KEL_LOG_WARNING(AppLogicCategory(),
                        "Received request to change watch video format to %u is ignored as it is not supported",
                        format);
    }
    return TALVO_CLIENT_REQUEST_RESULT_OK;
}

KelUint32 GuiRequestDockCounts(AppLogic_ *, void *, KelUint32 length) {
    KEL_LOG_DEBUG(AppLogicCategory(), "%s", "GetDockCounts is not supported");
    return length < 16 ? TALVO_CLIENT_REQUEST_RESULT_WRONG_LENGTH : TALVO_CLIENT_REQUEST_RESULT_NOT_AVAILABLE;
}

KelUint32 GuiRequestSetBackground(AppLogic_ *, void *, KelUint32) {
    KEL_LOG_INFO(AppLogicCategory(), "%s", "SetBackground request received");
    return TALVO_CLIENT_REQUEST_RESULT_OK;
}

KelUint32 GuiRequestNothing(AppLogic_ *, void *, KelUint32) { return TALVO_CLIENT_REQUEST_RESULT_OK; }

KelUint32 GuiRequestPrivate(AppLogic_ *logic, void *data, KelUint32) {
    TalvoClientRequestPrivate_ tunnel;
    memcpy(&tunnel, data, sizeof tunnel);
    return OnGuiPrivateRequest(logic, &tunnel);
}

KelUint32 GuiRequestGetPortalHistory(AppLogic_ *, void *d, KelUint32) { return AppLogicGetPortalHistory_(d); }
KelUint32 GuiRequestSetPortalHistory(AppLogic_ *, void *d, KelUint32) { return AppLogicSetPortalHistory_(d); }
KelUint32 GuiRequestGetWhiteList(AppLogic_ *, void *d, KelUint32) { return AppLogicGetSharableWindowWhiteList_(d); }
KelUint32 GuiRequestSetWhiteList(AppLogic_ *, void *d, KelUint32) { return AppLogicSetSharableWindowWhiteList_(d); }
KelUint32 GuiRequestSetWebProxyCredentials(AppLogic_ *, void *d, KelUint32) {
    return AppLogicSetWebProxyCredentials_(d);
}

KelUint32 GuiRequestGetConfiguration(AppLogic_ *logic, void *d, KelUint32 length) {
    return OnGuiGetConfigurationRequest(logic, static_cast<TalvoClientRequestConfiguration_ *>(d), length);
}
KelUint32 GuiRequestSetConfiguration(AppLogic_ *logic, void *d, KelUint32 length) {
    return OnGuiSetConfigurationRequest(logic, static_cast<TalvoClientRequestConfiguration_ *>(d), length);
}

KelUint32 GuiRequestPortalFeatures(AppLogic_ *logic, void *d, KelUint32) {
    LogicGetUserPortalfeatures(logic, static_cast<TalvoClientEventPortalFeatures_ *>(d));
    return TALVO_CLIENT_REQUEST_RESULT_OK;
}

// The layout the user chose: the number of tiles (nine told as 32, the
// value the user interface knows for its nine-tile grid) and whether the
// preferred layout is on.
KelUint32 GuiRequestLayout(AppLogic_ *, void *d, KelUint32) {
    const KelUint32 tiles = AppConfigurationGetNumberOfTiles(&appConfig);
    const KelUint32 told = tiles == 9 ? 32 : tiles;
    auto *record = static_cast<KelUint8 *>(d);
    memcpy(record, &told, sizeof told);
    record[4] = AppConfigurationPreferredLayoutEnabled(&appConfig) ? 1 : 0;
    return TALVO_CLIENT_REQUEST_RESULT_OK;
}

// The alarm slots. The record is written whole, so a record of another
// length is refused rather than written past its end.
KelUint32 GuiRequestAlarms(AppLogic_ *logic, void *d, KelUint32) {
    AppLogicGetAlarms(logic, static_cast<TalvoClientRequestAlarms_ *>(d));
    return TALVO_CLIENT_REQUEST_RESULT_OK;
}

// Whether echo cancellation is advised against for the pair of devices.
KelUint32 GuiRequestEchoRecommendation(AppLogic_ *, void *d, KelUint32) {
    TalvoClientRequestEchoRecommendation_ record;
    memcpy(&record, d, sizeof record);
    record.echoCancellationNotRecommended =
        DeviceSelectionManagerIsEchoCancellationNotRecommended(record.microphoneIndex, record.speakerIndex);
    memcpy(d, &record, sizeof record);
    return TALVO_CLIENT_REQUEST_RESULT_OK;
}

// Whether the device at the index of its kind (1 speaker, 2 microphone, 3
// camera) is one the product recommends.
KelUint32 GuiRequestCheckRecommended(AppLogic_ *, void *d, KelUint32) {
    TalvoClientRequestCheckRecommended_ record;
    memcpy(&record, d, sizeof record);
    bool recommended = false;
    if (record.deviceType >= 1 && record.deviceType <= 3 &&
        record.deviceIndex < DeviceSelectionManagerGetNumDevices(record.deviceType)) {
        const char *name = DeviceSelectionManagerGetDeviceNameAtIndex(record.deviceType, record.deviceIndex);
        recommended = name != nullptr && name[0] != '\0' &&
                      DeviceSelectionManagerIsDeviceNameRecommended(record.deviceType, name);
    }
    record.recommended = recommended;
    memcpy(d, &record, sizeof record);
    return TALVO_CLIENT_REQUEST_RESULT_OK;
}

// Requests the user interface sends seldom enough to be logged at INFO.
bool GuiRequestLoggedAtInfo(KelUint32 code) {
    return code == TALVO_CLIENT_REQUEST_SET_BACKGROUND || code == TALVO_CLIENT_REQUEST_GET_ALARMS ||
           code == TALVO_CLIENT_REQUEST_GET_PORTAL_FEATURES || code == TALVO_CLIENT_REQUEST_GET_LAYOUT;
}

KelUint32 GuiRequestWebProxyValid(AppLogic_ *, void *d, KelUint32) { return AppLogicGetWebProxySettingValid_(d); }

struct GuiRequestEntry {
    KelUint32 code;
    const char *name;
    KelUint32 length;        // the record's length, or kRequestAnyLength
    const char *sizeFunction;  // names the ERROR of a wrong length (null: none)
    // A wrong length is refused with 2 everywhere (the white-list requests
    // and the communication status included): a record that was not filled
    // must not look answered.
    KelUint32 wrongLengthResult;
    KelUint32 (*handler)(AppLogic_ *logic, void *data, KelUint32 length);
};

constexpr GuiRequestEntry kGuiRequests[] = {
    {TALVO_CLIENT_REQUEST_GET_EID, "TALVO_CLIENT_REQUEST_GET_EID", 129, nullptr, 2, GuiRequestGetEid},
    {TALVO_CLIENT_REQUEST_GET_MUTE_AUDIO_IN, "TALVO_CLIENT_REQUEST_GET_MUTE_AUDIO_IN", 1, nullptr, 2, GuiRequestMicMuted},
    {TALVO_CLIENT_REQUEST_GET_MUTE_AUDIO_OUT, "TALVO_CLIENT_REQUEST_GET_MUTE_AUDIO_OUT", 1, nullptr, 2,
     GuiRequestSpeakerMuted},
    {TALVO_CLIENT_REQUEST_GET_MUTED_VIDEO, "TALVO_CLIENT_REQUEST_GET_MUTED_VIDEO", 1, nullptr, 2, GuiRequestVideoMuted},
    {TALVO_CLIENT_REQUEST_GET_MUTED_SERVER_AUDIO_IN, "TALVO_CLIENT_REQUEST_GET_MUTED_SERVER_AUDIO_IN", 1, nullptr, 2,
     GuiRequestServerMicMuted},
    {TALVO_CLIENT_REQUEST_GET_MUTED_SERVER_VIDEO, "TALVO_CLIENT_REQUEST_GET_MUTED_SERVER_VIDEO", 1, nullptr, 2,
     GuiRequestServerVideoMuted},
    {TALVO_CLIENT_REQUEST_GET_CALL_STATE, "TALVO_CLIENT_REQUEST_GET_CALL_STATE", 4, nullptr, 2, GuiRequestCallState},
    {TALVO_CLIENT_REQUEST_STATISTICS_ENABLE, "TALVO_CLIENT_REQUEST_STATISTICS_ENABLE", kRequestAnyLength, nullptr, 2,
     GuiRequestStatisticsEnable},
    {TALVO_CLIENT_REQUEST_STATISTICS_DISABLE, "TALVO_CLIENT_REQUEST_STATISTICS_DISABLE", kRequestAnyLength, nullptr, 2,
     GuiRequestStatisticsDisable},
    {TALVO_CLIENT_REQUEST_GET_NUM_PARTICIPANTS, "TALVO_CLIENT_REQUEST_GET_NUM_PARTICIPANTS", 4, nullptr, 2,
     GuiRequestNumParticipants},
    {TALVO_CLIENT_REQUEST_GET_PARTICIPANT_NAME_AT, "TALVO_CLIENT_REQUEST_GET_PARTICIPANT_NAME_AT",
     sizeof(TalvoClientRequestParticipantNameAt_), nullptr, 2, GuiRequestParticipantNameAt},
    {TALVO_CLIENT_REQUEST_GET_PARTICIPANT_STATISTICS_AT, "TALVO_CLIENT_REQUEST_GET_PARTICIPANT_STATISTICS_AT",
     sizeof(TalvoClientRequestParticipantStatisticsAt_), nullptr, 2, GuiRequestParticipantStatisticsAt},
    {TALVO_CLIENT_REQUEST_GET_CURRENT_CPU_UTIL, "TALVO_CLIENT_REQUEST_GET_CURRENT_CPU_UTIL", 4, nullptr, 2,
     GuiRequestCpuUtil},
    {TALVO_CLIENT_REQUEST_GET_ENDPOINT_STATUS, "TALVO_CLIENT_REQUEST_GET_ENDPOINT_STATUS", 4,
     "OnGuiGetEndPointStatus", 2, GuiRequestEndpointStatus},
    {TALVO_CLIENT_REQUEST_SET_LAYOUT_RECT, "TALVO_CLIENT_REQUEST_SET_LAYOUT_RECT", 16, nullptr, 2,
     GuiRequestSetLayoutRect},
    {TALVO_CLIENT_REQUEST_GET_DOCK_COUNTS, "TALVO_CLIENT_REQUEST_GET_DOCK_COUNTS", kRequestAnyLength, nullptr, 2,
     GuiRequestDockCounts},
    {TALVO_CLIENT_REQUEST_SET_BACKGROUND, "TALVO_CLIENT_REQUEST_SET_BACKGROUND", kRequestAnyLength, nullptr, 2,
     GuiRequestSetBackground},
    {TALVO_CLIENT_REQUEST_RESERVED_102401, nullptr, kRequestAnyLength, nullptr, 2, GuiRequestNothing},
    {TALVO_CLIENT_REQUEST_GET_WATCH_VIDEO_FRAME_FORMAT, "TALVO_CLIENT_REQUEST_GET_WATCH_VIDEO_FRAME_FORMAT", 4,
     nullptr, 2, GuiRequestGetWatchFormat},
    {TALVO_CLIENT_REQUEST_SET_WATCH_VIDEO_FRAME_FORMAT, "TALVO_CLIENT_REQUEST_SET_WATCH_VIDEO_FRAME_FORMAT", 4,
     nullptr, 2, GuiRequestSetWatchFormat},
    {TALVO_CLIENT_REQUEST_GET_CONFIGURATION, "TALVO_CLIENT_REQUEST_GET_CONFIGURATION",
     sizeof(TalvoClientRequestConfiguration_), nullptr, 2, GuiRequestGetConfiguration},
    {TALVO_CLIENT_REQUEST_SET_CONFIGURATION, "OnGuiSetConfigurationRequest", sizeof(TalvoClientRequestConfiguration_),
     nullptr, 2, GuiRequestSetConfiguration},
    {TALVO_CLIENT_REQUEST_GET_PORTAL_HISTORY, "TALVO_CLIENT_REQUEST_GET_PORTAL_HISTORY",
     sizeof(TalvoClientRequestPortalHistory_), "GetPortalHistory", 2, GuiRequestGetPortalHistory},
    {TALVO_CLIENT_REQUEST_SET_PORTAL_HISTORY, "TALVO_CLIENT_REQUEST_SET_PORTAL_HISTORY",
     sizeof(TalvoClientRequestPortalHistory_), "SetPortalHistory", 2, GuiRequestSetPortalHistory},
    {TALVO_CLIENT_REQUEST_GET_SHARABLE_WINDOW_WHITE_LIST, "TALVO_CLIENT_REQUEST_GET_SHARABLE_WINDOW_WHITE_LIST",
     sizeof(TalvoClientRequestSharableWindowWhiteList_), "OnGuiGetSharableWindowWhiteList", 2, GuiRequestGetWhiteList},
    {TALVO_CLIENT_REQUEST_SET_SHARABLE_WINDOW_WHITE_LIST, "TALVO_CLIENT_REQUEST_SET_SHARABLE_WINDOW_WHITE_LIST",
     sizeof(TalvoClientRequestSharableWindowWhiteList_), "OnGuiSetSharableWindowWhiteList", 2, GuiRequestSetWhiteList},
    {TALVO_CLIENT_REQUEST_GET_WEB_PROXY_SETTING_VALID, "TALVO_CLIENT_REQUEST_GET_WEB_PROXY_SETTING_VALID", 1,
     "GetWebProxySettings", 2, GuiRequestWebProxyValid},
    {TALVO_CLIENT_REQUEST_IS_WEBPROXY_SKIPPED, "TALVO_CLIENT_REQUEST_IS_WEBPROXY_SKIPPED", kRequestAnyLength, nullptr, 2,
     GuiRequestNothing},
    {TALVO_CLIENT_REQUEST_SET_WEBPROXY_USERNAME_PASSWORD, "TALVO_CLIENT_REQUEST_SET_WEBPROXY_USERNAME_PASSWORD",
     sizeof(TalvoClientRequestWebProxyCredentials_), nullptr, 2, GuiRequestSetWebProxyCredentials},
    {TALVO_CLIENT_REQUEST_GET_PORTAL_FEATURES, "TALVO_CLIENT_REQUEST_GET_PORTAL_FEATURES",
     sizeof(TalvoClientEventPortalFeatures_), nullptr, 2, GuiRequestPortalFeatures},
    {TALVO_CLIENT_REQUEST_GET_LAYOUT, "TALVO_CLIENT_REQUEST_GET_LAYOUT", 8, nullptr, 2, GuiRequestLayout},
    {TALVO_CLIENT_REQUEST_GET_PID, "TALVO_CLIENT_REQUEST_GET_PID", 129, nullptr, 2, AppLogicOnGuiGetPid},
    {TALVO_CLIENT_REQUEST_GET_CONNECTIVITY_INFO, "TALVO_CLIENT_REQUEST_GET_CONNECTIVITY_INFO",
     sizeof(TalvoClientRequestConnectivityInfo_), nullptr, 2, AppLogicOnGuiGetConnectivityInfo},
    {TALVO_CLIENT_REQUEST_GET_SECURE_CONNECTION, "TALVO_CLIENT_REQUEST_GET_SECURE_CONNECTION",
     sizeof(TalvoClientRequestSecureConnection_), "GetSecureConnection", 2, AppLogicOnGuiGetSecureConnection},
    {TALVO_CLIENT_REQUEST_GET_CURRENT_USER, "TALVO_CLIENT_REQUEST_GET_CURRENT_USER",
     sizeof(TalvoClientRequestCurrentUser_), nullptr, 2, AppLogicOnGuiGetCurrentUser},
    {TALVO_CLIENT_REQUEST_GET_CURRENT_SESSION_DISPLAY_INFO, "TALVO_CLIENT_REQUEST_GET_CURRENT_SESSION_DISPLAY_INFO",
     sizeof(TalvoClientRequestSessionDisplayInfo_), nullptr, 2, AppLogicOnGuiGetSessionDisplayInfo},
    {TALVO_CLIENT_REQUEST_GET_PARTICIPANTS_LIMIT, "TALVO_CLIENT_REQUEST_GET_PARTICIPANTS_LIMIT",
     sizeof(TalvoClientRequestParticipantsLimit_), nullptr, 2, AppLogicOnGuiGetParticipantsLimit},
    {TALVO_CLIENT_REQUEST_GET_INVITING_USER, "TALVO_CLIENT_REQUEST_GET_INVITING_USER", kRequestAnyLength, nullptr, 2,
     AppLogicOnGuiGetInvitingUser},
    {TALVO_CLIENT_REQUEST_GET_CURRENT_SESSION_TALVO_ROUTER, "TALVO_CLIENT_REQUEST_GET_CURRENT_SESSION_TALVO_ROUTER",
     128, nullptr, 2, AppLogicOnGuiGetSessionRouter},
    {TALVO_CLIENT_REQUEST_GET_COMMUNICATION_STATUS, "TALVO_CLIENT_REQUEST_GET_COMMUNICATION_STATUS",
     sizeof(TalvoClientRequestCommunicationStatus_), "OnGuiGetServerCommunicationStatus", 2,
     AppLogicOnGuiGetCommunicationStatus},
    {TALVO_CLIENT_REQUEST_SET_LABEL, "TALVO_CLIENT_REQUEST_SET_LABEL", sizeof(TalvoClientRequestSetLabel_), nullptr, 2,
     AppLogicOnGuiSetLabel},
    {TALVO_CLIENT_REQUEST_SET_RENDERING_MODE, "TALVO_CLIENT_REQUEST_SET_RENDERING_MODE", 4, nullptr, 2,
     AppLogicOnGuiSetRenderingMode},
    {TALVO_CLIENT_REQUEST_GET_ECHO_RECOMMENDATION, "TALVO_CLIENT_REQUEST_GET_ECHO_RECOMMENDATION",
     sizeof(TalvoClientRequestEchoRecommendation_), "GetEchoRecommendation", 2, GuiRequestEchoRecommendation},
    {TALVO_CLIENT_REQUEST_CHECK_RECOMMENDED, "TALVO_CLIENT_REQUEST_CHECK_RECOMMENDED",
     sizeof(TalvoClientRequestCheckRecommended_), "CheckDeviceRecommendation", 2, GuiRequestCheckRecommended},
    {TALVO_CLIENT_REQUEST_GET_ALARMS, "TALVO_CLIENT_REQUEST_GET_ALARMS", sizeof(TalvoClientRequestAlarms_), nullptr, 2,
     GuiRequestAlarms},
    {TALVO_CLIENT_REQUEST_PRIVATE, nullptr, sizeof(TalvoClientRequestPrivate_), nullptr, 2, GuiRequestPrivate},
    // The call window, the call's limits and participant lists, and the
    // small values beside them (AppLogicCallRequest.cpp).
    {TALVO_CLIENT_REQUEST_GET_SEND_MAX_KBPS, "TALVO_CLIENT_REQUEST_GET_SEND_MAX_KBPS", 4, nullptr, 2,
     AppLogicOnGuiGetSendMaxKbps},
    {TALVO_CLIENT_REQUEST_SET_SEND_MAX_KBPS, "TALVO_CLIENT_REQUEST_SET_SEND_MAX_KBPS", 4, nullptr, 2,
     AppLogicOnGuiSetSendMaxKbps},
    {TALVO_CLIENT_REQUEST_GET_RECV_MAX_KBPS, "TALVO_CLIENT_REQUEST_GET_RECV_MAX_KBPS", 4, nullptr, 2,
     AppLogicOnGuiGetRecvMaxKbps},
    {TALVO_CLIENT_REQUEST_SET_RECV_MAX_KBPS, "TALVO_CLIENT_REQUEST_SET_RECV_MAX_KBPS", 4, nullptr, 2,
     AppLogicOnGuiSetRecvMaxKbps},
    {TALVO_CLIENT_REQUEST_SNAP_RESIZE, "TALVO_CLIENT_REQUEST_SNAP_RESIZE", sizeof(TalvoClientRequestSnapResize_),
     nullptr, 2, AppLogicOnGuiSnapResize},
    {TALVO_CLIENT_REQUEST_GET_PREVIEW_MODE, "TALVO_CLIENT_REQUEST_GET_PREVIEW_MODE", 8, nullptr, 2,
     AppLogicOnGuiGetPreviewMode},
    {TALVO_CLIENT_REQUEST_GET_LANGUAGE, "TALVO_CLIENT_REQUEST_GET_LANGUAGE", 4, nullptr, 2, AppLogicOnGuiGetLanguage},
    {TALVO_CLIENT_REQUEST_SETUP_CAMERA, "TALVO_CLIENT_REQUEST_SETUP_CAMERA", kRequestAnyLength, nullptr, 2,
     AppLogicOnGuiSetupCamera},
    {TALVO_CLIENT_REQUEST_GET_STRING, "TALVO_CLIENT_REQUEST_GET_STRING", sizeof(TalvoClientRequestGetString_),
     "OnGuiGetDisplayString", 2, AppLogicOnGuiGetString},
    {TALVO_CLIENT_REQUEST_SET_LOG_LEVELS_AND_CATEGORIES, "TALVO_CLIENT_REQUEST_SET_LOG_LEVELS_AND_CATEGORIES",
     kRequestAnyLength, nullptr, 2, AppLogicOnGuiSetLogLevels},
    {TALVO_CLIENT_REQUEST_GET_PARTICIPANTS, "TALVO_CLIENT_REQUEST_GET_PARTICIPANTS",
     sizeof(TalvoClientRequestParticipants_), nullptr, 2, AppLogicOnGuiGetParticipants},
    {TALVO_CLIENT_REQUEST_GET_PARTICIPANT_NAME_LIST, "TALVO_CLIENT_REQUEST_GET_PARTICIPANT_NAME_LIST",
     sizeof(TalvoClientRequestParticipantNameList_), nullptr, 2, AppLogicOnGuiGetParticipantNameList},
    {TALVO_CLIENT_REQUEST_GET_PARTICIPANT_STATISTICS_LIST, "TALVO_CLIENT_REQUEST_GET_PARTICIPANT_STATISTICS_LIST",
     sizeof(TalvoClientRequestParticipantStatisticsList_), nullptr, 2, AppLogicOnGuiGetParticipantStatisticsList},
    {TALVO_CLIENT_REQUEST_GET_VISIBLE_PARTICIPANTS, nullptr, kRequestAnyLength, nullptr, 2,
     AppLogicOnGuiGetVisibleParticipants},
    {TALVO_CLIENT_REQUEST_GET_PARTICIPANT_INFO, "TALVO_CLIENT_REQUEST_GET_PARTICIPANT_INFO", kRequestAnyLength, nullptr,
     2, AppLogicOnGuiGetParticipantInfo},
    {TALVO_CLIENT_REQUEST_GET_AUDIO_ACTIVE_USERS, "TALVO_CLIENT_REQUEST_GET_AUDIO_ACTIVE_USERS",
     sizeof(TalvoClientRequestAudioActiveUsers_), nullptr, 2, AppLogicOnGuiGetAudioActiveUsers},
    // The conference's window shares (AppLogicWindowShares.cpp).
    {TALVO_CLIENT_REQUEST_GET_WINDOW_SHARES, "TALVO_CLIENT_REQUEST_GET_WINDOW_SHARES",
     sizeof(TalvoClientRequestWindowShares_), nullptr, 2, AppLogicOnGuiGetWindowShares},
    {TALVO_CLIENT_REQUEST_SET_WINDOW_SHARES, "TALVO_CLIENT_REQUEST_SET_WINDOW_SHARES",
     sizeof(TalvoClientRequestWindowShares_), nullptr, 2, AppLogicOnGuiSetWindowShares},
};

}  // namespace

KelUint32 AppLogicOnGuiRequest(KelUint32 request, void *data, KelUint32 length, AppLogic_ *logic) {
    for (const GuiRequestEntry &entry : kGuiRequests) {
        if (entry.code != request) {
            continue;
        }
        if (entry.name != nullptr && GuiRequestLoggedAtInfo(request)) {
            KEL_LOG_INFO(AppLogicCategory(), "Received %s", entry.name);
        } else if (entry.name != nullptr) {
            KEL_LOG_DEBUG(AppLogicCategory(), "Received %s", entry.name);
        }
        if (entry.length != kRequestAnyLength && (length != entry.length || data == nullptr)) {
            if (entry.sizeFunction != nullptr) {
                KEL_LOG_ERROR(AppLogicCategory(), "%s", "Parameter size is invalid!");
            }
            return entry.wrongLengthResult;
        }
        // The framework block cannot be taken apart under a request that reads it.
        std::lock_guard<std::recursive_mutex> lock(logic->frameworkMutex);
        return entry.handler(logic, data, length);
    }
    KelUint32 result = TALVO_CLIENT_REQUEST_RESULT_UNKNOWN;
    std::lock_guard<std::recursive_mutex> lock(logic->frameworkMutex);
    if (logic->serviceRequestHandler != nullptr &&
        logic->serviceRequestHandler(logic, request, data, length, &result, logic->serviceRequestHandlerData)) {
        return result;
    }
    KEL_LOG_WARNING(AppLogicCategory(), "%s", "Got an unhandled TalvoClientRequest!");
    return TALVO_CLIENT_REQUEST_RESULT_UNKNOWN;
}
