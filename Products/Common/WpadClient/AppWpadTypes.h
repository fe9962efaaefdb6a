// The records of a web-proxy discovery query and its answer, with their
// method and access numbers.
#ifndef PRODUCTS_COMMON_WPADCLIENT_APPWPADTYPES_H
#define PRODUCTS_COMMON_WPADCLIENT_APPWPADTYPES_H

#include "Kel/Utils/KelTypes.h"

// Method bits of a query.
enum : KelUint32 {
    kAppWpadMethodSystem = 1,      // the system's proxy settings (auto-discovery)
    kAppWpadMethodScriptUrl = 2,   // the query's script URL
    kAppWpadMethodConfigured = 4,  // the proxy already in the answer record
};

// Access methods of an answer (3 only inside the module).
enum : KelUint32 {
    kAppWpadAccessNone = 0,
    kAppWpadAccessProxy = 1,
    kAppWpadAccessDirect = 2,
    kAppWpadAccessScript = 3,
};

enum AppWpadWebProxyFindMethod_ : KelInt {
    kAppWpadFindCacheThenDiscover = 1,
    kAppWpadFindCacheOnly = 2,
    kAppWpadFindDiscover = 3,
};

inline constexpr KelSizeT kAppWpadUrlMax = 256;
inline constexpr KelSizeT kAppWpadPortMax = 5;

// The query, filled by AppWpadConstruct.
struct AppWpadData_ {
    KelUint32 methodBits;
    char scriptUrl[kAppWpadUrlMax + 1];
    char destinationUrl[kAppWpadUrlMax + 1];
};

// The answer, zeroed by the caller; a caller with a configured proxy writes
// its host and port here first.
struct AppWpadWebProxyInfo_ {
    KelUint32 accessMethod;
    char host[kAppWpadUrlMax + 1];
    char port[kAppWpadPortMax + 1];
    char userName[128];
    char password[257];
};

static_assert(sizeof(AppWpadData_) == 520, "the query record's size is part of its callers' contract");
static_assert(sizeof(AppWpadWebProxyInfo_) == 652, "the answer record's size is part of its callers' contract");

#endif
