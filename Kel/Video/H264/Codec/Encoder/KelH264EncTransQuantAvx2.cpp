// AVX2 variant of the elimination's scores: a 4x4 block's sixteen levels as
// bytes in one 128-bit lane, in zig-zag order, so that a byte shift within
// the lane steps along the scan and every block of a vector finds the costs
// of its levels at once, without a table walk per block. The target
// attribute enables AVX2 for these functions alone; the choice runs them
// only on processors that report it.
#include <immintrin.h>

#include <array>

#include "Kel/Video/H264/Codec/Common/KelH264Tables.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264EncTransQuant.h"

#define KEL_ENC_AVX2 __attribute__((target("avx2")))

namespace {

constexpr KelUint32 kLargeLevelCost = 255;

// The raster position (4 x row + column) of each zig-zag position, for both
// lanes.
constexpr auto kRasterOfZigzagLanes = [] {
    std::array<KelInt8, 32> t{};
    for (int k = 0; k < 16; ++k)
        t[k] = t[16 + k] = static_cast<KelInt8>(4 * KelTblScanOrder4x4[k][1] + KelTblScanOrder4x4[k][0]);
    return t;
}();

KEL_ENC_AVX2 inline __m256i Load16(const KelInt16 *p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
}

// Whether any byte of two vectors of levels (saturated to bytes) lies
// outside -1..1: its magnitude then has a bit above bit 0 (-128 gives 128).
KEL_ENC_AVX2 inline bool AnyLarge(__m256i a, __m256i b) {
    const __m256i mag = _mm256_or_si256(_mm256_abs_epi8(a), _mm256_abs_epi8(b));
    return !_mm256_testz_si256(mag, _mm256_set1_epi8(static_cast<char>(0xFE)));
}

// The cost of each level of the block in each lane (raster order, levels
// within -1..1), at its byte: a unit level costs 3, 2, 2, 1, 1, 1 and then 0
// by the number of zeros before it since the last level or the block's
// start, that is 1 for a level just before it, 1 for one within the three
// before it and 1 for one within the six before it, the start counting as a
// level just before position 0.
KEL_ENC_AVX2 inline __m256i UnitCostBytes(__m256i raster) {
    const __m256i scan =
        _mm256_shuffle_epi8(raster, _mm256_loadu_si256(reinterpret_cast<const __m256i *>(kRasterOfZigzagLanes.data())));
    const __m256i unit = _mm256_abs_epi8(scan);                                    // 1 at a level, else 0
    const __m256i before1 = _mm256_alignr_epi8(unit, _mm256_set1_epi8(1), 15);     // the one before (start: 1)
    const __m256i before2 = _mm256_or_si256(before1, _mm256_slli_si256(before1, 1));
    const __m256i before3 = _mm256_or_si256(before2, _mm256_slli_si256(before2, 1));
    const __m256i before6 = _mm256_or_si256(before3, _mm256_slli_si256(before3, 3));
    return _mm256_sign_epi8(_mm256_add_epi8(_mm256_add_epi8(before1, before3), before6), unit);
}

// The sum of the bytes of a vector.
KEL_ENC_AVX2 inline KelUint32 SumBytes(__m256i v) {
    const __m256i sums = _mm256_sad_epu8(v, _mm256_setzero_si256());
    const __m128i half = _mm_add_epi64(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1));
    return static_cast<KelUint32>(_mm_cvtsi128_si32(_mm_add_epi64(half, _mm_unpackhi_epi64(half, half))));
}

// The cost of an 8x8 luma group stored 8 to a row: rows 0-3 packed give
// [q0 row 0, q1 row 0, q0 row 2, q1 row 2 | q0 row 1, q1 row 1, q0 row 3,
// q1 row 3] in 32-bit pieces, which one permutation makes [q0 | q1].
KEL_ENC_AVX2 inline KelUint32 GroupCost(const KelInt16 *levels) {
    const __m256i top = _mm256_packs_epi16(Load16(levels), Load16(levels + 16));
    const __m256i bottom = _mm256_packs_epi16(Load16(levels + 32), Load16(levels + 48));
    if (AnyLarge(top, bottom)) return kLargeLevelCost;
    const __m256i quadrants = _mm256_setr_epi32(0, 4, 2, 6, 1, 5, 3, 7);
    return SumBytes(_mm256_add_epi8(UnitCostBytes(_mm256_permutevar8x32_epi32(top, quadrants)),
                                    UnitCostBytes(_mm256_permutevar8x32_epi32(bottom, quadrants))));
}

// A chroma component's scores: bit 0 when its AC part is dropped, bit 1
// when it has a level past position 0. Two blocks packed give [b0 0-7, b1
// 0-7 | b0 8-15, b1 8-15], which one permutation makes [b0 | b1] (packing
// keeps a level non-zero).
KEL_ENC_AVX2 inline KelUint32 ChromaScores(const KelInt16 *comp) {
    const __m256i b01 = _mm256_permute4x64_epi64(_mm256_packs_epi16(Load16(comp), Load16(comp + 16)), 0xD8);
    const __m256i b23 = _mm256_permute4x64_epi64(_mm256_packs_epi16(Load16(comp + 32), Load16(comp + 48)), 0xD8);
    const __m256i notFirst = _mm256_setr_epi8(0, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, -1, -1,
                                              -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const KelUint32 ac = _mm256_testz_si256(_mm256_or_si256(b01, b23), notFirst) ? 0u : 2u;
    if (AnyLarge(b01, b23)) return ac;
    return ac | (SumBytes(_mm256_add_epi8(UnitCostBytes(b01), UnitCostBytes(b23))) < kelEncChromaDropCost ? 1u : 0u);
}

}  // namespace

KEL_ENC_AVX2 KelUint32 KelEncElimScores_AVX2_(const KelEncResidualWs *w, KelUint32 groups, KelUint32 comps,
                                              KelUint32 cost[4]) {
    for (int g = 0; g < 4; ++g)
        if (groups & (1u << g)) cost[g] = GroupCost(w->coefY + 64 * g);
    KelUint32 scores = 0;
    if (comps & 1) {
        const KelUint32 cb = ChromaScores(w->coefCb);
        scores |= (cb & 1) | (cb & 2) << 1;
    }
    if (comps & 2) {
        const KelUint32 cr = ChromaScores(w->coefCr);
        scores |= (cr & 1) << 1 | (cr & 2) << 2;
    }
    return scores;
}
