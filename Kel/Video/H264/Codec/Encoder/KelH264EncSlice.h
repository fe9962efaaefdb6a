// The encoder's slice record: the codec's slice context (bit writer, header,
// CABAC contexts, neighbour caches, the coded-block-pattern parts cbpY, cbpC,
// cbpIntraY and cbpIntraC) with what only the encoder keeps per slice: the
// macroblock residual workspace, the CABAC engine and the motion-estimation
// context. One per slice being coded, used by one thread at a time.
#ifndef KEL_VIDEO_H264_CODEC_ENCODER_KELH264ENCSLICE_H
#define KEL_VIDEO_H264_CODEC_ENCODER_KELH264ENCSLICE_H

#include "Kel/Utils/KelTypes.h"
#include "Kel/Video/H264/Codec/Common/KelSlice.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264EncCabac.h"
#include "Kel/Video/H264/Codec/Encoder/KelMEContext.h"

// The residual of one macroblock at a time, every array row by row with a
// fixed pitch; each stage of the residual path overwrites its input in place.
struct KelEncResidualWs {
    KelUint8 predIntra4x4[16][16];  // intra 4x4 predictions, rows of 4 per block
    KelUint8 predY[256];            // pitch 16
    KelUint8 predCb[64];            // pitch 8
    KelUint8 predCr[64];
    KelUint8 predIntra16x16[256];
    KelUint8 predIntraCb[64];
    KelUint8 predIntraCr[64];
    // Luma: four 8x8 groups (0 top-left, 1 top-right, 2 bottom-left, 3
    // bottom-right), 8 rows of 8 each; with the 4x4 transform the four 4x4
    // blocks of a group are its quadrants, so luma4x4BlkIdx b is quadrant
    // b % 4 of group b / 4. Residual samples, then coefficients, then levels.
    KelInt16 coefY[256];
    // Chroma: four 4x4 blocks in raster block order, 4 rows of 4 each.
    // Position 0 of a block holds its own DC term, quantised but never coded.
    KelInt16 coefCb[64];
    KelInt16 coefCr[64];
    // Block sums, then their 2x2 Hadamard transform, then the DC levels
    // (c00, c01, c10, c11).
    KelInt16 dcCb[4];
    KelInt16 dcCr[4];
    KelInt16 dcIntraCb[4];
    KelInt16 dcIntraCr[4];
    KelInt16 coefIntraY[256];
    KelInt16 coefIntraCb[64];
    KelInt16 coefIntraCr[64];
    KelInt16 dcIntraY[16];  // Intra 16x16 DC levels, raster order of the 4x4 blocks
    KelInt16 resY[256];
    KelInt16 resCb[64];
    KelInt16 resCr[64];
    KelInt16 dcInvY[16];
    KelInt16 dcInvCb[4];
    KelInt16 dcInvCr[4];
    // The base layer's residual at this layer's resolution.
    KelInt16 blResidualY[256];  // pitch 16
    KelInt16 blResidualCb[64];  // pitch 8
    KelInt16 blResidualCr[64];
};

struct KelH264EncSlice {
    KelSlice slice;
    KelEncResidualWs ws;
    KelEncCabac cabac;
    KelMEContext me;
    // Enhancement layer: the decision changed the motion inherited from the
    // lower layer in this slice.
    KelBool motionChanged;
    // The current macroblock has no partition smaller than 8x8 (the 8x8
    // transform may be signalled for it).
    KelBool noSub8x8;
    // mb_qp_delta of the previous macroblock in decoding order within the
    // slice, and whether that macroblock counts for the CABAC increment.
    KelInt8 prevMbQpDelta;
    KelBool prevMbQpDeltaCounts;
    // The enhancement layers' base-mode test's copy of the record, zero when
    // the slice record is made and then kept zero but in the fields every
    // test stores before it reads them (the inference's, with the sub types
    // cleared first as the inference leaves them unless it splits; the
    // sample offsets; the quantisers and filter fields), so that a test need
    // not clear the whole record again. Nothing else stores into it.
    KelMb baseModeCopy;
};

#endif  // KEL_VIDEO_H264_CODEC_ENCODER_KELH264ENCSLICE_H
