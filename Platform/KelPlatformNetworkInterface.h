// Linux sources of network-interface facts that getifaddrs does not give:
// the kernel's IPv6 address flags (rtnetlink) and whether an interface is a
// Wi-Fi or cellular (WWAN) device (sysfs).
#ifndef KEL_PLATFORM_KELPLATFORMNETWORKINTERFACE_H
#define KEL_PLATFORM_KELPLATFORMNETWORKINTERFACE_H

#include <cstdint>

// ---- IPv6 address flags ----

// The kernel's address flags that make an IPv6 address unusable: duplicate
// address detection has not finished, or it found the address in use
// (an address whose detection failed keeps the tentative flag too).
inline constexpr uint32_t kelPlatformIpv6AddressTentative = 0x40;  // IFA_F_TENTATIVE
inline constexpr uint32_t kelPlatformIpv6AddressDadFailed = 0x08;  // IFA_F_DADFAILED

// A route-netlink socket for address queries.
struct KelPlatformNetlink {
    int fd;
    uint32_t sequence;
};

using KelPlatformIpv6AddressCallback = void (*)(void *userData, uint32_t interfaceIndex, const uint8_t address[16],
                                                uint32_t flags);

// All return 0 or an errno value.
int KelPlatformNetlinkOpen(KelPlatformNetlink *netlink);
void KelPlatformNetlinkClose(KelPlatformNetlink *netlink);
// Lists every IPv6 address of the current network namespace with its
// interface index and flags (the full 32-bit flags when the kernel gives
// them). The callback runs once per address, in the kernel's order.
int KelPlatformNetlinkDumpIpv6Addresses(KelPlatformNetlink *netlink, KelPlatformIpv6AddressCallback callback,
                                        void *userData);

// ---- device kind ----

enum KelPlatformNetworkDeviceKind {
    KEL_PLATFORM_NETWORK_DEVICE_OTHER = 0,  // nothing special known (or no such device)
    KEL_PLATFORM_NETWORK_DEVICE_WIFI = 1,   // IEEE 802.11
    KEL_PLATFORM_NETWORK_DEVICE_WWAN = 2,   // cellular modem
};

// Reads root/<name> (normally root "/sys/class/net"): a "wireless" or
// "phy80211" entry or DEVTYPE=wlan in "uevent" is Wi-Fi, DEVTYPE=wwan is
// WWAN. A name that is empty, too long for an interface name or contains a
// '/' (or is "." or "..") is OTHER without touching the file system.
KelPlatformNetworkDeviceKind KelPlatformNetworkDeviceGetKind(const char *root, const char *name);

#endif
