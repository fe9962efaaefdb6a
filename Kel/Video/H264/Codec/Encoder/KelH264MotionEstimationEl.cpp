// The per-macroblock pre-analysis (background clean-up and propagation,
// zero-vector and pre-analysed SADs, SADs of inherited motion) and the
// enhancement-layer decision, which starts from the motion inherited from
// the lower layer and only refines it.
//
// The enhancement-layer decision reads the inherited vectors and edgeFlags
// of neighbouring macroblocks, which may belong to other slices: the encoder
// runs inter-layer motion prediction for the whole layer before its slice
// threads decide, so these functions read only completed records.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "Kel/Utils/KelMisc.h"
#include "Kel/Video/Common/KelBlockKernels.h"
#include "Kel/Video/Common/KelVideoDispatch.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264MotionEstimation.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264MotionEstimationInternal.h"
#include "Kel/Video/H264/Codec/Encoder/KelMbAnalysis.h"
#include "Platform/KelPlatformCpuFeatures.h"

using namespace kelme;

namespace {

bool IsBg(const KelMbAnalysis &a) { return KelMbAnalysisIsBackground(&a); }
void ClearBg(KelMbAnalysis &a) { a.bgFlags &= kelMbBgFilterMark; }
void SetBg(KelMbAnalysis &a) { a.bgFlags |= kelMbBgMask; }
KelInt32 Abs(KelInt32 v) { return v < 0 ? -v : v; }

// Clean-up of one layer's macroblocks first..last in raster order, in place:
// a background macroblock between two non-background ones (above and below,
// or left and right) loses the mark; a non-background one whose existing
// neighbours are all background gains it. A macroblock sees the outcome of
// the ones before it (its left and upper neighbours' marks as cleaned).
//
// A row at a time on bit masks of the marks, one bit a macroblock: the
// outcome of a macroblock is a fixed 0 or 1, or its left neighbour's
// outcome, so a row's outcomes are a carry chain (computed in log steps),
// and only the records that change are written. Upper rows' outcomes and
// lower rows' marks are the masks of the rows before and after.
constexpr KelUint32 kRowWords = 8;  // rows up to 512 macroblocks (wider ones one macroblock at a time)

// The marks of a row of w macroblocks into words of bits.
void RowMarks(const KelMbAnalysis *row, KelUint32 w, KelUint64 *m) {
    for (KelUint32 j = 0; j < (w + 63) / 64; ++j) {
        const KelUint32 n = std::min(64u, w - 64 * j);
        const KelMbAnalysis *r = row + 64 * j;
        // From the last macroblock down, each mark shifted in below: the
        // three bits all set carry into bit 3.
        KelUint64 v = 0;
        for (KelUint32 x = n; x-- > 0;) v = 2 * v + (((r[x].bgFlags & kelMbBgMask) + 1u) >> 3);
        m[j] = v;
    }
}

// Bits lo..hi (inclusive, in word j's range) of a word j.
KelUint64 BitsOf(KelUint32 j, KelUint32 lo, KelUint32 hi) {
    const KelInt64 a = static_cast<KelInt64>(lo) - 64 * KelInt64{j}, b = static_cast<KelInt64>(hi) - 64 * KelInt64{j};
    if (b < 0 || a > 63) return 0;
    const KelUint32 s = static_cast<KelUint32>(std::max<KelInt64>(a, 0)), e = static_cast<KelUint32>(std::min<KelInt64>(b, 63));
    return (~KelUint64{0} >> (63 - e)) & (~KelUint64{0} << s);
}

// The row y's outcomes (cur: its marks; up: the row above's outcomes, down:
// the row below's marks, where they exist) for macroblocks x0..x1, the
// others kept, into out; the records that change are written.
void CleanUpRowMasks(KelMbAnalysis *row, KelUint32 w, KelUint32 x0, KelUint32 x1, const KelUint64 *cur,
                     const KelUint64 *up, const KelUint64 *down, KelUint64 *out) {
    const KelUint32 words = (w + 63) / 64;
    KelUint64 carry = 0;
    for (KelUint32 j = 0; j < words; ++j) {
        const KelUint64 all = BitsOf(j, 0, w - 1), hasLeft = BitsOf(j, 1, w - 1), hasRight = w > 1 ? BitsOf(j, 0, w - 2) : 0;
        const KelUint64 c = cur[j];
        // The right neighbour's mark (the next word's first for the last bit).
        const KelUint64 right = (c >> 1) | (j + 1 < words ? cur[j + 1] << 63 : 0);
        const KelUint64 u = up ? up[j] : all, d = down ? down[j] : all;
        // Background: cleared between two non-background ones above and
        // below; between two left and right where both exist, the left's
        // outcome decides when the right one is not background.
        const KelUint64 vert = up && down ? ~u & ~d : 0;
        const KelUint64 horiz = hasLeft & hasRight;
        const KelUint64 g1 = c & ~vert & (~horiz | right), p1 = c & ~vert & horiz & ~right;
        // Not background: marked when every existing neighbour is, the left
        // one's outcome where it exists.
        const KelUint64 nb = ~c & u & d & (~hasRight | right);
        const KelUint64 g0 = nb & ~hasLeft, p0 = nb & hasLeft;
        // Outside x0..x1 a macroblock keeps its mark.
        const KelUint64 in = BitsOf(j, x0, x1);
        KelUint64 g = ((g1 | g0) & in) | (c & ~in), p = (p1 | p0) & in;
        // g: the outcomes with nothing carried in; p: the bits whose chain
        // reaches the word's first bit (that of the carry, passed through).
        for (KelUint32 s = 1; s < 64; s *= 2) {
            g |= p & (g << s);
            p &= (p << s) | ((KelUint64{1} << s) - 1);
        }
        const KelUint64 o = (g | (p & (carry ? ~KelUint64{0} : 0))) & all;
        carry = o >> 63;
        out[j] = o;
        for (KelUint64 changed = o ^ c; changed != 0; changed &= changed - 1) {
            KelMbAnalysis &a = row[64 * j + static_cast<KelUint32>(__builtin_ctzll(changed))];
            if (o >> __builtin_ctzll(changed) & 1)
                SetBg(a);
            else
                ClearBg(a);
        }
    }
}

// The same one macroblock after the other, for rows wider than the masks.
void CleanUpMbs(KelH264EncSLyrData *l, KelUint32 first, KelUint32 end) {
    const KelUint32 w = l->widthMbs, h = l->heightMbs;
    for (KelUint32 i = first; i <= end; ++i) {
        KelMbAnalysis *m = l->mbInfo;
        const KelUint32 x = i % w, y = i / w;
        const bool hasUp = y > 0, hasDown = y + 1 < h, hasLeft = x > 0, hasRight = x + 1 < w;
        const bool up = !hasUp || IsBg(m[i - w]), down = !hasDown || IsBg(m[i + w]);
        const bool left = !hasLeft || IsBg(m[i - 1]), right = !hasRight || IsBg(m[i + 1]);
        if (IsBg(m[i])) {
            if ((hasUp && hasDown && !up && !down) || (hasLeft && hasRight && !left && !right)) ClearBg(m[i]);
        } else if (up && down && left && right) {
            SetBg(m[i]);
        }
    }
}

void CleanUp(KelH264EncSLyrData *l, KelUint32 first, KelUint32 last) {
    const KelUint32 w = l->widthMbs, h = l->heightMbs, end = std::min(last, l->numMbs - 1);
    if (first > end || l->numMbs == 0) return;
    if (w > 64 * kRowWords) {
        CleanUpMbs(l, first, end);
        return;
    }
    // Three rows of masks in turn: the row above (outcomes), this one, the
    // one below (marks).
    KelUint64 masks[3][kRowWords];
    KelUint64 *above = masks[0], *cur = masks[1], *below = masks[2];
    const KelUint32 y0 = first / w, y1 = end / w;
    if (y0 > 0) RowMarks(l->mbInfo + static_cast<size_t>(y0 - 1) * w, w, above);
    RowMarks(l->mbInfo + static_cast<size_t>(y0) * w, w, cur);
    for (KelUint32 y = y0; y <= y1; ++y) {
        KelMbAnalysis *row = l->mbInfo + static_cast<size_t>(y) * w;
        const bool down = y + 1 < h;
        if (down) RowMarks(row + w, w, below);
        const KelUint32 x0 = y == y0 ? first - y * w : 0, x1 = y == y1 ? end - y * w : w - 1;
        // The outcomes replace the row above's masks, which this row was the
        // last to read (each word before its outcome is stored); the next
        // row's marks become the current ones.
        CleanUpRowMasks(row, w, x0, x1, cur, y > 0 ? above : nullptr, down ? below : nullptr, above);
        std::swap(cur, below);
    }
}

// The marks of a layer handed down to the layer below's macroblocks
// first..last: over a layer of the same size each takes its upper
// macroblock's mark and refresh level; over one twice the size it is
// background only when its four upper macroblocks all are (their mark
// then), else the five lose it. In temporal layer 0 the refresh levels of
// the five count on, or restart. A row at a time (no division per
// macroblock).
void HandDown(KelH264EncSLyrData *up, KelH264EncSLyrData *lo, KelUint32 first, KelUint32 last) {
    const bool tl0 = lo->temporalId == 0;
    const KelUint32 lw = lo->widthMbs, uw = up->widthMbs;
    const KelUint32 end = std::min(last, lo->numMbs - 1);
    if (lo->numMbs == 0 || first > end) return;
    if (uw == lw) {
        for (KelUint32 k = first; k <= end; ++k) {
            lo->mbInfo[k].bgFlags = up->mbInfo[k].bgFlags;
            lo->mbInfo[k].bgRefreshLevel = up->mbInfo[k].bgRefreshLevel;
        }
        return;
    }
    for (KelUint32 k = first; k <= end;) {
        const KelUint32 y = k / lw, x0 = k - y * lw, x1 = std::min(lw - 1, end - y * lw);
        KelMbAnalysis *low = lo->mbInfo + static_cast<size_t>(y) * lw;
        KelMbAnalysis *u0 = up->mbInfo + static_cast<size_t>(2 * y) * uw, *u1 = u0 + uw;
        for (KelUint32 x = x0; x <= x1; ++x) {
            KelMbAnalysis *u[4] = {u0 + 2 * x, u0 + 2 * x + 1, u1 + 2 * x, u1 + 2 * x + 1};
            KelMbAnalysis &l = low[x];
            // All four background: the three bits set in each.
            const KelUint8 both = u[0]->bgFlags & u[1]->bgFlags & u[2]->bgFlags & u[3]->bgFlags;
            if ((both & kelMbBgMask) == kelMbBgMask) {
                l.bgFlags = u[0]->bgFlags;
                if (tl0) {
                    l.bgRefreshLevel = Abs(l.bgRefreshLevel) + 1;
                    for (KelMbAnalysis *m : u) m->bgRefreshLevel = Abs(m->bgRefreshLevel) + 1;
                }
            } else {
                ClearBg(l);
                for (KelMbAnalysis *m : u) ClearBg(*m);
                if (tl0) {
                    l.bgRefreshLevel = 0;
                    for (KelMbAnalysis *m : u) m->bgRefreshLevel = 0;
                }
            }
        }
        k = y * lw + x1 + 1;
    }
}

// The background macroblocks' count and zero-vector SADs over a..e; with
// kCounts their refresh levels count on (the others' restart).
template <bool kCounts>
void Tally(KelMbAnalysis *a, const KelMbAnalysis *e, KelUint64 *bgSad, KelUint32 *bgCount) {
    KelUint64 sum = 0;
    KelUint32 count = 0;
    for (; a != e; ++a) {
        const bool bg = IsBg(*a);
        sum += bg ? a->zeroSad : 0;
        count += bg;
        if (kCounts) a->bgRefreshLevel = bg ? Abs(a->bgRefreshLevel) + 1 : 0;
    }
    *bgSad += sum;
    *bgCount += count;
}

// The macroblock SAD of the motion search (AVX2 where the processor has it).
KelMESadFn Sad16x16() {
    static const KelMESadFn sad = [] {
        KelMEContext me{};
        KelMESetSadKernels_(&me, KelPlatformCpuFeatures());
        return me.sad[KEL_ME_BLK_16x16];
    }();
    return sad;
}

// The zero vector's SADs of a layer's macroblocks against its first
// reference.
struct ZeroSads {
    KelMESadFn sad = Sad16x16();
    const KelUint8 *in = nullptr, *ref = nullptr;
    KelInt inPitch = 0, refPitch = 0;
    explicit ZeroSads(const KelH264EncSLyrData *l) {
        // No reference (an IDR picture's list is empty): nothing to measure
        // against.
        if (const KelImage *r = RefsOf(l)[0]) {
            in = l->inputImage->luma[0], ref = r->luma[0];
            inPitch = static_cast<KelInt>(l->inputImage->pitchY), refPitch = static_cast<KelInt>(r->pitchY);
        }
    }
    KelUint32 Of(const KelMb *mb) const {
        return ref ? sad(in + mb->inputOffsetY, inPitch, ref + mb->reconOffsetY, refPitch) : 0;
    }
};

// Partitions of a macroblock by type and sub-types: block type, offset and
// the first 4x4 block (block-scan order). Types above 4 count as 16x16.
struct Part {
    KelUint32 bt, ox, oy, blk0;
};
KelUint32 PartsOf(const KelMb *mb, Part *parts) {
    switch (mb->mbType) {
    case 1:
        parts[0] = {KEL_ME_BLK_16x8, 0, 0, 0};
        parts[1] = {KEL_ME_BLK_16x8, 0, 8, 8};
        return 2;
    case 2:
        parts[0] = {KEL_ME_BLK_8x16, 0, 0, 0};
        parts[1] = {KEL_ME_BLK_8x16, 8, 0, 4};
        return 2;
    case 3:
    case 4: {
        KelUint32 n = 0;
        for (KelUint32 blk = 0; blk < 4; ++blk) {
            const KelUint32 ox = 8 * (blk & 1), oy = 8 * (blk >> 1);
            switch (mb->subMbType[blk]) {
            case 0: parts[n++] = {KEL_ME_BLK_8x8, ox, oy, 4 * blk}; break;
            case 1:
                parts[n++] = {KEL_ME_BLK_8x4, ox, oy, 4 * blk};
                parts[n++] = {KEL_ME_BLK_8x4, ox, oy + 4, 4 * blk + 2};
                break;
            case 2:
                parts[n++] = {KEL_ME_BLK_4x8, ox, oy, 4 * blk};
                parts[n++] = {KEL_ME_BLK_4x8, ox + 4, oy, 4 * blk + 1};
                break;
            case 3:
                for (KelUint32 sub = 0; sub < 4; ++sub)
                    parts[n++] = {KEL_ME_BLK_4x4, ox + 4 * (sub & 1), oy + 4 * (sub >> 1), 4 * blk + sub};
                break;
            default: KelDoAssert_("0", __func__, __FILE__, __LINE__);
            }
        }
        return n;
    }
    default: parts[0] = {KEL_ME_BLK_16x16, 0, 0, 0}; return 1;
    }
}

// A vector clamped to the macroblock's limits lowered by a partition offset.
KelMv ClampPart(const KelMEContext *me, KelMv v, KelUint32 ox, KelUint32 oy) {
    const KelInt32 dx = 4 * static_cast<KelInt32>(ox), dy = 4 * static_cast<KelInt32>(oy);
    return {static_cast<KelInt16>(Clamp(v.x, me->qpelMin.x - dx, me->qpelMax.x - dx)),
            static_cast<KelInt16>(Clamp(v.y, me->qpelMin.y - dy, me->qpelMax.y - dy))};
}

void SetLimitsFor(KelMEContext *me, const KelH264EncSLyrData *l, const KelMb *mb) {
    const KelUint32 idx = static_cast<KelUint32>(mb - l->mbList);
    SetLimits(me, l, idx % l->widthMbs, idx / l->widthMbs);
}

bool Discontinuous(KelMv a, KelMv b) { return Abs(a.x - b.x) + Abs(a.y - b.y) >= 10; }

// The cost under which the top layer keeps the base-layer vector without a
// 16x16 search, in halves of the skip threshold.
constexpr KelUint32 kBaseMvEnoughHalves = 5;
// Below the split threshold: a kept vector goes to the sub-sample stage as
// the macroblock's one 16x16 vector.
static_assert(kBaseMvEnoughHalves < 2 * kelMeSplitSearchThreshFactor);

}  // namespace

namespace {

// The SADs of n macroblocks from k into their records (see below; none:
// zeros); with kPredicted the predicted ones as well.
template <bool kPredicted>
void PutZeroSads(KelMbAnalysis *info, KelUint32 k, KelUint32 n, const KelUint32 *sads) {
    KelMbAnalysis *a = info + k;
    for (KelUint32 i = 0; i < n; ++i, ++a) {
        const KelUint32 sad = sads ? sads[i] : 0;
        a->zeroSad = sad;
        if (kPredicted) {
            a->predSad = sad;
            a->predMv = nullptr;
        }
    }
}

template <bool kPredicted>
void SetZeroSads(const ZeroSads &zero, KelH264EncSLyrData *lowest, KelUint32 first, KelUint32 end) {
    KelMbAnalysis *info = lowest->mbInfo;
    // The SADs go to the records in one pass with the predicted ones (the
    // records were last written a picture ago: a second pass over a layer's
    // would find many of them out of the caches again).
    if (!zero.ref) {
        if (first < end) PutZeroSads<kPredicted>(info, first, end - first, nullptr);
        return;
    }
    // A row of macroblocks (up to a buffer's worth) a call: most of the time
    // went waiting for the samples, which the row kernel asks for a row of
    // macroblocks ahead.
    const KelUint32 w = lowest->widthMbs;
    KelUint32 sads[64];
    for (KelUint32 k = first; k < end;) {
        const KelUint32 n = std::min({end, (k / w + 1) * w, k + KelUint32{std::size(sads)}}) - k;
        const KelMb &mb = lowest->mbList[k];
        KelSAD16x16Row_AUTO_(zero.in + mb.inputOffsetY, zero.inPitch, zero.ref + mb.reconOffsetY, zero.refPitch, n,
                             sads);
        PutZeroSads<kPredicted>(info, k, n, sads);
        k += n;
    }
}

}  // namespace

void KelSetBgdZeroSads_(KelH264EncSLyrData *lowest, KelUint32 first, KelUint32 last, KelBool predicted) {
    const ZeroSads zero(lowest);
    const KelUint32 end = last < lowest->numMbs ? last + 1 : lowest->numMbs;
    if (predicted)
        SetZeroSads<true>(zero, lowest, first, end);
    else
        SetZeroSads<false>(zero, lowest, first, end);
}

void KelSetBgdBl_(KelH264EncSLyrData *const *layers, KelUint32 n, const KelUint32 *first, const KelUint32 *last,
                  KelBool zeroSadsMeasured) {
    KelH264EncSLyrData *top = layers[n];
    CleanUp(top, first[n], last[n]);
    for (KelUint32 i = n; i > 0; --i) HandDown(layers[i], layers[i - 1], first[i - 1], last[i - 1]);
    KelH264EncSLyrData *lowest = layers[0];
    const bool counts = lowest->temporalId == 0 && !lowest->lower;
    KelUint64 bgSad = 0;
    KelUint32 bgCount = 0;
    const ZeroSads zero(lowest);
    const KelUint32 end = last[0] < lowest->numMbs ? last[0] + 1 : lowest->numMbs;
    const KelUint32 count = first[0] < end ? end - first[0] : 0;
    if (!zeroSadsMeasured)
        for (KelUint32 k = first[0]; k < end; ++k) lowest->mbInfo[k].zeroSad = zero.Of(&lowest->mbList[k]);
    if (first[0] < end) {
        KelMbAnalysis *a = lowest->mbInfo + first[0], *e = lowest->mbInfo + end;
        if (counts)
            Tally<true>(a, e, &bgSad, &bgCount);
        else
            Tally<false>(a, e, &bgSad, &bgCount);
    }
    lowest->bgNoiseSad = bgCount != 0 && bgCount >= count / 8 ? static_cast<KelUint32>(bgSad / bgCount) : 0;
    if (zero.ref && first[0] == 0 && last[0] + 1 >= lowest->numMbs) lowest->zeroSadRef = RefsOf(lowest)[0];
}

void KelMEFindPredSadBlPic_(KelH264EncSLyrData *layer, KelMEContext *me, KelUint32 first, KelUint32 last) {
    KelImage *const *refs = RefsOf(layer);
    for (KelUint32 k = first; k <= last && k < layer->numMbs; ++k) {
        KelMbAnalysis &a = layer->mbInfo[k];
        KelMb *mb = &layer->mbList[k];
        a.predSad = a.zeroSad;
        a.predMv = nullptr;
        if (IsBg(a)) continue;
        mb->mbType = 0;
        SetLimits(me, layer, k % layer->widthMbs, k / layer->widthMbs);
        const KelMv v = ClampQ(me, mb->mv[0]);
        mb->mv[0] = v;
        if (v.x >= 0 && v.x <= 3 && v.y >= 0 && v.y <= 3) continue;
        // The image thread's context has no kernels installed: the SAD kernel is called directly.
        PointAt(me, layer, mb, refs, 0, 0);
        const KelUint32 sad = KelSAD16x16Blk_SSE2_(me->orgBlock, me->orgStride,
                                                   me->refPlane[0] + static_cast<intptr_t>(v.y >> 2) * me->refStride + (v.x >> 2),
                                                   me->refStride);
        if (sad < a.predSad) {
            a.predSad = sad;
            a.predMv = &mb->mv[0];
        }
    }
}

void KelMECalculateSadOfHmeMvEnhLyr_(KelH264EncSLyrData *layer, KelMEContext *me, KelUint32 mbIdx) {
    KelMb *mb = &layer->mbList[mbIdx];
    KelMbAnalysis &a = layer->mbInfo[mbIdx];
    KelImage *const *refs = RefsOf(layer);
    SetLimitsFor(me, layer, mb);
    Part parts[16];
    const KelUint32 n = PartsOf(mb, parts);
    KelUint32 total = 0;
    for (KelUint32 k = 0; k < n; ++k) {
        const Part &p = parts[k];
        PointAt(me, layer, mb, refs, p.ox, p.oy);
        const KelMv v = ClampPart(me, mb->mv[p.blk0], p.ox, p.oy);
        const KelUint32 sad = SadOnPlane(me, v.x, v.y, p.bt);
        a.inheritedSad[p.blk0] = sad;
        total += sad;
    }
    a.zeroSad = total;
    // No longer the zero vector's SAD: the layer's mark goes.
    layer->zeroSadRef = nullptr;
}

void KelMECalculateSadOfHmeMvPicEl_(KelH264EncSLyrData *layer, KelH264EncSlice *slice, KelUint32 lowerWidthMbs) {
    const KelSlice *s = &slice->slice;
    if (!layer->twiceLower) {
        for (KelUint32 k = s->firstMb; k <= s->lastMb && k < layer->numMbs; ++k)
            KelMECalculateSadOfHmeMvEnhLyr_(layer, &slice->me, k);
        return;
    }
    // The range counts lower-layer macroblocks, each standing for 2x2 here.
    for (KelUint32 k = s->firstMb; k <= s->lastMb; ++k) {
        const KelUint32 x = 2 * (k % lowerWidthMbs), y = 2 * (k / lowerWidthMbs);
        for (KelUint32 q = 0; q < 4; ++q) {
            const KelUint32 idx = (y + (q >> 1)) * layer->widthMbs + x + (q & 1);
            if (idx < layer->numMbs) KelMECalculateSadOfHmeMvEnhLyr_(layer, &slice->me, idx);
        }
    }
}

KelBool KelMEElBaseMvSuffices_(KelMEContext *me, const KelH264EncSLyrData *layer, const KelMb *mb, KelUint32 lambda,
                               KelMv *start, KelUint32 *startCost) {
    // Most macroblocks of the top layer end at or next to the vector the
    // layer below found: where that position already costs less than two and
    // a half skip thresholds, the diamond would mostly confirm it, and the
    // sub-sample stage still refines it. A middle layer searches in full: the
    // layer above infers its motion again, and coarser vectors there cost
    // more quality above than the shortcut saves.
    if (!me->elBaseOn || layer->upper) return false;
    const KelUint32 enough = kBaseMvEnoughHalves * KelTblSkipThresh[mb->qp] / 2;
    const KelMv b = ClampInt(me, (me->elBaseMv.x + 2) >> 2, (me->elBaseMv.y + 2) >> 2);
    if (KelMvIsEqual_(&b, start)) return *startCost < enough;
    const KelUint32 cost = IntCost(me, me->mvp16x16, KEL_ME_BLK_16x16, lambda, b.x, b.y);
    if (cost >= enough) return false;
    if (cost < *startCost) {
        *start = b;
        *startCost = cost;
    }
    return true;
}

KelInt32 KelMEInterPredictionEl_(KelMEContext *me, KelH264EncSLyrData *layer, KelH264EncSlice *slice, KelMb *mb,
                                 KelMbAnalysis *analysis, KelUint32 lambda, KelUint32 *cost) {
    KelImage *const *refs = RefsOf(layer);
    KelSlice *s = &slice->slice;
    SetLimitsFor(me, layer, mb);
    const bool hmeRc = layer->rcMethod == KEL_RC_HIERARCHICAL || layer->rcMethod == KEL_RC_HIERARCHICAL_SHARED;
    const bool bg = KelMbAnalysisIsBackground(analysis);
    const bool refine = layer->twiceLower && layer->lowerMeAccuracy != KEL_ME_INTEGER && !bg;
    const KelUint32 type = mb->mbType;
    if (type > 4 && type != 9) KelDoAssert_("0", __func__, __FILE__, __LINE__);
    const bool whole = type == 0 || type == 9;
    Part parts[16];
    const KelUint32 n = PartsOf(mb, parts);
    KelUint32 total = 0;
    for (KelUint32 k = 0; k < n; ++k) {
        const Part &p = parts[k];
        if (p.bt >= KEL_ME_BLK_8x8) s->refIdxCache[RefPos(p.blk0 >> 2)] = mb->refIdx[p.blk0 >> 2];
        const KelMv inherited = mb->mv[p.blk0];
        KelMv v = whole && bg ? KelMv{0, 0} : ClampPart(me, inherited, p.ox, p.oy);
        PointAt(me, layer, mb, refs, p.ox, p.oy);
        KelUint32 c = hmeRc ? (whole && bg ? analysis->zeroSad : analysis->inheritedSad[p.blk0])
                            : SadOnPlane(me, v.x, v.y, p.bt);
        if (refine) {
            c = me->elSubSearch(me, &v, c, p.bt, lambda);
            if (!KelMvIsEqual_(&v, &inherited)) {
                mb->baseModeFlag = 0;
                slice->motionChanged = true;
            }
        }
        // Store the final vector where the update and the compensation read it.
        switch (p.bt) {
        case KEL_ME_BLK_16x16: me->mv16x16 = v; break;
        case KEL_ME_BLK_16x8: me->mv16x8[p.oy / 4] = me->mv16x8[p.oy / 4 + 1] = v; break;
        case KEL_ME_BLK_8x16: me->mv8x16[p.ox / 8] = me->mv8x16[p.ox / 8 + 2] = v; break;
        case KEL_ME_BLK_8x8: for (KelMv &m : me->mv8x8[p.blk0 >> 2]) m = v; break;
        case KEL_ME_BLK_8x4: me->mv8x4[p.blk0 >> 2][(p.blk0 & 2) >> 1] = v; break;
        case KEL_ME_BLK_4x8: me->mv4x8[p.blk0 >> 2][p.blk0 & 1] = v; break;
        default: me->mv4x4[p.blk0 >> 2][p.blk0 & 3] = v; break;
        }
        total += c;
        if (whole) {
            if (mb->mode == KEL_CODEC_MB_INTER) {
                mb->baseModeFlag = 0;
                slice->motionChanged = true;
                KelDeriveMVP16x16(s->mvCache, s->refIdxCache, 0, &me->mvp16x16);
                mb->motionPredFlag[0] = 0;
            } else if (!KelMvIsEqual_(&v, &inherited)) {
                mb->baseModeFlag = 0;
                slice->motionChanged = true;
            }
        }
    }
    *cost = total;
    return 0;
}

KelInt32 KelMEEhnLyrInterModeDecision_(KelMEContext *me, KelH264EncSLyrData *layer, KelH264EncSlice *slice, KelMb *mb,
                                       KelMbAnalysis *analysis, KelUint32 lambda, KelUint8 nbrFlags,
                                       KelUint32 *cost) {
    const KelUint32 idx = static_cast<KelUint32>(mb - layer->mbList);
    const KelUint32 w = layer->widthMbs;
    SetLimitsFor(me, layer, mb);
    analysis->edgeFlags = 0;
    const bool whole = mb->mbType == 0 || mb->mbType == 9;
    const KelMb *left = (nbrFlags & KEL_MB_AVAIL_LEFT) ? mb - 1 : nullptr;
    const KelMb *right = (nbrFlags & KEL_MB_AVAIL_RIGHT) ? mb + 1 : nullptr;
    const KelMb *top = (nbrFlags & KEL_MB_AVAIL_TOP) ? mb - w : nullptr;
    const KelMb *bottom = (nbrFlags & KEL_MB_AVAIL_BOTTOM) ? mb + w : nullptr;
    auto v8 = [](const KelMb *m, KelUint32 blk) { return m->mv[4 * blk]; };
    if (whole && layer->use8x8) {
        KelUint32 f = 0;
        // Each edge: its first half tested first, the second only when the
        // first is continuous.
        auto edge = [&](const KelMb *n, KelUint32 a0, KelUint32 b0, KelUint32 bit0, KelUint32 a1, KelUint32 b1,
                        KelUint32 bit1) {
            if (!n) return;
            if (Discontinuous(v8(mb, a0), v8(n, b0)))
                f |= bit0;
            else if (Discontinuous(v8(mb, a1), v8(n, b1)))
                f |= bit1;
        };
        const KelUint32 leftBits = left ? (layer->mbInfo[idx - 1].edgeFlags >> 2) & 3 : 0;
        if (leftBits)
            f |= leftBits;
        else
            edge(left, 0, 1, KEL_MB_EDGE_LEFT_UPPER, 2, 3, KEL_MB_EDGE_LEFT_LOWER);
        edge(right, 1, 0, KEL_MB_EDGE_RIGHT_UPPER, 3, 2, KEL_MB_EDGE_RIGHT_LOWER);
        const KelUint32 topBits = top ? (layer->mbInfo[idx - w].edgeFlags >> 2) & (KEL_MB_EDGE_TOP_LEFT | KEL_MB_EDGE_TOP_RIGHT) : 0;
        if (topBits)
            f |= topBits;
        else
            edge(top, 0, 2, KEL_MB_EDGE_TOP_LEFT, 1, 3, KEL_MB_EDGE_TOP_RIGHT);
        edge(bottom, 2, 0, KEL_MB_EDGE_BOTTOM_LEFT, 3, 1, KEL_MB_EDGE_BOTTOM_RIGHT);
        analysis->edgeFlags = f;
    }
    if (!analysis->edgeFlags || KelMbAnalysisIsBackground(analysis))
        return KelMEInterPredictionEl_(me, layer, slice, mb, analysis, lambda, cost);

    // Re-search as four 8x8 blocks around the inherited motion.
    KelImage *const *refs = RefsOf(layer);
    const KelUint32 f = analysis->edgeFlags;
    // Only the inherited 8x8 vectors are read back (a copy of the whole
    // record would be a string instruction).
    KelMv inherited[4];
    for (KelUint32 b = 0; b < 4; ++b) inherited[b] = mb->mv[4 * b];
    const KelUint8 inheritedType = mb->mbType;
    mb->mbType = 3;
    std::memset(mb->subMbType, 0, sizeof mb->subMbType);
    slice->motionChanged = false;
    // Right and lower neighbours are skipped when the co-located lower-layer
    // macroblock is intra.
    bool lowerIntra = false;
    if (const KelH264EncSLyrData *lo = layer->lower) {
        const KelUint32 x = (idx % w) / 2, y = (idx / w) / 2;
        if (x < lo->widthMbs && y < lo->heightMbs) lowerIntra = lo->mbList[y * lo->widthMbs + x].mode < KEL_CODEC_MB_INTER;
    }
    // Neighbours by index (left, right, top, bottom); the candidates a
    // constant table, not a record built (and cleared) on every call.
    const KelMb *const nbrs[4] = {left, right, top, bottom};
    struct Cand {
        KelUint8 nbr, bit, blk;
        bool far;  // right or lower neighbour
    };
    static constexpr Cand cands[4][2] = {{{0, KEL_MB_EDGE_LEFT_UPPER, 1, false}, {2, KEL_MB_EDGE_TOP_LEFT, 2, false}},
                                         {{1, KEL_MB_EDGE_RIGHT_UPPER, 0, true}, {2, KEL_MB_EDGE_TOP_RIGHT, 3, false}},
                                         {{0, KEL_MB_EDGE_LEFT_LOWER, 3, false}, {3, KEL_MB_EDGE_BOTTOM_LEFT, 0, true}},
                                         {{1, KEL_MB_EDGE_RIGHT_LOWER, 2, true}, {3, KEL_MB_EDGE_BOTTOM_RIGHT, 1, true}}};
    KelUint32 total = 0;
    KelMv result[4];
    for (KelUint32 blk = 0; blk < 4; ++blk) {
        const KelUint32 ox = 8 * (blk & 1), oy = 8 * (blk >> 1);
        PointAt(me, layer, mb, refs, ox, oy);
        const KelMv mvp = inherited[blk];
        me->mvp8x8[blk] = mvp;
        KelMEPredictorResetCandidateList_(me);
        for (const Cand &c : cands[blk])
            if (const KelMb *n = nbrs[c.nbr]; n && (f & c.bit) && !(c.far && lowerIntra))
                KelMEPredictorAddCandidate_(me, mvp, n->mv[4 * c.blk]);
        if (blk > 0) KelMEPredictorAddCandidate_(me, mvp, inherited[blk - 1]);
        // Start: unlike the base layer, any predictor outside 0..3 is tried.
        KelMv start = {0, 0};
        KelUint32 best = IntCost(me, mvp, KEL_ME_BLK_8x8, lambda, 0, 0);
        best = TryRoundedAndCandidates(me, mvp, &start, KEL_ME_BLK_8x8, lambda, best,
                                       !(mvp.x >= 0 && mvp.x <= 3 && mvp.y >= 0 && mvp.y <= 3));
        KelInt32 win[4];
        KelMESearchWindow_(me, layer, start, 8, 8, ox, oy, win);
        KelMv r;
        KelUint32 c = me->intSearch(me, mvp, &r, KEL_ME_BLK_8x8, lambda, start, best, win[0], win[1], win[2], win[3]);
        KelMv v = {static_cast<KelInt16>(4 * r.x), static_cast<KelInt16>(4 * r.y)};
        if (layer->twiceLower && layer->lowerMeAccuracy != KEL_ME_INTEGER) {
            KelMv out;
            c = me->subPelSearch(me, v, &out, c, mvp, KEL_ME_BLK_8x8, lambda);
            v = out;
        }
        if (!KelMvIsEqual_(&v, &mvp)) slice->motionChanged = true;
        for (KelMv &m : me->mv8x8[blk]) m = v;
        me->refIdx8x8[blk] = 0;
        result[blk] = v;
        total += c;
    }
    auto eq = [&](int a, int b) { return KelMvIsEqual_(&result[a], &result[b]); };
    if (eq(0, 1) && eq(0, 2) && eq(0, 3)) {
        mb->mbType = 0;
        me->mv16x16 = result[0];
    } else if (eq(0, 2) && eq(1, 3)) {
        mb->mbType = 2;
        me->mv8x16[0] = me->mv8x16[2] = result[0];
        me->mv8x16[1] = me->mv8x16[3] = result[1];
    } else if (eq(0, 1) && eq(2, 3)) {
        mb->mbType = 1;
        me->mv16x8[0] = me->mv16x8[1] = result[0];
        me->mv16x8[2] = me->mv16x8[3] = result[2];
    }
    if (mb->mbType == 0 && mb->motionPredFlag[0]) me->mvp16x16 = inherited[0];
    mb->baseModeFlag = mb->mbType == inheritedType && !slice->motionChanged;
    *cost = total;
    return 0;
}
