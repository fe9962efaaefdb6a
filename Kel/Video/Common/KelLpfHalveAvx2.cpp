// AVX2 form of the whole-frame 3x3 low-pass filter fused with the 2:1
// reduction. Each output is the rounded mean of four filtered samples (two
// columns of two source rows), each rounded on its own, so the work is four
// filtered values an output in 16-bit lanes: sixteen outputs a step, lane j
// the column pair 2j, 2j+1. A source row's three-sample sums around both
// columns of each pair serve the two output rows that read it, so the rows
// go in bands and each band in columns of sixteen outputs walked down the
// band: a row's sums are made once a band rather than once for each output
// row that reads them. The cache lines a column shares with the next one
// stay in the first level of cache; the walk asks for the lines after them
// ahead of time, as it crosses more rows than the processor's own prefetching
// follows.
//
// It reads only samples its portable twin reads: the first and the last
// column steps make the columns beyond their loads from the loads inside the
// row, and put back the outermost columns the filter keeps; the kept first
// and last source rows have steps of their own. The target attribute enables
// AVX2 for these functions alone; callers choose them from the processor's
// features.
#include <immintrin.h>

#include "Kel/Video/Common/KelLpf.h"
#include "Kel/Video/Common/KelLpfInternal.h"

#define KEL_LPF_HALVE_AVX2 __attribute__((target("avx2")))
#define KEL_LPF_HALVE_INLINE KEL_LPF_HALVE_AVX2 __attribute__((always_inline)) inline

using namespace kellpf;

namespace {

// Where a column step lies: at the row's start, inside it, or at its end
// (the last of an even width is a kept column; an odd width's last column
// belongs to no output but is read by the one before).
enum class HalveCol { kFirst, kInner, kLastEven, kLastOdd };

// Output rows a band: the walk down a column keeps each row's sums for the
// next output row, and a band's first output row makes two rows' sums more;
// the band's rows of a few columns stay in the first level of cache.
constexpr KelUint kHalveBand = 64;
constexpr KelUint kHalveStep = 16;

struct HalveConsts {
    __m256i ones, low, sevenEven, sevenOdd, by16, by4, firstLane, lastLane;
};

KEL_LPF_HALVE_INLINE HalveConsts HalveConstsMake() {
    // The rounding shifts are multiplies with rounding: (x * 2^11 + 2^14) >> 15
    // is (x + 8) >> 4 and (x * 2^13 + 2^14) >> 15 is (x + 2) >> 2 for the sums
    // here (below 2^15).
    return {_mm256_set1_epi8(1),
            _mm256_set1_epi16(0xFF),
            _mm256_set1_epi16(7),
            _mm256_set1_epi16(7 << 8),
            _mm256_set1_epi16(1 << 11),
            _mm256_set1_epi16(1 << 13),
            _mm256_setr_epi16(-1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0),
            _mm256_setr_epi16(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, -1)};
}

KEL_LPF_HALVE_INLINE __m256i HalveLoad(const KelUint8 *p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
}

// One source row's sums at a step, s the row at the step's first column and
// pairs the 32 samples there: lane j of he (ho) the sum of the columns
// 2j-1..2j+1 (2j..2j+2). The pair sum comes from one byte multiply-add, the
// outer neighbours from the even bytes of a load one column before (two
// after). The first step makes column -1 from its own load shifted (lane 0
// then feeds only the kept column 0), the last of an even width the column
// past the row's end likewise (lane 15 feeds only the kept last column), the
// last of an odd width the columns two after from the odd bytes of a load
// one after.
struct HalveRow {
    __m256i he, ho;
};
template <HalveCol kCol>
KEL_LPF_HALVE_INLINE HalveRow HalveRowAt(const KelUint8 *s, __m256i pairs, const HalveConsts &k) {
    const __m256i q = _mm256_maddubs_epi16(pairs, k.ones);
    __m256i m, p;
    if constexpr (kCol == HalveCol::kFirst)
        m = _mm256_and_si256(_mm256_alignr_epi8(pairs, _mm256_permute2x128_si256(pairs, pairs, 0x08), 15), k.low);
    else
        m = _mm256_and_si256(HalveLoad(s - 1), k.low);
    if constexpr (kCol == HalveCol::kLastEven)
        p = _mm256_and_si256(_mm256_alignr_epi8(_mm256_permute2x128_si256(pairs, pairs, 0x81), pairs, 2), k.low);
    else if constexpr (kCol == HalveCol::kLastOdd)
        p = _mm256_srli_epi16(HalveLoad(s + 1), 8);
    else
        p = _mm256_and_si256(HalveLoad(s + 2), k.low);
    return {_mm256_add_epi16(q, m), _mm256_add_epi16(q, p)};
}

// Seven times the samples of a row that is the centre of a filtered row:
// 7c + its three rows' sums is the filter's 8c + the eight neighbours.
struct HalveCentre {
    __m256i ce, co;
};
KEL_LPF_HALVE_INLINE HalveCentre HalveCentreOf(__m256i pairs, const HalveConsts &k) {
    return {_mm256_maddubs_epi16(pairs, k.sevenEven), _mm256_maddubs_epi16(pairs, k.sevenOdd)};
}

// The sum of the two filtered samples of each output in one source row (fe:
// the columns 2j, fo: 2j + 1), p the row's samples for the kept outermost
// columns; the mean of an output is (the two rows' sums + 2) >> 2.
template <HalveCol kCol>
KEL_LPF_HALVE_INLINE __m256i HalvePair(__m256i fe, __m256i fo, __m256i p, const HalveConsts &k) {
    if constexpr (kCol == HalveCol::kFirst)
        fe = _mm256_blendv_epi8(fe, _mm256_and_si256(p, k.low), k.firstLane);
    else if constexpr (kCol == HalveCol::kLastEven)
        fo = _mm256_blendv_epi8(fo, _mm256_srli_epi16(p, 8), k.lastLane);
    return _mm256_add_epi16(fe, fo);
}
KEL_LPF_HALVE_INLINE __m256i HalveMean(__m256i pair0, __m256i pair1, const HalveConsts &k) {
    return _mm256_mulhrs_epi16(_mm256_add_epi16(pair0, pair1), k.by4);
}

// (7c + the three rows' sums + 8) >> 4, shared the two centre rows' sum.
KEL_LPF_HALVE_INLINE __m256i HalveFiltered(__m256i shared, __m256i outer, __m256i centre, const HalveConsts &k) {
    return _mm256_mulhrs_epi16(_mm256_add_epi16(_mm256_add_epi16(shared, outer), centre), k.by16);
}

// What the walk down a column keeps of the two source rows above the next
// output row's lower source rows (the rows a and r0 of that output row, its
// lower rows r1 and b): x the sums of a and r0 with 7 r0 (the upper filtered
// row but for r1's sums), h r0's sums (the lower filtered row reads them) and
// p r0's samples (only the first and last steps read them).
struct HalveCarry {
    __m256i xe, xo, he, ho, p;
};

template <HalveCol kCol>
KEL_LPF_HALVE_INLINE HalveCarry HalveCarryOf(const KelUint8 *a, const KelUint8 *r0, const HalveConsts &k) {
    const __m256i p = HalveLoad(r0);
    const HalveRow sa = HalveRowAt<kCol>(a, HalveLoad(a), k), s0 = HalveRowAt<kCol>(r0, p, k);
    const HalveCentre c0 = HalveCentreOf(p, k);
    return {_mm256_add_epi16(_mm256_add_epi16(sa.he, s0.he), c0.ce),
            _mm256_add_epi16(_mm256_add_epi16(sa.ho, s0.ho), c0.co), s0.he, s0.ho, p};
}

// Sixteen outputs of an inner output row from its lower source rows r1 and b
// and what c keeps of the rows above; c then holds r1 and b for the next.
// One row at a time, so that few sums are live at once.
template <HalveCol kCol>
KEL_LPF_HALVE_INLINE __m256i HalveStep(const KelUint8 *r1, const KelUint8 *b, HalveCarry &c, const HalveConsts &k) {
    const __m256i p1 = HalveLoad(r1);
    const HalveCentre c1 = HalveCentreOf(p1, k);
    const __m256i te = _mm256_add_epi16(c.he, c1.ce), to = _mm256_add_epi16(c.ho, c1.co);
    const HalveRow s1 = HalveRowAt<kCol>(r1, p1, k);
    const __m256i pair0 = HalvePair<kCol>(_mm256_mulhrs_epi16(_mm256_add_epi16(c.xe, s1.he), k.by16),
                                          _mm256_mulhrs_epi16(_mm256_add_epi16(c.xo, s1.ho), k.by16), c.p, k);
    const __m256i pb = HalveLoad(b);
    const HalveRow sb = HalveRowAt<kCol>(b, pb, k);
    const __m256i se = _mm256_add_epi16(s1.he, sb.he), so = _mm256_add_epi16(s1.ho, sb.ho);
    const __m256i out = HalveMean(pair0,
                                  HalvePair<kCol>(_mm256_mulhrs_epi16(_mm256_add_epi16(te, se), k.by16),
                                                  _mm256_mulhrs_epi16(_mm256_add_epi16(to, so), k.by16), p1, k),
                                  k);
    const HalveCentre cb = HalveCentreOf(pb, k);
    c = {_mm256_add_epi16(se, cb.ce), _mm256_add_epi16(so, cb.co), sb.he, sb.ho, pb};
    return out;
}

// A request for the cache line of a row the next column step to the right
// starts in (one request a line: every other column step asks). A request
// reads nothing: it does not fault, and past the row it only fills a line.
KEL_LPF_HALVE_INLINE void HalvePrefetch(const KelUint8 *p) {
    _mm_prefetch(reinterpret_cast<const char *>(p + 96), _MM_HINT_T0);
}

KEL_LPF_HALVE_INLINE void HalveStore1(KelUint8 *d, __m256i v) {
    const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(v, v), 0x08);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(d), _mm256_castsi256_si128(packed));
}

// Two rows' outputs packed as d0 low, d1 low, d0 high, d1 high: the permute
// puts each row's sixteen bytes in one half.
KEL_LPF_HALVE_INLINE void HalveStore2(KelUint8 *d0, KelUint8 *d1, __m256i v0, __m256i v1) {
    const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(v0, v1), 0xD8);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(d0), _mm256_castsi256_si128(packed));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(d1), _mm256_extracti128_si256(packed, 1));
}

// n inner output rows at one column step, walked downwards: s the source row
// above the first output row's source rows at the step's first column, d the
// first output row at the step's first output. A function of its own, so
// that its constants and sums have the vector registers to themselves
// (inlined in the band's loop, some of them spilled).
template <HalveCol kCol, bool kFetch>
KEL_LPF_HALVE_AVX2 __attribute__((noinline)) void HalveWalk(const KelUint8 *s, ptrdiff_t pitch, KelUint8 *d,
                                                          ptrdiff_t dPitch, KelUint n) {
    const HalveConsts k = HalveConstsMake();
    HalveCarry c = HalveCarryOf<kCol>(s, s + pitch, k);
    s += 2 * pitch;
    KelUint8 *const end = d + static_cast<ptrdiff_t>(n & ~1u) * dPitch;
    for (; d != end; d += 2 * dPitch, s += 4 * pitch) {
        if constexpr (kFetch) {
            HalvePrefetch(s);
            HalvePrefetch(s + pitch);
            HalvePrefetch(s + 2 * pitch);
            HalvePrefetch(s + 3 * pitch);
        }
        const __m256i out0 = HalveStep<kCol>(s, s + pitch, c, k);
        const __m256i out1 = HalveStep<kCol>(s + 2 * pitch, s + 3 * pitch, c, k);
        HalveStore2(d, d + dPitch, out0, out1);
    }
    if (n & 1) HalveStore1(d, HalveStep<kCol>(s, s + pitch, c, k));
}

// n inner output rows (all columns), src at the source row above the first
// output row's source rows.
KEL_LPF_HALVE_AVX2 void HalveBand(const KelUint8 *src, ptrdiff_t pitch, KelUint width, KelUint8 *dst,
                                  ptrdiff_t dPitch, KelUint n) {
    const KelUint outWidth = width / 2, last = outWidth - kHalveStep;
    HalveWalk<HalveCol::kFirst, true>(src, pitch, dst, dPitch, n);
    KelUint x = kHalveStep;
    for (; x + kHalveStep < last; x += 2 * kHalveStep) {
        HalveWalk<HalveCol::kInner, false>(src + 2 * x, pitch, dst + x, dPitch, n);
        HalveWalk<HalveCol::kInner, true>(src + 2 * x + 32, pitch, dst + x + kHalveStep, dPitch, n);
    }
    if (x < last) HalveWalk<HalveCol::kInner, false>(src + 2 * x, pitch, dst + x, dPitch, n);
    if (width & 1)
        HalveWalk<HalveCol::kLastOdd, false>(src + 2 * last, pitch, dst + last, dPitch, n);
    else
        HalveWalk<HalveCol::kLastEven, false>(src + 2 * last, pitch, dst + last, dPitch, n);
}

// Sixteen outputs of an output row with a kept source row (kTopKept: the
// upper one r0, kBottomKept: the lower one r1), whose samples enter the mean
// as they are; a (b) is read only where r0 (r1) is filtered.
template <HalveCol kCol, bool kTopKept, bool kBottomKept>
KEL_LPF_HALVE_INLINE __m256i HalveEdge(const KelUint8 *a, const KelUint8 *r0, const KelUint8 *r1, const KelUint8 *b,
                                       const HalveConsts &k) {
    const __m256i p0 = HalveLoad(r0), p1 = HalveLoad(r1);
    const HalveRow s0 = HalveRowAt<kCol>(r0, p0, k), s1 = HalveRowAt<kCol>(r1, p1, k);
    const __m256i se = _mm256_add_epi16(s0.he, s1.he), so = _mm256_add_epi16(s0.ho, s1.ho);
    __m256i fe0, fo0, fe1, fo1;
    if constexpr (kTopKept) {
        fe0 = _mm256_and_si256(p0, k.low);
        fo0 = _mm256_srli_epi16(p0, 8);
    } else {
        const HalveRow sa = HalveRowAt<kCol>(a, HalveLoad(a), k);
        const HalveCentre c0 = HalveCentreOf(p0, k);
        fe0 = HalveFiltered(se, sa.he, c0.ce, k);
        fo0 = HalveFiltered(so, sa.ho, c0.co, k);
    }
    if constexpr (kBottomKept) {
        fe1 = _mm256_and_si256(p1, k.low);
        fo1 = _mm256_srli_epi16(p1, 8);
    } else {
        const HalveRow sb = HalveRowAt<kCol>(b, HalveLoad(b), k);
        const HalveCentre c1 = HalveCentreOf(p1, k);
        fe1 = HalveFiltered(se, sb.he, c1.ce, k);
        fo1 = HalveFiltered(so, sb.ho, c1.co, k);
    }
    return HalveMean(HalvePair<kCol>(fe0, fo0, p0, k), HalvePair<kCol>(fe1, fo1, p1, k), k);
}

// One output row with a kept source row, all columns; rows at the row starts.
template <bool kTopKept, bool kBottomKept>
KEL_LPF_HALVE_AVX2 void HalveEdgeRow(const KelUint8 *a, const KelUint8 *r0, const KelUint8 *r1, const KelUint8 *b,
                                     KelUint width, KelUint8 *d) {
    const HalveConsts k = HalveConstsMake();
    const KelUint outWidth = width / 2, last = outWidth - kHalveStep;
    HalveStore1(d, HalveEdge<HalveCol::kFirst, kTopKept, kBottomKept>(a, r0, r1, b, k));
    for (KelUint x = kHalveStep; x < last; x += kHalveStep) {
        const KelUint c = 2 * x;
        HalveStore1(d + x, HalveEdge<HalveCol::kInner, kTopKept, kBottomKept>(a + c, r0 + c, r1 + c, b + c, k));
    }
    const KelUint c = 2 * last;
    if (width & 1)
        HalveStore1(d + last, HalveEdge<HalveCol::kLastOdd, kTopKept, kBottomKept>(a + c, r0 + c, r1 + c, b + c, k));
    else
        HalveStore1(d + last, HalveEdge<HalveCol::kLastEven, kTopKept, kBottomKept>(a + c, r0 + c, r1 + c, b + c, k));
}

}  // namespace

KEL_LPF_HALVE_AVX2 void KelLpf3x3WholeFrameHalve_AVX2_(const KelUint8 *src, KelInt srcPitch, KelUint width,
                                                      KelUint height, KelUint8 *dst, KelInt dstPitch, KelBool top,
                                                      KelBool bottom) {
    const KelUint outWidth = width / 2, outHeight = height / 2;
    // The first and the last step must not meet the row's other end.
    if (outWidth <= kHalveStep) {
        for (KelUint y = 0; y < outHeight; ++y)
            HalveRowScalar(src, srcPitch, width, height, top, bottom, y, 0, outWidth, Row(dst, dstPitch, y));
        return;
    }
    if (outHeight == 0) return;
    const auto rowAt = [&](ptrdiff_t y) { return Row(src, srcPitch, y); };
    // Output rows with a kept source row: the first (top false) and the last
    // when the height is even (bottom false); they may be one row.
    const bool bottomKept = !bottom && height % 2 == 0;
    KelUint begin = 0, end = outHeight;
    if (!top) {
        if (bottomKept && outHeight == 1)
            HalveEdgeRow<true, true>(rowAt(0), rowAt(0), rowAt(1), rowAt(1), width, dst);
        else
            HalveEdgeRow<true, false>(rowAt(0), rowAt(0), rowAt(1), rowAt(2), width, dst);
        begin = 1;
    }
    if (bottomKept && end > begin) {
        const ptrdiff_t y = 2 * static_cast<ptrdiff_t>(outHeight) - 2;
        HalveEdgeRow<false, true>(rowAt(y - 1), rowAt(y), rowAt(y + 1), rowAt(y + 1), width,
                                  Row(dst, dstPitch, outHeight - 1));
        end = outHeight - 1;
    }
    for (KelUint y = begin; y < end; y += kHalveBand) {
        const KelUint n = end - y < kHalveBand ? end - y : kHalveBand;
        HalveBand(rowAt(2 * static_cast<ptrdiff_t>(y) - 1), srcPitch, width, Row(dst, dstPitch, y), dstPitch, n);
    }
}
