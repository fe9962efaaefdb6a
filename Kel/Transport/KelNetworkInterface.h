// KelNetworkInterface: one network-interface address of the host, and the
// listing of all of them. An interface is listed once per usable IP address;
// an interface without one is listed once, not up.
#ifndef KEL_TRANSPORT_KELNETWORKINTERFACE_H
#define KEL_TRANSPORT_KELNETWORKINTERFACE_H

#include "Kel/Os/KelAllocator.h"
#include "Kel/Transport/KelSocketAddress.h"
#include "Kel/Utils/KelElementTraits.h"
#include "Kel/Utils/KelString.h"
#include "Kel/Utils/KelTypes.h"
#include "Kel/Utils/KelVector.h"

enum KelNetworkInterfaceType : KelUint32 {
    KEL_NETWORKINTERFACE_TYPE_OTHER = 0,
    KEL_NETWORKINTERFACE_TYPE_ETHERNET = 1,
    KEL_NETWORKINTERFACE_TYPE_WIFI = 2,
    KEL_NETWORKINTERFACE_TYPE_WIRELESS_WAN = 3,
    KEL_NETWORKINTERFACE_TYPE_LOOPBACK = 4,
    KEL_NETWORKINTERFACE_TYPE_TUNNEL = 5,
};

inline constexpr KelUint32 kelNetworkInterfaceMaxPhysicalAddressLength = 8;

struct KelNetworkInterface {
    KelString name;                 // the system's interface name
    KelBool up;                     // carries a usable IP address
    KelNetworkInterfaceType type;
    KelSocketAddress address;       // port 0; 0.0.0.0 when not up
    KelUint8 physicalAddress[kelNetworkInterfaceMaxPhysicalAddressLength];
    KelUint32 physicalAddressLength;  // 0 to 8; longer link-layer addresses are cut
};

// The name is copied with its own allocator. Null on failure.
KelNetworkInterface *KelNetworkInterfaceConstructNotUp(KelNetworkInterface *ni, const KelString *name,
                                                       KelNetworkInterfaceType type, const KelUint8 *physicalAddress,
                                                       KelUint32 physicalAddressLength);
// An unspecified address gives a not-up entry; an address with a port
// other than 0 fails.
KelNetworkInterface *KelNetworkInterfaceConstructFromSocketAddress(KelNetworkInterface *ni, const KelString *name,
                                                                   KelBool up, KelNetworkInterfaceType type,
                                                                   const KelSocketAddress *address,
                                                                   const KelUint8 *physicalAddress,
                                                                   KelUint32 physicalAddressLength);
KelNetworkInterface *KelNetworkInterfaceConstructCopy(KelNetworkInterface *ni, const KelNetworkInterface *other);
// Null (the destination unchanged) when the name cannot be copied.
KelNetworkInterface *KelNetworkInterfaceAssign(KelNetworkInterface *ni, const KelNetworkInterface *other);
void KelNetworkInterfaceSwap(KelNetworkInterface *a, KelNetworkInterface *b);
void KelNetworkInterfaceDestruct(KelNetworkInterface *ni);

// Name, up flag, type, port, family, address bytes and physical address;
// the scope is not compared.
KelBool KelNetworkInterfaceEqual(const KelNetworkInterface *a, const KelNetworkInterface *b);
// Interfaces have no order: stops on an assertion.
KelBool KelNetworkInterfaceLess(const KelNetworkInterface *a, const KelNetworkInterface *b);

inline const KelString *KelNetworkInterfaceGetName(const KelNetworkInterface *ni) { return &ni->name; }
inline KelBool KelNetworkInterfaceIsUp(const KelNetworkInterface *ni) { return ni->up; }
inline KelNetworkInterfaceType KelNetworkInterfaceGetType(const KelNetworkInterface *ni) { return ni->type; }
inline KelBool KelNetworkInterfaceIsLoopback(const KelNetworkInterface *ni) {
    return ni->type == KEL_NETWORKINTERFACE_TYPE_LOOPBACK;
}
inline KelBool KelNetworkInterfaceIsWirelessWan(const KelNetworkInterface *ni) {
    return ni->type == KEL_NETWORKINTERFACE_TYPE_WIRELESS_WAN;
}
inline const KelSocketAddress *KelNetworkInterfaceGetAddress(const KelNetworkInterface *ni) { return &ni->address; }
inline const KelUint8 *KelNetworkInterfaceGetPhysicalAddress(const KelNetworkInterface *ni) {
    return ni->physicalAddress;
}
inline KelUint32 KelNetworkInterfaceGetPhysicalAddressLength(const KelNetworkInterface *ni) {
    return ni->physicalAddressLength;
}

KEL_ELEMENT_TRAITS(KelNetworkInterface);
KEL_VECTOR_INSTANCE(KelNetworkInterface);

// Replaces the vector's contents with the host's interfaces (names built
// with allocator, which also serves the listing's temporaries). False, with
// the vector empty, on any failure.
KelBool KelNetworkInterfaceGetInterfaces(KelVector_KelNetworkInterface *interfaces, KelAllocator *allocator);

// Init-table pair of the module; nothing to do.
KelBool KelNetworkInterfaceInit(void);
void KelNetworkInterfaceUninit(void);

// Test seam: the folder holding one entry per network device, by default
// "/sys/class/net"; null restores the default. Not thread-safe.
void KelNetworkInterfaceSetDeviceFolder_(const char *folder);

#endif
