// SSE2 resampling: the 8-bit vertical kernels filter eight columns a step
// in 16-bit lanes (sums stay within -1,530..9,690), the remaining columns
// and the other forms run the portable code, so every form gives the
// portable bytes.
#include <emmintrin.h>

#include "Kel/Video/Common/KelResample.h"

namespace {

struct RowWeights {
    const KelUint8 *rows[4];
    KelInt16 weights[4];
    int taps;
};

RowWeights Weights(KelUint32 i, KelUint32 sh, KelUint32 dh, const KelUint8 *src, KelInt32 sp, int taps) {
    const KelUint64 step = ((static_cast<KelUint64>(sh) << 19) + dh / 2) / dh;
    const KelUint64 start = ((static_cast<KelUint64>(sh) << 18) + dh / 2) / dh;
    const KelInt64 x = static_cast<KelInt64>((start + i * step + (1u << 14)) >> 15) - 8;
    const KelInt64 tap = x >> 4;
    const KelUint32 phase = static_cast<KelUint32>(x & 15);
    RowWeights w{};
    w.taps = taps;
    auto clampRow = [&](KelInt64 k) {
        k = k < 0 ? 0 : (k >= sh ? sh - 1 : k);
        return src + static_cast<ptrdiff_t>(k) * sp;
    };
    for (int k = 0; k < taps; ++k) {
        w.rows[k] = clampRow(taps == 2 ? tap + k : tap - 1 + k);
        w.weights[k] = static_cast<KelInt16>(taps == 2 ? kelTblLinearFilter16[phase][k] : kelTblCubicFilter16[phase][k]);
    }
    return w;
}

void Vertical(const KelUint8 *src, KelInt32 sp, KelUint32 w, KelUint32 sh, KelUint8 *dst, KelInt32 dp, KelUint32 dh,
              int taps) {
    const KelUint32 blocks = w / 8;
    const __m128i zero = _mm_setzero_si128(), round = _mm_set1_epi16(16);
    for (KelUint32 i = 0; i < dh; ++i) {
        const RowWeights rw = Weights(i, sh, dh, src, sp, taps);
        KelUint8 *out = dst + static_cast<ptrdiff_t>(i) * dp;
        for (KelUint32 b = 0; b < blocks; ++b) {
            __m128i sum = round;
            for (int k = 0; k < taps; ++k) {
                const __m128i s = _mm_unpacklo_epi8(
                    _mm_loadl_epi64(reinterpret_cast<const __m128i *>(rw.rows[k] + 8 * b)), zero);
                sum = _mm_add_epi16(sum, _mm_mullo_epi16(s, _mm_set1_epi16(rw.weights[k])));
            }
            sum = _mm_srai_epi16(sum, 5);
            _mm_storel_epi64(reinterpret_cast<__m128i *>(out + 8 * b), _mm_packus_epi16(sum, sum));
        }
    }
    if (blocks * 8 < w) {
        (taps == 2 ? KelResampleLinearVertical_C_ : KelResampleCubicVertical_C_)(
            src + 8 * blocks, sp, w - 8 * blocks, sh, dst + 8 * blocks, dp, dh);
    }
}

}  // namespace

void KelResampleLinearVertical_SSE2_(const KelUint8 *src, KelInt32 sp, KelUint32 w, KelUint32 sh, KelUint8 *dst,
                                     KelInt32 dp, KelUint32 dh) {
    Vertical(src, sp, w, sh, dst, dp, dh, 2);
}
void KelResampleCubicVertical_SSE2_(const KelUint8 *src, KelInt32 sp, KelUint32 w, KelUint32 sh, KelUint8 *dst,
                                    KelInt32 dp, KelUint32 dh) {
    Vertical(src, sp, w, sh, dst, dp, dh, 4);
}
void KelResampleLinearHorizontal_SSE2_(const KelUint8 *src, KelInt32 sp, KelUint32 sw, KelUint32 rows, KelUint8 *dst,
                                       KelInt32 dp, KelUint32 dw) {
    KelResampleLinearHorizontal_C_(src, sp, sw, rows, dst, dp, dw);
}
void KelResampleCubicHorizontal_SSE2_(const KelUint8 *src, KelInt32 sp, KelUint32 sw, KelUint32 rows, KelUint8 *dst,
                                      KelInt32 dp, KelUint32 dw) {
    KelResampleCubicHorizontal_C_(src, sp, sw, rows, dst, dp, dw);
}
void KelResampleCubicHorizontalIntermediateResult_SSE2_(const KelUint8 *src, KelInt32 sp, KelUint32 sw,
                                                        KelUint32 rows, KelInt16 *dst, KelInt32 dp, KelUint32 dw) {
    KelResampleCubicHorizontalIntermediateResult_C_(src, sp, sw, rows, dst, dp, dw);
}
void KelResampleCubicHorizontalIntSrc_SSE2_(const KelInt16 *src, KelInt32 sp, KelUint32 sw, KelUint32 rows,
                                            KelUint8 *dst, KelInt32 dp, KelUint32 dw) {
    KelResampleCubicHorizontalIntSrc_C_(src, sp, sw, rows, dst, dp, dw);
}
void KelResampleCubicVerticalIntermediateResult_SSE2_(const KelUint8 *src, KelInt32 sp, KelUint32 w, KelUint32 sh,
                                                      KelInt16 *dst, KelInt32 dp, KelUint32 dh) {
    KelResampleCubicVerticalIntermediateResult_C_(src, sp, w, sh, dst, dp, dh);
}
void KelResampleCubicVerticalIntSrc_SSE2_(const KelInt16 *src, KelInt32 sp, KelUint32 w, KelUint32 sh, KelUint8 *dst,
                                          KelInt32 dp, KelUint32 dh) {
    KelResampleCubicVerticalIntSrc_C_(src, sp, w, sh, dst, dp, dh);
}
