// The encoder's high-level syntax: picture parameter set NAL units, SVC
// prefix NAL units, the NAL unit header and slice header of base-layer (AVC)
// and scalable-extension slices, and the bits that end a slice; with the
// default contents of a picture parameter set and of a slice header.
//
// Every writer appends to a bit writer and returns the bits it wrote,
// counting the start code (withStartCode: the byte-stream form, 00 00 00 01
// first) and the NAL unit header. Emulation prevention comes afterwards
// (KelMakeRbsp). The writer drops bits past its buffer; the caller treats
// KelEncBitsOverflowed as "does not fit".
//
// The stream stays within what the decoder accepts: one slice group, no
// scaling matrices, no weighted prediction, picture order count type 2,
// slices of type I, P, EI and EP.
#ifndef KEL_VIDEO_H264_CODEC_ENCODER_KELH264ENCSYNTAX_H
#define KEL_VIDEO_H264_CODEC_ENCODER_KELH264ENCSYNTAX_H

#include "Kel/Utils/KelBitstream.h"
#include "Kel/Utils/KelTypes.h"
#include "Kel/Video/H264/Codec/Common/KelH264Pps.h"
#include "Kel/Video/H264/Codec/Common/KelH264SliceHeader.h"
#include "Kel/Video/H264/Codec/Common/KelSlice.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264EncSLyrData.h"

// Clears the record and sets the identifiers, the entropy coding mode,
// pic_init_qp_minus26 = initQp - 26, deblocking control present and
// constrained intra prediction; every other field 0.
KelH264Pps *KelInitPps(KelH264Pps *pps, KelUint8 ppsId, KelUint8 spsId, KelUint8 entropyCodingModeFlag,
                       KelUint8 initQp, KelUint8 constrainedIntraPredFlag);
// The optional tail (transform_8x8_mode_flag, pic_scaling_matrix_present_flag,
// second_chroma_qp_index_offset) is written only when one of them is not 0.
KelUint KelPutPpsByteStreamNal(KelBitstream *bs, const KelH264Pps *pps, KelBool withStartCode);
// The prefix NAL unit of the layer's base-layer slice; a non-reference one
// is only its header and the SVC extension. No base marking operations are
// ever sent: adaptive_ref_base_pic_marking_mode_flag is set to 0 and written.
KelUint KelPutPrefixNalUnit(KelBitstream *bs, KelH264EncSLyrData *layer, KelBool withStartCode);
// The default header of the layer picture's next slice; also sets the
// layer's tcoeff_level_prediction_flag from its SPS.
void KelInitSliceHeader(KelH264EncSLyrData *layer, KelH264SliceHeader *header);
// Header of a slice of a layer whose dependency_id and quality_id are 0, and
// of the others; both write into slice->bs from slice->header and slice->qp
// (slice_qp_delta is stored back into the header).
KelUint KelPutSliceHeaderAvc(KelH264EncSLyrData *layer, KelSlice *slice, KelBool withStartCode);
KelUint KelPutSliceHeaderSvc(KelH264EncSLyrData *layer, KelSlice *slice, KelBool withStartCode);
// CAVLC: rbsp_trailing_bits. CABAC (after end_of_slice_flag and the flush):
// zero bits to the byte boundary and one cabac_zero_word.
KelUint KelPutSliceTrailingBits(KelBitstream *bs, KelBool isCabac);

#endif  // KEL_VIDEO_H264_CODEC_ENCODER_KELH264ENCSYNTAX_H
