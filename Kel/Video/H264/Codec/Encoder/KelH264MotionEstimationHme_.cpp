#include "Kel/Video/H264/Codec/Encoder/KelH264MotionEstimationHme_.h"

#include <emmintrin.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "Kel/Utils/KelMisc.h"
#include "Kel/Video/Common/KelBlockKernels.h"
#include "Kel/Video/H264/Codec/Common/KelImage.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264MeHmeCell.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264MeHmeSparse.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264MotionEstimationInternal.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264RateControl.h"
#include "Platform/KelPlatformCpuFeatures.h"

using namespace kelme;

namespace {

KelSizeT Bytes(const KelMEHmeLevel *l, KelSizeT each) { return static_cast<KelSizeT>(l->count) * each; }

// The vector differences (in level samples) a block of the level can see,
// either side of zero: any two vectors inside a block's limits differ by at
// most the limits' span.
KelInt32 VectorSpan(const KelMEHmeLevel *l) {
    return 4 * static_cast<KelInt32>(l->width > l->height ? l->width : l->height) + 32;
}
KelSizeT VectorCostBytes(const KelMEHmeLevel *l) {
    return (2 * static_cast<KelSizeT>(VectorSpan(l)) + 1) * sizeof(KelUint32);
}

// The code lengths of the vector differences -span..span (in level
// samples) at the level's scale into out, straight from their formula
// (Bits' table stops short of the larger differences).
void FillVectorLengths(KelUint32 *out, KelInt32 span, KelUint32 levelIndex) {
    const KelInt32 scale = 1 << (levelIndex + 3);
    for (KelInt32 d = -span; d <= span; ++d) out[d + span] = SeLength(d * scale);
}

// lambda times the lengths len[0..n - 1] into out; whether every window
// cost (a 4x4 SAD at the level's shift plus two of these terms) stays
// below the whole-window kernel's 2^25 (the lengths grow with the
// difference's size, so the ends are the largest).
bool FillVectorCosts(KelUint32 *out, const KelUint32 *len, KelSizeT n, KelUint32 levelIndex, KelUint32 lambda) {
    for (KelSizeT i = 0; i < n; ++i) out[i] = lambda * len[i];
    const KelUint64 largest = KelUint64{lambda} * (len[0] > len[n - 1] ? len[0] : len[n - 1]);
    return levelIndex < 8 && (KelUint64{16 * 255} << (2 * levelIndex + 2)) + 2 * largest < (KelUint64{1} << 25);
}

// The level's costs for its current lambda (single-threaded: the lambda is
// set before the picture's searches start).
void MakeVectorCosts(KelMEHmeLevel *l) {
    if (!l->vectorCost || !l->vectorLength) return;
    l->vectorCostWindow = FillVectorCosts(l->vectorCost, l->vectorLength, 2 * static_cast<KelSizeT>(VectorSpan(l)) + 1,
                                          static_cast<KelUint32>(l->levelIndex), l->lambda);
    l->vectorCostLambda = l->lambda;
    l->vectorCostReady = true;
}

// The grid: every sparseY-th row, every sparseX-th column of it.
void MarkGrid(KelMEHmeLevel *l) {
    const KelUint32 sx = l->sparseX ? l->sparseX : 1, sy = l->sparseY ? l->sparseY : 1;
    if (sx == 1 && sy == 1) {
        std::memset(l->onGrid, 1, l->count);
        return;
    }
    std::memset(l->onGrid, 0, l->count);
    for (KelUint32 r = 0; r < l->height; r += sy)
        for (KelUint32 c = 0; c < l->width; c += sx) l->onGrid[r * l->width + c] = 1;
}

void FillLimits(KelMEHmeLevel *l) {
    for (KelUint32 k = 0; k < l->count; ++k) {
        const KelInt32 c = static_cast<KelInt32>(k % l->width), r = static_cast<KelInt32>(k / l->width);
        l->minMvX[k] = -4 * c - 16;
        l->maxMvX[k] = 4 * (static_cast<KelInt32>(l->width) - c) + 16;
        l->minMvY[k] = -4 * r - 16;
        l->maxMvY[k] = 4 * (static_cast<KelInt32>(l->height) - r) + 16;
    }
}

void Configure(KelMEHmeLevel *l, bool last, KelUint32 sx, KelUint32 sy, KelInt32 rx, KelInt32 ry) {
    l->sparseX = last ? sx : 1;
    l->sparseY = last ? sy : 1;
    l->rangeX = last ? rx : 0;
    l->rangeY = last ? ry : 0;
}

// A further level (index > 0), allocated with its arrays; null on failure.
KelMEHmeLevel *NewLevel(KelMEHmeLevel *finer, KelInt32 index) {
    auto *l = static_cast<KelMEHmeLevel *>(KelAllocatorAllocate(finer->allocator, sizeof(KelMEHmeLevel)));
    if (!l) return nullptr;
    std::memset(l, 0, sizeof *l);
    l->allocator = finer->allocator;
    l->width = finer->width / 2;
    l->height = finer->height / 2;
    l->count = l->width * l->height;
    l->levelIndex = index;
    l->finer = finer;
    l->qp = finer->qp;
    l->lambda = finer->lambda;
    if (!KelHmeAllocateMemory_(l)) {
        KelAllocatorDeallocate(finer->allocator, l, sizeof *l);
        return nullptr;
    }
    FillLimits(l);
    return l;
}

// Frees every level after l.
void FreeCoarser(KelMEHmeLevel *l) {
    KelMEHmeLevel *c = l->coarser;
    l->coarser = nullptr;
    while (c) {
        KelMEHmeLevel *next = c->coarser;
        KelHmeDeallocateMemory_(c);
        KelAllocatorDeallocate(c->allocator, c, sizeof *c);
        c = next;
    }
}

// The limits of block k: every position a block reads stays inside them
// (and so inside the 32-sample border of the level's pictures).
struct Limits {
    KelInt32 minX, maxX, minY, maxY;
    KelMv Fit(KelMv v) const {
        return {static_cast<KelInt16>(Clamp(v.x, minX, maxX)), static_cast<KelInt16>(Clamp(v.y, minY, maxY))};
    }
};

Limits LimitsOf(const KelMEHmeLevel *l, KelUint32 k) { return {l->minMvX[k], l->maxMvX[k], l->minMvY[k], l->maxMvY[k]}; }

inline bool Fits16(KelInt32 v) { return v >= -32768 && v <= 32767; }

// (x, y) as a vector's 16-bit halves, in every 32-bit lane.
inline __m128i MvLanes(KelInt32 x, KelInt32 y) {
    return _mm_set1_epi32(static_cast<int>((static_cast<KelUint32>(y) << 16) | (static_cast<KelUint32>(x) & 0xFFFF)));
}
// A vector's two components as one 32-bit word.
inline KelInt32 MvWord(const KelMv *v) {
    KelInt32 bits;
    std::memcpy(&bits, v, sizeof bits);
    return bits;
}

// The four vectors *from[i] clamped to lim (cand) and their sample offsets
// at pitch pr (offset). narrow: the limits and pr are known to fit 16 bits.
inline void FitFour(const Limits &lim, KelInt32 pr, const KelMv *const from[4], KelMv cand[4], KelInt32 offset[4],
                    bool narrow = false) {
    if (narrow ||
        (Fits16(lim.minX) && Fits16(lim.maxX) && Fits16(lim.minY) && Fits16(lim.maxY) && Fits16(pr))) {
        // The four vectors (x, y in 16-bit halves) clamped and turned into
        // sample offsets together.
        const __m128i v = _mm_min_epi16(
            _mm_max_epi16(_mm_setr_epi32(MvWord(from[0]), MvWord(from[1]), MvWord(from[2]), MvWord(from[3])),
                          MvLanes(lim.minX, lim.minY)),
            MvLanes(lim.maxX, lim.maxY));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(cand), v);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(offset), _mm_madd_epi16(v, MvLanes(1, pr)));
        return;
    }
    for (int i = 0; i < 4; ++i) {
        cand[i] = lim.Fit(*from[i]);
        offset[i] = cand[i].y * pr + cand[i].x;
    }
}

// The four rows of a 4x4 block in one register.
inline __m128i Block4x4(const KelUint8 *p, ptrdiff_t pitch) {
    auto load4 = [](const KelUint8 *q) {
        KelInt32 v;
        std::memcpy(&v, q, sizeof v);
        return _mm_cvtsi32_si128(v);
    };
    return _mm_unpacklo_epi64(_mm_unpacklo_epi32(load4(p), load4(p + pitch)),
                              _mm_unpacklo_epi32(load4(p + 2 * pitch), load4(p + 3 * pitch)));
}

// The SADs of the 4x4 block at a against those at b + offset[i] into
// sad[i], inline (the walk's values stay in registers around it).
inline void Sad4x4Four(const KelUint8 *a, ptrdiff_t ap, const KelUint8 *b, ptrdiff_t bp, const KelInt32 offset[4],
                       KelUint sad[4]) {
    const __m128i s = Block4x4(a, ap);
    const __m128i d0 = _mm_sad_epu8(s, Block4x4(b + offset[0], bp)), d1 = _mm_sad_epu8(s, Block4x4(b + offset[1], bp));
    const __m128i d2 = _mm_sad_epu8(s, Block4x4(b + offset[2], bp)), d3 = _mm_sad_epu8(s, Block4x4(b + offset[3], bp));
    const __m128i p01 = _mm_or_si128(d0, _mm_slli_si128(d1, 4)), p23 = _mm_or_si128(d2, _mm_slli_si128(d3, 4));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(sad),
                     _mm_add_epi32(_mm_unpacklo_epi64(p01, p23), _mm_unpackhi_epi64(p01, p23)));
}

struct Pictures {
    const KelImage *input, *ref;
};

// The grid minima of this processor (eight columns, and windows of up to
// sixteen), chosen once.
struct GridMinima {
    KelDistortion4x4Grid8MinFn eight;
    KelDistortion4x4Window16MinFn window;
};
const GridMinima &GridMins() {
    static const GridMinima fns = {KelMEHmeGridMinFor_(KelPlatformCpuFeatures()),
                                   KelMEHmeWindow16MinFor_(KelPlatformCpuFeatures())};
    return fns;
}

// The vector of a block off the sparse grid (column c, row r; its grid
// block at column ac, row ar): the cheapest (SAD) of the vectors of its grid
// block and of that block's right, lower and lower-right grid neighbours
// where they exist, the first on ties; zero when that is strictly cheaper
// still.
// Inlined into the walk over the coarser level, whose per-block call cost
// was a fifth of the function's own work; the walk steps the block's
// samples org (pitch pi) and blk (pitch pr) itself. narrow: as FitFour's.
// grid: the grid block's vector; rightOff, belowOff: the steps to its right
// and lower grid neighbours, zero where those do not exist (so a walk can
// keep the row's part once per row).
[[gnu::always_inline]] inline void ChooseFromNeighborsOf(KelMEHmeLevel *level, const KelUint8 *org, KelInt32 pi,
                                                        const KelUint8 *blk, KelInt32 pr, KelUint32 k,
                                                        const KelMv *grid, KelUint32 rightOff, KelUint32 belowOff,
                                                        bool narrow) {
    const Limits lim = LimitsOf(level, k);
    // The candidates in the order they are tried; the missing ones repeat
    // the first, which never displaces itself, so all four take part.
    const KelMv *from[4] = {grid, grid + rightOff, grid + belowOff, grid + belowOff + rightOff};
    alignas(16) KelMv cand[4];
    alignas(16) KelInt32 offset[4];
    FitFour(lim, pr, from, cand, offset, narrow);
    // Equal vectors have equal SADs, so each distinct one is measured once:
    // same (bit i: candidate i equals the first), zero (bit i: candidate i
    // is the zero vector; then zero cannot be strictly cheaper than the
    // best candidate).
    const __m128i cv = _mm_load_si128(reinterpret_cast<const __m128i *>(cand));
    const int same = _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(cv, _mm_shuffle_epi32(cv, 0))));
    const int zero = _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(cv, _mm_setzero_si128())));
    if (same == 0xF) {
        if (zero)
            level->mv[k] = {0, 0};
        else
            level->mv[k] = KelSAD4x4Blk_SSE_(org, pi, blk, pr) < KelSAD4x4Blk_SSE_(org, pi, blk + offset[0], pr)
                               ? KelMv{0, 0}
                               : cand[0];
        return;
    }
    const KelUint8 *refs[4] = {blk + offset[0], blk + offset[1], blk + offset[2], blk + offset[3]};
    // Without a zero candidate, a lane repeating the first measures zero.
    int zeroLane = 0;
    if (!zero && (same & 0xE)) {
        zeroLane = __builtin_ctz(static_cast<unsigned>(same & 0xE));
        refs[zeroLane] = blk;
    }
    KelUint sad[4];
    KelSAD4x4x4Blk_SSE2_(org, pi, refs, pr, sad);
    KelMv v = cand[0];
    KelUint32 best = sad[0];
    for (int i = 1; i < 4; ++i)
        if (i != zeroLane && sad[i] < best) best = sad[i], v = cand[i];
    if (!zero && (zeroLane ? sad[zeroLane] : KelSAD4x4Blk_SSE_(org, pi, blk, pr)) < best) v = {0, 0};
    level->mv[k] = v;
}

[[gnu::always_inline]] inline void ChooseFromNeighborsAt(KelMEHmeLevel *level, const KelUint8 *org, KelInt32 pi,
                                                        const KelUint8 *blk, KelInt32 pr, KelUint32 c, KelUint32 r,
                                                        KelUint32 ac, KelUint32 ar, bool narrow) {
    const KelUint32 w = level->width;
    const bool right = ac + level->sparseX < w, below = ar + level->sparseY < level->height;
    ChooseFromNeighborsOf(level, org, pi, blk, pr, r * w + c, level->mv + (ar * w + ac), right ? level->sparseX : 0,
                          below ? level->sparseY * w : 0, narrow);
}

void ChooseFromNeighbors(KelMEHmeLevel *level, const KelImage *input, const KelImage *ref, KelUint32 c, KelUint32 r,
                         KelUint32 ac, KelUint32 ar) {
    const KelInt32 pi = static_cast<KelInt32>(input->pitchY), pr = static_cast<KelInt32>(ref->pitchY);
    const KelUint8 *org = input->luma[0] + static_cast<intptr_t>(4 * r) * pi + 4 * c;
    const KelUint8 *blk = ref->luma[0] + static_cast<intptr_t>(4 * r) * pr + 4 * c;
    ChooseFromNeighborsAt(level, org, pi, blk, pr, c, r, ac, ar, false);
}

// The input and reference pictures of the coarsest level.
Pictures PicturesOf(const KelMEHmeLevel *coarsest, const KelH264EncSLyrData *layer) {
    const KelImage *in = layer->dsImage;
    const KelImage *ref = RefsOf(layer) && RefsOf(layer)[0] ? RefsOf(layer)[0]->hmeLower : nullptr;
    if (coarsest->levelIndex == 1) {
        in = in ? in->hmeLower : nullptr;
        ref = ref ? ref->hmeLower : nullptr;
    }
    if (!in || !ref) KelDoAssert_("sqLyrData->hmeNumLyrs == 2 && inputImg && refImg", __func__, __FILE__, __LINE__);
    return {in, ref};
}

}  // namespace

KelDistortion4x4Grid8MinFn KelMEHmeGridMinFor_(uint32_t features) {
    return (features & KEL_CPU_FEATURE_AVX2) ? KelSAD4x4Grid8MinBlk_AVX2_ : KelSAD4x4Grid8MinBlk_SSE2_;
}

KelDistortion4x4Window16MinFn KelMEHmeWindow16MinFor_(uint32_t features) {
    return (features & KEL_CPU_FEATURE_AVX2) ? KelSAD4x4Window16MinBlk_AVX2_ : KelSAD4x4Window16MinBlk_SSE2_;
}

KelBool KelHmeAllocateMemory_(KelMEHmeLevel *l) {
    KelAllocator *a = l->allocator;
    l->mv = static_cast<KelMv *>(KelAllocatorAllocate(a, Bytes(l, sizeof(KelMv))));
    l->minMvX = static_cast<KelInt32 *>(KelAllocatorAllocate(a, Bytes(l, 4)));
    l->maxMvX = static_cast<KelInt32 *>(KelAllocatorAllocate(a, Bytes(l, 4)));
    l->minMvY = static_cast<KelInt32 *>(KelAllocatorAllocate(a, Bytes(l, 4)));
    l->maxMvY = static_cast<KelInt32 *>(KelAllocatorAllocate(a, Bytes(l, 4)));
    l->isBackground = static_cast<KelUint8 *>(KelAllocatorAllocate(a, Bytes(l, 1)));
    l->onGrid = static_cast<KelUint8 *>(KelAllocatorAllocate(a, Bytes(l, 1)));
    l->vectorLength = static_cast<KelUint32 *>(KelAllocatorAllocate(a, VectorCostBytes(l)));
    l->vectorCost = static_cast<KelUint32 *>(KelAllocatorAllocate(a, VectorCostBytes(l)));
    l->vectorCostReady = false;
    if (!l->mv || !l->minMvX || !l->maxMvX || !l->minMvY || !l->maxMvY || !l->isBackground || !l->onGrid ||
        !l->vectorLength || !l->vectorCost) {
        KelHmeDeallocateMemory_(l);
        return false;
    }
    std::memset(l->mv, 0, Bytes(l, sizeof(KelMv)));
    std::memset(l->isBackground, 0, l->count);
    std::memset(l->onGrid, 0, l->count);
    FillVectorLengths(l->vectorLength, VectorSpan(l), static_cast<KelUint32>(l->levelIndex));
    return true;
}

void KelHmeDeallocateMemory_(KelMEHmeLevel *l) {
    KelAllocator *a = l->allocator;
    auto release = [&](auto *&p, KelSizeT each) {
        if (p) KelAllocatorDeallocate(a, p, Bytes(l, each));
        p = nullptr;
    };
    release(l->mv, sizeof(KelMv));
    release(l->minMvX, 4);
    release(l->maxMvX, 4);
    release(l->minMvY, 4);
    release(l->maxMvY, 4);
    release(l->isBackground, 1);
    release(l->onGrid, 1);
    if (l->vectorLength) KelAllocatorDeallocate(a, l->vectorLength, VectorCostBytes(l));
    if (l->vectorCost) KelAllocatorDeallocate(a, l->vectorCost, VectorCostBytes(l));
    l->vectorLength = l->vectorCost = nullptr;
    l->vectorCostReady = false;
}

KelInt32 KelMEHmeConstruct_(KelMEHmeLevel *level0, KelUint32 width, KelUint32 height, KelUint32 sparseX,
                            KelUint32 sparseY, KelInt32 rangeX, KelInt32 rangeY, KelUint32 levels,
                            KelAllocator *allocator) {
    std::memset(level0, 0, sizeof *level0);
    level0->allocator = allocator;
    level0->width = width;
    level0->height = height;
    level0->count = width * height;
    if (!KelHmeAllocateMemory_(level0)) return KEL_ME_HME_NO_MEMORY;
    FillLimits(level0);
    KelMEHmeLevel *l = level0;
    for (KelUint32 i = 1; i < levels; ++i) {
        KelMEHmeLevel *next = NewLevel(l, static_cast<KelInt32>(i));
        if (!next) {
            KelMEHmeDestruct_(level0);
            return KEL_ME_HME_NO_MEMORY;
        }
        l->coarser = next;
        l = next;
    }
    for (KelMEHmeLevel *k = level0; k; k = k->coarser) {
        Configure(k, k->coarser == nullptr, sparseX, sparseY, rangeX, rangeY);
        MarkGrid(k);
    }
    return KEL_ME_HME_OK;
}

void KelMEHmeDestruct_(KelMEHmeLevel *level0) {
    FreeCoarser(level0);
    KelHmeDeallocateMemory_(level0);
}

KelInt32 KelMEHmeSetParameters_(KelMEHmeLevel *level0, KelUint32 sparseX, KelUint32 sparseY, KelInt32 rangeX,
                                KelInt32 rangeY, KelUint32 levels) {
    if (levels == 0) return KEL_ME_HME_OK;
    // The settings of the last call (every picture's, as a rule): the levels
    // and their grids stand as they are (only the configuration marks them).
    KelUint32 have = 1;
    const KelMEHmeLevel *c = level0;
    for (; c->coarser; c = c->coarser) ++have;
    if (have == levels && c->sparseX == sparseX && c->sparseY == sparseY && c->rangeX == rangeX &&
        c->rangeY == rangeY)
        return KEL_ME_HME_OK;
    KelMEHmeLevel *l = level0;
    for (KelUint32 i = 1; i < levels; ++i) {
        if (!l->coarser) {
            l->coarser = NewLevel(l, static_cast<KelInt32>(i));
            if (!l->coarser) return KEL_ME_HME_NO_MEMORY;
        }
        l = l->coarser;
    }
    // Fewer levels than before: the surplus ones are released.
    FreeCoarser(l);
    for (KelMEHmeLevel *k = level0; k; k = k->coarser) {
        Configure(k, k == l, sparseX, sparseY, rangeX, rangeY);
        MarkGrid(k);
    }
    return KEL_ME_HME_OK;
}

void KelMEHmeSetLambda_(KelMEHmeLevel *level0, const KelRC *rc, KelUint32 p, KelUint32 tMode) {
    KelInt32 qp = rc->tlQp[KelMETemporalClass(p, tMode)];
    qp = Clamp(qp, 0, 51);
    for (KelMEHmeLevel *l = level0; l; l = l->coarser) {
        l->qp = qp;
        l->lambda = static_cast<KelUint32>(KelTblLambda[qp]);
        // Only the coarsest level is searched.
        if (!l->coarser && (!l->vectorCostReady || l->vectorCostLambda != l->lambda)) MakeVectorCosts(l);
    }
}

KelImage *KelMEHmeCreateInputDsImg_(KelUint32 levels, KelUint32 width, KelUint32 height, KelAllocator *allocator) {
    KelImage *first = nullptr, *last = nullptr;
    for (KelUint32 i = 0; i < levels; ++i, width /= 2, height /= 2) {
        auto *pic = static_cast<KelImage *>(KelAllocatorAllocate(allocator, sizeof(KelImage)));
        if (!pic || !KelImageConstruct(pic, width, height, false, true, allocator)) {
            if (pic) KelAllocatorDeallocate(allocator, pic, sizeof(KelImage));
            KelMEHmeTerminateInputDsImg_(first);
            return nullptr;
        }
        pic->hmeUpper = last;
        if (last)
            last->hmeLower = pic;
        else
            first = pic;
        last = pic;
    }
    return first;
}

void KelMEHmeTerminateInputDsImg_(KelImage *first) {
    if (!first) return;
    KelImage *last = first;
    while (last->hmeLower) last = last->hmeLower;
    while (last) {
        KelImage *up = last == first ? nullptr : last->hmeUpper;
        KelAllocator *a = last->allocator;
        KelImageDestruct(last);
        KelAllocatorDeallocate(a, last, sizeof(KelImage));
        last = up;
    }
}

void KelMEHmeDownscale_(const KelImage *src, KelImage *dst) {
    const KelInt32 ps = static_cast<KelInt32>(src->pitchY), pd = static_cast<KelInt32>(dst->pitchY);
    for (KelUint32 y = 0; y < dst->height; ++y) {
        const KelUint8 *a = src->luma[0] + static_cast<intptr_t>(2 * y) * ps, *b = a + ps;
        KelUint8 *d = dst->luma[0] + static_cast<intptr_t>(y) * pd;
        for (KelUint32 x = 0; x < dst->width; ++x)
            d[x] = static_cast<KelUint8>((a[2 * x] + a[2 * x + 1] + b[2 * x] + b[2 * x + 1] + 2) >> 2);
    }
    KelImagePad_(dst->luma[0], pd, dst->width, dst->height, true, true, kelImageLumaBorder);
}

KelMEHmeLevel *KelMEHmeCoarsest_(KelMEHmeLevel *level0) {
    KelMEHmeLevel *l = level0;
    while (l->coarser) l = l->coarser;
    return l;
}

void KelMEHmeMarkBackground_(KelMEHmeLevel *level0, const KelH264EncSLyrData *layer, KelUint32 first,
                             KelUint32 last) {
    const KelUint32 w = level0->width, wm = layer->widthMbs;
    // Only the coarsest level's marks are read (by the sparse search and the
    // completion): with a level 1, level 0's are left alone.
    if (KelMEHmeLevel *l1 = level0->coarser) {
        const KelUint32 mbs = last < layer->numMbs ? last + 1 : layer->numMbs, end = mbs < l1->count ? mbs : l1->count;
        // Local pointers: the byte stores could otherwise be taken to
        // change them.
        const KelMbAnalysis *const info = layer->mbInfo;
        KelUint8 *const marks = l1->isBackground;
        for (KelUint32 k = first; k < end; ++k) marks[k] = KelMbAnalysisIsBackground(&info[k]) ? 1 : 0;
        return;
    }
    // b: the macroblock's top-left level-0 block, stepped with it.
    KelUint32 x = first % wm;
    KelUint8 *b = level0->isBackground + 2 * (first / wm) * w + 2 * x;
    for (KelUint32 k = first; k <= last && k < layer->numMbs; ++k) {
        const KelUint8 bg = KelMbAnalysisIsBackground(&layer->mbInfo[k]) ? 1 : 0;
        b[0] = b[1] = b[w] = b[w + 1] = bg;
        b += 2;
        if (++x == wm) x = 0, b += 2 * w - 2 * wm;
    }
}

namespace {

// lambda times the code length of every vector difference d (in level
// samples) a block of the level can see, at the level's scale: the level's
// own table when it was made for the level's lambda, else one of its own.
// windowKernel: as FillVectorCosts has it.
struct VectorCosts {
    std::vector<KelUint32> own;
    const KelUint32 *centre = nullptr;
    bool windowKernel = false;
    explicit VectorCosts(const KelMEHmeLevel *level) {
        const KelInt32 span = VectorSpan(level);
        if (level->vectorCostReady && level->vectorCostLambda == level->lambda) {
            centre = level->vectorCost + span;
            windowKernel = level->vectorCostWindow;
            return;
        }
        own.resize(2 * static_cast<size_t>(span) + 1);
        std::vector<KelUint32> len(own.size());
        FillVectorLengths(len.data(), span, static_cast<KelUint32>(level->levelIndex));
        windowKernel = FillVectorCosts(own.data(), len.data(), own.size(), static_cast<KelUint32>(level->levelIndex),
                                       level->lambda);
        centre = own.data() + span;
    }
    // The costs from difference d on.
    const KelUint32 *From(KelInt32 d) const { return centre + d; }
};

// What a search call reads of its level and pictures, read once (the
// kernels' calls would otherwise have every block read them again).
struct Walk {
    const KelUint8 *inBase, *refBase;
    KelInt32 pi, pr;
    KelUint32 sx, sy, width;
    KelInt32 rangeX, rangeY;
    KelUint32 lambda, shift;
    KelUint32 startLimit;  // a predictor start costs less than this
    KelMv *mv;
};

Walk WalkOf(KelMEHmeLevel *level, const KelImage *input, const KelImage *ref) {
    const KelUint32 L = static_cast<KelUint32>(level->levelIndex);
    return {input->luma[0],
            ref->luma[0],
            static_cast<KelInt32>(input->pitchY),
            static_cast<KelInt32>(ref->pitchY),
            level->sparseX,
            level->sparseY,
            level->width,
            level->rangeX,
            level->rangeY,
            level->lambda,
            2 * L + 2,
            2u * static_cast<KelUint32>(KelTblSkipThresh[Clamp(level->qp, 0, 51)]),
            level->mv};
}

// The search record's fields that hold for every block of a call.
// narrow: as FitFour's.
KelMEHmeBlkSearch JobOf(const Walk &wk, const VectorCosts &vc, bool narrow) {
    KelMEHmeBlkSearch j{};
    j.pi = wk.pi;
    j.pr = wk.pr;
    j.rangeX = wk.rangeX;
    j.rangeY = wk.rangeY;
    j.lambda = wk.lambda;
    j.shift = wk.shift;
    j.startLimit = wk.startLimit;
    j.cost = vc.From(0);
    j.windowKernel = vc.windowKernel;
    j.narrow = narrow;
    return j;
}

// The fields of block k at column c, row r: its samples and neighbours;
// the limits are the caller's (the walk keeps a row's once).
[[gnu::always_inline]] inline void SetJobBlock(KelMEHmeBlkSearch &j, const Walk &wk, KelUint32 k, KelUint32 c,
                                               KelUint32 r, KelUint32 firstBlk) {
    // The grid neighbours left, up and up-left that lie in the range being
    // searched.
    const bool hasLeft = c >= wk.sx && k - wk.sx >= firstBlk;
    const KelUint32 upIdx = k - wk.sy * wk.width;
    const bool hasUp = r >= wk.sy && upIdx >= firstBlk;
    const bool hasUpLeft = hasLeft && hasUp && upIdx - wk.sx >= firstBlk;
    j.org = wk.inBase + static_cast<intptr_t>(4 * r) * wk.pi + 4 * c;
    j.blk = wk.refBase + static_cast<intptr_t>(4 * r) * wk.pr + 4 * c;
    j.from[0] = hasLeft ? wk.mv[k - wk.sx] : KelMv{0, 0};
    j.from[1] = hasUp ? wk.mv[upIdx] : KelMv{0, 0};
    j.from[2] = hasUpLeft ? wk.mv[upIdx - wk.sx] : KelMv{0, 0};
    j.from[3] = {0, 0};
    j.has = (hasLeft ? 1u : 0u) | (hasUp ? 2u : 0u) | (hasUpLeft ? 4u : 0u);
}

void SetJobLimits(KelMEHmeBlkSearch &j, const Limits &lim) {
    j.minX = lim.minX;
    j.maxX = lim.maxX;
    j.minY = lim.minY;
    j.maxY = lim.maxY;
}

void SearchBlk(KelMEHmeLevel *level, const KelImage *input, const KelImage *ref, KelUint32 k, KelUint32 firstBlk,
               const VectorCosts &vc) {
    const Walk wk = WalkOf(level, input, ref);
    KelMEHmeBlkSearch job = JobOf(wk, vc, false);
    SetJobBlock(job, wk, k, k % level->width, k / level->width, firstBlk);
    SetJobLimits(job, LimitsOf(level, k));
    level->mv[k] = KelMEHmeSearchBlk_C_(&job);
}

// The macroblock record of block k of level 1 (same index): its one vector
// (level-0 scale, quarter samples: sixteen times the level-1 one, 16-bit
// wrap as the scalar casts) in the first lane of each 8x8 quarter's four,
// the rest zero, written as four stores; background macroblocks (as the
// level's marks have them: a byte each, where the analysis records are 96
// bytes apart and their loads were most of the walk's time) none.
[[gnu::always_inline]] inline void PutRecord(KelMb *mb, KelUint8 background, const KelMv *mv) {
    __m128i q = _mm_setzero_si128();
    mb->mbType = 0;
    if (!background) {
        KelInt32 bits;
        std::memcpy(&bits, mv, sizeof bits);
        q = _mm_slli_epi16(_mm_cvtsi32_si128(bits), 4);
        mb->mbType = 3;
    }
    for (int i = 0; i < 16; i += 4) _mm_storeu_si128(reinterpret_cast<__m128i *>(mb->mv + i), q);
}

// The level-1 completion on a grid of every second block both ways, cell by
// cell (a grid block and the three after it right and down): the three
// off-grid blocks of a cell try the same four vectors (the cell's grid block
// and its right, lower and lower-right grid neighbours, repeated where
// missing) and zero, so one cell kernel call measures all of them. When
// every candidate lies inside the limits of all of the cell's blocks, none
// is clamped and each block's choice is that of ChooseFromNeighborsOf (the
// first of the cheapest candidates, zero when strictly cheaper, equal
// vectors having equal SADs); otherwise the blocks go one by one. The
// kernel's reads stay inside the 32-sample border: 8 rows of 16 bytes from
// a position inside the limits of the cell's lower right block (which end
// 16 samples beyond the level's blocks) or from the cell itself. The
// records of each pair of rows follow. narrow holds (the limits and the
// pitches fit 16 bits).
void FinishCells(KelMEHmeLevel *level, KelH264EncSLyrData *layer, const Pictures &pics, KelUint32 first,
                 KelUint32 endK, KelUint32 end) {
    const KelUint32 cw = level->width, ch = level->height;
    const KelInt32 pi = static_cast<KelInt32>(pics.input->pitchY), pr = static_cast<KelInt32>(pics.ref->pitchY);
    const KelUint8 *const inBase = pics.input->luma[0], *const refBase = pics.ref->luma[0];
    static const KelMEHmeCellChooseFn choose = KelMEHmeCellChooseFor_(KelPlatformCpuFeatures());
    // Local copies: the record stores cannot be taken to change them.
    KelMv *const mv = level->mv;
    const KelUint8 *const background = level->isBackground;
    KelMb *const mbs = layer->mbList;
    KelUint32 kRec = first;  // the next record to write
    for (KelUint32 ar = (first / cw) & ~1u; ar * cw < endK; ar += 2) {
        const KelUint32 belowOff = ar + 2 < ch ? 2 * cw : 0;
        // Both rows exist and lie in the range: no per-block tests.
        const bool hasLow = ar + 1 < ch, whole = hasLow && ar * cw >= first && (ar + 2) * cw <= endK;
        const KelInt32 minY = -4 * static_cast<KelInt32>(ar) - 16;
        const KelInt32 maxY = 4 * (static_cast<KelInt32>(ch) - static_cast<KelInt32>(ar) - 1) + 16;
        const KelUint8 *org = inBase + static_cast<intptr_t>(4 * ar) * pi;
        const KelUint8 *blk = refBase + static_cast<intptr_t>(4 * ar) * pr;
        for (KelUint32 ac = 0, k = ar * cw; ac < cw; ac += 2, k += 2, org += 8, blk += 8) {
            // The cell's off-grid blocks to complete: bit q for block q (1
            // right of the grid block, 2 below it, 3 below right).
            unsigned want = 0;
            const KelUint32 ks[4] = {k, k + 1, k + cw, k + cw + 1};
            const bool hasRight = ac + 1 < cw;
            if (whole && hasRight) {
                want = (background[k + 1] ? 0u : 2u) | (background[k + cw] ? 0u : 4u) |
                       (background[k + cw + 1] ? 0u : 8u);
            } else {
                const bool exists[4] = {false, hasRight, hasLow, hasRight && hasLow};
                for (unsigned q = 1; q < 4; ++q)
                    if (exists[q] && ks[q] >= first && ks[q] < endK && !background[ks[q]]) want |= 1u << q;
            }
            if (!want) continue;
            const KelMv *grid = mv + k;
            const KelUint32 rightOff = ac + 2 < cw ? 2 : 0;
            const __m128i v = _mm_setr_epi32(MvWord(grid), MvWord(grid + rightOff), MvWord(grid + belowOff),
                                             MvWord(grid + belowOff + rightOff));
            const KelInt32 minX = -4 * static_cast<KelInt32>(ac) - 16;
            const KelInt32 maxX = 4 * (static_cast<KelInt32>(cw) - static_cast<KelInt32>(ac) - 1) + 16;
            const __m128i outside =
                _mm_or_si128(_mm_cmpgt_epi16(MvLanes(minX, minY), v), _mm_cmpgt_epi16(v, MvLanes(maxX, maxY)));
            if (_mm_movemask_epi8(outside) != 0) {
                for (unsigned q = 1; q < 4; ++q) {
                    if (!(want & (1u << q))) continue;
                    const intptr_t dx = 4 * (q & 1), dy = 4 * (q >> 1);
                    ChooseFromNeighborsOf(level, org + dy * pi + dx, pi, blk + dy * pr + dx, pr, ks[q], grid,
                                          rightOff, belowOff, true);
                }
                continue;
            }
            alignas(16) KelMv cand[4], chosen[4];
            _mm_store_si128(reinterpret_cast<__m128i *>(cand), v);
            choose(org, pi, blk, pr, cand, chosen);
            for (unsigned q = 1; q < 4; ++q)
                if (want & (1u << q)) mv[ks[q]] = chosen[q];
        }
        // The records of rows ar and ar + 1 (those of the range).
        const KelUint32 rowsEnd = (ar + 2) * cw < end ? (ar + 2) * cw : end;
        for (; kRec < rowsEnd; ++kRec) PutRecord(mbs + kRec, background[kRec], mv + kRec);
    }
    for (; kRec < end; ++kRec) PutRecord(mbs + kRec, background[kRec], mv + kRec);
}

}  // namespace

KelMv KelMEHmeSearchBlk_C_(const KelMEHmeBlkSearch *j) {
    const KelUint32 lambda = j->lambda, shift = j->shift;
    const KelInt32 pi = j->pi, pr = j->pr;
    const KelUint8 *org = j->org, *blk = j->blk;
    const Limits lim = {j->minX, j->maxX, j->minY, j->maxY};
    auto at = [&](KelMv v) { return blk + static_cast<intptr_t>(v.y) * pr + v.x; };  // v within the limits
    auto From = [&](KelInt32 d) { return j->cost + d; };

    // Predictor from the grid neighbours left, up and up-left that lie in
    // the range being searched: the cheapest of the three (the first on
    // ties, so equal vectors never displace one another), else the left or
    // the upper one alone. Their SADs and the zero vector's in one call.
    const bool hasLeft = j->has & 1, hasUp = j->has & 2, hasUpLeft = j->has & 4;
    const KelMv *from[4] = {&j->from[0], &j->from[1], &j->from[2], &j->from[3]};
    alignas(16) KelMv cand[4];
    alignas(16) KelInt32 offset[4];
    FitFour(lim, pr, from, cand, offset, j->narrow);
    KelUint sads[4];
    Sad4x4Four(org, pi, blk, pr, offset, sads);
    KelMv p = {0, 0};
    KelUint32 pSad = 0;
    if (hasLeft && hasUp && hasUpLeft) {
        p = cand[0], pSad = sads[0];
        if (sads[1] < pSad) p = cand[1], pSad = sads[1];
        if (sads[2] < pSad) p = cand[2], pSad = sads[2];
    } else if (hasLeft) {
        p = cand[0], pSad = sads[0];
    } else if (hasUp) {
        p = cand[1], pSad = sads[1];
    }

    KelMv s = {0, 0};
    KelUint32 best = (sads[3] << shift) + *From(-p.x) + *From(-p.y);
    if (!KelMvZero(&p)) {
        // The predictor is a start only when it is cheap in absolute terms.
        const KelUint32 pc = (pSad << shift) + 2 * lambda;
        if (pc < best && pc < j->startLimit) {
            best = pc;
            s = p;
        }
    }
    const KelInt32 xMin = lim.minX - s.x > -j->rangeX ? lim.minX - s.x : -j->rangeX;
    const KelInt32 xMax = lim.maxX - s.x < j->rangeX ? lim.maxX - s.x : j->rangeX;
    const KelInt32 yMin = lim.minY - s.y > -j->rangeY ? lim.minY - s.y : -j->rangeY;
    const KelInt32 yMax = lim.maxY - s.y < j->rangeY ? lim.maxY - s.y : j->rangeY;
    // The exhaustive window: the vector-cost terms of every column and row
    // once; per sixteen columns one kernel call finds the cheapest position
    // (the first in column order of equal ones; costs within its range, else
    // per eight columns as follows); for the last eight or fewer
    // columns one finds each column's cheapest row (SAD and row term; the
    // column term is the same down a column), the first of equal ones (the
    // window lies inside the limits, whose 16 samples beyond the picture
    // leave room in the 32-sample border for the kernels' rows, which end
    // 16 bytes after the call's eighth column at most). Positions are taken
    // column by column, top to bottom, the first strictly cheaper one
    // winning.
    KelMv bestMv = s;
    constexpr KelInt32 kRows = 64, kCols = 64;
    const KelInt32 rows = yMax - yMin + 1, cols = xMax - xMin + 1;
    if (rows <= kRows && cols <= kCols) {
        const KelUint32 *rowCost = From(s.y + yMin - p.y), *colCost = From(s.x + xMin - p.x);
        const KelUint8 *corner = at({static_cast<KelInt16>(s.x + xMin), static_cast<KelInt16>(s.y + yMin)});
        const GridMinima &grid = GridMins();
        for (KelInt32 x0 = 0, n = 0; x0 < cols; x0 += n) {
            const KelInt32 most = j->windowKernel ? 16 : 8;
            n = cols - x0 < most ? cols - x0 : most;
            if (n > 8) {
                KelUint32 col = 0, row = 0;
                const KelUint32 cost = grid.window(org, pi, corner + x0, pr, static_cast<KelUint>(rows),
                                                static_cast<KelUint>(n), shift, rowCost, colCost + x0, &col, &row);
                if (cost < best) {
                    best = cost;
                    bestMv = {static_cast<KelInt16>(s.x + xMin + x0 + static_cast<KelInt32>(col)),
                              static_cast<KelInt16>(s.y + yMin + static_cast<KelInt32>(row))};
                }
                continue;
            }
            KelUint32 colBest[8], colAt[8];
            grid.eight(org, pi, corner + x0, pr, static_cast<KelUint>(rows), shift, rowCost, colBest, colAt);
            for (KelInt32 i = 0; i < n; ++i) {
                const KelUint32 cost = colBest[i] + colCost[x0 + i];
                if (cost < best) {
                    best = cost;
                    bestMv = {static_cast<KelInt16>(s.x + xMin + x0 + i),
                              static_cast<KelInt16>(s.y + yMin + static_cast<KelInt32>(colAt[i]))};
                }
            }
        }
    } else {
        for (KelInt32 dx = xMin; dx <= xMax; ++dx)
            for (KelInt32 dy = yMin; dy <= yMax; ++dy) {
                const KelMv v = {static_cast<KelInt16>(s.x + dx), static_cast<KelInt16>(s.y + dy)};
                const KelUint32 cost =
                    (KelSAD4x4Blk_SSE_(org, pi, at(v), pr) << shift) + *From(v.x - p.x) + *From(v.y - p.y);
                if (cost < best) {
                    best = cost;
                    bestMv = v;
                }
            }
    }
    return bestMv;
}

KelMEHmeSearchBlkFn KelMEHmeSearchBlkFor_(uint32_t features) {
    return (features & KEL_CPU_FEATURE_AVX2) ? KelMEHmeSearchBlk_AVX2_ : KelMEHmeSearchBlk_C_;
}

void KelMEHmeSparseSearchBlk_(KelMEHmeLevel *level, const KelImage *input, const KelImage *ref, KelUint32 k,
                              KelUint32 firstBlk) {
    SearchBlk(level, input, ref, k, firstBlk, VectorCosts(level));
}

void KelMEHmeSparseSearchBlkChooseFromNeighbors_(KelMEHmeLevel *level, const KelImage *input, const KelImage *ref,
                                                 KelUint32 k) {
    const KelUint32 c = k % level->width, r = k / level->width;
    ChooseFromNeighbors(level, input, ref, c, r, c - c % level->sparseX, r - r % level->sparseY);
}

void KelMEHmeSparseSearchLowestLyr_(KelMEHmeLevel *coarsest, KelH264EncSLyrData *layer, KelUint32 first,
                                    KelUint32 last) {
    if (coarsest->levelIndex > 1) KelDoAssert_("sqLyrData->hmeNumLyrs == 2 && inputImg && refImg", __func__, __FILE__, __LINE__);
    const Pictures pics = PicturesOf(coarsest, layer);
    const KelUint32 wm = layer->widthMbs;
    const VectorCosts costs(coarsest);
    if (coarsest->levelIndex == 1) {
        // The grid blocks of the range (every sparseY-th row, every
        // sparseX-th column, as marked) in order: searched, or zero in the
        // background. The others are left: the completion sets those it
        // reads, and background ones are not read.
        const KelUint32 cw = coarsest->width, r0 = first / cw;
        const KelUint32 sx = coarsest->sparseX ? coarsest->sparseX : 1, sy = coarsest->sparseY ? coarsest->sparseY : 1;
        // Whether every block's limits and the pitch fit 16 bits, known at
        // once (the limits reach 16 samples beyond the level's picture).
        const bool narrow = Fits16(static_cast<KelInt32>(pics.ref->pitchY)) &&
                            4 * static_cast<KelInt64>(cw) + 16 <= 32767 &&
                            4 * static_cast<KelInt64>(coarsest->height) + 16 <= 32767;
        const Walk wk = WalkOf(coarsest, pics.input, pics.ref);
        static const KelMEHmeSearchBlkFn search = KelMEHmeSearchBlkFor_(KelPlatformCpuFeatures());
        const KelUint8 *const background = coarsest->isBackground;
        const KelUint32 count = coarsest->count;
        const KelInt32 ch = static_cast<KelInt32>(coarsest->height);
        // One record for the call: per block only its own fields change.
        KelMEHmeBlkSearch job = JobOf(wk, costs, narrow);
        for (KelUint32 r = r0 + (sy - r0 % sy) % sy; r * cw <= last && r * cw < count; r += sy) {
            const KelUint32 c0 = r == r0 ? first % cw : 0;
            // The limits as FillLimits has them.
            job.minY = -4 * static_cast<KelInt32>(r) - 16;
            job.maxY = 4 * (ch - static_cast<KelInt32>(r)) + 16;
            for (KelUint32 c = c0 + (sx - c0 % sx) % sx, k = r * cw + c; c < cw && k <= last && k < count;
                 c += sx, k += sx) {
                if (background[k]) {
                    wk.mv[k] = {0, 0};
                    continue;
                }
                SetJobBlock(job, wk, k, c, r, first);
                const KelInt32 ic = static_cast<KelInt32>(c);
                job.minX = -4 * ic - 16;
                job.maxX = 4 * (static_cast<KelInt32>(cw) - ic) + 16;
                wk.mv[k] = narrow ? search(&job) : KelMEHmeSearchBlk_C_(&job);
            }
        }
        return;
    }
    const KelUint32 w = coarsest->width;
    const KelUint32 firstBlk = 2 * (first / wm) * w + 2 * (first % wm);
    for (KelUint32 m = first; m <= last && m < layer->numMbs; ++m) {
        const KelUint32 b = 2 * (m / wm) * w + 2 * (m % wm);
        const KelUint32 blocks[4] = {b, b + 1, b + w, b + w + 1};
        if (!coarsest->onGrid[b] || coarsest->isBackground[b]) {
            for (KelUint32 k : blocks) coarsest->mv[k] = {0, 0};
        } else {
            for (KelUint32 k : blocks) SearchBlk(coarsest, pics.input, pics.ref, k, firstBlk, costs);
        }
    }
}

void KelMEHmeFinishSearch_(KelMEHmeLevel *coarsest, KelH264EncSLyrData *layer, KelUint32 first, KelUint32 last) {
    const Pictures pics = PicturesOf(coarsest, layer);
    const KelUint32 wm = layer->widthMbs;
    KelMEHmeLevel *level0 = coarsest;
    while (level0->finer) level0 = level0->finer;
    const KelUint32 w = level0->width;
    const KelUint32 end = last < layer->numMbs ? last + 1 : layer->numMbs;
    // Each macroblock record takes one vector per 8x8 block (the level-0
    // block's, or with a level 1 that level's block's at level-0 scale; in
    // quarter samples), the others zero; background macroblocks none.
    auto fill = [&](KelUint32 m, KelMv v00, KelMv v01, KelMv v10, KelMv v11) {
        KelMb *mb = &layer->mbList[m];
        // Typed stores (not memset): the walk's level fields stay in registers.
        for (KelMv &e : mb->mv) e = {0, 0};
        if (KelMbAnalysisIsBackground(&layer->mbInfo[m])) {
            mb->mbType = 0;
            return;
        }
        mb->mbType = 3;
        auto quarter = [](KelMv v) { return KelMv{static_cast<KelInt16>(8 * v.x), static_cast<KelInt16>(8 * v.y)}; };
        mb->mv[0] = quarter(v00);
        mb->mv[4] = quarter(v01);
        mb->mv[8] = quarter(v10);
        mb->mv[12] = quarter(v11);
    };
    const KelUint32 sx = coarsest->sparseX, sy = coarsest->sparseY;
    if (coarsest->levelIndex == 1) {
        // One level-1 block per macroblock (same index). An off-grid block
        // reads grid blocks only, so each block is completed and passed on
        // in one step; level 0's own vectors are not kept (nothing reads
        // them). Column c, row r and their offsets from the grid block
        // (cx, ry) are stepped together: no division per block.
        // The blocks' samples (org, blk) are stepped with them, and whether
        // every block's limits and the pitch fit 16 bits is known at once
        // (the limits reach 16 samples beyond the level's picture).
        const KelUint32 cw = coarsest->width;
        KelUint32 c = first % cw, r = first / cw, cx = c % sx, ry = r % sy;
        const KelUint32 endK = last < coarsest->count ? last + 1 : coarsest->count;
        const KelInt32 pi = static_cast<KelInt32>(pics.input->pitchY), pr = static_cast<KelInt32>(pics.ref->pitchY);
        const bool narrow = Fits16(pr) && 4 * static_cast<KelInt64>(cw) + 16 <= 32767 &&
                            4 * static_cast<KelInt64>(coarsest->height) + 16 <= 32767;
        if (narrow && sx == 2 && sy == 2 && Fits16(pi)) {
            FinishCells(coarsest, layer, pics, first, endK, end);
            return;
        }
        const KelUint8 *org = pics.input->luma[0] + static_cast<intptr_t>(4 * r) * pi + 4 * c;
        const KelUint8 *blk = pics.ref->luma[0] + static_cast<intptr_t>(4 * r) * pr + 4 * c;
        const intptr_t orgNext = static_cast<intptr_t>(4) * pi - 4 * static_cast<intptr_t>(cw);
        const intptr_t blkNext = static_cast<intptr_t>(4) * pr - 4 * static_cast<intptr_t>(cw);
        // The macroblock records are stepped too (PutRecord).
        KelMb *mb = layer->mbList + first;
        // The row's grid row and the step below it, kept per row.
        const KelMv *gridRow = nullptr;
        KelUint32 belowOff = 0;
        auto rowStart = [&] {
            const KelUint32 ar = r - ry;
            gridRow = coarsest->mv + ar * cw;
            belowOff = ar + sy < coarsest->height ? sy * cw : 0;
        };
        rowStart();
        // Row by row: the grid column ac steps by sx as cx wraps; a block is
        // on the grid exactly when cx and ry are both zero (as marked).
        for (KelUint32 k = first; k < endK;) {
            const KelUint32 rowEnd = endK - k < cw - c ? endK : k + (cw - c);
            KelUint32 ac = c - cx;
            for (; k < rowEnd; ++k, ++mb, org += 4, blk += 4) {
                if ((cx | ry) != 0 && !coarsest->isBackground[k])
                    ChooseFromNeighborsOf(coarsest, org, pi, blk, pr, k, gridRow + ac, ac + sx < cw ? sx : 0, belowOff,
                                          narrow);
                if (k < end) PutRecord(mb, coarsest->isBackground[k], coarsest->mv + k);
                if (++cx == sx) cx = 0, ac += sx;
            }
            c = cx = 0;
            if (++ry == sy) ry = 0;
            ++r;
            rowStart();
            org += orgNext;
            blk += blkNext;
        }
        return;
    }
    for (KelUint32 m = first, x = first % wm, y = first / wm; m < end; ++m) {
        const KelUint32 b = 2 * y * w + 2 * x;
        if (!coarsest->onGrid[b] && !coarsest->isBackground[b]) {
            const KelUint32 ac = 2 * x - 2 * x % sx, ar = 2 * y - 2 * y % sy;
            const KelUint32 ac1 = 2 * x + 1 - (2 * x + 1) % sx, ar1 = 2 * y + 1 - (2 * y + 1) % sy;
            ChooseFromNeighbors(coarsest, pics.input, pics.ref, 2 * x, 2 * y, ac, ar);
            ChooseFromNeighbors(coarsest, pics.input, pics.ref, 2 * x + 1, 2 * y, ac1, ar);
            ChooseFromNeighbors(coarsest, pics.input, pics.ref, 2 * x, 2 * y + 1, ac, ar1);
            ChooseFromNeighbors(coarsest, pics.input, pics.ref, 2 * x + 1, 2 * y + 1, ac1, ar1);
        }
        if (++x == wm) x = 0, ++y;
    }
    for (KelUint32 m = first, x = first % wm, y = first / wm; m < end; ++m) {
        const KelMv *b = &level0->mv[2 * y * w + 2 * x];
        fill(m, b[0], b[1], b[w], b[w + 1]);
        if (++x == wm) x = 0, ++y;
    }
}
