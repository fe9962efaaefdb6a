/*
 * Implements AES with 128, 192 and 256-bit keys as single-block encryption and decryption plus
 * counter mode, and chooses at run time between portable table-driven kernels and AES-NI ones.
 * KelAesInitialize picks a set from the processor features, stores it in global function pointers
 * and runs known-answer tests through the public functions; a failure clears the pointers, after
 * which those functions refuse to work. A caller constructs an encryption schedule from the key,
 * derives a decryption schedule from it if needed, and destructs both to wipe the key material.
 * The lookup tables are computed at compile time and shared by reference.
 */
#include "Kel/Security/KelAes.h"

#include <string.h>

#include "Kel/Security/KelSecurityInternal.h"
#include "Kel/Security/KelSecurityProcessor.h"
#include "Platform/KelPlatformCpuFeatures.h"

namespace {

// ---- Tables, computed at compile time from the field arithmetic of FIPS 197.

constexpr KelUint8 XTime(KelUint8 x) { return static_cast<KelUint8>((x << 1) ^ ((x & 0x80) ? 0x1b : 0)); }

// Multiplies in the AES field by shift and add: a doubles on each pass and is XORed in when the
// low bit of b is set. Multiply(0x63, 3) takes 0x63, doubles it to 0xc6, and XORs the two to 0xa5.
// The number of passes depends on b, which costs nothing at run time because the tables are built
// by the compiler.
constexpr KelUint8 Multiply(KelUint8 a, KelUint8 b) {
    KelUint8 product = 0;
    while (b) {
        if (b & 1) {
            product ^= a;
        }
        a = XTime(a);
        b >>= 1;
    }
    return product;
}

// Meant for n from 1 to 7. The shift happens in int, and the cast drops what left the byte: 0x81
// rotated by 1 is 0x102 | 0x01, cut to 0x03.
constexpr KelUint8 Rotl8(KelUint8 x, int n) { return static_cast<KelUint8>((x << n) | (x >> (8 - n))); }

// The S-box and its inverse, each with four word tables that join the byte substitution to the
// column mix. Together they take 8704 bytes.
struct AesTables {
    KelUint8 sBox[256];
    KelUint32 tBox[4][256];
    KelUint8 invSBox[256];
    KelUint32 invTBox[4][256];
};

constexpr AesTables MakeAesTables() {
    AesTables t{};
    for (int x = 0; x < 256; ++x) {
        // Multiplicative inverse as x^254 (0 maps to 0), then the affine map.
        KelUint8 inverse = 1;
        KelUint8 base = static_cast<KelUint8>(x);
        // Square and multiply: 254 is 11111110 in binary, so the first pass only squares and the
        // next seven multiply in x^2, x^4 and so on up to x^128, which add up to x^254. For x = 0
        // the first of those multiplications makes the result 0, and it stays 0.
        for (int e = 254; e; e >>= 1) {
            if (e & 1) {
                inverse = Multiply(inverse, base);
            }
            base = Multiply(base, base);
        }
        // For x = 0 the inverse is 0 and s is 0x63. For x = 1 the rotations XOR to 0x1f, and 0x1f
        // ^ 0x63 gives 0x7c.
        const KelUint8 s = static_cast<KelUint8>(inverse ^ Rotl8(inverse, 1) ^ Rotl8(inverse, 2) ^ Rotl8(inverse, 3) ^
                                                 Rotl8(inverse, 4) ^ 0x63);
        t.sBox[x] = s;
        t.invSBox[s] = static_cast<KelUint8>(x);
    }
    // Needs a loop of its own: the inverse S-box is filled in the order of s, not x, so its entry
    // x is certain to be there only after the first loop has ended.
    for (int x = 0; x < 256; ++x) {
        const KelUint8 s = t.sBox[x];
        // One column of the mix matrix (2, 1, 1, 3) times s, with row 0 in the top byte. For x =
        // 0, s is 0x63 and the word is 0xc66363a5.
        const KelUint32 enc = (KelUint32{Multiply(s, 2)} << 24) | (KelUint32{s} << 16) | (KelUint32{s} << 8) |
                              KelUint32{Multiply(s, 3)};
        const KelUint8 i = t.invSBox[x];
        // The same for decryption, with the inverse matrix column (14, 9, 13, 11) and the inverse
        // S-box.
        const KelUint32 dec = (KelUint32{Multiply(i, 14)} << 24) | (KelUint32{Multiply(i, 9)} << 16) |
                              (KelUint32{Multiply(i, 13)} << 8) | KelUint32{Multiply(i, 11)};
        // Table r is table 0 rotated right by r bytes, to serve the byte that comes from row r:
        // 0xc66363a5 becomes 0xa5c66363 for r = 1. The unrotated case is split off because a
        // rotation written as two shifts would shift by 32 for a count of 0, which is undefined.
        for (int r = 0; r < 4; ++r) {
            t.tBox[r][x] = r ? KelSecurityRotr32_(enc, 8 * r) : enc;
            t.invTBox[r][x] = r ? KelSecurityRotr32_(dec, 8 * r) : dec;
        }
    }
    return t;
}

// Being constexpr, the tables are constant data from the start, and other static initialisers can
// use them in whatever order they run.
constexpr AesTables tables = MakeAesTables();

// Spot checks that stop the build if the field arithmetic above is changed wrongly.
static_assert(tables.sBox[0x00] == 0x63 && tables.sBox[0x53] == 0xed && tables.sBox[0xff] == 0x16);
static_assert(tables.invSBox[0x63] == 0x00 && tables.invSBox[0x16] == 0xff);

// Successive doublings in the field, which is why 0x80 is followed by 0x1b. Ten entries are
// enough: a 16-byte key uses all ten, a 24-byte key eight and a 32-byte key seven.
constexpr KelUint8 roundConstants[10] = {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80, 0x1b, 0x36};

// ---- Portable block functions on big-endian column words.

constexpr const KelUint32 *T0 = tables.tBox[0];
constexpr const KelUint32 *T1 = tables.tBox[1];
constexpr const KelUint32 *T2 = tables.tBox[2];
constexpr const KelUint32 *T3 = tables.tBox[3];
constexpr const KelUint32 *D0 = tables.invTBox[0];
constexpr const KelUint32 *D1 = tables.invTBox[1];
constexpr const KelUint32 *D2 = tables.invTBox[2];
constexpr const KelUint32 *D3 = tables.invTBox[3];

// One word of the last round: the bytes of a, b, c and d (one per row, as the
// row shift picks them) through S, without the column mix.
inline KelUint32 LastRoundWord(const KelUint8 *S, KelUint32 a, KelUint32 b, KelUint32 c, KelUint32 d) {
    return (KelUint32{S[a >> 24]} << 24) | (KelUint32{S[(b >> 16) & 0xff]} << 16) |
           (KelUint32{S[(c >> 8) & 0xff]} << 8) | KelUint32{S[d & 0xff]};
}

// With the same word in all four places each byte is substituted where it stands: 0x00000053
// becomes 0x636363ed.
inline KelUint32 SubWord(KelUint32 w) { return LastRoundWord(tables.sBox, w, w, w, w); }

// Reads rounds + 1 round keys of 16 bytes starting at rk, so rounds must be one less than the
// number of keys in the schedule. The input is loaded completely before the first store, so in and
// out may be the same buffer.
void EncryptBlock(const KelUint8 *rk, KelUint32 rounds, const KelUint8 *in, KelUint8 *out) {
    KelUint32 s0 = KelSecurityLoadBe32_(in) ^ KelSecurityLoadBe32_(rk);
    KelUint32 s1 = KelSecurityLoadBe32_(in + 4) ^ KelSecurityLoadBe32_(rk + 4);
    KelUint32 s2 = KelSecurityLoadBe32_(in + 8) ^ KelSecurityLoadBe32_(rk + 8);
    KelUint32 s3 = KelSecurityLoadBe32_(in + 12) ^ KelSecurityLoadBe32_(rk + 12);
    // Runs rounds - 1 full rounds, nine for a 16-byte key. The final round is done apart because
    // it has no column mix.
    for (KelUint32 r = 1; r < rounds; ++r) {
        rk += 16;
        // Each lookup does substitution and mix for one byte. Taking the rows from s0, s1, s2 and
        // s3 in turn is the row shift, and each following word starts one column later.
        const KelUint32 t0 = T0[s0 >> 24] ^ T1[(s1 >> 16) & 0xff] ^ T2[(s2 >> 8) & 0xff] ^ T3[s3 & 0xff] ^
                             KelSecurityLoadBe32_(rk);
        const KelUint32 t1 = T0[s1 >> 24] ^ T1[(s2 >> 16) & 0xff] ^ T2[(s3 >> 8) & 0xff] ^ T3[s0 & 0xff] ^
                             KelSecurityLoadBe32_(rk + 4);
        const KelUint32 t2 = T0[s2 >> 24] ^ T1[(s3 >> 16) & 0xff] ^ T2[(s0 >> 8) & 0xff] ^ T3[s1 & 0xff] ^
                             KelSecurityLoadBe32_(rk + 8);
        const KelUint32 t3 = T0[s3 >> 24] ^ T1[(s0 >> 16) & 0xff] ^ T2[(s1 >> 8) & 0xff] ^ T3[s2 & 0xff] ^
                             KelSecurityLoadBe32_(rk + 12);
        // The state is replaced only after all four new words exist, since each of them reads all
        // four old ones.
        s0 = t0;
        s1 = t1;
        s2 = t2;
        s3 = t3;
    }
    rk += 16;
    const auto last = [](KelUint32 a, KelUint32 b, KelUint32 c, KelUint32 d) {
        return LastRoundWord(tables.sBox, a, b, c, d);
    };
    KelSecurityStoreBe32_(out, last(s0, s1, s2, s3) ^ KelSecurityLoadBe32_(rk));
    KelSecurityStoreBe32_(out + 4, last(s1, s2, s3, s0) ^ KelSecurityLoadBe32_(rk + 4));
    KelSecurityStoreBe32_(out + 8, last(s2, s3, s0, s1) ^ KelSecurityLoadBe32_(rk + 8));
    KelSecurityStoreBe32_(out + 12, last(s3, s0, s1, s2) ^ KelSecurityLoadBe32_(rk + 12));
}

// Mirrors EncryptBlock, with the same round structure but inverse tables. This works only with
// keys from a decryption schedule, which are in reverse order and have the inverse column mix
// applied to the inner ones; encryption round keys would give wrong output.
void DecryptBlock(const KelUint8 *rk, KelUint32 rounds, const KelUint8 *in, KelUint8 *out) {
    KelUint32 s0 = KelSecurityLoadBe32_(in) ^ KelSecurityLoadBe32_(rk);
    KelUint32 s1 = KelSecurityLoadBe32_(in + 4) ^ KelSecurityLoadBe32_(rk + 4);
    KelUint32 s2 = KelSecurityLoadBe32_(in + 8) ^ KelSecurityLoadBe32_(rk + 8);
    KelUint32 s3 = KelSecurityLoadBe32_(in + 12) ^ KelSecurityLoadBe32_(rk + 12);
    for (KelUint32 r = 1; r < rounds; ++r) {
        rk += 16;
        // The rows come from s0, s3, s2 and s1, the opposite direction to encryption, which undoes
        // the row shift.
        const KelUint32 t0 = D0[s0 >> 24] ^ D1[(s3 >> 16) & 0xff] ^ D2[(s2 >> 8) & 0xff] ^ D3[s1 & 0xff] ^
                             KelSecurityLoadBe32_(rk);
        const KelUint32 t1 = D0[s1 >> 24] ^ D1[(s0 >> 16) & 0xff] ^ D2[(s3 >> 8) & 0xff] ^ D3[s2 & 0xff] ^
                             KelSecurityLoadBe32_(rk + 4);
        const KelUint32 t2 = D0[s2 >> 24] ^ D1[(s1 >> 16) & 0xff] ^ D2[(s0 >> 8) & 0xff] ^ D3[s3 & 0xff] ^
                             KelSecurityLoadBe32_(rk + 8);
        const KelUint32 t3 = D0[s3 >> 24] ^ D1[(s2 >> 16) & 0xff] ^ D2[(s1 >> 8) & 0xff] ^ D3[s0 & 0xff] ^
                             KelSecurityLoadBe32_(rk + 12);
        s0 = t0;
        s1 = t1;
        s2 = t2;
        s3 = t3;
    }
    rk += 16;
    // The plain inverse S-box is used here, as the last round has no column mix to fold in.
    const auto last = [](KelUint32 a, KelUint32 b, KelUint32 c, KelUint32 d) {
        return LastRoundWord(tables.invSBox, a, b, c, d);
    };
    KelSecurityStoreBe32_(out, last(s0, s3, s2, s1) ^ KelSecurityLoadBe32_(rk));
    KelSecurityStoreBe32_(out + 4, last(s1, s0, s3, s2) ^ KelSecurityLoadBe32_(rk + 4));
    KelSecurityStoreBe32_(out + 8, last(s2, s1, s0, s3) ^ KelSecurityLoadBe32_(rk + 8));
    KelSecurityStoreBe32_(out + 12, last(s3, s2, s1, s0) ^ KelSecurityLoadBe32_(rk + 12));
}

// ---- Self-test vectors.

// FIPS 197 Appendix C.1, C.2 and C.3 (the key is 00 01 02 ... of the key length).
constexpr KelUint8 fips197AppendixC1Key[16] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07,
                                               0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f};
constexpr KelUint8 fips197AppendixC1Plaintext[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                                     0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
constexpr KelUint8 fips197AppendixC1Ciphertext[16] = {0x69, 0xc4, 0xe0, 0xd8, 0x6a, 0x7b, 0x04, 0x30,
                                                      0xd8, 0xcd, 0xb7, 0x80, 0x70, 0xb4, 0xc5, 0x5a};
constexpr KelUint8 fips197AppendixC2Key[24] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07,
                                               0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f,
                                               0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17};
constexpr const KelUint8 *fips197AppendixC2Plaintext = fips197AppendixC1Plaintext;
constexpr KelUint8 fips197AppendixC2Ciphertext[16] = {0xdd, 0xa9, 0x7c, 0xa4, 0x86, 0x4c, 0xdf, 0xe0,
                                                      0x6e, 0xaf, 0x70, 0xa0, 0xec, 0x0d, 0x71, 0x91};
constexpr KelUint8 fips197AppendixC3Key[32] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a,
                                               0x0b, 0x0c, 0x0d, 0x0e, 0x0f, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15,
                                               0x16, 0x17, 0x18, 0x19, 0x1a, 0x1b, 0x1c, 0x1d, 0x1e, 0x1f};
constexpr const KelUint8 *fips197AppendixC3Plaintext = fips197AppendixC1Plaintext;
constexpr KelUint8 fips197AppendixC3Ciphertext[16] = {0x8e, 0xa2, 0xb7, 0xca, 0x51, 0x67, 0x45, 0xbf,
                                                      0xea, 0xfc, 0x49, 0x90, 0x4b, 0x49, 0x60, 0x89};

// NIST SP 800-38A F.5.1, F.5.3 and F.5.5: CTR-AES128, -AES192 and -AES256 encryption.
constexpr KelUint8 nistSp800_38a_F51Key[16] = {0x2b, 0x7e, 0x15, 0x16, 0x28, 0xae, 0xd2, 0xa6,
                                               0xab, 0xf7, 0x15, 0x88, 0x09, 0xcf, 0x4f, 0x3c};
constexpr KelUint8 nistSp800_38a_F53Key[24] = {0x8e, 0x73, 0xb0, 0xf7, 0xda, 0x0e, 0x64, 0x52,
                                               0xc8, 0x10, 0xf3, 0x2b, 0x80, 0x90, 0x79, 0xe5,
                                               0x62, 0xf8, 0xea, 0xd2, 0x52, 0x2c, 0x6b, 0x7b};
constexpr KelUint8 nistSp800_38a_F55Key[32] = {0x60, 0x3d, 0xeb, 0x10, 0x15, 0xca, 0x71, 0xbe, 0x2b, 0x73, 0xae,
                                               0xf0, 0x85, 0x7d, 0x77, 0x81, 0x1f, 0x35, 0x2c, 0x07, 0x3b, 0x61,
                                               0x08, 0xd7, 0x2d, 0x98, 0x10, 0xa3, 0x09, 0x14, 0xdf, 0xf4};
// The same initial counter block and plaintext serve all three.
constexpr KelUint8 nistSp800_38a_F5InitialCounter[16] = {0xf0, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7,
                                                         0xf8, 0xf9, 0xfa, 0xfb, 0xfc, 0xfd, 0xfe, 0xff};
// Four blocks, so the vectors also check how the counter advances: the first step turns the ending
// fe ff into ff 00.
constexpr KelUint8 nistSp800_38a_F5Plaintext[64] = {
    0x6b, 0xc1, 0xbe, 0xe2, 0x2e, 0x40, 0x9f, 0x96, 0xe9, 0x3d, 0x7e, 0x11, 0x73, 0x93, 0x17, 0x2a,
    0xae, 0x2d, 0x8a, 0x57, 0x1e, 0x03, 0xac, 0x9c, 0x9e, 0xb7, 0x6f, 0xac, 0x45, 0xaf, 0x8e, 0x51,
    0x30, 0xc8, 0x1c, 0x46, 0xa3, 0x5c, 0xe4, 0x11, 0xe5, 0xfb, 0xc1, 0x19, 0x1a, 0x0a, 0x52, 0xef,
    0xf6, 0x9f, 0x24, 0x45, 0xdf, 0x4f, 0x9b, 0x17, 0xad, 0x2b, 0x41, 0x7b, 0xe6, 0x6c, 0x37, 0x10};
constexpr KelUint8 nistSp800_38a_F51Ciphertext[64] = {
    0x87, 0x4d, 0x61, 0x91, 0xb6, 0x20, 0xe3, 0x26, 0x1b, 0xef, 0x68, 0x64, 0x99, 0x0d, 0xb6, 0xce,
    0x98, 0x06, 0xf6, 0x6b, 0x79, 0x70, 0xfd, 0xff, 0x86, 0x17, 0x18, 0x7b, 0xb9, 0xff, 0xfd, 0xff,
    0x5a, 0xe4, 0xdf, 0x3e, 0xdb, 0xd5, 0xd3, 0x5e, 0x5b, 0x4f, 0x09, 0x02, 0x0d, 0xb0, 0x3e, 0xab,
    0x1e, 0x03, 0x1d, 0xda, 0x2f, 0xbe, 0x03, 0xd1, 0x79, 0x21, 0x70, 0xa0, 0xf3, 0x00, 0x9c, 0xee};
constexpr KelUint8 nistSp800_38a_F53Ciphertext[64] = {
    0x1a, 0xbc, 0x93, 0x24, 0x17, 0x52, 0x1c, 0xa2, 0x4f, 0x2b, 0x04, 0x59, 0xfe, 0x7e, 0x6e, 0x0b,
    0x09, 0x03, 0x39, 0xec, 0x0a, 0xa6, 0xfa, 0xef, 0xd5, 0xcc, 0xc2, 0xc6, 0xf4, 0xce, 0x8e, 0x94,
    0x1e, 0x36, 0xb2, 0x6b, 0xd1, 0xeb, 0xc6, 0x70, 0xd1, 0xbd, 0x1d, 0x66, 0x56, 0x20, 0xab, 0xf7,
    0x4f, 0x78, 0xa7, 0xf6, 0xd2, 0x98, 0x09, 0x58, 0x5a, 0x97, 0xda, 0xec, 0x58, 0xc6, 0xb0, 0x50};
constexpr KelUint8 nistSp800_38a_F55Ciphertext[64] = {
    0x60, 0x1e, 0xc3, 0x13, 0x77, 0x57, 0x89, 0xa5, 0xb7, 0xa7, 0xf5, 0x04, 0xbb, 0xf3, 0xd2, 0x28,
    0xf4, 0x43, 0xe3, 0xca, 0x4d, 0x62, 0xb5, 0x9a, 0xca, 0x84, 0xe9, 0x90, 0xca, 0xca, 0xf5, 0xc5,
    0x2b, 0x09, 0x30, 0xda, 0xa2, 0x3d, 0xe9, 0x4c, 0xe8, 0x70, 0x17, 0xba, 0x2d, 0x84, 0x98, 0x8d,
    0xdf, 0xc9, 0xc5, 0x8d, 0xb6, 0x7a, 0xad, 0xa6, 0x13, 0xc2, 0xdd, 0x08, 0x45, 0x79, 0x41, 0xa6};

// Encrypts one block, compares it, decrypts it back and checks that destruction leaves only zeros.
// It calls the public functions, so it tests whichever kernels are installed at that moment.
KelBool DoAesEcbKnownAnswerTest(const KelUint8 *key, KelSizeT keyLength, const KelUint8 *plaintext,
                                const KelUint8 *ciphertext) {
    KelAesEncKeySched enc;
    KelAesDecKeySched dec;
    if (!KelAesEncKeySchedConstruct(&enc, key, keyLength)) {
        return false;
    }
    KelUint8 block[16];
    KelUint8 back[16];
    KelBool ok = KelAesEncKeySchedEncrypt(&enc, plaintext, block) && memcmp(block, ciphertext, 16) == 0;
    // Stays false when encryption failed or the schedule could not be derived. In that case dec
    // must be neither used nor checked, because it may never have been filled in.
    const KelBool haveDec = ok && KelAesDecKeySchedConstruct(&dec, &enc) != nullptr;
    ok = haveDec && KelAesDecKeySchedDecrypt(&dec, block, back) && memcmp(back, plaintext, 16) == 0;
    // Runs even after a mismatch, so the key schedule is wiped on either path before the result is
    // returned.
    KelAesEncKeySchedDestruct(&enc);
    ok = ok && KelSecurityIsZero_(&enc, sizeof(enc));
    if (haveDec) {
        KelAesDecKeySchedDestruct(&dec);
        ok = ok && KelSecurityIsZero_(&dec, sizeof(dec));
    }
    return ok;
}

// Encrypts four blocks and runs the result through the same function again. Counter mode XORs a
// key stream, so the second pass with the same counter must return the plaintext.
KelBool DoAesCtrKnownAnswerTest(const KelUint8 *key, KelSizeT keyLength, const KelUint8 *counter,
                                const KelUint8 *plaintext, const KelUint8 *ciphertext) {
    KelAesEncKeySched enc;
    if (!KelAesEncKeySchedConstruct(&enc, key, keyLength)) {
        return false;
    }
    KelUint8 out[64];
    KelUint8 back[64];
    const KelBool ok = KelAesEncKeySchedEncryptCtr(&enc, counter, plaintext, out, 64) &&
                       memcmp(out, ciphertext, 64) == 0 && KelAesEncKeySchedEncryptCtr(&enc, counter, out, back, 64) &&
                       memcmp(back, plaintext, 64) == 0;
    KelAesEncKeySchedDestruct(&enc);
    return ok;
}

// With these null, the public construct, encrypt and decrypt functions report failure instead of
// calling a kernel.
void ClearPointers() {
    kelAesEncKeySchedConstruct_Fn = nullptr;
    kelAesEncKeySchedEncrypt_Fn = nullptr;
    kelAesDecKeySchedConstruct_Fn = nullptr;
    kelAesDecKeySchedDecrypt_Fn = nullptr;
    kelAesEncKeySchedEncryptCtr_Fn = nullptr;
}

}  // namespace

// These names are references to the tables above, not copies. constinit makes the build fail if
// one of them ever needed run-time initialisation, so users need not care about start-up order.
constinit const KelUint8 (&KelAesSBox)[256] = tables.sBox;
constinit const KelUint32 (&KelAesTBox0)[256] = tables.tBox[0];
constinit const KelUint32 (&KelAesTBox1)[256] = tables.tBox[1];
constinit const KelUint32 (&KelAesTBox2)[256] = tables.tBox[2];
constinit const KelUint32 (&KelAesTBox3)[256] = tables.tBox[3];
constinit const KelUint8 (&KelAesInvSBox)[256] = tables.invSBox;
constinit const KelUint32 (&KelAesInvTBox0)[256] = tables.invTBox[0];
constinit const KelUint32 (&KelAesInvTBox1)[256] = tables.invTBox[1];
constinit const KelUint32 (&KelAesInvTBox2)[256] = tables.invTBox[2];
constinit const KelUint32 (&KelAesInvTBox3)[256] = tables.invTBox[3];

// ---- Portable implementations.

KelAesEncKeySched *KelAesEncKeySchedConstruct_C_(KelAesEncKeySched *schedule, const KelUint8 *key,
                                                 KelSizeT keyLength) {
    // Checked before anything is written, so an unsupported length returns null and leaves the
    // schedule as it was.
    if (keyLength != 16 && keyLength != 24 && keyLength != 32) {
        return nullptr;
    }
    const KelSizeT nk = keyLength / 4;
    // Key lengths of 16, 24 and 32 bytes give 11, 13 and 15 round keys.
    const KelUint32 numRoundKeys = static_cast<KelUint32>(nk + 7);  // Nr + 1 = Nk + 7
    KelUint8 *w = KelAesStartSchedule_(schedule, numRoundKeys);
    memcpy(w, key, keyLength);
    const KelSizeT words = 4 * KelSizeT{numRoundKeys};
    // The key itself fills the first nk words; each later word is the one nk places back XORed
    // with temp. There are 44, 52 or 60 words in all, and going forward matters because each step
    // reads words just stored.
    for (KelSizeT i = nk; i < words; ++i) {
        KelUint32 temp = KelSecurityLoadBe32_(w + 4 * (i - 1));
        if (i % nk == 0) {
            // The index counts whole key lengths from zero: with a 16-byte key, word 4 uses entry
            // 0 (0x01) and word 40 uses entry 9 (0x36). The constant goes into the top byte
            // because words are held big-endian.
            temp = SubWord(KelSecurityRotl32_(temp, 8)) ^ (KelUint32{roundConstants[i / nk - 1]} << 24);
        } else if (nk > 6 && i % nk == 4) {
            // Reached only with a 32-byte key, where nk is 8, at words 12, 20 and so on up to 52.
            // It substitutes without rotation or round constant.
            temp = SubWord(temp);
        }
        KelSecurityStoreBe32_(w + 4 * i, KelSecurityLoadBe32_(w + 4 * (i - nk)) ^ temp);
    }
    return schedule;
}

KelBool KelAesEncKeySchedEncrypt_C_(const KelAesEncKeySched *schedule, const KelUint8 *input, KelUint8 *output) {
    // Turns the count of round keys into a count of rounds. The kernel does not check it: a count
    // of 0 would wrap to a huge number, so the dispatching function tests it beforehand.
    EncryptBlock(schedule->roundKeys, schedule->numRoundKeys - 1, input, output);
    return true;
}

// Builds the decryption keys from an expanded encryption schedule: order reversed, and the inverse
// column mix applied to all but the first and last, as DecryptBlock expects.
KelAesDecKeySched *KelAesDecKeySchedConstruct_C_(KelAesDecKeySched *decSchedule,
                                                 const KelAesEncKeySched *encSchedule) {
    const KelUint32 numRoundKeys = encSchedule->numRoundKeys;
    const KelUint8 *ek = encSchedule->roundKeys;
    KelUint8 *dk = KelAesStartSchedule_(decSchedule, numRoundKeys);
    const KelUint32 last = numRoundKeys - 1;
    memcpy(dk, ek + 16 * last, 16);
    // With 11 round keys, decryption key 1 comes from encryption key 9 and key 9 from key 1.
    for (KelUint32 r = 1; r < last; ++r) {
        for (int c = 0; c < 4; ++c) {
            // InvMixColumns of a word: the inverse tables undo the S-box they include.
            const KelUint32 w = KelSecurityLoadBe32_(ek + 16 * (last - r) + 4 * c);
            const KelUint32 m = D0[tables.sBox[w >> 24]] ^ D1[tables.sBox[(w >> 16) & 0xff]] ^
                                D2[tables.sBox[(w >> 8) & 0xff]] ^ D3[tables.sBox[w & 0xff]];
            KelSecurityStoreBe32_(dk + 16 * r + 4 * c, m);
        }
    }
    // The outer two keys are copied unmixed because they are added at the two ends of the cipher,
    // where no column mix has to be carried past them.
    memcpy(dk + 16 * last, ek, 16);
    return decSchedule;
}

KelBool KelAesDecKeySchedDecrypt_C_(const KelAesDecKeySched *decSchedule, const KelUint8 *input, KelUint8 *output) {
    DecryptBlock(decSchedule->roundKeys, decSchedule->numRoundKeys - 1, input, output);
    return true;
}

// Encrypts successive counter values and XORs them over the data, so the same call also decrypts.
// The caller's counter block is left unchanged, and a repeated counter under one key would repeat
// the key stream. Input and output may be the same buffer, since each byte is read before its
// place is written.
KelBool KelAesEncKeySchedEncryptCtr_C_(const KelAesEncKeySched *schedule, const KelUint8 *counterBlock,
                                       const KelUint8 *input, KelUint8 *output, KelSizeT length) {
    KelUint8 counter[16];
    KelUint8 keyStream[16];
    memcpy(counter, counterBlock, 16);
    const KelUint32 rounds = schedule->numRoundKeys - 1;
    while (length > 0) {
        EncryptBlock(schedule->roundKeys, rounds, counter, keyStream);
        // A short final block uses only the start of its key stream: 40 bytes go as 16, 16 and 8.
        // The other 8 bytes are dropped, so a later call cannot resume in the middle of a block.
        const KelSizeT n = length < 16 ? length : 16;
        for (KelSizeT i = 0; i < n; ++i) {
            output[i] = static_cast<KelUint8>(input[i] ^ keyStream[i]);
        }
        KelSecurityIncrementBe128_(counter);
        input += n;
        output += n;
        length -= n;
    }
    // The key stream XORed with the ciphertext gives the plaintext, so it must not stay on the
    // stack. A plain memset on a local about to go out of use could be removed by the optimiser.
    KelSecurityWipe_(keyStream, sizeof(keyStream));
    KelSecurityWipe_(counter, sizeof(counter));
    return true;
}

// ---- Dispatching operations.

KelAesEncKeySched *KelAesEncKeySchedConstruct(KelAesEncKeySched *schedule, const KelUint8 *key, KelSizeT keyLength) {
    // The global is read once, so the null test and the call use the same value. Null means either
    // that no kernel is installed or that the kernel rejected the key length.
    const KelAesEncKeySchedConstructFn fn = kelAesEncKeySchedConstruct_Fn;
    return fn ? fn(schedule, key, keyLength) : nullptr;
}

// A destroyed (zeroed) schedule has no round keys: refuse it rather than
// follow its null pointer.
KelBool KelAesEncKeySchedEncrypt(const KelAesEncKeySched *schedule, const KelUint8 *input, KelUint8 *output) {
    const KelAesEncKeySchedEncryptFn fn = kelAesEncKeySchedEncrypt_Fn;
    return fn && KelAesValidRoundKeyCount_(schedule->numRoundKeys) && fn(schedule, input, output);
}

KelBool KelAesEncKeySchedEncryptCtr(const KelAesEncKeySched *schedule, const KelUint8 *counterBlock,
                                    const KelUint8 *input, KelUint8 *output, KelSizeT length) {
    const KelAesEncKeySchedEncryptCtrFn fn = kelAesEncKeySchedEncryptCtr_Fn;
    // Tested before the length, so a destroyed schedule is refused even for an empty message.
    if (!fn || !KelAesValidRoundKeyCount_(schedule->numRoundKeys)) {
        return false;
    }
    // An empty message succeeds without a call to the kernel, and the counter and buffers are not
    // touched.
    return length == 0 || fn(schedule, counterBlock, input, output, length);
}

// Clears the whole structure, including the round-key count, and it is this zero count that makes
// later calls with the schedule fail. It uses no function pointer, so it still works after
// KelAesUninitialize.
void KelAesEncKeySchedDestruct(KelAesEncKeySched *schedule) { KelSecurityWipe_(schedule, sizeof(*schedule)); }

KelAesDecKeySched *KelAesDecKeySchedConstruct(KelAesDecKeySched *decSchedule, const KelAesEncKeySched *encSchedule) {
    const KelAesDecKeySchedConstructFn fn = kelAesDecKeySchedConstruct_Fn;
    // A destroyed source schedule gives null here instead of being expanded.
    if (!fn || !KelAesValidRoundKeyCount_(encSchedule->numRoundKeys)) {
        return nullptr;
    }
    return fn(decSchedule, encSchedule);
}

KelBool KelAesDecKeySchedDecrypt(const KelAesDecKeySched *decSchedule, const KelUint8 *input, KelUint8 *output) {
    const KelAesDecKeySchedDecryptFn fn = kelAesDecKeySchedDecrypt_Fn;
    return fn && KelAesValidRoundKeyCount_(decSchedule->numRoundKeys) && fn(decSchedule, input, output);
}

void KelAesDecKeySchedDestruct(KelAesDecKeySched *decSchedule) { KelSecurityWipe_(decSchedule, sizeof(*decSchedule)); }

// ---- Module.

KelAesVariants KelAesSelectVariants_(KelUint32 features) {
    if ((features & KEL_CPU_FEATURE_AES) == 0) {
        return {KelAesEncKeySchedConstruct_C_, KelAesEncKeySchedEncrypt_C_, KelAesDecKeySchedConstruct_C_,
                KelAesDecKeySchedDecrypt_C_, KelAesEncKeySchedEncryptCtr_C_};
    }
    // The AES-NI counter kernel also needs SSSE3. With AES alone, the portable counter code runs
    // on schedules expanded by the AES-NI constructor, so both constructors must store round keys
    // in the same layout.
    return {KelAesEncKeySchedConstruct_AESNI_, KelAesEncKeySchedEncrypt_AESNI_, KelAesDecKeySchedConstruct_AESNI_,
            KelAesDecKeySchedDecrypt_AESNI_,
            (features & KEL_CPU_FEATURE_SSSE3) != 0 ? KelAesEncKeySchedEncryptCtr_AESNI_
                                                    : KelAesEncKeySchedEncryptCtr_C_};
}

KelBool KelAesInitialize(void) {
    const KelAesVariants chosen = KelAesSelectVariants_(KelSecurityProcessorGetFeatures());
    // The pointers must be in place before the self-tests, because the tests reach the kernels
    // through them.
    kelAesEncKeySchedConstruct_Fn = chosen.encKeySchedConstruct;
    kelAesEncKeySchedEncrypt_Fn = chosen.encKeySchedEncrypt;
    kelAesDecKeySchedConstruct_Fn = chosen.decKeySchedConstruct;
    kelAesDecKeySchedDecrypt_Fn = chosen.decKeySchedDecrypt;
    kelAesEncKeySchedEncryptCtr_Fn = chosen.encKeySchedEncryptCtr;
    // A wrong answer from a kernel withdraws the whole set, not just the function that failed, and
    // there is no fallback to the portable one.
    if (!KelAesDoSelfTests()) {
        ClearPointers();
        return false;
    }
    return true;
}

// Schedules that callers still hold are not wiped here; each remains for its owner to destruct.
void KelAesUninitialize(void) { ClearPointers(); }

// Covers the three key lengths in block and counter mode and stops at the first failure. Only the
// installed kernels are tested, and with the pointers cleared the result is false.
KelBool KelAesDoSelfTests(void) {
    return DoAesEcbKnownAnswerTest(fips197AppendixC1Key, sizeof(fips197AppendixC1Key), fips197AppendixC1Plaintext,
                                   fips197AppendixC1Ciphertext) &&
           DoAesEcbKnownAnswerTest(fips197AppendixC2Key, sizeof(fips197AppendixC2Key), fips197AppendixC2Plaintext,
                                   fips197AppendixC2Ciphertext) &&
           DoAesEcbKnownAnswerTest(fips197AppendixC3Key, sizeof(fips197AppendixC3Key), fips197AppendixC3Plaintext,
                                   fips197AppendixC3Ciphertext) &&
           DoAesCtrKnownAnswerTest(nistSp800_38a_F51Key, sizeof(nistSp800_38a_F51Key), nistSp800_38a_F5InitialCounter,
                                   nistSp800_38a_F5Plaintext, nistSp800_38a_F51Ciphertext) &&
           DoAesCtrKnownAnswerTest(nistSp800_38a_F53Key, sizeof(nistSp800_38a_F53Key), nistSp800_38a_F5InitialCounter,
                                   nistSp800_38a_F5Plaintext, nistSp800_38a_F53Ciphertext) &&
           DoAesCtrKnownAnswerTest(nistSp800_38a_F55Key, sizeof(nistSp800_38a_F55Key), nistSp800_38a_F5InitialCounter,
                                   nistSp800_38a_F5Plaintext, nistSp800_38a_F55Ciphertext);
}

// Looks at the counter-mode pointer alone. It is therefore false on a processor with AES but no
// SSSE3, although the block functions there do use AES-NI.
KelBool KelAesUsingAesNi(void) { return kelAesEncKeySchedEncryptCtr_Fn == KelAesEncKeySchedEncryptCtr_AESNI_; }

// Constant, as KelAesSelectVariants_ has no ARM kernels to choose from.
KelBool KelAesUsingArmCrypt(void) { return false; }
