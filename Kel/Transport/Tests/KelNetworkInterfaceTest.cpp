/*
 * Checks network interface records in two settings: as values built by hand, and as lists read
 * from a live Linux host. The value tests cover construction, equality, assignment and failed
 * allocations. The listing tests fill a vector from the host, check rules that hold on any
 * machine, then flatten the records into plain entries to compare. The most detailed test runs on
 * a worker thread inside its own network namespace, where it creates interfaces with the ip
 * command, changes their addresses and lists again after each change. The steps there build on
 * each other, so their order matters.
 */
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "Kel/Testing/KelTestAllocationFailures.h"
#include "Kel/Testing/KelTestAllocator.h"
#include "Kel/Testing/KelTestThreads.h"
#include "Kel/Transport/KelNetworkInterface.h"
#include "Kel/Transport/Tests/KelTransportTestSupport.h"

namespace {

// The text is returned as a std::string, so it is copied out before the local buffer goes away.
std::string Print(const KelSocketAddress *sa) {
    char text[kelSocketAddressMaxStrLen];
    KelSocketAddressAsStr(sa, text, sizeof text);
    return text;
}

std::string Name(const KelNetworkInterface &ni) { return KelStringGetCStr(KelNetworkInterfaceGetName(&ni)); }

std::string IpText(const KelNetworkInterface &ni) {
    char text[kelIpAddressMaxStrLen];
    KelIpAddressAsStr(&KelNetworkInterfaceGetAddress(&ni)->ip, text, sizeof text);
    return text;
}

// The interface list as plain values, for assertions.
struct Entry {
    std::string name;
    bool up;
    KelNetworkInterfaceType type;
    std::string ip;
    std::vector<KelUint8> physical;
};

// An empty name selects all records. An interface has one record per listed address, so several
// entries can share a name. The order of the list is kept, which lets the tests below expect a
// certain address at index 0 or 1.
std::vector<Entry> Entries(const KelVector_KelNetworkInterface *list, const std::string &name = "") {
    std::vector<Entry> entries;
    for (KelSizeT i = 0; i < KelVectorSize(list); ++i) {
        const KelNetworkInterface &ni = *KelVectorAtConst(list, i);
        if (!name.empty() && Name(ni) != name) {
            continue;
        }
        // The pointer leads into the record, so the bytes are copied into the entry; a length of 0
        // gives an empty vector.
        const KelUint8 *p = KelNetworkInterfaceGetPhysicalAddress(&ni);
        entries.push_back({Name(ni), KelNetworkInterfaceIsUp(&ni), KelNetworkInterfaceGetType(&ni), IpText(ni),
                           std::vector<KelUint8>(p, p + KelNetworkInterfaceGetPhysicalAddressLength(&ni))});
    }
    return entries;
}

// Every entry keeps the record's rules whatever the host looks like.
void ExpectWellFormed(const KelVector_KelNetworkInterface *list) {
    for (KelSizeT i = 0; i < KelVectorSize(list); ++i) {
        const KelNetworkInterface *ni = KelVectorAtConst(list, i);
        const KelSocketAddress *sa = KelNetworkInterfaceGetAddress(ni);
        EXPECT_EQ(KelSocketAddressGetPort(sa), 0) << Name(*ni);
        EXPECT_LE(KelNetworkInterfaceGetPhysicalAddressLength(ni), 8u);
        // The cast to unsigned makes a negative type value huge, so this one bound rejects values
        // on both sides of 0 to 5.
        EXPECT_LE(static_cast<KelUint32>(KelNetworkInterfaceGetType(ni)), 5u);
        // The up flag and the address must agree: a record that is not up carries the IPv4
        // placeholder, and one that is up has a real address.
        if (!KelNetworkInterfaceIsUp(ni)) {
            EXPECT_EQ(Print(sa), "0.0.0.0:0") << Name(*ni);
        } else {
            EXPECT_FALSE(KelIpAddressIsUnspecified(&sa->ip)) << Name(*ni);
        }
    }
}

// Destroys the list on every way out of a test, failed assertions included.
struct ListHolder {
    // Needed where ASSERT_ macros are used, because a failed one returns from the enclosing
    // function at once and would jump over a destruct call at the end.
    explicit ListHolder(KelAllocator *allocator) { KelVectorConstructDefault(&list, allocator); }
    ~ListHolder() { KelVectorDestruct(&list); }
    // A copied holder would hold a memberwise copy of the vector, and both destructors would then
    // destruct the same storage.
    ListHolder(const ListHolder &) = delete;
    ListHolder &operator=(const ListHolder &) = delete;
    KelVector_KelNetworkInterface list;
};

class KelNetworkInterfaceTest : public KelTransportLogTest {
  protected:
    // The device folder setting belongs to no object, so it would outlast a test. An assertion
    // that fails between setting and resetting it leaves the test body early; resetting it here
    // keeps the next test on the default folder.
    void TearDown() override {
        KelNetworkInterfaceSetDeviceFolder_(nullptr);
        KelTransportLogTest::TearDown();
    }
    // Shared by the names, records and lists of a test. FailNth(1) therefore hits whichever of
    // them allocates next, and it is armed directly before the call under test.
    KelTestAllocator alloc;
};

// ---- value semantics ----

TEST_F(KelNetworkInterfaceTest, ConstructionRules) {
    KelString name;
    ASSERT_NE(KelStringConstructCStr(&name, "en0", alloc.Get()), nullptr);
    // Ten bytes, two more than a record holds. After the cut, index 7 holds the value 8, so the
    // first eight bytes are the ones kept.
    const KelUint8 mac[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};

    KelNetworkInterface down;
    ASSERT_NE(KelNetworkInterfaceConstructNotUp(&down, &name, KEL_NETWORKINTERFACE_TYPE_ETHERNET, mac, 10), nullptr);
    EXPECT_FALSE(KelNetworkInterfaceIsUp(&down));
    EXPECT_EQ(Print(KelNetworkInterfaceGetAddress(&down)), "0.0.0.0:0");
    EXPECT_EQ(KelNetworkInterfaceGetPhysicalAddressLength(&down), 8u);  // cut to 8
    EXPECT_EQ(KelNetworkInterfaceGetPhysicalAddress(&down)[7], 8);

    KelSocketAddress sa;
    ASSERT_NE(KelSocketAddressConstructCStr(&sa, "[fe80::1%4]:0"), nullptr);
    // The failure checks further down copy this 23-character name while the next allocation is set
    // to fail. They hold only if copying the name has to allocate.
    KelString longName;
    ASSERT_NE(KelStringConstructCStr(&longName, "a-longer-interface-name", alloc.Get()), nullptr);
    KelNetworkInterface up;
    ASSERT_NE(KelNetworkInterfaceConstructFromSocketAddress(&up, &longName, true, KEL_NETWORKINTERFACE_TYPE_WIFI, &sa,
                                                            mac, 6),
              nullptr);
    EXPECT_TRUE(KelNetworkInterfaceIsUp(&up));
    EXPECT_EQ(KelSocketAddressGetScopeId(KelNetworkInterfaceGetAddress(&up)), 4u);
    EXPECT_FALSE(KelNetworkInterfaceIsLoopback(&up));
    EXPECT_FALSE(KelNetworkInterfaceIsWirelessWan(&up));

    // A port is refused; an unspecified address gives a not-up entry.
    KelNetworkInterface other;
    // The refused call leaves nothing constructed in other, so the next construction can use the
    // same storage without a destruct in between.
    KelSocketAddressSetPort(&sa, 1);
    EXPECT_EQ(KelNetworkInterfaceConstructFromSocketAddress(&other, &name, true, KEL_NETWORKINTERFACE_TYPE_OTHER, &sa,
                                                            nullptr, 0),
              nullptr);
    KelSocketAddress any;
    ASSERT_NE(KelSocketAddressConstructCStr(&any, "[::]:0"), nullptr);
    ASSERT_NE(KelNetworkInterfaceConstructFromSocketAddress(&other, &name, true, KEL_NETWORKINTERFACE_TYPE_OTHER,
                                                            &any, nullptr, 0),
              nullptr);
    EXPECT_FALSE(KelNetworkInterfaceIsUp(&other));
    EXPECT_EQ(Print(KelNetworkInterfaceGetAddress(&other)), "0.0.0.0:0");

    // Equality ignores the scope only.
    KelNetworkInterface copy;
    ASSERT_NE(KelNetworkInterfaceConstructCopy(&copy, &up), nullptr);
    EXPECT_TRUE(KelNetworkInterfaceEqual(&copy, &up));
    // Fields are changed directly so that each comparison differs in exactly one known place.
    // Scope 4 becoming 9 keeps the records equal.
    copy.address.scopeId = 9;
    EXPECT_TRUE(KelNetworkInterfaceEqual(&copy, &up));
    // Index 5 is the last of the six bytes in use; 6 becomes 7, which is enough to make the
    // records differ.
    copy.physicalAddress[5] ^= 1;
    EXPECT_FALSE(KelNetworkInterfaceEqual(&copy, &up));
    EXPECT_FALSE(KelNetworkInterfaceEqual(&down, &up));

    // Assign copies the name with the destination's allocator; a failure
    // leaves the destination as it was.
    alloc.FailNth(1);
    // At this point other is a complete, not-up record named en0. It must still be one after the
    // failed assignment, which the next line samples through its up flag.
    EXPECT_EQ(KelNetworkInterfaceAssign(&other, &up), nullptr);
    EXPECT_FALSE(KelNetworkInterfaceIsUp(&other));
    alloc.FailNone();
    ASSERT_NE(KelNetworkInterfaceAssign(&other, &up), nullptr);
    EXPECT_TRUE(KelNetworkInterfaceEqual(&other, &up));
    // From here the variable names mislead: other holds the not-up record and down holds the one
    // that is up. Both stay constructed, so both are destructed at the end.
    KelNetworkInterfaceSwap(&other, &down);
    EXPECT_FALSE(KelNetworkInterfaceIsUp(&other));
    EXPECT_TRUE(KelNetworkInterfaceEqual(&down, &up));

    // The record owns its name, so it is destructed before its storage is constructed again. After
    // the failed copy there is nothing to destruct, and the second attempt starts straight away.
    KelNetworkInterfaceDestruct(&copy);
    alloc.FailNth(1);
    EXPECT_EQ(KelNetworkInterfaceConstructCopy(&copy, &up), nullptr);
    alloc.FailNone();
    ASSERT_NE(KelNetworkInterfaceConstructCopy(&copy, &up), nullptr);

    KelNetworkInterfaceDestruct(&copy);
    KelNetworkInterfaceDestruct(&other);
    KelNetworkInterfaceDestruct(&up);
    KelNetworkInterfaceDestruct(&down);
    KelStringDestruct(&longName);
    KelStringDestruct(&name);
}

// Less must abort even when a record is compared with itself. EXPECT_DEATH runs the call in a
// child process and matches the child's error output, so the parent still owns the record and the
// name and destructs them afterwards.
TEST_F(KelNetworkInterfaceTest, InterfacesHaveNoOrder) {
    KelString name;
    ASSERT_NE(KelStringConstructCStr(&name, "lo", alloc.Get()), nullptr);
    KelNetworkInterface a;
    ASSERT_NE(KelNetworkInterfaceConstructNotUp(&a, &name, KEL_NETWORKINTERFACE_TYPE_LOOPBACK, nullptr, 0), nullptr);
    EXPECT_DEATH(KelNetworkInterfaceLess(&a, &a), "Assertion failed");
    KelNetworkInterfaceDestruct(&a);
    KelStringDestruct(&name);
}

// ---- listing the host ----

TEST_F(KelNetworkInterfaceTest, ListsTheLoopbackInterfaceWithItsAddresses) {
    KelVector_KelNetworkInterface list;
    KelVectorConstructDefault(&list, alloc.Get());
    ASSERT_TRUE(KelNetworkInterfaceGetInterfaces(&list, alloc.Get()));
    ExpectWellFormed(&list);

    bool v4 = false;
    for (const Entry &e : Entries(&list, "lo")) {
        EXPECT_EQ(e.type, KEL_NETWORKINTERFACE_TYPE_LOOPBACK);
        EXPECT_TRUE(e.up) << e.ip;
        v4 = v4 || e.ip == "127.0.0.1";
        if (e.ip.find(':') != std::string::npos) {
            EXPECT_EQ(e.ip, "::1");
        }
    }
    EXPECT_TRUE(v4);
    for (KelSizeT i = 0; i < KelVectorSize(&list); ++i) {
        if (Name(*KelVectorAt(&list, i)) == "lo") {
            EXPECT_TRUE(KelNetworkInterfaceIsLoopback(KelVectorAt(&list, i)));
        }
    }

    // An unchanged host lists the same entries again; the old contents are replaced.
    KelVector_KelNetworkInterface again;
    KelVectorConstructDefault(&again, alloc.Get());
    ASSERT_TRUE(KelNetworkInterfaceGetInterfaces(&again, alloc.Get()));
    ASSERT_TRUE(KelNetworkInterfaceGetInterfaces(&again, alloc.Get()));
    ASSERT_EQ(KelVectorSize(&again), KelVectorSize(&list));
    for (KelSizeT i = 0; i < KelVectorSize(&list); ++i) {
        EXPECT_TRUE(KelNetworkInterfaceEqual(KelVectorAt(&list, i), KelVectorAt(&again, i))) << i;
    }
    KelVectorDestruct(&again);
    KelVectorDestruct(&list);
}

TEST_F(KelNetworkInterfaceTest, AllocationFailuresEmptyTheListAndLeakNothing) {
    KelVector_KelNetworkInterface list;
    KelVectorConstructDefault(&list, alloc.Get());
    // The body reports whether the listing succeeded. On failure the list must be empty, not
    // partly filled. All calls share one list, so a later attempt works on what an earlier failure
    // left behind.
    keltest::FailEachAllocation(&alloc, [&](size_t n) {
        if (!KelNetworkInterfaceGetInterfaces(&list, alloc.Get())) {
            EXPECT_EQ(KelVectorSize(&list), 0u) << n;
            return false;
        }
        return true;
    }, {.checkLeaks = false});  // the emptied list may keep its storage
    EXPECT_GT(KelVectorSize(&list), 0u);
    KelVectorDestruct(&list);
}

// ---- a network namespace of the test's own ----

// Runs body on a thread moved into a new, empty network namespace, where
// commands run by the shell see that namespace too. The namespace goes away
// with the thread. Returns a reason to skip, or "" after running body.
std::string InNetworkNamespace(const std::function<void(const std::function<bool(const std::string &)> &)> &body) {
    std::string skip;
    keltest::Threads worker;
    // The unshare call moves only the calling thread, so the test's own thread stays in the host's
    // namespace. Processes started from the worker inherit its namespace. The text is written by
    // the worker and read only after Join, so it needs no lock.
    worker.Start([&] {
        if (unshare(CLONE_NEWNET) != 0) {
            skip = "network namespaces are not permitted here (unshare: " + std::string(std::strerror(errno)) + ")";
            return;
        }
        // True only for exit status 0. In a pipeline the status is that of the last command, and
        // the appended redirection also applies to that command alone.
        const auto run = [](const std::string &command) {
            return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
        };
        // A new network namespace contains lo from the start, so a failure here points to the
        // command and not to the interface.
        if (!run("ip link show lo")) {
            skip = "the ip command (iproute2) is not available";
            return;
        }
        // Both a probe and the first setup step: the pair v0 and v1 stays in place for body to
        // use.
        if (!run("ip link add v0 type veth peer name v1")) {
            skip = "veth interfaces cannot be created here";
            return;
        }
        body(run);
    });
    worker.Join();
    return skip;
}

// Returns the six hardware address bytes as the ip command prints them, or an empty vector if the
// command cannot be started or prints no such address. It must be called on the namespace thread,
// since the child process looks up the device in its caller's namespace.
std::vector<KelUint8> Mac(const std::string &device) {
    // The shell sees the namespace; /sys does not, so ask ip.
    std::string command = "ip -o link show " + device + " | sed -n 's/.*link\\/ether \\([0-9a-f:]*\\).*/\\1/p'";
    std::vector<KelUint8> mac;
    FILE *pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return mac;
    }
    unsigned b[6];
    // All six hexadecimal numbers must be read, so a partial match yields nothing. For example,
    // 02:00:5e:10:00:01 gives 2, 0, 94, 16, 0, 1.
    if (std::fscanf(pipe, "%x:%x:%x:%x:%x:%x", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5]) == 6) {
        for (unsigned v : b) {
            mac.push_back(static_cast<KelUint8>(v));
        }
    }
    pclose(pipe);
    return mac;
}

TEST_F(KelNetworkInterfaceTest, FollowsAddressesInANamespaceAndSkipsUnusableIpv6Addresses) {
    // The lambda uses the fixture's allocator from the worker thread. That works without locking
    // because the test's own thread waits in Join meanwhile.
    const std::string skip = InNetworkNamespace([&](const std::function<bool(const std::string &)> &run) {
        // No automatic link-local addresses, so each interface holds only
        // what the test gives it. Duplicate address detection on v0 is made
        // so slow that its address stays tentative for the whole test.
        for (const char *device : {"v0", "v1", "v2", "v3"}) {
            // The second pair is created when the loop reaches v2, which also creates v3 before
            // its turn. Address generation is turned off while the links are still down, because
            // bringing a link up is what would create a link-local address.
            if (std::string(device) == "v2") {
                ASSERT_TRUE(run("ip link add v2 type veth peer name v3"));
            }
            ASSERT_TRUE(run(std::string("ip link set ") + device + " addrgenmode none"));
        }
        // run() sends the command's output to /dev/null after its own
        // redirections, so the write goes through a shell of its own.
        ASSERT_TRUE(run("sh -c 'echo 100000 > /proc/sys/net/ipv6/neigh/v0/retrans_time_ms'"));
        // Reads the value back, since the rest relies on it: 100000 ms between probes is 100
        // seconds, far longer than the 20 second wait below. Only v0 is slowed; v2 must finish its
        // detection quickly.
        ASSERT_TRUE(run("grep -qx 100000 /proc/sys/net/ipv6/neigh/v0/retrans_time_ms"));
        for (const char *device : {"v0", "v1", "v2", "v3"}) {
            ASSERT_TRUE(run(std::string("ip link set ") + device + " up"));
        }
        ASSERT_TRUE(run("ip addr add 198.51.100.1/24 dev v0"));
        // With nodad the address is usable at once. Without it, the slow detection on v0 would
        // hold this address back too.
        ASSERT_TRUE(run("ip -6 addr add 2001:db8::1/64 dev v0 nodad"));
        // v3 owns 2001:db8:1::5 already, so v2's detection fails for it.
        ASSERT_TRUE(run("ip -6 addr add 2001:db8:1::5/64 dev v3 nodad"));
        // v2 and v3 are the two ends of one link, so the probe for this address reaches its owner.
        ASSERT_TRUE(run("ip -6 addr add 2001:db8:1::5/64 dev v2"));
        bool failed = false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // Detection runs in the kernel after the command returns, so its result is polled every 50
        // ms. The steady clock keeps the deadline independent of changes to the wall clock.
        while (!failed && std::chrono::steady_clock::now() < deadline) {
            failed = run("ip -6 addr show dev v2 | grep -q dadfailed");
            if (!failed) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        }
        ASSERT_TRUE(failed) << "duplicate address detection did not fail on v2";
        // Added last, so it is still in detection when the list is read.
        ASSERT_TRUE(run("ip -6 addr add 2001:db8::2/64 dev v0"));  // tentative
        // Makes sure the precondition holds: if detection had already finished, the address would
        // rightly be listed and the count of two for v0 would be wrong.
        ASSERT_TRUE(run("ip -6 addr show dev v0 | grep 2001:db8::2 | grep -q tentative"));

        ListHolder holder(alloc.Get());
        KelVector_KelNetworkInterface &list = holder.list;
        ASSERT_TRUE(KelNetworkInterfaceGetInterfaces(&list, alloc.Get()));
        ExpectWellFormed(&list);
        const std::vector<KelUint8> mac0 = Mac("v0");
        const std::vector<KelUint8> mac1 = Mac("v1");
        // Rules out an empty result from the helper before the bytes are compared with the
        // records.
        ASSERT_EQ(mac0.size(), 6u);

        // lo is down in a new namespace: one entry, not up.
        std::vector<Entry> lo = Entries(&list, "lo");
        ASSERT_EQ(lo.size(), 1u);
        EXPECT_FALSE(lo[0].up);
        EXPECT_EQ(lo[0].type, KEL_NETWORKINTERFACE_TYPE_LOOPBACK);

        // v0: the IPv4 and the finished IPv6 address; not the tentative one.
        std::vector<Entry> v0 = Entries(&list, "v0");
        ASSERT_EQ(v0.size(), 2u);
        EXPECT_EQ(v0[0].ip, "198.51.100.1");
        EXPECT_EQ(v0[1].ip, "2001:db8::1");
        for (const Entry &e : v0) {
            EXPECT_TRUE(e.up);
            EXPECT_EQ(e.type, KEL_NETWORKINTERFACE_TYPE_ETHERNET);
            EXPECT_EQ(e.physical, mac0);
        }
        // v1 has no address: exactly one not-up entry with its hardware address.
        std::vector<Entry> v1 = Entries(&list, "v1");
        ASSERT_EQ(v1.size(), 1u);
        EXPECT_FALSE(v1[0].up);
        EXPECT_EQ(v1[0].ip, "0.0.0.0");
        EXPECT_EQ(v1[0].physical, mac1);
        // v2's only address failed detection: listed as without one.
        std::vector<Entry> v2 = Entries(&list, "v2");
        ASSERT_EQ(v2.size(), 1u);
        EXPECT_FALSE(v2[0].up);
        std::vector<Entry> v3 = Entries(&list, "v3");
        ASSERT_EQ(v3.size(), 1u);
        EXPECT_EQ(v3[0].ip, "2001:db8:1::5");

        // The device kinds come from the device folder.
        char folder[] = "/tmp/kel-netdev-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        const std::string root = folder;
        ASSERT_EQ(mkdir((root + "/v0").c_str(), 0700), 0);
        // The links are still veth devices. Only this folder makes them look different: a wireless
        // directory marks v0 as Wi-Fi, and the DEVTYPE line marks v1 as wireless WAN.
        ASSERT_EQ(mkdir((root + "/v0/wireless").c_str(), 0700), 0);
        ASSERT_EQ(mkdir((root + "/v1").c_str(), 0700), 0);
        // The temporary stream is destroyed at the end of the statement, so the text is flushed
        // and the file closed before the listing reads it.
        std::ofstream(root + "/v1/uevent") << "DEVTYPE=wwan\nINTERFACE=v1\n";
        KelNetworkInterfaceSetDeviceFolder_(folder);
        ASSERT_TRUE(KelNetworkInterfaceGetInterfaces(&list, alloc.Get()));
        // Reset right after the one listing that needs it, so the listings below use the default
        // folder again.
        KelNetworkInterfaceSetDeviceFolder_(nullptr);
        EXPECT_EQ(Entries(&list, "v0").at(0).type, KEL_NETWORKINTERFACE_TYPE_WIFI);
        EXPECT_EQ(Entries(&list, "v1").at(0).type, KEL_NETWORKINTERFACE_TYPE_WIRELESS_WAN);
        for (KelSizeT i = 0; i < KelVectorSize(&list); ++i) {
            const KelNetworkInterface *ni = KelVectorAt(&list, i);
            EXPECT_EQ(KelNetworkInterfaceIsWirelessWan(ni), Name(*ni) == "v1") << Name(*ni);
        }
        std::system(("rm -rf " + root).c_str());

        // Addresses removed: v0 falls back to one not-up entry.
        ASSERT_TRUE(run("ip addr del 198.51.100.1/24 dev v0"));
        ASSERT_TRUE(KelNetworkInterfaceGetInterfaces(&list, alloc.Get()));
        v0 = Entries(&list, "v0");
        ASSERT_EQ(v0.size(), 1u);
        EXPECT_EQ(v0[0].ip, "2001:db8::1");
        // The tentative 2001:db8::2 was never removed from v0. That v0 now drops to a single
        // not-up entry shows that such an address counts as none.
        ASSERT_TRUE(run("ip -6 addr del 2001:db8::1/64 dev v0"));
        ASSERT_TRUE(KelNetworkInterfaceGetInterfaces(&list, alloc.Get()));
        v0 = Entries(&list, "v0");
        ASSERT_EQ(v0.size(), 1u);
        EXPECT_FALSE(v0[0].up);
        EXPECT_EQ(v0[0].physical, mac0);

        // lo brought up gets its addresses.
        ASSERT_TRUE(run("ip link set lo up"));
        ASSERT_TRUE(KelNetworkInterfaceGetInterfaces(&list, alloc.Get()));
        lo = Entries(&list, "lo");
        // At least one entry rather than an exact count, because ::1 appears only where IPv6 is
        // enabled. The IPv4 address is expected first.
        ASSERT_GE(lo.size(), 1u);
        EXPECT_TRUE(lo[0].up);
        EXPECT_EQ(lo[0].ip, "127.0.0.1");
    });
    // An empty text means body ran, and its assertions have already been recorded.
    if (!skip.empty()) {
        GTEST_SKIP() << skip;
    }
}

}  // namespace
