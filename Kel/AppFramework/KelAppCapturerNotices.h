// The records the capturer's information callback carries: a change of the
// camera's capture (kind 0) and of what the encoder makes of it (kind 1).
// Plain values, read through one getter per field.
#ifndef KEL_APPFRAMEWORK_KELAPPCAPTURERNOTICES_H
#define KEL_APPFRAMEWORK_KELAPPCAPTURERNOTICES_H

#include "Kel/Utils/KelMediaFormat.h"
#include "Kel/Utils/KelTypes.h"

struct KelAppCapturerVideoCaptureChangeParams {
    KelUint32 width;
    KelUint32 height;
    KelUint32 frameRate;  // the planned capture rate
    KelMediaFormat format;
};

struct KelAppCapturerVideoEncodeChangeParams {
    KelUint32 width;  // after all downsampling
    KelUint32 height;
    KelUint32 frameRate;  // halved for CPU or bandwidth
    KelUint32 upsampleFactor;
    KelUint32 downsampleFactor;
    KelUint32 numSLayers;
    KelBool cpuHalfRate;
    KelBool bwHalfRate;
};

KelUint32 KelAppCapturerVideoCaptureChangeParamsGetWidth(const KelAppCapturerVideoCaptureChangeParams *params);
KelUint32 KelAppCapturerVideoCaptureChangeParamsGetHeight(const KelAppCapturerVideoCaptureChangeParams *params);
KelUint32 KelAppCapturerVideoCaptureChangeParamsGetFrameRate(const KelAppCapturerVideoCaptureChangeParams *params);
// The capture's pixel format (a FourCC).
KelMediaFormat KelAppCapturerVideoCaptureChangeParamsGetFormat(const KelAppCapturerVideoCaptureChangeParams *params);

KelUint32 KelAppCapturerVideoEncodeChangeParamsGetWidth(const KelAppCapturerVideoEncodeChangeParams *params);
KelUint32 KelAppCapturerVideoEncodeChangeParamsGetHeight(const KelAppCapturerVideoEncodeChangeParams *params);
KelUint32 KelAppCapturerVideoEncodeChangeParamsGetFrameRate(const KelAppCapturerVideoEncodeChangeParams *params);
KelUint32 KelAppCapturerVideoEncodeChangeParamsGetUpsampleFactor(const KelAppCapturerVideoEncodeChangeParams *params);
KelUint32 KelAppCapturerVideoEncodeChangeParamsGetDownsampleFactor(
    const KelAppCapturerVideoEncodeChangeParams *params);
KelUint32 KelAppCapturerVideoEncodeChangeParamsGetNumSLayers(const KelAppCapturerVideoEncodeChangeParams *params);

#endif
