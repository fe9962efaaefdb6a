// A deterministic random bit generator of the CTR_DRBG kind (NIST SP 800-90A)
// on AES-128 with the block-cipher derivation function, with a continuous
// test on its output blocks and known-answer self-tests.
#ifndef KEL_SECURITY_KELSECURERANDOMGENERATOR_H
#define KEL_SECURITY_KELSECURERANDOMGENERATOR_H

#include "Kel/Security/KelAes.h"
#include "Kel/Utils/KelTypes.h"

inline constexpr KelSizeT kelSecureRandomMaxRequest = 500;
inline constexpr KelSizeT kelSecureRandomMaxPersonalization = 100;
inline constexpr KelSizeT kelSecureRandomMaxAdditionalInput = 100;
inline constexpr KelSizeT kelSecureRandomEntropyLength = 125;
inline constexpr KelSizeT kelSecureRandomNonceLength = 8;
inline constexpr KelUint32 kelSecureRandomReseedInterval = 100000;

struct KelSecureRandomGenerator {
    KelAesEncKeySched key;
    KelUint8 v[16];
    KelUint32 reseedCounter;
    KelUint8 previousBlock[16];     // last output block, for the continuous test
    const KelUint8 *testModeEntropy;  // entropy for the next (re)seed in test mode
    KelUint32 testModeEntropyLength;
    KelBool instantiated;           // false after any catastrophic failure
    KelBool testMode;
};

// Seeds from the entropy source with the process's next instantiation nonce;
// null (and the record zeroed) on failure.
KelSecureRandomGenerator *KelSecureRandomGeneratorConstruct(KelSecureRandomGenerator *generator,
                                                            const KelUint8 *personalization, KelSizeT length);
// Seeds from the given entropy (1 to 125 bytes) and nonce (at most 8 bytes);
// later reseeds take the entropy set with SetNextTestModeEntropy.
KelSecureRandomGenerator *KelSecureRandomGeneratorConstructTestMode(KelSecureRandomGenerator *generator,
                                                                    const KelUint8 *personalization, KelSizeT length,
                                                                    const KelUint8 *nonce, KelSizeT nonceLength,
                                                                    const KelUint8 *entropy, KelSizeT entropyLength);
void KelSecureRandomGeneratorDestruct(KelSecureRandomGenerator *generator);

// At most 500 bytes per call; reseeds when the reseed interval is reached.
KelBool KelSecureRandomGeneratorGenerate(KelSecureRandomGenerator *generator, KelUint8 *output, KelSizeT length);
KelBool KelSecureRandomGeneratorGenerateEx(KelSecureRandomGenerator *generator, KelUint8 *output, KelSizeT length,
                                           KelBool predictionResistance, const KelUint8 *additionalInput,
                                           KelSizeT additionalLength);
KelBool KelSecureRandomGeneratorReseed(KelSecureRandomGenerator *generator, const KelUint8 *additionalInput,
                                       KelSizeT length);
KelBool KelSecureRandomGeneratorSetNextTestModeEntropy(KelSecureRandomGenerator *generator, const KelUint8 *entropy,
                                                       KelSizeT length);
KelBool KelSecureRandomGeneratorHadCatastrophicError(const KelSecureRandomGenerator *generator);

KelBool KelSecureRandomDoSelfTests(void);
KelBool KelSecureRandomInitialize(void);
void KelSecureRandomUninitialize(void);

// The next instantiation nonce of the process (for tests).
KelUint64 KelSecureRandomGetInstantiationNonce_(void);

// The self-test vectors, lengths in bits.
struct KelSecureRandomTestVector_ {
    const KelUint8 *entropyInput;
    const KelUint8 *nonce;
    const KelUint8 *personalization;
    const KelUint8 *additionalInput1;
    const KelUint8 *entropyInputPr1;
    const KelUint8 *additionalInput2;
    const KelUint8 *entropyInputPr2;
    const KelUint8 *returnedBits;
};

struct KelSecureRandomTestGroup_ {
    KelUint32 predictionResistance;
    KelUint32 entropyInputLength;
    KelUint32 nonceLength;
    KelUint32 personalizationLength;
    KelUint32 additionalInputLength;
    KelUint32 returnedBitsLength;
    KelUint32 vectorCount;
    const KelSecureRandomTestVector_ *vectors;
};

const KelSecureRandomTestGroup_ *KelSecureRandomGetTestGroups_(KelSizeT *count);

#endif
