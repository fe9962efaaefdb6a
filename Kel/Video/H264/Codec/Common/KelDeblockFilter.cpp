/*
 * Smooths block edges in a reconstructed macroblock with the H.264 deblocking filter, in plain
 * scalar code. The exported functions only choose a direction by ordering two strides. FilterLuma
 * and FilterChroma then walk the edges and segments, skip strength 0, and pass every other line to
 * FilterLine, which decides from the samples whether and how far to change them. Samples are
 * modified in place, so a later edge sees the results of an earlier one. Thresholds, clipping
 * values and strengths come from the caller.
 */
#include "Kel/Video/H264/Codec/Common/KelDeblockFilter.h"

#include <cstring>

#include "Kel/Video/Common/KelVideoTables.h"

namespace {

// The bias of 256 turns a signed difference of two 8-bit samples (-255..255) into a valid table
// index, 1..511.
inline KelInt32 Abs(KelInt32 d) { return KelTblAbsUI8[static_cast<size_t>(d + 256)]; }
// Takes sums that leave 0..255 by a small correction; -3 reads entry 253. The clipping by tc in
// FilterLine keeps the index within reach.
inline KelUint8 Clip1(KelInt32 v) { return KelTblClipUI8[static_cast<size_t>(v + 256)]; }
inline KelInt32 Clip3(KelInt32 lo, KelInt32 hi, KelInt32 v) { return v < lo ? lo : v > hi ? hi : v; }

// Filters one line across an edge. s points at q0; step is the distance
// between p0 and q0 (1 for vertical edges, the pitch for horizontal ones).
void FilterLine(KelUint8 *s, KelInt32 step, KelInt32 alpha, KelInt32 beta, KelInt32 tc0, KelInt32 bS, bool luma) {
    // The samples are copied before any write, because each output below is computed from the
    // unfiltered neighbours.
    const KelInt32 p0 = s[-step], p1 = s[-2 * step], q0 = s[0], q1 = s[step];
    // A large step is taken for real picture content and left alone. The comparisons are strict,
    // so an alpha or beta of 0 switches the line off.
    if (!(Abs(p0 - q0) < alpha && Abs(p1 - p0) < beta && Abs(q1 - q0) < beta)) return;
    if (!luma) {
        // Chroma changes only p0 and q0 and never reads beyond p1 and q1, even at full strength.
        if (bS >= 4) {
            s[-step] = static_cast<KelUint8>((2 * p1 + p0 + q1 + 2) >> 2);
            s[0] = static_cast<KelUint8>((2 * q1 + q0 + p1 + 2) >> 2);
        } else {
            // Chroma has no flatness test on p2 and q2, so the limit is always tc0 + 1 and a tc0
            // of 0 still allows a change of 1.
            const KelInt32 tc = tc0 + 1;
            const KelInt32 delta = Clip3(-tc, tc, ((q0 - p0) * 4 + (p1 - q1) + 4) >> 3);
            s[-step] = Clip1(p0 + delta);
            s[0] = Clip1(q0 - delta);
        }
        return;
    }
    const KelInt32 p2 = s[-3 * step], q2 = s[2 * step];
    const KelInt32 ap = Abs(p2 - p0), aq = Abs(q2 - q0);
    if (bS == 4) {
        // The long filter also needs a small step: with alpha 40 the limit is 12, so a gap of 11
        // qualifies and 12 does not. Each side then adds its own flatness test, so one side can
        // get the long filter and the other the short one.
        const bool strongSide = Abs(p0 - q0) < ((alpha >> 2) + 2);
        if (ap < beta && strongSide) {
            const KelInt32 p3 = s[-4 * step];
            s[-step] = static_cast<KelUint8>((p2 + 2 * p1 + 2 * p0 + 2 * q0 + q1 + 4) >> 3);
            s[-2 * step] = static_cast<KelUint8>((p2 + p1 + p0 + q0 + 2) >> 2);
            s[-3 * step] = static_cast<KelUint8>((2 * p3 + 3 * p2 + p1 + p0 + q0 + 4) >> 3);
        } else {
            s[-step] = static_cast<KelUint8>((2 * p1 + p0 + q1 + 2) >> 2);
        }
        if (aq < beta && strongSide) {
            const KelInt32 q3 = s[3 * step];
            s[0] = static_cast<KelUint8>((p1 + 2 * p0 + 2 * q0 + 2 * q1 + q2 + 4) >> 3);
            s[step] = static_cast<KelUint8>((p0 + q0 + q1 + q2 + 2) >> 2);
            s[2 * step] = static_cast<KelUint8>((2 * q3 + 3 * q2 + q1 + q0 + p0 + 4) >> 3);
        } else {
            s[0] = static_cast<KelUint8>((2 * q1 + q0 + p1 + 2) >> 2);
        }
        return;
    }
    // Only strengths 1..3 go on to the clipped filter, the one luma path that uses tc0.
    if (bS > 4) return;
    // Each flat side widens the limit by 1. For p 60 60 60 and q 68 68 68 with tc0 1 and beta
    // above 0, tc is 3 and delta is 28 >> 3 = 3, giving p0 63 and q0 65; p1 and q1 then move by
    // tc0 at most, to 61 and 67.
    const KelInt32 tc = tc0 + (ap < beta) + (aq < beta);
    const KelInt32 delta = Clip3(-tc, tc, ((q0 - p0) * 4 + (p1 - q1) + 4) >> 3);
    const KelInt32 avg = (p0 + q0 + 1) >> 1;
    s[-step] = Clip1(p0 + delta);
    s[0] = Clip1(q0 - delta);
    // No Clip1 is needed: p1 only moves towards the mean of p2 and avg, which is itself in 0..255.
    if (ap < beta) s[-2 * step] = static_cast<KelUint8>(p1 + Clip3(-tc0, tc0, (p2 + avg - 2 * p1) >> 1));
    if (aq < beta) s[step] = static_cast<KelUint8>(q1 + Clip3(-tc0, tc0, (q2 + avg - 2 * q1) >> 1));
}

// lineStep: distance between lines; edgeStep: distance between p0 and q0.
void FilterLuma(KelUint8 *pix, KelInt32 lineStep, KelInt32 edgeStep, const KelUint8 *alpha, const KelUint8 *beta,
                const KelUint8 *tc0, const KelUint8 *bS) {
    // Edges go in ascending order because their samples overlap: edge 0 can rewrite samples 0..2,
    // which edge 1 reads as its p side. Edge 0 also reads up to four samples before pix, so its
    // strengths must be 0 where no neighbour exists.
    for (int e = 0; e < 4; ++e) {
        KelUint8 *edge = pix + 4 * e * edgeStep;
        // Entry 0 holds the macroblock edge's threshold, entry 1 the one shared by the three
        // internal edges.
        const KelInt32 a = alpha[e == 0 ? 0 : 1], b = beta[e == 0 ? 0 : 1];
        for (int l = 0; l < 16; ++l) {
            const KelInt32 strength = bS[4 * e + l / 4];
            if (strength == 0) continue;
            FilterLine(edge + l * lineStep, edgeStep, a, b, tc0[4 * e + l / 4], strength, true);
        }
    }
}

void FilterChroma(KelUint8 *pix, KelInt32 lineStep, KelInt32 edgeStep, const KelUint8 *alpha, const KelUint8 *beta,
                  const KelUint8 *tc0, const KelUint8 *bS) {
    for (int e = 0; e < 2; ++e) {
        KelUint8 *edge = pix + 4 * e * edgeStep;
        const KelInt32 a = alpha[e], b = beta[e];
        for (int l = 0; l < 8; ++l) {
            const KelInt32 strength = bS[8 * e + l / 2];
            if (strength == 0) continue;
            FilterLine(edge + l * lineStep, edgeStep, a, b, tc0[4 * e + l / 2], strength, false);
        }
    }
}

}  // namespace

void KelDeblockFilterLumaVerticalEdge_C_(KelUint8 *pix, KelInt32 pitch, const KelUint8 *alpha, const KelUint8 *beta,
                                         const KelUint8 *tc0, const KelUint8 *bS) {
    FilterLuma(pix, pitch, 1, alpha, beta, tc0, bS);
}

// Swapping the strides turns the filter: lines are now neighbouring columns, and p0 lies one pitch
// above q0.
void KelDeblockFilterLumaHorizontalEdge_C_(KelUint8 *pix, KelInt32 pitch, const KelUint8 *alpha,
                                           const KelUint8 *beta, const KelUint8 *tc0, const KelUint8 *bS) {
    FilterLuma(pix, 1, pitch, alpha, beta, tc0, bS);
}

void KelDeblockFilterChromaVerticalEdge_C_(KelUint8 *pix, KelInt32 pitch, const KelUint8 *alpha,
                                           const KelUint8 *beta, const KelUint8 *tc0, const KelUint8 *bS) {
    FilterChroma(pix, pitch, 1, alpha, beta, tc0, bS);
}

void KelDeblockFilterChromaHorizontalEdge_C_(KelUint8 *pix, KelInt32 pitch, const KelUint8 *alpha,
                                             const KelUint8 *beta, const KelUint8 *tc0, const KelUint8 *bS) {
    FilterChroma(pix, 1, pitch, alpha, beta, tc0, bS);
}

// Both planes use the same thresholds, clipping values and strengths.
void KelDeblockFilterChromaPairVerticalEdge_C_(KelUint8 *cb, KelUint8 *cr, KelInt32 pitch, const KelUint8 *alpha,
                                               const KelUint8 *beta, const KelUint8 *tc0, const KelUint8 *bS) {
    FilterChroma(cb, pitch, 1, alpha, beta, tc0, bS);
    FilterChroma(cr, pitch, 1, alpha, beta, tc0, bS);
}

void KelDeblockFilterChromaPairHorizontalEdge_C_(KelUint8 *cb, KelUint8 *cr, KelInt32 pitch, const KelUint8 *alpha,
                                                 const KelUint8 *beta, const KelUint8 *tc0, const KelUint8 *bS) {
    FilterChroma(cb, 1, pitch, alpha, beta, tc0, bS);
    FilterChroma(cr, 1, pitch, alpha, beta, tc0, bS);
}

// Handles the macroblock edge alone, with tc0 and bS each packed in one 32-bit word, and reuses
// the full edge filter as a template argument so both give the same arithmetic.
void KelDeblockFilterLumaVerticalMbEdge_C_(KelUint8 *pix, KelInt32 pitch, KelUint8 alpha, KelUint8 beta,
                                           KelUint32 tc0, KelUint32 bS) {
    KelDeblockFilterMbEdgeVia_<KelDeblockFilterLumaVerticalEdge_C_>(pix, pitch, alpha, beta, tc0, bS);
}

void KelDeblockFilterLumaHorizontalMbEdge_C_(KelUint8 *pix, KelInt32 pitch, KelUint8 alpha, KelUint8 beta,
                                             KelUint32 tc0, KelUint32 bS) {
    KelDeblockFilterMbEdgeVia_<KelDeblockFilterLumaHorizontalEdge_C_>(pix, pitch, alpha, beta, tc0, bS);
}

void KelDeblockFilterChromaPairVerticalMbEdge_C_(KelUint8 *cb, KelUint8 *cr, KelInt32 pitch, KelUint8 alpha,
                                                 KelUint8 beta, KelUint32 tc0, KelUint32 bS) {
    KelDeblockFilterChromaPairMbEdgeVia_<KelDeblockFilterChromaPairVerticalEdge_C_>(cb, cr, pitch, alpha, beta,
                                                                                    tc0, bS);
}

void KelDeblockFilterChromaPairHorizontalMbEdge_C_(KelUint8 *cb, KelUint8 *cr, KelInt32 pitch, KelUint8 alpha,
                                                   KelUint8 beta, KelUint32 tc0, KelUint32 bS) {
    KelDeblockFilterChromaPairMbEdgeVia_<KelDeblockFilterChromaPairHorizontalEdge_C_>(cb, cr, pitch, alpha, beta,
                                                                                      tc0, bS);
}
