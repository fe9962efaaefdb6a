// The SSE2 edge filters and the AVX2 ones (where the processor has AVX2),
// the chroma filters of both planes in one call among them, against their
// portable twins on seeded random macroblocks: every bS pattern (0..5 per
// segment, including the patterns the slice passes never produce, and any
// set of edges without strengths), thresholds from the standard's tables and
// beyond, smooth, noisy and near-0 / near-255 content so every filter path
// runs, odd pitches, unaligned starts and guard samples around the filtered
// area; the macroblock-edge forms the same way.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "Kel/Video/H264/Codec/Common/KelDeblockFilter.h"
#include "Kel/Video/H264/Codec/Common/KelH264Tables.h"
#include "Kel/Testing/KelTestSeed.h"
#include "Platform/KelPlatformCpuFeatures.h"

using keltest::Seed;
using keltest::SeedText;

namespace {

// A buffer of `rows` lines of `pitch` samples from `off` on (and 8 guard
// samples): smooth ramps with small noise and a step at the edges
// (filtered), noise (mostly not), or small noise at 0 or 255.
std::vector<KelUint8> Content(std::mt19937 &rng, int pitch, int rows, int off) {
    std::vector<KelUint8> a(static_cast<size_t>(pitch * rows + off + 8));
    const int kind = static_cast<int>(rng() % 4);
    if (kind == 3) {  // small steps at 0 or 255, where results clip
        const int extreme = rng() % 2 ? 255 : 0;
        for (KelUint8 &v : a) {
            const int d = extreme + static_cast<int>(rng() % 13) - 6;
            v = static_cast<KelUint8>(d < 0 ? 0 : d > 255 ? 255 : d);
        }
        return a;
    }
    const int base = static_cast<int>(rng() % 256), step = static_cast<int>(rng() % 41) - 20;
    for (size_t k = 0; k < a.size(); ++k) {
        const int x = static_cast<int>((k + static_cast<size_t>(pitch) - static_cast<size_t>(off)) % static_cast<size_t>(pitch));
        const int v = kind == 0 ? static_cast<int>(rng() % 256)
                                : base + (x >= 4 ? step : 0) + static_cast<int>(rng() % 5) - 2 + (kind == 2 ? x : 0);
        a[k] = static_cast<KelUint8>(v < 0 ? 0 : v > 255 ? 255 : v);
    }
    return a;
}

// Thresholds from the standard's tables and beyond, every bS pattern.
struct Params {
    KelUint8 alpha[2], beta[2], tc0[16], bS[16];
};
Params RandomParams(std::mt19937 &rng) {
    Params p;
    for (int i = 0; i < 2; ++i) {
        const int idx = 16 + static_cast<int>(rng() % 36);
        const bool any = rng() % 8 == 0;
        p.alpha[i] = static_cast<KelUint8>(any ? rng() : static_cast<unsigned>(tblAlpha[idx]));
        p.beta[i] = static_cast<KelUint8>(any ? rng() % 64 : static_cast<unsigned>(tblBeta[idx]));
    }
    for (int i = 0; i < 16; ++i) {
        p.tc0[i] = static_cast<KelUint8>(rng() % 8 == 0 ? rng() % 64 : rng() % 26);
        p.bS[i] = static_cast<KelUint8>(rng() % 6);
    }
    if (rng() % 3 == 0) {  // the passes' pattern: edge 0 all 4, the rest 0..3
        for (int i = 0; i < 4; ++i) p.bS[i] = 4;
        for (int i = 4; i < 16; ++i) p.bS[i] = static_cast<KelUint8>(rng() % 4);
    }
    if (rng() % 6 == 0) {
        for (int i = 0; i < 4; ++i) p.bS[i] = 0;
    }
    if (rng() % 3 == 0) {  // some whole edges without strength: from none to all four filtered
        const unsigned kept = rng() % 16;
        for (int i = 0; i < 16; ++i) {
            if (!(kept >> (i / 4) & 1)) p.bS[i] = 0;
        }
    }
    if (rng() % 6 == 0) {  // only the macroblock edge, the passes' most frequent call
        for (int i = 4; i < 16; ++i) p.bS[i] = 0;
    }
    if (rng() % 3 == 0) {  // no segment at 4 (inter macroblocks), which the AVX2 forms filter apart
        for (KelUint8 &v : p.bS) {
            if (v == 4) v = static_cast<KelUint8>(rng() % 4);
        }
    }
    return p;
}

TEST(KelDeblockFilterSse2, EveryOperationMatchesPortable) {
    const unsigned seed = Seed();
    SCOPED_TRACE(SeedText(seed));
    std::mt19937 rng(seed);
    struct Op {
        const char *name;
        KelDeblockFilterFn c, simd;
        int size;
    };
    std::vector<Op> ops = {
        {"luma vertical", KelDeblockFilterLumaVerticalEdge_C_, KelDeblockFilterLumaVerticalEdge_SSE2_, 16},
        {"luma horizontal", KelDeblockFilterLumaHorizontalEdge_C_, KelDeblockFilterLumaHorizontalEdge_SSE2_, 16},
        {"chroma vertical", KelDeblockFilterChromaVerticalEdge_C_, KelDeblockFilterChromaVerticalEdge_SSE2_, 8},
        {"chroma horizontal", KelDeblockFilterChromaHorizontalEdge_C_, KelDeblockFilterChromaHorizontalEdge_SSE2_,
         8},
    };
    if (KelPlatformCpuFeatures() & KEL_CPU_FEATURE_AVX2) {
        ops.push_back({"AVX2 luma vertical", KelDeblockFilterLumaVerticalEdge_C_,
                       KelDeblockFilterLumaVerticalEdge_AVX2_, 16});
        ops.push_back({"AVX2 luma horizontal", KelDeblockFilterLumaHorizontalEdge_C_,
                       KelDeblockFilterLumaHorizontalEdge_AVX2_, 16});
    }
    const int trials = 1500 * static_cast<int>(ops.size());
    for (int trial = 0; trial < trials; ++trial) {
        const Op &op = ops[static_cast<size_t>(trial) % ops.size()];
        const int pitch = op.size + 8 + static_cast<int>(rng() % 13), off = static_cast<int>(rng() % 16);
        std::vector<KelUint8> a = Content(rng, pitch, op.size + 8, off);
        std::vector<KelUint8> b = a;
        const Params p = RandomParams(rng);
        const size_t start = static_cast<size_t>(off + 4 * pitch + 4);
        op.c(a.data() + start, pitch, p.alpha, p.beta, p.tc0, p.bS);
        op.simd(b.data() + start, pitch, p.alpha, p.beta, p.tc0, p.bS);
        ASSERT_EQ(a, b) << op.name << ", trial " << trial;
    }
}

// The chroma filters of both planes in one call against the portable
// single-plane filter run on each plane: Cb and Cr with content of their own
// (often one filtered and the other not), sharing pitch and strengths.
TEST(KelDeblockFilterSse2, ChromaPairsMatchPortable) {
    const unsigned seed = Seed();
    SCOPED_TRACE(SeedText(seed));
    std::mt19937 rng(seed);
    struct Op {
        const char *name;
        KelDeblockFilterFn c;
        KelDeblockFilterChromaPairFn pair;
    };
    std::vector<Op> ops = {
        {"portable pair vertical", KelDeblockFilterChromaVerticalEdge_C_, KelDeblockFilterChromaPairVerticalEdge_C_},
        {"portable pair horizontal", KelDeblockFilterChromaHorizontalEdge_C_,
         KelDeblockFilterChromaPairHorizontalEdge_C_},
        {"SSE2 pair vertical", KelDeblockFilterChromaVerticalEdge_C_, KelDeblockFilterChromaPairVerticalEdge_SSE2_},
        {"SSE2 pair horizontal", KelDeblockFilterChromaHorizontalEdge_C_,
         KelDeblockFilterChromaPairHorizontalEdge_SSE2_},
    };
    if (KelPlatformCpuFeatures() & KEL_CPU_FEATURE_AVX2) {
        ops.push_back({"AVX2 pair vertical", KelDeblockFilterChromaVerticalEdge_C_,
                       KelDeblockFilterChromaPairVerticalEdge_AVX2_});
        ops.push_back({"AVX2 pair horizontal", KelDeblockFilterChromaHorizontalEdge_C_,
                       KelDeblockFilterChromaPairHorizontalEdge_AVX2_});
    }
    const int trials = 1500 * static_cast<int>(ops.size());
    for (int trial = 0; trial < trials; ++trial) {
        const Op &op = ops[static_cast<size_t>(trial) % ops.size()];
        const int pitch = 16 + static_cast<int>(rng() % 13), off = static_cast<int>(rng() % 16);
        std::vector<KelUint8> cb = Content(rng, pitch, 16, off), cr = Content(rng, pitch, 16, off);
        std::vector<KelUint8> cbPair = cb, crPair = cr;
        const Params p = RandomParams(rng);
        const size_t start = static_cast<size_t>(off + 4 * pitch + 4);
        op.c(cb.data() + start, pitch, p.alpha, p.beta, p.tc0, p.bS);
        op.c(cr.data() + start, pitch, p.alpha, p.beta, p.tc0, p.bS);
        op.pair(cbPair.data() + start, crPair.data() + start, pitch, p.alpha, p.beta, p.tc0, p.bS);
        ASSERT_EQ(cb, cbPair) << op.name << ", trial " << trial;
        ASSERT_EQ(cr, crPair) << op.name << ", trial " << trial;
    }
}

// The macroblock-edge forms (edge 0 alone, values in words) against the
// portable edge filters given the same strengths in arrays (0 on the other
// edges), and the SSE2 and AVX2 forms against the portable one: strengths
// 0..3 per segment (all 0 among them), thresholds from the tables and
// beyond, luma and both chroma planes.
TEST(KelDeblockFilterSse2, MacroblockEdgeFormsMatchPortable) {
    const unsigned seed = Seed();
    SCOPED_TRACE(SeedText(seed));
    std::mt19937 rng(seed);
    struct Op {
        const char *name;
        KelDeblockFilterMbEdgeFn luma;
        KelDeblockFilterChromaPairMbEdgeFn chroma;
        bool vertical;
    };
    std::vector<Op> ops = {
        {"portable vertical", KelDeblockFilterLumaVerticalMbEdge_C_, KelDeblockFilterChromaPairVerticalMbEdge_C_, true},
        {"portable horizontal", KelDeblockFilterLumaHorizontalMbEdge_C_, KelDeblockFilterChromaPairHorizontalMbEdge_C_,
         false},
        {"SSE2 vertical", KelDeblockFilterLumaVerticalMbEdge_SSE2_, KelDeblockFilterChromaPairVerticalMbEdge_SSE2_,
         true},
        {"SSE2 horizontal", KelDeblockFilterLumaHorizontalMbEdge_SSE2_,
         KelDeblockFilterChromaPairHorizontalMbEdge_SSE2_, false},
    };
    if (KelPlatformCpuFeatures() & KEL_CPU_FEATURE_AVX2) {
        ops.push_back({"AVX2 vertical", KelDeblockFilterLumaVerticalMbEdge_AVX2_,
                       KelDeblockFilterChromaPairVerticalMbEdge_AVX2_, true});
        ops.push_back({"AVX2 horizontal", KelDeblockFilterLumaHorizontalMbEdge_AVX2_,
                       KelDeblockFilterChromaPairHorizontalMbEdge_AVX2_, false});
    }
    const int trials = 1500 * static_cast<int>(ops.size());
    for (int trial = 0; trial < trials; ++trial) {
        const Op &op = ops[static_cast<size_t>(trial) % ops.size()];
        Params p = RandomParams(rng);
        for (int i = 0; i < 16; ++i) p.bS[i] = static_cast<KelUint8>(i < 4 && rng() % 8 != 0 ? rng() % 4 : 0);
        for (int i = 4; i < 16; ++i) p.tc0[i] = 0;
        KelUint32 bS, tc0;
        std::memcpy(&bS, p.bS, 4);
        std::memcpy(&tc0, p.tc0, 4);
        const KelUint8 alpha[2] = {p.alpha[0], 0}, beta[2] = {p.beta[0], 0};
        // Luma: 16 lines, 4 samples before the edge and 12 after it.
        const int pitch = 24 + static_cast<int>(rng() % 13), off = static_cast<int>(rng() % 16);
        std::vector<KelUint8> want = Content(rng, pitch, 24, off);
        std::vector<KelUint8> got = want;
        const size_t start = static_cast<size_t>(off + 4 * pitch + 4);
        (op.vertical ? KelDeblockFilterLumaVerticalEdge_C_ : KelDeblockFilterLumaHorizontalEdge_C_)(
            want.data() + start, pitch, alpha, beta, p.tc0, p.bS);
        op.luma(got.data() + start, pitch, p.alpha[0], p.beta[0], tc0, bS);
        ASSERT_EQ(want, got) << op.name << " luma, trial " << trial;
        // Chroma: both planes, content of their own.
        const int pitchC = 16 + static_cast<int>(rng() % 13);
        std::vector<KelUint8> cb = Content(rng, pitchC, 16, off), cr = Content(rng, pitchC, 16, off);
        std::vector<KelUint8> cbGot = cb, crGot = cr;
        const size_t startC = static_cast<size_t>(off + 4 * pitchC + 4);
        (op.vertical ? KelDeblockFilterChromaPairVerticalEdge_C_ : KelDeblockFilterChromaPairHorizontalEdge_C_)(
            cb.data() + startC, cr.data() + startC, pitchC, alpha, beta, p.tc0, p.bS);
        op.chroma(cbGot.data() + startC, crGot.data() + startC, pitchC, p.alpha[0], p.beta[0], tc0, bS);
        ASSERT_EQ(cb, cbGot) << op.name << " Cb, trial " << trial;
        ASSERT_EQ(cr, crGot) << op.name << " Cr, trial " << trial;
    }
}

}  // namespace
