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

#endif  // KEL_VIDEO_H264_CODEC_COMMON_KELMB_H
