/*
 * Builds the layered media and signalling stacks of a conference, registers their top transports
 * with the default transport manager, and constructs the participant over them. Control runs from
 * ConstructParticipant through CreateCsTransports to the address builders, and a failing step
 * undoes the earlier ones before it returns false. The stacks live in the framework block, whose
 * built flags tell the teardown functions what exists, so teardown can be repeated. The addresses
 * for listeners and media come from a list in the logic, guarded by its own mutex, which has to be
 * filled by a refresh before a direct connection can be built.
 */
#include <stdio.h>
#include <string.h>

#include <atomic>
#include <string>

#include "Kel/Os/KelLog.h"
#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Transport/KelNetworkInterface.h"
#include "Kel/Transport/KelTransportManager.h"
#include "Kel/Utils/KelRedact.h"
#include "Kel/Utils/KelStdCLib.h"
#include "Products/Client/ClientLib/Config/AppConfiguration.h"
#include "Products/Client/ClientLib/Config/AppConfigurationAccessors.h"
#include "Products/Client/ClientLib/Logic/AppLogicConference.h"
#include "Products/Client/ClientLib/Logic/AppLogicFramework.h"
#include "Products/Client/ClientLib/Support/AppCertificateStore.h"

namespace {

// Atomic because the setters and the code that reads these values can run on different threads
// without sharing a lock.
std::atomic<bool> loopbackAllowed{false};
std::atomic<KelUint16> routerProxyPort{443};

// Compared with the logic's videoPreference when the participant is constructed: a match passes 1
// to the constructor, any other value 0.
constexpr KelUint32 kLimitedBandwidthPreference = 3;

// Has the same capacity as the logic's stored array, so RefreshStoredValidIpAddress can copy all
// entries in one block. Entries past count stay zero.
struct ValidAddressList {
    KelUint32 count = 0;
    AppLogic_::StoredAddress entries[kAppLogicStoredAddressMax] = {};
};

// Gives the address alone: two entries that differ just in port or scope produce the same text.
std::string StoredAddressText(const AppLogic_::StoredAddress &s) {
    KelIpAddress ip{};
    ip.family = static_cast<KelIpAddressFamily>(s.family);
    memcpy(ip.address, s.address, sizeof ip.address);
    char text[kelIpAddressMaxStrLen] = {};
    KelIpAddressAsStr(&ip, text, sizeof text);
    return text;
}

// The valid addresses among the interfaces, wired first, wireless after
// them (port and scope dropped); false when there is none. app < 0: nothing
// logged.
bool CollectValidAddresses(const KelVector_KelNetworkInterface *interfaces, KelInt app, ValidAddressList *main) {
    // Wireless addresses wait here until the scan ends, so the result does not depend on the order
    // in which the system lists interfaces: WiFi, Ethernet comes out as Ethernet, WiFi.
    ValidAddressList wireless;
    // Read once, so that one scan uses the same setting for all its interfaces even if a test
    // changes it meanwhile.
    const bool loopbackOnly = loopbackAllowed.load();
    for (KelSizeT i = 0; i < KelVectorSize(interfaces); ++i) {
        const KelNetworkInterface *ni = KelVectorAtConst(interfaces, i);
        const KelIpAddress &ip = ni->address.ip;
        char text[kelIpAddressMaxStrLen] = {};
        KelIpAddressAsStr(&ip, text, sizeof text);
        const bool loopback = ni->type == KEL_NETWORKINTERFACE_TYPE_LOOPBACK;
        if (loopback && !loopbackOnly) {
            KEL_LOG_DEBUG(app, "Skipping loopback network interface with IP address %s", text);
            continue;
        }
        if (!loopback && loopbackOnly) {
            continue;  // tests: the machine's own interfaces stay out
        }
        if (!ni->up) {
            KEL_LOG_DEBUG(app, "Skipping inactive network interface with IP address %s", text);
            continue;
        }
        // Matches fe80::/10: the first byte is 0xFE and the top two bits of the second are 10. A
        // second byte of 0xBF masks to 0x80 and is skipped, while 0xC0 masks to 0xC0 and is kept.
        if (ip.family == KEL_IPADDRESSFAMILY_IPV6 && ip.address[0] == 0xFE && (ip.address[1] & 0xC0) == 0x80) {
            KEL_LOG_DEBUG(app, "Skipping IP V6 link local IP address %s", text);
            continue;
        }
        // During the scan main holds wired addresses only. Once it is full nothing further can be
        // added, not even the wireless entries gathered so far, so the whole scan ends here.
        if (main->count == kAppLogicStoredAddressMax) {
            KEL_LOG_INFO(app,
                         "Skipping network interface address as the number of interface on machine are more than "
                         "max = %d",
                         static_cast<int>(kAppLogicStoredAddressMax));
            break;
        }
        if (ip.family != KEL_IPADDRESSFAMILY_IPV4 && ip.family != KEL_IPADDRESSFAMILY_IPV6) {
            KEL_LOG_INFO(app, "Skipping network interface address with unknown IP address family %d",
                         static_cast<int>(ip.family));
            continue;
        }
        const bool isWireless =
            ni->type == KEL_NETWORKINTERFACE_TYPE_WIFI || ni->type == KEL_NETWORKINTERFACE_TYPE_WIRELESS_WAN;
        // From here on the code works on whichever list the interface belongs to, and the capacity
        // check below therefore guards both arrays.
        ValidAddressList &list = isWireless ? wireless : *main;
        if (list.count == kAppLogicStoredAddressMax) {
            continue;  // wireless beyond 16: the main list could never take them
        }
        AppLogic_::StoredAddress &entry = list.entries[list.count++];
        entry.family = ip.family;
        memcpy(entry.address, ip.address, sizeof entry.address);
        entry.port = ni->address.port;
        entry.scopeId = ni->address.scopeId;
    }
    // Wireless addresses fill the room that is left: with 14 wired and 5 wireless ones the first
    // two wireless are appended and the other three dropped.
    for (KelUint32 i = 0; i < wireless.count && main->count < kAppLogicStoredAddressMax; ++i) {
        KEL_LOG_INFO(app, "Adding WiFi network interface with IP address to the end of valid interface list %s",
                     StoredAddressText(wireless.entries[i]).c_str());
        AppLogic_::StoredAddress &entry = main->entries[main->count++];
        entry = wireless.entries[i];
        entry.port = 0;
        entry.scopeId = 0;
    }
    // Checked after the merge, so a machine with nothing but wireless addresses still counts as
    // having valid ones.
    if (main->count == 0) {
        return false;
    }
    std::string all;
    for (KelUint32 i = 0; i < main->count; ++i) {
        if (i != 0) {
            all += ',';
        }
        all += StoredAddressText(main->entries[i]);
    }
    KEL_LOG_INFO(app, "Valid network interface addresses of machine are: %s", all.c_str());
    return true;
}

// Same count and every stored address among the fresh ones (family and
// address bytes; order, ports and scopes aside). Under the list's mutex.
bool SameStoredAddresses(const AppLogic_ *logic, const ValidAddressList &fresh) {
    if (logic->storedAddressCount != fresh.count) {
        return false;
    }
    // With equal counts, searching in one direction is enough, provided that no address occurs
    // twice within a list: stored {A, B} against fresh {B, A} is the same set, against {B, C} the
    // search for A fails.
    for (KelUint32 i = 0; i < logic->storedAddressCount; ++i) {
        const AppLogic_::StoredAddress &s = logic->storedAddresses[i];
        // An IPv4 address fills only the first four bytes of the array. Comparing all 16 would let
        // the bytes behind them decide.
        const KelSizeT bytes = s.family == KEL_IPADDRESSFAMILY_IPV4 ? 4 : 16;
        bool found = false;
        for (KelUint32 j = 0; j < fresh.count && !found; ++j) {
            found = fresh.entries[j].family == s.family && memcmp(fresh.entries[j].address, s.address, bytes) == 0;
        }
        if (!found) {
            return false;
        }
    }
    return true;
}

// Treats null and empty alike, which lets callers pass either for a proxy or credential that is
// not in use.
KelBool IsSet(const char *text) { return text != nullptr && text[0] != '\0'; }

void LogError(const char *function, const char *text) {
    KEL_LOG_ERROR(AppLogicCategory(), "%s: %s", function, text);
}

// Where a stack tunnels to: a proxy server and/or a web proxy in front of it.
struct Tunnels {
    // The text pointers are borrowed, not owned: they must stay valid until both stacks are built.
    // CreateCsTransports turns an empty address into null.
    const char *proxyAddress;
    KelUint16 proxyPort;
    const char *webProxyAddress;
    // Also decides whether the web proxy is reached over TLS, see BuildWebProxy; the proxy server
    // has proxyTls for that instead.
    KelUint16 webProxyPort;
    const char *webProxyCredentials;  // "user:password", empty: none
    KelBool proxyTls;
};

// A port text read as a decimal number cut to 16 bits; 443 when that gives 0.
KelUint16 ProxyPort(const char *text) {
    // Reading stops at the first character that is no digit, so "8080x" gives 8080. Masking at
    // every step keeps a long text from overflowing and gives the same low 16 bits as masking once
    // at the end: "70000" becomes 4464, and "65536" becomes 0 and therefore 443.
    unsigned long value = 0;
    for (const char *c = text; c != nullptr && *c >= '0' && *c <= '9'; ++c) {
        value = (value * 10 + static_cast<unsigned long>(*c - '0')) & 0xffffu;
    }
    return value == 0 ? 443 : static_cast<KelUint16>(value);
}

// TLS to a proxy checks its certificate against the trusted bundle and its
// host name, unless the user accepted an account without a verifiable
// certificate.
KelBool ProxyVerify(KelBool tls) {
    // The checks are on as long as this setting is empty; any text in it turns them off. The
    // result is returned for connections without TLS as well, where just the warning is left out.
    const bool verify = AppConfigurationStringGet_(&appConfig, kAppConfigStringAccountWithoutCertificate)[0] == '\0';
    if (tls && !verify) {
        KEL_LOG_WARNING(AppLogicCategory(), "%s", "Proxy certificate is not verified for this account");
    }
    return verify;
}

// The credentials with the password masked, for the log.
std::string MaskedCredentials(const char *credentials) {
    std::string text = credentials;
    // Masking starts at the first colon, so a password that contains colons is hidden completely.
    // A text without a colon, or with nothing after it, comes back unchanged.
    const size_t colon = text.find(':');
    if (colon != std::string::npos && colon + 1 < text.size()) {
        text.replace(colon + 1, std::string::npos, kelRedactMask);
    }
    return text;
}

// The web proxy over *top, registered under name; *top becomes it. Its
// tunnels fail when the proxy does not open them in time (on timers).
bool BuildWebProxy(KelCsWebProxyTransport *t, const char *name, const Tunnels &tunnels, KelTransport **top,
                   KelTimerManager *timers, const char *function, const char *what) {
    const KelInt app = AppLogicCategory();
    // The port alone decides: 443 means TLS to the web proxy, 8080 a plain connection. ProxyPort
    // turns a missing port into 443, so an unset port means TLS too.
    const KelBool tls = tunnels.webProxyPort == 443;
    if (tls) {
        KEL_LOG_DEBUG(app, "TLS enabled for Web Porxy for %s", what);
    }
    // Each return below has to destruct exactly the strings constructed before it. On failure *top
    // is left as it was, so the caller's stack still ends at the layer below.
    KelString address, credentials, caList;
    if (KelStringConstructFormatted(&address, KelMallocAllocatorGet(), "%s:%d", tunnels.webProxyAddress,
                                    static_cast<int>(tunnels.webProxyPort)) == nullptr) {
        LogError(function, "KelStringConstructFormatted() returned error!");
        return false;
    }
    if (KelStringConstructCStr(&credentials, tunnels.webProxyCredentials, KelMallocAllocatorGet()) == nullptr) {
        LogError(function, "KelStringConstructDefault() returned error!");
        KelStringDestruct(&address);
        return false;
    }
    if (KelStringConstructCStr(&caList, pathToCaCertsFile, KelMallocAllocatorGet()) == nullptr) {
        LogError(function, "KelStringConstructDefault() returned error!");
        KelStringDestruct(&credentials);
        KelStringDestruct(&address);
        return false;
    }
    // An empty bundle path and empty credentials are handed over as null, not as empty strings, so
    // that "not given" is distinct for the constructor.
    const bool built =
        KelCsWebProxyTransportConstruct(t, name, *top, tls, pathToCaCertsFile[0] != '\0' ? &caList : nullptr,
                                        ProxyVerify(tls), &address,
                                        IsSet(tunnels.webProxyCredentials) ? &credentials : nullptr,
                                        KelMallocAllocatorGet()) != nullptr;
    // These two are no longer needed whatever the outcome; the address is kept a little longer for
    // the log line on success.
    KelStringDestruct(&caList);
    KelStringDestruct(&credentials);
    if (!built) {
        KelStringDestruct(&address);
        LogError(function, "KelCsWebProxyTransportConstruct() returned error!");
        return false;
    }
    // The timers belong to the stack's own loop. Both teardown paths stop that loop first and
    // destruct it only after the transports, so the timer manager outlives this transport.
    KelCsWebProxyTransportSetAnswerTimeout(t, timers, kelCsWebProxyAnswerWait);
    *top = KelCsWebProxyTransportGetTransport(t);
    KEL_LOG_INFO(app, "Connecting through web proxy at %s for %s with WebProxy TLS = %d", KelStringGetCStr(&address),
                 what, static_cast<int>(tls));
    KEL_LOG_DEBUG(app, "Connecting through web proxy for %s using webproxy auth %s", what,
                  MaskedCredentials(tunnels.webProxyCredentials).c_str());
    KelStringDestruct(&address);
    return true;
}

// "host:port" of the proxy server and its trusted bundle; false when a text
// cannot be built (nothing left).
bool ProxyServerTexts(const Tunnels &tunnels, KelString *address, KelString *caList, const char *function) {
    // On success both strings belong to the caller, who has to destruct them. When the second one
    // fails the first is destructed here, so a caller that gets false must not touch either.
    if (KelStringConstructFormatted(address, KelMallocAllocatorGet(), "%s:%d", tunnels.proxyAddress,
                                    static_cast<int>(tunnels.proxyPort)) == nullptr) {
        LogError(function, "KelStringConstructFormatted() returned error!");
        return false;
    }
    if (KelStringConstructCStr(caList, pathToCaCertsFile, KelMallocAllocatorGet()) == nullptr) {
        LogError(function, "KelStringConstructDefault() returned error!");
        KelStringDestruct(address);
        return false;
    }
    return true;
}

// Destroys what a media stack holds, top first (its loop already stopped).
void DestroyMediaParts(AppConferenceTransports_ &t, bool webProxy, bool proxy) {
    // Goes from the top layer to the bottom one, because each layer was constructed over the one
    // below it. The flags are parameters because a build that fails halfway has not yet written
    // them to the block.
    if (proxy) {
        KelCsTalvoProxyUdpTransportDestruct(&t.mediaProxy);
    }
    if (webProxy) {
        KelCsWebProxyTransportDestruct(&t.mediaWebProxy);
    }
    // The same flag chose the bottom transport at construction, so it must not change while the
    // stack exists; otherwise the wrong object would be destructed.
    if (t.mediaUsesTcp) {
        KelTcpTransportDestruct(&t.mediaTcp);
    } else {
        KelUdpTransportDestruct(&t.mediaUdp);
    }
}

void DestroySignalingParts(AppConferenceTransports_ &t, bool webProxy, bool proxy) {
    // Unlike the two proxy layers, TLS is tracked in the block from the moment it is built, and
    // the flag is cleared here. A caller that still needs to know whether TLS was there must read
    // it before this call.
    if (t.signalingTlsBuilt) {
        KelCsTlsTransportDestruct(&t.signalingTls);
        t.signalingTlsBuilt = false;
    }
    if (proxy) {
        KelCsTalvoProxyTcpTransportDestruct(&t.signalingProxy);
    }
    if (webProxy) {
        KelCsWebProxyTransportDestruct(&t.signalingWebProxy);
    }
    KelTcpTransportDestruct(&t.signalingTcp);
}

// Layers the stack from the bottom up: loop, TCP or UDP, web proxy, proxy server. mediaTop moves
// to each new layer, and only the last one is registered. The built flags are written at the very
// end, so DeleteCsMediaTransport does nothing after a failed build.
KelBool CreateCsMediaTransport(AppFramework_ *block, const Tunnels &tunnels) {
    const char *const function = "CreateCsMediaTransport";
    AppConferenceTransports_ &t = block->transports;
    if (KelSocketTimerLoopConstruct(&t.mediaLoop, "Media Socket/Timer loop", KelThreadGetPriorityMax(),
                                    KelMallocAllocatorGet()) == nullptr) {
        LogError(function, "KelSocketTimerLoopConstruct() returned error!");
        return false;
    }
    KelSocketEngine *engine = KelSocketTimerLoopGetSocketEngine(&t.mediaLoop);
    // Tunnelled media rides a TCP connection to the proxy.
    t.mediaUsesTcp = IsSet(tunnels.webProxyAddress) || IsSet(tunnels.proxyAddress);
    const bool plain = t.mediaUsesTcp ? KelTcpTransportConstruct(&t.mediaTcp, engine, KelMallocAllocatorGet()) != nullptr
                                      : KelUdpTransportConstruct(&t.mediaUdp, engine, KelMallocAllocatorGet()) != nullptr;
    // Only the loop exists at this point, so it is all there is to undo.
    if (!plain) {
        LogError(function, t.mediaUsesTcp ? "KelTcpTransportConstruct() returned error!"
                                          : "KelUdpTransportConstruct() returned error!");
        KelSocketTimerLoopDestruct(&t.mediaLoop);
        return false;
    }
    t.mediaTop = t.mediaUsesTcp ? KelTcpTransportGetTransport(&t.mediaTcp) : KelUdpTransportGetTransport(&t.mediaUdp);
    // webProxy and proxy record which layers were really constructed. The common failure block
    // below passes them on so that no unbuilt layer is destructed.
    bool webProxy = false, proxy = false, failed = false;
    if (IsSet(tunnels.webProxyAddress)) {
        // The layer is named "UDP" although it runs over TCP, because it takes the place of the
        // framework's UDP transport.
        webProxy = BuildWebProxy(&t.mediaWebProxy, "UDP", tunnels, &t.mediaTop,
                                 KelSocketTimerLoopGetTimerManager(&t.mediaLoop), function, "media");
        failed = !webProxy;
        t.viaWebProxy = webProxy;
    }
    // Built over mediaTop, which is the web proxy when there is one. With both addresses set, the
    // connection to the proxy server thus runs through the web proxy's tunnel.
    if (!failed && IsSet(tunnels.proxyAddress)) {
        KelString address, caList;
        failed = !ProxyServerTexts(tunnels, &address, &caList, function);
        if (!failed) {
            proxy = KelCsTalvoProxyUdpTransportConstruct(&t.mediaProxy, "UDP", t.mediaTop, tunnels.proxyTls,
                                                         pathToCaCertsFile[0] != '\0' ? &caList : nullptr,
                                                         ProxyVerify(tunnels.proxyTls), &address,
                                                         KelSocketTimerLoopGetTimerManager(&t.mediaLoop),
                                                         KelMallocAllocatorGet()) != nullptr;
            if (proxy) {
                // The new top must be stored before registration. viaProxy later makes the address
                // builders offer a single address instead of one for each interface.
                t.mediaTop = KelCsTalvoProxyUdpTransportGetTransport(&t.mediaProxy);
                t.viaProxy = true;
                KEL_LOG_INFO(AppLogicCategory(), "Using TalvoProxy at %s for media. TalvoProxy TLS = %d",
                             KelStringGetCStr(&address), static_cast<int>(tunnels.proxyTls));
            } else {
                LogError(function, "KelCsTalvoProxyUdpTransportConstruct() returned error!");
                failed = true;
            }
            KelStringDestruct(&caList);
            KelStringDestruct(&address);
        }
    }
    if (!failed) {
        // The framework's own entry is taken out first because the new top stands in for it. If
        // registration fails it is put back, so the process is not left without a UDP transport.
        KelAppParticipantUnregisterUdpTransport();
        if (!KelTransportManagerRegisterTransport(KelTransportManagerGetDefault(), t.mediaTop)) {
            LogError(function, "KelTransportManagerRegisterTransport() returned error!");
            KelAppParticipantRegisterUdpTransport();
            failed = true;
        }
    }
    if (failed) {
        // The new top is not registered on any path that leads here, so nothing needs
        // unregistering. The via flags are left to CreateCsTransports, which resets them when this
        // function returns false.
        KelSocketTimerLoopStop(&t.mediaLoop);
        DestroyMediaParts(t, webProxy, proxy);
        KelSocketTimerLoopDestruct(&t.mediaLoop);
        t.mediaTop = nullptr;
        return false;
    }
    // From here on DeleteCsMediaTransport is responsible for the stack and reads these flags to
    // know its layers.
    t.mediaWebProxyBuilt = webProxy;
    t.mediaProxyBuilt = proxy;
    t.mediaBuilt = true;
    return true;
}

// Follows the same pattern as the media stack on a loop of its own, but the bottom is TCP in every
// case, and a TLS layer may come on top.
KelBool CreateCsSignalingTransport(AppFramework_ *block, const Tunnels &tunnels) {
    const char *const function = "CreateCsSignalingTransport";
    const KelInt app = AppLogicCategory();
    AppConferenceTransports_ &t = block->transports;
    if (KelSocketTimerLoopConstruct(&t.signalingLoop, "Sig Socket/Timer loop", KelThreadGetPriorityMax(),
                                    KelMallocAllocatorGet()) == nullptr) {
        LogError(function, "KelSocketTimerLoopConstruct() returned error!");
        return false;
    }
    if (KelTcpTransportConstruct(&t.signalingTcp, KelSocketTimerLoopGetSocketEngine(&t.signalingLoop),
                                 KelMallocAllocatorGet()) == nullptr) {
        LogError(function, "KelTcpTransportConstruct() returned error!");
        KelSocketTimerLoopDestruct(&t.signalingLoop);
        return false;
    }
    t.signalingTop = KelTcpTransportGetTransport(&t.signalingTcp);
    bool webProxy = false, proxy = false, failed = false;
    if (IsSet(tunnels.webProxyAddress)) {
        webProxy = BuildWebProxy(&t.signalingWebProxy, "TCP", tunnels, &t.signalingTop,
                                 KelSocketTimerLoopGetTimerManager(&t.signalingLoop), function,
                                 "conference control signaling");
        failed = !webProxy;
        // Keeps a true value that the media build may already have set, since both stacks share
        // this flag.
        t.viaWebProxy = t.viaWebProxy || webProxy;
    }
    if (!failed && IsSet(tunnels.proxyAddress)) {
        KelString address, caList;
        failed = !ProxyServerTexts(tunnels, &address, &caList, function);
        if (!failed) {
            proxy = KelCsTalvoProxyTcpTransportConstruct(&t.signalingProxy, "TCP", t.signalingTop, tunnels.proxyTls,
                                                         pathToCaCertsFile[0] != '\0' ? &caList : nullptr,
                                                         ProxyVerify(tunnels.proxyTls), &address,
                                                         KelMallocAllocatorGet()) != nullptr;
            if (proxy) {
                t.signalingTop = KelCsTalvoProxyTcpTransportGetTransport(&t.signalingProxy);
                t.viaProxy = true;
                KEL_LOG_INFO(app, "Using TalvoProxy at %s for conference control signaling. TalvoProxy TLS = %d",
                             KelStringGetCStr(&address), static_cast<int>(tunnels.proxyTls));
            } else {
                LogError(function, "KelCsTalvoProxyTcpTransportConstruct() returned error!");
                failed = true;
            }
            KelStringDestruct(&caList);
            KelStringDestruct(&address);
        }
    }
    // TLS is added last, so its session runs inside the proxy tunnels and ends at the router, not
    // at a proxy. The block's secured flag decides this, not an argument.
    if (!failed && block->secured) {
        t.signalingTlsBuilt = KelCsTlsTransportConstruct(&t.signalingTls, "TLS", t.signalingTop,
                                                         KelSocketTimerLoopGetTimerManager(&t.signalingLoop),
                                                         KelMallocAllocatorGet()) != nullptr;
        if (t.signalingTlsBuilt) {
            t.signalingTop = KelCsTlsTransportGetTransport(&t.signalingTls);
            KEL_LOG_INFO(app, "%s", "Using TLS for conference control signaling with router");
        } else {
            LogError(function, "KelCsTlsTransportConstruct() returned error!");
            failed = true;
        }
    }
    bool unregistered = false;
    if (!failed) {
        // Secured, the framework's TCP stays: the TLS entry takes its own name.
        if (!block->secured) {
            KelAppParticipantUnregisterTcpTransport();
            unregistered = true;
        }
        // Which transport goes in here depends on the layers above: the TLS one when secured,
        // otherwise the highest proxy layer or the plain TCP transport.
        if (!KelTransportManagerRegisterTransport(KelTransportManagerGetDefault(), t.signalingTop)) {
            LogError(function, "KelTransportManagerRegisterTransport() returned error!");
            // Only an entry removed above is put back. Secured, the framework's TCP transport was
            // never unregistered, and registering it again would be one time too many.
            if (unregistered) {
                KelAppParticipantRegisterTcpTransport();
            }
            failed = true;
        }
    }
    if (failed) {
        // Also reached with the TLS layer already built; DestroySignalingParts finds it through
        // signalingTlsBuilt.
        KelSocketTimerLoopStop(&t.signalingLoop);
        DestroySignalingParts(t, webProxy, proxy);
        KelSocketTimerLoopDestruct(&t.signalingLoop);
        t.signalingTop = nullptr;
        return false;
    }
    t.signalingWebProxyBuilt = webProxy;
    t.signalingProxyBuilt = proxy;
    t.signalingBuilt = true;
    return true;
}

// Through the proxy server media is offered on the one address the proxy
// gives: 0.0.0.0:0 of the media top.
KelBool CreateProxyMediaTransportAddress(AppFramework_ *block, KelVector_KelTransportAddress *list, KelUint32 lowPort,
                                         KelUint32 highPort) {
    const char *const function = "LogicCreateTalvoProxyMediaTransportAddress";
    KEL_LOG_INFO(AppLogicCategory(), "%s", "Call thru TalvoProxy. Using 0.0.0.0:0 as media transport address");
    // Zeroed address bytes with the IPv4 family are 0.0.0.0. The family has to be set explicitly,
    // whatever families the machine's own addresses have.
    KelIpAddress any{};
    any.family = KEL_IPADDRESSFAMILY_IPV4;
    KelSocketAddress sa;
    KelSocketAddressConstruct(&sa, &any, 0);
    KelTransportAddress address;
    if (KelTransportAddressConstructFromSocketAddress(&address, block->transports.mediaTop, &sa) == nullptr) {
        LogError(function, "KelTransportAddressConstructFromSocketAddress() returned error!");
        return false;
    }
    // The range is narrowed to 16 bits, so both limits must be at most 65535 to arrive unchanged.
    KelTransportAddressSetMinPort(&address, static_cast<KelUint16>(lowPort));
    KelTransportAddressSetMaxPort(&address, static_cast<KelUint16>(highPort));
    const KelBool pushed = KelVectorPushBack(list, &address);
    KelTransportAddressDestruct(&address);
    if (!pushed) {
        LogError(function, "KelVectorPushBack(KelTransportAddress)() returned error!");
    }
    return pushed;
}

}  // namespace

// Read when addresses are collected, so a change shows in the stored list only after the next
// refresh. A proxied signalling listener reads it when it is built.
void AppLogicAllowLoopbackAddresses_(KelBool allow) { loopbackAllowed = allow; }
KelUint16 AppLogicRouterProxyPort_(void) { return routerProxyPort.load(); }
void AppLogicSetRouterProxyPort_(KelUint16 port) { routerProxyPort = port; }

// Media comes first and signalling second. When signalling fails the finished media stack is
// deleted again, so the caller gets either both stacks or neither.
KelBool CreateCsTransports(AppLogic_ *logic, const char *proxyAddress, const char *proxyPort,
                           const char *webProxyAddress, const char *webProxyPort, const char *webProxyUser,
                           const char *webProxyPassword, KelBool proxyTls) {
    AppFramework_ *block = AppFrameworkOf(logic);
    if (block == nullptr) {
        return false;
    }
    // Must stay alive through both builds, since tunnels only points into it. A user "ann" without
    // a password gives "ann:", a password alone gives ":" and the password, and neither gives an
    // empty text, which means no credentials.
    std::string credentials;
    if (IsSet(webProxyUser) || IsSet(webProxyPassword)) {
        credentials = std::string(webProxyUser != nullptr ? webProxyUser : "") + ":" +
                      (webProxyPassword != nullptr ? webProxyPassword : "");
    }
    const Tunnels tunnels{IsSet(proxyAddress) ? proxyAddress : nullptr,
                          ProxyPort(proxyPort),
                          IsSet(webProxyAddress) ? webProxyAddress : nullptr,
                          ProxyPort(webProxyPort),
                          credentials.c_str(),
                          proxyTls};
    // Cleared before building because the signalling build only ever adds to them; a value left
    // from an earlier conference would otherwise send the address builders down the proxy path.
    block->transports.viaProxy = false;
    block->transports.viaWebProxy = false;
    if (!CreateCsMediaTransport(block, tunnels)) {
        block->transports.viaProxy = false;
        block->transports.viaWebProxy = false;
        return false;
    }
    if (!CreateCsSignalingTransport(block, tunnels)) {
        DeleteCsMediaTransport(block);
        block->transports.viaProxy = false;
        block->transports.viaWebProxy = false;
        return false;
    }
    return true;
}

// Does nothing unless a media stack was completely built, so it can be called twice or after a
// failed build.
void DeleteCsMediaTransport(AppFramework_ *block) {
    AppConferenceTransports_ &t = block->transports;
    if (!t.mediaBuilt) {
        return;
    }
    // Unregistering comes before destruction, so the manager does not keep a pointer to a
    // destroyed transport. mediaTop is still needed for it and is cleared only at the end.
    KelTransportManagerUnregisterTransport(KelTransportManagerGetDefault(), t.mediaTop);
    KelAppParticipantRegisterUdpTransport();
    // The loop stops first so that no socket event reaches a transport being destroyed.
    KelSocketTimerLoopStop(&t.mediaLoop);
    DestroyMediaParts(t, t.mediaWebProxyBuilt, t.mediaProxyBuilt);
    KelSocketTimerLoopDestruct(&t.mediaLoop);
    t.mediaWebProxyBuilt = false;
    t.mediaProxyBuilt = false;
    t.mediaTop = nullptr;
    t.mediaBuilt = false;
}

// Media is taken down before the check on signalling, so a block that holds only a media stack is
// still cleaned up.
void DeleteCsTransports(AppFramework_ *block) {
    DeleteCsMediaTransport(block);
    AppConferenceTransports_ &t = block->transports;
    if (!t.signalingBuilt) {
        return;
    }
    KelTransportManagerUnregisterTransport(KelTransportManagerGetDefault(), t.signalingTop);
    // Mirrors the build: the framework's TCP transport was unregistered only when there was no TLS
    // layer. The flag has to be read here, before DestroySignalingParts clears it.
    if (!t.signalingTlsBuilt) {
        KelAppParticipantRegisterTcpTransport();
    }
    KelSocketTimerLoopStop(&t.signalingLoop);
    DestroySignalingParts(t, t.signalingWebProxyBuilt, t.signalingProxyBuilt);
    KelSocketTimerLoopDestruct(&t.signalingLoop);
    t.signalingWebProxyBuilt = false;
    t.signalingProxyBuilt = false;
    t.signalingTop = nullptr;
    t.signalingBuilt = false;
}

KelBool LogicDistributedProxies(AppLogic_ *logic) {
    // A guest session's portal decides while it lasts, not the user's own.
    char version[sizeof logic->lastSignIn.portalVersion + 1];
    if (logic->guestMode) {
        // The version field is copied whole and ended in the extra byte, so the search below stops
        // even when the field is filled to its last character.
        memcpy(version, logic->lastSignIn.portalVersion, sizeof logic->lastSignIn.portalVersion);
        version[sizeof logic->lastSignIn.portalVersion] = '\0';
    } else {
        KelStrLCpy(version, AppConfigurationGetPortalVersion(&appConfig), sizeof version);
    }
    // An unknown, empty version counts as not distributed. The dot at the end of the pattern
    // matters: "2.1.3" gives false, while "2.10.3" does not match and gives true.
    return version[0] != '\0' && strstr(version, "2.1.") == nullptr;
}

namespace {

// What a secure listener checks of the router: its certificate against the
// trusted bundle and the router's host (the one switch of an account without
// a verifiable certificate turns both off). No certificate of our own.
bool SetRouterTlsInfo(KelTransportAddress *address, const char *function) {
    const KelInt app = AppLogicCategory();
    // The same setting as in ProxyVerify, so the checks on the proxies and on the router are
    // switched together.
    const bool verify = AppConfigurationStringGet_(&appConfig, kAppConfigStringAccountWithoutCertificate)[0] == '\0';
    KelString caList;
    if (KelStringConstructFormatted(&caList, KelMallocAllocatorGet(), "%s", pathToCaCertsFile) == nullptr) {
        LogError(function, "KelStringConstructFormatted() returned error!");
        return false;
    }
    // An empty bundle path is passed as null. The text is needed only for this call and is
    // destructed right after it, on success and on failure.
    const KelBool set = KelCsTlsTransportAddressSetTlsInfo(address, nullptr, nullptr, nullptr,
                                                           caList.length != 0 ? &caList : nullptr, false, verify);
    KelStringDestruct(&caList);
    if (!set) {
        LogError(function, "KelCsTlsTransportAddressSetTlsInfo() returned error!");
        return false;
    }
    // The certificate check alone would accept any certificate issued under the bundle, whichever
    // host it names; this ties it to the router's host. It is enabled once the TLS information has
    // been set on the address.
    if (verify) {
        KEL_LOG_INFO(app, "%s", "Enabling host name verification of certificate");
        KelCsTlsTransportAddressEnableVerifyHostName(address);
    } else {
        KEL_LOG_WARNING(app, "%s", "Disabling host name verification of certificate");
    }
    return true;
}

// The listeners of the signalling top and the local URI naming the first.
// secure: the URI's transport is "TLS" and each listener checks the router.
KelBool BuildSignalingAddresses(AppLogic_ *logic, const char *joinId, KelUri *localUri,
                                KelVector_KelTransportAddress *list, bool secure) {
    const char *const function =
        secure ? "LogicCreateSecureSignalingTransportAddresses" : "LogicCreateSignalingTransportAddresses";
    const char *const entryFunction =
        secure ? "LogicCreateSecureSignalingTransportAddress" : "LogicCreateSignalingTransportAddress";
    // Needs a framework block whose signalling stack is already built, since the listeners are
    // created on signalingTop. ConstructParticipant makes sure of both.
    AppFramework_ *block = AppFrameworkOf(logic);
    // One listener on each valid address (the signalling port is the
    // system's choice); the URI names the first. Through the proxy server
    // the one listener is the proxy's, on 0.0.0.0.
    AppLogic_::StoredAddress stored[kAppLogicStoredAddressMax];
    // Works on one copy, so the URI and the listeners agree even if a network event refreshes the
    // stored list meanwhile.
    KelUint32 storedCount = AppLogicGetStoredAddresses(logic, stored, kAppLogicStoredAddressMax);
    const bool proxied = block->transports.viaProxy;
    // Through the proxy server a join can go on without any valid local address: a zeroed IPv4
    // entry stands in, and the URI then names 0.0.0.0.
    if (storedCount == 0 && proxied) {
        stored[0] = AppLogic_::StoredAddress{};
        stored[0].family = KEL_IPADDRESSFAMILY_IPV4;
        storedCount = 1;
    }
    if (storedCount == 0) {
        LogError(function, "The machine has not valid network interface to establish connection");
        return false;
    }
    char host[kelIpAddressMaxStrLen];
    KelIpAddress first{};
    first.family = static_cast<KelIpAddressFamily>(stored[0].family);
    memcpy(first.address, stored[0].address, sizeof first.address);
    KelIpAddressAsStr(&first, host, sizeof host);
    // From here on localUri is constructed, so each failure below destructs it. The caller owns it
    // only after true and must not destruct it after false.
    if (KelUriConstructScip(localUri, joinId, host, 0, secure ? "TLS" : "TCP", logic->allocator) == nullptr) {
        LogError(function, "KelUriConstructScip() returned error!");
        return false;
    }
    // With three stored addresses a direct connection gets three listeners and a proxied one just
    // one. The URI names the first stored address in both cases.
    for (KelUint32 i = 0; i < (proxied ? 1u : storedCount); ++i) {
        const AppLogic_::StoredAddress &s = stored[i];
        KelIpAddress ip{};
        ip.family = proxied ? KEL_IPADDRESSFAMILY_IPV4 : static_cast<KelIpAddressFamily>(s.family);
        if (!proxied) {
            memcpy(ip.address, s.address, sizeof ip.address);
        } else if (loopbackAllowed.load()) {
            // Tests: the proxied listener stays on loopback too.
            const KelUint8 loopback[4] = {127, 0, 0, 1};
            memcpy(ip.address, loopback, sizeof loopback);
        }
        KelSocketAddress sa;
        KelSocketAddressConstruct(&sa, &ip, 0);
        // The scope tells which interface a scoped IPv6 address belongs to; the wildcard address
        // has none.
        sa.scopeId = proxied ? 0 : s.scopeId;
        KelTransportAddress address;
        if (KelTransportAddressConstructFromSocketAddress(&address, block->transports.signalingTop, &sa) == nullptr) {
            LogError(entryFunction, "KelTransportAddressConstructFromSocketAddress() returned error!");
            KelUriDestruct(localUri);
            return false;
        }
        // Done before the address is added, so that the entry in the list carries the TLS
        // information.
        if (secure && !SetRouterTlsInfo(&address, entryFunction)) {
            KelTransportAddressDestruct(&address);
            KelUriDestruct(localUri);
            return false;
        }
        const KelBool pushed = KelVectorPushBack(list, &address);
        KelTransportAddressDestruct(&address);
        // Addresses added in earlier rounds stay in the list; the caller destructs the list as a
        // whole.
        if (!pushed) {
            LogError(entryFunction, "KelVectorPushBack() returned error!");
            KelUriDestruct(localUri);
            return false;
        }
    }
    return true;
}

}  // namespace

KelBool LogicCreateSignalingTransportAddresses(AppLogic_ *logic, const char *joinId, KelUri *localUri,
                                               KelVector_KelTransportAddress *list) {
    return BuildSignalingAddresses(logic, joinId, localUri, list, false);
}

KelBool LogicCreateSecureSignalingTransportAddresses(AppLogic_ *logic, const char *joinId, KelUri *localUri,
                                                     KelVector_KelTransportAddress *list) {
    return BuildSignalingAddresses(logic, joinId, localUri, list, true);
}

// Needs the media stack to be built, since the addresses are created on mediaTop. Direct
// connections offer one address for each stored one in list order, wired before wireless. After a
// failure the list may be partly filled and is the caller's to destruct.
KelBool LogicCreateMediaTransportAddress(AppLogic_ *logic, KelVector_KelTransportAddress *list, KelUint32 lowPort,
                                         KelUint32 highPort) {
    AppFramework_ *block = AppFrameworkOf(logic);
    if (block->transports.viaProxy) {
        return CreateProxyMediaTransportAddress(block, list, lowPort, highPort);
    }
    AppLogic_::StoredAddress stored[kAppLogicStoredAddressMax];
    const KelUint32 storedCount = AppLogicGetStoredAddresses(logic, stored, kAppLogicStoredAddressMax);
    if (storedCount == 0) {
        LogError("LogicCreateMediaTransportAddress",
                 "The machine has not valid network interface to establish connection");
        return false;
    }
    for (KelUint32 i = 0; i < storedCount; ++i) {
        const AppLogic_::StoredAddress &s = stored[i];
        KelIpAddress ip{};
        ip.family = static_cast<KelIpAddressFamily>(s.family);
        memcpy(ip.address, s.address, sizeof ip.address);
        KelSocketAddress sa;
        // Wired entries bring the port their interface reported, while wireless ones were stored
        // with port 0.
        KelSocketAddressConstruct(&sa, &ip, s.port);
        if (s.scopeId != 0) {
            sa.scopeId = s.scopeId;
            KEL_LOG_DEBUG(AppLogicCategory(), "Using scope_id %d for interface %d", static_cast<int>(s.scopeId),
                          static_cast<int>(i));
        }
        KelTransportAddress address;
        if (KelTransportAddressConstructFromSocketAddress(&address, block->transports.mediaTop, &sa) == nullptr) {
            LogError("LogicCreateMediaTransportAddress",
                     "KelTransportAddressConstructFromSocketAddress() returned error!");
            return false;
        }
        // Each address gets the full range, so the limits are not divided among the interfaces. As
        // with the proxied address, values above 65535 would be cut.
        KelTransportAddressSetMinPort(&address, static_cast<KelUint16>(lowPort));
        KelTransportAddressSetMaxPort(&address, static_cast<KelUint16>(highPort));
        const KelBool pushed = KelVectorPushBack(list, &address);
        KelTransportAddressDestruct(&address);
        if (!pushed) {
            LogError("LogicCreateMediaTransportAddress", "KelVectorPushBack(KelTransportAddress)() returned error!");
            return false;
        }
    }
    return true;
}

namespace {

// How a participant is built: plain or secured (TLS signalling to the
// router, SRTP media), direct or through the proxy server.
struct ParticipantWay {
    // Chooses the SRTP factory and the TLS listeners. The TLS layer itself follows the block's
    // secured flag, so the two have to agree before the stacks are built.
    bool secure;
    // Affects only the IP precedence. Whether a stack really tunnels is decided by the proxy
    // addresses passed along.
    bool proxied;
};

// The flag makes this harmless for plain participants and on repeated calls.
void DestroySrtpFactory(AppFramework_ *block) {
    if (block->srtpFactoryBuilt) {
        SrtpFactoryDestruct(&block->srtpFactory);
        block->srtpFactoryBuilt = false;
    }
}

// Builds in the order of dependence: SRTP factory, transports, signalling addresses with the URI,
// media addresses, participant. Each failure exit releases what exists by then, ending with the
// transports and the factory.
KelBool ConstructParticipant(AppLogic_ *logic, ParticipantWay way, const char *joinId, const char *displayName,
                             KelUint32 mediaLowPort, KelUint32 mediaHighPort, const char *proxyAddress,
                             const char *proxyPort, const char *webProxyAddress, const char *webProxyPort,
                             const char *webProxyUser, const char *webProxyPassword) {
    const KelInt app = AppLogicCategory();
    AppFramework_ *block = AppFrameworkOf(logic);
    if (block == nullptr) {
        return false;
    }
    // Comes first because the participant is given a pointer into this factory, which therefore
    // has to outlive it.
    if (way.secure) {
        if (SrtpFactoryConstruct(&block->srtpFactory, KelMallocAllocatorGet()) == nullptr) {
            KEL_LOG_ERROR(app, "%s", "SrtpFactoryConstruct() returned NULL!");
            return false;
        }
        block->srtpFactoryBuilt = true;
        KEL_LOG_INFO(app, "%s", "Using secured RTP for media transport");
    }
    // The TLS setting passed here is for the proxy server; TLS to the web proxy follows from its
    // port.
    if (!CreateCsTransports(logic, proxyAddress, proxyPort, webProxyAddress, webProxyPort, webProxyUser,
                            webProxyPassword, AppConfigurationTalvoProxyTlsEnabled(&appConfig))) {
        DestroySrtpFactory(block);
        return false;
    }
    KelUri uri;
    KelVector_KelTransportAddress listeners, media;
    KelVectorConstructDefault(&listeners, logic->allocator);
    KelVectorConstructDefault(&media, logic->allocator);
    const KelBool addressed = way.secure ? LogicCreateSecureSignalingTransportAddresses(logic, joinId, &uri, &listeners)
                                         : LogicCreateSignalingTransportAddresses(logic, joinId, &uri, &listeners);
    // The URI is not destructed here, because the address builder leaves none behind when it
    // fails.
    if (!addressed) {
        KelVectorDestruct(&listeners);
        KelVectorDestruct(&media);
        DeleteCsTransports(block);
        DestroySrtpFactory(block);
        return false;
    }
    // Now the URI exists, so this exit has to destruct it as well.
    if (!LogicCreateMediaTransportAddress(logic, &media, mediaLowPort, mediaHighPort)) {
        KelUriDestruct(&uri);
        KelVectorDestruct(&listeners);
        KelVectorDestruct(&media);
        DeleteCsTransports(block);
        DestroySrtpFactory(block);
        return false;
    }
    // The zeroed value is handed to the constructor together with precedenceSet, which tells
    // whether it carries a preference at all.
    KelAppParticipantIpPrecedence precedence{};
    KelBool precedenceSet = false;
    // Only the secured and proxied combination skips the precedence; a plain proxied participant
    // still asks for it.
    if (way.secure && way.proxied) {
        KEL_LOG_INFO(app, "%s", "We don't set IP precedence for Proxied connections!");
    } else {
        precedenceSet = LogicGetIpPrecedence(logic, &precedence);
    }
    const KelInt result = KelAppParticipantConstructEx(
        &block->participant, displayName, &uri, &listeners, &media, false, nullptr,
        logic->videoPreference == kLimitedBandwidthPreference ? 1 : 0, precedenceSet, &precedence,
        way.secure ? SrtpFactoryGetBase(&block->srtpFactory) : nullptr, logic);
    // The URI and both lists were inputs only and are released here, whether or not construction
    // succeeded.
    KelUriDestruct(&uri);
    KelVectorDestruct(&listeners);
    KelVectorDestruct(&media);
    if (result == 0) {
        return true;
    }
    KEL_LOG_ERROR(app, "KelAppParticipantConstructEx() returned error = %d", static_cast<int>(result));
    // Keeps DestroyLocalSecureParticipant from destructing a participant that was never completed.
    block->participant = nullptr;
    // Turns the constructor's result into an end reason: 5 and 6 give 103, 4 gives 102, 2 gives
    // 101, and any other error, such as 1, keeps 45. Failures before the constructor leave without
    // setting a reason here.
    KelUint32 reason = 45;
    if (result == 5 || result == 6) {
        reason = 103;
    } else if (result == 4) {
        reason = 102;
    } else if (result == 2) {
        reason = 101;
    }
    SetConferenceEndReason(logic, reason);
    DeleteCsTransports(block);
    DestroySrtpFactory(block);
    return false;
}

}  // namespace

// With no proxy addresses the media stack uses UDP directly and signalling plain TCP, unless the
// block is secured.
KelBool CreateLocalParticipant(AppLogic_ *logic, const char *joinId, const char *displayName, KelUint32 mediaLowPort,
                               KelUint32 mediaHighPort) {
    return ConstructParticipant(logic, {false, false}, joinId, displayName, mediaLowPort, mediaHighPort, nullptr,
                                nullptr, nullptr, nullptr, nullptr, nullptr);
}

// A web proxy address may be null or empty; the stacks then connect straight to the proxy server.
KelBool CreateLocalParticipantProxied(AppLogic_ *logic, const char *joinId, const char *displayName,
                                      KelUint32 mediaLowPort, KelUint32 mediaHighPort, const char *proxyAddress,
                                      const char *proxyPort, const char *webProxyAddress, const char *webProxyPort,
                                      const char *webProxyUser, const char *webProxyPassword) {
    return ConstructParticipant(logic, {false, true}, joinId, displayName, mediaLowPort, mediaHighPort, proxyAddress,
                                proxyPort, webProxyAddress, webProxyPort, webProxyUser, webProxyPassword);
}

KelBool CreateSecureLocalParticipant(AppLogic_ *logic, const char *joinId, const char *displayName,
                                     KelUint32 mediaLowPort, KelUint32 mediaHighPort) {
    return ConstructParticipant(logic, {true, false}, joinId, displayName, mediaLowPort, mediaHighPort, nullptr,
                                nullptr, nullptr, nullptr, nullptr, nullptr);
}

KelBool CreateSecureProxiedLocalParticipant(AppLogic_ *logic, const char *joinId, const char *displayName,
                                            KelUint32 mediaLowPort, KelUint32 mediaHighPort, const char *proxyAddress,
                                            const char *proxyPort, const char *webProxyAddress,
                                            const char *webProxyPort, const char *webProxyUser,
                                            const char *webProxyPassword) {
    return ConstructParticipant(logic, {true, true}, joinId, displayName, mediaLowPort, mediaHighPort, proxyAddress,
                                proxyPort, webProxyAddress, webProxyPort, webProxyUser, webProxyPassword);
}

// The participant goes first because it uses the transports and the SRTP factory. Each step checks
// whether its part exists, so this also serves plain participants, partly built blocks and
// repeated calls.
void DestroyLocalSecureParticipant(AppFramework_ *block) {
    if (block->participant != nullptr) {
        KelAppParticipantDestruct(&block->participant);
        block->participant = nullptr;
    }
    DeleteCsTransports(block);
    DestroySrtpFactory(block);
}

KelBool RefreshStoredValidIpAddress(AppLogic_ *logic) {
    const KelInt app = AppLogicCategory();
    KelVector_KelNetworkInterface interfaces;
    KelVectorConstructDefault(&interfaces, logic->allocator);
    // A function set in the logic replaces the system's own interface listing and has to fill the
    // vector in the same way.
    const auto getInterfaces = logic->getInterfaces != nullptr ? logic->getInterfaces : KelNetworkInterfaceGetInterfaces;
    ValidAddressList fresh;
    bool found = false;
    if (!getInterfaces(&interfaces, logic->allocator)) {
        KEL_LOG_WARNING(app, "%s", "KelNetworkInterfaceGetInterfaces() returned error!");
    } else {
        found = CollectValidAddresses(&interfaces, app, &fresh);
    }
    KelVectorDestruct(&interfaces);
    // A failed listing and a listing without valid addresses end alike: the stored list and
    // networkChanged stay as they are, and no event is sent.
    if (!found) {
        KEL_LOG_WARNING(app, "%s", "LogicGetAllValidNetworkInferfaceAddresses Failed!");
        return false;
    }
    {
        // Comparing and storing happen under one lock, so two refreshes at the same time cannot
        // both report the same change or mix their lists.
        std::lock_guard<std::mutex> lock(logic->storedAddressesMutex);
        // A difference only in order, port or scope returns here and is not stored, so the earlier
        // order and ports stay in use.
        if (SameStoredAddresses(logic, fresh)) {
            return false;
        }
        logic->storedAddressCount = fresh.count;
        // Copies the full array, so entries left over from a longer earlier list are overwritten
        // with zeros.
        memcpy(logic->storedAddresses, fresh.entries, sizeof fresh.entries);
        logic->networkChanged = true;
    }
    KEL_LOG_INFO(app, "%s", "Stored updated network information");
    const KelUint32 count = fresh.count;
    // Sent after the lock is released, so a receiver that reads the stored addresses in response
    // does not block on the mutex. The event carries the count alone; the addresses have to be
    // fetched separately.
    AppLogicSendOutEvent(logic, TALVO_CLIENT_OUT_EVENT_NETWORK_ADDRESSES_CHANGED, &count, sizeof count);
    return true;
}

KelBool AppLogicValidAddressesDiffer(AppLogic_ *logic, const KelVector_KelNetworkInterface *interfaces) {
    ValidAddressList fresh;
    // The scan needs no lock because it works on the caller's interfaces and a local list; the
    // mutex is taken only for the comparison.
    if (!CollectValidAddresses(interfaces, -1, &fresh)) {
        return false;
    }
    std::lock_guard<std::mutex> lock(logic->storedAddressesMutex);
    // With nothing stored yet, any valid address counts as a difference, because the counts
    // already disagree.
    return !SameStoredAddresses(logic, fresh);
}

KelUint32 AppLogicGetStoredAddresses(AppLogic_ *logic, AppLogic_::StoredAddress *out, KelUint32 max) {
    std::lock_guard<std::mutex> lock(logic->storedAddressesMutex);
    // With a smaller max the list is cut at its end, so the wired addresses at the front are the
    // ones kept.
    const KelUint32 count = logic->storedAddressCount < max ? logic->storedAddressCount : max;
    for (KelUint32 i = 0; i < count; ++i) {
        out[i] = logic->storedAddresses[i];
    }
    return count;
}

// The count can be outdated as soon as the lock is released; code that needs count and entries to
// match should use AppLogicGetStoredAddresses.
KelUint32 AppLogicStoredAddressCount(AppLogic_ *logic) {
    std::lock_guard<std::mutex> lock(logic->storedAddressesMutex);
    return logic->storedAddressCount;
}
