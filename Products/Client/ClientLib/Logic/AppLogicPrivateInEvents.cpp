#include "Products/Client/ClientLib/Logic/AppLogicPrivateInEvents.h"

#include <stdio.h>
#include <string.h>

#include <memory>

#include "Kel/Os/KelLog.h"
#include "Products/Client/ClientLib/Api/TalvoClientCodes.h"
#include "Products/Client/ClientLib/Api/TalvoClientEventRecords.h"
#include "Products/Client/ClientLib/Config/AppConfiguration.h"
#include "Products/Client/ClientLib/Config/AppConfigurationAccessors.h"
#include "Products/Client/ClientLib/Logic/AppLogic.h"
#include "Products/Client/ClientLib/Logic/AppLogicHelperSignIn.h"
#include "Products/Client/ClientLib/Logic/AppLogicInEvents.h"
#include "Products/Client/ClientLib/Logic/AppLogicJoin.h"
#include "Products/Client/ClientLib/Logic/AppLogicRequest.h"
#include "Products/Client/ClientLib/Logic/AppPortalDataCache.h"

namespace {

constexpr KelUint32 kPrivateInFirst = 200100;
constexpr KelUint32 kPrivateInLast = 299999;

KelInt InEventsCategory() {
    const KelInt events = KelLogGetCategoryByName("AppEvents");
    return events >= 0 ? events : AppLogicCategory();
}

void InEventLayout(AppLogic_ *logic, const void *, KelUint32) {
    // The tiles are laid out by the renderer of a running conference.
    if (logic->appObjects == nullptr || logic->state.load() != APP_STATE_JOINED) {
        return;
    }
}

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
    memcpy(logic->routerAddress, address, static_cast<KelSizeT>(formed) + 1);  // checked to fit above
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

void InEventStopEmcp(AppLogic_ *logic, const void *, KelUint32) { logic->managerStatus = 0; }

void InEventParticipantLimit(AppLogic_ *logic, const void *data, KelUint32) {
    memcpy(&logic->participantsLimit, data, sizeof logic->participantsLimit);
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
    {TALVO_CLIENT_PRIVATE_IN_EVENT_PREVIEW, "TALVO_CLIENT_PRIVATE_IN_EVENT_PREVIEW", 0, InEventNothing},
    {TALVO_CLIENT_PRIVATE_IN_EVENT_VGA2USB, "TALVO_CLIENT_PRIVATE_IN_EVENT_VGA2USB", 0, InEventNothing},
};

}  // namespace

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
