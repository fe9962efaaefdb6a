// The chroma prediction of a whole macroblock (8x8 samples of each plane)
// at a fractional position, both planes in one call: the motion
// compensation's most common chroma block. Each sample is
// (a A + b B + c C + d D + 32) >> 6 with the bilinear weights of the
// eighth-sample fraction (xFrac, yFrac), the samples KelInterpolateChroma
// makes; a zero fraction reads no neighbour in its direction.
#ifndef KEL_VIDEO_H264_CODEC_ENCODER_KELH264MECHROMA_H
#define KEL_VIDEO_H264_CODEC_ENCODER_KELH264MECHROMA_H

#include <cstdint>

#include "Kel/Utils/KelTypes.h"

// cb and cr: the block's whole-sample position in each plane (the two
// planes share pitch); dstCb and dstCr share dstPitch. xFrac, yFrac in
// 0..7.
typedef void (*KelMEChromaPairFn)(const KelUint8 *cb, const KelUint8 *cr, KelInt32 pitch, KelUint8 *dstCb,
                                  KelUint8 *dstCr, KelInt32 dstPitch, KelInt32 xFrac, KelInt32 yFrac);

void KelMEChromaPair_C_(const KelUint8 *cb, const KelUint8 *cr, KelInt32 pitch, KelUint8 *dstCb, KelUint8 *dstCr,
                        KelInt32 dstPitch, KelInt32 xFrac, KelInt32 yFrac);
// A row of both planes in the two halves of a 256-bit register, two rows a
// step; rows one after another (dstPitch 8) two to a store. Only for
// processors with AVX2.
void KelMEChromaPair_AVX2_(const KelUint8 *cb, const KelUint8 *cr, KelInt32 pitch, KelUint8 *dstCb, KelUint8 *dstCr,
                           KelInt32 dstPitch, KelInt32 xFrac, KelInt32 yFrac);
// The variant a processor with these KEL_CPU_FEATURE_* bits runs.
KelMEChromaPairFn KelMEChromaPairFromFeatures(uint32_t features);
// This processor's choice (installed at the first call).
void KelMEChromaPair_AUTO_(const KelUint8 *cb, const KelUint8 *cr, KelInt32 pitch, KelUint8 *dstCb, KelUint8 *dstCr,
                           KelInt32 dstPitch, KelInt32 xFrac, KelInt32 yFrac);

#endif  // KEL_VIDEO_H264_CODEC_ENCODER_KELH264MECHROMA_H
