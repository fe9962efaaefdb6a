// AVX2 forms of the temporal filter's block kernel and background blend:
// luma two rows per 256-bit register; chroma with two U rows in the low half
// and the same two V rows in the high half, each half with its plane's
// thresholds. Every sum and rounding is exact in its lanes, so every result
// is the portable kernels'. The target attribute enables AVX2 for these
// functions alone; the dispatch chooses them on processors that have it.
#include <immintrin.h>

#include "Kel/Video/Common/KelTFilter.h"
#include "Kel/Video/Common/KelVideoKernelsInternal.h"

#define KEL_TFILTER_AVX2 __attribute__((target("avx2")))

namespace {

using kelvideokernels::Row;

KEL_TFILTER_AVX2 inline __m256i Halves(__m128i lo, __m128i hi) {
    return _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
}
KEL_TFILTER_AVX2 inline __m128i Load16At(const KelUint8 *p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
}
KEL_TFILTER_AVX2 inline __m128i Load8At(const KelUint8 *p) {
    return _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p));
}
// Luma rows y and y + 1.
KEL_TFILTER_AVX2 inline __m256i LumaRows(const KelUint8 *p, KelInt pitch, KelUint y) {
    return Halves(Load16At(Row(p, pitch, y)), Load16At(Row(p, pitch, y + 1)));
}
// U rows y and y + 1 in the low half, V rows y and y + 1 in the high half.
KEL_TFILTER_AVX2 inline __m256i ChromaRows(const KelUint8 *u, const KelUint8 *v, KelInt pitch, KelUint y) {
    const __m128i lo = _mm_unpacklo_epi64(Load8At(Row(u, pitch, y)), Load8At(Row(u, pitch, y + 1)));
    const __m128i hi = _mm_unpacklo_epi64(Load8At(Row(v, pitch, y)), Load8At(Row(v, pitch, y + 1)));
    return Halves(lo, hi);
}
KEL_TFILTER_AVX2 inline void StoreChromaRows(KelUint8 *u, KelUint8 *v, KelInt pitch, KelUint y, __m256i o) {
    const __m128i lo = _mm256_castsi256_si128(o), hi = _mm256_extracti128_si256(o, 1);
    _mm_storel_epi64(reinterpret_cast<__m128i *>(Row(u, pitch, y)), lo);
    _mm_storel_epi64(reinterpret_cast<__m128i *>(Row(u, pitch, y + 1)), _mm_unpackhi_epi64(lo, lo));
    _mm_storel_epi64(reinterpret_cast<__m128i *>(Row(v, pitch, y)), hi);
    _mm_storel_epi64(reinterpret_cast<__m128i *>(Row(v, pitch, y + 1)), _mm_unpackhi_epi64(hi, hi));
}
KEL_TFILTER_AVX2 inline __m256i AbsDiff(__m256i a, __m256i b) {
    return _mm256_sub_epi8(_mm256_max_epu8(a, b), _mm256_min_epu8(a, b));
}
// 0xFF where d <= t (unsigned bytes).
KEL_TFILTER_AVX2 inline __m256i NotGreater(__m256i d, __m256i t) {
    return _mm256_cmpeq_epi8(_mm256_subs_epu8(d, t), _mm256_setzero_si256());
}
// (7 c + 9 r + 8) >> 4 per byte where |c - r| <= the filter threshold, else
// c. The weighted pair sums (at most 16 * 255) come from one multiply-add of
// the interleaved samples; (x * 2048 + 16384) >> 15 of the rounding multiply
// is (x + 8) >> 4 exactly.
KEL_TFILTER_AVX2 inline __m256i Blend(__m256i c, __m256i r, __m256i d, __m256i ft) {
    const __m256i weights = _mm256_set1_epi16(0x0907), round = _mm256_set1_epi16(2048);
    const __m256i lo = _mm256_mulhrs_epi16(_mm256_maddubs_epi16(_mm256_unpacklo_epi8(c, r), weights), round);
    const __m256i hi = _mm256_mulhrs_epi16(_mm256_maddubs_epi16(_mm256_unpackhi_epi8(c, r), weights), round);
    // Unpacking and packing stay within each 128-bit half: byte order kept.
    return _mm256_blendv_epi8(c, _mm256_packus_epi16(lo, hi), NotGreater(d, ft));
}
KEL_TFILTER_AVX2 inline KelUint Sum4(__m256i v) {
    const __m128i s = _mm_add_epi64(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    return static_cast<KelUint>(_mm_cvtsi128_si32(s) + _mm_cvtsi128_si32(_mm_srli_si128(s, 8)));
}
KEL_TFILTER_AVX2 inline KelUint Sum2(__m128i v) {
    return static_cast<KelUint>(_mm_cvtsi128_si32(v) + _mm_cvtsi128_si32(_mm_srli_si128(v, 8)));
}

// u in every byte of the low half, v in the high half.
KEL_TFILTER_AVX2 inline __m256i SplatHalves(KelUint8 u, KelUint8 v) {
    return Halves(_mm_set1_epi8(static_cast<char>(u)), _mm_set1_epi8(static_cast<char>(v)));
}

struct LumaStats {
    KelUint changed, sad, texture;
};

KEL_TFILTER_AVX2 LumaStats Luma(const __m256i *cRows, const __m256i *rRows, KelUint8 *out, KelInt op,
                                KelUint8 filterThresh, KelUint8 changeThresh, bool filter) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i ft = _mm256_set1_epi8(static_cast<char>(filterThresh));
    const __m256i ct = _mm256_set1_epi8(static_cast<char>(changeThresh));
    const __m256i lowBytes = _mm256_set1_epi16(0x00FF);
    __m256i unchanged = zero, sad = zero, texture = zero;
    for (KelUint y = 0; y < 16; y += 2) {
        const __m256i c = cRows[y / 2], r = rRows[y / 2];
        const __m256i d = AbsDiff(c, r);
        sad = _mm256_add_epi64(sad, _mm256_sad_epu8(c, r));
        unchanged = _mm256_sub_epi8(unchanged, NotGreater(d, ct));  // at most 8 a byte
        const __m256i o = filter ? Blend(c, r, d, ft) : c;
        _mm_storeu_si128(reinterpret_cast<__m128i *>(Row(out, op, y)), _mm256_castsi256_si128(o));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(Row(out, op, y + 1)), _mm256_extracti128_si256(o, 1));
        // Horizontal pairs (0,1), (2,3), ...: each 16-bit lane's low byte
        // against its high byte.
        texture = _mm256_add_epi64(texture, _mm256_sad_epu8(_mm256_and_si256(o, lowBytes), _mm256_srli_epi16(o, 8)));
    }
    return LumaStats{256 - Sum4(_mm256_sad_epu8(unchanged, zero)), Sum4(sad), Sum4(texture)};
}

KEL_TFILTER_AVX2 KelUint8 ProcessAvx2(bool filter, KEL_TFILTER_KERNEL_ARGS) {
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
    // Block sums: luma, then U and V (one 64-bit lane pair each). Each block
    // is read once into registers, which the filter then uses.
    __m256i sumC = _mm256_setzero_si256(), sumR = sumC;
    __m256i cRows[8], rRows[8];
    for (KelUint i = 0; i < 8; ++i) {
        cRows[i] = LumaRows(curY, curLumaPitch, 2 * i);
        rRows[i] = LumaRows(refY, refLumaPitch, 2 * i);
        sumC = _mm256_add_epi64(sumC, _mm256_sad_epu8(cRows[i], _mm256_setzero_si256()));
        sumR = _mm256_add_epi64(sumR, _mm256_sad_epu8(rRows[i], _mm256_setzero_si256()));
    }
    const KelUint sc = Sum4(sumC), sr = Sum4(sumR);
    const KelUint dc = sc > sr ? sc - sr : sr - sc;
    *dcDiff = dc;
    const bool lumaBkg = dc <= tf->blkThreshLuma;
    const LumaStats ys = Luma(cRows, rRows, outY, outLumaPitch,
                              lumaBkg ? tf->threshBkgLuma : tf->threshNonBkgLuma,
                              lumaBkg ? tf->changeThreshBkg : tf->changeThreshNonBkg, filter);

    __m256i uvCur[4], uvRef[4];
    __m256i cs = _mm256_setzero_si256(), rs = cs;
    for (KelUint i = 0; i < 4; ++i) {
        uvCur[i] = ChromaRows(curU, curV, curChromaPitch, 2 * i);
        uvRef[i] = ChromaRows(refU, refV, refChromaPitch, 2 * i);
        cs = _mm256_add_epi64(cs, _mm256_sad_epu8(uvCur[i], _mm256_setzero_si256()));
        rs = _mm256_add_epi64(rs, _mm256_sad_epu8(uvRef[i], _mm256_setzero_si256()));
    }
    bool bkg[2];
    for (int p = 0; p < 2; ++p) {
        const __m128i ch = p ? _mm256_extracti128_si256(cs, 1) : _mm256_castsi256_si128(cs);
        const __m128i rh = p ? _mm256_extracti128_si256(rs, 1) : _mm256_castsi256_si128(rs);
        const KelUint a = Sum2(ch), b = Sum2(rh);
        bkg[p] = (a > b ? a - b : b - a) <= tf->blkThreshChroma;
    }
    const __m256i ft = SplatHalves(bkg[0] ? tf->threshBkgChroma : tf->threshNonBkgChroma,
                              bkg[1] ? tf->threshBkgChroma : tf->threshNonBkgChroma);
    const __m256i ct = SplatHalves(bkg[0] ? tf->changeThreshBkg : tf->changeThreshNonBkg,
                              bkg[1] ? tf->changeThreshBkg : tf->changeThreshNonBkg);
    __m256i unchanged = _mm256_setzero_si256();
    for (KelUint i = 0; i < 4; ++i) {
        const __m256i c = uvCur[i], r = uvRef[i];
        const __m256i d = AbsDiff(c, r);
        unchanged = _mm256_sub_epi8(unchanged, NotGreater(d, ct));  // at most 4 a byte
        StoreChromaRows(outU, outV, outChromaPitch, 2 * i, filter ? Blend(c, r, d, ft) : c);
    }
    unchanged = _mm256_sad_epu8(unchanged, _mm256_setzero_si256());
    const KelUint changedCb = 64 - Sum2(_mm256_castsi256_si128(unchanged));
    const KelUint changedCr = 64 - Sum2(_mm256_extracti128_si256(unchanged, 1));
    KelUint8 result = 0;
    if (ys.changed <= tf->bkgMaxChangedLuma && ys.sad <= tf->bkgMaxSadLuma) result |= KEL_TFILTER_LUMA_BACKGROUND;
    if (changedCb <= tf->bkgMaxChangedCb) result |= KEL_TFILTER_CB_UNCHANGED;
    if (changedCr <= tf->bkgMaxChangedCr) result |= KEL_TFILTER_CR_UNCHANGED;
    if (static_cast<KelInt64>(ys.texture) < tf->flatThresh) result |= KEL_TFILTER_LUMA_FLAT;
    return result;
}

}  // namespace

KEL_TFILTER_AVX2 KelUint8 KelTFilterProcessYuv420Blk16x16_AVX2_(KEL_TFILTER_KERNEL_ARGS) {
    return ProcessAvx2(true, tf, curY, curU, curV, curLumaPitch, curChromaPitch, refY, refU, refV, refLumaPitch,
                       refChromaPitch, outY, outU, outV, outLumaPitch, outChromaPitch, dcDiff, adjMin, adjMax,
                       adjOffset, adjSlope, scratch);
}

KEL_TFILTER_AVX2 KelUint8 KelTFilterProcessYuv420Blk16x16BkgDetectionOnly_AVX2_(KEL_TFILTER_KERNEL_ARGS) {
    return ProcessAvx2(false, tf, curY, curU, curV, curLumaPitch, curChromaPitch, refY, refU, refV, refLumaPitch,
                       refChromaPitch, outY, outU, outV, outLumaPitch, outChromaPitch, dcDiff, adjMin, adjMax,
                       adjOffset, adjSlope, scratch);
}

namespace {

// The current sample where |c - r| > t, else the reference one.
KEL_TFILTER_AVX2 inline __m256i Strong(__m256i c, __m256i r, __m256i t) {
    return _mm256_blendv_epi8(c, r, NotGreater(AbsDiff(c, r), t));
}
KEL_TFILTER_AVX2 inline __m128i Strong(__m128i c, __m128i r, __m128i t) {
    const __m128i d = _mm_sub_epi8(_mm_max_epu8(c, r), _mm_min_epu8(c, r));
    return _mm_blendv_epi8(c, r, _mm_cmpeq_epi8(_mm_subs_epu8(d, t), _mm_setzero_si128()));
}
KEL_TFILTER_AVX2 void StrongChroma(__m128i t, const KelUint8 *cur, KelInt cp, const KelUint8 *ref, KelInt rp,
                                   KelUint8 *out, KelInt op) {
    for (KelUint y = 0; y < 8; ++y)
        _mm_storel_epi64(reinterpret_cast<__m128i *>(Row(out, op, y)),
                         Strong(Load8At(Row(cur, cp, y)), Load8At(Row(ref, rp, y)), t));
}

}  // namespace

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
