// Intra prediction of 8-bit 4:2:0 pictures: 4x4 and 8x8 luma (nine modes),
// 16x16 luma and 8x8 chroma (four modes each).
//
// src is the block's top-left sample in the reconstructed picture; neighbours
// are read above, left and up-left of it (and up to eight samples up-right for
// 4x4 and 8x8). flags: 1 top-left, 2 top-right, 4 top, 8 left available.
// A mode that needs a neighbour whose flag is clear is refused with
// KEL_H264_STATUS_UnsupportedPredType like a mode outside the range, so no
// stream can make the prediction read outside the picture; nothing is
// written then.
#ifndef KEL_VIDEO_H264_CODEC_COMMON_KELINTRAPRED_H
#define KEL_VIDEO_H264_CODEC_COMMON_KELINTRAPRED_H

#include "Kel/Utils/KelTypes.h"
#include "Kel/Video/H264/Codec/Common/KelImage.h"
#include "Kel/Video/H264/Codec/Common/KelMb.h"
#include "Kel/Video/H264/Common/KelH264Status.h"

enum : KelUint8 {
    KEL_INTRA_AVAIL_TOP_LEFT = 1,
    KEL_INTRA_AVAIL_TOP_RIGHT = 2,
    KEL_INTRA_AVAIL_TOP = 4,
    KEL_INTRA_AVAIL_LEFT = 8,
};

KelH264Status KelIntraL4x4Compensate_(const KelUint8 *src, KelInt32 srcPitch, KelUint8 *dst, KelInt32 dstPitch,
                                      KelUint8 flags, KelUint32 mode);
KelH264Status KelIntraL8x8Compensate_(const KelUint8 *src, KelInt32 srcPitch, KelUint8 *dst, KelInt32 dstPitch,
                                      KelUint8 flags, KelUint32 mode);
KelH264Status KelIntraL16x16Compensate_(const KelUint8 *src, KelInt32 srcPitch, KelUint8 *dst, KelInt32 dstPitch,
                                        KelUint8 flags, KelUint32 mode);
KelH264Status KelIntraC8x8Compensate_(const KelUint8 *src, KelInt32 srcPitch, KelUint8 *dst, KelInt32 dstPitch,
                                      KelUint8 flags, KelUint32 mode);

// Filters the left column of an 8x8 block's reference samples (left[0..7],
// upLeft = p[-1, -1]) into out[0..7].
void KelIntra8x8FilterLeft_(const KelUint8 *left, KelUint8 upLeft, KelUint8 flags, KelUint8 *out);

// Predicted Intra4x4PredMode of block blkIdx of macroblock mb (records in
// raster order, mbWidth a row); flags are the block's neighbour flags.
KelUint8 KelIntraPredMode4x4_(const KelMb *mb, KelUint32 blkIdx, KelUint32 mbWidth, KelUint8 flags);

// Encoder rate control: whether the inter macroblock mb is taken as newly
// exposed background, from the motion vectors along its borders with the
// counted neighbours (flags: 8 left, 16 right, 4 up, 32 down; a neighbour
// counts when its flag is set and it is inter).
KelBool KelDetectNewlyExposedBackground_(const KelMb *mb, KelUint32 mbWidth, KelUint8 flags, KelUint32 thresh,
                                         KelBool gradientMode);

// The DC coefficient of each 4x4 block of an 8x8 chroma coefficient block, in
// the order (0,0), (4,0), (0,4), (4,4).
void KelGetDcCoefs2x2_(KelInt16 *dst, const KelInt16 *coefs, KelInt32 stride);

// Copies the samples (16x16 luma, both 8x8 chroma blocks) of every intra or
// I_BL record (mode 10 or less) among the n records from srcPic to dstPic.
// A record's place in the picture comes from its reconOffsetY over srcPic's
// luma pitch, and is written at the same place in dstPic with dstPic's own
// pitches. Records whose place lies outside either picture are skipped and
// reported with KEL_H264_STATUS_InvalidSize (the others are still copied).
KelH264Status KelCopyIntraMbs_(KelImage *dstPic, const KelImage *srcPic, const KelMb *mbs, KelUint32 n);

#endif  // KEL_VIDEO_H264_CODEC_COMMON_KELINTRAPRED_H
