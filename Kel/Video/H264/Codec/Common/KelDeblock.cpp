#include "Kel/Video/H264/Codec/Common/KelDeblock.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#include <emmintrin.h>

#include "Kel/Video/H264/Codec/Common/KelDeblockFilter.h"
#include "Kel/Video/H264/Codec/Common/KelH264Tables.h"
#include "Platform/KelPlatformCpuFeatures.h"

namespace {

// Raster position (row x 4 + column) of each 4x4 block index.
constexpr KelUint8 kBlkToRaster[16] = {0, 1, 4, 5, 2, 3, 6, 7, 8, 9, 12, 13, 10, 11, 14, 15};

inline bool IsInter(const KelMb &mb) { return mb.mode > KEL_CODEC_MB_INTRA_BL; }
constexpr KelUint8 Clip51(KelInt32 v) { return static_cast<KelUint8>(v < 0 ? 0 : v > 51 ? 51 : v); }

// Quantiser-derived values of one kind of edge (macroblock or internal).
struct EdgeThresholds {
    KelUint8 indexA;
    KelUint8 alpha;
    KelUint8 beta;
};

// Every sum of a quantiser (0..255, as records hold them) and an offset
// (-128..127) clipped to 0..51, and the thresholds there, looked up at
// sum + kSumBias rather than clipped per edge.
constexpr KelInt32 kSumBias = 128;
struct ClippedSums {
    KelUint8 index[512], alpha[512], beta[512];
};
constexpr ClippedSums kClippedSums = [] {
    ClippedSums c{};
    for (KelInt32 i = 0; i < 512; ++i) {
        const KelUint8 index = Clip51(i - kSumBias);
        c.index[i] = index;
        c.alpha[i] = static_cast<KelUint8>(tblAlpha[index]);
        c.beta[i] = static_cast<KelUint8>(tblBeta[index]);
    }
    return c;
}();

EdgeThresholds Thresholds(KelInt32 q, KelInt32 offsetA, KelInt32 offsetB) {
    const KelInt32 a = q + offsetA + kSumBias, b = q + offsetB + kSumBias;
    return {kClippedSums.index[a], kClippedSums.alpha[a], kClippedSums.beta[b]};
}

inline KelUint8 Tc0(KelUint8 indexA, KelUint8 bS) { return tblTC0[indexA][(bS - 1) & 3]; }

inline bool AnyNonZero4(const KelUint8 *bS) {
    KelUint32 v;
    std::memcpy(&v, bS, 4);
    return v != 0;
}
inline bool AnyNonZero16(const KelUint8 *bS) {
    const KelDeblockBsPieces p = KelDeblockReadBs(bS);
    return (p.edge | p.middle | p.last) != 0;
}

// Working set of one macroblock and direction.
struct Work {
    KelUint8 bS[16];
    EdgeThresholds lumaEdge, lumaInner, chromaEdge, chromaInner;
};

// Filters one direction of one macroblock from its working set and its
// clipping values: luma, then (when chroma is wanted and chroma edge 0 or 1
// has a strength) Cb and Cr. Inlined into the pass, which calls it twice a
// macroblock: the thresholds and the macroblock's fields are then taken
// from where the pass holds them, not passed through memory.
[[gnu::always_inline]] inline void FilterDirectionWith(KelImage *pic, const KelMb &mb, const KelUint8 *bS,
                                                       const Work &w, bool chroma, const KelUint8 *tc0,
                                                       const KelUint8 *tc0C, const KelDeblockFilterFn lumaFn,
                                                       const KelDeblockFilterChromaPairFn chromaFn) {
    if (!AnyNonZero16(bS)) return;
    const KelUint8 alpha[2] = {w.lumaEdge.alpha, w.lumaInner.alpha};
    const KelUint8 beta[2] = {w.lumaEdge.beta, w.lumaInner.beta};
    lumaFn(pic->luma[0] + mb.reconOffsetY, static_cast<KelInt32>(pic->pitchY), alpha, beta, tc0, bS);
    if (!chroma || !(AnyNonZero4(bS) || AnyNonZero4(bS + 8))) return;
    const KelUint8 alphaC[2] = {w.chromaEdge.alpha, w.chromaInner.alpha};
    const KelUint8 betaC[2] = {w.chromaEdge.beta, w.chromaInner.beta};
    const KelInt32 pitchC = static_cast<KelInt32>(pic->pitchC);
    chromaFn(pic->chroma[0] + mb.reconOffsetC, pic->chroma[1] + mb.reconOffsetC, pitchC, alphaC, betaC, tc0C, bS);
}

// The same working out the clipping values first.
void FilterDirection(KelImage *pic, const KelMb &mb, const KelUint8 *bS, const Work &w, bool chroma,
                     const KelDeblockTc0Fn tc0Fn, const KelDeblockFilterFn lumaFn,
                     const KelDeblockFilterChromaPairFn chromaFn) {
    if (!AnyNonZero16(bS)) return;
    const KelUint8 indexA[4] = {w.lumaEdge.indexA, w.lumaInner.indexA, w.chromaEdge.indexA, w.chromaInner.indexA};
    alignas(16) KelUint8 tc0[16];
    alignas(16) KelUint8 tc0C[8];
    tc0Fn(bS, indexA, tc0, tc0C);
    FilterDirectionWith(pic, mb, bS, w, chroma, tc0, tc0C, lumaFn, chromaFn);
}

void SetEdgeThresholds(Work *w, const KelMb &cur, const KelMb &nb, KelInt32 offsetA, KelInt32 offsetB) {
    w->lumaEdge = Thresholds((cur.qp + nb.qp + 1) >> 1, offsetA, offsetB);
    w->chromaEdge = Thresholds((cur.qpC + nb.qpC + 1) >> 1, offsetA, offsetB);
}

void SetInnerThresholds(Work *w, const KelMb &mb, KelInt32 offsetA, KelInt32 offsetB) {
    w->lumaInner = Thresholds(mb.qp, offsetA, offsetB);
    w->chromaInner = Thresholds(mb.qpC, offsetA, offsetB);
}

// The kernels the passes run: the SSE2 forms (every x86-64 processor has
// SSE2), which give the portable forms' results, except the clipping values
// of both directions, whose SSSE3 form runs where the processor has SSSE3,
// and the luma edge filters and the chroma ones (both planes in one call),
// whose AVX2 forms run where it has AVX2 (the same results again), as do
// the filters of a macroblock edge alone. Chosen once.
struct Kernels {
    KelDeblockMbBsFn mbBs;
    KelDeblockTc0Fn tc0;
    KelDeblockTc0PairFn tc0Pair;
    KelDeblockFilterFn lumaV, lumaH;
    KelDeblockFilterChromaPairFn chromaV, chromaH;
    KelDeblockFilterMbEdgeFn lumaMbEdgeV, lumaMbEdgeH;
    KelDeblockFilterChromaPairMbEdgeFn chromaMbEdgeV, chromaMbEdgeH;
};
Kernels KernelsFor(KelUint32 features) {
    const bool avx2 = (features & KEL_CPU_FEATURE_AVX2) != 0;
    const bool ssse3 = (features & KEL_CPU_FEATURE_SSSE3) != 0;
    return {KelDeblockMbBs_SSE2_, KelDeblockTc0_SSE2_, ssse3 ? KelDeblockTc0Pair_SSSE3_ : KelDeblockTc0Pair_SSE2_,
            avx2 ? KelDeblockFilterLumaVerticalEdge_AVX2_ : KelDeblockFilterLumaVerticalEdge_SSE2_,
            avx2 ? KelDeblockFilterLumaHorizontalEdge_AVX2_ : KelDeblockFilterLumaHorizontalEdge_SSE2_,
            avx2 ? KelDeblockFilterChromaPairVerticalEdge_AVX2_ : KelDeblockFilterChromaPairVerticalEdge_SSE2_,
            avx2 ? KelDeblockFilterChromaPairHorizontalEdge_AVX2_ : KelDeblockFilterChromaPairHorizontalEdge_SSE2_,
            avx2 ? KelDeblockFilterLumaVerticalMbEdge_AVX2_ : KelDeblockFilterLumaVerticalMbEdge_SSE2_,
            avx2 ? KelDeblockFilterLumaHorizontalMbEdge_AVX2_ : KelDeblockFilterLumaHorizontalMbEdge_SSE2_,
            avx2 ? KelDeblockFilterChromaPairVerticalMbEdge_AVX2_ : KelDeblockFilterChromaPairVerticalMbEdge_SSE2_,
            avx2 ? KelDeblockFilterChromaPairHorizontalMbEdge_AVX2_
                 : KelDeblockFilterChromaPairHorizontalMbEdge_SSE2_};
}
const Kernels &PassKernels() {
    static const Kernels k = KernelsFor(KelPlatformCpuFeatures());
    return k;
}

struct Direction {
    const KelUint8 *blk;
    const KelUint8 *blk8x8;
    const KelUint8 *blk4x4;
    KelUint8 vertical;
    KelUint8 neighbourFlag;
};
constexpr Direction kDirections[2] = {
    {tblVEdgeToBlkIdx, tblVEdgeToBlk8x8Idx, tblVEdgeToBlk4x4Idx, 1, 8},
    {tblHEdgeToBlkIdx, tblHEdgeToBlk8x8Idx, tblHEdgeToBlk4x4Idx, 0, 4},
};

}  // namespace

void KelDeblockTc0_C_(const KelUint8 *bS, const KelUint8 *indexA, KelUint8 *tc0Luma, KelUint8 *tc0Chroma) {
    for (int i = 0; i < 16; ++i) tc0Luma[i] = Tc0(i < 4 ? indexA[0] : indexA[1], bS[i]);
    for (int s = 0; s < 4; ++s) {
        tc0Chroma[s] = Tc0(indexA[2], bS[s]);
        tc0Chroma[4 + s] = Tc0(indexA[3], bS[8 + s]);
    }
}

void KelDeblockTc0Pair_C_(const KelUint8 *bS, const KelUint8 *indexA, KelUint8 *tc0Luma, KelUint8 *tc0Chroma) {
    const KelUint8 v[4] = {indexA[0], indexA[2], indexA[3], indexA[5]};
    const KelUint8 h[4] = {indexA[1], indexA[2], indexA[4], indexA[5]};
    KelDeblockTc0_C_(bS, v, tc0Luma, tc0Chroma);
    KelDeblockTc0_C_(bS + 16, h, tc0Luma + 16, tc0Chroma + 8);
}

void KelGetInternalEdgeBs_C_(const KelMb *mb, const KelUint8 *blkIdxTable, const KelUint8 *blk8x8Table,
                             const KelUint8 *blk4x4Table, KelUint8 vertical, KelUint8 sMode, KelUint8 *bS) {
    (void)blk4x4Table;
    (void)vertical;
    if (mb->mode < KEL_CODEC_MB_INTRA_BL || (mb->mode == KEL_CODEC_MB_INTRA_BL && sMode == 0)) {
        std::memset(bS + 4, 3, 12);
        return;
    }
    for (int i = 4; i < 16; ++i) {
        const KelUint8 p = blkIdxTable[i - 4], q = blkIdxTable[i];
        const bool coefs = mb->nonZero[p] != 0 || mb->nonZero[q] != 0;
        if (mb->mode == KEL_CODEC_MB_INTRA_BL) {
            bS[i] = coefs ? 1 : 0;
            continue;
        }
        // With residual prediction the final residual decides, not the
        // macroblock's own coefficients (they may cancel what is predicted).
        const bool residual = mb->residualPredFlag
                                  ? mb->resNonZero[kBlkToRaster[p]] != 0 || mb->resNonZero[kBlkToRaster[q]] != 0
                                  : coefs;
        if (residual) {
            bS[i] = 2;
        } else if (!KelDeblockMbHasOneMotion(*mb) &&
                   (KelDeblockMvDiffer(mb->mv[p], mb->mv[q]) ||
                    mb->refIdx[blk8x8Table[i - 4]] != mb->refIdx[blk8x8Table[i]])) {
            bS[i] = 1;
        } else {
            bS[i] = 0;
        }
    }
}

void KelGetSliceBoundaryBs_(const KelMb *cur, const KelMb *nb, const KelUint8 *blkIdxTable,
                            const KelUint8 *blk8x8Table, const KelUint8 *blk4x4Table, KelUint8 vertical,
                            KelUint8 sMode, KelUint8 *bS) {
    (void)blk4x4Table;
    (void)vertical;
    if (cur->mode < KEL_CODEC_MB_INTER || nb->mode < KEL_CODEC_MB_INTER) {
        std::memset(bS, 4, 4);
        if (sMode == 0) return;
        const bool curBl = cur->mode == KEL_CODEC_MB_INTRA_BL, nbBl = nb->mode == KEL_CODEC_MB_INTRA_BL;
        for (int s = 0; s < 4; ++s) {
            const KelUint8 q = blkIdxTable[s], p = blkIdxTable[12 + s];
            if (curBl && nbBl) {
                bS[s] = (cur->nonZero[q] != 0 || nb->nonZero[p] != 0) ? 1 : 0;
            } else if (curBl && IsInter(*nb)) {
                bS[s] = nb->resNonZero[kBlkToRaster[p]] != 0 ? 2 : 1;
            } else if (nbBl && IsInter(*cur)) {
                bS[s] = cur->resNonZero[kBlkToRaster[q]] != 0 ? 2 : 1;
            }
        }
        return;
    }
    // The four strengths are put together in one word (segment s in byte s,
    // little-endian as every target) and stored at once.
    KelUint32 two = 0;
    for (int s = 0; s < 4; ++s) {
        const KelUint8 q = blkIdxTable[s], p = blkIdxTable[12 + s];
        const bool coded = (cur->residualPredFlag ? cur->resNonZero[kBlkToRaster[q]] : cur->nonZero[q]) != 0 ||
                           (nb->residualPredFlag ? nb->resNonZero[kBlkToRaster[p]] : nb->nonZero[p]) != 0;
        two |= static_cast<KelUint32>(coded) << (8 * s);
    }
    KelUint32 one = 0;
    if (!KelDeblockMbHasOneMotion(*cur) || !KelDeblockMbHasOneMotion(*nb)) {
        for (int s = 0; s < 4; ++s) {
            const KelUint8 q = blkIdxTable[s], p = blkIdxTable[12 + s];
            const bool moved = KelDeblockMvDiffer(cur->mv[q], nb->mv[p]) ||
                               cur->refIdx[blk8x8Table[s]] != nb->refIdx[blk8x8Table[12 + s]];
            one |= static_cast<KelUint32>(moved) << (8 * s);
        }
    } else if (KelDeblockMvDiffer(cur->mv[0], nb->mv[0]) || cur->refIdx[0] != nb->refIdx[0]) {
        one = 0x01010101u;
    }
    // 2 where coded, else 1 where the motion differs.
    const KelUint32 packed = 2 * two | (one & ~two);
    std::memcpy(bS, &packed, 4);
}

void KelDeblockMbBs_C_(const KelMb *mb, const KelMb *left, const KelMb *top, KelUint8 sMode, KelUint8 *bS) {
    const KelMb *nb[2] = {left, top};
    for (int d = 0; d < 2; ++d) {
        const Direction &dir = kDirections[d];
        KelUint8 *out = bS + 16 * d;
        if (nb[d]) {
            KelGetSliceBoundaryBs_(mb, nb[d], dir.blk, dir.blk8x8, dir.blk4x4, dir.vertical, sMode, out);
        } else {
            std::memset(out, 0, 4);
        }
        KelGetInternalEdgeBs_C_(mb, dir.blk, dir.blk8x8, dir.blk4x4, dir.vertical, sMode, out);
        if (mb->transform8x8) {
            std::memset(out + 4, 0, 4);
            std::memset(out + 12, 0, 4);
        }
    }
}

namespace {

// An inter macroblock of one motion without coded blocks (and without
// residual prediction, whose final residual would decide instead): every
// internal edge has strength 0.
bool IsStill(const KelMb &mb) {
    if (mb.mode < KEL_CODEC_MB_INTER || !KelDeblockMbHasOneMotion(mb) || mb.residualPredFlag) return false;
    KelUint64 v[2];
    std::memcpy(v, mb.nonZero, 16);
    return (v[0] | v[1]) == 0;
}
// Two still macroblocks of the same reference and close motion: their
// common edge has strength 0 too. a is still; bStill is 2 when b is known
// to be still, 1 when known not to be, 0 when not known.
bool StillAlike(const KelMb &a, const KelMb &b, KelUint8 bStill) {
    const bool still = bStill != 0 ? bStill == 2 : IsStill(b);
    if (!still || a.refIdx[0] != b.refIdx[0]) return false;
    // Mostly the same motion (still areas): one comparison of both parts.
    KelUint32 ma, mb;
    std::memcpy(&ma, &a.mv[0], 4);
    std::memcpy(&mb, &b.mv[0], 4);
    return ma == mb || !KelDeblockMvDiffer(a.mv[0], b.mv[0]);
}

// Macroblock-edge strengths (segment s in byte s) between a still
// macroblock cur (q side, none of its blocks coded) and an inter neighbour
// nb (p side) in direction d, as the general strength functions give them: 2
// where nb's block on the edge is coded, else 1 where the motion differs.
// nb's blocks on the edge are its last column (vertical) or row: raster
// positions 3, 7, 11, 15 or 12..15, block-scan indices 5, 7, 13, 15 or 10,
// 11, 14, 15.
[[gnu::always_inline]] inline KelUint32 StillEdgeBs(const KelMb &cur, const KelMb &nb, int d) {
    const Direction &dir = kDirections[d];
    // The edge's four flags moved to bytes 0..3 by shuffles (the flags are
    // 0..255, which the shifts and packs keep apart from 0), then 1 where
    // not 0.
    __m128i edge;
    if (nb.residualPredFlag) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(nb.resNonZero));
        if (d == 0) {  // the top byte of each 32-bit group
            const __m128i w = _mm_packs_epi32(_mm_srli_epi32(v, 24), _mm_setzero_si128());
            edge = _mm_packus_epi16(w, w);
        } else {
            edge = _mm_srli_si128(v, 12);
        }
    } else {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(nb.nonZero));
        if (d == 0) {  // odd bytes 5, 7, 13, 15: words 1 and 3 of the odd bytes packed
            const __m128i odd = _mm_srli_epi16(v, 8);
            edge = _mm_shufflelo_epi16(_mm_packus_epi16(odd, odd), _MM_SHUFFLE(3, 1, 3, 1));
        } else {  // bytes 10, 11, 14, 15: words 5 and 7
            edge = _mm_srli_si128(_mm_shufflehi_epi16(v, _MM_SHUFFLE(3, 1, 3, 1)), 8);
        }
    }
    const KelUint32 zero = static_cast<KelUint32>(_mm_cvtsi128_si32(_mm_cmpeq_epi8(edge, _mm_setzero_si128())));
    const KelUint32 two = ~zero & 0x01010101u;
    KelUint32 one = 0;
    if (KelDeblockMbHasOneMotion(nb)) {
        if (KelDeblockMvDiffer(cur.mv[0], nb.mv[0]) || cur.refIdx[0] != nb.refIdx[0]) one = 0x01010101u;
    } else {
        for (int s = 0; s < 4; ++s) {
            const KelUint8 q = dir.blk[s], p = dir.blk[12 + s];
            const bool moved = KelDeblockMvDiffer(cur.mv[q], nb.mv[p]) ||
                               cur.refIdx[dir.blk8x8[s]] != nb.refIdx[dir.blk8x8[12 + s]];
            one |= static_cast<KelUint32>(moved) << (8 * s);
        }
    }
    return 2 * two | (one & ~two);
}

// Thresholds of a macroblock's internal edges, kept from one macroblock to
// the next while its quantisers and offsets stay the same (they mostly do
// across a picture). Inlined: the test is a few instructions, the call was
// more.
struct InnerThresholdCache {
    KelUint64 key = ~0ull;  // no macroblock's key (those fit in 32 bits)
    EdgeThresholds luma{}, chroma{};
};
[[gnu::always_inline]] inline const InnerThresholdCache &InnerThresholds(InnerThresholdCache *c, const KelMb &mb) {
    const KelUint64 key = mb.qp | static_cast<KelUint32>(mb.qpC) << 8 |
                          static_cast<KelUint32>(static_cast<KelUint8>(mb.filterOffsetA)) << 16 |
                          static_cast<KelUint32>(static_cast<KelUint8>(mb.filterOffsetB)) << 24;
    if (key != c->key) {
        c->key = key;
        c->luma = Thresholds(mb.qp, mb.filterOffsetA, mb.filterOffsetB);
        c->chroma = Thresholds(mb.qpC, mb.filterOffsetA, mb.filterOffsetB);
    }
    return *c;
}

// What the still test needs of a neighbour, in one word: 1 for a
// macroblock that is not still; for a still one its reference and vector
// above a set bit 40 (so never 0 or 1). Two still macroblocks of the same
// reference and vector have the same word.
constexpr KelUint64 kNotStill = 1;
inline KelUint64 StillWord(const KelMb &mb) {
    if (!IsStill(mb)) return kNotStill;
    KelUint32 mv;
    std::memcpy(&mv, &mb.mv[0], 4);
    return mv | static_cast<KelUint64>(static_cast<KelUint8>(mb.refIdx[0])) << 32 | 1ull << 40;
}

// Two still words of the same reference and close vectors (what StillAlike
// asks of two still macroblocks).
inline bool StillWordsAlike(KelUint64 a, KelUint64 b) {
    if ((a ^ b) >> 32 != 0) return false;
    const KelMv va{static_cast<KelInt16>(a), static_cast<KelInt16>(a >> 16)};
    const KelMv vb{static_cast<KelInt16>(b), static_cast<KelInt16>(b >> 16)};
    return !KelDeblockMvDiffer(va, vb);
}

// Each macroblock's still word as worked out for it in this pass (0: not
// worked out): a macroblock's left neighbour is the one before it, its upper
// neighbour the last one of its column (for pictures up to kColumns
// macroblocks wide).
struct StillMemo {
    static constexpr KelUint32 kColumns = 256;
    KelUint64 left = 0;
    KelUint64 above[kColumns];  // the picture's columns zeroed by the pass
};

// What one pass holds for its macroblocks' filters.
struct PassContext {
    KelImage *pic;
    const Kernels *kernels;
    InnerThresholdCache inner;
    KelUint8 sMode;
};

// Macroblock edge d of a still macroblock beside the inter macroblock n:
// its strengths, clipping values and filters, the direction known when
// compiled.
template <int d>
[[gnu::always_inline]] inline void FilterStillMbEdge(const PassContext &c, const KelMb &mb, const KelMb &n,
                                                     const InnerThresholdCache &in, bool chroma) {
    const KelUint32 packed = StillEdgeBs(mb, n, d);
    if (packed == 0) return;
    KelImage *const pic = c.pic;
    const Kernels &k = *c.kernels;
    const EdgeThresholds luma =
        n.qp == mb.qp ? in.luma : Thresholds((mb.qp + n.qp + 1) >> 1, mb.filterOffsetA, mb.filterOffsetB);
    // bS 2 takes tC0's second column, bS 1 its first (bytes 0 or 1 times
    // the value, which fits in a byte).
    const KelUint32 two = packed >> 1 & 0x01010101u, one = packed & 0x01010101u;
    const KelUint32 tc0Luma = two * tblTC0[luma.indexA][1] + one * tblTC0[luma.indexA][0];
    (d == 0 ? k.lumaMbEdgeV : k.lumaMbEdgeH)(pic->luma[0] + mb.reconOffsetY, static_cast<KelInt32>(pic->pitchY),
                                             luma.alpha, luma.beta, tc0Luma, packed);
    if (!chroma) return;
    const EdgeThresholds chromaEdge =
        n.qpC == mb.qpC ? in.chroma : Thresholds((mb.qpC + n.qpC + 1) >> 1, mb.filterOffsetA, mb.filterOffsetB);
    const KelUint32 tc0Chroma = two * tblTC0[chromaEdge.indexA][1] + one * tblTC0[chromaEdge.indexA][0];
    (d == 0 ? k.chromaMbEdgeV : k.chromaMbEdgeH)(pic->chroma[0] + mb.reconOffsetC, pic->chroma[1] + mb.reconOffsetC,
                                                 static_cast<KelInt32>(pic->pitchC), chromaEdge.alpha,
                                                 chromaEdge.beta, tc0Chroma, packed);
}

// A still macroblock beside inter macroblocks (or none) across edgeNb
// (null: that edge not filtered) has strengths on its macroblock edges
// only: those are worked out here, each with its clipping values, and only
// those edges filtered. Apart from FilterMb, whose full working set (and the
// registers it saves) these calls do not need.
[[gnu::noinline]] void FilterStillMb(PassContext *c, const KelMb &mb, const KelMb *const edgeNb[2], bool chroma) {
    const InnerThresholdCache &in = InnerThresholds(&c->inner, mb);
    if (edgeNb[0]) FilterStillMbEdge<0>(*c, mb, *edgeNb[0], in, chroma);
    if (edgeNb[1]) FilterStillMbEdge<1>(*c, mb, *edgeNb[1], in, chroma);
}

// Whether a still macroblock's edges are all beside inter macroblocks (or
// not filtered): FilterStillMb's case.
inline bool StillBesideInter(const KelMb *const edgeNb[2]) {
    return (!edgeNb[0] || edgeNb[0]->mode >= KEL_CODEC_MB_INTER) &&
           (!edgeNb[1] || edgeNb[1]->mode >= KEL_CODEC_MB_INTER);
}

// Filters one macroblock: its macroblock edges across edgeNb (null: that
// edge not filtered) and its internal edges. Out of line, so that the
// pass's loop keeps its own values in registers for the macroblocks it
// passes over.
[[gnu::noinline]] void FilterMb(PassContext *c, const KelMb &mb, const KelMb *const edgeNb[2], bool chroma) {
    KelImage *const pic = c->pic;
    const Kernels &k = *c->kernels;
    const InnerThresholdCache &in = InnerThresholds(&c->inner, mb);
    Work w[2];
    KelUint8 anyAlpha = in.luma.alpha | in.chroma.alpha;
    for (int d = 0; d < 2; ++d) {
        w[d].lumaInner = in.luma;
        w[d].chromaInner = in.chroma;
        if (edgeNb[d]) {
            // The average of two equal quantisers is that quantiser.
            const KelMb &n = *edgeNb[d];
            w[d].lumaEdge =
                n.qp == mb.qp ? in.luma : Thresholds((mb.qp + n.qp + 1) >> 1, mb.filterOffsetA, mb.filterOffsetB);
            w[d].chromaEdge = n.qpC == mb.qpC
                                  ? in.chroma
                                  : Thresholds((mb.qpC + n.qpC + 1) >> 1, mb.filterOffsetA, mb.filterOffsetB);
            anyAlpha |= w[d].lumaEdge.alpha | w[d].chromaEdge.alpha;
        } else {
            w[d].lumaEdge = w[d].chromaEdge = EdgeThresholds{0, 0, 0};
        }
    }
    // A threshold alpha of 0 (indexA below 16) lets no line through: at such
    // quantisers the macroblock keeps its samples whatever the strengths.
    if (anyAlpha == 0) return;
    alignas(16) KelUint8 bS[32];
    k.mbBs(&mb, edgeNb[0], edgeNb[1], c->sMode, bS);
    // Both directions' clipping values in one call.
    const KelUint8 indexA[6] = {w[0].lumaEdge.indexA,   w[1].lumaEdge.indexA,   in.luma.indexA,
                                w[0].chromaEdge.indexA, w[1].chromaEdge.indexA, in.chroma.indexA};
    alignas(16) KelUint8 tc0[32];
    alignas(16) KelUint8 tc0C[16];
    k.tc0Pair(bS, indexA, tc0, tc0C);
    FilterDirectionWith(pic, mb, bS, w[0], chroma, tc0, tc0C, k.lumaV, k.chromaV);
    FilterDirectionWith(pic, mb, bS + 16, w[1], chroma, tc0 + 16, tc0C + 8, k.lumaH, k.chromaH);
}

// kNarrow: the picture is at most StillMemo::kColumns macroblocks wide, so
// every column has its memo entry (no test a macroblock).
template <bool kStillExit, bool kNarrow>
void FilterSlice(KelImage *pic, KelMb *mbs, const KelUint8 *mbNeighborFlags, KelUint32 widthMbs, KelUint32 firstMb,
                 KelUint32 lastMb, KelUint8 sMode) {
    if (lastMb == ~0u || firstMb > lastMb) return;
    PassContext context{pic, &PassKernels(), {}, sMode};
    // Only the picture's columns are read before written (0: not worked
    // out, above the slice's first row and left of its first macroblock).
    StillMemo memo;
    const KelUint32 memoColumns = widthMbs < StillMemo::kColumns ? widthMbs : StillMemo::kColumns;
    std::memset(memo.above, 0, sizeof(memo.above[0]) * memoColumns);
    // The macroblock edges inside the picture, as neighbour flags: the upper
    // one from the second row on, the left one past the first column.
    constexpr unsigned kLeft = kDirections[0].neighbourFlag, kUp = kDirections[1].neighbourFlag;
    unsigned up = firstMb >= widthMbs ? kUp : 0u;
    // The record walks with the index (no multiplication a macroblock); the
    // neighbours are a record and a row of records before it.
    KelMb *record = mbs + firstMb;
    // Held here: the records' byte stores would make the compiler read them
    // from the picture record again at every macroblock.
    const KelUint8 *const lumaPlane = pic->luma[0], *const cbPlane = pic->chroma[0], *const crPlane = pic->chroma[1];
    const std::ptrdiff_t pitchY = pic->pitchY, pitchC = pic->pitchC;
    // Row by row: the column is the inner loop's count, the upper edge the
    // row's.
    KelMb *const lastRecord = mbs + lastMb;
    // The last record with four records after it in the slice (records past
    // lastMb need not exist), as an address: 0 when there is none.
    const std::uintptr_t aheadLast = lastMb >= 4 ? reinterpret_cast<std::uintptr_t>(mbs + (lastMb - 4)) : 0;
    KelUint32 column = firstMb % widthMbs;
    // The index of the row's column 0 (the macroblock's index: this plus its
    // column).
    KelUint32 rowBase = firstMb - column;
    for (; record <= lastRecord; column = 0, up = kUp, rowBase += widthMbs) {
        const std::ptrdiff_t rowLeft = widthMbs - 1 - column;
        KelMb *const rowLast = lastRecord - record < rowLeft ? lastRecord : record + rowLeft;
        for (; record <= rowLast; ++record, ++column) {
            const bool memoColumn = kNarrow || column < StillMemo::kColumns;
            // This macroblock's entries replace the ones before it (with 0 for
            // a macroblock passed over).
            const KelUint64 leftWord = memo.left, aboveWord = memoColumn ? memo.above[column] : 0;
            KelMb &mb = *record;
            // The picture and the records were written long before this pass:
            // what the macroblocks ahead read is asked for now, so that the
            // still test's and the kernels' first loads do not wait for memory.
            // A cache line holds a row of four luma blocks (eight chroma ones):
            // the first macroblock of each four asks for the luma rows of the
            // four 8..11 columns ahead, the first of each eight for the chroma
            // rows of the eight 16..23 ahead.
            if (reinterpret_cast<std::uintptr_t>(record) <= aheadLast) {
                const KelMb &ahead = record[4];
                __builtin_prefetch(&ahead.mode);
                __builtin_prefetch(ahead.nonZero);
                __builtin_prefetch(&ahead.isDeblocked);
                __builtin_prefetch(&ahead.residualPredFlag);
            }
            if ((column & 3) == 0 && column + 8 < widthMbs) {
                const KelUint8 *row = lumaPlane + mb.reconOffsetY + 128;
                for (int r = 0; r < 16; r += 2, row += 2 * pitchY) {
                    __builtin_prefetch(row);
                    __builtin_prefetch(row + pitchY);
                }
                if ((column & 7) == 0 && column + 16 < widthMbs) {
                    const KelUint8 *cb = cbPlane + mb.reconOffsetC + 128, *cr = crPlane + mb.reconOffsetC + 128;
                    for (int r = 0; r < 8; ++r, cb += pitchC, cr += pitchC) {
                        __builtin_prefetch(cb);
                        __builtin_prefetch(cr);
                    }
                }
            }
            if (mb.isDeblocked || mb.dblkIdc == 1) {
                memo.left = 0;
                if (memoColumn) memo.above[column] = 0;
                continue;
            }
            mb.isDeblocked = mb.isDecoded;
            bool still = false;
            KelUint64 word = 0;
            if constexpr (kStillExit) {
                // Nothing to filter: no strengths, thresholds or filter calls.
                word = StillWord(mb);
                memo.left = word;
                if (memoColumn) memo.above[column] = word;
                still = word != kNotStill;
                // Both neighbours with this word (alike, whether their edges are
                // filtered or not), the most frequent case: passed over before
                // the filtered edges are worked out.
                if (still && leftWord == word && aboveWord == word) continue;
            }
            const bool crossSlice = mb.dblkIdc == 0 || mb.dblkIdc == 4;
            const bool chroma = mb.dblkIdc <= 3;
            // The macroblock edges filtered: those inside the picture, and inside
            // the slice unless the record's idc filters across slices.
            const unsigned inPicture = (column != 0 ? kLeft : 0u) | up;
            const unsigned filtered = inPicture & (crossSlice ? 0xFFu : mbNeighborFlags[rowBase + column]);
            const bool edgeFiltered[2] = {(filtered & kLeft) != 0, (filtered & kUp) != 0};
            if constexpr (kStillExit) {
                // The neighbour's word when known (the same word: alike), else
                // its record.
                const auto edgeStill = [&](int d, KelUint64 known) {
                    if (!edgeFiltered[d] || known == word) return true;
                    if (known != 0) return known != kNotStill && StillWordsAlike(known, word);
                    return StillAlike(mb, d == 0 ? record[-1] : *(record - widthMbs), 0);
                };
                if (still && edgeStill(0, leftWord) && edgeStill(1, aboveWord)) continue;
            }
            const KelMb *const edgeNb[2] = {edgeFiltered[0] ? record - 1 : nullptr,
                                            edgeFiltered[1] ? record - widthMbs : nullptr};
            if (still && StillBesideInter(edgeNb)) {
                FilterStillMb(&context, mb, edgeNb, chroma);
            } else {
                FilterMb(&context, mb, edgeNb, chroma);
            }
        }
    }
}
}  // namespace

void KelDeblockFilterSlice(KelImage *pic, KelMb *mbs, const KelUint8 *mbNeighborFlags, KelUint32 widthMbs,
                           KelUint32 firstMb, KelUint32 lastMb, KelUint8 sMode) {
    FilterSlice<false, false>(pic, mbs, mbNeighborFlags, widthMbs, firstMb, lastMb, sMode);
}

void KelDeblockFilterSliceEarlyExit(KelImage *pic, KelMb *mbs, const KelUint8 *mbNeighborFlags, KelUint32 widthMbs,
                                    KelUint32 firstMb, KelUint32 lastMb, KelUint8 sMode) {
    if (widthMbs <= StillMemo::kColumns) {
        FilterSlice<true, true>(pic, mbs, mbNeighborFlags, widthMbs, firstMb, lastMb, sMode);
    } else {
        FilterSlice<true, false>(pic, mbs, mbNeighborFlags, widthMbs, firstMb, lastMb, sMode);
    }
}

void KelDeblockFilterSliceBoundaries(KelImage *pic, const KelMb *mbs, const KelUint8 *mbNeighborFlags,
                                     KelUint32 widthMbs, KelUint32 numMbs, KelUint8 sMode) {
    const Kernels &k = PassKernels();
    // Whole rows as the picture has them; records past numMbs do not exist,
    // so a last row cut short stops there.
    for (KelUint32 i = 0; i < numMbs; ++i) {
        const KelMb &mb = mbs[i];
        const bool hasNeighbour[2] = {i % widthMbs != 0, i >= widthMbs};
        const KelUint32 neighbour[2] = {i - 1, i - widthMbs};
        for (int d = 0; d < 2; ++d) {
            const Direction &dir = kDirections[d];
            if (!hasNeighbour[d] || (mbNeighborFlags[i] & dir.neighbourFlag) != 0) continue;
            Work w;
            std::memset(w.bS, 0, sizeof w.bS);
            const KelMb &nb = mbs[neighbour[d]];
            KelGetSliceBoundaryBs_(&mb, &nb, dir.blk, dir.blk8x8, dir.blk4x4, dir.vertical, sMode, w.bS);
            SetEdgeThresholds(&w, mb, nb, mb.filterOffsetA, mb.filterOffsetB);
            w.lumaInner = w.chromaInner = EdgeThresholds{0, 0, 0};
            FilterDirection(pic, mb, w.bS, w, mb.dblkIdc <= 3, k.tc0, dir.vertical ? k.lumaV : k.lumaH,
                            dir.vertical ? k.chromaV : k.chromaH);
        }
    }
}

void KelDeblockFilterSliceIMbs(KelImage *pic, const KelMb *mbs, KelUint32 widthMbs, const KelUint8 *mbNeighborFlags,
                               KelUint32 firstMb, KelUint32 lastMb, KelUint8 idc, KelInt8 filterOffsetA,
                               KelInt8 filterOffsetB, KelUint8 sMode) {
    if (idc == 1) return;
    const Kernels &k = PassKernels();
    const bool crossSlice = idc == 0 || idc == 4;
    const bool chroma = idc <= 3;
    for (KelUint32 i = firstMb; i <= lastMb && lastMb != ~0u; ++i) {
        const KelMb &mb = mbs[i];
        if (mb.mode >= KEL_CODEC_MB_INTER) continue;
        const bool bl = mb.mode == KEL_CODEC_MB_INTRA_BL;
        const bool hasNeighbour[2] = {i % widthMbs != 0, i >= widthMbs};
        const KelUint32 neighbour[2] = {i - 1, i - widthMbs};
        Work w;
        SetInnerThresholds(&w, mb, filterOffsetA, filterOffsetB);
        for (int d = 0; d < 2; ++d) {
            const Direction &dir = kDirections[d];
            std::memset(w.bS, 0, 4);
            w.lumaEdge = w.chromaEdge = EdgeThresholds{0, 0, 0};
            if (hasNeighbour[d] && (crossSlice || (mbNeighborFlags[i] & dir.neighbourFlag) != 0)) {
                const KelMb &nb = mbs[neighbour[d]];
                if (nb.mode < KEL_CODEC_MB_INTER) {
                    for (int s = 0; s < 4; ++s) {
                        if (sMode != 0 && bl && nb.mode == KEL_CODEC_MB_INTRA_BL) {
                            w.bS[s] = (mb.nonZero[dir.blk[s]] != 0 || nb.nonZero[dir.blk[12 + s]] != 0) ? 1 : 0;
                        } else {
                            w.bS[s] = 4;
                        }
                    }
                    SetEdgeThresholds(&w, mb, nb, filterOffsetA, filterOffsetB);
                }
            }
            for (int e = 4; e < 16; ++e) {
                if (sMode != 0 && bl) {
                    w.bS[e] = (mb.nonZero[dir.blk[e - 4]] != 0 || mb.nonZero[dir.blk[e]] != 0) ? 1 : 0;
                } else {
                    w.bS[e] = 3;
                }
            }
            if (mb.transform8x8) {
                std::memset(w.bS + 4, 0, 4);
                std::memset(w.bS + 12, 0, 4);
            }
            FilterDirection(pic, mb, w.bS, w, chroma, k.tc0, dir.vertical ? k.lumaV : k.lumaH,
                            dir.vertical ? k.chromaV : k.chromaH);
        }
    }
}
