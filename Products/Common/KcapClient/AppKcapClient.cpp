#include "Products/Common/KcapClient/AppKcapClient.h"

#include <cstring>
#include <new>

#include "Kel/Os/KelLog.h"
#include "Kel/Utils/KelRedact.h"
#include "Products/Common/KcapClient/KCAPEncoder.h"

namespace {

using Client = AppKcapClient_;
using Transaction = AppKcapTransaction_;

struct KcapQueueEvent {
    AppKcapQueueEventType_ type;
    void *data;  // owned copy, or null
    KelSizeT length;
};

// What a timer expiry carries: the transaction is looked up by its id and
// must still be the one waiting there, so an expiry that meets a transaction
// already answered or closed touches nothing.
struct KcapExpiry {
    AppKcapTransactionId id;
    Transaction *transaction;
};

KelInt ClientLog() { return AppKcapClientGetLog(); }

KelUint32 KcapTransactionIdHash(const KelUint32 *id) { return *id; }

void KcapTransactionTimerExpired(KelTimer *timer, void *userData);

const char *TypeLogName(AppKcapTransactionType_ type) {
    switch (type) {
        case APPKCAP_TRANSACTION_BINDUSER:
            return "BindUser";
        case APPKCAP_TRANSACTION_UNBINDUSER:
            return "UnbindUser";
        case APPKCAP_TRANSACTION_MEDIACONTROL:
            return "MediaCntrol";
        case APPKCAP_TRANSACTION_KEYPRESS:
            return "Keypress";
        case APPKCAP_TRANSACTION_EVENTNOTIFY:
            return "EventNotify";
        case APPKCAP_TRANSACTION_EVENTSUBSCRIBE:
            return "EventSubscribe";
        case APPKCAP_TRANSACTION_PUBLISHCAPABILITIES:
            return "PublishCapabilities";
        case APPKCAP_TRANSACTION_REMOTECONTROL:
            return "RemoteControl";
        default:
            return "";
    }
}

// Logs a message text at SENT or RECEIVED with its secrets masked.
void LogKcapText(KelLogLevel level, Client *c, const char *text, KelSizeT length) {
    if (!KelLogHasListener(level, ClientLog())) {
        return;
    }
    KelString shown;
    if (KelStringConstructDefault(&shown, c->allocator) == nullptr) {
        return;
    }
    if (KelRedactAppend(&shown, text, length)) {
        if (level == KEL_LOG_LEVEL_SENT) {
            KEL_LOG_SENT(ClientLog(), "%s", KelStringGetCStr(&shown));
        } else {
            KEL_LOG_RECEIVED(ClientLog(), "%s", KelStringGetCStr(&shown));
        }
    }
    KelStringDestruct(&shown);
}

bool PushEventOnKcapQueue(Client *c, AppKcapQueueEventType_ type, const void *data, KelSizeT length) {
    if (c == nullptr || c->allocator == nullptr) {
        return false;
    }
    if (!c->started.load()) {
        KEL_LOG_ERROR(ClientLog(), "KCAP is not started. Dropping event");
        return false;
    }
    void *block = KelAllocatorAllocate(c->allocator, sizeof(KcapQueueEvent));
    if (block == nullptr) {
        KEL_LOG_ERROR(ClientLog(), "KelAllocatorAllocate() could not allocate event!");
        return false;
    }
    auto *event = new (block) KcapQueueEvent{type, nullptr, length};
    if (data != nullptr && length != 0) {
        event->data = KelAllocatorAllocate(c->allocator, length);
        if (event->data == nullptr) {
            KEL_LOG_ERROR(ClientLog(), "KelAllocatorAllocate() could not allocate data!");
            KelAllocatorDeallocate(c->allocator, event, sizeof(KcapQueueEvent));
            return false;
        }
        std::memcpy(event->data, data, length);
    }
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (KelQueueTryPush(&c->queue, event)) {
            return true;
        }
        if (KelQueueIsStopped(&c->queue)) {
            KEL_LOG_WARNING(ClientLog(), "KelQueueTryPush() failed, queue stopped!");
            break;
        }
        KEL_LOG_ERROR(ClientLog(), "KelQueueTryPush() failed, queue probably full!");
        KelThreadSleep(c->times.pushRetry);
    }
    if (event->data != nullptr) {
        KelAllocatorDeallocate(c->allocator, event->data, event->length);
    }
    KelAllocatorDeallocate(c->allocator, event, sizeof(KcapQueueEvent));
    return false;
}

bool PushTransaction(Transaction *t, AppKcapQueueEventType_ type, const char *failure) {
    if (t == nullptr || t->client == nullptr) {
        return false;
    }
    if (!PushEventOnKcapQueue(t->client, type, &t, sizeof t)) {
        KEL_LOG_ERROR(ClientLog(), "%s", failure);
        return false;
    }
    return true;
}

void FreeKcapEvent(Client *c, KcapQueueEvent *event) {
    if (event->data != nullptr) {
        KelAllocatorDeallocate(c->allocator, event->data, event->length);
    }
    KelAllocatorDeallocate(c->allocator, event, sizeof(KcapQueueEvent));
}

Transaction *EventTransaction(const KcapQueueEvent *event) {
    Transaction *t = nullptr;
    if (event->data != nullptr && event->length == sizeof t) {
        std::memcpy(&t, event->data, sizeof t);
    }
    return t;
}

void KcapTransactionClose(Transaction *t) {
    KelAllocator *a = t->client->allocator;
    KCAP20MessageDestroy(t->message);
    KCAP20MessageDestroy(t->response);
    KelAllocatorDeallocate(a, t, sizeof(Transaction));
}

void DestroyKcapTimer(Transaction *t) {
    KelTimerDestruct(t->timer);
    KelAllocatorDeallocate(t->client->allocator, t->timer, sizeof(KelTimer));
    t->timer = nullptr;
}

void KcapTransactionClearWait(Transaction *t) {
    if (t->timer == nullptr) {
        return;
    }
    if (KelUnorderedEraseKey(&t->client->table, &t->identifier) == 0) {
        KEL_LOG_WARNING(ClientLog(), "Could not remove transaction from map");
    }
    DestroyKcapTimer(t);
}

// The transaction waiting under id, null when there is none.
Transaction *WaitingTransaction(Client *c, AppKcapTransactionId id) {
    auto it = KelUnorderedFind(&c->table, &id);
    if (it.node == KelUnorderedEnd(&c->table).node) {
        return nullptr;
    }
    return static_cast<Transaction *>(KelListIteratorContentOf(it)->second);
}

void SendKcapEvent(Client *c, AppKcapEventType_ event, Transaction *t) {
    KEL_LOG_DEBUG(ClientLog(), "Sending event %d from channel %s", static_cast<int>(event), c->name);
    if (c->eventCallback != nullptr) {
        c->eventCallback(event, t, c->userData);
    } else {
        KcapTransactionClose(t);
    }
}

Transaction *NewKcapTransaction(Client *c, AppKcapTransactionId id, KCAP20Message *message,
                                AppKcapTransactionType_ type) {
    void *block = KelAllocatorAllocate(c->allocator, sizeof(Transaction));
    if (block == nullptr) {
        return nullptr;
    }
    return new (block) Transaction{c, id, message, type, nullptr, nullptr};
}

bool IncomingKcapRequest(Client *c, KCAP20Message *m) {
    const KCAP20MessageSelection *top = KCAP20MessageGetMessageSelection(m);
    if (top == nullptr || top->selector == 0) {
        KEL_LOG_ERROR(ClientLog(), "MessageSelection not found in KCAP message");
        return false;
    }
    const KCAP20RequestMessage *request = KCAP20MessageSelectionGetRequest(top);
    if (request == nullptr) {
        KEL_LOG_ERROR(ClientLog(), "Request not found in KCAP message");
        return false;
    }
    const KelUint *id = KCAP20RequestMessageGetRequestID(request);
    if (id == nullptr) {
        KEL_LOG_ERROR(ClientLog(), "RequestID not found in KCAP request");
        return false;
    }
    const KCAP20RequestSelection *selection = KCAP20RequestMessageGetRequestSelection(request);
    if (selection == nullptr || selection->selector == 0) {
        KEL_LOG_ERROR(ClientLog(), "RequestSelection not found in KCAP request");
        return false;
    }
    AppKcapEventType_ event;
    AppKcapTransactionType_ type;
    switch (selection->selector) {
        case KCAP20REQUESTSELECTION_bindUser:
            event = APPKCAP_EVENT_REQUEST_BINDUSER;
            type = APPKCAP_TRANSACTION_BINDUSER;
            break;
        case KCAP20REQUESTSELECTION_unbindUser:
            event = APPKCAP_EVENT_REQUEST_UNBINDUSER;
            type = APPKCAP_TRANSACTION_UNBINDUSER;
            break;
        case KCAP20REQUESTSELECTION_mediaControl:
            event = APPKCAP_EVENT_REQUEST_MEDIACONTROL;
            type = APPKCAP_TRANSACTION_MEDIACONTROL;
            break;
        case KCAP20REQUESTSELECTION_keypress:
            event = APPKCAP_EVENT_REQUEST_KEYPRESS;
            type = APPKCAP_TRANSACTION_KEYPRESS;
            break;
        case KCAP20REQUESTSELECTION_eventNotify:
            event = APPKCAP_EVENT_REQUEST_EVENTNOTIFY;
            type = APPKCAP_TRANSACTION_EVENTNOTIFY;
            break;
        case KCAP20REQUESTSELECTION_lectureMode:
            event = APPKCAP_EVENT_REQUEST_LECTUREMODE;
            type = APPKCAP_TRANSACTION_NONE;
            break;
        case KCAP20REQUESTSELECTION_joinToLegacy:
            event = APPKCAP_EVENT_REQUEST_JOINTOLEGACY;
            type = APPKCAP_TRANSACTION_NONE;
            break;
        default:
            KEL_LOG_ERROR(ClientLog(), "Received unrecognized request");
            return false;
    }
    Transaction *t = NewKcapTransaction(c, *id, m, type);
    if (t == nullptr) {
        KEL_LOG_ERROR(ClientLog(), "Allocation failed for incoming request");
        return false;
    }
    KEL_LOG_INFO(ClientLog(), "Received %s request on channel %s with request ID %d", TypeLogName(type), c->name,
                 static_cast<int>(*id));
    SendKcapEvent(c, event, t);
    return true;
}

// Response: false leaves the message with the caller.
bool IncomingKcapResponse(Client *c, KCAP20Message *m) {
    const KCAP20MessageSelection *top = KCAP20MessageGetMessageSelection(m);
    if (top == nullptr || top->selector == 0) {
        KEL_LOG_ERROR(ClientLog(), "MessageSelection not found in KCAP message");
        return false;
    }
    const KCAP20ResponseMessage *response = KCAP20MessageSelectionGetResponse(top);
    if (response == nullptr) {
        KEL_LOG_ERROR(ClientLog(), "Response not found in KCAP message");
        return false;
    }
    const KelUint *id = KCAP20ResponseMessageGetRequestID(response);
    if (id == nullptr) {
        KEL_LOG_ERROR(ClientLog(), "Transaction ID not found in KCAP request");
        return false;
    }
    Transaction *t = WaitingTransaction(c, *id);
    if (t == nullptr) {
        KEL_LOG_ERROR(ClientLog(), "Could not find transaction for received response");
        return false;
    }
    AppKcapEventType_ event;
    if (t->type == APPKCAP_TRANSACTION_EVENTSUBSCRIBE) {
        event = APPKCAP_EVENT_RESPONSE_EVENTSUBSCRIBE;
    } else if (t->type == APPKCAP_TRANSACTION_PUBLISHCAPABILITIES) {
        event = APPKCAP_EVENT_RESPONSE_PUBLISHCAPABILITIES;
    } else {
        // Only the two requests above are ever sent; the transaction stays
        // waiting for its expiry or the application's close.
        KEL_LOG_ERROR(ClientLog(), "Response received for unrecognized request");
        return false;
    }
    KcapTransactionClearWait(t);
    t->response = m;
    KEL_LOG_INFO(ClientLog(), "Received %s response on channel %s for request ID %d", TypeLogName(t->type), c->name,
                 static_cast<int>(t->identifier));
    SendKcapEvent(c, event, t);
    return true;
}

bool IncomingKcapIndication(Client *c, KCAP20Message *m) {
    const KCAP20MessageSelection *top = KCAP20MessageGetMessageSelection(m);
    if (top == nullptr || top->selector == 0) {
        KEL_LOG_ERROR(ClientLog(), "MessageSelection not found in KCAP message");
        return false;
    }
    const KCAP20IndicationMessage *indication = KCAP20MessageSelectionGetIndication(top);
    if (indication == nullptr) {
        KEL_LOG_ERROR(ClientLog(), "Indication not found in KCAP message");
        return false;
    }
    const KelUint *id = KCAP20IndicationMessageGetIndicationID(indication);
    if (id == nullptr) {
        KEL_LOG_ERROR(ClientLog(), "IndicationID not found in KCAP indication");
        return false;
    }
    const KCAP20IndicationSelection *selection = KCAP20IndicationMessageGetIndicationSelection(indication);
    if (selection == nullptr || selection->selector == 0) {
        KEL_LOG_ERROR(ClientLog(), "IndicationSelection not found in KCAP request");
        return false;
    }
    if (selection->selector != KCAP20INDICATIONSELECTION_remoteControl) {
        KEL_LOG_ERROR(ClientLog(), "Received unrecognized request");
        return false;
    }
    Transaction *t = NewKcapTransaction(c, *id, m, APPKCAP_TRANSACTION_REMOTECONTROL);
    if (t == nullptr) {
        KEL_LOG_ERROR(ClientLog(), "Allocation failed for indication transaction");
        return false;
    }
    KEL_LOG_INFO(ClientLog(), "Received %s indication on channel %s with indication ID %d", "RemoteControl", c->name,
                 static_cast<int>(*id));
    SendKcapEvent(c, APPKCAP_EVENT_INDICATION_REMOTECONTROL, t);
    return true;
}

bool IncomingKcapExtension(Client *c, KCAP20Message *m) {
    const KCAP20MessageSelection *top = KCAP20MessageGetMessageSelection(m);
    if (top == nullptr || top->selector == 0) {
        KEL_LOG_ERROR(ClientLog(), "MessageSelection not found in KCAP message");
        return false;
    }
    if (KCAP20MessageSelectionGetExtension(top) == nullptr) {
        KEL_LOG_ERROR(ClientLog(), "Extension not found in KCAP message");
        return false;
    }
    Transaction *t = NewKcapTransaction(c, 0, m, APPKCAP_TRANSACTION_EXTENSION_RECEIVED);
    if (t == nullptr) {
        KEL_LOG_ERROR(ClientLog(), "Allocation failed for extension transaction");
        return false;
    }
    KEL_LOG_INFO(ClientLog(), "Received an extension message on channel %s", c->name);
    SendKcapEvent(c, APPKCAP_EVENT_EXTENSION, t);
    return true;
}

void HandleReceivedKcapMessage(Client *c, const KcapQueueEvent *event) {
    KEL_LOG_DEBUG(ClientLog(), "Received RECEIVED_MESSAGE event on queue");
    const KelSizeT length = event->data != nullptr ? event->length : 0;
    auto *text = static_cast<char *>(KelAllocatorAllocate(c->allocator, length + 1));
    if (text == nullptr) {
        KEL_LOG_ERROR(ClientLog(), "Error allocating buffer");
        return;
    }
    if (length != 0) {
        std::memcpy(text, event->data, length);
    }
    text[length] = '\0';
    KEL_LOG_DEBUG(ClientLog(), "KCAP message (size %d, channel %s)", static_cast<int>(length), c->name);
    LogKcapText(KEL_LOG_LEVEL_RECEIVED, c, text, length);
    KCAP20Message *m = KCAP20MessageCreateFromXmlWithLength(text, length, c->allocator);
    if (m == nullptr) {
        KEL_LOG_WARNING(ClientLog(), "KCAP message parse failed");
    } else {
        bool handled = false;
        const char *failure = nullptr;
        switch (m->MessageSelection.selector) {
            case KCAP20MESSAGESELECTION_request:
                handled = IncomingKcapRequest(c, m);
                failure = "Failed to handle KCAP Request";
                break;
            case KCAP20MESSAGESELECTION_response:
                handled = IncomingKcapResponse(c, m);
                failure = "Failed to handle KCAP Response";
                break;
            case KCAP20MESSAGESELECTION_indication:
                handled = IncomingKcapIndication(c, m);
                failure = "Failed to handle KCAP Indication";
                break;
            case KCAP20MESSAGESELECTION_extension:
                handled = IncomingKcapExtension(c, m);
                failure = "Failed to handle KCAP Extension";
                break;
            default:
                KEL_LOG_ERROR(ClientLog(), "Unknown KCAP message type");
                break;
        }
        if (!handled) {
            if (failure != nullptr) {
                KEL_LOG_WARNING(ClientLog(), "%s", failure);
            }
            KCAP20MessageDestroy(m);
        }
    }
    KelAllocatorDeallocate(c->allocator, text, length + 1);
}

// Encodes message into text (constructed here); false with failure logged.
bool EncodeKcap(Client *c, const KCAP20Message *message, const char *failure, KelString *text) {
    if (KelStringConstructDefault(text, c->allocator) == nullptr) {
        KEL_LOG_ERROR(ClientLog(), "KelStringConstructDefault() failed");
        return false;
    }
    if (message == nullptr || !KCAP20MessageEncodeRoot(message, true, true, text)) {
        KEL_LOG_ERROR(ClientLog(), "%s", failure);
        KelStringDestruct(text);
        return false;
    }
    return true;
}

// Hands an encoded text to the send callback and destroys it.
void HandOver(Client *c, Transaction *t, KelString *text) {
    KEL_LOG_DEBUG(ClientLog(), "Sending data of size %d on channel %s", static_cast<int>(text->length), c->name);
    LogKcapText(KEL_LOG_LEVEL_SENT, c, KelStringGetCStr(text), text->length);
    if (c->sendCallback != nullptr) {
        c->sendCallback(KelStringGetCStr(text), text->length, c->userData, t);
    }
    KelStringDestruct(text);
}

void SendData(Client *c, Transaction *t, const KCAP20Message *message, const char *failure) {
    KelString text;
    if (EncodeKcap(c, message, failure, &text)) {
        HandOver(c, t, &text);
    }
}

// Closing through the queue keeps the close after everything queued before;
// when the queue refuses (stopping), the transaction is closed at once.
void CloseAfterSend(Transaction *t) { AppKcapClientTransactionClose(t); }

void HandleSendKcapRequest(Client *c, Transaction *t) {
    KEL_LOG_DEBUG(ClientLog(), "Received SEND_REQUEST event on queue");
    t->identifier = ++c->lastTransactionId;
    if (!KCAPEncoderSetRequestId(t->message, t->identifier)) {
        KEL_LOG_ERROR(ClientLog(), "Failed setting request ID");
        KcapTransactionClose(t);
        return;
    }
    // A request that cannot be encoded never enters the table.
    KelString text;
    if (!EncodeKcap(c, t->message, "Request encoding failed", &text)) {
        KcapTransactionClose(t);
        return;
    }
    auto *timer = static_cast<KelTimer *>(KelAllocatorAllocate(c->allocator, sizeof(KelTimer)));
    if (timer == nullptr || KelTimerConstruct(timer, KcapTransactionTimerExpired, t, c->timerManager) == nullptr) {
        KEL_LOG_ERROR(ClientLog(), "KCAP timer construct failed");
        if (timer != nullptr) {
            KelAllocatorDeallocate(c->allocator, timer, sizeof(KelTimer));
        }
        KelStringDestruct(&text);
        KcapTransactionClose(t);
        return;
    }
    t->timer = timer;
    KelPair<KelUint32, KelVoidPtr> entry{t->identifier, t};
    if (!KelUnorderedInsert(&c->table, &entry).second) {
        KEL_LOG_ERROR(ClientLog(), "Insertion of transaction failed");
        DestroyKcapTimer(t);
        KelStringDestruct(&text);
        KcapTransactionClose(t);
        return;
    }
    HandOver(c, t, &text);
    if (!KelTimerStart(t->timer, c->times.requestTimeout)) {
        KEL_LOG_ERROR(ClientLog(), "Could not set timer for KCAP transaction");
    }
}

void HandleSendKcapIndication(Client *c, Transaction *t) {
    KEL_LOG_DEBUG(ClientLog(), "Received SEND_INDICATION event on queue");
    t->identifier = ++c->lastTransactionId;
    if (!KCAPEncoderSetIndicationId(t->message, t->identifier)) {
        KEL_LOG_ERROR(ClientLog(), "Failed setting indication ID");
    } else {
        SendData(c, t, t->message, "Request encoding failed");
    }
    CloseAfterSend(t);
}

void HandleTimerExpired(Client *c, const KcapQueueEvent *event) {
    KcapExpiry expiry{};
    if (event->data == nullptr || event->length != sizeof expiry) {
        return;
    }
    std::memcpy(&expiry, event->data, sizeof expiry);
    Transaction *t = WaitingTransaction(c, expiry.id);
    if (t == nullptr || t != expiry.transaction || t->timer == nullptr) {
        return;  // answered or closed while the expiry was queued
    }
    KcapTransactionClearWait(t);
    SendKcapEvent(c, APPKCAP_EVENT_TRANSACTION_TIMEOUT, t);
}

void HandleKcapEvent(Client *c, const KcapQueueEvent *event) {
    Transaction *t = EventTransaction(event);
    switch (event->type) {
        case APPKCAP_QUEUE_RECEIVED_MESSAGE:
            HandleReceivedKcapMessage(c, event);
            break;
        case APPKCAP_QUEUE_SEND_RESPONSE:
            KEL_LOG_DEBUG(ClientLog(), "Received SEND_RESPONSE event on queue");
            if (t != nullptr) {
                SendData(c, t, t->response, "Response encoding failed");
                CloseAfterSend(t);
            }
            break;
        case APPKCAP_QUEUE_SEND_REQUEST:
            if (t != nullptr) {
                HandleSendKcapRequest(c, t);
            }
            break;
        case APPKCAP_QUEUE_SEND_INDICATION:
            if (t != nullptr) {
                HandleSendKcapIndication(c, t);
            }
            break;
        case APPKCAP_QUEUE_SEND_EXTENSION:
            KEL_LOG_DEBUG(ClientLog(), "Received SEND_EXTENSION event on queue");
            if (t != nullptr) {
                SendData(c, t, t->message, "Request encoding failed");
                CloseAfterSend(t);
            }
            break;
        case APPKCAP_QUEUE_TIMER_EXPIRED:
            HandleTimerExpired(c, event);
            break;
        case APPKCAP_QUEUE_TRANSACTION_CLOSE:
            if (t != nullptr) {
                KcapTransactionClearWait(t);
                KcapTransactionClose(t);
            }
            break;
        default:
            KEL_LOG_ERROR(ClientLog(), "Unknnown event type in KCAP Queue");
            break;
    }
}

// An event left in the queue at stop: a transaction it carries belongs to
// the client by then and is closed.
void DropKcapEvent(Client *c, KcapQueueEvent *event) {
    if (event->type != APPKCAP_QUEUE_RECEIVED_MESSAGE && event->type != APPKCAP_QUEUE_TIMER_EXPIRED) {
        if (Transaction *t = EventTransaction(event); t != nullptr) {
            KcapTransactionClearWait(t);
            KcapTransactionClose(t);
        }
    }
    FreeKcapEvent(c, event);
}

KelInt32 KcapThread(KelThread *, void *userData) {
    auto *c = static_cast<Client *>(userData);
    if (!c->started.load()) {
        return 0;
    }
    for (;;) {
        void *item = nullptr;
        const KelQueuePopStatus status = KelQueuePop(&c->queue, &item);
        if (status == KEL_QUEUE_POP_OK) {
            auto *event = static_cast<KcapQueueEvent *>(item);
            HandleKcapEvent(c, event);
            FreeKcapEvent(c, event);
            if (!c->started.load()) {
                break;
            }
            continue;
        }
        if (status == KEL_QUEUE_POP_STOPPED) {
            DropKcapEvent(c, static_cast<KcapQueueEvent *>(item));
        } else if (status != KEL_QUEUE_POP_STOPPED_AND_EMPTY) {
            KEL_LOG_ERROR(ClientLog(), "KelQueuePop() returned unknown status of %u!", static_cast<unsigned>(status));
        }
        break;
    }
    c->started.store(false);
    return 0;
}

void KcapTransactionTimerExpired(KelTimer *, void *userData) {  // on the timer manager's thread
    auto *t = static_cast<Transaction *>(userData);
    const KcapExpiry expiry{t->identifier, t};
    KEL_LOG_DEBUG(ClientLog(), "Timer expired for transaction with ID %d", static_cast<int>(expiry.id));
    if (!PushEventOnKcapQueue(t->client, APPKCAP_QUEUE_TIMER_EXPIRED, &expiry, sizeof expiry)) {
        KEL_LOG_ERROR(ClientLog(), "Send of KCAP timer expiry failed");
    }
}

void KcapCloseAllTransactions(Client *c) {
    for (auto it = KelUnorderedBegin(&c->table); it.node != KelUnorderedEnd(&c->table).node;
         it.node = it.node->next) {
        auto *t = static_cast<Transaction *>(KelListIteratorContentOf(it)->second);
        if (t->timer != nullptr) {
            DestroyKcapTimer(t);
        }
        KcapTransactionClose(t);
    }
    KelUnorderedClear(&c->table);
}

}  // namespace

AppKcapClient_ *AppKcapClientCreate(const char *name, AppKcapEventCallback eventCallback,
                                    AppKcapSendCallback sendCallback, void *userData, KelTimerManager *timerManager,
                                    KelAllocator *allocator, const AppKcapClientTimes *times) {
    if (allocator == nullptr) {
        return nullptr;
    }
    void *block = KelAllocatorAllocate(allocator, sizeof(Client));
    if (block == nullptr) {
        KEL_LOG_ERROR(ClientLog(), "Error allocating KCAP object");
        return nullptr;
    }
    auto *c = new (block) Client{};
    if (name != nullptr) {
        std::strncpy(c->name, name, kAppKcapChannelNameMax);
    }
    c->name[kAppKcapChannelNameMax] = '\0';
    c->eventCallback = eventCallback;
    c->sendCallback = sendCallback;
    c->userData = userData;
    c->started.store(false);
    c->threadLive = false;
    c->lastTransactionId = 0;
    c->timerManager = timerManager;
    c->allocator = allocator;
    c->times = times != nullptr ? *times : kAppKcapClientTimes;
    if (KelQueueConstruct(&c->queue, kAppKcapQueueCapacity, allocator) == nullptr) {
        KEL_LOG_ERROR(ClientLog(), "KelQueueConstruct() returned error");
        c->~Client();
        KelAllocatorDeallocate(allocator, c, sizeof(Client));
        return nullptr;
    }
    if (KelUnorderedConstruct(&c->table, KcapTransactionIdHash, 16, allocator, allocator) == nullptr) {
        KEL_LOG_ERROR(ClientLog(), "Construction of KCAP map failed");
        KelUnorderedDestruct(&c->table);
        KelQueueDestruct(&c->queue);
        c->~Client();
        KelAllocatorDeallocate(allocator, c, sizeof(Client));
        return nullptr;
    }
    return c;
}

KelBool AppKcapClientStart(AppKcapClient_ *c) {
    if (c == nullptr || c->threadLive) {
        return false;
    }
    const KelInt32 priority = (KelThreadGetPriorityMin() + KelThreadGetPriorityMax()) / 2;
    if (KelThreadConstruct(&c->thread, "KCAP", priority, 0, KcapThread, c) == nullptr) {
        KEL_LOG_ERROR(ClientLog(), "KelThreadConstruct() returned error!");
        return false;
    }
    c->started.store(true);
    if (!KelThreadStart(&c->thread)) {
        KEL_LOG_ERROR(ClientLog(), "KelThreadStart() returned error!");
        KelThreadDestruct(&c->thread);
        c->started.store(false);
        return false;
    }
    c->threadLive = true;
    return true;
}

KelBool AppKcapClientStop(AppKcapClient_ *c) {
    if (c == nullptr) {
        return true;
    }
    c->started.store(false);
    KelQueueStop(&c->queue);
    if (c->threadLive) {
        KelThreadJoin(&c->thread);
        KelThreadDestruct(&c->thread);
        c->threadLive = false;
    }
    for (void *item = nullptr; KelQueueTryPop(&c->queue, &item) == KEL_QUEUE_POP_STOPPED; item = nullptr) {
        DropKcapEvent(c, static_cast<KcapQueueEvent *>(item));
    }
    KcapCloseAllTransactions(c);
    return true;
}

void AppKcapClientDestroy(AppKcapClient_ *c) {
    if (c == nullptr) {
        return;
    }
    AppKcapClientStop(c);
    KelQueueDestruct(&c->queue);
    KelUnorderedDestruct(&c->table);
    KelAllocator *a = c->allocator;
    c->~Client();
    KelAllocatorDeallocate(a, c, sizeof(Client));
}

KelBool AppKcapClientReceivedMessage(AppKcapClient_ *c, const char *text, KelSizeT length) {
    return PushEventOnKcapQueue(c, APPKCAP_QUEUE_RECEIVED_MESSAGE, text, text != nullptr ? length : 0);
}

KelBool AppKcapClientSendResponse(AppKcapTransaction_ *t) {
    return PushTransaction(t, APPKCAP_QUEUE_SEND_RESPONSE, "Send of KCAP response failed");
}

KelBool AppKcapClientSendRequest(AppKcapTransaction_ *t) {
    return PushTransaction(t, APPKCAP_QUEUE_SEND_REQUEST, "Send of KCAP request failed");
}

KelBool AppKcapClientSendIndication(AppKcapTransaction_ *t) {
    return PushTransaction(t, APPKCAP_QUEUE_SEND_INDICATION, "Send of KCAP indication failed");
}

KelBool AppKcapClientSendExtension(AppKcapTransaction_ *t) {
    return PushTransaction(t, APPKCAP_QUEUE_SEND_EXTENSION, "Send of KCAP extension failed");
}

KelBool AppKcapClientTransactionClose(AppKcapTransaction_ *t) {
    if (PushTransaction(t, APPKCAP_QUEUE_TRANSACTION_CLOSE, "Send of KCAP transaction close event failed")) {
        return true;
    }
    // The queue refused (the client stops or never started). A transaction
    // waiting for no answer is held by nothing but its caller, so it goes
    // now; one still waiting is closed with the table when the client stops.
    if (t == nullptr || t->client == nullptr || t->timer != nullptr) {
        return false;
    }
    KcapTransactionClose(t);
    return true;
}

KelAllocator *AppKcapClientGetAllocator(const AppKcapClient_ *c) { return c != nullptr ? c->allocator : nullptr; }
