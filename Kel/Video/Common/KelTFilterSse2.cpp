// SSE2 temporal-filter kernels: a luma row (16 samples) or a chroma row (8)
// per step without branches. Differences are exact (max - min of unsigned
// bytes) and compared with unsigned saturating subtraction, so every 8-bit
// threshold gives the portable result.
#include <emmintrin.h>

#include <cstddef>

#include "Kel/Video/Common/KelTFilter.h"
#include "Kel/Video/Common/KelVideoKernelsInternal.h"

namespace {

using kelvideokernels::Row;
using kelvideokernels::Load16;
using kelvideokernels::Load8;
using kelvideokernels::Store16;
using kelvideokernels::Store8;


// N picks the load width at compile time: 16 for luma, and everything else takes the 8-byte path.
// With N of 8 the sums below still add both register halves, so they count on the upper eight
// bytes being zero.
template <KelUint N>
inline __m128i LoadRow(const KelUint8 *p) {
    if constexpr (N == 16) {
        return Load16(p);
    } else {
        return Load8(p);
    }
}
template <KelUint N>
inline void StoreRow(KelUint8 *p, __m128i v) {
    if constexpr (N == 16) {
        Store16(p, v);
    } else {
        Store8(p, v);
    }
}
// _mm_sad_epu8 leaves one sum in each 64-bit half, so both halves must be added. A 16x16 block of
// 255s gives 32640 per half and 65280 in all, well inside the 32 bits read from each.
inline KelUint SumSad(__m128i v) {
    return static_cast<KelUint>(_mm_cvtsi128_si32(v) + _mm_cvtsi128_si32(_mm_srli_si128(v, 8)));
}
inline __m128i AbsDiff(__m128i a, __m128i b) { return _mm_sub_epi8(_mm_max_epu8(a, b), _mm_min_epu8(a, b)); }
// 0xFF where d > t (unsigned bytes).
inline __m128i Greater(__m128i d, __m128i t) {
    // SSE2 compares bytes for order only as signed values, which would rank 200 below 100. The
    // saturating subtraction gives 0 exactly where d <= t, and the xor inverts that test. With t =
    // 10, d = 10 gives 0x00 and d = 11 gives 0xFF.
    return _mm_xor_si128(_mm_cmpeq_epi8(_mm_subs_epu8(d, t), _mm_setzero_si128()), _mm_set1_epi8(-1));
}

// The absolute difference against zero is the sample itself, so this adds up all N x N samples.
template <KelUint N>
KelUint BlockSum(const KelUint8 *p, KelInt pitch) {
    __m128i acc = _mm_setzero_si128();
    for (KelUint y = 0; y < N; ++y) {
        acc = _mm_add_epi64(acc, _mm_sad_epu8(LoadRow<N>(Row(p, pitch, y)), _mm_setzero_si128()));
    }
    return SumSad(acc);
}

// changed counts samples that differ from the reference by more than the change threshold, and sad
// totals the absolute differences. texture is taken from the written output instead: the sum of
// differences inside each horizontal pair.
struct Stats {
    KelUint changed, sad, texture;
};

// Filters or copies one N x N plane and gathers its statistics in the same pass. Both input rows
// are loaded before the output row is stored, so out may coincide with cur or ref at the same
// pitch.
template <KelUint N>
Stats PlaneSse2(const KelUint8 *cur, KelInt cp, const KelUint8 *ref, KelInt rp, KelUint8 *out, KelInt op,
                KelUint8 filterThresh, KelUint8 changeThresh, bool filter) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i ft = _mm_set1_epi8(static_cast<char>(filterThresh));
    const __m128i ct = _mm_set1_epi8(static_cast<char>(changeThresh));
    const __m128i one = _mm_set1_epi8(1), seven = _mm_set1_epi16(7), nine = _mm_set1_epi16(9);
    const __m128i eight = _mm_set1_epi16(8), lowBytes = _mm_set1_epi16(0x00FF);
    __m128i changed = zero, sad = zero, texture = zero;
    for (KelUint y = 0; y < N; ++y) {
        const __m128i c = LoadRow<N>(Row(cur, cp, y));
        const __m128i r = LoadRow<N>(Row(ref, rp, y));
        const __m128i d = AbsDiff(c, r);
        sad = _mm_add_epi64(sad, _mm_sad_epu8(c, r));
        // Masking 0xFF down to 1 makes the byte sum a count: three samples over the threshold add
        // 3.
        changed = _mm_add_epi64(changed, _mm_sad_epu8(_mm_and_si128(Greater(d, ct), one), zero));
        __m128i o = c;
        if (filter) {
            // Rounded blend (7 * c + 9 * r + 8) >> 4, leaning towards the reference. c = 100 and r
            // = 110 give 1698 >> 4 = 106. The largest sum is 4088, so 16-bit lanes cannot
            // overflow, and zero inputs stay zero, which keeps the unused half of a chroma row
            // clear.
            const __m128i lo = _mm_srli_epi16(
                _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(c, zero), seven),
                                            _mm_mullo_epi16(_mm_unpacklo_epi8(r, zero), nine)),
                              eight),
                4);
            const __m128i hi = _mm_srli_epi16(
                _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(c, zero), seven),
                                            _mm_mullo_epi16(_mm_unpackhi_epi8(r, zero), nine)),
                              eight),
                4);
            const __m128i blended = _mm_packus_epi16(lo, hi);
            // A difference equal to the threshold still takes the blend.
            const __m128i keep = Greater(d, ft);  // current sample where d > threshold
            o = _mm_or_si128(_mm_and_si128(keep, c), _mm_andnot_si128(keep, blended));
        }
        StoreRow<N>(Row(out, op, y), o);
        // Horizontal pairs (0,1), (2,3), ...: even bytes against odd bytes.
        const __m128i even = _mm_packus_epi16(_mm_and_si128(o, lowBytes), zero);
        // The shift moves each odd byte into the low half of its lane, next to its even partner.
        // Samples 10, 14, 20, 15 add 4 + 5 = 9.
        const __m128i odd = _mm_packus_epi16(_mm_srli_epi16(o, 8), zero);
        texture = _mm_add_epi64(texture, _mm_sad_epu8(even, odd));  // lanes beyond N/2 are zero in both
    }
    return Stats{SumSad(changed), SumSad(sad), SumSad(texture)};
}

// Shared body of the filtering and detection-only kernels. It optionally remaps luma, picks
// thresholds per plane from the difference of block sums, runs the planes and turns their
// statistics into result flags. scratch must hold 256 bytes when adjSlope is not 0, and is not
// touched here otherwise.
KelUint8 ProcessSse2(bool filter, KEL_TFILTER_KERNEL_ARGS) {
    if (adjSlope != 0) {
        const __m128i zero = _mm_setzero_si128();
        const __m128i g = _mm_set1_epi16(adjSlope), o = _mm_set1_epi16(adjOffset);
        const __m128i lo = _mm_set1_epi16(adjMin), hi = _mm_set1_epi16(adjMax);
        for (KelUint y = 0; y < 16; ++y) {
            const __m128i s = LoadRow<16>(Row(curY, curLumaPitch, y));
            // s * slope <= 65025: exact in unsigned 16-bit lanes.
            __m128i a = _mm_srli_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(s, zero), g), 7);
            __m128i b = _mm_srli_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(s, zero), g), 7);
            // The shift leaves at most 508, so signed addition and comparison are exact enough for
            // 8-bit limits. A slope of 128 is a gain of 1: s = 200 with slope 160 gives 250 before
            // the offset. The lower limit is applied last and wins if the two cross.
            a = _mm_max_epi16(_mm_min_epi16(_mm_add_epi16(a, o), hi), lo);
            b = _mm_max_epi16(_mm_min_epi16(_mm_add_epi16(b, o), hi), lo);
            StoreRow<16>(scratch + 16 * y, _mm_packus_epi16(a, b));
        }
        // From here the remapped block stands in for the current luma, so dcDiff, the statistics
        // and the output all use it. Chroma is not remapped.
        curY = scratch;
        curLumaPitch = 16;
    }
    const KelUint sc = BlockSum<16>(curY, curLumaPitch), sr = BlockSum<16>(refY, refLumaPitch);
    // The sums are unsigned, so the larger must come first. This measures a shift in overall
    // brightness: 256 samples each 2 brighter give 512, while opposite changes cancel out.
    const KelUint dc = sc > sr ? sc - sr : sr - sc;
    *dcDiff = dc;
    const bool lumaBkg = dc <= tf->blkThreshLuma;
    const Stats ys = PlaneSse2<16>(curY, curLumaPitch, refY, refLumaPitch, outY, outLumaPitch,
                                   lumaBkg ? tf->threshBkgLuma : tf->threshNonBkgLuma,
                                   lumaBkg ? tf->changeThreshBkg : tf->changeThreshNonBkg, filter);
    KelUint changedChroma[2];
    const KelUint8 *cc[2] = {curU, curV}, *rc[2] = {refU, refV};
    KelUint8 *oc[2] = {outU, outV};
    // Each chroma plane picks its thresholds from its own block sums, so U and V can differ from
    // each other and from luma. Their sad and texture are not used.
    for (int p = 0; p < 2; ++p) {
        const KelUint a = BlockSum<8>(cc[p], curChromaPitch), b = BlockSum<8>(rc[p], refChromaPitch);
        const bool bkg = (a > b ? a - b : b - a) <= tf->blkThreshChroma;
        changedChroma[p] = PlaneSse2<8>(cc[p], curChromaPitch, rc[p], refChromaPitch, oc[p], outChromaPitch,
                                        bkg ? tf->threshBkgChroma : tf->threshNonBkgChroma,
                                        bkg ? tf->changeThreshBkg : tf->changeThreshNonBkg, filter)
                               .changed;
    }
    // The background and unchanged limits are inclusive, but the flat test is strict, so a
    // flatThresh of 0 never sets its flag. With filtering on, flatness is judged on the filtered
    // luma.
    KelUint8 result = 0;
    if (ys.changed <= tf->bkgMaxChangedLuma && ys.sad <= tf->bkgMaxSadLuma) result |= KEL_TFILTER_LUMA_BACKGROUND;
    if (changedChroma[0] <= tf->bkgMaxChangedCb) result |= KEL_TFILTER_CB_UNCHANGED;
    if (changedChroma[1] <= tf->bkgMaxChangedCr) result |= KEL_TFILTER_CR_UNCHANGED;
    if (static_cast<KelInt64>(ys.texture) < tf->flatThresh) result |= KEL_TFILTER_LUMA_FLAT;
    return result;
}

// Unlike PlaneSse2 there is no blend: a sample within t of the reference is replaced by the
// reference, and others stay current. At t = 0 the output equals the current plane.
template <KelUint N>
void StrongSse2(__m128i t, const KelUint8 *cur, KelInt cp, const KelUint8 *ref, KelInt rp, KelUint8 *out,
                KelInt op) {
    for (KelUint y = 0; y < N; ++y) {
        const __m128i c = LoadRow<N>(Row(cur, cp, y));
        const __m128i r = LoadRow<N>(Row(ref, rp, y));
        const __m128i keep = Greater(AbsDiff(c, r), t);
        StoreRow<N>(Row(out, op, y), _mm_or_si128(_mm_and_si128(keep, c), _mm_andnot_si128(keep, r)));
    }
}

}  // namespace

KelUint8 KelTFilterProcessYuv420Blk16x16_SSE2_(KEL_TFILTER_KERNEL_ARGS) {
    return ProcessSse2(true, tf, curY, curU, curV, curLumaPitch, curChromaPitch, refY, refU, refV, refLumaPitch,
                       refChromaPitch, outY, outU, outV, outLumaPitch, outChromaPitch, dcDiff, adjMin, adjMax,
                       adjOffset, adjSlope, scratch);
}

// The output planes are still written, with the current samples (luma after any remapping). The
// flags come from the same tests, but texture is measured on unfiltered luma.
KelUint8 KelTFilterProcessYuv420Blk16x16BkgDetectionOnly_SSE2_(KEL_TFILTER_KERNEL_ARGS) {
    return ProcessSse2(false, tf, curY, curU, curV, curLumaPitch, curChromaPitch, refY, refU, refV, refLumaPitch,
                       refChromaPitch, outY, outU, outV, outLumaPitch, outChromaPitch, dcDiff, adjMin, adjMax,
                       adjOffset, adjSlope, scratch);
}

// Handles count blocks side by side, stepping 16 luma and 8 chroma columns, with one flags and one
// dcDiff entry per block. All blocks can share scratch because each is finished before the next
// overwrites it.
void KelTFilterProcessYuv420Row_SSE2_(KEL_TFILTER_ROW_ARGS) {
    for (KelUint i = 0; i < count; ++i) {
        flags[i] = ProcessSse2(filter != 0, tf, curY + 16 * i, curU + 8 * i, curV + 8 * i, curLumaPitch,
                               curChromaPitch, refY + 16 * i, refU + 8 * i, refV + 8 * i, refLumaPitch, refChromaPitch,
                               outY + 16 * i, outU + 8 * i, outV + 8 * i, outLumaPitch, outChromaPitch, &dcDiff[i],
                               adjMin, adjMax, adjOffset, adjSlope, scratch);
    }
}

void KelTFilterProcessYuv420Blk16x16StrongFilter_SSE2_(KEL_TFILTER_STRONG_ARGS) {
    // A difference never exceeds 255, so larger thresholds act as 255.
    const __m128i t = _mm_set1_epi8(static_cast<char>(thresh > 255 ? 255 : thresh));
    // Bit 1 selects Y, 2 selects U and 4 selects V; a mask of 5 filters Y and V. The output of an
    // unselected plane is not written, so the caller must fill it if it is needed.
    if (planeMask & 1) StrongSse2<16>(t, curY, curLumaPitch, refY, refLumaPitch, outY, outLumaPitch);
    if (planeMask & 2) StrongSse2<8>(t, curU, curChromaPitch, refU, refChromaPitch, outU, outChromaPitch);
    if (planeMask & 4) StrongSse2<8>(t, curV, curChromaPitch, refV, refChromaPitch, outV, outChromaPitch);
}

// One thresh and one planeMask apply to the whole run of blocks.
void KelTFilterProcessYuv420RowStrongFilter_SSE2_(KEL_TFILTER_STRONG_ROW_ARGS) {
    for (KelUint i = 0; i < count; ++i) {
        KelTFilterProcessYuv420Blk16x16StrongFilter_SSE2_(thresh, curY + 16 * i, curU + 8 * i, curV + 8 * i,
                                                          curLumaPitch, curChromaPitch, refY + 16 * i, refU + 8 * i,
                                                          refV + 8 * i, refLumaPitch, refChromaPitch, outY + 16 * i,
                                                          outU + 8 * i, outV + 8 * i, outLumaPitch, outChromaPitch,
                                                          planeMask);
    }
}
