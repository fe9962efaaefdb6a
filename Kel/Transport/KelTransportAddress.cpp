#include "Kel/Transport/KelTransportAddress.h"

#include "Kel/Os/KelLog.h"
#include "Kel/Transport/KelHost.h"
#include "Kel/Transport/KelTransportLog.h"
#include "Kel/Utils/KelMisc.h"
#include "Kel/Utils/KelStdCLib.h"

namespace {

constexpr KelUint16 freshFlags = KEL_TRANSPORT_ADDRESS_HAS_MIN_PORT | KEL_TRANSPORT_ADDRESS_HAS_MAX_PORT;

KelBool Has(const KelTransportAddress *a, KelUint16 bit) { return (a->flags & bit) != 0; }

void AssertIpFamily(const KelSocketAddress *sa) {
    KEL_ASSERT(sa->ip.family == KEL_IPADDRESSFAMILY_IPV4 || sa->ip.family == KEL_IPADDRESSFAMILY_IPV6);
}

// Frees a present datum through the transport and clears its bit.
void FreePlugInData(KelTransportAddress *a) {
    if (Has(a, KEL_TRANSPORT_ADDRESS_HAS_PLUGIN_DATA)) {
        const KelTransportPlugIn *plugIn = a->transport->plugIn;
        if (plugIn->FreeAddressPlugInData != nullptr) {
            plugIn->FreeAddressPlugInData(a->transport, a, a->plugInData);
        }
        a->plugInData = nullptr;
        a->flags &= static_cast<KelUint16>(~KEL_TRANSPORT_ADDRESS_HAS_PLUGIN_DATA);
    }
}

struct NamedValue {
    const char *name;
    KelUint32 value;
};

constexpr NamedValue connectionModeNames[] = {
    {"act", KEL_TRANSPORT_ADDRESS_CONNECTION_MODE_Active},
    {"pass", KEL_TRANSPORT_ADDRESS_CONNECTION_MODE_Passive},
    {"so", KEL_TRANSPORT_ADDRESS_CONNECTION_MODE_SimultaneousOpen},
};
constexpr NamedValue typeNames[] = {
    {"host", KEL_TRANSPORT_ADDRESS_TYPE_Host},
    {"srflx", KEL_TRANSPORT_ADDRESS_TYPE_ServerReflexive},
    {"prflx", KEL_TRANSPORT_ADDRESS_TYPE_PeerReflexive},
    {"relay", KEL_TRANSPORT_ADDRESS_TYPE_Relay},
};
constexpr NamedValue stateNames[] = {
    {"valid", KEL_TRANSPORT_ADDRESS_STATE_Valid},
    {"pending", KEL_TRANSPORT_ADDRESS_STATE_Pending},
    {"invalid", KEL_TRANSPORT_ADDRESS_STATE_Invalid},
    {"duplicate", KEL_TRANSPORT_ADDRESS_STATE_Duplicate},
};

template <KelSizeT N>
const char *NameOf(const NamedValue (&table)[N], KelUint32 value, const char *function) {
    for (const NamedValue &entry : table) {
        if (entry.value == value) {
            return entry.name;
        }
    }
    KEL_ASSERT_NAMED(!"value outside the table", function);
    return nullptr;
}

template <KelSizeT N>
KelBool ValueOf(const NamedValue (&table)[N], const char *text, KelUint32 *value) {
    if (text == nullptr) {
        return false;
    }
    for (const NamedValue &entry : table) {
        if (KelStrCaseCmp(text, entry.name) == 0) {
            *value = entry.value;
            return true;
        }
    }
    return false;
}

}  // namespace

// ---- construction ----

KelTransportAddress *KelTransportAddressConstructInternal_(KelTransportAddress *a, KelTransport *transport) {
    a->transport = transport;
    KelSocketAddressConstructDefault(&a->address);
    a->connectionMode = KEL_TRANSPORT_ADDRESS_CONNECTION_MODE_Active;
    a->foundation = KelString{};
    a->priority = 0;
    a->type = KEL_TRANSPORT_ADDRESS_TYPE_Host;
    KelSocketAddressConstructDefault(&a->relatedAddress);
    a->plugInData = nullptr;
    a->state = KEL_TRANSPORT_ADDRESS_STATE_Valid;
    a->minPort = 0;
    a->maxPort = 65535;
    a->flags = freshFlags;
    return a;
}

KelTransportAddress *KelTransportAddressConstructDefault(KelTransportAddress *a, KelTransport *transport) {
    KelTransportAddressConstructInternal_(a, transport);
    if (transport->plugIn->ConstructDefaultAddress != nullptr &&
        !transport->plugIn->ConstructDefaultAddress(transport, a)) {
        KelTransportAddressDestruct(a);
        return nullptr;
    }
    return a;
}

KelTransportAddress *KelTransportAddressConstructFromSocketAddress(KelTransportAddress *a, KelTransport *transport,
                                                                   const KelSocketAddress *socketAddress) {
    KelTransportAddressConstructInternal_(a, transport);
    if (transport->plugIn->ConstructAddressFromSocketAddress != nullptr) {
        if (!transport->plugIn->ConstructAddressFromSocketAddress(transport, a, socketAddress)) {
            KelTransportAddressDestruct(a);
            return nullptr;
        }
        return a;
    }
    KelTransportAddressSetAddress(a, socketAddress);
    return a;
}

KelTransportAddress *KelTransportAddressConstructFromString(KelTransportAddress *a, KelTransport *transport,
                                                            const char *text, KelSizeT length) {
    KelTransportAddressConstructInternal_(a, transport);
    if (transport->plugIn->ConstructAddressFromString != nullptr) {
        if (!transport->plugIn->ConstructAddressFromString(transport, a, text, length)) {
            KelTransportAddressDestruct(a);
            return nullptr;
        }
        return a;
    }
    if (length == 0) {
        return a;
    }
    if (text == nullptr || KelSocketAddressConstructCStrLen(&a->address, text, length) == nullptr) {
        KelTransportAddressDestruct(a);
        return nullptr;
    }
    a->flags |= KEL_TRANSPORT_ADDRESS_HAS_ADDRESS;
    return a;
}

KelTransportAddress *KelTransportAddressConstructCopy(KelTransportAddress *a, const KelTransportAddress *other) {
    KelTransportAddressConstructInternal_(a, other->transport);
    a->flags = other->flags;
    if (Has(other, KEL_TRANSPORT_ADDRESS_HAS_ADDRESS)) {
        KelSocketAddressAssign(&a->address, &other->address);
    }
    if (Has(other, KEL_TRANSPORT_ADDRESS_HAS_CONNECTION_MODE)) {
        a->connectionMode = other->connectionMode;
    }
    if (Has(other, KEL_TRANSPORT_ADDRESS_HAS_FOUNDATION) &&
        KelStringConstructCopy(&a->foundation, &other->foundation) == nullptr) {
        a->flags = 0;
        return nullptr;
    }
    if (Has(other, KEL_TRANSPORT_ADDRESS_HAS_RELATED_ADDRESS)) {
        KelSocketAddressAssign(&a->relatedAddress, &other->relatedAddress);
    }
    if (Has(other, KEL_TRANSPORT_ADDRESS_HAS_PRIORITY)) {
        a->priority = other->priority;
    }
    if (Has(other, KEL_TRANSPORT_ADDRESS_HAS_TYPE)) {
        a->type = other->type;
    }
    if (Has(other, KEL_TRANSPORT_ADDRESS_HAS_PLUGIN_DATA)) {
        // Without a copy operation the datum is not carried over: the copy
        // must not share what the source alone may free.
        a->flags &= static_cast<KelUint16>(~KEL_TRANSPORT_ADDRESS_HAS_PLUGIN_DATA);
        const KelTransportPlugIn *plugIn = other->transport->plugIn;
        if (plugIn->CopyAddressPlugInData != nullptr &&
            !plugIn->CopyAddressPlugInData(other->transport, a, other, other->plugInData)) {
            if (Has(a, KEL_TRANSPORT_ADDRESS_HAS_FOUNDATION)) {
                KelStringDestruct(&a->foundation);
            }
            a->flags = 0;
            return nullptr;
        }
    }
    if (Has(other, KEL_TRANSPORT_ADDRESS_HAS_MIN_PORT)) {
        a->minPort = other->minPort;
    }
    if (Has(other, KEL_TRANSPORT_ADDRESS_HAS_MAX_PORT)) {
        a->maxPort = other->maxPort;
    }
    a->state = other->state;
    return a;
}

void KelTransportAddressDestruct(KelTransportAddress *a) {
    FreePlugInData(a);
    if (Has(a, KEL_TRANSPORT_ADDRESS_HAS_FOUNDATION)) {
        KelStringDestruct(&a->foundation);
        a->flags &= static_cast<KelUint16>(~KEL_TRANSPORT_ADDRESS_HAS_FOUNDATION);
    }
}

KelTransportAddress *KelTransportAddressAssign(KelTransportAddress *a, const KelTransportAddress *other) {
    if (a == other) {
        return a;
    }
    KelTransportAddressDestruct(a);
    return KelTransportAddressConstructCopy(a, other);
}

void KelTransportAddressSwap(KelTransportAddress *a, KelTransportAddress *b) {
    // Every member moves as it is: the foundation's text block and the
    // plug-in datum change hands without copying.
    KelTransportAddress t = *a;
    *a = *b;
    *b = t;
}

KelBool KelTransportAddressEqual(const KelTransportAddress *, const KelTransportAddress *) {
    KEL_ASSERT(!"transport addresses have no equality");
    return false;
}

KelBool KelTransportAddressLess(const KelTransportAddress *, const KelTransportAddress *) {
    KEL_ASSERT(!"transport addresses have no order");
    return false;
}

// ---- members ----

const KelSocketAddress *KelTransportAddressGetAddress(const KelTransportAddress *a) {
    return Has(a, KEL_TRANSPORT_ADDRESS_HAS_ADDRESS) ? &a->address : nullptr;
}

KelBool KelTransportAddressSetAddress(KelTransportAddress *a, const KelSocketAddress *sa) {
    AssertIpFamily(sa);
    KelSocketAddressAssign(&a->address, sa);
    a->flags |= KEL_TRANSPORT_ADDRESS_HAS_ADDRESS;
    return true;
}

void KelTransportAddressClearAddress(KelTransportAddress *a) {
    a->flags &= static_cast<KelUint16>(~KEL_TRANSPORT_ADDRESS_HAS_ADDRESS);
}

const KelTransportAddressConnectionMode *KelTransportAddressGetConnectionMode(const KelTransportAddress *a) {
    return Has(a, KEL_TRANSPORT_ADDRESS_HAS_CONNECTION_MODE) ? &a->connectionMode : nullptr;
}

KelBool KelTransportAddressSetConnectionMode(KelTransportAddress *a, KelTransportAddressConnectionMode mode) {
    a->connectionMode = mode;
    a->flags |= KEL_TRANSPORT_ADDRESS_HAS_CONNECTION_MODE;
    return true;
}

void KelTransportAddressClearConnectionMode(KelTransportAddress *a) {
    a->flags &= static_cast<KelUint16>(~KEL_TRANSPORT_ADDRESS_HAS_CONNECTION_MODE);
}

const KelString *KelTransportAddressGetFoundation(const KelTransportAddress *a) {
    return Has(a, KEL_TRANSPORT_ADDRESS_HAS_FOUNDATION) ? &a->foundation : nullptr;
}

KelBool KelTransportAddressSetFoundation(KelTransportAddress *a, const KelString *text, KelAllocator *allocator) {
    if (Has(a, KEL_TRANSPORT_ADDRESS_HAS_FOUNDATION)) {
        if (a->foundation.allocator == allocator) {
            if (KelStringAssign(&a->foundation, text) != nullptr) {
                return true;
            }
        }
        KelTransportAddressClearFoundation(a);
    }
    if (KelStringConstructCStrLen(&a->foundation, KelStringGetCStr(text), text->length, allocator) == nullptr) {
        return false;
    }
    a->flags |= KEL_TRANSPORT_ADDRESS_HAS_FOUNDATION;
    return true;
}

void KelTransportAddressClearFoundation(KelTransportAddress *a) {
    if (Has(a, KEL_TRANSPORT_ADDRESS_HAS_FOUNDATION)) {
        KelStringDestruct(&a->foundation);
        a->flags &= static_cast<KelUint16>(~KEL_TRANSPORT_ADDRESS_HAS_FOUNDATION);
    }
}

const KelUint32 *KelTransportAddressGetPriority(const KelTransportAddress *a) {
    return Has(a, KEL_TRANSPORT_ADDRESS_HAS_PRIORITY) ? &a->priority : nullptr;
}

KelBool KelTransportAddressSetPriority(KelTransportAddress *a, KelUint32 priority) {
    a->priority = priority;
    a->flags |= KEL_TRANSPORT_ADDRESS_HAS_PRIORITY;
    return true;
}

void KelTransportAddressClearPriority(KelTransportAddress *a) {
    a->flags &= static_cast<KelUint16>(~KEL_TRANSPORT_ADDRESS_HAS_PRIORITY);
}

const KelTransportAddressType *KelTransportAddressGetType(const KelTransportAddress *a) {
    return Has(a, KEL_TRANSPORT_ADDRESS_HAS_TYPE) ? &a->type : nullptr;
}

KelBool KelTransportAddressSetType(KelTransportAddress *a, KelTransportAddressType type) {
    a->type = type;
    a->flags |= KEL_TRANSPORT_ADDRESS_HAS_TYPE;
    return true;
}

void KelTransportAddressClearType(KelTransportAddress *a) {
    a->flags &= static_cast<KelUint16>(~KEL_TRANSPORT_ADDRESS_HAS_TYPE);
}

const KelSocketAddress *KelTransportAddressGetRelatedAddress(const KelTransportAddress *a) {
    return Has(a, KEL_TRANSPORT_ADDRESS_HAS_RELATED_ADDRESS) ? &a->relatedAddress : nullptr;
}

KelBool KelTransportAddressSetRelatedAddress(KelTransportAddress *a, const KelSocketAddress *sa) {
    AssertIpFamily(sa);
    KelSocketAddressAssign(&a->relatedAddress, sa);
    a->flags |= KEL_TRANSPORT_ADDRESS_HAS_RELATED_ADDRESS;
    return true;
}

void KelTransportAddressClearRelatedAddress(KelTransportAddress *a) {
    a->flags &= static_cast<KelUint16>(~KEL_TRANSPORT_ADDRESS_HAS_RELATED_ADDRESS);
}

void *KelTransportAddressGetPlugInData(const KelTransportAddress *a) {
    return Has(a, KEL_TRANSPORT_ADDRESS_HAS_PLUGIN_DATA) ? a->plugInData : nullptr;
}

KelBool KelTransportAddressSetPlugInData(KelTransportAddress *a, void *data) {
    FreePlugInData(a);
    a->plugInData = data;
    a->flags |= KEL_TRANSPORT_ADDRESS_HAS_PLUGIN_DATA;
    return true;
}

void KelTransportAddressClearPlugInData(KelTransportAddress *a) { FreePlugInData(a); }

KelBool KelTransportAddressSetState(KelTransportAddress *a, KelTransportAddressState state) {
    a->state = state;
    return true;
}

KelBool KelTransportAddressGetDefault(const KelTransportAddress *a) {
    return Has(a, KEL_TRANSPORT_ADDRESS_DEFAULT);
}

KelBool KelTransportAddressSetDefault(KelTransportAddress *a, KelBool isDefault) {
    if (isDefault) {
        a->flags |= KEL_TRANSPORT_ADDRESS_DEFAULT;
    } else {
        a->flags &= static_cast<KelUint16>(~KEL_TRANSPORT_ADDRESS_DEFAULT);
    }
    return true;
}

KelUint16 KelTransportAddressGetMinPort(const KelTransportAddress *a) {
    return Has(a, KEL_TRANSPORT_ADDRESS_HAS_MIN_PORT) ? a->minPort : 0;
}

KelBool KelTransportAddressSetMinPort(KelTransportAddress *a, KelUint16 port) {
    a->minPort = port;
    a->flags |= KEL_TRANSPORT_ADDRESS_HAS_MIN_PORT;
    return true;
}

KelUint16 KelTransportAddressGetMaxPort(const KelTransportAddress *a) {
    return Has(a, KEL_TRANSPORT_ADDRESS_HAS_MAX_PORT) ? a->maxPort : 65535;
}

KelBool KelTransportAddressSetMaxPort(KelTransportAddress *a, KelUint16 port) {
    a->maxPort = port;
    a->flags |= KEL_TRANSPORT_ADDRESS_HAS_MAX_PORT;
    return true;
}

// ---- text forms ----

const char *KelTransportAddressConnectionModeGetString(KelTransportAddressConnectionMode mode) {
    return NameOf(connectionModeNames, mode, __func__);
}

KelBool KelTransportAddressConnectionModeParseString(const char *text, KelTransportAddressConnectionMode *mode) {
    KelUint32 value = 0;
    if (!ValueOf(connectionModeNames, text, &value)) {
        return false;
    }
    *mode = static_cast<KelTransportAddressConnectionMode>(value);
    return true;
}

const char *KelTransportAddressTypeGetString(KelTransportAddressType type) {
    return NameOf(typeNames, type, __func__);
}

KelBool KelTransportAddressTypeParseString(const char *text, KelTransportAddressType *type) {
    KelUint32 value = 0;
    if (!ValueOf(typeNames, text, &value)) {
        return false;
    }
    *type = static_cast<KelTransportAddressType>(value);
    return true;
}

const char *KelTransportAddressStateGetString(KelTransportAddressState state) {
    return NameOf(stateNames, state, __func__);
}

KelSizeT KelTransportAddressGetAddressAsStr(const KelTransportAddress *a, char *buffer, KelSizeT size) {
    if (a->transport->plugIn->GetAddressAsString != nullptr) {
        return a->transport->plugIn->GetAddressAsString(a->transport, a, buffer, size);
    }
    if (Has(a, KEL_TRANSPORT_ADDRESS_HAS_ADDRESS)) {
        return KelSocketAddressAsStr(&a->address, buffer, size);
    }
    if (size != 0) {
        buffer[0] = '\0';
    }
    return 0;
}

// ---- lists ----

KelBool KelTransportAddressBuildVectorFromNetworkInterfaces(KelVector_KelTransportAddress *vector,
                                                            const KelVector_KelNetworkInterface *interfaces,
                                                            KelTransport *transport) {
    KelSizeT count = KelVectorSize(interfaces);
    if (!KelVectorReserve(vector, KelVectorSize(vector) + count)) {
        KelVectorClear(vector);
        return false;
    }
    for (KelSizeT i = 0; i < count; ++i) {
        const KelNetworkInterface *ni = KelVectorAtConst(interfaces, i);
        if (!KelNetworkInterfaceIsUp(ni) || KelNetworkInterfaceIsLoopback(ni)) {
            continue;
        }
        KelTransportAddress address;
        if (KelTransportAddressConstructFromSocketAddress(&address, transport, KelNetworkInterfaceGetAddress(ni)) ==
            nullptr) {
            KEL_LOG_ERROR(kelTransportLogCategory, "Could not construct transport address for interface %lu (%s)",
                          static_cast<unsigned long>(i), KelStringGetCStr(KelNetworkInterfaceGetName(ni)));
            KelVectorClear(vector);
            return false;
        }
        if (!KelVectorPushBack(vector, &address)) {
            KEL_LOG_ERROR(kelTransportLogCategory, "Could not add transport address for interface %lu (%s) to vector",
                          static_cast<unsigned long>(i), KelStringGetCStr(KelNetworkInterfaceGetName(ni)));
            KelTransportAddressDestruct(&address);
            KelVectorClear(vector);
            return false;
        }
        KelTransportAddressDestruct(&address);
    }
    return true;
}

KelTransportAddress *KelTransportAddressVectorGetDefaultAddress(KelVector_KelTransportAddress *vector) {
    KelSizeT size = KelVectorSize(vector);
    if (size == 0) {
        return nullptr;
    }
    if (size > 1) {
        for (KelSizeT i = 0; i < size; ++i) {
            KelTransportAddress *a = KelVectorAt(vector, i);
            if (KelTransportAddressGetDefault(a)) {
                return a;
            }
        }
    }
    return KelVectorAt(vector, 0);
}

KelBool KelTransportAddressConstructAnyPort_(KelTransportAddress *a) {
    KelTransportAddressSetMinPort(a, 0);
    KelTransportAddressSetMaxPort(a, 65535);
    return true;
}

KelBool KelTransportAddressConstructAnyPortAt_(KelTransportAddress *a, const KelSocketAddress *sa) {
    KelTransportAddressSetAddress(a, sa);
    KelTransportAddressSetMinPort(a, 0);
    KelTransportAddressSetMaxPort(a, 65535);
    return true;
}

KelBool KelTransportAddressConstructAnyPortAtHost_(KelTransportAddress *a, const char *text, KelAllocator *allocator) {
    KelHost host;
    if (KelHostConstructCStr(&host, text, allocator) == nullptr) {
        return false;
    }
    KelBool ok = KelHostGetNumAddrs(&host) != 0;
    if (ok) {
        KelTransportAddressConstructAnyPortAt_(a, KelHostGetAddr(&host, 0));
    }
    KelHostDestruct(&host);
    return ok;
}
