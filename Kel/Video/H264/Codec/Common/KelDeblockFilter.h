// Sample-level kernels of the in-loop deblocking filter (8-bit samples). One
// call filters all luma edges of one direction in one macroblock (four edges
// of 16 lines) or both chroma edges of one direction in one 8x8 chroma block.
//
// pix: top-left sample of the macroblock or chroma block (the q side of edge
// 0). alpha, beta: [0] for edge 0, [1] for the internal edges. tc0: luma 16
// entries (4 x edge + segment), chroma 8 (4 x chroma edge + segment). bS: 16
// entries (4 x edge + segment); chroma reads 0..3 (edge 0) and 8..11 (edge 1).
#ifndef KEL_VIDEO_H264_CODEC_COMMON_KELDEBLOCKFILTER_H
#define KEL_VIDEO_H264_CODEC_COMMON_KELDEBLOCKFILTER_H

#include <cstring>

#include "Kel/Utils/KelTypes.h"

using KelDeblockFilterFn = void (*)(KelUint8 *pix, KelInt32 pitch, const KelUint8 *alpha, const KelUint8 *beta,
                                    const KelUint8 *tc0, const KelUint8 *bS);

void KelDeblockFilterLumaVerticalEdge_C_(KelUint8 *pix, KelInt32 pitch, const KelUint8 *alpha, const KelUint8 *beta,
                                         const KelUint8 *tc0, const KelUint8 *bS);
void KelDeblockFilterLumaHorizontalEdge_C_(KelUint8 *pix, KelInt32 pitch, const KelUint8 *alpha,
                                           const KelUint8 *beta, const KelUint8 *tc0, const KelUint8 *bS);
void KelDeblockFilterChromaVerticalEdge_C_(KelUint8 *pix, KelInt32 pitch, const KelUint8 *alpha,
                                           const KelUint8 *beta, const KelUint8 *tc0, const KelUint8 *bS);
void KelDeblockFilterChromaHorizontalEdge_C_(KelUint8 *pix, KelInt32 pitch, const KelUint8 *alpha,
                                             const KelUint8 *beta, const KelUint8 *tc0, const KelUint8 *bS);

// SSE2 variants: the portable variants' samples for every input.
void KelDeblockFilterLumaVerticalEdge_SSE2_(KelUint8 *pix, KelInt32 pitch, const KelUint8 *alpha,
                                            const KelUint8 *beta, const KelUint8 *tc0, const KelUint8 *bS);
void KelDeblockFilterLumaHorizontalEdge_SSE2_(KelUint8 *pix, KelInt32 pitch, const KelUint8 *alpha,
                                              const KelUint8 *beta, const KelUint8 *tc0, const KelUint8 *bS);
void KelDeblockFilterChromaVerticalEdge_SSE2_(KelUint8 *pix, KelInt32 pitch, const KelUint8 *alpha,
                                              const KelUint8 *beta, const KelUint8 *tc0, const KelUint8 *bS);
void KelDeblockFilterChromaHorizontalEdge_SSE2_(KelUint8 *pix, KelInt32 pitch, const KelUint8 *alpha,
                                                const KelUint8 *beta, const KelUint8 *tc0, const KelUint8 *bS);

// AVX2 variants of the luma filters (processors that report AVX2 only): the
// portable variants' samples for every input.
void KelDeblockFilterLumaVerticalEdge_AVX2_(KelUint8 *pix, KelInt32 pitch, const KelUint8 *alpha,
                                            const KelUint8 *beta, const KelUint8 *tc0, const KelUint8 *bS);
void KelDeblockFilterLumaHorizontalEdge_AVX2_(KelUint8 *pix, KelInt32 pitch, const KelUint8 *alpha,
                                              const KelUint8 *beta, const KelUint8 *tc0, const KelUint8 *bS);

// Both chroma planes of one 8x8 chroma block in one call: cb and cr are the
// block's top-left samples in each plane (the same pitch), filtered with the
// same strengths and thresholds, as the chroma variants above would filter
// each plane in turn.
using KelDeblockFilterChromaPairFn = void (*)(KelUint8 *cb, KelUint8 *cr, KelInt32 pitch, const KelUint8 *alpha,
                                              const KelUint8 *beta, const KelUint8 *tc0, const KelUint8 *bS);

void KelDeblockFilterChromaPairVerticalEdge_C_(KelUint8 *cb, KelUint8 *cr, KelInt32 pitch, const KelUint8 *alpha,
                                               const KelUint8 *beta, const KelUint8 *tc0, const KelUint8 *bS);
void KelDeblockFilterChromaPairHorizontalEdge_C_(KelUint8 *cb, KelUint8 *cr, KelInt32 pitch, const KelUint8 *alpha,
                                                 const KelUint8 *beta, const KelUint8 *tc0, const KelUint8 *bS);
// SSE2: each plane in turn through the SSE2 chroma variants.
void KelDeblockFilterChromaPairVerticalEdge_SSE2_(KelUint8 *cb, KelUint8 *cr, KelInt32 pitch, const KelUint8 *alpha,
                                                  const KelUint8 *beta, const KelUint8 *tc0, const KelUint8 *bS);
void KelDeblockFilterChromaPairHorizontalEdge_SSE2_(KelUint8 *cb, KelUint8 *cr, KelInt32 pitch,
                                                    const KelUint8 *alpha, const KelUint8 *beta, const KelUint8 *tc0,
                                                    const KelUint8 *bS);
// AVX2 (processors that report AVX2 only): the 8 lines of Cb and the 8 of Cr
// of an edge in one pass of 16 lanes; the portable variants' samples.
void KelDeblockFilterChromaPairVerticalEdge_AVX2_(KelUint8 *cb, KelUint8 *cr, KelInt32 pitch, const KelUint8 *alpha,
                                                  const KelUint8 *beta, const KelUint8 *tc0, const KelUint8 *bS);
void KelDeblockFilterChromaPairHorizontalEdge_AVX2_(KelUint8 *cb, KelUint8 *cr, KelInt32 pitch,
                                                    const KelUint8 *alpha, const KelUint8 *beta, const KelUint8 *tc0,
                                                    const KelUint8 *bS);

// The macroblock edge (edge 0) alone of one direction, for a macroblock
// whose internal edges have no strength: the four segments' strengths
// (0..3, no 4) in bytes 0..3 of bS (segment s in byte s) and their
// clipping values in bytes 0..3 of tc0, with the edge's alpha and beta.
// Each gives what the edge filters above give for strengths bS[0..3] and 0
// on edges 1..3 (and chroma edge 1). Values in registers rather than
// arrays, and no strength tests for the internal edges.
using KelDeblockFilterMbEdgeFn = void (*)(KelUint8 *pix, KelInt32 pitch, KelUint8 alpha, KelUint8 beta,
                                          KelUint32 tc0, KelUint32 bS);
using KelDeblockFilterChromaPairMbEdgeFn = void (*)(KelUint8 *cb, KelUint8 *cr, KelInt32 pitch, KelUint8 alpha,
                                                    KelUint8 beta, KelUint32 tc0, KelUint32 bS);

// Portable and SSE2 forms: the arrays put together and the edge filters
// above called.
void KelDeblockFilterLumaVerticalMbEdge_C_(KelUint8 *pix, KelInt32 pitch, KelUint8 alpha, KelUint8 beta,
                                           KelUint32 tc0, KelUint32 bS);
void KelDeblockFilterLumaHorizontalMbEdge_C_(KelUint8 *pix, KelInt32 pitch, KelUint8 alpha, KelUint8 beta,
                                             KelUint32 tc0, KelUint32 bS);
void KelDeblockFilterChromaPairVerticalMbEdge_C_(KelUint8 *cb, KelUint8 *cr, KelInt32 pitch, KelUint8 alpha,
                                                 KelUint8 beta, KelUint32 tc0, KelUint32 bS);
void KelDeblockFilterChromaPairHorizontalMbEdge_C_(KelUint8 *cb, KelUint8 *cr, KelInt32 pitch, KelUint8 alpha,
                                                   KelUint8 beta, KelUint32 tc0, KelUint32 bS);
void KelDeblockFilterLumaVerticalMbEdge_SSE2_(KelUint8 *pix, KelInt32 pitch, KelUint8 alpha, KelUint8 beta,
                                              KelUint32 tc0, KelUint32 bS);
void KelDeblockFilterLumaHorizontalMbEdge_SSE2_(KelUint8 *pix, KelInt32 pitch, KelUint8 alpha, KelUint8 beta,
                                                KelUint32 tc0, KelUint32 bS);
void KelDeblockFilterChromaPairVerticalMbEdge_SSE2_(KelUint8 *cb, KelUint8 *cr, KelInt32 pitch, KelUint8 alpha,
                                                    KelUint8 beta, KelUint32 tc0, KelUint32 bS);
void KelDeblockFilterChromaPairHorizontalMbEdge_SSE2_(KelUint8 *cb, KelUint8 *cr, KelInt32 pitch, KelUint8 alpha,
                                                      KelUint8 beta, KelUint32 tc0, KelUint32 bS);
// AVX2 (processors that report AVX2 only): the normal filter of the one
// edge straight from the values, the portable forms' samples.
void KelDeblockFilterLumaVerticalMbEdge_AVX2_(KelUint8 *pix, KelInt32 pitch, KelUint8 alpha, KelUint8 beta,
                                              KelUint32 tc0, KelUint32 bS);
void KelDeblockFilterLumaHorizontalMbEdge_AVX2_(KelUint8 *pix, KelInt32 pitch, KelUint8 alpha, KelUint8 beta,
                                                KelUint32 tc0, KelUint32 bS);
void KelDeblockFilterChromaPairVerticalMbEdge_AVX2_(KelUint8 *cb, KelUint8 *cr, KelInt32 pitch, KelUint8 alpha,
                                                    KelUint8 beta, KelUint32 tc0, KelUint32 bS);
void KelDeblockFilterChromaPairHorizontalMbEdge_AVX2_(KelUint8 *cb, KelUint8 *cr, KelInt32 pitch, KelUint8 alpha,
                                                      KelUint8 beta, KelUint32 tc0, KelUint32 bS);

// What the portable and SSE2 macroblock-edge forms share: the arrays a full
// edge filter reads, edge 0's values from the words and the other edges' 0,
// and the call of the form's own full filter with them.
struct KelDeblockMbEdgeArrays {
    KelUint8 alpha[2], beta[2], tc0[16], bS[16];
};
inline KelDeblockMbEdgeArrays KelDeblockMbEdgeArraysOf(KelUint8 alpha, KelUint8 beta, KelUint32 tc0, KelUint32 bS) {
    KelDeblockMbEdgeArrays a{{alpha, 0}, {beta, 0}, {}, {}};
    std::memcpy(a.tc0, &tc0, 4);
    std::memcpy(a.bS, &bS, 4);
    return a;
}
template <KelDeblockFilterFn kFull>
void KelDeblockFilterMbEdgeVia_(KelUint8 *pix, KelInt32 pitch, KelUint8 alpha, KelUint8 beta, KelUint32 tc0,
                                KelUint32 bS) {
    const KelDeblockMbEdgeArrays a = KelDeblockMbEdgeArraysOf(alpha, beta, tc0, bS);
    kFull(pix, pitch, a.alpha, a.beta, a.tc0, a.bS);
}
template <KelDeblockFilterChromaPairFn kFull>
void KelDeblockFilterChromaPairMbEdgeVia_(KelUint8 *cb, KelUint8 *cr, KelInt32 pitch, KelUint8 alpha, KelUint8 beta,
                                          KelUint32 tc0, KelUint32 bS) {
    const KelDeblockMbEdgeArrays a = KelDeblockMbEdgeArraysOf(alpha, beta, tc0, bS);
    kFull(cb, cr, pitch, a.alpha, a.beta, a.tc0, a.bS);
}

#endif  // KEL_VIDEO_H264_CODEC_COMMON_KELDEBLOCKFILTER_H
