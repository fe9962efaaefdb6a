#include "Kel/MediaPayload/KelMediaMinMaxTracker.h"

#include <algorithm>
#include <limits>

namespace {

constexpr KelInt64 kLargest = std::numeric_limits<KelInt64>::max();
constexpr KelInt64 kSmallest = std::numeric_limits<KelInt64>::min();

// a + (b - a) / 16 with the difference taken without signed overflow.
KelInt64 Smooth(KelInt64 average, KelInt64 value) {
    KelInt64 difference = static_cast<KelInt64>(static_cast<KelUint64>(value) - static_cast<KelUint64>(average));
    return static_cast<KelInt64>(static_cast<KelUint64>(average) + static_cast<KelUint64>(difference / 16));
}

}  // namespace

KelMediaMinMaxTracker *KelMediaMinMaxTrackerConstruct(KelMediaMinMaxTracker *tracker, KelTime interval,
                                                      KelAllocator *allocator) {
    tracker->allocator = allocator;
    tracker->interval = interval;
    tracker->windowStart = KEL_TIME_INFINITE;
    tracker->currentMax = kSmallest;
    tracker->previousMax = kSmallest;
    tracker->currentMin = kLargest;
    tracker->previousMin = kLargest;
    tracker->jitter = kLargest;
    tracker->outlierCount = 0;
    tracker->outlierAverage = kLargest;
    return tracker;
}

KelMediaMinMaxTracker *KelMediaMinMaxTrackerConstructCopy(KelMediaMinMaxTracker *tracker,
                                                          const KelMediaMinMaxTracker *other) {
    *tracker = *other;
    return tracker;
}

KelMediaMinMaxTracker *KelMediaMinMaxTrackerAssign(KelMediaMinMaxTracker *tracker,
                                                   const KelMediaMinMaxTracker *other) {
    *tracker = *other;
    return tracker;
}

KelBool KelMediaMinMaxTrackerAddSample(KelMediaMinMaxTracker *t, KelTime time, KelInt64 value) {
    if (t->windowStart == KEL_TIME_INFINITE) {
        t->currentMax = value;
        t->currentMin = value;
        t->windowStart = time;
    } else {
        t->jitter = t->jitter == kLargest ? value : Smooth(t->jitter, value);
        KelInt64 sample = value;
        // 3 × jitter saturates rather than wrapping for very large levels.
        KelInt64 threshold;
        if (__builtin_mul_overflow(t->jitter, KelInt64{3}, &threshold)) {
            threshold = t->jitter < 0 ? kSmallest : kLargest;
        }
        if (value > threshold) {
            t->outlierAverage = t->outlierAverage == kLargest ? value : Smooth(t->outlierAverage, value);
            ++t->outlierCount;
            sample = t->outlierCount > 3 ? t->outlierAverage : t->currentMax;
        }
        t->currentMax = std::max(t->currentMax, sample);
        t->currentMin = std::min(t->currentMin, sample);
    }
    // KelTime arithmetic wraps modulo 2^64.
    const KelTime elapsed = static_cast<KelTime>(static_cast<KelUint64>(time) - static_cast<KelUint64>(t->windowStart));
    const KelTime twice = static_cast<KelTime>(2 * static_cast<KelUint64>(t->interval));
    if (elapsed > twice) {
        t->windowStart = time;
    } else if (elapsed > t->interval) {
        t->previousMax = t->currentMax;
        t->previousMin = t->currentMin;
        t->currentMax = 0;
        t->currentMin = kLargest;
        t->windowStart = time;
        t->outlierCount = 0;
        t->outlierAverage = kLargest;
    }
    return true;
}

KelInt64 KelMediaMinMaxTrackerGetMin(const KelMediaMinMaxTracker *t) {
    return std::min(t->currentMin, t->previousMin);
}

KelInt64 KelMediaMinMaxTrackerGetMax(const KelMediaMinMaxTracker *t) {
    return std::max(t->currentMax, t->previousMax);
}
