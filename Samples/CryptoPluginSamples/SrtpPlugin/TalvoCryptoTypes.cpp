/*
 * Gives libsrtp AES counter mode and HMAC-SHA1 as tables of callbacks over the Kel primitives. An
 * object is allocated, keyed by its init callback, and then used per packet: set IV and encrypt
 * for the cipher; start, update and compute for the HMAC. Each allocation holds libsrtp's own
 * struct and the private state in one block, so a callback handed either part can reach the whole.
 * Flags in the state refuse calls made before a key or an IV is set, and two process-wide counters
 * track the live objects.
 */
#include "Samples/CryptoPluginSamples/SrtpPlugin/TalvoCryptoTypes.h"

#include <atomic>
#include <cstring>

#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Security/KelAes.h"
#include "Kel/Security/KelHmacSha1.h"

namespace {

// The salt that follows the AES key in libsrtp's key bytes; total lengths of 30, 38 and 46 leave
// AES keys of 16, 24 and 32 bytes.
constexpr int kSaltLength = 14;
constexpr int kBlock = 16;
constexpr int kSha1Length = 20;

// Objects allocated and not yet freed. Atomic, since sessions on different threads may create and
// destroy them at once.
std::atomic<KelInt> aesIcmCount{0};
std::atomic<KelInt> hmacCount{0};

// ---- AES counter mode ----

struct AesIcmContext {
    KelAesEncKeySched schedule;
    KelUint8 offset[kBlock];   // the salt, then two zero bytes
    KelUint8 counter[kBlock];  // IV XOR offset
    // Whether schedule is constructed and must be destructed before it is rebuilt or freed.
    KelBool haveSchedule;
    // Whether counter holds an IV that has not been used yet.
    KelBool ivSet;
};

// cipher must stay the first member: libsrtp gets its address, and AesIcmDealloc casts that
// address back to the whole block.
struct AesIcmBlock {
    srtp_cipher_t cipher;
    AesIcmContext context;
};

// libsrtp's alloc callback is not told which type it is called for, so the two wrappers below pass
// the id and the table. No key is seen here; only its length is checked and kept for AesIcmInit.
srtp_err_status_t AesIcmAlloc(srtp_cipher_pointer_t *cp, int keyLength, int, int id, const srtp_cipher_type_t *type) {
    if (keyLength != 30 && keyLength != 38 && keyLength != 46) {
        return srtp_err_status_bad_param;
    }
    KelAllocator *a = KelMallocAllocatorGetDefault();
    auto *block = static_cast<AesIcmBlock *>(KelAllocatorAllocate(a, sizeof(AesIcmBlock)));
    if (!block) {
        return srtp_err_status_alloc_fail;
    }
    // Zeroing also clears haveSchedule and ivSet, so an object freed or used before it is keyed is
    // handled properly.
    memset(block, 0, sizeof *block);
    block->cipher.type = type;
    block->cipher.state = &block->context;
    block->cipher.key_len = keyLength;
    block->cipher.algorithm = id;
    *cp = &block->cipher;
    ++aesIcmCount;
    return srtp_err_status_ok;
}

srtp_err_status_t AesIcmAlloc128(srtp_cipher_pointer_t *cp, int keyLength, int tagLength) {
    return AesIcmAlloc(cp, keyLength, tagLength, SRTP_AES_ICM_128, &talvo_aes_icm);
}

srtp_err_status_t AesIcmAlloc256(srtp_cipher_pointer_t *cp, int keyLength, int tagLength) {
    return AesIcmAlloc(cp, keyLength, tagLength, SRTP_AES_ICM_256, &talvo_aes_icm_256);
}

srtp_err_status_t AesIcmDealloc(srtp_cipher_pointer_t cp) {
    auto *block = reinterpret_cast<AesIcmBlock *>(cp);
    if (block->context.haveSchedule) {
        KelAesEncKeySchedDestruct(&block->context.schedule);
    }
    // The key schedule and the counter are secrets.
    memset(block, 0, sizeof *block);
    KelAllocatorDeallocate(KelMallocAllocatorGetDefault(), block, sizeof(AesIcmBlock));
    --aesIcmCount;
    return srtp_err_status_ok;
}

// key: the AES key followed by the 14-byte salt, key_len bytes in all.
srtp_err_status_t AesIcmInit(void *state, const uint8_t *key) {
    auto *c = static_cast<AesIcmContext *>(state);
    // The callback receives only the state, but the key length lies in the cipher struct beside
    // it, so this steps back from the context to its block. It works only for a state that
    // AesIcmAlloc placed there.
    const AesIcmBlock *block = reinterpret_cast<const AesIcmBlock *>(reinterpret_cast<const char *>(state) -
                                                                     offsetof(AesIcmBlock, context));
    const int aesLength = block->cipher.key_len - kSaltLength;
    if (c->haveSchedule) {
        KelAesEncKeySchedDestruct(&c->schedule);
        // Cleared before the new schedule is built: if that fails, AesIcmDealloc must not destruct
        // the old one a second time.
        c->haveSchedule = false;
    }
    if (!KelAesEncKeySchedConstruct(&c->schedule, key, static_cast<KelSizeT>(aesLength))) {
        return srtp_err_status_bad_param;
    }
    c->haveSchedule = true;
    memcpy(c->offset, key + aesLength, kSaltLength);
    // The salt fills bytes 0 to 13. With zeros here, the last two IV bytes pass through the XOR
    // unchanged and serve as the block counter within a packet.
    c->offset[14] = 0;
    c->offset[15] = 0;
    // A counter made with the previous salt must not be used with the new key.
    c->ivSet = false;
    return srtp_err_status_ok;
}

// Needs AesIcmInit first, since it mixes in the stored salt. For example, an IV byte 0x01 over a
// salt byte 0xf0 gives the counter byte 0xf1.
srtp_err_status_t AesIcmSetIv(void *state, uint8_t *iv, srtp_cipher_direction_t) {
    auto *c = static_cast<AesIcmContext *>(state);
    for (int i = 0; i < kBlock; ++i) {
        c->counter[i] = iv[i] ^ c->offset[i];
    }
    c->ivSet = true;
    return srtp_err_status_ok;
}

// Works in place and serves both directions, because counter mode XORs the same keystream to
// encrypt and to decrypt.
srtp_err_status_t AesIcmEncrypt(void *state, uint8_t *buffer, unsigned int *length) {
    auto *c = static_cast<AesIcmContext *>(state);
    if (*length == 0) {
        return srtp_err_status_ok;  // libsrtp asks for an empty keystream prefix before the payload
    }
    if (!c->ivSet || !c->haveSchedule) {
        return srtp_err_status_bad_param;
    }
    if (!KelAesEncKeySchedEncryptCtr(&c->schedule, c->counter, buffer, buffer, *length)) {
        return srtp_err_status_cipher_fail;
    }
    // A further call without AesIcmSetIv gets srtp_err_status_bad_param. An empty request returns
    // earlier and leaves the IV in place for the payload.
    c->ivSet = false;  // each IV serves one call
    return srtp_err_status_ok;
}

// RFC 3711 appendix B.2: the AES-CM keystream for a zero IV.
const uint8_t aes128Key[30] = {0x2b, 0x7e, 0x15, 0x16, 0x28, 0xae, 0xd2, 0xa6, 0xab, 0xf7,
                               0x15, 0x88, 0x09, 0xcf, 0x4f, 0x3c, 0xf0, 0xf1, 0xf2, 0xf3,
                               0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa, 0xfb, 0xfc, 0xfd};
const uint8_t aes256Key[46] = {0x57, 0xf8, 0x2f, 0xe3, 0x61, 0x3f, 0xd1, 0x70, 0xa8, 0x5e, 0xc9, 0x3c,
                               0x40, 0xb1, 0xf0, 0x92, 0x2e, 0xc4, 0xcb, 0x0d, 0xc0, 0x25, 0xb5, 0x82,
                               0x72, 0x14, 0x7c, 0xc4, 0x38, 0x94, 0x4a, 0x98, 0xf0, 0xf1, 0xf2, 0xf3,
                               0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa, 0xfb, 0xfc, 0xfd};
// Not const, because the IV parameter of a libsrtp cipher is not; AesIcmSetIv only reads it.
uint8_t zeroIndex[16] = {};
// With a plaintext of zeros the ciphertext is the keystream itself. The 32 bytes span two AES
// blocks, so the step of the counter is tested as well.
const uint8_t zeroPlaintext[32] = {};
const uint8_t aes128Keystream[32] = {0xe0, 0x3e, 0xad, 0x09, 0x35, 0xc9, 0x5e, 0x80, 0xe1, 0x66, 0xb1,
                                     0x6d, 0xd9, 0x2b, 0x4e, 0xb4, 0xd2, 0x35, 0x13, 0x16, 0x2b, 0x02,
                                     0xd0, 0xf7, 0x2a, 0x43, 0xa2, 0xfe, 0x4a, 0x5f, 0x97, 0xab};
const uint8_t aes256Keystream[32] = {0x92, 0xbd, 0xd2, 0x8a, 0x93, 0xc3, 0xf5, 0x25, 0x11, 0xc6, 0x77,
                                     0xd0, 0x8b, 0x55, 0x15, 0xa4, 0x9d, 0xa7, 0x1b, 0x23, 0x78, 0xa8,
                                     0x54, 0xf6, 0x70, 0x50, 0x75, 0x6d, 0xed, 0x16, 0x5b, 0xac};

// The fields are key length, key, IV, then plaintext and ciphertext each with its length. The
// zeros and nulls after them stand for no associated data, no tag and no further test case.
const srtp_cipher_test_case_t aes128Test = {30,  aes128Key, zeroIndex, 32, zeroPlaintext, 32, aes128Keystream,
                                            0,   nullptr,   0,         nullptr};
const srtp_cipher_test_case_t aes256Test = {46,  aes256Key, zeroIndex, 32, zeroPlaintext, 32, aes256Keystream,
                                            0,   nullptr,   0,         nullptr};

// ---- HMAC-SHA1 ----

struct HmacState {
    KelHmacCtx_KelSha1Ctx hmac;
    // Whether hmac is constructed; the other callbacks refuse to run without it.
    KelBool keyed;
};

// As with the cipher, auth comes first so that HmacDealloc can cast libsrtp's pointer back to the
// block.
struct HmacBlock {
    srtp_auth_t auth;
    HmacState state;
};

srtp_err_status_t HmacAlloc(srtp_auth_pointer_t *ap, int keyLength, int outLength) {
    // An output longer than the 20-byte SHA-1 digest cannot be produced; a shorter one is a
    // truncated tag.
    if (outLength > kSha1Length || outLength < 0 || keyLength < 0) {
        return srtp_err_status_bad_param;
    }
    KelAllocator *a = KelMallocAllocatorGetDefault();
    auto *block = static_cast<HmacBlock *>(KelAllocatorAllocate(a, sizeof(HmacBlock)));
    if (!block) {
        return srtp_err_status_alloc_fail;
    }
    memset(block, 0, sizeof *block);
    block->auth.type = &talvo_hmac_sha1;
    block->auth.state = &block->state;
    block->auth.out_len = outLength;
    block->auth.key_len = keyLength;
    block->auth.prefix_len = 0;
    *ap = &block->auth;
    ++hmacCount;
    return srtp_err_status_ok;
}

srtp_err_status_t HmacDealloc(srtp_auth_pointer_t ap) {
    auto *block = reinterpret_cast<HmacBlock *>(ap);
    if (block->state.keyed) {
        KelHmacCtx_KelSha1CtxDestruct(&block->state.hmac);
    }
    memset(block, 0, sizeof *block);
    KelAllocatorDeallocate(KelMallocAllocatorGetDefault(), block, sizeof(HmacBlock));
    --hmacCount;
    return srtp_err_status_ok;
}

// May be called again to change the key. The old context is destructed and the flag dropped first,
// so after a failure the object counts as unkeyed and HmacStart fails.
srtp_err_status_t HmacInit(void *state, const uint8_t *key, int keyLength) {
    auto *s = static_cast<HmacState *>(state);
    if (s->keyed) {
        KelHmacCtx_KelSha1CtxDestruct(&s->hmac);
        s->keyed = false;
    }
    // The sign is tested before the cast, which would turn a negative length into a huge size.
    if (keyLength < 0 || !KelHmacCtx_KelSha1CtxConstruct(&s->hmac, key, static_cast<KelSizeT>(keyLength))) {
        return srtp_err_status_bad_param;
    }
    s->keyed = true;
    return srtp_err_status_ok;
}

srtp_err_status_t HmacStart(void *state) {
    auto *s = static_cast<HmacState *>(state);
    // Restarting copies the kept pad states: the key is not hashed again.
    return s->keyed && KelHmacCtx_KelSha1CtxInit(&s->hmac) ? srtp_err_status_ok : srtp_err_status_fail;
}

srtp_err_status_t HmacUpdate(void *state, const uint8_t *bytes, int length) {
    auto *s = static_cast<HmacState *>(state);
    if (!s->keyed || length < 0 || !KelHmacCtx_KelSha1CtxUpdate(&s->hmac, bytes, static_cast<KelSizeT>(length))) {
        return srtp_err_status_bad_param;
    }
    return srtp_err_status_ok;
}

// Adds the last piece of the message to what HmacUpdate has taken in, then writes the first
// tagLength bytes of the digest, for example 10 for an 80-bit tag. A length of 0 just finishes the
// message.
srtp_err_status_t HmacCompute(void *state, const uint8_t *bytes, int length, int tagLength, uint8_t *tag) {
    auto *s = static_cast<HmacState *>(state);
    if (!s->keyed || length < 0 || tagLength < 0 || tagLength > kSha1Length) {
        return srtp_err_status_bad_param;
    }
    if (length != 0 && !KelHmacCtx_KelSha1CtxUpdate(&s->hmac, bytes, static_cast<KelSizeT>(length))) {
        return srtp_err_status_bad_param;
    }
    if (!KelHmacCtx_KelSha1CtxFinal(&s->hmac, tag, static_cast<KelSizeT>(tagLength))) {
        return srtp_err_status_bad_param;
    }
    return srtp_err_status_ok;
}

// RFC 2202 test case 1.
const uint8_t hmacKey[20] = {0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b,
                             0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b};
const uint8_t hmacData[8] = {'H', 'i', ' ', 'T', 'h', 'e', 'r', 'e'};
const uint8_t hmacTag[20] = {0xb6, 0x17, 0x31, 0x86, 0x55, 0x05, 0x72, 0x64, 0xe2, 0x8b,
                             0xc0, 0xb6, 0xfb, 0x37, 0x8c, 0x8e, 0xf1, 0x46, 0xbe, 0x00};
const srtp_auth_test_case_t hmacTest = {20, hmacKey, 8, hmacData, 20, hmacTag, nullptr};

}  // namespace

// The same function stands in the encrypt and decrypt places. The two nulls are the callbacks for
// associated data and for a cipher's own tag, which counter mode does not have.
const srtp_cipher_type_t talvo_aes_icm = {
    AesIcmAlloc128, AesIcmDealloc, AesIcmInit, nullptr, AesIcmEncrypt, AesIcmEncrypt, AesIcmSetIv, nullptr,
    "aes integer counter mode (Talvo implementation)", &aes128Test, SRTP_AES_ICM_128};

const srtp_cipher_type_t talvo_aes_icm_256 = {
    AesIcmAlloc256, AesIcmDealloc, AesIcmInit, nullptr, AesIcmEncrypt, AesIcmEncrypt, AesIcmSetIv, nullptr,
    "aes integer counter mode (Talvo implementation)", &aes256Test, SRTP_AES_ICM_256};

const srtp_auth_type_t talvo_hmac_sha1 = {HmacAlloc,   HmacDealloc, HmacInit,
                                          HmacCompute, HmacUpdate,  HmacStart,
                                          "hmac sha-1 authentication function (Talvo implementation)",
                                          &hmacTest,   SRTP_HMAC_SHA1};

// Returns to 0 when every cipher of either key size has been freed, which makes leaks visible; the
// next function does the same for the HMAC objects.
KelInt TalvoAesIcmReferenceCount(void) { return aesIcmCount.load(); }
KelInt TalvoHmacSha1ReferenceCount(void) { return hmacCount.load(); }
