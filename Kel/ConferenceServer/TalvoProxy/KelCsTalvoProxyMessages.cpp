/*
 * Builds and parses the tunnel messages. Builders check their arguments and pass a type, a
 * parameter and a list of body pieces to Build, which sizes the body, has Start allocate the
 * buffer and write the header, then copies the pieces in. The gathering UDP builder calls Start
 * itself, because its piece count is known only at run time. Readers check the length first and
 * then copy text out or return a pointer into the caller's bytes. Nothing is kept between calls.
 */
#include "Kel/ConferenceServer/TalvoProxy/KelCsTalvoProxyMessages.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Utils/KelByteReader.h"

namespace {

// A borrowed stretch of body bytes. Build copies it before returning, so it may point at a local
// array of the caller.
struct Piece {
    const void *bytes;
    KelSizeT length;
};

// Writes the highest byte first whatever the host's byte order: 2001 (0x7D1) becomes 00 00 07 D1.
void PutU32(KelUint8 *p, KelUint32 v) {
    p[0] = static_cast<KelUint8>(v >> 24);
    p[1] = static_cast<KelUint8>(v >> 16);
    p[2] = static_cast<KelUint8>(v >> 8);
    p[3] = static_cast<KelUint8>(v);
}

// Constructs b with exactly header + bodySize bytes, writes the header and
// returns where the body goes; null when the size is too large or memory
// runs out.
KelUint8 *Start(KelDataBuffer *b, KelUint32 type, KelUint32 parameter, KelSizeT bodySize) {
    // The limit is reduced by the header size instead of adding the header to bodySize, so a huge
    // bodySize cannot wrap around and pass.
    if (b == nullptr || bodySize > kelDataBufferCapacityLimit - kelCsTalvoProxyHeaderSize) {
        return nullptr;
    }
    KelSizeT size = kelCsTalvoProxyHeaderSize + bodySize;
    if (KelDataBufferConstruct(b, size, KelMallocAllocatorGet()) == nullptr) {
        return nullptr;
    }
    KelUint8 *p = KelDataBufferGetData(b);
    PutU32(p, type);
    PutU32(p + 4, parameter);
    // Clears the reserved bytes 8 to 15, so that no uninitialised memory is sent.
    std::memset(p + 8, 0, 8);
    // The length already covers the body, which is still unwritten here; the caller must fill all
    // bodySize bytes.
    KelDataBufferSetLength(b, size);
    return p + kelCsTalvoProxyHeaderSize;
}

// One allocation of exactly the message's size: the header, then the pieces
// in order.
KelDataBuffer *Build(KelDataBuffer *b, KelUint32 type, KelUint32 parameter, std::initializer_list<Piece> pieces) {
    KelSizeT bodySize = 0;
    for (const Piece &piece : pieces) {
        // bodySize never exceeds the limit, so this subtraction cannot wrap. The sum may still
        // reach the limit itself; Start then refuses it because the header no longer fits.
        if (piece.length > kelDataBufferCapacityLimit - bodySize) {
            return nullptr;
        }
        bodySize += piece.length;
    }
    KelUint8 *p = Start(b, type, parameter, bodySize);
    if (p == nullptr) {
        return nullptr;
    }
    for (const Piece &piece : pieces) {
        // An empty piece may carry a null pointer, which memcpy must not be given even for zero
        // bytes.
        if (piece.length > 0) {
            std::memcpy(p, piece.bytes, piece.length);
        }
        p += piece.length;
    }
    return b;
}

// The range from tab to carriage return is codes 9 to 13, the same set as isspace in the C locale,
// but independent of the locale in force.
bool IsSpace(KelUint8 c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Points into the string, without its terminator, so the string must stay unchanged until Build
// has copied it.
Piece Text(const KelString *s) { return {KelStringGetCStr(s), s->length}; }
bool Missing(const KelString *s) { return s == nullptr || s->length == 0; }

// The header's two words; false when the bytes are shorter than the header.
bool ReadHeader(const KelUint8 *bytes, KelSizeT length, KelUint32 *type, KelUint32 *parameter) {
    if (bytes == nullptr) {
        return false;
    }
    KelByteReader r = KelByteReaderMake(bytes, length);
    // The whole 16-byte header is required although only 8 bytes are read: a 12-byte input fails
    // even though both words are there. The reserved bytes are not looked at.
    return KelByteReaderHas(&r, kelCsTalvoProxyHeaderSize) && KelByteReaderReadU32(&r, type) &&
           KelByteReaderReadU32(&r, parameter);
}

// A message of exactly 16 bytes has no body. Callers may therefore subtract the header size after
// this check and get at least 1.
bool HasBody(const KelUint8 *bytes, KelSizeT length) {
    return bytes != nullptr && length > kelCsTalvoProxyHeaderSize;
}

// Shared by the four text readers. The body needs no terminator, since its length comes from the
// message: 19 bytes give a text of 3 characters.
KelBool BodyText(const KelUint8 *bytes, KelSizeT length, KelString *text) {
    if (!HasBody(bytes, length) || text == nullptr) {
        return false;
    }
    return KelStringConstructCStrLen(text, reinterpret_cast<const char *>(bytes) + kelCsTalvoProxyHeaderSize,
                                     length - kelCsTalvoProxyHeaderSize, KelMallocAllocatorGet()) != nullptr;
}

}  // namespace

KelDataBuffer *KelCsTalvoProxyOpenTcpConstruct(KelDataBuffer *b, const KelString *destination) {
    // An empty destination would produce a bare header, which the reader of this message rejects.
    if (Missing(destination)) {
        return nullptr;
    }
    return Build(b, KEL_CS_TALVOPROXY_OPEN_TCP, 0, {Text(destination)});
}

KelDataBuffer *KelCsTalvoProxyTcpOpenResultConstruct(KelDataBuffer *b, KelBool success) {
    static constexpr char kAnyAddress[] = "0.0.0.0:0";
    if (success) {
        // The size is reduced by one to leave out the terminating zero, so the body is 9 bytes and
        // the message 25.
        return Build(b, KEL_CS_TALVOPROXY_TCP_OPEN_SUCCESS, 0, {{kAnyAddress, sizeof(kAnyAddress) - 1}});
    }
    return Build(b, KEL_CS_TALVOPROXY_TCP_OPEN_FAILURE, 0, {});
}

KelDataBuffer *KelCsTalvoProxyTcpClosedConstruct(KelDataBuffer *b) {
    return Build(b, KEL_CS_TALVOPROXY_TCP_CLOSED, 0, {});
}

KelDataBuffer *KelCsTalvoProxyTcpDataConstruct(KelDataBuffer *b, const void *data, KelSizeT length,
                                               KelBool fromClient) {
    if (data == nullptr || length == 0) {
        return nullptr;
    }
    return Build(b, fromClient ? KEL_CS_TALVOPROXY_TCP_DATA_FROM_CLIENT : KEL_CS_TALVOPROXY_TCP_DATA_FROM_SERVER, 0,
                 {{data, length}});
}

KelDataBuffer *KelCsTalvoProxyCreateUdpConstruct(KelDataBuffer *b, KelUint16 port) {
    // The longest text is "65535" with its terminator, 6 bytes, so snprintf never truncates and n
    // is the exact body length.
    char text[8];
    int n = std::snprintf(text, sizeof(text), "%u", static_cast<unsigned>(port));
    return Build(b, KEL_CS_TALVOPROXY_CREATE_UDP, 0, {{text, static_cast<KelSizeT>(n)}});
}

KelDataBuffer *KelCsTalvoProxyUdpCreateResultConstruct(KelDataBuffer *b, const KelString *address, KelUint16 port) {
    char text[8];
    if (address != nullptr) {
        int n = std::snprintf(text, sizeof(text), ":%u", static_cast<unsigned>(port));
        return Build(b, KEL_CS_TALVOPROXY_UDP_CREATE_SUCCESS, 0, {Text(address), {text, static_cast<KelSizeT>(n)}});
    }
    int n = std::snprintf(text, sizeof(text), "%u", static_cast<unsigned>(port));
    return Build(b, KEL_CS_TALVOPROXY_UDP_CREATE_FAILURE, 0, {{text, static_cast<KelSizeT>(n)}});
}

KelDataBuffer *KelCsTalvoProxyStartUdpConstruct(KelDataBuffer *b) {
    return Build(b, KEL_CS_TALVOPROXY_START_UDP, 0, {});
}

KelDataBuffer *KelCsTalvoProxyUdpStartResultConstruct(KelDataBuffer *b, KelBool success) {
    return Build(b, success ? KEL_CS_TALVOPROXY_UDP_START_SUCCESS : KEL_CS_TALVOPROXY_UDP_START_FAILURE, 0, {});
}

KelDataBuffer *KelCsTalvoProxyReplaceUdpConstruct(KelDataBuffer *b, KelUint16 port) {
    if (port == 0) {
        return nullptr;
    }
    // The port travels in the header's parameter, not as decimal text as in the create message, so
    // there is no body.
    return Build(b, KEL_CS_TALVOPROXY_REPLACE_UDP, port, {});
}

KelDataBuffer *KelCsTalvoProxyUdpReplaceUdpResultConstruct(KelDataBuffer *b, KelUint16 port, KelBool success) {
    // Port 0 is accepted here, unlike in the request.
    return Build(b, success ? KEL_CS_TALVOPROXY_REPLACE_UDP_SUCCESS : KEL_CS_TALVOPROXY_REPLACE_UDP_FAILURE, port, {});
}

KelDataBuffer *KelCsTalvoProxyUdpDataConstruct(KelDataBuffer *b, const void *data, KelSizeT length,
                                               const KelString *address) {
    // The address length has to fit the 32-bit parameter, because the reader uses it to find where
    // the datagram starts.
    if (data == nullptr || length == 0 || Missing(address) || address->length > 0xFFFFFFFFu) {
        return nullptr;
    }
    return Build(b, KEL_CS_TALVOPROXY_UDP_DATA, static_cast<KelUint32>(address->length), {Text(address), {data, length}});
}

// Works in two passes, first adding up the entries and then copying them straight behind the
// address, so the datagram is never gathered in a temporary buffer.
KelDataBuffer *KelCsTalvoProxyUdpDataConstructFromBufs(KelDataBuffer *b, const KelBufferDescriptor *buffers,
                                                       KelSizeT count, const KelString *address) {
    if (buffers == nullptr || count == 0 || Missing(address) || address->length > 0xFFFFFFFFu) {
        return nullptr;
    }
    KelSizeT total = 0;
    for (KelSizeT i = 0; i < count; ++i) {
        // An entry with a null base counts as empty whatever its length says. The copy loop below
        // must skip the same entries, or it would write a different number of bytes than was
        // allocated.
        if (buffers[i].iov_base != nullptr) {
            if (buffers[i].iov_len > kelDataBufferCapacityLimit - total) {
                return nullptr;
            }
            total += buffers[i].iov_len;
        }
    }
    if (total == 0 || address->length > kelDataBufferCapacityLimit - kelCsTalvoProxyHeaderSize - total) {
        return nullptr;
    }
    KelUint8 *p = Start(b, KEL_CS_TALVOPROXY_UDP_DATA, static_cast<KelUint32>(address->length),
                        address->length + total);
    if (p == nullptr) {
        return nullptr;
    }
    std::memcpy(p, KelStringGetCStr(address), address->length);
    p += address->length;
    for (KelSizeT i = 0; i < count; ++i) {
        if (buffers[i].iov_base != nullptr && buffers[i].iov_len > 0) {
            std::memcpy(p, buffers[i].iov_base, buffers[i].iov_len);
            p += buffers[i].iov_len;
        }
    }
    return b;
}

KelDataBuffer *KelCsTalvoProxyUdpDataFailedConstruct(KelDataBuffer *b) {
    return Build(b, KEL_CS_TALVOPROXY_UDP_DATA_FAILED, 0, {});
}

KelDataBuffer *KelCsTalvoProxyPingConstruct(KelDataBuffer *b, KelUint sequence, KelBool request) {
    // The sequence number is the parameter, so the peer can echo it without parsing a body.
    return Build(b, request ? KEL_CS_TALVOPROXY_PING_REQUEST : KEL_CS_TALVOPROXY_PING_NOT_REQUEST, sequence, {});
}

KelDataBuffer *KelCsTalvoProxyPingResponseConstruct(KelDataBuffer *b, KelUint sequence) {
    return Build(b, KEL_CS_TALVOPROXY_PING_RESPONSE, sequence, {});
}

KelDataBuffer *KelCsTalvoProxyResolveDnsConstruct(KelDataBuffer *b, const KelString *name) {
    if (Missing(name)) {
        return nullptr;
    }
    return Build(b, KEL_CS_TALVOPROXY_RESOLVE_DNS, 0, {Text(name)});
}

KelDataBuffer *KelCsTalvoProxyResolveDnsResultConstruct(KelDataBuffer *b, const KelString *result) {
    // Only a null pointer means failure. An empty string is sent as a success with a bare header,
    // so the type and not the body tells the two apart.
    if (result == nullptr) {
        return Build(b, KEL_CS_TALVOPROXY_RESOLVE_DNS_FAILURE, 0, {});
    }
    return Build(b, KEL_CS_TALVOPROXY_RESOLVE_DNS_SUCCESS, 0, {Text(result)});
}

KelUint32 KelCsTalvoProxyGetMessageType(const KelUint8 *bytes, KelSizeT length) {
    KelUint32 type = 0, parameter = 0;
    // 0 is not a value of the message type enum, so it cannot be confused with a real message.
    return ReadHeader(bytes, length, &type, &parameter) ? type : 0;
}

KelBool KelCsTalvoProxyGetOpenTcp(const KelUint8 *bytes, KelSizeT length, KelString *text) {
    return BodyText(bytes, length, text);
}

KelBool KelCsTalvoProxyGetUdpCreateSuccess(const KelUint8 *bytes, KelSizeT length, KelString *text) {
    return BodyText(bytes, length, text);
}

KelBool KelCsTalvoProxyGetResolveDns(const KelUint8 *bytes, KelSizeT length, KelString *text) {
    return BodyText(bytes, length, text);
}

KelBool KelCsTalvoProxyGetDnsResult(const KelUint8 *bytes, KelSizeT length, KelString *text) {
    return BodyText(bytes, length, text);
}

const KelUint8 *KelCsTalvoProxyGetTcpData(const KelUint8 *bytes, KelSizeT length, KelSizeT *dataLength) {
    if (!HasBody(bytes, length) || dataLength == nullptr) {
        return nullptr;
    }
    *dataLength = length - kelCsTalvoProxyHeaderSize;
    // The result points into the caller's bytes and is valid only as long as they are.
    return bytes + kelCsTalvoProxyHeaderSize;
}

KelBool KelCsTalvoProxyGetCreateUdp(const KelUint8 *bytes, KelSizeT length, KelUint16 *port) {
    if (!HasBody(bytes, length) || port == nullptr) {
        return false;
    }
    KelByteReader r = KelByteReaderMakeRange(bytes, length, kelCsTalvoProxyHeaderSize, length);
    KelUint8 c = 0;
    // The check for remaining bytes must come first, since a body of nothing but blanks runs the
    // reader to its end.
    while (KelByteReaderLeft(&r) > 0 && IsSpace(*KelByteReaderCurrent(&r))) {
        KelByteReaderSkip(&r, 1);
    }
    // Only the low 16 bits are kept, so the number is read modulo 2^16.
    KelUint16 value = 0;
    // Cutting to 16 bits at each step gives the same result as cutting once at the end, and the
    // intermediate value stays below 655360. " 65537x" goes through 6, 65, 655 and 6553 to 65537,
    // which is stored as 1. A body without digits still succeeds, with port 0.
    while (KelByteReaderReadU8(&r, &c) && c >= '0' && c <= '9') {
        value = static_cast<KelUint16>(value * 10 + (c - '0'));
    }
    *port = value;
    return true;
}

// Needs only the header, so a message without body is accepted. A parameter of 0x00011388 yields
// 0x1388, port 5000.
KelBool KelCsTalvoProxyGetReplaceUdp(const KelUint8 *bytes, KelSizeT length, KelUint16 *port) {
    KelUint32 type = 0, parameter = 0;
    if (port == nullptr || !ReadHeader(bytes, length, &type, &parameter)) {
        return false;
    }
    *port = static_cast<KelUint16>(parameter);
    return true;
}

KelBool KelCsTalvoProxyGetPing(const KelUint8 *bytes, KelSizeT length, KelUint *sequence) {
    KelUint32 type = 0, parameter = 0;
    if (sequence == nullptr || !ReadHeader(bytes, length, &type, &parameter)) {
        return false;
    }
    *sequence = parameter;
    return true;
}

const KelUint8 *KelCsTalvoProxyGetUdpData(const KelUint8 *bytes, KelSizeT length, KelSizeT *dataLength,
                                          KelString *address) {
    KelUint32 type = 0, n = 0;
    if (!HasBody(bytes, length) || dataLength == nullptr || address == nullptr ||
        !ReadHeader(bytes, length, &type, &n)) {
        return nullptr;
    }
    // At least one datagram byte must follow the address text.
    KelByteReader r = KelByteReaderMakeRange(bytes, length, kelCsTalvoProxyHeaderSize, length);
    // n comes from the sender and may be larger than the message, so it is compared before
    // anything is read with it. With 13 body bytes, n = 10 leaves a 3-byte datagram, while n = 13
    // is refused.
    if (KelByteReaderLeft(&r) <= n) {
        return nullptr;
    }
    const char *text = reinterpret_cast<const char *>(KelByteReaderCurrent(&r));
    KelSizeT textLength = 0;
    while (textLength < n && text[textLength] != ' ' && text[textLength] != '\t') {
        ++textLength;
    }
    // This is the last step that can fail, so the caller has an address to destruct exactly when a
    // datagram is returned.
    if (KelStringConstructCStrLen(address, text, textLength, KelMallocAllocatorGet()) == nullptr) {
        return nullptr;
    }
    // Skips the full n bytes, not textLength; otherwise the part cut off after a blank would be
    // taken for the start of the datagram.
    KelByteReaderSkip(&r, n);
    *dataLength = KelByteReaderLeft(&r);
    return KelByteReaderCurrent(&r);
}
