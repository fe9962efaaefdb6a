#include "Products/Client/ClientLib/Logic/AppLogicPrivateInEvents.h"

#include <stdio.h>
#include <string.h>

#include <memory>

#include "Kel/Os/KelLog.h"
#include "Kel/Utils/KelStdCLib.h"
#include "Products/Client/ClientLib/Api/TalvoClientCodes.h"
#include "Products/Client/ClientLib/Api/TalvoClientEventRecords.h"
#include "Products/Client/ClientLib/Config/AppConfiguration.h"
#include "Products/Client/ClientLib/Config/AppConfigurationAccessors.h"
#include "Products/Client/ClientLib/Logic/AppLogic.h"
#include "Products/Client/ClientLib/Logic/AppLogicAppObjects.h"
#include "Products/Client/ClientLib/Logic/AppLogicAutoLogin.h"
#include "Products/Client/ClientLib/Logic/AppLogicEmcp.h"
#include "Products/Client/ClientLib/Logic/AppLogicFramework.h"
#include "Products/Client/ClientLib/Logic/AppLogicHelperSignIn.h"
#include "Products/Client/ClientLib/Logic/AppLogicInEvents.h"
#include "Products/Client/ClientLib/Logic/AppLogicJoin.h"
#include "Products/Client/ClientLib/Logic/AppLogicPortalFeatures.h"
#include "Products/Client/ClientLib/Logic/AppLogicRequest.h"
#include "Products/Client/ClientLib/Logic/AppLogicSessionRequest.h"
#include "Products/Client/ClientLib/Logic/AppLogicViewInEvents.h"
#include "Products/Client/ClientLib/Logic/AppLogicViews.h"
#include "Products/Client/ClientLib/Logic/AppPortalDataCache.h"
#include "Products/Client/ClientLib/Logic/AppPortalRequest.h"
#include "Products/Client/ClientLib/Logic/AppLogicSelfAccount.h"
#include "Products/Client/ClientLib/Support/AppLogSettings.h"
#include "Products/Common/EmcpClient/AppEmcpClient.h"

namespace {

constexpr KelUint32 kPrivateInFirst = 200100;
constexpr KelUint32 kPrivateInLast = 299999;

KelInt InEventsCategory() {
    const KelInt events = KelLogGetCategoryByName("AppEvents");
    return events >= 0 ? events : AppLogicCategory();
}

// The user's layout in a joined conference: whether the preferred
// participant is shown large, and how many participants are shown.
void InEventLayout(AppLogic_ *logic, const void *data, KelUint32) {
    AppFramework_ *block = AppFrameworkOf(logic);
    if (block == nullptr || logic->state.load() != APP_STATE_JOINED) {
        return;
    }
    const KelInt app = AppLogicCategory();
    TalvoClientPrivateInEventLayout_ layout;
    memcpy(&layout, data, sizeof layout);
    if (layout.displayPreferred >= 2) {
        KEL_LOG_INFO(app, "Invalid request to change layout with number of preferred participants = %u",
                     layout.displayPreferred);
    }
    if (layout.displayPreferred == 0) {
        AppConfigurationDisablePreferredLayout(&appConfig);
    } else {
        AppConfigurationEnablePreferredLayout(&appConfig);
    }
    KelAppRendererSetNumPreferredParticipants(&block->renderer, layout.displayPreferred == 0 ? 0 : 1);
    if (layout.participantLimit == 1 && layout.values[0] == 0) {
        logic->participantsLimit = 1;
        if (!logic->lectureMode) {
            AppConfigurationSetNumberOfTiles(&appConfig, 1);
        }
        AppSetMaxParticipants(logic, 1);
    } else {
        // 32 is the user interface's nine-tile grid; otherwise the count is
        // held to the maximum the record gives.
        const KelUint32 maximum = layout.values[1];
        KelUint32 count = layout.participantLimit == 32 ? 9
                          : layout.participantLimit < maximum ? layout.participantLimit
                                                              : maximum;
        const KelUint32 limit = LogicIsPortalFeaturesEnabled(logic, TALVO_CLIENT_PRIVATE_SOAP_PORTAL_FEATURE_16_TILES) ? 16 : 9;
        if (count >= limit) {
            count = limit;
        }
        logic->participantsLimit = count;
        if (!logic->lectureMode) {
            AppConfigurationSetNumberOfTiles(&appConfig, count);
        }
        AppSetMaxParticipants(logic, count);
    }
    // The bit-rate overrides are shared out again over the new tiles.
    if (block->participant != nullptr && !logic->roomSystem) {
        SetSendMaxKbps(logic, block->maxSendRate == -1 ? -1 : block->maxSendRate / 1000);
        SetRecvMaxKbps(logic, block->maxRecvRate == -1 ? -1 : block->maxRecvRate / 1000);
    }
    if (logic->lectureRestoreFlag) {
        const KelUint32 tiles = GetNumberOfTiles(logic);
        const KelUint32 preferred = AppConfigurationPreferredLayoutEnabled(&appConfig) ? 1 : 0;
        KEL_LOG_INFO(app, "%s", "Updating layout to save when we come out of lecture mode");
        KEL_LOG_DEBUG(app, "Lecture Mode : Saving :  (%d, %d, %d, %d)", 0, 1, static_cast<int>(tiles),
                      static_cast<int>(preferred));
        logic->lectureMode = false;
        logic->lectureRestoreFlag = true;
        logic->lectureRestoreTiles = tiles;
        logic->lectureRestorePreferredLayout = preferred;
        logic->lecturePendingCommand = 3;
    }
}

// The user's own meeting room, started through the portal (request type 7).
void InEventStartMyMeeting(AppLogic_ *logic, const void *data, KelUint32 length) {
    TalvoClientSoapInterfaceMakeSoapRequest(logic, data, length, AppLogicGetPortalAddress(logic),
                                            AppLogicGetUserID(logic), nullptr, nullptr);
    LogicHandleSoapRequestForConference(logic, data, length);
}

void InEventRestartEmcpUser(AppLogic_ *logic, const void *, KelUint32) {
    logic->guestMode = false;
    LogicRestartEmcp(logic);
}

void InEventRestartEmcp(AppLogic_ *logic, const void *, KelUint32) { LogicRestartEmcp(logic); }

void InEventChangeBandwidths(AppLogic_ *logic, const void *data, KelUint32) {
    memcpy(&logic->bandwidthPreset, data, sizeof logic->bandwidthPreset);
}

void InEventJoinFailed(AppLogic_ *logic) {
    AppLogicSendUserMessage(logic, TALVO_CLIENT_USER_MESSAGE_TYPE_JOIN_FAILED);
    ClearConferenceStatus(logic);
}

void InEventDirectJoin(AppLogic_ *logic, const void *data, KelUint32) {
    KEL_LOG_INFO(AppLogicCategory(), "%s", "Entered");
    const KelUint32 state = logic->state.load();
    if (state != APP_STATE_IDLE) {
        KEL_LOG_WARNING(AppLogicCategory(), "Unexpected state of %s!", AppStateName(state));
        const bool busy = state == APP_STATE_ANSWERING || (state >= APP_STATE_JOINING && state <= APP_STATE_CLEANUP_RETRY);
        AppLogicSendUserMessage(logic, busy ? TALVO_CLIENT_USER_MESSAGE_TYPE_JOIN_NOT_POSSIBLE_NOW
                                            : TALVO_CLIENT_USER_MESSAGE_TYPE_JOIN_IN_WRONG_STATE);
        return;
    }
    AppLogicDirectJoin_ join;
    memcpy(&join, data, sizeof join);
    join.host[sizeof join.host - 1] = '\0';
    join.port[sizeof join.port - 1] = '\0';
    join.conferenceId[sizeof join.conferenceId - 1] = '\0';
    UpdateState(logic, APP_STATE_JOINING);
    logic->directJoin = true;
    logic->guestMode = false;
    AppConfigurationSetEmcpSecured(&appConfig, join.secure != 0 ? 1 : 0);
    char address[512];
    const int formed = snprintf(address, sizeof address, "scip:%s:%s;transport=%s", join.host, join.port,
                                join.secure != 0 ? "TLS" : "TCP");
    // A text that does not fit its field is refused as the manager's join
    // command refuses it, never cut into another address.
    if (formed < 0 || static_cast<KelSizeT>(formed) >= sizeof logic->routerAddress) {
        KEL_LOG_ERROR(AppLogicCategory(), "%s", "Server URL too long");
        InEventJoinFailed(logic);
        return;
    }
    if (strlen(join.conferenceId) >= sizeof logic->conferenceId) {
        KEL_LOG_ERROR(AppLogicCategory(), "%s", "Conference ID too long");
        InEventJoinFailed(logic);
        return;
    }
    AppLogicSetCallText(logic, logic->routerAddress, address, sizeof logic->routerAddress);  // checked to fit above
    memcpy(logic->conferenceId, join.conferenceId, strlen(join.conferenceId) + 1);
    KEL_LOG_INFO(AppLogicCategory(), "Request to join conference %s on SVCS with address %s", logic->conferenceId,
                 logic->routerAddress);
    logic->joinForceProxy = false;
    logic->joinRetry = false;
    if (!StartJoin(logic)) {
        KEL_LOG_ERROR(AppLogicCategory(), "%s", "StartJoin() returned error!");
        InEventJoinFailed(logic);
    }
}

// The status goes to inactive without out-event 400: the user interface
// asked for the stop.
void InEventStopEmcp(AppLogic_ *logic, const void *, KelUint32) {
    logic->managerStatus = 0;
    if (logic->emcpClient != nullptr && logic->emcpStartHook == nullptr) {
        AppEmcpClientStop(static_cast<AppEmcpClient_ *>(logic->emcpClient));
    }
}

void InEventParticipantLimit(AppLogic_ *logic, const void *data, KelUint32) {
    KelUint32 limit;
    memcpy(&limit, data, sizeof limit);
    LogicSetParticipantsLimit(logic, limit);
}

void InEventLowMemory(AppLogic_ *logic, const void *, KelUint32) {
    KEL_LOG_ERROR(AppLogicCategory(), "%s", "HandleLowMemory() called!");
    Cancel(logic, 0);
    AppLogicSendUserMessage(logic, TALVO_CLIENT_USER_MESSAGE_TYPE_JOIN_IN_WRONG_STATE);
}

void InEventBrowserSignInConfirm(AppLogic_ *logic, const void *data, KelUint32 length) {
    AppLogicOnBrowserSignInConfirm(logic, data, length);
}

// The configuration follows 4 bytes the library neither reads nor writes;
// the answer (200800) carries the whole buffer back.
void InEventGetConfiguration(AppLogic_ *logic, const void *data, KelUint32) {
    auto buffer = std::make_unique<TalvoClientPrivateInEventConfiguration_>();
    memcpy(buffer.get(), data, sizeof *buffer);
    OnGuiGetConfigurationRequest(logic, &buffer->configuration, sizeof buffer->configuration);
    AppLogicSendOutEvent(logic, TALVO_CLIENT_PRIVATE_OUT_EVENT_CONFIGURATION, buffer.get(), sizeof *buffer);
}

void InEventSetConfiguration(AppLogic_ *logic, const void *data, KelUint32) {
    auto buffer = std::make_unique<TalvoClientPrivateInEventConfiguration_>();
    memcpy(buffer.get(), data, sizeof *buffer);
    OnGuiSetConfigurationRequest(logic, &buffer->configuration, sizeof buffer->configuration);
}

void InEventPortalDataCache(AppLogic_ *logic, const void *data, KelUint32 length) {
    PortalDataCacheProcessEvent(logic, data, length);
}

void InEventNothing(AppLogic_ *, const void *, KelUint32) {}

// The logging dialog of the log file's listener (none without a log file).
void InEventShowLogSettings(AppLogic_ *logic, const void *, KelUint32) {
    if (logic->logSettings != nullptr) {
        AppLogSettingsShowDialog(logic->logSettings, kAppLogSettingsFile);
    }
}

// A monitor record, or none at all (full screen off); a record cut short is refused.
void InEventSetMonitors(AppLogic_ *logic, const void *data, KelUint32 length) {
    if (data == nullptr || length == 0) {
        SetMonitors(logic, nullptr);
        return;
    }
    if (length < sizeof(TalvoClientPrivateInEventSetMonitors_)) {
        KEL_LOG_WARNING(AppLogicCategory(), "TALVO_CLIENT_PRIVATE_IN_EVENT_SET_MONITORS with %u bytes of data is refused",
                        static_cast<unsigned>(length));
        return;
    }
    TalvoClientPrivateInEventSetMonitors_ monitors;
    memcpy(&monitors, data, sizeof monitors);
    SetMonitors(logic, &monitors);
}

struct PrivateInEventEntry {
    KelUint32 code;
    const char *name;
    KelUint32 length;  // the least data the handler reads
    void (*handler)(AppLogic_ *logic, const void *data, KelUint32 length);
};

constexpr PrivateInEventEntry kPrivateInEvents[] = {
    {TALVO_CLIENT_PRIVATE_IN_EVENT_LAYOUT, "TALVO_CLIENT_PRIVATE_IN_EVENT_LAYOUT",
     sizeof(TalvoClientPrivateInEventLayout_), InEventLayout},
    {TALVO_CLIENT_PRIVATE_IN_EVENT_CHANGE_BANDWIDTHS, "TALVO_CLIENT_PRIVATE_IN_EVENT_CHANGE_BANDWIDTHS", 4,
     InEventChangeBandwidths},
    {TALVO_CLIENT_PRIVATE_IN_EVENT_JOIN_SVCS, "TALVO_CLIENT_PRIVATE_IN_EVENT_JOIN_SVCS", sizeof(AppLogicDirectJoin_),
     InEventDirectJoin},
    {TALVO_CLIENT_PRIVATE_IN_EVENT_STOP_EMCP, "TALVO_CLIENT_PRIVATE_IN_EVENT_STOP_EMCP", 0, InEventStopEmcp},
    {TALVO_CLIENT_PRIVATE_IN_EVENT_RESTART_EMCP_USER, "TALVO_CLIENT_PRIVATE_IN_EVENT_RESTART_EMCP_USER", 0,
     InEventRestartEmcpUser},
    {TALVO_CLIENT_PRIVATE_IN_EVENT_RESTART_EMCP, "TALVO_CLIENT_PRIVATE_IN_EVENT_RESTART_EMCP", 0, InEventRestartEmcp},
    // The reference number is the last field the request reads.
    {TALVO_CLIENT_PRIVATE_IN_EVENT_START_MY_MEETING, "TALVO_CLIENT_PRIVATE_IN_EVENT_START_MY_MEETING", 8 + 64,
     InEventStartMyMeeting},
    {TALVO_CLIENT_PRIVATE_IN_EVENT_SET_PARTICIPANT_LIMIT, "TALVO_CLIENT_PRIVATE_IN_EVENT_SET_PARTICIPANT_LIMIT", 4,
     InEventParticipantLimit},
    {TALVO_CLIENT_PRIVATE_IN_EVENT_LOW_MEMORY, "TALVO_CLIENT_PRIVATE_IN_EVENT_LOW_MEMORY", 0, InEventLowMemory},
    {TALVO_CLIENT_PRIVATE_IN_EVENT_BROWSER_SIGN_IN_CONFIRM, "TALVO_CLIENT_PRIVATE_IN_EVENT_BROWSER_SIGN_IN_CONFIRM",
     sizeof(TalvoClientPrivateInEventBrowserSignInConfirm_), InEventBrowserSignInConfirm},
    {TALVO_CLIENT_PRIVATE_IN_EVENT_GET_CONFIGURATION, "TALVO_CLIENT_PRIVATE_IN_EVENT_GET_CONFIGURATION",
     sizeof(TalvoClientPrivateInEventConfiguration_), InEventGetConfiguration},
    {TALVO_CLIENT_PRIVATE_IN_EVENT_SET_CONFIGURATION, "TALVO_CLIENT_PRIVATE_IN_EVENT_SET_CONFIGURATION",
     sizeof(TalvoClientPrivateInEventConfiguration_), InEventSetConfiguration},
    // Each cache request type checks the length of its own record.
    {TALVO_CLIENT_PRIVATE_IN_EVENT_PORTAL_DATA_CACHE, "TALVO_CLIENT_PRIVATE_IN_EVENT_PORTAL_DATA_CACHE", 4,
     InEventPortalDataCache},
    {TALVO_CLIENT_PRIVATE_IN_EVENT_SHOW_LOG_SETTINGS, "TALVO_CLIENT_PRIVATE_IN_EVENT_SHOW_LOG_SETTINGS", 0,
     InEventShowLogSettings},
    // The record is optional: the handler checks it.
    {TALVO_CLIENT_PRIVATE_IN_EVENT_SET_MONITORS, "TALVO_CLIENT_PRIVATE_IN_EVENT_SET_MONITORS", 0, InEventSetMonitors},
    {TALVO_CLIENT_PRIVATE_IN_EVENT_PREVIEW, "TALVO_CLIENT_PRIVATE_IN_EVENT_PREVIEW", 0, InEventNothing},
    {TALVO_CLIENT_PRIVATE_IN_EVENT_VGA2USB, "TALVO_CLIENT_PRIVATE_IN_EVENT_VGA2USB", 0, InEventNothing},
};

}  // namespace

void AppLogicOnGuiSoapRequest(AppLogic_ *logic, const void *data, KelUint32 length) {
    KelUint32 type;
    memcpy(&type, data, sizeof type);
    // The guest session's portal and user, else the configured ones (the
    // sign-in's record carries its own). A guest room link with no portal
    // known yet goes to the portal its record names.
    char portal[258];
    KelStrLCpy(portal, AppLogicGetPortalAddress(logic), sizeof portal);
    // The log-in type and the anonymous feature list are asked of the portal
    // the record names (a record too short to name one, or naming none,
    // keeps the session's), at its services.
    constexpr KelUint32 kLoginTypeType = 81;
    constexpr KelUint32 kAnonymousFeaturesType = 55;
    constexpr KelUint32 kNamedPortalAt = 8;
    if ((type == kLoginTypeType || type == kAnonymousFeaturesType) && length > kNamedPortalAt) {
        char named[257] = {};
        const KelUint32 carried = length - kNamedPortalAt < 256 ? length - kNamedPortalAt : 256;
        memcpy(named, static_cast<const KelUint8 *>(data) + kNamedPortalAt, carried);
        named[carried] = '\0';
        if (named[0] != '\0') {
            KelStrLCpy(portal, named, 257);
            KelStrLCat(portal, type == kLoginTypeType ? "/services/" : "/services", 257);
        }
    }
    constexpr KelUint32 kGuestLinkType = 57;
    constexpr KelUint32 kGuestLinkPortalAt = 12;
    if (portal[0] == '\0' && type == kGuestLinkType && length >= kGuestLinkPortalAt + 257) {
        memcpy(portal, static_cast<const KelUint8 *>(data) + kGuestLinkPortalAt, 257);
        portal[257] = '\0';
    }
    TalvoClientSoapInterfaceMakeSoapRequest(logic, data, length, portal, AppLogicGetUserID(logic), nullptr, nullptr);
    // A direct call waits for the manager's calling indication.
    if (type == kAppSoapDirectCall || type == kAppSoapDirectCallByName) {
        LogicHandleOutGoingCallRequest(logic);
    }
    LogicHandleSoapRequestForConference(logic, data, length);
}

KelBool AppLogicOnPrivateInEvent(AppLogic_ *logic, KelUint32 code, const void *data, KelUint32 length) {
    if (code < kPrivateInFirst || code > kPrivateInLast) {
        return false;
    }
    for (const PrivateInEventEntry &entry : kPrivateInEvents) {
        if (entry.code != code) {
            continue;
        }
        KEL_LOG_INFO(InEventsCategory(), "Received %s", entry.name);
        if (entry.length != 0 && (data == nullptr || length < entry.length)) {
            KEL_LOG_WARNING(AppLogicCategory(), "%s with %u bytes of data is refused: it needs %u", entry.name,
                            static_cast<unsigned>(length), static_cast<unsigned>(entry.length));
            return true;
        }
        entry.handler(logic, data, length);
        return true;
    }
    KEL_LOG_WARNING(AppLogicCategory(), "%s", "Received unknown private in event!");
    return true;
}
