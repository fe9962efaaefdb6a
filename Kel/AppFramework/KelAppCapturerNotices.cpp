/*
 * Reads single fields out of the two change records for the application, with no conversion,
 * locking or null check, so the caller must pass a valid record.
 */
#include "Kel/AppFramework/KelAppCapturerNotices.h"

using Capture = KelAppCapturerVideoCaptureChangeParams;
using Encode = KelAppCapturerVideoEncodeChangeParams;

KelUint32 KelAppCapturerVideoCaptureChangeParamsGetWidth(const Capture *p) { return p->width; }
KelUint32 KelAppCapturerVideoCaptureChangeParamsGetHeight(const Capture *p) { return p->height; }
KelUint32 KelAppCapturerVideoCaptureChangeParamsGetFrameRate(const Capture *p) { return p->frameRate; }
KelMediaFormat KelAppCapturerVideoCaptureChangeParamsGetFormat(const Capture *p) { return p->format; }

KelUint32 KelAppCapturerVideoEncodeChangeParamsGetWidth(const Encode *p) { return p->width; }
KelUint32 KelAppCapturerVideoEncodeChangeParamsGetHeight(const Encode *p) { return p->height; }
// Returns the stored rate as it is; cpuHalfRate and bwHalfRate are not applied here, because the
// field already holds the halved value.
KelUint32 KelAppCapturerVideoEncodeChangeParamsGetFrameRate(const Encode *p) { return p->frameRate; }
KelUint32 KelAppCapturerVideoEncodeChangeParamsGetUpsampleFactor(const Encode *p) { return p->upsampleFactor; }
KelUint32 KelAppCapturerVideoEncodeChangeParamsGetDownsampleFactor(const Encode *p) { return p->downsampleFactor; }
KelUint32 KelAppCapturerVideoEncodeChangeParamsGetNumSLayers(const Encode *p) { return p->numSLayers; }
