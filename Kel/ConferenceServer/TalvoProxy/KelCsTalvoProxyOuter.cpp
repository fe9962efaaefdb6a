/*
 * Handles the connection to the proxy server, directly over the base transport or through a TLS
 * transport on top of it. The constructor picks that outer transport and parses the proxy address
 * for it. Tunnel addresses then carry a heap block as plug-in data, holding the destination text,
 * an underlying address of the outer transport and a copy of the proxy address. Sockets are
 * created on the outer transport from such an underlying address. The outer object must therefore
 * outlive the addresses and sockets made from it.
 */
#include "Kel/ConferenceServer/TalvoProxy/KelCsTalvoProxyOuter.h"

#include "Kel/ConferenceServer/TalvoProxy/KelCsTalvoProxyLog.h"
#include <cstring>
#include <new>

#include "Kel/Os/KelLog.h"

namespace {

// Asks for the category at each use, because it is -1 until the module has been started.
KelInt Log() { return KelCsTalvoProxyGetLog(); }

// An address printed whole, however long: by its transport, else as its
// socket address, else empty.
bool Print(const KelTransportAddress *a, KelString *out, KelAllocator *allocator) {
    char text[256];
    KelSizeT n = KelTransportAddressGetAddressAsStr(a, text, sizeof(text));
    // n is the full text length even if the buffer was too small. At 256 characters the terminator
    // no longer fits, so only shorter texts are complete here.
    if (n < sizeof(text)) {
        return KelStringAssignCStrLen(out, text, n) != nullptr;
    }
    // Second attempt with a block of the exact size, the extra byte being for the terminator.
    char *whole = static_cast<char *>(KelAllocatorAllocate(allocator, n + 1));
    if (whole == nullptr) {
        return false;
    }
    KelTransportAddressGetAddressAsStr(a, whole, n + 1);
    bool ok = KelStringAssignCStrLen(out, whole, n) != nullptr;
    KelAllocatorDeallocate(allocator, whole, n + 1);
    return ok;
}

// o->tls is constructed only when useTls is set, so it must not be destructed otherwise.
void UndoTls(KelCsTalvoProxyOuter *o) {
    if (o->useTls) {
        KelCsTlsTransportDestruct(&o->tls);
    }
}

}  // namespace

// Each failure undoes the earlier steps in reverse order, so after a null return the caller has
// nothing to destruct.
KelCsTalvoProxyOuter *KelCsTalvoProxyOuterConstruct(KelCsTalvoProxyOuter *o, const char *logPrefix,
                                                    KelTransport *baseTransport, KelBool useTls,
                                                    const KelString *caList, KelBool verify,
                                                    const KelString *proxyAddress, KelAllocator *allocator) {
    o->baseTransport = baseTransport;
    o->outer = baseTransport;
    o->useTls = useTls;
    // An empty CA list is treated like a null one; ApplyTls then passes null instead of a list.
    o->hasCaList = caList != nullptr && caList->length != 0;
    o->verify = verify;
    if (useTls) {
        if (KelCsTlsTransportConstruct(&o->tls, nullptr, baseTransport, nullptr, allocator) == nullptr) {
            KEL_LOG_ERROR(Log(), "%s: TlsTransportConstruct failed.", logPrefix);
            return nullptr;
        }
        // Has to happen before the proxy address is parsed below, because that address is made for
        // o->outer.
        o->outer = KelCsTlsTransportGetTransport(&o->tls);
        if (!verify) {
            KEL_LOG_WARNING(Log(), "%s: TLS to the proxy server without certificate verification.", logPrefix);
        }
    }
    // caList is constructed even when no list was given, so that the destructor needs no case for
    // it.
    if ((o->hasCaList ? KelStringConstructCopy(&o->caList, caList) : KelStringConstructDefault(&o->caList, allocator)) ==
        nullptr) {
        KEL_LOG_ERROR(Log(), "%s: String construct of caList failed.", logPrefix);
        UndoTls(o);
        return nullptr;
    }
    // An OpenSSL-style cipher string: strong ciphers, minus the suites without authentication and
    // those without encryption.
    if (KelStringConstructCStr(&o->cipherList, "HIGH:!aNULL:!eNULL", allocator) == nullptr) {
        KEL_LOG_ERROR(Log(), "%s: String construct of ciphers failed.", logPrefix);
        KelStringDestruct(&o->caList);
        UndoTls(o);
        return nullptr;
    }
    if (KelTransportAddressConstructFromString(&o->proxyAddress, o->outer, KelStringGetCStr(proxyAddress),
                                               proxyAddress->length) == nullptr) {
        KEL_LOG_ERROR(Log(), "%s: TransportAddressConstructFromString failed.", logPrefix);
        KelStringDestruct(&o->cipherList);
        KelStringDestruct(&o->caList);
        UndoTls(o);
        return nullptr;
    }
    return o;
}

// Reverse order of construction: the proxy address belongs to the outer transport, which with TLS
// is o->tls, so it goes first. The base transport belongs to the caller and is left alone.
void KelCsTalvoProxyOuterDestruct(KelCsTalvoProxyOuter *o) {
    KelTransportAddressDestruct(&o->proxyAddress);
    KelStringDestruct(&o->cipherList);
    KelStringDestruct(&o->caList);
    UndoTls(o);
}

// Does nothing without TLS, so callers need not ask first. With TLS, the address must be one that
// belongs to the TLS transport.
KelBool KelCsTalvoProxyOuterApplyTls(KelCsTalvoProxyOuter *o, KelTransportAddress *address) {
    if (!o->useTls) {
        return true;
    }
    if (!KelCsTlsTransportAddressSetTlsInfo(address, nullptr, nullptr, nullptr, o->hasCaList ? &o->caList : nullptr,
                                            false, o->verify) ||
        !KelCsTlsTransportAddressSetTlsCipherList(address, &o->cipherList)) {
        return false;
    }
    // The host name is checked only together with the certificate.
    if (o->verify) {
        KelCsTlsTransportAddressEnableVerifyHostName(address);
    }
    return true;
}

// Requires all three members to be constructed, which is why the early failures in
// KelCsTalvoProxyOuterAddressCreate clean up by hand.
void KelCsTalvoProxyTunnelAddressDataFree(KelCsTalvoProxyTunnelAddressData *d) {
    KelStringDestruct(&d->destination);
    KelTransportAddressDestruct(&d->underlying);
    KelTransportAddressDestruct(&d->proxyAddress);
    KelAllocatorDeallocate(d->allocator, d, sizeof(*d));
}

// Adapts the free function to the callback form of a transport, which passes the plug-in data as
// an untyped pointer.
void KelCsTalvoProxyTunnelFreeAddressPlugInData(KelTransport *, KelTransportAddress *, void *data) {
    KelCsTalvoProxyTunnelAddressDataFree(static_cast<KelCsTalvoProxyTunnelAddressData *>(data));
}

KelSizeT KelCsTalvoProxyTunnelGetAddressAsString(KelTransport *, const KelTransportAddress *address, char *buffer,
                                                 KelSizeT size) {
    return KelCsTalvoProxyTunnelAddressAsString(address, buffer, size);
}

// Builds a complete data block first and attaches it to address only at the end, so a failure
// before that leaves address as it was. The value of how decides which source is read:
// socketAddress, text with length, or copyOf; the default form reads none of them. proxyAddress is
// always copied.
KelBool KelCsTalvoProxyOuterAddressCreate(KelCsTalvoProxyOuter *o, KelAllocator *allocator, const char *logPrefix,
                                          KelTransportAddress *address, KelCsTalvoProxyUnderlying how,
                                          const KelSocketAddress *socketAddress, const char *text, KelSizeT length,
                                          const KelTransportAddress *copyOf, const KelTransportAddress *proxyAddress,
                                          const KelString *destination) {
    void *block = KelAllocatorAllocate(allocator, sizeof(KelCsTalvoProxyTunnelAddressData));
    if (block == nullptr) {
        KEL_LOG_ERROR(Log(), "%s: TransportAddressConstructCopy failed.", logPrefix);
        return false;
    }
    auto *d = new (block) KelCsTalvoProxyTunnelAddressData;
    d->allocator = allocator;
    if (KelTransportAddressConstructCopy(&d->proxyAddress, proxyAddress) == nullptr) {
        KEL_LOG_ERROR(Log(), "%s: TransportAddressConstructCopy failed.", logPrefix);
        KelAllocatorDeallocate(allocator, d, sizeof(*d));
        return false;
    }
    KelTransportAddress *built = nullptr;
    switch (how) {
    case KEL_CS_TALVOPROXY_UNDERLYING_DEFAULT:
        built = KelTransportAddressConstructDefault(&d->underlying, o->outer);
        break;
    case KEL_CS_TALVOPROXY_UNDERLYING_FROM_SOCKET_ADDRESS:
        built = KelTransportAddressConstructFromSocketAddress(&d->underlying, o->outer, socketAddress);
        break;
    case KEL_CS_TALVOPROXY_UNDERLYING_FROM_STRING:
        built = KelTransportAddressConstructFromString(&d->underlying, o->outer, text, length);
        // Text the outer transport cannot turn into an address is not an error here. The
        // underlying address falls back to the default one, and the text is still kept as the
        // destination below.
        if (built == nullptr) {
            built = KelTransportAddressConstructDefault(&d->underlying, o->outer);
        }
        break;
    case KEL_CS_TALVOPROXY_UNDERLYING_COPY:
        built = KelTransportAddressConstructCopy(&d->underlying, copyOf);
        break;
    }
    if (built == nullptr) {
        KEL_LOG_ERROR(Log(), "%s: TransportAddressConstruct failed.", logPrefix);
        KelTransportAddressDestruct(&d->proxyAddress);
        KelAllocatorDeallocate(allocator, d, sizeof(*d));
        return false;
    }
    // From here on all three members exist, so later failures can use
    // KelCsTalvoProxyTunnelAddressDataFree.
    KelStringConstructDefault(&d->destination, allocator);
    // A copy keeps the settings its source carries. The source may also be
    // an address the connection below reported (its local end), which belongs
    // to the plain transport under the TLS and has no TLS settings to take.
    const bool settable = how != KEL_CS_TALVOPROXY_UNDERLYING_COPY ||
                          KelCsTlsTransportAddressGetData(&d->underlying) != nullptr;
    if (settable && !KelCsTalvoProxyOuterApplyTls(o, &d->underlying)) {
        KEL_LOG_ERROR(Log(), "%s: TlsTransportAddressSetTlsInfo or TlsTransportAddressSetTlsCipherList failed.",
                      logPrefix);
        KelCsTalvoProxyTunnelAddressDataFree(d);
        return false;
    }
    bool named = false;
    // The destination text comes from the explicit argument if there is one, else from the
    // caller's own text, else from printing the underlying address.
    if (destination != nullptr) {
        named = KelStringAssign(&d->destination, destination) != nullptr;
    } else if (how == KEL_CS_TALVOPROXY_UNDERLYING_FROM_STRING) {
        // With length 0 the destination simply stays empty, and text is not touched.
        named = length == 0 || KelStringAssignCStrLen(&d->destination, text, length) != nullptr;
    } else {
        named = Print(&d->underlying, &d->destination, allocator);
    }
    if (!named) {
        KEL_LOG_ERROR(Log(), "%s: Could not construct the address string.", logPrefix);
        KelCsTalvoProxyTunnelAddressDataFree(d);
        return false;
    }
    // Replaces (and frees through its transport) any data the address had.
    if (!KelTransportAddressSetPlugInData(address, d)) {
        // The block was not taken over, so it is still ours to free.
        KelCsTalvoProxyTunnelAddressDataFree(d);
        return false;
    }
    KelSocketAddress parsed;
    // Also gives the address a plain socket address when the destination parses as one. If it does
    // not, the call still succeeds and the destination remains available as text.
    if (d->destination.length != 0 &&
        KelSocketAddressConstructCStrLen(&parsed, KelStringGetCStr(&d->destination), d->destination.length) !=
            nullptr) {
        KelTransportAddressSetAddress(address, &parsed);
    }
    return true;
}

// Turns an address of the transport below into one of the tunnel transport. No destination is
// passed, so its text is printed from the copied address. out must be unconstructed on entry; it
// is constructed only on success.
KelBool KelCsTalvoProxyOuterWrapAddress(KelCsTalvoProxyOuter *o, KelAllocator *allocator, const char *logPrefix,
                                        KelTransport *transport, const KelTransportAddress *baseAddress,
                                        KelTransportAddress *out) {
    KelTransportAddressConstructInternal_(out, transport);
    if (!KelCsTalvoProxyOuterAddressCreate(o, allocator, logPrefix, out, KEL_CS_TALVOPROXY_UNDERLYING_COPY, nullptr,
                                           nullptr, 0, baseAddress, &o->proxyAddress, nullptr)) {
        KelTransportAddressDestruct(out);
        return false;
    }
    return true;
}

KelSizeT KelCsTalvoProxyTunnelAddressAsString(const KelTransportAddress *address, char *buffer, KelSizeT size) {
    auto *d = static_cast<KelCsTalvoProxyTunnelAddressData *>(KelTransportAddressGetPlugInData(address));
    KelSizeT n = d == nullptr ? 0 : d->destination.length;
    // Guards the size - 1 below against wrapping, and lets a caller ask for the length alone with
    // size 0.
    if (size > 0) {
        KelSizeT copied = n < size - 1 ? n : size - 1;
        // Without plug-in data n is 0, so copied is 0 and d is not dereferenced.
        if (copied > 0) {
            std::memcpy(buffer, KelStringGetCStr(&d->destination), copied);
        }
        buffer[copied] = '\0';
    }
    return n;
}

KelTransportSocket *KelCsTalvoProxyOuterCreateSocket(KelCsTalvoProxyOuter *o, const KelTransportAddress *local,
                                                     const KelTransportAddress *underlying, const char *logPrefix,
                                                     const char *proxyKind) {
    // A private copy, so that setting the connection mode does not change the caller's underlying
    // address.
    KelTransportAddress base;
    KelTransportSocket *socket = nullptr;
    if (KelTransportAddressConstructCopy(&base, underlying) != nullptr) {
        if ((local->flags & KEL_TRANSPORT_ADDRESS_HAS_CONNECTION_MODE) != 0) {
            KelTransportAddressSetConnectionMode(&base, local->connectionMode);
            // A TLS address holds a second address for the transport beneath it, so the mode has
            // to be set on both.
            KelCsTlsTransportAddressData *tls = o->useTls ? KelCsTlsTransportAddressGetData(&base) : nullptr;
            if (tls != nullptr) {
                KelTransportAddressSetConnectionMode(&tls->inner, local->connectionMode);
            }
        }
        socket = KelTransportCreateSocket(o->outer, &base);
        KelTransportAddressDestruct(&base);
    }
    if (socket == nullptr) {
        KEL_LOG_ERROR(Log(), "%s: TransportCreateSocket failed.", logPrefix);
        return nullptr;
    }
    // Catches a socket that could never reach the proxy, such as one of another address family,
    // before it is handed out.
    if (!KelTransportSocketCheckAddressCompatibility(socket, &o->proxyAddress)) {
        KEL_LOG_ERROR(Log(), "%s: Socket address not compatible with %s address.", logPrefix, proxyKind);
        // The socket must go back to the transport that created it, which is the outer one and not
        // necessarily the base.
        KelTransportDestroySocket(o->outer, socket);
        return nullptr;
    }
    return socket;
}
