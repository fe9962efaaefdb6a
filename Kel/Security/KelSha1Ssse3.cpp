// The SSSE3 SHA-1 block function: the message schedule is computed four words
// at a time in vector registers, interleaved with the scalar rounds it feeds.
#include <immintrin.h>

#include "Kel/Security/KelSecurityInternal.h"
#include "Kel/Security/KelSha1.h"

#define KEL_SHA1_SSSE3_TARGET __attribute__((target("ssse3")))
#define KEL_SHA1_SSSE3_INLINE __attribute__((target("ssse3"), always_inline)) inline

namespace {

KEL_SHA1_SSSE3_INLINE __m128i Rotl1(__m128i x) { return _mm_or_si128(_mm_slli_epi32(x, 1), _mm_srli_epi32(x, 31)); }

KEL_SHA1_SSSE3_INLINE __m128i Rotl2(__m128i x) { return _mm_or_si128(_mm_slli_epi32(x, 2), _mm_srli_epi32(x, 30)); }

// Words W[4V .. 4V+3] into the ring of the last eight vectors, and W + K into wk.
template <int V>
KEL_SHA1_SSSE3_INLINE void Schedule(__m128i (&w)[8], KelUint32 *wk, const __m128i (&k)[4]) {
    if constexpr (V < 20) {
        const __m128i &w1 = w[(V - 1) & 7], &w2 = w[(V - 2) & 7], &w3 = w[(V - 3) & 7], &w4 = w[(V - 4) & 7];
        __m128i r;
        if constexpr (V < 8) {
            // W[i] = rotl1(W[i-3] ^ W[i-8] ^ W[i-14] ^ W[i-16]); lane 3 needs
            // W[4V], which lane 0 of this same vector produces.
            const __m128i minus3 = _mm_srli_si128(w1, 4);
            const __m128i minus14 = _mm_alignr_epi8(w3, w4, 8);
            r = Rotl1(_mm_xor_si128(_mm_xor_si128(minus3, w2), _mm_xor_si128(minus14, w4)));
            r = _mm_xor_si128(r, Rotl1(_mm_slli_si128(r, 12)));
        } else {
            // For i >= 32: W[i] = rotl2(W[i-6] ^ W[i-16] ^ W[i-28] ^ W[i-32]),
            // with no dependency inside the vector.
            const __m128i minus6 = _mm_alignr_epi8(w1, w2, 8);
            r = Rotl2(_mm_xor_si128(_mm_xor_si128(minus6, w4), _mm_xor_si128(w[(V - 7) & 7], w[(V - 8) & 7])));
        }
        w[V & 7] = r;
        _mm_store_si128(reinterpret_cast<__m128i *>(wk + 4 * V), _mm_add_epi32(r, k[V / 5]));
    }
}

}  // namespace

#define KEL_SHA1_F1(b, c, d) ((d) ^ ((b) & ((c) ^ (d))))
#define KEL_SHA1_F2(b, c, d) ((b) ^ (c) ^ (d))
#define KEL_SHA1_F3(b, c, d) (((b) & (c)) + ((d) & ((b) ^ (c))))  // the two terms never share a bit

#define KEL_SHA1_ROUND(F, a, b, c, d, e, t)                      \
    e += KelSecurityRotl32_(a, 5) + F(b, c, d) + wkRead[t]; \
    b = KelSecurityRotl32_(b, 30);

// Twenty rounds from group G (four rounds each), producing the words four
// groups ahead; after twenty rounds the variables are back in their places.
#define KEL_SHA1_TWENTY(F, G)                                                                   \
    Schedule<(G) + 4>(w, wk, k);                                                                \
    KEL_SHA1_ROUND(F, a, b, c, d, e, 4 * (G) + 0) KEL_SHA1_ROUND(F, e, a, b, c, d, 4 * (G) + 1) \
    KEL_SHA1_ROUND(F, d, e, a, b, c, 4 * (G) + 2) KEL_SHA1_ROUND(F, c, d, e, a, b, 4 * (G) + 3) \
    Schedule<(G) + 5>(w, wk, k);                                                                \
    KEL_SHA1_ROUND(F, b, c, d, e, a, 4 * (G) + 4) KEL_SHA1_ROUND(F, a, b, c, d, e, 4 * (G) + 5) \
    KEL_SHA1_ROUND(F, e, a, b, c, d, 4 * (G) + 6) KEL_SHA1_ROUND(F, d, e, a, b, c, 4 * (G) + 7) \
    Schedule<(G) + 6>(w, wk, k);                                                                \
    KEL_SHA1_ROUND(F, c, d, e, a, b, 4 * (G) + 8) KEL_SHA1_ROUND(F, b, c, d, e, a, 4 * (G) + 9) \
    KEL_SHA1_ROUND(F, a, b, c, d, e, 4 * (G) + 10) KEL_SHA1_ROUND(F, e, a, b, c, d, 4 * (G) + 11) \
    Schedule<(G) + 7>(w, wk, k);                                                                \
    KEL_SHA1_ROUND(F, d, e, a, b, c, 4 * (G) + 12) KEL_SHA1_ROUND(F, c, d, e, a, b, 4 * (G) + 13) \
    KEL_SHA1_ROUND(F, b, c, d, e, a, 4 * (G) + 14) KEL_SHA1_ROUND(F, a, b, c, d, e, 4 * (G) + 15) \
    Schedule<(G) + 8>(w, wk, k);                                                                \
    KEL_SHA1_ROUND(F, e, a, b, c, d, 4 * (G) + 16) KEL_SHA1_ROUND(F, d, e, a, b, c, 4 * (G) + 17) \
    KEL_SHA1_ROUND(F, c, d, e, a, b, 4 * (G) + 18) KEL_SHA1_ROUND(F, b, c, d, e, a, 4 * (G) + 19)

KEL_SHA1_SSSE3_TARGET void KelSha1CtxUpdate_SSSE3_(KelSha1Ctx *ctx, const KelUint8 *blocks, KelSizeT blockCount) {
    const __m128i byteSwap = _mm_set_epi8(12, 13, 14, 15, 8, 9, 10, 11, 4, 5, 6, 7, 0, 1, 2, 3);
    const __m128i k[4] = {_mm_set1_epi32(0x5a827999), _mm_set1_epi32(0x6ed9eba1),
                          _mm_set1_epi32(static_cast<int>(0x8f1bbcdcu)),
                          _mm_set1_epi32(static_cast<int>(0xca62c1d6u))};
    KelUint32 h0 = ctx->state[0], h1 = ctx->state[1], h2 = ctx->state[2], h3 = ctx->state[3], h4 = ctx->state[4];
    alignas(16) KelUint32 wk[80];  // W[t] + K[t]
    // The rounds read wk back from memory. Left to itself the compiler moves
    // each word out of the vector registers with shuffles, which is slower
    // than a store and forwarded loads; hiding where wkRead points (it may
    // alias wk, so stores stay ahead of loads) keeps the loads.
    const KelUint32 *wkRead = wk;
    __asm__("" : "+r"(wkRead) : "r"(wk));
    __m128i w[8];

    for (KelSizeT n = 0; n < blockCount; ++n, blocks += 64) {
        for (int v = 0; v < 4; ++v) {
            w[v] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(blocks + 16 * v)), byteSwap);
            _mm_store_si128(reinterpret_cast<__m128i *>(wk + 4 * v), _mm_add_epi32(w[v], k[0]));
        }
        KelUint32 a = h0, b = h1, c = h2, d = h3, e = h4;
        KEL_SHA1_TWENTY(KEL_SHA1_F1, 0)
        KEL_SHA1_TWENTY(KEL_SHA1_F2, 5)
        KEL_SHA1_TWENTY(KEL_SHA1_F3, 10)
        KEL_SHA1_TWENTY(KEL_SHA1_F2, 15)
        h0 += a;
        h1 += b;
        h2 += c;
        h3 += d;
        h4 += e;
    }
    ctx->state[0] = h0;
    ctx->state[1] = h1;
    ctx->state[2] = h2;
    ctx->state[3] = h3;
    ctx->state[4] = h4;
    KelSecurityWipe_(wk, sizeof(wk));
}
