// The butterfly steps the real FFT's stage kernels share (portable, SSE2 and
// AVX forms): each does the same float operations per complex value.
#ifndef KEL_AUDIO_KELAUDIORFFTINTERNAL_H
#define KEL_AUDIO_KELAUDIORFFTINTERNAL_H

#include <emmintrin.h>

#include "Kel/Utils/KelTypes.h"

namespace kelaudiorfft {
inline void ForwardButterfly(float *e, float *o, KelUint half, KelUint j, const float *twiddles) {
    const float c = twiddles[2 * j];
    const float s = twiddles[2 * j + 1];
    const float orr = o[2 * j];
    const float oi = o[2 * j + 1];
    const float tr = orr * c + oi * s;
    const float ti = oi * c - orr * s;
    const float er = e[2 * j];
    const float ei = e[2 * j + 1];
    e[2 * (half - j)] = er - tr;
    e[2 * (half - j) + 1] = ti - ei;
    e[2 * j] = er + tr;
    e[2 * j + 1] = ei + ti;
}

// Butterflies j and j + 1: the same operations as ForwardButterfly.
inline void ForwardButterflyPair(float *e, float *o, KelUint half, KelUint j, const float *twiddles) {
    // Flips the imaginary lanes (1, 3) of two complex values.
    const __m128 imagSign = _mm_castsi128_ps(_mm_set_epi32(static_cast<int>(0x80000000u), 0,
                                                           static_cast<int>(0x80000000u), 0));
    const __m128 tw = _mm_loadu_ps(twiddles + 2 * j);  // c0 s0 c1 s1
    const __m128 c = _mm_shuffle_ps(tw, tw, _MM_SHUFFLE(2, 2, 0, 0));
    const __m128 s = _mm_shuffle_ps(tw, tw, _MM_SHUFFLE(3, 3, 1, 1));
    const __m128 ov = _mm_loadu_ps(o + 2 * j);                          // or0 oi0 or1 oi1
    const __m128 os = _mm_shuffle_ps(ov, ov, _MM_SHUFFLE(2, 3, 0, 1));  // oi0 or0 oi1 or1
    // Real lanes: or c + oi s; imaginary lanes: oi c + (-(or s)) = oi c - or s.
    const __m128 t = _mm_add_ps(_mm_mul_ps(ov, c), _mm_xor_ps(_mm_mul_ps(os, s), imagSign));
    const __m128 ev = _mm_loadu_ps(e + 2 * j);
    // Conjugate of E - T: (er - tr, -(ei - ti)) = (er - tr, ti - ei), stored in reverse order.
    const __m128 lowerConj = _mm_xor_ps(_mm_sub_ps(ev, t), imagSign);
    _mm_storeu_ps(e + 2 * (half - j - 1), _mm_shuffle_ps(lowerConj, lowerConj, _MM_SHUFFLE(1, 0, 3, 2)));
    _mm_storeu_ps(e + 2 * j, _mm_add_ps(ev, t));
}

// The ends of a group: positions 0, d / 2 and d / 4.
inline void ForwardGroupStart(float *e, float *o) {
    const float diff = e[0] - o[0];
    o[0] = diff;  // position d / 2
    e[0] = (e[0] - diff) + e[0];
}


}  // namespace kelaudiorfft

#endif
