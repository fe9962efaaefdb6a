// SSSE3 packed-format conversions: byte shuffles gather luma and chroma,
// 16 pixels of a row pair (packed 4:2:2) or 16 chroma pairs (M420) a step;
// the rest by the shared scalar rule, so the bytes equal the portable ones.
#include <tmmintrin.h>

#include <cstring>

#include "Kel/Video/Common/KelPackedYuv.h"
#include "Kel/Video/Common/KelPackedYuvInternal.h"
#include "Kel/Video/Common/KelVideoKernelsInternal.h"

using namespace kelpacked;

namespace {

// Lets the compiler use SSSE3 in the marked functions without enabling it for the whole file. They
// may run only on a processor that has SSSE3, so the caller must choose them accordingly.
#define KEL_SSSE3 __attribute__((target("ssse3")))

using kelvideokernels::Load16;

// Eight pixels: luma to bytes 0..7, U to 8..11, V to 12..15.
KEL_SSSE3 inline __m128i GatherMask(const Order &o) {
    // kYuy2 gives luma indices 0, 2 ... 14, U 1, 5, 9, 13 and V 3, 7, 11, 15; kUyvy gives 1, 3 ...
    // 15, then 0, 4, 8, 12 and 2, 6, 10, 14. All four offsets come from o, so no separate flag for
    // the order is needed.
    const char y0 = static_cast<char>(o.y0), y1 = static_cast<char>(o.y1), u = static_cast<char>(o.u),
               vv = static_cast<char>(o.v);
    const __m128i shuffle =
        _mm_setr_epi8(y0, y1, static_cast<char>(4 + y0), static_cast<char>(4 + y1), static_cast<char>(8 + y0),
                      static_cast<char>(8 + y1), static_cast<char>(12 + y0), static_cast<char>(12 + y1), u,
                      static_cast<char>(4 + u), static_cast<char>(8 + u), static_cast<char>(12 + u), vv,
                      static_cast<char>(4 + vv), static_cast<char>(8 + vv), static_cast<char>(12 + vv));
    return shuffle;
}

KEL_SSSE3 void Packed422(const Order &o, KEL_TO_I420_ARGS) {
    const KelUint32 h = Orient(src, srcPitch, height);
    KelUint32 done = 0;
    if (h >= 2 && width >= 16) {
        // Width 50 has 25 pairs: three steps convert 24 of them, and Packed422Rows takes pair 24.
        const KelUint32 steps = (width / 2) / 8;
        const __m128i mask = GatherMask(o);
        // The lambda is a function of its own, so it carries the target attribute itself.
        auto Gather = [mask](__m128i v) KEL_SSSE3 { return _mm_shuffle_epi8(v, mask); };
        for (KelUint32 i = 0; i < h / 2; ++i) {
            const KelUint8 *r0 = src + Off(2 * i, srcPitch), *r1 = r0 + srcPitch;
            KelUint8 *y0 = dstY + Off(2 * i, dstYPitch), *y1 = y0 + dstYPitch;
            KelUint8 *u = dstU + Off(i, dstUPitch), *v = dstV + Off(i, dstVPitch);
            for (KelUint32 k = 0; k < steps; ++k) {
                const __m128i a0 = Gather(Load16(r0 + 32 * k)), a1 = Gather(Load16(r0 + 32 * k + 16));
                const __m128i b0 = Gather(Load16(r1 + 32 * k)), b1 = Gather(Load16(r1 + 32 * k + 16));
                _mm_storeu_si128(reinterpret_cast<__m128i *>(y0 + 16 * k), _mm_unpacklo_epi64(a0, a1));
                _mm_storeu_si128(reinterpret_cast<__m128i *>(y1 + 16 * k), _mm_unpacklo_epi64(b0, b1));
                // 32-bit lanes 2 and 3 hold four U and four V of each half.
                const __m128i c = _mm_unpackhi_epi32(_mm_avg_epu8(a0, b0), _mm_avg_epu8(a1, b1));
                // Interleaving the upper 32-bit lanes gives U0-3, U4-7, V0-3, V4-7, so the low
                // half of c is U and the high half V. The averages also mix the luma bytes, but
                // those lie in the lower lanes and are dropped.
                _mm_storel_epi64(reinterpret_cast<__m128i *>(u + 8 * k), c);
                _mm_storel_epi64(reinterpret_cast<__m128i *>(v + 8 * k), _mm_unpackhi_epi64(c, c));
            }
        }
        done = 8 * steps;
    }
    Packed422Rows(o, dstY, dstYPitch, dstU, dstUPitch, dstV, dstVPitch, src, srcPitch, width, h, done);
    // An odd last row is not part of any row pair above, so it is converted here in full, from
    // pair 0.
    Packed422OddRow(o, dstY, dstYPitch, dstU, dstUPitch, dstV, dstVPitch, src, srcPitch, width, h);
}

}  // namespace

KEL_SSSE3 void KelYUY2ToI420_SSSE3_(KEL_TO_I420_ARGS) {
    Packed422(kYuy2, dstY, dstYPitch, dstU, dstUPitch, dstV, dstVPitch, src, srcPitch, width, height);
}
KEL_SSSE3 void KelUYVYToI420_SSSE3_(KEL_TO_I420_ARGS) {
    Packed422(kUyvy, dstY, dstYPitch, dstU, dstUPitch, dstV, dstVPitch, src, srcPitch, width, height);
}

KEL_SSSE3 void KelM420ToI420_SSSE3_(KEL_TO_I420_ARGS) {
    // Must precede the cast below, which would turn a negative height into a huge group count.
    if (height < 0) return;
    const KelUint32 groups = static_cast<KelUint32>(height) / 2;
    const KelUint32 steps = (width / 2) / 8;
    // Even bytes, the U samples, go to the low half and odd bytes, the V samples, to the high
    // half, so one shuffle serves both planes.
    const __m128i split = _mm_setr_epi8(0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15);
    for (KelUint32 i = 0; i < groups; ++i) {
        const KelUint8 *g = src + Off(i, srcPitch);
        std::memcpy(dstY + Off(2 * i, dstYPitch), g, width);
        std::memcpy(dstY + Off(2 * i + 1, dstYPitch), g + width, width);
        const KelUint8 *c = g + 2 * static_cast<size_t>(width);
        for (KelUint32 k = 0; k < steps; ++k) {
            const __m128i s = _mm_shuffle_epi8(Load16(c + 16 * k), split);
            _mm_storel_epi64(reinterpret_cast<__m128i *>(dstU + Off(i, dstUPitch) + 8 * k), s);
            _mm_storel_epi64(reinterpret_cast<__m128i *>(dstV + Off(i, dstVPitch) + 8 * k), _mm_unpackhi_epi64(s, s));
        }
    }
    // For width 50 the three steps end at pair 24, which is left to this call.
    M420Rows(dstY, dstYPitch, dstU, dstUPitch, dstV, dstVPitch, src, srcPitch, width, groups, 8 * steps);
}
