// Inter-layer residual and coefficient prediction: the 2x up-sampling of a
// base macroblock quadrant's residual (encoder, and the decoder's variant
// that first reconstructs the residual from base coefficients over up to two
// reference layers), and the scaled subtraction and addition of base
// coefficients for layers of the same size.
#ifndef KEL_VIDEO_H264_CODEC_COMMON_KELINTERLAYERRESIDUAL_H
#define KEL_VIDEO_H264_CODEC_COMMON_KELINTERLAYERRESIDUAL_H

#include "Kel/Utils/KelTypes.h"
#include "Kel/Video/H264/Codec/Common/KelImage.h"
#include "Kel/Video/H264/Codec/Common/KelMb.h"
#include "Kel/Video/H264/Codec/Common/KelResidualUpsample.h"
#include "Kel/Video/H264/Codec/Common/KelSlice.h"

// One reference layer of the decoder's residual reconstruction.
struct KelRrData {
    const KelImage *coefPic;  // base coefficients at sample positions (residual picture)
    KelImage *resReconImg;    // reconstructed residual (residual picture)
    const KelMb *mbs;
    KelUint32 widthMbs;
};

// Up-samples quadrant (mbX & 1, mbY & 1) of the base macroblock under the
// slice's macroblock into upResY/U/V; false (nothing written) when the base
// macroblock is skipped or has neither coefficients nor residual prediction.
KelBool KelResampleResidues1To2_(void *info, const KelImage *resPicBl, const KelMb *blMbs, KelUint32 blWidthMbs,
                                 KelSlice *slice);
// The up-sampling itself, from the quadrant of base macroblock b.
void KelResampleResidues1To2__(const KelImage *resPicBl, KelUint32 blMbX, KelUint32 blMbY, KelUint32 quadX,
                               KelUint32 quadY, KelSlice *slice);
// Its two parts: the luma quadrant into dst (pitch 16), each 4x4 block on its
// own or, with transform8x8, the quadrant as one 8x8 block; and the chroma
// quadrants of both planes into dstCb and dstCr (pitch 8).
void KelResampleResidues1To2Luma_(const KelImage *resPicBl, KelUint32 blMbX, KelUint32 blMbY, KelUint32 quadX,
                                  KelUint32 quadY, KelBool transform8x8, KelInt16 *dst);
void KelResampleResidues1To2Chroma_(const KelImage *resPicBl, KelUint32 blMbX, KelUint32 blMbY, KelUint32 quadX,
                                    KelUint32 quadY, KelInt16 *dstCb, KelInt16 *dstCr);
// Whether a base macroblock has a residual to predict from: false when it is
// skipped or has neither coefficients nor residual prediction. In line: the
// encoder's base-mode test asks for every enhancement macroblock.
inline KelBool KelInterLayerResidualPresent_(const KelMb *blMb) {
    return !(blMb->mode == KEL_CODEC_MB_PSKIP || (blMb->cbp == 0 && !blMb->residualPredFlag));
}
// Decoder: rrDataList holds the nearest reference layer first and, when
// there is one, the layer below it; the entry after the last is null.
KelBool KelResampleResidues1To2WithIdct_(void *info, KelRrData *const *rrDataList, KelSlice *slice,
                                         KelBool refinedCoefs, KelBool useLowerLayer, KelBool lowerLayerOff);
// Same-size layers: copies the co-located base macroblock's residual (mbX,
// mbY) into upResY/U/V, after the same test as KelResampleResidues1To2_.
KelBool KelGetBlReconCoefs_(const KelImage *resPicBl, const KelMb *blMbs, KelUint32 blWidthMbs, KelSlice *slice);

// Encoder, same-size quality layer: removes the scaled base coefficients of
// the co-located macroblock from the slice's levels.
void KelSubtractScaledCoefsDqBl_(const KelImage *coefPicBl, const KelMb *mbs, KelSlice *slice);
// Decoder, same-size layers: adds the base levels (quantised with the second
// QPs) rescaled to the first QPs. QPs outside 0..51 are taken as 0 or 51.
void KelAddScaledCoefsBl_(KelInt16 *dstY, KelInt16 *dstCb, KelInt16 *dstCr, KelInt32 dstStrideY, KelInt32 dstStrideC,
                          const KelInt16 *srcY, const KelInt16 *srcCb, const KelInt16 *srcCr, KelInt32 srcStrideY,
                          KelInt32 srcStrideC, KelUint8 qpY1, KelUint8 qpC1, KelUint8 qpY2, KelUint8 qpC2);
void KelAddScaledCoefsDcBl_(KelSlice *slice, const KelInt16 *srcY, const KelInt16 *srcCb, const KelInt16 *srcCr,
                            KelInt32 srcStrideY, KelInt32 srcStrideC, KelUint8 qpY1, KelUint8 qpC1, KelUint8 qpY2,
                            KelUint8 qpC2);

// The up-sampling kernels of one transform block are in KelResidualUpsample.h.

#endif  // KEL_VIDEO_H264_CODEC_COMMON_KELINTERLAYERRESIDUAL_H
