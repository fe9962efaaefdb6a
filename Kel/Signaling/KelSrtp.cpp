#include "Kel/Signaling/KelSrtp.h"

#include "Kel/Signaling/KelSignalingInternal.h"

namespace {

KelBool SetBytes(KelString *s, const KelUint8 *bytes, KelInt length) {
    return KelStringAssignCStrLen(s, reinterpret_cast<const char *>(bytes), length > 0 ? length : 0) != nullptr;
}

}  // namespace

KelMasterKey *KelMasterKeyConstruct(KelMasterKey *k, const KelUint8 *salt, KelInt saltLength, const KelUint8 *key,
                                    KelInt keyLength, KelAllocator *allocator) {
    KelStringConstructDefault(&k->salt, allocator);
    KelStringConstructDefault(&k->key, allocator);
    KelStringConstructDefault(&k->mki, allocator);
    k->saltLength = saltLength;
    k->keyLength = keyLength;
    k->keyDerivationRate = 0;
    k->hasMki = false;
    k->mkiLength = 0;
    k->replayWindowSize = 0;
    k->lifeTime = 0;
    k->allocator = allocator;
    if (!SetBytes(&k->salt, salt, saltLength) || !SetBytes(&k->key, key, keyLength)) {
        KelMasterKeyDestruct(k);
        return nullptr;
    }
    return k;
}

KelMasterKey *KelMasterKeyConstructCopy(KelMasterKey *k, const KelMasterKey *other) {
    KelStringConstructDefault(&k->salt, other->allocator);
    KelStringConstructDefault(&k->key, other->allocator);
    KelStringConstructDefault(&k->mki, other->allocator);
    k->allocator = other->allocator;
    if (KelMasterKeyAssign(k, other) == nullptr) {
        KelMasterKeyDestruct(k);
        return nullptr;
    }
    return k;
}

KelMasterKey *KelMasterKeyAssign(KelMasterKey *k, const KelMasterKey *other) {
    if (k == other) {
        return k;
    }
    k->saltLength = other->saltLength;
    k->keyLength = other->keyLength;
    k->keyDerivationRate = other->keyDerivationRate;
    k->hasMki = other->hasMki;
    k->mkiLength = other->mkiLength;
    k->replayWindowSize = other->replayWindowSize;
    k->lifeTime = other->lifeTime;
    if (KelStringAssign(&k->salt, &other->salt) == nullptr || KelStringAssign(&k->key, &other->key) == nullptr ||
        KelStringAssign(&k->mki, &other->mki) == nullptr) {
        return nullptr;
    }
    return k;
}

void KelMasterKeyDestruct(KelMasterKey *k) {
    KelStringDestruct(&k->salt);
    KelStringDestruct(&k->key);
    KelStringDestruct(&k->mki);
}

void KelMasterKeySwap(KelMasterKey *a, KelMasterKey *b) { KelSignalingSwapBytes_(a, b); }

KelBool KelMasterKeyEqual(const KelMasterKey *a, const KelMasterKey *b) {
    return KelStringEqual(&a->salt, &b->salt) && KelStringEqual(&a->key, &b->key);
}

KelBool KelMasterKeyLess(const KelMasterKey *, const KelMasterKey *) { return false; }

KelBool KelMasterKeySetSalt(KelMasterKey *k, const KelUint8 *salt, KelInt length) {
    return SetBytes(&k->salt, salt, length);
}

KelBool KelMasterKeySetKey(KelMasterKey *k, const KelUint8 *key, KelInt length) { return SetBytes(&k->key, key, length); }

const KelUint8 *KelMasterKeyGetSalt(const KelMasterKey *k) {
    return reinterpret_cast<const KelUint8 *>(KelStringGetCStr(&k->salt));
}

const KelUint8 *KelMasterKeyGetKey(const KelMasterKey *k) {
    return reinterpret_cast<const KelUint8 *>(KelStringGetCStr(&k->key));
}

KelInt KelMasterKeyGetSaltLength(const KelMasterKey *k) { return static_cast<KelInt>(k->salt.length); }
KelInt KelMasterKeyGetKeyLength(const KelMasterKey *k) { return static_cast<KelInt>(k->key.length); }

KelBool KelMasterKeySetMkiData(KelMasterKey *k, const char *text, KelInt length) {
    if (KelStringAssignCStr(&k->mki, text) == nullptr) {
        return false;
    }
    k->mkiLength = length;
    k->hasMki = true;
    return true;
}

const KelString *KelMasterKeyGetMki(const KelMasterKey *k) { return k->hasMki ? &k->mki : nullptr; }
const char *KelMasterKeyGetMkiCStr(const KelMasterKey *k) { return k->hasMki ? KelStringGetCStr(&k->mki) : nullptr; }
KelInt KelMasterKeyGetMkiLength(const KelMasterKey *k) { return k->hasMki ? k->mkiLength : 0; }

KelBool KelMasterKeySetLifeTime(KelMasterKey *k, KelInt lifeTime) {
    k->lifeTime = lifeTime;
    return true;
}

KelInt KelMasterKeyGetLifeTime(const KelMasterKey *k) { return k->lifeTime; }

KelBool KelMasterKeySetKeyDerivationRate(KelMasterKey *k, KelInt rate) {
    k->keyDerivationRate = rate;
    return true;
}

KelInt KelMasterKeyGetKeyDerivationRate(const KelMasterKey *k) { return k->keyDerivationRate; }

KelBool KelMasterKeySetReplayWindowSize(KelMasterKey *k, KelInt size) {
    k->replayWindowSize = size;
    return true;
}

KelInt KelMasterKeyGetReplayWindowSize(const KelMasterKey *k) { return k->replayWindowSize; }

KelSrtp *KelSrtpConstruct(KelSrtp *s, KelAllocator *allocator) {
    KelVectorConstructDefault(&s->masterKeys, allocator);
    s->allocator = allocator;
    return s;
}

KelSrtp *KelSrtpConstructCopy(KelSrtp *s, const KelSrtp *other) {
    if (KelVectorConstructCopy(&s->masterKeys, &other->masterKeys) == nullptr) {
        return nullptr;
    }
    s->allocator = other->allocator;
    return s;
}

KelSrtp *KelSrtpAssign(KelSrtp *s, const KelSrtp *other) {
    return KelVectorAssign(&s->masterKeys, &other->masterKeys) ? s : nullptr;
}

void KelSrtpDestruct(KelSrtp *s) { KelVectorDestruct(&s->masterKeys); }
const KelVector_KelMasterKey *KelSrtpGetMasterKeys(const KelSrtp *s) { return &s->masterKeys; }

const KelMasterKey *KelSrtpGetMasterKeyAtIndex(const KelSrtp *s, KelSizeT index) {
    return KelVectorAtConst(&s->masterKeys, index);
}

KelSizeT KelSrtpGetMasterKeyListSize(const KelSrtp *s) { return KelVectorSize(&s->masterKeys); }

KelBool KelSrtpInsertMasterKey(KelSrtp *s, const KelMasterKey *k) { return KelVectorPushBack(&s->masterKeys, k); }
