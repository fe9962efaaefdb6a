#include "Products/Common/WpadClient/AppWpad.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "Kel/Os/KelLog.h"
#include "Kel/Os/KelMutex.h"
#include "Kel/Os/KelTime.h"
#include "Products/Common/WpadClient/AppWpadPac.h"
#include "Products/Common/WpadClient/AppWpadSystem.h"

namespace {

constexpr KelSizeT cacheSize = 10;
constexpr KelInt64 maxAgeMs = 86400000;  // 24 hours
constexpr KelSizeT credentialMax = 63;

struct CacheEntry {
    bool valid;
    KelTime stored;  // wall clock
    char destination[kAppWpadUrlMax + 1];
    KelUint32 accessMethod;
    char host[kAppWpadUrlMax + 1];
    char port[kAppWpadPortMax + 1];
};

struct ModuleState {
    bool initialized;
    KelMutex mutex;
    CacheEntry cache[cacheSize];
    char userName[credentialMax + 1];
    char password[credentialMax + 1];
};

ModuleState state;
std::atomic<KelHttpStack *> httpStack{nullptr};

KelInt Log() { return AppWpadGetLog(); }

// Copies at most max characters and ends the text.
void CopyCut(char *to, const char *from, KelSizeT max) {
    KelSizeT n = from == nullptr ? 0 : strnlen(from, max);
    if (n != 0) {
        std::memcpy(to, from, n);
    }
    to[n] = '\0';
}

void Wipe(void *bytes, KelSizeT size) {
    volatile auto *p = static_cast<volatile unsigned char *>(bytes);
    for (KelSizeT i = 0; i < size; ++i) {
        p[i] = 0;
    }
}

// A URL as the log shows it: a login in its authority ("user:password@")
// becomes "***@"; the rest stays, cut to the longest URL a query holds.
struct LogUrl {
    char text[kAppWpadUrlMax + 1];
    explicit LogUrl(const char *url) {
        text[0] = '\0';
        if (url == nullptr) {
            return;
        }
        const KelSizeT length = strnlen(url, kAppWpadUrlMax);
        const char *scheme = std::strstr(url, "://");
        const KelSizeT authority = scheme != nullptr && static_cast<KelSizeT>(scheme - url) < length
                                       ? static_cast<KelSizeT>(scheme - url) + 3
                                       : 0;
        KelSizeT end = authority;
        while (end < length && url[end] != '/' && url[end] != '?' && url[end] != '#') {
            ++end;
        }
        KelSizeT at = end;
        while (at > authority && url[at - 1] != '@') {
            --at;
        }
        if (at == authority) {  // no login
            CopyCut(text, url, length);
            return;
        }
        std::snprintf(text, sizeof text, "%.*s***@%.*s", static_cast<int>(authority), url,
                      static_cast<int>(length - at), url + at);
    }
    const char *get() const { return text; }
};

// Ages are wall-clock times; under the test clock they follow it so tests can
// age an entry.
KelTime Now() {
    return KelTimeIsTestClockActive_() ? KelTimeGetCurrentMonotonicTime() : KelTimeGetCurrentWallTime();
}

void SetAnswer(AppWpadWebProxyInfo_ *answer, KelUint32 accessMethod, const char *host, const char *port) {
    answer->accessMethod = accessMethod;
    if (accessMethod == kAppWpadAccessProxy) {
        CopyCut(answer->host, host, kAppWpadUrlMax);
        CopyCut(answer->port, port, kAppWpadPortMax);
    }
}

// Step 1. True on a hit.
bool LookUp(const char *destination, AppWpadWebProxyInfo_ *answer) {
    const KelTime now = Now();
    KelMutexLocker lock(&state.mutex);
    for (CacheEntry &e : state.cache) {
        if (!e.valid) {
            continue;
        }
        const KelTime age = now - e.stored;
        const bool stale = age >= 0 && age / 1000000 > maxAgeMs;
        const bool same = std::strcmp(e.destination, destination) == 0;
        if (same && !stale) {
            SetAnswer(answer, e.accessMethod, e.host, e.port);
            KEL_LOG_DEBUG(Log(), "Web-proxy %s:%s for dest %s is retrieved from cache. Access method = %d", e.host,
                          e.port, LogUrl(destination).get(), static_cast<int>(e.accessMethod));
            return true;
        }
        if (stale) {
            if (!same) {
                KEL_LOG_DEBUG(Log(), "Web-proxy %s:%s for dest %s is invalidated from cache as it is too old. Access method = %d",
                              e.host, e.port, LogUrl(e.destination).get(), static_cast<int>(e.accessMethod));
            }
            e.valid = false;
        }
    }
    return false;
}

// Step 6.
KelBool Store(const char *destination, const AppWpadWebProxyInfo_ *answer) {
    if (!state.initialized || destination[0] == '\0') {
        return true;
    }
    KelMutexLocker lock(&state.mutex);
    CacheEntry *chosen = nullptr;
    for (CacheEntry &e : state.cache) {
        if (!e.valid || std::strcmp(e.destination, destination) == 0) {
            chosen = &e;
            break;
        }
    }
    if (chosen == nullptr) {
        chosen = &state.cache[0];
        for (CacheEntry &e : state.cache) {
            if (e.stored < chosen->stored) {
                chosen = &e;
            }
        }
    }
    chosen->valid = true;
    chosen->stored = Now();
    chosen->accessMethod = answer->accessMethod;
    CopyCut(chosen->destination, destination, kAppWpadUrlMax);
    CopyCut(chosen->host, answer->host, kAppWpadUrlMax);
    CopyCut(chosen->port, answer->port, kAppWpadPortMax);
    if (answer->accessMethod == kAppWpadAccessDirect) {
        KEL_LOG_INFO(Log(), "Web-proxy cached for dest %s is direct access", LogUrl(destination).get());
    } else if (answer->accessMethod == kAppWpadAccessProxy) {
        KEL_LOG_INFO(Log(), "Web-proxy %s:%s for dest %s is cached", answer->host, answer->port,
                     LogUrl(destination).get());
    }
    return true;
}

// The roads that end with the caller's proxy (bit 4); it is never cached.
KelBool Configured(AppWpadWebProxyInfo_ *answer) {
    answer->accessMethod = kAppWpadAccessProxy;
    return true;
}

bool RunScript(const char *scriptUrl, const char *destination, AppWpadWebProxyInfo_ *answer) {
    return AppWpadRunScript(httpStack.load(), scriptUrl, destination, answer) == kAppWpadPacOk;
}

}  // namespace

void AppWpadInit(void) {
    if (state.initialized) {
        return;
    }
    std::memset(static_cast<void *>(&state), 0, sizeof state);
    if (KelMutexConstruct(&state.mutex) == nullptr) {
        return;
    }
    AppWpadLogInit();
    state.initialized = true;
}

void AppWpadUninit(void) {
    if (!state.initialized) {
        return;
    }
    state.initialized = false;
    Wipe(state.userName, sizeof state.userName);
    Wipe(state.password, sizeof state.password);
    KelMutexDestruct(&state.mutex);
}

void AppWpadSetHttpStack(KelHttpStack *stack) { httpStack = stack; }

void AppWpadCacheClear(void) {
    if (!state.initialized) {
        return;
    }
    {
        KelMutexLocker lock(&state.mutex);
        std::memset(static_cast<void *>(state.cache), 0, sizeof state.cache);
        Wipe(state.userName, sizeof state.userName);
        Wipe(state.password, sizeof state.password);
    }
    KEL_LOG_INFO(Log(), "%s", "Webproxy cache is cleared");
}

void AppWpadConstruct(AppWpadData_ *query, const char *destinationUrl, const char *scriptUrl, KelUint32 methodBits) {
    if (query == nullptr) {
        return;
    }
    const char *destination = destinationUrl != nullptr ? destinationUrl : "";
    const bool hasScheme = std::strncmp(destination, "http:", 5) == 0 || std::strncmp(destination, "https:", 6) == 0;
    if (hasScheme || destinationUrl == nullptr) {
        CopyCut(query->destinationUrl, destination, kAppWpadUrlMax);
    } else {
        std::memcpy(query->destinationUrl, "http://", 7);
        CopyCut(query->destinationUrl + 7, destination, kAppWpadUrlMax - 7);
    }
    CopyCut(query->scriptUrl, scriptUrl, kAppWpadUrlMax);
    query->methodBits = methodBits;
}

void AppWpadSetWebProxyUsernamePassword(const char *userName, const char *password) {
    if (!state.initialized) {
        return;
    }
    KelMutexLocker lock(&state.mutex);
    if (userName == nullptr) {
        Wipe(state.userName, sizeof state.userName);
        Wipe(state.password, sizeof state.password);
        return;
    }
    CopyCut(state.userName, userName, credentialMax);
    CopyCut(state.password, password, credentialMax);
    // The password never reaches the log.
    KEL_LOG_DEBUG(Log(), "WebProxy: Setting username to %s, password to %s", state.userName, "***");
}

KelBool AppWpadGetWebProxyUsernamePassword(AppWpadWebProxyInfo_ *answer) {
    if (!state.initialized || answer == nullptr) {
        return false;
    }
    KelMutexLocker lock(&state.mutex);
    if (state.userName[0] == '\0') {
        return false;
    }
    CopyCut(answer->userName, state.userName, sizeof answer->userName - 1);
    CopyCut(answer->password, state.password, sizeof answer->password - 1);
    return true;
}

KelBool AppWpadGetWebProxy(const AppWpadData_ *query, AppWpadWebProxyInfo_ *answer,
                           AppWpadWebProxyFindMethod_ findMethod) {
    if (query == nullptr || answer == nullptr) {
        return false;
    }
    const char *destination = query->destinationUrl;
    const KelUint32 bits = query->methodBits;
    const bool discoverable = (bits & (kAppWpadMethodSystem | kAppWpadMethodScriptUrl)) != 0;
    const bool configured = (bits & kAppWpadMethodConfigured) != 0;
    if (discoverable && findMethod != kAppWpadFindDiscover && state.initialized && destination[0] != '\0' &&
        LookUp(destination, answer)) {
        return true;
    }
    if (!discoverable || findMethod == kAppWpadFindCacheOnly) {
        if (configured) {
            KEL_LOG_DEBUG(Log(), "Configured to use Web-proxy %s:%s for dest %s", answer->host, answer->port,
                          LogUrl(destination).get());
            return Configured(answer);
        }
        KEL_LOG_DEBUG(Log(), "WebProxy discovery for dest %s hit an unexpected state", LogUrl(destination).get());
        return false;
    }
    KEL_LOG_INFO(Log(), "Starting AppWpadAutoDiscoverWebProxyForUrl for: %s", LogUrl(destination).get());
    if ((bits & kAppWpadMethodSystem) != 0) {
        AppWpadSystemAnswer system;
        if (!AppWpadSystemProxiesForUrl(destination, &system)) {
            answer->accessMethod = kAppWpadAccessNone;
            KEL_LOG_DEBUG(Log(), "ProxiesForURL failed for: %s", LogUrl(destination).get());
        } else if (system.accessMethod == kAppWpadAccessScript) {
            if (RunScript(system.scriptUrl, destination, answer)) {
                KEL_LOG_DEBUG(Log(), "ProxiesForURLUsingScriptURL success for: %s and got WebProxy %s:%s",
                              LogUrl(destination).get(),
                              answer->host, answer->port);
                return Store(destination, answer);
            }
            answer->accessMethod = kAppWpadAccessNone;
            KEL_LOG_DEBUG(Log(), "ProxiesForURLUsingScriptURL failed for: %s", LogUrl(destination).get());
        } else {
            // Only a script of the system's is used; a proxy it names directly is not.
            answer->accessMethod = kAppWpadAccessNone;
            KEL_LOG_DEBUG(Log(), "ProxiesForURLUsingScriptURL failed for: %s and url access = %d",
                          LogUrl(destination).get(),
                          static_cast<int>(system.accessMethod));
        }
    }
    if (answer->accessMethod == kAppWpadAccessNone && (bits & kAppWpadMethodScriptUrl) != 0) {
        if (RunScript(query->scriptUrl, destination, answer)) {
            KEL_LOG_DEBUG(Log(), "ProxiesForURLUsingScriptURL success for: %s and got WebProxy %s:%s",
                          LogUrl(destination).get(),
                          answer->host, answer->port);
            return Store(destination, answer);
        }
        KEL_LOG_DEBUG(Log(), "ProxiesForURLUsingScriptURL failed for: %s and script URL %s", LogUrl(destination).get(),
                      LogUrl(query->scriptUrl).get());
    }
    if (configured) {
        KEL_LOG_DEBUG(Log(), "Auto discovery did not provided WebProxy. So using configured Web-proxy %s:%s for dest %s",
                      answer->host, answer->port, LogUrl(destination).get());
        return Configured(answer);
    }
    KEL_LOG_DEBUG(Log(), "Auto discovery did not provided WebProxy for dest %s", LogUrl(destination).get());
    return false;
}
