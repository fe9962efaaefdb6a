#include "Products/Client/ClientLib/Media/AppNetworkEvents.h"

#include "Kel/Os/KelLog.h"
#include "Products/Client/ClientLib/Logic/AppLogicEmcp.h"

KelBool AppNetworkEventsConstruct(AppNetworkEvents_ *n, AppLogic_ *logic, KelAllocator *allocator) {
    n->logic = logic;
    n->allocator = allocator;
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
    RefreshStoredValidIpAddress(logic);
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

void OnNetworkInterfaceChangedCb(KelNetworkInterfaceManager *, const KelVector_KelNetworkInterface *interfaces,
                                 void *data) {
    auto *n = static_cast<AppNetworkEvents_ *>(data);
    if (n == nullptr || n->logic == nullptr) {
        KEL_LOG_ERROR(AppLogicCategory(), "%s", "Invalid paramter");
        return;
    }
    // The watcher always reports once after its start; that report only
    // counts when the valid addresses differ from those read before.
    if (n->firstReport.exchange(false) && interfaces != nullptr &&
        !AppLogicValidAddressesDiffer(n->logic, interfaces)) {
        return;
    }
    if (!OnEvent(EVENT_SOURCE_CALLBACK, kAppCallbackEventNetworkInterfaceManager, nullptr, 0, n->logic)) {
        KEL_LOG_ERROR(AppLogicCategory(), "%s", "OnEvent() APP_CALLBACKEVENT_NWTWORK_INTERFACE_MANAGER returned error!");
    }
}

void AppOnNetworkInterfacesChanged(AppNetworkEvents_ *n) {
    const KelInt app = AppLogicCategory();
    KEL_LOG_INFO(app, "%s", "Received APP_CALLBACKEVENT_NWTWORK_INTERFACE_MANAGER");
    if (!RefreshStoredValidIpAddress(n->logic) || n->logic->state.load() != APP_STATE_IDLE) {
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
