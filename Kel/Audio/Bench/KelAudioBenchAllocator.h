// The heap allocator the audio benchmarks construct their records with.
#ifndef KEL_AUDIO_BENCH_KELAUDIOBENCHALLOCATOR_H
#define KEL_AUDIO_BENCH_KELAUDIOBENCHALLOCATOR_H

#include <cstdlib>

#include "Kel/Os/KelAllocator.h"

// All callers share one static allocator, built at the first call. Records may keep the pointer
// for the whole run, and nobody has to release it.
inline KelAllocator *KelAudioBenchAllocator() {
    static KelAllocator a = [] {
        KelAllocator x;
        KelAllocatorConstruct(
            &x, [](KelAllocator *, KelSizeT n) { return std::malloc(n); },
            [](KelAllocator *, void *p, KelSizeT) { std::free(p); }, ~KelSizeT{0} >> 1, nullptr);
        return x;
    }();
    return &a;
}

#endif
