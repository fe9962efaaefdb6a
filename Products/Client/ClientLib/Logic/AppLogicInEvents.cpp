// The user interface's public in-events (codes below the private range)
// that the call and conference stages serve: cancel, leave, answer and
// decline, the rows that are only logged, and the refusal of unknown codes.
// Each code has one table entry with the least data its handler reads: a
// shorter payload is refused with a WARNING and nothing done. In-events of
// stages not built yet fall through to the event thread's "not handled yet".
//
// Threads: the event thread only.
#include "Products/Client/ClientLib/Logic/AppLogicInEvents.h"

#include "Kel/Os/KelLog.h"
#include "Products/Client/ClientLib/Api/TalvoClientCodes.h"
#include "Products/Client/ClientLib/Logic/AppLogicEmcp.h"
#include "Products/Client/ClientLib/Logic/AppLogicJoin.h"
#include "Products/Common/EmcpClient/AppEmcpClient.h"

namespace {

constexpr KelUint32 kPublicFirst = 99;
constexpr KelUint32 kPublicLast = 99999;

KelInt InEventCategory() {
    const KelInt events = KelLogGetCategoryByName("AppEvents");
    return events >= 0 ? events : AppLogicCategory();
}

void EndProcessing(AppLogic_ *logic, KelUint32 code) {
    AppLogicSendOutEvent(logic, TALVO_CLIENT_OUT_EVENT_END_PROCESSING, &code, sizeof code);
}

AppEmcpEndpoint_ *EndpointOf(AppLogic_ *logic) {
    return AppEmcpClientGetEndpoint(static_cast<AppEmcpClient_ *>(logic->emcpClient));
}

void InEventCancel(AppLogic_ *logic, const void *) {
    Cancel(logic, 1);
    EndProcessing(logic, TALVO_CLIENT_IN_EVENT_CANCEL);
}

void InEventLeave(AppLogic_ *logic, const void *) { Leave(logic); }

void InEventAnswer(AppLogic_ *logic, const void *) {
    const KelInt app = AppLogicCategory();
    if (logic->state.load() != APP_STATE_ANSWERING) {
        return;
    }
    AppEmcpEndpoint_ *endpoint = EndpointOf(logic);
    if (endpoint == nullptr || !AppEmcpEndpointReportAnswer(endpoint, kAppEmcpRingAccepted)) {
        KEL_LOG_ERROR(app, "%s", "AppEmcpEndpointReportAnswer() returned error");
        return;
    }
    KEL_LOG_INFO(app, "Response sent to server: fromUserID = %s", logic->callerName);
    UpdateState(logic, APP_STATE_ACCEPTED);
    // The answering thread counts the ring down only while the call rings:
    // it ends at its next second.
    AppLogicEndAnsweringThread(logic);
}

void InEventDecline(AppLogic_ *logic, const void *) {
    const KelInt app = AppLogicCategory();
    if (logic->state.load() == APP_STATE_ANSWERING) {
        AppEmcpEndpoint_ *endpoint = EndpointOf(logic);
        if (endpoint != nullptr && AppEmcpEndpointReportAnswer(endpoint, kAppEmcpRingDeclined)) {
            KEL_LOG_INFO(app, "Declined call from user %s", logic->callerName);
            ClearConferenceStatus(logic);
        } else {
            KEL_LOG_ERROR(app, "%s", "AppEmcpEndpointReportAnswer() returned error");
        }
    }
    EndProcessing(logic, TALVO_CLIENT_IN_EVENT_DECLINE);
}

void InEventUnsupported(AppLogic_ *, const void *) { KEL_LOG_ERROR(AppLogicCategory(), "%s", "Unsupported function"); }

void InEventSelectSpeaker(AppLogic_ *, const void *) {
    KEL_LOG_WARNING(AppLogicCategory(), "%s", "OnEventSelectSpeaker not available for this platform");
}

void InEventLogged(AppLogic_ *, const void *) {}

struct InEventEntry {
    KelUint32 code;
    const char *name;
    KelUint32 length;  // the least data the handler reads
    void (*handler)(AppLogic_ *logic, const void *data);
};

#define IN_EVENT(name) TALVO_CLIENT_IN_EVENT_##name, "TALVO_CLIENT_IN_EVENT_" #name

constexpr InEventEntry kInEvents[] = {
    {IN_EVENT(CANCEL), 0, InEventCancel},
    {IN_EVENT(LEAVE), 0, InEventLeave},
    {IN_EVENT(ANSWER), 0, InEventAnswer},
    {IN_EVENT(DECLINE), 0, InEventDecline},
    {IN_EVENT(SETUP_CAMERA), 0, InEventLogged},
    {IN_EVENT(SET_ECHO_DETECT), 0, InEventLogged},
    {IN_EVENT(STOP_PLAYING_CONTINUOUS_DIAL_TONE), 0, InEventLogged},
    {IN_EVENT(SET_MONITORS), 0, InEventLogged},
    {IN_EVENT(SET_SEND_BANDWIDTH), 0, InEventLogged},
    {IN_EVENT(RAW_FRAME), 0, InEventLogged},
    {IN_EVENT(SET_ORIENTATION), 0, InEventLogged},
    {IN_EVENT(ENABLE_STATUS_BAR), 0, InEventLogged},
    {IN_EVENT(ENABLE_BUTTON_BAR), 0, InEventLogged},
    {IN_EVENT(TOGGLE_VIDEO_DOCK), 0, InEventLogged},
    {IN_EVENT(TOGGLE_APPLICATION_DOCK), 0, InEventLogged},
    {IN_EVENT(RENDERER_SHOW_ICON), 0, InEventLogged},
    {IN_EVENT(START_WATCH_VIDEO_SOURCE), 0, InEventUnsupported},
    {IN_EVENT(STOP_WATCH_VIDEO_SOURCE), 0, InEventUnsupported},
    {IN_EVENT(SET_DYNAMIC_WATCH_VIDEO_SOURCE), 0, InEventUnsupported},
    {IN_EVENT(START_WATCH_SELF_VIEW), 0, InEventUnsupported},
    {IN_EVENT(STOP_WATCH_SELF_VIEW), 0, InEventUnsupported},
    {IN_EVENT(SET_RENDERER_VISIBLE), 0, InEventUnsupported},
    {IN_EVENT(START_ACQUIRE_AUDIO), 0, InEventLogged},
    {IN_EVENT(STOP_ACQUIRE_AUDIO), 0, InEventLogged},
    {IN_EVENT(START_VIDEO_SEND), 0, InEventUnsupported},
    {IN_EVENT(STOP_VIDEO_SEND), 0, InEventUnsupported},
    {IN_EVENT(SEND_VIDEO_FRAME), 0, InEventUnsupported},
    {IN_EVENT(START_AUDIO_SEND), 0, InEventUnsupported},
    {IN_EVENT(STOP_AUDIO_SEND), 0, InEventUnsupported},
    {IN_EVENT(SEND_AUDIO_FRAME), 0, InEventUnsupported},
    {IN_EVENT(SELECT_SPEAKER), 0, InEventSelectSpeaker},
};

#undef IN_EVENT

// Codes of the user interface whose handlers belong to stages not built
// here: they are not unknown.
constexpr KelUint32 kKnownElsewhere[] = {
    100,  400,  500,  501,  502,  600,  601,  602,  800,  900,  901,  1000, 1001, 1002, 1101, 1200, 1300,
    1301, 1400, 1401, 1500, 1600, 1601, 1603, 1604, 1605, 1606, 1700, 1701, 1705, 2000, 2001, 3000, 3100,
    3200, 3240, 3245, 3246, 3247, 3248, 3260, 4000, 4010, 4011,
};

// Reserved codes: nothing happens, not even the "Received" line.
constexpr KelUint32 kSilent[] = {1704, 1804, 1805};

template <typename T, KelSizeT N>
bool Holds(const T (&list)[N], KelUint32 code) {
    for (const T &c : list) {
        if (c == code) {
            return true;
        }
    }
    return false;
}

}  // namespace

void Cancel(AppLogic_ *logic, KelUint8 reason) {
    const KelInt app = AppLogicCategory();
    const KelUint32 state = logic->state.load();
    const char *name = AppStateName(state);
    switch (state) {
    case APP_STATE_IDLE:
        if (logic->guestMode.load()) {
            ClearConferenceStatus(logic);
            KEL_LOG_INFO(app, "Cancel in state %s. Guest login cancelled", name);
        } else {
            KEL_LOG_INFO(app, "Cancel in state %s and no valid guest login to cancel", name);
        }
        break;
    case APP_STATE_WAIT_CALLING:
        AppLogicEndWaitCallingThread(logic);
        break;
    case APP_STATE_CALLING:
        KEL_LOG_INFO(app, "in state %s, will end call", name);
        logic->cancelReason = reason;
        StopCalling(logic);
        break;
    case APP_STATE_JOINING:
        KEL_LOG_INFO(app, "in state %s, will stop join", name);
        logic->cancelReason = reason;
        if (logic->joinRunning.load()) {
            logic->terminateJoin = true;
            KelQueueTryPush(&logic->joinQueue, nullptr);
        }
        break;
    case APP_STATE_JOINED:
        KEL_LOG_INFO(app, "in state %s, will leave", name);
        logic->cancelReason = reason;
        Leave(logic);
        break;
    default:
        KEL_LOG_WARNING(app, "in state %s - nothing to do", name);
        break;
    }
}

KelBool AppLogicOnInEvent(AppLogic_ *logic, KelUint32 code, const void *data, KelUint32 length) {
    if (code < kPublicFirst || code > kPublicLast || Holds(kKnownElsewhere, code)) {
        return false;
    }
    if (Holds(kSilent, code)) {
        return true;
    }
    for (const InEventEntry &entry : kInEvents) {
        if (entry.code != code) {
            continue;
        }
        KEL_LOG_INFO(InEventCategory(), "Received %s", entry.name);
        if (entry.length != 0 && (data == nullptr || length < entry.length)) {
            KEL_LOG_WARNING(AppLogicCategory(), "%s with %u bytes of data is refused: it needs %u", entry.name,
                            static_cast<unsigned>(length), static_cast<unsigned>(entry.length));
            return true;
        }
        entry.handler(logic, data);
        return true;
    }
    KEL_LOG_WARNING(InEventCategory(), "%s", "Received unknown public in event!");
    return true;
}
