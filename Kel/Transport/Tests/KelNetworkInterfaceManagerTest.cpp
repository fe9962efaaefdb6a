#include "Kel/Transport/KelNetworkInterfaceManager.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sched.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Kel/Testing/KelTestTimerSupport.h"
#include "Kel/Transport/KelTransportLog.h"

namespace {

using keltest::WaitFor;

// ---- list comparisons, on hand-made lists ----

struct Lists {
    KelAllocator *allocator;
    KelVector_KelNetworkInterface a, b;
    explicit Lists(KelAllocator *alloc) : allocator(alloc) {
        KelVectorConstructDefault(&a, alloc);
        KelVectorConstructDefault(&b, alloc);
    }
    ~Lists() {
        KelVectorDestruct(&a);
        KelVectorDestruct(&b);
    }
    // Appends an entry: address text "" for an entry that is not up.
    void Add(KelVector_KelNetworkInterface *v, const char *name, const char *address, KelUint8 mac = 1,
             KelNetworkInterfaceType type = KEL_NETWORKINTERFACE_TYPE_ETHERNET) {
        KelString s;
        KelStringConstructCStr(&s, name, allocator);
        KelNetworkInterface ni;
        const KelUint8 physical[6] = {2, 0, 0, 0, 0, mac};
        if (*address) {
            KelSocketAddress sa;
            ASSERT_TRUE(KelSocketAddressConstructCStr(&sa, address));
            ASSERT_TRUE(KelNetworkInterfaceConstructFromSocketAddress(&ni, &s, true, type, &sa, physical, 6));
        } else {
            ASSERT_TRUE(KelNetworkInterfaceConstructNotUp(&ni, &s, type, physical, 6));
        }
        ASSERT_TRUE(KelVectorPushBack(v, &ni));
        KelNetworkInterfaceDestruct(&ni);
        KelStringDestruct(&s);
    }
};

TEST(KelNetworkInterfaceManagerCompare, WhatEachComparisonIgnores) {
    keltest::OsModules modules;
    KelTestAllocator alloc;
    {
        Lists l(alloc.Get());
        // Common part: loopback, one IPv4 and one link-local address.
        for (auto *v : {&l.a, &l.b}) {
            l.Add(v, "lo", "127.0.0.1:0", 0, KEL_NETWORKINTERFACE_TYPE_LOOPBACK);
            l.Add(v, "eth0", "192.0.2.1:0");
            l.Add(v, "eth0", "[fe80::1]:0");
        }
        EXPECT_TRUE(KelVectorEqual(&l.a, &l.b));
        // Only an interface without addresses appears: trivial and outside link-local.
        l.Add(&l.b, "eth1", "");
        EXPECT_FALSE(KelVectorEqual(&l.a, &l.b));
        EXPECT_TRUE(KelNetworkInterfaceVectorEqualNonTrivial(&l.a, &l.b));
        EXPECT_FALSE(KelNetworkInterfaceVectorEqualNonLinkLocal(&l.a, &l.b));
        EXPECT_TRUE(KelNetworkInterfaceVectorEqualNonTrivialNonLinkLocal(&l.a, &l.b));
        // Only a link-local address appears: non-trivial, but not outside link-local.
        l.Add(&l.a, "eth1", "");
        l.Add(&l.b, "eth0", "[fe80::2]:0");
        EXPECT_FALSE(KelNetworkInterfaceVectorEqualNonTrivial(&l.a, &l.b));
        EXPECT_TRUE(KelNetworkInterfaceVectorEqualNonLinkLocal(&l.a, &l.b));
        EXPECT_TRUE(KelNetworkInterfaceVectorEqualNonTrivialNonLinkLocal(&l.a, &l.b));
        // A changed hardware address only counts for the plain comparisons.
        l.Add(&l.a, "eth0", "[fe80::2]:0");
        l.Add(&l.a, "eth2", "198.51.100.1:0", 7);
        l.Add(&l.b, "eth2", "198.51.100.1:0", 8);
        EXPECT_FALSE(KelVectorEqual(&l.a, &l.b));
        EXPECT_TRUE(KelNetworkInterfaceVectorEqualNonTrivial(&l.a, &l.b));
        EXPECT_FALSE(KelNetworkInterfaceVectorEqualNonLinkLocal(&l.a, &l.b));
        // A different address everywhere.
        l.Add(&l.b, "eth3", "198.51.100.2:0");
        EXPECT_FALSE(KelNetworkInterfaceVectorEqualNonTrivial(&l.a, &l.b));
        EXPECT_FALSE(KelNetworkInterfaceVectorEqualNonTrivialNonLinkLocal(&l.a, &l.b));
    }
    EXPECT_EQ(0u, alloc.BlocksLive());
}

// ---- the watcher, in a network namespace of the test's own ----

// Runs body on a thread that moved into a new network namespace; threads it
// starts (the watcher) and commands it runs share that namespace.
bool RunInNewNetworkNamespace(const std::function<void()> &body, std::string *why) {
    bool entered = false;
    keltest::Threads t;
    t.Start([&] {
        if (unshare(CLONE_NEWNET) != 0) {
            *why = std::string("unshare(CLONE_NEWNET) failed: ") + std::strerror(errno);
            return;
        }
        if (std::system("ip link add kelveth0 type veth peer name kelveth1 2>/dev/null") != 0) {
            *why = "cannot create a veth pair in the namespace (ip link add ... type veth)";
            return;
        }
        entered = true;
        body();
    });
    t.Join();
    return entered;
}

void Ip(const std::string &args) { ASSERT_EQ(0, std::system(("ip " + args).c_str())) << args; }

// Threads of this process whose system name is the watcher's (cut to 15).
int WatcherThreads() {
    int n = 0;
    DIR *d = opendir("/proc/self/task");
    while (dirent *e = d ? readdir(d) : nullptr) {
        std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
        std::string name;
        std::getline(comm, name);
        n += name == "Network Interfa";
    }
    if (d) {
        closedir(d);
    }
    return n;
}

// Owns its manager: every way out of a test (a failed ASSERT included)
// destroys it, so no watcher thread outlives the test.
struct Watch {
    KelNetworkInterfaceManager manager;
    std::atomic<bool> live{false};
    std::atomic<int> calls{0};
    std::mutex mutex;
    std::vector<std::string> addresses;  // of the last callback's up entries
    std::function<void(Watch *)> onCall;

    static void Callback(KelNetworkInterfaceManager *, const KelVector_KelNetworkInterface *list, void *user) {
        auto *self = static_cast<Watch *>(user);
        {
            std::lock_guard<std::mutex> lock(self->mutex);
            self->addresses.clear();
            for (KelSizeT i = 0; i < KelVectorSize(list); ++i) {
                const KelNetworkInterface *ni = KelVectorAtConst(list, i);
                if (KelNetworkInterfaceIsUp(ni)) {
                    char text[64];
                    KelIpAddressAsStr(KelSocketAddressGetIpAddressConst(KelNetworkInterfaceGetAddress(ni)), text,
                                      sizeof text);
                    self->addresses.push_back(text);
                }
            }
        }
        if (self->onCall) {
            self->onCall(self);
        }
        ++self->calls;
    }
    Watch() = default;
    Watch(const Watch &) = delete;
    Watch &operator=(const Watch &) = delete;
    ~Watch() { Destruct(); }
    bool Construct(KelAllocator *allocator) {
        live = KelNetworkInterfaceManagerConstruct(&manager, allocator) != nullptr;
        return live;
    }
    void Destruct() {
        if (live.exchange(false)) {
            KelNetworkInterfaceManagerDestruct(&manager);
        }
    }
    bool Has(const std::string &address) {
        std::lock_guard<std::mutex> lock(mutex);
        for (const std::string &a : addresses) {
            if (a == address) {
                return true;
            }
        }
        return false;
    }
};

class KelNetworkInterfaceManagerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(KelTransportLogInit());
        ASSERT_TRUE(KelNetworkInterfaceManagerInitialize());
    }
    void TearDown() override {
        KelNetworkInterfaceManagerUninitialize();  // the process-wide weak pointer lets go of its block
        EXPECT_EQ(0u, alloc.BlocksLive());
    }

    keltest::OsModules modules;
    KelTestAllocator alloc;
};

TEST_F(KelNetworkInterfaceManagerTest, ReportsChangesByTheirKind) {
    std::string why;
    const bool ran = RunInNewNetworkNamespace(
        [&] {
            Ip("link set lo up");
            Ip("link set kelveth0 addrgenmode none");
            // Defaults (suppress trivial, delay link-local) and everything.
            Watch dflt, every;
            ASSERT_TRUE(dflt.Construct(alloc.Get()));
            ASSERT_TRUE(every.Construct(alloc.Get()));
            EXPECT_TRUE(KelNetworkInterfaceManagerGetSuppressTrivialChanges(&dflt.manager));
            EXPECT_TRUE(KelNetworkInterfaceManagerGetDelayLinkLocalAddresses(&dflt.manager));
            KelNetworkInterfaceManagerSetSuppressTrivialChanges(&every.manager, false);
            KelNetworkInterfaceManagerSetDelayLinkLocalAddresses(&every.manager, false);
            EXPECT_FALSE(KelNetworkInterfaceManagerRescan(&dflt.manager));  // not started

            // Start calls back once promptly, changed or not.
            ASSERT_TRUE(KelNetworkInterfaceManagerStart(&dflt.manager, Watch::Callback, &dflt));
            ASSERT_TRUE(KelNetworkInterfaceManagerStart(&every.manager, Watch::Callback, &every));
            ASSERT_TRUE(WaitFor([&] { return dflt.calls == 1 && every.calls == 1; }));
            EXPECT_TRUE(dflt.Has("127.0.0.1"));
            EXPECT_EQ(1, WatcherThreads());  // one thread for both

            // An IPv4 address, with a tentative IPv6 address beside it.
            Ip("-6 addr add 2001:db8::1/64 dev kelveth0");  // link down: stays tentative
            Ip("addr add 192.0.2.1/24 dev kelveth0");
            ASSERT_TRUE(KelNetworkInterfaceManagerRescan(&dflt.manager));
            ASSERT_TRUE(WaitFor([&] { return dflt.calls == 2 && every.calls == 2; }));
            EXPECT_TRUE(dflt.Has("192.0.2.1"));
            EXPECT_FALSE(dflt.Has("2001:db8::1"));
            KelVector_KelNetworkInterface copy;
            KelVectorConstructDefault(&copy, alloc.Get());
            ASSERT_TRUE(KelNetworkInterfaceManagerGetNetworkInterfaces(&dflt.manager, &copy));
            EXPECT_GE(KelVectorSize(&copy), 3u);  // lo, kelveth0 up, kelveth1 not up
            KelVectorDestruct(&copy);

            // A link-local address alone: reported at once to every, one
            // cycle later to the defaults.
            Ip("-6 addr add fe80::1/64 dev kelveth0 nodad");
            KelNetworkInterfaceManagerRescan(&dflt.manager);
            ASSERT_TRUE(WaitFor([&] { return every.calls == 3; }));
            EXPECT_EQ(2, dflt.calls);
            EXPECT_TRUE(every.Has("fe80::1"));
            KelNetworkInterfaceManagerRescan(&dflt.manager);
            ASSERT_TRUE(WaitFor([&] { return dflt.calls == 3; }));
            EXPECT_TRUE(dflt.Has("fe80::1"));

            // An interface without addresses: trivial, only every hears of it.
            Ip("link add kelveth2 type veth peer name kelveth3");
            KelNetworkInterfaceManagerRescan(&dflt.manager);
            ASSERT_TRUE(WaitFor([&] { return every.calls == 4; }));
            EXPECT_EQ(3, dflt.calls);

            // Stopping one keeps the thread; stopping both ends it; a new
            // start starts a new one.
            KelNetworkInterfaceManagerStop(&every.manager);
            EXPECT_EQ(1, WatcherThreads());
            KelNetworkInterfaceManagerStop(&dflt.manager);
            EXPECT_EQ(0, WatcherThreads());
            EXPECT_FALSE(KelNetworkInterfaceManagerRescan(&dflt.manager));
            ASSERT_TRUE(KelNetworkInterfaceManagerStart(&dflt.manager, Watch::Callback, &dflt));
            ASSERT_TRUE(WaitFor([&] { return dflt.calls == 4; }));
            EXPECT_EQ(1, WatcherThreads());
            every.Destruct();
            dflt.Destruct();
            EXPECT_EQ(0, WatcherThreads());
        },
        &why);
    if (!ran) {
        GTEST_SKIP() << "network namespaces are not available here: " << why;
    }
}

TEST_F(KelNetworkInterfaceManagerTest, PeriodicCycleOnTheTestClock) {
    std::string why;
    const bool ran = RunInNewNetworkNamespace(
        [&] {
            keltest::ClockPump clock(KelTimeSecs(1000));  // not pumped: moved by hand below
            Watch w;
            ASSERT_TRUE(w.Construct(alloc.Get()));
            ASSERT_TRUE(KelNetworkInterfaceManagerStart(&w.manager, Watch::Callback, &w));
            ASSERT_TRUE(WaitFor([&] { return w.calls == 1; }));
            Ip("addr add 192.0.2.7/24 dev kelveth1");
            // Nothing happens until the one-second period has passed.
            KelTimeAdvanceTestClock_(KelTimeMsecs(999));
            KelTimeAdvanceTestClock_(KelTimeMsecs(1));
            ASSERT_TRUE(WaitFor([&] { return w.calls == 2; }));
            EXPECT_TRUE(w.Has("192.0.2.7"));
            w.Destruct();
        },
        &why);
    if (!ran) {
        GTEST_SKIP() << "network namespaces are not available here: " << why;
    }
}

TEST_F(KelNetworkInterfaceManagerTest, DestroyedFromItsOwnCallbackTheRecordLingers) {
    // The first cycle's callback runs whatever the namespace; no interfaces
    // need to change, so the host's own namespace serves.
    Watch w;
    ASSERT_TRUE(w.Construct(alloc.Get()));
    w.onCall = [](Watch *self) { self->Destruct(); };
    ASSERT_TRUE(KelNetworkInterfaceManagerStart(&w.manager, Watch::Callback, &w));
    ASSERT_TRUE(WaitFor([&] { return w.calls == 1; }));
    EXPECT_TRUE(KelNetworkInterfaceManagerHasLingeringRecord_());
    EXPECT_EQ(1, WatcherThreads());

    // The next Start or Stop of any manager from another thread releases it.
    Watch other;
    ASSERT_TRUE(other.Construct(alloc.Get()));  // shares the record
    EXPECT_TRUE(KelNetworkInterfaceManagerHasLingeringRecord_());
    KelNetworkInterfaceManagerStop(&other.manager);  // not started: only the release
    EXPECT_FALSE(KelNetworkInterfaceManagerHasLingeringRecord_());
    EXPECT_EQ(1, WatcherThreads());
    other.Destruct();  // the last share stops the thread
    EXPECT_EQ(0, WatcherThreads());

    // A callback that stops its last manager leaves the thread asleep; a
    // new start wakes it for the new manager.
    Watch s, t;
    ASSERT_TRUE(s.Construct(alloc.Get()));
    ASSERT_TRUE(t.Construct(alloc.Get()));
    s.onCall = [](Watch *self) { KelNetworkInterfaceManagerStop(&self->manager); };
    ASSERT_TRUE(KelNetworkInterfaceManagerStart(&s.manager, Watch::Callback, &s));
    ASSERT_TRUE(WaitFor([&] { return s.calls == 1; }));
    ASSERT_TRUE(KelNetworkInterfaceManagerStart(&t.manager, Watch::Callback, &t));
    ASSERT_TRUE(WaitFor([&] { return t.calls == 1; }));
    t.Destruct();
    s.Destruct();
    EXPECT_EQ(0, WatcherThreads());
}

}  // namespace
