// The portal data cache's records between the user interface and the
// library: the requests of private in-event 201100, the answers of private
// out-event 201000 and the records of private requests 302100 and 302102.
// Every word is 32-bit; the first word of a request or an answer is the
// request type it belongs to.
#ifndef PRODUCTS_CLIENT_CLIENTLIB_API_TALVOCLIENTPORTALCACHERECORDS_H
#define PRODUCTS_CLIENT_CLIENTLIB_API_TALVOCLIENTPORTALCACHERECORDS_H

#include <stddef.h>
#include <stdint.h>

#include "Products/Client/ClientLib/Api/TalvoClientLayout.h"
#include "Products/Client/ClientLib/Api/TalvoClientRecords.h"

enum TalvoClientPrivatePortalDataCacheId_ : uint32_t {
    TALVO_CLIENT_PRIVATE_CACHE_ALL_CONTACTS = 0,
    TALVO_CLIENT_PRIVATE_CACHE_MY_CONTACTS = 1,
    TALVO_CLIENT_PRIVATE_CACHE_MY_ROOMS = 2,
    // The my-contacts entity-identifier list: the library's own.
    TALVO_CLIENT_PRIVATE_CACHE_MY_CONTACTS_ENTITY_ID = 3,
};

enum TalvoClientPrivatePortalDataCacheRequestType_ : uint32_t {
    TALVO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_START = 1,
    TALVO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_FILL_COMPLETE = 2,  // answers only
    TALVO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_RETRIEVE = 3,
    TALVO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_REFRESH = 4,
    TALVO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_RANGE_REFRESH = 5,
    TALVO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_CLEAR = 6,
    TALVO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_STOP = 7,
    TALVO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_SHIFT = 8,
    TALVO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_MANAGE = 9,
    TALVO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_PAUSE = 10,
    TALVO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_RESUME = 11,
};

enum TalvoClientPrivatePortalDataCacheResult_ : uint32_t {
    TALVO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_SUCCESS = 1,
    TALVO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_FAILURE = 2,
    TALVO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_NOT_NOW = 3,  // shift only
};

enum TalvoClientPrivatePortalDataCacheActionType_ : uint32_t {
    TALVO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_ADD = 1,
    TALVO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_DELETE = 2,
};

// Status word of retrieve answers and summaries.
enum TalvoClientPrivatePortalDataCacheStatus_ : uint32_t {
    TALVO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_STATUS_IDLE = 1,
    TALVO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_STATUS_FILLING = 2,
    TALVO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_STATUS_COMPLETE = 3,
    TALVO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_STATUS_FAILED = 4,
    TALVO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_STATUS_PAUSED = 5,
};

inline constexpr uint32_t kTalvoClientPortalDataCacheCapacity = 32;
inline constexpr uint32_t kTalvoClientPortalDataCacheRetrieveMax = 50;

// ---- requests (private in-event 201100) ----

struct TalvoClientPrivatePortalDataCacheStart_ {  // type 1
    uint32_t requestType;
    uint32_t appRequestId;
    uint32_t cacheId;
    char searchString[128];
};
TALVO_CLIENT_CHECK_SIZE(TalvoClientPrivatePortalDataCacheStart_, 140);

struct TalvoClientPrivatePortalDataCacheRetrieve_ {  // type 3
    uint32_t requestType;
    uint32_t cacheId;
    uint32_t appRequestId;
    uint8_t excludeDisabled;
    uint8_t excludeMyContacts;
    uint8_t excludeMyRooms;
    uint8_t padding;
    uint32_t startIndex;
    uint32_t numEntries;
};
TALVO_CLIENT_CHECK_SIZE(TalvoClientPrivatePortalDataCacheRetrieve_, 24);

// Refresh (4), and the first three words of a range refresh (5) and a shift (8).
struct TalvoClientPrivatePortalDataCacheRefresh_ {
    uint32_t requestType;
    uint32_t appRequestId;
    uint32_t cacheId;
};
TALVO_CLIENT_CHECK_SIZE(TalvoClientPrivatePortalDataCacheRefresh_, 12);

struct TalvoClientPrivatePortalDataCacheRangeRefresh_ {  // type 5
    uint32_t requestType;
    uint32_t appRequestId;
    uint32_t cacheId;
    uint32_t startIndex;
    uint32_t numEntries;
};
TALVO_CLIENT_CHECK_SIZE(TalvoClientPrivatePortalDataCacheRangeRefresh_, 20);

struct TalvoClientPrivatePortalDataCacheClear_ {  // clear (6) and stop (7)
    uint32_t requestType;
    uint32_t cacheId;
};
TALVO_CLIENT_CHECK_SIZE(TalvoClientPrivatePortalDataCacheClear_, 8);

struct TalvoClientPrivatePortalDataCacheShift_ {  // type 8
    uint32_t requestType;
    uint32_t appRequestId;
    uint32_t cacheId;
    uint32_t direction;  // 1 forward, 2 backward
    uint32_t numEntries;
};
TALVO_CLIENT_CHECK_SIZE(TalvoClientPrivatePortalDataCacheShift_, 20);

struct TalvoClientPrivatePortalDataCacheManage_ {  // type 9, the library's own
    uint32_t requestType;
    uint32_t unused;
    uint32_t cacheId;
    uint32_t action;
    char entityId[129];
    uint8_t padding[3];
};
TALVO_CLIENT_CHECK_SIZE(TalvoClientPrivatePortalDataCacheManage_, 148);

struct TalvoClientPrivatePortalDataCachePause_ {  // pause (10) and resume (11)
    uint32_t requestType;
    uint32_t cacheId;
    uint32_t appRequestId;
};
TALVO_CLIENT_CHECK_SIZE(TalvoClientPrivatePortalDataCachePause_, 12);

// ---- answers (private out-event 201000) ----

// The five window figures, filled only in a successful answer.
struct TalvoClientPrivatePortalDataCacheFigures_ {
    uint32_t capacity;
    uint32_t portalTotal;
    uint32_t cachedCount;
    uint32_t firstIndex;
    uint32_t lastIndex;
};

struct TalvoClientPrivateOutEventPortalDataCacheStart_ {  // type 1: the result before the cache id
    uint32_t requestType;
    uint32_t appRequestId;
    uint32_t result;
    uint32_t cacheId;
    TalvoClientPrivatePortalDataCacheFigures_ figures;
};
TALVO_CLIENT_CHECK_SIZE(TalvoClientPrivateOutEventPortalDataCacheStart_, 36);

// Fill complete (2), refresh (4), range refresh (5) and shift (8).
struct TalvoClientPrivateOutEventPortalDataCacheWindow_ {
    uint32_t requestType;
    uint32_t appRequestId;
    uint32_t cacheId;
    uint32_t result;
    TalvoClientPrivatePortalDataCacheFigures_ figures;
};
TALVO_CLIENT_CHECK_SIZE(TalvoClientPrivateOutEventPortalDataCacheWindow_, 36);

struct TalvoClientPrivatePortalDataCacheEntry_ {
    uint32_t portalIndex;
    TalvoClientAccountData_ account;
};
TALVO_CLIENT_CHECK_SIZE(TalvoClientPrivatePortalDataCacheEntry_, 1168);

struct TalvoClientPrivateOutEventPortalDataCacheRetrieve_ {  // type 3
    uint32_t requestType;
    uint32_t appRequestId;
    uint32_t cacheId;
    uint32_t startIndex;
    uint32_t numEntries;
    uint32_t unused;
    uint32_t result;
    uint32_t status;
    uint32_t capacity;
    uint32_t portalTotal;
    uint32_t cachedCount;
    TalvoClientPrivatePortalDataCacheEntry_ entries[50];
};
TALVO_CLIENT_CHECK_SIZE(TalvoClientPrivateOutEventPortalDataCacheRetrieve_, 58444);
TALVO_CLIENT_CHECK_AT(TalvoClientPrivateOutEventPortalDataCacheRetrieve_, entries, 44);

struct TalvoClientPrivateOutEventPortalDataCacheClear_ {  // clear (6) and stop (7)
    uint32_t requestType;
    uint32_t cacheId;
    uint32_t result;
};
TALVO_CLIENT_CHECK_SIZE(TalvoClientPrivateOutEventPortalDataCacheClear_, 12);

struct TalvoClientPrivateOutEventPortalDataCachePause_ {  // pause (10) and resume (11)
    uint32_t requestType;
    uint32_t cacheId;
    uint32_t result;
    uint32_t appRequestId;
};
TALVO_CLIENT_CHECK_SIZE(TalvoClientPrivateOutEventPortalDataCachePause_, 16);

// ---- synchronous private requests ----

struct TalvoClientPrivateRetrievePortalDataCache_ {  // 302100
    uint32_t cacheId;     // in
    uint32_t startIndex;  // in, out
    uint32_t numEntries;  // in, out
    uint8_t excludeDisabled;
    uint8_t excludeMyContacts;
    uint8_t excludeMyRooms;
    uint8_t padding;
    uint32_t result;  // out from here
    uint32_t status;
    uint32_t capacity;
    uint32_t portalTotal;
    uint32_t cachedCount;
    TalvoClientPrivatePortalDataCacheEntry_ entries[50];
};
TALVO_CLIENT_CHECK_SIZE(TalvoClientPrivateRetrievePortalDataCache_, 58436);
TALVO_CLIENT_CHECK_AT(TalvoClientPrivateRetrievePortalDataCache_, result, 16);
TALVO_CLIENT_CHECK_AT(TalvoClientPrivateRetrievePortalDataCache_, entries, 36);

struct TalvoClientPrivateRetrievePortalDataCacheSummary_ {  // 302102
    uint32_t cacheId;  // in
    uint32_t result;   // out from here
    char searchString[128];
    uint32_t status;
    TalvoClientPrivatePortalDataCacheFigures_ figures;
};
TALVO_CLIENT_CHECK_SIZE(TalvoClientPrivateRetrievePortalDataCacheSummary_, 160);

#endif
