// The pre-search's sparse search of one grid block: the predictor from its
// grid neighbours, the start (zero, or the predictor when it is cheap), and
// the exhaustive window around the start, each position costing its 4x4
// SAD at the level's shift plus lambda times the code lengths of its
// difference from the predictor.
#ifndef KEL_VIDEO_H264_CODEC_ENCODER_KELH264MEHMESPARSE_H
#define KEL_VIDEO_H264_CODEC_ENCODER_KELH264MEHMESPARSE_H

#include <cstdint>

#include "Kel/Utils/KelTypes.h"
#include "Kel/Video/H264/Codec/Common/KelMb.h"

// One block's search. org, blk: the block's samples in the input and in
// the reference (the zero vector's position); from: the left, upper and
// upper-left grid neighbours' vectors (zero where missing), then zero; has:
// bit 0 left, bit 1 up, bit 2 up-left present; the block's limits (every
// read position stays inside them); cost: the centre of the vector-cost
// table (difference d at cost[d]); windowKernel: every window cost fits the
// whole-window kernel; narrow: the limits and pr fit 16 bits.
struct KelMEHmeBlkSearch {
    const KelUint8 *org;
    const KelUint8 *blk;
    KelInt32 pi, pr;
    KelMv from[4];
    KelUint32 has;
    KelInt32 minX, maxX, minY, maxY;
    KelInt32 rangeX, rangeY;
    KelUint32 lambda, shift;
    KelUint32 startLimit;  // a predictor start costs less than this
    const KelUint32 *cost;
    bool windowKernel;
    bool narrow;
};

// The block's vector.
using KelMEHmeSearchBlkFn = KelMv (*)(const KelMEHmeBlkSearch *job);
KelMv KelMEHmeSearchBlk_C_(const KelMEHmeBlkSearch *job);
// Processors with AVX2 only.
KelMv KelMEHmeSearchBlk_AVX2_(const KelMEHmeBlkSearch *job);
// The form for a processor-feature word (KEL_CPU_FEATURE_*).
KelMEHmeSearchBlkFn KelMEHmeSearchBlkFor_(uint32_t features);

#endif  // KEL_VIDEO_H264_CODEC_ENCODER_KELH264MEHMESPARSE_H
