// The macroblock record (one per macroblock of a layer picture, raster order),
// the motion vector and the macroblock type constants. 4x4 blocks are
// numbered in the standard's 4x4 luma block scan (block i at
// x = 4 (bit 0 + 2 bit 2), y = 4 (bit 1 + 2 bit 3)); 16..19 are Cb, 20..23 Cr.
#ifndef KEL_VIDEO_H264_CODEC_COMMON_KELMB_H
#define KEL_VIDEO_H264_CODEC_COMMON_KELMB_H

#include "Kel/Utils/KelTypes.h"

// Quarter-sample motion vector, horizontal first.
struct KelMv {
    KelInt16 x;
    KelInt16 y;
};

// Macroblock modes: up to 9 intra, 10 intra from the base layer, 100 and above inter.
enum : KelUint16 {
    KEL_CODEC_MB_INTRA4x4 = 0,
    KEL_CODEC_MB_INTRA8x8 = 1,
    KEL_CODEC_MB_INTRA16x16 = 2,
    KEL_CODEC_MB_IPCM = 3,
    KEL_CODEC_MB_INTRA_BL = 10,
    KEL_CODEC_MB_INTER = 100,
    KEL_CODEC_MB_PSKIP = 101,
    KEL_CODEC_MB_P = 102,
    KEL_CODEC_MB_P_BL = 110,
};

enum : KelUint8 { KEL_SMB_P_L0_4x4 = 3 };

struct KelMb {
    KelUint16 mode;
    KelUint8 qp;
    KelUint8 qpC;
    KelMv mv[16];
    KelUint8 totalCoeff[24];
    KelUint8 nonZero[16];     // block-scan order
    KelUint8 resNonZero[16];  // raster order
    KelUint8 intraPredModes[16];
    KelInt32 inputOffsetY;
    KelInt32 inputOffsetC;
    KelInt32 reconOffsetY;
    KelInt32 reconOffsetC;
    KelUint8 isDecoded;
    KelUint8 isDeblocked;
    KelUint8 dblkIdc;
    KelInt8 filterOffsetA;
    KelInt8 filterOffsetB;
    KelUint8 mbType;
    KelUint8 transform8x8;
    KelUint8 intraChromaPredMode;
    KelUint8 subMbType[4];
    KelInt8 refIdx[4];
    KelMv mvd[16];
    KelUint8 cbp;
    KelInt8 mbQpDelta;
    KelUint8 cbf[24];
    KelUint8 cbfDc[3];
    KelUint8 sliceIdx;
    KelUint8 baseModeFlag;
    KelUint8 residualPredFlag;
    KelUint8 motionPredFlag[4];
};

// Neighbour blocks of each block index (16 luma in block-scan order, then 4
// Cb and 4 Cr): the left (A) and upper (B) neighbour's block index, and
// whether it lies in the left / upper macroblock.
inline constexpr KelUint8 KelTblBlkAIdx[24] = {5,  0,  7,  2,  1,  4,  3,  6,  13, 8,  15, 10,
                                               9,  12, 11, 14, 17, 16, 19, 18, 21, 20, 23, 22};
inline constexpr KelUint8 KelTblBlkBIdx[24] = {10, 11, 0,  1,  14, 15, 4,  5,  2,  3,  8,  9,
                                               6,  7,  12, 13, 18, 19, 16, 17, 22, 23, 20, 21};
inline constexpr KelUint8 KelTblOffsetMbBlkLeft[24] = {1, 0, 1, 0, 0, 0, 0, 0, 1, 0, 1, 0,
                                                       0, 0, 0, 0, 1, 0, 1, 0, 1, 0, 1, 0};
inline constexpr KelUint8 KelTblOffsetMbBlkUp[24] = {1, 1, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0,
                                                     0, 0, 0, 0, 1, 1, 0, 0, 1, 1, 0, 0};

// Macroblock neighbour-availability bits (one byte per macroblock, raster
// order); the 4x4-block table uses bits 0..3 with the same meaning.
enum : KelUint8 {
    KEL_MB_AVAIL_TOP_LEFT = 1,
    KEL_MB_AVAIL_TOP_RIGHT = 2,
    KEL_MB_AVAIL_TOP = 4,
    KEL_MB_AVAIL_LEFT = 8,
    KEL_MB_AVAIL_RIGHT = 16,
    KEL_MB_AVAIL_BOTTOM = 32,
};

// ---- Motion-vector operations ----

inline KelUint32 KelMvPack(KelMv mv) {
    return static_cast<KelUint16>(mv.x) | (static_cast<KelUint32>(static_cast<KelUint16>(mv.y)) << 16);
}
inline KelMv KelMvUnpack(KelUint32 packed) {
    return {static_cast<KelInt16>(packed & 0xFFFFu), static_cast<KelInt16>(packed >> 16)};
}
// |ax - bx| + |ay - by| of two packed vectors.
KelInt32 KelMvDiff_(KelUint32 a, KelUint32 b);
inline KelBool KelMvIsEqual_(const KelMv *a, const KelMv *b) { return a->x == b->x && a->y == b->y; }
inline void KelMvCopy_(KelMv *dst, const KelMv *src) { *dst = *src; }
// Component-wise sum, wrapping at 16 bits.
void KelMvAddDiff_(KelMv *mv, const KelMv *diff);
inline KelBool KelMvZero(const KelMv *mv) { return mv->x == 0 && mv->y == 0; }
// mvs: the four 4x4 blocks of one 8x8 block in scan order.
inline void KelMvFill8x8Block_(KelMv *mvs) { mvs[1] = mvs[2] = mvs[3] = mvs[0]; }
inline void KelMvCopyAndFill8x8Block_(KelMv *mvs, const KelMv *mv) { mvs[0] = mvs[1] = mvs[2] = mvs[3] = *mv; }

// Per-column (or per-row) motion-vector limits: min[i] and max[i] of
// macroblock column (row) i.
struct KelMvLimits {
    KelInt16 *min;
    KelInt16 *max;
};
// Quarter-sample limits keeping a referenced 16x16 block within 18 samples
// outside the picture (the padded border is 32); width / 16 columns and
// height / 16 rows are written.
void KelMvInitConstraints_(KelUint32 width, KelUint32 height, KelMvLimits *xLimits, KelMvLimits *yLimits);
// Full-sample search-window limits: a block's corner stays between 8 samples
// before the picture and 8 samples past its end.
void KelMvInitSr_(KelUint32 width, KelUint32 height, KelMvLimits *xLimits, KelMvLimits *yLimits);

// ---- Constrained intra prediction ----
// Remove from the availability bits the neighbours whose mode is above 9
// (inter and intra from the base layer). mb points into the picture's records;
// only neighbours whose bit is set are read.
KelUint8 KelConstrainedPred16x16_(const KelMb *mb, KelUint32 widthMbs, KelUint8 flags);
// Distances (in records, backwards) of the left (a), top (b), top-right (c)
// and top-left (d) neighbours.
KelUint8 KelConstrainedPred4x4_(const KelMb *mb, KelUint32 a, KelUint32 b, KelUint32 c, KelUint32 d, KelUint8 flags);
KelUint8 KelConstrainedPred8x8_(const KelMb *mb, KelUint32 a, KelUint32 b, KelUint32 c, KelUint32 d, KelUint8 flags);

// ---- Macroblock lists and neighbour data ----

// Starts every record of a picture: intra 16x16, mbType 1, everything else
// cleared except the four sample offsets.
void KelMbListInit(KelMb *mbs, KelUint32 count);
// Clears what the coding of a macroblock fills; keeps mode, quantisers,
// resNonZero, offsets, deblocking fields, mbType, mbQpDelta, sliceIdx and
// motionPredFlag.
KelMb *KelMbReset_(KelMb *mb);

// Neighbour flags of a whole picture without slice boundaries.
void KelNeighborsSet16x16Blk_(KelUint32 widthMbs, KelUint32 heightMbs, KelUint8 *flags);
// Applies a slice starting at firstMb to flags set by KelNeighborsSet16x16Blk_;
// sliceStart marks (non-zero) the first macroblock of every slice so far.
void KelSliceUpdateNeighborFlags(KelUint8 *flags, KelUint8 *sliceStart, KelUint32 firstMb, KelUint32 widthMbs,
                                 KelUint32 numMbs);
// 24-byte 4x4-block neighbour table (bits 0..3) from a macroblock's flags.
void KelSetBlkNeighbors(KelUint8 *table, KelUint8 flags);

// Byte offsets of every macroblock's top-left sample (width / 16 by
// height / 16 records); nothing is written below 16 samples.
void KelOffsetsReconSet16x16Blk_(KelUint32 width, KelUint32 height, KelMb *mbs, KelUint32 pitchY, KelUint32 pitchC);
void KelOffsetsInputSet16x16Blk_(KelUint32 width, KelUint32 height, KelMb *mbs, KelUint32 pitchY, KelUint32 pitchC);

#endif  // KEL_VIDEO_H264_CODEC_COMMON_KELMB_H
