// The user interface's public in-events (codes below the private range)
// that the call and conference stages serve: cancel, leave, answer and
// decline; the layout, frozen picture and display names of a joined
// conference; the rows that are only logged, and the refusal of unknown codes.
// Each code has one table entry with the least data its handler reads: a
// shorter payload is refused with a WARNING and nothing done. The codes the
// library's other stages serve (sign-in, devices, sounds, shares, the
// portal's services) are theirs; a code none takes reaches the event
// thread's "not handled yet" (the completeness test walks every code).
//
// Threads: the event thread only.
#include "Products/Client/ClientLib/Logic/AppLogicInEvents.h"

#include <string.h>

#include "Kel/Os/KelLog.h"
#include "Products/Client/ClientLib/Api/TalvoClientCodes.h"
#include "Products/Client/ClientLib/Config/AppConfiguration.h"
#include "Products/Client/ClientLib/Config/AppConfigurationAccessors.h"
#include "Products/Client/ClientLib/Logic/AppLogicAutoLogin.h"
#include "Products/Client/ClientLib/Logic/AppLogicFramework.h"
#include "Products/Client/ClientLib/Logic/AppLogicEmcp.h"
#include "Products/Client/ClientLib/Logic/AppLogicJoin.h"
#include "Products/Client/ClientLib/Logic/AppLogicPortalInEvents.h"
#include "Products/Client/ClientLib/Logic/AppLogicViewInEvents.h"
#include "Products/Client/ClientLib/Logic/AppLogicViews.h"
#include "Products/Common/EmcpClient/AppEmcpClient.h"

namespace {

// Both ends belong to the range: 99 and 99999 are looked up here, while 98 and 100000 are left to
// the caller.
constexpr KelUint32 kPublicFirst = 99;
constexpr KelUint32 kPublicLast = 99999;

// A negative result means that no category has this name; the logic's own category is used then,
// so the line is still logged.
KelInt PublicInEventCategory() {
    const KelInt events = KelLogGetCategoryByName("AppEvents");
    return events >= 0 ? events : AppLogicCategory();
}

// The event's data is the code of the in-event that has ended, which lets the user interface match
// it to its request.
void PublicEndProcessing(AppLogic_ *logic, KelUint32 code) {
    AppLogicSendOutEvent(logic, TALVO_CLIENT_OUT_EVENT_END_PROCESSING, &code, sizeof code);
}

// The result can be null, and both callers treat that like a failed report.
AppEmcpEndpoint_ *AnswerEndpoint(AppLogic_ *logic) {
    return AppEmcpClientGetEndpoint(static_cast<AppEmcpClient_ *>(logic->emcpClient));
}

// The end is reported in whatever state Cancel found the logic, even when there was nothing to
// cancel.
void PublicInEventCancel(AppLogic_ *logic, const void *) {
    Cancel(logic, 1);
    PublicEndProcessing(logic, TALVO_CLIENT_IN_EVENT_CANCEL);
}

void PublicInEventLeave(AppLogic_ *logic, const void *) { Leave(logic); }

// Works only while a call rings, and otherwise returns without a word. If the report to the server
// fails, the state stays APP_STATE_ANSWERING, so a further answer or a decline is still possible.
// Unlike cancel and decline, it sends no end-of-processing event.
void PublicInEventAnswer(AppLogic_ *logic, const void *) {
    const KelInt app = AppLogicCategory();
    if (logic->state.load() != APP_STATE_ANSWERING) {
        return;
    }
    AppEmcpEndpoint_ *endpoint = AnswerEndpoint(logic);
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

// The conference status is cleared only after the server has been told; a failed report leaves the
// call as it was. The end of processing is sent in each case, even when no call rings.
void PublicInEventDecline(AppLogic_ *logic, const void *) {
    const KelInt app = AppLogicCategory();
    if (logic->state.load() == APP_STATE_ANSWERING) {
        AppEmcpEndpoint_ *endpoint = AnswerEndpoint(logic);
        if (endpoint != nullptr && AppEmcpEndpointReportAnswer(endpoint, kAppEmcpRingDeclined)) {
            KEL_LOG_INFO(app, "Declined call from user %s", logic->callerName);
            ClearConferenceStatus(logic);
        } else {
            KEL_LOG_ERROR(app, "%s", "AppEmcpEndpointReportAnswer() returned error");
        }
    }
    PublicEndProcessing(logic, TALVO_CLIENT_IN_EVENT_DECLINE);
}

// The framework block of a joined conference, or null.
AppFramework_ *JoinedBlock(AppLogic_ *logic) {
    // Checking the state here lets the handlers test one pointer: outside a joined conference they
    // get null and do nothing.
    return logic->state.load() == APP_STATE_JOINED ? AppFrameworkOf(logic) : nullptr;
}

void PublicInEventLayout(AppLogic_ *logic, const void *data) {
    AppFramework_ *block = JoinedBlock(logic);
    if (block == nullptr) {
        return;
    }
    // Copied out byte by byte because the payload is untyped and need not be aligned for a
    // KelUint32. The table entry guarantees the 4 bytes.
    KelUint32 preferred = 0;
    memcpy(&preferred, data, sizeof preferred);
    if (preferred >= 2) {
        KEL_LOG_INFO(AppLogicCategory(), "Invalid request to change layout with number of preferred participants = %u",
                     preferred);
    }
    // The configuration is changed first and then read back for the renderer, so the two agree. A
    // value of 0 turns the preferred layout off. Outside a joined conference this point is not
    // reached, and the stored setting stays as it is.
    if (preferred != 0) {
        AppConfigurationEnablePreferredLayout(&appConfig);
    } else {
        AppConfigurationDisablePreferredLayout(&appConfig);
    }
    KelAppRendererSetNumPreferredParticipants(&block->renderer, AppConfigurationPreferredLayoutEnabled(&appConfig));
}

void PublicInEventFreezeImage(AppLogic_ *logic, const void *data) {
    AppFramework_ *block = JoinedBlock(logic);
    if (block != nullptr) {
        KelAppCapturerEnableFreezeImage_(&block->capturer, *static_cast<const KelUint8 *>(data) != 0);
    }
}

// A display-name record is the URI field followed directly by the name field. The name therefore
// starts at offset 257, and setting one needs 257 + 128 = 385 bytes, while a reset needs only the
// first 257.
constexpr KelSizeT kParticipantUriSize = 257;
constexpr KelSizeT kDisplayNameSize = 128;

// The participant's URI of a display-name record, read only up to its field's end.
bool RecordUri(AppLogic_ *logic, const void *data, KelUri *uri) {
    // The last byte is overwritten with a zero, so a field with no terminator is cut to 256
    // characters instead of being read into the name behind it. On false the URI was not
    // constructed and must not be destructed; on true the caller has to destruct it.
    char text[kParticipantUriSize];
    memcpy(text, data, sizeof text);
    text[sizeof text - 1] = '\0';
    return KelUriConstructCStr(uri, text, logic->allocator) != nullptr;
}

void PublicInEventSetDisplayName(AppLogic_ *logic, const void *data) {
    AppFramework_ *block = JoinedBlock(logic);
    KelUri uri;
    // The block is tested first, so no URI is constructed outside a joined conference and this
    // early return has nothing to release.
    if (block == nullptr || !RecordUri(logic, data, &uri)) {
        return;
    }
    char name[kDisplayNameSize];
    // The name gets the same treatment as the URI: at most 127 characters remain, and the zero is
    // set whatever the sender wrote.
    memcpy(name, static_cast<const char *>(data) + kParticipantUriSize, sizeof name);
    name[sizeof name - 1] = '\0';
    KelAppRendererSetParticipantDisplayName(&block->renderer, &uri, name);
    KelUriDestruct(&uri);
}

void PublicInEventResetDisplayName(AppLogic_ *logic, const void *data) {
    AppFramework_ *block = JoinedBlock(logic);
    KelUri uri;
    if (block == nullptr || !RecordUri(logic, data, &uri)) {
        return;
    }
    KelAppRendererResetParticipantDisplayName(&block->renderer, &uri);
    KelUriDestruct(&uri);
}

// The event still counts as handled; the error line is its only effect.
void PublicInEventUnsupported(AppLogic_ *, const void *) {
    KEL_LOG_ERROR(AppLogicCategory(), "%s", "Unsupported function");
}

void PublicInEventSelectSpeaker(AppLogic_ *, const void *) {
    KEL_LOG_WARNING(AppLogicCategory(), "%s", "OnEventSelectSpeaker not available for this platform");
}

// Empty on purpose of the table: AppLogicOnInEvent has already written the "Received" line before
// it calls the handler, and nothing more happens for these codes.
void PublicInEventLogged(AppLogic_ *, const void *) {}

void PublicInEventParticipantsLimit(AppLogic_ *logic, const void *data) {
    TalvoClientInEventParticipantsLimit_ record;
    memcpy(&record, data, sizeof record);
    LogicSetParticipantsLimit(logic, record.limit);
}

void PublicInEventDisableShareEvents(AppLogic_ *logic, const void *) { EnableShareEvents(logic, false); }
void PublicInEventEnableShareEvents(AppLogic_ *logic, const void *) { EnableShareEvents(logic, true); }

// A length of 0 switches the payload check off, and data may then be null. A handler that reads
// data must therefore have its full size entered here.
struct PublicInEventEntry {
    KelUint32 code;
    const char *name;
    KelUint32 length;  // the least data the handler reads
    void (*handler)(AppLogic_ *logic, const void *data);
};

// Expands to the first two fields of an entry, the code and its name as text, so that the logged
// name cannot drift from the code.
#define IN_EVENT(name) TALVO_CLIENT_IN_EVENT_##name, "TALVO_CLIENT_IN_EVENT_" #name

// Searched from the top, and the first match ends the search, so a second entry for a code would
// have no effect. The same goes for a code that is also in kPublicElsewhere or kPublicSilent, as
// those are tested earlier.
constexpr PublicInEventEntry kPublicInEvents[] = {
    {IN_EVENT(CANCEL), 0, PublicInEventCancel},
    {IN_EVENT(LEAVE), 0, PublicInEventLeave},
    {IN_EVENT(ANSWER), 0, PublicInEventAnswer},
    {IN_EVENT(DECLINE), 0, PublicInEventDecline},
    {IN_EVENT(LAYOUT), 4, PublicInEventLayout},
    {IN_EVENT(PARTICIPANTS_LIMIT), sizeof(TalvoClientInEventParticipantsLimit_), PublicInEventParticipantsLimit},
    {IN_EVENT(SET_FREEZE_IMAGE), 1, PublicInEventFreezeImage},
    {IN_EVENT(SET_DISPLAY_NAME), kParticipantUriSize + kDisplayNameSize, PublicInEventSetDisplayName},
    {IN_EVENT(RESET_DISPLAY_NAME), kParticipantUriSize, PublicInEventResetDisplayName},
    {IN_EVENT(SETUP_CAMERA), 0, PublicInEventLogged},
    {IN_EVENT(SET_ECHO_DETECT), 0, PublicInEventLogged},
    {IN_EVENT(STOP_PLAYING_CONTINUOUS_DIAL_TONE), 0, PublicInEventLogged},
    {IN_EVENT(SET_MONITORS), 0, PublicInEventLogged},
    {IN_EVENT(SET_SEND_BANDWIDTH), 0, PublicInEventLogged},
    {IN_EVENT(RAW_FRAME), 0, PublicInEventLogged},
    {IN_EVENT(SET_ORIENTATION), 0, PublicInEventLogged},
    {IN_EVENT(ENABLE_STATUS_BAR), 0, PublicInEventLogged},
    {IN_EVENT(ENABLE_BUTTON_BAR), 0, PublicInEventLogged},
    {IN_EVENT(TOGGLE_VIDEO_DOCK), 0, PublicInEventLogged},
    {IN_EVENT(TOGGLE_APPLICATION_DOCK), 0, PublicInEventLogged},
    {IN_EVENT(RENDERER_SHOW_ICON), 0, PublicInEventLogged},
    {IN_EVENT(START_WATCH_VIDEO_SOURCE), 0, PublicInEventUnsupported},
    {IN_EVENT(STOP_WATCH_VIDEO_SOURCE), 0, PublicInEventUnsupported},
    {IN_EVENT(SET_DYNAMIC_WATCH_VIDEO_SOURCE), 0, PublicInEventUnsupported},
    {IN_EVENT(START_WATCH_SELF_VIEW), 0, PublicInEventUnsupported},
    {IN_EVENT(STOP_WATCH_SELF_VIEW), 0, PublicInEventUnsupported},
    {IN_EVENT(SET_RENDERER_VISIBLE), 0, PublicInEventUnsupported},
    {IN_EVENT(START_ACQUIRE_AUDIO), 0, PublicInEventLogged},
    {IN_EVENT(STOP_ACQUIRE_AUDIO), 0, PublicInEventLogged},
    {IN_EVENT(START_VIDEO_SEND), 0, PublicInEventUnsupported},
    {IN_EVENT(STOP_VIDEO_SEND), 0, PublicInEventUnsupported},
    {IN_EVENT(SEND_VIDEO_FRAME), 0, PublicInEventUnsupported},
    {IN_EVENT(START_AUDIO_SEND), 0, PublicInEventUnsupported},
    {IN_EVENT(STOP_AUDIO_SEND), 0, PublicInEventUnsupported},
    {IN_EVENT(SEND_AUDIO_FRAME), 0, PublicInEventUnsupported},
    {IN_EVENT(SELECT_SPEAKER), 0, PublicInEventSelectSpeaker},
    {IN_EVENT(DISABLE_SHARE_EVENTS), 0, PublicInEventDisableShareEvents},
    {IN_EVENT(ENABLE_SHARE_EVENTS), 0, PublicInEventEnableShareEvents},
};

#undef IN_EVENT

// Codes of the user interface that other handlers of the event thread take
// (the library's services, the sign-in): they are not unknown here.
constexpr KelUint32 kPublicElsewhere[] = {
    100,  400,  500,  501,  502,  600,  601,  800,  1000, 1001, 1002, 1101, 1200, 1300, 1301,
    1400, 1401, 1600, 1601, 1603, 1604, 1606, 1700, 1705, 2000, 2001, 3245, 3246, 3247, 3248, 4000,
};

// Reserved codes: nothing happens, not even the "Received" line.
constexpr KelUint32 kPublicSilent[] = {1704, 1804, 1805};

// The array size is deduced, so a list can grow without a count to maintain, and its order does
// not matter.
template <typename T, KelSizeT N>
bool PublicListHolds(const T (&list)[N], KelUint32 code) {
    for (const T &c : list) {
        if (c == code) {
            return true;
        }
    }
    return false;
}

}  // namespace

// The state is read once, so the branch taken and the state named in the log agree even if another
// thread changes it meanwhile. A ringing call (APP_STATE_ANSWERING) has no case of its own and
// ends in the default: it is turned down through the decline event instead.
void Cancel(AppLogic_ *logic, KelUint8 reason) {
    const KelInt app = AppLogicCategory();
    const KelUint32 state = logic->state.load();
    const char *name = AppStateName(state);
    switch (state) {
    case APP_STATE_IDLE:
        // When idle, only a guest login leaves something to clear.
        if (logic->guestMode.load()) {
            ClearConferenceStatus(logic);
            KEL_LOG_INFO(app, "Cancel in state %s. Guest login cancelled", name);
        } else {
            KEL_LOG_INFO(app, "Cancel in state %s and no valid guest login to cancel", name);
        }
        break;
    // Only the waiting thread is ended here; cancelReason keeps its earlier value.
    case APP_STATE_WAIT_CALLING:
        AppLogicEndWaitCallingThread(logic);
        break;
    case APP_STATE_CALLING:
        KEL_LOG_INFO(app, "in state %s, will end call", name);
        // Stored before StopCalling, so that code run from there finds this reason and not an
        // older one. The joining and joined cases keep the same order.
        logic->cancelReason = reason;
        StopCalling(logic);
        break;
    case APP_STATE_JOINING:
        KEL_LOG_INFO(app, "in state %s, will stop join", name);
        logic->cancelReason = reason;
        // The flag is set before the null entry is pushed, so a join that wakes on the queue finds
        // it already set. With no join running, only the reason is stored.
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

// True means that the code needs no further handler, which includes refused, silent and unknown
// ones; false leaves it to the caller. The view and portal handlers are asked first, so a code
// they take never reaches the checks below.
KelBool AppLogicOnInEvent(AppLogic_ *logic, KelUint32 code, const void *data, KelUint32 length) {
    if (AppLogicOnViewInEvent(logic, code, data, length) || AppLogicOnPortalInEvent(logic, code, data, length)) {
        return true;
    }
    if (code < kPublicFirst || code > kPublicLast || PublicListHolds(kPublicElsewhere, code)) {
        return false;
    }
    // Tested before anything is logged: 1704, for example, returns true here without a trace.
    if (PublicListHolds(kPublicSilent, code)) {
        return true;
    }
    // Handled apart from the table, and whatever data comes with it is ignored.
    if (code == TALVO_CLIENT_IN_EVENT_START_FRAMEWORK) {
        KEL_LOG_INFO(PublicInEventCategory(), "%s", "Received TALVO_CLIENT_IN_EVENT_START_FRAMEWORK");
        AppLogicStartFwThread(logic);
        return true;
    }
    // A frame to share is as long as its picture: its handler checks the length.
    if (code == TALVO_CLIENT_IN_EVENT_SEND_FRAME) {
        KEL_LOG_INFO(PublicInEventCategory(), "%s", "Received TALVO_CLIENT_IN_EVENT_SEND_FRAME");
        OnGuiSendShareFrame(logic, data, length);
        return true;
    }
    for (const PublicInEventEntry &entry : kPublicInEvents) {
        if (entry.code != code) {
            continue;
        }
        KEL_LOG_INFO(PublicInEventCategory(), "Received %s", entry.name);
        // Null data is refused as well as short data, whatever length it claims. With LAYOUT, 3
        // bytes are refused and 4 or more accepted, the handler reading just the first 4.
        if (entry.length != 0 && (data == nullptr || length < entry.length)) {
            KEL_LOG_WARNING(AppLogicCategory(), "%s with %u bytes of data is refused: it needs %u", entry.name,
                            static_cast<unsigned>(length), static_cast<unsigned>(entry.length));
            return true;
        }
        entry.handler(logic, data);
        return true;
    }
    // An unknown code inside the range ends here with a warning and still returns true, so the
    // caller sees it as handled.
    KEL_LOG_WARNING(PublicInEventCategory(), "%s", "Received unknown public in event!");
    return true;
}
