#include "Kel/Video/H264/Codec/Encoder/KelH264EncPreProcess.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <type_traits>
#include <utility>

#include "Kel/Os/KelLog.h"
#include "Kel/Os/KelLogInline.h"
#include "Kel/Os/KelSpinWait.h"
#include "Kel/Video/Common/KelPlane.h"
#include "Kel/Video/Common/KelVideoDispatch.h"
#include "Kel/Video/H264/Codec/Common/KelH264CodecDispatch.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264EncoderLog.h"
#include "Kel/Utils/KelMisc.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264MotionEstimation.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264MotionEstimationHme_.h"

namespace {

struct Neighbours {
    bool top, bottom, left, right;
};

Neighbours NeighboursOf(KelUint32 mb, KelUint32 w, KelUint32 h) {
    const KelUint32 x = mb % w, y = mb / w;
    return {y > 0, y + 1 < h, x > 0, x + 1 < w};
}

// 2 for a missing top or bottom neighbour, plus 2 for a missing left or right.
KelUint32 EdgeCount(const Neighbours &n) { return (n.top && n.bottom ? 0 : 2) + (n.left && n.right ? 0 : 2); }

// Calls f(index) for each existing neighbour of mb.
template <typename F>
void ForNeighbours(KelUint32 mb, KelUint32 w, const Neighbours &n, F f) {
    if (n.top) {
        f(mb - w);
        if (n.left) f(mb - w - 1);
        if (n.right) f(mb - w + 1);
    }
    if (n.bottom) {
        f(mb + w);
        if (n.left) f(mb + w - 1);
        if (n.right) f(mb + w + 1);
    }
    if (n.left) f(mb - 1);
    if (n.right) f(mb + 1);
}

// A width rounded up to whole blocks of kelPreBitsBlock.
KelUint32 BitsWidth(KelUint32 w) { return (w + kelPreBitsBlock - 1) / kelPreBitsBlock * kelPreBitsBlock; }

// Row r of a padded bit array (KelH264EncPreProcess's bkgQuiet, bkgBack).
KelUint8 *BitsRow(std::vector<KelUint8> &bits, KelUint32 pitch, KelUint32 r) {
    return bits.data() + static_cast<size_t>(r + 1) * pitch + 1;
}

// The counts of macroblock row r into counts[0..w): its neighbours' terms in
// the padded bit array summed, plus 2 for a missing top or bottom neighbour
// and 2 for a missing left or right one: a row at once, with no edge cases
// (the padding adds nothing for a missing neighbour) and no reads of the
// macroblocks' records.
void RowCounts(const std::vector<KelUint8> &bits, KelUint32 pitch, KelUint32 r, KelUint32 w, KelUint32 h,
               KelUint8 *__restrict counts) {
    // The rows above, at and below r, each from the column left of the first.
    const KelUint8 *__restrict a = bits.data() + static_cast<size_t>(r) * pitch;
    const KelUint8 *__restrict m = a + pitch, *__restrict b = m + pitch;
    const auto edge = static_cast<KelUint8>(r == 0 || r + 1 == h ? 2 : 0);
    // Whole blocks of kelPreBitsBlock (the rows and counts have room): one
    // vector step each, without a scalar tail.
    for (size_t x0 = 0; x0 < w; x0 += kelPreBitsBlock)
        for (size_t x = x0; x < x0 + kelPreBitsBlock; ++x)
            counts[x] = static_cast<KelUint8>(edge + a[x] + a[x + 1] + a[x + 2] + m[x] + m[x + 2] + b[x] + b[x + 1] +
                                              b[x + 2]);
    counts[0] = static_cast<KelUint8>(counts[0] + 2);
    if (w > 1) counts[w - 1] = static_cast<KelUint8>(counts[w - 1] + 2);
}

void Barrier(KelH264EncPreProcess *pre, KelUint32 k) {
    KelSpinCountAdd(&pre->barrier[k], pre->numThreads);
}

void Wait(KelH264EncPreProcess *pre, KelUint32 k) { KelSpinCountWaitFor(&pre->barrier[k], pre->numThreads); }

void Pass(KelH264EncPreProcess *pre, KelUint32 k) {
    Barrier(pre, k);
    Wait(pre, k);
}

// The planes of a picture at a macroblock (luma 16x16, chroma 8x8).
struct MbPtrs {
    KelUint8 *y, *u, *v;
    KelInt py, pc;
};

// The pointers of the macroblock x columns to the right.
MbPtrs Right(const MbPtrs &p, KelUint32 x) { return {p.y + 16 * x, p.u + 8 * x, p.v + 8 * x, p.py, p.pc}; }

// Macroblock x of macroblock row r.
MbPtrs AtXy(const KelImage &img, KelUint32 x, KelUint32 r) {
    const size_t oy = 16 * r * static_cast<size_t>(img.pitchY) + 16 * x;
    const size_t oc = 8 * r * static_cast<size_t>(img.pitchC) + 8 * x;
    return {img.luma[0] + oy, img.chroma[0] + oc, img.chroma[1] + oc, static_cast<KelInt>(img.pitchY),
            static_cast<KelInt>(img.pitchC)};
}

MbPtrs At(const KelImage &img, KelUint32 mb, KelUint32 w) { return AtXy(img, mb % w, mb / w); }

// The source picture at a macroblock: the caller's planes themselves on the
// rows they cover whole in the coded width (nothing to pad), else the padded
// copy.
// The first macroblock of macroblock row r.
MbPtrs SourceRow(const KelH264EncPreProcess *pre, KelUint32 r) {
    if (r >= pre->sourceRowsInPlace) return AtXy(pre->source, 0, r);
    const KelYuv420Image &img = *pre->pic.picture;
    const KelInt py = static_cast<KelInt>(img.y.record->pitch), pc = static_cast<KelInt>(img.u.record->pitch);
    const ptrdiff_t oy = static_cast<ptrdiff_t>(16 * static_cast<KelInt>(r)) * py;
    const ptrdiff_t oc = static_cast<ptrdiff_t>(8 * static_cast<KelInt>(r)) * pc;
    return {img.y.startPixel + oy, img.u.startPixel + oc, img.v.startPixel + oc, py, pc};
}

// The pictures the filter and the blend read and write at the first
// macroblock of macroblock row r: the caller's (or source) picture, the filtered picture, its
// reference and the top layer's input.
struct RowPtrs {
    MbPtrs in, out, ref, dst;
};

RowPtrs RowStart(const KelH264EncPreProcess *pre, KelUint32 r) {
    const KelImage &input = *pre->layers[pre->numLayers - 1].input;
    const KelImage &out = pre->filterInInput ? input : pre->tFilterImage[pre->tfIndexA];
    const KelImage &ref = pre->filterInInput ? input : pre->tFilterImage[pre->tfIndexB];
    const MbPtrs dst = AtXy(input, 0, r);
    return {pre->direct ? dst : SourceRow(pre, r), AtXy(out, 0, r), AtXy(ref, 0, r), dst};
}

void CopyBlock(const KelUint8 *src, KelInt sp, KelUint8 *dst, KelInt dp, KelUint32 n) {
    for (KelUint32 r = 0; r < n; ++r, src += sp, dst += dp) std::memcpy(dst, src, n);
}

// The planes of n macroblocks side by side, copied.
void CopyRun(const MbPtrs &src, const MbPtrs &dst, KelUint32 n) {
    for (ptrdiff_t r = 0; r < 16; ++r) std::memcpy(dst.y + r * dst.py, src.y + r * src.py, 16 * n);
    for (ptrdiff_t r = 0; r < 8; ++r) {
        std::memcpy(dst.u + r * dst.pc, src.u + r * src.pc, 8 * n);
        std::memcpy(dst.v + r * dst.pc, src.v + r * src.pc, 8 * n);
    }
}

// The luma dynamic-range mapping of one macroblock, or a copy when off.
void MapLuma(const KelH264EncPrePicture &p, const MbPtrs &in, KelUint8 *dst, KelInt dp) {
    if (p.dynamicRangeBase128SlopeY == 0) {
        CopyBlock(in.y, in.py, dst, dp, 16);
        return;
    }
    for (KelUint32 r = 0; r < 16; ++r)
        for (KelUint32 x = 0; x < 16; ++x) {
            const KelInt32 s = in.y[r * in.py + x];
            KelInt32 v = std::min(p.dynamicRangeOffsetY + ((p.dynamicRangeBase128SlopeY * s) >> 7), 255);
            v = std::min<KelInt32>(std::max<KelInt32>(v, p.dynamicRangeMinY), p.dynamicRangeMaxY);
            dst[r * dp + x] = static_cast<KelUint8>(v);
        }
}

// The caller's picture into the coded size over luma rows [16 r0, 16 r1)
// of s (the source picture, or the top layer's input when nothing filters
// it): the columns and rows beyond the configured size repeat the last
// sample when fewer than 8 are missing, else they are mid-grey.
void LoadSource(KelH264EncPreProcess *pre, KelImage &s, KelUint32 r0, KelUint32 r1) {
    const KelH264EncPrePicture &p = pre->pic;
    const KelPlane *planes[3] = {&p.picture->y, &p.picture->u, &p.picture->v};
    const bool repW = s.width - p.width < 8, repH = s.height - p.height < 8;
    for (KelUint32 c = 0; c < 3; ++c) {
        const KelUint32 sh = c ? 1 : 0;
        const KelUint32 pw = p.width >> sh, ph = p.height >> sh, cw = s.width >> sh;
        KelUint8 *dst = c ? s.chroma[c - 1] : s.luma[0];
        const KelUint32 dp = c ? s.pitchC : s.pitchY;
        const KelInt64 sp = planes[c]->record->pitch;
        for (KelUint32 r = (16 * r0) >> sh; r < (16 * r1) >> sh; ++r) {
            KelUint8 *d = dst + static_cast<size_t>(r) * dp;
            if (r >= ph && !repH) {
                std::memset(d, 128, cw);
                continue;
            }
            std::memcpy(d, planes[c]->startPixel + static_cast<KelInt64>(std::min(r, ph - 1)) * sp, pw);
            if (cw > pw) std::memset(d + pw, repW ? d[pw - 1] : 128, cw - pw);
        }
    }
}

// The filtered picture behind the top layer's input brought up to it over
// macroblock rows [r0, r1), before this picture overwrites the input.
void RestoreRows(KelH264EncPreProcess *pre, KelUint32 r0, KelUint32 r1) {
    const KelImage &in = *pre->layers[pre->numLayers - 1].input;
    const KelImage &f = pre->tFilterImage[pre->restoreIndex];
    for (KelUint32 c = 0; c < 3; ++c) {
        const KelUint32 sh = c ? 1 : 0, width = f.width >> sh;
        const KelUint32 ip = c ? in.pitchC : in.pitchY, fp = c ? f.pitchC : f.pitchY;
        const KelUint8 *s = c ? in.chroma[c - 1] : in.luma[0];
        KelUint8 *d = c ? f.chroma[c - 1] : f.luma[0];
        for (KelUint32 r = (16 * r0) >> sh; r < (16 * r1) >> sh; ++r)
            std::memcpy(d + static_cast<size_t>(r) * fp, s + static_cast<size_t>(r) * ip, width);
    }
}

// The temporal filter (or detection alone) along one macroblock row of the
// top layer from its first macroblock k0, a run of macroblocks a kernel call.
void FilterRow(KelH264EncPreThread *th, const RowPtrs &row, KelUint32 k0, KelUint32 w, bool filter, bool copy) {
    KelH264EncPreProcess *pre = th->pre;
    const KelH264EncPrePicture &p = pre->pic;
    KelMbAnalysis *info = pre->layers[pre->numLayers - 1].data->mbInfo;
    constexpr KelUint32 kRun = 64;
    for (KelUint32 x0 = 0; x0 < w; x0 += kRun) {
        const KelUint32 n = std::min(kRun, w - x0);
        const MbPtrs in = Right(row.in, x0), ref = Right(row.ref, x0), out = Right(row.out, x0);
        KelMbAnalysis *const analysis = info + k0 + x0;
        // The run's analysis records into the cache while the kernel runs:
        // the background state writes fields of each (records a line and a
        // half apart, last written a picture earlier) and waited on every one.
#pragma GCC unroll 4
        for (const KelMbAnalysis *a = analysis, *end = a + n; a != end; ++a) __builtin_prefetch(&a->edgeFlags, 1);
        KelTFilterProcessYuv420Row_AUTO_(p.tFilter, in.y, in.u, in.v, in.py, in.pc, ref.y, ref.u, ref.v, ref.py, ref.pc,
                                         out.y, out.u, out.v, out.py, out.pc, n, filter,
                                         pre->bkgStatus.data() + k0 + x0, pre->bkgActivity.data() + k0 + x0,
                                         p.dynamicRangeMinY, p.dynamicRangeMaxY, p.dynamicRangeOffsetY,
                                         p.dynamicRangeBase128SlopeY, th->scratch);
        if (copy) CopyRun(out, Right(row.dst, x0), n);
    }
}

// The quiet terms of macroblock row r (block measure below this picture's
// activity threshold) for the background state's counts.
void QuietRow(KelH264EncPreProcess *pre, KelUint32 r, KelUint32 w) {
    const KelUint32 *__restrict activity = pre->bkgActivity.data() + static_cast<size_t>(r) * w;
    KelUint8 *__restrict q = BitsRow(pre->bkgQuiet, pre->bkgBitsPitch, r);
    const KelUint32 m = pre->bkgDetectionLumaBlkThresh;
    // The row's own measures only: the next row's first ones belong to
    // whichever instance filters that row, and may be written meanwhile.
    // The terms past the row stay zero for RowCounts' whole blocks.
    for (size_t x = 0; x < w; ++x)
        q[x] = static_cast<KelInt32>(activity[x]) < static_cast<KelInt32>(m);  // see BackgroundRow
    std::memset(q + w, 0, BitsWidth(w) - w);
}

// Phase 1: the temporal filter (or mapping, or copy) of macroblock row r.
void FilterPhaseRow(KelH264EncPreThread *th, KelUint32 r) {
    KelH264EncPreProcess *pre = th->pre;
    const KelH264EncPrePicture &p = pre->pic;
    const KelUint32 w = pre->layers[pre->numLayers - 1].data->widthMbs;
    const bool copy = pre->copyAsFiltered && !pre->filterInInput;
    const bool valid = pre->tFilterImageValid[pre->tfIndexB];
    const bool filter = KelTFilterIsOn(p.tFilter) && !p.skipHighTemporalFilter;
    const KelUint32 k0 = r * w;
    const RowPtrs row = RowStart(pre, r);
    if (valid) {
        FilterRow(th, row, k0, w, filter, copy);
        QuietRow(pre, r, w);
        return;
    }
    QuietRow(pre, r, w);
    // Whole rows of samples a copy (not a macroblock's rows at a time).
    // Loaded straight into the input: only the copy a later picture's
    // background detection may read is left to make.
    if (pre->direct) {
        CopyRun(row.in, row.out, w);
        return;
    }
    if (p.dynamicRangeBase128SlopeY == 0) {
        CopyRun(row.in, row.out, w);
    } else {
        for (KelUint32 x = 0; x < w; ++x) {
            const MbPtrs in = Right(row.in, x), out = Right(row.out, x);
            MapLuma(p, in, out.y, out.py);
            CopyBlock(in.u, in.pc, out.u, out.pc, 8);
            CopyBlock(in.v, in.pc, out.v, out.pc, 8);
        }
    }
    if (pre->copyAsFiltered) {
        if (copy) CopyRun(row.out, row.dst, w);
    } else if (pre->spatialFilterMode != 0) {
        for (ptrdiff_t y = 0; y < 16; ++y) std::memcpy(row.dst.y + y * row.dst.py, row.out.y + y * row.out.py, 16 * w);
    }
}

// The background states of a row of w macroblocks at temporal-cycle
// position kCycle (0, 1 to 3, or later as 2), in byte and word arrays only:
// every step a select in terms of 0 and 1 (no branches, so the compiler
// makes vector steps of it). below1 and below2: the block measures below
// the threshold and twice it; confirmed holds 0 or 1. flags takes the flags
// the records are handed (with kLate the new status, else the old one), yes
// whether the macroblock was confirmed static at positions 0 to 3.
template <int kCycle, bool kLate>
void BackgroundStates(const KelUint8 *__restrict counts, const KelUint8 *__restrict below1,
                      const KelUint8 *__restrict below2, KelUint8 *__restrict status, KelUint8 *__restrict confirmed,
                      KelUint16 *__restrict staticCount, KelUint8 *__restrict back, KelUint8 *__restrict flags,
                      KelUint8 *__restrict yesOut, size_t w, KelUint8 confirmAfter) {
    for (size_t x = 0; x < w; ++x) {
        const KelUint8 st = status[x], l = counts[x];
        KelUint8 next = st;
        if constexpr (kCycle == 0) {
            // Quiet: below the threshold, background, or below twice it with
            // most neighbours quiet; confirmed static once quiet long enough
            // with enough quiet neighbours.
            const auto quiet = static_cast<KelUint8>(below1[x] | (st & 1) | (below2[x] & (l > 6)));
            const auto sc = static_cast<KelUint16>((staticCount[x] + 1) & -static_cast<KelInt32>(quiet));
            const auto yes = static_cast<KelUint8>(quiet & (sc > confirmAfter) & (l > 3));
            staticCount[x] = sc;
            confirmed[x] = yes;
            yesOut[x] = yes;
            // Confirmed: bits 0 to 3 set; else bit 3 set, bit 0 cleared.
            next = static_cast<KelUint8>(((st | 8) & 0xFE) | (7 * yes));
        } else if constexpr (kCycle == 1) {
            const auto yes = static_cast<KelUint8>((below2[x] | (st & 1)) & confirmed[x]);
            yesOut[x] = yes;
            next = static_cast<KelUint8>((st & 0xFE) | (7 * yes));
        }
        status[x] = next;
        back[x] = next & 1;
        flags[x] = kLate ? next : static_cast<KelUint8>(st | (kCycle == 0 ? 8 : 0));
    }
}

// The records of macroblock row r from the background state: the flags
// (flags, the row's), the change counts and the ages, and a filtered row's
// edge flags cleared (in the lines written anyway).
void PutRecords(KelH264EncPreProcess *pre, KelUint32 r, const KelUint8 *flags) {
    KelH264EncSLyrData *top = pre->layers[pre->numLayers - 1].data;
    const KelUint32 w = top->widthMbs;
    const size_t k0 = static_cast<size_t>(r) * w;
    const KelUint8 *const yes = pre->bkgConfirmedNow.data() + k0;
    KelUint32 *const changedCount = pre->bkgChangedCount.data() + k0;
    KelMbAnalysis *const analysis = top->mbInfo + k0;
    const auto records = [&](auto counting, auto filtered) {
        KelMbAnalysis *record = analysis;
        for (size_t x = 0; x < w; ++x, ++record) {
            // The record's address hidden from the compiler: its vector form
            // of this loop gathered and scattered the records' fields one by
            // one, at more instructions than the scalar loop.
            __asm__("" : "+r"(record));
            KelUint32 cc = changedCount[x];
            if constexpr (decltype(counting)::value) {
                cc = yes[x] ? 0 : cc + 1;
                changedCount[x] = cc;
            }
            KelMbAnalysis &a = *record;
            a.bgAge = cc != 0 ? kelBgAgeChanged : static_cast<KelInt16>(std::max<KelInt32>(a.bgAge - 1, kelBgAgeMin));
            a.bgFlags = flags[x];
            if constexpr (decltype(filtered)::value) a.edgeFlags = 0;
        }
    };
    // The change counts count at temporal-cycle positions 0 to 3.
    const bool counting = pre->pic.cyclePos <= 3, filtered = pre->tFilterImageValid[pre->tfIndexB];
    using T = std::true_type;
    using F = std::false_type;
    if (counting)
        filtered ? records(T{}, T{}) : records(T{}, F{});
    else
        filtered ? records(F{}, T{}) : records(F{}, F{});
}

bool Blends(const KelH264EncPreProcess *pre);

// Phase 2: the background state of macroblock row r (it reads the quiet
// terms of the rows above and below); its records here when nothing blends.
void BackgroundRow(KelH264EncPreThread *th, KelUint32 r) {
    KelH264EncPreProcess *pre = th->pre;
    const KelH264EncPrePicture &p = pre->pic;
    KelH264EncSLyrData *top = pre->layers[pre->numLayers - 1].data;
    const KelUint32 w = top->widthMbs, h = top->heightMbs, m = pre->bkgDetectionLumaBlkThresh;
    const KelUint32 confirmAfter = p.preprocessLayer0 ? 6 : 0;
    // The neighbours' counts l of quiet macroblocks read the quiet terms only.
    KelUint8 *const counts = th->counts.data();
    RowCounts(pre->bkgQuiet, pre->bkgBitsPitch, r, w, h, counts);
    const size_t k0 = static_cast<size_t>(r) * w;
    KelUint8 *const below2 = th->rowBelow2.data(), *const flags = pre->bkgFlags.data() + k0;
    const bool late = p.frameCount >= 24;
    // The block measures against twice the threshold (below the threshold:
    // the quiet terms), then the states in byte and word arrays (vector
    // steps). The records follow, here or with the blend's checks.
    const KelUint32 *__restrict const activity = pre->bkgActivity.data() + k0;
    // Signed compares (the measures are below 2^31: sums' differences of 256
    // samples), which the vector steps have.
    if (p.cyclePos <= 3)
        for (size_t x = 0; x < w; ++x)
            below2[x] = static_cast<KelInt32>(activity[x]) < static_cast<KelInt32>(2 * m);
    const auto states = [&](auto cycle, auto lateFlags) {
        BackgroundStates<decltype(cycle)::value, decltype(lateFlags)::value>(
            counts, BitsRow(pre->bkgQuiet, pre->bkgBitsPitch, r), below2, pre->bkgStatus.data() + k0,
            pre->bkgStaticConfirmed.data() + k0, pre->bkgStaticCount.data() + k0,
            BitsRow(pre->bkgBack, pre->bkgBitsPitch, r), flags, pre->bkgConfirmedNow.data() + k0, w,
            static_cast<KelUint8>(confirmAfter));
    };
    const auto withFlags = [&](auto cycle) {
        if (late)
            states(cycle, std::true_type{});
        else
            states(cycle, std::false_type{});
    };
    if (p.cyclePos == 0)
        withFlags(std::integral_constant<int, 0>{});
    else if (p.cyclePos <= 3)
        withFlags(std::integral_constant<int, 1>{});
    else
        withFlags(std::integral_constant<int, 2>{});
    if (!Blends(pre)) PutRecords(pre, r, flags);
}

// The background blend of a run of n macroblocks from x columns right of
// the row's first: each output sample takes the caller's sample where it
// differs from the reference by more than the threshold (a signed byte: a
// negative one always takes the caller's), else the reference sample.
void BlendRun(const KelH264EncPreProcess *pre, const RowPtrs &row, KelUint32 x, KelUint32 n) {
    const MbPtrs in = Right(row.in, x), ref = Right(row.ref, x), out = Right(row.out, x);
    const auto thresh = static_cast<KelInt8>(pre->pic.tFilter->strongFilterThresh & 0xFF);
    if (thresh < 0)
        CopyRun(in, out, n);
    else
        KelTFilterProcessYuv420RowStrongFilter_AUTO_(static_cast<KelUint32>(thresh), in.y, in.u, in.v, in.py, in.pc,
                                                     ref.y, ref.u, ref.v, ref.py, ref.pc, out.y, out.u, out.v, out.py,
                                                     out.pc, 7, n);
    if (pre->copyAsFiltered && !pre->filterInInput) CopyRun(out, Right(row.dst, x), n);
}

// Whether the blend leaves every macroblock as it is: the reference picture
// it compares with is then the filtered output itself (the filter wrote the
// picture it read), whose samples are all within the threshold of the
// caller's; the unfiltered copy is the caller's picture.
bool BlendKeeps(const KelH264EncPreProcess *pre) {
    const KelTFilter *tf = pre->pic.tFilter;
    const auto thresh = static_cast<KelInt8>(tf->strongFilterThresh & 0xFF);
    const bool inPlace = pre->filterInInput || pre->tfIndexA == pre->tfIndexB;
    const bool filter = KelTFilterIsOn(tf) && !pre->pic.skipHighTemporalFilter;
    return inPlace && thresh >= 0 && (!filter || static_cast<KelUint32>(thresh) >= KelTFilterLargestChange(tf));
}

// Whether phase 3's first half has anything to do: with a valid reference
// picture, when the temporal or the spatial filter is on.
bool Blends(const KelH264EncPreProcess *pre) {
    return pre->tFilterImageValid[pre->tfIndexB] && (pre->spatialFilterMode != 0 || KelTFilterIsOn(pre->pic.tFilter));
}

// Whether phase 4 makes any layer (a layer of half the size of the one above).
bool DownScales(const KelH264EncPreProcess *pre) {
    for (KelUint32 i = 1; i < pre->numLayers; ++i)
        if (pre->layers[i].data->sMode == 1) return true;
    return false;
}

// Phase 3, first half, when Blends: the background flags of macroblock row r
// checked against the surroundings (the background states of the rows above
// and below), its background macroblocks blended.
void BlendRow(KelH264EncPreThread *th, KelUint32 r) {
    KelH264EncPreProcess *pre = th->pre;
    const KelH264EncPrePicture &p = pre->pic;
    KelH264EncSLyrData *top = pre->layers[pre->numLayers - 1].data;
    const KelUint32 w = top->widthMbs, h = top->heightMbs;
    const bool tfOn = KelTFilterIsOn(p.tFilter);
    const bool blend = tfOn && p.dynamicRangeBase128SlopeY == 0 && !BlendKeeps(pre);
    const RowPtrs row = blend ? RowStart(pre, r) : RowPtrs{};
    const bool clearLone = pre->spatialFilterMode != 0 || p.frameCount >= 24;
    const size_t k0 = static_cast<size_t>(r) * w;
    // The counts of background neighbours; a macroblock with five or fewer
    // loses its background bit (in the row's flags, a vector step), then the
    // records take the flags.
    KelUint8 *__restrict const flags = pre->bkgFlags.data() + k0;
    if (clearLone) {
        KelUint8 *const counts = th->counts.data();
        RowCounts(pre->bkgBack, pre->bkgBitsPitch, r, w, h, counts);
        for (size_t x = 0; x < w; ++x) flags[x] = static_cast<KelUint8>(flags[x] & (0xFE | (counts[x] > 5)));
    }
    PutRecords(pre, r, flags);
    if (!blend) return;
    // The macroblocks to blend gather into runs, each blended in one
    // call once it ends (the checks read no samples).
    KelUint32 runStart = 0, runLength = 0;
    for (KelUint32 x = 0; x < w; ++x) {
        if (!(flags[x] & 1)) continue;
        if (runLength != 0 && runStart + runLength == x) {
            ++runLength;
            continue;
        }
        if (runLength != 0) BlendRun(pre, row, runStart, runLength);
        runStart = x;
        runLength = 1;
    }
    if (runLength != 0) BlendRun(pre, row, runStart, runLength);
}

// Whether the top layer's input is complete once filtered and blended:
// without the spatial filter it is loaded straight into it, or copied
// macroblock by macroblock as filtered.
bool InputComplete(const KelH264EncPreProcess *pre) {
    return pre->spatialFilterMode == 0 && (pre->direct || pre->copyAsFiltered);
}

// The borders of the top layer's input beside macroblock rows [r, r + n) of
// the share, and above (below) them at the picture's first (last) row.
void PadRows(KelH264EncPreThread *th, KelUint32 r, KelUint32 n) {
    const KelH264EncPreProcess *pre = th->pre;
    const KelImage &in = *pre->layers[pre->numLayers - 1].input;
    const KelUint32 w = pre->layers[pre->numLayers - 1].data->widthMbs;
    const KelUint32 r0 = th->firstMb / w, r1 = (th->lastMb + 1) / w;
    const bool first = th->index == 0 && r == r0, last = th->index + 1 == pre->numThreads && r + n == r1;
    KelImagePad_(in.luma[0] + 16 * r * static_cast<size_t>(in.pitchY), static_cast<KelInt32>(in.pitchY), in.width,
                 16 * n, first, last, kelImageLumaBorder);
    for (KelUint32 c = 0; c < 2; ++c)
        KelImagePad_(in.chroma[c] + 8 * r * static_cast<size_t>(in.pitchC), static_cast<KelInt32>(in.pitchC),
                     in.width / 2, 8 * n, first, last, kelImageChromaBorder);
}

// The pyramid below `above` (levels pictures down its hmeLower chain; each
// level the 2x2 means of the one above, luma only), padded, over the rows
// rowsOf(l, ds) gives for level l ({first row, row count} of ds); first and
// last: whether those rows reach the picture's top and bottom. Only the
// coarsest level is read (the pre-search runs there): the level just above
// it is not written, the coarsest is made from the level two up with the
// mean applied twice (the same bytes, without the stores and loads of the
// level between).
template <typename RowsOf>
void PyramidLevels(const KelImage *above, KelUint32 levels, bool first, bool last, RowsOf rowsOf) {
    // up: the level above ds; twoUp: the one above that.
    const KelImage *twoUp = nullptr, *up = above;
    KelImage *ds = above->hmeLower;
    for (KelUint32 l = 0; l < levels; ++l, twoUp = up, up = ds, ds = ds->hmeLower) {
        if (!(ds && ds->width == (up->width >> 1) && ds->height == (up->height >> 1)))
            KelDoAssert_("imgDs && imgDs->width == (imgU->width>>1) && imgDs->height == (imgU->height>>1)", __func__,
                         __FILE__, __LINE__);
        // The level above the coarsest: left to the coarsest's step.
        if (l + 2 == levels) continue;
        const bool twice = l + 1 == levels && twoUp;
        const KelImage *from = twice ? twoUp : up;
        const auto [r0, n] = rowsOf(l, ds);
        const auto ps = static_cast<KelInt32>(from->pitchY), pd = static_cast<KelInt32>(ds->pitchY);
        const KelUint8 *src = from->luma[0] + static_cast<intptr_t>((twice ? 4 : 2) * r0) * ps;
        KelUint8 *dst = ds->luma[0] + static_cast<intptr_t>(r0) * pd;
        if (twice)
            KelResizeBlk4To1Twice_AUTO_(src, ps, dst, pd, ds->width, n);
        else
            KelResizeBlk4To1_AUTO_(src, ps, dst, pd, ds->width, n);
        KelImagePad_(dst, pd, ds->width, n, first, last, kelImageLumaBorder);
    }
}

// The pyramid rows below `above` made from its macroblock rows [r, r + rows)
// of h; they read only those rows' own samples.
void PyramidMbRows(const KelImage *above, KelUint32 levels, KelUint32 r, KelUint32 rows, KelUint32 h) {
    PyramidLevels(above, levels, r == 0, r + rows == h, [&](KelUint32 l, const KelImage *) {
        const KelUint32 per = 16 >> (l + 1);
        return std::pair<KelUint32, KelUint32>{r * per, rows * per};
    });
}

KelUint32 HmeLevels(const KelMEHmeLevel *l) {
    KelUint32 n = 0;
    for (; l; l = l->coarser) ++n;
    return n;
}

// Phases 1 and 2 and the first half of phase 3 over the share's rows
// [r0, r1). A row's background state reads the activities of the rows
// around it, its blend their background states; a row whose rows around lie
// in the share (or beyond the picture) is taken as soon as they are ready,
// two rows behind the filter, while its samples are still in the cache. The
// others wait for the barriers: the rows at the share's borders. A row of a
// complete input is padded once final (filtered, and blended when Blends),
// while still in the cache.
void FilterBackgroundBlend(KelH264EncPreThread *th) {
    KelH264EncPreProcess *pre = th->pre;
    const KelH264EncSLyrData *top = pre->layers[pre->numLayers - 1].data;
    const KelUint32 w = top->widthMbs, h = top->heightMbs;
    const KelUint32 r0 = th->firstMb / w, r1 = (th->lastMb + 1) / w;
    const bool blends = Blends(pre), pads = InputComplete(pre);
    // The rows taken early: backgrounds [bg0, bg1), blends [bl0, bl1); a
    // range may be empty.
    const KelUint32 bg0 = r0 > 0 ? r0 + 1 : 0, bg1 = r1 < h ? (r1 > 0 ? r1 - 1 : 0) : h;
    const KelUint32 bl0 = r0 > 0 ? r0 + 2 : 0, bl1 = r1 < h ? (r1 > 1 ? r1 - 2 : 0) : h;
    KelUint32 bg = bg0, bl = bl0;  // the next of each to take
    for (KelUint32 r = r0; r < r1; ++r) {
        FilterPhaseRow(th, r);
        if (pads && !blends) PadRows(th, r, 1);
        // Rows r0..r filtered: a background needs its row and the one below
        // it (if any).
        for (; bg < bg1 && (bg + 1 <= r || (bg + 1 == h && bg <= r)); ++bg) BackgroundRow(th, bg);
        // A blend needs the background states of the row below it (if any).
        for (; blends && bl < bl1 && (bl + 1 < bg || (bl + 1 == h && bl < bg)); ++bl) {
            BlendRow(th, bl);
            if (pads) PadRows(th, bl, 1);
        }
    }
    Pass(pre, 1);
    for (KelUint32 r = r0; r < r1; ++r)
        if (r < bg0 || r >= bg) BackgroundRow(th, r);
    if (!blends) return;
    Pass(pre, 2);
    for (KelUint32 r = r0; r < r1; ++r)
        if (r < bl0 || r >= bl) {
            BlendRow(th, r);
            if (pads) PadRows(th, r, 1);
        }
}

// Phase 3, second half: the top layer's input picture of the share (the
// spatial filter's luma, or the filtered picture), padded.
void SpatialPhase(KelH264EncPreThread *th) {
    KelH264EncPreProcess *pre = th->pre;
    KelH264EncPreLayer &topL = pre->layers[pre->numLayers - 1];
    KelH264EncSLyrData *top = topL.data;
    const KelUint32 w = top->widthMbs, h = top->heightMbs;
    const KelImage &src = pre->tFilterImage[pre->tfIndexA];
    const bool valid = pre->tFilterImageValid[pre->tfIndexB];
    // A complete input is padded already.
    if (InputComplete(pre)) return;
    for (KelUint32 k = th->firstMb; k <= th->lastMb; ++k) {
        const MbPtrs f = At(src, k, w), d = At(*topL.input, k, w);
        if (pre->spatialFilterMode == 0) {
            if (!pre->direct) CopyBlock(f.y, f.py, d.y, d.py, 16);
        } else if (valid) {
            const Neighbours n = NeighboursOf(k, w, h);
            if (k % w == 0) RowCounts(pre->bkgBack, pre->bkgBitsPitch, k / w, w, h, th->counts.data());
            const KelUint32 s = th->counts[k % w];
            const KelUint32 st = KelH264EncPreSpatialStrength_(pre->spatialFilterMode, top->mbInfo[k].bgAge, s);
            KelLpf5x5VariableStrength_AUTO_(f.y, f.py, 16, 16, d.y, d.py, th->scratch, n.left, n.right, n.top,
                                            n.bottom, st);
        }
        if (pre->direct) continue;
        CopyBlock(f.u, f.pc, d.u, d.pc, 8);
        CopyBlock(f.v, f.pc, d.v, d.pc, 8);
    }
    const KelUint32 r0 = th->firstMb / w, rows = (th->lastMb - th->firstMb + 1) / w;
    if (rows != 0) PadRows(th, r0, rows);
}

// The share of chroma rows of a layer: its first row and count.
void ChromaShare(const KelH264EncPreProcess *pre, KelUint32 t, KelUint32 layer, KelUint32 *row, KelUint32 *count) {
    const KelUint32 per = pre->chromaRows << layer;
    const KelUint32 total = 8 * static_cast<KelUint32>(pre->layers[layer].data->heightMbs);
    *row = t * per;
    *count = t + 1 == pre->numThreads ? total - t * per : per;
}

// Phase 4: each layer below the top from the low-passed layer above.
void DownScalePhase(KelH264EncPreThread *th) {
    KelH264EncPreProcess *pre = th->pre;
    const bool notFirst = th->index > 0, notLast = th->index + 1 < pre->numThreads;
    for (KelUint32 i = pre->numLayers - 1; i >= 1; --i) {
        KelH264EncPreLayer &up = pre->layers[i], &lo = pre->layers[i - 1];
        if (up.data->sMode != 1) continue;
        KelUint32 row = 0, count = 0;
        ChromaShare(pre, th->index, i, &row, &count);
        const KelImage &src = *up.input, &dst = *lo.input;
        for (KelUint32 c = 0; c < 3; ++c) {
            const KelUint32 r0 = c ? row : 2 * row, n = c ? count : 2 * count, width = c ? src.width / 2 : src.width;
            const KelUint32 sp = c ? src.pitchC : src.pitchY, dp = c ? dst.pitchC : dst.pitchY;
            const KelUint8 *s = (c ? src.chroma[c - 1] : src.luma[0]) + static_cast<size_t>(r0) * sp;
            KelUint8 *d = (c ? dst.chroma[c - 1] : dst.luma[0]) + static_cast<size_t>(r0 / 2) * dp;
            // The low-pass and the 2x2 mean in one pass: nothing else reads
            // the low-passed picture.
            KelLpf3x3WholeFrameHalve_AUTO_(s, static_cast<KelInt>(sp), width, n, d, static_cast<KelInt>(dp), notFirst,
                                           notLast);
            KelImagePad_(d, static_cast<KelInt32>(dp), width / 2, n / 2, !notFirst, !notLast,
                         c ? kelImageChromaBorder : kelImageLumaBorder);
        }
        // The layer just made is read across share borders by the next step down.
        if (i > 1) Pass(pre, kelPreBarrierScale + i - 2);
    }
}

// The share's rows of the pyramid below `above` (see PyramidLevels). Each
// share reads only rows of its own share.
void PyramidRows(KelH264EncPreThread *th, const KelImage *above, KelUint32 levels) {
    const KelH264EncPreProcess *pre = th->pre;
    const bool last = th->index + 1 == pre->numThreads;
    PyramidLevels(above, levels, th->index == 0, last, [&](KelUint32 l, const KelImage *ds) {
        const KelUint32 per = pre->chromaRows >> l, r0 = th->index * per;
        return std::pair<KelUint32, KelUint32>{r0, last ? ds->height - r0 : per};
    });
}

// Layer 0's hierarchical pre-search: the input pyramid (IDR pictures end
// there), the references' pyramids, the background marks, the coarse search
// and, for the hierarchical rate-control methods, the predicted SADs.
void PreSearchPhase(KelH264EncPreThread *th) {
    KelH264EncPreProcess *pre = th->pre;
    KelH264EncSLyrData *l0 = pre->layers[0].data;
    if (l0->meMethod != KEL_ME_HIERARCHICAL || !l0->hmeBuilt || !l0->dsImage) return;
    KelMEHmeLevel *hme = &l0->hmeLevel0;
    const KelUint32 levels = HmeLevels(hme);
    const bool idr = pre->pic.idr;
    if (!idr) Barrier(pre, 4);
    // Made with the zero-vector SADs already, else here.
    if (!pre->pyramidsWithSads) {
        PyramidRows(th, l0->inputImage, levels);
        if (!idr)
            for (KelUint32 j = 0; j < pre->layers[0].numHme; ++j) PyramidRows(th, pre->layers[0].hme[j], levels);
    }
    if (idr) return;
    Wait(pre, 4);
    const KelUint32 first = th->procFirstMb, last = th->procLastMb;
    KelMEHmeMarkBackground_(hme, l0, first, last);
    Pass(pre, 5);
    KelMEHmeLevel *search = hme->coarser ? hme->coarser : hme;
    if (search->rangeX != 0 || search->rangeY != 0) {
        KelMEHmeSparseSearchLowestLyr_(search, l0, first, last);
        Pass(pre, 6);
        KelMEHmeFinishSearch_(search, l0, first, last);
    }
    if (l0->rcMethod == KEL_RC_HIERARCHICAL || l0->rcMethod == KEL_RC_HIERARCHICAL_SHARED) {
        th->me.orgStride = static_cast<KelInt32>(l0->inputImage->pitchY);
        th->me.refStride = static_cast<KelInt32>(l0->frameList->refList[0][0]->pitchY);
        KelMEFindPredSadBlPic_(l0, &th->me, first, last);
    }
}

// Macroblock rows a step of the SADs with the pyramids: the rows of both
// pictures stay in the second-level cache (720p: some 330 KB).
constexpr KelUint32 kPyramidRows = 8;

// Phase 5: the background flags handed down the layers. The hand-down reads
// and writes neighbouring records of every layer: one instance does it for
// the whole picture, once every share's zero-vector SADs of layer 0 (the
// part that reads samples) are in. The others go on (the pre-search waits
// for the hand-down at its first barrier).
void HandDownPhase(KelH264EncPreThread *th) {
    KelH264EncPreProcess *pre = th->pre;
    KelH264EncSLyrData *l0 = pre->layers[0].data;
    if (pre->pyramidsWithSads) {
        // A few macroblock rows at a time: their SADs, then the pyramid
        // rows of the input and of the references made from the rows the
        // SADs just read (the first reference's), still in the cache.
        const KelUint32 w = l0->widthMbs, h = l0->heightMbs, levels = HmeLevels(&l0->hmeLevel0);
        const KelH264EncPreLayer &pl = pre->layers[0];
        const KelUint32 end = th->procLastMb / w + 1;
        for (KelUint32 r = th->procFirstMb / w; r < end; r += kPyramidRows) {
            const KelUint32 n = std::min(kPyramidRows, end - r);
            KelSetBgdZeroSads_(l0, r * w, (r + n) * w - 1);
            PyramidMbRows(l0->inputImage, levels, r, n, h);
            if (!pre->pic.idr)
                for (KelUint32 j = 0; j < pl.numHme; ++j) PyramidMbRows(pl.hme[j], levels, r, n, h);
        }
    } else {
        KelSetBgdZeroSads_(l0, th->procFirstMb, th->procLastMb);
    }
    KelSpinCountAdd(&pre->sadsMeasured, pre->numThreads);
    if (th->index != 0) return;
    KelSpinCountWaitFor(&pre->sadsMeasured, pre->numThreads);
    KelH264EncSLyrData *layers[kelPreMaxLayers];
    KelUint32 first[kelPreMaxLayers], last[kelPreMaxLayers];
    for (KelUint32 i = 0; i < pre->numLayers; ++i) {
        layers[i] = pre->layers[i].data;
        first[i] = 0;
        last[i] = layers[i]->numMbs - 1;
    }
    KelSetBgdBl_(layers, pre->numLayers - 1, first, last, true);
}

}  // namespace

KelUint32 detectSurroundingBkgFlag_(const KelBkgMbInfo *bkgMbInfo, KelUint32 mb, KelUint32 widthMbs, KelBool hasTop,
                                    KelBool hasBottom, KelBool hasLeft, KelBool hasRight) {
    const Neighbours n{hasTop != 0, hasBottom != 0, hasLeft != 0, hasRight != 0};
    KelUint32 s = EdgeCount(n);
    ForNeighbours(mb, widthMbs, n, [&](KelUint32 j) { s += bkgMbInfo[j].bkgStatus & 1; });
    return s;
}

KelUint32 KelH264EncPreSpatialStrength_(KelUint32 mode, KelInt32 bgAge, KelUint32 s) {
    KelUint32 st = 0;
    if (bgAge >= 1) st = static_cast<KelUint32>(mode == 2 ? (bgAge + 60) / 120 : (bgAge + 150) / 300) + 2;
    if (st < 3 && s < 7) st = 2;
    return std::max<KelUint32>(st, mode == 2 ? 4 : 2);
}

const KelImage *KelH264EncPreProcessFiltered(const KelH264EncPreProcess *pre, KelUint32 k) {
    const bool inInput = pre->filterImageBehind && pre->inputHolds == static_cast<KelInt32>(k);
    return inInput ? pre->layers[pre->numLayers - 1].input : &pre->tFilterImage[k];
}

void KelH264EncPreProcessIndices(KelUint32 cyclePos, KelUint32 *tfIndexA, KelUint32 *tfIndexB) {
    constexpr KelUint32 a[4] = {0, 1, 1, 1}, b[4] = {0, 0, 0, 1};
    *tfIndexA = cyclePos < 4 ? a[cyclePos] : 0;
    *tfIndexB = cyclePos < 4 ? b[cyclePos] : 0;
}

void RunImageProcessThread(void *threadData) {
    auto *th = static_cast<KelH264EncPreThread *>(threadData);
    KelH264EncPreProcess *pre = th->pre;
    const KelUint32 w = pre->layers[pre->numLayers - 1].data->widthMbs;
    if (pre->restoreIndex >= 0) RestoreRows(pre, th->firstMb / w, th->lastMb / w + 1);
    if (const KelUint32 r0 = std::max(th->firstMb / w, pre->sourceRowsInPlace), r1 = (th->lastMb + 1) / w; r0 < r1)
        LoadSource(pre, pre->direct ? *pre->layers[pre->numLayers - 1].input : pre->source, r0, r1);
    // Each phase below reads and writes its own share's rows only, apart from
    // the reads named at the barriers; a barrier nothing reads across is
    // left out (every instance leaves out the same ones).
    // The background state reads the neighbouring shares' activities, the
    // blend their background states.
    FilterBackgroundBlend(th);
    // The spatial filter reads the neighbouring shares' background states
    // and blended samples.
    if (pre->spatialFilterMode != 0) Pass(pre, kelPreBarrierBlend);
    SpatialPhase(th);
    // The down-scaling reads the layer above across share borders.
    if (DownScales(pre)) Pass(pre, 0);
    DownScalePhase(th);
    // The hand-down's SADs and the pre-search read layer 0's input across
    // share borders (their shares are of layer 0's rows).
    Pass(pre, 3);
    if (pre->pic.setBgd) HandDownPhase(th);
    PreSearchPhase(th);
    KelSpinCountAdd(&pre->done, pre->numThreads);
}

KelBool KelH264EncPreProcessConstruct(KelH264EncPreProcess *pre, KelH264EncSLyrData *const *layers,
                                      KelImage *const *inputs, KelUint32 numLayers, KelUint32 numThreads,
                                      KelThreadPool *pool, KelAllocator *allocator) {
    pre->allocator = allocator;
    pre->numLayers = numLayers;
    pre->numThreads = numThreads;
    pre->pool = numThreads > 1 ? pool : nullptr;
    const KelH264EncSLyrData *top = layers[numLayers - 1];
    const KelUint32 w = top->width, h = top->height;
    for (KelUint32 i = 0; i < numLayers; ++i) {
        KelH264EncPreLayer &l = pre->layers[i];
        l.data = layers[i];
        l.input = inputs[i];
    }
    if (!KelImageConstruct(&pre->source, w, h, false, true, allocator) ||
        !KelImageConstruct(&pre->tFilterImage[0], w, h, false, true, allocator) ||
        !KelImageConstruct(&pre->tFilterImage[1], w, h, false, true, allocator))
        return false;
    pre->bkgStatus.assign(top->numMbs, 0);
    pre->bkgActivity.assign(top->numMbs, 0);
    pre->bkgStaticConfirmed.assign(top->numMbs, 0);
    pre->bkgStaticCount.assign(top->numMbs, 0);
    pre->bkgChangedCount.assign(top->numMbs, 0);
    pre->bkgFlags.assign(top->numMbs, 0);
    pre->bkgConfirmedNow.assign(top->numMbs, 0);
    pre->bkgBitsPitch = BitsWidth(top->widthMbs) + 2;
    pre->bkgQuiet.assign(static_cast<size_t>(top->heightMbs + 2) * pre->bkgBitsPitch, 0);
    pre->bkgBack.assign(pre->bkgQuiet.size(), 0);
    pre->inputHolds = -1;
    pre->filterImageBehind = false;
    pre->restoreIndex = -1;
    const KelUint32 c0 = 8 * static_cast<KelUint32>(layers[0]->heightMbs) / numThreads;
    pre->chromaRows = c0 + (c0 & 1);
    const KelUint32 hMbs = top->heightMbs;
    pre->threads.resize(numThreads);
    for (KelUint32 t = 0; t < numThreads; ++t) {
        KelH264EncPreThread &th = pre->threads[t];
        th.pre = pre;
        th.index = t;
        th.counts.assign(BitsWidth(top->widthMbs), 0);
        th.rowBelow2.assign(top->widthMbs, 0);
        // The top layer's rows as evenly as whole rows allow (the larger
        // shares last).
        th.firstMb = (t * hMbs / numThreads) * top->widthMbs;
        th.lastMb = ((t + 1) * hMbs / numThreads) * top->widthMbs - 1;
        const KelH264EncSLyrData *l0 = layers[0];
        const KelUint32 rows0 = l0->heightMbs / numThreads;
        th.procFirstMb = t * rows0 * l0->widthMbs;
        th.procLastMb = t + 1 == numThreads ? l0->numMbs - 1 : (t + 1) * rows0 * l0->widthMbs - 1;
    }
    // The pool's jobs: every instance but the first (the caller's).
    for (KelUint32 t = 1; t < numThreads; ++t) pre->tasks.push_back(&pre->threads[t]);
    return true;
}

void KelH264EncPreProcessDestruct(KelH264EncPreProcess *pre) {
    for (KelImage *img : {&pre->source, &pre->tFilterImage[0], &pre->tFilterImage[1]})
        if (img->allocator) KelImageDestruct(img);
}

KelUint16 KelH264EncPreProcessRun(KelH264EncPreProcess *pre, const KelH264EncPrePicture *pic) {
    pre->pic = *pic;
    pre->bkgDetectionLumaBlkThresh = pic->tFilter->dcThresh;
    KelH264EncPreProcessIndices(pic->cyclePos, &pre->tfIndexA, &pre->tfIndexB);
    // Nothing filters or maps the picture: the caller's picture goes
    // straight into the top layer's input (the background detection reads it
    // there and leaves its copy, which a later picture's detection may read,
    // in the filtered picture), without the copies through the source picture
    // and back from the filtered one.
    pre->direct = !KelTFilterIsOn(pic->tFilter) && pic->dynamicRangeBase128SlopeY == 0;
    // Otherwise the filter reads the caller's picture where it stands when it
    // has the coded size (no copy into the source picture first).
    const KelYuv420Image &in = *pic->picture;
    const auto fits = [](KelInt64 pitch) { return pitch >= -0x40000000 && pitch <= 0x40000000; };
    const bool inPlace = !pre->direct && pic->width == pre->source.width && in.u.record->pitch == in.v.record->pitch &&
                         fits(in.y.record->pitch) && fits(in.u.record->pitch);
    // Only the rows beyond the caller's picture (which the coded height may
    // add) go through the padded copy.
    pre->sourceRowsInPlace = inPlace ? std::min(pic->height, pre->source.height) / 16 : 0;
    if (pic->temporalId == 0) {
        switch (pic->spatialFilterSetting) {
            case 3: pre->spatialFilterMode = 2; break;
            case 2: pre->spatialFilterMode = 1; break;
            case 0: pre->spatialFilterMode = 0; break;
            default: break;
        }
    }
    // Without the spatial filter the top layer's input is the filtered
    // picture: each macroblock is copied there as soon as it is final (still
    // in the cache), not in a pass of its own.
    pre->copyAsFiltered = !pre->direct && pre->spatialFilterMode == 0;
    // Filtered in place into a picture the input holds already (every
    // picture of a one-position temporal cycle): the filter works on the
    // input itself, without the copy of each macroblock. The filtered picture
    // then falls behind; it is brought up to the input before any other
    // picture overwrites the input.
    pre->filterInInput = pre->copyAsFiltered && pre->tfIndexA == pre->tfIndexB &&
                         pre->inputHolds == static_cast<KelInt32>(pre->tfIndexA);
    pre->restoreIndex = !pre->filterInInput && pre->filterImageBehind ? pre->inputHolds : -1;
    // Layer 0's pyramids with its zero-vector SADs: both measured, every
    // share whole macroblock rows, every pyramid level a whole number of
    // rows a macroblock row.
    KelH264EncSLyrData *const l0 = pre->layers[0].data;
    pre->pyramidsWithSads = pic->setBgd && l0->meMethod == KEL_ME_HIERARCHICAL && l0->hmeBuilt && l0->dsImage &&
                            l0->heightMbs >= pre->numThreads && HmeLevels(&l0->hmeLevel0) <= 4 &&
                            l0->inputImage->height == 16 * l0->heightMbs;
    // Layer 0's input heads its pyramid.
    if (l0->dsImage) l0->inputImage->hmeLower = l0->dsImage;
    // Every instance of the last picture has passed every barrier and
    // counted itself done: nobody reads the counts while they are reset.
    for (KelSpinCount &b : pre->barrier) KelSpinCountReset(&b);
    KelSpinCountReset(&pre->sadsMeasured);
    KelSpinCountReset(&pre->done);
    const KelUint32 t = pre->numThreads;
    if (!pre->pool) {
        RunImageProcessThread(&pre->threads[0]);
    } else {
        // Every instance must run at once (they meet at the barriers): the
        // pool has one thread per instance and nothing else queued. A refused
        // task would leave the others at a barrier for ever: a programming error.
        // The calling thread runs the first instance itself (one wake-up
        // fewer, and no thread sits waiting for the others).
        if (KelThreadPoolExecuteMany(pre->pool, RunImageProcessThread, pre->tasks.data(), t - 1) != t - 1) std::abort();
        RunImageProcessThread(&pre->threads[0]);
    }
    KelSpinCountWaitFor(&pre->done, t);
    pre->inputHolds = pre->copyAsFiltered ? static_cast<KelInt32>(pre->tfIndexA) : -1;
    pre->filterImageBehind = pre->filterInInput;
    if (!pic->idr && l0->meMethod == KEL_ME_HIERARCHICAL && l0->hmeBuilt && l0->dsImage)
        for (KelUint32 j = 0; j < pre->layers[0].numHme; ++j)
            for (KelImage *p = pre->layers[0].hme[j]; p; p = p->hmeLower) p->hmeDone = true;

    // The activity threshold from the histogram of the block measures, every
    // fourth picture.
    const KelH264EncSLyrData *top = pre->layers[pre->numLayers - 1].data;
    if (pic->frameCount != 0 && pic->frameCount % 4 == 0) {
        for (KelUint32 k = 0; k < top->numMbs; ++k) {
            const KelInt32 bin = std::clamp(static_cast<KelInt32>(pre->bkgActivity[k] / 4) - 3, 0, 119);
            ++pre->bkgHistogram[bin];
        }
        KelUint32 m = 1, c = pre->bkgHistogram[1];
        for (KelUint32 b = 2; b <= 118; ++b)
            if (pre->bkgHistogram[b] > c) m = b, c = pre->bkgHistogram[b];
        KelUint32 j = 119;
        for (KelUint32 b = m + 1; b <= 118; ++b)
            if (pre->bkgHistogram[b] < c * 20 / 100) {
                j = b;
                break;
            }
        pre->bkgDetectionLumaBlkThresh = static_cast<KelUint16>(std::min<KelUint32>(4 * (j + 8), 320));
        if (c > 2 * top->numMbs)
            for (KelUint32 &b : pre->bkgHistogram) b /= 4;
    }
    if (pic->frameCount % 512 == 0)
        KEL_LOG_INFO(KelLogH264EncoderSts, "bkgDetectionLumaBlkThresh = %d",
                     static_cast<int>(pre->bkgDetectionLumaBlkThresh));
    // Which filtered pictures the next picture may use as reference.
    const KelTFilter *tf = pic->tFilter;
    const bool requirement = tf->bkgMaxChangedLuma || tf->bkgMaxChangedCb || tf->bkgMaxChangedCr;
    if (!KelTFilterIsOn(tf) && !requirement) {
        pre->tFilterImageValid[0] = pre->tFilterImageValid[1] = false;
    } else if (pic->cyclePos % 2 == 0) {
        pre->tFilterImageValid[pre->tfIndexA] = pre->tFilterImageValid[pre->tfIndexB] = true;
    }
    return pre->bkgDetectionLumaBlkThresh;
}
