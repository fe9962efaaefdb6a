// The AVX2 form of the pre-search cell choice: two candidates a register
// (one per 128-bit lane, each row read as 16 bytes of which the first 8
// count), and the choice kept in lanes, one per block: a strictly smaller
// SAD takes over the lane's SAD and vector, so the first of equal ones
// stays, and the zero vector last. The target attribute enables AVX2 for
// this file's functions alone; the dispatch chooses them on processors
// that have it.
#include <immintrin.h>

#include <cstddef>
#include <cstring>

#include "Kel/Video/H264/Codec/Encoder/KelH264MeHmeCell.h"

#define KEL_HME_AVX2 __attribute__((target("avx2")))

namespace {

KEL_HME_AVX2 inline __m128i Load8(const KelUint8 *p) {
    return _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p));
}

// Rows p and p + pitch as the left halves of both, then the right halves.
KEL_HME_AVX2 inline __m128i Rows2(const KelUint8 *p, ptrdiff_t pitch) {
    return _mm_unpacklo_epi32(Load8(p), Load8(p + pitch));
}

// 16 bytes at x (low lane) and at y (high lane).
KEL_HME_AVX2 inline __m256i Two(const KelUint8 *x, const KelUint8 *y) {
    return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(x))),
                                   _mm_loadu_si128(reinterpret_cast<const __m128i *>(y)), 1);
}

// Rows p and p + pitch of candidate p (low lane) and q (high lane), as
// Rows2 has them.
KEL_HME_AVX2 inline __m256i Rows2Pair(const KelUint8 *p, const KelUint8 *q, ptrdiff_t pitch) {
    return _mm256_unpacklo_epi32(Two(p, q), Two(p + pitch, q + pitch));
}

// The four block SADs (block order) of the candidates at p and q, a lane each.
KEL_HME_AVX2 inline __m256i SadsPair(__m256i s0, __m256i s1, __m256i s2, __m256i s3, const KelUint8 *p,
                                     const KelUint8 *q, ptrdiff_t pr) {
    const __m256i top = _mm256_add_epi64(_mm256_sad_epu8(s0, Rows2Pair(p, q, pr)),
                                         _mm256_sad_epu8(s1, Rows2Pair(p + 2 * pr, q + 2 * pr, pr)));
    const __m256i bottom = _mm256_add_epi64(_mm256_sad_epu8(s2, Rows2Pair(p + 4 * pr, q + 4 * pr, pr)),
                                            _mm256_sad_epu8(s3, Rows2Pair(p + 6 * pr, q + 6 * pr, pr)));
    return _mm256_castps_si256(
        _mm256_shuffle_ps(_mm256_castsi256_ps(top), _mm256_castsi256_ps(bottom), _MM_SHUFFLE(2, 0, 2, 0)));
}

// Lanes where s is strictly below least take s and the vector v.
KEL_HME_AVX2 inline void Take(__m128i &least, __m128i &vec, __m128i s, KelInt32 v) {
    const __m128i lt = _mm_cmpgt_epi32(least, s);
    least = _mm_min_epi32(least, s);
    vec = _mm_blendv_epi8(vec, _mm_set1_epi32(v), lt);
}

}  // namespace

KEL_HME_AVX2 void KelMEHmeCellChoose_AVX2_(const KelUint8 *a, KelInt ap, const KelUint8 *b, KelInt bp,
                                           const KelMv cand[4], KelMv out[4]) {
    const ptrdiff_t pa = ap, pr = bp;
    const __m128i a0 = Rows2(a, pa), a1 = Rows2(a + 2 * pa, pa), a2 = Rows2(a + 4 * pa, pa),
                  a3 = Rows2(a + 6 * pa, pa);
    const __m256i s0 = _mm256_broadcastsi128_si256(a0), s1 = _mm256_broadcastsi128_si256(a1),
                  s2 = _mm256_broadcastsi128_si256(a2), s3 = _mm256_broadcastsi128_si256(a3);
    const KelUint8 *p[4];
    for (int i = 0; i < 4; ++i) p[i] = b + static_cast<ptrdiff_t>(cand[i].y) * pr + cand[i].x;
    const __m256i v01 = SadsPair(s0, s1, s2, s3, p[0], p[1], pr);
    const __m256i v23 = SadsPair(s0, s1, s2, s3, p[2], p[3], pr);
    const __m128i zTop = _mm_add_epi64(_mm_sad_epu8(a0, Rows2(b, pr)), _mm_sad_epu8(a1, Rows2(b + 2 * pr, pr)));
    const __m128i zBottom =
        _mm_add_epi64(_mm_sad_epu8(a2, Rows2(b + 4 * pr, pr)), _mm_sad_epu8(a3, Rows2(b + 6 * pr, pr)));
    const __m128i vz =
        _mm_castps_si128(_mm_shuffle_ps(_mm_castsi128_ps(zTop), _mm_castsi128_ps(zBottom), _MM_SHUFFLE(2, 0, 2, 0)));
    KelInt32 bits[4];
    std::memcpy(bits, cand, sizeof bits);
    // SADs stay below 2^13: the signed compare orders them.
    __m128i least = _mm256_castsi256_si128(v01), vec = _mm_set1_epi32(bits[0]);
    Take(least, vec, _mm256_extracti128_si256(v01, 1), bits[1]);
    Take(least, vec, _mm256_castsi256_si128(v23), bits[2]);
    Take(least, vec, _mm256_extracti128_si256(v23, 1), bits[3]);
    vec = _mm_andnot_si128(_mm_cmpgt_epi32(least, vz), vec);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out), vec);
}
