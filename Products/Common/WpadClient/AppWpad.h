// Web-proxy discovery: which HTTP proxy, if any, reaches a destination URL.
// The answer comes from a per-destination cache (10 entries, 24 hours), from
// the system's proxy settings when they name a proxy auto-configuration (PAC)
// script, from a configured script URL, or from a proxy the caller already put
// into the answer record. The module also keeps the proxy user name and
// password the user entered.
//
// On Linux the system's settings are the environment (http_proxy, https_proxy,
// no_proxy) and then GNOME's org.gnome.system.proxy through GSettings; scripts
// are fetched through the HTTP stack given with AppWpadSetHttpStack and run by
// libpacparser, one at a time (the engine is not thread-safe), on the
// caller's thread.
//
// Threads: AppWpadGetWebProxy may be called from several threads; the cache
// and the credentials are guarded by the module's recursive mutex, which is
// never held while settings are read or a script is fetched or run.
#ifndef PRODUCTS_COMMON_WPADCLIENT_APPWPAD_H
#define PRODUCTS_COMMON_WPADCLIENT_APPWPAD_H

#include "Kel/Utils/KelTypes.h"
#include "Products/Common/HttpStack/KelHttpStack.h"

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

void AppWpadInit(void);
void AppWpadUninit(void);
// The stack scripts are fetched with (null: scripts cannot be fetched).
void AppWpadSetHttpStack(KelHttpStack *stack);
void AppWpadCacheClear(void);
void AppWpadConstruct(AppWpadData_ *query, const char *destinationUrl, const char *scriptUrl, KelUint32 methodBits);
// A null user name clears both.
void AppWpadSetWebProxyUsernamePassword(const char *userName, const char *password);
KelBool AppWpadGetWebProxyUsernamePassword(AppWpadWebProxyInfo_ *answer);
// True when the answer holds a result: a proxy, direct, or nothing after a
// script that named nothing.
KelBool AppWpadGetWebProxy(const AppWpadData_ *query, AppWpadWebProxyInfo_ *answer,
                           AppWpadWebProxyFindMethod_ findMethod);

// The log category "AppWebProxy" (-1 before AppWpadInit).
KelInt AppWpadGetLog(void);

#endif
