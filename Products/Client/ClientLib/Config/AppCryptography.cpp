/*
 * Enciphers and deciphers a buffer in place and makes an endpoint identifier, both from one secret
 * of the machine mixed with the user id. AppCryptographyCryptBuffer and
 * AppCryptographyGetEndpointIdentifier first call HoldIdentity, which derives the shared key,
 * vector and identifier bytes and keeps them until a reset. The setters change just the source of
 * the secret, so a new path or product name counts from the next derivation on.
 * AppCryptographyEncodeHttpData stands apart and uses none of this state.
 */
#include "Products/Client/ClientLib/Config/AppCryptography.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <mutex>
#include <string>

#include "Kel/Os/KelLog.h"
#include "Kel/Security/KelHmacSha1.h"
#include "Kel/Security/KelSecureRandomGenerator.h"

namespace {

KelInt LogCategory(void) { return KelLogGetCategoryByName("App"); }

std::mutex identityMutex;
std::string machineIdPath = "/etc/machine-id";
std::string productName = "TalvoDesktop";
bool identityHeld = false;
// The 20 bytes of the first derivation followed by the first 12 of the second. They are not the
// cipher key yet: AppCryptographyCryptBuffer mixes them first.
KelUint8 shortIdentifier[32];
// The CBC initialisation vector, the same for each call while the identity is held. Equal data
// enciphers differently because of the random marker in front.
KelUint8 identityValue[16];
KelUint8 endpointIdentity[20];

// The two tables that mix the key bytes.
constexpr KelUint8 kTableA[8] = {0x3a, 0xc5, 0x19, 0x7e, 0xb2, 0x64, 0xd8, 0x0f};
constexpr KelUint8 kTableB[8] = {0x91, 0x2d, 0xe6, 0x48, 0x5b, 0xf3, 0x07, 0xac};

bool ReadSecret(const std::string &path, std::string *secret) {
    FILE *f = fopen(path.c_str(), "r");
    if (f == nullptr) {
        return false;
    }
    char buffer[256];
    const KelSizeT n = fread(buffer, 1, sizeof buffer, f);
    fclose(f);
    secret->assign(buffer, n);
    // Without this trimming, the same machine id with and without a final newline would derive two
    // different keys.
    while (!secret->empty() && (secret->back() == '\n' || secret->back() == ' ')) {
        secret->pop_back();
    }
    return !secret->empty();
}

// A random secret made once and kept owner-only, for machines without a
// machine id.
bool StateSecret(std::string *secret) {
    const char *state = getenv("XDG_STATE_HOME");
    std::string base;
    if (state != nullptr && state[0] == '/') {
        base = state;
    } else {
        const char *home = getenv("HOME");
        base = std::string(home != nullptr ? home : "") + "/.local/state";
    }
    const std::string folder = base + "/" + productName;
    const std::string path = folder + "/identity";
    if (ReadSecret(path, secret)) {
        return true;
    }
    std::string partial;
    // Makes the missing folders from the top down: for "/a/b" first "/a", then "/a/b". Starting at
    // 1 skips the leading slash, whose prefix would be empty, and EEXIST is the usual answer for
    // the upper folders.
    for (KelSizeT i = 1; i <= folder.size(); ++i) {
        if (i == folder.size() || folder[i] == '/') {
            partial = folder.substr(0, i);
            if (mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) {
                return false;
            }
        }
    }
    KelSecureRandomGenerator generator;
    if (KelSecureRandomGeneratorConstruct(&generator, nullptr, 0) == nullptr) {
        return false;
    }
    KelUint8 bytes[32];
    const bool made = KelSecureRandomGeneratorGenerate(&generator, bytes, sizeof bytes);
    KelSecureRandomGeneratorDestruct(&generator);
    if (!made) {
        return false;
    }
    char hex[65];
    for (int i = 0; i < 32; ++i) {
        snprintf(hex + 2 * i, 3, "%02x", bytes[i]);
    }
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        return ReadSecret(path, secret);  // another process made it first
    }
    // A short write removes the file, since a cut secret left behind would be read as a whole one
    // by the next call.
    const bool written = write(fd, hex, 64) == 64 && fsync(fd) == 0;
    close(fd);
    if (!written) {
        unlink(path.c_str());
        return false;
    }
    secret->assign(hex, 64);
    return true;
}

// Computes HMAC-SHA1 keyed with the secret over the label and the decimal user id, so each label
// gives its own 20 bytes and two users of a machine get different ones. Changing a label makes
// blocks enciphered earlier undecipherable.
bool Derive(const std::string &secret, const char *label, KelUint8 out[20]) {
    KelHmacCtx_KelSha1Ctx ctx;
    if (KelHmacCtx_KelSha1CtxConstruct(&ctx, secret.data(), secret.size()) == nullptr) {
        return false;
    }
    char uid[32];
    snprintf(uid, sizeof uid, "%u", static_cast<unsigned>(getuid()));
    // The + 1 takes in the label's terminator as a separator, so "key 1" with user 10 and "key 11"
    // with user 0 stay different inputs.
    const bool ok = KelHmacCtx_KelSha1CtxUpdate(&ctx, label, strlen(label) + 1) &&
                    KelHmacCtx_KelSha1CtxUpdate(&ctx, uid, strlen(uid)) && KelHmacCtx_KelSha1CtxFinal(&ctx, out, 20);
    KelHmacCtx_KelSha1CtxDestruct(&ctx);
    return ok;
}

// The flag is set last, so after a failure the next call tries again. StateSecret reads
// productName without locking and relies on the lock taken here.
bool HoldIdentity(void) {
    std::lock_guard<std::mutex> lock(identityMutex);
    if (identityHeld) {
        return true;
    }
    std::string secret;
    if (!ReadSecret(machineIdPath, &secret) && !StateSecret(&secret)) {
        KEL_LOG_ERROR(LogCategory(), "%s", "no identity material for the protected configuration values");
        return false;
    }
    KelUint8 a[20], b[20], c[20];
    if (!Derive(secret, "talvo configuration key 1", a) || !Derive(secret, "talvo configuration key 2", b) ||
        !Derive(secret, "talvo configuration iv", c) || !Derive(secret, "talvo endpoint identifier", endpointIdentity)) {
        return false;
    }
    memcpy(shortIdentifier, a, 20);
    memcpy(shortIdentifier + 20, b, 12);
    memcpy(identityValue, c, 16);
    identityHeld = true;
    return true;
}

// Overwrites the first and last 16 bytes of the plaintext, so callers must keep nothing of their
// own there. The length must be at least 16, which AppCryptographyCryptBuffer checks beforehand.
bool WriteMarker(KelUint8 *buffer, KelUint32 length) {
    KelSecureRandomGenerator generator;
    if (KelSecureRandomGeneratorConstruct(&generator, nullptr, 0) == nullptr) {
        return false;
    }
    KelUint8 marker[16];
    const bool ok = KelSecureRandomGeneratorGenerate(&generator, marker, sizeof marker);
    KelSecureRandomGeneratorDestruct(&generator);
    if (ok) {
        memcpy(buffer, marker, 16);
        memcpy(buffer + length - 16, marker, 16);
    }
    return ok;
}

}  // namespace

void AppCryptographySetMachineIdPath_(const char *path) {
    std::lock_guard<std::mutex> lock(identityMutex);
    machineIdPath = path != nullptr ? path : "";
}

void AppCryptographySetProductName_(const char *product) {
    std::lock_guard<std::mutex> lock(identityMutex);
    productName = product != nullptr && product[0] != '\0' ? product : "TalvoDesktop";
}

const char *AppCryptographyGetProductName_(void) {
    std::lock_guard<std::mutex> lock(identityMutex);
    return productName.c_str();
}

void AppCryptographyResetIdentity_(void) {
    std::lock_guard<std::mutex> lock(identityMutex);
    identityHeld = false;
}

// The cipher writes to a scratch buffer, and *length changes after both cipher steps succeed. On a
// marker mismatch the buffer and *length already hold the deciphered bytes, so callers must go by
// the result code.
KelInt32 AppCryptographyCryptBuffer(KelUint8 *buffer, KelUint32 *length, KelBool encipher, KelAllocator *allocator) {
    if (!HoldIdentity()) {
        return kAppCryptoNoIdentity;
    }
    if (encipher && *length < 16) {
        return kAppCryptoUpdateFailed;
    }
    const KelSizeT outSize = static_cast<KelSizeT>(*length) + 32;
    auto *out = static_cast<KelUint8 *>(KelAllocatorAllocate(allocator, outSize));
    if (out == nullptr) {
        return kAppCryptoUpdateFailed;
    }
    KelUint8 key[32];
    for (int i = 0; i < 32; ++i) {
        // Reads the identifier backwards: key[0] is byte 31 ^ 0x3a ^ 0x2d ^ 0, key[1] is byte 30 ^
        // 0x7e ^ 0x07 ^ 1. The steps 3 and 5 are odd, so each run of eight uses every table entry
        // once.
        key[i] = static_cast<KelUint8>(shortIdentifier[31 - i] ^ kTableA[(i * 3) % 8] ^ kTableB[(i * 5 + 1) % 8] ^ i);
    }
    KelInt32 result = kAppCryptoOk;
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    int produced = 0;
    int tail = 0;
    if (ctx == nullptr ||
        EVP_CipherInit_ex(ctx, EVP_des_ede3_cbc(), nullptr, nullptr, nullptr, encipher ? 1 : 0) != 1) {
        result = kAppCryptoUpdateFailed;
    } else {
        // A 32-byte key length is asked for and refused: the cipher keeps its
        // 24-byte key, the first 24 bytes of the buffer.
        EVP_CIPHER_CTX_set_key_length(ctx, 32);
        if (EVP_CipherInit_ex(ctx, nullptr, nullptr, key, identityValue, encipher ? 1 : 0) != 1) {
            result = kAppCryptoUpdateFailed;
        } else if (encipher && !WriteMarker(buffer, *length)) {
            result = kAppCryptoUpdateFailed;
        } else if (EVP_CipherUpdate(ctx, out, &produced, buffer, static_cast<int>(*length)) != 1) {
            result = kAppCryptoUpdateFailed;
        } else if (EVP_CipherFinal_ex(ctx, out + produced, &tail) != 1) {
            // When deciphering, this step checks the padding, so a wrong key mostly ends here; the
            // marker check below catches the cases that pass by chance.
            result = kAppCryptoFinalFailed;
        }
    }
    if (result == kAppCryptoOk) {
        *length = static_cast<KelUint32>(produced + tail);
        memcpy(buffer, out, *length);
        // The size test comes first, because two markers need 32 bytes and a shorter result would
        // put the second one in the wrong place.
        if (!encipher && (*length < 32 || memcmp(buffer, buffer + *length - 16, 16) != 0)) {
            result = kAppCryptoMarkerMismatch;
        }
    }
    OPENSSL_cleanse(key, sizeof key);
    OPENSSL_cleanse(out, outSize);
    KelAllocatorDeallocate(allocator, out, outSize);
    EVP_CIPHER_CTX_free(ctx);
    return result;
}

KelBool AppCryptographyGetEndpointIdentifier(char *buffer, KelSizeT size) {
    // The size is tested first, so a buffer too small for 40 digits and the terminator does not
    // cause a secret to be made.
    if (size < 41 || !HoldIdentity()) {
        return false;
    }
    for (int i = 0; i < 20; ++i) {
        snprintf(buffer + 2 * i, 3, "%02x", endpointIdentity[i]);
    }
    return true;
}

KelInt32 AppCryptographyEncodeHttpData(char *output, KelUint32 outputLength, const KelUint8 *data,
                                       KelUint32 dataLength) {
    static const KelUint8 kTable[11] = {0x5c, 0x13, 0xa7, 0x3e, 0xd1, 0x66, 0x08, 0xbb, 0x42, 0xf9, 0x2d};
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    struct tm local {};
    const time_t seconds = now.tv_sec;
    localtime_r(&seconds, &local);
    const KelUint32 millis = static_cast<KelUint32>(now.tv_nsec / 1000000);
    // The seconds fill the upper six bits and the milliseconds the other ten: 59 s and 999 ms give
    // 236 + 3 = 239 here and 249 in header1.
    const KelUint8 header0 = static_cast<KelUint8>(local.tm_sec * 4 + (millis & 3));
    const KelUint8 header1 = static_cast<KelUint8>(millis >> 2);
    const KelUint8 mix = static_cast<KelUint8>(header0 ^ (header1 * 7));
    const KelUint32 pairs = outputLength / 2;
    const KelUint32 window = dataLength + 1;
    const KelUint32 room = pairs > 2 + window ? pairs - 2 - window : 0;
    // The window holds a length byte and the data and starts at an even pair. With outputLength 64
    // and 10 data bytes, pairs is 32, window 11 and room 19, so start lies between 2 and 20 and
    // the window ends by pair 31.
    const KelUint32 start = 2 + (room > 0 ? ((header0 + header1) % (room + 1)) & ~1u : 0);
    KelUint32 filler = (static_cast<KelUint32>(header0) << 8) | header1;
    auto put = [&](KelUint32 pair, KelUint8 value) {
        char hex[3];
        // The digits go through a local array because snprintf adds a terminator. An odd
        // outputLength receives just the first digit of its last pair.
        snprintf(hex, sizeof hex, "%02x", value);
        if (2 * pair < outputLength) {
            output[2 * pair] = hex[0];
        }
        if (2 * pair + 1 < outputLength) {
            output[2 * pair + 1] = hex[1];
        }
    };
    put(0, header0);
    put(1, header1);
    KelUint32 t = 0;
    for (KelUint32 pair = 2; pair * 2 < outputLength; ++pair) {
        if (pair >= start && pair < start + window) {
            const KelUint8 plain = pair == start ? static_cast<KelUint8>(dataLength) : data[pair - start - 1];
            // The table index advances inside the window alone, so the length byte meets kTable[0]
            // wherever the window starts.
            put(pair, static_cast<KelUint8>(plain ^ mix ^ kTable[t++ % 11]));
        } else {
            filler = filler * 1103515245u + 12345u;
            put(pair, static_cast<KelUint8>(filler >> 16));
        }
    }
    return 0;
}
