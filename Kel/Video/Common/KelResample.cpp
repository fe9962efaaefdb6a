/*
 * Scales 8-bit planes with two-tap and four-tap filters and resizes whole I420 pictures.
 * PositionOf maps an output sample to a source index and a sixteenth-sample phase, the phase
 * selects a row of weights, and FilterLines applies them along one axis. Two-axis cubic scaling
 * runs an IntermediateResult pass, which keeps unrounded 16-bit sums, and then an IntSrc pass on
 * the other axis, which rounds once. KelI420Resize_ picks a fixed-ratio path or the general path;
 * the latter gives luma the cubic and chroma the linear filter.
 */
#include "Kel/Video/Common/KelResample.h"

#include <algorithm>
#include <cstring>

#include "Kel/Video/Common/KelBlockResize.h"
#include "Kel/Video/Common/KelLpf.h"

// Row p weighs the samples at tap and tap + 1 by 32 - 2p and 2p, so each row sums to 32 and a flat
// area keeps its value after the shift by 5.
const KelInt16 kelTblLinearFilter16[16][2] = {{32, 0},  {30, 2},  {28, 4},  {26, 6},  {24, 8},  {22, 10},
                                              {20, 12}, {18, 14}, {16, 16}, {14, 18}, {12, 20}, {10, 22},
                                              {8, 24},  {6, 26},  {4, 28},  {2, 30}};
// Weights for the samples at tap - 1 to tap + 2. Each row sums to 32, and for p from 1 to 15 row
// 16 - p is row p reversed; an edit must keep both properties.
const KelInt32 kelTblCubicFilter16[16][4] = {
    {0, 32, 0, 0},   {-1, 32, 2, -1}, {-2, 31, 4, -1}, {-3, 30, 6, -1}, {-3, 28, 8, -1},  {-4, 26, 11, -1},
    {-4, 24, 14, -2}, {-3, 22, 16, -3}, {-3, 19, 19, -3}, {-3, 16, 22, -3}, {-2, 14, 24, -4}, {-1, 11, 26, -4},
    {-1, 8, 28, -3}, {-1, 6, 30, -3}, {-1, 4, 31, -2}, {-1, 2, 32, -1}};

namespace {

// tap is the source index at or before the wanted point and may be negative near the first sample;
// phase, 0 to 15, is the distance past it in sixteenths.
struct Position {
    KelInt32 tap;
    KelUint32 phase;
};

// Centre of destination sample i in sixteenths of a source sample; 64-bit
// so that long sources cannot overflow (same values below 8,192 samples).
Position PositionOf(KelUint32 i, KelUint32 s, KelUint32 d) {
    // Sixteenths with 15 more fraction bits, rounded. start is half a step, the centre of the
    // first output sample. d is nonzero because FilterLines calls this only while i < d.
    const KelUint64 step = ((static_cast<KelUint64>(s) << 19) + d / 2) / d;
    const KelUint64 start = ((static_cast<KelUint64>(s) << 18) + d / 2) / d;
    const KelInt64 p = static_cast<KelInt64>((start + i * step + (1u << 14)) >> 15);
    // Positions so far count from the first sample's edge; its centre lies 8 sixteenths in. For s
    // = 2, d = 4, i = 0: p = 4, x = -4, hence tap -1 and phase 12; i = 1 gives p = 12, x = 4, tap
    // 0 and phase 4.
    const KelInt64 x = p - 8;
    return Position{static_cast<KelInt32>(x >> 4), static_cast<KelUint32>(x & 15)};
}

// Repeats the edge sample for taps outside the source. length must be at least 1, or the upper
// bound falls below the lower.
inline KelUint32 Clamp(KelInt64 index, KelUint32 length) {
    return static_cast<KelUint32>(std::clamp<KelInt64>(index, 0, static_cast<KelInt64>(length) - 1));
}

inline KelUint8 ClampByte(KelInt32 v) { return static_cast<KelUint8>(std::clamp(v, 0, 255)); }

// Generic separable filter over one axis. get(k) reads source sample k of
// the current line (clamped index), put(value) stores.
template <int Taps, typename Src, typename Finish, typename Store>
void FilterLines(KelUint32 srcLength, KelUint32 dstLength, KelUint32 lines, Src read, Finish finish, Store store) {
    // Positions form the outer loop, so each is computed once for all lines. Source samples are
    // still read after earlier outputs are stored, so source and destination must not overlap.
    for (KelUint32 i = 0; i < dstLength; ++i) {
        const Position pos = PositionOf(i, srcLength, dstLength);
        for (KelUint32 line = 0; line < lines; ++line) {
            KelInt32 sum = 0;
            if (Taps == 2) {
                // Both weights are non-negative and sum to 32, so the rounded result stays within
                // the samples' range and needs no clamping.
                sum = kelTblLinearFilter16[pos.phase][0] * read(line, Clamp(pos.tap, srcLength)) +
                      kelTblLinearFilter16[pos.phase][1] * read(line, Clamp(pos.tap + 1, srcLength));
            } else {
                for (int k = 0; k < 4; ++k) {
                    sum += kelTblCubicFilter16[pos.phase][k] * read(line, Clamp(pos.tap - 1 + k, srcLength));
                }
            }
            store(line, i, finish(sum));
        }
    }
}

}  // namespace

void KelResampleLinearHorizontal_C_(const KelUint8 *src, KelInt32 sp, KelUint32 sw, KelUint32 rows, KelUint8 *dst,
                                    KelInt32 dp, KelUint32 dw) {
    FilterLines<2>(
        sw, dw, rows, [&](KelUint32 r, KelUint32 k) { return static_cast<KelInt32>(src[static_cast<ptrdiff_t>(r) * sp + k]); },
        [](KelInt32 s) { return static_cast<KelUint8>((s + 16) >> 5); },
        [&](KelUint32 r, KelUint32 i, KelUint8 v) { dst[static_cast<ptrdiff_t>(r) * dp + i] = v; });
}

void KelResampleCubicHorizontal_C_(const KelUint8 *src, KelInt32 sp, KelUint32 sw, KelUint32 rows, KelUint8 *dst,
                                   KelInt32 dp, KelUint32 dw) {
    // Negative outer weights can overshoot: samples 0, 255, 255, 0 at phase 8 sum to 9690, which
    // rounds to 303 and is clamped to 255.
    FilterLines<4>(
        sw, dw, rows, [&](KelUint32 r, KelUint32 k) { return static_cast<KelInt32>(src[static_cast<ptrdiff_t>(r) * sp + k]); },
        [](KelInt32 s) { return ClampByte((s + 16) >> 5); },
        [&](KelUint32 r, KelUint32 i, KelUint8 v) { dst[static_cast<ptrdiff_t>(r) * dp + i] = v; });
}

void KelResampleCubicHorizontalIntermediateResult_C_(const KelUint8 *src, KelInt32 sp, KelUint32 sw, KelUint32 rows,
                                                     KelInt16 *dst, KelInt32 dp, KelUint32 dw) {
    // A row's positive weights total at most 38 and its negative ones at most 6 in size, so sums
    // lie in -1530..9690 and fit 16 bits. dp counts 16-bit elements, not bytes.
    FilterLines<4>(
        sw, dw, rows, [&](KelUint32 r, KelUint32 k) { return static_cast<KelInt32>(src[static_cast<ptrdiff_t>(r) * sp + k]); },
        [](KelInt32 s) { return static_cast<KelInt16>(s); },
        [&](KelUint32 r, KelUint32 i, KelInt16 v) { dst[static_cast<ptrdiff_t>(r) * dp + i] = v; });
}

void KelResampleCubicHorizontalIntSrc_C_(const KelInt16 *src, KelInt32 sp, KelUint32 sw, KelUint32 rows,
                                         KelUint8 *dst, KelInt32 dp, KelUint32 dw) {
    // The input already carries a factor of 32, so the total factor is 1024: flat 255 arrives as
    // 8160, becomes 261120, and (261120 + 512) >> 10 returns 255.
    FilterLines<4>(
        sw, dw, rows, [&](KelUint32 r, KelUint32 k) { return static_cast<KelInt32>(src[static_cast<ptrdiff_t>(r) * sp + k]); },
        [](KelInt32 s) { return ClampByte((s + 512) >> 10); },
        [&](KelUint32 r, KelUint32 i, KelUint8 v) { dst[static_cast<ptrdiff_t>(r) * dp + i] = v; });
}

void KelResampleLinearVertical_C_(const KelUint8 *src, KelInt32 sp, KelUint32 w, KelUint32 sh, KelUint8 *dst,
                                  KelInt32 dp, KelUint32 dh) {
    // Here each line is a column and the sample index k picks the row, hence the source pitch
    // multiplies k.
    FilterLines<2>(
        sh, dh, w, [&](KelUint32 c, KelUint32 k) { return static_cast<KelInt32>(src[static_cast<ptrdiff_t>(k) * sp + c]); },
        [](KelInt32 s) { return static_cast<KelUint8>((s + 16) >> 5); },
        [&](KelUint32 c, KelUint32 i, KelUint8 v) { dst[static_cast<ptrdiff_t>(i) * dp + c] = v; });
}

void KelResampleCubicVertical_C_(const KelUint8 *src, KelInt32 sp, KelUint32 w, KelUint32 sh, KelUint8 *dst,
                                 KelInt32 dp, KelUint32 dh) {
    FilterLines<4>(
        sh, dh, w, [&](KelUint32 c, KelUint32 k) { return static_cast<KelInt32>(src[static_cast<ptrdiff_t>(k) * sp + c]); },
        [](KelInt32 s) { return ClampByte((s + 16) >> 5); },
        [&](KelUint32 c, KelUint32 i, KelUint8 v) { dst[static_cast<ptrdiff_t>(i) * dp + c] = v; });
}

void KelResampleCubicVerticalIntermediateResult_C_(const KelUint8 *src, KelInt32 sp, KelUint32 w, KelUint32 sh,
                                                   KelInt16 *dst, KelInt32 dp, KelUint32 dh) {
    FilterLines<4>(
        sh, dh, w, [&](KelUint32 c, KelUint32 k) { return static_cast<KelInt32>(src[static_cast<ptrdiff_t>(k) * sp + c]); },
        [](KelInt32 s) { return static_cast<KelInt16>(s); },
        [&](KelUint32 c, KelUint32 i, KelInt16 v) { dst[static_cast<ptrdiff_t>(i) * dp + c] = v; });
    if (w == 0) return;
    for (KelUint32 i = 0; i < dh; ++i) {
        KelInt16 *row = dst + static_cast<ptrdiff_t>(i) * dp;
        // Repeats the edge sums outside the row, so dst must have room for two elements before and
        // three after each row. KelResampleCubicHorizontalIntSrc_C_ clamps its indexes and does
        // not read them.
        row[-2] = row[-1] = row[0];
        row[w] = row[w + 1] = row[w + 2] = row[w - 1];
    }
}

void KelResampleCubicVerticalIntSrc_C_(const KelInt16 *src, KelInt32 sp, KelUint32 w, KelUint32 sh, KelUint8 *dst,
                                       KelInt32 dp, KelUint32 dh) {
    FilterLines<4>(
        sh, dh, w, [&](KelUint32 c, KelUint32 k) { return static_cast<KelInt32>(src[static_cast<ptrdiff_t>(k) * sp + c]); },
        [](KelInt32 s) { return ClampByte((s + 512) >> 10); },
        [&](KelUint32 c, KelUint32 i, KelUint8 v) { dst[static_cast<ptrdiff_t>(i) * dp + c] = v; });
}

// False comes back for a zero or odd dimension or a failed allocation, in each case before any
// destination sample is written. Even sizes let chroma use exact halves.
KelBool KelI420Resize_(const KelUint8 *srcY, KelInt32 srcYPitch, const KelUint8 *srcU, KelInt32 srcUPitch,
                       const KelUint8 *srcV, KelInt32 srcVPitch, KelUint32 sw, KelUint32 sh, KelUint8 *dstY,
                       KelInt32 dstYPitch, KelUint8 *dstU, KelInt32 dstUPitch, KelUint8 *dstV, KelInt32 dstVPitch,
                       KelUint32 dw, KelUint32 dh, KelAllocator *allocator) {
    if (sw == 0 || sh == 0 || dw == 0 || dh == 0 || (sw | sh | dw | dh) & 1) return false;
    // Widened so that the ratio tests below cannot wrap for large sizes.
    const KelUint64 sw64 = sw, sh64 = sh, dw64 = dw, dh64 = dh;
    struct PlaneJob {
        const KelUint8 *src;
        KelInt32 sp;
        KelUint8 *dst;
        KelInt32 dp;
        KelUint32 sw, sh, dw, dh;
    };
    const PlaneJob planes[3] = {{srcY, srcYPitch, dstY, dstYPitch, sw, sh, dw, dh},
                                {srcU, srcUPitch, dstU, dstUPitch, sw / 2, sh / 2, dw / 2, dh / 2},
                                {srcV, srcVPitch, dstV, dstVPitch, sw / 2, sh / 2, dw / 2, dh / 2}};
    // Both axes must match: 1280x720 to 640x360 comes here, 1280x720 to 640x720 goes to the
    // general path.
    if (sw64 == 2 * dw64 && sh64 == 2 * dh64) {
        // 3x3 low-pass into scratch, then the rounded 2x2 mean.
        const KelSizeT bytes = static_cast<KelSizeT>(sw) * sh;
        // Sized for tightly packed luma; the smaller chroma planes reuse it in turn.
        auto *scratch = static_cast<KelUint8 *>(KelAllocatorAllocateArray_(allocator, bytes, 1));
        if (scratch == nullptr) return false;
        for (const PlaneJob &p : planes) {
            if (p.sw >= 2 && p.sh >= 1) {
                KelLpf3x3WholeFrame_SSE2_(p.src, p.sp, p.sw, p.sh, scratch, static_cast<KelInt32>(p.sw), false, false);
            } else {
                for (KelUint32 r = 0; r < p.sh; ++r)
                    std::memcpy(scratch + static_cast<size_t>(r) * p.sw, p.src + static_cast<ptrdiff_t>(r) * p.sp, p.sw);
            }
            KelResizeBlk4To1_SSE2_(scratch, static_cast<KelInt32>(p.sw), p.dst, p.dp, p.dw, p.dh);
        }
        KelAllocatorDeallocate(allocator, scratch, bytes);
        return true;
    }
    if (sw64 == 4 * dw64 && sh64 == 4 * dh64) {
        const KelSizeT bytes = static_cast<KelSizeT>(sw) * dh;
        auto *work = static_cast<KelUint8 *>(KelAllocatorAllocateArray_(allocator, bytes, 1));
        if (work == nullptr) return false;
        for (const PlaneJob &p : planes) KelResizeBlk16To1_SSE2_(p.src, p.sp, p.dst, p.dp, work, p.dw, p.dh);
        KelAllocatorDeallocate(allocator, work, bytes);
        return true;
    }
    // A 4:3 reduction on both axes, such as 640x480 to 480x360: 3 * 640 = 4 * 480 and 3 * 480 = 4
    // * 360. No block is allocated here.
    if (3 * sw64 == 4 * dw64 && 3 * sh64 == 4 * dh64 && dw % 3 == 0 && dh % 3 == 0 && (dw / 2) % 3 == 0 &&
        (dh / 2) % 3 == 0) {
        for (const PlaneJob &p : planes) KelResizeBlk16To9_SSE2_(p.src, p.sp, p.dst, p.dp, p.dw, p.dh);
        return true;
    }
    // General: one scratch block for the intermediate picture (16-bit sums
    // with two samples before and three after each row).
    const KelUint32 l = std::max(sw, dw) + 8, rows = std::max(sh, dh);
    const KelSizeT elements = static_cast<KelSizeT>(l) * rows;
    auto *mid = static_cast<KelInt16 *>(KelAllocatorAllocateArray_(allocator, elements, sizeof(KelInt16)));
    if (mid == nullptr) return false;
    KelInt16 *mid16 = mid + 2;
    // Chroma's intermediate is already rounded to 8 bits, so it uses the same block as bytes.
    auto *mid8 = reinterpret_cast<KelUint8 *>(mid);
    const KelInt32 lp = static_cast<KelInt32>(l);
    for (int k = 0; k < 3; ++k) {
        const PlaneJob &p = planes[k];
        if (p.dw == 0 || p.dh == 0) continue;
        const bool widthChanges = p.sw != p.dw, heightChanges = p.sh != p.dh;
        if (widthChanges && heightChanges) {
            if (k == 0) {
                // The order spares the horizontal pass rows: for 1000x800 to 600x500 it handles
                // 500 rows instead of 800, and when the height grows it handles the sh source
                // rows, not the larger dh.
                if (dh < sh) {
                    KelResampleCubicVerticalIntermediateResult_SSE2_(p.src, p.sp, p.sw, p.sh, mid16, lp, p.dh);
                    KelResampleCubicHorizontalIntSrc_SSE2_(mid16, lp, p.sw, p.dh, p.dst, p.dp, p.dw);
                } else {
                    KelResampleCubicHorizontalIntermediateResult_SSE2_(p.src, p.sp, p.sw, p.sh, mid16, lp, p.dw);
                    KelResampleCubicVerticalIntSrc_SSE2_(mid16, lp, p.dw, p.sh, p.dst, p.dp, p.dh);
                }
            } else {
                KelResampleLinearVertical_SSE2_(p.src, p.sp, p.sw, p.sh, mid8, lp, p.dh);
                KelResampleLinearHorizontal_SSE2_(mid8, lp, p.sw, p.dh, p.dst, p.dp, p.dw);
            }
        } else if (heightChanges) {
            (k == 0 ? KelResampleCubicVertical_SSE2_ : KelResampleLinearVertical_SSE2_)(p.src, p.sp, p.sw, p.sh, p.dst,
                                                                                      p.dp, p.dh);
        } else if (widthChanges) {
            (k == 0 ? KelResampleCubicHorizontal_SSE2_ : KelResampleLinearHorizontal_SSE2_)(p.src, p.sp, p.sw, p.sh,
                                                                                          p.dst, p.dp, p.dw);
        } else {
            // Equal sizes are copied row by row, because the pitches may differ and only dw bytes
            // of each row are picture.
            for (KelUint32 r = 0; r < p.dh; ++r)
                std::memcpy(p.dst + static_cast<ptrdiff_t>(r) * p.dp, p.src + static_cast<ptrdiff_t>(r) * p.sp, p.dw);
        }
    }
    KelAllocatorDeallocate(allocator, mid, elements * sizeof(KelInt16));
    return true;
}
