// AVX2 variants of the residue, the forward transforms and the quantiser:
// sixteen 16-bit lanes. Every shuffle stays inside a 128-bit lane, so each lane sees the
// SSE2 variant's arithmetic (the same wraps and arithmetic shifts), and the
// results equal the portable variants' for every input. The luma 4x4
// transform takes the four blocks of an 8x8 group at once (rows r and r + 4
// in the two lanes), the 8x8 transform two groups (one per lane), the chroma
// residue and transform a component's four blocks, the luma residue a
// macroblock row. The target attribute enables AVX2 for
// these functions alone; the kernel choice installs them only on processors
// that report it.
#include <immintrin.h>

#include <algorithm>
#include <array>

#include "Kel/Video/H264/Codec/Common/KelH264Transform.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264EncCore4Avx2.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264EncRecon.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264EncResidual.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264EncTransQuant.h"

#define KEL_ENC_AVX2 __attribute__((target("avx2")))

namespace {

using kelencavx2::Core4;
using kelencavx2::RowBoundOverMask;
using kelencavx2::RowSumsOfBlocks;
using kelencavx2::Transpose4x4Pairs;

KEL_ENC_AVX2 inline __m256i Load16(const KelInt16 *p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
}
KEL_ENC_AVX2 inline void Store16(KelInt16 *p, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i *>(p), v); }
// hi into the upper lane, lo into the lower one (eight samples each).
KEL_ENC_AVX2 inline __m256i LoadPair(const KelInt16 *hi, const KelInt16 *lo) {
    return _mm256_loadu2_m128i(reinterpret_cast<const __m128i *>(hi), reinterpret_cast<const __m128i *>(lo));
}
KEL_ENC_AVX2 inline void StorePair(KelInt16 *hi, KelInt16 *lo, __m256i v) {
    _mm256_storeu2_m128i(reinterpret_cast<__m128i *>(hi), reinterpret_cast<__m128i *>(lo), v);
}

// The 8-point forward transform across eight vectors.
KEL_ENC_AVX2 inline void Core8(__m256i *x) {
    const __m256i a0 = _mm256_add_epi16(x[0], x[7]), a1 = _mm256_add_epi16(x[1], x[6]);
    const __m256i a2 = _mm256_add_epi16(x[2], x[5]), a3 = _mm256_add_epi16(x[3], x[4]);
    const __m256i d0 = _mm256_sub_epi16(x[0], x[7]), d1 = _mm256_sub_epi16(x[1], x[6]);
    const __m256i d2 = _mm256_sub_epi16(x[2], x[5]), d3 = _mm256_sub_epi16(x[3], x[4]);
    const __m256i b0 = _mm256_add_epi16(a0, a3), b1 = _mm256_add_epi16(a1, a2);
    const __m256i b2 = _mm256_sub_epi16(a0, a3), b3 = _mm256_sub_epi16(a1, a2);
    const __m256i b4 = _mm256_add_epi16(_mm256_add_epi16(d1, d2), _mm256_add_epi16(d0, _mm256_srai_epi16(d0, 1)));
    const __m256i b5 = _mm256_sub_epi16(_mm256_sub_epi16(d0, d3), _mm256_add_epi16(d2, _mm256_srai_epi16(d2, 1)));
    const __m256i b6 = _mm256_sub_epi16(_mm256_add_epi16(d0, d3), _mm256_add_epi16(d1, _mm256_srai_epi16(d1, 1)));
    const __m256i b7 = _mm256_add_epi16(_mm256_sub_epi16(d1, d2), _mm256_add_epi16(d3, _mm256_srai_epi16(d3, 1)));
    x[0] = _mm256_add_epi16(b0, b1);
    x[4] = _mm256_sub_epi16(b0, b1);
    x[2] = _mm256_add_epi16(b2, _mm256_srai_epi16(b3, 1));
    x[6] = _mm256_sub_epi16(_mm256_srai_epi16(b2, 1), b3);
    x[1] = _mm256_add_epi16(b4, _mm256_srai_epi16(b7, 2));
    x[3] = _mm256_add_epi16(b5, _mm256_srai_epi16(b6, 2));
    x[5] = _mm256_sub_epi16(b6, _mm256_srai_epi16(b5, 2));
    x[7] = _mm256_sub_epi16(_mm256_srai_epi16(b4, 2), b7);
}

// Transposes the 8x8 block in each lane of eight vectors.
KEL_ENC_AVX2 inline void Transpose8x8Lanes(__m256i *r) {
    const __m256i a0 = _mm256_unpacklo_epi16(r[0], r[1]), a1 = _mm256_unpackhi_epi16(r[0], r[1]);
    const __m256i a2 = _mm256_unpacklo_epi16(r[2], r[3]), a3 = _mm256_unpackhi_epi16(r[2], r[3]);
    const __m256i a4 = _mm256_unpacklo_epi16(r[4], r[5]), a5 = _mm256_unpackhi_epi16(r[4], r[5]);
    const __m256i a6 = _mm256_unpacklo_epi16(r[6], r[7]), a7 = _mm256_unpackhi_epi16(r[6], r[7]);
    const __m256i b0 = _mm256_unpacklo_epi32(a0, a2), b1 = _mm256_unpackhi_epi32(a0, a2);
    const __m256i b2 = _mm256_unpacklo_epi32(a1, a3), b3 = _mm256_unpackhi_epi32(a1, a3);
    const __m256i b4 = _mm256_unpacklo_epi32(a4, a6), b5 = _mm256_unpackhi_epi32(a4, a6);
    const __m256i b6 = _mm256_unpacklo_epi32(a5, a7), b7 = _mm256_unpackhi_epi32(a5, a7);
    r[0] = _mm256_unpacklo_epi64(b0, b4);
    r[1] = _mm256_unpackhi_epi64(b0, b4);
    r[2] = _mm256_unpacklo_epi64(b1, b5);
    r[3] = _mm256_unpackhi_epi64(b1, b5);
    r[4] = _mm256_unpacklo_epi64(b2, b6);
    r[5] = _mm256_unpackhi_epi64(b2, b6);
    r[6] = _mm256_unpacklo_epi64(b3, b7);
    r[7] = _mm256_unpackhi_epi64(b3, b7);
}

// Sixteen levels from sixteen coefficients, as the SSE2 variant's eight.
// The sign goes back with a sign instruction: a zero coefficient gives a
// zero level either way (the offset is below 1 << qbits), and the magnitude
// and its upper product are those the sure-zero test (MaxHigh) forms, so
// the two share them.
constexpr bool OffsetsBelowOne(const KelQuantTable &t) {
    for (int qp = 0; qp < 52; ++qp)
        if (t.offsetInter[qp] >= (1 << t.qBits[qp]) || t.offsetIntra[qp] >= (1 << t.qBits[qp])) return false;
    return true;
}
static_assert(OffsetsBelowOne(kelTblQuant4x4) && OffsetsBelowOne(kelTblQuant8x8));
// mag: |c| (as from _mm256_abs_epi16).
KEL_ENC_AVX2 inline __m256i QuantMagnitude(__m256i mag, __m256i c, __m256i mf, __m256i offset, __m128i shift) {
    const __m256i lo = _mm256_mullo_epi16(mag, mf), hi = _mm256_mulhi_epu16(mag, mf);
    const __m256i p0 = _mm256_srl_epi32(_mm256_add_epi32(_mm256_unpacklo_epi16(lo, hi), offset), shift);
    const __m256i p1 = _mm256_srl_epi32(_mm256_add_epi32(_mm256_unpackhi_epi16(lo, hi), offset), shift);
    return _mm256_sign_epi16(_mm256_packs_epi32(p0, p1), c);
}
KEL_ENC_AVX2 inline __m256i Quant16(__m256i c, __m256i mf, __m256i offset, __m128i shift) {
    return QuantMagnitude(_mm256_abs_epi16(c), c, mf, offset, shift);  // -32768 gives 0x8000: 32768 unsigned
}

// The 4x4 multipliers as 16-bit lanes, per QP % 6: of one block, and of
// the rows of an 8x8 group stored 8 to a row (a row of the group covers the
// same row of two 4x4 blocks).
constexpr auto kMf4x4 = [] {
    std::array<std::array<KelInt16, 16>, 6> t{};
    for (int m = 0; m < 6; ++m)
        for (int i = 0; i < 16; ++i) t[m][i] = static_cast<KelInt16>(kelTblV[m][i]);
    return t;
}();
constexpr auto kMfGroupRows4x4 = [] {
    std::array<std::array<KelInt16, 32>, 6> t{};
    for (int m = 0; m < 6; ++m)
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 8; ++c) t[m][8 * r + c] = static_cast<KelInt16>(kelTblV[m][4 * r + c % 4]);
    return t;
}();

KEL_ENC_AVX2 inline bool AnyNonZero(__m256i v) { return !_mm256_testz_si256(v, v); }

// A bound that needs no transform: the 4x4 core transform is exact here
// (residuals within +-255 keep it far from 16-bit wraps), and its rows have
// largest magnitudes 1, 2, 1, 2, so coefficient (i, j) of a block is at most
// a_i a_j times the block's sum of absolute residuals S. Every level of the
// block is zero when S x max(a_i a_j mf_ij) + offset < 1 << qbits; the
// largest such S, or -1.
constexpr auto kSadWeight4x4 = [] {
    std::array<KelInt32, 6> t{};
    constexpr KelInt32 a[4] = {1, 2, 1, 2};
    for (int m = 0; m < 6; ++m)
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j) {
                const KelInt32 w = a[i] * a[j] * kelTblV[m][4 * i + j];
                if (w > t[m]) t[m] = w;
            }
    return t;
}();
constexpr KelInt32 SadLimit(KelInt32 weight, KelInt32 offset, KelInt32 qbits) {
    const long long room = (1LL << qbits) - offset - 1;
    return room < 0 ? -1 : static_cast<KelInt32>(room / weight);
}
// The limits per QP, inter [0] and intra [1] rounding, known before any
// macroblock (no division per call), of a 4x4 block against the 4x4
// quantiser.
struct SadLimits {
    KelInt32 block[2][52];
};
constexpr SadLimits kSadLimits = [] {
    SadLimits t{};
    for (int intra = 0; intra < 2; ++intra)
        for (int qp = 0; qp < 52; ++qp) {
            const KelQuantTable &b = kelTblQuant4x4;
            t.block[intra][qp] =
                SadLimit(kSadWeight4x4[qp % 6], intra ? b.offsetIntra[qp] : b.offsetInter[qp], b.qBits[qp]);
        }
    return t;
}();
// The sums of absolute values of the four 4x4 blocks of four vectors of
// rows ([q0 row k, q1 row k | q2 row k, q3 row k]), each in two 32-bit
// lanes: [q0 q0 q1 q1 | q2 q2 q3 q3]. A horizontal add of two such vectors
// gives one sum per block.
KEL_ENC_AVX2 inline __m256i AbsPairs(const __m256i *r) {
    const __m256i a = _mm256_add_epi16(_mm256_add_epi16(_mm256_abs_epi16(r[0]), _mm256_abs_epi16(r[1])),
                                       _mm256_add_epi16(_mm256_abs_epi16(r[2]), _mm256_abs_epi16(r[3])));
    return _mm256_madd_epi16(a, _mm256_set1_epi16(1));
}

// A finer bound for the blocks the row bound below leaves, from the same
// exact transform: coefficient (i, j) is the sum over the block of A_i(y) A_j(x)
// r(y, x), where the magnitudes of the core matrix's rows are 1, 1, 1, 1
// (rows 0 and 2), 2, 1, 1, 2 (row 1) and 1, 2, 2, 1 (row 3); so |c_ij| is at
// most the sum of |r| weighted by |A_i(y)| |A_j(x)|. With the block split
// into its edge (0, 3) and middle (1, 2) rows and columns, the quarter sums
// EE, EM, ME and MM (rows first) give every such weighted sum: S for both
// even, S plus one of the row sums Ey = EE + EM, My = ME + MM or column sums
// Ex = EE + ME, Mx = EM + MM for one odd, and S plus a row sum, a column sum
// and the quarter they share for both odd. The multiplier of a coefficient
// depends only on whether i and j are odd, so a block has no level when
// each sum is within the limit of its multipliers. On the skip test's
// chroma residuals of the 720p testsrc2 clip it proves 76% of the
// components without a level, of 88% that have none, where the row bound
// proves 57% and S times the largest weight alone 31%.
struct BlockBoundLimits {
    KelInt16 even, mixed, odd;  // the largest magnitude whose level is 0, per multiplier
};
constexpr KelInt16 BoundLimit(KelInt32 mf, KelInt32 offset, KelInt32 qbits) {
    const long long m = ((1LL << qbits) - offset - 1) / mf;  // the offset is below 1 << qbits: m >= 0
    return static_cast<KelInt16>(m > 32767 ? 32767 : m);
}
// Per inter [0] and intra [1] rounding and QP, of the 4x4 quantiser.
constexpr auto kBlockBoundLimits = [] {
    std::array<std::array<BlockBoundLimits, 52>, 2> t{};
    const KelQuantTable &b = kelTblQuant4x4;
    for (int intra = 0; intra < 2; ++intra)
        for (int qp = 0; qp < 52; ++qp) {
            const KelInt32 offset = intra ? b.offsetIntra[qp] : b.offsetInter[qp];
            const auto &mf = kelTblV[qp % 6];
            // Positions 0 (both even), 1 (one odd) and 5 (both odd).
            t[intra][qp] = {BoundLimit(mf[0], offset, b.qBits[qp]), BoundLimit(mf[1], offset, b.qBits[qp]),
                            BoundLimit(mf[5], offset, b.qBits[qp])};
        }
    return t;
}();
static_assert(KelEncQuantScaleByParity_());
// Whether any of the four blocks of four vectors of rows ([q0 row k, q1 row
// k | q2 row k, q3 row k]) may have a level by the finer bound. The sums
// stay within 16 bits (at most 36 x 255).
KEL_ENC_AVX2 inline bool BlocksPastFinerBound(const __m256i *r, const BlockBoundLimits &limits) {
    // The four columns of each block row in reverse order.
    const __m256i reverse = _mm256_setr_epi8(6, 7, 4, 5, 2, 3, 0, 1, 14, 15, 12, 13, 10, 11, 8, 9, 6, 7, 4, 5, 2, 3,
                                             0, 1, 14, 15, 12, 13, 10, 11, 8, 9);
    const __m256i edgeRows = _mm256_add_epi16(_mm256_abs_epi16(r[0]), _mm256_abs_epi16(r[3]));
    const __m256i middleRows = _mm256_add_epi16(_mm256_abs_epi16(r[1]), _mm256_abs_epi16(r[2]));
    // [EE EM EM EE] and [ME MM MM ME] per block, then [EE EM MM ME].
    const __m256i e = _mm256_add_epi16(edgeRows, _mm256_shuffle_epi8(edgeRows, reverse));
    const __m256i m = _mm256_add_epi16(middleRows, _mm256_shuffle_epi8(middleRows, reverse));
    const __m256i quarter = _mm256_blend_epi16(e, m, 0xCC);
    // [Ey Ey My My], [Ex Mx Mx Ex] and S: each lane pairs a row sum with a
    // column sum and their quarter.
    const __m256i rowSum =
        _mm256_add_epi16(quarter, _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(quarter, 0xB1), 0xB1));
    const __m256i colSum = _mm256_add_epi16(quarter, _mm256_shuffle_epi8(quarter, reverse));
    const __m256i sum = _mm256_add_epi16(rowSum, _mm256_shuffle_epi32(rowSum, 0xB1));
    const __m256i mixed = _mm256_add_epi16(sum, _mm256_max_epi16(rowSum, colSum));
    const __m256i odd = _mm256_add_epi16(_mm256_add_epi16(sum, rowSum), _mm256_add_epi16(colSum, quarter));
    const __m256i over = _mm256_or_si256(
        _mm256_or_si256(_mm256_cmpgt_epi16(sum, _mm256_set1_epi16(limits.even)),
                        _mm256_cmpgt_epi16(mixed, _mm256_set1_epi16(limits.mixed))),
        _mm256_cmpgt_epi16(odd, _mm256_set1_epi16(limits.odd)));
    return AnyNonZero(over);
}

// Eight 16-bit values in both lanes.
KEL_ENC_AVX2 inline __m256i Broadcast8(const KelInt16 *p) {
    return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)));
}

// A test, before any level is formed or stored, that a set of vectors has
// only zero levels: |c| x mf < (hi + 1) x 65536 with hi its upper 16 bits,
// so every level is 0 when (hi + 1) x 65536 + offset <= 1 << qbits for the
// largest hi. Where no hi passes (small qbits) the limit is negative and the
// test is not made. It may miss a set of zeros near the limit (the levels
// are then formed as usual), never the other way round.
struct SureZero {
    KelInt32 limit;  // the largest hi that leaves a level 0, or negative
    __m256i limitV;
};
KEL_ENC_AVX2 inline SureZero SureZeroOf(KelInt32 offset, KelInt32 qbits) {
    const long long room = (1LL << qbits) - offset;
    const KelInt32 limit = static_cast<KelInt32>(room / 65536 - 1);
    return {limit, _mm256_set1_epi16(static_cast<KelInt16>(limit < 0 ? 0 : limit))};
}
// The largest upper half of |c| x mf of one vector, folded into acc (lanes
// unsigned; -32768 counts as 32768, as in Quant16).
KEL_ENC_AVX2 inline __m256i MaxHigh(__m256i acc, __m256i c, __m256i mf) {
    return _mm256_max_epu16(acc, _mm256_mulhi_epu16(_mm256_abs_epi16(c), mf));
}
KEL_ENC_AVX2 inline bool AllZeroLevels(const SureZero &z, __m256i maxHigh) {
    return z.limit >= 0 && !AnyNonZero(_mm256_subs_epu16(maxHigh, z.limitV));
}

// Sixteen bytes widened to 16-bit lanes.
KEL_ENC_AVX2 inline __m256i LoadBytes16(const KelUint8 *p) {
    return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)));
}
// Eight bytes at lo and eight at hi, widened, in the lower and upper lanes.
KEL_ENC_AVX2 inline __m256i LoadBytes8x2(const KelUint8 *hi, const KelUint8 *lo) {
    const __m128i l = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(lo));
    const __m128i h = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(hi));
    return _mm256_cvtepu8_epi16(_mm_unpacklo_epi64(l, h));
}

// Source minus prediction (exact in 16 bits), minus the base residual with
// saturation, then limited to +-255: the portable 32-bit result. Without
// the base residual the difference of two samples is within the limit.
KEL_ENC_AVX2 inline __m256i LessBase(__m256i v, __m256i bl) {
    v = _mm256_subs_epi16(v, bl);
    v = _mm256_min_epi16(v, _mm256_set1_epi16(kelEncResidualLimit));
    return _mm256_max_epi16(v, _mm256_set1_epi16(-kelEncResidualLimit));
}
KEL_ENC_AVX2 inline __m256i Residue(__m256i src, __m256i pred, __m256i bl, bool useBl) {
    const __m256i v = _mm256_sub_epi16(src, pred);
    return useBl ? LessBase(v, bl) : v;
}

// Source minus prediction from their bytes interleaved (source first):
// s x 1 + p x -1 in each 16-bit lane, exact (within +-255, no saturation).
KEL_ENC_AVX2 inline __m256i PairDiff(__m256i interleaved) {
    return _mm256_maddubs_epi16(interleaved, _mm256_set1_epi16(static_cast<KelInt16>(0xFF01)));
}

// The luma samples of rows 8h to 8h + 7 as the 4x4 transform's layout
// wants them: vector k holds rows y and y + 4 (y = 8h + k) of the source
// (s) and of the prediction (p); unpacking them against each other splits
// the columns between the groups.
KEL_ENC_AVX2 inline void LumaHalfBytes(const KelUint8 *src, KelInt32 pitch, const KelUint8 *pred, intptr_t predPitch,
                                       int h, __m256i *s, __m256i *p) {
    for (int k = 0; k < 4; ++k) {
        const int y = 8 * h + k;
        s[k] = _mm256_loadu2_m128i(reinterpret_cast<const __m128i *>(src + static_cast<intptr_t>(y + 4) * pitch),
                                   reinterpret_cast<const __m128i *>(src + static_cast<intptr_t>(y) * pitch));
        p[k] = _mm256_loadu2_m128i(reinterpret_cast<const __m128i *>(pred + (y + 4) * predPitch),
                                   reinterpret_cast<const __m128i *>(pred + y * predPitch));
    }
}

// The luma residue of the two 8x8 groups of rows 8h to 8h + 7, in the 4x4
// transform's layout: vector k of a group holds its rows k and k + 4 (the
// left group's columns 0-7, the right one's 8-15).
KEL_ENC_AVX2 inline void LumaHalfResidue(const KelUint8 *src, KelInt32 pitch, const KelUint8 *pred,
                                         intptr_t predPitch, const KelEncResidualWs *w, int h, bool useBl,
                                         __m256i *left, __m256i *right) {
    __m256i s[4], p[4];
    LumaHalfBytes(src, pitch, pred, predPitch, h, s, p);
    for (int k = 0; k < 4; ++k) {
        const int y = 8 * h + k;
        left[k] = PairDiff(_mm256_unpacklo_epi8(s[k], p[k]));
        right[k] = PairDiff(_mm256_unpackhi_epi8(s[k], p[k]));
        if (useBl) {
            const KelInt16 *bl = w->blResidualY + 16 * y;
            left[k] = LessBase(left[k], LoadPair(bl + 64, bl));
            right[k] = LessBase(right[k], LoadPair(bl + 72, bl + 8));
        }
    }
}

// A bound between S times the largest weight and the finer one, from each
// block's sums of absolute residuals over its edge rows (0 and 3) and its
// middle rows (1 and 2), which the samples give at the cost of S alone:
// |c_ij| is at most max_x |A_j(x)| (1 or 2) times the rows' sums weighted by
// |A_i(y)|, which give S for i even and S plus the edge or the middle rows'
// sum for i odd. So a block has no level when S, 2 S (for one odd index, S
// plus a row sum being at most 2 S) and 2 (S + the larger row sum) are
// within the limits of their multipliers; it proves every block empty that
// S times the largest weight does, and on the 720p testsrc2 clip's inter
// residuals 83% of the luma groups against 64% (93% have no level) and 57%
// of the chroma components against 31% (88% have none). The
// limits as one of S (both even, one odd) and one of S plus the larger row
// sum (both odd), in every 32-bit lane of a vector (read where they are):
struct RowBoundLimits {
    KelInt32 sum[8], withRow[8];
};
constexpr auto kRowBoundLimits = [] {
    std::array<std::array<RowBoundLimits, 52>, 2> t{};
    for (int intra = 0; intra < 2; ++intra)
        for (int qp = 0; qp < 52; ++qp) {
            const BlockBoundLimits &l = kBlockBoundLimits[intra][qp];
            for (int x = 0; x < 8; ++x) {
                t[intra][qp].sum[x] = std::min<KelInt32>(l.even, l.mixed / 2);
                t[intra][qp].withRow[x] = l.odd / 2;
            }
        }
    return t;
}();
// Without a base residual, the row sums of the 4x4 blocks come from the
// samples themselves: four columns of two rows side by side in each 8-byte
// group, one block's, give [q0 q1 | q2 q3] in 64-bit lanes, of the left and
// the right group, packed to 32-bit lanes (the sums are below 65536) and
// checked at once; whether each group may have a level by the bound above.
KEL_ENC_AVX2 inline void LumaHalfOver(const __m256i *s, const __m256i *p, const RowBoundLimits &limits,
                                      bool *overLeft, bool *overRight) {
    __m256i edge, middle;
    RowSumsOfBlocks(s, p, &edge, &middle);
    // The left group's blocks in lanes 0, 1, 4, 5, the right one's in 2, 3, 6, 7.
    const int mask = RowBoundOverMask(edge, middle, limits.sum, limits.withRow);
    *overLeft = (mask & 0x33) != 0;
    *overRight = (mask & 0xCC) != 0;
}

// Of two sets of four vectors of 16-bit residuals ([q0 row k, q1 row k | q2
// row k, q3 row k]): the blocks that may have a level by the row bound, a
// bit each, of set a in 0x33 and of set b in 0xCC.
// The sums of absolute values of two rows of each block, in two 32-bit lanes.
KEL_ENC_AVX2 inline __m256i TwoRowSums(__m256i k, __m256i l) {
    return _mm256_madd_epi16(_mm256_add_epi16(_mm256_abs_epi16(k), _mm256_abs_epi16(l)), _mm256_set1_epi16(1));
}
KEL_ENC_AVX2 inline int RowBoundOverPairs(const __m256i *a, const __m256i *b, const RowBoundLimits &limits) {
    // [a q0 q1, b q0 q1 | a q2 q3, b q2 q3].
    const __m256i edge = _mm256_hadd_epi32(TwoRowSums(a[0], a[3]), TwoRowSums(b[0], b[3]));
    const __m256i middle = _mm256_hadd_epi32(TwoRowSums(a[1], a[2]), TwoRowSums(b[1], b[2]));
    return RowBoundOverMask(edge, middle, limits.sum, limits.withRow);
}

// Eight bytes at lo and eight at hi in the two halves.
KEL_ENC_AVX2 inline __m128i Load8x2(const KelUint8 *lo, const KelUint8 *hi) {
    const __m128d l = _mm_castsi128_pd(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(lo)));
    return _mm_castpd_si128(_mm_loadh_pd(l, reinterpret_cast<const double *>(hi)));
}

// [b0 row i, b1 row i | b2 row i, b3 row i] (i = 0..3) back into four
// contiguous blocks of 16.
KEL_ENC_AVX2 inline void StoreBlockRows(KelInt16 *comp, const __m256i *r) {
    const __m256i even01 = _mm256_permute2x128_si256(r[0], r[2], 0x20);
    const __m256i odd01 = _mm256_permute2x128_si256(r[1], r[3], 0x20);
    const __m256i even23 = _mm256_permute2x128_si256(r[0], r[2], 0x31);
    const __m256i odd23 = _mm256_permute2x128_si256(r[1], r[3], 0x31);
    Store16(comp, _mm256_unpacklo_epi64(even01, odd01));
    Store16(comp + 16, _mm256_unpackhi_epi64(even01, odd01));
    Store16(comp + 32, _mm256_unpacklo_epi64(even23, odd23));
    Store16(comp + 48, _mm256_unpackhi_epi64(even23, odd23));
}


// The chroma DC levels of both components and the quantiser's steps after
// them (cbpC 1, the low-QP drop).
// dc: the eight DC values of both components (Cb low, Cr high).
// The largest DC magnitude whose level is 0, per intra and QP: m with m x mf
// + offset < 1 << qbits (the offset is below it, so 0 has one), at most
// 65535.
constexpr auto kDcZeroMagnitude = [] {
    std::array<std::array<KelUint16, 52>, 2> t{};
    const KelQuantTable &d = kelTblQuantDc;
    for (int intra = 0; intra < 2; ++intra)
        for (int qp = 0; qp < 52; ++qp) {
            const long long room = (1LL << d.qBits[qp]) - 1 - (intra ? d.offsetIntra[qp] : d.offsetInter[qp]);
            const long long m = room / kelTblV[qp % 6][0];
            t[intra][qp] = static_cast<KelUint16>(m > 65535 ? 65535 : m);
        }
    return t;
}();
KEL_ENC_AVX2 void QuantChromaDc(KelH264EncSlice *slice, __m128i dc, KelUint32 qpY, KelUint32 qpC, KelBool isIntra) {
    KelEncResidualWs *w = &slice->ws;
    // Magnitudes as unsigned lanes (-32768 is 32768, as below) within the
    // zero limit: no DC level, and the steps after the levels then change
    // nothing (cbpC is 0 or 2 here).
    const __m128i zeroMag = _mm_set1_epi16(static_cast<KelInt16>(kDcZeroMagnitude[isIntra ? 1 : 0][qpC]));
    const __m128i over = _mm_subs_epu16(_mm_abs_epi16(dc), zeroMag);
    if (_mm_testz_si128(over, over)) {
        _mm_storel_epi64(reinterpret_cast<__m128i *>(w->dcCb), _mm_setzero_si128());
        _mm_storel_epi64(reinterpret_cast<__m128i *>(w->dcCr), _mm_setzero_si128());
        return;
    }
    const KelQuantTable &td = kelTblQuantDc;
    const __m128i sign = _mm_srai_epi16(dc, 15);
    const __m128i mag = _mm_sub_epi16(_mm_xor_si128(dc, sign), sign);
    const __m128i mfDc = _mm_set1_epi16(static_cast<KelInt16>(kelTblV[qpC % 6][0]));
    const __m128i offsetDc = _mm_set1_epi32(isIntra ? td.offsetIntra[qpC] : td.offsetInter[qpC]);
    const __m128i shiftDc = _mm_cvtsi32_si128(td.qBits[qpC]);
    const __m128i lo = _mm_mullo_epi16(mag, mfDc), hi = _mm_mulhi_epu16(mag, mfDc);
    const __m128i p0 = _mm_srl_epi32(_mm_add_epi32(_mm_unpacklo_epi16(lo, hi), offsetDc), shiftDc);
    const __m128i p1 = _mm_srl_epi32(_mm_add_epi32(_mm_unpackhi_epi16(lo, hi), offsetDc), shiftDc);
    const __m128i level = _mm_sub_epi16(_mm_xor_si128(_mm_packs_epi32(p0, p1), sign), sign);
    _mm_storel_epi64(reinterpret_cast<__m128i *>(w->dcCb), level);
    _mm_storel_epi64(reinterpret_cast<__m128i *>(w->dcCr), _mm_unpackhi_epi64(level, level));
    const int zeroBytes = _mm_movemask_epi8(_mm_cmpeq_epi16(level, _mm_setzero_si128()));
    KelEncQuantChromaDcFinish_(slice, qpY, (zeroBytes & 0xFF) != 0xFF, (zeroBytes & 0xFF00) != 0xFF00);
}
// Whether the eight DC values give zero levels only (as QuantChromaDc
// finds them), given the QP's kDcZeroMagnitude.
KEL_ENC_AVX2 inline bool ChromaDcLevelsZero(__m128i dc, KelInt32 zeroMagnitude) {
    const __m128i over = _mm_subs_epu16(_mm_abs_epi16(dc), _mm_set1_epi16(static_cast<KelInt16>(zeroMagnitude)));
    return _mm_testz_si128(over, over);
}
KEL_ENC_AVX2 inline void StoreZeroChromaDc(KelEncResidualWs *w) {
    _mm_storel_epi64(reinterpret_cast<__m128i *>(w->dcCb), _mm_setzero_si128());
    _mm_storel_epi64(reinterpret_cast<__m128i *>(w->dcCr), _mm_setzero_si128());
}
KEL_ENC_AVX2 inline __m128i LoadChromaDc(const KelEncResidualWs *w) {
    return _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(w->dcCb)),
                              _mm_loadl_epi64(reinterpret_cast<const __m128i *>(w->dcCr)));
}
}  // namespace

KEL_ENC_AVX2 void KelGetResidue_AVX2_(const KelUint8 *srcY, const KelUint8 *srcCb, const KelUint8 *srcCr,
                                      KelInt32 pitchY, KelInt32 pitchC, KelH264EncSlice *slice,
                                      KelBool residualPrediction) {
    KelEncResidualWs *w = &slice->ws;
    const bool useBl = residualPrediction;
    const __m256i zero = _mm256_setzero_si256();
    // A row of sixteen: columns 0-7 go to group 2 (y / 8), 8-15 to the next.
    for (int y = 0; y < 16; ++y) {
        const int at = 16 * y;
        const __m256i v = Residue(LoadBytes16(srcY + y * pitchY), LoadBytes16(w->predY + at),
                                  useBl ? Load16(w->blResidualY + at) : zero, useBl);
        KelInt16 *lo = w->coefY + 64 * (2 * (y / 8)) + 8 * (y % 8);
        StorePair(lo + 64, lo, v);
    }
    // Chroma: rows i and i + 4 of the 8x8 component give
    // [b0 row i, b1 row i | b2 row i, b3 row i].
    const KelUint8 *src[2] = {srcCb, srcCr};
    const KelUint8 *pred[2] = {w->predCb, w->predCr};
    const KelInt16 *bl[2] = {w->blResidualCb, w->blResidualCr};
    KelInt16 *coef[2] = {w->coefCb, w->coefCr};
    KelInt16 *dc[2] = {w->dcCb, w->dcCr};
    for (int k = 0; k < 2; ++k) {
        __m256i r[4];
        __m256i sum = zero;
        for (int i = 0; i < 4; ++i) {
            const __m256i blRows = useBl ? LoadPair(bl[k] + 8 * (i + 4), bl[k] + 8 * i) : zero;
            r[i] = Residue(LoadBytes8x2(src[k] + (i + 4) * pitchC, src[k] + i * pitchC),
                           LoadBytes8x2(pred[k] + 8 * (i + 4), pred[k] + 8 * i), blRows, useBl);
            sum = _mm256_add_epi16(sum, r[i]);  // at most 4 x 255 a lane
        }
        StoreBlockRows(coef[k], r);
        // Each block's four column sums, added pairwise, then in pairs again.
        const __m256i pairs = _mm256_madd_epi16(sum, _mm256_set1_epi16(1));  // [b0 b0 b1 b1 | b2 b2 b3 b3]
        const __m256i sums = _mm256_hadd_epi32(pairs, pairs);                 // [b0 b1 b0 b1 | b2 b3 b2 b3]
        const __m128i lo = _mm256_castsi256_si128(sums), hi = _mm256_extracti128_si256(sums, 1);
        dc[k][0] = static_cast<KelInt16>(_mm_cvtsi128_si32(lo));
        dc[k][1] = static_cast<KelInt16>(_mm_extract_epi16(lo, 2));
        dc[k][2] = static_cast<KelInt16>(_mm_cvtsi128_si32(hi));
        dc[k][3] = static_cast<KelInt16>(_mm_extract_epi16(hi, 2));
    }
}

KEL_ENC_AVX2 void KelTrans_AVX2_(KelH264EncSlice *slice, KelUint8 transform8x8) {
    KelEncResidualWs *w = &slice->ws;
    if (transform8x8) {
        // Groups 0 and 1, then 2 and 3: one group per lane, rows first.
        for (int g = 0; g < 4; g += 2) {
            KelInt16 *lo = w->coefY + 64 * g, *hi = lo + 64;
            __m256i r[8];
            for (int k = 0; k < 8; ++k) r[k] = LoadPair(hi + 8 * k, lo + 8 * k);
            Transpose8x8Lanes(r);
            Core8(r);
            Transpose8x8Lanes(r);
            Core8(r);
            for (int k = 0; k < 8; ++k) StorePair(hi + 8 * k, lo + 8 * k, r[k]);
        }
    } else {
        // Rows r and r + 4 of a group: its four blocks' row r.
        for (int g = 0; g < 4; ++g) {
            KelInt16 *grp = w->coefY + 64 * g;
            __m256i r[4];
            for (int k = 0; k < 4; ++k) r[k] = LoadPair(grp + 8 * (k + 4), grp + 8 * k);
            Core4(r);  // columns
            Transpose4x4Pairs(r);
            Core4(r);  // rows
            Transpose4x4Pairs(r);
            for (int k = 0; k < 4; ++k) StorePair(grp + 8 * (k + 4), grp + 8 * k, r[k]);
        }
    }
    // Chroma: four contiguous blocks of 16 per component; block b's row i is
    // at 16 b + 4 i. The vectors hold [b0 row i, b1 row i | b2 row i, b3 row i].
    for (KelInt16 *comp : {w->coefCb, w->coefCr}) {
        const __m256i b0 = Load16(comp), b1 = Load16(comp + 16), b2 = Load16(comp + 32), b3 = Load16(comp + 48);
        const __m256i lo01 = _mm256_unpacklo_epi64(b0, b1), hi01 = _mm256_unpackhi_epi64(b0, b1);
        const __m256i lo23 = _mm256_unpacklo_epi64(b2, b3), hi23 = _mm256_unpackhi_epi64(b2, b3);
        __m256i r[4] = {_mm256_permute2x128_si256(lo01, lo23, 0x20), _mm256_permute2x128_si256(hi01, hi23, 0x20),
                        _mm256_permute2x128_si256(lo01, lo23, 0x31), _mm256_permute2x128_si256(hi01, hi23, 0x31)};
        Core4(r);
        Transpose4x4Pairs(r);
        Core4(r);
        Transpose4x4Pairs(r);
        StoreBlockRows(comp, r);
    }
    KelEncTransChromaDc_(w->dcCb);
    KelEncTransChromaDc_(w->dcCr);
}

KEL_ENC_AVX2 void KelQuant_AVX2_(KelH264EncSlice *slice, KelUint32 qpY, KelUint32 qpC, KelBool isIntra,
                                 KelUint8 transform8x8) {
    KelEncResidualWs *w = &slice->ws;
    KelSlice *s = &slice->slice;
    s->cbpY = 0;
    const KelQuantTable &t = transform8x8 ? kelTblQuant8x8 : kelTblQuant4x4;
    const KelInt32 offsetYs = isIntra ? t.offsetIntra[qpY] : t.offsetInter[qpY];
    const __m256i offsetY = _mm256_set1_epi32(offsetYs);
    const __m128i shiftY = _mm_cvtsi32_si128(t.qBits[qpY]);
    const SureZero zeroY = SureZeroOf(offsetYs, t.qBits[qpY]);
    // The multipliers of the four vectors of a group (two rows each).
    __m256i mfY[4];
    if (transform8x8) {
        const KelInt16 *mf = kelTblV8x8[qpY % 6].data();
        for (int k = 0; k < 4; ++k) mfY[k] = Load16(mf + 16 * k);
    } else {
        const KelInt16 *mf = kMfGroupRows4x4[qpY % 6].data();
        mfY[0] = mfY[2] = Load16(mf);
        mfY[1] = mfY[3] = Load16(mf + 16);
    }
    const __m256i zero = _mm256_setzero_si256();
    for (int g = 0; g < 4; ++g) {
        KelInt16 *grp = w->coefY + 64 * g;
        __m256i c[4];
        __m256i high = zero;
        for (int k = 0; k < 4; ++k) {
            c[k] = Load16(grp + 16 * k);
            high = MaxHigh(high, c[k], mfY[k]);
        }
        if (AllZeroLevels(zeroY, high)) {
            for (int k = 0; k < 4; ++k) Store16(grp + 16 * k, zero);
            continue;
        }
        __m256i any = zero;
        for (int k = 0; k < 4; ++k) {
            const __m256i level = Quant16(c[k], mfY[k], offsetY, shiftY);
            Store16(grp + 16 * k, level);
            any = _mm256_or_si256(any, level);
        }
        if (AnyNonZero(any)) s->cbpY = static_cast<KelUint8>(s->cbpY | 1u << g);
    }
    s->cbpC = 0;
    const KelQuantTable &tc = kelTblQuant4x4;
    const KelInt32 offsetCs = isIntra ? tc.offsetIntra[qpC] : tc.offsetInter[qpC];
    const __m256i offsetC = _mm256_set1_epi32(offsetCs);
    const __m128i shiftC = _mm_cvtsi32_si128(tc.qBits[qpC]);
    const __m256i mfC = Load16(kMf4x4[qpC % 6].data());
    // Both components' eight blocks: all zero levels, or each formed.
    KelInt16 *blocks[8] = {w->coefCb, w->coefCb + 16, w->coefCb + 32, w->coefCb + 48,
                           w->coefCr, w->coefCr + 16, w->coefCr + 32, w->coefCr + 48};
    __m256i c[8];
    __m256i high = zero;
    for (int i = 0; i < 8; ++i) {
        c[i] = Load16(blocks[i]);
        high = MaxHigh(high, c[i], mfC);
    }
    if (AllZeroLevels(SureZeroOf(offsetCs, tc.qBits[qpC]), high)) {
        for (KelInt16 *p : blocks) Store16(p, zero);
    } else {
        // Position 0 of each block is quantised but does not count for cbpC.
        const __m256i notDc = _mm256_setr_epi16(0, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
        __m256i ac = zero;
        for (int i = 0; i < 8; ++i) {
            const __m256i level = Quant16(c[i], mfC, offsetC, shiftC);
            Store16(blocks[i], level);
            ac = _mm256_or_si256(ac, _mm256_and_si256(level, notDc));
        }
        if (AnyNonZero(ac)) s->cbpC = 2;
    }
    QuantChromaDc(slice, LoadChromaDc(w), qpY, qpC, isIntra);
}


namespace {

// The 4x4 multipliers of the vectors of four blocks' rows k ([q0 row k, q1
// row k | q2 row k, q3 row k], luma groups and chroma components alike):
// row k four times over, whole vectors for memory operands.
constexpr auto kMfGroupLanes4x4 = [] {
    std::array<std::array<KelInt16, 64>, 6> t{};
    for (int m = 0; m < 6; ++m)
        for (int k = 0; k < 4; ++k)
            for (int x = 0; x < 16; ++x) t[m][16 * k + x] = static_cast<KelInt16>(kelTblV[m][4 * k + x % 4]);
    return t;
}();
// Per lane of those vectors, of the 4x4 quantiser: the largest magnitude
// whose level is 0 (rows 0 and 2 alternate both indices even and one odd,
// rows 1 and 3 one odd and both odd; transposed blocks alike, the
// multipliers being symmetric), so a coefficient has a level exactly when
// its magnitude is past its lane's (the magnitudes stay far within 16
// bits); and for the quantiser's 16-bit form (QuantWide) the upper half of
// the offset and the lower product from which adding its lower half
// carries.
struct QuantLanes {
    KelInt16 evenRow[16], oddRow[16];
    KelUint16 carryFrom[16], offsetHigh[16];
};
constexpr auto kQuantLanes4x4 = [] {
    std::array<std::array<QuantLanes, 52>, 2> t{};
    for (int intra = 0; intra < 2; ++intra)
        for (int qp = 0; qp < 52; ++qp) {
            const BlockBoundLimits &l = kBlockBoundLimits[intra][qp];
            const KelInt32 offset = intra ? kelTblQuant4x4.offsetIntra[qp] : kelTblQuant4x4.offsetInter[qp];
            QuantLanes &q = t[intra][qp];
            for (int x = 0; x < 16; ++x) {
                q.evenRow[x] = x % 2 == 0 ? l.even : l.mixed;
                q.oddRow[x] = x % 2 == 0 ? l.mixed : l.odd;
                q.carryFrom[x] = static_cast<KelUint16>(65536 - (offset & 0xFFFF));
                q.offsetHigh[x] = static_cast<KelUint16>(offset >> 16);
            }
        }
    return t;
}();
// The 16-bit form needs qbits of 16 or more (QP 6 or more) and a lower
// half of the offset that is not 0 (a carry limit within 16 bits).
constexpr bool OffsetsCarryFromWithin16Bits() {
    for (int qp = 6; qp < 52; ++qp)
        if (kelTblQuant4x4.qBits[qp] < 16 || (kelTblQuant4x4.offsetInter[qp] & 0xFFFF) == 0 ||
            (kelTblQuant4x4.offsetIntra[qp] & 0xFFFF) == 0)
            return false;
    return true;
}
static_assert(OffsetsCarryFromWithin16Bits());
// What the one call looks up per QP, once: the quantiser's offset and
// shift, the sure-zero limit (as SureZeroOf, and clamped for the vector),
// the limit of a block's sum of absolute residuals, QP % 6, the row bound's
// limits, the 4x4 multipliers' vectors and the 4x4 quantiser's lanes (one
// record: one address).
struct QpConsts {
    KelInt32 offset, qbits, sureZero, sureZeroLanes, sadLimit, mod6;
    const RowBoundLimits *rowBound;
    const KelInt16 *mfLanes;
    const QuantLanes *lanes;  // of the 4x4 quantiser (its record only)
    KelInt32 dcZero;  // as kDcZeroMagnitude (of the 4x4 record, the chroma QP's)
};
constexpr QpConsts QpConstsOf(const KelQuantTable &t, bool intra, KelUint32 qp, bool withSad) {
    QpConsts c{};
    c.offset = intra ? t.offsetIntra[qp] : t.offsetInter[qp];
    c.qbits = t.qBits[qp];
    const long long room = (1LL << c.qbits) - c.offset;
    c.sureZero = static_cast<KelInt32>(room / 65536 - 1);
    c.sureZeroLanes = c.sureZero < 0 ? 0 : c.sureZero;
    c.sadLimit = withSad ? kSadLimits.block[intra ? 1 : 0][qp] : -1;
    c.mod6 = static_cast<KelInt32>(qp % 6);
    c.rowBound = &kRowBoundLimits[intra ? 1 : 0][qp];
    c.mfLanes = kMfGroupLanes4x4[qp % 6].data();
    c.lanes = withSad ? &kQuantLanes4x4[intra ? 1 : 0][qp] : nullptr;
    c.dcZero = kDcZeroMagnitude[intra ? 1 : 0][qp];
    return c;
}
struct QpConstTables {
    QpConsts luma4x4[2][52], luma8x8[2][52];
};
constexpr QpConstTables kQpConsts = [] {
    QpConstTables t{};
    for (int intra = 0; intra < 2; ++intra)
        for (KelUint32 qp = 0; qp < 52; ++qp) {
            t.luma4x4[intra][qp] = QpConstsOf(kelTblQuant4x4, intra != 0, qp, true);
            t.luma8x8[intra][qp] = QpConstsOf(kelTblQuant8x8, intra != 0, qp, false);
        }
    return t;
}();

KEL_ENC_AVX2 inline SureZero SureZeroFrom(const QpConsts &c) {
    return {c.sureZero, _mm256_set1_epi16(static_cast<KelInt16>(c.sureZeroLanes))};
}

// The 4x4 multipliers are symmetric in a block (they depend on whether the
// row and the column are even), so transposed coefficients take the same
// vectors of multipliers: the one call forms its levels before transposing
// the blocks back, and does not transpose blocks without levels at all.
constexpr bool Mf4x4Symmetric() {
    for (int m = 0; m < 6; ++m)
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j)
                if (kelTblV[m][4 * i + j] != kelTblV[m][4 * j + i]) return false;
    return true;
}
static_assert(Mf4x4Symmetric());

// Zeros into four 4x4 blocks of coefficients (written out: a loop of these
// stores becomes a string instruction).
KEL_ENC_AVX2 inline void StoreZeroBlocks(KelInt16 *p) {
    const __m256i zero = _mm256_setzero_si256();
    Store16(p, zero);
    Store16(p + 16, zero);
    Store16(p + 32, zero);
    Store16(p + 48, zero);
}

// The two passes of the 4x4 core transform of four vectors of rows; each
// block comes out transposed.
KEL_ENC_AVX2 inline void Core4x4Transposed(__m256i *r) {
    Core4(r);  // columns
    Transpose4x4Pairs(r);
    Core4(r);  // rows
}

// Of four vectors of 4x4 coefficients' magnitudes ([q0 row k, q1 row k |
// q2 row k, q3 row k], or the blocks transposed): a lane set where a level
// is not zero, by the exact test of the QuantLanes.
KEL_ENC_AVX2 inline __m256i LevelsPast(const __m256i *mag, const QuantLanes &z) {
    const __m256i evenRow = Load16(z.evenRow), oddRow = Load16(z.oddRow);
    return _mm256_or_si256(_mm256_or_si256(_mm256_cmpgt_epi16(mag[0], evenRow), _mm256_cmpgt_epi16(mag[1], oddRow)),
                           _mm256_or_si256(_mm256_cmpgt_epi16(mag[2], evenRow), _mm256_cmpgt_epi16(mag[3], oddRow)));
}

// Four transposed 4x4 blocks (vector j: column j of [b0, b1 | b2, b3], row i
// in lane i of each block) as row pairs: [b0 rows 0, 1 | b2 rows 0, 1],
// [b0 rows 2, 3 | b2 rows 2, 3] and the same of b1 and b3.
struct RowPairs {
    __m256i even01, even23, odd01, odd23;
};
KEL_ENC_AVX2 inline RowPairs RowPairsOfColumns(const __m256i *c) {
    const __m256i a0 = _mm256_unpacklo_epi16(c[0], c[1]), a1 = _mm256_unpacklo_epi16(c[2], c[3]);
    const __m256i a2 = _mm256_unpackhi_epi16(c[0], c[1]), a3 = _mm256_unpackhi_epi16(c[2], c[3]);
    return {_mm256_unpacklo_epi32(a0, a1), _mm256_unpackhi_epi32(a0, a1), _mm256_unpacklo_epi32(a2, a3),
            _mm256_unpackhi_epi32(a2, a3)};
}

// Four transposed luma blocks of a group ([q0, q1 | q2, q3]) into the group's
// rows of eight (rows 0-3 of q0 and q1, then of q2 and q3), two rows a store.
KEL_ENC_AVX2 inline void StoreTransposedGroup(KelInt16 *grp, const __m256i *c) {
    const RowPairs p = RowPairsOfColumns(c);
    // [row 0 | row 4], [row 1 | row 5], ...
    const __m256i row0 = _mm256_unpacklo_epi64(p.even01, p.odd01), row1 = _mm256_unpackhi_epi64(p.even01, p.odd01);
    const __m256i row2 = _mm256_unpacklo_epi64(p.even23, p.odd23), row3 = _mm256_unpackhi_epi64(p.even23, p.odd23);
    Store16(grp, _mm256_permute2x128_si256(row0, row1, 0x20));
    Store16(grp + 16, _mm256_permute2x128_si256(row2, row3, 0x20));
    Store16(grp + 32, _mm256_permute2x128_si256(row0, row1, 0x31));
    Store16(grp + 48, _mm256_permute2x128_si256(row2, row3, 0x31));
}
// Four transposed chroma blocks ([b0, b1 | b2, b3]) into four contiguous
// blocks of 16, rows first.
KEL_ENC_AVX2 inline void StoreTransposedBlocks(KelInt16 *comp, const __m256i *c) {
    const RowPairs p = RowPairsOfColumns(c);
    Store16(comp, _mm256_permute2x128_si256(p.even01, p.even23, 0x20));
    Store16(comp + 16, _mm256_permute2x128_si256(p.odd01, p.odd23, 0x20));
    Store16(comp + 32, _mm256_permute2x128_si256(p.even01, p.even23, 0x31));
    Store16(comp + 48, _mm256_permute2x128_si256(p.odd01, p.odd23, 0x31));
}

// The levels of sixteen magnitudes of 4x4 coefficients at QP 6 or more,
// those of QuantMagnitude: with qbits of 16 or more, (|c| mf + offset) >>
// qbits is the upper half of |c| mf, plus the offset's upper half and the
// carry of the two lower halves, shifted by qbits - 16 (wideShift); all
// within 16 bits, as |c| mf stays below 1 << 28.
KEL_ENC_AVX2 inline __m256i QuantWide(__m256i mag, __m256i c, __m256i mf, const QuantLanes &q, __m128i wideShift) {
    const __m256i lo = _mm256_mullo_epi16(mag, mf), hi = _mm256_mulhi_epu16(mag, mf);
    const __m256i carryFrom = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(q.carryFrom));
    const __m256i offsetHigh = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(q.offsetHigh));
    const __m256i carried = _mm256_cmpeq_epi16(_mm256_max_epu16(lo, carryFrom), lo);  // -1 where it carries
    return _mm256_sign_epi16(_mm256_srl_epi16(_mm256_sub_epi16(_mm256_add_epi16(hi, offsetHigh), carried), wideShift),
                             c);
}
// The quantiser's constants, for either form (kWide: QuantWide).
struct QuantArgs {
    __m256i offset;
    __m128i shift, wideShift;
    const KelInt16 *mfLanes;
    const QuantLanes *lanes;
};
KEL_ENC_AVX2 inline QuantArgs QuantArgsOf(const QpConsts &q) {
    return {_mm256_set1_epi32(q.offset), _mm_cvtsi32_si128(q.qbits), _mm_cvtsi32_si128(q.qbits - 16), q.mfLanes,
            q.lanes};
}
// The levels of four vectors of rows k of four blocks (or of the blocks
// transposed) from their coefficients and magnitudes, in place.
template <bool kWide>
KEL_ENC_AVX2 inline void QuantRows(__m256i *c, const __m256i *mag, const QuantArgs &q) {
    for (int k = 0; k < 4; ++k) {
        const __m256i mf = Load16(q.mfLanes + 16 * k);
        c[k] = kWide ? QuantWide(mag[k], c[k], mf, *q.lanes, q.wideShift)
                     : QuantMagnitude(mag[k], c[k], mf, q.offset, q.shift);
    }
}

// The levels of one luma group in the 4x4 layout, at grp (zeros when its
// coefficients leave none); whether it has a level.
template <bool kWide>
KEL_ENC_AVX2 inline bool CodeLumaGroup4x4(__m256i *r, const QuantArgs &q, KelInt16 *grp) {
    Core4x4Transposed(r);
    __m256i mag[4];
    for (int k = 0; k < 4; ++k) mag[k] = _mm256_abs_epi16(r[k]);
    if (!AnyNonZero(LevelsPast(mag, *q.lanes))) {
        StoreZeroBlocks(grp);
        return false;
    }
    QuantRows<kWide>(r, mag, q);
    StoreTransposedGroup(grp, r);
    return true;
}

// One chroma component's core transforms (blocks transposed) and whether
// any of its levels is not zero; its magnitudes into mag.
KEL_ENC_AVX2 inline bool ChromaTransformedLevels(__m256i *c, const QuantLanes &lanes, __m256i *mag) {
    Core4x4Transposed(c);
    for (int i = 0; i < 4; ++i) mag[i] = _mm256_abs_epi16(c[i]);
    return AnyNonZero(LevelsPast(mag, lanes));
}
// Its levels from the transposed coefficients and their magnitudes, stored
// at comp; returns ac with the levels past position 0 ORed in (position 0
// of each block, the first lane of every four of column 0, is quantised
// but does not count for cbpC).
template <bool kWide>
KEL_ENC_AVX2 inline __m256i CodeChroma(__m256i *c, const __m256i *mag, const QuantArgs &q, KelInt16 *comp,
                                       __m256i ac) {
    QuantRows<kWide>(c, mag, q);
    const __m256i notDc = _mm256_set1_epi64x(static_cast<long long>(0xFFFFFFFFFFFF0000ull));
    StoreTransposedBlocks(comp, c);
    return _mm256_or_si256(ac, _mm256_or_si256(_mm256_and_si256(c[0], notDc),
                                               _mm256_or_si256(c[1], _mm256_or_si256(c[2], c[3]))));
}

// One chroma component's residue: rows i, i + 1 and i + 4, i + 5 of the
// source in a vector of bytes; unpacking it against the prediction's, which
// has the same layout in two 16-byte loads, gives [b0 row i, b1 row i | b2
// row i, b3 row i] (low halves) and the same of row i + 1 (high halves), the
// transform's layout.
KEL_ENC_AVX2 inline void ChromaResidue(const KelUint8 *src, KelInt32 pitch, const KelUint8 *pred, const KelInt16 *bl,
                                       bool useBl, __m256i *r) {
    const intptr_t four = static_cast<intptr_t>(4) * pitch;
    for (int i = 0; i < 4; i += 2) {
        const KelUint8 *s = src + static_cast<intptr_t>(i) * pitch;
        const __m256i sv = _mm256_set_m128i(Load8x2(s + four, s + four + pitch), Load8x2(s, s + pitch));
        const __m256i pv = _mm256_loadu2_m128i(reinterpret_cast<const __m128i *>(pred + 8 * (i + 4)),
                                               reinterpret_cast<const __m128i *>(pred + 8 * i));
        r[i] = PairDiff(_mm256_unpacklo_epi8(sv, pv));
        r[i + 1] = PairDiff(_mm256_unpackhi_epi8(sv, pv));
        if (useBl) {
            r[i] = LessBase(r[i], LoadPair(bl + 8 * (i + 4), bl + 8 * i));
            r[i + 1] = LessBase(r[i + 1], LoadPair(bl + 8 * (i + 5), bl + 8 * (i + 1)));
        }
    }
}

// The three stages with the predictions at predY (rows predPitchY apart),
// predCb and predCr (pitch 8); kUseBl: less the base residual (a form of its
// own, so the common form tests nothing per row). kFinerChroma: the finer
// bound on the chroma blocks the row bound leaves, for the skip test's
// residuals, which mostly have no level (on the coding's own, where levels
// are common, it costs more than it saves). kWide: the quantiser's 16-bit
// form, for QPs (luma and chroma) of 6 or more.
template <bool kUseBl, bool kFinerChroma, bool kWide = false>
KEL_ENC_AVX2 __attribute__((always_inline)) inline void ResidueTransQuant(
    const KelUint8 *srcY, const KelUint8 *srcCb, const KelUint8 *srcCr, KelInt32 pitchY, KelInt32 pitchC,
    const KelUint8 *predY, intptr_t predPitchY, const KelUint8 *predCb, const KelUint8 *predCr,
    KelH264EncSlice *slice, KelUint32 qpY, KelUint32 qpC, KelBool isIntra, KelUint8 transform8x8) {
    KelEncResidualWs *w = &slice->ws;
    KelSlice *s = &slice->slice;
    constexpr bool useBl = kUseBl;
    const __m256i zero = _mm256_setzero_si256();
    const int intra = isIntra ? 1 : 0;
    const QpConsts &qy = transform8x8 ? kQpConsts.luma8x8[intra][qpY] : kQpConsts.luma4x4[intra][qpY];
    const __m256i offsetY = _mm256_set1_epi32(qy.offset);
    const __m128i shiftY = _mm_cvtsi32_si128(qy.qbits);
    const SureZero zeroY = SureZeroFrom(qy);
    KelUint32 cbpY = 0;
    if (transform8x8) {
        // Luma residue a row at a time: columns 0-7 (groups 0 and 2) in the
        // lower lane, 8-15 (groups 1 and 3) in the upper, as the transform
        // takes them; groups 2h and 2h + 1 side by side, row k of both in
        // vector k.
        __m256i mf[8];
        for (int k = 0; k < 8; ++k) mf[k] = Broadcast8(kelTblV8x8[qy.mod6].data() + 8 * k);
        for (int h = 0; h < 2; ++h) {
            __m256i r[8];
            for (int k = 0; k < 8; ++k) {
                const int y = 8 * h + k;
                r[k] = Residue(LoadBytes16(srcY + static_cast<intptr_t>(y) * pitchY),
                               LoadBytes16(predY + y * predPitchY), useBl ? Load16(w->blResidualY + 16 * y) : zero,
                               useBl);
            }
            Transpose8x8Lanes(r);
            Core8(r);
            Transpose8x8Lanes(r);
            Core8(r);
            KelInt16 *lo = w->coefY + 128 * h, *hi = lo + 64;
            __m256i high = zero;
            for (int k = 0; k < 8; ++k) high = MaxHigh(high, r[k], mf[k]);
            if (AllZeroLevels(zeroY, high)) {
                for (int k = 0; k < 8; ++k) Store16(lo + 16 * k, zero);
                continue;
            }
            __m256i any = zero;
            for (int k = 0; k < 8; ++k) {
                const __m256i level = Quant16(r[k], mf[k], offsetY, shiftY);
                StorePair(hi + 8 * k, lo + 8 * k, level);
                any = _mm256_or_si256(any, level);
            }
            const __m128i anyLo = _mm256_castsi256_si128(any), anyHi = _mm256_extracti128_si256(any, 1);
            cbpY |= ((_mm_testz_si128(anyLo, anyLo) ? 0u : 1u) | (_mm_testz_si128(anyHi, anyHi) ? 0u : 2u)) << (2 * h);
        }
    } else {
        // Groups 2h and 2h + 1 at once: rows k and k + 4 of a group's four
        // blocks in its vector k. A group whose blocks' bounds keep every
        // level zero is not transformed (and without a base residual, whose
        // bound is the finer row bound, its residue is not formed either).
        const QuantArgs quantY = QuantArgsOf(qy);
#pragma GCC unroll 2
        for (int h = 0; h < 2; ++h) {
            __m256i left[4], right[4];
            bool overLeft = true, overRight = true;
            if constexpr (kUseBl) {
                LumaHalfResidue(srcY, pitchY, predY, predPitchY, w, h, useBl, left, right);
                // [l0 l1 r0 r1 | l2 l3 r2 r3]: the sums of the left group's
                // blocks in bits 0, 1, 4 and 5, of the right one's in 2, 3, 6, 7.
                if (qy.sadLimit >= 0) {
                    const __m256i sads = _mm256_hadd_epi32(AbsPairs(left), AbsPairs(right));
                    const int over = _mm256_movemask_ps(
                        _mm256_castsi256_ps(_mm256_cmpgt_epi32(sads, _mm256_set1_epi32(qy.sadLimit))));
                    overLeft = (over & 0x33) != 0;
                    overRight = (over & 0xCC) != 0;
                }
            } else {
                // The sums from the samples, and a group's residue only when
                // it is transformed.
                __m256i sv[4], pv[4];
                LumaHalfBytes(srcY, pitchY, predY, predPitchY, h, sv, pv);
                LumaHalfOver(sv, pv, *qy.rowBound, &overLeft, &overRight);
                if (overLeft)
                    for (int k = 0; k < 4; ++k) left[k] = PairDiff(_mm256_unpacklo_epi8(sv[k], pv[k]));
                if (overRight)
                    for (int k = 0; k < 4; ++k) right[k] = PairDiff(_mm256_unpackhi_epi8(sv[k], pv[k]));
            }
            KelInt16 *grp = w->coefY + 128 * h;
            if (!overLeft) {
                StoreZeroBlocks(grp);
            } else if (CodeLumaGroup4x4<kWide>(left, quantY, grp)) {
                cbpY |= 1u << (2 * h);
            }
            if (!overRight) {
                StoreZeroBlocks(grp + 64);
            } else if (CodeLumaGroup4x4<kWide>(right, quantY, grp + 64)) {
                cbpY |= 2u << (2 * h);
            }
        }
    }
    s->cbpY = static_cast<KelUint8>(cbpY);
    __m256i cb[4], cr[4];
    ChromaResidue(srcCb, pitchC, predCb, w->blResidualCb, useBl, cb);
    ChromaResidue(srcCr, pitchC, predCr, w->blResidualCr, useBl, cr);
    // The block sums (each within +-16 x 255) and their 2x2 transforms, of
    // both components: a, b, c, d the sums of blocks 0-3, u = a + c and
    // b + d, v = a - c and b - d; the transform is u0 + u1, u0 - u1, v0 + v1,
    // v0 - v1, exact in 32 bits and within 16. They are exact and cheap, so
    // whether every DC level is zero is known before any transform.
    const __m256i ones = _mm256_set1_epi16(1);
    const __m256i sumCb = _mm256_add_epi16(_mm256_add_epi16(cb[0], cb[1]), _mm256_add_epi16(cb[2], cb[3]));
    const __m256i sumCr = _mm256_add_epi16(_mm256_add_epi16(cr[0], cr[1]), _mm256_add_epi16(cr[2], cr[3]));
    const __m256i sums = _mm256_hadd_epi32(_mm256_madd_epi16(sumCb, ones), _mm256_madd_epi16(sumCr, ones));
    const __m128i top = _mm256_castsi256_si128(sums), bottom = _mm256_extracti128_si256(sums, 1);
    const __m128i u = _mm_add_epi32(top, bottom), v = _mm_sub_epi32(top, bottom);  // [Cb x2, Cr x2]
    const __m128i even = _mm_hadd_epi32(u, v);  // [Cb 0, Cr 0, Cb 2, Cr 2]
    const __m128i odd = _mm_hsub_epi32(u, v);   // [Cb 1, Cr 1, Cb 3, Cr 3]
    const __m128i dc = _mm_shuffle_epi8(_mm_packs_epi32(even, odd),
                                        _mm_setr_epi8(0, 1, 8, 9, 4, 5, 12, 13, 2, 3, 10, 11, 6, 7, 14, 15));
    const QpConsts &qc = kQpConsts.luma4x4[intra][qpC];
    const bool dcZero = ChromaDcLevelsZero(dc, qc.dcZero);
    // A component whose blocks' row bounds keep every level of its blocks
    // zero (position 0 included) is not transformed: its coefficients are
    // taken as zeros, which quantise to the same zero levels. Its DC levels
    // do not depend on it.
    bool noCb = false, noCr = false;
    if (qc.sadLimit >= 0) {
        const int over = RowBoundOverPairs(cb, cr, *qc.rowBound);
        noCb = !(over & 0x33);
        noCr = !(over & 0xCC);
        if constexpr (kFinerChroma) {
            const BlockBoundLimits &limitsC = kBlockBoundLimits[intra][qpC];
            if (!noCb) noCb = !BlocksPastFinerBound(cb, limitsC);
            if (!noCr) noCr = !BlocksPastFinerBound(cr, limitsC);
        }
        if (noCb && noCr) {
            s->cbpC = 0;
            StoreZeroBlocks(w->coefCb);
            StoreZeroBlocks(w->coefCr);
            if (dcZero) {
                // No chroma level at all: nothing for the DC steps to do.
                StoreZeroChromaDc(w);
            } else {
                QuantChromaDc(slice, dc, qpY, qpC, isIntra);
            }
            return;
        }
    }
    // Each component on its own, the first done before the second is
    // transformed: one without a level by its bounds or by its
    // magnitudes stores zeros (the levels its coefficients would give), the
    // other is quantised. The multipliers are the same for the transposed
    // blocks.
    const QuantArgs quantC = QuantArgsOf(qc);
    __m256i ac = zero, mag[4];
    if (noCb || !ChromaTransformedLevels(cb, *qc.lanes, mag)) StoreZeroBlocks(w->coefCb);
    else ac = CodeChroma<kWide>(cb, mag, quantC, w->coefCb, ac);
    if (noCr || !ChromaTransformedLevels(cr, *qc.lanes, mag)) StoreZeroBlocks(w->coefCr);
    else ac = CodeChroma<kWide>(cr, mag, quantC, w->coefCr, ac);
    s->cbpC = AnyNonZero(ac) ? 2 : 0;
    if (dcZero) {
        StoreZeroChromaDc(w);  // cbpC stays 0 or 2: the DC steps change nothing
    } else {
        QuantChromaDc(slice, dc, qpY, qpC, isIntra);
    }
}

// The form with the base residual, out of line: most calls have none, and
// the common form's registers and stack frame then serve it alone.
KEL_ENC_AVX2 __attribute__((noinline)) void ResidueTransQuantBl(
    const KelUint8 *srcY, const KelUint8 *srcCb, const KelUint8 *srcCr, KelInt32 pitchY, KelInt32 pitchC,
    const KelUint8 *predY, intptr_t predPitchY, const KelUint8 *predCb, const KelUint8 *predCr,
    KelH264EncSlice *slice, KelUint32 qpY, KelUint32 qpC, KelBool isIntra, KelUint8 transform8x8) {
    ResidueTransQuant<true, false>(srcY, srcCb, srcCr, pitchY, pitchC, predY, predPitchY, predCb, predCr, slice, qpY,
                                   qpC, isIntra, transform8x8);
}

// The form with the 8x8 transform, out of line for the same reason.
KEL_ENC_AVX2 __attribute__((noinline)) void ResidueTransQuant8x8(
    const KelUint8 *srcY, const KelUint8 *srcCb, const KelUint8 *srcCr, KelInt32 pitchY, KelInt32 pitchC,
    const KelUint8 *predY, intptr_t predPitchY, const KelUint8 *predCb, const KelUint8 *predCr,
    KelH264EncSlice *slice, KelUint32 qpY, KelUint32 qpC, KelBool isIntra) {
    ResidueTransQuant<false, false>(srcY, srcCb, srcCr, pitchY, pitchC, predY, predPitchY, predCb, predCr, slice, qpY,
                                    qpC, isIntra, 1);
}

// The form at QP below 6 (the quantiser's 32-bit form), out of line.
KEL_ENC_AVX2 __attribute__((noinline)) void ResidueTransQuantNarrow(
    const KelUint8 *srcY, const KelUint8 *srcCb, const KelUint8 *srcCr, KelInt32 pitchY, KelInt32 pitchC,
    const KelUint8 *predY, intptr_t predPitchY, const KelUint8 *predCb, const KelUint8 *predCr,
    KelH264EncSlice *slice, KelUint32 qpY, KelUint32 qpC, KelBool isIntra) {
    ResidueTransQuant<false, false>(srcY, srcCb, srcCr, pitchY, pitchC, predY, predPitchY, predCb, predCr, slice, qpY,
                                    qpC, isIntra, 0);
}

KEL_ENC_AVX2 __attribute__((noinline)) void ResidueTransQuantAt8x8(const KelUint8 *srcY, const KelUint8 *srcCb,
                                                                   const KelUint8 *srcCr, KelInt32 pitchY,
                                                                   KelInt32 pitchC, const KelEncResiduePred *pred,
                                                                   KelH264EncSlice *slice, KelUint32 qpY,
                                                                   KelUint32 qpC) {
    ResidueTransQuant<false, true>(srcY, srcCb, srcCr, pitchY, pitchC, pred->y, pred->pitchY, pred->cb, pred->cr, slice,
                                   qpY, qpC, false, 1);
}

}  // namespace

KEL_ENC_AVX2 void KelResidueTransQuant_AVX2_(const KelUint8 *srcY, const KelUint8 *srcCb, const KelUint8 *srcCr,
                                             KelInt32 pitchY, KelInt32 pitchC, KelH264EncSlice *slice,
                                             KelBool residualPrediction, KelUint32 qpY, KelUint32 qpC, KelBool isIntra,
                                             KelUint8 transform8x8) {
    const KelEncResidualWs *w = &slice->ws;
    if (residualPrediction) [[unlikely]]
        ResidueTransQuantBl(srcY, srcCb, srcCr, pitchY, pitchC, w->predY, 16, w->predCb, w->predCr, slice, qpY, qpC,
                            isIntra, transform8x8);
    else if (transform8x8) [[unlikely]]
        ResidueTransQuant8x8(srcY, srcCb, srcCr, pitchY, pitchC, w->predY, 16, w->predCb, w->predCr, slice, qpY, qpC,
                             isIntra);
    else if (qpY < 6 || qpC < 6) [[unlikely]]
        ResidueTransQuantNarrow(srcY, srcCb, srcCr, pitchY, pitchC, w->predY, 16, w->predCb, w->predCr, slice, qpY,
                                qpC, isIntra);
    else
        ResidueTransQuant<false, false, true>(srcY, srcCb, srcCr, pitchY, pitchC, w->predY, 16, w->predCb, w->predCr,
                                              slice, qpY, qpC, isIntra, 0);
}

KEL_ENC_AVX2 void KelResidueTransQuantAt_AVX2_(const KelUint8 *srcY, const KelUint8 *srcCb, const KelUint8 *srcCr,
                                               KelInt32 pitchY, KelInt32 pitchC, const KelEncResiduePred *pred,
                                               KelH264EncSlice *slice, KelUint32 qpY, KelUint32 qpC,
                                               KelUint8 transform8x8) {
    if (transform8x8) [[unlikely]]
        ResidueTransQuantAt8x8(srcY, srcCb, srcCr, pitchY, pitchC, pred, slice, qpY, qpC);
    else
        ResidueTransQuant<false, true>(srcY, srcCb, srcCr, pitchY, pitchC, pred->y, pred->pitchY, pred->cb, pred->cr,
                                       slice, qpY, qpC, false, 0);
}

namespace {

// The intra paths' forward half of one 8x8 area (a luma group or a chroma
// component) with the intra-rounded 4x4 quantiser: rows k and k + 4 of the
// residual in vector k ([q0 row k, q1 row k | q2 row k, q3 row k]), the core
// transforms (each block transposed), each block's position 0 before
// quantisation into dc (q0, q1, q2, q3), the levels, and the rows of the
// blocks back in r; returns bit q set when block q has a level past
// position 0.
KEL_ENC_AVX2 inline KelUint32 IntraAreaLevels(const KelUint8 *src, KelInt32 srcPitch, const KelUint8 *pred,
                                              KelInt32 predPitch, KelUint32 qp, __m256i *r, KelInt16 dc[4]) {
    for (int k = 0; k < 4; ++k)
        r[k] = _mm256_sub_epi16(LoadBytes8x2(src + (k + 4) * srcPitch, src + k * srcPitch),
                                LoadBytes8x2(pred + (k + 4) * predPitch, pred + k * predPitch));
    Core4x4Transposed(r);
    const __m128i first = _mm256_castsi256_si128(r[0]), second = _mm256_extracti128_si256(r[0], 1);
    dc[0] = static_cast<KelInt16>(_mm_cvtsi128_si32(first));
    dc[1] = static_cast<KelInt16>(_mm_extract_epi16(first, 4));
    dc[2] = static_cast<KelInt16>(_mm_cvtsi128_si32(second));
    dc[3] = static_cast<KelInt16>(_mm_extract_epi16(second, 4));
    const QpConsts &q = kQpConsts.luma4x4[1][qp];
    const __m256i offset = _mm256_set1_epi32(q.offset);
    const __m128i shift = _mm_cvtsi32_si128(q.qbits);
    const KelInt16 *mf = q.mfLanes;
    for (int k = 0; k < 4; ++k) r[k] = Quant16(r[k], Load16(mf + 16 * k), offset, shift);
    // Position 0 of each block (lanes 0 and 4 of row 0's halves) does not
    // count; the blocks' 64-bit pieces hold q0, q1 | q2, q3.
    const __m256i notDc = _mm256_set1_epi64x(static_cast<long long>(0xFFFFFFFFFFFF0000ull));
    const __m256i any =
        _mm256_or_si256(_mm256_or_si256(_mm256_and_si256(r[0], notDc), r[1]), _mm256_or_si256(r[2], r[3]));
    const KelUint32 zeroBlocks = static_cast<KelUint32>(
        _mm256_movemask_pd(_mm256_castsi256_pd(_mm256_cmpeq_epi64(any, _mm256_setzero_si256()))));
    Transpose4x4Pairs(r);
    return ~zeroBlocks & 15u;
}

}  // namespace

KEL_ENC_AVX2 KelUint32 KelEncIntra16x16Levels_AVX2_(const KelUint8 *src, KelInt32 srcPitch, const KelUint8 *pred,
                                                   KelInt16 *levels, KelInt16 *dc, KelUint32 qp) {
    KelUint32 ac = 0;
    for (int g = 0; g < 4; ++g) {
        const int x0 = 8 * (g % 2), y0 = 8 * (g / 2);
        __m256i r[4];
        KelInt16 groupDc[4];
        ac |= IntraAreaLevels(src + y0 * srcPitch + x0, srcPitch, pred + 16 * y0 + x0, 16, qp, r, groupDc) << 4 * g;
        KelInt16 *grp = levels + 64 * g;
        for (int k = 0; k < 4; ++k) StorePair(grp + 8 * (k + 4), grp + 8 * k, r[k]);
        KelEncPutGroupDc_(dc, g, groupDc);
    }
    return ac;
}

KEL_ENC_AVX2 KelUint32 KelEncIntraChromaLevels_AVX2_(const KelUint8 *srcCb, const KelUint8 *srcCr, KelInt32 srcPitch,
                                                    const KelUint8 *predCb, const KelUint8 *predCr, KelInt16 *levelsCb,
                                                    KelInt16 *levelsCr, KelInt16 *dcCb, KelInt16 *dcCr, KelUint32 qp) {
    __m256i r[4];
    KelUint32 ac = IntraAreaLevels(srcCb, srcPitch, predCb, 8, qp, r, dcCb);
    StoreBlockRows(levelsCb, r);
    ac |= IntraAreaLevels(srcCr, srcPitch, predCr, 8, qp, r, dcCr) << 4;
    StoreBlockRows(levelsCr, r);
    return ac;
}
