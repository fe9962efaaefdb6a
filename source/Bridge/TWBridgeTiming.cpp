/*
 * Supplies the bridge's clock and the one table of waits that all callers share, created on first
 * use.
 */
#include "source/Bridge/TWBridgeTiming.h"

#include <chrono>

int64_t TWBridgeTiming::NowMs() const {
    if (clock) {
        return clock();
    }
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

TWBridgeTiming &TWBridgeTimingGet() {
    static TWBridgeTiming timing;
    return timing;
}

// Assigns into the existing object, so references already held stay valid and see the defaults.
void TWBridgeTimingReset() { TWBridgeTimingGet() = TWBridgeTiming(); }
