// The KCAP client: one "KCAP" thread and one bounded queue per channel. On
// that thread it parses received KCAP text and hands each request,
// indication and extension to the application as a transaction (event
// callback), matches responses to the requests it sent, encodes what the
// application sends and hands the text to the transport (send callback), and
// times out requests that get no response. Every other thread reaches it
// only by pushing queue events.
//
// A transaction handed to the application belongs to it until it ends it
// once: by a responder, a send or a close (AppKcapTransaction.h).
#ifndef PRODUCTS_COMMON_KCAPCLIENT_APPKCAPCLIENT_H
#define PRODUCTS_COMMON_KCAPCLIENT_APPKCAPCLIENT_H

#include <atomic>

#include "Kel/Os/KelAllocator.h"
#include "Kel/Os/KelQueue.h"
#include "Kel/Os/KelThread.h"
#include "Kel/Os/KelTime.h"
#include "Kel/Os/KelTimer.h"
#include "Kel/Utils/KelTypes.h"
#include "Kel/Utils/KelUnordered.h"
#include "Products/Common/KcapClient/AppKcapClientLog.h"
#include "Products/Common/KcapClient/AppKcapTypes.h"
#include "Products/Common/KcapClient/KCAPParser.h"

struct AppKcapClient_;

// One exchange.
struct AppKcapTransaction_ {
    AppKcapClient_ *client;
    // RequestID or IndicationID received; for what this side sends, the id
    // given when it is sent (0 before); 0 for extensions.
    AppKcapTransactionId identifier;
    KCAP20Message *message;
    AppKcapTransactionType_ type;
    KCAP20Message *response;  // built by a responder, or received for a request sent
    KelTimer *timer;          // only while a request sent waits in the table
};

// Both run on the "KCAP" thread, one at a time.
using AppKcapEventCallback = void (*)(AppKcapEventType_ eventType, AppKcapTransaction_ *transaction, void *userData);
// text is freed when the callback returns; the result is not looked at.
using AppKcapSendCallback = KelBool (*)(const char *text, KelSizeT length, void *userData,
                                        AppKcapTransaction_ *transaction);

// The queue events.
enum AppKcapQueueEventType_ : KelUint32 {
    APPKCAP_QUEUE_RECEIVED_MESSAGE = 0,
    APPKCAP_QUEUE_SEND_RESPONSE = 1,
    APPKCAP_QUEUE_SEND_REQUEST = 2,
    APPKCAP_QUEUE_SEND_INDICATION = 3,
    APPKCAP_QUEUE_SEND_EXTENSION = 4,
    APPKCAP_QUEUE_TIMER_EXPIRED = 5,
    APPKCAP_QUEUE_TRANSACTION_CLOSE = 6,
};

// The client's times.
struct AppKcapClientTimes {
    KelTime requestTimeout;  // 10 s for a request's response
    KelTime pushRetry;       // 10 ms after each of the 3 tries of a full queue
};
inline constexpr AppKcapClientTimes kAppKcapClientTimes = {10000000000LL, 10000000LL};
inline constexpr KelSizeT kAppKcapQueueCapacity = 15;
inline constexpr KelSizeT kAppKcapChannelNameMax = 15;

struct AppKcapClient_ {
    char name[kAppKcapChannelNameMax + 1];
    AppKcapEventCallback eventCallback;
    AppKcapSendCallback sendCallback;
    void *userData;
    // Read by pushers on any thread.
    std::atomic<bool> started;
    KelQueue queue;
    KelThread thread;
    bool threadLive;  // constructed and started, not yet joined (the application's thread only)
    KelUint32 lastTransactionId;
    KelUnordered<KelUint32, KelVoidPtr> table;  // id -> the request waiting for its response
    KelTimerManager *timerManager;
    KelAllocator *allocator;
    AppKcapClientTimes times;
};

// name is cut to 15 characters; times null: the defaults.
AppKcapClient_ *AppKcapClientCreate(const char *name, AppKcapEventCallback eventCallback,
                                    AppKcapSendCallback sendCallback, void *userData, KelTimerManager *timerManager,
                                    KelAllocator *allocator, const AppKcapClientTimes *times = nullptr);
KelBool AppKcapClientStart(AppKcapClient_ *client);
// Stops the queue, joins the thread, then closes the requests still waiting.
// Transactions the application holds stay its own.
KelBool AppKcapClientStop(AppKcapClient_ *client);
void AppKcapClientDestroy(AppKcapClient_ *client);

// Any thread; each pushes one event and answers whether it was queued.
KelBool AppKcapClientReceivedMessage(AppKcapClient_ *client, const char *text, KelSizeT length);
KelBool AppKcapClientSendResponse(AppKcapTransaction_ *transaction);
KelBool AppKcapClientSendRequest(AppKcapTransaction_ *transaction);
KelBool AppKcapClientSendIndication(AppKcapTransaction_ *transaction);
KelBool AppKcapClientSendExtension(AppKcapTransaction_ *transaction);
KelBool AppKcapClientTransactionClose(AppKcapTransaction_ *transaction);
KelAllocator *AppKcapClientGetAllocator(const AppKcapClient_ *client);

#endif
