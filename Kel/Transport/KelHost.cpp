/*
 * Turns host names into lists of socket addresses, either at once on the calling thread or through
 * requests served by a pool of threads. Text in the form name:port is split first, and getaddrinfo
 * is asked only when it is not a literal address. Once initiated, a request ends in its callback
 * or in a cancel; its state, guarded by the service's mutex, decides whether the results may still
 * be written. Requests are reference counted, so creator and pool job can let go in any order. A
 * service resolves names only while started, and KelHostInitialize must come before the default
 * service.
 */
#include "Kel/Transport/KelHost.h"

#include <netdb.h>
#include <sys/socket.h>

#include <atomic>
#include <new>

#include "Kel/Os/KelLog.h"
#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Os/KelMutex.h"
#include "Kel/Os/KelThread.h"
#include "Kel/Transport/KelTransportLog.h"
#include "Kel/Utils/KelMisc.h"
#include "Kel/Utils/KelStdCLib.h"

namespace {

// Guards the creation of the default host service.
KelMutex defaultServiceLock;
// Tells KelHostUninitialize whether there is a mutex to take and destroy; without a successful
// KelHostInitialize it does nothing.
bool defaultServiceLockBuilt = false;
KelHostService defaultServiceStorage;
KelHostService *defaultService = nullptr;  // built and started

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

// KelHostConstruct, also giving the resolver's error code (0 on success).
KelHost *Resolve(KelHost *host, const char *name, KelUint16 port, KelInt family, KelAllocator *allocator,
                 int *resolverError) {
    struct addrinfo hints;
    KelMemSet(&hints, 0, sizeof hints);
    hints.ai_family = ResolverFamily(family);
    hints.ai_socktype = SOCK_RAW;  // one result per address
    hints.ai_protocol = 0;
    // With no family asked for, AI_ADDRCONFIG leaves out families for which this machine has no
    // address configured.
    hints.ai_flags = family == 0 ? AI_ADDRCONFIG : 0;

    struct addrinfo *results = nullptr;
    // No service name is passed, so the port has to be set on each address below. The call blocks
    // for as long as the lookup takes.
    const int error = getaddrinfo(name, nullptr, &hints, &results);
    *resolverError = error;
    if (error != 0) {
        KEL_LOG_ERROR(kelTransportLogCategory, "KelHostConstruct failed. (%s) name: %s family: %s (%d)",
                      gai_strerror(error), name, FamilyName(family), family);
        // host is not constructed at this point, so a caller that gets null must not destruct it.
        return nullptr;
    }
    KelSocketAddressListConstructDefault(host, allocator);
    for (const struct addrinfo *r = results; r != nullptr; r = r->ai_next) {
        KelSocketAddress address;
        // Entries that cannot be converted are passed over. Success can therefore mean an empty
        // list, which KelHostRequestSpecificCb reports as no addresses.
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

// kNoMemory is kept apart from kNo: a failed allocation ends the call instead of sending a literal
// address to the resolver.
enum class Literal { kYes, kNo, kNoMemory };

// Whether "name:port" is a literal address (an IPv4 address or an IPv6
// address in brackets), which then needs no resolver.
Literal ParseLiteral(const KelString *name, KelUint16 port, KelSocketAddress *address, KelAllocator *allocator) {
    KelString literal;
    // The parser is given address and port as one text, so they are joined again: name [::1] and
    // port 443 give "[::1]:443".
    if (KelStringConstructFormatted(&literal, allocator, "%s:%u", KelStringGetCStr(name),
                                    static_cast<unsigned>(port)) == nullptr) {
        return Literal::kNoMemory;
    }
    const bool parsed = KelSocketAddressConstructCStr(address, KelStringGetCStr(&literal)) != nullptr;
    KelStringDestruct(&literal);
    return parsed ? Literal::kYes : Literal::kNo;
}

// Replaces the contents of list with a copy of addresses, or leaves it
// untouched when the copy cannot be made.
bool ReplaceList(KelSocketAddressList *list, const KelSocketAddressList *addresses) {
    KelSocketAddressList copy;
    KelSocketAddressListConstructDefault(&copy, KelVectorGetAllocator(list));
    if (KelVectorAssign(&copy, addresses) == nullptr) {
        KelSocketAddressListDestruct(&copy);
        return false;
    }
    KelVectorSwap(list, &copy);  // one allocator: exchanges the storage, cannot fail
    // After the swap, copy holds the list's former contents, and those are what is freed here.
    KelSocketAddressListDestruct(&copy);
    return true;
}

}  // namespace

KelHost *KelHostConstruct(KelHost *host, const char *name, KelUint16 port, KelInt family, KelAllocator *allocator) {
    int error = 0;
    // The resolver's code is dropped here; the pool job calls Resolve itself to turn the code into
    // a status.
    return Resolve(host, name, port, family, allocator, &error);
}

// Splits at the first colon after a closing bracket, or at the first colon when there is no
// bracket, so that colons inside a bracketed IPv6 address do not count. In "[::1]:443" the bracket
// is at 4 and the separator at 5: the name is the first 5 characters, "[::1]", and the port is
// 443. Without a separator the whole text is the name and the port is 0. On true the caller has to
// destruct name; on false port is left as it was.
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

// A literal address gives a list of one without a lookup; other names are resolved for any family.
// After null there is nothing in host to destruct.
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
    KelSocketAddress address;
    switch (ParseLiteral(&name, port, &address, allocator)) {
        case Literal::kYes:
            KelSocketAddressListConstructDefault(host, allocator);
            if (KelSocketAddressListInsert(host, &address)) {
                result = host;
            } else {
                // The list was already constructed, and a caller that sees null will not destruct
                // it.
                KelSocketAddressListDestruct(host);
            }
            break;
        case Literal::kNo:
            result = KelHostConstruct(host, KelStringGetCStr(&name), port, 0, allocator);
            break;
        case Literal::kNoMemory:
            break;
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
    // Indexed by the status number, so the texts must stay in the order of the numbers. There are
    // nine: 8 gives "OtherFailure", while 9 and -1 give "Undefined".
    static constexpr const char *texts[] = {"OK",          "BadResult",   "NoAddrInFamily",
                                            "ServerTempFail", "ServerFail", "BadFamily",
                                            "NoAddresses", "UnknownHost", "OtherFailure"};
    if (status < 0 || status >= static_cast<KelInt>(sizeof texts / sizeof texts[0])) {
        return "Undefined";
    }
    return texts[status];
}

// ---- asynchronous host service ----

namespace {

// Stands in when a service is constructed with 0. The figure becomes the number of pool threads,
// and so of lookups running at the same time.
constexpr KelUint32 kDefaultSimultaneousRequests = 10;
// Pending requests beyond this make KelHostRequestInitiate wait for room.
constexpr KelSizeT kQueueCapacity = 1024;

// A name goes from kCreated through kQueued, kResolving and kCalling to kDone; a literal address
// goes from kCreated straight to kCalling. kCancelled is entered only from the states before
// kCalling and is final. The one step back is from kQueued to kCreated, when the pool does not
// take the job.
enum class RequestState {
    kCreated,     // not initiated yet
    kQueued,      // in the service's list, its job waiting for a pool thread
    kResolving,   // a pool thread is resolving it
    kCalling,     // its callback runs
    kDone,        // its callback has returned
    kCancelled,   // its callback will never run
};

}  // namespace

// The fields from service to results are fixed at creation; userData and
// those after it are guarded by the service's mutex.
struct KelHostRequest {
    // Starts at 1 for the creator; the pool job holds another one. Atomic because references are
    // released without the service's mutex.
    std::atomic<KelInt32> references;
    KelHostService *service;
    KelAllocator *allocator;  // the service's; the request may outlive it
    KelString text;           // as given, for the log
    KelString name;
    KelUint16 port;
    KelBool completedAtOnce;  // a literal address, already in results
    KelHostRequestResultCallback callback;
    // The caller's list. It must stay valid until the callback has returned or a cancel has
    // returned true.
    KelSocketAddressList *results;
    void *userData;
    RequestState state;
    // Set right after the push in KelHostRequestInitiate; LeaveService uses it to erase the
    // request without a search.
    KelList_KelHostRequestPtrIterator entry;  // in the service's list while there
    KelThreadId callingThread;                // while kCalling
};

namespace {

// The request whose callback the current thread is running, if any.
thread_local KelHostRequest *currentCallbackRequest = nullptr;

void Lock(KelHostService *service) {
    const int ret = KelMutexLock(&service->mutex);
    KEL_ASSERT(ret == 0);
}

void Unlock(KelHostService *service) {
    const int ret = KelMutexUnlock(&service->mutex);
    KEL_ASSERT(ret == 0);
}

// Relaxed order is enough: whoever adds a reference already holds one, so the request cannot go
// away meanwhile.
void AddReference(KelHostRequest *request) { request->references.fetch_add(1, std::memory_order_relaxed); }

KelHostRequestResultStatus StatusOfResolverError(int error) {
    switch (error) {
        case EAI_NONAME:
            return KEL_HOST_REQUEST_RESULT_UNKNOWN_HOST;
        case EAI_AGAIN:
            return KEL_HOST_REQUEST_RESULT_SERVER_TEMP_FAIL;
        case EAI_FAIL:
            return KEL_HOST_REQUEST_RESULT_SERVER_FAIL;
        case EAI_FAMILY:
            return KEL_HOST_REQUEST_RESULT_BAD_FAMILY;
#ifdef EAI_NODATA
        // Not every platform's netdb.h defines this code, hence the guard around the case.
        case EAI_NODATA:
            return KEL_HOST_REQUEST_RESULT_NO_ADDRESSES;
#endif
#ifdef EAI_ADDRFAMILY
        case EAI_ADDRFAMILY:
            return KEL_HOST_REQUEST_RESULT_NO_ADDR_IN_FAMILY;
#endif
        // Codes without a status of their own, such as EAI_MEMORY, end here.
        default:
            return KEL_HOST_REQUEST_RESULT_OTHER_FAILURE;
    }
}

// Runs the callback outside the service's mutex and marks the request done.
// Mutex held on entry and on return; the state is kCalling.
void CallBack(KelHostRequest *request, KelHostRequestResultStatus status) {
    KelHostService *service = request->service;
    const KelHostRequestResultCallback callback = request->callback;
    void *userData = request->userData;
    // Written in the same hold of the mutex that set kCalling, so a cancel that sees kCalling also
    // sees the right thread and can tell whether it may wait.
    request->callingThread = KelThreadIdGetCurrent();
    Unlock(service);
    if (callback != nullptr) {
        // Saved and put back because callbacks can nest: one that initiates a request for a
        // literal address has that request's callback run inside its own.
        KelHostRequest *outer = currentCallbackRequest;
        currentCallbackRequest = request;
        callback(request, userData, status, request->results);
        currentCallbackRequest = outer;
    }
    Lock(service);
    request->state = RequestState::kDone;
    // All requests of the service share this condition, so each woken cancel checks the state of
    // its own request again.
    KelConditionNotifyAll_(&service->callbackReturned);
}

// Takes the request out of the service's list and lets a waiting stop go on
// after the last one. Mutex held.
void LeaveService(KelHostRequest *request) {
    KelHostService *service = request->service;
    KelListErase(&service->requests, request->entry);
    // Clearing the flag makes one stop get exactly one release, which its acquire uses up; the
    // semaphore is then back at 0 for the next stop.
    if (service->stopWaiting && KelListEmpty(&service->requests)) {
        service->stopWaiting = false;
        KelSemaphoreRelease_(&service->listEmptied);
    }
}

// The pool job of one initiated request; holds a reference of its own.
void KelHostRequestSpecificCb(void *data) {
    KelHostRequest *request = static_cast<KelHostRequest *>(data);
    KelHostService *service = request->service;

    Lock(service);
    // A cancelled job skips the lookup but still has to go on to the end, to leave the list and
    // drop its reference.
    const bool cancelled = request->state == RequestState::kCancelled;
    if (!cancelled) {
        request->state = RequestState::kResolving;
    }
    Unlock(service);

    KelHost host;
    KelHost *resolved = nullptr;
    KelHostRequestResultStatus status = KEL_HOST_REQUEST_RESULT_OK;
    if (!cancelled) {
        int error = 0;
        // Done without the mutex, since a lookup can take long and cancels, initiations and the
        // other pool threads need the mutex meanwhile. The request's fields read here do not
        // change after creation.
        resolved = Resolve(&host, KelStringGetCStr(&request->name), request->port, 0, request->allocator, &error);
        if (resolved == nullptr) {
            KEL_LOG_ERROR(kelTransportLogCategory, "HostRequest for %s failed - KelHostConstruct failed",
                          KelStringGetCStr(&request->text));
            status = StatusOfResolverError(error);
        } else if (KelHostGetNumAddrs(resolved) == 0) {
            status = KEL_HOST_REQUEST_RESULT_NO_ADDRESSES;
        }
    }

    Lock(service);
    // The results are written only under the mutex and in this state. Once a cancel has returned
    // true, the job therefore no longer touches the caller's list or user data.
    if (request->state == RequestState::kResolving) {  // not cancelled meanwhile
        if (resolved != nullptr && !ReplaceList(request->results, resolved)) {
            KEL_LOG_ERROR(kelTransportLogCategory,
                          "HostRequest for %s failed - could not copy KelHostConstruct results",
                          KelStringGetCStr(&request->text));
            status = KEL_HOST_REQUEST_RESULT_OTHER_FAILURE;
        }
        request->state = RequestState::kCalling;
        CallBack(request, status);
    }
    // Must follow the callback: a stop takes the empty list as the sign that no callback is
    // running in the pool any more.
    LeaveService(request);
    Unlock(service);

    if (resolved != nullptr) {
        KelHostDestruct(resolved);
    }
    // The creator may have released its reference long ago, so this can be the last one and
    // request must not be used after it.
    KelHostRequestRelease(request);
}

void DestroyRequest(KelHostRequest *request) {
    // Read out first, because it is still needed after the destructor has ended the request.
    KelAllocator *allocator = request->allocator;
    KelStringDestruct(&request->name);
    KelStringDestruct(&request->text);
    request->~KelHostRequest();
    KelAllocatorDeallocate(allocator, request, sizeof *request);
}

}  // namespace

// Builds the members one by one; each failure undoes the earlier ones in reverse order, so after
// null there is nothing to destruct. The service begins stopped, and KelHostServiceStart gives the
// pool its threads.
KelHostService *KelHostServiceConstruct(KelHostService *service, KelUint32 simultaneousRequests,
                                        KelAllocator *allocator) {
    service->simultaneousRequests = simultaneousRequests != 0 ? simultaneousRequests : kDefaultSimultaneousRequests;
    service->started = false;
    service->stopWaiting = false;
    service->cancelsWaiting = 0;
    service->allocator = allocator;
    if (KelMutexConstruct(&service->mutex) == nullptr) {
        return nullptr;
    }
    KelListConstructDefault(&service->requests, allocator);
    if (KelSemaphoreConstruct_(&service->listEmptied, 0) == nullptr) {
        KelListDestruct(&service->requests);
        KelMutexDestruct(&service->mutex);
        return nullptr;
    }
    if (KelConditionConstruct_(&service->callbackReturned, &service->mutex) == nullptr) {
        KelSemaphoreDestruct_(&service->listEmptied);
        KelListDestruct(&service->requests);
        KelMutexDestruct(&service->mutex);
        return nullptr;
    }
    const KelInt32 priority = (KelThreadGetPriorityMin() + KelThreadGetPriorityMax()) / 2;
    if (KelThreadPoolConstruct(&service->pool, "HostServiceThreadPool", priority, 0, 0, kQueueCapacity,
                               allocator) == nullptr) {
        KelConditionDestruct_(&service->callbackReturned);
        KelSemaphoreDestruct_(&service->listEmptied);
        KelListDestruct(&service->requests);
        KelMutexDestruct(&service->mutex);
        return nullptr;
    }
    return service;
}

// Requests may still be released afterwards, as that uses only their own allocator pointer, but no
// other call on them is allowed: those lock the service's mutex.
void KelHostServiceDestruct(KelHostService *service) {
    KEL_ASSERT(currentCallbackRequest == nullptr || currentCallbackRequest->service != service);
    Lock(service);
    const bool started = service->started;
    Unlock(service);
    if (started) {
        KelHostServiceStop(service);
    }
    // A cancel from another thread may still be on its way out of its wait.
    Lock(service);
    // A cancel leaving its wait still needs the mutex and the condition. The last one out notifies
    // once more, which ends this loop.
    while (service->cancelsWaiting != 0) {
        KelConditionWait_(&service->callbackReturned);
    }
    Unlock(service);
    KelThreadPoolDestruct(&service->pool);
    KelConditionDestruct_(&service->callbackReturned);
    KelSemaphoreDestruct_(&service->listEmptied);
    KelListDestruct(&service->requests);
    KelMutexDestruct(&service->mutex);
}

KelBool KelHostServiceStart(KelHostService *service) {
    Lock(service);
    if (service->started) {
        Unlock(service);
        return true;
    }
    // No job of this service can be queued while it is stopped, so growing
    // the pool under the mutex waits on nothing.
    if (!KelThreadPoolSetNumThreads(&service->pool, service->simultaneousRequests)) {
        KelThreadPoolSetNumThreads(&service->pool, 0);  // retire the threads that did start
        Unlock(service);
        return false;
    }
    // Set only when all threads are there, so a failed start leaves the service stopped and can be
    // repeated.
    service->started = true;
    Unlock(service);
    return true;
}

void KelHostServiceStop(KelHostService *service) {
    // The stop would wait for the very callback that called it.
    KEL_ASSERT(currentCallbackRequest == nullptr || currentCallbackRequest->service != service);
    Lock(service);
    if (!service->started) {
        Unlock(service);
        KEL_LOG_WARNING(kelTransportLogCategory, "HostServiceStop - host service already stopped");
        return;
    }
    // From here on KelHostRequestInitiate refuses names, so no request can join the list behind
    // the loop below.
    service->started = false;
    for (auto it = KelListBegin(&service->requests); it.node != &service->requests;
         KelListIteratorIncrement<KelHostRequestPtr>(&it)) {
        KelHostRequest *request = *KelListIteratorContentOf<KelHostRequestPtr>(it);
        // A request in kCalling keeps its state: its callback is already running and can only be
        // waited for.
        if (request->state == RequestState::kQueued || request->state == RequestState::kResolving) {
            request->state = RequestState::kCancelled;
        }
    }
    // Cancelled jobs still run, to take their requests out of the list;
    // callbacks already running finish first.
    const bool wait = !KelListEmpty(&service->requests);
    // Set before the mutex is released; otherwise the last job could leave without releasing the
    // semaphore, and the acquire below would never return. With an empty list nobody would release
    // it, so there is no wait.
    service->stopWaiting = wait;
    Unlock(service);
    if (wait) {
        KelSemaphoreAcquire_(&service->listEmptied);
    }
    // Only now, because the cancelled jobs needed the threads to get out of the list.
    KelThreadPoolSetNumThreads(&service->pool, 0);
}

// The lock is held through construction and start, so threads that arrive together get the same
// service. On failure the result is null and defaultService stays null, so the next call tries
// again.
KelHostService *KelHostServiceGetDefault(void) {
    KEL_ASSERT(defaultServiceLockBuilt);
    KelMutexLock(&defaultServiceLock);
    if (defaultService == nullptr) {
        if (KelHostServiceConstruct(&defaultServiceStorage, kDefaultSimultaneousRequests, KelMallocAllocatorGet()) ==
            nullptr) {
            KEL_LOG_ERROR(kelTransportLogCategory, "KelHostServiceConstruct failed creating default service");
        } else if (!KelHostServiceStart(&defaultServiceStorage)) {
            KEL_LOG_ERROR(kelTransportLogCategory, "KelHostServiceStart failed for default service");
            KelHostServiceDestruct(&defaultServiceStorage);
        } else {
            defaultService = &defaultServiceStorage;
        }
    }
    KelHostService *service = defaultService;
    KelMutexUnlock(&defaultServiceLock);
    return service;
}

// The result carries one reference, which the caller gives back with KelHostRequestRelease. A
// literal address is put into results right here, but its callback still waits for
// KelHostRequestInitiate. Null means a null argument or that memory ran out.
KelHostRequest *KelHostRequestCreate(const char *text, KelHostService *service,
                                     KelHostRequestResultCallback callback, void *userData,
                                     KelSocketAddressList *results) {
    if (text == nullptr || service == nullptr || results == nullptr) {
        return nullptr;
    }
    KelAllocator *allocator = service->allocator;
    void *block = KelAllocatorAllocateArray_(allocator, 1, sizeof(KelHostRequest));
    if (block == nullptr) {
        return nullptr;
    }
    KelHostRequest *request = new (block) KelHostRequest{};
    request->references.store(1, std::memory_order_relaxed);
    request->service = service;
    request->allocator = allocator;
    request->callback = callback;
    request->userData = userData;
    request->results = results;
    request->state = RequestState::kCreated;
    if (KelStringConstructCStr(&request->text, text, allocator) == nullptr) {
        // DestroyRequest cannot be used before both strings exist, since it destructs both.
        request->~KelHostRequest();
        KelAllocatorDeallocate(allocator, block, sizeof(KelHostRequest));
        return nullptr;
    }
    if (!KelHostGetNameAndPort(text, &request->name, &request->port, allocator)) {
        KelStringDestruct(&request->text);
        request->~KelHostRequest();
        KelAllocatorDeallocate(allocator, block, sizeof(KelHostRequest));
        return nullptr;
    }
    KelSocketAddress address;
    Literal literal = ParseLiteral(&request->name, request->port, &address, allocator);
    if (literal == Literal::kYes) {
        // Built aside and then swapped in whole, so a failure leaves the caller's list as it was.
        KelSocketAddressList one;
        KelSocketAddressListConstructDefault(&one, allocator);
        if (!KelSocketAddressListInsert(&one, &address) || !ReplaceList(results, &one)) {
            literal = Literal::kNoMemory;
        }
        KelSocketAddressListDestruct(&one);
    }
    if (literal == Literal::kNoMemory) {
        DestroyRequest(request);
        return nullptr;
    }
    if (literal == Literal::kYes) {
        request->completedAtOnce = true;
        KEL_LOG_INFO(kelTransportLogCategory, "Host request completed immediately for %s", text);
    }
    return request;
}

// For a literal address the callback runs on this thread before the return, even when the service
// is stopped. For a name, true means only that the job is queued; a cancel or a stop can still
// prevent the callback.
KelBool KelHostRequestInitiate(KelHostRequest *request) {
    KelHostService *service = request->service;
    Lock(service);
    if (request->state != RequestState::kCreated) {
        Unlock(service);
        return false;
    }
    if (request->completedAtOnce) {
        request->state = RequestState::kCalling;
        CallBack(request, KEL_HOST_REQUEST_RESULT_OK);
        Unlock(service);
        return true;
    }
    const KelHostRequestPtr entry = request;
    if (!service->started || !KelListPushBack(&service->requests, &entry)) {
        Unlock(service);
        return false;
    }
    // The push appended at the back, so the node before the list's end is the new one; holding the
    // mutex keeps another push from coming between.
    request->entry = KelListIterator<KelHostRequestPtr>{service->requests.prev};
    request->state = RequestState::kQueued;
    // Taken before the job is handed over, because it may finish and release its reference before
    // KelThreadPoolExecute returns.
    AddReference(request);  // the job's
    Unlock(service);

    // Outside the mutex: the queue may be full, and the pool threads that
    // would make room need the mutex.
    if (KelThreadPoolExecute(&service->pool, KelHostRequestSpecificCb, request)) {
        return true;
    }
    Lock(service);
    // A cancel or a stop may have come since the unlock; kCancelled must then stay, or the request
    // could be initiated after all.
    if (request->state == RequestState::kQueued) {
        request->state = RequestState::kCreated;  // may be initiated again
    }
    LeaveService(request);
    Unlock(service);
    KelHostRequestRelease(request);
    return false;
}

// True means the callback has not run and never will. False means it has returned, or that this
// call comes from inside it; a cancel from another thread waits for the return first. Outside the
// callback, the caller can then free what the callback uses.
KelBool KelHostRequestCancel(KelHostRequest *request) {
    KelHostService *service = request->service;
    Lock(service);
    KelBool prevented = false;
    switch (request->state) {
        case RequestState::kCreated:
        case RequestState::kQueued:
        case RequestState::kResolving:
            // The entry stays in the list: a queued or resolving job finds this state and removes
            // the entry itself.
            request->state = RequestState::kCancelled;
            prevented = true;
            break;
        case RequestState::kCancelled:
            prevented = true;
            break;
        case RequestState::kCalling: {
            const KelThreadId self = KelThreadIdGetCurrent();
            // On the callback's own thread a wait would never end, as the callback cannot return
            // before this call does.
            if (!KelThreadIdEqual(&self, &request->callingThread)) {
                ++service->cancelsWaiting;
                while (request->state == RequestState::kCalling) {
                    KelConditionWait_(&service->callbackReturned);
                }
                if (--service->cancelsWaiting == 0) {
                    KelConditionNotifyAll_(&service->callbackReturned);  // for a destruction
                }
            }
            break;
        }
        case RequestState::kDone:
            break;
    }
    Unlock(service);
    return prevented;
}

KelBool KelHostRequestSetUserData(KelHostRequest *request, void *userData) {
    KelHostService *service = request->service;
    Lock(service);
    // After initiation the callback may already have been given the old pointer, so a change is
    // refused.
    const bool created = request->state == RequestState::kCreated;
    if (created) {
        request->userData = userData;
    }
    Unlock(service);
    return created;
}

// Releasing does not cancel: a queued job has its own reference, and the callback still runs after
// the creator let go.
void KelHostRequestRelease(KelHostRequest *request) {
    // fetch_sub returns the count before the change: from 2 one is left, from 1 none, and the
    // request is destroyed. The acquire and release order makes the other holders' earlier writes
    // visible to the thread that destroys it.
    const KelInt32 left = request->references.fetch_sub(1, std::memory_order_acq_rel) - 1;
    KEL_ASSERT(left >= 0);
    if (left == 0) {
        DestroyRequest(request);
    }
}

// Prepares only the lock; the default service and its threads are made at the first
// KelHostServiceGetDefault.
KelBool KelHostInitialize(void) {
    if (KelMutexConstruct(&defaultServiceLock) == nullptr) {
        return false;
    }
    defaultServiceLockBuilt = true;
    return true;
}

void KelHostUninitialize(void) {
    if (!defaultServiceLockBuilt) {
        return;
    }
    KelMutexLock(&defaultServiceLock);
    if (defaultService != nullptr) {
        KelHostServiceDestruct(defaultService);  // stops it first
        defaultService = nullptr;
    }
    KelMutexUnlock(&defaultServiceLock);
    // No other thread may be using the lock by now. KelHostServiceGetDefault needs a new
    // KelHostInitialize after this.
    KelMutexDestruct(&defaultServiceLock);
    defaultServiceLockBuilt = false;
}
