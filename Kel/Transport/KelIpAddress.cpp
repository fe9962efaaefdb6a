#include "Kel/Transport/KelIpAddress.h"

#include "Kel/Utils/KelMisc.h"
#include "Kel/Utils/KelStdCLib.h"

namespace {

// A bounded view of the text: characters at or past the limit read as the
// terminator, so the parsers never look beyond what they were given.
struct Cursor {
    const char *text;
    KelSizeT length;
    KelSizeT pos;

    char At(KelSizeT i) const { return i < length ? text[i] : '\0'; }
    char Peek() const { return At(pos); }
};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int HexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

bool IsHexDigit(char c) { return HexValue(c) >= 0; }

// Four decimal parts of 1 to 3 digits (leading zeros are decimal, not
// octal), each at most 255, separated by '.'; the character after the
// fourth part must not be another '.'. Advances the cursor on success.
bool ReadV4(Cursor *c, KelUint8 out[4]) {
    KelSizeT pos = c->pos;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (c->At(pos) != '.') {
                return false;
            }
            ++pos;
        }
        unsigned value = 0;
        int digits = 0;
        while (IsDigit(c->At(pos))) {
            if (digits == 3) {
                return false;
            }
            value = value * 10 + static_cast<unsigned>(c->At(pos) - '0');
            ++digits;
            ++pos;
        }
        if (digits == 0 || value > 255) {
            return false;
        }
        out[part] = static_cast<KelUint8>(value);
    }
    if (c->At(pos) == '.') {
        return false;
    }
    c->pos = pos;
    return true;
}

// The RFC 4291 text forms: hexadecimal groups, one optional "::" and an
// optional dotted IPv4 tail covering the last 32 bits.
bool ReadV6(Cursor *c, KelUint8 out[16]) {
    KelUint8 bytes[16] = {};
    int groups = 0;      // 16-bit groups written to bytes so far
    int gap = -1;        // group index where "::" stands, -1 without one
    KelSizeT pos = c->pos;

    if (c->At(pos) == ':') {
        if (c->At(pos + 1) != ':') {
            return false;
        }
        gap = 0;
        pos += 2;
    }
    // After "::" the address may end; otherwise a group (or the tail) follows.
    bool expectGroup = gap < 0 || IsHexDigit(c->At(pos));
    while (expectGroup) {
        if (groups == 8) {
            return false;
        }
        const KelSizeT groupStart = pos;
        unsigned value = 0;
        int digits = 0;
        while (IsHexDigit(c->At(pos))) {
            if (digits == 4) {
                return false;
            }
            value = value * 16 + static_cast<unsigned>(HexValue(c->At(pos)));
            ++digits;
            ++pos;
        }
        if (digits == 0) {
            return false;
        }
        if (c->At(pos) == '.') {
            // A dotted tail: the last 32 bits, at group 6 without "::" or at
            // any position up to 6 after one.
            if (groups > 6 || (gap < 0 && groups != 6)) {
                return false;
            }
            Cursor tail = {c->text, c->length, groupStart};
            KelUint8 v4[4];
            if (!ReadV4(&tail, v4)) {
                return false;
            }
            KelMemCpy(bytes + groups * 2, v4, 4);
            groups += 2;
            pos = tail.pos;
            break;
        }
        bytes[groups * 2] = static_cast<KelUint8>(value >> 8);
        bytes[groups * 2 + 1] = static_cast<KelUint8>(value & 0xFF);
        ++groups;
        if (c->At(pos) != ':') {
            break;  // the address ends here
        }
        if (c->At(pos + 1) == ':') {
            if (gap >= 0) {
                return false;  // a second "::"
            }
            gap = groups;
            pos += 2;
            expectGroup = IsHexDigit(c->At(pos));
        } else {
            ++pos;  // a single ':' must be followed by a group
        }
    }

    // Without "::" exactly 8 groups; with it fewer (it stands for at least one).
    if (gap < 0 ? groups != 8 : groups >= 8) {
        return false;
    }
    // Nothing that could continue an address may follow it.
    const char next = c->At(pos);
    if (next == '.' || next == ':' || IsHexDigit(next)) {
        return false;
    }
    if (gap >= 0) {
        // Move the groups after "::" to the end and zero the gap.
        const int after = groups - gap;
        KelMemMove(bytes + 16 - after * 2, bytes + gap * 2, static_cast<KelSizeT>(after * 2));
        KelMemSet(bytes + gap * 2, 0, static_cast<KelSizeT>((8 - groups) * 2));
    }
    KelMemCpy(out, bytes, 16);
    c->pos = pos;
    return true;
}

// Parses at the cursor: IPv4 first, then IPv6.
bool ReadIp(Cursor *c, KelIpAddress *ip) {
    KelUint8 bytes[16] = {};
    if (ReadV4(c, bytes)) {
        KelIpAddressConstructV4FromOctets(ip, bytes);
        return true;
    }
    if (ReadV6(c, bytes)) {
        KelIpAddressConstructV6FromOctets(ip, bytes);
        return true;
    }
    return false;
}

KelIpAddress *Fail(KelIpAddress *ip) {
    ip->family = static_cast<KelIpAddressFamily>(0);
    return nullptr;
}

// Prints into a buffer of at least kelIpAddressMaxStrLen bytes; returns the length.
KelSizeT PrintV4Address(const KelUint8 *b, char *out) {
    return static_cast<KelSizeT>(KelSNPrintf(out, kelIpAddressMaxStrLen, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]));
}

KelSizeT PrintV6Address(const KelUint8 *b, char *out) {
    // The longest run of zero groups; the first wins on equal lengths, and
    // a single zero group counts.
    int bestStart = -1;
    int bestLength = 0;
    for (int i = 0; i < 8;) {
        if (b[i * 2] == 0 && b[i * 2 + 1] == 0) {
            int j = i;
            while (j < 8 && b[j * 2] == 0 && b[j * 2 + 1] == 0) {
                ++j;
            }
            if (j - i > bestLength) {
                bestStart = i;
                bestLength = j - i;
            }
            i = j;
        } else {
            ++i;
        }
    }
    // ::a.b.c.d and ::ffff:a.b.c.d end in a dotted IPv4 address.
    const bool dottedTail = bestStart == 0 && (bestLength == 6 || (bestLength == 5 && b[10] == 0xFF && b[11] == 0xFF));
    const int groupEnd = dottedTail ? 6 : 8;

    KelSizeT n = 0;
    const KelSizeT size = kelIpAddressMaxStrLen;
    for (int i = 0; i < groupEnd;) {
        if (i == bestStart) {
            n += static_cast<KelSizeT>(KelSNPrintf(out + n, size - n, "::"));
            i += bestLength;
            continue;
        }
        if (i > 0 && i != bestStart + bestLength) {
            n += static_cast<KelSizeT>(KelSNPrintf(out + n, size - n, ":"));
        }
        if (b[i * 2] != 0) {
            n += static_cast<KelSizeT>(KelSNPrintf(out + n, size - n, "%x%02x", b[i * 2], b[i * 2 + 1]));
        } else {
            n += static_cast<KelSizeT>(KelSNPrintf(out + n, size - n, "%x", b[i * 2 + 1]));
        }
        ++i;
    }
    if (dottedTail) {
        if (bestLength == 5) {
            n += static_cast<KelSizeT>(KelSNPrintf(out + n, size - n, ":"));  // after the ffff group
        }
        n += static_cast<KelSizeT>(KelSNPrintf(out + n, size - n, "%u.%u.%u.%u", b[12], b[13], b[14], b[15]));
    }
    return n;
}

}  // namespace

KelSizeT KelIpAddressGetAddrLen_(const KelIpAddress *ip) {
    KEL_ASSERT(ip->family == KEL_IPADDRESSFAMILY_IPV4 || ip->family == KEL_IPADDRESSFAMILY_IPV6);
    return ip->family == KEL_IPADDRESSFAMILY_IPV4 ? 4 : 16;
}

KelIpAddress *KelIpAddressConstructV4(KelIpAddress *ip) {
    ip->family = KEL_IPADDRESSFAMILY_IPV4;
    KelMemSet(ip->address, 0, sizeof ip->address);
    return ip;
}

KelIpAddress *KelIpAddressConstructV6(KelIpAddress *ip) {
    ip->family = KEL_IPADDRESSFAMILY_IPV6;
    KelMemSet(ip->address, 0, sizeof ip->address);
    return ip;
}

KelIpAddress *KelIpAddressConstructV4FromOctets(KelIpAddress *ip, const KelUint8 octets[4]) {
    KelIpAddressConstructV4(ip);
    KelMemCpy(ip->address, octets, 4);
    return ip;
}

KelIpAddress *KelIpAddressConstructV6FromOctets(KelIpAddress *ip, const KelUint8 octets[16]) {
    ip->family = KEL_IPADDRESSFAMILY_IPV6;
    KelMemCpy(ip->address, octets, 16);
    return ip;
}

KelIpAddress *KelIpAddressConstructCStrEnd(KelIpAddress *ip, const char *text, KelSizeT length, const char **end) {
    Cursor c = {text, length, 0};
    if (!ReadIp(&c, ip)) {
        return Fail(ip);
    }
    if (end != nullptr) {
        *end = text + c.pos;
    }
    return ip;
}

KelIpAddress *KelIpAddressConstructCStr(KelIpAddress *ip, const char *text) {
    Cursor c = {text, kelSizeTMax, 0};
    if (!ReadIp(&c, ip) || c.Peek() != '\0') {
        return Fail(ip);
    }
    return ip;
}

KelIpAddress *KelIpAddressConstructCStrLen(KelIpAddress *ip, const char *text, KelSizeT length) {
    Cursor c = {text, length, 0};
    if (!ReadIp(&c, ip) || c.pos != length) {
        return Fail(ip);
    }
    return ip;
}

KelIpAddress *KelIpAddressConstructCopy(KelIpAddress *ip, const KelIpAddress *other) {
    *ip = *other;
    return ip;
}

KelIpAddress *KelIpAddressAssign(KelIpAddress *ip, const KelIpAddress *other) {
    *ip = *other;
    return ip;
}

void KelIpAddressSwap(KelIpAddress *a, KelIpAddress *b) {
    const KelIpAddress t = *a;
    *a = *b;
    *b = t;
}

KelBool KelIpAddressEqual(const KelIpAddress *a, const KelIpAddress *b) {
    if (a->family != b->family) {
        return false;
    }
    return KelMemCmp(a->address, b->address, KelIpAddressGetAddrLen_(a)) == 0;
}

KelSizeT KelIpAddressAsStr(const KelIpAddress *ip, char *buffer, KelSizeT size) {
    char text[kelIpAddressMaxStrLen];
    const KelSizeT n = KelIpAddressGetAddrLen_(ip) == 4 ? PrintV4Address(ip->address, text)
                                                         : PrintV6Address(ip->address, text);
    if (size > 0) {
        KelStrLCpy(buffer, text, size);
    }
    return n;
}

KelBool KelIpAddressAppendToString(const KelIpAddress *ip, KelString *string) {
    char text[kelIpAddressMaxStrLen];
    KelIpAddressAsStr(ip, text, sizeof text);
    return KelStringAppendCStr(string, text) != nullptr;
}

KelBool KelIpAddressIsUnspecified(const KelIpAddress *ip) {
    static constexpr KelUint8 zeros[16] = {};
    return KelMemCmp(ip->address, zeros, KelIpAddressGetAddrLen_(ip)) == 0;
}

KelBool KelIpAddressIsLoopback(const KelIpAddress *ip) {
    if (KelIpAddressGetAddrLen_(ip) == 4) {
        return ip->address[0] == 127;
    }
    static constexpr KelUint8 loopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    return KelMemCmp(ip->address, loopback, 16) == 0;
}

KelBool KelIpAddressIsV4Mapped(const KelIpAddress *ip) {
    if (KelIpAddressGetAddrLen_(ip) == 4) {
        return false;
    }
    static constexpr KelUint8 zeros[10] = {};
    return KelMemCmp(ip->address, zeros, 10) == 0 && ip->address[10] == 0xFF && ip->address[11] == 0xFF;
}

KelBool KelIpAddressIsMulticast(const KelIpAddress *ip) {
    if (KelIpAddressGetAddrLen_(ip) == 4) {
        return (ip->address[0] & 0xF0) == 0xE0;
    }
    return ip->address[0] == 0xFF;
}

KelBool KelIpAddressIsPrivate(const KelIpAddress *ip) {
    if (KelIpAddressGetAddrLen_(ip) != 4) {
        return false;
    }
    const KelUint8 *b = ip->address;
    return b[0] == 10 || (b[0] == 172 && (b[1] & 0xF0) == 16) || (b[0] == 192 && b[1] == 168);
}

KelBool KelIpAddressIsLinkLocal(const KelIpAddress *ip) {
    if (KelIpAddressGetAddrLen_(ip) == 4) {
        return false;
    }
    return ip->address[0] == 0xFE && (ip->address[1] & 0xC0) == 0x80;
}
