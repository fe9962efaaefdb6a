#include "Kel/Os/KelRandom.h"

#include <atomic>
#include <cstring>

#include "Kel/Os/KelMutex.h"
#include "Kel/Security/KelSecureRandomGenerator.h"
#include "Kel/Security/KelSecurity.h"
#include "Kel/Utils/KelMisc.h"

namespace {

constexpr KelSizeT cacheSize = 500;  // also the generator's largest request
static_assert(cacheSize <= kelSecureRandomMaxRequest);

KelMutex randomMutex;
KelSecureRandomGenerator generator;
KelUint8 cache[cacheSize];
// Set while the mutex and the generator exist: a caller that runs before the
// module starts (a colour conversion's dither draw, say) gets false instead of
// locking a mutex that was never made.
std::atomic<bool> started{false};
KelSizeT cursor = cacheSize;  // at the end: the cache is empty

KelBool SimulatorGenerateBytes(KelRandomSource *, void *bytes, KelSizeT count) {
    return KelRandomGetBytes(bytes, count);
}

constexpr KelRandomSourcePlugIn plugIn = {SimulatorGenerateBytes};

}  // namespace

KelBool KelRandomGetBytes(void *buffer, KelSizeT size) {
    if (!started.load(std::memory_order_acquire)) {
        return false;
    }
    KelUint8 *out = static_cast<KelUint8 *>(buffer);
    KelMutexLocker lock(&randomMutex);
    // Large requests go straight into the caller's buffer.
    while (size > cacheSize) {
        if (!KelSecureRandomGeneratorGenerate(&generator, out, cacheSize)) {
            return false;
        }
        out += cacheSize;
        size -= cacheSize;
    }
    if (size == 0) {
        return true;
    }
    if (cacheSize - cursor < size) {
        // Bytes left in the cache are dropped rather than joined to new ones.
        if (!KelSecureRandomGeneratorGenerate(&generator, cache, cacheSize)) {
            return false;
        }
        cursor = 0;
    }
    memcpy(out, cache + cursor, size);
    // Served bytes are not kept.
    memset(cache + cursor, 0, size);
    cursor += size;
    return true;
}

KelBool KelRandomInitialize(void) {
    if (!KelSecurityInitialize()) {
        return false;
    }
    if (!KelMutexConstruct(&randomMutex)) {
        KelSecurityUninitialize();
        return false;
    }
    if (!KelSecureRandomGeneratorConstruct(&generator, nullptr, 0)) {
        KelMutexDestruct(&randomMutex);
        KelSecurityUninitialize();
        return false;
    }
    cursor = cacheSize;
    started.store(true, std::memory_order_release);
    return true;
}

void KelRandomUninitialize(void) {
    started.store(false, std::memory_order_release);
    KelSecureRandomGeneratorDestruct(&generator);
    memset(cache, 0, sizeof cache);
    cursor = cacheSize;
    KelMutexDestruct(&randomMutex);
    KelSecurityUninitialize();
}

KelRandomSimulator *KelRandomSimulatorConstruct(KelRandomSimulator *simulator) {
    simulator->base.plugIn = &plugIn;
    return simulator;
}

KelSizeT KelRandomGetCachedByteCount_(void) {
    KelMutexLocker lock(&randomMutex);
    return cacheSize - cursor;
}
