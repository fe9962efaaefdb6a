// STUN messages (RFC 5389) with the ICE attributes (RFC 5245): building,
// encoding, parsing and authenticating. Plain values without locks; value
// buffers are shared by reference count, and a parsed message's id and values
// are views into the received buffer.
#ifndef KEL_STUN_KELSTUNMESSAGE_H
#define KEL_STUN_KELSTUNMESSAGE_H

#include "Kel/Os/KelAllocator.h"
#include "Kel/Os/KelDataBuffer.h"
#include "Kel/Transport/KelSocketAddress.h"
#include "Kel/Utils/KelElementTraits.h"
#include "Kel/Utils/KelTypes.h"
#include "Kel/Utils/KelVector.h"

inline constexpr KelSizeT KEL_STUN_TRANSACTION_ID_SIZE_ = 16;
inline constexpr KelUint32 kelStunMagicCookie = 0x2112A442u;
inline constexpr KelSizeT kelStunHeaderSize = 20;

// Class bits of the message type.
enum : KelUint16 {
    KEL_STUN_MESSAGE_CLASS_Request = 0x0000,
    KEL_STUN_MESSAGE_CLASS_Indication = 0x0010,
    KEL_STUN_MESSAGE_CLASS_SuccessResponse = 0x0100,
    KEL_STUN_MESSAGE_CLASS_ErrorResponse = 0x0110,
};
inline constexpr KelUint16 KEL_STUN_METHOD_Binding = 0x0001;

// Attribute types the system knows.
enum : KelUint16 {
    KEL_STUN_ATTRIBUTE_MappedAddress = 0x0001,
    KEL_STUN_ATTRIBUTE_Username = 0x0006,
    KEL_STUN_ATTRIBUTE_Password = 0x0007,
    KEL_STUN_ATTRIBUTE_MessageIntegrity = 0x0008,
    KEL_STUN_ATTRIBUTE_ErrorCode = 0x0009,
    KEL_STUN_ATTRIBUTE_UnknownAttributes = 0x000A,
    KEL_STUN_ATTRIBUTE_Realm = 0x0014,
    KEL_STUN_ATTRIBUTE_Nonce = 0x0015,
    KEL_STUN_ATTRIBUTE_XorMappedAddress = 0x0020,
    KEL_STUN_ATTRIBUTE_Priority = 0x0024,
    KEL_STUN_ATTRIBUTE_UseCandidate = 0x0025,
    KEL_STUN_ATTRIBUTE_Server = 0x8022,
    KEL_STUN_ATTRIBUTE_AlternateServer = 0x8023,
    KEL_STUN_ATTRIBUTE_Interval = 0x8024,
    KEL_STUN_ATTRIBUTE_Fingerprint = 0x8028,
    KEL_STUN_ATTRIBUTE_IceControlled = 0x8029,
    KEL_STUN_ATTRIBUTE_IceControlling = 0x802A,
};

// ---------------------------------------------------------------------------
// Attribute types as vector elements
// ---------------------------------------------------------------------------
using KelStunAttributeType = KelUint16;
inline KelStunAttributeType *KelStunAttributeTypeConstruct(KelStunAttributeType *t) {
    *t = 0;
    return t;
}
inline void KelStunAttributeTypeDestruct(KelStunAttributeType *) {}
inline KelStunAttributeType *KelStunAttributeTypeConstructCopy(KelStunAttributeType *t, const KelStunAttributeType *o) {
    *t = *o;
    return t;
}
inline KelStunAttributeType *KelStunAttributeTypeAssign(KelStunAttributeType *t, const KelStunAttributeType *o) {
    *t = *o;
    return t;
}
inline void KelStunAttributeTypeSwap(KelStunAttributeType *a, KelStunAttributeType *b) {
    KelStunAttributeType t = *a;
    *a = *b;
    *b = t;
}
inline KelBool KelStunAttributeTypeEqual(const KelStunAttributeType *a, const KelStunAttributeType *b) {
    return *a == *b;
}
inline KelBool KelStunAttributeTypeLess(const KelStunAttributeType *a, const KelStunAttributeType *b) {
    return *a < *b;
}
// Comprehension-optional types (0x8000 and above) may be ignored by a receiver.
inline KelBool KelStunAttributeTypeIsOptional(KelStunAttributeType t) { return (t & 0x8000u) != 0; }
using KelVector_KelStunAttributeType = KelVector<KelStunAttributeType>;

// ---------------------------------------------------------------------------
// Errors (ERROR-CODE values)
// ---------------------------------------------------------------------------
struct KelStunError {
    KelUint16 code;       // 300 to 699
    KelDataBuffer reason; // reason phrase bytes, not terminated
};

// Refuses a code outside 300 to 699; shares the reason buffer (null: empty).
KelStunError *KelStunErrorConstruct(KelStunError *error, KelUint16 code, const KelDataBuffer *reason);
KelStunError *KelStunErrorConstructCopy(KelStunError *error, const KelStunError *other);
KelStunError *KelStunErrorAssign(KelStunError *error, const KelStunError *other);
void KelStunErrorDestruct(KelStunError *error);
inline KelUint16 KelStunErrorGetCode(const KelStunError *error) { return error->code; }
inline const KelDataBuffer *KelStunErrorGetReason(const KelStunError *error) { return &error->reason; }
// 300, 400, 500 or 600.
KelUint16 KelStunErrorGetCodeClass(const KelStunError *error);
// The default reason phrase of a code (that of its class's base code when the
// code has none of its own); null outside 300 to 699.
const char *KelStunErrorGetDefaultReason(KelUint16 code);

// ---------------------------------------------------------------------------
// Attributes
// ---------------------------------------------------------------------------
struct KelStunAttribute {
    KelUint16 type;
    KelDataBuffer value;  // value bytes without header or padding
    // Decoded value, by type.
    KelSocketAddress address;              // 0x0001, 0x0020 (plain), 0x8023
    KelStunError error;                    // 0x0009
    KelVector_KelStunAttributeType types;  // 0x000A
    KelUint32 u32;                         // 0x0024
    KelUint64 u64;                         // 0x8024, 0x8029, 0x802A
};

KelStunAttribute *KelStunAttributeConstructGeneric_(KelStunAttribute *a, KelUint16 type, const void *bytes,
                                                    KelSizeT length, KelAllocator *allocator);
KelStunAttribute *KelStunAttributeConstructSocketAddress_(KelStunAttribute *a, KelUint16 type,
                                                          const KelSocketAddress *address, KelAllocator *allocator);
KelStunAttribute *KelStunAttributeConstructMappedAddress(KelStunAttribute *a, const KelSocketAddress *address,
                                                         KelAllocator *allocator);
KelStunAttribute *KelStunAttributeConstructAlternateServer(KelStunAttribute *a, const KelSocketAddress *address,
                                                           KelAllocator *allocator);
KelStunAttribute *KelStunAttributeConstructXorMappedAddress(KelStunAttribute *a, const KelSocketAddress *address,
                                                            const KelDataBuffer *transactionId,
                                                            KelAllocator *allocator);
KelStunAttribute *KelStunAttributeConstructUsername(KelStunAttribute *a, const void *bytes, KelSizeT length,
                                                    KelAllocator *allocator);
KelStunAttribute *KelStunAttributeConstructPassword(KelStunAttribute *a, const void *bytes, KelSizeT length,
                                                    KelAllocator *allocator);
KelStunAttribute *KelStunAttributeConstructMessageIntegrity(KelStunAttribute *a, const void *bytes, KelSizeT length,
                                                            KelAllocator *allocator);
// length -1: reason is zero-terminated; null reason: the default reason.
KelStunAttribute *KelStunAttributeConstructError(KelStunAttribute *a, KelUint16 code, const void *reason,
                                                 KelInt64 length, KelAllocator *allocator);
KelStunAttribute *KelStunAttributeConstructUnknownAttributes(KelStunAttribute *a,
                                                             const KelVector_KelStunAttributeType *types,
                                                             KelAllocator *allocator);
KelStunAttribute *KelStunAttributeConstructRealm(KelStunAttribute *a, const void *bytes, KelSizeT length,
                                                 KelAllocator *allocator);
KelStunAttribute *KelStunAttributeConstructNonce(KelStunAttribute *a, const void *bytes, KelSizeT length,
                                                 KelAllocator *allocator);
KelStunAttribute *KelStunAttributeConstructPriority(KelStunAttribute *a, KelUint32 value, KelAllocator *allocator);
KelStunAttribute *KelStunAttributeConstructUseCandidate(KelStunAttribute *a, KelAllocator *allocator);
KelStunAttribute *KelStunAttributeConstructServer(KelStunAttribute *a, const void *bytes, KelSizeT length,
                                                  KelAllocator *allocator);
KelStunAttribute *KelStunAttributeConstructFingerprint(KelStunAttribute *a, const void *bytes, KelSizeT length,
                                                       KelAllocator *allocator);
KelStunAttribute *KelStunAttributeConstructIceControlled(KelStunAttribute *a, KelUint64 value,
                                                         KelAllocator *allocator);
KelStunAttribute *KelStunAttributeConstructIceControlling(KelStunAttribute *a, KelUint64 value,
                                                          KelAllocator *allocator);
KelStunAttribute *KelStunAttributeConstructCopy(KelStunAttribute *a, const KelStunAttribute *other);
KelStunAttribute *KelStunAttributeAssign(KelStunAttribute *a, const KelStunAttribute *other);
void KelStunAttributeDestruct(KelStunAttribute *a);
void KelStunAttributeSwap(KelStunAttribute *a, KelStunAttribute *b);
// Attributes have no order: both are programming errors.
KelBool KelStunAttributeEqual(const KelStunAttribute *a, const KelStunAttribute *b);
KelBool KelStunAttributeLess(const KelStunAttribute *a, const KelStunAttribute *b);
KEL_ELEMENT_TRAITS(KelStunAttribute);
using KelVector_KelStunAttribute = KelVector<KelStunAttribute>;

inline KelUint16 KelStunAttributeGetType(const KelStunAttribute *a) { return a->type; }
inline const KelDataBuffer *KelStunAttributeGetData(const KelStunAttribute *a) { return &a->value; }
const KelSocketAddress *KelStunAttributeGetTransportAddress(const KelStunAttribute *a);
const KelStunError *KelStunAttributeGetErrorCode(const KelStunAttribute *a);
const KelVector_KelStunAttributeType *KelStunAttributeGetAttributeTypeList(const KelStunAttribute *a);
const KelUint32 *KelStunAttributeGetUint32(const KelStunAttribute *a);
const KelUint64 *KelStunAttributeGetUint64(const KelStunAttribute *a);
const KelUint64 *KelStunAttributeGetInterval(const KelStunAttribute *a);

// ---------------------------------------------------------------------------
// Messages
// ---------------------------------------------------------------------------
struct KelStunMessage {
    KelUint16 type;                    // method and class bits as on the wire
    KelDataBuffer transactionId;       // cookie + 96-bit id, 16 bytes
    KelVector_KelStunAttribute attributes;
};

KelStunMessage *KelStunMessageConstruct(KelStunMessage *m, KelUint16 method, KelUint16 messageClass,
                                        KelAllocator *allocator);
KelStunMessage *KelStunMessageConstructResponse(KelStunMessage *response, KelUint16 messageClass,
                                                const KelStunMessage *request, KelAllocator *allocator);
// The parser. Null with *sendErrorResponse false: not STUN (or a malformed
// message that is not a request). Non-null with *sendErrorResponse true: the
// error response to send back for a malformed request.
KelStunMessage *KelStunMessageConstructFromBuffer(KelStunMessage *m, const KelDataBuffer *received,
                                                  KelBool requireCookie, KelBool *sendErrorResponse,
                                                  KelAllocator *allocator);
void KelStunMessageDestruct(KelStunMessage *m);

inline KelUint16 KelStunMessageGetClass(const KelStunMessage *m) { return m->type & 0x0110u; }
inline KelUint16 KelStunMessageGetMethod(const KelStunMessage *m) { return m->type & 0x3EEFu; }
inline const KelDataBuffer *KelStunMessageGetTransactionId(const KelStunMessage *m) { return &m->transactionId; }
inline KelVector_KelStunAttribute *KelStunMessageGetAttributes(KelStunMessage *m) { return &m->attributes; }
KelBool KelStunMessageHasCookie(const KelStunMessage *m);
// Four "%08lx" words joined by "-" (35 characters); returns the characters the
// full text needs. Callers give 36 bytes.
KelSizeT KelStunMessagePrintTransactionId(const KelDataBuffer *id, char *buffer, KelSizeT size);
KelBool KelStunMessageAddAttribute(KelStunMessage *m, const KelStunAttribute *a);
// The first attribute of the type, or null.
const KelStunAttribute *KelStunMessageFindAttribute(const KelStunMessage *m, KelUint16 type);
KelBool KelStunMessageEncode(const KelStunMessage *m, KelDataBuffer *out, KelAllocator *allocator);
// Appends MESSAGE-INTEGRITY (HMAC-SHA1 with the key). The header length
// covered by the digest ends at the MESSAGE-INTEGRITY attribute, as RFC 5389
// says, whether or not a FINGERPRINT follows; fingerprintFollows is accepted
// for callers that announce one. False leaves the message unchanged.
KelBool KelStunMessageAddMessageIntegrity(KelStunMessage *m, const void *key, KelSizeT keyLength,
                                          KelBool fingerprintFollows, KelAllocator *allocator);
// Checks the MESSAGE-INTEGRITY of a message parsed from received (last
// attribute, or followed only by FINGERPRINT).
KelBool KelStunMessageCheckMessageIntegrity(const KelStunMessage *m, const KelDataBuffer *received, const void *key,
                                            KelSizeT keyLength);
// Appends FINGERPRINT: CRC-32 of the encoding before it, XOR 0x5354554E.
KelBool KelStunMessageAddFingerprint(KelStunMessage *m, KelAllocator *allocator);
// The last attribute is FINGERPRINT and matches the received bytes.
KelBool KelStunMessageCheckFingerprint(const KelStunMessage *m, const KelDataBuffer *received);
// CRC-32 (ISO-HDLC, as zlib).
KelUint32 KelStunCrc32(const void *data, KelSizeT length);
const char *KelStunMessageClassGetName(KelUint16 messageClass);

#endif
