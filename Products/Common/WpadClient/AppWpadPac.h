// Proxy auto-configuration scripts: fetching one, running it for a URL, and
// reading the engine's answer.
#ifndef PRODUCTS_COMMON_WPADCLIENT_APPWPADPAC_H
#define PRODUCTS_COMMON_WPADCLIENT_APPWPADPAC_H

#include "Kel/Utils/KelTypes.h"
#include "Products/Common/HttpStack/KelHttpStack.h"
#include "Products/Common/WpadClient/AppWpadTypes.h"

// Results of running a script; callers only test for 0.
enum : KelInt {
    kAppWpadPacOk = 0,
    kAppWpadPacTypeNotSupported = -2403,
    kAppWpadPacInvalid = -2405,
    kAppWpadPacPlatformFailed = -4960,
};

// The largest script fetched.
inline constexpr KelSizeT kAppWpadPacMaxScript = 1024 * 1024;

// Reads the engine's answer ("PROXY host:port; DIRECT", ...): the first entry
// decides. PROXY, HTTP and HTTPS give access method 1 with host and port;
// DIRECT gives 2; an empty answer sets nothing (success); SOCKS and other
// kinds are not supported.
KelInt AppWpadParsePacResult(const char *result, AppWpadWebProxyInfo_ *answer);

// The host part of an URL ("scheme://[user@]host[:port]/..."), at most
// kAppWpadUrlMax characters; false when there is none.
KelBool AppWpadUrlHost(const char *url, char *host, KelSizeT size);

// Fetches the script through the stack and runs it for the destination.
KelInt AppWpadRunScript(KelHttpStack *stack, const char *scriptUrl, const char *destinationUrl,
                        AppWpadWebProxyInfo_ *answer);

#endif
