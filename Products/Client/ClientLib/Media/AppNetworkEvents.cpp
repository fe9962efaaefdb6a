#include "Products/Client/ClientLib/Media/AppNetworkEvents.h"

#include <string>

#include "Kel/Os/KelLog.h"
#include "Products/Client/ClientLib/Logic/AppLogicEmcp.h"

namespace {

std::string AddressText(const KelIpAddress *ip) {
    char text[kelIpAddressMaxStrLen] = {};
    KelIpAddressAsStr(ip, text, sizeof text);
    return text;
}

struct ValidList {
    KelUint32 count = 0;
    KelIpAddress addresses[kAppValidAddressesMax] = {};
};

// The valid addresses of the interfaces, wired first; false when none.
// quiet: nothing logged (a look that stores nothing).
bool CollectValid(const KelVector_KelNetworkInterface *interfaces, ValidList *main, bool quiet = false) {
    const KelInt app = quiet ? -1 : AppLogicCategory();
    ValidList wireless;
    for (KelSizeT i = 0; i < KelVectorSize(interfaces); ++i) {
        const KelNetworkInterface *ni = KelVectorAtConst(interfaces, i);
        const KelIpAddress *ip = KelSocketAddressGetIpAddressConst(KelNetworkInterfaceGetAddress(ni));
        const std::string text = AddressText(ip);
        if (KelNetworkInterfaceIsLoopback(ni)) {
            KEL_LOG_DEBUG(app, "Skipping loopback network interface with IP address %s", text.c_str());
        } else if (!KelNetworkInterfaceIsUp(ni)) {
            KEL_LOG_DEBUG(app, "Skipping inactive network interface with IP address %s", text.c_str());
        } else if (KelIpAddressIsV6(ip) && KelIpAddressIsLinkLocal(ip)) {
            KEL_LOG_DEBUG(app, "Skipping IP V6 link local IP address %s", text.c_str());
        } else if (main->count >= kAppValidAddressesMax) {
            KEL_LOG_INFO(app,
                         "Skipping network interface address as the number of interface on machine are more than max = %d",
                         static_cast<int>(kAppValidAddressesMax));
            break;
        } else if (!KelIpAddressIsV4(ip) && !KelIpAddressIsV6(ip)) {
            KEL_LOG_INFO(app, "Skipping network interface address with unknown IP address family %d",
                         static_cast<int>(KelIpAddressGetFamily(ip)));
        } else if (KelNetworkInterfaceGetType(ni) == KEL_NETWORKINTERFACE_TYPE_WIFI ||
                   KelNetworkInterfaceIsWirelessWan(ni)) {
            if (wireless.count < kAppValidAddressesMax) {
                wireless.addresses[wireless.count++] = *ip;
            }
        } else {
            main->addresses[main->count++] = *ip;
        }
    }
    for (KelUint32 i = 0; i < wireless.count && main->count < kAppValidAddressesMax; ++i) {
        KEL_LOG_INFO(app, "Adding WiFi network interface with IP address to the end of valid interface list %s",
                     AddressText(&wireless.addresses[i]).c_str());
        main->addresses[main->count++] = wireless.addresses[i];
    }
    if (main->count == 0) {
        return false;
    }
    std::string all;
    for (KelUint32 i = 0; i < main->count; ++i) {
        if (i != 0) {
            all += ',';
        }
        all += AddressText(&main->addresses[i]);
    }
    KEL_LOG_INFO(app, "Valid network interface addresses of machine are: %s", all.c_str());
    return true;
}

// Same count, and every stored address among the new ones (order aside).
bool SameAddresses(const AppNetworkEvents_ *n, const ValidList &fresh) {
    if (n->count != fresh.count) {
        return false;
    }
    for (KelUint32 i = 0; i < n->count; ++i) {
        bool found = false;
        for (KelUint32 j = 0; j < fresh.count && !found; ++j) {
            found = KelIpAddressEqual(&n->addresses[i], &fresh.addresses[j]);
        }
        if (!found) {
            return false;
        }
    }
    return true;
}

}  // namespace

KelBool AppNetworkEventsConstruct(AppNetworkEvents_ *n, AppLogic_ *logic, KelAllocator *allocator) {
    n->logic = logic;
    n->allocator = allocator;
    if (n->getInterfaces == nullptr) {
        n->getInterfaces = KelNetworkInterfaceGetInterfaces;
    }
    if (n->resetManager == nullptr) {
        n->resetManager = LogicResetEmcp;
    }
    n->firstReport = false;
    n->ready = KelNetworkInterfaceManagerInitialize();
    n->built = n->ready && KelNetworkInterfaceManagerConstruct(&n->manager, allocator) != nullptr;
    if (!n->built) {
        KEL_LOG_ERROR(AppLogicCategory(), "%s", "KelNetworkInterfaceManagerConstruct() returned error!");
        AppNetworkEventsDestruct(n);
        return false;
    }
    RefreshStoredValidIpAddress(n);
    return true;
}

void AppNetworkEventsStart(AppNetworkEvents_ *n) {
    if (n->built && !n->started) {
        n->firstReport = true;
        n->started = KelNetworkInterfaceManagerStart(&n->manager, OnNetworkInterfaceChangedCb, n);
        if (!n->started) {
            KEL_LOG_ERROR(AppLogicCategory(), "%s", "KelNetworkInterfaceManagerStart() returned error!");
        }
    }
}

void AppNetworkEventsStop(AppNetworkEvents_ *n) {
    if (n->started) {
        KelNetworkInterfaceManagerStop(&n->manager);
        n->started = false;
    }
}

void AppNetworkEventsDestruct(AppNetworkEvents_ *n) {
    AppNetworkEventsStop(n);
    if (n->built) {
        KelNetworkInterfaceManagerDestruct(&n->manager);
        n->built = false;
    }
    if (n->ready) {
        KelNetworkInterfaceManagerUninitialize();
        n->ready = false;
    }
}

KelBool RefreshStoredValidIpAddress(AppNetworkEvents_ *n) {
    const KelInt app = AppLogicCategory();
    KelVector_KelNetworkInterface interfaces;
    KelVectorConstructDefault(&interfaces, n->allocator);
    ValidList fresh;
    bool found = false;
    if (!n->getInterfaces(&interfaces, n->allocator)) {
        KEL_LOG_WARNING(app, "%s", "KelNetworkInterfaceGetInterfaces() returned error!");
    } else {
        found = CollectValid(&interfaces, &fresh);
    }
    KelVectorDestruct(&interfaces);
    if (!found) {
        KEL_LOG_WARNING(app, "%s", "LogicGetAllValidNetworkInferfaceAddresses Failed!");
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(n->addressesMutex);
        if (SameAddresses(n, fresh)) {
            return false;
        }
        n->count = fresh.count;
        for (KelUint32 i = 0; i < kAppValidAddressesMax; ++i) {
            n->addresses[i] = fresh.addresses[i];
        }
    }
    n->logic->networkChanged = true;
    KEL_LOG_INFO(app, "%s", "Stored updated network information");
    const KelUint32 count = fresh.count;
    AppLogicSendOutEvent(n->logic, TALVO_CLIENT_OUT_EVENT_NETWORK_ADDRESSES_CHANGED, &count, sizeof count);
    return true;
}

KelUint32 AppNetworkGetValidAddresses(AppNetworkEvents_ *n, KelIpAddress *out, KelUint32 max) {
    std::lock_guard<std::mutex> lock(n->addressesMutex);
    const KelUint32 count = n->count < max ? n->count : max;
    for (KelUint32 i = 0; i < count; ++i) {
        out[i] = n->addresses[i];
    }
    return count;
}

void OnNetworkInterfaceChangedCb(KelNetworkInterfaceManager *, const KelVector_KelNetworkInterface *interfaces,
                                 void *data) {
    auto *n = static_cast<AppNetworkEvents_ *>(data);
    if (n == nullptr || n->logic == nullptr) {
        KEL_LOG_ERROR(AppLogicCategory(), "%s", "Invalid paramter");
        return;
    }
    // The watcher always reports once after its start; that report only
    // counts when the valid addresses differ from those read before.
    if (n->firstReport.exchange(false) && interfaces != nullptr) {
        ValidList fresh;
        const bool found = CollectValid(interfaces, &fresh, true);
        std::lock_guard<std::mutex> lock(n->addressesMutex);
        if (!found || SameAddresses(n, fresh)) {
            return;
        }
    }
    if (!OnEvent(EVENT_SOURCE_CALLBACK, kAppCallbackEventNetworkInterfaceManager, nullptr, 0, n->logic)) {
        KEL_LOG_ERROR(AppLogicCategory(), "%s", "OnEvent() APP_CALLBACKEVENT_NWTWORK_INTERFACE_MANAGER returned error!");
    }
}

void AppOnNetworkInterfacesChanged(AppNetworkEvents_ *n) {
    const KelInt app = AppLogicCategory();
    KEL_LOG_INFO(app, "%s", "Received APP_CALLBACKEVENT_NWTWORK_INTERFACE_MANAGER");
    if (!RefreshStoredValidIpAddress(n) || n->logic->state.load() != APP_STATE_IDLE) {
        return;
    }
    n->logic->networkChanged = false;
    const KelUint32 status = n->logic->managerStatus.load();
    if (status == 1 || status == 2) {
        KEL_LOG_INFO(app,
                     "Network interface changed when call fsm is idle and endpoint status = %d. Reset EMCP connection & "
                     "refresh Portal communication",
                     static_cast<int>(status));
        n->resetManager(n->logic);
    }
}
