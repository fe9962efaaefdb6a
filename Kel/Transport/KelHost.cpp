#include "Kel/Transport/KelHost.h"

#include <netdb.h>
#include <sys/socket.h>

#include "Kel/Os/KelLog.h"
#include "Kel/Os/KelMutex.h"
#include "Kel/Transport/KelTransportLog.h"
#include "Kel/Utils/KelStdCLib.h"

namespace {

// Guards the creation of the default host service.
KelMutex defaultServiceLock;
bool defaultServiceLockBuilt = false;

const char *FamilyName(KelInt family) {
    switch (family) {
        case KEL_IPADDRESSFAMILY_IPV4:
            return "IPv4";
        case KEL_IPADDRESSFAMILY_IPV6:
            return "IPv6";
        default:
            return "unknown";
    }
}

// The resolver's family for the callers' number; -1 (which the resolver
// refuses) for an unknown one.
int ResolverFamily(KelInt family) {
    switch (family) {
        case 0:
            return AF_UNSPEC;
        case KEL_IPADDRESSFAMILY_IPV4:
            return AF_INET;
        case KEL_IPADDRESSFAMILY_IPV6:
            return AF_INET6;
        default:
            return -1;
    }
}

}  // namespace

KelHost *KelHostConstruct(KelHost *host, const char *name, KelUint16 port, KelInt family, KelAllocator *allocator) {
    struct addrinfo hints;
    KelMemSet(&hints, 0, sizeof hints);
    hints.ai_family = ResolverFamily(family);
    hints.ai_socktype = SOCK_RAW;  // one result per address
    hints.ai_protocol = 0;
    hints.ai_flags = family == 0 ? AI_ADDRCONFIG : 0;

    struct addrinfo *results = nullptr;
    const int error = getaddrinfo(name, nullptr, &hints, &results);
    if (error != 0) {
        KEL_LOG_ERROR(kelTransportLogCategory, "KelHostConstruct failed. (%s) name: %s family: %s (%d)",
                      gai_strerror(error), name, FamilyName(family), family);
        return nullptr;
    }
    KelSocketAddressListConstructDefault(host, allocator);
    for (const struct addrinfo *r = results; r != nullptr; r = r->ai_next) {
        KelSocketAddress address;
        if (r->ai_addr == nullptr || KelSocketAddressConstructFromSockaddr(&address, r->ai_addr) == nullptr) {
            continue;
        }
        KelSocketAddressSetPort(&address, port);
        if (KelLogHasListener(KEL_LOG_LEVEL_INFO, kelTransportLogCategory)) {
            char text[128];
            KelSocketAddressAsStr(&address, text, sizeof text);
            KEL_LOG_INFO(kelTransportLogCategory, "KelHostConstruct: %s -> %s", name, text);
        }
        KelSocketAddressListInsert(host, &address);  // an address that cannot be kept is skipped
    }
    freeaddrinfo(results);
    return host;
}

KelBool KelHostGetNameAndPort(const char *text, KelString *name, KelUint16 *port, KelAllocator *allocator) {
    const char *bracket = KelStrChr(text, ']');
    const char *separator = KelStrChr(bracket != nullptr ? bracket : text, ':');
    const KelSizeT nameLength = separator != nullptr ? static_cast<KelSizeT>(separator - text) : KelStrLen(text);
    if (KelStringConstructCStrLen(name, text, nameLength, allocator) == nullptr) {
        KEL_LOG_ERROR(kelTransportLogCategory, "HostGetNameAndPort failed - construct host name string failed.");
        return false;
    }
    *port = separator != nullptr ? static_cast<KelUint16>(KelStrToUint32(separator + 1, nullptr, 0)) : 0;
    return true;
}

KelHost *KelHostConstructCStr(KelHost *host, const char *text, KelAllocator *allocator) {
    if (host == nullptr || text == nullptr || allocator == nullptr) {
        return nullptr;
    }
    KelString name;
    KelUint16 port = 0;
    if (!KelHostGetNameAndPort(text, &name, &port, allocator)) {
        return nullptr;
    }
    KelHost *result = nullptr;
    KelString literal;
    if (KelStringConstructFormatted(&literal, allocator, "%s:%u", KelStringGetCStr(&name),
                                    static_cast<unsigned>(port)) != nullptr) {
        KelSocketAddress address;
        if (KelSocketAddressConstructCStr(&address, KelStringGetCStr(&literal)) != nullptr) {
            KelSocketAddressListConstructDefault(host, allocator);
            if (KelSocketAddressListInsert(host, &address)) {
                result = host;
            } else {
                KelSocketAddressListDestruct(host);
            }
        } else {
            result = KelHostConstruct(host, KelStringGetCStr(&name), port, 0, allocator);
        }
        KelStringDestruct(&literal);
    }
    KelStringDestruct(&name);
    return result;
}

KelHost *KelHostConstructCopy(KelHost *host, const KelHost *other) {
    return KelSocketAddressListConstructCopy(host, other);
}

void KelHostDestruct(KelHost *host) { KelSocketAddressListDestruct(host); }

KelSizeT KelHostGetNumAddrs(const KelHost *host) { return KelSocketAddressListGetSize(host); }

const KelSocketAddress *KelHostGetAddr(const KelHost *host, KelSizeT index) {
    return KelSocketAddressListGetElemConst(host, index);
}

const char *KelHostRequestResultStatusStr(KelInt status) {
    static constexpr const char *texts[] = {"OK",          "BadResult",   "NoAddrInFamily",
                                            "ServerTempFail", "ServerFail", "BadFamily",
                                            "NoAddresses", "UnknownHost", "OtherFailure"};
    if (status < 0 || status >= static_cast<KelInt>(sizeof texts / sizeof texts[0])) {
        return "Undefined";
    }
    return texts[status];
}

KelBool KelHostInitialize(void) {
    if (KelMutexConstruct(&defaultServiceLock) == nullptr) {
        return false;
    }
    defaultServiceLockBuilt = true;
    return true;
}

void KelHostUninitialize(void) {
    if (defaultServiceLockBuilt) {
        KelMutexDestruct(&defaultServiceLock);
        defaultServiceLockBuilt = false;
    }
}
