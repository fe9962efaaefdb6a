// KelIpAddress: one IPv4 or IPv6 address, its text forms and a few
// classification tests. A plain value record; nothing here allocates.
#ifndef KEL_TRANSPORT_KELIPADDRESS_H
#define KEL_TRANSPORT_KELIPADDRESS_H

#include "Kel/Utils/KelElementTraits.h"
#include "Kel/Utils/KelString.h"
#include "Kel/Utils/KelTypes.h"

// Address families. The numbers are those callers store and compare
// (configuration, signalling, the socket layer); the socket-address
// conversions translate them to and from the system's own numbers.
enum KelIpAddressFamily : KelUint32 {
    KEL_IPADDRESSFAMILY_IPV4 = 2,
    KEL_IPADDRESSFAMILY_IPV6 = 30,
};

struct KelIpAddress {
    KelIpAddressFamily family;
    KelUint8 address[16];  // network order; IPv4 uses the first 4 bytes
};

// The longest IPv6 text plus its terminator.
inline constexpr KelSizeT kelIpAddressMaxStrLen = 46;

// 4 for IPv4, 16 for IPv6; any other family stops on an assertion.
KelSizeT KelIpAddressGetAddrLen_(const KelIpAddress *ip);

// The unspecified addresses 0.0.0.0 and ::.
KelIpAddress *KelIpAddressConstructV4(KelIpAddress *ip);
KelIpAddress *KelIpAddressConstructV6(KelIpAddress *ip);
KelIpAddress *KelIpAddressConstructV4FromOctets(KelIpAddress *ip, const KelUint8 octets[4]);
KelIpAddress *KelIpAddressConstructV6FromOctets(KelIpAddress *ip, const KelUint8 octets[16]);

// Parsing. CStr: the whole terminated text is one address. CStrLen: exactly
// length characters make one address. CStrEnd: an address at the start of at
// most length characters; *end (optional) receives the first character after
// it. Null on failure (the family is then 0).
KelIpAddress *KelIpAddressConstructCStr(KelIpAddress *ip, const char *text);
KelIpAddress *KelIpAddressConstructCStrLen(KelIpAddress *ip, const char *text, KelSizeT length);
KelIpAddress *KelIpAddressConstructCStrEnd(KelIpAddress *ip, const char *text, KelSizeT length, const char **end);

KelIpAddress *KelIpAddressConstructCopy(KelIpAddress *ip, const KelIpAddress *other);
KelIpAddress *KelIpAddressAssign(KelIpAddress *ip, const KelIpAddress *other);
void KelIpAddressSwap(KelIpAddress *a, KelIpAddress *b);
inline void KelIpAddressDestruct(KelIpAddress *) {}
// Same family and the same address bytes.
KelBool KelIpAddressEqual(const KelIpAddress *a, const KelIpAddress *b);

inline KelIpAddressFamily KelIpAddressGetFamily(const KelIpAddress *ip) { return ip->family; }
inline KelBool KelIpAddressIsV4(const KelIpAddress *ip) { return ip->family == KEL_IPADDRESSFAMILY_IPV4; }
inline KelBool KelIpAddressIsV6(const KelIpAddress *ip) { return ip->family == KEL_IPADDRESSFAMILY_IPV6; }
inline const KelUint8 *KelIpAddressGetOctets(const KelIpAddress *ip) { return ip->address; }

// Prints the address ("1.2.3.4", "fe80::1", "::ffff:1.2.3.4") into buffer,
// truncated and terminated when size > 0; returns the length of the whole text.
KelSizeT KelIpAddressAsStr(const KelIpAddress *ip, char *buffer, KelSizeT size);
// Appends the printed address; false (string unchanged) when it cannot grow.
KelBool KelIpAddressAppendToString(const KelIpAddress *ip, KelString *string);

// Classification; false for an address of the other family.
KelBool KelIpAddressIsUnspecified(const KelIpAddress *ip);
KelBool KelIpAddressIsLoopback(const KelIpAddress *ip);     // 127/8, ::1
KelBool KelIpAddressIsV4Mapped(const KelIpAddress *ip);     // ::ffff:a.b.c.d
KelBool KelIpAddressIsMulticast(const KelIpAddress *ip);    // 224/4, ff00::/8
KelBool KelIpAddressIsPrivate(const KelIpAddress *ip);      // 10/8, 172.16/12, 192.168/16
KelBool KelIpAddressIsLinkLocal(const KelIpAddress *ip);    // fe80::/10

KEL_ELEMENT_TRAITS(KelIpAddress);

#endif
