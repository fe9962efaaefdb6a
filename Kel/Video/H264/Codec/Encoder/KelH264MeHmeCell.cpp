#include "Kel/Video/H264/Codec/Encoder/KelH264MeHmeCell.h"

#include <emmintrin.h>

#include <cstddef>

#include "Platform/KelPlatformCpuFeatures.h"

namespace {

// The choice of block q from its SADs sad[4 * i + q] (candidates i < 4,
// then the zero vector).
inline KelMv Choose(const KelUint32 sad[20], unsigned q, const KelMv cand[4]) {
    KelMv best = cand[0];
    KelUint32 least = sad[q];
    for (unsigned i = 1; i < 4; ++i)
        if (sad[4 * i + q] < least) least = sad[4 * i + q], best = cand[i];
    return sad[16 + q] < least ? KelMv{0, 0} : best;
}

// Rows p and p + pitch (8 bytes each) as the left halves of both, then the
// right halves: one psadbw sums each 4x2 part.
inline __m128i Rows2(const KelUint8 *p, ptrdiff_t pitch) {
    return _mm_unpacklo_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(p)),
                              _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p + pitch)));
}

}  // namespace

void KelMEHmeCellChoose_C_(const KelUint8 *a, KelInt ap, const KelUint8 *b, KelInt bp, const KelMv cand[4],
                           KelMv out[4]) {
    KelUint32 sad[20];
    for (int i = 0; i < 5; ++i) {
        const KelUint8 *ref = b + (i < 4 ? static_cast<ptrdiff_t>(cand[i].y) * bp + cand[i].x : 0);
        for (int q = 0; q < 4; ++q) {
            const ptrdiff_t x = 4 * (q & 1), y = 4 * (q >> 1);
            KelUint32 s = 0;
            for (ptrdiff_t r = y; r < y + 4; ++r)
                for (ptrdiff_t c = x; c < x + 4; ++c) {
                    const int d = a[r * ap + c] - ref[r * bp + c];
                    s += static_cast<KelUint32>(d < 0 ? -d : d);
                }
            sad[4 * i + q] = s;
        }
    }
    for (unsigned q = 0; q < 4; ++q) out[q] = Choose(sad, q, cand);
}

// The source cell is gathered once as four row pairs; per candidate four
// psadbw give the top blocks' and the bottom blocks' halves, whose sums are
// put in block order by one shuffle.
void KelMEHmeCellChoose_SSE2_(const KelUint8 *a, KelInt ap, const KelUint8 *b, KelInt bp, const KelMv cand[4],
                              KelMv out[4]) {
    const ptrdiff_t pa = ap, pr = bp;
    const __m128i s0 = Rows2(a, pa), s1 = Rows2(a + 2 * pa, pa), s2 = Rows2(a + 4 * pa, pa),
                  s3 = Rows2(a + 6 * pa, pa);
    alignas(16) KelUint32 sad[20];
    for (int i = 0; i < 5; ++i) {
        const KelUint8 *p = b + (i < 4 ? static_cast<ptrdiff_t>(cand[i].y) * pr + cand[i].x : 0);
        const __m128i top = _mm_add_epi64(_mm_sad_epu8(s0, Rows2(p, pr)), _mm_sad_epu8(s1, Rows2(p + 2 * pr, pr)));
        const __m128i bottom =
            _mm_add_epi64(_mm_sad_epu8(s2, Rows2(p + 4 * pr, pr)), _mm_sad_epu8(s3, Rows2(p + 6 * pr, pr)));
        const __m128 both = _mm_shuffle_ps(_mm_castsi128_ps(top), _mm_castsi128_ps(bottom), _MM_SHUFFLE(2, 0, 2, 0));
        _mm_store_si128(reinterpret_cast<__m128i *>(sad + 4 * i), _mm_castps_si128(both));
    }
    for (unsigned q = 0; q < 4; ++q) out[q] = Choose(sad, q, cand);
}

KelMEHmeCellChooseFn KelMEHmeCellChooseFor_(uint32_t features) {
    return (features & KEL_CPU_FEATURE_AVX2) ? KelMEHmeCellChoose_AVX2_ : KelMEHmeCellChoose_SSE2_;
}
