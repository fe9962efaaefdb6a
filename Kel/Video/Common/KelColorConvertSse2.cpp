// SSE2 colour conversions: eight pixels a step forward, sixteen a step
// inverse (dithered too); the rest of every row pair and odd columns and
// rows go through the shared per-pixel code, so the bytes equal the
// portable variants'.
#include <emmintrin.h>

#include "Kel/Video/Common/KelColorConvert.h"
#include "Kel/Video/Common/KelColorConvertInternal.h"

namespace {

// Takes one byte from each of eight four-byte pixels and widens it to 16 bits, pixels of a first,
// then those of b. The mask keeps values at 255 or less, so the signed pack never saturates.
inline __m128i Channel8(__m128i a, __m128i b, int byte) {
    const __m128i mask = _mm_set1_epi32(0xFF);
    const __m128i ca = _mm_and_si128(_mm_srl_epi32(a, _mm_cvtsi32_si128(8 * byte)), mask);
    const __m128i cb = _mm_and_si128(_mm_srl_epi32(b, _mm_cvtsi32_si128(8 * byte)), mask);
    return _mm_packs_epi32(ca, cb);
}

// The adds and low-half multiplies wrap modulo 65536, so the result is exact only if the true sum
// fits 16 bits. The caller picks the sign by its shift: logical for luma, arithmetic for chroma.
inline __m128i Weighted(__m128i r, __m128i g, __m128i b, int wr, int wg, int wb) {
    return _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(r, _mm_set1_epi16(static_cast<short>(wr))),
                                       _mm_mullo_epi16(g, _mm_set1_epi16(static_cast<short>(wg)))),
                         _mm_mullo_epi16(b, _mm_set1_epi16(static_cast<short>(wb))));
}

// (left + right + 1) >> 1 of neighbouring 16-bit lanes, four results packed twice.
inline __m128i PairAverage(__m128i v) {
    const __m128i even = _mm_and_si128(v, _mm_set1_epi32(0xFFFF));
    const __m128i odd = _mm_srli_epi32(v, 16);
    // The upper half of each 32-bit lane is zero in both inputs and averages to zero, so the pack
    // sees plain small numbers. Neighbours 10 and 13 give (10 + 13 + 1) >> 1 = 12.
    const __m128i avg = _mm_avg_epu16(even, odd);
    return _mm_packs_epi32(avg, avg);
}

void StoreLuma(KelUint8 *out, __m128i r, __m128i g, __m128i b, const KelColorMatrix &m) {
    // A luma sum can pass 32767 and would then look negative to an arithmetic shift, hence the
    // logical one. A sum of 56100 gives 219, and 235 after the 16 is added.
    __m128i y = _mm_srli_epi16(Weighted(r, g, b, m.m[0], m.m[1], m.m[2]), 8);
    y = _mm_add_epi16(y, _mm_set1_epi16(16));
    _mm_storel_epi64(reinterpret_cast<__m128i *>(out), _mm_packus_epi16(y, y));
}

void StoreChroma(KelUint8 *out, __m128i r, __m128i g, __m128i b, int wr, int wg, int wb) {
    // Chroma sums carry a sign, and the arithmetic shift rounds towards minus infinity: a sum of
    // -300 gives -2, stored as 126. The sum must therefore fit a signed 16-bit lane.
    __m128i c = _mm_srai_epi16(Weighted(r, g, b, wr, wg, wb), 8);
    c = _mm_add_epi16(c, _mm_set1_epi16(128));
    const int bytes = _mm_cvtsi128_si32(_mm_packus_epi16(c, c));
    // Writes exactly four bytes, so the last block of a row does not spill past its chroma
    // samples, and out needs no alignment.
    std::memcpy(out, &bytes, 4);
}

void Forward(const kelcolor::Layout &l, const KelColorMatrix &m, KelUint8 *dstY, KelInt32 yp, KelUint8 *dstU,
             KelInt32 up, KelUint8 *dstV, KelInt32 vp, const KelUint8 *src, KelInt32 sp, KelUint32 w, KelInt32 height) {
    KelUint32 h = static_cast<KelUint32>(height);
    // A negative height means the source is read bottom-up: start at its last row and step
    // backwards. For -4, h is 4 and src moves on by three rows. The unsigned subtraction also
    // holds for the most negative height.
    if (height < 0) {
        h = 0u - static_cast<KelUint32>(height);
        src += static_cast<ptrdiff_t>(h - 1) * sp;
        sp = -sp;
    }
    // Counts in chroma columns, four to a block of eight pixels. With w = 22 there are 11 full
    // columns and so 2 blocks; columns 8 to 10 are left for the per-pixel call.
    const KelUint32 blocks = (w / 2) / 4;
    for (KelUint32 cy = 0; cy < h / 2; ++cy) {
        const KelUint8 *row0 = src + static_cast<ptrdiff_t>(2 * cy) * sp;
        const KelUint8 *row1 = row0 + sp;
        KelUint8 *y0 = dstY + static_cast<ptrdiff_t>(2 * cy) * yp;
        KelUint8 *y1 = y0 + yp;
        KelUint8 *u = dstU + static_cast<ptrdiff_t>(cy) * up;
        KelUint8 *v = dstV + static_cast<ptrdiff_t>(cy) * vp;
        for (KelUint32 k = 0; k < blocks; ++k) {
            const __m128i a0 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(row0 + 32 * k));
            const __m128i a1 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(row0 + 32 * k + 16));
            const __m128i b0 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(row1 + 32 * k));
            const __m128i b1 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(row1 + 32 * k + 16));
            const __m128i r0 = Channel8(a0, a1, l.r), g0 = Channel8(a0, a1, l.g), bl0 = Channel8(a0, a1, l.b);
            const __m128i r1 = Channel8(b0, b1, l.r), g1 = Channel8(b0, b1, l.g), bl1 = Channel8(b0, b1, l.b);
            StoreLuma(y0 + 8 * k, r0, g0, bl0, m);
            StoreLuma(y1 + 8 * k, r1, g1, bl1, m);
            // Rows are averaged before columns, and each step rounds up, so the order shows in the
            // output. Pixels 1 1 over 2 0 give 2 and 1 down the columns, then 2; averaging along
            // the rows first would give 1.
            const __m128i r = PairAverage(_mm_avg_epu16(r0, r1));
            const __m128i g = PairAverage(_mm_avg_epu16(g0, g1));
            const __m128i b = PairAverage(_mm_avg_epu16(bl0, bl1));
            StoreChroma(u + 4 * k, r, g, b, m.m[3], m.m[4], m.m[5]);
            StoreChroma(v + 4 * k, r, g, b, m.m[6], m.m[7], m.m[8]);
        }
    }
    // Right-hand strip of the full row pairs, from the first chroma column the blocks did not
    // reach; rounding w up takes in an odd last column.
    kelcolor::ForwardBlocks(l, m, dstY, yp, dstU, up, dstV, vp, src, sp, w, h, 4 * blocks, (w + 1) / 2, 0, h / 2);
    // The last row when h is odd, over the full width. For even h the row range is empty. Both
    // calls take the already flipped src and sp together with the positive h.
    kelcolor::ForwardBlocks(l, m, dstY, yp, dstU, up, dstV, vp, src, sp, w, h, 0, (w + 1) / 2, h / 2, (h + 1) / 2);
}

// Converts sixteen pixels of one row. The chroma terms arrive already doubled to one lane per
// pixel, so the caller can reuse them for both rows of a pair.
void InverseRow(const kelcolor::Layout &l, __m128i y, KelUint8 *out, __m128i rvLo, __m128i rvHi, __m128i gLo,
                __m128i gHi, __m128i buLo, __m128i buHi, const kelcolor::Inverse &k) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i w149 = _mm_set1_epi16(149);
    // 255 * 149 = 37995 exceeds the signed range but fits unsigned, so the shift must be logical.
    // Luma 235 becomes 35015 >> 7 = 273; results above 255 are left for the final pack to clamp.
    const __m128i yLo = _mm_srli_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(y, zero), w149), 7);
    const __m128i yHi = _mm_srli_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(y, zero), w149), 7);
    const __m128i offR = _mm_set1_epi16(static_cast<short>(k.offR));
    const __m128i offB = _mm_set1_epi16(static_cast<short>(k.offB));
    // Offsets come off in signed 16-bit lanes, where a result may be negative or above 255. The
    // unsigned pack brings it back to 0..255, so no earlier clamp is needed.
    const __m128i r = _mm_packus_epi16(_mm_sub_epi16(_mm_add_epi16(yLo, rvLo), offR),
                                       _mm_sub_epi16(_mm_add_epi16(yHi, rvHi), offR));
    const __m128i g = _mm_packus_epi16(_mm_add_epi16(yLo, gLo), _mm_add_epi16(yHi, gHi));
    const __m128i b = _mm_packus_epi16(_mm_sub_epi16(_mm_add_epi16(yLo, buLo), offB),
                                       _mm_sub_epi16(_mm_add_epi16(yHi, buHi), offB));
    // Indexed by byte position within a pixel. The layout's four positions must be a permutation
    // of 0 to 3, or an entry would be read without having been set.
    __m128i ch[4];
    ch[l.r] = r;
    ch[l.g] = g;
    ch[l.b] = b;
    ch[l.a] = _mm_set1_epi8(static_cast<char>(0xFF));
    // Two rounds of interleaving turn four planes into pixels: first bytes 0 with 1 and 2 with 3,
    // then those pairs. The four stores hold pixels 0-3, 4-7, 8-11 and 12-15 in order.
    const __m128i t0 = _mm_unpacklo_epi8(ch[0], ch[1]), t1 = _mm_unpackhi_epi8(ch[0], ch[1]);
    const __m128i t2 = _mm_unpacklo_epi8(ch[2], ch[3]), t3 = _mm_unpackhi_epi8(ch[2], ch[3]);
    __m128i *o = reinterpret_cast<__m128i *>(out);
    _mm_storeu_si128(o + 0, _mm_unpacklo_epi16(t0, t2));
    _mm_storeu_si128(o + 1, _mm_unpackhi_epi16(t0, t2));
    _mm_storeu_si128(o + 2, _mm_unpacklo_epi16(t1, t3));
    _mm_storeu_si128(o + 3, _mm_unpackhi_epi16(t1, t3));
}

// Eight noise samples from the table (it repeats its head after the end).
inline __m128i Noise8(KelUint32 index) {
    // The load runs seven entries past the chosen one, so the repeated head must be at least seven
    // entries long.
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(&KelTblDitherStd4[index % kKelDitherTableSize]));
}

}  // namespace

namespace kelcolor {

// Sixteen pixels of each row pair a step; with dither 1-3 the noise is added
// in 16-bit lanes exactly as the scalar rule, from the given start words.
void InverseSse2(const Layout &l, const Inverse &k, KEL_I420_TO_RGB_ARGS, const DitherStart &d) {
    // Chroma columns finished by the vector loop. It stays 0 for a dither value outside 0 to 3,
    // and InverseBlocks then starts from the first column.
    KelUint32 done = 0;
    if (dither >= 0 && dither <= 3) {
        const __m128i zero = _mm_setzero_si128(), top = _mm_set1_epi16(255);
        const KelUint32 blocks = (width / 2) / 8;
        // Noise entries used per luma row (width rounded up to a multiple of 8) and per chroma
        // row. For width 36 these are 40 and 18. A sample's noise thus depends on its position
        // alone, not on the order of conversion.
        const KelUint32 a = (width + 7) & ~7u, n = width / 2;
        // Each rounding term is half the divisor of its shift, and chroma shifts one bit more than
        // luma. With dither 1, a noise sample of 12 adds (12 + 2) >> 2 = 3 to luma and (12 + 4) >>
        // 3 = 2 to chroma.
        const __m128i roundY = _mm_set1_epi16(static_cast<short>(dither == 1 ? 2 : (dither == 2 ? 1 : 0)));
        const __m128i roundC = _mm_set1_epi16(static_cast<short>(dither != 0 ? 1 << (3 - dither) : 0));
        const __m128i shiftY = _mm_cvtsi32_si128(3 - dither), shiftC = _mm_cvtsi32_si128(4 - dither);
        // bytes8 widened, plus noise, clipped to 0..255.
        auto noisy = [&](__m128i bytes8, KelUint32 index, __m128i round, __m128i shift) {
            const __m128i v = _mm_add_epi16(_mm_unpacklo_epi8(bytes8, zero),
                                            _mm_sra_epi16(_mm_add_epi16(Noise8(index), round), shift));
            // Chroma goes on to multiplies and logical shifts that take it as unsigned, so a
            // negative lane must not get through.
            return _mm_min_epi16(_mm_max_epi16(v, zero), top);
        };
        for (KelUint32 cy = 0; cy < height / 2; ++cy) {
            const KelUint8 *u8 = srcU + static_cast<ptrdiff_t>(cy) * srcUPitch;
            const KelUint8 *v8 = srcV + static_cast<ptrdiff_t>(cy) * srcVPitch;
            const KelUint8 *y0 = srcY + static_cast<ptrdiff_t>(2 * cy) * srcYPitch;
            KelUint8 *o0 = dst + static_cast<ptrdiff_t>(2 * cy) * dstPitch;
            for (KelUint32 j = 0; j < blocks; ++j) {
                const __m128i u8j = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(u8 + 8 * j));
                const __m128i v8j = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(v8 + 8 * j));
                __m128i u, v;
                if (dither != 0) {
                    u = noisy(u8j, d.iU + cy * n + 8 * j, roundC, shiftC);
                    v = noisy(v8j, d.iV + cy * n + 8 * j, roundC, shiftC);
                } else {
                    u = _mm_unpacklo_epi8(u8j, zero);
                    v = _mm_unpacklo_epi8(v8j, zero);
                }
                // The logical shifts here treat the products as unsigned, so they must stay below
                // 65536. Only the green term is subtracted from its offset at this point; red and
                // blue lose theirs in InverseRow.
                const __m128i rv = _mm_srli_epi16(_mm_mullo_epi16(v, _mm_set1_epi16(static_cast<short>(k.vR))), 7);
                const __m128i gs = _mm_srli_epi16(
                    _mm_add_epi16(_mm_mullo_epi16(u, _mm_set1_epi16(static_cast<short>(k.uG))),
                                  _mm_mullo_epi16(v, _mm_set1_epi16(static_cast<short>(k.vG)))),
                    6);
                const __m128i g = _mm_sub_epi16(_mm_set1_epi16(static_cast<short>(k.offG)), gs);
                const __m128i bu = _mm_srli_epi16(_mm_mullo_epi16(u, _mm_set1_epi16(static_cast<short>(k.uB))), 6);
                // Doubles every lane (c0 c0 c1 c1 ...), as one chroma sample serves two
                // neighbouring pixels.
                const __m128i rvLo = _mm_unpacklo_epi16(rv, rv), rvHi = _mm_unpackhi_epi16(rv, rv);
                const __m128i gLo = _mm_unpacklo_epi16(g, g), gHi = _mm_unpackhi_epi16(g, g);
                const __m128i buLo = _mm_unpacklo_epi16(bu, bu), buHi = _mm_unpackhi_epi16(bu, bu);
                for (KelUint32 r = 0; r < 2; ++r) {
                    const KelUint8 *row = y0 + static_cast<ptrdiff_t>(r) * srcYPitch;
                    __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i *>(row + 16 * j));
                    if (dither != 0) {
                        // For width 36, row 3 and block 1 this is 3 * 40 + 16 = 136 entries past
                        // iY.
                        const KelUint32 base = d.iY + (2 * cy + r) * a + 16 * j;
                        // noisy widens only the low eight bytes, so the upper eight are moved down
                        // and take the noise that starts eight entries later.
                        y = _mm_packus_epi16(noisy(y, base, roundY, shiftY),
                                             noisy(_mm_unpackhi_epi64(y, y), base + 8, roundY, shiftY));
                    }
                    KelUint8 *out = o0 + static_cast<ptrdiff_t>(r) * dstPitch + 64 * j;
                    InverseRow(l, y, out, rvLo, rvHi, gLo, gHi, buLo, buHi, k);
                }
            }
        }
        done = 8 * blocks;
    }
    // Gets the same start words as the vector loop. Ending at width / 2 leaves out an odd last
    // column.
    InverseBlocks(l, k, srcY, srcYPitch, srcU, srcUPitch, srcV, srcVPitch, dst, dstPitch, width, height, done,
                  width / 2, dither, d);
    InverseFillOdd(dst, dstPitch, width, height);
}

}  // namespace kelcolor

namespace {

void Inverse(const kelcolor::Layout &l, const kelcolor::Inverse &k, KEL_I420_TO_RGB_ARGS) {
    // Drawn once per picture and handed down, so InverseSse2 itself draws nothing and repeats its
    // result for equal arguments.
    const kelcolor::DitherStart d = dither != 0 ? kelcolor::DrawDitherStart() : kelcolor::DitherStart{0, 0, 0};
    kelcolor::InverseSse2(l, k, srcY, srcYPitch, srcU, srcUPitch, srcV, srcVPitch, dst, dstPitch, width, height,
                          dither, d);
}

}  // namespace

// The body uses parameter names that come from the argument-list macro, so both must change
// together.
#define KEL_DEFINE_FORWARD(stem, layout, matrix)                                                                   \
    void stem##_SSE2_(KEL_RGB_TO_I420_ARGS) {                                                                      \
        Forward(layout, matrix, dstY, dstYPitch, dstU, dstUPitch, dstV, dstVPitch, src, srcPitch, width, height); \
    }
KEL_DEFINE_FORWARD(KelRGBAToI420, kelcolor::kRGBA, kelcolor::kForward601)
KEL_DEFINE_FORWARD(KelBGRAToI420, kelcolor::kBGRA, kelcolor::kForward601)
KEL_DEFINE_FORWARD(KelBGRAToI420UsingBT709, kelcolor::kBGRA, kelcolor::kForward709)
KEL_DEFINE_FORWARD(KelARGBToI420, kelcolor::kARGB, kelcolor::kForward601)
KEL_DEFINE_FORWARD(KelABGRToI420, kelcolor::kABGR, kelcolor::kForward601)
#undef KEL_DEFINE_FORWARD

#define KEL_DEFINE_INVERSE(stem, layout, constants)                                                                  \
    void stem##_SSE2_(KEL_I420_TO_RGB_ARGS) {                                                                        \
        Inverse(layout, constants, srcY, srcYPitch, srcU, srcUPitch, srcV, srcVPitch, dst, dstPitch, width, height, \
                dither);                                                                                             \
    }
KEL_DEFINE_INVERSE(KelI420ToRGBA, kelcolor::kRGBA, kelcolor::kInverse601)
KEL_DEFINE_INVERSE(KelI420ToBGRA, kelcolor::kBGRA, kelcolor::kInverse601)
KEL_DEFINE_INVERSE(KelI420ToBGRAUsingBT709, kelcolor::kBGRA, kelcolor::kInverse709)
KEL_DEFINE_INVERSE(KelI420ToARGB, kelcolor::kARGB, kelcolor::kInverse601)
KEL_DEFINE_INVERSE(KelI420ToABGR, kelcolor::kABGR, kelcolor::kInverse601)
#undef KEL_DEFINE_INVERSE
