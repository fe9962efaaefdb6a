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
// The variant a processor with these KEL_CPU_FEATURE_* bits runs.
KelGetQPelFn KelGetQPelFromFeatures(uint32_t features);
// Installs a choice for KelGetQPel_AUTO_ (module start-up, before any slice
// is coded); until then it runs the choice for this processor.
void KelGetQPelInstall(KelGetQPelFn fn);
void KelGetQPel_AUTO_(const KelUint8 *a, const KelUint8 *b, KelInt32 srcPitch, KelUint8 *dst, KelInt32 dstPitch,
                      KelUint32 width, KelUint32 height);

#endif  // KEL_VIDEO_H264_CODEC_ENCODER_KELH264QPEL_H
