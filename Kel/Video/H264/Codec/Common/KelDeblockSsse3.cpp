// SSSE3 form of the clipping values of both directions of a macroblock. A
// byte shuffle looks each strength up in a 16-byte table: an index's tC0 row
// takes five bytes (strengths 0..4, the first and the last 0), so the rows a
// vector needs sit side by side in one table and each lane's strength is
// moved to its row by adding the row's start. Only the function-level
// target attribute enables SSSE3, so nothing here reaches baseline code.
#include <immintrin.h>

#include "Kel/Video/H264/Codec/Common/KelDeblock.h"
#include "Kel/Video/H264/Codec/Common/KelH264Tables.h"

#define KEL_DEBLOCK_SSSE3 __attribute__((target("ssse3")))

namespace {

// Bytes 0..4 of row i: tC0 of strengths 0..4 at index i; bytes 5..15 are 0.
struct Tc0Tables {
    alignas(16) KelUint8 row[52][16];
};
constexpr Tc0Tables kTc0Tables = [] {
    Tc0Tables t{};
    for (int i = 0; i < 52; ++i) {
        for (int b = 1; b <= 3; ++b) t.row[i][b] = tblTC0[i][b - 1];
    }
    return t;
}();

KEL_DEBLOCK_SSSE3 inline __m128i Row(KelUint8 indexA) {
    return _mm_load_si128(reinterpret_cast<const __m128i *>(kTc0Tables.row[indexA]));
}

}  // namespace

KEL_DEBLOCK_SSSE3 void KelDeblockTc0Pair_SSSE3_(const KelUint8 *bS, const KelUint8 *indexA, KelUint8 *tc0Luma,
                                                KelUint8 *tc0Chroma) {
    const __m128i lumaV = _mm_loadu_si128(reinterpret_cast<const __m128i *>(bS));
    const __m128i lumaH = _mm_loadu_si128(reinterpret_cast<const __m128i *>(bS + 16));
    // Luma: the macroblock edge's row in bytes 0..7, the internal edges' in
    // 8..15; the internal edges' strengths move 8 bytes up.
    const __m128i innerL = _mm_slli_si128(Row(indexA[2]), 8);
    const __m128i toInner = _mm_setr_epi32(0, 0x08080808, 0x08080808, 0x08080808);
    const __m128i tableV = _mm_or_si128(Row(indexA[0]), innerL), tableH = _mm_or_si128(Row(indexA[1]), innerL);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(tc0Luma), _mm_shuffle_epi8(tableV, _mm_add_epi8(lumaV, toInner)));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(tc0Luma + 16),
                     _mm_shuffle_epi8(tableH, _mm_add_epi8(lumaH, toInner)));
    // Chroma of both directions in one vector: each one's macroblock edge,
    // then its internal edge 2. Rows: vertical edge at 0, internal at 5,
    // horizontal edge at 10.
    const __m128i chroma = _mm_unpacklo_epi64(_mm_unpacklo_epi32(lumaV, _mm_srli_si128(lumaV, 8)),
                                              _mm_unpacklo_epi32(lumaH, _mm_srli_si128(lumaH, 8)));
    const __m128i tableC = _mm_or_si128(_mm_or_si128(Row(indexA[3]), _mm_slli_si128(Row(indexA[5]), 5)),
                                        _mm_slli_si128(Row(indexA[4]), 10));
    const __m128i toRows = _mm_setr_epi32(0, 0x05050505, 0x0A0A0A0A, 0x05050505);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(tc0Chroma), _mm_shuffle_epi8(tableC, _mm_add_epi8(chroma, toRows)));
}
