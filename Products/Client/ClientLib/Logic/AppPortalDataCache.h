// The portal data cache: on a thread of its own ("TalvoClientPortalCacheThread")
// it keeps a window of at most 32 consecutive results of three portal
// searches (all contacts, my contacts, my rooms) and the list of the entity
// identifiers of the user's contacts, which marks the all-contacts results
// already among them. Windows fill page by page through portal search
// requests; refreshes and shifts are built in a shadow window swapped in
// only when complete, so readers always see a whole window.
//
// Requests come as private in-event 201100 (event thread) and from the
// library itself (the identifier list, contacts added or removed); every
// answer leaves as private out-event 201000 from the cache thread.
// Private requests 302100 and 302102 read a window on the caller's thread.
//
// Threads and locks: only the cache thread changes windows and the list,
// each under its own recursive mutex. Window handles change only under the
// logic's cache mutex (portalCacheMutex), which the synchronous readers hold
// (then the window's mutex) while they read, so no reader meets a released
// window. PortalDataCacheThreadStop joins the thread without holding that
// mutex and releases the windows afterwards.
#ifndef PRODUCTS_CLIENT_CLIENTLIB_LOGIC_APPPORTALDATACACHE_H
#define PRODUCTS_CLIENT_CLIENTLIB_LOGIC_APPPORTALDATACACHE_H

#include "Kel/Utils/KelTypes.h"
#include "Products/Client/ClientLib/Api/TalvoClientPortalCacheRecords.h"

struct AppLogic_;

// One private in-event 201100 (the whole record of its type; shorter
// records are refused with a WARNING). The event thread's.
void PortalDataCacheProcessEvent(AppLogic_ *logic, const void *request, KelUint32 length);
// The library's own requests: start (1) of cache 3, stop (7) of caches 0 to 3.
void PortalDataCacheSendRequest(AppLogic_ *logic, KelUint32 requestType, KelUint32 cacheId);
// A contact added (action 1) or removed (2): changes the identifier list (cache 3).
void PortalDataCacheManageCacheRequest(AppLogic_ *logic, KelUint32 action, KelUint32 cacheId, const char *entityId);
// Private request 302100 on the caller's thread.
void PortalDataCacheRetrieveUserData(AppLogic_ *logic, TalvoClientPrivateRetrievePortalDataCache_ *request);
// Private request 302102 on the caller's thread.
void PortalDataCacheRetrieveCacheSummay(AppLogic_ *logic, TalvoClientPrivateRetrievePortalDataCacheSummary_ *summary);
// Private request 302101: flips the debug toggle (dumps are written while it is false).
void PortalDataCacheSetDebug(void);
// Internal event 12 (generation: the thread's number it carries, 0 any) and
// the logic's stop: ends the thread and releases every window.
void PortalDataCacheThreadStop(AppLogic_ *logic, KelUint32 generation = 0);
// The completion of the cache's portal searches, on the request thread.
void PortalDataCacheEventCallBack(AppLogic_ *logic, KelUint32 event, const void *answer, KelUint32 length);
// Stops all four caches (sign-off, another user, the logic's stop).
void AppLogicDropAllPortalDataCache(AppLogic_ *logic);

// Tests: when set, the cache's portal searches go to the hook (record and
// its length, as the portal request layer would take them) instead of the
// portal; the test answers through PortalDataCacheEventCallBack.
using PortalDataCacheRequestHook = void (*)(AppLogic_ *logic, const void *record, KelUint32 length, void *data);
void PortalDataCacheSetRequestHook_(PortalDataCacheRequestHook hook, void *data);

#endif
