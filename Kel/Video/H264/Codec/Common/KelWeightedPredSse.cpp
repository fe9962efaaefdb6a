// SSE form of the explicit chroma weighting of one 8x8 partition (a 4x4 block
// of Cb and of Cr): the SSE integer (MMX register) operations, four samples
// at a time, 32-bit products and sums narrowed with saturation, so every
// 16-bit weight and offset gives the portable variant's samples. It uses no
// SSE2 instruction: the SSE step installs it on processors without SSE2.
#include <xmmintrin.h>

#include <cstring>

#include "Kel/Video/H264/Codec/Common/KelWeightedPred.h"

namespace {

void Weight4x4(KelUint8 *block, KelInt32 pitch, KelInt16 weight, KelInt16 offset, KelInt32 logWD) {
    const __m64 w = _mm_set1_pi16(weight), zero = _mm_setzero_si64();
    const __m64 round = _mm_set1_pi32(logWD >= 1 ? 1 << (logWD - 1) : 0), o = _mm_set1_pi32(offset);
    const __m64 shift = _mm_cvtsi32_si64(logWD);
    for (int y = 0; y < 4; ++y) {
        KelUint8 *row = block + y * pitch;
        KelInt32 in;
        std::memcpy(&in, row, 4);
        const __m64 s = _mm_unpacklo_pi8(_mm_cvtsi32_si64(in), zero);
        const __m64 lo16 = _mm_mullo_pi16(s, w), hi16 = _mm_mulhi_pi16(s, w);
        const __m64 p0 = _mm_add_pi32(_mm_sra_pi32(_mm_add_pi32(_mm_unpacklo_pi16(lo16, hi16), round), shift), o);
        const __m64 p1 = _mm_add_pi32(_mm_sra_pi32(_mm_add_pi32(_mm_unpackhi_pi16(lo16, hi16), round), shift), o);
        const __m64 words = _mm_packs_pi32(p0, p1);
        const KelInt32 out = _mm_cvtsi64_si32(_mm_packs_pu16(words, words));
        std::memcpy(row, &out, 4);
    }
}

}  // namespace

void KelWpGetChromaPred_SSE_(const KelPredWeightTable *table, KelInt32 r, KelUint8 *blockCb, KelUint8 *blockCr,
                             KelInt32 pitch) {
    const KelInt32 logWD = table->chromaLog2WeightDenom & 7;
    Weight4x4(blockCb, pitch, table->chromaWeight[r][0], table->chromaOffset[r][0], logWD);
    Weight4x4(blockCr, pitch, table->chromaWeight[r][1], table->chromaOffset[r][1], logWD);
    _mm_empty();
}
