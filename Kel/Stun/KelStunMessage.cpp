#include "Kel/Stun/KelStunMessage.h"

#include <array>
#include <cstdio>
#include <cstring>

#include "Kel/Os/KelLog.h"
#include "Kel/Os/KelRandom.h"
#include "Kel/Security/KelHmacSha1.h"
#include "Kel/Stun/KelStunLog.h"
#include "Kel/Utils/KelByteReader.h"
#include "Kel/Utils/KelMisc.h"

namespace {

constexpr KelUint8 cookieBytes[4] = {0x21, 0x12, 0xA4, 0x42};
constexpr KelUint32 fingerprintXor = 0x5354554Eu;
constexpr KelSizeT integrityAttributeSize = 24;  // header + 20-byte digest
constexpr KelSizeT fingerprintAttributeSize = 8;

void Write16(KelUint8 *p, KelUint32 v) {
    p[0] = static_cast<KelUint8>(v >> 8);
    p[1] = static_cast<KelUint8>(v);
}
void Write32(KelUint8 *p, KelUint32 v) {
    Write16(p, v >> 16);
    Write16(p + 2, v);
}
void Write64(KelUint8 *p, KelUint64 v) {
    Write32(p, static_cast<KelUint32>(v >> 32));
    Write32(p + 4, static_cast<KelUint32>(v));
}
KelSizeT Padded(KelSizeT n) { return (n + 3) & ~static_cast<KelSizeT>(3); }

constexpr std::array<KelUint32, 256> MakeCrcTable() {
    std::array<KelUint32, 256> table{};
    for (KelUint32 i = 0; i < 256; ++i) {
        KelUint32 c = i;
        for (int k = 0; k < 8; ++k) {
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        }
        table[i] = c;
    }
    return table;
}
constexpr std::array<KelUint32, 256> crcTable = MakeCrcTable();

struct ReasonEntry {
    KelUint16 code;
    const char *reason;
};
constexpr ReasonEntry reasons[] = {
    {300, "Try Alternate"},     {400, "Bad Request"},        {401, "Unauthorized"},
    {420, "Unknown Attribute"}, {430, "Stale Credentials"},  {431, "Integrity Check Failure"},
    {432, "Missing Username"},  {433, "Use TLS"},            {434, "Missing Realm"},
    {435, "Missing Nonce"},     {436, "Unknown Username"},   {438, "Stale Nonce"},
    {487, "Role Conflict"},     {500, "Server Error"},       {600, "Global Failure"},
};

// A fresh attribute record: empty value, no decoded value.
KelStunAttribute *AttributeInit(KelStunAttribute *a, KelUint16 type, KelAllocator *allocator) {
    a->type = type;
    KelDataBufferConstruct(&a->value, 0, allocator);
    KelSocketAddressConstructDefault(&a->address);
    a->error.code = 0;
    KelDataBufferConstruct(&a->error.reason, 0, allocator);
    KelVectorConstructDefault(&a->types, allocator);
    a->u32 = 0;
    a->u64 = 0;
    return a;
}

// Makes a's value an exclusive buffer of length bytes (copied from bytes when given).
bool AttributeSetValue(KelStunAttribute *a, const void *bytes, KelSizeT length, KelAllocator *allocator) {
    if (length == 0) {
        return true;
    }
    if (!KelDataBufferEnsureExclusiveCapacityNoCopy(&a->value, length, allocator)) {
        return false;
    }
    KelDataBufferSetLength(&a->value, length);
    if (bytes != nullptr) {
        std::memcpy(KelDataBufferGetData(&a->value), bytes, length);
    } else {
        std::memset(KelDataBufferGetData(&a->value), 0, length);
    }
    return true;
}

bool IsDecodedType(KelUint16 type) {
    switch (type) {
    case KEL_STUN_ATTRIBUTE_MappedAddress:
    case KEL_STUN_ATTRIBUTE_ErrorCode:
    case KEL_STUN_ATTRIBUTE_UnknownAttributes:
    case KEL_STUN_ATTRIBUTE_XorMappedAddress:
    case KEL_STUN_ATTRIBUTE_Priority:
    case KEL_STUN_ATTRIBUTE_AlternateServer:
    case KEL_STUN_ATTRIBUTE_Interval:
    case KEL_STUN_ATTRIBUTE_IceControlled:
    case KEL_STUN_ATTRIBUTE_IceControlling:
        return true;
    default:
        return false;
    }
}

bool IsAddressType(KelUint16 type) {
    return type == KEL_STUN_ATTRIBUTE_MappedAddress || type == KEL_STUN_ATTRIBUTE_XorMappedAddress ||
           type == KEL_STUN_ATTRIBUTE_AlternateServer;
}

// XORs the address form in place (port, address) with the cookie and the id.
void XorAddressForm(KelUint8 *v, KelSizeT length, const KelUint8 *id) {
    v[2] ^= id[0];
    v[3] ^= id[1];
    for (KelSizeT i = 4; i < length; ++i) {
        v[i] ^= id[i - 4];
    }
}

KelStunAttribute *ConstructBytes(KelStunAttribute *a, KelUint16 type, const void *bytes, KelSizeT length,
                                 KelAllocator *allocator) {
    AttributeInit(a, type, allocator);
    if (!AttributeSetValue(a, bytes, length, allocator)) {
        KelStunAttributeDestruct(a);
        return nullptr;
    }
    return a;
}

// The encoded size of the attributes.
KelSizeT AttributeBytes(const KelStunMessage *m) {
    KelSizeT s = 0;
    for (KelSizeT i = 0; i < KelVectorSize(&m->attributes); ++i) {
        s += 4 + Padded(KelVectorAtConst(&m->attributes, i)->value.length);
    }
    return s;
}

bool EncodeWithExtra(const KelStunMessage *m, KelDataBuffer *out, KelSizeT extra, KelAllocator *allocator) {
    KelSizeT s = AttributeBytes(m);
    if (s + extra > 65535) {
        return false;
    }
    if (!KelDataBufferEnsureExclusiveCapacityNoCopy(out, s + kelStunHeaderSize, allocator)) {
        return false;
    }
    KelDataBufferSetLength(out, s + kelStunHeaderSize);
    KelUint8 *p = KelDataBufferGetData(out);
    Write16(p, m->type & 0x3FFFu);
    Write16(p + 2, static_cast<KelUint32>(s + extra));
    std::memcpy(p + 4, KelDataBufferGetDataConst(&m->transactionId), KEL_STUN_TRANSACTION_ID_SIZE_);
    p += kelStunHeaderSize;
    for (KelSizeT i = 0; i < KelVectorSize(&m->attributes); ++i) {
        const KelStunAttribute *a = KelVectorAtConst(&m->attributes, i);
        KelSizeT n = a->value.length;
        Write16(p, a->type);
        Write16(p + 2, static_cast<KelUint32>(n));
        if (n != 0) {
            std::memcpy(p + 4, KelDataBufferGetDataConst(&a->value), n);
        }
        std::memset(p + 4 + n, 0, Padded(n) - n);
        p += 4 + Padded(n);
    }
    return true;
}

bool Hmac(const void *key, KelSizeT keyLength, const KelUint8 *header, const KelUint8 *rest, KelSizeT restLength,
          KelUint8 digest[20]) {
    KelHmacCtx_KelSha1Ctx ctx;
    if (KelHmacCtx_KelSha1CtxConstruct(&ctx, key, keyLength) == nullptr) {
        return false;
    }
    bool ok = KelHmacCtx_KelSha1CtxUpdate(&ctx, header, kelStunHeaderSize) &&
              KelHmacCtx_KelSha1CtxUpdate(&ctx, rest, restLength) && KelHmacCtx_KelSha1CtxFinal(&ctx, digest, 20);
    KelHmacCtx_KelSha1CtxDestruct(&ctx);
    return ok;
}

// Offset of attribute a's header inside received, or -1 when a's value is not a view of it.
KelInt64 OffsetInReceived(const KelStunAttribute *a, const KelDataBuffer *received) {
    const KelUint8 *base = KelDataBufferGetDataConst(received);
    const KelUint8 *v = KelDataBufferGetDataConst(&a->value);
    KelSizeT n = KelDataBufferGetLength(received);
    if (base == nullptr || v == nullptr || v < base + kelStunHeaderSize + 4 || v > base + n) {
        return -1;
    }
    return static_cast<KelInt64>(v - base) - 4;
}

bool DecodeAddress(KelStunAttribute *a, const KelUint8 *v, KelSizeT n, const KelUint8 *id, const char **why) {
    if (n < 4) {
        *why = "Address attribute too short";
        return false;
    }
    KelUint8 raw[20];
    std::memcpy(raw, v, n < sizeof raw ? n : sizeof raw);
    if (v[1] == 0x01) {
        if (n != 8) {
            *why = "Wrong length for IPv4 address";
            return false;
        }
    } else if (v[1] == 0x02) {
        if (n != 20) {
            *why = "Wrong length for IPv6 address";
            return false;
        }
    } else {
        *why = "Unknown address family";
        return false;
    }
    if (a->type == KEL_STUN_ATTRIBUTE_XorMappedAddress) {
        XorAddressForm(raw, n, id);
    }
    KelByteReader portField = KelByteReaderMakeRange(raw, sizeof raw, 2, 4);
    KelUint16 port = 0;
    KelByteReaderReadU16(&portField, &port);
    if (v[1] == 0x01) {
        KelSocketAddressConstructV4FromOctets(&a->address, raw + 4, port);
    } else {
        KelSocketAddressConstructV6FromOctets(&a->address, raw + 4, port, 0);
    }
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Errors
// ---------------------------------------------------------------------------

const char *KelStunErrorGetDefaultReason(KelUint16 code) {
    if (code < 300 || code > 699) {
        return nullptr;
    }
    for (const ReasonEntry &e : reasons) {
        if (e.code == code) {
            return e.reason;
        }
    }
    return KelStunErrorGetDefaultReason(static_cast<KelUint16>(code / 100 * 100));
}

KelStunError *KelStunErrorConstruct(KelStunError *error, KelUint16 code, const KelDataBuffer *reason) {
    if (code < 300 || code > 699) {
        return nullptr;
    }
    error->code = code;
    if (reason != nullptr) {
        KelDataBufferConstructCopy(&error->reason, reason);
    } else {
        KelDataBufferConstruct(&error->reason, 0, nullptr);
    }
    return error;
}

KelStunError *KelStunErrorConstructCopy(KelStunError *error, const KelStunError *other) {
    error->code = other->code;
    KelDataBufferConstructCopy(&error->reason, &other->reason);
    return error;
}

KelStunError *KelStunErrorAssign(KelStunError *error, const KelStunError *other) {
    error->code = other->code;
    KelDataBufferAssign(&error->reason, &other->reason);
    return error;
}

void KelStunErrorDestruct(KelStunError *error) { KelDataBufferDestruct(&error->reason); }

KelUint16 KelStunErrorGetCodeClass(const KelStunError *error) {
    KEL_ASSERT(error->code >= 300 && error->code <= 699);
    return static_cast<KelUint16>(error->code / 100 * 100);
}

// ---------------------------------------------------------------------------
// Attributes
// ---------------------------------------------------------------------------

KelStunAttribute *KelStunAttributeConstructGeneric_(KelStunAttribute *a, KelUint16 type, const void *bytes,
                                                    KelSizeT length, KelAllocator *allocator) {
    KEL_ASSERT(!IsDecodedType(type));
    KEL_ASSERT(!(type == KEL_STUN_ATTRIBUTE_UseCandidate && length != 0));
    return ConstructBytes(a, type, bytes, length, allocator);
}

KelStunAttribute *KelStunAttributeConstructSocketAddress_(KelStunAttribute *a, KelUint16 type,
                                                          const KelSocketAddress *address, KelAllocator *allocator) {
    KEL_ASSERT(IsAddressType(type));
    KelUint8 form[20] = {0};
    KelSizeT n;
    if (address->ip.family == KEL_IPADDRESSFAMILY_IPV4) {
        form[1] = 0x01;
        std::memcpy(form + 4, address->ip.address, 4);
        n = 8;
    } else if (address->ip.family == KEL_IPADDRESSFAMILY_IPV6) {
        form[1] = 0x02;
        std::memcpy(form + 4, address->ip.address, 16);
        n = 20;
    } else {
        return nullptr;
    }
    Write16(form + 2, address->port);
    if (ConstructBytes(a, type, form, n, allocator) == nullptr) {
        return nullptr;
    }
    KelSocketAddressAssign(&a->address, address);
    return a;
}

KelStunAttribute *KelStunAttributeConstructMappedAddress(KelStunAttribute *a, const KelSocketAddress *address,
                                                         KelAllocator *allocator) {
    return KelStunAttributeConstructSocketAddress_(a, KEL_STUN_ATTRIBUTE_MappedAddress, address, allocator);
}

KelStunAttribute *KelStunAttributeConstructAlternateServer(KelStunAttribute *a, const KelSocketAddress *address,
                                                           KelAllocator *allocator) {
    return KelStunAttributeConstructSocketAddress_(a, KEL_STUN_ATTRIBUTE_AlternateServer, address, allocator);
}

KelStunAttribute *KelStunAttributeConstructXorMappedAddress(KelStunAttribute *a, const KelSocketAddress *address,
                                                            const KelDataBuffer *transactionId,
                                                            KelAllocator *allocator) {
    KEL_ASSERT(KelDataBufferGetLength(transactionId) == KEL_STUN_TRANSACTION_ID_SIZE_ &&
               std::memcmp(KelDataBufferGetDataConst(transactionId), cookieBytes, 4) == 0);
    if (KelStunAttributeConstructSocketAddress_(a, KEL_STUN_ATTRIBUTE_XorMappedAddress, address, allocator) ==
        nullptr) {
        return nullptr;
    }
    XorAddressForm(KelDataBufferGetData(&a->value), a->value.length, KelDataBufferGetDataConst(transactionId));
    return a;
}

KelStunAttribute *KelStunAttributeConstructUsername(KelStunAttribute *a, const void *bytes, KelSizeT length,
                                                    KelAllocator *allocator) {
    return ConstructBytes(a, KEL_STUN_ATTRIBUTE_Username, bytes, length, allocator);
}

KelStunAttribute *KelStunAttributeConstructPassword(KelStunAttribute *a, const void *bytes, KelSizeT length,
                                                    KelAllocator *allocator) {
    return ConstructBytes(a, KEL_STUN_ATTRIBUTE_Password, bytes, length, allocator);
}

KelStunAttribute *KelStunAttributeConstructMessageIntegrity(KelStunAttribute *a, const void *bytes, KelSizeT length,
                                                            KelAllocator *allocator) {
    if (length != 20) {
        return nullptr;
    }
    return ConstructBytes(a, KEL_STUN_ATTRIBUTE_MessageIntegrity, bytes, length, allocator);
}

KelStunAttribute *KelStunAttributeConstructError(KelStunAttribute *a, KelUint16 code, const void *reason,
                                                 KelInt64 length, KelAllocator *allocator) {
    if (code < 300 || code > 699) {
        return nullptr;
    }
    if (reason == nullptr) {
        reason = KelStunErrorGetDefaultReason(code);
        length = -1;
    }
    KelSizeT n = length < 0 ? std::strlen(static_cast<const char *>(reason)) : static_cast<KelSizeT>(length);
    if (n > 65535 - 4) {
        return nullptr;
    }
    AttributeInit(a, KEL_STUN_ATTRIBUTE_ErrorCode, allocator);
    if (!AttributeSetValue(a, nullptr, 4 + n, allocator)) {
        KelStunAttributeDestruct(a);
        return nullptr;
    }
    KelUint8 *v = KelDataBufferGetData(&a->value);
    v[2] = static_cast<KelUint8>(code / 100);
    v[3] = static_cast<KelUint8>(code % 100);
    if (n != 0) {
        std::memcpy(v + 4, reason, n);
    }
    a->error.code = code;
    KelDataBufferAssignSubbuffer(&a->error.reason, &a->value, 4, n);
    return a;
}

KelStunAttribute *KelStunAttributeConstructUnknownAttributes(KelStunAttribute *a,
                                                             const KelVector_KelStunAttributeType *types,
                                                             KelAllocator *allocator) {
    KelSizeT count = KelVectorSize(types);
    AttributeInit(a, KEL_STUN_ATTRIBUTE_UnknownAttributes, allocator);
    if (!AttributeSetValue(a, nullptr, 2 * count, allocator) || !KelVectorAssign(&a->types, types)) {
        KelStunAttributeDestruct(a);
        return nullptr;
    }
    for (KelSizeT i = 0; i < count; ++i) {
        Write16(KelDataBufferGetData(&a->value) + 2 * i, *KelVectorAtConst(types, i));
    }
    return a;
}

KelStunAttribute *KelStunAttributeConstructRealm(KelStunAttribute *a, const void *bytes, KelSizeT length,
                                                 KelAllocator *allocator) {
    const KelUint8 *b = static_cast<const KelUint8 *>(bytes);
    if (b == nullptr || length == 0 || b[0] != 0x22 || b[length - 1] != 0x22) {
        return nullptr;
    }
    return ConstructBytes(a, KEL_STUN_ATTRIBUTE_Realm, bytes, length, allocator);
}

KelStunAttribute *KelStunAttributeConstructNonce(KelStunAttribute *a, const void *bytes, KelSizeT length,
                                                 KelAllocator *allocator) {
    return ConstructBytes(a, KEL_STUN_ATTRIBUTE_Nonce, bytes, length, allocator);
}

KelStunAttribute *KelStunAttributeConstructPriority(KelStunAttribute *a, KelUint32 value, KelAllocator *allocator) {
    KelUint8 v[4];
    Write32(v, value);
    if (ConstructBytes(a, KEL_STUN_ATTRIBUTE_Priority, v, 4, allocator) == nullptr) {
        return nullptr;
    }
    a->u32 = value;
    return a;
}

KelStunAttribute *KelStunAttributeConstructUseCandidate(KelStunAttribute *a, KelAllocator *allocator) {
    return AttributeInit(a, KEL_STUN_ATTRIBUTE_UseCandidate, allocator);
}

KelStunAttribute *KelStunAttributeConstructServer(KelStunAttribute *a, const void *bytes, KelSizeT length,
                                                  KelAllocator *allocator) {
    return ConstructBytes(a, KEL_STUN_ATTRIBUTE_Server, bytes, length, allocator);
}

KelStunAttribute *KelStunAttributeConstructFingerprint(KelStunAttribute *a, const void *bytes, KelSizeT length,
                                                       KelAllocator *allocator) {
    if (length != 4) {
        return nullptr;
    }
    return ConstructBytes(a, KEL_STUN_ATTRIBUTE_Fingerprint, bytes, length, allocator);
}

static KelStunAttribute *Construct64(KelStunAttribute *a, KelUint16 type, KelUint64 value, KelAllocator *allocator) {
    KelUint8 v[8];
    Write64(v, value);
    if (ConstructBytes(a, type, v, 8, allocator) == nullptr) {
        return nullptr;
    }
    a->u64 = value;
    return a;
}

KelStunAttribute *KelStunAttributeConstructIceControlled(KelStunAttribute *a, KelUint64 value,
                                                         KelAllocator *allocator) {
    return Construct64(a, KEL_STUN_ATTRIBUTE_IceControlled, value, allocator);
}

KelStunAttribute *KelStunAttributeConstructIceControlling(KelStunAttribute *a, KelUint64 value,
                                                          KelAllocator *allocator) {
    return Construct64(a, KEL_STUN_ATTRIBUTE_IceControlling, value, allocator);
}

KelStunAttribute *KelStunAttributeConstructCopy(KelStunAttribute *a, const KelStunAttribute *other) {
    a->type = other->type;
    KelDataBufferConstructCopy(&a->value, &other->value);
    KelSocketAddressConstructCopy(&a->address, &other->address);
    KelStunErrorConstructCopy(&a->error, &other->error);
    if (KelVectorConstructCopy(&a->types, &other->types) == nullptr) {
        KelDataBufferDestruct(&a->value);
        KelStunErrorDestruct(&a->error);
        return nullptr;
    }
    a->u32 = other->u32;
    a->u64 = other->u64;
    return a;
}

KelStunAttribute *KelStunAttributeAssign(KelStunAttribute *a, const KelStunAttribute *other) {
    if (a == other) {
        return a;
    }
    if (!KelVectorAssign(&a->types, &other->types)) {
        return nullptr;
    }
    a->type = other->type;
    KelDataBufferAssign(&a->value, &other->value);
    KelSocketAddressAssign(&a->address, &other->address);
    KelStunErrorAssign(&a->error, &other->error);
    a->u32 = other->u32;
    a->u64 = other->u64;
    return a;
}

void KelStunAttributeDestruct(KelStunAttribute *a) {
    KelDataBufferDestruct(&a->value);
    KelStunErrorDestruct(&a->error);
    KelVectorDestruct(&a->types);
}

void KelStunAttributeSwap(KelStunAttribute *a, KelStunAttribute *b) {
    KelStunAttribute t;
    std::memcpy(static_cast<void *>(&t), a, sizeof t);
    std::memcpy(static_cast<void *>(a), b, sizeof t);
    std::memcpy(static_cast<void *>(b), &t, sizeof t);
}

KelBool KelStunAttributeEqual(const KelStunAttribute *, const KelStunAttribute *) {
    KEL_ASSERT(!"STUN attributes have no equality");
    return false;
}

KelBool KelStunAttributeLess(const KelStunAttribute *, const KelStunAttribute *) {
    KEL_ASSERT(!"STUN attributes have no order");
    return false;
}

const KelSocketAddress *KelStunAttributeGetTransportAddress(const KelStunAttribute *a) {
    return IsAddressType(a->type) ? &a->address : nullptr;
}
const KelStunError *KelStunAttributeGetErrorCode(const KelStunAttribute *a) {
    return a->type == KEL_STUN_ATTRIBUTE_ErrorCode ? &a->error : nullptr;
}
const KelVector_KelStunAttributeType *KelStunAttributeGetAttributeTypeList(const KelStunAttribute *a) {
    return a->type == KEL_STUN_ATTRIBUTE_UnknownAttributes ? &a->types : nullptr;
}
const KelUint32 *KelStunAttributeGetUint32(const KelStunAttribute *a) {
    return a->type == KEL_STUN_ATTRIBUTE_Priority ? &a->u32 : nullptr;
}
const KelUint64 *KelStunAttributeGetUint64(const KelStunAttribute *a) {
    return a->type == KEL_STUN_ATTRIBUTE_IceControlled || a->type == KEL_STUN_ATTRIBUTE_IceControlling ? &a->u64
                                                                                                      : nullptr;
}
const KelUint64 *KelStunAttributeGetInterval(const KelStunAttribute *a) {
    return a->type == KEL_STUN_ATTRIBUTE_Interval ? &a->u64 : nullptr;
}

// ---------------------------------------------------------------------------
// Messages
// ---------------------------------------------------------------------------

KelStunMessage *KelStunMessageConstruct(KelStunMessage *m, KelUint16 method, KelUint16 messageClass,
                                        KelAllocator *allocator) {
    if ((method & 0xC110u) != 0 || (messageClass & 0xFEEFu) != 0) {
        return nullptr;
    }
    m->type = static_cast<KelUint16>(method | messageClass);
    if (KelDataBufferConstruct(&m->transactionId, KEL_STUN_TRANSACTION_ID_SIZE_, allocator) == nullptr) {
        return nullptr;
    }
    KelDataBufferSetLength(&m->transactionId, KEL_STUN_TRANSACTION_ID_SIZE_);
    KelUint8 *id = KelDataBufferGetData(&m->transactionId);
    std::memcpy(id, cookieBytes, 4);
    if (!KelRandomGetBytes(id + 4, 12)) {
        KelDataBufferDestruct(&m->transactionId);
        return nullptr;
    }
    KelVectorConstructDefault(&m->attributes, allocator);
    return m;
}

KelStunMessage *KelStunMessageConstructResponse(KelStunMessage *response, KelUint16 messageClass,
                                                const KelStunMessage *request, KelAllocator *allocator) {
    if ((messageClass != KEL_STUN_MESSAGE_CLASS_SuccessResponse &&
         messageClass != KEL_STUN_MESSAGE_CLASS_ErrorResponse) ||
        KelStunMessageGetClass(request) != KEL_STUN_MESSAGE_CLASS_Request) {
        return nullptr;
    }
    response->type = static_cast<KelUint16>(messageClass | KelStunMessageGetMethod(request));
    KelDataBufferConstructCopy(&response->transactionId, &request->transactionId);
    KelVectorConstructDefault(&response->attributes, allocator);
    return response;
}

void KelStunMessageDestruct(KelStunMessage *m) {
    KelVectorDestruct(&m->attributes);
    KelDataBufferDestruct(&m->transactionId);
}

KelBool KelStunMessageHasCookie(const KelStunMessage *m) {
    return KelDataBufferGetLength(&m->transactionId) >= 4 &&
           std::memcmp(KelDataBufferGetDataConst(&m->transactionId), cookieBytes, 4) == 0;
}

KelSizeT KelStunMessagePrintTransactionId(const KelDataBuffer *id, char *buffer, KelSizeT size) {
    KEL_ASSERT(KelDataBufferGetLength(id) == KEL_STUN_TRANSACTION_ID_SIZE_);
    KelByteReader r = KelByteReaderMake(KelDataBufferGetDataConst(id), KelDataBufferGetLength(id));
    KelUint32 words[4] = {0, 0, 0, 0};
    for (KelUint32 &w : words) {
        KelByteReaderReadU32(&r, &w);
    }
    int n = std::snprintf(buffer, size, "%08lx-%08lx-%08lx-%08lx", static_cast<unsigned long>(words[0]),
                          static_cast<unsigned long>(words[1]), static_cast<unsigned long>(words[2]),
                          static_cast<unsigned long>(words[3]));
    return n < 0 ? 0 : static_cast<KelSizeT>(n);
}

KelBool KelStunMessageAddAttribute(KelStunMessage *m, const KelStunAttribute *a) {
    return KelVectorPushBack(&m->attributes, a);
}

const KelStunAttribute *KelStunMessageFindAttribute(const KelStunMessage *m, KelUint16 type) {
    for (KelSizeT i = 0; i < KelVectorSize(&m->attributes); ++i) {
        if (KelVectorAtConst(&m->attributes, i)->type == type) {
            return KelVectorAtConst(&m->attributes, i);
        }
    }
    return nullptr;
}

KelBool KelStunMessageEncode(const KelStunMessage *m, KelDataBuffer *out, KelAllocator *allocator) {
    return EncodeWithExtra(m, out, 0, allocator);
}

KelBool KelStunMessageAddMessageIntegrity(KelStunMessage *m, const void *key, KelSizeT keyLength,
                                          KelBool fingerprintFollows, KelAllocator *allocator) {
    static_cast<void>(fingerprintFollows);
    KelDataBuffer encoded;
    KelDataBufferConstruct(&encoded, 0, allocator);
    KelUint8 digest[20];
    bool ok = EncodeWithExtra(m, &encoded, integrityAttributeSize, allocator) &&
              Hmac(key, keyLength, KelDataBufferGetDataConst(&encoded),
                   KelDataBufferGetDataConst(&encoded) + kelStunHeaderSize,
                   KelDataBufferGetLength(&encoded) - kelStunHeaderSize, digest);
    KelDataBufferDestruct(&encoded);
    if (!ok) {
        return false;
    }
    KelStunAttribute a;
    if (KelStunAttributeConstructMessageIntegrity(&a, digest, 20, allocator) == nullptr) {
        return false;
    }
    ok = KelStunMessageAddAttribute(m, &a);
    KelStunAttributeDestruct(&a);
    return ok;
}

KelBool KelStunMessageCheckMessageIntegrity(const KelStunMessage *m, const KelDataBuffer *received, const void *key,
                                            KelSizeT keyLength) {
    KelSizeT count = KelVectorSize(&m->attributes);
    if (count == 0) {
        return false;
    }
    const KelStunAttribute *last = KelVectorAtConst(&m->attributes, count - 1);
    const KelStunAttribute *mi = last;
    if (last->type == KEL_STUN_ATTRIBUTE_Fingerprint) {
        if (count < 2) {
            return false;
        }
        mi = KelVectorAtConst(&m->attributes, count - 2);
    }
    if (mi->type != KEL_STUN_ATTRIBUTE_MessageIntegrity || mi->value.length != 20) {
        return false;
    }
    KelInt64 offset = OffsetInReceived(mi, received);
    if (offset < 0 || static_cast<KelSizeT>(offset) + integrityAttributeSize > KelDataBufferGetLength(received)) {
        return false;
    }
    // The digest covers the bytes in front of MESSAGE-INTEGRITY with a header
    // length that ends at MESSAGE-INTEGRITY (not at a FINGERPRINT after it,
    // nor at trailing bytes after the message).
    const KelUint8 *base = KelDataBufferGetDataConst(received);
    KelUint8 header[kelStunHeaderSize];
    std::memcpy(header, base, kelStunHeaderSize);
    Write16(header + 2, static_cast<KelUint32>(offset + integrityAttributeSize - kelStunHeaderSize));
    KelUint8 digest[20];
    if (!Hmac(key, keyLength, header, base + kelStunHeaderSize, static_cast<KelSizeT>(offset) - kelStunHeaderSize,
              digest)) {
        return false;
    }
    KelUint8 diff = 0;
    for (int i = 0; i < 20; ++i) {
        diff |= static_cast<KelUint8>(digest[i] ^ KelDataBufferGetDataConst(&mi->value)[i]);
    }
    return diff == 0;
}

KelUint32 KelStunCrc32(const void *data, KelSizeT length) {
    const KelUint8 *p = static_cast<const KelUint8 *>(data);
    KelUint32 c = 0xFFFFFFFFu;
    for (KelSizeT i = 0; i < length; ++i) {
        c = crcTable[(c ^ p[i]) & 0xFF] ^ (c >> 8);
    }
    return c ^ 0xFFFFFFFFu;
}

KelBool KelStunMessageAddFingerprint(KelStunMessage *m, KelAllocator *allocator) {
    KelDataBuffer encoded;
    KelDataBufferConstruct(&encoded, 0, allocator);
    bool ok = EncodeWithExtra(m, &encoded, fingerprintAttributeSize, allocator);
    KelUint8 v[4];
    if (ok) {
        Write32(v, KelStunCrc32(KelDataBufferGetDataConst(&encoded), KelDataBufferGetLength(&encoded)) ^
                       fingerprintXor);
    }
    KelDataBufferDestruct(&encoded);
    if (!ok) {
        return false;
    }
    KelStunAttribute a;
    if (KelStunAttributeConstructFingerprint(&a, v, 4, allocator) == nullptr) {
        return false;
    }
    ok = KelStunMessageAddAttribute(m, &a);
    KelStunAttributeDestruct(&a);
    return ok;
}

KelBool KelStunMessageCheckFingerprint(const KelStunMessage *m, const KelDataBuffer *received) {
    KelSizeT count = KelVectorSize(&m->attributes);
    if (count == 0) {
        return false;
    }
    const KelStunAttribute *fp = KelVectorAtConst(&m->attributes, count - 1);
    if (fp->type != KEL_STUN_ATTRIBUTE_Fingerprint || fp->value.length != 4) {
        return false;
    }
    KelInt64 offset = OffsetInReceived(fp, received);
    if (offset < 0 || static_cast<KelSizeT>(offset) + fingerprintAttributeSize > KelDataBufferGetLength(received)) {
        return false;
    }
    const KelUint8 *base = KelDataBufferGetDataConst(received);
    KelUint8 header[kelStunHeaderSize];
    std::memcpy(header, base, kelStunHeaderSize);
    Write16(header + 2, static_cast<KelUint32>(offset + fingerprintAttributeSize - kelStunHeaderSize));
    KelUint32 c = 0xFFFFFFFFu;
    for (KelSizeT i = 0; i < static_cast<KelSizeT>(offset); ++i) {
        KelUint8 byte = i < kelStunHeaderSize ? header[i] : base[i];
        c = crcTable[(c ^ byte) & 0xFF] ^ (c >> 8);
    }
    c ^= 0xFFFFFFFFu;
    KelByteReader r = KelByteReaderMake(KelDataBufferGetDataConst(&fp->value), KelDataBufferGetLength(&fp->value));
    KelUint32 carried = 0;
    return KelByteReaderReadU32(&r, &carried) && (c ^ fingerprintXor) == carried;
}

const char *KelStunMessageClassGetName(KelUint16 messageClass) {
    switch (messageClass) {
    case KEL_STUN_MESSAGE_CLASS_Request:
        return "request";
    case KEL_STUN_MESSAGE_CLASS_Indication:
        return "indication";
    case KEL_STUN_MESSAGE_CLASS_SuccessResponse:
        return "success response";
    case KEL_STUN_MESSAGE_CLASS_ErrorResponse:
        return "error response";
    default:
        return "unknown class";
    }
}

// ---------------------------------------------------------------------------
// Parser
// ---------------------------------------------------------------------------

KelStunMessage *KelStunMessageConstructFromBuffer(KelStunMessage *m, const KelDataBuffer *received,
                                                  KelBool requireCookie, KelBool *sendErrorResponse,
                                                  KelAllocator *allocator) {
    *sendErrorResponse = false;
    KelSizeT size = KelDataBufferGetLength(received);
    const KelUint8 *p = KelDataBufferGetDataConst(received);
    KelByteReader header = KelByteReaderMake(p, size);
    KelUint16 typeWord = 0, bodyLength = 0;
    if (!KelByteReaderHas(&header, kelStunHeaderSize) || p[0] >= 64) {
        return nullptr;
    }
    KelByteReaderReadU16(&header, &typeWord);
    KelByteReaderReadU16(&header, &bodyLength);
    KelSizeT total = bodyLength + kelStunHeaderSize;
    if (size < total) {
        return nullptr;
    }
    if (size > total) {
        KEL_LOG_WARNING(kelStunLogCategory, "Ignoring %lu bytes of trailing junk at end of STUN message.",
                        static_cast<unsigned long>(size - total));
    }
    if (requireCookie && std::memcmp(p + 4, cookieBytes, 4) != 0) {
        return nullptr;
    }
    m->type = typeWord & 0x3FFFu;
    KelDataBufferConstructSubbuffer(&m->transactionId, received, 4, KEL_STUN_TRANSACTION_ID_SIZE_);
    KelVectorConstructDefault(&m->attributes, allocator);
    const KelUint8 *id = p + 4;

    int errorCode = 0;
    const char *why = nullptr;
    KelByteReader attributes = KelByteReaderMakeRange(p, size, kelStunHeaderSize, total);
    while (KelByteReaderLeft(&attributes) > 0 && errorCode == 0) {
        KelUint16 type = 0, length = 0;
        if (!KelByteReaderReadU16(&attributes, &type) || !KelByteReaderReadU16(&attributes, &length)) {
            errorCode = 400;
            why = "Packet too short";
            break;
        }
        const KelSizeT n = length;
        if (!KelByteReaderHas(&attributes, n)) {
            errorCode = 400;
            why = "Packet too short for message length";
            break;
        }
        const KelSizeT pos = attributes.pos;  // of the value
        const KelUint8 *v = KelByteReaderCurrent(&attributes);
        KelByteReader value = KelByteReaderMake(v, n);
        KelStunAttribute a;
        AttributeInit(&a, type, allocator);
        KelDataBufferAssignSubbuffer(&a.value, received, pos, n);
        switch (type) {
        case KEL_STUN_ATTRIBUTE_MappedAddress:
        case KEL_STUN_ATTRIBUTE_AlternateServer:
        case KEL_STUN_ATTRIBUTE_XorMappedAddress:
            if (!DecodeAddress(&a, v, n, id, &why)) {
                errorCode = 400;
            }
            break;
        case KEL_STUN_ATTRIBUTE_ErrorCode:
            if (n < 4) {
                errorCode = 400;
                why = "Error-code attribute too short";
            } else if ((v[2] & 7) < 3 || (v[2] & 7) > 6) {
                errorCode = 400;
                why = "Error code class out of range";
            } else if (v[3] > 99) {
                errorCode = 400;
                why = "Error code number out of range";
            } else {
                a.error.code = static_cast<KelUint16>((v[2] & 7) * 100 + v[3]);
                KelDataBufferAssignSubbuffer(&a.error.reason, received, pos + 4, n - 4);
            }
            break;
        case KEL_STUN_ATTRIBUTE_UnknownAttributes:
            if (n % 2 != 0) {
                errorCode = 400;
                why = "Bad attribute type list";
                break;
            }
            for (KelSizeT i = 0; i < n / 2 && errorCode == 0; ++i) {
                KelUint16 t = 0;
                KelByteReaderReadU16(&value, &t);
                if (!KelVectorPushBack(&a.types, &t)) {
                    errorCode = 500;
                    why = nullptr;
                }
            }
            break;
        case KEL_STUN_ATTRIBUTE_Priority:
            if (n != 4) {
                errorCode = 400;
                why = "Unsigned 32-bit integer attribute has wrong length";
            } else {
                KelByteReaderReadU32(&value, &a.u32);
            }
            break;
        case KEL_STUN_ATTRIBUTE_UseCandidate:
            if (n != 0) {
                errorCode = 400;
                why = "Contentless attribute has content";
            }
            break;
        case KEL_STUN_ATTRIBUTE_IceControlled:
        case KEL_STUN_ATTRIBUTE_IceControlling:
            if (n != 8) {
                errorCode = 400;
                why = "Unsigned 64-bit integer attribute has wrong length";
            } else {
                KelByteReaderReadU64(&value, &a.u64);
            }
            break;
        case KEL_STUN_ATTRIBUTE_Interval:
            errorCode = 500;
            why = "Not implemented";
            break;
        default:
            break;
        }
        if (errorCode == 0 && !KelVectorPushBack(&m->attributes, &a)) {
            errorCode = 500;
            why = nullptr;
        }
        KelStunAttributeDestruct(&a);
        // The last attribute's padding may be cut off by the message end.
        const KelSizeT padded = Padded(n);
        KelByteReaderSkip(&attributes, padded < KelByteReaderLeft(&attributes) ? padded : KelByteReaderLeft(&attributes));
    }
    if (errorCode == 0) {
        return m;
    }

    bool isRequest = KelStunMessageGetClass(m) == KEL_STUN_MESSAGE_CLASS_Request;
    KEL_LOG_DEBUG(kelStunLogCategory, "Error parsing STUN message: %d%s%s.  %s error response.", errorCode,
                  why != nullptr ? " " : "", why != nullptr ? why : "", isRequest ? "Constructing" : "Not constructing");
    if (isRequest) {
        KelVectorClear(&m->attributes);
        KelStunAttribute a;
        if (KelStunAttributeConstructError(&a, static_cast<KelUint16>(errorCode), why, -1, allocator) != nullptr) {
            bool added = KelStunMessageAddAttribute(m, &a);
            KelStunAttributeDestruct(&a);
            if (added) {
                m->type = static_cast<KelUint16>(KelStunMessageGetMethod(m) | KEL_STUN_MESSAGE_CLASS_ErrorResponse);
                *sendErrorResponse = true;
                return m;
            }
        }
    }
    KelStunMessageDestruct(m);
    return nullptr;
}
