/*
 * Checks the netlink dump of IPv6 addresses against getifaddrs, and the kind given to a network
 * device from its folder. The dump passes its results one by one to Collect, and the collected
 * list must agree with the host's list in content and count. The device tests build their own
 * folders under a temporary root, so the kinds they expect do not depend on the machine's
 * hardware.
 */
#include <gtest/gtest.h>

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "Platform/KelPlatformNetworkInterface.h"

namespace {

struct Reported {
    uint32_t index;
    std::vector<uint8_t> address;
    uint32_t flags;
};

// userData must point to a std::vector<Reported>. The 16 bytes are copied, so a record does not
// depend on the callback's array afterwards. Records are appended, so each dump gets its own empty
// vector.
void Collect(void *userData, uint32_t index, const uint8_t address[16], uint32_t flags) {
    static_cast<std::vector<Reported> *>(userData)->push_back({index, std::vector<uint8_t>(address, address + 16), flags});
}

// Every IPv6 address getifaddrs knows is in the dump, on the same interface.
TEST(KelPlatformNetworkInterfaceTest, DumpCoversTheIpv6AddressesOfTheHost) {
    KelPlatformNetlink netlink;
    ASSERT_EQ(KelPlatformNetlinkOpen(&netlink), 0);
    std::vector<Reported> reported;
    ASSERT_EQ(KelPlatformNetlinkDumpIpv6Addresses(&netlink, Collect, &reported), 0);
    // A second dump on the same socket sees the same addresses.
    std::vector<Reported> again;
    ASSERT_EQ(KelPlatformNetlinkDumpIpv6Addresses(&netlink, Collect, &again), 0);
    EXPECT_EQ(again.size(), reported.size());
    KelPlatformNetlinkClose(&netlink);
    EXPECT_EQ(netlink.fd, -1);

    struct ifaddrs *list = nullptr;
    ASSERT_EQ(getifaddrs(&list), 0);
    size_t checked = 0;
    for (const struct ifaddrs *e = list; e != nullptr; e = e->ifa_next) {
        // getifaddrs lists every address family together, and ifa_addr may be null for an
        // interface without an address.
        if (e->ifa_addr == nullptr || e->ifa_addr->sa_family != AF_INET6) {
            continue;
        }
        const auto *in6 = reinterpret_cast<const struct sockaddr_in6 *>(e->ifa_addr);
        const uint32_t index = if_nametoindex(e->ifa_name);
        bool found = false;
        for (const Reported &r : reported) {
            // The index must match too, because the same link-local address can exist on more than
            // one interface.
            found = found || (r.index == index && std::memcmp(r.address.data(), in6->sin6_addr.s6_addr, 16) == 0);
        }
        EXPECT_TRUE(found) << e->ifa_name;
        ++checked;
    }
    freeifaddrs(list);
    // Each listed address was found above; equal counts also rule out extra records in the dump.
    EXPECT_EQ(checked, reported.size());
    // ::1 on the loopback interface has finished detection long ago.
    const uint8_t loopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    // A host without ::1 passes this loop with nothing checked.
    for (const Reported &r : reported) {
        if (std::memcmp(r.address.data(), loopback, 16) == 0) {
            EXPECT_EQ(r.index, if_nametoindex("lo"));
            EXPECT_EQ(r.flags & (kelPlatformIpv6AddressTentative | kelPlatformIpv6AddressDadFailed), 0u);
        }
    }
}

class KelPlatformNetworkDeviceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp writes the final name into this array, so it must be a writable copy and not a
        // pointer to the literal.
        char folder[] = "/tmp/kel-netdev-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        root = folder;
    }
    void TearDown() override { std::system(("rm -rf " + root).c_str()); }

    // Makes one device folder under root, with an empty subfolder named entry and a uevent file
    // holding the given text. An empty argument leaves that part out. The mkdir must succeed, so a
    // name can be used once per test.
    void Device(const std::string &name, const std::string &entry = "", const std::string &uevent = "") {
        ASSERT_EQ(mkdir((root + "/" + name).c_str(), 0700), 0);
        if (!entry.empty()) {
            ASSERT_EQ(mkdir((root + "/" + name + "/" + entry).c_str(), 0700), 0);
        }
        if (!uevent.empty()) {
            std::ofstream(root + "/" + name + "/uevent") << uevent;
        }
    }

    std::string root;
};

TEST_F(KelPlatformNetworkDeviceTest, KindFromTheDeviceFolder) {
    // Wi-Fi is recognised by a wireless or phy80211 subfolder or by DEVTYPE=wlan. The wwan0 text
    // puts DEVTYPE first and ends it with a carriage return, so neither its position nor the line
    // ending may matter. A missing DEVTYPE, or another value such as bridge, gives OTHER.
    Device("wlan0", "wireless");
    Device("wlp2s0", "phy80211");
    Device("wl1", "", "INTERFACE=wl1\nDEVTYPE=wlan\n");
    Device("wwan0", "", "DEVTYPE=wwan\r\nINTERFACE=wwan0\n");
    Device("eth0", "", "INTERFACE=eth0\nIFINDEX=2\n");
    Device("br0", "", "DEVTYPE=bridge\n");
    const char *r = root.c_str();
    EXPECT_EQ(KelPlatformNetworkDeviceGetKind(r, "wlan0"), KEL_PLATFORM_NETWORK_DEVICE_WIFI);
    EXPECT_EQ(KelPlatformNetworkDeviceGetKind(r, "wlp2s0"), KEL_PLATFORM_NETWORK_DEVICE_WIFI);
    EXPECT_EQ(KelPlatformNetworkDeviceGetKind(r, "wl1"), KEL_PLATFORM_NETWORK_DEVICE_WIFI);
    EXPECT_EQ(KelPlatformNetworkDeviceGetKind(r, "wwan0"), KEL_PLATFORM_NETWORK_DEVICE_WWAN);
    EXPECT_EQ(KelPlatformNetworkDeviceGetKind(r, "eth0"), KEL_PLATFORM_NETWORK_DEVICE_OTHER);
    EXPECT_EQ(KelPlatformNetworkDeviceGetKind(r, "br0"), KEL_PLATFORM_NETWORK_DEVICE_OTHER);
    // A device without a folder is OTHER too, not an error of its own.
    EXPECT_EQ(KelPlatformNetworkDeviceGetKind(r, "missing0"), KEL_PLATFORM_NETWORK_DEVICE_OTHER);
}

TEST_F(KelPlatformNetworkDeviceTest, NamesThatCannotBeDevicesAreNotLookedUp) {
    Device("x", "wireless");
    // "../<folder>/x" would reach x from the folder's parent.
    const std::string escape = "../" + root.substr(root.rfind('/') + 1) + "/x";
    EXPECT_EQ(KelPlatformNetworkDeviceGetKind(root.c_str(), "x"), KEL_PLATFORM_NETWORK_DEVICE_WIFI);
    EXPECT_EQ(KelPlatformNetworkDeviceGetKind((root + "/x").c_str(), ".."), KEL_PLATFORM_NETWORK_DEVICE_OTHER);
    // The path would resolve to x, whose wireless folder gives WIFI in the first check, so OTHER
    // shows that the name was refused.
    EXPECT_EQ(KelPlatformNetworkDeviceGetKind(root.c_str(), escape.c_str()), KEL_PLATFORM_NETWORK_DEVICE_OTHER);
    EXPECT_EQ(KelPlatformNetworkDeviceGetKind(root.c_str(), ""), KEL_PLATFORM_NETWORK_DEVICE_OTHER);
    // A Linux interface name has at most 15 characters, since IFNAMSIZ is 16 with the terminator;
    // this one has 16.
    EXPECT_EQ(KelPlatformNetworkDeviceGetKind(root.c_str(), "sixteen-chars-xx"), KEL_PLATFORM_NETWORK_DEVICE_OTHER);
}

}  // namespace
