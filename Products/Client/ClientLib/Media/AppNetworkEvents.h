// The network changes on the event thread. The logic keeps the machine's
// valid addresses (RefreshStoredValidIpAddress); this reads them once at
// construction and refreshes them on every change. The network-interface
// manager, started with the
// logic, queues callback event 6 on every change of the interfaces (its
// report right after the start only when the valid addresses differ from
// those read at construction); its
// handler refreshes the list (a changed list raises out-event 2860 with the
// count and marks the network changed) and, when no call runs, resets the
// manager connection if it is registered or active. A change during a call
// leaves the mark set for the end of the call.
//
// Threads: construct, start, stop and destruct on the library's thread; the
// callback on the watcher thread; the handler on the event thread.
#ifndef PRODUCTS_CLIENT_CLIENTLIB_MEDIA_APPNETWORKEVENTS_H
#define PRODUCTS_CLIENT_CLIENTLIB_MEDIA_APPNETWORKEVENTS_H

#include <atomic>

#include "Kel/Transport/KelNetworkInterfaceManager.h"
#include "Products/Client/ClientLib/Logic/AppLogic.h"
#include "Products/Client/ClientLib/Logic/AppLogicConference.h"

inline constexpr KelUint32 kAppCallbackEventNetworkInterfaceManager = 6;

struct AppNetworkEvents_ {
    AppLogic_ *logic = nullptr;
    KelAllocator *allocator = nullptr;
    KelNetworkInterfaceManager manager{};
    bool ready = false;
    bool built = false;
    bool started = false;
    std::atomic<bool> firstReport{false};  // the watcher's report after its start is still to come
    // Resets the manager connection (LogicResetEmcp by default).
    KelBool (*resetManager)(AppLogic_ *logic) = nullptr;
};

// Builds the manager and refreshes the logic's addresses once; false when
// the manager cannot be built (nothing left built).
KelBool AppNetworkEventsConstruct(AppNetworkEvents_ *network, AppLogic_ *logic, KelAllocator *allocator);
void AppNetworkEventsStart(AppNetworkEvents_ *network);
void AppNetworkEventsStop(AppNetworkEvents_ *network);
void AppNetworkEventsDestruct(AppNetworkEvents_ *network);

// The watcher's callback: queues callback event 6.
void OnNetworkInterfaceChangedCb(KelNetworkInterfaceManager *manager, const KelVector_KelNetworkInterface *interfaces,
                                 void *network);
// The event thread's part of callback event 6.
void AppOnNetworkInterfacesChanged(AppNetworkEvents_ *network);

#endif
