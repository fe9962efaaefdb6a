// The decoder's readers of high-level syntax: sequence parameter set
// identifiers into their list, picture parameter sets, prefix NAL units, the
// slice headers of base-layer and scalable-extension slices, and the slice
// trailing bits.
//
// Every reader takes stream bytes: each Exp-Golomb code is read at 32 bits and
// range-checked before it is narrowed into its field, and the bit reader reads
// zeros past the end of the data, so a read that ran past the end shows as a
// position beyond it. The position only grows, so testing it when a reader is
// done (and in every loop that could run on zeros) is the overrun flag: once
// set it stays set, and it fails the reader.
#ifndef KEL_VIDEO_H264_CODEC_DECODER_KELH264DECSYNTAX_H
#define KEL_VIDEO_H264_CODEC_DECODER_KELH264DECSYNTAX_H

#include "Kel/Utils/KelBitstream.h"
#include "Kel/Utils/KelTypes.h"
#include "Kel/Video/H264/Codec/Common/KelH264Pps.h"
#include "Kel/Video/H264/Codec/Common/KelH264Sps.h"
#include "Kel/Video/H264/Codec/Common/KelSlice.h"
#include "Kel/Video/H264/Codec/Decoder/KelH264DecSLyrData.h"
#include "Kel/Video/H264/Common/KelH264Status.h"

// Parameter-set lists indexed by identifier. A slot is valid only after a set
// was read into it without error; a refused set leaves it cleared and invalid.
struct KelH264SpsList {
    KelH264Sps sps[kelH264MaxSpsCount];
    KelBool valid[kelH264MaxSpsCount];
};
struct KelH264PpsList {
    KelH264Pps pps[kelH264MaxPpsCount];
    KelBool valid[kelH264MaxPpsCount];
};

// Category handle of "KelH264Decoder"; -1 until registered.
extern KelInt32 KelLogH264Decoder;

// Reads a (subset, isSubset) sequence parameter set into the slot of its
// identifier: the bits read (above 0), 0 when the set was refused (slot
// cleared and invalid), -1 when the identifier is 32 or more or unreadable
// (lists unchanged). *slot is the slot whenever the identifier is below 32.
int KelGetSpsRbspToTheList(KelBitstream *bs, KelH264SpsList *list, KelH264Sps **slot, KelBool isSubset);
// Reads a picture parameter set into the slot of its identifier: the bits
// read, or 0 when it was refused (the slot, when the identifier was readable,
// is cleared and invalid; *slot is null when it was not).
int KelGetPpsRbsp(KelBitstream *bs, KelH264PpsList *list, KelH264Pps **slot);
// The prefix NAL unit's body into the layer (its nalHeader filled by the
// caller): 0, 50 for the additional extension, 33 for a value out of range or
// data that ended early.
KelH264Status KelGetPrefixNalUnitRbsp(KelBitstream *bs, KelH264DecSLyrData *layer);
// The slice header at the slice's reader into slice->header and the layer.
// The caller clears slice->header and fills layer->nalHeader first. 0, or 17
// when the header made another SPS (or picture size) the layer's; failures:
// 24 unsupported slice type, 29 unsupported or empty SPS, 30 empty PPS, 33 a
// value out of range or data that ended in or right after the header, 35 a
// slice QP outside 0..51 (kept in slice->qp). *bits: the header's length.
KelH264Status KelGetSliceHeaderAvc(const KelH264SpsList *spsList, const KelH264PpsList *ppsList,
                                   KelH264DecSLyrData *layer, KelSlice *slice, KelUint *bits);
KelH264Status KelGetSliceHeaderSvc(const KelH264SpsList *subsetSpsList, const KelH264PpsList *ppsList,
                                   KelH264DecSLyrData *layer, KelSlice *slice, KelUint *bits);
// Skips the stop bit and the bits to the byte boundary; returns their count.
KelUint KelGetSliceTrailingBits(KelBitstream *bs);

#endif  // KEL_VIDEO_H264_CODEC_DECODER_KELH264DECSYNTAX_H
