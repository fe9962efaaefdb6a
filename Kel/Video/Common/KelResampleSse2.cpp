// SSE2 resampling: the vertical kernels filter eight columns a step (8-bit
// sources in 16-bit lanes, where sums stay within -1,530..9,690; 16-bit
// sources in 32-bit sums), the horizontal kernels eight outputs a step from
// gathered taps, with the output positions computed once per block of
// columns. Taps that need clamping at the picture's edges and the columns
// left over take the portable rule, so every form gives the portable bytes.
#include <emmintrin.h>

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "Kel/Video/Common/KelResample.h"

namespace {

// One output row's vertical filter: the source rows it mixes and their weights at scale 32. With
// two taps the last two entries stay null and zero, so loops must stop at taps.
struct RowWeights {
    const KelUint8 *rows[4];
    KelInt16 weights[4];
    int taps;
};

// Source position of output i in sixteenths: first tap and phase.
inline void PositionOf(KelUint32 i, KelUint32 s, KelUint32 d, KelInt64 &tap, KelUint32 &phase) {
    // The step is source samples per output at scale 2^19 and the start is half a step, which
    // lines up the centres of the two grids. The 64-bit type keeps s << 19 from overflowing.
    // Callers reach this only from loops over the outputs, so d is not zero.
    const KelUint64 step = ((static_cast<KelUint64>(s) << 19) + d / 2) / d;
    const KelUint64 start = ((static_cast<KelUint64>(s) << 18) + d / 2) / d;
    // Dropping 15 bits leaves sixteenths, and the 8 taken off is half a source sample. With s = 4
    // and d = 2, output 0 gives 16 - 8 = 8, which is tap 0 at phase 8, midway between samples 0
    // and 1.
    const KelInt64 x = static_cast<KelInt64>((start + i * step + (1u << 14)) >> 15) - 8;
    // Positions before the first sample are negative, and the shift and mask must round them down
    // together. With s = 2 and d = 4, output 0 sits at -4, giving tap -1 and phase 12, so most of
    // the weight falls on sample 0.
    tap = x >> 4;
    phase = static_cast<KelUint32>(x & 15);
}

RowWeights Weights(KelUint32 i, KelUint32 sh, KelUint32 dh, const KelUint8 *src, KelInt32 sp, int taps) {
    KelInt64 tap;
    KelUint32 phase;
    PositionOf(i, sh, dh, tap, phase);
    RowWeights w{};
    w.taps = taps;
    // Rows above or below the picture repeat the edge row. The index is widened and signed before
    // the multiplication, so a negative pitch works too.
    auto clampRow = [&](KelInt64 k) {
        k = k < 0 ? 0 : (k >= sh ? sh - 1 : k);
        return src + static_cast<ptrdiff_t>(k) * sp;
    };
    for (int k = 0; k < taps; ++k) {
        // Two taps cover rows tap and tap + 1; four taps start one row earlier and cover tap - 1
        // to tap + 2. The phase tables are indexed in the same order, so rows and weights must
        // stay paired.
        w.rows[k] = clampRow(taps == 2 ? tap + k : tap - 1 + k);
        w.weights[k] = static_cast<KelInt16>(taps == 2 ? kelTblLinearFilter16[phase][k] : kelTblCubicFilter16[phase][k]);
    }
    return w;
}

void Vertical(const KelUint8 *src, KelInt32 sp, KelUint32 w, KelUint32 sh, KelUint8 *dst, KelInt32 dp, KelUint32 dh,
              int taps) {
    // Only whole groups of eight columns are handled in vectors, since each load and store touches
    // exactly eight bytes and so stays within the row's width.
    const KelUint32 blocks = w / 8;
    const __m128i zero = _mm_setzero_si128(), round = _mm_set1_epi16(16);
    for (KelUint32 i = 0; i < dh; ++i) {
        const RowWeights rw = Weights(i, sh, dh, src, sp, taps);
        KelUint8 *out = dst + static_cast<ptrdiff_t>(i) * dp;
        for (KelUint32 b = 0; b < blocks; ++b) {
            // Starting from the rounding term 16, half of the scale 32, saves a separate addition
            // after the taps.
            __m128i sum = round;
            for (int k = 0; k < taps; ++k) {
                const __m128i s = _mm_unpacklo_epi8(
                    _mm_loadl_epi64(reinterpret_cast<const __m128i *>(rw.rows[k] + 8 * b)), zero);
                // The low 16 bits of each product are enough, because the running sums fit a
                // signed 16-bit lane.
                sum = _mm_add_epi16(sum, _mm_mullo_epi16(s, _mm_set1_epi16(rw.weights[k])));
            }
            sum = _mm_srai_epi16(sum, 5);
            // Packing with unsigned saturation is the clamp to 0..255, needed because cubic
            // weights can overshoot on both sides of an edge.
            _mm_storel_epi64(reinterpret_cast<__m128i *>(out + 8 * b), _mm_packus_epi16(sum, sum));
        }
    }
    // A vertical filter never mixes columns, so the last one to seven can be passed on as a narrow
    // picture of their own by moving both pointers. Pitches and heights stay the same, which gives
    // the same row positions.
    if (blocks * 8 < w) {
        (taps == 2 ? KelResampleLinearVertical_C_ : KelResampleCubicVertical_C_)(
            src + 8 * blocks, sp, w - 8 * blocks, sh, dst + 8 * blocks, dp, dh);
    }
}

inline KelUint8 ClampByte(KelInt32 v) { return static_cast<KelUint8>(std::clamp(v, 0, 255)); }

// The 8-bit-source cubic vertical sums (no rounding) into 16-bit rows, then
// each row's two samples before and three after.
void VerticalToInt16(const KelUint8 *src, KelInt32 sp, KelUint32 w, KelUint32 sh, KelInt16 *dst, KelInt32 dp,
                     KelUint32 dh) {
    const KelUint32 blocks = w / 8;
    const __m128i zero = _mm_setzero_si128();
    for (KelUint32 i = 0; i < dh; ++i) {
        // This form is cubic only, so it asks for four taps. The output pitch below counts 16-bit
        // samples, while sp counts bytes.
        const RowWeights rw = Weights(i, sh, dh, src, sp, 4);
        KelInt16 *out = dst + static_cast<ptrdiff_t>(i) * dp;
        for (KelUint32 b = 0; b < blocks; ++b) {
            __m128i sum = zero;
            for (int k = 0; k < 4; ++k) {
                const __m128i s = _mm_unpacklo_epi8(
                    _mm_loadl_epi64(reinterpret_cast<const __m128i *>(rw.rows[k] + 8 * b)), zero);
                sum = _mm_add_epi16(sum, _mm_mullo_epi16(s, _mm_set1_epi16(rw.weights[k])));
            }
            // The sum is stored unrounded at scale 32, so a flat area of value 100 becomes 3,200.
            // Rounding here as well as in the second pass would change the final bytes.
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 8 * b), sum);
        }
        // The leftover columns are summed in place instead of going to the portable form. That
        // form also pads around the row it is given, so on a shifted pointer it would overwrite
        // the two finished columns before the tail.
        for (KelUint32 c = 8 * blocks; c < w; ++c) {
            KelInt32 sum = 0;
            for (int k = 0; k < 4; ++k) sum += rw.weights[k] * rw.rows[k][c];
            out[c] = static_cast<KelInt16>(sum);
        }
        // An empty row has no sample to copy. The caller must leave room for the padding: with a
        // positive pitch below w + 5, the two samples before the next row would land on this row's
        // data or trailing copies.
        if (w > 0) {
            out[-2] = out[-1] = out[0];
            out[w] = out[w + 1] = out[w + 2] = out[w - 1];
        }
    }
}

// 16-bit-source cubic vertical: 32-bit sums of row pairs, rounded once.
void VerticalFromInt16(const KelInt16 *src, KelInt32 sp, KelUint32 w, KelUint32 sh, KelUint8 *dst, KelInt32 dp,
                       KelUint32 dh) {
    const KelUint32 blocks = w / 8;
    // Source sums at scale 32 times weights at scale 32 give scale 1,024, so half is 512 and the
    // shift is 10. A flat 100 arrives as 3,200, sums to 102,400 and comes out as 100.
    const __m128i round = _mm_set1_epi32(512);
    for (KelUint32 i = 0; i < dh; ++i) {
        KelInt64 tap;
        KelUint32 phase;
        PositionOf(i, sh, dh, tap, phase);
        const KelInt16 *rows[4];
        KelInt16 wt[4];
        for (int k = 0; k < 4; ++k) {
            // The row index is clamped for each tap on its own, so near the top or bottom several
            // entries can point to the same row. The upper bound needs sh to be at least 1.
            const KelInt64 r = std::clamp<KelInt64>(tap - 1 + k, 0, static_cast<KelInt64>(sh) - 1);
            rows[k] = src + static_cast<ptrdiff_t>(r) * sp;
            wt[k] = static_cast<KelInt16>(kelTblCubicFilter16[phase][k]);
        }
        // Each 32-bit lane holds two weights, the first in the low half, to match the interleaved
        // samples that the multiply-add pairs up. The unsigned 16-bit casts matter: a negative low
        // weight would otherwise spread its sign bits over the high half.
        const __m128i w01 = _mm_set1_epi32(static_cast<KelUint16>(wt[0]) | (static_cast<KelUint32>(static_cast<KelUint16>(wt[1])) << 16));
        const __m128i w23 = _mm_set1_epi32(static_cast<KelUint16>(wt[2]) | (static_cast<KelUint32>(static_cast<KelUint16>(wt[3])) << 16));
        KelUint8 *out = dst + static_cast<ptrdiff_t>(i) * dp;
        for (KelUint32 b = 0; b < blocks; ++b) {
            __m128i s[4];
            for (int k = 0; k < 4; ++k) s[k] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(rows[k] + 8 * b));
            // Products of 16-bit sums and weights no longer fit 16 bits, so the eight columns are
            // split into a low and a high group of four 32-bit sums.
            const __m128i lo = _mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(s[0], s[1]), w01),
                                             _mm_madd_epi16(_mm_unpacklo_epi16(s[2], s[3]), w23));
            const __m128i hi = _mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(s[0], s[1]), w01),
                                             _mm_madd_epi16(_mm_unpackhi_epi16(s[2], s[3]), w23));
            // Saturating to signed 16 bits and then to unsigned 8 bits gives the same result as
            // one clamp to 0..255, since a value cut by the first step is already far outside that
            // range.
            const __m128i v = _mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(lo, round), 10),
                                              _mm_srai_epi32(_mm_add_epi32(hi, round), 10));
            _mm_storel_epi64(reinterpret_cast<__m128i *>(out + 8 * b), _mm_packus_epi16(v, v));
        }
        for (KelUint32 c = 8 * blocks; c < w; ++c) {
            KelInt32 sum = 0;
            for (int k = 0; k < 4; ++k) sum += wt[k] * static_cast<KelInt32>(rows[k][c]);
            out[c] = ClampByte((sum + 512) >> 10);
        }
    }
}

// Four 32-bit sums from two madd results holding (a, b) halves of four outputs.
inline __m128i PairSums(__m128i m01, __m128i m23) {
    // With m01 as a0 b0 a1 b1 and m23 as a2 b2 a3 b3, the shuffles collect all the a halves and
    // all the b halves, so one addition finishes four outputs in order. The float casts only
    // relabel the bits.
    const __m128 a = _mm_castsi128_ps(m01), b = _mm_castsi128_ps(m23);
    const __m128i even = _mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
    const __m128i odd = _mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
    return _mm_add_epi32(even, odd);
}

// Copying through memcpy allows any address, which is needed because taps start at arbitrary
// bytes. One load brings in all four neighbouring taps of a cubic output.
inline KelInt32 Load32(const KelUint8 *p) {
    KelInt32 v;
    std::memcpy(&v, p, 4);
    return v;
}
inline KelInt16 Load16(const KelUint8 *p) {
    KelInt16 v;
    std::memcpy(&v, p, 2);
    return v;
}

// Sums of eight outputs (two vectors of four) from their first taps t[] and
// weights w[] (Taps per output).
// Four outputs of 4-tap 8-bit sums: taps th[0..3], weights wh[0..15].
inline __m128i Sums4(const KelUint8 *in, const KelInt32 *th, const KelInt16 *wh) {
    const __m128i zero = _mm_setzero_si128();
    // Each group starts one sample before its tap and reads four bytes without clamping. The
    // caller must pass only outputs whose taps tap - 1 to tap + 2 all lie inside the row.
    const __m128i g = _mm_setr_epi32(Load32(in + th[0] - 1), Load32(in + th[1] - 1), Load32(in + th[2] - 1),
                                     Load32(in + th[3] - 1));
    // Widening the low half gives the samples of outputs 0 and 1, which meet weights 0 to 7; the
    // high half gives outputs 2 and 3 with weights 8 to 15.
    const __m128i m01 = _mm_madd_epi16(_mm_unpacklo_epi8(g, zero), _mm_loadu_si128(reinterpret_cast<const __m128i *>(wh)));
    const __m128i m23 =
        _mm_madd_epi16(_mm_unpackhi_epi8(g, zero), _mm_loadu_si128(reinterpret_cast<const __m128i *>(wh + 8)));
    return PairSums(m01, m23);
}
inline void Sums8(const KelUint8 *in, const KelInt32 *t, const KelInt16 *w, std::integral_constant<int, 4>,
                  __m128i &s0, __m128i &s1) {
    // The integral constant only selects the overload for the tap count. Four weights per output
    // put the second group of four at w + 16.
    s0 = Sums4(in, t, w);
    s1 = Sums4(in, t + 4, w + 16);
}
inline void Sums8(const KelUint8 *in, const KelInt32 *t, const KelInt16 *w, std::integral_constant<int, 2>,
                  __m128i &s0, __m128i &s1) {
    const __m128i zero = _mm_setzero_si128();
    // Two taps take two bytes, so eight outputs fit one register. After widening, the multiply-add
    // already yields one complete sum per output and no pair step is needed.
    const __m128i g = _mm_setr_epi16(Load16(in + t[0]), Load16(in + t[1]), Load16(in + t[2]), Load16(in + t[3]),
                                     Load16(in + t[4]), Load16(in + t[5]), Load16(in + t[6]), Load16(in + t[7]));
    s0 = _mm_madd_epi16(_mm_unpacklo_epi8(g, zero), _mm_loadu_si128(reinterpret_cast<const __m128i *>(w)));
    s1 = _mm_madd_epi16(_mm_unpackhi_epi8(g, zero), _mm_loadu_si128(reinterpret_cast<const __m128i *>(w + 8)));
}
inline void Sums8(const KelInt16 *in, const KelInt32 *t, const KelInt16 *w, std::integral_constant<int, 4>,
                  __m128i &s0, __m128i &s1) {
    __m128i m[4];
    for (int k = 0; k < 4; ++k) {
        // Four 16-bit samples fill half a register, so each pass handles outputs 2k and 2k + 1
        // with the eight weights from w + 8k.
        const __m128i a = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(in + t[2 * k] - 1));
        const __m128i b = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(in + t[2 * k + 1] - 1));
        m[k] = _mm_madd_epi16(_mm_unpacklo_epi64(a, b), _mm_loadu_si128(reinterpret_cast<const __m128i *>(w + 8 * k)));
    }
    s0 = PairSums(m[0], m[1]);
    s1 = PairSums(m[2], m[3]);
}

// Output finishing: 8-bit from a sum at scale 32 or 1024, or the 16-bit sum.
template <int Shift>
inline void Finish8(KelUint8 *out, __m128i s0, __m128i s1) {
    // Half of the divisor is added before the shift: 16 for a shift of 5, 512 for 10. A shift of 0
    // has no such half, which is why unrounded output has its own overload.
    const __m128i round = _mm_set1_epi32(1 << (Shift - 1));
    const __m128i v = _mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(s0, round), Shift),
                                      _mm_srai_epi32(_mm_add_epi32(s1, round), Shift));
    _mm_storel_epi64(reinterpret_cast<__m128i *>(out), _mm_packus_epi16(v, v));
}
inline void Finish8(KelInt16 *out, __m128i s0, __m128i s1) {
    // Cubic sums of 8-bit samples fit 16 bits, so the saturating pack only narrows them and keeps
    // their order.
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out), _mm_packs_epi32(s0, s1));
}

template <int Taps, int Shift, typename S, typename D>
void Horizontal(const S *src, KelInt32 sp, KelUint32 sw, KelUint32 rows, D *dst, KelInt32 dp, KelUint32 dw) {
    // Positions and weights for up to 128 columns live on the stack and serve all the rows, so
    // columns are the outer loop and the per-output divisions are not repeated for each row.
    constexpr KelUint32 kBlock = 128;
    constexpr KelInt32 first = Taps == 2 ? 0 : -1;
    KelInt32 taps[kBlock];
    alignas(16) KelInt16 weights[kBlock * Taps];
    const KelInt64 last = static_cast<KelInt64>(sw) - 1;
    for (KelUint32 c0 = 0; c0 < dw; c0 += kBlock) {
        const KelUint32 n = std::min(kBlock, dw - c0);
        // Vector groups need every tap inside the row; positions only grow.
        KelUint32 lo = n, hi = 0;
        for (KelUint32 i = 0; i < n; ++i) {
            KelInt64 tap;
            KelUint32 phase;
            PositionOf(c0 + i, sw, dw, tap, phase);
            // The limits keep the tap within 32 bits without changing the result: at -8 or last +
            // 8 all the taps already lie past the edge and clamp to the same end sample.
            taps[i] = static_cast<KelInt32>(std::clamp<KelInt64>(tap, -8, last + 8));
            for (int k = 0; k < Taps; ++k) {
                weights[Taps * i + k] = static_cast<KelInt16>(Taps == 2 ? kelTblLinearFilter16[phase][k]
                                                                        : kelTblCubicFilter16[phase][k]);
            }
            // Since positions never go back, the outputs with all taps inside form one run from lo
            // to hi. If there is none, lo stays n and hi stays 0, and each output takes the
            // clamped path.
            if (tap + first >= 0 && tap + first + Taps - 1 <= last) {
                lo = std::min(lo, i);
                hi = i + 1;
            }
        }
        for (KelUint32 r = 0; r < rows; ++r) {
            const S *in = src + static_cast<ptrdiff_t>(r) * sp;
            D *out = dst + static_cast<ptrdiff_t>(r) * dp + c0;
            // The portable rule for one output: each tap index is clamped on its own, then the sum
            // is rounded, shifted and clamped, or stored as it is when Shift is 0.
            auto one = [&](KelUint32 i) {
                KelInt32 sum = 0;
                for (int k = 0; k < Taps; ++k) {
                    const KelInt64 at = std::clamp<KelInt64>(taps[i] + first + k, 0, last);
                    sum += weights[Taps * i + k] * static_cast<KelInt32>(in[at]);
                }
                if constexpr (Shift == 0) {
                    out[i] = static_cast<KelInt16>(sum);
                } else {
                    out[i] = ClampByte((sum + (1 << (Shift - 1))) >> Shift);
                }
            };
            KelUint32 i = 0;
            for (; i < lo; ++i) one(i);
            // With sw = 16, dw = 32 and four taps, lo is 3 and hi is 29: outputs 0 to 2 are done
            // singly, 3 to 26 in three vector groups, and 27 to 31 singly again.
            for (; i + 8 <= hi; i += 8) {
                __m128i s0, s1;
                Sums8(in, taps + i, weights + Taps * i, std::integral_constant<int, Taps>{}, s0, s1);
                if constexpr (Shift == 0) {
                    Finish8(out + i, s0, s1);
                } else {
                    Finish8<Shift>(out + i, s0, s1);
                }
            }
            for (; i < n; ++i) one(i);
        }
    }
}

}  // namespace

void KelResampleLinearVertical_SSE2_(const KelUint8 *src, KelInt32 sp, KelUint32 w, KelUint32 sh, KelUint8 *dst,
                                     KelInt32 dp, KelUint32 dh) {
    Vertical(src, sp, w, sh, dst, dp, dh, 2);
}
void KelResampleCubicVertical_SSE2_(const KelUint8 *src, KelInt32 sp, KelUint32 w, KelUint32 sh, KelUint8 *dst,
                                    KelInt32 dp, KelUint32 dh) {
    Vertical(src, sp, w, sh, dst, dp, dh, 4);
}
void KelResampleLinearHorizontal_SSE2_(const KelUint8 *src, KelInt32 sp, KelUint32 sw, KelUint32 rows, KelUint8 *dst,
                                       KelInt32 dp, KelUint32 dw) {
    // An empty source row would make the last index -1 and so reverse the clamp bounds, so that
    // case is left to the portable form.
    if (sw == 0) return KelResampleLinearHorizontal_C_(src, sp, sw, rows, dst, dp, dw);
    Horizontal<2, 5>(src, sp, sw, rows, dst, dp, dw);
}
void KelResampleCubicHorizontal_SSE2_(const KelUint8 *src, KelInt32 sp, KelUint32 sw, KelUint32 rows, KelUint8 *dst,
                                      KelInt32 dp, KelUint32 dw) {
    if (sw == 0) return KelResampleCubicHorizontal_C_(src, sp, sw, rows, dst, dp, dw);
    Horizontal<4, 5>(src, sp, sw, rows, dst, dp, dw);
}
void KelResampleCubicHorizontalIntermediateResult_SSE2_(const KelUint8 *src, KelInt32 sp, KelUint32 sw,
                                                        KelUint32 rows, KelInt16 *dst, KelInt32 dp, KelUint32 dw) {
    if (sw == 0) return KelResampleCubicHorizontalIntermediateResult_C_(src, sp, sw, rows, dst, dp, dw);
    // A shift of 0 keeps the sums at scale 32 for a later pass. Unlike the vertical intermediate
    // form, this one writes nothing outside the dw samples of a row.
    Horizontal<4, 0>(src, sp, sw, rows, dst, dp, dw);
}
void KelResampleCubicHorizontalIntSrc_SSE2_(const KelInt16 *src, KelInt32 sp, KelUint32 sw, KelUint32 rows,
                                            KelUint8 *dst, KelInt32 dp, KelUint32 dw) {
    if (sw == 0) return KelResampleCubicHorizontalIntSrc_C_(src, sp, sw, rows, dst, dp, dw);
    // The shift of 10 removes both factors of 32, the one already in the source and the one added
    // by these weights.
    Horizontal<4, 10>(src, sp, sw, rows, dst, dp, dw);
}
void KelResampleCubicVerticalIntermediateResult_SSE2_(const KelUint8 *src, KelInt32 sp, KelUint32 w, KelUint32 sh,
                                                      KelInt16 *dst, KelInt32 dp, KelUint32 dh) {
    // The row clamp needs at least one source row, so an empty source goes to the portable form.
    if (sh == 0) return KelResampleCubicVerticalIntermediateResult_C_(src, sp, w, sh, dst, dp, dh);
    VerticalToInt16(src, sp, w, sh, dst, dp, dh);
}
void KelResampleCubicVerticalIntSrc_SSE2_(const KelInt16 *src, KelInt32 sp, KelUint32 w, KelUint32 sh, KelUint8 *dst,
                                          KelInt32 dp, KelUint32 dh) {
    if (sh == 0) return KelResampleCubicVerticalIntSrc_C_(src, sp, w, sh, dst, dp, dh);
    VerticalFromInt16(src, sp, w, sh, dst, dp, dh);
}
