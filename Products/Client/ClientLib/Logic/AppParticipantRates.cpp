/*
 * Turns running byte counters into bit rates: a new count is compared with the one stored under
 * the same shortened address, then replaces it. Lookups hand out a copy of the entry, so a caller
 * holds no reference into the map once the lock is released.
 */
#include "Products/Client/ClientLib/Logic/AppParticipantRates.h"

#include <new>

namespace {

std::string Key(const char *uri) {
    std::string key(uri != nullptr ? uri : "");
    if (key.size() > kAppParticipantRateUriSize) {
        key.resize(kAppParticipantRateUriSize);
    }
    return key;
}

}  // namespace

// The subtraction works modulo 2^32, so a wrapped counter still gives its growth: before
// 4294967000 and now 704 give 1000 bytes, hence 8 kbit/s. The product is taken in 64 bits because
// eight times the growth can exceed 32.
KelUint32 AppParticipantRateKbps(KelUint32 before, KelUint32 now) {
    return static_cast<KelUint32>(KelUint64{static_cast<KelUint32>(now - before)} * 8 / 1000);
}

KelBool AppParticipantRatesTake(AppParticipantRates_ *rates, const char *uri, KelUint32 videoBytes,
                                KelUint32 audioBytes) {
    try {
        const std::string key = Key(uri);
        std::lock_guard<std::mutex> lock(rates->mutex);
        const auto found = rates->byUri.find(key);
        if (found == rates->byUri.end()) {
            rates->byUri.emplace(key, AppParticipantRate_{videoBytes, audioBytes, 0, 0});
            return true;
        }
        AppParticipantRate_ &r = found->second;
        // Both rates need the old counts, so they come before the counts are overwritten.
        r.videoKbps = AppParticipantRateKbps(r.videoBytes, videoBytes);
        r.audioKbps = AppParticipantRateKbps(r.audioBytes, audioBytes);
        r.videoBytes = videoBytes;
        r.audioBytes = audioBytes;
        return true;
    } catch (const std::bad_alloc &) {
        return false;
    }
}

KelBool AppParticipantRatesFind(AppParticipantRates_ *rates, const char *uri, AppParticipantRate_ *out) {
    try {
        const std::string key = Key(uri);
        std::lock_guard<std::mutex> lock(rates->mutex);
        const auto found = rates->byUri.find(key);
        if (found == rates->byUri.end()) {
            return false;
        }
        *out = found->second;
        return true;
    } catch (const std::bad_alloc &) {
        return false;
    }
}

void AppParticipantRatesClear(AppParticipantRates_ *rates) {
    std::lock_guard<std::mutex> lock(rates->mutex);
    rates->byUri.clear();
}
