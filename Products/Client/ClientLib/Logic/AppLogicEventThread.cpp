/*
 * Runs the loop that pops queued events one at a time and routes each by its source to a handler.
 * A popped event first passes the hook and the service handler; if the latter claims it, the
 * source handlers are skipped. Internal and user interface events then go down a chain of
 * functions in which the first to return true ends the search. The loop owns the event and its
 * payload and frees both once handling is over, so handlers work on borrowed memory. UpdateState
 * stores a new state and reports it outward as a coarser call state.
 */
#include <string.h>

#include "Kel/Os/KelLog.h"
#include "Products/Client/ClientLib/Config/AppConfiguration.h"
#include "Products/Client/ClientLib/Config/AppConfigurationAccessors.h"
#include "Products/Client/ClientLib/Logic/AppLogic.h"
#include "Products/Client/ClientLib/Logic/AppLogicFramework.h"
#include "Products/Client/ClientLib/Logic/AppLogicAutoLogin.h"
#include "Products/Client/ClientLib/Logic/AppLogicSelfAccount.h"
#include "Products/Client/ClientLib/Logic/AppLogicViews.h"
#include "Products/Client/ClientLib/Logic/AppHelperRequest.h"
#include "Products/Client/ClientLib/Logic/AppLogicHelperSignIn.h"
#include "Products/Client/ClientLib/Logic/AppLogicInEvents.h"
#include "Products/Client/ClientLib/Logic/AppLogicJoin.h"
#include "Products/Client/ClientLib/Logic/AppLogicPortalStatus.h"
#include "Products/Client/ClientLib/Logic/AppLogicPrivateInEvents.h"
#include "Products/Client/ClientLib/Logic/AppLogicRequest.h"
#include "Products/Client/ClientLib/Logic/AppPortalDataCache.h"
#include "Products/Client/ClientLib/Logic/AppPortalRequest.h"

namespace {

// Indexed by the state number, so the order must follow the APP_STATE values. Slot 2 has no name
// of its own, but its entry keeps the later names in place: state 3 is APP_STATE_CALLING.
constexpr const char *kStateNames[] = {
    "APP_STATE_IDLE",    "APP_STATE_ANSWERING",     "<Unknown>",         "APP_STATE_CALLING",
    "APP_STATE_ACCEPTED", "APP_STATE_JOINING",      "APP_STATE_JOINED",  "APP_STATE_LEAVING",
    "APP_STATE_LEAVING_RETRY", "APP_STATE_CLEANUP", "APP_STATE_CLEANUP_RETRY",
};
// Runs parallel to kStateNames: one entry per state, in the same order. State 6 (joined) gives 4,
// while accepted, joining and both retry states (4, 5, 8 and 10) share 3.
constexpr KelUint32 kCallStates[] = {0, 1, 0, 2, 3, 3, 4, 5, 3, 5, 3};

// Indexed by the event code. The check below compares the number of names only, so two swapped
// names would still build and put the wrong name in the log.
constexpr const char *kInternalEventNames[] = {
    "APP_INTERNALEVENT_JOINTHREADEND_GOOD",
    "APP_INTERNALEVENT_JOINTHREADEND_BAD",
    "APP_INTERNALEVENT_JOINTHREADEND_RETRY",
    "APP_INTERNALEVENT_JOINTHREADEND_TIMEOUT",
    "APP_INTERNALEVENT_LEAVETHREADEND",
    "APP_INTERNALEVENT_CLEANUPTHREADEND",
    "APP_INTERNALEVENT_ANSWERTHREADEND_TIMEOUT",
    "APP_INTERNALEVENT_RETRY_SIGNIN",
    "APP_INTERNALEVENT_CALLINGTHREADEND",
    "APP_INTERNALEVENT_SOUNDTHREADEND",
    "APP_INTERNALEVENT_KCSOAPTHREADEND",
    "APP_INTERNALEVENT_STARTFWTHREADEND",
    "APP_INTERNALEVENT_PORTALDATACACHE_THREADEND",
    "APP_INTERNALEVENT_SELF_ACCOUNT_DATA",
    "APP_INTERNALEVENT_USER_SIGNED_IN",
    "APP_INTERNALEVENT_USER_SIGNED_OUT",
    "APP_INTERNALEVENT_DEVSELCHGRPTTHREADEND",
    "APP_UPDATE_PORTAL_HISTORY",
    "APP_INTERNALEVENT_DELAYED_START_CAMERA",
    "APP_INTERNALEVENT_DELAYED_STOP_CAMERA",
    "APP_INTERNALEVENT_PORTAL_COMMUNICATION_STATUS",
    "APP_INTERNALEVENT_USER_CREDENTIAL_RPT_THREADEND",
    "APP_INTERNALEVENT_LINK_END_POINT_STATUS",
    "APP_INTERNALEVENT_RECONFIGURE_AND_RESTART_CAMERA",
    "APP_INTERNALEVENT_BIND_USER_MONITOR_THREADEND",
    "APP_INTERNALEVENT_CPU_USAGE_IMPACT",
    "APP_INTERNALEVENT_LECTURE_MODE_CHANGE_VIEW",
    "APP_INTERNALEVENT_LECTURE_MODE_MUTE_STATUS",
    "APP_INTERNALEVENT_VIDEO_ENCODER_CREATED",
    "APP_INTERNALEVENT_WAITCALLING_THREADEND_TIMEOUT",
    "APP_INTERNALEVENT_DIRECT_CALL_FAILED",
    "APP_INTERNALEVENT_SETBACKGROUNDTHREADEND",
    "APP_INTERNALEVENT_BACKGROUND_TRANSCIENT_CALL",
    "APP_INTERNALEVENT_SCREEN_ADDED",
    "APP_INTERNALEVENT_SCREEN_REMOVED",
    "APP_INTERNALEVENT_SCREEN_CHANGED",
    "APP_INTERNALEVENT_RESTART_STATIC_WATCH_SOURCE",
    "APP_INTERNALEVENT_LEAVE_AND_RETRY",
    "APP_INTERNALEVENT_GUI_WINDOW_CHANGED",
};
// AppInternalEventName uses the count as its bound. A code added without a name stops the build
// here instead of reading past the table.
static_assert(sizeof kInternalEventNames / sizeof kInternalEventNames[0] == APP_INTERNALEVENT_COUNT);

// Codes with a case here end in a return, even when their payload has the wrong size. The rest go
// to the conference handler and then to the manager handler.
void OnInternalEvent(AppLogic_ *logic, const AppLogicEvent_ *event) {
    const KelInt app = AppLogicCategory();
    KEL_LOG_DEBUG(app, "Received %s", AppInternalEventName(event->code));
    switch (event->code) {
    case APP_INTERNALEVENT_RETRY_SIGNIN:
        // A retry brings no payload, so the sign-in gets null and the last argument tells it apart
        // from a sign-in that carries data.
        LogicSignIn(logic, nullptr, TALVO_CLIENT_SIGN_IN_RETRY);
        return;
    case APP_INTERNALEVENT_KCSOAPTHREADEND:
        // The payload is the thread's pointer, not the thread object, so its length must be that
        // of a pointer (8 bytes on a 64-bit build). It is copied out because the payload is an
        // untyped buffer.
        if (event->data != nullptr && event->length == sizeof(TalvoClientSoapThread_ *)) {
            TalvoClientSoapThread_ *thread = nullptr;
            memcpy(&thread, event->data, sizeof thread);
            TalvoClientSoapInterfaceThreadDestruct(thread);
        }
        return;
    case APP_INTERNALEVENT_PORTALDATACACHE_THREADEND: {
        KelUint32 generation = 0;
        if (event->data != nullptr && event->length == sizeof generation) {
            memcpy(&generation, event->data, sizeof generation);
        }
        // Zero would stop whatever thread runs: a malformed event stops nothing.
        if (generation != 0) {
            PortalDataCacheThreadStop(logic, generation);
        }
        return;
    }
    case APP_INTERNALEVENT_SELF_ACCOUNT_DATA:
        AppLogicOnSelfAccountData(logic, event->data, event->length);
        return;
    case APP_INTERNALEVENT_PORTAL_COMMUNICATION_STATUS:
        AppLogicOnPortalCommunicationStatus(logic, event->data, event->length);
        return;
    case APP_INTERNALEVENT_USER_CREDENTIAL_RPT_THREADEND:
        AppLogicUserCredentialReportEnded(logic, event->data, event->length);
        return;
    case APP_INTERNALEVENT_USER_SIGNED_IN:
        if (event->data != nullptr && event->length == sizeof(TalvoClientInEventSignIn_)) {
            LogicSignIn(logic, static_cast<const TalvoClientInEventSignIn_ *>(event->data), TALVO_CLIENT_SIGN_IN_EVENT);
        }
        return;
    case APP_UPDATE_PORTAL_HISTORY:
        LogicProcessUpdatePortalHistory(logic, event->data, event->length);
        return;
    case APP_INTERNALEVENT_STARTFWTHREADEND:
        // Must come first: it clears startFwThread, and AppLogicFrameworkWindowChanged returns at
        // once while that is set. In the other order a window changed during the build would not
        // be noticed here.
        AppLogicStartFwThreadEnded(logic);
        // A window given while the worker built the block on the old one.
        AppLogicFrameworkWindowChanged(logic);
        return;
    case APP_INTERNALEVENT_GUI_WINDOW_CHANGED:
        AppLogicFrameworkWindowChanged(logic);
        return;
    case APP_INTERNALEVENT_CPU_USAGE_IMPACT:
        AppLogicOnCpuUsageImpact(logic, event->data, event->length);
        return;
    case APP_INTERNALEVENT_VIDEO_ENCODER_CREATED:
        // The new encoder's pixel rate sets how much the decoders may take.
        LogicUpdateCpuPixelRatePerStream(logic);
        return;
    default:
        break;
    }
    // Join, leave and cleanup of a conference.
    if (AppLogicConferenceInternalEvent(logic, event)) {
        return;
    }
    // Manager connection, bind-user monitor, sign-out and call workers.
    if (AppLogicManagerInternalEvent(logic, event)) {
        return;
    }
    // A code inside the name table that no handler claimed ends here silently; only a code at or
    // beyond the count is logged.
    if (event->code >= APP_INTERNALEVENT_COUNT) {
        KEL_LOG_WARNING(app, "%s", "Got an unhandled AppInternalEvent!");
    }
    // The handlers of the other internal events join with the stages that
    // send them (sign-out, account data, portal history, linking status).
}

// Tries the sign-in, the log-in events, the SOAP request, the public events and then the private
// ones. The first match ends the search, so a code that two handlers accept goes to the earlier
// one.
void OnGuiEvent(AppLogic_ *logic, const AppLogicEvent_ *event) {
    const KelInt app = AppLogicCategory();
    if (event->code == TALVO_CLIENT_IN_EVENT_SIGN_IN) {
        // A sign-in of the wrong size is dropped, yet it still returns below and does not reach
        // the later handlers.
        if (event->data != nullptr && event->length == sizeof(TalvoClientInEventSignIn_)) {
            LogicSignIn(logic, static_cast<const TalvoClientInEventSignIn_ *>(event->data), TALVO_CLIENT_SIGN_IN_EVENT);
        }
        return;
    }
    if (AppLogicOnGuiLogInEvent(logic, event)) {
        return;
    }
    if (event->code == TALVO_CLIENT_PRIVATE_IN_EVENT_KCSOAP) {
        // Needs room for two 32-bit words, 8 bytes, and may be longer, unlike the sign-in, whose
        // size must match exactly.
        if (event->data != nullptr && event->length >= 2 * sizeof(KelUint32)) {
            AppLogicOnGuiSoapRequest(logic, event->data, event->length);
        }
        return;
    }
    // ---- public in-events of the call and the conference ----
    if (AppLogicOnInEvent(logic, event->code, event->data, event->length)) {
        return;
    }
    // ---- private in-events (the browser sign-in confirmation among them) ----
    if (AppLogicOnPrivateInEvent(logic, event->code, event->data, event->length)) {
        return;
    }
    KEL_LOG_INFO(app, "In-event %u is not handled yet", event->code);
}

}  // namespace

// Accepts any number: 10 gives the last name, 11 and above give the placeholder.
const char *AppStateName(KelUint32 state) {
    return state < sizeof kStateNames / sizeof kStateNames[0] ? kStateNames[state] : "<Unknown>";
}

// A state beyond the table counts as 0, the same value as idle.
KelUint32 AppStateToCallState(KelUint32 state) {
    return state < sizeof kCallStates / sizeof kCallStates[0] ? kCallStates[state] : 0;
}

const char *AppInternalEventName(KelUint32 code) {
    return code < APP_INTERNALEVENT_COUNT ? kInternalEventNames[code] : "<Unknown>";
}

// The state is stored before the event goes out, so code reached from the send reads the new one.
// There is no test for a change: going from accepted to joining sends call state 3 twice.
void UpdateState(AppLogic_ *logic, KelUint32 state) {
    logic->state = state;
    KEL_LOG_DEBUG(AppLogicCategory(), "Changing Call state to %s", AppStateName(state));
    const KelUint32 callState = AppStateToCallState(state);
    AppLogicSendOutEvent(logic, TALVO_CLIENT_OUT_EVENT_CALL_STATE, &callState, sizeof callState);
}

// The allocator is given the size again on release, so length must still be the payload's
// allocated size. The payload goes first because its pointer lives in the event.
void AppLogicReleaseEvent_(AppLogic_ *logic, AppLogicEvent_ *event) {
    if (event->data != nullptr) {
        KelAllocatorDeallocate(logic->allocator, event->data, event->length);
    }
    KelAllocatorDeallocate(logic->allocator, event, sizeof *event);
}

KelInt32 EventThreadEntry(KelThread *, void *data) {
    auto *logic = static_cast<AppLogic_ *>(data);
    const KelInt app = AppLogicCategory();
    // The flag is looked at between events only: clearing it lets the current event finish. A
    // stopped queue ends the loop through the pop status instead.
    while (logic->started.load()) {
        void *item = nullptr;
        const KelQueuePopStatus status = KelQueuePop(&logic->eventQueue, &item);
        if (status == KEL_QUEUE_POP_STOPPED) {
            // A stopped queue can still hand over one item. The manager's drop function sees it
            // while the payload is intact, then it is freed without being handled.
            AppLogicManagerDropEvent(logic, static_cast<AppLogicEvent_ *>(item));
            AppLogicReleaseEvent_(logic, static_cast<AppLogicEvent_ *>(item));
            break;
        }
        if (status == KEL_QUEUE_POP_STOPPED_AND_EMPTY) {
            break;
        }
        if (status != KEL_QUEUE_POP_OK) {
            KEL_LOG_ERROR(app, "KelQueuePop() returned unknown status of %u!", static_cast<unsigned>(status));
            break;
        }
        auto *event = static_cast<AppLogicEvent_ *>(item);
        // Set before the hook and the handlers run, so code they call can tell which event is in
        // progress. The values stay after the event until the next one replaces them.
        logic->processingSource = event->source;
        logic->processingCode = event->code;
        // The hook is loaded once into a local, so the null test and the call use the same pointer
        // even if another thread replaces it.
        if (auto *hook = logic->eventHook.load()) {
            hook(logic, event, logic->eventHookData.load());
        }
        if (logic->serviceHandler != nullptr && logic->serviceHandler(logic, event, logic->serviceHandlerData)) {
            // The continue skips the release at the foot of the loop, so a claimed event has to be
            // freed here.
            AppLogicReleaseEvent_(logic, event);
            continue;
        }
        switch (event->source) {
        case EVENT_SOURCE_INTERNAL:
            OnInternalEvent(logic, event);
            break;
        case EVENT_SOURCE_GUI:
            OnGuiEvent(logic, event);
            break;
        case EVENT_SOURCE_HELPER:
            // ---- helper server: browser sign-ins pass the gate first ----
            if (event->code == APP_HELPEREVENT_SIGNIN) {
                AppLogicOnHelperSignIn(logic, event->data, event->length);
                break;
            }
            AppLogicOnHelperEventThread(logic, event);
            break;
        // ---- manager and application-control events (AppLogicEmcp.cpp) ----
        case EVENT_SOURCE_EMCP:
            AppLogicOnEmcpEventThread(logic, event);
            break;
        case EVENT_SOURCE_KCAP:
            AppLogicOnKcapEventThread(logic, event);
            break;
        case EVENT_SOURCE_CALLBACK:
            if (AppLogicConferenceCallbackEvent(logic, event)) {
                break;
            }
            // Device events are handled by their stage.
            KEL_LOG_INFO(app, "Event %u of %s is not handled yet", event->code, AppLogicEventSourceName(event->source));
            break;
        default:
            KEL_LOG_ERROR(app, "queued event had unknown source of %u!", event->source);
            break;
        }
        // Each case of the switch comes through here. A handler must therefore neither free the
        // event nor keep a pointer to its payload.
        AppLogicReleaseEvent_(logic, event);
    }
    // The loop may have ended on a pop status with the flag still set. Clearing it tells other
    // threads that events are no longer taken; StartFwThreadEntry, for one, then stays quiet about
    // a failed post.
    logic->started = false;
    return 0;
}
