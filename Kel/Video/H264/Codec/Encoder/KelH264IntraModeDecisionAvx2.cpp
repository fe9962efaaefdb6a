// AVX2 forms of the intra decision's kernels: the flatness tests (two rows
// of blocks a step, the upper row in the low 128-bit half and the lower one
// in the high half, every operation within its half; vertical tests in
// 16-bit lanes, the others by multiply-adds of bytes), the 4x4, 16x16 and
// chroma mode searches, and the macroblock's 4x4 blocks with the 4x4 search
// in line.
// The target attribute enables AVX2 for these functions alone; the choice
// installs them only on processors that report it.
#include <immintrin.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "Kel/Video/H264/Codec/Encoder/KelH264IntraModeDecisionInternal.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264IntraModeDecision.h"

#define KEL_INTRA_AVX2 __attribute__((target("avx2")))

// (POPCNT as well: every processor with AVX2 has it.)
__attribute__((target("avx2,popcnt"))) bool KelIntraIsFlat_AVX2_(const KelUint8 *src, KelInt32 pitch, KelUint32 qp,
                                                                 KelUint16 *mask16) {
    // The vertical test of a row of blocks in 16-bit lanes: its even columns
    // (a block's columns 0 and 2 in lanes 2j and 2j + 1), |3 a - b - c - d|
    // at most 765. The horizontal one of a row by multiply-adds of its bytes
    // by 3, -1, -1, -1 and then of the two 16-bit sums, one block in each
    // 32-bit lane. A test's blocks as the bits of a mask (block j of the
    // upper row of a pair in bit j, of the lower in bit 4 + j).
    const int t = tblThreshDir[qp];
    const __m256i tv = _mm256_set1_epi16(static_cast<short>(t)), tv32 = _mm256_set1_epi32(t);
    const __m256i lowBytes = _mm256_set1_epi16(0xFF), ones = _mm256_set1_epi32(-1);
    const __m256i taps = _mm256_set1_epi32(static_cast<int>(0xFFFFFF03u)), pairSum = _mm256_set1_epi16(1);
    const auto horizontal = [&](__m256i row) KEL_INTRA_AVX2 {
        const __m256i v = _mm256_madd_epi16(_mm256_maddubs_epi16(row, taps), pairSum);
        return _mm256_cmpgt_epi32(tv32, _mm256_abs_epi32(v));
    };
    unsigned vert = 0, hor = 0;
    for (int pair = 0; pair < 2; ++pair) {
        const KelUint8 *q = src + 8 * pair * pitch;
        __m256i r[4], e[4];
        for (int k = 0; k < 4; ++k) {
            r[k] = _mm256_loadu2_m128i(reinterpret_cast<const __m128i *>(q + (k + 4) * pitch),
                                       reinterpret_cast<const __m128i *>(q + k * pitch));
            e[k] = _mm256_and_si256(r[k], lowBytes);
        }
        const __m256i e0x3 = _mm256_add_epi16(e[0], _mm256_add_epi16(e[0], e[0]));
        const __m256i vert16 = _mm256_cmpgt_epi16(
            tv, _mm256_abs_epi16(_mm256_sub_epi16(e0x3, _mm256_add_epi16(e[1], _mm256_add_epi16(e[2], e[3])))));
        vert |= static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(vert16, ones))))
                << (8 * pair);
        hor |= static_cast<unsigned>(_mm256_movemask_ps(
                   _mm256_castsi256_ps(_mm256_and_si256(horizontal(r[0]), horizontal(r[2])))))
               << (8 * pair);
        // Too few blocks left for either count to reach 12: not flat (the
        // count of both is neither count's above). After the first two rows
        // the baseline's test after its second row; after all four its last
        // (the one after the third row can only fail where the last does).
        const int need = pair == 0 ? 4 : 12;
        if (__builtin_popcount(vert) < need && __builtin_popcount(hor) < need) return false;
    }
    *mask16 = KelIntraFlatMask16_(__builtin_popcount(vert), __builtin_popcount(vert & hor));
    return true;
}

namespace {

// All ones in the 32-bit lanes where |3 a - b - c - d| < t, of the four
// bytes of each lane by multiply-adds with taps (3 on a, -1 on the others).
KEL_INTRA_AVX2 inline __m256i Flat32(__m256i bytes, __m256i taps, __m256i t) {
    const __m256i v = _mm256_madd_epi16(_mm256_maddubs_epi16(bytes, taps), _mm256_set1_epi16(1));
    return _mm256_cmpgt_epi32(t, _mm256_abs_epi32(v));
}

// The codes of two rows of blocks, one block in each 32-bit lane, left to
// right, the upper row in the low half. The vertical tests in 16-bit lanes
// (a block's columns 0 and 2 in the two of its lane), the others on bytes
// (a diagonal's samples gathered into their lane by byte blends).
KEL_INTRA_AVX2 inline __m256i FlatRowPairCodes(const KelUint8 *src, KelInt32 pitch, __m256i tv) {
    __m256i r[4], e[4];
    const __m256i lowBytes = _mm256_set1_epi16(0xFF);
    for (int k = 0; k < 4; ++k) {
        r[k] = _mm256_loadu2_m128i(reinterpret_cast<const __m128i *>(src + (k + 4) * pitch),
                                   reinterpret_cast<const __m128i *>(src + k * pitch));
        e[k] = _mm256_and_si256(r[k], lowBytes);
    }
    const __m256i e0x3 = _mm256_add_epi16(e[0], _mm256_add_epi16(e[0], e[0]));
    const __m256i vert16 = _mm256_cmpgt_epi16(
        _mm256_packs_epi32(tv, tv),
        _mm256_abs_epi16(_mm256_sub_epi16(e0x3, _mm256_add_epi16(e[1], _mm256_add_epi16(e[2], e[3])))));
    const __m256i vert = _mm256_cmpeq_epi32(vert16, _mm256_set1_epi32(-1));
    const __m256i first = _mm256_set1_epi32(static_cast<int>(0xFFFFFF03u)), last = _mm256_set1_epi32(0x03FFFFFF);
    const __m256i hor = _mm256_and_si256(Flat32(r[0], first, tv), Flat32(r[2], first, tv));
    const __m256i byte1 = _mm256_set1_epi32(0xFF00), byte2 = _mm256_set1_epi32(0xFF0000),
                  byte3 = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
    // Sample k of row k, and sample 3 - k of row k.
    const __m256i right = _mm256_blendv_epi8(
        _mm256_blendv_epi8(_mm256_blendv_epi8(r[0], r[1], byte1), r[2], byte2), r[3], byte3);
    const __m256i leftward = _mm256_blendv_epi8(
        _mm256_blendv_epi8(_mm256_blendv_epi8(r[3], r[2], byte1), r[1], byte2), r[0], byte3);
    const __m256i downRight = Flat32(right, first, tv), downLeft = Flat32(leftward, last, tv);
    return _mm256_or_si256(
        _mm256_or_si256(_mm256_and_si256(vert, _mm256_set1_epi32(1)), _mm256_and_si256(hor, _mm256_set1_epi32(2))),
        _mm256_or_si256(_mm256_and_si256(downRight, _mm256_set1_epi32(4)),
                        _mm256_and_si256(downLeft, _mm256_set1_epi32(8))));
}

}  // namespace

// The baseline form's lanes, two rows of blocks a step: |v| of the sums
// (at most 765) through the absolute value, the same comparison.
KEL_INTRA_AVX2 void KelIntraFlatCodes_AVX2_(const KelUint8 *src, KelInt32 pitch, int t, KelUint8 *codes) {
    const __m256i tv = _mm256_set1_epi32(t);
    const __m256i upper = FlatRowPairCodes(src, pitch, tv), lower = FlatRowPairCodes(src + 8 * pitch, pitch, tv);
    const __m128i row[4] = {_mm256_castsi256_si128(upper), _mm256_extracti128_si256(upper, 1),
                            _mm256_castsi256_si128(lower), _mm256_extracti128_si256(lower, 1)};
    // Scan order: the left then the right halves of block rows 0 and 1,
    // then of rows 2 and 3.
    const __m128i q0 = _mm_unpacklo_epi64(row[0], row[1]), q1 = _mm_unpackhi_epi64(row[0], row[1]);
    const __m128i q2 = _mm_unpacklo_epi64(row[2], row[3]), q3 = _mm_unpackhi_epi64(row[2], row[3]);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(codes),
                     _mm_packus_epi16(_mm_packs_epi32(q0, q1), _mm_packs_epi32(q2, q3)));
}

namespace {

// One sample of a 4x4 prediction: from the edge (0), its two-tap (1) or its
// three-tap averages (2), at an index (see the edge's layout below).
struct Tap {
    int from, at;
};
using Taps = std::array<Tap, 16>;
constexpr Taps Rows(int from, std::array<int, 16> at) {
    Taps t{};
    for (int i = 0; i < 16; ++i) t[i] = {from, at[i]};
    return t;
}
constexpr Tap E(int i) { return {0, i}; }
constexpr Tap A2(int i) { return {1, i}; }
constexpr Tap A3(int i) { return {2, i}; }
// Every mode's sixteen samples (rows of 4) but DC's.
constexpr Taps kMode0 = Rows(0, {6, 7, 8, 9, 6, 7, 8, 9, 6, 7, 8, 9, 6, 7, 8, 9});
constexpr Taps kMode1 = Rows(0, {4, 4, 4, 4, 3, 3, 3, 3, 2, 2, 2, 2, 1, 1, 1, 1});
constexpr Taps kMode3 = Rows(2, {6, 7, 8, 9, 7, 8, 9, 10, 8, 9, 10, 11, 9, 10, 11, 12});
constexpr Taps kMode4 = Rows(2, {4, 5, 6, 7, 3, 4, 5, 6, 2, 3, 4, 5, 1, 2, 3, 4});
constexpr Taps kMode5 = {A2(5), A2(6), A2(7), A2(8), A3(4), A3(5), A3(6), A3(7),
                         A3(3), A2(5), A2(6), A2(7), A3(2), A3(4), A3(5), A3(6)};
constexpr Taps kMode6 = {A2(4), A3(4), A3(5), A3(6), A2(3), A3(3), A2(4), A3(4),
                         A2(2), A3(2), A2(3), A3(3), A2(1), A3(1), A2(2), A3(2)};
constexpr Taps kMode7 = {A2(6), A2(7), A2(8), A2(9), A3(6), A3(7), A3(8), A3(9),
                         A2(7), A2(8), A2(9), A2(10), A3(7), A3(8), A3(9), A3(10)};
constexpr Taps kMode8 = {A2(3), A3(2), A2(2), A3(1), A2(2), A3(1), A2(1), A3(0),
                         A2(1), A3(0), E(1),  E(1),  E(1),  E(1),  E(1),  E(1)};

// The byte shuffle of two modes (the low and the high half) from one
// source: 0x80 (zero) where a sample comes from another.
struct Shuffle {
    alignas(32) KelUint8 b[32];
};
constexpr Shuffle ShuffleOf(const Taps &low, const Taps &high, int from) {
    Shuffle s{};
    for (int i = 0; i < 16; ++i) {
        s.b[i] = low[i].from == from ? static_cast<KelUint8>(low[i].at) : 0x80;
        s.b[16 + i] = high[i].from == from ? static_cast<KelUint8>(high[i].at) : 0x80;
    }
    return s;
}
// The pairs of modes: 0 and 1 (edge only), 3 and 4 (three-tap only), 7 and
// 5, 6 and 8.
constexpr Shuffle kPair01 = ShuffleOf(kMode0, kMode1, 0);
constexpr Shuffle kPair34 = ShuffleOf(kMode3, kMode4, 2);
constexpr Shuffle kPair75[2] = {ShuffleOf(kMode7, kMode5, 1), ShuffleOf(kMode7, kMode5, 2)};
constexpr Shuffle kPair68[3] = {ShuffleOf(kMode6, kMode8, 0), ShuffleOf(kMode6, kMode8, 1),
                                ShuffleOf(kMode6, kMode8, 2)};

KEL_INTRA_AVX2 inline __m256i Shuffled(__m256i table, const Shuffle &s) {
    return _mm256_shuffle_epi8(table, _mm256_load_si256(reinterpret_cast<const __m256i *>(s.b)));
}

inline KelUint32 Load32(const KelUint8 *p) {
    KelUint32 v;
    std::memcpy(&v, p, 4);
    return v;
}

}  // namespace

namespace {

// The edge of a 4x4 block L3 L3 L2 L1 L0 LT T0 .. T7 T7 T7 (absent samples
// 128, the above-right ones T3 when unavailable), its two- and three-tap
// averages as the baseline form makes them, and the DC value.
struct Edge4x4Avx2 {
    __m128i e, a2, a3;
    KelUint32 dc;
};
KEL_INTRA_AVX2 inline Edge4x4Avx2 EdgeOf(const KelUint8 *nb, KelInt32 nbPitch, KelUint8 avail) {
    constexpr KelUint8 kLeft = 8, kUp = 4, kUpRight = 2, kUpLeft = 1;
    const bool up = avail & kUp, left = avail & kLeft;
    const KelUint8 *above = nb - nbPitch;
    // T0 .. T7 at bytes 6 to 13, then the rest by byte inserts.
    const KelUint64 top = KelIntraTop4x4_(above, up, avail & kUpRight);
    const auto t0 = static_cast<KelUint32>(top);
    const int t7 = static_cast<int>(top >> 56);
    __m128i e0 = _mm_slli_si128(_mm_cvtsi64_si128(static_cast<long long>(top)), 6);
    e0 = _mm_insert_epi8(_mm_insert_epi8(e0, t7, 14), t7, 15);
    e0 = _mm_insert_epi8(e0, (avail & kUpLeft) ? above[-1] : 128, 5);
    KelUint32 sl = 4 * 128;
    if (left) {
        const KelUint8 *l = nb - 1;
        const int l0 = l[0], l1 = l[nbPitch], l2 = l[2 * nbPitch], l3 = l[3 * nbPitch];
        e0 = _mm_insert_epi8(_mm_insert_epi8(e0, l3, 0), l3, 1);
        e0 = _mm_insert_epi8(_mm_insert_epi8(e0, l2, 2), l1, 3);
        e0 = _mm_insert_epi8(e0, l0, 4);
        sl = static_cast<KelUint32>(l0 + l1 + l2 + l3);
    } else {
        e0 = _mm_or_si128(e0, _mm_setr_epi8(-128, -128, -128, -128, -128, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0));
    }
    const __m128i e1 = _mm_or_si128(_mm_srli_si128(e0, 1), _mm_slli_si128(_mm_srli_si128(e0, 15), 15));
    const __m128i e2 = _mm_or_si128(_mm_srli_si128(e0, 2), _mm_slli_si128(_mm_srli_si128(e0, 14), 14));
    const __m128i down = _mm_sub_epi8(_mm_avg_epu8(e0, e2), _mm_and_si128(_mm_xor_si128(e0, e2), _mm_set1_epi8(1)));
    const KelUint32 st = (t0 & 0xFF) + (t0 >> 8 & 0xFF) + (t0 >> 16 & 0xFF) + (t0 >> 24);
    return {e0, _mm_avg_epu8(e0, e1), _mm_avg_epu8(e1, down),
            up && left ? (st + sl + 4) >> 3 : up ? (st + 2) >> 2 : left ? (sl + 2) >> 2 : 128};
}

KEL_INTRA_AVX2 inline __m128i Shuffled128(__m128i table, const Shuffle &s, int half) {
    return _mm_shuffle_epi8(table, _mm_load_si128(reinterpret_cast<const __m128i *>(s.b + 16 * half)));
}

}  // namespace

// One mode's prediction from the same edge and shuffles as the search's.
KEL_INTRA_AVX2 void KelIntra4x4Predict_AVX2_(const KelUint8 *nb, KelInt32 nbPitch, KelUint8 avail, KelUint8 mode,
                                             KelUint8 *pred) {
    const Edge4x4Avx2 g = EdgeOf(nb, nbPitch, avail);
    __m128i p;
    switch (mode) {
        case 0: p = Shuffled128(g.e, kPair01, 0); break;
        case 1: p = Shuffled128(g.e, kPair01, 1); break;
        case 3: p = Shuffled128(g.a3, kPair34, 0); break;
        case 4: p = Shuffled128(g.a3, kPair34, 1); break;
        case 5:
        case 7: {
            const int half = mode == 5;
            p = _mm_or_si128(Shuffled128(g.a2, kPair75[0], half), Shuffled128(g.a3, kPair75[1], half));
            break;
        }
        case 6:
        case 8: {
            const int half = mode == 8;
            p = _mm_or_si128(_mm_or_si128(Shuffled128(g.e, kPair68[0], half), Shuffled128(g.a2, kPair68[1], half)),
                             Shuffled128(g.a3, kPair68[2], half));
            break;
        }
        default: p = _mm_set1_epi8(static_cast<char>(g.dc)); break;
    }
    _mm_storeu_si128(reinterpret_cast<__m128i *>(pred), p);
}

namespace {

// Every mode's prediction and SAD at once: the edge and its averages as the
// baseline form makes them, the predictions of two modes a register by byte
// shuffles of them, and the modes' costs as keys (cost above the position in
// the trial order 0, 3, 7, 1, 8, 4, 5, 6, 2) whose least is the baseline's
// choice: the cheapest, the earlier on a tie. Modes not tried get the
// greatest key.
[[gnu::always_inline]] KEL_INTRA_AVX2 inline void Intra4x4Search(const KelUint8 *src, KelInt32 srcPitch,
                                                                 const KelUint8 *nb, KelInt32 nbPitch, KelUint8 avail,
                                                                 KelUint32 lambda, KelUint32 *cost, KelUint8 *mode,
                                                                 KelUint8 *pred, KelUint8 predMode, KelUint16 mask) {
    constexpr KelUint8 kLeft = 8, kUp = 4, kUpLeft = 1;
    const bool up = avail & kUp, left = avail & kLeft;
    const Edge4x4Avx2 g = EdgeOf(nb, nbPitch, avail);
    const KelUint32 dc = g.dc;
    const __m256i edge = _mm256_broadcastsi128_si256(g.e);
    const __m256i avg2 = _mm256_broadcastsi128_si256(g.a2);
    const __m256i avg3 = _mm256_broadcastsi128_si256(g.a3);
    // The predictions, modes [0 | 1], [3 | 4], [7 | 5], [6 | 8].
    const __m256i p01 = Shuffled(edge, kPair01);
    const __m256i p34 = Shuffled(avg3, kPair34);
    const __m256i p75 = _mm256_or_si256(Shuffled(avg2, kPair75[0]), Shuffled(avg3, kPair75[1]));
    const __m256i p68 = _mm256_or_si256(_mm256_or_si256(Shuffled(edge, kPair68[0]), Shuffled(avg2, kPair68[1])),
                                        Shuffled(avg3, kPair68[2]));
    const __m128i block = _mm_setr_epi32(static_cast<int>(Load32(src)), static_cast<int>(Load32(src + srcPitch)),
                                         static_cast<int>(Load32(src + 2 * srcPitch)),
                                         static_cast<int>(Load32(src + 3 * srcPitch)));
    const __m256i blocks = _mm256_broadcastsi128_si256(block);
    // Each pair's two SADs in 32-bit lanes 0 and 4.
    auto sads = [&](__m256i p) KEL_INTRA_AVX2 {
        const __m256i s = _mm256_sad_epu8(p, blocks);
        return _mm256_add_epi64(s, _mm256_shuffle_epi32(s, _MM_SHUFFLE(1, 0, 3, 2)));
    };
    const __m256i s01 = sads(p01), s34 = sads(p34), s75 = sads(p75), s68 = sads(p68);
    // Lanes [0 3 7 6 | 1 4 5 8].
    const __m256i c0314 = _mm256_blend_epi32(s01, _mm256_slli_epi64(s34, 32), 0x22);
    const __m256i c7658 = _mm256_blend_epi32(s75, _mm256_slli_epi64(s68, 32), 0x22);
    const __m256i sad = _mm256_unpacklo_epi64(c0314, c7658);
    const __m256i modes = _mm256_setr_epi32(0, 3, 7, 6, 1, 4, 5, 8);
    const __m256i order = _mm256_setr_epi32(0, 1, 2, 7, 3, 5, 6, 4);
    // The modes tried: the first of the available ones always, the others
    // allowed by the mask or predicted.
    const KelUint32 wanted = mask | 1u << predMode;
    KelUint32 tried = 1u << 2;
    if (up) {
        tried = 1u << 0 | (wanted & (1u << 3 | 1u << 7 | 1u << 2));
        if (left) {
            tried |= wanted & (1u << 1 | 1u << 8);
            if (avail & kUpLeft) tried |= wanted & (1u << 4 | 1u << 5 | 1u << 6);
        }
    } else if (left) {
        tried = 1u << 1 | (wanted & (1u << 8 | 1u << 2));
    }
    const __m256i bits = _mm256_sllv_epi32(_mm256_set1_epi32(1), modes);
    const __m256i skipped = _mm256_cmpeq_epi32(_mm256_and_si256(_mm256_set1_epi32(static_cast<int>(tried)), bits),
                                               _mm256_setzero_si256());
    const __m256i bitsCost = _mm256_andnot_si256(_mm256_cmpeq_epi32(modes, _mm256_set1_epi32(predMode)),
                                                 _mm256_set1_epi32(static_cast<int>(4 * lambda)));
    __m256i keys = _mm256_or_si256(_mm256_slli_epi32(_mm256_add_epi32(sad, bitsCost), 4), order);
    keys = _mm256_or_si256(keys, skipped);
    __m128i least = _mm_min_epu32(_mm256_castsi256_si128(keys), _mm256_extracti128_si256(keys, 1));
    least = _mm_min_epu32(least, _mm_shuffle_epi32(least, _MM_SHUFFLE(1, 0, 3, 2)));
    least = _mm_min_epu32(least, _mm_shuffle_epi32(least, _MM_SHUFFLE(2, 3, 0, 1)));
    KelUint32 key = static_cast<KelUint32>(_mm_cvtsi128_si32(least));
    const __m128i dcRow = _mm_set1_epi8(static_cast<char>(dc));
    if (tried & (1u << 2)) {
        const __m128i s = _mm_sad_epu8(dcRow, block);
        const KelUint32 c = static_cast<KelUint32>(_mm_cvtsi128_si32(s) + _mm_extract_epi16(s, 4)) +
                            (predMode == 2 ? 0 : 4 * lambda);
        key = std::min(key, c << 4 | 8);
    }
    static constexpr KelUint8 kModeAt[9] = {0, 3, 7, 1, 8, 4, 5, 6, 2};
    // Where each mode's prediction lies among the pairs stored (DC apart).
    static constexpr KelUint8 kSlot[9] = {0, 1, 8, 2, 3, 5, 6, 4, 7};
    const KelUint8 m = kModeAt[key & 15];
    alignas(32) KelUint8 all[9 * 16];
    _mm256_store_si256(reinterpret_cast<__m256i *>(all), p01);
    _mm256_store_si256(reinterpret_cast<__m256i *>(all + 32), p34);
    _mm256_store_si256(reinterpret_cast<__m256i *>(all + 64), p75);
    _mm256_store_si256(reinterpret_cast<__m256i *>(all + 96), p68);
    _mm_store_si128(reinterpret_cast<__m128i *>(all + 128), dcRow);
    std::memcpy(pred, all + 16 * kSlot[m], 16);
    *cost = key >> 4;
    *mode = m;
}

}  // namespace

KEL_INTRA_AVX2 void KelIntra4x4Prediction_AVX2_(const KelUint8 *src, KelInt32 srcPitch, const KelUint8 *nb,
                                                KelInt32 nbPitch, KelUint8 avail, KelUint32 lambda, KelUint32 *cost,
                                                KelUint8 *mode, KelUint8 *pred, KelUint8 predMode, KelUint16 mask) {
    Intra4x4Search(src, srcPitch, nb, nbPitch, avail, lambda, cost, mode, pred, predMode, mask);
}

// The macroblock's blocks with that search in line.
KEL_INTRA_AVX2 KelUint64 KelIntra4x4Blocks_AVX2_(KelH264EncSlice *slice, const KelH264EncSLyrData *layer, KelMb *mb,
                                                 const KelUint8 *srcY, KelInt32 srcPitch, KelUint8 *recY,
                                                 KelInt32 recPitch, const KelUint16 *masks, KelUint32 lambda,
                                                 KelUint64 fixed, KelUint64 stop, bool *plain) {
    return KelIntra4x4BlocksWith_(slice, layer, mb, srcY, srcPitch, recY, recPitch, masks, lambda, fixed, stop, plain,
                                  [](const KelUint8 *src, KelInt32 sp, const KelUint8 *nb, KelInt32 np, KelUint8 avail,
                                     KelUint32 l, KelUint32 *cost, KelUint8 *mode, KelUint8 *pred, KelUint8 predMode,
                                     KelUint16 mask) KEL_INTRA_AVX2 {
                                      Intra4x4Search(src, sp, nb, np, avail, l, cost, mode, pred, predMode, mask);
                                  });
}

namespace {

KEL_INTRA_AVX2 inline __m128i Load64(const KelUint8 *p) {
    return _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p));
}

// The horizontal prediction's rows 2k and 2k + 1 of Cb (low half) and Cr
// (high half) from the left columns [Cb | Cr].
struct HorShuffles {
    alignas(32) KelUint8 b[4][32];
};
constexpr HorShuffles kHorShuffles = [] {
    HorShuffles s{};
    for (int k = 0; k < 4; ++k)
        for (int i = 0; i < 8; ++i) {
            s.b[k][i] = static_cast<KelUint8>(2 * k);
            s.b[k][8 + i] = static_cast<KelUint8>(2 * k + 1);
            s.b[k][16 + i] = static_cast<KelUint8>(8 + 2 * k);
            s.b[k][24 + i] = static_cast<KelUint8>(9 + 2 * k);
        }
    return s;
}();

// The chroma DC's terms: for each block value the two sums it adds, by
// the samples there are (bit 0 upper, bit 1 left), from the sums [upper Cb
// 0-3, 4-7, Cr 0-3, 4-7 | left Cb 0-3, 4-7, Cr 0-3, 4-7].
struct DcTerms {
    alignas(32) KelInt32 a[4][8];
    alignas(32) KelInt32 b[4][8];
};
constexpr DcTerms kDcTerms = {{{0, 0, 0, 0, 0, 0, 0, 0}, {0, 1, 0, 1, 2, 3, 2, 3}, {4, 4, 5, 5, 6, 6, 7, 7},
                               {0, 1, 5, 1, 2, 3, 7, 3}},
                              {{0, 0, 0, 0, 0, 0, 0, 0}, {0, 1, 0, 1, 2, 3, 2, 3}, {4, 4, 5, 5, 6, 6, 7, 7},
                               {4, 1, 5, 5, 6, 3, 7, 7}}};
// The DC rows of the upper (0) and the lower blocks from the values [Cb
// (0, 0), (4, 0), (0, 4), (4, 4) | Cr the same], two rows a half.
struct DcRowShuffles {
    alignas(32) KelUint8 b[2][32];
};
constexpr DcRowShuffles kDcRows = [] {
    DcRowShuffles s{};
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 32; ++j) s.b[i][j] = static_cast<KelUint8>(8 * i + 4 * ((j >> 2) & 1));
    return s;
}();

}  // namespace

// The baseline form's modes in its order, on registers of rows 2k and 2k + 1
// of Cb (low half) and of Cr (high half): four SADs a mode. The plane
// prediction's 16-bit rows of both components pack into that layout, and
// its rows of a component lie one after the other in the output.
KEL_INTRA_AVX2 void KelIntraChromaPrediction_AVX2_(const KelUint8 *srcU, const KelUint8 *srcV, KelInt32 srcPitch,
                                                   const KelUint8 *recU, const KelUint8 *recV, KelInt32 recPitch,
                                                   KelUint8 avail, KelUint32 lambda, KelUint32 *cost, KelUint8 *mode,
                                                   KelUint8 *predU, KelUint8 *predV) {
    static constexpr KelUint32 kBits[4] = {1, 3, 3, 5};
    KelUint32 best = 0xFFFFFFFFu;
    KelUint8 bestMode = 0;
    auto take = [&](KelUint8 m, KelUint32 sad) KEL_INTRA_AVX2 {
        const KelUint32 c = sad + kBits[m] * lambda;
        if (c < best) {
            best = c;
            bestMode = m;
        }
    };
    const bool hasT = avail & 4, hasL = avail & 8;
    const KelUint8 *aboveU = recU - recPitch, *aboveV = recV - recPitch;
    __m256i src[4];
    for (int k = 0; k < 4; ++k) {
        const KelUint8 *u = srcU + 2 * k * srcPitch, *v = srcV + 2 * k * srcPitch;
        src[k] = _mm256_set_m128i(_mm_unpacklo_epi64(Load64(v), Load64(v + srcPitch)),
                                  _mm_unpacklo_epi64(Load64(u), Load64(u + srcPitch)));
    }
    const __m128i zero = _mm_setzero_si128();
    // The left columns [Cb | Cr].
    __m128i left = zero;
    if (hasL) {
        const KelUint8 *u = recU - 1, *v = recV - 1;
        left = _mm_insert_epi8(_mm_cvtsi32_si128(u[0]), v[0], 8);
        left = _mm_insert_epi8(left, u[recPitch], 1);
        left = _mm_insert_epi8(left, v[recPitch], 9);
        left = _mm_insert_epi8(left, u[2 * recPitch], 2);
        left = _mm_insert_epi8(left, v[2 * recPitch], 10);
        left = _mm_insert_epi8(left, u[3 * recPitch], 3);
        left = _mm_insert_epi8(left, v[3 * recPitch], 11);
        left = _mm_insert_epi8(left, u[4 * recPitch], 4);
        left = _mm_insert_epi8(left, v[4 * recPitch], 12);
        left = _mm_insert_epi8(left, u[5 * recPitch], 5);
        left = _mm_insert_epi8(left, v[5 * recPitch], 13);
        left = _mm_insert_epi8(left, u[6 * recPitch], 6);
        left = _mm_insert_epi8(left, v[6 * recPitch], 14);
        left = _mm_insert_epi8(left, u[7 * recPitch], 7);
        left = _mm_insert_epi8(left, v[7 * recPitch], 15);
    }
    const __m128i above = hasT ? _mm_unpacklo_epi64(Load64(aboveU), Load64(aboveV)) : zero;
    auto sadOf = [&](auto rowOf) KEL_INTRA_AVX2 {
        __m256i acc = _mm256_setzero_si256();
        for (int k = 0; k < 4; ++k) acc = _mm256_add_epi64(acc, _mm256_sad_epu8(src[k], rowOf(k)));
        const __m128i s = _mm_add_epi64(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
        return static_cast<KelUint32>(_mm_cvtsi128_si32(s) + _mm_cvtsi128_si32(_mm_srli_si128(s, 8)));
    };
    const __m256i vert = _mm256_set_m128i(_mm_unpackhi_epi64(above, above), _mm_unpacklo_epi64(above, above));
    __m256i hor[4];
    if (hasL) {
        const __m256i left2 = _mm256_broadcastsi128_si256(left);
        for (int k = 0; k < 4; ++k)
            hor[k] = _mm256_shuffle_epi8(left2, _mm256_load_si256(reinterpret_cast<const __m256i *>(kHorShuffles.b[k])));
    }
    auto vertical = [&]() KEL_INTRA_AVX2 { take(2, sadOf([&](int) KEL_INTRA_AVX2 { return vert; })); };
    auto horizontal = [&]() KEL_INTRA_AVX2 { take(1, sadOf([&](int k) KEL_INTRA_AVX2 { return hor[k]; })); };
    auto plane = [&]() KEL_INTRA_AVX2 {
        // The gradients' sums [upper Cb, Cr, Cb, Cr | left the same] by
        // multiply-adds (weights -3 to 4 on samples 0 to 7, -4 on the
        // upper-left one), b and c of both components from them, then rows
        // [Cb | Cr] in 16-bit lanes: a - 3 (b + c) + 16 + b x, a step of c.
        const __m256i pairs = _mm256_madd_epi16(
            _mm256_maddubs_epi16(_mm256_set_m128i(left, above),
                                 _mm256_setr_epi8(-3, -2, -1, 0, 1, 2, 3, 4, -3, -2, -1, 0, 1, 2, 3, 4, -3, -2, -1, 0, 1,
                                                  2, 3, 4, -3, -2, -1, 0, 1, 2, 3, 4)),
            _mm256_set1_epi16(1));
        const long long cornerU = 4 * aboveU[-1], cornerV = 4 * aboveV[-1];
        const __m256i g = _mm256_sub_epi32(_mm256_hadd_epi32(pairs, pairs), _mm256_set1_epi64x(cornerU | cornerV << 32));
        const __m256i bc = _mm256_srai_epi32(
            _mm256_add_epi32(_mm256_mullo_epi32(g, _mm256_set1_epi32(34)), _mm256_set1_epi32(32)), 6);
        // [b Cb, c Cb, . . | b Cr, c Cr, . .], then each of them in every
        // 16-bit lane of its component's half.
        const __m256i byComponent = _mm256_permutevar8x32_epi32(bc, _mm256_setr_epi32(0, 4, 0, 4, 1, 5, 1, 5));
        const __m256i b = _mm256_shuffle_epi8(byComponent, _mm256_set1_epi16(0x0100));
        const __m256i step = _mm256_shuffle_epi8(byComponent, _mm256_set1_epi16(0x0504));
        // Samples 7 of the upper row and of the left column added (16-bit
        // lanes 3 and 7), a = 16 times that.
        const __m128i last = _mm_add_epi16(_mm_srli_epi16(above, 8), _mm_srli_epi16(left, 8));
        const __m256i lastBoth = _mm256_shuffle_epi8(
            _mm256_permutevar8x32_epi32(_mm256_castsi128_si256(last), _mm256_setr_epi32(1, 1, 1, 1, 3, 3, 3, 3)),
            _mm256_set1_epi16(0x0302));
        const __m256i bPlusC = _mm256_add_epi16(b, step);
        __m256i row = _mm256_add_epi16(
            _mm256_sub_epi16(_mm256_add_epi16(_mm256_slli_epi16(lastBoth, 4), _mm256_set1_epi16(16)),
                             _mm256_add_epi16(bPlusC, _mm256_add_epi16(bPlusC, bPlusC))),
            _mm256_mullo_epi16(b, _mm256_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7, 0, 1, 2, 3, 4, 5, 6, 7)));
        __m256i acc = _mm256_setzero_si256();
        for (int k = 0; k < 4; ++k) {
            const __m256i next = _mm256_add_epi16(row, step);
            const __m256i p = _mm256_packus_epi16(_mm256_srai_epi16(row, 5), _mm256_srai_epi16(next, 5));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(predU + 16 * k), _mm256_castsi256_si128(p));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(predV + 16 * k), _mm256_extracti128_si256(p, 1));
            acc = _mm256_add_epi64(acc, _mm256_sad_epu8(src[k], p));
            row = _mm256_add_epi16(next, step);
        }
        const __m128i s = _mm_add_epi64(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
        take(3, static_cast<KelUint32>(_mm_cvtsi128_si32(s) + _mm_cvtsi128_si32(_mm_srli_si128(s, 8))));
    };
    // DC: the rows of the upper (rows 0 to 3) and of the lower four-sample
    // blocks. Every block value is (a + b + 4) >> 3 of two of the sums of
    // four upper or four left samples (a sum twice for a mean of four), by
    // the samples there are; without any, 128 from the bias.
    __m256i dcRows[2] = {_mm256_setzero_si256(), _mm256_setzero_si256()};
    auto dc = [&]() KEL_INTRA_AVX2 {
        // The sums [upper Cb 0-3, 4-7, Cr 0-3, 4-7 | left the same].
        const __m256i sums = _mm256_madd_epi16(_mm256_maddubs_epi16(_mm256_set_m128i(left, above), _mm256_set1_epi8(1)),
                                               _mm256_set1_epi16(1));
        const int which = (hasT ? 1 : 0) + (hasL ? 2 : 0);
        const __m256i a = _mm256_permutevar8x32_epi32(
            sums, _mm256_load_si256(reinterpret_cast<const __m256i *>(kDcTerms.a[which])));
        const __m256i b = _mm256_permutevar8x32_epi32(
            sums, _mm256_load_si256(reinterpret_cast<const __m256i *>(kDcTerms.b[which])));
        // [Cb blocks (0, 0), (4, 0), (0, 4), (4, 4) | Cr the same].
        const __m256i values = _mm256_srli_epi32(
            _mm256_add_epi32(_mm256_add_epi32(a, b), _mm256_set1_epi32(which ? 4 : 1028)), 3);
        for (int i = 0; i < 2; ++i)
            dcRows[i] = _mm256_shuffle_epi8(values, _mm256_load_si256(reinterpret_cast<const __m256i *>(kDcRows.b[i])));
        take(0, sadOf([&](int k) KEL_INTRA_AVX2 { return dcRows[k / 2]; }));
    };
    KelIntraChromaModesInOrder_(hasT, hasL, (avail & 1) != 0, vertical, horizontal, plane, dc);
    if (bestMode != 3)
        for (int k = 0; k < 4; ++k) {
            const __m256i p = bestMode == 0 ? dcRows[k / 2] : bestMode == 2 ? vert : hor[k];
            _mm_storeu_si128(reinterpret_cast<__m128i *>(predU + 16 * k), _mm256_castsi256_si128(p));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(predV + 16 * k), _mm256_extracti128_si256(p, 1));
        }
    *cost = best;
    *mode = bestMode;
}

// The baseline form's modes in its order on registers of two rows (row 2k
// in the low half, 2k + 1 in the high one): eight SADs a mode. The plane
// gradients by multiply-adds; a plane row is one register of 16-bit lanes,
// two of them packed (and their halves put in order) give two rows of the
// prediction, stored as they are costed.
KEL_INTRA_AVX2 void KelIntra16x16Prediction_AVX2_(const KelUint8 *src, KelInt32 srcPitch, const KelUint8 *nb,
                                                  KelInt32 nbPitch, KelUint8 avail, KelUint32 /*lambda*/,
                                                  KelUint32 *cost, KelUint8 *mode, KelUint8 *pred, KelUint16 mask) {
    const KelUint8 *above = nb - nbPitch;
    const bool hasT = avail & 4, hasL = avail & 8;
    KelUint32 best = 0xFFFFFFFFu;
    KelUint8 bestMode = 2;
    auto take = [&](KelUint8 m, KelUint32 c) KEL_INTRA_AVX2 {
        if (c < best) {
            best = c;
            bestMode = m;
        }
    };
    auto allowed = [&](KelUint8 m) KEL_INTRA_AVX2 { return (mask >> m) & 1u; };
    __m256i s[8];
    for (int k = 0; k < 8; ++k)
        s[k] = _mm256_loadu2_m128i(reinterpret_cast<const __m128i *>(src + (2 * k + 1) * srcPitch),
                                   reinterpret_cast<const __m128i *>(src + 2 * k * srcPitch));
    __m128i left = _mm_setzero_si128();
    if (hasL) {
        const KelUint8 *l = nb - 1;
        left = _mm_cvtsi32_si128(l[0]);
        left = _mm_insert_epi8(left, l[nbPitch], 1);
        left = _mm_insert_epi8(left, l[2 * nbPitch], 2);
        left = _mm_insert_epi8(left, l[3 * nbPitch], 3);
        left = _mm_insert_epi8(left, l[4 * nbPitch], 4);
        left = _mm_insert_epi8(left, l[5 * nbPitch], 5);
        left = _mm_insert_epi8(left, l[6 * nbPitch], 6);
        left = _mm_insert_epi8(left, l[7 * nbPitch], 7);
        left = _mm_insert_epi8(left, l[8 * nbPitch], 8);
        left = _mm_insert_epi8(left, l[9 * nbPitch], 9);
        left = _mm_insert_epi8(left, l[10 * nbPitch], 10);
        left = _mm_insert_epi8(left, l[11 * nbPitch], 11);
        left = _mm_insert_epi8(left, l[12 * nbPitch], 12);
        left = _mm_insert_epi8(left, l[13 * nbPitch], 13);
        left = _mm_insert_epi8(left, l[14 * nbPitch], 14);
        left = _mm_insert_epi8(left, l[15 * nbPitch], 15);
    }
    auto sadOf = [&](auto rowOf) KEL_INTRA_AVX2 {
        __m256i acc = _mm256_setzero_si256();
        for (int k = 0; k < 8; ++k) acc = _mm256_add_epi64(acc, _mm256_sad_epu8(s[k], rowOf(k)));
        const __m128i x = _mm_add_epi64(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
        return static_cast<KelUint32>(_mm_cvtsi128_si32(x) + _mm_cvtsi128_si32(_mm_srli_si128(x, 8)));
    };
    const __m256i leftBoth = _mm256_broadcastsi128_si256(left);
    // Rows 2k and 2k + 1 of the horizontal prediction.
    auto horRows = [&](int k) KEL_INTRA_AVX2 {
        const __m256i which = _mm256_setr_epi64x(0, 0, 0x0101010101010101ll, 0x0101010101010101ll);
        return _mm256_shuffle_epi8(leftBoth, _mm256_add_epi8(which, _mm256_set1_epi8(static_cast<char>(2 * k))));
    };
    const __m256i vert = hasT ? _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(above)))
                              : _mm256_setzero_si256();
    auto vertical = [&]() KEL_INTRA_AVX2 { take(0, sadOf([&](int) KEL_INTRA_AVX2 { return vert; })); };
    auto horizontal = [&]() KEL_INTRA_AVX2 { take(1, sadOf(horRows)); };
    auto plane = [&]() KEL_INTRA_AVX2 {
        // h = sum (k + 1) (T[8 + k] - T[6 - k]) with T[-1] the upper-left
        // sample, v the same on the left column.
        const __m128i zero = _mm_setzero_si128(), up = _mm256_castsi256_si128(vert);
        const __m128i rising = _mm_setr_epi16(1, 2, 3, 4, 5, 6, 7, 8), falling = _mm_setr_epi16(7, 6, 5, 4, 3, 2, 1, 0);
        auto gradient = [&](__m128i x) KEL_INTRA_AVX2 {
            __m128i g = _mm_sub_epi32(_mm_madd_epi16(_mm_unpackhi_epi8(x, zero), rising),
                                      _mm_madd_epi16(_mm_unpacklo_epi8(x, zero), falling));
            g = _mm_add_epi32(g, _mm_shuffle_epi32(g, _MM_SHUFFLE(1, 0, 3, 2)));
            g = _mm_add_epi32(g, _mm_shuffle_epi32(g, _MM_SHUFFLE(2, 3, 0, 1)));
            return _mm_cvtsi128_si32(g);
        };
        const KelInt32 corner = above[-1];
        const KelInt32 h = gradient(up) - 8 * corner, v = gradient(left) - 8 * corner;
        const KelInt32 a = 16 * (_mm_extract_epi8(left, 15) + above[15]);
        const KelInt32 b = (5 * h + 32) >> 6, c = (5 * v + 32) >> 6;
        __m256i row = _mm256_add_epi16(
            _mm256_set1_epi16(static_cast<KelInt16>(a - 7 * b - 7 * c + 16)),
            _mm256_mullo_epi16(_mm256_set1_epi16(static_cast<KelInt16>(b)),
                               _mm256_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15)));
        const __m256i step = _mm256_set1_epi16(static_cast<KelInt16>(c));
        __m256i acc = _mm256_setzero_si256();
        for (int k = 0; k < 8; ++k) {
            const __m256i next = _mm256_add_epi16(row, step);
            const __m256i p = _mm256_permute4x64_epi64(
                _mm256_packus_epi16(_mm256_srai_epi16(row, 5), _mm256_srai_epi16(next, 5)), _MM_SHUFFLE(3, 1, 2, 0));
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(pred + 32 * k), p);
            acc = _mm256_add_epi64(acc, _mm256_sad_epu8(s[k], p));
            row = _mm256_add_epi16(next, step);
        }
        const __m128i x = _mm_add_epi64(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
        take(3, static_cast<KelUint32>(_mm_cvtsi128_si32(x) + _mm_cvtsi128_si32(_mm_srli_si128(x, 8))));
    };
    __m256i dcRow = _mm256_setzero_si256();
    auto dc = [&]() KEL_INTRA_AVX2 {
        const __m128i zero = _mm_setzero_si128();
        auto sum = [&](__m128i x) KEL_INTRA_AVX2 {
            const __m128i t = _mm_sad_epu8(x, zero);
            return _mm_cvtsi128_si32(t) + _mm_extract_epi16(t, 4);
        };
        const KelInt32 st = sum(_mm256_castsi256_si128(vert)), sl = sum(left);
        const int v = hasT && hasL ? (st + sl + 16) >> 5 : hasT ? (st + 8) >> 4 : hasL ? (sl + 8) >> 4 : 128;
        dcRow = _mm256_set1_epi8(static_cast<char>(v));
        take(2, sadOf([&](int) KEL_INTRA_AVX2 { return dcRow; }));
    };
    KelIntraLuma16x16ModesInOrder_(hasT, hasL, (avail & 1) != 0, allowed, vertical, horizontal, plane, dc);
    if (bestMode != 3)
        for (int k = 0; k < 8; ++k)
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(pred + 32 * k),
                                bestMode == 0 ? vert : bestMode == 1 ? horRows(k) : dcRow);
    *cost = best;
    *mode = bestMode;
}
