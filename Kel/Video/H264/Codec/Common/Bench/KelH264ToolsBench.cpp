// Coding tools in MPix/s: transform + quantisation and dequantisation +
// inverse transform per macroblock, luma interpolation at all 16 positions,
// half-sample planes and deblocking of a 720p picture, weighting and
// deblocking strengths; processor variants (ours) run beside their portable
// twins (anchor_portable) on the same input.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "Kel/Video/H264/Codec/Common/KelDeblock.h"
#include "Kel/Video/H264/Codec/Common/KelDeblockFilter.h"
#include "Kel/Video/H264/Codec/Common/KelH264InvTransform.h"
#include "Kel/Video/H264/Codec/Common/KelH264Transform.h"
#include "Kel/Video/H264/Codec/Common/KelImage.h"
#include "Kel/Video/H264/Codec/Common/KelInterpolate.h"
#include "Kel/Video/H264/Codec/Common/KelWeightedPred.h"

namespace {

// Samples are stored with a border of 32 on every side, so a row takes 1280 + 64 = 1344 bytes and
// the buffer has 784 rows. The top-left picture sample lies at 32 * 1344 + 32 = 43040. Kernels
// that reach past the picture edge land in this border.
constexpr int kW = 1280, kH = 720, kB = 32, kPitch = kW + 2 * kB;

// The fixed seed makes every call return the same bytes, so both variants of a case start from
// equal input. The border is filled with noise too, not with copies of the edge samples. Values
// stay in 100..139, so two neighbours differ by 39 at most.
std::vector<KelUint8> Picture() {
    std::mt19937 rng(3);
    std::vector<KelUint8> p(static_cast<size_t>(kPitch) * (kH + 2 * kB));
    for (auto &v : p) v = static_cast<KelUint8>(100 + rng() % 40);
    return p;
}

// These kernels have no outside library to pair with: each case runs as
// BM_<Case>/anchor_portable (the portable kernel) and BM_<Case>/ours (the
// processor variant); Pair registers both and sets the kernel to run.
bool runSimd = false;
// The answer comes from the flag and not from the state, so it is meaningful only in a body
// started through Pair, which sets the flag first.
bool Simd(const benchmark::State &) { return runSimd; }

// Registers the portable run first, then the processor variant, both around the same body. The
// body asks Simd which kernel to take, so input, loop and counters are shared by the two runs.
void Pair(const char *name, void (*fn)(benchmark::State &), bool milliseconds = false) {
    for (const bool simd : {false, true}) {
        // The lambda is kept by the library and called long after this loop has ended, hence the
        // captures by value.
        auto *b = benchmark::RegisterBenchmark((std::string(name) + (simd ? "/ours" : "/anchor_portable")).c_str(),
                                               [fn, simd](benchmark::State &state) {
                                                   // Set when the benchmark runs, not when it is
                                                   // registered: all registrations are over before the
                                                   // first run, so a flag set in the loop would hold
                                                   // its last value, true, for both. The library may
                                                   // also call the body several times while it settles
                                                   // the iteration count, and each call sets the flag
                                                   // again.
                                                   runSimd = simd;
                                                   fn(state);
                                               });
        // Changes only the unit in which times are printed; the MPix/s counter is unaffected.
        if (milliseconds) b->Unit(benchmark::kMillisecond);
    }
}

void BM_TransQuantLumaMb(benchmark::State &state) {
    std::mt19937 rng(1);
    std::vector<KelInt16> res(256);
    // Residuals of -30..30. The cast to int comes before the subtraction because rng() is
    // unsigned: a remainder of 5 must give -25, not a wrapped unsigned value.
    for (auto &v : res) v = static_cast<KelInt16>(static_cast<int>(rng() % 61) - 30);
    std::vector<KelInt16> work(256);
    KelUint8 cbp;
    const auto fn = Simd(state) ? KelTransQuantLuma_SSE2_ : KelTransQuantLuma_C_;
    for (auto _ : state) {
        // The kernel is handed one mutable block and no separate output, so each iteration begins
        // again from the untouched residual. The copy is part of the measured time, equally for
        // both variants; the sizes match, so it does not reallocate.
        work = res;
        fn(work.data(), 28, false, &cbp);
        benchmark::DoNotOptimize(cbp);
    }
    state.SetLabel(Simd(state) ? "SSE2" : "portable");
    // kIsRate divides the value by the measured seconds. One iteration covers 256 luma samples, so
    // 1,000,000 iterations in 0.5 s show as 256 / 0.5 = 512 MPix/s. The count is read after the
    // loop, when it is final.
    state.counters["MPix/s"] = benchmark::Counter(256.0 * state.iterations() / 1e6, benchmark::Counter::kIsRate);
}
// Pair returns nothing, so the comma expression supplies the true that initialises the constant.
// That initialisation is what registers the case before main starts, in order of definition within
// this file.
const bool kTransQuantLumaMbRegistered = (Pair("BM_TransQuantLumaMb", BM_TransQuantLumaMb), true);

// Dequantisation + inverse 4x4 of the 16 luma blocks: portable, then the SSE2 dequantiser with the SSE transform.
void BM_DequantInvTransLumaMb(benchmark::State &state) {
    std::mt19937 rng(2);
    KelInt16 levels[256], out[256];
    for (auto &v : levels) v = static_cast<KelInt16>(static_cast<int>(rng() % 7) - 3);
    const bool simd = Simd(state);
    for (auto _ : state) {
        // The blocks lie one after another, 16 values each with a pitch of 4, rather than as 4x4
        // windows in a 16-wide macroblock. Block 5 starts at 80.
        for (int b = 0; b < 16; ++b) {
            if (simd) {
                KelDequant4x4_SSE2_(levels + 16 * b, 4, out + 16 * b, 4, 28);
                // Runs in place on what the dequantiser has just written, so it must come second.
                KelInvTrans4x4_SSE_(out + 16 * b, 4, out + 16 * b, 4);
            } else {
                // The portable kernel does both steps in one call and takes the inverse transform
                // as an argument; the output layout is the same as in the other branch.
                KelDequantInvTrans4x4_(levels + 16 * b, 4, out + 16 * b, 4, 28, KelInvTrans4x4_C_);
            }
        }
        benchmark::DoNotOptimize(out);
    }
    state.SetLabel(simd ? "SSE2" : "portable");
    state.counters["MPix/s"] = benchmark::Counter(256.0 * state.iterations() / 1e6, benchmark::Counter::kIsRate);
}
const bool kDequantInvTransLumaMbRegistered = (Pair("BM_DequantInvTransLumaMb", BM_DequantInvTransLumaMb), true);

void BM_InterpolateLumaAllPositions(benchmark::State &state) {
    auto pic = Picture();
    const KelUint8 *start = pic.data() + kB * kPitch + kB;
    KelUint8 dst[16 * 16];
    const auto fn = Simd(state) ? KelInterpolateLuma_SSE2_ : KelInterpolateLuma_C_;
    for (auto _ : state) {
        // The low two bits give the horizontal quarter-sample offset and the next two the vertical
        // one: pos 6 is x = 2, y = 1. Starting 64 rows and columns into the picture keeps the
        // filter's extra samples inside the buffer.
        for (int pos = 0; pos < 16; ++pos) fn(start + 64 * kPitch + 64, kPitch, dst, 16, pos & 3, pos >> 2, 16, 16);
        benchmark::DoNotOptimize(dst);
    }
    state.SetLabel(Simd(state) ? "SSE2" : "portable");
    // Sixteen positions of 256 samples, so one iteration counts as 4096 samples.
    state.counters["MPix/s"] = benchmark::Counter(16.0 * 256 * state.iterations() / 1e6, benchmark::Counter::kIsRate);
}
const bool kInterpolateLumaAllPositionsRegistered =
    (Pair("BM_InterpolateLumaAllPositions", BM_InterpolateLumaAllPositions), true);

void BM_HalfPelPlanes720p(benchmark::State &state) {
    auto pic = Picture();
    std::vector<KelUint8> h(pic.size()), v(pic.size()), c(pic.size());
    // Room for two rows plus 8 entries in front. The kernel receives a pointer 8 entries in, so it
    // has those 8 before the pointer and 2 * 1344 = 2688 after it.
    std::vector<KelInt16> scratch(2 * kPitch + 8);
    const size_t off = static_cast<size_t>(kB) * kPitch + kB;
    const auto fn = Simd(state) ? KelImageCreateHalfPelImages_SSE2_ : KelImageCreateHalfPelImages_C_;
    for (auto _ : state) {
        // The source and the three outputs use one offset and one pitch, so a given index means
        // the same picture position in all four planes.
        fn(pic.data() + off, h.data() + off, v.data() + off, c.data() + off, kPitch, kW, kH, scratch.data() + 8);
        benchmark::DoNotOptimize(c.data());
    }
    state.SetLabel(Simd(state) ? "SSE2" : "portable");
    // Counts the 1280 * 720 = 921600 picture positions once, although three planes are written for
    // each.
    state.counters["MPix/s"] = benchmark::Counter(double(kW) * kH * state.iterations() / 1e6, benchmark::Counter::kIsRate);
}
const bool kHalfPelPlanes720pRegistered = (Pair("BM_HalfPelPlanes720p", BM_HalfPelPlanes720p, true), true);

void BM_DeblockLuma720pMixed(benchmark::State &state) {
    auto pic = Picture();
    KelUint8 *start = pic.data() + kB * kPitch + kB;
    const KelUint8 alpha[2] = {40, 40}, beta[2] = {9, 9};
    KelUint8 tc0[16];
    for (int k = 0; k < 16; ++k) tc0[k] = static_cast<KelUint8>(k % 3);
    const bool simd = Simd(state);
    const KelDeblockFilterFn vertical = simd ? KelDeblockFilterLumaVerticalEdge_SSE2_ : KelDeblockFilterLumaVerticalEdge_C_;
    const KelDeblockFilterFn horizontal =
        simd ? KelDeblockFilterLumaHorizontalEdge_SSE2_ : KelDeblockFilterLumaHorizontalEdge_C_;
    for (auto _ : state) {
        for (int my = 0; my < kH / 16; ++my)
            for (int mx = 0; mx < kW / 16; ++mx) {
                KelUint8 bS[16];
                // The first four strengths are 4 on every third diagonal of macroblocks and 2
                // elsewhere; the other twelve cycle through 0, 1 and 2. At mx = 1, my = 2 the sum
                // is 3, so the first four are 4, and k = 4 gives 5 % 3 = 2. Strength 4 stays out
                // of the later entries because H.264 allows it only on macroblock edges.
                for (int k = 0; k < 16; ++k) bS[k] = static_cast<KelUint8>(k < 4 ? ((mx + my) % 3 == 0 ? 4 : 2) : (k + mx) % 3);
                // Macroblocks of the first row and column are filtered as well; the samples beyond
                // their outer edges come from the border.
                KelUint8 *mb = start + 16 * my * kPitch + 16 * mx;
                // Vertical edges go first, as in H.264: the horizontal-edge filter works on
                // samples the first call may have changed, so swapping the two changes the result.
                vertical(mb, kPitch, alpha, beta, tc0, bS);
                horizontal(mb, kPitch, alpha, beta, tc0, bS);
            }
        benchmark::DoNotOptimize(pic.data());
    }
    state.SetLabel(simd ? "SSE2" : "portable");
    state.counters["MPix/s"] = benchmark::Counter(double(kW) * kH * state.iterations() / 1e6, benchmark::Counter::kIsRate);
}
const bool kDeblockLuma720pMixedRegistered = (Pair("BM_DeblockLuma720pMixed", BM_DeblockLuma720pMixed, true), true);

}  // namespace

// Explicit luma weighting of a 16x16 prediction (four 8x8 partitions):
// portable, then SSE2.
void BM_WeightLumaMb(benchmark::State &state) {
    std::mt19937 rng(4);
    KelUint8 pred[256];
    for (auto &v : pred) v = static_cast<KelUint8>(rng());
    KelPredWeightTable t{};
    // Weights are in units of 1/32, so 41 scales by about 1.28. By the H.264 formula a sample of
    // 100 becomes ((100 * 41 + 16) >> 5) - 7 = 128 - 7 = 121.
    t.lumaLog2WeightDenom = 5;
    t.lumaWeight[0] = 41;
    t.lumaOffset[0] = -7;
    const bool simd = Simd(state);
    for (auto _ : state) {
        for (int p = 0; p < 4; ++p) {
            // Bit 1 of p selects the lower half and bit 0 the right half: p = 3 gives 128 + 8 =
            // 136, which is row 8, column 8 at pitch 16.
            KelUint8 *blk = pred + 128 * (p >> 1) + 8 * (p & 1);
            if (simd) {
                KelWpGetLumaPred_SSE2_(&t, 0, blk, 16);
            } else {
                KelWpGetLumaPred_C_(&t, 0, blk, 16);
            }
        }
        benchmark::DoNotOptimize(pred);
    }
    state.SetLabel(simd ? "SSE2" : "portable");
    state.counters["MPix/s"] = benchmark::Counter(256.0 * state.iterations() / 1e6, benchmark::Counter::kIsRate);
}
const bool kWeightLumaMbRegistered = (Pair("BM_WeightLumaMb", BM_WeightLumaMb), true);

// Internal-edge strengths of both directions for the macroblocks of a 720p
// picture of mixed inter records: portable, then SSE2.
void BM_InternalEdgeBs720p(benchmark::State &state) {
    std::mt19937 rng(5);
    // 1280 / 16 by 720 / 16 macroblocks, 3600 in all; 3600 * 256 is the 921600 samples the counter
    // uses.
    std::vector<KelMb> mbs(80 * 45);
    for (KelMb &mb : mbs) {
        mb = KelMb{};
        mb.mode = KEL_CODEC_MB_P;
        mb.mbType = static_cast<KelUint8>(rng() % 2 ? 0 : 3);
        for (int i = 0; i < 16; ++i) {
            mb.nonZero[i] = rng() % 4 == 0;
            // Components of 0..8 quarter samples put some neighbouring vectors at or above the
            // H.264 limit of 4 and some below, so both outcomes of the motion test occur. Braces
            // fix the order of the two rng() calls, which keeps the input repeatable.
            mb.mv[i] = {static_cast<KelInt16>(rng() % 9), static_cast<KelInt16>(rng() % 9)};
        }
    }
    const bool simd = Simd(state);
    const KelGetInternalEdgeBsFn fn = simd ? KelGetInternalEdgeBs_SSE2_ : KelGetInternalEdgeBs_C_;
    KelUint8 bS[16];
    for (auto _ : state) {
        for (const KelMb &mb : mbs) {
            // The tables and the argument after them change together: vertical-edge tables go with
            // 1, horizontal-edge tables with 0. Both calls write to the same bS, so each result is
            // consumed before the next call replaces it.
            fn(&mb, tblVEdgeToBlkIdx, tblVEdgeToBlk8x8Idx, tblVEdgeToBlk4x4Idx, 1, 0, bS);
            benchmark::DoNotOptimize(bS);
            fn(&mb, tblHEdgeToBlkIdx, tblHEdgeToBlk8x8Idx, tblHEdgeToBlk4x4Idx, 0, 0, bS);
            benchmark::DoNotOptimize(bS);
        }
    }
    state.SetLabel(simd ? "SSE2" : "portable");
    state.counters["MPix/s"] = benchmark::Counter(double(kW) * kH * state.iterations() / 1e6, benchmark::Counter::kIsRate);
}
const bool kInternalEdgeBs720pRegistered = (Pair("BM_InternalEdgeBs720p", BM_InternalEdgeBs720p), true);

// Which 4x4 blocks of a 16x16 level block are non-zero, and the chroma DC
// lone-level check: portable, then SSE2.
void BM_CoefChecksMb(benchmark::State &state) {
    std::mt19937 rng(6);
    KelInt16 coefs[256], dc[8];
    // One value in nine is drawn from -2..2, and a fifth of those are zero again, so about 9% are
    // non-zero. Roughly a quarter of the groups of 16 are then all zero, which gives the check
    // both answers.
    for (auto &v : coefs) v = static_cast<KelInt16>(rng() % 9 == 0 ? static_cast<int>(rng() % 5) - 2 : 0);
    for (auto &v : dc) v = static_cast<KelInt16>(static_cast<int>(rng() % 3) - 1);
    const bool simd = Simd(state);
    KelUint8 flags[16], flag = 1;
    for (auto _ : state) {
        KelInt16 work[8];
        // The chroma kernel gets a mutable pointer, so it works on a fresh copy and dc stays the
        // same for every iteration.
        for (int i = 0; i < 8; ++i) work[i] = dc[i];
        if (simd) {
            KelCheckZeroBlksInAnMbInt16_SSE2_(coefs, 16, flags);
            KelZeroCoefChroma_SSE2_(work, &flag);
        } else {
            KelCheckZeroBlksInAnMbInt16_C_(coefs, 16, flags);
            KelZeroCoefChroma_C_(work, &flag);
        }
        benchmark::DoNotOptimize(flags);
        benchmark::DoNotOptimize(work);
    }
    state.SetLabel(simd ? "SSE2" : "portable");
    state.counters["MPix/s"] = benchmark::Counter(256.0 * state.iterations() / 1e6, benchmark::Counter::kIsRate);
}
const bool kCoefChecksMbRegistered = (Pair("BM_CoefChecksMb", BM_CoefChecksMb), true);

// Quantisation of a macroblock's four 8x8 luma blocks, its 4x4 luma DC and
// both 2x2 chroma DCs: portable, then SSE2.
void BM_Quant8x8AndDcMb(benchmark::State &state) {
    std::mt19937 rng(7);
    KelInt16 coefs[256], dc16[16], dc4[8], out[256];
    for (auto &v : coefs) v = static_cast<KelInt16>(static_cast<int>(rng() % 801) - 400);
    for (auto &v : dc16) v = static_cast<KelInt16>(static_cast<int>(rng() % 4001) - 2000);
    for (auto &v : dc4) v = static_cast<KelInt16>(static_cast<int>(rng() % 2001) - 1000);
    const bool simd = Simd(state);
    KelInt32 result = 0;
    for (auto _ : state) {
        for (int b = 0; b < 4; ++b) {
            if (simd) {
                KelQuant8x8_SSE2_(coefs + 64 * b, 8, out + 64 * b, 8, 30, false, &result);
            } else {
                KelQuant8x8_C_(coefs + 64 * b, 8, out + 64 * b, 8, 30, false, &result);
            }
        }
        if (simd) {
            // The DC results reuse the start of out: entries 0..15, then 16..19 and 20..23 for the
            // two chroma planes. They replace part of the first 8x8 block's output, which nothing
            // reads after it is written.
            KelQuant4x4Dc_SSE2_(dc16, 4, out, 4, 30, &result);
            KelQuant2x2Dc_SSE2_(dc4, out + 16, 30, false, &result);
            KelQuant2x2Dc_SSE2_(dc4 + 4, out + 20, 30, false, &result);
        } else {
            KelQuant4x4Dc_C_(dc16, 4, out, 4, 30, &result);
            KelQuant2x2Dc_C_(dc4, out + 16, 30, false, &result);
            KelQuant2x2Dc_C_(dc4 + 4, out + 20, 30, false, &result);
        }
        benchmark::DoNotOptimize(out);
        benchmark::DoNotOptimize(result);
    }
    state.SetLabel(simd ? "SSE2" : "portable");
    state.counters["MPix/s"] = benchmark::Counter(256.0 * state.iterations() / 1e6, benchmark::Counter::kIsRate);
}
const bool kQuant8x8AndDcMbRegistered = (Pair("BM_Quant8x8AndDcMb", BM_Quant8x8AndDcMb), true);

// Dequantisation of a macroblock's four 8x8 luma blocks: portable, then SSE2.
void BM_Dequant8x8Mb(benchmark::State &state) {
    std::mt19937 rng(8);
    KelInt16 levels[256], out[256];
    for (auto &v : levels) v = static_cast<KelInt16>(static_cast<int>(rng() % 7) - 3);
    const bool simd = Simd(state);
    for (auto _ : state) {
        for (int b = 0; b < 4; ++b) {
            if (simd) {
                KelDequant8x8_SSE2_(levels + 64 * b, 8, out + 64 * b, 8, 28);
            } else {
                KelDequant8x8_C_(levels + 64 * b, 8, out + 64 * b, 8, 28);
            }
        }
        benchmark::DoNotOptimize(out);
    }
    state.SetLabel(simd ? "SSE2" : "portable");
    state.counters["MPix/s"] = benchmark::Counter(256.0 * state.iterations() / 1e6, benchmark::Counter::kIsRate);
}
const bool kDequant8x8MbRegistered = (Pair("BM_Dequant8x8Mb", BM_Dequant8x8Mb), true);

// Chroma interpolation of an 8x8 block at all 64 eighth-sample positions:
// portable, then SSE2.
void BM_InterpolateChromaAllPositions(benchmark::State &state) {
    auto pic = Picture();
    // Counted from the start of the buffer, border included, so this is picture sample (68, 68).
    const KelUint8 *src = pic.data() + 100 * kPitch + 100;
    KelUint8 dst[64];
    const auto fn = Simd(state) ? KelInterpolateChroma_SSE2_ : KelInterpolateChroma_C_;
    for (auto _ : state) {
        for (int f = 0; f < 64; ++f) {
            // The low three bits are the horizontal eighth and the upper three the vertical: f =
            // 19 gives x = 3, y = 2.
            fn(src, kPitch, dst, 8, f & 7, f >> 3, 8, 8);
            benchmark::DoNotOptimize(dst);
        }
    }
    state.SetLabel(Simd(state) ? "SSE2" : "portable");
    state.counters["MPix/s"] = benchmark::Counter(64.0 * 64 * state.iterations() / 1e6, benchmark::Counter::kIsRate);
}
const bool kInterpolateChromaAllPositionsRegistered =
    (Pair("BM_InterpolateChromaAllPositions", BM_InterpolateChromaAllPositions), true);

// Forward then inverse 8x8 transform of a macroblock's four luma blocks:
// portable, then SSE2.
void BM_Transforms8x8Mb(benchmark::State &state) {
    std::mt19937 rng(9);
    KelInt16 res[256], coefs[256], out[256];
    for (auto &v : res) v = static_cast<KelInt16>(static_cast<int>(rng() % 61) - 30);
    const bool simd = Simd(state);
    for (auto _ : state) {
        for (int b = 0; b < 4; ++b) {
            if (simd) {
                KelTrans8x8_SSE2_(res + 64 * b, 8, coefs + 64 * b, 8);
                // Takes the coefficients the forward transform has just stored, so the two calls
                // cannot be swapped, and the figure covers the pair together.
                KelInvTrans8x8_SSE2_(coefs + 64 * b, 8, out + 64 * b, 8);
            } else {
                KelTrans8x8_C_(res + 64 * b, 8, coefs + 64 * b, 8);
                KelInvTrans8x8_C_(coefs + 64 * b, 8, out + 64 * b, 8);
            }
        }
        benchmark::DoNotOptimize(out);
    }
    state.SetLabel(simd ? "SSE2" : "portable");
    state.counters["MPix/s"] = benchmark::Counter(256.0 * state.iterations() / 1e6, benchmark::Counter::kIsRate);
}
const bool kTransforms8x8MbRegistered = (Pair("BM_Transforms8x8Mb", BM_Transforms8x8Mb), true);

// The whole deblocking pass over a 720p picture of mixed macroblocks (intra,
// still and moving inter, some with coefficients): strengths, thresholds and
// the SSE2 filters of luma and both chroma planes, as the encoder runs it per
// picture.
void BM_DeblockPass720p(benchmark::State &state) {
    // Chroma has half the luma border, 16 on each side, so its pitch is 640 + 32 = 672.
    constexpr int kWMbs = kW / 16, kHMbs = kH / 16, kPitchC = kW / 2 + kB;
    auto luma = Picture();
    std::vector<KelUint8> u(static_cast<size_t>(kPitchC) * (kH / 2 + kB), 120), v = u;
    KelImage pic{};
    // The image only points into the vectors, at the first sample inside each border; luma, u and
    // v must therefore outlive it and must not be resized.
    pic.luma[0] = luma.data() + kB * kPitch + kB;
    pic.chroma[0] = u.data() + kB / 2 * kPitchC + kB / 2;
    pic.chroma[1] = v.data() + kB / 2 * kPitchC + kB / 2;
    pic.pitchY = kPitch;
    pic.pitchC = kPitchC;
    std::mt19937 rng(10);
    std::vector<KelMb> mbs(kWMbs * kHMbs);
    std::vector<KelUint8> flags(mbs.size());
    for (size_t i = 0; i < mbs.size(); ++i) {
        KelMb &mb = mbs[i];
        mb = KelMb{};
        // Four equally likely kinds: 0 is intra, 1 differs in mbType, 2 has no coefficients, and 3
        // marks about a third of its blocks as non-zero.
        const int kind = static_cast<int>(rng() % 4);
        mb.mode = kind == 0 ? KEL_CODEC_MB_INTRA16x16 : KEL_CODEC_MB_P;
        mb.mbType = kind == 1 ? 9 : 0;
        mb.qp = static_cast<KelUint8>(28 + rng() % 10);
        mb.qpC = static_cast<KelUint8>(mb.qp - 2);
        for (int b = 0; b < 16; ++b) mb.nonZero[b] = kind == 3 && rng() % 3 == 0;
        // One vector serves all 16 blocks, so motion differs between macroblocks but never inside
        // one.
        const KelMv mv = {static_cast<KelInt16>(rng() % 16), static_cast<KelInt16>(rng() % 16)};
        for (KelMv &m : mb.mv) m = mv;
        const int x = static_cast<int>(i) % kWMbs, y = static_cast<int>(i) / kWMbs;
        // Offsets count from the plane pointers set above, not from the buffer start. Macroblock
        // 81 is x = 1, y = 1: luma 16 * 1344 + 16 = 21520, chroma 8 * 672 + 8 = 5384.
        mb.reconOffsetY = 16 * y * kPitch + 16 * x;
        mb.reconOffsetC = 8 * y * kPitchC + 8 * x;
        // Bit 8 is set when there is a macroblock to the left and bit 4 when there is one above: 0
        // in the top-left corner, 8 along the rest of the top row, 4 down the rest of the left
        // column, 12 elsewhere.
        flags[i] = static_cast<KelUint8>((x ? 8 : 0) | (y ? 4 : 0));
    }
    for (auto _ : state) {
        // The range is given by its first and last macroblock, hence size() - 1, or 3599.
        KelDeblockFilterSlice(&pic, mbs.data(), flags.data(), kWMbs, 0, static_cast<KelUint32>(mbs.size() - 1), 0);
        benchmark::DoNotOptimize(luma.data());
    }
    state.counters["MPix/s"] = benchmark::Counter(double(kW) * kH * state.iterations() / 1e6, benchmark::Counter::kIsRate);
}
// Registered directly rather than through Pair, since this body never asks Simd and has a single
// form to run.
BENCHMARK(BM_DeblockPass720p)->Unit(benchmark::kMillisecond);

// Explicit chroma weighting of a macroblock's four partitions (Cb and Cr):
// portable, then SSE.
void BM_WeightChromaMb(benchmark::State &state) {
    std::mt19937 rng(11);
    KelUint8 cb[64], cr[64];
    for (auto &v : cb) v = static_cast<KelUint8>(rng());
    for (auto &v : cr) v = static_cast<KelUint8>(rng());
    KelPredWeightTable t{};
    // Weights are in units of 1/16. By the H.264 formula a sample of 100 becomes ((1900 + 8) >> 4)
    // + 3 = 122 with the first weight and offset, and ((1300 + 8) >> 4) - 5 = 76 with the second.
    t.chromaLog2WeightDenom = 4;
    t.chromaWeight[0][0] = 19;
    t.chromaWeight[0][1] = 13;
    t.chromaOffset[0][0] = 3;
    t.chromaOffset[0][1] = -5;
    const auto fn = Simd(state) ? KelWpGetChromaPred_SSE_ : KelWpGetChromaPred_C_;
    for (auto _ : state) {
        // Each partition is 4x4 in an 8-wide plane: p = 3 starts at 32 + 4 = 36, row 4, column 4.
        // One call weights both planes, which is why the counter uses 2 * 64 = 128 samples.
        for (int p = 0; p < 4; ++p) fn(&t, 0, cb + 32 * (p >> 1) + 4 * (p & 1), cr + 32 * (p >> 1) + 4 * (p & 1), 8);
        benchmark::DoNotOptimize(cb);
        benchmark::DoNotOptimize(cr);
    }
    state.SetLabel(Simd(state) ? "SSE" : "portable");
    state.counters["MPix/s"] = benchmark::Counter(128.0 * state.iterations() / 1e6, benchmark::Counter::kIsRate);
}
const bool kWeightChromaMbRegistered = (Pair("BM_WeightChromaMb", BM_WeightChromaMb), true);
