// KelTransportAddress: an endpoint on a particular transport. The transport
// plus an optional socket address and the optional attributes of an ICE
// candidate (connection mode, foundation, priority, type, related address),
// a transport-specific datum, a candidate state, a default marker and a
// local port range. Every optional member has a presence bit; getters return
// a pointer to the member, or null when it is absent.
//
// The transport's table may take over construction, copying, destruction
// and printing of its addresses; where its entries are null the generic
// behaviour below applies (TCP and UDP use it).
#ifndef KEL_TRANSPORT_KELTRANSPORTADDRESS_H
#define KEL_TRANSPORT_KELTRANSPORTADDRESS_H

#include "Kel/Os/KelAllocator.h"
#include "Kel/Transport/KelNetworkInterface.h"
#include "Kel/Transport/KelSocketAddress.h"
#include "Kel/Transport/KelTransport.h"
#include "Kel/Utils/KelElementTraits.h"
#include "Kel/Utils/KelString.h"
#include "Kel/Utils/KelTypes.h"
#include "Kel/Utils/KelVector.h"

enum KelTransportAddressConnectionMode : KelUint32 {
    KEL_TRANSPORT_ADDRESS_CONNECTION_MODE_Active = 1,              // "act"
    KEL_TRANSPORT_ADDRESS_CONNECTION_MODE_Passive = 2,             // "pass"
    KEL_TRANSPORT_ADDRESS_CONNECTION_MODE_SimultaneousOpen = 3,    // "so"
};

enum KelTransportAddressType : KelUint32 {
    KEL_TRANSPORT_ADDRESS_TYPE_Host = 1,             // "host"
    KEL_TRANSPORT_ADDRESS_TYPE_ServerReflexive = 2,  // "srflx"
    KEL_TRANSPORT_ADDRESS_TYPE_PeerReflexive = 3,    // "prflx"
    KEL_TRANSPORT_ADDRESS_TYPE_Relay = 4,            // "relay"
};

enum KelTransportAddressState : KelUint32 {
    KEL_TRANSPORT_ADDRESS_STATE_BadState = 0,
    KEL_TRANSPORT_ADDRESS_STATE_Valid = 1,      // "valid"
    KEL_TRANSPORT_ADDRESS_STATE_Pending = 2,    // "pending"
    KEL_TRANSPORT_ADDRESS_STATE_Invalid = 3,    // "invalid"
    KEL_TRANSPORT_ADDRESS_STATE_Duplicate = 4,  // "duplicate"
};

// Presence bits of the flags word, and the default marker.
enum : KelUint16 {
    KEL_TRANSPORT_ADDRESS_HAS_ADDRESS = 0x01,
    KEL_TRANSPORT_ADDRESS_HAS_CONNECTION_MODE = 0x02,
    KEL_TRANSPORT_ADDRESS_HAS_FOUNDATION = 0x04,
    KEL_TRANSPORT_ADDRESS_HAS_PRIORITY = 0x08,
    KEL_TRANSPORT_ADDRESS_HAS_TYPE = 0x10,
    KEL_TRANSPORT_ADDRESS_HAS_RELATED_ADDRESS = 0x20,
    KEL_TRANSPORT_ADDRESS_HAS_PLUGIN_DATA = 0x40,
    KEL_TRANSPORT_ADDRESS_HAS_MIN_PORT = 0x80,
    KEL_TRANSPORT_ADDRESS_HAS_MAX_PORT = 0x100,
    KEL_TRANSPORT_ADDRESS_DEFAULT = 0x200,  // the default address of a list
};

struct KelTransportAddress {
    KelTransport *transport;  // not owned
    KelSocketAddress address;
    KelTransportAddressConnectionMode connectionMode;
    KelString foundation;  // owned while present
    KelUint32 priority;
    KelTransportAddressType type;
    KelSocketAddress relatedAddress;
    void *plugInData;  // owned through the transport's plug-in operations
    KelTransportAddressState state;  // always present
    KelUint16 minPort;
    KelUint16 maxPort;
    KelUint16 flags;
};

// ---- construction: each fills the caller's record and returns it, or null
// after destroying what it built ----

// The transport's ConstructDefaultAddress when it has one; otherwise the
// fresh state: ports 0 and 65535 present, state valid, nothing else.
KelTransportAddress *KelTransportAddressConstructDefault(KelTransportAddress *address, KelTransport *transport);
// The transport's ConstructAddressFromSocketAddress when present; otherwise
// a copy of the socket address.
KelTransportAddress *KelTransportAddressConstructFromSocketAddress(KelTransportAddress *address,
                                                                   KelTransport *transport,
                                                                   const KelSocketAddress *socketAddress);
// The transport's ConstructAddressFromString when present; otherwise an
// empty text gives an address without socket address and any other text
// must be a whole socket-address text.
KelTransportAddress *KelTransportAddressConstructFromString(KelTransportAddress *address, KelTransport *transport,
                                                            const char *text, KelSizeT length);
KelTransportAddress *KelTransportAddressConstructCopy(KelTransportAddress *address, const KelTransportAddress *other);
// The fresh state only; for transports building their own addresses.
KelTransportAddress *KelTransportAddressConstructInternal_(KelTransportAddress *address, KelTransport *transport);
void KelTransportAddressDestruct(KelTransportAddress *address);
// Destruct, then construct a copy; nothing when both are the same record.
KelTransportAddress *KelTransportAddressAssign(KelTransportAddress *address, const KelTransportAddress *other);
void KelTransportAddressSwap(KelTransportAddress *a, KelTransportAddress *b);
// Transport addresses have neither equality nor order: both stop on an
// assertion. They exist so that containers can be instantiated.
KelBool KelTransportAddressEqual(const KelTransportAddress *a, const KelTransportAddress *b);
KelBool KelTransportAddressLess(const KelTransportAddress *a, const KelTransportAddress *b);

// ---- members ----

inline KelTransport *KelTransportAddressGetTransport(const KelTransportAddress *a) { return a->transport; }

const KelSocketAddress *KelTransportAddressGetAddress(const KelTransportAddress *address);
// A socket address of neither IP family stops on an assertion.
KelBool KelTransportAddressSetAddress(KelTransportAddress *address, const KelSocketAddress *socketAddress);
void KelTransportAddressClearAddress(KelTransportAddress *address);

const KelTransportAddressConnectionMode *KelTransportAddressGetConnectionMode(const KelTransportAddress *address);
KelBool KelTransportAddressSetConnectionMode(KelTransportAddress *address, KelTransportAddressConnectionMode mode);
void KelTransportAddressClearConnectionMode(KelTransportAddress *address);

const KelString *KelTransportAddressGetFoundation(const KelTransportAddress *address);
// Assigns the text when a foundation with the same allocator is present,
// otherwise builds a new string with the allocator; false when the text
// cannot be stored (the address then has no foundation).
KelBool KelTransportAddressSetFoundation(KelTransportAddress *address, const KelString *text,
                                         KelAllocator *allocator);
void KelTransportAddressClearFoundation(KelTransportAddress *address);

const KelUint32 *KelTransportAddressGetPriority(const KelTransportAddress *address);
KelBool KelTransportAddressSetPriority(KelTransportAddress *address, KelUint32 priority);
void KelTransportAddressClearPriority(KelTransportAddress *address);

const KelTransportAddressType *KelTransportAddressGetType(const KelTransportAddress *address);
KelBool KelTransportAddressSetType(KelTransportAddress *address, KelTransportAddressType type);
void KelTransportAddressClearType(KelTransportAddress *address);

const KelSocketAddress *KelTransportAddressGetRelatedAddress(const KelTransportAddress *address);
// A socket address of neither IP family stops on an assertion.
KelBool KelTransportAddressSetRelatedAddress(KelTransportAddress *address, const KelSocketAddress *socketAddress);
void KelTransportAddressClearRelatedAddress(KelTransportAddress *address);

// The datum, or null when absent.
void *KelTransportAddressGetPlugInData(const KelTransportAddress *address);
// Frees a present datum through the transport's FreeAddressPlugInData first.
KelBool KelTransportAddressSetPlugInData(KelTransportAddress *address, void *data);
void KelTransportAddressClearPlugInData(KelTransportAddress *address);

inline KelTransportAddressState KelTransportAddressGetState(const KelTransportAddress *a) { return a->state; }
KelBool KelTransportAddressSetState(KelTransportAddress *address, KelTransportAddressState state);

KelBool KelTransportAddressGetDefault(const KelTransportAddress *address);
KelBool KelTransportAddressSetDefault(KelTransportAddress *address, KelBool isDefault);

// 0 when absent.
KelUint16 KelTransportAddressGetMinPort(const KelTransportAddress *address);
KelBool KelTransportAddressSetMinPort(KelTransportAddress *address, KelUint16 port);
// 65535 when absent.
KelUint16 KelTransportAddressGetMaxPort(const KelTransportAddress *address);
KelBool KelTransportAddressSetMaxPort(KelTransportAddress *address, KelUint16 port);

// ---- text forms ----

// "act", "pass", "so"; a value outside the table stops on an assertion.
const char *KelTransportAddressConnectionModeGetString(KelTransportAddressConnectionMode mode);
// Any letter case; false (*mode untouched) for any other text.
KelBool KelTransportAddressConnectionModeParseString(const char *text, KelTransportAddressConnectionMode *mode);
// "host", "srflx", "prflx", "relay".
const char *KelTransportAddressTypeGetString(KelTransportAddressType type);
KelBool KelTransportAddressTypeParseString(const char *text, KelTransportAddressType *type);
// "valid", "pending", "invalid", "duplicate"; BadState and any other value
// stop on an assertion.
const char *KelTransportAddressStateGetString(KelTransportAddressState state);

// The transport's GetAddressAsString when present; otherwise the socket
// address's text when there is one; otherwise an empty text (when size is
// not 0) and 0. Returns the length of the whole text.
KelSizeT KelTransportAddressGetAddressAsStr(const KelTransportAddress *address, char *buffer, KelSizeT size);

KEL_ELEMENT_TRAITS(KelTransportAddress);
KEL_VECTOR_INSTANCE(KelTransportAddress);

// ---- lists ----

// Appends an address of the transport for every interface that is up and
// not a loopback interface, in list order (port 0). False, with the vector
// cleared, on any failure.
KelBool KelTransportAddressBuildVectorFromNetworkInterfaces(KelVector_KelTransportAddress *vector,
                                                            const KelVector_KelNetworkInterface *interfaces,
                                                            KelTransport *transport);
// Null for an empty vector; the only element of a one-element vector;
// otherwise the first element with the default marker, or the first element.
KelTransportAddress *KelTransportAddressVectorGetDefaultAddress(KelVector_KelTransportAddress *vector);

// Internal, shared by the IP transports' plug-ins: an address open to every
// port (0 to 65535), alone, at a socket address, or at the first address a
// host name resolves to (false when it resolves to none).
KelBool KelTransportAddressConstructAnyPort_(KelTransportAddress *address);
KelBool KelTransportAddressConstructAnyPortAt_(KelTransportAddress *address, const KelSocketAddress *socketAddress);
KelBool KelTransportAddressConstructAnyPortAtHost_(KelTransportAddress *address, const char *text,
                                                   KelAllocator *allocator);

#endif
