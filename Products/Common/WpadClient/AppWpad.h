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
#include "Products/Common/WpadClient/AppWpadLog.h"
#include "Products/Common/WpadClient/AppWpadTypes.h"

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

#endif
