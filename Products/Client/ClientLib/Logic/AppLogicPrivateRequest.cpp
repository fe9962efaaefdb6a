#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "Kel/Os/KelLog.h"
#include "Products/Client/ClientLib/Api/TalvoClientCodes.h"
#include "Products/Client/ClientLib/Api/TalvoClientRequestRecords.h"
#include "Products/Client/ClientLib/Devices/DeviceSelectionManager.h"
#include "Products/Client/ClientLib/Logic/AppLogic.h"
#include "Products/Client/ClientLib/Logic/AppLogicCallRequest.h"
#include "Products/Client/ClientLib/Logic/AppLogicFramework.h"
#include "Products/Client/ClientLib/Logic/AppLogicParticipantQueries.h"
#include "Products/Client/ClientLib/Logic/AppLogicRequest.h"
#include "Products/Client/ClientLib/Logic/AppLogicSelfAccount.h"
#include "Products/Client/ClientLib/Logic/AppLogicSessionRequest.h"
#include "Products/Client/ClientLib/Logic/AppLogicWindowShares.h"
#include "Products/Client/ClientLib/Logic/AppPortalDataCache.h"

namespace {

// Requests that do nothing with a null data rather than refuse it.
constexpr KelUint32 kPrivateNullIsNothing = 1;

void PrivateWriteU32(void *data, KelUint32 value) { memcpy(data, &value, sizeof value); }

void PrivateSetGuiWindow(AppLogic_ *logic, const TalvoClientRequestPrivate_ *r) {
    // The user interface's video area is an X window, whose identifier is 32
    // bits whatever the pointer size.
    KelUint32 window;
    memcpy(&window, r->data, sizeof window);
    void *handle = reinterpret_cast<void *>(static_cast<uintptr_t>(window));
    const KelInt app = AppLogicCategory();
    if (logic->appObjects.load() == nullptr) {
        // Kept: the block is built in it when it is next needed.
        logic->parentWindow = handle;
        return;
    }
    // A call's window stays where the call is.
    const KelUint32 state = logic->state.load();
    if (state > APP_STATE_CALLING) {
        KEL_LOG_WARNING(app, "GUI Window handle cannot be changed when in state %d", static_cast<int>(state));
        return;
    }
    if (handle == logic->parentWindow) {
        KEL_LOG_DEBUG(app, "Ignoring the request to change GUI Window handle as window handle remain unchanged (%x)",
                      static_cast<unsigned>(window));
        return;
    }
    // The block in the old window goes on the event thread, which owns it.
    logic->parentWindow = handle;
    AppLogicSendEventGuiWindowChanged(logic);
}

void PrivateSetLayoutRect(AppLogic_ *logic, const TalvoClientRequestPrivate_ *r) {
    KelInt32 v[4];
    memcpy(v, r->data, sizeof v);
    std::lock_guard<std::mutex> lock(logic->videoRectMutex);
    logic->videoRect.left = v[0];
    logic->videoRect.top = v[1];
    // The right and bottom edges; a caller's overflow wraps rather than
    // being undefined.
    logic->videoRect.width = static_cast<KelUint32>(v[0]) + static_cast<KelUint32>(v[2]);
    logic->videoRect.height = static_cast<KelUint32>(v[1]) + static_cast<KelUint32>(v[3]);
}

void PrivateBwStatus(AppLogic_ *, const TalvoClientRequestPrivate_ *r) { PrivateWriteU32(r->data, 1); }
void PrivateCpuUtil(AppLogic_ *logic, const TalvoClientRequestPrivate_ *r) {
    PrivateWriteU32(r->data, logic->cpuUtilization);
}
void PrivateStatisticsEnable(AppLogic_ *logic, const TalvoClientRequestPrivate_ *) { logic->statisticsEnabled = true; }
void PrivateStatisticsDisable(AppLogic_ *logic, const TalvoClientRequestPrivate_ *) {
    logic->statisticsEnabled = false;
}
// Outside a joined call there is nobody to count.
void PrivateNumParticipants(AppLogic_ *logic, const TalvoClientRequestPrivate_ *r) {
    const bool joined = logic->state.load() == APP_STATE_JOINED && logic->appObjectsReady.load();
    PrivateWriteU32(r->data, joined ? GetNumParticipants(AppFrameworkOf(logic), logic->allocator) : 0);
}
// The participant at the index in value; the text untouched without one.
void PrivateParticipantUriAt(AppLogic_ *logic, const TalvoClientRequestPrivate_ *r) {
    GetParticipantUriAt(logic, r->value, static_cast<char *>(r->data), r->dataSize, logic->allocator);
}
void PrivateParticipantNameAt(AppLogic_ *logic, const TalvoClientRequestPrivate_ *r) {
    GetParticipantNameAt(logic, r->value, static_cast<char *>(r->data), r->dataSize, logic->allocator);
}
void PrivateParticipantVideoResolutionAt(AppLogic_ *logic, const TalvoClientRequestPrivate_ *r) {
    KelInt32 rectangle[4];
    GetParticipantVideoResolutionAt(logic, r->value, rectangle, logic->allocator);
    memcpy(r->data, rectangle, sizeof rectangle);
}
// The echo coupling of a joined call's audio path: the participant's echo
// suppressor's estimate while a microphone captures under echo
// cancellation, -99 (no value) otherwise. Outside a joined call the word is
// left as it was.
constexpr KelInt32 kNoEchoCoupling = -99;
void PrivateAudioStats(AppLogic_ *logic, const TalvoClientRequestPrivate_ *r) {
    if (logic->state.load() != APP_STATE_JOINED) {
        return;
    }
    KelInt32 coupling = kNoEchoCoupling;
    AppFramework_ *block = logic->appObjectsReady.load() ? AppFrameworkOf(logic) : nullptr;
    if (block != nullptr && block->participant != nullptr && KelAppCapturerGetMic_(&block->capturer) != nullptr &&
        DeviceSelectionManagerEchoCancellationEnabled()) {
        coupling = static_cast<KelInt32>(KelAppParticipantGetAesEchoCoupling(&block->participant));
    }
    memcpy(r->data, &coupling, sizeof coupling);
}

// Without a framework block: one window, the call window.
void PrivateNumDockedWindows(AppLogic_ *, const TalvoClientRequestPrivate_ *r) { PrivateWriteU32(r->data, 1); }
// Without a framework block there is no energy to measure.
void PrivateAudioEnergy(AppLogic_ *, const TalvoClientRequestPrivate_ *r) {
    const KelInt32 none[2] = {-100, -100};
    memcpy(r->data, none, sizeof none);
}
void PrivateSetClientLink(AppLogic_ *logic, const TalvoClientRequestPrivate_ *r) {
    logic->clientLinkEnabled = *static_cast<const KelUint8 *>(r->data) != 0;
}
void PrivateSetHelperPortRoomLink(AppLogic_ *logic, const TalvoClientRequestPrivate_ *r) {
    logic->helperPortRoomLinkEnabled = *static_cast<const KelUint8 *>(r->data) != 0;
}
void PrivateSetCallWindowAutoClean(AppLogic_ *logic, const TalvoClientRequestPrivate_ *r) {
    logic->callWindowAutoClean = *static_cast<const KelUint8 *>(r->data) != 0;
}
// A bool, then the tag (at most 20 bytes); off empties it.
void PrivateSetGuestTag(AppLogic_ *logic, const TalvoClientRequestPrivate_ *r) {
    const auto *bytes = static_cast<const char *>(r->data);
    std::lock_guard<std::mutex> lock(logic->guestTagMutex);
    logic->guestTagEnabled = bytes[0] == 1;
    memset(logic->guestTag, 0, sizeof logic->guestTag);
    if (logic->guestTagEnabled) {
        const KelSizeT available = r->dataSize - 1 < sizeof logic->guestTag - 1 ? r->dataSize - 1 : sizeof logic->guestTag - 1;
        memcpy(logic->guestTag, bytes + 1, strnlen(bytes + 1, available));
    }
}

// Byte 0 tells whether the portal has named the signed-in user yet (its
// account comes with the endpoint's link, after the sign-in has started);
// the account follows from byte 4. Without one only byte 0 is written.
void PrivateGetSelfAccountData(AppLogic_ *logic, const TalvoClientRequestPrivate_ *r) {
    auto *bytes = static_cast<KelUint8 *>(r->data);
    TalvoClientAccountData_ account;
    const bool valid = AppLogicGetSelfAccountData(logic, &account);
    bytes[0] = valid ? 1 : 0;
    if (valid) {
        memcpy(bytes + offsetof(TalvoClientPrivateRequestSelfAccountData_, account), &account, sizeof account);
    }
}

void PrivateGetPortalDataCache(AppLogic_ *logic, const TalvoClientRequestPrivate_ *r) {
    PortalDataCacheRetrieveUserData(logic, static_cast<TalvoClientPrivateRetrievePortalDataCache_ *>(r->data));
}
void PrivateSetPortalDataCacheDebug(AppLogic_ *, const TalvoClientRequestPrivate_ *) { PortalDataCacheSetDebug(); }
void PrivateGetPortalDataCacheSummary(AppLogic_ *logic, const TalvoClientRequestPrivate_ *r) {
    PortalDataCacheRetrieveCacheSummay(logic, static_cast<TalvoClientPrivateRetrievePortalDataCacheSummary_ *>(r->data));
}

void PrivateShowAudioDebugWindow(AppLogic_ *logic, const TalvoClientRequestPrivate_ *) {
    AppLogicShowAudioDebugWindow(logic);
}

struct PrivateRequestEntry {
    KelUint32 code;
    const char *name;
    KelUint32 size;  // the record at data; 0: data is not used
    KelUint32 flags;
    void (*handler)(AppLogic_ *logic, const TalvoClientRequestPrivate_ *request);
};

constexpr PrivateRequestEntry kPrivateRequests[] = {
    {TALVO_CLIENT_PRIVATE_REQUEST_SET_GUI_WINDOW, "TALVO_CLIENT_PRIVATE_REQUEST_SET_GUI_WINDOW", 4,
     kPrivateNullIsNothing, PrivateSetGuiWindow},
    {TALVO_CLIENT_PRIVATE_REQUEST_SET_LAYOUT_RECT, "TALVO_CLIENT_PRIVATE_REQUEST_SET_LAYOUT_RECT", 16,
     kPrivateNullIsNothing, PrivateSetLayoutRect},
    {TALVO_CLIENT_PRIVATE_REQUEST_GET_BW_STATUS, "TALVO_CLIENT_PRIVATE_REQUEST_GET_BW_STATUS", 4, 0, PrivateBwStatus},
    {TALVO_CLIENT_PRIVATE_REQUEST_GET_CURRENT_CPU_UTIL, "TALVO_CLIENT_PRIVATE_REQUEST_GET_CURRENT_CPU_UTIL", 4, 0,
     PrivateCpuUtil},
    {TALVO_CLIENT_PRIVATE_REQUEST_STATISTICS_ENABLE, "TALVO_CLIENT_PRIVATE_REQUEST_STATISTICS_ENABLE", 0, 0,
     PrivateStatisticsEnable},
    {TALVO_CLIENT_PRIVATE_REQUEST_STATISTICS_DISABLE, "TALVO_CLIENT_PRIVATE_REQUEST_STATISTICS_DISABLE", 0, 0,
     PrivateStatisticsDisable},
    {TALVO_CLIENT_PRIVATE_REQUEST_GET_NUM_PARTICIPANTS, "TALVO_CLIENT_PRIVATE_REQUEST_GET_NUM_PARTICIPANTS", 4, 0,
     PrivateNumParticipants},
    {TALVO_CLIENT_PRIVATE_REQUEST_GET_PARTICIPANT_URI_AT, "TALVO_CLIENT_PRIVATE_REQUEST_GET_PARTICIPANT_URI_AT", 1, 0,
     PrivateParticipantUriAt},
    {TALVO_CLIENT_PRIVATE_REQUEST_GET_PARTICIPANT_NAME_AT, "TALVO_CLIENT_PRIVATE_REQUEST_GET_PARTICIPANT_NAME_AT", 1, 0,
     PrivateParticipantNameAt},
    {TALVO_CLIENT_PRIVATE_REQUEST_GET_PARTICIPANT_VIDEO_RESOLUTION_AT,
     "TALVO_CLIENT_PRIVATE_REQUEST_GET_PARTICIPANT_VIDEO_RESOLUTION_AT", 16, 0, PrivateParticipantVideoResolutionAt},
    {TALVO_CLIENT_PRIVATE_REQUEST_GET_NUM_DOCKED_WINDOWS, "TALVO_CLIENT_PRIVATE_REQUEST_GET_NUM_DOCKED_WINDOWS", 4, 0,
     PrivateNumDockedWindows},
    {TALVO_CLIENT_PRIVATE_REQUEST_GET_AUDIO_STATS, "TALVO_CLIENT_PRIVATE_REQUEST_GET_AUDIO_STATS", 4,
     kPrivateNullIsNothing, PrivateAudioStats},
    {TALVO_CLIENT_PRIVATE_REQUEST_GET_AUDIO_ENERGY_INFO, "TALVO_CLIENT_PRIVATE_REQUEST_GET_AUDIO_ENERGY_INFO", 8, 0,
     PrivateAudioEnergy},
    {TALVO_CLIENT_PRIVATE_REQUEST_SET_ENABLE_CLIENT_LINK, "TALVO_CLIENT_PRIVATE_REQUEST_SET_ENABLE_CLIENT_LINK", 1,
     kPrivateNullIsNothing, PrivateSetClientLink},
    {TALVO_CLIENT_PRIVATE_REQUEST_SET_ENABLE_HELPER_PORT_ROOM_LINK,
     "TALVO_CLIENT_PRIVATE_REQUEST_SET_ENABLE_HELPER_PORT_ROOM_LINK", 1, kPrivateNullIsNothing,
     PrivateSetHelperPortRoomLink},
    {TALVO_CLIENT_PRIVATE_REQUEST_GET_SELF_ACCOUNT_DATA, "TALVO_CLIENT_PRIVATE_REQUEST_GET_SELF_ACCOUNT_DATA",
     sizeof(TalvoClientPrivateRequestSelfAccountData_), 0, PrivateGetSelfAccountData},
    {TALVO_CLIENT_PRIVATE_REQUEST_SET_CALL_WINDOW_AUTO_CLEAN, "TALVO_CLIENT_PRIVATE_REQUEST_SET_CALL_WINDOW_AUTO_CLEAN",
     1, 0, PrivateSetCallWindowAutoClean},
    {TALVO_CLIENT_PRIVATE_REQUEST_SET_GUEST_TAG, "TALVO_CLIENT_PRIVATE_REQUEST_SET_GUEST_TAG", 1, 0,
     PrivateSetGuestTag},
    {TALVO_CLIENT_PRIVATE_REQUEST_GET_PORTAL_DATA_CACHE, "TALVO_CLIENT_PRIVATE_REQUEST_GET_PORTAL_DATA_CACHE",
     sizeof(TalvoClientPrivateRetrievePortalDataCache_), 0, PrivateGetPortalDataCache},
    {TALVO_CLIENT_PRIVATE_REQUEST_SET_PORTAL_DATA_CACHE_DEBUG, "TALVO_CLIENT_PRIVATE_REQUEST_SET_PORTAL_DATA_CACHE_DEBUG", 0,
     0, PrivateSetPortalDataCacheDebug},
    {TALVO_CLIENT_PRIVATE_REQUEST_GET_PORTAL_DATA_CACHE_SUMMARY,
     "TALVO_CLIENT_PRIVATE_REQUEST_GET_PORTAL_DATA_CACHE_SUMMARY",
     sizeof(TalvoClientPrivateRetrievePortalDataCacheSummary_), 0, PrivateGetPortalDataCacheSummary},
    {TALVO_CLIENT_PRIVATE_REQUEST_GET_CURRENT_USER, "TALVO_CLIENT_PRIVATE_REQUEST_GET_CURRENT_USER", 1, 0,
     AppLogicPrivateGetCurrentUser},
    {TALVO_CLIENT_PRIVATE_REQUEST_GET_INVITING_USER, "TALVO_CLIENT_PRIVATE_REQUEST_GET_INVITING_USER", 1, 0,
     AppLogicPrivateGetInvitingUser},
    {TALVO_CLIENT_PRIVATE_REQUEST_GET_MEDIA_SERVER_IP, "TALVO_CLIENT_PRIVATE_REQUEST_GET_MEDIA_SERVER_IP", 1, 0,
     AppLogicPrivateGetMediaServerIp},
    {TALVO_CLIENT_PRIVATE_REQUEST_GET_ON_CALL_FLAG, "TALVO_CLIENT_PRIVATE_REQUEST_GET_ON_CALL_FLAG", 1, 0,
     AppLogicPrivateGetOnCallFlag},
    {TALVO_CLIENT_PRIVATE_REQUEST_GET_USING_PROXY, "TALVO_CLIENT_PRIVATE_REQUEST_GET_USING_PROXY", 1, 0,
     AppLogicPrivateGetUsingProxy},
    {TALVO_CLIENT_PRIVATE_REQUEST_GET_WEB_PROXY_STATE, "TALVO_CLIENT_PRIVATE_REQUEST_GET_WEB_PROXY_STATE", 1, 0,
     AppLogicPrivateGetWebProxyState},
    {TALVO_CLIENT_PRIVATE_REQUEST_GET_PORTAL_SERVER_ADDRESS, "TALVO_CLIENT_PRIVATE_REQUEST_GET_PORTAL_SERVER_ADDRESS",
     128, 0, AppLogicPrivateGetPortalServerAddress},
    {TALVO_CLIENT_PRIVATE_REQUEST_SET_PID, "TALVO_CLIENT_PRIVATE_REQUEST_SET_PID", 1, 0, AppLogicPrivateSetPid},
    {TALVO_CLIENT_PRIVATE_REQUEST_SET_LOGIN_TYPE, "TALVO_CLIENT_PRIVATE_REQUEST_SET_LOGIN_TYPE", 4, 0,
     AppLogicPrivateSetLoginType},
    {TALVO_CLIENT_PRIVATE_REQUEST_SET_AUTHENTICATION_CERTIFICATE,
     "TALVO_CLIENT_PRIVATE_REQUEST_SET_AUTHENTICATION_CERTIFICATE", 516, 0,
     AppLogicPrivateSetAuthenticationCertificate},
    // The call window, the call's limits, and the small values beside them
    // (AppLogicCallRequest.cpp).
    {TALVO_CLIENT_PRIVATE_REQUEST_SNAP_WINDOW_RESIZE, "TALVO_CLIENT_PRIVATE_REQUEST_SNAP_WINDOW_RESIZE",
     sizeof(TalvoClientPrivateRequestSnapResize_), 0, AppLogicPrivateSnapWindowResize},
    {TALVO_CLIENT_PRIVATE_REQUEST_GET_LAYOUT, "TALVO_CLIENT_PRIVATE_REQUEST_GET_LAYOUT", 8, 0, AppLogicPrivateGetLayout},
    {TALVO_CLIENT_PRIVATE_REQUEST_GET_SEND_MAX_KBPS, "TALVO_CLIENT_PRIVATE_REQUEST_GET_SEND_MAX_KBPS", 4, 0,
     AppLogicPrivateGetSendMaxKbps},
    {TALVO_CLIENT_PRIVATE_REQUEST_SET_SEND_MAX_KBPS, "TALVO_CLIENT_PRIVATE_REQUEST_SET_SEND_MAX_KBPS", 4, 0,
     AppLogicPrivateSetSendMaxKbps},
    {TALVO_CLIENT_PRIVATE_REQUEST_GET_RECV_MAX_KBPS, "TALVO_CLIENT_PRIVATE_REQUEST_GET_RECV_MAX_KBPS", 4, 0,
     AppLogicPrivateGetRecvMaxKbps},
    {TALVO_CLIENT_PRIVATE_REQUEST_SET_RECV_MAX_KBPS, "TALVO_CLIENT_PRIVATE_REQUEST_SET_RECV_MAX_KBPS", 4, 0,
     AppLogicPrivateSetRecvMaxKbps},
    {TALVO_CLIENT_PRIVATE_REQUEST_GET_CURRENT_LANGUAGE, "TALVO_CLIENT_PRIVATE_REQUEST_GET_CURRENT_LANGUAGE", 4, 0,
     AppLogicPrivateGetCurrentLanguage},
    {TALVO_CLIENT_PRIVATE_REQUEST_SET_CURRENT_LANGUAGE, "TALVO_CLIENT_PRIVATE_REQUEST_SET_CURRENT_LANGUAGE", 0, 0,
     AppLogicPrivateSetCurrentLanguage},
    {TALVO_CLIENT_PRIVATE_REQUEST_SHOW_AUDIO_DEBUG_WINDOW, "TALVO_CLIENT_PRIVATE_REQUEST_SHOW_AUDIO_DEBUG_WINDOW", 0, 0,
     PrivateShowAudioDebugWindow},
    {TALVO_CLIENT_PRIVATE_REQUEST_GET_SIGNED_INFO, "TALVO_CLIENT_PRIVATE_REQUEST_GET_SIGNED_INFO", 2, 0,
     AppLogicPrivateGetSignedInfo},
    {TALVO_CLIENT_PRIVATE_REQUEST_GET_ENTITY_INFO, "TALVO_CLIENT_PRIVATE_REQUEST_GET_ENTITY_INFO", 257, 0,
     AppLogicPrivateGetEntityInfo},
    {TALVO_CLIENT_PRIVATE_REQUEST_GET_RC_ENABLED, "TALVO_CLIENT_PRIVATE_REQUEST_GET_RC_ENABLED", 1, 0,
     AppLogicPrivateGetRcEnabled},
    {TALVO_CLIENT_PRIVATE_REQUEST_GET_PLUGINS, "TALVO_CLIENT_PRIVATE_REQUEST_GET_PLUGINS",
     sizeof(TalvoClientPrivateRequestGetPlugins_), 0, AppLogicPrivateGetPlugins},
    {TALVO_CLIENT_PRIVATE_REQUEST_GET_TALVO_CLIENT_VERSION, "TALVO_CLIENT_PRIVATE_REQUEST_GET_TALVO_CLIENT_VERSION", 32,
     0, AppLogicPrivateGetClientVersion},
    {TALVO_CLIENT_PRIVATE_REQUEST_GET_LECTURE_MODE_STATUS, "TALVO_CLIENT_PRIVATE_REQUEST_GET_LECTURE_MODE_STATUS", 3, 0,
     AppLogicPrivateGetLectureModeStatus},
    {TALVO_CLIENT_PRIVATE_REQUEST_CONTROL_RESOURCE_MONITORING,
     "TALVO_CLIENT_PRIVATE_REQUEST_CONTROL_RESOURCE_MONITORING", 2, 0, AppLogicPrivateControlResourceMonitoring},
    {TALVO_CLIENT_PRIVATE_REQUEST_IS_APPROVED_DOMAIN, "TALVO_CLIENT_PRIVATE_REQUEST_IS_APPROVED_DOMAIN", 258,
     kPrivateNullIsNothing, AppLogicPrivateIsApprovedDomain},
    {TALVO_CLIENT_PRIVATE_REQUEST_SAVE_APPROVED_DOMAIN, "TALVO_CLIENT_PRIVATE_REQUEST_SAVE_APPROVED_DOMAIN", 1,
     kPrivateNullIsNothing, AppLogicPrivateSaveApprovedDomain},
    {TALVO_CLIENT_PRIVATE_REQUEST_GET_AEC_AGC_INFORMATION, "TALVO_CLIENT_PRIVATE_REQUEST_GET_AEC_AGC_INFORMATION",
     sizeof(TalvoClientPrivateRequestAecAgcInfo_), kPrivateNullIsNothing, AppLogicPrivateGetAecAgcInformation},
    {TALVO_CLIENT_PRIVATE_REQUEST_SET_REMOTE_SHARE_ENABLED, "TALVO_CLIENT_PRIVATE_REQUEST_SET_REMOTE_SHARE_ENABLED", 0,
     0, AppLogicPrivateNothing},
    {TALVO_CLIENT_PRIVATE_REQUEST_GET_CAMERA_STATUS, "TALVO_CLIENT_PRIVATE_REQUEST_GET_CAMERA_STATUS", 0, 0,
     AppLogicPrivateNothing},
    {TALVO_CLIENT_PRIVATE_REQUEST_SEND_KEYPRESS, "TALVO_CLIENT_PRIVATE_REQUEST_SEND_KEYPRESS", 0, 0,
     AppLogicPrivateNothing},
    // The conference's window shares (AppLogicWindowShares.cpp).
    {TALVO_CLIENT_PRIVATE_REQUEST_GET_OR_SET_WINDOW_SHARES, "TALVO_CLIENT_PRIVATE_REQUEST_GET_OR_SET_WINDOW_SHARES",
     sizeof(TalvoClientPrivateRequestWindowShares_), 0, AppLogicPrivateGetOrSetWindowShares},
};

}  // namespace

KelUint32 OnGuiPrivateRequest(AppLogic_ *logic, const TalvoClientRequestPrivate_ *request) {
    for (const PrivateRequestEntry &entry : kPrivateRequests) {
        if (entry.code != request->requestType) {
            continue;
        }
        KEL_LOG_DEBUG(AppLogicCategory(), "Received %s", entry.name);
        if (entry.size != 0) {
            if (request->data == nullptr && (entry.flags & kPrivateNullIsNothing) != 0) {
                return TALVO_CLIENT_REQUEST_RESULT_OK;
            }
            if (request->data == nullptr || request->dataSize < entry.size) {
                KEL_LOG_WARNING(AppLogicCategory(), "%s of %u bytes is refused: its record needs %u", entry.name,
                                request->dataSize, entry.size);
                return TALVO_CLIENT_REQUEST_RESULT_WRONG_LENGTH;
            }
        }
        entry.handler(logic, request);
        return TALVO_CLIENT_REQUEST_RESULT_OK;
    }
    // The requests of the library's services (the far-end camera control's
    // participant details): they take the tunnel record itself.
    KelUint32 result = TALVO_CLIENT_REQUEST_RESULT_OK;
    if (logic->serviceRequestHandler != nullptr &&
        logic->serviceRequestHandler(logic, request->requestType, const_cast<TalvoClientRequestPrivate_ *>(request),
                                     sizeof *request, &result, logic->serviceRequestHandlerData)) {
        return result;
    }
    KEL_LOG_WARNING(AppLogicCategory(), "Received TALVO_CLIENT_REQUEST_PRIVATE that is unknown!(requestType = %d)",
                    static_cast<int>(request->requestType));
    return TALVO_CLIENT_REQUEST_RESULT_OK;
}
