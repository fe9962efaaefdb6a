// AVX2 forms of the luma deblocking edge filters and of the chroma ones for
// both planes at once: all 16 lines of a luma edge (the 8 of Cb and the 8 of
// Cr of a chroma edge) in one pass of 16-bit lanes, where the SSE2 forms run
// their decisions and filters twice. The arithmetic is the SSE2 form's
// lane for lane, so every result is the portable variant's; an edge whose
// four strengths are 0 is skipped before any sample is loaded, and one where
// no line passes the sample decisions is not stored back. Vertical edges
// gather and scatter their lines two to a 128-bit half, transposed in both
// halves at once.
// When three or four of a macroblock's vertical luma edges have strengths,
// its 16 lines are loaded and transposed once for all of them (two lines to
// a 256-bit register) and stored once after the last (horizontal edges load
// whole rows, which costs little to repeat).
// The target attribute enables AVX2 for these functions alone; the dispatch
// installs them only on processors that report it.
#include <immintrin.h>

#include <cstddef>
#include <cstring>

#include "Kel/Video/H264/Codec/Common/KelDeblockFilter.h"

#define KEL_DEBLOCK_AVX2 __attribute__((target("avx2")))
#define KEL_DEBLOCK_AVX2_INLINE __attribute__((target("avx2"), always_inline)) inline
#define KEL_DEBLOCK_AVX2_OUTLINE __attribute__((target("avx2"), noinline))

namespace {

// Samples are 0..255, so the difference never leaves the 16-bit range.
KEL_DEBLOCK_AVX2_INLINE __m256i AbsDiff(__m256i a, __m256i b) { return _mm256_abs_epi16(_mm256_sub_epi16(a, b)); }
KEL_DEBLOCK_AVX2_INLINE __m256i Clip3(__m256i lo, __m256i hi, __m256i v) {
    return _mm256_min_epi16(_mm256_max_epi16(v, lo), hi);
}
// Masks are whole 16-bit lanes of ones or zeros, so a byte blend selects
// whole lanes.
KEL_DEBLOCK_AVX2_INLINE __m256i Select(__m256i mask, __m256i a, __m256i b) { return _mm256_blendv_epi8(b, a, mask); }
KEL_DEBLOCK_AVX2_INLINE __m256i Less(__m256i a, __m256i b) { return _mm256_cmpgt_epi16(b, a); }
// A threshold byte in every 16-bit lane: a byte broadcast from memory and a
// widening (rather than a load, a move and a 16-bit broadcast).
KEL_DEBLOCK_AVX2_INLINE __m256i SplatByte(const KelUint8 *v) {
    return _mm256_cvtepu8_epi16(_mm_set1_epi8(static_cast<char>(*v)));
}

// Sixteen lines of one luma edge; s[0..7] are p3, p2, p1, p0, q0, q1, q2,
// q3, and bS and tc0 hold each line's values. False when no line passes the
// sample decisions (s is then unchanged). kNormal / kStrong false promise
// that no lane's bS selects that filter (1..3 / 4), whose arithmetic is then
// left out. kAboveThree: some lane of the call may have bS above 3 (false
// promises none has): the normal filter then leaves such lanes out, and
// clips its q0 to 0..255 for the next edge of the call, which reads it as
// its p3 (only its strong filter does: calls with bS 4 on an internal edge).
template <bool kNormal, bool kStrong, bool kAboveThree = false>
KEL_DEBLOCK_AVX2_INLINE bool FilterLanes(__m256i s[8], __m256i alpha, __m256i beta, __m256i bS, __m256i tc0) {
    const __m256i zero = _mm256_setzero_si256(), two = _mm256_set1_epi16(2),
                  four = _mm256_set1_epi16(4);
    const __m256i p3 = s[0], p2 = s[1], p1 = s[2], p0 = s[3], q0 = s[4], q1 = s[5], q2 = s[6], q3 = s[7];
    // Both sides' differences against beta in one comparison of the larger.
    const __m256i filter = _mm256_and_si256(
        _mm256_and_si256(Less(AbsDiff(p0, q0), alpha), Less(_mm256_max_epi16(AbsDiff(p1, p0), AbsDiff(q1, q0)), beta)),
        _mm256_cmpgt_epi16(bS, zero));
    if (_mm256_movemask_epi8(filter) == 0) return false;
    const __m256i ap = Less(AbsDiff(p2, p0), beta);
    const __m256i aq = Less(AbsDiff(q2, q0), beta);
    __m256i np1 = p1, np0 = p0, nq0 = q0, nq1 = q1;
    if constexpr (kNormal) {
        const __m256i normal =
            kStrong || kAboveThree ? _mm256_and_si256(filter, Less(bS, four)) : filter;
        // tc = tC0 + (ap < beta) + (aq < beta).
        const __m256i tc = _mm256_sub_epi16(_mm256_sub_epi16(tc0, ap), aq);
        const __m256i raw = _mm256_srai_epi16(
            _mm256_add_epi16(_mm256_add_epi16(_mm256_slli_epi16(_mm256_sub_epi16(q0, p0), 2), _mm256_sub_epi16(p1, q1)),
                             four),
            3);
        // p0 and q0 are left unclipped: every store packs them with
        // saturation (the clip to 0..255), and the next edge of a call reads
        // this q0 only as its p3, which only a strong filter uses.
        const __m256i delta = _mm256_and_si256(normal, Clip3(_mm256_sub_epi16(zero, tc), tc, raw));
        np0 = _mm256_add_epi16(p0, delta);
        nq0 = _mm256_sub_epi16(q0, delta);
        if constexpr (kAboveThree) nq0 = Clip3(zero, _mm256_set1_epi16(255), nq0);
        // (p0 + q0 + 1) >> 1 (both 0..255 here: only a p3 may be left
        // unclipped by the edge before).
        const __m256i avg = _mm256_avg_epu16(p0, q0);
        const __m256i negTc0 = _mm256_sub_epi16(zero, tc0);
        const __m256i dp1 = Clip3(
            negTc0, tc0, _mm256_srai_epi16(_mm256_sub_epi16(_mm256_add_epi16(p2, avg), _mm256_slli_epi16(p1, 1)), 1));
        const __m256i dq1 = Clip3(
            negTc0, tc0, _mm256_srai_epi16(_mm256_sub_epi16(_mm256_add_epi16(q2, avg), _mm256_slli_epi16(q1, 1)), 1));
        // p1 + dp1 lies between p1 and (p2 + avg) >> 1, both 0..255.
        np1 = _mm256_add_epi16(p1, _mm256_and_si256(_mm256_and_si256(normal, ap), dp1));
        nq1 = _mm256_add_epi16(q1, _mm256_and_si256(_mm256_and_si256(normal, aq), dq1));
    }
    __m256i sp2 = p2, sq2 = q2;
    if constexpr (kStrong) {
        const __m256i strong = _mm256_and_si256(filter, _mm256_cmpeq_epi16(bS, four));
        const __m256i weakP0 = _mm256_srai_epi16(
            _mm256_add_epi16(_mm256_add_epi16(_mm256_slli_epi16(p1, 1), p0), _mm256_add_epi16(q1, two)), 2);
        const __m256i weakQ0 = _mm256_srai_epi16(
            _mm256_add_epi16(_mm256_add_epi16(_mm256_slli_epi16(q1, 1), q0), _mm256_add_epi16(p1, two)), 2);
        const __m256i strongSide =
            Less(AbsDiff(p0, q0), _mm256_add_epi16(_mm256_srai_epi16(alpha, 2), two));
        const __m256i pStrong = _mm256_and_si256(ap, strongSide), qStrong = _mm256_and_si256(aq, strongSide);
        const __m256i pq0 = _mm256_add_epi16(p0, q0);
        // (p2 + 2p1 + 2p0 + 2q0 + q1 + 4) >> 3, (p2 + p1 + p0 + q0 + 2) >> 2, (2p3 + 3p2 + p1 + p0 + q0 + 4) >> 3
        const __m256i fp0 = _mm256_srai_epi16(
            _mm256_add_epi16(_mm256_add_epi16(p2, _mm256_slli_epi16(_mm256_add_epi16(p1, pq0), 1)),
                             _mm256_add_epi16(q1, four)),
            3);
        const __m256i fp1 =
            _mm256_srai_epi16(_mm256_add_epi16(_mm256_add_epi16(p2, p1), _mm256_add_epi16(pq0, two)), 2);
        const __m256i fp2 = _mm256_srai_epi16(
            _mm256_add_epi16(_mm256_add_epi16(_mm256_slli_epi16(p3, 1), _mm256_add_epi16(_mm256_slli_epi16(p2, 1), p2)),
                             _mm256_add_epi16(_mm256_add_epi16(p1, pq0), four)),
            3);
        const __m256i fq0 = _mm256_srai_epi16(
            _mm256_add_epi16(_mm256_add_epi16(q2, _mm256_slli_epi16(_mm256_add_epi16(q1, pq0), 1)),
                             _mm256_add_epi16(p1, four)),
            3);
        const __m256i fq1 =
            _mm256_srai_epi16(_mm256_add_epi16(_mm256_add_epi16(q2, q1), _mm256_add_epi16(pq0, two)), 2);
        const __m256i fq2 = _mm256_srai_epi16(
            _mm256_add_epi16(_mm256_add_epi16(_mm256_slli_epi16(q3, 1), _mm256_add_epi16(_mm256_slli_epi16(q2, 1), q2)),
                             _mm256_add_epi16(_mm256_add_epi16(q1, pq0), four)),
            3);
        // The two filters' lanes never overlap: a strong lane takes the
        // strong samples over the (unchanged) normal ones.
        sp2 = Select(strong, Select(pStrong, fp2, p2), p2);
        sq2 = Select(strong, Select(qStrong, fq2, q2), q2);
        np1 = Select(strong, Select(pStrong, fp1, p1), np1);
        np0 = Select(strong, Select(pStrong, fp0, weakP0), np0);
        nq0 = Select(strong, Select(qStrong, fq0, weakQ0), nq0);
        nq1 = Select(strong, Select(qStrong, fq1, q1), nq1);
    }
    s[1] = sp2;
    s[2] = np1;
    s[3] = np0;
    s[4] = nq0;
    s[5] = nq1;
    s[6] = sq2;
    return true;
}

// Each line's value as a 16-bit lane from edge e's four segment values
// among a call's 16 (4 x edge + segment, four lines a segment): one byte
// shuffle of the 16 in both halves, lane l taking byte 4e + l / 4.
struct EdgeLineMasks {
    alignas(32) KelUint8 byte[4][32];
};
constexpr EdgeLineMasks kEdgeLineMasks = [] {
    EdgeLineMasks m{};
    for (int e = 0; e < 4; ++e) {
        for (int l = 0; l < 16; ++l) {
            // Lanes 8..15 are the high half's, which shuffles its own copy.
            m.byte[e][2 * l] = static_cast<KelUint8>(4 * e + l / 4);
            m.byte[e][2 * l + 1] = 0x80;  // the lane's high byte 0
        }
    }
    return m;
}();
KEL_DEBLOCK_AVX2_INLINE __m256i EdgePerLine(const KelUint8 *values, int e) {
    const __m256i all = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(values)));
    return _mm256_shuffle_epi8(all, _mm256_load_si256(reinterpret_cast<const __m256i *>(kEdgeLineMasks.byte[e])));
}

// The same interleaving on four registers, in each half: a sample's 2-bit
// register index and 4-bit byte index, read as one 6-bit string, turn one
// place to the left. With g[k] holding lines 2k and 2k + 1 of eight samples
// (lines 8 + 2k and 9 + 2k in the high half), three rounds leave sample 2j of
// the half's eight lines in bytes 0..7 of g[j] and sample 2j + 1 in bytes
// 8..15; three more restore the lines.
KEL_DEBLOCK_AVX2_INLINE void Interleave4(__m256i g[4], int rounds) {
    for (int round = 0; round < rounds; ++round) {
        const __m256i t0 = _mm256_unpacklo_epi8(g[0], g[2]), t1 = _mm256_unpackhi_epi8(g[0], g[2]);
        const __m256i t2 = _mm256_unpacklo_epi8(g[1], g[3]), t3 = _mm256_unpackhi_epi8(g[1], g[3]);
        g[0] = t0;
        g[1] = t1;
        g[2] = t2;
        g[3] = t3;
    }
}

// Eight samples of a line and of the next one, in the low and high halves.
KEL_DEBLOCK_AVX2_INLINE __m128i LoadTwoLines(const KelUint8 *line, std::ptrdiff_t pitch) {
    const __m128d lo = _mm_castsi128_pd(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(line)));
    return _mm_castpd_si128(_mm_loadh_pd(lo, reinterpret_cast<const double *>(line + pitch)));
}
KEL_DEBLOCK_AVX2_INLINE void StoreTwoLines(KelUint8 *line, std::ptrdiff_t pitch, __m128i v) {
    _mm_storel_epi64(reinterpret_cast<__m128i *>(line), v);
    _mm_storeh_pd(reinterpret_cast<double *>(line + pitch), _mm_castsi128_pd(v));
}

// p3..q3 of one edge's 16 lines as 16-bit lanes (lane l: line l).
// Horizontal edges (lines next to each other) load whole rows; vertical
// edges load 8 bytes a line and transpose each half of the lines. kRows:
// the lines are next to each other (lineStep 1), known when compiled so
// that s stays in registers.
template <bool kRows>
KEL_DEBLOCK_AVX2_INLINE void LoadEdge(const KelUint8 *edge, std::ptrdiff_t lineStep, std::ptrdiff_t edgeStep,
                                      __m256i s[8]) {
    if constexpr (kRows) {
        for (int k = 0; k < 8; ++k) {
            s[k] = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(edge + (k - 4) * edgeStep)));
        }
        return;
    }
    __m256i g[4];
    for (int k = 0; k < 4; ++k) {
        const KelUint8 *line = edge - 4 + 2 * k * lineStep;
        g[k] = _mm256_inserti128_si256(_mm256_castsi128_si256(LoadTwoLines(line, lineStep)),
                                       LoadTwoLines(line + 8 * lineStep, lineStep), 1);
    }
    Interleave4(g, 3);
    const __m256i zero = _mm256_setzero_si256();
    for (int j = 0; j < 4; ++j) {
        s[2 * j] = _mm256_unpacklo_epi8(g[j], zero);
        s[2 * j + 1] = _mm256_unpackhi_epi8(g[j], zero);
    }
}

// The 16 lines' samples of position k as bytes, line l in byte l.
KEL_DEBLOCK_AVX2_INLINE __m128i LineBytes(__m256i v) {
    return _mm_packus_epi16(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
}

// Stores p2..q2 (positions 1..6) back; p3 and q3 are left as they were (a
// vertical edge writes each line's eight samples whole, p3 and q3 with the
// values they were loaded with). kStrong false promises that p2 and q2 did
// not change: only p1..q1 are stored, four bytes a line on vertical edges,
// which also lets p3..p2 and q2..q3 go once the filter has read them
// rather than be held for the store.
template <bool kRows, bool kStrong>
KEL_DEBLOCK_AVX2_INLINE void StoreEdge(KelUint8 *edge, std::ptrdiff_t lineStep, std::ptrdiff_t edgeStep,
                                       const __m256i s[8]) {
    if constexpr (kRows) {
        for (int k = kStrong ? 1 : 2; k < (kStrong ? 7 : 6); ++k) {
            _mm_storeu_si128(reinterpret_cast<__m128i *>(edge + (k - 4) * edgeStep), LineBytes(s[k]));
        }
        return;
    }
    if constexpr (!kStrong) {
        // Positions 2..5 of the 16 lines as bytes, then four lines' four
        // bytes to a vector.
        const __m128i p1p0 = _mm_unpacklo_epi8(LineBytes(s[2]), LineBytes(s[3]));
        const __m128i p1p0High = _mm_unpackhi_epi8(LineBytes(s[2]), LineBytes(s[3]));
        const __m128i q0q1 = _mm_unpacklo_epi8(LineBytes(s[4]), LineBytes(s[5]));
        const __m128i q0q1High = _mm_unpackhi_epi8(LineBytes(s[4]), LineBytes(s[5]));
        const __m128i g[4] = {_mm_unpacklo_epi16(p1p0, q0q1), _mm_unpackhi_epi16(p1p0, q0q1),
                              _mm_unpacklo_epi16(p1p0High, q0q1High), _mm_unpackhi_epi16(p1p0High, q0q1High)};
        for (int k = 0; k < 4; ++k) {
            KelUint8 *line = edge - 2 + 4 * k * lineStep;
            const KelInt32 w[4] = {_mm_cvtsi128_si32(g[k]), _mm_extract_epi32(g[k], 1), _mm_extract_epi32(g[k], 2),
                                   _mm_extract_epi32(g[k], 3)};
            for (int i = 0; i < 4; ++i) std::memcpy(line + i * lineStep, &w[i], 4);
        }
        return;
    }
    // Packing two positions gives back the layout the three rounds made.
    __m256i g[4];
    for (int j = 0; j < 4; ++j) g[j] = _mm256_packus_epi16(s[2 * j], s[2 * j + 1]);
    Interleave4(g, 3);
    for (int k = 0; k < 4; ++k) {
        KelUint8 *line = edge - 4 + 2 * k * lineStep;
        StoreTwoLines(line, lineStep, _mm256_castsi256_si128(g[k]));
        StoreTwoLines(line + 8 * lineStep, lineStep, _mm256_extracti128_si256(g[k], 1));
    }
}

// The 16 strengths of a call as bit masks (bit 4 x edge + segment), worked
// out in one load: segments with a strength, with the normal filter (1..3)
// and with the strong one (4).
struct SegmentMasks {
    unsigned any, normal, strong;
};
KEL_DEBLOCK_AVX2_INLINE SegmentMasks MasksOf(const KelUint8 *bS) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(bS));
    // bS - 1 wraps 0 to 255, so 0..2 after it is 1..3 before.
    const __m128i less = _mm_sub_epi8(v, _mm_set1_epi8(1));
    const auto bits = [](__m128i m) { return static_cast<unsigned>(_mm_movemask_epi8(m)); };
    return {~bits(_mm_cmpeq_epi8(v, _mm_setzero_si128())) & 0xFFFFu,
            bits(_mm_cmpeq_epi8(_mm_min_epu8(less, _mm_set1_epi8(2)), less)),
            bits(_mm_cmpeq_epi8(v, _mm_set1_epi8(4)))};
}
// Edge e's four bits of a mask.
KEL_DEBLOCK_AVX2_INLINE unsigned EdgeBits(unsigned mask, int e) { return (mask >> (4 * e)) & 0xFu; }
// Bit 4 x e set where edge e has a strength: each edge's four bits folded
// into its lowest.
KEL_DEBLOCK_AVX2_INLINE unsigned EdgesOf(const SegmentMasks &m) {
    const unsigned pairs = m.any | m.any >> 1;
    return (pairs | pairs >> 2) & 0x1111u;
}

// Filters edge e on s[0..7] (positions -4..3 across it) with the filters its
// strengths call for (bS above 4 filters nothing); true when samples changed.
// kStrong false promises that no segment of the call has bS above 3, so
// only the normal filter is built in.
template <bool kStrong>
KEL_DEBLOCK_AVX2_INLINE bool FilterEdge(__m256i *s, int e, const KelUint8 *alpha, const KelUint8 *beta,
                                        const KelUint8 *tc0, const KelUint8 *bS, const SegmentMasks &m) {
    const __m256i a = SplatByte(alpha + (e == 0 ? 0 : 1)), b = SplatByte(beta + (e == 0 ? 0 : 1));
    const __m256i lineBs = EdgePerLine(bS, e), lineTc0 = EdgePerLine(tc0, e);
    const bool normal = EdgeBits(m.normal, e) != 0, strong = kStrong && EdgeBits(m.strong, e) != 0;
    if (!strong) {
        return FilterLanes<true, false, kStrong>(s, a, b, lineBs, lineTc0);
    }
    if (!normal) {
        return FilterLanes<false, true>(s, a, b, lineBs, lineTc0);
    }
    return FilterLanes<true, true, true>(s, a, b, lineBs, lineTc0);
}

template <bool kRows, bool kStrong>
KEL_DEBLOCK_AVX2_INLINE void LumaEdges(KelUint8 *pix, std::ptrdiff_t lineStep, std::ptrdiff_t edgeStep,
                                       const KelUint8 *alpha, const KelUint8 *beta, const KelUint8 *tc0,
                                       const KelUint8 *bS, const SegmentMasks &m) {
    // Only the macroblock edge (about half the calls: a macroblock without
    // coded blocks beside one whose blocks or motion differ): its own copy,
    // which works out one edge's addresses rather than the loop's for all
    // four.
    if ((m.any & ~0xFu) == 0) {
        __m256i s[8];
        LoadEdge<kRows>(pix, lineStep, edgeStep, s);
        if (FilterEdge<kStrong>(s, 0, alpha, beta, tc0, bS, m)) StoreEdge<kRows, kStrong>(pix, lineStep, edgeStep, s);
        return;
    }
    // The edges with strengths only, each one's address worked out when it
    // comes (stepping all four at every turn cost more).
    for (unsigned edges = EdgesOf(m); edges != 0; edges &= edges - 1) {
        const int e = __builtin_ctz(edges) >> 2;
        KelUint8 *edge = pix + 4 * e * edgeStep;
        __m256i s[8];
        LoadEdge<kRows>(edge, lineStep, edgeStep, s);
        if (FilterEdge<kStrong>(s, e, alpha, beta, tc0, bS, m)) StoreEdge<kRows, kStrong>(edge, lineStep, edgeStep, s);
    }
}

// Each round interleaves register i with register i + 4 in each half: a
// sample's 3-bit register index and 4-bit byte index, read as one 7-bit
// string (register bits first), turn one place to the left. With r[l]
// holding line l in its low half and line l + 8 in its high half, three
// rounds leave column 2j of the half's eight lines in bytes 0..7 of r[j] and
// column 2j + 1 in bytes 8..15; four more restore the lines (seven turns of
// seven bits).
KEL_DEBLOCK_AVX2_INLINE void Interleave8(__m256i r[8], int rounds) {
    for (int round = 0; round < rounds; ++round) {
        __m256i t[8];
        for (int i = 0; i < 4; ++i) {
            t[2 * i] = _mm256_unpacklo_epi8(r[i], r[i + 4]);
            t[2 * i + 1] = _mm256_unpackhi_epi8(r[i], r[i + 4]);
        }
        for (int i = 0; i < 8; ++i) r[i] = t[i];
    }
}

// The same interleaving on four registers of 16 bytes: with g[k] holding
// lines 4k..4k+3 of four samples each, four rounds give g[c] = sample c of
// the 16 lines, and two more rounds restore the first layout.
KEL_DEBLOCK_AVX2_INLINE void Interleave4(__m128i g[4], int rounds) {
    for (int round = 0; round < rounds; ++round) {
        const __m128i t0 = _mm_unpacklo_epi8(g[0], g[2]), t1 = _mm_unpackhi_epi8(g[0], g[2]);
        const __m128i t2 = _mm_unpacklo_epi8(g[1], g[3]), t3 = _mm_unpackhi_epi8(g[1], g[3]);
        g[0] = t0;
        g[1] = t1;
        g[2] = t2;
        g[3] = t3;
    }
}

// The four luma edges of one direction on samples loaded once: c[4 + x]
// holds position x (-4..15 across the edges) of the 16 lines, and edge e
// works on c[4e..4e+7] in place, so the positions two edges share are
// neither stored nor loaded again in between. Bit e of the result: edge e
// changed samples.
template <bool kStrong>
KEL_DEBLOCK_AVX2_INLINE unsigned FilterEdgesInPlace(__m256i c[20], const KelUint8 *alpha, const KelUint8 *beta,
                                                    const KelUint8 *tc0, const KelUint8 *bS,
                                                    const SegmentMasks &m) {
    unsigned filteredEdges = 0;
    for (int e = 0; e < 4; ++e) {
        if (EdgeBits(m.any, e) != 0) {
            filteredEdges |= static_cast<unsigned>(FilterEdge<kStrong>(c + 4 * e, e, alpha, beta, tc0, bS, m)) << e;
        }
    }
    return filteredEdges;
}

// The vertical edges that way: the 16 lines loaded as 16 bytes from column 0
// and 4 bytes from column -4, and transposed to columns. Columns -4..-1 are
// read only when edge 0 is filtered: otherwise the macroblock on the left may
// be another slice's, which another thread may be filtering at the same time.
template <bool kStrong>
KEL_DEBLOCK_AVX2_INLINE void LumaVerticalWhole(KelUint8 *pix, std::ptrdiff_t pitch, const KelUint8 *alpha,
                                               const KelUint8 *beta, const KelUint8 *tc0, const KelUint8 *bS,
                                               const SegmentMasks &m) {
    __m256i r[8];
    __m128i g[4];
    for (int l = 0; l < 8; ++l) {
        r[l] = _mm256_inserti128_si256(
            _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(pix + l * pitch))),
            _mm_loadu_si128(reinterpret_cast<const __m128i *>(pix + (l + 8) * pitch)), 1);
    }
    const bool left = EdgeBits(m.any, 0) != 0;
    for (int k = 0; k < 4; ++k) {
        KelInt32 w[4] = {};
        for (int i = 0; left && i < 4; ++i) std::memcpy(&w[i], pix + (4 * k + i) * pitch - 4, 4);
        g[k] = _mm_setr_epi32(w[0], w[1], w[2], w[3]);
    }
    Interleave8(r, 3);
    Interleave4(g, 4);
    __m256i c[20];
    for (int k = 0; k < 4; ++k) c[k] = _mm256_cvtepu8_epi16(g[k]);
    // Bytes 0..7 of each half widened: lines 0..7 in the low half, 8..15 in
    // the high one, as lanes 0..15.
    const __m256i zero = _mm256_setzero_si256();
    for (int j = 0; j < 8; ++j) {
        c[4 + 2 * j] = _mm256_unpacklo_epi8(r[j], zero);
        c[5 + 2 * j] = _mm256_unpackhi_epi8(r[j], zero);
    }
    const unsigned filtered = FilterEdgesInPlace<kStrong>(c, alpha, beta, tc0, bS, m);
    if (filtered == 0) return;
    // The rows' addresses are worked out again from here rather than held
    // (in stack slots) across the filters since the loads.
    __asm__("" : "+r"(pix), "+r"(pitch));
    // Columns -4..-1 change only through edge 0; columns 0..15 are written
    // whole (those no edge changed with the values they were loaded with).
    // Packing two columns gives back the layout the three rounds made.
    for (int j = 0; j < 8; ++j) r[j] = _mm256_packus_epi16(c[4 + 2 * j], c[5 + 2 * j]);
    Interleave8(r, 4);
    for (int l = 0; l < 8; ++l) {
        _mm_storeu_si128(reinterpret_cast<__m128i *>(pix + l * pitch), _mm256_castsi256_si128(r[l]));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(pix + (l + 8) * pitch), _mm256_extracti128_si256(r[l], 1));
    }
    if ((filtered & 1) == 0) return;
    for (int k = 0; k < 4; ++k) g[k] = LineBytes(c[k]);
    Interleave4(g, 2);
    for (int k = 0; k < 4; ++k) {
        alignas(16) KelUint8 lines[16];
        _mm_store_si128(reinterpret_cast<__m128i *>(lines), g[k]);
        for (int i = 0; i < 4; ++i) std::memcpy(pix + (4 * k + i) * pitch - 4, lines + 4 * i, 4);
    }
}

// Edges 0..3 with strengths, their four bits summed by one multiplication.
KEL_DEBLOCK_AVX2_INLINE int EdgesWithStrength(const SegmentMasks &m) {
    return static_cast<int>((EdgesOf(m) * 0x1111u) >> 12 & 0xFu);
}

// Whether a chroma edge's four strengths are not all 0, in one load.
KEL_DEBLOCK_AVX2_INLINE bool AnyStrength(const KelUint8 *seg) {
    KelUint32 v;
    std::memcpy(&v, seg, 4);
    return v != 0;
}

// One chroma edge of both planes: lanes 0..7 are Cb's lines, 8..15 Cr's;
// s[0..3] are p1, p0, q0, q1. bS 1..3 takes the normal filter (tc0 + 1),
// bS 4 and above the three-tap one; only p0 and q0 change. False when no
// line passes the sample decisions (s is then unchanged). kStrong false
// promises that no lane's bS is above 3, so the three-tap filter is left
// out.
template <bool kStrong>
KEL_DEBLOCK_AVX2_INLINE bool ChromaLanes(__m256i s[4], __m256i alpha, __m256i beta, __m256i bS, __m256i tc0) {
    const __m256i zero = _mm256_setzero_si256(), one = _mm256_set1_epi16(1), two = _mm256_set1_epi16(2),
                  four = _mm256_set1_epi16(4);
    const __m256i p1 = s[0], p0 = s[1], q0 = s[2], q1 = s[3];
    // Both sides' differences against beta in one comparison of the larger.
    const __m256i filter = _mm256_and_si256(
        _mm256_and_si256(Less(AbsDiff(p0, q0), alpha), Less(_mm256_max_epi16(AbsDiff(p1, p0), AbsDiff(q1, q0)), beta)),
        _mm256_cmpgt_epi16(bS, zero));
    if (_mm256_movemask_epi8(filter) == 0) return false;
    const __m256i normal = Less(bS, four);
    const __m256i tc = _mm256_add_epi16(tc0, one);
    const __m256i raw = _mm256_srai_epi16(
        _mm256_add_epi16(_mm256_add_epi16(_mm256_slli_epi16(_mm256_sub_epi16(q0, p0), 2), _mm256_sub_epi16(p1, q1)),
                         four),
        3);
    const __m256i delta = Clip3(_mm256_sub_epi16(zero, tc), tc, raw);
    // Left unclipped: every store packs them with saturation (the clip to
    // 0..255), and the two edges of a call share no sample.
    if constexpr (!kStrong) {
        // Only the normal filter: lanes left out move by 0.
        const __m256i moved = _mm256_and_si256(filter, delta);
        s[1] = _mm256_add_epi16(p0, moved);
        s[2] = _mm256_sub_epi16(q0, moved);
        return true;
    }
    const __m256i normalP0 = _mm256_add_epi16(p0, delta);
    const __m256i normalQ0 = _mm256_sub_epi16(q0, delta);
    const __m256i weakP0 = _mm256_srai_epi16(
        _mm256_add_epi16(_mm256_add_epi16(_mm256_slli_epi16(p1, 1), p0), _mm256_add_epi16(q1, two)), 2);
    const __m256i weakQ0 = _mm256_srai_epi16(
        _mm256_add_epi16(_mm256_add_epi16(_mm256_slli_epi16(q1, 1), q0), _mm256_add_epi16(p1, two)), 2);
    s[1] = Select(filter, Select(normal, normalP0, weakP0), p0);
    s[2] = Select(filter, Select(normal, normalQ0, weakQ0), q0);
    return true;
}

// Each line's value of a chroma edge (two lines a segment) in both halves.
// The four values in every 32-bit group, then one byte shuffle: lane l of
// each half takes byte l / 2 (s0 s0 s1 s1 .. s3 s3), its high byte 0.
KEL_DEBLOCK_AVX2_INLINE __m256i ChromaPerLine(const KelUint8 *seg) {
    KelInt32 v;
    std::memcpy(&v, seg, 4);
    const __m256i lines = _mm256_setr_epi8(0, -128, 0, -128, 1, -128, 1, -128, 2, -128, 2, -128, 3, -128, 3, -128, 0,
                                           -128, 0, -128, 1, -128, 1, -128, 2, -128, 2, -128, 3, -128, 3, -128);
    return _mm256_shuffle_epi8(_mm256_set1_epi32(v), lines);
}

// p1, p0, q0, q1 of a vertical chroma edge's 16 lines (Cb's 8, then Cr's):
// 4 bytes a line, four lines to a vector, reordered within each vector to
// positions and the 4x4 of 32-bit groups transposed.
KEL_DEBLOCK_AVX2_INLINE void LoadChromaColumns(const KelUint8 *cb, const KelUint8 *cr, KelInt32 pitch, __m256i s[4]) {
    const __m128i order = _mm_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
    __m128i g[4];
    for (int k = 0; k < 4; ++k) {
        const KelUint8 *base = (k < 2 ? cb : cr) + 4 * (k & 1) * pitch - 2;
        KelInt32 w[4];
        for (int l = 0; l < 4; ++l) std::memcpy(&w[l], base + l * pitch, 4);
        g[k] = _mm_shuffle_epi8(_mm_setr_epi32(w[0], w[1], w[2], w[3]), order);
    }
    const __m128i t0 = _mm_unpacklo_epi32(g[0], g[1]), t1 = _mm_unpackhi_epi32(g[0], g[1]);
    const __m128i t2 = _mm_unpacklo_epi32(g[2], g[3]), t3 = _mm_unpackhi_epi32(g[2], g[3]);
    s[0] = _mm256_cvtepu8_epi16(_mm_unpacklo_epi64(t0, t2));
    s[1] = _mm256_cvtepu8_epi16(_mm_unpackhi_epi64(t0, t2));
    s[2] = _mm256_cvtepu8_epi16(_mm_unpacklo_epi64(t1, t3));
    s[3] = _mm256_cvtepu8_epi16(_mm_unpackhi_epi64(t1, t3));
}

// Stores each line's p0 and q0 (two bytes) back.
KEL_DEBLOCK_AVX2_INLINE void StoreChromaColumns(KelUint8 *cb, KelUint8 *cr, KelInt32 pitch, const __m256i s[4]) {
    const __m128i p0 = LineBytes(s[1]), q0 = LineBytes(s[2]);
    alignas(16) KelUint8 pairs[32];
    _mm_store_si128(reinterpret_cast<__m128i *>(pairs), _mm_unpacklo_epi8(p0, q0));
    _mm_store_si128(reinterpret_cast<__m128i *>(pairs + 16), _mm_unpackhi_epi8(p0, q0));
    for (int l = 0; l < 8; ++l) {
        std::memcpy(cb - 1 + l * pitch, pairs + 2 * l, 2);
        std::memcpy(cr - 1 + l * pitch, pairs + 16 + 2 * l, 2);
    }
}

// Both vertical chroma edges of both planes on samples loaded once: each
// line's eight samples from column -2 (Cb's lines in the low halves, Cr's in
// the high ones) transposed to positions, s[0..3] across edge 0 and s[4..7]
// across edge 1 (the two edges change no sample the other reads). Only when
// edge 0 is filtered: otherwise columns -2 and -1 belong to a macroblock
// that may be another slice's, filtered by another thread at the same time.
template <bool kStrong>
KEL_DEBLOCK_AVX2_INLINE void ChromaPairVerticalWhole(KelUint8 *cb, KelUint8 *cr, KelInt32 pitch,
                                                     const KelUint8 *alpha, const KelUint8 *beta,
                                                     const KelUint8 *tc0, const KelUint8 *bS) {
    __m256i g[4];
    for (int k = 0; k < 4; ++k) {
        g[k] = _mm256_inserti128_si256(_mm256_castsi128_si256(LoadTwoLines(cb - 2 + 2 * k * pitch, pitch)),
                                       LoadTwoLines(cr - 2 + 2 * k * pitch, pitch), 1);
    }
    Interleave4(g, 3);
    const __m256i zero = _mm256_setzero_si256();
    __m256i s[8];
    for (int j = 0; j < 4; ++j) {
        s[2 * j] = _mm256_unpacklo_epi8(g[j], zero);
        s[2 * j + 1] = _mm256_unpackhi_epi8(g[j], zero);
    }
    bool changed = false;
    for (int e = 0; e < 2; ++e) {
        const KelUint8 *seg = bS + 8 * e;
        if (!AnyStrength(seg)) continue;
        changed |= ChromaLanes<kStrong>(s + 4 * e, SplatByte(alpha + e), SplatByte(beta + e), ChromaPerLine(seg),
                               ChromaPerLine(tc0 + 4 * e));
    }
    if (!changed) return;
    // Each line's eight samples written whole, those no edge changed with
    // the values they were loaded with.
    for (int j = 0; j < 4; ++j) g[j] = _mm256_packus_epi16(s[2 * j], s[2 * j + 1]);
    Interleave4(g, 3);
    for (int k = 0; k < 4; ++k) {
        StoreTwoLines(cb - 2 + 2 * k * pitch, pitch, _mm256_castsi256_si128(g[k]));
        StoreTwoLines(cr - 2 + 2 * k * pitch, pitch, _mm256_extracti128_si256(g[k], 1));
    }
}

// Both chroma edges of one direction in both planes: vertical edges (lines a
// pitch apart) through the column gather, horizontal ones from whole rows.
// kStrong false promises that no strength chroma reads is above 3.
template <bool kVertical, bool kStrong>
KEL_DEBLOCK_AVX2_INLINE void ChromaPairEdges(KelUint8 *cb, KelUint8 *cr, KelInt32 pitch, const KelUint8 *alpha,
                                             const KelUint8 *beta, const KelUint8 *tc0, const KelUint8 *bS) {
    if constexpr (kVertical) {
        if (AnyStrength(bS)) {
            ChromaPairVerticalWhole<kStrong>(cb, cr, pitch, alpha, beta, tc0, bS);
            return;
        }
    }
    const KelInt32 edgeStep = kVertical ? 1 : pitch;
    for (int e = 0; e < 2; ++e) {
        const KelUint8 *seg = bS + 8 * e;
        if (!AnyStrength(seg)) continue;
        KelUint8 *eb = cb + 4 * e * edgeStep, *er = cr + 4 * e * edgeStep;
        __m256i s[4];
        if constexpr (kVertical) {
            LoadChromaColumns(eb, er, pitch, s);
        } else {
            for (int k = 0; k < 4; ++k) {
                const __m128i b = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(eb + (k - 2) * pitch));
                const __m128i r = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(er + (k - 2) * pitch));
                s[k] = _mm256_cvtepu8_epi16(_mm_unpacklo_epi64(b, r));
            }
        }
        if (!ChromaLanes<kStrong>(s, SplatByte(alpha + e), SplatByte(beta + e), ChromaPerLine(seg),
                         ChromaPerLine(tc0 + 4 * e))) {
            continue;
        }
        if constexpr (kVertical) {
            StoreChromaColumns(eb, er, pitch, s);
        } else {
            const __m128i p0 = LineBytes(s[1]), q0 = LineBytes(s[2]);
            _mm_storel_epi64(reinterpret_cast<__m128i *>(eb - pitch), p0);
            _mm_storel_epi64(reinterpret_cast<__m128i *>(er - pitch), _mm_srli_si128(p0, 8));
            _mm_storel_epi64(reinterpret_cast<__m128i *>(eb), q0);
            _mm_storel_epi64(reinterpret_cast<__m128i *>(er), _mm_srli_si128(q0, 8));
        }
    }
}

// The luma bodies, one without the strong filter for calls with no bS 4
// (every edge of an inter macroblock beside inter ones, nearly all calls)
// and one with all filters: a body holding all three variants keeps too
// many values to leave them in registers, and the calls without bS 4 paid
// for its stack traffic. The bodies take the call's arguments as they came
// and work out the masks themselves: the entry only tests for bS above 3
// (4, or values the passes never give) and jumps.
template <bool kStrong>
KEL_DEBLOCK_AVX2_OUTLINE void LumaVertical(KelUint8 *pix, KelInt32 pitch, const KelUint8 *alpha,
                                           const KelUint8 *beta, const KelUint8 *tc0, const KelUint8 *bS) {
    const SegmentMasks m = MasksOf(bS);
    // Three or four edges with strengths: one load and transpose for all.
    if (EdgesWithStrength(m) >= 3) {
        LumaVerticalWhole<kStrong>(pix, pitch, alpha, beta, tc0, bS, m);
    } else {
        LumaEdges<false, kStrong>(pix, pitch, 1, alpha, beta, tc0, bS, m);
    }
}
template <bool kStrong>
KEL_DEBLOCK_AVX2_OUTLINE void LumaHorizontal(KelUint8 *pix, KelInt32 pitch, const KelUint8 *alpha,
                                             const KelUint8 *beta, const KelUint8 *tc0, const KelUint8 *bS) {
    LumaEdges<true, kStrong>(pix, 1, pitch, alpha, beta, tc0, bS, MasksOf(bS));
}

// Whether any strength a chroma call reads (bS[0..3], bS[8..11]) is above
// 3: a byte with a bit above its lowest two set.
KEL_DEBLOCK_AVX2_INLINE bool ChromaAboveThree(const KelUint8 *bS) {
    KelUint32 edge0, edge1;
    std::memcpy(&edge0, bS, 4);
    std::memcpy(&edge1, bS + 8, 4);
    return ((edge0 | edge1) & 0xFCFCFCFCu) != 0;
}

// Whether any of a call's 16 strengths is above 3 (a bit above its lowest
// two set): such calls take the bodies with the strong filter, which also
// leave strengths above 4 unfiltered.
KEL_DEBLOCK_AVX2_INLINE bool AnyStrong(const KelUint8 *bS) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(bS));
    return _mm_testz_si128(v, _mm_set1_epi8(static_cast<char>(0xFC))) == 0;
}

}  // namespace

KEL_DEBLOCK_AVX2 void KelDeblockFilterChromaPairVerticalEdge_AVX2_(KelUint8 *cb, KelUint8 *cr, KelInt32 pitch,
                                                                   const KelUint8 *alpha, const KelUint8 *beta,
                                                                   const KelUint8 *tc0, const KelUint8 *bS) {
    if (ChromaAboveThree(bS)) {
        ChromaPairEdges<true, true>(cb, cr, pitch, alpha, beta, tc0, bS);
    } else {
        ChromaPairEdges<true, false>(cb, cr, pitch, alpha, beta, tc0, bS);
    }
}

KEL_DEBLOCK_AVX2 void KelDeblockFilterChromaPairHorizontalEdge_AVX2_(KelUint8 *cb, KelUint8 *cr, KelInt32 pitch,
                                                                     const KelUint8 *alpha, const KelUint8 *beta,
                                                                     const KelUint8 *tc0, const KelUint8 *bS) {
    if (ChromaAboveThree(bS)) {
        ChromaPairEdges<false, true>(cb, cr, pitch, alpha, beta, tc0, bS);
    } else {
        ChromaPairEdges<false, false>(cb, cr, pitch, alpha, beta, tc0, bS);
    }
}

KEL_DEBLOCK_AVX2 void KelDeblockFilterLumaVerticalEdge_AVX2_(KelUint8 *pix, KelInt32 pitch, const KelUint8 *alpha,
                                                             const KelUint8 *beta, const KelUint8 *tc0,
                                                             const KelUint8 *bS) {
    if (AnyStrong(bS)) {
        LumaVertical<true>(pix, pitch, alpha, beta, tc0, bS);
    } else {
        LumaVertical<false>(pix, pitch, alpha, beta, tc0, bS);
    }
}

KEL_DEBLOCK_AVX2 void KelDeblockFilterLumaHorizontalEdge_AVX2_(KelUint8 *pix, KelInt32 pitch, const KelUint8 *alpha,
                                                               const KelUint8 *beta, const KelUint8 *tc0,
                                                               const KelUint8 *bS) {
    if (AnyStrong(bS)) {
        LumaHorizontal<true>(pix, pitch, alpha, beta, tc0, bS);
    } else {
        LumaHorizontal<false>(pix, pitch, alpha, beta, tc0, bS);
    }
}

namespace {

// PerLine and ChromaPerLine from the four values in a word.
// (Edge 0's shuffle reads bytes 0..3 in each half, which the 32-bit
// broadcast fills.)
KEL_DEBLOCK_AVX2_INLINE __m256i PerLineOf(KelUint32 seg) {
    return _mm256_shuffle_epi8(_mm256_set1_epi32(static_cast<int>(seg)),
                               _mm256_load_si256(reinterpret_cast<const __m256i *>(kEdgeLineMasks.byte[0])));
}
KEL_DEBLOCK_AVX2_INLINE __m256i ChromaPerLineOf(KelUint32 seg) {
    KelUint8 bytes[4];
    std::memcpy(bytes, &seg, 4);
    return ChromaPerLine(bytes);
}

// Luma edge 0 alone with the normal filter: LumaEdges' macroblock-edge
// branch without the masks.
template <bool kRows>
KEL_DEBLOCK_AVX2_INLINE void LumaMbEdge(KelUint8 *pix, KelInt32 pitch, KelUint8 alpha, KelUint8 beta, KelUint32 tc0,
                                        KelUint32 bS) {
    if (bS == 0) return;
    const std::ptrdiff_t lineStep = kRows ? 1 : pitch, edgeStep = kRows ? pitch : 1;
    __m256i s[8];
    LoadEdge<kRows>(pix, lineStep, edgeStep, s);
    if (!FilterLanes<true, false>(s, _mm256_set1_epi16(alpha), _mm256_set1_epi16(beta), PerLineOf(bS),
                                  PerLineOf(tc0))) {
        return;
    }
    // The addresses worked out again from here rather than held (in saved
    // registers) across the filter.
    std::ptrdiff_t step = pitch;
    __asm__("" : "+r"(pix), "+r"(step));
    StoreEdge<kRows, false>(pix, kRows ? 1 : step, kRows ? step : 1, s);
}

}  // namespace

KEL_DEBLOCK_AVX2 void KelDeblockFilterLumaVerticalMbEdge_AVX2_(KelUint8 *pix, KelInt32 pitch, KelUint8 alpha,
                                                               KelUint8 beta, KelUint32 tc0, KelUint32 bS) {
    LumaMbEdge<false>(pix, pitch, alpha, beta, tc0, bS);
}

KEL_DEBLOCK_AVX2 void KelDeblockFilterLumaHorizontalMbEdge_AVX2_(KelUint8 *pix, KelInt32 pitch, KelUint8 alpha,
                                                                 KelUint8 beta, KelUint32 tc0, KelUint32 bS) {
    LumaMbEdge<true>(pix, pitch, alpha, beta, tc0, bS);
}

// Chroma edge 0 alone, vertical: ChromaPairVerticalWhole's load (columns
// -2..5 of each line) and store, positions 0..3 widened and filtered, 4..7
// written back as loaded.
KEL_DEBLOCK_AVX2 void KelDeblockFilterChromaPairVerticalMbEdge_AVX2_(KelUint8 *cb, KelUint8 *cr, KelInt32 pitch,
                                                                     KelUint8 alpha, KelUint8 beta, KelUint32 tc0,
                                                                     KelUint32 bS) {
    if (bS == 0) return;
    // Two lines at a time from column -2, the addresses stepped rather than
    // multiplied out.
    const std::ptrdiff_t step = pitch;
    __m256i g[4];
    {
        const KelUint8 *b = cb - 2, *r = cr - 2;
        for (int k = 0; k < 4; ++k, b += 2 * step, r += 2 * step) {
            g[k] = _mm256_inserti128_si256(_mm256_castsi128_si256(LoadTwoLines(b, step)), LoadTwoLines(r, step), 1);
        }
    }
    Interleave4(g, 3);
    const __m256i zero = _mm256_setzero_si256();
    __m256i s[4] = {_mm256_unpacklo_epi8(g[0], zero), _mm256_unpackhi_epi8(g[0], zero),
                    _mm256_unpacklo_epi8(g[1], zero), _mm256_unpackhi_epi8(g[1], zero)};
    if (!ChromaLanes<false>(s, _mm256_set1_epi16(alpha), _mm256_set1_epi16(beta), ChromaPerLineOf(bS),
                     ChromaPerLineOf(tc0))) {
        return;
    }
    // The addresses worked out again from here rather than held (in saved
    // registers) across the filter.
    std::ptrdiff_t storeStep = step;
    __asm__("" : "+r"(cb), "+r"(cr), "+r"(storeStep));
    g[0] = _mm256_packus_epi16(s[0], s[1]);
    g[1] = _mm256_packus_epi16(s[2], s[3]);
    Interleave4(g, 3);
    KelUint8 *b = cb - 2, *r = cr - 2;
    for (int k = 0; k < 4; ++k, b += 2 * storeStep, r += 2 * storeStep) {
        StoreTwoLines(b, storeStep, _mm256_castsi256_si128(g[k]));
        StoreTwoLines(r, storeStep, _mm256_extracti128_si256(g[k], 1));
    }
}

// Chroma edge 0 alone, horizontal: rows -2..1 of both planes.
KEL_DEBLOCK_AVX2 void KelDeblockFilterChromaPairHorizontalMbEdge_AVX2_(KelUint8 *cb, KelUint8 *cr, KelInt32 pitch,
                                                                       KelUint8 alpha, KelUint8 beta, KelUint32 tc0,
                                                                       KelUint32 bS) {
    if (bS == 0) return;
    __m256i s[4];
    for (int k = 0; k < 4; ++k) {
        const __m128i b = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(cb + (k - 2) * pitch));
        const __m128i r = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(cr + (k - 2) * pitch));
        s[k] = _mm256_cvtepu8_epi16(_mm_unpacklo_epi64(b, r));
    }
    if (!ChromaLanes<false>(s, _mm256_set1_epi16(alpha), _mm256_set1_epi16(beta), ChromaPerLineOf(bS),
                     ChromaPerLineOf(tc0))) {
        return;
    }
    const __m128i p0 = LineBytes(s[1]), q0 = LineBytes(s[2]);
    _mm_storel_epi64(reinterpret_cast<__m128i *>(cb - pitch), p0);
    _mm_storel_epi64(reinterpret_cast<__m128i *>(cr - pitch), _mm_srli_si128(p0, 8));
    _mm_storel_epi64(reinterpret_cast<__m128i *>(cb), q0);
    _mm_storel_epi64(reinterpret_cast<__m128i *>(cr), _mm_srli_si128(q0, 8));
}
