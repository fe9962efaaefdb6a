/*
 * Turns address and port pairs into text and system socket records and back, and keeps growable
 * lists of them. The three text constructors share one parser, ReadAddress, and differ only in how
 * they treat characters left after the port. The parser builds its result in a local and copies it
 * out once everything has been accepted. Ports are held in host order and swapped at the system
 * record boundary, while address bytes stay in network order throughout. The list functions
 * forward to the KelVector operations.
 */
#include "Kel/Transport/KelSocketAddress.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include "Kel/Utils/KelMisc.h"
#include "Kel/Utils/KelStdCLib.h"

namespace {

// The scope text between '%' and ']' is gathered here: at most 31
// characters. A longer one is refused rather than read in part.
constexpr KelSizeT kScopeBufferSize = 32;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Makes the end of the length-limited text look like a terminator, so the parser needs one end
// test for both. The text itself is not read at or beyond length.
char At(const char *text, KelSizeT length, KelSizeT i) { return i < length ? text[i] : '\0'; }

// Reads an address:port text at the start of at most length characters.
// On success fills sa and returns the number of characters used, else -1.
long ReadAddress(KelSocketAddress *sa, const char *text, KelSizeT length) {
    // Also guarantees length is at least 1, so text[0] can be read and length - pos below cannot
    // wrap.
    if (At(text, length, 0) == '\0') {
        return -1;
    }
    // Collected apart from *sa, so a text refused halfway leaves no partial address there. The
    // default also supplies scope 0 for every form that carries no scope.
    KelSocketAddress result;
    KelSocketAddressConstructDefault(&result);
    KelSizeT pos = 0;
    const char *end = nullptr;
    if (text[0] == '[') {
        pos = 1;
        if (KelIpAddressConstructCStrEnd(&result.ip, text + pos, length - pos, &end) == nullptr) {
            return -1;
        }
        pos = static_cast<KelSizeT>(end - text);
        KelUint32 scope = 0;
        if (At(text, length, pos) == '%') {
            ++pos;
            char scopeText[kScopeBufferSize];
            KelSizeT n = 0;
            while (At(text, length, pos) != '\0' && At(text, length, pos) != ']') {
                // Index 31 is reserved for the terminator: 31 characters are accepted, and a 32nd
                // fails the parse.
                if (n == kScopeBufferSize - 1) {
                    return -1;
                }
                scopeText[n++] = text[pos++];
            }
            scopeText[n] = '\0';
            // Only a scope starting with a digit is converted: "%4" gives 4, while an interface
            // name such as "%en0" or an empty scope gives 0 and parsing goes on.
            scope = IsDigit(scopeText[0]) ? KelStrToUint32(scopeText, nullptr, 10) : 0;
        }
        // The scope loop also stops at the end of the text, so this test is what refuses an
        // unclosed bracket.
        if (At(text, length, pos) != ']') {
            return -1;
        }
        ++pos;
        // The scope belongs to IPv6 addresses only.
        if (KelIpAddressIsV6(&result.ip)) {
            result.scopeId = scope;
        }
    } else {
        if (KelIpAddressConstructCStrEnd(&result.ip, text, length, &end) == nullptr) {
            return -1;
        }
        pos = static_cast<KelSizeT>(end - text);
    }

    // Exactly one separator, then at least one digit; the port may not pass 65535.
    const char separator = At(text, length, pos);
    // Either separator is taken after either form, so "[::1] 80" reads like "[::1]:80". A second
    // blank or colon fails the digit test that follows.
    if (separator != ':' && separator != ' ') {
        return -1;
    }
    ++pos;
    if (!IsDigit(At(text, length, pos))) {
        return -1;
    }
    KelUint32 port = 0;
    while (IsDigit(At(text, length, pos))) {
        port = port * 10 + static_cast<KelUint32>(text[pos] - '0');
        // Checked after every digit, so port is at most 65535 before the next multiplication and
        // cannot overflow 32 bits. For "65536" the value goes from 6553 to 65536 and is refused.
        // Leading zeros are harmless: "00080" gives 80.
        if (port > 65535) {
            return -1;
        }
        ++pos;
    }
    result.port = static_cast<KelUint16>(port);
    *sa = result;
    return static_cast<long>(pos);
}

}  // namespace

KelSocketAddress *KelSocketAddressConstructDefault(KelSocketAddress *sa) {
    KelIpAddressConstructV4(&sa->ip);
    sa->port = 0;
    sa->scopeId = 0;
    return sa;
}

KelSocketAddress *KelSocketAddressConstruct(KelSocketAddress *sa, const KelIpAddress *ip, KelUint16 port) {
    return KelSocketAddressConstructWithScope(sa, ip, port, 0);
}

KelSocketAddress *KelSocketAddressConstructWithScope(KelSocketAddress *sa, const KelIpAddress *ip, KelUint16 port,
                                                     KelUint32 scopeId) {
    sa->ip = *ip;
    sa->port = port;
    sa->scopeId = scopeId;
    return sa;
}

KelSocketAddress *KelSocketAddressConstructV4FromOctets(KelSocketAddress *sa, const KelUint8 octets[4],
                                                        KelUint16 port) {
    KelIpAddressConstructV4FromOctets(&sa->ip, octets);
    sa->port = port;
    sa->scopeId = 0;
    return sa;
}

KelSocketAddress *KelSocketAddressConstructV6FromOctets(KelSocketAddress *sa, const KelUint8 octets[16],
                                                        KelUint16 port, KelUint32 scopeId) {
    KelIpAddressConstructV6FromOctets(&sa->ip, octets);
    sa->port = port;
    sa->scopeId = scopeId;
    return sa;
}

KelSocketAddress *KelSocketAddressConstructCStrEnd(KelSocketAddress *sa, const char *text, KelSizeT length,
                                                   const char **end) {
    // Happens before parsing, so after a failure the scope is 0 while ip and port keep their
    // former values. The other two text constructors do the same.
    sa->scopeId = 0;
    const long used = ReadAddress(sa, text, length);
    if (used < 0) {
        return nullptr;
    }
    if (end != nullptr) {
        *end = text + used;
    }
    return sa;
}

KelSocketAddress *KelSocketAddressConstructCStr(KelSocketAddress *sa, const char *text) {
    sa->scopeId = 0;
    const long used = ReadAddress(sa, text, kelSizeTMax);
    // With no real length given, the terminator bounds the parse, and it must come directly after
    // the last port digit.
    if (used < 0 || text[used] != '\0') {
        return nullptr;
    }
    return sa;
}

KelSocketAddress *KelSocketAddressConstructCStrLen(KelSocketAddress *sa, const char *text, KelSizeT length) {
    sa->scopeId = 0;
    const long used = ReadAddress(sa, text, length);
    // A terminator inside the given length ends the parse early, so used falls short and the text
    // is refused.
    if (used < 0 || static_cast<KelSizeT>(used) != length) {
        return nullptr;
    }
    return sa;
}

KelSocketAddress *KelSocketAddressConstructFromSockaddr(KelSocketAddress *sa, const struct sockaddr *addr) {
    return KelSocketAddressAssignFromSockaddr(sa, addr);
}

KelSocketAddress *KelSocketAddressAssignFromSockaddr(KelSocketAddress *sa, const struct sockaddr *addr) {
    if (addr->sa_family == AF_INET6) {
        struct sockaddr_in6 in6;
        // The family decides how many bytes are read, so addr must really point to a full record
        // of that family. Copying into a local avoids relying on addr's alignment.
        KelMemCpy(&in6, addr, sizeof in6);
        return KelSocketAddressConstructV6FromOctets(sa, in6.sin6_addr.s6_addr, ntohs(in6.sin6_port),
                                                     in6.sin6_scope_id);
    }
    if (addr->sa_family == AF_INET) {
        struct sockaddr_in in4;
        KelMemCpy(&in4, addr, sizeof in4);
        // The address is already in network order, so its bytes in memory are the octets from
        // first to last and need no swap.
        return KelSocketAddressConstructV4FromOctets(sa, reinterpret_cast<const KelUint8 *>(&in4.sin_addr.s_addr),
                                                     ntohs(in4.sin_port));
    }
    return nullptr;
}

struct sockaddr *KelSocketAddressGetSockaddr(const KelSocketAddress *sa, struct sockaddr *storage,
                                             socklen_t *length) {
    if (sa->ip.family == KEL_IPADDRESSFAMILY_IPV4) {
        struct sockaddr_in in4;
        // On entry *length is the capacity and on success the record's size, so a caller reusing
        // the variable must set it again before each call.
        if (*length < sizeof in4) {
            return nullptr;
        }
        // Clears the padding and any field not set below, so no stack bytes reach the caller's
        // storage.
        KelMemSet(&in4, 0, sizeof in4);
        in4.sin_family = AF_INET;
        in4.sin_port = htons(sa->port);
        KelMemCpy(&in4.sin_addr.s_addr, sa->ip.address, 4);
        KelMemCpy(storage, &in4, sizeof in4);
        *length = sizeof in4;
        return storage;
    }
    if (sa->ip.family == KEL_IPADDRESSFAMILY_IPV6) {
        struct sockaddr_in6 in6;
        if (*length < sizeof in6) {
            return nullptr;
        }
        KelMemSet(&in6, 0, sizeof in6);
        in6.sin6_family = AF_INET6;
        in6.sin6_port = htons(sa->port);
        in6.sin6_flowinfo = 0;
        KelMemCpy(in6.sin6_addr.s6_addr, sa->ip.address, 16);
        in6.sin6_scope_id = sa->scopeId;
        KelMemCpy(storage, &in6, sizeof in6);
        *length = sizeof in6;
        return storage;
    }
    return nullptr;
}

KelSocketAddress *KelSocketAddressConstructCopy(KelSocketAddress *sa, const KelSocketAddress *other) {
    *sa = *other;
    return sa;
}

KelSocketAddress *KelSocketAddressConstructCopyWithPort(KelSocketAddress *sa, const KelSocketAddress *other,
                                                        KelUint16 port) {
    *sa = *other;
    // Must follow the copy, which would otherwise overwrite it. Passing the same object as sa and
    // other just changes its port.
    sa->port = port;
    return sa;
}

KelSocketAddress *KelSocketAddressAssign(KelSocketAddress *sa, const KelSocketAddress *other) {
    *sa = *other;
    return sa;
}

void KelSocketAddressSwap(KelSocketAddress *a, KelSocketAddress *b) {
    const KelSocketAddress t = *a;
    *a = *b;
    *b = t;
}

// Two link-local addresses with the same port but scopes 1 and 2 are equal here and differ in
// KelSocketAddressEqualWithScope.
KelBool KelSocketAddressEqual(const KelSocketAddress *a, const KelSocketAddress *b) {
    return a->port == b->port && KelIpAddressEqual(&a->ip, &b->ip);
}

KelBool KelSocketAddressEqualWithScope(const KelSocketAddress *a, const KelSocketAddress *b) {
    return KelSocketAddressEqual(a, b) && a->scopeId == b->scopeId;
}

// Any ordering built on this sees all addresses as equivalent, so it cannot serve for sorting or
// ordered lookup.
KelBool KelSocketAddressLess(const KelSocketAddress *, const KelSocketAddress *) { return false; }

KelSizeT KelSocketAddressAsStr(const KelSocketAddress *sa, char *buffer, KelSizeT size) {
    char ip[kelIpAddressMaxStrLen];
    KelIpAddressAsStr(&sa->ip, ip, sizeof ip);
    const KelInt n = KelIpAddressIsV6(&sa->ip) ? KelSNPrintf(buffer, size, "[%s]:%u", ip, static_cast<unsigned>(sa->port))
                                               : KelSNPrintf(buffer, size, "%s:%u", ip, static_cast<unsigned>(sa->port));
    return static_cast<KelSizeT>(n);
}

KelBool KelSocketAddressAppendToString(const KelSocketAddress *sa, KelString *string) {
    // Eight full groups of an IPv6 address take 39 characters; brackets, colon and a five-digit
    // port make 47, so the text fits without being cut.
    char text[kelSocketAddressMaxStrLen];
    KelSocketAddressAsStr(sa, text, sizeof text);
    return KelStringAppendCStr(string, text) != nullptr;
}

// ---- list ----

KelSocketAddressList *KelSocketAddressListConstructDefault(KelSocketAddressList *list, KelAllocator *allocator) {
    return KelVectorConstructDefault(list, allocator);
}

KelSocketAddressList *KelSocketAddressListConstructCopy(KelSocketAddressList *list, const KelSocketAddressList *other) {
    return KelVectorConstructCopy(list, other);
}

void KelSocketAddressListDestruct(KelSocketAddressList *list) { KelVectorDestruct(list); }

void KelSocketAddressListClear(KelSocketAddressList *list) { KelVectorClear(list); }

KelBool KelSocketAddressListInsert(KelSocketAddressList *list, const KelSocketAddress *sa) {
    return KelVectorPushBack(list, sa);
}

KelSizeT KelSocketAddressListGetSize(const KelSocketAddressList *list) { return KelVectorSize(list); }

// The pointer refers to the list's own storage, so do not keep it across an insert that may grow
// the list, or across a clear or destruct.
KelSocketAddress *KelSocketAddressListGetElem(KelSocketAddressList *list, KelSizeT index) {
    return KelVectorAt(list, index);
}

const KelSocketAddress *KelSocketAddressListGetElemConst(const KelSocketAddressList *list, KelSizeT index) {
    return KelVectorAtConst(list, index);
}
