#include "Kel/Video/H264/Codec/Common/KelSlice.h"

#include <cstring>
#include <initializer_list>
#include <type_traits>

#include "Platform/KelPlatformCpuFeatures.h"

static_assert(std::is_trivially_copyable_v<KelSlice>, "the slice context is cleared as bytes");

namespace {

void FreeBuffer(KelSlice *slice) {
    // The allocated size goes back with the block: the core's allocators use it.
    if (slice->bsBuffer) KelAllocatorDeallocate(slice->allocator, slice->bsBuffer, slice->bsCapacity);
    slice->bsBuffer = nullptr;
    slice->bsCapacity = 0;
}

bool AllocBuffer(KelSlice *slice, KelSizeT size) {
    void *p = size <= KelAllocatorGetMaxSize(slice->allocator) ? KelAllocatorAllocate(slice->allocator, size) : nullptr;
    slice->bsBuffer = static_cast<KelUint8 *>(p);
    slice->bsCapacity = p ? size : 0;
    KelBitstreamConstruct(&slice->bs, slice->bsBuffer, slice->bsCapacity);
    return p != nullptr;
}

}  // namespace

KelSlice *KelSliceConstruct(KelSlice *slice, KelAllocator *allocator) {
    std::memset(slice, 0, sizeof *slice);
    slice->allocator = allocator;
    if (!AllocBuffer(slice, kelSliceInitialBufferSize)) return nullptr;
    slice->isIdle = 1;
    slice->invTrans4x4Fn = KelSliceSelectInvTrans4x4Fn_(KelPlatformCpuFeatures(), false);
    return slice;
}

void KelSliceDestruct(KelSlice *slice) { FreeBuffer(slice); }

KelInvTrans4x4Fn KelSliceSelectInvTrans4x4Fn_(KelUint32 cpuFeatures, KelBool useErr) {
    if (cpuFeatures & KEL_CPU_FEATURE_SSE) return useErr ? KelInvTrans4x4_SSE_Err_ : KelInvTrans4x4_SSE_;
    return useErr ? KelInvTrans4x4_C_Err_ : KelInvTrans4x4_C_;
}

KelInvTrans4x4Fn KelSliceSetInvTrans4x4Fn(KelSlice *slice, KelBool useErr) {
    slice->invTrans4x4Fn = KelSliceSelectInvTrans4x4Fn_(KelPlatformCpuFeatures(), useErr);
    return slice->invTrans4x4Fn;
}

void KelSliceInit(KelSlice *slice, KelUint32 firstMb, KelUint8 flags, KelUint32 widthMbs) {
    slice->curMbIdx = firstMb;
    slice->mbX = widthMbs ? firstMb % widthMbs : 0;
    slice->mbY = widthMbs ? firstMb / widthMbs : 0;
    KelSetBlkNeighbors(slice->blkNeighbors, flags);
    slice->cbpY = slice->cbpC = slice->cbpIntraY = slice->cbpIntraC = 0;
    slice->skipAsBaseMode = 0;
    slice->t8x8Allowed = 1;
}

KelBool KelSliceMatchBufferSize(KelSlice *slice, const KelDataBuffer *nal) {
    const KelUint64 n = KelDataBufferGetLength(nal);
    if (n + 500 > kelSliceMaxBufferSize) return false;
    if (slice->bsCapacity >= n + 500) return true;
    FreeBuffer(slice);
    KelUint64 size = (n + 1500) & ~static_cast<KelUint64>(15);
    if (size > kelSliceMaxBufferSize) size = kelSliceMaxBufferSize;
    return AllocBuffer(slice, static_cast<KelSizeT>(size));
}

namespace {

bool IsInter(const KelMb *m) { return m->mode >= 100; }

// Positions of the neighbours' blocks and partitions in the caches.
constexpr int kMvA[4] = {6, 12, 18, 24};  // column 0 of rows 1..4
constexpr int kBlkA[4] = {5, 7, 13, 15};  // A's right column
constexpr int kBlkB[4] = {10, 11, 14, 15};  // B's bottom row
constexpr int kRefA[2] = {4, 8};
constexpr int kPartA[2] = {1, 3};
constexpr int kRefB[2] = {1, 2};
constexpr int kPartB[2] = {2, 3};

struct Neighbours {
    const KelMb *a, *b, *c, *d;  // null when not available
};

Neighbours Find(const KelMb *mb, KelUint8 avail, KelUint32 widthMbs) {
    return {(avail & KEL_MB_AVAIL_LEFT) ? mb - 1 : nullptr, (avail & KEL_MB_AVAIL_TOP) ? mb - widthMbs : nullptr,
            (avail & KEL_MB_AVAIL_TOP_RIGHT) ? mb - widthMbs + 1 : nullptr,
            (avail & KEL_MB_AVAIL_TOP_LEFT) ? mb - widthMbs - 1 : nullptr};
}

// refIdx cache entry of a neighbour's partition; ctx: the CABAC variant, which
// counts motion predicted from the base layer as reference 0.
KelInt16 RefOf(const KelMb *n, int part, bool ctx, bool baseModeCounts) {
    if (!n) return -2;
    if (!IsInter(n)) return -1;
    if (ctx && (n->motionPredFlag[part] || (baseModeCounts && n->baseModeFlag))) return 0;
    return n->refIdx[part];
}

void FillMotion(const Neighbours &nb, const KelMv *(*field)(const KelMb *), KelMv *cache, KelInt16 *refCache,
                bool ctx) {
    std::memset(cache, 0, 30 * sizeof(KelMv));
    std::memset(refCache, 0, 12 * sizeof(KelInt16));
    refCache[7] = refCache[11] = -2;
    for (int k = 0; k < 2; ++k) {
        refCache[kRefA[k]] = RefOf(nb.a, kPartA[k], ctx, true);
        refCache[kRefB[k]] = RefOf(nb.b, kPartB[k], ctx, true);
    }
    refCache[3] = RefOf(nb.c, 2, ctx, false);
    refCache[0] = RefOf(nb.d, 3, ctx, false);
    if (nb.a && IsInter(nb.a))
        for (int k = 0; k < 4; ++k) cache[kMvA[k]] = field(nb.a)[kBlkA[k]];
    if (nb.b && IsInter(nb.b))
        for (int k = 0; k < 4; ++k) cache[1 + k] = field(nb.b)[kBlkB[k]];
    if (nb.c && IsInter(nb.c)) cache[5] = field(nb.c)[10];
    if (nb.d && IsInter(nb.d)) cache[0] = field(nb.d)[15];
}

const KelMv *MvOf(const KelMb *m) { return m->mv; }
const KelMv *MvdOf(const KelMb *m) { return m->mvd; }

}  // namespace

void KelInitNeighborMbCavlc(const KelMb *mb, KelUint8 avail, KelUint32 widthMbs, KelMv *mvCache,
                            KelInt16 *refIdxCache) {
    FillMotion(Find(mb, avail, widthMbs), MvOf, mvCache, refIdxCache, false);
}

void KelInitNeighborMbCabac(const KelMb *mb, KelUint8 avail, KelUint32 widthMbs, KelSlice *s) {
    const Neighbours nb = Find(mb, avail, widthMbs);
    FillMotion(nb, MvOf, s->mvCache, s->refIdxCache, false);
    FillMotion(nb, MvdOf, s->mvdCache, s->refIdxCtxCache, true);

    s->ctxIncSkip = s->ctxIncMbType = 0;
    std::memset(s->ctxIncCbpLumaA, 0, sizeof s->ctxIncCbpLumaA);
    std::memset(s->ctxIncCbpLumaB, 0, sizeof s->ctxIncCbpLumaB);
    std::memset(s->ctxIncCbpChroma, 0, sizeof s->ctxIncCbpChroma);
    s->ctxIncIntraChromaPredMode = 0;
    std::memset(s->ctxIncCbfDc, 0, sizeof s->ctxIncCbfDc);
    std::memset(s->cbfGridY, 0, sizeof s->cbfGridY);
    s->ctxIncBaseMode = 0;
    std::memset(s->cbfGridCb, 0, sizeof s->cbfGridCb);
    std::memset(s->cbfGridCr, 0, sizeof s->cbfGridCr);

    for (const KelMb *n : {nb.a, nb.b}) {
        if (!n) continue;
        s->ctxIncSkip += n->mode != KEL_CODEC_MB_PSKIP;
        s->ctxIncMbType += n->mode > 1;
    }
    if (const KelMb *a = nb.a) {
        if (a->mode == KEL_CODEC_MB_IPCM) {
            s->ctxIncCbpChroma[0] += 1;
            s->ctxIncCbpChroma[1] += 1;
            for (auto &t : s->ctxIncCbfDc) t += 1;
            for (int r = 1; r <= 4; ++r) s->cbfGridY[5 * r] = 1;
            for (int r = 1; r <= 2; ++r) s->cbfGridCb[3 * r] = s->cbfGridCr[3 * r] = 1;
        } else {
            s->ctxIncCbpLumaA[0] = !(a->cbp & 2);
            s->ctxIncCbpLumaA[1] = !(a->cbp & 8);
            s->ctxIncCbpChroma[0] += a->cbp > 15;
            s->ctxIncCbpChroma[1] += (a->cbp >> 4) == 2;
            s->ctxIncIntraChromaPredMode += a->intraChromaPredMode != 0;
            for (int k = 0; k < 3; ++k) s->ctxIncCbfDc[k] += a->cbfDc[k];
            for (int r = 0; r < 4; ++r) s->cbfGridY[5 * (r + 1)] = a->cbf[kBlkA[r]];
            s->cbfGridCb[3] = a->cbf[17];
            s->cbfGridCb[6] = a->cbf[19];
            s->cbfGridCr[3] = a->cbf[21];
            s->cbfGridCr[6] = a->cbf[23];
        }
    }
    if (const KelMb *b = nb.b) {
        if (b->mode == KEL_CODEC_MB_IPCM) {
            s->ctxIncCbpChroma[0] += 2;
            s->ctxIncCbpChroma[1] += 2;
            for (auto &t : s->ctxIncCbfDc) t += 2;
            for (int c = 1; c <= 4; ++c) s->cbfGridY[c] = 1;
            for (int c = 1; c <= 2; ++c) s->cbfGridCb[c] = s->cbfGridCr[c] = 1;
        } else {
            s->ctxIncCbpLumaB[0] = !(b->cbp & 4);
            s->ctxIncCbpLumaB[1] = !(b->cbp & 8);
            s->ctxIncCbpChroma[0] += 2 * (b->cbp > 15);
            s->ctxIncCbpChroma[1] += 2 * ((b->cbp >> 4) == 2);
            s->ctxIncIntraChromaPredMode += b->intraChromaPredMode != 0;
            for (int k = 0; k < 3; ++k) s->ctxIncCbfDc[k] += 2 * b->cbfDc[k];
            for (int c = 0; c < 4; ++c) s->cbfGridY[1 + c] = b->cbf[kBlkB[c]];
            s->cbfGridCb[1] = b->cbf[18];
            s->cbfGridCb[2] = b->cbf[19];
            s->cbfGridCr[1] = b->cbf[22];
            s->cbfGridCr[2] = b->cbf[23];
        }
    }
    s->ctxIncBaseMode = static_cast<KelUint8>((nb.a ? 1 - (nb.a->baseModeFlag != 0) : 1) +
                                              (nb.b ? 1 - (nb.b->baseModeFlag != 0) : 1));
    s->ctxIncCbpChroma[1] += 4;
}
