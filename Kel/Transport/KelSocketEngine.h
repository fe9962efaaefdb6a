// The socket engine: the reactor under every transport.
//
// Whoever drives the engine calls KelSocketEngineExecute in a loop; each call
// is one cycle: it submits the registration changes queued since the last
// cycle, waits until the caller's deadline, until a watched socket is ready or
// until it is woken, and runs the callbacks of the ready sockets. Socket
// listeners attach callbacks to four readiness conditions of one socket
// (readable, writable, accepting, connected). Any thread may add or remove
// listeners and change callbacks at any time: the change is queued for the
// next cycle and wakes a waiting engine through a local socket pair.
//
// A condition may also carry a negative callback, run at the end of every
// cycle in which that condition did not fire. A callback that asks for packet
// information receives the cycle's timing and puts the engine into polling
// mode: after a cycle in which such a callback ran the next wait does not
// sleep, and no wait lasts longer than the max sleep time after the previous
// wait's return.
//
// All callbacks run on the thread that calls Execute, without the engine
// mutex. A thread that removes a listener, or changes the callback of the very
// condition that is running, waits until that callback has returned; from
// inside a callback a listener may change or remove itself without waiting.
// The engine must not be destroyed from one of its own callbacks.
//
// Registrations go through the platform event queue (epoll). Removing a
// listener takes its descriptor out of the kernel's set at once and withdraws
// every queued change naming it, so the owner may close the descriptor as
// soon as the removal returns.
#ifndef KEL_TRANSPORT_KELSOCKETENGINE_H
#define KEL_TRANSPORT_KELSOCKETENGINE_H

#include "Kel/Os/KelAllocator.h"
#include "Kel/Os/KelCondition.h"
#include "Kel/Os/KelMutex.h"
#include "Kel/Os/KelThread.h"
#include "Kel/Os/KelTime.h"
#include "Kel/Transport/KelSocket.h"
#include "Kel/Utils/KelElementTraits.h"
#include "Kel/Utils/KelList.h"
#include "Kel/Utils/KelTypes.h"
#include "Kel/Utils/KelVector.h"

struct KelSocketEngine;
struct KelSocketListener;

// Readiness conditions. Readable and accepting share the read filter,
// writable and connected the write filter.
enum KelSocketCondition : KelUint32 {
    KEL_SOCKET_CONDITION_READABLE = 0,
    KEL_SOCKET_CONDITION_WRITABLE = 1,
    KEL_SOCKET_CONDITION_ACCEPTING = 2,
    KEL_SOCKET_CONDITION_CONNECTED = 3,
};
inline constexpr KelUint32 kelSocketConditionCount = 4;

// "readable", "writable", "accepting", "connected"; null for another value.
const char *KelSocketConditionGetName(KelUint32 condition);

// The timing of one receipt, built by the engine for each callback that asks
// for packet information.
struct KelTransportPacketInfo {
    KelTime previousWaitReturnTime;  // when the previous cycle's wait returned
    KelTime readySinceTime;          // since when the condition has been ready
    KelTime receiveTime;             // taken just before the callback was called
    KelTime processingDelay;         // wait return to callback, plus the last pre-wait interval
};

using KelSocketListenerCallback = void (*)(KelSocketListener *listener, void *userData);
using KelSocketListenerCallbackWithPacketInfo = void (*)(KelSocketListener *listener,
                                                         const KelTransportPacketInfo *packetInfo, void *userData);
using KelSocketListenerNegativeCallback = void (*)(KelSocketListener *listener, void *userData);

using KelSocketListenerPtr = KelSocketListener *;
KEL_LIST_INSTANCE(KelSocketListenerPtr);
KEL_VECTOR_INSTANCE(KelSocketListenerPtr);

// One condition slot of a listener.
struct KelSocketListenerSlot {
    void (*callback)(void);           // one of the two callback shapes, or null
    KelBool withPacketInfo;           // callback takes packet information
    void *userData;
    KelUint64 lastFiredCycle;         // poll count of the cycle it last fired in
    KelTime readySince;               // KEL_TIME_INFINITE: unset
    KelSocketListenerNegativeCallback negativeCallback;
    void *negativeUserData;
};

// Owned by its user (transports embed one per socket); the engine only links
// to it.
struct KelSocketListener {
    KelSocketListenerSlot slots[kelSocketConditionCount];
    KelSocket *socket;
    KelSocketEngine *engine;                          // null while detached
    KelList_KelSocketListenerPtrIterator entry;       // in the main or pending list
    KelList_KelSocketListenerPtrIterator negativeEntry;  // null node when not in the negative list
    KelBool inMainListenerList;                       // conditions registered with the system
};

// Results of Execute.
enum KelSocketEngineResult : KelUint32 {
    KEL_SOCKET_ENGINE_NORMAL = 0,
    KEL_SOCKET_ENGINE_TIMEOUT = 1,
    KEL_SOCKET_ENGINE_USER_WAKEUP = 2,
    KEL_SOCKET_ENGINE_DESTRUCTED = 3,
};

enum KelSocketEngineState : KelUint32 {
    KEL_SOCKET_ENGINE_INVALID_ = 0,
    KEL_SOCKET_ENGINE_IDLE_ = 1,
    KEL_SOCKET_ENGINE_WAITING_ = 2,
    KEL_SOCKET_ENGINE_EXECUTING_ = 3,
    KEL_SOCKET_ENGINE_DESTRUCTING_ = 4,
};

// The system part (the platform event queue and the lists handed to it),
// private to the engine's source.
struct KelSocketEngineSystem_;

struct KelSocketEngine {
    KelAllocator *allocator;
    KelList_KelSocketListenerPtr mainListeners;      // conditions registered
    KelList_KelSocketListenerPtr pendingListeners;   // added since the last cycle
    KelList_KelSocketListenerPtr negativeListeners;  // with a negative callback
    KelUint32 listenerCount;
    KelUint32 packetInfoConditionCount;  // among listeners in the main list

    // What the executing thread runs now.
    KelSocketListener *currentListener;
    KelList_KelSocketListenerPtrIterator nextNegativeEntry;  // of the negative walk
    KelUint32 currentCondition;
    KelBool currentIsNegative;

    KelMutex mutex;
    KelCondition condition;  // callback finished / cycle ended
    KelSocket wakeupSockets[2];  // written at [0], read at [1]; 'S' the other way

    KelTime maxSleepTime;
    KelTime delayWarningThreshold;
    KelTime previousWaitReturn;     // KEL_TIME_INFINITE: none yet
    KelTime previousExecutionEnd;   // KEL_TIME_INFINITE: none yet
    KelTime lastPreWaitInterval;
    KelUint64 pollCount;            // the cycle number
    KelUint64 sleepCount;
    KelThreadId executingThread;
    KelSocketEngineState state;

    KelBool userWakeupPending;
    KelBool internalWakeupPending;
    KelBool currentRemoved;
    KelBool callbackHasRun;
    KelBool packetInfoRanLastCycle;

    KelSocketEngineSystem_ *system;
};

// ---- engine ----

// Null (state invalid, nothing to destruct) on failure.
KelSocketEngine *KelSocketEngineConstruct(KelSocketEngine *engine, KelAllocator *allocator);
// From any thread but the engine's own; a waiting Execute returns DESTRUCTED.
void KelSocketEngineDestruct(KelSocketEngine *engine);

// One cycle. deadline: absolute monotonic time; 0 do not sleep;
// KEL_TIME_INFINITE no limit.
KelSocketEngineResult KelSocketEngineExecute(KelSocketEngine *engine, KelTime deadline);
// Ends the current or next wait with USER_WAKEUP; any thread, any state.
void KelSocketEngineUserWakeup(KelSocketEngine *engine);

KelBool KelSocketEngineAddListener(KelSocketEngine *engine, KelSocketListener *listener);
// True when the listener was attached.
KelBool KelSocketEngineRemoveListener(KelSocketEngine *engine, KelSocketListener *listener);

// False (unchanged) for a value not above 0.
KelBool KelSocketEngineSetMaxSleepTime(KelSocketEngine *engine, KelTime maxSleepTime);
KelTime KelSocketEngineGetMaxSleepTime(KelSocketEngine *engine);
// False (unchanged) for a negative value.
KelBool KelSocketEngineSetDelayWarningThreshold(KelSocketEngine *engine, KelTime threshold);
KelTime KelSocketEngineGetDelayWarningThreshold(KelSocketEngine *engine);
KelUint64 KelSocketEngineGetPollCount(KelSocketEngine *engine);
KelUint64 KelSocketEngineGetSleepCount(KelSocketEngine *engine);
// Process-wide number of waits that lasted longer than planned.
KelUint32 KelSocketEngineGetWaitingCount_(void);

// ---- listeners ----

KelSocketListener *KelSocketListenerConstruct(KelSocketListener *listener, KelSocket *socket);
// Removes the listener from its engine when attached.
void KelSocketListenerDestruct(KelSocketListener *listener);

// A null callback clears the condition (and its negative callback). False
// when writable and connected would both have callbacks, or when the change
// cannot be queued.
KelBool KelSocketListenerSetCallback(KelSocketListener *listener, KelUint32 condition,
                                     KelSocketListenerCallback callback, void *userData);
KelBool KelSocketListenerSetCallbackWithPacketInfo(KelSocketListener *listener, KelUint32 condition,
                                                   KelSocketListenerCallbackWithPacketInfo callback, void *userData);
// False for a non-null callback while the condition has no callback.
KelBool KelSocketListenerSetNegativeCallback(KelSocketListener *listener, KelUint32 condition,
                                             KelSocketListenerNegativeCallback callback, void *userData);

// The same as the two setters above, except that an engine waiting for its
// sockets is not woken here: the caller wakes it with
// KelSocketEngineWakeForChanges, once for several changes, after it released
// a lock of its own that the engine's callbacks take (a thread woken into a
// lock that is still held only blocks again). Until then the changes wait in
// the change list.
KelBool KelSocketListenerSetCallbackUnwoken(KelSocketListener *listener, KelUint32 condition,
                                            KelSocketListenerCallback callback, void *userData);
KelBool KelSocketListenerSetNegativeCallbackUnwoken(KelSocketListener *listener, KelUint32 condition,
                                                    KelSocketListenerNegativeCallback callback, void *userData);
// Wakes the engine when it waits for its sockets and no wake-up is pending;
// any thread.
void KelSocketEngineWakeForChanges(KelSocketEngine *engine);

inline KelSocket *KelSocketListenerGetSocket(const KelSocketListener *listener) { return listener->socket; }
inline KelSocketEngine *KelSocketListenerGetEngine(const KelSocketListener *listener) { return listener->engine; }

// ---- the list element type ----

inline KelSocketListenerPtr *KelSocketListenerPtrConstruct(KelSocketListenerPtr *p) {
    *p = nullptr;
    return p;
}
inline void KelSocketListenerPtrDestruct(KelSocketListenerPtr *) {}
inline KelSocketListenerPtr *KelSocketListenerPtrConstructCopy(KelSocketListenerPtr *p,
                                                               const KelSocketListenerPtr *other) {
    *p = *other;
    return p;
}
inline KelSocketListenerPtr *KelSocketListenerPtrAssign(KelSocketListenerPtr *p, const KelSocketListenerPtr *other) {
    *p = *other;
    return p;
}
inline void KelSocketListenerPtrSwap(KelSocketListenerPtr *a, KelSocketListenerPtr *b) {
    KelSocketListenerPtr t = *a;
    *a = *b;
    *b = t;
}
inline KelBool KelSocketListenerPtrEqual(const KelSocketListenerPtr *a, const KelSocketListenerPtr *b) {
    return *a == *b;
}
KelBool KelSocketListenerPtrLess(const KelSocketListenerPtr *a, const KelSocketListenerPtr *b);

#endif
