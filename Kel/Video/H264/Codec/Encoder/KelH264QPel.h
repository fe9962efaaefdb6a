// The quarter-sample averaging kernel of motion estimation: a quarter-sample
// prediction is the rounded average of two full- or half-sample values, so
// dst = (a + b + 1) >> 1 sample by sample over width x height. a and b share
// srcPitch.
#ifndef KEL_VIDEO_H264_CODEC_ENCODER_KELH264QPEL_H
#define KEL_VIDEO_H264_CODEC_ENCODER_KELH264QPEL_H

#include <cstdint>

#include "Kel/Utils/KelTypes.h"

typedef void (*KelGetQPelFn)(const KelUint8 *a, const KelUint8 *b, KelInt32 srcPitch, KelUint8 *dst,
                             KelInt32 dstPitch, KelUint32 width, KelUint32 height);

void KelGetQPel_C_(const KelUint8 *a, const KelUint8 *b, KelInt32 srcPitch, KelUint8 *dst, KelInt32 dstPitch,
                   KelUint32 width, KelUint32 height);
// Whole rows for widths 16, 8 and 4; the per-sample loop for other widths.
void KelGetQPel_SSE2_(const KelUint8 *a, const KelUint8 *b, KelInt32 srcPitch, KelUint8 *dst, KelInt32 dstPitch,
                      KelUint32 width, KelUint32 height);
// The motion search's block sizes (16x16 .. 4x4) unrolled with VEX forms;
// others by the SSE2 form. Only for processors with AVX2.
void KelGetQPel_AVX2_(const KelUint8 *a, const KelUint8 *b, KelInt32 srcPitch, KelUint8 *dst, KelInt32 dstPitch,
                      KelUint32 width, KelUint32 height);
// The variant a processor with these KEL_CPU_FEATURE_* bits runs.
KelGetQPelFn KelGetQPelFromFeatures(uint32_t features);
// Installs a choice for KelGetQPel_AUTO_ (module start-up, before any slice
// is coded); without one, its first call installs the choice for this
// processor.
void KelGetQPelInstall(KelGetQPelFn fn);
void KelGetQPel_AUTO_(const KelUint8 *a, const KelUint8 *b, KelInt32 srcPitch, KelUint8 *dst, KelInt32 dstPitch,
                      KelUint32 width, KelUint32 height);

// The SADs of the source block org against four quarter-sample predictions
// that share one of their two blocks: sad[k] is the SAD against the rounded
// average of c and n[k] (all at refPitch), the same sum as averaging with
// KelGetQPel first. The four points of a quarter-sample cross around a full-
// or half-sample centre each average the centre's block with a neighbour's,
// so the kernels read c once for the four.
#define KEL_DECLARE_SAD_AVG_X4(Name)                                                                 \
    void Name(const KelUint8 *org, KelInt32 orgPitch, const KelUint8 *c, const KelUint8 *const n[4], \
              KelInt32 refPitch, KelUint sad[4])
KEL_DECLARE_SAD_AVG_X4(KelSADAvg16x16x4Blk_C_);
KEL_DECLARE_SAD_AVG_X4(KelSADAvg16x16x4Blk_SSE2_);
// Two rows per 256-bit register. Only for processors with AVX2.
KEL_DECLARE_SAD_AVG_X4(KelSADAvg16x16x4Blk_AVX2_);
KEL_DECLARE_SAD_AVG_X4(KelSADAvg16x8x4Blk_C_);
KEL_DECLARE_SAD_AVG_X4(KelSADAvg16x8x4Blk_SSE2_);
// Two rows per 256-bit register. Only for processors with AVX2.
KEL_DECLARE_SAD_AVG_X4(KelSADAvg16x8x4Blk_AVX2_);
KEL_DECLARE_SAD_AVG_X4(KelSADAvg8x16x4Blk_C_);
KEL_DECLARE_SAD_AVG_X4(KelSADAvg8x16x4Blk_SSE2_);
KEL_DECLARE_SAD_AVG_X4(KelSADAvg8x8x4Blk_C_);
KEL_DECLARE_SAD_AVG_X4(KelSADAvg8x8x4Blk_SSE2_);
KEL_DECLARE_SAD_AVG_X4(KelSADAvg4x4x4Blk_C_);
KEL_DECLARE_SAD_AVG_X4(KelSADAvg4x4x4Blk_SSE2_);

// The SAD of the source block org against one quarter-sample prediction,
// the rounded average of a and b (at refPitch): the same sum as averaging
// with KelGetQPel first and taking the SAD, without the block in between.
// One per block type of the search (16x16, 16x8, 8x16, 8x8, 8x4, 4x8, 4x4).
typedef KelUint (*KelSADAvgFn)(const KelUint8 *org, KelInt32 orgPitch, const KelUint8 *a, const KelUint8 *b,
                               KelInt32 refPitch);
extern const KelSADAvgFn kelSADAvgBlk_C_[7];
extern const KelSADAvgFn kelSADAvgBlk_SSE2_[7];
// The 16-wide types two rows per 256-bit register; null for the others
// (their SSE2 forms serve). Only for processors with AVX2.
extern const KelSADAvgFn kelSADAvgBlk_AVX2_[7];

#endif  // KEL_VIDEO_H264_CODEC_ENCODER_KELH264QPEL_H
