#include <emmintrin.h>

#include <cstring>

#include "Kel/Video/H264/Codec/Encoder/KelH264QPel.h"

// pavgb is exactly (a + b + 1) >> 1 per byte.
void KelGetQPel_SSE2_(const KelUint8 *a, const KelUint8 *b, KelInt32 srcPitch, KelUint8 *dst, KelInt32 dstPitch,
                      KelUint32 width, KelUint32 height) {
    switch (width) {
    case 16:
        for (KelUint32 y = 0; y < height; ++y, a += srcPitch, b += srcPitch, dst += dstPitch) {
            const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i *>(a));
            const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i *>(b));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(dst), _mm_avg_epu8(va, vb));
        }
        return;
    case 8:
        for (KelUint32 y = 0; y < height; ++y, a += srcPitch, b += srcPitch, dst += dstPitch) {
            const __m128i va = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(a));
            const __m128i vb = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(b));
            _mm_storel_epi64(reinterpret_cast<__m128i *>(dst), _mm_avg_epu8(va, vb));
        }
        return;
    case 4:
        for (KelUint32 y = 0; y < height; ++y, a += srcPitch, b += srcPitch, dst += dstPitch) {
            KelInt32 wa, wb;
            std::memcpy(&wa, a, 4);
            std::memcpy(&wb, b, 4);
            const KelInt32 r = _mm_cvtsi128_si32(_mm_avg_epu8(_mm_cvtsi32_si128(wa), _mm_cvtsi32_si128(wb)));
            std::memcpy(dst, &r, 4);
        }
        return;
    default:
        KelGetQPel_C_(a, b, srcPitch, dst, dstPitch, width, height);
    }
}
