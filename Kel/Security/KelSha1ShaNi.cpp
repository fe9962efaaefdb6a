// The SHA-1 block function on the processor's SHA extensions. The chaining
// words a, b, c, d live in one vector with a in the highest lane; e travels in
// the highest lane of the vector that carries the next four message words.
//   sha1rnds4(abcd, x, f): four rounds with round function and constant f,
//     where x holds W[t] + e, W[t+1], W[t+2], W[t+3] from the highest lane down.
//   sha1nexte(abcd0, m): m with rotl30 of abcd0's a added to its highest lane,
//     which is e four rounds after abcd0.
//   sha1msg1(m0, m1), then XOR with m2, then sha1msg2(x, m3): the next four
//     words of the message schedule from the sixteen before them.
#include <immintrin.h>

#include <utility>

#include "Kel/Security/KelSha1.h"

#define KEL_SHA1_SHANI_TARGET __attribute__((target("sha,sse4.1,ssse3")))
#define KEL_SHA1_SHANI_INLINE __attribute__((target("sha,sse4.1,ssse3"), always_inline)) inline

namespace {

struct Rounds {
    __m128i abcd;
    __m128i previous;  // abcd before the last four rounds
    __m128i m[4];      // the last sixteen message words, four per vector
};

// Rounds 4G to 4G + 3, then (while needed) the words four groups ahead into
// the vector this group has used up.
template <int G>
KEL_SHA1_SHANI_INLINE void Group(Rounds &r, __m128i e) {
    __m128i x;
    if constexpr (G == 0) {
        x = _mm_add_epi32(e, r.m[0]);
    } else {
        x = _mm_sha1nexte_epu32(r.previous, r.m[G & 3]);
    }
    r.previous = r.abcd;
    r.abcd = _mm_sha1rnds4_epu32(r.abcd, x, G / 5);
    if constexpr (G < 16) {
        __m128i w = _mm_sha1msg1_epu32(r.m[G & 3], r.m[(G + 1) & 3]);
        w = _mm_xor_si128(w, r.m[(G + 2) & 3]);
        r.m[G & 3] = _mm_sha1msg2_epu32(w, r.m[(G + 3) & 3]);
    }
}

template <int... G>
KEL_SHA1_SHANI_INLINE void AllGroups(Rounds &r, __m128i e, std::integer_sequence<int, G...>) {
    (Group<G>(r, e), ...);
}

}  // namespace

KEL_SHA1_SHANI_TARGET void KelSha1CtxUpdate_SHANI_(KelSha1Ctx *ctx, const KelUint8 *blocks, KelSizeT blockCount) {
    // Big-endian words with the first in the highest lane: all sixteen bytes reversed.
    const __m128i reverse = _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(ctx->state)), 0x1b);
    __m128i e = _mm_set_epi32(static_cast<int>(ctx->state[4]), 0, 0, 0);

    for (KelSizeT n = 0; n < blockCount; ++n, blocks += 64) {
        Rounds r;
        r.abcd = abcd;
        r.previous = abcd;
        for (int v = 0; v < 4; ++v) {
            r.m[v] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(blocks + 16 * v)), reverse);
        }
        AllGroups(r, e, std::make_integer_sequence<int, 20>{});
        // e after the eighty rounds is rotl30 of a before the last four.
        e = _mm_sha1nexte_epu32(r.previous, e);
        abcd = _mm_add_epi32(abcd, r.abcd);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i *>(ctx->state), _mm_shuffle_epi32(abcd, 0x1b));
    ctx->state[4] = static_cast<KelUint32>(_mm_extract_epi32(e, 3));
}
