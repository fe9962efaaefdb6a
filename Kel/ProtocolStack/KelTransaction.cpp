/*
 * Runs the state machine of one request or response, from creation through sending, retransmission
 * and acknowledgement to removal from its manager. Each event function locks the transaction's
 * mutex, switches on the state, notes follow-up work in an Outcome and ends in Finish, which
 * unlocks before it stops timers, resends, calls back or removes. A resend goes out through the
 * manager's hook, and the sender reports back through events such as KelTransactionSent or
 * KelTransactionQueued. A transaction has at most one current timer, whose meaning depends on the
 * state when it fires. Events that do not fit the state mostly just log a warning.
 */
#include "Kel/ProtocolStack/KelTransaction.h"

#include "Kel/Os/KelLog.h"
#include "Kel/ProtocolStack/KelProtocolStackLog.h"
#include "Kel/ProtocolStack/KelTransactionManager.h"

namespace {

// KelTime counts nanoseconds, so a million of them make a millisecond.
constexpr KelTime kMs = 1000000;

// For log output only. Division drops the fraction: 2999999 gives 2.
int Ms(KelTime t) { return static_cast<int>(t / kMs); }

// What an event does once the transaction's mutex is released, in this order.
struct Outcome {
    // Set only to a timer already detached from the transaction, so that nobody else ends it too.
    KelTimer *endTimer = nullptr;  // stop, destruct, return to the pool
    KelBool resend = false;
    KelBool callback = false;
    const KelResponse *response = nullptr;
    KelBool clearResponse = false;
    // Absolute time, read only when clearResponse is set.
    KelTime clearExpiry = 0;
    KelBool remove = false;
};

const KelTransactionConfig *Config(const KelTransaction *t) { return &t->manager->config; }
// Both deadlines count from creation, not from the last send, so retransmissions never extend
// them.
KelTime RequestDeadline(const KelTransaction *t) { return t->createdTime + Config(t)->RequestTimeout; }
KelTime HistoryDeadline(const KelTransaction *t) { return t->createdTime + Config(t)->HistoryTime; }

void Warn(KelTransaction *t, const char *event) {
    KEL_LOG_WARNING(kelProtocolStackLogCategory, "Unexpected state %d in %s. ID=%u. Mgr=%p", static_cast<int>(t->state),
                    event, t->id, static_cast<void *>(t->manager));
}

// Must run without the transaction's mutex. A callback of this timer may be blocked on that mutex;
// once it gets in, it sees that t->timer is another one and returns without touching the timer.
void EndTimer(KelTransactionManager *manager, KelTimer *timer) {
    if (timer == nullptr) {
        return;
    }
    KelTimerStop(timer);
    KelTimerDestruct(timer);
    KelAllocatorDeallocate(manager->timerPool, timer, sizeof(KelTimer));
}

// Under the mutex: a new timer at an absolute time becomes the current one.
// A timer that cannot be made leaves none; the transaction then ends only by
// its other events.
void StartTimerAt(KelTransaction *t, KelTime when) {
    // The old timer must have been taken out first, since t->timer is simply overwritten on
    // success and its block would be lost.
    KelTransactionManager *m = t->manager;
    void *block = KelAllocatorAllocate(m->timerPool, sizeof(KelTimer));
    if (block == nullptr) {
        KEL_LOG_ERROR(kelProtocolStackLogCategory, "Transaction %u: no memory for its timer", t->id);
        return;
    }
    KelTimer *timer = KelTimerConstruct(static_cast<KelTimer *>(block), KelTransactionProcessTimer, t, m->timerManager);
    // Construction and start can fail separately. Only a constructed timer is destructed, but the
    // block goes back to the pool either way.
    if (timer == nullptr || !KelTimerStartAbsolute(timer, when)) {
        if (timer != nullptr) {
            KelTimerDestruct(timer);
        }
        KelAllocatorDeallocate(m->timerPool, block, sizeof(KelTimer));
        KEL_LOG_ERROR(kelProtocolStackLogCategory, "Transaction %u: timer could not be started", t->id);
        return;
    }
    // Stored while the mutex is held. A timer whose time has already passed may fire at once, but
    // its callback waits for the mutex and then finds itself current.
    t->timer = timer;
}

// Detaches the timer without stopping it. From here on its callback has no effect, and the caller
// passes it to Finish as endTimer.
KelTimer *TakeTimer(KelTransaction *t) {
    KelTimer *timer = t->timer;
    t->timer = nullptr;
    return timer;
}

// A response leaves the application: the running timer is handed back for
// ending, and the transaction is kept in the history until its deadline.
KelTimer *TakeTimerForHistory(KelTransaction *t) {
    KelTimer *timer = TakeTimer(t);
    // With no history time, no new timer starts, and the response is left to its send events.
    if (Config(t)->HistoryTime > 0) {
        StartTimerAt(t, HistoryDeadline(t));
    }
    return timer;
}

// Releases the mutex and runs what the event decided.
void Finish(KelTransaction *t, const Outcome &o) {
    // Manager, callback and user data are read before unlocking, because KelTransactionSetCallback
    // may change the latter two as soon as the mutex is free. The caller's hold on t must last
    // until this returns, as the hooks receive t.
    KelTransactionManager *m = t->manager;
    KelTransactionCallback callback = t->callback;
    void *userData = t->userData;
    KelMutexUnlock(&t->mutex);
    EndTimer(m, o.endTimer);
    // Called unlocked, since the resend leads to events such as KelTransactionSent that lock the
    // same mutex.
    if (o.resend && m->resend != nullptr) {
        m->resend(t, m->userData);
    }
    if (o.callback && callback != nullptr) {
        callback(t, o.response, userData);
    }
    if (o.clearResponse) {
        KelTransactionManagerClearResponse(m, t, o.clearExpiry);
    }
    // Comes last because removal may drop the final reference, after which t must not be touched.
    if (o.remove) {
        KelTransactionManagerRemoveTransaction(m, t);
    }
}

}  // namespace

KelTransaction *KelTransactionConstruct(KelTransaction *t, KelTransactionId id, KelBool isRequest,
                                        KelTransactionManager *manager) {
    if (KelMutexConstruct(&t->mutex) == nullptr) {
        return nullptr;
    }
    if (KelStringConstructDefault(&t->message, manager->allocator) == nullptr) {
        KelMutexDestruct(&t->mutex);
        return nullptr;
    }
    // Reserves room up front. A failure here undoes the string and the mutex, so null means that
    // nothing is left to destruct.
    if (!KelStringReserve(&t->message, 255)) {
        KelStringDestruct(&t->message);
        KelMutexDestruct(&t->mutex);
        return nullptr;
    }
    t->id = id;
    t->isRequest = isRequest;
    t->state = isRequest ? KEL_TRANSACTIONSTATE_REQUESTNEW : KEL_TRANSACTIONSTATE_REQUESTRECEIVED;
    // The one reference belongs to the creator, who gives it up with
    // KelTransactionRemoveReference.
    t->references = 1;
    t->timer = nullptr;
    t->manager = manager;
    t->createdTime = KelTimeGetCurrentMonotonicTime();
    t->sendCount = 0;
    t->callback = nullptr;
    t->userData = nullptr;
    t->firstSendTime = 0;
    return t;
}

void KelTransactionDestruct(KelTransaction *t) {
    KelStringDestruct(&t->message);
    KelMutexDestruct(&t->mutex);
}

void KelTransactionAddReference(KelTransaction *t) {
    KelMutexLock(&t->mutex);
    KelInt32 refs = ++t->references;
    KelMutexUnlock(&t->mutex);
    KEL_LOG_DEBUG(kelProtocolStackLogCategory, "Transaction %u: refs = %d", t->id, static_cast<int>(refs));
}

// The caller must not use t afterwards. The count reaches zero for just one caller, and that one
// frees the memory.
void KelTransactionRemoveReference(KelTransaction *t) {
    KelMutexLock(&t->mutex);
    KelInt32 refs = --t->references;
    // Copied under the mutex: after unlocking, another holder may drop the last reference and free
    // t before the log line runs.
    KelTransactionId id = t->id;
    KelMutexUnlock(&t->mutex);
    KEL_LOG_DEBUG(kelProtocolStackLogCategory, "Transaction %u: refs = %d", id, static_cast<int>(refs));
    if (refs == 0) {
        // The pool pointer is fetched before destruction, while t is still valid.
        KelAllocator *pool = t->manager->transactionPool;
        KelTransactionDestruct(t);
        KelAllocatorDeallocate(pool, t, sizeof(KelTransaction));
    }
}

void KelTransactionSetCallback(KelTransaction *t, KelTransactionCallback callback, void *userData) {
    KelMutexLock(&t->mutex);
    t->callback = callback;
    t->userData = userData;
    KelMutexUnlock(&t->mutex);
}

// A snapshot: the state may have changed by the time the caller looks at it.
KelTransactionState KelTransactionGetState(KelTransaction *t) {
    KelMutexLock(&t->mutex);
    KelTransactionState s = t->state;
    KelMutexUnlock(&t->mutex);
    return s;
}

// True tells the caller that the request is new and should go to the application. A duplicate
// returns false, whether it triggers a resend or arrives while the application is still working,
// when it is only logged.
KelBool KelTransactionOnRcvdRequest(KelTransaction *t) {
    KelMutexLock(&t->mutex);
    Outcome o;
    KelBool result = false;
    switch (t->state) {
    case KEL_TRANSACTIONSTATE_REQUESTRECEIVED:
        // No timer exists yet in this state, so none has to be taken first.
        StartTimerAt(t, KelTimeGetCurrentMonotonicTime() + Config(t)->AppResponseTimeout);
        KelTransactionManagerCountRequestReceived(t->manager);
        t->state = KEL_TRANSACTIONSTATE_APPRESPONSEWAIT;
        result = true;
        break;
    case KEL_TRANSACTIONSTATE_RESPONSESENT:
        // A duplicate: the stored response goes out again.
        t->state = KEL_TRANSACTIONSTATE_RESPONSERESEND;
        o.resend = true;
        break;
    default:
        Warn(t, "KelTransactionOnRcvdRequest");
        break;
    }
    Finish(t, o);
    return result;
}

// The result says whether the response should be acknowledged, which is so only if retransmission
// is configured. An unexpected response returns false and leaves the state alone.
KelBool KelTransactionOnRcvdResponse(KelTransaction *t, const KelResponse *response) {
    KelMutexLock(&t->mutex);
    Outcome o;
    KelTransactionManager *m = t->manager;
    switch (t->state) {
    // The response overtook the report that the request was sent. That send is counted here, with
    // a round trip of 0, and there is no timer to end.
    case KEL_TRANSACTIONSTATE_REQUESTNEW:
        KelTransactionManagerCountRequestSent(m, 1);
        KelTransactionManagerCountResponseReceived(m, true, 0);
        break;
    case KEL_TRANSACTIONSTATE_REQUESTWAITCONNECT:
    case KEL_TRANSACTIONSTATE_REQUESTQUEUED:
    case KEL_TRANSACTIONSTATE_REQUESTSENT:
    case KEL_TRANSACTIONSTATE_REQUESTRESEND: {
        // Measured from the first send, not the latest. Sent at 100 ms, again at 300 ms and
        // answered at 350 ms, the trip is 250 ms, and the manager is told that more than one send
        // was involved.
        KelTime roundTrip = KelTimeGetCurrentMonotonicTime() - t->firstSendTime;
        KelTransactionManagerCountResponseReceived(m, t->sendCount == 1, roundTrip);
        if (roundTrip > Config(t)->SlowResponseWarningTime) {
            KelTransactionStatistics s;
            KelTransactionManagerGetStatistics(m, &s);
            KEL_LOG_WARNING(kelProtocolStackLogCategory,
                            "Request %u: Response took %d ms. Requests sent/ok/failed = %u/%u/%u. Avg response time = "
                            "%d ms. Deviation = %d ms.",
                            t->id, Ms(roundTrip), s.requestsSent, s.responsesReceived, s.requestSendFailures,
                            Ms(s.avgResponseTime), Ms(s.responseTimeDeviation));
        }
        o.endTimer = TakeTimer(t);
        break;
    }
    default:
        Warn(t, "KelTransactionOnRcvdResponse");
        Finish(t, o);
        return false;
    }
    t->state = KEL_TRANSACTIONSTATE_DONE;
    o.callback = true;
    o.response = response;
    o.remove = true;
    KelBool ack = Config(t)->MaxRetransmissions != 0;
    Finish(t, o);
    return ack;
}

// The peer has the response, so its text need not be kept. The transaction itself stays known
// until the history deadline, which is now handed to the manager in place of the timer.
void KelTransactionOnRcvdResponseAck(KelTransaction *t) {
    KelMutexLock(&t->mutex);
    Outcome o;
    switch (t->state) {
    case KEL_TRANSACTIONSTATE_RESPONSEWAITCONNECT:
    case KEL_TRANSACTIONSTATE_RESPONSEQUEUED:
    case KEL_TRANSACTIONSTATE_RESPONSESENT:
    case KEL_TRANSACTIONSTATE_RESPONSERESEND:
        KelTransactionManagerCountResponseAcked(t->manager);
        o.endTimer = TakeTimer(t);
        t->state = KEL_TRANSACTIONSTATE_RESPONSEACKED;
        o.clearResponse = true;
        o.clearExpiry = HistoryDeadline(t);
        break;
    default:
        Warn(t, "KelTransactionOnRcvdResponseAck");
        break;
    }
    Finish(t, o);
}

void KelTransactionQueued(KelTransaction *t) {
    KelMutexLock(&t->mutex);
    Outcome o;
    switch (t->state) {
    case KEL_TRANSACTIONSTATE_REQUESTNEW:
    case KEL_TRANSACTIONSTATE_REQUESTRESEND:
    // The connection completed and sent the request again before the thread
    // that found the connection in progress marked it as waiting: it is on
    // its way all the same.
    case KEL_TRANSACTIONSTATE_REQUESTWAITCONNECT:
        t->state = KEL_TRANSACTIONSTATE_REQUESTQUEUED;
        break;
    case KEL_TRANSACTIONSTATE_APPRESPONSEWAIT:
        // The application has answered, so its response timeout gives way to the history timer. A
        // resent response already runs on that one and keeps it.
        o.endTimer = TakeTimerForHistory(t);
        t->state = KEL_TRANSACTIONSTATE_RESPONSEQUEUED;
        break;
    case KEL_TRANSACTIONSTATE_RESPONSERESEND:
        t->state = KEL_TRANSACTIONSTATE_RESPONSEQUEUED;
        break;
    default:
        Warn(t, "KelTransactionQueued");
        break;
    }
    Finish(t, o);
}

void KelTransactionSent(KelTransaction *t) {
    KelMutexLock(&t->mutex);
    Outcome o;
    KelTransactionManager *m = t->manager;
    const KelTransactionConfig *c = Config(t);
    KelTime now = KelTimeGetCurrentMonotonicTime();
    switch (t->state) {
    case KEL_TRANSACTIONSTATE_REQUESTNEW:
    case KEL_TRANSACTIONSTATE_REQUESTQUEUED:
    case KEL_TRANSACTIONSTATE_REQUESTRESEND:
    case KEL_TRANSACTIONSTATE_REQUESTWAITCONNECT: {  // as in KelTransactionQueued
        // Only the first send sets firstSendTime, which the retransmission window and the round
        // trip are measured from.
        if (t->sendCount++ == 0) {
            t->firstSendTime = now;
        }
        KelTransactionManagerCountRequestSent(m, t->sendCount);
        KelTime deadline = RequestDeadline(t);
        KelTime next = deadline;
        // The first send is not a retransmission, hence the plus one. With MaxRetransmissions at
        // 2, sends 1 and 2 schedule another, and send 3 waits for the deadline.
        if (t->sendCount < c->MaxRetransmissions + 1) {
            next = now + KelTransactionManagerGetRetransTimeout(m, c, t->sendCount == 1);
            // Example: first send at 10 ms, window 1000 ms, deadline 5000 ms, each timeout 400 ms.
            // The sends at 10 and 410 ms set timers for 410 and 810 ms. The one at 810 ms would
            // give 1210 ms, past 1010 ms, so it waits until 5000 ms.
            if (next > t->firstSendTime + c->RetransWindow || next > deadline) {
                next = deadline;
            }
        }
        KEL_LOG_DEBUG(kelProtocolStackLogCategory, "Send %u of request %u. Next timeout at %d ms", t->sendCount, t->id,
                      Ms(next - t->createdTime));
        o.endTimer = TakeTimer(t);
        StartTimerAt(t, next);
        t->state = KEL_TRANSACTIONSTATE_REQUESTSENT;
        break;
    }
    case KEL_TRANSACTIONSTATE_APPRESPONSEWAIT:
    case KEL_TRANSACTIONSTATE_RESPONSEQUEUED:
    case KEL_TRANSACTIONSTATE_RESPONSERESEND: {
        ++t->sendCount;
        KelTransactionManagerCountResponseSent(m, t->sendCount);
        // Without history, or once its deadline is reached, nothing remains to be kept for
        // duplicates. Created at 100 ms with 50 ms of history, a response sent at 150 ms is
        // finished at once.
        if (c->HistoryTime <= 0 || now >= HistoryDeadline(t)) {
            o.endTimer = TakeTimer(t);
            t->state = KEL_TRANSACTIONSTATE_DONE;
            o.remove = true;
        } else {
            // Only this state still has the application's timer. Queued and resent responses
            // switched to the history timer earlier and keep it.
            if (t->state == KEL_TRANSACTIONSTATE_APPRESPONSEWAIT) {
                o.endTimer = TakeTimer(t);
                StartTimerAt(t, HistoryDeadline(t));
            }
            t->state = KEL_TRANSACTIONSTATE_RESPONSESENT;
        }
        break;
    }
    default:
        Warn(t, "KelTransactionSent");
        break;
    }
    Finish(t, o);
}

// A request's connection closed before its response came: a peer closes
// an idle connection without having read what crossed its close, so the
// request goes again at once on a fresh connection instead of waiting for
// its deadline. The peer's history answers a copy it did read. A request
// already sent kelTransactionConnectionLossResends times is left to its
// deadline, so that a peer that keeps closing cannot make it loop.
void KelTransactionOnConnectionLost(KelTransaction *t) {
    KelMutexLock(&t->mutex);
    Outcome o;
    // The count includes the first send: were the limit 2, losses after sends 1 and 2 would
    // resend, and one after send 3 would not. Other states are passed over without a warning, as a
    // closing connection may meet them in normal use.
    if (t->state == KEL_TRANSACTIONSTATE_REQUESTSENT && t->sendCount <= kelTransactionConnectionLossResends &&
        KelTimeGetCurrentMonotonicTime() < RequestDeadline(t)) {
        KEL_LOG_INFO(kelProtocolStackLogCategory, "Connection lost; sending request %u again", t->id);
        t->state = KEL_TRANSACTIONSTATE_REQUESTRESEND;
        o.resend = true;
    }
    Finish(t, o);
}

// For a packet that was queued but never left. The state moves to resend before the hook runs,
// because the send events that follow accept that state.
void KelTransactionOnUnsentPacketLost(KelTransaction *t) {
    KelMutexLock(&t->mutex);
    Outcome o;
    switch (t->state) {
    case KEL_TRANSACTIONSTATE_REQUESTQUEUED:
        t->state = KEL_TRANSACTIONSTATE_REQUESTRESEND;
        o.resend = true;
        break;
    case KEL_TRANSACTIONSTATE_RESPONSEQUEUED:
        t->state = KEL_TRANSACTIONSTATE_RESPONSERESEND;
        o.resend = true;
        break;
    default:
        Warn(t, "KelTransactionOnUnsentPacketLost");
        break;
    }
    Finish(t, o);
}

// A failed response has nobody to tell, so it is only counted and removed. A failed request calls
// back with a null response.
void KelTransactionSendFailed(KelTransaction *t) {
    KelMutexLock(&t->mutex);
    Outcome o;
    switch (t->state) {
    case KEL_TRANSACTIONSTATE_APPRESPONSEWAIT:
    case KEL_TRANSACTIONSTATE_RESPONSEQUEUED:
    case KEL_TRANSACTIONSTATE_RESPONSERESEND:
        o.endTimer = TakeTimer(t);
        t->state = KEL_TRANSACTIONSTATE_DONE;
        KelTransactionManagerCountResponseSendFailed(t->manager);
        o.remove = true;
        break;
    case KEL_TRANSACTIONSTATE_REQUESTQUEUED:
    case KEL_TRANSACTIONSTATE_REQUESTRESEND:
        o.endTimer = TakeTimer(t);
        t->state = KEL_TRANSACTIONSTATE_DONE;
        KelTransactionManagerCountRequestSendFailed(t->manager);
        o.callback = true;
        o.remove = true;
        break;
    // No timer can be running here, as the state exists only between construction and the first
    // event.
    case KEL_TRANSACTIONSTATE_REQUESTNEW:
        // The sender learns this failure from the send's result.
        t->state = KEL_TRANSACTIONSTATE_DONE;
        KelTransactionManagerCountRequestSendFailed(t->manager);
        o.remove = true;
        break;
    default:
        Warn(t, "KelTransactionSendFailed");
        break;
    }
    Finish(t, o);
}

void KelTransactionSendAcked(KelTransaction *t, KelBool success) {
    KelMutexLock(&t->mutex);
    Outcome o;
    switch (t->state) {
    // The response may arrive before the acknowledgement of the send, so a finished transaction is
    // normal and not worth a warning.
    case KEL_TRANSACTIONSTATE_DONE:
        break;
    case KEL_TRANSACTIONSTATE_RESPONSEQUEUED:
    case KEL_TRANSACTIONSTATE_RESPONSESENT:
    case KEL_TRANSACTIONSTATE_RESPONSERESEND:
        KelTransactionManagerCountResponseAcked(t->manager);
        o.endTimer = TakeTimer(t);
        t->state = KEL_TRANSACTIONSTATE_RESPONSEACKED;
        o.clearResponse = true;
        o.clearExpiry = HistoryDeadline(t);
        break;
    case KEL_TRANSACTIONSTATE_REQUESTQUEUED:
    case KEL_TRANSACTIONSTATE_REQUESTSENT:
    case KEL_TRANSACTIONSTATE_REQUESTRESEND:
        // Success changes nothing for a request: it still waits for its response under the running
        // timer.
        if (!success) {
            t->state = KEL_TRANSACTIONSTATE_DONE;
            o.endTimer = TakeTimer(t);
            KelTransactionManagerCountRequestSendFailed(t->manager);
            o.callback = true;
            o.remove = true;
        }
        break;
    default:
        Warn(t, "KelTransactionSendAcked");
        break;
    }
    Finish(t, o);
}

void KelTransactionWaitConnected(KelTransaction *t) {
    KelMutexLock(&t->mutex);
    Outcome o;
    switch (t->state) {
    case KEL_TRANSACTIONSTATE_REQUESTNEW:
    case KEL_TRANSACTIONSTATE_REQUESTRESEND:
        o.endTimer = TakeTimer(t);
        // While connecting, the timer covers the whole request. If the connection is not up by the
        // deadline, KelTransactionProcessTimer ends the request with a callback.
        StartTimerAt(t, RequestDeadline(t));
        t->state = KEL_TRANSACTIONSTATE_REQUESTWAITCONNECT;
        break;
    case KEL_TRANSACTIONSTATE_APPRESPONSEWAIT:
        o.endTimer = TakeTimerForHistory(t);
        t->state = KEL_TRANSACTIONSTATE_RESPONSEWAITCONNECT;
        break;
    case KEL_TRANSACTIONSTATE_RESPONSERESEND:
        t->state = KEL_TRANSACTIONSTATE_RESPONSEWAITCONNECT;
        break;
    default:
        Warn(t, "KelTransactionWaitConnected");
        break;
    }
    Finish(t, o);
}

void KelTransactionOnConnectComplete(KelTransaction *t, KelBool success) {
    KelMutexLock(&t->mutex);
    Outcome o;
    switch (t->state) {
    // REQUESTNEW occurs when the connection completes before the sender has called
    // KelTransactionWaitConnected.
    case KEL_TRANSACTIONSTATE_REQUESTNEW:
    case KEL_TRANSACTIONSTATE_REQUESTWAITCONNECT:
        o.endTimer = TakeTimer(t);
        if (success) {
            t->state = KEL_TRANSACTIONSTATE_REQUESTRESEND;
            o.resend = true;
        } else {
            t->state = KEL_TRANSACTIONSTATE_DONE;
            o.callback = true;
            o.remove = true;
        }
        break;
    // After a failed connect, a response with history stays in this state until its history timer
    // removes it. Without history there is no such timer, so it has to be removed here.
    case KEL_TRANSACTIONSTATE_RESPONSEWAITCONNECT:
        if (success) {
            t->state = KEL_TRANSACTIONSTATE_RESPONSERESEND;
            o.resend = true;
        } else if (Config(t)->HistoryTime == 0) {
            t->state = KEL_TRANSACTIONSTATE_DONE;
            o.endTimer = TakeTimer(t);
            o.remove = true;
        }
        break;
    default:
        Warn(t, "KelTransactionOnConnectComplete");
        break;
    }
    Finish(t, o);
}

void KelTransactionIgnore(KelTransaction *t) {
    KelMutexLock(&t->mutex);
    Outcome o;
    // Ignoring counts only while the application still owes a response. In other states this does
    // nothing, so a late call is harmless.
    if (t->state == KEL_TRANSACTIONSTATE_APPRESPONSEWAIT) {
        KelTransactionManagerCountRequestIgnored(t->manager);
        o.endTimer = TakeTimer(t);
        t->state = KEL_TRANSACTIONSTATE_DONE;
        o.remove = true;
    }
    Finish(t, o);
}

void KelTransactionOnManagerShutdown(KelTransaction *t) {
    KelMutexLock(&t->mutex);
    Outcome o;
    switch (t->state) {
    case KEL_TRANSACTIONSTATE_REQUESTWAITCONNECT:
    case KEL_TRANSACTIONSTATE_REQUESTQUEUED:
    case KEL_TRANSACTIONSTATE_REQUESTSENT:
    case KEL_TRANSACTIONSTATE_REQUESTRESEND:
        // Senders still waiting for a response are called back with a null one.
        o.callback = true;
        break;
    default:
        Warn(t, "KelTransactionOnManagerShutdown");
        break;
    }
    o.endTimer = TakeTimer(t);
    // Must be read before the state is overwritten below, or nothing would be removed.
    o.remove = t->state != KEL_TRANSACTIONSTATE_DONE;
    t->state = KEL_TRANSACTIONSTATE_DONE;
    Finish(t, o);
}

void KelTransactionProcessTimer(KelTimer *timer, void *userData) {
    KelTransaction *t = static_cast<KelTransaction *>(userData);
    KelMutexLock(&t->mutex);
    // The timer may have fired just before another event took or replaced it. Comparing pointers
    // under the mutex tells the current timer from such a leftover.
    if (t->timer != timer) {
        // Replaced or ended meanwhile; its owner disposes of it.
        KelMutexUnlock(&t->mutex);
        return;
    }
    Outcome o;
    KelTransactionManager *m = t->manager;
    switch (t->state) {
    case KEL_TRANSACTIONSTATE_REQUESTWAITCONNECT:
        KEL_LOG_INFO(kelProtocolStackLogCategory, "Connect failed for request %u", t->id);
        t->state = KEL_TRANSACTIONSTATE_DONE;
        o.callback = true;
        o.remove = true;
        break;
    case KEL_TRANSACTIONSTATE_REQUESTSENT:
        // The same timer serves retransmission and deadline, so the clock decides: before the
        // deadline the request is sent again, at or after it the request fails.
        if (KelTimeGetCurrentMonotonicTime() >= RequestDeadline(t)) {
            KEL_LOG_INFO(kelProtocolStackLogCategory, "No response received for request %u", t->id);
            KelTransactionManagerCountRequestTimedOut(m);
            t->state = KEL_TRANSACTIONSTATE_DONE;
            o.callback = true;
            o.remove = true;
        } else {
            t->state = KEL_TRANSACTIONSTATE_REQUESTRESEND;
            o.resend = true;
        }
        break;
    // The peer gets no reply here, and no callback runs.
    case KEL_TRANSACTIONSTATE_APPRESPONSEWAIT:
        KelTransactionManagerCountRequestNoAppResponse(m);
        KEL_LOG_ERROR(kelProtocolStackLogCategory, "Application did not respond to request %u", t->id);
        t->state = KEL_TRANSACTIONSTATE_DONE;
        o.remove = true;
        break;
    case KEL_TRANSACTIONSTATE_RESPONSEWAITCONNECT:
    case KEL_TRANSACTIONSTATE_RESPONSEQUEUED:
    case KEL_TRANSACTIONSTATE_RESPONSESENT:
    case KEL_TRANSACTIONSTATE_RESPONSERESEND:
        // A response that never got out is not counted as timed out, since no acknowledgement
        // could be expected.
        if (t->sendCount != 0) {
            KelTransactionManagerCountResponseTimedOut(m);
        }
        t->state = KEL_TRANSACTIONSTATE_DONE;
        o.remove = true;
        break;
    default:
        Warn(t, "KelTransactionProcessTimer");
        break;
    }
    // The fired timer is this callback's own: destruct it here (allowed
    // inside its callback) rather than stopping it from the outside.
    t->timer = nullptr;
    // Since endTimer stays null on this path, Finish will not stop or free this timer a second
    // time.
    KelTimerDestruct(timer);
    KelAllocatorDeallocate(m->timerPool, timer, sizeof(KelTimer));
    Finish(t, o);
}
