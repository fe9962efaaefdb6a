/*
 * Maintains the macroblock records and the tables around them: motion vector arithmetic and
 * limits, sample offsets and neighbour availability. Availability starts from the picture borders
 * in KelNeighborsSet16x16Blk_ and is narrowed by KelSliceUpdateNeighborFlags at a slice start; the
 * constrained-prediction functions can narrow such flags further, and KelSetBlkNeighbors spreads
 * them to single blocks. Records sit in raster order, and the results go into the caller's arrays.
 */
#include "Kel/Video/H264/Codec/Common/KelMb.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <type_traits>

static_assert(std::is_trivially_copyable_v<KelMb>, "macroblock records are cleared and copied as bytes");

KelInt32 KelMvDiff_(KelUint32 a, KelUint32 b) {
    const KelMv va = KelMvUnpack(a), vb = KelMvUnpack(b);
    // Widening to 32 bits keeps a component difference as large as 65535 exact.
    return std::abs(static_cast<KelInt32>(va.x) - vb.x) + std::abs(static_cast<KelInt32>(va.y) - vb.y);
}

void KelMvAddDiff_(KelMv *mv, const KelMv *diff) {
    // The component wraps modulo 65536 instead of saturating: 32767 plus 1 becomes -32768.
    mv->x = static_cast<KelInt16>(static_cast<KelUint16>(mv->x) + static_cast<KelUint16>(diff->x));
    mv->y = static_cast<KelInt16>(static_cast<KelUint16>(mv->y) + static_cast<KelUint16>(diff->y));
}

namespace {

// Entry i belongs to macroblock column or row i. Both bounds shift by step because the permitted
// area is fixed while the block's start moves. limits needs room for size / 16 entries.
void SetLimits(KelUint32 size, KelInt32 minBase, KelInt32 maxBase, KelInt32 step, KelMvLimits *limits) {
    const KelUint32 n = size / 16;
    for (KelUint32 i = 0; i < n; ++i) {
        limits->min[i] = static_cast<KelInt16>(minBase - step * static_cast<KelInt32>(i));
        limits->max[i] = static_cast<KelInt16>(maxBase - step * static_cast<KelInt32>(i));
    }
}

KelUint8 Constrain(const KelMb *mb, KelUint32 a, KelUint32 b, KelUint32 c, KelUint32 d, KelUint8 flags) {
    // The flag is tested first, so a record is read only if it exists. An I_BL record, mode 10,
    // counts as unavailable here although KelCopyIntraMbs_ copies it.
    if ((flags & KEL_MB_AVAIL_LEFT) && (mb - a)->mode > 9) flags &= ~KEL_MB_AVAIL_LEFT;
    if ((flags & KEL_MB_AVAIL_TOP) && (mb - b)->mode > 9) flags &= ~KEL_MB_AVAIL_TOP;
    if ((flags & KEL_MB_AVAIL_TOP_RIGHT) && (mb - c)->mode > 9) flags &= ~KEL_MB_AVAIL_TOP_RIGHT;
    if ((flags & KEL_MB_AVAIL_TOP_LEFT) && (mb - d)->mode > 9) flags &= ~KEL_MB_AVAIL_TOP_LEFT;
    return flags;
}

void SetOffsets(KelUint32 width, KelUint32 height, KelMb *mbs, KelUint32 pitchY, KelUint32 pitchC, bool recon) {
    if (width < 16 || height < 16) return;
    const KelUint32 w = width / 16, h = height / 16;
    // For a width that is a multiple of 16 the width terms cancel: width 64 and pitchY 80 give 64
    // + 1280 - 64 = 1280, or 16 lines.
    const KelInt64 rowY = 16 * static_cast<KelInt64>(w) + 16 * static_cast<KelInt64>(pitchY) - width;
    const KelInt64 rowC = 8 * static_cast<KelInt64>(w) + 8 * static_cast<KelInt64>(pitchC) - width / 2;
    for (KelUint32 r = 0; r < h; ++r) {
        for (KelUint32 c = 0; c < w; ++c) {
            KelMb *mb = &mbs[static_cast<KelSizeT>(r) * w + c];
            const auto y = static_cast<KelInt32>(16 * static_cast<KelInt64>(c) + r * rowY);
            const auto uv = static_cast<KelInt32>(8 * static_cast<KelInt64>(c) + r * rowC);
            if (recon) {
                mb->reconOffsetY = y;
                mb->reconOffsetC = uv;
            } else {
                mb->inputOffsetY = y;
                mb->inputOffsetC = uv;
            }
        }
    }
}

}  // namespace

void KelMvInitConstraints_(KelUint32 width, KelUint32 height, KelMvLimits *xLimits, KelMvLimits *yLimits) {
    // In quarter samples, 64 to a macroblock. For width 64, column 0 gets -72 to 264 and column 3
    // gets -264 to 72, so a block may lie two samples clear of either edge.
    SetLimits(width, -72, 4 * static_cast<KelInt32>(width) + 8, 64, xLimits);
    SetLimits(height, -72, 4 * static_cast<KelInt32>(height) + 8, 64, yLimits);
}

void KelMvInitSr_(KelUint32 width, KelUint32 height, KelMvLimits *xLimits, KelMvLimits *yLimits) {
    // In whole samples, 16 to a macroblock.
    SetLimits(width, -8, static_cast<KelInt32>(width) + 8, 16, xLimits);
    SetLimits(height, -8, static_cast<KelInt32>(height) + 8, 16, yLimits);
}

KelUint8 KelConstrainedPred16x16_(const KelMb *mb, KelUint32 widthMbs, KelUint8 flags) {
    return Constrain(mb, 1, widthMbs, widthMbs - 1, widthMbs + 1, flags);
}

KelUint8 KelConstrainedPred4x4_(const KelMb *mb, KelUint32 a, KelUint32 b, KelUint32 c, KelUint32 d, KelUint8 flags) {
    return Constrain(mb, a, b, c, d, flags);
}

KelUint8 KelConstrainedPred8x8_(const KelMb *mb, KelUint32 a, KelUint32 b, KelUint32 c, KelUint32 d, KelUint8 flags) {
    return Constrain(mb, a, b, c, d, flags);
}

void KelMbListInit(KelMb *mbs, KelUint32 count) {
    for (KelUint32 i = 0; i < count; ++i) {
        KelMb *mb = &mbs[i];
        // The offsets survive the clearing, so the offset setters may run before this function.
        const KelInt32 inY = mb->inputOffsetY, inC = mb->inputOffsetC;
        const KelInt32 reY = mb->reconOffsetY, reC = mb->reconOffsetC;
        std::memset(mb, 0, sizeof *mb);
        mb->mode = KEL_CODEC_MB_INTRA16x16;
        mb->mbType = 1;
        mb->inputOffsetY = inY;
        mb->inputOffsetC = inC;
        mb->reconOffsetY = reY;
        mb->reconOffsetC = reC;
    }
}

// Unlike KelMbListInit, this leaves mode, mbType and the offsets as they are.
KelMb *KelMbReset_(KelMb *mb) {
    std::memset(mb->mv, 0, sizeof mb->mv);
    std::memset(mb->totalCoeff, 0, sizeof mb->totalCoeff);
    std::memset(mb->nonZero, 0, sizeof mb->nonZero);
    std::memset(mb->intraPredModes, 0, sizeof mb->intraPredModes);
    mb->transform8x8 = 0;
    mb->intraChromaPredMode = 0;
    std::memset(mb->subMbType, 0, sizeof mb->subMbType);
    std::memset(mb->refIdx, 0, sizeof mb->refIdx);
    std::memset(mb->mvd, 0, sizeof mb->mvd);
    mb->cbp = 0;
    std::memset(mb->cbf, 0, sizeof mb->cbf);
    std::memset(mb->cbfDc, 0, sizeof mb->cbfDc);
    mb->baseModeFlag = 0;
    mb->residualPredFlag = 0;
    return mb;
}

void KelNeighborsSet16x16Blk_(KelUint32 widthMbs, KelUint32 heightMbs, KelUint8 *flags) {
    const KelSizeT n = static_cast<KelSizeT>(widthMbs) * heightMbs;
    if (n == 0) return;
    // Bits start set and are removed by XOR, so each may be toggled only once per entry.
    std::memset(flags, 63, n);
    for (KelUint32 x = 0; x < widthMbs; ++x) {
        flags[x] ^= KEL_MB_AVAIL_TOP_LEFT | KEL_MB_AVAIL_TOP_RIGHT | KEL_MB_AVAIL_TOP;
        flags[static_cast<KelSizeT>(heightMbs - 1) * widthMbs + x] ^= KEL_MB_AVAIL_BOTTOM;
    }
    for (KelUint32 y = 0; y < heightMbs; ++y) {
        KelUint8 *row = &flags[static_cast<KelSizeT>(y) * widthMbs];
        row[0] ^= KEL_MB_AVAIL_LEFT;
        row[widthMbs - 1] ^= KEL_MB_AVAIL_RIGHT;
        // Row 0 has already lost its upper bits; toggling them again would set them.
        if (y > 0) {
            row[0] ^= KEL_MB_AVAIL_TOP_LEFT;
            row[widthMbs - 1] ^= KEL_MB_AVAIL_TOP_RIGHT;
        }
    }
}

void KelSliceUpdateNeighborFlags(KelUint8 *flags, KelUint8 *sliceStart, KelUint32 firstMb, KelUint32 widthMbs,
                                 KelUint32 numMbs) {
    const KelUint64 s = firstMb, w = widthMbs;
    if (s >= numMbs || w == 0) return;
    flags[s] &= 0xF0;
    sliceStart[s] = 1;
    KelUint64 k = 1;
    // These macroblocks keep their left neighbour but lose the upper ones, which precede the
    // slice. The walk stops where another slice starts.
    for (; k < w; ++k) {
        if (s + k >= numMbs || sliceStart[s + k] != 0) break;
        flags[s + k] &= 0xF8;
    }
    if (k == w && s + w < numMbs) {
        // The macroblock at s is up-right of s + w - 1, unless that ends a row, while s - 1 is
        // up-left of s + w. With w = 4 and s = 5, macroblock 8 regains top-right and 9 loses
        // top-left.
        if (s % w != 0) flags[s + w - 1] |= KEL_MB_AVAIL_TOP_RIGHT;
        if (sliceStart[s + w] == 0) flags[s + w] &= static_cast<KelUint8>(~KEL_MB_AVAIL_TOP_LEFT);
    }
}

void KelSetBlkNeighbors(KelUint8 *table, KelUint8 flags) {
    // Entries 0 to 15 are luma blocks and 16 to 23 the two chroma sets, with bits 1 top-left, 2
    // top-right, 4 top and 8 left. Later steps refine or overwrite earlier ones: with flags 0,
    // entry 0 goes from 7 to 1 to 0.
    std::memset(table, 15, 24);
    if (!(flags & KEL_MB_AVAIL_LEFT)) {
        for (int b : {0, 16, 20}) table[b] = 7;
        for (int b : {2, 8, 10, 18, 22}) table[b] = 6;
    }
    const bool top = flags & KEL_MB_AVAIL_TOP;
    if (!top) {
        for (int b : {0, 16, 20}) table[b] &= 9;
        table[1] = table[4] = 8;
        for (int b : {5, 17, 21}) table[b] = 10;
    }
    if (!(flags & KEL_MB_AVAIL_TOP_RIGHT))
        for (int b : {5, 17, 21}) table[b] = top ? 13 : 8;
    if (!(flags & KEL_MB_AVAIL_TOP_LEFT))
        for (int b : {0, 16, 20}) table[b] &= static_cast<KelUint8>(~1u);
    // The up-right block of these comes later in coding order, so they never have it.
    for (int b : {3, 7, 11, 13, 15, 19, 23}) table[b] = 13;
}

void KelOffsetsReconSet16x16Blk_(KelUint32 width, KelUint32 height, KelMb *mbs, KelUint32 pitchY, KelUint32 pitchC) {
    SetOffsets(width, height, mbs, pitchY, pitchC, true);
}

void KelOffsetsInputSet16x16Blk_(KelUint32 width, KelUint32 height, KelMb *mbs, KelUint32 pitchY, KelUint32 pitchC) {
    SetOffsets(width, height, mbs, pitchY, pitchC, false);
}
