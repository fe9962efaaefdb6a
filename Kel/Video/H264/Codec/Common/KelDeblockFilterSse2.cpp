// SSE2 forms of the deblocking edge filters. All lines of one edge are
// filtered at once: the samples p3..q3 of the 16 luma lines (p1..q1 of the 8
// chroma lines) are gathered into one vector per position (for vertical edges through a
// small transpose), the decisions and filters run on 16-bit lanes with each
// line's own bS and tC0, and the results are selected per lane. Every bS
// pattern (not only those the slice passes produce) gives the portable
// variant's samples. An edge whose four strengths are 0 is skipped before
// any sample is loaded, and one where no line passes the sample decisions is
// not stored back.
#include <emmintrin.h>

#include <cstring>

#include "Kel/Video/H264/Codec/Common/KelDeblockFilter.h"
#include "Kel/Video/H264/Codec/Common/KelDeblockTranspose8x8Sse2.h"

namespace {

inline __m128i AbsDiff(__m128i a, __m128i b) { return _mm_max_epi16(_mm_sub_epi16(a, b), _mm_sub_epi16(b, a)); }
inline __m128i Clip3(__m128i lo, __m128i hi, __m128i v) { return _mm_min_epi16(_mm_max_epi16(v, lo), hi); }
inline __m128i Select(__m128i mask, __m128i a, __m128i b) {
    return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b));
}

// Eight lines of one edge in 16-bit lanes; s[0..7] are p3, p2, p1, p0, q0,
// q1, q2, q3. bS and tc0 hold each line's values. False when no line passes
// the sample decisions (s is then unchanged). kNormal / kStrong false promise
// that no lane's bS selects that filter (luma: 1..3 / 4), whose arithmetic is
// then left out: most luma edges of P pictures never reach 4, and the outer
// edges of intra macroblocks are 4 throughout.
template <bool luma, bool kNormal = true, bool kStrong = true>
[[gnu::always_inline]] inline bool FilterLanes(__m128i s[8], __m128i alpha, __m128i beta, __m128i bS, __m128i tc0) {
    const __m128i zero = _mm_setzero_si128(), one = _mm_set1_epi16(1), two = _mm_set1_epi16(2),
                  four = _mm_set1_epi16(4), max = _mm_set1_epi16(255);
    const __m128i p3 = s[0], p2 = s[1], p1 = s[2], p0 = s[3], q0 = s[4], q1 = s[5], q2 = s[6], q3 = s[7];
    const __m128i filter = _mm_and_si128(
        _mm_and_si128(_mm_cmplt_epi16(AbsDiff(p0, q0), alpha), _mm_cmplt_epi16(AbsDiff(p1, p0), beta)),
        _mm_and_si128(_mm_cmplt_epi16(AbsDiff(q1, q0), beta), _mm_cmpgt_epi16(bS, zero)));
    if (_mm_movemask_epi8(filter) == 0) return false;
    const __m128i ap = luma ? _mm_cmplt_epi16(AbsDiff(p2, p0), beta) : zero;
    const __m128i aq = luma ? _mm_cmplt_epi16(AbsDiff(q2, q0), beta) : zero;
    // Normal filter (bS 1..3; chroma also for bS 4 and above, luma never above 4).
    __m128i np1 = p1, np0 = p0, nq0 = q0, nq1 = q1;
    if constexpr (kNormal) {
        const __m128i normal = _mm_and_si128(filter, _mm_cmplt_epi16(bS, four));
        // tc = tC0 + (ap < beta) + (aq < beta) for luma, tC0 + 1 for chroma.
        const __m128i tc = luma ? _mm_sub_epi16(_mm_sub_epi16(tc0, ap), aq) : _mm_add_epi16(tc0, one);
        const __m128i raw = _mm_srai_epi16(
            _mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(_mm_sub_epi16(q0, p0), 2), _mm_sub_epi16(p1, q1)), four), 3);
        const __m128i delta = Clip3(_mm_sub_epi16(zero, tc), tc, raw);
        np0 = Select(normal, Clip3(zero, max, _mm_add_epi16(p0, delta)), p0);
        nq0 = Select(normal, Clip3(zero, max, _mm_sub_epi16(q0, delta)), q0);
        if (luma) {
            const __m128i avg = _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(p0, q0), one), 1);
            const __m128i negTc0 = _mm_sub_epi16(zero, tc0);
            const __m128i dp1 =
                Clip3(negTc0, tc0, _mm_srai_epi16(_mm_sub_epi16(_mm_add_epi16(p2, avg), _mm_slli_epi16(p1, 1)), 1));
            const __m128i dq1 =
                Clip3(negTc0, tc0, _mm_srai_epi16(_mm_sub_epi16(_mm_add_epi16(q2, avg), _mm_slli_epi16(q1, 1)), 1));
            // Only the low 8 bits are stored, as the portable variant does.
            np1 = Select(_mm_and_si128(normal, ap), _mm_and_si128(_mm_add_epi16(p1, dp1), max), p1);
            nq1 = Select(_mm_and_si128(normal, aq), _mm_and_si128(_mm_add_epi16(q1, dq1), max), q1);
        }
    }
    // Strong filter.
    __m128i sp2 = p2, sq2 = q2;
    if constexpr (kStrong) {
        const __m128i strong = luma ? _mm_and_si128(filter, _mm_cmpeq_epi16(bS, four))
                                    : _mm_andnot_si128(_mm_cmplt_epi16(bS, four), filter);
        const __m128i weakP0 =
            _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(p1, 1), p0), _mm_add_epi16(q1, two)), 2);
        const __m128i weakQ0 =
            _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(q1, 1), q0), _mm_add_epi16(p1, two)), 2);
        __m128i sp0 = weakP0, sq0 = weakQ0, sp1 = p1, sq1 = q1;
        if (luma) {
            const __m128i strongSide = _mm_cmplt_epi16(AbsDiff(p0, q0), _mm_add_epi16(_mm_srai_epi16(alpha, 2), two));
            const __m128i pStrong = _mm_and_si128(ap, strongSide), qStrong = _mm_and_si128(aq, strongSide);
            const __m128i pq0 = _mm_add_epi16(p0, q0);
            // (p2 + 2p1 + 2p0 + 2q0 + q1 + 4) >> 3, (p2 + p1 + p0 + q0 + 2) >> 2, (2p3 + 3p2 + p1 + p0 + q0 + 4) >> 3
            const __m128i fp0 = _mm_srai_epi16(
                _mm_add_epi16(_mm_add_epi16(p2, _mm_slli_epi16(_mm_add_epi16(p1, pq0), 1)), _mm_add_epi16(q1, four)), 3);
            const __m128i fp1 = _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(p2, p1), _mm_add_epi16(pq0, two)), 2);
            const __m128i fp2 = _mm_srai_epi16(
                _mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(p3, 1), _mm_add_epi16(_mm_slli_epi16(p2, 1), p2)),
                              _mm_add_epi16(_mm_add_epi16(p1, pq0), four)),
                3);
            const __m128i fq0 = _mm_srai_epi16(
                _mm_add_epi16(_mm_add_epi16(q2, _mm_slli_epi16(_mm_add_epi16(q1, pq0), 1)), _mm_add_epi16(p1, four)), 3);
            const __m128i fq1 = _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(q2, q1), _mm_add_epi16(pq0, two)), 2);
            const __m128i fq2 = _mm_srai_epi16(
                _mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(q3, 1), _mm_add_epi16(_mm_slli_epi16(q2, 1), q2)),
                              _mm_add_epi16(_mm_add_epi16(q1, pq0), four)),
                3);
            sp0 = Select(pStrong, fp0, weakP0);
            sp1 = Select(pStrong, fp1, p1);
            sp2 = Select(pStrong, fp2, p2);
            sq0 = Select(qStrong, fq0, weakQ0);
            sq1 = Select(qStrong, fq1, q1);
            sq2 = Select(qStrong, fq2, q2);
        }
        // The two filters' lanes never overlap: a strong lane takes the
        // strong samples over the (unchanged) normal ones.
        sp2 = Select(strong, sp2, p2);
        sq2 = Select(strong, sq2, q2);
        np1 = Select(strong, sp1, np1);
        np0 = Select(strong, sp0, np0);
        nq0 = Select(strong, sq0, nq0);
        nq1 = Select(strong, sq1, nq1);
    }
    s[1] = sp2;
    s[2] = np1;
    s[3] = np0;
    s[4] = nq0;
    s[5] = nq1;
    s[6] = sq2;
    return true;
}

// Each line's bS / tC0 as 16-bit lanes from an edge's four segment values:
// chroma (two lines a segment) gives one vector, luma (four lines a segment)
// gives lines 0..7 in lo and lines 8..15 in hi.
inline __m128i SegmentBytes(const KelUint8 *seg) {
    KelInt32 v;
    std::memcpy(&v, seg, 4);
    const __m128i b = _mm_cvtsi32_si128(v);
    return _mm_unpacklo_epi8(b, b);  // s0 s0 s1 s1 s2 s2 s3 s3
}
inline __m128i ChromaPerLine(const KelUint8 *seg) {
    return _mm_unpacklo_epi8(SegmentBytes(seg), _mm_setzero_si128());
}
inline void LumaPerLine(const KelUint8 *seg, __m128i *lo, __m128i *hi) {
    const __m128i b = SegmentBytes(seg);
    const __m128i four = _mm_unpacklo_epi16(b, b);  // each segment's byte four times
    *lo = _mm_unpacklo_epi8(four, _mm_setzero_si128());
    *hi = _mm_unpackhi_epi8(four, _mm_setzero_si128());
}

// p3..q3 of one edge's 16 lines as 16-bit lanes: lo[k] lines 0..7, hi[k]
// lines 8..15. Horizontal edges (lines next to each other) load whole rows;
// vertical edges load 8 bytes a line and transpose them.
inline void LoadEdge(const KelUint8 *edge, KelInt32 lineStep, KelInt32 edgeStep, __m128i lo[8], __m128i hi[8]) {
    const __m128i zero = _mm_setzero_si128();
    if (lineStep == 1) {
        for (int k = 0; k < 8; ++k) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(edge + (k - 4) * edgeStep));
            lo[k] = _mm_unpacklo_epi8(v, zero);
            hi[k] = _mm_unpackhi_epi8(v, zero);
        }
        return;
    }
    for (int half = 0; half < 2; ++half) {
        __m128i r[8], c[4];
        for (int l = 0; l < 8; ++l) {
            r[l] = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(edge - 4 + (8 * half + l) * lineStep));
        }
        KelDeblockTranspose8x8Sse2(r, c);
        __m128i *out = half ? hi : lo;
        for (int k = 0; k < 8; ++k) {
            out[k] = k % 2 ? _mm_unpackhi_epi8(c[k / 2], zero) : _mm_unpacklo_epi8(c[k / 2], zero);
        }
    }
}

// Stores p2..q2 (positions 1..6) back; p3 and q3 are left as they were
// (a vertical edge writes each line's eight samples whole, p3 and q3 with
// the values they were loaded with).
inline void StoreEdge(KelUint8 *edge, KelInt32 lineStep, KelInt32 edgeStep, const __m128i lo[8], const __m128i hi[8]) {
    if (lineStep == 1) {
        for (int k = 1; k < 7; ++k) {
            _mm_storeu_si128(reinterpret_cast<__m128i *>(edge + (k - 4) * edgeStep), _mm_packus_epi16(lo[k], hi[k]));
        }
        return;
    }
    for (int half = 0; half < 2; ++half) {
        const __m128i *in = half ? hi : lo;
        __m128i r[8], c[4];
        for (int j = 0; j < 4; ++j) {
            const __m128i pair = _mm_packus_epi16(in[2 * j], in[2 * j + 1]);
            r[2 * j] = pair;
            r[2 * j + 1] = _mm_srli_si128(pair, 8);
        }
        KelDeblockTranspose8x8Sse2(r, c);
        for (int j = 0; j < 4; ++j) {
            KelUint8 *line = edge - 4 + (8 * half + 2 * j) * lineStep;
            _mm_storel_epi64(reinterpret_cast<__m128i *>(line), c[j]);
            _mm_storel_epi64(reinterpret_cast<__m128i *>(line + lineStep), _mm_srli_si128(c[j], 8));
        }
    }
}

// Luma edges of one direction, each edge's 16 lines (lineStep apart) at once.
void LumaEdges(KelUint8 *pix, KelInt32 lineStep, KelInt32 edgeStep, const KelUint8 *alpha, const KelUint8 *beta,
               const KelUint8 *tc0, const KelUint8 *bS) {
    for (int e = 0; e < 4; ++e) {
        const KelUint8 *seg = bS + 4 * e;
        if ((seg[0] | seg[1] | seg[2] | seg[3]) == 0) continue;
        KelUint8 *edge = pix + 4 * e * edgeStep;
        const __m128i a = _mm_set1_epi16(alpha[e == 0 ? 0 : 1]), b = _mm_set1_epi16(beta[e == 0 ? 0 : 1]);
        __m128i lo[8], hi[8], bsLo, bsHi, tcLo, tcHi;
        LoadEdge(edge, lineStep, edgeStep, lo, hi);
        LumaPerLine(seg, &bsLo, &bsHi);
        LumaPerLine(tc0 + 4 * e, &tcLo, &tcHi);
        // Which filters the edge's strengths call for (bS above 4 filters nothing).
        bool normal = false, strong = false;
        for (int k = 0; k < 4; ++k) {
            normal |= seg[k] - 1u < 3u;
            strong |= seg[k] == 4;
        }
        bool low, high;
        if (!strong) {
            low = FilterLanes<true, true, false>(lo, a, b, bsLo, tcLo);
            high = FilterLanes<true, true, false>(hi, a, b, bsHi, tcHi);
        } else if (!normal) {
            low = FilterLanes<true, false, true>(lo, a, b, bsLo, tcLo);
            high = FilterLanes<true, false, true>(hi, a, b, bsHi, tcHi);
        } else {
            low = FilterLanes<true>(lo, a, b, bsLo, tcLo);
            high = FilterLanes<true>(hi, a, b, bsHi, tcHi);
        }
        if (low || high) StoreEdge(edge, lineStep, edgeStep, lo, hi);
    }
}

// p1, p0, q0, q1 of one chroma edge's 8 lines as 16-bit lanes (s[2..5]).
// Horizontal edges load the four rows; vertical edges load 4 bytes a line and
// transpose them.
inline void LoadChromaEdge(const KelUint8 *edge, KelInt32 lineStep, KelInt32 edgeStep, __m128i s[8]) {
    const __m128i zero = _mm_setzero_si128();
    if (lineStep == 1) {
        for (int k = 2; k < 6; ++k) {
            s[k] = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(edge + (k - 4) * edgeStep)),
                                     zero);
        }
        return;
    }
    __m128i r[8], c[4];
    for (int l = 0; l < 8; ++l) {
        KelInt32 v;
        std::memcpy(&v, edge - 2 + l * lineStep, 4);
        r[l] = _mm_cvtsi32_si128(v);
    }
    KelDeblockTranspose8x8Sse2(r, c);
    // Columns 0..3 (p1, p0, q0, q1) are the low and high halves of c[0], c[1].
    s[2] = _mm_unpacklo_epi8(c[0], zero);
    s[3] = _mm_unpackhi_epi8(c[0], zero);
    s[4] = _mm_unpacklo_epi8(c[1], zero);
    s[5] = _mm_unpackhi_epi8(c[1], zero);
}

// Stores p0 and q0 (s[3], s[4]), the only samples the chroma filters change.
inline void StoreChromaEdge(KelUint8 *edge, KelInt32 lineStep, KelInt32 edgeStep, const __m128i s[8]) {
    const __m128i p0q0 = _mm_packus_epi16(s[3], s[4]);  // p0 in the low half, q0 in the high half
    if (lineStep == 1) {
        _mm_storel_epi64(reinterpret_cast<__m128i *>(edge - edgeStep), p0q0);
        _mm_storel_epi64(reinterpret_cast<__m128i *>(edge), _mm_srli_si128(p0q0, 8));
        return;
    }
    // Line l's p0 and q0 side by side in 16-bit lane l.
    const __m128i pairs = _mm_unpacklo_epi8(p0q0, _mm_srli_si128(p0q0, 8));
    alignas(16) KelUint8 lines[16];
    _mm_store_si128(reinterpret_cast<__m128i *>(lines), pairs);
    for (int l = 0; l < 8; ++l) std::memcpy(edge - 1 + l * lineStep, lines + 2 * l, 2);
}

void ChromaEdges(KelUint8 *pix, KelInt32 lineStep, KelInt32 edgeStep, const KelUint8 *alpha, const KelUint8 *beta,
                 const KelUint8 *tc0, const KelUint8 *bS) {
    for (int e = 0; e < 2; ++e) {
        const KelUint8 *seg = bS + 8 * e;
        if ((seg[0] | seg[1] | seg[2] | seg[3]) == 0) continue;
        KelUint8 *edge = pix + 4 * e * edgeStep;
        // Only p1..q1 are read for chroma (positions 2..5); the others stay zero.
        __m128i s[8];
        s[0] = s[1] = s[6] = s[7] = _mm_setzero_si128();
        LoadChromaEdge(edge, lineStep, edgeStep, s);
        if (FilterLanes<false>(s, _mm_set1_epi16(alpha[e]), _mm_set1_epi16(beta[e]), ChromaPerLine(seg),
                               ChromaPerLine(tc0 + 4 * e))) {
            StoreChromaEdge(edge, lineStep, edgeStep, s);
        }
    }
}

}  // namespace

void KelDeblockFilterLumaVerticalEdge_SSE2_(KelUint8 *pix, KelInt32 pitch, const KelUint8 *alpha,
                                            const KelUint8 *beta, const KelUint8 *tc0, const KelUint8 *bS) {
    LumaEdges(pix, pitch, 1, alpha, beta, tc0, bS);
}

void KelDeblockFilterLumaHorizontalEdge_SSE2_(KelUint8 *pix, KelInt32 pitch, const KelUint8 *alpha,
                                              const KelUint8 *beta, const KelUint8 *tc0, const KelUint8 *bS) {
    LumaEdges(pix, 1, pitch, alpha, beta, tc0, bS);
}

void KelDeblockFilterChromaVerticalEdge_SSE2_(KelUint8 *pix, KelInt32 pitch, const KelUint8 *alpha,
                                              const KelUint8 *beta, const KelUint8 *tc0, const KelUint8 *bS) {
    ChromaEdges(pix, pitch, 1, alpha, beta, tc0, bS);
}

void KelDeblockFilterChromaHorizontalEdge_SSE2_(KelUint8 *pix, KelInt32 pitch, const KelUint8 *alpha,
                                                const KelUint8 *beta, const KelUint8 *tc0, const KelUint8 *bS) {
    ChromaEdges(pix, 1, pitch, alpha, beta, tc0, bS);
}

void KelDeblockFilterChromaPairVerticalEdge_SSE2_(KelUint8 *cb, KelUint8 *cr, KelInt32 pitch, const KelUint8 *alpha,
                                                  const KelUint8 *beta, const KelUint8 *tc0, const KelUint8 *bS) {
    ChromaEdges(cb, pitch, 1, alpha, beta, tc0, bS);
    ChromaEdges(cr, pitch, 1, alpha, beta, tc0, bS);
}

void KelDeblockFilterChromaPairHorizontalEdge_SSE2_(KelUint8 *cb, KelUint8 *cr, KelInt32 pitch,
                                                    const KelUint8 *alpha, const KelUint8 *beta, const KelUint8 *tc0,
                                                    const KelUint8 *bS) {
    ChromaEdges(cb, 1, pitch, alpha, beta, tc0, bS);
    ChromaEdges(cr, 1, pitch, alpha, beta, tc0, bS);
}

void KelDeblockFilterLumaVerticalMbEdge_SSE2_(KelUint8 *pix, KelInt32 pitch, KelUint8 alpha, KelUint8 beta,
                                              KelUint32 tc0, KelUint32 bS) {
    KelDeblockFilterMbEdgeVia_<KelDeblockFilterLumaVerticalEdge_SSE2_>(pix, pitch, alpha, beta, tc0, bS);
}

void KelDeblockFilterLumaHorizontalMbEdge_SSE2_(KelUint8 *pix, KelInt32 pitch, KelUint8 alpha, KelUint8 beta,
                                                KelUint32 tc0, KelUint32 bS) {
    KelDeblockFilterMbEdgeVia_<KelDeblockFilterLumaHorizontalEdge_SSE2_>(pix, pitch, alpha, beta, tc0, bS);
}

void KelDeblockFilterChromaPairVerticalMbEdge_SSE2_(KelUint8 *cb, KelUint8 *cr, KelInt32 pitch, KelUint8 alpha,
                                                    KelUint8 beta, KelUint32 tc0, KelUint32 bS) {
    KelDeblockFilterChromaPairMbEdgeVia_<KelDeblockFilterChromaPairVerticalEdge_SSE2_>(cb, cr, pitch, alpha, beta,
                                                                                       tc0, bS);
}

void KelDeblockFilterChromaPairHorizontalMbEdge_SSE2_(KelUint8 *cb, KelUint8 *cr, KelInt32 pitch, KelUint8 alpha,
                                                      KelUint8 beta, KelUint32 tc0, KelUint32 bS) {
    KelDeblockFilterChromaPairMbEdgeVia_<KelDeblockFilterChromaPairHorizontalEdge_SSE2_>(cb, cr, pitch, alpha, beta,
                                                                                         tc0, bS);
}
