// SSE2 forms of the 8x8 and DC quantisers: 32-bit products of |x| and the
// multiplier, the offset and shift of the portable variant, a signed pack and
// the sign restored with xor/subtract. Magnitudes stay below 2^14 for every
// 16-bit input (including -32768), so the results equal the portable
// variants' everywhere.
#include <emmintrin.h>

#include "Kel/Video/H264/Codec/Common/KelH264Transform.h"

namespace {

// Quantises eight lanes by magnitude, so x and -x give levels that differ only in sign.
inline __m128i Quant8(__m128i x, __m128i m, __m128i offset, __m128i shift) {
    // sign is 0 or -1 in each lane; xor and subtract then negate the negative lanes: -5 becomes 4,
    // then 5.
    const __m128i sign = _mm_srai_epi16(x, 15);
    const __m128i ax = _mm_sub_epi16(_mm_xor_si128(x, sign), sign);  // -32768 reads as 32768 unsigned
    // Low and high product halves are interleaved into full 32-bit products. The high half must be
    // the unsigned form, or a magnitude of 32768 would count as negative.
    const __m128i lo = _mm_mullo_epi16(ax, m), hi = _mm_mulhi_epu16(ax, m);
    const __m128i p0 = _mm_srl_epi32(_mm_add_epi32(_mm_unpacklo_epi16(lo, hi), offset), shift);
    const __m128i p1 = _mm_srl_epi32(_mm_add_epi32(_mm_unpackhi_epi16(lo, hi), offset), shift);
    // p0 holds lanes 0 to 3 and p1 lanes 4 to 7, so the pack restores the original order.
    const __m128i level = _mm_packs_epi32(p0, p1);
    return _mm_sub_epi16(_mm_xor_si128(level, sign), sign);
}

// Non-zero lanes among the first `lanes` (8 or 4).
inline KelInt32 NonZero(__m128i level, int lanes) {
    // The byte mask has two bits per 16-bit lane, hence the halving: three non-zero lanes of eight
    // leave 10 bits set, and 8 - 5 = 3. With four lanes the mask drops the upper half.
    const unsigned zeros = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi16(level, _mm_setzero_si128())));
    const unsigned mask = lanes == 8 ? 0xFFFFu : 0xFFu;
    return lanes - __builtin_popcount(zeros & mask) / 2;
}

inline __m128i Load8(const KelInt16 *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); }
inline __m128i Load4(const KelInt16 *p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p)); }
inline void Store4(KelInt16 *p, __m128i v) { _mm_storel_epi64(reinterpret_cast<__m128i *>(p), v); }

}  // namespace

void KelQuant8x8_SSE2_(const KelInt16 *src, KelInt32 srcStride, KelInt16 *dst, KelInt32 dstStride, KelInt32 qp,
                       KelBool isIntra, KelInt32 *result) {
    const __m128i offset = _mm_set1_epi32(isIntra ? kelTblQuant8x8.offsetIntra[qp] : kelTblQuant8x8.offsetInter[qp]);
    // The shift intrinsic takes its run-time count from the low 64 bits of a vector.
    const __m128i shift = _mm_cvtsi32_si128(kelTblQuant8x8.qBits[qp]);
    const auto &mf = kelTblV8x8[static_cast<size_t>(kelTblQuant8x8.qpMod6[qp])];
    // The result combines this count with 0x80 when the DC level is non-zero. At most 64 levels
    // are counted, so the two never overlap: a full block gives 64 + 128 = 192.
    KelInt32 count = 0;
    for (int i = 0; i < 8; ++i) {
        const __m128i level = Quant8(Load8(src + i * srcStride), Load8(mf.data() + 8 * i), offset, shift);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + i * dstStride), level);
        count += NonZero(level, 8);
    }
    *result = count + (dst[0] != 0 ? 0x80 : 0);
}

void KelQuant4x4Dc_SSE2_(const KelInt16 *src, KelInt32 srcStride, KelInt16 *dst, KelInt32 dstStride, KelInt32 qp,
                         KelInt32 *result) {
    const __m128i offset = _mm_set1_epi32(kelTblQuantDc.offsetIntra[qp]);
    const __m128i shift = _mm_cvtsi32_si128(kelTblQuantDc.qBits[qp]);
    // Every input is a DC value, so one multiplier, that of position 0, fills all lanes.
    const __m128i m = _mm_set1_epi16(static_cast<short>(kelTblV[static_cast<size_t>(qp % 6)][0]));
    KelInt32 count = 0;
    for (int r = 0; r < 4; r += 2) {
        // Two rows share one vector, and both are loaded before either is stored.
        const __m128i x = _mm_unpacklo_epi64(Load4(src + r * srcStride), Load4(src + (r + 1) * srcStride));
        const __m128i level = Quant8(x, m, offset, shift);
        Store4(dst + r * dstStride, level);
        Store4(dst + (r + 1) * dstStride, _mm_srli_si128(level, 8));
        count += NonZero(level, 8);
    }
    *result = count + (dst[0] != 0 ? 0x80 : 0);
}

void KelQuant2x2Dc_SSE2_(const KelInt16 *src, KelInt16 *dst, KelInt32 qp, KelBool isIntra, KelInt32 *result) {
    const __m128i offset = _mm_set1_epi32(isIntra ? kelTblQuantDc.offsetIntra[qp] : kelTblQuantDc.offsetInter[qp]);
    const __m128i shift = _mm_cvtsi32_si128(kelTblQuantDc.qBits[qp]);
    const __m128i m = _mm_set1_epi16(static_cast<short>(kelTblV[static_cast<size_t>(qp % 6)][0]));
    // Load4 clears the upper four lanes; they are neither stored nor counted.
    const __m128i level = Quant8(Load4(src), m, offset, shift);
    Store4(dst, level);
    *result = NonZero(level, 4) + (dst[0] != 0 ? 0x80 : 0);
}
