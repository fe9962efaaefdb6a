// AES (FIPS 197) block cipher and counter mode (NIST SP 800-38A), with portable
// and AES-NI implementations chosen at initialisation.
#ifndef KEL_SECURITY_KELAES_H
#define KEL_SECURITY_KELAES_H

#include <string.h>

#include "Kel/Utils/KelTypes.h"

inline constexpr KelSizeT kelAesBlockLength = 16;

// Round keys as a byte sequence, starting at the first 16-byte-aligned address
// of storage so that vector instructions can load them.
struct KelAesEncKeySched {
    KelUint8 *roundKeys;
    KelUint32 numRoundKeys;  // 11, 13 or 15
    KelUint8 storage[264];
};

// The round keys of the equivalent inverse cipher: the encryption round keys
// in reverse order, InvMixColumns applied to all but the first and the last.
struct KelAesDecKeySched {
    KelUint8 *roundKeys;
    KelUint32 numRoundKeys;
    KelUint8 storage[264];
};

// Null for a key length other than 16, 24 or 32 bytes, or before initialisation.
KelAesEncKeySched *KelAesEncKeySchedConstruct(KelAesEncKeySched *schedule, const KelUint8 *key, KelSizeT keyLength);
KelBool KelAesEncKeySchedEncrypt(const KelAesEncKeySched *schedule, const KelUint8 *input, KelUint8 *output);
// Counter mode from a copy of counterBlock (incremented as one 128-bit
// big-endian number per block); the same call decrypts. Input and output may
// be the same buffer.
KelBool KelAesEncKeySchedEncryptCtr(const KelAesEncKeySched *schedule, const KelUint8 *counterBlock,
                                    const KelUint8 *input, KelUint8 *output, KelSizeT length);
void KelAesEncKeySchedDestruct(KelAesEncKeySched *schedule);

KelAesDecKeySched *KelAesDecKeySchedConstruct(KelAesDecKeySched *decSchedule, const KelAesEncKeySched *encSchedule);
KelBool KelAesDecKeySchedDecrypt(const KelAesDecKeySched *decSchedule, const KelUint8 *input, KelUint8 *output);
void KelAesDecKeySchedDestruct(KelAesDecKeySched *decSchedule);

KelBool KelAesInitialize(void);
void KelAesUninitialize(void);
KelBool KelAesDoSelfTests(void);
KelBool KelAesUsingAesNi(void);
KelBool KelAesUsingArmCrypt(void);

// Implementations behind the dispatch pointers. They expect a schedule with a
// valid round-key count; the public operations check it.
using KelAesEncKeySchedConstructFn = KelAesEncKeySched *(*)(KelAesEncKeySched *schedule, const KelUint8 *key,
                                                            KelSizeT keyLength);
using KelAesEncKeySchedEncryptFn = KelBool (*)(const KelAesEncKeySched *schedule, const KelUint8 *input,
                                               KelUint8 *output);
using KelAesDecKeySchedConstructFn = KelAesDecKeySched *(*)(KelAesDecKeySched *decSchedule,
                                                            const KelAesEncKeySched *encSchedule);
using KelAesDecKeySchedDecryptFn = KelBool (*)(const KelAesDecKeySched *decSchedule, const KelUint8 *input,
                                               KelUint8 *output);
using KelAesEncKeySchedEncryptCtrFn = KelBool (*)(const KelAesEncKeySched *schedule, const KelUint8 *counterBlock,
                                                  const KelUint8 *input, KelUint8 *output, KelSizeT length);

KelAesEncKeySched *KelAesEncKeySchedConstruct_C_(KelAesEncKeySched *schedule, const KelUint8 *key, KelSizeT keyLength);
KelBool KelAesEncKeySchedEncrypt_C_(const KelAesEncKeySched *schedule, const KelUint8 *input, KelUint8 *output);
KelAesDecKeySched *KelAesDecKeySchedConstruct_C_(KelAesDecKeySched *decSchedule, const KelAesEncKeySched *encSchedule);
KelBool KelAesDecKeySchedDecrypt_C_(const KelAesDecKeySched *decSchedule, const KelUint8 *input, KelUint8 *output);
KelBool KelAesEncKeySchedEncryptCtr_C_(const KelAesEncKeySched *schedule, const KelUint8 *counterBlock,
                                       const KelUint8 *input, KelUint8 *output, KelSizeT length);

KelAesEncKeySched *KelAesEncKeySchedConstruct_AESNI_(KelAesEncKeySched *schedule, const KelUint8 *key,
                                                     KelSizeT keyLength);
KelBool KelAesEncKeySchedEncrypt_AESNI_(const KelAesEncKeySched *schedule, const KelUint8 *input, KelUint8 *output);
KelAesDecKeySched *KelAesDecKeySchedConstruct_AESNI_(KelAesDecKeySched *decSchedule,
                                                     const KelAesEncKeySched *encSchedule);
KelBool KelAesDecKeySchedDecrypt_AESNI_(const KelAesDecKeySched *decSchedule, const KelUint8 *input,
                                        KelUint8 *output);
// Needs SSSE3 besides AES-NI.
KelBool KelAesEncKeySchedEncryptCtr_AESNI_(const KelAesEncKeySched *schedule, const KelUint8 *counterBlock,
                                           const KelUint8 *input, KelUint8 *output, KelSizeT length);

// The selected implementations; all null while the kernel is not initialised.
extern KelAesEncKeySchedConstructFn kelAesEncKeySchedConstruct_Fn;
extern KelAesEncKeySchedEncryptFn kelAesEncKeySchedEncrypt_Fn;
extern KelAesDecKeySchedConstructFn kelAesDecKeySchedConstruct_Fn;
extern KelAesDecKeySchedDecryptFn kelAesDecKeySchedDecrypt_Fn;
extern KelAesEncKeySchedEncryptCtrFn kelAesEncKeySchedEncryptCtr_Fn;

// One choice of the five implementations above.
struct KelAesVariants {
    KelAesEncKeySchedConstructFn encKeySchedConstruct;
    KelAesEncKeySchedEncryptFn encKeySchedEncrypt;
    KelAesDecKeySchedConstructFn decKeySchedConstruct;
    KelAesDecKeySchedDecryptFn decKeySchedDecrypt;
    KelAesEncKeySchedEncryptCtrFn encKeySchedEncryptCtr;
};

// The implementations for a KEL_CPU_FEATURE_* word: AES-NI with the AES
// instructions (its counter mode only with SSSE3 too), else the portable ones.
// Pure, so tests can ask for any feature set; KelAesInitialize passes the
// processor's.
KelAesVariants KelAesSelectVariants_(KelUint32 features);

// FIPS 197 S-box and the combined SubBytes/MixColumns round tables derived from
// it (one per byte rotation), and their inverses for decryption.
extern const KelUint8 (&KelAesSBox)[256];
extern const KelUint32 (&KelAesTBox0)[256];
extern const KelUint32 (&KelAesTBox1)[256];
extern const KelUint32 (&KelAesTBox2)[256];
extern const KelUint32 (&KelAesTBox3)[256];
extern const KelUint8 (&KelAesInvSBox)[256];
extern const KelUint32 (&KelAesInvTBox0)[256];
extern const KelUint32 (&KelAesInvTBox1)[256];
extern const KelUint32 (&KelAesInvTBox2)[256];
extern const KelUint32 (&KelAesInvTBox3)[256];

// Points roundKeys at the first 16-byte-aligned address of storage.
template <typename Schedule>
inline KelUint8 *KelAesAlignRoundKeys_(Schedule *schedule) {
    const auto address = reinterpret_cast<uintptr_t>(schedule->storage);
    return schedule->storage + ((16 - (address & 15)) & 15);
}

// Clears schedule for numRoundKeys round keys, placed at the aligned start of
// its storage; returns where they go.
template <typename Schedule>
inline KelUint8 *KelAesStartSchedule_(Schedule *schedule, KelUint32 numRoundKeys) {
    memset(schedule, 0, sizeof(*schedule));
    schedule->roundKeys = KelAesAlignRoundKeys_(schedule);
    schedule->numRoundKeys = numRoundKeys;
    return schedule->roundKeys;
}

inline KelBool KelAesValidRoundKeyCount_(KelUint32 numRoundKeys) {
    return numRoundKeys == 11 || numRoundKeys == 13 || numRoundKeys == 15;
}

#endif
