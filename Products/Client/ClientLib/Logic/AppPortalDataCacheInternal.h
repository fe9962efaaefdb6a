// The portal data cache's records and the helpers its two sources share
// (AppPortalDataCache.cpp: thread, fill, retrieve, clear and stop;
// AppPortalDataCacheShadow.cpp: refresh, range refresh, shift, pause,
// resume and the identifier list). Not for other modules.
#ifndef PRODUCTS_CLIENT_CLIENTLIB_LOGIC_APPPORTALDATACACHEINTERNAL_H
#define PRODUCTS_CLIENT_CLIENTLIB_LOGIC_APPPORTALDATACACHEINTERNAL_H

#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "Kel/Os/KelAllocator.h"
#include "Kel/Os/KelQueue.h"
#include "Kel/Os/KelThread.h"
#include "Products/Client/ClientLib/Logic/AppPortalDataCache.h"

namespace portal_cache {

enum DataSyncStatus : KelUint32 {
    kSyncNotStarted = 0,
    kSyncFilling = 1,
    kSyncComplete = 2,
    kSyncFailed = 3,
    kSyncShadowFilling = 4,
    kSyncPauseRequested = 5,
    kSyncPaused = 6,
};

enum ActivityType : KelUint32 {
    kActivityFill = 0,
    kActivityShiftForward = 1,
    kActivityShiftBackward = 2,
    kActivityRefresh = 3,
    kActivityRangeRefresh = 4,
};

enum OtherActivity : KelUint32 {
    kOtherNone = 0,
    kOtherRefresh = 1,
    kOtherRangeRefresh = 2,
    kOtherShift = 3,
};

inline constexpr KelUint32 kCapacity = kTalvoClientPortalDataCacheCapacity;
inline constexpr KelUint32 kWindows = 3;  // caches 0 to 2
inline constexpr KelUint32 kIdList = 3;

// One main or shadow window; one fixed allocation with its 32 slots.
struct PortalDataCache_ {
    std::recursive_mutex mutex;
    KelAllocator *allocator = nullptr;
    KelUint32 Max = kCapacity;
    KelUint32 CacheRec = 0;
    KelUint32 PortalRec = 0;
    KelUint32 SIndex = 0;
    KelUint32 EIndex = 0;
    KelUint32 SyncStatus = kSyncNotStarted;
    KelUint32 OtherActivity = kOtherNone;
    bool AppResp = false;
    KelUint32 AppReqId = 0;
    KelUint32 PortalReqId = 0;
    KelUint32 ActivityType = kActivityFill;
    KelUint32 NumEntries = 0;
    KelUint32 RangeNext = 0;
    char SearchString[128] = {};
    TalvoClientPrivatePortalDataCacheEntry_ entries[kCapacity] = {};
};

// The my-contacts entity-identifier list (cache 3).
struct PortalDataCacheEntityId_ {
    std::recursive_mutex mutex;
    KelAllocator *allocator = nullptr;
    KelUint32 SyncStatus = kSyncNotStarted;
    KelUint32 CacheRec = 0;
    KelUint32 PortalRec = 0;
    KelUint32 AppReqId = 0;
    KelUint32 PortalReqId = 0;
    char SearchString[128] = {};
    std::vector<std::string> ids;
};

// The portal's page answer as the cache reads it.
struct SearchAnswerHead {
    KelUint32 answerType;
    KelInt32 pluginError;
    KelInt32 httpStatus;
    KelUint32 requestId;
    KelUint32 total;
    KelUint32 start;
    KelUint32 count;
    KelUint32 result;
};
static_assert(sizeof(SearchAnswerHead) == 32);

// The handles: written by the cache thread under the logic's cache mutex.
struct Handles {
    PortalDataCache_ *main[kWindows] = {};
    PortalDataCache_ *shadow[kWindows] = {};
    PortalDataCacheEntityId_ *ids = nullptr;
};
Handles &TheHandles();

// A window or list in one block of the allocator, which it keeps; null
// when the allocator has none.
template <class T>
T *Construct(KelAllocator *allocator) {
    void *block = KelAllocatorAllocate(allocator, sizeof(T));
    if (block == nullptr) {
        return nullptr;
    }
    auto *object = new (block) T();
    object->allocator = allocator;
    return object;
}
// Ends a window or list that Construct made (null: nothing).
template <class T>
void Release(T *object) {
    if (object == nullptr) {
        return;
    }
    KelAllocator *allocator = object->allocator;
    object->~T();
    KelAllocatorDeallocate(allocator, object, sizeof *object);
}
// Every field to empty but the mutex, the allocator and PortalReqId.
void WindowReset(PortalDataCache_ *window);
// Sets (or clears, with null) a handle under the logic's cache mutex; the
// window it held is released under its own mutex.
void SetMain(AppLogic_ *logic, KelUint32 cacheId, PortalDataCache_ *window);
void SetShadow(AppLogic_ *logic, KelUint32 cacheId, PortalDataCache_ *window);
void SetIds(AppLogic_ *logic, PortalDataCacheEntityId_ *list);

TalvoClientPrivatePortalDataCacheFigures_ Figures(const PortalDataCache_ *window);
void AnswerStart(AppLogic_ *logic, KelUint32 appReqId, KelUint32 result, KelUint32 cacheId, const PortalDataCache_ *w);
void AnswerWindow(AppLogic_ *logic, KelUint32 type, KelUint32 appReqId, KelUint32 cacheId, KelUint32 result,
                  const PortalDataCache_ *w);
void AnswerPause(AppLogic_ *logic, KelUint32 type, KelUint32 cacheId, KelUint32 result, KelUint32 appReqId);
// Sends one page request of the window (or list) of cacheId; bumps its PortalReqId.
void RequestPage(AppLogic_ *logic, KelUint32 cacheId, KelUint32 *portalReqId, KelUint32 start, KelUint32 count,
                 const char *text);
void ContinueFill(AppLogic_ *logic, PortalDataCache_ *w, KelUint32 cacheId);
bool DumpsOn();
void DumpWindow(const PortalDataCache_ *w, KelUint32 cacheId);
const char *CacheName(KelUint32 cacheId);

// ---- AppPortalDataCacheShadow.cpp ----
void HandleRefresh(AppLogic_ *logic, const TalvoClientPrivatePortalDataCacheRefresh_ *r);
void HandleRangeRefresh(AppLogic_ *logic, const TalvoClientPrivatePortalDataCacheRangeRefresh_ *r);
void HandleShift(AppLogic_ *logic, const TalvoClientPrivatePortalDataCacheShift_ *r);
void HandlePause(AppLogic_ *logic, const TalvoClientPrivatePortalDataCachePause_ *r, bool pause);
void ShadowCompletion(AppLogic_ *logic, KelUint32 cacheId);
void IdListStart(AppLogic_ *logic, const TalvoClientPrivatePortalDataCacheStart_ *r);
void IdListAnswer(AppLogic_ *logic, const SearchAnswerHead *head, const TalvoClientAccountData_ *entries);
void IdListManage(AppLogic_ *logic, const TalvoClientPrivatePortalDataCacheManage_ *r);
bool IdListHas(const char *entityId);

}  // namespace portal_cache

#endif
