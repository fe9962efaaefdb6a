/*
 * Builds the host's interface list by joining three sources: getifaddrs for names and addresses, a
 * netlink dump for IPv6 address flags, and the device folder for telling Wi-Fi and cellular
 * devices apart. KelNetworkInterfaceGetInterfaces gathers the first two, then ListInterfaces walks
 * the address list twice, first noting which names have a usable address, then appending entries.
 * The public constructors all end in Fill, which copies the name and cuts the physical address to
 * eight bytes. The device folder pointer is process-wide state, read without a lock.
 */
#include "Kel/Transport/KelNetworkInterface.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <netinet/in.h>
#include <netpacket/packet.h>
#include <sys/socket.h>

#include "Kel/Os/KelLog.h"
#include "Kel/Transport/KelTransportLog.h"
#include "Kel/Utils/KelMisc.h"
#include "Kel/Utils/KelStdCLib.h"
#include "Kel/Utils/KelUnorderedStringVoidPtrMap.h"
#include "Platform/KelPlatformNetworkInterface.h"

namespace {

constexpr const char *kDefaultDeviceFolder = "/sys/class/net";
// Holds the caller's pointer, not a copy of the text, so a folder string set through
// KelNetworkInterfaceSetDeviceFolder_ must stay valid for as long as listings use it.
const char *deviceFolder = kDefaultDeviceFolder;

// Link types the C library's header does not name: raw-IP cellular modems
// and GRE over IPv6.
constexpr unsigned short kArphrdRawIp = 519;
constexpr unsigned short kArphrdIp6Gre = 823;

// Shared end of the constructors. The name copy comes first because it is the one step that can
// fail: on null nothing else has been written and the caller has nothing to destroy.
KelNetworkInterface *Fill(KelNetworkInterface *ni, const KelString *name, KelBool up, KelNetworkInterfaceType type,
                          const KelSocketAddress *address, const KelUint8 *physicalAddress, KelUint32 length) {
    if (KelStringConstructCopy(&ni->name, name) == nullptr) {
        return nullptr;
    }
    ni->up = up;
    ni->type = type;
    ni->address = *address;
    // A length of 20, for example, is stored as 8 with the first 8 bytes kept.
    if (length > kelNetworkInterfaceMaxPhysicalAddressLength) {
        length = kelNetworkInterfaceMaxPhysicalAddressLength;
    }
    // The unused tail is zeroed because KelNetworkInterfaceAssign and KelNetworkInterfaceSwap move
    // all eight bytes whatever the length. With length 0 the source pointer is not read, so it may
    // be null.
    KelMemSet(ni->physicalAddress, 0, sizeof ni->physicalAddress);
    if (length > 0) {
        KelMemCpy(ni->physicalAddress, physicalAddress, length);
    }
    ni->physicalAddressLength = length;
    return ni;
}

// ---- the kernel's IPv6 address flags, read once per listing ----

struct Ipv6Flags {
    KelUint32 index;
    KelUint8 address[16];
    KelUint32 flags;
};

// Growing array filled by FlagTableAdd during the netlink dump. The count never exceeds the
// capacity, and entries is null as long as the capacity is 0.
struct FlagTable {
    KelAllocator *allocator;
    Ipv6Flags *entries;
    KelSizeT count;
    KelSizeT capacity;
    bool readable;  // false: the flags could not be read, every address counts as valid
    bool outOfMemory;
};

// Callback of the netlink dump. It returns nothing, so a failed allocation is remembered in
// outOfMemory, which turns the remaining calls into no-ops and is checked once the dump has ended.
void FlagTableAdd(void *userData, uint32_t index, const uint8_t address[16], uint32_t flags) {
    FlagTable *table = static_cast<FlagTable *>(userData);
    if (table->outOfMemory) {
        return;
    }
    if (table->count == table->capacity) {
        // Capacities run 8, 16, 32 and so on: the ninth address finds count and capacity both at
        // 8, allocates room for 16 and carries the 8 old records over.
        const KelSizeT capacity = table->capacity == 0 ? 8 : table->capacity * 2;
        Ipv6Flags *entries =
            static_cast<Ipv6Flags *>(KelAllocatorAllocateArray_(table->allocator, capacity, sizeof(Ipv6Flags)));
        if (entries == nullptr) {
            table->outOfMemory = true;
            return;
        }
        if (table->count > 0) {
            KelMemCpy(entries, table->entries, table->count * sizeof(Ipv6Flags));
        }
        // The allocator is given the old block's size, so this must happen before capacity is
        // overwritten below.
        if (table->entries != nullptr) {
            KelAllocatorDeallocate(table->allocator, table->entries, table->capacity * sizeof(Ipv6Flags));
        }
        table->entries = entries;
        table->capacity = capacity;
    }
    Ipv6Flags *entry = &table->entries[table->count++];
    entry->index = index;
    KelMemCpy(entry->address, address, 16);
    entry->flags = flags;
}

void FlagTableDestruct(FlagTable *table) {
    if (table->entries != nullptr) {
        KelAllocatorDeallocate(table->allocator, table->entries, table->capacity * sizeof(Ipv6Flags));
    }
}

// ---- classification ----

// IPv4 is always usable; IPv6 unless duplicate address detection has not
// finished or failed. An address whose flags cannot be read counts as usable.
bool IsValidIpAddress(const struct ifaddrs *entry, const FlagTable *flags) {
    // getifaddrs reports a null address for an interface entry that has none, so this test must
    // precede any look at the family.
    if (entry->ifa_addr == nullptr) {
        return false;
    }
    if (entry->ifa_addr->sa_family == AF_INET) {
        return true;
    }
    if (entry->ifa_addr->sa_family != AF_INET6) {
        return false;
    }
    if (!flags->readable) {
        return true;
    }
    // The flag records carry interface indexes while getifaddrs gives names. The index is needed
    // as well as the address, since two interfaces can both hold the same link-local address, such
    // as fe80::1, in different states.
    const unsigned index = if_nametoindex(entry->ifa_name);
    // No index for the name, for instance because the interface disappeared after the listing: the
    // flags cannot be matched, so the address counts as usable.
    if (index == 0) {
        return true;
    }
    struct sockaddr_in6 in6;
    // Copied out rather than cast, which avoids relying on the alignment and type of the generic
    // sockaddr.
    KelMemCpy(&in6, entry->ifa_addr, sizeof in6);
    for (KelSizeT i = 0; i < flags->count; ++i) {
        const Ipv6Flags *f = &flags->entries[i];
        if (f->index == index && KelMemCmp(f->address, in6.sin6_addr.s6_addr, 16) == 0) {
            // Either bit alone makes the address unusable; other flag bits are ignored.
            return (f->flags & (kelPlatformIpv6AddressTentative | kelPlatformIpv6AddressDadFailed)) == 0;
        }
    }
    // An address that the dump did not mention is accepted too.
    return true;
}

// The device's own kind decides what a link layer alone cannot tell.
KelNetworkInterfaceType RecheckType(const char *deviceName, unsigned flags, bool ethernetLink) {
    // The loopback flag wins before the device folder is consulted, so a loopback device needs no
    // lookup there.
    if ((flags & IFF_LOOPBACK) != 0) {
        return KEL_NETWORKINTERFACE_TYPE_LOOPBACK;
    }
    switch (KelPlatformNetworkDeviceGetKind(deviceFolder, deviceName)) {
        case KEL_PLATFORM_NETWORK_DEVICE_WIFI:
            return KEL_NETWORKINTERFACE_TYPE_WIFI;
        case KEL_PLATFORM_NETWORK_DEVICE_WWAN:
            return KEL_NETWORKINTERFACE_TYPE_WIRELESS_WAN;
        default:
            // Neither Wi-Fi nor cellular: the caller's knowledge of the link decides between
            // Ethernet and other.
            return ethernetLink ? KEL_NETWORKINTERFACE_TYPE_ETHERNET : KEL_NETWORKINTERFACE_TYPE_OTHER;
    }
}

// On Linux getifaddrs describes a device's hardware address in an entry of the packet family. The
// result points into the list and is valid until freeifaddrs.
const struct ifaddrs *FindLinkEntry(const struct ifaddrs *list, const char *name) {
    for (const struct ifaddrs *e = list; e != nullptr; e = e->ifa_next) {
        if (e->ifa_addr != nullptr && e->ifa_addr->sa_family == AF_PACKET && KelStrCmp(e->ifa_name, name) == 0) {
            return e;
        }
    }
    return nullptr;
}

// The physical address and type of the entry's interface, from its link-layer entry.
void GetPhysAddrAndType(const struct ifaddrs *list, const struct ifaddrs *entry, KelUint8 physical[8],
                        KelUint32 *physicalLength, KelNetworkInterfaceType *type) {
    // An IPv4 address with a label ("eth0:1") belongs to the device before the colon.
    char device[IF_NAMESIZE * 2];
    // A local copy is needed because the label may be cut off below; the list itself is const.
    KelStrLCpy(device, entry->ifa_name, sizeof device);
    // The full name is tried first and the shortened one only if that finds nothing: "eth0:1" is
    // looked up as "eth0:1", then as "eth0". The shortened name also serves the device lookup in
    // RecheckType.
    const struct ifaddrs *link = FindLinkEntry(list, device);
    if (link == nullptr) {
        char *colon = KelStrChr(device, ':');
        if (colon != nullptr) {
            *colon = '\0';
            link = FindLinkEntry(list, device);
        }
    }
    *physicalLength = 0;
    KelMemSet(physical, 0, 8);
    // Without a link-layer entry the physical address stays empty, and the type rests on the
    // interface flags and the device folder.
    if (link == nullptr) {
        *type = RecheckType(device, entry->ifa_flags, false);
        return;
    }
    struct sockaddr_ll ll;
    KelMemCpy(&ll, link->ifa_addr, sizeof ll);
    KelUint32 length = ll.sll_halen;
    // sll_addr has room for 8 bytes, but the reported length may be larger, as with the 20-byte
    // addresses of InfiniBand. Without the limit the copy would run past both buffers.
    if (length > kelNetworkInterfaceMaxPhysicalAddressLength) {
        length = kelNetworkInterfaceMaxPhysicalAddressLength;
    }
    KelMemCpy(physical, ll.sll_addr, length);
    *physicalLength = length;
    switch (ll.sll_hatype) {
        case kArphrdRawIp:
            *type = KEL_NETWORKINTERFACE_TYPE_WIRELESS_WAN;
            break;
        case ARPHRD_TUNNEL:
        case ARPHRD_TUNNEL6:
        case ARPHRD_SIT:
        case ARPHRD_IPGRE:
        case kArphrdIp6Gre:
            *type = KEL_NETWORKINTERFACE_TYPE_TUNNEL;
            break;
        case ARPHRD_LOOPBACK:
            *type = KEL_NETWORKINTERFACE_TYPE_LOOPBACK;
            break;
        // Wi-Fi devices report the Ethernet link type as well, so this case has to ask for the
        // device's kind.
        case ARPHRD_ETHER:
            *type = RecheckType(device, entry->ifa_flags, true);
            break;
        // An unknown link type is logged but is no failure: the interface is still listed, as
        // loopback, Wi-Fi, cellular or other.
        default:
            KEL_LOG_INFO(kelTransportLogCategory, "Unhandled interface addr type %d for interface %s",
                         static_cast<int>(ll.sll_hatype), entry->ifa_name);
            *type = RecheckType(device, entry->ifa_flags, false);
            break;
    }
}

using NameSet = KelUnordered_KelString__KelVoidPtr;

// Adds the name to the set; false when it cannot be stored.
bool AddName(NameSet *set, const KelString *name) {
    KelPair_KelString__KelVoidPtr pair;
    pair.first = *name;  // borrowed for the insertion, which copies it
    pair.second = nullptr;
    // Only the node is tested, not whether the name was new, because an interface with several
    // addresses is added once for each of them.
    return KelUnorderedInsert(set, &pair).first.node != nullptr;
}

bool HasName(const NameSet *set, const KelString *name) { return KelUnorderedCount(set, name) != 0; }

// Builds one entry and appends a copy of it.
bool AppendEntry(KelVector_KelNetworkInterface *interfaces, const struct ifaddrs *list, const struct ifaddrs *entry,
                 const KelString *name, bool withAddress) {
    KelUint8 physical[8];
    KelUint32 physicalLength;
    KelNetworkInterfaceType type;
    GetPhysAddrAndType(list, entry, physical, &physicalLength, &type);
    KelNetworkInterface ni;
    // ifa_addr is read in this branch only. The not-up branch also receives entries whose address
    // is null or belongs to another family.
    if (withAddress) {
        KelSocketAddress address;
        if (KelSocketAddressConstructFromSockaddr(&address, entry->ifa_addr) == nullptr) {
            return false;
        }
        // KelNetworkInterfaceConstructFromSocketAddress rejects a port other than 0.
        KelSocketAddressSetPort(&address, 0);
        if (KelNetworkInterfaceConstructFromSocketAddress(&ni, name, true, type, &address, physical, physicalLength) ==
            nullptr) {
            return false;
        }
    } else if (KelNetworkInterfaceConstructNotUp(&ni, name, type, physical, physicalLength) == nullptr) {
        return false;
    }
    const bool appended = KelVectorPushBack(interfaces, &ni);
    // The vector holds its own copy, so the local entry is destroyed whether or not the append
    // worked.
    KelNetworkInterfaceDestruct(&ni);
    return appended;
}

// Two passes are needed because an interface's link-layer entry can precede its IP entries, when
// it is not yet known whether a usable address follows. With packet, IPv4 and IPv6 entries for
// "eth0", both addresses usable, the result is two up entries and nothing for the packet entry. On
// false the vector may be partly filled; the caller clears it.
bool ListInterfaces(KelVector_KelNetworkInterface *interfaces, const struct ifaddrs *list, const FlagTable *flags,
                    NameSet *names, KelAllocator *allocator) {
    // First pass: every interface that has a usable address.
    for (const struct ifaddrs *e = list; e != nullptr; e = e->ifa_next) {
        if (IsValidIpAddress(e, flags)) {
            KelString name;
            if (KelStringConstructCStr(&name, e->ifa_name, allocator) == nullptr) {
                return false;
            }
            const bool added = AddName(names, &name);
            KelStringDestruct(&name);
            if (!added) {
                return false;
            }
        }
    }
    // Second pass, in the system's order: one entry per usable address, one
    // not-up entry for each interface without any.
    for (const struct ifaddrs *e = list; e != nullptr; e = e->ifa_next) {
        KelString name;
        if (KelStringConstructCStr(&name, e->ifa_name, allocator) == nullptr) {
            return false;
        }
        bool ok = true;
        if (IsValidIpAddress(e, flags)) {
            ok = AppendEntry(interfaces, list, e, &name, true);
        } else if (!HasName(names, &name)) {
            // Adding the name afterwards keeps later unusable entries of the same interface, such
            // as a tentative IPv6 address after the packet entry, from producing a second not-up
            // entry.
            ok = AppendEntry(interfaces, list, e, &name, false) && AddName(names, &name);
        }
        KelStringDestruct(&name);
        if (!ok) {
            return false;
        }
    }
    return true;
}

}  // namespace

KelNetworkInterface *KelNetworkInterfaceConstructNotUp(KelNetworkInterface *ni, const KelString *name,
                                                       KelNetworkInterfaceType type, const KelUint8 *physicalAddress,
                                                       KelUint32 physicalAddressLength) {
    KelSocketAddress none;
    KelSocketAddressConstructDefault(&none);
    return Fill(ni, name, false, type, &none, physicalAddress, physicalAddressLength);
}

KelNetworkInterface *KelNetworkInterfaceConstructFromSocketAddress(KelNetworkInterface *ni, const KelString *name,
                                                                   KelBool up, KelNetworkInterfaceType type,
                                                                   const KelSocketAddress *address,
                                                                   const KelUint8 *physicalAddress,
                                                                   KelUint32 physicalAddressLength) {
    if (KelIpAddressIsUnspecified(&address->ip)) {
        return KelNetworkInterfaceConstructNotUp(ni, name, type, physicalAddress, physicalAddressLength);
    }
    if (address->port != 0) {
        return nullptr;
    }
    return Fill(ni, name, up, type, address, physicalAddress, physicalAddressLength);
}

KelNetworkInterface *KelNetworkInterfaceConstructCopy(KelNetworkInterface *ni, const KelNetworkInterface *other) {
    return Fill(ni, &other->name, other->up, other->type, &other->address, other->physicalAddress,
                other->physicalAddressLength);
}

KelNetworkInterface *KelNetworkInterfaceAssign(KelNetworkInterface *ni, const KelNetworkInterface *other) {
    if (ni == other) {
        return ni;
    }
    // Assigned before the other fields, since it is the only step that can fail; a failure
    // therefore leaves the destination whole.
    if (KelStringAssign(&ni->name, &other->name) == nullptr) {
        return nullptr;
    }
    ni->up = other->up;
    ni->type = other->type;
    ni->address = other->address;
    KelMemCpy(ni->physicalAddress, other->physicalAddress, sizeof ni->physicalAddress);
    ni->physicalAddressLength = other->physicalAddressLength;
    return ni;
}

void KelNetworkInterfaceSwap(KelNetworkInterface *a, KelNetworkInterface *b) {
    KelStringSwap(&a->name, &b->name);
    const KelBool up = a->up;
    a->up = b->up;
    b->up = up;
    const KelNetworkInterfaceType type = a->type;
    a->type = b->type;
    b->type = type;
    KelSocketAddressSwap(&a->address, &b->address);
    KelUint8 physical[kelNetworkInterfaceMaxPhysicalAddressLength];
    KelMemCpy(physical, a->physicalAddress, sizeof physical);
    KelMemCpy(a->physicalAddress, b->physicalAddress, sizeof physical);
    KelMemCpy(b->physicalAddress, physical, sizeof physical);
    const KelUint32 length = a->physicalAddressLength;
    a->physicalAddressLength = b->physicalAddressLength;
    b->physicalAddressLength = length;
}

void KelNetworkInterfaceDestruct(KelNetworkInterface *ni) { KelStringDestruct(&ni->name); }

KelBool KelNetworkInterfaceEqual(const KelNetworkInterface *a, const KelNetworkInterface *b) {
    // The lengths are compared before the bytes, so the count passed to the byte comparison holds
    // for both sides.
    return KelStringEqual(&a->name, &b->name) && a->up == b->up && a->type == b->type &&
           KelSocketAddressEqual(&a->address, &b->address) && a->physicalAddressLength == b->physicalAddressLength &&
           KelMemCmp(a->physicalAddress, b->physicalAddress, a->physicalAddressLength) == 0;
}

KelBool KelNetworkInterfaceLess(const KelNetworkInterface *, const KelNetworkInterface *) {
    // A string literal is never null, so its negation is false on each call; the text keeps the
    // reason inside the asserted expression.
    KEL_ASSERT(!"network interfaces have no order");
    return false;
}

KelBool KelNetworkInterfaceGetInterfaces(KelVector_KelNetworkInterface *interfaces, KelAllocator *allocator) {
    // Cleared before anything can fail, so the early returns below also leave the vector empty.
    KelVectorClear(interfaces);
    NameSet names;
    if (KelUnorderedConstruct(&names, KelStringHash, 16, allocator, allocator) == nullptr) {
        return false;
    }
    struct ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0) {
        KelUnorderedDestruct(&names);
        return false;
    }
    KelPlatformNetlink netlink;
    if (KelPlatformNetlinkOpen(&netlink) != 0) {
        freeifaddrs(list);
        KelUnorderedDestruct(&names);
        return false;
    }
    FlagTable flags = {allocator, nullptr, 0, 0, true, false};
    // A failed dump does not fail the listing: whatever records arrived are ignored and IPv6
    // addresses count as usable. Running out of memory in the callback is kept apart, because it
    // does fail the listing.
    flags.readable = KelPlatformNetlinkDumpIpv6Addresses(&netlink, FlagTableAdd, &flags) == 0;
    KelPlatformNetlinkClose(&netlink);

    const bool ok = !flags.outOfMemory && ListInterfaces(interfaces, list, &flags, &names, allocator);
    // Drops the entries appended before the failure, so callers never see a partial list.
    if (!ok) {
        KelVectorClear(interfaces);
    }
    FlagTableDestruct(&flags);
    // Freed only now because ListInterfaces reads names and addresses straight from this list; the
    // finished entries hold copies.
    freeifaddrs(list);
    KelUnorderedDestruct(&names);
    return ok;
}

KelBool KelNetworkInterfaceInit(void) { return true; }

void KelNetworkInterfaceUninit(void) {}

void KelNetworkInterfaceSetDeviceFolder_(const char *folder) {
    deviceFolder = folder != nullptr ? folder : kDefaultDeviceFolder;
}
