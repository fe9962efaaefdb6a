// AVX2 form of the integer diamond search: a step's eight points are one
// register of (x, y) pairs, clamped, offset, costed and compared at once,
// where the SSE2 form takes two registers of four for each; the AVX2
// four-position kernels of the large blocks are inlined, their source rows
// packed once per search, and the first step and the small diamond of every
// large block share the reference rows of their points' columns; the 16x8,
// 8x16 and 8x8 searches find their start with the same kernels. The points,
// their SADs and the winner are those of the SSE2 form. The target attribute
// enables AVX2 for these functions alone; KelMESetSadKernels_ installs the
// form on processors that have it. The 8-wide blocks' first step and small
// diamond read the points one and two columns either side of the centre
// together: a 16-byte reference row shuffled to its two 8-byte windows
// against the source row twice.
#include <immintrin.h>

#include <cstddef>

#include "Kel/Video/Common/KelBlockKernels.h"
#include "Kel/Video/Common/KelBlockKernelsAvx2Inline.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264MotionEstimation.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264MotionEstimationDiamond.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264MotionEstimationInternal.h"

#define KEL_ME_AVX2 __attribute__((target("avx2")))
#define KEL_ME_AVX2_INLINE __attribute__((target("avx2"), always_inline)) inline

using namespace kelme;

namespace {

KEL_ME_AVX2_INLINE __m256i PairLanes(KelInt32 x, KelInt32 y) {
    return _mm256_set1_epi32(static_cast<int>(static_cast<KelUint16>(x) |
                                              (static_cast<KelUint32>(static_cast<KelUint16>(y)) << 16)));
}

// Points c + offsets clamped per component as the scalar clamp does: below
// lo gives lo, else above hi gives hi (also when lo > hi).
KEL_ME_AVX2_INLINE __m256i Clamped(__m256i cv, __m256i offsets, __m256i lo, __m256i hi) {
    const __m256i v = _mm256_adds_epi16(cv, offsets);
    const __m256i t = _mm256_blendv_epi8(v, hi, _mm256_cmpgt_epi16(v, hi));
    return _mm256_blendv_epi8(t, lo, _mm256_cmpgt_epi16(lo, v));
}

// VectorBits' constants, read from memory as the operands of their
// instructions: built in registers instead (the compiler sees through a
// plain load of a constant table), each took three instructions at every
// step.
struct BitsLanes {
    alignas(32) KelInt32 x4[8], y4[8], zeroFloor[8], bias[8];
};
constexpr BitsLanes MakeBitsLanes() {
    BitsLanes t{};
    for (int i = 0; i < 8; ++i) {
        t.x4[i] = 4;
        t.y4[i] = 4 << 16;
        t.zeroFloor[i] = 126;
        t.bias[i] = 4 * 126 - 2;
    }
    return t;
}
alignas(32) constexpr BitsLanes kBitsLanes = MakeBitsLanes();

KEL_ME_AVX2_INLINE const BitsLanes &BitsConstants() {
    const BitsLanes *t = &kBitsLanes;
    __asm__("" : "+r"(t));
    return *t;
}

KEL_ME_AVX2_INLINE __m256i LanesOf(const KelInt32 (&v)[8]) {
    return _mm256_load_si256(reinterpret_cast<const __m256i *>(v));
}

// The first four lanes of a constant, read as a 128-bit operand.
KEL_ME_AVX2_INLINE __m128i LanesOf4(const KelInt32 (&v)[8]) {
    return _mm_load_si128(reinterpret_cast<const __m128i *>(v));
}

// The se(v) lengths of the vectors of points v ((x, y) pairs) against the
// predictor (mvpX, mvpY), x and y summed: for each component d = 4x - mvpX,
// 2 floor(log2(codeNum + 1)) + 1 = 2 floor(log2(2 |d| + 1)) + 1 (2 |d| + 1
// and codeNum + 1 have the same highest bit), where floor(log2(2 |d| + 1))
// is E - 126 for the biased exponent E of |d| as a float (exact below
// 2^24: |d| stays below 2^18), and 0 for d = 0, whose E of 0 the floor of
// 126 lifts.
KEL_ME_AVX2_INLINE __m256i VectorBits(__m256i v, __m256i mvpX, __m256i mvpY) {
    const BitsLanes &t = BitsConstants();
    const __m256i dx = _mm256_sub_epi32(_mm256_madd_epi16(v, LanesOf(t.x4)), mvpX);
    const __m256i dy = _mm256_sub_epi32(_mm256_madd_epi16(v, LanesOf(t.y4)), mvpY);
    const __m256i ex = _mm256_srli_epi32(_mm256_castps_si256(_mm256_cvtepi32_ps(_mm256_abs_epi32(dx))), 23);
    const __m256i ey = _mm256_srli_epi32(_mm256_castps_si256(_mm256_cvtepi32_ps(_mm256_abs_epi32(dy))), 23);
    const __m256i floor = LanesOf(t.zeroFloor);
    // 2 (Ex - 126 + Ey - 126) + 2.
    const __m256i e = _mm256_add_epi32(_mm256_max_epi32(ex, floor), _mm256_max_epi32(ey, floor));
    return _mm256_sub_epi32(_mm256_add_epi32(e, e), LanesOf(t.bias));
}

// VectorBits of four points, in the low 128-bit lanes.
KEL_ME_AVX2_INLINE __m128i VectorBits4(__m128i v, __m256i mvpX, __m256i mvpY) {
    const BitsLanes &t = BitsConstants();
    const __m128i dx = _mm_sub_epi32(_mm_madd_epi16(v, LanesOf4(t.x4)), _mm256_castsi256_si128(mvpX));
    const __m128i dy = _mm_sub_epi32(_mm_madd_epi16(v, LanesOf4(t.y4)), _mm256_castsi256_si128(mvpY));
    const __m128i ex = _mm_srli_epi32(_mm_castps_si128(_mm_cvtepi32_ps(_mm_abs_epi32(dx))), 23);
    const __m128i ey = _mm_srli_epi32(_mm_castps_si128(_mm_cvtepi32_ps(_mm_abs_epi32(dy))), 23);
    const __m128i e = _mm_add_epi32(_mm_max_epi32(ex, LanesOf4(t.zeroFloor)), _mm_max_epi32(ey, LanesOf4(t.zeroFloor)));
    return _mm_sub_epi32(_mm_add_epi32(e, e), LanesOf4(t.bias));
}

// The block type's SAD kernels, called through the context's pointers.
struct Called {
    static constexpr KelUint kPackedRows = 0;  // no packed source
    static constexpr KelUint kPacked8Rows = 0;
    static constexpr bool kNarrow = false;  // any pitch and lambda
    KelMESadX4Fn x4;
    KelMESadFn one;
    bool HasX4() const { return x4 != nullptr; }
    KEL_ME_AVX2_INLINE __m128i X4(const KelUint8 *org, KelInt os, const KelUint8 *const r[4], KelInt rs) const {
        alignas(16) KelUint sad[4];
        x4(org, os, r, rs, sad);
        return _mm_load_si128(reinterpret_cast<const __m128i *>(sad));
    }
    KelUint One(const KelUint8 *org, KelInt os, const KelUint8 *r, KelInt rs) const { return one(org, os, r, rs); }
};

// The AVX2 kernels of block type BT (0..3) in line, so that the search's
// registers stay live across them: its source rows packed once for the
// search serve every position, four at a time or one.
template <KelUint32 BT>
struct Inlined {
    // The 16-wide blocks' rows two to a register (kPackedRows rows), the
    // 8-wide blocks' four (kPacked8Rows rows).
    static constexpr KelUint kPackedRows = BT == KEL_ME_BLK_16x16 ? 16 : BT == KEL_ME_BLK_16x8 ? 8 : 0;
    static constexpr KelUint kPacked8Rows = BT == KEL_ME_BLK_8x16 ? 16 : BT == KEL_ME_BLK_8x8 ? 8 : 0;
    // Used only with a pitch and a lambda below 2^15 (Narrow): offsets and
    // costs always in lanes.
    static constexpr bool kNarrow = true;
    static bool HasX4() { return true; }
};

// acc + v as the next link of a chain: the compiler would otherwise sum a
// column's row SADs as a tree, every SAD kept (spilled) until its turn.
KEL_ME_AVX2_INLINE __m256i Chain(__m256i acc, __m256i v) {
    acc = _mm256_add_epi64(acc, v);
    __asm__("" : "+x"(acc));
    return acc;
}

// psadbw of a against the source register at m, read from memory: the
// twice-laid source rows of the 8-wide blocks are used only so, kept out
// of the registers that the search's accumulators and points need (held
// in registers, they pushed an accumulator's chain through the stack).
KEL_ME_AVX2_INLINE __m256i SadFrom(__m256i a, const __m256i *m) {
    __m256i r;
    __asm__("vpsadbw %2, %1, %0" : "=x"(r) : "x"(a), "m"(*m));
    return r;
}

// Rows q and q + s of a 16-wide block in one register.
KEL_ME_AVX2_INLINE __m256i RowPair16(const KelUint8 *q, std::ptrdiff_t s) {
    return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(q))),
                                   _mm_loadu_si128(reinterpret_cast<const __m128i *>(q + s)), 1);
}

// kelblockavx2::Sad16X4Lanes<H> from the packed source rows o (rows 2j and
// 2j + 1 in o[j]), each the memory operand of its psadbw; with N = 3 the
// first three positions only, the last lane zero. Each position's SADs
// summed as a chain (summed as a tree, the walk's steps kept every row's
// SAD on the stack until its turn).
template <KelUint H, int N = 4>
KEL_ME_AVX2_INLINE __m128i Sad16X4Packed(const __m256i *o, const KelUint8 *const ref[4], KelInt rp) {
    const std::ptrdiff_t s = rp;
    const KelUint8 *r0 = ref[0], *r1 = ref[1], *r2 = ref[2], *r3 = ref[3];
    __m256i acc0 = _mm256_setzero_si256(), acc1 = acc0, acc2 = acc0, acc3 = acc0;
#pragma GCC unroll 8
    for (KelUint j = 0; j < H / 2; ++j, r0 += 2 * s, r1 += 2 * s, r2 += 2 * s, r3 += 2 * s) {
        const __m256i src = _mm256_load_si256(o + j);
        acc0 = Chain(acc0, _mm256_sad_epu8(RowPair16(r0, s), src));
        acc1 = Chain(acc1, _mm256_sad_epu8(RowPair16(r1, s), src));
        acc2 = Chain(acc2, _mm256_sad_epu8(RowPair16(r2, s), src));
        if constexpr (N == 4) acc3 = Chain(acc3, _mm256_sad_epu8(RowPair16(r3, s), src));
    }
    return kelblockavx2::FourSums(acc0, acc1, acc2, acc3);
}

// kelblockavx2::Sad8X4Lanes<H> from the packed source rows o (rows 4i to
// 4i + 3 in o[i]); N as for Sad16X4Packed.
template <KelUint H, int N = 4>
KEL_ME_AVX2_INLINE __m128i Sad8X4Packed(const __m256i *o, const KelUint8 *const ref[4], KelInt rp) {
    const std::ptrdiff_t rp4 = 4 * static_cast<std::ptrdiff_t>(rp);
    const KelInt rp3 = 3 * rp;
    __m256i acc[4];
    acc[3] = _mm256_setzero_si256();
    for (int k = 0; k < N; ++k) {
        const KelUint8 *b = ref[k];
        __m256i sum = _mm256_sad_epu8(kelblockavx2::FourRows8(b, rp, rp3), o[0]);
        for (KelUint i = 1; i < H / 4; ++i) {
            b += rp4;
            sum = Chain(sum, _mm256_sad_epu8(kelblockavx2::FourRows8(b, rp, rp3), o[i]));
        }
        acc[k] = sum;
    }
    return kelblockavx2::FourSums(acc[0], acc[1], acc[2], acc[3]);
}

// A column of the first step one sample left or right of the centre:
// (dx, -1) reads rows 2j - 1 and 2j (from q, a row above the block)
// against source pair j, (dx, 1) the next pair.
template <KelUint H>
KEL_ME_AVX2_INLINE void OddColumn16(const __m256i *o, const KelUint8 *q, std::ptrdiff_t s, __m256i *up,
                                    __m256i *down) {
    __m256i r0 = RowPair16(q, s), u = *up, d = *down;
    q += 2 * s;
    for (KelUint j = 0; j < H / 2; ++j, q += 2 * s) {
        const __m256i r1 = RowPair16(q, s);
        u = Chain(u, _mm256_sad_epu8(r0, o[j]));
        d = Chain(d, _mm256_sad_epu8(r1, o[j]));
        r0 = r1;
    }
    *up = u;
    *down = d;
}

// The first step's eight points around the block at p (none clamped), in
// the order of the large diamond: the points of one column share their
// reference rows, each row pair loaded once for both (columns 0 and +-1)
// while it serves one and then the other.
template <KelUint H>
KEL_ME_AVX2_INLINE void FirstStep16(const __m256i *o, const KelUint8 *p, KelInt rp, __m128i *lo, __m128i *hi) {
    const std::ptrdiff_t s = rp;
    const __m256i zero = _mm256_setzero_si256();
    // Column 0: (0, -2) reads rows 2j - 2 and 2j - 1 against source pair j,
    // (0, 2) rows 2j + 2 and 2j + 3: the pair read two pairs later.
    __m256i a0 = zero, a7 = zero;
    {
        const KelUint8 *q = p - 2 * s;
        __m256i r0 = RowPair16(q, s), r1 = RowPair16(q + 2 * s, s);
        q += 4 * s;
        for (KelUint j = 0; j < H / 2; ++j, q += 2 * s) {
            const __m256i r2 = RowPair16(q, s);
            a0 = Chain(a0, _mm256_sad_epu8(r0, o[j]));
            a7 = Chain(a7, _mm256_sad_epu8(r2, o[j]));
            r0 = r1;
            r1 = r2;
        }
    }
    __m256i a1 = zero, a5 = zero, a2 = zero, a6 = zero;
    OddColumn16<H>(o, p - s - 1, s, &a1, &a5);
    OddColumn16<H>(o, p - s + 1, s, &a2, &a6);
    // Columns -2 and +2: one point each, on the block's own rows.
    __m256i a3 = zero, a4 = zero;
    {
        const KelUint8 *l = p - 2, *r = p + 2;
        for (KelUint j = 0; j < H / 2; ++j, l += 2 * s, r += 2 * s) {
            a3 = Chain(a3, _mm256_sad_epu8(RowPair16(l, s), o[j]));
            a4 = Chain(a4, _mm256_sad_epu8(RowPair16(r, s), o[j]));
        }
    }
    *lo = kelblockavx2::FourSums(a0, a1, a2, a3);
    *hi = kelblockavx2::FourSums(a4, a5, a6, a7);
}

// Rows r0 and r1 of an 8-wide block, then rows r2 and r3, in one register.
KEL_ME_AVX2_INLINE __m256i Rows8(__m128i r01, __m128i r23) {
    return _mm256_inserti128_si256(_mm256_castsi128_si256(r01), r23, 1);
}

// OddColumn16 for an 8-wide block (source rows four to a register in o):
// row pairs (2m - 1, 2m) from q, a row above the block, each loaded once,
// (dx, -1) reading pairs 2i and 2i + 1 against source group i, (dx, 1)
// pairs 2i + 1 and 2i + 2.
template <KelUint H>
KEL_ME_AVX2_INLINE void OddColumn8(const __m256i *o, const KelUint8 *q, KelInt rp, __m256i *up, __m256i *down) {
    const std::ptrdiff_t s = rp;
    __m256i u = *up, d = *down;
    __m128i pair = kelblockavx2::RowPair8(q, q + s);
    for (KelUint i = 0; i < H / 4; ++i, q += 4 * s) {
        const __m128i p1 = kelblockavx2::RowPair8(q + 2 * s, q + 3 * s);
        const __m128i p2 = kelblockavx2::RowPair8(q + 4 * s, q + 5 * s);
        u = Chain(u, _mm256_sad_epu8(Rows8(pair, p1), o[i]));
        d = Chain(d, _mm256_sad_epu8(Rows8(p1, p2), o[i]));
        pair = p2;
    }
    *up = u;
    *down = d;
}

// The source rows of an 8-wide block (four to a register in o) each twice
// in a 128-bit lane: row 2j in both halves of d[j]'s low lane, row 2j + 1
// in its high one, so that one psadbw compares a reference row at two
// column offsets (DualRows).
template <KelUint H>
KEL_ME_AVX2_INLINE void TwiceRows8(const __m256i *o, __m256i *d) {
    for (KelUint i = 0; i < H / 4; ++i) {
        d[2 * i] = _mm256_permute4x64_epi64(o[i], _MM_SHUFFLE(1, 1, 0, 0));
        d[2 * i + 1] = _mm256_permute4x64_epi64(o[i], _MM_SHUFFLE(3, 3, 2, 2));
    }
}

// Rows q and q + s, each as its bytes 0 to 7 and K to K + 7 side by side:
// against TwiceRows8's source the SADs of the columns at q and q + K. Each
// row is read 16 bytes wide from one or two samples left of the block: for
// a block in a macroblock's right half, its points within the macroblock's
// limits, at most 24 columns past the picture's last, inside the
// reference's 32-sample border.
template <int K>
KEL_ME_AVX2_INLINE __m256i DualRows(const KelUint8 *q, std::ptrdiff_t s) {
    const __m256i order = _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, K, K + 1, K + 2, K + 3, K + 4, K + 5, K + 6, K + 7,
                                           0, 1, 2, 3, 4, 5, 6, 7, K, K + 1, K + 2, K + 3, K + 4, K + 5, K + 6, K + 7);
    return _mm256_shuffle_epi8(RowPair16(q, s), order);
}

// Two points' sums of a register of the four-row form (each sums its four
// 64-bit lanes), a beside b: the pair form of DualRows' sums (a from
// 64-bit lanes 0 and 2, b from 1 and 3).
KEL_ME_AVX2_INLINE __m256i PairForm(__m256i a, __m256i b) {
    return _mm256_add_epi64(_mm256_unpacklo_epi64(a, b), _mm256_unpackhi_epi64(a, b));
}

// The four sums of two registers of the pair form, [p of a, q of a, p of b,
// q of b] (p from 64-bit lanes 0 and 2, q from 1 and 3), each below 2^32.
KEL_ME_AVX2_INLINE __m128i PairSums(__m256i a, __m256i b) {
    const __m256i t = _mm256_castps_si256(
        _mm256_shuffle_ps(_mm256_castsi256_ps(a), _mm256_castsi256_ps(b), _MM_SHUFFLE(2, 0, 2, 0)));
    return _mm_add_epi32(_mm256_castsi256_si128(t), _mm256_extracti128_si256(t, 1));
}

// FirstStep16 for an 8-wide block of H rows (source rows four to a register
// in o, twice in a lane in d), the SADs in the large diamond's order. Column
// 0's (0, 2) reads the four-row groups of (0, -2) one group on; the columns
// -1 and +1 are read together, as row pairs (2m - 1, 2m) each loaded once,
// (dx, -1) from pair j against d[j] and (dx, 1) from pair j + 1; the columns
// -2 and +2 together on the block's rows.
template <KelUint H>
KEL_ME_AVX2_INLINE __m256i FirstStep8(const __m256i *o, const __m256i *d, const KelUint8 *p, KelInt rp) {
    const std::ptrdiff_t s = rp;
    const KelInt rp3 = 3 * rp;
    const __m256i zero = _mm256_setzero_si256();
    // The columns -1 and +1 first, their four sums folded into one 128-bit
    // register at once: with every column's sums live until the end, the
    // registers ran out and (dx, 1)'s chain went through the stack, each
    // link waiting for the store of the last.
    __m128i odd;
    {
        __m256i up = zero, down = zero;
        const KelUint8 *q = p - s - 1;
        __m256i r0 = DualRows<2>(q, s);
        for (KelUint j = 0; j < H / 2; ++j) {
            q += 2 * s;
            const __m256i r1 = DualRows<2>(q, s);
            up = Chain(up, SadFrom(r0, d + j));
            down = Chain(down, SadFrom(r1, d + j));
            r0 = r1;
        }
        odd = PairSums(up, down);
    }
    __m256i mid = zero;
    {
        const KelUint8 *q = p - 2;
        for (KelUint j = 0; j < H / 2; ++j, q += 2 * s) mid = Chain(mid, SadFrom(DualRows<4>(q, s), d + j));
    }
    __m256i a0 = zero, a7 = zero;
    {
        const KelUint8 *q = p - 2 * s;
        __m256i g = kelblockavx2::FourRows8(q, rp, rp3);
        for (KelUint i = 0; i < H / 4; ++i) {
            q += 4 * s;
            const __m256i next = kelblockavx2::FourRows8(q, rp, rp3);
            a0 = Chain(a0, _mm256_sad_epu8(g, o[i]));
            a7 = Chain(a7, _mm256_sad_epu8(next, o[i]));
            g = next;
        }
    }
    // [(-1, -1), (1, -1), (-1, 1), (1, 1)], [(-2, 0), (2, 0), (0, -2), (0, 2)],
    // then in the diamond's order.
    const __m256i sums = _mm256_inserti128_si256(_mm256_castsi128_si256(odd), PairSums(mid, PairForm(a0, a7)), 1);
    return _mm256_permutevar8x32_epi32(sums, _mm256_setr_epi32(6, 0, 1, 4, 5, 2, 3, 7));
}

// The small diamond's four points around the block at p, none clamped:
// (-1, 0) and (1, 0) on the block's rows, (0, -1) and (0, 1) sharing theirs.
template <KelUint H>
KEL_ME_AVX2_INLINE __m128i SmallStep16(const __m256i *o, const KelUint8 *p, KelInt rp) {
    const std::ptrdiff_t s = rp;
    const __m256i zero = _mm256_setzero_si256();
    __m256i a0 = zero, a1 = zero, a2 = zero, a3 = zero;
    const KelUint8 *l = p - 1, *r = p + 1;
    for (KelUint j = 0; j < H / 2; ++j, l += 2 * s, r += 2 * s) {
        a0 = Chain(a0, _mm256_sad_epu8(RowPair16(l, s), o[j]));
        a1 = Chain(a1, _mm256_sad_epu8(RowPair16(r, s), o[j]));
    }
    OddColumn16<H>(o, p - s, s, &a2, &a3);
    return kelblockavx2::FourSums(a0, a1, a2, a3);
}

// SmallStep16 for an 8-wide block: (-1, 0) and (1, 0) read together.
template <KelUint H>
KEL_ME_AVX2_INLINE __m128i SmallStep8(const __m256i *o, const __m256i *d, const KelUint8 *p, KelInt rp) {
    const std::ptrdiff_t s = rp;
    const __m256i zero = _mm256_setzero_si256();
    __m256i mid = zero;
    const KelUint8 *q = p - 1;
    for (KelUint j = 0; j < H / 2; ++j, q += 2 * s) mid = Chain(mid, SadFrom(DualRows<2>(q, s), d + j));
    __m256i a2 = zero, a3 = zero;
    OddColumn8<H>(o, p - s, rp, &a2, &a3);
    return PairSums(mid, PairForm(a2, a3));
}

template <typename Kernels>
struct Coster {
    KelMEContext *me;
    Kernels sad;
    const KelUint8 *base, *org;
    KelInt32 stride, orgStride;
    KelUint32 lambda;
    __m256i mvpX, mvpY, strideMul, lambdaLanes, lo, hi;
    bool wideStride;  // a pitch beyond 16 bits: offsets one by one
    bool laneCosts;   // lambda below 2^15: every cost below 2^31, compared in lanes
    const __m256i *orgPairs;  // the packed source rows (Kernels::kPackedRows)
};

// The sum of psadbw's four 64-bit lanes (each below 2^16), the last two
// folded in 32-bit lanes: no second move out of the register.
KEL_ME_AVX2_INLINE KelUint SumOfLanes(__m256i acc) {
    const __m128i h = _mm_add_epi64(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
    return static_cast<KelUint>(_mm_cvtsi128_si32(_mm_add_epi32(h, _mm_shuffle_epi32(h, _MM_SHUFFLE(1, 0, 3, 2)))));
}

// The SADs of four positions: from the packed source rows where the block
// type has them, with N = 3 the first three only (the last lane zero).
template <int N = 4, typename Kernels>
KEL_ME_AVX2_INLINE __m128i FourOf(const Coster<Kernels> &k, const KelUint8 *const at[4]) {
    if constexpr (Kernels::kPackedRows != 0) return Sad16X4Packed<Kernels::kPackedRows, N>(k.orgPairs, at, k.stride);
    else if constexpr (Kernels::kPacked8Rows != 0)
        return Sad8X4Packed<Kernels::kPacked8Rows, N>(k.orgPairs, at, k.stride);
    else return k.sad.X4(k.org, k.orgStride, at, k.stride);
}

// The SAD of one position: in line from the packed source rows where the
// block type has them.
template <typename Kernels>
KEL_ME_AVX2_INLINE KelUint OneOf(const Coster<Kernels> &k, const KelUint8 *at) {
    if constexpr (Kernels::kPackedRows != 0) {
        __m256i acc = _mm256_setzero_si256();
        for (KelUint y = 0; y < Kernels::kPackedRows; y += 2)
            acc = Chain(acc, _mm256_sad_epu8(kelblockavx2::TwoRows(at, k.stride, y), k.orgPairs[y / 2]));
        return SumOfLanes(acc);
    } else if constexpr (Kernels::kPacked8Rows != 0) {
        const std::ptrdiff_t rp4 = 4 * static_cast<std::ptrdiff_t>(k.stride);
        __m256i acc = _mm256_sad_epu8(kelblockavx2::FourRows8(at, k.stride, 3 * k.stride), k.orgPairs[0]);
        for (KelUint i = 1; i < Kernels::kPacked8Rows / 4; ++i)
            acc = Chain(acc,
                        _mm256_sad_epu8(kelblockavx2::FourRows8(at + i * rp4, k.stride, 3 * k.stride), k.orgPairs[i]));
        return SumOfLanes(acc);
    } else {
        return k.sad.One(k.org, k.orgStride, at, k.stride);
    }
}

// s with lane `lane` (0..3) replaced by v.
KEL_ME_AVX2_INLINE __m128i WithLane(__m128i s, int lane, KelUint v) {
    const int x = static_cast<int>(v);
    switch (lane) {
    case 0: return _mm_insert_epi32(s, x, 0);
    case 1: return _mm_insert_epi32(s, x, 1);
    case 2: return _mm_insert_epi32(s, x, 2);
    default: return _mm_insert_epi32(s, x, 3);
    }
}

// Costs the first n points of v (lanes past them repeat the last point)
// against *best; the first cheapest one wins when it is strictly cheaper.
// Returns its lane, or -1; pt receives the points. The SADs stay in
// registers: read back from memory as one 256-bit vector they would wait
// for the narrower stores that wrote them.
template <typename Kernels>
KEL_ME_AVX2_INLINE int Cheapest(const Coster<Kernels> &k, __m256i v, int n, KelUint32 *best, KelMv pt[8],
                                const __m256i *given = nullptr) {
    alignas(32) const KelUint8 *r[8];
    alignas(32) KelUint32 sad[8];
    alignas(32) KelUint32 bits[8];
    _mm256_store_si256(reinterpret_cast<__m256i *>(pt), v);
    if (given) {
    } else if (Kernels::kNarrow || !k.wideStride) {
        // x * 1 + y * stride; the inlined forms' pair made here, used in
        // the walk's steps alone (kept, every search stored it).
        const __m256i o = _mm256_madd_epi16(v, Kernels::kNarrow ? PairLanes(1, k.stride) : k.strideMul);
        const __m256i b = _mm256_set1_epi64x(reinterpret_cast<long long>(k.base));
        _mm256_store_si256(reinterpret_cast<__m256i *>(r),
                           _mm256_add_epi64(b, _mm256_cvtepi32_epi64(_mm256_castsi256_si128(o))));
        _mm256_store_si256(reinterpret_cast<__m256i *>(r + 4),
                           _mm256_add_epi64(b, _mm256_cvtepi32_epi64(_mm256_extracti128_si256(o, 1))));
    } else {
        for (int i = 0; i < 8; ++i) r[i] = k.base + (pt[i].y * k.stride + pt[i].x);
    }
    const __m256i bitLanes = VectorBits(v, k.mvpX, k.mvpY);
    k.me->sadCalls += static_cast<KelUint32>(n);
    // Lanes past the last point stay zero: their costs are masked.
    __m128i sadLo = _mm_setzero_si128(), sadHi = sadLo;
    __m256i sadLanes;
    if (given) {
        sadLanes = *given;
    } else {
        int i = 0;
        if (k.sad.HasX4() && n == 3) {
            // A diagonal step: three points (a called kernel takes the
            // last again in the fourth lane).
            sadLo = FourOf<3>(k, r);
            i = 3;
        } else if (k.sad.HasX4() && n > 3) {
            // Lanes past the last point repeat it: a group of three is padded.
            sadLo = FourOf(k, r);
            i = 4;
            if (n >= 7) {
                sadHi = FourOf(k, r + 4);
                i = 8;
            } else if (n == 5) {
                // A step along an axis: its fifth point alone (the loop's
                // lane inserts would test every lane).
                sadHi = _mm_cvtsi32_si128(static_cast<int>(OneOf(k, r[4])));
                i = 5;
            }
        }
        for (; i < n; ++i) {
            const KelUint one = OneOf(k, r[i]);
            if (i < 4)
                sadLo = WithLane(sadLo, i, one);
            else
                sadHi = WithLane(sadHi, i - 4, one);
        }
        sadLanes = _mm256_inserti128_si256(_mm256_castsi128_si256(sadLo), sadHi, 1);
    }
    if (Kernels::kNarrow || k.laneCosts) {
        const __m256i c = _mm256_or_si256(
            _mm256_add_epi32(sadLanes, _mm256_madd_epi16(bitLanes, k.lambdaLanes)),
            _mm256_load_si256(reinterpret_cast<const __m256i *>(kPad.v[n])));
        __m128i m = _mm_min_epi32(_mm256_castsi256_si128(c), _mm256_extracti128_si256(c, 1));
        m = _mm_min_epi32(m, _mm_shuffle_epi32(m, _MM_SHUFFLE(1, 0, 3, 2)));
        m = _mm_min_epi32(m, _mm_shuffle_epi32(m, _MM_SHUFFLE(2, 3, 0, 1)));
        const auto cheapest = static_cast<KelUint32>(_mm_cvtsi128_si32(m));
        if (cheapest >= *best) return -1;
        *best = cheapest;
        const auto at = static_cast<KelUint32>(
            _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(c, _mm256_broadcastd_epi32(m)))));
        // One lane holds the minimum: at is never zero.
        return __builtin_ctz(at);
    }
    _mm256_store_si256(reinterpret_cast<__m256i *>(bits), bitLanes);
    _mm256_store_si256(reinterpret_cast<__m256i *>(sad), sadLanes);
    int win = -1;
    KelUint32 b = *best;
    for (int j = 0; j < n; ++j) {
        const KelUint32 cost = sad[j] + k.lambda * bits[j];
        if (cost < b) {
            b = cost;
            win = j;
        }
    }
    *best = b;
    return win;
}

// Cheapest for the small diamond's four points v (the low four lanes), their
// SADs given: in 128-bit lanes, no lanes to pad.
template <typename Kernels>
KEL_ME_AVX2_INLINE int CheapestOfFour(const Coster<Kernels> &k, __m256i v, __m128i sads, KelUint32 *best) {
    const __m128i p = _mm256_castsi256_si128(v);
    k.me->sadCalls += 4;
    const __m128i c =
        _mm_add_epi32(sads, _mm_madd_epi16(VectorBits4(p, k.mvpX, k.mvpY), _mm256_castsi256_si128(k.lambdaLanes)));
    __m128i m = _mm_min_epi32(c, _mm_shuffle_epi32(c, _MM_SHUFFLE(1, 0, 3, 2)));
    m = _mm_min_epi32(m, _mm_shuffle_epi32(m, _MM_SHUFFLE(2, 3, 0, 1)));
    const auto cheapest = static_cast<KelUint32>(_mm_cvtsi128_si32(m));
    if (cheapest >= *best) return -1;
    *best = cheapest;
    const auto at = static_cast<KelUint32>(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(c, m))));
    return __builtin_ctz(at);
}

// The SAD of the whole-sample position (x, y), counted.
template <typename Kernels>
KEL_ME_AVX2_INLINE KelUint32 SadAt(const Coster<Kernels> &k, KelMEContext *me, KelInt32 x, KelInt32 y) {
    ++me->sadCalls;
    return static_cast<KelUint32>(OneOf(k, k.base + (static_cast<std::ptrdiff_t>(y) * k.stride + x)));
}

// A limit pair of the context in every lane, read from memory.
KEL_ME_AVX2_INLINE __m256i LimitLanes(const KelMv *m) {
    KelInt32 w;
    __builtin_memcpy(&w, m, sizeof w);
    return _mm256_set1_epi32(w);
}

// An (x, y) pair as one 32-bit value, x in the low half.
KEL_ME_AVX2_INLINE KelUint32 PairOf(KelInt32 x, KelInt32 y) {
    return static_cast<KelUint16>(x) | (static_cast<KelUint32>(static_cast<KelUint16>(y)) << 16);
}

// Bits with the rare long vectors' lengths worked out in line: no call, so
// that no vector register is saved around the start's loop.
KEL_ME_AVX2_INLINE KelUint32 BitsInLine(KelInt32 v) {
    // The index unsigned, as tested: no sign extension before the read.
    const KelUint32 i = static_cast<KelUint32>(v) + 1535u;
    if (__builtin_expect(i <= 3070u, 1)) return kBitTable.v[i];
    return SeLength(v);
}

// Lanes of v clamped per 16-bit component as the scalar clamp does: below
// lo gives lo, else above hi gives hi (also when lo > hi).
KEL_ME_AVX2_INLINE __m128i Clamped16(__m128i v, __m128i lo, __m128i hi) {
    const __m128i t = _mm_blendv_epi8(v, hi, _mm_cmpgt_epi16(v, hi));
    return _mm_blendv_epi8(t, lo, _mm_cmpgt_epi16(lo, v));
}

// KelMEPredictorFind_'s start, the block's SADs taken as the search takes
// them: the zero vector, the predictor rounded to whole samples (when it
// lies a sample or more from zero), then every candidate; strictly cheaper
// replaces. *start receives the start as an (x, y) pair.
template <typename Kernels>
KEL_ME_AVX2_INLINE KelUint32 StartOf(const Coster<Kernels> &k, KelMEContext *me, KelMv mvp, KelUint32 lambda,
                                     KelUint32 *start) {
    KelUint32 at = 0;
    KelUint32 best = SadAt(k, me, 0, 0) + lambda * (BitsInLine(-mvp.x) + BitsInLine(-mvp.y));
    if (mvp.x > 3 || mvp.x < -3 || mvp.y > 3 || mvp.y < -3) {
        // The predictor clamped to the quarter-sample limits, rounded,
        // clamped to the whole-sample ones, in the lanes of one register:
        // (c + 2) >> 2 as ((c >> 1) + 1) >> 1, which no 16-bit lane
        // overflows.
        KelUint32 lq, hq;
        static_assert(sizeof lq == sizeof me->qpelMin, "limits are (x, y) pairs");
        __builtin_memcpy(&lq, &me->qpelMin, sizeof lq);
        __builtin_memcpy(&hq, &me->qpelMax, sizeof hq);
        const __m128i c = Clamped16(_mm_cvtsi32_si128(static_cast<int>(PairOf(mvp.x, mvp.y))),
                                    _mm_cvtsi32_si128(static_cast<int>(lq)), _mm_cvtsi32_si128(static_cast<int>(hq)));
        const __m128i r = Clamped16(_mm_srai_epi16(_mm_add_epi16(_mm_srai_epi16(c, 1), _mm_set1_epi16(1)), 1),
                                    _mm256_castsi256_si128(k.lo), _mm256_castsi256_si128(k.hi));
        const auto rp = static_cast<KelUint32>(_mm_cvtsi128_si32(r));
        const KelUint32 cost = SadAt(k, me, static_cast<KelInt16>(rp & 0xFFFF), static_cast<KelInt16>(rp >> 16)) +
                               lambda * (BitsInLine(mvp.x & 3) + BitsInLine(mvp.y & 3));
        if (cost < best) {
            best = cost;
            at = rp;
        }
    }
    const KelInt32 count = me->candidateCount;
    for (KelInt32 i = 0; i < count; ++i) {
        const KelMv c = me->candidates[i];
        const KelUint32 cost =
            SadAt(k, me, c.x, c.y) + lambda * (BitsInLine(4 * c.x - mvp.x) + BitsInLine(4 * c.y - mvp.y));
        if (cost < best) {
            best = cost;
            at = PairOf(c.x, c.y);
        }
    }
    *start = at;
    return best;
}

// The search from start (startCost its cost), or with FindStart from the
// start StartOf finds.
template <bool FindStart = false, typename Kernels>
KEL_ME_AVX2_INLINE KelUint32 DiamondWith(Kernels kernels, KelMEContext *me, KelMv mvp, KelMv *mv, KelUint32 lambda,
                                  KelMv start, KelUint32 startCost, KelUint32 budget) {
    Coster<Kernels> k;
    k.me = me;
    k.sad = kernels;
    k.base = me->refPlane[0];
    k.org = me->orgBlock;
    k.stride = me->refStride;
    k.orgStride = me->orgStride;
    k.lambda = lambda;
    k.mvpX = _mm256_set1_epi32(mvp.x);
    k.mvpY = _mm256_set1_epi32(mvp.y);
    k.wideStride = me->refStride < 0 || me->refStride > 0x7FFF;
    if constexpr (!Kernels::kNarrow) k.strideMul = PairLanes(1, me->refStride);
    k.laneCosts = lambda <= 0x7FFF;
    k.lambdaLanes = _mm256_set1_epi32(static_cast<int>(lambda & 0x7FFF));
    k.lo = PairLanes(me->intMin.x, me->intMin.y);
    k.hi = PairLanes(me->intMax.x, me->intMax.y);
    constexpr KelUint kRows = Kernels::kPackedRows, kRows8 = Kernels::kPacked8Rows;
    alignas(32) __m256i orgPairs[kRows ? kRows / 2 : kRows8 ? kRows8 / 4 : 1];
    if constexpr (kRows != 0) {
        for (KelUint j = 0; j < kRows / 2; ++j)
            orgPairs[j] = RowPair16(k.org + 2 * static_cast<std::ptrdiff_t>(j) * k.orgStride, k.orgStride);
    }
    alignas(32) __m256i orgTwice[kRows8 ? kRows8 / 2 : 1];
    if constexpr (kRows8 != 0) {
        for (KelUint j = 0; j < kRows8 / 4; ++j)
            orgPairs[j] = kelblockavx2::FourRows8(k.org + 4 * static_cast<std::ptrdiff_t>(j) * k.orgStride, k.orgStride,
                                                  3 * k.orgStride);
        TwiceRows8<kRows8>(orgPairs, orgTwice);
    }
    k.orgPairs = orgPairs;
    KelUint32 startPair = PairOf(start.x, start.y);
    if constexpr (FindStart) startCost = StartOf(k, me, mvp, lambda, &startPair);
    KelUint32 best = startCost;
    alignas(32) KelMv pt[8];
    KelUint32 from = 8;  // the point that won the last step (8: none yet)
    // The centre in every lane of a register, a win's lane of the step's
    // points: taken from memory, the point would wait for the store of the
    // points, the next step for it. The start clamped in its lanes.
    __m256i cv = Clamped(_mm256_set1_epi32(static_cast<int>(startPair)), _mm256_setzero_si256(), k.lo, k.hi);
    const auto w0 = static_cast<KelUint32>(_mm_cvtsi128_si32(_mm256_castsi256_si128(cv)));
    const KelMv c = {static_cast<KelInt16>(w0 & 0xFFFF), static_cast<KelInt16>(w0 >> 16)};
    KelUint32 step = 0;
    // The centre's address when the first step left the centre where it
    // was (most searches): the small diamond's, not worked out again.
    const KelUint8 *still = nullptr;
    if constexpr (kRows != 0 || kRows8 != 0) {
        // The first step's eight points around the start c, none clamped:
        // their columns share reference rows. (Taken before the loop:
        // inside, the compiler made every row address of it before the
        // loop, kept on the stack.)
        const StepPoints &sp = kStepPoints.e[8];
        const __m256i off = _mm256_load_si256(reinterpret_cast<const __m256i *>(sp.off));
        const __m256i v = Clamped(cv, off, k.lo, k.hi);
        if (budget != 0 && _mm256_movemask_epi8(_mm256_cmpeq_epi16(v, _mm256_adds_epi16(cv, off))) == -1) {
            const KelUint8 *at = k.base + (static_cast<std::ptrdiff_t>(c.y) * k.stride + c.x);
            __m256i given;
            if constexpr (kRows != 0) {
                __m128i lo, hi;
                FirstStep16<kRows>(orgPairs, at, k.stride, &lo, &hi);
                given = _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
            } else {
                given = FirstStep8<kRows8>(orgPairs, orgTwice, at, k.stride);
            }
            const int win = Cheapest(k, v, sp.n, &best, pt, &given);
            if (win < 0) {
                step = budget;
                still = at;
            } else {
                cv = _mm256_permutevar8x32_epi32(v, _mm256_set1_epi32(win));
                from = sp.idx[win];
                step = 1;
            }
        }
    }
    for (; step < budget; ++step) {
        const StepPoints &sp = kStepPoints.e[from];
        // The limits broadcast again from the context (as in the small
        // diamond): kept from the start, they were stored twice or three
        // times each by every search.
        const __m256i off = _mm256_load_si256(reinterpret_cast<const __m256i *>(sp.off));
        const __m256i v = Clamped(cv, off, LimitLanes(&me->intMin), LimitLanes(&me->intMax));
        const int win = Cheapest(k, v, sp.n, &best, pt);
        if (win < 0) break;
        cv = _mm256_permutevar8x32_epi32(v, _mm256_set1_epi32(win));
        from = sp.idx[win];
    }
    if (me->maxDiamondSteps != 0) {
        // The four points, then the last repeated.
        const __m256i off = _mm256_setr_epi16(kSmallDiamond[0][0], kSmallDiamond[0][1], kSmallDiamond[1][0],
                                              kSmallDiamond[1][1], kSmallDiamond[2][0], kSmallDiamond[2][1],
                                              kSmallDiamond[3][0], kSmallDiamond[3][1], kSmallDiamond[3][0],
                                              kSmallDiamond[3][1], kSmallDiamond[3][0], kSmallDiamond[3][1],
                                              kSmallDiamond[3][0], kSmallDiamond[3][1], kSmallDiamond[3][0],
                                              kSmallDiamond[3][1]);
        const __m256i v = Clamped(cv, off, LimitLanes(&me->intMin), LimitLanes(&me->intMax));
        int win;
        if constexpr (kRows != 0 || kRows8 != 0) {
            // None clamped: the points of column 0 share reference rows.
            // Where the first step left the centre, none is: its points,
            // a sample further out, were not.
            const KelUint8 *at = still;
            if (!at && _mm256_movemask_epi8(_mm256_cmpeq_epi16(v, _mm256_adds_epi16(cv, off))) == -1) {
                const auto w = static_cast<KelUint32>(_mm_cvtsi128_si32(_mm256_castsi256_si128(cv)));
                at = k.base + (static_cast<std::ptrdiff_t>(static_cast<KelInt16>(w >> 16)) * k.stride +
                               static_cast<KelInt16>(w & 0xFFFF));
            }
            if (at) {
                __m128i four;
                if constexpr (kRows != 0)
                    four = SmallStep16<kRows>(orgPairs, at, k.stride);
                else
                    four = SmallStep8<kRows8>(orgPairs, orgTwice, at, k.stride);
                win = CheapestOfFour(k, v, four, &best);
            } else {
                win = Cheapest(k, v, 4, &best, pt);
            }
        } else {
            win = Cheapest(k, v, 4, &best, pt);
        }
        if (win >= 0) cv = _mm256_permutevar8x32_epi32(v, _mm256_set1_epi32(win));
    }
    const auto w = static_cast<KelUint32>(_mm_cvtsi128_si32(_mm256_castsi256_si128(cv)));
    *mv = {static_cast<KelInt16>(w & 0xFFFF), static_cast<KelInt16>(w >> 16)};
    return best;
}

}  // namespace

namespace {

// The four-position kernel KelMESetSadKernels_ installs for block type BT
// on processors with AVX2.
template <KelUint32 BT>
constexpr KelMESadX4Fn kAvx2X4 = BT == KEL_ME_BLK_16x16 ? KelSAD16x16x4Blk_AVX2_
                                 : BT == KEL_ME_BLK_16x8 ? KelSAD16x8x4Blk_AVX2_
                                 : BT == KEL_ME_BLK_8x16 ? KelSAD8x16x4Blk_AVX2_
                                                         : KelSAD8x8x4Blk_AVX2_;

[[gnu::noinline]] KEL_ME_AVX2 KelUint32 DiamondCalled(KelMEContext *me, KelMv mvp, KelMv *mv, KelUint32 bt,
                                                      KelUint32 lambda, KelMv start, KelUint32 startCost,
                                                      KelUint32 budget) {
    return DiamondWith(Called{me->sadX4[bt], me->sad[bt]}, me, mvp, mv, lambda, start, startCost, budget);
}

// The start and the search through the context's kernels (processors
// where other kernels are installed): apart, so that the inlined forms'
// functions keep their frames and registers to themselves.
template <KelUint32 BT>
[[gnu::noinline]] KEL_ME_AVX2 KelUint32 StartAndDiamondCalled(KelMEContext *me, KelMv mvp, KelMv *mv,
                                                              KelUint32 lambda, KelUint32 budget) {
    return DiamondWith<true>(Called{me->sadX4[BT], me->sad[BT]}, me, mvp, mv, lambda, KelMv{0, 0}, 0, budget);
}

// The search of one large block type, its kernels inlined where they are
// the installed ones.
// Whether the inlined form applies: its kernels installed, the pitch and
// lambda narrow enough for its lanes.
template <KelUint32 BT>
KEL_ME_AVX2_INLINE bool Narrow(const KelMEContext *me, KelUint32 lambda) {
    return me->sadX4[BT] == kAvx2X4<BT> && me->refStride >= 0 && me->refStride <= 0x7FFF && lambda <= 0x7FFF;
}

template <KelUint32 BT>
KEL_ME_AVX2 KelUint32 DiamondOf(KelMEContext *me, KelMv mvp, KelMv *mv, KelUint32, KelUint32 lambda, KelMv start,
                                KelUint32 startCost, KelUint32 budget) {
    if (Narrow<BT>(me, lambda))
        return DiamondWith(Inlined<BT>{}, me, mvp, mv, lambda, start, startCost, budget);
    return DiamondCalled(me, mvp, mv, BT, lambda, start, startCost, budget);
}

// The start and the search of one of the types 1..3 (16x16 has a start
// of its own).
template <KelUint32 BT>
KEL_ME_AVX2 KelUint32 StartAndDiamondOf(KelMEContext *me, KelMv mvp, KelMv *mv, KelUint32 lambda, KelUint32 budget) {
    if (Narrow<BT>(me, lambda))
        return DiamondWith<true>(Inlined<BT>{}, me, mvp, mv, lambda, KelMv{0, 0}, 0, budget);
    return StartAndDiamondCalled<BT>(me, mvp, mv, lambda, budget);
}

}  // namespace

const KelMEStartAndDiamondFn kelMEStartAndDiamondOfType_AVX2_[4] = {
    nullptr, StartAndDiamondOf<KEL_ME_BLK_16x8>, StartAndDiamondOf<KEL_ME_BLK_8x16>, StartAndDiamondOf<KEL_ME_BLK_8x8>};

const KelMEDiamondFn kelMEDiamondOfType_AVX2_[4] = {DiamondOf<KEL_ME_BLK_16x16>, DiamondOf<KEL_ME_BLK_16x8>,
                                                    DiamondOf<KEL_ME_BLK_8x16>, DiamondOf<KEL_ME_BLK_8x8>};

KEL_ME_AVX2 KelUint32 KelMEDiamond_AVX2_(KelMEContext *me, KelMv mvp, KelMv *mv, KelUint32 bt, KelUint32 lambda,
                                         KelMv start, KelUint32 startCost, KelUint32 budget) {
    // The installed four-position kernels of the large blocks are inlined.
    if (bt < 4) return kelMEDiamondOfType_AVX2_[bt](me, mvp, mv, bt, lambda, start, startCost, budget);
    return DiamondCalled(me, mvp, mv, bt, lambda, start, startCost, budget);
}
