// The address plug-in of the TLS transport: an address of the base transport
// with the TLS data (certificate, key, authorities, checks, host name).
#include "Kel/ConferenceServer/Tls/KelCsTlsTransportInternal.h"

#include <new>

namespace kelcstls {

namespace {

// Needs a record whose inner address has been constructed. While it has not, the callers free just
// the block, which is enough because the texts hold no storage yet. The block goes back last,
// through the allocator stored in it.
void DataDestruct(KelCsTlsTransportAddressData *d) {
    KelString *texts[] = {&d->certificate, &d->privateKey, &d->privateKeyPassword,
                          &d->authorityList, &d->hostName, &d->cipherList};
    for (KelString *s : texts) {
        KelStringDestruct(s);
    }
    KelTransportAddressDestruct(&d->inner);
    KelAllocatorDeallocate(d->allocator, d, sizeof(*d));
}

// A record whose texts are empty and flags false; the inner address is left
// for the caller to construct.
KelCsTlsTransportAddressData *DataAllocate(KelAllocator *allocator) {
    void *block = Allocate(allocator, sizeof(KelCsTlsTransportAddressData));
    if (block == nullptr) {
        KEL_LOG_ERROR(Log(), "%s", "TlsTransportAddressCreate: TransportAddressConstruct failed.");
        return nullptr;
    }
    // This form of new does not zero plain members, so the flags and texts are set by hand below.
    // A field added to the record needs its own initial value here.
    auto *d = new (block) KelCsTlsTransportAddressData;
    d->allocator = allocator;
    KelString *texts[] = {&d->certificate, &d->privateKey, &d->privateKeyPassword,
                          &d->authorityList, &d->hostName, &d->cipherList};
    for (KelString *s : texts) {
        KelStringConstructDefault(s, allocator);  // without storage: never fails
    }
    d->requireIncoming = false;
    d->requireOutgoing = false;
    d->verifyHostName = false;
    return d;
}

// Takes over the record in both outcomes: the address owns it on success, and on failure it is
// gone when this returns. Callers therefore return the result directly and do not touch the record
// again.
bool Attach(KelTransportAddress *address, KelCsTlsTransportAddressData *d) {
    // Replaces (and frees) any data the address had.
    if (!KelTransportAddressSetPlugInData(address, d)) {
        KelTransportAddressDestruct(&d->inner);
        KelAllocatorDeallocate(d->allocator, d, sizeof(*d));
        return false;
    }
    return true;
}

}  // namespace

// The inner address is built for the base transport, while the outer one carries the TLS data. The
// host name stays empty.
KelBool ConstructDefaultAddress(KelTransport *t, KelTransportAddress *address) {
    KelCsTlsTransport *tls = TransportOf(t);
    KelCsTlsTransportAddressData *d = DataAllocate(tls->allocator);
    if (d == nullptr) {
        return false;
    }
    if (KelTransportAddressConstructDefault(&d->inner, tls->baseTransport) == nullptr) {
        KEL_LOG_ERROR(Log(), "%s", "TlsTransportAddressCreate: TransportAddressConstruct failed.");
        // Only the block is returned: the inner address was not constructed and the texts are
        // still without storage.
        KelAllocatorDeallocate(tls->allocator, d, sizeof(*d));
        return false;
    }
    return Attach(address, d);
}

// A socket address carries no host name, so the name stays empty.
// KelCsTlsTransportAddressSetDestHostName must supply one before a connection that checks the host
// name can succeed.
KelBool ConstructAddressFromSocketAddress(KelTransport *t, KelTransportAddress *address,
                                          const KelSocketAddress *socketAddress) {
    KelCsTlsTransport *tls = TransportOf(t);
    KelCsTlsTransportAddressData *d = DataAllocate(tls->allocator);
    if (d == nullptr) {
        return false;
    }
    if (KelTransportAddressConstructFromSocketAddress(&d->inner, tls->baseTransport, socketAddress) == nullptr) {
        KEL_LOG_ERROR(Log(), "%s", "TlsTransportAddressCreate: TransportAddressConstruct failed.");
        KelAllocatorDeallocate(tls->allocator, d, sizeof(*d));
        return false;
    }
    return Attach(address, d);
}

// The text is used twice: the base transport parses all of it into the inner address, and the host
// part is then cut out separately for the certificate check. It is read by its length, not up to a
// terminator.
KelBool ConstructAddressFromString(KelTransport *t, KelTransportAddress *address, const char *text, KelSizeT length) {
    KelCsTlsTransport *tls = TransportOf(t);
    KelCsTlsTransportAddressData *d = DataAllocate(tls->allocator);
    if (d == nullptr) {
        return false;
    }
    if (KelTransportAddressConstructFromString(&d->inner, tls->baseTransport, text, length) == nullptr) {
        KEL_LOG_ERROR(Log(), "%s", "TlsTransportAddressCreate: TransportAddressConstruct failed.");
        KelAllocatorDeallocate(tls->allocator, d, sizeof(*d));
        return false;
    }
    // The host: before the ":" that follows a "]", or before the first ":".
    KelSizeT searchFrom = 0;
    // Colons inside brackets belong to an IPv6 literal, so the search for the port separator
    // starts at the "]". Without a bracket it starts at the beginning.
    for (KelSizeT i = 0; i < length; ++i) {
        if (text[i] == ']') {
            searchFrom = i;
            break;
        }
    }
    KelSizeT end = length;
    // In "[::1]:443" the bracket is at index 4 and the next colon at 5, so the host is "[::1]",
    // brackets included. In "example.org:443" the colon is at 11, giving "example.org". With no
    // colon found, end keeps the full length and the whole text is the host.
    for (KelSizeT i = searchFrom; i < length; ++i) {
        if (text[i] == ':') {
            end = i;
            break;
        }
    }
    if (length != 0 && KelStringAssignCStrLen(&d->hostName, text, end) == nullptr) {
        KEL_LOG_ERROR(Log(), "%s", "TlsTransportAddressCreate: TransportAddressConstruct failed.");
        // The inner address exists by now, so the full destructor is needed here instead of
        // freeing the block alone.
        DataDestruct(d);
        return false;
    }
    return Attach(address, d);
}

// Makes a deep copy, so that source and destination can each be freed on their own. The new record
// uses the allocator of the transport passed in, not the one stored in the source.
KelBool CopyAddressPlugInData(KelTransport *t, KelTransportAddress *destination, const KelTransportAddress *,
                              void *sourceData) {
    auto *s = static_cast<KelCsTlsTransportAddressData *>(sourceData);
    KelCsTlsTransportAddressData *d = DataAllocate(TransportOf(t)->allocator);
    if (d == nullptr) {
        return false;
    }
    if (KelTransportAddressConstructCopy(&d->inner, &s->inner) == nullptr) {
        KelAllocatorDeallocate(d->allocator, d, sizeof(*d));
        return false;
    }
    // The chain stops at the first failed assignment. DataDestruct can still run then, because the
    // texts not reached are validly constructed empty strings.
    const bool ok = KelStringAssign(&d->certificate, &s->certificate) != nullptr &&
                    KelStringAssign(&d->privateKey, &s->privateKey) != nullptr &&
                    KelStringAssign(&d->privateKeyPassword, &s->privateKeyPassword) != nullptr &&
                    KelStringAssign(&d->authorityList, &s->authorityList) != nullptr &&
                    KelStringAssign(&d->hostName, &s->hostName) != nullptr &&
                    KelStringAssign(&d->cipherList, &s->cipherList) != nullptr;
    if (!ok) {
        DataDestruct(d);
        return false;
    }
    d->requireIncoming = s->requireIncoming;
    d->requireOutgoing = s->requireOutgoing;
    d->verifyHostName = s->verifyHostName;
    // On success the destination owns the record. On failure the comma expression destroys it and
    // yields false.
    return KelTransportAddressSetPlugInData(destination, d) || (DataDestruct(d), false);
}

// The release counterpart of the record handed to KelTransportAddressSetPlugInData.
void FreeAddressPlugInData(KelTransport *, KelTransportAddress *, void *data) {
    DataDestruct(static_cast<KelCsTlsTransportAddressData *>(data));
}

// Gives the text of the inner address; certificate, key and other TLS data never appear in it.
// With nothing to show, the result is 0 and an empty text, which is written only if the buffer has
// room for the terminator.
KelSizeT GetAddressAsString(KelTransport *, const KelTransportAddress *address, char *buffer, KelSizeT size) {
    auto *d = static_cast<KelCsTlsTransportAddressData *>(KelTransportAddressGetPlugInData(address));
    if (d == nullptr) {
        if (size > 0) {
            buffer[0] = '\0';
        }
        return 0;
    }
    KelTransport *inner = d->inner.transport;
    // The base transport's own formatter is preferred; the plain socket address is the fallback
    // for a transport without one.
    if (inner->plugIn->GetAddressAsString != nullptr) {
        return inner->plugIn->GetAddressAsString(inner, &d->inner, buffer, size);
    }
    const KelSocketAddress *sa = KelTransportAddressGetAddress(&d->inner);
    if (sa == nullptr) {
        if (size > 0) {
            buffer[0] = '\0';
        }
        return 0;
    }
    return KelSocketAddressAsStr(sa, buffer, size);
}

}  // namespace kelcstls

using namespace kelcstls;

// Compares the plug-in's CreateSocket function, not the transport itself, so addresses of every
// TLS transport instance are recognised. This test is what makes the cast of the plug-in data
// valid. The result is also null when a TLS address has no data attached.
KelCsTlsTransportAddressData *KelCsTlsTransportAddressGetData(const KelTransportAddress *address) {
    if (address == nullptr || address->transport == nullptr ||
        address->transport->plugIn->CreateSocket != CreateSocket) {
        return nullptr;
    }
    return static_cast<KelCsTlsTransportAddressData *>(KelTransportAddressGetPlugInData(address));
}

// Both combination checks come before the first assignment, so a rejected call leaves the address
// as it was. The flags are stored last, once all the texts have been taken.
KelBool KelCsTlsTransportAddressSetTlsInfo(KelTransportAddress *address, const KelString *certificate,
                                           const KelString *privateKey, const KelString *privateKeyPassword,
                                           const KelString *authorityList, KelBool requireIncoming,
                                           KelBool requireOutgoing) {
    KelCsTlsTransportAddressData *d = KelCsTlsTransportAddressGetData(address);
    if (d == nullptr) {
        return false;
    }
    if (certificate != nullptr && privateKey == nullptr) {
        KEL_LOG_ERROR(Log(), "%s", "TlsTransportAddressSetTlsInfo: Failed - private key required with certificate.");
        return false;
    }
    // Only the incoming flag is tied to a list here. The outgoing flag is accepted without one,
    // since such a connection can fall back on the system's store.
    if (authorityList == nullptr && requireIncoming) {
        KEL_LOG_ERROR(Log(), "%s",
                      "TlsTransportAddressSetTlsInfo: Failed - authority list required when remote certificate required.");
        return false;
    }
    // Stands in for a null argument, so that clearing a text takes the same path as setting it.
    const KelString empty = {nullptr, nullptr, 0, 0};
    if (KelStringAssign(&d->certificate, certificate != nullptr ? certificate : &empty) == nullptr) {
        KEL_LOG_ERROR(Log(), "%s", "TlsTransportAddressSetTlsInfo: StringAssign failed for certificate.");
        return false;
    }
    // The key follows the certificate: a private key passed without a certificate is dropped and
    // any stored key is cleared.
    if (KelStringAssign(&d->privateKey, certificate != nullptr ? privateKey : &empty) == nullptr) {
        KEL_LOG_ERROR(Log(), "%s", "TlsTransportAddressSetTlsInfo: StringAssign failed for private key.");
        return false;
    }
    if (KelStringAssign(&d->privateKeyPassword, privateKeyPassword != nullptr ? privateKeyPassword : &empty) ==
        nullptr) {
        KEL_LOG_ERROR(Log(), "%s", "TlsTransportAddressSetTlsInfo: StringAssign failed for private key password.");
        return false;
    }
    if (KelStringAssign(&d->authorityList, authorityList != nullptr ? authorityList : &empty) == nullptr) {
        KEL_LOG_ERROR(Log(), "%s", "TlsTransportAddressSetTlsInfo: StringAssign failed for authority list.");
        return false;
    }
    d->requireIncoming = requireIncoming;
    d->requireOutgoing = requireOutgoing;
    return true;
}

// Only stores the text. Whether OpenSSL finds a usable cipher in a list shows when
// ConnectionCreate applies it, not here.
KelBool KelCsTlsTransportAddressSetTlsCipherList(KelTransportAddress *address, const KelString *cipherList) {
    KelCsTlsTransportAddressData *d = KelCsTlsTransportAddressGetData(address);
    if (d == nullptr) {
        return false;
    }
    const KelString empty = {nullptr, nullptr, 0, 0};
    if (KelStringAssign(&d->cipherList, cipherList != nullptr ? cipherList : &empty) == nullptr) {
        KEL_LOG_ERROR(Log(), "%s", "TlsTransportAddressSetTlsCipherList: StringAssign failed for cipher list.");
        return false;
    }
    return true;
}

// The flag can only be switched on here, and copies of the address inherit it. An address that is
// not a TLS one is silently ignored.
void KelCsTlsTransportAddressEnableVerifyHostName(KelTransportAddress *address) {
    KelCsTlsTransportAddressData *d = KelCsTlsTransportAddressGetData(address);
    if (d != nullptr) {
        d->verifyHostName = true;
    }
}

// Replaces the name taken from the address text, for instance when the address is numeric but the
// certificate carries a DNS name. A null name is refused and leaves the stored one unchanged.
KelBool KelCsTlsTransportAddressSetDestHostName(KelTransportAddress *address, const KelString *hostName) {
    KelCsTlsTransportAddressData *d = KelCsTlsTransportAddressGetData(address);
    return d != nullptr && hostName != nullptr && KelStringAssign(&d->hostName, hostName) != nullptr;
}
