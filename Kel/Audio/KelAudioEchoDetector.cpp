#include "Kel/Audio/KelAudioEchoDetector.h"

#include <cstring>

#include "Kel/Audio/KelAudioAES.h"

KelAudioEchoDetector *KelAudioEchoDetectorConstruct(KelAudioEchoDetector *d) {
    if (d == nullptr) {
        return nullptr;
    }
    std::memset(static_cast<void *>(d), 0, sizeof(*d));
    if (KelMutexConstruct(&d->mutex) == nullptr) {
        return nullptr;
    }
    KelAudioEchoDetectorReset(d);
    return d;
}

void KelAudioEchoDetectorReset(KelAudioEchoDetector *d) {
    if (d == nullptr) {
        return;
    }
    KelMutexLocker lock(&d->mutex);
    std::memset(d->micActivity, 0, sizeof(d->micActivity));
    std::memset(d->heard, 0, sizeof(d->heard));
    std::memset(d->unheard, 0, sizeof(d->unheard));
    d->micPos = 0;
    d->heardPos = 0;
    d->unheardPos = 0;
    d->heardOnes = 0;
    d->unheardOnes = 0;
    d->refFrameCount = 0;
    d->totalExamined = 0;
    d->blockCounter = 0;
    d->isEcho = true;
    d->timeToUpdateWeakCoupling = false;
}

void KelAudioEchoDetectorDestruct(KelAudioEchoDetector *d) {
    if (d != nullptr) {
        KelMutexDestruct(&d->mutex);
    }
}

namespace {

void Put(KelInt8 *ring, KelInt *pos, KelInt *ones, KelInt8 value) {
    *ones -= ring[*pos];
    ring[*pos] = value;
    *ones += value;
    if (*ones < 0) {
        *ones = 0;
    }
    *pos = (*pos + 1) % kelAudioEchoDetectorRing;
}

}  // namespace

void KelAudioEchoDetectorRun(KelAudioEchoDetector *d, const KelAudioAES *aes, const KelInt32 *micActivity) {
    if (d == nullptr || aes == nullptr || micActivity == nullptr) {
        return;
    }
    KelMutexLocker lock(&d->mutex);
    const KelInt K = static_cast<KelInt>(aes->blocksPerFrame);
    for (KelInt i = 0; i < K; ++i) {
        d->micActivity[d->micPos] = micActivity[i];
        d->micPos = (d->micPos + 1) % kelAudioEchoDetectorMicRing;
    }
    if (d->refFrameCount > 0) {
        constexpr KelInt ring = kelAudioAesDecisionRing;
        const KelInt n = d->refFrameCount < ring ? d->refFrameCount : ring;
        KelInt c = 0;
        for (KelInt i = 0; i < n; ++i) {
            const KelInt p = ((static_cast<KelInt>(aes->decisionWritePos) - 36 - i) % ring + 2 * ring) % ring;
            c += aes->refVoiced[p] != 0 ? 1 : 0;
        }
        KelInt m = 0;
        for (KelInt i = 0; i < kelAudioEchoDetectorMicRing; ++i) {
            m += d->micActivity[i] != 0 ? 1 : 0;
        }
        for (KelInt i = 0; i < c; ++i) {
            if (m == 0) {
                Put(d->unheard, &d->unheardPos, &d->unheardOnes, 1);
                Put(d->heard, &d->heardPos, &d->heardOnes, 0);
                d->timeToUpdateWeakCoupling = true;
            } else {
                Put(d->heard, &d->heardPos, &d->heardOnes, 1);
                Put(d->unheard, &d->unheardPos, &d->unheardOnes, 0);
            }
        }
        d->totalExamined += c;
    }
    d->isEcho = d->totalExamined < 50 || d->heardOnes >= d->unheardOnes;
    d->blockCounter += K;
}

KelBool KelAudioEchoDetectorIsEcho(KelAudioEchoDetector *d) {
    if (d == nullptr) {
        return true;
    }
    KelMutexLocker lock(&d->mutex);
    return d->isEcho;
}

KelBool KelAudioEchoDetectorIsTimeToUpdateWeakCoupling(KelAudioEchoDetector *d) {
    if (d == nullptr) {
        return false;
    }
    KelMutexLocker lock(&d->mutex);
    return d->timeToUpdateWeakCoupling;
}

void KelAudioEchoDetectorUpdateRefFrameCnt(KelAudioEchoDetector *d, KelInt n) {
    if (d != nullptr) {
        KelMutexLocker lock(&d->mutex);
        d->refFrameCount += n;
    }
}

void KelAudioEchoDetectorResetRefFrameCnt(KelAudioEchoDetector *d) {
    if (d != nullptr) {
        KelMutexLocker lock(&d->mutex);
        d->refFrameCount = 0;
    }
}
