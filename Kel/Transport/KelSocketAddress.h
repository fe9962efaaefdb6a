// KelSocketAddress: an IP address with a port and an IPv6 scope; its
// address:port text forms and its conversion to and from the system's socket
// address records. KelSocketAddressList: a growable list of them.
#ifndef KEL_TRANSPORT_KELSOCKETADDRESS_H
#define KEL_TRANSPORT_KELSOCKETADDRESS_H

#include <sys/socket.h>

#include "Kel/Os/KelAllocator.h"
#include "Kel/Transport/KelIpAddress.h"
#include "Kel/Utils/KelElementTraits.h"
#include "Kel/Utils/KelString.h"
#include "Kel/Utils/KelTypes.h"
#include "Kel/Utils/KelVector.h"

struct KelSocketAddress {
    KelIpAddress ip;   // first: the record is also its IP address
    KelUint16 port;    // host order
    KelUint32 scopeId; // IPv6 interface index; 0 for IPv4 and when none was given
};

// Room for "[" + the longest IPv6 text + "]:65535" and the terminator.
inline constexpr KelSizeT kelSocketAddressMaxStrLen = 64;

KelSocketAddress *KelSocketAddressConstructDefault(KelSocketAddress *sa);  // 0.0.0.0:0
KelSocketAddress *KelSocketAddressConstruct(KelSocketAddress *sa, const KelIpAddress *ip, KelUint16 port);
KelSocketAddress *KelSocketAddressConstructWithScope(KelSocketAddress *sa, const KelIpAddress *ip, KelUint16 port,
                                                     KelUint32 scopeId);
KelSocketAddress *KelSocketAddressConstructV4FromOctets(KelSocketAddress *sa, const KelUint8 octets[4],
                                                        KelUint16 port);
KelSocketAddress *KelSocketAddressConstructV6FromOctets(KelSocketAddress *sa, const KelUint8 octets[16],
                                                        KelUint16 port, KelUint32 scopeId);

// Parsing of "a.b.c.d:port", "[v6]:port", "[v6%scope]:port", "[a.b.c.d]:port"
// and "v6 port" (a single blank lets an unbracketed IPv6 address carry a
// port). A port is required. The three variants are those of KelIpAddress:
// whole terminated text, exactly length characters, or a prefix of at most
// length characters with *end (optional) after it. Null on failure.
KelSocketAddress *KelSocketAddressConstructCStr(KelSocketAddress *sa, const char *text);
KelSocketAddress *KelSocketAddressConstructCStrLen(KelSocketAddress *sa, const char *text, KelSizeT length);
KelSocketAddress *KelSocketAddressConstructCStrEnd(KelSocketAddress *sa, const char *text, KelSizeT length,
                                                   const char **end);

// From a system record (sockaddr_in or sockaddr_in6); null, leaving the
// destination unchanged, for any other family.
KelSocketAddress *KelSocketAddressConstructFromSockaddr(KelSocketAddress *sa, const struct sockaddr *addr);
KelSocketAddress *KelSocketAddressAssignFromSockaddr(KelSocketAddress *sa, const struct sockaddr *addr);
// Writes the system record into storage, whose capacity *length gives, and
// sets *length to the record's size. Null, writing nothing, when the
// capacity is too small. Callers pass a sockaddr_storage.
struct sockaddr *KelSocketAddressGetSockaddr(const KelSocketAddress *sa, struct sockaddr *storage, socklen_t *length);

KelSocketAddress *KelSocketAddressConstructCopy(KelSocketAddress *sa, const KelSocketAddress *other);
// Address and scope of other, the given port.
KelSocketAddress *KelSocketAddressConstructCopyWithPort(KelSocketAddress *sa, const KelSocketAddress *other,
                                                        KelUint16 port);
KelSocketAddress *KelSocketAddressAssign(KelSocketAddress *sa, const KelSocketAddress *other);
void KelSocketAddressSwap(KelSocketAddress *a, KelSocketAddress *b);
inline void KelSocketAddressDestruct(KelSocketAddress *) {}

inline KelUint16 KelSocketAddressGetPort(const KelSocketAddress *sa) { return sa->port; }
inline void KelSocketAddressSetPort(KelSocketAddress *sa, KelUint16 port) { sa->port = port; }
inline KelUint32 KelSocketAddressGetScopeId(const KelSocketAddress *sa) { return sa->scopeId; }
inline void KelSocketAddressSetScopeId(KelSocketAddress *sa, KelUint32 scopeId) { sa->scopeId = scopeId; }
inline KelIpAddress *KelSocketAddressGetIpAddress(KelSocketAddress *sa) { return &sa->ip; }
inline const KelIpAddress *KelSocketAddressGetIpAddressConst(const KelSocketAddress *sa) { return &sa->ip; }

// Port, family and address bytes; the scope is ignored.
KelBool KelSocketAddressEqual(const KelSocketAddress *a, const KelSocketAddress *b);
// The same and equal scopes.
KelBool KelSocketAddressEqualWithScope(const KelSocketAddress *a, const KelSocketAddress *b);
// Socket addresses have no order: always false.
KelBool KelSocketAddressLess(const KelSocketAddress *a, const KelSocketAddress *b);

// "a.b.c.d:port" or "[v6]:port" (the scope is not printed), truncated and
// terminated when size > 0; returns the length of the whole text.
KelSizeT KelSocketAddressAsStr(const KelSocketAddress *sa, char *buffer, KelSizeT size);
// False (string unchanged) when the string cannot grow.
KelBool KelSocketAddressAppendToString(const KelSocketAddress *sa, KelString *string);

KEL_ELEMENT_TRAITS(KelSocketAddress);
KEL_VECTOR_INSTANCE(KelSocketAddress);

// ---- list ----

using KelSocketAddressList = KelVector_KelSocketAddress;

KelSocketAddressList *KelSocketAddressListConstructDefault(KelSocketAddressList *list, KelAllocator *allocator);
KelSocketAddressList *KelSocketAddressListConstructCopy(KelSocketAddressList *list, const KelSocketAddressList *other);
void KelSocketAddressListDestruct(KelSocketAddressList *list);
// Destroys every element and keeps the storage.
void KelSocketAddressListClear(KelSocketAddressList *list);
// Appends a copy; when full the capacity becomes twice the size (2 for an
// empty list). False, nothing appended, when the storage cannot grow.
KelBool KelSocketAddressListInsert(KelSocketAddressList *list, const KelSocketAddress *sa);
KelSizeT KelSocketAddressListGetSize(const KelSocketAddressList *list);
// By index, unchecked.
KelSocketAddress *KelSocketAddressListGetElem(KelSocketAddressList *list, KelSizeT index);
const KelSocketAddress *KelSocketAddressListGetElemConst(const KelSocketAddressList *list, KelSizeT index);

#endif
