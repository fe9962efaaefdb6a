/*
 * Generates random bytes with CTR_DRBG (SP 800-90A) on AES-128. Construction condenses entropy, a
 * nonce and an optional personalisation into a 32-byte seed, and Update turns that into the secret
 * Key and V. Each request encrypts successive values of V and then replaces Key and V, while
 * reseedCounter decides when fresh entropy is due. Once working on the secret state fails, the
 * generator is wiped and refuses requests until constructed again. AES must be initialised first,
 * and generators outside test mode also need the entropy source and KelSecureRandomInitialize.
 */
#include "Kel/Security/KelSecureRandomGenerator.h"

#include <pthread.h>
#include <string.h>

#include "Kel/Security/KelEntropy.h"
#include "Kel/Security/KelSecurityInternal.h"

namespace {

constexpr KelSizeT keyLength = 16;
constexpr KelSizeT blockLength = 16;
// One key plus one V, 16 + 16 bytes; Update splits its result at that boundary.
constexpr KelSizeT seedLength = 32;
// The longest input that fits maxDfBuffer: 8 bytes of length fields + 247 + 1 marker byte = 256, a
// whole number of blocks, and the 16-byte chaining block in front makes 272. Change these limits
// together.
constexpr KelSizeT maxDfInput = 247;
// Limit for the joined seed material in DeriveSeed. A total of 248 to 256 bytes passes there but
// is then refused by BlockCipherDf, whose limit is lower.
constexpr KelSizeT maxSeedMaterial = 256;
constexpr KelSizeT maxDfBuffer = 272;  // the BCC chaining block and S

// Shared by every generator of the process, so that no two instantiations use
// the same nonce.
constinit KelUint64 instantiationNonce = 0;
pthread_mutex_t instantiationNonceMutex;
// Read without holding the mutex, so initialising and uninitialising must not overlap with the
// construction of generators in other threads.
constinit KelBool instantiationNonceMutexCreated = false;

// reseedRequired is not an error: it is reported before the state or the output has been touched,
// so the caller can reseed and repeat the request. After failed the caller has to wipe the
// generator.
enum class GenerateResult { ok, failed, reseedRequired };

// Forgets every secret and leaves the generator uninstantiated.
void ZeroGenerator(KelSecureRandomGenerator *generator) {
    KelAesEncKeySchedDestruct(&generator->key);
    // This also clears instantiated, which is what makes later generate and reseed calls refuse.
    KelSecurityWipe_(generator, sizeof(*generator));
}

// SP 800-90A Block_Cipher_df for AES-128 returning 32 bytes.
KelBool BlockCipherDf(const KelUint8 *input, KelSizeT inputLength, KelUint8 *output) {
    if (inputLength > maxDfInput) {
        return false;
    }
    static constexpr KelUint8 dfKey[keyLength] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07,
                                                  0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f};
    // buffer = IV (counter block) || S, S = L || N || input || 0x80 || zero padding.
    KelUint8 buffer[maxDfBuffer] = {};
    KelUint8 *s = buffer + blockLength;
    // L and N are byte counts. N is the fixed output length 32, so it is the same for each input.
    KelSecurityStoreBe32_(s, static_cast<KelUint32>(inputLength));
    KelSecurityStoreBe32_(s + 4, static_cast<KelUint32>(seedLength));
    if (inputLength > 0) {
        memcpy(s + 8, input, inputLength);
    }
    s[8 + inputLength] = 0x80;
    // Rounds up to whole blocks. An input of 40 bytes needs 8 + 40 + 1 = 49 bytes, which gives (49
    // + 15) / 16 * 16 = 64; with the chaining block in front, total is 80, or five blocks per
    // pass.
    const KelSizeT sLength = (8 + inputLength + 1 + blockLength - 1) / blockLength * blockLength;
    const KelSizeT total = blockLength + sLength;
    // Cannot trigger while maxDfInput and maxDfBuffer agree; it guards the loops below if one of
    // them is changed alone.
    if (total > maxDfBuffer) {
        return false;
    }

    KelAesEncKeySched schedule;
    KelUint8 temp[seedLength];
    KelUint8 chain[blockLength];
    KelBool ok = KelAesEncKeySchedConstruct(&schedule, dfKey, sizeof(dfKey)) != nullptr;
    // Two passes over the same data, each giving 16 bytes of temp. They differ just in the pass
    // number stored in the first four bytes of buffer, which makes the two halves differ.
    for (KelUint32 i = 0; ok && i < seedLength / blockLength; ++i) {
        KelSecurityStoreBe32_(buffer, i);
        // Each pass starts its chain from zero; carrying over the previous result would no longer
        // be the standard's BCC function and would break the known answers.
        memset(chain, 0, sizeof(chain));
        // CBC-MAC: each block is XORed into the chain, which is then encrypted in place, so the
        // final value depends on all blocks.
        for (KelSizeT offset = 0; ok && offset < total; offset += blockLength) {
            for (KelSizeT j = 0; j < blockLength; ++j) {
                chain[j] ^= buffer[offset + j];
            }
            ok = KelAesEncKeySchedEncrypt(&schedule, chain, chain);
        }
        memcpy(temp + blockLength * i, chain, blockLength);
    }
    // The same schedule object is keyed again from temp below, so the first key is cleared before
    // that.
    KelAesEncKeySchedDestruct(&schedule);
    // K = leftmost 16 bytes of temp, X = the next 16; the output is E(K, X), E(K, E(K, X)).
    ok = ok && KelAesEncKeySchedConstruct(&schedule, temp, keyLength) != nullptr &&
         KelAesEncKeySchedEncrypt(&schedule, temp + keyLength, output) &&
         KelAesEncKeySchedEncrypt(&schedule, output, output + blockLength);
    KelAesEncKeySchedDestruct(&schedule);
    KelSecurityWipe_(buffer, sizeof(buffer));
    KelSecurityWipe_(temp, sizeof(temp));
    KelSecurityWipe_(chain, sizeof(chain));
    if (!ok) {
        // The first output block may already have been written when the second encryption fails.
        KelSecurityWipe_(output, seedLength);
    }
    return ok;
}

// Block_Cipher_df over the seed material entropy || first || second (either
// may be empty), into seed.
KelBool DeriveSeed(const KelUint8 *entropy, KelSizeT entropyLength, const KelUint8 *first, KelSizeT firstLength,
                   const KelUint8 *second, KelSizeT secondLength, KelUint8 *seed) {
    // The parts are joined in the order the caller gives them, which matters: another order yields
    // another seed and breaks the known answers.
    KelUint8 seedMaterial[maxSeedMaterial];
    const KelSizeT seedMaterialLength = entropyLength + firstLength + secondLength;
    if (seedMaterialLength > sizeof(seedMaterial)) {
        return false;
    }
    memcpy(seedMaterial, entropy, entropyLength);
    // An empty part may come with a null pointer, as the second one does in a reseed, and memcpy
    // must not be given null even for zero bytes.
    if (firstLength > 0) {
        memcpy(seedMaterial + entropyLength, first, firstLength);
    }
    if (secondLength > 0) {
        memcpy(seedMaterial + entropyLength + firstLength, second, secondLength);
    }
    const KelBool ok = BlockCipherDf(seedMaterial, seedMaterialLength, seed);
    KelSecurityWipe_(seedMaterial, sizeof(seedMaterial));
    return ok;
}

// CTR_DRBG_Update: (Key, V) from counter mode over the provided 32 bytes.
KelBool Update(KelSecureRandomGenerator *generator, const KelUint8 *provided) {
    KelUint8 temp[seedLength];
    // Counter mode uses the counter block as given for its first block, so V is advanced
    // beforehand. The call works on a copy of V; the two key stream blocks are therefore the
    // encryptions of V + 1 and V + 2, XORed with the provided bytes.
    KelSecurityIncrementBe128_(generator->v);
    KelBool ok = KelAesEncKeySchedEncryptCtr(&generator->key, generator->v, provided, temp, sizeof(temp));
    if (ok) {
        // The new key and V are already complete in temp, so the old key can be dropped before the
        // new schedule is built. If building it fails, the generator holds a mixed state, and
        // callers must wipe it when this returns false.
        KelAesEncKeySchedDestruct(&generator->key);
        ok = KelAesEncKeySchedConstruct(&generator->key, temp, keyLength) != nullptr;
        memcpy(generator->v, temp + keyLength, blockLength);
    }
    KelSecurityWipe_(temp, sizeof(temp));
    return ok;
}

// The entropy input of an instantiation or reseed; 0 on failure.
KelSizeT GetEntropyInput(KelSecureRandomGenerator *generator, KelUint8 *entropy) {
    // Outside test mode the entropy comes from KelEntropyGenerate, which already returns 0 on
    // failure.
    if (!generator->testMode) {
        return KelEntropyGenerate(entropy, kelSecureRandomEntropyLength);
    }
    const KelUint8 *testEntropy = generator->testModeEntropy;
    const KelSizeT length = generator->testModeEntropyLength;
    // Test entropy is used once. Clearing the pointer here, even when the value is refused below,
    // makes a further draw fail unless KelSecureRandomGeneratorSetNextTestModeEntropy has supplied
    // new bytes.
    generator->testModeEntropy = nullptr;
    generator->testModeEntropyLength = 0;
    if (!testEntropy || length == 0 || length > kelSecureRandomEntropyLength) {
        return 0;
    }
    memcpy(entropy, testEntropy, length);
    return length;
}

// Writes the current counter value as eight big-endian bytes and advances the counter. Fails when
// KelSecureRandomInitialize has not created the mutex.
KelBool TakeInstantiationNonce(KelUint8 *nonce) {
    if (!instantiationNonceMutexCreated) {
        return false;
    }
    // Reading and advancing happen under one lock; otherwise two threads could take the same
    // value.
    pthread_mutex_lock(&instantiationNonceMutex);
    // The highest value is never handed out: advancing past it would wrap the counter to 0 and
    // repeat nonces already used.
    const KelBool ok = instantiationNonce != ~KelUint64{0};
    if (ok) {
        KelSecurityStoreBe64_(nonce, instantiationNonce);
        ++instantiationNonce;
    }
    pthread_mutex_unlock(&instantiationNonceMutex);
    return ok;
}

// Seeds a generator that the caller has already cleared and whose testMode is set. Each step runs
// only while ok holds, so success and failure both pass through the wiping of the local buffers.
// On failure the generator is wiped as well.
KelBool CtrDrbgInstantiateFunction(KelSecureRandomGenerator *generator, const KelUint8 *personalization,
                                   KelSizeT personalizationLength, const KelUint8 *nonce, KelSizeT nonceLength) {
    KelUint8 entropy[kelSecureRandomEntropyLength];
    KelUint8 ownNonce[kelSecureRandomNonceLength];
    KelUint8 seed[seedLength];
    static constexpr KelUint8 zeroKey[keyLength] = {};
    KelSizeT entropyLength = 0;
    // A null personalisation is accepted just with length 0.
    KelBool ok = personalizationLength <= kelSecureRandomMaxPersonalization &&
                 (personalization || personalizationLength == 0);
    if (ok) {
        entropyLength = GetEntropyInput(generator, entropy);
        ok = entropyLength > 0;
    }
    if (ok) {
        // The two modes are strict about the nonce: test mode requires the caller's, so that
        // results can be repeated, and normal mode refuses one and takes its own. Since entropy is
        // drawn first, a failed draw does not use up a nonce.
        if (generator->testMode) {
            ok = nonce && nonceLength <= kelSecureRandomNonceLength;
        } else {
            ok = !nonce && nonceLength == 0 && TakeInstantiationNonce(ownNonce);
            nonce = ownNonce;
            nonceLength = sizeof(ownNonce);
        }
    }
    ok = ok && DeriveSeed(entropy, entropyLength, nonce, nonceLength, personalization, personalizationLength, seed);
    if (ok) {
        // With V cleared, Update encrypts the counter blocks 1 and 2; their XOR with the seed
        // becomes the first working Key and V.
        memset(generator->v, 0, sizeof(generator->v));
        ok = KelAesEncKeySchedConstruct(&generator->key, zeroKey, sizeof(zeroKey)) && Update(generator, seed);
    }
    KelSecurityWipe_(entropy, sizeof(entropy));
    KelSecurityWipe_(ownNonce, sizeof(ownNonce));
    KelSecurityWipe_(seed, sizeof(seed));
    if (!ok) {
        ZeroGenerator(generator);
        return false;
    }
    // 1 means that no request has been served since seeding, which the priming call checks.
    // instantiated is set last, once Key and V are complete.
    generator->reseedCounter = 1;
    generator->instantiated = true;
    return true;
}

// Mixes fresh entropy and the optional additional input into a working generator. Unlike
// instantiation it does not reset Key and V: Update runs on the current ones, so the old state
// still contributes to the new.
KelBool CtrDrbgReseedFunction(KelSecureRandomGenerator *generator, const KelUint8 *additionalInput,
                              KelSizeT additionalLength) {
    // A refusal here leaves the generator as it was and still usable, whereas a failure further
    // down wipes it.
    if (!generator->instantiated || additionalLength > kelSecureRandomMaxAdditionalInput ||
        (!additionalInput && additionalLength > 0)) {
        return false;
    }
    KelUint8 entropy[kelSecureRandomEntropyLength];
    KelUint8 seed[seedLength];
    const KelSizeT entropyLength = GetEntropyInput(generator, entropy);
    const KelBool ok = entropyLength > 0 &&
                       DeriveSeed(entropy, entropyLength, additionalInput, additionalLength, nullptr, 0, seed) &&
                       Update(generator, seed);
    KelSecurityWipe_(entropy, sizeof(entropy));
    KelSecurityWipe_(seed, sizeof(seed));
    if (!ok) {
        // Continuing on the old state would hide that the required fresh entropy was missing, so
        // the generator has to be constructed again.
        ZeroGenerator(generator);
        return false;
    }
    generator->reseedCounter = 1;
    return true;
}

// Serves one request, or with priming set computes a single block that goes just into
// previousBlock and leaves output untouched. A request of length 0 produces no block but still
// replaces Key and V and counts. On failure a normal request's output is wiped, while wiping the
// generator is left to the caller.
GenerateResult CtrDrbgGenerateAlgorithm(KelSecureRandomGenerator *generator, KelUint8 *output, KelSizeT length,
                                        const KelUint8 *additionalInput, KelSizeT additionalLength,
                                        KelBool priming) {
    // The counter starts at 1 and is compared with >, so a seed serves exactly
    // kelSecureRandomReseedInterval requests, a priming call included.
    if (generator->reseedCounter > kelSecureRandomReseedInterval) {
        return GenerateResult::reseedRequired;
    }
    // Priming has to be the first request after seeding, so that its block directly precedes the
    // first one delivered.
    if (priming && (length != blockLength || generator->reseedCounter != 1)) {
        return GenerateResult::failed;
    }
    // Stays zero when there is no additional input; the closing Update then refreshes Key and V
    // without extra material.
    KelUint8 a[seedLength] = {};
    KelUint8 block[blockLength];
    KelBool ok = true;
    if (additionalInput && additionalLength > 0) {
        // Additional input is condensed to 32 bytes and used twice: here, before the first block,
        // and again in the closing Update.
        ok = BlockCipherDf(additionalInput, additionalLength, a) && Update(generator, a);
    }
    // One block per round, the last one cut to size. A request of 20 bytes takes 16 from the first
    // block and n = 20 - 16 = 4 from the second.
    for (KelSizeT offset = 0; ok && offset < length; offset += blockLength) {
        // V is advanced before use, so the value that Update left behind is not itself encrypted
        // for output.
        KelSecurityIncrementBe128_(generator->v);
        ok = KelAesEncKeySchedEncrypt(&generator->key, generator->v, block);
        if (!ok) {
            break;
        }
        if (!priming) {
            // Continuous test: two equal consecutive blocks mean a broken generator.
            if (memcmp(block, generator->previousBlock, blockLength) == 0) {
                ok = false;
                break;
            }
            const KelSizeT n = length - offset < blockLength ? length - offset : blockLength;
            memcpy(output + offset, block, n);
        }
        // The whole block is kept even when just part of it was delivered, since the comparison
        // needs all 16 bytes.
        memcpy(generator->previousBlock, block, blockLength);
    }
    // Replaces Key and V after the output is made, so that someone who later learns the state
    // cannot recompute this request's bytes.
    ok = ok && Update(generator, a);
    KelSecurityWipe_(a, sizeof(a));
    KelSecurityWipe_(block, sizeof(block));
    if (!ok) {
        // In a priming call output was not written, so there is nothing to wipe.
        if (!priming) {
            KelSecurityWipe_(output, length);
        }
        return GenerateResult::failed;
    }
    ++generator->reseedCounter;
    return GenerateResult::ok;
}

// CTR_DRBG (AES-128, derivation function) known answers. The inputs are
// random; the returned bits were produced by an independent CTR_DRBG
// implementation from the same inputs. Each group has one vector.
// Group 0: prediction resistance 0, personalisation 0 bits, additional input 0 bits.
constexpr KelUint8 group0EntropyInput[32] = {
    0x25, 0x06, 0x3a, 0x63, 0x7c, 0x6f, 0xa6, 0x0b, 0xef, 0xb5, 0x11, 0x27,
    0xfd, 0x5f, 0x42, 0xaf, 0x66, 0xbb, 0xf2, 0xcc, 0x48, 0xef, 0x80, 0x46,
    0xe1, 0xa4, 0x3c, 0x0a, 0x85, 0xc5, 0xe1, 0x56};
constexpr KelUint8 group0Nonce[8] = {
    0x24, 0xee, 0x00, 0x0e, 0x26, 0x72, 0xe3, 0xea};
// Expected result of the second of two generate calls; the self-test overwrites the first call's
// output without comparing it.
constexpr KelUint8 group0ReturnedBits[32] = {
    0xed, 0xbc, 0x9c, 0x29, 0x62, 0xcf, 0xf0, 0x7c, 0x06, 0x26, 0x70, 0x11,
    0xfa, 0x9b, 0x7a, 0x89, 0x91, 0xa3, 0x16, 0xd1, 0x4b, 0x7d, 0x4d, 0x54,
    0xad, 0xf8, 0x94, 0xc5, 0x54, 0x1b, 0x2f, 0x66};
// Group 1: prediction resistance 0, personalisation 0 bits, additional input 256 bits.
constexpr KelUint8 group1EntropyInput[32] = {
    0x06, 0x62, 0x37, 0x8c, 0x85, 0x40, 0x95, 0x4f, 0xc6, 0xaa, 0xd0, 0xcf,
    0xf2, 0xcd, 0xd5, 0xab, 0xbf, 0x1a, 0xbb, 0x17, 0x8f, 0x10, 0x64, 0xe0,
    0x49, 0xa1, 0x56, 0xc2, 0x46, 0x26, 0xf0, 0x9b};
constexpr KelUint8 group1Nonce[8] = {
    0x4f, 0x07, 0x68, 0xf2, 0x3c, 0xb2, 0x91, 0xd2};
// Passed to the first generate call. Without prediction resistance, as here, it enters through
// CtrDrbgGenerateAlgorithm; in groups 5 and 7 it enters through the reseed instead.
constexpr KelUint8 group1AdditionalInput1[32] = {
    0x68, 0xeb, 0x5e, 0xd2, 0x66, 0x48, 0xf1, 0xbe, 0x20, 0xff, 0xea, 0xc9,
    0x3c, 0xd5, 0x9f, 0xcd, 0xc9, 0x98, 0x15, 0x51, 0x34, 0x62, 0xc4, 0x40,
    0x9f, 0x08, 0x9a, 0xbd, 0xab, 0xd1, 0x28, 0x18};
constexpr KelUint8 group1AdditionalInput2[32] = {
    0x3e, 0xf1, 0xb4, 0x9f, 0x06, 0x7c, 0x00, 0x10, 0x0a, 0x7c, 0x40, 0x98,
    0x8f, 0x21, 0xfc, 0x56, 0x6e, 0xba, 0x53, 0x57, 0xd1, 0xf7, 0x1c, 0xda,
    0x67, 0xe7, 0x7f, 0x57, 0xb4, 0xe9, 0xe6, 0xc5};
constexpr KelUint8 group1ReturnedBits[32] = {
    0x30, 0xf8, 0xd3, 0x4f, 0x4c, 0x38, 0x43, 0xc8, 0x65, 0xca, 0x4c, 0xc2,
    0xe1, 0x26, 0x7c, 0xda, 0x99, 0x88, 0x7e, 0x25, 0xb2, 0x60, 0xa7, 0xb2,
    0xf6, 0xc6, 0x6e, 0x14, 0x6d, 0x67, 0xdd, 0x9c};
// Group 2: prediction resistance 0, personalisation 256 bits, additional input 0 bits.
constexpr KelUint8 group2EntropyInput[32] = {
    0x70, 0x3a, 0xbf, 0x99, 0x00, 0x0b, 0x7d, 0x45, 0x34, 0x4d, 0xa3, 0x9d,
    0x65, 0xdc, 0xfc, 0xcd, 0xe9, 0x7a, 0xa7, 0xab, 0xca, 0x68, 0x3c, 0x44,
    0x72, 0x66, 0x8d, 0xc3, 0x53, 0xb9, 0x46, 0xfa};
constexpr KelUint8 group2Nonce[8] = {
    0xa1, 0x7d, 0x95, 0xb1, 0x42, 0x4e, 0xe1, 0xd8};
constexpr KelUint8 group2Personalization[32] = {
    0x4f, 0x26, 0xda, 0x01, 0x94, 0x16, 0x7e, 0x82, 0x35, 0x64, 0xff, 0x9c,
    0xad, 0x6b, 0x6d, 0x71, 0xfa, 0xe3, 0x89, 0xd3, 0xa7, 0x5a, 0x6e, 0x1c,
    0xa6, 0x64, 0x8c, 0x55, 0x0a, 0x18, 0x4c, 0xdb};
constexpr KelUint8 group2ReturnedBits[32] = {
    0x3f, 0x94, 0x5d, 0xb6, 0xf0, 0x19, 0xaf, 0x6b, 0xbd, 0xcd, 0xbc, 0x9f,
    0xfd, 0x03, 0x0f, 0xa6, 0xd8, 0xc5, 0xc8, 0xa7, 0x3f, 0xbb, 0x85, 0x23,
    0xf2, 0x51, 0x11, 0x22, 0xc5, 0xde, 0x23, 0x5c};
// Group 3: prediction resistance 0, personalisation 256 bits, additional input 256 bits.
constexpr KelUint8 group3EntropyInput[32] = {
    0x09, 0xbc, 0x13, 0x2d, 0xfb, 0x58, 0x1f, 0xc9, 0x83, 0x7e, 0x8c, 0x26,
    0xbb, 0xf8, 0x81, 0x0e, 0xdd, 0xfc, 0xf7, 0x01, 0xb2, 0xe4, 0xd7, 0x57,
    0x52, 0xc4, 0xf3, 0x6c, 0xee, 0xb2, 0x77, 0xe5};
constexpr KelUint8 group3Nonce[8] = {
    0x14, 0xe7, 0x57, 0x61, 0x9d, 0x13, 0xd6, 0x7f};
constexpr KelUint8 group3Personalization[32] = {
    0x36, 0x05, 0x30, 0x9a, 0x67, 0xec, 0xc2, 0x43, 0x40, 0x3d, 0x7c, 0x4b,
    0xf3, 0xbe, 0x57, 0x31, 0xd7, 0x02, 0xf2, 0x03, 0x50, 0x25, 0x8d, 0x8c,
    0xc4, 0x15, 0x95, 0xb7, 0x8d, 0xd1, 0xd6, 0xa9};
constexpr KelUint8 group3AdditionalInput1[32] = {
    0x9e, 0x19, 0xda, 0x85, 0xe7, 0xe0, 0x11, 0xe2, 0xce, 0xee, 0x39, 0x1d,
    0x19, 0x53, 0x23, 0x29, 0x0f, 0xe9, 0xd5, 0x18, 0x0f, 0xc6, 0xae, 0x89,
    0xcc, 0x21, 0xe9, 0xc5, 0x50, 0x40, 0x5a, 0x4a};
constexpr KelUint8 group3AdditionalInput2[32] = {
    0x69, 0x68, 0x1c, 0x4d, 0xb0, 0x69, 0x98, 0x87, 0x17, 0xfd, 0xf2, 0x3e,
    0xd6, 0x9d, 0xa1, 0x26, 0xf9, 0xae, 0xb5, 0xb4, 0xa5, 0xcf, 0x90, 0x48,
    0xdb, 0x33, 0x61, 0x5a, 0x98, 0x27, 0x4e, 0xff};
constexpr KelUint8 group3ReturnedBits[32] = {
    0x8a, 0x32, 0x2b, 0xd6, 0xda, 0x47, 0x41, 0x36, 0xa8, 0x79, 0x39, 0x71,
    0x69, 0x33, 0x91, 0x38, 0xbf, 0xb0, 0x03, 0xd7, 0x21, 0x2f, 0x48, 0x4c,
    0x2b, 0x93, 0xa6, 0x08, 0x43, 0x0d, 0x4d, 0x64};
// Group 4: prediction resistance 1, personalisation 0 bits, additional input 0 bits.
constexpr KelUint8 group4EntropyInput[32] = {
    0x62, 0x7b, 0x9e, 0xa3, 0x18, 0xfc, 0xb5, 0x48, 0xef, 0xd4, 0xe4, 0x20,
    0xf7, 0xc2, 0xdc, 0x98, 0xba, 0xbe, 0xca, 0xac, 0x6b, 0x1b, 0x27, 0xed,
    0x60, 0x58, 0x08, 0xa7, 0x3d, 0x5b, 0x14, 0x36};
constexpr KelUint8 group4Nonce[8] = {
    0x64, 0xdb, 0xa3, 0xb2, 0x6b, 0xf5, 0x03, 0x70};
// Entropy for the reseed that prediction resistance forces before the first generate call; the Pr2
// array serves the second call in the same way.
constexpr KelUint8 group4EntropyInputPr1[32] = {
    0x63, 0x4c, 0x38, 0x86, 0x69, 0x58, 0x11, 0x21, 0x6c, 0xf7, 0xbd, 0x4c,
    0x2f, 0x92, 0x51, 0x79, 0x09, 0x01, 0xb0, 0xcd, 0x61, 0x51, 0xc3, 0x42,
    0x1a, 0x7f, 0xbc, 0x88, 0x39, 0xa8, 0x40, 0x81};
constexpr KelUint8 group4EntropyInputPr2[32] = {
    0x9b, 0xd8, 0x0f, 0xb1, 0xb1, 0xa2, 0xca, 0x1b, 0x9d, 0x65, 0x45, 0x88,
    0xd1, 0x43, 0x27, 0xa9, 0x4c, 0xc9, 0x2a, 0x5f, 0xaa, 0x03, 0x50, 0xab,
    0x30, 0x7a, 0x30, 0x87, 0x01, 0x2f, 0xc6, 0x97};
constexpr KelUint8 group4ReturnedBits[32] = {
    0x56, 0xa9, 0x77, 0xb3, 0xf2, 0xdf, 0xd3, 0x22, 0x93, 0x03, 0xd3, 0x43,
    0x07, 0xcb, 0xa9, 0x93, 0x18, 0xcc, 0xe1, 0x7f, 0x35, 0x76, 0x67, 0x5e,
    0xda, 0x47, 0x3c, 0xdd, 0x58, 0x1d, 0xea, 0xfb};
// Group 5: prediction resistance 1, personalisation 0 bits, additional input 256 bits.
constexpr KelUint8 group5EntropyInput[32] = {
    0x59, 0xb1, 0x13, 0xaf, 0xc1, 0xf7, 0x7d, 0xf1, 0x35, 0x4b, 0x58, 0x57,
    0xa3, 0x95, 0xbb, 0x93, 0xaa, 0xe7, 0x22, 0x60, 0x35, 0xb3, 0xc2, 0xd9,
    0xa1, 0x4e, 0x3e, 0x8c, 0xa0, 0x73, 0x6a, 0x3a};
constexpr KelUint8 group5Nonce[8] = {
    0x59, 0x35, 0x99, 0xdc, 0x65, 0xd7, 0x1f, 0xa0};
constexpr KelUint8 group5AdditionalInput1[32] = {
    0xc2, 0x16, 0x8a, 0x4a, 0x9f, 0x95, 0x4d, 0x6d, 0xe9, 0x21, 0xd9, 0x94,
    0x42, 0xcb, 0x0b, 0xe3, 0x04, 0xf0, 0x2c, 0x85, 0x8c, 0xf9, 0x6b, 0xf5,
    0xeb, 0xfd, 0x00, 0x09, 0xbd, 0xef, 0x57, 0x21};
constexpr KelUint8 group5AdditionalInput2[32] = {
    0x54, 0xb2, 0x87, 0xc1, 0x68, 0x16, 0x5a, 0xd8, 0x68, 0x99, 0x8d, 0x62,
    0x10, 0xbe, 0x0e, 0x01, 0x82, 0xaa, 0x94, 0xdc, 0xe8, 0x0d, 0x2f, 0xed,
    0x87, 0xc8, 0x9d, 0x04, 0x60, 0xfe, 0xfa, 0x61};
constexpr KelUint8 group5EntropyInputPr1[32] = {
    0xc8, 0x55, 0x76, 0x4f, 0x47, 0xc8, 0x5a, 0x23, 0x55, 0x8c, 0xa7, 0xf5,
    0xe7, 0xca, 0x58, 0xd2, 0xd5, 0x29, 0x76, 0x65, 0xe9, 0x87, 0x01, 0x8d,
    0x6b, 0xda, 0x4b, 0x81, 0xc7, 0x6b, 0xdc, 0xdb};
constexpr KelUint8 group5EntropyInputPr2[32] = {
    0xd7, 0x1d, 0x94, 0x3f, 0x13, 0xcc, 0x1d, 0x1d, 0xec, 0xef, 0xd2, 0x15,
    0x25, 0x58, 0xba, 0x0c, 0xc8, 0x6a, 0xc6, 0x6b, 0x6a, 0x53, 0xa5, 0xf8,
    0x47, 0xa8, 0x39, 0x4e, 0x19, 0x3b, 0xb0, 0xac};
constexpr KelUint8 group5ReturnedBits[32] = {
    0x1f, 0x30, 0xdd, 0x3d, 0x9a, 0x95, 0x44, 0x24, 0xe5, 0xb1, 0xf1, 0x62,
    0x28, 0xbf, 0xb2, 0x1a, 0x02, 0x1f, 0xaa, 0x53, 0xb4, 0xd1, 0x15, 0xf7,
    0x52, 0x41, 0x30, 0x79, 0x83, 0x1a, 0x79, 0x13};
// Group 6: prediction resistance 1, personalisation 256 bits, additional input 0 bits.
constexpr KelUint8 group6EntropyInput[32] = {
    0x44, 0x8a, 0x69, 0x35, 0xa8, 0xf0, 0xc7, 0x9d, 0x12, 0x43, 0xf8, 0x61,
    0x9f, 0xe6, 0x52, 0xb4, 0x1a, 0x98, 0xf9, 0x0a, 0x54, 0x95, 0x7b, 0xaf,
    0x15, 0x0d, 0xa1, 0xef, 0xa6, 0x54, 0x8a, 0xe4};
constexpr KelUint8 group6Nonce[8] = {
    0xaa, 0xcb, 0x4e, 0x7d, 0x3f, 0xad, 0x49, 0xbf};
constexpr KelUint8 group6Personalization[32] = {
    0xb5, 0xfc, 0xa8, 0x0b, 0x7f, 0xf1, 0x4a, 0xb8, 0x2e, 0xbd, 0x7d, 0xd3,
    0xd6, 0xd7, 0x6e, 0x40, 0x97, 0x2e, 0xa0, 0xf7, 0x04, 0x28, 0xf3, 0xdb,
    0x31, 0x0f, 0x62, 0x7d, 0xb7, 0x44, 0xd3, 0xde};
constexpr KelUint8 group6EntropyInputPr1[32] = {
    0xf2, 0xfc, 0x73, 0x32, 0x3f, 0xa9, 0x7d, 0xc2, 0xf8, 0x76, 0xcd, 0x9d,
    0x78, 0xf8, 0x7a, 0x2b, 0xde, 0x87, 0x7a, 0x6c, 0x19, 0xd4, 0x64, 0x73,
    0x5f, 0xc4, 0x81, 0xc2, 0x7c, 0xa2, 0x40, 0xcb};
constexpr KelUint8 group6EntropyInputPr2[32] = {
    0x86, 0xe8, 0x0e, 0x08, 0x90, 0xd5, 0xaf, 0x42, 0xa8, 0x58, 0x06, 0x66,
    0xe2, 0xc1, 0xce, 0x08, 0x2b, 0x81, 0xc3, 0xea, 0xe5, 0x53, 0xdf, 0x54,
    0x3e, 0xc3, 0x82, 0x72, 0xa0, 0x28, 0xf1, 0x84};
constexpr KelUint8 group6ReturnedBits[32] = {
    0xcd, 0x91, 0x51, 0x75, 0x44, 0x45, 0xe8, 0x8a, 0x71, 0x20, 0x1d, 0x2e,
    0xc9, 0x9a, 0x2a, 0xd5, 0x85, 0x77, 0x74, 0xa8, 0x35, 0x28, 0xdf, 0x47,
    0xe7, 0x36, 0x48, 0x4e, 0x39, 0xb7, 0x03, 0xcb};
// Group 7: prediction resistance 1, personalisation 256 bits, additional input 256 bits.
constexpr KelUint8 group7EntropyInput[32] = {
    0x83, 0x57, 0x5e, 0xbe, 0x58, 0x7b, 0x90, 0x16, 0x37, 0xc8, 0x82, 0xf7,
    0xb8, 0xbd, 0x44, 0x1d, 0x6c, 0x7e, 0xfc, 0x99, 0x88, 0x31, 0xfd, 0x49,
    0xaf, 0xd6, 0x8a, 0x25, 0xc0, 0x91, 0xed, 0x89};
constexpr KelUint8 group7Nonce[8] = {
    0x12, 0xab, 0x7f, 0xb3, 0xd6, 0x97, 0xba, 0x73};
constexpr KelUint8 group7Personalization[32] = {
    0xa8, 0x00, 0x4b, 0xb2, 0xf6, 0x46, 0x1f, 0xd8, 0x37, 0x41, 0x4d, 0x0e,
    0xdb, 0x8f, 0x3b, 0x88, 0x29, 0x72, 0xe7, 0x63, 0x83, 0x8e, 0x34, 0xbc,
    0x5b, 0x96, 0xc0, 0xf2, 0xf6, 0xb4, 0xf7, 0x20};
constexpr KelUint8 group7AdditionalInput1[32] = {
    0xfa, 0x1c, 0x23, 0xff, 0x7e, 0xe6, 0x9e, 0x7c, 0x16, 0xcd, 0x6c, 0x4f,
    0x6e, 0x99, 0x95, 0x4f, 0x55, 0x04, 0x4d, 0x4e, 0x53, 0xd0, 0x94, 0x43,
    0xd0, 0x62, 0x24, 0x7b, 0xda, 0xb3, 0xae, 0x7c};
constexpr KelUint8 group7AdditionalInput2[32] = {
    0x9e, 0x22, 0x0d, 0x76, 0x0f, 0x38, 0x81, 0x4d, 0x8b, 0xf6, 0xa8, 0x9b,
    0xb9, 0x23, 0x10, 0x0f, 0x41, 0x22, 0x01, 0x30, 0x62, 0xe0, 0x7d, 0x30,
    0x6c, 0x89, 0x46, 0xf3, 0x0e, 0x2e, 0xfe, 0x2c};
constexpr KelUint8 group7EntropyInputPr1[32] = {
    0x65, 0x69, 0xec, 0xdc, 0x25, 0x72, 0x97, 0x11, 0x73, 0x91, 0xff, 0x20,
    0xf8, 0x13, 0xd5, 0x75, 0x86, 0x9a, 0x1d, 0x25, 0x8e, 0x8e, 0xe4, 0x5b,
    0x23, 0x9a, 0xe8, 0x05, 0xa6, 0x63, 0x5f, 0x6e};
constexpr KelUint8 group7EntropyInputPr2[32] = {
    0x2f, 0x8f, 0x64, 0x2c, 0x0d, 0x43, 0x9c, 0x53, 0x74, 0x9b, 0xe8, 0x22,
    0x7e, 0x0c, 0x3a, 0x31, 0xca, 0xa0, 0x3f, 0x28, 0x10, 0xb9, 0x2e, 0x1f,
    0x9e, 0x6f, 0x21, 0x3c, 0xb6, 0x6e, 0xb0, 0x46};
constexpr KelUint8 group7ReturnedBits[32] = {
    0xf8, 0xf1, 0xba, 0x50, 0xb8, 0x2d, 0x06, 0xed, 0xc9, 0x17, 0xd7, 0x9e,
    0xce, 0xb7, 0x0c, 0x3d, 0x3d, 0xd8, 0x84, 0x55, 0x32, 0x42, 0x58, 0x50,
    0x49, 0xdd, 0xeb, 0xb3, 0xe9, 0x80, 0xb2, 0x7b};

// Entries are positional: entropy, nonce, personalisation, then additional input and reseed
// entropy for each of the two calls, then the expected bits. Null marks an input the group does
// not use, and the matching length in testCases must then be 0, or the call is refused.
constexpr KelSecureRandomTestVector_ groupVectors[8][1] = {
    {{group0EntropyInput, group0Nonce, nullptr, nullptr,
      nullptr, nullptr, nullptr, group0ReturnedBits}},
    {{group1EntropyInput, group1Nonce, nullptr, group1AdditionalInput1,
      nullptr, group1AdditionalInput2, nullptr, group1ReturnedBits}},
    {{group2EntropyInput, group2Nonce, group2Personalization, nullptr,
      nullptr, nullptr, nullptr, group2ReturnedBits}},
    {{group3EntropyInput, group3Nonce, group3Personalization, group3AdditionalInput1,
      nullptr, group3AdditionalInput2, nullptr, group3ReturnedBits}},
    {{group4EntropyInput, group4Nonce, nullptr, nullptr,
      group4EntropyInputPr1, nullptr, group4EntropyInputPr2, group4ReturnedBits}},
    {{group5EntropyInput, group5Nonce, nullptr, group5AdditionalInput1,
      group5EntropyInputPr1, group5AdditionalInput2, group5EntropyInputPr2, group5ReturnedBits}},
    {{group6EntropyInput, group6Nonce, group6Personalization, nullptr,
      group6EntropyInputPr1, nullptr, group6EntropyInputPr2, group6ReturnedBits}},
    {{group7EntropyInput, group7Nonce, group7Personalization, group7AdditionalInput1,
      group7EntropyInputPr1, group7AdditionalInput2, group7EntropyInputPr2, group7ReturnedBits}},
};

// {prediction resistance, entropy input, nonce, personalisation, additional input,
//  returned bits (lengths in bits), number of vectors, vectors}
constexpr KelSecureRandomTestGroup_ testCases[8] = {
    {0, 256, 64, 0, 0, 256, 1, groupVectors[0]},
    {0, 256, 64, 0, 256, 256, 1, groupVectors[1]},
    {0, 256, 64, 256, 0, 256, 1, groupVectors[2]},
    {0, 256, 64, 256, 256, 256, 1, groupVectors[3]},
    {1, 256, 64, 0, 0, 256, 1, groupVectors[4]},
    {1, 256, 64, 0, 256, 256, 1, groupVectors[5]},
    {1, 256, 64, 256, 0, 256, 1, groupVectors[6]},
    {1, 256, 64, 256, 256, 256, 1, groupVectors[7]},
};

}  // namespace

// Sets up a generator for real use, with system entropy and a nonce of its own. Returns null, with
// the generator wiped, when the arguments are refused or seeding or priming fails.
KelSecureRandomGenerator *KelSecureRandomGeneratorConstruct(KelSecureRandomGenerator *generator,
                                                            const KelUint8 *personalization, KelSizeT length) {
    memset(generator, 0, sizeof(*generator));
    generator->testMode = false;
    if (!CtrDrbgInstantiateFunction(generator, personalization, length, nullptr, 0)) {
        return nullptr;
    }
    KelUint8 scratch[blockLength];
    // Fills previousBlock with a real block, so the first delivered block already has a
    // predecessor to be compared with. This counts as a request and leaves reseedCounter at 2.
    const GenerateResult result = CtrDrbgGenerateAlgorithm(generator, scratch, sizeof(scratch), nullptr, 0, true);
    KelSecurityWipe_(scratch, sizeof(scratch));
    if (result != GenerateResult::ok) {
        ZeroGenerator(generator);
        return nullptr;
    }
    return generator;
}

// Sets up a repeatable generator from the caller's entropy and nonce. There is no priming call,
// because it would advance Key and V and the output would no longer match the known answers.
KelSecureRandomGenerator *KelSecureRandomGeneratorConstructTestMode(KelSecureRandomGenerator *generator,
                                                                    const KelUint8 *personalization, KelSizeT length,
                                                                    const KelUint8 *nonce, KelSizeT nonceLength,
                                                                    const KelUint8 *entropy, KelSizeT entropyLength) {
    memset(generator, 0, sizeof(*generator));
    generator->testMode = true;
    // Checked before the length is narrowed to 32 bits; otherwise a length of 2^32 + 32 would be
    // stored as 32 and accepted.
    if (entropyLength > kelSecureRandomEntropyLength) {
        ZeroGenerator(generator);
        return nullptr;
    }
    generator->testModeEntropy = entropy;
    generator->testModeEntropyLength = static_cast<KelUint32>(entropyLength);
    if (!CtrDrbgInstantiateFunction(generator, personalization, length, nonce, nonceLength)) {
        return nullptr;
    }
    // Without priming, the first block is compared with zeros, so the continuous test still runs
    // but would fail just for an all-zero block.
    memset(generator->previousBlock, 0, sizeof(generator->previousBlock));
    return generator;
}

void KelSecureRandomGeneratorDestruct(KelSecureRandomGenerator *generator) { ZeroGenerator(generator); }

// Even without prediction resistance the generator reseeds by itself once the reseed interval is
// used up, so this call can fail for lack of entropy.
KelBool KelSecureRandomGeneratorGenerate(KelSecureRandomGenerator *generator, KelUint8 *output, KelSizeT length) {
    return KelSecureRandomGeneratorGenerateEx(generator, output, length, false, nullptr, 0);
}

// Runs the request directly, or after a reseed when prediction resistance is asked for or the
// interval is used up. A single call is limited to kelSecureRandomMaxRequest bytes, so callers
// must split larger amounts.
KelBool KelSecureRandomGeneratorGenerateEx(KelSecureRandomGenerator *generator, KelUint8 *output, KelSizeT length,
                                           KelBool predictionResistance, const KelUint8 *additionalInput,
                                           KelSizeT additionalLength) {
    // These refusals touch neither output nor the generator, so the caller must check the result
    // before using the buffer.
    if (!generator->instantiated || length > kelSecureRandomMaxRequest ||
        additionalLength > kelSecureRandomMaxAdditionalInput || (!additionalInput && additionalLength > 0)) {
        return false;
    }
    // Starting from this value sends a prediction-resistant request straight into the reseed
    // branch, shared with the case where the algorithm asks for a reseed.
    GenerateResult result = GenerateResult::reseedRequired;
    if (!predictionResistance) {
        result = CtrDrbgGenerateAlgorithm(generator, output, length, additionalInput, additionalLength, false);
    }
    if (result == GenerateResult::reseedRequired) {
        // The additional input goes into the reseed; the request then runs without it.
        if (!CtrDrbgReseedFunction(generator, additionalInput, additionalLength)) {
            // The arguments were already checked above with the same conditions, so a failure here
            // comes from the reseed itself, which has wiped the generator. Nothing has been
            // written to output yet.
            return false;
        }
        // The reseed has put the counter back to 1, so this call does not ask for another one.
        // Passing the additional input again would mix it in twice and change the result.
        result = CtrDrbgGenerateAlgorithm(generator, output, length, nullptr, 0, false);
    }
    if (result != GenerateResult::ok) {
        ZeroGenerator(generator);
        return false;
    }
    return true;
}

// In test mode new entropy must be set before each call; without it the draw fails and the
// generator is wiped.
KelBool KelSecureRandomGeneratorReseed(KelSecureRandomGenerator *generator, const KelUint8 *additionalInput,
                                       KelSizeT length) {
    return CtrDrbgReseedFunction(generator, additionalInput, length);
}

KelBool KelSecureRandomGeneratorSetNextTestModeEntropy(KelSecureRandomGenerator *generator, const KelUint8 *entropy,
                                                       KelSizeT length) {
    if (!generator->testMode || length > kelSecureRandomEntropyLength || (!entropy && length > 0)) {
        return false;
    }
    // Only the pointer is kept, so the caller's bytes must stay valid until the next reseed reads
    // them. Null with length 0 is accepted and withdraws pending entropy, which makes that reseed
    // fail.
    generator->testModeEntropy = entropy;
    generator->testModeEntropyLength = static_cast<KelUint32>(length);
    return true;
}

// There is no separate error flag: a wiped generator is the sign of an error. The result is
// therefore also true after a normal destruct, while refused arguments do not cause it.
KelBool KelSecureRandomGeneratorHadCatastrophicError(const KelSecureRandomGenerator *generator) {
    return !generator->instantiated;
}

// Runs the known answers through the public functions: construct, two generate calls, comparison,
// destruct. Test mode takes its nonces from the vectors, so no instantiation nonce is used up.
// Stops at the first failing vector.
KelBool KelSecureRandomDoSelfTests(void) {
    for (const KelSecureRandomTestGroup_ &group : testCases) {
        // The group lengths are in bits; 256 becomes 32 bytes.
        const KelSizeT returned = group.returnedBitsLength / 8;
        for (KelUint32 i = 0; i < group.vectorCount; ++i) {
            const KelSecureRandomTestVector_ &vector = group.vectors[i];
            const KelSizeT additionalLength = group.additionalInputLength / 8;
            const KelSizeT entropyLength = group.entropyInputLength / 8;
            KelSecureRandomGenerator generator;
            KelUint8 output[kelSecureRandomMaxRequest];
            if (returned > sizeof(output) ||
                !KelSecureRandomGeneratorConstructTestMode(&generator, vector.personalization,
                                                           group.personalizationLength / 8, vector.nonce,
                                                           group.nonceLength / 8, vector.entropyInput, entropyLength)) {
                return false;
            }
            memset(generator.previousBlock, 0, sizeof(generator.previousBlock));
            KelBool ok = true;
            // One row per generate call: its additional input, then the entropy for its reseed.
            const KelUint8 *rounds[2][2] = {{vector.additionalInput1, vector.entropyInputPr1},
                                            {vector.additionalInput2, vector.entropyInputPr2}};
            for (const auto &round : rounds) {
                if (group.predictionResistance) {
                    // Each reseed consumes the entropy it was given, so it is supplied again
                    // before each call.
                    ok = ok && KelSecureRandomGeneratorSetNextTestModeEntropy(&generator, round[1], entropyLength);
                }
                ok = ok && KelSecureRandomGeneratorGenerateEx(&generator, output, returned,
                                                              group.predictionResistance != 0, round[0],
                                                              additionalLength);
            }
            ok = ok && memcmp(output, vector.returnedBits, returned) == 0;
            KelSecureRandomGeneratorDestruct(&generator);
            // Checks the wiping itself: after destruct no byte of the generator may be left
            // non-zero.
            ok = ok && KelSecurityIsZero_(&generator, sizeof(generator));
            KelSecurityWipe_(output, sizeof(output));
            if (!ok) {
                return false;
            }
        }
    }
    return true;
}

// A repeated call keeps the existing mutex but runs the self-test again.
KelBool KelSecureRandomInitialize(void) {
    if (!instantiationNonceMutexCreated) {
        if (pthread_mutex_init(&instantiationNonceMutex, nullptr) != 0) {
            return false;
        }
        instantiationNonceMutexCreated = true;
    }
    if (!KelSecureRandomDoSelfTests()) {
        // Removing the mutex makes TakeInstantiationNonce refuse, so after a failed self-test no
        // generator can be constructed outside test mode.
        KelSecureRandomUninitialize();
        return false;
    }
    return true;
}

// Leaves instantiationNonce as it is, so that initialising again in the same process continues the
// sequence instead of repeating nonces.
void KelSecureRandomUninitialize(void) {
    if (instantiationNonceMutexCreated) {
        // Cleared before the mutex is destroyed, so the flag does not announce a mutex that is
        // already gone.
        instantiationNonceMutexCreated = false;
        pthread_mutex_destroy(&instantiationNonceMutex);
    }
}

// Returns the value the next instantiation will take, without advancing it. It can be read while
// uninitialised too, then without a lock because there is no mutex.
KelUint64 KelSecureRandomGetInstantiationNonce_(void) {
    if (!instantiationNonceMutexCreated) {
        return instantiationNonce;
    }
    pthread_mutex_lock(&instantiationNonceMutex);
    const KelUint64 nonce = instantiationNonce;
    pthread_mutex_unlock(&instantiationNonceMutex);
    return nonce;
}

// The table has static storage: it stays valid for the whole run and the caller must not free it.
const KelSecureRandomTestGroup_ *KelSecureRandomGetTestGroups_(KelSizeT *count) {
    *count = sizeof(testCases) / sizeof(testCases[0]);
    return testCases;
}
