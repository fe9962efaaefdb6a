// SRTP master keys of a media stream: KelMasterKey (salt, key and their
// parameters) and KelSrtp, the keys in insertion order. Salt and key are
// binary byte strings held in KelString storage (they may contain zeros):
// the salt is 14 bytes and the key the encryption key length in bits / 8.
#ifndef KEL_SIGNALING_KELSRTP_H
#define KEL_SIGNALING_KELSRTP_H

#include "Kel/Os/KelAllocator.h"
#include "Kel/Utils/KelString.h"
#include "Kel/Utils/KelTypes.h"
#include "Kel/Utils/KelVector.h"

struct KelMasterKey {
    KelString salt;
    KelInt saltLength;  // as given at construction
    KelString key;
    KelInt keyLength;  // as given at construction
    KelInt keyDerivationRate;
    KelBool hasMki;
    KelString mki;
    KelInt mkiLength;         // as the caller states it
    KelInt replayWindowSize;  // 0 keeps the SRTP session's default window
    KelInt lifeTime;
    KelAllocator *allocator;
};

// Copies exactly saltLength and keyLength bytes; no MKI, derivation rate,
// replay window and lifetime 0. Null when a copy fails.
KelMasterKey *KelMasterKeyConstruct(KelMasterKey *k, const KelUint8 *salt, KelInt saltLength, const KelUint8 *key,
                                    KelInt keyLength, KelAllocator *allocator);
KelMasterKey *KelMasterKeyConstructCopy(KelMasterKey *k, const KelMasterKey *other);
KelMasterKey *KelMasterKeyAssign(KelMasterKey *k, const KelMasterKey *other);
void KelMasterKeyDestruct(KelMasterKey *k);
void KelMasterKeySwap(KelMasterKey *a, KelMasterKey *b);
// Salts and keys equal as byte strings.
KelBool KelMasterKeyEqual(const KelMasterKey *a, const KelMasterKey *b);
KelBool KelMasterKeyLess(const KelMasterKey *a, const KelMasterKey *b);  // always false

// The setters return false only when the bytes cannot be copied.
KelBool KelMasterKeySetSalt(KelMasterKey *k, const KelUint8 *salt, KelInt length);
KelBool KelMasterKeySetKey(KelMasterKey *k, const KelUint8 *key, KelInt length);
const KelUint8 *KelMasterKeyGetSalt(const KelMasterKey *k);
const KelUint8 *KelMasterKeyGetKey(const KelMasterKey *k);
// The lengths of the stored byte strings.
KelInt KelMasterKeyGetSaltLength(const KelMasterKey *k);
KelInt KelMasterKeyGetKeyLength(const KelMasterKey *k);
// Stores the length, marks the MKI present and copies the text up to its
// terminating zero.
KelBool KelMasterKeySetMkiData(KelMasterKey *k, const char *text, KelInt length);
// Null / 0 without an MKI.
const KelString *KelMasterKeyGetMki(const KelMasterKey *k);
const char *KelMasterKeyGetMkiCStr(const KelMasterKey *k);
KelInt KelMasterKeyGetMkiLength(const KelMasterKey *k);
KelBool KelMasterKeySetLifeTime(KelMasterKey *k, KelInt lifeTime);
KelInt KelMasterKeyGetLifeTime(const KelMasterKey *k);
KelBool KelMasterKeySetKeyDerivationRate(KelMasterKey *k, KelInt rate);
KelInt KelMasterKeyGetKeyDerivationRate(const KelMasterKey *k);
KelBool KelMasterKeySetReplayWindowSize(KelMasterKey *k, KelInt size);
KelInt KelMasterKeyGetReplayWindowSize(const KelMasterKey *k);

KEL_ELEMENT_TRAITS_ORDERED(KelMasterKey);
KEL_VECTOR_INSTANCE(KelMasterKey);

struct KelSrtp {
    KelVector_KelMasterKey masterKeys;  // insertion order
    KelAllocator *allocator;
};

KelSrtp *KelSrtpConstruct(KelSrtp *s, KelAllocator *allocator);
KelSrtp *KelSrtpConstructCopy(KelSrtp *s, const KelSrtp *other);
KelSrtp *KelSrtpAssign(KelSrtp *s, const KelSrtp *other);
void KelSrtpDestruct(KelSrtp *s);
const KelVector_KelMasterKey *KelSrtpGetMasterKeys(const KelSrtp *s);
// No bound check: the caller keeps index below the list size.
const KelMasterKey *KelSrtpGetMasterKeyAtIndex(const KelSrtp *s, KelSizeT index);
KelSizeT KelSrtpGetMasterKeyListSize(const KelSrtp *s);
// Appends a copy; false when storage runs out.
KelBool KelSrtpInsertMasterKey(KelSrtp *s, const KelMasterKey *k);

#endif
