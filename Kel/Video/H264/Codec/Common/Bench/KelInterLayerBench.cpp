// Inter-layer kernels in MPix/s of enhancement-layer output: the SSE2 variant
// ("ours", what the codec runs) beside its portable twin ("ours_portable") on
// the same input, for the intra up-sampling interpolation (one 16x16 luma and
// two 8x8 chroma blocks) and the residual up-sampling of 4x4 and 8x8 blocks
// (and of two 4x4 blocks a call).
// These kernels have no counterpart outside a whole scalable codec, so there
// is no anchor here.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "Kel/Video/H264/Codec/Common/KelInterLayerPred.h"
#include "Kel/Video/H264/Codec/Common/KelInterLayerResidual.h"
#include "Platform/KelPlatformCpuFeatures.h"

namespace {

using InterpolateFn = void (*)(KelUint8 *, const KelUint8 *, const KelUint8 *, const KelUint8 *);
using UpsampleFn = void (*)(const KelInt16 *, KelInt32, KelInt16 *, KelInt32);

void BM_IntraUpsampleMb(benchmark::State &state, InterpolateFn fn) {
    if (fn == KelResampleIntraPixels1To2Interpolate_AVX2_ && !(KelPlatformCpuFeatures() & KEL_CPU_FEATURE_AVX2)) {
        state.SkipWithError("no AVX2");
        return;
    }
    std::mt19937 rng(5);
    alignas(16) KelUint8 luma[12 * 16], cb[48], cr[48], out[384];
    for (auto &v : luma) v = static_cast<KelUint8>(rng());
    for (auto &v : cb) v = static_cast<KelUint8>(rng());
    for (auto &v : cr) v = static_cast<KelUint8>(rng());
    for (auto _ : state) {
        fn(out, luma, cb, cr);
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
    state.counters["MPix/s"] = benchmark::Counter(384.0 * state.iterations() / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK_CAPTURE(BM_IntraUpsampleMb, ours, KelResampleIntraPixels1To2Interpolate_SSE2_);
BENCHMARK_CAPTURE(BM_IntraUpsampleMb, ours_avx2, KelResampleIntraPixels1To2Interpolate_AVX2_);
BENCHMARK_CAPTURE(BM_IntraUpsampleMb, anchor_portable, KelResampleIntraPixels1To2Interpolate_C_);

void BM_ResidualUpsample(benchmark::State &state, UpsampleFn fn, int n) {
    std::mt19937 rng(6);
    std::vector<KelInt16> src(64 * n * n), dst(4 * 64 * n * n);
    for (auto &v : src) v = static_cast<KelInt16>(static_cast<int>(rng() % 512) - 256);
    for (auto _ : state) {
        for (int b = 0; b < 64; ++b) fn(src.data() + b * n * n, n, dst.data() + b * 4 * n * n, 2 * n);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.counters["MPix/s"] = benchmark::Counter(64.0 * 4 * n * n * state.iterations() / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK_CAPTURE(BM_ResidualUpsample, ours/4x4, KelResampleBlockResidues4x4To8x8_SSE2_, 4);
BENCHMARK_CAPTURE(BM_ResidualUpsample, anchor_portable/4x4, KelResampleBlockResidues4x4To8x8_C_, 4);
BENCHMARK_CAPTURE(BM_ResidualUpsample, ours/8x8, KelResampleBlockResidues8x8To16x16_SSE2_, 8);
BENCHMARK_CAPTURE(BM_ResidualUpsample, anchor_portable/8x8, KelResampleBlockResidues8x8To16x16_C_, 8);

// Two 4x4 blocks a call (a quadrant's row of blocks, or the two chroma
// planes): the AVX2 form, which the codec runs where it can, beside the SSE2
// and portable ones.
using UpsamplePairFn = void (*)(const KelInt16 *, const KelInt16 *, KelInt32, KelInt16 *, KelInt16 *, KelInt32);
void BM_ResidualUpsamplePair(benchmark::State &state, UpsamplePairFn fn) {
    if (fn == KelResampleBlockResidues4x4To8x8Pair_AVX2_ && !(KelPlatformCpuFeatures() & KEL_CPU_FEATURE_AVX2)) {
        state.SkipWithError("no AVX2");
        return;
    }
    std::mt19937 rng(7);
    std::vector<KelInt16> src(64 * 2 * 16), dst(64 * 2 * 64);
    for (auto &v : src) v = static_cast<KelInt16>(static_cast<int>(rng() % 512) - 256);
    for (auto _ : state) {
        // Each pair side by side: rows of eight samples, outputs rows of sixteen.
        for (int b = 0; b < 64; ++b) {
            const KelInt16 *s = src.data() + b * 32;
            KelInt16 *d = dst.data() + b * 128;
            fn(s, s + 4, 8, d, d + 8, 16);
        }
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.counters["MPix/s"] = benchmark::Counter(64.0 * 128 * state.iterations() / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK_CAPTURE(BM_ResidualUpsamplePair, ours_avx2, KelResampleBlockResidues4x4To8x8Pair_AVX2_);
BENCHMARK_CAPTURE(BM_ResidualUpsamplePair, ours_sse2, KelResampleBlockResidues4x4To8x8Pair_SSE2_);
BENCHMARK_CAPTURE(BM_ResidualUpsamplePair, anchor_portable, KelResampleBlockResidues4x4To8x8Pair_C_);

}  // namespace
