// KelHost: the addresses a host name resolves to, all carrying the port
// asked for. Resolution is synchronous, through the system resolver, on the
// calling thread (a caller on a socket loop stalls that loop meanwhile); the
// host service below runs it on a thread pool instead.
#ifndef KEL_TRANSPORT_KELHOST_H
#define KEL_TRANSPORT_KELHOST_H

#include "Kel/Os/KelAllocator.h"
#include "Kel/Os/KelCondition.h"
#include "Kel/Os/KelMutex.h"
#include "Kel/Os/KelSemaphore.h"
#include "Kel/Os/KelThreadPool.h"
#include "Kel/Transport/KelSocketAddress.h"
#include "Kel/Utils/KelList.h"
#include "Kel/Utils/KelString.h"
#include "Kel/Utils/KelTypes.h"

// In the order the resolver returned them.
using KelHost = KelSocketAddressList;

// Resolves name for one family (2 IPv4, 30 IPv6) or for any (0, then only
// the families the host has configured). Null when the resolver fails; a
// name without addresses of the family gives an empty host.
KelHost *KelHostConstruct(KelHost *host, const char *name, KelUint16 port, KelInt family, KelAllocator *allocator);
// Takes a "name:port" text: a literal IPv4 address or bracketed IPv6 address
// is used as it is, any other name is resolved for any family. Null when an
// argument is null or the text cannot be taken apart or resolved.
KelHost *KelHostConstructCStr(KelHost *host, const char *text, KelAllocator *allocator);
KelHost *KelHostConstructCopy(KelHost *host, const KelHost *other);
void KelHostDestruct(KelHost *host);

KelSizeT KelHostGetNumAddrs(const KelHost *host);
// By index, unchecked.
const KelSocketAddress *KelHostGetAddr(const KelHost *host, KelSizeT index);

// Splits "name:port": the separator is the first ':' after the first ']'
// when there is one, else the first ':'. The port text is read as a C
// unsigned number with base 0 (0x hexadecimal, leading 0 octal) and cut to
// 16 bits; without a separator the port is 0. Constructs *name (brackets
// kept); false when it cannot be built.
KelBool KelHostGetNameAndPort(const char *text, KelString *name, KelUint16 *port, KelAllocator *allocator);

// ---- asynchronous host service ----
//
// A service resolves names on its own thread pool, at most
// simultaneousRequests at a time, and reports each result through the
// request's callback on a pool thread. Nothing in the library issues such
// requests itself; the default service is for code that wants them.

enum KelHostRequestResultStatus : KelInt {
    KEL_HOST_REQUEST_RESULT_OK = 0,
    KEL_HOST_REQUEST_RESULT_BAD_RESULT = 1,
    KEL_HOST_REQUEST_RESULT_NO_ADDR_IN_FAMILY = 2,  // the name has no address of a usable family
    KEL_HOST_REQUEST_RESULT_SERVER_TEMP_FAIL = 3,   // try again later
    KEL_HOST_REQUEST_RESULT_SERVER_FAIL = 4,
    KEL_HOST_REQUEST_RESULT_BAD_FAMILY = 5,
    KEL_HOST_REQUEST_RESULT_NO_ADDRESSES = 6,       // resolved, but to no address at all
    KEL_HOST_REQUEST_RESULT_UNKNOWN_HOST = 7,
    KEL_HOST_REQUEST_RESULT_OTHER_FAILURE = 8,      // including running out of memory
};

// The texts of the request statuses: 0 "OK" ... 8 "OtherFailure", any other
// "Undefined".
const char *KelHostRequestResultStatusStr(KelInt status);

struct KelHostRequest;  // opaque, reference counted
using KelHostRequestPtr = KelHostRequest *;
KEL_LIST_INSTANCE(KelHostRequestPtr);

// Called once per completed request. results is the list the request was
// created with; on OK and NO_ADDRESSES it holds exactly the addresses found,
// on any other status it is as it was before. The callback may release the
// request and may cancel it (which then does nothing), but must not stop or
// destroy the service.
using KelHostRequestResultCallback = void (*)(KelHostRequest *request, void *userData,
                                              KelHostRequestResultStatus status, KelSocketAddressList *results);

struct KelHostService {
    KelMutex mutex;                       // recursive; guards the fields below and every request's state
    KelList_KelHostRequestPtr requests;   // initiated requests until their pool job is done with them
    KelSemaphore listEmptied;             // released for a stop waiting on the last request
    KelCondition callbackReturned;        // for cancels waiting on a running callback
    KelThreadPool pool;                   // "HostServiceThreadPool"
    KelUint32 simultaneousRequests;
    KelBool started;
    KelBool stopWaiting;                  // a stop waits on listEmptied
    KelUint32 cancelsWaiting;             // cancels waiting on callbackReturned
    KelAllocator *allocator;
};

// Builds a stopped service (its pool has no thread yet); 0 simultaneous
// requests means 10. Null after undoing everything when a part cannot be made.
KelHostService *KelHostServiceConstruct(KelHostService *service, KelUint32 simultaneousRequests,
                                        KelAllocator *allocator);
// Stops the service when it runs, then frees it. Requests still referenced
// may afterwards only be released.
void KelHostServiceDestruct(KelHostService *service);
// Gives the pool one thread per simultaneous request. True when already
// started; false, the service stopped, when a thread cannot be started.
KelBool KelHostServiceStart(KelHostService *service);
// Cancels every outstanding request, waits until the callbacks already
// running have returned and every request has left the service, and retires
// the pool's threads. A WARNING when the service is not running.
void KelHostServiceStop(KelHostService *service);
// The process-wide service (10 simultaneous requests), built and started on
// first use; null when that fails. Needs KelHostInitialize.
KelHostService *KelHostServiceGetDefault(void);

// A request to resolve a "name:port" text (see KelHostConstructCStr) on the
// service, with family 0. results must be a constructed list that outlives
// the request's callback, or its cancellation. A literal address completes
// the request at once: results holds that address when this returns, and
// KelHostRequestInitiate calls the callback on the calling thread. The
// caller holds one reference. Null when an argument is null or memory runs out.
KelHostRequest *KelHostRequestCreate(const char *text, KelHostService *service,
                                     KelHostRequestResultCallback callback, void *userData,
                                     KelSocketAddressList *results);
// Queues the resolution on the service's pool (waiting while the pool's queue
// is full); a request completed at once calls its callback before this
// returns, running service or not. False when the request was initiated or
// cancelled before, the service is not running or memory runs out; a request
// that failed to start can be initiated again.
KelBool KelHostRequestInitiate(KelHostRequest *request);
// After this returns the callback will not start and the result list will
// not be touched. True when the callback has not run and now never will;
// false when it has run or is running, in which case a cancel from another
// thread waits until it has returned.
KelBool KelHostRequestCancel(KelHostRequest *request);
// Replaces the callback's user data; false once the request was initiated.
KelBool KelHostRequestSetUserData(KelHostRequest *request, void *userData);
// Drops the caller's reference. Releasing does not cancel: an initiated
// request still completes and calls its callback.
void KelHostRequestRelease(KelHostRequest *request);

// Init-table pair of the module: the first creates the default service's
// lock (no service yet); the second stops and destroys the default service
// if one was made, then destroys the lock.
KelBool KelHostInitialize(void);
void KelHostUninitialize(void);

#endif
