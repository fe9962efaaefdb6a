// The portal data cache's activities on a filled window (refresh, range
// refresh, shift: built in the shadow window and swapped in when complete),
// pause and resume of a fill, and the my-contacts identifier list.
// Everything here runs on the cache thread.
#include <string.h>

#include <algorithm>

#include "Kel/Os/KelLog.h"
#include "Kel/Utils/KelStdCLib.h"
#include "Products/Client/ClientLib/Logic/AppLogic.h"
#include "Products/Client/ClientLib/Logic/AppLogicSelfAccount.h"
#include "Products/Client/ClientLib/Logic/AppPortalDataCacheInternal.h"

namespace portal_cache {

namespace {

constexpr KelUint32 kShadowSuccess = TALVO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_SUCCESS;
constexpr KelUint32 kShadowFailure = TALVO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_FAILURE;
// Used only by HandleShift: for a window that is not full or still syncing, and for a backward
// shift with nothing to move to. All other refusals carry the failure result.
constexpr KelUint32 kShadowNotNow = TALVO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_NOT_NOW;

KelInt ShadowCategory() { return AppLogicCategory(); }

// The shadow window of cacheId for a new activity: the existing one (reused;
// *reused set) or a new one; null (logged) when none can be made.
PortalDataCache_ *ShadowFor(AppLogic_ *logic, PortalDataCache_ *main, KelUint32 cacheId, bool *reused) {
    Handles &h = TheHandles();
    // The main window says an activity runs but its shadow is gone, so no completion can clear the
    // mark. It is cleared here and the new activity starts as if the window were idle.
    if (main->OtherActivity != kOtherNone && h.shadow[cacheId] == nullptr) {
        KEL_LOG_WARNING(ShadowCategory(), "%s", "Cache activity is ongoing with no shadow cache");
        std::lock_guard<std::recursive_mutex> lock(main->mutex);
        main->OtherActivity = kOtherNone;
    }
    *reused = h.shadow[cacheId] != nullptr;
    // The reused shadow still holds the state of the activity it served. The caller must overwrite
    // it, with WindowReset for a refresh or CopyWindow for a range refresh or shift, before it
    // requests a page.
    if (*reused) {
        return h.shadow[cacheId];
    }
    PortalDataCache_ *shadow = Construct<PortalDataCache_>(logic->allocator);
    if (shadow == nullptr) {
        KEL_LOG_ERROR(ShadowCategory(), "%s", "PortalDataCacheConstruct() failed");
        return nullptr;
    }
    // The handle table owns the new shadow from here on. The caller must not release it; SetShadow
    // with null or the swap in ShadowCompletion ends its time as a shadow.
    SetShadow(logic, cacheId, shadow);
    return shadow;
}

// The shadow becomes a copy of the main window: every field but the mutex,
// the allocator and AppReqId; a reused shadow keeps its own PortalReqId, so
// the answers of the activity it abandons are not taken for the new one's.
void CopyWindow(PortalDataCache_ *shadow, const PortalDataCache_ *main, bool keepReqId) {
    std::lock_guard<std::recursive_mutex> lock(shadow->mutex);
    // Example: a reused shadow at 7 with a main window at 4 stays at 7, and RequestPage moves it
    // on from there. Taking the 4 would bring back numbers the shadow has already used. A new
    // shadow has no requests of its own and takes the main window's counter.
    const KelUint32 reqId = keepReqId ? shadow->PortalReqId : main->PortalReqId;
    shadow->Max = main->Max;
    shadow->CacheRec = main->CacheRec;
    shadow->PortalRec = main->PortalRec;
    shadow->SIndex = main->SIndex;
    shadow->EIndex = main->EIndex;
    shadow->SyncStatus = main->SyncStatus;
    // The running activity is recorded on the main window only. Copying the field could carry the
    // mark of an abandoned activity into the window that later becomes the main one.
    shadow->OtherActivity = kOtherNone;
    shadow->AppResp = main->AppResp;
    shadow->PortalReqId = reqId;
    shadow->ActivityType = main->ActivityType;
    shadow->NumEntries = main->NumEntries;
    shadow->RangeNext = main->RangeNext;
    memcpy(shadow->SearchString, main->SearchString, sizeof shadow->SearchString);
    // This is a byte copy of all slots, used or not, so the entry type must stay free of members
    // that own memory or need a copy constructor.
    memcpy(static_cast<void *>(shadow->entries), main->entries, sizeof shadow->entries);
}

// The mark on the main window does two jobs: it makes HandleRefresh, HandleRangeRefresh and
// HandlePause refuse conflicting requests, and it tells ShadowCompletion which kind of answer to
// send.
void SetOtherActivity(PortalDataCache_ *main, KelUint32 activity) {
    std::lock_guard<std::recursive_mutex> lock(main->mutex);
    main->OtherActivity = activity;
}

// Maps the mark on the main window to the answer type the application gets. Zero means that no
// known activity was marked, and ShadowCompletion then sends no answer.
KelUint32 AnswerTypeOf(KelUint32 otherActivity) {
    switch (otherActivity) {
    case kOtherRefresh:
        return TALVO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_REFRESH;
    case kOtherRangeRefresh:
        return TALVO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_RANGE_REFRESH;
    case kOtherShift:
        return TALVO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_SHIFT;
    default:
        return 0;
    }
}

// This and the three log tables below are indexed by cache id and hold one text for each of the
// caches 0 to 2. The handlers must reject ids from kWindows up before they index them.
const char *const kRefreshLogs[] = {"Received cache refresh event for all contacts",
                                    "Received cache refresh event for my contacts",
                                    "Received cache refresh event for my rooms"};
// These are format strings that take two unsigned arguments, the start index and the entry count.
// A changed text must keep both in that order.
const char *const kRangeLogs[] = {
    "Received cache range refresh event for all contacts. Start Index = %u & numEntries = %u",
    "Received cache range refresh event for my contacts. Start Index = %u & numEntries = %u",
    "Received cache range refresh event for my rooms. Start Index = %u & numEntries = %u"};
const char *const kPauseLogs[] = {"Received cache pause event for all contacts",
                                  "Received cache pause event for my contacts",
                                  "Received cache pause event for my rooms"};
const char *const kResumeLogs[] = {"Received cache resume event for all contacts",
                                   "Received cache resume event for my contacts",
                                   "Received cache resume event for my rooms"};

void DumpIds(const PortalDataCacheEntityId_ *list) {
    if (!DumpsOn()) {
        return;
    }
    KEL_LOG_DEBUG(ShadowCategory(), "%s", "PortalDataCacheEntityId - Cache Dump Start");
    KEL_LOG_DEBUG(ShadowCategory(), "Cache ID = %d, CacheRec = %d, PortalRec = %d, SyncStatus = %d",
                  static_cast<int>(kIdList), static_cast<int>(list->CacheRec), static_cast<int>(list->PortalRec),
                  static_cast<int>(list->SyncStatus));
    for (KelSizeT i = 0; i < list->ids.size(); ++i) {
        KEL_LOG_DEBUG(ShadowCategory(), "Rec Index = %d, Entity Id = %s", static_cast<int>(i), list->ids[i].c_str());
    }
    KEL_LOG_DEBUG(ShadowCategory(), "%s", "PortalDataCacheEntityId - Cache Dump End");
}

// Adds an id unless it is empty or already listed; std::find compares the text, not the pointer.
// CacheRec and PortalRec grow together, which keeps CacheRec equal to the size of ids and keeps a
// locally added id from making the list look incomplete.
void AddId(PortalDataCacheEntityId_ *list, const char *id) {
    if (id == nullptr || id[0] == '\0') {
        return;
    }
    std::lock_guard<std::recursive_mutex> lock(list->mutex);
    if (std::find(list->ids.begin(), list->ids.end(), id) != list->ids.end()) {
        return;
    }
    list->ids.emplace_back(id);
    ++list->CacheRec;
    ++list->PortalRec;
}

void AddOwnId(AppLogic_ *logic, PortalDataCacheEntityId_ *list) {
    // The buffer starts zeroed, so if no id is written into it, AddId sees an empty string and
    // adds nothing.
    char self[129] = {};
    AppLogicGetUserEntityId(logic, self, sizeof self);
    AddId(list, self);
}

}  // namespace

// Rebuilds the whole window from index 0 in an emptied shadow while the main window keeps its
// entries. It refuses when another refresh or range refresh runs, but takes over the shadow of a
// running shift. Success is not answered here but in ShadowCompletion, once the shadow has been
// swapped in.
void HandleRefresh(AppLogic_ *logic, const TalvoClientPrivatePortalDataCacheRefresh_ *r) {
    const KelUint32 c = r->cacheId;
    const KelUint32 type = TALVO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_REFRESH;
    if (c >= kWindows) {
        KEL_LOG_ERROR(ShadowCategory(), "Refresh event is not valid for cache id = %u", static_cast<unsigned>(c));
        AnswerWindow(logic, type, r->appRequestId, c, kShadowFailure, nullptr);
        return;
    }
    KEL_LOG_INFO(ShadowCategory(), "%s", kRefreshLogs[c]);
    PortalDataCache_ *main = TheHandles().main[c];
    // The comparison relies on the order of DataSyncStatus: only not started (0) and filling (1)
    // lie below complete (2). A failed window (3) passes, so a refresh can replace it.
    if (main == nullptr || main->SyncStatus < kSyncComplete) {
        KEL_LOG_WARNING(ShadowCategory(), "%s", "Refresh is not valid while the cache is empty or filling");
        AnswerWindow(logic, type, r->appRequestId, c, kShadowFailure, nullptr);
        return;
    }
    if (main->OtherActivity == kOtherRefresh || main->OtherActivity == kOtherRangeRefresh) {
        KEL_LOG_WARNING(ShadowCategory(), "%s", "Another refresh is ongoing - ignoring new request");
        AnswerWindow(logic, type, r->appRequestId, c, kShadowFailure, nullptr);
        return;
    }
    bool reused = false;
    PortalDataCache_ *shadow = ShadowFor(logic, main, c, &reused);
    if (shadow == nullptr) {
        AnswerWindow(logic, type, r->appRequestId, c, kShadowFailure, nullptr);
        return;
    }
    // A running shift is abandoned: its shadow starts over (its request
    // counter kept, so the shift's late answers are dropped).
    WindowReset(shadow);
    // The search text comes from the main window because WindowReset has just emptied the shadow's
    // own. It is stored in the shadow below, so that the refreshed window still knows its search
    // after the swap.
    char text[128];
    KelStrLCpy(text, main->SearchString, sizeof text);
    {
        std::lock_guard<std::recursive_mutex> lock(shadow->mutex);
        // Must come after WindowReset, which would put the activity type back to empty.
        shadow->ActivityType = kActivityRefresh;
    }
    RequestPage(logic, c, &shadow->PortalReqId, 0, kCapacity, text);
    {
        std::lock_guard<std::recursive_mutex> lock(shadow->mutex);
        shadow->AppResp = true;
        // A refresh fills an empty window and so takes the plain filling status. Range refresh and
        // shift, which change a copy of a filled window, use kSyncShadowFilling instead.
        shadow->SyncStatus = kSyncFilling;
        KelStrLCpy(shadow->SearchString, text, sizeof shadow->SearchString);
        shadow->AppReqId = r->appRequestId;
    }
    // The main window is marked only when the shadow is set up, so the refusals above leave it
    // free for the next request.
    SetOtherActivity(main, kOtherRefresh);
}

// Fetches part of the window again. The shadow starts as a copy of the main window, so entries
// outside the range are there without being requested. The range may run past the end of the
// window and is then cut, but it must start inside it.
void HandleRangeRefresh(AppLogic_ *logic, const TalvoClientPrivatePortalDataCacheRangeRefresh_ *r) {
    const KelUint32 c = r->cacheId;
    const KelUint32 type = TALVO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_RANGE_REFRESH;
    auto refuse = [&](const char *why) {
        KEL_LOG_WARNING(ShadowCategory(), "%s", why);
        AnswerWindow(logic, type, r->appRequestId, c, kShadowFailure, nullptr);
    };
    if (c >= kWindows) {
        KEL_LOG_ERROR(ShadowCategory(), "Range refresh event is not valid for cache id = %u", static_cast<unsigned>(c));
        AnswerWindow(logic, type, r->appRequestId, c, kShadowFailure, nullptr);
        return;
    }
    KEL_LOG_INFO(ShadowCategory(), kRangeLogs[c], static_cast<unsigned>(r->startIndex),
                 static_cast<unsigned>(r->numEntries));
    if (r->numEntries == 0) {
        refuse("Range refresh for zero number of entries is not valid");
        return;
    }
    PortalDataCache_ *main = TheHandles().main[c];
    if (main == nullptr) {
        refuse("Range refresh cache is not present");
        return;
    }
    const TalvoClientPrivatePortalDataCacheFigures_ f = Figures(main);
    // An empty window has no valid range and is refused first. The bound on startIndex also keeps
    // the unsigned subtraction that computes count from wrapping below zero.
    if (main->CacheRec == 0 || r->startIndex < f.firstIndex || r->startIndex > f.lastIndex) {
        KEL_LOG_WARNING(ShadowCategory(),
                        "Start index for range refresh is not valid. Cache startIndex = %u & refresh startIndex = %u",
                        static_cast<unsigned>(f.firstIndex), static_cast<unsigned>(r->startIndex));
        AnswerWindow(logic, type, r->appRequestId, c, kShadowFailure, nullptr);
        return;
    }
    if (main->SyncStatus < kSyncComplete) {
        refuse("Range refresh is not valid while the cache is filling");
        return;
    }
    if (main->OtherActivity == kOtherRefresh || main->OtherActivity == kOtherRangeRefresh) {
        refuse("Another refresh is ongoing - ignoring new request");
        return;
    }
    // The range is cut at the last cached entry. With a lastIndex of 63, a startIndex of 40 and
    // 100 entries asked for, count is min(100, 63 - 40 + 1) = 24.
    const KelUint32 count = std::min(r->numEntries, f.lastIndex - r->startIndex + 1);
    // One request asks for at most a window's worth of entries. What is left of count goes into
    // NumEntries below, and RangeNext holds the index where it continues. For 24 entries from 40,
    // first is 24, NumEntries 0 and RangeNext 64.
    const KelUint32 first = std::min(count, kCapacity);
    bool reused = false;
    PortalDataCache_ *shadow = ShadowFor(logic, main, c, &reused);
    if (shadow == nullptr) {
        AnswerWindow(logic, type, r->appRequestId, c, kShadowFailure, nullptr);
        return;
    }
    // The copy must precede the assignments below, since it also brings over the main window's
    // activity type, status and counters, which belong to its own fill and not to this activity.
    CopyWindow(shadow, main, reused);
    {
        std::lock_guard<std::recursive_mutex> lock(shadow->mutex);
        shadow->AppReqId = r->appRequestId;
        shadow->ActivityType = kActivityRangeRefresh;
    }
    RequestPage(logic, c, &shadow->PortalReqId, r->startIndex, first, shadow->SearchString);
    SetOtherActivity(main, kOtherRangeRefresh);
    std::lock_guard<std::recursive_mutex> lock(shadow->mutex);
    shadow->NumEntries = count - first;
    shadow->RangeNext = r->startIndex + first;
    shadow->AppResp = true;
    shadow->SyncStatus = kSyncShadowFilling;
}

// Moves a full window forward or backward over the portal's longer result. It checks that there is
// something to move to, copies the main window into the shadow and requests the page that adjoins
// the window on that side. Entries beyond the first page are left in NumEntries.
void HandleShift(AppLogic_ *logic, const TalvoClientPrivatePortalDataCacheShift_ *r) {
    const KelUint32 c = r->cacheId;
    const KelUint32 type = TALVO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_SHIFT;
    if (DumpsOn()) {
        KEL_LOG_DEBUG(ShadowCategory(), "%s", "PortalDataCache - Shift Dump Start");
        KEL_LOG_DEBUG(ShadowCategory(), "Cache ID = %d, Shift Type = %d, NumEntries = %d", static_cast<int>(c),
                      static_cast<int>(r->direction), static_cast<int>(r->numEntries));
        KEL_LOG_DEBUG(ShadowCategory(), "%s", "PortalDataCache - Shift Dump End");
    }
    auto refuse = [&](const char *why, KelUint32 result) {
        KEL_LOG_WARNING(ShadowCategory(), "%s", why);
        AnswerWindow(logic, type, r->appRequestId, c, result, nullptr);
    };
    if (c >= kWindows) {
        KEL_LOG_WARNING(ShadowCategory(), "Cache shift is invalid for cache id = %u.", static_cast<unsigned>(c));
        AnswerWindow(logic, type, r->appRequestId, c, kShadowFailure, nullptr);
        return;
    }
    PortalDataCache_ *main = TheHandles().main[c];
    if (main == nullptr) {
        refuse("Cache shift is invalid when cache is empty.", kShadowFailure);
        return;
    }
    // A shift makes sense only if all slots are taken and the portal has more records than the
    // window. With 32 slots and 32 portal records there is nowhere to go; with 33 a shift by one
    // is possible.
    if (main->CacheRec != main->Max || main->PortalRec <= main->CacheRec) {
        refuse("Cache shift is invalid when cache is not full.", kShadowNotNow);
        return;
    }
    if (main->SyncStatus < kSyncComplete) {
        refuse("Cache shift is invalid when cache sync is ongoing or sync never started.", kShadowNotNow);
        return;
    }
    // Only the value 1 means forward; all other values are handled as backward.
    const bool forward = r->direction == 1;
    const KelUint32 activity = forward ? kActivityShiftForward : kActivityShiftBackward;
    PortalDataCache_ *running = TheHandles().shadow[c];
    // A repeat in the same direction is dropped without an answer, and the shadow keeps the
    // AppReqId of the first request. A shift the other way does not match here and goes on to take
    // over the shadow.
    if (main->OtherActivity == kOtherShift && running != nullptr && running->ActivityType == activity) {
        KEL_LOG_WARNING(ShadowCategory(), "%s",
                        "Another cache shift is ongoing - Ignoring new request while waiting previous request to "
                        "complete");
        return;
    }
    const TalvoClientPrivatePortalDataCacheFigures_ f = Figures(main);
    KelUint32 n = 0;
    KelUint32 start = 0;
    if (!forward) {
        // No more entries can be fetched than lie before the window. With a firstIndex of 40 and
        // 50 asked for, n is 40. A window already at index 0, or a request for zero entries, is
        // refused below.
        n = std::min(r->numEntries, f.firstIndex);
        if (f.firstIndex == 0 || n == 0) {
            refuse("Cache shift is not possible", kShadowNotNow);
            return;
        }
    } else {
        // Counts the portal records behind the window. With 100 records and a lastIndex of 63, 100
        // - 1 - 63 = 36 remain, so a request for 50 becomes 36.
        const KelUint32 after = main->PortalRec - 1 - f.lastIndex;
        n = std::min(r->numEntries, after);
        if (n == 0) {
            refuse("Cache shift is not possible", kShadowFailure);
            return;
        }
    }
    const KelUint32 first = std::min(n, kCapacity);
    // The first page must touch the window so that the indexes stay without a gap. Forward from
    // lastIndex 63 it starts at 64. Backward from firstIndex 40 with n = 40, first is 32 and the
    // page starts at 8, leaving indexes 0 to 7 for later. The subtraction can't wrap, because
    // first is at most n and n at most firstIndex.
    start = forward ? f.lastIndex + 1 : f.firstIndex - first;
    bool reused = false;
    PortalDataCache_ *shadow = ShadowFor(logic, main, c, &reused);
    if (shadow == nullptr) {
        AnswerWindow(logic, type, r->appRequestId, c, kShadowFailure, nullptr);
        return;
    }
    // A shift the other way or a refresh that runs is abandoned unanswered.
    CopyWindow(shadow, main, reused);
    {
        std::lock_guard<std::recursive_mutex> lock(shadow->mutex);
        shadow->ActivityType = activity;
    }
    RequestPage(logic, c, &shadow->PortalReqId, start, first, shadow->SearchString);
    // This overwrites the mark of a refresh that was running, so the completion of the shadow is
    // answered as a shift.
    SetOtherActivity(main, kOtherShift);
    std::lock_guard<std::recursive_mutex> lock(shadow->mutex);
    shadow->NumEntries = n - first;
    shadow->AppResp = true;
    shadow->SyncStatus = kSyncShadowFilling;
    shadow->AppReqId = r->appRequestId;
}

// Ends a refresh, range refresh or shift. A completed shadow becomes the main window by exchanging
// the handles, without copying entries, and the old main window is released. If the shadow is not
// complete, it is dropped and the main window stays in place with its old entries.
void ShadowCompletion(AppLogic_ *logic, KelUint32 cacheId) {
    Handles &h = TheHandles();
    PortalDataCache_ *shadow = h.shadow[cacheId];
    PortalDataCache_ *main = h.main[cacheId];
    if (shadow == nullptr) {
        KEL_LOG_WARNING(ShadowCategory(), "%s", "Shadow cache is freed - can not swap cache");
        return;
    }
    if (main == nullptr) {
        KEL_LOG_WARNING(ShadowCategory(), "%s", "Main cache is freed - can not swap cache");
        SetShadow(logic, cacheId, nullptr);
        return;
    }
    if (shadow->SyncStatus != kSyncComplete) {
        KEL_LOG_WARNING(ShadowCategory(), "%s", "Failed to complete operation on shadow cache - can not swap cache");
        // SetShadow releases the window, so the local shadow pointer must not be used after this
        // call. The rest of this branch works on main alone.
        SetShadow(logic, cacheId, nullptr);
        if (main->AppResp) {
            const KelUint32 type = AnswerTypeOf(main->OtherActivity);
            if (type != 0) {
                AnswerWindow(logic, type, main->AppReqId, cacheId, kShadowFailure, nullptr);
            }
            std::lock_guard<std::recursive_mutex> lock(main->mutex);
            main->AppResp = false;
        }
        // Cleared last, because the answer type above is derived from it. If the mark stayed,
        // later refreshes and pauses would be refused.
        SetOtherActivity(main, kOtherNone);
        return;
    }
    {
        // The shadow is about to serve as the main window and must look idle. Its SyncStatus stays
        // complete, and its AppReqId is kept because the answer below still needs it.
        std::lock_guard<std::recursive_mutex> lock(shadow->mutex);
        shadow->AppResp = false;
        shadow->OtherActivity = kOtherNone;
        shadow->ActivityType = kActivityFill;
        shadow->NumEntries = 0;
        shadow->RangeNext = 0;
    }
    const KelUint32 activity = main->OtherActivity;
    {
        // The cache mutex, then the old window's, then the new one's: no
        // reader is inside either when the handles change.
        std::lock_guard<std::mutex> handlesLock(logic->portalCacheMutex);
        std::lock_guard<std::recursive_mutex> oldLock(main->mutex);
        std::lock_guard<std::recursive_mutex> newLock(shadow->mutex);
        h.main[cacheId] = shadow;
        // Ownership has passed to the main handle, so the shadow handle is only set to null.
        // SetShadow would release the window that has just become the main one.
        h.shadow[cacheId] = nullptr;
    }
    const KelUint32 type = AnswerTypeOf(activity);
    if (type != 0) {
        AnswerWindow(logic, type, shadow->AppReqId, cacheId, kShadowSuccess, shadow);
    } else {
        KEL_LOG_WARNING(ShadowCategory(), "%s", "Unexpected on going activity code in cache");
    }
    // The old window can go only now: its mutex was held in the block above and must not be
    // destroyed while locked, and no handle leads to it any more.
    Release(main);
}

// Pause and resume act on the fill of the main window only, through its SyncStatus. Pausing just
// records a request, so a success answer does not mean that the fill has already stopped.
void HandlePause(AppLogic_ *logic, const TalvoClientPrivatePortalDataCachePause_ *r, bool pause) {
    const KelUint32 c = r->cacheId;
    const KelUint32 type = pause ? TALVO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_PAUSE : TALVO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_RESUME;
    auto answer = [&](KelUint32 result) { AnswerPause(logic, type, c, result, r->appRequestId); };
    if (c >= kWindows) {
        KEL_LOG_WARNING(ShadowCategory(),
                        pause ? "Pause event is not valid for cache id = %u" : "Resume event is not valid for cache id = %u",
                        static_cast<unsigned>(c));
        answer(kShadowFailure);
        return;
    }
    KEL_LOG_INFO(ShadowCategory(), "%s", pause ? kPauseLogs[c] : kResumeLogs[c]);
    PortalDataCache_ *main = TheHandles().main[c];
    if (!pause) {
        if (main == nullptr || (main->SyncStatus != kSyncPauseRequested && main->SyncStatus != kSyncPaused)) {
            KEL_LOG_WARNING(ShadowCategory(), "%s", "Resume event is not valid for a null cache or when sync was not paused");
            answer(kShadowFailure);
            return;
        }
        bool wasPaused = false;
        {
            std::lock_guard<std::recursive_mutex> lock(main->mutex);
            // The former status decides what resuming takes. If the pause was only requested,
            // setting the status back to filling withdraws it. If the fill had really paused,
            // ContinueFill is needed to get it going again.
            wasPaused = main->SyncStatus == kSyncPaused;
            main->SyncStatus = kSyncFilling;
        }
        if (wasPaused) {
            ContinueFill(logic, main, c);
        }
        answer(kShadowSuccess);
        return;
    }
    if (main == nullptr || main->SyncStatus == kSyncNotStarted) {
        KEL_LOG_WARNING(ShadowCategory(), "%s", "Pause event is not valid for a null cache");
        answer(kShadowFailure);
        return;
    }
    // Refresh, range refresh and shift run in the shadow window, which this handler does not
    // touch, so a pause is refused while one of them is marked.
    if (main->OtherActivity != kOtherNone) {
        KEL_LOG_WARNING(ShadowCategory(), "Pause event is not valid when a shadow activity (%d) is ongoing",
                        static_cast<int>(main->OtherActivity));
        answer(kShadowFailure);
        return;
    }
    if (main->SyncStatus == kSyncShadowFilling || main->SyncStatus == kSyncPaused) {
        KEL_LOG_WARNING(ShadowCategory(), "%s", "Pause event is not valid when no sync is ongoing");
        answer(kShadowFailure);
        return;
    }
    // Only a running fill changes state. A complete or failed window, or one whose pause is
    // already pending, takes the other branch, stays as it is and is still answered with success.
    if (main->SyncStatus == kSyncFilling) {
        std::lock_guard<std::recursive_mutex> lock(main->mutex);
        main->SyncStatus = kSyncPauseRequested;
    } else {
        KEL_LOG_INFO(ShadowCategory(), "%s",
                     "Pause event is not valid when sync is completed or another pause request is pending");
    }
    answer(kShadowSuccess);
}

// Starts the identifier list over. The old list is released before the new one is made, so if
// construction fails there is no list at all and IdListHas returns false for every id. No answer
// goes to the application from here.
void IdListStart(AppLogic_ *logic, const TalvoClientPrivatePortalDataCacheStart_ *r) {
    KEL_LOG_INFO(ShadowCategory(), "%s", "Received initial data sync start event for my contacts entity id");
    SetIds(logic, nullptr);
    auto *list = Construct<PortalDataCacheEntityId_>(logic->allocator);
    if (list == nullptr) {
        KEL_LOG_ERROR(ShadowCategory(), "%s", "PortalDataCacheMyContactsEntityIdConstruct() failed");
        return;
    }
    SetIds(logic, list);
    char text[128];
    KelStrLCpy(text, r->searchString, sizeof text);
    RequestPage(logic, kIdList, &list->PortalReqId, 0, kCapacity, text);
    std::lock_guard<std::recursive_mutex> lock(list->mutex);
    list->SyncStatus = kSyncFilling;
    KelStrLCpy(list->SearchString, text, sizeof list->SearchString);
    list->AppReqId = r->appRequestId;
}

// Takes one page of the search into the list and requests the next one until the list is complete.
// A page whose request id is not the latest one sent for this list is dropped.
void IdListAnswer(AppLogic_ *logic, const SearchAnswerHead *h, const TalvoClientAccountData_ *entries) {
    PortalDataCacheEntityId_ *list = TheHandles().ids;
    if (list == nullptr) {
        KEL_LOG_INFO(ShadowCategory(), "%s", "My Contacts search response for entity id received after cache is released.");
        return;
    }
    if (h->requestId != list->PortalReqId) {
        KEL_LOG_WARNING(ShadowCategory(), "Unexpected search response received for cacheId %u - request id missmatch",
                        static_cast<unsigned>(kIdList));
        return;
    }
    if (h->result != 1000) {
        KEL_LOG_ERROR(ShadowCategory(), "Search response received with result = %d for cacheID = %u",
                      static_cast<int>(h->result), static_cast<unsigned>(kIdList));
        {
            // A failed search keeps the ids gathered from earlier pages. The user's own id is
            // still added afterwards, so even a list that received no page can hold it.
            std::lock_guard<std::recursive_mutex> lock(list->mutex);
            list->SyncStatus = kSyncFailed;
        }
        AddOwnId(logic, list);
        DumpIds(list);
        return;
    }
    // The count comes from the answer, so it is capped at one page before it bounds the loop over
    // entries.
    const KelUint32 n = std::min(h->count, kCapacity);
    bool complete = false;
    {
        std::lock_guard<std::recursive_mutex> lock(list->mutex);
        for (KelUint32 i = 0; i < n; ++i) {
            char id[sizeof entries[i].entityID];
            memcpy(id, entries[i].entityID, sizeof id);
            // The terminator is forced in the local copy, because the entry's array may be filled
            // to its last byte. An id of that length loses its last character.
            id[sizeof id - 1] = '\0';
            list->ids.emplace_back(id);
        }
        list->PortalRec = h->total;
        list->CacheRec = static_cast<KelUint32>(list->ids.size());
        // A short page ends the search even when the total promises more, so an empty page can't
        // cause endless requests. With a total of 70 the pages bring 32, 32 and 6, and the last
        // one completes the list. With a total of 64 the second page completes it by count,
        // without a further request.
        complete = n < kCapacity || list->CacheRec >= list->PortalRec;
        if (complete) {
            list->SyncStatus = kSyncComplete;
        }
    }
    if (complete) {
        // The own id is added only after the last page, since PortalRec is set from the portal's
        // total on each page and would lose the extra count. If the id was not among 70 results,
        // both counters end at 71.
        AddOwnId(logic, list);
    } else if (list->SyncStatus == kSyncFilling || list->SyncStatus == kSyncShadowFilling) {
        // CacheRec is the number of ids held and so the index of the next page: 32 after the first
        // full page, then 64.
        RequestPage(logic, kIdList, &list->PortalReqId, list->CacheRec, kCapacity, list->SearchString);
    } else {
        KEL_LOG_INFO(ShadowCategory(), "%s", "Portal Data Cache for entity id Sync is complete or failed. Not need to continue");
    }
    DumpIds(list);
}

// Adds or deletes one id without asking the portal. If there is no list, the request is logged and
// otherwise has no effect.
void IdListManage(AppLogic_ *, const TalvoClientPrivatePortalDataCacheManage_ *r) {
    if (r->cacheId != kIdList) {
        KEL_LOG_WARNING(ShadowCategory(), "Received manage cache event for unexpected cache id = %u",
                        static_cast<unsigned>(r->cacheId));
        return;
    }
    PortalDataCacheEntityId_ *list = TheHandles().ids;
    char id[sizeof r->entityId];
    KelStrLCpy(id, r->entityId, sizeof id);
    if (r->action == TALVO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_ADD) {
        KEL_LOG_INFO(ShadowCategory(), "Received request to add entity %s to my contacts entity ID list.", id);
        if (list != nullptr) {
            AddId(list, id);
            DumpIds(list);
        }
        return;
    }
    if (r->action == TALVO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_DELETE) {
        KEL_LOG_INFO(ShadowCategory(), "Received request to delete entity %s from my contacts entity ID list.", id);
        if (list != nullptr) {
            std::lock_guard<std::recursive_mutex> lock(list->mutex);
            auto it = std::find(list->ids.begin(), list->ids.end(), id);
            // Deleting an id that is not listed changes nothing. CacheRec equals the size of ids
            // and is at least 1 when an id is found, so it can't wrap; PortalRec comes from the
            // portal and is therefore checked against zero.
            if (it != list->ids.end()) {
                list->ids.erase(it);
                --list->CacheRec;
                list->PortalRec = list->PortalRec > 0 ? list->PortalRec - 1 : 0;
            }
            DumpIds(list);
        }
        return;
    }
    KEL_LOG_WARNING(ShadowCategory(), "Received manage cache event with unknown action type = %u",
                    static_cast<unsigned>(r->action));
}

// A missing list and an unlisted id both give false, so the caller can't tell them apart. entityId
// must not be null, as it is compared with std::string. The handle is read without the cache
// mutex, which relies on running on the cache thread, where handles are written; the list's own
// mutex guards only its contents.
bool IdListHas(const char *entityId) {
    PortalDataCacheEntityId_ *list = TheHandles().ids;
    if (list == nullptr) {
        return false;
    }
    std::lock_guard<std::recursive_mutex> lock(list->mutex);
    return std::find(list->ids.begin(), list->ids.end(), entityId) != list->ids.end();
}

}  // namespace portal_cache
