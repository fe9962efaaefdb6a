// AVX2 form of the luma interpolation: a block 16 samples wide runs as one
// group of sixteen 16-bit lanes down its rows, where the SSE2 form runs two
// groups of eight. The arithmetic is the SSE2 form's lane for lane (the same
// six-tap sums, the centre sample's second six-tap in 32-bit lanes, the
// same rounding, clipping by packing and byte averages), so every sample is
// the portable variant's, and it reads the same samples. Narrower blocks,
// and the columns past a multiple of 16, go to the SSE2 form.
// The target attribute enables AVX2 for these functions alone; the dispatch
// installs them only on processors that report it.
#include <immintrin.h>

#include "Kel/Video/H264/Codec/Common/KelInterpolate.h"

#define KEL_INTERPOLATE_AVX2 __attribute__((target("avx2")))
#define KEL_INTERPOLATE_AVX2_INLINE __attribute__((target("avx2"), always_inline)) inline

namespace {

// Six-tap a - 5b + 20c + 20d - 5e + f in 16-bit lanes.
KEL_INTERPOLATE_AVX2_INLINE __m256i Tap16(__m256i a, __m256i b, __m256i c, __m256i d, __m256i e, __m256i f) {
    const __m256i af = _mm256_add_epi16(a, f), be = _mm256_add_epi16(b, e), cd = _mm256_add_epi16(c, d);
    return _mm256_add_epi16(_mm256_sub_epi16(af, _mm256_add_epi16(_mm256_slli_epi16(be, 2), be)),
                            _mm256_add_epi16(_mm256_slli_epi16(cd, 4), _mm256_slli_epi16(cd, 2)));
}

// The 16 samples from p, as bytes and widened to 16-bit lanes.
KEL_INTERPOLATE_AVX2_INLINE __m128i Bytes(const KelUint8 *p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
}
KEL_INTERPOLATE_AVX2_INLINE __m256i Words(const KelUint8 *p) { return _mm256_cvtepu8_epi16(Bytes(p)); }

// 16-bit lanes to 16 bytes in column order, clipped to 0..255.
KEL_INTERPOLATE_AVX2_INLINE __m128i Pack(__m256i w) {
    return _mm_packus_epi16(_mm256_castsi256_si128(w), _mm256_extracti128_si256(w, 1));
}

// Rounded half sample from a six-tap sum, clipped to 0..255.
KEL_INTERPOLATE_AVX2_INLINE __m128i Half(__m256i sum) {
    return Pack(_mm256_srai_epi16(_mm256_add_epi16(sum, _mm256_set1_epi16(16)), 5));
}

// Horizontal six-tap sum of the 16 samples from p (not rounded; 16 bits
// hold it).
KEL_INTERPOLATE_AVX2_INLINE __m256i HorzSum(const KelUint8 *p) {
    return Tap16(Words(p - 2), Words(p - 1), Words(p), Words(p + 1), Words(p + 2), Words(p + 3));
}

// The centre sample j from the horizontal sums of six rows: the second
// six-tap in 32-bit lanes (pairs of rows multiplied and added), rounded,
// shifted by 10 and clipped to bytes. The unpacks and the 32-to-16-bit pack
// stay within each 128-bit half, so columns 0..7 and 8..15 come back in
// order.
// One half of the second six-tap: rows paired as (0, 1), (2, 3), (4, 5).
KEL_INTERPOLATE_AVX2_INLINE __m256i CentreHalf(__m256i ab, __m256i cd, __m256i ef) {
    const __m256i k01 = _mm256_set_epi16(-5, 1, -5, 1, -5, 1, -5, 1, -5, 1, -5, 1, -5, 1, -5, 1);
    const __m256i k23 = _mm256_set1_epi16(20);
    const __m256i k45 = _mm256_set_epi16(1, -5, 1, -5, 1, -5, 1, -5, 1, -5, 1, -5, 1, -5, 1, -5);
    const __m256i sum = _mm256_add_epi32(_mm256_add_epi32(_mm256_madd_epi16(ab, k01), _mm256_madd_epi16(cd, k23)),
                                         _mm256_madd_epi16(ef, k45));
    return _mm256_srai_epi32(_mm256_add_epi32(sum, _mm256_set1_epi32(512)), 10);
}
KEL_INTERPOLATE_AVX2_INLINE __m128i Centre(const __m256i r[6]) {
    const __m256i lo = CentreHalf(_mm256_unpacklo_epi16(r[0], r[1]), _mm256_unpacklo_epi16(r[2], r[3]),
                                  _mm256_unpacklo_epi16(r[4], r[5]));
    const __m256i hi = CentreHalf(_mm256_unpackhi_epi16(r[0], r[1]), _mm256_unpackhi_epi16(r[2], r[3]),
                                  _mm256_unpackhi_epi16(r[4], r[5]));
    return Pack(_mm256_packs_epi32(lo, hi));
}

KEL_INTERPOLATE_AVX2_INLINE void Store(KelUint8 *p, __m128i bytes) {
    _mm_storeu_si128(reinterpret_cast<__m128i *>(p), bytes);
}

// Six rows in flight: rows y - 2 .. y + 3 of the group.
struct Window {
    __m256i r[6];
};
KEL_INTERPOLATE_AVX2_INLINE void Slide(Window *w) {
    for (int k = 0; k < 5; ++k) w->r[k] = w->r[k + 1];
}

// Sixteen columns over every row, as the SSE2 form's column groups.
KEL_INTERPOLATE_AVX2 void LumaGroup16(const KelUint8 *src, KelInt32 pitch, KelUint8 *dst, KelInt32 dstPitch, int dx,
                                      int dy, int height) {
    const auto row = [src, pitch](int y) { return src + static_cast<intptr_t>(y) * pitch; };
    const auto out = [dst, dstPitch](int y) { return dst + static_cast<intptr_t>(y) * dstPitch; };
    if (dy == 0) {
        for (int y = 0; y < height; ++y) {
            const KelUint8 *s = row(y);
            __m128i v = dx == 0 ? Bytes(s) : Half(HorzSum(s));
            if (dx & 1) v = _mm_avg_epu8(v, Bytes(s + (dx >> 1)));
            Store(out(y), v);
        }
        return;
    }
    const bool needH = dx != 2;
    const int hColumn = dx >> 1;
    Window g;
    if (needH)
        for (int k = 0; k < 5; ++k) g.r[k] = Words(row(k - 2) + hColumn);
    if (dx == 0) {
        for (int y = 0; y < height; ++y) {
            g.r[5] = Words(row(y + 3));
            __m128i v = Half(Tap16(g.r[0], g.r[1], g.r[2], g.r[3], g.r[4], g.r[5]));
            if (dy & 1) v = _mm_avg_epu8(v, Pack(g.r[2 + (dy >> 1)]));
            Store(out(y), v);
            Slide(&g);
        }
        return;
    }
    if (dx == 2 || dy == 2) {
        Window h;
        for (int k = 0; k < 5; ++k) h.r[k] = HorzSum(row(k - 2));
        for (int y = 0; y < height; ++y) {
            h.r[5] = HorzSum(row(y + 3));
            __m128i v = Centre(h.r);
            if (dy != 2) {
                // j and b of row y (dy 1) or y + 1 (dy 3).
                v = _mm_avg_epu8(v, Half(h.r[2 + (dy >> 1)]));
            } else if (needH) {
                // j and h of column x (dx 1) or x + 1 (dx 3).
                g.r[5] = Words(row(y + 3) + hColumn);
                v = _mm_avg_epu8(v, Half(Tap16(g.r[0], g.r[1], g.r[2], g.r[3], g.r[4], g.r[5])));
                Slide(&g);
            }
            Store(out(y), v);
            Slide(&h);
        }
        return;
    }
    // The diagonal quarter samples: b of row y + (dy >> 1) and h of column
    // x + (dx >> 1).
    for (int y = 0; y < height; ++y) {
        g.r[5] = Words(row(y + 3) + hColumn);
        const __m128i v = _mm_avg_epu8(Half(HorzSum(row(y + (dy >> 1)))),
                                       Half(Tap16(g.r[0], g.r[1], g.r[2], g.r[3], g.r[4], g.r[5])));
        Store(out(y), v);
        Slide(&g);
    }
}

}  // namespace

KEL_INTERPOLATE_AVX2 void KelInterpolateLuma_AVX2_(const KelUint8 *src, KelInt32 srcPitch, KelUint8 *dst,
                                                   KelInt32 dstPitch, KelInt32 dx, KelInt32 dy, KelInt32 width,
                                                   KelInt32 height) {
    KelInt32 x = 0;
    for (; x + 16 <= width; x += 16) LumaGroup16(src + x, srcPitch, dst + x, dstPitch, dx, dy, height);
    if (x < width) KelInterpolateLuma_SSE2_(src + x, srcPitch, dst + x, dstPitch, dx, dy, width - x, height);
}
