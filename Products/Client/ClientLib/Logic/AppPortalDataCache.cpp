// The portal data cache's thread, queue, fill, retrieve, summary, clear and
// stop; the shadow activities and the identifier list are in
// AppPortalDataCacheShadow.cpp.
#include "Products/Client/ClientLib/Logic/AppPortalDataCache.h"

#include <string.h>
#include <strings.h>

#include <atomic>

#include "Kel/Os/KelLog.h"
#include "Kel/Utils/KelStdCLib.h"
#include "Products/Client/ClientLib/Api/TalvoClientCodes.h"
#include "Products/Client/ClientLib/Config/AppConfiguration.h"
#include "Products/Client/ClientLib/Config/AppConfigurationAccessors.h"
#include "Products/Client/ClientLib/Logic/AppLogic.h"
#include "Products/Client/ClientLib/Logic/AppLogicSelfAccount.h"
#include "Products/Client/ClientLib/Logic/AppPortalDataCacheInternal.h"
#include "Products/Client/ClientLib/Logic/AppPortalRequest.h"

namespace portal_cache {

namespace {

// Tells the cache thread how to read an item: requests go to HandleRequest, portal answers to
// RouteAnswer. The kind also decides what a dropped item needs, as a request is still answered and
// a portal answer is just released.
enum ItemKind : KelUint32 { kItemRequest = 1, kItemAnswer = 2 };

// One queued message with its own copy of the caller's bytes. Whoever pops it must hand it to
// ReleaseItem, which needs length again because the allocator is told the size on release.
struct QueueItem {
    KelUint32 kind;
    void *data;
    KelUint32 length;
};

// The record of one running cache thread. StartThread makes it and publishes it in
// logic->portalCacheThread; PortalDataCacheThreadStopImpl joins the thread, takes the record out
// of reach and frees it. Other threads may look at it only while they hold the cache mutex.
struct ThreadInfo {
    KelAllocator *allocator;
    KelThread thread;
    KelQueue queue;
    // Written under the cache mutex once Stop finds nothing left to keep. From then on
    // PushWithRetries treats the thread as absent, though it still runs and answers what is
    // already queued until its queue is stopped.
    bool terminated;
    AppLogic_ *logic;
    // A copy of the start request that created the thread. ThreadEntry handles and frees it before
    // it first looks at the queue.
    void *start;
    KelUint32 startLength;
    // Number of this thread, sent along when it asks for its own release. A release event that
    // comes late, after a newer thread has started, carries the old number and is ignored.
    KelUint32 generation;
};

// Room for ten waiting items. When it is full, a request gives up after the configured tries,
// while a portal answer from another thread keeps waiting.
constexpr KelUint32 kQueueCapacity = 10;
constexpr KelUint32 kResultSuccess = TALVO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_SUCCESS;
constexpr KelUint32 kResultFailure = TALVO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_FAILURE;
// The result code inside a portal answer that means success. It is a different scale from
// kResultSuccess, which goes out to the application, so the two must not be mixed.
constexpr KelUint32 kPortalSuccess = 1000;

// The windows, their shadows and the identifier list, one set for the process and not one per
// logic. The pointers are swapped under the cache mutex through SetMain, SetShadow and SetIds, so
// a reader holding that mutex cannot see one released under it.
Handles handles;
std::atomic<bool> debugToggle{false};
// When set, RequestPage gives the finished record to this hook and makes no SOAP request.
std::atomic<PortalDataCacheRequestHook> requestHook{nullptr};
std::atomic<void *> requestHookData{nullptr};

KelInt Category() { return AppLogicCategory(); }

// The least length of each request type's record (0: unknown type).
KelUint32 RequestLength(KelUint32 type) {
    switch (type) {
    case TALVO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_START:
        return sizeof(TalvoClientPrivatePortalDataCacheStart_);
    case TALVO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_RETRIEVE:
        return sizeof(TalvoClientPrivatePortalDataCacheRetrieve_);
    case TALVO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_REFRESH:
        return sizeof(TalvoClientPrivatePortalDataCacheRefresh_);
    case TALVO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_RANGE_REFRESH:
        return sizeof(TalvoClientPrivatePortalDataCacheRangeRefresh_);
    // Clear and stop share one record of request type and cache id; the type word alone tells them
    // apart.
    case TALVO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_CLEAR:
    case TALVO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_STOP:
        return sizeof(TalvoClientPrivatePortalDataCacheClear_);
    case TALVO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_SHIFT:
        return sizeof(TalvoClientPrivatePortalDataCacheShift_);
    case TALVO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_MANAGE:
        return sizeof(TalvoClientPrivatePortalDataCacheManage_);
    case TALVO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_PAUSE:
    case TALVO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_RESUME:
        return sizeof(TalvoClientPrivatePortalDataCachePause_);
    // Zero makes PortalDataCacheProcessEventImpl log and drop the request without an answer, so a
    // new request type has to be added here before it can reach the thread.
    default:
        return 0;
    }
}

// Reads one 32-bit word at a byte offset. It copies the bytes, so the record needs no particular
// alignment. There is no bounds check: the caller must know that at + 4 lies within the record,
// which the length check in PortalDataCacheProcessEventImpl ensures for requests.
KelUint32 Word(const void *record, KelSizeT at) {
    KelUint32 value = 0;
    memcpy(&value, static_cast<const KelUint8 *>(record) + at, sizeof value);
    return value;
}

// The answers built here all leave as this one event, so a receiver goes by the type inside the
// record. A retrieve that found no window carries zero there.
void Send(AppLogic_ *logic, const void *answer, KelUint32 length) {
    AppLogicSendOutEvent(logic, TALVO_CLIENT_PRIVATE_OUT_EVENT_PORTAL_DATA_CACHE, answer, length);
}

// Serves both clear and stop. The record has no request identifier, so the application can match
// it only by type and cache id.
void AnswerClear(AppLogic_ *logic, KelUint32 type, KelUint32 cacheId, KelUint32 result) {
    const TalvoClientPrivateOutEventPortalDataCacheClear_ a{type, cacheId, result};
    Send(logic, &a, sizeof a);
}

// The retrieve answer: from window w as r asks, or (w null) nothing but the
// request identifier.
void AnswerRetrieve(AppLogic_ *logic, KelUint32 appReqId, const PortalDataCache_ *w,
                    const TalvoClientPrivatePortalDataCacheRetrieve_ *r);

// Answers a request that never reached the cache thread with failure.
void AnswerUnqueued(AppLogic_ *logic, const void *request) {
    const KelUint32 type = Word(request, 0);
    switch (type) {
    case TALVO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_START: {
        const auto *r = static_cast<const TalvoClientPrivatePortalDataCacheStart_ *>(request);
        // The identifier list can be started from inside by PortalDataCacheSendRequestImpl, which
        // leaves the request identifier zero. No failure is reported to the application for it.
        if (r->cacheId != kIdList) {
            AnswerStart(logic, r->appRequestId, kResultFailure, r->cacheId, nullptr);
        }
        break;
    }
    case TALVO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_RETRIEVE:
        // A retrieve keeps its request identifier at byte 8. Without a window the answer is
        // otherwise all zero, so r may be null too.
        AnswerRetrieve(logic, Word(request, 8), nullptr, nullptr);
        break;
    // These three records hold the request identifier at byte 4 and the cache id at byte 8, so one
    // call can answer them all.
    case TALVO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_REFRESH:
    case TALVO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_RANGE_REFRESH:
    case TALVO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_SHIFT:
        AnswerWindow(logic, type, Word(request, 4), Word(request, 8), kResultFailure, nullptr);
        break;
    case TALVO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_CLEAR:
    case TALVO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_STOP:
        AnswerClear(logic, type, Word(request, 4), kResultFailure);
        break;
    case TALVO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_PAUSE:
    case TALVO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_RESUME:
        // Here the order is the other way round from refresh and shift: cache id at byte 4,
        // request identifier at byte 8.
        AnswerPause(logic, type, Word(request, 4), kResultFailure, Word(request, 8));
        break;
    case TALVO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_MANAGE: {
        const auto *r = static_cast<const TalvoClientPrivatePortalDataCacheManage_ *>(request);
        char id[sizeof r->entityId];
        KelStrLCpy(id, r->entityId, sizeof id);
        // No event goes out for a manage request, so this log line is the one trace of a change to
        // the identifier list that was not made.
        KEL_LOG_ERROR(Category(), "Failed to send data manage request for %u for entityId = %s",
                      static_cast<unsigned>(r->action), id);
        break;
    }
    default:
        break;
    }
}

// A request that meets no running cache: a stop has nothing left to stop
// (success), anything else fails.
void AnswerWithoutThread(AppLogic_ *logic, const void *request) {
    if (Word(request, 0) == TALVO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_STOP) {
        AnswerClear(logic, TALVO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_STOP, Word(request, 4), kResultSuccess);
        return;
    }
    AnswerUnqueued(logic, request);
}

// Frees the copied bytes and then the item. Null is accepted. The data pointer is tested and not
// the length, because Push sets length even when it copies nothing.
void ReleaseItem(KelAllocator *allocator, QueueItem *item) {
    if (item == nullptr) {
        return;
    }
    if (item->data != nullptr) {
        KelAllocatorDeallocate(allocator, item->data, item->length);
    }
    KelAllocatorDeallocate(allocator, item, sizeof *item);
}

// An item the thread will not handle: a request is still answered.
void DiscardItem(AppLogic_ *logic, KelAllocator *allocator, QueueItem *item) {
    // A portal answer is released without further action: both callers discard items while the
    // thread is being shut down, just before the windows themselves are released.
    if (item != nullptr && item->kind == kItemRequest && item->data != nullptr) {
        AnswerWithoutThread(logic, item->data);
    }
    ReleaseItem(allocator, item);
}

// Queues a copy of data; false (nothing kept) when it cannot. Called with
// the logic's cache mutex held: the thread record cannot go meanwhile.
bool Push(ThreadInfo *info, KelUint32 kind, const void *data, KelUint32 length) {
    // The item and its bytes are two separate allocations. If the second one or the push fails,
    // the first must be given back here, since the caller learns only that nothing was kept.
    auto *item = static_cast<QueueItem *>(KelAllocatorAllocate(info->allocator, sizeof(QueueItem)));
    if (item == nullptr) {
        KEL_LOG_ERROR(Category(), "%s", "KelAllocatorAllocate() could not allocate event");
        return false;
    }
    item->kind = kind;
    item->data = nullptr;
    item->length = length;
    if (data != nullptr && length != 0) {
        item->data = KelAllocatorAllocate(info->allocator, length);
        if (item->data == nullptr) {
            KEL_LOG_ERROR(Category(), "%s", "KelAllocatorAllocate() could not allocate data!");
            KelAllocatorDeallocate(info->allocator, item, sizeof *item);
            return false;
        }
        memcpy(item->data, data, length);
    }
    // Tried at once only: a full queue is not waited for while the cache
    // mutex is held (readers take it).
    if (KelQueueTryPush(&info->queue, item)) {
        // From here the queue holds the item, and the side that pops it has to release it. The
        // caller's own buffer is no longer needed.
        return true;
    }
    if (KelQueueIsStopped(&info->queue)) {
        KEL_LOG_WARNING(Category(), "%s", "KelQueueTryPush() failed, queue stopped!");
    } else {
        KEL_LOG_ERROR(Category(), "%s", "KelQueueTryPush() failed, queue probably full!");
    }
    ReleaseItem(info->allocator, item);
    return false;
}

// Set on the cache thread: it never waits for room in its own queue.
thread_local bool onCacheThread = false;

// Pushes under the cache mutex, trying up to the logic's push count with its
// pause between tries (the mutex is not held while pausing). A portal answer
// is the only thing that completes a filling window: dropping it would leave
// the window filling for ever, so an answer from another thread waits for
// room for as long as the thread runs and its queue takes items.
bool PushWithRetries(AppLogic_ *logic, KelUint32 kind, const void *data, KelUint32 length, bool *noThread) {
    const AppLogicTimings_ *t = AppLogicGetTimings();
    // A configured count of zero would mean that nothing is ever tried, so it counts as one.
    const KelUint32 tries = t->pushTries == 0 ? 1 : t->pushTries;
    // The cache thread is the one that empties the queue. If it waited here for room, for example
    // for an answer delivered while it is still inside RequestPage, it would wait for itself for
    // ever. It therefore gets the limited tries, like a request.
    const bool untilRoom = kind == kItemAnswer && !onCacheThread;
    for (KelUint32 i = 0; untilRoom || i < tries; ++i) {
        {
            // Taken anew for each try, and the thread record is looked up again under it, because
            // the record may have been released or replaced during the pause.
            std::lock_guard<std::mutex> lock(logic->portalCacheMutex);
            auto *info = static_cast<ThreadInfo *>(logic->portalCacheThread);
            // A terminated thread counts as none, even before it is joined. noThread is set only
            // here, so callers must pass it in as false; it lets them tell "nothing is running"
            // from "could not be queued".
            if (info == nullptr || info->terminated) {
                *noThread = true;
                return false;
            }
            if (Push(info, kind, data, length)) {
                return true;
            }
            // A stopped queue ends the tries at once. noThread stays false, so a request refused
            // here is answered with failure, and a stop is not mistaken for one that had nothing
            // to do.
            if (KelQueueIsStopped(&info->queue)) {
                return false;
            }
        }
        if (untilRoom && i == 0) {
            KEL_LOG_DEBUG(Category(), "%s", "Portal Data cache queue is full - the answer waits for room");
        }
        // No pause follows the last try: with three tries the caller sleeps at most twice.
        if (untilRoom || i + 1 < tries) {
            KelThreadSleep(t->pushRetry);
        }
    }
    return false;
}

// ---- windows ----

const char *const kStartLogs[] = {"Received initial data sync start event for all contacts",
                                  "Received initial data sync start event for my contacts",
                                  "Received initial data sync start event for my rooms"};
// This table and the one above are indexed by cache id, so their order must stay all contacts, my
// contacts, my rooms. Callers compare the id with kWindows first.
const char *const kStopLogs[] = {"Received cache stop event for all contacts", "Received cache stop event for my contacts",
                                 "Received cache stop event for my rooms"};

// Decides between three cases. A window that already holds this search is answered from memory; if
// the search's first page is still on its way, only the request identifier is taken over; anything
// else empties the window and asks the portal for the first page. The start answer of that last
// case is sent by StoreAnswer when the page arrives.
void StartWindow(AppLogic_ *logic, const TalvoClientPrivatePortalDataCacheStart_ *r) {
    const KelUint32 c = r->cacheId;
    if (c >= kWindows) {
        KEL_LOG_ERROR(Category(), "Start PortalDataCache for cacheid = %u is invalid", static_cast<unsigned>(c));
        AnswerStart(logic, r->appRequestId, kResultFailure, c, nullptr);
        return;
    }
    KEL_LOG_INFO(Category(), "%s", kStartLogs[c]);
    // The window is made on the first start and then reused by later searches until a stop
    // releases it. SetMain publishes it while still empty, so a reader may find it before any page
    // has come.
    PortalDataCache_ *w = handles.main[c];
    if (w == nullptr) {
        w = Construct<PortalDataCache_>(logic->allocator);
        if (w == nullptr) {
            KEL_LOG_ERROR(Category(), "%s", "PortalDataCacheConstruct() failed");
            AnswerStart(logic, r->appRequestId, kResultFailure, c, nullptr);
            return;
        }
        SetMain(logic, c, w);
    }
    char text[128];
    KelStrLCpy(text, r->searchString, sizeof text);  // cut to 127 characters
    // Compared without regard to case, so "smith" and "Smith" share one window. The cut copy is
    // compared because it is also what gets stored; two texts that differ only after the 127th
    // character count as the same search.
    const bool same = strcasecmp(text, w->SearchString) == 0;
    // The cache thread is the window's only writer: it reads without the
    // window's mutex and takes it only to write, never while it answers or
    // takes the cache mutex (readers take that one first).
    if (same && (w->SyncStatus == kSyncComplete || w->CacheRec != 0)) {
        // The window already answers this search: no portal traffic.
        AnswerStart(logic, r->appRequestId, kResultSuccess, c, w);
        // A window that is already complete gets no further portal answer that would trigger this
        // event, so it is sent right behind the start answer. One that is still filling sends it
        // when it ends, to the identifier stored below.
        if (w->SyncStatus == kSyncComplete) {
            AnswerWindow(logic, TALVO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_FILL_COMPLETE, r->appRequestId, c, kResultSuccess,
                         w);
        }
        bool paused = false;
        {
            std::lock_guard<std::recursive_mutex> lock(w->mutex);
            w->AppReqId = r->appRequestId;
            // A start also lifts a pause. If the pause was only requested, a page is still on its
            // way and no second request is needed; if the window is really paused, nothing is
            // under way and the fill has to be set going again.
            if (w->SyncStatus == kSyncPauseRequested || w->SyncStatus == kSyncPaused) {
                paused = w->SyncStatus == kSyncPaused;
                w->SyncStatus = kSyncFilling;
            }
        }
        // Called after the lock above has been dropped, so that no portal request is sent with the
        // window's mutex held.
        if (paused) {
            ContinueFill(logic, w, c);
        }
        return;
    }
    if (same && w->AppResp) {
        // The first page of this search is on its way.
        std::lock_guard<std::recursive_mutex> lock(w->mutex);
        // The window remembers one request identifier. The start answer still owed goes to the
        // latest caller.
        w->AppReqId = r->appRequestId;
        if (w->SyncStatus == kSyncPauseRequested || w->SyncStatus == kSyncPaused) {
            w->SyncStatus = kSyncFilling;
        }
        return;
    }
    // The reset keeps PortalReqId, so page answers to the previous search still fail the
    // identifier check in StoreAnswer and cannot land in the new search.
    WindowReset(w);
    // A shadow activity of the old search has nothing left to build.
    if (handles.shadow[c] != nullptr) {
        SetShadow(logic, c, nullptr);
    }
    // Sending before the fields below are set does no harm: the answer comes back through this
    // thread's own queue and cannot be handled until this function has returned.
    RequestPage(logic, c, &w->PortalReqId, 0, kCapacity, text);
    std::lock_guard<std::recursive_mutex> lock(w->mutex);
    // Marks that the application is owed a start answer. StoreAnswer or FailActivity sends it and
    // clears the mark, so that it goes out once.
    w->AppResp = true;
    w->SyncStatus = kSyncFilling;
    KelStrLCpy(w->SearchString, text, sizeof w->SearchString);
    w->AppReqId = r->appRequestId;
}

void Start(AppLogic_ *logic, const TalvoClientPrivatePortalDataCacheStart_ *r) {
    // The identifier list is not a window: it has no slots, search or shadow here, so its start is
    // handled apart.
    if (r->cacheId == kIdList) {
        IdListStart(logic, r);
        return;
    }
    StartWindow(logic, r);
}

// Copies up to n entries of the main window from the portal index start;
// returns the number copied (the start index may move up to the first index).
KelUint32 ReadWindow(AppLogic_ *logic, const PortalDataCache_ *w, KelUint32 *start, KelUint32 n, bool excludeDisabled,
                     bool excludeMyContacts, bool excludeMyRooms, TalvoClientPrivatePortalDataCacheEntry_ *out) {
    n = n > kTalvoClientPortalDataCacheRetrieveMax ? kTalvoClientPortalDataCacheRetrieveMax : n;
    // Must come before the index reads: an empty window has both ends at slot 0 and portal index
    // 0, which would look like one stored entry.
    if (w->CacheRec == 0) {
        return 0;
    }
    // The entries form a ring from slot SIndex to slot EIndex with rising portal indexes. After a
    // shift SIndex may be the larger of the two, so the ends are compared by portal index and not
    // by slot.
    const KelUint32 first = w->entries[w->SIndex].portalIndex;
    const KelUint32 last = w->entries[w->EIndex].portalIndex;
    if (*start < first) {
        *start = first;
    }
    if (*start > last) {
        return 0;
    }
    // Cuts the count to what the window holds from start on. With last = 89, start = 80 and n =
    // 20, ten entries remain, 80 to 89. The test above makes sure that last - start does not wrap.
    if (n > last - *start + 1) {
        n = last - *start + 1;
    }
    // Turns a portal index into a slot. With SIndex = 3 and first = 100, a start of 110 lies in
    // slot 13, or past the end of the array it wraps round to the front.
    KelUint32 slot = (w->SIndex + (*start - first)) % kCapacity;
    char self[129] = {};
    if (excludeMyRooms) {
        AppLogicGetUserEntityId(logic, self, sizeof self);
        if (self[0] == '\0') {
            KEL_LOG_ERROR(Category(), "%s",
                          "Invalid entityID - excluding my rooms from search result retrieve will not work.");
            // With an empty own identifier the comparison below would match the entries that have
            // no owner and hide those, so the filter is switched off instead.
            excludeMyRooms = false;
        }
    }
    // Without filters the run of portal indexes has no gaps and can be copied straight. The modulo
    // is needed for each slot because the run may cross the end of the array.
    if (!excludeDisabled && !excludeMyContacts && !excludeMyRooms) {
        for (KelUint32 i = 0; i < n; ++i) {
            out[i] = w->entries[(slot + i) % kCapacity];
        }
        return n;
    }
    // With filters the walk may go past n slots, so that skipped entries are made up for. Asked
    // for 3 from slot 5 with slot 6 skipped, it copies slots 5, 7 and 8. The result then has gaps,
    // and the caller must use each entry's own portalIndex to find where to go on.
    KelUint32 copied = 0;
    for (KelUint32 walked = 0; walked < kCapacity && copied < n; ++walked) {
        const TalvoClientPrivatePortalDataCacheEntry_ &e = w->entries[slot];
        bool skip = false;
        if (excludeMyContacts && e.account.isInMyContacts) {
            KEL_LOG_DEBUG(Category(), "Skipping user %s from all contacts as it is in my contacts.", e.account.displayName);
            skip = true;
        } else if (excludeDisabled && !e.account.canJoinMeeting) {
            KEL_LOG_DEBUG(Category(), "Skipping user %s from all contacts as it is disabled.", e.account.displayName);
            skip = true;
        } else if (excludeMyRooms && strncmp(e.account.ownerID, self, sizeof e.account.ownerID) == 0) {
            KEL_LOG_DEBUG(Category(), "Skipping user %s from all contacts as it is in my rooms.", e.account.displayName);
            skip = true;
        }
        if (!skip) {
            out[copied++] = e;
        }
        // Tested after the copy, so the last entry is still included. Beyond EIndex lie unused
        // slots or, in a wrapped ring, the oldest entries again.
        if (slot == w->EIndex) {
            break;
        }
        slot = (slot + 1) % kCapacity;
    }
    return copied;
}

KelUint32 StatusOf(KelUint32 sync) {
    switch (sync) {
    case kSyncFilling:
    // A requested pause takes effect only when the fill would ask for its next page, so until then
    // the window still reports that it is filling.
    case kSyncPauseRequested:
        return TALVO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_STATUS_FILLING;
    case kSyncComplete:
        return TALVO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_STATUS_COMPLETE;
    case kSyncFailed:
        return TALVO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_STATUS_FAILED;
    case kSyncPaused:
        return TALVO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_STATUS_PAUSED;
    // A window not yet started ends up here, as does the shadow filling state.
    default:
        return TALVO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_STATUS_IDLE;
    }
}

void AnswerRetrieve(AppLogic_ *logic, KelUint32 appReqId, const PortalDataCache_ *w,
                    const TalvoClientPrivatePortalDataCacheRetrieve_ *r) {
    // Taken from the allocator and not from the stack because the record has room for the largest
    // retrieve. It is sent at full size whatever numEntries says. If the allocation fails, no
    // answer is sent.
    auto *a = static_cast<TalvoClientPrivateOutEventPortalDataCacheRetrieve_ *>(
        KelAllocatorAllocate(logic->allocator, sizeof(TalvoClientPrivateOutEventPortalDataCacheRetrieve_)));
    if (a == nullptr) {
        return;
    }
    // The zeroes are the whole answer when w is null, and otherwise fill the entries behind
    // numEntries.
    memset(static_cast<void *>(a), 0, sizeof *a);
    a->appRequestId = appReqId;
    if (w != nullptr) {
        a->requestType = TALVO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_RETRIEVE;
        a->cacheId = r->cacheId;
        a->result = kResultSuccess;
        a->status = StatusOf(w->SyncStatus);
        a->capacity = w->Max;
        a->portalTotal = w->PortalRec;
        a->cachedCount = w->CacheRec;
        // Set before the read because ReadWindow may move it. If index 0 is asked for and the
        // window begins at 30, the answer says 30, and the application sees which entries it
        // really got.
        a->startIndex = r->startIndex;
        a->numEntries = ReadWindow(logic, w, &a->startIndex, r->numEntries, r->excludeDisabled != 0,
                                   r->excludeMyContacts != 0, r->excludeMyRooms != 0, a->entries);
    }
    Send(logic, a, sizeof *a);
    KelAllocatorDeallocate(logic->allocator, a, sizeof *a);
}

// The asynchronous retrieve, on the cache thread (the only writer: no lock).
void Retrieve(AppLogic_ *logic, const TalvoClientPrivatePortalDataCacheRetrieve_ *r) {
    // An invalid cache id and a window that was never started both leave w null. The application
    // then gets an answer with nothing but its request identifier.
    const PortalDataCache_ *w = r->cacheId < kWindows ? handles.main[r->cacheId] : nullptr;
    if (r->cacheId >= kWindows) {
        KEL_LOG_ERROR(Category(), "Retrieve is not valid for cache id = %u", static_cast<unsigned>(r->cacheId));
    }
    AnswerRetrieve(logic, r->appRequestId, w, r);
}

// Empties a window but keeps the object, unlike Stop, which releases it and may end the thread.
// Clearing a cache that does not exist is answered with success, since the wanted state is already
// there.
void Clear(AppLogic_ *logic, KelUint32 cacheId) {
    if (cacheId >= kWindows) {
        KEL_LOG_ERROR(Category(), "Clear is not valid for cache id = %u", static_cast<unsigned>(cacheId));
        AnswerClear(logic, TALVO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_CLEAR, cacheId, kResultFailure);
        return;
    }
    if (PortalDataCache_ *w = handles.main[cacheId]; w != nullptr) {
        WindowReset(w);
    } else if (cacheId != TALVO_CLIENT_PRIVATE_CACHE_ALL_CONTACTS) {
        KEL_LOG_INFO(Category(), "%s",
                     cacheId == TALVO_CLIENT_PRIVATE_CACHE_MY_CONTACTS ? "Cache for my contacts do not exist"
                                                                       : "Cache for my rooms do not exist");
    }
    // The reset has set OtherActivity to none, so RouteAnswer would no longer pass any page to a
    // shadow left behind.
    SetShadow(logic, cacheId, nullptr);
    AnswerClear(logic, TALVO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_CLEAR, cacheId, kResultSuccess);
}

// Stop of one cache; true when no main window and no list remain.
bool Stop(AppLogic_ *logic, KelUint32 cacheId) {
    // An id beyond the identifier list matches neither branch: nothing is released, yet the stop
    // is answered with success and the check for remaining caches still runs.
    if (cacheId < kWindows) {
        KEL_LOG_INFO(Category(), "%s", kStopLogs[cacheId]);
        SetMain(logic, cacheId, nullptr);
        SetShadow(logic, cacheId, nullptr);
    } else if (cacheId == kIdList) {
        KEL_LOG_INFO(Category(), "%s", "Received cache stop event for my contacts entity id");
        SetIds(logic, nullptr);
    }
    AnswerClear(logic, TALVO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_STOP, cacheId, kResultSuccess);
    // Shadows are not counted, as each is dropped together with its main window. When this ends
    // with true, HandleRequest marks the thread as terminated.
    for (PortalDataCache_ *w : handles.main) {
        if (w != nullptr) {
            return false;
        }
    }
    return handles.ids == nullptr;
}

// ---- portal answers ----

void AnswerFailedActivity(AppLogic_ *logic, PortalDataCache_ *w, KelUint32 cacheId) {
    {
        std::lock_guard<std::recursive_mutex> lock(w->mutex);
        // Cleared before anything is sent, so this activity cannot be answered a second time.
        w->AppResp = false;
        // For a shift NumEntries is what has still to be asked for. With it at zero, ContinueFill
        // has nothing left to request.
        if (w->ActivityType == kActivityShiftForward || w->ActivityType == kActivityShiftBackward) {
            w->NumEntries = 0;
        }
    }
    switch (w->ActivityType) {
    case kActivityRefresh:
        AnswerWindow(logic, TALVO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_REFRESH, w->AppReqId, cacheId, kResultFailure, nullptr);
        break;
    case kActivityRangeRefresh:
        AnswerWindow(logic, TALVO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_RANGE_REFRESH, w->AppReqId, cacheId, kResultFailure,
                     nullptr);
        break;
    case kActivityShiftForward:
    case kActivityShiftBackward:
        AnswerWindow(logic, TALVO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_SHIFT, w->AppReqId, cacheId, kResultFailure, nullptr);
        break;
    default:
        // What remains is a first fill, for which the start request itself is still unanswered.
        AnswerStart(logic, w->AppReqId, kResultFailure, cacheId, nullptr);
        break;
    }
}

// A failed activity: what is owed is answered with failure, the window is
// marked failed; a main window answers fill complete, a shadow is dropped.
void FailActivity(AppLogic_ *logic, PortalDataCache_ *w, KelUint32 cacheId, bool shadow) {
    if (w->AppResp) {
        AnswerFailedActivity(logic, w, cacheId);
    }
    {
        // Marked before the event below goes out, so an application that reads the status on
        // receiving it already finds the failure. A failed first fill of a main window thus sends
        // two events, the start answer and then fill complete, both with failure.
        std::lock_guard<std::recursive_mutex> lock(w->mutex);
        w->SyncStatus = kSyncFailed;
    }
    if (!shadow) {
        AnswerWindow(logic, TALVO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_FILL_COMPLETE, w->AppReqId, cacheId, kResultFailure,
                     nullptr);
    } else {
        ShadowCompletion(logic, cacheId);
    }
}

// Writes one slot; the caller holds the window's mutex. portalIndex is passed separately from slot
// because the two differ once the ring has been shifted.
void PutEntry(PortalDataCache_ *w, KelUint32 slot, KelUint32 portalIndex, const TalvoClientAccountData_ &account,
              KelUint32 cacheId) {
    TalvoClientPrivatePortalDataCacheEntry_ &e = w->entries[slot];
    e.portalIndex = portalIndex;
    e.account = account;
    // The account is copied raw from the portal answer, and its strings may fill their fields
    // completely. They are ended here because the comparisons and logs read them as C strings, as
    // does the identifier lookup below.
    e.account.entityID[sizeof e.account.entityID - 1] = '\0';
    e.account.ownerID[sizeof e.account.ownerID - 1] = '\0';
    e.account.displayName[sizeof e.account.displayName - 1] = '\0';
    // Only the all contacts window carries this mark, which excludeMyContacts relies on. In the
    // other windows it is forced to false, whatever the portal sent.
    e.account.isInMyContacts = cacheId == TALVO_CLIENT_PRIVATE_CACHE_ALL_CONTACTS && IdListHas(e.account.entityID);
}

// Stores one page; false when the answer was refused (nothing changed).
bool StoreEntries(PortalDataCache_ *w, KelUint32 cacheId, const SearchAnswerHead &h,
                  const TalvoClientAccountData_ *entries, KelUint32 n) {
    std::lock_guard<std::recursive_mutex> lock(w->mutex);
    const KelUint32 s = h.start;
    switch (w->ActivityType) {
    case kActivityFill:
    case kActivityRefresh: {
        // In a fill or refresh the portal index is also the slot number, so a page that starts
        // beyond the last slot has no place. This also keeps kCapacity - s below from wrapping.
        if (s >= kCapacity) {
            KEL_LOG_ERROR(Category(), "%s", "Portal data cache index error can crash client. Ignoring message");
            return false;
        }
        // The count kept is the least of three: the entries in the page, what the total leaves
        // after s, and the free slots after s. With total = 120, s = 100 and n = 50, 20 are kept
        // if the window has room for them. A total at or below s gives zero instead of a wrapped
        // difference.
        KelUint32 k = h.total > s ? h.total - s : 0;
        k = n < k ? n : k;
        k = k < kCapacity - s ? k : kCapacity - s;
        if (cacheId == TALVO_CLIENT_PRIVATE_CACHE_MY_ROOMS) {
            // The user's own member entity first, the rooms after it.
            KelUint32 member = k;
            // member stays at k when the page has no entry of type 1, and the order is then left
            // alone. A page A, B, M, C with M of type 1 and s = 0 is stored as M, A, B, C in slots
            // 0 to 3, with portal indexes renumbered to match the slots.
            for (KelUint32 i = 0; i < k; ++i) {
                if (entries[i].EntityType == 1) {
                    member = i;
                    break;
                }
            }
            KelUint32 slot = s;
            if (member < k) {
                PutEntry(w, slot, slot, entries[member], cacheId);
                ++slot;
            }
            for (KelUint32 i = 0; i < k; ++i) {
                if (i != member) {
                    PutEntry(w, slot, slot, entries[i], cacheId);
                    ++slot;
                }
            }
        } else {
            for (KelUint32 i = 0; i < k; ++i) {
                PutEntry(w, s + i, s + i, entries[i], cacheId);
            }
        }
        // With nothing kept EIndex stays as it is; at s = 0 the subtraction would wrap to a huge
        // slot number.
        if (k != 0) {
            w->EIndex = s + k - 1;
        }
        // Counts everything up to the end of this page, not just the page, so pages are expected
        // one after another from index 0.
        w->CacheRec = s + k;
        w->PortalRec = h.total;
        return true;
    }
    case kActivityShiftForward: {
        KelUint32 slot = w->EIndex;
        for (KelUint32 i = 0; i < n; ++i) {
            slot = (slot + 1) % kCapacity;
            PutEntry(w, slot, s + i, entries[i], cacheId);
        }
        w->EIndex = slot;
        // The new entries have overwritten the oldest ones, so the window now begins right behind
        // its end. This assumes a full ring. If EIndex was the last slot and n = 2, the entries go
        // to slots 0 and 1, EIndex becomes 1 and SIndex 2.
        w->SIndex = (slot + 1) % kCapacity;
        return true;
    }
    case kActivityShiftBackward: {
        // Steps n slots back round the ring. kCapacity is added first so that the unsigned
        // difference cannot fall below zero. With SIndex = 0 and n = 10 the page begins ten slots
        // before the end of the array, and EIndex moves to the slot just before it.
        const KelUint32 firstSlot = (w->SIndex + kCapacity - n % kCapacity) % kCapacity;
        for (KelUint32 i = 0; i < n; ++i) {
            PutEntry(w, (firstSlot + i) % kCapacity, s + i, entries[i], cacheId);
        }
        w->SIndex = firstSlot;
        w->EIndex = (firstSlot + kCapacity - 1) % kCapacity;
        return true;
    }
    case kActivityRangeRefresh: {
        const KelUint32 first = w->entries[w->SIndex].portalIndex;
        // The order of the two tests matters: s - first is computed only when s is not below
        // first, so it cannot wrap. Entries are then overwritten where they are, and both ends of
        // the ring stay put.
        if (s < first || s - first >= kCapacity) {
            KEL_LOG_ERROR(Category(), "%s", "Portal data cache index error can crash client. Ignoring message");
            return false;
        }
        const KelUint32 slot = (w->SIndex + (s - first)) % kCapacity;
        for (KelUint32 i = 0; i < n; ++i) {
            PutEntry(w, (slot + i) % kCapacity, s + i, entries[i], cacheId);
        }
        return true;
    }
    default:
        return false;
    }
}

void StoreAnswer(AppLogic_ *logic, PortalDataCache_ *w, KelUint32 cacheId, bool shadow, const SearchAnswerHead &h,
                 const TalvoClientAccountData_ *entries) {
    // RequestPage raises PortalReqId for each request, so only the answer to the latest one
    // matches. Late pages of a replaced search end here without touching the window.
    if (h.requestId != w->PortalReqId) {
        KEL_LOG_WARNING(Category(), "Unexpected search response received for cacheId %u - request id missmatch",
                        static_cast<unsigned>(cacheId));
        return;
    }
    if (h.result != kPortalSuccess) {
        KEL_LOG_ERROR(Category(), "Search response received with result = %d for cacheID = %u",
                      static_cast<int>(h.result), static_cast<unsigned>(cacheId));
        FailActivity(logic, w, cacheId, shadow);
        return;
    }
    if (cacheId == TALVO_CLIENT_PRIVATE_CACHE_MY_ROOMS && w->ActivityType != kActivityFill &&
        w->ActivityType != kActivityRefresh) {
        // My rooms keep their own entity first, which a partial page cannot:
        // the activity ends with failure rather than waiting for ever.
        KEL_LOG_ERROR(Category(), "Function doesn't support parameter activityType = %u",
                      static_cast<unsigned>(w->ActivityType));
        FailActivity(logic, w, cacheId, shadow);
        return;
    }
    // Limits one page to the size of the ring; a longer one would run over slots it had just
    // written.
    const KelUint32 n = h.count > kCapacity ? kCapacity : h.count;
    // An empty page stores nothing but still goes on below, where it counts as the last page and
    // ends the activity. A search without hits therefore completes in the normal way.
    if (n == 0) {
        KEL_LOG_DEBUG(Category(), "%s", "Number of entries to be added is 0.");
    } else if (!StoreEntries(w, cacheId, h, entries, n)) {
        return;
    }
    DumpWindow(w, cacheId);
    // A page with fewer entries than the window can hold is taken as the portal's last.
    const bool full = n >= kCapacity;
    if (w->ActivityType == kActivityFill || w->ActivityType == kActivityRefresh) {
        bool startAnswered = false;
        // The start request is answered with the first page and not when the fill ends, so the
        // application can show entries early. The answer is sent without the window's mutex; only
        // the mark is cleared under it.
        if (w->ActivityType == kActivityFill && w->AppResp) {
            AnswerStart(logic, w->AppReqId, kResultSuccess, cacheId, w);
            std::lock_guard<std::recursive_mutex> lock(w->mutex);
            w->AppResp = false;
            startAnswered = true;
        }
        if (full && w->CacheRec != h.total && w->CacheRec != kCapacity) {
            if (w->ActivityType == kActivityFill && !startAnswered) {
                AnswerStart(logic, w->AppReqId, kResultSuccess, cacheId, w);
            }
            ContinueFill(logic, w, cacheId);
            return;
        }
        {
            std::lock_guard<std::recursive_mutex> lock(w->mutex);
            w->SyncStatus = kSyncComplete;
            // When the portal names a larger total for my contacts than it delivers, the delivered
            // count is taken as the total. With a total of 40 and 37 entries received, PortalRec
            // becomes 37, and readers do not look for three more.
            if (cacheId == TALVO_CLIENT_PRIVATE_CACHE_MY_CONTACTS && w->CacheRec != h.total &&
                w->CacheRec != kCapacity) {
                w->PortalRec = w->CacheRec;
            }
        }
        if (!shadow) {
            AnswerWindow(logic, TALVO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_FILL_COMPLETE, w->AppReqId, cacheId, kResultSuccess,
                         w);
        } else {
            ShadowCompletion(logic, cacheId);
        }
        return;
    }
    // Only shifts and range refreshes get here. ContinueFill has already taken the requested count
    // off NumEntries, so a rest above zero after a full page means that another page is due.
    if (full && w->NumEntries != 0) {
        ContinueFill(logic, w, cacheId);
        return;
    }
    {
        // The state is settled before ShadowCompletion runs. No event is sent from here for a main
        // window.
        std::lock_guard<std::recursive_mutex> lock(w->mutex);
        w->SyncStatus = kSyncComplete;
        w->AppResp = false;
        w->NumEntries = 0;
    }
    if (shadow) {
        ShadowCompletion(logic, cacheId);
    }
}

void DumpAnswer(KelUint32 answerType, const SearchAnswerHead &h) {
    if (!DumpsOn()) {
        return;
    }
    // Any type other than the three window answers gets the identifier list's label, unknown types
    // included, because the dump runs before the type is checked.
    const char *kind = answerType == 12   ? "PortalDataCache - All Contacts Soap Resp Dump"
                       : answerType == 16 ? "PortalDataCache - My Contacts Soap Resp Dump"
                       : answerType == 13 ? "PortalDataCache - My Rooms Soap Resp Dump"
                                          : "PortalDataCacheEnityId - Entity ID of My Contacts Soap Resp Dump";
    KEL_LOG_DEBUG(Category(), "%s Start", kind);
    KEL_LOG_DEBUG(Category(), "Total = %d, Start = %d, NumEntries = %d, result = %d", static_cast<int>(h.total),
                  static_cast<int>(h.start), static_cast<int>(h.count), static_cast<int>(h.result));
    KEL_LOG_DEBUG(Category(), "%s End", kind);
}

void RouteAnswer(AppLogic_ *logic, const void *data, KelUint32 length) {
    SearchAnswerHead h;
    // Too short even for the head: nothing in it can be matched to a request, so it is dropped and
    // no window is told.
    if (length < sizeof h) {
        KEL_LOG_WARNING(Category(), "%s", "Unexpected message from SOAP thread");
        return;
    }
    memcpy(&h, data, sizeof h);
    // Entries the answer says it holds but does not carry are not read.
    const KelUint32 carried = static_cast<KelUint32>((length - sizeof h) / sizeof(TalvoClientAccountData_));
    h.count = h.count > carried ? carried : h.count;
    const auto *entries = reinterpret_cast<const TalvoClientAccountData_ *>(static_cast<const KelUint8 *>(data) + sizeof h);
    DumpAnswer(h.answerType, h);
    KelUint32 cacheId = 0;
    switch (h.answerType) {
    case 12:
        cacheId = TALVO_CLIENT_PRIVATE_CACHE_ALL_CONTACTS;
        break;
    case 16:
        cacheId = TALVO_CLIENT_PRIVATE_CACHE_MY_CONTACTS;
        break;
    // My rooms are asked for with type 14 but answered with type 13; the other caches use the same
    // number both ways.
    case 13:
        cacheId = TALVO_CLIENT_PRIVATE_CACHE_MY_ROOMS;
        break;
    case 17:
        IdListAnswer(logic, &h, entries);
        return;
    default:
        KEL_LOG_WARNING(Category(), "%s", "Unexpected message from SOAP thread");
        return;
    }
    PortalDataCache_ *main = handles.main[cacheId];
    // An answer can still arrive after the cache was stopped. There is then nobody waiting for it.
    if (main == nullptr) {
        KEL_LOG_INFO(Category(), "%s",
                     cacheId == TALVO_CLIENT_PRIVATE_CACHE_ALL_CONTACTS
                         ? "Search response received after main cache is released"
                         : "My Contacts search response received after cache is released");
        return;
    }
    // While another activity is under way, its pages build up in the shadow, and the main window
    // keeps its old content for readers. The choice hangs on the main window's state, so an answer
    // is never offered to both.
    if (main->OtherActivity != kOtherNone) {
        PortalDataCache_ *shadow = handles.shadow[cacheId];
        if (shadow == nullptr) {
            KEL_LOG_INFO(Category(), "%s", "Search response received after shadow cache is released");
            return;
        }
        StoreAnswer(logic, shadow, cacheId, true, h, entries);
        return;
    }
    StoreAnswer(logic, main, cacheId, false, h, entries);
}

// Runs one request on the cache thread. The casts below rely on PortalDataCacheProcessEventImpl,
// which has checked the length for each type and copied exactly that many bytes.
void HandleRequest(ThreadInfo *info, const void *data, KelUint32 length) {
    AppLogic_ *logic = info->logic;
    const KelUint32 type = length >= 4 ? Word(data, 0) : 0;
    switch (type) {
    case TALVO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_START:
        Start(logic, static_cast<const TalvoClientPrivatePortalDataCacheStart_ *>(data));
        break;
    case TALVO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_RETRIEVE:
        Retrieve(logic, static_cast<const TalvoClientPrivatePortalDataCacheRetrieve_ *>(data));
        break;
    case TALVO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_REFRESH:
        HandleRefresh(logic, static_cast<const TalvoClientPrivatePortalDataCacheRefresh_ *>(data));
        break;
    case TALVO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_RANGE_REFRESH:
        HandleRangeRefresh(logic, static_cast<const TalvoClientPrivatePortalDataCacheRangeRefresh_ *>(data));
        break;
    case TALVO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_CLEAR:
        Clear(logic, Word(data, 4));
        break;
    case TALVO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_STOP:
        // The mutex is taken only around the flag. Stop takes it itself while releasing the
        // windows, and it cannot be locked twice by one thread.
        if (Stop(logic, Word(data, 4))) {
            std::lock_guard<std::mutex> lock(logic->portalCacheMutex);
            info->terminated = true;
        }
        break;
    case TALVO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_SHIFT:
        HandleShift(logic, static_cast<const TalvoClientPrivatePortalDataCacheShift_ *>(data));
        break;
    case TALVO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_MANAGE:
        IdListManage(logic, static_cast<const TalvoClientPrivatePortalDataCacheManage_ *>(data));
        break;
    case TALVO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_PAUSE:
    case TALVO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_RESUME:
        HandlePause(logic, static_cast<const TalvoClientPrivatePortalDataCachePause_ *>(data),
                    type == TALVO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_PAUSE);
        break;
    default:
        KEL_LOG_WARNING(Category(), "%s", "Unexpected message from application");
        break;
    }
}

// The cache thread's life: the start request that created it, then the queue until that is
// stopped. Ending its work and leaving the loop are two steps: once terminated it asks to be
// released but keeps popping, so that requests already queued get their answer.
KelInt32 ThreadEntry(KelThread *, void *data) {
    auto *info = static_cast<ThreadInfo *>(data);
    AppLogic_ *logic = info->logic;
    // Set before the first request, because handling that already sends a portal request whose
    // answer could be pushed from this same thread.
    onCacheThread = true;
    // Handled directly and not through the queue, so requests pushed in the meantime find the
    // cache already started.
    HandleRequest(info, info->start, info->startLength);
    KelAllocatorDeallocate(info->allocator, info->start, info->startLength);
    // Tells PortalDataCacheThreadStopImpl that the bytes are already freed.
    info->start = nullptr;
    bool releaseAsked = false;
    for (;;) {
        bool terminated = false;
        {
            std::lock_guard<std::mutex> lock(logic->portalCacheMutex);
            terminated = info->terminated;
        }
        // The thread cannot join itself, so it asks the logic to have it released, and does so
        // once. The generation names this thread, in case a newer one runs by the time the event
        // is handled.
        if (terminated && !releaseAsked) {
            releaseAsked = true;
            if (!AppLogicSendEventPortalDataCacheThreadDestruct(logic, info->generation)) {
                KEL_LOG_ERROR(Category(), "%s", "AppLogicSendEventPortalDataCacheThreadDestruct() returned error!");
            }
        }
        void *popped = nullptr;
        // Waits for the next item. Stopping the queue is what ends the wait at shutdown.
        const KelQueuePopStatus status = KelQueuePop(&info->queue, &popped);
        auto *item = static_cast<QueueItem *>(popped);
        if (status == KEL_QUEUE_POP_STOPPED || status == KEL_QUEUE_POP_STOPPED_AND_EMPTY) {
            // A stopped queue may still hand out an item with this status. Its request is answered
            // before the loop ends; what stays behind is drained after the join.
            DiscardItem(logic, info->allocator, item);
            break;
        }
        if (status != KEL_QUEUE_POP_OK) {
            KEL_LOG_ERROR(Category(), "KelQueuePop() returned unknown status of %u!", static_cast<unsigned>(status));
            break;
        }
        if (!terminated) {
            if (item->kind == kItemRequest) {
                HandleRequest(info, item->data, item->length);
            } else {
                RouteAnswer(logic, item->data, item->length);
            }
        } else if (item->kind == kItemRequest) {
            // Every request is answered, also those that came after the
            // last cache stopped.
            AnswerWithoutThread(logic, item->data);
        }
        // Handlers work on the item's own bytes, so these may be freed only after the handler has
        // returned.
        ReleaseItem(info->allocator, item);
    }
    return 0;
}

// Makes the thread with the start request it handles first; false (all
// undone, logged) when it cannot.
bool StartThread(AppLogic_ *logic, const void *request, KelUint32 length) {
    auto *info = static_cast<ThreadInfo *>(KelAllocatorAllocate(logic->allocator, sizeof(ThreadInfo)));
    if (info == nullptr) {
        KEL_LOG_ERROR(Category(), "%s", "KelAllocatorAllocate() returned error!");
        return false;
    }
    // Makes terminated false and the pointers null before the thread can look at them.
    memset(static_cast<void *>(info), 0, sizeof *info);
    info->allocator = logic->allocator;
    info->logic = logic;
    info->start = KelAllocatorAllocate(logic->allocator, length);
    if (info->start == nullptr) {
        KEL_LOG_ERROR(Category(), "%s", "KelAllocatorAllocate() returned error!");
        KelAllocatorDeallocate(logic->allocator, info, sizeof *info);
        return false;
    }
    memcpy(info->start, request, length);
    info->startLength = length;
    // Halfway between the lowest and highest thread priority.
    const KelInt32 priority = (KelThreadGetPriorityMin() + KelThreadGetPriorityMax()) / 2;
    if (KelThreadConstruct(&info->thread, "TalvoClientPortalCacheThread", priority, 0, ThreadEntry, info) == nullptr) {
        KEL_LOG_ERROR(Category(), "%s", "KelThreadConstruct() returned error!");
        KelAllocatorDeallocate(logic->allocator, info->start, length);
        KelAllocatorDeallocate(logic->allocator, info, sizeof *info);
        return false;
    }
    // Each failure from here on undoes the earlier steps in reverse: the queue, then the thread
    // object, then the copied request, then the record.
    if (KelQueueConstruct(&info->queue, kQueueCapacity, logic->allocator) == nullptr) {
        KEL_LOG_ERROR(Category(), "%s", "KelQueueConstruct() returned error");
        KelThreadDestruct(&info->thread);
        KelAllocatorDeallocate(logic->allocator, info->start, length);
        KelAllocatorDeallocate(logic->allocator, info, sizeof *info);
        return false;
    }
    // Publishing and starting happen under one lock. Other threads see either no cache or a
    // started one, and the new thread's first use of the mutex waits until this function is done.
    std::lock_guard<std::mutex> lock(logic->portalCacheMutex);
    // Raised before use, so a counter beginning at zero gives the first thread 1. Zero is kept for
    // a stop that means whichever thread is running.
    info->generation = ++logic->portalCacheGeneration;
    logic->portalCacheThread = info;
    if (!KelThreadStart(&info->thread)) {
        KEL_LOG_ERROR(Category(), "%s", "KelThreadStart() returned error!");
        // Taken back under the same lock, so no other thread can have seen the record that is
        // freed below.
        logic->portalCacheThread = nullptr;
        KelQueueDestruct(&info->queue);
        KelThreadDestruct(&info->thread);
        KelAllocatorDeallocate(logic->allocator, info->start, length);
        KelAllocatorDeallocate(logic->allocator, info, sizeof *info);
        return false;
    }
    return true;
}

}  // namespace

// Gives direct access to the handles for use on the cache thread. Replacing one must go through
// SetMain, SetShadow or SetIds, which release the old object and keep readers out meanwhile.
Handles &TheHandles() { return handles; }

// Empties a window in place. Readers that hold a pointer to it simply find no entries.
void WindowReset(PortalDataCache_ *w) {
    std::lock_guard<std::recursive_mutex> lock(w->mutex);
    // The one field that outlives a reset. Were it to start again from zero, a late answer to an
    // old search could carry the same number as a new request and be stored as its page.
    const KelUint32 portalReqId = w->PortalReqId;
    w->Max = kCapacity;
    w->CacheRec = w->PortalRec = w->SIndex = w->EIndex = 0;
    w->SyncStatus = kSyncNotStarted;
    w->OtherActivity = kOtherNone;
    w->AppResp = false;
    w->AppReqId = 0;
    w->ActivityType = kActivityFill;
    w->NumEntries = w->RangeNext = 0;
    memset(w->SearchString, 0, sizeof w->SearchString);
    memset(static_cast<void *>(w->entries), 0, sizeof w->entries);
    w->PortalReqId = portalReqId;
}

namespace {

// Sets a handle under the cache mutex and releases what it held.
template <class T>
void Replace(AppLogic_ *logic, T **handle, T *object) {
    // The cache mutex must not be held by the caller, as it is taken here. The old object is
    // released outside it, so readers of other windows are not held up.
    T *old = nullptr;
    {
        std::lock_guard<std::mutex> lock(logic->portalCacheMutex);
        old = *handle;
        *handle = object;
    }
    // Setting the same object again must not release it, as the handle still points to it.
    if (old != nullptr && old != object) {
        // No reader can reach it now (they look it up under the cache
        // mutex); one that is inside finishes first.
        old->mutex.lock();
        old->mutex.unlock();
        Release(old);
    }
}

}  // namespace

// The handle takes over the window and releases the previous one; null only releases. cacheId must
// be below kWindows, which is not checked here.
void SetMain(AppLogic_ *logic, KelUint32 cacheId, PortalDataCache_ *window) {
    Replace(logic, &handles.main[cacheId], window);
}

void SetShadow(AppLogic_ *logic, KelUint32 cacheId, PortalDataCache_ *window) {
    Replace(logic, &handles.shadow[cacheId], window);
}

void SetIds(AppLogic_ *logic, PortalDataCacheEntityId_ *list) { Replace(logic, &handles.ids, list); }

// Reads the counts and the two ends of the ring. Without a window everything is zero. An empty
// window gives 0 for both firstIndex and lastIndex, just like one holding the single entry 0, so
// cachedCount has to be looked at first. Off the cache thread the caller must hold the window's
// mutex.
TalvoClientPrivatePortalDataCacheFigures_ Figures(const PortalDataCache_ *w) {
    TalvoClientPrivatePortalDataCacheFigures_ f{};
    if (w != nullptr) {
        f.capacity = w->Max;
        f.portalTotal = w->PortalRec;
        f.cachedCount = w->CacheRec;
        f.firstIndex = w->entries[w->SIndex].portalIndex;
        f.lastIndex = w->entries[w->EIndex].portalIndex;
    }
    return f;
}

// Figures are filled in only on success, so failing callers may pass a null window, and the
// application gets zeroes.
void AnswerStart(AppLogic_ *logic, KelUint32 appReqId, KelUint32 result, KelUint32 cacheId, const PortalDataCache_ *w) {
    TalvoClientPrivateOutEventPortalDataCacheStart_ a{TALVO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_START, appReqId, result,
                                                      cacheId, {}};
    if (result == kResultSuccess) {
        a.figures = Figures(w);
    }
    Send(logic, &a, sizeof a);
}

// One record shape for refresh, range refresh, shift and fill complete; type says which it is. As
// with a start, a failure carries no figures.
void AnswerWindow(AppLogic_ *logic, KelUint32 type, KelUint32 appReqId, KelUint32 cacheId, KelUint32 result,
                  const PortalDataCache_ *w) {
    TalvoClientPrivateOutEventPortalDataCacheWindow_ a{type, appReqId, cacheId, result, {}};
    if (result == kResultSuccess) {
        a.figures = Figures(w);
    }
    Send(logic, &a, sizeof a);
}

// The cache id and result stand before the request identifier here, unlike in the window answer.
void AnswerPause(AppLogic_ *logic, KelUint32 type, KelUint32 cacheId, KelUint32 result, KelUint32 appReqId) {
    const TalvoClientPrivateOutEventPortalDataCachePause_ a{type, cacheId, result, appReqId};
    Send(logic, &a, sizeof a);
}

// The toggle is inverted: it begins as false, which means that dumps are on until
// PortalDataCacheSetDebugImpl is first called.
bool DumpsOn() { return !debugToggle.load(); }

const char *CacheName(KelUint32 cacheId) {
    static const char *const kNames[] = {"all contacts", "my contacts", "my rooms"};
    return cacheId < kWindows ? kNames[cacheId] : "unknown";
}

void DumpWindow(const PortalDataCache_ *w, KelUint32 cacheId) {
    if (!DumpsOn()) {
        return;
    }
    const KelInt cat = Category();
    KEL_LOG_DEBUG(cat, "%s", "PortalDataCache - Cache Dump Start");
    KEL_LOG_DEBUG(cat, "Cache ID = %d, Max = %d, CacheRec = %d, PortalRec = %d, AppReqId = %d", static_cast<int>(cacheId),
                  static_cast<int>(w->Max), static_cast<int>(w->CacheRec), static_cast<int>(w->PortalRec),
                  static_cast<int>(w->AppReqId));
    KEL_LOG_DEBUG(cat, "S-Index = %d, E-index = %d, SyncStatus = %d, AppResp = %d, Other Activity = %d",
                  static_cast<int>(w->SIndex), static_cast<int>(w->EIndex), static_cast<int>(w->SyncStatus),
                  static_cast<int>(w->AppResp), static_cast<int>(w->OtherActivity));
    KEL_LOG_DEBUG(cat, "PortalReqId= %d, ActivityType = %d, NumEntries = %d, SearchString = %s",
                  static_cast<int>(w->PortalReqId), static_cast<int>(w->ActivityType), static_cast<int>(w->NumEntries),
                  w->SearchString);
    // Walks the slots from 0 and not from SIndex, so after a shift the lines are not in portal
    // order. The logged index shows where each entry belongs.
    for (KelUint32 i = 0; i < w->CacheRec && i < kCapacity; ++i) {
        KEL_LOG_DEBUG(cat, "Rec Index = %d, Entity = %s, Name = %s", static_cast<int>(w->entries[i].portalIndex),
                      w->entries[i].account.entityID, w->entries[i].account.displayName);
    }
    KEL_LOG_DEBUG(cat, "%s", "PortalDataCache - Cache Dump End");
}

// Builds the binary search request and sends it off; it does not wait. The answer returns later
// through PortalDataCacheEventCallBackImpl and the queue. The caller supplies the request counter,
// so a main window and its shadow number their requests separately.
void RequestPage(AppLogic_ *logic, KelUint32 cacheId, KelUint32 *portalReqId, KelUint32 start, KelUint32 count,
                 const char *text) {
    // Raised before sending, which makes any answer still on its way for this counter out of date.
    ++*portalReqId;
    // A count of zero stands for a whole window, as does one that is too large.
    count = count == 0 || count > kCapacity ? kCapacity : count;
    // 12, 16, 17: type, id, start, count, 0, 0, text[128]; 14 (my rooms):
    // type, id, paged byte, start, count, 0, 0, text[128].
    KelUint8 record[156] = {};
    KelUint32 length = 152;
    // at is where the start index lies. From 8 the text begins at 24 and ends at 152; for my rooms
    // the additional flag moves everything by four bytes, so the text begins at 28 and ends at
    // 156. The two words between count and text stay zero.
    KelSizeT at = 8;
    KelUint32 type = 0;
    switch (cacheId) {
    case TALVO_CLIENT_PRIVATE_CACHE_ALL_CONTACTS:
        type = 12;
        break;
    case TALVO_CLIENT_PRIVATE_CACHE_MY_CONTACTS:
        type = 16;
        break;
    case TALVO_CLIENT_PRIVATE_CACHE_MY_ROOMS:
        type = 14;
        record[8] = 1;
        at = 12;
        length = 156;
        break;
    // Whatever is not one of the three windows is sent as the identifier list's request.
    default:
        type = 17;
        break;
    }
    memcpy(record, &type, 4);
    memcpy(record + 4, portalReqId, 4);
    memcpy(record + at, &start, 4);
    memcpy(record + at + 4, &count, 4);
    // A null text becomes an empty one, which the log below describes as a search for all entries.
    KelStrLCpy(reinterpret_cast<char *>(record + at + 16), text != nullptr ? text : "", 128);
    if (DumpsOn()) {
        KEL_LOG_DEBUG(Category(), "%s", "PortalDataCache - Soap Request Dump Start");
        if (text != nullptr && text[0] != '\0') {
            KEL_LOG_DEBUG(Category(), "Cache ID = %d, Start = %d, NumEntries = %d, SearchString = %s",
                          static_cast<int>(cacheId), static_cast<int>(start), static_cast<int>(count), text);
        } else {
            KEL_LOG_DEBUG(Category(), "Search all entries for Cache ID = %d, Start = %d, NumEntries = %d",
                          static_cast<int>(cacheId), static_cast<int>(start), static_cast<int>(count));
        }
        KEL_LOG_DEBUG(Category(), "%s", "PortalDataCache - Soap Request Dump End");
    }
    // The hook stands in for the portal. It gets a pointer to a local buffer, so it must copy the
    // record if it needs it after returning.
    if (PortalDataCacheRequestHook hook = requestHook.load(); hook != nullptr) {
        hook(logic, record, length, requestHookData.load());
        return;
    }
    // The call gets the callback through which the answer is queued for this thread.
    TalvoClientSoapInterfaceMakeSoapRequest(logic, record, length, AppLogicGetPortalAddress(logic), AppLogicGetUserID(logic),
                                            AppLogicGetPortalAccessKey(logic), PortalDataCacheEventCallBack);
}

// Works out the next page from the window's state and requests it, or does nothing when the
// activity is paused, finished or failed. The page is chosen and booked under the window's mutex,
// and the request is sent after it has been released.
void ContinueFill(AppLogic_ *logic, PortalDataCache_ *w, KelUint32 cacheId) {
    KelUint32 start = 0;
    KelUint32 c = kCapacity;
    {
        std::lock_guard<std::recursive_mutex> lock(w->mutex);
        // This is where a requested pause becomes a real one: between two pages, when no answer is
        // outstanding. A later start finds the paused state and calls this function again.
        if (w->SyncStatus == kSyncPauseRequested) {
            w->SyncStatus = kSyncPaused;
            KEL_LOG_INFO(Category(), "Data sync for cache %u is paused.", static_cast<unsigned>(cacheId));
            return;
        }
        if (w->SyncStatus != kSyncFilling && w->SyncStatus != kSyncShadowFilling) {
            KEL_LOG_INFO(Category(), "%s", "Portal Data Sync is complete or failed. Not need to continue");
            return;
        }
        if (w->ActivityType == kActivityFill || w->ActivityType == kActivityRefresh) {
            if (w->CacheRec == w->PortalRec || w->CacheRec >= kCapacity) {
                return;
            }
            // An empty window also has EIndex 0, so adding one would skip the first entry. With
            // entries in slots 0 to 99 the next page starts at 100.
            start = w->CacheRec == 0 ? 0 : w->EIndex + 1;
        } else {
            if (w->NumEntries == 0) {
                return;
            }
            c = w->NumEntries < kCapacity ? w->NumEntries : kCapacity;
            if (w->ActivityType == kActivityShiftForward) {
                // The page follows the last entry held: if that has portal index 199, the request
                // starts at 200.
                start = w->entries[w->EIndex].portalIndex + 1;
            } else if (w->ActivityType == kActivityRangeRefresh) {
                // A range refresh overwrites entries in place, so the ends of the ring do not show
                // how far it has come; RangeNext does.
                start = w->RangeNext;
                w->RangeNext += c;
            } else {
                const KelUint32 first = w->entries[w->SIndex].portalIndex;
                // Going backward, the page must end just before the first entry held. With first =
                // 80 and c = 50 it covers 30 to 79. With first = 30 only 30 entries lie before it,
                // so c is cut to 30 and start stays 0; the unsigned difference would otherwise
                // wrap.
                if (first < c) {
                    c = first;
                } else {
                    start = first - c;
                }
            }
            // Booked when the page is requested and not when it arrives. An activity of kCapacity
            // + 10 entries asks for a full page, leaving 10, and StoreAnswer sees from this rest
            // that one more page is due.
            w->NumEntries -= c;
        }
    }
    RequestPage(logic, cacheId, &w->PortalReqId, start, c, w->SearchString);
}


// Takes requests on the caller's thread, checks them and hands a copy to the cache thread, so the
// caller may reuse its buffer on return. A start creates the thread when there is none; any other
// request without a thread is answered from here.
void PortalDataCacheProcessEventImpl(AppLogic_ *logic, const void *request, KelUint32 length) {
    if (logic == nullptr || request == nullptr || length < 4) {
        KEL_LOG_DEBUG(Category(), "%s", "Invalid paramter");
        return;
    }
    const KelUint32 type = Word(request, 0);
    const KelUint32 needed = RequestLength(type);
    if (needed == 0) {
        KEL_LOG_WARNING(Category(), "Unknown request type = %d", static_cast<int>(type));
        return;
    }
    // Refused without an answer: the identifiers that an answer would have to repeat may lie
    // beyond the end of the record.
    if (length < needed) {
        KEL_LOG_WARNING(Category(), "Portal data cache request %u of %u bytes is refused: it needs %u",
                        static_cast<unsigned>(type), static_cast<unsigned>(length), static_cast<unsigned>(needed));
        return;
    }
    if (type == TALVO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_START) {
        const KelUint32 cacheId = Word(request, 8);
        // Checked before a thread is made, so that an invalid id does not leave one running with
        // no cache to stop.
        if (cacheId > kIdList) {
            KEL_LOG_ERROR(Category(), "Unknown chache id = %d", static_cast<int>(cacheId));
            AnswerUnqueued(logic, request);
            return;
        }
        bool exists = false;
        bool terminated = false;
        {
            std::lock_guard<std::mutex> lock(logic->portalCacheMutex);
            auto *info = static_cast<ThreadInfo *>(logic->portalCacheThread);
            exists = info != nullptr;
            terminated = exists && info->terminated;
        }
        // A thread that has ended its work (its release still queued) is
        // released now, so the new start is not lost on it.
        if (terminated) {
            PortalDataCacheThreadStop(logic);
            exists = false;
        }
        if (!exists) {
            // The new thread takes this request as its first work, so it must not be queued as
            // well.
            if (!StartThread(logic, request, needed)) {
                AnswerUnqueued(logic, request);
            }
            return;
        }
    }
    bool noThread = false;
    // Only the bytes this type needs are copied; a longer record loses its tail.
    if (!PushWithRetries(logic, kItemRequest, request, needed, &noThread)) {
        if (noThread) {
            AnswerWithoutThread(logic, request);
            return;
        }
        AnswerUnqueued(logic, request);
    }
}

void PortalDataCacheSendRequestImpl(AppLogic_ *logic, KelUint32 requestType, KelUint32 cacheId) {
    if (logic == nullptr) {
        KEL_LOG_DEBUG(Category(), "%s", "Invalid paramter");
        return;
    }
    if (requestType == TALVO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_START) {
        // Of the caches, only the identifier list can be started this way, because the windows
        // need a search text and a request identifier that this call does not take.
        if (cacheId != kIdList) {
            KEL_LOG_INFO(Category(), "Unexpected cache id = %u", static_cast<unsigned>(cacheId));
            return;
        }
        TalvoClientPrivatePortalDataCacheStart_ r{};
        r.requestType = TALVO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_START;
        r.cacheId = kIdList;
        PortalDataCacheProcessEvent(logic, &r, sizeof r);
        return;
    }
    if (requestType == TALVO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_STOP) {
        if (cacheId > kIdList) {
            KEL_LOG_INFO(Category(), "Invalid cache id = %u", static_cast<unsigned>(cacheId));
            return;
        }
        {
            // With no thread the stop is dropped here. Passed on, it would send the application a
            // success event for a cache that was not running. The lock ends before the request is
            // passed on, since that takes the same mutex.
            std::lock_guard<std::mutex> lock(logic->portalCacheMutex);
            if (logic->portalCacheThread == nullptr) {
                return;
            }
        }
        const TalvoClientPrivatePortalDataCacheClear_ r{TALVO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_STOP, cacheId};
        PortalDataCacheProcessEvent(logic, &r, sizeof r);
        return;
    }
    KEL_LOG_INFO(Category(), "Request %u is not handled", static_cast<unsigned>(requestType));
}

void PortalDataCacheManageCacheRequestImpl(AppLogic_ *logic, KelUint32 action, KelUint32 cacheId, const char *entityId) {
    if (logic == nullptr || entityId == nullptr) {
        KEL_LOG_DEBUG(Category(), "%s", "Invalid paramter");
        return;
    }
    {
        // Without a thread there is no identifier list to change, and passing the request on would
        // log an error for a normal situation.
        std::lock_guard<std::mutex> lock(logic->portalCacheMutex);
        if (logic->portalCacheThread == nullptr) {
            return;
        }
    }
    if (cacheId != kIdList) {
        KEL_LOG_INFO(Category(), "Cache id = %u is invalid for this request.", static_cast<unsigned>(cacheId));
        return;
    }
    if (action != TALVO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_ADD && action != TALVO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_DELETE) {
        KEL_LOG_INFO(Category(), "Action type %u is not handled", static_cast<unsigned>(action));
        return;
    }
    TalvoClientPrivatePortalDataCacheManage_ r{};
    r.requestType = TALVO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_MANAGE;
    r.cacheId = cacheId;
    r.action = action;
    KelStrLCpy(r.entityId, entityId, sizeof r.entityId);
    PortalDataCacheProcessEvent(logic, &r, sizeof r);
}

// The direct retrieve: it reads the window on the caller's thread and fills the caller's record,
// without queue or event. Missing data is not an error here: a window that does not exist gives
// success, idle and no entries.
void PortalDataCacheRetrieveUserDataImpl(AppLogic_ *logic, TalvoClientPrivateRetrievePortalDataCache_ *r) {
    if (logic == nullptr || r == nullptr) {
        KEL_LOG_DEBUG(Category(), "%s", "Invalid paramter");
        return;
    }
    r->result = kResultSuccess;
    r->status = TALVO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_STATUS_IDLE;
    r->capacity = r->portalTotal = r->cachedCount = 0;
    // numEntries is both the count asked for and the count returned. It is saved and set to zero
    // first, so the early returns below report no entries.
    const KelUint32 asked = r->numEntries;
    r->numEntries = 0;
    if (r->cacheId >= kWindows) {
        KEL_LOG_ERROR(Category(), "Retrieve is not valid for cache id = %u", static_cast<unsigned>(r->cacheId));
        return;
    }
    // The cache mutex keeps the window from being released or swapped while
    // it is read; the window's own mutex keeps the thread from writing it.
    std::lock_guard<std::mutex> handlesLock(logic->portalCacheMutex);
    PortalDataCache_ *w = handles.main[r->cacheId];
    if (w == nullptr) {
        return;
    }
    std::lock_guard<std::recursive_mutex> lock(w->mutex);
    r->status = StatusOf(w->SyncStatus);
    r->capacity = w->Max;
    r->portalTotal = w->PortalRec;
    r->cachedCount = w->CacheRec;
    // The record needs room for kTalvoClientPortalDataCacheRetrieveMax entries at most, as
    // ReadWindow cuts a larger count. startIndex may come back higher than it was asked for.
    r->numEntries = ReadWindow(logic, w, &r->startIndex, asked, r->excludeDisabled != 0, r->excludeMyContacts != 0,
                               r->excludeMyRooms != 0, r->entries);
}

void PortalDataCacheRetrieveCacheSummayImpl(AppLogic_ *logic, TalvoClientPrivateRetrievePortalDataCacheSummary_ *s) {
    if (s == nullptr) {
        return;
    }
    if (logic == nullptr) {
        s->result = kResultFailure;
        return;
    }
    // Unlike the direct retrieve, the summary reports an invalid cache id as failure.
    if (s->cacheId >= kWindows) {
        KEL_LOG_WARNING(Category(), "Invalid paramter cache id = %d", static_cast<int>(s->cacheId));
        s->result = kResultFailure;
        return;
    }
    std::lock_guard<std::mutex> handlesLock(logic->portalCacheMutex);
    PortalDataCache_ *w = handles.main[s->cacheId];
    s->result = kResultSuccess;
    if (w == nullptr) {
        KEL_LOG_DEBUG(Category(), "%s", "No data in cache");
        memset(s->searchString, 0, sizeof s->searchString);
        s->status = TALVO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_STATUS_IDLE;
        // The capacity is given even before a window exists; the other figures are zero.
        s->figures = TalvoClientPrivatePortalDataCacheFigures_{kCapacity, 0, 0, 0, 0};
        return;
    }
    std::lock_guard<std::recursive_mutex> lock(w->mutex);
    KelStrLCpy(s->searchString, w->SearchString, sizeof s->searchString);
    // The summary tells filling, complete and failed apart; anything else idle.
    switch (w->SyncStatus) {
    case kSyncFilling:
        s->status = TALVO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_STATUS_FILLING;
        break;
    case kSyncComplete:
        s->status = TALVO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_STATUS_COMPLETE;
        break;
    case kSyncFailed:
        s->status = TALVO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_STATUS_FAILED;
        break;
    // Pause states land here too, so this differs from StatusOf, where a requested pause counts as
    // filling and a paused window has its own status.
    default:
        s->status = TALVO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_STATUS_IDLE;
        break;
    }
    s->figures = Figures(w);
}

// Flips the setting, so the first call turns the dumps off and the second turns them on again.
void PortalDataCacheSetDebugImpl(void) { debugToggle = !debugToggle.load(); }

// Ends the thread and releases everything it worked on, in this order: stop the queue, join,
// unpublish the record, drain the queue, release the windows, free the record. It must not run on
// the cache thread, which it joins. With no thread running it still releases the windows and the
// identifier list.
void PortalDataCacheThreadStopImpl(AppLogic_ *logic, KelUint32 generation) {
    if (logic == nullptr) {
        return;
    }
    ThreadInfo *info = nullptr;
    {
        std::lock_guard<std::mutex> lock(logic->portalCacheMutex);
        info = static_cast<ThreadInfo *>(logic->portalCacheThread);
        // A release asked by a thread that is already gone (a newer one runs).
        if (info != nullptr && generation != 0 && info->generation != generation) {
            return;
        }
        if (info != nullptr) {
            // Wakes the thread if it is waiting for an item, and makes further pushes fail, so the
            // join below can end.
            KelQueueStop(&info->queue);
        }
    }
    if (info != nullptr) {
        // Joined without the cache mutex, which the thread takes.
        KelThreadJoin(&info->thread);
        // Out of reach before its queue goes: a portal answer arriving on a
        // request thread now finds no cache instead of a destroyed queue.
        {
            std::lock_guard<std::mutex> lock(logic->portalCacheMutex);
            if (logic->portalCacheThread == info) {
                logic->portalCacheThread = nullptr;
            }
        }
        void *item = nullptr;
        // Empties what the thread left behind. Requests among these items are still answered, so
        // no caller is left waiting, and the memory of each item is returned before the queue
        // goes.
        while (KelQueueTryPop(&info->queue, &item) == KEL_QUEUE_POP_STOPPED && item != nullptr) {
            DiscardItem(logic, info->allocator, static_cast<QueueItem *>(item));
            item = nullptr;
        }
        KelQueueDestruct(&info->queue);
        KelThreadDestruct(&info->thread);
    }
    // Released only after the join, because the cache thread uses these objects without a lock.
    for (KelUint32 c = 0; c < kWindows; ++c) {
        SetShadow(logic, c, nullptr);
        SetMain(logic, c, nullptr);
    }
    SetIds(logic, nullptr);
    if (info != nullptr) {
        if (info->start != nullptr) {
            KelAllocatorDeallocate(info->allocator, info->start, info->startLength);
        }
        KelAllocatorDeallocate(info->allocator, info, sizeof *info);
    }
}

// Receives portal answers on whatever thread delivers them and only copies them into the queue;
// the windows are left to the cache thread. When the queue is full, the delivering thread can be
// held here until there is room.
void PortalDataCacheEventCallBackImpl(AppLogic_ *logic, const void *answer, KelUint32 length) {
    if (logic == nullptr || answer == nullptr) {
        KEL_LOG_DEBUG(Category(), "%s", "Paramater error - not sending msg to Portal Data cache thread");
        return;
    }
    bool noThread = false;
    if (!PushWithRetries(logic, kItemAnswer, answer, length, &noThread)) {
        // Expected after a stop: the window that asked is gone, so this is logged for debugging
        // only.
        if (noThread) {
            KEL_LOG_DEBUG(Category(), "%s", "Portal Data cache thread terminated - msg ignored");
        } else {
            KEL_LOG_ERROR(Category(), "%s", "Failed to send SOAP response to Portal Data Cache thread");
        }
    }
}

// Stops the three windows and the identifier list one by one. The stop that removes the last
// existing cache also ends the thread. Stops for caches that do not exist release nothing.
void AppLogicDropAllPortalDataCacheImpl(AppLogic_ *logic) {
    for (KelUint32 c = 0; c <= kIdList; ++c) {
        PortalDataCacheSendRequest(logic, TALVO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_STOP, c);
    }
}

void PortalDataCacheSetRequestHook_Impl(PortalDataCacheRequestHook hook, void *data) {
    // Stored before the hook because RequestPage loads them in the opposite order: once it sees
    // the new hook, it also sees the data that belongs to it.
    requestHookData = data;
    requestHook = hook;
}

}  // namespace portal_cache

// The entry points, outside the cache's own names (unity batches share a scope).
void PortalDataCacheProcessEvent(AppLogic_ *logic, const void *request, KelUint32 length) {
    portal_cache::PortalDataCacheProcessEventImpl(logic, request, length);
}
void PortalDataCacheSendRequest(AppLogic_ *logic, KelUint32 requestType, KelUint32 cacheId) {
    portal_cache::PortalDataCacheSendRequestImpl(logic, requestType, cacheId);
}
void PortalDataCacheManageCacheRequest(AppLogic_ *logic, KelUint32 action, KelUint32 cacheId, const char *entityId) {
    portal_cache::PortalDataCacheManageCacheRequestImpl(logic, action, cacheId, entityId);
}
void PortalDataCacheRetrieveUserData(AppLogic_ *logic, TalvoClientPrivateRetrievePortalDataCache_ *r) {
    portal_cache::PortalDataCacheRetrieveUserDataImpl(logic, r);
}
void PortalDataCacheRetrieveCacheSummay(AppLogic_ *logic, TalvoClientPrivateRetrievePortalDataCacheSummary_ *s) {
    portal_cache::PortalDataCacheRetrieveCacheSummayImpl(logic, s);
}
void PortalDataCacheSetDebug(void) { portal_cache::PortalDataCacheSetDebugImpl(); }
void PortalDataCacheThreadStop(AppLogic_ *logic, KelUint32 generation) {
    portal_cache::PortalDataCacheThreadStopImpl(logic, generation);
}
// The unnamed argument is ignored; RouteAnswer takes the kind of answer from the head of the
// record itself.
void PortalDataCacheEventCallBack(AppLogic_ *logic, KelUint32, const void *answer, KelUint32 length) {
    portal_cache::PortalDataCacheEventCallBackImpl(logic, answer, length);
}
void AppLogicDropAllPortalDataCache(AppLogic_ *logic) { portal_cache::AppLogicDropAllPortalDataCacheImpl(logic); }
void PortalDataCacheSetRequestHook_(PortalDataCacheRequestHook hook, void *data) {
    portal_cache::PortalDataCacheSetRequestHook_Impl(hook, data);
}
