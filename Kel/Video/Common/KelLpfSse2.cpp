// SSE2 spatial filters: eight samples a step in 16-bit lanes. Each vector
// step reads only samples its portable twin reads (whole 8-byte groups that
// lie inside the readable region); edges and remainders use the same scalar
// kernels as the portable variants.
#include <emmintrin.h>

#include "Kel/Video/Common/KelLpf.h"
#include "Kel/Video/Common/KelLpfInternal.h"
#include "Kel/Video/Common/KelVideoKernelsInternal.h"

using namespace kellpf;

namespace {

using kelvideokernels::Load16;
using kelvideokernels::LoadWidened8;
using kelvideokernels::StorePacked8;

// Sum of the 3x3 window minus nothing: returns (center, sum of 8 neighbours)
// of samples x..x+7 (reads columns x-1..x+8).
inline void Window3(const KelUint8 *a, const KelUint8 *r, const KelUint8 *b, KelUint x, __m128i *c, __m128i *s8) {
    const __m128i ra = _mm_add_epi16(_mm_add_epi16(LoadWidened8(a + x - 1), LoadWidened8(a + x)), LoadWidened8(a + x + 1));
    const __m128i rb = _mm_add_epi16(_mm_add_epi16(LoadWidened8(b + x - 1), LoadWidened8(b + x)), LoadWidened8(b + x + 1));
    *c = LoadWidened8(r + x);
    *s8 = _mm_add_epi16(_mm_add_epi16(ra, rb), _mm_add_epi16(LoadWidened8(r + x - 1), LoadWidened8(r + x + 1)));
}

// Full-kernel samples of columns 1..width-2 of one row; returns the first
// column left for the scalar kernel.

// Sum of three horizontally adjacent samples for 16 positions, as two
// halves of 16-bit lanes (reads columns x-1..x+16).
inline void Row3(const KelUint8 *p, KelUint x, __m128i *lo, __m128i *hi) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i l = Load16(p + x - 1), c = Load16(p + x), r = Load16(p + x + 1);
    *lo = _mm_add_epi16(_mm_add_epi16(_mm_unpacklo_epi8(l, zero), _mm_unpacklo_epi8(c, zero)),
                        _mm_unpacklo_epi8(r, zero));
    *hi = _mm_add_epi16(_mm_add_epi16(_mm_unpackhi_epi8(l, zero), _mm_unpackhi_epi8(c, zero)),
                        _mm_unpackhi_epi8(r, zero));
}

KelUint FullRow(const KelUint8 *a, const KelUint8 *r, const KelUint8 *b, KelUint8 *d, KelUint width) {
    KelUint x = 1;
    const __m128i eight = _mm_set1_epi16(8);
    const __m128i zero = _mm_setzero_si128();
    // 16 samples a step: (8c + S8 + 8) >> 4 = (7c + S9 + 8) >> 4, S9 the 3x3 sum.
    for (; x + 16 <= width - 1; x += 16) {
        __m128i alo, ahi, rlo, rhi, blo, bhi;
        Row3(a, x, &alo, &ahi);
        Row3(r, x, &rlo, &rhi);
        Row3(b, x, &blo, &bhi);
        const __m128i c = Load16(r + x);
        const __m128i clo = _mm_unpacklo_epi8(c, zero), chi = _mm_unpackhi_epi8(c, zero);
        const __m128i seven = _mm_set1_epi16(7);
        const __m128i lo = _mm_srli_epi16(
            _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(clo, seven), _mm_add_epi16(alo, _mm_add_epi16(rlo, blo))),
                          eight),
            4);
        const __m128i hi = _mm_srli_epi16(
            _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(chi, seven), _mm_add_epi16(ahi, _mm_add_epi16(rhi, bhi))),
                          eight),
            4);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(d + x), _mm_packus_epi16(lo, hi));
    }
    for (; x + 8 <= width - 1; x += 8) {  // the last group reads column x + 8 <= width - 1
        __m128i c, s8;
        Window3(a, r, b, x, &c, &s8);
        StorePacked8(d + x, _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(c, 3), s8), eight), 4));
    }
    for (; x + 1 < width; ++x) {
        d[x] = Full(a, r, b, x);
    }
    return x;
}

// Eight outputs k..k+7 of the halving filter on an inner output row, in
// 16-bit lanes; rows holds the source rows above, at, below and two below
// the output row's first source row. Each load of 16 bytes at column c
// splits into its even and odd columns, so every tap of an output's 2x2
// group of 3x3 windows is a lane-wise sum: columns 2k-1 (m), 2k (e),
// 2k+1 (o), 2k+2 (p). Reads columns 2k-1..2k+16.
inline __m128i HalveStep(const KelUint8 *const rows[4], KelUint k) {
    const __m128i low = _mm_set1_epi16(0xFF);
    __m128i m[4], e[4], o[4], p[4];
    for (int i = 0; i < 4; ++i) {
        const KelUint8 *s = rows[i] + 2 * static_cast<size_t>(k);
        const __m128i c = Load16(s);
        m[i] = _mm_and_si128(Load16(s - 1), low);
        e[i] = _mm_and_si128(c, low);
        o[i] = _mm_srli_epi16(c, 8);
        p[i] = _mm_srli_epi16(Load16(s + 1), 8);
    }
    // Column sums of the upper (v0: rows 0..2) and lower (v1: rows 1..3)
    // windows; the rounding 8 of every filtered sample rides on the e column,
    // which each of the four windows sums once.
    const auto columns = [](const __m128i x[4], __m128i add, __m128i *v0, __m128i *v1) {
        const __m128i mid = _mm_add_epi16(_mm_add_epi16(x[1], x[2]), add);
        *v0 = _mm_add_epi16(x[0], mid);
        *v1 = _mm_add_epi16(mid, x[3]);
    };
    const __m128i zero = _mm_setzero_si128();
    __m128i m0, m1, e0, e1, o0, o1, p0, p1;
    columns(m, zero, &m0, &m1);
    columns(e, _mm_set1_epi16(8), &e0, &e1);
    columns(o, zero, &o0, &o1);
    columns(p, zero, &p0, &p1);
    const __m128i seven = _mm_set1_epi16(7);
    const __m128i t0 = _mm_add_epi16(e0, o0), t1 = _mm_add_epi16(e1, o1);
    // (7c + S9 + 8) >> 4 for the four samples of each group (at most 4,088).
    const __m128i l00 = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(t0, m0), _mm_mullo_epi16(e[1], seven)), 4);
    const __m128i l01 = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(t0, p0), _mm_mullo_epi16(o[1], seven)), 4);
    const __m128i l10 = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(t1, m1), _mm_mullo_epi16(e[2], seven)), 4);
    const __m128i l11 = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(t1, p1), _mm_mullo_epi16(o[2], seven)), 4);
    const __m128i sum = _mm_add_epi16(_mm_add_epi16(l00, l01), _mm_add_epi16(l10, l11));
    return _mm_srli_epi16(_mm_add_epi16(sum, _mm_set1_epi16(2)), 2);
}

}  // namespace

void KelLpf3x3_SSE2_(const KelUint8 *src, KelInt srcPitch, KelUint width, KelUint height, KelUint8 *dst,
                     KelInt dstPitch, KelBool top, KelBool bottom) {
    if (width <= 8 || height < 2) {
        KelLpf3x3_C_(src, srcPitch, width, height, dst, dstPitch, top, bottom);
        return;
    }
    const KelUint last = width - 1;
    for (KelUint y = 0; y < height; ++y) {
        const KelUint8 *r = Row(src, srcPitch, y);
        KelUint8 *d = Row(dst, dstPitch, y);
        const bool firstRow = y == 0, lastRow = y == height - 1;
        if ((firstRow && !top) || (lastRow && !bottom)) {
            const KelUint8 *v = firstRow ? Row(src, srcPitch, 1) : Row(src, srcPitch, static_cast<ptrdiff_t>(y) - 1);
            d[0] = OpenCorner(r, v, 0, 1);
            for (KelUint x = 1; x < last; ++x) {
                d[x] = OpenRow(r, v, x);
            }
            d[last] = OpenCorner(r, v, last, last - 1);
            continue;
        }
        const KelUint8 *a = Row(src, srcPitch, static_cast<ptrdiff_t>(y) - 1);
        const KelUint8 *b = Row(src, srcPitch, static_cast<ptrdiff_t>(y) + 1);
        d[0] = Side(a, r, b, 0, 1);
        FullRow(a, r, b, d, width);
        d[last] = Side(a, r, b, last, last - 1);
    }
}

void KelLpf3x3WholeFrame_SSE2_(const KelUint8 *src, KelInt srcPitch, KelUint width, KelUint height, KelUint8 *dst,
                               KelInt dstPitch, KelBool top, KelBool bottom) {
    if (width < 16 || height < 3) {
        KelLpf3x3WholeFrame_C_(src, srcPitch, width, height, dst, dstPitch, top, bottom);
        return;
    }
    KelUint begin = 0, end = height;
    if (!bottom) {
        memcpy(Row(dst, dstPitch, height - 1), Row(src, srcPitch, height - 1), width);
        end = height - 1;
    }
    if (!top) {
        memcpy(dst, src, width);
        begin = 1;
    }
    for (KelUint y = begin; y < end; ++y) {
        const KelUint8 *r = Row(src, srcPitch, y);
        KelUint8 *d = Row(dst, dstPitch, y);
        d[0] = r[0];
        FullRow(Row(src, srcPitch, static_cast<ptrdiff_t>(y) - 1), r, Row(src, srcPitch, static_cast<ptrdiff_t>(y) + 1),
                d, width);
        d[width - 1] = r[width - 1];
    }
}

void KelLpf5x5VariableStrength_SSE2_(const KelUint8 *src, KelInt srcPitch, KelUint width, KelUint height,
                                     KelUint8 *dst, KelInt dstPitch, KelUint8 * /*scratch*/, KelBool left,
                                     KelBool right, KelBool top, KelBool bottom, KelUint strength) {
    if (height < 2) {
        KelLpf5x5VariableStrength_C_(src, srcPitch, width, height, dst, dstPitch, nullptr, left, right, top, bottom,
                                     strength);
        return;
    }
    // Only bits 8..15 of the sum are kept, and they depend on the sum modulo
    // 2^16: wrapping 16-bit lanes give exactly the portable bytes for every
    // strength. c*(256 - 24s) + s*(S25 - c) = c*(256 - 25s) + s*S25.
    const __m128i wc = _mm_set1_epi16(static_cast<short>(static_cast<KelUint16>(256u - 25u * strength)));
    const __m128i ws = _mm_set1_epi16(static_cast<short>(static_cast<KelUint16>(strength)));
    const __m128i round = _mm_set1_epi16(128);
    const ptrdiff_t rowBegin = top ? 0 : 2, rowEnd = bottom ? height : static_cast<ptrdiff_t>(height) - 2;
    const ptrdiff_t colBegin = left ? 0 : 2, colEnd = right ? width : static_cast<ptrdiff_t>(width) - 2;
    for (ptrdiff_t y = 0; y < static_cast<ptrdiff_t>(height); ++y) {
        const KelUint8 *r = Row(src, srcPitch, y);
        KelUint8 *d = Row(dst, dstPitch, y);
        if (y < rowBegin || y >= rowEnd) {
            memcpy(d, r, width);
            continue;
        }
        for (ptrdiff_t x = 0; x < colBegin && x < static_cast<ptrdiff_t>(width); ++x) {
            d[x] = r[x];
        }
        ptrdiff_t x = colBegin;
        // A group of 8 reads columns x-2..x+9, all inside the readable area
        // whenever its outputs are filtered columns.
        for (; x + 8 <= colEnd; x += 8) {
            __m128i s25 = _mm_setzero_si128();
            for (ptrdiff_t dy = -2; dy <= 2; ++dy) {
                const KelUint8 *w = Row(src, srcPitch, y + dy) + x;
                s25 = _mm_add_epi16(s25, _mm_add_epi16(_mm_add_epi16(LoadWidened8(w - 2), LoadWidened8(w - 1)),
                                                       _mm_add_epi16(_mm_add_epi16(LoadWidened8(w), LoadWidened8(w + 1)),
                                                                     LoadWidened8(w + 2))));
            }
            const __m128i c = LoadWidened8(r + x);
            const __m128i sum = _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(c, wc), _mm_mullo_epi16(s25, ws)), round);
            StorePacked8(d + x, _mm_srli_epi16(sum, 8));
        }
        for (; x < colEnd; ++x) {
            d[x] = Window5(src, srcPitch, y, x, strength);
        }
        for (x = colEnd < 0 ? 0 : colEnd; x < static_cast<ptrdiff_t>(width); ++x) {
            d[x] = r[x];
        }
    }
}

void KelSharpen_SSE2_(const KelUint8 *src, KelInt srcPitch, KelUint width, KelUint height, KelUint8 *lowPass,
                      KelInt lowPassPitch, KelUint8 *dst, KelInt dstPitch, KelUint shift) {
    if (width < 24 || height < 3) {
        KelSharpen_C_(src, srcPitch, width, height, lowPass, lowPassPitch, dst, dstPitch, shift);
        return;
    }
    KelLpf3x3WholeFrame_SSE2_(src, srcPitch, width, height, lowPass, lowPassPitch, false, false);
    shift = SharpenShift(shift);
    const __m128i count = _mm_cvtsi32_si128(static_cast<int>(shift));
    if (src != dst) {
        memcpy(dst, src, width);
    }
    for (KelUint y = 1; y + 1 < height; ++y) {
        const KelUint8 *s = Row(src, srcPitch, y);
        KelUint8 *d = Row(dst, dstPitch, y);
        const KelUint8 *la = Row(lowPass, lowPassPitch, static_cast<ptrdiff_t>(y) - 1);
        const KelUint8 *l = Row(lowPass, lowPassPitch, y);
        const KelUint8 *lb = Row(lowPass, lowPassPitch, static_cast<ptrdiff_t>(y) + 1);
        d[0] = s[0];
        KelUint x = 1;
        for (; x + 8 <= width - 1; x += 8) {
            __m128i c, s8;
            Window3(la, l, lb, x, &c, &s8);
            const __m128i lap = _mm_sra_epi16(_mm_sub_epi16(_mm_slli_epi16(c, 3), s8), count);
            // Source plus term, saturated to 0..255 by the pack.
            StorePacked8(d + x, _mm_add_epi16(LoadWidened8(s + x), lap));
        }
        for (; x + 1 < width; ++x) {
            d[x] = SharpenSample(la, l, lb, x, s[x], shift);
        }
        d[width - 1] = s[width - 1];
    }
    const KelUint8 *sl = Row(src, srcPitch, height - 1);
    KelUint8 *dl = Row(dst, dstPitch, height - 1);
    if (sl != dl) {
        memcpy(dl, sl, width);
    }
}

void KelLpf3x3WholeFrameHalve_SSE2_(const KelUint8 *src, KelInt srcPitch, KelUint width, KelUint height, KelUint8 *dst,
                                    KelInt dstPitch, KelBool top, KelBool bottom) {
    constexpr KelUint kStep = 8;
    const KelUint outWidth = width / 2;
    // Outputs 1..end-1 read columns 1..width-1 only: the vector steps' range.
    const KelUint end = width >= 3 ? (width - 1) / 2 : 0;
    for (KelUint y = 0; y < height / 2; ++y) {
        KelUint8 *d = Row(dst, dstPitch, y);
        if (!HalveRowIsInner(y, height, top, bottom) || end < kStep + 1) {
            HalveRowScalar(src, srcPitch, width, height, top, bottom, y, 0, outWidth, d);
            continue;
        }
        const KelUint8 *rows[4];
        for (int i = 0; i < 4; ++i) rows[i] = Row(src, srcPitch, 2 * static_cast<ptrdiff_t>(y) - 1 + i);
        d[0] = HalveInnerAt(rows, width, 0);
        KelUint k = 1;
        for (; k + kStep <= end; k += kStep) StorePacked8(d + k, HalveStep(rows, k));
        // The remainder as one step ending at the range's end (it rewrites
        // some outputs with the same values).
        if (k < end) StorePacked8(d + end - kStep, HalveStep(rows, end - kStep));
        for (KelUint x = end; x < outWidth; ++x) d[x] = HalveInnerAt(rows, width, x);
    }
}
