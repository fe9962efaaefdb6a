// Macroblock-level half of the in-loop deblocking filter: which edges of a
// macroblock are filtered, the boundary strength (bS) of each 4-sample
// segment, the thresholds alpha / beta and the clipping values tC0, and the
// three passes over a picture's macroblock records that apply the edge
// filters of KelDeblockFilter.h.
//
// A macroblock is intra when its mode is below 10, I_BL (intra from the
// reference layer) when it is 10 and inter when it is above 10. Strength
// arrays have 16 entries, 4 x edge + segment, edge 0 being the macroblock
// edge.
#ifndef KEL_VIDEO_H264_CODEC_COMMON_KELDEBLOCK_H
#define KEL_VIDEO_H264_CODEC_COMMON_KELDEBLOCK_H

#include <cstring>

#include "Kel/Utils/KelTypes.h"
#include "Kel/Video/H264/Codec/Common/KelImage.h"
#include "Kel/Video/H264/Codec/Common/KelMb.h"

// Edge-to-block tables, indexed 4 x edge + segment: the 4x4 block on the q
// side of the edge (its block index, its 8x8 index, its index inside the
// 8x8). The p block of internal edge e is entry 4 (e - 1) + s; the p block of
// the macroblock edge is entry 12 + s in the neighbouring macroblock.
inline constexpr KelUint8 tblVEdgeToBlkIdx[16] = {0, 2, 8, 10, 1, 3, 9, 11, 4, 6, 12, 14, 5, 7, 13, 15};
inline constexpr KelUint8 tblVEdgeToBlk8x8Idx[16] = {0, 0, 2, 2, 0, 0, 2, 2, 1, 1, 3, 3, 1, 1, 3, 3};
inline constexpr KelUint8 tblVEdgeToBlk4x4Idx[16] = {0, 2, 0, 2, 1, 3, 1, 3, 0, 2, 0, 2, 1, 3, 1, 3};
inline constexpr KelUint8 tblHEdgeToBlkIdx[16] = {0, 1, 4, 5, 2, 3, 6, 7, 8, 9, 12, 13, 10, 11, 14, 15};
inline constexpr KelUint8 tblHEdgeToBlk8x8Idx[16] = {0, 0, 1, 1, 0, 0, 1, 1, 2, 2, 3, 3, 2, 2, 3, 3};
inline constexpr KelUint8 tblHEdgeToBlk4x4Idx[16] = {0, 1, 0, 1, 2, 3, 2, 3, 0, 1, 0, 1, 2, 3, 2, 3};

using KelGetInternalEdgeBsFn = void (*)(const KelMb *mb, const KelUint8 *blkIdxTable, const KelUint8 *blk8x8Table,
                                        const KelUint8 *blk4x4Table, KelUint8 vertical, KelUint8 sMode,
                                        KelUint8 *bS);

// Strengths of internal edges 1..3 (bS[4..15]) of one direction; vertical is
// 1 with the vertical tables, 0 with the horizontal ones. The SSE2 variant
// gives the same strengths.
void KelGetInternalEdgeBs_C_(const KelMb *mb, const KelUint8 *blkIdxTable, const KelUint8 *blk8x8Table,
                             const KelUint8 *blk4x4Table, KelUint8 vertical, KelUint8 sMode, KelUint8 *bS);
void KelGetInternalEdgeBs_SSE2_(const KelMb *mb, const KelUint8 *blkIdxTable, const KelUint8 *blk8x8Table,
                                const KelUint8 *blk4x4Table, KelUint8 vertical, KelUint8 sMode, KelUint8 *bS);

// Whether a macroblock has one motion for all its blocks (16x16 or P_Skip).
inline bool KelDeblockMbHasOneMotion(const KelMb &mb) { return mb.mbType == 0 || mb.mbType == 9; }
// |d| >= 4 in either component, as d + 3 outside 0..6, without branches.
inline bool KelDeblockMvDiffer(const KelMv &a, const KelMv &b) {
    return (static_cast<KelUint32>(a.x - b.x + 3) > 6u) | (static_cast<KelUint32>(a.y - b.y + 3) > 6u);
}

// A direction's 16 strengths read in the pieces the per-direction strength
// functions write them (the macroblock edge's 4 bytes, then 8 and 4 of the
// internal edges), so that each load is served from one store still in
// flight rather than waiting for several (KelDeblockMbBs stores each
// direction whole, which serves them too).
struct KelDeblockBsPieces {
    KelUint32 edge;
    KelUint64 middle;
    KelUint32 last;
};
inline KelDeblockBsPieces KelDeblockReadBs(const KelUint8 *bS) {
    KelDeblockBsPieces p;
    std::memcpy(&p.edge, bS, 4);
    std::memcpy(&p.middle, bS + 4, 8);
    std::memcpy(&p.last, bS + 12, 4);
    return p;
}

using KelDeblockTc0Fn = void (*)(const KelUint8 *bS, const KelUint8 *indexA, KelUint8 *tc0Luma, KelUint8 *tc0Chroma);

// Clipping values tC0 of one direction of a macroblock from its 16
// strengths (0..4, as the passes give them; 0 and 4 take tC0 0): tc0Luma[i]
// for bS[i], from indexA[0] on the macroblock edge (i < 4) and indexA[1] on
// the internal ones; tc0Chroma[0..3] for bS[0..3] with indexA[2] and
// tc0Chroma[4..7] for bS[8..11] (chroma edge 1) with indexA[3]. The SSE2
// variant (which reads bS in one load, as KelDeblockMbBs stores it) gives
// the same values.
void KelDeblockTc0_C_(const KelUint8 *bS, const KelUint8 *indexA, KelUint8 *tc0Luma, KelUint8 *tc0Chroma);
void KelDeblockTc0_SSE2_(const KelUint8 *bS, const KelUint8 *indexA, KelUint8 *tc0Luma, KelUint8 *tc0Chroma);

// The same for both directions of a macroblock at once, whose internal edges
// share their thresholds: bS[0..15] vertical, bS[16..31] horizontal (as
// KelDeblockMbBs stores them); indexA: luma edge vertical, luma edge
// horizontal, luma internal, chroma edge vertical, chroma edge horizontal,
// chroma internal. tc0Luma[16 * d + i] and tc0Chroma[8 * d + i] hold what
// KelDeblockTc0 gives direction d (0 vertical) in tc0Luma[i] and
// tc0Chroma[i].
using KelDeblockTc0PairFn = void (*)(const KelUint8 *bS, const KelUint8 *indexA, KelUint8 *tc0Luma,
                                     KelUint8 *tc0Chroma);
void KelDeblockTc0Pair_C_(const KelUint8 *bS, const KelUint8 *indexA, KelUint8 *tc0Luma, KelUint8 *tc0Chroma);
void KelDeblockTc0Pair_SSE2_(const KelUint8 *bS, const KelUint8 *indexA, KelUint8 *tc0Luma, KelUint8 *tc0Chroma);
// SSSE3 (processors that report SSSE3 only): the same values, each strength
// looked up by a byte shuffle.
void KelDeblockTc0Pair_SSSE3_(const KelUint8 *bS, const KelUint8 *indexA, KelUint8 *tc0Luma, KelUint8 *tc0Chroma);

// Strengths of the macroblock edge (bS[0..3]) between cur (q side) and its
// left (vertical) or upper (horizontal) neighbour nb (p side).
void KelGetSliceBoundaryBs_(const KelMb *cur, const KelMb *nb, const KelUint8 *blkIdxTable,
                            const KelUint8 *blk8x8Table, const KelUint8 *blk4x4Table, KelUint8 vertical,
                            KelUint8 sMode, KelUint8 *bS);

using KelDeblockMbBsFn = void (*)(const KelMb *mb, const KelMb *left, const KelMb *top, KelUint8 sMode,
                                  KelUint8 *bS);

// All strengths of one macroblock: bS[0..15] its vertical edges, bS[16..31]
// its horizontal ones (4 x edge + segment each, as the two functions above
// give them), the macroblock edges shared with left and top (null: that
// edge is not filtered, its strengths 0); with the 8x8 transform, internal
// edges 1 and 3 get 0. The SSE2 variant gives the same strengths, working
// out a macroblock whose edges are all between inter macroblocks in a few
// vector steps.
void KelDeblockMbBs_C_(const KelMb *mb, const KelMb *left, const KelMb *top, KelUint8 sMode, KelUint8 *bS);
void KelDeblockMbBs_SSE2_(const KelMb *mb, const KelMb *left, const KelMb *top, KelUint8 sMode, KelUint8 *bS);

// Filters macroblocks firstMb..lastMb (raster indices, inclusive) of a layer
// picture widthMbs macroblocks wide: their left and upper macroblock edges
// (inside the slice, or across slices where the record's dblkIdc allows it)
// and all internal edges. A record whose isDecoded is set is filtered at most
// once (isDeblocked); records with isDecoded clear are filtered by every run.
void KelDeblockFilterSlice(KelImage *pic, KelMb *mbs, const KelUint8 *mbNeighborFlags, KelUint32 widthMbs,
                           KelUint32 firstMb, KelUint32 lastMb, KelUint8 sMode);
// The same results as KelDeblockFilterSlice; a macroblock with nothing to
// filter (inter, one motion, no coded blocks, and each edge it filters shared
// with such a macroblock of the same reference and close motion) is passed
// over before any strength is worked out, and one that is still beside inter
// macroblocks has only its macroblock edges' strengths worked out and only
// those edges filtered.
void KelDeblockFilterSliceEarlyExit(KelImage *pic, KelMb *mbs, const KelUint8 *mbNeighborFlags, KelUint32 widthMbs,
                                    KelUint32 firstMb, KelUint32 lastMb, KelUint8 sMode);
// Second stage of dblkIdc 3 and 6: the macroblock edges on slice boundaries
// (neighbour flag clear) of the whole picture of numMbs macroblocks.
void KelDeblockFilterSliceBoundaries(KelImage *pic, const KelMb *mbs, const KelUint8 *mbNeighborFlags,
                                     KelUint32 widthMbs, KelUint32 numMbs, KelUint8 sMode);
// Filters only the intra and I_BL macroblocks firstMb..lastMb of a copy
// picture for inter-layer intra prediction, with the given idc and signed
// filter offsets (twice the _div2 values) in place of the records' own.
void KelDeblockFilterSliceIMbs(KelImage *pic, const KelMb *mbs, KelUint32 widthMbs, const KelUint8 *mbNeighborFlags,
                               KelUint32 firstMb, KelUint32 lastMb, KelUint8 idc, KelInt8 filterOffsetA,
                               KelInt8 filterOffsetB, KelUint8 sMode);

#endif  // KEL_VIDEO_H264_CODEC_COMMON_KELDEBLOCK_H
