// AVX2 forms of the temporal filter's block kernel and background blend:
// luma two rows per 256-bit register; chroma with two U rows in the low half
// and the same two V rows in the high half, each half with its plane's
// thresholds. Every sum and rounding is exact in its lanes, so every result
// is the portable kernels'. The target attribute enables AVX2 for these
// functions alone; the dispatch chooses them on processors that have it.
//
// The block kernel reads the luma block twice: once for the block sums that
// pick the thresholds, once to filter; holding all its rows in registers
// instead spills most of them, which costs more than reading them again from
// the first-level cache. The chroma rows fit and stay. The filter, the
// difference counts and the flatness measure stay in 8-bit lanes; the
// statistics are reduced across lanes once, packed into fields of one
// register. The loops' unroll factors are the ones that measured fewest
// instructions per block: full unrolling of the filter loops runs out of
// registers for the row pointers.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "Kel/Video/Common/KelTFilter.h"
#include "Kel/Video/Common/KelVideoKernelsInternal.h"

#define KEL_TFILTER_AVX2 __attribute__((target("avx2")))
#define KEL_TFILTER_AVX2_INLINE __attribute__((target("avx2"), always_inline)) inline

namespace {

using kelvideokernels::Row;

KEL_TFILTER_AVX2_INLINE __m256i Halves(__m128i lo, __m128i hi) {
    return _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
}
KEL_TFILTER_AVX2_INLINE __m128i Load16At(const KelUint8 *p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
}
KEL_TFILTER_AVX2_INLINE __m128i Load8At(const KelUint8 *p) {
    return _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p));
}
// Bytes 0..7 from p, bytes 8..15 from q.
KEL_TFILTER_AVX2_INLINE __m128i Load8Pair(const KelUint8 *p, const KelUint8 *q) {
    return _mm_castpd_si128(_mm_loadh_pd(_mm_castsi128_pd(Load8At(p)), reinterpret_cast<const double *>(q)));
}
// Rows 0 and 1 at p.
KEL_TFILTER_AVX2_INLINE __m256i LumaPair(const KelUint8 *p, ptrdiff_t pitch) {
    return Halves(Load16At(p), Load16At(p + pitch));
}
// Luma rows y and y + 1.
KEL_TFILTER_AVX2_INLINE __m256i LumaRows(const KelUint8 *p, KelInt pitch, KelUint y) {
    return LumaPair(Row(p, pitch, y), pitch);
}
KEL_TFILTER_AVX2_INLINE void StoreLumaPair(KelUint8 *p, ptrdiff_t pitch, __m256i o) {
    _mm_storeu_si128(reinterpret_cast<__m128i *>(p), _mm256_castsi256_si128(o));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(p + pitch), _mm256_extracti128_si256(o, 1));
}
// U rows y and y + 1 in the low half, V rows y and y + 1 in the high half.
KEL_TFILTER_AVX2_INLINE __m256i ChromaPair(const KelUint8 *u, const KelUint8 *v, ptrdiff_t pitch) {
    return Halves(Load8Pair(u, u + pitch), Load8Pair(v, v + pitch));
}
KEL_TFILTER_AVX2_INLINE __m256i ChromaRows(const KelUint8 *u, const KelUint8 *v, KelInt pitch, KelUint y) {
    return ChromaPair(Row(u, pitch, y), Row(v, pitch, y), pitch);
}
KEL_TFILTER_AVX2_INLINE void Store8Pair(KelUint8 *p, KelUint8 *q, __m128i o) {
    _mm_storel_epi64(reinterpret_cast<__m128i *>(p), o);
    _mm_storeh_pd(reinterpret_cast<double *>(q), _mm_castsi128_pd(o));
}
KEL_TFILTER_AVX2_INLINE void StoreChromaRows(KelUint8 *u, KelUint8 *v, KelInt pitch, KelUint y, __m256i o) {
    Store8Pair(Row(u, pitch, y), Row(u, pitch, y + 1), _mm256_castsi256_si128(o));
    Store8Pair(Row(v, pitch, y), Row(v, pitch, y + 1), _mm256_extracti128_si256(o, 1));
}
KEL_TFILTER_AVX2_INLINE __m256i AbsDiff(__m256i a, __m256i b) {
    return _mm256_sub_epi8(_mm256_max_epu8(a, b), _mm256_min_epu8(a, b));
}
// 0xFF where d <= t (unsigned bytes).
KEL_TFILTER_AVX2_INLINE __m256i NotGreater(__m256i d, __m256i t) {
    return _mm256_cmpeq_epi8(_mm256_subs_epu8(d, t), _mm256_setzero_si256());
}
// (7 c + 9 r + 8) >> 4 per byte, in bytes: 7/16 c + 9/16 r is the average
// chain r/2 + (c/2 + (c/2 + (c/2 + r/2)/2)/2)/2. With the three inner
// averages rounded down and the outer one up, the result is the rounded
// weighted sum exactly: floor((a + floor(x)) / 2) = floor((a + x) / 2) for an
// integer a, so the inner chain is floor((7 c + r) / 8), and the outer
// average then rounds (8 r + 7 c + r) / 16 half up. A rounded-down average is
// the complement of the rounded-up average of the complements; `ones` is all
// ones, nc and nr the complements of c and r.
KEL_TFILTER_AVX2_INLINE __m256i Weighted7c9r(__m256i r, __m256i nc, __m256i nr, __m256i ones) {
    const __m256i t1 = _mm256_avg_epu8(nc, nr);  // complement of floor((c + r) / 2)
    const __m256i t2 = _mm256_avg_epu8(nc, t1);
    const __m256i t3 = _mm256_avg_epu8(nc, t2);  // complement of floor((7 c + r) / 8)
    return _mm256_avg_epu8(r, _mm256_xor_si256(t3, ones));
}
// c where keep is clear, else the weighted sum of c and r.
KEL_TFILTER_AVX2_INLINE __m256i Blend(__m256i c, __m256i r, __m256i keep, __m256i ones) {
    const __m256i w = Weighted7c9r(r, _mm256_xor_si256(c, ones), _mm256_xor_si256(r, ones), ones);
    return _mm256_blendv_epi8(c, w, keep);
}
// The same weighted sum where every filter threshold is below 16, so that
// |c - r| < 16 wherever the sum is kept: it is r + ((7 (c - r) + 8) >> 4),
// r plus an entry of c - r in a 16-entry table where c >= r and of r - c in
// another where c < r. above and below are c - r and r - c saturated (one
// of them zero, which both tables map to 0): the sum of both entries is the
// difference from r (lanes with larger differences index the tables modulo
// 16 and are not kept).
KEL_TFILTER_AVX2_INLINE __m256i BlendSmall(__m256i c, __m256i r, __m256i above, __m256i below, __m256i keep) {
    const __m256i up = _mm256_setr_epi8(0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 4, 5, 5, 6, 6, 7, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 4,
                                        5, 5, 6, 6, 7);  // (7 k + 8) >> 4
    const __m256i down = _mm256_setr_epi8(0, 0, -1, -1, -2, -2, -3, -3, -3, -4, -4, -5, -5, -6, -6, -7, 0, 0, -1, -1, -2,
                                          -2, -3, -3, -3, -4, -4, -5, -5, -6, -6, -7);  // (8 - 7 k) >> 4
    const __m256i add = _mm256_add_epi8(_mm256_shuffle_epi8(up, above), _mm256_shuffle_epi8(down, below));
    return _mm256_blendv_epi8(c, _mm256_add_epi8(r, add), keep);
}
// How the filter passes make their output: the current samples copied, the
// weighted sums by averages, or (every threshold below 16) by tables.
enum : int { kCopy = 0, kAverages = 1, kTables = 2 };
// One filter step over 32 samples (current c, reference r, filter
// threshold ft, change threshold ct): the output, with per byte lane the
// samples within the change threshold added to unchanged. kSame: the change
// threshold is the filter threshold (one comparison serves both).
template <int kFilter, bool kSame>
KEL_TFILTER_AVX2_INLINE __m256i FilterStep(__m256i c, __m256i r, __m256i ft, __m256i ct, __m256i &unchanged) {
    const __m256i above = _mm256_subs_epu8(c, r), below = _mm256_subs_epu8(r, c);
    const __m256i d = _mm256_or_si256(above, below);
    const __m256i keep = NotGreater(d, ft);
    unchanged = _mm256_sub_epi8(unchanged, kSame ? keep : NotGreater(d, ct));
    if constexpr (kFilter == kCopy) {
        return c;
    } else if constexpr (kFilter == kAverages) {
        return Blend(c, r, keep, _mm256_set1_epi8(-1));
    } else {
        return BlendSmall(c, r, above, below, keep);
    }
}
// The sum of the four 64-bit lanes (as a signed value).
KEL_TFILTER_AVX2_INLINE KelInt64 Sum4(__m256i v) {
    const __m128i s = _mm_add_epi64(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    return _mm_cvtsi128_si64(_mm_add_epi64(s, _mm_unpackhi_epi64(s, s)));
}
// u in every byte of the low half, v in the high half.
KEL_TFILTER_AVX2_INLINE __m256i SplatHalves(KelUint8 u, KelUint8 v) {
    return Halves(_mm_set1_epi8(static_cast<char>(u)), _mm_set1_epi8(static_cast<char>(v)));
}

// The result flags from a macroblock's statistics packed in one word: bits
// 0-15 the luma SAD, 16-31 twice the texture, 32-47 the unchanged luma
// count, 48-55 and 56-63 the unchanged U and V counts.
KEL_TFILTER_AVX2_INLINE KelUint8 FlagsOf(const KelTFilter *tf, KelUint64 stats) {
    const KelUint lumaSad = stats & 0xFFFF, texture = (stats >> 17) & 0x7FFF;
    const KelUint changedY = 256 - ((stats >> 32) & 0xFFFF);
    const KelUint changedCb = 64 - ((stats >> 48) & 0xFF), changedCr = 64 - (stats >> 56);
    KelUint8 result = 0;
    if (changedY <= tf->bkgMaxChangedLuma && lumaSad <= tf->bkgMaxSadLuma) result |= KEL_TFILTER_LUMA_BACKGROUND;
    if (changedCb <= tf->bkgMaxChangedCb) result |= KEL_TFILTER_CB_UNCHANGED;
    if (changedCr <= tf->bkgMaxChangedCr) result |= KEL_TFILTER_CR_UNCHANGED;
    if (static_cast<KelInt64>(texture) < tf->flatThresh) result |= KEL_TFILTER_LUMA_FLAT;
    return result;
}

// One step of the luma filter pass over 32 samples (current c, reference r):
// the output, with twice its texture (each sample against its horizontal
// pair partner, both ways) and per byte lane the samples within the change
// threshold added up.
template <int kFilter, bool kSame>
KEL_TFILTER_AVX2_INLINE __m256i LumaFilterStep(__m256i c, __m256i r, __m256i ft, __m256i ct, __m256i &texture2,
                                               __m256i &unchanged) {
    const __m256i swap = _mm256_setr_epi8(1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14, 1, 0, 3, 2, 5, 4, 7, 6,
                                          9, 8, 11, 10, 13, 12, 15, 14);
    const __m256i o = FilterStep<kFilter, kSame>(c, r, ft, ct, unchanged);
    texture2 = _mm256_add_epi64(texture2, _mm256_sad_epu8(o, _mm256_shuffle_epi8(o, swap)));
    return o;
}

// The filter pass over the luma block: twice its texture (each sample
// against its horizontal pair partner, both ways) and per byte lane the count
// of samples within the change threshold (at most 8). With kSame the change threshold equals the filter threshold (the
// default settings) and one comparison serves both.
template <int kFilter, bool kSame>
KEL_TFILTER_AVX2_INLINE void LumaFilter(const KelUint8 *cur, ptrdiff_t cp, const KelUint8 *ref, ptrdiff_t rp,
                                        KelUint8 *out, ptrdiff_t op, __m256i ft, __m256i ct, __m256i &texture2,
                                        __m256i &unchanged) {
#pragma GCC unroll 4
    for (KelUint i = 0; i < 8; ++i) {
        // Both rows are read before they are written: the output may be the
        // reference itself.
        const __m256i c = LumaPair(cur, cp), r = LumaPair(ref, rp);
        StoreLumaPair(out, op, LumaFilterStep<kFilter, kSame>(c, r, ft, ct, texture2, unchanged));
        cur += 2 * cp;
        ref += 2 * rp;
        out += 2 * op;
    }
}

// The filter pass over the chroma rows held in registers; per byte lane the
// count of samples within the change threshold (at most 4).
template <int kFilter, bool kSame>
KEL_TFILTER_AVX2_INLINE void ChromaFilter(const __m256i *uvCur, const __m256i *uvRef, KelUint8 *outU, KelUint8 *outV,
                                          ptrdiff_t op, __m256i ft, __m256i ct, __m256i &unchanged) {
#pragma GCC unroll 2
    for (KelUint i = 0; i < 4; ++i) {
        const __m256i c = uvCur[i], r = uvRef[i];
        const __m256i o = FilterStep<kFilter, kSame>(c, r, ft, ct, unchanged);
        Store8Pair(outU, outU + op, _mm256_castsi256_si128(o));
        Store8Pair(outV, outV + op, _mm256_extracti128_si256(o, 1));
        outU += 2 * op;
        outV += 2 * op;
    }
}

template <int kFilter>
KEL_TFILTER_AVX2_INLINE KelUint8 ProcessAvx2(KEL_TFILTER_KERNEL_ARGS) {
    if (adjSlope != 0) {
        const __m128i zero = _mm_setzero_si128();
        const __m128i g = _mm_set1_epi16(adjSlope), o = _mm_set1_epi16(adjOffset);
        const __m128i lo = _mm_set1_epi16(adjMin), hi = _mm_set1_epi16(adjMax);
        for (KelUint y = 0; y < 16; ++y) {
            const __m128i s = Load16At(Row(curY, curLumaPitch, y));
            // s * slope <= 65025: exact in unsigned 16-bit lanes.
            __m128i a = _mm_srli_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(s, zero), g), 7);
            __m128i b = _mm_srli_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(s, zero), g), 7);
            a = _mm_max_epi16(_mm_min_epi16(_mm_add_epi16(a, o), hi), lo);
            b = _mm_max_epi16(_mm_min_epi16(_mm_add_epi16(b, o), hi), lo);
            _mm_storeu_si128(reinterpret_cast<__m128i *>(scratch + 16 * y), _mm_packus_epi16(a, b));
        }
        curY = scratch;
        curLumaPitch = 16;
    }
    const __m256i zero = _mm256_setzero_si256();
    // The SAD and the luma block sums' difference (only it is needed), as
    // twice the sum of the positive differences (c - r where c > r) less the
    // SAD.
    const ptrdiff_t cyp = curLumaPitch, ryp = refLumaPitch;
    __m256i above = zero, sad = zero;
    const KelUint8 *c = curY, *r = refY;
#pragma GCC unroll 8
    for (KelUint i = 0; i < 8; ++i) {
        const __m256i cc = LumaPair(c, cyp), rr = LumaPair(r, ryp);
        above = _mm256_add_epi64(above, _mm256_sad_epu8(_mm256_subs_epu8(cc, rr), zero));
        sad = _mm256_add_epi64(sad, _mm256_sad_epu8(cc, rr));
        c += 2 * cyp;
        r += 2 * ryp;
    }
    const KelInt64 lumaDiff = Sum4(_mm256_sub_epi64(_mm256_add_epi64(above, above), sad));
    const KelUint dc = static_cast<KelUint>(lumaDiff < 0 ? -lumaDiff : lumaDiff);
    *dcDiff = dc;
    const bool lumaBkg = dc <= tf->blkThreshLuma;
    const KelUint8 lumaFt = lumaBkg ? tf->threshBkgLuma : tf->threshNonBkgLuma;
    const KelUint8 lumaCt = lumaBkg ? tf->changeThreshBkg : tf->changeThreshNonBkg;
    __m256i texture2 = zero, unchangedY = zero;
    if (lumaFt == lumaCt) {
        LumaFilter<kFilter, true>(curY, cyp, refY, ryp, outY, outLumaPitch,
                                  _mm256_set1_epi8(static_cast<char>(lumaFt)), zero, texture2, unchangedY);
    } else {
        LumaFilter<kFilter, false>(curY, cyp, refY, ryp, outY, outLumaPitch,
                                   _mm256_set1_epi8(static_cast<char>(lumaFt)),
                                   _mm256_set1_epi8(static_cast<char>(lumaCt)), texture2, unchangedY);
    }

    // Chroma: the block sums of U (64-bit lanes 0 and 1) and V (lanes 2 and 3).
    __m256i uvCur[4], uvRef[4];
    __m256i cs = zero, rs = zero;
    const ptrdiff_t ccp = curChromaPitch, rcp = refChromaPitch;
    const KelUint8 *cu = curU, *cv = curV, *ru = refU, *rv = refV;
#pragma GCC unroll 4
    for (KelUint i = 0; i < 4; ++i) {
        uvCur[i] = ChromaPair(cu, cv, ccp);
        uvRef[i] = ChromaPair(ru, rv, rcp);
        cu += 2 * ccp;
        cv += 2 * ccp;
        ru += 2 * rcp;
        rv += 2 * rcp;
        cs = _mm256_add_epi64(cs, _mm256_sad_epu8(uvCur[i], zero));
        rs = _mm256_add_epi64(rs, _mm256_sad_epu8(uvRef[i], zero));
    }
    __m256i chromaDiff = _mm256_sub_epi64(cs, rs);
    chromaDiff = _mm256_add_epi64(chromaDiff, _mm256_shuffle_epi32(chromaDiff, _MM_SHUFFLE(1, 0, 3, 2)));
    const KelInt64 du = _mm_cvtsi128_si64(_mm256_castsi256_si128(chromaDiff));
    const KelInt64 dv = _mm_cvtsi128_si64(_mm256_extracti128_si256(chromaDiff, 1));
    const bool bkgU = (du < 0 ? -du : du) <= tf->blkThreshChroma;
    const bool bkgV = (dv < 0 ? -dv : dv) <= tf->blkThreshChroma;
    const KelUint8 ftU = bkgU ? tf->threshBkgChroma : tf->threshNonBkgChroma;
    const KelUint8 ftV = bkgV ? tf->threshBkgChroma : tf->threshNonBkgChroma;
    const KelUint8 ctU = bkgU ? tf->changeThreshBkg : tf->changeThreshNonBkg;
    const KelUint8 ctV = bkgV ? tf->changeThreshBkg : tf->changeThreshNonBkg;
    __m256i unchangedUv = zero;
    if (ftU == ctU && ftV == ctV) {
        ChromaFilter<kFilter, true>(uvCur, uvRef, outU, outV, outChromaPitch, SplatHalves(ftU, ftV), zero,
                                    unchangedUv);
    } else {
        ChromaFilter<kFilter, false>(uvCur, uvRef, outU, outV, outChromaPitch, SplatHalves(ftU, ftV),
                                     SplatHalves(ctU, ctV), unchangedUv);
    }

    // One reduction for every statistic, in fields that cannot carry into
    // each other: bits 0-15 the luma SAD (at most 65280), 16-31 twice the
    // texture (at most 65280), 32-47 the unchanged luma count (at most 256),
    // 48-55 and 56-63 the unchanged U and V counts (at most 64 each).
    const __m256i uvShift = _mm256_setr_epi64x(48, 48, 56, 56);
    __m256i packed = _mm256_add_epi64(sad, _mm256_slli_epi64(texture2, 16));
    packed = _mm256_add_epi64(packed, _mm256_slli_epi64(_mm256_sad_epu8(unchangedY, zero), 32));
    packed = _mm256_add_epi64(packed, _mm256_sllv_epi64(_mm256_sad_epu8(unchangedUv, zero), uvShift));
    return FlagsOf(tf, static_cast<KelUint64>(Sum4(packed)));
}

}  // namespace

KEL_TFILTER_AVX2 KelUint8 KelTFilterProcessYuv420Blk16x16_AVX2_(KEL_TFILTER_KERNEL_ARGS) {
    return ProcessAvx2<kAverages>(tf, curY, curU, curV, curLumaPitch, curChromaPitch, refY, refU, refV,
                                  refLumaPitch, refChromaPitch, outY, outU, outV, outLumaPitch, outChromaPitch, dcDiff,
                                  adjMin, adjMax, adjOffset, adjSlope, scratch);
}

KEL_TFILTER_AVX2 KelUint8 KelTFilterProcessYuv420Blk16x16BkgDetectionOnly_AVX2_(KEL_TFILTER_KERNEL_ARGS) {
    return ProcessAvx2<kCopy>(tf, curY, curU, curV, curLumaPitch, curChromaPitch, refY, refU, refV, refLumaPitch,
                              refChromaPitch, outY, outU, outV, outLumaPitch, outChromaPitch, dcDiff, adjMin, adjMax,
                              adjOffset, adjSlope, scratch);
}

namespace {

// Two macroblocks side by side, A and B: a luma row of both in one register
// (A in the low half), a chroma row of both planes in another (U of A and
// B in the low half, V of A and B in the high half). Every sum and
// comparison is lane-wise, so each macroblock's results are the block
// kernel's. sad_epu8 sums A's luma in 64-bit lanes 0-1 and B's in 2-3, and
// the chroma of A-U, B-U, A-V, B-V in lanes 0, 1, 2, 3.

KEL_TFILTER_AVX2_INLINE __m256i Load32At(const KelUint8 *p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
}
// The line of the byte offset bytes from p into the cache. The offset may
// take it past the picture: a fetch reads nothing and never faults, and the
// address is made as a number.
KEL_TFILTER_AVX2_INLINE void Fetch(const KelUint8 *p, ptrdiff_t offset) {
    _mm_prefetch(reinterpret_cast<const char *>(reinterpret_cast<uintptr_t>(p) + static_cast<uintptr_t>(offset)),
                 _MM_HINT_T0);
}

// Where a quad fetches its rows of four macroblocks further on: byte
// offsets from its own luma and chroma blocks (each chroma plane by the
// same) in the current and the reference picture. Each row's last byte: its
// first is in that line or in the last one of the block to its left, which
// the quad before fetched (but at a run's start). The rows go a few at a
// time between the filter's loads: all of a quad's fetches in one burst
// fill the miss buffers, and the rows came late.
struct QuadAhead {
    ptrdiff_t curY, curC, refY, refC;
};

// U row at u (both macroblocks) in the low half, V row at v in the high half.
KEL_TFILTER_AVX2_INLINE __m256i UvRow(const KelUint8 *u, const KelUint8 *v) { return Halves(Load16At(u), Load16At(v)); }

// The luma filter pass over both macroblocks; per byte lane the count of
// samples within the change threshold (at most 16).
template <int kFilter, bool kSame>
KEL_TFILTER_AVX2_INLINE void LumaFilterPair(const KelUint8 *cur, ptrdiff_t cp, const KelUint8 *ref, ptrdiff_t rp,
                                            KelUint8 *out, ptrdiff_t op, __m256i ft, __m256i ct, __m256i &texture2,
                                            __m256i &unchanged) {
    // The row is read before it is written: the output may be the reference
    // itself. With the reference's pitch (the output is the next picture's
    // reference) one row offset serves both.
    if (op == rp) {
        ptrdiff_t at = 0;
#pragma GCC unroll 4
        for (KelUint i = 0; i < 16; ++i) {
            const __m256i c = Load32At(cur), r = Load32At(ref + at);
            const __m256i o = LumaFilterStep<kFilter, kSame>(c, r, ft, ct, texture2, unchanged);
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + at), o);
            cur += cp;
            at += rp;
        }
        return;
    }
#pragma GCC unroll 4
    for (KelUint i = 0; i < 16; ++i) {
        const __m256i c = Load32At(cur), r = Load32At(ref);
        const __m256i o = LumaFilterStep<kFilter, kSame>(c, r, ft, ct, texture2, unchanged);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out), o);
        cur += cp;
        ref += rp;
        out += op;
    }
}

// The luma filter pass over two pairs side by side (the second 32 columns
// to the right), a row of both a step: one pointer step a row serves both.
template <int kFilter, bool kSame>
KEL_TFILTER_AVX2_INLINE void LumaFilterQuad(const KelUint8 *cur, ptrdiff_t cp, const KelUint8 *ref, ptrdiff_t rp,
                                            KelUint8 *out, ptrdiff_t op, __m256i ft0, __m256i ct0, __m256i ft1,
                                            __m256i ct1, __m256i &texture0, __m256i &unchanged0, __m256i &texture1,
                                            __m256i &unchanged1) {
    // Each row is read before it is written, as LumaFilterPair's.
    if (op == rp) {
        ptrdiff_t at = 0;
#pragma GCC unroll 2
        for (KelUint i = 0; i < 16; ++i) {
            const __m256i c0 = Load32At(cur), r0 = Load32At(ref + at);
            const __m256i c1 = Load32At(cur + 32), r1 = Load32At(ref + at + 32);
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + at),
                                LumaFilterStep<kFilter, kSame>(c0, r0, ft0, ct0, texture0, unchanged0));
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + at + 32),
                                LumaFilterStep<kFilter, kSame>(c1, r1, ft1, ct1, texture1, unchanged1));
            cur += cp;
            at += rp;
        }
        return;
    }
#pragma GCC unroll 2
    for (KelUint i = 0; i < 16; ++i) {
        const __m256i c0 = Load32At(cur), r0 = Load32At(ref);
        const __m256i c1 = Load32At(cur + 32), r1 = Load32At(ref + 32);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out),
                            LumaFilterStep<kFilter, kSame>(c0, r0, ft0, ct0, texture0, unchanged0));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + 32),
                            LumaFilterStep<kFilter, kSame>(c1, r1, ft1, ct1, texture1, unchanged1));
        cur += cp;
        ref += rp;
        out += op;
    }
}

// One row of the chroma filter pass over both macroblocks: U of both in the
// low half, V in the high half, the output U and V rows at ou and ov.
template <int kFilter, bool kSame>
KEL_TFILTER_AVX2_INLINE void ChromaFilterStep(__m256i c, __m256i r, __m256i ft, __m256i ct, __m256i &unchanged,
                                              KelUint8 *ou, KelUint8 *ov) {
    const __m256i o = FilterStep<kFilter, kSame>(c, r, ft, ct, unchanged);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(ou), _mm256_castsi256_si128(o));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(ov), _mm256_extracti128_si256(o, 1));
}

// The chroma filter pass over both macroblocks (at most 8 per byte lane).
// The planes' rows are addressed by row offsets, one a pitch (the output
// usually has the reference's, as the next picture's reference): fewer
// pointers move than one a plane.
template <int kFilter, bool kSame>
KEL_TFILTER_AVX2_INLINE void ChromaFilterPair(const KelUint8 *cu, const KelUint8 *cv, ptrdiff_t cp, const KelUint8 *ru,
                                              const KelUint8 *rv, ptrdiff_t rp, KelUint8 *ou, KelUint8 *ov,
                                              ptrdiff_t op, __m256i ft, __m256i ct, __m256i &unchanged) {
    ptrdiff_t atC = 0;
    if (op == rp) {
        ptrdiff_t at = 0;
#pragma GCC unroll 4
        for (KelUint i = 0; i < 8; ++i) {
            ChromaFilterStep<kFilter, kSame>(UvRow(cu + atC, cv + atC), UvRow(ru + at, rv + at), ft, ct, unchanged,
                                             ou + at, ov + at);
            atC += cp;
            at += rp;
        }
        return;
    }
    ptrdiff_t atR = 0, atO = 0;
#pragma GCC unroll 4
    for (KelUint i = 0; i < 8; ++i) {
        ChromaFilterStep<kFilter, kSame>(UvRow(cu + atC, cv + atC), UvRow(ru + atR, rv + atR), ft, ct, unchanged,
                                         ou + atO, ov + atO);
        atC += cp;
        atR += rp;
        atO += op;
    }
}

// The setting record's values a run's pairs use, read once a run (the
// results' byte stores may alias the record, so each pair would read it
// again) and in the forms the pairs compare with: the thresholds splat,
// the block thresholds in every 64-bit lane, and the result flags' limits
// as the operands of saturating differences that are zero where a flag's
// condition holds (see PairFlags).
struct PairSetting {
    __m256i lumaBlk, chromaBlk;
    __m256i ftBkgY, ftNonY, ftBkgC, ftNonC, ctBkg, ctNon;
    __m256i sadLimit, lowerLimits, unchangedUvLimits;
};

KEL_TFILTER_AVX2_INLINE __m256i Splat(KelUint8 v) { return _mm256_set1_epi8(static_cast<char>(v)); }

KEL_TFILTER_AVX2_INLINE PairSetting PairSettingOf(const KelTFilter *tf) {
    PairSetting s;
    s.lumaBlk = _mm256_set1_epi64x(static_cast<long long>(tf->blkThreshLuma));
    s.chromaBlk = _mm256_set1_epi64x(static_cast<long long>(tf->blkThreshChroma));
    s.ftBkgY = Splat(tf->threshBkgLuma);
    s.ftNonY = Splat(tf->threshNonBkgLuma);
    s.ftBkgC = Splat(tf->threshBkgChroma);
    s.ftNonC = Splat(tf->threshNonBkgChroma);
    s.ctBkg = Splat(tf->changeThreshBkg);
    s.ctNon = Splat(tf->changeThreshNonBkg);
    // Word 0 of each 64-bit lane: the luma SAD's limit (a SAD is at most
    // 65280); the other words difference to zero.
    const KelUint32 sadMax = tf->bkgMaxSadLuma < 0xFFFF ? tf->bkgMaxSadLuma : 0xFFFF;
    s.sadLimit = _mm256_set1_epi64x(static_cast<long long>(0xFFFFFFFFFFFF0000ull | sadMax));
    // Word 1: twice the flatness threshold (the texture is not flat where
    // twice it reaches that); word 2: the least unchanged luma count of the
    // background.
    const KelInt64 flat2 = 2 * static_cast<KelInt64>(tf->flatThresh);
    const KelUint64 notFlat = static_cast<KelUint64>(flat2 < 0 ? 0 : flat2 > 0xFFFF ? 0xFFFF : flat2);
    const KelUint64 leastY = 256u - tf->bkgMaxChangedLuma;
    s.lowerLimits = _mm256_set1_epi64x(static_cast<long long>(notFlat << 16 | leastY << 32));
    // Bytes 6 and 7: the least unchanged U and V counts.
    const KelUint64 leastU = tf->bkgMaxChangedCb < 64 ? 64u - tf->bkgMaxChangedCb : 0;
    const KelUint64 leastV = tf->bkgMaxChangedCr < 64 ? 64u - tf->bkgMaxChangedCr : 0;
    s.unchangedUvLimits = _mm256_set1_epi64x(static_cast<long long>(leastU << 48 | leastV << 56));
    return s;
}

// The result flags from a macroblock's mask of zero bytes (see PairFlags):
// bytes 0-1 the SAD within its limit, 2-3 the texture not flat, 4-5 the
// luma count, 6 and 7 the U and V counts, each at least its least.
struct PairFlagsTable {
    KelUint8 of[256];
};
constexpr PairFlagsTable kPairFlagsOf = [] {
    PairFlagsTable t{};
    for (KelUint b = 0; b < 256; ++b) {
        const bool sadOk = (b & 3) == 3, notFlat = (b & 12) == 12, lumaOk = (b & 48) == 48;
        t.of[b] = static_cast<KelUint8>(
            (sadOk && lumaOk ? KEL_TFILTER_LUMA_BACKGROUND : 0) | (b & 64 ? KEL_TFILTER_CB_UNCHANGED : 0) |
            (b & 128 ? KEL_TFILTER_CR_UNCHANGED : 0) | (notFlat ? 0 : KEL_TFILTER_LUMA_FLAT));
    }
    return t;
}();

// The result flags of both macroblocks from their statistics in the block
// kernel's fields (FlagsOf), A's in 64-bit lanes 0-1 and B's in 2-3: each
// condition as a saturating difference that is zero where it holds (SAD
// less its limit; the least counts less the unchanged counts; twice the
// flatness threshold less twice the texture, zero where not flat), the
// zero bytes' mask then looked up.
KEL_TFILTER_AVX2_INLINE KelUint32 HeldMask(const PairSetting &s, __m256i packed) {
    const __m256i sad = _mm256_subs_epu16(packed, s.sadLimit);
    const __m256i lower = _mm256_subs_epu16(s.lowerLimits, packed);
    const __m256i uv = _mm256_subs_epu8(s.unchangedUvLimits, packed);
    const __m256i held = _mm256_blend_epi16(_mm256_blend_epi16(sad, lower, 0x66), uv, 0x88);
    return static_cast<KelUint32>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(held, _mm256_setzero_si256())));
}
KEL_TFILTER_AVX2_INLINE void PairFlags(const PairSetting &s, __m256i packed, KelUint8 *flags) {
    const KelUint32 m = HeldMask(s, packed);
    flags[0] = kPairFlagsOf.of[m & 0xFF];
    flags[1] = kPairFlagsOf.of[(m >> 16) & 0xFF];
}

// The SAD and the sum of the positive differences (c - r where c > r) of
// 32 columns of the 16 rows at cur and ref, added to sad and above; with
// kTwo the same of the next 32 columns into sad1 and above1 (one pointer
// step a row serves both), and each row's byte at the offsets fetchCur and
// fetchRef fetched into the cache.
template <bool kTwo>
KEL_TFILTER_AVX2_INLINE void LumaSums(const KelUint8 *cur, ptrdiff_t cp, const KelUint8 *ref, ptrdiff_t rp,
                                      __m256i &above, __m256i &sad, __m256i &above1, __m256i &sad1,
                                      ptrdiff_t fetchCur = 0, ptrdiff_t fetchRef = 0) {
    const __m256i zero = _mm256_setzero_si256();
#pragma GCC unroll 8
    for (KelUint i = 0; i < 16; ++i) {
        if constexpr (kTwo) {
            Fetch(cur, fetchCur);
            Fetch(ref, fetchRef);
        }
        const __m256i cc = Load32At(cur), rr = Load32At(ref);
        above = _mm256_add_epi64(above, _mm256_sad_epu8(_mm256_subs_epu8(cc, rr), zero));
        sad = _mm256_add_epi64(sad, _mm256_sad_epu8(cc, rr));
        if constexpr (kTwo) {
            const __m256i c1 = Load32At(cur + 32), r1 = Load32At(ref + 32);
            above1 = _mm256_add_epi64(above1, _mm256_sad_epu8(_mm256_subs_epu8(c1, r1), zero));
            sad1 = _mm256_add_epi64(sad1, _mm256_sad_epu8(c1, r1));
        }
        cur += cp;
        ref += rp;
    }
}

// The luma part of both macroblocks without the luma adjustment from their
// sums (LumaSums'): the DC differences into dcDiff[0..1]; returns the luma
// statistics in the block kernel's fields (SAD, twice the texture,
// unchanged count), A's halves in 64-bit lanes 0-1 and B's in 2-3, each
// still to be summed with its neighbour. kSame: the change thresholds equal
// the filter thresholds of both planes (one comparison serves both).
// The luma thresholds of both macroblocks from their sums (LumaSums'): the
// DC differences into dcDiff[0..1], the filter (ft) and change (ct, unless
// kSame) thresholds per 64-bit lane.
template <bool kSame>
KEL_TFILTER_AVX2_INLINE void LumaThresholds(const PairSetting &s, __m256i above, __m256i sad, KelUint32 *dcDiff,
                                            __m256i &ft, __m256i &ct) {
    const __m256i zero = _mm256_setzero_si256();
    // sum(c) - sum(r) = 2 above - SAD. Lanes 0-1 A's luma DC difference, 2-3
    // B's; their magnitudes (below 2^16: the larger 32-bit halves of d and -d
    // are |d| and 0) stored and compared as 64-bit lanes, the thresholds
    // picked per lane.
    __m256i lumaDiff = _mm256_sub_epi64(_mm256_add_epi64(above, above), sad);
    lumaDiff = _mm256_add_epi64(lumaDiff, _mm256_shuffle_epi32(lumaDiff, _MM_SHUFFLE(1, 0, 3, 2)));
    const __m256i absY = _mm256_max_epi32(lumaDiff, _mm256_sub_epi64(zero, lumaDiff));
    _mm_storel_epi64(reinterpret_cast<__m128i *>(dcDiff),
                     _mm_unpacklo_epi32(_mm256_castsi256_si128(absY), _mm256_extracti128_si256(absY, 1)));
    const __m256i nonBkgY = _mm256_cmpgt_epi64(absY, s.lumaBlk);
    ft = _mm256_blendv_epi8(s.ftBkgY, s.ftNonY, nonBkgY);
    ct = kSame ? zero : _mm256_blendv_epi8(s.ctBkg, s.ctNon, nonBkgY);
}

// The luma statistics of both macroblocks in the block kernel's fields (SAD,
// twice the texture, unchanged count), A's halves in 64-bit lanes 0-1 and
// B's in 2-3, each still to be summed with its neighbour.
KEL_TFILTER_AVX2_INLINE __m256i LumaPacked(__m256i sad, __m256i texture2, __m256i unchangedY) {
    const __m256i packed = _mm256_add_epi64(sad, _mm256_slli_epi64(texture2, 16));
    return _mm256_add_epi64(packed, _mm256_slli_epi64(_mm256_sad_epu8(unchangedY, _mm256_setzero_si256()), 32));
}

// The luma part of both macroblocks without the luma adjustment: the DC
// differences into dcDiff[0..1]; returns LumaPacked's statistics. kSame: the
// change thresholds equal the filter thresholds of both planes (one
// comparison serves both).
template <int kFilter, bool kSame>
KEL_TFILTER_AVX2_INLINE __m256i LumaPairAvx2(const PairSetting &s, const KelUint8 *curY, ptrdiff_t cyp,
                                             const KelUint8 *refY, ptrdiff_t ryp, KelUint8 *outY, ptrdiff_t oyp,
                                             KelUint32 *dcDiff) {
    __m256i above = _mm256_setzero_si256(), sad = above, unused0 = above, unused1 = above;
    LumaSums<false>(curY, cyp, refY, ryp, above, sad, unused0, unused1);
    __m256i ft, ct, texture2 = _mm256_setzero_si256(), unchangedY = texture2;
    LumaThresholds<kSame>(s, above, sad, dcDiff, ft, ct);
    LumaFilterPair<kFilter, kSame>(curY, cyp, refY, ryp, outY, oyp, ft, ct, texture2, unchangedY);
    return LumaPacked(sad, texture2, unchangedY);
}

// A pair's statistics (luma halves from LumaPacked, the unchanged chroma
// counts in lanes A-U, A-V, B-U, B-V) summed into the block kernel's fields
// and turned into the pair's flags.
KEL_TFILTER_AVX2_INLINE void PairFlagsOf(const PairSetting &s, __m256i luma, __m256i uvCounts, KelUint8 *flags) {
    const __m256i uvShift = _mm256_setr_epi64x(48, 56, 48, 56);
    __m256i packed = _mm256_add_epi64(luma, _mm256_sllv_epi64(uvCounts, uvShift));
    packed = _mm256_add_epi64(packed, _mm256_shuffle_epi32(packed, _MM_SHUFFLE(1, 0, 3, 2)));
    PairFlags(s, packed, flags);
}

// Both macroblocks without the luma adjustment: flags and DC differences
// into flags[0..1] and dcDiff[0..1]. kSame: as LumaPairAvx2's.
template <int kFilter, bool kSame>
KEL_TFILTER_AVX2_INLINE void PairAvx2(const PairSetting &s, const KelUint8 *curY, const KelUint8 *curU,
                                      const KelUint8 *curV, ptrdiff_t cyp, ptrdiff_t ccp, const KelUint8 *refY,
                                      const KelUint8 *refU, const KelUint8 *refV, ptrdiff_t ryp, ptrdiff_t rcp,
                                      KelUint8 *outY, KelUint8 *outU, KelUint8 *outV, ptrdiff_t oyp, ptrdiff_t ocp,
                                      KelUint8 *flags, KelUint32 *dcDiff) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i luma = LumaPairAvx2<kFilter, kSame>(s, curY, cyp, refY, ryp, outY, oyp, dcDiff);

    // Chroma: block sums per 64-bit lane (A-U, B-U, A-V, B-V), thresholds
    // picked per lane.
    __m256i cs = zero, rs = zero;
    {
        // Rows by offsets from the planes' first ones, one a pitch.
        ptrdiff_t atC = 0, atR = 0;
#pragma GCC unroll 8
        for (KelUint i = 0; i < 8; ++i) {
            cs = _mm256_add_epi64(cs, _mm256_sad_epu8(UvRow(curU + atC, curV + atC), zero));
            rs = _mm256_add_epi64(rs, _mm256_sad_epu8(UvRow(refU + atR, refV + atR), zero));
            atC += ccp;
            atR += rcp;
        }
    }
    // The differences fit 15 bits: compared as 64-bit lanes as the luma's.
    const __m256i chromaDiff = _mm256_sub_epi64(cs, rs);
    const __m256i absDiff = _mm256_max_epi32(chromaDiff, _mm256_sub_epi64(zero, chromaDiff));
    const __m256i nonBkg = _mm256_cmpgt_epi64(absDiff, s.chromaBlk);
    __m256i unchangedUv = zero;
    ChromaFilterPair<kFilter, kSame>(curU, curV, ccp, refU, refV, rcp, outU, outV, ocp,
                                     _mm256_blendv_epi8(s.ftBkgC, s.ftNonC, nonBkg),
                                     kSame ? zero : _mm256_blendv_epi8(s.ctBkg, s.ctNon, nonBkg), unchangedUv);
    // The chroma counts moved from (A-U, B-U, A-V, B-V) to (A-U, A-V, B-U, B-V).
    PairFlagsOf(s, luma,
                _mm256_permute4x64_epi64(_mm256_sad_epu8(unchangedUv, zero), _MM_SHUFFLE(3, 1, 2, 0)), flags);
}

// The luma thresholds of two pairs side by side (A, B and C, D) from their
// sums (LumaSums'), both pairs in one pass: the DC differences into
// dcDiff[0..3], the filter (ft) and change (ct, unless kSame) thresholds of
// each pair per 64-bit lane. The sums and differences are below 2^17 in
// magnitude, in the low 32-bit halves of the lanes: worked out in 32-bit
// lanes the high halves stay zero, so the magnitudes are 64-bit values.
template <bool kSame>
KEL_TFILTER_AVX2_INLINE void LumaQuadThresholds(const PairSetting &s, __m256i above0, __m256i sad0, __m256i above1,
                                                __m256i sad1, KelUint32 *dcDiff, __m256i &ft0, __m256i &ct0,
                                                __m256i &ft1, __m256i &ct1) {
    // sum(c) - sum(r) = 2 above - SAD, per half: (A, A, B, B) and (C, C, D, D).
    const __m256i d0 = _mm256_sub_epi32(_mm256_add_epi32(above0, above0), sad0);
    const __m256i d1 = _mm256_sub_epi32(_mm256_add_epi32(above1, above1), sad1);
    // The halves summed: (A, C, B, D).
    const __m256i d = _mm256_add_epi32(_mm256_unpacklo_epi64(d0, d1), _mm256_unpackhi_epi64(d0, d1));
    const __m256i absY = _mm256_abs_epi32(d);
    const __m256i order = _mm256_setr_epi32(0, 4, 2, 6, 0, 4, 2, 6);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(dcDiff),
                     _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(absY, order)));
    const __m256i nonBkg = _mm256_cmpgt_epi64(absY, s.lumaBlk);
    const __m256i nonBkg0 = _mm256_unpacklo_epi64(nonBkg, nonBkg), nonBkg1 = _mm256_unpackhi_epi64(nonBkg, nonBkg);
    ft0 = _mm256_blendv_epi8(s.ftBkgY, s.ftNonY, nonBkg0);
    ft1 = _mm256_blendv_epi8(s.ftBkgY, s.ftNonY, nonBkg1);
    ct0 = kSame ? _mm256_setzero_si256() : _mm256_blendv_epi8(s.ctBkg, s.ctNon, nonBkg0);
    ct1 = kSame ? _mm256_setzero_si256() : _mm256_blendv_epi8(s.ctBkg, s.ctNon, nonBkg1);
}

// The result flags of four macroblocks into flags[0..3] from their luma
// statistics (LumaPacked's, pairs A, B and C, D) and the unchanged chroma
// counts (macroblock k in 64-bit lane k), in one pass.
KEL_TFILTER_AVX2_INLINE void QuadFlags(const PairSetting &s, __m256i luma0, __m256i luma1, __m256i u, __m256i v,
                                       KelUint8 *flags) {
    // The luma halves summed, (A, C, B, D); the chroma counts in their fields
    // moved to the same order.
    const __m256i luma = _mm256_add_epi64(_mm256_unpacklo_epi64(luma0, luma1), _mm256_unpackhi_epi64(luma0, luma1));
    const __m256i uv = _mm256_add_epi64(_mm256_slli_epi64(u, 48), _mm256_slli_epi64(v, 56));
    const KelUint32 m = HeldMask(s, _mm256_add_epi64(luma, _mm256_permute4x64_epi64(uv, _MM_SHUFFLE(3, 1, 2, 0))));
    flags[0] = kPairFlagsOf.of[m & 0xFF];
    flags[1] = kPairFlagsOf.of[(m >> 16) & 0xFF];
    flags[2] = kPairFlagsOf.of[(m >> 8) & 0xFF];
    flags[3] = kPairFlagsOf.of[m >> 24];
}

// The block sums' thresholds of a chroma plane of four macroblocks (sums of
// the current and the reference rows, macroblock k in 64-bit lane k): the
// filter (ft) and change (ct, unless kSame) thresholds per lane. The
// difference, below 2^15 in magnitude, is worked out in 32-bit lanes as the
// luma's.
template <bool kSame>
KEL_TFILTER_AVX2_INLINE void ChromaQuadThresholds(const PairSetting &s, __m256i cs, __m256i rs, __m256i &ft,
                                                  __m256i &ct) {
    const __m256i nonBkg = _mm256_cmpgt_epi64(_mm256_abs_epi32(_mm256_sub_epi32(cs, rs)), s.chromaBlk);
    ft = _mm256_blendv_epi8(s.ftBkgC, s.ftNonC, nonBkg);
    ct = kSame ? _mm256_setzero_si256() : _mm256_blendv_epi8(s.ctBkg, s.ctNon, nonBkg);
}

// One filter row of both chroma planes of four macroblocks at the row
// offsets atC (current) and atR (reference), the output at atO.
template <int kFilter, bool kSame>
KEL_TFILTER_AVX2_INLINE void ChromaQuadRow(const KelUint8 *cu, const KelUint8 *cv, ptrdiff_t atC, const KelUint8 *ru,
                                           const KelUint8 *rv, ptrdiff_t atR, KelUint8 *ou, KelUint8 *ov,
                                           ptrdiff_t atO, __m256i ftU, __m256i ctU, __m256i ftV, __m256i ctV,
                                           __m256i &unchangedU, __m256i &unchangedV) {
    const __m256i c0 = Load32At(cu + atC), r0 = Load32At(ru + atR);
    const __m256i c1 = Load32At(cv + atC), r1 = Load32At(rv + atR);
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(ou + atO), FilterStep<kFilter, kSame>(c0, r0, ftU, ctU, unchangedU));
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(ov + atO), FilterStep<kFilter, kSame>(c1, r1, ftV, ctV, unchangedV));
}

// Both chroma planes of four macroblocks side by side, a row of all four in
// one register (macroblock k in 64-bit lane k), the planes' rows in step
// (they share the pitches, so one row offset a picture serves both): block
// sums, thresholds picked per lane, the filter pass; the unchanged counts
// per lane into u and v. The sums read every row before the pass writes
// any: the output may be the reference itself, and with the reference's
// pitch one row offset serves both.
template <int kFilter, bool kSame>
KEL_TFILTER_AVX2_INLINE void ChromaQuad(const PairSetting &s, const KelUint8 *cu, const KelUint8 *cv, ptrdiff_t cp,
                                        const KelUint8 *ru, const KelUint8 *rv, ptrdiff_t rp, KelUint8 *ou,
                                        KelUint8 *ov, ptrdiff_t op, ptrdiff_t fetchCur, ptrdiff_t fetchRef, __m256i &u,
                                        __m256i &v) {
    const __m256i zero = _mm256_setzero_si256();
    __m256i csU = zero, rsU = zero, csV = zero, rsV = zero;
    {
        ptrdiff_t atC = 0, atR = 0;
#pragma GCC unroll 4
        for (KelUint i = 0; i < 8; ++i) {
            Fetch(cu + atC, fetchCur);
            Fetch(ru + atR, fetchRef);
            Fetch(cv + atC, fetchCur);
            Fetch(rv + atR, fetchRef);
            // The rows as the second operands: read by the sums themselves.
            csU = _mm256_add_epi64(csU, _mm256_sad_epu8(zero, Load32At(cu + atC)));
            rsU = _mm256_add_epi64(rsU, _mm256_sad_epu8(zero, Load32At(ru + atR)));
            csV = _mm256_add_epi64(csV, _mm256_sad_epu8(zero, Load32At(cv + atC)));
            rsV = _mm256_add_epi64(rsV, _mm256_sad_epu8(zero, Load32At(rv + atR)));
            atC += cp;
            atR += rp;
        }
    }
    __m256i ftU, ctU, ftV, ctV;
    ChromaQuadThresholds<kSame>(s, csU, rsU, ftU, ctU);
    ChromaQuadThresholds<kSame>(s, csV, rsV, ftV, ctV);
    __m256i unchangedU = zero, unchangedV = zero;
    ptrdiff_t atC = 0;
    if (op == rp) {
        ptrdiff_t at = 0;
#pragma GCC unroll 2
        for (KelUint i = 0; i < 8; ++i) {
            ChromaQuadRow<kFilter, kSame>(cu, cv, atC, ru, rv, at, ou, ov, at, ftU, ctU, ftV, ctV, unchangedU,
                                          unchangedV);
            atC += cp;
            at += rp;
        }
    } else {
        ptrdiff_t atR = 0, atO = 0;
#pragma GCC unroll 2
        for (KelUint i = 0; i < 8; ++i) {
            ChromaQuadRow<kFilter, kSame>(cu, cv, atC, ru, rv, atR, ou, ov, atO, ftU, ctU, ftV, ctV, unchangedU,
                                          unchangedV);
            atC += cp;
            atR += rp;
            atO += op;
        }
    }
    u = _mm256_sad_epu8(unchangedU, zero);
    v = _mm256_sad_epu8(unchangedV, zero);
}

// Four macroblocks without the luma adjustment: luma as two pairs, each
// chroma plane's rows of all four at once (one load a row and plane instead
// of two a row of a pair); flags and DC differences into flags[0..3] and
// dcDiff[0..3]. The rows at the offsets in ahead are fetched on the way.
template <int kFilter, bool kSame>
KEL_TFILTER_AVX2_INLINE void QuadAvx2(const PairSetting &s, const KelUint8 *curY, const KelUint8 *curU,
                                      const KelUint8 *curV, ptrdiff_t cyp, ptrdiff_t ccp, const KelUint8 *refY,
                                      const KelUint8 *refU, const KelUint8 *refV, ptrdiff_t ryp, ptrdiff_t rcp,
                                      KelUint8 *outY, KelUint8 *outU, KelUint8 *outV, ptrdiff_t oyp, ptrdiff_t ocp,
                                      KelUint8 *flags, KelUint32 *dcDiff, const QuadAhead &ahead) {
    __m256i above0 = _mm256_setzero_si256(), sad0 = above0, above1 = above0, sad1 = above0;
    LumaSums<true>(curY, cyp, refY, ryp, above0, sad0, above1, sad1, ahead.curY, ahead.refY);
    __m256i ft0, ct0, ft1, ct1;
    LumaQuadThresholds<kSame>(s, above0, sad0, above1, sad1, dcDiff, ft0, ct0, ft1, ct1);
    __m256i texture0 = _mm256_setzero_si256(), unchanged0 = texture0, texture1 = texture0, unchanged1 = texture0;
    LumaFilterQuad<kFilter, kSame>(curY, cyp, refY, ryp, outY, oyp, ft0, ct0, ft1, ct1, texture0, unchanged0, texture1,
                                   unchanged1);
    const __m256i luma0 = LumaPacked(sad0, texture0, unchanged0), luma1 = LumaPacked(sad1, texture1, unchanged1);
    __m256i u, v;
    ChromaQuad<kFilter, kSame>(s, curU, curV, ccp, refU, refV, rcp, outU, outV, ocp, ahead.curC, ahead.refC, u, v);
    QuadFlags(s, luma0, luma1, u, v, flags);
}

template <int kFilter, bool kSame>
KEL_TFILTER_AVX2_INLINE void RowAvx2(KEL_TFILTER_ROW_ARGS) {
    // The quads step the blocks' pointers along the run (fewer to work out
    // a quad); the pairs and single blocks after them go by their index k
    // from where the quads stopped, i macroblocks into the run.
    KelUint i = 0, k = 0;
    // With the luma adjustment each block goes through the scratch area.
    if (adjSlope == 0) {
        const PairSetting s = PairSettingOf(tf);
        // Each quad fetches the macroblocks two quads on; past the run's end
        // those as far into the run below it (the next macroblock row of a
        // caller going down the picture), which would otherwise start from
        // memory. One quad ahead is too short a time for memory.
        constexpr KelUint kAhead = 8;
        const QuadAhead near = {16 * kAhead + 63, 8 * kAhead + 31, 16 * kAhead + 63, 8 * kAhead + 31};
        const ptrdiff_t n = count;
        const QuadAhead below = {near.curY + 16 * (curLumaPitch - n), near.curC + 8 * (curChromaPitch - n),
                                 near.refY + 16 * (refLumaPitch - n), near.refC + 8 * (refChromaPitch - n)};
        for (; i + 4 <= count; i += 4) {
            QuadAvx2<kFilter, kSame>(s, curY, curU, curV, curLumaPitch, curChromaPitch, refY, refU, refV,
                                     refLumaPitch, refChromaPitch, outY, outU, outV, outLumaPitch, outChromaPitch,
                                     flags, dcDiff, i + kAhead < count ? near : below);
            curY += 64;
            refY += 64;
            outY += 64;
            curU += 32;
            curV += 32;
            refU += 32;
            refV += 32;
            outU += 32;
            outV += 32;
            flags += 4;
            dcDiff += 4;
        }
        for (; i + 2 <= count; i += 2, k += 2) {
            PairAvx2<kFilter, kSame>(s, curY + 16 * k, curU + 8 * k, curV + 8 * k, curLumaPitch, curChromaPitch,
                                     refY + 16 * k, refU + 8 * k, refV + 8 * k, refLumaPitch, refChromaPitch,
                                     outY + 16 * k, outU + 8 * k, outV + 8 * k, outLumaPitch, outChromaPitch,
                                     flags + k, dcDiff + k);
        }
    }
    for (; i < count; ++i, ++k)
        flags[k] = ProcessAvx2<kFilter>(tf, curY + 16 * k, curU + 8 * k, curV + 8 * k, curLumaPitch, curChromaPitch,
                                        refY + 16 * k, refU + 8 * k, refV + 8 * k, refLumaPitch, refChromaPitch,
                                        outY + 16 * k, outU + 8 * k, outV + 8 * k, outLumaPitch, outChromaPitch,
                                        &dcDiff[k], adjMin, adjMax, adjOffset, adjSlope, scratch);
    (void)filter;
}

template <int kFilter>
KEL_TFILTER_AVX2_INLINE void RowAvx2Of(KEL_TFILTER_ROW_ARGS) {
    // Whether every macroblock's change thresholds are its filter
    // thresholds (the default settings), known once a run.
    const bool same = tf->changeThreshBkg == tf->threshBkgLuma && tf->changeThreshNonBkg == tf->threshNonBkgLuma &&
                      tf->changeThreshBkg == tf->threshBkgChroma && tf->changeThreshNonBkg == tf->threshNonBkgChroma;
    if (same)
        RowAvx2<kFilter, true>(tf, curY, curU, curV, curLumaPitch, curChromaPitch, refY, refU, refV, refLumaPitch,
                               refChromaPitch, outY, outU, outV, outLumaPitch, outChromaPitch, count, filter, flags,
                               dcDiff, adjMin, adjMax, adjOffset, adjSlope, scratch);
    else
        RowAvx2<kFilter, false>(tf, curY, curU, curV, curLumaPitch, curChromaPitch, refY, refU, refV, refLumaPitch,
                                refChromaPitch, outY, outU, outV, outLumaPitch, outChromaPitch, count, filter, flags,
                                dcDiff, adjMin, adjMax, adjOffset, adjSlope, scratch);
}

}  // namespace

KEL_TFILTER_AVX2 void KelTFilterProcessYuv420Row_AVX2_(KEL_TFILTER_ROW_ARGS) {
    const bool small = tf->threshBkgLuma < 16 && tf->threshNonBkgLuma < 16 && tf->threshBkgChroma < 16 &&
                       tf->threshNonBkgChroma < 16;
    if (filter && small)
        RowAvx2Of<kTables>(tf, curY, curU, curV, curLumaPitch, curChromaPitch, refY, refU, refV, refLumaPitch,
                           refChromaPitch, outY, outU, outV, outLumaPitch, outChromaPitch, count, filter, flags,
                           dcDiff, adjMin, adjMax, adjOffset, adjSlope, scratch);
    else if (filter)
        RowAvx2Of<kAverages>(tf, curY, curU, curV, curLumaPitch, curChromaPitch, refY, refU, refV, refLumaPitch,
                             refChromaPitch, outY, outU, outV, outLumaPitch, outChromaPitch, count, filter, flags,
                             dcDiff, adjMin, adjMax, adjOffset, adjSlope, scratch);
    else
        RowAvx2Of<kCopy>(tf, curY, curU, curV, curLumaPitch, curChromaPitch, refY, refU, refV, refLumaPitch,
                         refChromaPitch, outY, outU, outV, outLumaPitch, outChromaPitch, count, filter, flags, dcDiff,
                         adjMin, adjMax, adjOffset, adjSlope, scratch);
}

namespace {

// The current sample where |c - r| > t, else the reference one.
KEL_TFILTER_AVX2_INLINE __m256i Strong(__m256i c, __m256i r, __m256i t) {
    return _mm256_blendv_epi8(c, r, NotGreater(AbsDiff(c, r), t));
}
KEL_TFILTER_AVX2_INLINE __m128i Strong(__m128i c, __m128i r, __m128i t) {
    const __m128i d = _mm_sub_epi8(_mm_max_epu8(c, r), _mm_min_epu8(c, r));
    return _mm_blendv_epi8(c, r, _mm_cmpeq_epi8(_mm_subs_epu8(d, t), _mm_setzero_si128()));
}
KEL_TFILTER_AVX2 void StrongChroma(__m128i t, const KelUint8 *cur, KelInt cp, const KelUint8 *ref, KelInt rp,
                                   KelUint8 *out, KelInt op) {
    for (KelUint y = 0; y < 8; ++y)
        _mm_storel_epi64(reinterpret_cast<__m128i *>(Row(out, op, y)),
                         Strong(Load8At(Row(cur, cp, y)), Load8At(Row(ref, rp, y)), t));
}

// The same where t <= 127, from k = 127 - t: |c - r| + k, saturated, has
// its top bit set exactly where |c - r| > t, which is the blend's mask
// itself (no comparison).
KEL_TFILTER_AVX2_INLINE __m256i StrongSmall(__m256i c, __m256i r, __m256i k) {
    return _mm256_blendv_epi8(r, c, _mm256_adds_epu8(AbsDiff(c, r), k));
}
KEL_TFILTER_AVX2_INLINE __m128i StrongSmall(__m128i c, __m128i r, __m128i k) {
    const __m128i d = _mm_sub_epi8(_mm_max_epu8(c, r), _mm_min_epu8(c, r));
    return _mm_blendv_epi8(r, c, _mm_adds_epu8(d, k));
}
// Either form on a register of either width.
template <bool kSmall, typename V>
KEL_TFILTER_AVX2_INLINE V StrongOf(V c, V r, V t) {
    if constexpr (kSmall)
        return StrongSmall(c, r, t);
    else
        return Strong(c, r, t);
}

// A plane's rows of width samples (a multiple of 8): 32 a step, then 16
// and 8 as the width leaves them. Each step reads its samples before it
// writes them (the output may be the reference). With kSmall t is
// StrongSmall's k.
template <bool kSmall>
KEL_TFILTER_AVX2_INLINE void StrongRows(__m256i t, const KelUint8 *cur, ptrdiff_t cp, const KelUint8 *ref,
                                        ptrdiff_t rp, KelUint8 *out, ptrdiff_t op, KelUint width, KelUint rows) {
    const __m128i t16 = _mm256_castsi256_si128(t);
    // One index steps all three rows, against a bound known before the row:
    // the loop's own work is an add, a compare and a branch.
    const size_t whole = width & ~31u;
    for (KelUint y = 0; y < rows; ++y, cur += cp, ref += rp, out += op) {
        size_t x = 0;
        for (; x < whole; x += 32)
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + x),
                                StrongOf<kSmall>(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(cur + x)),
                                                 _mm256_loadu_si256(reinterpret_cast<const __m256i *>(ref + x)), t));
        if (width & 16) {
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out + x),
                             StrongOf<kSmall>(Load16At(cur + x), Load16At(ref + x), t16));
            x += 16;
        }
        if (width & 8)
            _mm_storel_epi64(reinterpret_cast<__m128i *>(out + x),
                             StrongOf<kSmall>(Load8At(cur + x), Load8At(ref + x), t16));
    }
}

template <bool kSmall>
KEL_TFILTER_AVX2 void StrongPlanes(KEL_TFILTER_STRONG_ROW_ARGS) {
    const __m256i t = kSmall ? _mm256_set1_epi8(static_cast<char>(127 - thresh))
                             : _mm256_set1_epi8(static_cast<char>(thresh > 255 ? 255 : thresh));
    if (planeMask & 1)
        StrongRows<kSmall>(t, curY, curLumaPitch, refY, refLumaPitch, outY, outLumaPitch, 16 * count, 16);
    if (planeMask & 2)
        StrongRows<kSmall>(t, curU, curChromaPitch, refU, refChromaPitch, outU, outChromaPitch, 8 * count, 8);
    if (planeMask & 4)
        StrongRows<kSmall>(t, curV, curChromaPitch, refV, refChromaPitch, outV, outChromaPitch, 8 * count, 8);
}

}  // namespace

KEL_TFILTER_AVX2 void KelTFilterProcessYuv420RowStrongFilter_AVX2_(KEL_TFILTER_STRONG_ROW_ARGS) {
    // The encoder's thresholds are signed bytes, so at most 127.
    if (thresh <= 127)
        StrongPlanes<true>(thresh, curY, curU, curV, curLumaPitch, curChromaPitch, refY, refU, refV, refLumaPitch,
                           refChromaPitch, outY, outU, outV, outLumaPitch, outChromaPitch, planeMask, count);
    else
        StrongPlanes<false>(thresh, curY, curU, curV, curLumaPitch, curChromaPitch, refY, refU, refV, refLumaPitch,
                            refChromaPitch, outY, outU, outV, outLumaPitch, outChromaPitch, planeMask, count);
}

KEL_TFILTER_AVX2 void KelTFilterProcessYuv420Blk16x16StrongFilter_AVX2_(KEL_TFILTER_STRONG_ARGS) {
    // A difference never exceeds 255, so larger thresholds act as 255.
    const __m256i t = _mm256_set1_epi8(static_cast<char>(thresh > 255 ? 255 : thresh));
    if (planeMask & 1)
        for (KelUint y = 0; y < 16; y += 2) {
            const __m256i o = Strong(LumaRows(curY, curLumaPitch, y), LumaRows(refY, refLumaPitch, y), t);
            _mm_storeu_si128(reinterpret_cast<__m128i *>(Row(outY, outLumaPitch, y)), _mm256_castsi256_si128(o));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(Row(outY, outLumaPitch, y + 1)),
                             _mm256_extracti128_si256(o, 1));
        }
    if ((planeMask & 6) == 6) {
        for (KelUint y = 0; y < 8; y += 2)
            StoreChromaRows(outU, outV, outChromaPitch, y,
                            Strong(ChromaRows(curU, curV, curChromaPitch, y), ChromaRows(refU, refV, refChromaPitch, y),
                                   t));
        return;
    }
    const __m128i t8 = _mm256_castsi256_si128(t);
    if (planeMask & 2) StrongChroma(t8, curU, curChromaPitch, refU, refChromaPitch, outU, outChromaPitch);
    if (planeMask & 4) StrongChroma(t8, curV, curChromaPitch, refV, refChromaPitch, outV, outChromaPitch);
}
