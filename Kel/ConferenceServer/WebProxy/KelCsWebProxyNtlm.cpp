#include "Kel/ConferenceServer/WebProxy/KelCsWebProxyNtlm.h"

#include <openssl/evp.h>
#include <openssl/provider.h>

#include <cctype>
#include <cstring>

#include "Kel/ConferenceServer/Utils/KelCsOpenSsl.h"
#include "Kel/ConferenceServer/WebProxy/KelCsWebProxyLog.h"
#include "Kel/Os/KelLog.h"
#include "Kel/Os/KelRandom.h"
#include "Kel/Security/KelMd5.h"

namespace {

constexpr KelUint8 signature[8] = {'N', 'T', 'L', 'M', 'S', 'S', 'P', 0};
constexpr KelUint32 typeNegotiate = 1;
constexpr KelUint32 typeChallenge = 2;
constexpr KelUint32 typeAuthenticate = 3;
constexpr KelSizeT responseSize = 24;
constexpr KelSizeT hashSize = 16;
constexpr KelSizeT hashRoomSize = 21;  // a 16-byte hash followed by zeros, three DES keys of 7 bytes
constexpr KelSizeT challengeSize = 8;
constexpr KelSizeT lmPasswordSize = 14;
// The LAN Manager hash encrypts this fixed plaintext under the password.
constexpr KelUint8 lmMagic[8] = {'K', 'G', 'S', '!', '@', '#', '$', '%'};

// The weak and semi-weak DES keys (with odd parity): a first DESL key among
// them is refused.
constexpr KelUint8 weakDesKeys[16][8] = {
    {0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01}, {0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE},
    {0x1F, 0x1F, 0x1F, 0x1F, 0x0E, 0x0E, 0x0E, 0x0E}, {0xE0, 0xE0, 0xE0, 0xE0, 0xF1, 0xF1, 0xF1, 0xF1},
    {0x01, 0xFE, 0x01, 0xFE, 0x01, 0xFE, 0x01, 0xFE}, {0xFE, 0x01, 0xFE, 0x01, 0xFE, 0x01, 0xFE, 0x01},
    {0x1F, 0xE0, 0x1F, 0xE0, 0x0E, 0xF1, 0x0E, 0xF1}, {0xE0, 0x1F, 0xE0, 0x1F, 0xF1, 0x0E, 0xF1, 0x0E},
    {0x01, 0xE0, 0x01, 0xE0, 0x01, 0xF1, 0x01, 0xF1}, {0xE0, 0x01, 0xE0, 0x01, 0xF1, 0x01, 0xF1, 0x01},
    {0x1F, 0xFE, 0x1F, 0xFE, 0x0E, 0xFE, 0x0E, 0xFE}, {0xFE, 0x1F, 0xFE, 0x1F, 0xFE, 0x0E, 0xFE, 0x0E},
    {0x01, 0x1F, 0x01, 0x1F, 0x01, 0x0E, 0x01, 0x0E}, {0x1F, 0x01, 0x1F, 0x01, 0x0E, 0x01, 0x0E, 0x01},
    {0xE0, 0xFE, 0xE0, 0xFE, 0xF1, 0xFE, 0xF1, 0xFE}, {0xFE, 0xE0, 0xFE, 0xE0, 0xFE, 0xF1, 0xFE, 0xF1},
};

// MD4 and DES-ECB live only in OpenSSL's legacy provider; a context of our
// own loads it so that the process's default context keeps its policy.
struct NtlmCrypto {
    OSSL_LIB_CTX *context = nullptr;
    OSSL_PROVIDER *legacy = nullptr;
    OSSL_PROVIDER *base = nullptr;
    EVP_MD *md4 = nullptr;
    EVP_CIPHER *des = nullptr;
};

NtlmCrypto crypto;

// A little-endian reader that never passes the end of its bytes.
struct LeReader {
    const KelUint8 *bytes;
    KelSizeT size;
    KelSizeT pos;
};

bool ReadAt(const LeReader *r, KelSizeT offset, KelSizeT width, KelUint32 *value) {
    if (offset > r->size || r->size - offset < width) {
        return false;
    }
    KelUint32 v = 0;
    for (KelSizeT i = 0; i < width; ++i) {
        v |= static_cast<KelUint32>(r->bytes[offset + i]) << (8 * i);
    }
    *value = v;
    return true;
}

bool AppendBytes(KelString *out, const void *bytes, KelSizeT n) {
    return n == 0 || KelStringAppendCStrLen(out, static_cast<const char *>(bytes), n) != nullptr;
}

bool AppendLe(KelString *out, KelUint32 v, KelSizeT width) {
    KelUint8 b[4];
    for (KelSizeT i = 0; i < width; ++i) {
        b[i] = static_cast<KelUint8>(v >> (8 * i));
    }
    return AppendBytes(out, b, width);
}

// A security buffer: length, maximum length (the same), offset.
bool AppendSecurityBuffer(KelString *out, KelUint32 length, KelUint32 offset) {
    return AppendLe(out, length, 2) && AppendLe(out, length, 2) && AppendLe(out, offset, 4);
}

bool OddParity(KelUint8 b) {
    int ones = 0;
    for (int i = 0; i < 8; ++i) {
        ones += (b >> i) & 1;
    }
    return (ones & 1) != 0;
}

bool IsWeakDesKey(const KelUint8 *key) {
    for (const auto &weak : weakDesKeys) {
        if (std::memcmp(weak, key, 8) == 0) {
            return true;
        }
    }
    return false;
}

bool DesEncryptBlock(const KelUint8 *key, const KelUint8 *in, KelUint8 *out) {
    if (crypto.des == nullptr) {
        return false;
    }
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    if (ctx == nullptr) {
        return false;
    }
    int written = 0;
    const bool ok = EVP_EncryptInit_ex2(ctx, crypto.des, key, nullptr, nullptr) == 1 &&
                    EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 && EVP_EncryptUpdate(ctx, out, &written, in, 8) == 1 &&
                    written == 8;
    EVP_CIPHER_CTX_free(ctx);
    return ok;
}

bool Md4(const KelUint8 *data, KelSizeT size, KelUint8 *digest) {
    if (crypto.md4 == nullptr) {
        return false;
    }
    unsigned int length = 0;
    return EVP_Digest(data, size, digest, &length, crypto.md4, nullptr) == 1 && length == hashSize;
}

struct Challenge {
    KelUint32 flags;
    KelUint8 serverChallenge[challengeSize];
};

bool ReadChallenge(const KelString *message, Challenge *challenge) {
    const KelInt log = KelCsWebProxyGetLog();
    if (message->length == 0) {
        return false;
    }
    const LeReader r = {reinterpret_cast<const KelUint8 *>(KelStringGetCStr(message)), message->length, 0};
    if (r.size < kelNtlmChallengeMinSize) {
        KEL_LOG_ERROR(log, "challenge buffer received size: %d, too small", static_cast<int>(r.size));
        return false;
    }
    if (std::memcmp(r.bytes, signature, 7) != 0) {
        KEL_LOG_ERROR(log, "%s", "NTLM signature not found");
        return false;
    }
    KelUint32 type = 0;
    KelUint32 targetNameLength = 0;
    KelUint32 targetInfoLength = 0;
    // The minimum size covers every field read here.
    ReadAt(&r, 8, 4, &type);
    ReadAt(&r, 12, 2, &targetNameLength);
    ReadAt(&r, 20, 4, &challenge->flags);
    ReadAt(&r, 40, 2, &targetInfoLength);
    if (type != typeChallenge) {
        KEL_LOG_ERROR(log, "invalid msgType %d", static_cast<int>(type));
        return false;
    }
    if (targetNameLength != 0) {
        KEL_LOG_DEBUG(log, "%s", "targetName present in challenge, ignore it");
    }
    if (targetInfoLength != 0) {
        KEL_LOG_DEBUG(log, "%s", "targetInfo present in challenge, ignore it");
    }
    std::memcpy(challenge->serverChallenge, r.bytes + 24, challengeSize);
    return true;
}

struct Responses {
    KelUint8 lm[responseSize];
    KelUint8 nt[responseSize];
};

bool NtHashRoom(const KelString *password, KelUint8 *room) {
    std::memset(room, 0, hashRoomSize);
    return KelCsWebProxyNtlmGetNTOWFv1(room, password);
}

bool ExtendedResponses(const Challenge *challenge, const KelString *password, const KelUint8 *clientChallenge,
                       Responses *responses) {
    const KelInt log = KelCsWebProxyGetLog();
    KelUint8 ntHash[hashRoomSize];
    if (!NtHashRoom(password, ntHash)) {
        KEL_LOG_ERROR(log, "%s", "KelCsWebProxyNtlmGetNTOWFv1 failed");
        return false;
    }
    KelUint8 client[challengeSize] = {};
    if (clientChallenge != nullptr) {
        std::memcpy(client, clientChallenge, challengeSize);
    } else if (!KelRandomGetBytes(client, challengeSize)) {
        KEL_LOG_ERROR(log, "%s", "KelRandomGetBytes failed");
    }
    std::memset(responses->lm, 0, responseSize);
    std::memcpy(responses->lm, client, challengeSize);
    KelUint8 both[2 * challengeSize];
    std::memcpy(both, challenge->serverChallenge, challengeSize);
    std::memcpy(both + challengeSize, client, challengeSize);
    KelUint8 digest[hashSize];
    if (!KelMd5(both, sizeof(both), digest)) {
        return false;
    }
    if (!KelDESLEncrypt(responses->nt, digest, ntHash, responseSize)) {
        KEL_LOG_ERROR(log, "%s", "KelDESLEncrypt failed for NTv1Resp");
        return false;
    }
    return true;
}

bool PlainResponses(const Challenge *challenge, const KelString *password, Responses *responses) {
    const KelInt log = KelCsWebProxyGetLog();
    if (password->length > lmPasswordSize) {
        KEL_LOG_ERROR(log, "%s",
                      "password is over 14 bytes long, not supported by NTLM v1 (server must support v1 extended to "
                      "allow longer passwords)");
        return false;
    }
    KelUint8 upper[lmPasswordSize] = {};
    const char *text = KelStringGetCStr(password);
    for (KelSizeT i = 0; i < password->length; ++i) {
        upper[i] = static_cast<KelUint8>(std::toupper(static_cast<unsigned char>(text[i])));
    }
    KelUint8 lmHash[hashRoomSize] = {};
    if (!KelDESLEncrypt(lmHash, lmMagic, upper, hashSize)) {
        KEL_LOG_ERROR(log, "%s", "KelDESLEncrypt failed for MAGIC");
        return false;
    }
    if (!KelDESLEncrypt(responses->lm, challenge->serverChallenge, lmHash, responseSize)) {
        KEL_LOG_ERROR(log, "%s", "KelDESLEncrypt failed for LMResp");
        return false;
    }
    KelUint8 ntHash[hashRoomSize];
    if (!NtHashRoom(password, ntHash) ||
        !KelDESLEncrypt(responses->nt, challenge->serverChallenge, ntHash, responseSize)) {
        KEL_LOG_ERROR(log, "%s", "KelDESLEncrypt failed for NTv1Resp");
        return false;
    }
    return true;
}

void LogAdded(const char *what, KelSizeT n) {
    if (n != 0) {
        KEL_LOG_DEBUG(KelCsWebProxyGetLog(), "added %d bytes %s", static_cast<int>(n), what);
    }
}

// The authenticate message at its full size: names of any length are written
// whole.
bool SerializeAuthenticate(KelString *out, KelUint32 flags, const Responses *responses,
                           const KelString *domain16, const KelString *user16) {
    const KelSizeT total = kelNtlmAuthenticateHeaderSize + 2 * responseSize + domain16->length + user16->length;
    if (total > 0xFFFFFFFFu || domain16->length > 0xFFFF || user16->length > 0xFFFF) {
        KEL_LOG_ERROR(KelCsWebProxyGetLog(), "bufLen: %d, too small, needed %d", 0xFFFF, static_cast<int>(total));
        return false;
    }
    if (!KelStringReserve(out, total)) {
        KEL_LOG_ERROR(KelCsWebProxyGetLog(), "%s",
                      "WebProxyNtlmConstructAuthenticate: StringReserve of ntlm authetication buffer failed.");
        return false;
    }
    const auto lmOffset = static_cast<KelUint32>(kelNtlmAuthenticateHeaderSize);
    const auto ntOffset = static_cast<KelUint32>(lmOffset + responseSize);
    const auto domainOffset = static_cast<KelUint32>(ntOffset + responseSize);
    const auto userOffset = static_cast<KelUint32>(domainOffset + domain16->length);
    const auto end = static_cast<KelUint32>(total);
    const bool header = AppendBytes(out, signature, sizeof(signature)) && AppendLe(out, typeAuthenticate, 4) &&
                        AppendSecurityBuffer(out, responseSize, lmOffset) &&
                        AppendSecurityBuffer(out, responseSize, ntOffset) &&
                        AppendSecurityBuffer(out, static_cast<KelUint32>(domain16->length), domainOffset) &&
                        (user16->length != 0
                             ? AppendSecurityBuffer(out, static_cast<KelUint32>(user16->length), userOffset)
                             : AppendSecurityBuffer(out, 0, 0)) &&
                        AppendSecurityBuffer(out, 0, end) && AppendSecurityBuffer(out, 0, end) &&
                        AppendLe(out, flags, 4);
    const bool payload = header && AppendBytes(out, responses->lm, responseSize) &&
                         AppendBytes(out, responses->nt, responseSize) &&
                         AppendBytes(out, KelStringGetCStr(domain16), domain16->length) &&
                         AppendBytes(out, KelStringGetCStr(user16), user16->length);
    if (!payload) {
        return false;
    }
    LogAdded("lmResp", responseSize);
    LogAdded("ntResp", responseSize);
    LogAdded("domain", domain16->length);
    LogAdded("user", user16->length);
    return true;
}

}  // namespace

KelBool KelCsWebProxyNtlmCryptoInitialize_(void) {
    crypto.context = OSSL_LIB_CTX_new();
    if (crypto.context != nullptr) {
        crypto.legacy = OSSL_PROVIDER_load(crypto.context, "legacy");
        crypto.base = OSSL_PROVIDER_load(crypto.context, "default");
    }
    if (crypto.legacy != nullptr && crypto.base != nullptr) {
        crypto.md4 = EVP_MD_fetch(crypto.context, "MD4", nullptr);
        crypto.des = EVP_CIPHER_fetch(crypto.context, "DES-ECB", nullptr);
    }
    if (crypto.md4 == nullptr || crypto.des == nullptr) {
        // Without them NTLM is unavailable; Basic authentication still works.
        KEL_LOG_WARNING(KelCsWebProxyGetLog(), "%s", "MD4 or DES unavailable (OpenSSL legacy provider), NTLM disabled");
    }
    return true;
}

void KelCsWebProxyNtlmCryptoUninitialize_(void) {
    EVP_MD_free(crypto.md4);
    EVP_CIPHER_free(crypto.des);
    if (crypto.legacy != nullptr) {
        OSSL_PROVIDER_unload(crypto.legacy);
    }
    if (crypto.base != nullptr) {
        OSSL_PROVIDER_unload(crypto.base);
    }
    OSSL_LIB_CTX_free(crypto.context);
    crypto = NtlmCrypto{};
}

KelBool KelCsWebProxyNtlmIsAvail(void) {
    return !KelCsOpenSslGetFipsMode() && crypto.md4 != nullptr && crypto.des != nullptr;
}

KelBool KelStrToUnicode(const KelString *text, KelString *out) {
    if (text->length == 0 || !KelStringReserve(out, 2 * text->length)) {
        return false;
    }
    KelStringEraseSubstring(out, 0, out->length);
    const char *bytes = KelStringGetCStr(text);
    for (KelSizeT i = 0; i < text->length; ++i) {
        const char unit[2] = {bytes[i], 0};
        if (KelStringAppendCStrLen(out, unit, 2) == nullptr) {
            return false;
        }
    }
    return true;
}

KelBool KelCsWebProxyNtlmGetNTOWFv1(KelUint8 *out, const KelString *password) {
    KelString wide;
    if (KelStringConstructDefault(&wide, password->allocator) == nullptr) {
        return false;
    }
    bool ok = KelStrToUnicode(password, &wide);
    if (!ok) {
        KEL_LOG_ERROR(KelCsWebProxyGetLog(), "%s", "KelStrToUnicode failed");
    } else if (!Md4(reinterpret_cast<const KelUint8 *>(KelStringGetCStr(&wide)), wide.length, out)) {
        KEL_LOG_ERROR(KelCsWebProxyGetLog(), "%s", "KelGetMD4 failed");
        ok = false;
    }
    // The widened password is a secret: wipe it before it goes back to the heap.
    if (wide.text != nullptr && wide.capacity != 0) {
        OPENSSL_cleanse(wide.text, wide.capacity);
    }
    KelStringDestruct(&wide);
    return ok;
}

void KelCreateDESKey(const KelUint8 *in, KelUint8 *out) {
    out[0] = in[0];
    for (int i = 1; i < 7; ++i) {
        out[i] = static_cast<KelUint8>((in[i - 1] << (8 - i)) | (in[i] >> i));
    }
    out[7] = static_cast<KelUint8>(in[6] << 1);
    for (int i = 0; i < 8; ++i) {
        if (!OddParity(out[i])) {
            out[i] ^= 1;
        }
    }
}

KelBool KelDESLEncrypt(KelUint8 *out, const KelUint8 *data, const KelUint8 *key, KelSizeT size) {
    if (out == nullptr || data == nullptr || key == nullptr || (size != 16 && size != 24)) {
        KEL_LOG_ERROR(KelCsWebProxyGetLog(), "%s", "invalid arg");
        return false;
    }
    for (KelSizeT k = 0; k < size / 8; ++k) {
        KelUint8 desKey[8];
        KelCreateDESKey(key + 7 * k, desKey);
        if (k == 0 && IsWeakDesKey(desKey)) {
            KEL_LOG_ERROR(KelCsWebProxyGetLog(), "%s", "lowkey-2 not strong enough");
            return false;
        }
        if (!DesEncryptBlock(desKey, data, out + 8 * k)) {
            return false;
        }
    }
    return true;
}

KelBool KelCsWebProxyNtlmConstructNegotiate(KelString *out, KelAllocator *allocator) {
    const KelInt log = KelCsWebProxyGetLog();
    if (KelStringConstructDefault(out, allocator) == nullptr) {
        KEL_LOG_ERROR(log, "%s", "WebProxyNtlmConstructNegotiate: StringConstructDefault failed.");
        return false;
    }
    if (!KelStringReserve(out, kelNtlmNegotiateSize)) {
        KEL_LOG_ERROR(log, "%s", "WebProxyNtlmConstructNegotiate: StringReserve of ntlm negotiation buffer failed.");
        KelStringDestruct(out);
        return false;
    }
    const auto end = static_cast<KelUint32>(kelNtlmNegotiateSize);
    if (!(AppendBytes(out, signature, sizeof(signature)) && AppendLe(out, typeNegotiate, 4) &&
          AppendLe(out, kelNtlmNegotiateFlags, 4) && AppendSecurityBuffer(out, 0, end) &&
          AppendSecurityBuffer(out, 0, end))) {
        KEL_LOG_ERROR(log, "%s", "WebProxyNtlmConstructNegotiate: ProxyNtlmSerializeNeg failed.");
        KelStringDestruct(out);
        return false;
    }
    return true;
}

KelBool KelCsWebProxyNtlmConstructAuthenticateWithClientChallenge_(KelString *out, const KelString *challenge,
                                                                   const KelString *user,
                                                                   const KelString *password,
                                                                   const KelString *domain,
                                                                   const KelUint8 *clientChallenge,
                                                                   KelAllocator *allocator) {
    if (out == nullptr || challenge == nullptr || user == nullptr || password == nullptr || domain == nullptr ||
        allocator == nullptr) {
        return false;
    }
    const KelInt log = KelCsWebProxyGetLog();
    Challenge parsed;
    if (!ReadChallenge(challenge, &parsed)) {
        KEL_LOG_ERROR(log, "%s", "WebProxyNtlmConstructAuthenticate: ProxyNtlmGetChallenge failed.");
        return false;
    }
    Responses responses;
    if ((parsed.flags & kelNtlmFlagExtendedSessionSecurity) != 0) {
        if (!ExtendedResponses(&parsed, password, clientChallenge, &responses)) {
            KEL_LOG_ERROR(log, "%s", "KelCsWebProxyNtlmGetV1ExtendedResp failed");
            KEL_LOG_ERROR(log, "%s", "WebProxyNtlmConstructAuthenticate: ProxyNtlmBuildAuthenticate failed.");
            return false;
        }
    } else if (!PlainResponses(&parsed, password, &responses)) {
        KEL_LOG_ERROR(log, "%s", "KelCsWebProxyNtlmGetLMV1Resp failed");
        KEL_LOG_ERROR(log, "%s", "WebProxyNtlmConstructAuthenticate: ProxyNtlmBuildAuthenticate failed.");
        return false;
    }
    KelString domain16;
    KelString user16;
    if (KelStringConstructDefault(&domain16, allocator) == nullptr) {
        return false;
    }
    if (KelStringConstructDefault(&user16, allocator) == nullptr) {
        KelStringDestruct(&domain16);
        return false;
    }
    bool ok = domain->length == 0 || KelStrToUnicode(domain, &domain16);
    if (ok && !KelStrToUnicode(user, &user16)) {
        KEL_LOG_ERROR(log, "%s", "KelStrToUnicode failed");
        // An empty user name is sent as an empty buffer; a failed widening is not.
        ok = user->length == 0;
    }
    if (ok && KelStringConstructDefault(out, allocator) == nullptr) {
        KEL_LOG_ERROR(log, "%s", "WebProxyNtlmConstructAuthenticate: StringConstructDefault failed.");
        ok = false;
    } else if (ok && !SerializeAuthenticate(out, KelCsWebProxyNtlmAuthenticateFlags(parsed.flags), &responses, &domain16,
                                            &user16)) {
        KEL_LOG_ERROR(log, "%s", "WebProxyNtlmConstructAuthenticate: ProxyNtlmSerializeAuth failed.");
        KelStringDestruct(out);
        ok = false;
    }
    KelStringDestruct(&user16);
    KelStringDestruct(&domain16);
    OPENSSL_cleanse(&responses, sizeof(responses));
    return ok;
}

KelBool KelCsWebProxyNtlmConstructAuthenticate(KelString *out, const KelString *challenge, const KelString *user,
                                               const KelString *password, const KelString *domain,
                                               KelAllocator *allocator) {
    return KelCsWebProxyNtlmConstructAuthenticateWithClientChallenge_(out, challenge, user, password, domain,
                                                                       nullptr, allocator);
}
