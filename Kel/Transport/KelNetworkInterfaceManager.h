// Tells its user when the host's network interfaces change.
//
// Every manager of the process shares one internal record with one watcher
// thread, "Network Interface Manager", that re-reads the interface list
// periodically (every second by default) or when asked, classifies each
// difference and calls back each started manager whose settings say that the
// change matters:
// - suppress trivial changes: ignore changes among entries that are not up
//   or are loopback, and changes of anything but the addresses;
// - delay link-local addresses: report a change that concerns only IPv6
//   link-local addresses one cycle later, with the list current then.
// The first cycle after Start always calls back. Callbacks run on the watcher
// thread, without the internal lock; a callback may stop or destroy its own
// manager.
#ifndef KEL_TRANSPORT_KELNETWORKINTERFACEMANAGER_H
#define KEL_TRANSPORT_KELNETWORKINTERFACEMANAGER_H

#include "Kel/Os/KelAllocator.h"
#include "Kel/Os/KelCondition.h"
#include "Kel/Os/KelInterruptableSleeper.h"
#include "Kel/Os/KelMutex.h"
#include "Kel/Os/KelThread.h"
#include "Kel/Os/KelTime.h"
#include "Kel/Transport/KelNetworkInterface.h"
#include "Kel/Utils/KelList.h"
#include "Kel/Utils/KelSharedPtr.h"
#include "Kel/Utils/KelTypes.h"

struct KelNetworkInterfaceManager;
struct KelNetworkInterfaceManagerInternal;

using KelNetworkInterfaceManagerCallback = void (*)(KelNetworkInterfaceManager *manager,
                                                    const KelVector_KelNetworkInterface *interfaces, void *userData);

using KelNetworkInterfaceManagerPtr = KelNetworkInterfaceManager *;
KEL_LIST_INSTANCE(KelNetworkInterfaceManagerPtr);

enum : KelUint32 {
    KEL_NETWORKINTERFACEMANAGERIMPLEMENTATIONSTATE_Running = 0,
    KEL_NETWORKINTERFACEMANAGERIMPLEMENTATIONSTATE_Stopping = 1,
    KEL_NETWORKINTERFACEMANAGERIMPLEMENTATIONSTATE_Stopped = 2,
};

// The change flags of one cycle.
enum : KelUint32 {
    KEL_NIM_FLAG_CHANGED = 0,                   // any difference
    KEL_NIM_FLAG_NON_TRIVIAL = 1,               // among up, non-loopback addresses
    KEL_NIM_FLAG_NON_LINK_LOCAL = 2,            // outside up IPv6 link-local entries
    KEL_NIM_FLAG_NON_LINK_LOCAL_NON_TRIVIAL = 3,
    KEL_NIM_FLAG_CARRIED_LINK_LOCAL = 4,        // from the previous cycle
    KEL_NIM_FLAG_CARRIED_LINK_LOCAL_NON_TRIVIAL = 5,
    KEL_NIM_FLAG_COUNT = 6,
};

struct KelNetworkInterfaceManagerInternal {
    KelAllocator *allocator;
    KelThread thread;
    KelInterruptableSleeper sleeper;
    KelUint32 state;
    KelList_KelNetworkInterfaceManagerPtr managers;  // started ones
    KelVector_KelNetworkInterface interfaces;        // the last list read
    KelMutex mutex;
    KelCondition condition;
    KelBool notifying;
    KelThreadId notifier;
    KelList_KelNetworkInterfaceManagerPtrIterator current;  // whose callback may run
    KelList_KelNetworkInterfaceManagerPtrIterator next;     // of the walk
    KelBool flags[KEL_NIM_FLAG_COUNT];
};

struct KelNetworkInterfaceManager {
    KelNetworkInterfaceManagerCallback callback;  // null while not started
    void *userData;
    KelSharedPtr<KelNetworkInterfaceManagerInternal> internal;
    KelList_KelNetworkInterfaceManagerPtrIterator entry;  // null node while not started
    KelTime pollPeriod;
    KelBool firstNotificationPending;
    KelBool suppressTrivialChanges;
    KelBool delayLinkLocalAddresses;
};

// Attaches to the process's internal record, creating it on first use.
KelNetworkInterfaceManager *KelNetworkInterfaceManagerConstruct(KelNetworkInterfaceManager *manager,
                                                                KelAllocator *allocator);
void KelNetworkInterfaceManagerDestruct(KelNetworkInterfaceManager *manager);

KelBool KelNetworkInterfaceManagerStart(KelNetworkInterfaceManager *manager,
                                        KelNetworkInterfaceManagerCallback callback, void *userData);
void KelNetworkInterfaceManagerStop(KelNetworkInterfaceManager *manager);
// Copies the current list; false when the manager is not started.
KelBool KelNetworkInterfaceManagerGetNetworkInterfaces(KelNetworkInterfaceManager *manager,
                                                       KelVector_KelNetworkInterface *interfaces);
// Wakes the thread for an immediate re-read; false when not started.
KelBool KelNetworkInterfaceManagerRescan(KelNetworkInterfaceManager *manager);

KelBool KelNetworkInterfaceManagerGetSuppressTrivialChanges(KelNetworkInterfaceManager *manager);
void KelNetworkInterfaceManagerSetSuppressTrivialChanges(KelNetworkInterfaceManager *manager, KelBool suppress);
KelBool KelNetworkInterfaceManagerGetDelayLinkLocalAddresses(KelNetworkInterfaceManager *manager);
void KelNetworkInterfaceManagerSetDelayLinkLocalAddresses(KelNetworkInterfaceManager *manager, KelBool delay);

// List comparisons behind the flags (two positions, skipping ignored entries).
KelBool KelNetworkInterfaceVectorEqualNonTrivial(const KelVector_KelNetworkInterface *a,
                                                 const KelVector_KelNetworkInterface *b);
KelBool KelNetworkInterfaceVectorEqualNonLinkLocal(const KelVector_KelNetworkInterface *a,
                                                   const KelVector_KelNetworkInterface *b);
KelBool KelNetworkInterfaceVectorEqualNonTrivialNonLinkLocal(const KelVector_KelNetworkInterface *a,
                                                             const KelVector_KelNetworkInterface *b);

// The module's init-table pair: the process-wide lock and pointers.
KelBool KelNetworkInterfaceManagerInitialize(void);
void KelNetworkInterfaceManagerUninitialize(void);
// Test seam: whether a record outlives its last manager, waiting for the
// next Start or Stop to release it.
KelBool KelNetworkInterfaceManagerHasLingeringRecord_(void);

// The plain pointer element type of the manager list.
inline KelNetworkInterfaceManagerPtr *KelNetworkInterfaceManagerPtrConstruct(KelNetworkInterfaceManagerPtr *p) {
    *p = nullptr;
    return p;
}
inline void KelNetworkInterfaceManagerPtrDestruct(KelNetworkInterfaceManagerPtr *) {}
inline KelNetworkInterfaceManagerPtr *KelNetworkInterfaceManagerPtrConstructCopy(
    KelNetworkInterfaceManagerPtr *p, const KelNetworkInterfaceManagerPtr *other) {
    *p = *other;
    return p;
}
inline KelNetworkInterfaceManagerPtr *KelNetworkInterfaceManagerPtrAssign(KelNetworkInterfaceManagerPtr *p,
                                                                          const KelNetworkInterfaceManagerPtr *other) {
    *p = *other;
    return p;
}
inline void KelNetworkInterfaceManagerPtrSwap(KelNetworkInterfaceManagerPtr *a, KelNetworkInterfaceManagerPtr *b) {
    KelNetworkInterfaceManagerPtr t = *a;
    *a = *b;
    *b = t;
}
inline KelBool KelNetworkInterfaceManagerPtrEqual(const KelNetworkInterfaceManagerPtr *a,
                                                  const KelNetworkInterfaceManagerPtr *b) {
    return *a == *b;
}
KelBool KelNetworkInterfaceManagerPtrLess(const KelNetworkInterfaceManagerPtr *a,
                                          const KelNetworkInterfaceManagerPtr *b);

#endif
