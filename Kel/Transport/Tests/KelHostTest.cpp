// Resolution is exercised with "localhost" and numeric texts only: no test
// here may reach a name server.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Kel/Os/KelOs.h"
#include "Kel/Testing/KelTestTimerSupport.h"
#include "Kel/Testing/KelTestAllocationFailures.h"
#include "Kel/Testing/KelTestAllocator.h"
#include "Kel/Transport/KelHost.h"
#include "Kel/Transport/Tests/KelTransportTestSupport.h"

namespace {

std::string Print(const KelSocketAddress *sa) {
    char text[kelSocketAddressMaxStrLen];
    KelSocketAddressAsStr(sa, text, sizeof text);
    return text;
}

// Adds an allocator with failure injection to the log-capturing base, so that a test can make a
// chosen allocation fail and then look at the logged lines.
class KelHostTest : public KelTransportLogTest {
  protected:
    KelTestAllocator alloc;
};

// The port follows the first colon outside brackets and is read with C number prefixes: 0x50 is 5
// * 16 = 80 and 0100 is 64. Reading stops at the first character that is no digit in that base,
// and the value is reduced to 16 bits, so 65537 becomes 1. Brackets remain part of the name.
TEST_F(KelHostTest, NameAndPortSplitting) {
    struct Case {
        const char *text;
        const char *name;
        KelUint16 port;
    };
    const Case cases[] = {
        {"example.org:5060", "example.org", 5060},
        {"example.org", "example.org", 0},
        {"example.org:0x50", "example.org", 80},   // hexadecimal
        {"example.org:0100", "example.org", 64},   // octal
        {"example.org:089", "example.org", 0},     // octal stops at 8
        {"example.org:65537", "example.org", 1},   // cut to 16 bits
        {"example.org:80abc", "example.org", 80},
        {"example.org:", "example.org", 0},
        {"[::1]:80", "[::1]", 80},
        {"[fe80::1%4]:443", "[fe80::1%4]", 443},
        {"[::1]", "[::1]", 0},
        {"::1:80", "", 0},  // an unbracketed IPv6 literal is split at its first colon
        {"", "", 0},
    };
    for (const Case &c : cases) {
        KelString name;
        // A value that no case expects, so the cases with port 0 prove that the call wrote to it.
        KelUint16 port = 12345;
        ASSERT_TRUE(KelHostGetNameAndPort(c.text, &name, &port, alloc.Get())) << c.text;
        EXPECT_STREQ(KelStringGetCStr(&name), c.name) << c.text;
        EXPECT_EQ(port, c.port) << c.text;
        KelStringDestruct(&name);
    }
    KelString name;
    KelUint16 port = 0;
    // The first allocation is the one for the name, so its failure must make the whole call fail
    // and log one line.
    alloc.FailNth(1);
    EXPECT_FALSE(KelHostGetNameAndPort("example.org:1", &name, &port, alloc.Get()));
    EXPECT_EQ(Lines(KEL_LOG_LEVEL_ERROR, "HostGetNameAndPort failed - construct host name string failed.").size(),
              1u);
}

// Address literals become a single address each, with port 0 when the text has none. The scope in
// "[fe80::1%4]" is accepted, but the printed form leaves it out.
TEST_F(KelHostTest, LiteralTextsNeedNoResolver) {
    struct Case {
        const char *text;
        const char *address;
    };
    const Case cases[] = {
        {"10.0.0.1:5060", "10.0.0.1:5060"},
        {"[::1]:80", "[::1]:80"},
        {"127.0.0.1", "127.0.0.1:0"},
        {"192.0.2.1:0x50", "192.0.2.1:80"},
        {"[fe80::1%4]:1", "[fe80::1]:1"},
    };
    for (const Case &c : cases) {
        KelHost host;
        ASSERT_EQ(KelHostConstructCStr(&host, c.text, alloc.Get()), &host) << c.text;
        ASSERT_EQ(KelHostGetNumAddrs(&host), 1u) << c.text;
        EXPECT_EQ(Print(KelHostGetAddr(&host, 0)), c.address) << c.text;
        KelHostDestruct(&host);
    }
    // The resolver logs every address it returns; nothing was resolved.
    EXPECT_TRUE(Lines(KEL_LOG_LEVEL_INFO, "KelHostConstruct: ").empty());

    // Null for the host, the text or the allocator is refused, so there is nothing to destroy
    // afterwards.
    KelHost host;
    EXPECT_EQ(KelHostConstructCStr(nullptr, "1.2.3.4:5", alloc.Get()), nullptr);
    EXPECT_EQ(KelHostConstructCStr(&host, nullptr, alloc.Get()), nullptr);
    EXPECT_EQ(KelHostConstructCStr(&host, "1.2.3.4:5", nullptr), nullptr);
}

TEST_F(KelHostTest, LiteralTextFailsCleanlyWithoutMemory) {
    // The helper repeats the callback with a later allocation failing each time, until it reports
    // success, and returns the number of failed runs. Destroying the host on success matters,
    // because whatever is still allocated would count as a leak.
    const size_t failures = keltest::FailEachAllocation(&alloc, [&](size_t) {
        KelHost host;
        if (KelHostConstructCStr(&host, "10.0.0.1:5060", alloc.Get()) == nullptr) {
            return false;
        }
        KelHostDestruct(&host);
        return true;
    });
    // A literal takes at least three allocations, and the failure of each must lead to a null
    // result.
    EXPECT_GE(failures, 3u);
}

TEST_F(KelHostTest, ResolvesLocalhostPerFamily) {
    KelHost host;
    ASSERT_EQ(KelHostConstruct(&host, "localhost", 5060, KEL_IPADDRESSFAMILY_IPV4, alloc.Get()), &host);
    // The number of addresses depends on the machine's configuration, so only a minimum is
    // required. Without it the loop below could pass on an empty host.
    ASSERT_GE(KelHostGetNumAddrs(&host), 1u);
    for (KelSizeT i = 0; i < KelHostGetNumAddrs(&host); ++i) {
        const KelSocketAddress *sa = KelHostGetAddr(&host, i);
        EXPECT_TRUE(KelIpAddressIsV4(&sa->ip));
        EXPECT_TRUE(KelIpAddressIsLoopback(&sa->ip)) << Print(sa);
        EXPECT_EQ(KelSocketAddressGetPort(sa), 5060);
        EXPECT_EQ(KelSocketAddressGetScopeId(sa), 0u);
    }
    // Each address is logged as it is taken.
    const std::vector<std::string> info = Lines(KEL_LOG_LEVEL_INFO, "KelHostConstruct: localhost -> ");
    // One line per address. Only the first line's text is compared, which also ties the log to the
    // order of the list.
    ASSERT_EQ(info.size(), KelHostGetNumAddrs(&host));
    EXPECT_EQ(info[0], "KelHostConstruct: localhost -> " + Print(KelHostGetAddr(&host, 0)));

    // The copy is destroyed before the original, and both need their own destruct call.
    KelHost copy;
    ASSERT_NE(KelHostConstructCopy(&copy, &host), nullptr);
    EXPECT_EQ(KelHostGetNumAddrs(&copy), KelHostGetNumAddrs(&host));
    KelHostDestruct(&copy);
    KelHostDestruct(&host);

    // For any family every answer is a loopback address with the port.
    ASSERT_EQ(KelHostConstruct(&host, "localhost", 7, 0, alloc.Get()), &host);
    // With family 0 the answers may be IPv4 or IPv6, so the check for IPv4 from above is left out
    // here.
    for (KelSizeT i = 0; i < KelHostGetNumAddrs(&host); ++i) {
        EXPECT_TRUE(KelIpAddressIsLoopback(&KelHostGetAddr(&host, i)->ip)) << Print(KelHostGetAddr(&host, i));
        EXPECT_EQ(KelSocketAddressGetPort(KelHostGetAddr(&host, i)), 7);
    }
    KelHostDestruct(&host);
}

// Here name and port are passed separately, so the IPv6 address is given without brackets; they
// appear only in the printed form, where the port follows.
TEST_F(KelHostTest, NumericNamesResolveToThemselves) {
    KelHost host;
    ASSERT_EQ(KelHostConstruct(&host, "::1", 443, KEL_IPADDRESSFAMILY_IPV6, alloc.Get()), &host);
    ASSERT_EQ(KelHostGetNumAddrs(&host), 1u);
    EXPECT_EQ(Print(KelHostGetAddr(&host, 0)), "[::1]:443");
    KelHostDestruct(&host);
    ASSERT_EQ(KelHostConstruct(&host, "192.0.2.5", 1, KEL_IPADDRESSFAMILY_IPV4, alloc.Get()), &host);
    ASSERT_EQ(KelHostGetNumAddrs(&host), 1u);
    EXPECT_EQ(Print(KelHostGetAddr(&host, 0)), "192.0.2.5:1");
    KelHostDestruct(&host);
    // A numeric name of the other family has no address in the asked one.
    EXPECT_EQ(KelHostConstruct(&host, "192.0.2.5", 1, KEL_IPADDRESSFAMILY_IPV6, alloc.Get()), nullptr);
}

// The error line names the family and adds its number in parentheses, which keeps an unknown
// family such as 7 recognisable.
TEST_F(KelHostTest, ResolverFailureIsLoggedWithTheFamily) {
    KelHost host;
    EXPECT_EQ(KelHostConstruct(&host, "localhost", 1, 7, alloc.Get()), nullptr);
    const std::vector<std::string> errors = Lines(KEL_LOG_LEVEL_ERROR, "KelHostConstruct failed. (");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find(") name: localhost family: unknown (7)"), std::string::npos) << errors[0];

    EXPECT_EQ(KelHostConstruct(&host, "192.0.2.5", 1, KEL_IPADDRESSFAMILY_IPV6, alloc.Get()), nullptr);
    // The line of the first failure is still in the log, so back() picks the one from this call.
    EXPECT_NE(Lines(KEL_LOG_LEVEL_ERROR, "KelHostConstruct failed. (").back().find("family: IPv6 (30)"),
              std::string::npos);
}

TEST_F(KelHostTest, RequestStatusTextsAndModuleInit) {
    // The position in the table is the numeric value of the status, so a status inserted or moved
    // in the enumeration must be matched here.
    const char *texts[] = {"OK",         "BadResult",   "NoAddrInFamily", "ServerTempFail", "ServerFail",
                           "BadFamily", "NoAddresses", "UnknownHost",    "OtherFailure"};
    for (KelInt i = 0; i < 9; ++i) {
        EXPECT_STREQ(KelHostRequestResultStatusStr(i), texts[i]);
    }
    // One past the last value and one below the first: both ends of the range must be checked
    // before the lookup.
    EXPECT_STREQ(KelHostRequestResultStatusStr(9), "Undefined");
    EXPECT_STREQ(KelHostRequestResultStatusStr(-1), "Undefined");
    ASSERT_TRUE(KelHostInitialize());
    KelHostUninitialize();
}

// ---- asynchronous host service ----

using keltest::WaitFor;

// What one request's callback saw. Written by the callback before calls is
// raised; read by the test after it has seen calls raised.
struct Outcome {
    // Counts the callbacks and also publishes the plain fields below, which have no protection of
    // their own.
    std::atomic<int> calls{0};
    // Starts with a status that no test expects, so a matching one must come from the callback.
    KelHostRequestResultStatus status = KEL_HOST_REQUEST_RESULT_BAD_RESULT;
    std::string threadName;
    std::thread::id threadId;
    // The list as handed to the callback, for comparison with the one the request was created
    // with.
    KelSocketAddressList *results = nullptr;
    bool cancelInside = false;  // the callback cancels its own request
    // Starts as true because the expected answer is false; otherwise a cancel that did not happen
    // would look like a correct one.
    KelBool cancelResult = true;
    std::atomic<bool> *open = nullptr;  // when set, the callback waits until it is true
    // Raised once the callback has started. It and stopReturned must be set whenever open is,
    // because the callback then uses all three.
    std::atomic<int> *entered = nullptr;
    std::atomic<bool> *stopReturned = nullptr;  // must still be false when the callback ends
    bool stopReturnedEarly = false;
};

// The callback shared by the tests, with its Outcome as user data. It notes what it was given,
// then optionally cancels its own request or waits at the gate, and raises calls as its very last
// step. A test that sees calls raised therefore knows that nothing more is written to the Outcome.
void Record(KelHostRequest *request, void *userData, KelHostRequestResultStatus status,
            KelSocketAddressList *results) {
    Outcome *o = static_cast<Outcome *>(userData);
    o->status = status;
    o->threadName = KelThreadGetName(KelThreadSelf());
    o->threadId = std::this_thread::get_id();
    o->results = results;
    if (o->cancelInside) {
        o->cancelResult = KelHostRequestCancel(request);
    }
    if (o->open != nullptr) {
        // Announced before the wait, so that the test knows the pool thread is occupied from here
        // on.
        ++*o->entered;
        WaitFor([o] { return o->open->load(); });
        // Sampled while the callback is still running: if the stop has returned by now, it did not
        // wait for this callback.
        o->stopReturnedEarly = o->stopReturned->load();
    }
    // The release pairs with the acquire in Called and makes the fields written above visible to
    // the reading thread.
    o->calls.fetch_add(1, std::memory_order_release);
}

// Compares with exactly 1, so a request that calls back twice does not count as called.
bool Called(const Outcome &o) { return o.calls.load(std::memory_order_acquire) == 1; }

// Every address is a loopback address with the port.
void ExpectLoopback(const KelSocketAddressList *list, KelUint16 port) {
    // An empty list would otherwise pass, as the loop would have nothing to check. The ASSERT
    // leaves only this helper, not the calling test.
    ASSERT_GE(KelSocketAddressListGetSize(list), 1u);
    for (KelSizeT i = 0; i < KelSocketAddressListGetSize(list); ++i) {
        const KelSocketAddress *sa = KelSocketAddressListGetElemConst(list, i);
        EXPECT_TRUE(KelIpAddressIsLoopback(&sa->ip)) << Print(sa);
        EXPECT_EQ(KelSocketAddressGetPort(sa), port);
    }
}

// Owns a host service: every way out of a test (a failed ASSERT included)
// destroys it, so that no pool thread outlives the test.
struct OwnedService {
    KelHostService service;
    // True from a successful construct until the destruct. It is atomic because a test may destroy
    // the service from another thread.
    std::atomic<bool> live{false};
    OwnedService() = default;
    // A copy would carry its own live flag and destroy the same service again.
    OwnedService(const OwnedService &) = delete;
    OwnedService &operator=(const OwnedService &) = delete;
    ~OwnedService() { Destroy(); }
    void Destroy() {
        // The exchange hands the destruct to one caller, so an explicit Destroy followed by the
        // destructor destroys the service once.
        if (live.exchange(false)) {
            KelHostServiceDestruct(&service);
        }
    }
};

// The host module with its default service, uninitialised on every way out.
struct HostModule {
    bool on = false;
    HostModule() = default;
    HostModule(const HostModule &) = delete;
    HostModule &operator=(const HostModule &) = delete;
    ~HostModule() { Uninitialize(); }
    // Remembers the result, so a failed initialisation is not followed by an uninitialise.
    bool Initialize() { return on = KelHostInitialize(); }
    void Uninitialize() {
        if (on) {
            // Cleared first, which makes a second call, such as the one from the destructor, do
            // nothing.
            on = false;
            KelHostUninitialize();
        }
    }
};

// Fixture for the asynchronous requests. It sets up the OS layer and the transport log itself and
// captures the log, in which the tests look for the service's messages.
class KelHostServiceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(KelOsInitialize());
        ASSERT_TRUE(KelTransportLogInit());
        log = std::make_unique<keltest::LogCapture>("all@KelTransport");
    }
    void TearDown() override {
        // The capture is dropped while the OS layer is still initialised, the reverse of the order
        // in SetUp.
        log.reset();
        KelOsUninitialize();
    }

    // Sets live between construct and start, so that a service whose start fails is still
    // destroyed.
    void Start(OwnedService *owned, KelUint32 threads) {
        ASSERT_EQ(KelHostServiceConstruct(&owned->service, threads, alloc.Get()), &owned->service);
        owned->live = true;
        ASSERT_TRUE(KelHostServiceStart(&owned->service));
    }
    // A list holding one address that a failed request must leave in place.
    void MakeList(KelSocketAddressList *list, KelAllocator *allocator) {
        // The allocator is a parameter so that a test can let allocations for the list fail
        // independently of those of the service.
        KelSocketAddressListConstructDefault(list, allocator);
        KelSocketAddress sa;
        ASSERT_NE(KelSocketAddressConstructCStr(&sa, "192.0.2.9:1"), nullptr);
        ASSERT_TRUE(KelSocketAddressListInsert(list, &sa));
    }
    // Requires both the size and the address, so a list that was cleared, extended or replaced is
    // noticed.
    static bool Untouched(const KelSocketAddressList *list) {
        return KelSocketAddressListGetSize(list) == 1 &&
               Print(KelSocketAddressListGetElemConst(list, 0)) == "192.0.2.9:1";
    }
    // Whether a stop waits for the service's requests to leave.
    static bool StopWaits(KelHostService *service) {
        // The flag belongs to the service and is written by the stopping thread, so it is read
        // under the service's mutex.
        KelMutexLock(&service->mutex);
        const bool waits = service->stopWaiting;
        KelMutexUnlock(&service->mutex);
        return waits;
    }

    KelTestAllocator alloc;  // first: outlives everything built from it
    std::unique_ptr<keltest::LogCapture> log;
};

// A literal is settled when the request is created: the list is filled at that point, and
// initiating merely delivers the callback, before the call returns and on the same thread.
TEST_F(KelHostServiceTest, LiteralRequestCompletesAtOnceOnTheCallersThread) {
    OwnedService owned;  // never started: a literal needs no pool
    KelHostService &service = owned.service;
    ASSERT_EQ(KelHostServiceConstruct(&service, 2, alloc.Get()), &service);
    owned.live = true;
    struct Case {
        const char *text;
        const char *address;
    };
    for (const Case &c : {Case{"10.0.0.1:5060", "10.0.0.1:5060"}, Case{"[::1]:0x50", "[::1]:80"}}) {
        KelSocketAddressList results;
        KelSocketAddressListConstructDefault(&results, alloc.Get());
        Outcome first, second;
        KelHostRequest *request = KelHostRequestCreate(c.text, &service, Record, &first, &results);
        ASSERT_NE(request, nullptr) << c.text;
        ASSERT_EQ(KelSocketAddressListGetSize(&results), 1u);  // before any initiation
        EXPECT_EQ(Print(KelSocketAddressListGetElemConst(&results, 0)), c.address);
        EXPECT_EQ(log->Count(std::string("Host request completed immediately for ") + c.text), 1u);

        // User data may be exchanged until the request is initiated; the callback must then report
        // to second, leaving first at 0 calls.
        EXPECT_TRUE(KelHostRequestSetUserData(request, &second));
        EXPECT_TRUE(KelHostRequestInitiate(request));
        EXPECT_EQ(first.calls.load(), 0);
        ASSERT_TRUE(Called(second));  // before Initiate returned, on this thread
        EXPECT_EQ(second.threadId, std::this_thread::get_id());
        EXPECT_EQ(second.status, KEL_HOST_REQUEST_RESULT_OK);
        EXPECT_EQ(second.results, &results);

        // After completion the request is spent: new user data, another initiation and a cancel
        // are all refused.
        EXPECT_FALSE(KelHostRequestSetUserData(request, &first));
        EXPECT_FALSE(KelHostRequestInitiate(request));
        EXPECT_FALSE(KelHostRequestCancel(request));  // it has completed
        KelHostRequestRelease(request);
        KelSocketAddressListDestruct(&results);
    }

    KelSocketAddressList results;
    KelSocketAddressListConstructDefault(&results, alloc.Get());
    // Text, service and result list are required. The user data is null in these calls as well,
    // but no callback runs that would use it.
    EXPECT_EQ(KelHostRequestCreate(nullptr, &service, Record, nullptr, &results), nullptr);
    EXPECT_EQ(KelHostRequestCreate("1.2.3.4:5", nullptr, Record, nullptr, &results), nullptr);
    EXPECT_EQ(KelHostRequestCreate("1.2.3.4:5", &service, Record, nullptr, nullptr), nullptr);
    KelSocketAddressListDestruct(&results);

    // Destroying a service that was not started must not go through a stop that logs.
    owned.Destroy();
    EXPECT_TRUE(log->Find("HostServiceStop").empty());  // nothing to stop
}

TEST_F(KelHostServiceTest, ResolvedRequestsCompleteOnPoolThreads) {
    OwnedService owned;
    KelHostService &service = owned.service;
    Start(&owned, 2);

    // A name goes through the resolver; the list is replaced by what it found.
    KelSocketAddressList results;
    MakeList(&results, alloc.Get());
    Outcome found;
    KelHostRequest *request = KelHostRequestCreate("localhost:5060", &service, Record, &found, &results);
    ASSERT_NE(request, nullptr);
    // Creating a request for a name does not resolve it, so the list is still as it was.
    EXPECT_TRUE(Untouched(&results));
    EXPECT_TRUE(KelHostRequestInitiate(request));
    // Holds whether the request is still pending or has completed in the meantime, so there is no
    // race with the pool thread.
    EXPECT_FALSE(KelHostRequestSetUserData(request, nullptr));
    EXPECT_FALSE(KelHostRequestInitiate(request));
    ASSERT_TRUE(WaitFor([&] { return Called(found); }));
    EXPECT_EQ(found.status, KEL_HOST_REQUEST_RESULT_OK);
    // rfind with position 0 tests for a prefix; the rest of the name differs between the pool's
    // threads.
    EXPECT_EQ(found.threadName.rfind("HostServiceThreadPool-", 0), 0u) << found.threadName;
    ExpectLoopback(&results, 5060);
    KelHostRequestRelease(request);

    // The empty name is refused by the resolver without asking a name server.
    KelSocketAddressList failed;
    MakeList(&failed, alloc.Get());
    Outcome unknown;
    unknown.cancelInside = true;  // a callback cancelling its own request neither waits nor undoes it
    // The text splits into an empty name and port 80.
    request = KelHostRequestCreate(":80", &service, Record, &unknown, &failed);
    ASSERT_TRUE(KelHostRequestInitiate(request));
    ASSERT_TRUE(WaitFor([&] { return Called(unknown); }));
    EXPECT_EQ(unknown.status, KEL_HOST_REQUEST_RESULT_UNKNOWN_HOST);
    EXPECT_FALSE(unknown.cancelResult);
    // A failed request leaves the caller's list alone, so the same list can serve the next
    // request.
    EXPECT_TRUE(Untouched(&failed));
    EXPECT_EQ(log->Count("HostRequest for :80 failed - KelHostConstruct failed"), 1u);
    KelHostRequestRelease(request);

    // A request cancelled before it is initiated never starts.
    Outcome never;
    request = KelHostRequestCreate("localhost:1", &service, Record, &never, &failed);
    // Cancelling succeeds because the callback has not run, and it is final: the initiation that
    // follows is refused.
    EXPECT_TRUE(KelHostRequestCancel(request));
    EXPECT_FALSE(KelHostRequestInitiate(request));
    KelHostRequestRelease(request);

    // Destroyed before the checks, so that no pool thread is left that could still call back or
    // change the list.
    owned.Destroy();
    EXPECT_EQ(never.calls.load(), 0);
    EXPECT_TRUE(Untouched(&failed));
    KelSocketAddressListDestruct(&failed);
    KelSocketAddressListDestruct(&results);
}

TEST_F(KelHostServiceTest, ManyConcurrentRequestsEachCompleteOnce) {
    constexpr KelUint32 kThreads = 4;
    constexpr int kInitiators = 4;
    constexpr int kPerInitiator = 50;
    constexpr int kRequests = kInitiators * kPerInitiator;
    OwnedService owned;
    KelHostService &service = owned.service;
    Start(&owned, kThreads);

    // Sized once and not resized afterwards: the requests hold pointers to the elements, and an
    // Outcome with its atomics cannot be moved.
    std::vector<Outcome> outcomes(kRequests);
    std::vector<KelSocketAddressList> lists(kRequests);
    for (KelSocketAddressList &list : lists) {
        KelSocketAddressListConstructDefault(&list, alloc.Get());
    }
    std::atomic<int> initiated{0};
    keltest::Threads initiators;
    for (int t = 0; t < kInitiators; ++t) {
        initiators.Start([&, t] {
            for (int k = 0; k < kPerInitiator; ++k) {
                // Gives every request its own slot, so the initiating threads need no lock: t = 2
                // and k = 7 yield 2 * 50 + 7 = 107 and port 1107. A result delivered to the wrong
                // list shows up as a wrong port.
                const int i = t * kPerInitiator + k;
                const std::string text = "localhost:" + std::to_string(1000 + i);
                KelHostRequest *request = KelHostRequestCreate(text.c_str(), &service, Record, &outcomes[i], &lists[i]);
                if (request != nullptr && KelHostRequestInitiate(request)) {
                    ++initiated;
                }
                if (request != nullptr) {
                    KelHostRequestRelease(request);  // the pending job keeps it alive
                }
            }
        });
    }
    initiators.Join();
    ASSERT_EQ(initiated.load(), kRequests);
    ASSERT_TRUE(WaitFor([&] {
        return std::all_of(outcomes.begin(), outcomes.end(), [](const Outcome &o) { return Called(o); });
    }));
    std::set<std::string> threads;
    for (int i = 0; i < kRequests; ++i) {
        EXPECT_EQ(outcomes[i].status, KEL_HOST_REQUEST_RESULT_OK) << i;
        ExpectLoopback(&lists[i], static_cast<KelUint16>(1000 + i));
        threads.insert(outcomes[i].threadName);
    }
    // More names than pool threads would mean that callbacks ran elsewhere. Fewer are fine, since
    // one thread may serve many requests.
    EXPECT_LE(threads.size(), kThreads);
    for (const std::string &name : threads) {
        EXPECT_EQ(name.rfind("HostServiceThreadPool-", 0), 0u) << name;
    }
    // The calls are counted again after the destruction, when no pool thread can add a late second
    // one.
    owned.Destroy();
    for (int i = 0; i < kRequests; ++i) {
        EXPECT_EQ(outcomes[i].calls.load(), 1) << i;
        KelSocketAddressListDestruct(&lists[i]);
    }
}

// One pool thread is held in a callback while two more requests wait behind
// it; then the service is stopped or destroyed from another thread.
TEST_F(KelHostServiceTest, StopAndDestroyCancelPendingRequestsAndWaitForRunningCallbacks) {
    // Both ways of ending the service must give the same guarantees, so the same scene is played
    // for each.
    for (const bool destroy : {false, true}) {
        SCOPED_TRACE(destroy ? "destroy" : "stop");
        // The capture lives as long as the fixture, so lines from the first round would otherwise
        // be counted in the second.
        log->Clear();
        OwnedService owned;
        KelHostService &service = owned.service;
        // A single thread, so one held callback is enough to keep the other requests waiting.
        Start(&owned, 1);

        std::atomic<bool> open{false};
        std::atomic<int> entered{0};
        std::atomic<bool> enderReturned{false};
        Outcome held, cancelled, pending;
        held.open = &open;
        held.entered = &entered;
        held.stopReturned = &enderReturned;
        std::vector<KelSocketAddressList> lists(3);
        for (KelSocketAddressList &list : lists) {
            MakeList(&list, alloc.Get());
        }
        KelHostRequest *a = KelHostRequestCreate("localhost:1", &service, Record, &held, &lists[0]);
        KelHostRequest *b = KelHostRequestCreate("localhost:2", &service, Record, &cancelled, &lists[1]);
        KelHostRequest *c = KelHostRequestCreate("localhost:3", &service, Record, &pending, &lists[2]);
        ASSERT_TRUE(KelHostRequestInitiate(a));
        // The pool thread must be inside the first callback before the others are initiated;
        // otherwise one of them could run instead of waiting.
        ASSERT_TRUE(WaitFor([&] { return entered.load() == 1; }));
        ASSERT_TRUE(KelHostRequestInitiate(b));
        ASSERT_TRUE(KelHostRequestInitiate(c));
        // The request is queued but has not run, so it can still be cancelled. Cancelling it again
        // gives the same answer.
        EXPECT_TRUE(KelHostRequestCancel(b));
        EXPECT_TRUE(KelHostRequestCancel(b));  // still cancelled

        // A cancel from another thread waits for the running callback, and so
        // does the stop.
        std::atomic<bool> cancelReturned{false};
        KelBool cancelResult = true;
        keltest::Threads threads([&] { open = true; });  // lets the held callback end
        // This request's callback is running, so the cancel has to wait for it and then report
        // false.
        threads.Start([&] {
            cancelResult = KelHostRequestCancel(a);
            cancelReturned = true;
        });
        threads.Start([&] {
            if (destroy) {
                owned.Destroy();
            } else {
                KelHostServiceStop(&service);
            }
            enderReturned = true;
        });
        // Both waits must have begun before the checks below. Otherwise the two flags could be
        // false merely because the threads had not got that far.
        ASSERT_TRUE(WaitFor([&] { return KelConditionGetNumWaiting(&service.callbackReturned) == 1; }));
        ASSERT_TRUE(WaitFor([&] { return StopWaits(&service); }));
        EXPECT_FALSE(cancelReturned.load());
        EXPECT_FALSE(enderReturned.load());
        // Lets the held callback finish, after which the cancel and the stop can both return.
        open = true;
        threads.Join();

        // The held request completes normally with its result, while the two behind it get no
        // callback and their lists keep the old address.
        EXPECT_FALSE(cancelResult);  // it had run
        ASSERT_TRUE(Called(held));
        EXPECT_FALSE(held.stopReturnedEarly);
        EXPECT_EQ(held.status, KEL_HOST_REQUEST_RESULT_OK);
        ExpectLoopback(&lists[0], 1);
        EXPECT_EQ(cancelled.calls.load(), 0);
        EXPECT_EQ(pending.calls.load(), 0);
        EXPECT_TRUE(Untouched(&lists[1]));
        EXPECT_TRUE(Untouched(&lists[2]));

        // These checks use the service again, which is possible after a stop but not after its
        // destruction.
        if (!destroy) {
            EXPECT_TRUE(KelHostRequestCancel(c));  // the stop cancelled it
            EXPECT_EQ(KelThreadPoolGetNumThreads(&service.pool), 0u);
            Outcome late;
            KelHostRequest *d = KelHostRequestCreate("localhost:4", &service, Record, &late, &lists[1]);
            // The refusal leaves the request usable: the same one is initiated successfully after
            // the restart below.
            EXPECT_FALSE(KelHostRequestInitiate(d));  // not running
            // A second stop does nothing but log a line.
            KelHostServiceStop(&service);
            EXPECT_EQ(log->Count("HostServiceStop - host service already stopped"), 1u);
            // Started again, it serves the request that could not start before.
            ASSERT_TRUE(KelHostServiceStart(&service));
            ASSERT_TRUE(KelHostRequestInitiate(d));
            ASSERT_TRUE(WaitFor([&] { return Called(late); }));
            ExpectLoopback(&lists[1], 4);
            KelHostRequestRelease(d);
            owned.Destroy();
        }
        // After destruction the requests may still be released.
        KelHostRequestRelease(a);
        // The lists are destroyed after the requests, which were created with pointers to them.
        KelHostRequestRelease(b);
        KelHostRequestRelease(c);
        for (KelSocketAddressList &list : lists) {
            KelSocketAddressListDestruct(&list);
        }
    }
}

TEST_F(KelHostServiceTest, FailuresUnwindWithoutLeaks) {
    OwnedService owned;
    KelHostService &service = owned.service;
    // The run that succeeds keeps its service instead of destroying it, because the rest of the
    // test works with it; live is set right afterwards.
    size_t failures = keltest::FailEachAllocation(
        &alloc, [&](size_t) { return KelHostServiceConstruct(&service, 3, alloc.Get()) != nullptr; });
    owned.live = true;
    EXPECT_GE(failures, 2u);
    // A start that cannot start every thread leaves the service stopped
    // (a thread that cannot get its name still starts, unnamed).
    failures = 0;
    // A loop of its own is needed because a start can succeed although an allocation failed,
    // namely the one for a thread's name. Success alone therefore does not show that all
    // allocations have been tried.
    for (size_t n = 1;; ++n) {
        const size_t callsBefore = alloc.AllocationCalls();  // no other thread runs here
        alloc.FailNth(n);
        const KelBool started = KelHostServiceStart(&service);
        alloc.FailNone();
        // Fewer than n allocations in a successful start mean that the nth was not reached. If a
        // start made 9, n = 9 would still hit the last one, and n = 10 would end the loop because
        // 9 < 10. The service is left running for what follows.
        if (started && alloc.AllocationCalls() - callsBefore < n) {
            break;  // past the last allocation of a start
        }
        // The start got by without this allocation, so the service is stopped to let the next
        // round begin from the same state.
        if (started) {
            KelHostServiceStop(&service);
            continue;
        }
        // Threads started before the failure must be gone again.
        EXPECT_EQ(KelThreadPoolGetNumThreads(&service.pool), 0u);
        ++failures;
    }
    EXPECT_GE(failures, 6u);  // two records for each of the three threads

    // Kept apart from alloc, so that a failure can be aimed at the result list without hitting the
    // service or the pool.
    KelTestAllocator listAlloc;  // only the request's thread touches it while it runs
    KelSocketAddressList results;
    MakeList(&results, listAlloc.Get());
    for (const char *text : {"localhost:7", "10.0.0.1:7"}) {
        KelSocketAddressList scratch;
        KelSocketAddressListConstructDefault(&scratch, alloc.Get());
        failures = keltest::FailEachAllocation(&alloc, [&](size_t) {
            // The request is released without being initiated, so the null user data is not
            // reached by the callback.
            KelHostRequest *request = KelHostRequestCreate(text, &service, Record, nullptr, &scratch);
            if (request == nullptr) {
                return false;
            }
            KelHostRequestRelease(request);
            return true;
        }, {.checkLeaks = false});  // earlier requests finish on the pool's threads meanwhile
        EXPECT_GE(failures, 3u) << text;
        KelSocketAddressListDestruct(&scratch);
    }
    // The literal's address cannot be put into the caller's list.
    listAlloc.FailNth(1);
    // The literal is stored during creation, so a list that cannot take it makes the creation
    // itself fail.
    EXPECT_EQ(KelHostRequestCreate("10.0.0.1:7", &service, Record, nullptr, &results), nullptr);
    listAlloc.FailNone();
    EXPECT_TRUE(Untouched(&results));

    // The service's list entry, then the pool job, cannot be made: the
    // request stays ready to be initiated again.
    Outcome outcome;
    KelHostRequest *request = KelHostRequestCreate("localhost:9", &service, Record, &outcome, &results);
    ASSERT_NE(request, nullptr);
    // Both failures are tried on the same request. Its initiation further down succeeds, which
    // shows that a failed one restores the earlier state.
    for (size_t n : {1u, 2u}) {
        alloc.FailNth(n);
        EXPECT_FALSE(KelHostRequestInitiate(request)) << n;
        alloc.FailNone();
    }
    // When the job cannot be made, the list entry made just before it has to be removed again.
    EXPECT_TRUE(KelListEmpty(&service.requests));
    // The results cannot be copied into the caller's list.
    listAlloc.FailNth(1);
    // The initiation succeeds because the failure is armed on the list's allocator, which is used
    // when the pool thread copies the results.
    ASSERT_TRUE(KelHostRequestInitiate(request));
    // The pool thread may use listAlloc until the callback has run, so the failure is switched off
    // after this wait.
    ASSERT_TRUE(WaitFor([&] { return Called(outcome); }));
    listAlloc.FailNone();
    EXPECT_EQ(outcome.status, KEL_HOST_REQUEST_RESULT_OTHER_FAILURE);
    EXPECT_TRUE(Untouched(&results));
    EXPECT_EQ(log->Count("HostRequest for localhost:9 failed - could not copy KelHostConstruct results"), 1u);
    KelHostRequestRelease(request);

    owned.Destroy();
    KelSocketAddressListDestruct(&results);
}

// The default service is made when first asked for, is the same for later callers, and belongs to
// the module, which ends it.
TEST_F(KelHostServiceTest, DefaultServiceLivesFromFirstUseToUninitialize) {
    HostModule module;
    ASSERT_TRUE(module.Initialize());
    KelHostService *service = KelHostServiceGetDefault();
    ASSERT_NE(service, nullptr);
    // A second request for the default service must not create another one.
    EXPECT_EQ(KelHostServiceGetDefault(), service);
    EXPECT_EQ(KelThreadPoolGetNumThreads(&service->pool), 10u);

    KelSocketAddressList results;
    KelSocketAddressListConstructDefault(&results, alloc.Get());
    Outcome outcome;
    KelHostRequest *request = KelHostRequestCreate("localhost:53", service, Record, &outcome, &results);
    ASSERT_TRUE(KelHostRequestInitiate(request));
    ASSERT_TRUE(WaitFor([&] { return Called(outcome); }));
    EXPECT_EQ(outcome.status, KEL_HOST_REQUEST_RESULT_OK);
    ExpectLoopback(&results, 53);
    KelHostRequestRelease(request);

    module.Uninitialize();  // stops and frees the default service
    // Uninitialising ends the running default service without a logged stop message.
    EXPECT_TRUE(log->Find("HostServiceStop").empty());
    // A later start makes a new one on first use.
    ASSERT_TRUE(module.Initialize());
    // The result is not compared with the earlier pointer, because freed memory may be handed out
    // again at the same address.
    ASSERT_NE(KelHostServiceGetDefault(), nullptr);
    module.Uninitialize();
    KelSocketAddressListDestruct(&results);
}

}  // namespace
