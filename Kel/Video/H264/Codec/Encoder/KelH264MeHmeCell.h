// The pre-search completion's cell kernel: with a grid of every second block
// in each direction, the three blocks off the grid of a 2x2 cell of 4x4
// blocks try the same candidate vectors, so one pass over the cell's 8x8
// samples per candidate measures all of them.
#ifndef KEL_VIDEO_H264_CODEC_ENCODER_KELH264MEHMECELL_H
#define KEL_VIDEO_H264_CODEC_ENCODER_KELH264MEHMECELL_H

#include <cstdint>

#include "Kel/Utils/KelTypes.h"
#include "Kel/Video/H264/Codec/Common/KelMb.h"

// For each 4x4 block q of the 8x8 cell at a (pitch ap; q: 0 top left, 1 top
// right, 2 bottom left, 3 bottom right) the cheapest (SAD) of the vectors
// cand[0..3] against the reference cell at b (pitch bp, the zero vector's
// position), the first on ties, and zero when that is strictly cheaper
// still: into out[q]. The caller keeps every read in bounds: the forms
// read 8 rows of the cell at a and at each candidate, 16 bytes a row at b
// plus a candidate. bp and the candidates' sample offsets fit 16 bits.
using KelMEHmeCellChooseFn = void (*)(const KelUint8 *a, KelInt ap, const KelUint8 *b, KelInt bp,
                                      const KelMv cand[4], KelMv out[4]);
void KelMEHmeCellChoose_C_(const KelUint8 *a, KelInt ap, const KelUint8 *b, KelInt bp, const KelMv cand[4],
                           KelMv out[4]);
void KelMEHmeCellChoose_SSE2_(const KelUint8 *a, KelInt ap, const KelUint8 *b, KelInt bp, const KelMv cand[4],
                              KelMv out[4]);
// Processors with AVX2 only.
void KelMEHmeCellChoose_AVX2_(const KelUint8 *a, KelInt ap, const KelUint8 *b, KelInt bp, const KelMv cand[4],
                              KelMv out[4]);
// The form for a processor-feature word (KEL_CPU_FEATURE_*).
KelMEHmeCellChooseFn KelMEHmeCellChooseFor_(uint32_t features);

#endif  // KEL_VIDEO_H264_CODEC_ENCODER_KELH264MEHMECELL_H
