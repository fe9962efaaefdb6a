// AVX2 form of the chroma interpolation. Each output sample is
// (a A + b B + c C + d D + 32) >> 6 with the bilinear weights a..d of the
// eighth-sample position (their sum is 64, each at most 64), so the
// neighbours interleave as byte pairs (s[x], s[x + 1]) and pmaddubsw forms
// a A + b B of one row and c C + d D of the row below in one instruction
// each; the sum stays below 2^14, the same integer as the portable
// variant's. Two output rows run together: an eight-column group in the two
// 128-bit halves of a register, four- and two-column groups in the two
// halves of one 128-bit register, and a row's pairs serve the output row
// above and the one on it. A zero fraction reads no neighbour in its
// direction, as the portable variant; an odd last column goes to it.
// The target attribute enables AVX2 (and SSSE3) for these functions alone;
// the dispatch installs them only on processors that report AVX2.
#include <immintrin.h>

#include <cstring>

#include "Kel/Video/H264/Codec/Common/KelInterpolate.h"

#define KEL_CHROMA_AVX2 __attribute__((target("avx2")))
// The column groups stay out of line: each sets up only its own constants.
#define KEL_CHROMA_AVX2_GROUP __attribute__((target("avx2"), noinline))
#define KEL_CHROMA_AVX2_INLINE __attribute__((target("avx2"), always_inline)) inline

namespace {

// N samples from p as the low bytes of a register.
template <int N>
KEL_CHROMA_AVX2_INLINE __m128i Load(const KelUint8 *p) {
    if constexpr (N == 8) {
        return _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p));
    } else if constexpr (N == 4) {
        KelInt32 v;
        std::memcpy(&v, p, 4);
        return _mm_cvtsi32_si128(v);
    } else {
        KelUint16 v;
        std::memcpy(&v, p, 2);
        return _mm_cvtsi32_si128(v);
    }
}

template <int N>
KEL_CHROMA_AVX2_INLINE void Store(KelUint8 *p, __m128i bytes) {
    if constexpr (N == 8) {
        _mm_storel_epi64(reinterpret_cast<__m128i *>(p), bytes);
    } else if constexpr (N == 4) {
        const KelInt32 v = _mm_cvtsi128_si32(bytes);
        std::memcpy(p, &v, 4);
    } else {
        const KelUint16 v = static_cast<KelUint16>(_mm_cvtsi128_si32(bytes));
        std::memcpy(p, &v, 2);
    }
}

// The pairs (p[x], p[x + right]) of N columns: 2N bytes. right is 0 when the
// horizontal fraction is, so the neighbour is not read.
template <int N>
KEL_CHROMA_AVX2_INLINE __m128i Pairs(const KelUint8 *p, KelInt32 right) {
    return _mm_unpacklo_epi8(Load<N>(p), Load<N>(p + right));
}

// Two rows' pairs in one 128-bit register (N 4 or 2): the first row low.
template <int N>
KEL_CHROMA_AVX2_INLINE __m128i Join(__m128i first, __m128i second) {
    if constexpr (N == 4) {
        return _mm_unpacklo_epi64(first, second);
    } else {
        return _mm_unpacklo_epi32(first, second);
    }
}

// Weight bytes (left, right) repeated: left * (row weight) on p[x], right on p[x + 1].
KEL_CHROMA_AVX2_INLINE KelInt16 WeightPair(KelInt32 left, KelInt32 right) {
    return static_cast<KelInt16>(left | (right << 8));
}

KEL_CHROMA_AVX2_INLINE __m128i Round6(__m128i sum) {
    const __m128i w = _mm_srli_epi16(_mm_add_epi16(sum, _mm_set1_epi16(32)), 6);
    return _mm_packus_epi16(w, w);
}

// Two rows' pairs of eight columns in one 256-bit register, the first low.
KEL_CHROMA_AVX2_INLINE __m256i Both(__m128i first, __m128i second) {
    return _mm256_inserti128_si256(_mm256_castsi128_si256(first), second, 1);
}

// Rounds the sums of two rows of eight (one per 128-bit half) and stores
// them at p and the row below.
KEL_CHROMA_AVX2_INLINE void Put2(KelUint8 *p, KelInt32 dstPitch, __m256i round, __m256i sum) {
    const __m256i w = _mm256_srli_epi16(_mm256_add_epi16(sum, round), 6);
    const __m256i bytes = _mm256_packus_epi16(w, w);
    Store<8>(p, _mm256_castsi256_si128(bytes));
    Store<8>(p + dstPitch, _mm256_extracti128_si256(bytes, 1));
}

// Eight columns, two output rows per step in the halves of a 256-bit
// register, walking the rows by pointer. H: the block's height when fixed,
// 0 for any height.
template <int H>
KEL_CHROMA_AVX2_GROUP void Group8(const KelUint8 *src, KelInt32 pitch, KelUint8 *dst, KelInt32 dstPitch,
                                  KelInt32 xFrac, KelInt32 yFrac, KelInt32 height) {
    const KelInt32 rows = H ? H : height;
    const KelInt32 right = xFrac ? 1 : 0;
    const intptr_t sp = pitch, dp = dstPitch;
    const __m256i wTop = _mm256_set1_epi16(WeightPair((8 - xFrac) * (8 - yFrac), xFrac * (8 - yFrac)));
    const __m256i round = _mm256_set1_epi16(32);
    __m128i p0 = Pairs<8>(src, right);
    const KelUint8 *s = src + sp;  // the row below output row y
    KelUint8 *d = dst;
    KelInt32 y = 0;
    if (yFrac == 0) {
        // One row per output row; the row below the block is not read.
        for (; y + 2 <= rows; y += 2, s += 2 * sp, d += 2 * dp) {
            const __m128i p1 = Pairs<8>(s, right);
            Put2(d, dstPitch, round, _mm256_maddubs_epi16(Both(p0, p1), wTop));
            if (y + 2 < rows) p0 = Pairs<8>(s + sp, right);
        }
        if (y < rows) Store<8>(d, Round6(_mm_maddubs_epi16(p0, _mm256_castsi256_si128(wTop))));
        return;
    }
    const __m256i wBottom = _mm256_set1_epi16(WeightPair((8 - xFrac) * yFrac, xFrac * yFrac));
    for (; y + 2 <= rows; y += 2, s += 2 * sp, d += 2 * dp) {
        const __m128i p1 = Pairs<8>(s, right);
        const __m128i p2 = Pairs<8>(s + sp, right);
        Put2(d, dstPitch, round,
             _mm256_add_epi16(_mm256_maddubs_epi16(Both(p0, p1), wTop), _mm256_maddubs_epi16(Both(p1, p2), wBottom)));
        p0 = p2;
    }
    if (y < rows) {
        const __m128i sum = _mm_add_epi16(_mm_maddubs_epi16(p0, _mm256_castsi256_si128(wTop)),
                                          _mm_maddubs_epi16(Pairs<8>(s, right), _mm256_castsi256_si128(wBottom)));
        Store<8>(d, Round6(sum));
    }
}

// Four or two columns, two output rows per step in one 128-bit register.
template <int N>
KEL_CHROMA_AVX2_GROUP void GroupNarrow(const KelUint8 *src, KelInt32 pitch, KelUint8 *dst, KelInt32 dstPitch,
                                 KelInt32 xFrac, KelInt32 yFrac, KelInt32 height) {
    const KelInt32 right = xFrac ? 1 : 0;
    const __m128i wTop = _mm_set1_epi16(WeightPair((8 - xFrac) * (8 - yFrac), xFrac * (8 - yFrac)));
    const __m128i wBottom = _mm_set1_epi16(WeightPair((8 - xFrac) * yFrac, xFrac * yFrac));
    const auto row = [src, pitch](KelInt32 y) { return src + static_cast<intptr_t>(y) * pitch; };
    const auto out = [dst, dstPitch](KelInt32 y) { return dst + static_cast<intptr_t>(y) * dstPitch; };
    __m128i p0 = Pairs<N>(src, right);
    KelInt32 y = 0;
    for (; y + 2 <= height; y += 2) {
        const __m128i p1 = Pairs<N>(row(y + 1), right);
        __m128i sum = _mm_maddubs_epi16(Join<N>(p0, p1), wTop);
        if (yFrac != 0) {
            const __m128i p2 = Pairs<N>(row(y + 2), right);
            sum = _mm_add_epi16(sum, _mm_maddubs_epi16(Join<N>(p1, p2), wBottom));
            p0 = p2;
        } else if (y + 2 < height) {
            p0 = Pairs<N>(row(y + 2), right);
        }
        const __m128i bytes = Round6(sum);
        Store<N>(out(y), bytes);
        Store<N>(out(y + 1), _mm_srli_si128(bytes, N));
    }
    if (y < height) {
        __m128i sum = _mm_maddubs_epi16(p0, wTop);
        if (yFrac != 0) sum = _mm_add_epi16(sum, _mm_maddubs_epi16(Pairs<N>(row(y + 1), right), wBottom));
        Store<N>(out(y), Round6(sum));
    }
}

// Whole-sample positions: row copies, unrolled for a fixed height H (0:
// any height).
template <int N, int H>
KEL_CHROMA_AVX2_GROUP void Copy(const KelUint8 *src, KelInt32 pitch, KelUint8 *dst, KelInt32 dstPitch,
                                KelInt32 height) {
    const KelInt32 rows = H ? H : height;
#pragma GCC unroll 8
    for (KelInt32 y = 0; y < rows; ++y)
        Store<N>(dst + static_cast<intptr_t>(y) * dstPitch, Load<N>(src + static_cast<intptr_t>(y) * pitch));
}

// Any width: groups of eight, four and two columns, an odd last column
// alone.
KEL_CHROMA_AVX2_GROUP void AnyWidth(const KelUint8 *src, KelInt32 srcPitch, KelUint8 *dst, KelInt32 dstPitch,
                                    KelInt32 xFrac, KelInt32 yFrac, KelInt32 width, KelInt32 height) {
    const bool copy = xFrac == 0 && yFrac == 0;
    KelInt32 x = 0;
    for (; x + 8 <= width; x += 8) {
        if (copy) {
            Copy<8, 0>(src + x, srcPitch, dst + x, dstPitch, height);
        } else {
            Group8<0>(src + x, srcPitch, dst + x, dstPitch, xFrac, yFrac, height);
        }
    }
    if (x + 4 <= width) {
        if (copy) {
            Copy<4, 0>(src + x, srcPitch, dst + x, dstPitch, height);
        } else {
            GroupNarrow<4>(src + x, srcPitch, dst + x, dstPitch, xFrac, yFrac, height);
        }
        x += 4;
    }
    if (x + 2 <= width) {
        if (copy) {
            Copy<2, 0>(src + x, srcPitch, dst + x, dstPitch, height);
        } else {
            GroupNarrow<2>(src + x, srcPitch, dst + x, dstPitch, xFrac, yFrac, height);
        }
        x += 2;
    }
    if (x < width) KelInterpolateChroma_C_(src + x, srcPitch, dst + x, dstPitch, xFrac, yFrac, width - x, height);
}

}  // namespace

// The chroma of a 16x16 or 16x8 luma block, the commonest, goes straight to
// its group, unrolled for its height; other sizes by column groups.
KEL_CHROMA_AVX2 void KelInterpolateChroma_AVX2_(const KelUint8 *src, KelInt32 srcPitch, KelUint8 *dst,
                                                KelInt32 dstPitch, KelInt32 xFrac, KelInt32 yFrac, KelInt32 width,
                                                KelInt32 height) {
    if (width == 8 && height == 8) {
        if ((xFrac | yFrac) == 0) {
            Copy<8, 8>(src, srcPitch, dst, dstPitch, height);
        } else {
            Group8<8>(src, srcPitch, dst, dstPitch, xFrac, yFrac, height);
        }
    } else if (width == 8 && height == 4) {
        if ((xFrac | yFrac) == 0) {
            Copy<8, 4>(src, srcPitch, dst, dstPitch, height);
        } else {
            Group8<4>(src, srcPitch, dst, dstPitch, xFrac, yFrac, height);
        }
    } else {
        AnyWidth(src, srcPitch, dst, dstPitch, xFrac, yFrac, width, height);
    }
}
