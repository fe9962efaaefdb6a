// One level of the hierarchical motion pre-search's pyramid; level 0 lives in
// the layer record, further levels are allocated. The operations are in
// KelH264MotionEstimationHme_.h.
#ifndef KEL_VIDEO_H264_CODEC_ENCODER_KELMEHMELEVEL_H
#define KEL_VIDEO_H264_CODEC_ENCODER_KELMEHMELEVEL_H

#include "Kel/Os/KelAllocator.h"
#include "Kel/Utils/KelTypes.h"
#include "Kel/Video/H264/Codec/Common/KelMb.h"

struct KelMEHmeLevel {
    KelUint32 width;   // blocks per row
    KelUint32 height;  // blocks per column
    KelUint32 sparseX;
    KelUint32 sparseY;
    KelInt32 rangeX;
    KelInt32 rangeY;
    KelMv *mv;  // samples of the level
    KelUint8 *isBackground;
    KelUint8 *onGrid;
    KelUint32 count;
    KelAllocator *allocator;
    KelInt32 qp;
    KelUint32 lambda;
    KelInt32 levelIndex;
    KelInt32 *minMvX;
    KelInt32 *maxMvX;
    KelInt32 *minMvY;
    KelInt32 *maxMvY;
    KelMEHmeLevel *finer;
    KelMEHmeLevel *coarser;
    // The code length of every vector difference the sparse search can meet
    // at the level's scale (VectorSpan either side of zero), made with the
    // level; lambda times them (made when the lambda is set, for
    // vectorCostLambda; vectorCostReady false until then).
    KelUint32 *vectorLength;
    KelUint32 *vectorCost;
    KelUint32 vectorCostLambda;
    bool vectorCostReady;
    bool vectorCostWindow;  // every window cost fits the whole-window kernel
};

#endif  // KEL_VIDEO_H264_CODEC_ENCODER_KELMEHMELEVEL_H
