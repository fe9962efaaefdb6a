// Macroblock reconstruction of the decoder: the prediction (intra from the
// picture being decoded, inter from the reference pictures of the slice) and
// the inverse-transformed residual of one parsed (or skipped) macroblock,
// written into the layer's picture.
//
// Inputs: the macroblock record the parser filled (modes, vectors, reference
// indices, coded-block pattern, QP) and the residual levels it left in the
// slice's coefficient buffers. Threads: touches only the slice context, the
// macroblock's own samples and record, and reads decoded neighbours of the
// same slice and the reference pictures.
#ifndef KEL_VIDEO_H264_CODEC_DECODER_KELH264DECRECON_H
#define KEL_VIDEO_H264_CODEC_DECODER_KELH264DECRECON_H

#include "Kel/Utils/KelTypes.h"
#include "Kel/Video/H264/Codec/Common/KelImage.h"
#include "Kel/Video/H264/Codec/Common/KelSlice.h"
#include "Kel/Video/H264/Codec/Decoder/KelH264DecSLyrData.h"
#include "Kel/Video/H264/Common/KelH264Status.h"

// The reference pictures a slice predicts from (list 0 after modification).
struct KelH264DecRefs {
    KelImage *list[17];
    KelUint32 count;
    // Per entry the frame-list picture it stands for (a kept base
    // representation stands for its picture): what deblocking compares.
    KelInt8 picture[17];
};

// Reconstructs macroblock mbAddr of the layer's picture. nbrFlags: its
// neighbours inside the picture and the slice (KEL_MB_AVAIL_*). 0, or
// 32 for an intra mode whose neighbours are missing, 15 for a reference
// index without a picture, 36 for prediction from a lower layer in a slice
// that does not allow it. Over a lower layer: intra from its samples (base
// mode over intra), its motion (parsed into the record), summed coefficients
// (same size) or its up-sampled residual (dyadic). A layer with a layer
// above keeps its levels (residue[0]) and its whole residual (residue[1]).
KelH264Status KelDecodeMB(KelSlice *slice, KelH264DecSLyrData *layer, KelUint32 mbAddr, KelUint8 nbrFlags,
                          const KelH264DecRefs *refs);

#endif  // KEL_VIDEO_H264_CODEC_DECODER_KELH264DECRECON_H
