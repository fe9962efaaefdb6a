// The stored network addresses and the network events: the valid-address
// rules on a table of interface lists, and end to end in a network namespace
// of the test's own (a veth pair whose addresses come and go) through the
// real interface watcher, the queue and the handler, which resets the
// manager connection only outside a call.
#include <gtest/gtest.h>

#include <sched.h>
#include <stdlib.h>
#include <string.h>

#include <cerrno>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Testing/KelTestLogCapture.h"
#include "Kel/Testing/KelTestThreads.h"
#include "Kel/Transport/KelTransportLog.h"
#include "Products/Client/ClientLib/Media/AppNetworkEvents.h"
#include "Products/Client/ClientLib/Media/Tests/AppMediaTestSupport.h"

namespace {

using apptest::StartApp;
using apptest::StopApp;
// RunState takes no argument that could lead it to the fixture, so the state it returns has to be
// at namespace scope; SetUp sets it again for each test.
std::atomic<KelInt32> runState{TALVO_CLIENT_RUN_STATE_STARTED};
KelInt32 RunState(void) { return runState.load(); }

// The name and the address are borrowed pointers, so the strings behind them must live as long as
// the entry is in use.
struct Entry {
    const char *name;
    const char *address;  // "" for an interface that is not up
    KelNetworkInterfaceType type;
};
// The list the seam hands out.
std::vector<Entry> machine;

// Takes the place of the system's interface list: clears the output, then adds one interface for
// each row of the table. It succeeds even for an empty table, so an empty machine is a valid
// answer and not an error of the call.
KelBool FromTable(KelVector_KelNetworkInterface *out, KelAllocator *allocator) {
    KelVectorClear(out);
    for (const Entry &e : machine) {
        KelString name;
        KelStringConstructCStr(&name, e.name, allocator);
        KelNetworkInterface ni;
        const KelUint8 physical[6] = {2, 0, 0, 0, 0, 1};
        KelSocketAddress sa;
        KelSocketAddressConstructDefault(&sa);
        // A row with a mistyped address fails the test here but does not end the loop; an empty
        // address skips the parsing and keeps the default one.
        if (e.address[0] != '\0' && KelSocketAddressConstructCStr(&sa, e.address) == nullptr) {
            ADD_FAILURE() << e.address;
        }
        KelNetworkInterfaceConstructFromSocketAddress(&ni, &name, e.address[0] != '\0', e.type, &sa, physical, 6);
        KelVectorPushBack(out, &ni);
        // Both locals are destroyed in every round, the interface before the name it was
        // constructed from.
        KelNetworkInterfaceDestruct(&ni);
        KelStringDestruct(&name);
    }
    return true;
}

// The fixture holds a logic with a real event queue but runs no event thread: a test takes the
// queued events out and calls the handler itself.
class NetworkEvents : public ::testing::Test {
  protected:
    NetworkEvents() : log_("info@App", &StartApp, &StopApp) {}
    void SetUp() override {
        ASSERT_TRUE(KelTransportLogInit());
        runState = TALVO_CLIENT_RUN_STATE_STARTED;
        logic_.allocator = KelMallocAllocatorGet();
        logic_.runState = RunState;
        // The lock is needed because out_ is shared between the callback and TakeOut. The count
        // stays 0 unless the event carries exactly four bytes.
        logic_.outEventCb = [](uint32_t event, const void *data, uint32_t length, void *self) {
            auto *t = static_cast<NetworkEvents *>(self);
            KelUint32 count = 0;
            if (length == 4) memcpy(&count, data, 4);
            std::lock_guard<std::mutex> lock(t->mutex_);
            t->out_.push_back({event, count});
        };
        logic_.outEventCbData = this;
        ASSERT_NE(KelQueueConstruct(&logic_.eventQueue, kAppLogicQueueCapacity, logic_.allocator), nullptr);
        logic_.started = true;
        // Counts the resets instead of making one. The function gets only the logic, so it finds
        // the fixture through the data pointer of the out-event callback.
        network_.resetManager = [](AppLogic_ *logic) {
            ++static_cast<NetworkEvents *>(logic->outEventCbData)->resets_;
            return KelBool{true};
        };
    }
    // The order matters: the network events go first, because their watcher feeds the queue, then
    // the queue is stopped, emptied and destructed. built_ keeps this from destructing something
    // that was never constructed or that the test has already destructed.
    void TearDown() override {
        if (built_) AppNetworkEventsDestruct(&network_);
        logic_.started = false;
        KelQueueStop(&logic_.eventQueue);
        apptest::ForEachQueued(&logic_, [](AppLogicEvent_ *) {});
        KelQueueDestruct(&logic_.eventQueue);
    }
    // Gives the stored addresses as text in their stored order. The text has no port, so the
    // expected lists have none either.
    std::vector<std::string> Stored() {
        AppLogic_::StoredAddress a[kAppLogicStoredAddressMax];
        const KelUint32 n = AppLogicGetStoredAddresses(&logic_, a, kAppLogicStoredAddressMax);
        std::vector<std::string> out;
        for (KelUint32 i = 0; i < n; ++i) {
            KelIpAddress ip{};
            ip.family = static_cast<KelIpAddressFamily>(a[i].family);
            memcpy(ip.address, a[i].address, sizeof ip.address);
            char text[64];
            KelIpAddressAsStr(&ip, text, sizeof text);
            out.push_back(text);
        }
        return out;
    }
    // Takes and clears in one locked step, so an event is seen by one check only.
    std::vector<std::pair<KelUint32, KelUint32>> TakeOut() {
        std::lock_guard<std::mutex> lock(mutex_);
        auto o = out_;
        out_.clear();
        return o;
    }

    keltest::LogCapture log_;
    AppLogic_ logic_;
    AppNetworkEvents_ network_;
    bool built_ = false;
    int resets_ = 0;
    std::mutex mutex_;
    std::vector<std::pair<KelUint32, KelUint32>> out_;
};

TEST_F(NetworkEvents, ValidAddressesWiredFirstAtMostSixteen) {
    constexpr auto kEth = KEL_NETWORKINTERFACE_TYPE_ETHERNET, kWifi = KEL_NETWORKINTERFACE_TYPE_WIFI;
    std::vector<Entry> twenty;
    static std::vector<std::string> texts;
    texts.clear();
    for (int i = 1; i <= 20; ++i) texts.push_back("10.0.0." + std::to_string(i) + ":0");
    // The pointers are taken only after all texts are in place; another push_back could move the
    // strings and leave the earlier pointers dangling. The vector is static because the global
    // table still holds such pointers after the test has returned.
    for (const std::string &t : texts) twenty.push_back({"eth0", t.c_str(), kEth});
    // Seventeen wireless addresses and nothing else: the first sixteen.
    static std::vector<std::string> wifiTexts;
    wifiTexts.clear();
    for (int i = 1; i <= 17; ++i) wifiTexts.push_back("203.0.113." + std::to_string(i) + ":0");
    std::vector<Entry> seventeenWifi;
    for (const std::string &t : wifiTexts) seventeenWifi.push_back({"wlan0", t.c_str(), kWifi});
    // Each case is compared with the list the case before it left behind, so their order counts.
    // In the first, the loopback, the interface without an address and the link-local fe80::1 are
    // dropped, and the wireless address moves behind both wired ones although it was listed before
    // them.
    struct Case {
        std::vector<Entry> interfaces;
        bool changed;
        std::vector<std::string> stored;
    } cases[] = {
        {{{"lo", "127.0.0.1:0", KEL_NETWORKINTERFACE_TYPE_LOOPBACK},
          {"eth9", "", kEth},
          {"wlan0", "198.51.100.1:0", kWifi},
          {"eth0", "[fe80::1]:0", kEth},
          {"eth0", "192.0.2.1:0", kEth},
          {"eth1", "[2001:db8::1]:0", kEth}},
         true,
         {"192.0.2.1", "2001:db8::1", "198.51.100.1"}},
        // The same addresses in another order: no change.
        {{{"eth1", "[2001:db8::1]:0", kEth}, {"wlan0", "198.51.100.1:0", kWifi}, {"eth0", "192.0.2.1:0", kEth}},
         false,
         {"192.0.2.1", "2001:db8::1", "198.51.100.1"}},
        // Only a wireless address.
        {{{"wlan0", "198.51.100.1:0", kWifi}}, true, {"198.51.100.1"}},
        // Nothing valid: the list is kept.
        {{{"lo", "127.0.0.1:0", KEL_NETWORKINTERFACE_TYPE_LOOPBACK}}, false, {"198.51.100.1"}},
        {twenty, true, std::vector<std::string>(texts.begin(), texts.begin() + 16)},
        {seventeenWifi, true, std::vector<std::string>(wifiTexts.begin(), wifiTexts.begin() + 16)},
    };
    for (std::string &t : cases[4].stored) t = t.substr(0, t.size() - 2);
    for (std::string &t : cases[5].stored) t = t.substr(0, t.size() - 2);
    machine = {};
    // The seam has to be set before the construction, which already asks for the addresses; the
    // empty table makes that first look fail once.
    logic_.getInterfaces = FromTable;
    ASSERT_TRUE(AppNetworkEventsConstruct(&network_, &logic_, logic_.allocator));
    built_ = true;
    EXPECT_EQ(log_.Count("LogicGetAllValidNetworkInferfaceAddresses Failed!"), 1u);
    for (const Case &c : cases) {
        machine = c.interfaces;
        // Cleared by hand, so the value checked below comes from this refresh alone.
        logic_.networkChanged = false;
        EXPECT_EQ(RefreshStoredValidIpAddress(&logic_), c.changed) << c.interfaces.size();
        EXPECT_EQ(Stored(), c.stored);
        EXPECT_EQ(logic_.networkChanged, c.changed);
        const auto out = TakeOut();
        if (c.changed) {
            // Exactly one event, carrying the number of stored addresses and not of interfaces: 16
            // for the twenty wired ones.
            EXPECT_EQ(out, (std::vector<std::pair<KelUint32, KelUint32>>{
                               {TALVO_CLIENT_OUT_EVENT_NETWORK_ADDRESSES_CHANGED, c.stored.size()}}));
        } else {
            EXPECT_TRUE(out.empty());
        }
    }
    EXPECT_EQ(log_.Count("Skipping network interface address as the number of interface on machine are more than max = 16"),
              1u);
    // The first three cases contain this address, and the line is logged for the second too,
    // although its list does not change.
    EXPECT_EQ(log_.Count("Adding WiFi network interface with IP address to the end of valid interface list 198.51.100.1"),
              3u);
}

// Runs body on a thread moved into a new network namespace with a veth pair
// (the watcher it starts shares it); false with the reason when it cannot.
bool RunInNewNetworkNamespace(const std::function<void()> &body, std::string *why) {
    bool entered = false;
    keltest::Threads t;
    t.Start([&] {
        // Only the calling thread moves to the new namespace, which is why the work runs on a
        // thread of its own and the rest of the test process keeps its network. The call needs a
        // privilege that an ordinary user may lack.
        if (unshare(CLONE_NEWNET) != 0) {
            *why = std::string("unshare(CLONE_NEWNET) failed: ") + strerror(errno);
            return;
        }
        // The shell is a child of this thread and so works in the new namespace, as do the ip
        // commands of the steps.
        if (system("ip link add kelveth0 type veth peer name kelveth1 2>/dev/null") != 0) {
            *why = "cannot create a veth pair in the namespace (ip link add ... type veth)";
            return;
        }
        // Set before the body runs, so a body that fails still counts as run and cannot turn into
        // a skip.
        entered = true;
        body();
    });
    // The join comes before entered is read, so neither it nor the reason needs a lock.
    t.Join();
    return entered;
}

TEST_F(NetworkEvents, AddressesComingAndGoingRefreshTheListAndResetOnlyOutsideACall) {
    std::string why;
    const bool ran = RunInNewNetworkNamespace(
        [&] {
            ASSERT_TRUE(AppNetworkEventsConstruct(&network_, &logic_, logic_.allocator));
            built_ = true;
            AppNetworkEventsStart(&network_);
            ASSERT_TRUE(network_.started);
            logic_.managerStatus = 1;
            // Routes the queued network events until the stored list is want.
            const auto routeUntil = [&](const std::vector<std::string> &want) {
                // Plays the event thread: it handles whatever is queued, then compares the list,
                // until they match or the wait gives up. An event of another source or code fails
                // the test.
                return apptest::WaitFor([&] {
                    apptest::ForEachQueued(&logic_, [&](AppLogicEvent_ *e) {
                        EXPECT_EQ(e->source, EVENT_SOURCE_CALLBACK);
                        EXPECT_EQ(e->code, kAppCallbackEventNetworkInterfaceManager);
                        AppOnNetworkInterfacesChanged(&network_);
                    });
                    return Stored() == want;
                });
            };
            // The resets field is a running total. The first step is idle and resets once; the
            // second, in a call, leaves the total at 1 and the change mark set; the third, idle
            // again, brings it to 2 and clears the mark.
            struct Step {
                const char *command;
                KelUint32 state;
                std::vector<std::string> stored;
                int resets;
                bool markLeft;
            } steps[] = {
                {"ip addr add 192.0.2.7/24 dev kelveth1", APP_STATE_IDLE, {"192.0.2.7"}, 1, false},
                {"ip addr add 198.51.100.9/24 dev kelveth1", APP_STATE_JOINED, {"192.0.2.7", "198.51.100.9"}, 1, true},
                {"ip addr del 192.0.2.7/24 dev kelveth1", APP_STATE_IDLE, {"198.51.100.9"}, 2, false},
            };
            for (const Step &s : steps) {
                logic_.state = s.state;
                ASSERT_EQ(system(s.command), 0) << s.command;
                KelNetworkInterfaceManagerRescan(&network_.manager);
                ASSERT_TRUE(routeUntil(s.stored)) << s.command;
                EXPECT_EQ(resets_, s.resets) << s.command;
                EXPECT_EQ(logic_.networkChanged, s.markLeft) << s.command;
                // Only the last event is compared, so a step may raise several before the wanted
                // list is reached.
                EXPECT_EQ(TakeOut().back(), (std::pair<KelUint32, KelUint32>{
                                                TALVO_CLIENT_OUT_EVENT_NETWORK_ADDRESSES_CHANGED, s.stored.size()}));
            }
            // Destructed here, while the thread is still in the namespace; clearing built_ keeps
            // TearDown from doing it a second time.
            AppNetworkEventsDestruct(&network_);
            built_ = false;
        },
        &why);
    if (!ran) {
        GTEST_SKIP() << "network namespaces are not available here (" << why
                     << "); the table above drives the same handler through its interface seam";
    }
}

}  // namespace
