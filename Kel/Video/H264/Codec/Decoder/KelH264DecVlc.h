// CAVLC residual blocks: coeff_token, trailing-one signs, levels, total_zeros
// and run_before, decoded by table lookups on a look-ahead window.
#ifndef KEL_VIDEO_H264_CODEC_DECODER_KELH264DECVLC_H
#define KEL_VIDEO_H264_CODEC_DECODER_KELH264DECVLC_H

#include "Kel/Utils/KelBitstream.h"
#include "Kel/Utils/KelTypes.h"

// Reads one residual block and writes its levels at column + pitch x row of
// each coefficient's scan position (positions without a coefficient are not
// written: the caller clears the array). startIdx, endIdx: 0 and 15 for a 4x4
// block, 1 and 15 for AC blocks, 0 and 3 for chroma DC (2x2 scan). nCClass: 0
// for nC below 2, 1 for 2..3, 2 for 4..7, 3 for 8 and more, 4 or more for
// chroma DC. *totalCoeff: total_coeff as coded. is8x8: the block is quarter
// blk8x8Idx of an 8x8 block, its coefficient i going to 8x8 scan position
// 4 i + blk8x8Idx. Returns the bits read, or 0 for a block that cannot be
// decoded: a code that is none of the tables', a level_prefix above 25, a
// total_zeros or run_before beyond the room of the block, or data that ended.
KelUint KelGetResidualBlockCavlc(KelBitstream *bs, KelInt16 *coefficients, KelUint pitch, KelUint startIdx,
                                 KelUint endIdx, KelUint nCClass, KelUint8 *totalCoeff, KelBool is8x8,
                                 KelUint blk8x8Idx);

#endif  // KEL_VIDEO_H264_CODEC_DECODER_KELH264DECVLC_H
