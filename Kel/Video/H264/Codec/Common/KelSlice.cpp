#include "Kel/Video/H264/Codec/Common/KelSlice.h"

#include <cstring>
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

struct Neighbours {
    const KelMb *a, *b, *c, *d;  // null when not available
};

// The row above found once (a multiply by the record size), the three upper
// neighbours from it.
[[gnu::always_inline]] inline Neighbours Find(const KelMb *mb, KelUint8 avail, KelUint32 widthMbs) {
    constexpr KelUint8 kAbove = KEL_MB_AVAIL_TOP | KEL_MB_AVAIL_TOP_RIGHT | KEL_MB_AVAIL_TOP_LEFT;
    const KelMb *up = (avail & kAbove) ? mb - widthMbs : mb;
    return {(avail & KEL_MB_AVAIL_LEFT) ? mb - 1 : nullptr, (avail & KEL_MB_AVAIL_TOP) ? up : nullptr,
            (avail & KEL_MB_AVAIL_TOP_RIGHT) ? up + 1 : nullptr, (avail & KEL_MB_AVAIL_TOP_LEFT) ? up - 1 : nullptr};
}

// Reference entry of an inter neighbour's partition; kCtx: the CABAC variant,
// which counts motion predicted from the base layer as reference 0.
template <bool kCtx>
KelInt16 InterRef(const KelMb *n, int part, bool baseModeCounts) {
    if constexpr (kCtx)
        if (n->motionPredFlag[part] || (baseModeCounts && n->baseModeFlag)) return 0;
    return n->refIdx[part];
}

// Reference entry of a neighbour that has no motion: -2 outside the slice or
// picture, -1 intra.
constexpr KelInt16 NoMotionRef(const KelMb *n) { return n ? -1 : -2; }

// Writes every entry of one motion cache pair once (no clear first): each
// neighbour is tested once and its blocks copied, the current macroblock's
// entries are zero and the spare column's references -2. kCtx fills the
// CABAC pair (differences and context references) instead of vectors.
template <bool kCtx>
[[gnu::always_inline]] inline void FillMotion(const Neighbours &nb, KelMv *cache, KelInt16 *refCache) {
    constexpr KelMv(KelMb::*kField)[16] = kCtx ? &KelMb::mvd : &KelMb::mv;
    constexpr KelMv kZero{0, 0};
    for (int r = 1; r <= 4; ++r)
        for (int k = 1; k < 6; ++k) cache[6 * r + k] = kZero;
    refCache[5] = refCache[6] = refCache[9] = refCache[10] = 0;
    refCache[7] = refCache[11] = -2;
    if (const KelMb *a = nb.a; a && IsInter(a)) {
        const KelMv *f = a->*kField;
        for (int k = 0; k < 4; ++k) cache[kMvA[k]] = f[kBlkA[k]];
        refCache[4] = InterRef<kCtx>(a, 1, true);
        refCache[8] = InterRef<kCtx>(a, 3, true);
    } else {
        for (int k = 0; k < 4; ++k) cache[kMvA[k]] = kZero;
        refCache[4] = refCache[8] = NoMotionRef(a);
    }
    if (const KelMb *b = nb.b; b && IsInter(b)) {
        const KelMv *f = b->*kField;
        std::memcpy(cache + 1, f + 10, 2 * sizeof(KelMv));  // blocks 10, 11
        std::memcpy(cache + 3, f + 14, 2 * sizeof(KelMv));  // blocks 14, 15
        refCache[1] = InterRef<kCtx>(b, 2, true);
        refCache[2] = InterRef<kCtx>(b, 3, true);
    } else {
        cache[1] = cache[2] = cache[3] = cache[4] = kZero;
        refCache[1] = refCache[2] = NoMotionRef(b);
    }
    if (const KelMb *c = nb.c; c && IsInter(c)) {
        cache[5] = (c->*kField)[10];
        refCache[3] = InterRef<kCtx>(c, 2, false);
    } else {
        cache[5] = kZero;
        refCache[3] = NoMotionRef(c);
    }
    if (const KelMb *d = nb.d; d && IsInter(d)) {
        cache[0] = (d->*kField)[15];
        refCache[0] = InterRef<kCtx>(d, 3, false);
    } else {
        cache[0] = kZero;
        refCache[0] = NoMotionRef(d);
    }
}

}  // namespace

namespace {

// Stand-ins for the neighbours without motion, read as inter ones: zero
// vectors and the reference entry of an unavailable (-2) or intra (-1)
// neighbour.
constexpr KelMb StandIn(KelInt8 ref) {
    KelMb m{};
    m.mode = KEL_CODEC_MB_INTER;
    for (KelInt8 &r : m.refIdx) r = ref;
    return m;
}
constexpr KelMb kUnavailable = StandIn(-2), kIntra = StandIn(-1);

// The neighbour the vector cache copies from: the record when it is there
// and inter, else a stand-in (a record is read only when it is available).
[[gnu::always_inline]] inline const KelMb *MotionSource(const KelMb *p) {
    return __builtin_expect(IsInter(p), 1) ? p : &kIntra;
}

}  // namespace

// Every neighbour through MotionSource: the same copies for all of them, and
// no branch on availability or mode (which vary from one macroblock to the
// next).
void KelInitNeighborMbCavlc(const KelMb *mb, KelUint8 avail, KelUint32 widthMbs, KelMv *mvCache,
                            KelInt16 *refIdxCache) {
    constexpr KelUint8 kAbove = KEL_MB_AVAIL_TOP | KEL_MB_AVAIL_TOP_RIGHT | KEL_MB_AVAIL_TOP_LEFT;
    const KelMb *up = (avail & kAbove) ? mb - widthMbs : mb;
    const KelMb *a = MotionSource((avail & KEL_MB_AVAIL_LEFT) ? mb - 1 : &kUnavailable);
    const KelMb *b = MotionSource((avail & KEL_MB_AVAIL_TOP) ? up : &kUnavailable);
    const KelMb *c = MotionSource((avail & KEL_MB_AVAIL_TOP_RIGHT) ? up + 1 : &kUnavailable);
    const KelMb *d = MotionSource((avail & KEL_MB_AVAIL_TOP_LEFT) ? up - 1 : &kUnavailable);
    // Rows 1 to 4 cleared whole (fewer stores than their columns 1 to 5),
    // column 0 then from A.
    for (int k = 6; k < 30; ++k) mvCache[k] = KelMv{0, 0};
    mvCache[0] = d->mv[15];
    std::memcpy(mvCache + 1, b->mv + 10, 2 * sizeof(KelMv));  // blocks 10, 11
    std::memcpy(mvCache + 3, b->mv + 14, 2 * sizeof(KelMv));  // blocks 14, 15
    mvCache[5] = c->mv[10];
    for (int k = 0; k < 4; ++k) mvCache[kMvA[k]] = a->mv[kBlkA[k]];
    refIdxCache[0] = d->refIdx[3];
    refIdxCache[1] = b->refIdx[2];
    refIdxCache[2] = b->refIdx[3];
    refIdxCache[3] = c->refIdx[2];
    refIdxCache[4] = a->refIdx[1];
    refIdxCache[8] = a->refIdx[3];
    refIdxCache[5] = refIdxCache[6] = refIdxCache[9] = refIdxCache[10] = 0;
    refIdxCache[7] = refIdxCache[11] = -2;
}

namespace {

// The CABAC pair of motion caches, the cbf grids and the context increments.
[[gnu::always_inline]] inline void FillContexts(const Neighbours &nb, KelSlice *s) {
    FillMotion<true>(nb, s->mvdCache, s->refIdxCtxCache);

    // The context bytes are gathered in locals and stored once; the grids'
    // inner entries start cleared.
    std::memset(s->cbfGridY, 0, sizeof s->cbfGridY);
    std::memset(s->cbfGridCb, 0, sizeof s->cbfGridCb);
    std::memset(s->cbfGridCr, 0, sizeof s->cbfGridCr);
    KelUint8 skip = 0, mbType = 0, icpm = 0, chroma0 = 0, chroma1 = 4, baseMode = 2;
    KelUint8 lumaA0 = 0, lumaA1 = 0, lumaB0 = 0, lumaB1 = 0, dc0 = 0, dc1 = 0, dc2 = 0;
    if (const KelMb *a = nb.a) {
        skip += a->mode != KEL_CODEC_MB_PSKIP;
        mbType += a->mode > 1;
        baseMode -= a->baseModeFlag != 0;
        if (a->mode == KEL_CODEC_MB_IPCM) {
            chroma0 += 1;
            chroma1 += 1;
            dc0 += 1;
            dc1 += 1;
            dc2 += 1;
            for (int r = 1; r <= 4; ++r) s->cbfGridY[5 * r] = 1;
            for (int r = 1; r <= 2; ++r) s->cbfGridCb[3 * r] = s->cbfGridCr[3 * r] = 1;
        } else {
            lumaA0 = !(a->cbp & 2);
            lumaA1 = !(a->cbp & 8);
            chroma0 += a->cbp > 15;
            chroma1 += (a->cbp >> 4) == 2;
            icpm += a->intraChromaPredMode != 0;
            dc0 += a->cbfDc[0];
            dc1 += a->cbfDc[1];
            dc2 += a->cbfDc[2];
            for (int r = 0; r < 4; ++r) s->cbfGridY[5 * (r + 1)] = a->cbf[kBlkA[r]];
            s->cbfGridCb[3] = a->cbf[17];
            s->cbfGridCb[6] = a->cbf[19];
            s->cbfGridCr[3] = a->cbf[21];
            s->cbfGridCr[6] = a->cbf[23];
        }
    }
    if (const KelMb *b = nb.b) {
        skip += b->mode != KEL_CODEC_MB_PSKIP;
        mbType += b->mode > 1;
        baseMode -= b->baseModeFlag != 0;
        if (b->mode == KEL_CODEC_MB_IPCM) {
            chroma0 += 2;
            chroma1 += 2;
            dc0 += 2;
            dc1 += 2;
            dc2 += 2;
            for (int c = 1; c <= 4; ++c) s->cbfGridY[c] = 1;
            for (int c = 1; c <= 2; ++c) s->cbfGridCb[c] = s->cbfGridCr[c] = 1;
        } else {
            lumaB0 = !(b->cbp & 4);
            lumaB1 = !(b->cbp & 8);
            chroma0 += 2 * (b->cbp > 15);
            chroma1 += 2 * ((b->cbp >> 4) == 2);
            icpm += b->intraChromaPredMode != 0;
            dc0 += 2 * b->cbfDc[0];
            dc1 += 2 * b->cbfDc[1];
            dc2 += 2 * b->cbfDc[2];
            std::memcpy(s->cbfGridY + 1, b->cbf + 10, 2);  // blocks 10, 11
            std::memcpy(s->cbfGridY + 3, b->cbf + 14, 2);  // blocks 14, 15
            s->cbfGridCb[1] = b->cbf[18];
            s->cbfGridCb[2] = b->cbf[19];
            s->cbfGridCr[1] = b->cbf[22];
            s->cbfGridCr[2] = b->cbf[23];
        }
    }
    s->ctxIncSkip = skip;
    s->ctxIncMbType = mbType;
    s->ctxIncCbpLumaA[0] = lumaA0;
    s->ctxIncCbpLumaA[1] = lumaA1;
    s->ctxIncCbpLumaB[0] = lumaB0;
    s->ctxIncCbpLumaB[1] = lumaB1;
    s->ctxIncCbpChroma[0] = chroma0;
    s->ctxIncCbpChroma[1] = chroma1;
    s->ctxIncIntraChromaPredMode = icpm;
    s->ctxIncCbfDc[0] = dc0;
    s->ctxIncCbfDc[1] = dc1;
    s->ctxIncCbfDc[2] = dc2;
    s->ctxIncBaseMode = baseMode;
}

}  // namespace

void KelInitNeighborMbCabac(const KelMb *mb, KelUint8 avail, KelUint32 widthMbs, KelSlice *s) {
    const Neighbours nb = Find(mb, avail, widthMbs);
    FillMotion<false>(nb, s->mvCache, s->refIdxCache);
    FillContexts(nb, s);
}

void KelInitNeighborMbCabacCtx(const KelMb *mb, KelUint8 avail, KelUint32 widthMbs, KelSlice *s) {
    FillContexts(Find(mb, avail, widthMbs), s);
}

KelUint8 KelCabacCtxIncSkip(const KelMb *mb, KelUint8 avail, KelUint32 widthMbs) {
    KelUint8 skip = 0;
    if (avail & KEL_MB_AVAIL_LEFT) skip += mb[-1].mode != KEL_CODEC_MB_PSKIP;
    if (avail & KEL_MB_AVAIL_TOP) skip += (mb - widthMbs)->mode != KEL_CODEC_MB_PSKIP;
    return skip;
}
