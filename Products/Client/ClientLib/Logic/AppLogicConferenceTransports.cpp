#include <stdio.h>
#include <string.h>

#include <atomic>
#include <string>

#include "Kel/Os/KelLog.h"
#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Transport/KelNetworkInterface.h"
#include "Kel/Transport/KelTransportManager.h"
#include "Kel/Utils/KelStdCLib.h"
#include "Products/Client/ClientLib/Config/AppConfiguration.h"
#include "Products/Client/ClientLib/Config/AppConfigurationAccessors.h"
#include "Products/Client/ClientLib/Logic/AppLogicConference.h"
#include "Products/Client/ClientLib/Logic/AppLogicFramework.h"

namespace {

std::atomic<bool> loopbackAllowed{false};

constexpr KelUint32 kLimitedBandwidthPreference = 3;

struct ValidAddressList {
    KelUint32 count = 0;
    AppLogic_::StoredAddress entries[kAppLogicStoredAddressMax] = {};
};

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
    ValidAddressList wireless;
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
        if (ip.family == KEL_IPADDRESSFAMILY_IPV6 && ip.address[0] == 0xFE && (ip.address[1] & 0xC0) == 0x80) {
            KEL_LOG_DEBUG(app, "Skipping IP V6 link local IP address %s", text);
            continue;
        }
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
    for (KelUint32 i = 0; i < wireless.count && main->count < kAppLogicStoredAddressMax; ++i) {
        KEL_LOG_INFO(app, "Adding WiFi network interface with IP address to the end of valid interface list %s",
                     StoredAddressText(wireless.entries[i]).c_str());
        AppLogic_::StoredAddress &entry = main->entries[main->count++];
        entry = wireless.entries[i];
        entry.port = 0;
        entry.scopeId = 0;
    }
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
    for (KelUint32 i = 0; i < logic->storedAddressCount; ++i) {
        const AppLogic_::StoredAddress &s = logic->storedAddresses[i];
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

KelBool IsSet(const char *text) { return text != nullptr && text[0] != '\0'; }

void LogError(const char *function, const char *text) {
    KEL_LOG_ERROR(AppLogicCategory(), "%s: %s", function, text);
}

KelBool CreateCsMediaTransport(AppFramework_ *block) {
    AppConferenceTransports_ &t = block->transports;
    if (KelSocketTimerLoopConstruct(&t.mediaLoop, "Media Socket/Timer loop", KelThreadGetPriorityMax(),
                                    KelMallocAllocatorGet()) == nullptr) {
        LogError("CreateCsMediaTransport", "KelSocketTimerLoopConstruct() returned error!");
        return false;
    }
    KelSocketEngine *engine = KelSocketTimerLoopGetSocketEngine(&t.mediaLoop);
    t.mediaUsesTcp = false;
    if (KelUdpTransportConstruct(&t.mediaUdp, engine, KelMallocAllocatorGet()) == nullptr) {
        LogError("CreateCsMediaTransport", "KelUdpTransportConstruct() returned error!");
        KelSocketTimerLoopDestruct(&t.mediaLoop);
        return false;
    }
    t.mediaTop = KelUdpTransportGetTransport(&t.mediaUdp);
    KelAppParticipantUnregisterUdpTransport();
    if (!KelTransportManagerRegisterTransport(KelTransportManagerGetDefault(), t.mediaTop)) {
        LogError("CreateCsMediaTransport", "KelTransportManagerRegisterTransport() returned error!");
        KelAppParticipantRegisterUdpTransport();
        KelSocketTimerLoopStop(&t.mediaLoop);
        KelUdpTransportDestruct(&t.mediaUdp);
        KelSocketTimerLoopDestruct(&t.mediaLoop);
        return false;
    }
    t.mediaBuilt = true;
    return true;
}

KelBool CreateCsSignalingTransport(AppFramework_ *block) {
    AppConferenceTransports_ &t = block->transports;
    if (KelSocketTimerLoopConstruct(&t.signalingLoop, "Sig Socket/Timer loop", KelThreadGetPriorityMax(),
                                    KelMallocAllocatorGet()) == nullptr) {
        LogError("CreateCsSignalingTransport", "KelSocketTimerLoopConstruct() returned error!");
        return false;
    }
    if (KelTcpTransportConstruct(&t.signalingTcp, KelSocketTimerLoopGetSocketEngine(&t.signalingLoop),
                                 KelMallocAllocatorGet()) == nullptr) {
        LogError("CreateCsSignalingTransport", "KelTcpTransportConstruct() returned error!");
        KelSocketTimerLoopDestruct(&t.signalingLoop);
        return false;
    }
    t.signalingTop = KelTcpTransportGetTransport(&t.signalingTcp);
    KelAppParticipantUnregisterTcpTransport();
    if (!KelTransportManagerRegisterTransport(KelTransportManagerGetDefault(), t.signalingTop)) {
        LogError("CreateCsSignalingTransport", "KelTransportManagerRegisterTransport() returned error!");
        KelAppParticipantRegisterTcpTransport();
        KelSocketTimerLoopStop(&t.signalingLoop);
        KelTcpTransportDestruct(&t.signalingTcp);
        KelSocketTimerLoopDestruct(&t.signalingLoop);
        return false;
    }
    t.signalingBuilt = true;
    return true;
}

}  // namespace

void AppLogicAllowLoopbackAddresses_(KelBool allow) { loopbackAllowed = allow; }

KelBool CreateCsTransports(AppLogic_ *logic, const char *proxyAddress, const char *, const char *webProxyAddress,
                           const char *, const char *, const char *, KelBool) {
    AppFramework_ *block = AppFrameworkOf(logic);
    if (block == nullptr) {
        return false;
    }
    if (IsSet(proxyAddress) || IsSet(webProxyAddress)) {
        LogError("CreateCsTransports", "Transports through a proxy are not available");
        return false;
    }
    if (!CreateCsMediaTransport(block)) {
        return false;
    }
    if (!CreateCsSignalingTransport(block)) {
        DeleteCsMediaTransport(block);
        return false;
    }
    return true;
}

void DeleteCsMediaTransport(AppFramework_ *block) {
    AppConferenceTransports_ &t = block->transports;
    if (!t.mediaBuilt) {
        return;
    }
    KelTransportManagerUnregisterTransport(KelTransportManagerGetDefault(), t.mediaTop);
    KelAppParticipantRegisterUdpTransport();
    // The loop stops first so that no socket event reaches a transport being destroyed.
    KelSocketTimerLoopStop(&t.mediaLoop);
    KelUdpTransportDestruct(&t.mediaUdp);
    KelSocketTimerLoopDestruct(&t.mediaLoop);
    t.mediaTop = nullptr;
    t.mediaBuilt = false;
}

void DeleteCsTransports(AppFramework_ *block) {
    DeleteCsMediaTransport(block);
    AppConferenceTransports_ &t = block->transports;
    if (!t.signalingBuilt) {
        return;
    }
    KelTransportManagerUnregisterTransport(KelTransportManagerGetDefault(), t.signalingTop);
    KelAppParticipantRegisterTcpTransport();
    KelSocketTimerLoopStop(&t.signalingLoop);
    KelTcpTransportDestruct(&t.signalingTcp);
    KelSocketTimerLoopDestruct(&t.signalingLoop);
    t.signalingTop = nullptr;
    t.signalingBuilt = false;
}

KelBool LogicDistributedProxies(AppLogic_ *) {
    const char *version = AppConfigurationGetPortalVersion(&appConfig);
    return IsSet(version) && strstr(version, "2.1.") == nullptr;
}

KelBool LogicCreateSignalingTransportAddresses(AppLogic_ *logic, const char *joinId, KelUri *localUri,
                                               KelVector_KelTransportAddress *list) {
    AppFramework_ *block = AppFrameworkOf(logic);
    // One listener on each valid address (the signalling port is the
    // system's choice); the URI names the first.
    AppLogic_::StoredAddress stored[kAppLogicStoredAddressMax];
    const KelUint32 storedCount = AppLogicGetStoredAddresses(logic, stored, kAppLogicStoredAddressMax);
    if (storedCount == 0) {
        LogError("LogicCreateSignalingTransportAddresses",
                 "The machine has not valid network interface to establish connection");
        return false;
    }
    char host[kelIpAddressMaxStrLen];
    KelIpAddress first{};
    first.family = static_cast<KelIpAddressFamily>(stored[0].family);
    memcpy(first.address, stored[0].address, sizeof first.address);
    KelIpAddressAsStr(&first, host, sizeof host);
    if (KelUriConstructScip(localUri, joinId, host, 0, "TCP", logic->allocator) == nullptr) {
        LogError("LogicCreateSignalingTransportAddresses", "KelUriConstructScip() returned error!");
        return false;
    }
    for (KelUint32 i = 0; i < storedCount; ++i) {
        const AppLogic_::StoredAddress &s = stored[i];
        KelIpAddress ip{};
        ip.family = static_cast<KelIpAddressFamily>(s.family);
        memcpy(ip.address, s.address, sizeof ip.address);
        KelSocketAddress sa;
        KelSocketAddressConstruct(&sa, &ip, 0);
        sa.scopeId = s.scopeId;
        KelTransportAddress address;
        if (KelTransportAddressConstructFromSocketAddress(&address, block->transports.signalingTop, &sa) == nullptr) {
            LogError("LogicCreateSignalingTransportAddress",
                     "KelTransportAddressConstructFromSocketAddress() returned error!");
            KelUriDestruct(localUri);
            return false;
        }
        const KelBool pushed = KelVectorPushBack(list, &address);
        KelTransportAddressDestruct(&address);
        if (!pushed) {
            LogError("LogicCreateSignalingTransportAddress", "KelVectorPushBack() returned error!");
            KelUriDestruct(localUri);
            return false;
        }
    }
    return true;
}

KelBool LogicCreateMediaTransportAddress(AppLogic_ *logic, KelVector_KelTransportAddress *list, KelUint32 lowPort,
                                         KelUint32 highPort) {
    AppFramework_ *block = AppFrameworkOf(logic);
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

KelBool CreateLocalParticipant(AppLogic_ *logic, const char *joinId, const char *displayName, KelUint32 mediaLowPort,
                               KelUint32 mediaHighPort) {
    AppFramework_ *block = AppFrameworkOf(logic);
    if (block == nullptr || !CreateCsTransports(logic, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, false)) {
        return false;
    }
    KelUri uri;
    KelVector_KelTransportAddress listeners, media;
    KelVectorConstructDefault(&listeners, logic->allocator);
    KelVectorConstructDefault(&media, logic->allocator);
    if (!LogicCreateSignalingTransportAddresses(logic, joinId, &uri, &listeners)) {
        KelVectorDestruct(&listeners);
        KelVectorDestruct(&media);
        DeleteCsTransports(block);
        return false;
    }
    if (!LogicCreateMediaTransportAddress(logic, &media, mediaLowPort, mediaHighPort)) {
        KelUriDestruct(&uri);
        KelVectorDestruct(&listeners);
        KelVectorDestruct(&media);
        DeleteCsTransports(block);
        return false;
    }
    KelAppParticipantIpPrecedence precedence{};
    const KelBool precedenceSet = LogicGetIpPrecedence(logic, &precedence);
    const KelInt result = KelAppParticipantConstructEx(
        &block->participant, displayName, &uri, &listeners, &media, false, nullptr,
        logic->videoPreference == kLimitedBandwidthPreference ? 1 : 0, precedenceSet, &precedence, nullptr, logic);
    KelUriDestruct(&uri);
    KelVectorDestruct(&listeners);
    KelVectorDestruct(&media);
    if (result == 0) {
        return true;
    }
    KEL_LOG_ERROR(AppLogicCategory(), "KelAppParticipantConstructEx() returned error = %d", static_cast<int>(result));
    block->participant = nullptr;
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
    return false;
}

KelBool RefreshStoredValidIpAddress(AppLogic_ *logic) {
    const KelInt app = AppLogicCategory();
    KelVector_KelNetworkInterface interfaces;
    KelVectorConstructDefault(&interfaces, logic->allocator);
    const auto getInterfaces = logic->getInterfaces != nullptr ? logic->getInterfaces : KelNetworkInterfaceGetInterfaces;
    ValidAddressList fresh;
    bool found = false;
    if (!getInterfaces(&interfaces, logic->allocator)) {
        KEL_LOG_WARNING(app, "%s", "KelNetworkInterfaceGetInterfaces() returned error!");
    } else {
        found = CollectValidAddresses(&interfaces, app, &fresh);
    }
    KelVectorDestruct(&interfaces);
    if (!found) {
        KEL_LOG_WARNING(app, "%s", "LogicGetAllValidNetworkInferfaceAddresses Failed!");
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(logic->storedAddressesMutex);
        if (SameStoredAddresses(logic, fresh)) {
            return false;
        }
        logic->storedAddressCount = fresh.count;
        memcpy(logic->storedAddresses, fresh.entries, sizeof fresh.entries);
        logic->networkChanged = true;
    }
    KEL_LOG_INFO(app, "%s", "Stored updated network information");
    const KelUint32 count = fresh.count;
    AppLogicSendOutEvent(logic, TALVO_CLIENT_OUT_EVENT_NETWORK_ADDRESSES_CHANGED, &count, sizeof count);
    return true;
}

KelBool AppLogicValidAddressesDiffer(AppLogic_ *logic, const KelVector_KelNetworkInterface *interfaces) {
    ValidAddressList fresh;
    if (!CollectValidAddresses(interfaces, -1, &fresh)) {
        return false;
    }
    std::lock_guard<std::mutex> lock(logic->storedAddressesMutex);
    return !SameStoredAddresses(logic, fresh);
}

KelUint32 AppLogicGetStoredAddresses(AppLogic_ *logic, AppLogic_::StoredAddress *out, KelUint32 max) {
    std::lock_guard<std::mutex> lock(logic->storedAddressesMutex);
    const KelUint32 count = logic->storedAddressCount < max ? logic->storedAddressCount : max;
    for (KelUint32 i = 0; i < count; ++i) {
        out[i] = logic->storedAddresses[i];
    }
    return count;
}

KelUint32 AppLogicStoredAddressCount(AppLogic_ *logic) {
    std::lock_guard<std::mutex> lock(logic->storedAddressesMutex);
    return logic->storedAddressCount;
}
