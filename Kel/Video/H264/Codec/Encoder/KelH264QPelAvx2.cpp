// AVX2 form of the quarter-sample averaging kernel. The block sizes of the
// motion search (16, 8 and 4 wide; 16, 8 or 4 high) run as straight lines of
// rows, each one load, one vpavgb with its second operand read from memory
// (the VEX form takes it unaligned) and one store; pavgb is exactly
// (a + b + 1) >> 1 per byte. Other sizes go to the SSE2 form.
// The target attribute enables AVX2 for these functions alone; the choice
// installs them only on processors that report it.
#include <immintrin.h>

#include <cstring>

#include "Kel/Video/H264/Codec/Encoder/KelH264QPel.h"

#define KEL_QPEL_AVX2 __attribute__((target("avx2")))
#define KEL_QPEL_AVX2_INLINE __attribute__((target("avx2"), always_inline)) inline

namespace {

template <KelUint32 W>
KEL_QPEL_AVX2_INLINE void Row(const KelUint8 *a, const KelUint8 *b, KelUint8 *dst) {
    if constexpr (W == 16) {
        const __m128i v = _mm_avg_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(a)),
                                       _mm_loadu_si128(reinterpret_cast<const __m128i *>(b)));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(dst), v);
    } else if constexpr (W == 8) {
        const __m128i v = _mm_avg_epu8(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(a)),
                                       _mm_loadl_epi64(reinterpret_cast<const __m128i *>(b)));
        _mm_storel_epi64(reinterpret_cast<__m128i *>(dst), v);
    } else {
        KelInt32 wa, wb;
        std::memcpy(&wa, a, 4);
        std::memcpy(&wb, b, 4);
        const KelInt32 r = _mm_cvtsi128_si32(_mm_avg_epu8(_mm_cvtsi32_si128(wa), _mm_cvtsi32_si128(wb)));
        std::memcpy(dst, &r, 4);
    }
}

template <KelUint32 W, KelUint32 H>
KEL_QPEL_AVX2 void Block(const KelUint8 *a, const KelUint8 *b, KelInt32 srcPitch, KelUint8 *dst, KelInt32 dstPitch) {
#pragma GCC unroll 16
    for (KelUint32 y = 0; y < H; ++y) {
        Row<W>(a, b, dst);
        a += srcPitch;
        b += srcPitch;
        dst += dstPitch;
    }
}

}  // namespace

KEL_QPEL_AVX2 void KelGetQPel_AVX2_(const KelUint8 *a, const KelUint8 *b, KelInt32 srcPitch, KelUint8 *dst,
                                    KelInt32 dstPitch, KelUint32 width, KelUint32 height) {
    const KelUint32 size = width << 8 | height;
    switch (size) {
    case 16 << 8 | 16: Block<16, 16>(a, b, srcPitch, dst, dstPitch); return;
    case 16 << 8 | 8: Block<16, 8>(a, b, srcPitch, dst, dstPitch); return;
    case 8 << 8 | 16: Block<8, 16>(a, b, srcPitch, dst, dstPitch); return;
    case 8 << 8 | 8: Block<8, 8>(a, b, srcPitch, dst, dstPitch); return;
    case 8 << 8 | 4: Block<8, 4>(a, b, srcPitch, dst, dstPitch); return;
    case 4 << 8 | 8: Block<4, 8>(a, b, srcPitch, dst, dstPitch); return;
    case 4 << 8 | 4: Block<4, 4>(a, b, srcPitch, dst, dstPitch); return;
    default: KelGetQPel_SSE2_(a, b, srcPitch, dst, dstPitch, width, height);
    }
}

namespace {

// Rows y and y + 1 of a 16-wide block in the two halves of a register.
KEL_QPEL_AVX2_INLINE __m256i Rows2(const KelUint8 *p, KelInt32 pitch) {
    return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p))),
                                   _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + pitch)), 1);
}

}  // namespace

namespace {

// Two rows per register: one vpavgb makes both prediction rows, one vpsadbw
// takes their distances; the source rows and the shared rows are loaded
// once for the four positions. Each accumulator's four 64-bit partial sums
// (each below 2^16) add up to the position's SAD.
template <KelUint32 H>
KEL_QPEL_AVX2_INLINE void SadAvg16X4(const KelUint8 *org, KelInt32 orgPitch, const KelUint8 *c,
                                     const KelUint8 *const n[4], KelInt32 refPitch, KelUint sad[4]) {
    __m256i acc[4] = {_mm256_setzero_si256(), _mm256_setzero_si256(), _mm256_setzero_si256(), _mm256_setzero_si256()};
    for (KelUint32 y = 0; y < H; y += 2) {
        const __m256i o = Rows2(org + static_cast<intptr_t>(y) * orgPitch, orgPitch);
        const intptr_t r = static_cast<intptr_t>(y) * refPitch;
        const __m256i rc = Rows2(c + r, refPitch);
        for (int k = 0; k < 4; ++k) {
            const __m256i p = _mm256_avg_epu8(rc, Rows2(n[k] + r, refPitch));
            acc[k] = _mm256_add_epi64(acc[k], _mm256_sad_epu8(o, p));
        }
    }
    __m128i half[4];
    for (int k = 0; k < 4; ++k)
        half[k] = _mm_add_epi64(_mm256_castsi256_si128(acc[k]), _mm256_extracti128_si256(acc[k], 1));
    // Each position's two 64-bit sums into one 32-bit lane.
    const __m128i p01 = _mm_or_si128(half[0], _mm_slli_si128(half[1], 4));
    const __m128i p23 = _mm_or_si128(half[2], _mm_slli_si128(half[3], 4));
    const __m128i lo = _mm_unpacklo_epi64(p01, p23), hi = _mm_unpackhi_epi64(p01, p23);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(sad), _mm_add_epi32(lo, hi));
}

}  // namespace

KEL_QPEL_AVX2 KEL_DECLARE_SAD_AVG_X4(KelSADAvg16x16x4Blk_AVX2_) { SadAvg16X4<16>(org, orgPitch, c, n, refPitch, sad); }
KEL_QPEL_AVX2 KEL_DECLARE_SAD_AVG_X4(KelSADAvg16x8x4Blk_AVX2_) { SadAvg16X4<8>(org, orgPitch, c, n, refPitch, sad); }

namespace {

// One position of a 16-wide type, two rows per register.
template <KelUint32 H>
KEL_QPEL_AVX2 KelUint SadAvg16(const KelUint8 *org, KelInt32 orgPitch, const KelUint8 *a, const KelUint8 *b,
                               KelInt32 refPitch) {
    __m256i acc = _mm256_setzero_si256();
    for (KelUint32 y = 0; y < H; y += 2) {
        const intptr_t r = static_cast<intptr_t>(y) * refPitch;
        const __m256i p = _mm256_avg_epu8(Rows2(a + r, refPitch), Rows2(b + r, refPitch));
        acc = _mm256_add_epi64(acc, _mm256_sad_epu8(Rows2(org + static_cast<intptr_t>(y) * orgPitch, orgPitch), p));
    }
    const __m128i half = _mm_add_epi64(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
    return static_cast<KelUint>(_mm_cvtsi128_si32(_mm_add_epi32(half, _mm_srli_si128(half, 8))));
}

}  // namespace

const KelSADAvgFn kelSADAvgBlk_AVX2_[7] = {SadAvg16<16>, SadAvg16<8>, nullptr, nullptr, nullptr, nullptr, nullptr};
