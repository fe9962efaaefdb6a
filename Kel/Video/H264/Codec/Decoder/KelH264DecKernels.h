// The decoder's pixel kernels: the temporal average of two pictures (frame
// interpolation), the clearing of one macroblock of residuals and the adding
// of a block of residuals to its prediction.
// Each has a portable and an SSE2 form giving the same result; the form a
// processor uses is a pure function of its feature word.
#ifndef KEL_VIDEO_H264_CODEC_DECODER_KELH264DECKERNELS_H
#define KEL_VIDEO_H264_CODEC_DECODER_KELH264DECKERNELS_H

#include "Kel/Utils/KelTypes.h"
#include "Kel/Video/Common/KelYuv420.h"

// Every output sample of the three planes is (first + second + 1) >> 1, over
// the output's width x height for luma and (width + 1) / 2 x (height + 1) / 2
// for chroma (an odd last column and row are averaged too), each picture
// read with its own pitches.
using KelTemporalAverageFn = void (*)(const KelYuv420Image *first, const KelYuv420Image *second,
                                      KelYuv420Image *output);
void KelYuv420ImageTemporalAverageTwoImages_C_(const KelYuv420Image *first, const KelYuv420Image *second,
                                               KelYuv420Image *output);
void KelYuv420ImageTemporalAverageTwoImages_SSE2_(const KelYuv420Image *first, const KelYuv420Image *second,
                                                  KelYuv420Image *output);
// The form for this processor.
void KelYuv420ImageTemporalAverageTwoImages_AUTO_(const KelYuv420Image *first, const KelYuv420Image *second,
                                                  KelYuv420Image *output);

// Sets 16 rows of 16 luma and 8 rows of 8 samples of each chroma residual
// plane to 0; strides in samples.
using KelMemSetResFn = void (*)(KelInt16 *y, KelInt16 *cb, KelInt16 *cr, KelInt32 strideY, KelInt32 strideC);
void KelMemSetResYCbCr_C_(KelInt16 *y, KelInt16 *cb, KelInt16 *cr, KelInt32 strideY, KelInt32 strideC);
void KelMemSetResYCbCr_SSE2_(KelInt16 *y, KelInt16 *cb, KelInt16 *cr, KelInt32 strideY, KelInt32 strideC);
void KelMemSetResYCbCr_AUTO_(KelInt16 *y, KelInt16 *cb, KelInt16 *cr, KelInt32 strideY, KelInt32 strideC);

// Adds an n x n block of residuals (n = 4, 8 or 16; n a row) to the samples
// at dst, each sum clipped to 0..255.
using KelAddResidualFn = void (*)(KelUint8 *dst, KelInt32 pitch, const KelInt16 *res, KelInt32 n);
void KelAddResidual_C_(KelUint8 *dst, KelInt32 pitch, const KelInt16 *res, KelInt32 n);
void KelAddResidual_SSE2_(KelUint8 *dst, KelInt32 pitch, const KelInt16 *res, KelInt32 n);

struct KelH264DecKernels {
    KelTemporalAverageFn temporalAverage;
    KelMemSetResFn memSetRes;
    KelAddResidualFn addResidual;
};
// The kernels a processor with these KEL_CPU_FEATURE_* bits uses.
KelH264DecKernels KelH264DecKernelsFromFeatures(KelUint32 cpuFeatures);

#endif  // KEL_VIDEO_H264_CODEC_DECODER_KELH264DECKERNELS_H
