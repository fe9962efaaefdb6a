// The chroma prediction of a whole macroblock (8x8 samples of each plane,
// the motion compensation's most common chroma block) or of a smaller
// partition (8x4, 4x8 or 4x4: the chroma of a 16x8, 8x16 or 8x8 luma block)
// at a fractional position, both planes in one call. Each sample is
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

// A partition's pair: as above, with width and height in samples of a
// plane (any size: the AVX2 form runs 8x4, 4x8 and 4x4 itself, the others
// through the portable one).
typedef void (*KelMEChromaPartPairFn)(const KelUint8 *cb, const KelUint8 *cr, KelInt32 pitch, KelUint8 *dstCb,
                                      KelUint8 *dstCr, KelInt32 dstPitch, KelInt32 xFrac, KelInt32 yFrac,
                                      KelUint32 width, KelUint32 height);

void KelMEChromaPartPair_C_(const KelUint8 *cb, const KelUint8 *cr, KelInt32 pitch, KelUint8 *dstCb, KelUint8 *dstCr,
                            KelInt32 dstPitch, KelInt32 xFrac, KelInt32 yFrac, KelUint32 width, KelUint32 height);
// Both planes' rows in one register (Cb's low, Cr's high), two output rows
// a step. Only for processors with AVX2.
void KelMEChromaPartPair_AVX2_(const KelUint8 *cb, const KelUint8 *cr, KelInt32 pitch, KelUint8 *dstCb,
                               KelUint8 *dstCr, KelInt32 dstPitch, KelInt32 xFrac, KelInt32 yFrac, KelUint32 width,
                               KelUint32 height);
// The variant a processor with these KEL_CPU_FEATURE_* bits runs.
KelMEChromaPartPairFn KelMEChromaPartPairFromFeatures(uint32_t features);
// This processor's choice (installed at the first call).
void KelMEChromaPartPair_AUTO_(const KelUint8 *cb, const KelUint8 *cr, KelInt32 pitch, KelUint8 *dstCb,
                               KelUint8 *dstCr, KelInt32 dstPitch, KelInt32 xFrac, KelInt32 yFrac, KelUint32 width,
                               KelUint32 height);

#endif  // KEL_VIDEO_H264_CODEC_ENCODER_KELH264MECHROMA_H
