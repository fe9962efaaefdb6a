// Shared by the security kernel's tests: OpenSSL as the reference, random
// inputs, and scoped selection of each implementation variant.
#ifndef KEL_SECURITY_TESTS_KELSECURITYTESTSUPPORT_H
#define KEL_SECURITY_TESTS_KELSECURITYTESTSUPPORT_H

#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/params.h>

#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "Kel/Security/KelAes.h"
#include "Kel/Security/KelSecurityProcessor.h"
#include "Kel/Security/KelSha1.h"

namespace kelsectest {

using Bytes = std::vector<KelUint8>;

// Keeps the low 8 bits of each generator output, so a generator with the same seed gives the same
// bytes again.
inline Bytes RandomBytes(std::mt19937 &rng, size_t n) {
    Bytes b(n);
    for (auto &x : b) {
        x = static_cast<KelUint8>(rng());
    }
    return b;
}

// Reads two digits per byte and ignores an odd digit at the end: "abc" gives the single byte 0xab.
// Writing the bound as i + 1 < size() keeps an empty string from wrapping the unsigned size.
// std::stoi throws when a pair does not start with a number.
inline Bytes FromHex(const std::string &hex) {
    Bytes b;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        b.push_back(static_cast<KelUint8>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return b;
}

inline Bytes ToBytes(const std::string &text) { return Bytes(text.begin(), text.end()); }

// ---- OpenSSL references.

inline Bytes OsslDigest(const EVP_MD *md, const Bytes &data) {
    // The buffer starts at the largest digest size OpenSSL has and is cut to the length that the
    // call reports, 20 bytes for SHA-1.
    Bytes out(EVP_MAX_MD_SIZE);
    unsigned int n = 0;
    EVP_Digest(data.data(), data.size(), out.data(), &n, md, nullptr);
    out.resize(n);
    return out;
}

inline Bytes OsslHmacSha1(const Bytes &key, const Bytes &data) {
    Bytes out(EVP_MAX_MD_SIZE);
    unsigned int n = 0;
    // data() of an empty vector may be null, so an empty key is passed as a real address with
    // length 0.
    static const KelUint8 empty = 0;
    HMAC(EVP_sha1(), key.empty() ? &empty : key.data(), static_cast<int>(key.size()), data.data(), data.size(),
         out.data(), &n);
    out.resize(n);
    return out;
}

// Every length other than 16 and 24 selects AES-256, so callers must pass keys of 16, 24 or 32
// bytes.
inline const EVP_CIPHER *OsslAes(size_t keyLength, bool ctr) {
    switch (keyLength) {
        case 16:
            return ctr ? EVP_aes_128_ctr() : EVP_aes_128_ecb();
        case 24:
            return ctr ? EVP_aes_192_ctr() : EVP_aes_192_ecb();
        default:
            return ctr ? EVP_aes_256_ctr() : EVP_aes_256_ecb();
    }
}

// ECB (encrypt or decrypt, no padding) or CTR over data.
inline Bytes OsslAesCipher(const Bytes &key, const KelUint8 *iv, const Bytes &data, bool ctr, bool encrypt) {
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    EVP_CipherInit_ex(ctx, OsslAes(key.size(), ctr), nullptr, key.data(), iv, encrypt ? 1 : 0);
    // Without this, ECB would add a padding block and turn 16 input bytes into 32. With padding
    // off, ECB input must be a whole number of 16-byte blocks.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    // Leaves one block of room beyond the input. The final call writes after the n bytes already
    // produced, and the resize below trims the rest.
    Bytes out(data.size() + 16);
    int n = 0, m = 0;
    EVP_CipherUpdate(ctx, out.data(), &n, data.data(), static_cast<int>(data.size()));
    EVP_CipherFinal_ex(ctx, out.data() + n, &m);
    EVP_CIPHER_CTX_free(ctx);
    out.resize(static_cast<size_t>(n + m));
    return out;
}

// ---- Implementation variants.

inline bool HaveAesNi() { return KelSecurityProcessorHasAes() && KelSecurityProcessorHasSsse3(); }

// Selects a SHA-1 block function for the scope.
class ScopedSha1Variant {
  public:
    // The initialiser reads the current pointer before the body replaces it. Scopes must end in
    // the reverse order of their start, or an older pointer is put back too early.
    explicit ScopedSha1Variant(KelSha1CtxUpdateFn fn) : saved(kelSha1CtxUpdate_Fn) { kelSha1CtxUpdate_Fn = fn; }
    ~ScopedSha1Variant() { kelSha1CtxUpdate_Fn = saved; }
    // A copy would restore the saved pointer a second time, perhaps over a newer selection.
    ScopedSha1Variant(const ScopedSha1Variant &) = delete;
    ScopedSha1Variant &operator=(const ScopedSha1Variant &) = delete;

  private:
    KelSha1CtxUpdateFn saved;
};

// The same three features that the selection tests require before they expect the SHA-NI function.
inline bool HaveShaNi() {
    return KelSecurityProcessorHasSha() && KelSecurityProcessorHasSsse3() && KelSecurityProcessorHasSse41();
}

// One row of the table that drives Sha1VariantTest.
struct Sha1Variant {
    const char *name;
    KelSha1CtxUpdateFn fn;
    bool (*available)();  // null when it runs everywhere
    const char *lacking;  // what the processor lacks when unavailable
};

// A lambda without captures converts to the plain function pointer that the row needs, and its
// comparison turns the processor query's result into a bool.
inline constexpr Sha1Variant sha1Variants[] = {
    {"Portable", KelSha1CtxUpdate_C_, nullptr, nullptr},
    {"Ssse3", KelSha1CtxUpdate_SSSE3_, [] { return KelSecurityProcessorHasSsse3() != 0; }, "SSSE3"},
    {"ShaNi", KelSha1CtxUpdate_SHANI_, HaveShaNi, "the SHA extensions, SSSE3 or SSE4.1"},
};

// A test run once per SHA-1 block function, with that one selected; skipped
// where the processor lacks it.
class Sha1VariantTest : public ::testing::TestWithParam<Sha1Variant> {
  protected:
    // GTEST_SKIP returns from SetUp, so on a processor without the features the variant is never
    // installed and the test body does not run.
    void SetUp() override {
        if (GetParam().available && !GetParam().available()) {
            GTEST_SKIP() << "processor lacks " << GetParam().lacking;
        }
        variant.emplace(GetParam().fn);
    }
    // Empty until SetUp fills it, because the fixture is built before availability is checked. Its
    // destruction with the fixture puts the earlier function back after each test.
    std::optional<ScopedSha1Variant> variant;
};

// The five AES functions that are installed together, so that a test never runs with a mix that no
// row describes.
struct AesVariant {
    const char *name;
    KelAesEncKeySchedConstructFn construct;
    KelAesEncKeySchedEncryptFn encrypt;
    KelAesDecKeySchedConstructFn decConstruct;
    KelAesDecKeySchedDecryptFn decrypt;
    KelAesEncKeySchedEncryptCtrFn ctr;
    // True for each row with AES-NI code in it, including the one whose counter mode is portable.
    bool needsAesNi;
};

// The row order is relied on by the selection test, which indexes this table by enumerator, so new
// rows belong at the end. The table is built on the first call and lives until the program ends,
// so references into it stay valid.
inline const std::vector<AesVariant> &AesVariants() {
    static const std::vector<AesVariant> variants = {
        {"Portable", KelAesEncKeySchedConstruct_C_, KelAesEncKeySchedEncrypt_C_, KelAesDecKeySchedConstruct_C_,
         KelAesDecKeySchedDecrypt_C_, KelAesEncKeySchedEncryptCtr_C_, false},
        {"AesNi", KelAesEncKeySchedConstruct_AESNI_, KelAesEncKeySchedEncrypt_AESNI_,
         KelAesDecKeySchedConstruct_AESNI_, KelAesDecKeySchedDecrypt_AESNI_, KelAesEncKeySchedEncryptCtr_AESNI_, true},
        // AES-NI blocks with the portable counter mode, as chosen without SSSE3.
        {"AesNiPortableCtr", KelAesEncKeySchedConstruct_AESNI_, KelAesEncKeySchedEncrypt_AESNI_,
         KelAesDecKeySchedConstruct_AESNI_, KelAesDecKeySchedDecrypt_AESNI_, KelAesEncKeySchedEncryptCtr_C_, true},
    };
    return variants;
}

// Selects an AES variant for the scope.
class ScopedAesVariant {
  public:
    // All five current pointers are saved by the initialisers before the body overwrites the first
    // one.
    explicit ScopedAesVariant(const AesVariant &v)
        : construct(kelAesEncKeySchedConstruct_Fn),
          encrypt(kelAesEncKeySchedEncrypt_Fn),
          decConstruct(kelAesDecKeySchedConstruct_Fn),
          decrypt(kelAesDecKeySchedDecrypt_Fn),
          ctr(kelAesEncKeySchedEncryptCtr_Fn) {
        kelAesEncKeySchedConstruct_Fn = v.construct;
        kelAesEncKeySchedEncrypt_Fn = v.encrypt;
        kelAesDecKeySchedConstruct_Fn = v.decConstruct;
        kelAesDecKeySchedDecrypt_Fn = v.decrypt;
        kelAesEncKeySchedEncryptCtr_Fn = v.ctr;
    }
    // Restores whatever was installed before, even another override, instead of selecting again
    // from the processor's features.
    ~ScopedAesVariant() {
        kelAesEncKeySchedConstruct_Fn = construct;
        kelAesEncKeySchedEncrypt_Fn = encrypt;
        kelAesDecKeySchedConstruct_Fn = decConstruct;
        kelAesDecKeySchedDecrypt_Fn = decrypt;
        kelAesEncKeySchedEncryptCtr_Fn = ctr;
    }
    ScopedAesVariant(const ScopedAesVariant &) = delete;
    ScopedAesVariant &operator=(const ScopedAesVariant &) = delete;

  private:
    KelAesEncKeySchedConstructFn construct;
    KelAesEncKeySchedEncryptFn encrypt;
    KelAesDecKeySchedConstructFn decConstruct;
    KelAesDecKeySchedDecryptFn decrypt;
    KelAesEncKeySchedEncryptCtrFn ctr;
};

}  // namespace kelsectest

#endif
