/*
 * Carries events from the threads that raise them to one event thread, and controls the life of
 * that queue and thread. The senders go through OnOutsideEvent or SendInternal, which add the
 * source and the failure report, to OnEvent, which copies the payload and pushes the event.
 * AppLogicStart builds the queue and the thread before it lets events in; AppLogicStop closes the
 * queue, joins the thread, releases what is left and destroys the queue at the end. The atomic
 * started flag ties these together: OnEvent refuses events while it is false.
 */
#include <stdio.h>
#include <string.h>

#include "Kel/Os/KelLog.h"
#include "Products/Client/ClientLib/Config/AppConfiguration.h"
#include "Products/Client/ClientLib/Config/AppConfigurationAccessors.h"
#include "Products/Client/ClientLib/Logic/AppLogic.h"
#include "Products/Client/ClientLib/Logic/AppLogicAutoLogin.h"
#include "Products/Client/ClientLib/Logic/AppLogicJoin.h"
#include "Products/Client/ClientLib/Logic/AppLogicPortalStatus.h"
#include "Products/Client/ClientLib/Logic/AppLogicSelfAccount.h"
#include "Products/Client/ClientLib/Logic/AppPortalDataCache.h"
#include "Products/Client/ClientLib/Logic/AppPortalRequest.h"
#include "Products/Client/ClientLib/Logic/AppPortalSignIn.h"
#include "Products/Client/ClientLib/Logic/AppPortalUserRequest.h"

namespace {

// Indexed by the numeric source value, so the order has to follow the EVENT_SOURCE constants. A
// new source needs its name at the matching position, or the log shows a wrong name or "unknown".
constexpr const char *kSourceNames[] = {
    "EVENT_SOURCE_INTERNAL", "EVENT_SOURCE_CALLBACK", "EVENT_SOURCE_EMCP",
    "EVENT_SOURCE_KCAP",     "EVENT_SOURCE_HELPER",   "EVENT_SOURCE_GUI",
};

// The entry points of outside sources: queue only while the library is
// started, and tell the user when the event is lost.
KelBool OnOutsideEvent(KelUint32 source, KelUint32 code, const void *data, KelUint32 length, AppLogic_ *logic) {
    if (!AppLogicLibraryStarted(logic)) {
        return false;
    }
    if (OnEvent(source, code, data, length, logic)) {
        return true;
    }
    // The flag is tested again because AppLogicStop may have run meanwhile: once it is cleared, a
    // push refused by the stopped queue is not shown to the user as a full one. A failed
    // allocation gives the same user message as a full queue.
    if (AppLogicLibraryStarted(logic)) {
        KEL_LOG_ERROR(AppLogicCategory(), "%s", "OnEvent() returned error!");
        AppLogicSendUserMessage(logic, TALVO_CLIENT_USER_MESSAGE_TYPE_QUEUE_FULL);
    }
    return false;
}

// Takes the same path as OnOutsideEvent with the source fixed to internal. With report false a
// lost event is still logged, but the user is not told.
KelBool SendInternal(KelUint32 code, const void *data, KelUint32 length, AppLogic_ *logic, KelBool report) {
    if (!AppLogicLibraryStarted(logic)) {
        return false;
    }
    if (OnEvent(EVENT_SOURCE_INTERNAL, code, data, length, logic)) {
        return true;
    }
    if (AppLogicLibraryStarted(logic)) {
        KEL_LOG_ERROR(AppLogicCategory(), "%s", "OnEvent() returned error!");
        if (report) {
            AppLogicSendUserMessage(logic, TALVO_CLIENT_USER_MESSAGE_TYPE_QUEUE_FULL);
        }
    }
    return false;
}

// Polls every stop step, at most the stop wait, until done() holds.
template <typename Done>
void WaitUntil(Done done) {
    const AppLogicTimings_ *t = AppLogicGetTimings();
    // Adds up the requested sleeps, not real time: a stopWait of 25 and a stopStep of 10 give
    // three sleeps (waited 0, 10, 20). Running out of time is not returned, so a caller that cares
    // must test its condition again.
    for (KelTime waited = 0; !done() && waited < t->stopWait; waited += t->stopStep) {
        KelThreadSleep(t->stopStep);
    }
}

}  // namespace

const char *AppLogicEventSourceName(KelUint32 source) {
    // The bound comes from the table itself: with six names, source 5 is the last one named and 6
    // gives "unknown".
    return source < sizeof kSourceNames / sizeof kSourceNames[0] ? kSourceNames[source] : "unknown";
}

void DumpQueueInfo(AppLogic_ *logic) {
    const KelInt app = AppLogicCategory();
    KEL_LOG_INFO(app, "queue had %u items in it, capacity of %u items",
                 static_cast<unsigned>(KelQueueSize(&logic->eventQueue)),
                 static_cast<unsigned>(KelQueueCapacity(&logic->eventQueue)));
    KEL_LOG_INFO(app, "Currently processing  %u, event of %u", logic->processingSource.load(),
                 logic->processingCode.load());
    void *head = nullptr;
    // Peeking leaves the event in the queue; when there is no head, this line is left out of the
    // log.
    if (KelQueuePeek(&logic->eventQueue, &head) && head != nullptr) {
        KEL_LOG_INFO(app, "topmost queued event had source of %s, event of %u",
                     AppLogicEventSourceName(static_cast<AppLogicEvent_ *>(head)->source),
                     static_cast<AppLogicEvent_ *>(head)->code);
    }
}

// True means the event was queued or dropped on purpose, false that it is lost. The payload is
// copied, so the caller may reuse its buffer on return. A full queue blocks the calling thread
// while the push is retried.
KelBool OnEvent(KelUint32 source, KelUint32 code, const void *data, KelUint32 length, AppLogic_ *logic) {
    if (logic == nullptr || !logic->started.load()) {
        return false;
    }
    const KelInt app = AppLogicCategory();
    // A tone requested during another is dropped before anything is allocated. It counts as
    // success, since false would make the senders report a full queue.
    if (code == TALVO_CLIENT_IN_EVENT_PLAY_SOUND && logic->tonePlaying.load()) {
        KEL_LOG_DEBUG(app, "%s", "Ignoring request to play tone as another tone is being played.");
        return true;
    }
    auto *event = static_cast<AppLogicEvent_ *>(KelAllocatorAllocate(logic->allocator, sizeof(AppLogicEvent_)));
    if (event == nullptr) {
        KEL_LOG_ERROR(app, "%s", "KelAllocatorAllocate() could not allocate event!");
        return false;
    }
    event->source = source;
    event->code = code;
    // Stays null with length 0 unless there is something to copy, so a null pointer with a length,
    // or a pointer with length 0, both become an event without payload.
    event->data = nullptr;
    event->length = 0;
    if (data != nullptr && length != 0) {
        event->data = KelAllocatorAllocate(logic->allocator, length);
        if (event->data == nullptr) {
            KEL_LOG_ERROR(app, "KelAllocatorAllocate() could not allocate %u bytes!", length);
            // The event has neither payload nor place in the queue yet, so it is given back
            // directly, with the size it was allocated with.
            KelAllocatorDeallocate(logic->allocator, event, sizeof *event);
            return false;
        }
        memcpy(event->data, data, length);
        event->length = length;
    }
    const AppLogicTimings_ *t = AppLogicGetTimings();
    for (KelUint32 attempt = 1;; ++attempt) {
        if (KelQueueTryPush(&logic->eventQueue, event)) {
            // From the push on, the event belongs to the queue's reader and may already be
            // released, so only the queue is looked at here. The warning comes with one free slot
            // or none: capacity 10 and size 9 leave 1.
            if (KelQueueCapacity(&logic->eventQueue) - KelQueueSize(&logic->eventQueue) <= 1) {
                KEL_LOG_WARNING(app, "%s", "queue at or near capacity");
                DumpQueueInfo(logic);
            }
            return true;
        }
        // Only a full queue is worth waiting for; a stopped one will not take the event however
        // often it is tried.
        if (KelQueueIsStopped(&logic->eventQueue)) {
            KEL_LOG_ERROR(app, "%s", "KelQueueTryPush() failed, queue stopped!");
            break;
        }
        KEL_LOG_WARNING(app, "%s", "KelQueueTryPush() failed, queue probably full, will wait and retry");
        KelThreadSleep(t->pushRetry);
        // Tested after the sleep: with pushTries at 3 there are three pushes and three sleeps
        // before giving up, and even 0 allows one push.
        if (attempt >= t->pushTries) {
            KEL_LOG_ERROR(app, "%s", "KelQueueTryPush() failed too many times!");
            DumpQueueInfo(logic);
            break;
        }
    }
    // Both ways out of the loop still own the event, so it is released here together with its
    // payload copy.
    AppLogicReleaseEvent_(logic, event);
    return false;
}

KelBool AppLogicOnGuiEvent(KelUint32 code, const void *data, KelUint32 length, AppLogic_ *logic) {
    return OnOutsideEvent(EVENT_SOURCE_GUI, code, data, length, logic);
}

KelBool AppLogicOnEmcpEvent(KelUint32 event, const void *data, KelUint32 length, AppLogic_ *logic) {
    return OnOutsideEvent(EVENT_SOURCE_EMCP, event, data, length, logic);
}

KelBool AppLogicOnHelperEvent(KelUint32 event, const void *data, KelUint32 length, AppLogic_ *logic) {
    return OnOutsideEvent(EVENT_SOURCE_HELPER, event, data, length, logic);
}

KelBool AppLogicSendEventSoapDestructThread(const void *data, KelUint32 length, AppLogic_ *logic) {
    return SendInternal(APP_INTERNALEVENT_KCSOAPTHREADEND, data, length, logic, true);
}

KelBool AppLogicSendEventCpuUsageImpact(AppLogic_ *logic, const void *data, KelUint32 length) {
    return SendInternal(APP_INTERNALEVENT_CPU_USAGE_IMPACT, data, length, logic, true);
}

KelBool AppLogicSendEventGuiWindowChanged(AppLogic_ *logic) {
    return SendInternal(APP_INTERNALEVENT_GUI_WINDOW_CHANGED, nullptr, 0, logic, true);
}

KelBool AppLogicSendEventDirectCallFailedReport(AppLogic_ *logic) {
    return SendInternal(APP_INTERNALEVENT_DIRECT_CALL_FAILED, nullptr, 0, logic, true);
}

KelBool AppLogicSendEventVideoEncoderCreated(AppLogic_ *logic) {
    // The one sender here that passes false: a loss is logged without a message to the user.
    return SendInternal(APP_INTERNALEVENT_VIDEO_ENCODER_CREATED, nullptr, 0, logic, false);
}

KelBool AppLogicSendEventUpdatePortalHistory(const void *data, KelUint32 length, AppLogic_ *logic) {
    return SendInternal(APP_UPDATE_PORTAL_HISTORY, data, length, logic, true);
}

KelBool AppLogicSendEventSignedInTalvoClientThread(const void *data, KelUint32 length, AppLogic_ *logic) {
    return SendInternal(APP_INTERNALEVENT_USER_SIGNED_IN, data, length, logic, true);
}

KelBool AppLogicSendEventSignedOutTalvoClientThread(AppLogic_ *logic, KelUint32 reason) {
    // The address of a parameter will do, because OnEvent copies the value before it returns.
    return SendInternal(APP_INTERNALEVENT_USER_SIGNED_OUT, &reason, sizeof reason, logic, true);
}

KelBool AppLogicSendEventSelfAccountDataTalvoClientThread(const void *data, KelUint32 length, AppLogic_ *logic) {
    return SendInternal(APP_INTERNALEVENT_SELF_ACCOUNT_DATA, data, length, logic, true);
}

KelBool AppLogicSendEventPortalCommunicationStatus(const void *data, KelUint32 length, AppLogic_ *logic) {
    return SendInternal(APP_INTERNALEVENT_PORTAL_COMMUNICATION_STATUS, data, length, logic, true);
}

KelBool AppLogicSendEventLinkEndPointStatus(AppLogic_ *logic, KelBool linked) {
    // Sent as a single byte that is exactly 1 or 0, independent of how KelBool is stored.
    const KelUint8 byte = linked ? 1 : 0;
    return SendInternal(APP_INTERNALEVENT_LINK_END_POINT_STATUS, &byte, sizeof byte, logic, true);
}

KelBool AppLogicSendEventPortalDataCacheThreadDestruct(AppLogic_ *logic, KelUint32 generation) {
    return SendInternal(APP_INTERNALEVENT_PORTALDATACACHE_THREADEND, &generation, sizeof generation, logic, true);
}

// Starting a started logic returns true and changes nothing, so a new endpointId is ignored then.
// On false, the queue and thread built so far have been taken down again and another start may be
// tried.
KelBool AppLogicStart(AppLogic_ *logic, const char *endpointId) {
    if (logic == nullptr) {
        return false;
    }
    if (logic->started.load()) {
        return true;
    }
    const KelInt app = AppLogicCategory();
    if (KelQueueConstruct(&logic->eventQueue, kAppLogicQueueCapacity, logic->allocator) == nullptr) {
        KEL_LOG_ERROR(app, "%s", "KelQueueConstruct() returned error!");
        return false;
    }
    const KelInt32 priority = (KelThreadGetPriorityMin() + KelThreadGetPriorityMax()) / 2;
    if (KelThreadConstruct(&logic->eventThread, "AppLogicEventThread", priority, 0, EventThreadEntry, logic) ==
        nullptr) {
        KEL_LOG_ERROR(app, "%s", "KelThreadConstruct() returned error!");
        KelQueueStop(&logic->eventQueue);
        KelQueueDestruct(&logic->eventQueue);
        return false;
    }
    // Set before the thread runs, because OnEvent refuses events while it is false. If the thread
    // does not start, the flag is cleared first and then the queue is stopped, so senders are
    // turned away before anything is destroyed.
    logic->started = true;
    if (!KelThreadStart(&logic->eventThread)) {
        KEL_LOG_ERROR(app, "%s", "KelThreadStart() returned error!");
        logic->started = false;
        KelQueueStop(&logic->eventQueue);
        KelThreadDestruct(&logic->eventThread);
        KelQueueDestruct(&logic->eventQueue);
        return false;
    }
    // Reached only once the event thread runs, so the failure paths above have no registrations to
    // undo.
    TalvoClientSoapInterfaceRegister_(TALVO_CLIENT_PRIVATE_SOAP_LOGIN, &kAppPortalSignInKind);
    AppPortalRegisterRoomRequests();
    AppPortalRegisterSearchRequests();
    AppPortalRegisterPublishingRequests();
    AppPortalRegisterAccountRequests();
    AppPortalRegisterConferenceRequests();
    AppPortalRegisterSessionRequests();
    AppPortalRegisterFeatureRequests();
    AppPortalRegisterRoomKeyRequests();
    AppPortalRegisterDownloadRequests();
    AppPortalRegisterGuestLinkRequest();
    AppLogicClearSelfAccountData(logic);
    AppLogicSetPortalFeatures(nullptr, 0);  // nothing known until the portal answers
    logic->portalReachable = false;
    // The manager and application-control clients and the network-interface
    // manager join the start with their stages.
    // The portal client reads 0 as "endpoint features usable".
    KelUint8 supported[4] = {static_cast<KelUint8>(logic->features.disableEndpointFeatures ? 1 : 0), 0, 0, 0};
    TalvoClientSoapInterfaceUpdateSupportedFeatures(supported);
    // A null id becomes the empty text, and an id longer than the field is cut but still
    // terminated.
    snprintf(logic->endpointId, sizeof logic->endpointId, "%s", endpointId != nullptr ? endpointId : "");
    // The manager and application-control clients (a logic without them
    // cannot register; every restart then fails with an ERROR).
    if (!AppLogicManagerStart(logic)) {
        KEL_LOG_ERROR(app, "%s", "AppLogicManagerStart() returned error!");
    }
    KEL_LOG_INFO(app, "%s", "Using legacy renderer for rendering");
    return true;
}

// Returns true on every path; a null or unstarted logic counts as stopped, so a second call after
// the first has finished does nothing.
KelBool AppLogicStop(AppLogic_ *logic) {
    if (logic == nullptr || !logic->started.load()) {
        return true;
    }
    const KelInt app = AppLogicCategory();
    bool waitNeeded = false;
    const KelUint32 state = logic->state.load();
    if (state != APP_STATE_IDLE) {
        KEL_LOG_ERROR(app, "application not in idle state, state = %u! Terminating the call", state);
        KEL_LOG_WARNING(app, "in state %s, will terminate call", AppStateName(state));
        waitNeeded = true;
    }
    // Without automatic login the stored server address is emptied.
    if (!AppConfigurationAutoLogInEnabled(&appConfig)) {
        AppConfigurationSetServerAddress(&appConfig, "");
    }
    if (waitNeeded) {
        // Done while the queue is still open, so events can reach the event thread during the
        // wait. The wait is bounded, and the stop goes on even if the state is still not idle.
        WaitUntil([logic] { return logic->state.load() == APP_STATE_IDLE; });
    }
    if (logic->state.load() != APP_STATE_IDLE) {
        KEL_LOG_ERROR(app, "application not in idle state even after wait, state = %u!", logic->state.load());
    }
    // Stopped before the flag is cleared and before the join below: from here on pushes fail, and
    // a sender in its retry loop leaves it at the stopped test.
    KelQueueStop(&logic->eventQueue);
    logic->started = false;
    // A sign-in waiting for the manager is told to stop and owns its end.
    if (logic->signInWaitState.load() == 1) {
        // Both states are stored before the wake, so the woken sign-in finds them already changed.
        // The poll then gives it up to the stop wait to bring signInWaitState back to 0.
        logic->signInWaitState = 2;
        logic->signInState = 0;
        KelInterruptableSleeperWake(&logic->signInWait);
        WaitUntil([logic] { return logic->signInWaitState.load() == 0; });
    }
    // A sign-in between two checks ends at the next one.
    if (logic->signInState.load() != 1) {
        AppLogicStopSignIn(logic);
    }
    KelThreadJoin(&logic->eventThread);
    KelThreadDestruct(&logic->eventThread);
    // Events still queued when the thread left are released unhandled; their
    // data copies go with them (the handlers never saw them).
    void *item = nullptr;
    // Runs after the join, so the event thread no longer competes for items. A stopped queue hands
    // out its remaining events with the STOPPED result; a null item ends the loop.
    while (KelQueueTryPop(&logic->eventQueue, &item) == KEL_QUEUE_POP_STOPPED && item != nullptr) {
        // Has to come before the release, which ends the life of the event it looks at.
        AppLogicManagerDropEvent(logic, static_cast<AppLogicEvent_ *>(item));
        AppLogicReleaseEvent_(logic, static_cast<AppLogicEvent_ *>(item));
    }
    // The manager's clients: their callbacks find the queue stopped now.
    AppLogicManagerStop(logic);
    AppLogicConferenceStop(logic);
    AppLogicUserCredentialReportRelease(logic);
    // The portal data cache: its thread and every window.
    PortalDataCacheThreadStop(logic);
    // Request threads whose hand-over the event thread can no longer take:
    // joined while the stopped queue still refuses their events (destroyed
    // under them, its lock failed and ended the process).
    TalvoClientSoapInterfaceJoinAll_();
    // Comes after the event thread and the request threads are joined, since both may use the
    // queue until then.
    KelQueueDestruct(&logic->eventQueue);
    KEL_LOG_INFO(app, "%s", "Finished AppLogic stop");
    return true;
}
