// AVX2 form of the sub-sample crosses in one pass: two rows of each 16-wide
// block a register (four of an 8-wide one); each row pair of the four blocks gives one vpsadbw against the
// source for the half-sample cross and, after one vpavgb with the centre's
// rows, one for the quarter-sample cross (pavgb is exactly (a + b + 1) >> 1
// per byte, the averaging kernels' rounding). Each accumulator's four 64-bit
// partial sums (each below 2^16) add up to a position's SAD. The target
// attribute enables AVX2 for these functions alone; callers choose them only
// where the processor reports it.
#include <immintrin.h>

#include <cstdint>

#include "Kel/Video/Common/KelBlockKernelsAvx2Inline.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264MeSubPelCross.h"

#define KEL_CROSS_AVX2 __attribute__((target("avx2")))
#define KEL_CROSS_AVX2_INLINE __attribute__((target("avx2"), always_inline)) inline

namespace {

// Rows 0 and 1 of a 16-wide block at p in the two halves of a register.
KEL_CROSS_AVX2_INLINE __m256i Rows2(const KelUint8 *p, intptr_t pitch) {
    return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p))),
                                   _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + pitch)), 1);
}

// Four positions' accumulators to their SADs, lanes 0..3.
KEL_CROSS_AVX2_INLINE void Store4(const __m256i acc[4], KelUint out[4]) {
    const __m256i p01 = _mm256_or_si256(acc[0], _mm256_slli_epi64(acc[1], 32));
    const __m256i p23 = _mm256_or_si256(acc[2], _mm256_slli_epi64(acc[3], 32));
    const __m256i h = _mm256_add_epi32(_mm256_unpacklo_epi64(p01, p23), _mm256_unpackhi_epi64(p01, p23));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out),
                     _mm_add_epi32(_mm256_castsi256_si128(h), _mm256_extracti128_si256(h, 1)));
}

template <KelUint32 H>
KEL_CROSS_AVX2_INLINE void Cross16(const KelUint8 *org, KelInt32 orgPitch, const KelUint8 *c,
                                   const KelUint8 *const n[4], KelInt32 refPitch, KelUint sad[8]) {
    const intptr_t op = orgPitch, rp = refPitch;
    __m256i h[4], q[4];
    for (int k = 0; k < 4; ++k) h[k] = q[k] = _mm256_setzero_si256();
    const KelUint8 *n0 = n[0], *n1 = n[1], *n2 = n[2], *n3 = n[3];
    for (KelUint32 y = 0; y < H; y += 2, org += 2 * op) {
        const intptr_t r = static_cast<intptr_t>(y) * rp;
        const __m256i o = Rows2(org, op), rc = Rows2(c + r, rp);
        const __m256i b[4] = {Rows2(n0 + r, rp), Rows2(n1 + r, rp), Rows2(n2 + r, rp), Rows2(n3 + r, rp)};
        for (int k = 0; k < 4; ++k) {
            h[k] = _mm256_add_epi64(h[k], _mm256_sad_epu8(o, b[k]));
            q[k] = _mm256_add_epi64(q[k], _mm256_sad_epu8(o, _mm256_avg_epu8(rc, b[k])));
        }
    }
    Store4(h, sad);
    Store4(q, sad + 4);
}

template <KelUint32 H>
KEL_CROSS_AVX2_INLINE void Cross8(const KelUint8 *org, KelInt32 orgPitch, const KelUint8 *c,
                                  const KelUint8 *const n[4], KelInt32 refPitch, KelUint sad[8]) {
    using kelblockavx2::FourRows8;
    const intptr_t op = orgPitch, rp = refPitch;
    const KelInt op3 = 3 * orgPitch, rp3 = 3 * refPitch;
    __m256i h[4], q[4];
    for (int k = 0; k < 4; ++k) h[k] = q[k] = _mm256_setzero_si256();
    const KelUint8 *n0 = n[0], *n1 = n[1], *n2 = n[2], *n3 = n[3];
    for (KelUint32 y = 0; y < H; y += 4, org += 4 * op) {
        const intptr_t r = static_cast<intptr_t>(y) * rp;
        const __m256i o = FourRows8(org, orgPitch, op3), rc = FourRows8(c + r, refPitch, rp3);
        const __m256i b[4] = {FourRows8(n0 + r, refPitch, rp3), FourRows8(n1 + r, refPitch, rp3),
                              FourRows8(n2 + r, refPitch, rp3), FourRows8(n3 + r, refPitch, rp3)};
        for (int k = 0; k < 4; ++k) {
            h[k] = _mm256_add_epi64(h[k], _mm256_sad_epu8(o, b[k]));
            q[k] = _mm256_add_epi64(q[k], _mm256_sad_epu8(o, _mm256_avg_epu8(rc, b[k])));
        }
    }
    Store4(h, sad);
    Store4(q, sad + 4);
}

}  // namespace

KEL_CROSS_AVX2 KEL_DECLARE_SUBPEL_CROSS(KelMESubPelCross8x16_AVX2_) {
    Cross8<16>(org, orgPitch, c, n, refPitch, sad);
}
KEL_CROSS_AVX2 KEL_DECLARE_SUBPEL_CROSS(KelMESubPelCross8x8_AVX2_) {
    Cross8<8>(org, orgPitch, c, n, refPitch, sad);
}
KEL_CROSS_AVX2 KEL_DECLARE_SUBPEL_CROSS(KelMESubPelCross16x16_AVX2_) {
    Cross16<16>(org, orgPitch, c, n, refPitch, sad);
}
KEL_CROSS_AVX2 KEL_DECLARE_SUBPEL_CROSS(KelMESubPelCross16x8_AVX2_) {
    Cross16<8>(org, orgPitch, c, n, refPitch, sad);
}
