// SSE2 forms of the inter-layer kernels: motion doubling, the intra
// up-sampling interpolation (16-bit vertical pass, 32-bit horizontal pass)
// and the residual up-sampling (16-bit lanes, wrapping as the portable rule
// does). Each gives the results of its portable twin for every input.
#include <emmintrin.h>

#include "Kel/Video/H264/Codec/Common/KelInterLayerPred.h"
#include "Kel/Video/H264/Codec/Common/KelResidualUpsample.h"

// Reads four vectors and writes sixteen, with doubled source vector k filling dst[4k] to dst[4k +
// 3]. All sources are loaded before the first store.
void KelInterMvFromBl1To2_SSE2_(KelMv *dst, const KelMv *src) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src));
    // Adding in 16-bit lanes doubles both components without a carry from one into the other; the
    // shuffles then move each vector as one 32-bit unit.
    const __m128i d = _mm_add_epi16(v, v);
    __m128i *out = reinterpret_cast<__m128i *>(dst);
    _mm_storeu_si128(out + 0, _mm_shuffle_epi32(d, _MM_SHUFFLE(0, 0, 0, 0)));
    _mm_storeu_si128(out + 1, _mm_shuffle_epi32(d, _MM_SHUFFLE(1, 1, 1, 1)));
    _mm_storeu_si128(out + 2, _mm_shuffle_epi32(d, _MM_SHUFFLE(2, 2, 2, 2)));
    _mm_storeu_si128(out + 3, _mm_shuffle_epi32(d, _MM_SHUFFLE(3, 3, 3, 3)));
}

namespace {

inline __m128i Load8(const KelUint8 *p) {
    return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(p)), _mm_setzero_si128());
}
// Keeps the low 16 bits of each product, which is exact here: the largest, 28 * 255 = 7140, fits
// easily.
inline __m128i Mul(__m128i v, short k) { return _mm_mullo_epi16(v, _mm_set1_epi16(k)); }

// Four 32-bit sums of pairs: lanes (a0 b0 a1 b1 ...) times (ka kb ...).
inline __m128i Pairs(__m128i a, __m128i b, bool high, short ka, short kb) {
    const __m128i ab = high ? _mm_unpackhi_epi16(a, b) : _mm_unpacklo_epi16(a, b);
    // _mm_set_epi16 lists lanes from the highest down, so ka ends up on the even lanes, those
    // holding a, and kb on the lanes holding b.
    return _mm_madd_epi16(ab, _mm_set_epi16(kb, ka, kb, ka, kb, ka, kb, ka));
}

}  // namespace

// Doubles an 8x8 luma area and two 4x4 chroma areas, each read with a margin of neighbours, to
// 16x16 and 8x8. lumaRef has rows of 16 bytes, of which rows 0..11 are read, and the chroma
// references have rows of 8 bytes, of which rows 0..5 are read. The output is packed: 256 luma
// bytes, then 64 of Cb and 64 of Cr.
void KelResampleIntraPixels1To2Interpolate_SSE2_(KelUint8 *out, const KelUint8 *lumaRef, const KelUint8 *cbRef,
                                                 const KelUint8 *crRef) {
    // Vertical pass: 16 rows of the 12 columns, in 16 bits (-1020 .. 9180).
    alignas(16) KelInt16 tmp[16][16];
    for (int k = 2; k < 10; ++k)
        for (int half = 0; half < 2; ++half) {
            auto p = [&](int r) { return Load8(lumaRef + r * 16 + 8 * half); };
            const __m128i pm2 = p(k - 2), pm1 = p(k - 1), p0 = p(k), p1 = p(k + 1), p2 = p(k + 2);
            // The taps are -1, 8, 28, -3 on rows k - 2 to k + 1, and the next line mirrors them on
            // rows k - 1 to k + 2. They add up to 32, and rounding waits for the second pass so
            // that precision is kept.
            const __m128i before = _mm_sub_epi16(_mm_add_epi16(Mul(pm1, 8), Mul(p0, 28)), _mm_add_epi16(pm2, Mul(p1, 3)));
            const __m128i after = _mm_sub_epi16(_mm_add_epi16(Mul(p0, 28), Mul(p1, 8)), _mm_add_epi16(Mul(pm1, 3), p2));
            _mm_store_si128(reinterpret_cast<__m128i *>(&tmp[2 * (k - 2)][8 * half]), before);
            _mm_store_si128(reinterpret_cast<__m128i *>(&tmp[2 * (k - 2) + 1][8 * half]), after);
        }
    // Horizontal pass in 32 bits: outputs 2m and 2m + 1 from t[m .. m + 4].
    const __m128i round = _mm_set1_epi32(512);
    for (int r = 0; r < 16; ++r) {
        auto t = [&](int o) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(&tmp[r][o])); };
        const __m128i t0 = t(0), t1 = t(1), t2 = t(2), t3 = t(3), t4 = t(4);
        __m128i even[2], odd[2];
        for (int h = 0; h < 2; ++h) {
            // Sums can reach about 334000, too much for 16 bits, hence the widening. Both passes
            // together scale by 32 * 32 = 1024, which the shift by 10 removes: a flat area of 100
            // gives 102400 + 512, and so 100 again.
            even[h] = _mm_add_epi32(Pairs(t0, t1, h, -1, 8), Pairs(t2, t3, h, 28, -3));
            odd[h] = _mm_add_epi32(Pairs(t1, t2, h, -3, 28), Pairs(t3, t4, h, 8, -1));
            even[h] = _mm_srai_epi32(_mm_add_epi32(even[h], round), 10);
            odd[h] = _mm_srai_epi32(_mm_add_epi32(odd[h], round), 10);
        }
        // The rounded values lie within about -72..327, so this pack changes none of them; the
        // clip to 0..255 happens in the unsigned pack below, after even and odd outputs are
        // interleaved.
        const __m128i e = _mm_packs_epi32(even[0], even[1]);
        const __m128i o = _mm_packs_epi32(odd[0], odd[1]);
        const __m128i row = _mm_packus_epi16(_mm_unpacklo_epi16(e, o), _mm_unpackhi_epi16(e, o));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 16 * r), row);
    }
    // Chroma: all sums are non-negative and below 2^16, so unsigned 16 bits hold them.
    for (int pl = 0; pl < 2; ++pl) {
        const KelUint8 *ref = pl == 0 ? cbRef : crRef;
        // Cb is written at byte 256 and Cr at byte 320, both with a pitch of 8.
        KelUint8 *dst = out + 256 + 64 * pl;
        alignas(16) KelUint16 ct[8][8];
        for (int k = 1; k < 5; ++k) {
            const __m128i pm1 = Load8(ref + (k - 1) * 8), p0 = Load8(ref + k * 8), p1 = Load8(ref + (k + 1) * 8);
            // Weights 4 and 12 lean towards the nearer row p0; the line after mirrors them for the
            // lower of the two output rows.
            _mm_store_si128(reinterpret_cast<__m128i *>(ct[2 * (k - 1)]), _mm_add_epi16(Mul(pm1, 4), Mul(p0, 12)));
            _mm_store_si128(reinterpret_cast<__m128i *>(ct[2 * (k - 1) + 1]), _mm_add_epi16(Mul(p0, 12), Mul(p1, 4)));
        }
        const __m128i cround = _mm_set1_epi16(128);
        for (int r = 0; r < 8; ++r) {
            const __m128i a = _mm_load_si128(reinterpret_cast<const __m128i *>(ct[r]));  // t0 .. t7 (t0..t5 used)
            const __m128i b = _mm_srli_si128(a, 2);                                      // t1 .. t7, 0
            // The weights of both passes total 256. Full white gives 255 * 256 + 128 = 65408,
            // which is negative as a signed lane, so the shift must be the logical one.
            const __m128i even = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(Mul(a, 4), Mul(b, 12)), cround), 8);
            const __m128i c = _mm_srli_si128(a, 4);  // t2 ..
            const __m128i odd = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(Mul(b, 12), Mul(c, 4)), cround), 8);
            const __m128i row = _mm_packus_epi16(_mm_unpacklo_epi16(even, odd), _mm_setzero_si128());
            _mm_storel_epi64(reinterpret_cast<__m128i *>(dst + 8 * r), row);
        }
    }
}

namespace {

// Goes through memory because the extract intrinsic needs a lane number fixed at compile time.
inline KelInt16 Lane(__m128i v, int i) {
    alignas(16) KelInt16 l[8];
    _mm_store_si128(reinterpret_cast<__m128i *>(l), v);
    return l[i];
}

// One output row of 2n samples from a row a of n values (n = 4 or 8):
// pairs (3a(i) + a(i+1), a(i) + 3a(i+1)) between the two end samples. For a
// source row (edge) the pairs are (x + 2) >> 2 and the ends the samples; for
// a vertically interpolated row the pairs are (x + 8) >> 4 and the ends
// (a + 2) >> 2.
template <int n>
void Row(__m128i a, bool sourceRow, KelInt16 *dst) {
    __m128i b;
    if constexpr (n == 4) {
        // b is a moved down by one lane. The last lane has no right neighbour and gets a repeat,
        // but its pair never reaches the output: one half is replaced by e1, the other is dropped.
        b = _mm_shufflelo_epi16(a, _MM_SHUFFLE(3, 3, 2, 1));
    } else {
        b = _mm_insert_epi16(_mm_srli_si128(a, 2), _mm_extract_epi16(a, 7), 7);
    }
    const __m128i x3 = _mm_add_epi16(_mm_add_epi16(a, a), a);
    const __m128i y3 = _mm_add_epi16(_mm_add_epi16(b, b), b);
    __m128i x = _mm_add_epi16(x3, b), y = _mm_add_epi16(a, y3);
    const KelInt16 first = Lane(a, 0), last = Lane(a, n - 1);
    KelInt16 e0, e1;
    if (sourceRow) {
        const __m128i two = _mm_set1_epi16(2);
        // Source values 4 and 8 give 4 at the edge, then (12 + 8 + 2) >> 2 = 5 and (4 + 24 + 2) >>
        // 2 = 7.
        x = _mm_srai_epi16(_mm_add_epi16(x, two), 2);
        y = _mm_srai_epi16(_mm_add_epi16(y, two), 2);
        e0 = first;
        e1 = last;
    } else {
        const __m128i eight = _mm_set1_epi16(8);
        x = _mm_srai_epi16(_mm_add_epi16(x, eight), 4);
        y = _mm_srai_epi16(_mm_add_epi16(y, eight), 4);
        // A vertically interpolated row is still scaled by 4, so its ends need a shift by 2 and
        // its pairs one by 4. The inner cast wraps first + 2 to 16 bits before the shift, as the
        // lanes do.
        e0 = static_cast<KelInt16>(static_cast<KelInt16>(first + 2) >> 2);
        e1 = static_cast<KelInt16>(static_cast<KelInt16>(last + 2) >> 2);
    }
    const __m128i lo = _mm_unpacklo_epi16(x, y);
    // Shifting by one lane makes room for the left end sample and lines up the pairs as e0, x0,
    // y0, x1, y1 and so on.
    __m128i o0 = _mm_insert_epi16(_mm_slli_si128(lo, 2), e0, 0);
    if constexpr (n == 4) {
        o0 = _mm_insert_epi16(o0, e1, 7);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(dst), o0);
    } else {
        const __m128i hi = _mm_unpackhi_epi16(x, y);
        // The pair split by the register boundary is joined here: y3 from the top of lo goes in
        // front of x4 from hi.
        const __m128i o1 = _mm_insert_epi16(_mm_or_si128(_mm_srli_si128(lo, 14), _mm_slli_si128(hi, 2)), e1, 7);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(dst), o0);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + 8), o1);
    }
}

template <int n>
__m128i LoadRow(const KelInt16 *p) {
    // Loads exactly 8 bytes, so nothing beyond the four samples of the row is read.
    if constexpr (n == 4) return _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p));
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
}

// Turns n rows into 2n: the first and last come from the edge source rows alone, and each
// neighbouring pair of source rows yields the two between. For n = 4 these are rows 1..6. Source
// rows are loaded again after output has been stored, so src and dst must not overlap.
template <int n>
void Upsample(const KelInt16 *src, KelInt32 srcStride, KelInt16 *dst, KelInt32 dstStride) {
    auto s = [&](int r) { return LoadRow<n>(src + r * srcStride); };
    Row<n>(s(0), true, dst);
    for (int i = 0; i + 1 < n; ++i) {
        const __m128i a = s(i), b = s(i + 1);
        const __m128i a3 = _mm_add_epi16(_mm_add_epi16(a, a), a), b3 = _mm_add_epi16(_mm_add_epi16(b, b), b);
        // Weighted 3:1 towards the upper row and then 3:1 towards the lower. Columns holding 0
        // above 16 give sums 16 and 48, and so 4 and 12 at the row ends.
        Row<n>(_mm_add_epi16(a3, b), false, dst + (2 * i + 1) * dstStride);
        Row<n>(_mm_add_epi16(a, b3), false, dst + (2 * i + 2) * dstStride);
    }
    Row<n>(s(n - 1), true, dst + (2 * n - 1) * dstStride);
}

}  // namespace

void KelResampleBlockResidues4x4To8x8_SSE2_(const KelInt16 *src, KelInt32 srcStride, KelInt16 *dst,
                                            KelInt32 dstStride) {
    Upsample<4>(src, srcStride, dst, dstStride);
}

void KelResampleBlockResidues8x8To16x16_SSE2_(const KelInt16 *src, KelInt32 srcStride, KelInt16 *dst,
                                              KelInt32 dstStride) {
    Upsample<8>(src, srcStride, dst, dstStride);
}

// The two blocks are independent and share only the strides, so they may be neighbours in one
// plane or come from two planes.
void KelResampleBlockResidues4x4To8x8Pair_SSE2_(const KelInt16 *srcA, const KelInt16 *srcB, KelInt32 srcStride,
                                                KelInt16 *dstA, KelInt16 *dstB, KelInt32 dstStride) {
    Upsample<4>(srcA, srcStride, dstA, dstStride);
    Upsample<4>(srcB, srcStride, dstB, dstStride);
}

// Sums |src - (pred + res)| over the macroblock, with pred and res both at a pitch of 16. The
// prediction plus residual is not clipped to 0..255: 250 + 20 against a source of 255 counts 15.
KelUint32 KelSadPredPlusResidual16x16_SSE2_(const KelUint8 *src, KelInt32 srcPitch, const KelUint8 *pred,
                                            const KelInt16 *res) {
    // |d| as max(d, -d): -32768 stays 0x8000, counted unsigned.
    const __m128i zero = _mm_setzero_si128();
    __m128i sum = zero;
    for (int r = 0; r < 16; ++r) {
        const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + r * srcPitch));
        const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i *>(pred + 16 * r));
        for (int h = 0; h < 2; ++h) {
            const __m128i s16 = h ? _mm_unpackhi_epi8(s, zero) : _mm_unpacklo_epi8(s, zero);
            const __m128i p16 = h ? _mm_unpackhi_epi8(p, zero) : _mm_unpacklo_epi8(p, zero);
            const __m128i e = _mm_loadu_si128(reinterpret_cast<const __m128i *>(res + 16 * r + 8 * h));
            const __m128i d = _mm_sub_epi16(s16, _mm_add_epi16(p16, e));
            const __m128i a = _mm_max_epi16(d, _mm_sub_epi16(zero, d));
            // Interleaving with zero widens without sign, so 0x8000 counts as 32768. The total is
            // at most 256 * 32768 = 2^23, far inside a 32-bit lane.
            sum = _mm_add_epi32(sum, _mm_add_epi32(_mm_unpacklo_epi16(a, zero), _mm_unpackhi_epi16(a, zero)));
        }
    }
    // Adds the upper two lanes to the lower two, then the remaining neighbour, leaving the full
    // sum in lane 0.
    sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, _MM_SHUFFLE(1, 0, 3, 2)));
    sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, _MM_SHUFFLE(2, 3, 0, 1)));
    return static_cast<KelUint32>(_mm_cvtsi128_si32(sum));
}
