/*
 * Turns the caller's start data into an owned start record and derives from it how one connection
 * attempt reaches the manager. The order is construct, choose, fill: the record is built first,
 * the choice for its step asks a web-proxy finder which proxies apply, and the proxy information
 * is then filled from record and choice together. That information borrows strings from the
 * record, so destruction comes last. Apart from the log category, no state is kept between calls;
 * a retry along another path needs a record with another connectionState.
 */
#include "Products/Common/EmcpClient/AppEmcpClientStart.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "Kel/ConferenceServer/Emcp/KelCsEmcp.h"
#include "Kel/Os/KelLog.h"
#include "Kel/Os/KelMallocAllocator.h"
#include "Products/Common/WpadClient/AppWpad.h"

namespace {

// Stays -1 until AppEmcpClientLogInit registers the category, and a failed registration leaves a
// negative value here too. It is written without a lock, so register before other threads start
// logging.
KelInt emcpClientLog = -1;

KelInt StartLog() { return emcpClientLog; }
bool Has(const char *s) { return s != nullptr && s[0] != '\0'; }
bool Has(const KelString &s) { return s.length > 0; }
const char *C(const KelString &s) { return KelStringGetCStr(&s); }

// Single list of the record's KelString fields, used for construction, rollback and destruction
// alike. A new string field must be added here, or it is assigned without being constructed and
// never released. The first index past the end yields null, which is what stops the callers'
// loops.
KelString *StringsOf(AppEmcpClientStartParams *p, KelSizeT i) {
    KelString *all[] = {&p->managerAddress, &p->proxyAddress,  &p->reverseProxyAddress, &p->webProxyAddress,
                        &p->webProxyAuth,   &p->caCertFile,    &p->managerId,           &p->locationTag,
                        &p->wpadScriptUrl,  &p->wpadDestUrl,   &p->serverAddress,       &p->sysVersion,
                        &p->externalAddress};
    return i < sizeof all / sizeof all[0] ? all[i] : nullptr;
}

// Parses leading decimal digits and falls back to 443 for absent, non-numeric or out-of-range
// text: "8443" gives 8443, while "", "abc", "0" and "70000" all give 443. The range test comes
// before the cast, which would otherwise wrap 70000 to 4464.
KelUint16 PortOr443(const char *text) {
    const long value = Has(text) ? std::strtol(text, nullptr, 10) : 0;
    return value <= 0 || value > 65535 ? 443 : static_cast<KelUint16>(value);
}

// "user:***": the credential line shows who, never the password.
void RedactedAuth(const KelString &auth, char *out, KelSizeT size) {
    const char *text = C(auth);
    // Cuts at the first colon, so a password that itself contains colons stays hidden whole:
    // "ann:a:b" prints as "ann:***". The record's credentials hold a colon whenever they are set,
    // so the branch without one serves the empty string, printed as ":***".
    const char *colon = std::strchr(text, ':');
    const int user = colon != nullptr ? static_cast<int>(colon - text) : static_cast<int>(auth.length);
    std::snprintf(out, size, "%.*s:***", user, text);
}

// The destination of a query for the proxy: the proxy server's or the reverse
// proxy's address.
const KelString &ProxyDestination(const AppEmcpClientStartParams *p) {
    return p->proxyType == 1 ? p->proxyAddress : p->reverseProxyAddress;
}

// Binds the finder, its user data and the start record for the length of one choice. Both queries
// share the record's script URL and configured web proxy; they differ only in destination and
// method bits.
struct Finder {
    AppEmcpClientWebProxyFinder find;
    void *userData;
    const AppEmcpClientStartParams *p;
    // True when a web proxy was found; its host and port go to choice.
    bool Query(const char *destination, KelUint32 method, AppEmcpConnectionChoice *choice) const {
        // Without method bits or a destination the finder is not called and the answer is "none",
        // even when the record has a web proxy configured. The configured proxy only serves as the
        // finder's input.
        if (method == 0 || destination == nullptr || destination[0] == '\0') {
            return false;
        }
        AppEmcpWebProxyInfo_ info{};
        info.destUrl = destination;
        info.scriptUrl = C(p->wpadScriptUrl);
        info.method = method;
        info.port = p->webProxyPort;
        std::snprintf(info.host, sizeof info.host, "%s", C(p->webProxyAddress));
        find(&info, userData);
        // Port 0 is the sole sign of "none"; the host is not looked at. A finder that leaves the
        // structure untouched therefore reports the configured web proxy as found. On this path
        // choice is left as it was, so it may still hold the result of an earlier query.
        if (info.port == 0) {
            return false;
        }
        std::snprintf(choice->webProxyHost, sizeof choice->webProxyHost, "%s", info.host);
        choice->webProxyPort = info.port;
        return true;
    }
    bool ForManager(AppEmcpConnectionChoice *choice) const {
        // Asks about the URL taken from the discovery data, not about managerAddress. If that URL
        // is empty the answer is false whatever the method bits say.
        return Query(C(p->wpadDestUrl), p->wpadMethodServer, choice);
    }
    bool ForProxy(AppEmcpConnectionChoice *choice) const {
        return Query(C(ProxyDestination(p)), p->wpadMethodProxy, choice);
    }
};

// Settles the choice. The host and port are cleared when no web proxy is used, because a query may
// already have stored them although the chosen path goes around that proxy.
void Attempt(AppEmcpConnectionChoice *choice, KelInt32 kind, bool webProxy) {
    choice->valid = true;
    choice->proxyKind = kind;
    choice->useWebProxy = webProxy;
    if (!webProxy) {
        choice->webProxyHost[0] = '\0';
        choice->webProxyPort = 0;
    }
}

}  // namespace

KelBool AppEmcpClientLogInit(void) {
    emcpClientLog = KelLogRegisterCategory("AppEmcpClient", "XML-based protocol with TalvoManager");
    return emcpClientLog >= 0;
}

KelInt AppEmcpClientGetLog(void) { return emcpClientLog; }

KelUint AppEmcpClientModeForPortalVersion(const char *portalVersion) {
    if (!Has(portalVersion)) {
        return kelCsEmcpMode214;
    }
    // Matches anywhere in the text, so a leading word or letter does no harm: "v2.0.7" gives mode
    // 204, "2.2.1" gives 214 and "3.1.0" gives the current mode.
    if (std::strstr(portalVersion, "2.0.") != nullptr) {
        return kelCsEmcpMode204;
    }
    if (std::strstr(portalVersion, "2.1.") != nullptr || std::strstr(portalVersion, "2.2.") != nullptr) {
        return kelCsEmcpMode214;
    }
    return kelCsEmcpModeCurrent;
}

const char *AppEmcpClientStripScheme(const char *address) {
    if (address == nullptr) {
        return nullptr;
    }
    for (const char *scheme : {"https://", "http://"}) {
        const KelSizeT n = std::strlen(scheme);
        if (strncasecmp(address, scheme, n) == 0) {
            return address + n;
        }
    }
    return address;
}

AppEmcpClientStartParams *AppEmcpClientStartParamsConstruct(AppEmcpClientStartParams *p,
                                                            const AppEmcpClientStartData_ *d,
                                                            KelAllocator *allocator) {
    // The manager's address is the only mandatory text. This test runs before anything is built,
    // so a null result here leaves the record untouched and with nothing to destruct.
    if (p == nullptr || d == nullptr || !Has(d->managerAddress)) {
        KEL_LOG_ERROR(StartLog(), "NULL parameter error!");
        return nullptr;
    }
    KelSizeT built = 0;
    for (; StringsOf(p, built) != nullptr; ++built) {
        if (KelStringConstructDefault(StringsOf(p, built), allocator) == nullptr) {
            KEL_LOG_ERROR(StartLog(), "KelStringConstructDefault() returned error!");
            // Undoes only what was built: if index 3 fails, strings 2, 1 and 0 are destructed and
            // the failed one is not.
            while (built-- > 0) {
                KelStringDestruct(StringsOf(p, built));
            }
            return nullptr;
        }
    }
    const bool webProxy = Has(d->webProxyAddress);
    p->proxyType = d->proxyType;
    p->proxyPort = PortOr443(d->proxyPort);
    p->proxyUseTls = d->proxyUseTls;
    p->reverseProxyPort = PortOr443(d->reverseProxyPort);
    p->reverseProxyUseTls = d->reverseProxyUseTls;
    // Port 0 means that no web proxy is configured. With an address but no usable port text the
    // port becomes 443, which then also switches TLS on below, whatever the caller's flag says;
    // with "8080" the caller's flag decides.
    p->webProxyPort = webProxy ? PortOr443(d->webProxyPort) : 0;
    p->webProxyUseTls = 0;
    if (webProxy) {
        if (p->webProxyPort == 443) {
            KEL_LOG_DEBUG(StartLog(), "Enabled TLS for WebProxy");
            p->webProxyUseTls = 1;
        } else {
            p->webProxyUseTls = d->webProxyUseTls;
        }
    }
    p->verifyCert = d->verifyCert;
    // Forcing makes sense only with something to force, so the flag is dropped when neither proxy
    // address is given and the choice then follows the ordinary steps.
    p->forceProxy = Has(d->proxyAddress) || Has(d->reverseProxyAddress) ? d->forceProxy : 0;
    p->wpadMethodServer = d->wpadForServer != nullptr ? d->wpadForServer->methodBits : 0;
    p->wpadMethodProxy = d->wpadForProxy != nullptr ? d->wpadForProxy->methodBits : 0;
    // Copied without a range check; AppEmcpClientChooseConnection rejects a value outside 1 to 3.
    p->connectionState = d->connectionState;
    p->heartbeatTimeout = d->heartbeatTimeout == 0 ? 40 : d->heartbeatTimeout;
    p->compatibilityMode = AppEmcpClientModeForPortalVersion(d->portalVersion);
    p->ipPrecedence = d->ipPrecedence;
    // The record has room for one pair of discovery URLs. The manager's data supplies it unless
    // only the proxy's data has method bits. With methods 0 for the manager and 1 for the proxy,
    // the proxy's script URL is kept; with both non-zero, the proxy query runs with the manager's
    // script URL.
    const AppWpadData_ *urls = d->wpadForServer;
    if (p->wpadMethodProxy != 0 && p->wpadMethodServer == 0) {
        urls = d->wpadForProxy;
    }
    const struct {
        KelString *to;
        const char *from;
    } texts[] = {{&p->managerAddress, d->managerAddress},
                 {&p->proxyAddress, d->proxyAddress},
                 {&p->reverseProxyAddress, AppEmcpClientStripScheme(d->reverseProxyAddress)},
                 {&p->webProxyAddress, webProxy ? d->webProxyAddress : nullptr},
                 {&p->caCertFile, d->caCertFile},
                 {&p->managerId, d->managerId},
                 {&p->locationTag, d->locationTag},
                 {&p->wpadScriptUrl, urls != nullptr ? urls->scriptUrl : nullptr},
                 {&p->wpadDestUrl, urls != nullptr ? urls->destinationUrl : nullptr},
                 {&p->serverAddress, d->serverAddress},
                 {&p->sysVersion, d->sysVersion},
                 {&p->externalAddress, d->externalAddress}};
    bool ok = true;
    for (const auto &t : texts) {
        // An absent text leaves its string constructed and empty. After a failure the loop carries
        // on, and the record is taken down once, below.
        if (Has(t.from) && KelStringAssignCStr(t.to, t.from) == nullptr) {
            KEL_LOG_ERROR(StartLog(), "KelStringConstructCStr() returned error");
            ok = false;
        }
    }
    // Either half may be missing: user "ann" without a password gives "ann:". The credentials are
    // kept even when no web proxy address is configured, since a proxy found by discovery uses
    // them too.
    if (ok && (Has(d->webProxyUser) || Has(d->webProxyPassword)) &&
        KelStringAssignFormatted(&p->webProxyAuth, "%s:%s", Has(d->webProxyUser) ? d->webProxyUser : "",
                                 Has(d->webProxyPassword) ? d->webProxyPassword : "") == nullptr) {
        KEL_LOG_ERROR(StartLog(), "KelStringConstructFormatted() returned error!");
        ok = false;
    }
    // By now every string is constructed, so the full destructor applies, and it also wipes
    // credentials that were already assigned.
    if (!ok) {
        AppEmcpClientStartParamsDestruct(p);
        return nullptr;
    }
    if (Has(p->managerId)) {
        KEL_LOG_DEBUG(StartLog(), "App EMCP Client Start with KM ID = %s", C(p->managerId));
    }
    if (Has(p->locationTag)) {
        KEL_LOG_DEBUG(StartLog(), "App EMCP Client Start with location tag = %s", C(p->locationTag));
    }
    return p;
}

void AppEmcpClientStartParamsDestruct(AppEmcpClientStartParams *p) {
    for (KelSizeT i = 0; StringsOf(p, i) != nullptr; ++i) {
        // The password in the credentials is wiped before its block is freed.
        if (StringsOf(p, i) == &p->webProxyAuth && p->webProxyAuth.capacity > 0) {
            std::memset(p->webProxyAuth.text, 0, p->webProxyAuth.length);
        }
        KelStringDestruct(StringsOf(p, i));
    }
}

void EmcpClientFindWebProxy(AppEmcpWebProxyInfo_ *info, void *) {
    if (info->method == 0) {
        return;
    }
    AppWpadData_ query{};
    AppWpadWebProxyInfo_ answer{};
    // The configured web proxy goes in as the initial answer, so the lookup starts from it and not
    // from blanks.
    if (info->host[0] != '\0') {
        std::snprintf(answer.host, sizeof answer.host, "%s", info->host);
    }
    if (info->port != 0) {
        std::snprintf(answer.port, sizeof answer.port, "%u", static_cast<unsigned>(info->port));
    }
    AppWpadConstruct(&query, info->destUrl, info->scriptUrl, info->method);
    if (!AppWpadGetWebProxy(&query, &answer, kAppWpadFindCacheThenDiscover)) {
        info->port = 0;
        KEL_LOG_ERROR(StartLog(), "EmcpClientStart:AppWpadGetWebProxy() returned error!");
        return;
    }
    // A successful lookup can still say that no proxy is needed. Any access method other than a
    // proxy is reported as port 0, as is a port text outside 1 to 65535.
    if (answer.accessMethod == kAppWpadAccessProxy) {
        std::snprintf(info->host, sizeof info->host, "%s", answer.host);
        const long port = std::strtol(answer.port, nullptr, 10);
        info->port = port > 0 && port <= 65535 ? static_cast<KelUint16>(port) : 0;
    } else {
        info->port = 0;
    }
}

void AppEmcpClientChooseConnection(const AppEmcpClientStartParams *p, AppEmcpClientWebProxyFinder find,
                                   void *finderUserData, AppEmcpConnectionChoice *choice) {
    *choice = AppEmcpConnectionChoice{};
    const Finder finder{find != nullptr ? find : EmcpClientFindWebProxy, finderUserData, p};
    // A local copy, so falling back to step 1 does not change the record. Two rounds are the most
    // a choice takes, for example step 3 and then step 1.
    KelInt32 step = p->connectionState;
    // Each fall-back goes to step 1, which always ends the choice.
    for (int round = 0; round < 3; ++round) {
        if (!p->forceProxy) {
            if (step == 1 || step == 2) {
                KEL_LOG_DEBUG(StartLog(), "Connection state: %i", static_cast<int>(step));
                const bool found = finder.ForManager(choice);
                if (found) {
                    KEL_LOG_DEBUG(StartLog(), "WP used for server: %s", C(p->wpadDestUrl));
                }
                // Step 1 tries what discovery suggests for the manager and step 2 the opposite.
                // Finding no web proxy in step 1 means a direct attempt, and so does finding one
                // in step 2. The remaining cases, found in step 1 or not found in step 2, go on to
                // the configured proxy.
                if ((step == 1) != found) {
                    Attempt(choice, 0, false);
                    return;
                }
                if (p->proxyType != 0) {
                    const bool proxyFound = finder.ForProxy(choice);
                    if (proxyFound) {
                        KEL_LOG_DEBUG(StartLog(), "WP used for KP: %s", C(ProxyDestination(p)));
                    }
                    Attempt(choice, p->proxyType, proxyFound);
                    return;
                }
                // Reached in step 1 only after the manager's query succeeded, so choice already
                // holds that web proxy's host and port.
                if (step == 1) {
                    Attempt(choice, 0, true);
                    return;
                }
                KEL_LOG_DEBUG(StartLog(), "No KP, falling back to beginning");
                step = 1;
                continue;
            }
            if (step == 3) {
                KEL_LOG_DEBUG(StartLog(), "Connection state: %i", static_cast<int>(step));
                // Step 3 differs from the earlier steps only if discovery names a web proxy for
                // the proxy server: it then tries that server without the web proxy. Otherwise
                // there is nothing new to try and the choice restarts at step 1.
                if (p->proxyType != 0 && finder.ForProxy(choice)) {
                    KEL_LOG_DEBUG(StartLog(), "WP required but not used for KP: %s", C(ProxyDestination(p)));
                    Attempt(choice, p->proxyType, false);
                    return;
                }
                KEL_LOG_DEBUG(StartLog(), "Third attempt falling back to beginning");
                step = 1;
                continue;
            }
        } else if (step >= 1 && step <= 3) {
            KEL_LOG_DEBUG(StartLog(), "Connection state: %i, force proxy", static_cast<int>(step));
            if (step == 3) {
                KEL_LOG_DEBUG(StartLog(), "state 3 is not used for force proxy - back to step 1");
                step = 1;
            }
            // With a forced proxy the manager is never queried. If a web proxy is found, step 1
            // goes through it and step 2 goes to the proxy server without it; if none is found,
            // step 2 would repeat step 1 and so falls back to it.
            if (finder.ForProxy(choice)) {
                KEL_LOG_DEBUG(StartLog(), "WP used for KP: %s", C(ProxyDestination(p)));
                Attempt(choice, p->proxyType, step == 1);
                return;
            }
            if (step == 1) {
                Attempt(choice, p->proxyType, false);
                return;
            }
            KEL_LOG_DEBUG(StartLog(), "No WP, falling back to beginning");
            step = 1;
            continue;
        }
        // Only a step outside 1 to 3 gets here, with or without a forced proxy, since the branches
        // above return or continue for the valid ones.
        KEL_LOG_ERROR(StartLog(), "Bad preferredPath: %i", static_cast<int>(step));
        choice->valid = false;
        return;
    }
}

KelUint32 AppEmcpClientFillProxyInfo(const AppEmcpClientStartParams *p, const AppEmcpConnectionChoice *choice,
                                     KelString *webProxyHost, KelCsProxyInfo *info) {
    *info = KelCsProxyInfo{};
    // The path number combines the two hops: 1 direct, 2 proxy server or reverse proxy, 3 web
    // proxy alone, 4 web proxy in front of either. An invalid choice would also come out as 1, so
    // the caller has to test choice->valid first.
    KelUint32 path = 1;
    char auth[160];
    RedactedAuth(p->webProxyAuth, auth, sizeof auth);
    const KelString *ca = Has(p->caCertFile) ? &p->caCertFile : nullptr;
    // The same certificate switch for the manager and the proxies in front of it.
    info->verify = p->verifyCert != 0;
    if (choice->useWebProxy) {
        KelStringAssignCStr(webProxyHost, choice->webProxyHost);
        info->webProxyAddress = webProxyHost;
        info->webProxyPort = choice->webProxyPort;
        info->webProxyUseTls = choice->webProxyPort == 443;
        info->webProxyAuthInfo = Has(p->webProxyAuth) ? &p->webProxyAuth : nullptr;
        path = 3;
    }
    // Read even when no web proxy is used, so webProxyHost must be a constructed string in every
    // case.
    const char *wp = KelStringGetCStr(webProxyHost);
    // The kind alone is not enough. With an empty address the chain moves on and the attempt is
    // set up as web proxy alone (3) or direct (1).
    if (choice->proxyKind == 2 && Has(p->reverseProxyAddress)) {
        info->reverseProxyAddress = &p->reverseProxyAddress;
        info->reverseProxyPort = p->reverseProxyPort;
        info->reverseProxyUseTls = p->reverseProxyUseTls != 0;
        info->reverseProxyCaList = ca;
        path = choice->useWebProxy ? 4 : 2;
        if (choice->useWebProxy) {
            KEL_LOG_INFO(StartLog(),
                         "Connecting to KM through Web proxy %s:%d and ReverseProxy %s:%d. TLS for WebProxy = %d and "
                         "ReverseProxy = %d",
                         wp, static_cast<int>(p->webProxyPort), C(p->reverseProxyAddress),
                         static_cast<int>(p->reverseProxyPort), static_cast<int>(p->webProxyUseTls),
                         static_cast<int>(p->reverseProxyUseTls));
            KEL_LOG_DEBUG(StartLog(), "Connecting to KM through Web proxy using webproxy auth %s", auth);
        } else {
            KEL_LOG_INFO(StartLog(), "Connecting to KM using ReverseProxy %s:%d. TLS for ReverseProxy = %d",
                         C(p->reverseProxyAddress), static_cast<int>(p->reverseProxyPort),
                         static_cast<int>(p->reverseProxyUseTls));
        }
    } else if (choice->proxyKind == 1 && Has(p->proxyAddress)) {
        info->proxyServerAddress = &p->proxyAddress;
        info->proxyServerPort = p->proxyPort;
        info->proxyServerUseTls = p->proxyUseTls != 0;
        info->proxyServerCaList = ca;
        path = choice->useWebProxy ? 4 : 2;
        if (choice->useWebProxy) {
            KEL_LOG_INFO(StartLog(),
                         "Connecting to KM through Web proxy %s:%d and TalvoProxy %s:%d. TLS for WebProxy = %d and "
                         "TalvoProxy = %d",
                         wp, static_cast<int>(p->webProxyPort), C(p->proxyAddress), static_cast<int>(p->proxyPort),
                         static_cast<int>(p->webProxyUseTls), static_cast<int>(p->proxyUseTls));
            KEL_LOG_DEBUG(StartLog(), "Connecting to KM through Web proxy using webproxy auth %s", auth);
        } else {
            KEL_LOG_INFO(StartLog(), "Connecting to KM using TalvoProxy %s:%d. TLS for TalvoProxy = %d", C(p->proxyAddress),
                         static_cast<int>(p->proxyPort), static_cast<int>(p->proxyUseTls));
        }
    } else if (choice->useWebProxy) {
        KEL_LOG_INFO(StartLog(), "Connecting to KM using WebProxy %s:%d. TLS for WebProxy = %d", wp,
                     static_cast<int>(choice->webProxyPort), static_cast<int>(info->webProxyUseTls));
        KEL_LOG_DEBUG(StartLog(), "Connecting to KM through Web proxy using webproxy auth %s", auth);
    } else {
        KEL_LOG_DEBUG(StartLog(), "Connecting to KM using direct path");
        path = 1;
    }
    return path;
}
