// The AVX2 form of the skip test's first step. A 4x4 block's
// coefficient (i, j) is at most the sum of its |residuals| weighted by
// |A_i(y)| |A_j(x)|, the core transform's row magnitudes (1, 1, 1, 1 for rows
// 0 and 2; 2, 1, 1, 2 and 1, 2, 2, 1 for rows 1 and 3): with S the block's
// sum and E, M those of its edge (0, 3) and middle (1, 2) rows, |c| is at
// most S with i and j even, 2 S with one of them odd and 2 (S + max(E, M))
// with both odd. A block within the limits of those three multipliers has
// no level and is not transformed (the sums come from the samples with a
// sum of absolute differences); the others are transformed and each
// magnitude compared with the largest whose level is 0 and 1, and the masks
// of unit levels give the elimination's run-length costs. The multipliers
// depend only on whether the row and the column are odd, so the transposed
// coefficients the two passes leave are compared as they are. The target
// attribute enables AVX2 for these functions alone; the choice installs
// them only on processors that report it.
#include <immintrin.h>

#include <array>

#include "Kel/Video/H264/Codec/Common/KelH264Transform.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264EncCore4Avx2.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264EncSkipTest.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264EncTransQuant.h"

#define KEL_SKIP_AVX2 __attribute__((target("avx2")))

namespace {

using kelencavx2::Core4;
using kelencavx2::RowBoundOverMask;
using kelencavx2::RowSumsOfBlocks;
using kelencavx2::Transpose4x4Pairs;

// Per QP, with inter rounding: the largest magnitude whose level is 0 for
// the 4x4 multipliers of both indices even, one odd and both odd (and
// whose level is at most 1), the limits of S and of S + max(E, M) that
// follow, and the largest chroma DC magnitude whose level is 0.
struct Limits {
    KelInt16 even, mixed, odd;
    KelInt16 even1, mixed1, odd1;
    KelInt16 dc;
    KelInt32 sum[8], withRow[8];  // in every lane of a vector (read where they are)
};
// The largest magnitude m with (m x mf + offset) >> qbits <= level (the
// offset is below 1 << qbits: m >= 0), at most 32767.
constexpr KelInt32 ZeroMagnitude(KelInt32 mf, KelInt32 offset, KelInt32 qbits, KelInt32 level = 0) {
    const long long m = (((level + 1LL) << qbits) - offset - 1) / mf;
    return static_cast<KelInt32>(m > 32767 ? 32767 : m);
}
constexpr auto kLimits = [] {
    std::array<Limits, 52> t{};
    const KelQuantTable &b = kelTblQuant4x4, &d = kelTblQuantDc;
    for (int qp = 0; qp < 52; ++qp) {
        const auto &mf = kelTblV[qp % 6];
        Limits &l = t[qp];
        l.even = static_cast<KelInt16>(ZeroMagnitude(mf[0], b.offsetInter[qp], b.qBits[qp]));
        l.mixed = static_cast<KelInt16>(ZeroMagnitude(mf[1], b.offsetInter[qp], b.qBits[qp]));
        l.odd = static_cast<KelInt16>(ZeroMagnitude(mf[5], b.offsetInter[qp], b.qBits[qp]));
        l.even1 = static_cast<KelInt16>(ZeroMagnitude(mf[0], b.offsetInter[qp], b.qBits[qp], 1));
        l.mixed1 = static_cast<KelInt16>(ZeroMagnitude(mf[1], b.offsetInter[qp], b.qBits[qp], 1));
        l.odd1 = static_cast<KelInt16>(ZeroMagnitude(mf[5], b.offsetInter[qp], b.qBits[qp], 1));
        for (int x = 0; x < 8; ++x) {
            l.sum[x] = l.even < l.mixed / 2 ? l.even : l.mixed / 2;
            l.withRow[x] = l.odd / 2;
        }
        l.dc = static_cast<KelInt16>(ZeroMagnitude(mf[0], d.offsetInter[qp], d.qBits[qp]));
    }
    return t;
}();
static_assert(KelEncQuantScaleByParity_());

// The zig-zag mask of a mask of a transposed block's levels (bit 4 j + i:
// coefficient row i, column j), a byte at a time.
struct ZigzagOfTransposed {
    KelUint16 lo[256], hi[256];
};
constexpr ZigzagOfTransposed kZigzagOfTransposed = [] {
    ZigzagOfTransposed t{};
    for (KelUint32 m = 0; m < 256; ++m)
        for (KelUint32 b = 0; b < 8; ++b)
            if (m >> b & 1) {
                const KelUint32 i = b % 4, j = b / 4;
                t.lo[m] = static_cast<KelUint16>(t.lo[m] | 1u << kelEncZigzagOfRaster4x4[4 * i + j]);
                t.hi[m] = static_cast<KelUint16>(t.hi[m] | 1u << kelEncZigzagOfRaster4x4[4 * i + j + 2]);
            }
    return t;
}();

KEL_SKIP_AVX2 inline bool AnyNonZero(__m256i v) { return !_mm256_testz_si256(v, v); }

// Source minus prediction from their bytes interleaved (source first).
KEL_SKIP_AVX2 inline __m256i PairDiff(__m256i interleaved) {
    return _mm256_maddubs_epi16(interleaved, _mm256_set1_epi16(static_cast<KelInt16>(0xFF01)));
}

// Lanes [a, b, a, b, ...].
KEL_SKIP_AVX2 inline __m256i Alternate(KelInt16 a, KelInt16 b) {
    return _mm256_set1_epi32(static_cast<KelInt32>(static_cast<KelUint32>(static_cast<KelUint16>(a)) |
                                                   static_cast<KelUint32>(static_cast<KelUint16>(b)) << 16));
}
// Whether any magnitude of the transposed blocks c (lanes of the even
// columns, every other lane, take the even row's limits) is past its limit.
KEL_SKIP_AVX2 inline bool AnyPast(const __m256i *c, KelInt16 even, KelInt16 mixed, KelInt16 odd) {
    const __m256i evenRow = Alternate(even, mixed), oddRow = Alternate(mixed, odd);
    const __m256i over = _mm256_or_si256(
        _mm256_or_si256(_mm256_cmpgt_epi16(c[0], evenRow), _mm256_cmpgt_epi16(c[1], oddRow)),
        _mm256_or_si256(_mm256_cmpgt_epi16(c[2], evenRow), _mm256_cmpgt_epi16(c[3], oddRow)));
    return AnyNonZero(over);
}
// The magnitudes of the coefficients of four blocks of four vectors of rows
// ([q0 row k, q1 row k | q2 row k, q3 row k]), blocks transposed: vector j
// holds column j, row i in lane i of each block.
KEL_SKIP_AVX2 inline void TransposedMagnitudes(__m256i *r) {
    Core4(r);
    Transpose4x4Pairs(r);
    Core4(r);
    for (int k = 0; k < 4; ++k) r[k] = _mm256_abs_epi16(r[k]);
}

// Eight bytes at lo and eight at hi in the two halves.
KEL_SKIP_AVX2 inline __m128i Load8x2(const KelUint8 *lo, const KelUint8 *hi) {
    const __m128d l = _mm_castsi128_pd(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(lo)));
    return _mm_castpd_si128(_mm_loadh_pd(l, reinterpret_cast<const double *>(hi)));
}

// The run-length cost of four transposed blocks of unit levels from their
// level masks (vector j: column j, lane i of each block: row i): column j
// of block b in bits 4 j to 4 j + 3 of its mask, row i in bit i.
KEL_SKIP_AVX2 inline KelUint32 BlocksUnitCost(const __m256i *level) {
    const KelUint32 m01 = static_cast<KelUint32>(_mm256_movemask_epi8(_mm256_packs_epi16(level[0], level[1])));
    const KelUint32 m23 = static_cast<KelUint32>(_mm256_movemask_epi8(_mm256_packs_epi16(level[2], level[3])));
    KelUint32 cost = 0;
    for (int b = 0; b < 4; ++b) {
        const int o = 4 * (b % 2) + 16 * (b / 2);
        const KelUint32 t =
            (m01 >> o & 0xF) | (m01 >> (o + 8) & 0xF) << 4 | (m23 >> o & 0xF) << 8 | (m23 >> (o + 8) & 0xF) << 12;
        cost += KelEncSkipTestUnitCost_(kZigzagOfTransposed.lo[t & 0xFF] | kZigzagOfTransposed.hi[t >> 8]);
    }
    return cost;
}
// The level masks of transposed magnitudes.
KEL_SKIP_AVX2 inline void LevelMasks(const __m256i *r, const Limits &l, __m256i *level) {
    const __m256i evenRow = Alternate(l.even, l.mixed), oddRow = Alternate(l.mixed, l.odd);
    level[0] = _mm256_cmpgt_epi16(r[0], evenRow);
    level[1] = _mm256_cmpgt_epi16(r[1], oddRow);
    level[2] = _mm256_cmpgt_epi16(r[2], evenRow);
    level[3] = _mm256_cmpgt_epi16(r[3], oddRow);
}

// Of a luma group's four blocks (four vectors of rows): whether a level is
// kept there whatever the other groups hold; its cost into *total and
// whether it is past the group's drop limit into *groupKept.
KEL_SKIP_AVX2 inline bool GroupKept(__m256i *r, const Limits &l, KelBool coefZeroing,
                                                       KelUint32 *total, bool *groupKept) {
    TransposedMagnitudes(r);
    __m256i level[4];
    LevelMasks(r, l, level);
    if (!AnyNonZero(_mm256_or_si256(_mm256_or_si256(level[0], level[1]), _mm256_or_si256(level[2], level[3]))))
        return false;
    if (!coefZeroing || AnyPast(r, l.even1, l.mixed1, l.odd1)) return true;
    const KelUint32 cost = BlocksUnitCost(level);
    *total += cost;
    *groupKept = *groupKept || cost > kelEncGroupDropCost;
    return false;
}

// Luma rows 8h to 8h + 7 (two 8x8 groups): whether a level is kept there
// whatever the other groups hold, and the groups' costs into *total and
// whether one is past the group's drop limit into *groupKept. Vector k holds
// rows y and y + 4 (y = 8h + k); unpacked against the prediction's, its low
// bytes give the left group's four blocks ([q0 row k, q1 row k | q2 row k,
// q3 row k]), its high ones the right group's.
KEL_SKIP_AVX2 __attribute__((always_inline)) inline bool LumaHalfKept(const KelUint8 *src, intptr_t pitch,
                                                                      const KelUint8 *pred, intptr_t predPitch,
                                                                      const Limits &l, KelBool coefZeroing,
                                                                      KelUint32 *total, bool *groupKept) {
    __m256i s[4], p[4];
    for (int k = 0; k < 4; ++k) {
        s[k] = _mm256_loadu2_m128i(reinterpret_cast<const __m128i *>(src + (k + 4) * pitch),
                                   reinterpret_cast<const __m128i *>(src + k * pitch));
        p[k] = _mm256_loadu2_m128i(reinterpret_cast<const __m128i *>(pred + (k + 4) * predPitch),
                                   reinterpret_cast<const __m128i *>(pred + k * predPitch));
    }
    // Four columns of two rows of one block in each 8-byte group: the
    // blocks' edge and middle row sums, of the left group in 64-bit lanes
    // [q0, q1 | q2, q3] and of the right one the same; packed to 32-bit
    // lanes (the sums are below 65536) they are checked at once, the left
    // group's in bits 0, 1, 4 and 5 of the mask, the right one's in 2, 3, 6, 7.
    __m256i edge, middle;
    RowSumsOfBlocks(s, p, &edge, &middle);
    const int mask = RowBoundOverMask(edge, middle, l.sum, l.withRow);
    if (mask == 0) return false;
    const bool over[2] = {(mask & 0x33) != 0, (mask & 0xCC) != 0};
    if (over[0]) {
        __m256i r[4];
        for (int k = 0; k < 4; ++k) r[k] = PairDiff(_mm256_unpacklo_epi8(s[k], p[k]));
        if (GroupKept(r, l, coefZeroing, total, groupKept)) return true;
    }
    if (over[1]) {
        __m256i r[4];
        for (int k = 0; k < 4; ++k) r[k] = PairDiff(_mm256_unpackhi_epi8(s[k], p[k]));
        if (GroupKept(r, l, coefZeroing, total, groupKept)) return true;
    }
    return false;
}

// One chroma component's residue: rows i, i + 1 and i + 4, i + 5 of the
// source in a vector of bytes, unpacked against the prediction's (pitch 8),
// give [b0 row i, b1 row i | b2 row i, b3 row i] and the same of row i + 1.
KEL_SKIP_AVX2 __attribute__((always_inline)) inline void ChromaResidue(const KelUint8 *src, intptr_t pitch,
                                                                       const KelUint8 *pred, __m256i *r) {
    for (int i = 0; i < 4; i += 2) {
        const KelUint8 *sr = src + i * pitch;
        const __m256i sv = _mm256_set_m128i(Load8x2(sr + 4 * pitch, sr + 5 * pitch), Load8x2(sr, sr + pitch));
        const __m256i pv = _mm256_loadu2_m128i(reinterpret_cast<const __m128i *>(pred + 8 * (i + 4)),
                                               reinterpret_cast<const __m128i *>(pred + 8 * i));
        r[i] = PairDiff(_mm256_unpacklo_epi8(sv, pv));
        r[i + 1] = PairDiff(_mm256_unpackhi_epi8(sv, pv));
    }
}

// The sums of |residual| of rows a and b of each block of a vector of rows
// ([b0 row, b1 row | b2 row, b3 row]), in two 32-bit lanes per block.
KEL_SKIP_AVX2 inline __m256i RowPairSums(__m256i a, __m256i b) {
    return _mm256_madd_epi16(_mm256_add_epi16(_mm256_abs_epi16(a), _mm256_abs_epi16(b)), _mm256_set1_epi16(1));
}
// Of both components' residue: a mask of the blocks that may have a level
// by the sums' bound, Cb's in bits 0, 1, 4, 5 and Cr's in 2, 3, 6, 7 (one
// horizontal add per pair of rows folds both components' sums at once).
KEL_SKIP_AVX2 __attribute__((always_inline)) inline int ChromaRowBoundOver(const __m256i *cb, const __m256i *cr,
                                                                           const Limits &l) {
    // [Cb b0, Cb b1, Cr b0, Cr b1 | Cb b2, Cb b3, Cr b2, Cr b3].
    const __m256i edge = _mm256_hadd_epi32(RowPairSums(cb[0], cb[3]), RowPairSums(cr[0], cr[3]));
    const __m256i middle = _mm256_hadd_epi32(RowPairSums(cb[1], cb[2]), RowPairSums(cr[1], cr[2]));
    return RowBoundOverMask(edge, middle, l.sum, l.withRow);
}

// Whether a chroma component's AC part is left after elimination (with
// coefZeroing), its DC levels none, for a component whose blocks are past
// the sums' bound (ChromaRowBoundOver).
KEL_SKIP_AVX2 __attribute__((always_inline)) inline bool ChromaAcKept(__m256i *r, const Limits &l,
                                                                      KelBool coefZeroing) {
    TransposedMagnitudes(r);
    __m256i level[4];
    LevelMasks(r, l, level);
    // (Position 0 of each block, lane 0 of its column 0, is no AC level.)
    const __m256i ac = _mm256_or_si256(
        _mm256_or_si256(_mm256_andnot_si256(_mm256_set1_epi64x(0xFFFF), level[0]), level[1]),
        _mm256_or_si256(level[2], level[3]));
    if (!AnyNonZero(ac)) return false;
    if (!coefZeroing || AnyPast(r, l.even1, l.mixed1, l.odd1)) return true;
    return BlocksUnitCost(level) >= kelEncChromaDropCost;
}

}  // namespace

KEL_SKIP_AVX2 KelUint8 KelEncSkipTestVerdict4x4_AVX2_(const KelUint8 *srcY, const KelUint8 *srcCb,
                                                      const KelUint8 *srcCr, KelInt32 srcPitchY, KelInt32 srcPitchC,
                                                      const KelUint8 *predY, KelInt32 predPitchY,
                                                      const KelUint8 *predCb, const KelUint8 *predCr, KelUint32 qpY,
                                                      KelUint32 qpC, KelBool coefZeroing) {
    const Limits &ly = kLimits[qpY < 52 ? qpY : 51];
    const intptr_t py = srcPitchY, pp = predPitchY;
    KelUint32 total = 0;
    bool groupKept = false;
    if (LumaHalfKept(srcY, py, predY, pp, ly, coefZeroing, &total, &groupKept) ||
        LumaHalfKept(srcY + 8 * py, py, predY + 8 * pp, pp, ly, coefZeroing, &total, &groupKept) ||
        (groupKept && total > kelEncLumaDropCost))
        return kelEncSkipTestLevelKept;
    const Limits &lc = kLimits[qpC < 52 ? qpC : 51];
    __m256i cb[4], cr[4];
    ChromaResidue(srcCb, srcPitchC, predCb, cb);
    ChromaResidue(srcCr, srcPitchC, predCr, cr);
    // The DC values: the blocks' sums (a, b | c, d per component, within
    // +-16 x 255) and their 2x2 transform, exact in 16 bits.
    const __m256i ones = _mm256_set1_epi16(1);
    const __m256i sumCb = _mm256_add_epi16(_mm256_add_epi16(cb[0], cb[1]), _mm256_add_epi16(cb[2], cb[3]));
    const __m256i sumCr = _mm256_add_epi16(_mm256_add_epi16(cr[0], cr[1]), _mm256_add_epi16(cr[2], cr[3]));
    const __m256i sums = _mm256_hadd_epi32(_mm256_madd_epi16(sumCb, ones), _mm256_madd_epi16(sumCr, ones));
    // [Cb a, Cb b, Cr a, Cr b | Cb c, Cb d, Cr c, Cr d]
    const __m128i top = _mm256_castsi256_si128(sums), bottom = _mm256_extracti128_si256(sums, 1);
    const __m128i u = _mm_add_epi32(top, bottom), v = _mm_sub_epi32(top, bottom);
    const __m128i dc = _mm_packs_epi32(_mm_hadd_epi32(u, v), _mm_hsub_epi32(u, v));
    const __m128i dcOver = _mm_cmpgt_epi16(_mm_abs_epi16(dc), _mm_set1_epi16(lc.dc));
    if (!_mm_testz_si128(dcOver, dcOver)) return qpY > 17 ? kelEncSkipTestLevelKept : kelEncSkipTestMaybe;
    const int over = ChromaRowBoundOver(cb, cr, lc);
    if (((over & 0x33) && ChromaAcKept(cb, lc, coefZeroing)) || ((over & 0xCC) && ChromaAcKept(cr, lc, coefZeroing)))
        return kelEncSkipTestLevelKept;
    return kelEncSkipTestNone;
}
