// A P macroblock's explicit weighting, partition by partition, through the
// processor's forms of the weighting kernels (a unit of its own: the kernel
// table depends on the slice records, which depend on the weight table).
#ifndef KEL_VIDEO_H264_CODEC_COMMON_KELWEIGHTEDPREDAPPLY_H
#define KEL_VIDEO_H264_CODEC_COMMON_KELWEIGHTEDPREDAPPLY_H

#include "Kel/Utils/KelTypes.h"
#include "Kel/Video/H264/Codec/Common/KelWeightedPred.h"

// refIdx: the four partitions' reference indices. An index outside 0..15
// (-1 for an intra or absent partition, or a stream's out-of-range value)
// gets no weighting.
void KelWpApply_(const KelPredWeightTable *table, const KelInt8 *refIdx, KelUint8 *predY, KelInt32 pitchY,
                 KelUint8 *predCb, KelUint8 *predCr, KelInt32 pitchC);

#endif  // KEL_VIDEO_H264_CODEC_COMMON_KELWEIGHTEDPREDAPPLY_H
